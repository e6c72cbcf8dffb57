// Start-up cost of the engine: ostrel-sim "/q" (start-up, adapter database,
// ordered list, one block per port) against "/v" (start-up without adapters'
// work) over fleets of 16, 64 and 256 ports, plain, with a virtual port on
// every physical port, and those virtual ports under a VMware-style driver
// version (the list build then looks for them by serial number). Each run is
// a process, as the administrator starts it. Beside the times it reports the
// calls through the OS-call table per run and per port (seam_calls,
// calls_per_port), counted by ostrel-sim ($DVSIM_CALLS). The peer is another
// reader of the same tree: "systool -c fc_host -v" (Debian's sysfsutils) run
// by sim-run in the simulator's namespaces; it is skipped where systool is
// missing.
//
// The default run (BM_DefaultRun) over the same Tolva fleets, without and with
// payload folders: with them, every board's firmware preload table takes the
// package's template through its first port and is found current on its
// second, so the difference between the two rows is the template step's cost;
// per port it stays flat as the fleet grows.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

enum Variant { kPlain = 0, kVirtualPorts = 1, kVmwDriver = 2, kNoPayload = 3, kPayload = 4 };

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

constexpr const char *kSystool = "/usr/bin/systool";

std::string wwn(unsigned lead, unsigned vport, unsigned n) {
    char text[32];
    std::snprintf(text, sizeof text, "%02x:%02x:00:0e:1e:00:%02x:%02x", lead, vport, (n >> 8) & 0xff, n & 0xff);
    return text;
}

// Two-port Tolva adapters, one PCI bus each.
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
                             R"({"offset":"0x1001f8","hex":"d5c37101"},{"offset":"0x1011f8","hex":"d5c37101"},)"
                             R"({"offset":"0x102000","hex":")") +
                 kPreloadTable +
                 R"("}],"regions":[{"code":"0x15","start":"0x100000","size":"0x200"},)"
                 R"({"code":"0x17","start":"0x101000","size":"0x200"},{"code":"0x13","start":"0x102000","size":"0x1000"}]},)";
        j += R"("functions":[)";
        for (unsigned f = 0; f < 2; ++f) {
            const unsigned n = a * 2 + f;
            char fn[512];
            std::snprintf(fn, sizeof fn, R"(%s{"pci":"0000:%02x:00.%u","wwnn":"%s","wwpn":"%s")", f ? "," : "", a + 1, f,
                          wwn(0x20, 0, n).c_str(), wwn(0x21, 0, n).c_str());
            j += fn;
            if (v == kVirtualPorts || v == kVmwDriver)
                j += R"(,"vports":[{"wwnn":")" + wwn(0x20, 1, n) + R"(","wwpn":")" + wwn(0x21, 1, n) + R"("}])";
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
        std::ofstream(dir / "fleet.json") << fleet_json(ports, v);
        std::ofstream(dir / "adapters.properties") << "# supported adapters\n";
        if (v >= kNoPayload)
            std::ofstream(dir / "ostrel.properties") << "0x0171,0xC3D5,DV2692,1.00,0,0,0,DV2692.mbi,0\n";
        if (v == kPayload) {
            std::filesystem::create_directory(dir / "xC3D5x0171");
            std::ofstream(dir / "xC3D5x0171" / "ZjhFWA.dat") << kPreloadTemplate;
        }
    }
    ~Package() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Runs one program of the simulator (ostrel-sim or sim-run) once in the
// package directory over its fleet, output discarded; `argv` ends with null.
int run(const Package &p, const char *const *argv) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || chdir(p.dir.c_str()) != 0) _exit(126);
        dup2(null, 1);
        dup2(null, 2);
        setenv("DVSIM_FLEET", "fleet.json", 1);
        setenv("DVSIM_CALLS", "calls.txt", 1);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

void Startup(benchmark::State &state, const char *op) {
    const auto ports = static_cast<unsigned>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    Package pkg(ports, variant);
    for (auto _ : state) {
        const char *const argv[] = {OSTREL_SIM, op, nullptr};
        const int rc = run(pkg, argv);
        if (rc != 0) {
            state.SkipWithError(("ostrel-sim exited with " + std::to_string(rc)).c_str());
            break;
        }
    }
    const double calls = seam_calls(pkg);
    state.counters["seam_calls"] = calls;
    state.counters["calls_per_port"] = calls / ports;
    static const char *const kNames[] = {"plain", "vports", "vmw"};
    state.SetLabel(kNames[variant]);
    state.SetComplexityN(ports);
}

void BM_Query(benchmark::State &state) { Startup(state, "/q"); }

// The default run ends with the update loop's status (1: nothing to update);
// only a crash or a failed start stops the benchmark.
void BM_DefaultRun(benchmark::State &state) {
    const auto ports = static_cast<unsigned>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    Package pkg(ports, variant);
    for (auto _ : state) {
        const char *const argv[] = {OSTREL_SIM, nullptr};
        const int rc = run(pkg, argv);
        if (rc < 0 || rc >= 125) {
            state.SkipWithError(("ostrel-sim exited with " + std::to_string(rc)).c_str());
            break;
        }
    }
    const double calls = seam_calls(pkg);
    state.counters["seam_calls"] = calls;
    state.counters["calls_per_port"] = calls / ports;
    state.SetLabel(variant == kPayload ? "payload folders" : "no payload folders");
    state.SetComplexityN(ports);
}

void BM_PeerSystool(benchmark::State &state) {
    const auto ports = static_cast<unsigned>(state.range(0));
    const auto variant = static_cast<Variant>(state.range(1));
    if (access(kSystool, X_OK) != 0) {
        state.SkipWithError("systool is missing (Debian package sysfsutils)");
        return;
    }
    Package pkg(ports, variant);
    for (auto _ : state) {
        const char *const argv[] = {SIM_RUN, kSystool, "-c", "fc_host", "-v", nullptr};
        const int rc = run(pkg, argv);
        if (rc != 0) {
            state.SkipWithError(("sim-run systool exited with " + std::to_string(rc)).c_str());
            break;
        }
    }
    static const char *const kNames[] = {"plain", "vports", "vmw"};
    state.SetLabel(kNames[variant]);
    state.SetComplexityN(ports);
}
void BM_Version(benchmark::State &state) { Startup(state, "/v"); }

void Args(benchmark::internal::Benchmark *b) {
    for (int64_t variant : {kPlain, kVirtualPorts, kVmwDriver})
        for (int64_t ports : {16, 64, 256}) b->Args({ports, variant});
}

BENCHMARK(BM_Query)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Version)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DefaultRun)
    ->ArgsProduct({{16, 64, 256}, {kNoPayload, kPayload}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_PeerSystool)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
