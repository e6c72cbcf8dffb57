// Discovered ports and targets, the port database and OS device names over a
// loaded API: an ioctl fleet for the numbering, the copies and the database's
// capacity, a sysfs fleet for the NVMe controllers and the device names.
#include "ioctl_fleet.h"

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sdapi.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const char *kDiscFleet = R"({ "adapters": [
  { "serial_num": "ABC1234D00042", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7460",
    "functions": [
      { "pci": "0000:03:00.0", "host": 5,
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01",
        "rports": [
          { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300" },
          { "wwnn": "20:00:00:0e:1e:00:01:01", "wwpn": "21:00:00:0e:1e:00:01:01", "port_id": "0x010301" },
          { "wwnn": "20:00:00:0e:1e:00:01:02", "wwpn": "21:00:00:0e:1e:00:01:02", "port_id": "0x010302" } ] } ] }
] })";

// Fixture for the ioctl fleet: SetUp starts the simulator before opening instance 0, because the
// open needs the simulated adapter, then keeps both the public handle and the port record that
// check_handle resolves it to, so tests can read counters such as scsi_target_count.
class SdDisc : public ioctltest::IoctlSim {
protected:
    void SetUp() override
    {
        start(dvsim::Fleet::from_json(kDiscFleet));
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        port = check_handle(static_cast<uint32_t>(h));
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        // Unload only while the library is still loaded, and before the base TearDown removes the
        // simulator it talks to.
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    // A port database buffer with room for n entries.
    struct Db {
        std::vector<uint8_t> bytes;
        // DEVICEINFO already holds one entry, so n entries need n - 1 more; for example, Db(3) is
        // sizeof(DEVICEINFO) plus two entries. n must be at least 1. The 0xAA fill lets tests tell
        // written bytes from untouched ones.
        explicit Db(size_t n) : bytes(sizeof(DEVICEINFO) + (n - 1) * sizeof(DEVICEINFOENTRY), 0xAA) {}
        DEVICEINFO *info() { return reinterpret_cast<DEVICEINFO *>(bytes.data()); }
        uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    };
    int h = 0;
    dvapi_priv_database *port = nullptr;
};

TEST_F(SdDisc, PortDatabaseCapacityAndTotal)
{
    Db one(1);
    // With room for one entry the call reports BUFFER_TOO_SMALL but still fills the summary (3
    // devices in total, 1 returned) and the one entry that fits.
    EXPECT_EQ(SDGetPortDatabase(h, 7, one.info(), one.size()), SDERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(one.info()->TotalDevices, 3u);
    EXPECT_EQ(one.info()->ReturnListEntryCount, 1u);
    EXPECT_EQ(one.info()->EntryList[0].PortWWN[7], 0x00);
    EXPECT_EQ(port->scsi_target_count, 3u) << "the ioctl path counts the returned entries";

    Db all(3);
    drv->clear_requests();
    ASSERT_EQ(SDGetPortDatabase(h, 0xFFFF, all.info(), all.size()), 0u);
    EXPECT_EQ(all.info()->ReturnListEntryCount, 3u);
    const DEVICEINFOENTRY &e = all.info()->EntryList[2];
    EXPECT_EQ(e.PortWWN[7], 0x02);
    EXPECT_EQ(e.PortID[0], 0x01);
    EXPECT_EQ(e.PortID[2], 0x02);
    EXPECT_EQ(e.TargetAddress.TargetID, 2);
    // The 0xAA left by Db in Reserved shows that the target address copy stops at bus, target and
    // LUN.
    EXPECT_EQ(e.TargetAddress.Reserved[0], 0xAAAAAAAAu) << "only bus, target and LUN";
    // The request word carries only the bits the driver knows, and the
    // summary has room for 255 devices.
    auto reqs = drv->requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0].request.size(), 4u);
    uint32_t word = 0;
    std::memcpy(&word, reqs[0].request.data(), 4);
    EXPECT_EQ(word, 0x103Fu);
    // The driver is offered an 8-byte header plus 255 entries of 172 bytes each, regardless of the
    // caller's buffer.
    EXPECT_EQ(reqs[0].response_len, 8u + 255u * 172u);

