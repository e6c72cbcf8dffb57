// The adapter information display "/i" over hand-filled ordered lists: which
// lines each chip class gets, one whole block byte for byte, the supported
// speeds and the boot-code line on ia64 and other hosts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/display.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "sdmapi/dv_ids.h"
#include "tests/src/log_capture.h"
#include "tests/src/shell/shell_fixtures.h"

namespace {

using shelltest::Fleet;
using shelltest::port;
using shelltest::PortShape;

// The host, the port query and the NVRAM variables as "/i" reads them: an
// online port, the subsystem IDs at the jdxx places of the port's NVRAM.
class InfoDisplay : public testing::Test {
protected:
    // Copies the installed core_trc call table, swaps in three lambdas, installs the copy and
    // keeps the previous table for TearDown. The host type is reset after installing, but the
    // lambdas read it only when called, so each test (or each case, as BootCodeLineByHostAndChip
    // does) can change it before a display runs.
    void SetUp() override {
        calls = *core_trc;
        // snprintf cuts each text to its buffer and always ends it with a terminator; the host
        // type comes from host_type() at the moment of the query.
        calls.get_host_information = [](HostInformation *h) {
            std::snprintf(reinterpret_cast<char *>(h->HostName), sizeof h->HostName, "hostA");
            std::snprintf(reinterpret_cast<char *>(h->HostType), sizeof h->HostType, "%s", host_type().c_str());
            return 0;
        };
        // The whole property is cleared first, so only the two state fields carry values and every
        // other field the display reads is zero.
        calls.get_port_property = [](int32_t, uint32_t, DEVICEPORTPROPERTY *p) -> uint32_t {
            *p = DEVICEPORTPROPERTY{};
            p->PortState = 1;
            p->LinkState1 = 0;
            return 0;
        };
        // Reads a 16-bit value low byte first from the NVRAM image passed in: the subsystem vendor
        // ID at 504, any other variable at 506. Example: bytes d5 c3 at 504 give 0xc3d5, and 71 01
        // at 506 give 0x0171, as WholeBlockOfATolvaPort expects.
        calls.get_variable_value = [](int32_t, const uint8_t *nvram, uint32_t variable) -> uint32_t {
            const uint32_t at = variable == NVRAM_VAR_SUBSYSTEM_VENDOR_ID1 ? 504 : 506;
            return nvram[at] | nvram[at + 1] << 8;
        };
        // The returned table is put back in TearDown so later tests see the calls that were there
        // before; `calls` is a fixture member, so it stays alive for as long as it is installed.
        prev = core_trc_install(&calls);
        host_type() = "Linux x86_64";
    }
    void TearDown() override { core_trc_install(prev); }

    // The lambdas capture nothing, so they reach the host type through this function-local static
    // rather than through a fixture member.
    static std::string &host_type() {
        static std::string t;
        return t;
    }

    // The labels of the printed lines, in order ("-" for the separator).
    static std::vector<std::string> labels(const std::string &text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) {
            const size_t colon = l.find(" : ");
            std::string label = colon == std::string::npos ? l.substr(0, 1) : l.substr(0, colon);
            while (!label.empty() && label.back() == ' ') label.pop_back();
            out.push_back(label);
        }
        return out;
    }

    core_trc_calls calls{};
    const core_trc_calls *prev = nullptr;
};

