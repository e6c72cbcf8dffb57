// ostrel-sim over simulated adapters: "/l" and "/q" byte for byte, "/q" read
// back the way the installer reads it, and "/i" on an empty fleet.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "installer/pattern/pattern.h"
#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ostreltest::WriteFile;

// Three adapters; the port WWPNs end in 01 to 04 and 09. The fleet lists them
// out of WWPN order; the API numbers them by PCI address, and the Tolva's first
// function carries a virtual port, which takes the number after it. The type
// 11 adapter's link is down.
const std::string kFleet = R"({"adapters":[
 {"serial_num":"SNB","model_name":"DV2692","device_id":"0x7520","functions":[
   {"pci":"0000:05:00.0","wwnn":"20:00:00:0e:1e:00:00:03","wwpn":"21:00:00:0e:1e:00:00:03",
    "vports":[{"wwnn":"20:01:00:0e:1e:00:00:03","wwpn":"21:01:00:0e:1e:00:00:03"}]},
   {"pci":"0000:05:00.1","wwnn":"20:00:00:0e:1e:00:00:09","wwpn":"21:00:00:0e:1e:00:00:09"}]},
 {"serial_num":"SNA","model_name":"DV2562","device_id":"0x7380","functions":[
   {"pci":"0000:04:00.1","wwnn":"20:00:00:0e:1e:00:00:02","wwpn":"21:00:00:0e:1e:00:00:02","speed":"4 Gbit"},
   {"pci":"0000:04:00.0","wwnn":"20:00:00:0e:1e:00:00:01","wwpn":"21:00:00:0e:1e:00:00:01","speed":"8 Gbit"}]},
 {"serial_num":"SNC","model_name":"DV2462","device_id":"0x7251","functions":[
   {"pci":"0000:06:00.0","wwnn":"20:00:00:0e:1e:00:00:04","wwpn":"21:00:00:0e:1e:00:00:04",
    "link_state":"Link Down"}]}
]})";

const std::string kRule70(70, '-');

class OstrelAdapters : public ::testing::Test {
protected:
    testsupport::TmpWorkDir pkg;
    OstrelAdapters() { WriteFile("adapters.properties", "# supported adapters\n"); }

    // The instance number the API gave the port with that WWPN, read from "/l".
    static std::map<std::string, unsigned> instances(const std::string &list) {
        std::map<std::string, unsigned> by_wwpn;
        std::istringstream in(list);
        for (std::string l; std::getline(in, l);) {
            const size_t w = l.find(" WWPN "), h = l.find(" (HBA ");
            if (w == std::string::npos || h == std::string::npos) continue;
            by_wwpn[l.substr(w + 6, 23)] = static_cast<unsigned>(std::stoul(l.substr(h + 6)));
        }
        return by_wwpn;
    }
};

TEST_F(OstrelAdapters, ListGroupsConsecutivePortsOfOneSerial) {
    Outcome r = RunOstrel({"/l"}, kFleet);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t start = r.out.find("HBA Model ");
    ASSERT_NE(start, std::string::npos) << r.out;
    // Ascending WWPNs: both ports of SNA follow one another and share a header;
    // SNB's two ports are parted by SNC's and get one each. The port whose link
    // is down has no speed: its line ends in the blank before the empty text.
    EXPECT_EQ(r.out.substr(start),
              "HBA Model DV2562 (SN SNA):\n"
              "  Port  1 WWPN 21:00:00:0e:1e:00:00:01 (HBA 0) Online 8 Gbps\n"
              "  Port  2 WWPN 21:00:00:0e:1e:00:00:02 (HBA 1) Online 4 Gbps\n"
              "HBA Model DV2692 (SN SNB):\n"
              "  Port  1 WWPN 21:00:00:0e:1e:00:00:03 (HBA 2) Online 16 Gbps\n"
              "HBA Model DV2462 (SN SNC):\n"
              "  Port  1 WWPN 21:00:00:0e:1e:00:00:04 (HBA 5) Link Down \n"
              "HBA Model DV2692 (SN SNB):\n"
              "  Port  2 WWPN 21:00:00:0e:1e:00:00:09 (HBA 4) Online 16 Gbps\n" +
                      std::string(80, '-') + "\nTotal Dravik HBA(s) : 4\n");
}

