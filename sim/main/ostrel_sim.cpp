// ostrel-sim: the engine over the simulated adapters of the fleet file that
// $DVSIM_FLEET names, for the program tests and the demo. Its output and exit
// status are the engine's; it is never installed. When $DVSIM_SLEEPS names a
// file, the seconds of each wait on the virtual clock are written to it, one
// a line, when the run ends (so a test sees how long a real run would wait).
// When $DVSIM_CALLS names a file, the number of calls through the OS-call
// table per entry is written to it when the run ends (sim/seamcount.h).
// When $DVSIM_REQUESTS names a file, every request the simulated driver saw
// is written to it when the run ends, one a line: "ioctl 0x<number>
// <sub-code>" for the ioctl nodes, "bsg 0x<code>" for the bsg vendor commands.
// When $DVSIM_CPU names a file, the processor time of the engine's run (the
// process and the children it waited for, from the end of the simulator's
// set-up to the engine's end, before the simulator is taken down) is written
// to it in milliseconds.
// A flash that the fleet marks "keep" is written back to its file at the end.
// The simulated driver answers on every face the fleet's adapters use: the
// ioctl nodes and the bsg vendor commands as well as sysfs and netlink.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/src/shell/ostrel.h"
#include "sim/seamcount.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"

namespace {

// What the wrapper itself gives when it cannot set up the fleet, apart from
// every status of the engine.
constexpr int kSetupFailed = 125;

std::unique_ptr<dvsim::Sim> s_sim;
std::unique_ptr<dvsim::SeamCounter> s_counter;
std::shared_ptr<dvsim::IoctlDriver> s_ioctl;
std::shared_ptr<dvsim::BsgVendor> s_bsg;
std::string s_sleepsFile;  // absolute, taken before the engine runs
std::string s_callsFile;   // likewise
std::string s_requestsFile; // likewise
std::string s_cpuFile;      // likewise
double s_cpuAtStart = 0;    // processor seconds when the engine began

double process_cpu() {
    struct rusage self {}, children {};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return dvsim::cpu_seconds(self) + dvsim::cpu_seconds(children);
}

void write_sleeps() {
    if (s_sleepsFile.empty() || !s_sim) return;
    std::ofstream out(s_sleepsFile, std::ios::trunc);
    for (double seconds : s_sim->sleeps()) out << seconds << '\n';
}

void write_calls() {
    if (s_callsFile.empty() || !s_counter) return;
    std::ofstream(s_callsFile, std::ios::trunc) << s_counter->report();
}

void write_requests() {
    if (s_requestsFile.empty()) return;
    std::ofstream out(s_requestsFile, std::ios::trunc);
    out << std::hex;
    if (s_ioctl)
        for (const dvsim::IoctlRequest &r : s_ioctl->requests())
            out << "ioctl 0x" << unsigned(r.number) << ' ' << std::dec << r.subcode << std::hex << '\n';
    if (s_bsg)
        for (const dvsim::BsgRequest &r : s_bsg->requests()) out << "bsg 0x" << r.code << '\n';
}

// Flashes that the fleet keeps go back to their files, whole or not at all.
void keep_flashes() {
    if (!s_sim) return;
    for (const dvsim::Adapter &a : s_sim->fleet().adapters) {
        if (a.flash.keep_file.empty() || a.functions.empty()) continue;
        const dvsim::FlashModel &flash = s_sim->flash(a.functions.front().pci.text());
        const std::string part = a.flash.keep_file + ".part";
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        // A piece at a time: a whole flash's buffer costs more in page faults
        // than the copy itself.
        std::vector<uint8_t> piece(std::min<uint32_t>(flash.size(), 1u << 16));
        for (uint32_t at = 0; out && at < flash.size(); at += uint32_t(piece.size())) {
            const std::span<uint8_t> now(piece.data(), std::min<size_t>(piece.size(), flash.size() - at));
            if (!flash.read(at, now)) out.setstate(std::ios::failbit);
            out.write(reinterpret_cast<const char *>(now.data()), static_cast<std::streamsize>(now.size()));
        }
        out.close();
        if (out) std::filesystem::rename(part, a.flash.keep_file);
    }
}

// The engine may end the process itself (a user other than root, an
// interrupt); the simulator's mounts and root folder go in every case.
void end_sim() {
    if (!s_cpuFile.empty()) dvsim::write_cpu_ms(s_cpuFile, process_cpu() - s_cpuAtStart);
    write_sleeps();
    keep_flashes();
    write_calls();
    write_requests();
    s_counter.reset();  // before the table it wraps
    s_bsg.reset();
    s_ioctl.reset();
    s_sim.reset();
}

std::string absolute_env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? std::filesystem::absolute(v).string() : std::string();
}

}  // namespace

int main(int argc, char **argv) {
    const char *fleetFile = std::getenv("DVSIM_FLEET");
    if (!fleetFile || !*fleetFile) {
        std::fputs("ostrel-sim: DVSIM_FLEET names no fleet file\n", stderr);
        return kSetupFailed;
    }
    s_sleepsFile = absolute_env("DVSIM_SLEEPS");
    s_callsFile = absolute_env("DVSIM_CALLS");
    s_requestsFile = absolute_env("DVSIM_REQUESTS");
    s_cpuFile = absolute_env("DVSIM_CPU");
    try {
        s_sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_file(fleetFile));
        s_ioctl = dvsim::install_ioctl_driver(*s_sim);
        s_bsg = dvsim::install_bsg_vendor(*s_sim);
        if (!s_callsFile.empty()) s_counter = std::make_unique<dvsim::SeamCounter>(s_sim->calls());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ostrel-sim: %s\n", e.what());
        return kSetupFailed;
    }
    std::atexit(end_sim);
    s_cpuAtStart = process_cpu();
    return OstrelMain(argc, argv);
}
