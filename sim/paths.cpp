#include "sim/paths.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

#include "sdmapi/dv_forklock.h"

namespace dvsim {

namespace {

// Set by the build for this file only.
#ifndef DVSIM_BUILD_TREE
#define DVSIM_BUILD_TREE ""
#endif
#ifndef DVSIM_SOURCE_TREE
#define DVSIM_SOURCE_TREE ""
#endif

std::string resolved(const std::string &path)
{
    if (path.empty())
        return path;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

// The working directory, taken again only after the process has changed it
// (chdir and fchdir below count every change): the path map asks it for every
// fixed path, and a getcwd per call was most of the simulator's own cost in
// the engine's time.
std::atomic<uint64_t> g_directory_changes{0};

std::string working_directory()
{
    static std::mutex mu;
    static dv_fork_guard fork_guard(mu);
    static std::string cached;
    static uint64_t taken_at = ~uint64_t{0};
    std::lock_guard<std::mutex> lock(mu);
    const uint64_t now = g_directory_changes.load();
    if (taken_at != now) {
        char buf[PATH_MAX];
        cached = ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
        taken_at = now;
    }
    return cached;
}

// An own folder protects its paths unless it is a moved folder or above one.
bool protects(const std::string &folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (const auto &top : PathMap::fixed_folders())
        if (path_under(top, folder))
            return false;
    return true;
}

const std::vector<std::string> &build_trees()
{
    static const std::vector<std::string> trees = {resolved(DVSIM_BUILD_TREE),
                                                   resolved(DVSIM_SOURCE_TREE)};
    return trees;
}

} // namespace

bool path_under(const std::string &path, const std::string &folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.size() >= folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

const std::vector<std::string> &PathMap::fixed_folders()
{
    static const std::vector<std::string> tops = {"/dev",     "/proc", "/sys", "/tmp",  "/etc",      "/lib",
                                                  "/usr/lib", "/var",  "/opt", "/sbin", "/usr/sbin"};
    return tops;
}

PathMap::PathMap(std::string root) : root_(resolved(root)) {}

void PathMap::keep(const std::string &folder)
{
    kept_.push_back(resolved(folder));
}

bool PathMap::own(const std::string &path) const
{
    if (path_under(path, root_))
        return true;
    for (const auto &f : kept_)
        if (protects(f) && path_under(path, f))
            return true;
    for (const auto &f : build_trees())
        if (protects(f) && path_under(path, f))
            return true;
    std::string cwd = working_directory();
    return protects(cwd) && path_under(path, cwd);
}

bool PathMap::moves(const std::string &path) const
{
    if (path.empty() || path[0] != '/' || root_.empty())
        return false;
    bool fixed = false;
    for (const auto &top : fixed_folders())
        fixed = fixed || path_under(path, top);
    return fixed && !own(path);
}

std::string PathMap::map(const std::string &path) const
{
    return moves(path) ? root_ + path : path;
}

} // namespace dvsim

// Every change of directory in a process that links the simulator passes
// here (these stand before the C library's), so the cached working directory
// is never stale.
extern "C" int chdir(const char *path)
{
    const long r = ::syscall(SYS_chdir, path);
    dvsim::g_directory_changes++;
    return static_cast<int>(r);
}

extern "C" int fchdir(int fd)
{
    const long r = ::syscall(SYS_fchdir, fd);
    dvsim::g_directory_changes++;
    return static_cast<int>(r);
}
