// Target discovery over the simulator, the targets' answers given by the
// fleet's LUN keys: the readiness tests row by row with their 1-second waits
// on the virtual clock, on a sysfs port (sg nodes) and behind the ioctl node;
// whole start-ups with the option on that fill the target and LUN lists, on
// sysfs from the discovered targets and on ioctl from the port database; and
// NVMe controllers' LUNs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

const uint8_t kWwpn[8] = {0x21, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x00};

// One adapter port of the transport ("sysfs-bsg" or "ioctl-new") with the
// function keys given (its remote ports, NVMe controllers).
std::string port_fleet(const std::string &transport, const std::string &keys)
{
    return R"({ "adapters": [ { "serial_num": "DSC0000A00001", "driver": "dvfcdrv", "transport": ")" + transport +
           R"(", "device_id": "0x7520", "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
    "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05")" +
           (keys.empty() ? "" : ", " + keys) + " } ] } ] }";
}

class DiscSim : public ::testing::Test {
protected:
    void start(const std::string &fleet)
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet));
        if (sim->fleet().adapters[0].transport == dvsim::Transport::ioctl_new) {
            drv = dvsim::install_ioctl_driver(*sim);
        } else {
            bsg = dvsim::install_bsg_vendor(*sim);
            scsi = dvsim::install_scsi_targets(*sim);
        }
    }
    void TearDown() override
    {
        RemoveAllDevicesFromDeviceList();
        if (api_priv_database)
            dvapi_unload_lib();
        scsi.reset();
        bsg.reset();
        drv.reset();
        sim.reset();
    }
    // The commands the targets saw, by operation code, with their port name
    // and LUN, on either face.
    struct Sent {
        uint8_t op;
        Bytes wwpn;
        unsigned lun;
    };
    std::vector<Sent> sent() const
    {
        std::vector<Sent> out;
        if (drv) {
            for (const dvsim::IoctlRequest &r : drv->requests()) {
                if (r.number != DV_CC_SCSI_PASSTHRU)
                    continue;
                EXT_SCSI_PASSTHRU pass{};
                std::memcpy(&pass, r.request.data(), std::min(r.request.size(), sizeof pass));
                const uint8_t *w = pass.FCScsiAddr.DestAddr.WWPN;
                out.push_back({pass.Cdb[0], Bytes(w, w + 8), pass.FCScsiAddr.Lun});
            }
        } else {
            for (const dvsim::SgRequest &r : scsi->requests()) {
                const dvsim::Function &f = sim->fleet().adapters[0].functions[0];
                Bytes w;
                for (size_t i = 0; i < f.rports.size(); i++)
                    if ((f.rports[i].target >= 0 ? f.rports[i].target : static_cast<int>(i)) == r.target)
                        w.assign(f.rports[i].wwpn.begin(), f.rports[i].wwpn.end());
                out.push_back({r.cdb[0], w, r.lun});
            }
        }
        return out;
    }
    void clear_sent()
    {
        if (drv)
            drv->clear_requests();
        else
            scsi->clear_requests();
    }
    std::vector<unsigned> tur_luns() const
    {
        std::vector<unsigned> out;
        for (const Sent &s : sent())
            if (s.op == DV_SCSI_TEST_UNIT_READY)
                out.push_back(s.lun);
        return out;
    }
    static std::string text(const uint8_t *p, size_t n) { return std::string(reinterpret_cast<const char *>(p), n); }
    // A start-up with target discovery on; the one port's record, or null.
    static SDMDevice *discover()
    {
        CoreSetTargestLUNDiscoveryOption(1);
        if (CoreInitialize() != 0 || CoreInitializeDevices() != 0 || g_DeviceList.count != 1) {
            ADD_FAILURE() << "start-up failed or found " << g_DeviceList.count << " ports";
            return nullptr;
        }
        return g_DeviceList.firstDevice;
    }
    // A target kept without its INQUIRY: "N/A" for its identity, no LUNs.
    static void expect_unprobed(const SDMTarget *t)
    {
        for (const uint8_t *field : {t->TargetVendorID, t->TargetProductID, t->TargetRevision})
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(field)), "N/A");
        EXPECT_EQ(t->LunList.count, 0u);
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::shared_ptr<dvsim::ScsiTargets> scsi;
};

