/*
 * Counts calls through the OS-call table without changing what they do. The constructor fills its
 * own table so that every entry is a `Counted::call` wrapper, which bumps that entry's atomic
 * counter and then forwards to the inner table's same entry. It then installs that table in place
 * of the previous one. The counters and the inner table are file-wide statics, so they are shared
 * by whichever counter is live, and the destructor puts the previous table back. `counts`,
 * `count`, `total` and `report` only read those counters.
 */
#include "sim/seamcount.h"

#include <array>
#include <atomic>
#include <stdexcept>

namespace dvsim {
namespace {

// Every entry of dv_os_calls, in declaration order.
#define DVSIM_SEAM_ENTRIES(X)                                                                                      \
    X(open) X(close) X(read) X(write) X(lseek) X(stat) X(lstat) X(fstat) X(readlink) X(mkdir) X(mknod) X(unlink)   \
    X(rename) X(ftruncate) X(fsync) X(flock) X(getcwd) X(access) X(opendir) X(readdir) X(closedir) X(ioctl)        \
    X(socket) X(bind) X(setsockopt) X(sendmsg) X(recvmsg) X(semget) X(semop) X(semctl) X(mmap) X(munmap) X(msync)  \
    X(popen) X(pclose) X(system) X(uname) X(getuid) X(geteuid) X(getpid) X(kill) X(thread_create) X(time)          \
    X(gettimeofday) X(localtime_r) X(sleep) X(sleep_or_stop) X(usleep) X(getenv)

enum Entry : size_t {
#define X(name) k_##name,
    DVSIM_SEAM_ENTRIES(X)
#undef X
    kEntries
};

// An entry added to the table but not here would pass uncounted.
static_assert(sizeof(dv_os_calls) == kEntries * sizeof(void (*)()), "a seam entry is missing from the count");

constexpr const char *kNames[kEntries] = {
#define X(name) #name,
    DVSIM_SEAM_ENTRIES(X)
#undef X
};

std::array<std::atomic<uint64_t>, kEntries> s_counts;
const dv_os_calls *s_inner = nullptr;

template <size_t I, auto Member, typename F> struct Counted;
// The specialization takes the return and argument types from the entry's function-pointer type,
// so `call` has exactly the entry's signature and fits straight into the table.
template <size_t I, auto Member, typename R, typename... A> struct Counted<I, Member, R (*)(A...)> {
    static R call(A... args)
    {
        // Relaxed order is enough, since the counts are only summed and never order other memory.
        s_counts[I].fetch_add(1, std::memory_order_relaxed);
        return (s_inner->*Member)(args...);
    }
};

#define DVSIM_COUNTED(name) Counted<k_##name, &dv_os_calls::name, decltype(dv_os_calls::name)>::call

} // namespace

SeamCounter::SeamCounter(const dv_os_calls &inner)
{
    // The counters and `s_inner` are shared by every instance, so a second live counter would
    // overwrite the first one's inner table.
    if (s_inner)
        throw std::runtime_error("dvsim: only one seam counter at a time");
    s_inner = &inner;
    // Reset so that each new counter starts from zero after an earlier one.
    for (auto &c : s_counts)
        c.store(0);
#define X(name) table_.name = DVSIM_COUNTED(name);
    DVSIM_SEAM_ENTRIES(X)
#undef X
    prev_ = dv_os_install(&table_);
}

SeamCounter::~SeamCounter()
{
    // The previous table goes back before `s_inner` is cleared, so new calls stop reaching
    // `Counted::call` first.
    dv_os_install(prev_);
    s_inner = nullptr;
}

std::vector<std::pair<std::string, uint64_t>> SeamCounter::counts() const
{
    std::vector<std::pair<std::string, uint64_t>> out;
    for (size_t i = 0; i < kEntries; ++i)
        if (uint64_t n = s_counts[i].load())
            out.emplace_back(kNames[i], n);
    return out;
}

uint64_t SeamCounter::count(const std::string &entry) const
{
    for (size_t i = 0; i < kEntries; ++i)
        if (entry == kNames[i])
            return s_counts[i].load();
    // An unknown name reads as 0, the same as an entry never called.
    return 0;
}

uint64_t SeamCounter::total() const
{
    uint64_t n = 0;
    for (const auto &c : s_counts)
        n += c.load();
    return n;
}

std::string SeamCounter::report() const
{
    std::string out;
    for (const auto &[name, n] : counts())
        out += name + " " + std::to_string(n) + "\n";
    // `total` loads the counters again, so it can differ from the lines above if calls are still
    // arriving.
    return out + "total " + std::to_string(total()) + "\n";
}

} // namespace dvsim
