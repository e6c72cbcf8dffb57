#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fleet_fixture.h"

namespace {

// Runs `child` in a forked process; its exit status (0 when it returned true).
template <class F>
int in_child(F child)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(child() ? 0 : 1);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

TEST(SimFork, ChildSharesRootFlashClockAndSemaphores)
{
    dvsim::Sim sim(simtest::fleet());
    int sem = dv_os->semget(829, 1, IPC_CREAT | 0644);
    ASSERT_GE(sem, 0);
    ASSERT_EQ(dv_os->semctl(sem, 0, SETVAL, 1), 0);

    int status = in_child([&] {
        // The child keeps the seam table and sees the same root.
        if (dv_os != &sim.calls())
            return false;
        FILE *fp = dv_os_fopen("/tmp/dv_shared.dat", "w");
        if (!fp)
            return false;
        fputs("from child\n", fp);
        fclose(fp);
        sim.flash("0000:03:00.0").write(0x40, std::vector<uint8_t>{0x77});
        dv_os->sleep(900);
        // Takes the semaphore and leaves with it (no undo): the parent sees 0.
        struct sembuf op {0, -1, 0};
        return dv_os->semget(829, 1, 0) == sem && dv_os->semop(sem, &op, 1) == 0;
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(simtest::seam_read("/tmp/dv_shared.dat"), "from child\n");
    EXPECT_EQ(sim.flash("0000:03:00.0").read(0x40, 1), std::vector<uint8_t>{0x77});
    EXPECT_EQ(sim.now(), dvsim::Sim::kStartTime + 900);
    EXPECT_EQ(dv_os->semctl(sem, 0, GETVAL, 0), 0);
    // Logs are the child's own.
    EXPECT_TRUE(sim.flash("0000:03:00.0").writes().empty());
    EXPECT_TRUE(sim.sleeps().empty());
    // The child's end did not take the root or the mounts with it.
    EXPECT_EQ(simtest::seam_read("/sys/class/fc_host/host5/port_state"), "Online\n");
}

TEST(SimFork, EachSimStartsWithoutSemaphores)
{
    {
        dvsim::Sim sim;
        ASSERT_GE(dv_os->semget(1054, 1, IPC_CREAT | 0644), 0);
        EXPECT_GE(dv_os->semget(1054, 1, 0), 0);
    }
    dvsim::Sim sim;
    EXPECT_EQ(dv_os->semget(1054, 1, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

} // namespace
