// Events of ioctl ports (registration and fetch through the driver's request
// header) and of sysfs ports without a netlink socket.
#include "dv_core_fixture.h"
#include "nl_fleet.h"

#include "sdmapi/dv_event_int.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sdapi.h"

#include "tests/child_wait.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// The driver's event face: registration (0x02) and fetch (0x03).
struct EventDriver : dvsim::NodeHandler {
    std::vector<uint32_t> enables;
    std::vector<uint32_t> pending;   // codes the next fetch returns
    uint32_t claimed_len = 0;        // ResponseLen written back when not 0
    uint32_t fetches = 0;
    uint32_t status = 0;             // the header's Status of every answer
    // When set, a fetch keeps the event thread until a fork is done or for
    // `hold_for`, whichever comes first, and says whether it ended before.
    bool hold = false;
    std::chrono::milliseconds hold_for{0};
    std::atomic<bool> holding{false}, forked{false}, done_before_fork{false};

    int ioctl(dvsim::OpenFile &, unsigned long req, void *arg) override
    {
        auto *h = static_cast<EXT_IOCTL *>(arg);
        if (req == dv_ioctl_code(DV_CC_REG_AEN)) {
            EXT_REG_AEN r;
            std::memcpy(&r, dvapi_64bit_to_ptr(h->RequestAdr), sizeof r);
            enables.push_back(r.Enable);
        } else if (req == dv_ioctl_code(DV_CC_GET_AEN)) {
            fetches++;
            if (hold) {
                holding = true;
                childwait::until([&] { return forked.load(); }, hold_for);
                done_before_fork = !forked;
            }
            auto *out = static_cast<EXT_ASYNC_EVENT *>(dvapi_64bit_to_ptr(h->ResponseAdr));
            uint32_t fit = h->ResponseLen / sizeof(EXT_ASYNC_EVENT);
            uint32_t n = std::min<uint32_t>(fit, static_cast<uint32_t>(pending.size()));
            for (uint32_t i = 0; i < n; i++) {
                out[i] = {};
                out[i].AsyncEventCode = pending[i];
                out[i].Payload.RSCN.host_no = 0xDEAD; // the API puts the port's own
            }
            pending.clear();
            h->ResponseLen = claimed_len ? claimed_len : n * sizeof(EXT_ASYNC_EVENT);
        }
        h->Status = status;
        return 0;
    }
};

class IoctlEvents : public CoreSim {
protected:
    void SetUp() override
    {
        CoreSim::SetUp();
        driver = std::make_shared<EventDriver>();
        sim->add_node("/dev/dvfcdrv", driver);
    }
    void tick(int n) { ASSERT_TRUE(nltest::tick(*sim, n)); }
    // Host 3 opened, the event thread come to rest, events enabled: its handle.
    void open_with_events(int &h)
    {
        FakePort p;
        p.host_no = 3;
        fake_discovery.ioctl_ports = {p};
        ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
        ASSERT_TRUE(sim->wait_parked(1));
        ASSERT_EQ(SDEnableAen(h), SDERR_SUCCESS);
    }
    std::shared_ptr<EventDriver> driver;
};

TEST_F(IoctlEvents, RegistrationAndFetchGoThroughTheDriver)
{
    int h = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_events(h));
    EXPECT_EQ(driver->enables, (std::vector<uint32_t>{1}));

    // A driver that claims more than the 1024-byte buffer: 64 records at most.
    driver->pending.assign(70, 0x8012);
    driver->claimed_len = 4096;
    tick(14);
    EXPECT_EQ(driver->fetches, 1u);
    EXPECT_EQ(api_shared_data->hbaptevq[api_library_instance].q_tail, 64);
    EXPECT_EQ(api_shared_data->hbaptevq[api_library_instance].eventbuf[63].Payload.RSCN.host_no, 3u);
    ASYNCEVENT out[64];
    uint32_t n = 0;
    ASSERT_EQ(SDGetAen(h, out, sizeof out, &n), SDERR_SUCCESS);
    EXPECT_EQ(n, 64u);
    EXPECT_EQ(out[0].EventCode, 3u);

    // The only instance: disabling deregisters with the driver.
    ASSERT_EQ(SDDisableAen(h), SDERR_SUCCESS);
    EXPECT_EQ(driver->enables, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// A fork taken while the event thread is busy with a fetch waits until the
// thread rests on the virtual clock again, so the child finds nothing of it
// half done: the fetch ends before the fork, never after it.
TEST_F(IoctlEvents, AForkWaitsForTheEventThreadToRest)
{
    int h = 0;
    ASSERT_NO_FATAL_FAILURE(open_with_events(h));
    driver->hold = true;
    driver->hold_for = std::chrono::seconds(2);
    tick(13);
    const uint64_t parked = sim->parked_sleeps();
    sim->advance(1); // the fourteenth tick fetches
    ASSERT_TRUE(childwait::until([&] { return driver->holding.load(); }, std::chrono::seconds(20)))
        << "the event thread never fetched";
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(driver->done_before_fork ? 0 : 1);
    driver->forked = true;
    const childwait::Ended e = childwait::wait_for(pid);
    EXPECT_TRUE(e.exited(0)) << "the child of a fork taken during a fetch " << e.text()
                             << " (1: the fetch was still under way)";
    EXPECT_TRUE(sim->wait_parked(parked + 1));
    driver->hold = false;
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

TEST_F(IoctlEvents, FetchOfOnePortByHand)
{
    FakePort p;
    p.host_no = 4;
    fake_discovery.ioctl_ports = {p};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(h));
    driver->pending = {0x8011, 0x8015};
    EXT_ASYNC_EVENT buf[64] = {};
    uint32_t size = 1024, ext = 9;
    ASSERT_EQ(dvapi_async_event_get(port->oshandle, port, buf, &size, &ext), 0);
    EXPECT_EQ(ext, 0u);
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(buf[1].Payload.RSCN.host_no, 4u);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// A registration the driver refuses fails with its translated status, and the
// enable bit follows the request whatever the driver answered.
TEST_F(IoctlEvents, RefusedRegistrationFails)
{
    FakePort p;
    p.host_no = 3;
    fake_discovery.ioctl_ports = {p};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(h));
    const struct {
        uint32_t status;
        SD_UINT32 want;
    } cases[] = {
        {DV_EXT_REFUSED, SDERR_NOT_SUPPORTED},
        {DV_EXT_SCSI_STATUS, SDERR_UNKNOWN}, // no SCSI status comes with it: no success
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        driver->status = c.status;
        EXPECT_EQ(SDEnableAen(h), c.want);
        EXPECT_TRUE(port->features & DV_FEAT_AEN);
        EXPECT_EQ(SDDisableAen(h), c.want);
        EXPECT_FALSE(port->features & DV_FEAT_AEN);
    }
    driver->status = 0;
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// Without a netlink socket a sysfs port registers through the ioctl path on
// its descriptor -1: the system's EBADF comes back, the bit is set anyway.
TEST_F(IoctlEvents, ASysfsPortWithoutSocketsReportsTheSystemError)
{
    FakePort p;
    p.features = DV_FEAT_SYSFS;
    fake_discovery.sysfs_ports = {p};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(SDEnableAen(h), static_cast<SD_UINT32>(EBADF));
    EXPECT_TRUE(check_handle(static_cast<uint32_t>(h))->features & DV_FEAT_AEN);
    EXPECT_EQ(SDDisableAen(h), SDERR_UNKNOWN);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

} // namespace
