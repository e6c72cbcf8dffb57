// The adapter database through a fake of its outside calls: the start-up
// scan's retries and skips, the record build, the list operations; the
// remote-port and secure-port queries. Start-up over the simulator is in
// test_core_device_sim.cpp.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_npiv.h"
#include "common/core/core_runtime.h"
#include "tests/core/core_db_fakes.h"

namespace {

// One log call: its type and its formatted text. The defaulted comparison lets whole logs be
// compared.
struct Line {
    int type;
    std::string text;
    bool operator==(const Line &) const = default;
};

// What the fake answers and what it saw.
struct Fake {
    // Decides the status and handle per instance; each test sets it through instances() or its own
    // lambda before a scan.
    std::function<uint32_t(uint32_t instance, int *handle)> open;
    // Handles absent from the map close with status 0.
    std::map<int, uint32_t> close_status;
    uint32_t enable_status = 0;
    uint32_t disable_status = 0;
    uint32_t fo_status = 0;
    // Mapped to "**No**" failover by FailoverCapabilityTable.
    uint32_t fo_capability = 0x30000002;
    uint32_t chip_status = 0;
    // A chip ID for which the port queries are sent, per OnlyTrcType27IsAsked.
    uint16_t device_id = 0x7800;
    uint32_t ext_attributes = 0;
    // The WWNs and port ID of a handle; by default unique per handle.
    std::function<void(int handle, DEVICENODEPROPERTY *, DEVICEPORTPROPERTY *)> identity;
    // When unset, f_rports and f_sports answer 0x20000066, so the retrieve calls fail.
    std::function<uint32_t(DESTINATIONADDRESS *, RPORTINFO *, uint32_t)> rports;
    std::function<uint32_t(DESTINATIONADDRESS *, SECUREPORTINFO *, uint32_t)> sports;

    // Decremented on each success; at 0 every further allocation returns null.
    int allocs_left = -1;  // allocations that succeed; -1 all

    std::vector<Line> log;
    std::vector<unsigned> sleeps;
    std::vector<uint32_t> opened;
    std::vector<int> closed, enabled, disabled;
    // Recorded in call order, so tests can check both which queries were sent and in what order.
    std::vector<std::string> queries;  // "rports h", "sports h room", "chip h"
};
// The call table holds plain function pointers with no context, so the fakes reach the fixture
// through this global; SetUp sets it and TearDown clears it.
Fake *fake;

uint32_t f_open(uint32_t i, int *h) {
    fake->opened.push_back(i);
    // The instance is recorded before the answer, so failed and not-found opens are counted too.
    return fake->open(i, h);
}
uint32_t f_close(int h) {
    fake->closed.push_back(h);
    auto it = fake->close_status.find(h);
    return it == fake->close_status.end() ? 0 : it->second;
}
uint32_t f_enable(int h) {
    fake->enabled.push_back(h);
    return fake->enable_status;
}
uint32_t f_disable(int h) {
    fake->disabled.push_back(h);
    return fake->disable_status;
}
uint32_t f_fo(int, uint32_t *c) {
    // On failure the capability is left unwritten, so the code must not read it.
    if (fake->fo_status)
        return fake->fo_status;
    *c = fake->fo_capability;
    return 0;
}
uint32_t f_chip(int h, CHIPPROPERTY *p) {
    fake->queries.push_back("chip " + std::to_string(h));
    if (fake->chip_status)
        return fake->chip_status;
    p->DeviceID = fake->device_id;
    return 0;
}
uint32_t f_driver(int, DRIVERPROPERTY *p) {
    p->ExtAttributes = fake->ext_attributes;
    return 0;
}
uint32_t f_node(int h, DEVICENODEPROPERTY *p) {
    DEVICEPORTPROPERTY unused{};
    // By default the last node-WWN byte is the handle, so every opened instance has a distinct
    // identity; a custom identity fills both properties, and the unused one is a local dummy.
    if (fake->identity)
        fake->identity(h, p, &unused);
    else
        p->WWN[7] = static_cast<uint8_t>(h);
    return 0;
}
uint32_t f_port(int h, uint16_t, DEVICEPORTPROPERTY *p) {
    DEVICENODEPROPERTY unused{};
    if (fake->identity)
        fake->identity(h, &unused, p);
    else
        p->WWN[7] = static_cast<uint8_t>(h);
    return 0;
}
uint32_t f_rports(int h, DESTINATIONADDRESS *a, RPORTINFO *i, uint32_t s) {
    fake->queries.push_back("rports " + std::to_string(h));
    return fake->rports ? fake->rports(a, i, s) : 0x20000066;
}
uint32_t f_sports(int h, DESTINATIONADDRESS *a, SECUREPORTINFO *i, uint32_t s) {
    // Logs PortCount as given on entry, which shows the room the code offered: "sports 9 0" first,
    // then "sports 9 3" after a regrow.
    fake->queries.push_back("sports " + std::to_string(h) + " " + std::to_string(i->PortCount));
    return fake->sports ? fake->sports(a, i, s) : 0x20000066;
}
void *f_alloc(size_t size) {
    if (fake->allocs_left == 0)
        return nullptr;
    // -1 is never decremented, so it means unlimited.
    if (fake->allocs_left > 0)
        fake->allocs_left--;
    return CoreZMalloc(size);
}
int f_sleep(uint32_t s) {
    fake->sleeps.push_back(s);
    return 0;
}
void f_log(int type, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    // Output longer than 511 characters is cut off by vsnprintf.
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    fake->log.push_back({type, buf});
}

// Positional aggregate initialisation, so the order must follow the fields of core_db_calls. Calls
// no test drives come from core_db_fakes.
const core_db_calls kFakeCalls = {f_open,   f_close, f_enable, f_disable, f_fo,
                                  f_chip,   f_driver, f_node, f_port,    coretest::db_unsupported,
                                  coretest::db_stats, coretest::db_nvme, coretest::db_nvram, f_rports, f_sports,
                                  f_sleep,  f_alloc, f_log};

class Db : public ::testing::Test {
protected:
    void SetUp() override {
        fake = &f;
        // Keeps the table that was installed before, so TearDown can put it back.
        prev = core_db_install(&kFakeCalls);
        InitDeviceList();
        CoreSetTargestLUNDiscoveryOption(0);
    }
    void TearDown() override {
        // Devices are removed while this fake is still installed, so their disable and close calls
        // land here and not in the previous table.
        RemoveAllDevicesFromDeviceList();
        core_db_install(prev);
        CoreSetTargestLUNDiscoveryOption(1);
        fake = nullptr;
    }
    // Instances 0..n-1 open with handle 100 + instance, then "Device not found".
    void instances(uint32_t n) {
        // Any instance at or past n answers 0x2000006D, which ends the scan. Handles start at 100
        // so they differ from instance numbers.
        f.open = [n](uint32_t i, int *h) -> uint32_t {
            if (i >= n)
                return 0x2000006D;
            *h = 100 + static_cast<int>(i);
            return 0;
        };
    }
    std::vector<uint32_t> numbers() const {
        std::vector<uint32_t> out;
        for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
            out.push_back(d->DeviceNumber);
        return out;
    }
    bool logged(int type, const std::string &text) const {
        // Exact match of both type and whole text.
        for (const Line &l : f.log)
            if (l.type == type && l.text == text)
                return true;
        return false;
    }
    Fake f;
    const core_db_calls *prev = nullptr;
};

TEST_F(Db, ScanOpensUntilDeviceNotFound) {
    instances(3);
    EXPECT_EQ(CoreInitializeDevices(), 0);
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{0, 1, 2}));
    // Instance 3's not-found answer ends the scan; records are numbered by instance.
    EXPECT_EQ(f.opened, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(g_DeviceList.count, 3u);
    EXPECT_EQ(g_DeviceList.firstDevice->prev, nullptr);
    EXPECT_EQ(g_DeviceList.lastDevice->DeviceHandle, 102);
    EXPECT_TRUE(logged(100, "Found Dravik HBA - instance (1)"));
    EXPECT_TRUE(CoreDatabaseHasPort());
    EXPECT_EQ(RemoveAllDevicesFromDeviceList(), 0);
    // Removal disables and closes every handle in list order.
    EXPECT_EQ(f.closed, (std::vector<int>{100, 101, 102}));
    EXPECT_EQ(f.disabled, (std::vector<int>{100, 101, 102}));
    EXPECT_FALSE(CoreDatabaseHasPort());
}

