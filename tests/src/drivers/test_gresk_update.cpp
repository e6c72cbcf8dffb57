// The Gresk online update over the simulated driver, judged from the flash's
// write, read and activation logs, the flash itself and the console.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_device.h"
#include "common/core/core_imgstatus.h"
#include "common/src/drivers/greskonline.h"
#include "common/src/image/ilt.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "gresk_fleet.h"
#include "sdmapi/dv_sdapi.h"
#include "tests/src/image/family_images.h"
#include "tests/tmp_workdir.h"
#include "scripted_update.h"
#include "session_lease.h"

namespace {

using dvsim::Fault;
using gresk::Bytes;
using namespace drvtest;

// The family's image with firmware whose attributes are the running ones (so
// that the activation may reset it).
dvsim::Image gresk_image(uint32_t fw_attribute = kRunning) { return gresk::image(fw_attribute); }

class GreskUpdate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        engine = new sweep::EngineFleet(gresk::fleet());
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
    }
    static void TearDownTestSuite() {
        sweep::drop_port_lists();
        delete engine;
        engine = nullptr;
    }
    void SetUp() override { start(1); }
    void TearDown() override {
        sim().faults().clear();
        freeUserOptionROMReq();
        region_api_install(nullptr);
    }
    // Both boards laid with `active` in force, the logs emptied.
    void start(int active, int board = 0) {
        for (const char *pci : {gresk::kBsg, gresk::kPlain}) {
            gresk::lay(sim(), pci, active, board);
            sim().flash(pci).clear_logs();
            UpdateFlashAccessAdapterEntry(engine->device(pci), 0);
        }
        engine->bsg()->set_active_regions(
            {uint8_t(active), uint8_t(board ? board : active), uint8_t(active), uint8_t(active), uint8_t(active),
             uint8_t(active)});
        sim().clear_sleeps();
    }
    sweep::Outcome run(const char *pci, const Bytes &file) { return run(engine->device(pci), file); }
    sweep::Outcome run(SDMDevice *d, const Bytes &file) {
        write_file(dir.file("image.mbi"), file);
        addUserOptionROMRequest("all", dir.file("image.mbi").c_str());
        const std::string path = dir.file("image.mbi");
        return sweep::console_outcome([&] { return GreskOnlineFlashUpdate(d, path.c_str(), 0, 0); },
                                      [](int32_t rc) { return rc == 0 || rc == 201; });
    }
    // The region codes written, in order.
    static std::vector<uint32_t> written(const char *pci) {
        std::vector<uint32_t> out;
        for (const dvsim::FlashOp &w : sim().flash(pci).writes()) out.push_back(w.region);
        return out;
    }
    // The firmware's reset, the online activation of region 1, after the last write.
    static bool firmware_activated(const char *pci) {
        for (const dvsim::FlashOp &a : sim().flash(pci).activations())
            if (a.region == 0x2025C) return true;
        return false;
    }
    static dvsim::Sim &sim() { return engine->sim(); }
    static sweep::EngineFleet *engine;
    testsupport::TmpWorkDir dir;
};
sweep::EngineFleet *GreskUpdate::engine = nullptr;


const std::vector<uint32_t> kSet1Codes = {0x9E, 0x07, 0x11, 0xD2, 0xD1, 0xCF, 0x13, 0x101, 0xD3, 0x102, 0x103, 0xBA, 0x01};
const std::vector<uint32_t> kSet2Codes = {0x9F, 0x09, 0x0A, 0x105, 0xF1, 0x106, 0x107, 0x108, 0xF0, 0x109, 0x10A, 0x10B, 0x02};

size_t find_line(const std::string &console, const std::string &line) { return console.find(line); }

uint32_t token_of(SDMDevice *d) {
    const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(d);
    return e ? e->FlashUpdateToken : 0xDEADu;
}

