// Library load and unload through the public open and close calls, over the
// simulator, with discovery stood in for by the test.
#include "dv_core_fixture.h"

#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_types.h"
#include "sim/sim_proc.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

using Load = CoreSim;

// Returns the position of the first call_log entry that begins with what, since rfind(what, 0) ==
// 0 is a prefix test, or SIZE_MAX when no entry does. For example, "mmap" matches the first entry
// starting with "mmap", whatever follows it.
size_t first_index(const std::string &what)
{
    auto it = std::find_if(call_log.begin(), call_log.end(),
                           [&](const std::string &s) { return s.rfind(what, 0) == 0; });
    return it == call_log.end() ? SIZE_MAX : static_cast<size_t>(it - call_log.begin());
}

// Reads api_shared_data afresh on each call, so after an unload it shows the null the library
// left.
const dvapi_shared_t *shared() { return api_shared_data; }

// The first open runs the whole load: handle 1 for position 0, port records, three semaphores, the
// shared file and the event thread. Closing the only open handle undoes all of it, and a second
// open runs discovery again.
TEST_F(Load, FirstOpenLoadsAndLastCloseUnloads)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(h, 1);
    ASSERT_NE(api_priv_database, nullptr);
    // With DV_FCAPI_DEBUG unset, the load leaves the debug mask at its default.
    EXPECT_EQ(dv_debug, DV_DBG_DEFAULT);
    EXPECT_TRUE(sem_exists(DVAPI_THREAD_SEM_KEY));
    EXPECT_TRUE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
    EXPECT_TRUE(sem_exists(DVAPI_FLASH_SEM_KEY));
    // A plain load makes the other semaphores but not the debug one.
    EXPECT_FALSE(sem_exists(DVAPI_DBG_SEM_KEY));
    struct stat st;
    ASSERT_EQ(::stat(mapped(dv_db_fname).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(DV_SHARED_SIZE));
    // Masking with 0777 drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_NE(shared(), nullptr);
    EXPECT_EQ(api_library_instance, 0);
    EXPECT_EQ(shared()->libinst_flags[0], 0x5u);
    // pthread_t{} is the value the library holds when no event thread runs, so a different value
    // means the load started one.
    EXPECT_NE(dvapi_ev_thread_id, pthread_t{});
    // The load semaphore is given back once the load is done.
    EXPECT_EQ(::semctl(api_thread_sem_id, 0, GETVAL), 1);

    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
    EXPECT_EQ(api_priv_database, nullptr);
    EXPECT_EQ(api_shared_data, nullptr);
    EXPECT_EQ(dvapi_ev_thread_id, pthread_t{});
    EXPECT_FALSE(file_exists(dv_db_fname)) << "the last process removes the shared file";
    EXPECT_FALSE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
    EXPECT_FALSE(sem_exists(DVAPI_FLASH_SEM_KEY));
    // Kept for processes that may be waiting on it.
    EXPECT_TRUE(sem_exists(DVAPI_THREAD_SEM_KEY));
    // One open and one close of the node across the pair: the unload closed the port's descriptor.
    EXPECT_EQ(node_opens(), 1);
    EXPECT_EQ(node_closes(), 1);

    // A later open loads again from the start.
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    // The calls log is not cleared by the unload, so a count of two proves that the new-interface
    // query ran again for the second load.
    EXPECT_EQ(fake_discovery.calls.front(), "n:dvfcdrv");
    EXPECT_EQ(std::count(fake_discovery.calls.begin(), fake_discovery.calls.end(), "n:dvfcdrv"), 2);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// Two opens of one ioctl port share one record. The node is opened once, open_cnt goes to 2, and
// both calls return handle 2 (position 1 plus one). The descriptor is closed, and the handle
// cleared, only when the count falls back to zero.
TEST_F(Load, ASecondOpenOfAnIoctlPortSharesTheDescriptorAndHandle)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}, FakePort{}};
    fake_discovery.ioctl_ports[1].devfn = 1;
    int h1 = 0, h2 = 0, h3 = 0;
    ASSERT_EQ(SDOpenDevice(1, &h1), SDERR_SUCCESS);
    ASSERT_EQ(SDOpenDevice(1, &h2), SDERR_SUCCESS);
    EXPECT_EQ(h1, 2);
    EXPECT_EQ(h2, h1);
    EXPECT_EQ(node_opens(), 1);
    // check_handle finds the record by the API handle it now holds.
    dvapi_priv_database *rec = check_handle(2);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->open_cnt, 2u);
    // The descriptor is kept so the first close can be shown to leave it in place.
    int fd = rec->oshandle;
    EXPECT_GE(fd, 0);

    // Port 0 has its own record, so it gets its own descriptor and the node open count rises to 2.
    ASSERT_EQ(SDOpenDevice(0, &h3), SDERR_SUCCESS);
    EXPECT_EQ(h3, 1);
    EXPECT_EQ(node_opens(), 2);

    EXPECT_EQ(SDCloseDevice(h1), SDERR_SUCCESS);
    EXPECT_EQ(rec->oshandle, fd) << "one open is left";
    EXPECT_EQ(node_closes(), 0);
    EXPECT_EQ(SDCloseDevice(h2), SDERR_SUCCESS);
    EXPECT_EQ(rec->oshandle, -1);
    EXPECT_EQ(rec->apihandle, 0u);
    EXPECT_EQ(node_closes(), 1);
    ASSERT_NE(api_priv_database, nullptr) << "port 0 is still open";
    // A handle that no open port holds changes nothing while others are open.
    EXPECT_EQ(SDCloseDevice(h1), SDERR_INVALID_HANDLE);
    // Handle 0 never names a port.
    EXPECT_EQ(SDCloseDevice(0), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDCloseDevice(h3), SDERR_SUCCESS);
    EXPECT_EQ(api_priv_database, nullptr);
    // With nothing open at all a close is a success that does nothing.
    EXPECT_EQ(SDCloseDevice(h3), SDERR_SUCCESS);
}

