// The old store in the driver's options line: the inline list parsed and
// generated, the line written back into the simulator's module configuration
// (and refused where that would lose something), deletes, and the path-number
// check across adapters.
#include "ioctl_fleet.h"

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_oldstore.h"
#include "sdmapi/dv_store_line.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using ioctltest::read_file;
using ioctltest::write_file;

// The adapter token for dva0. Its port name ends in byte 01, which the parser stores as
// PortName[7] == 1. Each token ends in a backslash and semicolon, written "\\;" in the C++
// literal.
const std::string kAdapter = "scsi-dva0-adapter-port=2100000e1e000001\\;";
// Prefix of every token for target 3, device 1 on dva0. Parsing it yields TargetId 3 and Dev_No 1.
const std::string kT = "scsi-dva0-tgt-3-di-1-";
// One target's node, port and control tokens. The control value is read as hex, so control=11
// becomes MultipathControl 0x11, just as control=51 becomes 0x51 below.
const std::string kTarget = kT + "node=5000000e1e000007\\;" + kT + "port=5100000e1e000007\\;" + kT + "control=11\\;";

// Fixture that opens user instance 0 on the simulated fleet and points hba at that port. The
// persist-store calls below then look up and write the adapter token of this port, dva0 with
// 2100000e1e000001 in the expected lines.
class OldStore : public ioctltest::IoctlLibSim {
protected:
    void SetUp() override
    {
        IoctlSim::SetUp();
        // The module configuration files are written and read under this folder, which must exist
        // before write_file runs.
        fs::create_directories(etc(""));
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        // The library's private record for the opened instance. Its driver instance must be 0
        // because every expected line names dva0.
        port0 = dvapi_get_api_priv_inst_from_user_instance(0);
        ASSERT_TRUE(port0);
        ASSERT_EQ(port0->drvr_inst, 0u);
        // Clearing drvr_attr and feature bit 0x100 gives every case the same port state, whatever
        // the fleet set.
        port0->drvr_attr = 0;
        port0->features &= ~0x100u;
        // The store calls match adapters by name, and that name is the port's own WWPN.
        std::memcpy(hba.PortName, port0->wwpn, 8);
    }
    // etc("") names the folder itself, which is used for creating and emptying it.
    std::string etc(const std::string &name) const { return sim->root() + "/etc/" + name; }
    dvapi_priv_database *port0 = nullptr;
    FOHBADATA hba{};
};

