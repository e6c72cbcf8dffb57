// The adapter inventory over the wrapper, the OEM libraries and sysfs.
#include "installer/inventory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/installer/inst_host.h"

using insttest::Host;
using insttest::RunScenario;
using insttest::WriteFile;

namespace {

// The table pins TrimText's rules. Runs of spaces shrink to one space, and trailing spaces, tabs,
// tildes and the bytes 0xE9 0xFF are dropped. Tabs inside the text stay. The first character is
// never removed, so "   " ends as " " and a lone "~" survives.
TEST(TrimText, Cases)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"DV2742   ", "DV2742"},
        {"DV2742 ~ ~", "DV2742"},
        {"DV  2742", "DV 2742"},
        {"   ", " "},
        {"", ""},
        {"x", "x"},
        {"~", "~"},
        {"  lead", " lead"},
        {"a}", "a}"},
        {"a\t\t", "a"},
        {"a\tb  \tc", "a\tb \tc"},
        {"ab\xe9\xff", "ab"},
        {"a  b   c   ", "a b c"},
    };
    // Each pair is copied so TrimText can work on t in place; on failure the input is printed to
    // show which case broke.
    for (auto [in, want] : cases) {
        std::string t = in;
        TrimText(t);
        EXPECT_EQ(t, want) << '"' << in << '"';
    }
}

TEST(FcHbaPort, StatisticsKeepCountersTheLibraryDoesNotSupply)
{
    FcHbaPort p;
    // A fresh port reports type 1, state 1 and the name "Undefined" before any attributes arrive.
    EXPECT_EQ(p.GetPortType(), 1u);
    EXPECT_EQ(p.GetPortState(), 1u);
    EXPECT_EQ(p.GetSymbolicName(), "Undefined");
    HBA_PORTSTATISTICS s;
    // The test walks the 15 counters as one HBA_INT64 array starting at SecondsSinceLastReset, so
    // it relies on them lying next to each other in that order.
    HBA_INT64 *c = &s.SecondsSinceLastReset;
    for (int k = 0; k < 15; ++k)
        c[k] = 10 + k;
    p.UpdateStatistics(s);
    // The second update gives -1 for odd k, and those counters keep their first values. For
    // example, k=1 stays at 11, while k=2 moves from 12 to 102.
    for (int k = 0; k < 15; ++k)
        c[k] = k % 2 ? -1 : 100 + k;
    p.UpdateStatistics(s);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(p.GetCounter(k), k % 2 ? 10 + k : 100 + k) << k;
}

TEST(FcHbaPort, AttributesCopied)
{
    HBA_PORTATTRIBUTES a{};
    for (int i = 0; i < 8; ++i) {
        a.PortWWN.wwn[i] = 0xA0 + i;
        a.FabricName.wwn[i] = 0xB0 + i;
    }
    a.PortFcId = 0x010203;
    a.PortType = 5;
    a.PortState = 2;
    a.PortSpeed = 8;
    // With no terminator in the array, the copied name is cut at 255 characters, as the check
    // below expects.
    std::memset(a.PortSymbolicName, 'S', sizeof a.PortSymbolicName); // no NUL
    FcHbaPort p;
    p.SetAttributes(a, 3);
    // The WWN prints as upper-case hex pairs joined by colons. The second SetAttributes argument
    // becomes the index, and a zeroed OS device name reads back empty.
    EXPECT_EQ(p.GetPortWwnText(), "A0:A1:A2:A3:A4:A5:A6:A7");
    EXPECT_EQ(p.GetFcId(), 0x010203u);
    EXPECT_EQ(p.GetIndex(), 3);
    EXPECT_EQ(p.GetSymbolicName(), std::string(255, 'S'));
    EXPECT_EQ(p.GetOsDeviceName(), "");
}

// ---- the PCI IDs from sysfs