// The writes of both sets, the backups, the memo block, the switches and
// their order, on both boards.
TEST_F(GreskUpdate, WritesTheSetNotInForceAndSwitches) {
    const Built b = build(gresk_image());
    struct Case {
        const char *what;
        const char *pci;
        int active, board;
        std::vector<uint32_t> components;  // in order, the board configuration's copy included
        uint32_t memo;
        std::vector<uint32_t> status;      // the global records, the one made active first
        const char *first, *second;        // the status lines' order
    };
    std::vector<uint32_t> set1_board2 = kSet1Codes;
    set1_board2[11] = 0x10B;  // the board configuration follows its own record
    const Case cases[] = {
        {"set 1 in force", gresk::kBsg, 1, 1, kSet2Codes, 0x124, {0x96, 0x95}, "Secondary", "Primary"},
        {"set 2 in force", gresk::kBsg, 2, 2, kSet1Codes, 0xDF, {0x95, 0x96}, "Primary", "Secondary"},
        {"set 2 in force, board configuration 1", gresk::kBsg, 2, 1, set1_board2, 0xDF, {0x95, 0x96}, "Primary",
         "Secondary"},
        {"records only, set 1 in force", gresk::kPlain, 1, 1, kSet2Codes, 0x124, {0x96, 0x95}, "Secondary",
         "Primary"},
        {"records only, set 2 in force", gresk::kPlain, 2, 2, kSet1Codes, 0xDF, {0x95, 0x96}, "Primary",
         "Secondary"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(c.active, c.board);
        const size_t asked_before = engine->ioctl()->requests().size();
        const sweep::Outcome o = run(c.pci, b.file);
        EXPECT_EQ(o.status, 201u) << o.console;  // the reboot components differ from the adapter's
        // The set in force is judged from its records once before the first
        // write: the adapter's versions are read from that same set.
        const uint32_t primary = gresk::start_of(sim(), c.pci, 0x95);
        const std::vector<dvsim::IoctlRequest> asked = engine->ioctl()->requests();
        size_t record_reads = 0;
        for (size_t i = asked_before; i < asked.size() && asked[i].number != 0x0A; ++i)
            if (asked[i].number == 0x0F && asked[i].offset == primary) ++record_reads;
        EXPECT_EQ(record_reads, 1u);
        std::vector<uint32_t> want = c.components;
        want.push_back(c.memo);
        want.insert(want.end(), c.status.begin(), c.status.end());
        std::vector<uint32_t> got = written(c.pci);
        // The aux pair follows, in the order its own rule gives.
        ASSERT_EQ(got.size(), want.size() + 2);
        EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + long(want.size())), want);
        std::vector<uint32_t> aux(got.end() - 2, got.end());
        std::sort(aux.begin(), aux.end());
        EXPECT_EQ(aux, (std::vector<uint32_t>{0x125, 0x126}));
        // Every component region is read back after its write.
        const std::vector<dvsim::FlashOp> reads = sim().flash(c.pci).reads();
        for (uint32_t code : c.components) {
            EXPECT_TRUE(std::any_of(reads.begin(), reads.end(), [&](const dvsim::FlashOp &r) { return r.region == code; }))
                << std::hex << code;
        }
        const std::string first = std::string("Updating Adapter ") + c.first + " Image Status... ";
        const std::string second = std::string("Updating Adapter ") + c.second + " Image Status... ";
        ASSERT_NE(find_line(o.console, first), std::string::npos);
        EXPECT_LT(find_line(o.console, first), find_line(o.console, second));
        EXPECT_NE(o.console.find("Flash update complete. Changes have been saved to adapter and a reboot is required."),
                  std::string::npos);
        EXPECT_FALSE(firmware_activated(c.pci));
        // The new set is the one in force now.
        ACTIVE_REGIONS now{};
        ASSERT_EQ(CoreGetAdapterFlashActiveRegions(engine->device(c.pci), &now), 0);
        EXPECT_EQ(now.ActiveGlobalRegions, c.active == 1 ? 2 : 1);
        EXPECT_EQ(token_of(engine->device(c.pci)), 0u);
    }
}

