// Boot-device and iSCSI boot queries over hand-filled ports: NVRAM variables
// answered from a table, target lists filled by hand, the iSCSI region read
// from a simulated adapter's flash.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_trc.h"
#include "common/src/shell/bootquery.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/regionio.h"
#include "sim/imgbuild_parts.h"
#include "tests/sdmapi/ioctl_fleet.h"
#include "tests/src/log_capture.h"
#include "tests/src/shell/shell_fixtures.h"

namespace {

using shelltest::Fleet;
using shelltest::port;

// NVRAM variables by number; every other variable reads 0.
std::map<uint32_t, uint32_t> &nvram() {
    static std::map<uint32_t, uint32_t> v;
    return v;
}

// One adapter whose flash holds the layout table and the iSCSI region.
constexpr const char *kPci = "0000:03:00.0";
const char *kIscsiFleet = R"({ "adapters": [
  { "serial_num": "BQ00000A00001", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7520",
    "flash": { "size": "0x400000", "sector_size": "0x10000" },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })";
constexpr uint32_t kLayoutAt = 0x3F1000, kRegionAt = 0x100000;

class BootQuery : public ioctltest::IoctlLibSim {
protected:
    void SetUp() override {
        IoctlLibSim::SetUp();
        calls = *core_trc;
        calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t v) {
            auto it = nvram().find(v);
            return it == nvram().end() ? 0u : it->second;
        };
        prev = core_trc_install(&calls);
        nvram().clear();
        g_bIsIA64Host = 0;
    }
    void TearDown() override {
        core_trc_install(prev);
        g_bIsIA64Host = 0;
        IoctlLibSim::TearDown();
    }
    // A fresh adapter whose layout lists the iSCSI region holding `region`
    // (none: the layout lists another region); the handle of its open port.
    int32_t adapter_with(const std::vector<uint8_t> &region) {
        if (api_priv_database) dvapi_unload_lib();
        start(dvsim::Fleet::from_json(kIscsiFleet));
        dvsim::FlashLayoutTable t;
        t.entries = {{static_cast<uint16_t>(region.empty() ? 0x66 : ISCSI_CONFIG_REGION), 0, kRegionAt,
                      region.empty() ? 0x1000 : static_cast<uint32_t>(region.size())}};
        sim->flash(kPci).place(kLayoutAt, dvsim::build_flash_layout_table(t));
        if (!region.empty()) sim->flash(kPci).place(kRegionAt, region);
        int h = 0;
        EXPECT_EQ(SDOpenDevice(0, &h), 0u);
        return h;
    }
    static void boot_name(uint32_t first, const uint8_t (&w)[8]) {
        for (uint32_t i = 0; i < 8; ++i) nvram()[first + i] = w[i];
    }
    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
};

const uint8_t kBootPort[8] = {0x21, 0, 0, 0x0e, 0x1e, 0x00, 0x07, 0x01};
const uint8_t kFcodePort[8] = {0x21, 0, 0, 0x0e, 0x1e, 0x00, 0x07, 0x02};
const uint8_t kNode[8] = {0x20, 0, 0, 0x0e, 0x1e, 0x00, 0x07, 0x01};

