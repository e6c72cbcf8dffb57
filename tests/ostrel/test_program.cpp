// ostrel-sim as the administrator runs it: in a package directory under /tmp,
// its standard output, standard error and exit status compared with the
// texts the engine must print.
#include <algorithm>
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ostreltest::RunProgram;
using ostreltest::WriteFile;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const std::string kEmptyFleet = R"({"adapters":[]})";
const std::string kInvalid = "Error: Invalid/Unknown command line options!\n";

// The usage text's 42 messages.
const char *const kUsageMessages[] = {
        "NAME\n",
        "ostrel - Dravik Flash (Firmware Component) Update Utility\n",
        "SYNOPSIS\n",
        "ostrel [OPTION]\n",
        "\r\nOPTIONS:\r\n\n",
        "    Default: Invoked with no parameter\r\n",
        "    Force to write a known firmware version to all HBAs that are currently\r",
        "    down revision.\r\n",
        " /f Write:\r\n",
        "    Force to write a known firmware version to all HBAs (No revision check).\r\n",
        " /e Rewrite:\r\n",
        "    Force to rewrite the firmware to all HBAs that are at revision. Only\r",
        "    HBAs that are down revision will be upgraded. HBAs that are up\r",
        "    revision will be left alone.\r\n",
        " /g Downgrade:\r\n",
        "    Force to downgrade the firmware of HBAs that are up revision to\r",
        "    a current known revision. HBAs that are down revision are upgraded\r",
        "    and HBAs that are at revision will be left alone.\r\n",
        " /l Host Information:\r\n",
        "    Display Host information.\r\n",
        " /i HBA Information:\r\n",
        "    Display general information of all HBAs.\r\n",
        " /q Multiboot Image Version Info:\r\n",
        "    Display Multiboot Image version.\r\n",
        " /v Version infomation:\r\n",
        "    Display application version.\r\n",
        " /s Silent Mode:\r\n",
        "    Suppress all outputs.\r\n",
        " /b <hba instance> | <hba WWPN> <MBI file> [<hba family type>]\r\n",
        "    <hba instance>: Adapter port instance number.\r\n",
        "    <hba WWPN>: Adapter port world wide port name.\r\n",
        "    <MBI file>: Multiboot image file.\t\n",
        "    [hba family type]: Optional\r\n",
        "         If specified, update only adapters that match the hba\r\n",
        "         family model as below.\r\n",
        "               /jdxx: Update jdxx FC adapter model type.\r\n",
        "               /jfxx: Update jfxx FC adapter model type.\r\n",
        "               /wdxx: Update wdxx CNA adapter model type.\r\n",
        "               /wfxx: Update wfxx CNA adapter model type.\r\n",
        "               /wgxx: Update jgxx/wgxx FC/CNA adapter model type.\r\n",
        "               /jhxx: Update jhxx FC adapter model type.\r\n",
        "               /jkxx: Update jkxx FC adapter model type.\r\n",
};
static_assert(std::size(kUsageMessages) == 42);

// Each message followed by a line end.
std::string Usage()
{
    std::string text;
    for (const char *m : kUsageMessages)
        text += std::string(m) + "\n";
    return text;
}

std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<std::string> Words(size_t n, const std::string &last)
{
    std::vector<std::string> w(n, "word");
    w.push_back(last);
    return w;
}

class OstrelProgram : public ::testing::Test {
protected:
    testsupport::TmpWorkDir pkg; // a package directory under /tmp
    void Package() const { WriteFile("adapters.properties", "# supported adapters\n"); }
};

// One suite a theme, so that CTest runs them side by side: the command line,
// usage and trace log; the package's settings and the host; update runs and
// their outcomes; interrupts; the demo package.
class OstrelProgramUsage : public OstrelProgram {};
class OstrelProgramSetup : public OstrelProgram {};
class OstrelProgramRuns : public OstrelProgram {};
class OstrelProgramInterrupt : public OstrelProgram {};
class OstrelProgramDemo : public OstrelProgram {};

TEST_F(OstrelProgramUsage, UsageIsByteExact)
{
    EXPECT_EQ(std::strlen(kUsageMessages[39]), 67u); // the text holds, not a 64-byte field
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"-h"}, {"/?"}, {"bogus", "-h"}, {"/B", "1", "2", "3", "/H"}, Words(127, "-h")}) {
        Outcome r = RunOstrel(args);
        EXPECT_EQ(r.status, 0) << args.front();
        EXPECT_EQ(r.out, Usage()) << args.front();
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(OstrelProgramUsage, VersionIsSixLines)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"/v"}, {"-V"}, {"-v", "-h"}, {"bogus", "/v"}}) {
        Outcome r = RunOstrel(args);
        EXPECT_EQ(r.status, 0);
        auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 6u) << r.out;
        EXPECT_EQ(lines[0], "Dravik Flash (Firmware Component) Update Utility");
        EXPECT_EQ(lines[1], "v2.4.0 Build 3");
        EXPECT_EQ(lines[4], "Build Type: Release");
        EXPECT_THAT(lines[5], MatchesRegex("Build Date: [A-Z][a-z][a-z] [1-9][0-9]* [0-9]+ [0-9][0-9]:[0-9][0-9]:[0-9][0-9]"));
    }
}

