// One flash region from a raw component file, per region kind and chip type,
// over the simulated driver; and the wrappers' conditions and results.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/drivers/regionfile.h"
#include "common/src/image/firmware.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/regionio.h"
#include "engine_fixture.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/imgbuild.h"
#include "session_lease.h"
#include "tests/src/image/family_images.h"
#include "tests/sdmapi/ioctl_fleet.h"
#include "tests/tmp_workdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One board per chip type; each region on sectors of its own, the layout
// table where the family keeps it.
struct BoardDesc {
    const char *pci;
    int host;
    uint16_t device, ssvid, ssdid;
    // Flash offset of the layout table, which is region 0x1C.
    uint32_t flt;
};
constexpr BoardDesc kTrc24 = {"0000:45:00.0", 45, 0x7460, 0xC3D5, 0x0001, 0x3F1000};
constexpr BoardDesc kTrc21 = {"0000:42:00.0", 42, 0x8310, 0xC3D5, 0x0001, 0x3F1000};
constexpr BoardDesc kTrc25 = {"0000:43:00.0", 43, 0x7520, 0xC3D5, 0x0001, 0x3F1000};
// kTrc27 keeps its table at 0x11000, below the first region at 0x20000; the others keep it at
// 0x3F1000, past the last region, which ends at 0x200000.
constexpr BoardDesc kTrc27 = {"0000:44:00.0", 44, 0x7800, 0xC3D5, 0x0001, 0x11000};
// The Feldin board (soft ROM) on a TRC type 24 chip.
constexpr BoardDesc kFeldin = {"0000:41:00.0", 41, 0x7460, DV_VENDOR_INSTALLER, 0x7D01, 0x3F1000};
constexpr BoardDesc kBoards[] = {kTrc24, kTrc21, kTrc25, kTrc27, kFeldin};

constexpr uint32_t kOther = 0x30;
// Region codes laid out back to back from 0x20000 in this order; the "another region" rows write
// kOther through the generic path.
constexpr uint32_t kCodes[] = {0x01, 0x02, 0x03, 0x07, 0x09, 0xA2, 0xA4, kOther};
// 0xA4 gets 1 MiB (0x100000) and every other code 128 KiB (0x20000), so the regions span 7 ×
// 0x20000 + 0x100000 = 0x1E0000 bytes, from 0x20000 to 0x200000.
uint32_t size_of(uint32_t code) { return code == 0xA4 ? 0x100000 : 0x20000; }

// Builds the board with the layout-table region 0x1C plus one region per code. It then replaces
// the flash with erased bytes holding a layout table that lists every region, the table's own
// included.
dvsim::Adapter board(const BoardDesc &b) {
    std::vector<dvsim::FlashRegion> regions{{0x1C, b.flt, 0x1000, 0}};
    uint32_t at = 0x20000;
    for (uint32_t code : kCodes) {
        regions.push_back({code, at, size_of(code), 0});
        at += size_of(code);
    }
    dvsim::Adapter a = sweep::engine_board("RGF", b.pci, b.host, b.device, regions);
    a.subsystem_vendor_id = b.ssvid;
    a.subsystem_device_id = b.ssdid;
    // engine_board sets the flash size; the copy below requires b.flt plus the table's length to
    // fit inside it.
    Bytes flash(a.flash.size, 0xFF);
    dvsim::FlashLayoutTable t;
    for (const dvsim::FlashRegion &r : regions) t.entries.push_back({uint16_t(r.code), r.attribute, r.start, r.size});
    t.version = 1;
    const Bytes table = dvsim::build_flash_layout_table(t);
    std::copy(table.begin(), table.end(), flash.begin() + b.flt);
    a.flash.contents = flash;
    return a;
}

dvsim::Fleet rf_fleet() {
    dvsim::Fleet fl;
    for (const BoardDesc &b : kBoards) fl.adapters.push_back(board(b));
    return fl;
}

// A RISC firmware image whose supported mask decides whether a board takes it; for example, the
// Tolva mask on a TRC 24 board is refused with 30. Only segment 1 holds words.
Bytes firmware(uint32_t supported, size_t words = 64) {
    dvsim::RiscFirmware fw;
    fw.supported = supported;
    fw.seg1_words = uint32_t(words);
    fw.seg2_words = 0;
    return dvsim::build_risc_firmware(fw);
}