// A null out-pointer is refused. Position 1, with only one port found, loads the library but finds
// no port, and the library stays loaded. A failed node open returns its errno as the status.
TEST_F(Load, OpenStatuses)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}};
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, nullptr), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDOpenDevice(1, &h), SDERR_DEVICE_NOT_FOUND) << "loaded, but no port at that position";
    EXPECT_NE(api_priv_database, nullptr);

    // The node cannot be opened: its errno comes back.
    sim->faults().add("open:/dev/dvfcdrv", dvsim::Fault::error(EACCES, 1));
    EXPECT_EQ(SDOpenDevice(0, &h), static_cast<SD_UINT32>(EACCES));
    // A failed open leaves the record as it was before: not counted and with no handle.
    dvapi_priv_database *rec = dvapi_get_api_priv_inst_from_user_instance(0);
    EXPECT_EQ(rec->open_cnt, 0u);
    EXPECT_EQ(rec->apihandle, 0u);
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// With only sysfs ports, discovery asks the new interface and all three old names before it turns
// to sysfs. The ports get no descriptor. Instead the load opens the API node, which it creates as
// a character device with no permission bits, using the registered major and minor 0. The last
// close closes the node and removes it.
TEST_F(Load, SysfsPortsOpenTheApiNodeAndUnloadRemovesIt)
{
    dev_t dev = dvsim::register_api_node(*sim);
    FakePort p;
    p.features = DV_FEAT_SYSFS;
    fake_discovery.sysfs_ports = {p, p};
    int h0 = 0, h1 = 0;
    ASSERT_EQ(SDOpenDevice(1, &h1), SDERR_SUCCESS);
    ASSERT_EQ(SDOpenDevice(0, &h0), SDERR_SUCCESS);
    EXPECT_EQ(h1, 2);
    EXPECT_EQ(h0, 1);
    EXPECT_EQ(fake_discovery.calls,
              (std::vector<std::string>{"n:dvfcdrv", "o:dvfcx", "o:dvfca", "o:dvfcb", "sysfs_init", "sysfs"}));
    // Instance 1 holds handle 2.
    EXPECT_EQ(check_handle(2)->oshandle, -1) << "sysfs ports have no descriptor";
    ASSERT_NE(apidevfd, -1);
    auto nodes = sim->mknods();
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].path, DV_APIDEV_PATH);
    EXPECT_TRUE(S_ISCHR(nodes[0].mode));
    EXPECT_EQ(nodes[0].mode & 07777, 0u);
    // dev is the number register_api_node gave the driver; the library keeps its major and uses
    // minor 0.
    EXPECT_EQ(nodes[0].dev, makedev(major(dev), 0));
    // No netlink socket opened, so no port claims one.
    EXPECT_EQ(check_handle(1)->features & (DV_FEAT_NL_VENDOR | DV_FEAT_NL_SCSI), 0u);

    EXPECT_EQ(SDCloseDevice(h1), SDERR_SUCCESS);
    EXPECT_EQ(SDCloseDevice(h0), SDERR_SUCCESS);
    // The last close both closes apidevfd and unlinks the node.
    EXPECT_EQ(apidevfd, -1);
    EXPECT_FALSE(file_exists(DV_APIDEV_PATH));
}

