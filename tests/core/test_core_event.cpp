// The event, port-state and LUN-path polls, the failover statistics switch
// and the core polling loop on the virtual clock. The database is built from
// a fake of its outside calls; SDGetAen is wrapped at link time (see
// CMakeLists.txt) to hand out events as the device API does: only records
// with a public code are written.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <deque>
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
    std::map<int, std::deque<std::vector<uint32_t>>> events;  // per handle, one batch per call
    std::map<int, uint32_t> aen_status;
    std::map<int, uint32_t> claimed;                          // a count reported beyond the batch
    std::map<int, DEVICEPORTPROPERTY> ports;
    std::map<int, uint32_t> port_status;
    std::vector<int> aen_calls;
    std::vector<uint32_t> opens;
    std::vector<Alarm> alarms;
    // Failover.
    uint32_t fo_capability = 0x30000002;
    FOPARAMS params{};
    uint32_t params_get_status = 0, params_set_status = 0;
    std::vector<uint32_t> params_set;  // Flags written
    std::function<uint32_t(FOGETPATHS *, FOPATHSINFO *)> paths;
    std::vector<FOGETPATHS> path_queries;
    std::vector<time_t> inquiries;
    coretest::FakeOs *os = nullptr;
};
World *w;

extern "C" SD_UINT32 __real__Z8SDGetAeniP10ASYNCEVENTjPj(int, PASYNCEVENT, SD_UINT32, SD_PUINT32);
} // namespace

extern "C" SD_UINT32 __wrap__Z8SDGetAeniP10ASYNCEVENTjPj(int device, PASYNCEVENT events, SD_UINT32 size,
                                                         SD_PUINT32 count)
{
    if (!w)
        return __real__Z8SDGetAeniP10ASYNCEVENTjPj(device, events, size, count);
    w->aen_calls.push_back(device);
    if (w->aen_status.count(device))
        return w->aen_status[device];
    std::vector<uint32_t> batch;
    auto &q = w->events[device];
    if (!q.empty()) {
        batch = q.front();
        q.pop_front();
    }
    uint32_t n = std::min<uint32_t>(uint32_t(batch.size()), size / sizeof(ASYNCEVENT));
    for (uint32_t i = 0; i < n; ++i)
        if (batch[i] >= 1 && batch[i] <= 8 && batch[i] != 7)  // codes the API hands out
            events[i].EventCode = batch[i];
    *count = w->claimed.count(device) ? w->claimed[device] : n;
    return 0;
}

