// Target discovery over the simulator (a sysfs port with bsg, its remote
// target's LUNs behind sg nodes): the readiness tests row by row with their
// 1-second waits on the virtual clock, and a whole start-up with the option on
// that fills the target and LUN lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/core_disc.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "sim/sim_scsi.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char *kDiscFleet = R"({ "adapters": [ { "serial_num": "DSC0000A00001", "transport": "sysfs-bsg",
  "device_id": "0x7520",
  "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
    "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
    "rports": [ { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00",
                  "port_id": "0x010300", "target": 0,
                  "luns": [ { "lun": 0, "block": "sdb", "generic": "sg0" },
                            { "lun": 1, "generic": "sg1" }, { "lun": 2, "block": "x" } ] } ] } ] } ] })";

const uint8_t kWwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};

class DiscSim : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kDiscFleet));
        bsg = dvsim::install_bsg_vendor(*sim);
        scsi = dvsim::install_scsi_targets(*sim);
        scsi->on([this](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
            if (r.cdb.empty())
                return std::nullopt;
            if (r.cdb[0] == 0x00) {
                tur_luns.push_back(r.lun);
                if (tur.empty())
                    return std::nullopt;
                dvsim::SgAnswer a = tur.front();
                if (tur.size() > 1 || !tur_sticky)
                    tur.pop_front();
                return a;
            }
            if (extra)
                return extra(r);
            return std::nullopt;
        });
    }
    void TearDown() override {
        RemoveAllDevicesFromDeviceList();
        if (api_priv_database)
            dvapi_unload_lib();
        scsi.reset();
        bsg.reset();
        sim.reset();
    }
    static dvsim::SgAnswer check(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
        return dvsim::SgAnswer::check_condition(dvsim::fixed_sense(key, asc, ascq));
    }
    static dvsim::SgAnswer status(uint8_t s) {
        dvsim::SgAnswer a;
        a.status = s;
        return a;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::ScsiTargets> scsi;
    std::deque<dvsim::SgAnswer> tur;
    bool tur_sticky = false; // the last answer repeats
    std::vector<unsigned> tur_luns;
    std::function<std::optional<dvsim::SgAnswer>(const dvsim::SgRequest &)> extra;
};

