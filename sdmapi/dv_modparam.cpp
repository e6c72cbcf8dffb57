// Driver module parameters and the Tanvor switch.
#include "sdmapi/dv_modparam.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_mgmt.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Longest options line the edit accepts, counting its newline: a line of 254 characters passes,
// one of 255 fails.
constexpr size_t kLineMax = 255;
// A modprobe configuration is a few lines; anything far larger is not one.
constexpr size_t kConfMax = 1 << 20;

void fail_trace(const char *text) { dvtrace(DV_DBG_ERR | DV_DBG_API, text); }

// The parameter file's name, or false when it would be too long.
bool param_path(const char *param, char (&path)[256])
{
    // A null name is treated like an overlong one, and the callers report both as no driver
    // support.
    if (!param)
        return false;
    // DV_MODPARAM_DIR is 31 characters, so a name of up to 224 characters fits the 256 bytes with
    // its terminator; one of 225 would be cut short, and that case is refused rather than opening
    // a shortened path.
    int n = std::snprintf(path, sizeof path, "%s%s", DV_MODPARAM_DIR, param);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

void set_status(uint32_t *pext_stat, uint32_t v)
{
    if (pext_stat)
        *pext_stat = v;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

} // namespace

// Writes value as decimal text into the parameter's sysfs file. A bad name and a file that cannot
// be opened both report DV_MODPARAM_NO_SUPPORT; a failed write or close reports
// DV_MODPARAM_FAILED.
void dvapi_set_driver_module_param(const char *param, uint32_t value, uint32_t *pext_stat)
{
    char path[256];
    dv_fd fd;
    // O_NOFOLLOW makes a symbolic link at the path fail the open instead of being followed, and
    // that too reads as no support.
    if (param_path(param, path))
        fd = dv_open(path, O_RDWR | O_NOFOLLOW);
    if (!fd.valid()) {
        fail_trace("dvapi_set_driver_module_param: No driver support.");
        set_status(pext_stat, DV_MODPARAM_NO_SUPPORT);
        return;
    }
    uint8_t block[16] = {};
    // The buffer starts zeroed and snprintf stops within its 16 bytes, so the text always stays
    // terminated.
    std::snprintf(reinterpret_cast<char *>(block), sizeof block, "%d", static_cast<int>(value));
    bool ok = static_cast<bool>(dv_write_all(fd.get(), block));
    // close runs before ok is tested, so the descriptor is closed even after a failed write, and a
    // failing close alone also fails the call.
    ok = fd.close() == 0 && ok;
    if (!ok)
        fail_trace("dvapi_set_driver_module_param: failed to set driver run-time parameter.");
    set_status(pext_stat, ok ? DV_MODPARAM_OK : DV_MODPARAM_FAILED);
}

// Reads the sysfs file as decimal text into *pvalue. A read of zero bytes counts as failure, and
// pvalue may be null when only the status is wanted.
void dvapi_get_driver_module_param(const char *param, uint32_t *pvalue, uint32_t *pext_stat)
{
    char path[256];
    dv_fd fd;
    if (param_path(param, path))
        fd = dv_open(path, O_RDWR | O_NOFOLLOW);
    if (!fd.valid()) {
        fail_trace("dvapi_get_driver_module_param: No driver support.");
        set_status(pext_stat, DV_MODPARAM_NO_SUPPORT);
        return;
    }
    // The buffer is one byte longer than the read and left zero, so atoi always finds a
    // terminator; for example "1\n" gives 1.
    uint8_t text[33] = {};
    dv_io_result r = dv_read_upto(fd.get(), std::span<uint8_t>(text, 32));
    if (!r || r.done == 0) {
        fail_trace("dvapi_get_driver_module_param: failed to get driver run-time parameter.");
        set_status(pext_stat, DV_MODPARAM_FAILED);
        return;
    }
    if (pvalue)
        *pvalue = static_cast<uint32_t>(std::atoi(reinterpret_cast<const char *>(text)));
    set_status(pext_stat, DV_MODPARAM_OK);
}

bool dvapi_edit_module_conf(std::string_view file, const char *param, uint32_t value, std::string &out)
{
    if (!param || !*param)
        return false;
    // A NUL byte is no part of a configuration line (older writers left one
    // after the line).
    std::string text;
    text.reserve(file.size());
    // Example: "options dvfcdrv a=1\n\0" becomes "options dvfcdrv a=1\n" before any line is looked
    // at.
    for (char c : file)
        if (c != '\0')
            text.push_back(c);
    // A file made only of NUL bytes is refused like an empty one.
    if (text.empty())
        return false;
    // Matching is on the whole "param=" prefix, so with param "dv2xtanvor" a word "dv2xtanvorx=1"
    // is not taken for it.
    const std::string key = std::string(param) + "=";
    const std::string setting = key + std::to_string(value);

    out.clear();
    bool done = false;
    size_t at = 0;
    // Every line goes to out followed by a newline, so a last line without one gains it: "a\nb"
    // comes out as "a\nb\n".
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(at, end - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        auto w = dvapi_split_blanks(line);
        // done limits the edit to the first options line for dvfcdrv; any later one is copied
        // unchanged.
        if (!done && w.size() >= 2 && w[0] == "options" && w[1] == "dvfcdrv") {
            size_t pos = std::string::npos;
            for (size_t i = 2; i < w.size() && pos == std::string::npos; i++)
                if (w[i].substr(0, key.size()) == key)
                    pos = static_cast<size_t>(w[i].data() - line.data());
            if (pos != std::string::npos) {
                size_t vend = pos + key.size();
                // The value runs to the next blank or the end of the line. Example: in "options
                // dvfcdrv dv2xtanvor=0 x=2" with value 1, "dv2xtanvor=0" becomes "dv2xtanvor=1"
                // and " x=2" stays.
                while (vend < line.size() && !is_blank(line[vend]))
                    vend++;
                line.replace(pos, vend - pos, setting);
            } else {
                line += " " + setting;
            }
            // Only the edited or appended line is measured; every other line passes through
            // whatever its length.
            if (line.size() + 1 > kLineMax)
                return false;
            done = true;
        }
        out += line;
        out += '\n';
    }
    if (!done) {
        std::string line = "options dvfcdrv " + setting;
        if (line.size() + 1 > kLineMax)
            return false;
        out += line + "\n";
    }
    return true;
}

// The status starts as failed and turns OK only after the file has been replaced, so every early
// return reports failure.
void dvapi_set_driver_module_param_conf(const char *param, uint32_t value, uint32_t *pext_stat)
{
    set_status(pext_stat, DV_MODPARAM_FAILED);
    if (!param)
        return;
    // The lock is taken before the read and kept to the end of the call, so the read, the edit and
    // the replace all happen while it is held.
    dv_host_lock lock(DV_MODPROBE_CONF);
    if (!lock) {
        fail_trace("dvapi_set_driver_module_param_conf: conf file is locked.");
        return;
    }
    std::string old;
    bool exists = true;
    // The read is capped at kConfMax and refuses a link. Only a missing file (errno ENOENT) leads
    // to creating a new one.
    if (!dv_read_small_file(DV_MODPROBE_CONF, old, kConfMax, O_NOFOLLOW)) {
        if (errno != ENOENT) {
            // A link, an unreadable or an oversized file is left alone.
            fail_trace("dvapi_set_driver_module_param_conf: failed to read conf file data.");
            return;
        }
        exists = false;
    }
    std::string content;
    if (exists) {
        if (!dvapi_edit_module_conf(old, param, value, content)) {
            fail_trace("dvapi_set_driver_module_param_conf: failed to read conf file data.");
            return;
        }
    } else {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
            dvdbg_print("dvapi_set_driver_module_param_conf: creating ", 0, 0, 0);
            dvdbg_print(DV_MODPROBE_CONF, 0, 0, 1);
        }
        char line[256];
        // A missing file becomes a single line, for example "options dvfcdrv dv2xtanvor=1\n". A
        // name that would overflow the 256 bytes fails the call.
        int n = std::snprintf(line, sizeof line, "options dvfcdrv %s=%u\n", param, value);
        if (n <= 0 || static_cast<size_t>(n) >= sizeof line)
            return;
        content = line;
    }
    // The whole new content replaces the file in one call, with mode 0644.
    if (dv_replace_file(DV_MODPROBE_CONF, content, 0644) != dv_replace_result::ok) {
        fail_trace("dvapi_set_driver_module_param_conf: failed to set conf file parameter.");
        return;
    }
    set_status(pext_stat, DV_MODPARAM_OK);
}

