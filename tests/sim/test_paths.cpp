#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet_fixture.h"
#include "sim/paths.h"
#include "tests/tmp_workdir.h"

namespace {

namespace fs = std::filesystem;

TEST(SimPaths, OnlyFixedPathsMoveUnderTheRoot)
{
    dvsim::Sim sim;
    const std::string r = sim.root();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/dev/dvfcdrv", r + "/dev/dvfcdrv"},
        {"/dev", r + "/dev"},
        {"/proc/devices", r + "/proc/devices"},
        {"/tmp/dv_shared.dat", r + "/tmp/dv_shared.dat"},
        {"/usr/lib/libdvsdm.log", r + "/usr/lib/libdvsdm.log"},
        {"/etc/os-release", r + "/etc/os-release"},
        {"/sbin/modprobe", r + "/sbin/modprobe"},
        {"/opt/x/FW_Dumps", r + "/opt/x/FW_Dumps"},
        {"/var/vtz/Component.log", r + "/var/vtz/Component.log"},
        {"/sys/class/fc_host", r + "/sys/class/fc_host"},
        {"/lib/udev/scsi_id", r + "/lib/udev/scsi_id"},
        {"/lib/modules/6.1.0-18-amd64/modules.dep", r + "/lib/modules/6.1.0-18-amd64/modules.dep"},
        {"/lib", r + "/lib"},
        // Look-alikes and other folders stay.
        {"/device", "/device"},
        {"/tmpfile", "/tmpfile"},
        {"/usr/libexec/x", "/usr/libexec/x"},
        {"/usr/local/lib/x", "/usr/local/lib/x"},
        {"/lib64/ld-linux-x86-64.so.2", "/lib64/ld-linux-x86-64.so.2"},
        {"/library/x", "/library/x"},
        {"/work/pkg/ostrel.properties", "/work/pkg/ostrel.properties"},
        // Relative paths belong to the engine's working directory.
        {"agent.properties", "agent.properties"},
        {"tmp/x", "tmp/x"},
        // Already inside the root: built from SYSFS_PATH, for instance.
        {r + "/sys/class/fc_host/host5/port_name", r + "/sys/class/fc_host/host5/port_name"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim.map_path(c.in), c.out) << c.in;
}

TEST(SimPaths, FilesWrittenThroughTheSeamLandInTheRoot)
{
    dvsim::Sim sim;
    std::string unique = "probe " + std::to_string(getpid()) + "\n";
    FILE *fp = dv_os_fopen("/tmp/dv_shared.dat", "w");
    ASSERT_NE(fp, nullptr);
    fputs(unique.c_str(), fp);
    fclose(fp);
    EXPECT_EQ(simtest::seam_read("/tmp/dv_shared.dat"), unique);
    std::ifstream in(sim.root() + "/tmp/dv_shared.dat");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line + "\n", unique);
    struct stat sb {};
    EXPECT_EQ(dv_os->mkdir("/etc/nvme", 0755), 0);
    EXPECT_EQ(::stat((sim.root() + "/etc/nvme").c_str(), &sb), 0);
    EXPECT_TRUE(S_ISDIR(sb.st_mode));
    EXPECT_EQ(dv_os->rename("/tmp/dv_shared.dat", "/tmp/moved"), 0);
    EXPECT_EQ(dv_os->unlink("/tmp/moved"), 0);
    EXPECT_NE(::stat((sim.root() + "/tmp/moved").c_str(), &sb), 0);
}

TEST(SimPaths, RootIsMadeWhereAskedAndRemovedUnlessKept)
{
    std::string base = fs::absolute("dvsim_base." + std::to_string(getpid()));
    fs::create_directories(base);
    ::setenv("DVSIM_BASE", base.c_str(), 1);
    std::string root;
    {
        dvsim::Sim sim(simtest::fleet());
        root = sim.root();
        EXPECT_EQ(root.rfind(base + "/dvsim.", 0), 0u) << root;
        EXPECT_EQ(dv_os, &sim.calls());
    }
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(dv_os, &dv_os_real());
    ::setenv("DVSIM_KEEP", "1", 1);
    {
        dvsim::Sim sim(simtest::fleet());
        root = sim.root();
        sim.flash("0000:03:00.0").write(0, std::vector<uint8_t>{0x5A});
    }
    ::unsetenv("DVSIM_KEEP");
    ::unsetenv("DVSIM_BASE");
    // Kept for a look after the run, with the flash as the test left it.
    EXPECT_TRUE(fs::exists(root + "/.systree/class/fc_host/host5"));
    std::ifstream flash(root + "/.sim/flash-0000_03_00.0.bin", std::ios::binary);
    EXPECT_EQ(flash.get(), 0x5A);
    fs::remove_all(base);
}

