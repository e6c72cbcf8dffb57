// The adapter entry list: order, refusal of duplicates, links both ways, look-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/adapterlist.h"
#include "common/src/hbaident.h"
#include "common/src/shellutil.h"
#include "shell_fixtures.h"

namespace {

using shelltest::make_entry;
using shelltest::make_port;
using shelltest::PortShape;

// Each test starts from a freshly initialised global list and ends by removing every entry, so no
// entries carry over into the next test.
class EntryList : public testing::Test {
protected:
    void SetUp() override { InitAdapterList(); }
    void TearDown() override { RemoveAllAdaptersFromAdapterList(); }

    // Builds an entry whose port WWPN ends in `last`. order() marks entries of interface type 3 by
    // adding 0x100.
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
        // Checks that each node's prev points at the node before it. Each entry is recorded as its
        // last WWPN byte, plus 0x100 for interface type 3, so virtual port 4 reads 0x104.
        for (const AdapterEntry *e = g_AdapterList.firstDevice; e; prev = e, e = e->next) {
            EXPECT_EQ(e->prev, prev);
            fwd.push_back(e->WWPN[7] | (e->InterfaceType == 3 ? 0x100 : 0));
        }
        EXPECT_EQ(g_AdapterList.lastDevice, prev);
        // Rebuilds the sequence from the tail by inserting at the front. A list linked correctly
        // both ways gives the same vector as the forward walk.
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
    // Ports are added in the order 3, 1, 2. Tolva and the first converged line end ascending, and
    // the other three device ids end descending.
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
        // Empties the list so that the next case starts with no entries.
        RemoveAllAdaptersFromAdapterList();
    }
}

TEST_F(EntryList, VirtualPortsCompareAscendingAgainstVarnoPorts) {
    // Adding Varno FC ports 1, 5 and 3 leaves them descending, as 5, 3, 1.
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

TEST_F(EntryList, DuplicatesAreRefusedAndLookupsNeedBothNames) {
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7530, 2)), 0);
    ASSERT_EQ(AddAdapterToAdapterList(entry(0x7530, 1)), 0);
    AdapterEntry *dup = entry(0x7530, 2);
    // An entry with a WWPN already in the list is refused with -1 and stays unlinked.
    EXPECT_EQ(AddAdapterToAdapterList(dup), -1);
    EXPECT_EQ(dup->next, nullptr);
    EXPECT_EQ(DeleteAdapter(dup), 0);  // still the caller's to free
    EXPECT_EQ(AddAdapterToAdapterList(nullptr), -1);
    // A null entry gives 8, while a real unlinked entry gives 0.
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
    // A null list has no location and gives 0.
    EXPECT_EQ(FindLocationInAdapterEntryList(nullptr, hit), 0);
}

TEST_F(EntryList, ReleaseFreesEntriesWithTheirVirtualPortSlots) {
    AdapterEntry *e = entry(0x7530, 1);
    // Three virtual port slots are allocated. Removing everything must release them together with
    // their entry.
    for (int i = 0; i < 3; ++i) e->WindowsVPortArray[i] = static_cast<uint8_t *>(CoreZMalloc(8));
    ASSERT_EQ(AddAdapterToAdapterList(e), 0);
    EXPECT_EQ(RemoveAllAdaptersFromAdapterList(), 0);
    EXPECT_EQ(g_AdapterList.count, 0u);
    EXPECT_EQ(g_AdapterList.firstDevice, nullptr);
}

TEST_F(EntryList, OperationsWithoutACaller) {
    AdapterEntry *a = entry(0x7530, 2);
    // With EnableStatus 0, DetectSupportedAdapter reports 0 until the tail entry is enabled below.
    a->EnableStatus = 0;
    ASSERT_EQ(AddNewAdapterToAdapterList(a), 0);  // a copy, at the tail
    // The copy already holds this WWPN, so a second add is refused. The caller then deletes its
    // own `a`.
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
    // A zeroed entry that was never linked is refused with -1.
    AdapterEntry probe{};
    EXPECT_EQ(DeleteAdapterNodeFromAdapterList(&probe), -1);

    // The fourth field is the instance number. The case expectations match ascending WWPN and ID
    // texts for types 1, 2 and 0, and the third field for type 3. Each sort starts from the order
    // the one before it left.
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

}  // namespace
