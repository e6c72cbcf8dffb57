// Start-up cost of the engine over fleets of 16, 64 and 256 ports (the plain
// fleet also of 1024), plain, with one and with two virtual ports on every physical port (the ordered
// list asks each physical port for its virtual ports by index, 126 of them),
// and one virtual port each under a VMware-style driver version (the list
// build then looks for them by serial number), beside the cost of another
// reader of the same tree.
//
// Each run is a process, as the administrator starts it, and is measured by
// the processor time of its whole process tree (user plus system, from
// wait4): on a shared machine that time, unlike the wall clock, does not
// depend on what else runs. Both programs pay the simulator's set-up of the
// fleet, which is not theirs, so each is measured less a run that pays only
// that:
//   engine  ostrel-sim "/q" (start-up, adapter database, ordered list, one
//           block per port) less ostrel-sim "/v" over the same fleet;
//   peer    "systool -c fc_host -v" (Debian's sysfsutils) run by sim-run in
//           the simulator's namespaces, less sim-run running "true".
// Counters per fleet: engine_ms, peer_ms, their ratio, and the calls through
// the OS-call table per run and per port (seam_calls, calls_per_port),
// counted by ostrel-sim ($DVSIM_CALLS). Beside the differences, each program
// reports its own processor time ($DVSIM_CPU): ostrel-sim the engine's run
// from the end of the simulator's set-up to the engine's end, sim-run the
// command's; these own figures (engine_own_ms, peer_own_ms) carry none of the
// set-up's variation, which on a loaded machine is larger than a small
// fleet's whole start-up. Each figure is the least of the iterations. At the end a table puts the fleets side by side with the growth
// from each fleet to the next, fourfold, one. The peer is left out where
// systool is missing.
//
// The package folders lie on a tmpfs of the benchmark's own (a private mount
// namespace, as the simulator makes for itself): the simulator lays its sysfs
// tree and a flash file per adapter into the working folder, and on a disk
// shared with other work that set-up's cost in page writes and inode
// eviction varies by far more than the engine's own start-up costs.
//
// The default run (BM_DefaultRun) over the same Tolva fleets, without and with
// payload folders: with them, every board's PEP board config, firmware preload
// table and FC board config take the package's templates through its first
// port (the second port is passed over or found current), so the difference
// between the two rows is the template steps' cost; per port it stays flat as
// the fleet grows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "tests/child_wait.h"

namespace {

enum Variant { kPlain = 0, kVirtualPorts = 1, kVmwDriver = 2, kTwoVirtualPorts = 3, kNoPayload = 4, kPayload = 5 };

// The firmware preload table of the default-run fleets (1.2.3) and the
// package's template for it (1.2.4), as in the demo.
constexpr const char *kPreloadTable = "544b455600030201d6ed41a701000200d5c37101000001000000020000000000";
constexpr const char *kPreloadTemplate = "Signature [0-FFFFFFFFh] = 56454B54\n"
                                         "Reserved [0-FFh] = 0\n"
                                         "File Version Subminor [0-FFh] = 4\n"
                                         "File Version Minor [0-FFh] = 2\n"
                                         "File Version Major [0-FFh] = 1\n"
                                         "Checksum [0-FFFFFFFFh] = A8B2B0AC\n"
                                         "Flags [0-FFFFh] = 1\n"
                                         "Preload entries [0-FFFFh] = 2\n"
                                         "Subsystem Vendor ID [0-FFFFh] = FFFF\n"
                                         "Subsystem Device ID [0-FFFFh] = 0\n"
                                         "Boot image offset [0-FFFFFFFFh] = 00010000\n"
                                         "Diagnostics image offset [0-FFFFFFFFh] = 00020000\n"
                                         "Reserved [0-FFFFFFFFh] = 0\n";

// The PEP board config (1.2.3.4) and FC board config (serdes 2.1.7) of the
// default-run fleets, and the package's templates for them (1.2.3.5, 2.1.8).
constexpr const char *kBoardConfigParts = R"({"offset":"0x104000","hex":"5f544c5f04030201"},)"
                                          R"({"offset":"0x106000","hex":"4342462800070102"},)"
                                          R"({"offset":"0x107200","hex":"554c5327"},)";
constexpr const char *kBoardConfigRegions = R"({"code":"0xcf","start":"0x104000","size":"0x1000"},)"
                                            R"({"code":"0xba","start":"0x106000","size":"0x2000"},)";
constexpr const char *kPepTemplate = "Signature [0-FFFFFFFFh] = 5F4C545F\n"
                                     "Version [0-FFFFFFFFh] = 01020305\n"
                                     "Checksum [0-FFFFFFFFh] = 0\n"
                                     "Length [0-FFFFFFFFh] = 4F\n"
                                     "Subsystem Vendor ID [0-FFFFh] = 0\n"
                                     "Subsystem Device ID [0-FFFFh] = 0\n";
std::string fc_template() {
    std::string t = "Signature [0-FFFFFFFFh] = 28464243\n"
                    "Reserved [0-FFh] = 0\n"
                    "File Version Subminor [0-FFh] = 8\n"
                    "File Version Minor [0-FFh] = 1\n"
                    "File Version Major [0-FFh] = 2\n"
                    "Checksum [0-FFFFFFFFh] = 0\n"
                    "Length [0-FFFFFFFFh] = 480\n"
                    "Subsystem Vendor ID [0-FFFFh] = FFFF\n"
                    "Subsystem Device ID [0-FFFFh] = 0\n";
    // Zero bytes up to the serdes part at 0x1200, at most 512 a field.
    for (unsigned left = 0x1200 - 20; left > 0;) {
        const unsigned n = std::min(left, 512u);
        t += "Board settings [\"" + std::to_string(n) + "\"] = \"\"\n";
        left -= n;
    }
    return t + "Serdes Signature [0-FFFFFFFFh] = 27534C55\n"
               "Serdes Checksum [0-FFFFFFFFh] = 0\n"
               "Serdes entries [0-FFFFFFFFh] = 0\n"
               "Reserved [0-FFFFFFFFh] = 0\n";
}

const char *const kVariantNames[] = {"plain", "vports", "vmw", "2vports"};

constexpr const char *kSystool = "/usr/bin/systool";
constexpr const char *kTrue = "/bin/true";

std::string wwn(unsigned lead, unsigned vport, unsigned n) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:00:0e:1e:00:%02x:%02x", lead, vport, (n >> 8) & 0xff, n & 0xff);
    return text;
}

