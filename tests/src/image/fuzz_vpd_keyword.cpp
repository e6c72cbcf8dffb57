// The VPD keyword walk over any image: it must stay inside the image and
// always terminate the caller's text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/src/image/vpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    // The first two bytes name the keyword, the third sizes the caller's text.
    const char tag[3] = {static_cast<char>(data[0]), static_cast<char>(data[1]), '\0'};
    const int32_t text_size = data[2] % 40;
    char text[40];
    std::memset(text, 'x', sizeof text);
    // The caller's text is a valid text of text_size bytes to begin with.
    text[text_size > 0 ? text_size - 1 : 0] = '\0';
    const std::span<const uint8_t> vpd(data + 3, size - 3);
    if (FindVpdKeyword(vpd, tag, text, text_size) == 0 && text_size > 0 &&
        std::memchr(text, '\0', static_cast<size_t>(text_size)) == nullptr)
        __builtin_trap();
    verifyVpdStartTag(vpd);
    verifyVpdEndTag(vpd);
    return 0;
}
