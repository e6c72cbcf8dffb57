// The conf module's option table.
#include "sdmapi/dv_confmod.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_store.h"

namespace {

// The name entry: its name and value, both with their NUL.
constexpr char kNameMarker[16] = "\a<CoNfIg\aNaMe>\a";
// Compared whole, NUL included, with the name entry's value, which begins right after the entry's
// 24-byte head.
constexpr char kValueMarker[17] = "\a<cOnFiG\avAlUe>\a";
// Name of the entry that directly follows the name entry; its value becomes the table's name.
constexpr char kIdName[16] = "\a<cOnFiG\aiD>\a";
// Name the closing entry must carry: the entry whose next value is 0 or less, and whose value must
// start with a NUL.
constexpr char kEndName[16] = "\a<EnD\acOnFiG>\a";
// The next value that search requires in a marker's first int32, with 0 in the second.
constexpr int32_t kNameNext = 64;

// The int32 (host order, as the module was built) at `at`; 0 past the end.
int32_t i32_at(std::span<const uint8_t> d, size_t at)
{
    // seek fails when `at` is past the end, and host fails when fewer than 4 bytes follow, so both
    // cases give 0. Callers read 0 as "no next entry". For example, with 30 bytes and at 28, only
    // 2 bytes remain, so the result is 0.
    dv_byte_reader r(d);
    int32_t v = 0;
    if (!r.seek(at) || !r.host(v))
        return 0;
    return v;
}

// The 16 name bytes at `at` equal `name` (NUL-padded). A name of 16
// characters fills the field without a NUL; a longer one is in no field.
bool name_is(std::span<const uint8_t> d, size_t at, const char *name)
{
    // The wanted name is built NUL-padded to 16 bytes and compared over all 16. So "OPTIONS"
    // matches only a field of those 7 bytes followed by 9 NULs, not "OPTIONSX".
    char want[16] = {};
    // Bounded at 17, so a name longer than the field is recognised without reading all of it.
    const size_t n = strnlen(name, sizeof want + 1);
    if (n > sizeof want)
        return false;
    std::memcpy(want, name, n);
    dv_byte_reader r(d);
    std::span<const uint8_t> got;
    // view fails when fewer than 16 bytes follow `at`, so a name near the end never matches.
    return r.seek(at) && r.view(sizeof want, got) && std::memcmp(got.data(), want, sizeof want) == 0;
}

// The NUL-terminated text at `at`, within `end`.
std::string text_at(const std::vector<uint8_t> &d, size_t at, size_t end, size_t max)
{
    std::string s;
    // Callers pass the next entry's offset as `end`, so the text cannot run into that entry even
    // without a NUL.
    end = std::min(end, d.size());
    while (at < end && d[at] && s.size() < max)
        s.push_back(static_cast<char>(d[at++]));
    return s;
}

// Reads up to `buf.size()` bytes at the descriptor's position; what the file
// does not fill is cleared. False after the "read" message.
bool read_part(int fd, const char *path, std::span<uint8_t> buf, size_t &got)
{
    dv_io_result r = dv_read_upto(fd, buf);
    if (!r) {
        // Set from the result so that systemError prints the read's own error.
        errno = r.error;
        systemError(path, "read");
        return false;
    }
    got = r.done;
    // A read past the file's end leaves zeros, so readTable's walk sees a next value of 0 there
    // and no end name.
    std::fill(buf.begin() + static_cast<long>(r.done), buf.end(), 0);
    return true;
}

} // namespace

void fatalError(const char *path, const char *message) { std::fprintf(stderr, "%s: %s\n", path, message); }

void systemError(const char *path, const char *operation)
{
    // Taken before any output, since fprintf may change errno.
    int e = errno;
    std::fprintf(stderr, "%s: ", path);
    std::fprintf(stderr, "%s: %s\n", operation, std::strerror(e));
}

