// Persistent LUN names: the rules-file edits as a table of cases, then the
// three public calls over a simulated LUN with canned scsi_id answers, their
// gates, the identifier commands and the udev trigger.
#include "sdmapi/dv_mgmt.h"
#include "sdmapi/dv_modparam.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/sim.h"
#include "tests/sdmapi/host_race.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Two LUN identifiers in the form scsi_id prints, differing only in the last character.
const std::string G1 = "3600a0b80000000000001";
const std::string G2 = "3600a0b80000000000002";

// The two lines of a LUN as the calls write them.
std::string part_line(const std::string &guid, const std::string &names, const char *key = "ATTRS")
{
    // Partition rule: every name the caller gives carries "_part%n"; `key` picks ATTRS or SYSFS
    // for the vendor match, and `names` goes in as given, trailing blank included.
    return std::string("KERNEL==\"sd*[0-9]\", SUBSYSTEM==\"block\", ") + key + "{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" +
           guid + "\", SYMLINK+=\"" + names + "\"\n";
}
std::string disk_line(const std::string &guid, const std::string &names, const char *key = "ATTRS")
{
    // Whole-disk rule, told apart from the partition rule only by the kernel pattern "sd*[!0-9]".
    return std::string("KERNEL==\"sd*[!0-9]\", SUBSYSTEM==\"block\", ") + key + "{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" +
           guid + "\", SYMLINK+=\"" + names + "\"\n";
}

class UdevRules : public ::testing::Test {
protected:
    // is_udevadm is a global that one row sets to 0, so it is reset to 1 before and after each
    // test.
    void SetUp() override { is_udevadm = 1; }
    void TearDown() override { is_udevadm = 1; }
};

TEST_F(UdevRules, SetAndDeleteEditTheFileAsACaseTable)
{
    enum Op { add, remove };
    struct Row {
        const char *name;
        Op op;
        std::string before;
        std::string names;
        bool ok;
        std::string after;
        // Only the SYSFS row runs with 0; every other row keeps the default of 1.
        uint8_t udevadm = 1;
    };
    // Names a and b of G1 as both rules hold them, each list ending in a blank.
    const std::string own = part_line(G1, "a_part%n b_part%n ") + disk_line(G1, "a b ");
    const std::string other = part_line(G2, "x_part%n ") + disk_line(G2, "x ");
    // Added names go into the first of two whole-disk lines only, and when the LUN has no
    // partition line one is appended. 480 names plus the fixed pieces exceed 511 characters.
    // Quotes, newlines and commas are refused because they would open new keys in the rule.
    const Row rows[] = {
        {"two names on an empty file: the partition rule first", add, "", "a b", true, own},
        {"one more name goes into both lines in place", add, "# top\n" + own + "# end\n", "c", true,
         "# top\n" + part_line(G1, "a_part%n b_part%n c_part%n ") + disk_line(G1, "a b c ") + "# end\n"},
        {"a name that is already there is not given twice", add, own, "b a", true, own},
        {"a name another LUN carries adds nothing and succeeds", add, other, "x", true, other},
        {"another LUN's lines stay as they are", add, other, "a b", true, other + own},
        {"blank lines and other rules are kept", add, "\nACTION==\"add\", RUN+=\"/bin/true\"\n", "a b", true,
         "\nACTION==\"add\", RUN+=\"/bin/true\"\n" + own},
        {"a last line without its newline gets one", add, "# x", "a b", true, "# x\n" + own},
        {"a line with the pattern but not our pieces is left", add, "KERNEL==\"sd*[0-9]\", RUN+=\"/bin/x\"\n", "a b",
         true, "KERNEL==\"sd*[0-9]\", RUN+=\"/bin/x\"\n" + own},
        {"a kernel piece that is not exactly a pattern is another rule", add,
         "KERNEL==\",sd*[!0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" + G1 +
             "\", SYMLINK+=\"a \"\n",
         "a b", true,
         "KERNEL==\",sd*[!0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" + G1 +
             "\", SYMLINK+=\"a \"\n" + own},
        {"without udevadm the vendor key is SYSFS", add, "", "a b", true,
         part_line(G1, "a_part%n b_part%n ", "SYSFS") + disk_line(G1, "a b ", "SYSFS"), 0},
        {"a SYSFS line is read and written back with ATTRS", add,
         part_line(G1, "a_part%n ", "SYSFS") + disk_line(G1, "a ", "SYSFS"), "b", true, own},
        {"an identifier that only starts like ours is another LUN", add, disk_line(G1 + "9", "q "), "q", true,
         disk_line(G1 + "9", "q ") + part_line(G1, "q_part%n ")},
        {"the new names go to the first of two lines of the LUN only", add, disk_line(G1, "a ") + disk_line(G1, "b "),
         "c", true, disk_line(G1, "a c ") + disk_line(G1, "b ") + part_line(G1, "c_part%n ")},
        {"a rule over 511 characters fails", add, "", std::string(480, 'n'), false, ""},
        {"a quote in a name fails", add, "", "a\", RUN+=\"/bin/sh", false, ""},
        {"a newline in a name fails", add, "", "a\nKERNEL==\"x\"", false, ""},
        {"a comma in a name fails", add, "", "a,b", false, ""},
        {"deleting the only name removes both lines", remove, "# c\n" + own + other, "a b", true, "# c\n" + other},
        {"deleting one of two names rewrites both lines", remove, own, "a", true,
         part_line(G1, "b_part%n ") + disk_line(G1, "b ")},
        {"a name that is not there changes nothing", remove, own, "zz", true, own},
        {"another LUN's names are not touched", remove, other, "x", true, other},
        {"deleting keeps blank lines and other rules", remove, "\nRUN+=\"/bin/true\"\n" + own, "a b", true,
         "\nRUN+=\"/bin/true\"\n"},
    };
    for (const Row &r : rows) {
        is_udevadm = r.udevadm;
        std::string out;
        // Both calls take the current text and write the new text to `out`; the return says
        // whether the edit was accepted.
        bool ok = r.op == add ? dvapi_udev_rules_add(r.before, G1, r.names, out)
                              : dvapi_udev_rules_remove(r.before, G1, r.names, out);
        EXPECT_EQ(ok, r.ok) << r.name;
        // A failing row leaves `out` unchecked; only accepted edits are compared with the expected
        // text.
        if (ok && r.ok) {
            EXPECT_EQ(out, r.after) << r.name;
        }
    }
}

