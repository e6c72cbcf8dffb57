#include "sim/sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <signal.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <sys/file.h>
#include <unistd.h>

#include "sdmapi/dv_forklock.h"
#include "sdmapi/dv_ids.h"
#include "sim/imgbuild_parts.h"
#include "sim/attrs.h"
#include "sim/paths.h"
#include "sim/i2c.h"
#include "sim/sim_netlink.h"
#include "sim/tree.h"

namespace dvsim {

namespace {

// mknod's marker: a regular file with the sticky bit and this text.
constexpr char kNodeMagic[] = "dvsim-node";

// How long a sleep on a thread other than the owner waits in real time at
// most before it gives up on the clock.
constexpr auto kBackgroundTick = std::chrono::milliseconds(2);
// How long a fork waits in real time for the threads started through the seam
// to come to rest on the virtual clock before it forks anyway.
constexpr auto kQuietLimit = std::chrono::seconds(10);
// Whether this thread was started through the seam's thread_create.
thread_local bool t_seam_thread = false;
// Threads of this process started through the seam that have not ended, and
// how many of them wait on the virtual clock now (in sleep_or_stop_us): a
// thread that waits there holds no lock and is inside no allocator, so a
// fork taken while every one waits leaves nothing half done for the child.
// The process's, not a Sim's: a thread may end after its Sim.
std::atomic<int> g_seam_threads{0};
std::atomic<int> g_seam_threads_parked{0};

constexpr unsigned kFirstDynamicMajor = 245;
// Where, in its private mount namespace, the simulator mounts the sysfs that
// libsysfs walks.
constexpr const char *kSysfsMount = "/sys";

struct SharedPage {
    std::atomic<int64_t> now_us;
    // Calls held by a `hold` fault so far, and how many of them are let go.
    std::atomic<uint32_t> held;
    std::atomic<uint32_t> released;
    // Host-file lock attempts that found the lock held elsewhere.
    std::atomic<uint32_t> lock_refusals;
    // `kill` faults acted on: a process that ends by SIGKILL ended by its
    // own fault only when this moved.
    std::atomic<uint32_t> kills;
};

// How long a held call waits for its release at most, so that a test that
// forgets it still ends.
constexpr auto kHoldLimit = std::chrono::seconds(60);
// How long a refused lock attempt waits in real time for the holder, another
// process of the Sim running in real time, before it reports the refusal.
constexpr auto kLockTick = std::chrono::milliseconds(20);

struct FdEntry {
    std::shared_ptr<OpenFile> file;
    std::shared_ptr<NodeHandler> handler;
    dev_t st_dev = 0;
    ino_t st_ino = 0;
};

class DefaultNode : public NodeHandler {};

std::optional<dev_t> read_marker(const std::string &path, const struct stat &st, bool *block = nullptr)
{
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_ISVTX) || st.st_size > 64)
        return std::nullopt;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buf[65] = {};
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    char kind = 0;
    unsigned maj = 0, min = 0;
    char magic[16] = {};
    if (std::sscanf(buf, "%15s %c %u %u", magic, &kind, &maj, &min) != 4 ||
        std::strcmp(magic, kNodeMagic) != 0 || (kind != 'c' && kind != 'b'))
        return std::nullopt;
    if (block)
        *block = kind == 'b';
    return makedev(maj, min);
}

void patch_node_stat(struct stat *st, dev_t dev, bool block)
{
    st->st_mode = (block ? S_IFBLK : S_IFCHR) | (st->st_mode & 0777);
    st->st_rdev = dev;
    st->st_size = 0;
}

int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    ::remove(path);
    return 0;
}

void remove_all_semaphores()
{
    struct seminfo info {};
    int top = ::semctl(0, 0, SEM_INFO, reinterpret_cast<struct semid_ds *>(&info));
    for (int i = 0; i <= top; ++i) {
        struct semid_ds ds {};
        int id = ::semctl(i, 0, SEM_STAT, &ds);
        if (id >= 0)
            ::semctl(id, 0, IPC_RMID);
    }
}

Sim *g_sim = nullptr;
Sim::State *g_state = nullptr;

// Adapters whose flash carries a flash layout table: the fleet's regions are
// written into the flash as one (where the flash reaches its place and the
// given contents end before it), and the driver's region table is what the
// table in flash says, read once as the driver does when it loads.
void load_flash_layout_table(const Adapter &a, FlashModel &flash)
{
    const dv_flash_place *place = dv_flash_place_of(dv_id_family(a.device_id));
    if (!place || uint64_t(place->flt) + 4096 > a.flash.size)
        return;
    uint32_t at = place->flt;
    if (!a.flash.regions.empty() && a.flash.contents.size() <= at) {
        FlashLayoutTable t;
        for (const FlashRegion &r : a.flash.regions)
            t.entries.push_back({static_cast<uint16_t>(r.code), r.attribute, r.start, r.size});
        flash.place(at, build_flash_layout_table(t));
    }
    auto regions = parse_flash_layout_table(flash.read(at, 4096));
    flash.set_regions(regions ? *regions : std::vector<FlashRegion>{});
}

} // namespace

struct Sim::State {
    Fleet fleet;
    // sys: the sysfs that libsysfs walks; mapped_sys: where the OS-call
    // table's /sys lands. Both show the tree laid out in systree.
    std::string root, sys, mapped_sys, systree, private_dir;
    std::vector<Host> hosts;
    pid_t owner_pid = 0;
    std::thread::id owner_thread;
    std::optional<std::string> saved_sysfs_path;
    int mounts = 0; // of the mounts made at set-up, how many stand

    SharedPage *page = nullptr;
    dv_os_calls table{};
    Faults faults;
    dv_fork_guard faults_fork_guard{faults.mutex()};

    // Everything below is guarded by mu.
    mutable std::mutex mu;
    dv_fork_guard fork_guard{mu};
    std::unique_ptr<std::condition_variable> clock_cv = std::make_unique<std::condition_variable>();
    std::vector<double> sleeps;
    uint64_t parked = 0; // background sleeps on the virtual clock begun so far
    std::map<std::string, std::optional<std::string>> env;
    struct utsname uts {};
    bool uname_set = false;
    uid_t uid = 0, euid = 0;
    std::map<std::string, CommandFn> commands;
    std::vector<std::string> command_log;
    std::map<FILE *, int> popen_status;
    std::map<std::string, dev_t> chrdevs; // name -> device number, listed in /proc/devices
    unsigned next_major = kFirstDynamicMajor;
    std::map<dev_t, std::shared_ptr<NodeHandler>> devices;
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<NodeHandler>> attrs;
    std::map<std::pair<int, int>, std::shared_ptr<NodeHandler>> sockets;
    std::vector<MknodCall> mknods;
    std::map<int, FdEntry> fds;
    // Plain files opened through the seam: the path as the caller gave it,
    // for the write and fsync faults, which are asked by the file's folder.
    struct PlainFile {
        std::string path;
        dev_t st_dev = 0;
        ino_t st_ino = 0;
    };
    std::map<int, PlainFile> plain;