// The settings read: the EFI ones on an ia64 host (the boot port name from the
// FCode variables on chips up to type 7), the BIOS ones elsewhere.
TEST_F(BootQuery, BootSettingsByHostAndChip) {
    struct Case {
        const char *what;
        int ia64;
        uint16_t device;
        const uint8_t *port;
        bool node;
    };
    const Case cases[] = {
        {"BIOS settings, newer chip", 0, 0x7380, kBootPort, false},
        {"BIOS settings, older chip", 0, 0x7120, kBootPort, false},
        {"EFI settings, newer chip", 1, 0x7380, kBootPort, false},
        {"EFI settings, older chip", 1, 0x7120, kFcodePort, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvram().clear();
        boot_name(NVRAMVarBootNodeName0, c.ia64 && c.node ? kNode : kBootPort);
        boot_name(NVRAMVarFcodeBootPortName0, kFcodePort);
        nvram()[NVRAMVarBootLUNNumber] = 0x105;  // the low byte counts
        nvram()[NVRAMVarEnableSelectableBoot] = 1;
        nvram()[NVRAMVarSelectiveLogin] = 1;
        nvram()[NVRAMVarAlt2BootLUNNumber] = 7;
        g_bIsIA64Host = c.ia64;
        SDMDevice d = shelltest::make_port(port(c.device, 1, "A", 1));
        HBAParameters p{};
        EXPECT_EQ(GetBootDeviceInfo(&d, &p, 1), 0);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(p.BootPortName[i], c.port[i]) << i;
            EXPECT_EQ(p.BootNodeName[i], c.node ? kNode[i] : 0u) << i;
        }
        EXPECT_EQ(p.BootLunNumber, 5);
        EXPECT_EQ(p.EnableSelectableBoot, c.ia64 ? 0 : 1);
        EXPECT_EQ(p.EnableSelectiveLogin, c.ia64 ? 1 : 0);
        EXPECT_EQ(p.Alt2BootLunNumber, c.ia64 ? 0 : 7);
    }
    EXPECT_EQ(GetBootDeviceInfo(nullptr, nullptr, 1), 8);
}

TEST_F(BootQuery, PrintedSettings) {
    struct Case {
        int ia64;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0, {"Enable Selectable Boot: Enabled", "Enable BIOS= Disabled"}},
        {1, {"Enable Selective Login= Disabled", "Enable Selective LUN: Enabled"}},
    };
    for (const Case &c : cases) {
        g_bIsIA64Host = c.ia64;
        SDMDevice d = shelltest::make_port(port(0x7380, 1, "A", 3));
        HBAParameters p{};
        p.EnableSelectableBoot = 1;
        p.DisableBIOS = 1;
        p.EnableSelectiveLUN = 1;
        for (int i = 0; i < 8; ++i) p.BootPortName[i] = kBootPort[i];
        p.BootLunNumber = 4;
        p.Alt3BootLunNumber = 9;
        LogCapture log;
        PrintStructBootParamsInfo(&d, &p);
        std::vector<std::string> want = {"PrintStructBootParamsInfo: Boot Device Settings of HBA 3 - TRC7380"};
        want.insert(want.end(), c.lines.begin(), c.lines.end());
        for (const char *l : {"Prim Boot Port Name=21:00:00:0e:1e:00:07:01", "Prim LUN ID=4",
                              "Alt1 Boot Port Name=00:00:00:00:00:00:00:00", "Alt1 Boot LUN ID=0",
                              "Alt2 Boot Port Name=00:00:00:00:00:00:00:00", "Alt2 Boot LUN ID=0",
                              "Alt3 Boot Port Name=00:00:00:00:00:00:00:00", "Alt3 Boot LUN ID=9"})
            want.push_back(l);
        std::string text = log.text();
        size_t at = 0;
        for (const std::string &w : want) {
            size_t found = text.find(" : " + w + "\n", at);
            ASSERT_NE(found, std::string::npos) << w << "\n" << text;
            at = found;
        }
    }
}

