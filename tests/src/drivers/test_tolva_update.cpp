// The Tolva update drivers, offline and online, over the simulated driver:
// judged from the flash's write log, the flash itself, the waits and the console.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_imgstatus.h"
#include "common/src/drivers/tolvaupdate.h"
#include "common/src/image/ilt.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "tests/src/log_capture.h"
#include "engine_fixture.h"
#include "sdmapi/dv_sdapi.h"
#include "tests/src/image/family_images.h"
#include "tests/tmp_workdir.h"
#include "scripted_update.h"
#include "session_lease.h"
#include "tolva_fleet.h"

namespace {

using dvsim::Fault;
using tolva::Bytes;
using namespace drvtest;

// The family's image, served to every board of the card list, with firmware
// whose attributes are the running ones (so that the activation may reset it).
dvsim::Image tolva_image() { return tolva::image(kRunning); }

// The family's image with `extra` more entries of `code`, each a copy of the
// image's own component of that code (the FC firmware when it has none).
dvsim::Image tolva_image_with(uint32_t code, int extra) {
    dvsim::Image im = tolva_image();
    dvsim::Component c{};
    for (const dvsim::Component &x : im.components)
        if (x.region == code || (c.bytes.empty() && x.region == 0x01)) c = x;
    c.region = uint16_t(code);
    c.offset.reset();
    for (int i = 0; i < extra; ++i) im.components.push_back(c);
    return im;
}

// Every read of a region after the first `pass` comes back with one byte
// changed: a write the region never shows as written.
Fault reads_back_wrong(unsigned pass) {
    Fault f = Fault::corrupt_read(64);
    f.pass = pass;
    return f;
}

// A third board whose running firmware gave the device API no flash-update
// attributes when the database started (its capability query refused): the
// device API then refuses the online update for as long as it runs.
constexpr const char *kNoCaps = "0000:33:00.0";

dvsim::Fleet fleet_with_refusing_board() {
    dvsim::Fleet fl = tolva::fleet();
    fl.adapters.push_back(tolva::adapter(kNoCaps, 33, false, false, "TLV0000033"));
    fl.faults.push_back({std::string("flash_caps.get@") + kNoCaps, Fault::refuse()});
    return fl;
}

enum class Driver { offline, online };
const char *name_of(Driver d) { return d == Driver::offline ? "offline" : "online"; }

class TolvaUpdate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        engine = new sweep::EngineFleet(fleet_with_refusing_board());
        InitMyDeviceList();
        InitAdapterList();
        BuildHBADevices();
    }
    static void TearDownTestSuite() {
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        delete engine;
        engine = nullptr;
    }
    void SetUp() override { start(1); }
    void TearDown() override {
        sim().faults().clear();
        freeUserOptionROMReq();
        region_api_install(nullptr);
    }
    // Every board laid with `active` in force (or the records given), the logs emptied.
    void start(int active, const tolva::Records *recs = nullptr) {
        for (const char *pci : {tolva::kBsg, tolva::kPlain, kNoCaps}) {
            tolva::lay(sim(), pci, active, recs);
            sim().flash(pci).clear_logs();
            UpdateFlashAccessAdapterEntry(engine->device(pci), 0);
        }
        const uint8_t a = uint8_t(active);
        engine->bsg()->set_active_regions({a, a, a, a, a, a});
        sim().clear_sleeps();
    }
    // The image's reboot components (MPI and PEP firmware) placed where the
    // adapter runs them, so that only the activation decides the outcome.
    void run_image_components(const Built &b, const char *pci, int active) {
        for (uint32_t code : {0xD3u, active == 1 || !tolva::has_f1(pci) ? 0xD1u : 0xF1u})
            sim().flash(pci).place(start_of(pci, code), b.component(code == 0xF1 ? 0xD1 : code));
        sim().flash(pci).clear_logs();
    }
    sweep::Outcome run(Driver drv, const char *pci, const Bytes &file, int32_t disableReset = 0) {
        const std::string path = dir.file("image.mbi");
        write_file(path, file);
        addUserOptionROMRequest("all", path.c_str());
        SDMDevice *d = engine->device(pci);
        return sweep::console_outcome(
            [&] {
                return drv == Driver::offline ? TolvaFlashUpdate(d, path.c_str(), disableReset)
                                              : TolvaOnlineFlashUpdate(d, path.c_str(), disableReset);
            },
            [](int32_t rc) { return rc == 0 || rc == 201; });
    }
    static std::vector<uint32_t> written(const char *pci) {
        std::vector<uint32_t> out;
        for (const dvsim::FlashOp &w : sim().flash(pci).writes()) out.push_back(w.region);
        return out;
    }
    static uint32_t start_of(const char *pci, uint32_t code) { return gresk::start_of(sim(), pci, code); }
    static Bytes region(const char *pci, uint32_t code, size_t n) {
        const Bytes f = sim().flash(pci).snapshot();
        const uint32_t at = start_of(pci, code);
        return Bytes(f.begin() + at, f.begin() + at + long(n));
    }
    // The record of a status region: mask bit, generation, valid.
    struct Rec {
        int mask;
        uint16_t gen;
        bool valid;
    };
    static Rec record(const char *pci, uint32_t code) {
        const Bytes r = region(pci, code, 16);
        return {r[0] & 1, uint16_t(r[1] | r[2] << 8), CoreIsImageStatusRegionValid(r, tolva::kSignature) == 1};
    }
    static uint32_t token_of(SDMDevice *d) {
        const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(d);
        return e ? e->FlashUpdateToken : 0xDEADu;
    }
    static dvsim::Sim &sim() { return engine->sim(); }
    static sweep::EngineFleet *engine;
    testsupport::TmpWorkDir dir;
};
sweep::EngineFleet *TolvaUpdate::engine = nullptr;

