// The load as it stands before discovery exists: no port is found. Also the
// checks the load makes first: root, the helper module, udevadm, the host kind.
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_types.h"
#include "sim/sim.h"
#include "sim/sim_proc.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Each test gets a fresh simulator. TearDown puts back the library globals that a load may leave
// set, so one test's semaphore ids, failed-load mark, host kind, module flag, udevadm flag or
// debug mask cannot change the next. It also checks that every added fault was used.
class NoPort : public ::testing::Test {
protected:
    void SetUp() override { sim = std::make_unique<dvsim::Sim>(); }
    void TearDown() override
    {
        api_thread_sem_id = api_dbupdate_sem_id = api_flash_sem_id = api_dbg_sem_id = -1;
        api_load_failed_instance = -1; // a failed load would hold back the next case's opens
        OS_Type = 0;
        is_zioctlmod_loaded = 0;
        // Reset to 1 because a load outside ESX sets it to 0 when /sbin/udevadm is missing.
        is_udevadm = 1;
        dv_debug = 0;
        EXPECT_EQ(sim->faults().unused(), std::vector<std::string>{}) << "faults added and not used up";
        sim.reset();
    }
    // With flags 0, semget only finds an existing set and never creates one.
    static bool sem_exists(key_t key) { return ::semget(key, 1, 0) >= 0; }
    bool exists(const char *path) const
    {
        struct stat st;
        // Paths are mapped into the simulator's root; lstat does not follow a symlink at the end
        // of the path.
        return ::lstat(sim->map_path(path).c_str(), &st) == 0;
    }
    std::string read(const char *path) const
    {
        std::ifstream in(sim->map_path(path));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::unique_ptr<dvsim::Sim> sim;
};

// With no port found, the open fails and the out-handle keeps its old value. Everything the load
// made is freed apart from the load semaphore. Each later call tries the load again.
TEST_F(NoPort, OpenReportsNoDeviceAndLeavesTheLibraryUnloaded)
{
    int h = -7;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(api_priv_database, nullptr);
    EXPECT_EQ(api_phy_info, nullptr);
    EXPECT_EQ(api_thread_sem_id, -1);
    EXPECT_EQ(api_shared_data, nullptr);
    EXPECT_FALSE(exists(dv_db_fname));
    EXPECT_FALSE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
    // The load semaphore stays, given back, for other processes.
    ASSERT_TRUE(sem_exists(DVAPI_THREAD_SEM_KEY));
    EXPECT_EQ(::semctl(::semget(DVAPI_THREAD_SEM_KEY, 1, 0), 0, GETVAL), 1);
    EXPECT_EQ(dvapi_ev_thread_id, pthread_t{});

    // Each open tries again.
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(SDGetNumberOfAdapters(), 0u);
    EXPECT_EQ(SDCloseDevice(1), SDERR_SUCCESS) << "nothing is open";
}

// The load stops at the root check before it makes anything: no semaphore, no shared file and no
// shell command. It writes one error line to the log.
TEST_F(NoPort, WithoutRootNothingIsCreatedAndTheLogSaysWhy)
{
    sim->set_root_user(false);
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_UNKNOWN);
    EXPECT_FALSE(sem_exists(DVAPI_THREAD_SEM_KEY));
    EXPECT_FALSE(sem_exists(DVAPI_FLASH_SEM_KEY));
    EXPECT_FALSE(sem_exists(DVAPI_DBUPDATE_SEM_KEY));
    EXPECT_FALSE(exists(dv_db_fname));
    // commands() lists the shell commands the simulator ran; the helper-module checks come after
    // the root check.
    EXPECT_TRUE(sim->commands().empty());
    EXPECT_EQ(read("/usr/lib/libdvsdm.log"),
              "Jan 15 10:00:00: libdvsdm: ERROR - libdvsdm must be loaded with root privileges.\n");
}

