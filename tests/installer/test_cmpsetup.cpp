// cmpsetup run as a process in a package folder on the installer's host:
// over a scripted "./ostrel" (chosen /q text, chosen exit or signal, its
// arguments recorded) and end to end over ostrel-sim. The suites are cut
// small (the engine's end, the command line, a run over the engine, its
// failures) so that CTest runs them side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child_wait.h"
#include "tests/installer/inst_host.h"

namespace fs = std::filesystem;
using insttest::Host;
using insttest::ReadFile;
using insttest::RunScenario;
using insttest::WriteFile;

namespace {

struct Result {
    int status = -1; // exit status, or -1 when it did not exit (a hang among them, which fails the test)
    std::string out, err;
};

// cmpsetup in `folder`. Sanitizer reports end a process with 99, which no
// mapping turns into a success, and show in the output the test checks.
Result Cmpsetup(const std::string &folder, std::vector<std::string> args)
{
    std::string out_file = folder + "/.out", err_file = folder + "/.err";
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // The engine's SIGINT must act, whatever the test runner ignores.
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGQUIT, SIG_DFL);
        if (::chdir(folder.c_str()) != 0)
            ::_exit(126);
        int o = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("ASAN_OPTIONS", "exitcode=99:detect_leaks=1", 1);
        ::setenv("LSAN_OPTIONS", "exitcode=99", 1);
        ::setenv("UBSAN_OPTIONS", "halt_on_error=1:exitcode=99:print_stacktrace=1", 1);
        std::vector<char *> argv{const_cast<char *>(CMPSETUP)};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(CMPSETUP, argv.data());
        ::_exit(127);
    }
    Result r;
    if (pid > 0) {
        const childwait::Ended e = childwait::wait_for(pid);
        if (e.hung) {
            std::string line = "cmpsetup";
            for (const std::string &a : args)
                line += " " + a;
            ADD_FAILURE() << line << " in " << folder << " " << e.text();
        } else if (WIFEXITED(e.status)) {
            r.status = WEXITSTATUS(e.status);
        }
    }
    r.out = ReadFile(out_file);
    r.err = ReadFile(err_file);
    fs::remove(out_file);
    fs::remove(err_file);
    return r;
}

void ExpectNoSanitizerReport(const std::string &text)
{
    for (const char *mark : {"Sanitizer", "runtime error:", "LeakSanitizer"})
        EXPECT_EQ(text.find(mark), std::string::npos) << text;
}

std::string Block(int instance, const char *port, const char *version)
{
    return std::string(70, '-') + "\nHBA Instance                   : " + std::to_string(instance) +
           "\nHBA Model                      : DV2742\nPort Name                      : " + port +
           "\nFlash Image (MBI) Version      : " + version + "\n";
}

// ---- a scripted engine ----

// Prints q.txt for "/q" (and removes itself when rm-after-q exists);
// otherwise writes a line to each output and ends as action.txt says: a
// number is its exit status, "kill:SIG" sends it SIG.
const char kFakeEngine[] = R"(#!/bin/sh
echo "$*" >> args.txt
if [ "$1" = "/q" ]; then
  cat q.txt
  [ -f rm-after-q ] && rm -f ./ostrel
  exit 0
fi
echo "engine output"
echo "engine error" >&2
read action < action.txt
case "$action" in
  kill:*) kill -s "${action#kill:}" $$; sleep 5; exit 42 ;;
  *) exit "$action" ;;
esac
)";

struct EngineCase {
    std::string action;
    int want;
    const char *engine_log; // what the component log says of the engine's end
};

// The engine's exit codes, each with the status cmpsetup ends with: `mapped`
// the codes it turns into one of its own statuses, else those it passes on.
std::vector<EngineCase> ExitCases(bool mapped)
{
    std::vector<EngineCase> cases;
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 16, 17, 18, 200, 201, 202, 254, 255};
    for (int code : codes) {
        int want = code;
        if (code == 0 || code == 201)
            want = 1;
        else if (code == 1)
            want = 3;
        else if ((code >= 2 && code <= 10) || code == 14 || code == 16 || code == 17 || code == 255)
            want = 7;
        if ((want != code) == mapped)
            cases.push_back({std::to_string(code), want, nullptr});
    }
    return cases;
}

// An engine ended by a signal.
std::vector<EngineCase> SignalCases()
{
    return {
        {"kill:KILL", 7, "ERROR! : The flash engine was ended by signal 9 (Killed)\n"},
        {"kill:SEGV", 7, "ERROR! : The flash engine was ended by signal 11 (Segmentation fault)\n"},
        {"kill:TERM", 7, "ERROR! : The flash engine was ended by signal 15 (Terminated)\n"},
        {"kill:INT", 7, "ERROR! : The flash engine was ended by signal 2 (Interrupt)\n"},
    };
}