    // Per PCI function; the functions of one adapter share a flash.
    std::map<std::string, std::shared_ptr<FlashModel>> flashes;
    std::map<std::string, std::shared_ptr<Optrom>> optroms;
    std::map<std::string, std::shared_ptr<BytesAttr>> nvrams, vpds;
    std::map<std::string, std::shared_ptr<ResetAttr>> resets;
    std::map<int, std::shared_ptr<BeaconAttr>> beacons;
    std::map<int, std::shared_ptr<StatsResetAttr>> stats_resets;
    std::map<int, std::shared_ptr<I2cDevices>> i2c;

    PathMap paths; // which paths move under the root (sim/paths.h)

    std::string map(const std::string &path) const { return paths.map(path); }

    void write_proc_devices_locked()
    {
        std::map<unsigned, std::string> lines = {
            {1, "mem"}, {4, "tty"}, {5, "/dev/tty"}, {7, "vcs"}, {10, "misc"}, {13, "input"},
            {21, "sg"}, {29, "fb"}, {128, "ptm"}, {136, "pts"}, {180, "usb"}, {kBsgMajor, "bsg"}};
        for (const auto &[name, dev] : chrdevs)
            lines[major(dev)] = name;
        std::string text = "Character devices:\n";
        char buf[64];
        for (const auto &[maj, name] : lines) {
            std::snprintf(buf, sizeof buf, "%3u ", maj);
            text += buf + name + "\n";
        }
        text += "\nBlock devices:\n  8 sd\n 65 sd\n253 device-mapper\n";
        tree::write_file(root + "/proc/devices", text, 0444);
    }

    void make_marker(const std::string &mapped, mode_t mode, dev_t dev)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%s %c %u %u\n", kNodeMagic, S_ISBLK(mode) ? 'b' : 'c',
                      major(dev), minor(dev));
        tree::write_file(mapped, text, (mode & 0777) | S_ISVTX);
    }

    // The folder of the plain file open as fd ("." for a bare name), or
    // nothing when the seam did not open it.
    std::optional<std::string> plain_folder(int fd)
    {
        std::lock_guard lk(mu);
        auto it = plain.find(fd);
        if (it == plain.end())
            return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != it->second.st_dev || st.st_ino != it->second.st_ino) {
            plain.erase(it);
            return std::nullopt;
        }
        size_t slash = it->second.path.rfind('/');
        if (slash == std::string::npos)
            return std::string(".");
        return slash == 0 ? std::string("/") : it->second.path.substr(0, slash);
    }

    std::optional<FdEntry> entry(int fd)
    {
        std::lock_guard lk(mu);
        auto it = fds.find(fd);
        if (it == fds.end())
            return std::nullopt;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != it->second.st_dev || st.st_ino != it->second.st_ino) {
            fds.erase(it); // closed behind the seam's back and reused
            return std::nullopt;
        }
        return it->second;
    }

    void sleep_us(int64_t us)
    {
        if (us <= 0)
            return;
        if (std::this_thread::get_id() == owner_thread) {
            page->now_us.fetch_add(us);
            {
                std::lock_guard lk(mu);
                sleeps.push_back(static_cast<double>(us) / 1e6);
            }
            clock_cv->notify_all();
            return;
        }
        int64_t end = page->now_us.load() + us;
        std::unique_lock lk(mu);
        clock_cv->wait_for(lk, kBackgroundTick, [&] { return page->now_us.load() >= end; });
    }

    // The event thread's tick. Unlike a plain background sleep it ends only
    // when the virtual clock passes its end (a test moves the clock) or when
    // *stop is set (unload), so polls happen exactly as often as the clock
    // says. Each one counts as parked while it waits, so a test can wait for
    // the thread to come round. The stop flag is written without telling the
    // simulator, hence the wake-up every real tick to look at it.
    void sleep_or_stop_us(int64_t us, const uint8_t *stop)
    {
        auto stopped = [&] { return stop && __atomic_load_n(stop, __ATOMIC_SEQ_CST) != 0; };
        if (std::this_thread::get_id() == owner_thread) {
            if (!stopped())
                sleep_us(us);
            return;
        }
        int64_t end = page->now_us.load() + us;
        std::unique_lock lk(mu);
        parked++;
        if (t_seam_thread)
            g_seam_threads_parked++;
        clock_cv->notify_all();
        while (page->now_us.load() < end && !stopped())
            clock_cv->wait_for(lk, kBackgroundTick);
        if (t_seam_thread)
            g_seam_threads_parked--;
    }
};

// ---- The seam's calls while a Sim is in force

