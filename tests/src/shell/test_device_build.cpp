// The ordered adapter list built from a hand-filled adapter database.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/core/core_mgmt.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/hbaident.h"
#include "common/core/core_device.h"
#include "common/core/core_runtime.h"
#include "sim/sim.h"
#include "tests/src/shell/shell_fixtures.h"

namespace {

using shelltest::make_port;
using shelltest::port;

// Links the records into the database list for one test and releases what the
// build made afterwards.
class Database {
public:
    explicit Database(std::vector<SDMDevice> records) : records_(std::move(records)) {
        SDMDeviceList &db = *GetDeviceList();
        db = {};
        for (SDMDevice &d : records_) {
            d.prev = db.lastDevice;
            (db.lastDevice ? db.lastDevice->next : db.firstDevice) = &d;
            db.lastDevice = &d;
            ++db.count;
        }
        InitMyDeviceList();
        InitAdapterList();
    }
    SDMDevice &at(size_t i) { return records_[i]; }
    ~Database() {
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        *GetDeviceList() = {};
    }

private:
    std::vector<SDMDevice> records_;
};

std::vector<uint32_t> instances() {
    std::vector<uint32_t> out;
    for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) out.push_back(d->DeviceNumber);
    return out;
}

TEST(DeviceBuild, PhysicalPortsInAscendingWwpnOrder) {
    SDMDevice second = make_port(port(0x7380, 1, "A", 2));
    second.DeviceNumber = 0;
    SDMDevice first = make_port(port(0x7380, 2, "A", 1));
    first.DeviceNumber = 1;
    SDMDevice nameless = make_port(port(0x7380, 1, "B", 7));
    std::memset(nameless.DevicePortProperty.WWN, 0, 8);  // node WWN kept: still listed, first
    SDMDevice blank = make_port(port(0x7380, 1, "C", 8));
    std::memset(blank.DevicePortProperty.WWN, 0, 8);
    std::memset(blank.DeviceNodeProperty.WWN, 0, 8);  // both zero: skipped
    SDMDevice vport = make_port(port(0x7380, 1, "A", 9, 3));
    SDMDevice fcoe = make_port(port(0x8110, 1, "D", 10, 4));
    SDMDevice twin = make_port(port(0x7380, 1, "E", 2));  // same names as `second`
    twin.DeviceNumber = 11;
    std::memcpy(twin.DeviceNodeProperty.SerialNumber, "E", 2);
    Database db({second, first, nameless, blank, vport, fcoe, twin});
    EXPECT_EQ(BuildHBADevices(), 0);
    EXPECT_EQ(instances(), (std::vector<uint32_t>{7, 1, 0, 11}));
    EXPECT_EQ(GetMyDeviceList()->count, 4u);
    // The twin's entry is refused, so it reports the first one's serial.
    char sn[32];
    GetAdapterSerialNo(FindDeviceInDeviceListByDeviceNumber(11), sn);
    EXPECT_STREQ(sn, "A");
    // One entry per kept physical port: the twin's was refused; the FCoE
    // function and the virtual port get none.
    EXPECT_EQ(g_AdapterList.count, 3u);
    // Links run both ways and the chain is the list.
    EXPECT_EQ(g_ZELKDeviceList, GetMyDeviceList()->firstDevice);
    EXPECT_EQ(GetMyDeviceList()->lastDevice->prev->next, GetMyDeviceList()->lastDevice);
    EXPECT_EQ(GetMyDeviceList()->firstDevice->prev, nullptr);
}

TEST(DeviceBuild, EmptyDatabaseGivesAnEmptyList) {
    Database db({});
    EXPECT_EQ(BuildHBADevices(), 0);
    EXPECT_EQ(g_ZELKDeviceList, nullptr);
    EXPECT_EQ(GetMyDeviceList()->count, 0u);
}