const std::string kSaved = "Flash update complete. Changes have been saved to adapter.\n";
const std::string kReboot = "Flash update complete. Changes have been saved to adapter and a reboot is required.";
const std::string kVpdErrors = "Flash update complete on this HBA with errors in version updates in VPD.";

// Both drivers write the set not in force (0xD1's own set-2 copy where the
// layout has 0xF1, the shared 0xD3 either way), then the status records with
// the activated one first, the memo block and the four VPD copies. Several
// entries of one code are all written, in table order.
TEST_F(TolvaUpdate, WritesTheSetNotInForceThenSwitches) {
    const Built b = build(tolva_image());
    const Built twoFirmwares = build(tolva_image_with(0x01, 1));
    struct Case {
        Driver drv;
        const char *pci;
        int active;
        std::vector<uint32_t> components, status;
        uint32_t rc;
        std::string line;
        const Built *image = nullptr;  // null: the family's image
    };
    const std::vector<uint32_t> set1 = {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x01};
    const std::vector<uint32_t> set2 = {0x9F, 0x09, 0xE5, 0xD3, 0xF1, 0x02};
    const std::vector<uint32_t> set2_shared = {0x9F, 0x09, 0xE5, 0xD3, 0xD1, 0x02};
    const Case cases[] = {
        {Driver::offline, tolva::kBsg, 1, set2, {0x96, 0x95}, 0, kSaved},
        {Driver::offline, tolva::kBsg, 2, set1, {0x95, 0x96}, 0, kSaved},
        {Driver::offline, tolva::kPlain, 1, set2_shared, {0x96, 0x95}, 0, kSaved},
        {Driver::offline, tolva::kPlain, 2, set1, {0x95, 0x96}, 0, kSaved},
        // The image's MPI and PEP firmware differ from the adapter's: a reboot brings them in.
        {Driver::online, tolva::kBsg, 1, set2, {0x96, 0x95}, 201, kReboot},
        {Driver::online, tolva::kBsg, 2, set1, {0x95, 0x96}, 201, kReboot},
        {Driver::online, tolva::kPlain, 1, set2_shared, {0x96, 0x95}, 201, kReboot},
        {Driver::online, tolva::kPlain, 2, set1, {0x95, 0x96}, 201, kReboot},
        {Driver::offline, tolva::kBsg, 1, {0x9F, 0x09, 0xE5, 0xD3, 0xF1, 0x02, 0x02}, {0x96, 0x95}, 0, kSaved,
         &twoFirmwares},
        {Driver::offline, tolva::kPlain, 2, {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x01, 0x01}, {0x95, 0x96}, 0, kSaved,
         &twoFirmwares},
        {Driver::online, tolva::kBsg, 1, {0x9F, 0x09, 0xE5, 0xD3, 0xF1, 0x02, 0x02}, {0x96, 0x95}, 201, kReboot,
         &twoFirmwares},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(name_of(c.drv)) + " " + c.pci + " set " + std::to_string(c.active) +
                     (c.image ? " two FC firmware entries" : ""));
        start(c.active);
        const sweep::Outcome o = run(c.drv, c.pci, (c.image ? *c.image : b).file);
        EXPECT_EQ(o.status, c.rc) << o.console;
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        std::vector<uint32_t> want = c.components;
        want.insert(want.end(), c.status.begin(), c.status.end());
        for (uint32_t code : {0xDFu, 0x14u, 0x16u, 0xD4u, 0xD6u}) want.push_back(code);
        EXPECT_EQ(written(c.pci), want);
        // The written set is in force, one generation above both; the record
        // switched off keeps its own.
        const uint32_t on = c.active == 1 ? 0x96 : 0x95, off = c.active == 1 ? 0x95 : 0x96;
        EXPECT_EQ(record(c.pci, on).mask, 1);
        EXPECT_EQ(record(c.pci, on).gen, 3);
        EXPECT_EQ(record(c.pci, off).mask, 0);
        EXPECT_EQ(record(c.pci, off).gen, 2);
        ACTIVE_REGIONS now{};
        ASSERT_EQ(CoreGetAdapterFlashActiveRegions(engine->device(c.pci), &now), 0);
        EXPECT_EQ(now.ActiveGlobalRegions, c.active == 1 ? 2 : 1);
        // The boot code carries the stamped layout table behind it.
        const uint32_t boot = c.active == 1 ? 0x09 : 0x07;
        const size_t len = b.component(0x07).size();
        const Bytes behind = region(c.pci, boot, len + 4);
        EXPECT_TRUE(std::equal(behind.end() - 4, behind.end(), "ZILT"));
        EXPECT_EQ(token_of(engine->device(c.pci)), 0u);
    }
}

