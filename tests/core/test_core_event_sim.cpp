// The three polls over the simulator and the real device API. Driver events
// reach the event poll the way they do in the field: the device API's event
// thread fetches them (from a netlink port's event log, or with the ioctl
// driver's fetch command) into its queue, and SDGetAen hands them out. Port
// states come from the driver's port record, path answers from the ioctl
// driver's failover layer.
//
// The event thread runs on the virtual clock: the tests move the clock one
// tick at a time and wait for the thread to park again, so it polls exactly
// once in any 15 ticks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_event.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_event_int.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_ioctl.h"
#include "sdmapi/dv_sdapi.h"
#include "sim/sim.h"
#include "sim/sim_ioctl.h"
#include "sim/sim_netlink.h"

namespace {

using Codes = std::vector<uint16_t>;

struct SimAlarm {
    uint32_t device;
    int type;
    std::string text;
    bool operator==(const SimAlarm &) const = default;
};
std::vector<SimAlarm> g_alarms;

int record_alarm(uint32_t device, int type, int, const char *text)
{
    g_alarms.push_back({device, type, text ? text : ""});
    return 0;
}

// One adapter with two functions (hosts 5 and 6) on the given transport.
std::string fleet_json(const char *transport, const char *state5 = "Online", const char *state6 = "Online")
{
    return std::string(R"({ "adapters": [ { "serial_num": "EVT0000A00001", "transport": ")") + transport +
           R"(", "device_id": "0x7520", "functions": [
      { "pci": "0000:03:00.0", "host": 5, "port_id": "0x010200", "port_state": ")" + state5 + R"(",
        "wwnn": "20:00:00:0e:1e:00:00:05", "wwpn": "21:00:00:0e:1e:00:00:05" },
      { "pci": "0000:03:00.1", "host": 6, "port_id": "0x010300", "port_state": ")" + state6 + R"(",
        "wwnn": "20:00:00:0e:1e:00:00:06", "wwpn": "21:00:00:0e:1e:00:00:06" } ] } ] })";
}

class PollSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_alarms.clear();
        prev_alarm = oss_alarm_install(record_alarm);
    }
    void TearDown() override
    {
        // The scripts hold the test's locals.
        if (drv)
            drv->clear_scripts();
        RemoveAllDevicesFromDeviceList();
        if (api_priv_database)
            dvapi_unload_lib();
        CoreSetTargestLUNDiscoveryOption(1);
        CoreSetSkipAen(0);
        CoreEndSingleUserMode();
        CoreClearSingleRefresh();
        g_configChange = 0;
        oss_alarm_install(prev_alarm);
        drv.reset();
        nl.reset();
        sim.reset();
    }
    void start(const std::string &json)
    {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(json));
        if (json.find("ioctl-new") != std::string::npos)
            drv = dvsim::install_ioctl_driver(*sim);
        nl = dvsim::netlink(*sim);
    }
    // The database as the polling loop builds it. The build sleeps on no
    // clock, so the event thread is still in its first tick.
    void build()
    {
        ASSERT_EQ(CoreInitialize(), 0);
        CoreSetTargestLUNDiscoveryOption(0);
        ASSERT_EQ(CoreInitializeDevices(), 0);
        ASSERT_EQ(g_DeviceList.count, 2u);
        ASSERT_TRUE(sim->sleeps().empty());
        ASSERT_TRUE(sim->wait_parked(1));
        ASSERT_EQ(sim->parked_sleeps(), 1u);
    }
    // Moves the clock n ticks, each time until the event thread is parked again.
    void tick(int n)
    {
        for (int i = 0; i < n; ++i) {
            uint64_t parked = sim->parked_sleeps();
            sim->advance(1);
            ASSERT_TRUE(sim->wait_parked(parked + 1));
        }
    }
    // One poll of the event thread, wherever it is in its round.
    void one_fetch() { tick(15); }
    SDMDevice *port(int i)
    {
        SDMDevice *d = g_DeviceList.firstDevice;
        while (d && i--)
            d = d->next;
        return d;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::IoctlDriver> drv;
    std::shared_ptr<dvsim::Netlink> nl;
    oss_alarm_sink prev_alarm = nullptr;
};

// ---------------------------------------------------------------------------
// The event poll

