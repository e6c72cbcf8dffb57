// Port status texts and adapter properties of ports that the adapter database
// found through the real device API over the simulator's ioctl driver: the
// driver's port record changes between queries and one query fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/portstatus.h"
#include "sdmapi/dv_ids.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"

namespace {

// Board A (a jhxx, type 25) with two ports, the first one's driver announcing
// lockdown support; board B (a jcxx, type 5) with one port and an older driver
// version text.
// The NVRAM of B's port (read from the driver's nvram, not from flash) carries
// a MAC address at byte 64.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "ABC1234D00042", "model_name": "DV2742", "driver": "dvfcdrv",
    "driver_version": "10.02.09.100-k", "transport": "ioctl-new", "device_id": "0x7530",
    "firmware": { "fw_version": "9.01.00" },
    "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" },
      { "pci": "0000:03:00.1", "host": 6,
        "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] },
  { "serial_num": "XYZ0000A00007", "driver": "dvfcdrv", "driver_version": "3.01.07",
    "transport": "ioctl-new", "device_id": "0x7120", "firmware": { "fw_version": "3.03.25" },
    "functions": [
      { "pci": "0000:04:00.0", "host": 9,
        "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09",
        "nvram": { "size": 256, "fill": 0, "hex": "00 0e 1e 0a 0b 0c", "offset": 64 } } ] }
] })";

constexpr uint32_t kLockdownAttribute = 1u << 25;

class SimulatedPorts : public testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kFleet));
        drv = dvsim::install_ioctl_driver(*sim);
        drv->port(5).driver.Attrib |= kLockdownAttribute;
        drv->port(5).chip.ChipType = 0x54;
        drv->port(6).chip.ChipType = 0x2;  // named only for types 15, 21 and 24
        drv->port(9).chip.ChipType = 0x42;
        ASSERT_EQ(CoreInitialize(), 0);
        CoreSetTargestLUNDiscoveryOption(0);
        ASSERT_EQ(CoreInitializeDevices(), 0);
        ASSERT_EQ(g_DeviceList.count, 3u);
    }
    void TearDown() override {
        CoreUninitialize();
        CoreSetTargestLUNDiscoveryOption(1);
        drv.reset();
        sim.reset();
    }
    // The database record of the port whose WWPN ends in `last`.
    static SDMDevice *record(uint8_t last) {
        const uint8_t w[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, last};
        return FindSDMAPIAdapterByWWPN(w);
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
};

// Each step sets what the driver answers for a port (its state 0 online, 1 and
// 2 down in two ways; the link-state words) and queries the status bits and
// text; the steps of one port run in order on the same record.
TEST_F(SimulatedPorts, StatusTextsFollowTheDriversPortRecord) {
    struct Step {
        const char *what;
        int host;
        uint8_t wwpn_last;
        uint16_t state, ls1, ls2, ls3;
        bool query_fails;
        int32_t port_state;  // what GetHBADevicePortStatus returns
        int32_t status_bits;
        const char *text;
    };
    const Step steps[] = {
        {"down in diagnostic mode, no SFP", 5, 1, 1, 2, 1, 0, false, 2, 0x221, "Loop Down, Diagnostic Mode"},
        {"back online", 5, 1, 0, 0, 0, 0, false, 1, 0, "Online"},
        {"online with FEC (bit 15)", 5, 1, 0, 0, 0, 0x8000, false, 1, 0, "Online (FEC)"},
        {"the query fails", 5, 1, 2, 0, 1, 0, true, 2, 0, ""},
        {"down without an SFP, newer board", 5, 1, 2, 0, 1, 0, false, 3, 0x21, "SFP not installed"},
        {"optics of an unsupported vendor", 5, 1, 2, 0, 6, 1, false, 3, 0x101, "Unsupported SFP Vendor"},
        {"down for another reason", 5, 1, 2, 0, 3, 0, false, 3, 0x1, "Link Down"},
        {"down without an SFP, older board", 9, 9, 2, 0, 1, 0, false, 3, 0x21, "Loop down"},
        {"older board online, FEC bit ignored", 9, 9, 0, 0, 0, 0x8000, false, 1, 0, "Online"},
    };
    for (const Step &s : steps) {
        SDMDevice *d = record(s.wwpn_last);
        ASSERT_NE(d, nullptr) << s.what;
        EXT_HBA_PORT &p = drv->port(s.host).port;
        p.State = s.state;
        p.LinkState1 = s.ls1;
        p.LinkState2 = s.ls2;
        p.LinkState3 = s.ls3;
        if (s.query_fails) sim->faults().add("ioctl:0x0:2", dvsim::Fault::error(EIO));
        EXPECT_EQ(GetHBADevicePortStatus(d), s.port_state) << s.what;
        EXPECT_EQ(d->DeviceStatus, s.status_bits) << s.what;
        char text[32];
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(GetAdapterStatus(d, text, sizeof text), s.query_fails ? 1 : s.status_bits) << s.what;
        EXPECT_STREQ(text, s.text) << s.what;
        if (!s.query_fails) {
            EXPECT_EQ(d->DevicePortProperty.LinkState3, s.ls3) << s.what;
        }
        sim->faults().clear();
    }
}

