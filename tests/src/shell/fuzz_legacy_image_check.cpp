// Fuzz target: the legacy update's image check on a copy of arbitrary bytes,
// for one fixed adapter. The first byte picks the requested region.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/src/shell/legacyupdate.h"
#include "common/src/shell/userrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const uint32_t kRegions[] = {0xFF, 0, 7, 1, 3};
    if (size == 0) return 0;
    if (!getUserOptionROMReq() && addUserOptionROMRequest(nullptr, nullptr) != 0) return 0;
    getUserOptionROMReq()->Region = kRegions[data[0] % std::size(kRegions)];
    std::vector<uint8_t> image(data + 1, data + size);
    validateUpdateMultibootOptionROM(0x0141, 0xC3D5, image.data(), static_cast<uint32_t>(image.size()), "DV2562",
                                     0x7380, 0);
    return 0;
}
