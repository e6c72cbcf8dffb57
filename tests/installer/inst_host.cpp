/*
 * Runs each installer scenario in a forked child: the child builds a simulator from the fleet
 * JSON, wraps it in a Host, calls the test body, and exits 1 if any gtest part result recorded
 * after the fork failed. The parent waits for that child, allowing twice the per-program limit,
 * and a hang or a nonzero exit fails the current test. kTwoBoards is the default fleet: two
 * adapters of two PCI functions each.
 */
#include "tests/installer/inst_host.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

#include "sim/sim.h"
#include "tests/child_wait.h"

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

namespace {

// Sim and Host exist only for the body's call and are destroyed, Host first, before the child
// exits.
void Scenario(const std::string &fleet_json, const std::function<void(const Host &)> &body)
{
    // The simulator makes the private namespaces and lays out the tree.
    dvsim::Sim sim(dvsim::Fleet::from_json(fleet_json));
    Host host(sim, fleet_json);
    body(host);
}

} // namespace

void RunScenario(const std::string &fleet_json, const std::function<void(const Host &)> &body)
{
    // Flushing before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        // Only what fails in the child counts: the parent may have failed
        // in an earlier scenario.
        const ::testing::TestResult *result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
        // Parts the parent had already recorded are copied by the fork; counting starts after
        // them.
        int first = result->total_part_count();
        try {
            Scenario(fleet_json, body);
        } catch (const std::exception &e) {
            // An exception from the body becomes a failure, so the child still reaches its own
            // exit code.
            ADD_FAILURE() << "scenario: " << e.what();
        }
        // _exit skips stdio flushing, so the child flushes here.
        std::fflush(stdout);
        std::fflush(stderr);
        bool failed = false;
        for (int i = first; i < result->total_part_count(); ++i)
            failed |= result->GetTestPartResult(i).failed();
        ::_exit(failed ? 1 : 0);
    }
    // A scenario runs several programs, each waited for with kTestLimit:
    // twice that, so that a program's hang is reported by its own wait.
    const childwait::Ended e = childwait::wait_for(pid, 2 * childwait::kTestLimit);
    ASSERT_FALSE(e.hung) << "the scenario's child " << e.text();
    EXPECT_TRUE(e.exited(0)) << "scenario child ended with status 0x" << std::hex << e.status << " ("
                             << e.text() << ")";
}

} // namespace insttest
