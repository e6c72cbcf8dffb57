// The Gresk online update under the fault sweep, as the default run starts it
// (the per-port update, request 0xFF). The adapter runs one set while the
// other is written, read back and switched to: after each fault point it
// runs no rule may name a set that is not whole, a set made active is the one
// the update wrote, success is claimed only over the fault-free flash, 0 only
// with the firmware activated after the last write, and a fault-free rerun
// leaves a whole new set in force.
//
// The boards are small (components in 8 KiB regions, 512-byte sectors); the
// faults go to the writes at the edges of the set (its first component with
// read-back, the firmware last), the memo block and each status record
// write, to the firmware attributes (which the simulator cannot refuse), to
// a session whose time runs out before its end, and to each read of the memo
// block's region, misread in the tail that its step writes back; every write
// but the signature's is once stored wrong behind the device API's read-back,
// which the driver's own verify must find.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "flash_oracle.h"
#include "sdmapi/dv_sdapi.h"
#include "tests/src/drivers/gresk_fleet.h"
#include "tests/src/drivers/session_lease.h"
#include "tests/small_quarantine.h"
#include "tests/tmp_workdir.h"

namespace {

using gresk::Bytes;
using gresk::kSmall;
using Role = sweep::Region::Role;

constexpr uint32_t kFirmwareActivation = 0x2025C;
std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) {
        // A write that fails leaves its region torn, and says so: nothing runs
        // the set not in force, a rerun writes it whole, and a torn record is
        // judged by the rules of the records themselves.
        if (f.find("after a reported failure") != std::string::npos) continue;
        all += f + "\n";
    }
    return all;
}

// The firmware attributes' answer, refused on demand.
bool g_refuse_attributes = false;
SD_UINT32 attributes(int d, SD_UINT32 p, SD_UINT64 a, SD_UINT32 o) {
    return g_refuse_attributes ? 0x20000066u : SDSendFlashUpdateFWAttributes(d, p, a, o);
}
const region_api_calls kRefusing = {SDUpdateOptionRomEx, SDUpdateOptionRomEx2, SDGetOptionRomLayout,
                                    SDOnlineActivateFlashUpdate, attributes};
// The session whose time runs out, while a trouble is in force.
std::optional<drvtest::LeaseRunsOut> g_late;