// A hand-filled target list: only a target flagged as a boot device counts,
// found by the configured port name or, with none configured, any.
TEST_F(BootQuery, FibreChannelBootByTargetList) {
    struct Case {
        const char *what;
        bool configured_name;
        bool enabled;
        uint16_t agent_flags;
        uint32_t flags;
        bool boot_name;  // the configured name is blank in the target's record
        int32_t result;
    };
    const Case cases[] = {
        {"configured target, boot flags", true, true, 0x2, 0x1, false, 1},
        {"configured target, agent flag only", true, true, 0x2, 0x0, false, 0},
        {"configured target, target flag only", true, true, 0x0, 0x1, false, 0},
        {"another target", true, true, 0x2, 0x1, true, 0},
        {"boot from any device", false, true, 0x2, 0x1, false, 1},
        {"boot switch off", true, false, 0x2, 0x1, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nvram().clear();
        if (c.configured_name) boot_name(NVRAMVarBootNodeName0, kBootPort);
        nvram()[NVRAMVarEnableSelectableBoot] = c.enabled;
        SDMDevice d = shelltest::make_port(port(0x7380, 1, "A", 1));
        SDMTarget t{};
        std::memcpy(t.DiscTargetProperty.PortWWN, c.boot_name ? kFcodePort : kBootPort, 8);
        t.TargetAgentFlags = c.agent_flags;
        t.TargetFlags = c.flags;
        d.TargetList = {1, &t, &t};
        EXPECT_EQ(GetFCBootConfigInfo(&d, 1), c.result);
        // The same port without targets (discovery off): never a boot device.
        d.TargetList = {};
        EXPECT_EQ(GetFCBootConfigInfo(&d, 1), 0);
    }
    EXPECT_EQ(FindTargetInTargetListByWWPN(nullptr, kBootPort), nullptr);
}

// The iSCSI boot mode from region 0x65, by the port's index.
TEST_F(BootQuery, IscsiBootMode) {
    struct Case {
        const char *what;
        uint16_t device;
        uint8_t port_index;
        uint16_t flags;
        size_t region;
        int32_t status;
        int32_t mode;
    };
    const Case cases[] = {
        {"mode 3", 0x8210, 1, 0x0300, 4096, 0, 3},
        {"mode 7 becomes 4", 0x8210, 2, 0x0700, 4096, 0, 4},
        {"port index 5", 0x8210, 5, 0x0300, 4096, 0, 0xFF},
        {"a region too short for the port", 0x8210, 4, 0x0300, 2048, 36, -1},
        {"chip type 21", 0x8310, 1, 0x0300, 4096, 7, -1},
        {"chip type 26", 0x8411, 1, 0x0300, 4096, 7, -1},
        {"no iSCSI region in the layout", 0x8210, 1, 0x0300, 0, 37, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> region(c.region, 0);
        if (c.port_index >= 1 && c.port_index <= 4 && c.region >= 946 + 1024u * (c.port_index - 1)) {
            const size_t at = 944 + 1024u * (c.port_index - 1);
            region[at] = uint8_t(c.flags);
            region[at + 1] = uint8_t(c.flags >> 8);
        }
        SDMDevice d = shelltest::make_port(port(c.device, c.port_index, "A", 1));
        d.DeviceHandle = adapter_with(region);
        int32_t mode = -1;
        EXPECT_EQ(GetiSCSIBootConfigInfo(&d, &mode), c.status);
        EXPECT_EQ(mode, c.mode);
    }
    int32_t mode = -1;
    EXPECT_EQ(GetiSCSIBootConfigInfo(nullptr, &mode), 8);
}

// SAN boot of an adapter: by its own port, or on three or more ports by any
// port of the adapter; the iSCSI mode only on the lines that have one.
TEST_F(BootQuery, SanBootOfTheAdapter) {
    std::vector<uint8_t> region(4096, 0);
    const size_t port3 = 944 + 1024 * 2;
    region[port3 + 1] = 0x02;  // port 3 boots over iSCSI
    const int32_t h = adapter_with(region);
    // Every hand-built port reads the region of the one simulated adapter.
    auto over_sim = [h](const Fleet &f) {
        for (SDMDevice *d = f.port(0); d; d = d->next) d->DeviceHandle = h;
    };
    {
        Fleet f({port(0x8210, 1, "CNA", 1), port(0x8210, 2, "CNA", 2)});
        over_sim(f);
        EXPECT_EQ(IsConfigureToBootFromSAN(f.port(0), 1), 0);  // port 1: mode 0
    }
    {
        Fleet f({port(0x8210, 1, "CNA", 1), port(0x8210, 2, "CNA", 2), port(0x8210, 3, "CNA", 3),
                 port(0x8210, 4, "CNA", 4), port(0x8210, 3, "OTHER", 5)});
        over_sim(f);
        EXPECT_EQ(IsConfigureToBootFromSAN(f.port(0), 1), 1);  // its port 3 decides
        EXPECT_EQ(IsConfigureToBootFromSAN(f.port(4), 1), 1);  // alone: its own port 3
    }
    {
        Fleet f({port(0x7380, 1, "FC", 1)});
        over_sim(f);
        EXPECT_EQ(IsConfigureToBootFromSAN(f.port(0), 1), 0);  // chip type 12: never
    }
    EXPECT_EQ(IsConfigureToBootFromSAN(nullptr, 1), 0);
}

}  // namespace
