// LUN QoS: the queries through scripted management calls, and the saved area
// byte for byte in the simulator's flash for every row of the area table.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_fabric.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"
#include "tests/core/core_fakes.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr char kPci[] = "0000:03:00.0";

// One adapter with 16 MiB of flash; the area table picks its row by the
// record's device ID, so one flash serves every row.
const char *kQosFleet = R"({ "adapters": [ { "serial_num": "DBT0000A00001", "model_name": "DV2742",
    "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7800",
    "flash": { "size": "0x1000000", "sector_size": "0x10000", "regions": [] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200",
        "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" } ] } ] })";

class LunQos : public CoreFakes {
protected:
    // The scripted management lambdas capture nothing, so the script lives in these static
    // members; SetUp resets every one of them before each test.
    static inline bool qos_enabled;
    static inline uint32_t enable_status;
    static inline std::map<uint8_t, SD_LUN_QOS> blocks; // by the WWPN's last byte
    // A status stored here for a WWPN's last byte makes get_lun_qos fail with it before blocks is
    // looked at.
    static inline std::map<uint8_t, uint32_t> get_status;
    static inline uint32_t set_status;
    // Every set request is recorded, including those that set_status makes the call refuse.
    static inline std::vector<SD_LUN_QOS> sets;

    static void SetUpTestSuite()
    {
        // One simulator and ioctl driver serve the whole suite, so flash written by one test is
        // still there in the next.
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(kQosFleet));
        drv = dvsim::install_ioctl_driver(*sim);
    }
    static void TearDownTestSuite()
    {
        drv.reset();
        sim.reset();
    }

    void SetUp() override
    {
        CoreFakes::SetUp();
        qos_enabled = true;
        enable_status = 0;
        blocks.clear();
        get_status.clear();
        set_status = 0;
        sets.clear();
        mgmt.get_lun_qos_enable = [](int, uint16_t, uint8_t *e) -> uint32_t {
            // A non-zero enable_status is returned without touching the output; otherwise
            // qos_enabled is reported.
            if (enable_status)
                return enable_status;
            *e = qos_enabled;
            return 0;
        };
        mgmt.get_lun_qos = [](int, uint16_t, SD_LUN_QOS *q) -> uint32_t {
            // Answers are chosen by the WWPN's last byte only; a byte with no block gives the
            // status 0x20000081 and copies nothing.
            uint8_t key = q->WWPN[7];
            if (get_status.count(key))
                return get_status[key];
            auto it = blocks.find(key);
            if (it == blocks.end())
                return 0x20000081;
            *q = it->second;
            return 0;
        };
        mgmt.set_lun_qos = [](int, uint16_t, SD_LUN_QOS *q) -> uint32_t {
            sets.push_back(*q);
            return set_status;
        };
        dev = device(27);
        // There is no handle until open(); TearDown closes only a handle that open() obtained.
        dev->DeviceHandle = -1;
    }
    void TearDown() override
    {
        // Targets are removed while dev still exists, before CoreFakes::TearDown runs.
        if (dev)
            RemoveAllTargetsFromTargetList(dev.get());
        if (handle >= 0)
            SDCloseDevice(handle);
        CoreFakes::TearDown();
    }
    void open()
    {
        ASSERT_EQ(SDOpenDevice(0, &handle), 0u);
        dev->DeviceHandle = handle;
    }

    static SD_LUN_QOS block(uint8_t key, uint8_t fill)
    {
        SD_LUN_QOS b;
        // Zeroing the whole struct first keeps padding and unset fields at zero, because tests
        // compare 272 bytes of flash against it with memcmp.
        std::memset(&b, 0, sizeof b);
        b.WWPN[0] = 0x50;
        b.WWPN[7] = key;
        std::memset(b.LunQosData, fill, sizeof b.LunQosData);
        return b;
    }
    // A target with `luns` LUNs whose WWPN ends in `key`.
    void add_target(int key, int luns = 1)
    {
        SDMTarget *t = CreateNewTarget();
        t->DiscTargetProperty.PortWWN[0] = 0x50;
        // Byte 6 carries the key's high byte so that keys above 255, used by the size-limit cases,
        // still give distinct WWPNs; the scripted queries look only at byte 7.
        t->DiscTargetProperty.PortWWN[6] = uint8_t(key >> 8);
        t->DiscTargetProperty.PortWWN[7] = uint8_t(key);
        ASSERT_EQ(AddTargetToTargetList(dev.get(), t), 0);
        for (int i = 0; i < luns; ++i) {
            SDMLun *l = CreateNewLun();
            l->LunID = uint16_t(i);
            AddLunToLunList(t, l);
        }
    }

    static inline std::unique_ptr<dvsim::Sim> sim;
    static inline std::shared_ptr<dvsim::IoctlDriver> drv;
    std::unique_ptr<SDMDevice> dev;
    int handle = -1;
};