// Every row of both readiness tests, each on a remote port of its own whose
// LUNs 0 and 1 answer TEST UNIT READY as the row's "tur" keys say; the target
// test starts at LUN 0, the LUN test asks LUN 1. A busy target answers the
// SCSI BUSY status: the sysfs transport reports no status but CHECK CONDITION,
// so there it reads as good; behind the ioctl node the driver answers "Device
// is busy", which both tests wait a second for.
TEST_F(DiscSim, ReadinessRowsWithTheirWaits)
{
    struct Outcome {
        int32_t result;
        size_t turs;
        std::vector<double> sleeps;
        unsigned last_lun;
    };
    struct Row {
        const char *what;
        bool lun_test;
        const char *lun0, *lun1; // "tur" arrays, or null
        bool lun2;               // a LUN 2 without an sg node
        Outcome out;
        int32_t passive;
        std::optional<Outcome> ioctl; // where the ioctl port differs
    };
    const std::vector<double> ten_waits(10, 1.0);
    const char *good = nullptr;
    const Row rows[] = {
        {"target: good", false, good, good, false, {0, 1, {}, 0}, 0, {}},
        {"target: reservation conflict", false, R"([{"reservation_conflict": true}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: not ready, becoming ready", false, R"([{"sense": [2, 4]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: illegal request, 04", false, R"([{"sense": [5, 4]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: LUN not supported", false, R"([{"sense": [5, 37]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: illegal request 20/00", false, R"([{"sense": [5, 32]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: no sense", false, R"([{"sense": [0, 0]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: medium not present", false, R"([{"sense": [3, 58]}])", good, false, {0, 1, {}, 0}, 0, {}},
        {"target: unit attention, then good", false, R"([{"sense": [6, 41]}])", good, false, {0, 2, {1}, 0}, 0, {}},
        {"target: unit attention every time", false, R"([{"sense": [6, 41], "times": 0}])", good, false,
         {-1, 10, ten_waits, 0}, 0, {}},
        {"target: access denied on LUN 0, good on LUN 1", false, R"([{"sense": [2, 32], "times": 0}])", good, false,
         {0, 11, {}, 1}, 0, {}},
        {"target: LUN not configured on LUN 0 only", false, R"([{"sense": [2, 104], "times": 0}])", good, false,
         {0, 11, {}, 1}, 0, {}},
        {"target: hardware error", false, R"([{"sense": [4, 68]}])", good, false, {-1, 1, {}, 0}, 0, {}},
        // LUN 2 has no sg node: on sysfs its command fails before reaching the
        // target; the ioctl driver reaches it, and it is ready.
        {"target: access denied on LUNs 0 and 1, then LUN 2", false, R"([{"sense": [2, 32], "times": 0}])",
         R"([{"sense": [2, 32], "times": 0}])", true, {-1, 20, {}, 1}, 0, Outcome{0, 21, {}, 2}},
        {"target: busy twice, then good", false, R"([{"busy": true, "times": 2}])", good, false, {0, 1, {}, 0}, 0,
         Outcome{0, 3, {1, 1}, 0}},
        {"LUN: good", true, good, good, false, {0, 1, {}, 1}, 0, {}},
        {"LUN: reservation conflict", true, good, R"([{"reservation_conflict": true}])", false, {0, 1, {}, 1}, 0, {}},
        {"LUN: medium not present", true, good, R"([{"sense": [2, 58]}])", false, {0, 1, {}, 1}, 0, {}},
        {"LUN: not ready 04 is a passive path", true, good, R"([{"sense": [2, 4]}])", false, {0, 1, {}, 1}, 1, {}},
        {"LUN: illegal request 04 is a passive path", true, good, R"([{"sense": [5, 4]}])", false, {0, 1, {}, 1}, 1,
         {}},
        {"LUN: unit attention retried at once", true, good, R"([{"sense": [6, 41]}])", false, {0, 2, {}, 1}, 0, {}},
        {"LUN: unit attention every time", true, good, R"([{"sense": [6, 41], "times": 0}])", false,
         {-1, 10, {}, 1}, 0, {}},
        {"LUN: LUN not supported", true, good, R"([{"sense": [5, 37]}])", false, {-1, 1, {}, 1}, 0, {}},
        {"LUN: busy, then good", true, good, R"([{"busy": true}])", false, {0, 1, {}, 1}, 0,
         Outcome{0, 2, {1}, 1}},
    };
    std::string rports;
    for (size_t i = 0; i < std::size(rows); i++) {
        const Row &r = rows[i];
        char wwn[40];
        std::snprintf(wwn, sizeof wwn, "00:00:00:11:22:33:%02zx:00", i);
        auto lun = [&](unsigned n, const char *tur) {
            std::string l = R"({ "lun": )" + std::to_string(n) + R"(, "generic": "sg)" + std::to_string(2 * i + n) + "\"";
            return l + (tur ? std::string(R"(, "tur": )") + tur : "") + " }";
        };
        rports += std::string(i ? ", " : "") + R"({ "wwnn": "20)" + (wwn + 2) + R"(", "wwpn": "21)" + (wwn + 2) +
                  R"(", "target": )" + std::to_string(i) + R"(, "luns": [ )" + lun(0, r.lun0) + ", " + lun(1, r.lun1) +
                  (r.lun2 ? R"(, { "lun": 2 })" : "") + " ] }";
    }
    for (const char *transport : {"sysfs-bsg", "ioctl-new"}) {
        SCOPED_TRACE(transport);
        start(port_fleet(transport, R"("rports": [ )" + rports + " ]"));
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        SDMDevice dev{};
        dev.DeviceHandle = h;
        const bool ioctl = drv != nullptr;
        for (size_t i = 0; i < std::size(rows); i++) {
            const Row &r = rows[i];
            SCOPED_TRACE(r.what);
            SDMTarget target{};
            std::memcpy(target.DiscTargetProperty.PortWWN, sim->fleet().adapters[0].functions[0].rports[i].wwpn.data(),
                        8);
            const Outcome &want = ioctl && r.ioctl ? *r.ioctl : r.out;
            clear_sent();
            sim->clear_sleeps();
            int32_t passive = 7;
            const int32_t got = r.lun_test ? CheckLunReady(&dev, &target, 1, &passive) : CheckTargetReady(&dev, &target);
            EXPECT_EQ(got, want.result);
            if (r.lun_test) {
                EXPECT_EQ(passive, r.passive);
            }
            const std::vector<unsigned> luns = tur_luns();
            EXPECT_EQ(luns.size(), want.turs);
            if (!luns.empty()) {
                EXPECT_EQ(luns.back(), want.last_lun);
            }
            EXPECT_EQ(sim->sleeps(), want.sleeps);
        }
        TearDown();
    }
}

