// Screen lines, progress fragments, the trace log and the XML emitters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/core/core_pref.h"
#include "Linux/src/oss.h"
#include "common/src/shell/output.h"
#include "tests/core/core_test_support.h"

namespace {

// Opens a trace log in a scratch folder under the fake OS (virtual clock, UTC).
class TraceLog : public testing::Test {
protected:
    // Debug lines are switched on so the debug call below reaches the log; the name is set before
    // the open, and if either assert fails the test stops before it reads a log that was never
    // made.
    void SetUp() override {
        prev_debug = GetCoreEnableDebugMessage();
        SetCoreEnableDebugMessage(1);
        ASSERT_EQ(SetLogFileName(dir.file("kzostrel.log").c_str()), 0);
        ASSERT_EQ(ZELKInitializeLogFile(), 0);
    }
    // The log is closed first so that no later test writes into this scratch file; quiet mode is
    // set back to 0 even if a test left it on.
    void TearDown() override {
        ZELKUnInitializeLogFile();
        SetCoreEnableDebugMessage(prev_debug);
        CoreSetQuietMode(0);
    }
    std::string log() { return coretest::read_file(dir.file("kzostrel.log")); }

    // Declared before os because members are built in declaration order and the fake OS is built
    // from this folder's path.
    coretest::ScratchDir dir;
    coretest::FakeOs os{dir.str()};
    int prev_debug = 0;
};

TEST_F(TraceLog, LevelledLinesCarryTheVirtualClockStamp) {
    // On the virtual clock 1700000000 reads as Nov 14 22:13:20; the stamp keeps the 24-hour hour
    // and adds PM.
    os.now = 1700000000;  // Nov 14 22:13:20 UTC
    ZELKLogMessage(ZELK_MSG_DEBUG, "Checking HBA %d (%s)...", 0, "TRC7380");
    ZELKLogMessage(ZELK_MSG_ERROR, "e");
    ZELKLogMessage(ZELK_MSG_PLAIN, "plain");
    // Print lines carry no stamp, and in the log a diagnostics fragment ends its own line instead
    // of joining the next print as it does on screen.
    scfxPrint("user %d", 5);
    scfxDiagnosticsPrint("Updating ... ");
    scfxPrint("Success");
    // Twelve hours back gives 10:13:20 with AM, so the marker follows the hour while the hour
    // stays in 24-hour form.
    os.now = 1700000000 - 12 * 3600;
    ZELKLogMessage(ZELK_MSG_WARNING, "w");
    // With the switch off, the debug line is left out of the log as well.
    SetCoreEnableDebugMessage(0);
    ZELKLogMessage(ZELK_MSG_DEBUG, "dropped");
    EXPECT_EQ(log(),
              "Nov 14 22:13:20 PM : Checking HBA 0 (TRC7380)...\n"
              "Nov 14 22:13:20 PM : e\n"
              "plain\n"
              "user 5\n"
              "Updating ... \n"
              "Success\n"
              "Nov 14 10:13:20 AM : w\n");

    // Reopening appends; closing sends the lines back to the screen.
    ASSERT_EQ(ZELKInitializeLogFile(), 0);
    // The reopened log is appended to, so "again" follows the old "w" line.
    scfxPrint("again");
    ZELKUnInitializeLogFile();
    // Closing clears g_fp; the screen-line test asserts it is null before it runs.
    EXPECT_EQ(g_fp, nullptr);
    EXPECT_NE(log().find("AM : w\nagain\n"), std::string::npos);
}

TEST_F(TraceLog, QuietModeSilencesTheLogAndAnUnopenableLogFails) {
    CoreSetQuietMode(1);
    scfxPrint("x");
    scfxDiagnosticsPrint("y");
    ZELKLogMessage(ZELK_MSG_ERROR, "z");
    CoreSetQuietMode(0);
    EXPECT_EQ(log(), "");

    EXPECT_EQ(SetLogFileName(nullptr), 1);
    // A name in a missing folder is accepted; only the open fails, with 1, and g_fp stays null.
    ASSERT_EQ(SetLogFileName(dir.file("missing/kzostrel.log").c_str()), 0);
    EXPECT_EQ(ZELKInitializeLogFile(), 1);
    EXPECT_EQ(g_fp, nullptr);
    // A name longer than the 255 characters kept is cut.
    ASSERT_EQ(SetLogFileName(std::string(400, 'n').c_str()), 0);
    EXPECT_EQ(std::string(GetLogFileName()), std::string(255, 'n'));
}

TEST(ScreenLines, FragmentsJoinTheirResultAndQuietModeSilencesAll) {
    ASSERT_EQ(g_fp, nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With no log open, the fragment and the print join into one stdout line.
    scfxDiagnosticsPrint("Updating FC BIOS ... ");
    scfxPrint("Success");
    // Null formats write nothing at all.
    scfxDiagnosticsPrint(nullptr);
    scfxPrint(nullptr);
    // 300 characters come out as 255 plus the newline.
    scfxPrint("%s", std::string(300, 'q').c_str());
    CoreSetQuietMode(1);
    scfxPrint("usage");
    scfxDiagnosticsPrint("frag");
    // Quiet mode holds back even an error, so stderr stays empty.
    ZELKLogMessage(ZELK_MSG_ERROR, "err");
    CoreSetQuietMode(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Updating FC BIOS ... Success\n" + std::string(255, 'q') + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlStatus, EmittersWriteTheirLines) {
    SDMDevice d{};
    d.DeviceNumber = 3;
    std::snprintf(d.DeviceNodeProperty.Model, sizeof d.DeviceNodeProperty.Model, "TRC7530");
    d.DeviceChipProperty.PortNumber = 2;
    // The eight WWN bytes appear in the attributes as colon-separated lowercase hex pairs.
    const uint8_t node[8] = {0x20, 0, 0, 0x24, 0xff, 1, 2, 3}, port[8] = {0x21, 0, 0, 0x24, 0xff, 1, 2, 3};
    std::memcpy(d.DeviceNodeProperty.WWN, node, 8);
    std::memcpy(d.DevicePortProperty.WWN, port, 8);
    struct Case {
        std::function<void()> emit;
        std::string want;
    };
    const std::string header = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Dravik>\n    <AppName>ostrel</AppName>\n"
                               "    <AppVersion>v2.4.0 Build 3</AppVersion>\n";
    const Case cases[] = {
        {[] { XML_EmitMainHeader(); }, header},
        {[] { XML_EmitMainFooter(); }, "</Dravik>\n"},
        {[&] { XML_EmitHBAHeaderFooter(&d, 1, 1); },
         "\t<HBA>\n\t<HBA Instance=\"3\" HBAModel=\"TRC7530\" HBAPort=\"2\" WWNN=\"20:00:00:24:ff:01:02:03\" "
         "WWPN=\"21:00:00:24:ff:01:02:03\" />\n\t</HBA>\n"},
        {[] { XML_EmitHBAHeaderFooter(nullptr, 0, 1); }, "\t</HBA>\n"},
        {[&] { XML_EmitHBAHeader(&d); },
         "     <HBA> \n        <HBA Port=\"3\" WWNN=\"20:00:00:24:ff:01:02:03\"         "
         "WWPN=\"21:00:00:24:ff:01:02:03\" />\n"},
        {[&] { XML_EmitHBAFooter(&d); }, "     </HBA> \n"},
        {[] { XML_EmitStatusMessage(2, "bad", 1, 1, 1); },
         header + "    <Status> 2 </Status>\n    <ErrorMsg> bad </ErrorMsg>\n    <Reboot> 1 </Reboot>\n</Dravik>\n"},
        {[] { XML_EmitStatusMessage(0, nullptr, 0, 0, 0); }, "    <Status> 0 </Status>\n    <Reboot> 0 </Reboot>\n"},
        {[] { XML_EmitStatusMessageNoRebootOption(1, "x", 0, 1); },
         "    <Status> 1 </Status>\n    <ErrorMsg> x </ErrorMsg>\n</Dravik>\n"},
    };
    // Each emitter is captured on its own, so each comparison sees only that emitter's lines.
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        c.emit();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
    // None of the emitters sets bXmlOutPut.
    EXPECT_EQ(bXmlOutPut, 0);
}

TEST(TraceFileName, HostNameStampAndExtension) {
    coretest::ScratchDir dir;
    coretest::FakeOs os{dir.str()};
    char name[512];
    // GetFileName returns its own buffer; the name is the host name, the prefix, the fake clock as
    // month, day, year then hour, minute, second, and the extension after a dot.
    EXPECT_EQ(GetFileName(name, "dump", "txt"), name);
    EXPECT_EQ(std::string(name), std::string(OSSGetHostName()) + "dump_11142023_221320.txt");
}

}  // namespace
