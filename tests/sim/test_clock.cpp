/*
 * Checks the simulator's virtual clock, which starts at Sim::kStartTime. Sleeps made through dv_os
 * on the test's thread return at once, move the clock by their length and are logged. Sleeps on
 * other threads neither move the clock nor enter the log, and a long one there returns only after
 * the test's thread has moved the clock far enough.
 */
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "fleet_fixture.h"

namespace {

TEST(SimClock, StartsAtAFixedDateAndSleepsAdvanceItAtOnce)
{
    dvsim::Sim sim;
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime);
    time_t t = 0;
    EXPECT_EQ(dv_os->time(&t), dvsim::Sim::kStartTime);
    EXPECT_EQ(t, dvsim::Sim::kStartTime);
    struct tm tm {};
    ASSERT_NE(dv_os->localtime_r(&t, &tm), nullptr);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 10);
    EXPECT_EQ(tm.tm_min, 0);

    auto real_start = std::chrono::steady_clock::now();
    EXPECT_EQ(dv_os->sleep(20), 0u);
    EXPECT_EQ(dv_os->sleep(900), 0u);
    EXPECT_EQ(dv_os->usleep(500000), 0);
    // A zero-length sleep is not logged, which is why only three entries follow.
    EXPECT_EQ(dv_os->sleep(0), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
    EXPECT_EQ(sim.sleeps(), (std::vector<double>{20, 900, 0.5}));
    // The clock advanced 20 + 900 whole seconds plus 500000 microseconds from usleep. time() drops
    // the half second.
    EXPECT_EQ(sim.now_us(), (dvsim::Sim::kStartTime + 920) * 1000000LL + 500000);
    EXPECT_EQ(dv_os->time(nullptr), dvsim::Sim::kStartTime + 920);
    sim.advance(10);
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime + 930);
    EXPECT_EQ(sim.sleeps().size(), 3u); // advance is no sleep
    sim.clear_sleeps();
    EXPECT_TRUE(sim.sleeps().empty());
}

TEST(SimClock, OtherThreadsWaitForTheClockWithoutMovingIt)
{
    dvsim::Sim sim;
    // A polling thread's one-second sleeps neither spin nor run the clock.
    int loops = 0;
    std::thread poller([&] {
        for (; loops < 20; ++loops)
            dv_os->sleep(1);
    });
    poller.join();
    EXPECT_EQ(loops, 20);
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime);
    EXPECT_TRUE(sim.sleeps().empty());
    // A waiter comes back after the test's own sleep, which alone moves the clock.
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        // This sleep ends only once the test's own sleep(3600) below advances the clock.
        dv_os->sleep(3600);
        done = true;
    });
    dv_os->sleep(3600);
    waiter.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime + 3600);
}

} // namespace
