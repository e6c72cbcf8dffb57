// Whole-image updates of a 4 MiB flash through optrom_ctl and optrom: the read
// of the image, the patch and the write back, whose cost is the page-sized
// copies through the attribute files.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"

namespace {

// The flash size, 0x400000 bytes (4 MiB), sets the simulated part, the whole-image region 0xFF in
// the published layout and the byte count reported per iteration.
constexpr uint32_t kFlash = 0x400000;

void BM_WholeImageUpdate4MiB(benchmark::State &state) {
    dvsim::Fleet f;
    dvsim::Adapter ad;
    ad.transport = dvsim::Transport::sysfs;
    ad.device_id = 0x7121; // an older chip: no sector widening, the image path alone
    ad.flash.size = kFlash;
    // Region 0x02 starts at 0x100000 and is 0x10000 long, so it ends at 0x10FFFF, which matches
    // the layout published below.
    ad.flash.regions = {{0x02, 0x100000, 0x10000}};
    dvsim::Function fn;
    fn.pci.bus = 3;
    fn.host = 5;
    fn.wwpn = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 1};
    fn.wwnn = {0x20, 0, 0, 0x0e, 0x1e, 0, 0, 1};
    ad.functions.push_back(fn);
    f.adapters.push_back(ad);
    dvsim::Sim sim(std::move(f));
    dv_debug = 0;
    dvsysfs_init();
    api_flash_sem_id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);

    dvapi_phy_info phy{};
    phy.device_id = ad.device_id;
    dvapi_priv_database port{};
    const dvsim::Host *h = sim.host(5);
    // snprintf returns the length it would have written, so a value at or past the field size
    // means the path was cut short; the semaphore taken above is released before skipping.
    const int n = std::snprintf(port.phys_path, sizeof port.phys_path, "%s/%s", sysfs_mnt_path,
                                h->dir.substr(0, h->dir.rfind("/host")).c_str());
    if (n < 0 || static_cast<size_t>(n) >= sizeof port.phys_path) {
        state.SkipWithError("the simulator's port path does not fit the port record");
        dvapi_sem_del(api_flash_sem_id);
        api_flash_sem_id = -1;
        return;
    }
    port.host_no = 5;
    port.interface_type = DV_PORT_PHYSICAL;
    port.features = DV_FEAT_SYSFS;
    port.phy_info = &phy;

    INT_OPT_ROM_LAYOUT l{};
    l.Size = kFlash;
    // Region 0xFF covers the whole flash, from 0 to kFlash - 1, and is the image that is read back
    // and rewritten.
    l.Region[0] = {0xFF, kFlash, 0, kFlash - 1};
    l.Region[1] = {0x02, 0x10000, 0x100000, 0x10FFFF};
    l.NoOfRegions = 2;
    dvapi_publish_layout(&l);

    // The 64 KiB patch is exactly the size of region 0x02.
    std::vector<uint8_t> data(0x10000, 0x5A);
    for (auto _ : state) {
        uint32_t ext = DV_EXT_NOT_FOUND;
        dvsysfs_update_optrom(-1, &port, data.data(), static_cast<uint32_t>(data.size()), 0x02, 0, &ext);
        if (ext != DV_EXT_OK)
            state.SkipWithError("update failed");
    }
    // Each update reads the whole image and writes it back, so one iteration counts 2 × 4 MiB = 8
    // MiB.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * kFlash);
    dvapi_sem_del(api_flash_sem_id);
    api_flash_sem_id = -1;
    // The published layout points at the local `l`, which goes out of scope here, so the global
    // pointer is cleared.
    pGlobalOptRomLayout = nullptr;
}
BENCHMARK(BM_WholeImageUpdate4MiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
