// The port-state poll's rows the device API never produces, the event
// records' count, the failover statistics switch and the core polling loop on
// the virtual clock. The database is built from a fake of its outside calls;
// the polls over the simulator are in test_core_event_sim.cpp. The loop's
// event poll asks the real SDGetAen, which knows none of the fake's handles:
// the loop's rebuilds come from the port-state poll.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_device.h"
#include "common/core/core_event.h"
#include "common/core/core_fabric.h"
#include "common/core/core_mgmt.h"
#include "common/core/core_pref.h"
#include "common/core/core_runtime.h"
#include "tests/core/core_db_fakes.h"
#include "tests/core/core_test_support.h"

namespace {

struct Alarm {
    uint32_t device;
    int type;
    std::string text;
    bool operator==(const Alarm &) const = default;
};

// What the fakes answer and what they saw.
struct World {
    uint32_t instances = 2;
    std::map<int, DEVICEPORTPROPERTY> ports;
    std::map<int, uint32_t> port_status;
    std::vector<time_t> port_reads;  // the clock at each port-property read
    std::vector<uint32_t> opens;
    std::vector<Alarm> alarms;
    // Failover.
    uint32_t fo_capability = 0x30000002;
    FOPARAMS params{};
    uint32_t params_get_status = 0, params_set_status = 0;
    std::vector<uint32_t> params_set;  // Flags written
    std::vector<time_t> inquiries;
    coretest::FakeOs *os = nullptr;
};
World *w;

uint32_t ev_open(uint32_t i, int *h)
{
    w->opens.push_back(i);
    if (i >= w->instances)
        return 0x2000006D;
    *h = 100 + int(i);
    return 0;
}
uint32_t ev_ok(int) { return 0; }
uint32_t ev_fo(int, uint32_t *c)
{
    *c = w->fo_capability;
    return 0;
}
uint32_t ev_chip(int, CHIPPROPERTY *p)
{
    p->DeviceID = 0x7800;
    return 0;
}
uint32_t ev_driver(int, DRIVERPROPERTY *) { return 0; }
uint32_t ev_node(int h, DEVICENODEPROPERTY *p)
{
    p->WWN[7] = uint8_t(h);
    return 0;
}
uint32_t ev_port(int h, uint16_t, DEVICEPORTPROPERTY *p)
{
    w->port_reads.push_back(w->os->now);
    if (w->port_status.count(h))
        return w->port_status[h];
    if (w->ports.count(h))
        *p = w->ports[h];
    p->WWN[7] = uint8_t(h);
    return 0;
}
uint32_t ev_rports(int, DESTINATIONADDRESS *, RPORTINFO *, uint32_t) { return 0x20000066; }
uint32_t ev_sports(int, DESTINATIONADDRESS *, SECUREPORTINFO *, uint32_t) { return 0x20000066; }
int ev_sleep(uint32_t) { return 0; }
void ev_log(int, const char *, ...) {}

const core_db_calls kDb = {ev_open,   ev_ok,     ev_ok,   ev_ok,    ev_fo,
                           ev_chip,   ev_driver, ev_node, ev_port,  coretest::db_unsupported,
                           coretest::db_stats, coretest::db_nvme, coretest::db_nvram, ev_rports, ev_sports,
                           ev_sleep,  CoreZMalloc, ev_log};

int alarm_sink(uint32_t device, int type, int, const char *text)
{
    w->alarms.push_back({device, type, text ? text : ""});
    return 0;
}

uint32_t inquiry(int, DESTINATIONADDRESS *, void *, uint32_t, void *, uint32_t)
{
    w->inquiries.push_back(w->os->now);
    return 0;
}
const core_ct_calls kCt = {core_ct_defaults.send_ct_passthru, inquiry};

class Polls : public ::testing::Test {
protected:
    void SetUp() override
    {
        w = &world;
        world.os = &os;
        os.cwd = scratch.str();
        OSSInitCriticalSection();
        OSSSetConfigPath((scratch.str() + "/").c_str());
        prev_db = core_db_install(&kDb);
        mgmt = *core_mgmt;
        mgmt.fo_get_sys_params = [](int, FOPARAMS *p, uint16_t) -> uint32_t {
            if (w->params_get_status)
                return w->params_get_status;
            *p = w->params;
            return 0;
        };
        mgmt.fo_set_sys_params = [](int, FOPARAMS *p, uint16_t) -> uint32_t {
            w->params_set.push_back(p->Flags);
            return w->params_set_status;
        };
        prev_mgmt = core_mgmt_install(&mgmt);
        prev_ct = core_ct_install(&kCt);
        prev_alarm = oss_alarm_install(alarm_sink);
        CoreInitialize();
        CoreSetTargestLUNDiscoveryOption(0);
    }
    void TearDown() override
    {
        RemoveAllDevicesFromDeviceList();
        CoreSetTargestLUNDiscoveryOption(1);
        CoreSetSkipAen(0);
        CoreEndSingleUserMode();
        CoreClearSingleRefresh();
        g_configChange = 0;
        oss_alarm_install(prev_alarm);
        core_ct_install(prev_ct);
        core_mgmt_install(prev_mgmt);
        core_db_install(prev_db);
        OSSDeleteCriticalSection();
        w = nullptr;
    }
    void build()
    {
        ASSERT_EQ(CoreInitializeDevices(), 0);
        world.opens.clear();
    }
    SDMDevice *first() { return GetDeviceList()->firstDevice; }