const char kHead[] = "---------------------------------------------------\n"
                     "Loading references...done.\nPerforming discovery...\n";

void WriteReference(const std::string &folder, const std::string &devices)
{
    WriteFile(folder + "/reference.xml", "<?xml version=\"1.0\"?>\n<norsa_fchba_reference>\n  <devices>\n" + devices +
                                             "  </devices>\n</norsa_fchba_reference>\n");
}

std::string RefDevice(const char *id, const char *model, const char *boot)
{
    return std::string("    <device>\n      <type value=\"FC\"/>\n      <device_id value=\"") + id +
           "\"/>\n      <model value=\"" + model + "\"/>\n      <boot value=\"" + boot +
           "\"/>\n      <duration value=\"90\"/>\n    </device>\n";
}

// cmpsetup over a scripted engine that ends as each case says: its status, the
// component log and its own output.
void ExpectEngineEnds(const std::vector<EngineCase> &cases)
{
    RunScenario([&cases](const Host &h) {
        h.InstallVendor();
        std::string pkg = h.scratch + "/pkg";
        fs::create_directories(pkg);
        WriteReference(pkg, RefDevice("c3d5.7101.c3d5.0201", "DV2742", "02.00.00"));
        WriteFile(pkg + "/q.txt", Block(0, "21:00:00:0e:1e:00:00:01", "01.00.00"));
        for (const EngineCase &c : cases) {
            SCOPED_TRACE(c.action);
            WriteFile(pkg + "/ostrel", kFakeEngine);
            WriteFile(pkg + "/action.txt", c.action + "\n");
            fs::remove(pkg + "/args.txt");
            fs::remove("/var/vtz/Component.log");
            Result r = Cmpsetup(pkg, {});
            EXPECT_EQ(r.status, c.want);
            EXPECT_EQ(ReadFile(pkg + "/args.txt"), "/q\n\n");
            std::string log = ReadFile("/var/vtz/Component.log");
            std::string end = c.engine_log ? c.engine_log
                                           : "Flash Engine exit code: " + c.action + "\n";
            EXPECT_EQ(log, std::string(kHead) +
                               "Performing flash -- DO NOT INTERRUPT!\nExecuting flash engine: ./ostrel\n"
                               "engine output\nengine error\n" +
                               end + "Flash complete [" + std::to_string(c.want) + "]\n");
            // The engine's own lines go to the log only.
            std::string out = log;
            const std::string engine = "engine output\nengine error\n";
            out.erase(out.find(engine), engine.size());
            EXPECT_EQ(r.out, out);
            ExpectNoSanitizerReport(r.err);
        }
    });
}

// The suites are cut by theme so that CTest runs them side by side.
TEST(ProgramEngineExitMapped, ScriptedEngineExitStatuses)
{
    ExpectEngineEnds(ExitCases(true));
}

TEST(ProgramEngineExitKept, ScriptedEngineExitStatuses)
{
    ExpectEngineEnds(ExitCases(false));
}

TEST(ProgramEngineSignal, ScriptedEngineEndedBySignal)
{
    ExpectEngineEnds(SignalCases());
}