// The image-status records before the update decide the set written; every
// rule of the reader names the written set afterwards.
TEST_F(TolvaUpdate, StatusRecordRules) {
    const Built b = build(tolva_image());
    const Bytes erased(16, 0xFF);
    struct Case {
        const char *what;
        tolva::Records recs;
        int bsgActive;  // what the driver answers
        uint32_t on;    // the record made active
        uint16_t gen;
    };
    const Case cases[] = {
        {"primary active, erased secondary", {tolva::status_record(true, 3), erased}, 1, 0x96, 4},
        {"secondary active", {tolva::status_record(false, 2), tolva::status_record(true, 8)}, 2, 0x95, 9},
        {"both active at equal generations", {tolva::status_record(true, 4), tolva::status_record(true, 4)}, 1, 0x96,
         5},
        {"generation at the top", {tolva::status_record(false, 1), tolva::status_record(true, 0xFFFE)}, 2, 0x95, 1},
    };
    for (Driver drv : {Driver::offline, Driver::online}) {
        for (const Case &c : cases) {
            for (const char *pci : {tolva::kBsg, tolva::kPlain}) {
                SCOPED_TRACE(std::string(name_of(drv)) + " " + pci + " " + c.what);
                start(1, &c.recs);
                const uint8_t a = uint8_t(c.bsgActive);
                engine->bsg()->set_active_regions({a, a, a, a, a, a});
                const sweep::Outcome o = run(drv, pci, b.file);
                EXPECT_TRUE(o.success) << o.console;
                const std::vector<uint32_t> w = written(pci);
                // The set reported in force is never written.
                const uint32_t runningBoot = c.on == 0x96 ? 0x07 : 0x09;
                EXPECT_EQ(std::count(w.begin(), w.end(), runningBoot), 0);
                const uint32_t off = c.on == 0x96 ? 0x95 : 0x96;
                EXPECT_EQ(record(pci, c.on).mask, 1);
                EXPECT_EQ(record(pci, c.on).gen, c.gen);
                EXPECT_TRUE(record(pci, c.on).valid);
                EXPECT_EQ(record(pci, off).mask, 0);
                EXPECT_TRUE(record(pci, off).valid);
                ACTIVE_REGIONS now{};
                ASSERT_EQ(CoreGetAdapterFlashActiveRegions(engine->device(pci), &now), 0);
                EXPECT_EQ(now.ActiveGlobalRegions, c.on == 0x96 ? 2 : 1);
            }
        }
    }
}

