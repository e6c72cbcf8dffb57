// ostrel-sim over adapters whose flash the driver toolkit reads and repairs:
// "/fdt" on type 24 adapters (a table to repair, one already right, another
// flash part, a write the driver refuses), and "/q" with the installed version of each converged path (the
// firmware region's version block, the memo block, the VPD) and N/A where none
// can be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using ostreltest::Outcome;
using ostreltest::RunOstrel;

// A type 24 adapter whose region 0x1A spans its flash, the descriptor table at
// 0x3F0000; its flash is written through the driver's attributes.
std::string fdt_adapter(const std::string &sn, const std::string &pci, const std::string &wwpn_end,
                        const std::string &table)
{
    return R"({"serial_num":")" + sn + R"(","model_name":"DV2762","device_id":"0x7460","transport":"sysfs",
  "flash":{"size":"0x400000","sector_size":"0x10000","parts":[{"offset":"0x3f0000","hex":")" + table + R"("}],
           "regions":[{"code":"0x1a","start":"0x0","size":"0x400000"}]},
  "functions":[{"pci":")" + pci + R"(","wwnn":"20:00:00:0e:1e:00:07:)" + wwpn_end +
           R"(","wwpn":"21:00:00:0e:1e:00:07:)" + wwpn_end + R"("}]})";
}

// Winbond tables with the erase codes swapped and right, and another part's.
const char *kWrongCodes = "4456494401008000d202000000000000000000000000000000000000ef0018400020d800000000000000000000000100"
                          "0000000000004000";
const char *kRightCodes = "44564944010080008a4b000000000000000000000000000000000000ef00184000d82000000000000000000000000100"
                          "0000000000004000";
const char *kOtherPart = "44564944010080000123000000000000000000000000000000000000c20016200020d800000000000000000000000100"
                         "0000000000004000";

class DriverProgram : public ::testing::Test {
protected:
    void SetUp() override { ostreltest::WriteFile("adapters.properties", "# supported adapters\n"); }
    testsupport::TmpWorkDir pkg;
};

TEST_F(DriverProgram, DescriptorTableRepair)
{
    const std::string fleet = "{\"adapters\":[" + fdt_adapter("FDT1", "0000:03:00.0", "01", kWrongCodes) + "," +
                              fdt_adapter("FDT2", "0000:04:00.0", "02", kRightCodes) + "," +
                              fdt_adapter("FDT3", "0000:05:00.0", "03", kOtherPart) + "]}";
    Outcome o = RunOstrel({"/fdt", "ALL"}, fleet);
    EXPECT_EQ(o.out, "HBA 0 (DV2762):  Updating FDT erase code and patching checksum...\n"
                     "Success.\n"
                     "HBA 1 (DV2762): FDT Erase code OK\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // Run again over the repaired flash: the simulator keeps no flash between
    // runs, so the first adapter is repaired again, the others unchanged.
    Outcome again = RunOstrel({"/fdt", "ALL"}, fleet);
    EXPECT_EQ(again.out, o.out);
}

// The flash of the adapter at 0000:03:00.0 as a run of ostrel-sim left it: the
// simulator's root is kept (DVSIM_KEEP) in a folder of the test's own.
std::vector<uint8_t> FlashAfter(const std::vector<std::string> &args, const std::string &fleet, Outcome &o)
{
    namespace fs = std::filesystem;
    static int run = 0;
    const fs::path base = fs::current_path() / ("sim-" + std::to_string(++run));
    fs::create_directory(base);
    ::setenv("DVSIM_BASE", base.c_str(), 1);
    ::setenv("DVSIM_KEEP", "1", 1);
    o = RunOstrel(args, fleet);
    ::unsetenv("DVSIM_KEEP");
    ::unsetenv("DVSIM_BASE");
    for (const auto &root : fs::directory_iterator(base)) {
        // Read whole: a character iterator goes a byte at a time over the 4 MiB.
        const fs::path flash = root.path() / ".sim" / "flash-0000_03_00.0.bin";
        std::error_code ec;
        const auto size = fs::file_size(flash, ec);
        if (ec)
            return {};
        std::vector<uint8_t> bytes(size);
        std::ifstream in(flash, std::ios::binary);
        if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size())))
            return {};
        return bytes;
    }
    return {};
}