// Reads the little-endian 16-bit word at byte offset at.
uint16_t le16(const Bytes &b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

TEST_F(LunQos, QueriesAndTheirFailures)
{
    // The scripted calls ignore the handle, so the query cases need no open().
    dev->DeviceHandle = 5;
    blocks[1] = block(1, 0x11);
    LUN_QOS q;
    std::memset(&q, 0, sizeof q);
    q.WWPN[0] = 0x50;
    q.WWPN[7] = 1;
    ASSERT_EQ(CoreGetTargetLunQoSData(dev.get(), &q), 0);
    EXPECT_EQ(q.LunQosData[255], 0x11);

    std::memset(q.LunQosData, 0x22, sizeof q.LunQosData);
    ASSERT_EQ(CoreSetTargetLunQoSConfig(dev.get(), &q), 0);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].WWPN[7], 1);
    EXPECT_EQ(sets[0].LunQosData[0], 0x22);

    // Failures are failures: nothing copied, nothing set, or a refused set.
    set_status = 0x20000075;
    EXPECT_EQ(CoreSetTargetLunQoSConfig(dev.get(), &q), -1);
    q.WWPN[7] = 2;
    std::memset(q.LunQosData, 0xA5, sizeof q.LunQosData);
    // No block is scripted for key 2, so the query fails and q keeps its 0xA5 fill.
    EXPECT_EQ(CoreGetTargetLunQoSData(dev.get(), &q), -1);
    EXPECT_EQ(q.LunQosData[0], 0xA5);
    // An answer for another target copies nothing.
    blocks[2] = block(3, 0x33);
    EXPECT_EQ(CoreGetTargetLunQoSData(dev.get(), &q), -1);
    EXPECT_EQ(q.LunQosData[0], 0xA5);
    sets.clear();
    // With the same mismatched answer still in place, the set fails before any set request is
    // made.
    EXPECT_EQ(CoreSetTargetLunQoSConfig(dev.get(), &q), -1);
    EXPECT_TRUE(sets.empty());

    qos_enabled = false;
    // With QoS reported off, every entry point gives -52, the save included.
    EXPECT_EQ(CoreIsLunQoSEnable(dev.get()), -52);
    EXPECT_EQ(CoreGetTargetLunQoSData(dev.get(), &q), -52);
    EXPECT_EQ(CoreSetTargetLunQoSConfig(dev.get(), &q), -52);
    EXPECT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), -52);
    qos_enabled = true;
    enable_status = 0x20000066;
    // A failing enable query is treated the same as QoS being off.
    EXPECT_EQ(CoreIsLunQoSEnable(dev.get()), -52);
    EXPECT_EQ(CoreIsLunQoSEnable(nullptr), -1);
    EXPECT_EQ(CoreSaveTargetLunQoSConfig(nullptr, 1), -1);
}

TEST_F(LunQos, AreaInFlashForEveryRow)
{
    open();
    struct Row {
        int trc;
        uint32_t port, start, size;
    };
    // Each row gives a value passed to fwfix::id_of to set the device ID, a port, and the start
    // and size of the flash area the save must use.
    const std::vector<Row> rows = {
        {24, 2, 0xFE0000, 0x20000}, {24, 1, 0xFC0000, 0x20000}, {24, 5, 0xFC0000, 0x20000},
        {25, 2, 0x460000, 0x20000}, {25, 3, 0x480000, 0x20000}, {25, 4, 0x4A0000, 0x20000},
        {25, 1, 0x440000, 0x20000}, {27, 1, 0xD00000, 0x20000}, {27, 2, 0xD20000, 0x20000},
        {27, 3, 0xD40000, 0x20000}, {27, 4, 0xD60000, 0x20000}, {27, 0, 0xCE0000, 0x8000},
    };
    // Targets: one with settings, one without LUNs, one more with settings.
    blocks[1] = block(1, 0x11);
    blocks[3] = block(3, 0x33);
    add_target(1);
    // A target without LUNs still takes a slot, which must hold 272 zero bytes.
    add_target(2, 0);
    add_target(3);
    dvsim::FlashModel &flash = sim->flash(kPci);
    for (const Row &r : rows) {
        // Only the device ID changes between rows; the targets and scripted blocks stay the same.
        dev->DeviceChipProperty.DeviceID = fwfix::id_of(r.trc);
        size_t writes = flash.writes().size();
        // The API rewrites whole sectors; around the area nothing may change.
        const uint32_t lo = r.start - 0x10000, hi = r.start + r.size + 0x10000;
        Bytes before = flash.read(lo, hi - lo);
        ASSERT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), r.port), 0) << r.trc << "/" << r.port;
        Bytes area = flash.read(r.start, r.size);
        // Three slots of 272 bytes follow a 16-byte header: 16 + 816 = 832 bytes used.
        uint32_t used = 16 + 272 * 3;
        // The header holds 1 at offset 0, the used length at offset 4 and the slot count at offset
        // 8; offset 2 holds the word that makes the checksum below come out as zero.
        EXPECT_EQ(le16(area, 0), 1);
        EXPECT_EQ(area[4] | area[5] << 8, int(used));
        EXPECT_EQ(le16(area, 8), 3);
        uint16_t sum = 0;
        // Every 16-bit word of header and slots, summed modulo 65536, must give 0.
        for (size_t i = 0; i < used; i += 2)
            sum = uint16_t(sum + le16(area, i));
        EXPECT_EQ(sum, 0) << r.trc << "/" << r.port;
        SD_LUN_QOS b1 = block(1, 0x11), b3 = block(3, 0x33);
        EXPECT_EQ(0, std::memcmp(&area[16], &b1, 272));
        EXPECT_EQ(Bytes(area.begin() + 16 + 272, area.begin() + 16 + 544), Bytes(272, 0));
        EXPECT_EQ(0, std::memcmp(&area[16 + 544], &b3, 272));
        // Everything after the used bytes, up to the area's size, is zero.
        EXPECT_EQ(Bytes(area.begin() + used, area.end()), Bytes(r.size - used, 0));
        EXPECT_GT(flash.writes().size(), writes);
        Bytes after = flash.read(lo, hi - lo);
        // The freshly written area is spliced into the earlier snapshot; after must then equal it,
        // which shows that only the area changed.
        std::copy(area.begin(), area.end(), before.begin() + (r.start - lo));
        EXPECT_TRUE(after == before) << r.trc << "/" << r.port;
    }
}

