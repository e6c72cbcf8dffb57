// The driver's options line and the HBA feature calls built on it.
#include "sdmapi/dv_hbafeature.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_io.h"

// The driver keys this code reads and writes; their order is fixed by kBind and kConfigRequired.
// Every row starts zeroed: no value, not present, not removed.
const dv_int_feature int_features[DV_INT_FEATURES] = {
    {0, 0, 0, "Bind="},
    {0, 0, 0, "ConfigRequired="},
};

namespace {

// Minimum is always 0 and Current starts at Default. The description is cut to leave the last byte
// of BriefDesc as the zero that e{} put there.
constexpr FEATURE_GET_ENTRY feature_row(uint32_t feature, const char *desc, uint32_t group, uint32_t max,
                                        uint32_t def)
{
    FEATURE_GET_ENTRY e{};
    e.Version = 1;
    e.Size = sizeof(FEATURE_GET_ENTRY);
    e.Feature = feature;
    e.Group = group;
    e.Minimum = 0;
    e.Maximum = max;
    e.Default = def;
    e.Current = def;
    e.Attribute = 2;
    e.Operation = 0;
    for (size_t i = 0; desc[i] && i < sizeof e.BriefDesc - 1; i++)
        e.BriefDesc[i] = desc[i];
    return e;
}

// Indexes into the key table, in the order of int_features.
constexpr size_t kBind = 0;
constexpr size_t kConfigRequired = 1;

} // namespace

// Five rows fill 32 slots, and the zero Feature of the first empty slot ends every scan. The three
// persistence modes (group 2) share the ConfigRequired key; the two binding modes (group 1) share
// Bind.
const FEATURE_GET_ENTRY sup_features[32] = {
    feature_row(DV_FEATURE_PERSISTENT_ONLY, "Persistent Only", 2, 1, 0),
    feature_row(DV_FEATURE_PERSISTENT_NEW, "Persistent+New", 2, 1, 1),
    feature_row(DV_FEATURE_NEW_ONLY, "New Only", 2, 2, 2),
    feature_row(DV_FEATURE_BIND_WWPN, "Bind by WWPN", 1, 1, 1),
    feature_row(DV_FEATURE_BIND_PID, "Bind by PID", 1, 1, 0),
};

const dv_supported_module supported_modules[4] = {
    {"dvfca", 1, "/etc/dvfca.conf"},
    {"dvfcb", 2, "/etc/dvfcb.conf"},
    {"dvfcdrv", 3, "/etc/dvfcdrv.conf"},
    {"", 0, ""},
};

// Takes the model text as the module name only when it is 1 to 15 lower-case letters, digits or
// underscores, ending at a NUL or at the field's end. "dvfcb" passes; "DVFCB" and "dv-fcb" fail.
// On failure `name` is left empty.
bool dvapi_port_module_name(const dvapi_priv_database *port, char (&name)[16])
{
    name[0] = '\0';
    if (!port || !port->phy_info)
        return false;
    const char *model = port->phy_info->model;
    size_t n = 0;
    while (n < sizeof port->phy_info->model && model[n]) {
        char c = model[n];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
        n++;
    }
    if (n == 0 || n > 15)
        return false;
    std::memcpy(name, model, n);
    name[n] = '\0';
    return true;
}

namespace {

// For module dvfcb this gives "options dvfcb".
std::string search_text(const char *module) { return std::string("options ") + module; }

bool is_optline(std::string_view line, const std::string &search)
{
    // A substring test anywhere in the line, so a line naming "options dvfcbx" also matches the
    // search for dvfcb.
    return !dv_is_comment_line(line) && line.find(search) != std::string_view::npos;
}

// Token walk at blanks, tabs and line feeds.
template <typename Fn> void each_token(std::string_view text, Fn fn)
{
    // Runs of separators are skipped, so `fn` never sees an empty token.
    size_t i = 0;
    auto sep = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < text.size()) {
        while (i < text.size() && sep(text[i]))
            i++;
        size_t start = i;
        while (i < text.size() && !sep(text[i]))
            i++;
        if (i > start)
            fn(text.substr(start, i - start));
    }
}

bool starts_with(std::string_view s, const char *prefix)
{
    size_t n = std::strlen(prefix);
    return s.size() >= n && s.compare(0, n, prefix) == 0;
}

