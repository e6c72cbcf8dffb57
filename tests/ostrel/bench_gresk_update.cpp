// The Gresk online update as the default run starts it (the per-port update,
// request 0xFF), from an image of 4 and of 16 MiB whose components fill their
// regions, over a board whose regions grow with it (10 and 37 MiB of flash). Measured in-process
// by processor time, which on a shared machine does not depend on what else
// runs: the whole update (engine and simulator), and from the same runs the
// flash model's own share (erasing and programming, reading, journaling, as
// the model counts it). The engine's share is the rest: the simulated
// driver's request handling counts as the engine's.
//
// Counters per board: engine_ms and model_ms per update, their ratio, the
// bytes the update wrote, and the engine's nanoseconds per byte written
// (flat from 4 to 16 MiB when nothing grows faster than the data), the
// image's and the flash's size.
// Built with -DDV_BENCH=ON and measured in a Release tree (under the
// sanitizer every large buffer comes from fresh pages); not a test.
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/src/drivers/tolvaupdate.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "tests/src/drivers/gresk_fleet.h"
#include "tests/src/drivers/tolva_fleet.h"
#include "tests/tmp_workdir.h"

namespace {

double process_cpu() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The image file the updates read, in the benchmark's own folder.
std::string image_file(testsupport::TmpWorkDir &dir, const std::vector<uint8_t> &file) {
    const std::string path = dir.file("image.mbi");
    if (std::FILE *out = std::fopen(path.c_str(), "wb")) {
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    return path;
}

// One update per iteration, each from the flash `laid` (then `start` readies
// the rest): the processor time of the update and the flash model's share
// of it, per update, with the bytes the last one wrote, into the counters.
void measure(benchmark::State &state, dvsim::FlashModel &model, const std::vector<uint8_t> &laid, size_t image_bytes,
             const std::function<void()> &start, const std::function<int32_t()> &update) {
    double engine = 0, own = 0;
    uint64_t written = 0;
    int32_t status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        model.restore(laid);
        model.clear_logs();
        model.reset_cpu();
        start();
        state.ResumeTiming();
        const double t0 = process_cpu();
        sweep::console_outcome([&] { return status = update(); }, [](int32_t) { return true; });
        const double whole = process_cpu() - t0;
        const dvsim::FlashModel::Cpu c = model.cpu();
        own += c.program + c.read + c.journal;
        engine += whole - (c.program + c.read + c.journal);
        written = 0;
        for (const dvsim::FlashOp &w : model.writes()) written += w.size;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["status"] = status;
    state.counters["image_bytes"] = static_cast<double>(image_bytes);
    state.counters["flash_bytes"] = static_cast<double>(model.size());
    state.counters["written_bytes"] = static_cast<double>(written);
    state.counters["engine_ms"] = engine / n * 1e3;
    state.counters["model_ms"] = own / n * 1e3;
    state.counters["engine/model"] = own > 0 ? engine / own : 0;
    state.counters["engine_ns/B"] = written ? engine / n / static_cast<double>(written) * 1e9 : 0;
}

void BM_GreskUpdate(benchmark::State &state) {
    const uint32_t mib = static_cast<uint32_t>(state.range(0));
    // The image's 13 components fill 16 units of one set (17 with the memo
    // block), so a unit is a sixteenth of the image; the flash holds both
    // sets, the status records and the NVRAM copies, rounded up to whole MiB.
    const uint32_t unit = (mib << 20) / 16;
    const uint32_t flash_size = (0x20000 + 36 * unit + 0x40000 + 0xFFFFF) & ~0xFFFFFu;
    const gresk::Geometry g{flash_size, unit, 0x10000};
    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet(gresk::fleet(g));
    InitMyDeviceList();
    InitAdapterList();
    BuildHBADevices();
    SDMDevice *d = fleet.device(gresk::kBsg);
    if (AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(d)) {
        e->ChipType = 27;
        e->EnableStatus = 1;
    }
    dvsim::Image im = gresk::image(sweep::kEngineRunningAttributes);
    // Every component fills its region (the boot codes leave room for the
    // layout table behind them).
    for (dvsim::Component &c : im.components) {
        const size_t room = gresk::size_of(c.region, g) - (c.region == 0x07 || c.region == 0x11 ? 0x1000 : 0);
        if (c.bytes.size() < room) c.bytes.resize(room, 0x5A);
    }
    const gresk::Bytes file = dvsim::build_image(im);
    const std::string path = image_file(dir, file);
    // The adapter runs the image's reboot components: the update ends activated.
    const gresk::Bytes laid = gresk::flash_running(im, 1, gresk::kSsdid, 1, g);
    measure(state, fleet.sim().flash(gresk::kBsg), laid, file.size(), [&] {
                // The simulated driver's log of requests (a copy of every
                // write) would otherwise grow from one update to the next.
                fleet.ioctl()->clear_requests();
                UpdateFlashAccessAdapterEntry(d, 0);
            },
            [&] {
                uint16_t updated = 0;
                g_iFlashMode = FLASH_MODE_WRITE;
                const int32_t status = updateOptionROMSingleHBA(d, path.c_str(), &updated, 1, 1);
                freeUserOptionROMReq();
                return status;
            });
    sweep::drop_port_lists();
}
BENCHMARK(BM_GreskUpdate)->Arg(4)->Arg(16)->Iterations(5)->Unit(benchmark::kMillisecond);

// The Tolva updates, each driver called as the update loop calls it (the
// request "all"), over a board of 4 and of 16 MiB whose regions grow with it
// (a unit of 1/64 of the flash, as the Gresk boards), the image's signature
// filling its region: argument 1 picks the online driver on the bsg board,
// 0 the offline driver on the other board (0xD1 shared). (The loop's own
// choice between them follows the running firmware's capability, which the
// device API asks once, when the adapter database starts.) The adapter runs
// the image's MPI and PEP firmware: the online update ends activated.
void BM_TolvaUpdate(benchmark::State &state) {
    const uint32_t flash = static_cast<uint32_t>(state.range(0)) << 20, unit = flash / 64;
    const bool online = state.range(1) != 0;
    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet(tolva::fleet(unit, flash));
    InitMyDeviceList();
    InitAdapterList();
    BuildHBADevices();
    const char *pci = online ? tolva::kBsg : tolva::kPlain;
    SDMDevice *d = fleet.device(pci);
    dvsim::Image im = tolva::image(sweep::kEngineRunningAttributes);
    for (dvsim::Component &c : im.components)
        if (c.region == 0x9E) c.bytes.assign(unit, 0x5A);
    const tolva::Bytes file = dvsim::build_image(im);
    const std::string path = image_file(dir, file);
    const tolva::Bytes laid =
        tolva::flash_running(im, 1, tolva::kSsdid, 1, unit, flash, tolva::has_f1(pci));
    measure(
        state, fleet.sim().flash(pci), laid, file.size(),
        [&] {
            fleet.ioctl()->clear_requests();
            fleet.bsg()->set_active_regions({1, 1, 1, 1, 1, 1});
            UpdateFlashAccessAdapterEntry(d, 0);
        },
        [&] {
            addUserOptionROMRequest("all", path.c_str());
            const int32_t status =
                online ? TolvaOnlineFlashUpdate(d, path.c_str(), 1) : TolvaFlashUpdate(d, path.c_str(), 1);
            freeUserOptionROMReq();
            return status;
        });
    sweep::drop_port_lists();
}
BENCHMARK(BM_TolvaUpdate)
    ->ArgNames({"MiB", "online"})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({4, 1})
    ->Args({16, 1})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