TEST(FindPciIds, FromTheFleetTree)
{
    // The arguments are domain, bus and function, then the subsystem vendor and device to match.
    // The result is the matching folder's vendor and device IDs as eight lower-case hex digits, or
    // "N/A" when no folder matches all of them.
    RunScenario([](const Host &) {
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x03, 0, 0xc3d5, 0x0201), "c3d57101");
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x03, 1, 0xC3D5, 0x0201), "c3d57101");
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x81, 1, 0xc3d5, 0x0210), "c3d57120");
        // This is the first board's address with the second board's subsystem device, so nothing
        // matches.
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x03, 0, 0xc3d5, 0x0210), "N/A");
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x03, 2, 0xc3d5, 0x0201), "N/A");
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x00, 0, 0xc3d5, 0x0201), "N/A");
    });
}

TEST(FindPciIds, VendorAndDeviceReadAsHex)
{
    // This fleet has one adapter whose IDs are hex texts. "0x00ab" keeps its leading zeros in the
    // result, giving "123400ab".
    const char *fleet = R"({ "adapters": [ { "vendor_id": "0x1234", "device_id": "0x00ab",
        "subsystem_vendor_id": "0x1234", "subsystem_device_id": "0x0001",
        "functions": [ { "pci": "0000:05:00.0", "wwnn": "20:00:00:00:00:00:00:05", "wwpn": "21:00:00:00:00:00:00:05" } ] } ] })";
    RunScenario(fleet, [](const Host &) {
        EXPECT_EQ(AdapterList::FindPciIds(0, 0x05, 0, 0x1234, 0x0001), "123400ab");
    });
}

TEST(FindPciIds, FolderNamesAreNotShellText)
{
    RunScenario([](const Host &) {
        // Folder names that would run a command if pasted into the shell
        // text, bare or between single quotes; run from /etc (a scratch
        // overlay here) so that what a command would make shows there.
        ASSERT_EQ(::chdir("/etc"), 0);
        // Each name ends in a full domain:bus:device.function address, which is what lets bus 0x09
        // or 0x0a find it. The shell text before that address must stay inert.
        const std::vector<std::pair<std::string, uint8_t>> names = {{"x;touch ran;0000:09:00.0", 0x09},
                                                                    {"x';touch ran;'0000:0a:00.0", 0x0a}};
        for (const auto &[name, bus] : names) {
            std::string dir = "/sys/devices/" + name;
            WriteFile(dir + "/subsystem_vendor", "0x9999\n");
            WriteFile(dir + "/subsystem_device", "0x0009\n");
            WriteFile(dir + "/vendor", "0x9990\n");
            WriteFile(dir + "/device", "0x0990\n");
            // Getting both IDs back proves the folder was read, and an absent /etc/ran shows that
            // no command ran.
            EXPECT_EQ(AdapterList::FindPciIds(0, bus, 0, 0x9999, 0x0009), "99900990") << name;
            EXPECT_FALSE(std::filesystem::exists("/etc/ran")) << name;
        }
    });
}

// ---- the whole inventory

void ExpectRecord(const AdapterRecord &r, const std::vector<std::string> &want)
{
    // want holds eight fields in fixed order: node WWN, first port WWN, PCI IDs, subsystem IDs,
    // driver version, firmware version, option ROM version and model.
    EXPECT_STREQ(r.nodeWwn, want[0].c_str());
    EXPECT_STREQ(r.firstPortWwn, want[1].c_str());
    EXPECT_STREQ(r.pciIds, want[2].c_str());
    EXPECT_STREQ(r.subsystemIds, want[3].c_str());
    EXPECT_STREQ(r.driverVersion, want[4].c_str());
    EXPECT_STREQ(r.firmwareVersion, want[5].c_str());
    EXPECT_STREQ(r.optionRomVersion, want[6].c_str());
    EXPECT_STREQ(r.model, want[7].c_str());
}

// These are the expected records for the two boards of the default fleet. The second board has no
// option ROM version, so its text is empty.
const std::vector<std::string> kBoard1 = {"20:00:00:0E:1E:00:00:01", "21:00:00:0E:1E:00:00:01", "c3d57101",
                                          "c3d50201", "10.02.09.100-k", "9.08.02", "3.60", "DV2742"};