TEST(TurClassifier, BusyWaitsOnBothTests)
{
    const uint8_t none[80] = {};
    EXPECT_EQ(CoreClassifyTargetTur(0x20000067, none), sdm_tur::wait_retry);
    EXPECT_EQ(CoreClassifyLunTur(0x20000067, none), sdm_tur::wait_retry);
    EXPECT_EQ(CoreClassifyTargetTur(0x20000075, none), sdm_tur::fail);
    EXPECT_EQ(CoreClassifyLunTur(0x20000075, none), sdm_tur::fail);
}

// A remote port with LUN 0 a disk of more than 2 TiB (READ CAPACITY(16)) with
// a 40-byte identifier, the array's identity and serial number and an OS name,
// LUN 1 a tape named by its sg node, LUN 2 without an sg node (not reached) and
// a name too short to be one ("/dev/x;"); and a null target, whose node name
// has bytes 0 and 4 zero. Both disks have an identifier page, as a target
// without one loses its identifier bit (0x40000000) at the first LUN.
std::string startup_rports()
{
    return R"("rports": [ { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00",
    "port_id": "0x010300", "target": 0,
    "luns": [ { "lun": 0, "block": "sdb", "generic": "sg0", "vendor": "ACME", "product": "BIG ARRAY",
                "revision": "R2", "serial": "ARRAY-0042", "last_lba": "0x100000000",
                "identifier": "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5c6c7" },
              { "lun": 1, "generic": "sg1", "peripheral": 1, "identifier": "0102" }, { "lun": 2, "block": "x" } ] },
  { "wwnn": "00:11:22:33:00:55:66:77", "wwpn": "21:11:22:33:44:55:66:77", "port_id": "0x010400", "target": 1,
    "luns": [ { "lun": 0, "generic": "sg2" } ] } ])";
}

