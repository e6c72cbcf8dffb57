// The ordered adapter list built from a hand-filled adapter database.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/core/core_mgmt.h"
#include "common/src/devicebuild.h"
#include "common/core/core_device.h"
#include "tests/src/shell_fixtures.h"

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

}  // namespace
