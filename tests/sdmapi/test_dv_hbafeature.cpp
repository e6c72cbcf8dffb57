// The driver's options line and the HBA feature calls over the simulator's
// /etc: which file is searched, which lines count, what each feature reports
// and how a switch rewrites the line, with every other line and file kept.
#include "ioctl_fleet.h"

#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_sdapi.h"
#include "tests/sdmapi/host_race.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ioctltest::read_file;
using ioctltest::write_file;

// Fixture for every test here: each test gets a simulator root with an empty /etc and a handle
// opened on device 0, which all the feature calls take through handle().
class HbaFeature : public ioctltest::IoctlLibSim {
protected:
    void SetUp() override
    {
        // etc() builds its paths from sim->root(), so the base set-up runs before the directory is
        // made.
        IoctlSim::SetUp();
        fs::create_directories(etc(""));
        // An ASSERT here ends the set-up, so no test body runs with a handle that failed to open.
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
    }
    // etc("") yields the directory itself, with a trailing slash, for creating and listing /etc.
    std::string etc(const std::string &name) const { return sim->root() + "/etc/" + name; }
    // Empties /etc and lays out the given files.
    void files(std::initializer_list<std::pair<const char *, std::string>> fl)
    {
        // remove_all also clears symlinks and anything a call left behind, so each table row
        // starts from exactly the files it names; files({}) leaves /etc empty.
        for (const auto &e : fs::directory_iterator(etc("")))
            fs::remove_all(e.path());
        for (const auto &[name, text] : fl)
            write_file(etc(name), text);
    }
    // The simulator's command log only grows, so callers take a count before a call and compare
    // the difference.
    size_t depmods() const
    {
        auto c = sim->commands();
        return static_cast<size_t>(std::count(c.begin(), c.end(), "depmod -a"));
    }
    // EXPECT rather than ASSERT, so a failing call still returns the zeroed entry and the row's
    // own checks report against it.
    FEATURE_GET_ENTRY get(uint32_t feature)
    {
        FEATURE_GET_ENTRY e{};
        EXPECT_EQ(SDGetHbaFeature(static_cast<SD_UINT32>(h), feature, &e), 0u);
        return e;
    }
    SD_UINT32 handle() const { return static_cast<SD_UINT32>(h); }

    int h = 0;
};

// Builds /etc for each row and reads "Bind by PID"; Current is 1 only when a Bind=1 line is taken,
// and Attribute switches from 0x62 to 0x72 when the line supplies Bind.
TEST_F(HbaFeature, LineIsSoughtInTheFirstFileOnlyAndCommentsDoNotCount)
{
    struct Row {
        const char *name;
        std::string conf_modules, modprobe_conf;
        bool bind_found; // "Bind by PID" reports Current 1 from the line
    };
    const Row rows[] = {
        {"first existing file only", "alias eth0 e1000\n", "options dvfcdrv Bind=1\n", false},
        {"the line in the first file", "options dvfcdrv Bind=1\n", "", true},
        {"comment", "# options dvfcdrv Bind=1\n", "", false},
        {"comment after blanks", "   #options dvfcdrv Bind=1\n", "", false},
        {"leading blanks and tab", " \t options dvfcdrv Bind=1\n", "", true},
        {"the first of two lines", "options dvfcdrv Bind=1\noptions dvfcdrv Bind=0\n", "", true},
        {"another module", "options dvother Bind=1\n", "", false},
    };
    // Both files are written in every row, even when one is empty; row one shows a present but
    // line-less conf.modules hides the line in modprobe.conf.
    for (const Row &r : rows) {
        files({{"conf.modules", r.conf_modules}, {"modprobe.conf", r.modprobe_conf}});
        FEATURE_GET_ENTRY e = get(DV_FEATURE_BIND_PID);
        EXPECT_EQ(e.Current, r.bind_found ? 1u : 0u) << r.name;
        EXPECT_EQ(e.Attribute, r.bind_found ? 0x72u : 0x62u) << r.name;
    }
    // Later files in the order are read when the earlier ones are missing.
    for (const char *name : {"modprobe.conf.local", "modprobe.conf", "modules.conf"}) {
        // files() removes the other names, so each file is tested as the only one present.
        files({{name, "options dvfcdrv Bind=1\n"}});
        EXPECT_EQ(get(DV_FEATURE_BIND_PID).Current, 1u) << name;
    }

    // A feature write appends to the first file, whatever the later ones hold.
    files({{"conf.modules", "alias eth0 e1000\n"}, {"modprobe.conf", "options dvfcdrv Bind=1\n"}});
    // Value 1 with operation 0; conf.modules has no options line, so a line is appended after a
    // newline, which gives the blank line below because the file already ended in one.
    ASSERT_EQ(SDSetHbaFeature(handle(), DV_FEATURE_BIND_PID, 1, 0), 0u);
    EXPECT_EQ(read_file(etc("conf.modules")), "alias eth0 e1000\n\noptions dvfcdrv Bind=1\n");
    EXPECT_EQ(read_file(etc("modprobe.conf")), "options dvfcdrv Bind=1\n");
}