// A signed decimal at the start of `s` (an optional sign, then digits), as
// strtol would take it; false when there is none.
bool leading_int(std::string_view s, int32_t &value)
{
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    size_t digits = i;
    long long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Accumulation stops growing past 2^40, so the long long cannot overflow, and the clamp
        // below saturates. "99999999999" gives INT32_MAX, "+7x" gives 7, and "-" gives false.
        if (v < (1LL << 40))
            v = v * 10 + (s[i] - '0');
        i++;
    }
    if (i == digits)
        return false;
    if (neg)
        v = -v;
    // Out of range saturates, as the C library's conversion does.
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    value = static_cast<int32_t>(v);
    return true;
}

} // namespace

bool dv_is_comment_line(std::string_view line)
{
    // Only blanks and tabs may precede the '#'; an empty or all-blank line is no comment.
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        i++;
    return i < line.size() && line[i] == '#';
}

// Only the first matching line counts, and its length without the line feed must not exceed
// DV_OPTLINE_MAX. When it does, or no line matches, the result is SDERR_CONFIG_FAILED and `line`
// is untouched.
uint32_t dv_optline_find(std::string_view text, const char *module, std::string &line)
{
    const std::string search = search_text(module);
    bool found = false, too_long = false;
    dv_each_line(text, [&](std::string_view l) {
        if (found || !is_optline(l, search))
            return;
        found = true;
        size_t body = l.size() - (!l.empty() && l.back() == '\n');
        if (body > DV_OPTLINE_MAX)
            too_long = true;
        else
            line.assign(l);
    });
    if (!found || too_long)
        return SDERR_CONFIG_FAILED;
    return 0;
}

// Every matching line is replaced, not just the first. When none matches, the new line is appended
// at the end. `newline` is copied as given, so it must carry its own line feeds.
std::string dv_optline_replace(std::string_view text, const char *module, std::string_view newline)
{
    const std::string search = search_text(module);
    std::string out;
    out.reserve(text.size() + newline.size());
    bool replaced = false;
    dv_each_line(text, [&](std::string_view l) {
        if (is_optline(l, search)) {
            out += newline;
            replaced = true;
        } else {
            out += l;
        }
    });
    if (!replaced)
        out += newline;
    return out;
}

// Tries the files in order and stops at the first that reads. A read failing with EFBIG, EIO or
// EISDIR gives bad at once; other failures move on to the next file. A matching line that
// dv_optline_find refused can only be one over DV_OPTLINE_MAX, and that gives bad; no matching
// line gives none.
optline dv_optline_load(std::span<const char *const> files, const char *module, std::string &path,
                        std::string &text, std::string &line)
{
    bool opened = false;
    for (const char *p : files) {
        if (dv_read_small_file(p, text, DV_MODULE_CONF_LIMIT)) {
            path = p;
            opened = true;
            break;
        }
        if (errno == EFBIG || errno == EIO || errno == EISDIR)
            return optline::bad;
    }
    if (!opened)
        return optline::none;
    if (dv_optline_find(text, module, line) == 0)
        return optline::found;
    const std::string search = search_text(module);
    bool any = false;
    dv_each_line(text, [&](std::string_view l) { any = any || is_optline(l, search); });
    return any ? optline::bad : optline::none;
}

namespace {

optline load_optline(const char *module, std::string &path, std::string &text, std::string &line)
{
    return dv_optline_load(DV_MODULE_CONF_FILES, module, path, text, line);
}

} // namespace

uint32_t dvapi_get_drv_param_optline(const dvapi_priv_database *port, char *line)
{
    if (!line)
        return SDERR_INVALID_PARAMETER;
    char module[16];
    if (!dvapi_port_module_name(port, module))
        return SDERR_CONFIG_FAILED;
    std::string path, text, found;
    if (load_optline(module, path, text, found) != optline::found)
        return SDERR_CONFIG_FAILED;
    // Copies the line with its line feed and terminator, so `line` needs room for DV_OPTLINE_MAX +
    // 2 bytes.
    std::memcpy(line, found.c_str(), found.size() + 1);
    return 0;
}

uint32_t dvapi_set_drv_param_optline(const dvapi_priv_database *port, const char *text)
{
    char module[16];
    if (!text || !dvapi_port_module_name(port, module))
        return SDERR_CONFIG_FAILED;
    // The host lock spans both the read and the replacement, so two writers cannot each rewrite
    // the file from the same old text.
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string path, old, line;
    // An empty path means no file could be read, and no new file is created then.
    if (load_optline(module, path, old, line) == optline::bad || path.empty())
        return SDERR_CONFIG_FAILED;
    std::string content = dv_optline_replace(old, module, text);
    if (dv_replace_file(path.c_str(), content, 0644) != dv_replace_result::ok)
        return SDERR_CONFIG_FAILED;
    return 0;
}

