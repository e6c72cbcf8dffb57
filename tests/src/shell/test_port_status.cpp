// Link-state bits and status texts over the port property the driver returns
// (answered here through the core's call table), the revision and PCIe texts,
// the driver-version tests, the MAC address and the lockdown mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/portstatus.h"
#include "sdmapi/dv_ids.h"
#include "tests/src/log_capture.h"
#include "shell_fixtures.h"

namespace {

using shelltest::make_port;
using shelltest::PortShape;

// Answers the core's port-property and lockdown calls from static slots that each test fills. The
// slots outlive a test, so SetUp clears them first.
class PortQueries : public testing::Test {
protected:
    void SetUp() override {
        answer() = {};
        status() = 0;
        lockdown() = {};
        lockdown_rc() = 0;
        calls = *core_trc;
        // Every query in these tests must ask for port 0.
        calls.get_port_property = [](int32_t, uint32_t port, DEVICEPORTPROPERTY *p) -> uint32_t {
            EXPECT_EQ(port, 0u);
            // A nonzero status is returned without writing the property, so the device keeps
            // whatever it held before.
            if (status()) return status();
            *p = answer();
            return 0;
        };
        calls.get_lockdown_state = [](SDMDevice *, SYSTEM_LOCKDOWN_INFO *info) -> int32_t {
            *info = lockdown();
            return lockdown_rc();
        };
        prev = core_trc_install(&calls);
    }
    void TearDown() override { core_trc_install(prev); }

