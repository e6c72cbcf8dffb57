// The persistent failover calls end to end over the simulator's /etc and
// conf module: a set then a get through the public calls on a driver with the
// new store and on one with the old store, what a write keeps of the store it
// starts from, the old options line's switch, and the list and delete calls
// over two driver modules.
#include "ioctl_fleet.h"

#include "conf_module_fixture.h"

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_lbpolicy.h"
#include "sdmapi/dv_persist.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_store_line.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/utsname.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ioctltest::read_file;
using ioctltest::write_file;

// The conf module's path under the simulator root; its release part matches the 6.1.0 that SetUp
// gives the simulated uname.
const char *kModule = "/lib/modules/6.1.0/kernel/drivers/scsi/dvfcdrv/dvfcdrv_conf.ko";

// Two lowercase hex digits per byte, so an 8-byte name gives 16 characters.
std::string hex(const uint8_t *v, size_t n = 8)
{
    std::string s;
    // Room for two digits and the terminating NUL that snprintf always writes.
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", v[i]);
        s += b;
    }
    return s;
}

// Builds an 8-byte name from a kind byte and a last byte around fixed middle bytes; the tests use
// kind 0x50 for node names and 0x51 for port names, so wwn(v, 0x51, 2) gives 5100000e1e000002.
void wwn(uint8_t (&out)[8], uint8_t kind, uint8_t last)
{
    const uint8_t v[8] = {kind, 0, 0, 0x0e, 0x1e, 0, 0, last};
    std::memcpy(out, v, 8);
}

std::string wwn_hex(uint8_t kind, uint8_t last)
{
    uint8_t v[8];
    wwn(v, kind, last);
    return hex(v);
}

// The tokens of one target (no masks) of slot `n`.
std::string target_tokens(uint32_t n, uint32_t tid, uint8_t last, const std::string &extra = "",
                          const char *control = "11")
{
    // For n = 0 and tid = 4 the prefix is "scsi-dva0-tgt-4-di-0-". Each token ends in a backslash
    // and semicolon, and `extra` goes between the port and control tokens, as the merge test's pid
    // and lun-disabled tokens do.
    const std::string head = "scsi-dva" + std::to_string(n) + "-tgt-" + std::to_string(tid) + "-di-0-";
    return head + "node=" + wwn_hex(0x50, last) + "\\;" + head + "port=" + wwn_hex(0x51, last) + "\\;" + extra +
           head + "control=" + control + "\\;";
}

std::string adapter_token(uint32_t n, const std::string &name)
{
    // For example, adapter_token(0, me) gives "scsi-dva0-adapter-port=<16 hex digits>\;".
    return "scsi-dva" + std::to_string(n) + "-adapter-port=" + name + "\\;";
}

std::string lb_token(uint32_t type, uint32_t key, uint8_t last)
{
    // The target is named by its port name (kind 0x51), so lb_token(2, 0, 1) ties type 2 to the
    // target whose port name ends in 01.
    return "scsi-lbtype-" + std::to_string(type) + "-key" + std::to_string(key) + "-tgtname=" + wwn_hex(0x51, last) +
           "\\;";
}

// A target entry for target `last` with target id `tid`.
void set_target(FOPORTSUMMARYENTRY &e, uint8_t last, uint8_t tid, uint8_t control = 0x11)
{
    // Node and port names share the same last byte, so one byte identifies a target throughout the
    // tests.
    wwn(e.NodeName, 0x50, last);
    wwn(e.PortName, 0x51, last);
    e.TargetId = tid;
    e.MultipathControl = control;
}