TEST_F(UdevRules, ARuleReadBackKeepsItsPiecesAndFitsWithin511)
{
    UDEV_RULE r;
    ASSERT_TRUE(dvapi_convert_udevrule_to_obj(
        "KERNEL==\"sd*[!0-9]\", SUBSYSTEM==\"block\", SYSFS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"" + G1 +
            "\", SYMLINK+=\"a b \"\n",
        r));
    // The match values keep their quotes, the identifier is stored without them.
    EXPECT_EQ(r.KERNEL, "\"sd*[!0-9]\"");
    EXPECT_EQ(r.SUBSYSTEM, "\"block\"");
    EXPECT_EQ(r.SYSFS, "\"0xc3d5\"");
    EXPECT_EQ(r.GUID, G1);
    // Names are split on blanks, and the trailing blank adds no empty name.
    EXPECT_EQ(r.symlink, (std::vector<std::string>{"a", "b"}));
    // A hand-written list without the last blank loses no name.
    ASSERT_TRUE(dvapi_convert_udevrule_to_obj(
        "KERNEL==\"sd*[!0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"g\", "
        "SYMLINK+=\"a b\", OPTIONS+=\"x\"",
        r));
    EXPECT_EQ(r.symlink, (std::vector<std::string>{"a", "b"}));
    // Missing pieces: not one of ours.
    for (const char *line : {"KERNEL==\"sd*[0-9]\", ENV{ID_SERIAL}==\"g\"", "KERNEL==\"sd*[0-9]\"",
                             "KERNEL==\"sd*[0-9]\", SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", "
                             "ENV{ID_SERIAL}==\"\", SYMLINK+=\"a \"",
                             "KERNEL==\"sd*[0-9]\", SUBSYSTEM==\"bl\"ock\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"g\"",
                             "KERNEL==\"sd*[0-9], SUBSYSTEM==\"block\", ATTRS{vendor}==\"0xc3d5\", ENV{ID_SERIAL}==\"g\"",
                             ""})
        EXPECT_FALSE(dvapi_convert_udevrule_to_obj(line, r)) << line;

    // The rendered line stops at 511 characters, closing quote and newline included.
    UDEV_RULE req;
    // A rule with no names gives the fixed length of a line, from which the room left for names is
    // measured.
    ASSERT_TRUE(dvapi_convert_usernames_to_obj("g", "", 1, req));
    std::string line;
    ASSERT_EQ(dvapi_convert_udevobj_to_rule(req, line), 0);
    const size_t room = 511 - line.size(); // for the names and their blanks
    // One name of room - 1 characters plus its trailing blank brings the line to exactly 511; one
    // more character makes rendering return 1.
    req.symlink = {std::string(room - 1, 'n')};
    ASSERT_EQ(dvapi_convert_udevobj_to_rule(req, line), 0);
    EXPECT_EQ(line.size(), 511u);
    req.symlink = {std::string(room, 'n')};
    EXPECT_EQ(dvapi_convert_udevobj_to_rule(req, line), 1);
    // An identifier that would break the line is refused.
    for (const char *guid : {"", "a\"b", "a,b", "a\nb", "a\\b"})
        EXPECT_FALSE(dvapi_convert_usernames_to_obj(guid, "x", 1, req)) << guid;
}