    // A buffer below DEVICEINFO is refused and left as it was.
    std::vector<uint8_t> small(sizeof(DEVICEINFO) - 1, 0xAA);
    // One byte short of DEVICEINFO is refused before anything is written, as the unchanged fill
    // shows.
    EXPECT_EQ(SDGetPortDatabase(h, 7, reinterpret_cast<DEVICEINFO *>(small.data()),
                                static_cast<uint32_t>(small.size())),
              SDERR_INVALID_PARAMETER);
    EXPECT_EQ(small, std::vector<uint8_t>(small.size(), 0xAA));
    EXPECT_EQ(SDGetPortDatabase(h, 7, nullptr, 4096), SDERR_INVALID_PARAMETER);

    // Any driver status is a failure here, overrun included.
    sim->faults().add("ioctl:0x6:6a", dvsim::Fault::ext_status(DV_EXT_DATA_OVERRUN, 1));
    // The fault key is taken as the simulator spells it; an overrun here is reported to the caller
    // as SDERR_DATA_OVERRUN.
    EXPECT_EQ(SDGetPortDatabase(h, 7, all.info(), all.size()), SDERR_DATA_OVERRUN);
}

TEST_F(SdDisc, PortDatabaseFillsLoopAddresses)
{
    // Each row gives the flags, loop ID and port ID the driver reports, and the last port ID byte
    // expected back. For example, loop ID 0 gives 0xEF and loop ID 125 gives 0x01.
    struct Row {
        uint8_t control;
        uint16_t loop_id;
        uint8_t port_id[3];
        uint8_t expect_alpa;
    } rows[] = {
        {0, 0, {0, 0, 0}, 0xEF},
        {0, 125, {0, 0, 0}, 0x01},
        {0, 127, {0, 0, 0}, 0x00},     // no loop ID: keeps 0.0.0
        {0x8, 0, {0, 0, 0}, 0x00},     // not a loop device
        {0, 1, {0, 0, 0x33}, 0x33},    // has a port ID of its own
    };
    // The driver claims more entries than its summary can hold.
    drv->on(0x06, [&](const dvsim::IoctlRequest &r) {
        dvsim::IoctlAnswer a;
        std::vector<uint8_t> out(r.response_len, 0);
        // A total of 5, but a returned count of 100000, far more than the 255 entries the summary
        // holds.
        EXT_DEVICEDATA head{5, 100000};
        std::memcpy(out.data(), &head, sizeof head);
        for (size_t i = 0; i < std::size(rows); i++) {
            EXT_DEVICEDATAENTRY e{};
            e.ControlFlags = rows[i].control;
            e.LoopID = rows[i].loop_id;
            std::memcpy(e.PortID, rows[i].port_id, 3);
            // The last WWPN byte tags each entry with its row number.
            e.PortWWN[7] = static_cast<uint8_t>(i);
            // Entries start right after the 8-byte header.
            std::memcpy(out.data() + 8 + i * sizeof e, &e, sizeof e);
        }
        a.response = out;
        return a;
    });
    // Room for 300 entries, so the clamp to 255 comes from the summary and not from the caller's
    // buffer.
    Db db(300);
    ASSERT_EQ(SDGetPortDatabase(h, 16, db.info(), db.size()), 0u) << "255 entries, more than the total of 5";
    EXPECT_EQ(db.info()->ReturnListEntryCount, 255u) << "never more than the summary holds";
    for (size_t i = 0; i < std::size(rows); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(db.info()->EntryList[i].PortID[2], rows[i].expect_alpa);
        EXPECT_EQ(db.info()->EntryList[i].PortID[0], 0);
    }
    EXPECT_EQ(db.info()->EntryList[255].NodeWWN[0], 0xAA) << "nothing past the summary";
}

