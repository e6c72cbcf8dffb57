// Descriptors and whole transfers through the OS-call table, written once for
// the device API, the core and the OS layer: a scoped descriptor, reads and
// writes that go on after interrupted and partial calls and report a short
// transfer as an error, and the checks made on files that others could plant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include "sdmapi/dv_os.h"

// A descriptor closed through the OS-call table when it goes out of scope;
// close() reports the closing's result where the caller must know it.
class dv_fd {
public:
    explicit dv_fd(int fd = -1) : fd_(fd) {}
    ~dv_fd() { close(); }
    dv_fd(dv_fd &&o) noexcept : fd_(o.release()) {}
    dv_fd &operator=(dv_fd &&o) noexcept;
    dv_fd(const dv_fd &) = delete;
    dv_fd &operator=(const dv_fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over; this object no longer closes it.
    int release();
    // Closes now: 0, or -1 with errno from the table's close. 0 when nothing is held.
    int close();

private:
    int fd_;
};

// Opens through the table.
inline dv_fd dv_open(const char *path, int flags, mode_t mode = 0)
{
    return dv_fd(dv_os->open(path, flags, mode));
}

// The outcome of a whole transfer.
struct dv_io_result {
    size_t done = 0;    // bytes moved
    int error = 0;      // 0 when every byte moved; else the failed call's errno, EIO when a call moved nothing
    bool ended = false; // a call moved nothing (end of file, a write that made no progress)
    explicit operator bool() const { return error == 0; }
};

// Moves every byte of the buffer, in calls of at most `step` bytes when step is
// not 0 (sysfs binary attributes take a page per call). An interrupted call is
// repeated; a call that fails or moves nothing ends the transfer as an error.
dv_io_result dv_read_all(int fd, std::span<uint8_t> buf, size_t step = 0);
dv_io_result dv_write_all(int fd, std::span<const uint8_t> data, size_t step = 0);

// Reads until the buffer is full or the file ends; reaching the end early is
// not an error (`ended` tells it), a failed call is.
dv_io_result dv_read_upto(int fd, std::span<uint8_t> buf, size_t step = 0);

// Copies `in` to `out` until `in` ends, a piece at a time through `piece`, so
// a large file never has to fit in memory. A source that gives more than
// `limit` bytes (one that keeps growing, or never ends) is cut off as too long.
struct dv_copy_result {
    enum stop_kind { end, read_failed, write_failed, too_long };
    uint64_t read = 0; // bytes read, the piece that went past the limit included
    stop_kind stop = end;
    explicit operator bool() const { return stop == end; }
};
dv_copy_result dv_copy(int in, int out, std::span<uint8_t> piece, uint64_t limit = UINT64_MAX);

// One call, repeated only when a signal interrupts it: the count, or -1.
ssize_t dv_read_some(int fd, std::span<uint8_t> buf);
ssize_t dv_write_some(int fd, std::span<const uint8_t> data);

// A file in a folder that others can write to (/tmp) is used only when it is a
// regular file that we own and that has no second name (a hard link would have
// us overwrite another file). False with errno set (EPERM when it is not ours);
// `st` receives the file's status when given.
bool dv_is_own_plain_file(int fd, struct stat *st = nullptr);

// Whether `path` names the file open as `fd` (opening it for writing would
// empty the source before it is read). False when either cannot be looked at.
bool dv_same_file(int fd, const char *path);


// Replaces the file at `path` by `content` without ever leaving it half
// written: a new file is created beside it (exclusively, never through a
// link), written whole, synced and renamed over the old one. The old file's
// permissions carry over; `mode` is for a file that did not exist. A target
// that is a symbolic link or not a regular file is refused, as the rename
// would replace the link itself. On any failure the old file stays as it was
// and no new file is left behind.
//
// With `backup`, the old content (empty when there was no file) is copied
// there just before the rename: whatever is at that name (a link too) is
// removed, and a new file is created exclusively without following links.
// No backup, no replacement.
enum class dv_replace_result {
    ok,
    temp_failed,    // the new file could not be created, written or synced (or the target is refused)
    replace_failed, // the new file could not take the old one's place
    backup_failed,  // the old content could not be copied to the backup
};
dv_replace_result dv_replace_file(const char *path, std::string_view content, mode_t mode,
                                  const char *backup = nullptr);
// The lock a host-file writer holds from before it reads the file until after
// it renamed the new one in: two writers in different processes (or threads)
// then never both change the same old content, which would lose the first
// one's change. An exclusive advisory lock on the target's folder, which the
// rename leaves in place (and which leaves no file behind); writers of files
// in one folder take turns. A writer waits for it at most
// DV_HOST_LOCK_WAIT_MS, in DV_HOST_LOCK_STEP_MS steps through the table's
// usleep; a lock not had (false, errno EWOULDBLOCK after the wait) means the
// writer must write nothing. Released when the object goes. A thread that
// already holds the lock (a writer calling another writer of the same file)
// holds it once more rather than waiting for itself.
constexpr unsigned DV_HOST_LOCK_WAIT_MS = 10000;
constexpr unsigned DV_HOST_LOCK_STEP_MS = 50;
class dv_host_lock {
public:
    explicit dv_host_lock(const char *path);
    ~dv_host_lock();
    dv_host_lock(const dv_host_lock &) = delete;
    dv_host_lock &operator=(const dv_host_lock &) = delete;
    explicit operator bool() const { return held_; }

private:
    std::string lock_path_;
    bool held_ = false;
};

// Reads a small host file (a configuration file of a few lines) whole into
// `out`. False with errno set when it cannot be opened or read, and with
// EFBIG when it holds more than `limit` bytes (nothing that large is one of
// ours, and a cut copy must never be written back).
// `flags` are added to the open (O_NOFOLLOW to refuse a link).
bool dv_read_small_file(const char *path, std::string &out, size_t limit, int flags = 0);
