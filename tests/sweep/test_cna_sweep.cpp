// The converged families' whole-flash drivers under the fault sweep. Their
// flash has one image set, so every write lands on what the adapter boots
// from: after each fault point it runs, kill points included, nothing outside the
// written regions changes, each written region is wholly old or wholly new,
// the VPD copies stay valid, success is claimed only over the fault-free
// flash, and a fault-free rerun completes.
//
// The boards are small (their flash in 512-byte sectors, so that no two
// regions share one); a write is faulted at its start and middle only, and
// only the first and last write of each kind is (write_points); busy spells
// and corrupted reads come only where their verdict can differ
// (Scenario::sparse): the first and last write of each kind, the first read
// of each kind. The full sweep (`make sweep-full`) runs every point.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/image/ilt.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "tests/src/drivers/cna_run.h"

// Every run of these drivers allocates and frees buffers of a region's size
// by the dozen; held in the sanitizer's quarantine, they cost the sweep
// about half its time. The driver tests run the same code with it.
extern "C" const char *__asan_default_options() { return "quarantine_size_mb=0"; }

namespace {

using cnafleet::Board;
using cnafleet::Family;
using Role = sweep::Region::Role;

std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    return all;
}

struct Case {
    const char *what;
    Board b;
};

Board board(Family f, int rev = -1, uint16_t ssdid = 0x0001, uint16_t device = 0) {
    Board b;
    b.family = f;
    b.chipRev = rev;
    b.ssdid = ssdid;
    b.device = device;
    if (f == Family::R7K && rev >= 0 && rev != 0x54)
        b.tweak = [](dvsim::Image &im) {
            for (auto &c : im.components) {
                if (c.region == 0x74) c.region = 0x97;
                c.chip_rev = 0;
            }
        };
    return b;
}

constexpr uint32_t kSweepSector = 0x200;

// The boot codes, which carry the image's layout table behind them.
bool carries_table(uint32_t code) { return code == 0x07 || code == 0x2E || code == 0x4F || code == 0xA2; }

// Where the layout table lies behind each written boot code (right after its
// component), and the bytes of it a run stamps with the time: the table's
// checksum and its time-stamp entry.
std::vector<uint32_t> tables_of(const Board &b, const std::vector<uint32_t> &written, const cnafleet::Bytes &image) {
    std::vector<uint32_t> t;
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(image);
    for (uint32_t code : written) {
        if (!carries_table(code)) continue;
        for (uint16_t i = 0; i + 1 < entries; ++i) {
            const auto e = ILT_Region_GetRegionByIndex(image, i);
            if (!e || e->regionType != code) continue;
            t.push_back(cnafleet::region_of(b, code).start + HLPR_GetDoubleWord(e->sizeLo, e->sizeHi));
            break;
        }
    }
    return t;
}