// Each row feeds one options line to the parser and checks three things: the return code, how many
// targets were recorded and the first LUN byte of adapter 0.
TEST_F(OldStore, ParserReadsTheInlineList)
{
    // 64 hex digits hold 256 bits, one per LUN of a mask group. f64 sets all of them and z64
    // clears all of them.
    const std::string f64(64, 'f'), z64(64, '0');
    struct Row {
        const char *name;
        std::string line;
        uint32_t rc;
        uint16_t targets;
    };
    // Return codes by row: 0 when there is no dv2xopts= at all or when the list parses; 0x20000076
    // for the value 1; 0x20000078 for a malformed token. The numbered group 0 is refused after its
    // target was recorded, so targets is still 1.
    const Row rows[] = {
        {"no dv2xopts=", "options dvfcdrv ConfigRequired=1 x=2\n", 0, 0},
        {"the newer store's switch", "options dvfcdrv dv2xopts=1\n", 0x20000076, 0},
        {"a list", "options dvfcdrv ConfigRequired=1 dv2xopts=" + kAdapter + kTarget + "\n", 0, 1},
        {"group 0 in the numbered form", "options dvfcdrv dv2xopts=" + kAdapter + kT + "node=5000000e1e000007\\;" + kT +
                                             "lun_preferred-0=" + f64 + "\\;\n",
         0x20000078, 1},
        {"a token without '='", "options dvfcdrv dv2xopts=" + kAdapter + kT + "control\\;\n", 0x20000078, 0},
        {"an adapter token without a name", "options dvfcdrv dv2xopts=scsi-dva0-adapter-port\\;\n", 0x20000078, 0},
    };
    for (const Row &r : rows) {
        // A fresh list per row, so a row cannot see what an earlier row parsed.
        dv_hbalist t;
        ASSERT_TRUE(t.ok());
        EXPECT_EQ(dvapi_get_data_from_old_line(r.line, t.get()), r.rc) << r.name;
        EXPECT_EQ(t.get()->Entry[0].targets->EntryCount, r.targets) << r.name;
        // The LUNs of an adapter in the line start enabled and preferred; the
        // newer store's line is refused before anything is touched.
        const bool adapter = r.line.find("adapter-port=") != std::string::npos;
        // LUN bytes use 0x80 for enabled and 0x40 for preferred, so 0xC0 is the starting value of
        // an adapter's LUNs. The row whose adapter token has no '=' does not match "adapter-port="
        // here and expects 0.
        EXPECT_EQ(t.get()->Entry[0].luns->DataEntry[0].Data[0], adapter ? 0xC0 : 0) << r.name;
        if (r.targets) {
            // The last byte of 2100000e1e000001, checked only in rows where a target was recorded.
            EXPECT_EQ(t.get()->Entry[0].PortName[7], 1) << r.name;
        }
    }

    // Masks: LUNs start enabled and preferred; a numbered group of "f" marks
    // its 256 LUNs.
    dv_hbalist t;
    // Masks are hex with LUN 0 in the lowest bit of the last byte. lun-disabled ending in "20" has
    // bit 5 set, so LUN 5 loses 0x80. preferred=z64 clears 0x40 for LUNs 0 to 255.
    // lun_preferred-256 sets 0x40 for 256 to 511 and lun_preferred-512 clears it for 512 to 767.
    // Group 768 keeps the starting 0xC0.
    const std::string line = "options dvfcdrv dv2xopts=" + kAdapter + kT + "node=5000000e1e000007\\;" + kT +
                             "preferred=" + z64 + "\\;" + kT + "lun_preferred-256=" + f64 + "\\;" + kT +
                             "lun_preferred-512=" + z64 + "\\;" + kT + "lun-disabled=" + std::string(62, '0') +
                             "20\\;" + kT + "control=51\\;\n";
    ASSERT_EQ(dvapi_get_data_from_old_line(line, t.get()), 0u);
    const uint8_t *d = t.get()->Entry[0].luns->DataEntry[0].Data;
    // LUN 5 is both disabled and not preferred, so neither bit is left.
    EXPECT_EQ(d[5], 0x00);
    // LUN 255 is the last LUN of the cleared preferred group and is still enabled.
    EXPECT_EQ(d[255], 0x80);
    EXPECT_EQ(d[256], 0xC0);
    EXPECT_EQ(d[511], 0xC0);
    EXPECT_EQ(d[512], 0x80);
    EXPECT_EQ(d[768], 0xC0);
    EXPECT_EQ(t.get()->Entry[0].targets->Entry[0].MultipathControl, 0x51);
    EXPECT_EQ(t.get()->Entry[0].targets->Entry[0].TargetId, 3);
    EXPECT_EQ(t.get()->Entry[0].luns->DataEntry[0].Dev_No, 1);
}