// Each token is checked against each key as a prefix, and "Bind=1x" sets Bind to 1. A key with
// nothing or no number after it, as "Bind=" or "Bind=x", is skipped and the token is tried on the
// next key. A later token for the same key overrides an earlier one.
void fea_parse_optline(std::string_view line, dv_int_feature (&entries)[DV_INT_FEATURES])
{
    each_token(line, [&](std::string_view tok) {
        for (dv_int_feature &row : entries) {
            if (!starts_with(tok, row.key))
                continue;
            std::string_view rest = tok.substr(std::strlen(row.key));
            int32_t v = 0;
            if (!rest.empty() && leading_int(rest, v)) {
                row.value = v;
                row.present = 1;
                break;
            }
        }
    });
}

// Without an old line the result is a line feed, the prefix and every present key. With one, the
// tokens after the prefix are kept in order; each keyed token is rewritten with the row's value,
// or dropped when the row is marked remove; rows still present are appended. Old "options dvfcb
// Bind=0 debug=1" with Bind at 1 gives "options dvfcb Bind=1 debug=1\n". It returns false when the
// line would exceed DV_OPTLINE_MAX, though `out` is still filled.
bool fea_build_optline(const std::string *old, const char *module, dv_int_feature (&entries)[DV_INT_FEATURES],
                       std::string &out)
{
    const std::string prefix = search_text(module);
    auto add_key = [&out](const dv_int_feature &row) {
        out += ' ';
        out += row.key;
        out += std::to_string(row.value);
    };
    out.clear();
    if (!old) {
        out = "\n" + prefix;
        for (const dv_int_feature &row : entries)
            if (row.present)
                add_key(row);
    } else {
        out = prefix;
        // The tokens after the prefix where it stands in the line, so that a
        // line with leading blanks keeps its words whole.
        size_t at = old->find(prefix);
        std::string_view rest =
            at == std::string::npos ? std::string_view() : std::string_view(*old).substr(at + prefix.size());
        each_token(rest, [&](std::string_view tok) {
            for (dv_int_feature &row : entries) {
                if (!starts_with(tok, row.key))
                    continue;
                if (!row.remove)
                    add_key(row);
                // Cleared so the row is not appended a second time below.
                row.present = 0;
                return;
            }
            out += ' ';
            out += tok;
        });
        for (const dv_int_feature &row : entries)
            if (row.present)
                add_key(row);
    }
    out += '\n';
    // The leading line feed of a new line is no part of it.
    size_t body = out.size() - 1 - (old ? 0 : 1);
    return body <= DV_OPTLINE_MAX;
}

namespace {

// The loaded keys with the port's module name; the status of the load.
uint32_t load_features(SD_UINT32 handle, dv_int_feature (&entries)[DV_INT_FEATURES], std::string *line,
                       char (&module)[16])
{
    // Starts from the key table with present cleared, so keys absent from the line read as not
    // present.
    std::memcpy(entries, int_features, sizeof entries);
    for (dv_int_feature &row : entries)
        row.present = 0;
    dvapi_priv_database *port = check_handle(handle);
    if (!port)
        return SDERR_INVALID_PARAMETER;
    if (!dvapi_port_module_name(port, module))
        return SDERR_CONFIG_FAILED;
    std::string path, text, found;
    optline st = load_optline(module, path, text, found);
    if (st == optline::bad)
        return SDERR_CONFIG_FAILED;
    if (st == optline::none)
        return 0; // the table's own values
    fea_parse_optline(found, entries);
    if (line)
        *line = std::move(found);
    return 0;
}

} // namespace

uint32_t fea_load_int_features(SD_UINT32 handle, dv_int_feature (&entries)[DV_INT_FEATURES])
{
    char module[16];
    return load_features(handle, entries, nullptr, module);
}

