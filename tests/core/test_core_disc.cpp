// The failover side of target discovery over scripted management calls: the
// binding query and its regrow, the persistent binding, the LUN bytes, the
// target data, the failover paths, the configuration save and update written
// byte for byte, and the target replacement the device API refuses.
#include "common/core/core_disc.h"

#include <cstdarg>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_runtime.h"
#include "tests/core/core_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Eight name bytes, copied with memcpy into the node and port name fields of targets and list
// entries.
struct Wwn {
    uint8_t b[8];
};
// Byte 0 tells a node name (0x20) from a port name (0x21) and the last byte tells the targets
// apart. For example, wwn(2, 0x21) gives 21:00:00:11:22:33:44:02. A target's two names differ only
// in byte 0, so a search can be checked against one name or the other.
Wwn wwn(uint8_t last, uint8_t first = 0x20) { return Wwn{{first, 0, 0, 0x11, 0x22, 0x33, 0x44, last}}; }

// The scripted answers live in static members because the hooks installed in SetUp are captureless
// lambdas, and a captureless lambda can reach only statics. Statics outlive a test, so SetUp
// resets every one of them.
class Failover : public CoreFakes {
protected:
    // The answers of the scripted calls, and what was written.
    static inline std::vector<FEATURE_GET_ENTRY> features;
    // When this is nonzero, the feature query returns it before touching the caller's list.
    static inline uint32_t feature_status;
    // Counts the feature queries, so a query that had to be repeated with a larger list shows as
    // 2.
    static inline int feature_calls;
    // The hooks pick a slot by mode & 1: mode 0 reads slot 0 (current) and mode 1 reads slot 1
    // (persistent).
    static inline std::unique_ptr<FOLUNDATALIST> lun_list[2];          // current, persistent
    // A nonzero status for a slot makes the read return it and leaves the caller's list untouched.
    static inline uint32_t lun_status[2];
    static inline std::unique_ptr<FOPORTSUMMARYLISTBUFFER> target_list[2];
    static inline uint32_t target_status[2];
    // Copied whole into every successful path query, whichever target is asked about.
    static inline std::unique_ptr<FOPATHSINFO> paths;
    static inline uint32_t paths_status;
    // Each query's address, so a test can see whether a target was asked by port name (type 2) or
    // by node name (type 1).
    static inline std::vector<FOGETPATHS> path_queries;
    // Heap copies of every list passed to a set call, so later changes by the caller do not alter
    // what was recorded.
    static inline std::vector<std::unique_ptr<FOLUNDATALIST>> lun_writes;
    static inline std::vector<std::unique_ptr<FOPORTSUMMARYLISTBUFFER>> target_writes;
    // The mode of every set call, LUN and target writes together, in call order.
    static inline std::vector<uint16_t> write_modes;
    // The value the host-information hook reports for bOEM_AlternateFailoverProcessDetected.
    static inline int32_t host_bOEM;

    // A copy of the installed database calls with only log and sleep replaced; prev_db is put back
    // in TearDown.
    core_db_calls db{};
    const core_db_calls *prev_db = nullptr;

    // Formats the message as "<type> <text>" and appends it to logs. For example, a level-1
    // message becomes "1 ISDFoGetPaths: ...". vsnprintf truncates text longer than 511 characters.
    static void note_db(int type, const char *format, ...) {
        char text[512];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        logs.push_back(std::to_string(type) + " " + text);
    }