// Parses one target, then writes it back into lines of several shapes. Only the dv2xopts list may
// change; what precedes and follows it must survive.
TEST_F(OldStore, GeneratorKeepsTheLineAroundTheList)
{
    dv_hbalist t;
    ASSERT_EQ(dvapi_get_data_from_old_line("options dvfcdrv dv2xopts=" + kAdapter + kTarget + "\n", t.get()), 0u);
    // Clears only the enabled bit of LUN 5. Every LUN stays preferred, so the generated list
    // carries a lun-disabled token and no preferred token.
    t.get()->Entry[0].luns->DataEntry[0].Data[5] = 0x40; // only LUN 5 disabled
    struct Row {
        const char *name;
        std::string before, head, tail;
    };
    // Head and tail are what must remain around the new list. Any old list, even one of another
    // adapter such as dva9, is replaced whole. A stray scsi-dva0- token after the list is dropped,
    // and the tab before z=2 becomes one space. A line without dv2xopts= gets it appended, and a
    // line lacking its final newline gains one.
    const Row rows[] = {
        {"prefix kept", "  options dvfcdrv ConfigRequired=1 dv2xopts=scsi-dva9-adapter-port=00\\;\n",
         "  options dvfcdrv ConfigRequired=1 dv2xopts=", "\n"},
        {"other options after the list kept", "options dvfcdrv dv2xopts=scsi-dva0-x\\; Bind=1 scsi-dva0-y\\;\tz=2\n",
         "options dvfcdrv dv2xopts=", " Bind=1 z=2\n"},
        {"a line without a list gets the key", "options dvfcdrv Bind=1\n", "options dvfcdrv Bind=1 dv2xopts=", "\n"},
        {"an empty list", "options dvfcdrv dv2xopts= Bind=1", "options dvfcdrv dv2xopts=", " Bind=1\n"},
    };
    for (const Row &r : rows) {
        std::string line = r.before;
        ASSERT_EQ(dvapi_set_data_to_old_line(line, t.get(), 1), 0u) << r.name;
        EXPECT_EQ(line.substr(0, r.head.size()), r.head) << r.name;
        EXPECT_EQ(line.substr(line.size() - r.tail.size()), r.tail) << r.name;
        // The new list is whatever lies between the kept head and tail.
        std::string list = line.substr(r.head.size(), line.size() - r.head.size() - r.tail.size());
        // Token order in the output: adapter, node, port, the disabled mask, then control.
        EXPECT_EQ(list, kAdapter + kT + "node=5000000e1e000007\\;" + kT + "port=5100000e1e000007\\;" + kT +
                            "lun-disabled=" + std::string(62, '0') + "20\\;" + kT + "control=11\\;")
            << r.name;
    }

    // A list that would not fit an options line: refused, the line kept.
    for (uint32_t j = 0; j < FO_MAX_TARGETS; j++) {
        FOPORTSUMMARYENTRY &e = t.get()->Entry[0].targets->Entry[j];
        e = t.get()->Entry[0].targets->Entry[0];
        e.PortName[6] = static_cast<uint8_t>(j);
        t.get()->Entry[0].luns->DataEntry[j].Data[0] = 0;
        t.get()->Entry[0].luns->DataEntry[j].Data[256] = 0;
    }
    std::string line = "options dvfcdrv dv2xopts=\n";
    // Refused with 0x20000078, with the line left byte for byte as it was.
    EXPECT_EQ(dvapi_set_data_to_old_line(line, t.get(), 1), 0x20000078u);
    EXPECT_TRUE(line == "options dvfcdrv dv2xopts=\n");
}

// Writes one target for port0's adapter through the persist store. It checks which module
// configuration file is used, how that file changes, and that refused writes leave the file as it
// was.
TEST_F(OldStore, PortWritesKeepOrRefuseTheFile)
{
    const std::string listed = "options dvfcdrv ConfigRequired=1 dv2xopts=" + kAdapter + kTarget + "\n";
    // The expected start of the written line. ConfigRequired=1 appears even where the file had no
    // options line before.
    const std::string mine = "options dvfcdrv ConfigRequired=1 dv2xopts=scsi-dva0-adapter-port=2100000e1e000001\\;";
    struct Row {
        const char *name;
        std::vector<std::pair<const char *, std::string>> files;
        uint32_t rc;
        std::string after; // the start of the first file; "" unchanged
    };
    // conf.modules is used when present, and modules.conf only when conf.modules is absent. With
    // neither file the write is refused and none is created. A line holding the value 1, or a
    // token that does not parse, also refuses the write. An appended line follows a blank line.
    const Row rows[] = {
        {"no line: one is appended", {{"conf.modules", "alias a b\n"}}, 0, "alias a b\n\n" + mine},
        {"only the first file is used", {{"conf.modules", "alias a b\n"}, {"modules.conf", listed}}, 0,
         "alias a b\n\n" + mine},
        {"no file", {}, 0x20000078, ""},
        {"the newer store's line", {{"conf.modules", "options dvfcdrv dv2xopts=1\n"}}, 0x20000078, ""},
        {"a line that does not parse",
         {{"conf.modules", "options dvfcdrv Bind=1 dv2xopts=" + kAdapter + kT + "node\\;\n"}}, 0x20000078, ""},
        {"the line replaced", {{"conf.modules", "alias a b\n" + listed + "options other x=1\n"}}, 0,
         "alias a b\n" + mine},
        {"modules.conf when conf.modules is missing", {{"modules.conf", listed}}, 0, mine},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Emptying the folder per row keeps a file from an earlier row from deciding which file is
        // used.
        for (const auto &e : fs::directory_iterator(etc("")))
            fs::remove_all(e.path());
        for (const auto &[name, text] : r.files)
            write_file(etc(name), text);
        // The file expected to change. With no files the name conf.modules is checked, to prove
        // the refused write created nothing.
        const std::string file = etc(r.files.empty() ? "conf.modules" : r.files[0].first);
        // A copy of the second file, to prove it is not touched.
        const std::string second = r.files.size() > 1 ? read_file(etc(r.files[1].first)) : "";
        const std::string before = read_file(file);
        // One target, id 9, whose node and port names end in 08. It replaces target 3, whose names
        // end in 07, in the line.
        auto tg = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        tg->EntryCount = 1;
        FOPORTSUMMARYENTRY &e = tg->Entry[0];
        const uint8_t node[8] = {0x50, 0, 0, 0x0e, 0x1e, 0, 0, 8}, port[8] = {0x51, 0, 0, 0x0e, 0x1e, 0, 0, 8};
        std::memcpy(e.NodeName, node, 8);
        std::memcpy(e.PortName, port, 8);
        e.TargetId = 9;
        e.MultipathControl = 1;
        EXPECT_EQ(dvapi_set_data_to_old_persist_store(port0, &hba, nullptr, tg.get()), r.rc);
        const std::string now = read_file(file);
        if (r.files.size() > 1) {
            EXPECT_EQ(read_file(etc(r.files[1].first)), second);
        }
        // For refused rows the file's text is unchanged, and a file that did not exist still does
        // not.
        if (r.after.empty()) {
            EXPECT_EQ(now, before);
            EXPECT_EQ(fs::exists(file), !r.files.empty());
            continue;
        }
        EXPECT_EQ(now.substr(0, r.after.size()), r.after) << now;
        // The new target's port token, under target 9 and device 0.
        EXPECT_NE(now.find("scsi-dva0-tgt-9-di-0-port=5100000e1e000008\\;"), std::string::npos) << now;
        EXPECT_EQ(now.find("5100000e1e000007"), std::string::npos) << "the replaced target is gone";
        // An unrelated options line survives exactly when the file had one.
        EXPECT_EQ(now.find("options other x=1\n") != std::string::npos, before.find("options other") != std::string::npos);

        // Read back through the port.
        auto back = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        // Reading back through hba, which carries port0's name, finds the one target just written.
        ASSERT_EQ(dvapi_get_data_from_old_persist_store(port0, nullptr, back.get(), &hba), 0u);
        EXPECT_EQ(back->EntryCount, 1u);
        EXPECT_EQ(back->Entry[0].TargetId, 9);
        // An adapter that is not in the line: 0 and cleared lists.
        FOHBADATA other{};
        other.PortName[0] = 0x99;
        // Filling the buffer with 0xEE means EntryCount 0 proves the call cleared the list for an
        // unknown adapter.
        std::memset(back.get(), 0xEE, sizeof *back);
        ASSERT_EQ(dvapi_get_data_from_old_persist_store(port0, nullptr, back.get(), &other), 0u);
        EXPECT_EQ(back->EntryCount, 0u);
    }
}