TEST_F(UdevRules, GetFindsTheLastWholeDiskRuleOfExactlyThatLun)
{
    struct Row {
        const char *name;
        std::string file;
        bool found;
        std::string names;
    } rows[] = {
        {"the later of two lines wins, with its last blank", disk_line(G1, "a ") + disk_line(G1, "b c "), true,
         "b c "},
        {"no rule for the LUN", disk_line(G2, "x "), false, ""},
        {"an identifier holding ours is another LUN", disk_line("99" + G1, "x "), false, ""},
        {"partition rules and comments do not count", part_line(G1, "a_part%n ") + "# " + disk_line(G1, "c "), false,
         ""},
        {"either vendor key", disk_line(G1, "s ", "SYSFS"), true, "s "},
    };
    for (const Row &r : rows) {
        // Preset so that a row which finds nothing can be told apart from one that found an empty
        // list; only found rows are compared.
        std::string names = "untouched";
        EXPECT_EQ(dvapi_udev_rules_find(r.file, G1, names), r.found) << r.name;
        if (r.found) {
            EXPECT_EQ(names, r.names) << r.name;
        }
    }
    // Never more than the caller's 512 bytes, whole names only.
    std::string many;
    // 40 names of 20 letters, each followed by a blank, make 840 characters: too many for
    // DV_UDEV_NAME_SIZE.
    for (int i = 0; i < 40; i++)
        many += std::string(20, static_cast<char>('a' + i % 26)) + " ";
    std::string names;
    ASSERT_TRUE(dvapi_udev_rules_find(disk_line(G1, many), G1, names));
    // The result stays under the buffer size and is a multiple of 21, so only whole names with
    // their blanks are returned.
    EXPECT_LT(names.size(), DV_UDEV_NAME_SIZE);
    EXPECT_EQ(names.size() % 21, 0u);
}

// ---------------------------------------------------------------------------
// The public calls over a simulated LUN

const char *kLunFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7460",
    "functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [
        { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300",
          "target": 0, "luns": [ { "lun": 0, "block": "sdb" }, { "lun": 1 }, { "lun": 2, "block": "sdq1" } ] },
        { "wwnn": "20:00:00:0e:1e:00:01:01", "wwpn": "21:00:00:0e:1e:00:01:01", "port_id": "0x010301",
          "target": 1, "luns": [ { "lun": 0, "block": "sdc" } ] } ],
      "nvme": [ { "index": 0, "target_wwnn": "20:00:00:0e:1e:00:02:00",
                  "target_wwpn": "21:00:00:0e:1e:00:02:00", "subsys": 0, "namespaces": [1] } ] } ] }
  ],
  "host": { "files": { "/sbin/udevadm": "" } }
})";

// The simulator answers a command only when its text matches exactly, so these strings must be
// what the library runs; kLibScsiIdB is the second scsi_id, run only when the first prints
// nothing.
constexpr const char *kScsiIdB = "/sbin/scsi_id -g -u -s /block/sdb 2> /dev/null";
constexpr const char *kScsiIdC = "/sbin/scsi_id -g -u -s /block/sdc 2> /dev/null";
constexpr const char *kLibScsiIdB = "/lib/udev/scsi_id --page=0x83 --whitelisted --device=/dev//sdb 2> /dev/null";
constexpr const char *kTrigger = "/sbin/udevadm trigger";