TEST_F(HbaFeature, EachFeatureReportsItsKeyFromTheLine)
{
    struct Row {
        const char *line;
        // Current and Attribute in table order: 1, 2, 16, 4, 8.
        uint32_t current[5];
        uint32_t attribute[5];
    };
    // Worked rows: ConfigRequired=2 makes feature 16 current, =0 feature 2, and "1abc" reads as 1
    // so feature 1 is current; any ConfigRequired marks features 1, 2 and 16 as read (0x72), while
    // Bind marks 4 and 8.
    const Row rows[] = {
        {"", {0, 1, 2, 1, 0}, {0x62, 0x62, 0x62, 0x62, 0x62}},
        {"options dvfcdrv ConfigRequired=2\n", {0, 0, 1, 1, 0}, {0x72, 0x72, 0x72, 0x62, 0x62}},
        {"options dvfcdrv ConfigRequired=0\n", {0, 1, 0, 1, 0}, {0x72, 0x72, 0x72, 0x62, 0x62}},
        {"options dvfcdrv ConfigRequired=1abc\n", {1, 0, 0, 1, 0}, {0x72, 0x72, 0x72, 0x62, 0x62}},
        {"options dvfcdrv Bind=0\n", {0, 1, 2, 1, 0}, {0x62, 0x62, 0x62, 0x72, 0x72}},
        {"options dvfcdrv Bind=1\n", {0, 1, 2, 0, 1}, {0x62, 0x62, 0x62, 0x72, 0x72}},
        // A value outside 0 and 1 keeps the table's Current, still marked as read.
        {"options dvfcdrv Bind=7\n", {0, 1, 2, 1, 0}, {0x62, 0x62, 0x62, 0x72, 0x72}},
        {"options dvfcdrv Bind=\n", {0, 1, 2, 1, 0}, {0x62, 0x62, 0x62, 0x62, 0x62}},
        {"options dvfcdrv Bind=x\n", {0, 1, 2, 1, 0}, {0x62, 0x62, 0x62, 0x62, 0x62}},
        // The later token wins; one without a number leaves the earlier.
        {"options dvfcdrv Bind=0 Bind=1 Bind=z\n", {0, 1, 2, 0, 1}, {0x62, 0x62, 0x62, 0x72, 0x72}},
    };
    for (const Row &r : rows) {
        files({{"modprobe.conf", r.line}});
        // A 4-byte count followed by six 88-byte entries; NoOfEntries goes in as the room
        // available and comes back as the number written.
        std::vector<uint8_t> buf(4 + 88 * 6);
        auto *list = reinterpret_cast<FEATURE_GET_LIST *>(buf.data());
        list->NoOfEntries = 6;
        ASSERT_EQ(SDGetHbaSupportedFeatureList(handle(), list), 0u) << r.line;
        ASSERT_EQ(list->NoOfEntries, 5u);
        const uint32_t order[5] = {1, 2, 16, 4, 8};
        for (size_t i = 0; i < 5; i++) {
            const FEATURE_GET_ENTRY &e = list->Entry[i];
            EXPECT_EQ(e.Feature, order[i]);
            EXPECT_EQ(e.Current, r.current[i]) << r.line << " feature " << order[i];
            EXPECT_EQ(e.Attribute, r.attribute[i]) << r.line << " feature " << order[i];
            EXPECT_EQ(e.Size, 88u);
            // The single-feature call must give a byte-for-byte copy of the list entry for the
            // same feature.
            FEATURE_GET_ENTRY one = get(order[i]);
            EXPECT_EQ(std::memcmp(&one, &e, sizeof e), 0) << "one feature as in the list";
        }
    }
    EXPECT_STREQ(get(4).BriefDesc, "Bind by WWPN");
    EXPECT_STREQ(get(2).BriefDesc, "Persistent+New");

    // Room for one entry: the count needed, nothing else written.
    FEATURE_GET_LIST small{};
    small.NoOfEntries = 1;
    small.Entry[0].Feature = 99;
    EXPECT_EQ(SDGetHbaSupportedFeatureList(handle(), &small), 0x20000072u);
    EXPECT_EQ(small.NoOfEntries, 5u);
    EXPECT_EQ(small.Entry[0].Feature, 99u);

    FEATURE_GET_ENTRY e{};
    // Feature 3 is not in the table; a null entry, a null list and a handle 40 past the open one
    // each give 0x20000064.
    EXPECT_EQ(SDGetHbaFeature(handle(), 3, &e), 0x20000073u);
    EXPECT_EQ(SDGetHbaFeature(handle(), 4, nullptr), 0x20000064u);
    EXPECT_EQ(SDGetHbaSupportedFeatureList(handle(), nullptr), 0x20000064u);
    EXPECT_EQ(SDGetHbaFeature(handle() + 40, 4, &e), 0x20000064u);
}