TEST(ProgramCommandLine, ScriptedEngineSwitchesAndAMissingEngine)
{
    RunScenario([](const Host &h) {
        h.InstallVendor();
        std::string pkg = h.scratch + "/pkg";
        fs::create_directories(pkg);
        WriteReference(pkg, RefDevice("c3d5.7101.c3d5.0201", "DV2742", "01.00.00"));
        // Installed as the package brings it: nothing runs unless forced.
        WriteFile(pkg + "/q.txt", Block(0, "21-00-00-0E-1E-00-00-01", "01.00.00"));
        WriteFile(pkg + "/action.txt", "0\n");
        struct Case {
            std::vector<std::string> args;
            int want;
            const char *engine_args; // after "/q"
            const char *command;     // as logged
        };
        const Case cases[] = {
            {{}, 3, "", nullptr},
            {{"/s", "/e"}, 1, "/s /f\n", "./ostrel /s /f"},
            {{"-g", "-s"}, 1, "/s /f\n", "./ostrel /s /f"},
            {{"/f"}, 1, "/f\n", "./ostrel /f"},
        };
        for (const Case &c : cases) {
            WriteFile(pkg + "/ostrel", kFakeEngine);
            fs::remove(pkg + "/args.txt");
            fs::remove("/var/vtz/Component.log");
            Result r = Cmpsetup(pkg, c.args);
            EXPECT_EQ(r.status, c.want);
            EXPECT_EQ(ReadFile(pkg + "/args.txt"), std::string("/q\n") + c.engine_args);
            std::string log = ReadFile("/var/vtz/Component.log");
            if (c.command)
                EXPECT_NE(log.find(std::string("Executing flash engine: ") + c.command + "\n"), std::string::npos);
            else
                EXPECT_EQ(log, std::string(kHead) + "NOTICE : No operation was done.\n");
            // Quiet: nothing on the console, everything in the log.
            bool quiet = std::find(c.args.begin(), c.args.end(), "/s") != c.args.end() ||
                         std::find(c.args.begin(), c.args.end(), "-s") != c.args.end();
            if (quiet)
                EXPECT_EQ(r.out, "");
            else
                EXPECT_EQ(r.out.substr(0, 60), log.substr(0, 60));
        }

        // The engine gone after "/q": the shell's 127 is passed on.
        WriteFile(pkg + "/ostrel", kFakeEngine);
        WriteFile(pkg + "/rm-after-q", "");
        fs::remove("/var/vtz/Component.log");
        Result r = Cmpsetup(pkg, {"/f"});
        EXPECT_EQ(r.status, 127);
        std::string log = ReadFile("/var/vtz/Component.log");
        EXPECT_NE(log.find("not found\nFlash Engine exit code: 127\nFlash complete [127]\n"), std::string::npos) << log;
        ExpectNoSanitizerReport(r.err);
    });
}

TEST(ProgramCommandLine, CommandLineErrorsAndHelp)
{
    RunScenario([](const Host &h) {
        h.InstallVendor();
        std::string pkg = h.scratch + "/pkg";
        fs::create_directories(pkg);
        WriteReference(pkg, "");
        Result r = Cmpsetup(pkg, {"/s", "/d"});
        EXPECT_EQ(r.status, 7);
        EXPECT_NE(r.out.find("[path]\nERROR! : Failed to parse command line\n"), std::string::npos) << r.out;
        EXPECT_EQ(ReadFile("/var/vtz/Component.log"), "");
        r = Cmpsetup(pkg, {"/d", "out.xml", "/h", "/f"});
        EXPECT_EQ(r.status, 3);
        EXPECT_FALSE(fs::exists(pkg + "/out.xml"));
        EXPECT_EQ(r.out.rfind("RQXXXXXX.tarox [options]\n", 0), 0u);
        EXPECT_EQ(ReadFile("/var/vtz/Component.log"), "");
    });
}

// ---- end to end over ostrel-sim ----

// Two adapters that the reference names (the first with virtual ports, so
// the engine's instance numbers skip) and one that it does not.
const char kFleet[] = R"({
  "adapters": [
    { "serial_num": "DV16000001", "model_name": "DV2692", "model_desc": "Dual port 16 Gb FC adapter",
      "vendor_id": "0xc3d5", "device_id": "0x7520",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0171",
      "functions": [
        { "pci": "0000:05:00.0", "wwnn": "20:00:00:0e:1e:16:00:01", "wwpn": "21:00:00:0e:1e:16:00:01",
          "vports": [
            { "wwnn": "20:01:00:0e:1e:16:00:01", "wwpn": "21:01:00:0e:1e:16:00:01", "port_id": "0x010201" },
            { "wwnn": "20:02:00:0e:1e:16:00:01", "wwpn": "21:02:00:0e:1e:16:00:01", "port_id": "0x010202" } ] },
        { "pci": "0000:05:00.1", "wwnn": "20:00:00:0e:1e:16:00:02", "wwpn": "21:00:00:0e:1e:16:00:02" } ] },
    { "serial_num": "DV80000001", "model_name": "DV2562", "model_desc": "Dual port 8 Gb FC adapter",
      "vendor_id": "0xc3d5", "device_id": "0x7380",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x0141",
      "functions": [
        { "pci": "0000:04:00.0", "wwnn": "20:00:00:0e:1e:80:00:01", "wwpn": "21:00:00:0e:1e:80:00:01" } ] },
    { "serial_num": "DV64000001", "model_name": "DV2872", "model_desc": "Dual port 64 Gb FC adapter",
      "vendor_id": "0xc3d5", "device_id": "0x7800", "transport": "sysfs-bsg",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x02e1",
      "functions": [
        { "pci": "0000:81:00.0", "wwnn": "20:00:00:0e:1e:64:00:01", "wwpn": "21:00:00:0e:1e:64:00:01" } ] }
  ]HOST
})";

