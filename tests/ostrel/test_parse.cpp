// The two-pass command line: what each line sets for the run.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_pref.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"

namespace {

// What one ParseArg call left for the run: its status and the globals read back afterwards. Every
// field but status defaults to 0, so a case that lists only leading fields expects zero for the
// rest; {PARSE_INVALID} expects op, mode, family, allPorts, force, quiet and debug all 0.
struct Parsed {
    int32_t status;
    int32_t op = 0;
    int32_t mode = 0;
    uint32_t family = 0;
    int32_t allPorts = 0;
    uint8_t force = 0;
    int quiet = 0;
    int debug = 0;
};

class CommandLine : public ::testing::Test {
protected:
    // Zeroes the globals the parser writes and Parse reads back, so one case's values cannot leak
    // into the next. The table-driven tests call it by hand before each case because gtest runs it
    // only once per test. g_CmdOperation and g_iFlashMode are not reset here.
    void SetUp() override
    {
        g_updateAllPorts = 0;
        g_AdapterFamilyType = 0;
        g_ForceUpdate = 0;
        g_AdapterInputType = 0;
        hbaNumber = 0;
        std::memset(hbaWWPN, 0, sizeof hbaWWPN);
        FileName[0] = '\0';
        CoreSetQuietMode(0);
        SetCoreEnableDebugMessage(0);
    }
    // Quiet mode is process-wide: "/s" in one case would otherwise silence the tests after it.
    void TearDown() override { CoreSetQuietMode(0); }

    // Takes the words by value so it can put "ostrel" in front as argv[0]. argv points into those
    // strings, so they must outlive the ParseArg call. The array ends with a null, as main's argv
    // does.
    Parsed Parse(std::vector<std::string> words)
    {
        words.insert(words.begin(), "ostrel");
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ::testing::internal::CaptureStderr();
        int32_t status = ParseArg(static_cast<int>(words.size()), argv.data());
        // Kept so that tests can compare the exact error line the parser printed.
        err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(argumentCount, 0) << "the kept words are freed";
        // Braced in the order of Parsed's fields: status, op, mode, family, allPorts, force,
        // quiet, debug.
        return {status, g_CmdOperation, g_iFlashMode, g_AdapterFamilyType, g_updateAllPorts, g_ForceUpdate,
                CoreGetQuietMode(), g_CoreEnableDebugMessage};
    }
    std::string err;
};

struct Case {
    std::vector<std::string> words;
    Parsed want;
};

TEST_F(CommandLine, OperationsAndSwitches)
{
    // Modes are /f 1, -E 2, /g 3; an empty word parses like no words. {"/jdxx", "bogus"} shows the
    // family switch is still recorded (4) when the line as a whole is refused.
    const std::vector<Case> cases = {
        {{}, {PARSE_RUN, OSTREL_OP_UPDATE, 0}},
        {{""}, {PARSE_RUN, OSTREL_OP_UPDATE, 0}},
        {{"/f"}, {PARSE_RUN, OSTREL_OP_UPDATE, 1}},
        {{"-E"}, {PARSE_RUN, OSTREL_OP_UPDATE, 2}},
        {{"/g"}, {PARSE_RUN, OSTREL_OP_UPDATE, 3}},
        {{"/l"}, {PARSE_RUN, OSTREL_OP_HOST_INFO}},
        {{"-i"}, {PARSE_RUN, OSTREL_OP_HBA_INFO}},
        {{"/Q"}, {PARSE_RUN, OSTREL_OP_MBI_VERSION}},
        {{"-pbc"}, {PARSE_RUN, OSTREL_OP_PBC_VERSION}},
        {{"/fdt", "ALL", "f.bin", "x", "y"}, {PARSE_RUN, OSTREL_OP_FDT}},
        {{"/b", "ALL", "img.bin"}, {PARSE_RUN, OSTREL_OP_UPDATE_FROM_FILE}},
        {{"-h", "bogus"}, {PARSE_USAGE, OSTREL_OP_USAGE}},
        {{"bogus", "/?"}, {PARSE_USAGE, OSTREL_OP_USAGE}},
        {{"-v", "-h"}, {PARSE_VERSION, OSTREL_OP_VERSION}},
        // Write mode with debug lines and quiet mode, the switches anywhere.
        {{"-debug", "/f", "/s"}, {PARSE_RUN, OSTREL_OP_UPDATE, 1, 0, 0, 0, 1, 1}},
        {{"/all"}, {PARSE_RUN, OSTREL_OP_UPDATE, 0, 0, 1}},
        {{"--ports", "/q"}, {PARSE_RUN, OSTREL_OP_MBI_VERSION, 0, 0, 1}},
        {{"/force", "/e"}, {PARSE_RUN, OSTREL_OP_UPDATE, 2, 0, 0, 1}},
        {{"--FORCE"}, {PARSE_RUN, OSTREL_OP_UPDATE, 0, 0, 0, 1}},
        {{"/f", "/e"}, {PARSE_INVALID}},
        {{"-fdt"}, {PARSE_INVALID, 0}},
        {{"/b", "ALL"}, {PARSE_INVALID}},
        {{"/jdxx", "bogus"}, {PARSE_INVALID, 0, 0, 4}},
        {{"-jdxx"}, {PARSE_INVALID}},
    };
    for (const auto &c : cases) {
        SetUp();
        Parsed got = Parse(c.words);
        // Cases are labelled by their first word only, enough to tell them apart in a failure.
        std::string line = c.words.empty() ? "(none)" : c.words.front() + "...";
        EXPECT_EQ(got.status, c.want.status) << line;
        EXPECT_EQ(got.op, c.want.op) << line;
        EXPECT_EQ(got.mode, c.want.mode) << line;
        EXPECT_EQ(got.family, c.want.family) << line;
        EXPECT_EQ(got.allPorts, c.want.allPorts) << line;
        EXPECT_EQ(got.force, c.want.force) << line;
        EXPECT_EQ(got.quiet, c.want.quiet) << line;
        EXPECT_EQ(got.debug, c.want.debug) << line;
    }
}

// "--jkxx" is the usage's switch for the jkxx adapters (value 9, TRC type 27);
// "--jgxx" is covered by the usage's "/wgxx" (value 3).
TEST_F(CommandLine, FamilySwitches)
{
    // Each switch goes between the adapter and the file name of "/b ALL … img.bin". Either prefix
    // and either letter case is accepted, as "/JKXX" gives 9.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"--jdxx", 4}, {"/jfxx", 5}, {"--wdxx", 1}, {"/wfxx", 2}, {"--wgxx", 3},
        {"/jhxx", 7},  {"--jgxx", 3}, {"/jgxx", 3}, {"--jkxx", 9}, {"/JKXX", 9},
    };
    for (const auto &[word, value] : cases) {
        SetUp();
        Parsed got = Parse({"/b", "ALL", word, "img.bin"});
        EXPECT_EQ(got.status, PARSE_RUN) << word;
        EXPECT_EQ(got.family, value) << word;
    }
    // The last switch holds.
    EXPECT_EQ(Parse({"--jkxx", "--jdxx"}).family, 4u);
}

