// Region template texts and the tables they describe.
#include "sim/imgbuild_tmpl.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace dvsim {

namespace {

using Field = TemplateField;

// Uppercase hex with no prefix or padding; for example, 26 gives "1A".
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// Any width other than 4 or 2, including 3, gives "FFh".
const char *max_of(uint32_t bytes) { return bytes == 4 ? "FFFFFFFFh" : bytes == 2 ? "FFFFh" : "FFh"; }

uint32_t serdes_part(int trc) { return trc == 21 || trc == 24 ? 2048 : 0x1200; }

// Builds the field list from fw_area_layout and sorts it by offset. The checksum value is a
// placeholder 0 that table_bytes replaces. Sub-minor is left out when it shares minor's offset,
// and the entry count is left out when its offset is 0.
std::vector<Field> fields_of(const FwAreaTable &t) {
    const FwAreaLayout l = fw_area_layout(t);
    std::vector<Field> f;
    f.push_back({0, 4, "Signature", t.head.signature});
    f.push_back({l.major, 1, "File Version Major", t.head.major});
    f.push_back({l.minor, 1, "File Version Minor", t.head.minor});
    if (l.sub_minor != l.minor) f.push_back({l.sub_minor, 1, "File Version Subminor", t.head.sub_minor});
    f.push_back({l.checksum, 4, "Checksum", 0});
    f.push_back({l.vendor, 2, "Subsystem Vendor ID", t.ssvid});
    f.push_back({l.device, 2, "Subsystem Device ID", t.ssdid});
    if (l.count) f.push_back({l.count, 2, "No of Serdes Entries", t.entries});
    // Serdes tables other than TRC 12 and 15 also carry a signature at serdes_part: 2048 for TRC
    // 21 and 24, 0x1200 otherwise.
    if (t.serdes && t.trc != 12 && t.trc != 15)
        f.push_back({serdes_part(t.trc), 4, "Serdes Signature", fw_area_signature(t.trc, true)});
    std::sort(f.begin(), f.end(), [](const Field &a, const Field &b) { return a.offset < b.offset; });
    return f;
}

uint32_t length_of(const FwAreaTable &t, const std::vector<Field> &f) {
    // Stretches t.length to cover every field's end, then rounds up to a whole word. For example,
    // a 2-byte field at 10744 gives 10748.
    uint32_t end = t.length;
    for (const Field &x : f) end = std::max(end, x.offset + x.bytes);
    return (end + 3u) & ~3u;
}

// Little-endian with no bounds check, so at + bytes must lie within b.
void put(Bytes &b, uint32_t at, uint32_t bytes, uint32_t v) {
    for (uint32_t i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get(const Bytes &b, uint32_t at, uint32_t bytes) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// The described bytes with the checksum set.
Bytes table_bytes(const FwAreaTable &t, std::vector<Field> &f) {
    const uint32_t n = length_of(t, f);
    Bytes b(n);
    // Filler i*7 + seed wraps mod 256.
    for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + t.head.fill_seed);
    for (const Field &x : f) put(b, x.offset, x.bytes, x.value);
    const uint32_t at = fw_area_layout(t).checksum;
    // Zeroing the checksum first keeps its old content out of the sum, and ~sum + 1 then makes all
    // words wrap to 0.
    put(b, at, 4, 0);
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= n; i += 4) sum += get(b, i, 4);
    put(b, at, 4, ~sum + 1);
    // Copies the computed checksum into the field list so the template shows the real value.
    for (Field &x : f)
        if (x.offset == at) x.value = ~sum + 1;
    return b;
}

} // namespace

// For example, ("Checksum", "FFFFFFFFh", "1A") gives "Checksum [0-FFFFFFFFh] = 1A".
std::string template_number_row(const std::string &name, const std::string &max, const std::string &value) {
    return name + " [0-" + max + "] = " + value;
}

std::string template_char_row(const std::string &name, uint32_t n, const std::string &text) {
    return name + " [\"" + std::to_string(n) + "\"] = \"" + text + "\"";
}

std::string TemplateText::text() const {
    std::string out;
    for (const std::string &l : lines) out += l + (crlf ? "\r\n" : "\n");
    return out;
}