TEST_F(OstrelProgramUsage, QuietUsageAndVersionPrintNothing)
{
    for (const auto &args : std::vector<std::vector<std::string>>{{"/s", "/v"}, {"/s", "-h"}, {"-S", "/?"}}) {
        Outcome r = RunOstrel(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(OstrelProgramUsage, TraceSendsTheOutputToItsLog)
{
    Outcome r = RunOstrel({"-trace", "/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::ifstream log("kzostrel.log");
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "Dravik Flash (Firmware Component) Update Utility");
}

struct ErrorCase {
    std::vector<std::string> args;
    std::string err;
};

TEST_F(OstrelProgramUsage, CommandLineErrorsGoToStandardErrorWithSeven)
{
    const std::string longName(256, 'x');
    const std::vector<ErrorCase> cases = {
        {{"bogus"}, kInvalid},
        {{"/f", "/e"}, kInvalid},
        {{"/q", "extra"}, kInvalid},
        {{"-fdt"}, kInvalid},
        {{"/b", "0"}, kInvalid},
        {{"/b", "0", "a.bin", "b.bin"}, kInvalid},
        {{"-jdxx"}, kInvalid}, // family switches take two dashes
        {Words(128, "-h"), kInvalid},
        {{"/b", "129", "x"}, "Error: HBA number must be from 0 to 128!\n"},
        {{"/b", "-1", "x"}, "Error: HBA number must be from 0 to 128!\n"},
        {{"/b", "2100000e1e0000zz", "x"}, "Error: Invalid HBA WWN 21:00:00:0e:1e:00:00:00!\n"},
        {{"/b", "21:00:00:0e:1e:00:00;01", "x"}, "Error: Invalid HBA WWN 21:00:00:0e:1e:00:00:00!\n"},
        // A cut name could name another file: refused.
        {{"/b", "0", longName}, "Error: File name must be at most 255 characters!\n"},
        {{"/fdt", "ALL", longName + "xxxx"}, "Error: File name must be at most 259 characters!\n"},
    };
    for (const auto &c : cases) {
        Outcome r = RunOstrel(c.args);
        EXPECT_EQ(r.status, 7) << c.args.front() << " " << c.args.size();
        EXPECT_EQ(r.err, c.err) << c.args.front() << " " << c.args.size();
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(OstrelProgramUsage, TraceLogThatCannotBeOpenedIsAnError)
{
    std::filesystem::create_directory("kzostrel.log");
    Package();
    Outcome r = RunOstrel({"-trace", "/q"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "Error: Unable to open the trace log kzostrel.log!\n");
    EXPECT_EQ(r.out, "");
    // A later usage request still ends the parse.
    r = RunOstrel({"-trace", "-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Usage());
}

TEST_F(OstrelProgramSetup, NoSupportedAdapterListGivesFive)
{
    Outcome r = RunOstrel({"/q"});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, "Configuration files not found in default or alternate paths!\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(OstrelProgramSetup, ConfigurationDirectoryFallsBackToEtcThenTmp)
{
    struct Case {
        std::string where; // fixed path of the list, or "" for the package directory
        std::string dir;
    };
    const std::vector<Case> cases = {
        {"", pkg.path() + "/"},
        {"/etc/adapters.properties", "/etc/"},
        {"/tmp/adapters.properties", "/tmp/"},
    };
    for (const auto &c : cases) {
        std::filesystem::remove("adapters.properties");
        std::string fleet = kEmptyFleet;
        if (c.where.empty())
            Package();
        else
            fleet = R"({"adapters":[],"host":{"files":{")" + c.where + R"(":"# list\n"}}})";
        Outcome r = RunOstrel({"-debug"}, fleet);
        EXPECT_THAT(r.out, HasSubstr("Debug: Configuration File (" + c.dir + "ostrel.properties)\n")) << c.dir;
        EXPECT_NE(r.status, 5) << c.dir;
    }
}

TEST_F(OstrelProgramSetup, SettingsFileDecidesQuietMode)
{
    Package();
    // Without a settings file "/s" holds.
    Outcome r = RunOstrel({"/s", "-debug", "/b", "3", "img.bin"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // A settings file without the key switches quiet mode off again.
    WriteFile("agent.properties", "node.agent.polling.interval=30\n");
    r = RunOstrel({"/s", "/b", "3", "img.bin"});
    EXPECT_EQ(r.err, "Error: HBA instance 3 not found!\n");
    // With the key set, quiet mode holds without "/s".
    WriteFile("agent.properties", "node.agent.quiet.mode.enable=1\n");
    r = RunOstrel({"/b", "3", "img.bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 8);
}

TEST_F(OstrelProgramSetup, UserOtherThanRootGetsOneEvenWhenQuiet)
{
    Package();
    const std::string fleet = R"({"adapters":[],"host":{"root":false}})";
    for (const auto &args : std::vector<std::vector<std::string>>{{"/q"}, {"/s"}, {"/s", "/l"}}) {
        Outcome r = RunOstrel(args, fleet);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: You must be root to use this program.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(OstrelProgramSetup, HostInformationComesFromTheHost)
{
    Package();
    const std::string fleet = R"({"adapters":[],"host":{"uname":{"nodename":"srv1","release":"5.14.0","machine":"ia64"}}})";
    Outcome r = RunOstrel({"/l"}, fleet);
    const std::string dashes(70, '-');
    auto lines = Lines(r.out);
    EXPECT_EQ(r.status, 8);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], dashes);
    EXPECT_EQ(lines[1], "Host Name                      : srv1");
    EXPECT_EQ(lines[2], "OS Type                        : Linux ia64");
    EXPECT_EQ(lines[3], "OS Version                     : 5.14.0");
    EXPECT_EQ(lines[4], "FOAPI                          : 3.0.1 build9");
    EXPECT_THAT(lines[5], MatchesRegex("SDMAPI                         : .+"));
    EXPECT_EQ(lines[6], dashes);
    EXPECT_EQ(lines[7], "No compatible HBA(s) found in current system !");
}

TEST_F(OstrelProgramSetup, DisplaysOfAnEmptyFleetFindNoAdapter)
{
    Package();
    for (const char *op : {"/q", "/pbc"}) {
        Outcome r = RunOstrel({op});
        EXPECT_EQ(r.status, 8) << op;
        EXPECT_EQ(r.out, "Info: Dravik HBA not found!\n") << op;
    }
}

TEST_F(OstrelProgramRuns, UpdateFromFileForAnAdapterNobodyHasIsNotASuccess)
{
    Package();
    Outcome r = RunOstrel({"/b", "5", "img.bin"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Error: HBA instance 5 not found!\n");
    r = RunOstrel({"-b", "21-00-00-0e-1e-00-00-01", "img.bin"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.err, "Error: HBA WWPN 21:00:00:0e:1e:00:00:01 not found!\n");
}

// The installer reads 0 and 201 as updated, 1 as nothing to do and 255 as
// the engine's own failure: an update that did not run must give none of them.
TEST_F(OstrelProgramRuns, UpdatesThatCannotRunYetNeverLookDone)
{
    Package();
    WriteFile("ostrel.properties", "");
    for (const auto &args : std::vector<std::vector<std::string>>{
             {}, {"/f"}, {"-e"}, {"/g", "--force"}, {"/all"}, {"/b", "ALL", "img.bin"},
             {"/b", "all", "img.bin", "--jkxx"}, {"/fdt", "ALL"}, {"/pbc"}}) {
        Outcome r = RunOstrel(args);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, 1);
        EXPECT_NE(r.status, 201);
        EXPECT_NE(r.status, 255);
        EXPECT_NE(r.status, -1);
    }
}

// An 8 Gb adapter of two ports. The supported-adapter list finds it by the
// subsystem IDs in its NVRAM, the control file by those of PCI.
std::string EightGbAdapter(int n, const char *ssdid, const char *ssdid_le, const char *bios)
{
    const std::string i = std::to_string(n);
    return R"({ "serial_num": "DVT000000)" + i + R"(", "model_name": "DV2562", "device_id": "0x7380",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": ")" + ssdid + R"(",
      "firmware": { "optrom_bios_version": ")" + bios + R"(" },
      "nvram": { "size": 512, "fill": 0, "offset": 504, "hex": "d5c3)" + ssdid_le + R"(" },
      "functions": [
        { "pci": "0000:0)" + i + R"(:00.0", "wwnn": "20:00:00:0e:1e:0)" + i + R"(:00:01", "wwpn": "21:00:00:0e:1e:0)" + i + R"(:00:01" },
        { "pci": "0000:0)" + i + R"(:00.1", "wwnn": "20:00:00:0e:1e:0)" + i + R"(:00:02", "wwpn": "21:00:00:0e:1e:0)" + i + R"(:00:02" } ] })";
}

// A 16 Gb adapter whose NVRAM lies in flash (regions 0x15 and 0x17, one per
// port, each with the subsystem IDs at 504); the simulator writes the flash
// layout table from the regions.
std::string SixteenGbAdapter()
{
    const std::string ids = "d5c36101";
    const std::string nvram = ids + std::string(2 * (0x200 - 4), '0') + ids;
    return R"({ "serial_num": "DVT0000006", "model_name": "DV2662", "device_id": "0x7460",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0161",
      "flash": { "size": "0x400000", "sector_size": "0x1000", "offset": "0x1001f8", "hex": ")" + nvram + R"(",
                 "regions": [ { "code": "0x15", "start": "0x100000", "size": "0x200" },
                              { "code": "0x17", "start": "0x100200", "size": "0x200" } ] },
      "functions": [
        { "pci": "0000:06:00.0", "wwnn": "20:00:00:0e:1e:06:00:01", "wwpn": "21:00:00:0e:1e:06:00:01" },
        { "pci": "0000:06:00.1", "wwnn": "20:00:00:0e:1e:06:00:02", "wwpn": "21:00:00:0e:1e:06:00:02" } ] })";
}

std::vector<std::string> ReadLines(const std::string &name)
{
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The default run where no update method can write: every adapter that needs
// an update fails, the run says so and exits 2 (the installer's "update
// failed"), and nothing waits on the way. The second adapter reports BIOS 9.00
// where the control file carries 10.00: it needs the update too. The 16 Gb
// adapter's image is no multiboot image: its driver refuses it unwritten.
TEST_F(OstrelProgramRuns, DefaultRunWithoutUpdateMethodsFailsEveryAdapter)
{
    WriteFile("adapters.properties", "0x0141,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                                     "0x0142,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                                     "0x0161,0xC3D5,T24,Dual port 16 Gb FC adapter,TRUE\n");
    WriteFile("ostrel.properties", "# ssdid, ssvid, model, BIOS, EFI, FCode, firmware, image, image version\n"
                                   "0x0141,0xC3D5,DV2562,9.00,6.02,4.03,9.10.00,DV2562.mbi,2.10.01\n"
                                   "0x0142,0xC3D5,DV2562,10.00,0,0,0,DV2562.mbi,0\n"
                                   "0x0161,0xC3D5,DV2662,3.65,7.10,4.05,8.08.232,DV2662.mbi,3.02.05\n");
    WriteFile("DV2562.mbi", std::string(0x20000, '\xff'));
    WriteFile("DV2662.mbi", std::string(0x30000, '\xff'));
    const std::string fleet = R"({"adapters":[)" + EightGbAdapter(4, "0x0141", "4101", "3.28") + "," +
                              EightGbAdapter(5, "0x0142", "4201", "9.00") + "," + SixteenGbAdapter() + "]}";
    ::setenv("DVSIM_SLEEPS", "sleeps.txt", 1);
    Outcome r = RunOstrel({}, fleet);
    ::unsetenv("DVSIM_SLEEPS");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "\n\nValidating Flash Image File... Failed\n"
                     "File signature or layout does not match with current adapter (Instance=4 ssdid=0x161 "
                     "ssvid=0xc3d5)!\n\nWarning: Unable to update all HBAs (0 out of 3)!\n");
    // The 8 Gb adapters' flash carries no flash layout table: the legacy
    // update takes the built-in jfxx layout, refuses the erased image, and
    // never counts that as written.
    EXPECT_EQ(r.err, "Error: DV2562.mbi is not an acceptable flash data file for this HBA (Instance 0 - DV2562), "
                     "wrong size!\n"
                     "Error: Failed to update HBA 0 - DV2562\n"
                     "Error: DV2562.mbi is not an acceptable flash data file for this HBA (Instance 2 - DV2562), "
                     "wrong size!\n"
                     "Error: Failed to update HBA 2 - DV2562\n"
                     "Error: Failed to update HBA 4 - DV2662\n");
    EXPECT_TRUE(std::filesystem::exists("sleeps.txt"));
    EXPECT_EQ(ReadLines("sleeps.txt"), std::vector<std::string>{});

    // Write mode fails alike. Once the control file carries nothing newer,
    // no adapter needs an update and the run exits 1.
    r = RunOstrel({"/f"}, fleet);
    EXPECT_EQ(r.status, 2);
    WriteFile("ostrel.properties", "0x0141,0xC3D5,DV2562,1.00,0,0,0,DV2562.mbi,0\n"
                                   "0x0142,0xC3D5,DV2562,1.00,0,0,0,DV2562.mbi,0\n"
                                   "0x0161,0xC3D5,DV2662,1.00,0,0,0,DV2662.mbi,0\n");
    r = RunOstrel({}, fleet);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Info: Update not needed for HBA 0 - DV2562\n"
                     "Info: Update not needed for HBA 2 - DV2562\n"
                     "Info: Update not needed for HBA 4 - DV2662\n"
                     "Info: Adapters already have latest firmware version.\n");
}

// An interrupt during the default run is acted on between adapters: the
// adapter under way finishes, no later one is begun, and the run cleans up and
// exits with 1 without a summary. Nothing in the run writes flash yet (every
// update method is a stand-in that fails), so the interrupt is timed at the
// one request an adapter's update makes through the OS-call table: the
// opening of its image file, each adapter having its own, just before its
// update method runs. An adapter that was begun shows in its failure line.
TEST_F(OstrelProgramInterrupt, InterruptEndsTheDefaultRunBetweenAdapters)
{
    WriteFile("adapters.properties", "0x0141,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                                     "0x0142,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                                     "0x0143,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                                     "0x0144,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n");
    WriteFile("ostrel.properties", "0x0141,0xC3D5,DV2562,9.00,0,0,0,A1.mbi,0\n"
                                   "0x0142,0xC3D5,DV2562,9.00,0,0,0,A2.mbi,0\n"
                                   "0x0143,0xC3D5,DV2562,9.00,0,0,0,A3.mbi,0\n"
                                   "0x0144,0xC3D5,DV2562,9.00,0,0,0,A4.mbi,0\n");
    for (const char *image : {"A1.mbi", "A2.mbi", "A3.mbi", "A4.mbi"})
        WriteFile(image, std::string(0x20000, '\xff'));
    // The adapters in the order of the run (by port name), instances 0, 2, 4 and 6.
    const std::string adapters = EightGbAdapter(4, "0x0141", "4101", "3.28") + "," +
                                 EightGbAdapter(5, "0x0142", "4201", "3.28") + "," +
                                 EightGbAdapter(6, "0x0143", "4301", "3.28") + "," +
                                 EightGbAdapter(7, "0x0144", "4401", "3.28");
    auto failed = [](int instance) { return "Error: Failed to update HBA " + std::to_string(instance) + " - DV2562\n"; };
    // The request the interrupt comes with, and the adapters begun by then:
    // the control file's opening comes before the template steps, which end
    // the run before any adapter.
    const std::pair<std::string, int> cases[] = {
        {"open:" + pkg.path() + "/ostrel.properties", 0}, {"open:A1.mbi", 1}, {"open:A2.mbi", 2}, {"open:A4.mbi", 4}};
    for (const auto &[call, at] : cases) {
        SCOPED_TRACE("interrupted at " + call);
        const std::string fleet = R"({"adapters":[)" + adapters + R"(], "faults": [
            { "call": ")" + call + R"(", "kind": "kill", "signal": 2 } ]})";
        Outcome r = RunOstrel({}, fleet);
        // 1 only while no adapter has been tried; after one, the run ends as
        // one that updated only some adapters, never as "nothing needed".
        EXPECT_EQ(r.status, at == 0 ? 1 : 3);
        for (int n = 1; n <= 4; ++n) {
            if (n <= at) {
                EXPECT_THAT(r.err, HasSubstr(failed(2 * (n - 1)))) << "adapter " << n << " was updated";
            } else {
                EXPECT_THAT(r.err, Not(HasSubstr(failed(2 * (n - 1))))) << "adapter " << n << " was begun";
            }
        }
        EXPECT_THAT(r.out, Not(HasSubstr("HBAs")));
    }
    // Without the interrupt the same run updates (and fails) all four.
    Outcome r = RunOstrel({}, R"({"adapters":[)" + adapters + "]}");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.out, HasSubstr("Warning: Unable to update all HBAs (0 out of 4)!\n"));
}

// The images and the converged, Gresk and Tolva adapters' flashes that
// demo-image makes, made once per process in a folder of their own (each
// test copies them: a run writes the flashes it keeps).
struct DemoBuilds {
    std::string dir;
    bool made = true;
    DemoBuilds()
    {
        char tmpl[] = "/tmp/dvdemo.XXXXXX";
        if (!::mkdtemp(tmpl)) {
            made = false;
            return;
        }
        dir = tmpl;
        const std::string at = dir + "/";
        for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
                 {"--dv2562", at + "DV2562.mbi", at + "DV2562.flash"},
                 {"--dv8362", at + "DV8362.mbi", at + "DV8362.flash"},
                 {"--dv2872", at + "DV2872.mbi", at + "DV2872.flash"},
                 {"--dv2692", at + "DV2692.mbi", at + "DV2692.flash"}})
            made = made && RunProgram(DEMO_IMAGE, args).status == 0;
    }
    ~DemoBuilds()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};

// The demo package as `make demo` lays it out: demo/ with what demo-image
// makes there.
void CopyDemo(const std::string &to)
{
    static const DemoBuilds builds;
    ASSERT_TRUE(builds.made) << "demo-image failed";
    std::filesystem::copy(OSTREL_DEMO, to, std::filesystem::copy_options::recursive);
    std::filesystem::copy(builds.dir, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

// What `make demo` runs by default: all four adapters are written; "/q"
// then shows what the run left, and a rerun finds the drivers' adapters
// up to date.
TEST_F(OstrelProgramDemo, DemoDefaultRunUpdatesItsAdapters)
{
    CopyDemo(pkg.path());
    std::ifstream in("fleet.json");
    const std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Outcome r = RunOstrel({}, fleet);
    EXPECT_EQ(r.status, 0);
    // The jfxx adapter is written by the legacy region update, the converged
    // DV8362 by its driver, the Gresk DV2872 and the Tolva DV2692 online (the
    // set not in force, switched to and activated: each runs the image's
    // reboot components already).
    EXPECT_THAT(r.out, HasSubstr("Updating Flash on HBA port(s) -   DV2562. Please wait...\n"
                                 "Flash update complete. Changes have been saved to adapter.\n"));
    EXPECT_THAT(r.out, HasSubstr("Validating Flash Image File... Success\n"
                                 "Updating Flash on HBA port(s) -   DV8362. Please wait...\n"
                                 "Updating Adapter FC Boot Code... Success\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter FC VPD... Success\n"
                                 "Flash update complete. Changes have been saved to adapter and a reboot is required.\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Flash on HBA port(s) -   DV2872. Please wait...\n"
                                 "Updating Adapter Signature... Success\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter Flash Memo Block... Success\n"
                                 "Updating Adapter Secondary Image Status... Success\n"));
    EXPECT_THAT(r.out, HasSubstr("Verifying Primary Aux Image Status data... Success\n"
                                 "Flash update complete. Changes have been saved to adapter.\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Flash on HBA port(s) -   DV2692. Please wait...\n"
                                 "Updating Adapter Signature... Success\n"
                                 "Updating Adapter FC Boot Code... Success\n"
                                 "Verifying Adapter FC Boot Code... Success\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Adapter Secondary Image Status... Success\n"
                                 "Verifying Adapter Secondary Image Status...Success\n"
                                 "Updating Adapter Primary Image Status... Success\n"
                                 "Verifying Adapter Primary Image Status...Success\n"
                                 "Updating Adapter Flash Memo Block... Success\n"));
    EXPECT_THAT(r.out, HasSubstr("Verifying Adapter FC VPD 3...Success\n"
                                 "Flash update complete. Changes have been saved to adapter.\n"));
    EXPECT_THAT(r.out, HasSubstr("Info: Updates completed successfully (4 out of 4).\n"));
    // The DV2692 is written once: its virtual ports are passed over.
    const std::string tolva = "Updating Flash on HBA port(s) -   DV2692.";
    EXPECT_EQ(r.out.find(tolva), r.out.rfind(tolva));
    EXPECT_THAT(r.out, Not(HasSubstr("Option is unsupported")));
    EXPECT_THAT(r.out, Not(HasSubstr("Warning")));
    EXPECT_THAT(r.err, Not(HasSubstr("DV2872")));
    EXPECT_THAT(r.err, Not(HasSubstr("DV2692")));
    EXPECT_THAT(r.err, Not(HasSubstr("DV8362")));
    EXPECT_THAT(r.err, Not(HasSubstr("DV2562")));
    // The template steps run first, in their order: the DV2692's PEP board
    // config (1.2.3.4, template 1.2.3.5) through its first port, its second
    // port passed over by the port policy; both ports of the DV8362 rewrite
    // its converged board config; the DV2692's preload table (1.2.3, template
    // 1.2.4) and FC board config (serdes 2.1.7, template 2.1.8) once each. The
    // exit status stays the update loop's alone.
    const std::string templates = "Updating PEP Board Config of HBA instance 2 - DV2692...\n"
                                  "Successful, please reboot for the change to take effect.\n"
                                  "Updating Board Config parameters of HBA instance 8 - DV8362...\n"
                                  "Success\n"
                                  "Updating Board Config parameters of HBA instance 9 - DV8362...\n"
                                  "Success\n"
                                  "Updating firmware preload table of HBA instance 2 - DV2692...\n"
                                  "Successful, please reboot for the change to take effect.\n"
                                  "Update not needed. The FW preload table version of HBA 5 (DV2692) is the same as "
                                  "the file version.\n"
                                  "Updating FC board config of HBA instance 2 (DV2692)...\n"
                                  "Successful, please reboot for the change to take effect.\n"
                                  "FC board config update of HBA 5 (DV2692) not needed.\n";
    EXPECT_EQ(r.out.find(templates), 0u) << r.out;
    // "/pbc" shows the version on both DV2692 ports (the fleet lays its board
    // records anew at each start, over the flash the run kept).
    Outcome pbc = RunOstrel({"/pbc"}, fleet);
    EXPECT_EQ(pbc.status, 0);
    EXPECT_EQ(pbc.out, "HBA 2 (DV2692): PEP board cfg version=1.2.3.4\nHBA 5 (DV2692): PEP board cfg version=1.2.3.4\n");
    EXPECT_THAT(r.out, Not(HasSubstr("Unable to update fw preload table!")));
    // The step's failure (the other adapters' payload folders lack their
    // templates) shows only with -debug.
    // "/q" over the flash the run left: both DV8362 ports show the image's
    // version, both DV2872 ports too from the memo block of the set now in
    // force, both DV2692 ports from the memo block the run wrote, and both
    // DV2562 ports from the version block of the firmware it wrote.
    Outcome q = RunOstrel({"/q"}, fleet);
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:80:00:01\nFlash Image (MBI) Version      : 02.10.01\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:80:00:02\nFlash Image (MBI) Version      : 02.10.01\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:16:00:01\nFlash Image (MBI) Version      : 03.02.05\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:16:00:02\nFlash Image (MBI) Version      : 03.02.05\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:64:00:01\nFlash Image (MBI) Version      : 04.01.00\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:64:00:02\nFlash Image (MBI) Version      : 04.01.00\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:c0:00:01\nFlash Image (MBI) Version      : 01.04.00\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:c0:00:02\nFlash Image (MBI) Version      : 01.04.00\n"));
    // The rerun over the kept flash: every adapter is up to date.
    r = RunOstrel({"-debug"}, fleet);
    EXPECT_EQ(r.status, 1);
    for (const char *line : {"Info: Update not needed for HBA 2 - DV2692\n", "Info: Update not needed for HBA 6 - DV2872\n",
                             "Info: Update not needed for HBA 8 - DV8362\n", "Info: Update not needed for HBA 0 - DV2562\n",
                             "Info: Adapters already have latest firmware version.\n"})
        EXPECT_THAT(r.out, HasSubstr(line));
    EXPECT_THAT(r.out, Not(HasSubstr("Updating Flash on HBA")));
    EXPECT_THAT(r.out, HasSubstr("Debug: Unable to update fw preload table!\n"));
    // The steps' debug lines in the run's order: the first step's result, then
    // a line for each step that did not bring every adapter up to date (the
    // DV2872's folder holds no templates); the converged step wrote both ports.
    std::vector<size_t> at;
    for (const char *line : {"Debug: UpdatePEPBoardConfigFromFileToAllHBAs() return 211\n",
                             "Debug: Unable to update PEP board config!\n", "Debug: Unable to update fw preload table!\n",
                             "Debug: Unable to update FC board config!\n"}) {
        at.push_back(r.out.find(line));
        EXPECT_NE(at.back(), std::string::npos) << line;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
    EXPECT_THAT(r.out, Not(HasSubstr("Debug: Unable to update board config!")));
}

// The demo's DV2692 without its running firmware's attributes: the first ask
// for its flash-update capabilities is refused, so the update loop takes the
// offline driver, which writes the set not in force, switches the records
// itself and ends with the reboot line; "/q" then shows the image's version.
TEST_F(OstrelProgramRuns, TolvaWithoutFirmwareAttributesIsUpdatedOffline)
{
    CopyDemo(pkg.path());
    std::ifstream in("fleet.json");
    std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string with = R"("subsystem_device_id": "0x0171", "running_fw_attributes": "0x1234",)";
    const size_t at = fleet.find(with);
    ASSERT_NE(at, std::string::npos);
    fleet.replace(at, with.size(), R"("subsystem_device_id": "0x0171",)");
    Outcome r = RunOstrel({"-debug"}, fleet);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, HasSubstr("Debug: TolvaFlashUpdate: subsysVendorId=0xC3D5 subsysDeviceId=0x171\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Debug: TolvaOnlineFlashUpdate")));
    const size_t begin = r.out.find("Updating Flash on HBA port(s) -   DV2692. Please wait...\n");
    ASSERT_NE(begin, std::string::npos);
    const size_t end = r.out.find("Flash update complete.", begin);
    ASSERT_NE(end, std::string::npos);
    const std::string closing = "Flash update complete. Changes have been saved to adapter and a reboot is required.\n";
    EXPECT_EQ(r.out.substr(end, closing.size()), closing);
    const std::string run = r.out.substr(begin, end - begin);
    // Set 2 is written (0xF1 is the PEP firmware's copy there), the records
    // without the online driver's verify lines, then the VPD copies.
    for (const char *region : {"region=0x9f", "region=0x9...", "region=0xe5", "region=0xf1", "region=0x2..."})
        EXPECT_THAT(run, HasSubstr(std::string("Debug: GetOptionROMRegionData: Enter with ") + region));
    EXPECT_THAT(run, Not(HasSubstr("Image Status")));
    EXPECT_THAT(run, HasSubstr("Updating Adapter FC VPD 3... "));
    Outcome q = RunOstrel({"/q"}, fleet);
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:16:00:01\nFlash Image (MBI) Version      : 03.02.05\n"));
    EXPECT_THAT(q.out, HasSubstr("21:00:00:0e:1e:16:00:02\nFlash Image (MBI) Version      : 03.02.05\n"));
}

// An interrupt that comes while a template step writes an adapter is acted on
// after that step: the update loop is never begun, and the run ends with 3
// (an adapter was written), never with 1 ("nothing needed").
TEST_F(OstrelProgramInterrupt, InterruptAfterATemplateWriteEndsWithThree)
{
    CopyDemo(pkg.path());
    std::ifstream in("fleet.json");
    std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t end = fleet.rfind('}');
    ASSERT_NE(end, std::string::npos);
    fleet.insert(end, R"(, "faults": [ { "call": "optrom.write", "kind": "kill", "signal": 2 } ])");
    Outcome r = RunOstrel({}, fleet);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "Updating PEP Board Config of HBA instance 2 - DV2692...\n"
                     "Successful, please reboot for the change to take effect.\n");
    EXPECT_THAT(r.err, Not(HasSubstr("HBA instance")));
}

// The real program answers what needs no host before it touches one.
TEST_F(OstrelProgramUsage, RealProgramAnswersTheCommandLine)
{
    Outcome r = RunProgram(OSTREL, {"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Usage());
    r = RunProgram(OSTREL, {"/s", "/v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = RunProgram(OSTREL, {"/b", "129", "x"});
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "Error: HBA number must be from 0 to 128!\n");
}

// What `make demo` runs: the demo package and its fleet of four adapters.
// A broken template in the demo's payload folder: the default run's template
// step refuses it with the file and line, the region keeps every byte it had,
// and the run's exit status is the demo's (template results never change it).
TEST_F(OstrelProgramDemo, DemoBrokenTemplatesLeaveTheirRegion)
{
    struct Case {
        const char *what;
        const char *file;
        std::string text;
        size_t region; // in DV2692.flash
        const char *error; // after the payload path
    };
    const Case cases[] = {
        {"preload table whose checksum row comes before its signature row", "ZjhFWA.dat",
         "Checksum [0-FFFFFFFFh] = A8B2B0AC\n"
         "Signature [0-FFFFFFFFh] = 56454B54\n"
         "Reserved [0-FFh] = 0\n"
         "File Version Subminor [0-FFh] = 4\n"
         "File Version Minor [0-FFh] = 2\n"
         "File Version Major [0-FFh] = 1\n"
         "Flags [0-FFFFh] = 1\n"
         "Preload entries [0-FFFFh] = 2\n"
         "Subsystem Vendor ID [0-FFFFh] = FFFF\n"
         "Subsystem Device ID [0-FFFFh] = 0\n"
         "Boot image offset [0-FFFFFFFFh] = 00010000\n"
         "Diagnostics image offset [0-FFFFFFFFh] = 00020000\n"
         "Reserved [0-FFFFFFFFh] = 0\n",
         0x180000, ":1: the table does not start with its signature"},
        {"PEP board config row that lost its opening bracket", "PEPjhBC.dat",
         "Signature [0-FFFFFFFFh] = 5F4C545F\n"
         "Version [0-FFFFFFFFh] = 01020305\n"
         "Checksum [0-FFFFFFFFh] = 0\n"
         "Length 0-FFFFFFFFh] = 4F\n"
         "Subsystem Vendor ID [0-FFFFh] = 0\n"
         "Subsystem Device ID [0-FFFFh] = 0\n",
         0x1a0000, ":4: data line without its opening bracket"},
        // Rows in another order put the checksum across two words: no value
        // stored there brings the table's word sum to 0.
        {"PEP board config checksum row at byte 14", "PEPjhBC.dat",
         "Signature [0-FFFFFFFFh] = 5F4C545F\n"
         "Version [0-FFFFFFFFh] = 01020305\n"
         "Length [0-FFFFFFFFh] = 4F\n"
         "Subsystem Vendor ID [0-FFFFh] = 0\n"
         "Checksum [0-FFFFFFFFh] = 0\n"
         "Subsystem Device ID [0-FFFFh] = 0\n",
         0x1a0000, ":5: checksum row not on a word boundary"},
        {"PEP board config checksum row at byte 10", "PEPjhBC.dat",
         "Signature [0-FFFFFFFFh] = 5F4C545F\n"
         "Version [0-FFFFFFFFh] = 01020305\n"
         "Subsystem Vendor ID [0-FFFFh] = 0\n"
         "Checksum [0-FFFFFFFFh] = 0\n"
         "Length [0-FFFFFFFFh] = 4F\n"
         "Subsystem Device ID [0-FFFFh] = 0\n",
         0x1a0000, ":4: checksum row not on a word boundary"},
    };
    constexpr size_t kRegionSize = 0x10000;
    // The default run over a fresh demo package whose payload folder holds
    // `text` as the file (no such file when null) and none of the DV2692's
    // other templates, whose steps would print success lines of their own:
    // its outcome and the flash of the DV2692 that it left.
    auto run = [](const char *file, const std::string *text, std::string &flash) {
        testsupport::TmpWorkDir dir;
        CopyDemo(dir.path());
        for (const char *other : {"PEPjhBC.dat", "ZjhFWA.dat", "ZjhFBC.dat"})
            std::filesystem::remove(std::string("xC3D5x0171/") + other);
        if (text)
            WriteFile(std::string("xC3D5x0171/") + file, *text);
        std::ifstream in("fleet.json");
        const std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Outcome r = RunOstrel({}, fleet);
        std::ifstream f("DV2692.flash", std::ios::binary);
        flash.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The multiboot update after the template steps writes regions of
        // its own: the same run without the template is the measure.
        std::string without, with;
        const Outcome plain = run(c.file, nullptr, without);
        const Outcome r = run(c.file, &c.text, with);
        EXPECT_EQ(r.status, plain.status) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(std::string("xC3D5x0171/") + c.file + c.error)) << r.out;
        EXPECT_THAT(r.out, HasSubstr("Selected file has invalid data (")) << r.out;
        EXPECT_THAT(r.out, Not(HasSubstr("Successful"))) << r.out;
        ASSERT_GE(without.size(), c.region + kRegionSize);
        ASSERT_EQ(with.size(), without.size());
        EXPECT_EQ(with.compare(c.region, kRegionSize, without, c.region, kRegionSize), 0);
    }
}

TEST_F(OstrelProgramDemo, DemoPackageStartsUp)
{
    CopyDemo(pkg.path());
    std::ifstream in("fleet.json");
    const std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Outcome r = RunOstrel({"/l"}, fleet);
    EXPECT_THAT(r.out, HasSubstr("Host Name                      : demo-server\n"));
    EXPECT_EQ(r.err, "");
    r = RunOstrel({"/v"}, fleet);
    EXPECT_EQ(r.status, 0);
    // Each adapter's NVRAM carries the subsystem IDs that adapters.properties
    // lists, wherever the family keeps it (driver, flash region, flash region
    // chosen by the active image set).
    r = RunOstrel({"/i"}, fleet);
    EXPECT_EQ(r.status, 0);
    for (const char *ids : {"0x0141", "0x0171", "0x02e1", "0x0301"})
        EXPECT_THAT(r.out, HasSubstr(std::string("Subsystem Device ID            : ") + ids + "\n"));
    for (const char *desc : {"Dual port 8 Gb FC adapter", "Dual port 16 Gb FC adapter", "Dual port 64 Gb FC adapter",
                             "Dual port 10 Gb converged adapter"})
        EXPECT_THAT(r.out, HasSubstr(std::string("HBA Description                : ") + desc + "\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("Subsystem Device ID            : 0x0000\n")));
}

// Runs ostrel-sim and gives the seconds of each wait on its virtual clock.
std::vector<double> Waits(const std::vector<std::string> &args, const std::string &fleet, Outcome *outcome = nullptr)
{
    ::setenv("DVSIM_SLEEPS", "sleeps.txt", 1);
    Outcome r = RunOstrel(args, fleet);
    ::unsetenv("DVSIM_SLEEPS");
    if (outcome)
        *outcome = r;
    std::vector<double> waits;
    for (const std::string &l : ReadLines("sleeps.txt"))
        waits.push_back(std::stod(l));
    return waits;
}

const std::vector<std::vector<std::string>> kStartingRuns = {{"/q"}, {"/l"}, {"/i"}, {}};

// Every display and the default run of the demo start without a wait: each
// adapter's driver answers what start-up asks, the active image set of the
// 64 Gb adapter among it. The default run waits only where the drivers do:
// the Tolva DV2692's 5 s after each of its six region steps and 5 s after the
// loop, 2 s after each of its two status records and 2 s after the switch,
// 1 s for each of its four VPD copies' verify lines; then
// the Gresk DV2872's 5 s after each of its thirteen region steps and 5 s more
// before the firmware's read-back, 4 s after the loop, 1 s after each of the
// four status verify lines, 2 s after the switches; then the converged
// DV8362's 5 s after each of its ten region writes, 10 s after the last, 5 s
// after two of its VPD stamps.
TEST_F(OstrelProgramDemo, DemoRunsWaitNothing)
{
    CopyDemo(pkg.path());
    std::ifstream in("fleet.json");
    const std::string fleet{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<double> updates(7, 5.0);
    updates.insert(updates.end(), {2, 2, 2, 1, 1, 1, 1});
    updates.insert(updates.end(), 14, 5.0);
    updates.insert(updates.end(), {4, 1, 1, 1, 1, 2});
    updates.insert(updates.end(), 10, 5.0);
    updates.insert(updates.end(), {10, 5, 5});
    for (const auto &args : kStartingRuns) {
        SCOPED_TRACE(args.empty() ? "default run" : args[0]);
        Outcome r;
        EXPECT_EQ(Waits(args, fleet, &r), args.empty() ? updates : std::vector<double>{});
        EXPECT_NE(r.status, -1);
    }
}

// A two-port 64 Gb adapter (two image sets) with a virtual port, whose NVRAM
// regions carry the IDs of the supported-adapter list; `extra` completes the
// adapter's record, `faults` the fleet.
std::string TwoSetAdapterFleet(const std::string &extra, const std::string &faults = "[]")
{
    const std::string nvram = R"("fill": "0x00", "hex": "54524320")";
    return R"({"adapters":[{ "serial_num": "DVT0000064", "model_name": "DV2872", "device_id": "0x7800",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x02e1", )" + extra + R"(
      "flash": { "size": "0x400000", "sector_size": "0x1000",
                 "parts": [ { "offset": "0x21f8", "hex": "d5c3e102" }, { "offset": "0x31f8", "hex": "d5c3e102" },
                            { "offset": "0x41f8", "hex": "d5c3e102" }, { "offset": "0x51f8", "hex": "d5c3e102" } ],
                 "regions": [ { "code": "0x15", "start": "0x2000", "size": "0x200" },
                              { "code": "0x17", "start": "0x3000", "size": "0x200" },
                              { "code": "0x10d", "start": "0x4000", "size": "0x200" },
                              { "code": "0x10f", "start": "0x5000", "size": "0x200" } ] },
      "functions": [
        { "pci": "0000:81:00.0", "wwnn": "20:00:00:0e:1e:64:00:01", "wwpn": "21:00:00:0e:1e:64:00:01",
          "vports": [ { "wwnn": "20:01:00:0e:1e:64:00:01", "wwpn": "21:01:00:0e:1e:64:00:01" } ] },
        { "pci": "0000:81:00.1", "wwnn": "20:00:00:0e:1e:64:00:02", "wwpn": "21:00:00:0e:1e:64:00:02" } ] }],
      "faults": )" + faults + "}";
}

// A driver that cannot tell the active image set (no form of the query, or
// failing at every attempt) costs each port the five attempts 10 s apart once in
// a whole run, however often start-up reads the port's NVRAM; a driver that
// refuses the query costs nothing.
TEST_F(OstrelProgramRuns, ActiveSetQueryWithoutAnAnswerWaitsOncePerPort)
{
    WriteFile("adapters.properties", "0x02E1,0xC3D5,T27,Dual port 64 Gb FC adapter,TRUE\n");
    WriteFile("ostrel.properties", "0x02E1,0xC3D5,DV2872,9.00,0,0,0,DV2872.mbi,0\n");
    struct Case {
        const char *what;
        std::string fleet;
        double most; // seconds, over the two physical ports
    } cases[] = {
        {"sysfs driver without bsg", TwoSetAdapterFleet(R"("transport": "sysfs",)"), 2 * 50},
        {"ioctl driver", TwoSetAdapterFleet(R"("transport": "ioctl-new",)"), 2 * 50},
        {"bsg driver failing every call",
         TwoSetAdapterFleet("", R"([{ "call": "bsg:0x1e", "kind": "error", "err": 22 }])"), 2 * 50},
        {"bsg driver refusing", TwoSetAdapterFleet("", R"([{ "call": "bsg:0x1e", "kind": "refuse" }])"), 0},
    };
    for (const Case &c : cases)
        for (const auto &args : kStartingRuns) {
            SCOPED_TRACE(std::string(c.what) + ", " + (args.empty() ? "default run" : args[0]));
            Outcome r;
            const std::vector<double> waits = Waits(args, c.fleet, &r);
            EXPECT_NE(r.status, -1);
            EXPECT_THAT(r.out, HasSubstr("DV2872"));
            double total = 0;
            for (double w : waits) {
                EXPECT_EQ(w, 10);
                total += w;
            }
            EXPECT_LE(total, c.most);
            if (c.most > 0) {
                EXPECT_GT(total, 0) << "the driver was asked";
            }
        }
}

TEST_F(OstrelProgramUsage, WrapperRefusesAMissingFleet)
{
    Outcome r = RunOstrel({"/v"}, "{ not json");
    EXPECT_EQ(r.status, 125);
    EXPECT_THAT(r.err, HasSubstr("ostrel-sim: "));
    EXPECT_EQ(r.out, "");
}

} // namespace