    // Order matters here: the hooks are installed first, then the database calls, then device 27
    // with an empty target list, because the helpers below add targets to that list.
    void SetUp() override {
        CoreFakes::SetUp();
        features.clear();
        feature_status = 0;
        feature_calls = 0;
        for (int i = 0; i < 2; i++) {
            lun_list[i] = std::make_unique<FOLUNDATALIST>();
            target_list[i] = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
            lun_status[i] = target_status[i] = 0;
        }
        paths = std::make_unique<FOPATHSINFO>();
        paths_status = 0;
        path_queries.clear();
        lun_writes.clear();
        target_writes.clear();
        write_modes.clear();
        // Copies entries only when the caller's NoOfEntries leaves room for them. It always
        // reports the true count back, and when room is short it returns 0x20000072 without
        // copying. In the binding test, one entry costs one call and two entries cost two, so the
        // caller's first list has room for exactly one entry and it asks again after this status.
        mgmt.SDGetHbaSupportedFeatureList = [](int, FEATURE_GET_LIST *list) -> uint32_t {
            feature_calls++;
            if (feature_status)
                return feature_status;
            // The room must be read before NoOfEntries is overwritten with the real count.
            const uint32_t room = list->NoOfEntries;
            list->NoOfEntries = static_cast<uint32_t>(features.size());
            if (room < features.size())
                return 0x20000072;
            for (size_t i = 0; i < features.size(); i++)
                list->Entry[i] = features[i];
            return 0;
        };
        // Records "get luns <mode>" in trail before the status check, so a failed read still shows
        // in the trail.
        mgmt.ISDFoGetLunData = [](int, uint32_t, FOHBADATA *, FOLUNDATALIST *l, uint16_t mode) -> uint32_t {
            trail.push_back("get luns " + std::to_string(mode));
            if (lun_status[mode & 1])
                return lun_status[mode & 1];
            *l = *lun_list[mode & 1];
            return 0;
        };
        mgmt.ISDFoGetTargetData = [](int, uint32_t, FOHBADATA *, FOPORTSUMMARYLISTBUFFER *l,
                                     uint16_t mode) -> uint32_t {
            trail.push_back("get targets " + std::to_string(mode));
            if (target_status[mode & 1])
                return target_status[mode & 1];
            *l = *target_list[mode & 1];
            return 0;
        };
        // Never fails; it keeps a copy of the list and the mode for the test to compare.
        mgmt.ISDFoSetLunData = [](int, uint32_t, FOHBADATA *, FOLUNDATALIST *l, uint16_t mode) -> uint32_t {
            trail.push_back("set luns " + std::to_string(mode));
            lun_writes.push_back(std::make_unique<FOLUNDATALIST>(*l));
            write_modes.push_back(mode);
            return 0;
        };
        mgmt.ISDFoSetTargetData = [](int, uint32_t, FOHBADATA *, FOPORTSUMMARYLISTBUFFER *l,
                                     uint16_t mode) -> uint32_t {
            trail.push_back("set targets " + std::to_string(mode));
            target_writes.push_back(std::make_unique<FOPORTSUMMARYLISTBUFFER>(*l));
            write_modes.push_back(mode);
            return 0;
        };
        // Records the query before the status check, so failed queries are counted too.
        mgmt.ISDFoGetPaths = [](int, FOGETPATHS *q, FOPATHSINFO *p, uint16_t) -> uint32_t {
            path_queries.push_back(*q);
            if (paths_status)
                return paths_status;
            *p = *paths;
            return 0;
        };
        core_mgmt_install(&mgmt);
        // Starts from the installed calls so that only logging and sleeping change behaviour.
        db = *core_db;
        db.log = note_db;
        // Sleeps return at once, so no test waits.
        db.sleep = [](uint32_t) { return 0; };
        prev_db = core_db_install(&db);
        dev = device(27);
        // 2 is the HBA instance the path queries are expected to carry and the path answer's
        // instance must match.
        dev->DeviceNumber = 2;
        InitTargetList(dev.get());
    }
    // Frees the targets before restoring the database calls and the base fixture.
    void TearDown() override {
        RemoveAllTargetsFromTargetList(dev.get());
        core_db_install(prev_db);
        CoreFakes::TearDown();
    }

    // Replaces the feature list with two entries: an unrelated feature 7, then feature 4, whose
    // Current value sets the binding mode. A value of 0 means binding by port ID and 1 means
    // binding by port name, as the binding test shows.
    static void bind_by(uint32_t current) {
        FEATURE_GET_ENTRY other{}, binding{};
        other.Feature = 7;
        other.Current = 9;
        binding.Feature = 4;
        binding.Current = current;
        features = {other, binding};
    }