    coretest::ScratchDir scratch;
    coretest::FakeOs os{scratch.file("root")};
    World world;
    core_mgmt_calls mgmt{};
    const core_db_calls *prev_db = nullptr;
    const core_mgmt_calls *prev_mgmt = nullptr;
    const core_ct_calls *prev_ct = nullptr;
    oss_alarm_sink prev_alarm = nullptr;
};

// A count beyond the records handed out, or beyond 64, reads no further.
TEST_F(Polls, EventCountIsBoundedByTheRecords)
{
    world.instances = 1;
    build();
    struct Case {
        uint32_t records, count;
        int32_t after;
    };
    // Records 0-63 are LIPs, the rest link-downs.
    const Case cases[] = {{70, 70, 0x4}, {64, 70, 0x4}, {10, 70, 0x4}, {70, 64, 0x4}, {2, 1, 0x4}, {70, 0, 0x0}};
    for (const Case &c : cases) {
        std::vector<ASYNCEVENT> events(c.records);
        for (uint32_t i = 0; i < c.records; ++i)
            events[i].EventCode = i < 64 ? 1 : 3;
        first()->DeviceStatus = 0;
        EXPECT_FALSE(core_apply_events(first(), events, c.count)) << c.records << " " << c.count;
        EXPECT_EQ(first()->DeviceStatus, c.after) << c.records << " " << c.count;
    }
}

TEST_F(Polls, PortStatePoll)
{
    struct Case {
        const char *name;
        uint8_t state;
        uint16_t ls1, ls2, ls3;
        int32_t before, after;
        size_t alarms;
        int result;
    };
    const std::vector<Case> cases = {
        {"online after a reported loss", 1, 0, 0, 0, 0x1001, 0x0, 1, -2},
        {"online after an unreported loss", 1, 0, 0, 0, 0x1, 0x0, 0, -2},
        {"online keeps the matching link state", 1, 0, 4, 0, 0x60, 0x40, 0, 0},
        {"online keeps d-port on link state 2", 1, 2, 0, 0, 0x200, 0x200, 0, 0},
        {"online clears d-port", 1, 0, 0, 0, 0x200, 0x0, 0, 0},
        {"online fec on", 1, 3, 0, 0x8000, 0, 0x10000, 1, 0},
        {"online fec off", 1, 0, 0, 0, 0x10000, 0x0, 1, 0},
        {"link down", 2, 2, 5, 0, 0x0, 0x1281, 1, -2},
        {"down again", 3, 0, 1, 0, 0x1001, 0x1021, 1, 0},
        {"down, link state 6", 3, 0, 6, 0, 0x1041, 0x1101, 1, 0},
        {"other state", 4, 2, 1, 0, 0x8, 0x8, 0, 0},
    };
    world.instances = 1;
    build();
    for (const Case &c : cases) {
        DEVICEPORTPROPERTY p{};
        p.PortState = c.state;
        p.LinkState1 = c.ls1;
        p.LinkState2 = c.ls2;
        p.LinkState3 = c.ls3;
        world.ports[100] = p;
        first()->DeviceStatus = c.before;
        world.alarms.clear();
        EXPECT_EQ(CoreHandlePortStateChange(), c.result) << c.name;
        EXPECT_EQ(first()->DeviceStatus, c.after) << c.name;
        EXPECT_EQ(world.alarms.size(), c.alarms) << c.name;
        EXPECT_EQ(first()->DevicePortProperty.PortState, c.state) << c.name;
    }
    // With the event poll skipped no link change asks for a rebuild.
    CoreSetSkipAen(1);
    world.ports[100].PortState = 2;
    first()->DeviceStatus = 0;
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(first()->DeviceStatus & 0x1001, 0x1001);
    world.ports[100].PortState = 1;
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    CoreSetSkipAen(0);
    // A port whose record cannot be read keeps the one it has.
    world.port_status[100] = 0x20000075;
    first()->DevicePortProperty.PortState = 9;
    EXPECT_EQ(CoreHandlePortStateChange(), 0);
    EXPECT_EQ(first()->DevicePortProperty.PortState, 9);
}

TEST_F(Polls, FailoverStatisticsSwitch)
{
    world.instances = 1;
    build();
    EXPECT_EQ(CoreFOStartStatistics(), -1);  // no failover capability
    first()->DeviceAbilityFlags |= SDM_ABILITY_LUN_FAILOVER;
    struct Case {
        int flag;
        uint32_t before;
        std::vector<uint32_t> written;
        int result;
    };
    const std::vector<Case> cases = {{1, 2, {0}, 0}, {1, 0, {}, 0}, {0, 0, {2}, 0}, {0, 2, {}, 0}, {7, 0, {2}, 0}};
    for (const Case &c : cases) {
        world.params.Flags = c.before;
        world.params_set.clear();
        EXPECT_EQ(CoreFOSetParameters(c.flag), c.result);
        EXPECT_EQ(world.params_set, c.written) << c.flag << " " << c.before;
    }
    world.params.Flags = 0;
    world.params_set_status = 0x20000075;
    EXPECT_EQ(CoreFOStartStatistics(), -1);
    world.params_get_status = 0x20000075;
    world.params_set.clear();
    EXPECT_EQ(CoreFOStartStatistics(), -1);
    EXPECT_TRUE(world.params_set.empty());
}

// ---------------------------------------------------------------------------
// The polling loop, run until the clock passes `seconds` after its start.

class Loop : public Polls {
protected:
    void run(unsigned seconds, std::function<void(unsigned elapsed)> each = nullptr)
    {
        start = os.now;
        os.on_sleep = [this, seconds, each](unsigned) {
            unsigned elapsed = unsigned(os.now - start);
            if (each)
                each(elapsed);
            if (elapsed >= seconds)
                OSSStopCorePollingLoop();
        };
        EXPECT_EQ(CorePollingLoop(), 0);
        os.on_sleep = nullptr;
    }
    // Builds of the database: the scans that opened instance 0.
    size_t builds() const { return size_t(std::count(world.opens.begin(), world.opens.end(), 0u)); }
    time_t start = 0;
};

TEST_F(Loop, PollsAtTheIntervalAndEndsWhenStopped)
{
    run(70);
    // One sleep of 1 s a cycle, 70 cycles; the two ports' records read by
    // the build at 0 and by the polls at 0, 31 and 62.
    EXPECT_EQ(os.sleeps, std::vector<unsigned>(70, 1));
    std::map<time_t, size_t> reads;
    for (time_t t : world.port_reads)
        reads[t - start]++;
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_GT(reads[0], 2u);
    EXPECT_EQ(reads[31], 2u);
    EXPECT_EQ(reads[62], 2u);
    EXPECT_EQ(builds(), 1u);
}

// The settings file's interval, read when the core starts.
TEST_F(Loop, PollsAtTheSettingsFilesInterval)
{
    coretest::write_file(scratch.file("agent.properties"), std::string(CORE_KEY_POLLING_INTERVAL) + "=10\n");
    ASSERT_EQ(CoreInitialize(), 0);
    ASSERT_EQ(CoreGetPollingInterval(), 10);
    run(40);
    std::vector<time_t> polls;
    for (time_t t : world.port_reads)
        if (polls.empty() || polls.back() != t - start)
            polls.push_back(t - start);
    EXPECT_EQ(polls, (std::vector<time_t>{0, 11, 22, 33}));
}

TEST_F(Loop, RebuildAfterMinusTwoButNeverInTheFirstCycle)
{
    // Down in the first cycle (-2), back online by the next poll (-2 again).
    world.ports[100].PortState = 2;
    run(40, [this](unsigned elapsed) {
        if (elapsed == 1)
            world.ports[100].PortState = 1;
    });
    // The first cycle's -2 rebuilds nothing; the one at 31 s does.
    EXPECT_EQ(builds(), 2u);
    EXPECT_EQ(first()->DeviceStatus & 0x1001, 0);
}

TEST_F(Loop, ForcedRefreshAndSingleUserMode)
{
    run(12, [](unsigned elapsed) {
        if (elapsed == 3)
            CoreForceSingleRefresh();
    });
    EXPECT_EQ(builds(), 2u);
    EXPECT_EQ(CoreDoSingleRefresh(), 0);

    world.opens.clear();
    CoreBeginSingleUserMode();
    run(12, [](unsigned elapsed) {
        if (elapsed == 3)
            CoreForceSingleRefresh();
    });
    EXPECT_EQ(builds(), 1u);
    EXPECT_EQ(g_configChange, 1);
}

TEST_F(Loop, BeaconOnceMoreThanFiveSecondsPassed)
{
    // A target whose persisted beacon is on, added once the loop has built
    // the database.
    uint8_t wwpn[8] = {0x21, 0, 0, 0, 0, 0, 0, 9};
    char key[CORE_PREF_KEY_SIZE];
    CoreBuildTargetBeaconKey(key, 0, wwpn);
    coretest::write_file(scratch.file("agent.properties"), std::string(key) + "=1\n");
    bool added = false;
    run(9, [&](unsigned) {
        if (added)
            return;
        SDMTarget *t = CreateNewTarget();
        std::memcpy(t->DiscTargetProperty.PortWWN, wwpn, 8);
        AddTargetToTargetList(GetDeviceList()->firstDevice, t);
        added = true;
    });
    // Three INQUIRYs a run of the handler; the poll at 0 s holds it back to 6 s.
    std::vector<time_t> want;
    for (unsigned t : {6u, 7u, 8u})
        want.insert(want.end(), 3, start + t);
    EXPECT_EQ(world.inquiries, want);
}

} // namespace