// Returns the first line containing part, or lines.size() when none does.
size_t TemplateText::find(const std::string &part) const {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(part) != std::string::npos) return i;
    return lines.size();
}

std::string payload_folder(uint16_t ssvid, uint16_t ssdid) {
    char b[16];
    // For example, 0xABCD and 0x12 give "xABCDx0012".
    std::snprintf(b, sizeof b, "x%04Xx%04X", ssvid, ssdid);
    return b;
}

std::string write_payload_template(const std::string &dir, uint16_t ssvid, uint16_t ssdid, const std::string &file,
                                   const std::string &text) {
    const std::filesystem::path folder = std::filesystem::path(dir) / payload_folder(ssvid, ssdid);
    // Creates missing folders, and the file is truncated if it exists. A failed stream after
    // writing throws.
    std::filesystem::create_directories(folder);
    const std::filesystem::path p = folder / file;
    std::ofstream o(p, std::ios::binary | std::ios::trunc);
    o << text;
    if (!o) throw std::runtime_error("cannot write " + p.string());
    return p.string();
}

FwAreaLayout fw_area_layout(const FwAreaTable &t) {
    FwAreaLayout l;
    // Serdes tables for TRC 12 and 15 get fixed small offsets; other serdes tables set only count
    // and keep the defaults for the rest.
    if (t.serdes) {
        if (t.trc == 12 || t.trc == 15) {
            l.major = 5;
            l.minor = l.sub_minor = 4;
            l.count = 8;
            l.checksum = 12;
        } else {
            l.count = t.trc == 21 || t.trc == 24 ? 2058 : 4630;
        }
        return l;
    }
    switch (t.trc) {
    case 12: l = {26, 25, 24, 8, 12, 14, 0}; break;
    case 15: l = {50, 49, 48, 8, 12, 14, 0}; break;
    case 21:
    case 24: l = {7, 6, 5, 8, 10744, 10746, 0}; break;
    // An unlisted TRC keeps the default-constructed layout.
    default: break;
    }
    return l;
}

uint32_t fw_area_signature(int trc, bool serdes) {
    if (serdes) {
        if (trc == 25) return 0x27534C55;
        if (trc == 27) return 0x28534C55;
        // Serdes tables of any TRC besides 25 and 27 share this word.
        return 0x5343465A;
    }
    switch (trc) {
    case 12: return 0xCABA3821;
    case 15: return 0xCABA4821;
    case 21:
    case 24: return 0xCABA8030;
    case 27: return 0x4752534A;
    default: return 0x56454B54;
    }
}

// Lays the table at byte 0 and fills the rest with `fill`. A size below the table returns the
// whole table uncut.
Bytes build_fw_area_image(const FwAreaTable &t, size_t size, uint8_t fill) {
    std::vector<Field> f = fields_of(t);
    Bytes table = table_bytes(t, f);
    Bytes b(std::max(size, table.size()), fill);
    std::copy(table.begin(), table.end(), b.begin());
    return b;
}

TemplateText build_fw_area_template(const FwAreaTable &t) {
    std::vector<Field> f = fields_of(t);
    // table_bytes writes the real checksum into f, so the text matches the bytes.
    const Bytes b = table_bytes(t, f);
    return template_of(b, f, "; Firmware area table, TRC type " + std::to_string(t.trc));
}

TemplateText template_of(const Bytes &b, const std::vector<TemplateField> &fields, const std::string &title) {
    std::vector<Field> f = fields;
    std::sort(f.begin(), f.end(), [](const Field &x, const Field &y) { return x.offset < y.offset; });
    TemplateText out;
    out.lines.push_back(title);
    out.lines.push_back("");
    size_t next = 0;
    // Walks b in order. A field starting exactly here gets its named row and the walk skips its
    // width; other bytes get "Reserved" rows.
    for (uint32_t at = 0; at < b.size();) {
        if (next < f.size() && f[next].offset == at) {
            const Field &x = f[next++];
            out.lines.push_back(template_number_row(x.name, max_of(x.bytes), hex(x.value)));
            at += x.bytes;
            continue;
        }
        const uint32_t limit = next < f.size() ? f[next].offset : static_cast<uint32_t>(b.size());
        // An aligned span of 4 bytes becomes one word row only when no field starts inside it;
        // otherwise rows go one byte at a time. For example, with a field at 6, offsets 4 and 5
        // give byte rows.
        const uint32_t n = (at % 4 == 0 && at + 4 <= limit) ? 4 : 1;
        char name[32];
        std::snprintf(name, sizeof name, "Reserved %04X", at);
        out.lines.push_back(template_number_row(name, max_of(n), hex(get(b, at, n))));
        at += n;
    }
    return out;
}