// Scripted write answers; the rest are the real calls.
uint32_t rf_write = 0;
SD_UINT32 rf_scripted_write(int d, SD_UINT16 r, SD_PUINT8 b, SD_UINT32 n, SD_UINT32 region) {
    const SD_UINT32 st = SDUpdateOptionRomEx2(d, r, b, n, region);
    return rf_write && st == 0 ? rf_write : st;
}
SD_UINT32 rf_scripted_write_ex(int d, SD_UINT16 r, SD_PUINT8 b, SD_UINT32 n, SD_UINT32 region) {
    const SD_UINT32 st = SDUpdateOptionRomEx(d, r, b, n, region);
    return rf_write && st == 0 ? rf_write : st;
}
// Both write slots go through the scripted wrappers, Ex first and Ex2 second; the layout and
// activation calls are the real ones.
const region_api_calls kRfScripted = {rf_scripted_write_ex, rf_scripted_write, SDGetOptionRomLayout,
                                      SDOnlineActivateFlashUpdate};

class RegionFile : public testing::Test {
protected:
    // Built once for the whole suite. The device list and the adapter list are initialised before
    // BuildHBADevices, and then each board is enabled through its SDM device.
    static void SetUpTestSuite() {
        engine = new sweep::EngineFleet(rf_fleet());
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
        // Every board is on the supported list.
        for (const BoardDesc &b : kBoards)
            if (AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(engine->device(b.pci))) e->EnableStatus = 1;
    }
    // Tears down in the opposite order. g_ZELKDeviceList is set to null after it is freed, so no
    // later code finds the freed list.
    static void TearDownTestSuite() {
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        delete engine;
        engine = nullptr;
    }
    // Each test routes region writes through kRfScripted; TearDown restores the default by
    // installing null and clears the scripted status.
    void SetUp() override { region_api_install(&kRfScripted); }
    void TearDown() override {
        region_api_install(nullptr);
        rf_write = 0;
    }
    // Every call rewrites the same component.bin in the test's temporary folder. The temporary
    // stream closes at the end of the statement, so the bytes are on disk before the path is
    // returned.
    std::string file(const Bytes &b) {
        const std::string path = dir.file("component.bin");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
        return path;
    }
    // Copies the first n bytes of the region with the given code from a snapshot of the board's
    // flash; returns empty when the board has no such region.
    static Bytes region(const BoardDesc &b, uint32_t code, size_t n) {
        const Bytes f = sim().flash(b.pci).snapshot();
        for (const dvsim::FlashRegion &r : sim().flash(b.pci).regions())
            if (r.code == code) return Bytes(f.begin() + r.start, f.begin() + r.start + long(n));
        return {};
    }
    static dvsim::Sim &sim() { return engine->sim(); }
    static sweep::EngineFleet *engine;
    testsupport::TmpWorkDir dir;
};
sweep::EngineFleet *RegionFile::engine = nullptr;

