// sysfs attribute files, byte utilities, path builders, typed readers and the
// remote-port and NVMe tests of the sysfs transport.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <type_traits>
#include <unistd.h>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

// dvsysfs_under_mount compares paths against this text, so while it is empty every attribute read
// takes the host-file branch of dvsysfs_read_attr_text instead of libsysfs.
char sysfs_mnt_path[DVSYSFS_PATH_SIZE];

namespace {

// Falls back to 4096 when sysconf fails or reports zero, so the transfer step of whole_file and
// the cap of single_transfer are never zero or negative.
long page_size() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? p : 4096;
}

// Does nothing unless tracing is on, so the read and write paths pay for no formatting otherwise.
void trace_entry(const char *name, int32_t size, const char *path) {
    if (!dvsysfs_tracing())
        return;
    dvdbg_print(name, 0, 0, 1);
    dvdbg_print("> size==", static_cast<uint32_t>(size), 10, 1);
    dvsysfs_trc_str("> path==", path);
}

// Trailing newlines cut off, as every text reader does.
void strip_newlines(std::string &s) {
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
}

// Any character that is not a hex digit gives -1, which ends the digit loop of
// dvsysfs_to_array_hex early. The byte keeps the digits read so far, so "3g" gives 3.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The attribute rpath + name, read as text into a 128-byte field.
std::string rport_attr(const char *rpath, const char *name) {
    // Returns empty text when rpath is null or rpath plus name would not fit in 256 bytes. The
    // callers compare that text, so such cases test as 0. A value longer than 127 characters is
    // cut.
    char path[DVSYSFS_PATH_SIZE];
    char val[128];
    if (!rpath)
        return {};
    char *end = dvsysfs_fmt_path(path, "%s", rpath);
    if (!dvsysfs_path_append(path, end, name))
        return {};
    dvsysfs_get_str_attr(path, val, sizeof val);
    return val;
}

// The name text (at most 31 characters kept, as the fixed 32-byte field of the
// driver's format) converted to 8 bytes.
void name_to_wwn(std::string_view text, uint8_t *wwn) {
    // The field is zeroed, so the copy is always terminated. dvsysfs_to_array_hex then reads at
    // most 8 pairs. For example "0x1000000000000001" drops its prefix and gives bytes 10 00 00 00
    // 00 00 00 01.
    char field[32] = {};
    size_t n = std::min<size_t>(text.size(), sizeof field - 1);
    std::memcpy(field, text.data(), n);
    dvsysfs_to_array_hex(wwn, field, 8);
}

} // namespace

// ---- shared helpers ----

struct dlist *dvsysfs_open_dir_or_link_list(const char *path) {
    // A directory list with no entries counts as missing and the link list is tried instead, so a
    // folder whose entries are links still yields names. The result is NULL when neither opens,
    // and otherwise must be closed with sysfs_close_list.
    struct dlist *list = sysfs_open_directory_list(path);
    if (list && list->count == 0) {
        sysfs_close_list(list);
        list = nullptr;
    }
    if (!list)
        list = sysfs_open_link_list(path);
    return list;
}

bool dvsysfs_under_mount(const char *path) {
    // The mount text must be a prefix followed by '/' or the end, so "/sys" does not match
    // "/sysx/a". The third test accepts a mount path that itself ends in a slash. An empty mount
    // path matches nothing.
    const size_t n = strnlen(sysfs_mnt_path, sizeof sysfs_mnt_path);
    return path && n > 0 && std::strncmp(path, sysfs_mnt_path, n) == 0 &&
           (path[n] == '/' || path[n] == 0 || sysfs_mnt_path[n - 1] == '/');
}

bool dvsysfs_read_attr_text(const char *path, std::string &out) {
    // Cleared first, so a caller that ignores the result (dvsysfs_is_nvme_on_fchost) sees empty
    // text on failure.
    out.clear();
    if (!path || !*path)
        return false;
    if (!dvsysfs_under_mount(path)) {
        // A host file (/etc/nvme/hostnqn): through the OS-call table, a page at
        // most, as libsysfs reads an attribute.
        dv_fd fd = dv_open(path, O_RDONLY | O_CLOEXEC);
        if (!fd.valid())
            return false;
        // The page is zero-filled, so strnlen bounds the text by the bytes read: an embedded NUL
        // ends it, and anything past one page is dropped.
        std::string page(static_cast<size_t>(page_size()), '\0');
        const dv_io_result r =
                dv_read_upto(fd.get(), {reinterpret_cast<uint8_t *>(page.data()), page.size()});
        if (!r)
            return false;
        out.assign(page.data(), strnlen(page.data(), r.done));
        return true;
    }
    // Paths under the mount go through libsysfs; the value is likewise cut at its first NUL within
    // attr->len.
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr)
        return false;
    bool ok = sysfs_read_attribute(attr) == 0 && attr->value;
    if (ok)
        out.assign(attr->value, strnlen(attr->value, attr->len));
    sysfs_close_attribute(attr);
    return ok;
}

char *dvsysfs_fmt_path(char *path, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // On truncation vsnprintf returns the length it needed, so the end pointer is capped at
    // path+255, the terminator. Any later non-empty append then finds used 255 and fails.
    int n = vsnprintf(path, DVSYSFS_PATH_SIZE, fmt, ap);
    va_end(ap);
    if (n < 0) {
        path[0] = 0;
        return path;
    }
    return path + std::min(n, DVSYSFS_PATH_SIZE - 1);
}

