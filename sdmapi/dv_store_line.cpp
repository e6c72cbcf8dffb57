// The persistent store's line, read and written.
#include "sdmapi/dv_store_line.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_store.h"

namespace {

// Bit of the first port record's features: when set, a parse presets LUN bytes enabled but not
// preferred, and the line writer drops preferred groups that have no preferred LUN.
constexpr uint32_t kFeatNoDefaultPreferred = 0x100;

// Value 0 to 15 of a hex digit of either case, -1 for any other character, so callers use it both
// to convert and to stop.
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

// Reads n bytes from the first 2n characters, high nibble first, ignoring what follows: "0a1Bzz"
// with n 2 gives 0x0a, 0x1b. A bad digit returns false with the bytes before it already written.
bool hex_bytes(std::string_view s, uint8_t *out, size_t n)
{
    if (s.size() < 2 * n)
        return false;
    for (size_t i = 0; i < n; i++) {
        int hi = hex_digit(s[2 * i]), lo = hex_digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// The decimal number at `at` of `s` (0 without digits), as atoi reads it.
uint32_t decimal_at(std::string_view s, size_t at)
{
    // Growth stops once v reaches 2^32, which keeps v*10+9 inside 64 bits; the result then
    // saturates, so "99999999999" gives 0xFFFFFFFF. A position at or past the end gives 0.
    uint64_t v = 0;
    for (size_t i = at; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
        if (v < 0x100000000ull)
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

// Tokens end at a space, tab, backslash or semicolon, so the backslash and semicolon ending each
// written token split it off.
bool store_sep(char c) { return c == ' ' || c == '\\' || c == ';' || c == '\t'; }

// Calls fn on each maximal run of non-separators, never on an empty one, and stops as soon as fn
// returns false.
template <typename Fn> void each_token(std::string_view text, Fn fn)
{
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && store_sep(text[i]))
            i++;
        size_t start = i;
        while (i < text.size() && !store_sep(text[i]))
            i++;
        if (i > start && !fn(text.substr(start, i - start)))
            return;
    }
}

bool has(std::string_view s, const char *what) { return s.find(what) != std::string_view::npos; }

// Slot-numbered prefix: slot 3 with "tgt-" gives "scsi-dva3-tgt-".
std::string slot_key(uint32_t n, const char *what)
{
    char b[48];
    std::snprintf(b, sizeof b, "scsi-dva%u-%s", n, what);
    return b;
}

// Port record of user instance 0; it may be null, and its features alone decide the LUN defaults
// for every slot.
const dvapi_priv_database *first_port() { return dvapi_get_api_priv_inst_from_user_instance(0); }

// A slot index below 32 whose entry holds both lists; callers check this before touching a slot.
bool lists_of(const HbaList *t, uint32_t n) { return t && n < DV_HBALIST_SLOTS && t->Entry[n].targets && t->Entry[n].luns; }

} // namespace

// Both lists are value-initialized, so they start zeroed. Both allocations happen before the
// check, so on failure the slot keeps whichever succeeded and later slots stay as they were; the
// caller then frees the first n.
int dvapi_alloc_hbalist_databufs(HbaList *table, uint32_t n)
{
    for (uint32_t i = 0; i < n && i < DV_HBALIST_SLOTS; i++) {
        auto *t = new (std::nothrow) FOPORTSUMMARYLISTBUFFER();
        auto *l = new (std::nothrow) FOLUNDATALIST();
        table->Entry[i].targets = t;
        table->Entry[i].luns = l;
        if (!t || !l)
            return 1;
    }
    return 0;
}

// Pointers are nulled after deletion, so freeing the same slots again deletes nothing twice.
void dvapi_free_hbalist_databufs(HbaList *table, uint32_t n)
{
    for (uint32_t i = 0; i < n && i < DV_HBALIST_SLOTS; i++) {
        delete table->Entry[i].targets;
        delete table->Entry[i].luns;
        table->Entry[i].targets = nullptr;
        table->Entry[i].luns = nullptr;
    }
}

void dvapi_preset_lun_bytes(FOLUNDATALIST *luns)
{
    // Bit 0x80 marks a LUN enabled and 0x40 preferred (the disabled reader clears 0x80, the
    // preferred one sets 0x40); ORing keeps any bits already set.
    const dvapi_priv_database *p0 = first_port();
    const uint8_t bits = (p0 && (p0->features & kFeatNoDefaultPreferred)) ? 0x80 : 0xC0;
    // Eight LUNs at a time: a whole table's lists hold 32 MiB of LUN bytes.
    const uint64_t word = 0x0101010101010101ull * bits;
    // Multiplying by 0x0101010101010101 copies the byte into all eight lanes, so 0xC0 becomes
    // 0xC0C0C0C0C0C0C0C0; the assertion ensures no tail bytes are left over. memcpy avoids needing
    // Data aligned for a 64-bit access.
    static_assert(sizeof FOEXTERNALLUNDATAENTRY::Data % sizeof word == 0);
    for (FOEXTERNALLUNDATAENTRY &e : luns->DataEntry)
        for (size_t i = 0; i < sizeof e.Data; i += sizeof word) {
            uint64_t w;
            std::memcpy(&w, &e.Data[i], sizeof w);
            w |= word;
            std::memcpy(&e.Data[i], &w, sizeof w);
        }
}

namespace {

// Mask bits run from LUN highest downward: with highest 511, bit 7 of the first byte is LUN 511
// and bit 0 of the 32nd byte is LUN 256. The digits go to a local buffer first, so bad hex leaves
// lun untouched; highest of at least 255 keeps the 256 indices from going below zero.
template <typename Apply>
bool read_mask(std::string_view mask, FOEXTERNALLUNDATAENTRY *lun, uint16_t highest, Apply apply)
{
    uint8_t bytes[32];
    if (!lun || highest < 255 || highest >= FO_MAX_LUNS || !hex_bytes(mask, bytes, 32))
        return false;
    uint32_t n = highest;
    for (uint8_t b : bytes)
        for (int bit = 7; bit >= 0; bit--, n--)
            apply(lun->Data[n], (b >> bit) & 1);
    return true;
}

// Inverse of read_mask over the same 256 LUNs, appending 64 lowercase hex digits and counting the
// one bits; callers pass a group start plus 255.
template <typename Bit> uint16_t write_mask(std::string &out, const FOEXTERNALLUNDATAENTRY *lun, uint16_t highest, Bit bit)
{
    uint16_t ones = 0;
    uint32_t n = highest;
    for (int i = 0; i < 32; i++) {
        uint8_t b = 0;
        for (int k = 0; k < 8; k++, n--) {
            bool one = bit(lun->Data[n]);
            b = static_cast<uint8_t>(b << 1 | (one ? 1 : 0));
            ones = static_cast<uint16_t>(ones + (one ? 1 : 0));
        }
        char h[3];
        std::snprintf(h, sizeof h, "%02x", b);
        out += h;
    }
    return ones;
}

} // namespace

bool dvapi_read_default_preferred(std::string_view mask, FOEXTERNALLUNDATAENTRY *lun, uint16_t highest)
{
    // The mask sets or clears the preferred bit 0x40 of every LUN in the range.
    return read_mask(mask, lun, highest, [](uint8_t &d, int one) {
        d = static_cast<uint8_t>(one ? (d | 0x40) : (d & ~0x40));
    });
}

bool dvapi_read_default_disabled(std::string_view mask, FOEXTERNALLUNDATAENTRY *lun, uint16_t highest)
{
    // A one clears the enabled bit 0x80; a zero leaves the byte alone, so a mask can disable LUNs
    // but never re-enable one.
    return read_mask(mask, lun, highest, [](uint8_t &d, int one) {
        if (one)
            d = static_cast<uint8_t>(d & ~0x80);
    });
}

uint16_t dvapi_write_default_preferred(std::string &out, const FOEXTERNALLUNDATAENTRY *lun, uint16_t highest)
{
    // Returns how many LUNs of the range are preferred, which the line writer uses to drop empty
    // groups.
    return write_mask(out, lun, highest, [](uint8_t d) { return (d & 0x40) != 0; });
}

void dvapi_write_default_disabled(std::string &out, const FOEXTERNALLUNDATAENTRY *lun, uint16_t highest)
{
    // A written one means the enabled bit is clear, so an all-zero mask means no LUN of the range
    // is disabled.
    write_mask(out, lun, highest, [](uint8_t d) { return (d & 0x80) == 0; });
}

uint32_t dvapi_get_dev_data_from_token(uint32_t slot, std::string_view token, HbaList *table, uint16_t *pos)
{
    if (!lists_of(table, slot) || !pos)
        return SDERR_INVALID_PARAMETER;
    // The list holds 256 targets; a line with more is not taken past them.
    if (*pos >= FO_MAX_TARGETS)
        return SDERR_CONFIG_FAILED;
    // Every token of one target fills the entries at index *pos of both lists; only the control
    // token advances it, so control must come last, as the writer puts it.
    FOPORTSUMMARYENTRY &tgt = table->Entry[slot].targets->Entry[*pos];
    FOEXTERNALLUNDATAENTRY &lun = table->Entry[slot].luns->DataEntry[*pos];
    size_t t = token.find("-tgt");
    if (t == std::string_view::npos)
        return SDERR_CONFIG_FAILED;
    // One separator follows "-tgt", so the number starts five characters on:
    // "scsi-dva0-tgt-3-di-1-node=..." gives target 3 and, four past "-di", path 1; both are cut to
    // 8 bits.
    uint8_t tid = static_cast<uint8_t>(decimal_at(token, t + 5));
    lun.TargetId = tgt.TargetId = tid;
    size_t d = token.find("-di");
    if (d == std::string_view::npos)
        return SDERR_CONFIG_FAILED;
    uint8_t path = static_cast<uint8_t>(decimal_at(token, d + 4));
    lun.Dev_No = tgt.PathId = path;

    size_t eq = token.find('=');
    std::string_view value = eq == std::string_view::npos ? std::string_view() : token.substr(eq + 1);
    // Reads the LUN group from the digits after tag and its hyphen: "lun_preferred-512=" gives 512
    // and highest 767. Zero, non-multiples of 256 and groups past the last full one are refused.
    auto group = [&](const char *tag, uint16_t &highest) {
        size_t at = token.find(tag);
        uint32_t b = decimal_at(token, at + std::strlen(tag) + 1);
        if (b == 0 || b % 256 != 0 || b > FO_MAX_LUNS - 256)
            return false;
        highest = static_cast<uint16_t>(b + 255);
        return true;
    };
    // The first kind found by substring wins, in this order; a token of no kind is ignored with 0
    // and does not advance *pos.
    const char *kinds[] = {"-node", "-port", "-pid", "-preferred", "-lun_preferred", "-lun-disabled", "-lun_disabled",
                           "-control"};
    int kind = -1;
    for (int i = 0; i < 8 && kind < 0; i++)
        if (has(token, kinds[i]))
            kind = i;
    if (kind < 0)
        return 0;
    // Every known kind needs a value after its '='.
    if (eq == std::string_view::npos)
        return SDERR_CONFIG_FAILED;
    uint16_t highest = 255;
    bool ok = true;
    switch (kind) {
    case 0:
        ok = hex_bytes(value, lun.NodeName, 8);
        // The node token counts the target once in both lists.
        if (ok) {
            std::memcpy(tgt.NodeName, lun.NodeName, 8);
            table->Entry[slot].targets->EntryCount++;
            table->Entry[slot].luns->EntryCount++;
        }
        break;
    case 1:
        ok = hex_bytes(value, lun.PortName, 8);
        if (ok)
            std::memcpy(tgt.PortName, lun.PortName, 8);
        break;
    // The port id is three bytes, six hex digits.
    case 2: ok = hex_bytes(value, tgt.PortId, 3); break;
    // The plain "preferred" and "lun-disabled" keys cover LUNs 0 to 255.
    case 3: ok = dvapi_read_default_preferred(value, &lun, 255); break;
    case 4: ok = group("_preferred", highest) && dvapi_read_default_preferred(value, &lun, highest); break;
    case 5: ok = dvapi_read_default_disabled(value, &lun, 255); break;
    case 6: ok = group("_disabled", highest) && dvapi_read_default_disabled(value, &lun, highest); break;
    case 7: {
        // Hex digits up to the first other character; only the low byte is kept, so "control=1f"
        // gives 0x1f.
        uint32_t v = 0;
        size_t i = 0;
        while (i < value.size() && hex_digit(value[i]) >= 0)
            v = (v << 4) | static_cast<uint32_t>(hex_digit(value[i++]));
        tgt.MultipathControl = static_cast<uint8_t>(v);
        (*pos)++;
        break;
    }
    default: break;
    }
    return ok ? 0 : SDERR_CONFIG_FAILED;
}

namespace {

uint32_t check_text(std::string_view text)
{
    // A text starting with a digit is refused with its own code even when it holds "scsi-dva".
    if (text.empty())
        return SDERR_CONFIG_FAILED;
    if (text[0] >= '0' && text[0] <= '9')
        return SDERR_INVALID_REGISTRY;
    if (!has(text, "scsi-dva"))
        return SDERR_CONFIG_FAILED;
    return 0;
}

// The target tokens of slot `n` that follow its adapter token, into `into`.
uint32_t parse_targets(std::string_view text, size_t from, uint32_t n, HbaList *table, uint32_t into)
{
    // Scanning starts after the adapter token and takes only target tokens of slot n;
    // "scsi-dva11-tgt-" does not contain "scsi-dva1-tgt-", so other slots' tokens are skipped.
    // Targets fill slot into from index 0, and the first failing token ends the scan with its
    // result while earlier targets stay.
    const std::string tgt = slot_key(n, "tgt-");
    uint16_t pos = 0;
    uint32_t rc = 0;
    each_token(text.substr(from), [&](std::string_view tok) {
        if (!has(tok, tgt.c_str()) || !has(tok, "-di"))
            return true;
        rc = dvapi_get_dev_data_from_token(into, tok, table, &pos);
        return rc == 0;
    });
    return rc;
}

// The first adapter token of slot `n`: its end in the text, or npos.
size_t adapter_token(std::string_view text, uint32_t n, std::string_view &tok)
{
    const std::string key = slot_key(n, "adapter-port");
    size_t end = std::string_view::npos;
    each_token(text, [&](std::string_view t) {
        if (!has(t, key.c_str()))
            return true;
        tok = t;
        // t views into text, so the pointer difference is the offset just past the token.
        end = static_cast<size_t>(t.data() + t.size() - text.data());
        return false;
    });
    return end;
}

} // namespace

uint32_t dvapi_get_data_from_line(std::string_view text, HbaList *table)
{
    uint32_t rc = check_text(text);
    if (rc != 0)
        return rc;
    // All lists are checked before any is changed, so a slot without lists leaves the whole table
    // untouched.
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++)
        if (!lists_of(table, n))
            return SDERR_INVALID_PARAMETER;
    // All 32 slots are preset, including those the text has no adapter for; such slots keep their
    // port names and counts.
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++)
        dvapi_preset_lun_bytes(table->Entry[n].luns);
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++) {
        std::string_view tok;
        size_t end = adapter_token(text, n, tok);
        if (end == std::string_view::npos)
            continue;
        size_t eq = tok.find('=');
        // A matched adapter token with a bad port name fails the whole call; slots before it keep
        // what was parsed.
        if (eq == std::string_view::npos || !hex_bytes(tok.substr(eq + 1), table->Entry[n].PortName, 8))
            return SDERR_CONFIG_FAILED;
        table->Entry[n].targets->EntryCount = 0;
        table->Entry[n].luns->EntryCount = 0;
        rc = parse_targets(text, end, n, table, n);
    }
    return rc;
}