class GreskSweep : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new testsupport::TmpWorkDir;
        engine = new sweep::EngineFleet(gresk::fleet(kSmall));
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
        // The supported-adapter list the default run finds its ports in.
        for (const char *pci : {gresk::kBsg, gresk::kPlain}) {
            AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(engine->device(pci));
            ASSERT_NE(e, nullptr);
            e->ChipType = 27;
            e->EnableStatus = 1;
        }
        image = gresk::image(sweep::kEngineRunningAttributes);
        file = dvsim::build_image(image);
        std::FILE *out = std::fopen(dir->file("image.mbi").c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    static void TearDownTestSuite() {
        sweep::drop_port_lists();
        delete engine;
        engine = nullptr;
        delete dir;
        dir = nullptr;
    }
    void TearDown() override {
        region_api_install(nullptr);
        g_refuse_attributes = false;
        g_late.reset();
    }

    // The board's flash: `f`, the other board's laid too; the driver answers
    // what the records say.
    static void lay(const char *pci, const Bytes &f) {
        engine->sim().flash(pci).restore(f);
        engine->sim().flash(pci).clear_logs();
        UpdateFlashAccessAdapterEntry(engine->device(pci), 0);
    }

    // The update of `pci` as the default run starts it, judged by the oracle,
    // from the flash laid there now. The signature, the boot codes, the
    // firmware and the memo blocks belong to their set; the FC board
    // configuration copies follow the aux records, as the NVRAM copies do
    // theirs, and belong to none.
    //
    // Faulted are the writes numbered in `writes` (counted from 0 in the
    // fault-free run: 0-12 the components, 13 the memo block, 14-15 the
    // global records, 16-17 the aux records) and the session's requests.
    static sweep::Scenario scenario(const std::string &what, const char *pci, std::set<unsigned> writes) {
        dvsim::FlashModel &flash = engine->sim().flash(pci);
        const Bytes I = flash.snapshot();
        std::vector<sweep::RegionRole> roles = {{0x95, Role::status_primary},
                                                {0x96, Role::status_secondary},
                                                {0x125, Role::aux_primary},
                                                {0x126, Role::aux_secondary}};
        std::vector<uint32_t> written = {0x95, 0x96, 0x125, 0x126};
        const int active = in_force(I);
        const int board = board_copy(I);
        for (auto [one, two] : gresk::kPairs) {
            if (gresk::is_record(one)) continue;
            const bool own_set = one != 0xBA;
            const Role role = one == 0xDF ? Role::memo : Role::plain;
            roles.push_back({one, role, own_set ? 1 : 0});
            roles.push_back({two, role, own_set ? 2 : 0});
            written.push_back((own_set ? active : board) == 1 ? two : one);
        }
        sweep::Scenario sc = engine->scenario(what, pci, written, roles);
        // The FC board configuration in force keeps the adapter's own values.
        sc.kept.push_back({"the FC board configuration's adapter values", {"0xba", "0x10b"},
                           [pci](std::span<const uint8_t> f) {
                               const dvsim::FlashRegion r =
                                   engine->sim().flash(pci).region(board_copy(f) == 1 ? 0xBA : 0x10B);
                               return oracle::fc_board_values(f.subspan(r.start, r.size));
                           }});
        sc.two_set = true;
        sc.jkxx = true;
        sc.kept.push_back(sweep::bios_defaults(sc, {"0x7", "0x9"}));
        sc.thin = true;
        sc.online_activation = kFirmwareActivation;
        sc.lease = drvtest::kPastLease;
        sc.pick = [writes](const std::string &key, unsigned nth) {
            if (key == "optrom.write") return writes.count(nth) != 0;
            // The session's own requests: capabilities, activation and resets.
            return key.rfind("optrom", 0) != 0;
        };
        // The attributes the simulator cannot refuse, a session whose time runs
        // out, and reads that come back wrong.
        dvsim::Sim *sim = &engine->sim();
        sc.troubles.push_back({"the firmware's attributes refused",
                               [] {
                                   g_refuse_attributes = true;
                                   region_api_install(&kRefusing);
                               },
                               [] {
                                   g_refuse_attributes = false;
                                   region_api_install(nullptr);
                               }});
        const uint32_t firmware = active == 1 ? 0x02 : 0x01, memo = active == 1 ? 0x124 : 0xDF;
        // The session's time runs out while the memo block, written after the
        // last region that needs the token, is held: its end is refused.
        sc.troubles.push_back({"the session end refused",
                               [sim, memo] { g_late.emplace(*sim, "optrom.region_write:" + std::to_string(memo)); },
                               [] { g_late.reset(); }});
        const std::string fw_key = "optrom.region_read:" + std::to_string(firmware);
        sc.troubles.push_back({"the read-back of region " + sweep::EngineFleet::region_name(firmware) + " corrupted",
                               [sim, fw_key] { sim->faults().add(fw_key, dvsim::Fault::corrupt_read(0x10, 0x01, 1)); },
                               [] {}});
        // The layout table behind each boot code of either set.
        std::vector<uint32_t> tables;
        for (auto [code, length] : boot_lengths())
            for (uint32_t c : {code, twin(code)}) tables.push_back(gresk::start_of(engine->sim(), pci, c) + length);
        sc.stamps = sweep::table_stamps(tables, file);
        SDMDevice *d = engine->device(pci);
        const std::string path = dir->file("image.mbi");
        sc.run = [d, path] {
            uint16_t updated = 0;
            const int32_t mode = g_iFlashMode;
            g_iFlashMode = FLASH_MODE_WRITE;
            sweep::Outcome o = sweep::console_outcome(
                [&] { return updateOptionROMSingleHBA(d, path.c_str(), &updated, 1, 1); },
                [](int32_t rc) { return rc == 0 || rc == 201; });
            g_iFlashMode = mode;
            freeUserOptionROMReq();
            o.success = o.success && updated == 1;
            return o;
        };
        // The fault-free flash, for the rerun's rule.
        const std::string memo_key = "optrom.region_read:" + std::to_string(memo);
        sim->faults().reset_counts();
        const sweep::Outcome golden = sc.run();
        EXPECT_TRUE(golden.success) << golden.status << "\n" << golden.console;
        const Bytes G = flash.snapshot();
        flash.restore(I);
        // Each read of the memo block's region the fault-free run made, misread
        // once in the tail behind the block: the memo step writes that tail
        // back as read, so a misread byte there must not reach the flash.
        const uint32_t tail = flash.region(memo).size / 2;
        const unsigned memo_reads = sim->faults().asked(memo_key);
        EXPECT_GE(memo_reads, 2u) << "the memo block's region is read before it is written";
        for (unsigned k = 0; k < memo_reads; ++k)
            sc.troubles.push_back({"read " + std::to_string(k) + " of region " +
                                       sweep::EngineFleet::region_name(memo) + " corrupted in its tail",
                                   [sim, memo_key, tail, k] {
                                       sim->faults().add(memo_key, dvsim::Fault::corrupt_read(tail, 0x01, 1).after(k));
                                   },
                                   [] {}});
        // A rerun writes the set not in force then, and switches to it: after
        // it, the set in force holds what the fault-free run wrote, and so
        // does the board configuration copy in force.
        sc.settled = [sc, G](std::span<const uint8_t> f) -> std::string {
            const int a = in_force(f), w = in_force(G);
            if (a == 0) return "the active-set rules disagree";
            for (auto [one, two] : gresk::kPairs) {
                if (gresk::is_record(one)) continue;
                const bool own_set = one != 0xBA;
                const uint32_t mine = (own_set ? a : board_copy(f)) == 1 ? one : two;
                const uint32_t want = (own_set ? w : board_copy(G)) == 1 ? one : two;
                if (!same_content(sc, f, mine, G, want))
                    return "region " + sweep::EngineFleet::region_name(mine) + " in force is not what the update wrote";
            }
            return "";
        };
        return sc;
    }

    // The set every rule names (0 when they disagree), by the global records.
    static int in_force(std::span<const uint8_t> f) {
        auto rec = [&](uint32_t code) {
            const dvsim::FlashRegion r = engine->sim().flash(gresk::kBsg).region(code);
            return oracle::read_status(f.subspan(r.start, 16), oracle::kSigJkxx);
        };
        const oracle::ActiveSets a = oracle::active_sets(rec(0x95), rec(0x96), true);
        return a.engine == a.api_image && a.engine == a.api_regions ? a.engine : 0;
    }
    // The FC board configuration copy in force, by the aux records.
    static int board_copy(std::span<const uint8_t> f) {
        auto rec = [&](uint32_t code) {
            const dvsim::FlashRegion r = engine->sim().flash(gresk::kBsg).region(code);
            return oracle::read_status(f.subspan(r.start, 16), oracle::kSigAux);
        };
        return oracle::aux_groups(rec(0x125), rec(0x126)) & 1 ? 2 : 1;
    }
    // Region `a` of `fa` and region `b` of `fb` alike but for the time
    // stamps: a memo block's, and a layout table's behind a boot code.
    static bool same_content(const sweep::Scenario &sc, std::span<const uint8_t> fa, uint32_t a,
                             std::span<const uint8_t> fb, uint32_t b) {
        const dvsim::FlashRegion ra = engine->sim().flash(sc.pci).region(a), rb = engine->sim().flash(sc.pci).region(b);
        if (ra.size != rb.size) return false;
        const auto x = fa.subspan(ra.start, ra.size), y = fb.subspan(rb.start, rb.size);
        if (a == 0xDF || a == 0x124) return oracle::memo_same_but_stamp(x, y);
        for (uint32_t i = 0; i < ra.size; ++i) {
            if (x[i] == y[i]) continue;
            const bool stamped = std::any_of(sc.stamps.begin(), sc.stamps.end(), [&](const auto &s) {
                return ra.start + i >= s.first && ra.start + i < s.first + s.second;
            });
            if (!stamped) return false;
        }
        return true;
    }
    // Each boot code of set 1 with the length of its component in the image.
    static std::vector<std::pair<uint32_t, uint32_t>> boot_lengths() {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const dvsim::Component &c : image.components)
            if (c.region == 0x07 || c.region == 0x11) out.push_back({c.region, uint32_t(c.bytes.size())});
        return out;
    }
    static uint32_t twin(uint32_t code) {
        for (auto [one, two] : gresk::kPairs) {
            if (one == code) return two;
            if (two == code) return one;
        }
        return code;
    }

    // Runs the sweep of `sc` and gives its findings.
    static std::string sweep_of(const sweep::Scenario &sc) {
        const sweep::Report r = sweep::run(engine->sim(), sc);
        EXPECT_GT(r.points, 10u) << sc.name;
        return findings(r);
    }

    static testsupport::TmpWorkDir *dir;
    static sweep::EngineFleet *engine;
    static dvsim::Image image;
    static Bytes file;
};
testsupport::TmpWorkDir *GreskSweep::dir = nullptr;
sweep::EngineFleet *GreskSweep::engine = nullptr;
dvsim::Image GreskSweep::image;
Bytes GreskSweep::file;

