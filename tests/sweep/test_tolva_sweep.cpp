// The Tolva update drivers, offline and online, under the fault sweep. Both
// write the image set not in force, then switch the status records: after
// each fault point it runs, kill points included, one whole valid set stays in
// force (the old one, or the new one once every region of it is written),
// success is never claimed over a damaged set, the memo block and the VPD
// copies stay valid, and a fault-free rerun completes.
//
// The single-region update from raw component files is not swept: its
// firmware route writes region 1, the firmware of the set in use, so no set
// survives a torn write of it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_imgstatus.h"
#include "common/src/drivers/tolvaupdate.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "flash_oracle.h"
#include "tests/src/drivers/tolva_fleet.h"
#include "tests/tmp_workdir.h"

namespace {

using Role = sweep::Region::Role;
using tolva::Bytes;

enum class Driver { offline, online };

std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    return all;
}

// Regions of a few KiB, each on sectors of its own: the components are small.
constexpr uint32_t kSweepUnit = 0x1000;

// The firmware's reset, the online activation of region 1.
constexpr uint32_t kFirmwareActivation = 0x2025C;

// The oracle's map of a board: the per-set components by set (0xD1 shared
// where the layout has no 0xF1), the status records, the memo block and the
// four FC VPD copies.
std::vector<sweep::RegionRole> roles(bool f1) {
    std::vector<sweep::RegionRole> r;
    for (auto [one, two] : tolva::kPairs) {
        if (one == 0x95) continue;
        if (one == 0xD1 && !f1) continue;
        r.push_back({one, Role::plain, 1});
        r.push_back({two, Role::plain, 2});
    }
    r.push_back({0x95, Role::status_primary});
    r.push_back({0x96, Role::status_secondary});
    r.push_back({0xDF, Role::memo});
    for (uint32_t code : tolva::kVpd) r.push_back({code, Role::vpd});
    return r;
}

// The regions a run writes when set `active` is in force.
std::vector<uint32_t> written(bool f1, int active) {
    std::vector<uint32_t> w;
    for (auto [one, two] : tolva::kPairs) {
        if (one == 0x95) {
            w.insert(w.end(), {one, two});
            continue;
        }
        const uint32_t target = active == 1 ? two : one;
        w.push_back(target == 0xF1 && !f1 ? 0xD1 : target);
    }
    for (uint32_t code : {0xD3u, 0xDFu, 0x14u, 0x16u, 0xD4u, 0xD6u}) w.push_back(code);
    return w;
}

class TolvaSweep : public testing::Test {
protected:
    static void SetUpTestSuite() {
        engine = new sweep::EngineFleet(tolva::fleet(kSweepUnit));
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
        image = new dvsim::Image(tolva::image(sweep::kEngineRunningAttributes));
    }
    static void TearDownTestSuite() {
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        delete image;
        image = nullptr;
        delete engine;
        engine = nullptr;
    }
    void TearDown() override { engine->sim().faults().clear(); }

    // Lays the board of `pci` with set `active` in force (or the records
    // given), running the image's MPI and PEP firmware, so that the online
    // driver activates what it writes.
    static void lay(const char *pci, int active, const tolva::Records *recs = nullptr) {
        dvsim::Sim &sim = engine->sim();
        tolva::lay(sim, pci, active, recs);
        const bool f1 = tolva::has_f1(pci);
        for (const dvsim::Component &c : image->components) {
            uint32_t code = c.region;
            if (code == 0xD1 && active == 2 && f1) code = 0xF1;
            if (code == 0xD3 || code == 0xD1 || code == 0xF1)
                sim.flash(pci).place(gresk::start_of(sim, pci, code), c.bytes);
        }
        sim.flash(pci).clear_logs();
        UpdateFlashAccessAdapterEntry(engine->device(pci), 0);
    }