TEST_F(DiscSim, ReadinessRowsWithTheirWaits) {
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    SDMDevice dev{};
    dev.DeviceHandle = h;
    SDMTarget target{};
    std::memcpy(target.DiscTargetProperty.PortWWN, kWwpn, 8);

    struct Row {
        const char *what;
        bool lun_test;
        std::vector<dvsim::SgAnswer> answers;
        bool sticky;
        int32_t result;
        int32_t passive;
        size_t turs;
        std::vector<double> sleeps;
        unsigned last_lun;
    };
    const dvsim::SgAnswer good{};
    const std::vector<double> ten_waits(10, 1.0);
    const Row rows[] = {
        {"target: good", false, {good}, false, 0, 0, 1, {}, 0},
        {"target: reservation conflict", false, {status(0x18)}, false, 0, 0, 1, {}, 0},
        {"target: not ready, becoming ready", false, {check(2, 0x04)}, false, 0, 0, 1, {}, 0},
        {"target: illegal request, 04", false, {check(5, 0x04)}, false, 0, 0, 1, {}, 0},
        {"target: LUN not supported", false, {check(5, 0x25)}, false, 0, 0, 1, {}, 0},
        {"target: illegal request 20/00", false, {check(5, 0x20)}, false, 0, 0, 1, {}, 0},
        {"target: no sense", false, {check(0, 0)}, false, 0, 0, 1, {}, 0},
        {"target: medium not present", false, {check(3, 0x3A)}, false, 0, 0, 1, {}, 0},
        {"target: unit attention, then good", false, {check(6, 0x29), good}, false, 0, 0, 2, {1}, 0},
        {"target: unit attention every time", false, {check(6, 0x29)}, true, -1, 0, 10, ten_waits, 0},
        {"target: access denied on LUN 0, good on LUN 1", false,
         std::vector<dvsim::SgAnswer>(10, check(2, 0x20)), false, 0, 0, 11, {}, 1},
        {"target: LUN not configured on LUN 0 only", false,
         std::vector<dvsim::SgAnswer>(10, check(2, 0x68)), false, 0, 0, 11, {}, 1},
        {"target: hardware error", false, {check(4, 0x44)}, false, -1, 0, 1, {}, 0},
        // LUN 2 has no sg node: its command fails before reaching the target.
        {"target: access denied on LUNs 0 and 1, no LUN 2", false, {check(2, 0x20)}, true, -1, 0, 20, {}, 1},
        {"LUN: good", true, {good}, false, 0, 0, 1, {}, 1},
        {"LUN: reservation conflict", true, {status(0x18)}, false, 0, 0, 1, {}, 1},
        {"LUN: medium not present", true, {check(2, 0x3A)}, false, 0, 0, 1, {}, 1},
        {"LUN: not ready 04 is a passive path", true, {check(2, 0x04)}, false, 0, 1, 1, {}, 1},
        {"LUN: illegal request 04 is a passive path", true, {check(5, 0x04)}, false, 0, 1, 1, {}, 1},
        {"LUN: unit attention retried at once", true, {check(6, 0x29), good}, false, 0, 0, 2, {}, 1},
        {"LUN: unit attention every time", true, {check(6, 0x29)}, true, -1, 0, 10, {}, 1},
        {"LUN: LUN not supported", true, {check(5, 0x25)}, false, -1, 0, 1, {}, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        tur.assign(r.answers.begin(), r.answers.end());
        tur_sticky = r.sticky;
        tur_luns.clear();
        sim->clear_sleeps();
        int32_t passive = 7;
        const int32_t got = r.lun_test ? CheckLunReady(&dev, &target, 1, &passive) : CheckTargetReady(&dev, &target);
        EXPECT_EQ(got, r.result);
        if (r.lun_test) {
            EXPECT_EQ(passive, r.passive);
        }
        EXPECT_EQ(tur_luns.size(), r.turs);
        if (!tur_luns.empty()) {
            EXPECT_EQ(tur_luns.back(), r.last_lun);
        }
        EXPECT_EQ(sim->sleeps(), r.sleeps);
    }
}

TEST(TurClassifier, BusyWaitsOnBothTests) {
    const uint8_t none[80] = {};
    EXPECT_EQ(CoreClassifyTargetTur(0x20000067, none), sdm_tur::wait_retry);
    EXPECT_EQ(CoreClassifyLunTur(0x20000067, none), sdm_tur::wait_retry);
    EXPECT_EQ(CoreClassifyTargetTur(0x20000075, none), sdm_tur::fail);
    EXPECT_EQ(CoreClassifyLunTur(0x20000075, none), sdm_tur::fail);
}

// A start-up with discovery on: the target with its identity, LUN 0 a disk
// of more than 2 TiB (READ CAPACITY(16)) with a 40-byte identifier and an OS
// name, LUN 1 named by its sg node, LUN 2 without an sg node (not reached) and
// a name too short to be one ("/dev/x;").
TEST_F(DiscSim, StartUpWithDiscoveryFillsTheLists) {
    Bytes id_page(64, 0);
    id_page[1] = 0x83;
    id_page[3] = 44;
    id_page[7] = 40;
    for (int i = 0; i < 40; i++)
        id_page[8 + i] = static_cast<uint8_t>(0xA0 + i);
    extra = [&](const dvsim::SgRequest &r) -> std::optional<dvsim::SgAnswer> {
        dvsim::SgAnswer a;
        if (r.cdb[0] == 0x12 && r.cdb.size() > 2 && (r.cdb[1] & 1) && r.cdb[2] == 0x83) {
            a.din = id_page;
            return a;
        }
        if (r.cdb[0] == 0x25 && r.lun == 0) {
            a.din = Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 2, 0};
            return a;
        }
        if (r.cdb[0] == 0x9E && r.lun == 0) {
            Bytes d(32, 0);
            d[3] = 0x01; // last LBA 0x1_0000_0000
            d[10] = 0x02;
            a.din = d;
            return a;
        }
        return std::nullopt;
    };
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(1);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    ASSERT_EQ(g_DeviceList.count, 1u);
    const SDMDevice *d = g_DeviceList.firstDevice;
    ASSERT_EQ(d->TargetList.count, 1u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(std::memcmp(t->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_READY, SDM_TARGET_READY);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->TargetVendorID), 5), "DVSIM");
    EXPECT_EQ(t->TargetType, 0u);
    EXPECT_EQ(t->TargetAbilityFlags & SDM_TARGET_ABILITY_DISCOVERED, SDM_TARGET_ABILITY_DISCOVERED);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(t->SerialNumber), t->SerialSize), "SIM5-0-0");
    ASSERT_EQ(t->LunList.count, 2u);
    const SDMLun *l0 = t->LunList.firstLun;
    const SDMLun *l1 = l0->next;
    EXPECT_EQ(l0->LunID, 0);
    EXPECT_EQ(l0->LunMaxLogicalBlockAddress, 0x100000000ull);
    EXPECT_EQ(l0->LunBytesPerBlock, 0x200u);
    EXPECT_EQ(l0->LunWWULNSize, 32);
    EXPECT_EQ(l0->WWULN[31], 0xA0 + 31);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(l0->LunOSSDeviceName)).rfind("/dev/sdb;", 0), 0u);
    EXPECT_EQ(l1->LunID, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(l1->LunOSSDeviceName)), "/dev/sg1;");
    uint8_t name[256];
    std::memset(name, 0xEE, sizeof name);
    SDMDevice *dm = g_DeviceList.firstDevice;
    EXPECT_EQ(GetSingleTargetsOSMapping(dm, dm->TargetList.firstTarget, 2, name), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name)), "/dev/x;");
    EXPECT_EQ(l1->LunMaxLogicalBlockAddress, dvsim::ScsiTargets::kBlocks - 1);
}

} // namespace