// Fixture that opens device 0 on the simulator, gives it a conf module with room, and keeps the
// handle, port 0's record and its port name for the set and get calls.
class Persist : public ioctltest::IoctlLibSim {
protected:
    void SetUp() override
    {
        // The base setup has to run first so that `sim` and `drv` exist for the steps below.
        IoctlSim::SetUp();
        struct utsname u {};
        std::snprintf(u.release, sizeof u.release, "%s", "6.1.0");
        sim->set_uname(u);
        // The module is written before the device is opened, so the open sees a conf module with
        // room from the start.
        module_with_room(60000);
        fs::create_directories(etc(""));
        // Every persistent call below goes through this handle.
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        port0 = dvapi_get_api_priv_inst_from_user_instance(0);
        ASSERT_TRUE(port0);
        // No preferred tokens: the lines stay short.
        for (uint32_t i = 0; dvapi_get_api_priv_inst_from_user_instance(i); i++)
            dvapi_get_api_priv_inst_from_user_instance(i)->drvr_attr = 0;
        // The HBA data names port 0 by its WWPN. `me` is the same name in hex, used to build this
        // port's adapter token in expected store text.
        std::memcpy(hba.PortName, port0->wwpn, 8);
        me = hex(port0->wwpn);
    }
    std::string etc(const std::string &name) const { return sim->root() + "/etc/" + name; }
    std::string store() const { return etc("dvfcdrv.conf"); }
    std::string module_text() const
    {
        std::string t;
        return dvapi_get_opt_vals("dvfcdrv", t) == 0 ? t : "<none>";
    }
    void module_with_room(size_t room)
    {
        // The module's table holds one options entry with empty text and `room` as its space.
        // Later tests rewrite it with the store's text so the file and module agree before a
        // write.
        conftest::write_module(sim->root() + kModule, 8192, 512,
                               conftest::table("dvfcdrv_conf", {conftest::options("", room)}));
    }
    // A module whose table names another driver: its text is not read, and
    // a write leaves it alone (with a message).
    void module_without_store()
    {
        conftest::write_module(sim->root() + kModule, 8192, 512, conftest::table("other_conf", {}));
    }
    size_t depmods() const
    {
        // The simulator records each command it runs. Tests compare this count before and after a
        // call to see that a store write reran depmod once, or not at all.
        auto c = sim->commands();
        return static_cast<size_t>(std::count(c.begin(), c.end(), "depmod -a"));
    }
    // The driver of port 0 reports 6.6.0 with this beta.
    void beta(uint8_t b)
    {
        // Clearing the new-store feature bit leaves the version to choose the store. The first
        // test shows beta 9 writing the new store file and beta 8 writing an options line in
        // modules.conf.
        drv->port(5).specifics.DrvVer = {6, 6, 0, b, {}};
        port0->features &= ~DV_FEAT_NEW_CFG_STORE;
    }
    uint32_t set_targets(const std::vector<std::pair<uint8_t, uint8_t>> &targets)
    {
        // make_unique value-initializes the buffer, so every entry past EntryCount is zero.
        auto l = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        for (size_t i = 0; i < targets.size(); i++)
            set_target(l->Entry[i], targets[i].first, targets[i].second);
        l->EntryCount = static_cast<uint16_t>(targets.size());
        // Returns the call's status; 0 means the list was stored.
        return ISDFoSetTargetData(h, 0, &hba, l.get(), 1);
    }

    int h = 0;
    dvapi_priv_database *port0 = nullptr;
    FOHBADATA hba{};
    std::string me;
};