// The fault-free run's flash: behind each boot code the image's table (its
// stamps aside), then 0xFF to the region's end.
void expect_tables(const Board &b, const std::vector<uint32_t> &tables, const cnafleet::Bytes &image,
                   const cnafleet::Bytes &flash) {
    const size_t length = ILT_Header_GetTableLength(image);
    const auto ts = ILT_Region_GetTimeStampEntry(image);
    ASSERT_TRUE(ts);
    for (const uint32_t at : tables) {
        SCOPED_TRACE("table at " + std::to_string(at));
        ASSERT_LE(at + length, flash.size());
        cnafleet::Bytes got(flash.begin() + at, flash.begin() + at + static_cast<std::ptrdiff_t>(length));
        cnafleet::Bytes want(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
        for (cnafleet::Bytes *x : {&got, &want}) {
            std::fill_n(x->begin() + offsetof(ILT_Header_t, tableChecksum), 2, 0);
            std::fill_n(x->begin() + static_cast<std::ptrdiff_t>(ts.offset()), sizeof(ILT_Timestamp_t), 0);
        }
        EXPECT_EQ(got, want);
        for (const dvsim::FlashRegion &r : cnafleet::flash_of(b).regions)
            if (at >= r.start && at < r.start + r.size) {
                EXPECT_TRUE(std::all_of(flash.begin() + at + static_cast<std::ptrdiff_t>(length),
                                        flash.begin() + r.start + r.size, [](uint8_t v) { return v == 0xFF; }));
            }
    }
}

// The write fault points worth their runs. A write that fails, is torn, is
// stored corrupted, answers busy once or is killed ends the same way at every
// write of one kind: the region put back or left old or new, the run failed,
// the rerun completing; and the flash between any two requests is judged at
// every point anyway (each prefix of each faulted run). A write's kind is the
// role of its region (a boot code with the table behind it, another
// component, a VPD copy, the memo block), or, for a region the run wrote
// before (the sibling port's pass), one kind for all: that region holds its
// new bytes already, whatever its role. The first and the last write of
// each kind get every fault but the kill; the writes between them get none.
// A kill comes before its request touches the flash, so one at the first
// write of each kind and one at the run's last write stop the run at every
// boundary between kinds and before the end. The golden run's journal names
// the writes as the sweep does (key and count).
std::function<bool(const std::string &)> write_points(const Board &b, const std::vector<dvsim::JournalEntry> &journal,
                                                     const std::map<std::string, unsigned> &asked) {
    const std::vector<dvsim::FlashRegion> regions = cnafleet::flash_of(b).regions;
    auto role = [&](uint32_t offset) -> std::string {
        for (const dvsim::FlashRegion &r : regions) {
            if (offset < r.start || offset - r.start >= r.size) continue;
            if (carries_table(r.code)) return "boot";
            if (cnafleet::is_memo(r.code)) return "memo";
            for (const cnafleet::Extra &e : cnafleet::extras_of(b))
                if (e.code == r.code) return "vpd";
            return "component";
        }
        return "raw " + std::to_string(offset);
    };
    std::map<std::string, unsigned> nth;
    std::map<uint32_t, unsigned> times;
    std::map<std::string, std::pair<size_t, size_t>> first_last;
    std::vector<std::string> names;
    for (size_t i = 0; i < journal.size(); ++i) {
        const dvsim::JournalEntry &e = journal[i];
        names.push_back(e.key + " #" + std::to_string(nth[e.key]++) + " (");
        // A region written again holds its new bytes already: whatever its
        // role, a fault there puts back what the write brings.
        const std::string kind = e.key + "/" + (times[e.offset]++ ? "again" : role(e.offset));
        auto [it, fresh] = first_last.try_emplace(kind, i, i);
        it->second.second = i;
    }
    std::set<std::string> kept, killed;
    for (const auto &[kind, at] : first_last) {
        kept.insert({names[at.first], names[at.second]});
        killed.insert(names[at.first]);
    }
    if (!names.empty()) killed.insert(names.back());
    std::set<std::string> dropped;
    for (const std::string &n : names)
        if (!kept.count(n)) dropped.insert(n);
    // The resets that follow the writes, refused: the simulated driver asks
    // one reset under three keys (any reset, its code, its code on this
    // port), and a refused reset ends the run the same way after each write.
    // The first and the last reset, under the one key of any reset, keep
    // their points.
    const auto reset = asked.find("reset.write");
    const unsigned resets = reset == asked.end() ? 0 : reset->second;
    // Two faults more repeat at every write: a write torn at its first byte
    // leaves the flash and the answer of one whose erase fails (its first
    // sector erased, nothing programmed, EIO), and one busy answer is retried
    // to the same success at any write (the busy spells stop the run at each
    // kind). Torn at the first byte is left to the erase, busy once to the
    // first write.
    const std::string first_write = names.empty() ? "" : names.front();
    auto ends = [](const std::string &s, const std::string &tail) {
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    };
    return [dropped, killed, resets, first_write, ends](const std::string &point) {
        if (ends(point, ") torn at 0x0")) return false;
        if (ends(point, ") killed")) return killed.count(point.substr(0, point.find(" (") + 2)) != 0;
        if (ends(point, ") busy") && point.rfind(first_write, 0) != 0) return false;
        if (point.rfind("reset", 0) == 0 && ends(point, " refused")) {
            const std::string first = "reset.write #0 refused";
            const std::string last = "reset.write #" + std::to_string(resets ? resets - 1 : 0) + " refused";
            return point == first || point == last;
        }
        const size_t open = point.find(" (");
        return open == std::string::npos || !dropped.count(point.substr(0, open + 2));
    };
}

// One sweep: the board alone in the fleet; `sibling` runs the update as the
// default run does for a board (its sibling port included), else the
// family's driver on the board's first port.
void sweep_board(const char *what, const Board &b, bool sibling = false) {
    SCOPED_TRACE(what);
    testsupport::TmpWorkDir dir;
    const cnafleet::Bytes image = cnafleet::image_bytes(b);
    cnafleet::write_file("image.mbi", image);
    dvsim::Fleet fl;
    fl.adapters = {cnafleet::adapter_of(b)};
    // Sectors as small as the smallest region, so that every write the sweep
    // faults is a region's own and no sector is shared.
    fl.adapters[0].flash.sector_size = kSweepSector;
    sweep::EngineFleet fleet(fl);
    // The shell's port list, which counts a board's ports and finds its sibling.
    BuildHBADevices();
    SDMDevice *d = FindDeviceInDeviceListByDeviceWWPN(fl.adapters[0].functions[0].wwpn.data());
    ASSERT_NE(d, nullptr);
    if (sibling) {
        // The supported-adapter list the default run finds its ports in, and
        // the port it starts a board at.
        for (const dvsim::Function &fn : fl.adapters[0].functions) {
            SDMDevice *p = FindDeviceInDeviceListByDeviceWWPN(fn.wwpn.data());
            ASSERT_NE(p, nullptr);
            AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(p);
            ASSERT_NE(e, nullptr);
            e->ChipType = 21;
            e->EnableStatus = 1;
        }
        for (const dvsim::Function &fn : fl.adapters[0].functions)
            if (SDMDevice *p = FindDeviceInDeviceListByDeviceWWPN(fn.wwpn.data());
                p && CheckAdapterFlashUpdateStatus(p, 0) == PORT_UPDATE_THIS_PORT) {
                d = p;
                break;
            }
    }
    const std::set<uint32_t> codes = cnafleet::image_codes(b);
    std::vector<uint32_t> written(codes.begin(), codes.end());
    std::vector<sweep::RegionRole> roles;
    for (const cnafleet::Extra &e : cnafleet::extras_of(b)) {
        if (cnafleet::is_nvram(e.code)) continue;
        written.push_back(e.code);
        roles.push_back({e.code, cnafleet::is_memo(e.code) ? Role::memo : Role::vpd});
    }
    sweep::Scenario sc = fleet.scenario(what, b.pci, written, roles);
    const std::vector<uint32_t> tables = tables_of(b, written, image);
    sc.stamps = sweep::table_stamps(tables, image);
    // The first converged board's FC VPD takes each FC component's version
    // as that component is written.
    sc.vpd_steps = b.family == Family::FirstConverged;
    sc.thin = true;
    sc.sparse = true;
    // Each boot code keeps the adapter's BIOS defaults: Varno's FCoE boot code
    // too, and Pruna's, its only one that carries them (it has no FC boot code).
    if (b.family != Family::Pruna)
        sc.kept.push_back(sweep::bios_defaults(sc, {"0x7"}));
    if (b.family == Family::Varno || b.family == Family::Pruna)
        sc.kept.push_back(sweep::bios_defaults(sc, {"0xa2"}));
    const Family f = b.family;
    auto ok = [](int32_t rc) { return rc == 0 || rc == 201 || rc == 0x20000100; };
    if (sibling)
        sc.run = [d, ok] {
            uint16_t updated = 0;
            const int32_t mode = g_iFlashMode;
            g_iFlashMode = FLASH_MODE_WRITE;
            sweep::Outcome o = sweep::console_outcome(
                [&] { return updateOptionROMSingleHBA(d, "image.mbi", &updated, 0, 1); }, ok);
            g_iFlashMode = mode;
            freeUserOptionROMReq();
            // Both ports written, or no success.
            o.success = o.success && updated == 2;
            return sweep::claimed(o);
        };
    else
        sc.run = [d, f, ok] {
            return sweep::claimed(sweep::console_outcome(
                [&] {
                    addUserOptionROMRequest("all", "image.mbi");
                    const int32_t rc = cnafleet::run_driver(f, d, "image.mbi", 1);
                    freeUserOptionROMReq();
                    return rc;
                },
                ok));
        };

    dvsim::FlashModel &flash = fleet.sim().flash(b.pci);
    const cnafleet::Bytes before = flash.snapshot();
    // The journal and the request counts hold this run's requests alone.
    flash.restore(before);
    fleet.sim().faults().reset_counts();
    const sweep::Outcome first = sc.run();
    sc.pick_point = write_points(b, flash.journal(), fleet.sim().faults().asked_all());
    EXPECT_TRUE(first.success) << first.status << "\n" << first.console;
    expect_tables(b, tables, image, flash.snapshot());
    flash.restore(before);

    sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 10u);
    EXPECT_EQ(findings(r), "");
    sweep::drop_port_lists();
}

// One test per board, so that ctest spreads them.
TEST(CnaSweep, FirstConverged) { sweep_board("first converged", board(Family::FirstConverged)); }
TEST(CnaSweep, FirstConvergedWithEdc) {
    sweep_board("first converged with EDC", board(Family::FirstConverged, -1, 0x9E01));
}
TEST(CnaSweep, R7KAt54) { sweep_board("R7K at 0x54", board(Family::R7K)); }
TEST(CnaSweep, R7KAt55) { sweep_board("R7K at 0x55", board(Family::R7K, 0x55)); }
TEST(CnaSweep, VarnoTrc21) { sweep_board("Varno TRC 21", board(Family::Varno)); }
TEST(CnaSweep, VarnoTrc24) { sweep_board("Varno TRC 24", board(Family::Varno, -1, 0x0001, 0x7460)); }
// Pruna: no caller yet, but it writes the whole flash as Varno does.
TEST(CnaSweep, Pruna) { sweep_board("Pruna", board(Family::Pruna)); }

// A four-port board: the default run writes the flash through its first
// port, then again through its sibling port.
TEST(CnaSweep, FourPortSibling) {
    Board b = board(Family::Varno);
    b.ports = 4;
    sweep_board("four-port Varno", b, true);
}

}  // namespace