// What a user sees.
TEST_F(InfoDisplay, LinesPerChipClass) {
    // One bit per group of lines that only some chip classes print; a case's `has` is the OR of
    // the groups its class shows.
    enum : unsigned { MAC = 1, FLASH_BOOT = 2, FLASH_FW = 4, CHIP_REV = 8, MPI = 16, PCIE = 32 };
    struct Case {
        uint16_t id;
        // The TRC type CoreGetTRCType must report for this device ID; it is asserted first, so a
        // changed ID mapping fails there and not as a wrong label list.
        int trc;
        unsigned has;
    } cases[] = {
            {0x7011, 1, 0},
            {0x7123, 5, FLASH_BOOT},
            {0x7240, 8, FLASH_BOOT | FLASH_FW},
            {0x7241, 9, FLASH_BOOT | FLASH_FW | PCIE},
            {0x8100, 14, FLASH_BOOT | FLASH_FW},
            {0x8110, 15, MAC | FLASH_BOOT | FLASH_FW | CHIP_REV | PCIE},
            {0x8200, 16, FLASH_BOOT | FLASH_FW | CHIP_REV},
            {0x8210, 17, MAC | FLASH_BOOT | FLASH_FW | CHIP_REV | PCIE},
            {0x7460, 24, FLASH_BOOT | FLASH_FW | CHIP_REV | PCIE},
            {0x7520, 25, FLASH_BOOT | FLASH_FW | CHIP_REV | MPI | PCIE},
            {0x7800, 27, FLASH_BOOT | FLASH_FW | CHIP_REV | MPI | PCIE},
    };
    // The specified order; each conditional line with the class that shows it.
    const struct {
        const char *label;
        // Zero means every class prints the line; otherwise the line is expected only when the
        // case's `has` shares this bit, e.g. "ENode MAC Address" only for 0x8110 and 0x8210.
        unsigned when;
    } order[] = {
            {"-", 0}, {"Host Name", 0}, {"HBA Instance", 0}, {"Host NQN", 0}, {"HBA Model", 0},
            {"HBA Description", 0}, {"HBA ID", 0}, {"HBA Port", 0}, {"Node Name", 0}, {"Port Name", 0},
            {"ENode MAC Address", MAC}, {"Port ID", 0}, {"Serial Number", 0}, {"Driver Version", 0},
            {"BIOS Version", 0}, {"Running MPI Firmware Version", MPI}, {"Running PEP Firmware Version", MPI},
            {"Firmware Version", 0}, {"Flash BIOS Version", FLASH_BOOT}, {"Flash FCode Version", FLASH_BOOT},
            {"Flash EFI Version", FLASH_BOOT}, {"Flash Firmware Version", FLASH_FW},
            {"Flash MPI Firmware Version", MPI}, {"Flash PEP Firmware Version", MPI}, {"Actual Connection Mode", 0},
            {"Actual Data Rate", 0}, {"Supported Speed(s)", 0}, {"Device TRC ID", 0}, {"Chip Revision", CHIP_REV},
            {"PortType (Topology)", 0}, {"Target Count", 0}, {"PCI Bus Number", 0}, {"PCI Device Number", 0},
            {"Function Number", 0}, {"Subsystem Vendor ID", 0}, {"Subsystem Device ID", 0},
            {"PCIe Max Bus Width", PCIE}, {"PCIe Negotiated Width", PCIE}, {"PCIe Max Bus Speed", PCIE},
            {"PCIe Negotiated Speed", PCIE}, {"HBA Status", 0},
    };
    // Each case gets a one-port fleet, filters `order` into the expected labels and compares the
    // whole sequence, so a missing, extra or reordered line all fail.
    for (const Case &c : cases) {
        // The fleet is scoped to one iteration, so every display runs over a single port.
        Fleet fleet({port(c.id, 1, "S1", 1)});
        ASSERT_EQ(CoreGetTRCType(fleet.port(0)), c.trc) << std::hex << c.id;
        std::vector<std::string> want;
        for (const auto &o : order)
            if (o.when == 0 || (c.has & o.when)) want.push_back(o.label);
        // The Screen collects what the display prints while it lives; it is made after the fleet
        // so only the display's output is captured.
        Screen s;
        EXPECT_EQ(DisplayAllHBAInformation(), 0);
        EXPECT_EQ(labels(s.text()), want) << "chip type " << c.trc;
    }
}