// A node that already carries the listed major and minor 0 is opened as it is, with no new mknod.
TEST_F(Load, AnApiNodeWithTheRightNumberIsUsedAsItIs)
{
    dev_t dev = dvsim::register_api_node(*sim);
    // This mknod goes through the simulator's call table, so it is counted in mknods() like the
    // library's own.
    ASSERT_EQ(sim->calls().mknod(DV_APIDEV_PATH, S_IFCHR, makedev(major(dev), 0)), 0);
    FakePort p;
    p.features = DV_FEAT_SYSFS;
    fake_discovery.sysfs_ports = {p};
    int h = 0;
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_NE(apidevfd, -1);
    EXPECT_EQ(sim->mknods().size(), 1u) << "only the test's own mknod";
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// A 2.6.9 kernel with the helper module loaded makes the load take its module check. The API node
// makes it take the node step, so every step listed below appears.
TEST_F(Load, TheLoadRunsItsStepsInOrder)
{
    sim->set_uname_mode(dvsim::UnameMode::kernel_2_6_9);
    dvsim::script_helper_module(*sim, dvsim::HelperModule::loaded);
    dvsim::register_api_node(*sim);
    FakePort p;
    p.features = DV_FEAT_SYSFS;
    fake_discovery.sysfs_ports = {p};
    int h = 0;
    {
        // The spy logs calls into call_log only within this block, so the close below is not
        // recorded.
        SpyTable spy(sim->calls());
        ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    }
    const char *steps[] = {
        "geteuid",
        "popen:lsmod 2> /dev/null | grep zioctlmod",
        "stat:/sbin/udevadm",
        "semget:1054",
        "semget:980",
        "discovery:n:dvfcdrv",
        "discovery:sysfs",
        "semget:829",
        "open:/tmp/dv_shared.dat",
        "mmap",
        "open:/proc/devices",
        "mknod:/dev/dv2xapidev",
    };
    // Each step's first occurrence must not come before the previous step's. Only first
    // occurrences are compared, so a step that repeats later does not break the order.
    size_t prev = 0;
    for (const char *s : steps) {
        size_t at = first_index(s);
        ASSERT_NE(at, SIZE_MAX) << s << " never happened";
        EXPECT_GE(at, prev) << s << " came too early";
        prev = at;
    }
    // The lsmod check found the helper module, so the flag is set.
    EXPECT_EQ(is_zioctlmod_loaded, 1);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// The results entries set what discovery returns for a driver name: 1 for dvfcdrv makes the new
// interface fail at the end, and 0 for an old name makes that name succeed. When the new interface
// finds ports, discovery asks for sysfs_init and stops there. Otherwise it tries the old names in
// turn, and on ESX only the first. Then it runs sysfs.
TEST_F(Load, DiscoveryFallsBackThroughTheOldDriverNames)
{
    struct Case {
        const char *what;
        bool esx;
        std::vector<std::pair<std::string, uint32_t>> results;
        bool ioctl_ports;
        std::vector<std::string> calls;
    } cases[] = {
        {"new interface found ports", false, {}, true, {"n:dvfcdrv", "sysfs_init"}},
        {"new interface ran but failed at the end", false, {{"dvfcdrv", 1}}, true,
         {"n:dvfcdrv", "o:dvfcx", "o:dvfca", "o:dvfcb", "sysfs_init", "sysfs"}},
        {"old interface under the first old name", false, {{"dvfcx", 0}}, false,
         {"n:dvfcdrv", "o:dvfcx", "sysfs_init", "sysfs"}},
        {"second old name", false, {{"dvfca", 0}}, false,
         {"n:dvfcdrv", "o:dvfcx", "o:dvfca", "sysfs_init", "sysfs"}},
        {"ESX asks only the first old name", true, {}, false, {"n:dvfcdrv", "o:dvfcx", "sysfs_init", "sysfs"}},
    };
    add_port_node();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fake for each case, so the calls log and results start empty.
        fake_discovery = {};
        fake_discovery.results = c.results;
        if (c.ioctl_ports)
            fake_discovery.ioctl_ports = {FakePort{}};
        sim->set_uname_mode(c.esx ? dvsim::UnameMode::esx : dvsim::UnameMode::linux_host);
        // SDGetNumberOfAdapters runs the load itself and returns the number of ioctl ports found.
        EXPECT_EQ(SDGetNumberOfAdapters(), c.ioctl_ports ? 1u : 0u);
        EXPECT_EQ(fake_discovery.calls, c.calls);
        // Unloads between cases, so each case runs its own discovery.
        reset_core_state();
    }
}

// SDGetNumberOfAdapters loads an unloaded library. A second call uses the loaded list and counts
// the ports again.
TEST_F(Load, GetNumberOfAdaptersLoadsAndCounts)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}, FakePort{}, FakePort{}};
    EXPECT_EQ(SDGetNumberOfAdapters(), 3u);
    EXPECT_NE(api_shared_data, nullptr);
    EXPECT_EQ(SDGetNumberOfAdapters(), 3u);
    EXPECT_EQ(std::count(fake_discovery.calls.begin(), fake_discovery.calls.end(), "n:dvfcdrv"), 1)
        << "a loaded library is not loaded again";
}

