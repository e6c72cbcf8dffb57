// The shared data file: its size, growth, the slot words, the last process's
// cleanup, what it refuses, and two processes sharing it.
#include "dv_core_fixture.h"

#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_types.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/child_wait.h"

namespace {

class Shared : public CoreSim {
protected:
    void SetUp() override
    {
        CoreSim::SetUp();
        add_port_node();
        fake_discovery.ioctl_ports = {FakePort{}};
    }

    void write_shared(const std::vector<uint8_t> &bytes)
    {
        std::ofstream out(mapped(dv_db_fname), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<uint8_t> shared_bytes() const
    {
        std::string s = read_file(dv_db_fname);
        return {s.begin(), s.end()};
    }

    // A file with all eight slots marked taken by the given owners.
    void all_slots_taken(const std::vector<pid_t> &owners)
    {
        std::vector<uint8_t> bytes(DV_SHARED_SIZE, 0);
        auto *sh = reinterpret_cast<dvapi_shared_t *>(bytes.data());
        for (int i = 0; i < DV_LIB_SLOTS; i++) {
            sh->libinst_flags[i] = 0x5;
            int32_t pid = owners[static_cast<size_t>(i)];
            std::memcpy(sh->hbaptevq[i].rsvd, &pid, sizeof pid);
            sh->hbaptevq[i].eventbuf[0].AsyncEventCode = 0x8011; // a queued event
            sh->hbaptevq[i].q_tail = 1;
        }
        write_shared(bytes);
    }

    static pid_t dead_pid()
    {
        pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        // Reaped even when hung: the pid names no process either way.
        EXPECT_FALSE(childwait::wait_for(pid).hung) << "the child that only exits";
        return pid;
    }
};

TEST_F(Shared, AShortFileIsGrownKeepingItsBytes)
{
    std::vector<uint8_t> old(100000);
    for (size_t i = 0; i < old.size(); i++)
        old[i] = static_cast<uint8_t>(i * 7 + 1);
    // Slot words of a process that is still there, so the claim takes slot 1.
    uint32_t word = 0x5;
    std::memcpy(old.data(), &word, sizeof word);
    int32_t me = getpid();
    std::memcpy(old.data() + 32 + 16388, &me, sizeof me);
    for (int i = 1; i < DV_LIB_SLOTS; i++)
        std::memset(old.data() + 4 * i, 0, 4);
    write_shared(old);

    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(api_library_instance, 1);
    std::vector<uint8_t> now = shared_bytes();
    ASSERT_EQ(now.size(), DV_SHARED_SIZE);
    // Everything outside the slot just claimed is as it was, and zero beyond.
    size_t q1 = 32 + sizeof(dvapi_hbaptevq_t);
    for (size_t i = 0; i < old.size(); i++) {
        if (i >= 4 && i < 8)
            continue; // slot word 1
        if (i >= q1 && i < q1 + sizeof(dvapi_hbaptevq_t))
            continue; // queue 1
        ASSERT_EQ(now[i], old[i]) << "byte " << i;
    }
    for (size_t i = old.size(); i < now.size(); i++)
        ASSERT_EQ(now[i], 0) << "byte " << i;
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
    EXPECT_TRUE(file_exists(dv_db_fname)) << "slot 0 is still held";
}

TEST_F(Shared, ALargerFileIsUsedUnchanged)
{
    std::vector<uint8_t> big(DV_SHARED_SIZE + 4096, 0xA5);
    std::memset(big.data(), 0, 32 + sizeof(dvapi_hbaptevq_t)); // slot 0 free, queue 0 clear
    write_shared(big);
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(api_library_instance, 0);
    std::vector<uint8_t> now = shared_bytes();
    EXPECT_EQ(now.size(), big.size());
    EXPECT_EQ(now[DV_SHARED_SIZE + 100], 0xA5);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// The file is on disk before anyone maps it: a failed sync fails the load, and a
// file just created is removed again rather than left half written.
TEST_F(Shared, AFailedSyncOfTheNewOrGrownFileFailsTheLoad)
{
    struct Row {
        const char *what;
        size_t existing; // 0: no file yet
        bool file_left;
    };
    for (const Row &row : {Row{"created", 0, false}, Row{"grown", 1000, true}}) {
        SCOPED_TRACE(row.what);
        if (row.existing)
            write_shared(std::vector<uint8_t>(row.existing, 0));
        else
            ::unlink(mapped(dv_db_fname).c_str());
        TableOverride o(sim->calls());
        static int syncs;
        syncs = 0;
        o.table.fsync = [](int) {
            syncs++;
            errno = EIO;
            return -1;
        };
        o.install();
        int h = 0;
        EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
        EXPECT_EQ(syncs, 1);
        EXPECT_EQ(api_shared_data, nullptr);
        EXPECT_EQ(file_exists(dv_db_fname), row.file_left);
    }
}

TEST_F(Shared, SlotsOfProcessesThatAreGoneAreFreed)
{
    pid_t gone = dead_pid();
    all_slots_taken({gone, 0, gone, gone, gone, gone, gone, gone});
    sim->set_env("DV_FCAPI_DEBUG", "0x100");
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(api_library_instance, 0);
    EXPECT_EQ(api_shared_data->libinst_flags[0], 0x5u);
    EXPECT_EQ(api_shared_data->hbaptevq[0].q_tail, 0) << "the claimed queue starts empty";
    for (int i = 1; i < DV_LIB_SLOTS; i++)
        EXPECT_EQ(api_shared_data->libinst_flags[i], 0x1u) << "slot " << i << " keeps its event bit";
    std::string log = read_file("/usr/lib/libdvsdm.log");
    EXPECT_NE(log.find("libdvsdm: INFO - Assigning lib instance number to 0."), std::string::npos) << log;
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// Only slots of live processes: taking one would clear a live process's queue.
TEST_F(Shared, WithEverySlotHeldByALiveProcessTheLoadFails)
{
    all_slots_taken(std::vector<pid_t>(DV_LIB_SLOTS, getppid()));
    std::vector<uint8_t> before = shared_bytes();
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
    EXPECT_EQ(api_priv_database, nullptr);
    EXPECT_EQ(shared_bytes(), before) << "no live queue was touched";
}

TEST_F(Shared, ALinkOrAFileOfAnotherOwnerIsRefused)
{
    std::string target = sim->root() + "/victim";
    {
        std::ofstream(target) << "keep me";
    }
    ASSERT_EQ(::symlink(target.c_str(), mapped(dv_db_fname).c_str()), 0);
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
    EXPECT_EQ(api_priv_database, nullptr);
    std::ifstream in(target);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");

    ASSERT_EQ(::unlink(mapped(dv_db_fname).c_str()), 0);
    write_shared(std::vector<uint8_t>(DV_SHARED_SIZE, 0));
    ASSERT_EQ(::chown(mapped(dv_db_fname).c_str(), 1000, 1000), 0);
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);

    ASSERT_EQ(::chown(mapped(dv_db_fname).c_str(), 0, 0), 0);
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

TEST_F(Shared, AFileThatAppearsBetweenOpenAndCreateIsNotTakenOver)
{
    sim->faults().add(std::string("open:") + dv_db_fname, dvsim::Fault::error(ENOENT, 1));
    // The first open reports no file; then the file is there when we create it.
    write_shared(std::vector<uint8_t>(16, 0));
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN) << "exclusive create of a file that appeared";
    std::vector<uint8_t> now = shared_bytes();
    EXPECT_EQ(now.size(), 16u) << "somebody else's file is left alone";
}

// Two processes under one simulated root: they share the file and its slots,
// the one that leaves first keeps the file, the last one removes it.
TEST_F(Shared, TwoProcessesShareTheFile)
{
    int to_child[2], to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(to_child[1]); // a parent that sends no word gives end of file
        char c;
        // Wait until the parent holds slot 0.
        if (read(to_child[0], &c, 1) != 1)
            _exit(10);
        int h = 0;
        if (SDOpenDevice(0, &h) != SDERR_SUCCESS)
            _exit(11);
        if (api_library_instance != 1 || api_shared_data->libinst_flags[0] != 0x5)
            _exit(12);
        // What the child writes the parent sees.
        api_shared_data->fut[5].token = 4242;
        if (SDCloseDevice(h) != SDERR_SUCCESS)
            _exit(13);
        struct stat st;
        if (::stat(mapped(dv_db_fname).c_str(), &st) != 0)
            _exit(14); // the parent still holds a slot
        if (::semget(DVAPI_DBUPDATE_SEM_KEY, 1, 0) < 0)
            _exit(15);
        if (write(to_parent[1], "x", 1) != 1)
            _exit(16);
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    close(to_parent[1]); // a child that ends unheard gives end of file
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(api_library_instance, 0);
    ASSERT_EQ(write(to_child[1], "x", 1), 1);
    if (const auto gone = childwait::read_byte(pid, to_parent[0]))
        FAIL() << "the child sharing the file never finished its part: " << gone->text();
    const childwait::Ended e = childwait::wait_for(pid);
    ASSERT_FALSE(e.hung) << "the child sharing the file " << e.text();
    ASSERT_TRUE(WIFEXITED(e.status)) << e.text();
    EXPECT_EQ(WEXITSTATUS(e.status), 0);
    EXPECT_EQ(api_shared_data->fut[5].token, 4242u);
    EXPECT_EQ(api_shared_data->libinst_flags[1], 0u) << "the child gave its slot back";
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
    EXPECT_FALSE(file_exists(dv_db_fname));
    EXPECT_FALSE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
}

// A second name of a file of ours (root's) in place of the shared file: using
// it would write the slot words into that file.
TEST_F(Shared, AHardLinkInPlaceOfTheFileIsRefused)
{
    std::string target = sim->root() + "/victim";
    {
        std::ofstream(target, std::ios::binary) << std::string(DV_SHARED_SIZE, 'v');
    }
    ASSERT_EQ(::link(target.c_str(), mapped(dv_db_fname).c_str()), 0);
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
    EXPECT_EQ(api_priv_database, nullptr);
    std::ifstream in(target, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, std::string(DV_SHARED_SIZE, 'v'));
}

// The last process removes the file, but deletes the semaphores only when no
// other process is blocked on the update semaphore; a count that cannot be
// read keeps them too.
int waiting_on_update;

TEST_F(Shared, TheLastProcessKeepsTheSemaphoresForAWaiter)
{
    struct Case {
        const char *what;
        int waiting; // GETNCNT of the update semaphore; -1 fails
        bool kept;
    } cases[] = {
        {"nobody waits", 0, false},
        {"a process waits", 1, true},
        {"the count cannot be read", -1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        waiting_on_update = c.waiting;
        {
            TableOverride o(sim->calls());
            o.table.semctl = [](int id, int num, int cmd, int arg) {
                if (cmd == GETNCNT) {
                    if (waiting_on_update < 0)
                        errno = EINVAL;
                    return waiting_on_update;
                }
                return TableOverride::inner->semctl(id, num, cmd, arg);
            };
            o.install();
            int h = 0;
            ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
            EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
        }
        EXPECT_EQ(api_priv_database, nullptr);
        EXPECT_FALSE(file_exists(dv_db_fname)) << "removed even when the semaphores stay";
        EXPECT_EQ(sem_exists(DVAPI_DBUPDATE_SEM_KEY), c.kept);
        EXPECT_EQ(sem_exists(DVAPI_FLASH_SEM_KEY), c.kept);
        if (c.kept) {
            int id = ::semget(DVAPI_DBUPDATE_SEM_KEY, 1, 0);
            EXPECT_EQ(::semctl(id, 0, GETVAL), 1) << "given back for the waiter";
            ::semctl(id, 0, IPC_RMID);
            ::semctl(::semget(DVAPI_FLASH_SEM_KEY, 1, 0), 0, IPC_RMID);
        } else {
            EXPECT_EQ(api_dbupdate_sem_id, -1);
            EXPECT_EQ(api_flash_sem_id, -1);
        }
        reset_core_state();
    }
}

// On ESX the mapping is private to the process; everywhere else it is shared.
int mapped_with;

TEST_F(Shared, TheMappingIsPrivateOnlyOnEsx)
{
    struct Case {
        dvsim::UnameMode host;
        int flags;
    } cases[] = {{dvsim::UnameMode::linux_host, MAP_SHARED}, {dvsim::UnameMode::esx, MAP_PRIVATE}};
    for (auto c : cases) {
        SCOPED_TRACE(c.flags);
        sim->set_uname_mode(c.host);
        mapped_with = -1;
        {
            TableOverride o(sim->calls());
            o.table.mmap = [](void *a, size_t l, int p, int f, int fd, off_t off) {
                if (l == DV_SHARED_SIZE)
                    mapped_with = f;
                return TableOverride::inner->mmap(a, l, p, f, fd, off);
            };
            o.install();
            int h = 0;
            ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
            EXPECT_EQ(mapped_with, c.flags);
            EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
        }
        reset_core_state();
    }
}

} // namespace
