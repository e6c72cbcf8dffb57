/*
 * Tests the Linux platform layer against FakeOs, which is rooted in a ScratchDir: release, shadow
 * and group files written under dir.str() + "/etc" are the ones the layer reads, and the fake's
 * uid, cwd, uts, clock, sleeps and kills decide and record what the system seems to do. The layer
 * keeps process-wide state in globals such as g_ossCriticalSection and the g_hostSystem strings.
 * OSSInitialize creates the mutex, and tests that initialize again first call
 * OSSDeleteCriticalSection, whose return shows the mutex was free.
 */
#include <gtest/gtest.h>

#include <crypt.h>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <string>

#include "Linux/src/oss.h"
#include "common/core/core_host.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_sdapi.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::ScratchDir;
using coretest::write_file;

class Oss : public testing::Test {
protected:
    void TearDown() override
    {
        // A test may end with the mutex still held. It is unlocked first because delete refuses a
        // busy mutex, as ProcessMutex shows.
        if (g_ossCriticalSection) {
            pthread_mutex_unlock(g_ossCriticalSection);
            OSSDeleteCriticalSection();
        }
    }
    // Declared before os, so it is built first: members are initialized in declaration order, and
    // os needs dir's path.
    ScratchDir dir;
    FakeOs os{dir.str()};
};

TEST_F(Oss, NonRootUserIsRefused)
{
    os.uid = 1000;
    CoreSetQuietMode(1);  // "/s" does not silence it
    // Cleared so that only the opens made by this OSSInitialize are looked at.
    os.opens.clear();
    // The death test runs OSSInitialize in a child process and matches its whole stderr, anchored
    // at both ends, so nothing else may be printed.
    EXPECT_EXIT(OSSInitialize(0, nullptr), testing::ExitedWithCode(1),
                "^Error: You must be root to use this program.\n$");
    // Nothing but the release file is read on the way (the settings file
    // comes later, with the core).
    for (const auto &p : os.opens)
        EXPECT_EQ(p.rfind("/etc/", 0), 0u) << p;
    // Quiet mode is process-wide, so it is reset for the tests that follow.
    CoreSetQuietMode(0);
}

TEST_F(Oss, HostIdentityFromTheKernel)
{
    // The expected values come from FakeOs's defaults. The host type joins sysname and machine
    // with one space.
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    EXPECT_STREQ(g_hostSystemName, "testhost");
    EXPECT_STREQ(OSSGetHostName(), "testhost");
    EXPECT_STREQ(g_hostSystemType, "Linux x86_64");
    EXPECT_STREQ(g_hostSystemVersion, "6.1.0-test");
    EXPECT_STREQ(g_agentVersion, "");
    EXPECT_EQ(g_parentPid, 4242);
    EXPECT_NE(g_ossCriticalSection, nullptr);

    std::strcpy(os.uts.sysname, "VMkernel");
    std::strcpy(os.uts.machine, "ia64");
    ASSERT_EQ(OSSDeleteCriticalSection(), 0);
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    EXPECT_STREQ(g_hostSystemType, "VMkernel ia64");

    // When uname fails, all three strings fall back to fixed placeholders.
    os.uname_fails = true;
    ASSERT_EQ(OSSDeleteCriticalSection(), 0);
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    EXPECT_STREQ(g_hostSystemName, "<unknown>");
    EXPECT_STREQ(g_hostSystemType, "Unknown OS");
    EXPECT_STREQ(g_hostSystemVersion, "Unknown Version");
}