struct EventRow {
    const char *name;
    int32_t before;
    Codes driver_codes; // as the driver logs them, oldest first
    int32_t after;
    size_t alarms;
    int result;
};

// 70 events: six link-downs and 64 LIPs, the link-downs first or last.
Codes seventy(bool downs_first)
{
    Codes c(64, 0x8010);
    c.insert(downs_first ? c.begin() : c.end(), 6, 0x8012);
    return c;
}

// Rows run in order on one port: the row after a link-down has only events
// without a public code, which the device API does not write, so an old
// "Link Down" left in the poll's array would come back there.
const std::vector<EventRow> &event_rows()
{
    static const std::vector<EventRow> rows = {
        {"link down", 0, {0x8012}, 0x1001, 1, -2},
        {"no public code after a link down", 0, {0xA000, 0x9999}, 0, 0, 0},
        {"link up after link down", 0, {0x8012, 0x8011}, 0x8, 1, -2},
        {"lip", 0, {0x8010}, 0x4, 1, 0},
        {"same as stored", 0x4, {0x8010}, 0x4, 0, 0},
        {"scr and device update", 0, {0x8015, 0x8014}, 0x10, 1, -2},
        {"d-port", 0, {0x8080}, 0x200, 1, 0},
        {"code 7 and lip reset", 0x4, {0x8060, 0x8013}, 0x4, 0, 0},
        {"none", 0x4, {}, 0x4, 0, 0},
    };
    return rows;
}

void check_event_row(const EventRow &r, SDMDevice *dev, uint32_t number)
{
    EXPECT_EQ(CoreHandleAEN(), r.result) << r.name;
    EXPECT_EQ(dev->DeviceStatus, r.after) << r.name;
    ASSERT_EQ(g_alarms.size(), r.alarms) << r.name;
    if (r.alarms) {
        // The alarm carries the status as raised, notification bit included.
        int32_t raised = r.after & 0x1 ? r.after : r.after | 0x8000;
        EXPECT_EQ(g_alarms[0], (SimAlarm{number, raised, ""})) << r.name;
    }
}

TEST_F(PollSim, EventPollOverNetlinkEvents)
{
    start(fleet_json("netlink"));
    build();
    SDMDevice *dev = port(0);
    ASSERT_TRUE(dev->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION);
    const int host = dev->DeviceNumber == 0 ? 5 : 6;
    for (const EventRow &r : event_rows()) {
        for (uint16_t code : r.driver_codes)
            nl->push_event(host, code);
        one_fetch();
        dev->DeviceStatus = r.before;
        g_alarms.clear();
        check_event_row(r, dev, dev->DeviceNumber);
    }
    EXPECT_EQ(port(1)->DeviceStatus, 0) << "the other port had no events";

    // 70 in the driver's log: the API keeps the newest 64, all LIPs, and the
    // poll sees no link-down.
    for (uint16_t code : seventy(true))
        nl->push_event(host, code);
    one_fetch();
    dev->DeviceStatus = 0;
    g_alarms.clear();
    check_event_row({"70 logged", 0, {}, 0x4, 1, 0}, dev, dev->DeviceNumber);

    // In single-user mode the rebuild is deferred: 0, and the flag is set.
    CoreBeginSingleUserMode();
    nl->push_event(host, 0x8012);
    one_fetch();
    dev->DeviceStatus = 0;
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(dev->DeviceStatus, 0x1001);
    EXPECT_EQ(g_configChange, 1);
    CoreEndSingleUserMode();
    EXPECT_EQ(CoreDoSingleRefresh(), 1);
}

// The ioctl driver's event side, scripted: registration (0x02) answers per
// PCI function, the fetch (0x03) hands out the function's pending codes (what
// the buffer holds, and a length that may claim more) and forgets them.
struct IoctlEvents {
    std::mutex mu;
    std::map<std::string, Codes> pending;
    std::map<std::string, uint32_t> claimed_len;
    std::string refuse_registration; // PCI function whose registration fails
    std::vector<uint32_t> enables;

