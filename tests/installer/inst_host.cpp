#include "tests/installer/inst_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/sim.h"

namespace fs = std::filesystem;

namespace insttest {

const char *kTwoBoards = R"({
  "adapters": [
    { "serial_num": "DV10000001", "model_name": "DV2742", "model_desc": "Dual port 16 Gbit FC adapter",
      "driver_version": "10.02.09.100-k", "vendor_id": "0xc3d5", "device_id": "0x7101",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0201",
      "firmware": { "fw_version": "9.08.02", "optrom_bios_version": "3.60" },
      "functions": [
        { "pci": "0000:03:00.0", "wwnn": "20:00:00:0e:1e:00:00:01", "wwpn": "21:00:00:0e:1e:00:00:01" },
        { "pci": "0000:03:00.1", "wwnn": "20:00:00:0e:1e:00:00:02", "wwpn": "21:00:00:0e:1e:00:00:02" } ] },
    { "serial_num": "DV10000002", "model_name": "DV2762", "driver_version": "10.02.09.100-k",
      "vendor_id": "0xc3d5", "device_id": "0x7120",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0210",
      "functions": [
        { "pci": "0000:81:00.0", "wwnn": "20:00:00:0e:1e:00:00:0a", "wwpn": "21:00:00:0e:1e:00:00:0a" },
        { "pci": "0000:81:00.1", "wwnn": "20:00:00:0e:1e:00:00:0b", "wwpn": "21:00:00:0e:1e:00:00:0b" } ] }
  ]
})";

std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void Host::HbaConf(const std::string &text) const { WriteFile("/etc/hba.conf", text); }

void Host::InstallLibrary(const std::string &path, const std::string &keys, bool partial) const
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(partial ? VTZ_MODULE_PARTIAL : VTZ_MODULE, path, fs::copy_options::overwrite_existing);
    WriteFile(path + ".keys", keys);
}

std::string Host::LibraryLog(const std::string &path) const { return ReadFile(path + ".log"); }

namespace {

void Mount(const char *src, const std::string &dst, const char *type, unsigned long flags, const std::string &data)
{
    if (::mount(src, dst.c_str(), type, flags, data.empty() ? nullptr : data.c_str()) != 0)
        throw std::runtime_error("cannot mount " + dst + ": " + std::strerror(errno));
}

void Scenario(const std::string &fleet_json, const std::function<void(const Host &)> &body)
{
    // The simulator makes the private namespaces and lays out the tree.
    dvsim::Sim sim(dvsim::Fleet::from_json(fleet_json));
    std::string scratch = sim.root() + "/inst";
    fs::create_directories(scratch);
    Mount("tmpfs", scratch, "tmpfs", 0, "");
    std::vector<std::string> mounted;
    int n = 0;
    for (const char *dir : {"/etc", "/usr/lib", "/usr/lib64"}) {
        if (!fs::is_directory(dir) || fs::is_symlink(dir))
            continue;
        std::string upper = scratch + "/upper" + std::to_string(n), work = scratch + "/work" + std::to_string(n);
        ++n;
        fs::create_directories(upper);
        fs::create_directories(work);
        Mount("overlay", dir, "overlay", 0, "lowerdir=" + std::string(dir) + ",upperdir=" + upper + ",workdir=" + work);
        mounted.push_back(dir);
    }
    Mount((sim.root() + "/.systree").c_str(), "/sys", nullptr, MS_BIND | MS_REC, "");
    mounted.push_back("/sys");
    std::string fleet_file = scratch + "/fleet.json";
    WriteFile(fleet_file, fleet_json);
    ::setenv("DVSIM_FLEET", fleet_file.c_str(), 1);

    Host host{sim.fleet(), scratch};
    body(host);

    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it)
        ::umount2(it->c_str(), MNT_DETACH);
    ::umount2(scratch.c_str(), MNT_DETACH);
}

} // namespace

void RunScenario(const std::string &fleet_json, const std::function<void(const Host &)> &body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        // Only what fails in the child counts: the parent may have failed
        // in an earlier scenario.
        const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        int first = result->total_part_count();
        try {
            Scenario(fleet_json, body);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "scenario: " << e.what();
        }
        std::fflush(stdout);
        std::fflush(stderr);
        bool failed = false;
        for (int i = first; i < result->total_part_count(); ++i)
            failed |= result->GetTestPartResult(i).failed();
        ::_exit(failed ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "scenario child ended with status 0x" << std::hex << status;
}

} // namespace insttest
