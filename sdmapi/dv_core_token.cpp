// Flash-update tokens: one per adapter (by serial number), shared by every
// process on the host, valid for 900 seconds. Slots in the shared data file, or
// one small file per adapter on an ESX host, whose mapping is process-private.
//
// Every operation runs under the update semaphore. Taking a token also checks,
// within the same hold, that no valid token for the adapter exists: with a
// separate test and take, two processes could both find none and both take one.
#include "sdmapi/dv_core.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sem.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>

namespace {

const char *serial_of(const dvapi_priv_database *rec)
{
    return (rec && rec->phy_info) ? rec->phy_info->serial_num : nullptr;
}

uint64_t now_seconds()
{
    time_t t = dv_os->time(nullptr);
    return t > 0 ? static_cast<uint64_t>(t) : 0;
}

// Slot texts come from the shared file, which other processes write: compare
// within the slot's 128 bytes only.
bool slot_has_serial(const dvapi_flash_update_token &slot, const char *serial)
{
    size_t want = strnlen(serial, sizeof slot.serial_num);
    const void *end = std::memchr(slot.serial_num, 0, sizeof slot.serial_num);
    size_t have = end ? static_cast<size_t>(static_cast<const char *>(end) - slot.serial_num)
                      : sizeof slot.serial_num;
    return have == want && std::memcmp(slot.serial_num, serial, want) == 0;
}

void sync_shared()
{
    dv_os->msync(api_shared_data, DV_SHARED_SIZE, MS_SYNC);
}

// Holds the update semaphore for one operation.
struct update_hold {
    update_hold() { dvapi_sem_wait(api_dbupdate_sem_id); }
    ~update_hold() { dvapi_sem_signal(api_dbupdate_sem_id); }
    update_hold(const update_hold &) = delete;
    update_hold &operator=(const update_hold &) = delete;
};

int32_t traced_exit(const char *name, int32_t status)
{
    dvtrace2(DV_DBG_FLOW, name, ": exiting. status=", static_cast<uint64_t>(status), 10);
    return status;
}

bool shared_valid_exists(const char *serial, uint64_t now)
{
    for (const auto &slot : api_shared_data->fut) {
        if (slot_has_serial(slot, serial) && slot.valid_time > now)
            return true;
    }
    return false;
}

// The token file's two lines: the valid-until time and the holder's process id.
struct token_file {
    bool have_time = false;
    uint64_t valid_time = 0;
    bool have_pid = false;
    int64_t pid = 0;
};

bool parse_u64(const char *s, uint64_t *out)
{
    if (!s || *s < '0' || *s > '9')
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    if (errno != 0)
        return false;
    *out = v;
    return true;
}

bool parse_i64(const char *s, int64_t *out)
{
    if (!s || !*s)
        return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s)
        return false;
    *out = v;
    return true;
}

// Opens and reads at most 256 bytes of the token file; false when there is no
// file (or it is not a plain file of ours).
bool read_token_file(const char *path, token_file *tf)
{
    dv_fd fd = dv_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd.valid())
        return false;
    char buf[257];
    // What could be read counts, as far as it goes.
    size_t have = dv_read_upto(fd.get(), {reinterpret_cast<uint8_t *>(buf), 256}).done;
    fd.close();
    buf[have] = 0;
    char *second = std::strchr(buf, '\n');
    if (second)
        *second++ = 0;
    tf->have_time = parse_u64(buf, &tf->valid_time);
    if (second) {
        if (char *nl = std::strchr(second, '\n'))
            *nl = 0;
        tf->have_pid = parse_i64(second, &tf->pid);
    }
    return true;
}

bool file_valid_exists(const char *path, uint64_t now)
{
    token_file tf;
    return read_token_file(path, &tf) && tf.have_time && tf.valid_time > now;
}

// The frame of the four shared-file operations: entry and exit traces, the file
// form on ESX, the adapter's serial number, and the update semaphore held, with
// the mapping synchronised, around `body`, which gives the status.
template <typename Esx, typename Body>
int32_t shared_token_op(const char *name, dvapi_priv_database *rec, Esx esx, Body body)
{
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (OS_Type == DV_OS_ESX)
        return traced_exit(name, esx());
    const char *serial = serial_of(rec);
    if (!serial || !api_shared_data)
        return traced_exit(name, 1);
    update_hold hold;
    sync_shared();
    return traced_exit(name, body(serial, now_seconds()));
}

// The frame of the four file forms: the adapter's token file, and the update
// semaphore held around `body`. No usable file name: 1.
template <typename Body>
int32_t file_token_op(dvapi_priv_database *rec, Body body)
{
    char path[192];
    if (!dvapi_fut_file_name(serial_of(rec), path, sizeof path))
        return 1;
    update_hold hold;
    return body(path);
}

} // namespace

bool dvapi_fut_file_name(const char *serial, char *out, size_t out_size)
{
    // The serial number comes from the adapter's VPD: only plain names go into a
    // path in /tmp, so that none can climb out of it or name another file. The
    // record's field need not be terminated: look no further than its size.
    if (!serial || !out)
        return false;
    std::string text(serial, strnlen(serial, sizeof(dvapi_phy_info::serial_num)));
    if (text.empty() || text[0] == '.')
        return false;
    for (char c : text) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                     c == '-' || c == '_' || c == '.';
        if (!plain)
            return false;
    }
    int n = std::snprintf(out, out_size, DV_FUT_FILE_FMT, text.c_str());
    return n > 0 && static_cast<size_t>(n) < out_size;
}

