// Fuzz target: the parsers of the identity and topology queries over
// arbitrary text (serial fold, versions, fw_state, MAC, bus id, speed texts,
// NVMe namespace names) and the PCI capability walk over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint16_t number = static_cast<uint16_t>(data[0] | (size > 1 ? data[1] << 8 : 0));
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *cstr = text.c_str();

    uint8_t four[4];
    dvsysfs_fold_serial(text, four);
    std::string copy = text;
    dvsysfs_save_version(copy.data(), four, 4, 10);
    dvsysfs_save_version(copy.data(), four, 4, 16);
    uint8_t three[3];
    dvsysfs_scan_version3(cstr, three);
    dvsysfs_scan_fw_version(cstr, three);
    uint16_t words[4];
    dvsysfs_scan_fw_state(cstr, words);
    uint8_t mac[6];
    dvsysfs_scan_mac(cstr, mac);
    uint16_t d, b, s, f;
    dvsysfs_scan_bus_id(cstr, &d, &b, &s, &f);
    dvsysfs_speed_code(cstr);
    dvsysfs_speed_mask(text);
    char path[32];
    dvsysfs_nvme_ns_devpath(cstr, number, path, number % sizeof path);
    dvsysfs_name_number(cstr, "nvme-subsys");
    dvsysfs_is_absolute_path(copy.data());

    // The walk over the bytes as a configuration image of their own length,
    // and as the start of the 4096-byte buffer the chip query uses.
    uint32_t out = 0;
    dvsysfs_pci_capability_in({data, size}, number & 0xFFF, &out);
    std::vector<uint8_t> config(4096, 0);
    std::copy(data, data + std::min<size_t>(size, config.size()), config.begin());
    dvsysfs_get_pci_capability(config.data(), &out, 0x0C);
    dvsysfs_get_pci_capability(config.data(), &out, 0x12);
    return 0;
}
