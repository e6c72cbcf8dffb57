// The engine component: reading "./ostrel /q", the discovery records, the
// reference lookup, and the mapping of the engine's exit status.
#include "installer/dravik.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/installer/cmp_test.h"

using cmptest::ComponentLog;
using insttest::Host;
using insttest::RunScenario;

namespace {

// Builds one instance block as the engine's query output lays it out: a line of 70 dashes, then
// padded "label : value" lines for instance, model, port and image version.
std::string Block(int instance, const char *model, const char *port, const char *version)
{
    std::string b = std::string(70, '-') + "\n";
    b += "HBA Instance                   : " + std::to_string(instance) + "\n";
    b += std::string("HBA Model                      : ") + model + "\n";
    b += std::string("Port Name                      : ") + port + "\n";
    b += std::string("Flash Image (MBI) Version      : ") + version + "\n";
    return b;
}

// The lookup keys use upper-case hex with colons, while the query output uses lower case or
// dashes, so every lookup checks that port matching normalises both.
const char kPort1[] = "21:00:00:0E:1E:00:00:01";
const char kPort2[] = "21:00:00:0E:1E:00:00:0A";

struct QueryCase {
    const char *name;
    std::string output;
    const wchar_t *v1, *v2; // versions found for kPort1 and kPort2
};

// Ports match ignoring case and with '-' for ':'. A port seen twice takes its later block.
// Instance numbers need not be consecutive but must be 0 to 63. An invalid instance line ends the
// open block, so the following lines are dropped. Lines before the first instance line are
// ignored. A label counts only at the start of a line. A value is the text after the last ": ", so
// "a: 7.7" gives "7.7". "ERROR", empty output and a last line without a newline are handled.
const QueryCase kQuery[] = {
    {"TwoPorts", Block(0, "DV2742", "21:00:00:0e:1e:00:00:01", "03.12.05") + Block(1, "DV2762", "21:00:00:0e:1e:00:00:0a", "N/A"),
     L"03.12.05", L"N/A"},
    {"DashesAndLowerCase", Block(3, "DV2742", "21-00-00-0e-1e-00-00-01", "01.02.03"), L"01.02.03", L""},
    {"LastInstanceWins", Block(0, "A", kPort1, "01.00.00") + Block(1, "A", kPort1, "02.00.00"), L"02.00.00", L""},
    {"InstancesThatSkip", Block(0, "A", "21:00:00:0e:1e:00:00:09", "01.00.00") + Block(8, "B", kPort1, "04.00.00") +
                              Block(9, "B", kPort2, "05.00.00"),
     L"04.00.00", L"05.00.00"},
    {"EndsWithoutNewline", Block(2, "A", kPort1, "01.00.00").substr(0, Block(2, "A", kPort1, "01.00.00").size() - 1),
     L"01.00.00", L""},
    {"NoAdapterLine", "No HBAs found!\n", L"", L""},
    {"EngineDidNotStart", "ERROR", L"", L""},
    {"Empty", "", L"", L""},
    {"LinesBeforeFirstInstance", std::string("Port Name : ") + kPort1 + "\nFlash Image : 09.00.00\n", L"", L""},
    {"InstanceOf64AndAbove", Block(64, "A", kPort1, "01.00.00") + Block(1000, "A", kPort2, "01.00.00"), L"", L""},
    {"NegativeInstance", Block(-1, "A", kPort1, "01.00.00"), L"", L""},
    {"BadInstanceEndsThePrevious", Block(5, "A", kPort1, "01.00.00") + "HBA Instance : 77\nFlash Image : 09.00.00\n",
     L"01.00.00", L""},
    {"InstanceZeroAfterAnother", Block(63, "A", kPort2, "02.00.00") + Block(0, "A", kPort1, "01.00.00"), L"01.00.00",
     L"02.00.00"},
    {"LabelMustStartTheLine", std::string(" HBA Instance : 0\nPort Name : ") + kPort1 + "\nFlash Image : 01.00.00\n",
     L"", L""},
    {"GroupAfterLastColonSpace", std::string("HBA Instance : 0\nPort Name : x: ") + kPort1 + "\nFlash Image : a: 7.7\n",
     L"7.7", L""},
};

TEST(Query, ReadsTheInstalledVersions)
{
    DravikComp::QueryReader reader;
    // Ready() must hold before any Read call.
    ASSERT_TRUE(reader.Ready());
    // One reader serves every case, and each expected result stands alone, so no state may carry
    // between Read calls.
    for (const QueryCase &c : kQuery) {
        SCOPED_TRACE(c.name);
        DravikComp::QueryReport r = reader.Read(c.output);
        // A port with no block gives an empty version.
        EXPECT_EQ(r.VersionOf(kPort1), c.v1);
        EXPECT_EQ(r.VersionOf(kPort2), c.v2);
    }
}

// The component with its inventory collected from the vendor library.
class Component : public DravikComp::CComponent {
public:
    // Fills the inventory from the vendor library; the record test calls it after loading
    // references and before feeding query output.
    void Collect() { inventory_.Collect(); }
    ReferenceSet &Refs() { return references_; }
    CLog &Log() { return log_; }
    // Sets the switches directly so FlashCommand can be checked in all four combinations without
    // parsing.
    void SetSwitches(bool silent, bool force)
    {
        silent_ = silent;
        force_ = force;
    }
};

struct RecordCase {
    const char *name;
    std::vector<cmptest::RefDevice> refs;
    std::string output;
    // per record: device_id, product_id, version, active_version, action
    std::vector<std::vector<std::wstring>> want;
};

// Each matched adapter yields one record. Equal versions ("3.12.5" and "03.12.05") give rewrite,
// and a reference below the installed version gives downgrade. An unknown installed version
// ("N/A", an unlisted port or "ERROR" output) gives upgrade. A reference id may be a substring of
// the adapter id, or may hold both adapters' ids joined by '/'. An empty reference version gives
// downgrade against "01.00.00" and rewrite against an unknown version.
const RecordCase kRecords[] = {
    {"BothMatched",
     {{"c3d5.7101.c3d5.0201", "DV2742", "3.12.5", "", ""}, {"C3D5.7120.C3D5.0210", "DV2762", "4.00.00", "", ""}},
     Block(0, "DV2742", "21:00:00:0e:1e:00:00:01", "03.12.05") + Block(1, "DV2762", "21:00:00:0e:1e:00:00:0a", "04.00.01"),
     {{L"c3d5.7101.c3d5.0201", L"DV2742", L"3.12.5", L"03.12.05", L"rewrite"},
      {L"C3D5.7120.C3D5.0210", L"DV2762", L"4.00.00", L"04.00.01", L"downgrade"}}},
    // "N/A" says nothing of the installed version, as an unlisted port.
    {"NotAvailableIsUnknown",
     {{"c3d5.7101.c3d5.0201", "DV2742", "3.45.00", "", ""}},
     Block(0, "DV2742", "21:00:00:0e:1e:00:00:01", "N/A"),
     {{L"c3d5.7101.c3d5.0201", L"DV2742", L"3.45.00", L"N/A", L"upgrade"}}},
    {"UnlistedPortAndSubstringMatch",
     {{"x.c3d5.7120.c3d5.0210.y", "DV2762", "1.0", "", ""}},
     "ERROR",
     {{L"x.c3d5.7120.c3d5.0210.y", L"DV2762", L"1.0", L"", L"upgrade"}}},
    {"TwoAdaptersOneReference",
     {{"c3d5.7101.c3d5.0201/c3d5.7120.c3d5.0210", "DV27x2", "", "", ""}},
     Block(0, "DV2742", "21:00:00:0e:1e:00:00:01", "01.00.00"),
     {{L"c3d5.7101.c3d5.0201/c3d5.7120.c3d5.0210", L"DV27x2", L"", L"01.00.00", L"downgrade"},
      {L"c3d5.7101.c3d5.0201/c3d5.7120.c3d5.0210", L"DV27x2", L"", L"", L"rewrite"}}},
    {"NoneMatched", {{"c3d5.9999.c3d5.0201", "X", "1", "", ""}}, "", {}},
};

TEST(Query, DiscoveryRecordsPerMatchedAdapter)
{
    for (const RecordCase &c : kRecords) {
        SCOPED_TRACE(c.name);
        RunScenario([&c](const Host &h) {
            ASSERT_EQ(::chdir(h.scratch.c_str()), 0);
            h.InstallVendor();
            cmptest::WriteReference(c.refs);
            Component cmp;
            // References must load before discovery, because records are made only for adapters
            // with a matching reference.
            ASSERT_TRUE(cmp.Refs().Load());
            cmp.Collect();
            cmp.TakeQueryOutput(c.output);
            const auto &devices = cmp.DiscoveryData().devices;
            ASSERT_EQ(devices.size(), c.want.size());
            for (size_t i = 0; i < devices.size(); ++i) {
                const DeviceRecord &d = devices[i];
                EXPECT_EQ(d.device_id, c.want[i][0]);
                EXPECT_EQ(d.product_id, c.want[i][1]);
                // Bus and function numbers stay empty, and each record carries exactly one item
                // with a fixed type, duration "60", empty id and message, and shared "no".
                EXPECT_EQ(d.busnumber, L"");
                EXPECT_EQ(d.funcnumber, L"");
                ASSERT_EQ(d.fw_items.size(), 1u);
                const FwItem &it = d.fw_items[0];
                EXPECT_EQ(it.type, L"Multiboot Image");
                EXPECT_EQ(it.firmware_id, L"");
                EXPECT_EQ(it.version, c.want[i][2]);
                EXPECT_EQ(it.active_version, c.want[i][3]);
                EXPECT_EQ(it.action, c.want[i][4]);
                EXPECT_EQ(it.duration, L"60");
                EXPECT_EQ(it.message, L"");
                EXPECT_EQ(it.shared, L"no");
            }
        });
    }
}

TEST(Query, ReferenceLookupAndNormalisation)
{
    RunScenario([](const Host &) {
        Component cmp;
        auto &refs = cmp.Refs().devices;
        refs.resize(3);
        refs[0].device_id = L"c3d5.7101.c3d5.0201";
        refs[1].device_id = L"C3D5.7120.c3d5.0210";
        refs[2].device_id = L"c3d5.7120.C3D5.0210";
        // Entries 1 and 2 both equal the query ignoring case; the first, 1, wins.
        EXPECT_EQ(cmp.FindReferenceDevice(L"C3D5.7120.C3D5.0210"), 1); // exact before substring
        // Entry 0 does not contain "c3d5.7120", so the first substring match is entry 1.
        EXPECT_EQ(cmp.FindReferenceDevice(L"c3d5.7120"), 1);           // two fields
        EXPECT_EQ(cmp.FindReferenceDevice(L"0210"), 1);
        // An empty id is contained in every entry, so it finds entry 0.
        EXPECT_EQ(cmp.FindReferenceDevice(L""), 0);
        EXPECT_EQ(cmp.FindReferenceDevice(L"c3d5.7101.c3d5.0202"), -1);

        // The expected values show the first "v." removed and all text from the first blank
        // dropped. That is why "3.v.1v.2" keeps its second "v." and " 1.0" becomes empty.
        EXPECT_EQ(cmp.NormalizeVersion(L"v.3.12.5 (build 7)"), L"3.12.5");
        EXPECT_EQ(cmp.NormalizeVersion(L"3.v.1v.2"), L"3.1v.2");
        EXPECT_EQ(cmp.NormalizeVersion(L" 1.0"), L"");
        EXPECT_EQ(cmp.NormalizeVersion(L"1.0"), L"1.0");
    });
}

// ---- the exit-status contract ----

int ExpectedForCode(int code)
{
    // Engine codes 0 and 201 give 1 and code 1 gives 3. The listed failure codes give 7, and any
    // other code passes through unchanged.
    switch (code) {
    case 0: case 201: return 1;
    case 1: return 3;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10:
    case 14: case 16: case 17: case 255: return 7;
    default: return code;
    }
}

TEST(ExitStatus, EveryEngineCode)
{
    // Checks every code an exit status can carry.
    for (int code = 0; code <= 255; ++code)
        EXPECT_EQ(DravikComp::MapEngineCode(code), ExpectedForCode(code)) << code;
}

TEST(ExitStatus, EveryWaitStatusForm)
{
    RunScenario([](const Host &) {
        Component cmp;
        // Quiet keeps the 256 loop lines off the console; they still reach the log file, which is
        // checked.
        cmp.Log().SetQuiet(true);
        for (int code = 0; code <= 255; ++code) {
            // Only the text this call appends is compared.
            std::string before = ComponentLog();
            // code << 8 is the wait status of a normal exit with that code.
            EXPECT_EQ(cmp.MapEngineStatus(code << 8), ExpectedForCode(code)) << code;
            EXPECT_EQ(ComponentLog().substr(before.size()), "Flash Engine exit code: " + std::to_string(code) + "\n");
        }
        // Non-exit statuses: a signal number in the low bits, with 0x80 as the core-dump flag for
        // SIGSEGV, and -1 for a failed wait. Each one maps to 7 with an error line naming the
        // signal or the errno text.
        struct Odd {
            int status;
            const char *log;
        };
        errno = ECHILD;
        const Odd odd[] = {
            {SIGKILL, "ERROR! : The flash engine was ended by signal 9 (Killed)\n"},
            {SIGSEGV | 0x80, "ERROR! : The flash engine was ended by signal 11 (Segmentation fault)\n"},
            {SIGTERM, "ERROR! : The flash engine was ended by signal 15 (Terminated)\n"},
            {SIGINT, "ERROR! : The flash engine was ended by signal 2 (Interrupt)\n"},
            {-1, "ERROR! : The flash engine could not be started: No child processes\n"},
        };
        for (const Odd &o : odd) {
            std::string before = ComponentLog();
            // errno is set again before each call because the -1 case reports errno, and the
            // previous call and its log write may have changed it.
            errno = ECHILD;
            EXPECT_EQ(cmp.MapEngineStatus(o.status), 7) << o.status;
            EXPECT_EQ(ComponentLog().substr(before.size()), o.log);
        }
    });
}

TEST(ExitStatus, UpdateCommand)
{
    RunScenario([](const Host &) {
        Component cmp;
        // " /s" comes before " /f" when both switches are set.
        const char *want[2][2] = {{"./ostrel", "./ostrel /f"}, {"./ostrel /s", "./ostrel /s /f"}};
        for (int s = 0; s < 2; ++s)
            for (int f = 0; f < 2; ++f) {
                cmp.SetSwitches(s, f);
                EXPECT_EQ(cmp.FlashCommand(), want[s][f]);
            }
        // Each of the three output descriptors is appended to the component log, so engine output
        // adds to the file rather than replacing it.
        EXPECT_STREQ(kLogRedirections,
                     " 1>> /var/vtz/Component.log 2>> /var/vtz/Component.log 3>> /var/vtz/Component.log");
    });
}

} // namespace
