// ostrel-sim: the engine over the simulated adapters of the fleet file that
// $DVSIM_FLEET names, for the program tests and the demo. Its output and exit
// status are the engine's; it is never installed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/src/ostrel.h"
#include "sim/sim.h"

namespace {

// What the wrapper itself gives when it cannot set up the fleet, apart from
// every status of the engine.
constexpr int kSetupFailed = 125;

std::unique_ptr<dvsim::Sim> s_sim;

// The engine may end the process itself (a user other than root, an
// interrupt); the simulator's mounts and root folder go in every case.
void end_sim() { s_sim.reset(); }

}  // namespace

int main(int argc, char **argv) {
    const char *fleetFile = std::getenv("DVSIM_FLEET");
    if (!fleetFile || !*fleetFile) {
        std::fputs("ostrel-sim: DVSIM_FLEET names no fleet file\n", stderr);
        return kSetupFailed;
    }
    try {
        s_sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_file(fleetFile));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ostrel-sim: %s\n", e.what());
        return kSetupFailed;
    }
    std::atexit(end_sim);
    return OstrelMain(argc, argv);
}