// end must point into path, normally at the terminator a builder returned, and the append
// overwrites from there.
char *dvsysfs_path_append(char *path, char *end, const char *name) {
    if (!path || !end || !name)
        return nullptr;
    size_t used = static_cast<size_t>(end - path);
    size_t len = strlen(name);
    // The test keeps room for the terminator. With used 250, "address" (7 characters) fails
    // because 7 >= 6, while a 5-character name fits and ends at byte 255. The first test catches
    // an end pointer past the buffer.
    if (used >= DVSYSFS_PATH_SIZE || len >= DVSYSFS_PATH_SIZE - used) {
        path[0] = 0;
        return nullptr;
    }
    // len + 1 copies the terminator too, so the path stays a valid string.
    std::memcpy(end, name, len + 1);
    return end + len;
}

// ---- whole-file and single-transfer I/O ----

namespace {

// The read and the write side of the file functions, told apart by the
// constness of the buffer: open flags, the transfer and its failure text.
struct read_side {
    static constexpr int flags = O_RDONLY;
    static constexpr const char *failed = "> Failed read";
    static dv_io_result all(int fd, std::span<uint8_t> buf, size_t step) { return dv_read_all(fd, buf, step); }
    static ssize_t some(int fd, std::span<uint8_t> buf) { return dv_read_some(fd, buf); }
};
struct write_side {
    static constexpr int flags = O_WRONLY;
    static constexpr const char *failed = "> Failed write";
    static dv_io_result all(int fd, std::span<const uint8_t> buf, size_t step) { return dv_write_all(fd, buf, step); }
    static ssize_t some(int fd, std::span<const uint8_t> buf) { return dv_write_some(fd, buf); }
};
// A const buffer selects write_side, so dvsysfs_write_file's const uint8_t* opens O_WRONLY, while
// a plain uint8_t* reads.
template <typename Buf> using side = std::conditional_t<std::is_const_v<Buf>, write_side, read_side>;

// Whole transfer in steps of at most a page; the bytes not transferred.
template <typename Buf> uint32_t whole_file(const char *name, const char *path, Buf *buf, int32_t size) {
    using S = side<Buf>;
    // A negative size is treated as 0. A null buffer with a nonzero size returns that size without
    // opening anything, so the caller sees nothing transferred.
    trace_entry(name, size, path);
    if (size < 0)
        size = 0;
    if (!path || (!buf && size))
        return static_cast<uint32_t>(size);
    dv_fd f = dv_open(path, S::flags);
    if (!f.valid()) {
        dvsysfs_trc("> Failed open");
        return static_cast<uint32_t>(size);
    }
    // The transfer goes in page-sized steps.
    dv_io_result r = S::all(f.get(), {buf, static_cast<size_t>(size)}, static_cast<size_t>(page_size()));
    if (!r) {
        // What the call that stopped returned: nothing moved, or a failure.
        dvsysfs_trc(S::failed);
        dvsysfs_trc_num("> n==", static_cast<uint64_t>(r.ended ? 0 : -1), 1);
    }
    // Requested minus moved: asking for 100 bytes of a 60-byte file returns 40.
    uint32_t residual = static_cast<uint32_t>(static_cast<size_t>(size) - r.done);
    if (residual)
        dvsysfs_trc_num("> residual==", residual);
    return residual;
}

// One transfer of at most a page; what it returned, 0 when the open fails.
template <typename Buf> uint32_t single_transfer(const char *name, const char *path, Buf *buf, int32_t size) {
    using S = side<Buf>;
    // A negative size or null buffer returns 0 without opening, the same value as a failed open.
    trace_entry(name, size, path);
    if (!path || !buf || size < 0)
        return 0;
    dv_fd f = dv_open(path, S::flags);
    if (!f.valid()) {
        dvsysfs_trc("> Failed open");
        return 0;
    }
    // The single call is capped at one page, so a size of 10000 on 4096-byte pages moves at most
    // 4096 bytes.
    ssize_t n = S::some(f.get(), {buf, static_cast<size_t>(std::min<long>(page_size(), size))});
    if (n < 0) {
        dvsysfs_trc(S::failed);
        dvsysfs_trc_num("> n==", static_cast<uint64_t>(n), 1);
    }
    // A failed call's -1 comes back as 0xFFFFFFFF, so it differs from the 0 of a failed open.
    return static_cast<uint32_t>(n);
}

} // namespace

uint32_t dvsysfs_read_file(const char *path, uint8_t *buf, int32_t size) {
    return whole_file("dvsysfs_read_file", path, buf, size);
}

uint32_t dvsysfs_write_file(const char *path, const uint8_t *buf, int32_t size) {
    return whole_file("dvsysfs_write_file", path, buf, size);
}

uint32_t dvsysfs_read_data(const char *path, uint8_t *buf, int32_t size) {
    return single_transfer("dvsysfs_read_data", path, buf, size);
}

uint32_t dvsysfs_write_data(const char *path, const uint8_t *buf, int32_t size) {
    return single_transfer("dvsysfs_write_data", path, buf, size);
}

