// Asynchronous events: the queue rules over a shared-file image, the callback
// mapping, and the event thread and public calls of a loaded API over the
// simulated netlink driver on the virtual clock.
#include "nl_fleet.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_event_int.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sem.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <thread>

using namespace nltest;

namespace {

// Builds an event with the code, the host number in the RSCN payload and a tag byte in Rsvd_1,
// which the tests use to follow each event's position.
EXT_ASYNC_EVENT ev(uint32_t code, uint32_t host, uint8_t tag = 0)
{
    EXT_ASYNC_EVENT e = {};
    e.AsyncEventCode = code;
    e.Payload.RSCN.host_no = host;
    e.Payload.RSCN.Rsvd_1 = tag;
    return e;
}

// ---- queues over a shared-file image

class Queues : public ::testing::Test {
protected:
    void SetUp() override
    {
        // calloc gives an all-zero image, so every queue starts empty and every other slot is
        // unflagged.
        image = static_cast<dvapi_shared_t *>(std::calloc(1, sizeof(dvapi_shared_t)));
        api_shared_data = image;
        api_library_instance = 0;
        // The library's own instance is slot 0 and takes events, so appends reach its queue.
        image->libinst_flags[0] = DV_SLOT_AEN | DV_SLOT_TAKEN;
        port.host_no = 5;
    }
    void TearDown() override
    {
        api_shared_data = nullptr;
        // 0xff is restored as the instance number with no slot.
        api_library_instance = 0xff;
        std::free(image);
    }
    dvapi_hbaptevq_t &q(int slot = 0) { return image->hbaptevq[slot]; }
    // Drains slot 0's queue for one host into a 64-entry buffer and returns the tags in the order
    // they were handed out.
    std::vector<uint32_t> drain(uint32_t host = 5)
    {
        dvapi_priv_database p = {};
        p.host_no = host;
        EXT_ASYNC_EVENT out[64] = {};
        uint32_t n = 0;
        dvapi_empty_sh_portevq(0, &p, out, &n);
        std::vector<uint32_t> tags;
        for (uint32_t i = 0; i < n; i++)
            tags.push_back(out[i].Payload.RSCN.Rsvd_1);
        return tags;
    }

