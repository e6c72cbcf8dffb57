// Fuzz target: the VPD keyword rewrite from a new image, its checksum, the
// checksum checks, the field reader and the VPD copy into an older image. The
// input is a 16-bit little-endian VPD length, the VPD, then the image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdmapi/dv_flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t vpd_len = data[0] | data[1] << 8;
    if (vpd_len > size - 2)
        vpd_len = size - 2;
    std::vector<uint8_t> vpd(data + 2, data + 2 + vpd_len);
    std::vector<uint8_t> image(data + 2 + vpd_len, data + size);
    const uint32_t vn = static_cast<uint32_t>(vpd.size()), in = static_cast<uint32_t>(image.size());

    uint8_t field[32];
    for (const char *tag : {"SN", "V3", "\x82"})
        dvapi_get_field_from_vpd(vpd.data(), vn, reinterpret_cast<const uint8_t *>(tag), tag[0] == '\x82' ? 1 : 2,
                                 field, sizeof field);
    dvapi_verify_kz_vpd_checksum(vpd.data(), vn);

    std::vector<uint8_t> rewritten = vpd;
    for (uint32_t region : {1u, 7u}) {
        if (dvapi_update_nv_vpd_version(image.data(), in, rewritten.data(), vn, region) != 0)
            continue;
        // A rewrite that ended well leaves a VPD with RV summing to zero.
        uint8_t sum = 1;
        std::vector<uint8_t> probe = rewritten;
        if (dvapi_vpd_checksum_walk(probe.data(), vn, false, &sum) == DV_VPD_SUMMED &&
            (sum != 0 || dvapi_verify_vpd_checksum(rewritten.data(), vn) != 0))
            __builtin_trap();
    }

    std::vector<uint8_t> copy = image;
    dvapi_add_vpd_image(copy.data(), in, vpd.data(), vn);
    return 0;
}
