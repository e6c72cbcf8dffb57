// The local user check: a user of the shadow database whose password matches
// and who belongs to the group "adm" or "root".
#include <crypt.h>
#include <cstdio>
#include <cstring>
#include <shadow.h>
#include <string>
#include <string_view>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_os.h"

namespace {

// The shadow file is read directly, so the caller needs permission to read it.
constexpr const char *SHADOW_FILE = "/etc/shadow";
constexpr const char *GROUP_FILE = "/etc/group";
// A line fits only if it has at most 4095 characters including its line end.
constexpr size_t DB_LINE_SIZE = 4096;

// The ":"-separated fields of one database line, without its line end.
std::vector<std::string_view> fields_of(std::string_view line)
{
    // Both LF and CRLF endings are removed before the line is split.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        // Example: "u:h:1::" gives "u", "h", "1", "" and "" because a trailing colon leaves an
        // empty last field; an empty line gives one empty field.
        size_t colon = line.find(':', start);
        out.push_back(line.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos)
            return out;
        start = colon + 1;
    }
}

// Calls f(fields) for each whole line of a database file until it returns
// true; a line too long for the buffer is passed over. False when the file
// cannot be opened.
template <typename F>
bool scan_database(const char *path, F &&f)
{
    FILE *fp = dv_os_fopen(path, "r");
    if (!fp)
        return false;
    std::vector<char> buf(DB_LINE_SIZE);
    bool skipping = false;
    while (std::fgets(buf.data(), int(buf.size()), fp)) {
        std::string_view line(buf.data(), std::strlen(buf.data()));
        bool ends = !line.empty() && line.back() == '\n';
        if (skipping) {
            skipping = !ends;
            continue;
        }
        // A piece that fills the buffer without a line end belongs to a line that is too long.
        // Example: a 5000-character line yields a 4095-character piece, then the rest, which ends
        // skipping; neither piece is passed on.
        if (!ends && line.size() + 1 == buf.size()) {
            skipping = true;
            continue;
        }
        if (f(fields_of(line)))
            break;
    }
    std::fclose(fp);
    // The function returns true even when no line matched; a match is reported only through the
    // callback's captures.
    return true;
}

} // namespace

int ValidateSystemUserPassword(const struct spwd *pw, const char *password)
{
    if (!pw || !pw->sp_pwdp || !password)
        return -1;
    const char *stored = pw->sp_pwdp;
    // The whole stored hash is passed as the salt, and crypt_r reads its own parameters from it. A
    // stored field shorter than two characters uses a fixed salt instead, so an empty stored hash
    // never matches.
    const char *salt = std::strlen(stored) >= 2 ? stored : "Jz";
    struct crypt_data data;
    // crypt_data must be zeroed before its first use with crypt_r.
    std::memset(&data, 0, sizeof data);
    const char *hashed = crypt_r(password, salt, &data);
    // A hash that cannot be computed never matches.
    if (!hashed || hashed[0] == '*')
        return -1;
    return std::strcmp(hashed, stored) == 0 ? 0 : -1;
}

int ValidateSystemUserGroupType(const struct spwd *pw, const char *group)
{
    if (!pw || !pw->sp_namp || !group)
        return -1;
    bool found = false, member = false;
    std::string_view user(pw->sp_namp);
    scan_database(GROUP_FILE, [&](const std::vector<std::string_view> &f) {
        // Group lines hold name, password, id and a comma-separated member list; only that list
        // (f[3]) is checked, never the group id.
        if (f.empty() || f[0] != group)
            return false;
        found = true;
        if (f.size() > 3) {
            std::string_view list = f[3];
            size_t start = 0;
            // Example: the list "a,b" with user "b" tests "a" and then "b"; empty names never
            // match.
            while (start <= list.size() && !member) {
                size_t comma = list.find(',', start);
                std::string_view name = list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                          : comma - start);
                member = !name.empty() && name == user;
                if (comma == std::string_view::npos)
                    break;
                start = comma + 1;
            }
        }
        // The first line naming the group ends the scan, whether or not the user is listed in it.
        return true;
    });
    // A group file that cannot be opened also leaves found false, so it is reported as a missing
    // group.
    if (!found) {
        CoreLogMessage(CORE_LOG_ERROR, "ERROR - %s group  does not exist", group);
        return -1;
    }
    if (!member) {
        CoreLogMessage(CORE_LOG_ERROR, "ERROR - User is not of the %s group", group);
        return -1;
    }
    return 0;
}

int ValidateSystemUserGroup(const struct spwd *pw)
{
    // adm is tried first, so its error messages are logged even when the root check then passes.
    if (ValidateSystemUserGroupType(pw, "adm") == 0)
        return 0;
    return ValidateSystemUserGroupType(pw, "root");
}

int OSSValidateSystemUser(const char *systemUserName, const char *systemUserPassword)
{
    if (!systemUserName || !systemUserPassword)
        return -1;
    std::string name, hash;
    bool known = false;
    // The first shadow line with the name is used; it needs at least the name and hash fields.
    scan_database(SHADOW_FILE, [&](const std::vector<std::string_view> &f) {
        if (f.size() < 2 || f[0] != systemUserName)
            return false;
        name.assign(f[0]);
        hash.assign(f[1]);
        known = true;
        return true;
    });
    // An unreadable shadow file is reported the same way as an unknown user.
    if (!known) {
        CoreLogMessage(CORE_LOG_ERROR, "Invalid User Login");
        return -1;
    }
    // The entry points into name and hash, which stay alive until this function returns.
    struct spwd entry {};
    entry.sp_namp = name.data();
    entry.sp_pwdp = hash.data();
    if (ValidateSystemUserPassword(&entry, systemUserPassword) != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "Invalid User Password");
        return -1;
    }
    if (ValidateSystemUserGroup(&entry) != 0) {
        CoreLogMessage(CORE_LOG_ERROR, "Invalid User not in adm or root groups");
        return -1;
    }
    return 0;
}