    // Port ID 0x010200 is stored big-endian as {0x01, 0x02, 0x00}. The target ID equals the last
    // name byte. A failed add fails the test, but the target is still returned.
    SDMTarget *add_target(uint8_t last, uint32_t pid) {
        SDMTarget *t = CreateNewTarget();
        std::memcpy(t->DiscTargetProperty.NodeWWN, wwn(last).b, 8);
        std::memcpy(t->DiscTargetProperty.PortWWN, wwn(last, 0x21).b, 8);
        t->DiscTargetProperty.PortID[0] = static_cast<uint8_t>(pid >> 16);
        t->DiscTargetProperty.PortID[1] = static_cast<uint8_t>(pid >> 8);
        t->DiscTargetProperty.PortID[2] = static_cast<uint8_t>(pid);
        t->DiscTargetProperty.TargetID = last;
        EXPECT_EQ(AddTargetToTargetList(dev.get(), t), 0);
        return t;
    }
    // LunNewData is the byte a save writes at the LUN's index in its target's entry.
    static SDMLun *add_lun(SDMTarget *t, uint16_t id, uint8_t new_data = 0) {
        SDMLun *l = CreateNewLun();
        l->LunID = id;
        l->LunNewData = new_data;
        EXPECT_EQ(AddLunToLunList(t, l), 0);
        return l;
    }
    // Takes the next free entry, then bumps EntryCount. Its names match those add_target gives for
    // the same last byte, so an entry pairs with that target.
    static FOEXTERNALLUNDATAENTRY &lun_entry(FOLUNDATALIST &l, uint8_t last) {
        FOEXTERNALLUNDATAENTRY &e = l.DataEntry[l.EntryCount++];
        std::memcpy(e.NodeName, wwn(last).b, 8);
        std::memcpy(e.PortName, wwn(last, 0x21).b, 8);
        return e;
    }
    // Names and port ID are stored as add_target stores them, so an entry pairs with the target
    // made with the same arguments.
    static FOPORTSUMMARYENTRY &target_entry(FOPORTSUMMARYLISTBUFFER &l, uint8_t last, uint32_t pid) {
        FOPORTSUMMARYENTRY &e = l.Entry[l.EntryCount++];
        std::memcpy(e.NodeName, wwn(last).b, 8);
        std::memcpy(e.PortName, wwn(last, 0x21).b, 8);
        e.PortId[0] = static_cast<uint8_t>(pid >> 16);
        e.PortId[1] = static_cast<uint8_t>(pid >> 8);
        e.PortId[2] = static_cast<uint8_t>(pid);
        return e;
    }

    std::unique_ptr<SDMDevice> dev;
};

// A REPORT LUNS entry's first level: peripheral (0x00) and flat-space (0x40)
// entries both give the LUN number the entry itself holds.
TEST(ReportLuns, EachEntryGivesItsOwnLunNumber) {
    // For a flat-space entry, the low six bits of byte 0 are the high bits of the LUN number. For
    // example, 0x41 0x2C gives 0x012C = 300, and 0x7F 0xFF gives 0x3FFF = 16383.
    struct Row {
        const char *what;
        uint8_t b0, b1;
        uint16_t want;
    } rows[] = {
        {"peripheral 5", 0x00, 0x05, 5},
        {"flat space 300", 0x41, 0x2C, 300},
        {"flat space 0", 0x40, 0x00, 0},
        {"flat space, highest", 0x7F, 0xFF, 0x3FFF},
    };
    // The answer is an 8-byte header followed by 8 bytes per entry. Byte 3 holds the list length
    // in bytes: four rows give 32.
    std::vector<uint8_t> answer(8 + 8 * std::size(rows), 0);
    answer[3] = static_cast<uint8_t>(8 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++) {
        answer[8 + 8 * i] = rows[i].b0;
        answer[9 + 8 * i] = rows[i].b1;
    }
    uint16_t luns[8] = {};
    ASSERT_EQ(CoreReportLunsEntries(answer, 8, luns, std::size(luns)), std::size(rows));
    for (size_t i = 0; i < std::size(rows); i++)
        EXPECT_EQ(luns[i], rows[i].want) << rows[i].what;
}

