// sim-run: runs one command over the simulated adapters of the fleet file that
// $DVSIM_FLEET names, for benchmarks that compare the engine with another
// reader of the same tree. The command runs as a child in the simulator's
// namespaces with SYSFS_PATH naming the simulated sysfs; sim-run gives its exit
// status (125 when the fleet cannot be set up, 127 when the command cannot run).
// When $DVSIM_CPU names a file, the command's processor time (its process
// and the children it waited for) is written to it in milliseconds.
//
// With "--installer" first, the command runs on the installer's host over the
// fleet (sim/insthost.h): the vendor library at /usr/lib/libdvsdm.so named by
// /etc/hba.conf, the fleet's sysfs tree over /sys, a tmpfs on /var/vtz. The
// command runs in the working folder.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/insthost.h"

int main(int argc, char **argv) {
    constexpr int kSetupFailed = 125;
    const char *fleetFile = std::getenv("DVSIM_FLEET");
    const bool installer = argc > 1 && std::string(argv[1]) == "--installer";
    char **command = argv + (installer ? 2 : 1);
    if (!*command || !fleetFile || !*fleetFile) {
        std::fputs("usage: DVSIM_FLEET=<fleet file> sim-run [--installer] <command> [<argument>...]\n", stderr);
        return kSetupFailed;
    }
    std::unique_ptr<dvsim::Sim> sim;
    std::unique_ptr<dvsim::InstallerHost> host;
    try {
        const std::string fleetPath = std::filesystem::absolute(fleetFile).string();
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_file(fleetPath));
        if (installer) {
            host = std::make_unique<dvsim::InstallerHost>(*sim, dvsim::ReadTextFile(fleetPath));
            host->InstallVendor();
            // The fleet file itself, so that its relative blob files resolve.
            ::setenv("DVSIM_FLEET", fleetPath.c_str(), 1);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sim-run: %s\n", e.what());
        return kSetupFailed;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("sim-run: fork");
        return kSetupFailed;
    }
    if (pid == 0) {
        ::execvp(command[0], command);
        std::fprintf(stderr, "sim-run: cannot run %s\n", command[0]);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) {
            std::perror("sim-run: wait4");
            return kSetupFailed;
        }
    if (const char *cpu = std::getenv("DVSIM_CPU"); cpu && *cpu)
        dvsim::write_cpu_ms(std::filesystem::absolute(cpu).string(), dvsim::cpu_seconds(usage));
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