// Runs the same set-then-get for the two stores and the two list kinds, then checks what each
// store's file holds.
TEST_F(Persist, SetThenGetGivesTheSameListsOnEitherStore)
{
    struct Row {
        const char *name;
        uint8_t beta;
        bool luns;
    };
    const Row rows[] = {
        {"new store, target list", 9, false},
        {"new store, LUN list", 9, true},
        {"old store, target list", 8, false},
        {"old store, LUN list", 8, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Each row empties /etc so it never sees the files of the row before.
        for (const auto &e : fs::directory_iterator(etc("")))
            fs::remove_all(e.path());
        module_with_room(60000);
        beta(r.beta);
        const bool old = r.beta == 8;
        // The old store needs a modules.conf naming the driver. The new store starts with another
        // adapter's entry (slot 3), so the write's merge can be seen.
        if (old)
            write_file(etc("modules.conf"), "alias scsi_hostadapter dvfcdrv\n");
        else
            write_file(store(), "scsi-dva3-adapter-port=2100000e1e0000aa\\;\n");
        const std::string before = old ? "" : read_file(store());
        // The module is given the file's starting text so a write finds both in agreement.
        if (!old)
            conftest::write_module(sim->root() + kModule, 8192, 512,
                                   conftest::table("dvfcdrv_conf", {conftest::options(before, 60000)}));

        auto tg = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        auto lu = std::make_unique<FOLUNDATALIST>();
        // Target 2 gets control 0x10, which differs from the 0x11 default.
        set_target(tg->Entry[0], 1, 4);
        set_target(tg->Entry[1], 2, 6, 0x10);
        // Port id bytes 01, 00, EF (byte 1 stays zero) are what the new store writes as
        // "-pid=0100ef".
        tg->Entry[0].PortId[0] = 0x01;
        tg->Entry[0].PortId[2] = 0xEF;
        tg->EntryCount = 2;
        for (int i = 0; i < 2; i++) {
            FOEXTERNALLUNDATAENTRY &d = lu->DataEntry[i];
            std::memcpy(d.NodeName, tg->Entry[i].NodeName, 8);
            std::memcpy(d.PortName, tg->Entry[i].PortName, 8);
            d.TargetId = tg->Entry[i].TargetId;
            // 0xC0 leaves bit 0x80 set in every LUN byte. Setting bytes 5 and 4000 of target 2 to
            // 0x40 clears it, and the reads below expect those two LUNs, and only those, to come
            // back without it.
            std::memset(d.Data, 0xC0, sizeof d.Data);
        }
        lu->DataEntry[1].Data[5] = 0x40;
        lu->DataEntry[1].Data[4000] = 0x40;
        lu->EntryCount = 2;
        size_t d0 = depmods();
        // Either set call must rerun depmod exactly once.
        ASSERT_EQ(r.luns ? ISDFoSetLunData(h, 0, &hba, lu.get(), 1) : ISDFoSetTargetData(h, 0, &hba, tg.get(), 1), 0u);
        EXPECT_EQ(depmods() - d0, 1u);

        auto tg2 = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        auto lu2 = std::make_unique<FOLUNDATALIST>();
        // Both lists are read back whichever list was set, so each list has to be rebuilt from the
        // same stored targets.
        ASSERT_EQ(ISDFoGetTargetData(h, 0, &hba, tg2.get(), 1), 0u);
        ASSERT_EQ(ISDFoGetLunData(h, 0, &hba, lu2.get(), 1), 0u);
        ASSERT_EQ(tg2->EntryCount, 2u);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(hex(tg2->Entry[i].NodeName), hex(tg->Entry[i].NodeName)) << i;
            EXPECT_EQ(hex(tg2->Entry[i].PortName), hex(tg->Entry[i].PortName)) << i;
            EXPECT_EQ(tg2->Entry[i].TargetId, tg->Entry[i].TargetId) << i;
            EXPECT_EQ(hex(lu2->DataEntry[i].PortName), hex(tg->Entry[i].PortName)) << i;
        }
        // A LUN list brings no port id or control byte: those stay at a new
        // target's defaults.
        EXPECT_EQ(tg2->Entry[0].MultipathControl, r.luns ? 0 : 0x11);
        EXPECT_EQ(tg2->Entry[0].PortId[2], r.luns ? 0 : 0xEF);
        // The masks follow the target they were set for; a target list brings
        // none, so its targets start with every LUN enabled.
        EXPECT_EQ(lu2->DataEntry[1].Data[5] & 0x80, r.luns ? 0 : 0x80);
        EXPECT_EQ(lu2->DataEntry[1].Data[4000] & 0x80, r.luns ? 0 : 0x80);
        EXPECT_EQ(lu2->DataEntry[1].Data[6] & 0x80, 0x80);
        EXPECT_EQ(lu2->DataEntry[0].Data[5] & 0x80, 0x80);

        if (old) {
            const std::string conf = read_file(etc("modules.conf"));
            // The old store's line is appended after a blank line following the existing alias,
            // with ConfigRequired=1 ahead of the inline list.
            EXPECT_EQ(conf.find("alias scsi_hostadapter dvfcdrv\n\noptions dvfcdrv ConfigRequired=1 dv2xopts=scsi-dva"),
                      0u)
                << conf;
            // With the old store, no new store file is created.
            EXPECT_FALSE(fs::exists(store()));
        } else {
            const std::string text = read_file(store());
            EXPECT_EQ(module_text(), text) << "the file and the module hold the same line";
            // The backup holds the store as it was before this write.
            EXPECT_EQ(read_file(store() + ".bak"), before);
            EXPECT_NE(text.find("scsi-dva3-adapter-port=2100000e1e0000aa\\;"), std::string::npos)
                << "another adapter's entry stays";
            // Only a target list carries port ids, so a pid token appears only in the target-list
            // rows.
            EXPECT_EQ(text.find("-pid=0100ef") != std::string::npos, !r.luns) << text;
            EXPECT_EQ(text.find("-pid=") != std::string::npos, !r.luns) << text;
        }
    }
}