TEST_F(CommandLine, AdapterArgument)
{
    Parse({"/b", "ALL", "img.bin"});
    EXPECT_EQ(g_AdapterInputType, ADAPTER_INPUT_ALL);
    EXPECT_STREQ(FileName, "img.bin");

    // "007" shows leading zeros are read as a decimal number: hbaNumber 7.
    for (const char *n : {"0", "128", "007"}) {
        SetUp();
        EXPECT_EQ(Parse({"/b", n, "i.bin"}).status, PARSE_RUN) << n;
        EXPECT_EQ(g_AdapterInputType, ADAPTER_INPUT_NUMBER);
        EXPECT_EQ(hbaNumber, std::atoi(n));
    }
    const uint8_t wwpn[8] = {0x21, 0x00, 0x00, 0x0e, 0x1e, 0x00, 0x00, 0x01};
    // Plain hex, colon-separated and dot-separated uppercase spellings must all give the same
    // eight bytes.
    for (const char *w : {"2100000e1e000001", "21:00:00:0e:1e:00:00:01", "21.00.00.0E.1E.00.00.01"}) {
        SetUp();
        EXPECT_EQ(Parse({"/b", w, "i.bin"}).status, PARSE_RUN) << w;
        EXPECT_EQ(g_AdapterInputType, ADAPTER_INPUT_WWPN);
        EXPECT_EQ(std::memcmp(hbaWWPN, wwpn, 8), 0) << w;
    }
    // Just above range, a number too large for any integer, a trailing letter and a sign: all are
    // refused with the same message.
    for (const char *bad : {"129", "99999999999999999999", "12a", "-3"}) {
        SetUp();
        EXPECT_EQ(Parse({"/b", bad, "i.bin"}).status, PARSE_BAD_ADAPTER) << bad;
        EXPECT_EQ(err, "Error: HBA number must be from 0 to 128!\n") << bad;
    }
    // "/fdt" with a bad adapter still names its operation.
    EXPECT_EQ(Parse({"/fdt", "200"}).status, PARSE_BAD_ADAPTER);
    EXPECT_EQ(g_CmdOperation, OSTREL_OP_FDT);
}

TEST_F(CommandLine, FileNamesAreKeptWholeOrRefused)
{
    // "/b" takes names up to 255 characters, "/fdt" up to 259; one more is refused rather than
    // cut.
    const std::string fits(255, 'a'), over(256, 'a');
    EXPECT_EQ(Parse({"/b", "ALL", fits}).status, PARSE_RUN);
    EXPECT_EQ(FileName, fits);
    EXPECT_EQ(Parse({"/b", "ALL", over}).status, PARSE_BAD_ADAPTER);
    EXPECT_EQ(err, "Error: File name must be at most 255 characters!\n");
    EXPECT_EQ(Parse({"/fdt", "ALL", std::string(259, 'b')}).status, PARSE_RUN);
    EXPECT_EQ(std::strlen(FileName), 259u);
    EXPECT_EQ(Parse({"/fdt", "ALL", std::string(260, 'b')}).status, PARSE_BAD_ADAPTER);
}

TEST_F(CommandLine, AtMost127WordsAreKept)
{
    std::vector<std::string> words(127, "w");
    // No SetUp runs between these calls.
    EXPECT_EQ(Parse(words).status, PARSE_INVALID); // 127 words: an unknown first word
    words.push_back("-h");
    EXPECT_EQ(Parse(words).status, PARSE_USAGE);
    words.back() = "w";
    words.push_back("-h");
    // The previous call left OSTREL_OP_USAGE and SetUp never clears g_CmdOperation, so 0 here
    // shows that the refused parse wrote it.
    EXPECT_EQ(Parse(words).status, PARSE_INVALID); // the 128th word ends the parse
    EXPECT_EQ(g_CmdOperation, 0);
}

} // namespace
