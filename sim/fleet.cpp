/*
 * Turns a JSON fleet description into a Fleet: adapters with their functions, virtual ports,
 * remote ports, LUNs, NVMe controllers and flash, plus optional host files and scripted faults.
 * Each parse_* helper takes one JSON node and a path text such as adapters[0].functions[1]. It
 * checks the node's shape, rejects unknown keys for most objects, and fills one struct; any
 * failure throws std::runtime_error naming that path. Byte contents come from hex text or from
 * files resolved against the description's directory. After everything is parsed, validate checks
 * uniqueness across the whole fleet, so a Fleet is returned only when every part passed.
 */
#include "sim/fleet.h"

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>

namespace dvsim {

namespace {

using json = nlohmann::json;

// Every parse error ends here, with the message "fleet: <where>: <what>". The path is built up by
// the callers, such as "adapters[0].flash.regions[2]". Being [[noreturn]] lets helpers such as
// number() and required_wwn() end on a call to it without a return statement.
[[noreturn]] void fail(const std::string &where, const std::string &what)
{
    throw std::runtime_error("fleet: " + where + ": " + what);
}

// A whole-text unsigned number, decimal or 0x-hexadecimal, at most `max`.
uint64_t parse_number_text(const std::string &where, const std::string &text, uint64_t max)
{
    // The 0x prefix counts only when something follows it, so "0x" alone stays base 10 and fails
    // on the 'x'. An empty text fails at the next check. Signs, spaces and separators are refused.
    size_t i = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    if (i >= text.size())
        fail(where, "not a number: \"" + text + "\"");
    uint64_t v = 0;
    for (; i < text.size(); ++i) {
        int c = static_cast<unsigned char>(text[i]);
        // Decimal digits are taken first, so the hex branch only ever sees a to f in either case,
        // mapped to 10 to 15.
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && std::isxdigit(c))
            d = std::tolower(c) - 'a' + 10;
        else
            fail(where, "not a number: \"" + text + "\"");
        // Tests v * base + d <= max without computing the product, so it cannot wrap. With max 255
        // in base 10, at v 25 and d 5, (255 - 5) / 10 is 25, so 255 is accepted. At v 25 and d 6,
        // (255 - 6) / 10 is 24, so 256 fails.
        if (v > (max - d) / base)
            fail(where, "number too large: \"" + text + "\"");
        v = v * base + d;
    }
    return v;
}

// Accepts an unsigned JSON number or a numeric text, decimal or 0x hex, so "0x1F" works.
// Non-negative integers in parsed JSON are held as unsigned, so a value that reaches the integer
// test is negative. Fractions, booleans and other values fall through to "expected a number".
uint64_t number(const json &j, const std::string &where, uint64_t max)
{
    if (j.is_number_unsigned()) {
        if (j.get<uint64_t>() > max)
            fail(where, "number too large");
        return j.get<uint64_t>();
    }
    if (j.is_number_integer())
        fail(where, "negative number");
    if (j.is_string())
        return parse_number_text(where, j.get<std::string>(), max);
    fail(where, "expected a number");
}

std::string text(const json &j, const std::string &where)
{
    if (!j.is_string())
        fail(where, "expected a text");
    return j.get<std::string>();
}

bool boolean(const json &j, const std::string &where)
{
    if (!j.is_boolean())
        fail(where, "expected true or false");
    return j.get<bool>();
}

// A pointer into `obj` for the optional member `name`, null when it is absent. Callers use it both
// as a presence test and to read the value.
const json *member(const json &obj, const char *name)
{
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// Separators (space, colon, newline, tab) are skipped anywhere, even between the two digits of a
// byte. Each pair of digits forms one byte, high nibble first, so "0a:1b" gives {0x0a, 0x1b}. An
// empty text gives no bytes; a leftover digit fails.
std::vector<uint8_t> hex_bytes(const std::string &where, const std::string &hex)
{
    std::vector<uint8_t> out;
    int hi = -1;
    for (char ch : hex) {
        int c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == ':' || c == '\n' || c == '\t')
            continue;
        if (!std::isxdigit(c))
            fail(where, "bad hex digit '" + std::string(1, ch) + "'");
        int d = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (hi < 0) {
            hi = d;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | d));
            hi = -1;
        }
    }
    if (hi >= 0)
        fail(where, "odd number of hex digits");
    return out;
}

// 256 MiB, the upper bound for a blob file's size and for any offset or size in a blob or flash
// description. This also keeps an offset plus a length far from overflow.
constexpr uint64_t kMaxBlob = 256u << 20;

// Read whole by its size: a flash file is megabytes, which a character
// iterator copies a byte at a time.
std::vector<uint8_t> file_bytes(const std::string &where, const std::string &path)
{
    // Opening at the end makes tellg report the file size; a file that cannot be opened leaves
    // size at -1.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0)
        fail(where, "cannot read file " + path);
    if (static_cast<uint64_t>(size) > kMaxBlob)
        fail(where, "file " + path + " is too large");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // Back to the start, since the stream was opened at the end to learn the size.
    in.seekg(0);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), size))
        fail(where, "cannot read file " + path);
    return bytes;
}

// Relative paths are taken below `base_dir`, which is the description's directory when read by
// from_file. An absolute or empty path, or an empty base, is returned unchanged, which leaves a
// relative path to the working directory.
std::string resolve(const std::string &base_dir, const std::string &path)
{
    if (path.empty() || path[0] == '/' || base_dir.empty())
        return path;
    return base_dir + "/" + path;
}

