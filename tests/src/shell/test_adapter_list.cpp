// The adapter entry list: order, refusal of duplicates, links both ways, look-ups.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/shellutil.h"
#include "tests/src/log_capture.h"
#include "shell_fixtures.h"

namespace {

using shelltest::make_entry;
using shelltest::make_port;
using shelltest::PortShape;

class EntryList : public testing::Test {
protected:
    void SetUp() override { InitAdapterList(); }
    void TearDown() override { RemoveAllAdaptersFromAdapterList(); }

    static AdapterEntry *entry(uint16_t device_id, uint8_t last, uint16_t interface_type = 1) {
        PortShape s;
        s.device_id = device_id;
        s.wwpn_last = last;
        s.interface_type = interface_type;
        return make_entry(make_port(s));
    }

    // The WWPN's last bytes in list order, checking the links both ways and the count.
    static std::vector<int> order() {
        std::vector<int> fwd, back;
        const AdapterEntry *prev = nullptr;
        for (const AdapterEntry *e = g_AdapterList.firstDevice; e; prev = e, e = e->next) {
            EXPECT_EQ(e->prev, prev);
            fwd.push_back(e->WWPN[7] | (e->InterfaceType == 3 ? 0x100 : 0));
        }
        EXPECT_EQ(g_AdapterList.lastDevice, prev);
        for (const AdapterEntry *e = g_AdapterList.lastDevice; e; e = e->prev)
            back.insert(back.begin(), e->WWPN[7] | (e->InterfaceType == 3 ? 0x100 : 0));
        EXPECT_EQ(fwd, back);
        EXPECT_EQ(g_AdapterList.count, fwd.size());
        return fwd;
    }
};

TEST_F(EntryList, AscendingExceptAmongPhysicalR7KAndVarnoPorts) {
    struct Case {
        const char *what;
        uint16_t device_id;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"Tolva", 0x7530, {1, 2, 3}},
        {"Varno FC", 0x7460, {3, 2, 1}},
        {"Varno converged", 0x8311, {3, 2, 1}},
        {"R7K", 0x8210, {3, 2, 1}},
        {"first converged", 0x8110, {1, 2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint8_t last : {3, 1, 2}) ASSERT_EQ(AddAdapterToAdapterList(entry(c.device_id, last)), 0);
        EXPECT_EQ(order(), c.want);
        RemoveAllAdaptersFromAdapterList();
    }
}

TEST_F(EntryList, VirtualPortsCompareAscendingAgainstVarnoPorts) {
    for (uint8_t last : {1, 5, 3}) ASSERT_EQ(AddAdapterToAdapterList(entry(0x7460, last)), 0);
    EXPECT_EQ(order(), (std::vector<int>{5, 3, 1}));
    // Ascending against 5 puts the virtual port 4 first, at the head.
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7460, 4, 3)), 0);
    EXPECT_EQ(order(), (std::vector<int>{0x104, 5, 3, 1}));
    // 9 sorts after every port it is compared with: the tail.
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7460, 9, 3)), 0);
    EXPECT_EQ(order(), (std::vector<int>{0x104, 5, 3, 1, 0x109}));
    // Mixed lines compare ascending: a Tolva port 2 goes before the virtual port 4.
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7530, 2)), 0);
    EXPECT_EQ(order(), (std::vector<int>{2, 0x104, 5, 3, 1, 0x109}));
}

