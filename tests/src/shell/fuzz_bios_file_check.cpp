// Fuzz target: the standard BIOS update's image check over an in-memory file of
// arbitrary bytes, in the 128 KiB buffer the update reads it into, for one
// fixed adapter.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/src/shell/biosupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > STD_BIOS_SIZE) return 0;
    std::vector<uint8_t> file(data, data + size);
    std::vector<uint8_t> buffer(STD_BIOS_SIZE, 0);
    std::copy(file.begin(), file.end(), buffer.begin());
    FILE *fp = fmemopen(file.data(), file.size(), "rb");
    if (!fp) return 0;
    validateUpdateOptionROM(fp, 0x0141, 0xC3D5, buffer.data(), STD_BIOS_SIZE, "DV2562", 0x7380, 0);
    std::fclose(fp);
    return 0;
}