int dvsysfs_open(const char *mapped_sg, uint8_t op_code) {
    // SCSI operation codes that only read from the device.
    static const uint8_t read_only_ops[] = {0x00, 0x03, 0x05, 0x08, 0x0F, 0x12, 0x17, 0x1A,
                                            0x1C, 0x25, 0x28, 0x34, 0x37, 0x3C, 0x3E, 0x43,
                                            0x4D, 0x57, 0x5A, 0xA0, 0xA8, 0xB8};
    char path[DVSYSFS_PATH_SIZE];
    // snprintf returning 256 or more means the name was cut, so it fails rather than opening the
    // device of a truncated name.
    if (!mapped_sg || snprintf(path, sizeof path, "/dev/%s", mapped_sg) >= static_cast<int>(sizeof path)) {
        dvsysfs_trc("Open generic failed");
        return -1;
    }
    bool ro = std::find(std::begin(read_only_ops), std::end(read_only_ops), op_code) != std::end(read_only_ops);
    // Always non-blocking. This is the raw descriptor from the OS-call table, not a dv_fd, and the
    // caller owns it.
    int fd = dv_os->open(path, (ro ? O_RDONLY : O_RDWR) | O_NONBLOCK, 0);
    if (fd < 0)
        dvsysfs_trc("Open generic failed");
    return fd;
}

// The size is found by reading the whole file, so the result is 0 for a null path, an unopenable
// file or an empty one.
uint32_t dvsysfs_get_file_size(const char *path) {
    if (!path)
        return 0;
    dv_fd f = dv_open(path, O_RDONLY);
    if (!f.valid())
        return 0;
    return dvsysfs_fd_size(f.get());
}

// Reads in 512-byte blocks from the descriptor's current offset until end or error. An error stops
// the count and returns the bytes counted so far.
uint32_t dvsysfs_fd_size(int fd) {
    uint8_t block[512];
    uint32_t total = 0;
    for (;;) {
        ssize_t n = dv_read_some(fd, block);
        if (n <= 0)
            break;
        // A file that never ends is cut at the largest size a caller can take.
        if (static_cast<uint64_t>(total) + static_cast<uint64_t>(n) >= UINT32_MAX) {
            total = UINT32_MAX;
            break;
        }
        total += static_cast<uint32_t>(n);
    }
    dvsysfs_trc_num("> Got file size==", total);
    return total;
}

// ---- byte utilities ----

uint8_t dvsysfs_memsum(const uint8_t *buf, uint32_t size) {
    // An 8-bit wrapping sum: bytes 0xF0 and 0x20 give 0x10. A null buffer gives 0.
    uint8_t sum = 0;
    for (uint32_t i = 0; buf && i < size; i++)
        sum = static_cast<uint8_t>(sum + buf[i]);
    return sum;
}

// Searches for str without its terminator in the first size bytes. An empty str matches at buf,
// and a str longer than size never matches.
uint8_t *dvsysfs_memstr(uint8_t *buf, const char *str, uint32_t size) {
    if (!buf || !str)
        return nullptr;
    size_t len = strlen(str);
    if (len > size)
        return nullptr;
    for (size_t at = 0; at + len <= size; at++)
        if (std::memcmp(buf + at, str, len) == 0)
            return buf + at;
    return nullptr;
}

// dst and src must not overlap: reversing in place overwrites source bytes before they are read.
// {1,2,3} becomes {3,2,1}.
void dvsysfs_revcpy(uint8_t *dst, const uint8_t *src, uint32_t size) {
    for (uint32_t i = 0; dst && src && i < size; i++)
        dst[i] = src[size - 1 - i];
}

// Only the first 8 bytes count: {0x34,0x12} gives 0x1234.
uint64_t dvsysfs_lendian(const uint8_t *src, uint32_t size) {
    uint64_t v = 0;
    size = std::min<uint32_t>(size, 8);
    for (uint32_t i = 0; src && i < size; i++)
        v |= static_cast<uint64_t>(src[i]) << (8 * i);
    return v;
}

// Most significant byte first, at most 8 bytes: {0x12,0x34} gives 0x1234.
uint64_t dvsysfs_bendian(const uint8_t *src, uint32_t size) {
    uint64_t v = 0;
    size = std::min<uint32_t>(size, 8);
    for (uint32_t i = 0; src && i < size; i++)
        v = (v << 8) | src[i];
    return v;
}

// Bytes past the eighth are zero: value 0x1234 with size 4 gives 34 12 00 00.
void dvsysfs_lendian_buf(uint8_t *dst, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; dst && i < size; i++)
        dst[i] = i < 8 ? static_cast<uint8_t>(value >> (8 * i)) : 0;
}

void dvsysfs_bendian_buf(uint8_t *dst, uint64_t value, uint32_t size) {
    for (uint32_t i = 0; dst && i < size; i++) {
        // The shift counts from the buffer end, so value 0x1234 with size 4 gives 00 00 12 34.
        // With size 10, the first two bytes are zero.
        uint32_t shift = size - 1 - i;
        dst[i] = shift < 8 ? static_cast<uint8_t>(value >> (8 * shift)) : 0;
    }
}

// Only trailing '\n' characters are removed; a '\r' stays.
void dvsysfs_remove_end_newline(char *str) {
    if (!str)
        return;
    size_t n = strlen(str);
    while (n > 0 && str[n - 1] == '\n')
        str[--n] = 0;
}