TEST_F(Db, NoAdapterGivesAnEmptyDatabase) {
    instances(0);
    EXPECT_EQ(CoreInitializeDevices(), 0);
    EXPECT_EQ(g_DeviceList.count, 0u);
    EXPECT_EQ(g_DeviceList.firstDevice, nullptr);
}

TEST_F(Db, OtherFailureSkipsTheInstance) {
    // Instance 1's 0x20000075 is logged as type 3, ending in "skipping", and the scan goes on to
    // instance 2; instance 3 is not found.
    f.open = [](uint32_t i, int *h) -> uint32_t {
        if (i == 1)
            return 0x20000075;
        if (i > 2)
            return 0x2000006D;
        *h = 100 + static_cast<int>(i);
        return 0;
    };
    CoreInitializeDevices();
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{0, 2}));
    bool skip = false;
    for (const Line &l : f.log)
        skip |= l.type == 3 && l.text.rfind("SDOpenDevice(1, xx) failed (0x20000075)", 0) == 0 &&
                l.text.size() > 8 && l.text.substr(l.text.size() - 8) == "skipping";
    EXPECT_TRUE(skip);
}

TEST_F(Db, UnsupportedVersionRetriesSixTimesWithOneCounter) {
    // Instances 0 and 1 always answer 0x20000071, 2 opens, 3 answers it again.
    std::map<uint32_t, int> asked;
    f.open = [&asked](uint32_t i, int *h) -> uint32_t {
        asked[i]++;
        if (i == 0 || i == 1 || i == 3)
            return 0x20000071;
        if (i == 2) {
            *h = 102;
            return 0;
        }
        return 0x2000006D;
    };
    CoreInitializeDevices();
    // 0: seven tries, six 5-s waits. 1: the counter is still 6, given up at once.
    // 2 opens and resets it; 3 gets its six waits again.
    EXPECT_EQ(asked[0], 7);
    EXPECT_EQ(asked[1], 1);
    EXPECT_EQ(asked[3], 7);
    // Twelve waits of 5: six each for instances 0 and 3.
    EXPECT_EQ(f.sleeps, std::vector<unsigned>(12, 5));
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{2}));
    int retry_lines = 0, unsupported = 0;
    for (const Line &l : f.log) {
        if (l.text.find("Retrying after a sleep...") != std::string::npos) {
            EXPECT_EQ(l.type, 100);
            retry_lines++;
        }
        if (l.text.rfind("Found *UNSUPPORTED* Dravik HBA - instance (", 0) == 0) {
            EXPECT_EQ(l.type, 1);
            unsupported++;
        }
    }
    EXPECT_EQ(retry_lines, 12);
    // One line per instance given up on: 0, 1 and 3.
    EXPECT_EQ(unsupported, 3);
    EXPECT_TRUE(logged(1, "Found *UNSUPPORTED* Dravik HBA - instance (1) -- Please check the README file for "
                          "supported adapters and driver versions."));
}