// Loads the line again under the host lock and rebuilds it from `entries`; a missing options line
// makes fea_build_optline start a new one. depmod runs whatever the write returned, its own result
// is not checked, and the write's status is returned.
uint32_t fea_write_int_features(SD_UINT32 handle, dv_int_feature (&entries)[DV_INT_FEATURES])
{
    dvapi_priv_database *port = check_handle(handle);
    if (!port)
        return SDERR_INVALID_PARAMETER;
    char module[16];
    if (!dvapi_port_module_name(port, module))
        return SDERR_CONFIG_FAILED;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string path, text, old;
    optline st = load_optline(module, path, text, old);
    if (st == optline::bad)
        return SDERR_CONFIG_FAILED;
    std::string newline;
    if (!fea_build_optline(st == optline::found ? &old : nullptr, module, entries, newline))
        return SDERR_CONFIG_FAILED;
    uint32_t rc = dvapi_set_drv_param_optline(port, newline.c_str());
    dv_system("depmod -a");
    return rc;
}

// Returns 0 when the feature is in sup_features and Value lies in its [Minimum, Maximum], and 1
// otherwise, a null entry included. New Only accepts 0 to 2; the other features accept 0 or 1.
int fea_validate_entry_range(const FEATURE_SET_ENTRY *entry)
{
    if (!entry)
        return 1;
    for (const FEATURE_GET_ENTRY &row : sup_features) {
        if (row.Feature == 0)
            break;
        if (row.Feature == entry->Feature)
            return entry->Value >= row.Minimum && entry->Value <= row.Maximum ? 0 : 1;
    }
    return 1;
}

namespace {

size_t feature_rows()
{
    size_t n = 0;
    while (n < 32 && sup_features[n].Feature != 0)
        n++;
    return n;
}

// Both binding features share the Bind key; every other feature maps to ConfigRequired.
size_t key_row(uint32_t feature) { return feature == DV_FEATURE_BIND_WWPN || feature == DV_FEATURE_BIND_PID ? kBind : kConfigRequired; }

void report_feature(const FEATURE_GET_ENTRY &row, const dv_int_feature (&entries)[DV_INT_FEATURES],
                    FEATURE_GET_ENTRY *out)
{
    *out = row;
    // Bits 0x60 are set on every report, and 0x10 only when the line holds the feature's key.
    out->Attribute |= 0x60;
    const dv_int_feature &k = entries[key_row(row.Feature)];
    if (!k.present)
        return;
    out->Attribute |= 0x10;
    int32_t v = k.value;
    // ConfigRequired=2 reports New Only as current and the other two persistence modes as not
    // current. A Bind value other than 0 or 1 leaves Current at its default.
    switch (row.Feature) {
    case DV_FEATURE_PERSISTENT_ONLY: out->Current = v == 1; break;
    case DV_FEATURE_PERSISTENT_NEW: out->Current = v == 0; break;
    case DV_FEATURE_NEW_ONLY: out->Current = v == 2; break;
    case DV_FEATURE_BIND_WWPN:
        if (v == 0 || v == 1)
            out->Current = v == 0;
        break;
    case DV_FEATURE_BIND_PID:
        if (v == 0 || v == 1)
            out->Current = v == 1;
        break;
    default: break;
    }
}

bool known_feature(uint32_t f)
{
    return f == DV_FEATURE_PERSISTENT_ONLY || f == DV_FEATURE_PERSISTENT_NEW || f == DV_FEATURE_BIND_WWPN ||
           f == DV_FEATURE_BIND_PID || f == DV_FEATURE_NEW_ONLY;
}

// The key row an enabled feature asks for.
void enable_feature(uint32_t feature, dv_int_feature (&entries)[DV_INT_FEATURES])
{
    // Marks the key present and sets the value the feature's report reads back as current: 1, 0
    // and 2 for the three persistence modes, and 1 for PID binding.
    dv_int_feature &k = entries[key_row(feature)];
    k.present = 1;
    switch (feature) {
    case DV_FEATURE_PERSISTENT_ONLY: k.value = 1; break;
    case DV_FEATURE_PERSISTENT_NEW: k.value = 0; break;
    case DV_FEATURE_NEW_ONLY: k.value = 2; break;
    case DV_FEATURE_BIND_PID: k.value = 1; break;
    case DV_FEATURE_BIND_WWPN:
        // Binding by port name is the driver's default: the token goes, and
        // a line without one gets the loaded value (0).
        k.remove = 1;
        break;
    default: break;
    }
}

} // namespace