TEST_F(Oss, ConfigurationDirectory)
{
    struct Case {
        std::string cwd;
        bool fails;
        std::string want;
    };
    const std::string at255 = "/" + std::string(254, 'p');
    const std::string at256 = "/" + std::string(255, 'p');
    // The path is the working folder plus "/", kept in 256 characters. at255 plus the slash is
    // exactly 256 and is kept, while at256 would need 257, so it falls back to "./etc/", the same
    // as when the working folder cannot be read.
    const Case cases[] = {
        {"/opt/pkg", false, "/opt/pkg/"},
        {"/", false, "//"},
        {at255, false, at255 + "/"},
        {at256, false, "./etc/"},  // no room in 256 bytes
        {"", true, "./etc/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want);
        os.cwd = c.cwd;
        os.cwd_fails = c.fails;
        ASSERT_EQ(OSSInitialize(0, nullptr), 0);
        EXPECT_EQ(std::string(OSSGetConfigPath()), c.want);
        // Deleted so the next row's OSSInitialize starts without a mutex.
        OSSDeleteCriticalSection();
    }
}

TEST_F(Oss, SetConfigPath)
{
    ASSERT_EQ(OSSSetConfigPath("/etc/"), 0);
    // A null path is refused with -1 and leaves the earlier path in place.
    EXPECT_EQ(OSSSetConfigPath(nullptr), -1);
    EXPECT_STREQ(OSSGetConfigPath(), "/etc/");
    std::string longPath(300, 'q');
    ASSERT_EQ(OSSSetConfigPath(longPath.c_str()), 0);
    // Not refused: a 300-character path is cut to its first 256 characters.
    EXPECT_EQ(std::string(OSSGetConfigPath()), std::string(256, 'q'));
}

TEST_F(Oss, LogSinkPrintsOnlyScreenMessages)
{
    testing::internal::CaptureStdout();
    // Only level 0 reaches stdout, with a newline added. Levels 1, 3 and 100 are all dropped.
    OSSLogMessage(0, "shown");
    OSSLogMessage(1, "hidden");
    OSSLogMessage(3, "hidden");
    OSSLogMessage(100, "hidden");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");
}

TEST_F(Oss, ProcessMutex)
{
    // Before OSSInitCriticalSection, every call reports -1 rather than touching a null mutex.
    EXPECT_EQ(OSSEnterCriticalSection(), -1);  // not created yet
    EXPECT_EQ(OSSLeaveCriticalSection(), -1);
    EXPECT_EQ(OSSDeleteCriticalSection(), -1);
    ASSERT_EQ(OSSInitCriticalSection(), 0);
    EXPECT_EQ(OSSLeaveCriticalSection(), -1);  // not held
    EXPECT_EQ(OSSEnterCriticalSection(), 0);
    EXPECT_EQ(OSSEnterCriticalSection(), -1);  // held by the caller: reported, no hang
    EXPECT_EQ(OSSDeleteCriticalSection(), -1);  // busy: kept
    EXPECT_NE(g_ossCriticalSection, nullptr);
    EXPECT_EQ(OSSLeaveCriticalSection(), 0);
    EXPECT_EQ(OSSDeleteCriticalSection(), 0);
    EXPECT_EQ(g_ossCriticalSection, nullptr);
}

TEST_F(Oss, UninitializeReleasesTheMutex)
{
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    EXPECT_EQ(OSSUninitialize(), 0);
    EXPECT_EQ(g_ossCriticalSection, nullptr);
}

TEST_F(Oss, SleepGoesThroughTheSeam)
{
    time_t start = os.now;
    EXPECT_EQ(OSSSleep(5), 0);
    EXPECT_EQ(OSSSleep(20), 0);
    EXPECT_EQ(os.sleeps, (std::vector<unsigned>{5, 20}));
    EXPECT_EQ(os.now, start + 25);
}

TEST_F(Oss, PlatformHooks)
{
    // Run before any initialization: reboot is refused, and the other hooks return fixed values.
    EXPECT_EQ(OSSRebootHost(), -1);
    EXPECT_EQ(OSSGenerateHostNotificationAlarm(0, 1, 2, "x"), 0);
    EXPECT_EQ(CoreGenerateHostNotificationAlarm(0, 1, 2, "x"), 0);
    EXPECT_EQ(OSSPostInitializeDevices(), 0);
    EXPECT_EQ(OSSUpdateCoreDevices(), 0);

    // No port in the database: the recorded process is told to end.
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    EXPECT_EQ(OSSPreCorePollingLoop(), 0);
    // 4242 is the fake's parent pid, which OSSInitialize stored in g_parentPid.
    EXPECT_EQ(os.kills, (std::vector<std::pair<pid_t, int>>{{4242, SIGTERM}}));
    // Continue keeps returning 1 until Stop has been called, then returns 0.
    EXPECT_EQ(OSSContinueCorePollingLoop(), 1);
    EXPECT_EQ(OSSStopCorePollingLoop(), 0);
    EXPECT_EQ(OSSContinueCorePollingLoop(), 0);
}

TEST_F(Oss, PreInitializeBlocksTheSignals)
{
    sigset_t before;
    // The calling thread's mask is read before and after, and put back at the end, so the blocked
    // signals do not carry into later tests on this thread.
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    EXPECT_EQ(OSSPreInitializeDevices(), 0);
    sigset_t now;
    pthread_sigmask(SIG_SETMASK, nullptr, &now);
    for (int s : {SIGINT, SIGHUP, SIGTERM, SIGPIPE})
        EXPECT_EQ(sigismember(&now, s), 1) << s;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

struct DistroCase {
    const char *file;  // under /etc/
    std::string text;
    const char *type;  // host type afterwards
};

TEST_F(Oss, DistributionReleaseFiles)
{
    // The rows expect these outcomes. SuSE and redhat files give their first line cut at "(",
    // keeping the trailing space. os-release gives PRETTY_NAME without quotes, but a first line
    // with no "=" wins over it. An empty PRETTY_NAME gives plain "Linux". No usable name leaves
    // the type unchanged.
    const DistroCase cases[] = {
        {"SuSE-release", "SUSE Linux Enterprise Server 15 (x86_64)\nVERSION = 15\n", "Linux - SUSE Linux Enterprise Server 15 "},
        {"redhat-release", "Red Hat Enterprise Linux release 9.2 (Plow)\n", "Linux - Red Hat Enterprise Linux release 9.2 "},
        {"redhat-release", "", "before"},
        {"os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
         "Linux - Debian GNU/Linux 12"},
        {"os-release", "PRETTY_NAME=\"Ubuntu 22.04.3 LTS\"\n", "Linux - Ubuntu 22.04.3 LTS"},
        {"os-release", "Plain Distro 1.0 (core)\nPRETTY_NAME=\"x\"\n", "Linux - Plain Distro 1.0 "},
        {"os-release", "PRETTY_NAME=\"\"\n", "Linux"},
        {"os-release", "NAME=x\nID=y\n", "before"},
        {"os-release", "", "before"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared for each row, so only that row's file exists.
        std::filesystem::remove_all(dir.str() + "/etc");
        write_file(dir.str() + "/etc/" + c.file, c.text);
        // Preset so rows that recognize nothing show the type left as it was.
        std::strcpy(g_hostSystemType, "before");
        GetLinuxDistributionType();
        EXPECT_STREQ(g_hostSystemType, c.type);
    }
    // The first that opens wins.
    write_file(dir.str() + "/etc/SuSE-release", "First\n");
    // The empty os-release from the last row is still present, so the result shows SuSE-release is
    // read ahead of it. A line with no "(" is kept whole, without its line end.
    GetLinuxDistributionType();
    EXPECT_STREQ(g_hostSystemType, "Linux - First");
}

TEST_F(Oss, HostInformationRecord)
{
    // Null records are refused before any initialization.
    EXPECT_EQ(GetHostInformation(nullptr), -1);
    EXPECT_EQ(DeleteHostInformation(nullptr), -1);
    ASSERT_EQ(OSSInitialize(0, nullptr), 0);
    HostInformation *info = CreateNewHostInformation();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(GetHostInformation(info), 0);
    EXPECT_STREQ(reinterpret_cast<char *>(info->HostName), "testhost");
    EXPECT_STREQ(reinterpret_cast<char *>(info->HostType), "Linux x86_64");
    EXPECT_STREQ(reinterpret_cast<char *>(info->HostVersion), "6.1.0-test");
    EXPECT_STREQ(reinterpret_cast<char *>(info->AgentVersion), "");
    EXPECT_EQ(info->bViewVyPortName, 1);
    char version[64] = {};
    SDGetVersion(reinterpret_cast<SD_PINT8>(version), sizeof version);
    // Checked to be non-empty, so the comparison below cannot pass on two empty strings.
    EXPECT_NE(version[0], 0);
    EXPECT_STREQ(reinterpret_cast<char *>(info->SdmApiVersion), version);
    EXPECT_EQ(info->FoApiCapabilities, 0u);  // empty database
    EXPECT_STREQ(reinterpret_cast<char *>(info->FoApiVersion), "3.0.1 build9");
    EXPECT_STREQ(reinterpret_cast<char *>(info->FoDriverVersion), "");
    EXPECT_EQ(info->bOEM_AlternateFailoverProcessDetected, 0);
    EXPECT_EQ(DeleteHostInformation(info), 0);
}

} // namespace

namespace {

TEST_F(Oss, LocalUserCheck)
{
    // Zeroed before first use, as crypt_r requires.
    struct crypt_data data {};
    std::string hash = crypt_r("Right1", "$6$abcdefgh$", &data);
    // The "$6$" prefix shows that SHA-512 crypt is available. Without it, every row below would
    // fail for the wrong reason.
    ASSERT_EQ(hash.rfind("$6$", 0), 0u);
    // All three users share one hash of "Right1", so only group membership tells them apart. The
    // 5000-character line and the lines without a real hash check that bad entries match nobody.
    write_file(dir.str() + "/etc/shadow",
               "root:" + hash + ":19000:0:99999:7:::\n"
               "ops:" + hash + ":19000:0:99999:7:::\n"
               "guest:" + hash + ":19000:0:99999:7:::\n"
               "short:x:19000::::::\n"
               "empty::19000::::::\n" +
               std::string(5000, 'L') + "\n"
               "tail:" + hash + ":19000::::::");
    // ops belongs to adm only through the member list, and root belongs to the group root. guest
    // and tail are only in users.
    write_file(dir.str() + "/etc/group",
               "root:x:0:root\nadm:x:4:syslog,ops\nusers:x:100:guest,tail\n");
    struct Case {
        const char *user, *password;
        int rc;
    };
    const Case cases[] = {
        {"ops", "Right1", 0},        // in adm
        {"root", "Right1", 0},       // in root
        {"ops", "right1", -1},       // wrong password
        {"guest", "Right1", -1},     // in neither group
        {"tail", "Right1", -1},      // last line without a line end is read
        {"nobody", "Right1", -1},
        {"short", "x", -1},          // hash of one character: salt "Jz", never equal
        {"empty", "", -1},
        {"LLLL", "", -1},            // an overlong line is no entry
        {nullptr, "x", -1},
        {"ops", nullptr, -1},
    };
    for (const auto &c : cases) {
        // A null user would crash SCOPED_TRACE, so it is shown as "<null>".
        SCOPED_TRACE(c.user ? c.user : "<null>");
        EXPECT_EQ(OSSValidateSystemUser(c.user, c.password), c.rc);
    }
    // Without the group file nobody belongs to a group.
    std::filesystem::remove(dir.str() + "/etc/group");
    // With the group file gone, a right password is no longer enough.
    EXPECT_EQ(OSSValidateSystemUser("ops", "Right1"), -1);
    std::filesystem::remove(dir.str() + "/etc/shadow");
    // With the shadow file gone too, the check also fails.
    EXPECT_EQ(OSSValidateSystemUser("ops", "Right1"), -1);
}

} // namespace