TEST_F(Db, ScanStopsAt4096Instances) {
    // No not-found answer ever comes, so only the instance limit ends the scan: 4096 opens, 0 to
    // 4095.
    f.open = [](uint32_t, int *) -> uint32_t { return 0x20000075; };
    CoreInitializeDevices();
    ASSERT_EQ(f.opened.size(), 4096u);
    EXPECT_EQ(f.opened.back(), 4095u);
}

TEST_F(Db, FailoverCapabilityTable) {
    struct Row {
        uint32_t status, capability;
        uint32_t bits;
        const char *text;
    } rows[] = {
        {0, 0x30000003, SDM_ABILITY_TARGET_FAILOVER, "Target-Level"},
        {0, 0x30000004, SDM_ABILITY_LUN_FAILOVER, "Lun-Level"},
        {0, 0x30000002, 0, "**No**"},
        {0, 0x12345678, 0, "**Unknown**"},
        {0x20000066, 0x30000004, 0, "**Unknown**"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // Each row starts from an empty list and log, so front() is this row's first line.
        RemoveAllDevicesFromDeviceList();
        f.log.clear();
        f.fo_status = r.status;
        f.fo_capability = r.capability;
        // Builds one record directly, without a scan; its failover flags and log line come from
        // the capability answer.
        CreateNewSDMDevice(7, 0);
        ASSERT_EQ(g_DeviceList.count, 1u);
        const SDMDevice *d = g_DeviceList.firstDevice;
        EXPECT_EQ(d->DeviceAbilityFlags & (SDM_ABILITY_TARGET_FAILOVER | SDM_ABILITY_LUN_FAILOVER), r.bits);
        EXPECT_EQ(d->ImageSetUpdatingInProgress, 'U');
        EXPECT_TRUE(logged(1, std::string("HBA has ") + r.text + " failover capabilities..."));
        // A failed capability query logs its status first and leaves both failover bits clear.
        EXPECT_EQ(f.log.front().text.rfind("ISDFoGetFoCapability failed (0x20000066)", 0) == 0, r.status != 0);
    }
}

TEST_F(Db, FailedEnableAenLeavesTheBitClearAndNoDisableOnDelete) {
    f.enable_status = 0x20000075;
    instances(1);
    CoreInitializeDevices();
    ASSERT_EQ(g_DeviceList.count, 1u);
    // A failed event enable leaves the notification bit clear. Removal then skips the disable call
    // but still closes the handle.
    EXPECT_EQ(g_DeviceList.firstDevice->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION, 0u);
    bool line = false;
    for (const Line &l : f.log)
        line |= l.type == 1 && l.text.rfind("SDEnableAen failed (0x20000075)", 0) == 0;
    EXPECT_TRUE(line);
    RemoveAllDevicesFromDeviceList();
    EXPECT_TRUE(f.disabled.empty());
    EXPECT_EQ(f.closed, std::vector<int>{100});
}

TEST_F(Db, DuplicateIdentityKeepsTheFirstAndClosesTheLater) {
    instances(3);
    // Handles 100 and 102 report the same node WWN, port WWN and port ID.
    f.identity = [](int h, DEVICENODEPROPERTY *n, DEVICEPORTPROPERTY *p) {
        // Handle 102 copies handle 100's node WWN, port WWN and port ID, so instance 2 is found to
        // be a duplicate.
        uint8_t id = h == 102 ? 100 : static_cast<uint8_t>(h);
        n->WWN[7] = id;
        p->WWN[7] = id;
        p->PortID[2] = id;
    };
    CoreInitializeDevices();
    EXPECT_EQ(numbers(), (std::vector<uint32_t>{0, 1}));
    EXPECT_TRUE(logged(2, "Duplicate device found: Instance = (2)"));
    // The duplicate is closed at once and is never enabled; instances 0 and 1 are kept.
    EXPECT_EQ(f.closed, std::vector<int>{102});
    EXPECT_EQ(f.enabled, (std::vector<int>{100, 101}));
    EXPECT_TRUE(f.disabled.empty()) << "events were never enabled for the duplicate";
}

TEST_F(Db, CloseAndDisableFailuresAreOnlyLogged) {
    instances(1);
    CoreInitializeDevices();
    f.disable_status = 0x20000065;
    f.close_status[100] = 0x20000065;
    // Disable and close failures are logged as type 3 lines; removal still returns 0 and empties
    // the list.
    EXPECT_EQ(RemoveAllDevicesFromDeviceList(), 0);
    EXPECT_EQ(g_DeviceList.count, 0u);
    bool dis = false, clo = false;
    for (const Line &l : f.log) {
        dis |= l.type == 3 && l.text.rfind("SDDisableAen: Failed on device[0]: (0x20000065)", 0) == 0;
        clo |= l.type == 3 && l.text.rfind("SDCloseDevice: Unable to close device[0]: (0x20000065)", 0) == 0;
    }
    EXPECT_TRUE(dis);
    EXPECT_TRUE(clo);
}

// ---- list operations ----

SDMDevice *device_with(uint8_t nn, uint8_t pn, uint8_t pid) {
    // Handle -1, so these records share no handle with those the fake opens, which start at 100.
    SDMDevice *d = CreateNewDevice();
    d->DeviceNodeProperty.WWN[0] = nn;
    d->DevicePortProperty.WWN[0] = pn;
    d->DevicePortProperty.PortID[0] = pid;
    d->DeviceHandle = -1;
    return d;
}

TEST_F(Db, AddAndFindDevicesByIdentity) {
    struct Row {
        uint8_t nn, pn, pid;
        int32_t want;
    } rows[] = {
        {1, 1, 1, 0},
        {1, 1, 1, -1},  // same identity
        {2, 1, 1, 0},   // node WWN differs
        {1, 2, 1, 0},   // port WWN differs
        {1, 1, 2, 0},   // port ID differs
    };
    for (const Row &r : rows) {
        SDMDevice *d = device_with(r.nn, r.pn, r.pid);
        int32_t rc = AddDeviceToDeviceList(d);
        // The identity is node WWN, port WWN and port ID together. Only the row equal in all three
        // is refused with -1 and is left for the caller to free, so 4 of 5 are kept.
        EXPECT_EQ(rc, r.want);
        if (rc != 0)
            CoreFree(d);
    }
    EXPECT_EQ(g_DeviceList.count, 4u);
    SDMDevice probe{};
    probe.DeviceNodeProperty.WWN[0] = 1;
    probe.DevicePortProperty.WWN[0] = 2;
    probe.DevicePortProperty.PortID[0] = 1;
    ASSERT_NE(FindDeviceInDeviceList(&probe), nullptr);
    // The probe matches the record added as {1, 2, 1}; changing only its port ID finds nothing.
    EXPECT_EQ(FindDeviceInDeviceList(&probe)->DevicePortProperty.WWN[0], 2);
    probe.DevicePortProperty.PortID[0] = 9;
    EXPECT_EQ(FindDeviceInDeviceList(&probe), nullptr);
    uint8_t wwpn[8] = {2};
    // The first record whose port WWN is {2, 0, ...} is the third in the list, the row {1, 2, 1}.
    EXPECT_EQ(FindSDMAPIAdapterByWWPN(wwpn), g_DeviceList.firstDevice->next->next);
    EXPECT_EQ(DeleteDevice(nullptr), -1);
}

TEST_F(Db, CloneCopiesInOrderAndRelinks) {
    // Both a null list and an empty list give null.
    EXPECT_EQ(CloneCopySDMDeviceList(nullptr), nullptr);
    EXPECT_EQ(CloneCopySDMDeviceList(&g_DeviceList), nullptr) << "empty list";
    for (uint8_t i = 1; i <= 3; i++)
        AddDeviceToDeviceList(device_with(i, i, i));
    SDMDevice *copy = CloneCopySDMDeviceList(&g_DeviceList);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->prev, nullptr);
    int n = 0;
    // The copy is a separate chain in the same order, with its own prev links rebuilt and a null
    // prev at its head.
    for (SDMDevice *c = copy, *o = g_DeviceList.firstDevice; c; c = c->next, o = o->next, n++) {
        EXPECT_NE(c, o);
        EXPECT_EQ(c->DeviceNodeProperty.WWN[0], o->DeviceNodeProperty.WWN[0]);
        if (c->next) {
            EXPECT_EQ(c->next->prev, c);
        }
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(CloneFreeSDMDeviceList(copy), 0);
}

TEST_F(Db, CloneFailingPartwayReleasesItsCopies) {
    for (uint8_t i = 1; i <= 3; i++)
        AddDeviceToDeviceList(device_with(i, i, i));
    // Two copies are made, the third allocation fails; the sanitizer build
    // reports the two copies if they are not released.
    f.allocs_left = 2;
    EXPECT_EQ(CloneCopySDMDeviceList(&g_DeviceList), nullptr);
    EXPECT_EQ(f.allocs_left, 0);
    EXPECT_EQ(g_DeviceList.count, 3u) << "the source list is untouched";
}

TEST_F(Db, RecordThatCannotBeAllocatedClosesItsHandle) {
    instances(2);
    // Instance 0's record takes the only allowed allocation. Instance 1's handle is closed without
    // being enabled.
    f.allocs_left = 1;  // the record of instance 1 cannot be allocated
    EXPECT_EQ(CoreInitializeDevices(), 0);
    EXPECT_EQ(numbers(), std::vector<uint32_t>{0});
    EXPECT_EQ(f.closed, std::vector<int>{101});
    EXPECT_EQ(f.enabled, std::vector<int>{100});
    f.allocs_left = -1;
}

TEST_F(Db, ReinitialisationKeepsOnlyTheTwoStatusBits) {
    instances(2);
    CoreInitializeDevices();
    // The first record has 0x1001 and 0x0010 set; only 0x1000 and 0x0001 carry over to the rebuilt
    // record.
    g_DeviceList.firstDevice->DeviceStatus = 0x1001 | 0x0010;
    g_DeviceList.lastDevice->DeviceStatus = 0x0002;
    // The second port is gone after the rebuild.
    instances(1);
    f.log.clear();
    // The rebuild closes both old handles. Instance 0 reopens as handle 100, and instance 1's
    // missing port is logged and its 0x0002 dropped.
    EXPECT_EQ(CoreReinitializeDevices(1), 0);
    ASSERT_EQ(g_DeviceList.count, 1u);
    EXPECT_EQ(g_DeviceList.firstDevice->DeviceStatus, 0x1001);
    EXPECT_TRUE(logged(100, "DeviceStatePersist: Cannot find HBA - instance (1) to maintain"));
    EXPECT_EQ(f.closed, (std::vector<int>{100, 101}));
}

TEST_F(Db, TargetAndLunLists) {
    SDMDevice *d = device_with(1, 1, 1);
    AddDeviceToDeviceList(d);
    auto target = [](uint8_t nn, uint8_t pn, uint8_t pid, uint8_t type, uint8_t port_type) {
        SDMTarget *t = CreateNewTarget();
        t->DiscTargetProperty.NodeWWN[0] = nn;
        t->DiscTargetProperty.PortWWN[0] = pn;
        t->DiscTargetProperty.PortID[0] = pid;
        t->DiscTargetProperty.TargetType = type;
        t->DiscTargetProperty.PortType = port_type;
        return t;
    };
    // Both targets share node and port WWNs but differ in port ID, so both are added. A third
    // target equal to fcp is refused.
    SDMTarget *nvme = target(5, 6, 1, 2, 1);
    SDMTarget *fcp = target(5, 6, 2, 1, 0);
    // The record's own TargetType is not taken from DiscTargetProperty.TargetType when the target
    // is created.
    EXPECT_EQ(nvme->TargetType, SDM_TARGET_TYPE_UNKNOWN);
    EXPECT_EQ(AddTargetToTargetList(d, nvme), 0);
    EXPECT_EQ(AddTargetToTargetList(d, fcp), 0);
    SDMTarget *dup = target(5, 6, 2, 1, 0);
    EXPECT_EQ(AddTargetToTargetList(d, dup), -1);
    DeleteTarget(dup);
    uint8_t nn[8] = {5}, pn[8] = {6}, other[8] = {7};
    // Lookups by names return the first added, nvme. The FCP and NVMe variants pick by type.
    EXPECT_EQ(FindTargetByWWNNInTargetList(d, nn), nvme);
    EXPECT_EQ(FindTargetByWWNNAndWWPNInTargetList(d, nn, pn), nvme);
    EXPECT_EQ(FindFCPTargetByWWNNAndWWPNInTargetList(d, nn, pn), fcp);
    EXPECT_EQ(FindNVMeTargetByWWNNAndWWPNInTargetList(d, nn, pn), nvme);
    // A null node name matches on the port name alone; a wrong node name finds nothing.
    EXPECT_EQ(FindTargetInTargetListPrim(nullptr, pn), nvme);
    EXPECT_EQ(FindTargetInTargetListPrim(other, pn), nullptr);

    // The second LUN 3 is refused and freed, so two LUNs are kept.
    for (uint16_t id : {3, 1, 3}) {
        SDMLun *l = CreateNewLun();
        l->LunID = id;
        if (AddLunToLunList(fcp, l) != 0)
            DeleteLun(l);
    }
    EXPECT_EQ(fcp->LunList.count, 2u);
    EXPECT_EQ(FindLunInLunList(fcp, 1)->LunID, 1);
    EXPECT_EQ(FindLunInLunList(fcp, 2), nullptr);
    EXPECT_EQ(DeleteLun(nullptr), -1);
    EXPECT_EQ(DeleteTarget(nullptr), -1);
    EXPECT_EQ(CheckAndAddNewTargets(d), 0);
    // The database frees the targets and LUNs with the record.
}

TEST(DbOptions, DiscoveryOptionToolIdentityAndComparator) {
    CoreSetTargestLUNDiscoveryOption(0);
    // 2 is not accepted and the option stays 0.
    CoreSetTargestLUNDiscoveryOption(2);
    EXPECT_EQ(CoreGetTargestLUNDiscoveryOption(), 0);
    CoreSetTargestLUNDiscoveryOption(1);
    EXPECT_EQ(CoreGetTargestLUNDiscoveryOption(), 1);
    CoreSetToolVersion(1, 2, 3, 4);
    // Each part is printed with at least two digits, so 255 keeps three.
    EXPECT_STREQ(CoreGetToolVersion(), "01:02:03:04");
    CoreSetToolVersion(255, 0, 10, 99);
    EXPECT_STREQ(CoreGetToolVersion(), "255:00:10:99");
    CoreSetToolId(3);
    EXPECT_EQ(CoreGetToolId(), 3);
    CoreSetToolId(0);
    CoreSetToolVersion(0, 0, 0, 0);
    uint8_t a[8] = {0x0A}, b[8] = {0xA0}, c[8] = {0x0A};
    // Compared byte by byte as unsigned values; a null operand compares equal.
    EXPECT_LT(CoreCompareIEPortName(a, b), 0);
    EXPECT_GT(CoreCompareIEPortName(b, a), 0);
    EXPECT_EQ(CoreCompareIEPortName(a, c), 0);
    EXPECT_EQ(CoreCompareIEPortName(nullptr, b), 0);
    char dst[16] = "ab";
    // Appends at most n characters. A count of 0 or a null source leaves dst unchanged.
    s_strncat(dst, "cdefgh", 3);
    EXPECT_STREQ(dst, "abcde");
    s_strncat(dst, "x", 0);
    s_strcat(dst, nullptr);
    s_strcat(dst, "z");
    EXPECT_STREQ(dst, "abcdez");
}

// ---- remote and secure ports ----

class Ports : public Db {
protected:
    SDMDevice *port() {
        SDMDevice *d = device_with(1, 1, 1);
        // Handle 9 and port ID 01 02 03. The secure query sends this port ID as its destination
        // address, with AddressType 3.
        d->DeviceHandle = 9;
        d->DevicePortProperty.PortID[0] = 0x01;
        d->DevicePortProperty.PortID[1] = 0x02;
        d->DevicePortProperty.PortID[2] = 0x03;
        AddDeviceToDeviceList(d);
        return d;
    }
    static SDMTarget *add_target(SDMDevice *d, uint8_t pn, uint8_t pid) {
        SDMTarget *t = CreateNewTarget();
        t->DiscTargetProperty.PortWWN[7] = pn;
        t->DiscTargetProperty.PortID[2] = pid;
        AddTargetToTargetList(d, t);
        return t;
    }
};

TEST_F(Ports, OnlyTrcType27IsAsked) {
    struct Row {
        uint16_t id;
        uint32_t chip_status;
        bool asked;
    } rows[] = {{0x7800, 0, true}, {0x7520, 0, false}, {0x7520, 0x20000065, true}};
    SDMDevice *d = port();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        f.device_id = r.id;
        f.chip_status = r.chip_status;
        f.queries.clear();
        f.log.clear();
        // Both retrieves give -1 in every row, since the unset port fakes fail.
        EXPECT_EQ(RetrieveRemotePortInfoForTargets(d), -1);
        EXPECT_EQ(RetrieveSecureInfoForTargets(d), -1);
        std::vector<std::string> want = {"chip 9"};
        if (r.asked)
            want.push_back("rports 9");
        want.push_back("chip 9");
        if (r.asked)
            want.push_back("sports 9 0");
        EXPECT_EQ(f.queries, want);
        EXPECT_EQ(logged(100, "RetrieveRemotePortInfoForTargets: Unsupported chip ID 0x7520"), !r.asked);
    }
}