uint32_t dvapi_get_data_from_line_for_wwpn(std::string_view text, HbaList *table, const uint8_t (&wwpn)[8])
{
    uint32_t rc = check_text(text);
    if (rc != 0)
        return rc;
    if (!lists_of(table, 0))
        return SDERR_INVALID_PARAMETER;
    dvapi_preset_lun_bytes(table->Entry[0].luns);
    // Slots are searched in order; the first whose adapter token carries wwpn supplies the
    // targets, which all go into slot 0 whatever its number in the text.
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++) {
        const std::string key = slot_key(n, "adapter-port");
        bool found = false;
        size_t end = 0;
        each_token(text, [&](std::string_view t) {
            if (!has(t, key.c_str()))
                return true;
            size_t eq = t.find('=');
            uint8_t name[8];
            // An adapter token of this slot with another name or bad hex is passed over and the
            // search goes on.
            if (eq == std::string_view::npos || !hex_bytes(t.substr(eq + 1), name, 8) ||
                std::memcmp(name, wwpn, 8) != 0)
                return true;
            found = true;
            end = static_cast<size_t>(t.data() + t.size() - text.data());
            return false;
        });
        if (!found)
            continue;
        std::memcpy(table->Entry[0].PortName, wwpn, 8);
        table->Entry[0].targets->EntryCount = 0;
        table->Entry[0].luns->EntryCount = 0;
        return parse_targets(text, end, n, table, 0);
    }
    // No match still returns 0 with slot 0's port name unchanged; FoGetDataFromPersistentStorage
    // tells the cases apart by comparing it.
    return 0;
}