// One line holds two adapters, dva0 (name ending 01) and dva1 (ending 02), each with a target
// whose node name is 5000000e1e000007. Each delete is matched by name, and its effect on the file
// is checked.
TEST_F(OldStore, DeletesDropOnlyWhatMatched)
{
    const std::string line = "options dvfcdrv dv2xopts=" + kAdapter + kTarget +
                             "scsi-dva1-adapter-port=2100000e1e000002\\;" +
                             "scsi-dva1-tgt-4-di-0-node=5000000e1e000007\\;scsi-dva1-tgt-4-di-0-port=5100000e1e000017\\;"
                             "scsi-dva1-tgt-4-di-0-control=00\\;\n";
    // A comment line ahead of the options line shows that the rest of the file is kept.
    const std::string conf = "# kept\n" + line;
    struct Row {
        const char *name;
        bool target;
        uint8_t name_bytes[8];
        uint32_t rc;
        int deleted;
        std::string after;
    };
    // An unmatched name returns 0x20000064, reports 0 deleted and leaves the file alone. Deleting
    // adapter ...02 drops its adapter token and all its target tokens. Deleting node ...07 drops
    // that target's tokens under both adapters, yet still reports 1 deleted.
    const Row rows[] = {
        {"unknown adapter", false, {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 9}, 0x20000064, 0, conf},
        {"unknown target", true, {0x50, 0, 0, 0x0e, 0x1e, 0, 0, 9}, 0x20000064, 0, conf},
        {"an adapter", false, {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 2}, 0, 1,
         "# kept\noptions dvfcdrv dv2xopts=" + kAdapter + kTarget + "\n"},
        {"a target on two adapters", true, {0x50, 0, 0, 0x0e, 0x1e, 0, 0, 7}, 0, 1,
         "# kept\noptions dvfcdrv dv2xopts=" + kAdapter + "scsi-dva1-adapter-port=2100000e1e000002\\;\n"},
    };
    for (const Row &r : rows) {
        write_file(etc("conf.modules"), conf);
        dv_hbalist t;
        // Preset to 9 so that rows expecting 0 show the call wrote the count.
        int deleted = 9;
        uint8_t n[8];
        std::memcpy(n, r.name_bytes, 8);
        uint32_t rc = r.target ? dvapi_del_old_persist_tgt_entry("dvfcdrv", t.get(), &deleted, n)
                               : dvapi_del_old_persist_dev_entry("dvfcdrv", t.get(), &deleted, n);
        EXPECT_EQ(rc, r.rc) << r.name;
        EXPECT_EQ(deleted, r.deleted) << r.name;
        EXPECT_EQ(read_file(etc("conf.modules")), r.after) << r.name;
    }
    // With the value 1 in the line, delete and list calls return 0x20000076 and the file stays as
    // it was.
    write_file(etc("conf.modules"), "options dvfcdrv dv2xopts=1\n");
    dv_hbalist t;
    int deleted = 9;
    const uint8_t n[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 1};
    EXPECT_EQ(dvapi_del_old_persist_dev_entry("dvfcdrv", t.get(), &deleted, n), 0x20000076u);
    EXPECT_EQ(read_file(etc("conf.modules")), "options dvfcdrv dv2xopts=1\n");
    EXPECT_EQ(dvapi_get_old_persist_dev_entry_list("dvfcdrv", t.get()), 0x20000076u);
    write_file(etc("conf.modules"), "alias a b\n");
    // A file without any dvfcdrv options line gives 0x20000075 from the target list.
    EXPECT_EQ(dvapi_get_old_persist_tgt_entry_list("dvfcdrv", t.get()), 0x20000075u);
    fs::remove(etc("conf.modules"));
    // With no file, list and delete calls return 0x20000078, and the delete creates no file.
    EXPECT_EQ(dvapi_get_old_persist_dev_entry_list("dvfcdrv", t.get()), 0x20000078u);
    EXPECT_EQ(dvapi_del_old_persist_dev_entry("dvfcdrv", t.get(), &deleted, n), 0x20000078u);
    EXPECT_FALSE(fs::exists(etc("conf.modules")));
}