// The head up to "HBA ID" and everything from "Node Name" to just before "HBA Status" are compared
// byte for byte; the "HBA Port" line in between and the status text are not.
TEST_F(InfoDisplay, WholeBlockOfATolvaPort) {
    PortShape shape = port(0x7530, 2, "TV0001", 7);
    // 25 is device 3, function 1, shown in the expected block as "PCI Device Number : 3" and
    // "Function Number : 1".
    shape.slot = (3 << 3) | 1;
    Fleet fleet({shape});
    SDMDevice *d = fleet.port(0);
    DEVICENODEPROPERTY &n = d->DeviceNodeProperty;
    // The trailing spaces are trimmed in the output: "HBA Model : DV2770" and "HBA ID : 7-DV2770",
    // the instance then the model.
    std::snprintf(n.Model, sizeof n.Model, "DV2770  ");
    std::snprintf(n.DriverVersion, sizeof n.DriverVersion, "10.02.09.100-k");
    std::snprintf(n.FirmwareVersion, sizeof n.FirmwareVersion, "9.08.02 (d0d5)");
    std::snprintf(n.OptionRomVersion, sizeof n.OptionRomVersion, "3.63");
    n.BIValid = 0x1 | 0x2 | 0x20;  // firmware, EFI and MPI; no FCode, no PEP
    // Flash versions print the first byte, then two-digit later bytes: fw 9,8,2 gives "9.08.02",
    // bimpi 1,2,3 gives "1.02.03", and efi 7,5 gives the two-part "7.05".
    const uint8_t fw[4] = {9, 8, 2, 0}, efi[4] = {7, 5, 0, 0}, mpi[4] = {255, 255, 255, 0}, bimpi[4] = {1, 2, 3, 0};
    std::memcpy(n.BIFwVersion, fw, 4);
    std::memcpy(n.BIEfiVersion, efi, 4);
    std::memcpy(n.MpiFwVersion, mpi, 4);  // the MPI firmware does not run
    std::memcpy(n.BIMpiFwVersion, bimpi, 4);
    // Shown as the running PEP version "4.01.12" even though BIValid lacks the PEP bit; only the
    // flash PEP line becomes N/A.
    const uint8_t pep[4] = {4, 1, 12, 0};
    std::memcpy(n.PepFwVersion, pep, 4);
    DEVICEPORTPROPERTY &p = d->DevicePortProperty;
    p.ConnectionMode = 1;
    // The speed code reads as the rate in hex digits: 0x32 prints "32 Gbps".
    p.PortSpeed = 0x32;
    // Printed as colon-separated two-digit hex: "01:02:0a".
    const uint8_t pid[3] = {0x01, 0x02, 0x0a};
    std::memcpy(p.PortID, pid, 3);
    d->TargetList.count = 3;
    CHIPPROPERTY &c = d->DeviceChipProperty;
    // Printed in decimal: 0x41 is "65".
    c.PciBusNumber = 0x41;
    c.ChipType = 1;
    // Width in the high nibble, speed code in the low one: the cap gives x8 and "8.0 Gbps", the
    // status x4 and "5.0 Gbps".
    c.PcieLinkCap = (8 << 4) | 3;
    c.PcieLinkStat = (4 << 4) | 2;
    // Read back through the fixture's get_variable_value as vendor ID 0xc3d5 and device ID 0x0171.
    d->DeviceCurrentNVRAM[504] = 0xd5;
    d->DeviceCurrentNVRAM[505] = 0xc3;
    d->DeviceCurrentNVRAM[506] = 0x71;
    d->DeviceCurrentNVRAM[507] = 0x01;

    Screen s;
    EXPECT_EQ(DisplayAllHBAInformation(), 0);
    const std::string text = s.text();
    const std::string want_head = std::string(70, '-') + "\n" +
                                  "Host Name                      : hostA\n"
                                  "HBA Instance                   : 7\n"
                                  "Host NQN                       : N/A\n"
                                  "HBA Model                      : DV2770\n"
                                  "HBA Description                : TRC7530 board\n"
                                  "HBA ID                         : 7-DV2770\n";
    // ASSERT stops the test here, so a wrong head does not also produce misleading failures in the
    // later comparisons; the message shows the whole output.
    ASSERT_EQ(text.substr(0, want_head.size()), want_head) << text;
    const size_t node = text.find("Node Name");
    ASSERT_NE(node, std::string::npos);
    const size_t status = text.find("HBA Status");
    ASSERT_NE(status, std::string::npos);
    // The chip revision is taken from the same mapping function with chip type 1 and class 25, so
    // the test does not fix its text.
    EXPECT_EQ(text.substr(node, status - node),
              "Node Name                      : 20:00:00:24:ff:00:00:07\n"
              "Port Name                      : 21:00:00:24:ff:00:00:07\n"
              "Port ID                        : 01:02:0a\n"
              "Serial Number                  : TV0001\n"
              "Driver Version                 : 10.02.09.100-k\n"
              "BIOS Version                   : 3.63\n"
              "Running MPI Firmware Version   : Not Running\n"
              "Running PEP Firmware Version   : 4.01.12\n"
              "Firmware Version               : 9.08.02 (d0d5)\n"
              "Flash BIOS Version             : 3.63\n"
              "Flash FCode Version            : N/A\n"
              "Flash EFI Version              : 7.05\n"
              "Flash Firmware Version         : 9.08.02\n"
              "Flash MPI Firmware Version     : 1.02.03\n"
              "Flash PEP Firmware Version     : N/A\n"
              "Actual Connection Mode         : Point to Point\n"
              "Actual Data Rate               : 32 Gbps\n"
              "Supported Speed(s)             : Gbps\n"
              "Device TRC ID                  : TRC7530\n"
              "Chip Revision                  : " +
                      std::string(GetFCChipVersionMappingStr(1, 25)) +
                      "\n"
                      "PortType (Topology)            : NPort\n"
                      "Target Count                   : 3\n"
                      "PCI Bus Number                 : 65\n"
                      "PCI Device Number              : 3\n"
                      "Function Number                : 1\n"
                      "Subsystem Vendor ID            : 0xc3d5\n"
                      "Subsystem Device ID            : 0x0171\n"
                      "PCIe Max Bus Width             : x8\n"
                      "PCIe Negotiated Width          : x4\n"
                      "PCIe Max Bus Speed             : 8.0 Gbps\n"
                      "PCIe Negotiated Speed          : 5.0 Gbps\n");
    // The status text may vary, but its newline must be the last character of the output.
    EXPECT_EQ(text.find('\n', status) + 1, text.size()) << "the status line ends the block";
}