// A blob is either hex text, or an object with "hex" or "file" (not both) placed at "offset", plus
// extra "parts", a "size" and a "fill" byte (default 0xFF). Its keys are not checked here.
// Example: {"hex": "0102", "offset": 4, "parts": [{"offset": 8, "hex": "aa"}]} gives end max(6, 9)
// = 9. The result is nine bytes: four of fill, 01 02, two of fill, then aa.
std::vector<uint8_t> blob(const json &j, const std::string &where, const std::string &base_dir)
{
    if (j.is_string())
        return hex_bytes(where, j.get<std::string>());
    if (!j.is_object())
        fail(where, "expected a hex text or an object");
    std::vector<uint8_t> placed;
    if (auto *h = member(j, "hex"))
        placed = hex_bytes(where + ".hex", text(*h, where + ".hex"));
    if (auto *f = member(j, "file")) {
        if (member(j, "hex"))
            fail(where, "both \"hex\" and \"file\"");
        placed = file_bytes(where + ".file", resolve(base_dir, text(*f, where + ".file")));
    }
    uint64_t offset = member(j, "offset") ? number(j["offset"], where + ".offset", kMaxBlob) : 0;
    // Further hex texts at their own offsets, placed after the main contents.
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> parts;
    // `end` is one past the last byte any content lands on. Without "size" it becomes the blob's
    // size, so trailing fill only appears when "size" asks for it.
    uint64_t end = offset + placed.size();
    if (auto *ps = member(j, "parts")) {
        if (!ps->is_array())
            fail(where + ".parts", "expected an array");
        for (size_t i = 0; i < ps->size(); ++i) {
            const std::string w = where + ".parts[" + std::to_string(i) + "]";
            const json &e = (*ps)[i];
            if (!e.is_object() || !member(e, "offset") || !member(e, "hex"))
                fail(w, "a part needs \"offset\" and \"hex\"");
            parts.emplace_back(number(e["offset"], w + ".offset", kMaxBlob), hex_bytes(w + ".hex", text(e["hex"], w)));
            end = std::max(end, parts.back().first + parts.back().second.size());
        }
    }
    uint64_t size = member(j, "size") ? number(j["size"], where + ".size", kMaxBlob) : end;
    uint8_t fill = member(j, "fill") ? static_cast<uint8_t>(number(j["fill"], where + ".fill", 0xFF))
                                     : 0xFF;
    // An explicit size smaller than the contents is refused rather than cutting them.
    if (end > size)
        fail(where, "contents run past the size");
    std::vector<uint8_t> out;
    if (offset == 0) {
        out = std::move(placed); // a flash file is most of the blob: no second copy
        out.resize(size, fill);
    } else {
        out.assign(size, fill);
        std::copy(placed.begin(), placed.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    // Parts are copied last and in order, so a part overwrites the main contents, and any earlier
    // part, where they overlap.
    for (const auto &[at, bytes] : parts)
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
    return out;
}

// Attribute names are refused when empty, when they start with a slash, or when they contain "..".
// Integer values are stored as their decimal text, negatives included. Booleans, fractions and
// nested values fail.
Attrs attrs(const json &j, const std::string &where)
{
    if (!j.is_object())
        fail(where, "expected an object of texts");
    Attrs out;
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string &name = it.key();
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos)
            fail(where, "bad attribute name \"" + name + "\"");
        if (it->is_string())
            out[name] = it->get<std::string>();
        else if (it->is_number_integer())
            out[name] = std::to_string(it->get<int64_t>());
        else
            fail(where + "." + name, "expected a text");
    }
    return out;
}

// Rejects any key not in `known`, so a misspelt field fails instead of being silently ignored.
// Each key is compared with each known name in turn.
void check_keys(const json &obj, const std::string &where, std::initializer_list<const char *> known)
{
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool ok = false;
        for (const char *k : known)
            ok = ok || it.key() == k;
        if (!ok)
            fail(where, "unknown field \"" + it.key() + "\"");
    }
}

// A host number in 0..65535, given as a number or as numeric text.
int host_number(const json &j, const std::string &where)
{
    return static_cast<int>(number(j, where, 65535));
}

// The names, host and port id that a function and a virtual port both carry.
template <typename Port>
void parse_port_names(const json &j, const std::string &where, Port &p)
{
    // Indexes "wwnn" and "wwpn" directly, so callers (parse_vport, parse_function) check that both
    // exist first. parse_wwn's invalid_argument becomes a fleet error at `where`. "host" and
    // "port_id" (at most 0xFFFFFF) stay optional.
    try {
        p.wwnn = parse_wwn(text(j["wwnn"], where + ".wwnn"));
        p.wwpn = parse_wwn(text(j["wwpn"], where + ".wwpn"));
    } catch (const std::invalid_argument &e) {
        fail(where, e.what());
    }
    if (auto *h = member(j, "host"))
        p.host = host_number(*h, where + ".host");
    if (auto *n = member(j, "port_id"))
        p.port_id = static_cast<uint32_t>(number(*n, where + ".port_id", 0xFFFFFF));
}

// The attribute sets of a SCSI and FC host, which adapters, functions and
// virtual ports carry, and of the host folder and PCI device, where they have them.
template <typename Port>
void parse_host_attr_sets(const json &j, const std::string &where, Port &p)
{
    if (auto *a = member(j, "scsi_host"))
        p.scsi_host = attrs(*a, where + ".scsi_host");
    if (auto *a = member(j, "fc_host"))
        p.fc_host = attrs(*a, where + ".fc_host");
    // The requires-expression compiles this branch only for port types that declare both
    // host_attrs and pci_attrs. For other types the two keys are never read here.
    if constexpr (requires { p.host_attrs; p.pci_attrs; }) {
        if (auto *a = member(j, "host_attrs"))
            p.host_attrs = attrs(*a, where + ".host_attrs");
        if (auto *a = member(j, "pci_attrs"))
            p.pci_attrs = attrs(*a, where + ".pci_attrs");
    }
}

// An optional member that must be an array.
const json *array_member(const json &o, const char *k, const std::string &w)
{
    const json *a = member(o, k);
    if (a && !a->is_array())
        fail(w + "." + k, "expected an array");
    return a;
}

