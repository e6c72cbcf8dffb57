#include "dv_forklock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <pthread.h>
#include <thread>
#include <vector>

namespace {

// How long a fork waits for a registered mutex before it goes on without it:
// one held that long is held by the forking thread itself or by a thread that
// is stuck, and a child that needs it will hang where its parent's wait for
// it can see.
constexpr auto kGiveUp = std::chrono::seconds(30);

struct fork_registry {
    std::mutex mu;
    std::vector<std::mutex *> locks;
    std::vector<std::mutex *> taken; // by the fork in progress, in order
    std::atomic<uint64_t> waits{0};
};

// Never destroyed: the guards of static objects unregister after main.
fork_registry &registry()
{
    static fork_registry *r = new fork_registry;
    return *r;
}

// Takes every registered mutex. A mutex another thread holds is never waited
// for while others are held: all are let go, the holder is given time, and
// the round starts again. So no order of taking them can deadlock with a
// thread that holds one and waits for another.
void before_fork()
{
    fork_registry &r = registry();
    const auto give_up = std::chrono::steady_clock::now() + kGiveUp;
    for (unsigned round = 0;; ++round) {
        r.mu.lock();
        r.taken.clear();
        r.taken.reserve(r.locks.size());
        std::mutex *busy = nullptr;
        for (std::mutex *m : r.locks) {
            if (!m->try_lock()) {
                busy = m;
                break;
            }
            r.taken.push_back(m);
        }
        if (!busy)
            return;
        if (std::chrono::steady_clock::now() >= give_up) {
            // The rest, as far as they are free; the child may hang on this one.
            for (auto it = std::find(r.locks.begin(), r.locks.end(), busy) + 1; it != r.locks.end(); ++it)
                if ((*it)->try_lock())
                    r.taken.push_back(*it);
            std::fprintf(stderr, "fork: a lock (%p) stayed held for %lld s; forking without it\n",
                         static_cast<void *>(busy), static_cast<long long>(kGiveUp.count()));
            return;
        }
        for (auto it = r.taken.rbegin(); it != r.taken.rend(); ++it)
            (*it)->unlock();
        r.taken.clear();
        r.mu.unlock();
        r.waits.fetch_add(1);
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void after_fork()
{
    fork_registry &r = registry();
    for (auto it = r.taken.rbegin(); it != r.taken.rend(); ++it)
        (*it)->unlock();
    r.taken.clear();
    r.mu.unlock();
}

} // namespace

void dv_fork_lock_add(std::mutex *m)
{
    static std::once_flag handlers;
    std::call_once(handlers, [] { ::pthread_atfork(before_fork, after_fork, after_fork); });
    fork_registry &r = registry();
    std::lock_guard lk(r.mu);
    r.locks.push_back(m);
}

void dv_fork_lock_remove(std::mutex *m)
{
    fork_registry &r = registry();
    std::lock_guard lk(r.mu);
    auto it = std::find(r.locks.rbegin(), r.locks.rend(), m);
    if (it != r.locks.rend())
        r.locks.erase(std::next(it).base());
}

uint64_t dv_fork_lock_waits() { return registry().waits.load(); }
