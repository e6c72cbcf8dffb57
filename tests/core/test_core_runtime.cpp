/*
 * Exercises the core runtime's process-wide services. These are allocation that refuses zero
 * sizes, logging and printing whose output depends on message type and the global quiet mode, and
 * timestamps built from the FakeOs clock. They also cover the refresh-request and single-user-mode
 * flags, and CoreInitialize reading agent.properties from the configuration path. Quiet mode, the
 * refresh flags and g_configChange are global state shared by every test in the process, so tests
 * set what they rely on first, and those that change quiet mode put it back to 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "Linux/src/oss.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::ScratchDir;

TEST(CoreMemory, ZeroSizeAndNullAreRefused)
{
    // Zero-size requests give nullptr for both allocators.
    EXPECT_EQ(CoreMalloc(0), nullptr);
    EXPECT_EQ(CoreZMalloc(0), nullptr);
    CoreFree(nullptr);  // ignored
    auto *p = static_cast<unsigned char *>(CoreZMalloc(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(p[i], 0);
    CoreFree(p);
}

TEST(CoreLog, OnlyScreenMessagesReachTheScreenAndAreCut)
{
    // Each named type other than CORE_LOG_SCREEN, and the unnamed type 7, produce no output
    // through CoreLogMessage.
    for (int type : {int(CORE_LOG_NOTICE), int(CORE_LOG_WARNING), int(CORE_LOG_ERROR), int(CORE_LOG_DEBUG), 7}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CoreLogMessage(type, "hidden %d", type);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    std::string longText(600, 'x');
    testing::internal::CaptureStdout();
    CoreLogMessage(CORE_LOG_SCREEN, "%s", longText.c_str());
    // 600 characters are cut to 511, and CoreLogMessage adds a line end; CorePrint below cuts to
    // the same 511 but adds none.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'x') + "\n");
}

struct PrintCase {
    int quiet;
    int type;
    const char *out;
    const char *err;
};

TEST(CorePrint, QuietModeAndStreams)
{
    // Errors go to stderr and the other types go to stdout; quiet mode silences every type, errors
    // included.
    const PrintCase cases[] = {
        {0, CORE_LOG_SCREEN, "text 1", ""},
        {0, CORE_LOG_NOTICE, "text 1", ""},
        {0, CORE_LOG_ERROR, "", "text 1"},
        {0, CORE_LOG_DEBUG, "text 1", ""},
        {1, CORE_LOG_SCREEN, "", ""},
        {1, CORE_LOG_ERROR, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "quiet " << c.quiet << " type " << c.type);
        CoreSetQuietMode(c.quiet);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(CorePrint(c.type, "text %d", 1), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);  // no line end added
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    }
    // Quiet mode is global, so it is reset before the length check and for later tests.
    CoreSetQuietMode(0);
    std::string longText(700, 'y');
    testing::internal::CaptureStdout();
    CorePrint(CORE_LOG_SCREEN, "%s", longText.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'y'));
}

TEST(CoreTimestamp, FormatsFromTheLocalTimeSeam)
{
    ScratchDir dir;
    FakeOs os(dir.str());
    os.now = 1700000000;  // 11/14/2023 22:13:20
    const std::pair<uint8_t, const char *> cases[] = {
        {0, "11/14/2023"},
        {1, "22:13:20"},
        {2, "11/14/2023 22:13:20"},
        {3, "11142023221320"},
        {200, "11/14/2023 22:13:20"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(CoreGetTimestamp(c.first), c.second) << int(c.first);
    os.time_fails = true;
    // When the time lookup fails, the result is an empty string.
    EXPECT_STREQ(CoreGetTimestamp(1), "");
}

TEST(CoreRefresh, RequestsAndSingleUserMode)
{
    // Clearing first makes the test independent of any request left by other tests.
    CoreClearSingleRefresh();
    EXPECT_EQ(CoreForceSingleRefresh(), 0);
    // A second force while one is still pending is refused with -1.
    EXPECT_EQ(CoreForceSingleRefresh(), -1);
    EXPECT_EQ(CoreClearSingleRefresh(), 0);
    EXPECT_EQ(CoreDoSingleRefresh(), 0);

    // The database is empty, so a refresh is asked for.
    ASSERT_EQ(OSSInitCriticalSection(), 0);
    EXPECT_EQ(CoreRequiresSingleRefresh(), 1);
    EXPECT_EQ(CoreDoSingleRefresh(), 1);
    CoreClearSingleRefresh();

    // A rebuild deferred during single-user mode is requested on leaving it.
    CoreBeginSingleUserMode();
    EXPECT_EQ(CoreInSingleUserMode(), 1);
    // A configuration change raised during single-user mode is not acted on there; leaving the
    // mode clears the flag and turns it into one refresh request.
    g_configChange = 1;
    CoreEndSingleUserMode();
    EXPECT_EQ(CoreInSingleUserMode(), 0);
    EXPECT_EQ(g_configChange, 0);
    EXPECT_EQ(CoreDoSingleRefresh(), 1);
    CoreClearSingleRefresh();
    CoreEndSingleUserMode();  // nothing deferred: no request
    EXPECT_EQ(CoreDoSingleRefresh(), 0);
    EXPECT_EQ(OSSDeleteCriticalSection(), 0);

    CoreSetSkipAen(1);
    EXPECT_EQ(CoreGetSkipAen(), 1);
    CoreSetSkipAen(0);
}

TEST(CoreInitialize, SettingsFileNameFollowsTheConfigurationDirectory)
{
    ScratchDir dir;
    FakeOs os(dir.str());
    // The trailing slash is part of the path, so the settings file name joins as
    // dir/agent.properties.
    ASSERT_EQ(OSSSetConfigPath((dir.str() + "/").c_str()), 0);
    coretest::write_file(dir.file("agent.properties"),
                         "node.agent.polling.interval=12\nnode.agent.fabric.scanning.enable=1\n"
                         "node.agent.quiet.mode.enable=1\nnode.agent.secured.flash.update.dvremote.enable=1\n");
    // Quiet mode starts at 0, so only the file's quiet setting can turn it on.
    CoreSetQuietMode(0);
    EXPECT_EQ(CoreInitialize(), 0);
    EXPECT_EQ(std::string(CoreGetConfigFileName()), dir.str() + "/agent.properties");
    EXPECT_EQ(CoreGetPollingInterval(), 12);
    EXPECT_EQ(CoreGetFabricScanning(), 1);
    EXPECT_EQ(CoreGetQuietMode(), 1);
    EXPECT_EQ(g_SecuredFlashUpdateEnable, 1);

    // Found later in /etc/: the settings file name stays where it was built.
    OSSSetConfigPath("/etc/");
    EXPECT_EQ(std::string(CoreGetConfigFileName()), dir.str() + "/agent.properties");

    // Without a settings file every default holds and start-up still succeeds.
    OSSSetConfigPath((dir.str() + "/none/").c_str());
    CoreSetQuietMode(1);
    EXPECT_EQ(CoreInitialize(), 0);
    // 30 is the default polling interval when no settings file is found.
    EXPECT_EQ(CoreGetPollingInterval(), 30);
    EXPECT_EQ(g_SecuredFlashUpdateEnable, 0);
    EXPECT_EQ(CoreGetQuietMode(), 1);  // "/s" stands
    EXPECT_EQ(CoreUninitialize(), 0);
    CoreSetQuietMode(0);
}

} // namespace