// Answers the tests script; the rest are the real calls.
uint32_t g_write_region = 0;
SD_UINT32 tolva_write(int d, SD_UINT16 r, SD_PUINT8 b, SD_UINT32 n, SD_UINT32 region) {
    if (!g_write || (g_write_region != 0 && g_write_region != region)) return SDUpdateOptionRomEx2(d, r, b, n, region);
    // "Flashed but not activated" is an answer to a write that was made.
    if (g_write == 0x20000100) {
        const SD_UINT32 st = SDUpdateOptionRomEx2(d, r, b, n, region);
        return st ? st : g_write;
    }
    return g_write;
}
// A layout without the regions named in g_dropped.
std::vector<uint32_t> g_dropped;
bool g_no_layout = false;
SD_UINT32 tolva_layout(int d, SD_UINT32 p, PSDM_OPT_ROM_LAYOUT l) {
    if (g_no_layout) return 0x20000066;
    const SD_UINT32 st = SDGetOptionRomLayout(d, p, l);
    if (st != 0 || g_dropped.empty()) return st;
    SD_UINT32 n = 0;
    for (SD_UINT32 i = 0; i < l->NoOfRegions; ++i) {
        const SDM_OPT_ROM_REGION e = l->Region[i];
        if (std::find(g_dropped.begin(), g_dropped.end(), e.Region) == g_dropped.end()) l->Region[n++] = e;
    }
    l->NoOfRegions = n;
    return st;
}
// What the online driver last sent with the FC firmware's attributes.
struct SentAttributes {
    bool sent = false;
    uint64_t attributes = 0;
    uint32_t outage = 0;
} g_sent;
SD_UINT32 tolva_attributes(int d, SD_UINT32 p, SD_UINT64 a, SD_UINT32 o) {
    g_sent = {true, a, o};
    return scripted_attributes(d, p, a, o);
}
const region_api_calls kTolvaScripted = {SDUpdateOptionRomEx, tolva_write, tolva_layout, scripted_activate,
                                         tolva_attributes};

// How the online update ends, by the answers it gets. The adapter runs the
// image's MPI and PEP firmware already, so only the activation decides. The
// FC firmware's attributes are those of its header for the Tolva code 0x40,
// sent with an allowed outage of 400.
TEST_F(TolvaUpdate, OnlineOutcomes) {
    const Built b = build(tolva_image());
    // Five more FC firmware entries: eleven regions written, more than a set holds.
    const Built eleven = build(tolva_image_with(0x01, 5));
    const char *pci = tolva::kBsg;
    const std::string failed = "Flash update failed with HBA instance " +
                               std::to_string(engine->device(pci)->DeviceNumber) + ". Error (0x20000066)";
    struct Case {
        const char *what;
        uint32_t activate, write, write_region, attributes;
        bool late;  // the session's time runs out before its end
        const char *fault;
        Fault f;
        uint32_t rc;
        bool switched, token_cleared;
        std::string line;  // empty: no closing line
        bool attributesSent = true;
        const Bytes *file = nullptr;  // null: the family's image
    };
    const Case cases[] = {
        {"activated", 0, 0, 0, 0, 0, nullptr, {}, 0, true, true, kSaved},
        {"flashed, not activated", 0x20000100, 0, 0, 0, 0, nullptr, {}, 201, true, true, kReboot},
        {"the generic error", 0x20000063, 0, 0, 0, 0, nullptr, {}, 523, true, true, kReboot},
        {"another activation failure", 0x20000066, 0, 0, 0, 0, nullptr, {}, 524, true, true, failed},
        {"lockdown", 0, 0x20000113, 0, 0, 0, nullptr, {}, 467, false, false, "", false},
        {"a write refused", 0, 0x20000066, 0x09, 0, 0, nullptr, {}, 458, false, false, "", false},
        {"firmware attributes refused", 0, 0, 0, 0x20000066, 0, nullptr, {}, 459, false, false, ""},
        {"session end refused after the switch", 0, 0, 0, 0, true, nullptr, {}, 201, true, false, kReboot},
        {"MPI firmware reads back wrong", 0, 0, 0, 0, 0, "optrom.region_read:211", reads_back_wrong(4), 511, false,
         false, "", false},
        // Neither switched to nor activated: the status step is skipped.
        {"eleven regions written", 0, 0, 0, 0, 0, nullptr, {}, 514, false, false, "", true, &eleven.file},
    };
    region_api_install(&kTolvaScripted);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        run_image_components(b, pci, 1);
        const Bytes mpi = region(pci, 0xD3, 0x10000);
        g_activate = c.activate, g_write = c.write, g_write_region = c.write_region, g_attributes = c.attributes;
        g_sent = {};
        if (c.fault) sim().faults().add(c.fault, c.f);
        // Held: the memo block's write, after the last one that needs the token.
        std::optional<LeaseRunsOut> late;
        if (c.late) late.emplace(sim(), "optrom.region_write:223");
        const sweep::Outcome o = run(Driver::online, pci, c.file ? *c.file : b.file);
        late.reset();
        EXPECT_EQ(g_sent.sent, c.attributesSent);
        if (c.attributesSent) {
            EXPECT_EQ(g_sent.attributes, kRunning);
            EXPECT_EQ(g_sent.outage, 400u);
        }
        g_activate = g_write = g_write_region = g_attributes = 0;
        sim().faults().clear();
        EXPECT_EQ(o.status, c.rc) << o.console;
        if (c.line.empty()) {
            EXPECT_EQ(o.console.find("Flash update complete"), std::string::npos) << o.console;
        } else {
            EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        }
        const std::vector<uint32_t> w = written(pci);
        EXPECT_EQ(std::count(w.begin(), w.end(), 0x96u), c.switched ? 1 : 0);
        EXPECT_EQ(record(pci, 0x95).mask, c.switched ? 0 : 1);
        // A failure at the shared MPI firmware or before it leaves it as it
        // was (the FC firmware's attributes are sent after it is written).
        if (!c.switched && !c.attributes) {
            EXPECT_EQ(region(pci, 0xD3, 0x10000), mpi);
        }
        EXPECT_EQ(token_of(engine->device(pci)) == 0, c.token_cleared);
        if (!c.token_cleared) {
            SDEndFlashUpdate(engine->device(pci)->DeviceHandle, 0, token_of(engine->device(pci)));
            UpdateFlashAccessAdapterEntry(engine->device(pci), 0);
        }
    }
}

