// The stoppable sleep of a background thread (the device API's event tick):
// it ends only on the virtual clock or on its stop flag.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "fleet_fixture.h"

namespace {

TEST(SimClock, AStoppableSleepEndsOnTheClockOrOnItsFlag)
{
    dvsim::Sim sim;
    uint8_t stop = 0;
    std::atomic<int> rounds{0};
    std::thread ticker([&] {
        while (!__atomic_load_n(&stop, __ATOMIC_SEQ_CST)) {
            dv_os->sleep_or_stop(1, &stop);
            rounds++;
        }
    });
    ASSERT_TRUE(sim.wait_parked(1));
    EXPECT_EQ(rounds, 0) << "parked until the clock moves";
    for (int i = 1; i <= 5; i++) {
        sim.advance(1);
        ASSERT_TRUE(sim.wait_parked(static_cast<uint64_t>(i) + 1));
        EXPECT_EQ(rounds, i);
    }
    __atomic_store_n(&stop, 1, __ATOMIC_SEQ_CST);
    ticker.join();
    EXPECT_EQ(rounds, 6) << "the flag ends the sleep at once";
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime + 5);
    EXPECT_TRUE(sim.sleeps().empty());

    // On the test's own thread it is a sleep like any other, unless stopped.
    uint8_t go = 0;
    dv_os->sleep_or_stop(2, &go);
    dv_os->sleep_or_stop(2, &stop);
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime + 7);
    EXPECT_EQ(sim.sleeps(), (std::vector<double>{2}));
}

} // namespace