void dvsysfs_to_array_hex(uint8_t *val, const char *str, uint32_t size) {
    if (!val)
        return;
    // Zero-filled first, so digits that are missing or unread leave zero bytes.
    std::memset(val, 0, size);
    if (!str)
        return;
    std::string_view s(str);
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s.remove_prefix(2);
    // The pair count is the text length halved, so an odd final digit is never read: "abc" gives
    // one byte, 0xab.
    const size_t pairs = s.size() / 2;
    const bool by_pairs = pairs <= size; // the count was not cut down by size
    size_t count = std::min<size_t>(size, pairs);
    size_t pos = 0, out = 0;
    uint32_t dashes = 0;
    while (count != 0) {
        bool ended = false;
        while (pos < s.size() && s[pos] == '-') {
            pos++;
            dashes++;
            // Two dashes take the room of one pair.
            if (by_pairs && dashes % 2 == 0) {
                count--;
                if (count == 0) {
                    ended = true;
                    break;
                }
            }
        }
        // Never read past the text, whatever the dashes did to the count.
        if (ended || pos >= s.size() || out >= size)
            break;
        unsigned v = 0;
        for (size_t k = 0; k < 2 && pos + k < s.size(); k++) {
            int d = hex_digit(s[pos + k]);
            if (d < 0)
                break;
            v = v * 16 + static_cast<unsigned>(d);
        }
        val[out++] = static_cast<uint8_t>(v);
        pos += 2;
        count--;
    }
}

// Reads the third number of an "H:C:T:L" name; the spaces in the format also accept blanks around
// the colons. "2:0:5:1" gives 5. A null or unparsable name gives 0xFFFF.
uint16_t dvsysfs_get_target_id(const char *name) {
    unsigned short v = 0;
    if (!name || sscanf(name, "%*d : %*d : %hu : %*d", &v) != 1)
        return 0xFFFF;
    return v;
}

// The fourth number of the same form: "2:0:5:1" gives 1, and failure gives 0xFFFF.
uint16_t dvsysfs_get_lun_no(const char *name) {
    unsigned short v = 0;
    if (!name || sscanf(name, "%*d : %*d : %*d : %hu", &v) != 1)
        return 0xFFFF;
    return v;
}

// ---- path builders ----

char *dvsysfs_get_scsi_host_path(char *path, uint16_t host_no) {
    // Each builder returns fmt_path's end pointer at the terminator so callers can append an
    // attribute name. With mount "/sys" and host 3 this gives "/sys/class/scsi_host/host3/".
    return dvsysfs_fmt_path(path, "%s/%s/%s/host%d/", sysfs_mnt_path, "class", "scsi_host", host_no);
}

char *dvsysfs_get_fc_host(char *path) {
    return dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "fc_host");
}

char *dvsysfs_get_fc_host_path(char *path, uint16_t host_no) {
    return dvsysfs_fmt_path(path, "%s/%s/%s/host%d/", sysfs_mnt_path, "class", "fc_host", host_no);
}

char *dvsysfs_get_fc_rport_path(char *path, const char *name) {
    char *end = dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "fc_remote_ports");
    if (name) {
        // A name that does not fit empties path and makes end NULL. The second append then also
        // returns NULL, and the function returns path itself, so end minus start is 0.
        end = dvsysfs_path_append(path, end, name);
        end = dvsysfs_path_append(path, end, "/");
    }
    return end ? end : path;
}

char *dvsysfs_get_fc_vports_path(char *path) {
    return dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "fc_vports");
}

char *dvsysfs_get_scsi_dev_path(char *path, const char *name) {
    char *end = dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "scsi_device");
    if (name)
        end = dvsysfs_path_append(path, end, name);
    return end ? end : path;
}

char *dvsysfs_get_device_path(char *path, const dvapi_priv_database *port) {
    // The base is the port's phys_path, not the mount point; port must not be null.
    return dvsysfs_fmt_path(path, "%s/host%d/", port->phys_path, static_cast<int>(port->host_no));
}

char *dvsysfs_get_bsg_device_path(char *path, const dvapi_priv_database *port) {
    // With mount "/sys" and host 3 this gives "/sys/class/bsg/fc_host3/".
    return dvsysfs_fmt_path(path, "%s/%s/%s/fc_host%d/", sysfs_mnt_path, "class", "bsg",
                            static_cast<int>(port->host_no));
}

char *dvsysfs_get_nvme_path(char *path, const char *name) {
    char *end = dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "nvme");
    if (name) {
        end = dvsysfs_path_append(path, end, name);
        end = dvsysfs_path_append(path, end, "/");
    }
    dvsysfs_trc_str(">> dvsysfs_get_nvme_path - path: ", path);
    return end ? end : path;
}

char *dvsysfs_get_nvme_subsys_path(char *path, const char *name) {
    char *end = dvsysfs_fmt_path(path, "%s/%s/%s/", sysfs_mnt_path, "class", "nvme-subsystem");
    if (name) {
        end = dvsysfs_path_append(path, end, name);
        end = dvsysfs_path_append(path, end, "/");
    }
    dvsysfs_trc_str(">> dvsysfs_get_nvme_subsys_path - path: ", path);
    return end ? end : path;
}