    void install(dvsim::IoctlDriver &drv)
    {
        drv.on(DV_CC_REG_AEN, [this](const dvsim::IoctlRequest &r) {
            std::lock_guard lk(mu);
            EXT_REG_AEN reg{};
            std::memcpy(&reg, r.request.data(), std::min(r.request.size(), sizeof reg));
            enables.push_back(reg.Enable);
            dvsim::IoctlAnswer a;
            if (r.pci == refuse_registration)
                a.error = EINVAL;
            return a;
        });
        drv.on(DV_CC_GET_AEN, [this](const dvsim::IoctlRequest &r) {
            std::lock_guard lk(mu);
            Codes &codes = pending[r.pci];
            size_t n = std::min<size_t>(codes.size(), r.response_len / sizeof(EXT_ASYNC_EVENT));
            std::vector<uint8_t> out(n * sizeof(EXT_ASYNC_EVENT), 0);
            for (size_t i = 0; i < n; ++i) {
                EXT_ASYNC_EVENT e{};
                e.AsyncEventCode = codes[i];
                std::memcpy(out.data() + i * sizeof e, &e, sizeof e);
            }
            codes.clear();
            dvsim::IoctlAnswer a;
            a.response_len = claimed_len.count(r.pci) ? claimed_len[r.pci] : uint32_t(out.size());
            a.response = std::move(out);
            return a;
        });
    }
    void queue(const std::string &pci, const Codes &codes, uint32_t claimed = 0)
    {
        std::lock_guard lk(mu);
        pending[pci] = codes;
        if (claimed)
            claimed_len[pci] = claimed;
        else
            claimed_len.erase(pci);
    }
};

TEST_F(PollSim, EventPollOverTheIoctlDriversFetch)
{
    start(fleet_json("ioctl-new"));
    IoctlEvents events;
    events.refuse_registration = "0000:03:00.1";
    events.install(*drv);
    build();
    EXPECT_EQ(events.enables, (std::vector<uint32_t>{1, 1}));
    SDMDevice *dev = port(0), *refused = port(1);
    ASSERT_TRUE(dev->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION);
    ASSERT_FALSE(refused->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION);

    for (const EventRow &r : event_rows()) {
        events.queue("0000:03:00.0", r.driver_codes);
        one_fetch();
        dev->DeviceStatus = r.before;
        g_alarms.clear();
        check_event_row(r, dev, dev->DeviceNumber);
    }
    // 70 pending and a length that claims 4096 bytes: the buffer holds the
    // first 64, all LIPs, and the poll sees no link-down.
    events.queue("0000:03:00.0", seventy(false), 4096);
    one_fetch();
    dev->DeviceStatus = 0;
    g_alarms.clear();
    check_event_row({"70 pending", 0, {}, 0x4, 1, 0}, dev, dev->DeviceNumber);

    // The port whose registration failed is passed over, even with a queued
    // link-down that the API fetched all the same.
    events.queue("0000:03:00.1", {0x8012});
    one_fetch();
    refused->DeviceStatus = 0;
    dev->DeviceStatus = 0;
    g_alarms.clear();
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(refused->DeviceStatus, 0);
    EXPECT_TRUE(g_alarms.empty());

    // A port whose events were switched off behind the database's back: the
    // query fails, the port is passed over.
    events.queue("0000:03:00.0", {0x8012});
    one_fetch();
    ASSERT_EQ(SDDisableAen(dev->DeviceHandle), 0u);
    uint32_t count = 0;
    ASYNCEVENT probe[1];
    ASSERT_NE(SDGetAen(dev->DeviceHandle, probe, sizeof probe, &count), 0u);
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(dev->DeviceStatus, 0);
}

// ---------------------------------------------------------------------------
// The port-state poll