// One scripted TEST UNIT READY answer: { "sense": [key, asc, ascq] },
// { "busy": true } or { "reservation_conflict": true }, each with "times".
TurAnswer parse_tur(const json &j, const std::string &where)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where, {"sense", "busy", "reservation_conflict", "times"});
    TurAnswer t;
    // Counts how many of the three answer kinds were given. Exactly one must be, so {} and
    // {"busy": true, "sense": [2, 4]} both fail.
    int kinds = 0;
    if (auto *p = member(j, "sense")) {
        if (!p->is_array() || p->size() < 2 || p->size() > 3)
            fail(where + ".sense", "expected [key, asc] or [key, asc, ascq]");
        // The sense key is at most 0x0F. asc and ascq are full bytes, and ascq may be left out.
        t.key = static_cast<uint8_t>(number((*p)[0], where + ".sense", 0x0F));
        t.asc = static_cast<uint8_t>(number((*p)[1], where + ".sense", 0xFF));
        if (p->size() == 3)
            t.ascq = static_cast<uint8_t>(number((*p)[2], where + ".sense", 0xFF));
        kinds++;
    }
    if (auto *p = member(j, "busy")) {
        // false is refused rather than read as "no busy answer", since leaving the key out already
        // says that.
        if (!boolean(*p, where + ".busy"))
            fail(where + ".busy", "only true says what to answer");
        t.kind = TurAnswer::Kind::busy;
        kinds++;
    }
    if (auto *p = member(j, "reservation_conflict")) {
        if (!boolean(*p, where + ".reservation_conflict"))
            fail(where + ".reservation_conflict", "only true says what to answer");
        t.kind = TurAnswer::Kind::reservation_conflict;
        kinds++;
    }
    if (kinds != 1)
        fail(where, "expected one of \"sense\", \"busy\" and \"reservation_conflict\"");
    if (auto *p = member(j, "times"))
        t.times = static_cast<unsigned>(number(*p, where + ".times", 0xFFFFFFFF));
    return t;
}

Lun parse_lun(const json &le, const std::string &lw)
{
    if (!le.is_object())
        fail(lw, "expected an object");
    check_keys(le, lw, {"lun", "channel", "block", "generic", "dev_links", "ioerr_cnt", "iodone_cnt", "peripheral",
                        "vendor", "product", "revision", "serial", "identifier", "last_lba", "block_size", "tur"});
    Lun l;
    if (auto *p = member(le, "lun"))
        l.lun = static_cast<unsigned>(number(*p, lw + ".lun", 65535));
    if (auto *p = member(le, "channel"))
        l.channel = static_cast<unsigned>(number(*p, lw + ".channel", 255));
    // Each pair binds a key to the text member it fills, so all optional text fields are read the
    // same way; `out` points into `l`.
    for (auto [k, out] : {std::pair{"block", &l.block}, std::pair{"generic", &l.generic},
                          std::pair{"ioerr_cnt", &l.ioerr_cnt}, std::pair{"iodone_cnt", &l.iodone_cnt},
                          std::pair{"vendor", &l.vendor}, std::pair{"product", &l.product},
                          std::pair{"revision", &l.revision}}) {
        if (auto *p = member(le, k))
            *out = text(*p, lw + "." + k);
    }
    // block and generic must each be a single path component. An absent name, left empty, passes
    // this test.
    for (const std::string *name : {&l.block, &l.generic})
        if (name->find('/') != std::string::npos || *name == "." || *name == "..")
            fail(lw, "bad device name \"" + *name + "\"");
    if (const json *dl = array_member(le, "dev_links", lw))
        for (size_t k = 0; k < dl->size(); ++k) {
            std::string name = text((*dl)[k], lw + ".dev_links");
            // A link name must be non-empty, hold no slash and not start with a dot, which also
            // excludes "." and "..".
            if (name.empty() || name.find('/') != std::string::npos || name[0] == '.')
                fail(lw, "bad link name \"" + name + "\"");
            l.dev_links.push_back(name);
        }
    if (auto *p = member(le, "peripheral"))
        l.peripheral = static_cast<uint8_t>(number(*p, lw + ".peripheral", 0xFF));
    if (auto *p = member(le, "serial")) {
        l.serial = text(*p, lw + ".serial");
        if (l.serial->size() > 251)
            fail(lw + ".serial", "longer than page 0x80 holds (251)");
    }
    if (auto *p = member(le, "identifier")) {
        l.identifier = hex_bytes(lw + ".identifier", text(*p, lw + ".identifier"));
        // The identifier is hex text that must decode to between 1 and 255 bytes.
        if (l.identifier->empty() || l.identifier->size() > 255)
            fail(lw + ".identifier", "expected 1 to 255 bytes");
    }
    if (auto *p = member(le, "last_lba"))
        l.last_lba = number(*p, lw + ".last_lba", UINT64_MAX);
    if (auto *p = member(le, "block_size"))
        l.block_size = static_cast<uint32_t>(number(*p, lw + ".block_size", 0xFFFFFFFF));
    if (const json *ts = array_member(le, "tur", lw))
        for (size_t k = 0; k < ts->size(); ++k)
            l.tur.push_back(parse_tur((*ts)[k], lw + ".tur[" + std::to_string(k) + "]"));
    return l;
}

// The WWN under key `k` of `o`, which must have it.
Wwn required_wwn(const json &o, const char *k, const std::string &w)
{
    // A missing key and a malformed WWN both fail at `w`. The try/catch turns parse_wwn's
    // invalid_argument into a fleet error, and no return follows because fail never returns.
    if (!member(o, k))
        fail(w, std::string("needs \"") + k + "\"");
    try {
        return parse_wwn(text(o[k], w + "." + k));
    } catch (const std::invalid_argument &e) {
        fail(w, e.what());
    }
}

