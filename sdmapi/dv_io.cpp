/*
 * Wraps descriptor ownership and the API's file transfers around the OS-call table dv_os. Every
 * read and write goes through one_call, which repeats a call only when a signal interrupts it.
 * Above that sits transfer, which loops until the span is done and folds failure, end of file and
 * over-reporting into a dv_io_result. dv_copy, copy_to_backup, dv_replace_file and
 * dv_read_small_file build on those loops, and dv_replace_file writes a temporary file beside the
 * target and renames it in. dv_host_lock keeps a per-thread map of flock-held folders, so nested
 * writers on one thread count depth instead of waiting on themselves.
 */
#include "sdmapi/dv_io.h"

#include <algorithm>
#include <map>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/file.h>
#include <string>
#include <vector>

dv_fd &dv_fd::operator=(dv_fd &&o) noexcept
{
    // The self check matters: without it, close() would shut the very descriptor about to be taken
    // over and then store a closed number.
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

int dv_fd::release()
{
    int fd = fd_;
    // Setting -1 makes the destructor and close() skip it, so the caller becomes the only owner.
    fd_ = -1;
    return fd;
}

int dv_fd::close()
{
    if (fd_ < 0)
        return 0;
    int rc = dv_os->close(fd_);
    // The descriptor is forgotten even when the close fails, so it is never closed a second time
    // after its number may have been reused.
    fd_ = -1;
    return rc;
}

namespace {

ssize_t read_call(int fd, uint8_t *p, size_t n) { return dv_os->read(fd, p, n); }
ssize_t write_call(int fd, const uint8_t *p, size_t n) { return dv_os->write(fd, p, n); }

template <typename Byte>
ssize_t one_call(ssize_t (*call)(int, Byte *, size_t), int fd, std::span<Byte> buf)
{
    for (;;) {
        ssize_t n = call(fd, buf.data(), buf.size());
        // Only EINTR repeats; a count of 0 or a short count goes straight back to the caller,
        // which decides what it means.
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// The one transfer loop. `end_ok`: a call that moves nothing ends a read that
// may stop early; for every other transfer it is a short transfer.
template <typename Byte>
dv_io_result transfer(ssize_t (*call)(int, Byte *, size_t), int fd, std::span<Byte> buf, size_t step, bool end_ok)
{
    dv_io_result r;
    while (r.done < buf.size()) {
        size_t want = buf.size() - r.done;
        // With step 4096 and a 10000-byte buffer, the calls ask for 4096, 4096 and 1808 bytes.
        if (step)
            want = std::min(want, step);
        ssize_t n = one_call(call, fd, buf.subspan(r.done, want));
        if (n < 0) {
            // A failed call that left errno at 0 is still reported, as EIO, so error is never 0
            // after a failure.
            r.error = errno ? errno : EIO;
            break;
        }
        if (n == 0) {
            r.ended = true;
            if (!end_ok)
                r.error = EIO;
            break;
        }
        if (static_cast<size_t>(n) > want) {
            // A call that reports more than it was given is not trusted further.
            r.error = EIO;
            break;
        }
        r.done += static_cast<size_t>(n);
    }
    // Callers that look at errno instead of the result see the same code as error.
    if (r.error)
        errno = r.error;
    return r;
}

} // namespace

dv_io_result dv_read_all(int fd, std::span<uint8_t> buf, size_t step)
{
    return transfer(read_call, fd, buf, step, false);
}

dv_io_result dv_write_all(int fd, std::span<const uint8_t> data, size_t step)
{
    return transfer(write_call, fd, data, step, false);
}

dv_io_result dv_read_upto(int fd, std::span<uint8_t> buf, size_t step)
{
    return transfer(read_call, fd, buf, step, true);
}

ssize_t dv_read_some(int fd, std::span<uint8_t> buf) { return one_call(read_call, fd, buf); }

ssize_t dv_write_some(int fd, std::span<const uint8_t> data) { return one_call(write_call, fd, data); }

dv_copy_result dv_copy(int in, int out, std::span<uint8_t> piece, uint64_t limit)
{
    dv_copy_result r;
    for (;;) {
        ssize_t got = dv_read_some(in, piece);
        if (got < 0) {
            r.stop = dv_copy_result::read_failed;
            break;
        }
        if (got == 0)
            break;
        r.read += uint64_t(got);
        // The limit is checked before the write, so a piece that crosses it is counted in read but
        // never written; with limit 5000 and 4096-byte pieces, the second piece stops the copy and
        // only 4096 bytes reach out.
        if (r.read > limit) {
            r.stop = dv_copy_result::too_long;
            break;
        }
        if (!dv_write_all(out, piece.first(size_t(got)))) {
            r.stop = dv_copy_result::write_failed;
            break;
        }
    }
    return r;
}

bool dv_is_own_plain_file(int fd, struct stat *st)
{
    struct stat local {};
    if (!st)
        st = &local;
    if (dv_os->fstat(fd, st) != 0)
        return false;
    // Each of the three refusals gives EPERM, while a failed fstat keeps its own errno.
    if (!S_ISREG(st->st_mode) || st->st_uid != dv_os->geteuid() || st->st_nlink != 1) {
        errno = EPERM;
        return false;
    }
    return true;
}

bool dv_same_file(int fd, const char *path)
{
    struct stat a {}, b {};
    if (!path || dv_os->fstat(fd, &a) != 0 || dv_os->stat(path, &b) != 0)
        return false;
    // stat follows links but fstat looks at the open file, so a symbolic link to the open file
    // counts as the same file; device and inode together identify it.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// Copies the file at `from` (none: an empty copy) to a new file at `to`.
bool copy_to_backup(const char *from, const char *to, mode_t mode)
{
    // The old backup is removed first so the O_EXCL open can create a fresh file, and so a link
    // planted at that name is removed instead of written through.
    if (dv_os->unlink(to) != 0 && errno != ENOENT)
        return false;
    dv_fd out = dv_open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (!out.valid())
        return false;
    bool ok = true;
    dv_fd in = dv_open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in.valid()) {
        uint8_t piece[4096];
        ok = bool(dv_copy(in.get(), out.get(), piece));
    } else if (errno != ENOENT) {
        ok = false;
    }
    ok = ok && dv_os->fsync(out.get()) == 0;
    // close runs even when ok is already false because it stands left of the &&, so the file is
    // closed before the unlink below.
    ok = out.close() == 0 && ok;
    if (!ok) {
        // errno is saved around the unlink so the caller sees why the copy failed, not the
        // unlink's result.
        int e = errno;
        dv_os->unlink(to);
        errno = e;
    }
    return ok;
}

} // namespace

dv_replace_result dv_replace_file(const char *path, std::string_view content, mode_t mode, const char *backup)
{
    if (!path || !*path) {
        errno = EINVAL;
        return dv_replace_result::temp_failed;
    }
    struct stat old {};
    if (dv_os->lstat(path, &old) == 0) {
        if (S_ISLNK(old.st_mode)) {
            errno = ELOOP;
            return dv_replace_result::temp_failed;
        }
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return dv_replace_result::temp_failed;
        }
        // An existing file's permission bits replace the mode argument, so mode only applies when
        // the target is new.
        mode = old.st_mode & 07777;
    } else if (errno != ENOENT) {
        return dv_replace_result::temp_failed;
    }
    std::string target(path);
    size_t slash = target.rfind('/');
    // For "/etc/x.conf", dir is "/etc/" and base "x.conf", giving temporaries such as
    // "/etc/.x.conf.tmp<pid>.0" in the same folder, which a rename into place needs.
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp;
    int fd = -1;
    static unsigned counter = 0;
    // A name that already exists moves on to the next counter value, for up to 100 tries; any
    // other open error ends at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + "." + base + ".tmp" + std::to_string(dv_os->getpid()) + "." + std::to_string(counter++);
        fd = dv_os->open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return dv_replace_result::temp_failed;
    }
    if (fd < 0)
        return dv_replace_result::temp_failed;
    // Removes the new file, keeping the errno of what failed.
    auto give_up = [&temp](dv_replace_result why) {
        int e = errno;
        dv_os->unlink(temp.c_str());
        errno = e;
        return why;
    };
    dv_fd out(fd);
    // The content is written, synced and closed before anything else so the file that gets renamed
    // in is complete; a failed close also counts as failure.
    bool ok = bool(dv_write_all(out.get(), {reinterpret_cast<const uint8_t *>(content.data()), content.size()}));
    if (ok && dv_os->fsync(out.get()) != 0)
        ok = false;
    if (out.close() != 0)
        ok = false;
    if (!ok)
        return give_up(dv_replace_result::temp_failed);
    // The backup is copied only once the new content is on disk and just before the rename, so it
    // holds exactly the content the rename replaces.
    if (backup && !copy_to_backup(path, backup, mode))
        return give_up(dv_replace_result::backup_failed);
    // On failure the temporary file is removed and the target is left as it was.
    if (dv_os->rename(temp.c_str(), path) != 0)
        return give_up(dv_replace_result::replace_failed);
    return dv_replace_result::ok;
}