TEST_F(Ports, SecurePortQueryRegrowsOnBufferTooSmall) {
    SDMDevice *d = port();
    SDMTarget *t = add_target(d, 0x42, 0x07);
    // The first call offers room for 0 entries and answers 0x20000072 with a count of 3. The code
    // regrows to a header plus 3 entries and asks again. The target with WWPN byte 0x42 and port
    // ID 0x07 matches entry 2, so it takes Version 2.
    f.sports = [](DESTINATIONADDRESS *a, SECUREPORTINFO *i, uint32_t size) -> uint32_t {
        EXPECT_EQ(a->AddressType, 3);
        EXPECT_EQ(a->AddressUsing.PortID[2], 0x03);
        if (i->PortCount < 3) {
            i->PortCount = 3;
            return 0x20000072;
        }
        EXPECT_EQ(size, SECUREPORTINFO_HEADER_SIZE + 3 * sizeof(SECUREPORTENTRY));
        for (int n = 0; n < 3; n++) {
            SECUREPORTENTRY e{};
            e.RemoteWWPN[7] = static_cast<uint8_t>(0x40 + n);
            e.RemotePID[2] = 0x07;
            e.RemoteType = 1;
            e.Version = static_cast<uint8_t>(n);
            std::memcpy(reinterpret_cast<uint8_t *>(i) + SECUREPORTINFO_HEADER_SIZE + n * sizeof e, &e, sizeof e);
        }
        return 0;
    };
    EXPECT_EQ(RetrieveSecureInfoForTargets(d), 0);
    EXPECT_EQ(f.queries, (std::vector<std::string>{"chip 9", "sports 9 0", "sports 9 3"}));
    EXPECT_EQ(t->TargetSecurePortInfo.Version, 2);
    EXPECT_TRUE(logged(100, "RetrieveSecureInfoForTargets: Number of Secure Ports 3\n"));
    EXPECT_TRUE(logged(100, "CorePrintSecurePortInfo: Remote Type: Target"));
}