// Example: rport folder "/sys/class/fc_remote_ports/rport-3:0-2/" gives
// "/sys/class/bsg/rport-3:0-2/", the trailing slash kept. NULL when the inputs are null, no remote
// port has the WWPN, or no "rport" component is found.
char *dvsysfs_get_bsg_rport_path(char *path, const dvapi_priv_database *port, const uint8_t *wwpn) {
    char rpath[DVSYSFS_PATH_SIZE];
    if (!path || !port || !wwpn)
        return nullptr;
    if (!dvsysfs_find_rport_by_wwpn(rpath, static_cast<uint16_t>(port->host_no), wwpn))
        return nullptr;
    // The remote port's own component, looked for after the class folder so
    // that a mount path holding the letters cannot mislead it.
    char base[DVSYSFS_PATH_SIZE];
    char *base_end = dvsysfs_get_fc_rport_path(base, nullptr);
    size_t skip = static_cast<size_t>(base_end - base);
    // The min keeps the search start inside rpath.
    const char *comp = strstr(rpath + std::min(skip, strlen(rpath)), "rport");
    if (!comp)
        return nullptr;
    return dvsysfs_fmt_path(path, "%s/%s/%s/%s", sysfs_mnt_path, "class", "bsg", comp);
}

// ---- typed attribute readers ----

char *dvsysfs_get_str_attr(const char *path, char *val, uint32_t size) {
    // When size is nonzero, val is always terminated: empty on failure, otherwise cut to size - 1
    // characters.
    if (!val || size == 0)
        return val;
    val[0] = 0;
    std::string text;
    if (!dvsysfs_read_attr_text(path, text))
        return val;
    strip_newlines(text);
    size_t n = std::min<size_t>(text.size(), size - 1);
    std::memcpy(val, text.data(), n);
    val[n] = 0;
    return val;
}

uint8_t *dvsysfs_get_hex_attr(const char *path, uint8_t *val, uint32_t size) {
    if (!val)
        return val;
    // Zeroed even when the read fails, so a failed read gives an all-zero value.
    std::memset(val, 0, size);
    std::string text;
    if (!dvsysfs_read_attr_text(path, text))
        return val;
    strip_newlines(text);
    dvsysfs_to_array_hex(val, text.c_str(), size);
    return val;
}

// Parsed as decimal; a failed read and a file holding 0 both give 0.
unsigned long dvsysfs_get_int_attr(const char *path) {
    std::string text;
    if (!dvsysfs_read_attr_text(path, text))
        return 0;
    return strtoul(text.c_str(), nullptr, 10);
}

// Parsed as hex, so "0x1f" and "1f" both give 31. A failed read gives all ones, unlike the 0 of
// the decimal reader.
uint64_t dvsysfs_get_long_attr(const char *path) {
    std::string text;
    if (!dvsysfs_read_attr_text(path, text))
        return ~0ULL;
    return strtoull(text.c_str(), nullptr, 16);
}

// ---- remote-port, NVMe and bsg tests ----

int dvsysfs_is_rport_a_target(const char *rpath) { return rport_attr(rpath, "roles") == "FCP Target"; }

// A substring test, whereas dvsysfs_is_rport_a_target requires the whole value to equal "FCP
// Target", so a roles text listing more roles counts here but not there.
int dvsysfs_is_rport_nvme_target(const char *rpath) {
    return rport_attr(rpath, "roles").find("NVMe Target") != std::string::npos;
}

int dvsysfs_is_rport_online(const char *rpath) { return rport_attr(rpath, "port_state") == "Online"; }

// rfind at 0 is a starts-with test: any transport text beginning "fc" counts.
int dvsysfs_is_fc_trapsort_nvme_port(const char *rpath) {
    return rport_attr(rpath, "transport").rfind("fc", 0) == 0;
}

// Starts-with as well: any state beginning "live" counts as online.
int dvsysfs_is_nvme_port_online(const char *rpath) { return rport_attr(rpath, "state").rfind("live", 0) == 0; }

// For host 3 the folder tested is "/sys/class/bsg/fc_host3/".
int dvsysfs_is_bsg_supported(uint32_t host_no) {
    char path[DVSYSFS_PATH_SIZE];
    // The trailing slash lets a link to a directory count as one.
    dvsysfs_fmt_path(path, "%s/%s/%s/fc_host%d/", sysfs_mnt_path, "class", "bsg", static_cast<int>(host_no));
    return sysfs_path_is_dir(path) == 0 ? 0 : 1;
}

// Takes the first "pn-" after "host_traddr" and everything after it to the end of the text.
// name_to_wwn keeps 31 characters and 8 pairs of that. Returns 1 when either marker is absent.
int dvsysfs_address_host_wwpn(std::string_view addr, uint8_t *wwpn) {
    size_t host = addr.find("host_traddr");
    if (host == std::string_view::npos)
        return 1;
    size_t pn = addr.find("pn-", host);
    if (pn == std::string_view::npos)
        return 1;
    name_to_wwn(addr.substr(pn + 3), wwpn);
    return 0;
}

// The first "traddr" is taken, so the target's address must come before "host_traddr". The WWPN
// runs from "pn-" to the next comma, and a text with no comma after it returns 1.
int dvsysfs_address_target_wwpn(std::string_view addr, uint8_t *wwpn) {
    size_t tr = addr.find("traddr");
    if (tr == std::string_view::npos)
        return 1;
    size_t pn = addr.find("pn-", tr);
    if (pn == std::string_view::npos)
        return 1;
    size_t comma = addr.find(',', pn);
    if (comma == std::string_view::npos)
        return 1;
    name_to_wwn(addr.substr(pn + 3, comma - pn - 3), wwpn);
    return 0;
}

