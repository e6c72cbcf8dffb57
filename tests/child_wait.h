// Waiting for a forked child with a deadline of real time. A child that
// outlives it is killed and reaped and reported as hung, so no test or sweep
// waits for a child without end, and a hang is told apart from the child's
// own end, a kill by a signal among them.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace childwait {

// What a test's forked child gets unless it says otherwise: far more than any
// child of a test takes on a loaded two-core machine, and well inside CTest's
// limit for the suite, so the hang is reported by name.
constexpr std::chrono::seconds kTestLimit{60};

struct Ended {
    bool hung = false;     // outlived the limit: killed (SIGKILL) by the wait
    int status = 0;        // the wait status; after the wait's own kill when hung
    struct rusage usage {}; // what the child used, its waited-for children included
    std::chrono::steady_clock::duration took{};

    bool exited(int code) const { return !hung && WIFEXITED(status) && WEXITSTATUS(status) == code; }
    bool signaled(int sig) const { return !hung && WIFSIGNALED(status) && WTERMSIG(status) == sig; }
    // "exited with 3", "ended by signal 6", "hung: killed after 60 s".
    std::string text() const
    {
        if (hung)
            return "hung: killed after " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + " s";
        if (WIFEXITED(status))
            return "exited with " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status))
            return "ended by signal " + std::to_string(WTERMSIG(status));
        return "wait status " + std::to_string(status);
    }
};

namespace detail {

// 1: ended and reaped; 0: still running; -1: no such child.
inline int reap(pid_t pid, Ended &e)
{
    for (;;) {
        const pid_t r = ::wait4(pid, &e.status, WNOHANG, &e.usage);
        if (r == pid)
            return 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

} // namespace detail

// Waits at most `limit` for child `pid` to end. A child still running then is
// killed with SIGKILL, reaped, and reported as hung. A pid that is no child
// of this process gives hung = false and status -1.
inline Ended wait_for(pid_t pid, std::chrono::milliseconds limit = kTestLimit)
{
    using clock = std::chrono::steady_clock;
    Ended e;
    const auto start = clock::now(), end = start + limit;
    // A descriptor of the child's end where the kernel has one; otherwise a
    // look every little while, growing to 10 ms.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        const int r = detail::reap(pid, e);
        if (r != 0) {
            if (r < 0)
                e.status = -1;
            break;
        }
        const auto now = clock::now();
        if (now >= end) {
            ::kill(pid, SIGKILL);
            while (::wait4(pid, &e.status, 0, &e.usage) < 0 && errno == EINTR) {
            }
            e.hung = true;
            break;
        }
        if (pidfd >= 0) {
            struct pollfd p {pidfd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
        }
    }
    e.took = clock::now() - start;
    if (pidfd >= 0)
        ::close(pidfd);
    return e;
}

// Looks every millisecond, at most `limit`, until `done()` holds; whether it
// did. For a test that waits on another thread of its own process.
template <class Done> bool until(Done done, std::chrono::milliseconds limit = kTestLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Waits at most `limit` for one byte that child `pid` sends through the read
// end `fd` of a pipe whose write end the caller no longer holds, so that a
// child that ends unheard is seen at once. Nothing when the byte came; else
// how the child ended, killed and reported hung when it was still running.
inline std::optional<Ended> read_byte(pid_t pid, int fd, std::chrono::milliseconds limit = kTestLimit)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now(), end = start + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        struct pollfd p {fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
        if (r > 0) {
            char c;
            ssize_t n;
            while ((n = ::read(fd, &c, 1)) < 0 && errno == EINTR) {
            }
            if (n == 1)
                return std::nullopt;
            break;
        }
        if ((r < 0 && errno != EINTR) || left <= 0)
            break;
    }
    // A child closes its descriptors a moment before it can be reaped.
    Ended e = wait_for(pid, std::chrono::seconds(1));
    e.took = clock::now() - start;
    return e;
}

} // namespace childwait