TEST_F(Persist, MergeMovesTargetsByPortNameAndNewTargetsStartAtTheDefaults)
{
    // Stored for this port: targets 1 (LUN 5 disabled) and 2 (LUN 7
    // disabled), with port ids.
    const std::string off5 = std::string(62, '0') + "20", off7 = std::string(62, '0') + "80";
    const std::string t1 = "scsi-dva0-tgt-4-di-0-";
    const std::string t2 = "scsi-dva0-tgt-6-di-0-";
    write_file(store(), adapter_token(0, me) +
                            target_tokens(0, 4, 1, t1 + "pid=010101\\;" + t1 + "lun-disabled=" + off5 + "\\;") +
                            target_tokens(0, 6, 2, t2 + "pid=020202\\;" + t2 + "lun-disabled=" + off7 + "\\;") + "\n");
    module_with_room(60000);
    // The module gets the same text as the file, so the merge starts from one agreed store.
    conftest::write_module(sim->root() + kModule, 8192, 512,
                           conftest::table("dvfcdrv_conf", {conftest::options(read_file(store()), 60000)}));

    // The caller lists target 2 and a new target 3: target 1 goes, target 3
    // takes its place but not its masks.
    ASSERT_EQ(set_targets({{2, 6}, {3, 9}}), 0u);
    const std::string text = read_file(store());
    // Target 1's port name is gone entirely, so none of its tokens survive under target 3's id.
    EXPECT_EQ(text.find(wwn_hex(0x51, 1)), std::string::npos) << text;
    // Target 2 keeps its mask because it is matched by port name, not by its position in the list.
    EXPECT_NE(text.find("scsi-dva0-tgt-6-di-0-lun-disabled=" + off7), std::string::npos) << text;
    EXPECT_EQ(text.find("scsi-dva0-tgt-9-di-0-lun-disabled"), std::string::npos) << text;
    EXPECT_EQ(text.find("scsi-dva0-tgt-9-di-0-pid"), std::string::npos) << text;

    // A LUN list the other way: target 2's control byte stays with it, a
    // new target 4 gets the defaults.
    auto lu = std::make_unique<FOLUNDATALIST>();
    // Entry 0 is a new target (last byte 4, target id 12). Entry 1 is target 2 again under its
    // stored id 6. Both have every LUN enabled.
    for (auto [i, last, tid] : {std::tuple{0, 4, 12}, std::tuple{1, 2, 6}}) {
        FOEXTERNALLUNDATAENTRY &d = lu->DataEntry[i];
        wwn(d.NodeName, 0x50, static_cast<uint8_t>(last));
        wwn(d.PortName, 0x51, static_cast<uint8_t>(last));
        d.TargetId = static_cast<uint8_t>(tid);
        std::memset(d.Data, 0xC0, sizeof d.Data);
    }
    ASSERT_EQ(ISDFoSetLunData(h, 0, &hba, lu.get(), 1), 0u);
    const std::string text2 = read_file(store());
    // Target 2 keeps the 11 control byte that the target list gave it, although a LUN list carries
    // none.
    EXPECT_NE(text2.find("scsi-dva0-tgt-6-di-0-control=11\\;"), std::string::npos) << text2;
    // A target first added by a LUN list gets control 00 and no pid.
    EXPECT_NE(text2.find("scsi-dva0-tgt-12-di-0-control=00\\;"), std::string::npos) << text2;
    EXPECT_EQ(text2.find("scsi-dva0-tgt-12-di-0-pid"), std::string::npos) << text2;
    EXPECT_EQ(text2.find(wwn_hex(0x51, 3)), std::string::npos) << "target 3 is not in the LUN list";
}