// The PCI function and port number come from the driver's chip record at each
// query, not from the one the database stored (a port the API does not know
// keeps the stored one: PhysicalPortNumber.ByPciFunction).
TEST_F(SimulatedPorts, PhysicalPortFromAFreshChipRecord) {
    SDMDevice *d = record(2);
    ASSERT_NE(d, nullptr);
    // Stored: function 4, port 0 (port 0 as the driver reports it).
    d->DeviceChipProperty.PciSlotNumber = 4;
    d->DeviceChipProperty.PortNumber = 0;
    drv->port(6).chip.PciDevFunc = 1;  // the driver's: function 1, at least port 2
    EXPECT_EQ(GetAdapterPciPhysicalPortNumber(d), 2);
    EXPECT_EQ(d->DeviceChipProperty.PciSlotNumber, 1);
    EXPECT_EQ(GetAdapterPCIFunctionNumber(d), 1);
}

// Chip revision text, MAC address, driver-version test and lockdown mode of
// each port from what the device API read.
TEST_F(SimulatedPorts, PropertiesFromTheDeviceApi) {
    struct Case {
        const char *what;
        uint8_t wwpn_last;
        const char *revision;
        uint8_t mac[6];
        int32_t speed_driver;
        int32_t lockdown;  // GetAdapterLockdownMode, firmware-update type
    };
    const Case cases[] = {
        // The driver serves lockdown but the management call does not answer:
        // the firmware counts as not supporting it.
        {"board A, port 1", 1, "0x54(B0)", {}, 1, 222},
        {"board A, port 2: driver without lockdown", 2, "0x2", {}, 1, 223},
        {"board B: too old for lockdown", 9, "0x42(B2)", {0x00, 0x0e, 0x1e, 0x0a, 0x0b, 0x0c}, 0, 121},
    };
    for (const Case &c : cases) {
        SDMDevice *d = record(c.wwpn_last);
        ASSERT_NE(d, nullptr) << c.what;
        EXPECT_STREQ(GetFCChipVersionMappingStr(d->DeviceChipProperty.ChipType, CoreGetTRCType(d)), c.revision)
            << c.what;
        uint8_t mac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        EXPECT_EQ(GetDeviceMacAddress(d, mac), 0) << c.what;
        EXPECT_EQ(std::memcmp(mac, c.mac, 6), 0) << c.what;
        EXPECT_EQ(isDriverWithSupportedSpeed(d), c.speed_driver) << c.what;
        uint32_t flag = 7;
        EXPECT_EQ(GetAdapterLockdownMode(d, 1, &flag), c.lockdown) << c.what;
    }
}

// The same port record read through the attributes: the link text gives the
// state and fw_state the link-state words.
TEST(SimulatedAttributePorts, StatusTextsFollowTheHostAttributes) {
    dvsim::Sim sim(dvsim::Fleet::from_json(R"({ "adapters": [
      { "serial_num": "ABC1234D00042", "driver": "dvfcdrv", "transport": "sysfs", "device_id": "0x7530",
        "firmware": { "fw_version": "9.01.00" },
        "functions": [ { "pci": "0000:03:00.0", "host": 5,
          "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })"));
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    ASSERT_EQ(g_DeviceList.count, 1u);
    SDMDevice *d = g_DeviceList.firstDevice;
    struct Step {
        const char *link;
        uint16_t ls1, ls2, ls3;
        int32_t port_state, status_bits;
        const char *text;
    };
    const Step steps[] = {
        {"Link Down", 2, 1, 0, 3, 0x221, "Loop Down, Diagnostic Mode"},
        {"Link Up - F_Port", 0, 0, 0, 1, 0, "Online"},
        {"Link Up - F_Port", 0, 0, 0x8000, 1, 0, "Online (FEC)"},
        {"Unknown Link State", 0, 1, 0, 2, 0x21, "SFP not installed"},
        {"Link Down", 0, 7, 2, 3, 0x1, "Invalid SFP Speed"},
    };
    for (const Step &s : steps) {
        std::ofstream(sim.sys_path("class/scsi_host/host5/link_state"), std::ios::trunc) << s.link << "\n";
        char words[64];
        std::snprintf(words, sizeof words, "0x%x 0x%x 0x%x 0x0 0x0 0x0\n", s.ls1, s.ls2, s.ls3);
        std::ofstream(sim.sys_path("class/scsi_host/host5/fw_state"), std::ios::trunc) << words;
        EXPECT_EQ(GetHBADevicePortStatus(d), s.port_state) << s.link << " " << words;
        EXPECT_EQ(d->DeviceStatus, s.status_bits) << s.link << " " << words;
        char text[32];
        EXPECT_EQ(GetAdapterStatus(d, text, sizeof text), s.status_bits) << s.link << " " << words;
        EXPECT_STREQ(text, s.text) << s.link << " " << words;
    }
    CoreUninitialize();
    CoreSetTargestLUNDiscoveryOption(1);
}

}  // namespace
