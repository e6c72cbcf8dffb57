// Fuzz target: a converged family's whole-flash driver (CNA_FUZZ_FAMILY: the
// first converged, R7K or Varno) on one fixed simulated board, from arbitrary
// image bytes, under the simulator's virtual clock. An image the driver did
// not validate writes nothing; a validated one writes only the regions the
// family updates (its image's codes, the VPD copies, the memo block), never
// the NVRAM or anything else. Reads outside the image are the sanitizer's to
// catch: the driver holds the file in a buffer of exactly its size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/userrequest.h"
#include "tests/src/drivers/cna_run.h"
#include "tests/tmp_workdir.h"

// Each run allocates and frees buffers of a region's size by the dozen: held
// in the sanitizer's quarantine they would halve the rate of runs.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=0"; }

namespace {

struct FuzzBoard {
    cnafleet::Board board = [] {
        cnafleet::Board b;
        b.family = cnafleet::Family::CNA_FUZZ_FAMILY;
        return b;
    }();
    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet{[&] {
        dvsim::Fleet fl;
        fl.adapters = {cnafleet::adapter_of(board)};
        return fl;
    }()};
    cnafleet::Bytes laid = fleet.sim().flash(board.pci).snapshot();
    SDMDevice *device = nullptr;
    std::set<uint32_t> allowed;
    // The allowed regions' sectors (each region has sectors of its own), for
    // the API's raw writes of whole sectors that hold a VPD copy.
    std::vector<dvsim::FlashRegion> spans;

    FuzzBoard() {
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
        device = FindDeviceInDeviceListByDeviceWWPN(fleet.sim().fleet().adapters[0].functions[0].wwpn.data());
        if (!device) std::abort();
        allowed = cnafleet::image_codes(board);
        for (const cnafleet::Extra &e : cnafleet::extras_of(board))
            if (!cnafleet::is_nvram(e.code)) allowed.insert(e.code);
        for (const dvsim::FlashRegion &r : fleet.sim().flash(board.pci).regions())
            if (allowed.count(r.code))
                spans.push_back({r.code, r.start, cnafleet::round_up(r.size, fleet.sim().fleet().adapters[0].flash.sector_size)});
    }

    bool may_write(const dvsim::FlashOp &w) const {
        if (w.region != dvsim::kRegionRaw) return allowed.count(w.region) != 0;
        for (const dvsim::FlashRegion &r : spans)
            if (w.offset >= r.start && w.size <= r.size && w.offset - r.start <= r.size - w.size) return true;
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static FuzzBoard b;
    dvsim::FlashModel &flash = b.fleet.sim().flash(b.board.pci);
    flash.restore(b.laid);
    b.fleet.sim().faults().clear();
    const std::string path = b.dir.file("image.mbi");
    cnafleet::write_file(path, {data, size});
    addUserOptionROMRequest("all", path.c_str());
    const sweep::Outcome o = sweep::console_outcome(
        [&] { return cnafleet::run_driver(b.board.family, b.device, path.c_str(), 1); }, [](int32_t) { return true; });
    freeUserOptionROMReq();
    const auto writes = flash.writes();
    if (!writes.empty() && o.console.find("Validating Flash Image File... \nSuccess") == std::string::npos) {
        std::fprintf(stderr, "%s\n", o.console.c_str());
        std::abort();
    }
    for (const dvsim::FlashOp &w : writes)
        if (!b.may_write(w)) {
            std::fprintf(stderr, "write of region 0x%x at 0x%x+0x%x\n", w.region, w.offset, w.size);
            std::abort();
        }
    return 0;
}
