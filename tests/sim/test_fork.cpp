#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fleet_fixture.h"
#include "tests/child_wait.h"

namespace {

// Runs `child` in a forked process; its exit status (0 when it returned true,
// 100 when it did not exit, a hang among them).
template <class F>
int in_child(F child)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(child() ? 0 : 1);
    const childwait::Ended e = childwait::wait_for(pid);
    EXPECT_FALSE(e.hung) << "the forked child " << e.text();
    return !e.hung && WIFEXITED(e.status) ? WEXITSTATUS(e.status) : 100;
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

TEST(SimFork, TwoProcessesShareTheMappedDataFile)
{
    dvsim::Sim sim;
    constexpr size_t kSize = 0x40000;
    int fd = dv_os->open("/tmp/dv_shared.dat", O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dv_os->ftruncate(fd, kSize), 0);
    void *p = dv_os->mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(p, MAP_FAILED);
    auto *words = static_cast<volatile uint32_t *>(p);
    words[0] = 0x5;
    int status = in_child([] {
        // The child maps the file on its own, as a second engine would.
        int cfd = dv_os->open("/tmp/dv_shared.dat", O_RDWR, 0);
        if (cfd < 0)
            return false;
        void *cp = dv_os->mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, cfd, 0);
        if (cp == MAP_FAILED)
            return false;
        auto *cw = static_cast<volatile uint32_t *>(cp);
        bool saw_parent = cw[0] == 0x5;
        cw[1] = 0x5;
        dv_os->msync(cp, kSize, MS_SYNC);
        dv_os->munmap(cp, kSize);
        dv_os->close(cfd);
        return saw_parent;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(words[1], 0x5u);
    dv_os->munmap(p, kSize);
    dv_os->close(fd);
    struct stat sb {};
    ASSERT_EQ(::stat((sim.root() + "/tmp/dv_shared.dat").c_str(), &sb), 0);
    EXPECT_EQ(static_cast<size_t>(sb.st_size), kSize);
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
