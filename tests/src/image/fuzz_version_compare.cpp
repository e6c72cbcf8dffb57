// Fuzz target: the dotted version comparison on two arbitrary texts (split at
// the first NUL). It never reads past either text, answers only -2, -1, 0 or
// 1, and a text compared with itself is equal unless it holds no number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/src/image/compversions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string in(reinterpret_cast<const char *>(data), size);
    const size_t cut = in.find('\0');
    std::string one = in.substr(0, cut);
    std::string two = cut == std::string::npos ? std::string() : in.substr(cut + 1);
    // The texts are split in place: each call gets its own copies.
    std::string a = one, b = two;
    const int32_t rc = VersionCompare(a.data(), b.data());
    if (rc < -2 || rc > 1) std::abort();
    std::string c = two, d = two;
    const int32_t self = VersionCompare(c.data(), d.data());
    if (self != 0 && self != -2) std::abort();
    return 0;
}
