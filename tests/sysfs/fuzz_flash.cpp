// Fuzz target: the flash parsers over bytes from outside. The first byte picks
// one: the PCI expansion-ROM image parse with its size, the dotted-version
// text, the region lookup over an arbitrary driver layout, or the built-in
// layout copy into a buffer of an arbitrary size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sdmapi/dv_flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t pick = data[0] % 4;
    const uint8_t arg = data[1];
    // The payload exactly as long as the input, so any overread is caught.
    std::vector<uint8_t> payload(data + 2, data + size);
    switch (pick) {
    case 0: {
        EXT_HBA_NODE node{};
        dvsysfs_find_optrom_bootcode_versions(payload.data(), static_cast<uint32_t>(payload.size()), &node);
        break;
    }
    case 1: {
        std::string text(payload.begin(), payload.end());
        uint8_t version[8] = {};
        dvsysfs_save_version(text.data(), version, arg % 9, (arg >> 4) % 3 == 0 ? 10 : 16);
        break;
    }
    case 2: {
        INT_OPT_ROM_LAYOUT l{};
        std::memcpy(&l, payload.data(), std::min(payload.size(), sizeof l));
        dvapi_publish_layout(&l);
        uint32_t off = 0, len = 0;
        dvsysfs_map_region(arg, &off, &len);
        dvsysfs_map_region(0xFF, &off, &len);
        pGlobalOptRomLayout = nullptr;
        break;
    }
    default: {
        dvapi_phy_info phy{};
        phy.device_id = static_cast<uint16_t>(payload[0] | (arg << 8));
        dvapi_priv_database port{};
        port.phy_info = &phy;
        std::vector<uint8_t> buf(payload.size());
        uint32_t ext = 0;
        dvsysfs_get_optrom_layout(-1, &port, buf.data(), static_cast<uint32_t>(buf.size()), &ext);
        pGlobalOptRomLayout = nullptr;
        break;
    }
    }
    return 0;
}