// A remote port; `with_luns` false for a virtual port's, whose SCSI units
// are its parent's.
RemotePort parse_rport(const json &e, const std::string &w, bool with_luns)
{
    if (!e.is_object())
        fail(w, "expected an object");
    // Without LUNs, "luns" and "report_luns" count as unknown keys. A virtual port's remote port
    // that carries them is therefore refused rather than having them dropped.
    if (with_luns)
        check_keys(e, w, {"wwnn", "wwpn", "port_id", "roles", "port_state", "target", "luns", "link_errors",
                          "secure", "auth_state", "report_luns"});
    else
        check_keys(e, w, {"wwnn", "wwpn", "port_id", "roles", "port_state", "target", "link_errors", "secure",
                          "auth_state"});
    RemotePort r;
    r.wwnn = required_wwn(e, "wwnn", w);
    r.wwpn = required_wwn(e, "wwpn", w);
    if (auto *p = member(e, "port_id"))
        r.port_id = static_cast<uint32_t>(number(*p, w + ".port_id", 0xFFFFFF));
    if (auto *p = member(e, "roles"))
        r.roles = text(*p, w + ".roles");
    if (auto *p = member(e, "port_state"))
        r.port_state = text(*p, w + ".port_state");
    if (auto *p = member(e, "target"))
        r.target = static_cast<int>(number(*p, w + ".target", 65535));
    if (auto *p = member(e, "secure"))
        r.secure = boolean(*p, w + ".secure");
    if (auto *p = member(e, "auth_state"))
        r.auth_state = static_cast<uint32_t>(number(*p, w + ".auth_state", 6));
    // The number of counters must equal the length of r.link_errors; each one is a 32-bit value.
    if (const json *le = array_member(e, "link_errors", w)) {
        if (le->size() != r.link_errors.size())
            fail(w + ".link_errors", "expected six counters");
        for (size_t k = 0; k < le->size(); ++k)
            r.link_errors[k] = static_cast<uint32_t>(number((*le)[k], w + ".link_errors", 0xFFFFFFFF));
    }
    if (auto *p = member(e, "report_luns"))
        r.report_luns = boolean(*p, w + ".report_luns");
    if (const json *ls = array_member(e, "luns", w))
        for (size_t li = 0; li < ls->size(); ++li)
            r.luns.push_back(parse_lun((*ls)[li], w + ".luns[" + std::to_string(li) + "]"));
    return r;
}

VPort parse_vport(const json &j, const std::string &where)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where,
               {"wwnn", "wwpn", "host", "port_id", "vport_id", "port_state", "scsi_host", "fc_host", "rports"});
    VPort v;
    // Checked here because parse_port_names reads both names directly.
    if (!member(j, "wwnn") || !member(j, "wwpn"))
        fail(where, "a virtual port needs \"wwnn\" and \"wwpn\"");
    parse_port_names(j, where, v);
    if (auto *p = member(j, "vport_id"))
        v.vport_id = text(*p, where + ".vport_id");
    if (auto *p = member(j, "port_state"))
        v.port_state = text(*p, where + ".port_state");
    parse_host_attr_sets(j, where, v);
    // A virtual port's remote ports are parsed without LUNs (see parse_rport).
    if (const json *rs = array_member(j, "rports", where))
        for (size_t i = 0; i < rs->size(); ++i)
            v.rports.push_back(parse_rport((*rs)[i], where + ".rports[" + std::to_string(i) + "]", false));
    return v;
}

// The sysfs objects behind a port: PCI details, beacon, statistics, remote
// ports with their LUNs and NVMe controllers.
void parse_function_sysfs(const json &j, const std::string &where, Function &f)
{
    // A local alias, so the calls below read as array(obj, key, where).
    auto array = array_member;
    if (auto *p = member(j, "revision"))
        f.revision = static_cast<uint8_t>(number(*p, where + ".revision", 0xFF));
    if (auto *p = member(j, "irq"))
        f.irq = static_cast<unsigned>(number(*p, where + ".irq", 0xFFFF));
    if (auto *p = member(j, "config")) {
        f.config = text(*p, where + ".config");
        // Only these three texts are accepted for config; anything else fails at where.config.
        if (f.config != "pcie" && f.config != "legacy" && f.config != "cyclic")
            fail(where + ".config", "expected pcie, legacy or cyclic");
    }
    if (auto *p = member(j, "link_cap"))
        f.link_cap = static_cast<uint16_t>(number(*p, where + ".link_cap", 0xFFFF));
    if (auto *p = member(j, "link_status"))
        f.link_status = static_cast<uint16_t>(number(*p, where + ".link_status", 0xFFFF));
    if (auto *p = member(j, "beacon"))
        f.beacon = boolean(*p, where + ".beacon");
    if (auto *p = member(j, "beacon_writable"))
        f.beacon_writable = boolean(*p, where + ".beacon_writable");
    if (auto *p = member(j, "statistics"))
        f.statistics = attrs(*p, where + ".statistics");
    if (const json *rs = array(j, "rports", where))
        for (size_t i = 0; i < rs->size(); ++i)
            f.rports.push_back(parse_rport((*rs)[i], where + ".rports[" + std::to_string(i) + "]", true));
    if (const json *ns = array(j, "nvme", where)) {
        for (size_t i = 0; i < ns->size(); ++i) {
            std::string w = where + ".nvme[" + std::to_string(i) + "]";
            const json &e = (*ns)[i];
            if (!e.is_object())
                fail(w, "expected an object");
            check_keys(e, w, {"index", "target_wwnn", "target_wwpn", "cntlid", "transport", "state", "model",
                              "serial", "firmware", "subsys", "namespaces", "multipath"});
            NvmeController c;
            // A controller must name its target's WWNN and WWPN; every other field is optional.
            c.target_wwnn = required_wwn(e, "target_wwnn", w);
            c.target_wwpn = required_wwn(e, "target_wwpn", w);
            if (auto *p = member(e, "index"))
                c.index = static_cast<int>(number(*p, w + ".index", 9999));
            if (auto *p = member(e, "cntlid"))
                c.cntlid = static_cast<unsigned>(number(*p, w + ".cntlid", 65535));
            for (auto [k, out] : {std::pair{"transport", &c.transport}, std::pair{"state", &c.state},
                                  std::pair{"model", &c.model}, std::pair{"serial", &c.serial},
                                  std::pair{"firmware", &c.firmware}}) {
                if (auto *p = member(e, k))
                    *out = text(*p, w + "." + k);
            }
            if (auto *p = member(e, "subsys"))
                c.subsys = static_cast<int>(number(*p, w + ".subsys", 9999));
            if (const json *nl = array(e, "namespaces", w)) {
                // A given "namespaces" array replaces the whole default list, so [] leaves the
                // controller with none.
                c.namespaces.clear();
                for (size_t k = 0; k < nl->size(); ++k)
                    c.namespaces.push_back(static_cast<unsigned>(number((*nl)[k], w + ".namespaces", 65535)));
            }
            if (auto *p = member(e, "multipath"))
                c.multipath = boolean(*p, w + ".multipath");
            // Checked after both keys are read, so the order of "multipath" and "subsys" in the
            // JSON does not matter. A multipath controller must end with a subsystem number of
            // zero or more.
            if (c.multipath && c.subsys < 0)
                fail(w, "a multipath controller needs \"subsys\"");
            f.nvme.push_back(c);
        }
    }
}

