// Start-up over the simulator on each transport: the engine's calling order
// (CoreInitialize, the discovery option off, the scan, CoreUninitialize) gives
// one record per instance in order, filled from the real device API, and
// leaves no handle open and the API unloaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_host.h"
#include "common/core/core_npiv.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"

namespace {

std::string fleet_json(const char *transport, const char *wwpn2) {
    return std::string(R"({ "adapters": [ { "serial_num": "DBT0000A00001", "model_name": "DV2742",
    "driver": "dvfcdrv", "transport": ")") +
           transport + R"(", "device_id": "0x7800",
    "nvram": { "size": 512, "fill": 0, "hex": "49535020" },
    "flash": { "size": "0x200000", "sector_size": "0x1000", "regions": [
      { "code": "21", "start": "0x100000", "size": "0x200" }, { "code": "23", "start": "0x101000", "size": "0x200" } ] },
    "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" },
      { "pci": "0000:03:00.1", "host": 6, "port_id": "0x010300",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": ")" +
           wwpn2 + R"(" } ] } ] })";
}


class StartUp : public ::testing::TestWithParam<const char *> {
protected:
    void start(const std::string &json) {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(json));
        std::string t = GetParam();
        if (t.rfind("ioctl", 0) == 0)
            drv = dvsim::install_ioctl_driver(*sim);
        if (t == "sysfs-bsg")
            bsg = dvsim::install_bsg_vendor(*sim);
    }
    void run() {
        ASSERT_EQ(CoreInitialize(), 0);
        CoreSetTargestLUNDiscoveryOption(0);
        EXPECT_EQ(CoreInitializeDevices(), 0);
    }
    void TearDown() override {
        RemoveAllDevicesFromDeviceList();
        CoreSetTargestLUNDiscoveryOption(1);
        drv.reset();
        bsg.reset();
        sim.reset();
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::BsgVendor> bsg;
};

// Each port's own NVRAM image (regions 21 and 23 of the shared flash): the
// signature, a port mark, and the board's subsystem IDs where the update
// code reads them.
std::vector<uint8_t> port_nvram(uint8_t port) {
    std::vector<uint8_t> img(512, 0);
    std::memcpy(img.data(), "TRC ", 4);
    for (size_t i = 8; i < 500; ++i)
        img[i] = static_cast<uint8_t>(i * 7 + port);
    img[504] = 0xD5;
    img[505] = 0xC3;
    img[506] = static_cast<uint8_t>(0x10 + port);
    img[507] = 0x02;
    return img;
}

TEST_P(StartUp, OneRecordPerPortThenEverythingClosed) {
    start(fleet_json(GetParam(), "21:00:00:0e:1e:00:00:02"));
    const std::vector<uint8_t> nv[] = {port_nvram(0), port_nvram(1)};
    sim->flash("0000:03:00.0").place(0x100000, nv[0]);
    sim->flash("0000:03:00.0").place(0x101000, nv[1]);
    run();
    ASSERT_EQ(g_DeviceList.count, 2u);
    const SDMDevice *a = g_DeviceList.firstDevice;
    const SDMDevice *b = a->next;
    EXPECT_EQ(a->DeviceNumber, 0u);
    EXPECT_EQ(b->DeviceNumber, 1u);
    EXPECT_EQ(a->DevicePortProperty.WWN[7], 0x01);
    EXPECT_EQ(b->DevicePortProperty.WWN[7], 0x02);
    EXPECT_EQ(a->DevicePortProperty.PortID[1], 0x02);
    EXPECT_EQ(a->DeviceChipProperty.DeviceID, 0x7800);
    EXPECT_EQ(a->DeviceNodeProperty.WWN[7], 0x01);
    EXPECT_EQ(a->ImageSetUpdatingInProgress, 'U');
    // Both NVRAM copies are the port's own image, and the subsystem IDs the
    // update code reads from the current one are the port's.
    int i = 0;
    for (const SDMDevice *d : {a, b}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint8_t>(d->DeviceInitialNVRAM, d->DeviceInitialNVRAM + 512), nv[i]);
        EXPECT_EQ(std::vector<uint8_t>(d->DeviceCurrentNVRAM, d->DeviceCurrentNVRAM + 512), nv[i]);
        EXPECT_EQ(SDGetVariableValue(d->DeviceHandle, d->DeviceCurrentNVRAM, NVRAMVarSubSystemVendorID1), 0xC3D5u);
        EXPECT_EQ(SDGetVariableValue(d->DeviceHandle, d->DeviceCurrentNVRAM, NVRAMVarSubSystemDeviceID1),
                  0x0210u + static_cast<uint32_t>(i));
        ++i;
    }
    EXPECT_NE(api_priv_database, nullptr);
    EXPECT_TRUE(CoreDatabaseHasPort());
    EXPECT_EQ(CoreUninitialize(), 0);
    EXPECT_EQ(g_DeviceList.count, 0u);
    EXPECT_EQ(api_priv_database, nullptr) << "the last close unloads the API";
}