// How the offline update ends, by the answers its writes get.
TEST_F(TolvaUpdate, OfflineOutcomes) {
    const Built b = build(tolva_image());
    const char *pci = tolva::kPlain;
    struct Case {
        const char *what;
        uint32_t write, write_region;
        std::vector<uint32_t> dropped;
        const char *fault;
        Fault f;
        int32_t disableReset;
        uint32_t rc;
        bool switched;
        std::string line;
        const Bytes *file = nullptr;  // null: the family's image
        bool memoAndVpdLeft = false;  // neither the memo block nor a VPD copy written
    };
    // Five more FC firmware entries: eleven regions written, more than a set
    // holds. The sets are switched, the memo block and the VPD left alone.
    const Built eleven = build(tolva_image_with(0x01, 5));
    const Case cases[] = {
        {"flashed, not activated", 0x20000100, 0, {}, nullptr, {}, 0, 0, true, kReboot},
        {"a reset held back by the caller", 0, 0, {}, nullptr, {}, 1, 0, true, kReboot},
        {"lockdown", 0x20000113, 0, {}, nullptr, {}, 0, 467, false, kVpdErrors},
        {"signature refused", 0x20000066, 0x9F, {}, nullptr, {}, 0, 510, false, kVpdErrors},
        {"extended MPI firmware refused", 0x20000066, 0xE5, {}, nullptr, {}, 0, 511, false, kVpdErrors},
        {"FC firmware refused", 0x20000066, 0x02, {}, nullptr, {}, 0, 459, false, kVpdErrors},
        {"MPI firmware reads back wrong", 0, 0, {}, "optrom.region_read:211", reads_back_wrong(2), 0, 511, false,
         kVpdErrors},
        // Stored wrong behind the device API's own read-back: the driver's verify finds it.
        {"boot code stored wrong", 0, 0, {}, "optrom.region_write:9", Fault::hidden_store(64, 0x01, 1), 0, 458,
         false, kVpdErrors},
        {"no boot code of the set in force to keep the defaults from", 0, 0, {0x07}, nullptr, {}, 0, 458, false,
         kVpdErrors},
        {"all VPD copies gone from the layout", 0, 0, {0x14, 0x16, 0xD4, 0xD6}, nullptr, {}, 0, 0, true, kVpdErrors},
        // A failed stamp of a copy is not made good by the copies after it,
        // nor a failed memo block by good stamps.
        {"first VPD copy refused, the others stamped", 0, 0, {}, "optrom.region_write:20", Fault::refuse(1), 0, 0,
         true, kVpdErrors},
        {"memo block refused", 0, 0, {}, "optrom.region_write:223", Fault::refuse(1), 0, 0, true, kVpdErrors},
        {"eleven regions written", 0, 0, {}, nullptr, {}, 0, 0, true, kVpdErrors, &eleven.file, true},
    };
    region_api_install(&kTolvaScripted);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        const Bytes mpi = region(pci, 0xD3, 0x10000);
        g_write = c.write, g_write_region = c.write_region;
        g_dropped = c.dropped;
        if (c.fault) sim().faults().add(c.fault, c.f);
        const sweep::Outcome o = run(Driver::offline, pci, c.file ? *c.file : b.file, c.disableReset);
        g_write = g_write_region = 0;
        g_dropped.clear();
        sim().faults().clear();
        EXPECT_EQ(o.status, c.rc) << o.console;
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        EXPECT_EQ(record(pci, 0x96).mask, c.switched ? 1 : 0);
        EXPECT_EQ(record(pci, 0x95).mask, c.switched ? 0 : 1);
        if (c.memoAndVpdLeft) {
            const std::vector<uint32_t> w = written(pci);
            for (uint32_t code : {0xDFu, 0x14u, 0x16u, 0xD4u, 0xD6u}) EXPECT_EQ(std::count(w.begin(), w.end(), code), 0);
        }
        // The shared MPI firmware is put back when its own write fails, and
        // untouched by a failure before it.
        if (!c.switched && c.write_region != 0x02) {
            EXPECT_EQ(region(pci, 0xD3, 0x10000), mpi);
        }
    }
}