    dvapi_shared_t *image = nullptr;
    dvapi_priv_database port = {};
};

TEST_F(Queues, AppendGoesToEverySlotThatTakesEvents)
{
    image->libinst_flags[3] = DV_SLOT_AEN | DV_SLOT_TAKEN;
    // Slot 4 is taken but lacks DV_SLOT_AEN, so appends skip it.
    image->libinst_flags[4] = DV_SLOT_TAKEN; // does not take events
    EXT_ASYNC_EVENT e = ev(0x8011, 5);
    dvapi_add_portev_to_shared_mem(&e);
    EXT_ASYNC_EVENT hole = ev(0, 5);
    dvapi_add_portev_to_shared_mem(&hole);
    for (int s : {0, 3}) {
        EXPECT_EQ(q(s).q_tail, 2) << "a code-0 record takes a place too";
        EXPECT_EQ(q(s).eventbuf[0].AsyncEventCode, 0x8011u);
    }
    EXPECT_EQ(q(4).q_tail, 0);
}

TEST_F(Queues, AFullQueueIsCompactedInOrderOrWraps)
{
    for (int i = 0; i < DV_EVQ_ENTRIES; i++)
        q().eventbuf[i] = ev(0x8011, 5, static_cast<uint8_t>(i));
    q().q_tail = DV_EVQ_ENTRIES;
    // Two holes, at indexes 3 and 7, in a full queue of 1024.
    q().eventbuf[3].AsyncEventCode = 0;
    q().eventbuf[7].AsyncEventCode = 0;
    EXT_ASYNC_EVENT e = ev(0x8012, 5, 0xFF);
    dvapi_add_portev_to_shared_mem(&e);
    // Compaction removes both holes and keeps the order, leaving 1022 entries. The new event goes
    // to index 1022 and the end becomes 1023.
    EXPECT_EQ(q().q_tail, 1023);
    EXPECT_EQ(q().eventbuf[1022].AsyncEventCode, 0x8012u);
    // Tags shift down past the holes: index 3 now holds tag 4, index 6 holds tag 8, and index 1021
    // holds the last old entry, tag 1023 cut to a byte.
    EXPECT_EQ(q().eventbuf[3].Payload.RSCN.Rsvd_1, 4u);
    EXPECT_EQ(q().eventbuf[6].Payload.RSCN.Rsvd_1, 8u);
    EXPECT_EQ(q().eventbuf[1021].Payload.RSCN.Rsvd_1, static_cast<uint8_t>(1023));
    EXPECT_EQ(q().eventbuf[1023].AsyncEventCode, 0u) << "moved entries leave no copy";

    // Full without a hole: the new event overwrites index 0.
    q().eventbuf[1023] = ev(0x8011, 5);
    q().q_tail = DV_EVQ_ENTRIES;
    e = ev(0x8013, 5);
    dvapi_add_portev_to_shared_mem(&e);
    // With no hole to remove, the end wraps: the new event lands at index 0 and the end becomes 1.
    EXPECT_EQ(q().q_tail, 1);
    EXPECT_EQ(q().eventbuf[0].AsyncEventCode, 0x8013u);
}

TEST_F(Queues, AnEndBeyondTheQueueCountsAsFull)
{
    for (uint16_t bad : {uint16_t{1025}, uint16_t{0xFFFF}}) {
        std::memset(&q(), 0, sizeof q());
        // 1025 and 0xFFFF both lie past DV_EVQ_ENTRIES.
        q().q_tail = bad;
        EXT_ASYNC_EVENT e = ev(0x8011, 5, 1);
        dvapi_add_portev_to_shared_mem(&e);
        // The zeroed queue is all code-0 holes, so compaction empties it before the append.
        EXPECT_EQ(q().q_tail, 1) << "compacted to nothing, then appended";
        EXPECT_EQ(q().eventbuf[0].AsyncEventCode, 0x8011u);
        EXPECT_EQ(drain(), (std::vector<uint32_t>{1}));
    }
}

TEST_F(Queues, ADrainTakesOnlyThePortsEventsOldestFirst)
{
    // Even tags go to host 5 and odd tags to host 6.
    for (uint8_t i = 0; i < 70; i++) {
        EXT_ASYNC_EVENT e = ev(0x8011, i % 2 ? 6 : 5, i);
        dvapi_add_portev_to_shared_mem(&e);
    }
    // A nonzero head does not limit the drain: all 35 of host 5's events come back, and the head
    // is reset to 0.
    q().q_head = 17;
    std::vector<uint32_t> got = drain();
    ASSERT_EQ(got.size(), 35u);
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_EQ(got[i], 2 * i);
    EXPECT_EQ(q().q_head, 0);
    EXPECT_EQ(q().q_tail, 70) << "places freed wait for the next compaction";
    EXPECT_EQ(drain(6).size(), 35u) << "the other port's entries stayed";
    // Drained entries have their code and host zeroed, which makes them holes for the next
    // compaction.
    EXPECT_EQ(q().eventbuf[0].AsyncEventCode, 0u);
    EXPECT_EQ(q().eventbuf[0].Payload.RSCN.host_no, 0u);
    EXPECT_EQ(q().eventbuf[0].Payload.RSCN.Rsvd_1, 0u) << "the other bytes stay";
}

// After a wrap the newest events lie at the bottom of the queue: a drain still
// hands them out oldest first, so that "the last" of a drain are the newest.
TEST_F(Queues, AfterAWrapTheDrainStillRunsOldestFirst)
{
    // 1027 appends: the first 1024 fill the queue and the last three wrap to indexes 0 to 2, so
    // the end is 3.
    for (int i = 0; i < DV_EVQ_ENTRIES + 3; i++) {
        EXT_ASYNC_EVENT e = ev(0x8011, 5, static_cast<uint8_t>(i));
        dvapi_add_portev_to_shared_mem(&e);
    }
    ASSERT_EQ(q().q_tail, 3);
    std::vector<uint32_t> got = drain();
    ASSERT_EQ(got.size(), 64u);
    // The oldest surviving entry is at index 3 with tag 3. The drain starts there, and the 64
    // entries handed out carry tags 3 to 66.
    for (size_t i = 0; i < 64; i++)
        EXPECT_EQ(got[i], static_cast<uint8_t>(3 + i)) << i;
}

TEST(Callbacks, DriverCodesMapToPortEventTypes)
{
    struct Seen {
        uint32_t type, fabric;
        HBA_WWN wwn;
    };
    // Static storage lets the capture-free lambda convert to the plain function pointer that the
    // callback table holds.
    static std::vector<Seen> seen;
    static void *user_seen;
    seen.clear();
    dvapi_aen_callback_table cbs = {};
    cbs.hbapt_event_cb.cb_hba_port_event = [](void *u, HBA_WWN w, uint32_t t, uint32_t f) {
        user_seen = u;
        seen.push_back({t, f, w});
    };
    int user = 0;
    cbs.hbapt_event_cb.hba_port_userdata = &user;
    dvapi_priv_database port = {};
    port.api_event_cbs = &cbs;
    std::memcpy(port.wwpn, "\x21\x00\x00\x0e\x1e\x00\x00\x05", 8);
    EXT_ASYNC_EVENT evs[] = {ev(0x8011, 5), ev(0x8012, 5), ev(0x8015, 5), ev(0xA000, 5), ev(0x8010, 5)};
    evs[2].Payload.RSCN.AddrFormat = 0x01;
    evs[2].Payload.RSCN.RSCNInfo[0] = 0x02;
    evs[2].Payload.RSCN.RSCNInfo[1] = 0x03;
    evs[2].Payload.RSCN.RSCNInfo[2] = 0x04;
    dvapi_snia_hbaport_callbacks(&port, evs, 5);
    ASSERT_EQ(seen.size(), 5u);
    // Driver codes 0x8011, 0x8012, 0x8015, 0xA000 and 0x8010 map to types 0x202, 0x201, 0x204,
    // 0x203 and 0x200. Only the RSCN event, 0x8015, carries a fabric value.
    uint32_t types[] = {0x202, 0x201, 0x204, 0x203, 0x200};
    uint8_t id[4] = {1, 2, 3, 4};
    uint32_t rscn_id;
    // The fabric value is the address-format byte and the three RSCN bytes, read as one 32-bit
    // value in memory order: here 1, 2, 3, 4.
    std::memcpy(&rscn_id, id, 4);
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(seen[i].type, types[i]);
        EXPECT_EQ(seen[i].fabric, i == 2 ? rscn_id : 0u);
        // Every callback receives the port's WWPN.
        EXPECT_EQ(std::memcmp(seen[i].wwn.wwn, port.wwpn, 8), 0);
    }
    EXPECT_EQ(user_seen, &user);
}

