// ostrel-sim: the engine over the simulated adapters of the fleet file that
// $DVSIM_FLEET names, for the program tests and the demo. Its output and exit
// status are the engine's; it is never installed. When $DVSIM_SLEEPS names a
// file, the seconds of each wait on the virtual clock are written to it, one
// a line, when the run ends (so a test sees how long a real run would wait).
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/src/ostrel.h"
#include "sim/sim.h"

namespace {

// What the wrapper itself gives when it cannot set up the fleet, apart from
// every status of the engine.
constexpr int kSetupFailed = 125;

std::unique_ptr<dvsim::Sim> s_sim;
std::string s_sleepsFile;  // absolute, taken before the engine runs

void write_sleeps() {
    if (s_sleepsFile.empty() || !s_sim) return;
    std::ofstream out(s_sleepsFile, std::ios::trunc);
    for (double seconds : s_sim->sleeps()) out << seconds << '\n';
}

// The engine may end the process itself (a user other than root, an
// interrupt); the simulator's mounts and root folder go in every case.
void end_sim() {
    write_sleeps();
    s_sim.reset();
}

}  // namespace

int main(int argc, char **argv) {
    const char *fleetFile = std::getenv("DVSIM_FLEET");
    if (!fleetFile || !*fleetFile) {
        std::fputs("ostrel-sim: DVSIM_FLEET names no fleet file\n", stderr);
        return kSetupFailed;
    }
    if (const char *sleeps = std::getenv("DVSIM_SLEEPS"); sleeps && *sleeps)
        s_sleepsFile = std::filesystem::absolute(sleeps).string();
    try {
        s_sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_file(fleetFile));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ostrel-sim: %s\n", e.what());
        return kSetupFailed;
    }
    std::atexit(end_sim);
    return OstrelMain(argc, argv);
}