// A chip whose NVRAM the driver keeps (not in flash): each record carries the
// image of its own function.
TEST_P(StartUp, DriverKeptNvramOfEachPort) {
    auto hex_of = [](const std::vector<uint8_t> &b) {
        std::string h;
        char two[3];
        for (uint8_t c : b) {
            std::snprintf(two, sizeof two, "%02x", c);
            h += two;
        }
        return h;
    };
    const std::vector<uint8_t> nv[] = {port_nvram(4), port_nvram(5)};
    std::string json = fleet_json(GetParam(), "21:00:00:0e:1e:00:00:02");
    json.replace(json.find("0x7800"), 6, "0x7380");
    json.replace(json.find("\"host\": 5,"), 10, "\"host\": 5, \"nvram\": \"" + hex_of(nv[0]) + "\",");
    json.replace(json.find("\"host\": 6,"), 10, "\"host\": 6, \"nvram\": \"" + hex_of(nv[1]) + "\",");
    start(json);
    run();
    ASSERT_EQ(g_DeviceList.count, 2u);
    int i = 0;
    for (const SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next, ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::vector<uint8_t>(d->DeviceInitialNVRAM, d->DeviceInitialNVRAM + 512), nv[i]);
        EXPECT_EQ(std::vector<uint8_t>(d->DeviceCurrentNVRAM, d->DeviceCurrentNVRAM + 512), nv[i]);
    }
}

TEST_P(StartUp, DuplicateIdentityKeepsOneRecord) {
    // Both functions report the same node WWN, port WWN and port ID.
    std::string json = fleet_json(GetParam(), "21:00:00:0e:1e:00:00:01");
    json.replace(json.find("0x010300"), 8, "0x010200");
    start(json);
    run();
    ASSERT_EQ(g_DeviceList.count, 1u);
    EXPECT_EQ(g_DeviceList.firstDevice->DeviceNumber, 0u);
    EXPECT_EQ(CoreUninitialize(), 0);
    EXPECT_EQ(api_priv_database, nullptr) << "the duplicate's handle was closed too";
}

// The failover identity: the capability from the port's driver attributes on
// every transport, and the host query asks the failover driver version once
// over ioctl and never over sysfs.
TEST_P(StartUp, FailoverIdentityOfTheFirstPort) {
    start(fleet_json(GetParam(), "21:00:00:0e:1e:00:00:02"));
    if (drv)
        drv->port(5).node.DriverAttr |= 1;
    run();
    ASSERT_EQ(g_DeviceList.count, 2u);
    const dvapi_priv_database *port0 = dvapi_get_api_priv_inst_from_user_instance(0);
    ASSERT_NE(port0, nullptr);
    // The driver of this fleet is served over the old header only under its
    // old names, so the "ioctl-old" ports come through sysfs.
    const bool ioctl = !(port0->features & DV_FEAT_SYSFS);
    EXPECT_EQ(ioctl, std::string(GetParam()) == "ioctl-new");
    const SDMDevice *first = g_DeviceList.firstDevice;
    EXPECT_EQ((first->DeviceAbilityFlags & SDM_ABILITY_LUN_FAILOVER) != 0, ioctl);
    EXPECT_EQ(first->DeviceAbilityFlags & SDM_ABILITY_TARGET_FAILOVER, 0u);

    if (drv)
        drv->clear_requests();
    HostInformation *info = CreateNewHostInformation();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(GetHostInformation(info), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(info->FoApiVersion), "3.0.1 build9");
    if (drv) {
        EXPECT_EQ(drv->count(0xD2), ioctl ? 1u : 0u);
    }
    EXPECT_EQ(info->FoApiCapabilities, ioctl ? 0x30000004u : 0x30000002u);
    EXPECT_STREQ(reinterpret_cast<char *>(info->FoDriverVersion), ioctl ? "10.02.09.100-k" : "");
    DeleteHostInformation(info);
    CoreUninitialize();
}