TEST_F(SdDisc, DiscoveredPortsAndTargetsByIndex)
{
    // No port database call runs in this test, so the count is set directly: indices 0 to 2 are
    // SCSI targets, and 3 is past them because this fleet has no NVMe controllers.
    port->scsi_target_count = 3;
    auto &targets = drv->port(5).targets;
    auto &ports = drv->port(5).disc_ports;
    targets[1].Type = 0x103;      // no mapping for a target's type
    targets[1].Status = 0x3;      // bit 1 set: still there
    ports[1].Type = 3;            // a port keeps the caller's type
    ports[1].TargetType = 5;      // and target type

    DISCPORTPROPERTY dp;
    std::memset(&dp, 0xAA, sizeof dp);
    ASSERT_EQ(SDGetDiscPortProperty(h, 0, 1, 0, &dp), 0u);
    EXPECT_EQ(dp.PortWWN[7], 0x01);
    EXPECT_EQ(dp.PortID[2], 0x01);
    // Both type fields keep the caller's 0xAA, whatever the driver's Type and TargetType are.
    EXPECT_EQ(dp.PortType, 0xAA);
    EXPECT_EQ(dp.TargetType, 0xAA);
    EXPECT_EQ(dp.Local, 0xAA) << "never written";
    EXPECT_EQ(dp.TargetID, 1);

    DISCTARGETPROPERTY tp;
    std::memset(&tp, 0xAA, sizeof tp);
    ASSERT_EQ(SDGetDiscTargetProperty(h, 0, 1, 0, &tp), 0u);
    // A driver Type of 0x103 shows up as PortType 0x03, and Status 0x3 as PortState 0x03.
    EXPECT_EQ(tp.PortType, 0x03);
    EXPECT_EQ(tp.PortState, 0x03);
    EXPECT_EQ(tp.TargetType, 1);
    EXPECT_EQ(tp.ScmCurrentEvents, 0xAAAA) << "not a jhxx/jkxx chip";

    // Gone: bit 0 without bit 1.
    targets[2].Status = 0x1;
    std::memset(&tp, 0xAA, sizeof tp);
    // A gone target fails before the record is touched, so its WWPN byte stays 0xAA.
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 2, 0, &tp), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(tp.PortWWN[7], 0xAA);

    // One past the SCSI targets and NVMe controllers: nothing asked.
    drv->clear_requests();
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 3, 0, &tp), SDERR_UNKNOWN);
    EXPECT_EQ(SDGetDiscPortProperty(h, 0, 3, 0, &dp), SDERR_UNKNOWN);
    EXPECT_TRUE(drv->requests().empty());

    // Rule A: overrun delivers the record.
    sim->faults().add("ioctl:0x0:4", dvsim::Fault::ext_status(DV_EXT_DATA_OVERRUN, 1));
    std::memset(&tp, 0, sizeof tp);
    // The record is zeroed first so that PortID[0] of 0x01 proves the overrun still delivered the
    // data.
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 0, 0, &tp), SDERR_DATA_OVERRUN);
    EXPECT_EQ(tp.PortID[0], 0x01);

    // A loop device without a port ID gets its loop ID's AL_PA.
    targets[0] = EXT_DISC_TARGET{};
    targets[0].LoopID = 0;
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 0, 0, &tp), 0u);
    EXPECT_EQ(tp.PortID[2], 0xEF);

    // A handle that was never opened is rejected before any index is looked at.
    EXPECT_EQ(SDGetDiscTargetProperty(0x4242, 0, 0, 0, &tp), SDERR_INVALID_HANDLE);
}

// ---------------------------------------------------------------------------
// Sysfs: NVMe controllers after the SCSI targets; OS device names

const char *kDiscSysfsFleet = R"({ "adapters": [
  { "serial_num": "DVBSG00001", "transport": "sysfs-bsg", "device_id": "0x7460",
    "functions": [ { "pci": "0000:04:00.0", "host": 5,
      "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05",
      "rports": [
        { "wwnn": "20:00:00:0e:1e:00:01:00", "wwpn": "21:00:00:0e:1e:00:01:00", "port_id": "0x010300",
          "target": 0, "luns": [ { "lun": 0, "block": "sdb", "generic": "sg2" }, { "lun": 1 } ] },
        { "wwnn": "20:00:00:0e:1e:00:01:01", "wwpn": "21:00:00:0e:1e:00:01:01", "port_id": "0x010301",
          "target": 1, "luns": [ { "lun": 0, "block": "sdc", "generic": "sg3" } ] } ],
      "nvme": [ { "index": 0, "target_wwnn": "20:00:00:0e:1e:00:02:00",
                  "target_wwpn": "21:00:00:0e:1e:00:02:00", "subsys": 0, "namespaces": [1] } ] } ] }
] })";

