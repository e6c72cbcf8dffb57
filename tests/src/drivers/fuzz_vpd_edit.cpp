// Fuzz target: the VPD keyword editor with the checksum and blank checks over
// any image. The first two bytes name the keyword; an edit that reports
// success leaves a checksum that verifies.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/image/vpd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const char tag[3] = {static_cast<char>(data[0]), static_cast<char>(data[1]), '\0'};
    std::vector<uint8_t> vpd(data + 2, data + size);
    const uint8_t field[32] = {'0', '1', '0', '3', '0', '0'};
    IsBlankVpd(vpd);
    verifyVpdChecksum(vpd);
    if (UpdateVpdField(vpd, tag, field) == 0 && verifyVpdChecksum(vpd) != 0) __builtin_trap();
    return 0;
}