// Each case queries the binding mode and then searches a one-target list two ways. Which search
// succeeds shows that the answer of the query is kept and decides the match rule.
TEST_F(Failover, BindingByFeatureFourWithTheRegrow) {
    struct Case {
        const char *what;
        std::vector<uint32_t> feature4; // empty: no binding entry
        uint32_t status;
        uint32_t expect_status, expect_bind;
        int calls;
        bool by_name; // how the search matches
    };
    const Case cases[] = {
        {"by port ID after a regrow", {0}, 0, 0, 0, 2, false},
        {"by port name", {1}, 0, 0, 1, 2, true},
        {"no binding entry: the variable is left", {}, 0, 0, 0xA5, 1, true},
        {"a failed query counts as by port name", {}, 0x20000066, 0x20000066, 0xA5, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        features.clear();
        FEATURE_GET_ENTRY other{};
        other.Feature = 7;
        features.push_back(other);
        // bind_by replaces the list, so these cases have the binding entry second and need the
        // larger list.
        if (!c.feature4.empty())
            bind_by(c.feature4[0]);
        feature_status = c.status;
        feature_calls = 0;
        // 0xA5 is a sentinel: it shows whether the query wrote the output at all.
        uint32_t bind = 0xA5;
        EXPECT_EQ(isBindByPortName(dev.get(), &bind), c.expect_status);
        EXPECT_EQ(bind, c.expect_bind);
        EXPECT_EQ(feature_calls, c.calls);

        RemoveAllTargetsFromTargetList(dev.get());
        SDMTarget *t = add_target(1, 0x010300);
        // Same port ID, other names; same names, other port ID.
        const uint8_t pid[3] = {0x01, 0x03, 0x00}, other_pid[3] = {9, 9, 9};
        Wwn n = wwn(7), p = wwn(7, 0x21), tn = wwn(1), tp = wwn(1, 0x21);
        // The same port ID under other names is found only when matching goes by port ID.
        EXPECT_EQ(FindTargetByWWNNAndWWPNOrPortIdInTargetList(dev.get(), n.b, p.b, pid), c.by_name ? nullptr : t);
        // The target's own names with another port ID are found only when matching goes by name.
        EXPECT_EQ(FindTargetByWWNNAndWWPNOrPortIdInTargetList(dev.get(), tn.b, tp.b, other_pid),
                  c.by_name ? t : nullptr);
    }
    // A null output pointer is refused with 0x20000064.
    EXPECT_EQ(isBindByPortName(dev.get(), nullptr), 0x20000064u);
}

// The persistent target list (mode 1) holds three entries. Target 1 is already known and is not
// added twice. Target 2 is new. Target 3 has a zero node name and is skipped, so the count goes
// from 1 to 2.
TEST_F(Failover, PersistentBindingAddsTheUnknownTargets) {
    bind_by(0);
    add_target(1, 0x010100);
    FOPORTSUMMARYLISTBUFFER &l = *target_list[1];
    target_entry(l, 1, 0x010100);                  // known
    target_entry(l, 2, 0x010200).TargetId = 42;    // new
    l.Entry[1].MultipathControl = 0x10;
    std::memset(target_entry(l, 3, 0x010300).NodeName, 0, 8); // no node name
    EXPECT_EQ(RetrieveTargetPersistForDevice(dev.get()), 0);
    ASSERT_EQ(dev->TargetList.count, 2u);
    // A new target is appended at the end of the list.
    SDMTarget *t = dev->TargetList.lastTarget;
    EXPECT_EQ(t->DiscTargetProperty.NodeWWN[7], 2);
    EXPECT_EQ(t->DiscTargetProperty.PortID[1], 2);
    EXPECT_EQ(t->DiscTargetProperty.TargetID, 42);
    EXPECT_EQ(t->TargetMultipathControl, 0x10);
    EXPECT_EQ(t->TargetAgentFlags, SDM_AGENT_CONFIGURED);
    EXPECT_EQ(t->TargetAbilityFlags, SDM_TARGET_ABILITY_DISCOVERED);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->TargetVendorID)), "N/A");
    // Only the persistent target list is read, and nothing is written.
    EXPECT_EQ(trail, (std::vector<std::string>{"get targets 1"}));

    // A failed read ends the step quietly.
    target_status[1] = 0x20000076;
    // Even a failed read returns 0.
    EXPECT_EQ(RetrieveTargetPersistForDevice(dev.get()), 0);
}