// The comparison of two entries is no consistent order once families mix (a
// Tolva port between two R7K ports compares ascending with both, they
// descending with each other), so a list built by one insertion after another
// is what it is only through that walk: each new entry before the first listed
// entry that sorts after it. Both ways of adding must give that list, entry
// for entry, with the same refusals, over mixed families with equal WWPNs and
// repeated names.
TEST_F(EntryList, EveryWayOfAddingGivesTheListOfTheWalk) {
    struct Kind {
        uint16_t device_id;
        uint16_t interface_type;
    };
    const Kind kinds[] = {{0x7530, 1}, {0x7460, 1}, {0x8311, 1}, {0x8210, 1}, {0x8200, 1},
                          {0x8110, 1}, {0x8210, 3}, {0x7460, 3}, {0x7530, 3}};
    for (uint32_t seed : {1u, 7u, 2024u, 99991u}) {
        SCOPED_TRACE(seed);
        uint32_t state = seed;
        auto next = [&state](uint32_t below) {
            state = state * 1103515245u + 12345u;
            return (state >> 16) % below;
        };
        // Entries in the order they are added; Number is each one's place in it.
        std::vector<AdapterEntry> made(300);
        for (uint32_t i = 0; i < made.size(); ++i) {
            AdapterEntry &e = made[i];
            e = {};
            const Kind &k = kinds[next(std::size(kinds))];
            e.Number = i;
            e.DeviceID = k.device_id;
            e.InterfaceType = k.interface_type;
            const uint8_t wwnn[8] = {0x20, 0, 0, 0x0e, 0x1e, 0, 0, static_cast<uint8_t>(next(3))};
            const uint8_t wwpn[8] = {static_cast<uint8_t>(0x20 + next(2)), 0, 0, 0x0e, 0x1e, 0,
                                     static_cast<uint8_t>(next(4)), static_cast<uint8_t>(next(16))};
            std::memcpy(e.WWNN, wwnn, 8);
            std::memcpy(e.WWPN, wwpn, 8);
        }
        // The walk, over a plain array.
        std::vector<const AdapterEntry *> walk;
        std::vector<int32_t> walk_results;
        for (const AdapterEntry &e : made) {
            bool listed = false;
            for (const AdapterEntry *w : walk)
                listed = listed || (std::memcmp(w->WWNN, e.WWNN, 8) == 0 && std::memcmp(w->WWPN, e.WWPN, 8) == 0);
            walk_results.push_back(listed ? -1 : 0);
            if (listed) continue;
            auto at = walk.begin();
            while (at != walk.end() && FindLocationInAdapterEntryList(*at, &e) <= 0) ++at;
            walk.insert(at, &e);
        }
        std::vector<uint32_t> want;
        for (const AdapterEntry *w : walk) want.push_back(w->Number);

        // One entry at a time; the inserter alone; the inserter over a list
        // already half built.
        for (size_t from_inserter : {made.size(), size_t{0}, made.size() / 2}) {
            SCOPED_TRACE(from_inserter);
            std::vector<AdapterEntry> entries = made;
            std::vector<int32_t> results;
            for (size_t i = 0; i < from_inserter; ++i) results.push_back(AddAdapterToAdapterList(&entries[i]));
            {
                AdapterListInserter inserter;
                for (size_t i = from_inserter; i < entries.size(); ++i) results.push_back(inserter.add(&entries[i]));
            }
            EXPECT_EQ(results, walk_results);
            std::vector<uint32_t> got;
            const AdapterEntry *prev = nullptr;
            for (const AdapterEntry *e = g_AdapterList.firstDevice; e; prev = e, e = e->next) {
                EXPECT_EQ(e->prev, prev);
                got.push_back(e->Number);
            }
            EXPECT_EQ(g_AdapterList.lastDevice, prev);
            EXPECT_EQ(g_AdapterList.count, got.size());
            EXPECT_EQ(got, want);
            InitAdapterList();  // the entries are this test's own
        }
    }
}

TEST_F(EntryList, DuplicatesAreRefusedAndLookupsNeedBothNames) {
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7530, 2)), 0);
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7530, 1)), 0);
    AdapterEntry *dup = entry(0x7530, 2);
    EXPECT_EQ(AddAdapterToAdapterList(dup), -1);
    EXPECT_EQ(dup->next, nullptr);
    EXPECT_EQ(DeleteAdapter(dup), 0);  // still the caller's to free
    EXPECT_EQ(AddAdapterToAdapterList(nullptr), -1);
    EXPECT_EQ(DeleteAdapter(nullptr), 8);
    EXPECT_EQ(order(), (std::vector<int>{1, 2}));

    PortShape s;
    s.wwpn_last = 2;
    SDMDevice port = make_port(s);
    AdapterEntry *hit = FindAdapterInAdapterListBySDMDevice(&port);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->WWPN[7], 2);
    EXPECT_EQ(FindAdapterInAdapterListByWWN(port.DevicePortProperty.WWN), hit);
    port.DevicePortProperty.WWN[7] = 7;  // node WWN matches, port WWN does not
    EXPECT_EQ(FindAdapterInAdapterListBySDMDevice(&port), nullptr);
    EXPECT_EQ(FindAdapterInAdapterListByWWN(port.DevicePortProperty.WWN), nullptr);
    EXPECT_EQ(FindAdapterInAdapterListByWWN(nullptr), nullptr);
    EXPECT_EQ(FindLocationInAdapterEntryList(nullptr, hit), 0);
}

TEST_F(EntryList, ReleaseFreesEntriesWithTheirVirtualPortSlots) {
    AdapterEntry *e = entry(0x7530, 1);
    for (int i = 0; i < 3; ++i) e->WindowsVPortArray[i] = static_cast<uint8_t *>(CoreZMalloc(8));
    ASSERT_EQ(AddAdapterToAdapterList(e), 0);
    EXPECT_EQ(RemoveAllAdaptersFromAdapterList(), 0);
    EXPECT_EQ(g_AdapterList.count, 0u);
    EXPECT_EQ(g_AdapterList.firstDevice, nullptr);
}