TEST(SimPaths, OneSimAtATime)
{
    dvsim::Sim sim;
    EXPECT_EQ(dvsim::Sim::current(), &sim);
    EXPECT_THROW(dvsim::Sim second, std::runtime_error);
    EXPECT_EQ(dvsim::Sim::current(), &sim);
}

// A checkout, build or package directory under the host's /tmp: the
// simulator still moves the system's fixed paths, and only those.
TEST(SimPaths, OwnFoldersUnderTmpAreNotMoved)
{
    testsupport::TmpWorkDir work;
    dvsim::Sim sim;
    const std::string r = sim.root();
    EXPECT_EQ(r.rfind(work.path() + "/dvsim.", 0), 0u) << r;
    const std::string program = fs::canonical("/proc/self/exe").parent_path().string();
    struct Case {
        std::string in, out;
    } cases[] = {
        {work.file("ostrel.properties"), work.file("ostrel.properties")},
        {work.file("board/PEPjhBC.dat"), work.file("board/PEPjhBC.dat")},
        {work.path(), work.path()},
        {program + "/sim_tests", program + "/sim_tests"}, // the build tree
        {"/tmp/dv_shared.dat", r + "/tmp/dv_shared.dat"},
        {"/tmp/dvfu_A1B2", r + "/tmp/dvfu_A1B2"},
        {"/tmp/adapters.properties", r + "/tmp/adapters.properties"},
        {"/tmp/board/PEPjhBC.dat", r + "/tmp/board/PEPjhBC.dat"},
        {"/etc/adapters.properties", r + "/etc/adapters.properties"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim.map_path(c.in), c.out) << c.in;

    // A settings file written through the seam in the working folder is
    // where the test finds it, and read back through the seam.
    FILE *fp = dv_os_fopen(work.file("agent.properties").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("key=v\n", fp);
    fclose(fp);
    std::ifstream in(work.file("agent.properties"));
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "key=v");
    EXPECT_EQ(simtest::seam_read(work.file("agent.properties")), "key=v\n");
    EXPECT_FALSE(fs::exists(r + work.path()));
}

// Own folders protect their paths unless they are, or lie above, a moved
// folder: those cannot be told apart from the fixed paths.
TEST(SimPaths, KeptFoldersInsideAndAboveTheMovedFolders)
{
    dvsim::PathMap m("/nonexistent/root");
    m.keep("/tmp/pkg");
    m.keep("/opt/vendor/pkg");
    m.keep("/tmp");
    m.keep("/usr");
    m.keep("/");
    m.keep("relative");
    struct Case {
        std::string in;
        bool moves;
    } cases[] = {
        {"/tmp/pkg/ostrel.properties", false}, {"/tmp/pkg", false},
        {"/tmp/pkgx/a", true},                 {"/opt/vendor/pkg/a", false},
        {"/opt/vendor/FW_Dumps", true},        {"/tmp/dv_shared.dat", true},
        {"/usr/lib/libdvsdm.log", true},       {"/usr/sbin/swanctl", true},
        {"/usr/local/lib/x", false},           {"/sys/class/bsg", true},
        {"/nonexistent/root/tmp/x", false},    {"relative/tmp/x", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(m.moves(c.in), c.moves) << c.in;
    EXPECT_EQ(m.map("/tmp/x"), "/nonexistent/root/tmp/x");
}

// The working directory protects its paths as it is at each call, though the
// map takes it again only after a change of directory: a folder under a moved
// folder (here the process's own /proc entry) protects its paths only while
// it is the working directory, whichever way the process went there.
TEST(SimPaths, WorkingDirectoryIsFollowedThroughEveryChange)
{
    dvsim::PathMap m("/nonexistent/root");
    const std::string back = fs::current_path().string();
    const std::string proc = "/proc/" + std::to_string(::getpid());
    const std::string status = proc + "/status";
    EXPECT_TRUE(m.moves(status));

    ASSERT_EQ(::chdir("/proc/self"), 0);
    EXPECT_FALSE(m.moves(status));
    EXPECT_TRUE(m.moves("/proc/devices"));
    ASSERT_EQ(::chdir(back.c_str()), 0);
    EXPECT_TRUE(m.moves(status));

    fs::current_path(proc);
    EXPECT_FALSE(m.moves(status));
    const int fd = ::open(back.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchdir(fd), 0);
    ::close(fd);
    EXPECT_TRUE(m.moves(status));

    // A failed change leaves the directory, and the map's answer, as they were.
    EXPECT_NE(::chdir("/nonexistent/folder"), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(m.moves(status));
    EXPECT_EQ(fs::current_path().string(), back);
}

} // namespace
