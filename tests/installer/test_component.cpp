// The installer's frame: command line, component log, run flow and its exit
// statuses, release detection, pending action, device identifier, version
// comparison, and the shell and text services.
#include "installer/component.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child_wait.h"
#include "tests/installer/cmp_test.h"

namespace fs = std::filesystem;
using cmptest::ComponentLog;
using cmptest::TestCmp;
using insttest::Host;
using insttest::RunScenario;

namespace {

// The exact text the parser is expected to print on stdout whenever it shows usage; CommandLine
// compares the captured output with it byte for byte, so any change to the printed usage must be
// mirrored here.
const char kUsage[] = "RQXXXXXX.tarox [options]\n"
                      "    options\n"
                      "    --------------------------\n"
                      "    /f = Force the installation\n"
                      "    /s = Execute silently\n"
                      "    /d [path] = Perform self-discovery and output to [path]\n";

// One parse case: argv exactly as passed, argv[0] included, the expected return of
// ParseCommandLine, the three switch states afterwards, the discovery path and whether the usage
// text is printed.
struct ParseCase {
    const char *name;
    std::vector<const char *> argv;
    int result;
    bool silent, force, discovery;
    const char *path;
    bool usage;
};

// The cases pin down the parse rules. argv[0] is examined too, so "/s" alone sets silent. '-' and
// '/' prefixes are equal, and /e and /g set force as /f does. Upper-case switches are ignored. /d
// takes the next argument as its path even when it looks like a switch, and a later /d replaces
// the path. /d as the last argument prints usage and returns 0. /h or -h prints usage and returns
// 2 at once, so the /f after /h is never applied.
const ParseCase kParse[] = {
    {"Nothing", {"cmpsetup"}, 1, false, false, false, "", false},
    {"ProgramNameIsExamined", {"/s"}, 1, true, false, false, "", false},
    {"SilentAndForce", {"cmpsetup", "-s", "/f"}, 1, true, true, false, "", false},
    {"EAndGForceToo", {"cmpsetup", "/e", "-g"}, 1, false, true, false, "", false},
    {"UpperCaseIgnored", {"cmpsetup", "-S", "/F", "/D"}, 1, false, false, false, "", false},
    {"DiscoveryPath", {"cmpsetup", "/d", "out.xml"}, 1, false, false, true, "out.xml", false},
    {"PathActsAsSwitch", {"cmpsetup", "/d", "/s"}, 1, true, false, true, "/s", false},
    {"SecondDiscoveryReplacesPath", {"cmpsetup", "-d", "a.xml", "/d", "b.xml"}, 1, false, false, true, "b.xml", false},
    {"DiscoveryLast", {"cmpsetup", "/s", "/d"}, 0, true, false, true, "", true},
    {"HelpStopsAtOnce", {"cmpsetup", "/d", "out.xml", "/h", "/f"}, 2, false, false, true, "out.xml", true},
    {"DashHelp", {"cmpsetup", "-h"}, 2, false, false, false, "", true},
};

// Every case gets a fresh TestCmp so switch state cannot carry over, and stdout is captured around
// the parse call alone.
TEST(Frame, CommandLine)
{
    RunScenario([](const Host &) {
        for (const ParseCase &c : kParse) {
            SCOPED_TRACE(c.name);
            TestCmp cmp;
            ::testing::internal::CaptureStdout();
            // argc comes from the vector size, so argv[0] is the first table entry, not an added
            // program name.
            int r = cmp.ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data());
            std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(r, c.result);
            EXPECT_EQ(cmp.Silent(), c.silent);
            EXPECT_EQ(cmp.Force(), c.force);
            EXPECT_EQ(cmp.Discovery(), c.discovery);
            EXPECT_EQ(cmp.DiscoveryPath(), c.path);
            // Only the usage cases may print anything; every other case must leave stdout empty.
            EXPECT_EQ(out, c.usage ? kUsage : "");
        }
    });
}