TEST_F(EntryList, OperationsWithoutACaller) {
    AdapterEntry *a = entry(0x7530, 2);
    a->EnableStatus = 0;
    ASSERT_EQ(AddNewAdapterToAdapterList(a), 0);  // a copy, at the tail
    ASSERT_EQ(AddNewAdapterToAdapterList(a), -1);
    DeleteAdapter(a);
    AdapterEntry *v = entry(0x7530, 1, 3);
    v->vPortId = 7;
    v->EnableStatus = 0;
    ASSERT_EQ(AddNewAdapterToAdapterList(v), 0);
    EXPECT_EQ(order(), (std::vector<int>{2, 0x101}));
    EXPECT_EQ(GetCountOfEntryInAdapterList(), 2u);
    EXPECT_EQ(GetAdapterList(), &g_AdapterList);
    EXPECT_EQ(DetectSupportedAdapter(), 0);
    g_AdapterList.lastDevice->EnableStatus = 1;
    EXPECT_EQ(DetectSupportedAdapter(), 1);
    ASSERT_NE(FindVirtualPortInAdapterListByVPortID(7), nullptr);
    EXPECT_EQ(FindVirtualPortInAdapterListByVPortID(8), nullptr);

    // The binary WWPNs compare as their texts (no terminator is read).
    EXPECT_LT(CompareAdapterEntryWWPN(g_AdapterList.lastDevice, g_AdapterList.firstDevice), 0);
    EXPECT_EQ(DeleteAdapterNodeFromAdapterList(v), 0);
    DeleteAdapter(v);
    EXPECT_EQ(order(), (std::vector<int>{2}));
    EXPECT_EQ(DeleteAdapterNodeFromAdapterList(g_AdapterList.firstDevice), 0);
    EXPECT_EQ(order(), (std::vector<int>{}));
    AdapterEntry probe{};
    EXPECT_EQ(DeleteAdapterNodeFromAdapterList(&probe), -1);

    HBAPortInfo ports[3] = {{"21000024ff000003", "0a0300", 5, 2},
                            {"21000024ff000001", "0a0100", 9, 0},
                            {"21000024ff000002", "0a0200", 1, 1}};
    struct Sort {
        int type;
        std::vector<int> instances;
    };
    for (const Sort &s : {Sort{1, {0, 1, 2}}, Sort{2, {0, 1, 2}}, Sort{3, {1, 2, 0}}, Sort{0, {0, 1, 2}}}) {
        SortVirtualPortArray(ports, 3, s.type);
        EXPECT_EQ((std::vector<int>{ports[0].InstanceNumber, ports[1].InstanceNumber, ports[2].InstanceNumber}),
                  s.instances)
            << s.type;
    }
}