// A system without the shared-memory calls loads without the file; opens and
// closes then say the command is not supported.
TEST_F(Load, WithoutSharedMemorySupportOpensAreRefused)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}};
    // ENOSYS on opening the shared file makes the load continue without it, with api_use_database
    // left at 0.
    sim->faults().add(std::string("open:") + dv_db_fname, dvsim::Fault::error(ENOSYS));
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_NOT_SUPPORTED);
    EXPECT_NE(api_priv_database, nullptr);
    EXPECT_EQ(api_use_database, 0);
    EXPECT_EQ(SDCloseDevice(1), SDERR_NOT_SUPPORTED);
    // Counting still works without the file.
    EXPECT_EQ(SDGetNumberOfAdapters(), 1u);
}

// An EIO on the shared file fails the load with SDERR_UNKNOWN and frees the records, the PCI
// functions, the semaphore id and the thread. This holds for an ioctl port and for a sysfs port.
TEST_F(Load, AFileThatCannotBeOpenedFailsTheLoadAndFreesEverything)
{
    add_port_node();
    dvsim::register_api_node(*sim);
    sim->faults().add(std::string("open:") + dv_db_fname, dvsim::Fault::error(EIO));
    for (uint32_t features : {DV_FEAT_SPECIFICS | DV_FEAT_NEW_IOCTL, DV_FEAT_SYSFS}) {
        SCOPED_TRACE(features);
        FakePort p;
        p.features = features;
        fake_discovery.ioctl_ports = {p};
        int h = 0;
        EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
        EXPECT_EQ(api_priv_database, nullptr);
        EXPECT_EQ(api_phy_info, nullptr);
        EXPECT_EQ(api_thread_sem_id, -1);
        EXPECT_EQ(dvapi_ev_thread_id, pthread_t{});
        EXPECT_TRUE(sem_exists(DVAPI_THREAD_SEM_KEY));
        // semget with flags 0 only looks up the existing set; its value of 1 shows that the failed
        // load released it.
        EXPECT_EQ(::semctl(::semget(DVAPI_THREAD_SEM_KEY, 1, 0), 0, GETVAL), 1) << "load semaphore given back";
        // The API node opened for a sysfs port does not outlive the failed load.
        EXPECT_EQ(apidevfd, -1);
        EXPECT_FALSE(file_exists(DV_APIDEV_PATH));
    }
    // Only the sysfs pass made the node, and the failed load removed it again.
    EXPECT_EQ(sim->mknods().size(), 1u) << "made for the sysfs port";
}