Function parse_function(const json &j, const std::string &where, const std::string &base_dir)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where, {"pci", "host", "wwnn", "wwpn", "port_id", "port_state", "link_state",
                          "speed", "supported_speeds", "max_npiv_vports", "nvram", "vpd",
                          "scsi_host", "fc_host", "host_attrs", "pci_attrs", "vports",
                          "revision", "irq", "config", "link_cap", "link_status", "beacon",
                          "beacon_writable", "statistics", "rports", "nvme", "drv_attributes", "lockdown"});
    Function f;
    // These three keys are required. The PCI text must be exactly dddd:bb:dd.f (see
    // PciLocation::parse).
    if (!member(j, "pci") || !member(j, "wwnn") || !member(j, "wwpn"))
        fail(where, "a function needs \"pci\", \"wwnn\" and \"wwpn\"");
    try {
        f.pci = PciLocation::parse(text(j["pci"], where + ".pci"));
    } catch (const std::invalid_argument &e) {
        fail(where, e.what());
    }
    parse_port_names(j, where, f);
    if (auto *p = member(j, "port_state"))
        f.port_state = text(*p, where + ".port_state");
    if (auto *p = member(j, "link_state"))
        f.link_state = text(*p, where + ".link_state");
    if (auto *p = member(j, "speed"))
        f.speed = text(*p, where + ".speed");
    if (auto *p = member(j, "supported_speeds"))
        f.supported_speeds = text(*p, where + ".supported_speeds");
    if (auto *p = member(j, "max_npiv_vports"))
        f.max_npiv_vports = static_cast<unsigned>(number(*p, where + ".max_npiv_vports", 65535));
    if (auto *p = member(j, "nvram"))
        f.nvram = blob(*p, where + ".nvram", base_dir);
    if (auto *p = member(j, "vpd"))
        f.vpd = blob(*p, where + ".vpd", base_dir);
    parse_host_attr_sets(j, where, f);
    if (auto *v = member(j, "vports")) {
        if (!v->is_array())
            fail(where + ".vports", "expected an array");
        for (size_t i = 0; i < v->size(); ++i)
            f.vports.push_back(parse_vport((*v)[i], where + ".vports[" + std::to_string(i) + "]"));
    }
    // The sysfs keys are read from the same object; check_keys above already admits them.
    parse_function_sysfs(j, where, f);
    if (auto *a = member(j, "drv_attributes")) {
        // Exactly two 32-bit numbers: attributes, then ext_attributes.
        if (!a->is_array() || a->size() != 2)
            fail(where + ".drv_attributes", "expected [attributes, ext_attributes]");
        f.drv_attributes = std::array<uint32_t, 2>{
            static_cast<uint32_t>(number((*a)[0], where + ".drv_attributes", 0xFFFFFFFF)),
            static_cast<uint32_t>(number((*a)[1], where + ".drv_attributes", 0xFFFFFFFF))};
    }
    if (auto *l = member(j, "lockdown")) {
        const std::string w = where + ".lockdown";
        if (!l->is_object())
            fail(w, "expected an object");
        check_keys(*l, w, {"config_disable", "fw_update_disable", "mpi_disable", "support", "trc_fw_lockdown"});
        // Starts from Lockdown's defaults, so fields left out keep them; the given ones are 32-bit
        // numbers.
        Function::Lockdown d;
        for (auto [k, out] : {std::pair{"config_disable", &d.config_disable},
                              std::pair{"fw_update_disable", &d.fw_update_disable},
                              std::pair{"mpi_disable", &d.mpi_disable}, std::pair{"support", &d.support},
                              std::pair{"trc_fw_lockdown", &d.trc_fw_lockdown}})
            if (auto *p = member(*l, k))
                *out = static_cast<uint32_t>(number(*p, w + "." + k, 0xFFFFFFFF));
        f.lockdown = d;
    }
    return f;
}