TEST_F(Failover, LunBytesTargetDataAndPaths) {
    bind_by(1);
    SDMTarget *a = add_target(1, 0x010100);
    SDMLun *l3 = add_lun(a, 3);
    SDMLun *l5000 = add_lun(a, 5000);
    SDMTarget *nv = add_target(2, 0x010200);
    nv->TargetFlags = SDM_TARGET_NVME;
    std::memcpy(nv->NvmeTargetInfo.FWRevision, "FW1.2.3 ", 8);
    SDMLun *n1 = add_lun(nv, 1);

    FOLUNDATALIST &luns = *lun_list[0];
    // The data byte's index is the LUN number: byte 3 becomes LUN 3's LunData.
    lun_entry(luns, 1).Data[3] = 0x81;
    // Byte 904 is 5000 mod 4096. LUN 5000 staying 0 shows that the index is not wrapped into the
    // 4096-byte record.
    luns.DataEntry[0].Data[5000 % 4096] = 0x99; // what a LUN number past the record would alias
    lun_entry(luns, 2).Data[1] = 0x80;
    lun_entry(luns, 9); // no such target
    lun_entry(luns, 0);
    std::memset(luns.DataEntry[3].PortName, 0, 8); // no port name: skipped
    // An entry with no matching target makes the result -1, yet the other entries are still
    // applied.
    EXPECT_EQ(RetrieveLunDataForTargets(dev.get()), -1) << "the unknown target";
    EXPECT_EQ(l3->LunData, 0x81);
    EXPECT_EQ(l5000->LunData, 0) << "no byte for LUN 5000";
    EXPECT_EQ(n1->LunData, 0x80);
    // A LUN of an NVMe target gets flag 1 and the target's firmware revision.
    EXPECT_EQ(n1->LunFlags, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(n1->NvmeLunRevision), 8), "FW1.2.3 ");
    EXPECT_TRUE(a->TargetAgentFlags & SDM_AGENT_LUN_DATA);
    lun_status[0] = 0x20000066;
    EXPECT_EQ(RetrieveLunDataForTargets(dev.get()), -1);

    FOPORTSUMMARYLISTBUFFER &tl = *target_list[0];
    target_entry(tl, 1, 0x010100).MultipathControl = 0x10;
    target_entry(tl, 8, 0x010800);
    // A pending value that the read of the target data replaces.
    a->TargetNewMultipathControl = 0x33;
    EXPECT_EQ(RetrieveTargetDataForTargets(dev.get()), -1) << "an entry without a target";
    EXPECT_EQ(a->TargetMultipathControl, 0x10);
    EXPECT_EQ(a->TargetNewMultipathControl, 0);

    // Paths: target a by port name (0x10), nv by node name; a's LUN 3 has no
    // current path, LUN 5000 no index at all; nv's LUN 1 is current through
    // this adapter and port.
    a->TargetAgentFlags |= SDM_AGENT_CONFIGURED;
    a->TargetFlags |= SDM_TARGET_READY;
    nv->TargetAgentFlags |= SDM_AGENT_CONFIGURED;
    nv->TargetFlags |= SDM_TARGET_READY;
    // Matches DeviceNumber 2 of the device.
    paths->HbaInstance = 2;
    std::memset(paths->CurrentPathIndex, 7, sizeof paths->CurrentPathIndex);
    paths->CurrentPathIndex[3] = 255;
    // Path entry 7, which CurrentPathIndex points to, names this adapter instance and nv's port
    // name.
    paths->PathEntry[7].HbaInstance = 2;
    std::memcpy(paths->PathEntry[7].PortName, wwn(2, 0x21).b, 8);
    EXPECT_EQ(RetrievePathInfoForTargets(dev.get()), 0);
    // a is asked by port name (type 2, byte 0 0x21) and nv by node name (type 1, byte 0 0x20).
    ASSERT_EQ(path_queries.size(), 2u);
    EXPECT_EQ(path_queries[0].HbaInstance, 2);
    EXPECT_EQ(path_queries[0].HbaAddr.AddressType, 2);
    EXPECT_EQ(path_queries[0].HbaAddr.AddressUsing.PortWWN[0], 0x21);
    EXPECT_EQ(path_queries[1].HbaAddr.AddressType, 1);
    EXPECT_EQ(path_queries[1].HbaAddr.AddressUsing.NodeWWN[0], 0x20);
    EXPECT_EQ(l3->LunIsCurrentPath, 1);
    EXPECT_EQ(l5000->LunIsCurrentPath, 0);
    EXPECT_EQ(n1->LunIsCurrentPath, 1);

    paths_status = 0x2000006d;
    EXPECT_EQ(RetrievePathInfoForTargets(dev.get()), -1);
    // The status is printed in hex, and the port name as colon-separated hex bytes.
    EXPECT_TRUE(logged("1 ISDFoGetPaths: Unable to query target (21:00:00:11:22:33:44:01) for path information "
                       "(0x2000006d)"));
}