// Virtual port 3 of the port with handle 100 answers with a WWPN; every other
// index has none.
uint32_t one_vport(int device, uint32_t vp_id, VPORT_INFO *info) {
    if (device != 100 || vp_id != 5) return 0x2000006D;
    info->id = 3;
    const uint8_t w[8] = {0x2a, 0, 0, 0x24, 0xff, 0, 0, 0x33};
    std::memcpy(info->wwpn, w, 8);
    return 0;
}

TEST(DeviceBuild, VirtualPortSlotsFromTheApi) {
    core_mgmt_calls calls = *core_mgmt;
    calls.vport_get_info = one_vport;
    const core_mgmt_calls *prev = core_mgmt_install(&calls);
    SDMDevice p = make_port(port(0x7380, 1, "A", 0));
    Database db({p});
    BuildHBADevices();
    const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(GetMyDeviceList()->firstDevice);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->vPortId, 3);
    ASSERT_NE(e->WindowsVPortArray[3], nullptr);
    EXPECT_EQ(e->WindowsVPortArray[3][7], 0x33);
    EXPECT_EQ(e->WindowsVPortArray[5][0], 0);
    VPORT_INFO *info = FindVPortByVPortID(0, 3);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->id, 3u);
    CoreFree(info);
    EXPECT_EQ(FindVPortByVPortID(0, 4), nullptr);
    EXPECT_EQ(FindVPortByVPortID(9, 3), nullptr);
    core_mgmt_install(prev);
}

// Driver slot i answers with id i / 2, so every id answers twice (slots 2k
// and 2k + 1, WWPN last byte the slot) and ids 63 and up not at all.
uint32_t g_vport_asks = 0;
uint32_t paired_vports(int, uint32_t vp_id, VPORT_INFO *info) {
    ++g_vport_asks;
    info->id = vp_id / 2;
    const uint8_t w[8] = {0x2a, 0, 0, 0x24, 0xff, 0, 0, static_cast<uint8_t>(vp_id)};
    std::memcpy(info->wwpn, w, 8);
    return 0;
}

TEST(DeviceBuild, VirtualPortSlotsTakeTheFirstDriverSlotOfEachIdInOnePass) {
    core_mgmt_calls calls = *core_mgmt;
    calls.vport_get_info = paired_vports;
    const core_mgmt_calls *prev = core_mgmt_install(&calls);
    g_vport_asks = 0;
    Database db({make_port(port(0x7380, 1, "A", 0))});
    BuildHBADevices();
    const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(GetMyDeviceList()->firstDevice);
    ASSERT_NE(e, nullptr);
    for (int id : {0, 1, 30, 62}) {
        ASSERT_NE(e->WindowsVPortArray[id], nullptr);
        EXPECT_EQ(e->WindowsVPortArray[id][7], 2 * id) << "id " << id;
    }
    EXPECT_EQ(e->WindowsVPortArray[63][0], 0);
    EXPECT_EQ(e->vPortId, 62);
    // One question per driver slot, not one per slot and id.
    EXPECT_EQ(g_vport_asks, static_cast<uint32_t>(ADAPTER_VPORT_SLOTS));
    core_mgmt_install(prev);
}

TEST(DeviceBuild, VmwareVirtualPortSearch) {
    SDMDevice phys = make_port(port(0x7380, 1, "A", 1));
    phys.DevicePortProperty.PortID[0] = 0x01;
    SDMDevice v = make_port(port(0x7380, 1, "a", 2, 3));
    v.DevicePortProperty.PortID[0] = 0x01;
    v.DeviceNodeProperty.NumberOfPorts = 4;  // its virtual-port id
    Database db({phys, v});
    EXPECT_NE(FindVMwareVirtualPort(&phys, "A", 4), nullptr);  // serials compare case-insensitively
    EXPECT_EQ(FindVMwareVirtualPort(&phys, "A", 5), nullptr);
    EXPECT_EQ(FindVMwareVirtualPort(&phys, "B", 4), nullptr);
    SDMDevice no_id = phys;
    std::memset(no_id.DevicePortProperty.PortID, 0, 3);
    EXPECT_EQ(FindVMwareVirtualPort(&no_id, "A", 4), nullptr);
    EXPECT_EQ(FindVMwareVirtualPort(&v, "A", 4), nullptr);
    EXPECT_EQ(FindVMwareVirtualPort(nullptr, "A", 4), nullptr);
}