TEST_F(Ports, SecurePortQueryEndsWhenTheApiAsksForNoMoreRoom) {
    SDMDevice *d = port();
    int calls = 0;
    // The count is raised from 0 to 2, then 2 is asked again with room for 2. An answer that asks
    // for no more room than was given ends the query with -1 after two calls.
    f.sports = [&calls](DESTINATIONADDRESS *, SECUREPORTINFO *i, uint32_t) -> uint32_t {
        calls++;
        i->PortCount = 2;  // keeps answering "too small" for the room it was given
        return 0x20000072;
    };
    EXPECT_EQ(RetrieveSecureInfoForTargets(d), -1);
    EXPECT_EQ(calls, 2);
}

TEST_F(Ports, RemotePortsMatchByNameAndPortId) {
    SDMDevice *d = port();
    // With this driver attribute set, remote-port info is fetched (see
    // StartupAsksEachRecordByItsDriverAttribute).
    f.ext_attributes = 1;
    SDMTarget *match = add_target(d, 0x42, 0x07);
    SDMTarget *wrong_id = add_target(d, 0x43, 0x09);
    // Room for 512 entries is offered. Entries 0 and 2 both match the 0x42/0x07 target, and the
    // later one, with AuthFailCnt 2, is kept. The 0x43 target has port ID 0x09, so it takes
    // nothing.
    f.rports = [](DESTINATIONADDRESS *, RPORTINFO *i, uint32_t size) -> uint32_t {
        EXPECT_EQ(i->PortCount, 512);
        EXPECT_EQ(size, RPORTINFO_HEADER_SIZE + 512 * sizeof(RPORTENTRY));
        i->PortCount = 3;
        i->PortTotal = 3;
        uint8_t names[3] = {0x42, 0x43, 0x42};
        for (int n = 0; n < 3; n++) {
            RPORTENTRY e{};
            e.RemoteWWPN[7] = names[n];
            e.RemotePID[2] = 0x07;
            e.AuthFailCnt = static_cast<uint32_t>(n);
            std::memcpy(reinterpret_cast<uint8_t *>(i) + RPORTINFO_HEADER_SIZE + n * sizeof e, &e, sizeof e);
        }
        return 0;
    };
    EXPECT_EQ(RetrieveRemotePortInfoForTargets(d), 0);
    EXPECT_EQ(match->TargetRemotePortInfo.AuthFailCnt, 2u) << "a later match overwrites an earlier one";
    EXPECT_EQ(wrong_id->TargetRemotePortInfo.RemoteWWPN[7], 0) << "names match, port ID differs";
    // Too small is a failure with no second attempt.
    f.rports = [](DESTINATIONADDRESS *, RPORTINFO *i, uint32_t) -> uint32_t {
        i->PortCount = 600;
        return 0x20000072;
    };
    f.queries.clear();
    // Unlike the secure query, the remote query is never retried: a single "rports 9" and -1.
    EXPECT_EQ(RetrieveRemotePortInfoForTargets(d), -1);
    EXPECT_EQ(f.queries, (std::vector<std::string>{"chip 9", "rports 9"}));
}

