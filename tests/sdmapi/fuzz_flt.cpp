// Fuzz target: the flash layout table as read from flash, and the locator walk
// over the boot-code chain at the start of the flash that leads to it. The
// first byte's bit 0 says whether the adapter is one whose locator counts; the
// rest is the start of the flash. A table the walk points at is parsed from
// the window as well.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdmapi/dv_flash.h"

namespace {

// The flash window the locator walk reads, and the locator's own size.
constexpr size_t kWindow = 0x80000;
constexpr size_t kLocator = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    INT_OPT_ROM_LAYOUT out{};
    dvapi_parse_flt(rest, &out);

    // The window holds the input and one locator's worth of erased flash: a
    // walk or a locator read past the input meets 0xFF there, or the window's
    // end, and ends alike either way. The whole window would only cost a
    // 512 KiB fill per input.
    const size_t held = std::min(rest.size(), kWindow);
    std::vector<uint8_t> window(std::min(held + kLocator, kWindow), 0xFF);
    std::copy_n(rest.begin(), held, window.begin());
    uint32_t at = 0;
    if (dvapi_walk_flt_locator(window, data[0] & 1, &at))
        dvapi_parse_flt(std::span<const uint8_t>(window).subspan(at % window.size()), &out);
    return 0;
}