// Answers the tests script; the rest are the real calls.
SD_UINT32 gresk_write(int d, SD_UINT16 r, SD_PUINT8 b, SD_UINT32 n, SD_UINT32 region) {
    return g_write ? g_write : SDUpdateOptionRomEx2(d, r, b, n, region);
}
const region_api_calls kGreskScripted = {SDUpdateOptionRomEx, gresk_write, SDGetOptionRomLayout, scripted_activate,
                                         scripted_attributes};

// How the update ends, by the answers it gets: the adapter runs the image's
// reboot components already, so only the activation decides.
TEST_F(GreskUpdate, Outcomes) {
    const Built b = build(gresk_image());
    const std::string reboot = "Flash update complete. Changes have been saved to adapter and a reboot is required.";
    const std::string done = "Flash update complete. Changes have been saved to adapter.\n";
    struct Case {
        const char *what;
        uint32_t activate, write, attributes;
        bool late;          // the session's time runs out before its end
        const char *fault;  // a simulator fault
        Fault f;
        uint32_t rc;
        bool switched, activated, token_cleared;
        std::string line;
    };
    const std::string failed = "Flash update failed with HBA (Instance " +
                               std::to_string(engine->device(gresk::kBsg)->DeviceNumber) + " - DV2872) with error (";
    const Case cases[] = {
        {"activated", 0, 0, 0, 0, nullptr, {}, 0, true, true, true, done},
        {"flashed, not activated", 0x20000100, 0, 0, 0, nullptr, {}, 201, true, false, true, reboot},
        {"the generic error", 0x20000063, 0, 0, 0, nullptr, {}, 523, true, false, true, reboot},
        {"another activation failure", 0x20000066, 0, 0, 0, nullptr, {}, 524, true, false, true, failed + "524!"},
        {"lockdown", 0, 0x20000113, 0, 0, nullptr, {}, 467, false, false, true, failed + "467!"},
        {"firmware attributes refused", 0, 0, 0x20000066, 0, nullptr, {}, 459, false, false, true, failed + "459!"},
        {"session end refused after the switch", 0, 0, 0, true, nullptr, {}, 201, true, false, false, reboot},
        {"memo block reads back wrong", 0, 0, 0, 0, "optrom.region_read:292", Fault::corrupt_read(64), 526, false,
         false, true, failed + "526!"},
        // Stored wrong behind the device API's own read-back: the driver's verify finds it.
        {"firmware reads back wrong", 0, 0, 0, 0, "optrom.region_write:2", Fault::hidden_store(64, 0x01, 1), 459,
         false, false, true, failed + "459!"},
        {"PEP softROM reads back wrong", 0, 0, 0, 0, "optrom.region_write:261", Fault::hidden_store(64, 0x01, 1),
         527, false, false, true, failed + "527!"},
        {"signature reads back wrong", 0, 0, 0, 0, "optrom.region_write:159", Fault::hidden_store(64, 0x01, 1), 510,
         false, false, true, failed + "510!"},
    };
    region_api_install(&kGreskScripted);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        for (uint32_t code : {0xD1u, 0xCFu, 0x13u, 0xD3u, 0x102u})
            sim().flash(gresk::kBsg).place(gresk::start_of(sim(), gresk::kBsg, code), b.component(code));
        g_activate = c.activate, g_write = c.write, g_attributes = c.attributes;
        if (c.fault) sim().faults().add(c.fault, c.f);
        // Held: the memo block's write, after the last one that needs the token.
        std::optional<LeaseRunsOut> late;
        if (c.late) late.emplace(sim(), "optrom.region_write:292");
        const sweep::Outcome o = run(gresk::kBsg, b.file);
        late.reset();
        g_activate = g_write = g_attributes = 0;
        sim().faults().clear();
        EXPECT_EQ(o.status, c.rc) << o.console;
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        const std::vector<uint32_t> w = written(gresk::kBsg);
        EXPECT_EQ(std::count(w.begin(), w.end(), 0x96u), c.switched ? 1 : 0);
        EXPECT_EQ(firmware_activated(gresk::kBsg), c.activated);
        EXPECT_EQ(token_of(engine->device(gresk::kBsg)) == 0, c.token_cleared);
        if (!c.token_cleared) {
            SDEndFlashUpdate(engine->device(gresk::kBsg)->DeviceHandle, 0, token_of(engine->device(gresk::kBsg)));
            UpdateFlashAccessAdapterEntry(engine->device(gresk::kBsg), 0);
        }
    }
}