const std::vector<std::string> kBoard2 = {"20:00:00:0E:1E:00:00:0A", "21:00:00:0E:1E:00:00:0A", "c3d57120",
                                          "c3d50210", "10.02.09.100-k", "9.08.02", "", "DV2762"};

TEST(Collect, TwoBoardsThroughTheOemCapableLibrary)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libdvsdm.so");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        AdapterList list;
        ::testing::internal::CaptureStdout();
        // Collect returns 1 and prints nothing when every read succeeds.
        EXPECT_EQ(list.Collect(), 1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(list.size(), 2u);
        ExpectRecord(list[0], kBoard1);
        ExpectRecord(list[1], kBoard2);
        // The list is not cleared by a second run.
        EXPECT_EQ(list.Collect(), 1);
        // Two more boards appended to the two already held give four.
        EXPECT_EQ(list.size(), 4u);
    });
}

TEST(Collect, OemLookupThroughTheFixedPathReloadsTheWrapper)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libvtza.so");
        h.InstallLibrary("/usr/lib/libdvsdm.so");
        // Only libvtza.so is configured, yet the OEM entry is still found at the fixed
        // /usr/lib/libdvsdm.so path.
        h.HbaConf("a\t/usr/lib/libvtza.so\n");
        AdapterList list;
        EXPECT_EQ(list.Collect(), 1);
        ASSERT_EQ(list.size(), 2u);
        ExpectRecord(list[0], kBoard1);
        ExpectRecord(list[1], kBoard2);
        // The log shows the wrapper library closed, freed, registered and loaded again, and the
        // second adapter reopened by name with handle 0x2. The records above show the inventory
        // still completes after that reload.
        std::string log = h.LibraryLog("/usr/lib/libvtza.so");
        EXPECT_NE(log.find("CloseAdapter 0x1\nFreeLibrary\nRegisterLibrary\nGetVersion\nLoadLibrary\n"
                           "OpenAdapter dravik-DV10000002 0x2\n"),
                  std::string::npos)
            << log;
    });
}

