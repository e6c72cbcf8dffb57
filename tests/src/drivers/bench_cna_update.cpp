// The converged drivers' default update of one adapter over the simulator,
// per family, with images of 1, 4 and 16 MiB (the bulk in the family's
// firmware component), and R7K with a 13- and a 255-entry layout table.
//
// Counters of each run, all processor time of this thread:
//   T    the update less the flash model's own work (which the model counts)
//   R    one read and one write pass of the image's bytes through the model
//   T/R  the aim is 2 or less
//   T/entry  T over the image's layout-table entries
//   waits_exact  1 when the virtual waits were exactly the driver's own
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/src/image/firmware.h"
#include "common/src/image/ilt.h"
#include "tests/src/drivers/cna_run.h"

namespace {

using cnafleet::Board;
using cnafleet::Bytes;
using cnafleet::Family;

double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time the flash model has spent so far, in seconds.
double model_cpu(const dvsim::FlashModel &flash) {
    const dvsim::FlashModel::Cpu c = flash.cpu();
    return c.program + c.read + c.journal;
}

// The board of `f` whose image is about `mib` MiB; `entries` (R7K only) pads
// its table with small entries the driver does not write.
Board sized(Family f, int mib, int entries = 0) {
    Board b;
    b.family = f;
    const size_t bytes = size_t(mib) << 20;
    b.tweak = [f, bytes, entries](dvsim::Image &im) {
        for (auto &c : im.components) {
            if (f == Family::R7K && c.region == 0x74)
                c.bytes = famimg::marked(FW_MARK_NIC, bytes, true, false);
            if (f == Family::FirstConverged && c.region == 0x01)
                c.bytes = famimg::risc(FW_SUPPORTED_FIRST_CONVERGED, false, static_cast<uint32_t>(bytes / 4));
            if (f == Family::Varno && c.region == 0x01)
                c.bytes = famimg::risc(FW_SUPPORTED_VARNO_FC, false, static_cast<uint32_t>(bytes / 4));
        }
        for (const auto &c : im.components)
            if (c.region == 0x71) {
                const dvsim::Component pad = c;
                while (entries > 0 && im.components.size() + 1 < size_t(entries)) im.components.push_back(pad);
                break;
            }
    };
    return b;
}

std::vector<double> expected_waits(Family f) {
    switch (f) {
    case Family::FirstConverged: return {1, 1, 11, 2, 1, 1};
    case Family::R7K: return std::vector<double>(8, 5);
    default: {
        std::vector<double> w(10, 5);
        w.insert(w.end(), {10, 5, 5});
        return w;
    }
    }
}

void update(benchmark::State &state, const Board &b) {
    testsupport::TmpWorkDir dir;
    const Bytes image = cnafleet::image_bytes(b);
    cnafleet::write_file("image.mbi", image);
    dvsim::Fleet fl;
    fl.adapters = {cnafleet::adapter_of(b)};
    sweep::EngineFleet fleet(fl);
    BuildHBADevices();
    SDMDevice *d = FindDeviceInDeviceListByDeviceWWPN(fl.adapters[0].functions[0].wwpn.data());
    dvsim::FlashModel &flash = fleet.sim().flash(b.pci);
    const Bytes laid = flash.snapshot();
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(image);
    // R's model: a part of the board's sector size that holds the image.
    const uint32_t sector = flash.sector_size();
    Bytes padded = image;
    padded.resize(cnafleet::round_up(image.size(), sector), 0xFF);
    dvsim::FlashModel pass_model(dir.file("pass.flash"), static_cast<uint32_t>(padded.size()), sector, 0xFF, {}, {});
    Bytes pass(padded.size());

    double t = 0, r = 0;
    bool exact = true, ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        flash.restore(laid);
        fleet.sim().clear_sleeps();
        addUserOptionROMRequest("all", "image.mbi");
        state.ResumeTiming();
        const double model0 = model_cpu(flash);
        const double t0 = thread_cpu();
        const sweep::Outcome o = sweep::console_outcome(
            [&] { return cnafleet::run_driver(b.family, d, "image.mbi", 1); }, [](int32_t rc) { return rc == 0; });
        t += thread_cpu() - t0 - (model_cpu(flash) - model0);
        state.PauseTiming();
        freeUserOptionROMReq();
        ok = ok && o.success;
        exact = exact && fleet.sim().sleeps() == expected_waits(b.family);
        // One read and one write pass of the image's bytes through the model.
        const double r0 = thread_cpu();
        ok = ok && pass_model.read(0, pass) && pass_model.write(0, padded);
        r += thread_cpu() - r0;
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["T_ms"] = t / n * 1e3;
    state.counters["R_ms"] = r / n * 1e3;
    state.counters["T/R"] = r > 0 ? t / r : 0;
    state.counters["T/entry_us"] = t / n / entries * 1e6;
    state.counters["entries"] = entries;
    state.counters["image_MiB"] = double(image.size()) / double(1 << 20);
    state.counters["waits_exact"] = exact ? 1 : 0;
    if (!ok) state.SkipWithError("the update did not succeed");
    CloneFreeZELKDeviceList(g_ZELKDeviceList);
    g_ZELKDeviceList = nullptr;
    RemoveAllAdaptersFromAdapterList();
    RemoveAllDevicesFromMyDeviceList();
}

void BM_FirstConverged(benchmark::State &s) { update(s, sized(Family::FirstConverged, int(s.range(0)))); }
void BM_R7K(benchmark::State &s) { update(s, sized(Family::R7K, int(s.range(0)))); }
void BM_Varno(benchmark::State &s) { update(s, sized(Family::Varno, int(s.range(0)))); }
void BM_R7KTable(benchmark::State &s) { update(s, sized(Family::R7K, 1, int(s.range(0)))); }

BENCHMARK(BM_FirstConverged)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_R7K)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Varno)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_R7KTable)->Arg(13)->Arg(255)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
