/*
 * Fills the table of OS calls with the host's real calls, wrapping those whose signatures differ
 * from the table's entries (variadic open and semctl, ioctl's argument type, gettimeofday without
 * a time zone, pthread_create without attributes). dv_os points at that table until dv_os_install
 * swaps in another, which must have every slot set; NULL restores the real one. dv_os_fopen opens
 * through whichever table is in force, so a replacement table also receives the log files.
 */
#include "dv_os.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <unistd.h>

namespace {

// A fixed-signature wrapper is needed because ::open is variadic and its address cannot fill the
// table's three-argument slot.
int real_open(const char *p, int f, mode_t m) { return ::open(p, f, m); }
int real_ioctl(int fd, unsigned long req, void *arg) { return ::ioctl(fd, req, arg); }
int real_semctl(int id, int num, int cmd, int arg) { return ::semctl(id, num, cmd, arg); }
int real_usleep(unsigned us) { return ::usleep(us); }
int real_gettimeofday(struct timeval *tv) { return ::gettimeofday(tv, nullptr); }
int real_thread_create(pthread_t *t, void *(*start)(void *), void *arg)
{
    return ::pthread_create(t, nullptr, start, arg);
}

// Sleeps in tenths of a second so that a stop request is seen within one.
unsigned real_sleep_or_stop(unsigned seconds, const uint8_t *stop)
{
    // Counts tenths, so the return is the unslept whole seconds as sleep reports them: with
    // seconds 3 and stop seen at tenth 14, it returns 3 - 1 = 2.
    for (unsigned tenths = 0; tenths < seconds * 10u; tenths++) {
        // Read atomically because another thread sets the flag; with a null stop this is a plain
        // sleep in tenths.
        if (stop && __atomic_load_n(stop, __ATOMIC_SEQ_CST))
            return seconds - tenths / 10u;
        ::usleep(100000);
    }
    return 0;
}

// Designated, so that a new entry cannot shift the others.
const dv_os_calls real_calls = {
    .open = real_open,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .lseek = ::lseek,
    .stat = ::stat,
    .lstat = ::lstat,
    .fstat = ::fstat,
    .readlink = ::readlink,
    .mkdir = ::mkdir,
    .mknod = ::mknod,
    .unlink = ::unlink,
    .rename = ::rename,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .flock = ::flock,
    .getcwd = ::getcwd,
    .access = ::access,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .ioctl = real_ioctl,
    .socket = ::socket,
    .bind = ::bind,
    .setsockopt = ::setsockopt,
    .sendmsg = ::sendmsg,
    .recvmsg = ::recvmsg,
    .semget = ::semget,
    .semop = ::semop,
    .semctl = real_semctl,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .msync = ::msync,
    .popen = ::popen,
    .pclose = ::pclose,
    .system = ::system,
    .uname = ::uname,
    .getuid = ::getuid,
    .geteuid = ::geteuid,
    .getpid = ::getpid,
    .kill = ::kill,
    .thread_create = real_thread_create,
    .time = ::time,
    .gettimeofday = real_gettimeofday,
    .localtime_r = ::localtime_r,
    .sleep = ::sleep,
    .sleep_or_stop = real_sleep_or_stop,
    .usleep = real_usleep,
    .getenv = ::getenv,
};

} // namespace

const dv_os_calls *dv_os = &real_calls;

const dv_os_calls &dv_os_real() { return real_calls; }

bool dv_os_complete(const dv_os_calls &table)
{
    // The table is a row of function pointers; each slot is looked at by
    // value, so an entry added later is checked without a list to keep.
    using Slot = std::uintptr_t;
    // Guarantees the byte copy below splits the table exactly into pointer-sized slots with no
    // partial slot at the end.
    static_assert(sizeof(int (*)()) == sizeof(Slot) && sizeof(dv_os_calls) % sizeof(Slot) == 0);
    std::array<Slot, sizeof(dv_os_calls) / sizeof(Slot)> slots;
    std::memcpy(slots.data(), &table, sizeof table);
    return std::find(slots.begin(), slots.end(), Slot{0}) == slots.end();
}

const dv_os_calls *dv_os_install(const dv_os_calls *table)
{
    // Checked before the swap, so a refused table leaves the one in force untouched.
    if (table && !dv_os_complete(*table)) {
        errno = EINVAL;
        return nullptr;
    }
    const dv_os_calls *prev = dv_os;
    // NULL maps back to the real calls, which keeps dv_os from ever being null.
    dv_os = table ? table : &real_calls;
    return prev;
}

FILE *dv_os_fopen(const char *path, const char *mode, mode_t create_mode)
{
    if (!path || !mode || !*mode)
        return nullptr;
    // The first character picks the flags and '+' may appear anywhere: "a+" gives O_RDWR | O_CREAT
    // | O_APPEND.
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: errno = EINVAL; return nullptr;
    }
    // O_CLOEXEC keeps the descriptor from reaching children started by popen or system.
    int fd = dv_os->open(path, flags | O_CLOEXEC, create_mode);
    if (fd < 0)
        return nullptr;
    FILE *fp = ::fdopen(fd, mode);
    // Closing through the table on failure means the caller gets no stream and no open descriptor.
    if (!fp)
        dv_os->close(fd);
    return fp;
}