TEST_F(Ports, PrintOfMoreThan255RemotePortsEnds) {
    const size_t size = RPORTINFO_HEADER_SIZE + 512 * sizeof(RPORTENTRY);
    std::vector<uint8_t> buf(size);
    auto *info = reinterpret_cast<RPORTINFO *>(buf.data());
    info->PortCount = 512;
    // All 512 entries are printed, entry 511 last, followed by the closing line.
    CorePrintRemotePortInfoSized(info, size);
    EXPECT_TRUE(logged(100, "CorePrintRemotePortInfo: Secure Port (511):"));
    EXPECT_EQ(f.log.back().text, "CorePrintRemotePortInfo: Returns");
    // A count past the buffer is cut to what the buffer holds.
    f.log.clear();
    info->PortCount = 600;
    CorePrintRemotePortInfoSized(info, RPORTINFO_HEADER_SIZE + 2 * sizeof(RPORTENTRY));
    EXPECT_TRUE(logged(100, "CorePrintRemotePortInfo: Secure Port (1):"));
    EXPECT_FALSE(logged(100, "CorePrintRemotePortInfo: Secure Port (2):"));
    // A size of 10 bytes gives no entries.
    EXPECT_EQ(CoreRemotePortEntries(info, 10), 0u);
}

TEST_F(Ports, StartupAsksEachRecordByItsDriverAttribute) {
    // Attribute 1 makes start-up fetch remote ports; attribute 0 makes it fetch secure ports,
    // starting with room for 0.
    f.ext_attributes = 1;
    instances(1);
    CoreInitializeDevices();
    EXPECT_EQ(f.queries.back(), "rports 100");
    RemoveAllDevicesFromDeviceList();
    f.ext_attributes = 0;
    f.queries.clear();
    CoreInitializeDevices();
    EXPECT_EQ(f.queries.back(), "sports 100 0");
}

