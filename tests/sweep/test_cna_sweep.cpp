// The converged families' whole-flash drivers under the fault sweep. Their
// flash has one image set, so every write lands on what the adapter boots
// from: after every fault point, kill points included, nothing outside the
// written regions changes, each written region is wholly old or wholly new,
// the VPD copies stay valid, success is claimed only over the fault-free
// flash, and a fault-free rerun completes.
//
// The boards are small (their flash in 512-byte sectors, so that no two
// regions share one) and each write is faulted at its start and middle only;
// busy spells and corrupted reads come only where their verdict can differ
// (Scenario::sparse): the first and last write of each kind, the first read
// of each kind.
#include <algorithm>
#include <cstddef>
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
    const sweep::Outcome first = sc.run();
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

// A four-port board: the default run writes the flash through its first
// port, then again through its sibling port.
TEST(CnaSweep, FourPortSibling) {
    Board b = board(Family::Varno);
    b.ports = 4;
    sweep_board("four-port Varno", b, true);
}

}  // namespace