// Fixture for the sysfs fleet: it builds the simulator itself and silences debug output before
// opening instance 0. TearDown unloads the library before the simulator is destroyed.
class SdDiscSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kDiscSysfsFleet));
        dv_debug = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), 0u);
        port = check_handle(static_cast<uint32_t>(h));
        ASSERT_NE(port, nullptr);
    }
    void TearDown() override
    {
        if (api_priv_database)
            dvapi_unload_lib();
        sim.reset();
    }
    std::unique_ptr<dvsim::Sim> sim;
    int h = 0;
    dvapi_priv_database *port = nullptr;
};

TEST_F(SdDiscSysfs, NvmeControllersFollowTheScsiTargets)
{
    // Room for five entries, more than the three devices, so nothing is cut off.
    std::vector<uint8_t> bytes(sizeof(DEVICEINFO) + 4 * sizeof(DEVICEINFOENTRY), 0);
    auto *db = reinterpret_cast<DEVICEINFO *>(bytes.data());
    ASSERT_EQ(SDGetPortDatabase(h, 7, db, static_cast<uint32_t>(bytes.size())), 0u);
    ASSERT_EQ(port->scsi_target_count, 2u);
    ASSERT_EQ(port->nvme_controller_count, 1u);
    EXPECT_EQ(db->TotalDevices, 3u);
    // The NVMe controller takes index 2, right after the two SCSI targets, and is marked by flag
    // 0x800.
    EXPECT_EQ(db->EntryList[2].DeviceFlags, 0x800u);

    DISCTARGETPROPERTY t{};
    ASSERT_EQ(SDGetDiscTargetProperty(h, 0, 1, 0, &t), 0u);
    EXPECT_EQ(t.PortWWN[7], 0x01);
    // Index 2 resolves to the controller: its target WWPN has 0x02 in byte 6, and it reports
    // target type 2 and loop ID 126.
    ASSERT_EQ(SDGetDiscTargetProperty(h, 0, 2, 0, &t), 0u) << "the first NVMe controller";
    EXPECT_EQ(t.PortWWN[6], 0x02);
    EXPECT_EQ(t.TargetType, 2);
    EXPECT_EQ(t.LoopID, 126);
    DISCPORTPROPERTY p{};
    ASSERT_EQ(SDGetDiscPortProperty(h, 0, 2, 0, &p), 0u);
    EXPECT_EQ(p.PortWWN[6], 0x02);
    // The extended status starts at 1: one past the end is "Unknown error".
    EXPECT_EQ(SDGetDiscTargetProperty(h, 0, 3, 0, &t), SDERR_UNKNOWN);
    EXPECT_EQ(SDGetDiscPortProperty(h, 0, 3, 0, &p), SDERR_UNKNOWN);
}

TEST_F(SdDiscSysfs, OsDeviceNamesOfALun)
{
    char name[256];
    // Filling with 'x' makes the terminating clear on failure visible at name[0].
    std::memset(name, 'x', sizeof name);
    ASSERT_EQ(dva_get_os_device_name_by_handle(h, 0, 0, name), 0u);
    // LUN 0 has both sdb and sg2; the name starts with the block device followed by a semicolon.
    EXPECT_EQ(std::string(name).rfind("/dev/sdb;", 0), 0u) << name;
    // A LUN without a device node.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(dva_get_os_device_name_by_handle(h, 0, 1, name), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(name[0], 0);
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(dva_get_os_device_name_by_handle(h, 0, 7, name), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(name[0], 0);
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(dva_get_os_device_name_by_handle(0x4242, 0, 0, name), SDERR_INVALID_HANDLE);
    EXPECT_EQ(name[0], 0) << "cleared before the handle is checked";
}

} // namespace
