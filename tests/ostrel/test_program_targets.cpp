// ostrel-sim over ports with remote ports and LUNs: the engine leaves the
// targets alone. It sends no SCSI, CT or ELS request, makes no more calls into
// the kernel than without the remote ports, and prints the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_passthru.h"
#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ostreltest::WriteFile;

// Two remote ports behind one local port: a target with LUNs 0 and 5 and one
// with LUN 0, each with its block and generic nodes. `tag` keeps the WWNs of
// each adapter apart.
std::string targets_rports(char tag)
{
    const std::string t(1, tag);
    return R"(, "rports": [
      {"wwnn":"20:00:00:11:22:33:4)" + t + R"(:01","wwpn":"21:00:00:11:22:33:4)" + t + R"(:01","port_id":"0x010300",
       "luns":[{"lun":0,"block":"sd)" + t + R"(a","generic":"sg1)" + t + R"("},
               {"lun":5,"block":"sd)" + t + R"(b","generic":"sg2)" + t + R"("}]},
      {"wwnn":"20:00:00:11:22:33:4)" + t + R"(:02","wwpn":"21:00:00:11:22:33:4)" + t + R"(:02","port_id":"0x010400",
       "luns":[{"lun":0,"block":"sd)" + t + R"(c","generic":"sg3)" + t + R"("}]}])";
}

// A Gresk on sysfs with bsg, or a Tolva behind the ioctl node; with or
// without the remote ports.
std::string targets_fleet(bool ioctl, bool rports)
{
    if (ioctl)
        return R"({"adapters":[
 {"serial_num":"SNI","model_name":"DV2690","device_id":"0x7521","driver":"dvfcdrv","transport":"ioctl-new",
  "functions":[{"pci":"0000:08:00.0","host":8,"wwnn":"20:00:00:0e:1e:00:00:08","wwpn":"21:00:00:0e:1e:00:00:08")" +
               (rports ? targets_rports('8') : "") + "}]}]}";
    return R"({"adapters":[
 {"serial_num":"SNK","model_name":"DV2872","device_id":"0x7800","subsystem_device_id":"0x02e1",
  "functions":[{"pci":"0000:05:00.0","wwnn":"20:00:00:0e:1e:00:00:05","wwpn":"21:00:00:0e:1e:00:00:05")" +
           (rports ? targets_rports('5') : "") + "}]}]}";
}

std::string targets_read(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The counts of the calls a request to a node makes (opening, asking and
// closing it); the others, the clock and the waits among them, vary with the
// run's timing.
std::string targets_node_calls(const std::string &calls)
{
    std::istringstream lines(calls);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, line.find(' '));
        if (name == "open" || name == "close" || name == "read" || name == "write" || name == "ioctl")
            kept += line + "\n";
    }
    return kept;
}

// One run with the simulator's request log and per-call counts.
struct TargetsRun {
    Outcome outcome;
    std::string requests;
    std::string calls;
};

TargetsRun targets_run(const std::vector<std::string> &args, const std::string &fleet)
{
    std::remove("requests.txt");
    std::remove("calls.txt");
    ::setenv("DVSIM_REQUESTS", "requests.txt", 1);
    ::setenv("DVSIM_CALLS", "calls.txt", 1);
    TargetsRun run{RunOstrel(args, fleet), "", ""};
    ::unsetenv("DVSIM_REQUESTS");
    ::unsetenv("DVSIM_CALLS");
    run.requests = targets_read("requests.txt");
    run.calls = targets_node_calls(targets_read("calls.txt"));
    return run;
}

TEST(OstrelTargets, RemotePortsDrawNoRequestAndChangeNothing)
{
    testsupport::TmpWorkDir pkg;
    WriteFile("adapters.properties", "# supported adapters\n");
    WriteFile("ostrel.properties", "0x02E1,0xC3D5,DV2872,3.72,7.30,0,9.12.02,DV2872.mbi,4.01.00\n");
    for (bool ioctl : {false, true}) {
        for (const std::vector<std::string> &args : {std::vector<std::string>{"/q"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(std::string(ioctl ? "ioctl" : "sysfs") + (args.empty() ? " default run" : " /q"));
            const TargetsRun bare = targets_run(args, targets_fleet(ioctl, false));
            const TargetsRun with = targets_run(args, targets_fleet(ioctl, true));
            EXPECT_EQ(with.outcome.status, bare.outcome.status);
            EXPECT_EQ(with.outcome.out, bare.outcome.out);
            EXPECT_EQ(with.outcome.err, bare.outcome.err);
            // The driver saw the same requests, in the same order, and none of
            // them a pass-through.
            ASSERT_FALSE(with.requests.empty()) << "the run reached the driver";
            EXPECT_EQ(with.requests, bare.requests);
            std::istringstream lines(with.requests);
            for (std::string face, number, sub; lines >> face >> number;) {
                if (face != "ioctl")
                    continue;
                lines >> sub;
                const unsigned long n = std::stoul(number, nullptr, 16);
                EXPECT_NE(n, DV_CC_CT_PASSTHRU) << sub;
                EXPECT_NE(n, DV_CC_SCSI_PASSTHRU) << sub;
                EXPECT_NE(n, DV_CC_ELS_PASSTHRU) << sub;
            }
            // A SCSI command on a generic node, or a CT or ELS request on the
            // bsg node, would open or ask the kernel more.
            ASSERT_FALSE(with.calls.empty());
            EXPECT_EQ(with.calls, bare.calls);
        }
    }
}

} // namespace
