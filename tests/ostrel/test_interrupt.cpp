// An interrupt ends the run on the main thread: the caught signal is only
// noted by the handler, and the run's own check restores the terminal, cleans
// up, runs "stty echo" and exits with 1 (before the operation) or the
// operation's own status (after it), the signal raised again staying blocked.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include "common/src/shell/ostrel.h"
#include "sim/sim.h"
#include "tests/tmp_workdir.h"

namespace {

// In the child: a simulator whose shell reports each command it is given.
void InterruptedRun(bool raiseIt, int status)
{
    dvsim::Sim sim;
    sim.on_command("stty echo", [](const std::string &cmd) {
        std::fprintf(stderr, "command: %s\n", cmd.c_str());
        return dvsim::CommandResult{};
    });
    struct sigaction sa {};
    sa.sa_handler = CtrlHandler;
    sigaction(SIGINT, &sa, nullptr);
    if (raiseIt)
        std::raise(SIGINT);
    else
        CtrlHandler(SIGINT);
    std::fputs("handler returned\n", stderr);
    if (status == 1)
        HandlePendingInterrupt();
    else
        HandlePendingInterrupt(status);
    std::fputs("run went on\n", stderr);
    std::exit(0);
}

TEST(CtrlHandlerDeathTest, ExitsWithOneOrTheRunsStatusAfterSttyEcho)
{
    // A forked child, so that the simulator root it leaves lies in this
    // test's folder and goes with it.
    GTEST_FLAG_SET(death_test_style, "fast");
    testsupport::TmpWorkDir dir;
    for (bool raiseIt : {false, true})
        for (int status : {1, 2, 0, 201})
            EXPECT_EXIT(InterruptedRun(raiseIt, status), ::testing::ExitedWithCode(status),
                        "^handler returned\ncommand: stty echo\n$")
                << (raiseIt ? "raised" : "called") << " " << status;
}

TEST(CtrlHandler, NothingHappensWithoutASignal)
{
    HandlePendingInterrupt(); // returns: no signal was caught
    SUCCEED();
}

} // namespace
