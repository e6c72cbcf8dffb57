// Port and PCI-function records, list order, instance numbers and handles.
#include "sdmapi/dv_core.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

class Records : public ::testing::Test {
protected:
    void TearDown() override
    {
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        std::memset(api_priv_data, 0, sizeof api_priv_data);
        api_shared_data = nullptr;
    }

    // A port record with a tag in host_no, so that order is easy to read back.
    static dvapi_priv_database *port(uint32_t tag, uint32_t features = DV_FEAT_SPECIFICS)
    {
        dvapi_priv_database *rec = nullptr;
        EXPECT_EQ(dvapi_alloc_api_priv_data_mem(&rec), 0u);
        rec->host_no = tag;
        rec->features = features;
        rec->interface_type = DV_PORT_PHYSICAL;
        return rec;
    }

    static dvapi_phy_info *function(uint16_t bus, uint16_t devfn, const char *serial)
    {
        EXT_CHIP chip = {};
        chip.PciBusNumber = bus;
        chip.PciDevFunc = devfn;
        dvapi_phy_info *phy = nullptr;
        EXPECT_EQ(dvapi_alloc_api_phy_info_mem(&phy, &chip), 0u);
        // The caller fills the record, the location included.
        phy->pci_bus = bus;
        phy->pci_dev_func = devfn;
        std::strncpy(phy->serial_num, serial, sizeof phy->serial_num - 1);
        return phy;
    }

    static std::vector<uint32_t> order()
    {
        std::vector<uint32_t> tags;
        for (uint32_t i = 0;; i++) {
            dvapi_priv_database *d = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!d)
                break;
            tags.push_back(d->host_no);
        }
        return tags;
    }
};

TEST_F(Records, NewRecordIsZeroedWithNoDescriptorAndOwnsACallbackTable)
{
    dvapi_priv_database *rec = port(0, 0);
    EXPECT_EQ(rec->oshandle, -1);
    EXPECT_EQ(rec->apihandle, 0u);
    EXPECT_EQ(rec->open_cnt, 0u);
    ASSERT_NE(rec->api_event_cbs, nullptr);
    EXPECT_EQ(rec->api_event_cbs->hbapt_event_cb.cb_hba_port_event, nullptr);
    EXPECT_EQ(rec->phy_info, nullptr);
    EXPECT_EQ(rec->nvme_controller_list, nullptr);
}

TEST_F(Records, InstanceIsThePositionAndTheHandleIsPositionPlusOne)
{
    port(10);
    port(11);
    dvapi_priv_database *third = port(12);
    EXPECT_EQ(order(), (std::vector<uint32_t>{10, 11, 12}));
    EXPECT_EQ(dvapi_get_api_priv_inst_from_user_instance(2), third);
    EXPECT_EQ(dvapi_get_api_priv_inst_from_user_instance(3), nullptr);
    uint32_t inst = 99;
    ASSERT_EQ(dvapi_get_instance_from_api_priv_inst(third, &inst), 0u);
    EXPECT_EQ(inst, 2u);
    EXPECT_EQ(dvapi_create_apihandle(inst), 3u);
    // A record that is not in the list gets the count.
    dvapi_priv_database stranger = {};
    ASSERT_EQ(dvapi_get_instance_from_api_priv_inst(&stranger, &inst), 0u);
    EXPECT_EQ(inst, 3u);
}

TEST_F(Records, WithoutAListLookupsFindNothing)
{
    uint32_t inst = 7;
    EXPECT_EQ(dvapi_get_instance_from_api_priv_inst(nullptr, &inst), 1u);
    EXPECT_EQ(dvapi_get_api_priv_inst_from_user_instance(0), nullptr);
    EXPECT_EQ(check_handle(1), nullptr);
    EXPECT_EQ(dvapi_get_open_adapter_count(), 0u);
    EXPECT_EQ(dvapi_is_host_no_present(0), 1u);
    uint16_t host = 0;
    EXPECT_EQ(dvapi_get_host_no_by_handle(1, &host), 1u);
    EXPECT_EQ(host, 0xffff);
    dvapi_free_api_priv_data_element(nullptr); // only a trace
}