// The memo block's step writes the region behind the block back as read: it
// reads the region until two reads agree, so a misread byte there reaches
// neither the flash nor the read-back, and reads that never agree write nothing.
TEST_F(GreskUpdate, MemoRegionReadUntilTwoReadsAgree) {
    SDMDevice *d = engine->device(gresk::kBsg);
    const std::string key = "optrom.region_read:" + std::to_string(0x124);  // set 2's, set 1 being in force
    constexpr uint32_t kTail = 0x8000;  // a byte well behind the 48-byte block
    // Read 0 is the size query's; the step's own reads follow it.
    const std::vector<Fault> never_agree = {Fault::corrupt_read(kTail, 0x01, 1).after(1),
                                            Fault::corrupt_read(kTail + 1, 0x01, 1),
                                            Fault::corrupt_read(kTail + 2, 0x01, 1),
                                            Fault::corrupt_read(kTail + 3, 0x01, 1)};
    struct Case {
        const char *what;
        std::vector<Fault> faults;  // on the region's reads, in order
        int32_t rc;
        bool written;
    };
    const Case cases[] = {
        {"steady reads", {}, 0, true},
        {"the read kept misread once", {Fault::corrupt_read(kTail, 0x01, 1).after(1)}, 0, true},
        {"the confirming read misread once", {Fault::corrupt_read(kTail, 0x01, 1).after(2)}, 0, true},
        {"reads that never agree", never_agree, GRESK_MEMO_FAILED, false},
        {"reads refused", {Fault::refuse().after(1)}, 37, false},
    };
    SD_ACTIVE_REGIONS ar{};
    ar.ActiveGlobalRegions = 1;
    const FlashComponentVersion versions{};
    const uint32_t at = gresk::start_of(sim(), gresk::kBsg, 0x124);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        const Bytes before = sim().flash(gresk::kBsg).snapshot();
        for (const Fault &f : c.faults) sim().faults().add(key, f);
        EXPECT_EQ(UpdateGreskFlashMemoBlockRegion(d, &versions, &ar), c.rc);
        sim().faults().clear();
        const std::vector<uint32_t> w = written(gresk::kBsg);
        EXPECT_EQ(std::count(w.begin(), w.end(), 0x124u), c.written ? 1 : 0);
        const Bytes f = sim().flash(gresk::kBsg).snapshot();
        // The block is rebuilt; every byte behind it is as it was.
        EXPECT_TRUE(std::equal(f.begin() + at + 48, f.begin() + at + 0x10000, before.begin() + at + 48));
        if (!c.written) EXPECT_TRUE(f == before);
    }
}

SD_UINT32 no_online_update(int, SD_UINT32, SD_PUINT64) { return SDERR_NOT_SUPPORTED; }