// Virtual-port bookkeeping: physical port P (serial SN1) with two virtual ports
// in its slots and an invalid slot, a physical port Q of another serial.
TEST_F(EntryList, VirtualPortBookkeeping) {
    auto listed = [](uint8_t last, const char *serial, uint16_t interface_type) {
        PortShape s;
        s.serial = serial;
        s.wwpn_last = last;
        s.interface_type = interface_type;
        AdapterEntry *e = make_entry(make_port(s));
        EXPECT_EQ(AddAdapterToAdapterList(e), 0);
        return e;
    };
    AdapterEntry *v1 = listed(0x11, "SN1", 3), *v2 = listed(0x12, "SN1", 3);
    AdapterEntry *q = listed(2, "SN2", 1), *p = listed(1, "SN1", 1);
    const uint8_t pid[3] = {0x01, 0x02, 0x03};
    std::memcpy(p->PortID, pid, 3);
    std::memcpy(v1->PortID, pid, 3);
    const std::pair<int, const uint8_t *> slots[] = {{3, v1->WWPN}, {5, v2->WWPN}, {7, nullptr}};  // 7: all zero
    for (auto [slot, wwpn] : slots) {
        p->WindowsVPortArray[slot] = static_cast<uint8_t *>(CoreZMalloc(8));
        if (wwpn) std::memcpy(p->WindowsVPortArray[slot], wwpn, 8);
    }

    {
        LogCapture log;
        EXPECT_EQ(FindPhysicalAdapterEntryByVirtualPortInAdapterList(v1), p);
        EXPECT_TRUE(log.has("Instance=0 vPort SN=SN1 interface=3"));
        EXPECT_TRUE(log.has("Instance=0 List  SN=SN1 interface=1"));
    }
    AdapterEntry stray = *v1;
    std::snprintf(stray.SerialNumber, sizeof stray.SerialNumber, "sn1");  // serials compare exactly
    EXPECT_EQ(FindPhysicalAdapterEntryByVirtualPortInAdapterList(&stray), nullptr);
    EXPECT_EQ(FindPhysicalAdapterEntryByVirtualPortInAdapterList(nullptr), nullptr);

    // QoS and numbering copied into the listed entry with the same serial and names.
    AdapterEntry upd = *v1;
    upd.QoSSettingEnable = 1, upd.QoSSettingLock = 1, upd.QoSType = 2, upd.QoSBwType = 1, upd.QoSVal = 40;
    upd.PortNumber = 2, upd.vPortId = 9, upd.EnableStatus = 0;
    EXPECT_EQ(UpdateAdapterEntryInAdapterList(&upd), 0);
    EXPECT_EQ(v1->QoSVal, 40);
    EXPECT_EQ(v1->vPortId, 9);
    EXPECT_EQ(v1->PortNumber, 2u);
    EXPECT_EQ(v1->EnableStatus, 1u);  // not a copied field
    EXPECT_EQ(UpdateAdapterEntryInAdapterList(&stray), 8);
    EXPECT_EQ(UpdateAdapterEntryInAdapterList(nullptr), 8);

    // The physical entry takes the QoS type; its value is 0 for type 1, else 1.
    struct QoS {
        int16_t type;
        int16_t want_val;
    };
    for (QoS c : {QoS{1, 0}, QoS{2, 1}, QoS{3, 1}}) {
        upd.QoSType = c.type;
        upd.QoSBwType = static_cast<int16_t>(c.type + 10);
        EXPECT_EQ(UpdatePhysicalAdapterEntryByVirtualPortInAdapterList(&upd), 0);
        EXPECT_EQ(p->QoSType, c.type);
        EXPECT_EQ(p->QoSBwType, c.type + 10);
        EXPECT_EQ(p->QoSVal, c.want_val) << c.type;
    }
    upd.PortID[1] = 0x09;  // another port of the board
    EXPECT_EQ(UpdatePhysicalAdapterEntryByVirtualPortInAdapterList(&upd), 8);
    EXPECT_EQ(q->QoSType, 0);

    // A copy over the listed entry keeps its links and its slot buffers.
    AdapterEntry over = *p;
    std::memset(over.WindowsVPortArray, 0, sizeof over.WindowsVPortArray);
    over.next = over.prev = nullptr;
    std::snprintf(over.Description, sizeof over.Description, "renamed");
    struct Node {
        uint8_t copied, toggle;
        int32_t forced;
        uint8_t want;
    };
    for (Node c : {Node{0, 1, 1, 1}, Node{1, 0, 1, 0}, Node{0, 0, 0, 1}, Node{1, 1, 0, 0}}) {
        over.ConfigStatus = c.copied;
        EXPECT_EQ(UpdateAdapterEntryNodeInAdapterList(&over, c.toggle, c.forced), 0);
        EXPECT_EQ(p->ConfigStatus, c.want) << int(c.copied) << int(c.toggle) << c.forced;
    }
    EXPECT_STREQ(p->Description, "renamed");
    EXPECT_NE(p->WindowsVPortArray[3], nullptr);
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 0x111, 0x112}));
    EXPECT_EQ(UpdateAdapterEntryNodeInAdapterList(&stray, 1, 1), 8);
    EXPECT_EQ(UpdateAdapterEntryNodeInAdapterList(nullptr, 1, 1), 8);

    // The slot walks reach both virtual ports and skip the invalid slot.
    EXPECT_EQ(UpdateAllAdapterEntryNodesInAdapterList(p, 1), 0);
    EXPECT_EQ(v1->ConfigStatus, 1);
    EXPECT_EQ(v2->ConfigStatus, 1);
    EXPECT_EQ(CheckAdapterEntryConfigStatusInAdapterList(p), 1);
    EXPECT_EQ(CheckvPortConfigStatusInAdapterList(p, 1), 0);
    v2->ConfigStatus = 0;
    EXPECT_EQ(CheckvPortConfigStatusInAdapterList(p, 1), 1);
    EXPECT_EQ(UpdateAllAdapterEntryNodesInAdapterList(p, 0), 0);
    EXPECT_EQ(CheckAdapterEntryConfigStatusInAdapterList(p), 0);
    EXPECT_EQ(CheckAdapterEntryConfigStatusInAdapterList(q), 0);  // no slots
    EXPECT_EQ(UpdateAllAdapterEntryNodesInAdapterList(nullptr, 1), 8);
    EXPECT_EQ(CheckAdapterEntryConfigStatusInAdapterList(nullptr), 0);
    EXPECT_EQ(CheckvPortConfigStatusInAdapterList(nullptr, 0), 0);

    LogCapture log;
    EXPECT_EQ(UpdateAdapterEntryVportList(), 0);
    EXPECT_TRUE(log.has("UpdateAdapterEntryVportList: Enter..."));
}

}  // namespace