TEST_F(PollSim, PortStatesOfTheFleet)
{
    start(fleet_json("ioctl-new", "Online", "Linkdown"));
    build();
    SDMDevice *online = port(0), *down = port(1);
    ASSERT_EQ(online->DevicePortProperty.PortState, 1);
    ASSERT_EQ(down->DevicePortProperty.PortState, 3);
    online->DeviceStatus = 0x1;
    down->DeviceStatus = 0;
    g_alarms.clear();
    EXPECT_EQ(CoreHandlePortStateChange(), -2);
    EXPECT_EQ(online->DeviceStatus, 0) << "an unreported loss is cleared without an alarm";
    EXPECT_EQ(down->DeviceStatus, 0x1001);
    EXPECT_EQ(g_alarms, (std::vector<SimAlarm>{{down->DeviceNumber, 0x1001, ""}}));

    // Reported once: a second poll asks for no rebuild.
    g_alarms.clear();
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(down->DeviceStatus, 0x1001);
    EXPECT_EQ(g_alarms.size(), 1u);

    // In single-user mode the rebuild is deferred.
    down->DeviceStatus = 0;
    CoreBeginSingleUserMode();
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(g_configChange, 1);
    CoreEndSingleUserMode();
    g_configChange = 0;

    // With the event poll skipped neither state asks for a rebuild.
    CoreSetSkipAen(1);
    down->DeviceStatus = 0;
    online->DeviceStatus = 0x1001;
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(down->DeviceStatus, 0x1001);
    EXPECT_EQ(online->DeviceStatus, 0);
    CoreSetSkipAen(0);

    // A port whose record cannot be read keeps the one it has.
    sim->faults().add("ioctl:0x0:2", dvsim::Fault::error(EIO));
    down->DevicePortProperty.PortState = 9;
    down->DeviceStatus = 0;
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(down->DevicePortProperty.PortState, 9);
    EXPECT_EQ(down->DeviceStatus, 0);
}

// The link-state words of the driver's port record decide the bits 0x20 to
// 0x200 and 0x10000.
TEST_F(PollSim, LinkStateBitTable)
{
    start(fleet_json("ioctl-new"));
    build();
    SDMDevice *dev = port(0);
    const int host = dev->DeviceNumber == 0 ? 5 : 6;
    struct Row {
        const char *name;
        uint16_t state; // the driver's: 0 online, 1 down, 2 link down
        uint16_t ls1, ls2, ls3;
        int32_t before, after;
        size_t alarms;
        int result;
    };
    const Row rows[] = {
        {"online after a reported loss", 0, 0, 0, 0, 0x1001, 0x0, 1, -2},
        {"online keeps the matching link state", 0, 0, 4, 0, 0x60, 0x40, 0, 0},
        {"online, link state 5", 0, 0, 5, 0, 0x1E0, 0x80, 0, 0},
        {"online keeps d-port on link state 2", 0, 2, 0, 0, 0x200, 0x200, 0, 0},
        {"online clears d-port", 0, 0, 0, 0, 0x200, 0x0, 0, 0},
        {"online fec on", 0, 3, 0, 0x8000, 0, 0x10000, 1, 0},
        {"online fec stays on", 0, 3, 0, 0x8000, 0x10000, 0x10000, 0, 0},
        {"online, third word without its top bit", 0, 3, 0, 0x7FFF, 0x10000, 0x0, 1, 0},
        {"down", 1, 2, 5, 0, 0x0, 0x1281, 1, -2},
        {"link down again", 2, 0, 1, 0, 0x1001, 0x1021, 1, 0},
        {"link down, link state 6", 2, 0, 6, 0, 0x1041, 0x1101, 1, 0},
        {"link down, link state 4", 2, 0, 4, 0, 0x1001, 0x1041, 1, 0},
        {"link down, other link state", 2, 0, 3, 0, 0x1021, 0x1001, 1, 0},
    };
    for (const Row &r : rows) {
        EXT_HBA_PORT &p = drv->port(host).port;
        p.State = r.state;
        p.LinkState1 = r.ls1;
        p.LinkState2 = r.ls2;
        p.LinkState3 = r.ls3;
        dev->DeviceStatus = r.before;
        port(1)->DeviceStatus = 0;
        g_alarms.clear();
        EXPECT_EQ(CoreHandlePortStateChange(), r.result) << r.name;
        EXPECT_EQ(dev->DeviceStatus, r.after) << r.name;
        EXPECT_EQ(g_alarms.size(), r.alarms) << r.name;
        EXPECT_EQ(dev->DevicePortProperty.LinkState2, r.ls2) << r.name;
    }
}

// ---------------------------------------------------------------------------
// The LUN-path poll, over the failover layer's path answers

