// Fuzz target: the Tolva update drivers on fixed simulated boards (set 1 in
// force) from arbitrary image bytes: an input of even length runs the offline
// driver on the board that shares 0xD1, one of odd length the online driver
// on the bsg board with 0xF1. Whatever the image, nothing of the set in force
// is written: only the other set's regions, the shared ones, the status
// records, the memo block and the VPD copies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <set>

#include "common/src/drivers/tolvaupdate.h"
#include "common/src/shell/userrequest.h"
#include "tests/small_quarantine.h"
#include "tolva_fuzz_board.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The set in force: never written (0xD1 is shared where there is no 0xF1).
    static const std::set<uint32_t> in_force = {0x9E, 0x07, 0xE1, 0x01};
    drvfuzz::Boards &b = tolva::fuzz_board();
    const std::string path = b.dir.file("image.mbi");
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data),
                                                                  static_cast<std::streamsize>(size));
    const bool online = size % 2 == 1;
    sweep::EngineFleet &f = b.reset();
    const char *pci = online ? tolva::kBsg : tolva::kPlain;
    SDMDevice *d = f.device(pci);
    addUserOptionROMRequest("all", path.c_str());
    sweep::console_outcome([&] { return online ? TolvaOnlineFlashUpdate(d, path.c_str(), 1)
                                               : TolvaFlashUpdate(d, path.c_str(), 1); },
                           [](int32_t rc) { return rc == 0; });
    freeUserOptionROMReq();
    UpdateFlashAccessAdapterEntry(d, 0);
    for (const dvsim::FlashOp &w : f.sim().flash(pci).writes())
        if (in_force.count(w.region) || (online && w.region == 0xD1)) std::abort();
    return 0;
}