TEST_F(HbaFeature, SwitchRewritesTheLineAndKeepsTheRest)
{
    struct Row {
        const char *name;
        std::string before;
        std::vector<FEATURE_SET_ENTRY> set; // one entry: SDSetHbaFeature; else the list call
        bool list;
        uint32_t rc;
        std::string after;
    };
    // A line for the same module that is not an options line, which must survive the rewrite.
    const std::string other = "alias scsi_hostadapter dvfcdrv\n";
    // Worked rows: a tab and runs of blanks come back as single spaces; a value above the maximum
    // still rewrites the line and joins its blanks; every matching line becomes the line built
    // from the first, so "b=2" turns into "a=1 Bind=1".
    const Row rows[] = {
        {"new only", other + "options dvfcdrv x=2 ConfigRequired=0\n", {{16, 1, 0, 0}}, false, 0,
         other + "options dvfcdrv x=2 ConfigRequired=2\n"},
        {"blanks re-joined", "options dvfcdrv\tx=2   ConfigRequired=0\n", {{1, 1, 0, 0}}, false, 0,
         "options dvfcdrv x=2 ConfigRequired=1\n"},
        {"bind by port name drops the token", "options dvfcdrv Bind=1 x=2\n", {{4, 1, 0, 0}}, false, 0,
         "options dvfcdrv x=2\n"},
        {"bind by port name appends Bind=0", "options dvfcdrv x=2\n", {{4, 1, 0, 0}}, false, 0,
         "options dvfcdrv x=2 Bind=0\n"},
        {"bind by id", "options dvfcdrv x=2\n", {{8, 1, 0, 0}}, false, 0, "options dvfcdrv x=2 Bind=1\n"},
        {"value 0 keeps the loaded token", "options dvfcdrv Bind=1\n", {{8, 0, 0, 0}}, false, 0,
         "options dvfcdrv Bind=1\n"},
        {"above the maximum: rewritten unchanged", "options dvfcdrv  ConfigRequired=0\n", {{1, 5, 0, 0}}, false, 0,
         "options dvfcdrv ConfigRequired=0\n"},
        {"every matching line replaced", "options dvfcdrv a=1\n#x\noptions dvfcdrv b=2\n", {{8, 1, 0, 0}}, false, 0,
         "options dvfcdrv a=1 Bind=1\n#x\noptions dvfcdrv a=1 Bind=1\n"},
        // The words after the prefix stay whole on an indented line.
        {"indented line", "  options dvfcdrv Bind=0 x=2\n", {{16, 1, 0, 0}}, false, 0,
         "options dvfcdrv Bind=0 x=2 ConfigRequired=2\n"},
        {"no line: appended", "alias a b", {{8, 1, 0, 0}}, false, 0, "alias a b\noptions dvfcdrv Bind=1\n"},
        {"list: other keys go to 0", "options dvfcdrv ConfigRequired=1\n", {{8, 1, 0, 0}}, true, 0,
         "options dvfcdrv ConfigRequired=0 Bind=1\n"},
        {"list: later entries win", "options dvfcdrv\n", {{1, 1, 0, 0}, {16, 1, 0, 0}, {4, 1, 1, 0}}, true, 0,
         "options dvfcdrv ConfigRequired=2\n"},
        {"list: a bad operation after valid entries", "options dvfcdrv ConfigRequired=1\n",
         {{8, 1, 0, 0}, {1, 1, 2, 0}}, true, 0x20000064, "options dvfcdrv ConfigRequired=1\n"},
        {"list: an unknown feature", "options dvfcdrv ConfigRequired=1\n", {{8, 1, 0, 0}, {3, 1, 0, 0}}, true,
         0x20000073, "options dvfcdrv ConfigRequired=1\n"},
        {"bad operation", "options dvfcdrv Bind=1\n", {{8, 1, 2, 0}}, false, 0x20000064, "options dvfcdrv Bind=1\n"},
        {"unknown feature", "options dvfcdrv Bind=1\n", {{32, 1, 0, 0}}, false, 0x20000073,
         "options dvfcdrv Bind=1\n"},
    };
    for (const Row &r : rows) {
        files({{"modprobe.conf", r.before}});
        size_t before = depmods();
        SD_UINT32 rc;
        if (r.list) {
            // The set list is a 4-byte count followed by 16 bytes per entry, copied straight from
            // the row's entries.
            std::vector<uint8_t> buf(4 + 16 * r.set.size());
            auto *list = reinterpret_cast<FEATURE_SET_LIST *>(buf.data());
            list->NoOfEntries = static_cast<uint32_t>(r.set.size());
            std::memcpy(list->Entry, r.set.data(), 16 * r.set.size());
            rc = SDSetHbaFeatureList(handle(), list);
        } else {
            rc = SDSetHbaFeature(handle(), r.set[0].Feature, r.set[0].Value, r.set[0].Operation);
        }
        // Failing list rows name a valid entry first and still leave the file as it was, so every
        // entry is checked before anything is written.
        EXPECT_EQ(rc, r.rc) << r.name;
        EXPECT_EQ(read_file(etc("modprobe.conf")), r.after) << r.name;
        // One "depmod -a" per successful set and none for a rejected one.
        EXPECT_EQ(depmods() - before, r.rc == 0 ? 1u : 0u) << r.name;
        // Only modprobe.conf may remain in /etc after each call, whether it succeeded or failed.
        for (const auto &e : fs::directory_iterator(etc("")))
            EXPECT_EQ(e.path().filename(), "modprobe.conf") << r.name << ": a private file was left";
    }
}

