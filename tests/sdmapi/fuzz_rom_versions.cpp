// Fuzz target: the expansion-ROM chain walk with every version reader over an
// arbitrary option ROM. The first byte's low bit puts the rest behind 512 KiB
// of erased flash, where a whole image keeps its firmware.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdmapi/dv_flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::vector<uint8_t> rom;
    if (data[0] & 1)
        rom.assign(DV_JDXX_FW_IN_IMAGE, 0xFF);
    rom.insert(rom.end(), data + 1, data + size);
    // Exactly as long as the input, so any read past it is caught.
    rom.shrink_to_fit();
    const uint8_t *b = rom.data();
    const uint32_t n = static_cast<uint32_t>(rom.size());

    uint32_t at = 0, count = 0;
    for (uint8_t ctype = 0; ctype < 4; ctype++)
        dvapi_find_image(b, n, ctype, &at, 0, nullptr, &count);
    for (uint16_t did : {DV_ROM_DID_VPD, DV_ROM_DID_FIRMWARE})
        dvapi_find_image(b, n, 0, nullptr, did, &at, &count);
    dvapi_find_vpd_image(b, n, &at);

    char text[20];
    uint32_t len = 0;
    for (uint32_t region : {1u, 7u})
        if (dvapi_get_jdxx_fw_version(b, n, text, sizeof text, &len, region) == 1 && len >= sizeof text)
            __builtin_trap();
    dvapi_get_fw_version(b, n, text, sizeof text);
    dvapi_get_fcode_version(b, n, text, sizeof text);
    if (dvapi_get_jdxx_fcode_version(b, n, text, sizeof text, &len) == 1 && (len < 2 || len > 18))
        __builtin_trap();
    for (uint8_t ctype : {DV_CODE_BIOS, DV_CODE_FCODE, DV_CODE_EFI})
        dvapi_get_bootcode_version(b, n, ctype, text, sizeof text);
    return 0;
}