// Builds paths to one device, each on its own adapter, and checks the path numbers that
// dvapi_validate_portsummary_data leaves.
TEST(OldStorePaths, PathNumbersOfADeviceAreMadeConsistent)
{
    struct Path {
        uint32_t adapter;
        uint8_t path_id, control;
    };
    struct Row {
        const char *name;
        std::vector<Path> paths; // all to one device (same node name)
        std::vector<uint8_t> want;
    };
    // A repeated number, a number past the path count or a missing path 0 is renumbered 0, 1 in
    // adapter order. Numbers already 0 and 1 stay. When two paths have control 0, every path of
    // the device gets 0, even the one with control 5.
    const Row rows[] = {
        {"two paths with one number", {{0, 1, 1}, {1, 1, 1}}, {0, 1}},
        {"two unmanaged paths: all 0", {{0, 3, 0}, {1, 1, 0}, {2, 2, 5}}, {0, 0, 0}},
        {"consistent numbers stay", {{0, 0, 1}, {1, 1, 1}}, {0, 1}},
        {"a number past the paths", {{0, 0, 1}, {1, 7, 1}}, {0, 1}},
        {"no path 0", {{0, 2, 1}, {1, 1, 1}}, {0, 1}},
    };
    for (const Row &r : rows) {
        dv_hbalist t;
        ASSERT_TRUE(t.ok());
        for (size_t i = 0; i < r.paths.size(); i++) {
            // Each path sits on adapter slot r.paths[i].adapter as that adapter's first target,
            // which is why the check below reads targets->Entry[0].
            HbaListEntry &e = t.get()->Entry[r.paths[i].adapter];
            e.PortName[0] = 0x21;
            FOPORTSUMMARYENTRY &p = e.targets->Entry[e.targets->EntryCount++];
            // The same node name on every path makes them paths of one device. The port names
            // differ in their last byte.
            p.NodeName[0] = 0x50;
            p.PortName[0] = 0x51;
            p.PortName[7] = static_cast<uint8_t>(i);
            p.PathId = r.paths[i].path_id;
            p.MultipathControl = r.paths[i].control;
        }
        dvapi_validate_portsummary_data(t.get());
        for (size_t i = 0; i < r.paths.size(); i++)
            EXPECT_EQ(t.get()->Entry[r.paths[i].adapter].targets->Entry[0].PathId, r.want[i]) << r.name << " " << i;
    }
}

} // namespace