    static DEVICEPORTPROPERTY &answer() {
        static DEVICEPORTPROPERTY a;
        return a;
    }
    static uint32_t &status() {
        static uint32_t s;
        return s;
    }
    static SYSTEM_LOCKDOWN_INFO &lockdown() {
        static SYSTEM_LOCKDOWN_INFO l;
        return l;
    }
    static int32_t &lockdown_rc() {
        static int32_t r;
        return r;
    }
    static void link(uint8_t state, uint16_t ls1, uint16_t ls2, uint16_t ls3) {
        answer().PortState = state;
        answer().LinkState1 = ls1;
        answer().LinkState2 = ls2;
        answer().LinkState3 = ls3;
    }
    // Builds a port with the given ID and firmware text. The "9.01.00" default is new enough for
    // the FEC suffix, while "7.10.00" is not.
    static SDMDevice device(uint16_t id, const char *fw = "9.01.00") {
        PortShape s;
        s.device_id = id;
        SDMDevice d = make_port(s);
        std::snprintf(d.DeviceNodeProperty.FirmwareVersion, sizeof d.DeviceNodeProperty.FirmwareVersion, "%s", fw);
        return d;
    }
    // Pre-filling with 'x' makes any byte the call leaves unwritten show up in the result. The len
    // argument lets a test offer less than the 64-byte array.
    static std::string text(SDMDevice &d, uint32_t len = 32) {
        char t[64];
        std::memset(t, 'x', sizeof t);
        GetAdapterStatus(&d, t, len);
        return t;
    }

    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
};

TEST_F(PortQueries, DiagnosticModeDownThenOnlineAgain) {
    SDMDevice d = device(0x7530);
    link(2, 2, 1, 0);
    // State 2 with link states 2 and 1 returns 2 and sets status bits 0x221.
    EXPECT_EQ(GetHBADevicePortStatus(&d), 2);
    EXPECT_EQ(d.DeviceStatus, 0x221);
    EXPECT_EQ(text(d), "Loop Down, Diagnostic Mode");
    // The fetched property is stored on the device.
    EXPECT_EQ(d.DevicePortProperty.LinkState1, 2);

    link(1, 0, 0, 0);
    // 0x1000 is set by hand to show that going online clears it along with every other bit.
    d.DeviceStatus |= 0x1000;
    EXPECT_EQ(GetHBADevicePortStatus(&d), 1);
    EXPECT_EQ(d.DeviceStatus, 0);
    EXPECT_EQ(text(d), "Online");

    // Down again for another reason: only that reason's bit stays.
    link(3, 0, 6, 2);
    GetHBADevicePortStatus(&d);
    // Reason 6 in LinkState2 gives 0x101.
    EXPECT_EQ(d.DeviceStatus, 0x101);
    EXPECT_EQ(text(d), "Invalid SFP Speed");
    link(3, 0, 4, 0);
    GetHBADevicePortStatus(&d);
    // Reason 4 gives 0x41, replacing the 0x101 from the previous query rather than adding to it.
    EXPECT_EQ(d.DeviceStatus, 0x41);
    // Online keeps the current reason's bit and, in diagnostic mode, 0x200.
    d.DeviceStatus |= 0x200 | 0x20;
    link(1, 2, 4, 0);
    GetHBADevicePortStatus(&d);
    // Starting from 0x200 | 0x20 | 0x41, going online with reason 4 keeps 0x40 and 0x200 and drops
    // 0x20 and 0x1, giving 0x240.
    EXPECT_EQ(d.DeviceStatus, 0x240);
    link(7, 0, 0, 0);
    GetHBADevicePortStatus(&d);
    EXPECT_EQ(d.DeviceStatus, 0x240);  // another state changes nothing

    // A failed query changes nothing and reports 2 (bits) or 1 (text).
    status() = 0x20000066;
    // The property query fails here and the call returns 2.
    EXPECT_EQ(GetHBADevicePortStatus(&d), 2);
    EXPECT_EQ(d.DeviceStatus, 0x240);
    char t[32] = "old";
    EXPECT_EQ(GetAdapterStatus(&d, t, sizeof t), 1);
    // The failed text query returns 1 and leaves an empty string, not the old text.
    EXPECT_STREQ(t, "");
    EXPECT_EQ(GetAdapterStatus(nullptr, t, sizeof t), 1);
    EXPECT_EQ(GetAdapterStatus(&d, nullptr, 8), 1);
}

TEST_F(PortQueries, StatusTextsByChipTypeAndState) {
    struct Case {
        const char *what;
        uint16_t id;
        const char *fw;
        int32_t device_status;
        uint8_t state;
        uint16_t ls1, ls2, ls3;
        const char *want;
    };
    // On 0x7123, down states read "Loop down", while newer chips say "Link Down". The FEC suffix
    // needs bit 0x8000 in LinkState3, new enough firmware and a chip that supports it, so 0x8310
    // gets plain "Online".
    const Case cases[] = {
        {"FEC", 0x7530, "9.01.00", 0, 1, 0, 0, 0x8000, "Online (FEC)"},
        {"FEC, old firmware", 0x7530, "7.10.00", 0, 1, 0, 0, 0x8000, "Online"},
        {"FEC, type 24", 0x7460, "9.01.00", 0, 1, 0, 0, 0x8000, "Online (FEC)"},
        {"FEC, type 21", 0x8310, "9.01.00", 0, 1, 0, 0, 0x8000, "Online"},
        {"state 2, FC", 0x7380, "", 0, 2, 0, 0, 0, "Loop down"},
        {"state 2, converged", 0x8310, "", 0, 2, 0, 0, 0, "Link Down"},
        {"state 2, Olvando", 0x7260, "", 0, 2, 0, 0, 0, "Loop down"},
        {"state 3, old", 0x7123, "", 0, 3, 0, 0, 0, "Loop down"},
        {"state 3, new", 0x7380, "", 0, 3, 0, 0, 0, "Link Down"},
        {"state 9", 0x7380, "", 0, 9, 0, 0, 0, "Unknown"},
        {"no SFP, type 5", 0x7123, "", 0x21, 3, 0, 1, 0, "Loop down"},
        {"no SFP, type 12", 0x7380, "", 0x21, 3, 0, 1, 0, "SFP not installed"},
        {"optics 6/1", 0x7380, "", 0x101, 3, 0, 6, 1, "Unsupported SFP Vendor"},
        {"optics 6/3", 0x7380, "", 0x101, 3, 0, 6, 3, "SFP Access Failure"},
        {"optics 6/0", 0x7123, "", 0x101, 3, 0, 6, 0, "Link Down"},
        {"optics 7/2", 0x7380, "", 0x1, 3, 0, 7, 2, "Invalid SFP Speed"},
        {"optics 7/0 old", 0x7123, "", 0x1, 3, 0, 7, 0, "Loop down"},
        {"optics 7/0 new", 0x7380, "", 0x1, 3, 0, 7, 0, "Link Down"},
        {"two bits with link down", 0x7380, "", 0x3, 3, 0, 1, 0, "SFP not installed"},
        // A down port without a known reason reads as down rather than as nothing.
        {"down, reason 3, new", 0x7380, "", 0x1, 3, 0, 3, 0, "Link Down"},
        {"down, reason 3, old", 0x7123, "", 0x1, 3, 0, 3, 0, "Loop down"},
        {"0x6", 0x7380, "", 0x6, 1, 0, 0, 0, "Unknown"},
        {"0x2", 0x7380, "", 0x2, 1, 0, 0, 0, "System Error"},
        {"0x4", 0x7380, "", 0x4, 1, 0, 0, 0, "Lip occurred"},
        {"0x8 old", 0x7123, "", 0x8, 1, 0, 0, 0, "Loop up"},
        {"0x8 new", 0x7380, "", 0x8, 1, 0, 0, 0, "Link Up"},
        {"0x10", 0x7380, "", 0x10, 1, 0, 0, 0, "Port update"},
        {"0x1000 old", 0x7123, "", 0x1000, 1, 0, 0, 0, "Send loop down update"},
        {"0x1000 new", 0x7380, "", 0x1000, 1, 0, 0, 0, "Send link down update"},
        {"0x2000", 0x7380, "", 0x2000, 1, 0, 0, 0, "Alt WWN active"},
        {"0x4000", 0x7380, "", 0x4000, 1, 0, 0, 0, "Disable"},
        {"0x8000", 0x7380, "", 0x8000, 1, 0, 0, 0, "Currently up"},
    };
    for (const Case &c : cases) {
        SDMDevice d = device(c.id, c.fw);
        d.DeviceStatus = c.device_status;
        link(c.state, c.ls1, c.ls2, c.ls3);
        EXPECT_EQ(text(d), c.want) << c.what;
        // Reading the text leaves DeviceStatus as it was, unlike GetHBADevicePortStatus.
        EXPECT_EQ(d.DeviceStatus, c.device_status) << c.what;
    }
    SDMDevice d = device(0x7530);
    link(1, 0, 0, 0);
    // A 5-byte buffer holds four characters and the terminator.
    EXPECT_EQ(text(d, 5), "Onli");  // the text keeps within its buffer
}

TEST_F(PortQueries, LockdownModeFlagsAndRefusals) {
    struct Case {
        uint16_t id;
        uint32_t type, support, config, fw, mpi;
        int32_t core_rc;
        int32_t want_rc;
        uint32_t want_flag;
    };
    // The support bit depends on the type: 0x1 for type 0, 0x2 for type 1, 0x4 for type 2. Without
    // it the flag is 0. With it, values 0x8, 0x1, 0x9 and 0x3 lock while 0x6 and 0x2 do not. Core
    // results -55, -56 and -1 come back as 222, 223 and -1.
    const Case cases[] = {
        {0x7530, 1, 0x2, 0, 0x8, 0, 0, 0, 1},   // bit 0x8 locks: the flag is 1, not 8
        {0x7530, 1, 0x1, 0, 0x8, 0, 0, 0, 0},   // firmware-update lockdown unsupported
        {0x7530, 1, 0x2, 0, 0x1, 0, 0, 0, 1},
        {0x7530, 1, 0x2, 0, 0x6, 0, 0, 0, 0},
        {0x7800, 0, 0x1, 0x9, 0, 0, 0, 0, 1},
        {0x7800, 0, 0x2, 0x9, 0, 0, 0, 0, 0},
        {0x7800, 2, 0x4, 0, 0, 0x3, 0, 0, 1},
        {0x7800, 2, 0x4, 0, 0, 0x2, 0, 0, 0},
        {0x7800, 5, 0x7, 1, 1, 1, 0, 0, 0},
        {0x7460, 1, 0x2, 0, 0x8, 0, 0, 121, 0},  // chip type 24: not supported
        {0x7530, 1, 0x2, 0, 0x8, 0, -55, 222, 0},
        {0x7530, 1, 0x2, 0, 0x8, 0, -56, 223, 0},
        {0x7530, 1, 0x2, 0, 0x8, 0, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SDMDevice d = device(c.id);
        lockdown().MPIFwLockdown = {c.config, c.fw, c.mpi, c.support};
        lockdown_rc() = c.core_rc;
        // The sentinel 77 makes a written 0 distinguishable from no write.
        uint32_t flag = 77;
        EXPECT_EQ(GetAdapterLockdownMode(&d, c.type, &flag), c.want_rc) << std::hex << c.id << " " << c.type;
        // The chip-type-24 row returns 121 and its flag is not checked.
        if (c.want_rc != 121) {
            EXPECT_EQ(flag, c.want_flag) << std::hex << c.id << " " << c.type;
        }
    }
    // A null device gives 8 even with a null flag pointer.
    EXPECT_EQ(GetAdapterLockdownMode(nullptr, 1, nullptr), 8);
    // The core's default, until its lockdown service lands, is a driver without support.
    core_trc_install(nullptr);
    SDMDevice d = device(0x7530);
    uint32_t flag = 0;
    // The default table gives 223, the same result as a core return of -56.
    EXPECT_EQ(GetAdapterLockdownMode(&d, 1, &flag), 223);
    core_trc_install(&calls);
}

TEST(PortTexts, RevisionAndPcieTexts) {
    struct Rev {
        uint32_t rev;
        int trc;
        const char *want;
    };
    const Rev revs[] = {
        {0x2, 24, "0x2(B0)"}, {0x3, 24, "0x3"},    {0x1, 12, "0x1"},     {0x1, 15, "0x1(A0)"},
        {0x2, 15, "0x2(A1)"}, {0x2, 21, "0x2(B0)"}, {0x2, 25, "0x2"},    {0x42, 3, "0x42(B2)"},
        {0x50, 0, "0x50(A0)"}, {0x54, 27, "0x54(B0)"}, {0x55, 27, "0x55(B1)"}, {0x58, 27, "0x58(C0)"},
        {0x5C, 27, "0x5c(D0)"}, {0xFFFFFFFF, 27, "0xffffffff"},
    };
    // Revisions print in lower-case hex. Whether a stepping suffix follows, and which one, depends
    // on the chip type, for example 0x2 reads B0 on type 24 and A1 on type 15. 0xFFFFFFFF gets no
    // suffix.
    for (const Rev &r : revs) EXPECT_STREQ(GetFCChipVersionMappingStr(r.rev, r.trc), r.want) << r.rev;

    char t[32];
    const std::pair<int, const char *> widths[] = {{1, "x1"}, {2, "x2"}, {4, "x4"}, {8, "x8"}, {16, "x16"},
                                                   {3, "Unknown Width"}, {0, "Unknown Width"}};
    // Only widths 1, 2, 4, 8 and 16 have names. Any other width, including 0, reads "Unknown
    // Width" and the call still returns 0.
    for (auto [w, want] : widths) {
        EXPECT_EQ(GetPCIWidthString(w, t), 0);
        EXPECT_STREQ(t, want);
    }
    const std::pair<int, const char *> speeds[] = {{1, "2.5 Gbps"}, {2, "5.0 Gbps"}, {3, "8.0 Gbps"},
                                                   {4, "16.0 Gbps"}, {5, "Unknown Speed"}, {0, "Unknown Speed"}};
    for (auto [sp, want] : speeds) {
        EXPECT_EQ(GetPCISpeedString(sp, t), 0);
        EXPECT_STREQ(t, want);
    }
    // A null buffer returns -1.
    EXPECT_EQ(GetPCIWidthString(1, nullptr), -1);
    EXPECT_EQ(GetPCISpeedString(1, nullptr), -1);
}

TEST(PortTexts, DriverAndFirmwareVersionTests) {
    struct Ver {
        int (*fn)(const char *);
        const char *text;
        int want;
    };
    // Most tests return 0 for a null or empty text, but the inbox test returns -1. For the Linux
    // test, "8.07" alone fails while "8.07.08" and "8.09" pass, and a five-field text fails at
    // 8.07.06 or with .47 at the end.
    const Ver vers[] = {
        {isLinuxDriverWithSupportedSpeed, "8.07.00.08-k", 1},
        {isLinuxDriverWithSupportedSpeed, "8.07.07.00.48", 1},
        {isLinuxDriverWithSupportedSpeed, "8.07.06.00.48", 0},
        {isLinuxDriverWithSupportedSpeed, "8.07.07.00.47", 0},
        {isLinuxDriverWithSupportedSpeed, "10.02.00.100-k", 1},
        {isLinuxDriverWithSupportedSpeed, "8.09", 1},
        {isLinuxDriverWithSupportedSpeed, "8.07", 0},
        {isLinuxDriverWithSupportedSpeed, "8.07.08", 1},
        {isLinuxDriverWithSupportedSpeed, "", 0},
        {isLinuxDriverWithSupportedSpeed, nullptr, 0},
        {isEsxDriverWithSupportedSpeed, "4.0", 1},
        {isEsxDriverWithSupportedSpeed, "3.9.9", 0},
        {isEsxDriverWithSupportedSpeed, "", 0},
        {isVMwareSpecificInboxDriver, "7.08.1033.1-1vmw", 1},
        {isVMwareSpecificInboxDriver, "7.08.1033.2-1vmw", 0},
        {isVMwareSpecificInboxDriver, "6.08.1033.1-vmw", 0},
        {isVMwareSpecificInboxDriver, "7.08.1033.1", 0},
        {isVMwareSpecificInboxDriver, "7.8.1033.1-vm", 0},
        {isVMwareSpecificInboxDriver, "7.08.1043.1-vm", 0},
        {isVMwareSpecificInboxDriver, nullptr, -1},
        {isFcodeVersion, "3.10.05", 1},
        {isFcodeVersion, "3.10", 0},
        {isFcodeVersion, nullptr, 0},
        {isFirmwareWithFECSupport, "8.00.00", 1},
        {isFirmwareWithFECSupport, "7.99", 0},
        {isFirmwareWithFECSupport, nullptr, 0},
        {isFCoELinkStatsSupport, "6.00", 1},
        {isFCoELinkStatsSupport, "5.02.01", 1},
        {isFCoELinkStatsSupport, "5.01.09", 0},
        {isFCoELinkStatsSupport, "5", 0},
        {isFCoELinkStatsSupport, "4.09", 0},
    };
    for (const Ver &v : vers) EXPECT_EQ(v.fn(v.text), v.want) << (v.text ? v.text : "null");

    PortShape s;
    SDMDevice d = make_port(s);
    std::snprintf(d.DeviceNodeProperty.DriverVersion, sizeof d.DeviceNodeProperty.DriverVersion, "8.07.00.08-k");
    EXPECT_EQ(isDriverWithSupportedSpeed(&d), 1);
    std::snprintf(d.DeviceNodeProperty.DriverVersion, sizeof d.DeviceNodeProperty.DriverVersion, "4.1-vmw");
    EXPECT_EQ(isDriverWithSupportedSpeed(&d), 1);  // the ESX test after the Linux one
    // The driver type is found in "4.1-vmw" for "vmw" and not for "-k".
    EXPECT_EQ(isCurrDriverType(&d, "vmw"), 1);
    EXPECT_EQ(isCurrDriverType(&d, "-k"), 0);
    EXPECT_EQ(isCurrDriverType(nullptr, "-k"), 0);
    EXPECT_EQ(isDriverWithSupportedSpeed(nullptr), 0);

    // With mask 0x28, settings 3 and 35 are supported and 4 is not. A zero mask supports nothing,
    // not even setting 0.
    d.DevicePortProperty.SupportedSpeed = 0x28;
    EXPECT_EQ(GetSupportedDataRateSetting(&d, 3), 1);
    EXPECT_EQ(GetSupportedDataRateSetting(&d, 35), 1);
    EXPECT_EQ(GetSupportedDataRateSetting(&d, 4), 0);
    d.DevicePortProperty.SupportedSpeed = 0;
    EXPECT_EQ(GetSupportedDataRateSetting(&d, 0), 0);

    EXPECT_EQ(isSupportedBIOSVersion("2.00", 0), 1);
    EXPECT_EQ(isSupportedBIOSVersion("1.29", 1), 1);
    EXPECT_EQ(isSupportedBIOSVersion("1.29", 0), 0);
    // "1.5" fails where "1.29" passes, so the part after the dot compares as the integer 5, not as
    // a fraction.
    EXPECT_EQ(isSupportedBIOSVersion("1.5", 1), 0);
    EXPECT_EQ(isSupportedBIOSVersion(nullptr, 1), -1);
    // The last field passes at 6 and 51 but not at 7, so this is not a plain minimum.
    EXPECT_EQ(isWindowsServer2k8InboxDriver("9.1.4.6"), 1);
    EXPECT_EQ(isWindowsServer2k8InboxDriver("9.1.4.51"), 1);
    EXPECT_EQ(isWindowsServer2k8InboxDriver("9.1.4.7"), 0);
    // With a major of 9, the fourth field must reach 27, since .25 fails. Major 10 passes and
    // major 8 fails.
    EXPECT_EQ(isWindowsServerFECImplDriverVersion("9.1.11.27", 32), 1);
    EXPECT_EQ(isWindowsServerFECImplDriverVersion("9.1.11.25", 32), 0);
    EXPECT_EQ(isWindowsServerFECImplDriverVersion("10.2.3.28", 32), 1);
    EXPECT_EQ(isWindowsServerFECImplDriverVersion("8.2.3.28", 32), 0);
}

TEST(PortTexts, GenerationDescriptionAndMac) {
    struct Gen {
        uint16_t id;
        int want;
    };
    // Each chip ID maps to a generation number, and 0x7123 falls outside the list with 0.
    const Gen gens[] = {{0x7380, 4}, {0x8110, 5}, {0x8210, 6}, {0x8310, 7}, {0x7460, 8}, {0x7530, 9},
                        {0x8411, 10}, {0x7800, 11}, {0x7250, 1}, {0x7240, 2}, {0x7260, 3}, {0x7123, 0}};
    for (const Gen &g : gens) {
        PortShape s;
        s.device_id = g.id;
        SDMDevice d = make_port(s);
        EXPECT_EQ(Get4GbAnd8GbTRCType(&d), g.want) << std::hex << g.id;
    }
    EXPECT_EQ(Get4GbAnd8GbTRCType(nullptr), -1);

    PortShape s;
    // The fleet holds the same shape as d, so the description of d is found through the fleet.
    shelltest::Fleet fleet({s});
    SDMDevice d = make_port(s);
    char desc[8];
    EXPECT_EQ(GetAdapterDescription(&d, desc, sizeof desc), 0);
    EXPECT_STREQ(desc, "TRC7530");  // cut to the buffer
    char keep[16] = "keep";
    SDMDevice other = make_port(PortShape{.wwpn_last = 9});
    // A port the fleet does not hold leaves the buffer untouched, yet the call returns 0.
    EXPECT_EQ(GetAdapterDescription(&other, keep, sizeof keep), 0);
    EXPECT_STREQ(keep, "keep");
    // A null device returns 0 and writes "N/A". A null buffer returns -1.
    EXPECT_EQ(GetAdapterDescription(nullptr, keep, sizeof keep), 0);
    EXPECT_STREQ(keep, "N/A");
    EXPECT_EQ(GetAdapterDescription(&d, nullptr, 8), -1);

    // The MAC is read from NVRAM bytes 64 to 69. Bytes 63 and 70 hold 0xEE as guards that must not
    // appear in the result.
    for (int i = 0; i < 6; ++i) d.DeviceCurrentNVRAM[64 + i] = static_cast<uint8_t>(0xA0 + i);
    d.DeviceCurrentNVRAM[63] = d.DeviceCurrentNVRAM[70] = 0xEE;
    uint8_t mac[8] = {};
    EXPECT_EQ(GetDeviceMacAddress(&d, mac), 0);
    // Only six bytes are written, and the last two stay 0.
    EXPECT_EQ(std::vector<uint8_t>(mac, mac + 8), (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0}));
    EXPECT_EQ(GetDeviceMacAddress(nullptr, mac), 8);
}

// The hardware-type text follows the NVRAM's subsystem IDs, not the chip property's.
TEST_F(PortQueries, HardwareTypeAndTwoGbChipIndex) {
    // Static because the hook lambda has no captures. Only the two subsystem variables are
    // answered, and every other variable reads 0.
    static uint32_t nv_ssvid, nv_ssdid;
    calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t var) -> uint32_t {
        return var == NVRAM_VAR_SUBSYSTEM_VENDOR_ID1 ? nv_ssvid : var == NVRAM_VAR_SUBSYSTEM_DEVICE_ID1 ? nv_ssdid : 0;
    };
    struct Case {
        dv_board nvram;
        const char *model;
        const char *want;
        bool glenmar;
    };
    const Case cases[] = {
        {DV_GLENMAR_BOARDS[0], "TRC7130", "7130", true},
        {DV_GLENMAR_BOARDS[1], "TRC7131", "7131", true},
        {DV_FIXED_HWTYPE_BOARDS[0], "TRC7130", DV_FIXED_HWTYPE_TEXT, false},
        {DV_FIXED_HWTYPE_BOARDS[1], "TRC7130", DV_FIXED_HWTYPE_TEXT, false},
        {{0xC3D5, 0x0001}, "TRC7530", "7530", false},
        {{0xC3D5, 0x0001}, "AB", "", false},
        // A model filling its whole field without a terminator.
        {{0xC3D5, 0x0001}, "0123456789abcdef0123456789abcdefXYZ", "3456789abcdef0123456789abcdef", false},
    };
    for (const Case &c : cases) {
        SDMDevice d = device(0x7530);
        // The chip property's IDs are set to a detected board's, so a result that followed them
        // would differ.
        d.DeviceChipProperty.SubVendorID = DV_GLENMAR_BOARDS[0].ssvid;  // the chip property's IDs are not read
        d.DeviceChipProperty.SubSystemID = DV_GLENMAR_BOARDS[0].ssdid;
        const size_t model_size = sizeof d.DeviceNodeProperty.Model;
        // The copy stops at the field size, so the 35-character model fills the field with no
        // terminator.
        std::memcpy(d.DeviceNodeProperty.Model, c.model, std::min(std::strlen(c.model) + 1, model_size));
        nv_ssvid = c.nvram.ssvid;
        nv_ssdid = c.nvram.ssdid;
        char hw[32];
        std::memset(hw, 'x', sizeof hw);
        LogCapture log;
        EXPECT_EQ(GetHBAHardwareType(&d, hw), 0);
        // The text is the model from its fourth character to the end of the field. "TRC7530" gives
        // "7530", "AB" gives "", and the unterminated field gives 29 characters, unless the board
        // is one of the fixed-text boards.
        EXPECT_STREQ(hw, c.want) << c.model;
        EXPECT_EQ(log.has("Glenmar HBA detected (SSVID/SSDID = 0x"), c.glenmar) << c.model;
        // Each case must log its detection line (when expected) and the resulting type text.
        EXPECT_TRUE(log.has(std::string("HBA HW Type ") + c.want)) << c.model;
    }
    // Null arguments return 0.
    EXPECT_EQ(GetHBAHardwareType(nullptr, nullptr), 0);

    for (size_t i = 0; i < std::size(DV_TRC_2G_IDS); ++i) {
        SDMDevice d = device(DV_TRC_2G_IDS[i]);
        // The result is the ID's position in DV_TRC_2G_IDS.
        EXPECT_EQ(FindWhichTRC2GType(&d), static_cast<int32_t>(i));
    }
    for (uint16_t other : {uint16_t{0x7131}, uint16_t{0x7240}, uint16_t{0x7530}, uint16_t{0}}) {
        SDMDevice d = device(other);
        EXPECT_EQ(FindWhichTRC2GType(&d), -1) << std::hex << other;
    }
    // IDs outside the list and a null device give -1.
    EXPECT_EQ(FindWhichTRC2GType(nullptr), -1);
}

}  // namespace
