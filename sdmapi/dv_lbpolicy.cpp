// Load-balancing types, live and in the store text.
#include "sdmapi/dv_lbpolicy.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_ioctl.h"
#include "sdmapi/dv_store.h"
#include "sdmapi/dv_types.h"

namespace {

constexpr const char *kLbTag = "scsi-lbtype-";

// Backslash, semicolon and tab all split tokens, so the store's "\;" pair is two separators and
// "a\;b" yields the tokens "a" and "b".
bool lb_sep(char c) { return c == '\\' || c == ';' || c == '\t'; }

// Calls `fn(start, end)` for each token of the text; `fn` returns false to
// stop the walk.
template <typename Fn> void each_token(std::string_view text, Fn fn)
{
    size_t i = 0;
    // Runs of separators are skipped, so fn never sees an empty token; start and end are offsets
    // into text.
    while (i < text.size()) {
        while (i < text.size() && lb_sep(text[i]))
            i++;
        size_t start = i;
        while (i < text.size() && !lb_sep(text[i]))
            i++;
        if (i > start && !fn(start, i))
            return;
    }
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The 8-byte name in the 16 hex digits after the token's '='.
bool token_name(std::string_view tok, uint8_t (&name)[8])
{
    size_t eq = tok.find('=');
    // At least 16 characters must follow the first '='; anything after the sixteenth digit is
    // ignored.
    if (eq == std::string_view::npos || tok.size() - eq - 1 < 16)
        return false;
    for (size_t i = 0; i < 8; i++) {
        int hi = hex_digit(tok[eq + 1 + 2 * i]), lo = hex_digit(tok[eq + 2 + 2 * i]);
        if (hi < 0 || lo < 0)
            return false;
        // Two digits make one byte, high digit first: "0a" gives 0x0a.
        name[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The decimal number at the start of `s`, as atoi takes it (0 without digits).
uint32_t decimal(std::string_view s)
{
    uint64_t v = 0;
    // Digits stop adding once v passes 0xFFFFFFFF, so v cannot overflow, and the result is
    // clamped: "99999999999" gives 0x7FFFFFFF.
    for (size_t i = 0; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        if (v <= 0xFFFFFFFFu)
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    return v > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<uint32_t>(v);
}

// The number after `tag` in the token; false when the tag is missing.
bool number_after(std::string_view tok, const char *tag, uint32_t &v)
{
    size_t at = tok.find(tag);
    if (at == std::string_view::npos)
        return false;
    // Only the first occurrence of tag in the token is used.
    v = decimal(tok.substr(at + std::strlen(tag)));
    return true;
}

std::string lb_token(uint32_t type, uint32_t key, const uint8_t (&name)[8])
{
    char buf[96];
    // Type 2 and key 1 give "scsi-lbtype-2-key1-tgtname=", then the name's 16 lowercase hex digits
    // and a closing "\;", the form that token_name and number_after read back.
    std::snprintf(buf, sizeof buf, "scsi-lbtype-%d-key%d-tgtname=%02x%02x%02x%02x%02x%02x%02x%02x\\;",
                  static_cast<int>(type), static_cast<int>(key), name[0], name[1], name[2], name[3], name[4], name[5],
                  name[6], name[7]);
    return buf;
}

} // namespace

uint32_t dvfoapi_get_lbtype(uint16_t &count, std::span<FOLBPOLICYENTRY> entries, std::string_view text,
                            size_t capacity)
{
    // capacity is clipped to the span so entries is never written past its end.
    capacity = std::min(capacity, entries.size());
    size_t n = 0;
    uint32_t rc = 0;
    each_token(text, [&](size_t s, size_t e) {
        std::string_view tok = text.substr(s, e - s);
        size_t at = tok.find(kLbTag);
        if (at == std::string_view::npos)
            return true;
        uint8_t name[8];
        // A malformed name, or a token beyond capacity, stops the whole parse with
        // SDERR_CONFIG_FAILED instead of returning a partial list.
        if (!token_name(tok, name) || n >= capacity) {
            rc = SDERR_CONFIG_FAILED;
            return false;
        }
        FOLBPOLICYENTRY &out = entries[n++];
        out.LbType = decimal(tok.substr(at + std::strlen(kLbTag)));
        std::memcpy(out.TargetName, name, sizeof name);
        // count is written only as entries are stored, so with no load-balancing token it keeps
        // whatever value the caller left in it.
        count = static_cast<uint16_t>(n);
        return true;
    });
    if (rc != 0)
        return rc;
    // Text without any load-balancing token yields SDERR_UNKNOWN, not an empty success.
    return n > 0 ? 0 : SDERR_UNKNOWN;
}

uint32_t dvfoapi_get_lbtype_key(uint32_t type, uint32_t *key, std::string_view text)
{
    bool used[FO_LB_KEYS] = {};
    const std::string tag = kLbTag + std::to_string(static_cast<int>(type));
    uint32_t rc = 0;
    each_token(text, [&](size_t s, size_t e) {
        std::string_view tok = text.substr(s, e - s);
        if (tok.find(tag) == std::string_view::npos)
            return true;
        uint32_t k = 0;
        // A token that matches the type but has no "-key" fails the search.
        if (!number_after(tok, "-key", k)) {
            rc = SDERR_CONFIG_FAILED;
            return false;
        }
        // Keys at or past FO_LB_KEYS are not recorded.
        if (k < FO_LB_KEYS)
            used[k] = true;
        return true;
    });
    if (rc != 0)
        return rc;
    uint32_t k = 0;
    // The lowest unused key wins: with keys 0 and 2 taken, k is 1; when every key is taken, k ends
    // at FO_LB_KEYS, the message is printed and 0 is still returned with that value.
    while (k < FO_LB_KEYS && used[k])
        k++;
    if (k == FO_LB_KEYS)
        std::printf("dvfoapi_get_lbtype_key: Exceeded max lb entries\n");
    if (key)
        *key = k;
    return 0;
}

uint32_t dvfoapi_set_lbtype(const uint8_t (&name)[8], uint32_t type, std::string &text)
{
    // The walk sets rc to 0 only when it finds this target's token, so SDERR_UNKNOWN after the
    // walk means the target was not found.
    uint32_t rc = SDERR_UNKNOWN; // no token for this target yet
    std::string out;
    size_t rest = std::string::npos;
    each_token(text, [&](size_t s, size_t e) {
        std::string_view tok = std::string_view(text).substr(s, e - s);
        // Tokens before the target's are rebuilt one by one, each followed by "\;", whatever
        // separators they had.
        if (tok.find(kLbTag) == std::string_view::npos) {
            // Line feeds (the store's end) are not carried over.
            if (tok.find('\n') == std::string_view::npos) {
                out += tok;
                out += "\\;";
            }
            return true;
        }
        uint8_t tname[8];
        uint32_t ttype = 0, tkey = 0;
        // Every load-balancing token reached must carry a name, a type and a key; one that does
        // not fails the change, and text stays as it was.
        if (!token_name(tok, tname) || !number_after(tok, "lbtype-", ttype) || !number_after(tok, "-key", tkey)) {
            rc = SDERR_CONFIG_FAILED;
            return false;
        }
        if (std::memcmp(tname, name, sizeof tname) != 0) {
            // Tokens of other targets are carried over unchanged.
            out += tok;
            out += "\\;";
            return true;
        }
        rc = 0;
        // Type 0 writes no token, so the target's entry is removed; a different type takes a fresh
        // key within the new type, while the same type keeps its key.
        if (type != 0) {
            uint32_t key = tkey;
            if (type != ttype) {
                rc = dvfoapi_get_lbtype_key(type, &key, text);
                if (rc != 0)
                    return false;
            }
            out += lb_token(type, key, name);
        }
        // The rest of the text after this token's separators, unchanged.
        rest = e;
        while (rest < text.size() && lb_sep(text[rest]))
            rest++;
        // The walk ends at the first token naming the target, so tokens after it are not parsed at
        // all.
        return false;
    });
    // When found, the result is the rebuilt front plus the untouched rest; when not found, it is
    // all rebuilt tokens plus a new token with the lowest free key, or nothing added when type is
    // 0.
    if (rc == 0 && rest != std::string::npos) {
        out.append(text, rest, std::string::npos);
    } else if (rc == SDERR_UNKNOWN) {
        rc = 0;
        if (type != 0) {
            uint32_t key = 0;
            rc = dvfoapi_get_lbtype_key(type, &key, text);
            if (rc == 0)
                out += lb_token(type, key, name);
        }
    }
    if (rc != 0)
        return rc;
    // The result must be shorter than DV_STORE_TEXT_SIZE; text is replaced only on success.
    if (out.size() >= DV_STORE_TEXT_SIZE)
        return SDERR_CONFIG_FAILED;
    text = std::move(out);
    return 0;
}

uint32_t dvfoapi_get_data(const dvapi_priv_database *port, std::string &text)
{
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    return dvapi_get_opt_from_file(driver, text);
}

uint32_t dvfoapi_set_data(const dvapi_priv_database *port, const std::string &text, uint8_t flag)
{
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    // The line is saved first; if dvapi_set_opt_vals then fails, dvapi_restore_config_file is
    // called before the failure is reported, and flag adds the dvapi_update_old_conf_file call
    // only after success.
    if (dvapi_save_line_to_file(driver, text) != 0)
        return SDERR_CONFIG_FAILED;
    if (dvapi_set_opt_vals(driver, text) != 0) {
        dvapi_restore_config_file(driver);
        return SDERR_CONFIG_FAILED;
    }
    if (flag)
        dvapi_update_old_conf_file(driver, 0);
    return 0;
}

uint32_t dvfoapi_apply_lbtypes(std::span<const FOLBPOLICYENTRY> entries, std::string &text)
{
    for (const FOLBPOLICYENTRY &e : entries) {
        // Entries are applied in order to the same text, and the first failure returns at once,
        // leaving text with the earlier entries already applied.
        uint32_t rc = dvfoapi_set_lbtype(e.TargetName, e.LbType, text);
        if (rc != 0)
            return rc;
    }
    return 0;
}

namespace {

// Applies the entries in order to the text and stores it for `port`.
uint32_t apply_and_store(const dvapi_priv_database *port, std::span<const FOLBPOLICYENTRY> entries,
                         std::string &text)
{
    uint32_t rc = dvfoapi_apply_lbtypes(entries, text);
    // The store is written only when every entry applied.
    return rc != 0 ? rc : dvfoapi_set_data(port, text, 0);
}

} // namespace

uint32_t dvfoapi_get_set_lbtype(uint32_t handle, uint16_t, FOLBPOLICYLIST *list, uint8_t set)
{
    dvapi_priv_database *port = check_handle(handle);
    if (!port)
        return SDERR_DEVICE_NOT_FOUND;
    if (!list)
        return SDERR_INVALID_PARAMETER;
    char driver[16];
    if (!dvapi_port_module_name(port, driver))
        return SDERR_CONFIG_FAILED;
    // The lock spans the read of the store and the storing of the new text, so no other writer can
    // change the store between the two.
    dv_host_lock lock(dvapi_store_path(driver).c_str());
    if (!lock)
        return SDERR_CONFIG_FAILED;
    std::string text;
    // A store that cannot be read is never replaced by one holding only the
    // load-balancing tokens.
    if (dvfoapi_get_data(port, text) != 0)
        return SDERR_CONFIG_FAILED;
    // A get fills up to FO_LB_ENTRIES entries into the caller's list and writes nothing back to
    // the store.
    if (!set)
        return dvfoapi_get_lbtype(list->EntryCount, list->Entry, text, FO_LB_ENTRIES);
    // Only a set checks EntryCount, because it becomes the span's length over list->Entry.
    if (list->EntryCount > FO_LB_ENTRIES)
        return SDERR_INVALID_PARAMETER;
    return apply_and_store(port, std::span<const FOLBPOLICYENTRY>(list->Entry, list->EntryCount), text);
}

uint32_t dvfoapi_set_all_lbtype(const FOLBPOLICYLIST_ALL *list, std::string text)
{
    // EntryCount is bounded before it becomes the span length below; this works on the caller's
    // copy of the text and takes no host lock.
    if (!list || list->EntryCount > FO_LB_ALL_ENTRIES)
        return SDERR_INVALID_PARAMETER;
    dvapi_priv_database *port = dvapi_get_api_priv_inst_from_user_instance(list->Instance);
    if (!port)
        return SDERR_DEVICE_NOT_FOUND;
    return apply_and_store(port, std::span<const FOLBPOLICYENTRY>(list->Entry, list->EntryCount), text);
}

uint32_t dvfoapi_get_all_lbtype(FOLBPOLICYLIST_ALL *list, std::string_view text)
{
    if (!list)
        return SDERR_INVALID_PARAMETER;
    // Clearing the list first makes EntryCount 0 when the text holds no token, since
    // dvfoapi_get_lbtype leaves count alone in that case.
    std::memset(list, 0, sizeof *list);
    return dvfoapi_get_lbtype(list->EntryCount, list->Entry, text, FO_LB_ALL_ENTRIES);
}

namespace {

uint32_t lb_policy(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint16_t persistent, bool set)
{
    // Persistent requests go to the store only when dvapi_hba_support_new_cfg_store accepts the
    // port; otherwise they end with SDERR_NOT_SUPPORTED.
    if (persistent) {
        if (dvapi_hba_support_new_cfg_store(handle, instance))
            return dvfoapi_get_set_lbtype(handle, instance, list, set ? 1 : 0);
        std::printf(set ? "Set LB not supported\n" : "Get LB not supported\n");
        return SDERR_NOT_SUPPORTED;
    }
    if (!list)
        return SDERR_INVALID_PARAMETER;
    // The non-persistent path hands the driver a copy of the list whose first two bytes are
    // replaced by the port's driver instance.
    std::vector<uint8_t> buf(sizeof(FOLBPOLICYLIST));
    std::memcpy(buf.data(), list, buf.size());
    dvapi_priv_database *port = check_handle(handle);
    if (!port)
        return SDERR_DEVICE_NOT_FOUND;
    uint16_t inst = static_cast<uint16_t>(port->drvr_inst);
    std::memcpy(buf.data(), &inst, sizeof inst);
    const uint32_t size = static_cast<uint32_t>(buf.size());
    // A set sends the buffer as the request, and a get receives into it.
    if (set)
        return DvFailOverDeviceIoControl(static_cast<int>(handle), dv_ioctl_code(DV_FO_SET_LB_POLICY), 0, buf.data(),
                                         size, nullptr, 0);
    uint32_t rc = DvFailOverDeviceIoControl(static_cast<int>(handle), dv_ioctl_code(DV_FO_GET_LB_POLICY), 0, nullptr,
                                            0, buf.data(), size);
    // The buffer is copied back over the caller's list whatever rc is.
    std::memcpy(list, buf.data(), buf.size());
    return rc;
}

} // namespace

uint32_t ISDFoGetLBPolicy(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint16_t persistent)
{
    return lb_policy(handle, instance, list, persistent, false);
}

uint32_t ISDFoSetLBPolicy(uint32_t handle, uint16_t instance, FOLBPOLICYLIST *list, uint16_t persistent)
{
    return lb_policy(handle, instance, list, persistent, true);
}
