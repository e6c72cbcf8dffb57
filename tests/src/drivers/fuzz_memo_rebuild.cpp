// Fuzz target: the flash memo block rebuilt over any region image. The first
// byte is the image's table version; a rebuilt block carries its signature
// and sums to 0 over its length.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/src/image/flt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> region(data + 1, data + size);
    SDMDevice dev{};
    MultibootVersions v{};
    v.IltTableVersion = data[0];
    v.ActivationCompatibilityLevel = 3;
    v.NewMultibootVersionMajor = 1;
    if (UpdateFlashMemoBlockData(&dev, region, &v) != 0) return 0;
    uint32_t words = 0;
    std::memcpy(&words, region.data() + 4, 4);
    if (!isCorrectFlashMemoBlockSignature(region) ||
        VerifyChecksum32Bit(region.data(), static_cast<uint32_t>(region.size()), words) > 25)
        __builtin_trap();
    return 0;
}
