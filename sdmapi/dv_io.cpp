#include "sdmapi/dv_io.h"

#include <algorithm>
#include <cerrno>

dv_fd &dv_fd::operator=(dv_fd &&o) noexcept
{
    if (this != &o) {
        close();
        fd_ = o.release();
    }
    return *this;
}

int dv_fd::release()
{
    int fd = fd_;
    fd_ = -1;
    return fd;
}

int dv_fd::close()
{
    if (fd_ < 0)
        return 0;
    int rc = dv_os->close(fd_);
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
        if (step)
            want = std::min(want, step);
        ssize_t n = one_call(call, fd, buf.subspan(r.done, want));
        if (n < 0) {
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
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