// Five lines per physical port in ascending WWPN order, with the instance
// numbers "/l" shows; no virtual port; "N/A" where the version cannot be read
// (type 11 never, the others not until their versions are readable).
TEST_F(OstrelAdapters, QueryPrintsFiveLinesPerPortInWwpnOrder) {
    Outcome l = RunOstrel({"/l"}, kFleet);
    const auto inst = instances(l.out);
    ASSERT_EQ(inst.size(), 5u) << l.out;
    Outcome r = RunOstrel({"/q"}, kFleet);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct {
        const char *wwpn, *model;
    } order[] = {{"21:00:00:0e:1e:00:00:01", "DV2562"}, {"21:00:00:0e:1e:00:00:02", "DV2562"},
                 {"21:00:00:0e:1e:00:00:03", "DV2692"}, {"21:00:00:0e:1e:00:00:04", "DV2462"},
                 {"21:00:00:0e:1e:00:00:09", "DV2692"}};
    std::string want;
    for (const auto &p : order)
        want += kRule70 + "\nHBA Instance                   : " + std::to_string(inst.at(p.wwpn)) +
                "\nHBA Model                      : " + p.model + "\nPort Name                      : " + p.wwpn +
                "\nFlash Image (MBI) Version      : N/A\n";
    EXPECT_EQ(r.out, want);
    // The Tolva's virtual port came between its two functions.
    EXPECT_EQ(inst.at("21:00:00:0e:1e:00:00:09") - inst.at("21:00:00:0e:1e:00:00:03"), 2u);
}

// The installer's three patterns (compiled with '.' matching line ends, each
// matched against a whole line; group 1 is the value) over the "/q" output.
TEST_F(OstrelAdapters, QueryReadsBackThroughTheInstallersPatterns) {
    Outcome r = RunOstrel({"/q"}, kFleet);
    ASSERT_EQ(r.status, 0);
    std::unique_ptr<Pattern> instance(Pattern::Compile("HBA Instance.*: (.+).*", kPatternDotAll));
    std::unique_ptr<Pattern> version(Pattern::Compile("Flash Image.*: (.+).*", kPatternDotAll));
    std::unique_ptr<Pattern> name(Pattern::Compile("Port Name.*: (.+).*", kPatternDotAll));
    ASSERT_TRUE(instance && version && name);
    auto group1 = [](Pattern &p, const std::string &line, std::string &out) {
        std::unique_ptr<Matcher> m(p.CreateMatcher(line));
        if (!m->Matches()) return false;
        out = m->GetGroups(false).at(0);
        return true;
    };
    std::map<int, std::string> versions, names;
    int current = -1, lines = 0;
    std::istringstream in(r.out);
    for (std::string l; std::getline(in, l); ++lines) {
        std::string v;
        if (group1(*instance, l, v))
            current = std::atoi(v.c_str());
        else if (group1(*version, l, v))
            versions[current] = v;
        else if (group1(*name, l, v))
            names[current] = v;
    }
    EXPECT_EQ(lines, 5 * 5);
    const auto inst = instances(RunOstrel({"/l"}, kFleet).out);
    ASSERT_EQ(names.size(), 5u);
    for (const auto &[wwpn, number] : inst) {
        EXPECT_EQ(names[static_cast<int>(number)], wwpn);
        EXPECT_EQ(versions[static_cast<int>(number)], "N/A");
    }
}

TEST_F(OstrelAdapters, InformationCoversEveryPortAndAnEmptyFleetFindsNone) {
    Outcome r = RunOstrel({"/i"}, kFleet);
    EXPECT_EQ(r.status, 0) << r.err;
    size_t blocks = 0;
    for (size_t at = r.out.find("HBA Status "); at != std::string::npos; at = r.out.find("HBA Status ", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 5u);
    EXPECT_NE(r.out.find("Serial Number                  : SNC\n"), std::string::npos) << r.out;
    r = RunOstrel({"/i"});
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, "Info: Dravik HBA not found!\n");
}

// The package folder's name is the administrator's: one whose path holds
// "bus" or "drivers" (words that sysfs paths are made of) lists and queries
// the same ports as any other.
TEST_F(OstrelAdapters, AnyPackageFolderFindsTheAdapters) {
    Outcome here = RunOstrel({"/l"}, kFleet);
    ASSERT_EQ(here.status, 0) << here.err;
    for (const char *name : {"pkgbus", "drivers", "dvfcdrv", "bus/pci/drivers"}) {
        SCOPED_TRACE(name);
        const std::string dir = pkg.path() + "/" + name;
        std::filesystem::create_directories(dir);
        ASSERT_EQ(::chdir(dir.c_str()), 0);
        WriteFile("adapters.properties", "# supported adapters\n");
        Outcome list = RunOstrel({"/l"}, kFleet);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, here.out);
        EXPECT_EQ(list.out.find("No compatible HBA(s) found"), std::string::npos);
        Outcome query = RunOstrel({"/q"}, kFleet);
        EXPECT_EQ(query.status, 0) << query.err;
        EXPECT_NE(query.out.find("21:00:00:0e:1e:00:00:09"), std::string::npos) << query.out;
        ASSERT_EQ(::chdir(pkg.path().c_str()), 0);
    }
}

}  // namespace