// The database's lookups by identity, number and port name, as the list keeps
// them, against a plain walk after every step of a history of adds (refused
// duplicates included), port IDs rewritten by a status read, lists emptied and
// lists linked by hand.
struct DbStep {
    char op;        // a: add; i: rewrite the port ID of the device at position n; e: empty; h: link by hand
    uint8_t node;   // last byte of the node WWN
    uint8_t port;   // last byte of the port WWN
    uint8_t id;     // port ID
    uint32_t number;
};

struct DbHistory {
    const char *what;
    std::vector<DbStep> steps;
};

// Handle 200 plus the number, apart from the fake's handles of 100 and up.
SDMDevice *db_device(const DbStep &s) {
    SDMDevice *d = CreateNewDevice();
    d->DeviceNodeProperty.WWN[7] = s.node;
    d->DevicePortProperty.WWN[7] = s.port;
    d->DevicePortProperty.PortID[2] = s.id;
    d->DeviceNumber = s.number;
    d->DeviceHandle = static_cast<int>(200 + s.number);
    return d;
}

// The reference lookup: the first record in list order whose node WWN, port WWN (8 bytes each) and
// 3-byte port ID all equal the probe's.
SDMDevice *walked_identity(const SDMDevice *probe) {
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
        if (std::memcmp(d->DeviceNodeProperty.WWN, probe->DeviceNodeProperty.WWN, 8) == 0 &&
            std::memcmp(d->DevicePortProperty.WWN, probe->DevicePortProperty.WWN, 8) == 0 &&
            std::memcmp(d->DevicePortProperty.PortID, probe->DevicePortProperty.PortID, 3) == 0)
            return d;
    return nullptr;
}