// The save of three configured targets and two that are dropped: `a` has an
// entry and new LUN bytes, `b` is appended, `c` has just become unconfigured,
// `d` is not bound.
TEST_F(Failover, SaveWritesBothListsByteForByte) {
    // a keeps its entry with Data[2] set from LUN 2's new byte. b gets a new entry. c, with
    // pending control 0x40, and d, with bind flags set, are left out of both written lists. So is
    // entry 9, which has no target.
    bind_by(1);
    SDMTarget *a = add_target(1, 0x010100);
    add_lun(a, 2, 0xC0);
    // 4100 is not below 4096, so this LUN writes no byte.
    add_lun(a, 4100, 0xC0); // no byte for it
    a->TargetAgentFlags = SDM_AGENT_SAVE_LUNS;
    a->TargetNewMultipathControl = 0x10;
    SDMTarget *b = add_target(2, 0x010200);
    add_lun(b, 1, 0x00);
    b->TargetAgentFlags = SDM_AGENT_SAVE_LUNS;
    // Written as the entry's DeviceFlags.
    b->TargetFlags = 0x801;
    b->TargetBaseLunNumber = 3;
    // The low byte of 0x0102 becomes the new entry's PathId, 0x02.
    b->DiscTargetProperty.BusNumber = 0x0102;
    SDMTarget *c = add_target(3, 0x010300);
    c->TargetNewMultipathControl = 0x40;
    SDMTarget *d = add_target(4, 0x010400);
    d->TargetBindFlags = 1;

    FOLUNDATALIST &cur = *lun_list[0];
    cur.Version = 3;
    FOEXTERNALLUNDATAENTRY &ea = lun_entry(cur, 1);
    ea.Dev_No = 5;
    std::memset(ea.Data, 0x80, sizeof ea.Data);
    lun_entry(cur, 3);
    lun_entry(cur, 4);
    lun_entry(cur, 9); // no target: dropped
    FOPORTSUMMARYLISTBUFFER &tcur = *target_list[0];
    target_entry(tcur, 1, 0x010100).LoopId = 0x77;
    target_entry(tcur, 3, 0x010300);

    ASSERT_EQ(SaveDeviceConfiguration(dev.get()), 0);
    // The current lists are read in mode 0 and the persistent lists are written in mode 1, LUN
    // list first.
    EXPECT_EQ(trail, (std::vector<std::string>{"get luns 0", "get targets 0", "set luns 1", "set targets 1"}));
    ASSERT_EQ(lun_writes.size(), 1u);
    // Zero-initialised, so every byte not set here must also be zero in the write.
    FOLUNDATALIST want{};
    want.Version = 3;
    want.EntryCount = 2;
    want.DataEntry[0] = ea;
    want.DataEntry[0].Data[2] = 0xC0;
    FOEXTERNALLUNDATAENTRY &wb = want.DataEntry[1];
    std::memcpy(wb.NodeName, wwn(2).b, 8);
    std::memcpy(wb.PortName, wwn(2, 0x21).b, 8);
    wb.TargetId = 2;
    // A new entry's LUN bytes start at 0x80, and then b's LUN 1 writes 0x00 at index 1.
    std::memset(wb.Data, 0x80, sizeof wb.Data);
    wb.Data[1] = 0x00;
    EXPECT_EQ(std::memcmp(lun_writes[0].get(), &want, sizeof want), 0);

    ASSERT_EQ(target_writes.size(), 1u);
    FOPORTSUMMARYLISTBUFFER twant{};
    twant.EntryCount = 2;
    twant.Entry[0] = tcur.Entry[0];
    // a's entry keeps LoopId 0x77 from the current list but takes the pending control and its
    // target ID.
    twant.Entry[0].MultipathControl = 0x10;
    twant.Entry[0].TargetId = 1;
    FOPORTSUMMARYENTRY &tb = twant.Entry[1];
    // An appended entry gets LoopId 0xFFFF.
    tb.LoopId = 0xFFFF;
    tb.PathId = 0x02;
    tb.TargetId = 2;
    tb.DeviceFlags = 0x801;
    tb.BaseLunNumber = 3;
    std::memcpy(tb.NodeName, wwn(2).b, 8);
    std::memcpy(tb.PortName, wwn(2, 0x21).b, 8);
    // From port ID 0x010200; byte 2 is 0.
    tb.PortId[0] = 0x01;
    tb.PortId[1] = 0x02;
    EXPECT_EQ(std::memcmp(target_writes[0].get(), &twant, sizeof twant), 0);
}