// A driver that refuses the table's write: the adapter's own line and the
// shell's, status 34 kept over the next adapter's, the flash as it was.
TEST_F(DriverProgram, DescriptorTableWriteRefused)
{
    const std::string adapters = fdt_adapter("FDT1", "0000:03:00.0", "01", kWrongCodes) + "," +
                                 fdt_adapter("FDT2", "0000:04:00.0", "02", kRightCodes);
    Outcome listed;
    const std::vector<uint8_t> before = FlashAfter({"/l"}, "{\"adapters\":[" + adapters + "]}", listed);
    ASSERT_EQ(before.size(), 0x400000u);
    Outcome o;
    const std::vector<uint8_t> after = FlashAfter(
        {"/fdt", "ALL"},
        "{\"adapters\":[" + adapters +
            R"(],"faults":[{"call":"optrom.write@0000:03:00.0","kind":"refuse"}]})",
        o);
    EXPECT_EQ(o.out, "HBA 0 (DV2762):  Updating FDT erase code and patching checksum...\n"
                     "HBA 0 (DV2762): Unable to update flash descriptor table!\n"
                     "Unable to modify flash descriptor table of HBA instance 0 - DV2762!\n"
                     "HBA 1 (DV2762): FDT Erase code OK\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 34);
    EXPECT_TRUE(after == before) << "the flash changed";
}

// "/fdt" acts on an interrupt once the adapter under way is done and begins no
// other: 3 once a table was rewritten, 1 while every adapter it treated was
// left as it was.
TEST_F(DriverProgram, InterruptEndsTheRepairBetweenAdapters)
{
    struct Case {
        const char *what;
        const char *first_table, *second_table;
        const char *call; // the request the SIGINT comes with
        int status;
        const char *out;
    } cases[] = {
        {"while the first table is written", kWrongCodes, kWrongCodes, "optrom.write", 3,
         "HBA 0 (DV2762):  Updating FDT erase code and patching checksum...\nSuccess.\n"},
        {"while the first, right table is read", kRightCodes, kWrongCodes, "optrom.region_read:26@0000:03:00.0", 1,
         "HBA 0 (DV2762): FDT Erase code OK\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fleet = "{\"adapters\":[" + fdt_adapter("FDT1", "0000:03:00.0", "01", c.first_table) + "," +
                                  fdt_adapter("FDT2", "0000:04:00.0", "02", c.second_table) +
                                  "], \"faults\": [ { \"call\": \"" + c.call +
                                  "\", \"kind\": \"kill\", \"signal\": 2 } ]}";
        Outcome o = RunOstrel({"/fdt", "ALL"}, fleet);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out) << "the second adapter is never begun";
    }
}

// Installed versions: a type 12 adapter's version block at 0x3FFC0 of its
// 512 KiB firmware region, a type 25 adapter's memo block, a converged
// adapter's VPD in region 0x81, and a type 25 adapter without a memo block.
TEST_F(DriverProgram, QueryShowsEachInstalledVersion)
{
    const std::string fleet = R"({"adapters":[
 {"serial_num":"Q12","model_name":"DV2562","device_id":"0x7380",
  "flash":{"size":"0x400000","sector_size":"0x1000","parts":[{"offset":"0x13ffc0","hex":"5a4d4256070102"}],
           "regions":[{"code":"0x01","start":"0x100000","size":"0x80000"}]},
  "functions":[{"pci":"0000:03:00.0","wwnn":"20:00:00:0e:1e:00:08:01","wwpn":"21:00:00:0e:1e:00:08:01"}]},
 {"serial_num":"Q25","model_name":"DV2692","device_id":"0x7520",
  "flash":{"size":"0x400000","sector_size":"0x1000",
           "parts":[{"offset":"0x100000","hex":"464d42530c000000030000000000000001020304030105"}],
           "regions":[{"code":"0xdf","start":"0x100000","size":"0x1000"}]},
  "functions":[{"pci":"0000:04:00.0","wwnn":"20:00:00:0e:1e:00:08:02","wwpn":"21:00:00:0e:1e:00:08:02"}]},
 {"serial_num":"QNA","model_name":"DV2692","device_id":"0x7520",
  "flash":{"size":"0x400000","sector_size":"0x1000","regions":[{"code":"0xdf","start":"0x100000","size":"0x1000"}]},
  "functions":[{"pci":"0000:05:00.0","wwnn":"20:00:00:0e:1e:00:08:03","wwpn":"21:00:00:0e:1e:00:08:03"}]}
]})";
    Outcome o = RunOstrel({"/q"}, fleet);
    EXPECT_EQ(o.status, 0);
    for (const char *line : {"HBA Model                      : DV2562\nPort Name                      : "
                             "21:00:00:0e:1e:00:08:01\nFlash Image (MBI) Version      : 07.01.02\n",
                             "Port Name                      : 21:00:00:0e:1e:00:08:02\nFlash Image (MBI) Version      : "
                             "03.01.05\n",
                             "Port Name                      : 21:00:00:0e:1e:00:08:03\nFlash Image (MBI) Version      : "
                             "N/A\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n" << o.out;
}

// The demo's converged adapter keeps its VPD in region 0x81 (the fleet also
// needs the other adapters' flashes, which demo-image makes beside it).
TEST_F(DriverProgram, DemoConvergedAdapterShowsItsVpdVersion)
{
    std::string fleet;
    {
        FILE *f = std::fopen(OSTREL_DEMO "/fleet.json", "r");
        ASSERT_NE(f, nullptr);
        char b[4096];
        for (size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;)
            fleet.append(b, n);
        std::fclose(f);
    }
    ASSERT_EQ(ostreltest::RunProgram(DEMO_IMAGE, {"--dv2562", "DV2562.mbi", "DV2562.flash"}).status, 0);
    ASSERT_EQ(ostreltest::RunProgram(DEMO_IMAGE, {"--dv8362", "DV8362.mbi", "DV8362.flash"}).status, 0);
    ASSERT_EQ(ostreltest::RunProgram(DEMO_IMAGE, {"--dv2872", "DV2872.mbi", "DV2872.flash"}).status, 0);
    ASSERT_EQ(ostreltest::RunProgram(DEMO_IMAGE, {"--dv2692", "DV2692.mbi", "DV2692.flash"}).status, 0);
    Outcome o = RunOstrel({"/q"}, fleet);
    EXPECT_NE(o.out.find("HBA Model                      : DV8362\nPort Name                      : "
                         "21:00:00:0e:1e:c0:00:01\nFlash Image (MBI) Version      : 01.03.00\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("21:00:00:0e:1e:c0:00:02\nFlash Image (MBI) Version      : 01.03.00\n"), std::string::npos);
}

} // namespace