TEST(Collect, OemFailureKeepsTheSniaIds)
{
    RunScenario([](const Host &h) {
        // Only the second board's OEM lookup fails here, so the first board's record stays
        // complete.
        h.InstallLibrary("/usr/lib/libdvsdm.so", "fail.VTZFC_GetAdapterAttributes2@1=1\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        AdapterList list;
        list.Collect();
        ASSERT_EQ(list.size(), 2u);
        ExpectRecord(list[0], kBoard1);
        // The vendor-specific ID stands in; nothing at 0000:00:*.0 matches it.
        EXPECT_STREQ(list[1].subsystemIds, "c3d57120");
        EXPECT_STREQ(list[1].pciIds, "N/A");
    });
}

TEST(Collect, FailedReadsAreReportedAndTheAdapterKept)
{
    RunScenario([](const Host &h) {
        // One port-attribute read on the first adapter and one statistics read on the second are
        // scripted to fail.
        h.InstallLibrary("/usr/lib/libdvsdm.so",
                         "fail.GetAdapterPortAttributes@0.1=1\nfail.GetPortStatistics@1.0=1\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        FcHbaMRA mra;
        // status is set to 9 so the check below proves that GetFirstAdapter overwrote it.
        int status = 9;
        FcHbaAdapter *a = mra.GetFirstAdapter(status);
        ASSERT_NE(a, nullptr);
        // The status is still 1 although a port read failed, and the adapter is kept with one port
        // listed.
        EXPECT_EQ(status, 1);
        ASSERT_EQ(a->GetPorts().size(), 1u);
        FcHbaAdapter *b = mra.GetNextAdapter(a, status);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(status, 1);
        ASSERT_EQ(b->GetPorts().size(), 2u);
        // The port whose statistics read failed keeps zeroed counters, while its sibling holds the
        // library's value 2201.
        EXPECT_EQ(b->GetPorts()[0].GetCounter(1), 0);
        EXPECT_EQ(b->GetPorts()[1].GetCounter(1), 2201);
        // After the last adapter, GetNextAdapter returns null and leaves status as it was, here 5.
        status = 5;
        EXPECT_EQ(mra.GetNextAdapter(b, status), nullptr);
        EXPECT_EQ(status, 5);

        AdapterList list;
        ::testing::internal::CaptureStdout();
        list.Collect();
        // Collect prints one line for each of the two failed reads and still keeps both adapters.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "MRA get returned failed status!\nMRA get returned failed status!\n");
        ASSERT_EQ(list.size(), 2u);
        ExpectRecord(list[0], kBoard1);
    });
}

TEST(Collect, TextsTrimmedOrKeptAsTheLibraryGaveThem)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libdvsdm.so", "text.Model=DV2742  ~\n"
                                                 "text.DriverVersion=10.02  k \n"
                                                 "text.FirmwareVersion=9.08   02 ~\n"
                                                 "text.OptionROMVersion=   \n"
                                                 "full.SerialNumber=S\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        FcHbaMRA mra;
        int status;
        FcHbaAdapter *a = mra.GetFirstAdapter(status);
        ASSERT_NE(a, nullptr);
        // Model and driver version come back exactly as the library gave them, trailing blanks and
        // tilde included. Firmware and option ROM versions go through TrimText, so "9.08   02 ~"
        // becomes "9.08 02" and "   " becomes " ".
        EXPECT_EQ(a->GetModel(), "DV2742  ~");
        EXPECT_EQ(a->GetDriverVersion(), "10.02  k ");
        EXPECT_EQ(a->GetFirmwareVersion(), "9.08 02");
        EXPECT_EQ(a->GetOptionRomVersion(), " ");
        // A serial number filled to the end of its field is cut to 64 characters.
        EXPECT_EQ(a->GetSerialNumber(), std::string(64, 'S'));
    });
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libdvsdm.so", "full.Model=M\nfull.DriverVersion=D\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        AdapterList list;
        list.Collect();
        ASSERT_EQ(list.size(), 2u);
        // In the record, a model or driver version filled to the end is cut to 255 characters.
        EXPECT_EQ(std::string(list[0].model), std::string(255, 'M'));
        EXPECT_EQ(std::string(list[0].driverVersion), std::string(255, 'D'));
        EXPECT_STREQ(list[0].firmwareVersion, "9.08.02");
    });
}