std::string Fleet(const std::string &host = "")
{
    std::string f = kFleet;
    return f.replace(f.find("HOST"), 4, host);
}

const char kAdapters[] = "0x0141,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                         "0x0171,0xC3D5,T25,Dual port 16 Gb FC adapter,TRUE\n"
                         "0x02E1,0xC3D5,T27,Dual port 64 Gb FC adapter,TRUE\n";
const char kControl[] = "0x0141,0xC3D5,DV2562,3.30,6.02,4.03,5.09.01,DV2562.mbi,2.10.01\n"
                        "0x0171,0xC3D5,DV2692,3.65,7.10,4.05,8.08.232,DV2692.mbi,3.02.05\n"
                        "0x02E1,0xC3D5,DV2872,3.72,7.30,0,9.12.02,DV2872.mbi,4.01.00\n";

// A package folder: reference.xml, both properties files, ostrel-sim as ./ostrel.
void Package(const std::string &pkg)
{
    fs::create_directories(pkg);
    WriteReference(pkg, RefDevice("c3d5.7520.c3d5.0171", "DV2692", "3.02.05") +
                            RefDevice("c3d5.7800.c3d5.02e1", "DV2872", "4.01.00"));
    WriteFile(pkg + "/adapters.properties", kAdapters);
    WriteFile(pkg + "/ostrel.properties", kControl);
    fs::copy_file(OSTREL_SIM, pkg + "/ostrel", fs::copy_options::overwrite_existing);
}

std::string Item(const char *id, const char *model, const char *version)
{
    return std::string("    <device>\n      <device_id value=\"") + id + "\"/>\n      <product_id value=\"" + model +
           "\"/>\n      <busnumber value=\"\"/>\n      <funcnumber value=\"\"/>\n      <fw_item>\n"
           "        <type value=\"Multiboot Image\"/>\n        <firmware_id value=\"\"/>\n"
           "        <version value=\"" + version + "\"/>\n        <active_version value=\"N/A\"/>\n"
           "        <action value=\"upgrade\"/>\n        <duration value=\"90\"/>\n"
           "        <message value=\"\"/>\n        <shared value=\"no\"/>\n      </fw_item>\n    </device>\n";
}

const std::string kDiscoveryXml = "<?xml version=\"1.0\"?>\n<kz_rom_discovery version=\"2.0.0.0\">\n"
                                  "  <type value=\"FC\"/>\n  <alt_name value=\"\"/>\n  <version value=\"\"/>\n"
                                  "  <takes_effect value=\"\"/>\n  <devices>\n" +
                                  Item("c3d5.7520.c3d5.0171", "DV2692", "3.02.05") +
                                  Item("c3d5.7800.c3d5.02e1", "DV2872", "4.01.00") +
                                  "  </devices>\n</kz_rom_discovery>\n";

struct EndCase {
    const char *name;
    std::vector<std::string> args;
    int want;
    const char *log_has;
};