// ---- a loaded API over the netlink driver

class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>(fleet());
        nl = dvsim::netlink(*sim);
        // Two instances are opened: handle gets the one on host 5 and other the remaining one,
        // which keeps the library loaded while a single handle is closed.
        for (uint32_t i = 0; i < 2; i++) {
            int h = 0;
            ASSERT_EQ(SDOpenDevice(i, &h), 0u);
            auto *p = check_handle(static_cast<uint32_t>(h));
            ASSERT_NE(p, nullptr);
            (p->host_no == 5 ? handle : other) = h;
        }
        port = check_handle(static_cast<uint32_t>(handle));
        ASSERT_EQ(port->host_no, 5u);
        // Both netlink features must be set on host 5's port for the tests below.
        ASSERT_EQ(port->features & (DV_FEAT_NL_VENDOR | DV_FEAT_NL_SCSI), DV_FEAT_NL_VENDOR | DV_FEAT_NL_SCSI);
        // The thread is in its first sleep.
        ASSERT_TRUE(sim->wait_parked(1));
    }
    void TearDown() override
    {
        // Unloads only if a test left the library loaded.
        if (api_priv_database)
            dvapi_unload_lib();
        sim.reset();
    }
    void tick(int n) { ASSERT_TRUE(nltest::tick(*sim, n)); }
    std::vector<uint32_t> get_aen(uint32_t size = 1024, uint32_t *count = nullptr)
    {
        // Every entry starts as 0xEEEE, so an entry that is counted but not written shows up.
        ASYNCEVENT out[64];
        for (auto &o : out)
            o = {0xEEEE, {0, 0, 0}};
        uint32_t n = 0;
        // size is in bytes: 32 bytes hold two events in the test below and 15 bytes none.
        EXPECT_EQ(SDGetAen(handle, out, size, &n), 0u);
        if (count)
            *count = n;
        std::vector<uint32_t> codes;
        for (uint32_t i = 0; i < n; i++)
            codes.push_back(out[i].EventCode);
        return codes;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::Netlink> nl;
    int handle = 0, other = 0;
    dvapi_priv_database *port = nullptr;
};

