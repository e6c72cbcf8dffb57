// The fixed Gresk board the driver's fuzz targets run against: the engine's
// adapter database started once over the two test boards (small ones), set 1
// in force, in a working folder of its own that goes with it when the process
// ends.
#pragma once

#include "fuzz_board.h"
#include "gresk_fleet.h"

namespace gresk {

// Only the bsg board is laid again for each input: the targets run on it alone.
inline drvfuzz::Boards &fuzz_board() {
    static drvfuzz::Boards board(gresk::fleet(kSmall), {{kBsg, flash_image(1, 0, kSsdid, 1, kSmall)}});
    return board;
}

// The bsg board back to its flash with set 1 in force and its logs emptied.
inline sweep::EngineFleet &fuzz_reset() {
    sweep::EngineFleet &f = fuzz_board().reset();
    f.bsg()->set_active_regions({1, 1, 1, 1, 1, 1});
    return f;
}

}  // namespace gresk
