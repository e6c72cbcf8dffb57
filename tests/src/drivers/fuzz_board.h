// The fixed boards the drivers' fuzz targets run against: the engine's
// adapter database started once over a fleet, in a working folder of its own
// that goes with it when the process ends, and the flash each board starts
// every input from.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "engine_fixture.h"
#include "tests/tmp_workdir.h"

namespace drvfuzz {

struct Boards {
    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> laid;  // each board's PCI function and flash
    Boards(dvsim::Fleet f, std::vector<std::pair<std::string, std::vector<uint8_t>>> flashes)
        : fleet(std::move(f)), laid(std::move(flashes)) {
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
    }
    // Every board back to its flash and its logs emptied. Only a write changes
    // the flash, and every write is logged: a board the input wrote nothing to
    // has only its logs emptied; one it wrote to gets the sectors that differ
    // copied back.
    sweep::EngineFleet &reset() {
        for (const auto &[pci, bytes] : laid) {
            dvsim::FlashModel &flash = fleet.sim().flash(pci);
            if (flash.writes().empty())
                flash.clear_logs();
            else
                flash.restore(bytes);
        }
        return fleet;
    }
};

}  // namespace drvfuzz