FlashDesc parse_flash(const json &j, const std::string &where, const std::string &base_dir)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where, {"size", "sector_size", "fill", "hex", "file", "offset", "parts", "regions", "keep"});
    FlashDesc f;
    // keep: true records the resolved flash file path. keep: false is the same as leaving the key
    // out, and keep without "file" fails. The file's bytes are still loaded as contents below.
    if (auto *k = member(j, "keep"); k && boolean(*k, where + ".keep")) {
        if (!member(j, "file"))
            fail(where, "\"keep\" without a \"file\"");
        f.keep_file = resolve(base_dir, text(j["file"], where + ".file"));
    }
    if (auto *p = member(j, "size"))
        f.size = static_cast<uint32_t>(number(*p, where + ".size", kMaxBlob));
    // Checked whether or not "size" was given, so a zero default and an explicit 0 both fail.
    if (f.size == 0)
        fail(where, "flash size 0");
    if (auto *p = member(j, "sector_size"))
        f.sector_size = static_cast<uint32_t>(number(*p, where + ".sector_size", f.size));
    if (f.sector_size == 0 || f.size % f.sector_size != 0)
        fail(where, "the sector size must divide the flash size");
    if (auto *p = member(j, "fill"))
        f.fill = static_cast<uint8_t>(number(*p, where + ".fill", 0xFF));
    // The content keys are copied into a fresh object together with this flash's fill and handed
    // to blob, so gaps between parts take the flash's fill. No "size" is passed, so the contents
    // end at the last placed byte and may be shorter than the flash.
    if (member(j, "hex") || member(j, "file") || member(j, "parts")) {
        json contents = json::object();
        for (const char *k : {"hex", "file", "offset", "parts"})
            if (member(j, k))
                contents[k] = j[k];
        contents["fill"] = f.fill;
        f.contents = blob(contents, where, base_dir);
        if (f.contents.size() > f.size)
            fail(where, "contents run past the flash size");
    }
    if (auto *r = member(j, "regions")) {
        if (!r->is_array())
            fail(where + ".regions", "expected an array");
        for (size_t i = 0; i < r->size(); ++i) {
            std::string w = where + ".regions[" + std::to_string(i) + "]";
            const json &e = (*r)[i];
            if (!e.is_object() || !member(e, "code") || !member(e, "start") || !member(e, "size"))
                fail(w, "a region needs \"code\", \"start\" and \"size\"");
            check_keys(e, w, {"code", "start", "size", "attribute"});
            FlashRegion reg;
            reg.code = static_cast<uint32_t>(number(e["code"], w + ".code", 0xFFFFFFFF));
            // start and size are each bounded by the flash size before they are combined, so the
            // test below cannot wrap.
            reg.start = static_cast<uint32_t>(number(e["start"], w + ".start", f.size));
            reg.size = static_cast<uint32_t>(number(e["size"], w + ".size", f.size));
            if (member(e, "attribute"))
                reg.attribute = static_cast<uint8_t>(number(e["attribute"], w + ".attribute", 0xFF));
            // Written as size > flash - start to avoid overflow. For a 0x100000 flash, start
            // 0xF0000 with size 0x20000 fails, since only 0x10000 bytes remain. Size 0x10000 ends
            // exactly at the flash's end and is accepted.
            if (reg.size > f.size - reg.start)
                fail(w, "region runs past the flash");
            f.regions.push_back(reg);
        }
    }
    return f;
}

Adapter parse_adapter(const json &j, const std::string &where, const std::string &base_dir)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where, {"serial_num", "model_name", "model_desc", "driver", "driver_version",
                          "transport", "vendor_id", "device_id", "subsystem_vendor_id",
                          "subsystem_device_id", "optrom_start_size", "bsg", "optrom_writable",
                          "flash_block_size", "flash", "nvram", "vpd",
                          "firmware", "running_fw_attributes", "scsi_host", "fc_host", "host_attrs",
                          "pci_attrs", "functions"});
    Adapter a;
    if (auto *p = member(j, "serial_num"))
        a.serial_num = text(*p, where + ".serial_num");
    if (auto *p = member(j, "model_name"))
        a.model_name = text(*p, where + ".model_name");
    if (auto *p = member(j, "model_desc"))
        a.model_desc = text(*p, where + ".model_desc");
    if (auto *p = member(j, "driver"))
        a.driver = text(*p, where + ".driver");
    // Also applies to the default when "driver" is absent. The name must be non-empty, hold no
    // slash and be at most 32 characters.
    if (a.driver.empty() || a.driver.find('/') != std::string::npos || a.driver.size() > 32)
        fail(where + ".driver", "bad driver name \"" + a.driver + "\"");
    if (auto *p = member(j, "driver_version"))
        a.driver_version = text(*p, where + ".driver_version");
    // Read before "bsg" below, whose check depends on the transport. The order of keys in the JSON
    // does not matter, since members are looked up by name.
    if (auto *p = member(j, "transport")) {
        auto t = transport_from_name(text(*p, where + ".transport"));
        if (!t)
            fail(where + ".transport", "unknown transport \"" + p->get<std::string>() + "\"");
        a.transport = *t;
    }
    if (auto *p = member(j, "vendor_id"))
        a.vendor_id = static_cast<uint16_t>(number(*p, where + ".vendor_id", 0xFFFF));
    if (auto *p = member(j, "device_id"))
        a.device_id = static_cast<uint16_t>(number(*p, where + ".device_id", 0xFFFF));
    if (auto *p = member(j, "subsystem_vendor_id"))
        a.subsystem_vendor_id = static_cast<uint16_t>(number(*p, where + ".subsystem_vendor_id", 0xFFFF));
    if (auto *p = member(j, "subsystem_device_id"))
        a.subsystem_device_id = static_cast<uint16_t>(number(*p, where + ".subsystem_device_id", 0xFFFF));
    if (auto *p = member(j, "optrom_start_size"))
        a.optrom_start_size = boolean(*p, where + ".optrom_start_size");
    if (auto *p = member(j, "bsg")) {
        a.bsg = boolean(*p, where + ".bsg");
        // bsg: true is only accepted with an ioctl transport; the sysfs-bsg transport already
        // counts as having bsg nodes (see has_bsg).
        if (a.bsg && a.transport != Transport::ioctl_new && a.transport != Transport::ioctl_old)
            fail(where + ".bsg", "bsg nodes beside an ioctl transport only (use \"sysfs-bsg\")");
    }
    if (auto *p = member(j, "optrom_writable"))
        a.optrom_writable = boolean(*p, where + ".optrom_writable");
    if (auto *p = member(j, "flash_block_size")) {
        // A boolean sets whether the driver reports a block size. A number sets the reported size
        // itself and leaves the flag as it was (see driver_block_size).
        if (p->is_boolean())
            a.flash_block_size = p->get<bool>();
        else
            a.reported_block_size = static_cast<uint32_t>(number(*p, where + ".flash_block_size", UINT32_MAX));
    }
    if (auto *p = member(j, "flash"))
        a.flash = parse_flash(*p, where + ".flash", base_dir);
    if (auto *p = member(j, "nvram"))
        a.nvram = blob(*p, where + ".nvram", base_dir);
    if (auto *p = member(j, "vpd"))
        a.vpd = blob(*p, where + ".vpd", base_dir);
    if (auto *p = member(j, "firmware"))
        a.firmware = attrs(*p, where + ".firmware");
    if (auto *p = member(j, "running_fw_attributes"))
        a.running_fw_attributes = number(*p, where + ".running_fw_attributes", UINT64_MAX);
    parse_host_attr_sets(j, where, a);
    const json *fns = member(j, "functions");
    // An adapter without at least one function is refused.
    if (!fns || !fns->is_array() || fns->empty())
        fail(where, "an adapter needs a non-empty \"functions\" array");
    for (size_t i = 0; i < fns->size(); ++i)
        a.functions.push_back(
            parse_function((*fns)[i], where + ".functions[" + std::to_string(i) + "]", base_dir));
    return a;
}