namespace {

// The frame of the three Tanvor calls: the host OS test and the handle.
SD_UINT32 tanvor_gate(const char *name, int Device)
{
    // The OS test comes first, so on an unsupported host the handle is never checked.
    if (dvapi_check_correct_os() != 0) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
            dvdbg_print(name, 0, 0, 0);
            dvdbg_print("(", static_cast<uint32_t>(Device), 10, 0);
            dvdbg_print("): OS not supported.", 0, 0, 1);
        }
        return SDERR_NOT_SUPPORTED;
    }
    if (!check_handle(static_cast<uint32_t>(Device))) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
            dvdbg_print(name, 0, 0, 0);
            dvdbg_print(": check_handle failed. handle=", static_cast<uint32_t>(Device), 10, 1);
        }
        return SDERR_INVALID_HANDLE;
    }
    return 0;
}

// The sysfs value is set first. When that fails, the configuration file is not touched and the
// extended status is mapped through dv_failure_status.
SD_UINT32 tanvor_set(const char *name, int Device, uint32_t value)
{
    SD_UINT32 rc = tanvor_gate(name, Device);
    if (rc != 0)
        return rc;
    uint32_t ext = 0;
    // Device only has to pass the gate. The value goes to the module's single parameter, which
    // every handle shares.
    dvapi_set_driver_module_param(DV_TANVOR_PARAM, value, &ext);
    if (ext != 0)
        return dv_failure_status(ext, 0);
    dvapi_set_driver_module_param_conf(DV_TANVOR_PARAM, value, &ext);
    // The run-time value has changed; only the next load may differ.
    if (ext != 0)
        return SDERR_CONFIG_FAILED;
    return 0;
}

} // namespace

