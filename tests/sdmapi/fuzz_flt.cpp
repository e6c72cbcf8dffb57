// Fuzz target: the flash layout table as read from flash, and the locator walk
// over the boot-code chain at the start of the flash that leads to it. The
// first byte's bit 0 says whether the adapter is one whose locator counts; the
// rest is the start of the flash (erased beyond). A table the walk points at
// is parsed from the window as well.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sdmapi/dv_flash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    INT_OPT_ROM_LAYOUT out{};
    dvapi_parse_flt(rest, &out);

    std::vector<uint8_t> window(0x80000, 0xFF);
    std::memcpy(window.data(), rest.data(), std::min(rest.size(), window.size()));
    uint32_t at = 0;
    if (dvapi_walk_flt_locator(window, data[0] & 1, &at))
        dvapi_parse_flt(std::span<const uint8_t>(window).subspan(at % window.size()), &out);
    return 0;
}