// Two processes switching two features at once: both switches are on the
// options line afterwards, round after round.
TEST_F(HbaFeature, TwoProcessesSwitchingAtOnceLoseNoSwitch)
{
    // The interleaving of the two processes differs from run to run, so the race is repeated for
    // 100 rounds.
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        // Both keys start at 0, so each switch shows on the line only if its write survives the
        // other's.
        files({{"modprobe.conf", "alias scsi_hostadapter dvfcdrv\noptions dvfcdrv ConfigRequired=0 Bind=0\n"}});
        const hostrace::Outcome o = hostrace::race(
            *sim, "/etc/modprobe.conf", [&] { return SDSetHbaFeature(handle(), DV_FEATURE_BIND_PID, 1, 0) == 0; },
            [&] { return SDSetHbaFeature(handle(), DV_FEATURE_PERSISTENT_ONLY, 1, 0) == 0; });
        // Both sides must end with 0; o.ends is printed when one does not.
        ASSERT_EQ(o.first, 0) << o.ends;
        ASSERT_EQ(o.second, 0) << o.ends;
        // ConfigRequired=1 comes from "persistent only" and Bind=1 from "bind by PID"; losing
        // either write fails the round.
        ASSERT_EQ(read_file(etc("modprobe.conf")),
                  "alias scsi_hostadapter dvfcdrv\noptions dvfcdrv ConfigRequired=1 Bind=1\n");
    }
}

// Each feature at its Maximum and one above: the value above is out of range
// and changes nothing (the line is written back as it was).
TEST_F(HbaFeature, EachFeatureAtItsMaximumAndOneAbove)
{
    const std::string before = "options dvfcdrv ConfigRequired=2 Bind=0\n";
    struct Row {
        uint32_t feature;
        std::string at_max; // the line after a set with Value = Maximum
    } rows[] = {
        {DV_FEATURE_PERSISTENT_ONLY, "options dvfcdrv ConfigRequired=1 Bind=0\n"},
        {DV_FEATURE_PERSISTENT_NEW, "options dvfcdrv ConfigRequired=0 Bind=0\n"},
        // Its Maximum is 2, and only the value 1 enables.
        {DV_FEATURE_NEW_ONLY, before},
        {DV_FEATURE_BIND_WWPN, "options dvfcdrv ConfigRequired=2\n"},
        {DV_FEATURE_BIND_PID, "options dvfcdrv ConfigRequired=2 Bind=1\n"},
    };
    for (const Row &r : rows) {
        // Maximum is read from the feature's own entry rather than written into the table, so the
        // test follows whatever limit the get reports.
        const FEATURE_GET_ENTRY row = get(r.feature);
        SCOPED_TRACE(row.Feature);
        files({{"modprobe.conf", before}});
        EXPECT_EQ(SDSetHbaFeature(handle(), r.feature, row.Maximum, 0), 0u);
        EXPECT_EQ(read_file(etc("modprobe.conf")), r.at_max);
        files({{"modprobe.conf", before}});
        // One above Maximum still returns 0, and the file's text matches the original exactly.
        EXPECT_EQ(SDSetHbaFeature(handle(), r.feature, row.Maximum + 1, 0), 0u);
        EXPECT_EQ(read_file(etc("modprobe.conf")), before);
    }
}