std::vector<std::string> dvapi_conf_module_paths(const char *release, const char *driver)
{
    std::vector<std::string> out;
    // The release must be one path component: not empty, no '/', not "." or "..".
    if (!release || !*release || std::strchr(release, '/') || !std::strcmp(release, ".") ||
        !std::strcmp(release, "..") || !dvapi_plain_module_name(driver))
        return out;
    const std::string base = std::string("/lib/modules/") + release + "/kernel/drivers/";
    // dvfcdrv gets one .ko path; any other driver gets two .o paths, tried in this order. With
    // release "5.14.0" and driver dvfcdrv the path is
    // /lib/modules/5.14.0/kernel/drivers/scsi/dvfcdrv/dvfcdrv_conf.ko.
    if (!std::strcmp(driver, "dvfcdrv")) {
        out.push_back(base + "scsi/dvfcdrv/" + driver + "_conf.ko");
    } else {
        out.push_back(base + "scsi/" + driver + "_conf.o");
        out.push_back(base + "addon/dvfca/" + driver + "_conf.o");
    }
    return out;
}

int64_t search(const char *, const uint8_t *buf, size_t length)
{
    if (!buf)
        return -1;
    const std::span<const uint8_t> d(buf, length);
    // Only offsets where a whole 24-byte head fits are tried, so both int32 reads have their
    // bytes. With length 30, i runs from 0 to 6.
    for (size_t i = 0; i + DV_CONF_ENTRY_HEAD <= length; i++) {
        // The 0x07 byte check is a cheap filter before the full 16-byte name comparison.
        if (d[i] != 0x07 || !name_is(d, i, kNameMarker))
            continue;
        if (i32_at(d, i + 16) == kNameNext && i32_at(d, i + 20) == 0)
            return static_cast<int64_t>(i);
    }
    return -1;
}

int findTables(int fd, const char *path, ConfTableList &tables)
{
    // The bytes carried from one chunk to the next hold all of a marker but
    // its last byte, so that one split by the chunk boundary is found.
    constexpr size_t carry = DV_CONF_ENTRY_HEAD - 1;
    // A small file needs no whole chunk.
    struct stat st {};
    size_t chunk = DV_CONF_CHUNK;
    // When the file is smaller than a chunk, the chunk becomes its size plus one. The first read
    // then takes the whole file and the next read returns 0.
    if (dv_os->fstat(fd, &st) == 0 && st.st_size >= 0 && static_cast<uint64_t>(st.st_size) < chunk)
        chunk = static_cast<size_t>(st.st_size) + 1;
    std::vector<uint8_t> buf;
    try {
        buf.assign(carry + chunk, 0);
    } catch (const std::bad_alloc &) {
        fatalError(path, "Memory allocation failed");
        return 1;
    }
    int64_t consumed = 0;
    for (;;) {
        size_t got = 0;
        // Reads always land after the carried bytes. On the first pass those bytes are zeros,
        // which cannot start a marker.
        if (!read_part(fd, path, std::span<uint8_t>(buf).subspan(carry), got))
            return 1;
        // End of file with no marker: success with no table recorded, which dvapi_get_opt_vals
        // reports.
        if (got == 0)
            return 0;
        int64_t at = search(path, buf.data(), carry + got);
        if (at >= 0) {
            ConfTable t;
            // Buffer index `at` stands carry bytes before the file position reached so far. For
            // example, with got 100 and a marker at buffer index 33 on the first pass, the offset
            // is 0 + 33 - 23 = 10.
            t.offset = consumed + at - static_cast<int64_t>(carry);
            tables.push_front(std::move(t));
            return 0;
        }
        consumed += static_cast<int64_t>(got);
        // The last carry bytes of this pass move to the front. consumed already counts them, which
        // is why the offset formula subtracts carry.
        std::memmove(buf.data(), buf.data() + got, carry);
    }
}