TEST_F(Events, PublicCallsCheckTheHandleAndTheEnableBit)
{
    ASYNCEVENT out[4];
    uint32_t n = 0;
    // Handle 99 is not open.
    EXPECT_EQ(SDGetAen(99, out, sizeof out, &n), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDEnableAen(99), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDDisableAen(99), SDERR_INVALID_HANDLE);
    // Reading events before enabling them is refused.
    EXPECT_EQ(SDGetAen(handle, out, sizeof out, &n), SDERR_INVALID_REQUEST);
    // With a netlink socket open nothing goes to the driver.
    EXPECT_EQ(SDEnableAen(handle), 0u);
    EXPECT_TRUE(port->features & DV_FEAT_AEN);
    EXPECT_TRUE(nl->requests().empty());
    EXPECT_EQ(SDDisableAen(handle), 0u);
    EXPECT_FALSE(port->features & DV_FEAT_AEN);
}

TEST_F(Events, TheThreadPollsAfter14TicksThenEvery15)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    nl->push_event(5, 0x8011);
    tick(13);
    // The first poll, counted as a netlink request of type 4, comes on the 14th tick.
    EXPECT_EQ(nl->count(4), 0u);
    tick(1);
    // A count of 1 after one poll shows only host 5 was asked; the other port has events disabled.
    EXPECT_EQ(nl->count(4), 1u) << "only the port with events enabled";
    // 0x8011 comes out as public code 2.
    EXPECT_EQ(get_aen(), (std::vector<uint32_t>{2}));
    tick(14);
    EXPECT_EQ(nl->count(4), 1u);
    tick(1);
    EXPECT_EQ(nl->count(4), 2u);
    EXPECT_EQ(sim->sleeps().size(), 0u) << "the thread's sleeps are not the test thread's";
}

TEST_F(Events, SixteenTicksAcrossTheCounterWrap)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    // Polls at iter 14, 29, ..., 254, then 14 again after the wrap.
    tick(254);
    EXPECT_EQ(nl->count(4), 17u);
    // The counter wraps after 255, so the next poll is at iteration 14 again, 16 ticks after 254:
    // none after 15 ticks and one after the 16th.
    tick(15);
    EXPECT_EQ(nl->count(4), 17u);
    tick(1);
    EXPECT_EQ(nl->count(4), 18u);
}

TEST_F(Events, GetAenHandsOutTheLastThatFit)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    // Five events reach one poll: 0x8010 to 0x8013 and 0x8015.
    for (uint16_t code : {0x8010, 0x8011, 0x8012, 0x8013, 0x8015})
        nl->push_event(5, code);
    tick(14);
    uint32_t count = 0;
    // 32 bytes fit two events, and they are the last two: codes 4 and 5, from 0x8013 and 0x8015.
    EXPECT_EQ(get_aen(32, &count), (std::vector<uint32_t>{4, 5}));
    EXPECT_TRUE(get_aen().empty()) << "the first three left the queue as well";

    nl->push_event(5, 0x8011);
    nl->push_event(5, 0xA000);
    nl->push_event(5, 0x8014);
    tick(15);
    // 0xA000 has no public code. It is counted in n but its entry is not written, so the sentinel
    // stays between 2 and 6.
    EXPECT_EQ(get_aen(), (std::vector<uint32_t>{2, 0xEEEE, 6})) << "no public code: counted, not written";

    nl->push_event(5, 0x8011);
    tick(15);
    // 15 bytes fit no event; nothing is returned, yet the queue is still emptied.
    EXPECT_EQ(get_aen(15, &count), std::vector<uint32_t>{});
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(get_aen().empty()) << "drained all the same";
}