// ---------------------------------------------------------------------------
// Shared-file form

int32_t dvapi_is_fut_exist(dvapi_priv_database *api_priv_data_inst)
{
    return shared_token_op(
        "dvapi_is_fut_exist", api_priv_data_inst, [&] { return dvapi_is_fut_exist_esxi(api_priv_data_inst); },
        [](const char *serial, uint64_t now) { return shared_valid_exists(serial, now) ? 0 : 1; });
}

int32_t dvapi_get_fut(dvapi_priv_database *api_priv_data_inst, uint32_t *ptoken)
{
    return shared_token_op(
        "dvapi_get_fut", api_priv_data_inst, [&] { return dvapi_get_fut_esxi(api_priv_data_inst, ptoken); },
        [&](const char *serial, uint64_t now) {
            if (!ptoken)
                return 1;
            if (shared_valid_exists(serial, now)) {
                dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_fut: a valid token exists.");
                return 1;
            }
            for (auto &slot : api_shared_data->fut) {
                if (slot.token != 0 && !slot_has_serial(slot, serial))
                    continue;
                std::memset(&slot, 0, sizeof slot);
                slot.token = static_cast<uint32_t>(dv_os->getpid());
                // The slot is cleared: the serial number stays terminated.
                std::memcpy(slot.serial_num, serial, strnlen(serial, sizeof slot.serial_num - 1));
                slot.valid_time = now + DV_FUT_LIFETIME;
                *ptoken = slot.token;
                sync_shared();
                return 0;
            }
            return 1;
        });
}

int32_t dvapi_is_fut_expired(dvapi_priv_database *api_priv_data_inst, uint32_t token)
{
    return shared_token_op(
        "dvapi_is_fut_expired", api_priv_data_inst,
        [&] { return dvapi_is_fut_expired_esxi(api_priv_data_inst, token); },
        [](const char *serial, uint64_t now) {
            for (const auto &slot : api_shared_data->fut) {
                if (slot_has_serial(slot, serial) && slot.valid_time < now)
                    return 0;
            }
            return 1;
        });
}

int32_t dvapi_clear_fut(dvapi_priv_database *api_priv_data_inst, uint32_t token)
{
    return shared_token_op(
        "dvapi_clear_fut", api_priv_data_inst, [&] { return dvapi_clear_fut_esxi(api_priv_data_inst, token); },
        [&](const char *serial, uint64_t) {
            for (auto &slot : api_shared_data->fut) {
                if (slot_has_serial(slot, serial) && slot.token == token) {
                    std::memset(&slot, 0, sizeof slot);
                    sync_shared();
                    return 0;
                }
            }
            return 1;
        });
}

// ---------------------------------------------------------------------------
// File form (ESX)

int32_t dvapi_is_fut_exist_esxi(dvapi_priv_database *api_priv_data_inst)
{
    return file_token_op(api_priv_data_inst,
                         [](const char *path) { return file_valid_exists(path, now_seconds()) ? 0 : 1; });
}

int32_t dvapi_get_fut_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t *ptoken)
{
    if (!ptoken)
        return 1;
    return file_token_op(api_priv_data_inst, [&](const char *path) {
        uint64_t now = now_seconds();
        if (file_valid_exists(path, now))
            return 1;
        dv_fd fd = dv_open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (!fd.valid())
            return 1;
        // Only a plain file of ours with no other name is truncated and written.
        bool ours = dv_is_own_plain_file(fd.get());
        pid_t pid = dv_os->getpid();
        char text[64];
        int n = std::snprintf(text, sizeof text, "%" PRIu64 "\n%d\n", now + DV_FUT_LIFETIME,
                              static_cast<int>(pid));
        bool ok = ours && dv_os->ftruncate(fd.get(), 0) == 0 && n > 0 &&
                  dv_write_all(fd.get(), {reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n)});
        if (fd.close() != 0)
            ok = false;
        if (!ok)
            return 1;
        *ptoken = static_cast<uint32_t>(pid);
        return 0;
    });
}

int32_t dvapi_is_fut_expired_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t)
{
    return file_token_op(api_priv_data_inst, [](const char *path) {
        token_file tf;
        if (!read_token_file(path, &tf))
            return 0;
        uint64_t t = tf.have_time ? tf.valid_time : 0;
        return t < now_seconds() ? 0 : 1;
    });
}

int32_t dvapi_clear_fut_esxi(dvapi_priv_database *api_priv_data_inst, uint32_t token)
{
    return file_token_op(api_priv_data_inst, [&](const char *path) {
        token_file tf;
        if (!read_token_file(path, &tf))
            return 0;
        // The token is the holder's process id, compared as the signed number it was written as.
        if (!tf.have_pid || tf.pid != static_cast<int64_t>(static_cast<int32_t>(token)))
            return 1;
        return dv_os->unlink(path) == 0 ? 0 : 1;
    });
}