TEST(Frame, LogIsThereBeforeParsingAndQuietStillWritesIt)
{
    RunScenario([](const Host &) {
        // The scenario starts without the log file, so the check after construction shows that the
        // constructor itself creates it, before any parse.
        ASSERT_FALSE(fs::exists("/var/vtz/Component.log"));
        TestCmp cmp;
        EXPECT_TRUE(fs::is_regular_file("/var/vtz/Component.log"));
        // A fresh log file starts empty.
        EXPECT_EQ(ComponentLog(), "");

        // Narrow, wide and number writes land in order on the console and in
        // the file, none lost to a change of stream orientation.
        ::testing::internal::CaptureStdout();
        cmp.Log().Write("a ").WriteWide(L"b ").WriteInt(-12).Write("\n");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "a b -12\n");
        // Quiet only stops the console echo; the file still receives the text, as the expected
        // file content below shows.
        cmp.Log().SetQuiet(true);
        ::testing::internal::CaptureStdout();
        cmp.Log().Write("quiet ").WriteInt(7).WriteWide(L"\n");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(ComponentLog(), "a b -12\nquiet 7\n");

        // The file is appended to, never truncated, by a later component.
        TestCmp second;
        second.Log().Write("next\n");
        EXPECT_EQ(ComponentLog(), "a b -12\nquiet 7\nnext\n");
    });
}

// A directory is put at the log path after construction, so every later write fails and the
// failure must be reported on stdout in both quiet modes.
TEST(Frame, UnwritableLogIsReportedEvenWhenQuiet)
{
    RunScenario([](const Host &) {
        TestCmp cmp;
        // The constructor has already created the file, so it is removed before the directory can
        // take its name.
        fs::remove("/var/vtz/Component.log");
        fs::create_directory("/var/vtz/Component.log");
        for (bool quiet : {false, true}) {
            cmp.Log().SetQuiet(quiet);
            ::testing::internal::CaptureStdout();
            cmp.Log().Write("x").WriteWide(L"y").WriteInt(1);
            std::string e = "ERROR : Unable to write to log file\n";
            // Each of the three write calls prints its own error line. When not quiet, the text
            // comes first: "x" + e + "y" + e + "1" + e. When quiet, only e + e + e is printed.
            EXPECT_EQ(::testing::internal::GetCapturedStdout(), quiet ? e + e + e : "x" + e + "y" + e + "1" + e);
        }
    });
}

// ---- the run ----

struct RunCase {
    const char *name;
    // When false, no reference file is written, so loading the references must fail.
    bool reference;                 // reference.xml present
    bool adapters;                  // the vendor library reports the two boards
    std::vector<const char *> argv;
    std::vector<std::wstring> actions; // one record per action
    // The value the test component's flash step returns when it runs.
    int flash_result;
    // The expected return of Run().
    int status;
    const char *log;                // after the 51 dashes
    // How many times Run() is expected to call the flash step.
    int flashes;
};

// Fifty-one dashes; every run log is expected to begin with this line.
const char kHead[] = "---------------------------------------------------\n";

// Status 7 covers references that fail to load, no adapters (even with /d, when no XML is written)
// and a discovery XML that cannot be written. Status 3 covers a written discovery, nothing to do,
// and a forced run with no device records. With /f, discovery still never flashes. A record asking
// for upgrade flashes without any switch, while rewrite needs -e. The flash result becomes the
// status and appears in "Flash complete [n]".
const RunCase kRuns[] = {
    {"NoReference", false, true, {"cmpsetup", "/f"}, {L"upgrade"}, 1, 7, "Loading references...FAILED!\n", 0},
    {"NoAdapter", true, false, {"cmpsetup", "/f"}, {L"upgrade"}, 1, 7,
     "Loading references...done.\nPerforming discovery...\nWARNING! : No supported adapters found.\n", 0},
    {"NoAdapterNoXml", true, false, {"cmpsetup", "/d", "out.xml"}, {}, 1, 7,
     "Loading references...done.\nPerforming discovery...\nWARNING! : No supported adapters found.\n", 0},
    {"Discovery", true, true, {"cmpsetup", "/d", "out.xml", "/f"}, {L"upgrade"}, 1, 3,
     "Loading references...done.\nPerforming discovery...\nGenerating self-discovery XML...done.\n", 0},
    {"DiscoveryNotWritten", true, true, {"cmpsetup", "/d", "missing/out.xml"}, {L"upgrade"}, 1, 7,
     "Loading references...done.\nPerforming discovery...\nGenerating self-discovery XML...FAILED!\n", 0},
    {"NothingToUpgrade", true, true, {"cmpsetup"}, {L"rewrite", L"downgrade"}, 1, 3,
     "Loading references...done.\nPerforming discovery...\nNOTICE : No operation was done.\n", 0},
    {"ForcedWithoutDevices", true, true, {"cmpsetup", "/g"}, {}, 1, 3,
     "Loading references...done.\nPerforming discovery...\nERROR! : No supported hardware was found.\n", 0},
    {"Upgrade", true, true, {"cmpsetup"}, {L"downgrade", L"upgrade"}, 1, 1,
     "Loading references...done.\nPerforming discovery...\nPerforming flash -- DO NOT INTERRUPT!\n"
     "Flash complete [1]\n",
     1},
    {"ForcedRewrite", true, true, {"cmpsetup", "-e"}, {L"rewrite"}, 201, 201,
     "Loading references...done.\nPerforming discovery...\nPerforming flash -- DO NOT INTERRUPT!\n"
     "Flash complete [201]\n",
     1},
};