// New records land right after the record the last walk stopped on: that is
// what gives a port its instance number.
TEST_F(Records, InsertOrderFollowsTheListPosition)
{
    port(1);
    port(2);
    dvapi_priv_database *last = port(3);
    // A lookup that stops on the first record: the next one lands behind it.
    ASSERT_NE(dvapi_get_api_priv_inst_from_user_instance(0), nullptr);
    port(4);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1, 4, 2, 3}));
    // A walk that finds nothing leaves the position on the head. order() ends
    // on such a walk, so the next record goes to the front.
    port(5);
    EXPECT_EQ(order(), (std::vector<uint32_t>{5, 1, 4, 2, 3}));
    // Removing the last record leaves the position on the head as well.
    ASSERT_NE(dvapi_get_api_priv_inst_from_user_instance(1), nullptr);
    dvapi_free_api_priv_data_element(last);
    port(6);
    EXPECT_EQ(order(), (std::vector<uint32_t>{6, 5, 1, 4, 2}));
    // Asking a record's instance stops on the record as well; a record not in
    // the list leaves the position on the head.
    dvapi_priv_database *four = dvapi_get_api_priv_inst_from_user_instance(3);
    uint32_t inst = 0;
    ASSERT_EQ(dvapi_get_instance_from_api_priv_inst(four, &inst), 0u);
    EXPECT_EQ(inst, 3u);
    port(7);
    EXPECT_EQ(order(), (std::vector<uint32_t>{6, 5, 1, 4, 7, 2}));
    dvapi_priv_database stranger = {};
    ASSERT_EQ(dvapi_get_instance_from_api_priv_inst(&stranger, &inst), 0u);
    EXPECT_EQ(inst, 6u);
    port(8);
    EXPECT_EQ(order(), (std::vector<uint32_t>{8, 6, 5, 1, 4, 7, 2}));
}

