// Two writers of one host file in two processes at once. The first child is
// held by a `hold` fault on the rename of the file, inside its
// read-change-rename; the second starts only then, and the first goes on
// once the second has finished or found the writers' lock taken. Without the
// lock the second's change is certain to be renamed away by the first.
//
// fork copies only the calling thread: a lock that another thread holds at
// that moment (the allocator's, the simulator's) stays held in the child for
// good, so the device API's event thread is stopped before the first fork.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "sdmapi/dv_core.h"
#include "sim/sim.h"

namespace hostrace {

struct Outcome {
    int first = -1, second = -1; // each child's call result as its exit status: 0, 1 (failed), else broken
};

inline int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 99; }

inline Outcome race(dvsim::Sim &sim, const std::string &held_rename, const std::function<bool()> &first,
                    const std::function<bool()> &second)
{
    Outcome out;
    dvapi_stop_event_thread();
    const uint32_t held = sim.held(), refused = sim.lock_refusals();
    pid_t a = ::fork();
    if (a == 0) {
        sim.faults().add("rename:" + held_rename, dvsim::Fault::hold());
        ::_exit(first() ? 0 : 1);
    }
    if (a < 0)
        return out;
    if (!sim.wait_held(held + 1)) {
        sim.release_holds();
        int st = 0;
        ::waitpid(a, &st, 0);
        return out;
    }
    pid_t b = ::fork();
    if (b == 0)
        ::_exit(second() ? 0 : 1);
    int sb = 0;
    bool b_done = b < 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!b_done && sim.lock_refusals() == refused && std::chrono::steady_clock::now() < end) {
        if (::waitpid(b, &sb, WNOHANG) == b)
            b_done = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim.release_holds();
    int sa = 0;
    ::waitpid(a, &sa, 0);
    if (!b_done)
        ::waitpid(b, &sb, 0);
    out.first = exit_status(sa);
    out.second = b < 0 ? -1 : exit_status(sb);
    return out;
}

} // namespace hostrace
