// The persistent store's line: the tokens a table writes (which appear and
// which not), the same table read back, and the lines the parser refuses.
#include "ioctl_fleet.h"

#include "conf_module_fixture.h"

#include "sdmapi/dv_store.h"
#include "sdmapi/dv_store_line.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/utsname.h>
#include <string>
#include <vector>

namespace {

// A table of 32 slots with their lists, freed at the end.
struct Table {
    // Zeroed first so that slots and fields a test does not set read as empty. The list buffers of
    // every slot are then allocated.
    Table()
    {
        std::memset(&t, 0, sizeof t);
        EXPECT_EQ(dvapi_alloc_hbalist_databufs(&t, DV_HBALIST_SLOTS), 0);
    }
    ~Table() { dvapi_free_hbalist_databufs(&t, DV_HBALIST_SLOTS); }
    HbaList t;
};

// Builds an 8-byte name from a leading and a last byte around a fixed middle. For 0x21 and 0 the
// line writes 2100000e1e000000.
void name(uint8_t *out, uint8_t a, uint8_t last)
{
    const uint8_t v[8] = {a, 0, 0, 0x0e, 0x1e, 0, 0, last};
    std::memcpy(out, v, 8);
}

// Slot `n` with port name 21..n and target `j` with the given names.
void target(HbaList &t, uint32_t n, uint32_t j, uint8_t last)
{
    // Every call also sets the slot's port name, so the slot is written. The LUN entry copies the
    // target's names and id, so both lists describe the same target.
    name(t.Entry[n].PortName, 0x21, static_cast<uint8_t>(n));
    FOPORTSUMMARYENTRY &e = t.Entry[n].targets->Entry[j];
    FOEXTERNALLUNDATAENTRY &l = t.Entry[n].luns->DataEntry[j];
    name(e.NodeName, 0x50, last);
    name(e.PortName, 0x51, last);
    std::memcpy(l.NodeName, e.NodeName, 8);
    std::memcpy(l.PortName, e.PortName, 8);
    // Target j gets id j+3, so target 4 appears as tgt-7 in the line.
    e.TargetId = l.TargetId = static_cast<uint8_t>(j + 3);
    e.PathId = l.Dev_No = 1;
    e.MultipathControl = 0x11;
    std::memset(l.Data, 0x80, sizeof l.Data); // all enabled, none preferred
}

// Splits at each backslash-semicolon pair. A trailing separator ends the loop without an empty
// token: "a\;b\;" gives a and b, and an empty line gives none.
std::vector<std::string> tokens(const std::string &line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find("\\;", at);
        if (end == std::string::npos) {
            out.push_back(line.substr(at));
            break;
        }
        out.push_back(line.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

// Opens instance 0 on the simulated ioctl fleet and sets its record to drvr_attr 1 with features
// bit 0x100 clear. The writer and the parser both read these fields.
class StoreLine : public ioctltest::IoctlSim {
protected:
    void SetUp() override
    {
        IoctlSim::SetUp();
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        port0 = dvapi_get_api_priv_inst_from_user_instance(0);
        ASSERT_TRUE(port0);
        port0->drvr_attr = 1;
        port0->features &= ~0x100u;
    }
    void TearDown() override
    {
        // Unloads only when a database was loaded, so a SetUp that failed early leaves nothing to
        // undo.
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    dvapi_priv_database *port0 = nullptr;
};

TEST_F(StoreLine, WriterEmitsOnlyTheTokensThatCarrySomething)
{
    struct Row {
        const char *name;
        uint32_t drvr_attr, features;
        uint8_t control;
        std::vector<uint16_t> disabled, preferred;
        uint8_t pid[3];
        size_t preferred_tokens;
        std::vector<std::string> must; // tokens (after the target's head) that must be there
        std::vector<std::string> must_not;
    };
    const std::string mask0(64, '0');
    // A mask is 64 hex digits covering 256 LUNs. Disabling LUN 5 clears bit 5 of the lowest group,
    // which shows as 20 at the end. Preferring LUN 256 gives lun_preferred-256 ending in 1.
    // drvr_attr 1 expects 16 preferred tokens (16×256 = 4096 LUNs), control 0x51 expects none, and
    // features 0x100 expects only groups that hold a preferred LUN.
    const Row rows[] = {
        {"bare target", 0, 0, 0x11, {}, {}, {0, 0, 0}, 0, {"node=5000000e1e000007", "port=5100000e1e000007", "control=11"},
         {"pid=", "lun-disabled=", "lun_disabled-"}},
        {"port id", 0, 0, 0x11, {}, {}, {1, 2, 3}, 0, {"pid=010203"}, {}},
        {"LUN 5 disabled", 0, 0, 0x11, {5}, {}, {0, 0, 0}, 0, {"lun-disabled=" + std::string(62, '0') + "20"},
         {"lun_disabled-"}},
        {"LUN 300 disabled", 0, 0, 0x11, {300}, {}, {0, 0, 0}, 0, {}, {"lun-disabled="}},
        {"LUN-level failover: all 16 groups", 1, 0, 0x11, {}, {}, {0, 0, 0}, 16, {"preferred=" + mask0}, {}},
        {"control bit 0x40: none", 1, 0, 0x51, {}, {}, {0, 0, 0}, 0, {}, {"preferred="}},
        {"features 0x100: only groups with a preferred LUN", 1, 0x100, 0x11, {}, {256}, {0, 0, 0}, 1,
         {"lun_preferred-256=" + std::string(63, '0') + "1"}, {}},
    };
    for (const Row &r : rows) {
        Table tb;
        target(tb.t, 0, 4, 7);
        FOPORTSUMMARYENTRY &e = tb.t.Entry[0].targets->Entry[4];
        FOEXTERNALLUNDATAENTRY &l = tb.t.Entry[0].luns->DataEntry[4];
        e.MultipathControl = r.control;
        std::memcpy(e.PortId, r.pid, 3);
        for (uint16_t lun : r.disabled)
            l.Data[lun] = 0;
        for (uint16_t lun : r.preferred)
            l.Data[lun] |= 0x40;
        port0->drvr_attr = r.drvr_attr;
        port0->features = (port0->features & ~0x100u) | r.features;
        std::string line;
        ASSERT_EQ(dvapi_set_data_to_line(&tb.t, line, 1), 0u) << r.name;
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(line.back(), '\n');
        // The final newline is dropped before splitting so the last token does not carry it.
        auto tk = tokens(line.substr(0, line.size() - 1));
        ASSERT_GE(tk.size(), 4u) << r.name;
        EXPECT_EQ(tk[0], "scsi-dva0-adapter-port=2100000e1e000000") << r.name;
        EXPECT_EQ(tk[1], "scsi-dva0-tgt-7-di-1-node=5000000e1e000007") << r.name;
        EXPECT_EQ(line.substr(line.size() - 3), "\\;\n") << "every token ends with a backslash and a semicolon";
        // The target's last token is its control byte as two hex digits.
        EXPECT_EQ(tk.back().substr(tk.back().find("-control")), "-control=" + std::string(r.control == 0x51 ? "51" : "11"));
        const std::string head = "scsi-dva0-tgt-7-di-1-";
        size_t pref = 0;
        for (const auto &t : tk)
            pref += t.find("preferred") != std::string::npos;
        EXPECT_EQ(pref, r.preferred_tokens) << r.name;
        for (const auto &m : r.must)
            EXPECT_NE(std::find(tk.begin(), tk.end(), head + m), tk.end()) << r.name << ": " << m;
        for (const auto &m : r.must_not)
            for (const auto &t : tk)
                EXPECT_EQ(t.find(m), std::string::npos) << r.name << ": " << t;
    }
}

TEST_F(StoreLine, ReadBackGivesTheTable)
{
    port0->features |= 0x100; // LUNs start not preferred
    dvapi_get_api_priv_inst_from_user_instance(1)->drvr_attr = 1;
    Table out;
    target(out.t, 0, 0, 1);
    target(out.t, 0, 1, 2);
    target(out.t, 1, 0, 9);
    // A nonzero port id byte checks that the port id makes the round trip.
    out.t.Entry[0].targets->Entry[1].PortId[2] = 0x44;
    out.t.Entry[0].luns->DataEntry[1].Data[4095] = 0x40; // disabled and preferred
    // 0xC0 is enabled and preferred, on LUN 700 in the group that starts at 512.
    out.t.Entry[1].luns->DataEntry[0].Data[700] = 0xC0;
    // A target without a port name and a slot without one are left out.
    name(out.t.Entry[0].targets->Entry[5].NodeName, 0x50, 0x55);
    std::string line;
    ASSERT_EQ(dvapi_set_data_to_line(&out.t, line, 1), 0u);
    EXPECT_EQ(line.find("5000000e1e000055"), std::string::npos);

    Table in;
    ASSERT_EQ(dvapi_get_data_from_line(line, &in.t), 0u);
    for (uint32_t n : {0u, 1u}) {
        EXPECT_EQ(std::memcmp(in.t.Entry[n].PortName, out.t.Entry[n].PortName, 8), 0) << n;
        uint16_t count = n == 0 ? 2 : 1;
        EXPECT_EQ(in.t.Entry[n].targets->EntryCount, count);
        EXPECT_EQ(in.t.Entry[n].luns->EntryCount, count);
        for (uint16_t j = 0; j < count; j++) {
            const FOPORTSUMMARYENTRY &a = in.t.Entry[n].targets->Entry[j], &b = out.t.Entry[n].targets->Entry[j];
            EXPECT_EQ(std::memcmp(a.NodeName, b.NodeName, 8), 0);
            EXPECT_EQ(std::memcmp(a.PortName, b.PortName, 8), 0);
            EXPECT_EQ(std::memcmp(a.PortId, b.PortId, 3), 0);
            EXPECT_EQ(a.TargetId, b.TargetId);
            EXPECT_EQ(a.PathId, b.PathId);
            EXPECT_EQ(a.MultipathControl, b.MultipathControl);
            EXPECT_EQ(std::memcmp(in.t.Entry[n].luns->DataEntry[j].Data, out.t.Entry[n].luns->DataEntry[j].Data, 4096),
                      0)
                << n << "/" << j;
        }
    }
    // Slot 2 was never set, so reading back leaves it zeroed.
    EXPECT_EQ(in.t.Entry[2].PortName[0], 0);

    // One adapter by its port name, into slot 0.
    Table one;
    uint8_t want[8];
    name(want, 0x21, 1);
    // Picks the slot whose port name is 21..01, which is slot 1 in the line, and places it in slot
    // 0. That slot's only target carries LUN 700 at 0xC0.
    ASSERT_EQ(dvapi_get_data_from_line_for_wwpn(line, &one.t, want), 0u);
    EXPECT_EQ(std::memcmp(one.t.Entry[0].PortName, want, 8), 0);
    EXPECT_EQ(one.t.Entry[0].targets->EntryCount, 1u);
    EXPECT_EQ(one.t.Entry[0].luns->DataEntry[0].Data[700], 0xC0);
    Table none;
    name(want, 0x21, 9);
    // No slot matches 21..09. The call still returns 0 and leaves the table empty.
    EXPECT_EQ(dvapi_get_data_from_line_for_wwpn(line, &none.t, want), 0u);
    EXPECT_EQ(none.t.Entry[0].PortName[0], 0);
}

TEST_F(StoreLine, ParserRefusesWhatItCannotHold)
{
    const std::string a = "scsi-dva0-adapter-port=2100000e1e000000\\;";
    const std::string t = "scsi-dva0-tgt-3-di-1-";
    struct Row {
        const char *name;
        std::string text;
        uint32_t rc;
        uint16_t targets; // parsed into slot 0 before the failure
    };
    // rc is the parser's return value, and targets is how many targets it had already stored in
    // slot 0 when it stopped.
    const Row rows[] = {
        {"empty", "", 0x20000078, 0},
        {"starts with a digit", "0" + a, 0x20000076, 0},
        {"no scsi-dva", "options dvfcdrv x=1\n", 0x20000078, 0},
        {"group 0", a + t + "node=5000000e1e000001\\;" + t + "lun_preferred-0=" + std::string(64, 'f') + "\\;", 0x20000078, 1},
        {"group past the LUNs", a + t + "node=5000000e1e000001\\;" + t + "lun_preferred-8192=" + std::string(64, 'f') + "\\;",
         0x20000078, 1},
        {"group not a multiple of 256", a + t + "lun_disabled-300=" + std::string(64, 'f') + "\\;", 0x20000078, 0},
        {"short mask", a + t + "lun-disabled=ff\\;", 0x20000078, 0},
        {"no '='", a + t + "node\\;", 0x20000078, 0},
        {"adapter without '='", "scsi-dva0-adapter-port\\;", 0x20000078, 0},
        {"unknown kinds are ignored", a + t + "colour=red\\;" + t + "node=5000000e1e000001\\;", 0, 1},
    };
    for (const Row &r : rows) {
        Table tb;
        EXPECT_EQ(dvapi_get_data_from_line(r.text, &tb.t), r.rc) << r.name;
        EXPECT_EQ(tb.t.Entry[0].targets->EntryCount, r.targets) << r.name;
    }

    // A preferred group of 64 "f" marks LUNs 256-511, and only those.
    port0->features |= 0x100;
    Table tb;
    ASSERT_EQ(dvapi_get_data_from_line(a + t + "node=5000000e1e000001\\;" + t + "lun_preferred-256=" +
                                           std::string(64, 'f') + "\\;" + t + "control=11\\;\n",
                                       &tb.t),
              0u);
    const uint8_t *d = tb.t.Entry[0].luns->DataEntry[0].Data;
    // LUNs read in at 0x80, and the preferred bit 0x40 raises those in group 256 to 0xC0. LUNs 255
    // and 512 stay at 0x80.
    EXPECT_EQ(d[255], 0x80);
    EXPECT_EQ(d[256], 0xC0);
    EXPECT_EQ(d[511], 0xC0);
    EXPECT_EQ(d[512], 0x80);

    // Targets past the list's 256 are refused, not written past it.
    std::string many = a;
    // 257 targets, one more than the list holds. Parsing stops with the error after 256 have been
    // stored.
    for (int i = 0; i < 257; i++)
        many += t + "node=5000000e1e000001\\;" + t + "control=00\\;";
    Table big;
    EXPECT_EQ(dvapi_get_data_from_line(many, &big.t), 0x20000078u);
    EXPECT_EQ(big.t.Entry[0].targets->EntryCount, 256u);

    // A table whose line would not fit the store is refused.
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++)
        for (uint32_t j = 0; j < FO_MAX_TARGETS; j++) {
            // Fills every target of every slot. Clearing Data[0] disables LUN 0, so each target
            // also carries a disabled mask and the line grows.
            target(big.t, n, j, static_cast<uint8_t>(j));
            big.t.Entry[n].luns->DataEntry[j].Data[0] = 0;
        }
    // Preset so the test shows that a refused write leaves the caller's string unchanged.
    std::string line = "kept";
    EXPECT_EQ(dvapi_set_data_to_line(&big.t, line, 1), 0x20000078u);
    EXPECT_EQ(line, "kept");
}

// Reads through the public failover calls, first from the conf file under the simulated root.
// After that, a conf module for the simulated kernel release is added, and its copy must be the
// one used.
TEST_F(StoreLine, PersistentReadTakesTheModuleThenTheFile)
{
    int h = static_cast<int>(port0->apihandle);
    const std::string line = "scsi-dva0-adapter-port=2100000e1e000001\\;scsi-dva0-tgt-3-di-1-node=5000000e1e000007\\;"
                             "scsi-dva0-tgt-3-di-1-port=5100000e1e000007\\;scsi-dva0-tgt-3-di-1-control=11\\;\n";
    auto store = [&](const std::string &text) {
        std::filesystem::create_directories(sim->root() + "/etc");
        std::ofstream(sim->root() + "/etc/dvfcdrv.conf", std::ios::binary) << text;
    };
    FOHBADATA hba{};
    name(hba.PortName, 0x21, 1);
    auto tgts = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
    auto luns = std::make_unique<FOLUNDATALIST>();

    store(line);
    ASSERT_EQ(ISDFoGetTargetData(h, 0, &hba, tgts.get(), 1), 0u);
    EXPECT_EQ(tgts->EntryCount, 1u);
    EXPECT_EQ(tgts->Entry[0].TargetId, 3);
    EXPECT_EQ(tgts->Entry[0].MultipathControl, 0x11);
    ASSERT_EQ(ISDFoGetLunData(h, 0, &hba, luns.get(), 1), 0u);
    EXPECT_EQ(luns->DataEntry[0].Dev_No, 1);
    // features 0x100 is clear here, so LUNs start preferred and LUN 0 reads 0xC0 although the line
    // has no mask tokens.
    EXPECT_EQ(luns->DataEntry[0].Data[0], 0xC0);

    // An adapter that is not in the store: 0, the caller's lists untouched.
    std::memset(tgts.get(), 0xEE, sizeof *tgts);
    name(hba.PortName, 0x21, 2);
    ASSERT_EQ(ISDFoGetTargetData(h, 0, &hba, tgts.get(), 1), 0u);
    EXPECT_EQ(tgts->EntryCount, 0xEEEEu);

    // The module's copy comes first.
    struct utsname u {};
    // The module is looked for under the reported kernel release, which is why its path below uses
    // 6.1.0.
    std::snprintf(u.release, sizeof u.release, "%s", "6.1.0");
    sim->set_uname(u);
    std::string other = line;
    // control=22 in the module's copy shows which source the read used.
    other.replace(other.find("control=11"), 10, "control=22");
    conftest::write_module(sim->root() + "/lib/modules/6.1.0/kernel/drivers/scsi/dvfcdrv/dvfcdrv_conf.ko", 4096, 0,
                           conftest::table("dvfcdrv_conf", {conftest::options(other, 1000)}));
    name(hba.PortName, 0x21, 1);
    ASSERT_EQ(ISDFoGetTargetData(h, 0, &hba, tgts.get(), 1), 0u);
    EXPECT_EQ(tgts->Entry[0].MultipathControl, 0x22);
}

} // namespace