TEST(Collect, AdaptersWithoutPortEntries)
{
    RunScenario([](const Host &h) {
        // An unregistered attribute read gives a zeroed record: no texts, no
        // ports, the PCI search at 0000:00:*.0 with IDs 0.
        h.InstallLibrary("/usr/lib/libdvsdm.so", "unregistered=GetAdapterAttributes\nadapters=0\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        AdapterList list;
        ::testing::internal::CaptureStdout();
        list.Collect();
        // No failure line is printed for the unregistered attribute read.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_EQ(list.size(), 1u);
        // A zeroed node WWN still prints as eight "00" pairs, and zero subsystem IDs print as
        // "00000000".
        EXPECT_STREQ(list[0].nodeWwn, "00:00:00:00:00:00:00:00");
        EXPECT_STREQ(list[0].firstPortWwn, "");
        EXPECT_STREQ(list[0].model, "");
        EXPECT_STREQ(list[0].subsystemIds, "00000000");
        EXPECT_STREQ(list[0].pciIds, "N/A");
    });
    RunScenario([](const Host &h) {
        // Opening fails: the texts stay "Undefined".
        h.InstallLibrary("/usr/lib/libdvsdm.so", "fail.OpenAdapter@0=1\nadapters=0\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        AdapterList list;
        ::testing::internal::CaptureStdout();
        list.Collect();
        // A failed open is reported once, and the adapter still gets a record.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "MRA get returned failed status!\n");
        ASSERT_EQ(list.size(), 1u);
        EXPECT_STREQ(list[0].firstPortWwn, "");
        EXPECT_STREQ(list[0].model, "Undefined");
        EXPECT_STREQ(list[0].driverVersion, "Undefined");
    });
}

TEST(Collect, PortCountBeyondWhatTheLibraryHas)
{
    RunScenario([](const Host &h) {
        h.InstallLibrary("/usr/lib/libdvsdm.so", "ports=0xFFFFFFFF\nadapters=1\n");
        h.HbaConf("dv\t/usr/lib/libdvsdm.so\n");
        FcHbaMRA mra;
        int status;
        FcHbaAdapter *a = mra.GetFirstAdapter(status);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(status, 1);
        // The reported count passes through unchanged, but the port list holds only two entries,
        // not that count.
        EXPECT_EQ(a->GetNumberOfPorts(), 0xFFFFFFFFu);
        EXPECT_EQ(a->GetPorts().size(), 2u);
    });
}

TEST(Collect, NothingConfigured)
{
    RunScenario([](const Host &) {
        std::filesystem::remove("/etc/hba.conf");
        AdapterList list;
        // Without /etc/hba.conf, Collect still returns 1 and adds nothing.
        EXPECT_EQ(list.Collect(), 1);
        EXPECT_EQ(list.size(), 0u);
    });
}

} // namespace

namespace {

TEST(FcHbaPort, Texts)
{
    // Values outside the table, such as 0 and 0x40, read as "Unknown".
    const std::vector<std::pair<uint32_t, const char *>> speeds = {
        {0x8001, "Not Negotiated"}, {0x24, "16 GB"}, {0x14, "10 GB"}, {0x18, "8 GB"}, {0x8, "4 GB"},
        {0x3, "2 GB"},              {0x1, "1 GB"},   {0x0, "Unknown"}, {0x40, "Unknown"}};
    for (auto [v, t] : speeds)
        EXPECT_EQ(FcHbaPort::SpeedText(v), t) << v;

    // State texts are named for codes 2 to 8. Type texts are named for 2, 3, 5 to 10, 20 and 21.
    // Every other code here, including 1, 4 and 22, reads "Unknown".
    const std::vector<std::tuple<uint32_t, const char *, const char *>> codes = {
        {1, "Unknown", "Unknown"},          {2, "Online", "Other"},       {3, "Offline", "Not Present"},
        {4, "Bypassed", "Unknown"},         {5, "Diagnostics Mode", "Fabric"}, {6, "Link Down", "Public Loop"},
        {7, "Error", "FL Port"},            {8, "Loopback", "Fabric Port"}, {9, "Unknown", "Fabric expansion port"},
        {10, "Unknown", "Generic Fabric Port"}, {20, "Unknown", "Private Loop"}, {21, "Unknown", "Point to Point"},
        {22, "Unknown", "Unknown"},
    };
    for (auto [v, state, type] : codes) {
        HBA_PORTATTRIBUTES a{};
        a.PortState = v;
        a.PortType = v;
        FcHbaPort p;
        p.SetAttributes(a, 0);
        EXPECT_EQ(p.GetPortStateText(), state) << v;
        EXPECT_EQ(p.GetPortTypeText(), type) << v;
    }

    FcHbaPort p;
    // FillSample fills the port with fixed sample values and takes its index from the argument.
    p.FillSample(4);
    EXPECT_EQ(p.GetPortWwnText(), "FA:FA:FA:FA:FA:FA:FA:FA");
    EXPECT_EQ(p.GetFabricNameText(), "FB:FB:FB:FB:FB:FB:FB:FB");
    EXPECT_EQ(p.GetPortStateText(), "Online");
    EXPECT_EQ(p.GetPortTypeText(), "Fabric");
    EXPECT_EQ(p.GetSymbolicName(), "ACME FC Port");
    EXPECT_EQ(p.GetOsDeviceName(), "ACME OS Device");
    EXPECT_EQ(FcHbaPort::SpeedText(p.GetSpeed()), "10 GB");
    EXPECT_EQ(p.GetIndex(), 4);
    EXPECT_EQ(p.GetMaxFrameSize(), 1024u);
    // The sample's last counter, index 14, holds 15.
    EXPECT_EQ(p.GetCounter(14), 15);
}

} // namespace