// Example "traddr=nn-0x20..:pn-0x10..,host_traddr=...": the word before ",host_traddr" splits at
// its colon into "nn-…" and "pn-…", and three characters are dropped from each. A text not
// beginning "traddr=" returns 0 with nothing written. Only a missing ",host_traddr" returns 1.
int dvsysfs_address_names(std::string_view addr, uint8_t *wwnn, uint8_t *wwpn) {
    size_t host = addr.find(",host_traddr");
    if (host == std::string_view::npos)
        return 1;
    // The text scanned as "traddr=%s": it must begin with "traddr=", and the word
    // runs from the first non-blank to the next blank. The word is bounded by
    // the attribute text, never by a fixed buffer.
    constexpr std::string_view blanks = " \t\n\v\f\r";
    std::string_view before = addr.substr(0, host);
    if (!before.starts_with("traddr="))
        return 0;
    std::string_view word = before.substr(7);
    size_t start = word.find_first_not_of(blanks);
    word = start == std::string_view::npos ? std::string_view() : word.substr(start);
    size_t blank = word.find_first_of(blanks);
    if (blank != std::string_view::npos)
        word = word.substr(0, blank);
    size_t colon = word.find(':');
    std::string_view first = word.substr(0, colon);
    std::string_view second = colon == std::string_view::npos ? std::string_view() : word.substr(colon + 1);
    second = second.substr(0, second.find(':'));
    // Each name is written only when text follows its three-character prefix, so a missing part
    // leaves the caller's bytes as they were.
    if (wwnn && first.size() > 3)
        name_to_wwn(first.substr(3), wwnn);
    if (wwpn && second.size() > 3)
        name_to_wwn(second.substr(3), wwpn);
    return 0;
}

// 0 when the address's host WWPN equals port->wwpn, otherwise memcmp's nonzero value. A null
// input, a too-long path or an unreadable or unparsed address gives 1.
int dvsysfs_is_nvme_on_fchost(const char *rpath, const dvapi_priv_database *port) {
    if (!port)
        return 1;
    std::string addr;
    char path[DVSYSFS_PATH_SIZE];
    if (!rpath || !dvsysfs_path_append(path, dvsysfs_fmt_path(path, "%s", rpath), "address"))
        return 1;
    dvsysfs_read_attr_text(path, addr);
    strip_newlines(addr);
    uint8_t wwpn[8];
    if (dvsysfs_address_host_wwpn(addr, wwpn) != 0)
        return 1;
    return std::memcmp(wwpn, port->wwpn, 8);
}

int dvsysfs_is_nvme_target_matched(const char *rpath, const dvapi_nvme_cnt_info *nvme) {
    if (!nvme)
        return 1;
    std::string addr;
    char path[DVSYSFS_PATH_SIZE];
    if (!rpath || !dvsysfs_path_append(path, dvsysfs_fmt_path(path, "%s", rpath), "address"))
        return 1;
    // No newline stripping is needed here: the target WWPN ends at a comma before any trailing
    // newline.
    dvsysfs_read_attr_text(path, addr);
    uint8_t wwpn[8];
    if (dvsysfs_address_target_wwpn(addr, wwpn) != 0)
        return 1;
    return std::memcmp(wwpn, nvme->wwpn, 8);
}

// Accepts the first entry beginning with name whose number after its last 'n' is nonzero. With
// name "nvme0", "nvme0n1" returns 0, while "nvme0" itself reads "vme0" as 0 and is skipped. 1 when
// nothing matches or the list cannot open.
int dvsysfs_is_nvme_target_valid(const char *path, const char *name) {
    if (!path || !name)
        return 1;
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return 1;
    int result = 1;
    size_t nlen = strlen(name);
    char *entry;
    dlist_for_each_data(list, entry, char) {
        if (strncmp(entry, name, nlen) != 0)
            continue;
        const char *last_n = strrchr(entry, 'n');
        if (last_n && strtoul(last_n + 1, nullptr, 10) != 0) {
            result = 0;
            break;
        }
    }
    sysfs_close_list(list);
    return result;
}

int dvsysfs_get_nvme_port_attributes(const char *rpath, const dvapi_priv_database *port, uint8_t *wwnn,
                                     uint8_t *wwpn, char *model, char *serialno, uint8_t *state,
                                     uint16_t *cntlid) {
    (void)port;
    // 248 characters is the longest rpath that leaves room for "address", the longest name
    // appended: 248 + 7 fits 256, and 249 + 7 fails.
    if (!rpath || strlen(rpath) >= 249)
        return 1;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_fmt_path(path, "%s", rpath);
    // Each append writes at the same end, replacing the previous name. The model buffer must hold
    // 256 bytes and the serial buffer 32.
    if (model && dvsysfs_path_append(path, end, "model"))
        dvsysfs_get_str_attr(path, model, 256);
    if (serialno && dvsysfs_path_append(path, end, "serial"))
        dvsysfs_get_str_attr(path, serialno, 32);
    if (cntlid && dvsysfs_path_append(path, end, "cntlid"))
        *cntlid = static_cast<uint16_t>(dvsysfs_get_int_attr(path));
    if (state)
        *state = dvsysfs_is_nvme_port_online(rpath) ? 1 : 0;

    std::string addr;
    if (dvsysfs_path_append(path, end, "address"))
        dvsysfs_read_attr_text(path, addr);
    strip_newlines(addr);
    if (dvsysfs_tracing()) {
        dvsysfs_trc_str("> model==", model);
        dvsysfs_trc_str("> serial==", serialno);
        if (cntlid)
            dvsysfs_trc_num("> cntlid==", *cntlid);
        dvsysfs_trc_str("> address==", addr.c_str());
    }
    // 1 when the address lacks ",host_traddr", including when it could not be read; otherwise 0,
    // with the names written as far as the text holds them.
    return dvsysfs_address_names(addr, wwnn, wwpn);
}