// HbaDevPortNum is not used. Each call sets the parameter for the whole driver: 1 to enable and 0
// to disable.
SD_UINT32 SDEnableTanvorFC(int Device, SD_UINT16) { return tanvor_set("SDEnableTanvorFC", Device, 1); }

SD_UINT32 SDDisableTanvorFC(int Device, SD_UINT16) { return tanvor_set("SDDisableTanvorFC", Device, 0); }

SD_UINT32 SDGetTanvorStatusFC(int Device, SD_UINT16, SD_UINT8 *pTanvorStatus)
{
    SD_UINT32 rc = tanvor_gate("SDGetTanvorStatusFC", Device);
    if (rc != 0)
        return rc;
    // The null check comes after the gate, so an unsupported host or a bad handle is reported
    // before a missing output pointer.
    if (!pTanvorStatus)
        return SDERR_INVALID_PARAMETER;
    uint32_t ext = 0, value = 0;
    dvapi_get_driver_module_param(DV_TANVOR_PARAM, &value, &ext);
    if (ext != 0)
        return dv_failure_status(ext, 0);
    *pTanvorStatus = static_cast<SD_UINT8>(value);
    return 0;
}

SD_UINT32 SDGetDiskExtents(char *, void *, SD_UINT32) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDGetDeviceNumber(char *, void *, SD_UINT32) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDAddTargetDevice(int, DEVICEINFOENTRY *) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDRemoveDevice(int, SD_UINT8 *, char *, SD_UINT32) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDIsVariableReadOnly(void *, EnumNVRAMVar) { return SDERR_NOT_SUPPORTED; }
const char *SDGetVariableDescription(void *, EnumNVRAMVar) { return nullptr; }
SD_UINT32 SDGetHbaTargetLunMask(int, SD_UINT16, TARGETINFORMATION *, SD_UINT32, SD_UINT8 *, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDUpdateHbaTargetLunMask(int, SD_UINT16, TARGETINFORMATION *, SD_UINT32, SD_UINT8 *, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetHbaTargetLunMaskFC(int, SD_UINT16, DESTINATIONADDRESS *, SD_UINT32, SD_UINT8 *, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDUpdateHbaTargetLunMaskFC(int, SD_UINT16, DESTINATIONADDRESS *, SD_UINT32, SD_UINT8 *, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
