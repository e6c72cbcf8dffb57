#include "common/core/core_pref.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"

int32_t g_corePollingInterval = CORE_DEFAULT_POLLING_INTERVAL;
int32_t g_coreFabricScanningEnable = 0;
int32_t g_coreQuietModeEnable = 0;
int32_t g_SecuredFlashUpdateEnable = 0;

namespace {

// The line last read by PrefGetProperty; a returned value points into it.
char s_propertyLine[CORE_PREF_LINE_SIZE];

// Settings files opened here, by name. A rewrite replaces the file by
// renaming a complete new copy over it, which needs the name; the device and
// inode guard against a handle that was closed behind our back and whose
// address was reused. After a rewrite the handle still reads the old copy,
// so later reads through it go to the file by name.
struct OpenPref {
    FILE *fp;
    std::string path;
    dev_t dev;
    ino_t ino;
    bool replaced;
};
std::vector<OpenPref> s_openPrefs;

OpenPref *find_open_pref(FILE *fp)
{
    struct stat st {};
    if (dv_os->fstat(fileno(fp), &st) != 0)
        return nullptr;
    for (auto &e : s_openPrefs)
        if (e.fp == fp && e.dev == st.st_dev && e.ino == st.st_ino)
            return &e;
    return nullptr;
}

void forget_open_pref(FILE *fp)
{
    for (auto it = s_openPrefs.begin(); it != s_openPrefs.end(); ++it) {
        if (it->fp == fp) {
            s_openPrefs.erase(it);
            return;
        }
    }
}

FILE *pref_open(const char *name, const char *mode)
{
    FILE *fp = dv_os_fopen(name, mode);
    if (!fp)
        return nullptr;
    forget_open_pref(fp);
    struct stat st {};
    dv_os->fstat(fileno(fp), &st);
    try {
        s_openPrefs.push_back(OpenPref{fp, name, st.st_dev, st.st_ino, false});
    } catch (const std::bad_alloc &) {
        // Still usable for reading; a rewrite through it will be refused.
    }
    return fp;
}

// Where a setting is read from: the handle itself, or, once a rewrite has
// replaced the file behind it, the file by name (closed by the caller when
// it differs from the handle).
FILE *pref_source(FILE *fp)
{
    OpenPref *e = find_open_pref(fp);
    if (e && e->replaced)
        return dv_os_fopen(e->path.c_str(), "r");
    return fp;
}

// The pieces of a line split at "=" and line ends, runs of separators
// counting as one. The line is taken as text: it ends at its first NUL.
template <typename F>
void for_each_piece(std::string_view line, F &&f)
{
    size_t nul = line.find('\0');
    if (nul != std::string_view::npos)
        line = line.substr(0, nul);
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == '=' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != '=' && line[i] != '\r' && line[i] != '\n')
            ++i;
        if (i > start && !f(start, i - start))
            return;
    }
}

bool line_has_piece(std::string_view line, std::string_view key)
{
    bool found = false;
    for_each_piece(line, [&](size_t start, size_t len) {
        found = line.substr(start, len) == key;
        return !found;
    });
    return found;
}

std::string setting_line(const char *key, const char *value)
{
    std::string line(key);
    line += '=';
    line += value;
    line += '\n';
    return line;
}

int clamp_int(long v)
{
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int(v);
}

// Looks one key up in the settings file: 1 with the value, 0 when the key is
// missing (or has no value), -1 when the file cannot be opened.
int lookup_setting(const char *key, const char **value)
{
    *value = nullptr;
    FILE *fp = PrefOpenPreferenceFile(CoreGetConfigFileName());
    if (!fp)
        return -1;
    *value = PrefGetProperty(fp, key);
    PrefClosePreferenceFile(fp);
    return *value ? 1 : 0;
}

// A 0/1 switch: a missing key switches it off, 0 or 1 is taken, any other
// value (or a file that cannot be opened) leaves it as it was.
int load_switch(const char *key, int32_t &setting)
{
    const char *v;
    int found = lookup_setting(key, &v);
    if (found < 0)
        return -1;
    if (found == 0) {
        setting = 0;
        return 0;
    }
    long n = std::strtol(v, nullptr, 10);
    if (n != 0 && n != 1)
        return -1;
    setting = int32_t(n);
    return 0;
}

// A settings file opened by name; a failure is a warning on the core log.
FILE *open_named(const char *name, const char *mode, const char *warning)
{
    if (!name)
        return nullptr;
    FILE *fp = pref_open(name, mode);
    if (!fp)
        CoreLogMessage(CORE_LOG_WARNING, warning, name);
    return fp;
}

