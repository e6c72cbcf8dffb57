// Fuzz target: one flash region from an arbitrary component file on a fixed
// simulated Tolva board: the first byte picks the region code, the rest is
// the file. Whatever the file, only the region asked for is written, and a
// file longer than that region writes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "common/src/drivers/regionfile.h"
#include "tests/small_quarantine.h"
#include "tolva_fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each region kind the update tells apart, and one it has no rule for.
    static const uint32_t codes[] = {0x01, 0x02, 0x03, 0x07, 0x09, 0xA2, 0xA4, 0x30};
    if (size == 0) return 0;
    const uint32_t code = codes[data[0] % std::size(codes)];
    drvfuzz::Boards &b = tolva::fuzz_board();
    const std::string path = b.dir.file("component.bin");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data + 1),
                                                                  static_cast<std::streamsize>(size - 1));
    sweep::EngineFleet &f = b.reset();
    SDMDevice *d = f.device(tolva::kBsg);
    sweep::console_outcome([&] { return ZMFGFlashRegionUpdate(d, path.c_str(), code); },
                           [](int32_t rc) { return rc == 0; });
    uint32_t room = 0;
    for (const dvsim::FlashRegion &r : f.sim().flash(tolva::kBsg).regions())
        if (r.code == code) room = r.size;
    for (const dvsim::FlashOp &w : f.sim().flash(tolva::kBsg).writes())
        if (w.region != code || size - 1 > room) std::abort();
    return 0;
}