TEST(Frame, RunTextsAndStatuses)
{
    // Each case runs in its own scenario, so files from one case never reach the next.
    for (const RunCase &c : kRuns) {
        SCOPED_TRACE(c.name);
        RunScenario([&c](const Host &h) {
            // Relative paths such as out.xml and missing/out.xml resolve inside the scratch
            // directory; the "missing" subdirectory is never created there.
            ASSERT_EQ(::chdir(h.scratch.c_str()), 0);
            if (c.reference)
                cmptest::WriteReference({{"c3d5.7101.c3d5.0201", "DV2742", "1.00.00", "", ""}});
            if (c.adapters)
                h.InstallVendor();
            TestCmp cmp;
            for (const std::wstring &a : c.actions)
                cmp.records.push_back(cmptest::Record(a));
            cmp.flash_result = c.flash_result;
            // Every case, /d included, must parse successfully before Run() is judged.
            ASSERT_EQ(cmp.ParseCommandLine(static_cast<int>(c.argv.size()), c.argv.data()), 1);
            ::testing::internal::CaptureStdout();
            EXPECT_EQ(cmp.Run(), c.status);
            std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(ComponentLog(), std::string(kHead) + c.log);
            // While not quiet, the console gets exactly what the log file gets.
            EXPECT_EQ(out, ComponentLog());
            EXPECT_EQ(cmp.flashes, c.flashes);
            // Only the successful discovery case may leave out.xml behind; failed or adapterless
            // runs write nothing.
            EXPECT_EQ(fs::exists("out.xml"), std::string(c.name) == "Discovery");
            if (c.adapters && c.reference) {
                EXPECT_EQ(cmp.DiscoveryData().type, L"FC");
            }
        });
    }
}

// ---- release detection ----

struct OsCase {
    const char *file;
    const char *text;
    const wchar_t *id;
};

