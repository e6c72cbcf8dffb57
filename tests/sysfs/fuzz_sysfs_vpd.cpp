// Fuzz target: the VPD keyword walk over an image from outside.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdmapi/dv_flash_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    static const uint8_t *const tags[] = {reinterpret_cast<const uint8_t *>("SN"),
                                          reinterpret_cast<const uint8_t *>("V3"),
                                          reinterpret_cast<const uint8_t *>("\x82")};
    const uint8_t pick = data[0] % 3;
    const uint16_t out_size = static_cast<uint16_t>(data[1]);
    // The image exactly as long as the input, so any overread is caught.
    std::vector<uint8_t> image(data + 2, data + size);
    std::vector<uint8_t> out(out_size ? out_size : 1);
    dvapi_get_field_from_vpd(image.data(), static_cast<uint32_t>(image.size()), tags[pick], pick == 2 ? 1 : 2,
                             out.data(), out_size);
    return 0;
}