TEST_F(Persist, WriteStartsFromTheStoreItFindsOrRefuses)
{
    // The module holds no copy of the store, so the file is where the store
    // is read from.
    const std::string other = adapter_token(5, "2100000e1e0000bb") + target_tokens(5, 1, 0x77);
    const std::string inline_line = "options dvfcdrv ConfigRequired=1 dv2xopts=" + adapter_token(0, me) + "\n";
    struct Row {
        const char *name;
        std::string store;          // "" no file
        std::string modules_conf;   // "" no file
        uint32_t rc;
        bool other_kept;            // the other adapter is in the written store
    };
    // Text that fills the whole store buffer is refused instead of being truncated.
    const std::string big(DV_STORE_TEXT_SIZE, 'x');
    const Row rows[] = {
        {"no old file: the store file is read", other + "\n", "", 0, true},
        {"old file without an inline list", other + "\n", "options dvfcdrv ConfigRequired=1\n", 0, true},
        {"old file with an inline list in force", other + "\n", inline_line, 0, false},
        {"no store yet", "", "", 0, false},
        {"a store that fills its buffer", big, "", 0x20000078, false},
        {"a store that starts with a digit", "0" + other, "", 0x20000076, false},
        {"a store with a malformed token", other + "scsi-dva5-tgt-1-di-0-node\\;", "", 0x20000078, false},
        {"a malformed load-balancing token", other + "scsi-lbtype-2-key0-tgtname\\;", "", 0x20000078, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto &e : fs::directory_iterator(etc("")))
            fs::remove_all(e.path());
        // The module names another driver, so its text is never read and the file, or an inline
        // list, is the only source.
        module_without_store();
        if (!r.store.empty())
            write_file(store(), r.store);
        if (!r.modules_conf.empty())
            write_file(etc("modules.conf"), r.modules_conf);
        // Stderr is captured and thrown away so that expected messages stay out of the test
        // output.
        testing::internal::CaptureStderr();
        EXPECT_EQ(set_targets({{1, 4}}), r.rc);
        testing::internal::GetCapturedStderr();
        const std::string text = read_file(store());
        if (r.rc != 0) {
            // After a refusal the store is unchanged, no backup is made and modules.conf is left
            // as it was.
            EXPECT_EQ(text, r.store) << "nothing is written";
            EXPECT_FALSE(fs::exists(store() + ".bak"));
            EXPECT_EQ(read_file(etc("modules.conf")), r.modules_conf);
            continue;
        }
        // This port's adapter token is followed directly by the new target with no masks and
        // control 11.
        EXPECT_NE(text.find(adapter_token(0, me) + target_tokens(0, 4, 1)), std::string::npos) << text;
        // Slot 5 survives only when the store file was the source. With an inline list in force
        // that list is read instead, so slot 5 is lost.
        EXPECT_EQ(text.find("2100000e1e0000bb") != std::string::npos, r.other_kept) << text;
        if (r.modules_conf == inline_line) {
            // The inline list is cut and the line switched to dv2xuseextopts=1; the .zbak file
            // keeps the line as it was.
            EXPECT_EQ(read_file(etc("modules.conf")), "options dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n");
            EXPECT_EQ(read_file(etc("modules.conf.zbak")), inline_line);
        }
    }

    // A full table: 32 other adapters, no room for this one.
    std::string full;
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++)
        full += adapter_token(n, "2200000e1e0000" + std::string(n < 16 ? "0" : "") + [&] {
                    char b[3];
                    std::snprintf(b, sizeof b, "%x", n);
                    return std::string(b);
                }());
    write_file(store(), full + "\n");
    // With every slot taken by other adapters the write is refused and the file is left as it was.
    EXPECT_EQ(set_targets({{1, 4}}), 0x20000074u);
    EXPECT_EQ(read_file(store()), full + "\n");
}

TEST_F(Persist, WriteKeepsTheLoadBalancingTypes)
{
    // Two load-balancing types sit after this port's target: type 2 on target 1 and type 3 (key 5)
    // on target 7.
    write_file(store(), adapter_token(0, me) + target_tokens(0, 4, 1) + lb_token(2, 0, 1) + lb_token(3, 5, 7) + "\n");
    conftest::write_module(sim->root() + kModule, 8192, 512,
                           conftest::table("dvfcdrv_conf", {conftest::options(read_file(store()), 60000)}));
    // The write adds target 2 under id 5. It must keep both types and leave the module matching
    // the file.
    ASSERT_EQ(set_targets({{1, 4}, {2, 5}}), 0u);
    const std::string text = read_file(store());
    EXPECT_EQ(module_text(), text);
    EXPECT_NE(text.find(target_tokens(0, 5, 2)), std::string::npos) << text;

    auto list = std::make_unique<FOLBPOLICYLIST>();
    ASSERT_EQ(ISDFoGetLBPolicy(static_cast<uint32_t>(h), 0, list.get(), 1), 0u);
    // The types come back in store order, each naming its target by the last byte of its port
    // name.
    ASSERT_EQ(list->EntryCount, 2u);
    EXPECT_EQ(list->Entry[0].LbType, 2u);
    EXPECT_EQ(list->Entry[0].TargetName[7], 1);
    EXPECT_EQ(list->Entry[1].LbType, 3u);
    EXPECT_EQ(list->Entry[1].TargetName[7], 7);
}