// A port the API cannot answer for shows N/A; the NQN the API reads from the
// host is shown over simulated adapters (OstrelMgmt, tests/ostrel).
TEST_F(InfoDisplay, NoEntryAndNoNQN) {
    // The port is listed without an adapter entry, so the serial falls back to "Unknown" and the
    // description to empty.
    Fleet fleet({port(0x7800, 1, "G1", 3)}, /*with_entries=*/false);
    Screen s;
    EXPECT_EQ(DisplayAllHBAInformation(), 0);
    // The leading newline anchors the match at the start of a line, so the label must match a
    // whole line.
    EXPECT_TRUE(s.has("\nSerial Number                  : Unknown\n")) << s.text();
    EXPECT_TRUE(s.has("\nHBA Description                : \n"));
    EXPECT_TRUE(s.has("\nHost NQN                       : N/A\n"));
}

TEST_F(InfoDisplay, EmptyListFindsNoAdapter) {
    Fleet fleet({});
    LogCapture log(false);
    // With no ports the display returns 8 and writes the message to the log, not a block.
    EXPECT_EQ(DisplayAllHBAInformation(), 8);
    EXPECT_TRUE(log.has("Dravik HBA not found!\n")) << log.text();
    EXPECT_EQ(log.text().find("Host Name"), std::string::npos);
    // A null port gives 0, not an error code.
    EXPECT_EQ(PrintHBAGenInfos(nullptr), 0);
}