TEST_F(PollSim, LunPathPollMarksCurrentPaths)
{
    start(fleet_json("ioctl-new"));
    build();
    SDMDevice *d = port(0);
    d->DeviceAbilityFlags |= SDM_ABILITY_LUN_FAILOVER;
    const uint8_t me = uint8_t(d->DeviceNumber), other = uint8_t(port(1)->DeviceNumber);
    auto target = [&](uint8_t id, bool by_port) {
        SDMTarget *t = CreateNewTarget();
        t->DiscTargetProperty.NodeWWN[0] = 0x20;
        t->DiscTargetProperty.NodeWWN[7] = id;
        t->DiscTargetProperty.PortWWN[0] = 0x21;
        t->DiscTargetProperty.PortWWN[7] = id;
        t->TargetAgentFlags = 0x2;
        t->TargetFlags = 0x1;
        t->TargetMultipathControl = by_port ? 0x10 : 0;
        AddTargetToTargetList(d, t);
        for (uint16_t l = 0; l < 5; ++l) {
            SDMLun *lun = CreateNewLun();
            lun->LunID = l;
            lun->LunIsCurrentPath = (l == 3 || l == 4);
            AddLunToLunList(t, lun);
        }
        return t;
    };
    SDMTarget *by_port = target(1, true), *by_node = target(2, false);
    SDMTarget *skipped = target(3, true);
    skipped->TargetFlags = 0;

    // The driver's answer about the target the request names (bytes 2-9):
    // path 0 this port to the target, 1 this port to another port, 2 another
    // port to the target, 3 another port to another port. LUN n uses path
    // n-1, LUN 0 none (255).
    std::vector<std::vector<uint8_t>> asked;
    uint32_t path_status = 0;
    drv->on(DV_FO_GET_PATHS, [&](const dvsim::IoctlRequest &r) {
        asked.push_back(r.request);
        dvsim::IoctlAnswer a;
        a.status = path_status;
        // The reply of the size the API asks for (256 or 4096 LUNs).
        const size_t luns = r.response_len - dvfo_paths_reply_size(false) + 256;
        std::vector<uint8_t> reply(r.response_len, 0);
        const uint8_t id = r.request.size() > 9 ? r.request[9] : 0;
        reply[40] = 4;
        std::memset(reply.data() + 44, 255, luns);
        for (uint8_t p = 0; p < 4; ++p) {
            reply[44 + 1 + p] = p;
            uint8_t *entry = reply.data() + 44 + luns + p * sizeof(FOPATHENTRY);
            entry[offsetof(FOPATHENTRY, HbaInstance)] = p < 2 ? me : other;
            entry[offsetof(FOPATHENTRY, PortName)] = 0x21;
            entry[offsetof(FOPATHENTRY, PortName) + 7] = (p == 0 || p == 2) ? id : 0x77;
        }
        a.response = reply;
        return a;
    });
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    // The target by port name goes out as type 2 with its port name, the
    // other as type 1 with its node name; the skipped one is not asked.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0][2], 0x21);
    EXPECT_EQ(asked[0][10], 2);
    EXPECT_EQ(asked[1][2], 0x20);
    EXPECT_EQ(asked[1][10], 1);
    auto marks = [](SDMTarget *t) {
        std::vector<int> m;
        for (SDMLun *l = t->LunList.firstLun; l; l = l->next)
            m.push_back(l->LunIsCurrentPath);
        return m;
    };
    // By port name: another port of ours keeps the mark, another adapter's
    // path to the target clears it, another adapter's other path keeps it.
    EXPECT_EQ(marks(by_port), (std::vector<int>{1, 1, 0, 0, 1}));
    // By node name: only a path through this port to the target marks.
    EXPECT_EQ(marks(by_node), (std::vector<int>{1, 1, 0, 0, 0}));
    EXPECT_EQ(marks(skipped), (std::vector<int>{0, 0, 0, 1, 1}));
    ASSERT_EQ(g_alarms.size(), 2u);
    EXPECT_EQ(g_alarms[0], (SimAlarm{me, 0, "20:00:00:00:00:00:00:01,21:00:00:00:00:00:00:01,1,1"}));
    EXPECT_EQ(g_alarms[1], (SimAlarm{me, 0, "20:00:00:00:00:00:00:02,21:00:00:00:00:00:00:02,1,1"}));

    // Marked already: no second announcement. A failed query passes the
    // target over with its marks.
    g_alarms.clear();
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    EXPECT_TRUE(g_alarms.empty());
    for (SDMLun *l = by_port->LunList.firstLun; l; l = l->next)
        l->LunIsCurrentPath = 0;
    path_status = 1;
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    EXPECT_EQ(marks(by_port), (std::vector<int>{0, 0, 0, 0, 0}));
    EXPECT_TRUE(g_alarms.empty());
}

} // namespace
