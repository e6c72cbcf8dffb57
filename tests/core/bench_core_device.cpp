// The adapter database's build over the simulator: the start-up scan and the
// release over 1, 16, 64 and 256 ports of a bsg transport, with the driver
// requests per port as a counter (both should stay flat per port); and a scan
// whose API load fails at every one of its 4096 opens.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

// Builds a fleet of single-function bsg adapters, one per port, with serial numbers BEN0000A00000,
// BEN0000A00001 and so on.
dvsim::Fleet fleet_of(unsigned ports) {
    dvsim::Fleet f;
    for (unsigned p = 0; p < ports; p++) {
        dvsim::Adapter ad;
        ad.transport = dvsim::Transport::sysfs_bsg;
        ad.device_id = 0x7800;
        char serial[24];
        std::snprintf(serial, sizeof serial, "BEN0000A%05u", p);
        ad.serial_num = serial;
        dvsim::Function fn;
        // The domain steps every 200 ports and the bus runs 1 to 200 inside it, so each port gets
        // its own PCI location: port 255 is domain 1, bus 56.
        fn.pci.domain = static_cast<uint16_t>(p / 200);
        fn.pci.bus = static_cast<uint8_t>(p % 200 + 1);
        // The last two WWN bytes carry the port number, high byte first: port 255 ends in 0x00,
        // 0xFF.
        fn.wwnn = {0x20, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
        fn.wwpn = {0x21, 0, 0, 0x0e, 0x1e, 0, static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p)};
        fn.port_id = 0x010000 + p;
        ad.functions.push_back(fn);
        f.adapters.push_back(ad);
    }
    return f;
}

void BM_BuildDatabase(benchmark::State &state) {
    const unsigned ports = static_cast<unsigned>(state.range(0));
    dvsim::Sim sim(fleet_of(ports));
    auto bsg = dvsim::install_bsg_vendor(sim);
    CoreSetTargestLUNDiscoveryOption(0);
    size_t requests = 0;
    for (auto _ : state) {
        // Cleared every iteration so that each iteration adds only the requests of its own scan
        // and release.
        bsg->clear_requests();
        InitDeviceList();
        CoreInitializeDevices();
        // A build that finds a different number of ports than the fleet holds marks the benchmark
        // as failed.
        if (g_DeviceList.count != ports)
            state.SkipWithError("unexpected port count");
        RemoveAllDevicesFromDeviceList();
        requests += bsg->requests().size();
    }
    // kAvgIterations divides the summed per-port requests by the iteration count, giving requests
    // per port for a single build.
    state.counters["requests_per_port"] = benchmark::Counter(
        static_cast<double>(requests) / ports, benchmark::Counter::kAvgIterations);
    state.counters["ports"] = ports;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * ports);
}
BENCHMARK(BM_BuildDatabase)->Arg(1)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_ScanWithFailingLoad(benchmark::State &state) {
    dvsim::Sim sim(fleet_of(1));
    auto bsg = dvsim::install_bsg_vendor(sim);
    // Every open of the database file fails with EIO, so each scan must end with an empty device
    // list.
    sim.faults().add(std::string("open:") + dv_db_fname, dvsim::Fault::error(EIO));
    CoreSetTargestLUNDiscoveryOption(0);
    for (auto _ : state) {
        InitDeviceList();
        CoreInitializeDevices();
        if (g_DeviceList.count != 0)
            state.SkipWithError("the load should fail");
    }
}
BENCHMARK(BM_ScanWithFailingLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