// Cases with kDriver use the port's SupportedSpeed bits, read from these expectations as bit 2 =
// 10, 3 = 4, 4 = 8, 5 = 16, 6 = 32, 7 = 64, e.g. 0x7520 with 0x34 (bits 2, 4, 5) gives "10 8 16
// Gbps"; other cases are chosen by device and subsystem IDs alone, and 0x7380 ignores the bits
// even with kDriver.
TEST_F(InfoDisplay, SupportedSpeedsByChipBoardAndDriver) {
    constexpr uint16_t M = DV_VENDOR_MAKER;
    const char *kDriver = "10.02.09.100-k";  // reports supported speeds
    struct Case {
        uint16_t id, ssvid, ssdid;
        const char *driver;
        uint8_t supported;
        const char *text;
    } cases[] = {
            {0x7001, M, 1, "", 0, "1 Gbps"},
            {0x7011, M, 1, "", 0, "1 2 Gbps"},
            {0x7131, M, 1, "", 0, "1 2 Gbps"},
            {0x7240, M, 1, "", 0, "2 Gbps"},
            {0x7250, M, 1, "", 0, "1 2 4 Gbps"},
            {0x7251, M, 0x4D01, "", 0, "1 2 Gbps"},  // the ZEM 4 Gb board
            {0x7380, M, 1, kDriver, 0xff, "2 4 8 Gbps"},
            {0x7260, M, 1, "", 0, "4 Gbps"},
            {0x8110, M, 1, "", 0, "10 Gbps"},
            {0x8200, M, 1, "", 0, ""},
            {0x8300, M, 1, "", 0, ""},
            {0x8030, M, 1, "", 0xff, "Unknown"},
            {0x8030, M, 1, kDriver, 0xf0, "8 16 32 64 Gbps"},
            {0x8301, M, 1, kDriver, 0x0f, "Gbps"},  // only bits 4 to 7 count
            {0x7460, M, 1, "", 0, "4 8 16 Gbps"},
            {0x7460, M, 0x6C01, "", 0, "8 16 Gbps"},
            {0x7460, DV_VENDOR_INSTALLER, 0x7D01, "", 0, "16 Gbps"},
            {0x7520, M, 1, kDriver, 0x38, "4 8 16 Gbps"},
            {0x7520, M, 1, kDriver, 0x34, "10 8 16 Gbps"},
            {0x7520, M, 1, kDriver, 0, "Gbps"},
            {0x7520, M, 0x1601, "", 0x38, "4 8 16 Gbps"},  // a 16 Gb Tolva board
            {0x7530, M, 1, "", 0, "8 16 32 Gbps"},
            {0x7540, M, 1, "", 0, "8 16 32 Gbps"},
            {0x7530, M, DV_MEZZ32G_32ONLY_SSDID, "", 0, "32 Gbps"},
            {0x7520, M, 0x6A01, "", 0, "16 Gbps"},
            {0x8410, M, 1, "", 0, "4 8 16 Gbps"},
            {0x8410, M, 1, kDriver, 0x1c, "10 4 8 Gbps"},
            {0x7800, M, 1, "", 0, "16 32 64 Gbps"},
            {0x7800, M, 1, kDriver, 0x60, "16 32 Gbps"},
    };
    // Each device stands alone, in no list, and SupportedSpeedText is called on it directly; "%s"
    // copies the empty driver text as an empty string.
    for (const Case &c : cases) {
        PortShape shape = port(c.id, 1, "S", 1);
        shape.ssvid = c.ssvid;
        shape.ssdid = c.ssdid;
        SDMDevice d = shelltest::make_port(shape);
        std::snprintf(d.DeviceNodeProperty.DriverVersion, sizeof d.DeviceNodeProperty.DriverVersion, "%s", c.driver);
        d.DevicePortProperty.SupportedSpeed = c.supported;
        // Unary + prints the uint8_t bit mask as a number, not as a character.
        EXPECT_EQ(SupportedSpeedText(&d), c.text)
                << std::hex << c.id << " " << c.ssvid << "/" << c.ssdid << " '" << c.driver << "' " << +c.supported;
    }
}