int store_setting(const char *key, const char *value)
{
    FILE *fp = PrefOpenPreferenceFile(CoreGetConfigFileName());
    if (!fp)
        return -1;
    int rc = PrefSetProperty(fp, key, value);
    PrefClosePreferenceFile(fp);
    return rc;
}

} // namespace

FILE *PrefOpenPreferenceFile(const char *preferenceFileName)
{
    return open_named(preferenceFileName, "r+", "PrefOpenPreferenceFile: Failed to open preference file (%s).");
}

FILE *PrefOpenPreferenceFileWriteMode(const char *preferenceFileName)
{
    return open_named(preferenceFileName, "w+",
                      "PrefOpenPreferenceFile: Failed to open preference file for writing (%s).");
}

int PrefClosePreferenceFile(FILE *preferenceFile)
{
    if (!preferenceFile)
        return 0;
    forget_open_pref(preferenceFile);
    return std::fclose(preferenceFile) == 0 ? 0 : -1;
}

char *PrefGetProperty(FILE *preferenceFile, const char *key)
{
    if (!key)
        return nullptr;
    FILE *fp = preferenceFile;
    if (!fp) {
        fp = pref_open(CORE_PREF_FILE_NAME, "r+");
        if (!fp) {
            CoreLogMessage(CORE_LOG_WARNING, "PrefGetProperty: Failed to open preference file (%s).",
                           CORE_PREF_FILE_NAME);
            return nullptr;
        }
    }
    FILE *src = pref_source(fp);
    char *result = nullptr;
    std::string_view wanted(key);
    if (src && std::fseek(src, 0, SEEK_SET) == 0) {
        while (std::fgets(s_propertyLine, sizeof s_propertyLine, src)) {
            bool key_seen = false;
            for_each_piece(std::string_view(s_propertyLine, sizeof s_propertyLine - 1),
                           [&](size_t start, size_t len) {
                               if (key_seen) {
                                   s_propertyLine[start + len] = '\0';
                                   result = s_propertyLine + start;
                                   return false;
                               }
                               key_seen = std::string_view(s_propertyLine + start, len) == wanted;
                               return true;
                           });
            // The first line naming the key decides, with or without a value.
            if (key_seen)
                break;
        }
        if (!result && std::ferror(src))
            CoreLogMessage(CORE_LOG_ERROR, "PrefGetProperty: Failed to read preference file.");
    }
    if (src && src != fp)
        std::fclose(src);
    if (!preferenceFile)
        PrefClosePreferenceFile(fp);
    return result;
}

std::string PrefSetPropertyText(std::string_view old, const char *key, const char *value)
{
    std::string fresh;
    fresh.reserve(old.size() + std::strlen(key) + std::strlen(value) + 2);
    bool replaced = false;
    for (std::string_view chunk : core_split_lines(old, CORE_PREF_LINE_SIZE)) {
        if (line_has_piece(chunk, key)) {
            fresh += setting_line(key, value);
            replaced = true;
        } else {
            fresh += chunk;
        }
    }
    if (!replaced) {
        if (!fresh.empty() && fresh.back() != '\n')
            fresh += '\n';
        fresh += setting_line(key, value);
    }
    return fresh;
}

namespace {

// Replaces the settings file by its text with `key` set. The host-file lock
// is held from the read to the rename, as by every writer of the file, and
// the text is read by name under it: another process may have renamed a new
// copy in since the handle was opened, and a copy read through the handle
// would take that writer's change away again.
int rewrite_setting(const OpenPref &entry, FILE *fp, const char *key, const char *value)
{
    const char *path = entry.path.c_str();
    dv_host_lock lock(path);
    if (!lock) {
        CoreLogMessage(CORE_LOG_ERROR, "PrefSetProperty: preference file (%s) is locked, returning...", path);
        return -1;
    }
    std::string old;
    FILE *src = dv_os_fopen(path, "r");
    const bool read = src && core_read_stream(src, old);
    if (src)
        std::fclose(src);
    if (!read) {
        CoreLogMessage(CORE_LOG_ERROR, "Failed to read preference file!");
        return -1;
    }
    const std::string fresh = PrefSetPropertyText(old, key, value);
    struct stat st {};
    mode_t mode = 0644;
    if (dv_os->fstat(fileno(fp), &st) == 0)
        mode = st.st_mode & 07777;
    switch (dv_replace_file(path, fresh, mode)) {
    case dv_replace_result::ok:
        return 0;
    case dv_replace_result::temp_failed:
        CoreLogMessage(CORE_LOG_ERROR, "Failed to write to temp file!");
        return -1;
    case dv_replace_result::replace_failed:
    case dv_replace_result::backup_failed:
        break;
    }
    CoreLogMessage(CORE_LOG_ERROR, "Failed to write to preference file!");
    return -1;
}

} // namespace