namespace {

Sim::State &st() { return *g_state; }

int fail(int e)
{
    errno = e;
    return -1;
}

// A fault asked by the seam itself, as an errno (0: go on).
int seam_fault(const std::string &call)
{
    return g_sim->fault(call).as_errno();
}

int register_fd(Sim::State &s, int fd, std::shared_ptr<OpenFile> of, std::shared_ptr<NodeHandler> h)
{
    struct stat fst {};
    if (::fstat(fd, &fst) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    of->fd = fd;
    if (int r = h->open(*of); r != 0) {
        ::close(fd);
        return fail(r < 0 ? -r : r);
    }
    std::lock_guard lk(s.mu);
    s.fds[fd] = FdEntry{std::move(of), std::move(h), fst.st_dev, fst.st_ino};
    return fd;
}

int sim_open(const char *path, int flags, mode_t mode)
{
    auto &s = st();
    if (!path)
        return fail(EFAULT);
    if (int e = seam_fault(std::string("open:") + path))
        return fail(e);
    std::string mapped = s.map(path);
    struct stat sb {};
    int found = (flags & O_NOFOLLOW) ? ::lstat(mapped.c_str(), &sb) : ::stat(mapped.c_str(), &sb);
    if (found == 0 && S_ISREG(sb.st_mode)) {
        std::shared_ptr<NodeHandler> h;
        dev_t dev = 0;
        if (auto node = read_marker(mapped, sb)) {
            dev = *node;
            std::lock_guard lk(s.mu);
            auto it = s.devices.find(dev);
            if (it == s.devices.end())
                return fail(ENXIO);
            h = it->second;
        } else {
            std::lock_guard lk(s.mu);
            auto it = s.attrs.find({sb.st_dev, sb.st_ino});
            if (it != s.attrs.end())
                h = it->second;
        }
        if (h) {
            if ((flags & O_CREAT) && (flags & O_EXCL))
                return fail(EEXIST);
            int fd = ::open(mapped.c_str(), O_RDWR | (flags & O_CLOEXEC));
            if (fd < 0)
                return -1;
            auto of = std::make_shared<OpenFile>();
            of->path = mapped;
            of->flags = flags;
            of->dev = dev;
            return register_fd(s, fd, std::move(of), std::move(h));
        }
    }
    int fd = ::open(mapped.c_str(), flags, mode);
    if (fd >= 0) {
        // The file found above is the one opened; a new one is asked for its identity.
        struct stat fst = sb;
        if (found != 0)
            ::fstat(fd, &fst);
        std::lock_guard lk(s.mu);
        s.fds.erase(fd);
        s.plain[fd] = {path, fst.st_dev, fst.st_ino};
    }
    return fd;
}

int sim_close(int fd)
{
    auto &s = st();
    if (auto e = s.entry(fd)) {
        e->handler->close(*e->file);
        std::lock_guard lk(s.mu);
        s.fds.erase(fd);
    }
    {
        std::lock_guard lk(s.mu);
        s.plain.erase(fd);
    }
    return ::close(fd);
}

ssize_t sim_read(int fd, void *buf, size_t n)
{
    auto e = st().entry(fd);
    if (!e)
        return ::read(fd, buf, n);
    if ((e->file->flags & O_ACCMODE) == O_WRONLY)
        return fail(EBADF);
    ssize_t r = e->handler->read(*e->file, {static_cast<uint8_t *>(buf), n});
    if (r < 0)
        return fail(static_cast<int>(-r));
    e->file->offset += r;
    return r;
}

ssize_t sim_write(int fd, const void *buf, size_t n)
{
    auto e = st().entry(fd);
    if (!e) {
        if (auto folder = st().plain_folder(fd)) {
            Fault f = g_sim->fault("write:" + *folder);
            if (f.kind == Fault::Kind::torn_write) {
                // Part of the bytes land, then the call fails.
                if (::write(fd, buf, std::min(n, f.bytes)) < 0)
                    return -1;
                return fail(EIO);
            }
            if (int err = f.as_errno())
                return fail(err);
        }
        return ::write(fd, buf, n);
    }
    if ((e->file->flags & O_ACCMODE) == O_RDONLY)
        return fail(EBADF);
    ssize_t r = e->handler->write(*e->file, {static_cast<const uint8_t *>(buf), n});
    if (r < 0)
        return fail(static_cast<int>(-r));
    e->file->offset += r;
    return r;
}

off_t sim_lseek(int fd, off_t off, int whence)
{
    auto e = st().entry(fd);
    if (!e)
        return ::lseek(fd, off, whence);
    off_t base;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = e->file->offset; break;
    case SEEK_END: base = e->handler->size(*e->file); break;
    default: return fail(EINVAL);
    }
    if ((off > 0 && base > std::numeric_limits<off_t>::max() - off) || base + off < 0)
        return fail(EINVAL);
    e->file->offset = base + off;
    return e->file->offset;
}

int stat_common(const char *path, struct stat *out, bool follow)
{
    if (!path || !out)
        return fail(EFAULT);
    std::string mapped = st().map(path);
    int r = follow ? ::stat(mapped.c_str(), out) : ::lstat(mapped.c_str(), out);
    bool block = false;
    if (r == 0)
        if (auto node = read_marker(mapped, *out, &block))
            patch_node_stat(out, *node, block);
    return r;
}

int sim_stat(const char *path, struct stat *out) { return stat_common(path, out, true); }
int sim_lstat(const char *path, struct stat *out) { return stat_common(path, out, false); }

int sim_fstat(int fd, struct stat *out)
{
    auto e = st().entry(fd);
    int r = ::fstat(fd, out);
    if (r == 0 && e && e->file->dev) {
        bool block = false;
        read_marker(e->file->path, *out, &block);
        patch_node_stat(out, e->file->dev, block);
    }
    return r;
}

ssize_t sim_readlink(const char *path, char *buf, size_t n)
{
    if (!path)
        return fail(EFAULT);
    return ::readlink(st().map(path).c_str(), buf, n);
}

int sim_mkdir(const char *path, mode_t mode)
{
    if (!path)
        return fail(EFAULT);
    return ::mkdir(st().map(path).c_str(), mode);
}

int sim_mknod(const char *path, mode_t mode, dev_t dev)
{
    auto &s = st();
    if (!path)
        return fail(EFAULT);
    int result = 0;
    if (int e = seam_fault(std::string("mknod:") + path)) {
        result = e;
    } else {
        std::string mapped = s.map(path);
        if (S_ISCHR(mode) || S_ISBLK(mode)) {
            struct stat sb {};
            if (::lstat(mapped.c_str(), &sb) == 0) {
                result = EEXIST;
            } else {
                try {
                    s.make_marker(mapped, mode, dev);
                } catch (const std::exception &) {
                    result = errno ? errno : EIO;
                }
            }
        } else if (::mknod(mapped.c_str(), mode, dev) != 0) {
            result = errno;
        }
    }
    {
        std::lock_guard lk(s.mu);
        s.mknods.push_back({path, mode, dev, result});
    }
    return result ? fail(result) : 0;
}

int sim_unlink(const char *path)
{
    if (!path)
        return fail(EFAULT);
    return ::unlink(st().map(path).c_str());
}

int sim_fsync(int fd)
{
    if (auto folder = st().plain_folder(fd))
        if (int e = seam_fault("fsync:" + *folder))
            return fail(e);
    return ::fsync(fd);
}

int sim_flock(int fd, int op)
{
    std::string locked;
    {
        std::lock_guard lk(st().mu);
        auto it = st().plain.find(fd);
        if (it != st().plain.end())
            locked = it->second.path;
    }
    if (!locked.empty())
        if (int e = seam_fault("flock:" + locked))
            return fail(e);
    if (::flock(fd, op) == 0)
        return 0;
    if (errno != EWOULDBLOCK || !(op & LOCK_NB))
        return -1;
    st().page->lock_refusals.fetch_add(1);
    auto end = std::chrono::steady_clock::now() + kLockTick;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (::flock(fd, op) == 0)
            return 0;
    }
    return fail(EWOULDBLOCK);
}

int sim_rename(const char *from, const char *to)
{
    if (!from || !to)
        return fail(EFAULT);
    if (int e = seam_fault(std::string("rename:") + to))
        return fail(e);
    return ::rename(st().map(from).c_str(), st().map(to).c_str());
}

int sim_access(const char *path, int mode)
{
    if (!path)
        return fail(EFAULT);
    return ::access(st().map(path).c_str(), mode);
}