    // The scenario of `drv` on the board of `pci`, laid as it starts. Its
    // fault-free run is made once here: the boot code's table stamps lie
    // where that run wrote the boot code.
    sweep::Scenario scenario(Driver drv, const char *pci, int active, const std::string &what) {
        const bool f1 = tolva::has_f1(pci);
        sweep::Scenario sc = engine->scenario(what, pci, written(f1, active), roles(f1));
        sc.two_set = true;
        sc.kept.push_back(sweep::bios_defaults(sc, {"0x7", "0x9"}));
        sc.thin = true;
        SDMDevice *d = engine->device(pci);
        const std::string path = dir.file("image.mbi");
        if (drv == Driver::online) {
            sc.online_activation = kFirmwareActivation;
            // A killed run's token keeps the session until its lease runs out.
            sc.lease = 901;
        }
        sc.run = [d, drv, path] {
            return sweep::claimed(sweep::console_outcome(
                [&] {
                    addUserOptionROMRequest("all", path.c_str());
                    const int32_t rc = drv == Driver::offline ? TolvaFlashUpdate(d, path.c_str(), 1)
                                                              : TolvaOnlineFlashUpdate(d, path.c_str(), 1);
                    freeUserOptionROMReq();
                    return rc;
                },
                [](int32_t rc) { return rc == 0 || rc == 201; }));
        };
        dvsim::FlashModel &flash = engine->sim().flash(pci);
        const Bytes before = flash.snapshot();
        const sweep::Outcome first = sc.run();
        EXPECT_TRUE(first.success) << first.status << "\n" << first.console;
        const Bytes golden = flash.snapshot();
        flash.restore(before);
        const uint32_t boot = active == 1 ? 0x09 : 0x07;
        const uint32_t boot_at = gresk::start_of(engine->sim(), pci, boot);
        size_t boot_size = 0;
        for (const dvsim::Component &c : image->components)
            if (c.region == 0x07) boot_size = c.bytes.size();
        const Bytes file = dvsim::build_image(*image);
        sc.stamps = sweep::table_stamps({boot_at + static_cast<uint32_t>(boot_size)}, file);
        // A rerun after a switch that took effect writes the other set and
        // switches back: it is settled when every rule names one set that
        // holds what the fault-free run wrote (the stamps aside), the shared
        // regions hold what it left, and the memo block is new.
        const int fresh = active == 1 ? 2 : 1;
        std::vector<std::pair<uint32_t, uint32_t>> rel;
        for (auto [at, n] : sc.stamps) rel.push_back({at - boot_at, n});
        sc.settled = [sc, golden, fresh, rel](std::span<const uint8_t> f) -> std::string {
            auto region = [&](const std::string &name) {
                for (const sweep::Region &r : sc.regions)
                    if (r.name == name) return r;
                return sweep::Region{};
            };
            using sweep::part;
            const auto a = oracle::active_sets(oracle::read_status(part(f, region("0x95")), tolva::kSignature),
                                               oracle::read_status(part(f, region("0x96")), tolva::kSignature), false);
            if (a.engine == 0 || a.engine != a.api_image || a.engine != a.api_regions)
                return "the active-set rules disagree";
            for (auto [one, two] : tolva::kPairs) {
                const sweep::Region now = region(sweep::EngineFleet::region_name(a.engine == 1 ? one : two));
                const sweep::Region want = region(sweep::EngineFleet::region_name(fresh == 1 ? one : two));
                if (one == 0x95 || now.set == 0) continue;
                Bytes x(part(f, now).begin(), part(f, now).end());
                const std::span<const uint8_t> g = part(golden, want);
                Bytes y(g.begin(), g.end());
                if (one == 0x07)
                    for (auto [at, n] : rel)
                        for (Bytes *b : {&x, &y})
                            if (at + n <= b->size()) std::fill_n(b->begin() + at, n, 0);
                if (x != y) return "region " + now.name + " of the set in force is not the image's";
            }
            for (const sweep::Region &r : sc.regions) {
                if (r.set != 0 || r.role == Role::status_primary || r.role == Role::status_secondary) continue;
                const bool ok = r.role == Role::memo ? oracle::memo_same_but_stamp(part(f, r), part(golden, r))
                                                     : std::ranges::equal(part(f, r), part(golden, r));
                if (!ok) return "region " + r.name + " is not as the fault-free run left it";
            }
            return "";
        };
        sc.pick_point = pick(pci, active);
        return sc;
    }

    // One fault point of each kind of step. Every fault of the writes of
    // the set's boot code, the shared MPI firmware, its firmware (the last
    // component), both status records, the memo block and the first VPD copy
    // (the other components and copies are written as these are); a busy
    // spell from the region writes of the records and the memo block, and
    // from each activation; every tenth read corrupted; every refused
    // activation.
    static std::function<bool(const std::string &)> pick(const char *pci, int active) {
        const bool to2 = active == 1;
        std::vector<uint32_t> codes = {to2 ? 0x09u : 0x07u, 0xD3u, to2 ? 0x02u : 0x01u, 0x95u, 0x96u, 0xDFu, 0x14u};
        std::vector<std::string> starts, keys;
        for (uint32_t code : codes) {
            char b[32];
            std::snprintf(b, sizeof b, "(0x%x+", gresk::start_of(engine->sim(), pci, code));
            starts.push_back(b);
            if (code != 0x09 && code != 0x07 && code != 0xD3 && code != 0x01 && code != 0x02 && code != 0x14)
                keys.push_back("(optrom.region_write:" + std::to_string(code) + ")");
        }
        return [starts, keys](const std::string &p) {
            if (p.rfind("busy from ", 0) == 0) {
                if (p.find("(reset") != std::string::npos) return true;
                for (const std::string &k : keys)
                    if (p.find(k) != std::string::npos) return true;
                return false;
            }
            if (p.rfind("read #", 0) == 0) return std::stoul(p.substr(6)) % 10 == 0;
            if (p.rfind("optrom.write #", 0) != 0) return true;
            for (const std::string &st : starts)
                if (p.find(st) != std::string::npos) return true;
            return false;
        };
    }