namespace {

// The folder of a host file, whose lock its writers take.
std::string host_lock_folder(const char *path)
{
    std::string target(path);
    size_t slash = target.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
    return slash == 0 ? std::string("/") : target.substr(0, slash);
}

} // namespace

namespace {

// The host-file locks this thread holds, by folder, with their depth.
struct held_lock {
    dv_fd fd;
    unsigned depth = 0;
};
// Erasing an entry destroys its dv_fd, which closes the folder and so drops the flock.
thread_local std::map<std::string, held_lock> t_host_locks;

dv_fd take_host_lock(const std::string &lock_path)
{
    dv_fd fd = dv_open(lock_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (!fd.valid())
        return dv_fd();
    // Non-blocking tries spaced DV_HOST_LOCK_STEP_MS apart: with 10000 and 50 that is up to 200
    // sleeps, about ten seconds, before giving up; any error other than EWOULDBLOCK or EINTR fails
    // at once.
    for (unsigned waited = 0;; waited += DV_HOST_LOCK_STEP_MS) {
        if (dv_os->flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
            return fd;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || waited >= DV_HOST_LOCK_WAIT_MS)
            return dv_fd();
        dv_os->usleep(DV_HOST_LOCK_STEP_MS * 1000);
    }
}

} // namespace

dv_host_lock::dv_host_lock(const char *path)
{
    if (!path || !*path) {
        errno = EINVAL;
        return;
    }
    lock_path_ = host_lock_folder(path);
    auto it = t_host_locks.find(lock_path_);
    // Only the first lock of a folder on this thread opens and flocks it; a flock belongs to the
    // open description, so another thread, which opens its own descriptor, waits just as another
    // process would.
    if (it == t_host_locks.end()) {
        dv_fd fd = take_host_lock(lock_path_);
        if (!fd.valid())
            return;
        it = t_host_locks.emplace(lock_path_, held_lock{std::move(fd)}).first;
    }
    // held_ is set only once the depth includes this object, so the destructor takes back only
    // what was added.
    it->second.depth++;
    held_ = true;
}

dv_host_lock::~dv_host_lock()
{
    if (!held_)
        return;
    auto it = t_host_locks.find(lock_path_);
    if (it != t_host_locks.end() && --it->second.depth == 0) {
        // errno is kept because closing the folder during erase could overwrite a code the caller
        // still needs.
        int e = errno;
        t_host_locks.erase(it);
        errno = e;
    }
}

bool dv_read_small_file(const char *path, std::string &out, size_t limit, int flags)
{
    out.clear();
    dv_fd fd = dv_open(path, O_RDONLY | O_CLOEXEC | flags);
    if (!fd.valid())
        return false;
    // The buffer grows with what the file gives, doubling from a page, so a
    // file of a few lines costs a page and not the whole limit; one byte past
    // the limit tells a file that is too large.
    const size_t room = limit < SIZE_MAX ? limit + 1 : limit;
    std::string buf;
    size_t done = 0;
    for (size_t step = 4096;; step = done) {
        buf.resize(std::min(room, done + step));
        dv_io_result r = dv_read_upto(fd.get(), {reinterpret_cast<uint8_t *>(buf.data()) + done, buf.size() - done});
        if (!r) {
            errno = r.error;
            return false;
        }
        done += r.done;
        // Reaching room ends the loop without another read, since one byte past the limit already
        // decides the outcome.
        if (r.ended || done == room)
            break;
    }
    if (done > limit) {
        errno = EFBIG;
        return false;
    }
    buf.resize(done);
    out = std::move(buf);
    return true;
}