const OsCase kOs[] = {
    {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n", L"rhel5"},
    {"/etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant Update 8)\n", L"rhel4"},
    {"/etc/redhat-release", "Red Hat Enterprise Linux Server release 6.2 (Santiago)\nsecond line\n", L"rhel6"},
    {"/etc/redhat-release", "\nRed Hat Enterprise Linux Server release 5.4 (Tikanga)\n", L""},
    {"/etc/redhat-release", "Red Hat Enterprise Linux release 8.9 (Ootpa)\n", L""},
    {"/etc/SuSE-release", "SUSE Linux Enterprise Server 11 (x86_64)\nVERSION = 11\n", L"sles11"},
    {"/etc/SuSE-release", "SUSE Linux Enterprise Server 10 (x86_64)\n", L"sles10"},
    {"/etc/SuSE-release", "openSUSE 11.1 (x86_64)\n", L""},
};

TEST(Frame, DetectOs)
{
    RunScenario([](const Host &) {
        // Both release files are removed so the first block sees neither.
        fs::remove("/etc/redhat-release");
        fs::remove("/etc/SuSE-release");
        {
            TestCmp cmp;
            // DetectOs returns 0 even with no release file, so only os_id shows the outcome.
            EXPECT_EQ(cmp.DetectOs(), 0);
            EXPECT_EQ(cmp.DiscoveryData().os_id, L"");
        }
        for (const OsCase &c : kOs) {
            SCOPED_TRACE(c.text);
            insttest::WriteFile(c.file, c.text);
            TestCmp cmp;
            EXPECT_EQ(cmp.DetectOs(), 0);
            EXPECT_EQ(cmp.DiscoveryData().os_id, c.id);
            // The file is removed again so the next case sees only its own file.
            fs::remove(c.file);
        }
        // A Red Hat file is the only one looked at when both exist.
        insttest::WriteFile("/etc/redhat-release", "Fedora release 39\n");
        insttest::WriteFile("/etc/SuSE-release", "SUSE Linux Enterprise Server 11\n");
        TestCmp cmp;
        cmp.DetectOs();
        EXPECT_EQ(cmp.DiscoveryData().os_id, L"");
    });
}

// An upgrade anywhere gives 1, even next to a downgrade. A rewrite together with a downgrade gives
// 4, and a rewrite alone gives 2. No devices, or a device without items, gives 0. Actions are
// matched exactly: "Upgrade" and "upgrade " count as nothing.
TEST(Frame, PendingAction)
{
    struct Case {
        std::vector<std::vector<std::wstring>> devices; // actions per record
        int want;
    };
    const Case cases[] = {
        {{}, 0},
        {{{}}, 0},
        {{{L"rewrite"}}, 2},
        {{{L"rewrite"}, {L"downgrade"}}, 4},
        {{{L"downgrade", L"upgrade"}, {L"rewrite"}}, 1},
        {{{L"Upgrade", L"upgrade "}}, 0},
    };
    RunScenario([&cases](const Host &) {
        for (const Case &c : cases) {
            TestCmp cmp;
            for (const auto &actions : c.devices) {
                DeviceRecord d;
                for (const std::wstring &a : actions)
                    d.fw_items.push_back(cmptest::Record(a).fw_items[0]);
                cmp.Data().devices.push_back(d);
            }
            EXPECT_EQ(cmp.GetPendingAction(), c.want);
            // HasDevices is true for any device record, even one without firmware items.
            EXPECT_EQ(cmp.HasDevices(), !c.devices.empty());
        }
    });
}

// The expected ids show hex text cut into groups of four, joined by dots, with the subsystem
// groups after the PCI groups; "c3d57101" and "c3d50201" give "c3d5.7101.c3d5.0201". "N/A" in any
// case drops its half, a short last group is kept ("abcde" gives "abcd.e"), and an empty subsystem
// adds nothing.
TEST(Frame, DeviceId)
{
    struct Case {
        const char *pci, *subsystem;
        const wchar_t *want;
    };
    const Case cases[] = {
        {"c3d57101", "c3d50201", L"c3d5.7101.c3d5.0201"},
        {"N/A", "c3d50201", L"c3d5.0201"},
        {"n/a", "c3d50201", L"c3d5.0201"},
        {"c3d57101", "N/A", L"c3d5.7101"},
        {"N/A", "n/A", L""},
        {"abc", "", L"abc"},
        {"abcd", "", L"abcd"},
        {"abcde", "", L"abcd.e"},
        {"123456789", "", L"1234.5678.9"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DeviceIdText(c.pci, c.subsystem), c.want) << c.pci << " " << c.subsystem;
}

// The whole id must match, ignoring case. Entries 1 and 2 both match the second query, and the
// first, 1, is returned. A shorter prefix or an empty id gives -1.
TEST(Frame, FindReferenceDeviceIgnoresCase)
{
    RunScenario([](const Host &) {
        TestCmp cmp;
        cmp.Refs().devices.resize(3);
        cmp.Refs().devices[0].device_id = L"c3d5.7101.c3d5.0201";
        cmp.Refs().devices[1].device_id = L"C3D5.7120.C3D5.0210";
        cmp.Refs().devices[2].device_id = L"c3d5.7120.c3d5.0210";
        EXPECT_EQ(cmp.FindReferenceDevice(L"C3D5.7101.c3d5.0201"), 0);
        EXPECT_EQ(cmp.FindReferenceDevice(L"c3d5.7120.c3d5.0210"), 1);
        EXPECT_EQ(cmp.FindReferenceDevice(L"c3d5.7120"), -1);
        EXPECT_EQ(cmp.FindReferenceDevice(L""), -1);
    });
}

// ---- versions ----

TEST(Versions, Split)
{
    using V = std::vector<std::wstring>;
    // Empty fields between separators and at the start are kept, while a trailing separator adds
    // none. An empty string gives no fields, and a lone separator gives one empty field.
    EXPECT_EQ(SplitVersion(L"1..2", L'.'), (V{L"1", L"", L"2"}));
    EXPECT_EQ(SplitVersion(L"1.2.", L'.'), (V{L"1", L"2"}));
    EXPECT_EQ(SplitVersion(L".5", L'.'), (V{L"", L"5"}));
    EXPECT_EQ(SplitVersion(L"", L'.'), V{});
    EXPECT_EQ(SplitVersion(L".", L'.'), V{L""});
    EXPECT_EQ(SplitVersion(L"3-1", L'-'), (V{L"3", L"1"}));
}

TEST(Versions, Compare)
{
    struct Case {
        const wchar_t *a, *b;
        int want;
    };
    // "2.10" above "2.9" and "1.02" equal to "1.2" show numeric parts compared by value. With
    // equal leading parts, more parts wins ("1.2.0" above "1.2"). Parts with letters such as
    // "1.2a" and "9a" do not follow value order ("10" is below "9a"). An empty string is below any
    // non-empty one, and an empty part is below "0".
    const Case cases[] = {
        {L"2.10", L"2.9", 1},
        {L"1.02", L"1.2", 0},
        {L"1.2", L"1.2.0", -1},
        {L"1.2.0", L"1.2", 1},
        {L"1.2a", L"1.2b", -1},
        {L"10", L"9a", -1},
        {L"0.1", L"", 1},
        {L"", L"", 0},
        {L"", L"1", -1},
        {L"03.12.05", L"3.12.5", 0},
        {L"3.45.00", L"N/A", -1},
        {L"1..2", L"1.0.2", -1},
        // Numeric parts past 32 bits compare by value, not by a wrapped number.
        {L"4294967296", L"1", 1},
        {L"99999999999999999999", L"99999999999999999998", 1},
        {L"2147483648", L"2147483647", 1},
        {L"000000000000000000001", L"1", 0},
        {L"1.99999999999999999999", L"1.100000000000000000000", -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CBaseCmp::CompareVersions(c.a, c.b), c.want) << "a=" << ::testing::PrintToString(c.a);
        // Every case is also checked with its arguments swapped, so the comparison must be
        // antisymmetric.
        EXPECT_EQ(CBaseCmp::CompareVersions(c.b, c.a), -c.want) << "b=" << ::testing::PrintToString(c.b);
    }
    EXPECT_EQ(CBaseCmp::ToUpper(L"c3d5.abc"), L"C3D5.ABC");
}

// ---- services ----

TEST(Services, RunCommandTakesTheWholeOutputInChunks)
{
    // Only stdout is returned and the trailing newline is kept; the command that prints nothing
    // gives an empty string.
    EXPECT_EQ(RunCommand("printf 'a\\nb'"), "a\nb");
    EXPECT_EQ(RunCommand("true"), "");
    EXPECT_EQ(RunCommand("echo out; echo err >&2"), "out\n");
    // Lines longer than one 127-character chunk come back whole.
    std::string want(1000, 'x');
    // The last line has no newline, so the result must not gain one.
    want += "\n" + std::string(127, 'y') + "\n" + std::string(128, 'z');
    EXPECT_EQ(RunCommand("head -c 1000 /dev/zero | tr '\\0' x; echo; head -c 127 /dev/zero | tr '\\0' y; echo; "
                         "head -c 128 /dev/zero | tr '\\0' z"),
              want);
}

// The descriptor limit is set only in a forked child so the test process keeps its descriptors.
TEST(Services, RunCommandThatCannotStartGivesError)
{
    // Without a free descriptor popen cannot make its pipe.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A limit of 3 leaves room only for stdin, stdout and stderr.
        struct rlimit r = {3, 3};
        ::setrlimit(RLIMIT_NOFILE, &r);
        // Inherited descriptors above 2 are closed too, so none is left for popen's pipe.
        for (int fd = 3; fd < 1024; ++fd)
            ::close(fd);
        ::_exit(RunCommand("echo hello") == "ERROR" ? 0 : 1);
    }
    // A hung child is reported separately from a wrong exit status.
    const childwait::Ended e = childwait::wait_for(pid);
    ASSERT_FALSE(e.hung) << "the child running a command without a free descriptor " << e.text();
    EXPECT_TRUE(e.exited(0)) << e.text();
}

TEST(Services, ToWide)
{
    EXPECT_EQ(ToWide("21:00:AB"), L"21:00:AB");
    EXPECT_EQ(ToWide(""), L"");
    // A null pointer gives an empty string.
    EXPECT_EQ(ToWide(nullptr), L"");
}

} // namespace