// The offline driver's VPD result: a copy that is not valid is passed over,
// a blank one counting as stamped, and the last copy looked at decides the
// closing line; the update itself succeeds either way.
TEST_F(TolvaUpdate, OfflineVpdCopiesLastOneDecides) {
    const Built b = build(tolva_image());
    const char *pci = tolva::kPlain;
    const Bytes blank(0x200, 0xFF), corrupt(0x200, 0x11);
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, const Bytes *>> copies;  // laid over the valid ones
        std::vector<uint32_t> stamped;
        std::string line;
    };
    const Case cases[] = {
        {"every copy blank", {{0x14, &blank}, {0x16, &blank}, {0xD4, &blank}, {0xD6, &blank}}, {}, kSaved},
        {"the first copy corrupt", {{0x14, &corrupt}}, {0x16, 0xD4, 0xD6}, kSaved},
        {"the last copy blank, the first corrupt", {{0x14, &corrupt}, {0xD6, &blank}}, {0x16, 0xD4}, kSaved},
        {"the last copy corrupt", {{0xD6, &corrupt}}, {0x14, 0x16, 0xD4}, kVpdErrors},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        start(1);
        for (auto [code, bytes] : c.copies) sim().flash(pci).place(start_of(pci, code), *bytes);
        const sweep::Outcome o = run(Driver::offline, pci, b.file);
        EXPECT_EQ(o.status, 0u) << o.console;
        EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
        EXPECT_EQ(record(pci, 0x96).mask, 1);
        std::vector<uint32_t> vpd;
        for (uint32_t code : written(pci))
            if (std::find(std::begin(tolva::kVpd), std::end(tolva::kVpd), code) != std::end(tolva::kVpd))
                vpd.push_back(code);
        EXPECT_EQ(vpd, c.stamped);
    }
}