DIR *sim_opendir(const char *path)
{
    if (!path) {
        errno = EFAULT;
        return nullptr;
    }
    return ::opendir(st().map(path).c_str());
}

int sim_ioctl(int fd, unsigned long req, void *arg)
{
    auto e = st().entry(fd);
    if (!e)
        return ::ioctl(fd, req, arg);
    int r = e->handler->ioctl(*e->file, req, arg);
    return r < 0 ? fail(-r) : r;
}

int sim_socket(int domain, int type, int protocol)
{
    auto &s = st();
    std::shared_ptr<NodeHandler> h;
    {
        std::lock_guard lk(s.mu);
        auto it = s.sockets.find({domain, protocol});
        if (it != s.sockets.end())
            h = it->second;
    }
    if (!h)
        return fail(EPROTONOSUPPORT);
    int fd = ::memfd_create("dvsim-socket", (type & SOCK_CLOEXEC) ? MFD_CLOEXEC : 0);
    if (fd < 0)
        return -1;
    auto of = std::make_shared<OpenFile>();
    of->flags = O_RDWR;
    of->domain = domain;
    of->type = type;
    of->protocol = protocol;
    return register_fd(s, fd, std::move(of), std::move(h));
}

int sim_bind(int fd, const struct sockaddr *addr, socklen_t len)
{
    auto e = st().entry(fd);
    if (!e)
        return ::bind(fd, addr, len);
    int r = e->handler->bind(*e->file, addr, len);
    return r < 0 ? fail(-r) : r;
}

int sim_setsockopt(int fd, int level, int name, const void *val, socklen_t len)
{
    auto e = st().entry(fd);
    if (!e)
        return ::setsockopt(fd, level, name, val, len);
    int r = e->handler->setsockopt(*e->file, level, name, val, len);
    return r < 0 ? fail(-r) : r;
}