TEST(DeviceBuild, NodeRefreshFailsWithTheApiStatus) {
    SDMDevice p = make_port(port(0x7380, 1, "A", 1));
    EXPECT_EQ(UpdateHBADeviceNodeProperty(nullptr), 0u);
    EXPECT_NE(UpdateHBADeviceNodeProperty(&p), 0u);  // no device API open: the query fails
}

// Virtual ports of the port with handle 100 by index: index 4 gives id 4 with
// WWPN ..:41 (the listed virtual port's); the test adds index 6.
struct VportAnswers {
    static inline bool with_six = false;
    static inline uint8_t four_last = 0x41;
    static uint32_t answer(int device, uint32_t vp_id, VPORT_INFO *info) {
        if (device != 100 || (vp_id != 4 && !(with_six && vp_id == 6))) return 0x2000006D;
        info->id = vp_id;
        const uint8_t w[8] = {0x21, 0, 0, 0x24, 0xff, 0, 0, vp_id == 4 ? four_last : uint8_t{0x61}};
        std::memcpy(info->wwpn, w, 8);
        return 0;
    }
};

uint32_t g_closes = 0;
uint32_t count_close(int) {
    ++g_closes;
    return 0;
}

// A board "A" with physical port P (instance 0, WWPN ..:01) and virtual port V
// (instance 1, id 4, WWPN ..:41) behind it, and a board "B" with port Q
// (instance 2, WWPN ..:02), built into both lists the way start-up builds them.
class VirtualPortRefresh : public testing::Test {
protected:
    void SetUp() override {
        VportAnswers::with_six = false;
        VportAnswers::four_last = 0x41;
        mgmt = *core_mgmt;
        mgmt.vport_get_info = VportAnswers::answer;
        prev_mgmt = core_mgmt_install(&mgmt);
        SDMDevice p = make_port(port(0x7380, 1, "A", 0x01));
        p.DeviceNumber = 0;
        p.DeviceHandle = 100;
        SDMDevice v = make_port(port(0x7380, 1, "A", 0x41, 3));
        v.DeviceNumber = 1;
        v.DeviceNodeProperty.NumberOfPorts = 4;  // its virtual-port id
        SDMDevice q = make_port(port(0x7380, 1, "B", 0x02));
        q.DeviceNumber = 2;
        db = std::make_unique<Database>(std::vector<SDMDevice>{p, v, q});
        ASSERT_EQ(BuildHBADevices(), 0);
        ASSERT_EQ(g_AdapterList.count, 3u);
    }
    void TearDown() override {
        db.reset();
        core_mgmt_install(prev_mgmt);
    }
    static AdapterEntry *entry_of(const SDMDevice &d) { return FindAdapterInAdapterListBySDMDevice(&d); }

    core_mgmt_calls mgmt{};
    const core_mgmt_calls *prev_mgmt = nullptr;
    std::unique_ptr<Database> db;
};

TEST_F(VirtualPortRefresh, PhysicalPortOfAVirtualPort) {
    AdapterEntry *v = entry_of(db->at(1));
    ASSERT_NE(v, nullptr);
    AdapterEntry other_board = *v;
    std::snprintf(other_board.SerialNumber, sizeof other_board.SerialNumber, "a");  // serials compare exactly
    struct Case {
        const char *what;
        const AdapterEntry *vport;
        const SDMDevice *want;
    };
    const Case cases[] = {
        {"the database record of board A's physical port", v, &db->at(0)},
        {"no physical entry with that serial", &other_board, nullptr},
        {"null", nullptr, nullptr},
    };
    for (const Case &c : cases) EXPECT_EQ(FindPhysicalPortByVirtualPortInAdapterList(c.vport), c.want) << c.what;
}

