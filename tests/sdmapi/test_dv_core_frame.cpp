// The wrapper frame over a simulated driver node: header form and request code
// by the port's feature bit, the busy rule on the simulated clock, and the
// response length handed back.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_os.h"
#include "sim/sim.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// A driver that answers each request with the next scripted status.
struct ScriptedDriver : dvsim::NodeHandler {
    // The header fields the driver received, copied from whichever of the two header forms
    // arrived.
    struct Seen {
        unsigned long req;
        uint16_t version, subcode, hba_select;
        uint32_t reserved1, req_len, resp_len;
    };
    // One status is popped for each call and written into the header's Status, which the frame
    // hands back as `ext`.
    std::deque<uint32_t> statuses; // empty: success
    uint32_t response_len = 0;     // written back when not 0
    // When set, it is returned negated; the last test expects the caller to get -1 with errno set
    // to it.
    int fail_errno = 0;
    std::vector<Seen> seen;

    int ioctl(dvsim::OpenFile &, unsigned long req, void *arg) override
    {
        // Bits 16 to 29 of the request code hold the header size, which tells the two forms apart.
        // For example, 0xC0747941 gives 0x74 = 116 = sizeof(EXT_IOCTL), while 0xC0087941 gives 8,
        // so the old header is used.
        bool new_form = ((req >> 16) & 0x3FFF) == sizeof(EXT_IOCTL);
        Seen s{};
        s.req = req;
        uint32_t status = 0;
        if (!statuses.empty()) {
            status = statuses.front();
            statuses.pop_front();
        }
        if (new_form) {
            auto *h = static_cast<EXT_IOCTL *>(arg);
            s = {req, h->Version, h->SubCode, h->HbaSelect, h->Reserved1, h->RequestLen, h->ResponseLen};
            h->Status = status;
            if (response_len)
                h->ResponseLen = response_len;
        } else {
            auto *h = static_cast<EXT_IOCTL_O *>(arg);
            s = {req, h->Version, h->SubCode, h->HbaSelect, h->Reserved1, h->RequestLen, h->ResponseLen};
            h->Status = status;
            if (response_len)
                h->ResponseLen = response_len;
        }
        seen.push_back(s);
        return fail_errno ? -fail_errno : 0;
    }
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim = std::make_unique<dvsim::Sim>();
        driver = std::make_shared<ScriptedDriver>();
        sim->add_node("/dev/dvfcdrv", driver);
        fd = dv_os->open("/dev/dvfcdrv", O_RDWR, 0);
        ASSERT_GE(fd, 0);
        // drvr_inst 4 reaches the driver as HbaSelect, and cmd.number 0x41 becomes the low byte of
        // the request code.
        rec.features = DV_FEAT_SPECIFICS | DV_FEAT_NEW_IOCTL;
        rec.drvr_inst = 4;
        cmd.name = "dvapi_test_cmd";
        cmd.number = 0x41;
        cmd.subcode = 7;
        cmd.req = req;
        cmd.req_len = sizeof req;
        cmd.resp = resp;
        cmd.resp_len = sizeof resp;
    }
    void TearDown() override
    {
        dv_os->close(fd);
        sim.reset();
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<ScriptedDriver> driver;
    int fd = -1;
    dvapi_priv_database rec = {};
    uint8_t req[12] = {}, resp[48] = {};
    dvapi_ioctl_cmd cmd = {};
};

TEST_F(Frame, TheFeatureBitChoosesHeaderFormAndCode)
{
    struct Case {
        uint32_t features;
        unsigned long req;
        uint16_t version;
    } cases[] = {
        {DV_FEAT_SPECIFICS | DV_FEAT_NEW_IOCTL, 0xC0747941ul, 7},
        {DV_FEAT_SPECIFICS, 0xC0087941ul, 5},
    };
    for (auto c : cases) {
        driver->seen.clear();
        rec.features = c.features;
        uint32_t ext = 99;
        // `ext` starts at 99 so the test can see that the frame overwrites it with the driver's
        // status, here 0.
        EXPECT_EQ(dvapi_ioctl_frame(fd, &rec, cmd, &ext), 0);
        EXPECT_EQ(ext, 0u);
        ASSERT_EQ(driver->seen.size(), 1u);
        EXPECT_EQ(driver->seen[0].req, c.req);
        EXPECT_EQ(driver->seen[0].version, c.version);
        EXPECT_EQ(driver->seen[0].subcode, 7);
        EXPECT_EQ(driver->seen[0].hba_select, 4);
        EXPECT_EQ(driver->seen[0].req_len, sizeof req);
        EXPECT_EQ(driver->seen[0].resp_len, sizeof resp);
    }
}

// A status of 2 is retried up to busy_retries times, with a 20-second sleep on the simulated clock
// before each retry. The frame still returns 0 and leaves the last status in `ext`, so "stays
// busy" makes 3 calls and ends with ext 2.
TEST_F(Frame, BusyIsRetriedTwentySecondsApart)
{
    struct Case {
        const char *what;
        std::deque<uint32_t> statuses;
        uint32_t retries;
        size_t calls;
        uint32_t ext;
        std::vector<double> sleeps;
    } cases[] = {
        {"busy twice, then done", {2, 2}, 2, 3, 0, {20, 20}},
        {"stays busy", {2, 2, 2, 2}, 2, 3, 2, {20, 20}},
        {"no retries for this command", {2}, 0, 1, 2, {}},
        {"another failure is not retried", {1}, 2, 1, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        driver->seen.clear();
        driver->statuses = c.statuses;
        sim->clear_sleeps();
        time_t before = sim->now();
        cmd.busy_retries = c.retries;
        uint32_t ext = 99;
        EXPECT_EQ(dvapi_ioctl_frame(fd, &rec, cmd, &ext), 0);
        EXPECT_EQ(ext, c.ext);
        EXPECT_EQ(driver->seen.size(), c.calls);
        EXPECT_EQ(sim->sleeps(), c.sleeps);
        // Two sleeps must move the simulated clock by 40 seconds, which shows the wait goes
        // through the simulator and not the real clock.
        EXPECT_EQ(sim->now() - before, static_cast<time_t>(20 * c.sleeps.size()));
    }
}

TEST_F(Frame, ResponseLengthAndFlashOffsetTravel)
{
    // Both header forms are run: the driver's ResponseLen of 24 comes back through presp_len, and
    // set_offset puts the offset into Reserved1.
    for (uint32_t features : {DV_FEAT_NEW_IOCTL, 0u}) {
        driver->seen.clear();
        rec.features = features | DV_FEAT_SPECIFICS;
        driver->response_len = 24;
        uint32_t got = 0;
        cmd.presp_len = &got;
        cmd.set_offset = true;
        cmd.offset = 0x1F0000;
        uint32_t ext = 0;
        EXPECT_EQ(dvapi_ioctl_frame(fd, &rec, cmd, &ext), 0);
        EXPECT_EQ(got, 24u);
        ASSERT_EQ(driver->seen.size(), 1u);
        EXPECT_EQ(driver->seen[0].reserved1, 0x1F0000u);
    }
}

TEST_F(Frame, ASystemFailureIsTheResult)
{
    driver->fail_errno = EINVAL;
    uint32_t ext = 99;
    errno = 0;
    EXPECT_EQ(dvapi_ioctl_frame(fd, &rec, cmd, &ext), -1);
    EXPECT_EQ(errno, EINVAL);
    // The scripted driver writes Status 0 before it fails, so `ext` is 0 and not the preset 99.
    EXPECT_EQ(ext, 0u) << "what the driver left in the header";
}

} // namespace