// One row per region kind: the file's check, the write (direct below TRC type
// 25, in a session from 25 on, the session always ended), the statuses, the
// message printed once.
TEST_F(RegionFile, RegionKinds) {
    const uint16_t varnoFc = dv_boot_kind(DV_LINE_VARNO, DV_FN_FC);
    const uint16_t tolvaFc = dv_boot_kind(DV_LINE_TOLVA, DV_FN_FC, DV_BOOT_TOLVA_BOARD);
    const uint16_t varnoFcoe = dv_boot_kind(DV_LINE_VARNO, DV_FN_FCOE);
    const std::string failedWith = "Flash update failed with HBA instance ";
    struct Case {
        const char *what;
        BoardDesc board;
        uint32_t code;
        Bytes file;
        uint32_t write;       // the scripted answer (0: the simulator's)
        bool late;            // the session's time runs out before its end
        int32_t rc;
        bool written;
        int sessions;         // sessions ended
        std::string line;     // printed once; "" for an empty line, null-like "-" for none
    };
    // A scripted 0x20000066 yields a status per kind: 459 for FC firmware, 462 for FCoE boot code,
    // 461 for FCoE firmware and 34 for another region written directly. A scripted 0x20000100
    // gives 201 for FC firmware and for a session write, 900 for soft ROM, and comes back
    // unchanged for boot code. Each TRC 25 or 27 row that writes ends one session; TRC 21 and 24
    // rows end none.
    const Case cases[] = {
        {"FC firmware, TRC 24", kTrc24, 0x01, firmware(FW_SUPPORTED_VARNO_FC), 0, 0, 0, true, 0, "-"},
        {"FC firmware of another device code", kTrc24, 0x01, firmware(FW_SUPPORTED_TOLVA), 0, 0, 30, false, 0, ""},
        {"FC firmware, not activated, TRC 24", kTrc24, 0x01, firmware(FW_SUPPORTED_VARNO_FC), 0x20000100, 0, 201,
         true, 0, ""},
        {"FC firmware refused, TRC 24", kTrc24, 0x01, firmware(FW_SUPPORTED_VARNO_FC), 0x20000066, 0, 459, true, 0,
         failedWith},
        {"FC firmware, TRC 25, set 2", kTrc25, 0x02, firmware(FW_SUPPORTED_TOLVA), 0, 0, 0, true, 1, "-"},
        {"FC firmware, TRC 27", kTrc27, 0x01, firmware(FW_SUPPORTED_GRESK_EXTRA), 0, 0, 0, true, 1, "-"},
        {"FC firmware, TRC 27, session end refused", kTrc27, 0x01, firmware(FW_SUPPORTED_GRESK_EXTRA), 0, true,
         459, true, 1, failedWith},
        {"soft ROM", kTrc24, 0x03, Bytes(0x1000, 0x3C), 0, 0, 0, true, 0, "-"},
        {"soft ROM not activated", kTrc24, 0x03, Bytes(0x1000, 0x3C), 0x20000100, 0, 900, true, 0, failedWith},
        {"FC boot code, TRC 24", kTrc24, 0x07, famimg::bootcode(varnoFc, false, false), 0, 0, 0, true, 0, "-"},
        {"FC boot code with a broken chain", kTrc24, 0x07, famimg::bootcode(varnoFc, false, true), 0, 0, 465, false, 0,
         ""},
        {"FC boot code, not activated, TRC 24", kTrc24, 0x07, famimg::bootcode(varnoFc, false, false), 0x20000100, 0,
         0x20000100, true, 0, ""},
        // The boot code's versions are read as the Varno family's, which
        // knows no TRC 25 ID.
        {"FC boot code, TRC 25", kTrc25, 0x09, famimg::bootcode(tolvaFc, false, false), 0, 0, 463, false, 0, ""},
        {"FCoE boot code, TRC 21", kTrc21, 0xA2, famimg::bootcode(varnoFcoe, false, false), 0, 0, 0, true, 0, "-"},
        {"FCoE boot code refused", kTrc21, 0xA2, famimg::bootcode(varnoFcoe, false, false), 0x20000066, 0, 462, true,
         0, failedWith},
        {"FCoE firmware", kTrc21, 0xA4, firmware(FW_SUPPORTED_FCOE), 0, 0, 0, true, 0, "-"},
        {"FCoE firmware one byte too long", kTrc21, 0xA4, Bytes(0x80001, 0), 0, 0, 27, false, 0,
         "is not an acceptable flash FW file for this HBA"},
        {"FCoE firmware refused", kTrc21, 0xA4, firmware(FW_SUPPORTED_FCOE), 0x20000066, 0, 461, true, 0, failedWith},
        {"another region, direct", kTrc24, kOther, Bytes(0x800, 0x77), 0x20000066, 0, 34, true, 0, failedWith},
        {"another region, in a session", kTrc25, kOther, Bytes(0x800, 0x77), 0x20000100, 0, 201, true, 1, ""},
        {"a file longer than its region", kTrc24, kOther, Bytes(0x20001, 0x77), 0, 0, 27, false, 0,
         "is not an acceptable flash FW file for this HBA"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Every row sets rf_write, 0 included, because TearDown clears it only after the whole
        // test.
        rf_write = c.write;
        const std::string path = file(c.file);
        SDMDevice *d = engine->device(c.board.pci);
        // Cleared so that writes() below holds only this row's writes.
        sim().flash(c.board.pci).clear_logs();
        // Held: the region's write, the session's only request.
        std::optional<LeaseRunsOut> late;
        // Holds the write request named after the region code, such as "optrom.region_write:1" for
        // code 0x01, so the session's time runs out; the hold is released before the checks below.
        if (c.late) late.emplace(sim(), "optrom.region_write:" + std::to_string(c.code));
        sweep::Outcome o;
        // Every session end asks the device API whether its token has expired.
        const std::string trace = ioctltest::capture_trace(DV_DBG_FLOW, [&] {
            o = sweep::console_outcome([&] { return ZMFGFlashRegionUpdate(d, path.c_str(), c.code); },
                                       [](int32_t rc) { return rc == 0; });
        });
        late.reset();
        int ends = 0;
        // Counts each occurrence of the expiry check's exit line; ++at steps past a match so it is
        // not found twice.
        for (size_t at = 0; (at = trace.find("dvapi_is_fut_expired: exiting", at)) != std::string::npos; ++at) ++ends;
        EXPECT_EQ(int32_t(o.status), c.rc) << o.console;
        EXPECT_EQ(!sim().flash(c.board.pci).writes().empty(), c.written);
        EXPECT_EQ(ends, c.sessions);
        if (c.line == "-") {
            EXPECT_EQ(o.console, "");
        } else {
            // The message, once, on a line of its own.
            EXPECT_EQ(std::count(o.console.begin(), o.console.end(), '\n'), 1) << o.console;
            EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        }
        // For the boot code regions 0x07, 0x09 and 0xA2 the test checks only that a write
        // happened; every other written row must leave the region starting with the file's bytes.
        if (c.written && c.code != 0x07 && c.code != 0x09 && c.code != 0xA2) {
            EXPECT_EQ(region(c.board, c.code, c.file.size()), c.file);
        }
    }
    // A null device returns 8.
    EXPECT_EQ(ZMFGFlashRegionUpdate(nullptr, "x", 1), 8);
}

// The wrappers' port conditions and their results.
TEST_F(RegionFile, Wrappers) {
    // This one FC firmware file serves every row, including the FCoE and soft ROM rows.
    const std::string fc = file(firmware(FW_SUPPORTED_VARNO_FC));
    SDMDevice *trc24 = engine->device(kTrc24.pci), *trc25 = engine->device(kTrc25.pci);
    SDMDevice *feldin = engine->device(kFeldin.pci);
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        int32_t rc;
        std::string line;
    };
    // The all-HBA calls take a subsystem value third. 0xFFFF reaches the TRC 24 ports, while
    // 0x1234 matches no board and gives 8.
    const Case cases[] = {
        {"FC firmware to a TRC 24 port", [&] { return ZMFGUpdateFCFirmwareFromFileToHBAPort(trc24, fc.c_str(), 3); }, 0,
         "Firmware update completed successfully (Instance"},
        {"FC firmware to a TRC 25 port", [&] { return ZMFGUpdateFCFirmwareFromFileToHBAPort(trc25, fc.c_str(), 3); },
         34, ""},
        {"FC firmware for another HBA type", [&] { return ZMFGUpdateFCFirmwareFromFileToHBAPort(trc24, fc.c_str(), 1); },
         34, ""},
        {"FC firmware without a port", [&] { return ZMFGUpdateFCFirmwareFromFileToHBAPort(nullptr, fc.c_str(), 3); },
         34, "Unable to find the selected adapter!"},
        {"FCoE firmware to a TRC 24 port",
         [&] { return ZMFGUpdateFCoEFirmwareFromFileToHBAPort(trc24, fc.c_str(), 3); }, 34, ""},
        {"soft ROM to a board that is not the Feldin",
         [&] { return ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(trc24, fc.c_str(), 3); }, 7,
         "Current command is not supported with HBA instance"},
        {"soft ROM to the Feldin board",
         [&] { return ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(feldin, fc.c_str(), 3); }, 0,
         "Soft ROM update complete. Changes have been saved to HBA instance"},
        {"soft ROM without a port", [&] { return ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(nullptr, fc.c_str(), 3); },
         8, "Unable to find the selected adapter!"},
        {"FC firmware to every TRC 24 port", [&] { return ZMFGUpdateFCFirmwareFromFileToAllHBAs(fc.c_str(), 3, 0xFFFF); },
         0, "Firmware update completed successfully"},
        {"FC firmware refused on one port",
         [&] {
             // Set inside the call because the loop clears rf_write before each row; the scripted
             // status then turns a successful write into 459.
             rf_write = 0x20000066;
             return ZMFGUpdateFCFirmwareFromFileToAllHBAs(fc.c_str(), 3, 0xFFFF);
         },
         459, "Flash update failed with HBA instance"},
        {"FC firmware to no port of that subsystem",
         [&] { return ZMFGUpdateFCFirmwareFromFileToAllHBAs(fc.c_str(), 3, 0x1234); }, 8, ""},
        // The port policy gives neither board's port the update code 1 or 3:
        // nothing is written and no port failed.
        {"FCoE firmware to no qualifying TRC 21 port",
         [&] { return ZMFGUpdateFCoEFirmwareFromFileToAllHBAs(fc.c_str(), 3, 0xFFFF); }, 8, ""},
        {"soft ROM to a Feldin board the policy leaves alone",
         [&] {
             // Scripted as a failure, yet the policy leaves the Feldin board alone, so the
             // scripted status never applies and the call returns 8.
             rf_write = 0x20000066;
             return ZMFGUpdateSoftROMFirmwareFromFileToAllHBAs(fc.c_str(), 3, 0);
         },
         8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        rf_write = 0;
        const sweep::Outcome o = sweep::console_outcome(c.call, [](int32_t rc) { return rc == 0; });
        EXPECT_EQ(int32_t(o.status), c.rc) << o.console;
        // A row with an empty line checks only the status, since find on an empty string always
        // matches.
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
    }
}

}  // namespace