// What the load writes to the log file under the error bit; with the default
// mask none of it.
TEST_F(NoPort, TheLoadTracesItsVersionAndWhatItFound)
{
    // Under mask 0x2 the load writes its version, its discovery error and the failed open of
    // instance 3 to the log. Under the default mask the log holds none of these.
    const char *lines[] = {"API Version: v6.05 build8", "dvapi_load_lib: ERROR finding adapters.",
                           "SDOpenDevice(3): no adapters found."};
    struct Case {
        const char *mask; // DV_FCAPI_DEBUG; NULL: unset
        bool traced;
    } cases[] = {{nullptr, false}, {"0x2", true}};
    for (auto c : cases) {
        SCOPED_TRACE(c.mask ? c.mask : "default");
        ::unlink(sim->map_path("/usr/lib/libdvsdm.log").c_str());
        if (c.mask)
            sim->set_env("DV_FCAPI_DEBUG", c.mask);
        int h = 0;
        EXPECT_EQ(SDOpenDevice(3, &h), SDERR_DEVICE_NOT_FOUND);
        std::string log = read("/usr/lib/libdvsdm.log");
        for (const char *l : lines)
            EXPECT_EQ(log.find(l) != std::string::npos, c.traced) << l << " in:\n" << log;
        // Cleared as TearDown does, so the next case loads as if in a fresh test.
        api_thread_sem_id = api_flash_sem_id = -1;
    }
}

// The helper-module checks run only on a 2.6.9 kernel, and they stop at the first one that settles
// the case. Only a module that passes all five checks is loaded with modprobe, which sets
// is_zioctlmod_loaded.
TEST_F(NoPort, HelperModuleChecksRunOnlyOn269Kernels)
{
    using dvsim::HelperModule;
    using dvsim::UnameMode;
    const std::vector<std::string> all_checks = {dvsim::kLsmodHelper, dvsim::kModinfoName,
                                                 dvsim::kModinfoVermagic, dvsim::kLsmodDriver,
                                                 dvsim::kDriverSuffix};
    struct Case {
        const char *what;
        UnameMode mode;
        HelperModule state;
        size_t checks;  // how many of all_checks run, in order
        bool modprobe;
        uint8_t loaded;
    } cases[] = {
        {"current kernel", UnameMode::linux_host, HelperModule::loadable, 0, false, 0},
        {"ESX", UnameMode::esx, HelperModule::loadable, 0, false, 0},
        {"already loaded", UnameMode::kernel_2_6_9, HelperModule::loaded, 1, false, 1},
        {"not installed", UnameMode::kernel_2_6_9, HelperModule::absent, 2, false, 0},
        {"built for another kernel", UnameMode::kernel_2_6_9, HelperModule::other_kernel, 3, false, 0},
        {"the maker's driver build", UnameMode::kernel_2_6_9, HelperModule::vendor_driver, 5, false, 0},
        {"a debug driver build", UnameMode::kernel_2_6_9, HelperModule::debug_driver, 5, false, 0},
        {"loadable", UnameMode::kernel_2_6_9, HelperModule::loadable, 5, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case, so commands() holds only this case's commands.
        sim.reset();
        sim = std::make_unique<dvsim::Sim>();
        is_zioctlmod_loaded = 0;
        sim->set_uname_mode(c.mode);
        dvsim::script_helper_module(*sim, c.state);
        int h = 0;
        EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
        // The first c.checks names in order. For example, "built for another kernel" expects the
        // lsmod helper check, the modinfo name check and the vermagic check, then nothing more.
        std::vector<std::string> want(all_checks.begin(), all_checks.begin() + static_cast<long>(c.checks));
        if (c.modprobe)
            want.push_back(dvsim::kModprobeHelper);
        EXPECT_EQ(sim->commands(), want);
        EXPECT_EQ(is_zioctlmod_loaded, c.loaded);
        EXPECT_EQ(OS_Type, c.mode == UnameMode::esx ? DV_OS_ESX : DV_OS_OTHER);
        api_thread_sem_id = api_flash_sem_id = -1;
    }
}

TEST_F(NoPort, UdevadmIsLookedForOutsideEsxOnly)
{
    int h = 0;
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(is_udevadm, 0) << "no /sbin/udevadm in the simulated root";

    // Preset to 1. On ESX below, with the file gone, it can stay 1 only if the check is skipped.
    is_udevadm = 1;
    { std::ofstream(sim->map_path("/sbin/udevadm")) << "#!/bin/sh\n"; }
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(is_udevadm, 1);

    ASSERT_EQ(::unlink(sim->map_path("/sbin/udevadm").c_str()), 0);
    sim->set_uname_mode(dvsim::UnameMode::esx);
    EXPECT_EQ(SDOpenDevice(0, &h), SDERR_DEVICE_NOT_FOUND);
    EXPECT_EQ(is_udevadm, 1) << "not asked on ESX";
}

// VMkernel hosts, and Linux releases marked ESX or Vmnix, count as VMware for
// dvapi_check_correct_os, but only VMkernel sets DV_OS_ESX. dvapi_check_linux_version returns 0
// only for a 2.6.9 release. When uname fails, the results are DV_OS_OTHER, 1 and 1.
TEST_F(NoPort, HostKindFromUname)
{
    struct Case {
        const char *sysname, *release;
        uint8_t os_type;
        uint32_t correct_os; // 1 on VMware
        uint32_t linux_269;  // 0 on a 2.6.9 kernel
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", DV_OS_OTHER, 0, 1},
        {"VMkernel", "7.0.3", DV_OS_ESX, 1, 1},
        {"Linux", "2.4.21-ESX", DV_OS_OTHER, 1, 1},
        {"Linux", "2.4.9-Vmnix", DV_OS_OTHER, 1, 1},
        {"Linux", "2.6.9-89.ELsmp", DV_OS_OTHER, 0, 0},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.release);
        // Zeroed, so the fields this test does not set stay empty strings.
        struct utsname u = {};
        std::strcpy(u.sysname, c.sysname);
        std::strcpy(u.release, c.release);
        sim->set_uname(u);
        dvapi_check_esx();
        EXPECT_EQ(OS_Type, c.os_type);
        EXPECT_EQ(dvapi_check_correct_os(), c.correct_os);
        EXPECT_EQ(dvapi_check_linux_version(), c.linux_269);
    }
    sim->faults().add("uname", dvsim::Fault::error(EFAULT));
    dvapi_check_esx();
    EXPECT_EQ(OS_Type, DV_OS_OTHER);
    EXPECT_EQ(dvapi_check_correct_os(), 1u);
    EXPECT_EQ(dvapi_check_linux_version(), 1u);
}