namespace {

// Sums whole words in [from, to); a trailing partial word is ignored.
uint32_t word_sum(const Bytes &b, uint32_t from, uint32_t to) {
    uint32_t sum = 0;
    for (uint32_t i = from; i + 4 <= to; i += 4) sum += get(b, i, 4);
    return sum;
}

// Sets the checksum word at `at` so that the words of [from, to) sum to 0.
void seal(Bytes &b, uint32_t at, uint32_t from, uint32_t to) {
    // Zeroing first keeps the old checksum out of the sum when the word lies inside [from, to).
    put(b, at, 4, 0);
    put(b, at, 4, ~word_sum(b, from, to) + 1);
}

void pattern(Bytes &b, uint8_t seed) {
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
}

Bytes laid(size_t size, const Bytes &table, uint8_t fill) {
    Bytes b(std::max(size, table.size()), fill);
    std::copy(table.begin(), table.end(), b.begin());
    return b;
}

} // namespace

// ---- PEP board config.
std::vector<TemplateField> pep_board_config_fields(const PepBoardConfig &c) {
    // Major goes in the top byte down to test in the low byte; for example, 1, 2, 3, 4 gives
    // 0x01020304.
    const uint32_t version = uint32_t(c.major) << 24 | uint32_t(c.minor) << 16 | uint32_t(c.sub_minor) << 8 | c.test;
    // The Length field holds words, not bytes: c.length / 4.
    return {{0, 4, "Signature", c.signature},
            {4, 4, "Version", version},
            {8, 4, "Checksum", 0},
            {12, 4, "Length", c.length / 4},
            {16, 2, "Subsystem Vendor ID", c.ssvid},
            {18, 2, "Subsystem Device ID", c.ssdid}};
}

Bytes pep_board_config_bytes(const PepBoardConfig &c) {
    Bytes b(c.length);
    pattern(b, c.seed);
    for (const TemplateField &f : pep_board_config_fields(c)) put(b, f.offset, f.bytes, f.value);
    // Sealed after every field is written, so they all count in the sum.
    seal(b, 8, 0, c.length);
    return b;
}

Bytes build_pep_board_config_image(const PepBoardConfig &c, size_t size, uint8_t fill) {
    return laid(size, pep_board_config_bytes(c), fill);
}

TemplateText build_pep_board_config_template(const PepBoardConfig &c) {
    const Bytes b = pep_board_config_bytes(c);
    std::vector<TemplateField> f = pep_board_config_fields(c);
    // Index 2 is the Checksum entry in the list above; the sealed value is read back from the
    // bytes.
    f[2].value = get(b, 8, 4);
    return template_of(b, f, "; PEP board configuration");
}

// ---- Converged board config.
std::vector<TemplateField> cna_board_config_fields(const CnaBoardConfig &c) {
    // MAC addresses go at 1024 in 8-byte LO/HI pairs, and the eight SSIDs at 6144, four bytes
    // apart.
    std::vector<TemplateField> f = {{0, 4, "Signature", c.signature},
                                    {4, 4, "Version", c.version},
                                    {28, 4, "Checksum", 0}};
    for (uint32_t i = 0; i < 16; ++i) {
        char lo[32], hi[32];
        std::snprintf(lo, sizeof lo, "MAC_ADDRESS_%u_LO", i);
        std::snprintf(hi, sizeof hi, "MAC_ADDRESS_%u_HI", i);
        // Sixteen distinct addresses: seed, number, then a fixed OUI part.
        f.push_back({1024 + 8 * i, 4, lo, uint32_t(c.mac_seed) << 24 | i << 16 | 0x1E00 | i});
        f.push_back({1024 + 8 * i + 4, 4, hi, 0x000E00u | c.mac_seed});
    }
    for (uint32_t i = 0; i < 8; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "SSID_fun_%u", i);
        f.push_back({6144 + 4 * i, 4, n, c.ssid[i]});
    }
    return f;
}