void validate(const Fleet &f)
{
    // Uniqueness is checked over the whole fleet, not per adapter. PCI locations are compared in
    // their printed form, which is lowercase, so "0000:3B:00.1" and "0000:3b:00.1" collide.
    std::set<std::string> pcis;
    std::set<int> hosts;
    for (const auto &a : f.adapters)
        for (const auto &fn : a.functions) {
            if (!pcis.insert(fn.pci.text()).second)
                fail("adapters", "PCI location " + fn.pci.text() + " given twice");
            // A host below zero is skipped. Functions and virtual ports share one set, so a
            // virtual port cannot reuse a function's host number.
            if (fn.host >= 0 && !hosts.insert(fn.host).second)
                fail("adapters", "host " + std::to_string(fn.host) + " given twice");
            for (const auto &v : fn.vports)
                if (v.host >= 0 && !hosts.insert(v.host).second)
                    fail("adapters", "host " + std::to_string(v.host) + " given twice");
        }
}

} // namespace

std::string PciLocation::text() const
{
    // "dddd:bb:dd.f" needs 12 characters plus the terminator, within 16. For example, domain 0,
    // bus 0x3b, device 0 and function 1 print "0000:3b:00.1".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", domain, bus, device, function);
    return buf;
}

PciLocation PciLocation::parse(const std::string &t)
{
    // Strictly dddd:bb:dd.f, hexadecimal, as the PCI bus names its devices.
    auto bad = [&]() -> PciLocation {
        throw std::invalid_argument("bad PCI location \"" + t + "\" (want dddd:bb:dd.f)");
    };
    // A length of 12 with separators at 4, 7 and 10 fixes each field's digit count.
    if (t.size() != 12 || t[4] != ':' || t[7] != ':' || t[10] != '.')
        return bad();
    auto hex = [&](size_t pos, size_t len) {
        unsigned v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            int c = static_cast<unsigned char>(t[i]);
            if (!std::isxdigit(c))
                bad();
            // Upper- and lowercase digits are both accepted, since tolower maps A to F onto the
            // same values.
            v = v * 16 + (std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        return v;
    };
    PciLocation p;
    p.domain = static_cast<uint16_t>(hex(0, 4));
    p.bus = static_cast<uint8_t>(hex(5, 2));
    unsigned dev = hex(8, 2), fn = hex(11, 1);
    // A device number has 5 bits (at most 0x1F) and a function 3 bits (at most 7), so
    // "0000:00:20.0" and "0000:00:00.8" fail.
    if (dev > 0x1F || fn > 7)
        return bad();
    p.device = static_cast<uint8_t>(dev);
    p.function = static_cast<uint8_t>(fn);
    return p;
}

namespace {

HostDesc parse_host(const json &j, const std::string &base_dir)
{
    if (!j.is_object())
        fail("host", "expected an object");
    check_keys(j, "host", {"root", "uname", "files"});
    HostDesc h;
    // root must be a JSON boolean; numeric or text forms are not accepted here.
    if (const json *r = member(j, "root")) {
        if (!r->is_boolean())
            fail("host.root", "expected true or false");
        h.root = r->get<bool>();
    }
    if (const json *u = member(j, "uname")) {
        if (!u->is_object())
            fail("host.uname", "expected an object");
        check_keys(*u, "host.uname", {"sysname", "nodename", "release", "version", "machine"});
        // Sets only the uname fields that are given, leaving the others as empty optionals.
        auto field = [&](const char *k, std::optional<std::string> &out) {
            if (const json *v = member(*u, k))
                out = text(*v, std::string("host.uname.") + k);
        };
        field("sysname", h.uname.sysname);
        field("nodename", h.uname.nodename);
        field("release", h.uname.release);
        field("version", h.uname.version);
        field("machine", h.uname.machine);
    }
    if (const json *files = member(j, "files")) {
        if (!files->is_object())
            fail("host.files", "expected an object");
        for (auto it = files->begin(); it != files->end(); ++it) {
            const std::string &path = it.key();
            std::string where = "host.files." + path;
            // Only host folders that the simulator moves under its root and
            // that the system reads or writes: configuration, the driver's
            // module parameters, the commands it looks for.
            bool fixed = false;
            // rfind(top, 0) == 0 is a prefix test. A path that passes it is non-empty, which the
            // short-circuit below relies on before reading path.back().
            for (const char *top : {"/etc/", "/tmp/", "/sys/module/", "/sbin/", "/lib/"})
                fixed = fixed || path.rfind(top, 0) == 0;
            if (!fixed || path.back() == '/' || path.find("/..") != std::string::npos)
                fail(where, "a file must lie below /etc/, /tmp/, /sys/module/, /sbin/ or /lib/");
            // Unlike blob, a plain string here is the file's body byte for byte, not hex. An
            // object goes through blob as hex, a file or parts.
            if (it->is_string()) {
                const std::string body = it->get<std::string>();
                h.files[path] = std::vector<uint8_t>(body.begin(), body.end());
            } else {
                h.files[path] = blob(*it, where, base_dir);
            }
        }
    }
    return h;
}

std::pair<std::string, Fault> parse_fault(const json &j, const std::string &where)
{
    if (!j.is_object())
        fail(where, "expected an object");
    check_keys(j, where, {"call", "kind", "signal", "err", "pass", "times"});
    const json *call = member(j, "call");
    const json *kind = member(j, "kind");
    if (!call || !kind)
        fail(where, "expected \"call\" and \"kind\"");
    // Reads an optional number in 0..0x7fffffff, or gives `dflt` when the key is absent.
    auto field = [&](const char *k, long dflt) {
        const json *v = member(j, k);
        return v ? static_cast<long>(number(*v, where + "." + k, 0x7fffffff)) : dflt;
    };
    std::string key = text(*call, where + ".call"), name = text(*kind, where + ".kind");
    int times = static_cast<int>(field("times", -1));
    Fault f;
    // times stays -1 when absent. busy turns that into 1, while error and refuse receive -1 as
    // given. err defaults to EIO and signal to 9.
    if (name == "busy")
        f = Fault::busy(times < 0 ? 1 : times);
    else if (name == "error")
        f = Fault::error(static_cast<int>(field("err", EIO)), times);
    else if (name == "refuse")
        f = Fault::refuse(times);
    else if (name == "kill")
        f = Fault::kill(static_cast<int>(field("signal", 9)));
    else
        fail(where + ".kind", "expected busy, error, refuse or kill");
    // The kind is checked before the key, so a bad kind is the error reported first. pass (default
    // 0) is applied to the fault through after().
    if (!fault_key_known(key))
        fail(where + ".call", "not a fault key (sim/fault.h)");
    return {key, f.after(static_cast<unsigned>(field("pass", 0)))};
}

} // namespace

Fleet Fleet::from_json(const std::string &text_in, const std::string &base_dir)
{
    json j;
    // A syntax error is reported at "file" with the library's message.
    try {
        j = json::parse(text_in);
    } catch (const json::parse_error &e) {
        fail("file", e.what());
    }
    if (!j.is_object())
        fail("file", "expected an object");
    check_keys(j, "file", {"adapters", "host", "faults"});
    const json *list = member(j, "adapters");
    // "adapters" must be present as an array but may be empty; host and faults are optional.
    if (!list || !list->is_array())
        fail("file", "expected an \"adapters\" array");
    Fleet f;
    for (size_t i = 0; i < list->size(); ++i)
        f.adapters.push_back(parse_adapter((*list)[i], "adapters[" + std::to_string(i) + "]", base_dir));
    if (const json *h = member(j, "host"))
        f.host = parse_host(*h, base_dir);
    if (const json *faults = member(j, "faults")) {
        if (!faults->is_array())
            fail("faults", "expected an array");
        for (size_t i = 0; i < faults->size(); ++i)
            f.faults.push_back(parse_fault((*faults)[i], "faults[" + std::to_string(i) + "]"));
    }
    // Runs after every adapter is parsed, since duplicates only show across the whole fleet.
    validate(f);
    return f;
}

Fleet Fleet::from_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(path, "cannot read");
    // The whole text is read into memory through istreambuf_iterator, with no size bound, unlike
    // file_bytes.
    std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto slash = path.find_last_of('/');
    // Relative blob and flash files resolve against the description's directory, or "." when the
    // path has no slash. A path such as "/x.json" gives an empty base, so relative files then
    // resolve against the working directory.
    return from_json(body, slash == std::string::npos ? "." : path.substr(0, slash));
}