int PrefSetProperty(FILE *preferenceFile, const char *key, const char *value)
{
    if (!key || !value)
        return -1;
    FILE *fp = preferenceFile;
    if (!fp) {
        fp = pref_open(CORE_PREF_FILE_NAME, "r+");
        if (!fp) {
            CoreLogMessage(CORE_LOG_WARNING, "Failed to open preference file (%s)", CORE_PREF_FILE_NAME);
            return -1;
        }
    }
    int rc = -1;
    try {
        // Only a file opened here can be replaced safely by name.
        if (OpenPref *entry = find_open_pref(fp)) {
            rc = rewrite_setting(*entry, fp, key, value);
            if (rc == 0)
                entry->replaced = true;
        } else {
            CoreLogMessage(CORE_LOG_ERROR, "Failed to write to preference file!");
        }
    } catch (const std::bad_alloc &) {
        rc = -1;
    }
    std::fflush(fp);
    if (!preferenceFile)
        PrefClosePreferenceFile(fp);
    return rc;
}

int CoreLoadPollingInterval()
{
    g_corePollingInterval = CORE_DEFAULT_POLLING_INTERVAL;
    const char *v;
    if (lookup_setting(CORE_KEY_POLLING_INTERVAL, &v) != 1)
        return -1;
    long n = std::strtol(v, nullptr, 10);
    if (n <= 0 || n > INT_MAX)
        return -1;
    g_corePollingInterval = int32_t(n);
    return 0;
}

int CoreLoadFabricScanning() { return load_switch(CORE_KEY_FABRIC_SCANNING, g_coreFabricScanningEnable); }

int CoreLoadQuietMode() { return load_switch(CORE_KEY_QUIET_MODE, g_coreQuietModeEnable); }

int CoreGetFlashUpdateConfig()
{
    g_SecuredFlashUpdateEnable = 0;
    const char *v;
    if (lookup_setting(CORE_KEY_SECURED_FLASH_UPDATE, &v) != 1)
        return -1;
    long n = std::strtol(v, nullptr, 10);
    CoreLogMessage(CORE_LOG_DEBUG, "CoreGetFlashUpdateConfig: nSecuredEnable = %d", clamp_int(n));
    if (n != 0 && n != 1)
        return -1;
    g_SecuredFlashUpdateEnable = int32_t(n);
    return 0;
}

int CoreGetPollingInterval() { return g_corePollingInterval; }
int CoreGetFabricScanning() { return g_coreFabricScanningEnable; }
int CoreGetQuietMode() { return g_coreQuietModeEnable; }

int CoreSetQuietMode(int quietMode)
{
    g_coreQuietModeEnable = quietMode;
    return quietMode;
}

int CoreSetPollingInterval(int pollingInterval)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", pollingInterval);
    int rc = store_setting(CORE_KEY_POLLING_INTERVAL, text);
    if (rc == 0)
        g_corePollingInterval = pollingInterval;
    return rc;
}

int CoreValidateConfigurationPassword(const char *configPassword)
{
    if (!configPassword)
        return -1;
    const char *stored;
    if (lookup_setting(CORE_KEY_PASSWORD, &stored) != 1)
        return -1;
    size_t len = std::strlen(stored);
    // A stored password longer than the setting allows never matches.
    if (len == 0 || len > CORE_PASSWORD_MAX)
        return -1;
    if (std::strlen(configPassword) != len || std::memcmp(stored, configPassword, len) != 0)
        return -1;
    return 0;
}

int CoreUpdateConfigurationPassword(const char *newConfigPassword)
{
    if (!newConfigPassword)
        return -1;
    return store_setting(CORE_KEY_PASSWORD, newConfigPassword);
}

