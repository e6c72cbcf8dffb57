// ostrel-sim and the device API's management calls: the NVMe host identity
// that "/i" shows and the firmware lockdown that stops the default update.
#include <gtest/gtest.h>

#include <string>

#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ostreltest::WriteFile;

// A Gresk (jkxx), a Tolva (jhxx) and a jfxx on sysfs with bsg; the host has
// its NVMe identity files.
std::string fleet(const std::string &lockdown, const std::string &attributes = R"(["0x2000000", "0x1"])")
{
    // The simulator serves these two host files; `lockdown` and `attributes` are spliced unquoted
    // into the first adapter's function, so they must be a JSON object and a JSON array.
    return R"({"host": {"files": {"/etc/nvme/hostnqn": "nqn.2014-08.org.example:host-7\n",
                                   "/etc/nvme/hostid": "7f3a5c2e-1b4d-4e8f-9a6b-0c1d2e3f4a5b\n"}},
 "adapters":[
 {"serial_num":"SNK","model_name":"DV2872","device_id":"0x7800","subsystem_device_id":"0x02e1","functions":[
   {"pci":"0000:05:00.0","wwnn":"20:00:00:0e:1e:00:00:05","wwpn":"21:00:00:0e:1e:00:00:05",
    "drv_attributes":)" +
           attributes + R"(, "lockdown":)" + lockdown + R"(}]},
 {"serial_num":"SNH","model_name":"DV2692","device_id":"0x7520","functions":[
   {"pci":"0000:06:00.0","wwnn":"20:00:00:0e:1e:00:00:06","wwpn":"21:00:00:0e:1e:00:00:06"}]},
 {"serial_num":"SNF","model_name":"DV2562","device_id":"0x7380","functions":[
   {"pci":"0000:07:00.0","wwnn":"20:00:00:0e:1e:00:00:07","wwpn":"21:00:00:0e:1e:00:00:07"}]}
]})";
}

// A Tolva behind the ioctl node, on a host with the same files.
const char *kIoctlFleet = R"({"host": {"files": {"/etc/nvme/hostnqn": "nqn.2014-08.org.example:host-7\n"}},
 "adapters":[
 {"serial_num":"SNI","model_name":"DV2690","device_id":"0x7521","driver":"dvfcdrv","transport":"ioctl-new",
  "functions":[
   {"pci":"0000:08:00.0","host":8,"wwnn":"20:00:00:0e:1e:00:00:08","wwpn":"21:00:00:0e:1e:00:00:08"}]}
]})";

// Used both by the NQN test and as the first lockdown row: support 0x2, fw_update_disable 0x8,
// trc_fw_lockdown 1.
const char *kLocked = R"({"support": "0x2", "fw_update_disable": "0x8", "trc_fw_lockdown": 1})";

class OstrelMgmt : public ::testing::Test {
protected:
    // Declared before the constructor body runs, so the work folder exists when the two files are
    // written.
    testsupport::TmpWorkDir pkg;
    OstrelMgmt()
    {
        WriteFile("adapters.properties", "# supported adapters\n");
        // Only the DV2872 (subsystem ID 0x02E1) has a control line; the lockdown test looks for
        // its image name, DV2872.mbi, to see whether the update got past the lockdown check.
        WriteFile("ostrel.properties", "0x02E1,0xC3D5,DV2872,3.72,7.30,0,9.12.02,DV2872.mbi,4.01.00\n");
    }
};

// The serial number of each "/i" block with its Host NQN line.
std::string nqn_of(const std::string &out, const std::string &serial)
{
    // Either label missing gives "?", so a block without an NQN line fails the comparison instead
    // of throwing.
    const size_t s = out.find("Serial Number                  : " + serial + "\n");
    if (s == std::string::npos)
        return "?";
    // Takes the nearest Host NQN label before the serial's line; this relies on that label coming
    // first within each block.
    const size_t block = out.rfind("Host NQN                       : ", s);
    if (block == std::string::npos)
        return "?";
    // 33 is the label's length, the name padded to 31 columns plus ": ", the same width as the
    // Serial Number label.
    const size_t from = block + 33;
    return out.substr(from, out.find('\n', from) - from);
}

// SNK and SNH show the host's NQN, SNF shows N/A, and so does the ioctl port although its host has
// the hostnqn file.
TEST_F(OstrelMgmt, HostNqnOnJhxxAndJkxxSysfsPortsOnly)
{
    Outcome r = RunOstrel({"/i"}, fleet(kLocked));
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(nqn_of(r.out, "SNK"), "nqn.2014-08.org.example:host-7") << r.out;
    EXPECT_EQ(nqn_of(r.out, "SNH"), "nqn.2014-08.org.example:host-7");
    EXPECT_EQ(nqn_of(r.out, "SNF"), "N/A") << "jfxx";
    r = RunOstrel({"/i"}, kIoctlFleet);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Host NQN                       : N/A\n"), std::string::npos) << "an ioctl port\n" << r.out;
}

TEST_F(OstrelMgmt, FirmwareLockdownStopsTheUpdateOfThatAdapter)
{
    // Each row varies from kLocked: support 0x1, trc_fw_lockdown 0 or a first driver attribute of
    // 0x0 each lets the update through, while fw_update_disable 0x1 with a second attribute of 0x0
    // is still refused.
    struct Row {
        const char *what;
        std::string lockdown;
        std::string attributes;
        bool refused;
    } rows[] = {
        {"firmware update locked", kLocked, R"(["0x2000000", "0x1"])", true},
        {"locked by bit 0", R"({"support": "0x2", "fw_update_disable": "0x1", "trc_fw_lockdown": 1})",
         R"(["0x2000000", "0x0"])", true},
        {"only configuration lockdown supported",
         R"({"support": "0x1", "fw_update_disable": "0x8", "trc_fw_lockdown": 1})", R"(["0x2000000", "0x1"])", false},
        {"firmware without lockdown", R"({"support": "0x2", "fw_update_disable": "0x8", "trc_fw_lockdown": 0})",
         R"(["0x2000000", "0x1"])", false},
        {"driver without lockdown", kLocked, R"(["0x0", "0x1"])", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Outcome r = RunOstrel({}, fleet(row.lockdown, row.attributes));
        // Both streams are searched, since a refused update reports on stderr and an allowed one
        // may mention the image on either.
        const std::string all = r.out + r.err;
        const bool refused =
            all.find("Fw lockdown is enabled. Flash update is restricted to HBA instance 0 (DV2872)!") != std::string::npos;
        EXPECT_EQ(refused, row.refused) << all;
        // Past the lockdown test the update looks for its image.
        EXPECT_EQ(all.find("DV2872.mbi") != std::string::npos, !row.refused) << all;
        if (row.refused) {
            EXPECT_NE(r.err.find("Error: Fw lockdown is enabled. Flash update is restricted to HBA instance 0 (DV2872)!\n"
                                 "Error: Failed to update HBA 0 - DV2872\n"),
                      std::string::npos)
                << r.err;
            // Status 3 is expected with the DV2872 refused and the other two adapters having no
            // control line.
            EXPECT_EQ(r.status, 3) << "none of the three updated";
        }
    }
}

} // namespace
