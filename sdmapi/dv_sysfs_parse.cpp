// Parsers of the texts and bytes that the identity, topology and statistics
// queries read from sysfs, kept apart from the file access so that each can
// be tested and fuzzed on its own.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// Speed texts of the FC transport, in the order a piece of "supported_speeds"
// is tested: "64 Gbit" must not be taken for 4 Gbit, nor "32 Gbit" for 2.
struct speed_bit {
    const char *text;
    uint8_t mask;
    uint8_t code; // the current speed as hexadecimal digits
};
constexpr speed_bit speed_bits[] = {
    {"64 Gbit", 0x80, 0x64}, {"32 Gbit", 0x40, 0x32}, {"16 Gbit", 0x20, 0x16}, {"10 Gbit", 0x04, 0x10},
    {"8 Gbit", 0x10, 0x08},  {"4 Gbit", 0x08, 0x04},  {"2 Gbit", 0x02, 0x02},  {"1 Gbit", 0x01, 0x01},
};

} // namespace

void dvsysfs_fold_serial(std::string_view serial, uint8_t *out) {
    std::memset(out, 0, 4);
    if (serial.empty())
        return;
    auto at = [&](size_t i) -> int32_t {
        return i < serial.size() ? static_cast<int32_t>(static_cast<signed char>(serial[i])) : 0;
    };
    uint32_t n = static_cast<uint32_t>(at(7) - 'A') * 100000u;
    uint32_t number = 0;
    for (size_t i = 8; i < serial.size() && serial[i] >= '0' && serial[i] <= '9'; i++)
        number = number * 10u + static_cast<uint32_t>(serial[i] - '0');
    n += number;
    out[0] = static_cast<uint8_t>(n >> 16);
    out[1] = static_cast<uint8_t>(n);
    out[2] = static_cast<uint8_t>(n >> 8);
    out[3] = 0;
}

void dvsysfs_save_version(char *string, uint8_t *version, int length, int base) {
    if (!string || !version)
        return;
    const char *p = string;
    for (int i = 0; i < length && *p; i++) {
        char *end = nullptr;
        version[i] = static_cast<uint8_t>(strtoul(p, &end, base));
        p = end;
        if (!*p)
            break;
        p++; // the separator
    }
}

char *dvsysfs_is_absolute_path(char *path) {
    if (path && !strstr(path, "./") && !strstr(path, "../"))
        return path;
    dvsysfs_trc("dvsysfs_is_absolute_path: absolute path is relative path");
    return nullptr;
}

int dvsysfs_scan_version3(const char *text, uint8_t *version) {
    return sscanf(text ? text : "", "%hhu.%hhu.%hhu", &version[0], &version[1], &version[2]);
}

int dvsysfs_scan_fw_version(const char *text, uint8_t *version) {
    return sscanf(text ? text : "", "%hhu.%02hhu.%02hhu", &version[0], &version[1], &version[2]);
}

int dvsysfs_scan_fw_state(const char *text, uint16_t *words) {
    // The skipped fourth and fifth words are read as plain hexadecimal.
    return sscanf(text ? text : "", "0x%hx 0x%hx 0x%hx 0x%*x 0x%*x 0x%hx", &words[0], &words[1], &words[2],
                  &words[3]);
}

int dvsysfs_scan_mac(const char *text, uint8_t *mac) {
    uint8_t o[6] = {};
    int n = sscanf(text ? text : "", "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
    // The first octet of the text is the last of the record.
    for (int i = 0; i < 6; i++)
        mac[5 - i] = o[i];
    return n;
}

int dvsysfs_scan_bus_id(const char *bus_id, uint16_t *domain, uint16_t *bus, uint16_t *slot, uint16_t *function) {
    return sscanf(bus_id ? bus_id : "", "%4hx : %2hx : %2hx . %hu", domain, bus, slot, function);
}

uint8_t dvsysfs_speed_code(const char *text) {
    for (const speed_bit &s : speed_bits)
        if (text && strcmp(text, s.text) == 0)
            return s.code;
    return 0;
}

uint32_t dvsysfs_speed_mask(std::string_view text) {
    uint32_t mask = 0;
    while (true) {
        size_t comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        for (const speed_bit &s : speed_bits) {
            if (piece.find(s.text) != std::string_view::npos) {
                mask |= s.mask;
                break;
            }
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return mask;
}

int dvsysfs_nvme_ns_devpath(const char *name, uint16_t nsid, char *devpath, size_t devpath_size) {
    if (!name || strncmp(name, "nvme", 4) != 0)
        return 1;
    const char *last_n = strrchr(name, 'n');
    if (!last_n || last_n == name)
        return 1;
    if (static_cast<uint16_t>(strtoul(last_n + 1, nullptr, 10)) != nsid)
        return 1;
    if (!devpath || devpath_size == 0)
        return 0;
    if (const char *c = strchr(name, 'c')) {
        // A multipath path name (nvme0c1n1): the node is the subsystem's namespace.
        std::string prefix(name, static_cast<size_t>(c - name));
        snprintf(devpath, devpath_size, "/dev/%sn%u", prefix.c_str(), static_cast<unsigned>(nsid));
    } else {
        snprintf(devpath, devpath_size, "/dev/%s", name);
    }
    return 0;
}

uint32_t dvsysfs_name_number(const char *name, const char *prefix) {
    size_t n = strlen(prefix);
    if (!name || strncmp(name, prefix, n) != 0)
        return 0;
    return static_cast<uint32_t>(strtoul(name + n, nullptr, 10));
}

int dvsysfs_pci_capability_in(std::span<const uint8_t> config, uint16_t offset, uint32_t *out) {
    dv_byte_reader r(config);
    uint16_t status = 0;
    uint8_t p = 0;
    if (!r.seek(6) || !r.u16le(status) || !(status & 0x10) || !r.seek(0x34) || !r.u8(p))
        return 0;
    // A pointer is one byte, so a chain that has not ended after visiting
    // every value once is a loop: it ends there without a capability.
    bool seen[256] = {};
    while (p != 0 && !seen[p]) {
        seen[p] = true;
        uint8_t id = 0;
        if (!r.seek(p) || !r.u8(id))
            return 0;
        if (id == 0x10) {
            uint16_t lo = 0, hi = 0;
            if (r.seek(static_cast<size_t>(p) + offset) && r.u16le(lo) && r.u16le(hi) && out)
                *out = static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16);
            return 0;
        }
        if (!r.u8(p))
            return 0;
    }
    if (p != 0)
        dvsysfs_trc("> capability list loops", DV_DBG_SYSFS | DV_DBG_ERR);
    return 0;
}

int dvsysfs_get_pci_capability(uint8_t *pconfig, uint32_t *pci_cap_value, uint16_t capid) {
    if (!pconfig)
        return 0;
    // The caller's configuration image is always the 4096-byte buffer.
    return dvsysfs_pci_capability_in({pconfig, 4096}, capid, pci_cap_value);
}
