// Fuzz target: PLDM package recognition and the header size over arbitrary
// bytes. The size-aware form never hands back an offset outside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/core/core_fwsvc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::span<const uint8_t> in(data, size);
    const int32_t is = CoreIsPLDMFwImage(in);
    const uint32_t at = CoreGetPLDMFwImageHeaderSize(in);
    if (at != 0 && (!is || at >= size)) std::abort();
    // The specified forms read a fixed stretch; give them a copy that holds it.
    std::vector<uint8_t> padded(in.begin(), in.end());
    padded.resize(std::max(size, PLDM_HEADER_READ));
    if (CoreIsPLDMFwImage(padded.data()) != CoreIsPLDMFwImage(std::span<const uint8_t>(padded))) std::abort();
    CoreGetPLDMFwImageHeaderSize(padded.data());
    return 0;
}