TEST(EndToEnd, OverTheEngine)
{
    RunScenario(Fleet(), [](const Host &h) {
        h.InstallVendor();
        // A package folder outside /tmp and one under it (a private tmpfs).
        // Where the test's own tree lies under /tmp, a tmpfs there would hide
        // the programs, and the scratch folder is under /tmp already.
        const bool own_under_tmp = std::string(OSTREL_SIM).rfind("/tmp/", 0) == 0;
        std::vector<std::string> pkgs = {own_under_tmp ? std::string("/var/vtz/package") : h.scratch + "/package"};
        if (!own_under_tmp) {
            ASSERT_EQ(::mount("tmpfs", "/tmp", "tmpfs", 0, nullptr), 0);
            pkgs.push_back("/tmp/package");
        }
        for (const std::string &pkg : pkgs) {
            SCOPED_TRACE(pkg);
            Package(pkg);
            fs::remove("/var/vtz/Component.log");
            Result r = Cmpsetup(pkg, {"/d", "out.xml"});
            EXPECT_EQ(r.status, 3);
            EXPECT_EQ(ReadFile(pkg + "/out.xml"), kDiscoveryXml);
            std::string log = ReadFile("/var/vtz/Component.log");
            EXPECT_EQ(log, std::string(kHead) + "Generating self-discovery XML...done.\n");
            ExpectNoSanitizerReport(r.err);

            // The family drivers are stand-ins: every update fails, 2.
            fs::remove("/var/vtz/Component.log");
            r = Cmpsetup(pkg, {"/f"});
            EXPECT_EQ(r.status, 7);
            log = ReadFile("/var/vtz/Component.log");
            EXPECT_NE(log.find("Executing flash engine: ./ostrel /f\n"), std::string::npos);
            EXPECT_NE(log.find("Flash Engine exit code: 2\nFlash complete [7]\n"), std::string::npos) << log;
            ExpectNoSanitizerReport(log + r.err);

            struct Broken {
                const char *remove;
                int engine;
            };
            for (Broken b : {Broken{"adapters.properties", 5}, Broken{"ostrel.properties", 4}}) {
                fs::remove(pkg + "/" + b.remove);
                fs::remove("/var/vtz/Component.log");
                r = Cmpsetup(pkg, {});
                EXPECT_EQ(r.status, 7) << b.remove;
                log = ReadFile("/var/vtz/Component.log");
                EXPECT_NE(log.find("Flash Engine exit code: " + std::to_string(b.engine) + "\nFlash complete [7]\n"),
                          std::string::npos)
                    << log;
                ExpectNoSanitizerReport(log + r.err);
                Package(pkg);
            }

            // The engine sees none of the inventory's adapters: 8.
            WriteFile(pkg + "/empty.json", "{ \"adapters\": [] }");
            fs::copy_file(OSTREL_SIM, pkg + "/ostrel-sim", fs::copy_options::overwrite_existing);
            WriteFile(pkg + "/ostrel", "#!/bin/sh\nDVSIM_FLEET=\"$PWD/empty.json\" exec ./ostrel-sim \"$@\"\n");
            fs::remove("/var/vtz/Component.log");
            r = Cmpsetup(pkg, {});
            EXPECT_EQ(r.status, 7);
            log = ReadFile("/var/vtz/Component.log");
            EXPECT_NE(log.find("Flash Engine exit code: 8\nFlash complete [7]\n"), std::string::npos) << log;
            ExpectNoSanitizerReport(log + r.err);
        }
    });
}

TEST(EndToEndFailures, NoInventory)
{
    RunScenario(Fleet(), [](const Host &h) {
        std::string pkg = h.scratch + "/package";
        Package(pkg);
        Result r = Cmpsetup(pkg, {"/f"});
        EXPECT_EQ(r.status, 7);
        EXPECT_EQ(ReadFile("/var/vtz/Component.log"), std::string(kHead) + "WARNING! : No supported adapters found.\n");
    });
}

TEST(EndToEndFailures, EngineNotRoot)
{
    RunScenario(Fleet(R"(, "host": { "root": false })"), [](const Host &h) {
        h.InstallVendor();
        std::string pkg = h.scratch + "/package";
        Package(pkg);
        Result r = Cmpsetup(pkg, {});
        EXPECT_EQ(r.status, 3);
        std::string log = ReadFile("/var/vtz/Component.log");
        EXPECT_NE(log.find("Flash Engine exit code: 1\nFlash complete [3]\n"), std::string::npos) << log;
    });
}

// A signal at a call that only the update run makes (the open of the control
// file), so "/q" still answers: a kill ends the engine; an interrupt is
// acted on between the update run's steps, before any adapter is begun.
TEST(EndToEndFailures, EngineSignalledDuringTheUpdateRun)
{
    struct Case {
        int signal;
        int status;
        const char *log;
    };
    // An interrupt before any adapter is begun ends the engine with 1:
    // nothing was written, so nothing is done.
    const Case cases[] = {
        {SIGKILL, 7, "ERROR! : The flash engine was ended by signal 9 (Killed)\nFlash complete [7]\n"},
        {SIGTERM, 7, "ERROR! : The flash engine was ended by signal 15 (Terminated)\nFlash complete [7]\n"},
        {SIGINT, 3, "Flash Engine exit code: 1\nFlash complete [3]\n"},
    };
    // The scratch folder's path is known only inside the scenario; the fault
    // names the control file by the engine's own path, under a fixed folder.
    const std::string pkg = "/var/vtz/package";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.signal);
        std::string fault = R"(, "faults": [ { "call": "open:)" + pkg + R"(/ostrel.properties", "kind": "kill", "signal": )" +
                            std::to_string(c.signal) + " } ]";
        RunScenario(Fleet(fault), [&pkg, &c](const Host &h) {
            h.InstallVendor();
            Package(pkg);
            Result r = Cmpsetup(pkg, {"/f"});
            EXPECT_EQ(r.status, c.status);
            std::string log = ReadFile("/var/vtz/Component.log");
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
            EXPECT_NE(log.find("Executing flash engine: ./ostrel /f\n"), std::string::npos);
        });
    }
}

} // namespace