TEST_F(VirtualPortRefresh, EntriesTakeTheRecordsIdsAndPortNumbers) {
    SDMDevice &p = db->at(0), &v = db->at(1);
    SDMDevice unlisted = make_port(port(0x7380, 1, "A", 0x77));
    v.DeviceNodeProperty.NumberOfPorts = 9;
    v.DeviceChipProperty.PortNumber = 2;
    p.DeviceNodeProperty.NumberOfPorts = 2;  // a physical port's count, never an id
    p.DeviceChipProperty.PortNumber = 0;
    p.DeviceChipProperty.PciSlotNumber = 1;  // function 1: physical port 2
    struct Case {
        const char *what;
        SDMDevice *port;
        int32_t status;      // UpdateAdapterEntryList
        bool found;          // FindAndUpdate...
        uint16_t vport_id;   // the entry's afterwards
        uint32_t port_number;
    };
    const Case cases[] = {
        {"virtual port: its id and the driver's port number", &v, 0, true, 9, 2},
        {"physical port: the last virtual id stays, the physical number", &p, 0, true, 4, 2},
        {"a port without an entry", &unlisted, 8, false, 0, 0},
        {"null", nullptr, 8, false, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UpdateAdapterEntryList(c.port), c.status) << c.what;
        AdapterEntry *e = FindAndUpdateAdapterInAdapterListBySDMDevice(c.port);
        EXPECT_EQ(e != nullptr, c.found) << c.what;
        if (!e) continue;
        EXPECT_EQ(e, entry_of(*c.port)) << c.what;
        EXPECT_EQ(e->vPortId, c.vport_id) << c.what;
        EXPECT_EQ(e->PortNumber, c.port_number) << c.what;
    }
    // UpdateAdapterEntryList alone moves only the id.
    v.DeviceNodeProperty.NumberOfPorts = 11;
    v.DeviceChipProperty.PortNumber = 3;
    EXPECT_EQ(UpdateAdapterEntryList(&v), 0);
    EXPECT_EQ(entry_of(v)->vPortId, 11);
    EXPECT_EQ(entry_of(v)->PortNumber, 2u);
}

TEST_F(VirtualPortRefresh, PhysicalSlotsFollowTheApi) {
    AdapterEntry *p = entry_of(db->at(0));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->WindowsVPortArray[4], nullptr);
    EXPECT_EQ(p->WindowsVPortArray[4][7], 0x41);
    EXPECT_EQ(p->vPortId, 4);
    uint8_t *const storage = p->WindowsVPortArray[4];
    VportAnswers::with_six = true;
    VportAnswers::four_last = 0x42;
    SDMDevice unlisted = make_port(port(0x7380, 1, "A", 0x77));
    struct Case {
        const char *what;
        SDMDevice *port;
        int32_t want;
    };
    const Case cases[] = {
        {"physical port", &db->at(0), 0},
        {"virtual port", &db->at(1), 286},
        {"a port without an entry", &unlisted, 8},
        {"null", nullptr, 8},
    };
    for (const Case &c : cases) EXPECT_EQ(UpdatePhysicalAdapterEntryVportArray(c.port), c.want) << c.what;
    EXPECT_EQ(p->WindowsVPortArray[4], storage) << "the slot's storage is reused";
    EXPECT_EQ(p->WindowsVPortArray[4][7], 0x42);
    ASSERT_NE(p->WindowsVPortArray[6], nullptr);
    EXPECT_EQ(p->WindowsVPortArray[6][7], 0x61);
    EXPECT_EQ(p->vPortId, 6) << "the id of the last virtual port found";
    EXPECT_EQ(p->WindowsVPortArray[5][0], 0);
}