// Refusals before any write: each with its line and status, the flash untouched.
TEST_F(TolvaUpdate, RefusedBeforeAnyWrite) {
    const Built good = build(tolva_image());
    dvsim::Image too_long = tolva_image();
    for (dvsim::Component &c : too_long.components)
        if (c.region == 0xE1) c.bytes.assign(0x10001, 0x5A);
    SDMDevice *d = engine->device(tolva::kPlain);
    SDMDevice *nocaps = engine->device(kNoCaps);
    uint8_t saved[2] = {};
    struct Case {
        const char *what;
        std::vector<Driver> drivers;
        Bytes file;
        std::function<void()> arrange, undo;
        uint32_t rc;
        std::string line;
        const char *pci = tolva::kPlain;
    };
    const Case cases[] = {
        {"no flash layout", {Driver::offline, Driver::online}, good.file,
         [] { g_no_layout = true; }, [] { g_no_layout = false; }, 38,
         "Unable to validate flash layout tables of HBA instance"},
        {"active set unknown", {Driver::offline, Driver::online}, good.file,
         [] { sim().faults().add("optrom.region_read:149", Fault::refuse()); }, [] { sim().faults().clear(); }, 36,
         "Unable to determine the active image set of HBA instance"},
        {"no secondary status region", {Driver::offline, Driver::online}, good.file, [] { g_dropped = {0x96}; },
         [] { g_dropped.clear(); }, 115, "Image status region 0x96 is not in the flash layout of HBA instance"},
        {"a component longer than its region", {Driver::offline, Driver::online}, build(too_long).file, [] {}, [] {},
         34, "Incompatible flash image (Region size mismatched)!"},
        {"not an image", {Driver::offline, Driver::online}, Bytes(4096, 0x11), [] {}, [] {}, 450,
         "File signature or layout does not match"},
        // The trunking PEP firmware's second-set code is never written.
        {"an entry of code 0x67", {Driver::offline, Driver::online}, build(tolva_image_with(0x67, 1)).file, [] {},
         [] {}, 505, "Incorrect flash image (Adapter chip revision does not match with image chip revision)!"},
        // On the board without online update: the IDs are checked first.
        {"NVRAM vendor ID differs", {Driver::online}, good.file,
         [&] {
             std::memcpy(saved, nocaps->DeviceCurrentNVRAM + 504, 2);
             nocaps->DeviceCurrentNVRAM[504] = 0x34;
         },
         [&] { std::memcpy(nocaps->DeviceCurrentNVRAM + 504, saved, 2); }, 11,
         "Adapter subsystem vendor Id mismatched (pci ssvid=0xc3d5 nvram ssvid=0xc334\n", kNoCaps},
        // Then the capability, before the file is read: a file that is no
        // image at all does not change the answer.
        {"the running firmware offers no online update", {Driver::online}, Bytes(4096, 0x11), [] {}, [] {}, 1203,
         "Option is unsupported with this HBA (instance " + std::to_string(nocaps->DeviceNumber) + " - DV2692)!\n",
         kNoCaps},
        {"another session holds the adapter", {Driver::online}, good.file,
         [&] {
             uint32_t t = 0;
             SDStartFlashUpdate(d->DeviceHandle, 0, &t);
             saved[0] = uint8_t(t), saved[1] = uint8_t(t >> 8);
         },
         [&] { SDEndFlashUpdate(d->DeviceHandle, 0, uint32_t(saved[0]) | uint32_t(saved[1]) << 8); }, 525,
         "Flash update session in progress, please wait 15 minutes and try again."},
    };
    region_api_install(&kTolvaScripted);
    for (const Case &c : cases) {
        for (Driver drv : c.drivers) {
            SCOPED_TRACE(std::string(name_of(drv)) + " " + c.what);
            start(1);
            const Bytes before = sim().flash(c.pci).snapshot();
            c.arrange();
            const sweep::Outcome o = run(drv, c.pci, c.file);
            c.undo();
            EXPECT_EQ(o.status, c.rc) << o.console;
            EXPECT_NE(o.console.find(c.line), std::string::npos) << o.console;
            EXPECT_TRUE(written(c.pci).empty());
            EXPECT_TRUE(sim().flash(c.pci).snapshot() == before);
        }
    }
    EXPECT_EQ(TolvaFlashUpdate(nullptr, "x", 0), 8);
    EXPECT_EQ(TolvaOnlineFlashUpdate(nullptr, "x", 0), 8);
}

// A PLDM package header in front changes nothing the online driver writes.
TEST_F(TolvaUpdate, PldmWrappedImageWritesWhatTheBareOneDoes) {
    dvsim::Image wrapped = tolva_image();
    wrapped.pldm = true;
    std::vector<std::vector<uint32_t>> writes;
    for (const Bytes &file : {build(tolva_image()).file, build(wrapped).file}) {
        start(1);
        EXPECT_EQ(run(Driver::online, tolva::kBsg, file).status, 201u);
        writes.push_back(written(tolva::kBsg));
    }
    EXPECT_EQ(writes[0], writes[1]);
}

// The drivers' own waits, in order.
TEST_F(TolvaUpdate, Waits) {
    const Built b = build(tolva_image());
    struct Case {
        Driver drv;
        std::vector<double> want;
    };
    // Offline: 5 s after each of the six components, 2 s after each status
    // region, 10 s before the memo block, 5 s after each VPD stamping.
    std::vector<double> offline(6, 5.0);
    for (double w : {2.0, 2.0, 10.0, 5.0, 5.0, 5.0, 5.0}) offline.push_back(w);
    // Online: 5 s after each component and after the loop, 2 s after each
    // status region and after the step, 1 s per VPD copy verified.
    std::vector<double> online(7, 5.0);
    for (double w : {2.0, 2.0, 2.0, 1.0, 1.0, 1.0, 1.0}) online.push_back(w);
    for (const Case &c : {Case{Driver::offline, offline}, Case{Driver::online, online}}) {
        SCOPED_TRACE(name_of(c.drv));
        start(1);
        run_image_components(b, tolva::kBsg, 1);
        sim().clear_sleeps();
        const sweep::Outcome o = run(c.drv, tolva::kBsg, b.file);
        ASSERT_TRUE(o.success) << o.console;
        // The write wrappers' own retry waits for the chip's reset come first.
        const std::vector<double> got = sim().sleeps();
        ASSERT_GE(got.size(), c.want.size());
        EXPECT_EQ(std::vector<double>(got.end() - long(c.want.size()), got.end()), c.want);
    }
}

