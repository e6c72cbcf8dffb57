// The shell's levelled lines and case-insensitive compare, as the image code uses them.
#include <gtest/gtest.h>

#include <string>

#include "common/core/core_pref.h"
#include "common/src/shell/output.h"
#include "common/src/shell/strutil.h"
#include "tests/src/log_capture.h"

namespace {

TEST(Striscmp, ResultsInTheirOrder) {
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"abc", "ABC", 0},  {"", "", -2},    {"abc", "", -3},     {"ab", "abc", -4},
        {"abd", "ABC", -1}, {nullptr, "a", -1}, {"a", nullptr, -1}, {"ZFLT", "zflt", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(striscmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
}

TEST(LevelledLines, KindsGoWhereTheyShouldAndDebugNeedsTheSwitch) {
    // Without a trace log: a warning after its name on standard output, an error
    // on standard error, a debug line only with the switch.
    int prev = GetCoreEnableDebugMessage();
    SetCoreEnableDebugMessage(0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ZELKLogMessage(ZELK_MSG_WARNING, "w %d", 1);
    ZELKLogMessage(ZELK_MSG_ERROR, "e");
    ZELKLogMessage(ZELK_MSG_DEBUG, "hidden");
    ZELKLogMessage(ZELK_MSG_PLAIN, "plain");
    SetCoreEnableDebugMessage(1);
    ZELKLogMessage(ZELK_MSG_DEBUG, "Checking HBA %d (%s)...", 2, "x");
    ZELKLogMessage(7, "odd");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    SetCoreEnableDebugMessage(prev);
    EXPECT_EQ(out, "Warning: w 1\nplain\nDebug: Checking HBA 2 (x)...\nUnknown: odd\n");
    EXPECT_EQ(err, "Error: e\n");
}

TEST(LevelledLines, TraceLogStampsLinesAndQuietModeSilencesAll) {
    {
        LogCapture log;
        ZELKLogMessage(ZELK_MSG_ERROR, "e");
        ZELKLogMessage(ZELK_MSG_PLAIN, "p");
        std::string t = log.text();
        // "Mon dd hh:mm:ss AM : e": the stamp takes the kind name's place.
        EXPECT_NE(t.find("M : e\n"), std::string::npos) << t;
        EXPECT_NE(t.find("\np\n"), std::string::npos) << t;
    }
    {
        LogCapture log;
        int q = CoreGetQuietMode();
        CoreSetQuietMode(1);
        ZELKLogMessage(ZELK_MSG_ERROR, "e");
        CoreSetQuietMode(q);
        EXPECT_EQ(log.text(), "");
    }
    {
        // A text longer than the 256-character line is cut, not overrun.
        LogCapture log;
        ZELKLogMessage(ZELK_MSG_PLAIN, "%s", std::string(600, 'x').c_str());
        EXPECT_EQ(log.text(), std::string(255, 'x') + "\n");
    }
}

}  // namespace
