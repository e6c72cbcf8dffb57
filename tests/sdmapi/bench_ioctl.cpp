// Discovery over the simulated ioctl driver: a driver with 256 ports, and one
// whose instances can none be bound, so that every one of the 2048 driver
// instances is tried.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

// 128 two-port adapters of the new interface.
dvsim::Fleet fleet_of(unsigned adapters)
{
    // Builds a fleet of adapters, each with two functions on bus a+1 and a serial number made from
    // a five-digit index. The bus is a uint8_t, so it wraps beyond 255 adapters; the 128 used here
    // fit.
    dvsim::Fleet f;
    for (unsigned a = 0; a < adapters; a++) {
        dvsim::Adapter ad;
        ad.transport = dvsim::Transport::ioctl_new;
        ad.device_id = 0x7520;
        char serial[24];
        std::snprintf(serial, sizeof serial, "ABC1234D%05u", a);
        ad.serial_num = serial;
        for (uint8_t fn = 0; fn < 2; fn++) {
            dvsim::Function func;
            func.pci.bus = static_cast<uint8_t>(a + 1);
            func.pci.function = fn;
            func.wwpn = {0x21, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(a), fn};
            func.wwnn = {0x20, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(a), fn};
            ad.functions.push_back(func);
        }
        f.adapters.push_back(ad);
    }
    return f;
}

// Each iteration counts the "dvfcdrv" instances and then frees both blocks of discovery memory, so
// the next walk starts again from nothing. A wrong count marks the benchmark as errored rather
// than timing it.
void run_walk(benchmark::State &state, dvsim::Sim &, size_t want)
{
    dv_debug = 0;
    for (auto _ : state) {
        uint32_t n = 0;
        dvapi_find_all_instances_n("dvfcdrv", &n);
        if (n != want)
            state.SkipWithError("unexpected port count");
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
    }
}

// 128 adapters with two functions each gives the expected 256 ports.
void BM_Discover256Ports(benchmark::State &state)
{
    dvsim::Sim sim(fleet_of(128));
    // sim and drv stay alive for the whole timing loop, because the discovery calls run against
    // the installed driver.
    auto drv = dvsim::install_ioctl_driver(sim);
    run_walk(state, sim, 256);
}
BENCHMARK(BM_Discover256Ports)->Unit(benchmark::kMillisecond);

void BM_DriverBindingNoInstance(benchmark::State &state)
{
    dvsim::Sim sim(fleet_of(1));
    auto drv = dvsim::install_ioctl_driver(sim);
    // Lists indices 0 and 1, which covers both functions of the single adapter, so the walk is
    // expected to find 0 ports.
    drv->driver("dvfcdrv").unbindable = {0, 1};
    run_walk(state, sim, 0);
}
BENCHMARK(BM_DriverBindingNoInstance)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, which runs both registered benchmarks.
BENCHMARK_MAIN();