TEST_F(Events, ARefusedLogQuerySwitchesThePortToTheScsiTransport)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    // The first log query (type 4) is answered with a failing extended status.
    sim->faults().add("nl:4", dvsim::Fault::ext_status(1, 1));
    nl->inject_fc_event(5, 3, 0);
    tick(14);
    // The refusal sets DV_FEAT_NO_AEN_LOG, and the FC transport events injected here are still
    // delivered.
    EXPECT_TRUE(port->features & DV_FEAT_NO_AEN_LOG);
    EXPECT_EQ(get_aen(), (std::vector<uint32_t>{3}));
    nl->inject_fc_event(5, 2, 0);
    tick(15);
    EXPECT_EQ(nl->count(4), 1u) << "never asked again";
    EXPECT_EQ(get_aen(), (std::vector<uint32_t>{2}));
}

TEST_F(Events, EveryInstanceQueueGetsTheEvents)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    uint8_t mine = api_library_instance;
    uint8_t another = mine == 0 ? 1 : 0;
    // A second library slot is marked as taking events, so the append copies each event into its
    // queue as well.
    api_shared_data->libinst_flags[another] = DV_SLOT_AEN | DV_SLOT_TAKEN;
    nl->push_event(5, 0x8012);
    tick(14);
    EXPECT_EQ(api_shared_data->hbaptevq[another].q_tail, 1);
    EXPECT_EQ(api_shared_data->hbaptevq[another].eventbuf[0].AsyncEventCode, 0x8012u);
    // Two instances: disabling keeps the registration for the other one.
    EXPECT_EQ(SDDisableAen(handle), 0u);
    EXPECT_FALSE(port->features & DV_FEAT_AEN);
    // The extra slot is cleared again before teardown unloads the library.
    api_shared_data->libinst_flags[another] = 0;
}

TEST_F(Events, UnloadEndsTheThreadAtOnceWithoutMovingTheClock)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    tick(3);
    time_t before = sim->now();
    // Closing both handles unloads the library.
    EXPECT_EQ(SDCloseDevice(other), 0u);
    EXPECT_EQ(SDCloseDevice(handle), 0u);
    EXPECT_EQ(api_priv_database, nullptr);
    // The thread is ended during unload without waiting out its sleep: the clock stays where it
    // was, and no poll is made on the way out.
    EXPECT_EQ(dvapi_ev_thread_id, pthread_t{});
    EXPECT_EQ(sim->now(), before);
    EXPECT_EQ(nl->count(4), 0u) << "no poll on the way out";
    EXPECT_EQ(gnl_fd, -1);
    EXPECT_EQ(nl->sockets(20) + nl->sockets(18), 0u);
}

// The event thread's log query and a form on another thread share the vendor
// socket; each takes its own answer.
TEST_F(Events, FormsRunWhilePollsRun)
{
    ASSERT_EQ(SDEnableAen(handle), 0u);
    // Host 5's serdes register 9 holds 0x9999, which every form on the caller thread must read
    // back.
    nl->set_serdes(5, 9, 0x9999);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, forms{0};
    std::thread caller([&] {
        while (!stop) {
            dva_serdes_reg r = {1, 9, 0};
            uint32_t ext = 9;
            // An error or a wrong value from the shared vendor socket counts as wrong.
            if (dvapi_nl_serdes_reg_ops(gnl_fd, 5, &r, &ext) != 0 || r.val != 0x9999)
                wrong++;
            forms++;
        }
    });
    // The polls start once the caller is under way, so the two overlap even
    // when the machine is slow to schedule the caller's thread.
    while (forms == 0)
        std::this_thread::yield();
    // Twelve polls, well before the counter wraps.
    for (int round = 0; round < 12; round++) {
        nl->push_event(5, 0x8011);
        // The first poll needs 14 ticks and each later one 15, so twelve polls end at iteration
        // 179, below the wrap.
        tick(round == 0 ? 14 : 15);
    }
    stop = true;
    caller.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(forms, 0);
    EXPECT_EQ(nl->count(4), 12u);
    // Each poll's event arrives as code 2, one per poll.
    EXPECT_EQ(get_aen(), std::vector<uint32_t>(12, 2)) << "every poll took its own answer";
}

} // namespace