int readTable(int fd, const char *path, ConfTable &table)
{
    // The walk never reads past the file: an entry beyond it reads as
    // cleared bytes, which no end entry matches.
    struct stat st {};
    if (dv_os->fstat(fd, &st) != 0) {
        systemError(path, "read");
        return 1;
    }
    // Bytes from the name entry to the file's end; 0 when the offset is at or past the end.
    const size_t avail = st.st_size > table.offset ? static_cast<size_t>(st.st_size - table.offset) : 0;
    std::vector<uint8_t> d;
    try {
        // Room for the name entry at least, whatever the file holds.
        d.assign(std::max<size_t>(64, std::min(DV_CONF_CHUNK, avail + DV_CONF_ENTRY_HEAD + 1)), 0);
    } catch (const std::bad_alloc &) {
        fatalError(path, "Cannot allocate table");
        return 1;
    }
    if (dv_os->lseek(fd, static_cast<off_t>(table.offset), SEEK_SET) < 0) {
        systemError(path, "lseek");
        return 1;
    }
    size_t filled = 0;
    if (!read_part(fd, path, d, filled))
        return 1;
    if (!name_is(d, 0, kNameMarker)) {
        fatalError(path, "Bad table magic name");
        return 1;
    }
    if (std::memcmp(d.data() + DV_CONF_ENTRY_HEAD, kValueMarker, sizeof kValueMarker) != 0) {
        fatalError(path, "Bad table magic value");
        return 1;
    }
    // The name entry's next value is read as unsigned before the comparison.
    if (static_cast<uint32_t>(i32_at(d, 16)) <= 33) {
        fatalError(path, "Bad next value or variable in table");
        return 1;
    }
    size_t cur = 0;
    for (;;) {
        // Each entry's head must lie inside the file, so a chain of next values that runs past the
        // file's end fails here.
        if (cur + DV_CONF_ENTRY_HEAD > avail) {
            fatalError(path, "Bad end of table");
            return 1;
        }
        // The entry's head and the first byte of its value.
        size_t need = cur + DV_CONF_ENTRY_HEAD + 1;
        if (need > d.size()) {
            // This point is reached only when cur + 24 <= avail, so need is at most avail + 25.
            // The cap below therefore never goes below zero, and growth stays in whole chunks up
            // to the file's remainder.
            size_t grow = ((need - d.size()) / DV_CONF_CHUNK + 1) * DV_CONF_CHUNK;
            grow = std::min(grow, avail + DV_CONF_ENTRY_HEAD + 1 - d.size());
            try {
                d.resize(d.size() + grow, 0);
            } catch (const std::bad_alloc &) {
                fatalError(path, "Cannot reallocate table");
                return 1;
            }
        }
        // Reads continue at the descriptor's position, which the earlier reads left right after
        // `filled`. They go no further than the buffer or the file allows.
        if (need > filled && filled < avail) {
            size_t got = 0;
            size_t want = std::min(d.size(), avail) - filled;
            if (!read_part(fd, path, std::span<uint8_t>(d).subspan(filled, want), got))
                return 1;
            filled += got;
        }
        int32_t next = i32_at(d, cur + 16);
        // A positive next always moves cur forward, so the check against avail ends the walk.
        if (next <= 0) {
            if (!name_is(d, cur, kEndName) || d[cur + DV_CONF_ENTRY_HEAD] != 0) {
                fatalError(path, "Bad end of table");
                return 1;
            }
            break;
        }
        cur += static_cast<size_t>(next);
    }
    // The offset of the end entry, so the end entry itself lies outside length.
    table.length = static_cast<int64_t>(cur);
    // The entry after the name entry is found through the name entry's next. With next 64 and an
    // id entry there whose next is 40, the name is read from 88 up to 104. A missing or unnamed
    // entry gives "unknown".
    size_t second = static_cast<size_t>(i32_at(d, 16));
    int32_t second_next = i32_at(d, second + 16);
    if (second_next > 0 && name_is(d, second, kIdName))
        table.name = text_at(d, second + DV_CONF_ENTRY_HEAD, second + static_cast<size_t>(second_next), SIZE_MAX);
    else
        table.name = "unknown";
    table.data = std::move(d);
    return 0;
}

int openProgram(const char *path, bool, int &fd, ConfTableList &tables)
{
    // A write replaces the whole file, so the module is only ever read here.
    fd = dv_os->open(path, O_RDONLY | O_CLOEXEC, 0);
    // No message on a failed open. After any failure the callers call closeProgram, which closes a
    // descriptor left open.
    if (fd < 0)
        return 1;
    if (findTables(fd, path, tables) != 0)
        return 1;
    for (ConfTable &t : tables)
        if (readTable(fd, path, t) != 0)
            return 1;
    return 0;
}

