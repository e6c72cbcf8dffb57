// A flash-update session whose time runs out before its end.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "sim/sim.h"

namespace drvtest {

// Past the simulated driver's lease of a flash-update token.
constexpr unsigned kPastLease = 901;

// The next request under `key` is held, after the device API has checked the
// session's token for it, while the simulator's clock moves past the lease:
// the request then goes on, and the session's end is answered "session
// expired". Name a request that comes after the session's last one that needs
// the token.
class LeaseRunsOut {
public:
    LeaseRunsOut(dvsim::Sim &sim, const std::string &key) : sim_(sim) {
        const uint32_t held = sim.held();
        sim.faults().add(key, dvsim::Fault::hold(1));
        // No limit of real time on the wait: a run slowed by a loaded machine
        // still has its clock moved. A run that never reaches the request is
        // let go by the destructor.
        waiter_ = std::thread([this, held] {
            while (!done_.load()) {
                if (sim_.wait_held(held + 1, 50)) {
                    sim_.advance(kPastLease);
                    break;
                }
            }
            sim_.release_holds();
        });
    }
    ~LeaseRunsOut() {
        done_.store(true);
        waiter_.join();
    }
    LeaseRunsOut(const LeaseRunsOut &) = delete;
    LeaseRunsOut &operator=(const LeaseRunsOut &) = delete;

private:
    dvsim::Sim &sim_;
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

}  // namespace drvtest
