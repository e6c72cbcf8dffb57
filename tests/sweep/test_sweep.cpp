// The fault sweeps: a region write with read-back and activation on a
// single-set and a two-set adapter of each transport, every fault at every
// flash request, judged by the independent oracle; and two regions in one
// sector, defended but for a kill in the middle of their sector.
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sweep_fixture.h"

namespace {

// The findings a sweep may have: a write that fails on the part leaves its
// own region torn and says so (nothing retries it within the call; the
// engine's wrappers and a rerun do). Anything else is a fault, returned.
std::string unexpected(const sweep::Report &r)
{
    std::string all;
    for (const auto &f : r.findings) {
        bool own_write = f.find("after a reported failure") != std::string::npos &&
                         (f.find(" torn at ") != std::string::npos || f.find(" erase fails") != std::string::npos ||
                          f.find(" stored corrupted") != std::string::npos ||
                          f.find("read-back hides") != std::string::npos);
        if (!own_write)
            all += f + "\n";
    }
    return all;
}

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fleet = new sweep::Fleet; }
    static void TearDownTestSuite()
    {
        delete fleet;
        fleet = nullptr;
    }
    static sweep::Fleet *fleet;
};
sweep::Fleet *Sweep::fleet = nullptr;

TEST_F(Sweep, RegionWriteWithActivationKeepsEveryAdapterBootable)
{
    for (size_t i = 0; i < fleet->boards().size(); ++i) {
        if (fleet->boards()[i].shared_sector)
            continue;
        sweep::Scenario sc = fleet->region_write(i);
        SCOPED_TRACE(sc.name);
        sweep::Report r = sweep::run(fleet->sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(unexpected(r), "");
    }
}

// The device API's region writer with its activation, over each transport,
// one set and two, the boards found by the library's own load.
class ApiSweep : public ::testing::TestWithParam<bool> {};

TEST_P(ApiSweep, UpdateOptionRomEx2KeepsEveryAdapterBootable)
{
    sweep::ApiFleet fleet(GetParam());
    ASSERT_FALSE(fleet.boards().empty());
    for (size_t i = 0; i < fleet.boards().size(); ++i) {
        sweep::Scenario sc = fleet.update_region(i);
        SCOPED_TRACE(sc.name);
        sweep::Report r = sweep::run(fleet.sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(unexpected(r), "");
    }
    // What the sweep found first: a byte stored changed was reported as
    // success and activated. The writer now reads its write back.
    sweep::Scenario sc = fleet.update_region(0);
    fleet.sim().faults().add("optrom.write", dvsim::Fault::corrupt_store(0x123, 0x01, 1));
    fleet.sim().flash(sc.pci).clear_logs();
    sweep::Outcome o = sc.run();
    EXPECT_FALSE(o.success);
    EXPECT_EQ(o.status, 0x20000075u);
    EXPECT_TRUE(fleet.sim().flash(sc.pci).activations().empty());
    // Written again without the fault, as the engine's wrappers do on that status.
    EXPECT_TRUE(sc.run().success);
}

INSTANTIATE_TEST_SUITE_P(Transports, ApiSweep, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "Ioctl" : "Sysfs"; });

// The engine's set switches over each transport, one test per operation so
// that each stays short: the global switch on a jhxx and a jkxx, the
// component-group flip on the jkxx, and the switch inside an online update
// session with its token and activation (the token taken elsewhere or
// running out, the capability set and the activation refused). A switch that
// fails leaves the old set in force or the new one whole, never neither, and
// every rule that picks the set agrees.
enum class SwitchOp { global_jhxx, global_jkxx, flip_jkxx, online_jhxx, online_jkxx };

class SwitchSweep : public ::testing::TestWithParam<std::tuple<bool, SwitchOp>> {};

std::string switch_name(const ::testing::TestParamInfo<std::tuple<bool, SwitchOp>> &info)
{
    static const char *ops[] = {"GlobalJhxx", "GlobalJkxx", "FlipJkxx", "OnlineJhxx", "OnlineJkxx"};
    return std::string(std::get<0>(info.param) ? "Ioctl" : "Bsg") + ops[int(std::get<1>(info.param))];
}

TEST_P(SwitchSweep, LeavesOneWholeSetInForce)
{
    const auto [over_ioctl, op] = GetParam();
    sweep::ApiFleet fleet(over_ioctl, sweep::ApiFleet::Kind::switches);
    ASSERT_EQ(fleet.boards().size(), 2u);
    ASSERT_TRUE(fleet.boards()[1].jkxx);
    sweep::Scenario sc = op == SwitchOp::global_jhxx   ? fleet.global_switch(0)
                         : op == SwitchOp::global_jkxx ? fleet.global_switch(1)
                         : op == SwitchOp::flip_jkxx   ? fleet.group_flip(1)
                         : op == SwitchOp::online_jhxx ? fleet.online_update(0)
                                                       : fleet.online_update(1);
    SCOPED_TRACE(sc.name);
    sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 20u);
    EXPECT_EQ(unexpected(r), "");
}