// Two-port Tolva adapters; up to 250 buses, then the next device number on
// each bus (a bus number has two hex digits).
std::string fleet_json(unsigned ports, Variant v) {
    std::string j = R"({"adapters":[)";
    for (unsigned a = 0; a < ports / 2; ++a) {
        char head[256];
        std::snprintf(head, sizeof head,
                      R"(%s{"serial_num":"BN%06u","model_name":"DV2692","device_id":"0x7520","driver_version":"%s",)",
                      a ? "," : "", a, v == kVmwDriver ? "7.12.0.10-vmw" : "10.02.09.100-k");
        j += head;
        if (v >= kNoPayload)
            j += std::string(R"("transport":"sysfs","subsystem_device_id":"0x0171",)"
                             R"("flash":{"size":"0x400000","sector_size":"0x1000","parts":[)"
                             R"({"offset":"0x1001f8","hex":"d5c37101"},{"offset":"0x1011f8","hex":"d5c37101"},)") +
                 kBoardConfigParts + R"({"offset":"0x102000","hex":")" +
                 kPreloadTable +
                 R"("}],"regions":[)" + kBoardConfigRegions + R"({"code":"0x15","start":"0x100000","size":"0x200"},)"
                 R"({"code":"0x17","start":"0x101000","size":"0x200"},{"code":"0x13","start":"0x102000","size":"0x1000"}]},)";
        j += R"("functions":[)";
        for (unsigned f = 0; f < 2; ++f) {
            const unsigned n = a * 2 + f;
            char fn[512];
            std::snprintf(fn, sizeof fn, R"(%s{"pci":"0000:%02x:%02x.%u","wwnn":"%s","wwpn":"%s")", f ? "," : "",
                          1 + a % 250, a / 250, f, wwn(0x20, 0, n).c_str(), wwn(0x21, 0, n).c_str());
            j += fn;
            if (v == kVirtualPorts || v == kVmwDriver)
                j += R"(,"vports":[{"wwnn":")" + wwn(0x20, 1, n) + R"(","wwpn":")" + wwn(0x21, 1, n) + R"("}])";
            if (v == kTwoVirtualPorts)
                j += R"(,"vports":[{"wwnn":")" + wwn(0x20, 1, n) + R"(","wwpn":")" + wwn(0x21, 1, n) +
                     R"("},{"wwnn":")" + wwn(0x20, 2, n) + R"(","wwpn":")" + wwn(0x21, 2, n) + R"("}])";
            j += "}";
        }
        j += "]}";
    }
    return j + "]}";
}