TEST_F(DiscSim, StartUpWithDiscoveryFillsTheLists)
{
    start(port_fleet("sysfs-bsg", startup_rports()));
    SDMDevice *d = discover();
    ASSERT_NE(d, nullptr);
    // The null target is no discovered target; the port database, read next,
    // lists it, and from there it comes (dropped below by the first step).
    ASSERT_EQ(d->TargetList.count, 2u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(std::memcmp(t->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_READY, SDM_TARGET_READY);
    EXPECT_EQ(t->TargetAbilityFlags & SDM_TARGET_ABILITY_DISCOVERED, SDM_TARGET_ABILITY_DISCOVERED);
    EXPECT_EQ(text(t->TargetVendorID, 8), "ACME    ");
    EXPECT_EQ(text(t->TargetProductID, 16), "BIG ARRAY       ");
    EXPECT_EQ(text(t->TargetRevision, 4), "R2  ");
    EXPECT_EQ(t->TargetType, 1u) << "the last LUN's peripheral type";
    EXPECT_EQ(text(t->SerialNumber, t->SerialSize), "ARRAY-0042");
    EXPECT_EQ(t->next->DiscTargetProperty.NodeWWN[1], 0x11);

    ASSERT_EQ(t->LunList.count, 2u);
    const SDMLun *l0 = t->LunList.firstLun;
    const SDMLun *l1 = l0->next;
    EXPECT_EQ(l0->LunID, 0);
    EXPECT_EQ(l0->LunMaxLogicalBlockAddress, 0x100000000ull);
    EXPECT_EQ(l0->LunBytesPerBlock, 0x200u);
    EXPECT_EQ(l0->LunWWULNSize, 32);
    EXPECT_EQ(l0->WWULN[0], 0xA0);
    EXPECT_EQ(l0->WWULN[31], 0xA0 + 31);
    EXPECT_EQ(text(l0->LunOSSDeviceName, 9), "/dev/sdb;");
    EXPECT_EQ(l1->LunID, 1);
    EXPECT_EQ(l1->LunInquiryHeader[0], 1);
    EXPECT_EQ(l1->LunMaxLogicalBlockAddress, SDM_LUN_UNKNOWN) << "no capacity asked of a tape";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(l1->LunOSSDeviceName)), "/dev/sg1;");
    uint8_t name[256];
    std::memset(name, 0xEE, sizeof name);
    EXPECT_EQ(GetSingleTargetsOSMapping(d, d->TargetList.firstTarget, 2, name), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name)), "/dev/x;");

    // The discovered-target step alone drops the null target.
    EXPECT_EQ(RetrieveTargetSummaryForDevice(d), 0);
    ASSERT_EQ(d->TargetList.count, 1u);
    EXPECT_EQ(std::memcmp(d->TargetList.firstTarget->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
}

// A target that never answers TEST UNIT READY is kept, unprobed: "N/A" for
// its identity and no LUNs.
TEST_F(DiscSim, StartUpKeepsATargetThatIsNotReady)
{
    start(port_fleet("sysfs-bsg", R"("rports": [ { "wwnn": "20:00:00:11:22:33:44:00",
      "wwpn": "21:00:00:11:22:33:44:00", "target": 0,
      "luns": [ { "lun": 0, "generic": "sg0", "tur": [ { "sense": [4, "0x44"], "times": 0 } ] } ] } ])"));
    const SDMDevice *d = discover();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->TargetList.count, 1u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(std::memcmp(t->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_READY, 0u);
    expect_unprobed(t);
}

// With the option off, as every engine run has it, no SCSI command reaches a
// target and the lists stay empty.
TEST_F(DiscSim, StartUpWithDiscoveryOffSendsNoScsi)
{
    start(port_fleet("sysfs-bsg", startup_rports()));
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    CoreSetTargestLUNDiscoveryOption(1);
    ASSERT_EQ(g_DeviceList.count, 1u);
    EXPECT_EQ(g_DeviceList.firstDevice->TargetList.count, 0u);
    EXPECT_TRUE(scsi->requests().empty());
}

// Behind the ioctl node the discovered targets are not known until the port
// database has been read, so the targets come from it (mode 7), probed: a
// target that refuses REPORT LUNS has its LUNs found by the API's probe, and a
// disk whose last block address is 0xFFFFFFFF is measured with READ
// CAPACITY(16); a LUN whose OS name is shorter than 8 characters keeps an
// empty one. A fabric device the driver has not made a target is listed by
// the fabric query (mode 8) only and added unconfigured, never probed.
TEST_F(DiscSim, StartUpOverIoctlTakesTheTargetsFromThePortDatabase)
{
    start(port_fleet("ioctl-new", R"("rports": [
      { "wwnn": "20:00:00:11:22:33:44:00", "wwpn": "21:00:00:11:22:33:44:00", "port_id": "0x010300", "target": 0,
        "report_luns": false,
        "luns": [ { "lun": 0, "last_lba": "0xffffffff", "block_size": 4096, "serial": "ARRAY-IOCTL",
                    "identifier": "0102030405060708090a0b0c0d0e0f1011121314", "block": "sdc" },
                  { "lun": 1, "identifier": "01" }, { "lun": 2, "identifier": "02", "block": "x" } ] },
      { "wwnn": "20:00:00:11:22:33:55:00", "wwpn": "21:00:00:11:22:33:55:00", "port_id": "0x010500",
        "roles": "FCP Initiator" } ])"));
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    DISCTARGETPROPERTY p{};
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 0, 0, &p), 0x20000075u);

    const SDMDevice *d = discover();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->TargetList.count, 2u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(std::memcmp(t->DiscTargetProperty.PortWWN, kWwpn, 8), 0);
    EXPECT_EQ(t->TargetAbilityFlags & SDM_TARGET_ABILITY_PORT_DB, SDM_TARGET_ABILITY_PORT_DB);
    EXPECT_EQ(t->TargetAgentFlags, SDM_AGENT_CONFIGURED);
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_READY, SDM_TARGET_READY);
    EXPECT_EQ(text(t->TargetVendorID, 5), "DVSIM");
    EXPECT_EQ(text(t->SerialNumber, t->SerialSize), "ARRAY-IOCTL");
    ASSERT_EQ(t->LunList.count, 3u);
    const SDMLun *l0 = t->LunList.firstLun;
    EXPECT_EQ(l0->LunMaxLogicalBlockAddress, 0xFFFFFFFFull);
    EXPECT_EQ(l0->LunBytesPerBlock, 4096u);
    EXPECT_EQ(l0->LunWWULNSize, 20);
    EXPECT_EQ(l0->WWULN[19], 0x14);
    EXPECT_EQ(text(l0->LunOSSDeviceName, 9), "/dev/sdc;");
    const SDMLun *l2 = l0->next->next;
    EXPECT_EQ(l2->LunID, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(l2->LunOSSDeviceName)), "")
        << "\"/dev/x;\" is too short to be a name";

    const SDMTarget *fabric = t->next;
    EXPECT_EQ(fabric->DiscTargetProperty.PortWWN[5], 0x33);
    EXPECT_EQ(fabric->DiscTargetProperty.PortWWN[6], 0x55);
    EXPECT_EQ(fabric->TargetAgentFlags, SDM_AGENT_UNPROBED);
    EXPECT_EQ(fabric->TargetMultipathControl, SDM_MP_NOT_CONFIGURED);
    EXPECT_EQ(fabric->TargetNewMultipathControl, SDM_MP_NOT_CONFIGURED);
    EXPECT_EQ(fabric->TargetFlags, SDM_TARGET_READY);
    EXPECT_EQ(fabric->DiscTargetProperty.TargetID, 0xFFFF);
    EXPECT_EQ(fabric->DiscTargetProperty.BusNumber, 0xFFFF);
    EXPECT_EQ(fabric->DiscTargetProperty.LoopID, 0xFFFF);
    expect_unprobed(fabric);

    // What went out: the probe of the refused REPORT LUNS ends at LUN 3,
    // LUN 0 is measured with both READ CAPACITY forms, nothing reaches the
    // fabric device.
    std::vector<unsigned> probed, cap16;
    for (const Sent &s : sent()) {
        EXPECT_EQ(s.wwpn, Bytes(kWwpn, kWwpn + 8));
        if (s.op == DV_SCSI_READ_CAPACITY16)
            cap16.push_back(s.lun);
        if (s.op == DV_SCSI_INQUIRY && s.lun > 2)
            probed.push_back(s.lun);
    }
    EXPECT_EQ(cap16, std::vector<unsigned>{0});
    EXPECT_EQ(probed, std::vector<unsigned>{3});
    // Once the port database of the known devices has been read, the
    // discovered targets answer.
    DEVICEINFO one{};
    EXPECT_EQ(SDGetPortDatabase(h, 7, &one, sizeof one), 0u);
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 0, 0, &p), 0u);
    EXPECT_EQ(std::memcmp(p.PortWWN, kWwpn, 8), 0);
}