void closeProgram(int &fd, ConfTableList &tables)
{
    // Also resets fd to -1 and empties the list, so the next path starts clean.
    if (fd >= 0)
        dv_os->close(fd);
    fd = -1;
    tables.clear();
}

ConfTable *dvapi_get_table(const char *, ConfTableList &tables, const std::string &name)
{
    // The first table of that name. The pointer stays valid until the list is cleared, since list
    // nodes do not move.
    for (ConfTable &t : tables)
        if (t.name == name)
            return &t;
    return nullptr;
}

namespace {

// Calls `fn(offset, next)` for each entry after the name entry up to the end
// entry; `fn` returns false to stop.
template <typename Fn> void each_entry(const ConfTable &t, Fn fn)
{
    // The walk starts at the name entry's next and stops at length (the end entry), at a next of 0
    // or less, or when fn declines.
    size_t cur = static_cast<size_t>(i32_at(t.data, 16));
    while (cur < static_cast<size_t>(t.length)) {
        int32_t next = i32_at(t.data, cur + 16);
        if (next <= 0 || !fn(cur, next))
            return;
        cur += static_cast<size_t>(next);
    }
}

} // namespace

int64_t findEntry(const ConfTable &table, const char *name)
{
    int64_t found = -1;
    each_entry(table, [&](size_t at, int32_t) {
        if (!name_is(table.data, at, name))
            return true;
        found = static_cast<int64_t>(at);
        return false;
    });
    return found;
}

int64_t dvapi_get_total_space(const ConfTable &table) { return table.length; }

int dvapi_get_opt_table_val(const ConfTable &table, std::string &out)
{
    bool first = true;
    int rc = 1;
    each_entry(table, [&](size_t at, int32_t next) {
        // The id entry is passed over only when it is the first entry after the name entry.
        bool id = first && name_is(table.data, at, kIdName);
        first = false;
        if (id || !name_is(table.data, at, "OPTIONS"))
            return true;
        // At most DV_STORE_TEXT_SIZE - 1 characters. When no OPTIONS entry exists, out is left
        // untouched and 1 is returned.
        out = text_at(table.data, at + DV_CONF_ENTRY_HEAD, at + static_cast<size_t>(next), DV_STORE_TEXT_SIZE - 1);
        rc = 0;
        return false;
    });
    return rc;
}