INSTANTIATE_TEST_SUITE_P(
    Transports, SwitchSweep,
    ::testing::Combine(::testing::Values(true, false),
                       ::testing::Values(SwitchOp::global_jhxx, SwitchOp::global_jkxx, SwitchOp::flip_jkxx,
                                         SwitchOp::online_jhxx, SwitchOp::online_jkxx)),
    switch_name);

// Two regions sharing a sector: a write of one erases the whole sector, and
// a torn write leaves the neighbour erased. The writer reads the sector first
// and writes a changed neighbour back, so every run with one fault ends with
// the neighbour kept or a failure reported, and the rerun mends. What remains
// is the state right after the torn request, before its repair: a process
// killed there loses the neighbour. A second fault on the repair itself may
// lose it too, but never behind a success.
TEST_F(Sweep, TwoRegionsInOneSectorKeepTheNeighbourOrReportAFailure)
{
    for (size_t i = 0; i < fleet->boards().size(); ++i) {
        if (!fleet->boards()[i].shared_sector)
            continue;
        sweep::Scenario sc = fleet->region_write(i);
        ASSERT_EQ(sc.neighbours, std::vector<std::string>{"boot 1"});
        sweep::Report r = sweep::run(fleet->sim(), sc);
        EXPECT_GT(r.points, 10u);
        bool killed_mid_sector = false, lost_to_a_failed_repair = false;
        sweep::Report rest;
        for (const auto &f : r.findings) {
            bool mid = f.find(": after request ") != std::string::npos &&
                       f.find("outside the written regions changed") != std::string::npos;
            killed_mid_sector = killed_mid_sector || mid;
            lost_to_a_failed_repair =
                lost_to_a_failed_repair ||
                (f.find(", then the next write ") != std::string::npos &&
                 f.find("region boot 1 is neither old nor new after a reported failure") != std::string::npos);
            if (!mid)
                rest.findings.push_back(f);
        }
        EXPECT_TRUE(killed_mid_sector);
        EXPECT_TRUE(lost_to_a_failed_repair) << "no second fault reached the repair";
        EXPECT_EQ(unexpected(rest), "");
    }
}

// A run forked for a kill point that ends otherwise than by its kill fault or
// by finishing is a finding of that point: one that hangs is killed at the
// run limit and reported as hung, and a kill from elsewhere is not taken for
// the sweep's own. Each child here does its thing before the operation's
// first request, so the flash stays as it was.
TEST_F(Sweep, AForkedRunThatEndsAmissIsReportedNotTakenForItsKill)
{
    size_t board = 0;
    while (fleet->boards()[board].shared_sector)
        ++board;
    const pid_t parent = ::getpid();
    const struct Case {
        const char *name;
        void (*in_child)();
        std::string want;
    } cases[] = {
        {"blocks for good", [] {
             for (;;)
                 ::pause();
         }, "the run hung"},
        {"killed from outside", [] { ::raise(SIGKILL); }, "the run was killed (signal 9), not by its kill fault"},
        {"exits with 3", [] { ::_exit(3); }, "the run exited with 3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sweep::Scenario sc = fleet->region_write(board);
        sc.run = [run = sc.run, parent, in_child = c.in_child] {
            if (::getpid() != parent)
                in_child();
            return run();
        };
        sc.run_limit = std::chrono::seconds(1);
        sc.pick_point = [](const std::string &p) { return p.ends_with(" killed"); };
        const auto start = std::chrono::steady_clock::now();
        sweep::Report r = sweep::run(fleet->sim(), sc);
        const auto took = std::chrono::steady_clock::now() - start;
        unsigned amiss = 0;
        sweep::Report rest;
        for (const auto &f : r.findings) {
            if (f.ends_with(" killed: " + c.want))
                ++amiss;
            else
                rest.findings.push_back(f);
        }
        EXPECT_GT(amiss, 0u);
        EXPECT_EQ(unexpected(rest), "");
        // Each hung run costs its limit, not a wait without end.
        EXPECT_LT(took, std::chrono::seconds(60) + amiss * std::chrono::seconds(2));
    }
}

} // namespace
