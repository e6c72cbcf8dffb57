// The display commands over hand-filled ordered lists: "/q" byte for byte (the
// installer reads it), "/l" headers and totals, and the results of "/pbc" and
// "/fdt".
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/src/shell/display.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "tests/src/log_capture.h"
#include "tests/src/shell/shell_fixtures.h"
#include "tests/tmp_workdir.h"
#include "sim/sim.h"

namespace {

using shelltest::Fleet;
using shelltest::port;

// The user-facing lines of a display, without debug lines.
const std::string kRule70(70, '-');

std::string mbi_block(unsigned instance, const char *model, const char *wwpn, const char *version) {
    return kRule70 + "\nHBA Instance                   : " + std::to_string(instance) +
           "\nHBA Model                      : " + model + "\nPort Name                      : " + wwpn +
           "\nFlash Image (MBI) Version      : " + version + "\n";
}

int32_t versions_315(SDMDevice *, MultibootVersions *v) {
    v->ExistingMultibootVersionMajor = 3;
    v->ExistingMultibootVersionMinor = 1;
    v->ExistingMultibootVersionSubMinor = 5;
    return 0;
}

TEST(DisplayMbi, FiveLinesPerPortAndNAWhereUnreadable) {
    // Type 27 (versions unreadable), type 11 (never read), type 12.
    Fleet fleet({port(0x7800, 1, "G1", 2), port(0x7251, 1, "J1", 5), port(0x7380, 1, "F1", 9)});
    family_drv_calls calls = family_drv_defaults;
    calls.GetExistingCNAFlashImageVersions = [](SDMDevice *, MultibootVersions *) { return int32_t{164}; };
    const family_drv_calls *prev = family_drv_install(&calls);
    {
        Screen s;
        EXPECT_EQ(DisplayAllHBAsMBIVersion(), 0);
        EXPECT_EQ(s.text(), mbi_block(2, "TRC7800", "21:00:00:24:ff:00:00:02", "N/A") +
                                mbi_block(5, "TRC7251", "21:00:00:24:ff:00:00:05", "N/A") +
                                mbi_block(9, "TRC7380", "21:00:00:24:ff:00:00:09", "N/A"));
    }
    calls.GetExistingCNAFlashImageVersions = versions_315;
    {
        Screen s;
        EXPECT_EQ(DisplayAllHBAsMBIVersion(), 0);
        EXPECT_EQ(s.text(), mbi_block(2, "TRC7800", "21:00:00:24:ff:00:00:02", "03.01.05") +
                                mbi_block(5, "TRC7251", "21:00:00:24:ff:00:00:05", "N/A") +
                                mbi_block(9, "TRC7380", "21:00:00:24:ff:00:00:09", "03.01.05"));
    }
    family_drv_install(prev);
}

TEST(DisplayMbi, EmptyListAndNullPort) {
    Fleet fleet({});
    Screen s;
    EXPECT_EQ(DisplayAllHBAsMBIVersion(), 8);
    EXPECT_EQ(DisplayHBAMBIVersion(nullptr), 8);
    EXPECT_EQ(s.text().find("HBA Instance"), std::string::npos);
}

// The status text each port gets from its (here failing) port query, which
// leaves "/l" an empty speed text.
std::string status_of(SDMDevice *d) {
    char text[32] = "";
    EXPECT_NE(GetAdapterStatus(d, text, sizeof text), 0);
    return text;
}

TEST(DisplayList, HeadersByConsecutiveSerialsAndTotal) {
    // Two ports of adapter A in a row, then B, then A again, then two ports
    // without a serial.
    Fleet fleet({port(0x7380, 1, "A", 1), port(0x7380, 2, "a", 2), port(0x7380, 1, "B", 3),
                 port(0x7380, 1, "A", 4), port(0x7380, 1, "", 5), port(0x7380, 2, "", 6)});
    Screen s;
    EXPECT_EQ(DisplayAllHBAs(), 0);
    std::string want;
    const char *serials[] = {"A", "a", "B", "A", "", ""};
    const bool header[] = {true, false, true, true, true, true};
    for (int i = 0; i < 6; ++i) {
        SDMDevice *d = fleet.port(i);
        if (header[i]) want += std::string("HBA Model TRC7380 (SN ") + serials[i] + "):\n";
        char line[160];
        std::snprintf(line, sizeof line, "  Port  %d WWPN 21:00:00:24:ff:00:00:%02x (HBA %d) %s \n",
                      GetPortIndex(d), i + 1, i + 1, status_of(d).c_str());
        want += line;
    }
    want += std::string(80, '-') + "\nTotal Dravik HBA(s) : 5\n";
    EXPECT_EQ(s.text(), want);
}

TEST(DisplayList, EmptyListAndSpeedTexts) {
    Fleet fleet({});
    Screen s;
    EXPECT_EQ(DisplayAllHBAs(), 8);
    EXPECT_EQ(s.text(), "No compatible HBA(s) found in current system !\n");
    struct {
        uint32_t code;
        const char *text;
    } speeds[] = {{0x1, "1 Gbps"}, {0x3, "Auto"}, {0x10, "10 Gbps"}, {0x16, "16 Gbps"},
                  {0x64, "64 Gbps"}, {0x256, "256 Gbps"}, {0x5, "Unknown"}, {0, "Unknown"}};
    for (const auto &c : speeds) EXPECT_STREQ(PortSpeedText(c.code), c.text) << c.code;
}

// "/pbc" and "/fdt" report a failing adapter (these ports have no device API
// behind them, so neither the type 25 port's PEP board config nor the
// descriptor table's region can be read); without such adapters they give 8.
TEST(DisplayBoard, FailuresAreNotHidden) {
    {
        Fleet fleet({port(0x7380, 1, "F", 1)});
        Screen s;
        EXPECT_EQ(DisplayAllHBAsPEPBCVersion(), 8);
        EXPECT_EQ(ModifyAllHBAsFLashDescriptorTable(), 8);
        EXPECT_EQ(s.text(), "");
    }
    {
        Fleet fleet({port(0x7530, 1, "T", 1), port(0x7460, 1, "V", 2), port(0x7460, 2, "V", 3),
                     port(0x7461, 1, "W", 4)});
        Screen s;
        EXPECT_EQ(DisplayAllHBAsPEPBCVersion(), 8);
        // The type 25 port's line only; the converged ports have no PEP board config.
        const std::string text = s.text();
        EXPECT_NE(text.find("Unable to read PEP board cfg version of HBA instance 1 TRC7530\n"), std::string::npos) << text;
        EXPECT_EQ(text.find("TRC746"), std::string::npos) << text;
    }
    {
        Fleet fleet({port(0x7530, 1, "T", 1), port(0x7460, 1, "V", 2), port(0x7460, 2, "V", 3),
                     port(0x7461, 1, "W", 4)});
        Screen s;
        EXPECT_EQ(ModifyAllHBAsFLashDescriptorTable(), 38);
        // One adapter's lines per type 24 adapter, through its first port.
        for (const char *line : {"Unable to get flash descriptor table region size of HBA instance 2 TRC7460\n"
                                 "Unable to modify flash descriptor table of HBA instance 2 - TRC7460!\n",
                                 "Unable to get flash descriptor table region size of HBA instance 4 TRC7461\n"
                                 "Unable to modify flash descriptor table of HBA instance 4 - TRC7461!\n"})
            EXPECT_TRUE(s.has(line)) << line;
        EXPECT_FALSE(s.has("instance 3"));
    }
}

// "/fdt" acts on an interrupt once an adapter's table is done: the adapter
// under way is reported, the next one is never begun, and the run ends with 3
// (an adapter was tried, and failed), not 1 ("nothing needed").
void InterruptedRewrite() {
    dvsim::Sim sim;  // answers "stty echo" instead of the host
    ::dup2(STDERR_FILENO, STDOUT_FILENO);
    Fleet fleet({port(0x7460, 1, "V", 2), port(0x7460, 2, "V", 3), port(0x7461, 1, "W", 4)});
    CtrlHandler(SIGINT);
    ModifyAllHBAsFLashDescriptorTable();
    std::fputs("run went on\n", stderr);
    std::exit(0);
}

TEST(DisplayBoard, InterruptEndsTheRewriteBetweenAdapters) {
    GTEST_FLAG_SET(death_test_style, "fast");
    testsupport::TmpWorkDir dir;
    EXPECT_EXIT(InterruptedRewrite(), testing::ExitedWithCode(3),
                "Unable to modify flash descriptor table of HBA instance 2 - TRC7460!\n$");
}

}  // namespace