// The writes at the edges of the set: the first component read back (the
// boot code), the last (the firmware), the memo block; and each record of
// both switches.
const std::set<unsigned> kComponents = {1, 12, 13};
const std::set<unsigned> kSwitches = {14, 15, 16, 17};

// Set 1 in force on a board whose driver answers the active set; the
// adapter runs the image's reboot components already, so the update ends
// activated. Its components and its switches are swept apart.
TEST_F(GreskSweep, SetOneInForceActivatedComponents) {
    lay(gresk::kBsg, gresk::flash_running(image, 1, gresk::kSsdid, 1, kSmall));
    EXPECT_EQ(sweep_of(scenario("set 1 in force, activated", gresk::kBsg, kComponents)), "");
}

TEST_F(GreskSweep, SetOneInForceActivatedSwitches) {
    lay(gresk::kBsg, gresk::flash_running(image, 1, gresk::kSsdid, 1, kSmall));
    EXPECT_EQ(sweep_of(scenario("set 1 in force, activated", gresk::kBsg, kSwitches)), "");
}

// Set 2 in force on a board without bsg (the records alone name the set);
// the reboot components change, so the update ends on 201.
TEST_F(GreskSweep, SetTwoInForceRecordsOnly) {
    std::set<unsigned> writes = kSwitches;
    writes.insert(12);
    lay(gresk::kPlain, gresk::flash_image(2, 0, gresk::kSsdid, 1, kSmall));
    EXPECT_EQ(sweep_of(scenario("set 2 in force, records only", gresk::kPlain, writes)), "");
}

