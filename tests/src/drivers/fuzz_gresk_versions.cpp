// Fuzz target: the installed component versions read from arbitrary region
// bytes of a Gresk board. The first byte picks the set in force; the rest is
// dealt out over the component regions of that set, placed at their starts.
// The reader reads only: nothing is written.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

#include "common/src/image/compversions.h"
#include "gresk_fuzz_board.h"
#include "tests/small_quarantine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    sweep::EngineFleet &f = gresk::fuzz_reset();
    const int set = data[0] & 1 ? 2 : 1;
    f.bsg()->set_active_regions(std::vector<uint8_t>(6, uint8_t(set)));
    dvsim::FlashModel &flash = f.sim().flash(gresk::kBsg);
    // The rows that carry a version, their region of the set in force.
    std::vector<uint32_t> rows;
    for (auto [one, two] : gresk::kPairs)
        if (one != 0x9E && one != 0xDF && one != 0x95 && one != 0x125 && one != 0x11 && one != 0x103)
            rows.push_back(set == 1 ? one : two);
    const size_t each = (size - 1) / rows.size() + 1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const size_t from = 1 + i * each;
        if (from >= size) break;
        const size_t n = std::min(each, size - from);
        const uint32_t at = gresk::start_of(f.sim(), gresk::kBsg, rows[i]);
        flash.place(at, std::span<const uint8_t>(data + from, std::min<size_t>(n, flash.region(rows[i]).size)));
    }
    FlashComponentVersion v{};
    GetAdapterFlashComponentsVersion(f.device(gresk::kBsg), &v);
    if (!flash.writes().empty()) std::abort();
    return 0;
}
