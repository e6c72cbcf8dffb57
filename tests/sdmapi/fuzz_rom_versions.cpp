// Fuzz target: the expansion-ROM chain walk with every version reader over an
// arbitrary option ROM. The first byte's low bit puts the rest behind 512 KiB
// of erased flash, where a whole image keeps its firmware.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sdmapi/dv_flash_image.h"
#include "tests/fuzz_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    // The erased flash is laid once, not allocated and filled per input; the
    // readers get exactly the ROM, so any read past it is caught.
    static FuzzBuffer flash(DV_JDXX_FW_IN_IMAGE, 0xFF);
    std::span<const uint8_t> rom =
        flash.hold(std::span<const uint8_t>(data + 1, size - 1), data[0] & 1 ? 0 : flash.lead());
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