    void sweep_one(Driver drv, const char *pci, int active, const std::string &what,
                   const tolva::Records *recs = nullptr) {
        SCOPED_TRACE(what);
        const Bytes file = dvsim::build_image(*image);
        std::ofstream(dir.file("image.mbi"), std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
        lay(pci, active, recs);
        const sweep::Scenario sc = scenario(drv, pci, active, what);
        const sweep::Report r = sweep::run(engine->sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(findings(r), "");
    }

    static sweep::EngineFleet *engine;
    static dvsim::Image *image;
    testsupport::TmpWorkDir dir;
};
sweep::EngineFleet *TolvaSweep::engine = nullptr;
dvsim::Image *TolvaSweep::image = nullptr;

// Each driver: set 1 in force on the bsg board (it answers the set in force
// itself, and its layout has 0xF1), set 2 in force on the other board (its
// records decide, and its 0xD1 is shared), and set 1 in force with an erased
// secondary record.
struct Case {
    Driver drv;
    const char *pci;
    int active;
    bool erased;
    const char *what;
};

class TolvaSweepCase : public TolvaSweep, public testing::WithParamInterface<Case> {};

TEST_P(TolvaSweepCase, OneWholeSetInForce) {
    const Case &c = GetParam();
    const tolva::Records erased{tolva::status_record(true, 2), Bytes(16, 0xFF)};
    sweep_one(c.drv, c.pci, c.active, c.what, c.erased ? &erased : nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, TolvaSweepCase,
    testing::Values(Case{Driver::offline, tolva::kBsg, 1, false, "offline_bsg_set1"},
                    Case{Driver::offline, tolva::kPlain, 2, false, "offline_plain_set2"},
                    Case{Driver::offline, tolva::kPlain, 1, true, "offline_plain_erased_secondary"},
                    Case{Driver::online, tolva::kBsg, 1, false, "online_bsg_set1"},
                    Case{Driver::online, tolva::kPlain, 2, false, "online_plain_set2"},
                    Case{Driver::online, tolva::kBsg, 1, true, "online_bsg_erased_secondary"}),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

// Both records in force at equal generations: the active-set rules disagree
// before any write, so this is no sweep. Each driver writes the set other
// than the one the adapter reports in force, and afterwards every rule names
// the set it wrote.
TEST_F(TolvaSweep, BothRecordsInForceAtEqualGenerations) {
    const Bytes file = dvsim::build_image(*image);
    std::ofstream(dir.file("image.mbi"), std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    const tolva::Records both{tolva::status_record(true, 2), tolva::status_record(true, 2)};
    for (const Driver drv : {Driver::offline, Driver::online})
        for (const char *pci : {tolva::kBsg, tolva::kPlain}) {
            SCOPED_TRACE(std::string(drv == Driver::offline ? "offline " : "online ") + pci);
            SD_ACTIVE_REGIONS rec{};
            lay(pci, 1, &both);
            ASSERT_EQ(CoreGetActiveRegions(engine->device(pci), &rec), 0);
            const int reported = rec.ActiveGlobalRegions;
            ASSERT_TRUE(reported == 1 || reported == 2);
            lay(pci, reported, &both);
            const sweep::Scenario sc = scenario(drv, pci, reported, "equal generations");
            const sweep::Outcome o = sc.run();
            EXPECT_TRUE(o.success) << o.status << "\n" << o.console;
            std::vector<uint32_t> kept;
            for (auto [one, two] : tolva::kPairs)
                if (one != 0x95 && (one != 0xD1 || tolva::has_f1(pci))) kept.push_back(reported == 1 ? one : two);
            for (const dvsim::FlashOp &w : engine->sim().flash(pci).writes())
                EXPECT_EQ(std::count(kept.begin(), kept.end(), w.region), 0) << "region 0x" << std::hex << w.region;
            const Bytes f = engine->sim().flash(pci).snapshot();
            auto rec_of = [&](uint32_t code) {
                const uint32_t at = gresk::start_of(engine->sim(), pci, code);
                return oracle::read_status(std::span<const uint8_t>(f).subspan(at, 16), tolva::kSignature);
            };
            const oracle::ActiveSets a = oracle::active_sets(rec_of(0x95), rec_of(0x96), false);
            const int wrote = reported == 1 ? 2 : 1;
            EXPECT_EQ(a.engine, wrote);
            EXPECT_EQ(a.api_image, wrote);
            EXPECT_EQ(a.api_regions, wrote);
        }
}

}  // namespace