TEST_F(Persist, OldOptionsLineIsSwitchedToTheExternalStore)
{
    // An old-style line with an inline list for slot 0, used by the rows below as the line to be
    // switched.
    const std::string inline_opts = "options dvfcdrv ConfigRequired=1 dv2xopts=" + adapter_token(0, "2100000e1e000001") +
                                    target_tokens(0, 1, 1) + "\n";
    struct Row {
        const char *name;
        const char *file;
        std::string before, after;
        bool zbak;
    };
    const Row rows[] = {
        {"inline list cut", "modules.conf", "alias x y\n" + inline_opts,
         "alias x y\noptions dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n", true},
        {"modprobe file keeps the list", "modprobe.conf", inline_opts, inline_opts, false},
        {"a ConfigRequired= after the list goes with it and is added again", "modules.conf",
         "options dvfcdrv dv2xopts=" + adapter_token(0, "2100000e1e000001") + " ConfigRequired=1\n",
         "options dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n", true},
        {"ConfigRequired= added after the module name", "conf.modules", "options dvfcdrv x=1\n",
         "options dvfcdrv ConfigRequired=1 x=1 dv2xuseextopts=1\n", false},
        {"modprobe file: only ConfigRequired=", "modprobe.conf.local", "  options dvfcdrv x=1",
         "  options dvfcdrv ConfigRequired=1 x=1\n", false},
        {"already switched", "modules.conf", "options dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n",
         "options dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n", false},
        {"no line: one is appended", "modules.conf", "# options dvfcdrv dv2xopts=x\n",
         "# options dvfcdrv dv2xopts=x\n\noptions dvfcdrv ConfigRequired=1 dv2xuseextopts=1\n", false},
        {"no line in a modprobe file", "modprobe.conf", "options dvother a=1\n",
         "options dvother a=1\n\noptions dvfcdrv ConfigRequired=1\n", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        for (const auto &e : fs::directory_iterator(etc("")))
            fs::remove_all(e.path());
        write_file(etc(r.file), r.before);
        // The flag starts at 9 so each row shows that the read call wrote it.
        uint8_t flag = 9;
        uint32_t read_rc = dvapi_read_old_conf_file("dvfcdrv", &flag);
        // Only modules.conf and conf.modules read as the old kind; the modprobe files give
        // 0x20000078.
        const bool old_kind = std::string(r.file) == "modules.conf" || std::string(r.file) == "conf.modules";
        EXPECT_EQ(read_rc, old_kind ? 0u : 0x20000078u);
        // An inline list in force is the one the switch cuts.
        EXPECT_EQ(flag, old_kind && r.zbak);
        ASSERT_EQ(dvapi_update_old_conf_file("dvfcdrv", 0), 0u);
        // Modprobe files keep their list and only get ConfigRequired=1. Lines starting with # are
        // passed over. A line without a final newline gets one. With no matching line, one is
        // appended after a blank line.
        EXPECT_EQ(read_file(etc(r.file)), r.after);
        // A .zbak copy appears only when an inline list was cut.
        EXPECT_EQ(fs::exists(etc(std::string(r.file) + ".zbak")), r.zbak);
        if (r.zbak) {
            EXPECT_EQ(read_file(etc(std::string(r.file) + ".zbak")), r.before);
        }
    }
    for (const auto &e : fs::directory_iterator(etc("")))
        fs::remove_all(e.path());
    // With no file at all the update fails. A module name holding a path is refused too, and
    // nothing is created in /etc.
    EXPECT_EQ(dvapi_update_old_conf_file("dvfcdrv", 0), 0x20000078u);
    EXPECT_EQ(dvapi_update_old_conf_file("../x", 0), 0x20000078u);
    EXPECT_TRUE(fs::is_empty(etc("")));
}

// The second function (host 6) as module dvfca on an old driver: its store
// is the options line of /etc/modules.conf.
class PersistTwoModules : public Persist {
protected:
    void SetUp() override
    {
        Persist::SetUp();
        // Finds host 6's record among the opened instances.
        for (uint32_t i = 0; auto *p = dvapi_get_api_priv_inst_from_user_instance(i); i++)
            if (p->host_no == 6)
                old_port = p;
        ASSERT_TRUE(old_port);
        // Naming the model dvfca and reporting beta 8 make this port's store the dvfca options
        // line in modules.conf.
        std::snprintf(old_port->phy_info->model, sizeof old_port->phy_info->model, "%s", "dvfca");
        drv->port(6).specifics.DrvVer = {6, 6, 0, 8, {}};
        // The slot must fit the adapter table because it is built into the old line's tokens.
        ASSERT_LT(old_port->drvr_inst, DV_HBALIST_SLOTS);
        old_slot = old_port->drvr_inst;
        // The new store has adapters a0 (targets 1 and 2) and a1 (target 1) and a type-4 policy on
        // target 2. The old line has adapter c0 with targets 3 and 2, so targets 1 and 2 each
        // appear twice across the stores.
        new_store = adapter_token(0, "2100000e1e0000a0") + target_tokens(0, 1, 1) + target_tokens(0, 2, 2) +
                    adapter_token(1, "2100000e1e0000a1") + target_tokens(1, 1, 1) + lb_token(4, 0, 2) + "\n";
        write_file(store(), new_store);
        conftest::write_module(sim->root() + kModule, 8192, 512,
                               conftest::table("dvfcdrv_conf", {conftest::options(new_store, 60000)}));
        // The old line uses host 6's own slot, as its driver would.
        old_line = "options dvfca ConfigRequired=1 dv2xopts=" + adapter_token(old_slot, "2100000e1e0000c0") +
                   target_tokens(old_slot, 3, 3) + target_tokens(old_slot, 4, 2) + "\n";
        write_file(etc("modules.conf"), "alias a b\n" + old_line);
    }
    dvapi_priv_database *old_port = nullptr;
    uint32_t old_slot = 0;
    std::string new_store, old_line;
};

TEST_F(PersistTwoModules, ListsGatherEveryModule)
{
    uint8_t names[32][8];
    // Pre-filling with 0xEE shows that the unused rows are written as zeros, not left alone.
    std::memset(names, 0xEE, sizeof names);
    ASSERT_EQ(ISDFoGetPersistentDeviceEntryList(names), 0u);
    std::vector<std::string> got;
    for (auto &n : names)
        got.push_back(hex(n));
    const std::string zero(16, '0');
    // The old store's adapter comes first, then the new store's adapters in slot order.
    EXPECT_EQ(got[0], "2100000e1e0000c0");
    EXPECT_EQ(got[1], "2100000e1e0000a0");
    EXPECT_EQ(got[2], "2100000e1e0000a1");
    EXPECT_EQ(got[3], zero);

    std::memset(names, 0xEE, sizeof names);
    ASSERT_EQ(ISDFoGetPersistentTargetEntryList(names), 0u);
    // Node names come old store first (3, 2), then new store (1). Repeats of 1 and 2 are listed
    // once.
    EXPECT_EQ(hex(names[0]), wwn_hex(0x50, 3));
    EXPECT_EQ(hex(names[1]), wwn_hex(0x50, 2));
    EXPECT_EQ(hex(names[2]), wwn_hex(0x50, 1));
    EXPECT_EQ(hex(names[3]), zero);

    // A line of the newer store in the old file.
    write_file(etc("modules.conf"), "options dvfca dv2xopts=1\n");
    // A dv2xopts value that is not a token list makes the whole list call fail.
    EXPECT_EQ(ISDFoGetPersistentDeviceEntryList(names), 0x20000078u);

    // More than 32 distinct targets: 32 are listed.
    uint8_t list[32][8] = {};
    uint32_t count = 0;
    for (uint8_t i = 0; i < 40; i++) {
        uint8_t n[8];
        wwn(n, 0x50, i);
        AddUniqueTargetToPersistentList(n, list, &count);
        // Each name is added twice: the second add must not grow the list.
        AddUniqueTargetToPersistentList(n, list, &count);
    }
    // Adding stops at 32 names. list[31] holds the name whose last byte is 31, and the 8 names
    // after it are dropped.
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(list[31][7], 31);
}

TEST_F(PersistTwoModules, DeletesRewriteOnlyTheStoresThatHeldTheName)
{
    size_t d0 = depmods();
    uint8_t name[8];
    // Not anywhere: nothing is written.
    wwn(name, 0x21, 0x99);
    // An unknown name is refused by both delete calls with the same status.
    EXPECT_EQ(ISDFoDeletePersistentDeviceEntry(name), 0x20000064u);
    EXPECT_EQ(ISDFoDeletePersistentTargetEntry(name), 0x20000064u);
    // A refused delete writes neither store, makes no backup and runs no depmod.
    EXPECT_EQ(read_file(store()), new_store);
    EXPECT_FALSE(fs::exists(store() + ".bak"));
    EXPECT_EQ(read_file(etc("modules.conf")), "alias a b\n" + old_line);
    EXPECT_EQ(depmods(), d0);

    // An adapter of the new store: its tokens go, the load-balancing type
    // stays, the file and the module agree.
    const uint8_t a1[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0xa1};
    ASSERT_EQ(ISDFoDeletePersistentDeviceEntry(a1), 0u);
    std::string text = read_file(store());
    // Every slot-1 token goes; slot 0's targets stay.
    EXPECT_EQ(text.find("scsi-dva1-"), std::string::npos) << text;
    EXPECT_NE(text.find(target_tokens(0, 2, 2)), std::string::npos) << text;
    EXPECT_NE(text.find(lb_token(4, 0, 2)), std::string::npos) << text;
    EXPECT_EQ(module_text(), text);
    // The backup holds the store from before the delete.
    EXPECT_EQ(read_file(store() + ".bak"), new_store);
    EXPECT_EQ(read_file(etc("modules.conf")), "alias a b\n" + old_line);
    // Rewriting the new store reruns depmod once.
    EXPECT_EQ(depmods(), d0 + 1);

    // A target in both stores: every path to it goes from each.
    wwn(name, 0x50, 2);
    ASSERT_EQ(ISDFoDeletePersistentTargetEntry(name), 0u);
    text = read_file(store());
    // A port name followed by "\;scsi" is a target token with tokens after it. The type-4 token
    // also ends in target 2's port name but comes last on the line, so it does not match.
    EXPECT_EQ(text.find(wwn_hex(0x51, 2) + "\\;scsi"), std::string::npos) << text;
    EXPECT_NE(text.find(target_tokens(0, 1, 1)), std::string::npos) << text;
    EXPECT_NE(text.find(lb_token(4, 0, 2)), std::string::npos) << "a type is kept by target name";
    const std::string conf = read_file(etc("modules.conf"));
    // The old line loses its target 2 (id 4) and keeps target 3.
    EXPECT_EQ(conf, "alias a b\noptions dvfca ConfigRequired=1 dv2xopts=" + adapter_token(old_slot, "2100000e1e0000c0") +
                        target_tokens(old_slot, 3, 3) + "\n");
    // This call rewrote both stores but added only one depmod.
    EXPECT_EQ(depmods(), d0 + 2);

    // The old store's adapter.
    const uint8_t c0[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0xc0};
    ASSERT_EQ(ISDFoDeletePersistentDeviceEntry(c0), 0u);
    // Deleting the old store's only adapter leaves an empty dv2xopts= on its line.
    EXPECT_EQ(read_file(etc("modules.conf")), "alias a b\noptions dvfca ConfigRequired=1 dv2xopts=\n");

    // A conf module without room for a longer store: the file is put back.
    const std::string kept = read_file(store());
    // The module's room is only one byte more than the current store, so a longer store cannot fit
    // into it.
    conftest::write_module(sim->root() + kModule, 8192, 512,
                           conftest::table("dvfcdrv_conf", {conftest::options(kept, kept.size() + 1)}));
    testing::internal::CaptureStderr();
    // Three targets make the store longer than the room, and the write fails with a message on
    // stderr.
    EXPECT_EQ(set_targets({{1, 4}, {2, 5}, {3, 6}}), 0x20000078u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dva_opts: reduce conf file size"), std::string::npos) << err;
    EXPECT_EQ(read_file(store()), kept);
    // Both the file and the module end up with the text they held before the write.
    EXPECT_EQ(module_text(), kept);
}

} // namespace