// A package directory with the fleet file, removed at the end.
struct Package {
    std::filesystem::path dir;
    Package(unsigned ports, Variant v) {
        char templ[] = "/tmp/bench_startup.XXXXXX";
        if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
        dir = templ;
        if (mount("bench_startup", templ, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700") != 0) {
            const int err = errno;
            rmdir(templ);
            throw std::system_error(err, std::generic_category(), "mount tmpfs");
        }
        std::ofstream(dir / "fleet.json") << fleet_json(ports, v);
        std::ofstream(dir / "adapters.properties") << "# supported adapters\n";
        if (v >= kNoPayload) {
            std::ofstream(dir / "ostrel.properties") << "0x0171,0xC3D5,DV2692,1.00,0,0,0,DV2692.mbi,0\n";
            // Enabled, so that the port policy lets the board config steps at the boards.
            std::ofstream(dir / "adapters.properties") << "0x0171,0xC3D5,T25,DV2692,TRUE\n";
        }
        if (v == kPayload) {
            std::filesystem::create_directory(dir / "xC3D5x0171");
            std::ofstream(dir / "xC3D5x0171" / "ZjhFWA.dat") << kPreloadTemplate;
            std::ofstream(dir / "xC3D5x0171" / "PEPjhBC.dat") << kPepTemplate;
            std::ofstream(dir / "xC3D5x0171" / "ZjhFBC.dat") << fc_template();
        }
    }
    ~Package() {
        umount2(dir.c_str(), MNT_DETACH);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// A run over the largest fleet takes seconds, some ten even in the sanitized
// tree: one still going after five minutes is hung.
constexpr std::chrono::seconds kRunLimit{300};

// The processor seconds of an ended child and of the children it waited for.
double cpu_seconds(const childwait::Ended &e) {
    return static_cast<double>(e.usage.ru_utime.tv_sec + e.usage.ru_stime.tv_sec) +
           static_cast<double>(e.usage.ru_utime.tv_usec + e.usage.ru_stime.tv_usec) / 1e6;
}

// Runs one program of the simulator (ostrel-sim or sim-run) once in the
// package directory over its fleet, output discarded; `argv` ends with null.
// A failed fork gives wait status -1.
childwait::Ended run(const Package &p, const char *const *argv) {
    const pid_t pid = fork();
    if (pid < 0) {
        childwait::Ended none;
        none.status = -1;
        return none;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(p.dir.c_str()) != 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DVSIM_FLEET", "fleet.json", 1);
        setenv("DVSIM_CALLS", "calls.txt", 1);
        setenv("DVSIM_CPU", "cpu.txt", 1);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    return childwait::wait_for(pid, kRunLimit);
}

// The total of the last run's seam-call counts ("total <n>" closes the file).
double seam_calls(const Package &p) {
    std::ifstream in(p.dir / "calls.txt");
    std::string word;
    double n = 0, total = -1;
    while (in >> word >> n)
        if (word == "total") total = n;
    return total;
}

// The processor milliseconds that the last run reported of its own work.
double own_ms(const Package &p) {
    std::ifstream in(p.dir / "cpu.txt");
    double ms = -1;
    in >> ms;
    return ms;
}

// The default run ends with the update loop's status (1: nothing to update);
// only a crash or a failed start stops the benchmark.
void BM_DefaultRun(benchmark::State &state) {
    const auto ports = static_cast<unsigned>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    Package pkg(ports, variant);
    for (auto _ : state) {
        const char *const argv[] = {OSTREL_SIM, nullptr};
        const childwait::Ended e = run(pkg, argv);
        if (e.hung || !WIFEXITED(e.status) || WEXITSTATUS(e.status) >= 125) {
            state.SkipWithError(("ostrel-sim " + e.text()).c_str());
            break;
        }
    }
    const double calls = seam_calls(pkg);
    state.counters["seam_calls"] = calls;
    state.counters["calls_per_port"] = calls / ports;
    state.SetLabel(variant == kPayload ? "payload folders" : "no payload folders");
    state.SetComplexityN(ports);
}

struct Figures {
    double engine_ms = 0, peer_ms = -1, calls_per_port = 0;
    double engine_own_ms = 0, peer_own_ms = -1;
};
// (variant, ports) -> the least figures of the iterations, for the table.
std::map<std::pair<int, unsigned>, Figures> g_figures;

void BM_Startup(benchmark::State &state) {
    const auto ports = static_cast<unsigned>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    const bool peer = access(kSystool, X_OK) == 0;
    Package pkg(ports, variant);
    constexpr double kNone = std::numeric_limits<double>::max();
    double q = kNone, v = kNone, tool = kNone, noop = kNone, calls = 0;
    double q_own = kNone, tool_own = kNone;
    auto take = [&](const char *const *argv, double &least, const char *what) {
        const childwait::Ended e = run(pkg, argv);
        if (!e.exited(0)) {
            state.SkipWithError((std::string(what) + " " + e.text()).c_str());
            return false;
        }
        least = std::min(least, cpu_seconds(e));
        return true;
    };
    for (auto _ : state) {
        const char *const query[] = {OSTREL_SIM, "/q", nullptr};
        const char *const version[] = {OSTREL_SIM, "/v", nullptr};
        if (!take(query, q, "ostrel-sim /q")) return;
        calls = seam_calls(pkg);
        q_own = std::min(q_own, own_ms(pkg));
        if (!take(version, v, "ostrel-sim /v")) return;
        if (!peer) continue;
        const char *const systool[] = {SIM_RUN, kSystool, "-c", "fc_host", "-v", nullptr};
        const char *const nothing[] = {SIM_RUN, kTrue, nullptr};
        if (!take(systool, tool, "sim-run systool")) return;
        tool_own = std::min(tool_own, own_ms(pkg));
        if (!take(nothing, noop, "sim-run true")) return;
    }
    Figures f;
    f.engine_ms = (q - v) * 1e3;
    f.peer_ms = peer ? (tool - noop) * 1e3 : -1;
    f.calls_per_port = calls / ports;
    f.engine_own_ms = q_own;
    f.peer_own_ms = peer ? tool_own : -1;
    g_figures[{variant, ports}] = f;
    state.counters["engine_ms"] = f.engine_ms;
    state.counters["peer_ms"] = f.peer_ms;
    if (peer && f.peer_ms > 0) state.counters["engine_per_peer"] = f.engine_ms / f.peer_ms;
    state.counters["engine_own_ms"] = f.engine_own_ms;
    state.counters["peer_own_ms"] = f.peer_own_ms;
    if (peer && f.peer_own_ms > 0) state.counters["own_engine_per_peer"] = f.engine_own_ms / f.peer_own_ms;
    state.counters["seam_calls"] = calls;
    state.counters["calls_per_port"] = f.calls_per_port;
    state.SetLabel(kVariantNames[variant]);
}

constexpr unsigned kPorts[] = {16, 64, 256};

// The plain fleet also at 1024 ports, where the growth and the peer
// comparison show best; the virtual-port fleets stop at 256.
void Args(benchmark::internal::Benchmark *b) {
    for (int64_t variant : {kPlain, kVirtualPorts, kTwoVirtualPorts, kVmwDriver})
        for (unsigned ports : kPorts) b->Args({ports, variant});
    b->Args({1024, kPlain});
}

// Five: each figure is a difference of two process times that carry the
// simulator's set-up, whose cost on a loaded machine varies by more than the
// engine's own start-up of a small fleet; the least of five holds steady.
BENCHMARK(BM_Startup)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_DefaultRun)
    ->ArgsProduct({{16, 64, 256}, {kNoPayload, kPayload}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The fleets side by side, once by the differences of process times and once
// by the programs' own reports: the engine's and the peer's times, the growth
// from the fleet four times smaller, the engine against the peer and, for the
// fleets with virtual ports, against the plain fleet of as many ports; the OS
// calls per port.
void print_block(const char *title, double Figures::*engine, double Figures::*peer) {
    std::printf("\n%s\n%-7s %6s %10s %7s %10s %7s %12s %9s %10s\n", title, "fleet", "ports", "engine_ms", "growth",
                "peer_ms", "growth", "engine/peer", "vs_plain", "calls/port");
    for (const auto &[key, f] : g_figures) {
        const auto prev = g_figures.find({key.first, key.second / 4});
        const auto plain = g_figures.find({kPlain, key.second});
        char eg[16] = "-", pg[16] = "-", ratio[16] = "-", pm[16] = "-", vs[16] = "-";
        if (prev != g_figures.end() && prev->second.*engine > 0)
            std::snprintf(eg, sizeof eg, "x%.2f", f.*engine / prev->second.*engine);
        if (f.*peer >= 0) {
            std::snprintf(pm, sizeof pm, "%.1f", f.*peer);
            if (prev != g_figures.end() && prev->second.*peer > 0)
                std::snprintf(pg, sizeof pg, "x%.2f", f.*peer / prev->second.*peer);
            if (f.*peer > 0) std::snprintf(ratio, sizeof ratio, "%.2f", f.*engine / f.*peer);
        }
        if (key.first != kPlain && plain != g_figures.end() && plain->second.*engine > 0)
            std::snprintf(vs, sizeof vs, "%.2f", f.*engine / plain->second.*engine);
        std::printf("%-7s %6u %10.1f %7s %10s %7s %12s %9s %10.1f\n", kVariantNames[key.first], key.second,
                    f.*engine, eg, pm, pg, ratio, vs, f.calls_per_port);
    }
}

void print_table() {
    print_block("Process time less the set-up-only run (\"/v\", \"true\"):", &Figures::engine_ms, &Figures::peer_ms);
    print_block("Own processor time as the programs report it ($DVSIM_CPU):", &Figures::engine_own_ms,
                &Figures::peer_own_ms);
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The tmpfs mounts stay in this process and its children.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("bench_startup: a private mount namespace (run as root)");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_table();
    return 0;
}