// Refusals before any write: each with its line and status, the flash untouched.
TEST_F(GreskUpdate, RefusedBeforeTheSession) {
    SDMDevice *d = engine->device(gresk::kPlain);
    SDMDevice *vport = FindSDMAPIAdapterByWWPN(dvsim::parse_wwn(gresk::kVport).data());
    ASSERT_NE(vport, nullptr);
    region_api_calls refusing = *region_api;
    refusing.get_update_caps = no_online_update;
    dvsim::Image too_long = gresk_image();
    for (dvsim::Component &c : too_long.components)
        if (c.region == 0x103) c.bytes.assign(0x10001, 0x5A);
    struct Case {
        const char *what;
        Bytes file;
        std::function<void()> arrange, undo;
        uint32_t rc;
        std::string line;
        bool failed_line;
        SDMDevice *on = nullptr;  // the kPlain board's port when null
    };
    const Bytes good = build(gresk_image()).file;
    uint8_t saved[2] = {};
    const Case cases[] = {
        {"NVRAM vendor ID differs", good,
         [&] {
             std::memcpy(saved, d->DeviceCurrentNVRAM + 504, 2);
             d->DeviceCurrentNVRAM[504] = 0x34;
         },
         [&] { std::memcpy(d->DeviceCurrentNVRAM + 504, saved, 2); }, 11,
         "Adapter subsystem vendor Id mismatched (pci ssvid=0xc3d5 nvram ssvid=0xc334\n", false},
        {"NVRAM device ID differs", good,
         [&] {
             std::memcpy(saved, d->DeviceCurrentNVRAM + 506, 2);
             d->DeviceCurrentNVRAM[506] = 0x07;
         },
         [&] { std::memcpy(d->DeviceCurrentNVRAM + 506, saved, 2); }, 11,
         "Adapter subsystem device Id mismatched (pci ssdid=0x1 nvram ssdid=0x7\n", false},
        {"active set unknown", good, [&] { sim().faults().add("optrom.region_read:149", Fault::refuse()); },
         [&] { sim().faults().clear(); }, 36, "Unable to determine the active image set of HBA instance", false},
        {"a component longer than its region", build(too_long).file, [] {}, [] {}, 34,
         "Incompatible flash image (Region size mismatched)!", false},
        {"not an image", Bytes(4096, 0x11), [] {}, [] {}, 450, "File signature or layout does not match", true},
        {"another session holds the adapter", good,
         [&] {
             uint32_t t = 0;
             SDStartFlashUpdate(d->DeviceHandle, 0, &t);
             saved[0] = uint8_t(t), saved[1] = uint8_t(t >> 8);
         },
         [&] { SDEndFlashUpdate(d->DeviceHandle, 0, uint32_t(saved[0]) | uint32_t(saved[1]) << 8); }, 525,
         "Flash update session in progress, please wait 15 minutes and try again.", false},
        {"no online update offered", good, [&] { region_api_install(&refusing); },
         [] { region_api_install(nullptr); }, 1203,
         "Option is unsupported with this HBA (instance " + std::to_string(d->DeviceNumber) + " - DV2872)!\n", false},
        {"a virtual port", good, [] {}, [] {}, 286,
         "Option is not available with virtual port HBA (21:01:00:0e:1e:00:21:01)!\n", false, vport},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        const Bytes before = sim().flash(gresk::kPlain).snapshot();
        const Bytes before_bsg = sim().flash(gresk::kBsg).snapshot();
        c.arrange();
        const sweep::Outcome o = run(c.on ? c.on : d, c.file);
        c.undo();
        EXPECT_EQ(o.status, c.rc) << o.console;
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        EXPECT_EQ(o.console.find("Failed") != std::string::npos, c.failed_line) << o.console;
        EXPECT_TRUE(written(gresk::kPlain).empty());
        EXPECT_TRUE(written(gresk::kBsg).empty());
        EXPECT_TRUE(sim().flash(gresk::kPlain).snapshot() == before);
        EXPECT_TRUE(sim().flash(gresk::kBsg).snapshot() == before_bsg);
    }
    EXPECT_EQ(GreskOnlineFlashUpdate(nullptr, "x", 0, 0), 8);
}

// A PLDM package header in front changes nothing that is written.
TEST_F(GreskUpdate, PldmWrappedImageWritesWhatTheBareOneDoes) {
    dvsim::Image wrapped = gresk_image();
    wrapped.pldm = true;
    std::vector<Bytes> after;
    std::vector<std::vector<uint32_t>> writes;
    const Built bare = build(gresk_image());
    for (const Bytes &file : {bare.file, build(wrapped).file}) {
        start(1);
        EXPECT_EQ(run(gresk::kBsg, file).status, 201u);
        writes.push_back(written(gresk::kBsg));
        Bytes f = sim().flash(gresk::kBsg).snapshot();
        // The memo block carries the time of the update.
        const uint32_t memo = gresk::start_of(sim(), gresk::kBsg, 0x124);
        std::fill(f.begin() + memo, f.begin() + memo + 0x10000, 0);
        // So does the layout table stamped behind each boot code.
        for (uint32_t code : {0x09u, 0x0Au}) {
            const uint32_t at = gresk::start_of(sim(), gresk::kBsg, code);
            const size_t len = bare.component(code == 0x09 ? 0x07 : 0x11).size();
            std::fill(f.begin() + at + long(len), f.begin() + at + 0x20000, 0);
        }
        after.push_back(f);
    }
    EXPECT_EQ(writes[0], writes[1]);
    EXPECT_TRUE(after[0] == after[1]);
}

