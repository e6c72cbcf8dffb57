// Locks that a fork must not split. A process that forks while another of
// its threads holds a mutex gives a child whose copy of that mutex stays held
// for good: the thread that would release it does not exist there. Every
// mutex registered here is taken before the process forks (all of them
// together, whatever order the other threads take them in) and released after
// it, in the parent and in the child, so the child finds each one free.
#pragma once

#include <cstdint>
#include <mutex>

void dv_fork_lock_add(std::mutex *m);
void dv_fork_lock_remove(std::mutex *m);

// How often a fork of this process found a registered mutex held by another
// thread and waited for its release.
uint64_t dv_fork_lock_waits();

// Registers `m` for the guard's lifetime; declared right after the mutex it
// guards, so that it goes first.
class dv_fork_guard {
public:
    explicit dv_fork_guard(std::mutex &m) : m_(m) { dv_fork_lock_add(&m_); }
    ~dv_fork_guard() { dv_fork_lock_remove(&m_); }
    dv_fork_guard(const dv_fork_guard &) = delete;
    dv_fork_guard &operator=(const dv_fork_guard &) = delete;

private:
    std::mutex &m_;
};