const char *transport_name(Transport t)
{
    switch (t) {
    case Transport::ioctl_new: return "ioctl-new";
    case Transport::ioctl_old: return "ioctl-old";
    case Transport::sysfs_bsg: return "sysfs-bsg";
    case Transport::sysfs: return "sysfs";
    case Transport::netlink: return "netlink";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

bool has_bsg(const Adapter &a)
{
    // An adapter has bsg nodes either through the sysfs-bsg transport or through the bsg flag,
    // which parse_adapter allows only beside an ioctl transport.
    return a.transport == Transport::sysfs_bsg || a.bsg;
}

uint32_t driver_block_size(const Adapter &a)
{
    // 0 when the driver reports no block size. Otherwise it is the size given in the description,
    // or the flash's sector size when none was given.
    return a.flash_block_size ? a.reported_block_size.value_or(a.flash.sector_size) : 0;
}

std::optional<Transport> transport_from_name(const std::string &name)
{
    // The inverse of transport_name, found by trying each transport in turn; an unknown name gives
    // nullopt.
    for (Transport t : {Transport::ioctl_new, Transport::ioctl_old, Transport::sysfs_bsg,
                        Transport::sysfs, Transport::netlink})
        if (name == transport_name(t))
            return t;
    return std::nullopt;
}

Wwn parse_wwn(const std::string &t)
{
    std::string digits;
    size_t i = 0;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        i = 2;
    // Colons are skipped only when the text holds one. Then the whole text must be 23 characters
    // long, the length of eight pairs joined by seven colons, such as "10:00:00:00:00:00:00:01".
    // Without colons, exactly 16 hex digits are needed after any 0x prefix.
    bool colons = t.find(':') != std::string::npos;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (colons && c == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            throw std::invalid_argument("bad WWN \"" + t + "\"");
        digits += c;
    }
    if (digits.size() != 16 || (colons && t.size() != 23))
        throw std::invalid_argument("bad WWN \"" + t + "\" (want 8 bytes)");
    Wwn w{};
    // Pairs of digits fill the bytes in order, with the first pair becoming w[0].
    for (size_t b = 0; b < 8; ++b)
        w[b] = static_cast<uint8_t>(std::stoul(digits.substr(2 * b, 2), nullptr, 16));
    return w;
}

std::string wwn_hex(const Wwn &w)
{
    // Prints "0x" and sixteen lowercase digits, a form parse_wwn reads back to the same bytes.
    std::string s = "0x";
    // Room for two digits and the terminator.
    char buf[3];
    for (uint8_t b : w) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

} // namespace dvsim
