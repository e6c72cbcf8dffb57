// The diagnostic I/O test with 1, 8 and 128 workers over the simulated bsg
// face, beside the same number of bare SG_IO calls made by one thread on a
// node of that face; after the run, the cost of the test against the bare
// calls is printed for each worker count.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

constexpr uint32_t kIterations = 100; // requests per worker
constexpr uint32_t kSize = 512;       // pattern bytes

// One port of a bsg adapter; the driver echoes the diagnostic command.
struct Face {
    Face()
    {
        dvsim::Fleet f;
        dvsim::Adapter ad;
        ad.transport = dvsim::Transport::sysfs_bsg;
        ad.device_id = 0x7520;
        dvsim::Function fn;
        fn.pci.bus = 5;
        fn.host = 11;
        fn.wwpn = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x0b};
        fn.wwnn = {0x20, 0, 0, 0x0e, 0x1e, 0, 0, 0x0b};
        ad.functions.push_back(fn);
        f.adapters.push_back(ad);
        sim = std::make_unique<dvsim::Sim>(std::move(f));
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        dvsysfs_init();
        const dvsim::Host *h = sim->host(11);
        const std::string pci = std::string(sysfs_mnt_path) + "/" + h->dir.substr(0, h->dir.rfind("/host"));
        std::snprintf(port.phys_path, sizeof port.phys_path, "%s", pci.c_str());
        port.host_no = 11;
        port.interface_type = DV_PORT_PHYSICAL;
        port.features = DV_FEAT_SYSFS | DV_FEAT_BSG;
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    dvapi_priv_database port{};
};

void BM_DiagIo(benchmark::State &state)
{
    Face face;
    const auto workers = static_cast<uint32_t>(state.range(0));
    std::vector<uint8_t> pattern(kSize, 0x5A), resp(kSize);
    for (auto _ : state) {
        uint32_t ext = DV_EXT_NOT_FOUND;
        dvsysfs_diag_io(0, &face.port, pattern.data(), kSize, resp.data(), workers, kIterations, 1, &ext);
        if (ext != DV_EXT_OK)
            state.SkipWithError("diagnostic I/O failed");
        face.bsg->clear_requests();
    }
    state.counters["requests"] = static_cast<double>(workers * kIterations);
}

void BM_BareSgIo(benchmark::State &state)
{
    Face face;
    const auto calls = static_cast<uint32_t>(state.range(0)) * kIterations;
    std::vector<uint8_t> out(kSize, 0x5A), in(kSize);
    fc_bsg_request req{};
    fc_bsg_reply rep{};
    sg_io_v4 hdr;
    dvsysfs_create_bsg_header(&hdr, &req, sizeof req, &rep, sizeof rep, out.data(), kSize, in.data(), kSize);
    req.vendor_cmd[0] = 0x0A;
    req.vendor_cmd[1] = 1;
    uint32_t ext = DV_EXT_NOT_FOUND;
    for (auto _ : state) {
        dvsysfs_bsg_on_node(&face.port, &ext, [&](int fd) {
            for (uint32_t i = 0; i < calls; i++)
                if (dv_os->ioctl(fd, DV_SG_IO, &hdr) != 0)
                    state.SkipWithError("SG_IO failed");
        });
        face.bsg->clear_requests();
    }
    state.counters["requests"] = static_cast<double>(calls);
}

BENCHMARK(BM_DiagIo)->Arg(1)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSgIo)->Arg(1)->Arg(8)->Arg(128)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, and after it the ratio of each worker count's test to
// its bare calls.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            if (r.error_occurred)
                continue;
            // "BM_DiagIo/8/real_time": the benchmark, then its worker count.
            const std::string name = r.benchmark_name();
            const size_t slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            const int workers = std::atoi(name.c_str() + slash + 1);
            times_[workers][name.substr(0, slash)] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[workers, t] : times_) {
            auto d = t.find("BM_DiagIo"), b = t.find("BM_BareSgIo");
            if (d != t.end() && b != t.end() && b->second > 0)
                std::printf("diag I/O with %d workers: %.2fx the time of as many bare SG_IO calls on one thread\n",
                            workers, d->second / b->second);
        }
    }

private:
    std::map<int, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