// A scan goes on past an instance that fails: after a failed load, the later
// instances of the same scan fail at once, without another discovery; a new
// scan (instance 0 again) loads again, and a load that succeeds ends it.
TEST_F(Load, AFailedLoadIsTriedOncePerScan)
{
    // The second port's devfn of 1 keeps the two ports apart, so instance 1 exists once a load
    // succeeds.
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}, FakePort{}};
    fake_discovery.ioctl_ports[1].devfn = 1;
    const std::string db = std::string("open:") + dv_db_fname;
    sim->faults().add(db, dvsim::Fault::error(EIO));
    int h = 0;
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        fake_discovery.calls.clear();
        // Only instance 0 runs discovery. Instances 1, 2 and 4095 fail at once while the failed
        // load is remembered.
        for (uint32_t instance : {0u, 1u, 2u, 4095u})
            EXPECT_EQ(SDOpenDevice(instance, &h), SDERR_UNKNOWN) << instance;
        EXPECT_EQ(std::count(fake_discovery.calls.begin(), fake_discovery.calls.end(), "n:dvfcdrv"), 1);
        EXPECT_EQ(api_priv_database, nullptr);
    }
    // With the fault gone the load succeeds. Its close unloads the library, and the open of
    // instance 1 that follows is no longer held back.
    sim->faults().clear(db);
    ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
    ASSERT_EQ(SDOpenDevice(1, &h), SDERR_SUCCESS) << "a loaded library opens any instance";
    EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
}

// A semaphore that cannot be made fails the load: 1054 and 980 in the load
// itself, 829 through the shared file. Nothing of the load is left behind and
// the load semaphore, where there is one, is given back.
key_t refused_sem_key;