int CoreBuildTargetBeaconKey(char *targetKey, uint32_t deviceInstance, const uint8_t *targetWWN)
{
    if (!targetKey || !targetWWN)
        return -1;
    const uint8_t *t = targetWWN;
    std::snprintf(targetKey, CORE_PREF_KEY_SIZE, "%s%u.%02x%02x%02x%02x%02x%02x%02x%02x", CORE_KEY_TARGET_BEACON,
                  deviceInstance, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    return 0;
}

int CoreBuildTolmexKey(char *tolmexKey, const uint8_t *adapterWWN, const uint8_t *targetWWN)
{
    if (!tolmexKey || !adapterWWN || !targetWWN)
        return -1;
    const uint8_t *a = adapterWWN;
    const uint8_t *t = targetWWN;
    std::snprintf(tolmexKey, CORE_PREF_KEY_SIZE,
                  "%s%02x%02x%02x%02x%02x%02x%02x%02x.%02x%02x%02x%02x%02x%02x%02x%02x", CORE_KEY_TOLMEX, a[0],
                  a[1], a[2], a[3], a[4], a[5], a[6], a[7], t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
    return 0;
}

int CoreGetTargetBeaconState(const char *targetKey, int *targetBeaconState)
{
    if (!targetKey || !targetBeaconState)
        return -1;
    const char *v;
    int found = lookup_setting(targetKey, &v);
    if (found < 0)
        return -1;
    *targetBeaconState = found ? clamp_int(std::strtol(v, nullptr, 10)) : 0;
    return 0;
}

int CoreSetTargetBeaconState(const char *targetKey, int targetBeaconState)
{
    return CoreSetTolmexValue(targetKey, targetBeaconState);
}

int CoreGetTolmexValue(const char *tolmexKey, int *tolmexValue)
{
    if (!tolmexKey || !tolmexValue)
        return -1;
    const char *v;
    int found = lookup_setting(tolmexKey, &v);
    if (found < 0)
        return -1;
    if (found == 0) {
        *tolmexValue = 0;
        return -1;
    }
    *tolmexValue = clamp_int(std::strtol(v, nullptr, 10));
    return 0;
}

int CoreSetTolmexValue(const char *tolmexKey, int tolmexValue)
{
    if (!tolmexKey)
        return -1;
    char text[16];
    std::snprintf(text, sizeof text, "%d", tolmexValue);
    // A value that was not written is reported, never taken as set.
    return store_setting(tolmexKey, text);
}

int MergePropertiesFiles()
{
    static const char current_name[] = "/etc/agent.properties";
    static const char orig_name[] = "/etc/agent.properties.orig";

    // The settings file's writers all hold the host-file lock from their read
    // to their rename: a setting made meanwhile is not merged away.
    dv_host_lock lock(current_name);
    if (!lock) {
        CoreLogMessage(CORE_LOG_ERROR, "MergePropertiesFiles: %s is locked, returning!", current_name);
        return -1;
    }
    FILE *current = dv_os_fopen(current_name, "r");
    if (!current) {
        CoreLogMessage(CORE_LOG_ERROR, "Error opening %s, returning!", current_name);
        return -1;
    }
    FILE *orig = dv_os_fopen(orig_name, "r");
    if (!orig) {
        CoreLogMessage(CORE_LOG_ERROR, "Error opening %s, returning!", orig_name);
        std::fclose(current);
        return -1;
    }
    int rc = 0;
    std::string merged;
    try {
        std::string cur_text, orig_text;
        if (!core_read_stream(current, cur_text) || !core_read_stream(orig, orig_text)) {
            rc = -1;
        } else {
            std::vector<std::string_view> orig_lines = core_split_lines(orig_text, CORE_PREF_LINE_SIZE);
            merged = orig_text;
            for (std::string_view line : core_split_lines(cur_text, CORE_PREF_LINE_SIZE)) {
                std::string_view text = line.substr(0, line.find('\0'));
                size_t eq = text.find('=');
                // The key as the merge has always taken it: the text before the
                // first "=" less its last character.
                std::string_view key = eq == std::string_view::npos ? text : text.substr(0, eq ? eq - 1 : 0);
                bool known = false;
                for (std::string_view o : orig_lines) {
                    if (o.substr(0, o.find('\0')).find(key) != std::string_view::npos) {
                        known = true;
                        break;
                    }
                }
                if (!known)
                    merged += line;
            }
        }
    } catch (const std::bad_alloc &) {
        rc = -1;
    }
    struct stat st {};
    mode_t mode = 0644;
    if (dv_os->fstat(fileno(current), &st) == 0)
        mode = st.st_mode & 07777;
    std::fclose(current);
    std::fclose(orig);
    // The merged text replaces the current file in one step through the
    // host files' one writer (a new private file beside it, renamed over
    // it), then the old file goes; no shell.
    if (rc == 0 && dv_replace_file(current_name, merged, mode) != dv_replace_result::ok) {
        CoreLogMessage(CORE_LOG_ERROR, "MergePropertiesFiles: Failed to replace %s!", current_name);
        return -1;
    }
    if (rc != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "MergePropertiesFiles: Failed to read %s!", current_name);
        return -1;
    }
    dv_os->unlink(orig_name);
    return 0;
}