namespace {

// A target that never answers TEST UNIT READY is kept, unprobed: "N/A" for
// its identity and no LUNs.
TEST_F(DiscSim, StartUpKeepsATargetThatIsNotReady) {
    tur.assign({check(4, 0x44)});
    tur_sticky = true;
    ASSERT_EQ(CoreInitialize(), 0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    ASSERT_EQ(g_DeviceList.count, 1u);
    const SDMDevice *d = g_DeviceList.firstDevice;
    ASSERT_EQ(d->TargetList.count, 1u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(std::memcmp(t->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_READY, 0u);
    for (const uint8_t *text : {t->TargetVendorID, t->TargetProductID, t->TargetRevision})
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(text)), "N/A");
    EXPECT_EQ(t->LunList.count, 0u);
}

// With the option off, as every engine run has it, no SCSI command reaches a
// target and the lists stay empty.
TEST_F(DiscSim, StartUpWithDiscoveryOffSendsNoScsi) {
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    CoreSetTargestLUNDiscoveryOption(1);
    ASSERT_EQ(g_DeviceList.count, 1u);
    EXPECT_EQ(g_DeviceList.firstDevice->TargetList.count, 0u);
    EXPECT_TRUE(scsi->requests().empty());
}

} // namespace

namespace {

// A target that denies access on every LUN number gets 10 TEST UNIT READY
// commands on each of the 4096: bounded, as specified. Over the ioctl driver,
// which reaches any LUN number.
TEST(DiscIoctl, AccessDeniedEverywhereIsBounded) {
    dvsim::Sim sim{dvsim::Fleet::from_json(R"({ "adapters": [ { "serial_num": "DSC0000A00002",
      "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7520",
      "functions": [ { "pci": "0000:03:00.0", "host": 5,
        "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" } ] } ] })")};
    auto drv = dvsim::install_ioctl_driver(sim);
    size_t turs = 0;
    uint16_t last_lun = 0;
    drv->on(0x05, [&](const dvsim::IoctlRequest &r) {
        EXT_SCSI_PASSTHRU pass{};
        std::memcpy(&pass, r.request.data(), std::min(r.request.size(), sizeof pass));
        turs++;
        last_lun = pass.FCScsiAddr.Lun;
        const Bytes sense = dvsim::fixed_sense(2, 0x20);
        pass.SenseLength = static_cast<uint16_t>(sense.size());
        std::copy(sense.begin(), sense.end(), pass.SenseData);
        dvsim::IoctlAnswer a;
        a.status = 15; // SCSI status in the detail
        a.detail = 2;
        const auto *p = reinterpret_cast<const uint8_t *>(&pass);
        a.request_back = Bytes(p, p + sizeof pass);
        return a;
    });
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    SDMDevice dev{};
    dev.DeviceHandle = h;
    SDMTarget target{};
    std::memcpy(target.DiscTargetProperty.PortWWN, kWwpn, 8);
    EXPECT_EQ(CheckTargetReady(&dev, &target), -1);
    EXPECT_EQ(turs, 10u * 4096u);
    EXPECT_EQ(last_lun, 4095);
    EXPECT_TRUE(sim.sleeps().empty());
    dvapi_unload_lib();
}

} // namespace
