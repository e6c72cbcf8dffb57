// Fuzz target: the Gresk online update of a fixed simulated board (set 1 in
// force) from arbitrary image bytes. Whatever the image, nothing is written
// to the set in force: only the other set's regions, its memo block and the
// status records that switch to it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>

#include "common/src/drivers/greskonline.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/userrequest.h"
#include "gresk_fuzz_board.h"
#include "tests/small_quarantine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::set<uint32_t> allowed = [] {
        std::set<uint32_t> s{0x95, 0x96, 0x125, 0x126};
        for (auto [one, two] : gresk::kPairs) s.insert(two);
        return s;
    }();
    sweep::EngineFleet &f = gresk::fuzz_reset();
    const std::string path = gresk::fuzz_board().dir.file("image.mbi");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                  static_cast<std::streamsize>(size));
    SDMDevice *d = f.device(gresk::kBsg);
    addUserOptionROMRequest("all", path.c_str());
    sweep::console_outcome([&] { return GreskOnlineFlashUpdate(d, path.c_str(), 0, 0); },
                           [](int32_t rc) { return rc == 0; });
    freeUserOptionROMReq();
    UpdateFlashAccessAdapterEntry(d, 0);
    for (const dvsim::FlashOp &w : f.sim().flash(gresk::kBsg).writes())
        if (!allowed.count(w.region)) std::abort();
    return 0;
}