// The LUNs of an NVMe controller: its namespaces, each flagged NVMe with the
// controller's firmware revision.
TEST_F(DiscSim, NvmeControllerLunsCarryTheFlagAndTheRevision)
{
    start(port_fleet("sysfs-bsg", R"("nvme": [ { "index": 0, "cntlid": 1, "model": "DV NVMe array",
      "serial": "NVSERIAL000000000042", "firmware": "FW42", "subsys": 0, "namespaces": [1, 2],
      "target_wwnn": "20:00:00:0e:1e:00:03:00", "target_wwpn": "21:00:00:0e:1e:00:03:00" } ])"));
    const SDMDevice *d = discover();
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->TargetList.count, 1u);
    const SDMTarget *t = d->TargetList.firstTarget;
    EXPECT_EQ(t->TargetFlags & SDM_TARGET_NVME, SDM_TARGET_NVME);
    EXPECT_EQ(t->DiscTargetProperty.TargetType, 2);
    EXPECT_EQ(text(t->SerialNumber, t->SerialSize), "NVSERIAL000000000042");
    ASSERT_GE(t->LunList.count, 1u);
    for (const SDMLun *l = t->LunList.firstLun; l; l = l->next) {
        SCOPED_TRACE(l->LunID);
        EXPECT_EQ(l->LunFlags & 0x1, 0x1);
        EXPECT_EQ(text(l->NvmeLunRevision, 8), "FW42    ");
    }
}

// A target that denies access on every LUN number gets 10 TEST UNIT READY
// commands on each of the 4096: bounded, as specified. Over the ioctl driver,
// which reaches any LUN number; its script says what no fleet LUN can (every
// LUN number, listed or not).
TEST(DiscIoctl, AccessDeniedEverywhereIsBounded)
{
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
