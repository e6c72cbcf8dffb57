// Persistent LUN names kept as udev rules: the rules file's edits, the LUN's
// identifier from scsi_id, the udev trigger and the three public calls.
#include "sdmapi/dv_mgmt.h"
#include "sdmapi/dv_mgmt_frame.h"

#include <fcntl.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"

namespace {

constexpr const char *kWholeDisk = "sd*[!0-9]";
constexpr const char *kPartition = "sd*[0-9]";
constexpr const char *kPartSuffix = "_part%n";
// The partition names of a set stay within this many characters.
constexpr size_t kPartNamesMax = 252;
// The identifier, as the device name text, fits a 512-byte buffer.
constexpr size_t kGuidMax = 511;
// A rules file of our own is a few lines; anything far larger is not one.
constexpr size_t kRulesMax = 1 << 20;

void fail_trace(const char *name, const char *what)
{
    dvtrace2(DV_DBG_ERR, name, what);
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool holds(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// A character that would end a quoted value, a piece or the line, or that
// udev reads as an escape.
bool breaks_rule(char c)
{
    return c == '"' || c == ',' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool fits_rule(std::string_view text)
{
    for (char c : text)
        if (breaks_rule(c))
            return false;
    return true;
}

// The text between the first double quote and the next one (or the end).
std::string_view enclosed(std::string_view piece)
{
    size_t q = piece.find('"');
    if (q == std::string_view::npos)
        return {};
    piece.remove_prefix(q + 1);
    return piece.substr(0, piece.find('"'));
}

// The piece's value from its first double quote on, blanks after it cut: false
// unless it is one quoted text without a quote inside.
bool quoted_value(std::string_view piece, std::string &out)
{
    size_t q = piece.find('"');
    if (q == std::string_view::npos)
        return false;
    piece.remove_prefix(q);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t'))
        piece.remove_suffix(1);
    if (piece.size() < 2 || piece.back() != '"' || piece.substr(1, piece.size() - 2).find('"') != std::string_view::npos)
        return false;
    out = piece;
    return true;
}

std::vector<std::string> name_list(std::string_view text)
{
    std::vector<std::string> out;
    for (std::string_view w : dvapi_split_blanks(text))
        out.emplace_back(w);
    return out;
}

// The lines of a file without their newlines; a last line without one counts.
std::vector<std::string_view> lines_of(std::string_view file)
{
    std::vector<std::string_view> out;
    while (!file.empty()) {
        size_t nl = file.find('\n');
        out.push_back(file.substr(0, nl));
        file.remove_prefix(nl == std::string_view::npos ? file.size() : nl + 1);
    }
    return out;
}

enum class rule_kind { none, whole_disk, partition };

// Which of our rules a line is, parsed into `rule`. Comments, lines of other
// rules and lines whose kernel piece is not exactly one of our two patterns
// are none: they are kept as they stand, never rewritten into another kind.
rule_kind kind_of(std::string_view line, UDEV_RULE &rule)
{
    if (starts_with(line, "#") || !dvapi_convert_udevrule_to_obj(line, rule))
        return rule_kind::none;
    if (rule.KERNEL == std::string("\"") + kPartition + "\"")
        return rule_kind::partition;
    if (rule.KERNEL == std::string("\"") + kWholeDisk + "\"")
        return rule_kind::whole_disk;
    return rule_kind::none;
}

void remove_first(std::vector<std::string> &names, const std::string &name)
{
    for (auto it = names.begin(); it != names.end(); ++it)
        if (*it == name) {
            names.erase(it);
            return;
        }
}

bool contains_name(const std::vector<std::string> &names, const std::string &name)
{
    for (const auto &n : names)
        if (n == name)
            return true;
    return false;
}

// "/sd" and one or more lower-case letters, nothing else.
bool is_disk_name(const char *name)
{
    if (!name || std::strncmp(name, "/sd", 3) != 0 || !name[3])
        return false;
    for (const char *p = name + 3; *p; p++)
        if (*p < 'a' || *p > 'z')
            return false;
    return true;
}

// The partition names of a set: each word of the first 511 characters with
// the partition suffix, as long as the text stays within 252 characters.
std::string partition_names(std::string_view names)
{
    std::string out;
    for (std::string_view w : dvapi_split_blanks(names.substr(0, DV_UDEV_RULE_MAX))) {
        std::string next = std::string(w) + kPartSuffix + " ";
        if (out.size() + next.size() > kPartNamesMax)
            break;
        out += next;
    }
    return out;
}

} // namespace

bool dvapi_convert_usernames_to_obj(std::string_view lun_guid, std::string_view app_udev_name, int is_lun,
                                    UDEV_RULE &rule)
{
    rule = UDEV_RULE{};
    if (lun_guid.empty() || !fits_rule(lun_guid))
        return false;
    // Blanks separate the names; anything else that would break the line
    // (a quote or a newline starting a rule of its own) is refused.
    for (char c : app_udev_name)
        if (c != ' ' && breaks_rule(c))
            return false;
    rule.KERNEL = std::string("\"") + (is_lun ? kWholeDisk : kPartition) + "\"";
    rule.SUBSYSTEM = "\"block\"";
    rule.SYSFS = "\"0xc3d5\"";
    rule.GUID = lun_guid;
    rule.symlink = name_list(app_udev_name);
    return true;
}

bool dvapi_convert_udevrule_to_obj(std::string_view udev_rule, UDEV_RULE &rule)
{
    rule = UDEV_RULE{};
    while (!udev_rule.empty() && (udev_rule.back() == '\n' || udev_rule.back() == '\r'))
        udev_rule.remove_suffix(1);
    bool kernel = false, subsystem = false, vendor = false, guid = false;
    while (true) {
        size_t comma = udev_rule.find(',');
        std::string_view piece = udev_rule.substr(0, comma);
        // Only the piece's own key counts, not text inside a value.
        size_t start = piece.find_first_not_of(" \t");
        std::string_view key = start == std::string_view::npos ? std::string_view() : piece.substr(start);
        if (starts_with(key, "KERNEL")) {
            kernel = quoted_value(piece, rule.KERNEL);
        } else if (starts_with(key, "SUBSYSTEM")) {
            subsystem = quoted_value(piece, rule.SUBSYSTEM);
        } else if (starts_with(key, "SYSFS") || starts_with(key, "ATTRS")) {
            vendor = quoted_value(piece, rule.SYSFS);
        } else if (starts_with(key, "ENV{ID_SERIAL}")) {
            std::string value;
            guid = quoted_value(piece, value) && value.size() > 2;
            rule.GUID = guid ? value.substr(1, value.size() - 2) : std::string();
        } else if (starts_with(key, "SYMLINK+=")) {
            rule.symlink = name_list(enclosed(piece));
        }
        if (comma == std::string_view::npos)
            break;
        udev_rule.remove_prefix(comma + 1);
    }
    return kernel && subsystem && vendor && guid;
}

int dvapi_convert_udevobj_to_rule(const UDEV_RULE &rule, std::string &work_str)
{
    work_str = "KERNEL==" + rule.KERNEL + ", SUBSYSTEM==" + rule.SUBSYSTEM + ", " +
               (is_udevadm ? "ATTRS{vendor}==" : "SYSFS{vendor}==") + rule.SYSFS + ", ENV{ID_SERIAL}==\"" +
               rule.GUID + "\", SYMLINK+=\"";
    for (const auto &name : rule.symlink) {
        if (work_str.size() + name.size() + 1 + 2 > DV_UDEV_RULE_MAX)
            return 1;
        work_str += name;
        work_str += ' ';
    }
    work_str += "\"\n";
    return work_str.size() > DV_UDEV_RULE_MAX ? 1 : 0;
}

bool dvapi_udev_rules_add(std::string_view file, std::string_view guid, std::string_view names, std::string &out)
{
    out.clear();
    UDEV_RULE whole, part;
    if (!dvapi_convert_usernames_to_obj(guid, names, 1, whole) ||
        !dvapi_convert_usernames_to_obj(guid, partition_names(names), 0, part))
        return false;
    const auto lines = lines_of(file);
    // A name that a rule of its kind already carries, for this LUN or any
    // other, is not given again.
    for (std::string_view line : lines) {
        UDEV_RULE r;
        rule_kind k = kind_of(line, r);
        if (k == rule_kind::none)
            continue;
        UDEV_RULE &req = k == rule_kind::whole_disk ? whole : part;
        std::erase_if(req.symlink, [&](const std::string &n) { return contains_name(r.symlink, n); });
    }
    bool whole_present = false, part_present = false;
    std::string rendered;
    for (std::string_view line : lines) {
        UDEV_RULE r;
        rule_kind k = kind_of(line, r);
        if (k == rule_kind::none || r.GUID != guid) {
            out.append(line);
            out += '\n';
            continue;
        }
        UDEV_RULE &req = k == rule_kind::whole_disk ? whole : part;
        (k == rule_kind::whole_disk ? whole_present : part_present) = true;
        // The new names go to the LUN's first rule of the kind only.
        r.symlink.insert(r.symlink.end(), req.symlink.begin(), req.symlink.end());
        req.symlink.clear();
        if (dvapi_convert_udevobj_to_rule(r, rendered) != 0)
            return false;
        out += rendered;
    }
    // The partition rule first, then the whole-disk rule.
    for (auto [present, req] : {std::pair{part_present, &part}, std::pair{whole_present, &whole}}) {
        if (present || req->symlink.empty())
            continue;
        if (dvapi_convert_udevobj_to_rule(*req, rendered) != 0)
            return false;
        out += rendered;
    }
    return true;
}

bool dvapi_udev_rules_remove(std::string_view file, std::string_view guid, std::string_view names, std::string &out)
{
    out.clear();
    if (guid.empty())
        return false;
    const std::vector<std::string> gone = name_list(names);
    std::string rendered;
    for (std::string_view line : lines_of(file)) {
        UDEV_RULE r;
        rule_kind k = kind_of(line, r);
        if (k == rule_kind::none || r.GUID != guid) {
            out.append(line);
            out += '\n';
            continue;
        }
        for (const auto &n : gone)
            remove_first(r.symlink, k == rule_kind::partition ? n + kPartSuffix : n);
        if (r.symlink.empty())
            continue;
        if (dvapi_convert_udevobj_to_rule(r, rendered) != 0)
            return false;
        out += rendered;
    }
    return true;
}

bool dvapi_udev_rules_find(std::string_view file, std::string_view guid, std::string &names)
{
    bool found = false;
    for (std::string_view line : lines_of(file)) {
        UDEV_RULE r;
        if (kind_of(line, r) != rule_kind::whole_disk || r.GUID != guid || !holds(line, "SYMLINK+=\""))
            continue;
        names.clear();
        for (const auto &n : r.symlink) {
            // Whole names only, within the caller's buffer and its NUL.
            if (names.size() + n.size() + 1 > DV_UDEV_NAME_SIZE - 1)
                break;
            names += n;
            names += ' ';
        }
        found = true;
    }
    return found;
}

int dvapi_get_lun_guid(const char *name, std::string &lun_guid)
{
    lun_guid.clear();
    // The name reaches a shell: only a plain disk name does.
    if (!is_disk_name(name))
        return 1;
    const std::string commands[] = {
        std::string("/sbin/scsi_id -g -u -s /block") + name + " 2> /dev/null",
        std::string("/lib/udev/scsi_id --page=0x83 --whitelisted --device=/dev/") + name + " 2> /dev/null",
    };
    for (const auto &cmd : commands) {
        std::string line;
        if (!dvapi_last_output_line(cmd.c_str(), line))
            return 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // An empty line names no LUN: a rule with it would match every disk
        // without an identifier.
        if (!line.empty()) {
            if (line.size() > kGuidMax)
                return 1;
            lun_guid = line;
            return 0;
        }
    }
    return 1;
}

namespace {

// The LUN's device name ("/sdb") and identifier; false after the failure's trace.
bool find_lun(const char *fn, dvapi_priv_database *port, uint16_t tgt_id, uint16_t lun_id, std::string &guid)
{
    uint8_t devname[512] = {};
    if (dvsysfs_get_devname(port, tgt_id, lun_id, devname) != 0) {
        fail_trace(fn, ": dvsysfs_get_devname failed.");
        return false;
    }
    devname[sizeof devname - 1] = 0;
    char *text = reinterpret_cast<char *>(devname);
    if (char *semi = std::strchr(text, ';'))
        *semi = 0;
    char *sd = std::strstr(text, "/sd");
    if (!sd) {
        fail_trace(fn, ": no device name found.");
        return false;
    }
    if (!dvsysfs_is_absolute_path(sd) || !is_disk_name(sd)) {
        fail_trace(fn, ": valid device name not found.");
        return false;
    }
    if (dvapi_get_lun_guid(sd, guid) != 0) {
        dvtrace(DV_DBG_ERR, "dvapi_get_lun_guid failed.");
        fail_trace(fn, ": get lun_guid failed");
        return false;
    }
    return true;
}

// Finds the LUN, reads the rules file (missing: empty), edits it and writes
// it back beside a backup of the old one: the frame of a set and a delete.
// 1 on any failure, the file then unchanged.
template <typename Edit>
int rewrite_rules(const char *fn, const char *open_fail, dvapi_priv_database *port, uint16_t tgt_id,
                  uint16_t lun_id, const char *names, Edit edit)
{
    dvtrace2(DV_DBG_FLOW, fn, ": entered.");
    std::string guid, old, fresh;
    if (!names || !find_lun(fn, port, tgt_id, lun_id, guid))
        return 1;
    dv_host_lock lock(DV_UDEV_RULES_FILE);
    if (!lock) {
        fail_trace(fn, ": udev rules file is locked.");
        return 1;
    }
    if (!dv_read_small_file(DV_UDEV_RULES_FILE, old, kRulesMax, O_NOFOLLOW) && errno != ENOENT) {
        fail_trace(fn, ": fopen of udev rules file failed.");
        return 1;
    }
    if (!edit(guid, old, fresh)) {
        dvtrace(DV_DBG_ERR, "dvapi_set_lun_udev_name: convert udevrule to object failed");
        return 1;
    }
    if (dv_replace_file(DV_UDEV_RULES_FILE, fresh, 0644, DV_UDEV_RULES_BACKUP) != dv_replace_result::ok) {
        fail_trace(open_fail, ": fopen of udev rules file failed.");
        return 1;
    }
    dvtrace2(DV_DBG_FLOW, fn, ": exiting.");
    return 0;
}

} // namespace

int dvapi_set_lun_udev_name(int, dvapi_priv_database *api_priv_data_inst, uint16_t, uint16_t tgt_id,
                            uint16_t lun_id, const char *app_udev_name)
{
    static const char *fn = "dvapi_set_lun_udev_name";
    return rewrite_rules(fn, fn, api_priv_data_inst, tgt_id, lun_id, app_udev_name,
                         [&](const std::string &guid, const std::string &old, std::string &fresh) {
                             UDEV_RULE probe;
                             if (!dvapi_convert_usernames_to_obj(guid, app_udev_name, 1, probe)) {
                                 dvtrace2(DV_DBG_ERR, fn, ": unable to create object");
                                 return false;
                             }
                             return dvapi_udev_rules_add(old, guid, app_udev_name, fresh);
                         });
}

int dvapi_delete_lun_udev_name(int, dvapi_priv_database *api_priv_data_inst, uint16_t, uint16_t tgt_id,
                               uint16_t lun_id, const char *app_udev_name)
{
    return rewrite_rules("dvapi_delete_lun_udev_name", "dvapi_detele_lun_udev_name", api_priv_data_inst, tgt_id,
                         lun_id, app_udev_name, [&](const std::string &guid, const std::string &old, std::string &fresh) {
                             return dvapi_udev_rules_remove(old, guid, app_udev_name, fresh);
                         });
}

int dvapi_get_lun_udev_name(int, dvapi_priv_database *api_priv_data_inst, uint16_t, uint16_t tgt_id,
                            uint16_t lun_id, char *pudev_name)
{
    static const char *fn = "dvapi_get_lun_udev_name";
    dvtrace2(DV_DBG_FLOW, fn, ": entered.");
    std::string guid, file, names;
    if (!pudev_name || !find_lun(fn, api_priv_data_inst, tgt_id, lun_id, guid))
        return 1;
    if (!dv_read_small_file(DV_UDEV_RULES_FILE, file, kRulesMax, O_NOFOLLOW)) {
        fail_trace(fn, ": fopen of udev rules file failed.");
        return 1;
    }
    if (dvapi_udev_rules_find(file, guid, names))
        std::memcpy(pudev_name, names.c_str(), names.size() + 1);
    dvtrace2(DV_DBG_FLOW, fn, ": exiting.");
    return 0;
}

void dvapi_udevtrigger()
{
    struct stat st;
    if (dv_os->stat("/sbin/udevtrigger", &st) == 0)
        dv_system("/sbin/udevtrigger");
    else if (dv_os->stat("/sbin/udevadm", &st) == 0)
        dv_system("/sbin/udevadm trigger");
}

// ---------------------------------------------------------------------------
// The public calls

namespace {

enum class lun_op { set, remove, get };

SD_UINT32 lun_udev_call(const char *name, lun_op op, int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId,
                        SD_UINT16 LunId, SD_UINT8 *pUdevName)
{
    const dvm_frame f{name, Device, dvm_style::plain};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pUdevName) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name,
                 op == lun_op::get ? ": Udev name pointer NULL." : ": Udev name is NULL.");
        return SDERR_INVALID_PARAMETER;
    }
    if (op != lun_op::get && dvapi_check_correct_os() != 0) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": dvapi_check_correct_os function failed.");
        return SDERR_NOT_SUPPORTED;
    }
    if (dvapi_is_nvme_target_by_tgtid(port, TargetId)) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": Not supported for NVME target, target_id=", TargetId, 10);
        return SDERR_NOT_SUPPORTED;
    }
    int status = 0;
    const char *failed = nullptr;
    char *text = reinterpret_cast<char *>(pUdevName);
    switch (op) {
    case lun_op::set:
        status = dvapi_set_lun_udev_name(port->oshandle, port, HbaDevPortNum, TargetId, LunId, text);
        failed = ": dvapi_set_lun_udev_name function failed.";
        break;
    case lun_op::remove:
        status = dvapi_delete_lun_udev_name(port->oshandle, port, HbaDevPortNum, TargetId, LunId, text);
        failed = ": dvapi_set_delete_lun_udev_name function failed.";
        break;
    case lun_op::get:
        status = dvapi_get_lun_udev_name(port->oshandle, port, HbaDevPortNum, TargetId, LunId, text);
        failed = ": dvapi_get_lun_udev_name function failed.";
        break;
    }
    SD_UINT32 ret = 0;
    if (status != 0) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, failed);
        ret = SDERR_CONFIG_FAILED;
    }
    // udev takes the rules again whether or not the file changed.
    if (op != lun_op::get)
        dvapi_udevtrigger();
    if (dv_debug & (DV_DBG_FLOW | DV_DBG_API)) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(" exiting. status=", static_cast<uint32_t>(status), 16, 0);
        dvdbg_print(" ret=", ret, 16, 1);
    }
    return ret;
}

} // namespace

SD_UINT32 SDSetLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                           SD_UINT8 *pUdevName)
{
    return lun_udev_call("SDSetLunUdevName", lun_op::set, Device, HbaDevPortNum, TargetId, LunId, pUdevName);
}

SD_UINT32 SDDeleteLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                              SD_UINT8 *pUdevName)
{
    return lun_udev_call("SDDeleteLunUdevName", lun_op::remove, Device, HbaDevPortNum, TargetId, LunId, pUdevName);
}

SD_UINT32 SDGetLunUdevName(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TargetId, SD_UINT16 LunId,
                           SD_UINT8 *pUdevName)
{
    return lun_udev_call("SDGetLunUdevName", lun_op::get, Device, HbaDevPortNum, TargetId, LunId, pUdevName);
}