// SDGetVersion returns the same number with or without a buffer. It copies at most size minus one
// characters and adds a terminator, so size 5 gives "v6.0" and size 1 gives "". Size 0 leaves the
// buffer as it was.
TEST(Version, TextAndNumber)
{
    struct Case {
        bool buffer;
        uint32_t size;
        const char *text; // what the buffer holds afterwards
    } cases[] = {
        {false, 0, nullptr},
        {true, 64, "v6.05 build8"},
        {true, 13, "v6.05 build8"},
        {true, 5, "v6.0"},
        {true, 1, ""},
        {true, 0, "untouched"},
    };
    for (auto c : cases) {
        char buf[64];
        std::memset(buf, 'Z', sizeof buf);
        // The buffer now holds "untouched" and its terminator at index 9, with 'Z' in every byte
        // after that.
        std::strcpy(buf, "untouched");
        EXPECT_EQ(SDGetVersion(c.buffer ? buf : nullptr, c.size), 0x06050800u);
        if (!c.text)
            continue;
        EXPECT_STREQ(buf, c.text) << "size " << c.size;
        // Nothing beyond what the caller said it has.
        if (c.size > 0 && c.size < 13) {
            // Checks the first byte past the caller's size. Below 10 it still holds the
            // "untouched" text, for example 'c' at index 5; from 10 to 12 it holds 'Z'. Size 13
            // fits the text and its terminator exactly, so there is no byte past it to check.
            EXPECT_EQ(buf[c.size], c.size < 10 ? "untouched"[c.size] : 'Z') << "size " << c.size;
        }
    }
}

} // namespace
