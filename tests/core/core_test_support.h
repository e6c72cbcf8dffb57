// Test support for the core and the OS layer: a scratch folder under the
// test's working directory, and a small fake OS-call table (a copy of the
// real one with the calls these tests steer replaced). The fake moves the
// system's fixed paths by the simulator's rule (sim/paths.h).
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <vector>

#include "sdmapi/dv_os.h"
#include "sim/paths.h"

namespace coretest {

// A fresh folder below the working directory, removed afterwards.
class ScratchDir {
public:
    // The pid and a per-process counter go into the name, so parallel test processes and several
    // ScratchDirs in one process get separate folders: pid 4242 gives scratch_4242_0, then
    // scratch_4242_1. remove_all first clears whatever an earlier run with the same pid left
    // there.
    ScratchDir()
    {
        static int counter = 0;
        path_ = std::filesystem::current_path() /
                ("scratch_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    // Removes the whole tree, including everything the test wrote inside it.
    ~ScratchDir() { std::filesystem::remove_all(path_); }
    std::string str() const { return path_.string(); }
    // Only joins the name to the folder; nothing is created on disk.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Missing parent folders are created first, and an existing file is truncated, so the file holds
// exactly `text`, byte for byte.
inline void write_file(const std::string &path, const std::string &text)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty())
        std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened reads as an empty string, because the stream yields no characters.
inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives bare names, not paths, sorted so that checks do not depend on the order the directory is
// listed in; a missing folder makes directory_iterator throw.
inline std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Installs itself on construction and restores the previous table after.
// The system's fixed paths ("/etc/", "/tmp/", ...) are moved below `root`
// (sim/paths.h), never the test's own folders; the clock is virtual (local
// time is UTC); uid, uname and getcwd answer what the test sets.
class FakeOs {
public:
    // Starts from the real table, so every call not replaced here still reaches the OS. The
    // lambdas capture nothing and find this object only through the static pointer that self()
    // reads.
    explicit FakeOs(std::string root) : paths_(std::move(root))
    {
        table_ = dv_os_real();
        table_.open = [](const char *p, int f, mode_t m) { return self().do_open(p, f, m); };
        // Path calls like this one only move the path through the map and then make the real call.
        table_.stat = [](const char *p, struct stat *st) { return dv_os_real().stat(self().map(p).c_str(), st); };
        table_.lstat = [](const char *p, struct stat *st) { return dv_os_real().lstat(self().map(p).c_str(), st); };
        table_.readlink = [](const char *p, char *b, size_t n) { return dv_os_real().readlink(self().map(p).c_str(), b, n); };
        table_.mkdir = [](const char *p, mode_t m) { return dv_os_real().mkdir(self().map(p).c_str(), m); };
        table_.mknod = [](const char *p, mode_t m, dev_t d) { return dv_os_real().mknod(self().map(p).c_str(), m, d); };
        table_.unlink = [](const char *p) { return self().do_unlink(p); };
        table_.access = [](const char *p, int m) { return self().do_access(p, m); };
        table_.opendir = [](const char *p) { return dv_os_real().opendir(self().map(p).c_str()); };
        table_.rename = [](const char *a, const char *b) { return self().do_rename(a, b); };
        table_.write = [](int fd, const void *b, size_t n) { return self().do_write(fd, b, n); };
        table_.getcwd = [](char *b, size_t n) { return self().do_getcwd(b, n); };
        table_.uname = [](struct utsname *u) { return self().do_uname(u); };
        table_.getuid = []() { return self().uid; };
        table_.getpid = []() { return self().pid; };
        table_.kill = [](pid_t p, int s) { return self().do_kill(p, s); };
        table_.time = [](time_t *t) { return self().do_time(t); };
        table_.localtime_r = [](const time_t *t, struct tm *out) { return self().do_localtime(t, out); };
        table_.sleep = [](unsigned s) { return self().do_sleep(s); };
        // Nothing is run: the command is recorded, a null command as empty text, and shell_status
        // is returned.
        table_.system = [](const char *c) {
            ++self().shell_calls;
            self().shell_commands.emplace_back(c ? c : "");
            return self().shell_status;
        };
        // Counted like system(), but no stream is opened, so callers always see a failure.
        table_.popen = [](const char *, const char *) -> FILE * { ++self().shell_calls; return nullptr; };
        // Zeroing first leaves every field not set below as an empty string.
        std::memset(&uts, 0, sizeof uts);
        std::strcpy(uts.sysname, "Linux");
        std::strcpy(uts.nodename, "testhost");
        std::strcpy(uts.release, "6.1.0-test");
        std::strcpy(uts.machine, "x86_64");
        // Set before installing, so the first call through the new table already finds this
        // object.
        current() = this;
        prev_ = dv_os_install(&table_);
    }
    ~FakeOs()
    {
        // The old table goes back before the pointer is cleared, so no call through this table
        // runs while the pointer is null.
        dv_os_install(prev_);
        current() = nullptr;
    }
    FakeOs(const FakeOs &) = delete;
    FakeOs &operator=(const FakeOs &) = delete;

    // A null path is mapped as the empty string.
    std::string map(const char *p) const { return paths_.map(p ? p : ""); }

    // What the test steers and reads back.
    uid_t uid = 0;
    pid_t pid = 4242;
    std::optional<std::string> cwd{};  // unset: the real working directory
    bool cwd_fails = false;
    bool uname_fails = false;
    struct utsname uts;
    time_t now = 1700000000;  // 2023-11-14 22:13:20 UTC
    bool time_fails = false;
    std::vector<unsigned> sleeps;
    std::function<void(unsigned seconds)> on_sleep;  // after the clock moved
    std::vector<std::pair<pid_t, int>> kills;
    std::vector<std::string> opens;  // paths as the code asked for them
    std::function<int(const std::string &path, int flags)> open_error;  // errno to fail with, or 0
    // Only file descriptors that this fake opened with O_CREAT are steered.
    std::function<ssize_t(int fd, const void *b, size_t n)> write_hook;  // for files the code created
    std::function<int(const std::string &from, const std::string &to)> rename_error;
    // Answers access() instead of the file system when set: 0, or an errno.
    std::function<int(const std::string &path, int mode)> access_answer;
    int shell_calls = 0;
    std::vector<std::string> shell_commands;  // what system() was handed
    int shell_status = -1;                    // what system() answers

private:
    static FakeOs *&current()
    {
        static FakeOs *cur = nullptr;
        return cur;
    }
    static FakeOs &self() { return *current(); }

    // The unmapped path is recorded before open_error is asked, so failed opens are listed too.
    // Only a successful O_CREAT open is added to created_.
    int do_open(const char *p, int f, mode_t m)
    {
        opens.emplace_back(p ? p : "");
        if (open_error) {
            if (int e = open_error(p ? p : "", f)) {
                errno = e;
                return -1;
            }
        }
        int fd = dv_os_real().open(map(p).c_str(), f, m);
        if (fd >= 0 && (f & O_CREAT))
            created_.push_back(fd);
        return fd;
    }
    int do_unlink(const char *p) { return dv_os_real().unlink(map(p).c_str()); }
    int do_access(const char *p, int m)
    {
        if (!access_answer)
            return dv_os_real().access(map(p).c_str(), m);
        if (int e = access_answer(p ? p : "", m)) {
            errno = e;
            return -1;
        }
        return 0;
    }
    // rename_error sees both paths as the code gave them; only the real call gets the moved paths.
    int do_rename(const char *a, const char *b)
    {
        if (rename_error) {
            if (int e = rename_error(a, b)) {
                errno = e;
                return -1;
            }
        }
        return dv_os_real().rename(map(a).c_str(), map(b).c_str());
    }
    // Writes go to write_hook only when it is set and the descriptor is one this fake created; any
    // other write reaches the real call.
    ssize_t do_write(int fd, const void *b, size_t n)
    {
        if (write_hook && std::find(created_.begin(), created_.end(), fd) != created_.end())
            return write_hook(fd, b, n);
        return dv_os_real().write(fd, b, n);
    }
    // cwd_fails is checked first, then an unset cwd falls back to the real call. The buffer must
    // hold the text and its NUL: "/work" needs n of at least 6, and n of 5 gives ERANGE.
    char *do_getcwd(char *b, size_t n)
    {
        if (cwd_fails) {
            errno = ENOENT;
            return nullptr;
        }
        if (!cwd)
            return dv_os_real().getcwd(b, n);
        if (cwd->size() + 1 > n) {
            errno = ERANGE;
            return nullptr;
        }
        std::memcpy(b, cwd->c_str(), cwd->size() + 1);
        return b;
    }
    // The whole `uts` struct is copied, including fields the constructor left zeroed.
    int do_uname(struct utsname *u)
    {
        if (uname_fails) {
            errno = EFAULT;
            return -1;
        }
        *u = uts;
        return 0;
    }
    // No signal is sent: each call is recorded and always succeeds.
    int do_kill(pid_t p, int s)
    {
        kills.emplace_back(p, s);
        return 0;
    }
    time_t do_time(time_t *t)
    {
        // On failure *t is left untouched.
        if (time_fails)
            return (time_t)-1;
        if (t)
            *t = now;
        return now;
    }
    struct tm *do_localtime(const time_t *t, struct tm *out)
    {
        if (time_fails)
            return nullptr;
        // gmtime_r stands in for localtime, so local time is UTC whatever the process's time zone
        // is.
        return gmtime_r(t, out);
    }
    // Does not wait. The clock is moved forward by `s` before on_sleep runs, so the callback sees
    // the new time, and 0 means no time was left unslept.
    unsigned do_sleep(unsigned s)
    {
        sleeps.push_back(s);
        now += s;
        if (on_sleep)
            on_sleep(s);
        return 0;
    }

    dvsim::PathMap paths_;
    dv_os_calls table_;
    const dv_os_calls *prev_ = nullptr;
    std::vector<int> created_;
};

} // namespace coretest