Bytes cna_board_config_bytes(const CnaBoardConfig &c) {
    // Always 20480 bytes whatever c.length is, and the seal covers all of them.
    Bytes b(20480);
    pattern(b, c.seed);
    for (const TemplateField &f : cna_board_config_fields(c)) put(b, f.offset, f.bytes, f.value);
    seal(b, 28, 0, 20480);
    return b;
}

Bytes build_cna_board_config_image(const CnaBoardConfig &c, size_t size, uint8_t fill) {
    return laid(size, cna_board_config_bytes(c), fill);
}

TemplateText build_cna_board_config_template(const CnaBoardConfig &c) {
    const Bytes b = cna_board_config_bytes(c);
    std::vector<TemplateField> f = cna_board_config_fields(c);
    f[2].value = get(b, 28, 4);
    // The text shows only the first c.length bytes, which must not exceed 20480, although the
    // checksum spans the whole buffer. Fields past c.length get no row.
    return template_of(Bytes(b.begin(), b.begin() + c.length), f, "; Converged board configuration");
}

// ---- FC board config.
uint32_t fc_serdes_part(int trc) { return trc == 21 || trc == 24 ? 0x800 : 0x1200; }

std::vector<TemplateField> fc_board_config_fields(const FcBoardConfig &c) {
    // TRC 21 and 24 put the serdes part at 0x800 and use the other board signature; the rest use
    // 0x1200.
    const uint32_t p = fc_serdes_part(c.trc);
    const uint32_t board_sig = c.trc == 21 || c.trc == 24 ? 0x42434647u : 0x28464243u;
    return {{0, 4, "Signature", board_sig},
            {5, 1, "File Version Subminor", c.sub_minor},
            {6, 1, "File Version Minor", c.minor},
            {7, 1, "File Version Major", c.major},
            {8, 4, "Checksum", 0},
            {16, 2, "Subsystem Vendor ID", c.ssvid},
            {18, 2, "Subsystem Device ID", c.ssdid},
            {p, 4, "Serdes Signature", fw_area_signature(c.trc, true)},
            {p + 4, 4, "Serdes Checksum", 0},
            {p + (c.trc == 21 || c.trc == 24 ? 10u : 22u), 2, "No of Serdes Entries", c.entries}};
}

Bytes fc_board_config_bytes(const FcBoardConfig &c) {
    const uint32_t p = fc_serdes_part(c.trc);
    // The board part is followed by serdes_length bytes of serdes part.
    Bytes b(p + c.serdes_length);
    pattern(b, c.seed);
    for (const TemplateField &f : fc_board_config_fields(c)) put(b, f.offset, f.bytes, f.value);
    // Two independent checksums: board words [0, p) at 8 and serdes words [p, end) at p + 4. Each
    // sealed word lies inside its own range only, so the order of the two calls does not matter.
    seal(b, 8, 0, p);
    seal(b, p + 4, p, static_cast<uint32_t>(b.size()));
    return b;
}

Bytes build_fc_board_config_image(const FcBoardConfig &c, size_t size, uint8_t fill) {
    return laid(size, fc_board_config_bytes(c), fill);
}

TemplateText build_fc_board_config_template(const FcBoardConfig &c) {
    const Bytes b = fc_board_config_bytes(c);
    std::vector<TemplateField> f = fc_board_config_fields(c);
    // Indices 4 and 8 are Checksum and Serdes Checksum in the list order.
    f[4].value = get(b, 8, 4);
    f[8].value = get(b, fc_serdes_part(c.trc) + 4, 4);
    return template_of(b, f, "; FC board configuration, TRC type " + std::to_string(c.trc));
}

} // namespace dvsim