// ---- discovered targets and ports of NVMe controllers ----

namespace {

// NULL when port is null, its phys_path is empty or it has no controller list. Otherwise the first
// entry with that target index, a pointer into the port's own list.
const dvapi_nvme_cnt_info *find_nvme_controller(const dvapi_priv_database *port, uint16_t tgt_idx) {
    if (!port || !port->phys_path[0] || !port->nvme_controller_list)
        return nullptr;
    struct dlist *list = port->nvme_controller_list;
    dvapi_nvme_cnt_info *entry;
    dlist_for_each_data(list, entry, dvapi_nvme_cnt_info) {
        if (entry->tgt_idx == tgt_idx)
            return entry;
    }
    return nullptr;
}

// The discovered-target and discovered-port records of a controller share
// their leading fields: zeroed, then filled from the controller entry.
template <typename Rec>
bool fill_nvme_record(const char *name, dvapi_priv_database *port, uint16_t disc_tgt_id, Rec *rec,
                      uint32_t *pext_stat) {
    dvsysfs_trc(name);
    // Set to not-found before any check, so every early return leaves that status. The record is
    // zeroed before the lookup, so a miss returns it all zero.
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    if (!rec)
        return false;
    std::memset(rec, 0, sizeof *rec);
    const dvapi_nvme_cnt_info *nvme = find_nvme_controller(port, disc_tgt_id);
    if (!nvme)
        return false;
    std::memcpy(rec->WWNN, nvme->wwnn, 8);
    std::memcpy(rec->WWPN, nvme->wwpn, 8);
    std::memcpy(rec->Id, nvme->port_id, 4);
    rec->Type = 0x800;
    rec->TargetId = disc_tgt_id;
    rec->LoopID = 126;
    rec->TargetType = 2;
    if (pext_stat)
        *pext_stat = DV_EXT_OK;
    return true;
}

} // namespace

int32_t dvsysfs_query_nvme_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                   EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat) {
    (void)handle;
    // The result is always 0; the outcome is reported only through *pext_stat.
    fill_nvme_record("dvsysfs_query_nvme_disctgt: entered", port, disc_tgt_id, pdisc_tgt, pext_stat);
    return 0;
}

int32_t dvsysfs_query_nvme_discport(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                    EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat) {
    (void)handle;
    // The record is traced only when it was filled.
    if (fill_nvme_record("dvsysfs_query_nvme_discport: entered", port, disc_tgt_id, pdisc_port, pext_stat))
        dvsysfs_print_disc_data(pdisc_port);
    return 0;
}

// ---- remote-port lookup ----

namespace {

// Walks the host's remote ports and returns 1 with rpath set at the first one
// whose attribute satisfies match.
template <typename Match> int find_rport(char *rpath, uint16_t host_no, const char *attr, Match match) {
    if (!rpath)
        return 0;
    // Emptied first, so a miss returns 0 with rpath empty.
    rpath[0] = 0;
    char base[DVSYSFS_PATH_SIZE];
    char *base_end = dvsysfs_get_fc_rport_path(base, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(base);
    if (!list)
        return 0;
    char prefix[32];
    // Host 3 gives "rport-3:". The colon keeps "rport-30:..." of host 30 from matching.
    snprintf(prefix, sizeof prefix, "%s-%d:", "rport", static_cast<int>(host_no));
    size_t plen = strlen(prefix);
    int found = 0;
    char *name;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, prefix, plen) != 0)
            continue;
        char path[DVSYSFS_PATH_SIZE];
        // Starts from the class folder with its terminator, so the append writes at its end.
        std::memcpy(path, base, static_cast<size_t>(base_end - base) + 1);
        char *end = dvsysfs_path_append(path, path + (base_end - base), name);
        end = dvsysfs_path_append(path, end, "/");
        // An entry whose path would not fit is skipped rather than matched.
        if (!end)
            continue;
        char dir[DVSYSFS_PATH_SIZE];
        // The folder path is kept before the attribute name is added, since rpath receives the
        // folder, with its trailing slash, and not the attribute file.
        std::memcpy(dir, path, static_cast<size_t>(end - path) + 1);
        if (!dvsysfs_path_append(path, end, attr))
            continue;
        if (match(path)) {
            std::memcpy(rpath, dir, strlen(dir) + 1);
            found = 1;
            break;
        }
    }
    sysfs_close_list(list);
    return found;
}

} // namespace

int dvsysfs_find_rport_by_wwpn(char *rpath, uint16_t host_no, const uint8_t *wwpn) {
    // A null WWPN empties rpath and returns 0 without listing anything.
    if (!wwpn) {
        if (rpath)
            rpath[0] = 0;
        return 0;
    }
    // port_name is read as hex and compared over all 8 bytes; the first match in list order wins.
    return find_rport(rpath, host_no, "port_name", [&](const char *path) {
        uint8_t name[8];
        dvsysfs_get_hex_attr(path, name, sizeof name);
        return std::memcmp(name, wwpn, 8) == 0;
    });
}

int dvsysfs_find_rport_by_tid(char *rpath, uint16_t host_no, uint16_t tid) {
    // scsi_target_id is read as decimal and cut to 16 bits before comparing.
    return find_rport(rpath, host_no, "scsi_target_id", [&](const char *path) {
        return static_cast<uint16_t>(dvsysfs_get_int_attr(path)) == tid;
    });
}