// The flash of a board with set 1 in force whose records are `primary`,
// `secondary` and the aux records `aux1`, `aux2`.
Bytes with_records(const Bytes &records_of, const Bytes &primary, const Bytes &secondary, const Bytes &aux1,
                   const Bytes &aux2) {
    Bytes f = records_of;
    const auto put = [&](uint32_t code, const Bytes &b) {
        for (const dvsim::FlashRegion &r : gresk::regions(1, kSmall))
            if (r.code == code) {
                std::fill(f.begin() + r.start, f.begin() + r.start + r.size, 0xFF);
                std::copy(b.begin(), b.end(), f.begin() + r.start);
            }
    };
    put(0x95, primary);
    put(0x96, secondary);
    put(0x125, aux1);
    put(0x126, aux2);
    return f;
}

// Records that make the switch special: generations about to wrap, an
// erased secondary record, the board configuration's copy not the global
// set's. Only the switches are faulted (the board configuration's write too
// where its copy differs).
TEST_F(GreskSweep, GenerationsAboutToWrap) {
    lay(gresk::kBsg, with_records(gresk::flash_image(1, 0, gresk::kSsdid, 1, kSmall),
                                  gresk::status_record(true, 0xFFFE, oracle::kSigJkxx),
                                  gresk::status_record(false, 0xFFFD, oracle::kSigJkxx),
                                  gresk::status_record(true, 0xFFFE, oracle::kSigAux),
                                  gresk::status_record(false, 0xFFFD, oracle::kSigAux)));
    EXPECT_EQ(sweep_of(scenario("generations at 0xFFFE", gresk::kBsg, kSwitches)), "");
}

TEST_F(GreskSweep, ErasedSecondaryRecords) {
    const Bytes erased(16, 0xFF);
    lay(gresk::kPlain, with_records(gresk::flash_image(1, 0, gresk::kSsdid, 1, kSmall),
                                    gresk::status_record(true, 2, oracle::kSigJkxx), erased,
                                    gresk::status_record(true, 1, oracle::kSigAux), erased));
    EXPECT_EQ(sweep_of(scenario("erased secondary records", gresk::kPlain, kSwitches)), "");
}

TEST_F(GreskSweep, BoardConfigurationNotTheGlobalSet) {
    std::set<unsigned> writes = kSwitches;
    writes.insert(11);
    lay(gresk::kBsg, gresk::flash_image(2, 1, gresk::kSsdid, 1, kSmall));
    EXPECT_EQ(sweep_of(scenario("set 2 in force, board configuration 1", gresk::kBsg, writes)), "");
}

}  // namespace
