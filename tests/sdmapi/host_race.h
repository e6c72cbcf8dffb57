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
#include "tests/child_wait.h"

namespace hostrace {

struct Outcome {
    int first = -1, second = -1; // each child's call result as its exit status: 0, 1 (failed), else broken
    std::string ends;            // how each child ended, a hang among them, for the assertions
};

inline int exit_status(const childwait::Ended &e)
{
    return !e.hung && WIFEXITED(e.status) ? WEXITSTATUS(e.status) : 99;
}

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
    const std::string first_name = "the first writer (held in the rename of " + held_rename + ") ";
    if (a < 0) {
        out.ends = first_name + "not forked";
        return out;
    }
    if (!sim.wait_held(held + 1)) {
        sim.release_holds();
        out.ends = first_name + "never held, then " + childwait::wait_for(a).text();
        return out;
    }
    pid_t b = ::fork();
    if (b == 0)
        ::_exit(second() ? 0 : 1);
    childwait::Ended eb;
    bool b_done = b < 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!b_done && sim.lock_refusals() == refused && std::chrono::steady_clock::now() < end) {
        if (::waitpid(b, &eb.status, WNOHANG) == b)
            b_done = true;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sim.release_holds();
    const childwait::Ended ea = childwait::wait_for(a);
    if (!b_done)
        eb = childwait::wait_for(b);
    out.first = exit_status(ea);
    out.second = b < 0 ? -1 : exit_status(eb);
    out.ends = first_name + ea.text() + ", the second writer " + (b < 0 ? "not forked" : eb.text());
    return out;
}

} // namespace hostrace