ssize_t sim_sendmsg(int fd, const struct msghdr *msg, int flags)
{
    auto e = st().entry(fd);
    if (!e)
        return ::sendmsg(fd, msg, flags);
    ssize_t r = e->handler->sendmsg(*e->file, msg, flags);
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

ssize_t sim_recvmsg(int fd, struct msghdr *msg, int flags)
{
    auto e = st().entry(fd);
    if (!e)
        return ::recvmsg(fd, msg, flags);
    ssize_t r = e->handler->recvmsg(*e->file, msg, flags);
    return r < 0 ? fail(static_cast<int>(-r)) : r;
}

int sim_semctl(int id, int num, int cmd, int arg) { return ::semctl(id, num, cmd, arg); }

CommandResult run_command(const char *cmd)
{
    auto &s = st();
    std::string line = cmd ? cmd : "";
    CommandFn fn;
    {
        std::lock_guard lk(s.mu);
        s.command_log.push_back(line);
        size_t best = 0;
        for (const auto &[prefix, f] : s.commands)
            if (line.compare(0, prefix.size(), prefix) == 0 && prefix.size() >= best) {
                best = prefix.size();
                fn = f;
            }
    }
    if (!fn)
        return {"", 127};
    return fn(line);
}

FILE *sim_popen(const char *cmd, const char *mode)
{
    if (!cmd || !mode || (mode[0] != 'r' && mode[0] != 'w')) {
        errno = EINVAL;
        return nullptr;
    }
    CommandResult res = run_command(cmd);
    int fd = ::memfd_create("dvsim-popen", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (mode[0] == 'r') {
        size_t done = 0;
        while (done < res.output.size()) {
            ssize_t n = ::write(fd, res.output.data() + done, res.output.size() - done);
            if (n <= 0) {
                ::close(fd);
                return nullptr;
            }
            done += static_cast<size_t>(n);
        }
        ::lseek(fd, 0, SEEK_SET);
    }
    FILE *fp = ::fdopen(fd, mode[0] == 'r' ? "r" : "w");
    if (!fp) {
        ::close(fd);
        return nullptr;
    }
    std::lock_guard lk(st().mu);
    st().popen_status[fp] = res.status;
    return fp;
}

int sim_pclose(FILE *fp)
{
    auto &s = st();
    int status;
    {
        std::lock_guard lk(s.mu);
        auto it = s.popen_status.find(fp);
        if (it == s.popen_status.end())
            return fail(ECHILD);
        status = it->second;
        s.popen_status.erase(it);
    }
    ::fclose(fp);
    return (status & 0xFF) << 8;
}

int sim_system(const char *cmd)
{
    if (!cmd)
        return 1; // a "shell" is there
    return (run_command(cmd).status & 0xFF) << 8;
}

int sim_uname(struct utsname *u)
{
    if (!u)
        return fail(EFAULT);
    if (int e = seam_fault("uname"))
        return fail(e);
    std::lock_guard lk(st().mu);
    *u = st().uts;
    return 0;
}

uid_t sim_getuid()
{
    std::lock_guard lk(st().mu);
    return st().uid;
}

uid_t sim_geteuid()
{
    std::lock_guard lk(st().mu);
    return st().euid;
}

time_t sim_time(time_t *t)
{
    time_t now = static_cast<time_t>(st().page->now_us.load() / 1000000);
    if (t)
        *t = now;
    return now;
}

int sim_gettimeofday(struct timeval *tv)
{
    int64_t us = st().page->now_us.load();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
}

struct tm *sim_localtime_r(const time_t *t, struct tm *out)
{
    return ::gmtime_r(t, out);
}

unsigned sim_sleep(unsigned seconds)
{
    st().sleep_us(static_cast<int64_t>(seconds) * 1000000);
    return 0;
}

// Thread starts, failed by the fault "thread_create" (its errno, EAGAIN by
// default) without starting anything.
int sim_thread_create(pthread_t *t, void *(*start)(void *), void *arg)
{
    Fault f = g_sim->fault("thread_create");
    if (f)
        return f.as_errno(EAGAIN);
    // Counted from before it starts, so that a fork right after sees it.
    struct Start {
        void *(*start)(void *);
        void *arg;
    };
    auto *go = new Start{start, arg};
    g_seam_threads++;
    auto run = [](void *p) -> void * {
        const Start go = *static_cast<Start *>(p);
        delete static_cast<Start *>(p);
        t_seam_thread = true;
        void *result = go.start(go.arg);
        g_seam_threads--;
        return result;
    };
    const int rc = ::pthread_create(t, nullptr, run, go);
    if (rc != 0) {
        g_seam_threads--;
        delete go;
    }
    return rc;
}

unsigned sim_sleep_or_stop(unsigned seconds, const uint8_t *stop)
{
    st().sleep_or_stop_us(static_cast<int64_t>(seconds) * 1000000, stop);
    return 0;
}

int sim_usleep(unsigned usec)
{
    st().sleep_us(usec);
    return 0;
}

char *sim_getenv(const char *name)
{
    if (!name)
        return nullptr;
    {
        std::lock_guard lk(st().mu);
        auto it = st().env.find(name);
        if (it != st().env.end())
            return it->second ? it->second->data() : nullptr;
    }
    return ::getenv(name);
}

void set_uname_fields(struct utsname &u, const char *sys, const char *release, const char *version)
{
    std::memset(&u, 0, sizeof u);
    std::snprintf(u.sysname, sizeof u.sysname, "%s", sys);
    std::snprintf(u.nodename, sizeof u.nodename, "%s", "dvsim-host");
    std::snprintf(u.release, sizeof u.release, "%s", release);
    std::snprintf(u.version, sizeof u.version, "%s", version);
    std::snprintf(u.machine, sizeof u.machine, "%s", "x86_64");
}

// The fleet's host: who runs, the kernel's names, files at fixed paths.
void apply_host(Sim::State &s)
{
    const HostDesc &h = s.fleet.host;
    if (!h.root)
        s.uid = s.euid = 1000;
    auto set = [](char *field, size_t size, const std::optional<std::string> &v) {
        if (v)
            std::snprintf(field, size, "%s", v->c_str());
    };
    set(s.uts.sysname, sizeof s.uts.sysname, h.uname.sysname);
    set(s.uts.nodename, sizeof s.uts.nodename, h.uname.nodename);
    set(s.uts.release, sizeof s.uts.release, h.uname.release);
    set(s.uts.version, sizeof s.uts.version, h.uname.version);
    set(s.uts.machine, sizeof s.uts.machine, h.uname.machine);
    for (const auto &[path, bytes] : h.files) {
        std::string target = s.root + path;
        tree::make_dirs(target.substr(0, target.find_last_of('/')));
        tree::write_file(target, std::string(bytes.begin(), bytes.end()), 0644);
    }
}

// libsysfs accepts a sysfs path only where /proc/mounts lists a sysfs: one is
// mounted there and the tree bound over it. A sysfs cannot be mounted right
// over the host's at /sys (the kernel refuses a superblock over itself), so
// an empty tmpfs goes between. The table's /sys gets the tree too.
void mount_trees(Sim::State &s)
{
    const unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    auto step = [&](const char *source, const std::string &target, const char *type, unsigned long f,
                    const char *what) {
        if (::mount(source, target.c_str(), type, f, nullptr) != 0)
            throw std::runtime_error(std::string("dvsim: cannot ") + what + ": " + std::strerror(errno));
        ++s.mounts;
    };
    step("dvsim", s.sys, "tmpfs", flags, "cover the host's sysfs");
    step("sysfs", s.sys, "sysfs", flags, "mount sysfs");
    step(s.systree.c_str(), s.sys, nullptr, MS_BIND | MS_REC, "bind the tree");
    step(s.systree.c_str(), s.mapped_sys, nullptr, MS_BIND | MS_REC, "bind the tree");
}

// Undoes mount_trees, last mount first, as far as it got.
void unmount_trees(Sim::State &s)
{
    if (s.mounts >= 4)
        ::umount2(s.mapped_sys.c_str(), MNT_DETACH);
    for (int i = std::min(s.mounts, 3); i > 0; --i)
        ::umount2(s.sys.c_str(), MNT_DETACH); // the bound tree, the sysfs, the tmpfs
    s.mounts = 0;
}

// One set of namespaces for the whole process: made by the first Sim.
void enter_namespaces()
{
    static bool done = false;
    if (done)
        return;
    if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0)
        throw std::runtime_error(std::string("dvsim: cannot enter private mount and IPC namespaces "
                                             "(the simulator needs root and a single-threaded "
                                             "process): ") + std::strerror(errno));
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        throw std::runtime_error(std::string("dvsim: cannot make mounts private: ") +
                                 std::strerror(errno));
    done = true;
}

// Every lock of the simulator is registered with the fork lock set
// (sdmapi/dv_forklock.h), which takes them all around a fork. Before that,
// the threads started through the seam (the device API's event thread) are
// let come to rest on the virtual clock: the only thread that moves the clock
// is the forking one, so they stay at rest through the fork, and the child
// finds nothing of theirs half done (an allocator's lock, a static being
// made) besides the registered locks.
void atfork_prepare()
{
    if (!g_state)
        return;
    const int self = t_seam_thread ? 1 : 0;
    const auto end = std::chrono::steady_clock::now() + kQuietLimit;
    while (g_seam_threads_parked.load() < g_seam_threads.load() - self) {
        if (std::chrono::steady_clock::now() >= end) {
            std::fprintf(stderr, "dvsim: fork: %d thread(s) of the device API still busy after %lld s; forking anyway\n",
                         g_seam_threads.load() - self - g_seam_threads_parked.load(),
                         static_cast<long long>(kQuietLimit.count()));
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

void atfork_child()
{
    g_seam_threads = t_seam_thread ? 1 : 0;
    g_seam_threads_parked = 0;
    if (!g_state)
        return;
    // Waiters of the parent's threads do not exist here.
    (void)g_state->clock_cv.release();
    g_state->clock_cv = std::make_unique<std::condition_variable>();
    g_state->owner_thread = std::this_thread::get_id();
}

// Every entry by name, so that none reaches the host unnoticed: the
// simulator's own answer, or the real call where the host's is the
// simulated one (descriptors of real files under the root, the private IPC
// namespace's semaphores, mappings of files under the root, process ids and
// liveness of the processes sharing the simulator).
dv_os_calls sim_calls()
{
    const dv_os_calls &real = dv_os_real();
    return {
        .open = sim_open,
        .close = sim_close,
        .read = sim_read,
        .write = sim_write,
        .lseek = sim_lseek,
        .stat = sim_stat,
        .lstat = sim_lstat,
        .fstat = sim_fstat,
        .readlink = sim_readlink,
        .mkdir = sim_mkdir,
        .mknod = sim_mknod,
        .unlink = sim_unlink,
        .rename = sim_rename,
        .ftruncate = real.ftruncate,
        .fsync = sim_fsync,
        .flock = sim_flock,
        .getcwd = real.getcwd,
        .access = sim_access,
        .opendir = sim_opendir,
        .readdir = real.readdir,
        .closedir = real.closedir,
        .ioctl = sim_ioctl,
        .socket = sim_socket,
        .bind = sim_bind,
        .setsockopt = sim_setsockopt,
        .sendmsg = sim_sendmsg,
        .recvmsg = sim_recvmsg,
        .semget = real.semget,
        .semop = real.semop,
        .semctl = sim_semctl,
        .mmap = real.mmap,
        .munmap = real.munmap,
        .msync = real.msync,
        .popen = sim_popen,
        .pclose = sim_pclose,
        .system = sim_system,
        .uname = sim_uname,
        .getuid = sim_getuid,
        .geteuid = sim_geteuid,
        .getpid = real.getpid,
        .kill = real.kill,
        .thread_create = sim_thread_create,
        .time = sim_time,
        .gettimeofday = sim_gettimeofday,
        .localtime_r = sim_localtime_r,
        .sleep = sim_sleep,
        .sleep_or_stop = sim_sleep_or_stop,
        .usleep = sim_usleep,
        .getenv = sim_getenv,
    };
}

} // namespace

// ---- Sim

Sim::Sim(Fleet fleet) : s_(std::make_unique<State>())
{
    if (g_sim)
        throw std::runtime_error("dvsim: only one Sim at a time");
    auto &s = *s_;
    s.fleet = std::move(fleet);
    for (const auto &[key, f] : s.fleet.faults)
        s.faults.add(key, f);
    s.owner_pid = ::getpid();
    s.owner_thread = std::this_thread::get_id();
    set_uname_fields(s.uts, "Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC");

    enter_namespaces();
    remove_all_semaphores();

    const char *base_env = ::getenv("DVSIM_BASE");
    std::string base;
    if (base_env && *base_env) {
        base = base_env;
    } else {
        char cwd[4096];
        if (!::getcwd(cwd, sizeof cwd))
            throw std::runtime_error("dvsim: no working directory");
        base = cwd;
    }
    std::string tmpl = base + "/dvsim.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("dvsim: cannot make a root folder in " + base);
    char real[PATH_MAX];
    if (!::realpath(buf.data(), real))
        throw std::runtime_error("dvsim: cannot resolve the root folder");
    s.root = real;
    // libsysfs takes a path's parts by searching its text for "bus" and
    // "drivers", so the sysfs it walks must not lie below the working folder,
    // whose name is anyone's: in the private mount namespace it stands where
    // the system's own does, hiding the host's for this process only.
    s.sys = kSysfsMount;
    s.mapped_sys = s.root + "/sys";
    s.systree = s.root + "/.systree";
    s.private_dir = s.root + "/.sim";
    s.paths = PathMap(s.root);

    void *page = ::mmap(nullptr, sizeof(SharedPage), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        throw std::runtime_error("dvsim: cannot map the clock page");
    s.page = new (page) SharedPage;
    s.page->now_us.store(static_cast<int64_t>(kStartTime) * 1000000);

    try {
        for (const auto &d : PathMap::fixed_folders())
            tree::make_dirs(s.root + d);
        for (const char *d : {"/dev/bsg", "/proc/scsi", "/.systree", "/.sim"})
            tree::make_dirs(s.root + d);

        // Drivers and their device numbers, before the tree that names them.
        std::map<std::string, dev_t> ioctl_drivers;
        bool sysfs_driver = false;
        for (const auto &a : s.fleet.adapters) {
            if (a.transport == Transport::ioctl_new)
                ioctl_drivers.emplace(a.driver, 0);
            else if (a.transport != Transport::ioctl_old)
                sysfs_driver = true;
        }
        {
            std::lock_guard lk(s.mu);
            s.write_proc_devices_locked();
        }
        for (auto &[name, dev] : ioctl_drivers)
            dev = register_chrdev(name);
        if (sysfs_driver)
            register_chrdev("dv2xapidev");

        s.hosts = tree::lay_out(s.fleet, s.systree, ioctl_drivers);

        // The old ioctl interface's node in the driver's /proc/scsi folder: a
        // proc file on a real system, so its number is not in /proc/devices.
        std::set<std::string> old_drivers;
        for (const auto &a : s.fleet.adapters)
            if (a.transport == Transport::ioctl_old && old_drivers.insert(a.driver).second) {
                dev_t d = makedev(s.next_major--, 0);
                s.devices[d] = std::make_shared<DefaultNode>();
                tree::make_dirs(s.root + "/proc/scsi/" + a.driver);
                s.make_marker(s.root + "/proc/scsi/" + a.driver + "/HbaApiNode", S_IFCHR | 0600, d);
            }
        for (const auto &h : s.hosts)
            if (h.bsg_dev)
                s.devices[h.bsg_dev] = std::make_shared<DefaultNode>();

        mount_trees(s);
        {
            // What a reader of /proc/mounts through the seam finds.
            std::string mounts, line;
            if (FILE *fp = ::fopen("/proc/mounts", "re")) {
                char b[1024];
                while (::fgets(b, sizeof b, fp))
                    mounts += b;
                ::fclose(fp);
            }
            tree::write_file(s.root + "/proc/mounts", mounts, 0444);
        }

        if (const char *old = ::getenv("SYSFS_PATH"))
            s.saved_sysfs_path = old;
        ::setenv("SYSFS_PATH", s.sys.c_str(), 1);

        // Flash, option ROM and the driver's stateful attributes.
        g_state = &s; // the handlers below ask faults through the Sim
        g_sim = this;
        for (size_t ai = 0; ai < s.fleet.adapters.size(); ++ai) {
            const Adapter &a = s.fleet.adapters[ai];
            std::string first = a.functions.front().pci.text();
            std::string file = first;
            std::replace(file.begin(), file.end(), ':', '_');
            auto flash = std::make_shared<FlashModel>(s.private_dir + "/flash-" + file + ".bin",
                                                      a.flash.size, a.flash.sector_size, a.flash.fill,
                                                      a.flash.contents, a.flash.regions);
            if (dv_id_in_set(DV_SET_JDXX_AND_LATER, a.device_id))
                flash->set_write_align(dv_id_family(a.device_id) == DV_FAM_JDXX ? 0x10000 : a.flash.sector_size);
            load_flash_layout_table(a, *flash);
            for (const auto &f : a.functions) {
                std::string pci = f.pci.text();
                s.flashes[pci] = flash;
                const Host *h = host_of(pci);
                std::string hd = s.systree + "/" + h->dir;
                auto optrom = std::make_shared<Optrom>(*this, pci, flash, a.optrom_start_size, a.optrom_writable);
                s.optroms[pci] = optrom;
                add_attr_handler(hd + "/optrom_ctl", optrom->ctl());
                add_attr_handler(hd + "/optrom", optrom->data());
                auto reset = std::make_shared<ResetAttr>(*this, pci, flash);
                s.resets[pci] = reset;
                add_attr_handler(hd + "/reset", reset);
                if (auto bytes = f.nvram ? f.nvram : a.nvram) {
                    auto attr = std::make_shared<BytesAttr>(*this, "nvram", pci, hd + "/nvram", *bytes, EAGAIN);
                    s.nvrams[pci] = attr;
                    add_attr_handler(hd + "/nvram", attr);
                }
                if (auto bytes = f.vpd ? f.vpd : a.vpd) {
                    auto attr = std::make_shared<BytesAttr>(*this, "vpd", pci, hd + "/vpd", *bytes, EBUSY);
                    s.vpds[pci] = attr;
                    add_attr_handler(hd + "/vpd", attr);
                }
            }
        }
        for (const Host &h : s.hosts)
            add_host_attrs(*this, h, s.beacons[h.number], s.stats_resets[h.number]);
        for (const auto &n : tree::dev_nodes(s.fleet, s.hosts)) {
            if (n.link.empty())
                s.make_marker(s.root + n.path, (n.block ? S_IFBLK : S_IFCHR) | 0660, n.dev);
            else if (::symlink(n.link.c_str(), (s.root + n.path).c_str()) != 0)
                throw std::runtime_error("dvsim: cannot link " + n.path);
        }
        // The driver's netlink protocols (sim/sim_netlink.h).
        install_netlink(*this);
        // Each NVMe controller's Identify data, as sg_inq reads it raw.
        tree::for_each_nvme(s.fleet, s.hosts, [&](const Function &, const NvmeController &c, int k) {
            std::vector<uint8_t> id = tree::identify_controller(c, k);
            on_command("sg_inq -o -r /dev/nvme" + std::to_string(k) + " ", std::string(id.begin(), id.end()));
            // And each namespace's report, with its size.
            for (unsigned ns : c.namespaces)
                on_command("sg_inq /dev/nvme" + std::to_string(c.multipath ? c.subsys : k) + "n" +
                               std::to_string(ns) + " ",
                           "NVMe namespace report\n  Namespace size: 2097152 blocks\n"
                           "  Namespace utilization: 2097152 blocks\n  Logical block size: 512 bytes\n");
        });

        apply_host(s);

        s.table = sim_calls();
        if (!dv_os_install(&s.table))
            throw std::runtime_error("dvsim: the seam table has an empty entry");
    } catch (...) {
        g_sim = nullptr;
        g_state = nullptr;
        unmount_trees(s);
        ::nftw(s.root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
        ::munmap(s.page, sizeof(SharedPage));
        throw;
    }

    static std::once_flag atfork_once;
    std::call_once(atfork_once, [] { ::pthread_atfork(atfork_prepare, nullptr, atfork_child); });

}

Sim::~Sim()
{
    auto &s = *s_;
    dv_os_install(nullptr);
    g_sim = nullptr;
    g_state = nullptr;
    {
        std::lock_guard lk(s.mu);
        for (auto &[fp, status] : s.popen_status)
            ::fclose(fp);
        s.popen_status.clear();
    }
    s.optroms.clear();
    s.resets.clear();
    s.flashes.clear();
    if (s.page)
        ::munmap(s.page, sizeof(SharedPage));
    if (::getpid() != s.owner_pid)
        return; // a forked child leaves the shared things to the parent
    if (s.saved_sysfs_path)
        ::setenv("SYSFS_PATH", s.saved_sysfs_path->c_str(), 1);
    else
        ::unsetenv("SYSFS_PATH");
    unmount_trees(s);
    remove_all_semaphores();
    const char *keep = ::getenv("DVSIM_KEEP");
    if (!keep || !*keep)
        ::nftw(s.root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

Sim *Sim::current() { return g_sim; }

double cpu_seconds(const struct rusage &ru)
{
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void write_cpu_ms(const std::string &path, double seconds)
{
    if (path.empty())
        return;
    if (FILE *fp = ::fopen(path.c_str(), "we")) {
        std::fprintf(fp, "%.3f\n", seconds * 1e3);
        ::fclose(fp);
    }
}

const std::string &Sim::root() const { return s_->root; }
std::string Sim::map_path(const std::string &path) const { return s_->map(path); }
const std::string &Sim::sys_root() const { return s_->sys; }

std::string Sim::sys_path(const std::string &rel) const
{
    return rel.empty() ? s_->sys : s_->sys + "/" + rel;
}

const Fleet &Sim::fleet() const { return s_->fleet; }
const std::vector<Host> &Sim::hosts() const { return s_->hosts; }

const Host *Sim::host(int number) const
{
    for (const auto &h : s_->hosts)
        if (h.number == number)
            return &h;
    return nullptr;
}

const Host *Sim::host_of(const std::string &pci) const
{
    for (const auto &h : s_->hosts)
        if (h.physical && h.pci == pci)
            return &h;
    return nullptr;
}

time_t Sim::now() const { return static_cast<time_t>(s_->page->now_us.load() / 1000000); }
int64_t Sim::now_us() const { return s_->page->now_us.load(); }

void Sim::advance(double seconds)
{
    if (seconds > 0)
        s_->page->now_us.fetch_add(static_cast<int64_t>(seconds * 1e6));
    s_->clock_cv->notify_all();
}

std::vector<double> Sim::sleeps() const
{
    std::lock_guard lk(s_->mu);
    return s_->sleeps;
}

uint64_t Sim::parked_sleeps() const
{
    std::lock_guard lk(s_->mu);
    return s_->parked;
}

bool Sim::wait_parked(uint64_t count, int limit_ms) const
{
    std::unique_lock lk(s_->mu);
    return s_->clock_cv->wait_for(lk, std::chrono::milliseconds(limit_ms),
                                  [&] { return s_->parked >= count; });
}

void Sim::clear_sleeps()
{
    std::lock_guard lk(s_->mu);
    s_->sleeps.clear();
}

void Sim::set_env(const std::string &name, const std::string &value)
{
    std::lock_guard lk(s_->mu);
    s_->env[name] = value;
    if (name == "SYSFS_PATH") // libsysfs reads the real environment
        ::setenv(name.c_str(), value.c_str(), 1);
}

void Sim::unset_env(const std::string &name)
{
    std::lock_guard lk(s_->mu);
    s_->env[name] = std::nullopt;
    if (name == "SYSFS_PATH")
        ::unsetenv(name.c_str());
}

void Sim::set_uname_mode(UnameMode mode)
{
    std::lock_guard lk(s_->mu);
    switch (mode) {
    case UnameMode::linux_host:
        set_uname_fields(s_->uts, "Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC");
        break;
    case UnameMode::esx:
        set_uname_fields(s_->uts, "VMkernel", "7.0.3", "#1 SMP Release build-20036589");
        break;
    case UnameMode::kernel_2_6_9:
        set_uname_fields(s_->uts, "Linux", "2.6.9-89.ELsmp", "#1 SMP Mon Jun 22 12:32:43 EDT 2009");
        break;
    }
}

void Sim::set_uname(const struct utsname &u)
{
    std::lock_guard lk(s_->mu);
    s_->uts = u;
}

void Sim::set_root_user(bool root)
{
    set_ids(root ? 0 : 1000, root ? 0 : 1000);
}

void Sim::set_ids(uid_t uid, uid_t euid)
{
    std::lock_guard lk(s_->mu);
    s_->uid = uid;
    s_->euid = euid;
}

void Sim::on_command(const std::string &prefix, const std::string &output, int status)
{
    on_command(prefix, [output, status](const std::string &) { return CommandResult{output, status}; });
}

void Sim::on_command(const std::string &prefix, CommandFn fn)
{
    std::lock_guard lk(s_->mu);
    s_->commands[prefix] = std::move(fn);
}

std::vector<std::string> Sim::commands() const
{
    std::lock_guard lk(s_->mu);
    return s_->command_log;
}

dev_t Sim::register_chrdev(const std::string &name, std::shared_ptr<NodeHandler> handler)
{
    if (!handler)
        handler = std::make_shared<DefaultNode>();
    std::lock_guard lk(s_->mu);
    auto it = s_->chrdevs.find(name);
    dev_t dev;
    if (it != s_->chrdevs.end()) {
        dev = it->second;
    } else {
        dev = makedev(s_->next_major--, 0);
        s_->chrdevs[name] = dev;
        s_->write_proc_devices_locked();
    }
    s_->devices[dev] = std::move(handler);
    return dev;
}

dev_t Sim::chrdev(const std::string &name) const
{
    std::lock_guard lk(s_->mu);
    auto it = s_->chrdevs.find(name);
    return it == s_->chrdevs.end() ? 0 : it->second;
}

dev_t Sim::add_node(const std::string &path, std::shared_ptr<NodeHandler> handler, dev_t dev)
{
    if (!handler)
        handler = std::make_shared<DefaultNode>();
    std::string mapped = s_->map(path);
    std::lock_guard lk(s_->mu);
    if (dev == 0)
        dev = makedev(s_->next_major--, 0);
    auto slash = mapped.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        tree::make_dirs(mapped.substr(0, slash));
    ::unlink(mapped.c_str());
    s_->make_marker(mapped, S_IFCHR | 0600, dev);
    s_->devices[dev] = std::move(handler);
    return dev;
}

dev_t Sim::node_dev(const std::string &path) const
{
    std::string mapped = s_->map(path);
    struct stat sb {};
    if (::stat(mapped.c_str(), &sb) != 0)
        return 0;
    auto d = read_marker(mapped, sb);
    return d ? *d : 0;
}

void Sim::set_device_handler(dev_t dev, std::shared_ptr<NodeHandler> handler)
{
    if (!handler)
        handler = std::make_shared<DefaultNode>();
    std::lock_guard lk(s_->mu);
    s_->devices[dev] = std::move(handler);
}

std::vector<MknodCall> Sim::mknods() const
{
    std::lock_guard lk(s_->mu);
    return s_->mknods;
}

void Sim::add_attr_handler(const std::string &path, std::shared_ptr<NodeHandler> handler)
{
    std::string file = path.empty() || path[0] != '/' ? sys_path(path) : s_->map(path);
    struct stat sb {};
    if (::stat(file.c_str(), &sb) != 0) {
        auto slash = file.find_last_of('/');
        tree::make_dirs(file.substr(0, slash));
        tree::write_file(file, "", 0600);
        if (::stat(file.c_str(), &sb) != 0)
            throw std::runtime_error("dvsim: cannot make attribute " + file);
    }
    if (!S_ISREG(sb.st_mode))
        throw std::runtime_error("dvsim: not an attribute file: " + file);
    std::lock_guard lk(s_->mu);
    s_->attrs[{sb.st_dev, sb.st_ino}] = std::move(handler);
}

namespace {

template <class M>
auto &lookup(M &m, const typename M::key_type &key, const char *what)
{
    auto it = m.find(key);
    if (it == m.end())
        throw std::out_of_range(std::string("dvsim: no ") + what);
    return *it->second;
}

} // namespace

BytesAttr &Sim::nvram(const std::string &pci) { return lookup(s_->nvrams, pci, "nvram for that PCI location"); }
BytesAttr &Sim::vpd(const std::string &pci) { return lookup(s_->vpds, pci, "vpd for that PCI location"); }
ResetAttr &Sim::reset(const std::string &pci) { return lookup(s_->resets, pci, "reset for that PCI location"); }
Optrom &Sim::optrom(const std::string &pci) { return lookup(s_->optroms, pci, "option ROM for that PCI location"); }
BeaconAttr &Sim::beacon(int host) { return lookup(s_->beacons, host, "beacon for that host"); }
I2cDevices &Sim::i2c(int host)
{
    std::lock_guard lk(s_->mu);
    auto &d = s_->i2c[host];
    if (!d)
        d = std::make_shared<I2cDevices>();
    return *d;
}
StatsResetAttr &Sim::stats_reset(int host) { return lookup(s_->stats_resets, host, "statistics for that host"); }
FlashModel &Sim::flash(const std::string &pci) { return lookup(s_->flashes, pci, "flash for that PCI location"); }

void Sim::set_socket_handler(int domain, int protocol, std::shared_ptr<NodeHandler> handler)
{
    std::lock_guard lk(s_->mu);
    if (handler)
        s_->sockets[{domain, protocol}] = std::move(handler);
    else
        s_->sockets.erase({domain, protocol});
}

std::shared_ptr<NodeHandler> Sim::socket_handler(int domain, int protocol) const
{
    std::lock_guard lk(s_->mu);
    auto it = s_->sockets.find({domain, protocol});
    return it == s_->sockets.end() ? nullptr : it->second;
}

Faults &Sim::faults() { return s_->faults; }

Fault Sim::fault(const std::string &call, const std::string &pci)
{
    Fault f = s_->faults.take_request(call, pci);
    if (f.kind == Fault::Kind::kill) {
        s_->page->kills.fetch_add(1);
        ::kill(::getpid(), f.signal); // before the request touches anything
    }
    if (f.kind == Fault::Kind::hold) {
        SharedPage &p = *s_->page;
        uint32_t ticket = p.held.fetch_add(1);
        auto end = std::chrono::steady_clock::now() + kHoldLimit;
        while (p.released.load() <= ticket && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Fault{};
    }
    return f;
}

uint32_t Sim::held() const { return s_->page->held.load(); }

bool Sim::wait_held(uint32_t count, int limit_ms) const
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (held() < count) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void Sim::release_holds() { s_->page->released.store(s_->page->held.load()); }

uint32_t Sim::lock_refusals() const { return s_->page->lock_refusals.load(); }

uint32_t Sim::kills() const { return s_->page->kills.load(); }

const dv_os_calls &Sim::calls() const { return s_->table; }

} // namespace dvsim
