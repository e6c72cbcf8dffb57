// The fixed Gresk board the driver's fuzz targets run against: the engine's
// adapter database started once over the two test boards (small ones), set 1
// in force, in a working folder of its own that goes with it when the process
// ends.
#pragma once

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "engine_fixture.h"
#include "gresk_fleet.h"
#include "tests/tmp_workdir.h"

namespace gresk {

struct FuzzBoard {
    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet{gresk::fleet(kSmall)};
    Bytes laid = flash_image(1, 0, kSsdid, 1, kSmall);  // both boards' flash, set 1 in force
    FuzzBoard() {
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
    }
};

inline FuzzBoard &fuzz_board() {
    static FuzzBoard board;
    return board;
}

// The bsg board back to its flash with set 1 in force (only the sectors an
// input changed are copied) and its logs emptied: the targets run on it alone.
inline sweep::EngineFleet &fuzz_reset() {
    FuzzBoard &b = fuzz_board();
    sweep::EngineFleet &f = b.fleet;
    f.sim().flash(kBsg).restore(b.laid);
    f.bsg()->set_active_regions({1, 1, 1, 1, 1, 1});
    return f;
}

}  // namespace gresk
