/*
 * Tests the settings-file layer: finding a value in "key=value" lines, loading quiet mode, polling
 * interval, fabric scanning and secured-update flags, rewriting the file through a temporary
 * beside it, the password check, target beacon and tolmex keys, and merging two properties files.
 * The Settings fixture points the configuration path at a scratch folder before CoreInitialize, so
 * the settings file name is built from it, and a FakeOs over that folder lets cases make opens,
 * writes and renames fail. SettingsWriters instead runs over the simulator, racing two writers and
 * refusing the folder lock. Each case rewrites the file first, so no case depends on an earlier
 * one's file.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "sim/sim.h"
#include "tests/core/core_test_support.h"
#include "tests/sdmapi/host_race.h"
#include "tests/tmp_workdir.h"

namespace {

using coretest::FakeOs;
using coretest::list_dir;
using coretest::read_file;
using coretest::ScratchDir;
using coretest::write_file;

// A configuration directory under the working directory, with the settings
// file name built from it as at start-up.
class Settings : public testing::Test {
protected:
    void SetUp() override
    {
        // The path must be set before CoreInitialize, which builds the settings file name from it;
        // SettingsWriters asserts that name equals path().
        OSSSetConfigPath((dir.str() + "/").c_str());
        // Quiet mode is global, so it is reset here and in TearDown to keep one case's setting out
        // of the next.
        CoreSetQuietMode(0);
        CoreInitialize();
    }
    void TearDown() override { CoreSetQuietMode(0); }

    std::string path() const { return dir.file("agent.properties"); }
    void write(const std::string &text) { write_file(path(), text); }
    std::string read() const { return read_file(path()); }

    // The value PrefGetProperty finds in `text`, or "<null>".
    std::string get(const std::string &text, const char *key)
    {
        write(text);
        FILE *fp = PrefOpenPreferenceFile(path().c_str());
        EXPECT_NE(fp, nullptr);
        // The value is copied into a std::string before the handle is closed, so the test never
        // uses the returned pointer after the close.
        const char *v = PrefGetProperty(fp, key);
        std::string result = v ? v : "<null>";
        PrefClosePreferenceFile(fp);
        return result;
    }

    int set(const char *key, const char *value)
    {
        // PrefOpenPreferenceFile opens with "r+" (see OpenAndCloseFunctions), so set fails when
        // the file is missing.
        FILE *fp = PrefOpenPreferenceFile(path().c_str());
        EXPECT_NE(fp, nullptr);
        int rc = PrefSetProperty(fp, key, value);
        PrefClosePreferenceFile(fp);
        return rc;
    }

    ScratchDir dir;
    // Declared after dir because it is built from dir.str(); members are built in declaration
    // order.
    FakeOs os{dir.str()};
};

struct GetCase {
    const char *text;
    const char *key;
    const char *value;
};

TEST_F(Settings, PrefGetPropertyPieces)
{
    const std::string longLine = "x=" + std::string(520, 'a') + "\n";
    // Lines split into pieces at runs of "="; a piece equal to the key takes the next piece as its
    // value, e.g. "key=a=b" gives pieces key, a, b and so "a". The first line naming the key
    // decides even when its value is empty.
    const GetCase cases[] = {
        {"a=1\nkey=value\n", "key", "value"},
        {"key=value", "key", "value"},                       // no final line end
        {"key=value\r\n", "key", "value"},                   // CR is a line end too
        {"key=one\nkey=two\n", "key", "one"},                // the first line decides
        {"key=\nkey=two\n", "key", "<null>"},                // an empty value is missing, no later line
        {"key\nkey=two\n", "key", "<null>"},
        {"key = value\n", "key", "<null>"},                  // blanks belong to the key
        {"KEY=value\n", "key", "<null>"},                    // case-sensitive
        {"key=a=b\n", "key", "a"},                           // up to the next "="
        {"key==value\n", "key", "value"},                    // runs of "=" count as one
        {"other=key=value\n", "key", "value"},               // any piece may match
        {"=key=value\n", "key", "value"},
        {"# key=comment\nkey=real\n", "key", "real"},       // no comment syntax: "# key" is not "key"
        {"", "key", "<null>"},
        {"keyx=1\nkey=2\n", "key", "2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(get(c.text, c.key), c.value);
    }
    // A line longer than 511 characters reads as several lines.
    EXPECT_EQ(get(longLine + "key=after\n", "key"), "after");
    // "key=" plus 507 'b's is exactly 511 characters, so "=tail" starts the next piece of text and
    // "tail" has no value after it.
    EXPECT_EQ(get("key=" + std::string(507, 'b') + "=tail\n", "tail"), "<null>");
    // The 511 'p's fill one read exactly, so "key=cut" begins a fresh line.
    EXPECT_EQ(get(std::string(511, 'p') + "key=cut\n", "key"), "cut");
}

TEST_F(Settings, PrefGetPropertyWithoutHandleUsesTheWorkingDirectory)
{
    // The working directory is not our folder, so the open fails.
    os.open_error = [](const std::string &p, int) { return p == "agent.properties" ? ENOENT : 0; };
    EXPECT_EQ(PrefGetProperty(nullptr, "key"), nullptr);
    EXPECT_EQ(PrefSetProperty(nullptr, "key", "v"), -1);
}

struct LoadCase {
    const char *text;  // nullptr: no settings file
    int quietBefore;   // "/s"
    int rc;
    int quietAfter;
};

TEST_F(Settings, QuietModeAgainstTheCommandLine)
{
    // No file gives -1 and keeps the command line's "/s"; a file without the key gives 0 and turns
    // quiet mode off; a value other than 0 or 1 after reading leading digits gives -1 and keeps
    // "/s".
    const LoadCase cases[] = {
        {nullptr, 1, -1, 1},                                   // no file: "/s" holds
        {nullptr, 0, -1, 0},
        {"node.agent.polling.interval=5\n", 1, 0, 0},        // key missing: off, "/s" lost
        {"node.agent.quiet.mode.enable=1\n", 0, 0, 1},
        {"node.agent.quiet.mode.enable=0\n", 1, 0, 0},
        {"node.agent.quiet.mode.enable=2\n", 1, -1, 1},      // bad value: command line stands
        {"node.agent.quiet.mode.enable=2\n", 0, -1, 0},
        {"node.agent.quiet.mode.enable = 1\n", 1, 0, 0},     // blanks: key missing
        {"node.agent.quiet.mode.enable=yes\n", 1, 0, 0},     // no digits reads as 0
        {"node.agent.quiet.mode.enable=1abc\n", 0, 0, 1},    // leading digits count
        {"node.agent.quiet.mode.enable=\n", 1, 0, 0},        // empty value is missing
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "<no file>");
        // Removed each round so a case with no text really has no file, not the previous case's.
        std::remove(path().c_str());
        if (c.text)
            write(c.text);
        CoreSetQuietMode(c.quietBefore);
        EXPECT_EQ(CoreLoadQuietMode(), c.rc);
        EXPECT_EQ(CoreGetQuietMode(), c.quietAfter);
    }
}

TEST_F(Settings, ReadOnlySettingsFileCountsAsAbsent)
{
    write("node.agent.quiet.mode.enable=0\n");
    // Refused for writing (as on a read-only file system): "r+" fails.
    os.open_error = [this](const std::string &p, int flags) {
        // O_ACCMODE masks the access mode, so only opens of the settings file that ask to write
        // fail; reading it alone is not enough for the loader.
        return p == path() && (flags & O_ACCMODE) != O_RDONLY ? EROFS : 0;
    };
    CoreSetQuietMode(1);
    EXPECT_EQ(CoreLoadQuietMode(), -1);
    EXPECT_EQ(CoreGetQuietMode(), 1);
}

struct NumberCase {
    const char *text;
    int rc;
    int value;
};

TEST_F(Settings, PollingInterval)
{
    // Every failure leaves 30, not the 7 set before the call: zero, negative, non-numeric and
    // too-large values are rejected, while "12s" reads its leading digits as 12.
    const NumberCase cases[] = {
        {nullptr, -1, 30},
        {"other=1\n", -1, 30},
        {"node.agent.polling.interval=45\n", 0, 45},
        {"node.agent.polling.interval=0\n", -1, 30},
        {"node.agent.polling.interval=-5\n", -1, 30},
        {"node.agent.polling.interval=abc\n", -1, 30},
        {"node.agent.polling.interval=12s\n", 0, 12},
        {"node.agent.polling.interval=99999999999\n", -1, 30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "<no file>");
        std::remove(path().c_str());
        if (c.text)
            write(c.text);
        g_corePollingInterval = 7;
        EXPECT_EQ(CoreLoadPollingInterval(), c.rc);
        EXPECT_EQ(CoreGetPollingInterval(), c.value);
    }
}

TEST_F(Settings, FabricScanningAndSecuredUpdate)
{
    struct Case {
        const char *text;
        int fabricRc, fabric, securedRc, secured;
    };
    const Case cases[] = {
        {nullptr, -1, 9, -1, 0},
        {"x=1\n", 0, 0, -1, 0},
        {"node.agent.fabric.scanning.enable=1\nnode.agent.secured.flash.update.dvremote.enable=1\n", 0, 1, 0, 1},
        {"node.agent.fabric.scanning.enable=0\nnode.agent.secured.flash.update.dvremote.enable=0\n", 0, 0, 0, 0},
        {"node.agent.fabric.scanning.enable=3\nnode.agent.secured.flash.update.dvremote.enable=3\n", -1, 9, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "<no file>");
        std::remove(path().c_str());
        if (c.text)
            write(c.text);
        // Presetting 9 tells "left unchanged" from "reset": fabric scanning keeps 9 when there is
        // no file or a bad value, while the secured flag reads 0 after every failure.
        g_coreFabricScanningEnable = 9;
        g_SecuredFlashUpdateEnable = 9;
        EXPECT_EQ(CoreLoadFabricScanning(), c.fabricRc);
        EXPECT_EQ(CoreGetFabricScanning(), c.fabric);
        EXPECT_EQ(CoreGetFlashUpdateConfig(), c.securedRc);
        EXPECT_EQ(g_SecuredFlashUpdateEnable, c.secured);
    }
}

struct SetCase {
    const char *before;
    const char *key;
    const char *value;
    const char *after;
};

TEST_F(Settings, PrefSetPropertyRewrites)
{
    // Every line having a piece equal to the key is replaced by a whole "key=value" line; a
    // missing key is appended on its own line, after a line end is added if the file lacked one,
    // and a rewritten line ends in "\n" even where CR LF was.
    const SetCase cases[] = {
        {"a=1\nkey=old\nb=2\n", "key", "new", "a=1\nkey=new\nb=2\n"},
        {"key=1\nmid=x\nkey=2\n", "key", "3", "key=3\nmid=x\nkey=3\n"},        // every line naming it
        {"a=1\nb=2\n", "key", "v", "a=1\nb=2\nkey=v\n"},                       // appended at the end
        {"a=1", "key", "v", "a=1\nkey=v\n"},                                   // on a line of its own
        {"", "key", "v", "key=v\n"},
        {"key=zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\nb=2\n", "key", "1", "key=1\nb=2\n"},  // shrinks: no stale tail
        {"other=key\n", "key", "v", "key=v\n"},                                // a piece equal to the key
        {"x\r\nkey=1\r\n", "key", "2", "x\r\nkey=2\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        write(c.before);
        EXPECT_EQ(set(c.key, c.value), 0);
        EXPECT_EQ(read(), c.after);
        // Only the settings file may remain, so the temporary was renamed over it.
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});  // no temporary left
    }
}

TEST_F(Settings, PrefSetPropertyKeepsBytesItDoesNotChange)
{
    // The body holds a NUL byte, a 0xff byte, a 700-character line longer than one read, and no
    // final line end; every such byte must come through unchanged.
    std::string body = std::string("a=1\n") + std::string(1, '\0') + "bin\xff\n" + std::string(700, 'q') + "\nz=9";
    write(body);
    EXPECT_EQ(set("key", "v"), 0);
    EXPECT_EQ(read(), body + "\nkey=v\n");
}

TEST_F(Settings, PrefSetPropertyTemporaryLivesBesideTheFile)
{
    write("a=1\n");
    os.opens.clear();
    EXPECT_EQ(set("key", "v"), 0);
    // The temporary is named ".agent.properties.tmp" plus a suffix in the settings file's own
    // folder, so the final rename stays on one file system.
    bool sawTemp = false;
    for (const auto &p : os.opens)
        if (p != path() && p.rfind(dir.str() + "/.agent.properties.tmp", 0) == 0)
            sawTemp = true;
    EXPECT_TRUE(sawTemp);
    // Nothing in the system's /tmp, wherever the scratch folder lies (the
    // folder itself is opened for its writers' lock).
    for (const auto &p : os.opens)
        EXPECT_TRUE(p == dir.str() || p.rfind(dir.str() + "/", 0) == 0) << p;
}

TEST_F(Settings, FailedRewriteLeavesTheFileWhole)
{
    // The 2000-character old value makes the rewrite shrink the file, so a partly written
    // temporary would differ from the original.
    const std::string before = "a=1\nkey=" + std::string(2000, 'o') + "\nb=2\n";
    struct Fault {
        const char *name;
        std::function<void(FakeOs &)> arm;
    };
    const Fault faults[] = {
        {"write fails", [](FakeOs &o) { o.write_hook = [](int, const void *, size_t) -> ssize_t { errno = ENOSPC; return -1; }; }},
        {"write stops short", [](FakeOs &o) {
             o.write_hook = [](int fd, const void *b, size_t n) -> ssize_t {
                 // Static, so the 100-byte budget spans every write of the rewrite; once spent,
                 // each write fails with ENOSPC.
                 static size_t written = 0;
                 if (written >= 100) { errno = ENOSPC; return -1; }
                 size_t k = std::min<size_t>(n, 100 - written);
                 written += k;
                 // The allowed part goes to the real write, so the temporary really holds a
                 // partial copy before the failure.
                 return dv_os_real().write(fd, b, k);
             };
         }},
        {"temporary cannot be created", [](FakeOs &o) {
             // Only creating opens of names containing ".tmp" fail; the settings file itself still
             // opens.
             o.open_error = [](const std::string &p, int f) { return (f & O_CREAT) && p.find(".tmp") != std::string::npos ? EACCES : 0; };
         }},
        {"rename fails", [](FakeOs &o) { o.rename_error = [](const std::string &, const std::string &) { return EXDEV; }; }},
    };
    for (const auto &f : faults) {
        SCOPED_TRACE(f.name);
        write(before);
        f.arm(os);
        EXPECT_EQ(set("key", "short"), -1);
        EXPECT_EQ(read(), before);
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});
        // Hooks are cleared so the next case's write(before) and fault arming start from a plain
        // FakeOs.
        os.write_hook = nullptr;
        os.open_error = nullptr;
        os.rename_error = nullptr;
    }
}

TEST_F(Settings, TwoSetsThroughOneHandleKeepBoth)
{
    write("a=1\n");
    FILE *fp = PrefOpenPreferenceFile(path().c_str());
    ASSERT_NE(fp, nullptr);
    // Both keys must survive, so the handle sees the file as the first rewrite left it; the read
    // through the same handle checks that too.
    EXPECT_EQ(PrefSetProperty(fp, "k1", "v1"), 0);
    EXPECT_EQ(PrefSetProperty(fp, "k2", "v2"), 0);
    EXPECT_STREQ(PrefGetProperty(fp, "k1"), "v1");
    PrefClosePreferenceFile(fp);
    EXPECT_EQ(read(), "a=1\nk1=v1\nk2=v2\n");
}

TEST_F(Settings, HandleNotOpenedHereIsNotRewritten)
{
    write("a=1\n");
    FILE *fp = dv_os_fopen(path().c_str(), "r+");
    ASSERT_NE(fp, nullptr);
    // The handle was not opened by PrefOpenPreferenceFile, and PrefSetProperty refuses it with -1,
    // leaving the file untouched.
    EXPECT_EQ(PrefSetProperty(fp, "k", "v"), -1);
    std::fclose(fp);
    EXPECT_EQ(read(), "a=1\n");
}

TEST_F(Settings, OpenAndCloseFunctions)
{
    // Null paths give null; the "r+" open needs an existing file; closing null returns 0, which
    // every_setter relies on.
    EXPECT_EQ(PrefOpenPreferenceFile(nullptr), nullptr);
    EXPECT_EQ(PrefOpenPreferenceFileWriteMode(nullptr), nullptr);
    EXPECT_EQ(PrefOpenPreferenceFile(path().c_str()), nullptr);  // "r+" needs the file
    EXPECT_EQ(PrefClosePreferenceFile(nullptr), 0);
    write("old=1\n");
    // The write-mode open empties an existing file.
    FILE *fp = PrefOpenPreferenceFileWriteMode(path().c_str());
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(read(), "");  // emptied
    EXPECT_EQ(PrefClosePreferenceFile(fp), 0);
}

TEST_F(Settings, PollingIntervalSetter)
{
    write("a=1\n");
    EXPECT_EQ(CoreSetPollingInterval(17), 0);
    EXPECT_EQ(CoreGetPollingInterval(), 17);
    EXPECT_EQ(read(), "a=1\nnode.agent.polling.interval=17\n");
    std::remove(path().c_str());
    // With the file gone the setter fails and the value in memory stays 17, so memory changes only
    // when the write succeeds.
    EXPECT_EQ(CoreSetPollingInterval(40), -1);
    EXPECT_EQ(CoreGetPollingInterval(), 17);
}

TEST_F(Settings, ConfigurationPassword)
{
    struct Case {
        const char *text;
        const char *given;
        int rc;
    };
    const std::string longValue(128, 'p');
    const std::string tooLong = "node.agent.security.password=" + longValue + "\n";
    // The match is exact and case-sensitive over the whole length; an empty or missing stored
    // value fails every check, and so does a stored 128-character value even when given exactly.
    const Case cases[] = {
        {"node.agent.security.password=Secret1\n", "Secret1", 0},
        {"node.agent.security.password=Secret1\n", "secret1", -1},
        {"node.agent.security.password=Secret1\n", "Secret", -1},
        {"node.agent.security.password=Secret1\n", "Secret12", -1},
        {"node.agent.security.password=\n", "", -1},   // empty stored value: every check fails
        {"other=1\n", "", -1},
        {tooLong.c_str(), longValue.c_str(), -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write(c.text);
        EXPECT_EQ(CoreValidateConfigurationPassword(c.given), c.rc);
    }
    EXPECT_EQ(CoreValidateConfigurationPassword(nullptr), -1);
    write("a=1\n");
    EXPECT_EQ(CoreUpdateConfigurationPassword("N3w"), 0);
    EXPECT_EQ(CoreValidateConfigurationPassword("N3w"), 0);
    std::remove(path().c_str());
    EXPECT_EQ(CoreValidateConfigurationPassword("N3w"), -1);
    EXPECT_EQ(CoreUpdateConfigurationPassword("N3w"), -1);
}

TEST_F(Settings, TargetBeaconAndTolmexValues)
{
    const uint8_t adapter[8] = {0x20, 0x00, 0x00, 0x1b, 0x32, 0xAB, 0xCD, 0xEF};
    const uint8_t target[8] = {0x50, 0x06, 0x01, 0x60, 0x3E, 0xA0, 0x12, 0x34};
    char beacon[256], tolmex[256];
    // The beacon key is the device number and the target name as 16 lowercase hex digits; the
    // tolmex key joins the adapter and target names the same way.
    EXPECT_EQ(CoreBuildTargetBeaconKey(beacon, 3, target), 0);
    EXPECT_STREQ(beacon, "node.agent.target.beacon.3.500601603ea01234");
    EXPECT_EQ(CoreBuildTolmexKey(tolmex, adapter, target), 0);
    EXPECT_STREQ(tolmex, "node.agent.tolmex.2000001b32abcdef.500601603ea01234");

    int v = 99;
    // No file gives -1 and leaves v as it was.
    EXPECT_EQ(CoreGetTargetBeaconState(beacon, &v), -1);  // no file
    EXPECT_EQ(v, 99);
    write("a=1\n");
    EXPECT_EQ(CoreGetTargetBeaconState(beacon, &v), 0);
    EXPECT_EQ(v, 0);  // missing key reads as 0
    // Unlike the beacon state, a missing tolmex key gives -1 while still setting v to 0.
    EXPECT_EQ(CoreGetTolmexValue(tolmex, &v), -1);
    EXPECT_EQ(v, 0);  // missing key: 0 and not found

    EXPECT_EQ(CoreSetTargetBeaconState(beacon, 1), 0);
    EXPECT_EQ(CoreSetTolmexValue(tolmex, -4), 0);
    EXPECT_EQ(CoreGetTargetBeaconState(beacon, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(CoreGetTolmexValue(tolmex, &v), 0);
    EXPECT_EQ(v, -4);
    // Both new keys are appended in the order set, and the negative value is stored and read back
    // as -4.
    EXPECT_EQ(read(), "a=1\n" + std::string(beacon) + "=1\n" + tolmex + "=-4\n");
    std::remove(path().c_str());
    EXPECT_EQ(CoreSetTolmexValue(tolmex, 2), -1);
}

// Every setter of the settings file, as a caller sees it: 0 when the value
// was written, else -1.
struct Setter {
    const char *name;
    std::function<int()> set;
};

std::vector<Setter> every_setter(const std::string &file)
{
    return {
        {"PrefSetProperty",
         [file] {
             // The file name is captured by value because the lambda runs after every_setter
             // returns.
             FILE *fp = PrefOpenPreferenceFile(file.c_str());
             int rc = fp ? PrefSetProperty(fp, "key", "v") : -1;
             PrefClosePreferenceFile(fp);
             return rc;
         }},
        {"CoreSetPollingInterval", [] { return CoreSetPollingInterval(17); }},
        {"CoreUpdateConfigurationPassword", [] { return CoreUpdateConfigurationPassword("N3w"); }},
        {"CoreSetTargetBeaconState", [] { return CoreSetTargetBeaconState("node.agent.target.beacon.0.01", 1); }},
        {"CoreSetTolmexValue", [] { return CoreSetTolmexValue("node.agent.tolmex.01.02", 4); }},
    };
}

TEST_F(Settings, EverySetterReportsAWriteThatFailed)
{
    const std::string before = "a=1\n";
    for (const Setter &s : every_setter(path())) {
        SCOPED_TRACE(s.name);
        write(before);
        // EXDEV makes the final rename fail; each setter must return -1 and leave neither a
        // changed file nor a temporary.
        os.rename_error = [](const std::string &, const std::string &) { return EXDEV; };
        EXPECT_EQ(s.set(), -1);
        os.rename_error = nullptr;
        EXPECT_EQ(read(), before);
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});
    }
}

// The settings file's writers in other processes: over the simulator, whose
// seam holds a rename and refuses the host-file lock when asked.
class SettingsWriters : public testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>();
        OSSSetConfigPath((dir.str() + "/").c_str());
        CoreInitialize();
        // Confirms the settings file name was built from the configuration path set just before.
        ASSERT_EQ(std::string(CoreGetConfigFileName()), path());
    }

    std::string path() const { return dir.file("agent.properties"); }

    ScratchDir dir;
    std::unique_ptr<dvsim::Sim> sim;
};

// Two processes setting two values at once: each value a setter reported is
// in the file afterwards, round after round.
TEST_F(SettingsWriters, TwoProcessesSettingAtOnceLoseNoValue)
{
    const char *tolmex = "node.agent.tolmex.2000001b32abcdef.500601603ea01234";
    const char *beacon = "node.agent.target.beacon.3.500601603ea01234";
    // One hundred rounds give the two writers many interleavings; a value lost in any one of them
    // fails the test.
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        write_file(path(), "a=1\n");
        const hostrace::Outcome o = hostrace::race(
            *sim, path(), [&] { return CoreSetTolmexValue(tolmex, 7) == 0; },
            [&] { return CoreSetTargetBeaconState(beacon, 1) == 0; });
        ASSERT_EQ(o.first, 0);
        ASSERT_EQ(o.second, 0);
        const std::string now = read_file(path());
        // Either order of the two appended lines is accepted; only a missing line counts as a
        // loss.
        ASSERT_TRUE(now == "a=1\n" + std::string(tolmex) + "=7\n" + beacon + "=1\n" ||
                    now == "a=1\n" + std::string(beacon) + "=1\n" + tolmex + "=7\n")
            << now;
    }
}

// A lock another writer keeps past the wait: every setter fails having
// written nothing, after waiting 10 s in 50 ms steps.
TEST_F(SettingsWriters, ALockThatStaysTakenFailsEverySetterUnwritten)
{
    const std::string before = "a=1\nnode.agent.polling.interval=30\n";
    for (const Setter &s : every_setter(path())) {
        SCOPED_TRACE(s.name);
        write_file(path(), before);
        // The folder lock is refused with EWOULDBLOCK on every try; 200 sleeps of 0.05 s make the
        // 10 s wait before the setter gives up.
        sim->faults().add("flock:" + dir.str(), dvsim::Fault::error(EWOULDBLOCK));
        sim->clear_sleeps();
        EXPECT_EQ(s.set(), -1);
        sim->faults().clear();
        EXPECT_EQ(read_file(path()), before);
        EXPECT_EQ(list_dir(dir.str()), std::vector<std::string>{"agent.properties"});
        const std::vector<double> sleeps = sim->sleeps();
        EXPECT_EQ(sleeps.size(), 200u);
        EXPECT_EQ(sleeps.empty() ? 0 : sleeps.front(), 0.05);
        // With the fault cleared the same setter succeeds and changes the file, so the earlier -1
        // came from the lock alone.
        EXPECT_EQ(s.set(), 0);
        EXPECT_NE(read_file(path()), before);
    }
}

TEST(MergePropertiesFiles, MergesWithoutTheShell)
{
    ScratchDir dir;
    FakeOs os(dir.str());
    // A line's key is the text before its "=" less the last character, so
    // "keptX" counts as known through "kept".
    write_file(dir.str() + "/etc/agent.properties", "node.agent.polling.interval=10\nnew.key=1\nkeptX=9\n");
    write_file(dir.str() + "/etc/agent.properties.orig", "node.agent.polling.interval=30\nkept=2\n");
    // Keys in both files keep the .orig value, keys only in the new file are appended, and "keptX"
    // is dropped as known; the merged result replaces agent.properties and the .orig file is gone.
    EXPECT_EQ(MergePropertiesFiles(), 0);
    EXPECT_EQ(os.shell_calls, 0);
    EXPECT_EQ(read_file(dir.str() + "/etc/agent.properties"), "node.agent.polling.interval=30\nkept=2\nnew.key=1\n");
    EXPECT_EQ(list_dir(dir.str() + "/etc"), std::vector<std::string>{"agent.properties"});

    // A missing input changes nothing.
    write_file(dir.str() + "/etc/agent.properties", "a=1\n");
    // The .orig file was consumed by the first merge, so this one fails and leaves the settings
    // file as written.
    EXPECT_EQ(MergePropertiesFiles(), -1);
    EXPECT_EQ(read_file(dir.str() + "/etc/agent.properties"), "a=1\n");

    // When the new file cannot take the old one's place, both stay.
    write_file(dir.str() + "/etc/agent.properties.orig", "b=2\n");
    // With the rename refused the merge returns -1 and both input files stay as they were.
    os.rename_error = [](const std::string &, const std::string &) { return EBUSY; };
    EXPECT_EQ(MergePropertiesFiles(), -1);
    EXPECT_EQ(read_file(dir.str() + "/etc/agent.properties"), "a=1\n");
    EXPECT_EQ(read_file(dir.str() + "/etc/agent.properties.orig"), "b=2\n");
    EXPECT_EQ(list_dir(dir.str() + "/etc"), (std::vector<std::string>{"agent.properties", "agent.properties.orig"}));
}

// The fake moves only the system's fixed paths: a working folder in the
// host's /tmp (a checkout or a package unpacked there) keeps its own files,
// and the settings file there is read and rewritten in place.
TEST(SettingsUnderTmp, RoundTripInAWorkingFolderUnderTmp)
{
    testsupport::TmpWorkDir work;
    ScratchDir dir; // below the working folder, so under /tmp too
    FakeOs os{dir.str()};
    struct Case {
        std::string in, out;
    } cases[] = {
        {work.file("agent.properties"), work.file("agent.properties")},
        {work.file("board/PEPjhBC.dat"), work.file("board/PEPjhBC.dat")},
        {dir.file("x"), dir.file("x")},
        {"/tmp/dv_shared.dat", dir.str() + "/tmp/dv_shared.dat"},
        {"/tmp/adapters.properties", dir.str() + "/tmp/adapters.properties"},
        {"/etc/agent.properties", dir.str() + "/etc/agent.properties"},
    };
    // Paths inside the working folder and the scratch folder map to themselves, while the fixed
    // system paths under /tmp and /etc are moved below the scratch folder.
    for (const auto &c : cases)
        EXPECT_EQ(os.map(c.in.c_str()), c.out) << c.in;

    OSSSetConfigPath((work.path() + "/").c_str());
    CoreInitialize();
    write_file(work.file("agent.properties"), "a=1\n");
    FILE *fp = PrefOpenPreferenceFile(work.file("agent.properties").c_str());
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(PrefSetProperty(fp, "key", "v"), 0);
    PrefClosePreferenceFile(fp);
    EXPECT_EQ(read_file(work.file("agent.properties")), "a=1\nkey=v\n");
    fp = PrefOpenPreferenceFile(work.file("agent.properties").c_str());
    ASSERT_NE(fp, nullptr);
    const char *v = PrefGetProperty(fp, "key");
    EXPECT_STREQ(v ? v : "<null>", "v");
    PrefClosePreferenceFile(fp);
    // No redirected /tmp folder appeared, so the settings file under the host's /tmp was rewritten
    // in place.
    EXPECT_FALSE(std::filesystem::exists(dir.str() + "/tmp"));
}

} // namespace