uint32_t dvapi_set_data_to_line(const HbaList *table, std::string &out, uint8_t mode)
{
    static const uint8_t zero[8] = {};
    const dvapi_priv_database *p0 = first_port();
    const bool only_preferred_groups = p0 && (p0->features & kFeatNoDefaultPreferred);
    std::string line;
    char b[160];
    // Formats eight bytes as sixteen lowercase hex digits through the shared buffer b, returning a
    // copy before b is reused.
    auto hex8 = [&b](const uint8_t *v) {
        std::snprintf(b, sizeof b, "%02x%02x%02x%02x%02x%02x%02x%02x", v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        return std::string(b);
    };
    for (uint32_t n = 0; n < DV_HBALIST_SLOTS; n++) {
        const HbaListEntry &e = table->Entry[n];
        // A zero port name marks an empty slot, which writes nothing.
        if (std::memcmp(e.PortName, zero, 8) == 0)
            continue;
        line += "scsi-dva" + std::to_string(n) + "-adapter-port=" + hex8(e.PortName) + "\\;";
        if (mode == 0 || !e.targets || !e.luns)
            continue;
        const dvapi_priv_database *port = dvapi_get_api_priv_inst_from_user_instance(n);
        for (uint32_t j = 0; j < FO_MAX_TARGETS; j++) {
            const FOPORTSUMMARYENTRY &tgt = e.targets->Entry[j];
            const FOEXTERNALLUNDATAENTRY &lun = e.luns->DataEntry[j];
            // Names, target id and path come from the target list in mode 1 and the LUN list in
            // mode 2; the port id and control always come from the target list and the masks from
            // the LUN list, at the same index j.
            const uint8_t *node = mode == 1 ? tgt.NodeName : lun.NodeName;
            const uint8_t *pname = mode == 1 ? tgt.PortName : lun.PortName;
            unsigned tid = mode == 1 ? tgt.TargetId : lun.TargetId;
            unsigned pid = mode == 1 ? tgt.PathId : lun.Dev_No;
            if (std::memcmp(pname, zero, 8) == 0)
                continue;
            std::snprintf(b, sizeof b, "scsi-dva%u-tgt-%u-di-%u-", n, tid, pid);
            const std::string head = b;
            line += head + "node=" + hex8(node) + "\\;";
            line += head + "port=" + hex8(pname) + "\\;";
            if (tgt.PortId[0] || tgt.PortId[1] || tgt.PortId[2]) {
                std::snprintf(b, sizeof b, "pid=%02x%02x%02x\\;", tgt.PortId[0], tgt.PortId[1], tgt.PortId[2]);
                line += head + b;
            }
            // Preferred masks are written only when the slot's port record has drvr_attr bit 0 and
            // the target's control lacks bit 0x40. Group 0 is "preferred=", later ones
            // "lun_preferred-256=" and so on, the keys the token reader expects.
            if (port && (port->drvr_attr & 1) && !(tgt.MultipathControl & 0x40)) {
                for (uint32_t m = 0; m < FO_MAX_LUNS; m += 256) {
                    std::string mask;
                    uint16_t ones = dvapi_write_default_preferred(mask, &lun, static_cast<uint16_t>(m + 255));
                    if (only_preferred_groups && ones == 0)
                        continue;
                    line += head + (m == 0 ? std::string("preferred=") : "lun_preferred-" + std::to_string(m) + "=") +
                            mask + "\\;";
                }
            }
            for (uint32_t m = 0; m < FO_MAX_LUNS; m += 256) {
                std::string mask;
                dvapi_write_default_disabled(mask, &lun, static_cast<uint16_t>(m + 255));
                // 64 zeros mean no disabled LUN in the group, so it is left out.
                if (mask == std::string(64, '0'))
                    continue;
                line += head + (m == 0 ? std::string("lun-disabled=") : "lun_disabled-" + std::to_string(m) + "=") +
                        mask + "\\;";
            }
            std::snprintf(b, sizeof b, "control=%02x\\;", tgt.MultipathControl);
            line += head + b;
            // Checked after each target so an oversized line stops early; out is assigned only at
            // the end, so a failure leaves it as it was.
            if (line.size() >= DV_STORE_TEXT_SIZE)
                return SDERR_CONFIG_FAILED;
        }
    }
    line += '\n';
    if (line.size() >= DV_STORE_TEXT_SIZE)
        return SDERR_CONFIG_FAILED;
    out = std::move(line);
    return 0;
}

uint32_t FoGetDataFromPersistentStorage(uint32_t instance, FOLUNDATALIST *luns, FOPORTSUMMARYLISTBUFFER *targets,
                                        FOHBADATA *hba)
{
    if (!hba)
        return SDERR_INVALID_PARAMETER;
    char driver[16];
    if (!dvapi_port_module_name(dvapi_get_api_priv_inst_from_user_instance(instance), driver))
        return SDERR_CONFIG_FAILED;
    std::string text;
    // The conf module's copy is tried first, the store file only when that fails.
    if (dvapi_get_opt_vals(driver, text) != 0 && dvapi_get_opt_from_file(driver, text) != 0)
        return SDERR_CONFIG_FAILED;
    HbaList table;
    // Zeroing leaves every other slot with null lists and a zero port name; only slot 0 gets
    // lists.
    std::memset(&table, 0, sizeof table);
    if (dvapi_alloc_hbalist_databufs(&table, 1) != 0) {
        dvapi_free_hbalist_databufs(&table, 1);
        return SDERR_OUT_OF_MEMORY;
    }
    // The parse result is not checked; the port-name comparison below decides whether anything is
    // copied.
    dvapi_get_data_from_line_for_wwpn(text, &table, hba->PortName);
    // An adapter not in the store leaves the caller's lists as they were.
    if (std::memcmp(table.Entry[0].PortName, hba->PortName, 8) == 0) {
        if (targets)
            *targets = *table.Entry[0].targets;
        if (luns)
            *luns = *table.Entry[0].luns;
    }
    dvapi_free_hbalist_databufs(&table, 1);
    return 0;
}
