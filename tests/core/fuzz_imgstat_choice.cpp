// Fuzz target: the active-set choice from the four status records. The input
// is four 16-byte records (primary and secondary global, primary and secondary
// auxiliary) and a family byte; every choice must name set 1 or 2 and take its
// generation from the record it chose.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/core/core_imgstatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 64)
        return 0;
    std::span<const uint8_t> in(data, size);
    const uint32_t sigs[] = {CORE_IMGSTAT_SIG_TOLVA, CORE_IMGSTAT_SIG_GRESK, 0};
    const uint32_t sig = sigs[size > 64 ? data[64] % 3 : 0];
    core_imgstat_view v[4];
    for (size_t i = 0; i < 4; ++i)
        v[i] = core_imgstat_view_of(in.subspan(i * 16, 16), i < 2 ? sig : CORE_IMGSTAT_SIG_AUX);
    ACTIVE_REGIONS a{};
    core_choose_active(v[0], v[1], &v[2], &v[3], &a);
    const uint8_t *groups[] = {&a.ActiveGlobalRegions, &a.ActiveBoardConfig, &a.ActiveVpdNvram,
                               &a.ActiveNpivConfig01, &a.ActiveNpivConfig23, &a.ActiveNVMeParameters};
    for (const uint8_t *g : groups)
        if (*g != 1 && *g != 2)
            std::abort();
    if (a.ActiveGenerationNumber != (a.ActiveGlobalRegions == 2 ? v[1].gen : v[0].gen))
        std::abort();
    // A record that does not validate never decides by its own fields.
    if (sig == 0 && (a.ActiveGlobalRegions != 1 || a.ActiveGenerationNumber != 0))
        std::abort();
    return 0;
}