TEST_F(HbaFeature, NothingToWriteToFailsVisibly)
{
    // No file at all: the table's values, and a set that cannot write.
    files({});
    // With no file the table's defaults come back, and Attribute stays 0x62 because nothing was
    // read.
    FEATURE_GET_ENTRY e = get(DV_FEATURE_BIND_WWPN);
    EXPECT_EQ(e.Current, 1u);
    EXPECT_EQ(e.Attribute, 0x62u);
    size_t before = depmods();
    // The set fails but depmod still runs once, and no conf.modules is created to hold the line.
    EXPECT_EQ(SDSetHbaFeature(handle(), DV_FEATURE_BIND_PID, 1, 0), 0x20000078u);
    EXPECT_EQ(depmods() - before, 1u);
    EXPECT_FALSE(fs::exists(etc("conf.modules")));

    // A link in the first place: refused, the link and its target as they were.
    files({{"real.conf", "options dvfcdrv Bind=0\n"}});
    // modprobe.conf is a symlink, so the set is refused and neither the link nor real.conf
    // changes.
    fs::create_symlink(etc("real.conf"), etc("modprobe.conf"));
    EXPECT_EQ(SDSetHbaFeature(handle(), DV_FEATURE_BIND_PID, 1, 0), 0x20000078u);
    EXPECT_TRUE(fs::is_symlink(etc("modprobe.conf")));
    EXPECT_EQ(read_file(etc("real.conf")), "options dvfcdrv Bind=0\n");

    // An options line too long to take is neither read nor replaced.
    const std::string huge = "options dvfcdrv Bind=1 " + std::string(70000, 'a') + "\n";
    files({{"modprobe.conf", huge}});
    EXPECT_EQ(SDGetHbaFeature(handle(), DV_FEATURE_BIND_PID, &e), 0x20000078u);
    EXPECT_EQ(SDSetHbaFeature(handle(), DV_FEATURE_NEW_ONLY, 1, 0), 0x20000078u);
    EXPECT_EQ(read_file(etc("modprobe.conf")), huge);

    // A module name that is no plain name never reaches a search or a path.
    files({{"modprobe.conf", "options dvfcdrv Bind=1\n"}});
    // The port's model string is what the calls search for: a model with a blank and a slash makes
    // the get, the set and the line lookup all fail, while restoring "dvfcdrv" finds the line
    // again.
    dvapi_priv_database *port = check_handle(handle());
    ASSERT_TRUE(port && port->phy_info);
    std::snprintf(port->phy_info->model, sizeof port->phy_info->model, "%s", "dv fc/x");
    EXPECT_EQ(SDGetHbaFeature(handle(), DV_FEATURE_BIND_PID, &e), 0x20000078u);
    EXPECT_EQ(SDSetHbaFeature(handle(), DV_FEATURE_BIND_PID, 1, 0), 0x20000078u);
    EXPECT_EQ(read_file(etc("modprobe.conf")), "options dvfcdrv Bind=1\n");
    char line[DV_OPTLINE_BUF];
    EXPECT_EQ(dvapi_get_drv_param_optline(port, line), 0x20000078u);
    std::snprintf(port->phy_info->model, sizeof port->phy_info->model, "%s", "dvfcdrv");
    // A null buffer is rejected even with a valid model.
    EXPECT_EQ(dvapi_get_drv_param_optline(port, nullptr), 0x20000064u);
    // The line comes back whole, newline included, in a buffer of DV_OPTLINE_BUF bytes.
    ASSERT_EQ(dvapi_get_drv_param_optline(port, line), 0u);
    EXPECT_STREQ(line, "options dvfcdrv Bind=1\n");
}

} // namespace