// Checks the line right after "Driver Version": elsewhere than ia64 a three-part ROM version is
// labelled FCode, and "0.00" or an empty ROM gives BIOS N/A; on ia64, 0x7380 shows EFI from
// BIEfiVersion when BIValid has 0x2 (N/A with 0x4), while 0x7011 keeps the BIOS label with the ROM
// text.
TEST_F(InfoDisplay, BootCodeLineByHostAndChip) {
    struct Case {
        const char *host;
        uint16_t id;
        const char *rom;
        uint32_t bi_valid;
        const char *line;
    } cases[] = {
            {"Linux x86_64", 0x7380, "3.28", 0, "BIOS Version                   : 3.28"},
            {"Linux x86_64", 0x7380, "4.02.01", 0, "FCode Version                  : 4.02.01"},
            {"Linux x86_64", 0x7380, "0.00", 0, "BIOS Version                   : N/A"},
            {"Linux x86_64", 0x7380, "", 0x2, "BIOS Version                   : N/A"},
            {"Linux ia64", 0x7011, "3.28", 0x2, "BIOS Version                   : 3.28"},
            {"Linux ia64", 0x7011, "4.02.01", 0, "BIOS Version                   : 4.02.01"},
            {"Linux ia64", 0x7380, "3.28", 0x2, "EFI Version                    : 2.05"},
            {"Linux ia64", 0x7380, "3.28", 0x4, "EFI Version                    : N/A"},
    };
    for (const Case &c : cases) {
        // Set before the fleet and the display, since get_host_information reads it at call time.
        host_type() = c.host;
        Fleet fleet({port(c.id, 1, "S1", 1)});
        DEVICENODEPROPERTY &n = fleet.port(0)->DeviceNodeProperty;
        std::snprintf(n.OptionRomVersion, sizeof n.OptionRomVersion, "%s", c.rom);
        n.BIValid = c.bi_valid;
        // The bytes 2 and 5 print as "2.05" in the ia64 EFI case.
        n.BIEfiVersion[0] = 2;
        n.BIEfiVersion[1] = 5;
        Screen s;
        EXPECT_EQ(DisplayAllHBAInformation(), 0);
        const std::string text = s.text();
        const size_t driver = text.find("Driver Version");
        ASSERT_NE(driver, std::string::npos);
        // `start` is the first character after the Driver Version line; the substring up to the
        // next newline is the boot-code line.
        const size_t start = text.find('\n', driver) + 1;
        EXPECT_EQ(text.substr(start, text.find('\n', start) - start), c.line) << c.host << " " << c.rom;
    }
}

// The same FCode bytes 4,2,6 with BIValid 0x4 print as two parts, "4.02", on 0x7380 and as three,
// "4.02.06", on 0x7123.
TEST_F(InfoDisplay, FCodeVersionHasTwoPartsOnTheEightGbChips) {
    for (const auto &[id, want] : {std::pair<uint16_t, const char *>{0x7380, "4.02"}, {0x7123, "4.02.06"}}) {
        Fleet fleet({port(id, 1, "S1", 1)});
        DEVICENODEPROPERTY &n = fleet.port(0)->DeviceNodeProperty;
        n.BIValid = 0x4;
        const uint8_t v[4] = {4, 2, 6, 0};
        std::memcpy(n.BIFCodeVersion, v, 4);
        Screen s;
        DisplayAllHBAInformation();
        EXPECT_TRUE(s.has(std::string("\nFlash FCode Version            : ") + want + "\n")) << std::hex << id;
    }
}

}  // namespace