namespace {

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
        mgmt.ISDFoGetPaths = [](int, FOGETPATHS *q, FOPATHSINFO *info, uint16_t) -> uint32_t {
            w->path_queries.push_back(*q);
            return w->paths ? w->paths(q, info) : 0x20000066;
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

TEST_F(Polls, EventPollStatusAndRebuild)
{
    struct Case {
        const char *name;
        int32_t before;
        std::vector<uint32_t> codes;
        int32_t after;
        size_t alarms;
        int result;
    };
    const std::vector<Case> cases = {
        {"link down", 0, {3}, 0x1001, 1, -2},
        {"link up after link down", 0, {3, 2}, 0x8, 1, -2},
        {"lip", 0, {1}, 0x4, 1, 0},
        {"same as stored", 0x4, {1}, 0x4, 0, 0},
        {"scr and device update", 0, {5, 6}, 0x10, 1, -2},
        {"d-port", 0, {8}, 0x200, 1, 0},
        {"unknown and lip reset", 0x4, {7, 4, 0, 12}, 0x4, 0, 0},
        {"none", 0x4, {}, 0x4, 0, 0},
    };
    world.instances = 1;
    build();
    for (const Case &c : cases) {
        first()->DeviceStatus = c.before;
        world.alarms.clear();
        world.events[100].push_back(c.codes);
        EXPECT_EQ(CoreHandleAEN(), c.result) << c.name;
        EXPECT_EQ(first()->DeviceStatus, c.after) << c.name;
        ASSERT_EQ(world.alarms.size(), c.alarms) << c.name;
        if (c.alarms) {
            // The alarm carries the status as raised, notification bit included.
            int32_t raised = c.after & 0x1 ? c.after : c.after | 0x8000;
            EXPECT_EQ(world.alarms[0], (Alarm{0, raised, ""})) << c.name;
        }
    }
}

TEST_F(Polls, EventPollEdges)
{
    build();
    // In single-user mode the rebuild is deferred.
    CoreBeginSingleUserMode();
    world.events[100].push_back({3});
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(g_configChange, 1);
    CoreEndSingleUserMode();
    EXPECT_EQ(CoreDoSingleRefresh(), 1);
    CoreClearSingleRefresh();

    // 70 reported: 64 are read (the wrapper writes what fits the 64 records).
    world.events[100].push_back(std::vector<uint32_t>(70, 1));
    world.claimed[100] = 70;
    first()->DeviceStatus = 0;
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(first()->DeviceStatus, 0x4);
    world.claimed.clear();

    // A port without event notification is not asked; a failed query passes it over.
    world.aen_calls.clear();
    first()->DeviceAbilityFlags &= ~SDM_ABILITY_EVENT_NOTIFICATION;
    world.aen_status[101] = 0x20000075;
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(world.aen_calls, std::vector<int>{101});
}

// Records without a public code are not written by the API: an earlier
// "Link Down" must not be read again from the poll's array.
TEST_F(Polls, EventArrayIsClearedBeforeEachQuery)
{
    world.instances = 1;
    build();
    world.events[100].push_back({3});
    EXPECT_EQ(CoreHandleAEN(), -2);
    world.events[100].push_back({0x8060});  // a driver event without a public code
    first()->DeviceStatus = 0;
    world.alarms.clear();
    EXPECT_EQ(CoreHandleAEN(), 0);
    EXPECT_EQ(first()->DeviceStatus, 0);
    EXPECT_TRUE(world.alarms.empty());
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

TEST_F(Polls, LunPathPollMarksCurrentPaths)
{
    world.instances = 1;
    build();
    SDMDevice *d = first();
    d->DeviceAbilityFlags |= SDM_ABILITY_LUN_FAILOVER;
    d->DeviceNumber = 3;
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
    // Paths: 0 this port to the target, 1 this port to another port, 2 another
    // port to the target, 3 another port to another port. LUN n uses path n-1,
    // LUN 0 has none.
    world.paths = [](FOGETPATHS *q, FOPATHSINFO *info) -> uint32_t {
        uint8_t id = q->HbaAddr.AddressUsing.PortWWN[7];
        std::memset(info->CurrentPathIndex, 255, sizeof info->CurrentPathIndex);
        for (uint8_t p = 0; p < 4; ++p) {
            info->CurrentPathIndex[p + 1] = p;
            info->PathEntry[p].HbaInstance = p < 2 ? 3 : 4;
            info->PathEntry[p].PortName[0] = 0x21;
            info->PathEntry[p].PortName[7] = (p == 0 || p == 2) ? id : 0x77;
        }
        return 0;
    };
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    ASSERT_EQ(world.path_queries.size(), 2u);
    EXPECT_EQ(world.path_queries[0].HbaInstance, 3);
    EXPECT_EQ(world.path_queries[0].HbaAddr.AddressType, 2);
    EXPECT_EQ(world.path_queries[0].HbaAddr.AddressUsing.PortWWN[0], 0x21);
    EXPECT_EQ(world.path_queries[1].HbaAddr.AddressType, 1);
    EXPECT_EQ(world.path_queries[1].HbaAddr.AddressUsing.NodeWWN[0], 0x20);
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
    ASSERT_EQ(world.alarms.size(), 2u);
    EXPECT_EQ(world.alarms[0].text, "20:00:00:00:00:00:00:01,21:00:00:00:00:00:00:01,1,1");
    // Marked already: no second announcement; a failed query passes the target over.
    world.alarms.clear();
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    EXPECT_TRUE(world.alarms.empty());
    world.paths = [](FOGETPATHS *, FOPATHSINFO *) -> uint32_t { return 0x20000075; };
    EXPECT_EQ(CoreHandleLunPathChange(), 0);
    EXPECT_EQ(marks(by_port), (std::vector<int>{1, 1, 0, 0, 1}));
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
    // One sleep of 1 s a cycle, 70 cycles; two ports asked at 0, 31 and 62.
    EXPECT_EQ(os.sleeps, std::vector<unsigned>(70, 1));
    EXPECT_EQ(world.aen_calls.size(), 6u);
    EXPECT_EQ(builds(), 1u);
}

TEST_F(Loop, RebuildAfterAnEventButNeverInTheFirstCycle)
{
    world.events[100] = {{3}, {3}};
    run(40);
    // The first cycle's link-down rebuilds nothing; the one at 31 s does.
    EXPECT_EQ(builds(), 2u);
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
