// Fuzz target: the three component patchers over any component. The first
// byte picks the patcher; a patched component's checksums must hold.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/src/drivers/r7koptionrom.h"
#include "common/src/shell/strutil.h"

namespace {

uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> comp(data + 1, data + size);
    sHbaIdentifiers ids{};
    ids.vendorId = 0xC3D5;
    ids.deviceId = 0x1234;
    using Patch = uint8_t (*)(std::span<uint8_t>, uint32_t, const sHbaIdentifiers *);
    const Patch patches[] = {UpdateFWAPreloadBuffer, UpdateFBCBuffer, UpdatePEPBrdCfgBuffer};
    const Patch p = patches[data[0] % 3];
    if (p(comp, static_cast<uint32_t>(comp.size()), &ids) == 0 && comp.size() >= 16 &&
        VerifyChecksum32(comp, le32(comp, 12) * 4, 8) != 0)
        __builtin_trap();
    return 0;
}