INSTANTIATE_TEST_SUITE_P(Transports, StartUp,
                         ::testing::Values("ioctl-new", "ioctl-old", "sysfs-bsg", "sysfs", "netlink"),
                         [](const auto &info) {
                             std::string n = info.param;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

TEST(StartUpEmpty, NoAdaptersGivesAnEmptyDatabase) {
    dvsim::Sim sim{dvsim::Fleet{}};
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    EXPECT_EQ(CoreInitializeDevices(), 0);
    EXPECT_EQ(g_DeviceList.count, 0u);
    EXPECT_FALSE(CoreDatabaseHasPort());
    EXPECT_EQ(CoreUninitialize(), 0);
    EXPECT_EQ(api_priv_database, nullptr);
    CoreSetTargestLUNDiscoveryOption(1);
}

// LUN device names at the end of a scan with target discovery on: each
// target's discovered-target record is read afresh by its list position, and
// a LUN marked for a name whose target is not under multipath control loses
// any name it had (the OS mapping is not built, so the name is not known).
TEST(LunNames, TargetsRefreshedAndMarkedLunsCleared) {
    dvsim::Sim sim{dvsim::Fleet::from_json(R"({ "adapters": [ { "serial_num": "DBT0000A00002",
      "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7800",
      "functions": [
        { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
          "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
          "rports": [
            { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300" },
            { "wwnn": "20:00:00:0e:1e:00:01:01", "wwpn": "21:00:00:0e:1e:00:01:01", "port_id": "0x010301" } ] },
        { "pci": "0000:03:00.1", "host": 6, "port_id": "0x010201",
          "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:02" } ] } ] })")};
    auto drv = dvsim::install_ioctl_driver(sim);
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    ASSERT_EQ(g_DeviceList.count, 2u);
    SDMDevice *d = g_DeviceList.firstDevice;

    struct LunCase {
        uint16_t id;
        uint8_t data;
        bool named_after;
    };
    struct TargetCase {
        uint8_t multipath;
        std::vector<LunCase> luns;
    };
    // clang-format off
    const TargetCase targets[] = {
        {0x00, {{0, 0x80, false}, {1, 0x00, true}, {2, 0x81, false}}},
        {0x40, {{0, 0x80, true}}},
    };
    // clang-format on
    for (const TargetCase &tc : targets) {
        SDMTarget *t = CreateNewTarget();
        ASSERT_NE(t, nullptr);
        t->DiscTargetProperty.TargetID = 77;
        t->DiscTargetProperty.PortWWN[7] = static_cast<uint8_t>(0x40 + g_DeviceList.firstDevice->TargetList.count);
        t->TargetMultipathControl = tc.multipath;
        for (const LunCase &lc : tc.luns) {
            SDMLun *l = CreateNewLun();
            ASSERT_NE(l, nullptr);
            l->LunID = lc.id;
            l->LunData = lc.data;
            std::strcpy(reinterpret_cast<char *>(l->LunOSSDeviceName), "/dev/sdq");
            ASSERT_EQ(AddLunToLunList(t, l), 0);
        }
        ASSERT_EQ(AddTargetToTargetList(d, t), 0);
    }

    // Target discovery asks the port database first; the API counts the targets
    // from it (those of the known devices: the fleet's ports are on a fabric).
    std::vector<uint8_t> db(sizeof(DEVICEINFO) + 8 * sizeof(DEVICEINFOENTRY));
    ASSERT_EQ(SDGetPortDatabase(d->DeviceHandle, 7, reinterpret_cast<DEVICEINFO *>(db.data()),
                                static_cast<uint32_t>(db.size())),
              0u);
    EXPECT_EQ(CoreUpdateLunOSDeviceName(), 0);
    size_t i = 0;
    for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next, ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(t->DiscTargetProperty.PortWWN[7], i) << "the driver's target at this position";
        EXPECT_EQ(t->DiscTargetProperty.PortID[2], i);
        size_t j = 0;
        for (SDMLun *l = t->LunList.firstLun; l; l = l->next, ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(l->LunOSSDeviceName[0] != 0, targets[i].luns[j].named_after);
            if (!targets[i].luns[j].named_after) {
                EXPECT_TRUE(std::all_of(std::begin(l->LunOSSDeviceName), std::end(l->LunOSSDeviceName),
                                        [](uint8_t c) { return c == 0; }));
            }
        }
    }
    EXPECT_EQ(d->next->TargetList.count, 0u) << "a port without targets is left alone";
    EXPECT_EQ(CoreUninitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(1);
}

}  // namespace
