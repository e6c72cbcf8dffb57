// sim-run: runs one command over the simulated adapters of the fleet file that
// $DVSIM_FLEET names, for benchmarks that compare the engine with another
// reader of the same tree. The command runs as a child in the simulator's
// namespaces with SYSFS_PATH naming the simulated sysfs; sim-run gives its exit
// status (125 when the fleet cannot be set up, 127 when the command cannot run).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "sim/sim.h"

int main(int argc, char **argv) {
    constexpr int kSetupFailed = 125;
    const char *fleetFile = std::getenv("DVSIM_FLEET");
    if (argc < 2 || !fleetFile || !*fleetFile) {
        std::fputs("usage: DVSIM_FLEET=<fleet file> sim-run <command> [<argument>...]\n", stderr);
        return kSetupFailed;
    }
    std::unique_ptr<dvsim::Sim> sim;
    try {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_file(fleetFile));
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
        ::execvp(argv[1], argv + 1);
        std::fprintf(stderr, "sim-run: cannot run %s\n", argv[1]);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            std::perror("sim-run: waitpid");
            return kSetupFailed;
        }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
