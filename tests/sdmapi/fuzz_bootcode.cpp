// Fuzz target: the boot-code carry-over of the whole option-ROM writer over an
// arbitrary current image and an arbitrary new image chain. The first byte
// splits the rest into the two; the second picks the defaults block's size.
// Each buffer is copied to an allocation of its exact size, so ASan sees any
// read or write past either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdmapi/dv_flash_region.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    size_t rest = size - 2;
    size_t cur_len = rest * data[0] / 256;
    uint32_t block = (data[1] & 1) ? 512 : 256;
    size_t img_len = rest - cur_len;
    auto cur = std::make_unique<uint8_t[]>(cur_len ? cur_len : 1);
    auto img = std::make_unique<uint8_t[]>(img_len ? img_len : 1);
    if (cur_len)
        std::memcpy(cur.get(), data + 2, cur_len);
    if (img_len)
        std::memcpy(img.get(), data + 2 + cur_len, img_len);
    int changed = dvapi_preserve_bootcode({cur.get(), cur_len}, {img.get(), img_len}, block);
    // At most ten images of the chain are changed.
    if (changed > 10)
        abort();
    // The current image is never written.
    if (cur_len && std::memcmp(cur.get(), data + 2, cur_len) != 0)
        abort();
    return 0;
}
