// Region template texts and the tables they describe.
#include "sim/imgbuild_tmpl.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dvsim {

namespace {

struct Field {
    uint32_t offset;
    uint32_t bytes;
    std::string name;
    uint32_t value;
};

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

const char *max_of(uint32_t bytes) { return bytes == 4 ? "FFFFFFFFh" : bytes == 2 ? "FFFFh" : "FFh"; }

uint32_t serdes_part(int trc) { return trc == 21 || trc == 24 ? 2048 : 0x1200; }

std::vector<Field> fields_of(const FwAreaTable &t) {
    const FwAreaLayout l = fw_area_layout(t);
    std::vector<Field> f;
    f.push_back({0, 4, "Signature", t.head.signature});
    f.push_back({l.major, 1, "File Version Major", t.head.major});
    f.push_back({l.minor, 1, "File Version Minor", t.head.minor});
    if (l.sub_minor != l.minor) f.push_back({l.sub_minor, 1, "File Version Subminor", t.head.sub_minor});
    f.push_back({l.checksum, 4, "Checksum", 0});
    f.push_back({l.vendor, 2, "Subsystem Vendor ID", t.ssvid});
    f.push_back({l.device, 2, "Subsystem Device ID", t.ssdid});
    if (l.count) f.push_back({l.count, 2, "No of Serdes Entries", t.entries});
    if (t.serdes && t.trc != 12 && t.trc != 15)
        f.push_back({serdes_part(t.trc), 4, "Serdes Signature", fw_area_signature(t.trc, true)});
    std::sort(f.begin(), f.end(), [](const Field &a, const Field &b) { return a.offset < b.offset; });
    return f;
}

uint32_t length_of(const FwAreaTable &t, const std::vector<Field> &f) {
    uint32_t end = t.length;
    for (const Field &x : f) end = std::max(end, x.offset + x.bytes);
    return (end + 3u) & ~3u;
}

void put(Bytes &b, uint32_t at, uint32_t bytes, uint32_t v) {
    for (uint32_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get(const Bytes &b, uint32_t at, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// The described bytes with the checksum set.
Bytes table_bytes(const FwAreaTable &t, std::vector<Field> &f) {
    const uint32_t n = length_of(t, f);
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + t.head.fill_seed);
    for (const Field &x : f) put(b, x.offset, x.bytes, x.value);
    const uint32_t at = fw_area_layout(t).checksum;
    put(b, at, 4, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= n; i += 4) sum += get(b, i, 4);
    put(b, at, 4, ~sum + 1);
    for (Field &x : f)
        if (x.offset == at) x.value = ~sum + 1;
    return b;
}

} // namespace

std::string template_number_row(const std::string &name, const std::string &max, const std::string &value) {
    return name + " [0-" + max + "] = " + value;
}

std::string template_char_row(const std::string &name, uint32_t n, const std::string &text) {
    return name + " [\"" + std::to_string(n) + "\"] = \"" + text + "\"";
}

std::string TemplateText::text() const {
    std::string out;
    for (const std::string &l : lines) out += l + (crlf ? "\r\n" : "\n");
    return out;
}

size_t TemplateText::find(const std::string &part) const {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

std::string payload_folder(uint16_t ssvid, uint16_t ssdid) {
    char b[16];
    std::snprintf(b, sizeof b, "x%04Xx%04X", ssvid, ssdid);
    return b;
}

std::string write_payload_template(const std::string &dir, uint16_t ssvid, uint16_t ssdid, const std::string &file,
                                   const std::string &text) {
    const std::filesystem::path folder = std::filesystem::path(dir) / payload_folder(ssvid, ssdid);
    std::filesystem::create_directories(folder);
    const std::filesystem::path p = folder / file;
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

FwAreaLayout fw_area_layout(const FwAreaTable &t) {
    FwAreaLayout l;
    if (t.serdes) {
        if (t.trc == 12 || t.trc == 15) {
            l.major = 5;
            l.minor = l.sub_minor = 4;
            l.count = 8;
            l.checksum = 12;
        } else {
            l.count = t.trc == 21 || t.trc == 24 ? 2058 : 4630;
        }
        return l;
    }
    switch (t.trc) {
    case 12: l = {26, 25, 24, 8, 12, 14, 0}; break;
    case 15: l = {50, 49, 48, 8, 12, 14, 0}; break;
    case 21:
    case 24: l = {7, 6, 5, 8, 10744, 10746, 0}; break;
    default: break;
    }
    return l;
}

uint32_t fw_area_signature(int trc, bool serdes) {
    if (serdes) {
        if (trc == 25) return 0x27534C55;
        if (trc == 27) return 0x28534C55;
        return 0x5343465A;
    }
    switch (trc) {
    case 12: return 0xCABA3821;
    case 15: return 0xCABA4821;
    case 21:
    case 24: return 0xCABA8030;
    case 27: return 0x4752534A;
    default: return 0x56454B54;
    }
}

Bytes build_fw_area_image(const FwAreaTable &t, size_t size, uint8_t fill) {
    std::vector<Field> f = fields_of(t);
    Bytes table = table_bytes(t, f);
    Bytes b(std::max(size, table.size()), fill);
    std::copy(table.begin(), table.end(), b.begin());
    return b;
}

TemplateText build_fw_area_template(const FwAreaTable &t) {
    std::vector<Field> f = fields_of(t);
    const Bytes b = table_bytes(t, f);
    TemplateText out;
    out.lines.push_back("; Firmware area table, TRC type " + std::to_string(t.trc));
    out.lines.push_back("");
    size_t next = 0;
    for (uint32_t at = 0; at < b.size();) {
        if (next < f.size() && f[next].offset == at) {
            const Field &x = f[next++];
            out.lines.push_back(template_number_row(x.name, max_of(x.bytes), hex(x.value)));
            at += x.bytes;
            continue;
        }
        const uint32_t limit = next < f.size() ? f[next].offset : static_cast<uint32_t>(b.size());
        const uint32_t n = (at % 4 == 0 && at + 4 <= limit) ? 4 : 1;
        char name[32];
        std::snprintf(name, sizeof name, "Reserved %04X", at);
        out.lines.push_back(template_number_row(name, max_of(n), hex(get(b, at, n))));
        at += n;
    }
    return out;
}

} // namespace dvsim