TEST_F(Records, CheckHandleNeedsAnOpenPortOfAKnownTransport)
{
    struct Case {
        const char *what;
        uint32_t features;
        uint32_t apihandle;
        uint32_t asked;
        bool found;
    } cases[] = {
        {"ioctl port answered the specifics query", DV_FEAT_SPECIFICS, 1, 1, true},
        {"sysfs port", DV_FEAT_SYSFS, 1, 1, true},
        {"neither bit", DV_FEAT_NEW_IOCTL | DV_FEAT_CHIP, 1, 1, false},
        {"handle 0 is never a handle", DV_FEAT_SPECIFICS, 0, 0, false},
        {"closed port", DV_FEAT_SPECIFICS, 0, 1, false},
        {"other handle", DV_FEAT_SPECIFICS, 1, 2, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvapi_priv_database *rec = port(0, c.features);
        rec->apihandle = c.apihandle;
        EXPECT_EQ(check_handle(c.asked), c.found ? rec : nullptr);
        dvapi_free_api_priv_data_mem();
    }
}

TEST_F(Records, HandleAndHostLookups)
{
    dvapi_priv_database *a = port(5);
    dvapi_priv_database *b = port(9);
    dvapi_set_apihandle(a, 1);
    dvapi_set_apihandle(b, 2);
    EXPECT_EQ(dvapi_get_open_adapter_count(), 2u);
    uint16_t host = 0;
    EXPECT_EQ(dvapi_get_host_no_by_handle(2, &host), 0u);
    EXPECT_EQ(host, 9);
    EXPECT_EQ(dvapi_get_host_no_by_handle(3, &host), 1u);
    EXPECT_EQ(host, 0xffff);
    EXPECT_EQ(dvapi_get_host_no_by_handle(0, &host), 1u);
    EXPECT_EQ(dvapi_is_host_no_present(9), 0u);
    EXPECT_EQ(dvapi_is_host_no_present(7), 1u);

    uint32_t idx = 0;
    EXPECT_EQ(dvapi_get_api_inst_by_handle(4, &idx), 1u);
    EXPECT_EQ(idx, 0xffffffffu);
    api_priv_data[17].apihandle = 4;
    EXPECT_EQ(dvapi_get_api_inst_by_handle(4, &idx), 0u);
    EXPECT_EQ(idx, 17u);

    // Handles given and taken back after the lookups have seen the list: a
    // handle that is not its instance's own, one that is, and a stale one.
    dvapi_priv_database *c = port(7);
    ASSERT_EQ(check_handle(2), b);
    b->apihandle = 5;
    c->apihandle = 3;
    EXPECT_EQ(check_handle(3), c);
    EXPECT_EQ(check_handle(5), b);
    EXPECT_EQ(check_handle(2), nullptr);
    EXPECT_EQ(check_handle(4), nullptr);
}

TEST_F(Records, PciFunctionsAreKeyedByLocationAndNewOnesGoToTheFront)
{
    dvapi_phy_info *f1 = function(3, 0, "S1");
    dvapi_phy_info *f2 = function(3, 1, "S1");
    EXPECT_NE(f1, f2);
    EXPECT_EQ(function(3, 0, "S1"), f1);
    ASSERT_EQ(api_phy_info->count, 2u);
    dlist_start(api_phy_info);
    EXPECT_EQ(dlist_next(api_phy_info), f2);

    EXT_CHIP chip = {};
    chip.PciBusNumber = 3;
    chip.PciDevFunc = 1;
    EXPECT_EQ(dvapi_get_api_phy_info_inst(&chip), f2);
    chip.DomainNr = 1;
    EXPECT_EQ(dvapi_get_api_phy_info_inst(&chip), nullptr);

    f1->pflt_layout = static_cast<INT_OPT_ROM_LAYOUT *>(std::calloc(1, 8200));
    dvapi_free_api_phy_info_element(f1);
    EXPECT_EQ(api_phy_info->count, 1u);
}

TEST_F(Records, PortNumberCountsEarlierPhysicalPortsOfTheSameAdapter)
{
    dvapi_phy_info *a0 = function(3, 0, "ADAPTER-A");
    dvapi_phy_info *b0 = function(4, 0, "ADAPTER-B");
    dvapi_phy_info *a1 = function(3, 1, "ADAPTER-A");
    dvapi_priv_database *pa0 = port(0);
    pa0->phy_info = a0;
    dvapi_fill_phy_port_number(pa0);
    dvapi_priv_database *pb0 = port(1);
    pb0->phy_info = b0;
    dvapi_fill_phy_port_number(pb0);
    dvapi_priv_database *vport = port(2);
    vport->interface_type = DV_PORT_VIRTUAL;
    vport->phy_info = a0;
    dvapi_priv_database *pa1 = port(3);
    pa1->phy_info = a1;
    dvapi_fill_phy_port_number(pa1);
    EXPECT_EQ(a0->port_number, 1);
    EXPECT_EQ(b0->port_number, 1);
    EXPECT_EQ(a1->port_number, 2);
}

TEST_F(Records, VirtualPortLookups)
{
    dvapi_phy_info *f = function(3, 0, "S");
    std::strcpy(f->model, "dvfcdrv");
    dvapi_priv_database *phys = port(0);
    phys->phy_info = f;
    dvapi_priv_database *v = port(1);
    v->interface_type = DV_PORT_VIRTUAL;
    v->phy_info = f;
    v->parent = phys;
    v->vp_idx = 4;
    const uint8_t wwnn[8] = {0x20, 0, 0, 0, 0, 0, 0, 1};
    const uint8_t wwpn[8] = {0x21, 0, 0, 0, 0, 0, 0, 1};
    std::memcpy(v->wwnn, wwnn, 8);
    std::memcpy(v->wwpn, wwpn, 8);

    EXPECT_EQ(dvapi_get_phy_port_from_vport(v), phys);
    dvapi_priv_database orphan = {};
    EXPECT_EQ(dvapi_get_phy_port_from_vport(&orphan), nullptr);
    EXPECT_EQ(dvapi_get_vport_from_vport_id(phys, 4), v);
    EXPECT_EQ(dvapi_get_vport_from_vport_id(phys, 5), nullptr);
    EXPECT_EQ(dvapi_get_vport_from_vport_id(v, 4), nullptr);
    EXPECT_EQ(dvapi_get_vport_from_wwn(phys, wwnn, wwpn), v);
    EXPECT_EQ(dvapi_get_vport_from_wwn(phys, wwpn, wwnn), nullptr);

    EXPECT_EQ(dvapi_get_api_priv_inst_from_adaptername("dravik-dvfcdrv-1"), v);
    EXPECT_EQ(dvapi_get_api_priv_inst_from_adaptername("dravik-dvfcdrv-0"), phys);
    EXPECT_EQ(dvapi_get_api_priv_inst_from_adaptername("dravik-dvfcdrv-2"), nullptr);
    EXPECT_EQ(dvapi_get_api_priv_inst_from_adaptername("dravik-dvfcx-0"), nullptr);
}

Dlist *controllers(uint16_t n)
{
    Dlist *l = dlist_new(sizeof(dvapi_nvme_cnt_info));
    for (uint16_t i = 0; i < n; i++) {
        auto *c = static_cast<dvapi_nvme_cnt_info *>(std::calloc(1, sizeof(dvapi_nvme_cnt_info)));
        c->tgt_idx = i;
        dlist_push(l, c);
    }
    return l;
}

// Two records with one WWPN (a virtual port and a stale copy, say): removing
// the later one must take its own controller list with it and leave the
// earlier record whole. The sanitizer reports a list left behind.
// Two port records (host numbers 1 and 2) with one WWPN, each with its own
// NVMe controller list.
class SameWwpn : public Records {
protected:
    void SetUp() override
    {
        first = port(1);
        second = port(2);
        std::memset(first->wwpn, 0x55, 8);
        std::memset(second->wwpn, 0x55, 8);
        first->nvme_controller_list = controllers(2);
        second->nvme_controller_list = controllers(3);
    }
    dvapi_priv_database *first = nullptr;
    dvapi_priv_database *second = nullptr;
};

TEST_F(SameWwpn, RemovingARecordLeavesAnEarlierOneOfTheSameWwpnWhole)
{
    second->api_event_cbs->hbapt_event_cb.prmcb_handle = std::malloc(16);

    dvapi_free_api_priv_data_element(second);
    EXPECT_EQ(order(), (std::vector<uint32_t>{1}));
    ASSERT_NE(first->nvme_controller_list, nullptr);
    EXPECT_EQ(first->nvme_controller_list->count, 2u);
}

TEST_F(SameWwpn, DeleteNvmeControllersTakesTheFirstRecordOfTheWwpn)
{
    dvapi_delete_nvme_controllers(second);
    EXPECT_EQ(first->nvme_controller_list, nullptr);
    EXPECT_NE(second->nvme_controller_list, nullptr);
    dvapi_delete_nvme_controllers(nullptr);
}

TEST_F(Records, FreeingTheWholeListEndsTheLoadedState)
{
    port(1)->nvme_controller_list = controllers(2);
    port(2);
    dvapi_free_api_priv_data_mem();
    EXPECT_EQ(api_priv_database, nullptr);
    dvapi_free_api_priv_data_mem();
}

TEST(RecordHelpers, NumberOfBitsSet)
{
    struct {
        uint32_t v;
        uint8_t n;
    } cases[] = {{0, 0}, {0xffffffff, 32}, {0x80000001, 2}, {0x5, 2}};
    for (auto c : cases)
        EXPECT_EQ(dvapi_get_number_of_bits_set(c.v), c.n) << std::hex << c.v;
}

TEST(RecordHelpers, LibraryInstancesCountSlotsWithAnyUseBit)
{
    auto shared = std::make_unique<dvapi_shared_t>();
    std::memset(shared.get(), 0, sizeof *shared);
    api_shared_data = shared.get();
    EXPECT_EQ(dvapi_get_total_libinst_count(), 0);
    shared->libinst_flags[0] = 0x5;
    shared->libinst_flags[3] = 0x1;
    shared->libinst_flags[5] = 0x8;
    shared->libinst_flags[7] = 0x2; // not a use bit
    EXPECT_EQ(dvapi_get_total_libinst_count(), 3);
    api_shared_data = nullptr;
    EXPECT_EQ(dvapi_get_total_libinst_count(), 0);
}


// The open-port count and the port number of a physical port, as the lookups
// keep them, against a plain walk of the list after every step of a history of
// ports added at the end and at the front, removed, opened and closed, and of
// serial numbers rewritten.
struct HistoryStep {
    char op;          // p/v: physical/virtual port at the end; f: physical at the front;
                      // r: remove instance n; o/c: open/close instance n; s: serial of function n; x: free all
    int n;            // function or instance
    const char *text; // the serial for s
};

struct History {
    const char *what;
    std::vector<HistoryStep> steps;
};

class RecordHistory : public Records {
protected:
    dvapi_phy_info *functions[3] = {};

    void SetUp() override
    {
        functions[0] = function(3, 0, "SN-A");
        functions[1] = function(3, 1, "SN-A");
        functions[2] = function(4, 0, "SN-B");
    }

    static std::vector<dvapi_priv_database *> walk()
    {
        std::vector<dvapi_priv_database *> all;
        if (!api_priv_database)
            return all;
        for (DL_node *n = api_priv_database->head->next; n != api_priv_database->head; n = n->next)
            all.push_back(static_cast<dvapi_priv_database *>(n->data));
        return all;
    }

    static int walked_port_number(const dvapi_priv_database *p)
    {
        int number = 1;
        for (const dvapi_priv_database *d : walk()) {
            if (d == p)
                break;
            if (d->interface_type == DV_PORT_PHYSICAL && d->phy_info &&
                std::strncmp(d->phy_info->serial_num, p->phy_info->serial_num, sizeof d->phy_info->serial_num) == 0)
                number++;
        }
        return number;
    }

    static uint32_t walked_open_count()
    {
        uint32_t n = 0;
        for (const dvapi_priv_database *d : walk())
            n += d->apihandle != 0;
        return n;
    }

    // Fills the port number of p as discovery does and checks it, and the
    // list position it leaves, against the walk.
    static void fill_and_check(dvapi_priv_database *p)
    {
        const int expected = walked_port_number(p);
        dvapi_fill_phy_port_number(p);
        EXPECT_EQ(p->phy_info->port_number, expected);
        EXPECT_EQ(api_priv_database->marker->data, p);
    }

    void apply(const HistoryStep &s)
    {
        std::vector<dvapi_priv_database *> all = walk();
        switch (s.op) {
        case 'p':
        case 'v':
        case 'f': {
            if (s.op == 'f')
                dvapi_get_api_priv_inst_from_user_instance(~0u); // leaves the position on the head
            else if (api_priv_database && api_priv_database->count)
                api_priv_database->marker = api_priv_database->head->prev;
            dvapi_priv_database *rec = port(static_cast<uint32_t>(all.size()));
            rec->phy_info = functions[s.n];
            if (s.op == 'v') {
                rec->interface_type = DV_PORT_VIRTUAL;
                dvapi_port_list_changed();
            } else {
                fill_and_check(rec);
            }
            break;
        }
        case 'r':
            dvapi_free_api_priv_data_element(all.at(static_cast<size_t>(s.n)));
            break;
        case 'o':
            dvapi_set_apihandle(all.at(static_cast<size_t>(s.n)), static_cast<uint32_t>(s.n) + 1);
            break;
        case 'c':
            dvapi_set_apihandle(all.at(static_cast<size_t>(s.n)), 0);
            break;
        case 's':
            std::memset(functions[s.n]->serial_num, 0, sizeof functions[s.n]->serial_num);
            std::strncpy(functions[s.n]->serial_num, s.text, sizeof functions[s.n]->serial_num - 1);
            dvapi_port_list_changed();
            break;
        case 'x':
            dvapi_free_api_priv_data_mem();
            break;
        }
    }
};

TEST_F(RecordHistory, KeptCountsMatchAWalk)
{
    const History histories[] = {
        {"ports of one adapter at the end, then another's",
         {{'p', 0, ""}, {'p', 1, ""}, {'p', 2, ""}, {'p', 0, ""}, {'v', 1, ""}, {'p', 1, ""}}},
        {"a port at the front counts before the ones behind it",
         {{'p', 0, ""}, {'f', 1, ""}, {'p', 0, ""}, {'f', 2, ""}, {'p', 1, ""}}},
        {"removed ports stop counting",
         {{'p', 0, ""}, {'p', 1, ""}, {'p', 0, ""}, {'r', 1, ""}, {'p', 1, ""}, {'r', 0, ""}, {'p', 0, ""}}},
        {"a rewritten serial number moves the function to the other adapter",
         {{'p', 0, ""}, {'p', 2, ""}, {'s', 0, "SN-B"}, {'p', 2, ""}, {'s', 0, "SN-A"}, {'p', 1, ""}}},
        {"open and close, a removed open port and a freed list",
         {{'p', 0, ""}, {'p', 1, ""}, {'v', 0, ""}, {'o', 0, ""}, {'o', 2, ""}, {'o', 2, ""}, {'c', 0, ""},
          {'o', 1, ""}, {'r', 2, ""}, {'p', 2, ""}, {'o', 2, ""}, {'x', 0, ""}, {'p', 0, ""}, {'o', 0, ""},
          {'p', 0, ""}}},
    };
    for (const History &h : histories) {
        SCOPED_TRACE(h.what);
        for (size_t i = 0; i < h.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            apply(h.steps[i]);
            EXPECT_EQ(dvapi_get_open_adapter_count(), walked_open_count());
        }
        dvapi_free_api_priv_data_mem();
        EXPECT_EQ(dvapi_get_open_adapter_count(), 0u);
    }
}

} // namespace
