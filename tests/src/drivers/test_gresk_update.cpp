// The Gresk online update over the simulated driver, judged from the flash's
// write, read and activation logs, the flash itself and the console.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

namespace {

using dvsim::Fault;
using gresk::Bytes;

constexpr uint32_t kRunning = sweep::kEngineRunningAttributes;

// The family's image with firmware whose attributes are the running ones (so
// that the activation may reset it) and the given PEP firmware version.
dvsim::Image gresk_image(uint32_t fw_attribute = kRunning) {
    dvsim::Image im = famimg::image_of(famimg::Family::Gresk);
    famimg::patchable_gresk_parts(im);
    // The default list names the boards the image serves at all.
    dvsim::CardList all = im.lists.front();
    all.card_type = 0;
    im.lists.insert(im.lists.begin(), all);
    for (dvsim::Component &c : im.components) {
        if (c.region != 0x01) continue;
        dvsim::RiscFirmware fw;
        fw.supported = FW_SUPPORTED_GRESK_EXTRA;
        fw.attribute = fw_attribute;
        fw.seg2_words = 0;
        c.bytes = dvsim::build_risc_firmware(fw);
    }
    return im;
}

void write_file(const std::string &name, const Bytes &b) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

// Where each component of a built image lies.
struct Built {
    Bytes file;
    dvsim::Layout layout;
    dvsim::Image image;
    Bytes component(uint32_t region) const {
        for (size_t i = 0; i < image.components.size(); ++i)
            if (image.components[i].region == region) return image.components[i].bytes;
        return {};
    }
};

Built build(const dvsim::Image &im) {
    Built b;
    b.image = im;
    b.file = dvsim::build_image(im, &b.layout);
    return b;
}

class GreskUpdate : public testing::Test {
protected:
    static void SetUpTestSuite() {
        engine = new sweep::EngineFleet(gresk::fleet());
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
    sweep::Outcome run(const char *pci, const Bytes &file) {
        write_file(dir.file("image.mbi"), file);
        addUserOptionROMRequest("all", dir.file("image.mbi").c_str());
        SDMDevice *d = engine->device(pci);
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
        const sweep::Outcome o = run(c.pci, b.file);
        EXPECT_EQ(o.status, 201u) << o.console;  // the reboot components differ from the adapter's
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
        // Every component region is read back after its write (the signature is not).
        const std::vector<dvsim::FlashOp> reads = sim().flash(c.pci).reads();
        for (uint32_t code : c.components) {
            if (code == 0x9E || code == 0x9F) continue;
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

}  // namespace