int dvapi_set_opt_table_vals(int fd, const char *path, ConfTable &table, const char *store_path)
{
    const int64_t room = dvapi_get_total_space(table);
    dv_host_lock lock(path);
    if (!lock) {
        systemError(path, "lock");
        return 1;
    }
    std::string text;
    // The store file may be no longer than the table's length. An oversized file gives EFBIG and
    // the "reduce" message.
    if (!dv_read_small_file(store_path, text, static_cast<size_t>(std::max<int64_t>(room, 0)))) {
        if (errno == EFBIG)
            std::fprintf(stderr, "dva_opts: reduce conf file size --  (max=%d)!!!\n", static_cast<int>(room));
        else if (errno == ENOENT || errno == EACCES || errno == ELOOP)
            std::fprintf(stderr, "dva_opts: unable to load conf file (%s)!!!\n", store_path);
        else
            std::fprintf(stderr, "dva_opts: unable to read conf data!!!\n");
        return 1;
    }
    // Cut at the first NUL, so the size counts only what is copied before the terminator.
    text.resize(std::strlen(text.c_str()));
    int64_t at = findEntry(table, "OPTIONS");
    if (at < 0) {
        std::fprintf(stderr, "%s: configuration name \"%s\" undefined\n", path, "OPTIONS");
        return 1;
    }
    int32_t next = i32_at(table.data, static_cast<size_t>(at) + 16);
    // Head, text and NUL must fit before the next entry. With next 100 the text may have 75
    // characters (24 + 75 + 1 = 100); 76 is refused.
    if (static_cast<int64_t>(text.size()) + static_cast<int64_t>(DV_CONF_ENTRY_HEAD) >= next) {
        fatalError(path, "Insufficient room in table for specified config values");
        return 1;
    }
    // The whole module, patched and renamed over the old one: a failure
    // anywhere leaves the module as it was.
    struct stat st {};
    // The table must lie within the current file, or the copy at its offset would write past the
    // module.
    if (dv_os->fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > DV_CONF_MODULE_LIMIT ||
        table.offset + table.length > st.st_size) {
        systemError(path, "read");
        return 1;
    }
    std::string module(static_cast<size_t>(st.st_size), '\0');
    if (dv_os->lseek(fd, 0, SEEK_SET) < 0) {
        systemError(path, "lseek");
        return 1;
    }
    dv_io_result r = dv_read_all(fd, {reinterpret_cast<uint8_t *>(module.data()), module.size()});
    if (!r) {
        errno = r.error;
        systemError(path, "read");
        return 1;
    }
    size_t value = static_cast<size_t>(at) + DV_CONF_ENTRY_HEAD;
    // The new text replaces the value in the cached table.
    std::memcpy(table.data.data() + value, text.c_str(), text.size() + 1);
    // Only the table's length is copied back; the end entry in the module stays as it was.
    std::memcpy(module.data() + table.offset, table.data.data(), static_cast<size_t>(table.length));
    if (dv_replace_file(path, module, 0644) != dv_replace_result::ok) {
        systemError(path, "write");
        fatalError(path, "Short write");
        return 1;
    }
    return 0;
}

namespace {

bool kernel_release(struct utsname &u)
{
    if (dv_os->uname(&u) != 0) {
        std::fprintf(stderr, "***Unable to retrieve uname() system information...\n");
        return false;
    }
    return true;
}

} // namespace

int dvapi_get_opt_vals(const char *driver, std::string &text)
{
    text.clear();
    struct utsname u {};
    if (!kernel_release(u))
        return 1;
    int fd = -1;
    ConfTableList tables;
    bool opened = false;
    // Paths are tried in order. closeProgram after each failure clears the descriptor and any
    // table from that path.
    for (const std::string &p : dvapi_conf_module_paths(u.release, driver)) {
        if (openProgram(p.c_str(), false, fd, tables) == 0) {
            opened = true;
            break;
        }
        closeProgram(fd, tables);
    }
    if (!opened)
        return 1;
    // findTables found no marker.
    if (tables.empty()) {
        std::printf("No configuration tables are present\n");
        closeProgram(fd, tables);
        return 1;
    }
    int rc = 1;
    // findTables records at most one table; the first one with an OPTIONS value supplies the text.
    for (const ConfTable &t : tables)
        if (dvapi_get_opt_table_val(t, text) == 0) {
            rc = 0;
            break;
        }
    closeProgram(fd, tables);
    return rc;
}

int dvapi_set_opt_vals(const char *driver, const std::string &)
{
    struct utsname u {};
    if (!kernel_release(u))
        return 1;
    int fd = -1;
    ConfTableList tables;
    std::string path;
    for (const std::string &p : dvapi_conf_module_paths(u.release, driver)) {
        if (openProgram(p.c_str(), true, fd, tables) == 0) {
            path = p;
            break;
        }
        closeProgram(fd, tables);
    }
    if (path.empty())
        return 1;
    // Only a table whose id value is the driver name plus "_conf" is written.
    const std::string name = std::string(driver) + "_conf";
    ConfTable *t = dvapi_get_table(path.c_str(), tables, name);
    if (!t) {
        std::fprintf(stderr, "%s: Configuration table \"%s\" does not exist\n", path.c_str(), name.c_str());
        closeProgram(fd, tables);
        // A missing table is reported on stderr, but the result is 0.
        return 0;
    }
    // The new value comes from the driver's store file, not from this call's text argument.
    int rc = dvapi_set_opt_table_vals(fd, path.c_str(), *t, dvapi_store_path(driver).c_str());
    closeProgram(fd, tables);
    return rc;
}