// A failed load returns its status before Feature is looked at, and a feature not in the table
// gives SDERR_INVALID_REQUEST.
SD_UINT32 SDGetHbaFeature(SD_UINT32 handle, SD_UINT32 Feature, FEATURE_GET_ENTRY *out)
{
    if (!out)
        return SDERR_INVALID_PARAMETER;
    dv_int_feature entries[DV_INT_FEATURES];
    uint32_t rc = fea_load_int_features(handle, entries);
    if (rc != 0)
        return rc;
    size_t n = feature_rows();
    for (size_t i = 0; i < n; i++) {
        if (sup_features[i].Feature == Feature) {
            report_feature(sup_features[i], entries, out);
            return 0;
        }
    }
    return SDERR_INVALID_REQUEST;
}

SD_UINT32 SDGetHbaSupportedFeatureList(SD_UINT32 handle, FEATURE_GET_LIST *list)
{
    if (!list)
        return SDERR_INVALID_PARAMETER;
    dv_int_feature entries[DV_INT_FEATURES];
    uint32_t rc = fea_load_int_features(handle, entries);
    if (rc != 0)
        return rc;
    size_t n = feature_rows();
    // NoOfEntries is in-out: a caller offering fewer than five entries gets five back and
    // SDERR_BUFFER_TOO_SMALL.
    if (list->NoOfEntries < n) {
        list->NoOfEntries = static_cast<uint32_t>(n);
        return SDERR_BUFFER_TOO_SMALL;
    }
    // The caller's list is longer than its declared one entry.
    FEATURE_GET_ENTRY *out = list->Entry;
    for (size_t i = 0; i < n; i++)
        report_feature(sup_features[i], entries, &out[i]);
    list->NoOfEntries = static_cast<uint32_t>(n);
    return 0;
}

// Only Operation 0 with Value 1 enables a feature. Any other in-range request just clears the
// key's present flag, so the key is not appended to a line that lacks it; a token already in the
// line is rewritten with the loaded value. An out-of-range Value leaves the keys as loaded, and
// the line is rewritten in every case that gets past the checks.
SD_UINT32 SDSetHbaFeature(SD_UINT32 handle, SD_UINT32 Feature, SD_UINT32 Value, SD_UINT32 Operation)
{
    // From the read of the line the switch starts from to its write.
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    dv_int_feature entries[DV_INT_FEATURES];
    uint32_t rc = fea_load_int_features(handle, entries);
    if (rc != 0)
        return rc;
    // Checked after the load, so a bad handle reports the load's status first.
    if (Operation > 1)
        return SDERR_INVALID_PARAMETER;
    if (!known_feature(Feature))
        return SDERR_INVALID_REQUEST;
    FEATURE_SET_ENTRY e{Feature, Value, Operation, 0};
    if (fea_validate_entry_range(&e) == 0) {
        entries[key_row(Feature)].present = 0;
        if (Operation == 0 && Value == 1)
            enable_feature(Feature, entries);
    }
    return fea_write_int_features(handle, entries);
}

// Starts with every key not present and valued 0, so a key token already in the line is rewritten
// as 0 unless an entry enables it. Entries out of range, with Operation 1 or with a Value other
// than 1 are skipped. A later entry for the same key overrides an earlier one: Persistent Only
// then New Only leaves ConfigRequired=2. One bad Operation or unknown feature anywhere returns
// before anything is written.
SD_UINT32 SDSetHbaFeatureList(SD_UINT32 handle, FEATURE_SET_LIST *list)
{
    if (!list)
        return SDERR_INVALID_PARAMETER;
    dv_host_lock lock(DV_MODULE_CONF_LOCK);
    if (!lock)
        return SDERR_CONFIG_FAILED;
    dv_int_feature entries[DV_INT_FEATURES];
    uint32_t rc = fea_load_int_features(handle, entries);
    if (rc != 0)
        return rc;
    for (dv_int_feature &row : entries) {
        row.present = 0;
        row.value = 0;
    }
    const FEATURE_SET_ENTRY *in = list->Entry;
    for (uint32_t i = 0; i < list->NoOfEntries; i++) {
        const FEATURE_SET_ENTRY &e = in[i];
        if (e.Operation > 1)
            return SDERR_INVALID_PARAMETER;
        if (!known_feature(e.Feature))
            return SDERR_INVALID_REQUEST;
        if (fea_validate_entry_range(&e) != 0 || e.Operation != 0 || e.Value != 1)
            continue;
        entries[key_row(e.Feature)].present = 0;
        enable_feature(e.Feature, entries);
    }
    return fea_write_int_features(handle, entries);
}