class LunNames : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Host 5 has target 0 with LUN 0 on sdb, LUN 1 with no block device and LUN 2 on sdq1,
        // target 1 with LUN 0 on sdc, and one NVMe subsystem.
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kLunFleet));
        dv_debug = 0;
        is_udevadm = 1;
        // The rules directory must exist before a set can write the rules file.
        fs::create_directories(sim->map_path("/etc/udev/rules.d"));
        sim->on_command(kScsiIdB, G1 + "\n");
        // sdc's answer has a junk first line, which shows that the identifier is taken from the
        // last line printed.
        sim->on_command(kScsiIdC, "garbage first\n" + G2 + "\n");
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        // Marking after the open leaves the commands run during the load out of every later check.
        mark();
    }
    void TearDown() override
    {
        // The library is unloaded only when it was loaded, so the next test starts a fresh load.
        if (api_priv_database)
            dvapi_unload_lib();
        sim.reset();
        is_udevadm = 1;
    }
    // The commands run since the last mark (the load runs its own first).
    void mark() { marked = sim->commands().size(); }
    std::vector<std::string> commands() const
    {
        auto all = sim->commands();
        // Only the commands recorded after the last mark are returned.
        return std::vector<std::string>(all.begin() + static_cast<long>(marked), all.end());
    }
    std::string rules() const { return file(DV_UDEV_RULES_FILE); }
    std::string file(const char *path) const
    {
        // Reads the whole file through the simulator's path mapping.
        std::ifstream in(sim->map_path(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void put_rules(const std::string &text) const
    {
        std::ofstream(sim->map_path(DV_UDEV_RULES_FILE), std::ios::binary) << text;
    }
    uint32_t set(uint16_t tgt, uint16_t lun, const char *names)
    {
        // The calls take a non-const byte pointer, hence the casts on the caller's literal.
        return SDSetLunUdevName(h, 0, tgt, lun, reinterpret_cast<SD_UINT8 *>(const_cast<char *>(names)));
    }
    uint32_t del(uint16_t tgt, uint16_t lun, const char *names)
    {
        return SDDeleteLunUdevName(h, 0, tgt, lun, reinterpret_cast<SD_UINT8 *>(const_cast<char *>(names)));
    }
    uint32_t get(uint16_t tgt, uint16_t lun, char (&out)[DV_UDEV_NAME_SIZE])
    {
        // The get writes up to DV_UDEV_NAME_SIZE bytes into the caller's buffer.
        return SDGetLunUdevName(h, 0, tgt, lun, reinterpret_cast<SD_UINT8 *>(out));
    }

    std::unique_ptr<dvsim::Sim> sim;
    int h = 0;
    size_t marked = 0;
};

TEST_F(LunNames, SetGetAndDeleteThroughTheRulesFile)
{
    put_rules("# kept\n");
    // A set on target 0, LUN 0 runs scsi_id on sdb, edits the file, then triggers udev.
    ASSERT_EQ(set(0, 0, "a b"), 0u);
    EXPECT_EQ(rules(), "# kept\n" + part_line(G1, "a_part%n b_part%n ") + disk_line(G1, "a b "));
    // The backup holds the file as it was before the edit.
    EXPECT_EQ(file(DV_UDEV_RULES_BACKUP), "# kept\n") << "the file as it was before";
    EXPECT_EQ(commands(), (std::vector<std::string>{kScsiIdB, kTrigger}));

    // The second LUN: its identifier is the last line scsi_id printed.
    ASSERT_EQ(set(1, 0, "c"), 0u);
    EXPECT_NE(rules().find(disk_line(G2, "c ")), std::string::npos);

    char out[DV_UDEV_NAME_SIZE];
    // Filling the buffer with 'Z' makes a missing terminator visible in the string compare.
    std::memset(out, 'Z', sizeof out);
    ASSERT_EQ(get(0, 0, out), 0u);
    EXPECT_STREQ(out, "a b ");
    ASSERT_EQ(get(1, 0, out), 0u);
    EXPECT_STREQ(out, "c ");

    // Removing "a" leaves "b" on both of G1's lines; G2's lines are untouched.
    ASSERT_EQ(del(0, 0, "a"), 0u);
    EXPECT_EQ(rules(), "# kept\n" + part_line(G1, "b_part%n ") + disk_line(G1, "b ") + part_line(G2, "c_part%n ") +
                           disk_line(G2, "c "));
    ASSERT_EQ(del(0, 0, "b"), 0u);
    // No rule left for the LUN: the output stays as it was.
    std::strcpy(out, "old");
    ASSERT_EQ(get(0, 0, out), 0u);
    EXPECT_STREQ(out, "old");
    // A get never triggers udev.
    for (const auto &c : commands())
        EXPECT_TRUE(c == kTrigger || c == kScsiIdB || c == kScsiIdC) << c;
}

// Two processes naming two LUNs at once: each name a set reported is in the
// file afterwards, round after round.
TEST_F(LunNames, TwoProcessesSettingAtOnceLoseNoName)
{
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        put_rules("# kept\n");
        // Both sets run at once around the rules file; each must report success and each LUN's
        // whole-disk rule must be in the file afterwards.
        const hostrace::Outcome o = hostrace::race(
            *sim, DV_UDEV_RULES_FILE, [&] { return set(0, 0, "a") == 0; }, [&] { return set(1, 0, "c") == 0; });
        ASSERT_EQ(o.first, 0) << o.ends;
        ASSERT_EQ(o.second, 0) << o.ends;
        const std::string now = rules();
        ASSERT_NE(now.find(disk_line(G1, "a ")), std::string::npos) << now;
        ASSERT_NE(now.find(disk_line(G2, "c ")), std::string::npos) << now;
    }
}

TEST_F(LunNames, TheSecondScsiIdRunsOnlyWhenTheFirstPrintedNothing)
{
    struct Row {
        const char *name;
        std::string first, second;
        uint32_t want;
        std::vector<std::string> commands;
    } rows[] = {
        {"the first answers", G1 + "\n", "other\n", 0, {kScsiIdB, kTrigger}},
        {"the first prints nothing", "", G2 + "\n", 0, {kScsiIdB, kLibScsiIdB, kTrigger}},
        {"a blank line is no identifier", "\n", G2 + "\n", 0, {kScsiIdB, kLibScsiIdB, kTrigger}},
        {"neither answers: failed, still triggered", "", "", SDERR_CONFIG_FAILED, {kScsiIdB, kLibScsiIdB, kTrigger}},
        {"an identifier that would break the rule", "a\", RUN+=\"x\n", "", SDERR_CONFIG_FAILED, {kScsiIdB, kTrigger}},
        {"an identifier over 511 characters", std::string(600, 'g') + "\n", "", SDERR_CONFIG_FAILED,
         {kScsiIdB, kTrigger}},
    };
    for (const Row &r : rows) {
        // Each row starts from an empty rules file with its own scsi_id answers, and the mark
        // limits the check to that row's commands.
        put_rules("");
        sim->on_command(kScsiIdB, r.first);
        sim->on_command(kLibScsiIdB, r.second);
        mark();
        EXPECT_EQ(set(0, 0, "n"), r.want) << r.name;
        EXPECT_EQ(commands(), r.commands) << r.name;
        // A failed set leaves the rules file empty.
        if (r.want != 0) {
            EXPECT_EQ(rules(), "") << r.name;
        }
    }
}

TEST_F(LunNames, GatesAndLunsWithoutAPlainDiskName)
{
    char out[DV_UDEV_NAME_SIZE] = "old";
    // A bad handle first, then a NULL name.
    EXPECT_EQ(SDSetLunUdevName(h + 50, 0, 0, 0, nullptr), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDSetLunUdevName(h, 0, 0, 0, nullptr), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDDeleteLunUdevName(h, 0, 0, 0, nullptr), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetLunUdevName(h, 0, 0, 0, nullptr), SDERR_INVALID_PARAMETER);
    // None of these gate failures runs a command.
    EXPECT_TRUE(commands().empty()) << "no gate failure triggers udev";

    // A LUN without a block device, and one whose name is no plain disk
    // name: failed, with no scsi_id command, the trigger still run.
    put_rules("# x\n");
    // LUN 1 has no block device; LUN 2's sdq1 names a partition, not a plain disk.
    EXPECT_EQ(set(0, 1, "n"), SDERR_CONFIG_FAILED);
    // Error and flow tracing go to stderr, which the test captures to look for its three lines.
    dv_debug = DV_DBG_ERR | DV_DBG_FLOW;
    testing::internal::CaptureStderr();
    EXPECT_EQ(set(0, 2, "n"), SDERR_CONFIG_FAILED);
    dv_debug = 0;
    const std::string trace = testing::internal::GetCapturedStderr();
    for (const char *line : {"dvapi_set_lun_udev_name: valid device name not found.",
                             "SDSetLunUdevName: dvapi_set_lun_udev_name function failed.",
                             "SDSetLunUdevName exiting. status="})
        EXPECT_NE(trace.find(line), std::string::npos) << line << " in\n" << trace;
    EXPECT_EQ(del(0, 2, "n"), SDERR_CONFIG_FAILED);
    EXPECT_EQ(get(0, 2, out), SDERR_CONFIG_FAILED);
    // The two sets and the delete each trigger once; the get triggers nothing.
    EXPECT_EQ(commands(), (std::vector<std::string>{kTrigger, kTrigger, kTrigger}));
    EXPECT_EQ(rules(), "# x\n");
    // The failed get leaves the caller's "old" in place.
    EXPECT_STREQ(out, "old");

    // No rules file: a get fails, a set makes one.
    fs::remove(sim->map_path(DV_UDEV_RULES_FILE));
    // Without a rules file the get fails, while the set creates the file.
    EXPECT_EQ(get(0, 0, out), SDERR_CONFIG_FAILED);
    EXPECT_EQ(set(0, 0, "n"), 0u);
    EXPECT_EQ(rules(), part_line(G1, "n_part%n ") + disk_line(G1, "n "));

    // NVMe targets follow the SCSI targets once the port's list is read.
    std::vector<uint8_t> bytes(sizeof(DEVICEINFO) + 8 * sizeof(DEVICEINFOENTRY), 0);
    // Reading the port database gives the NVMe target the id 2, after SCSI targets 0 and 1.
    ASSERT_EQ(SDGetPortDatabase(h, 7, reinterpret_cast<DEVICEINFO *>(bytes.data()), static_cast<uint32_t>(bytes.size())),
              0u);
    ASSERT_TRUE(dvapi_is_nvme_target_by_tgtid(check_handle(static_cast<uint32_t>(h)), 2));
    // All three calls refuse an NVMe target.
    EXPECT_EQ(set(2, 1, "n"), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(del(2, 1, "n"), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(get(2, 1, out), SDERR_NOT_SUPPORTED);

    // A VMware host: set and delete refused, get served.
    sim->set_uname_mode(dvsim::UnameMode::esx);
    mark();
    EXPECT_EQ(set(0, 0, "m"), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(del(0, 0, "n"), SDERR_NOT_SUPPORTED);
    EXPECT_TRUE(commands().empty()) << "nothing run";
    ASSERT_EQ(get(0, 0, out), 0u);
    EXPECT_STREQ(out, "n ");
}

TEST_F(LunNames, TriggerByWhatTheHostHas)
{
    struct Row {
        bool udevtrigger, udevadm;
        std::vector<std::string> commands;
    } rows[] = {
        {true, true, {"/sbin/udevtrigger"}},
        {false, true, {kTrigger}},
        {false, false, {}},
    };
    for (const Row &r : rows) {
        for (auto [path, present] : {std::pair{"/sbin/udevtrigger", r.udevtrigger}, std::pair{"/sbin/udevadm", r.udevadm}}) {
            // Each row creates or removes the two host files in the simulator before calling the
            // trigger.
            if (present)
                std::ofstream(sim->map_path(path)) << "";
            else
                fs::remove(sim->map_path(path));
        }
        mark();
        dvapi_udevtrigger();
        EXPECT_EQ(commands(), r.commands);
    }
}

TEST_F(LunNames, LunMaskCallsAlwaysRefuse)
{
    DESTINATIONADDRESS addr{};
    uint8_t buf[8] = {};
    // The handle is never checked: 0, a valid handle and a bad one, with or without null pointers,
    // all get SDERR_NOT_SUPPORTED.
    for (int handle : {0, h, h + 50}) {
        EXPECT_EQ(SDGetHbaTargetLunMaskFC(handle, 0, &addr, 0, buf, sizeof buf), SDERR_NOT_SUPPORTED);
        EXPECT_EQ(SDUpdateHbaTargetLunMaskFC(handle, 0, &addr, 1, buf, sizeof buf), SDERR_NOT_SUPPORTED);
        EXPECT_EQ(SDGetHbaTargetLunMaskFC(handle, 0, nullptr, 0, nullptr, 0), SDERR_NOT_SUPPORTED);
        EXPECT_EQ(SDUpdateHbaTargetLunMaskFC(handle, 0, nullptr, 0, nullptr, 0), SDERR_NOT_SUPPORTED);
    }
}

} // namespace