// The online driver's console, line by line where the Part fixes it.
TEST_F(TolvaUpdate, OnlineConsole) {
    const Built b = build(tolva_image());
    start(1);
    const sweep::Outcome o = run(Driver::online, tolva::kBsg, b.file);
    ASSERT_EQ(o.status, 201u) << o.console;
    const char *in_order[] = {
        "Validating Flash Image File... \nSuccess",
        "Updating Adapter Signature... \nSuccess",
        "Updating Adapter FC Boot Code... \nSuccess",
        "Verifying Adapter FC Boot Code... \nSuccess\nBIOS version: 03.10\nEFI version: 04.20\n",
        "Verifying Adapter MPI Fw... \nSuccess",
        "Verifying Adapter PEP Fw... \nSuccess",
        "Verifying Adapter FC RISC Fw... \nSuccess",
        "Updating Adapter Secondary Image Status... \nSuccess",
        "Verifying Adapter Secondary Image Status...\nSuccess",
        "Updating Adapter Primary Image Status... \nSuccess",
        "Verifying Adapter Primary Image Status...\nSuccess",
        "Updating Adapter FC VPD 0... \nSuccess",
        "Verifying Adapter FC VPD 0...\nSuccess",
        "Verifying Adapter FC VPD 3...\nSuccess",
    };
    size_t at = 0;
    for (const char *line : in_order) {
        const size_t found = o.console.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << o.console;
        at = found;
    }
}

// The update loop runs the online driver when the running firmware has the
// update capability, the offline one on the board whose firmware refused it;
// either writes the set not in force.
TEST_F(TolvaUpdate, DriverChoiceThroughTheUpdateLoop) {
    const Built b = build(tolva_image());
    struct Case {
        const char *pci;
        const char *driver, *other;
    };
    for (const Case &c : {Case{tolva::kPlain, "TolvaOnlineFlashUpdate: ", "TolvaFlashUpdate: "},
                          Case{kNoCaps, "TolvaFlashUpdate: ", "TolvaOnlineFlashUpdate: "}}) {
        SCOPED_TRACE(c.driver);
        start(1);
        SDMDevice *d = engine->device(c.pci);
        if (AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(d)) e->EnableStatus = 1;
        const std::string path = dir.file("image.mbi");
        write_file(path, b.file);
        addUserOptionROMRequest("all", path.c_str());
        uint16_t updated = 0;
        LogCapture log;
        const int32_t rc = updateOptionROMSingleHBA(d, path.c_str(), &updated, 0, 0);
        EXPECT_TRUE(rc == 0 || rc == 201) << rc << log.text();
        EXPECT_TRUE(log.has(c.driver));
        EXPECT_FALSE(log.has(c.other));
        const std::vector<uint32_t> w = written(c.pci);
        EXPECT_EQ(std::vector<uint32_t>(w.begin(), w.begin() + std::min<long>(6, long(w.size()))),
                  (std::vector<uint32_t>{0x9F, 0x09, 0xE5, 0xD3, 0xD1, 0x02}));
        freeUserOptionROMReq();
    }
}

TEST(TolvaSequences, LogListsPerSet) {
    std::vector<uint32_t> seq(14, 7);
    InitTolvaSecuredOnlineFlashUpdateSequence(seq, 0, 2);
    EXPECT_EQ(seq, (std::vector<uint32_t>{0x9F, 0x09, 0xE1, 0xD3, 0xD1, 0x68, 0x02, 0x95, 0x96, 0x50, 0x52, 0xD8, 0xDA, 0}));
    {
        LogCapture log;
        InitTolvaSecuredOnlineFlashUpdateSequence(seq, 0, 3);
        EXPECT_TRUE(log.has("InitTolvaSecuredOnlineFlashUpdateSequence: Uninitialize!")) << log.text();
    }
    EXPECT_EQ(seq, std::vector<uint32_t>(14, 0));
    // The VPD copies belong to the PCI functions: the same for both sets; any
    // other set leaves the array alone.
    std::vector<uint32_t> vpd(4, 9);
    {
        LogCapture log;
        InitTolvaVpdUpdateSequence(vpd, 0, 3);
        EXPECT_TRUE(log.has("InitTolvaVpdUpdateSequence: Uninitialize!")) << log.text();
    }
    EXPECT_EQ(vpd, std::vector<uint32_t>(4, 9));
    InitTolvaVpdUpdateSequence(vpd, 0, 2);
    EXPECT_EQ(vpd, (std::vector<uint32_t>{0x14, 0x16, 0xD4, 0xD6}));
}

}  // namespace