// The region buffers as written: the boot code with the stamped layout table
// behind it and 0xFF after; the FC board configuration with the adapter's
// kept bytes, the port's IDs and a checksum that holds.
TEST_F(GreskUpdate, RegionBuffersByteForByte) {
    const Built b = build(gresk_image());
    start(1);
    // The board configuration in force carries its own per-port values.
    const uint32_t board = gresk::start_of(sim(), gresk::kBsg, 0xBA);
    // (818 the first port's BB credit, 822 its FEC bit off, so bit 7 stays off.)
    sim().flash(gresk::kBsg).place(board + 818, Bytes{0x42, 0, 0, 0, 0});
    ASSERT_EQ(run(gresk::kBsg, b.file).status, 201u);
    const Bytes f = sim().flash(gresk::kBsg).snapshot();

    const uint32_t boot = gresk::start_of(sim(), gresk::kBsg, 0x09);
    const size_t len = b.component(0x07).size();
    const size_t table = b.layout.table_length;
    EXPECT_TRUE(std::equal(f.begin() + boot + long(len), f.begin() + boot + long(len + 4), "ZILT"));
    EXPECT_TRUE(std::all_of(f.begin() + boot + long(len + table), f.begin() + boot + 0x20000,
                            [](uint8_t v) { return v == 0xFF; }));

    const uint32_t fbc = gresk::start_of(sim(), gresk::kBsg, 0x10B);
    EXPECT_EQ(f[fbc + 818], 0x42);  // kept from the copy in force
    EXPECT_EQ(f[fbc + 16] | f[fbc + 17] << 8, gresk::kSsvid);
    EXPECT_EQ(f[fbc + 18] | f[fbc + 19] << 8, gresk::kSsdid);
    const uint32_t words = uint32_t(f[fbc + 12]) | uint32_t(f[fbc + 13]) << 8;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < words * 4; i += 4)
        sum += uint32_t(f[fbc + i]) | uint32_t(f[fbc + i + 1]) << 8 | uint32_t(f[fbc + i + 2]) << 16 |
               uint32_t(f[fbc + i + 3]) << 24;
    EXPECT_EQ(sum, 0u);
    // Everything of the set in force stays as it was.
    const Bytes before = gresk::flash_image(1);
    for (uint32_t code : kSet1Codes) {
        if (code == 0x9E) continue;
        const uint32_t at = gresk::start_of(sim(), gresk::kBsg, code);
        const uint32_t size = gresk::size_of(code);
        const long skip = code == 0xBA ? 823 : 0;  // the bytes placed above
        EXPECT_TRUE(std::equal(f.begin() + at + skip, f.begin() + at + size, before.begin() + at + skip))
            << std::hex << code;
    }
}

// The update's own waits, in order: 5 s after each region step (twice for the
// FC RISC firmware), 4 s after the loop, 1 s after each of the four status
// verify lines, 2 s after the switches; the activation answered at once adds none.
TEST_F(GreskUpdate, Waits) {
    const Built b = build(gresk_image());
    start(1);
    for (uint32_t code : {0xD1u, 0xCFu, 0x13u, 0xD3u, 0x102u})
        sim().flash(gresk::kBsg).place(gresk::start_of(sim(), gresk::kBsg, code), b.component(code));
    sim().clear_sleeps();
    ASSERT_EQ(run(gresk::kBsg, b.file).status, 0u);
    std::vector<double> want(14, 5.0);
    for (double w : {4.0, 1.0, 1.0, 1.0, 1.0, 2.0}) want.push_back(w);
    EXPECT_EQ(sim().sleeps(), want);
}

}  // namespace