TEST_F(LunQos, PortWithoutTargetsHoldsTheHeaderOnly)
{
    open();
    dev->DeviceChipProperty.DeviceID = fwfix::id_of(25);
    ASSERT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), 0);
    // The whole area is compared, so the save must also clear whatever an earlier test left at
    // this start in the shared flash.
    Bytes area = sim->flash(kPci).read(0x440000, 0x20000);
    Bytes want(0x20000, 0);
    want[0] = 1;
    want[4] = 16;
    // Words 0x0001 and 0x0010: the checksum is 0 - 0x11.
    want[2] = 0xEF;
    want[3] = 0xFF;
    EXPECT_TRUE(area == want);
}

// A target whose settings cannot be read keeps its block from flash.
TEST_F(LunQos, FailedQueryKeepsTheSavedBlock)
{
    open();
    dev->DeviceChipProperty.DeviceID = fwfix::id_of(25);
    blocks[1] = block(1, 0x11);
    blocks[2] = block(2, 0x22);
    add_target(1);
    add_target(2);
    // The first save stores target 1's block (0x11) in slot 0 and target 2's block (0x22) in slot
    // 1.
    ASSERT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), 0);
    // Now in the other order, with the second target's query failing.
    RemoveAllTargetsFromTargetList(dev.get());
    add_target(2);
    add_target(1);
    add_target(4);
    get_status[2] = 0x20000075;
    get_status[4] = 0x20000075;
    // Queries for targets 2 and 4 now fail, and target 1's scripted block changes to 0x12.
    blocks[1] = block(1, 0x12);
    ASSERT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), 0);
    Bytes area = sim->flash(kPci).read(0x440000, 16 + 3 * 272);
    SD_LUN_QOS b2 = block(2, 0x22), b1 = block(1, 0x12);
    // Target 2 moved from slot 1 to slot 0 and still got its 0x22 block, so the saved block is
    // matched to the target rather than taken by position; target 4 was never saved and gets
    // zeros.
    EXPECT_EQ(0, std::memcmp(&area[16], &b2, 272));
    EXPECT_EQ(0, std::memcmp(&area[16 + 272], &b1, 272));
    EXPECT_EQ(Bytes(area.begin() + 16 + 544, area.end()), Bytes(272, 0));
}

TEST_F(LunQos, FailuresLeaveTheFlashAlone)
{
    open();
    dev->DeviceChipProperty.DeviceID = fwfix::id_of(27);
    dvsim::FlashModel &flash = sim->flash(kPci);
    // The used length must fit the area: 120 targets fill the small one,
    // 481 a large one.
    struct Case {
        uint32_t port;
        int targets;
        int result;
    };
    // The 0x8000-byte area takes 16 + 272 × 120 = 32656 bytes but not 32928 for 121 targets; the
    // 0x20000-byte area takes 130848 bytes for 481 targets but not 131120 for 482.
    const std::vector<Case> cases = {{0, 121, -1}, {0, 120, 0}, {1, 482, -1}, {1, 481, 0}};
    size_t writes = 0;
    for (const Case &c : cases) {
        RemoveAllTargetsFromTargetList(dev.get());
        for (int i = 0; i < c.targets; ++i)
            add_target(i, 0);
        writes = flash.writes().size();
        EXPECT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), c.port), c.result) << c.targets;
        // A flash write happens exactly when the save succeeds.
        EXPECT_EQ(flash.writes().size() > writes, c.result == 0) << c.targets;
    }
    RemoveAllTargetsFromTargetList(dev.get());

    writes = flash.writes().size();
    // A read fault stops the save with -18 before anything is written; a write fault gives -19.
    sim->faults().add("optrom.read", dvsim::Fault::error(EIO));
    EXPECT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), -18);
    EXPECT_EQ(flash.writes().size(), writes);
    sim->faults().clear();
    sim->faults().add("optrom.write", dvsim::Fault::error(EIO));
    EXPECT_EQ(CoreSaveTargetLunQoSConfig(dev.get(), 1), -19);
    sim->faults().clear();
}

} // namespace