TEST_F(Db, ListLookupsMatchAWalk) {
    // In the second history, rewriting record 0's port ID to 9 means the later {1, 1, 1} is no
    // longer a duplicate and is added. The later {1, 1, 9} now duplicates the rewritten record and
    // is refused, so lookups must see fields changed after the add.
    const DbHistory histories[] = {
        {"adds, a refused duplicate, two ports of one node",
         {{'a', 1, 1, 1, 0}, {'a', 1, 2, 2, 1}, {'a', 1, 1, 1, 2}, {'a', 2, 3, 3, 3}, {'a', 3, 3, 3, 4}}},
        {"a port ID rewritten after the add",
         {{'a', 1, 1, 1, 0}, {'a', 2, 2, 2, 1}, {'i', 0, 0, 9, 0}, {'a', 1, 1, 1, 2}, {'a', 1, 1, 9, 3},
          {'a', 3, 3, 3, 4}}},
        {"emptied and refilled",
         {{'a', 1, 1, 1, 0}, {'a', 2, 2, 2, 1}, {'e', 0, 0, 0, 0}, {'a', 2, 2, 2, 5}, {'a', 1, 1, 1, 0}}},
        {"a list linked by hand, then added to",
         {{'a', 1, 1, 1, 0}, {'h', 4, 4, 4, 7}, {'a', 4, 4, 4, 8}, {'a', 5, 5, 5, 9}, {'e', 0, 0, 0, 0},
          {'a', 4, 4, 4, 7}}},
    };
    for (const DbHistory &h : histories) {
        SCOPED_TRACE(h.what);
        for (size_t i = 0; i < h.steps.size(); i++) {
            SCOPED_TRACE("step " + std::to_string(i));
            const DbStep &s = h.steps[i];
            if (s.op == 'a') {
                SDMDevice *d = db_device(s);
                // The expected result of each add is decided by the walk, so refused duplicates
                // are predicted from the same list.
                const bool duplicate = walked_identity(d) != nullptr;
                EXPECT_EQ(AddDeviceToDeviceList(d), duplicate ? -1 : 0);
                if (duplicate)
                    CoreFree(d);
            } else if (s.op == 'i') {
                SDMDevice *d = g_DeviceList.firstDevice;
                for (uint32_t k = 0; k < s.node; k++)
                    d = d->next;
                d->DevicePortProperty.PortID[2] = s.id;
            } else if (s.op == 'e') {
                RemoveAllDevicesFromDeviceList();
            } else if (s.op == 'h') {
                // As a test or a tool that builds its own list does: the lookups must see it.
                SDMDevice *d = db_device(s);
                d->prev = g_DeviceList.lastDevice;
                (g_DeviceList.lastDevice ? g_DeviceList.lastDevice->next : g_DeviceList.firstDevice) = d;
                g_DeviceList.lastDevice = d;
                g_DeviceList.count++;
            }
            // Every mix of node 1 to 5, port 1 to 5 and ID 1 to 5 or 9, including identities never
            // added, must give what the walk gives.
            for (uint8_t node = 1; node <= 5; node++)
                for (uint8_t port = 1; port <= 5; port++)
                    for (uint8_t id : {uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}, uint8_t{5}, uint8_t{9}}) {
                        SDMDevice probe{};
                        probe.DeviceNodeProperty.WWN[7] = node;
                        probe.DevicePortProperty.WWN[7] = port;
                        probe.DevicePortProperty.PortID[2] = id;
                        EXPECT_EQ(FindDeviceInDeviceList(&probe), walked_identity(&probe));
                    }
            // Ports 0 and 6 are never added, so these probes must find nothing.
            for (uint8_t port = 0; port <= 6; port++) {
                uint8_t wwpn[8] = {};
                wwpn[7] = port;
                SDMDevice *first = nullptr;
                for (SDMDevice *d = g_DeviceList.firstDevice; d && !first; d = d->next)
                    if (std::memcmp(d->DevicePortProperty.WWN, wwpn, 8) == 0)
                        first = d;
                EXPECT_EQ(FindSDMAPIAdapterByWWPN(wwpn), first) << "port " << int(port);
            }
            for (uint32_t number = 0; number <= 10; number++) {
                SDMDevice *first = nullptr;
                for (SDMDevice *d = g_DeviceList.firstDevice; d && !first; d = d->next)
                    if (d->DeviceNumber == number)
                        first = d;
                EXPECT_EQ(FindDeviceByNumberInDeviceList(number), first) << "number " << number;
            }
        }
        // Empties the list between histories, so each history starts from nothing.
        RemoveAllDevicesFromDeviceList();
    }
}

}  // namespace