// The ordered list holds copies of the database's records: deleting one
// releases the copy only, keeps the database's handle open, and leaves the
// build chain (released at shutdown) without it.
TEST_F(VirtualPortRefresh, DeletedRecordLeavesTheListAndTheChain) {
    core_db_calls calls = *core_db;
    calls.close_device = count_close;
    const core_db_calls *prev = core_db_install(&calls);
    g_closes = 0;
    ASSERT_EQ(GetMyDeviceList()->count, 2u);
    SDMDevice p = db->at(0), q = db->at(2), unlisted = make_port(port(0x7380, 1, "A", 0x77));
    struct Case {
        const char *what;
        SDMDevice *port;
        int32_t want;
        uint32_t left;
    };
    const Case cases[] = {
        {"the first record", &p, 0, 1},
        {"again", &p, -1, 1},
        {"a port not listed", &unlisted, -1, 1},
        {"null", nullptr, -1, 1},
        {"the last record", &q, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(DeleteSDMDeviceFromSDMDeviceList(c.port), c.want) << c.what;
        EXPECT_EQ(GetMyDeviceList()->count, c.left) << c.what;
        EXPECT_EQ(g_ZELKDeviceList, GetMyDeviceList()->firstDevice) << c.what;
        const SDMDeviceList &l = *GetMyDeviceList();
        if (l.firstDevice) {
            EXPECT_EQ(l.firstDevice->prev, nullptr) << c.what;
            EXPECT_EQ(l.lastDevice->next, nullptr) << c.what;
        } else {
            EXPECT_EQ(l.lastDevice, nullptr) << c.what;
        }
    }
    EXPECT_EQ(g_closes, 0u);
    EXPECT_EQ(db->at(0).DeviceHandle, 100);
    core_db_install(prev);
}

}  // namespace

namespace {

// Over the simulator: a sysfs Tolva whose first port has two virtual ports.
// The physical port's entry holds each virtual port's WWPN in the slot of its
// index.
TEST(DeviceBuildSim, VirtualPortSlotsHoldTheFleetsVirtualPorts) {
    dvsim::Sim sim(dvsim::Fleet::from_json(R"({"adapters":[
     {"serial_num":"SNV","model_name":"DV2692","device_id":"0x7520","functions":[
       {"pci":"0000:05:00.0","wwnn":"20:00:00:0e:1e:00:00:05","wwpn":"21:00:00:0e:1e:00:00:05",
        "vports":[{"wwnn":"20:01:00:0e:1e:00:00:05","wwpn":"21:01:00:0e:1e:00:00:05"},
                  {"wwnn":"20:02:00:0e:1e:00:00:05","wwpn":"21:02:00:0e:1e:00:00:05"}]}]}]})"));
    ASSERT_EQ(CoreInitialize(), 0);
    CoreSetTargestLUNDiscoveryOption(0);
    ASSERT_EQ(CoreInitializeDevices(), 0);
    InitMyDeviceList();
    InitAdapterList();
    BuildHBADevices();
    const uint8_t physical[8] = {0x21, 0, 0, 0x0e, 0x1e, 0, 0, 0x05};
    const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(FindSDMAPIAdapterByWWPN(physical));
    ASSERT_NE(e, nullptr);
    for (uint8_t n : {1, 2}) {
        int found = -1;
        for (int slot = 0; slot < ADAPTER_VPORT_SLOTS; ++slot)
            if (e->WindowsVPortArray[slot] && e->WindowsVPortArray[slot][0] == 0x21 &&
                e->WindowsVPortArray[slot][1] == n && e->WindowsVPortArray[slot][7] == 0x05)
                found = slot;
        EXPECT_GE(found, 0) << "virtual port " << int(n);
    }
    CloneFreeZELKDeviceList(g_ZELKDeviceList);
    g_ZELKDeviceList = nullptr;
    RemoveAllAdaptersFromAdapterList();
    RemoveAllDevicesFromMyDeviceList();
    CoreUninitialize();
    CoreSetTargestLUNDiscoveryOption(1);
}

}  // namespace