// A save that fails at any step writes neither list.
TEST_F(Failover, SaveWritesNothingWhenItCannotWriteEverything) {
    struct Case {
        const char *what;
        int targets;
        uint32_t lun_read, target_read;
        std::vector<std::string> trail;
    };
    const Case cases[] = {
        {"the LUN list cannot be read", 1, 0x20000066, 0, {"get luns 0"}},
        {"the target list cannot be read", 1, 0, 0x20000066, {"get luns 0", "get targets 0"}},
        {"more targets than the lists hold", 257, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveAllTargetsFromTargetList(dev.get());
        // Each target gets its own port ID from i's two low bytes. For example, i = 256 gives
        // {0x00, 0x01}.
        for (int i = 0; i < c.targets; i++) {
            SDMTarget *t = CreateNewTarget();
            t->DiscTargetProperty.PortID[0] = static_cast<uint8_t>(i);
            t->DiscTargetProperty.PortID[1] = static_cast<uint8_t>(i >> 8);
            ASSERT_EQ(AddTargetToTargetList(dev.get(), t), 0);
        }
        lun_status[0] = c.lun_read;
        target_status[0] = c.target_read;
        trail.clear();
        EXPECT_EQ(SaveLinuxDeviceConfiguration(dev.get()), -1);
        // The count check comes before any read, so the third case has an empty trail. A failed
        // LUN read stops before the target read.
        EXPECT_EQ(trail, c.trail);
        EXPECT_TRUE(lun_writes.empty());
        EXPECT_TRUE(target_writes.empty());
    }
}

// r is moving from unconfigured (0x40) to configured (0x00). u is moving the other way, with LUN
// 6. n is unbound. The OEM rule zeroes all of r's LUN bytes only when all three hold: the host
// reports the OEM failover process, the vendor is "DGC     ", and the persistent list has no entry
// for r.
TEST_F(Failover, UpdateMarksUnboundAndUnconfiguredTargetsAndTheOemRule) {
    struct Case {
        const char *what;
        bool oem_host;
        const char *vendor;
        bool persisted;
        bool cleared; // the entry's LUN bytes all 0
    };
    const Case cases[] = {
        {"OEM failover host, DGC target, not persisted", true, "DGC     ", false, true},
        {"another vendor", true, "ABC     ", false, false},
        {"no OEM failover process", false, "DGC     ", false, false},
        {"persisted", true, "DGC     ", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RemoveAllTargetsFromTargetList(dev.get());
        // lun_entry appends, so each case starts from fresh lists.
        for (int i = 0; i < 2; i++) {
            lun_list[i] = std::make_unique<FOLUNDATALIST>();
            target_list[i] = std::make_unique<FOPORTSUMMARYLISTBUFFER>();
        }
        lun_writes.clear();
        target_writes.clear();
        write_modes.clear();
        bind_by(1);
        // Found unconfigured, now configured.
        SDMTarget *r = add_target(1, 0x010100);
        r->TargetAgentFlags = SDM_AGENT_UNPROBED;
        r->TargetMultipathControl = 0x40;
        r->TargetNewMultipathControl = 0x00;
        std::memcpy(r->TargetVendorID, c.vendor, 8);
        // Just became unconfigured: its LUN bytes become 0.
        SDMTarget *u = add_target(2, 0x010200);
        u->TargetAgentFlags = SDM_AGENT_SAVE_LUNS;
        u->TargetNewMultipathControl = 0x40;
        add_lun(u, 6, 0x80);
        // Not bound.
        SDMTarget *n = add_target(3, 0x010300);
        n->TargetBindFlags = 1;
        for (uint8_t t : {1, 2, 3})
            std::memset(lun_entry(*lun_list[0], t).Data, 0x80, 4096);
        if (c.persisted)
            lun_entry(*lun_list[1], 1);
        for (uint8_t t : {1, 2, 3})
            target_entry(*target_list[0], t, 0x010000u | (t << 8));
        host_bOEM = c.oem_host ? 1 : 0;
        // The hook is captureless, so it reads the static host_bOEM.
        trc.get_host_information = [](HostInformation *h) {
            h->bOEM_AlternateFailoverProcessDetected = host_bOEM;
            return 0;
        };
        core_trc_install(&trc);

        ASSERT_EQ(UpdateDeviceConfiguration(dev.get(), 1), 0);
        // Both lists are written back in mode 1.
        EXPECT_EQ(write_modes, (std::vector<uint16_t>{1, 1}));
        ASSERT_EQ(lun_writes.size(), 1u);
        const FOLUNDATALIST &w = *lun_writes[0];
        // The first and the last of the 4096 bytes show whether the whole record was cleared.
        EXPECT_EQ(w.DataEntry[0].Data[0], c.cleared ? 0 : 0x80);
        EXPECT_EQ(w.DataEntry[0].Data[4095], c.cleared ? 0 : 0x80);
        // Only the byte of u's LUN 6 becomes 0; its neighbours keep 0x80.
        EXPECT_EQ(w.DataEntry[1].Data[6], 0) << "just unconfigured";
        EXPECT_EQ(w.DataEntry[1].Data[5], 0x80);
        EXPECT_EQ(w.DataEntry[2].TargetId, 3);
        // An unbound target is set to 0x40 even though the test left it unchanged.
        EXPECT_EQ(n->TargetNewMultipathControl, 0x40) << "unbound: not configured";
        ASSERT_EQ(target_writes.size(), 1u);
        EXPECT_EQ(target_writes[0]->Entry[0].MultipathControl, 0x00);
        EXPECT_EQ(target_writes[0]->Entry[1].MultipathControl, 0x40);
        EXPECT_EQ(target_writes[0]->Entry[2].MultipathControl, 0x40);
        EXPECT_EQ(target_writes[0]->Entry[2].TargetId, 3);
    }
    // "No configuration" reads as an empty list; another failure ends it.
    lun_status[1] = 0x20000078;
    EXPECT_EQ(UpdateDeviceConfiguration(dev.get(), 0), 0);
    lun_status[1] = 0x20000066;
    EXPECT_EQ(UpdateDeviceConfiguration(dev.get(), 0), -1);
    // A target list that cannot be read leaves the LUN list unwritten too.
    lun_status[1] = 0;
    // The target list is read before anything is written, so this failure leaves both lists
    // untouched.
    target_status[0] = 0x20000066;
    lun_writes.clear();
    target_writes.clear();
    EXPECT_EQ(UpdateDeviceConfiguration(dev.get(), 0), -1);
    EXPECT_TRUE(lun_writes.empty());
    EXPECT_TRUE(target_writes.empty());
}

TEST_F(Failover, TargetReplacementAlwaysEndsWithMinusOne) {
    // Binding by port name makes the lookups go by names; wwn(9) names no target.
    bind_by(1);
    add_target(1, 0x010100);
    add_target(2, 0x010200);
    const uint8_t pid[3] = {};
    Wwn n1 = wwn(1), p1 = wwn(1, 0x21), n2 = wwn(2), p2 = wwn(2, 0x21), n9 = wwn(9), p9 = wwn(9, 0x21);
    EXPECT_EQ(CoreTargetDeviceReplacement(dev.get(), n1.b, p1.b, pid, n2.b, p2.b, pid), -1);
    // Both targets are found, and the device call's refusal is logged at level 3 with its status.
    EXPECT_TRUE(logged("3 CoreTargetDeviceReplacement: Failed to perform device replacement (0x20000066)"));
    EXPECT_EQ(CoreTargetDeviceReplacement(dev.get(), n9.b, p9.b, pid, n2.b, p2.b, pid), -1);
    EXPECT_TRUE(logged("2 CoreTargetDeviceReplacement: Unable to find old device"));
    EXPECT_EQ(CoreTargetDeviceReplacement(dev.get(), n1.b, p1.b, pid, n9.b, p9.b, pid), -1);
    EXPECT_TRUE(logged("2 CoreTargetDeviceReplacement: Unable to find new device"));
}

// Only the low byte selects the name: 0x100 reads as 0 and 0x10D as 13. Codes 10, 11, 16 and 18
// have no name.
TEST(PeripheralType, NamesByLowByte) {
    const std::pair<uint32_t, const char *> cases[] = {
        {0, "Direct Access"},   {1, "Sequential Access"}, {5, "CDROM"},          {9, "Communications"},
        {10, "**Unknown**"},    {11, "**Unknown**"},      {12, "Array Controller"}, {15, "Optical Card"},
        {16, "**Unknown**"},    {17, "Object Based"},     {18, "**Unknown**"},   {0x100, "Direct Access"},
        {0x10D, "Enclosure"},
    };
    for (const auto &[b, name] : cases)
        EXPECT_STREQ(GetSCSIPeripheralType(b), name) << b;
}

} // namespace
