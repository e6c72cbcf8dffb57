/*
 * Tests the System V semaphore wrappers in two layers. SemReal gives each test a fresh IPC
 * namespace and checks dvapi_sem_get, wait, signal and del against the kernel's own semctl and
 * semop. SemSpy builds on it by installing a copy of the real OS-call table in which semget,
 * semctl, semop and write are replaced by spies. The spies record calls in the shared sem_host,
 * can fail chosen steps and capture stderr. SemSpy's SetUp resets sem_host before installing the
 * table, and TearDown puts back the previous table, the debug mask and api_dbg_sem_id.
 */
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/child_wait.h"

namespace {

// Real semaphores, each test in a private IPC namespace so that the fixed keys
// never meet the host's or a parallel test's.
class SemReal : public ::testing::Test {
protected:
    // unshare fails without the needed privilege, and the test is then skipped rather than run
    // against the host's semaphores.
    void SetUp() override
    {
        if (unshare(CLONE_NEWIPC) != 0)
            GTEST_SKIP() << "no private IPC namespace: " << std::strerror(errno);
    }

    // Reads semaphore 0 of the set straight from the kernel, not through the seam, so checks never
    // pass through a spy.
    static int value(int id) { return semctl(id, 0, GETVAL); }
};

// Each of the four library keys must give a one-semaphore set with value 1 and permission bits
// 0644. A plain semget without IPC_CREAT must then find the same id.
TEST_F(SemReal, CreatesWithValueOneAndMode0644)
{
    for (key_t key : {DVAPI_THREAD_SEM_KEY, DVAPI_DBUPDATE_SEM_KEY, DVAPI_FLASH_SEM_KEY, DVAPI_DBG_SEM_KEY}) {
        SCOPED_TRACE(key);
        int id = dvapi_sem_get(key);
        ASSERT_GE(id, 0);
        EXPECT_EQ(value(id), 1);
        struct semid_ds ds = {};
        ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
        // Only the permission bits are compared, because mode can also carry flag bits above 0777.
        EXPECT_EQ(ds.sem_perm.mode & 0777, 0644u);
        EXPECT_EQ(ds.sem_nsems, 1u);
        EXPECT_EQ(semget(key, 1, 0), id);
    }
}

// Takes the semaphore and then gets it again. The second get must find the existing set without
// setting its value, so the value stays 0 until the signal brings it back to 1.
TEST_F(SemReal, SecondGetFindsTheSameSemaphoreAndLeavesAHeldOneHeld)
{
    int id = dvapi_sem_get(DVAPI_DBUPDATE_SEM_KEY);
    ASSERT_GE(id, 0);
    ASSERT_EQ(dvapi_sem_wait(id), 0);
    EXPECT_EQ(dvapi_sem_get(DVAPI_DBUPDATE_SEM_KEY), id);
    EXPECT_EQ(value(id), 0) << "a later process must not reset a semaphore that is held";
    EXPECT_EQ(dvapi_sem_signal(id), 0);
    EXPECT_EQ(value(id), 1);
}

TEST_F(SemReal, WaitTakesAndSignalGivesBack)
{
    int id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
    ASSERT_GE(id, 0);
    EXPECT_EQ(dvapi_sem_wait(id), 0);
    EXPECT_EQ(value(id), 0);
    // A second holder would block: try without waiting.
    struct sembuf op = {0, -1, IPC_NOWAIT};
    // With the value at 0 a decrement cannot go ahead, so IPC_NOWAIT makes semop return -1 with
    // EAGAIN at once instead of blocking the test.
    EXPECT_EQ(semop(id, &op, 1), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(dvapi_sem_signal(id), 0);
    EXPECT_EQ(value(id), 1);
}

// The child exits while holding the semaphore and never signals. The parent still expects value 1,
// which the kernel gives only if the child's decrement is undone when it exits.
TEST_F(SemReal, HolderThatDiesReleasesTheSemaphore)
{
    int id = dvapi_sem_get(DVAPI_THREAD_SEM_KEY);
    ASSERT_GE(id, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(dvapi_sem_wait(id) == 0 && semctl(id, 0, GETVAL) == 0 ? 0 : 1);
    // A hang is reported on its own, so a child stuck in the wait fails the test instead of
    // stalling it.
    const childwait::Ended e = childwait::wait_for(child);
    ASSERT_FALSE(e.hung) << "the child that takes the semaphore " << e.text();
    ASSERT_TRUE(WIFEXITED(e.status)) << e.text();
    EXPECT_EQ(WEXITSTATUS(e.status), 0) << "the child did not hold the semaphore";
    EXPECT_EQ(value(id), 1);
}

// After removal the key no longer resolves (ENOENT) and the old id is dead, so both wrappers must
// return -1.
TEST_F(SemReal, DeleteRemovesItFromTheSystem)
{
    int id = dvapi_sem_get(DVAPI_DBG_SEM_KEY);
    ASSERT_GE(id, 0);
    dvapi_sem_del(id);
    EXPECT_EQ(semget(DVAPI_DBG_SEM_KEY, 1, 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(dvapi_sem_wait(id), -1);
    EXPECT_EQ(dvapi_sem_signal(id), -1);
}

// Calls the real ones but can fail chosen steps, and keeps a record.
struct SemHost {
    // The names of the intercepted semget and semctl calls, in order. semop and write are not
    // recorded.
    std::vector<std::string> calls;
    bool fail_setval = false;
    bool lose_create_race = false; // another process creates between our lookup and our create
    // When nonzero, every semop through the seam fails with this errno before it reaches the
    // kernel.
    int semop_errno = 0;
    // Everything written to stderr through the seam, collected instead of printed.
    std::string stderr_text;
};
// One global record, because the spies are plain functions placed in the call table and cannot
// carry state of their own.
SemHost sem_host;

// Sorts calls by IPC_CREAT. In a lost race the flag is cleared first, so only the first create is
// affected. The spy then makes the set itself with value 0, as a rival holder would, and fails
// with EEXIST.
int spy_semget(key_t key, int n, int flags)
{
    if (flags & IPC_CREAT) {
        sem_host.calls.push_back("create");
        if (sem_host.lose_create_race) {
            sem_host.lose_create_race = false;
            int other = semget(key, n, IPC_CREAT | 0644);
            semctl(other, 0, SETVAL, 0); // held by the other process
            errno = EEXIST;
            return -1;
        }
    } else {
        sem_host.calls.push_back("get");
    }
    return semget(key, n, flags);
}

// Records every semctl. A failing SETVAL returns EPERM without reaching the kernel, which leaves
// the newly created set for the library to remove. Any other call goes to the real table's semctl.
int spy_semctl(int id, int num, int cmd, int arg)
{
    sem_host.calls.push_back(cmd == SETVAL ? "setval" : cmd == IPC_RMID ? "rmid" : "ctl");
    if (cmd == SETVAL && sem_host.fail_setval) {
        errno = EPERM;
        return -1;
    }
    return dv_os_real().semctl(id, num, cmd, arg);
}

int spy_semop(int id, struct sembuf *ops, size_t n)
{
    if (sem_host.semop_errno) {
        errno = sem_host.semop_errno;
        return -1;
    }
    return semop(id, ops, n);
}

// Captures only stderr and reports the whole write as done. Other descriptors go to the real
// write.
ssize_t spy_write(int fd, const void *buf, size_t n)
{
    if (fd != STDERR_FILENO)
        return write(fd, buf, n);
    sem_host.stderr_text.append(static_cast<const char *>(buf), n);
    return static_cast<ssize_t>(n);
}

class SemSpy : public SemReal {
protected:
    void SetUp() override
    {
        SemReal::SetUp();
        if (IsSkipped())
            return;
        // Cleared before the table is installed, so flags and records from an earlier test cannot
        // carry over.
        sem_host = SemHost{};
        // Starts from the real table, so every call not replaced below still reaches the OS.
        table_ = dv_os_real();
        table_.semget = spy_semget;
        table_.semctl = spy_semctl;
        table_.semop = spy_semop;
        table_.write = spy_write;
        // dv_os_install returns the table it replaces, which is kept for TearDown.
        prev_ = dv_os_install(&table_);
        saved_debug_ = dv_debug;
    }

    void TearDown() override
    {
        // prev_ stays null when SetUp skipped, and in that case nothing was installed.
        if (prev_)
            dv_os_install(prev_);
        dv_debug = saved_debug_;
        api_dbg_sem_id = -1;
    }

    dv_os_calls table_{};
    const dv_os_calls *prev_ = nullptr;
    uint32_t saved_debug_ = 0;
};

// SETVAL fails after the create has succeeded. The recorded order shows that the library then
// removes the new set, and the lookup without IPC_CREAT confirms it is gone.
TEST_F(SemSpy, FailedSetvalRemovesTheNewSemaphore)
{
    sem_host.fail_setval = true;
    EXPECT_EQ(dvapi_sem_get(DVAPI_FLASH_SEM_KEY), -1);
    EXPECT_EQ(sem_host.calls, (std::vector<std::string>{"get", "create", "setval", "rmid"}));
    EXPECT_EQ(semget(DVAPI_FLASH_SEM_KEY, 1, 0), -1) << "a semaphore without its value must not stay";
}

// The create fails with EEXIST after the spy has made a held set. The library's second get must
// accept that set as it is, with no SETVAL, so its value stays 0.
TEST_F(SemSpy, LosingTheCreateRaceTakesTheOtherOnesSemaphoreAsItIs)
{
    sem_host.lose_create_race = true;
    int id = dvapi_sem_get(DVAPI_DBUPDATE_SEM_KEY);
    ASSERT_GE(id, 0);
    EXPECT_EQ(sem_host.calls, (std::vector<std::string>{"get", "create", "get"}));
    EXPECT_EQ(semctl(id, 0, GETVAL), 0) << "the other process's hold must survive";
}

// With DV_DBG_ERR set, each failed wait and each failed signal writes one warning ending in the
// errno number (22 for EINVAL). With only DV_DBG_FLOW set, nothing is written.
TEST_F(SemSpy, FailedWaitAndSignalAreTracedUnderTheErrorBit)
{
    int id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
    ASSERT_GE(id, 0);
    sem_host.semop_errno = EINVAL;

    dv_debug = DV_DBG_ERR | DV_DBG_FLOW;
    errno = 0;
    EXPECT_EQ(dvapi_sem_wait(id), -1);
    EXPECT_EQ(errno, EINVAL) << "the caller sees the failure's errno after the trace";
    EXPECT_EQ(dvapi_sem_signal(id), -1);
    EXPECT_EQ(sem_host.stderr_text, "libdvsdm: WARNING - semaphore wait operation failed. errno=22\n"
                                    "libdvsdm: WARNING - semaphore signal operation failed. errno=22\n");

    sem_host.stderr_text.clear();
    dv_debug = DV_DBG_FLOW;
    EXPECT_EQ(dvapi_sem_wait(id), -1);
    EXPECT_EQ(sem_host.stderr_text, "");
}

// The trace's own semaphore fails, and the expected output is only the message itself, with no
// semaphore warning added to it.
TEST_F(SemSpy, FailingTraceSemaphoreDoesNotTraceItself)
{
    api_dbg_sem_id = dvapi_sem_get(DVAPI_DBG_SEM_KEY);
    ASSERT_GE(api_dbg_sem_id, 0);
    sem_host.semop_errno = EIDRM;
    dv_debug = DV_DBG_ERR | DV_DBG_FLOW;
    dvdbg_print("still traced", 0, 0, 1);
    EXPECT_EQ(sem_host.stderr_text, "still traced\n");
}

} // namespace
