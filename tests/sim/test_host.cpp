/*
 * Tests the simulated host as code sees it through the dv_os seam. popen and system answer from a
 * table of canned command results and run nothing. Other tests cover uname modes, user ids, an
 * environment visible only through the seam, and host settings read from a fleet file's "host"
 * block. Commands match their table entry by longest prefix and are logged in call order; a
 * command with no entry exits 127.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "fleet_fixture.h"

namespace {

TEST(SimHost, CommandsAnswerFromTheCannedTable)
{
    dvsim::Sim sim;
    // An entry gives the output text and, optionally, an exit status; a callback may compute both
    // instead.
    sim.on_command("lsmod", "Module Size Used by\nzioctlmod 1 0\n");
    sim.on_command("modprobe", "", 1);
    // The longer prefix wins, so "modprobe zioctlmod" exits 0 while every other modprobe exits 1.
    sim.on_command("modprobe zioctlmod", "", 0); // the longer prefix wins
    int probes = 0;
    sim.on_command("modinfo", [&](const std::string &cmd) {
        ++probes;
        // The callback gets the whole command line; substr(8) drops "modinfo " (eight characters),
        // leaving the module name.
        return dvsim::CommandResult{"filename: " + cmd.substr(8) + ".ko\n", 0};
    });

    // The pipe into grep is never run: the "lsmod" entry matches by prefix, so its whole text
    // comes back and the first line is the header.
    FILE *fp = dv_os->popen("lsmod | grep zioctlmod", "r");
    ASSERT_NE(fp, nullptr);
    char line[128];
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "Module Size Used by\n");
    EXPECT_EQ(dv_os->pclose(fp), 0);

    fp = dv_os->popen("modinfo zioctlmod", "r");
    ASSERT_NE(fp, nullptr);
    ASSERT_NE(fgets(line, sizeof line, fp), nullptr);
    EXPECT_STREQ(line, "filename: zioctlmod.ko\n");
    EXPECT_EQ(dv_os->pclose(fp), 0);
    // The callback ran once, for the one modinfo call.
    EXPECT_EQ(probes, 1);

    int st = dv_os->system("modprobe zioctlmod");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    st = dv_os->system("modprobe other");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    // Unknown commands are "not found", and nothing is run.
    st = dv_os->system("rm -rf /");
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 127);
    fp = dv_os->popen("sg_inq /dev/sg0", "r");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(fgets(line, sizeof line, fp), nullptr);
    // An unmatched popen still returns a stream, which yields no output and closes with status
    // 127.
    EXPECT_EQ(WEXITSTATUS(dv_os->pclose(fp)), 127);
    // Writing to a command goes nowhere.
    fp = dv_os->popen("stty echo", "w");
    ASSERT_NE(fp, nullptr);
    fputs("x", fp);
    EXPECT_EQ(WEXITSTATUS(dv_os->pclose(fp)), 127);
    // A mode other than "r" or "w" gives a null stream.
    EXPECT_EQ(dv_os->popen("x", "q"), nullptr);
    // system(nullptr) reports a nonzero value, as for a host with a shell.
    EXPECT_NE(dv_os->system(nullptr), 0);

    // The log keeps every command in call order, whether it matched or not, including the
    // write-mode one.
    EXPECT_EQ(sim.commands(),
              (std::vector<std::string>{"lsmod | grep zioctlmod", "modinfo zioctlmod",
                                        "modprobe zioctlmod", "modprobe other", "rm -rf /",
                                        "sg_inq /dev/sg0", "stty echo"}));
}

TEST(SimHost, UnameUserAndEnvironment)
{
    dvsim::Sim sim;
    struct Case {
        dvsim::UnameMode mode;
        const char *sysname;
        const char *release_part;
    } cases[] = {
        {dvsim::UnameMode::esx, "VMkernel", ""},
        {dvsim::UnameMode::kernel_2_6_9, "Linux", "2.6.9"},
        {dvsim::UnameMode::linux_host, "Linux", "6."},
    };
    for (const auto &c : cases) {
        sim.set_uname_mode(c.mode);
        struct utsname u;
        ASSERT_EQ(dv_os->uname(&u), 0);
        EXPECT_STREQ(u.sysname, c.sysname);
        EXPECT_NE(std::string(u.release).find(c.release_part), std::string::npos) << u.release;
        // Only the kernel_2_6_9 mode puts "2.6.9" in the release.
        EXPECT_EQ(std::string(u.release).find("2.6.9") != std::string::npos,
                  c.mode == dvsim::UnameMode::kernel_2_6_9);
    }

    // The simulated user starts as root; set_root_user(false) makes the effective id nonzero, and
    // set_ids sets the real and effective ids apart.
    EXPECT_EQ(dv_os->getuid(), 0u);
    EXPECT_EQ(dv_os->geteuid(), 0u);
    sim.set_root_user(false);
    EXPECT_NE(dv_os->geteuid(), 0u);
    sim.set_ids(0, 1000);
    EXPECT_EQ(dv_os->getuid(), 0u);
    EXPECT_EQ(dv_os->geteuid(), 1000u);

    ::setenv("DVSIM_PROBE", "real", 1);
    // Until set_env overrides a name, getenv falls through to the process environment; unset_env
    // hides the name even though the real variable still exists.
    EXPECT_STREQ(dv_os->getenv("DVSIM_PROBE"), "real");
    sim.set_env("DVSIM_PROBE", "sim");
    EXPECT_STREQ(dv_os->getenv("DVSIM_PROBE"), "sim");
    sim.unset_env("DVSIM_PROBE");
    EXPECT_EQ(dv_os->getenv("DVSIM_PROBE"), nullptr);
    ::unsetenv("DVSIM_PROBE");
    sim.set_env("DV_FCAPI_DEBUG", "0x200");
    EXPECT_STREQ(dv_os->getenv("DV_FCAPI_DEBUG"), "0x200");
    EXPECT_EQ(::getenv("DV_FCAPI_DEBUG"), nullptr); // only the seam sees it
    // The seam supplies SYSFS_PATH pointing at the simulated sysfs root.
    EXPECT_EQ(std::string(dv_os->getenv("SYSFS_PATH")), sim.sys_root());
}

// The fleet file's host: who runs, the kernel's names, files at fixed paths.
TEST(SimHost, FleetSetsTheHost)
{
    // The "host" block sets the user, some uname fields, and files given as text or as hex bytes.
    dvsim::Sim sim(dvsim::Fleet::from_json(R"({"adapters":[],"host":{
        "root": false,
        "uname": {"nodename": "srv1", "machine": "ia64"},
        "files": {"/etc/adapters.properties": "list\n", "/tmp/x/agent.properties": {"hex": "4142"},
                  "/sys/module/dvfcdrv/parameters/dv2xtanvor": "1\n", "/sbin/udevadm": "",
                  "/lib/udev/scsi_id": ""}}})"));
    struct utsname u;
    ASSERT_EQ(dv_os->uname(&u), 0);
    EXPECT_STREQ(u.nodename, "srv1");
    EXPECT_STREQ(u.machine, "ia64");
    EXPECT_STREQ(u.sysname, "Linux"); // not given: the default
    EXPECT_NE(dv_os->getuid(), 0u);
    EXPECT_NE(dv_os->geteuid(), 0u);
    auto read = [](const std::string &path) {
        std::string s;
        if (FILE *fp = dv_os_fopen(path.c_str(), "r")) {
            char b[64];
            size_t n = fread(b, 1, sizeof b, fp);
            s.assign(b, n);
            fclose(fp);
        }
        return s;
    };
    EXPECT_EQ(read("/etc/adapters.properties"), "list\n");
    // The hex form "4142" writes the bytes 0x41 0x42, read back as "AB".
    EXPECT_EQ(read("/tmp/x/agent.properties"), "AB");
    // The driver's parameters, where libsysfs's /sys shows them too.
    EXPECT_EQ(read("/sys/module/dvfcdrv/parameters/dv2xtanvor"), "1\n");
    struct stat st {};
    // The same parameter file is also found under sim.sys_path, the simulated sysfs.
    EXPECT_EQ(::stat(sim.sys_path("module/dvfcdrv/parameters/dv2xtanvor").c_str(), &st), 0);
    // Empty files are enough to make these command paths exist for stat.
    for (const char *command : {"/sbin/udevadm", "/lib/udev/scsi_id"})
        EXPECT_EQ(dv_os->stat(command, &st), 0) << command;
}

TEST(SimHost, FleetHostFilesOnlyAtFixedFolders)
{
    // Refused in turn: other folders, a bare folder, ".." escapes, a relative path, a look-alike
    // prefix, /sys/class and /lib64. /sbin and /lib are accepted only for files below them.
    for (const char *path : {"/usr/lib/x", "/etc/", "/etc/../root/x", "relative", "/etcx/y", "/sys/class/x",
                             "/sbin/", "/lib/../etc/x", "/lib64/x"}) {
        std::string fleet = std::string(R"({"adapters":[],"host":{"files":{")") + path + R"(":"x"}}})";
        EXPECT_THROW(dvsim::Fleet::from_json(fleet), std::runtime_error) << path;
    }
    // "root" must be a boolean, and an unknown uname key is refused.
    EXPECT_THROW(dvsim::Fleet::from_json(R"({"adapters":[],"host":{"root":"no"}})"), std::runtime_error);
    EXPECT_THROW(dvsim::Fleet::from_json(R"({"adapters":[],"host":{"uname":{"arch":"x"}}})"), std::runtime_error);
}

} // namespace