// ---- trace printers ----

namespace {

void print_line(const char *label, uint64_t n, uint8_t radix) { dvdbg_print(label, n, radix, 1); }

// Bytes become space-separated hex pairs. The loop stops once fewer than five bytes of room
// remain, so a long input is cut rather than overflowing the 64-byte text.
void print_bytes(const char *label, const uint8_t *b, size_t n) {
    char text[64] = {};
    size_t at = 0;
    for (size_t i = 0; i < n && at + 4 < sizeof text; i++)
        at += static_cast<size_t>(snprintf(text + at, sizeof text - at, i ? " %02x" : "%02x", b[i]));
    dvdbg_print(label, 0, 0, 0);
    dvdbg_print(text, 0, 0, 1);
}

// The first three bytes become dotted decimal: {8,2,5} prints "8.2.5".
void print_version(const char *label, const uint8_t *v) {
    char text[32];
    snprintf(text, sizeof text, "%d.%d.%d", v[0], v[1], v[2]);
    dvdbg_print(label, 0, 0, 0);
    dvdbg_print(text, 0, 0, 1);
}

} // namespace

void dvsysfs_print_priv_data(const dvapi_priv_database *port) {
    // Nothing is printed unless tracing is on. The fields after the port block print only when
    // phy_info is set.
    if (!dvsysfs_tracing() || !port)
        return;
    const dvapi_phy_info *phy = port->phy_info;
    dvdbg_print("API Private Data:", 0, 0, 1);
    dvsysfs_trc_str("  phys_path: ", port->phys_path);
    print_line("  oshandle: ", static_cast<uint32_t>(port->oshandle), 1);
    print_line("  apihandle: ", port->apihandle, 10);
    // Copied into a zeroed buffer so the model text handed to the tracer is terminated.
    char model[17] = {};
    if (phy)
        std::memcpy(model, phy->model, sizeof phy->model);
    dvsysfs_trc_str("  model: ", model);
    print_line("  drvr_inst: ", port->drvr_inst, 10);
    print_line("  host_no: ", port->host_no, 10);
    print_line("  drvr_attr: ", port->drvr_attr, 16);
    print_bytes("  wwnn: ", port->wwnn, 8);
    print_bytes("  wwpn: ", port->wwpn, 8);
    // Prints bytes 1 to 3 of port_id, skipping the first.
    print_bytes("  port_id: ", port->port_id + 1, 3);
    print_line("  interface_type: ", port->interface_type, 10);
    print_line("  vp_idx: ", port->vp_idx, 10);
    print_line("  features: ", port->features, 16);
    print_line("  port_flags: ", port->port_flags, 16);
    print_line("  topology: ", port->topology, 10);
    print_line("  state: ", port->state, 10);
    if (!phy)
        return;
    print_line("  vendor_id: ", phy->vendor_id, 16);
    print_line("  device_id: ", phy->device_id, 16);
    print_line("  ssvendor_id: ", phy->ssvendor_id, 16);
    print_line("  ssdevice_id: ", phy->ssdevice_id, 16);
    // One byte longer than the field and zeroed, so the serial text is terminated even when the
    // field is full.
    char serial[sizeof phy->serial_num + 1] = {};
    std::memcpy(serial, phy->serial_num, sizeof phy->serial_num);
    dvsysfs_trc_str("  serial_num: ", serial);
    print_line("  pci_domain: ", phy->pci_domain, 16);
    print_line("  pci_bus: ", phy->pci_bus, 16);
    print_line("  pci_dev_func: ", phy->pci_dev_func, 16);
    print_line("  max_vports: ", phy->max_vports, 10);
    print_version("  mpi_running_ver: ", phy->mpi_running_ver);
    print_version("  edc_running_ver: ", phy->edc_running_ver);
    print_version("  mpi_flash_ver: ", phy->mpi_flash_ver);
    print_version("  edc_flash_ver: ", phy->edc_flash_ver);
    print_version("  nic_bios_ver: ", phy->nic_bios_ver);
    print_version("  nic_fcode_ver: ", phy->nic_fcode_ver);
    print_version("  nic_efi_ver: ", phy->nic_efi_ver);
    print_line("  port_number: ", phy->port_number, 10);
    print_line("  active_image: ", phy->active_image, 10);
    print_line("  new_fw_attributes: ", phy->new_fw_attributes, 16);
    print_line("  running_fw_attributes: ", phy->running_fw_attributes, 16);
}

void dvsysfs_print_disc_data(const EXT_DISC_PORT *rport) {
    if (!dvsysfs_tracing() || !rport)
        return;
    dvdbg_print("Remote port data:", 0, 0, 1);
    print_bytes("  WWNN: ", rport->WWNN, 8);
    print_bytes("  WWPN: ", rport->WWPN, 8);
    // As for the port, Id is printed from its second byte, three bytes long.
    print_bytes("  Id: ", rport->Id + 1, 3);
    print_line("  Type: ", rport->Type, 16);
    print_line("  Status: ", rport->Status, 16);
    print_line("  Bus: ", rport->Bus, 10);
    print_line("  TargetId: ", rport->TargetId, 10);
    print_line("  Local: ", rport->Local, 10);
    print_line("  LoopID: ", rport->LoopID, 10);
}