// A captureless lambda replaces semget, and it reads the key to refuse from the refused_sem_key
// global. Only the DBUPDATE case runs discovery before it fails. In every case the load leaves no
// shared file, no update semaphore and no records.
TEST_F(Load, ASemaphoreThatCannotBeMadeFailsTheLoad)
{
    add_port_node();
    struct Case {
        key_t key;
        bool discovery_ran;
        const char *logged; // in the log file with the load bit set
    } cases[] = {
        {DVAPI_THREAD_SEM_KEY, false,
         "libdvsdm: WARNING - semget function not supported.\n Failed creation of thread semaphore. errno=28"},
        {DVAPI_FLASH_SEM_KEY, false, nullptr},
        {DVAPI_DBUPDATE_SEM_KEY, true,
         "libdvsdm: WARNING - semget function not supported.\n  Each adapter instance should be opened at most "
         "one time. errno=28"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        fake_discovery = {};
        fake_discovery.ioctl_ports = {FakePort{}};
        // Sets the debug mask under which the expected warning lines are written to the log file.
        sim->set_env("DV_FCAPI_DEBUG", "0x100");
        ::unlink(mapped(DVDBG_LOG_FILE).c_str());
        refused_sem_key = c.key;
        {
            TableOverride o(sim->calls());
            o.table.semget = [](key_t k, int n, int f) {
                if (k == refused_sem_key) {
                    // The logged texts end in errno=28, the value of ENOSPC set here.
                    errno = ENOSPC;
                    return -1;
                }
                // Every other key goes to the wrapped table, so the other semaphores are made as
                // usual.
                return TableOverride::inner->semget(k, n, f);
            };
            o.install();
            int h = 0;
            // The override ends with this block, so the checks below see the simulator's own
            // semget.
            EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
        }
        EXPECT_EQ(api_priv_database, nullptr);
        EXPECT_EQ(api_phy_info, nullptr);
        EXPECT_EQ(api_thread_sem_id, -1);
        EXPECT_EQ(api_shared_data, nullptr);
        EXPECT_FALSE(file_exists(dv_db_fname));
        EXPECT_FALSE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
        EXPECT_EQ(!fake_discovery.calls.empty(), c.discovery_ran);
        // When the thread semaphore itself was refused there is none to check.
        if (c.key != DVAPI_THREAD_SEM_KEY) {
            ASSERT_TRUE(sem_exists(DVAPI_THREAD_SEM_KEY));
            EXPECT_EQ(::semctl(::semget(DVAPI_THREAD_SEM_KEY, 1, 0), 0, GETVAL), 1) << "load semaphore given back";
        }
        if (c.logged) {
            std::string log = read_file(DVDBG_LOG_FILE);
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
        reset_core_state();
    }
}

// A close that the system refuses changes nothing: the port stays open under
// its handle, and the next close can still succeed.
int refused_close_fd = -1;
int refused_close_errno;

// A close refused with EIO or EINTR returns that errno. One refused with errno 0 returns
// SDERR_UNKNOWN. In each case the record keeps its count, descriptor and handle, and a second
// close then succeeds and unloads.
TEST_F(Load, AFailedCloseLeavesThePortOpen)
{
    add_port_node();
    fake_discovery.ioctl_ports = {FakePort{}};
    struct Case {
        int err;
        SD_UINT32 status;
    } cases[] = {{EIO, static_cast<SD_UINT32>(EIO)}, {EINTR, static_cast<SD_UINT32>(EINTR)}, {0, SDERR_UNKNOWN}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.err);
        int h = 0;
        ASSERT_EQ(SDOpenDevice(0, &h), SDERR_SUCCESS);
        dvapi_priv_database *rec = check_handle(static_cast<uint32_t>(h));
        ASSERT_NE(rec, nullptr);
        int fd = rec->oshandle;
        int closes = node_closes();
        refused_close_fd = fd;
        refused_close_errno = c.err;
        {
            TableOverride o(sim->calls());
            o.table.close = [](int f) {
                if (f == refused_close_fd) {
                    // Refuses only the first close of that descriptor. Clearing the fd lets any
                    // later close through.
                    refused_close_fd = -1;
                    errno = refused_close_errno;
                    return -1;
                }
                return TableOverride::inner->close(f);
            };
            o.install();
            EXPECT_EQ(SDCloseDevice(h), c.status);
        }
        ASSERT_NE(api_priv_database, nullptr) << "the port is still open";
        EXPECT_EQ(rec->open_cnt, 1u);
        EXPECT_EQ(rec->oshandle, fd);
        EXPECT_EQ(rec->apihandle, static_cast<uint32_t>(h));
        // The refused close never reached the simulator, so the node's close count is unchanged.
        EXPECT_EQ(node_closes(), closes);
        EXPECT_EQ(SDCloseDevice(h), SDERR_SUCCESS);
        EXPECT_EQ(api_priv_database, nullptr);
        EXPECT_EQ(node_closes(), closes + 1);
    }
}

// The API node: its major number from the last line of /proc/devices that
// names it, minor 0; a node with other numbers is made again.
int refused_fstat = 0;

TEST_F(Load, TheApiNodeIsMadeWithTheListedNumber)
{
    // The expected line below prints the major right-aligned in three columns, followed by the
    // driver name.
    dev_t api = dvsim::register_api_node(*sim);
    dev_t other = sim->register_chrdev("dvother");
    std::string listed = read_file(DV_PROC_DEVICES);
    char line[64];
    std::snprintf(line, sizeof line, "%3u dv2xapidev\n", major(api));
    // none leaves no node before the call. right, other_driver and other_minor pre-make a node
    // with the listed major and minor 0, another driver's major, or the listed major and minor 1.
    enum class Node { none, right, other_driver, other_minor };
    struct Case {
        const char *what;
        std::string devices; // /proc/devices; empty: as the simulator lists it
        Node node;
        bool fstat_fails;
        bool made;           // the node is made (again)
        unsigned made_major; // with this major number
        bool open;           // apidevfd holds it afterwards
    } cases[] = {
        {"not listed", "Character devices:\n  1 mem\n 10 misc\n", Node::none, false, false, 0, false},
        {"no node yet", "", Node::none, false, true, major(api), true},
        {"node of the listed number", "", Node::right, false, false, 0, true},
        {"node of another driver", "", Node::other_driver, false, true, major(api), true},
        {"node of another minor", "", Node::other_minor, false, true, major(api), true},
        {"node that cannot be looked at", "", Node::right, true, false, 0, false},
        {"the last listed line wins", "Character devices:\n 77 dv2xapidev\n" + std::string(line), Node::none,
         false, true, major(api), true},
        // The number stands at the start of the line, however long the line.
        {"an over-long line", "Character devices:\n 10 " + std::string(124, 'a') + "77 dv2xapidev\n", Node::none,
         false, true, 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Each case rewrites the simulated /proc/devices. An empty devices field restores the
            // simulator's own listing, read before the loop.
            std::ofstream out(mapped(DV_PROC_DEVICES), std::ios::trunc);
            out << (c.devices.empty() ? listed : c.devices);
        }
        ::unlink(mapped(DV_APIDEV_PATH).c_str());
        // For Node::none this value is computed but never used.
        dev_t pre = c.node == Node::right          ? makedev(major(api), 0)
                    : c.node == Node::other_driver ? makedev(major(other), 0)
                                                   : makedev(major(api), 1);
        if (c.node != Node::none) {
            ASSERT_EQ(sim->calls().mknod(DV_APIDEV_PATH, S_IFCHR, pre), 0);
        }
        size_t made_before = sim->mknods().size();
        refused_fstat = c.fstat_fails;
        {
            TableOverride o(sim->calls());
            o.table.fstat = [](int fd, struct stat *st) {
                if (refused_fstat) {
                    errno = EIO;
                    return -1;
                }
                return TableOverride::inner->fstat(fd, st);
            };
            o.install();
            // Called directly, without a load, so only the node steps run.
            dvapi_open_apidev();
        }
        auto made = sim->mknods();
        // Counted from before the call, so nodes made in earlier cases and the test's own mknod do
        // not count.
        ASSERT_EQ(made.size() - made_before, c.made ? 1u : 0u);
        if (c.made) {
            EXPECT_EQ(made.back().path, DV_APIDEV_PATH);
            EXPECT_EQ(made.back().dev, makedev(c.made_major, 0));
            // The mode is exactly S_IFCHR: a character device with no permission bits.
            EXPECT_EQ(made.back().mode, static_cast<mode_t>(S_IFCHR));
        }
        EXPECT_EQ(apidevfd != -1, c.open);
        if (apidevfd != -1) {
            struct stat st;
            // An open descriptor always refers to the listed major with minor 0, even where a
            // wrong node had to be made again.
            ASSERT_EQ(dv_os->fstat(apidevfd, &st), 0);
            EXPECT_EQ(st.st_rdev, makedev(major(api), 0));
        }
        // The close resets apidevfd to -1, so the next case starts with the node closed.
        dvapi_close_apidev();
        EXPECT_EQ(apidevfd, -1);
    }
}

} // namespace
