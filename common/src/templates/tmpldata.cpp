// Region template data files: lookup, the twin line parsers, packing, the
// compile loop, signatures, checksum and the region buffers.
#include "common/src/templates/tmpldata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_io.h"

namespace {

// kPathSize bounds only the vendor/device folder name that FindMatchingPayloadFile builds.
constexpr size_t kPathSize = 260;
// trim_leading looks at no more than this many characters, and Line holds this many plus a line
// end and a terminator.
constexpr size_t kKeepChars = 255;
// The byte size of each twin's packed-number result.
constexpr size_t kResultBuffer = 512;
// A template is a text of a few hundred lines; anything near this is no template.
constexpr size_t kFileLimit = 16u << 20;

// One row of a classification table: a line that contains text, or other when it is set, gets bit
// as its type.
struct Key {
    const char *text;
    const char *other; // a second text with the same bit, or null
    uint16_t bit;
};

// parse_line tries these keys in this order and stops at the first one found in the line, so a
// line that names two keys takes the earlier key's bit.
const Key kBoardConfigKeys[] = {
    {"checksum", nullptr, BC_CHECKSUM},
    {"version", nullptr, BC_VERSION},
    {"feature_exclusive", nullptr, BC_FEATURE_EXCLUSIVE},
    {"subsystem vendor ID", nullptr, BC_VENDOR_ID},
    {"subsystem device id", nullptr, BC_DEVICE_ID},
    {"Signature", nullptr, BC_SIGNATURE},
    {"Minor Version Number", nullptr, BC_FILE_VERSION_MINOR},
    {"Test Version Number", nullptr, BC_FILE_VERSION_TEST},
    {"Major Version Number", nullptr, BC_FILE_VERSION_MAJOR},
    {"SubMinor Version Number", nullptr, BC_FILE_VERSION_SUBMINOR},
};

// The shared firmware-area keys are spliced into both kFwAreaKeys and kBcfgKeys, so the two tables
// agree on their first ten rows.
#define FW_AREA_KEYS                                                                  \
    {"checksum", nullptr, FA_CHECKSUM}, {"serial number", "length (dwords)", FA_SERIAL_OR_LENGTH}, \
        {"subsystem vendor id", nullptr, FA_VENDOR_ID}, {"subsystem device id", nullptr, FA_DEVICE_ID}, \
        {"signature", nullptr, FA_SIGNATURE},                                         \
        {"file version minor", "file version minor_submin", FA_FILE_VERSION_MINOR},   \
        {"file version major", nullptr, FA_FILE_VERSION_MAJOR},                       \
        {"file version subminor", nullptr, FA_FILE_VERSION_SUBMINOR},                 \
        {"No of Serdes Entries", nullptr, FA_SERDES_NO_ENTRIES},                      \
        {"Training Optical Local FEC Enable", "HostFECsupport", FA_FEC}

const Key kFwAreaKeys[] = {FW_AREA_KEYS};
// "BB_SC_N enable" comes before "BB_SC_N" because every line that holds the longer text also holds
// the shorter one, and the first match wins.
const Key kBcfgKeys[] = {FW_AREA_KEYS, {"BB_SC_N enable", nullptr, BCFG_BB_SCN_ENABLE}, {"BB_SC_N", nullptr, BCFG_BB_SCN}};

// The process-wide state of one twin.
struct Twin {
    // The table that parse_line searches for this twin.
    std::span<const Key> keys;
    bool low32_decimal; // the board-config twin keeps a large decimal maximum's low 32 bits
    // The bits of the last line parsed through this twin: at most one key bit, plus TMPL_COMMENT,
    // TMPL_CHAR_FIELD or TMPL_NUM_FIELD; it is reset to 0 at each parse.
    uint16_t type = 0;
    // The packed bytes of the last num_pack, low byte first, including a partly filled last byte
    // when used is nonzero.
    uint8_t result[kResultBuffer] = {};
    // The number of bytes in result; used is the number of bits of the last byte that belong to
    // the stream, or 0 when the stream ends on a byte.
    int32_t size = 0;
    int32_t used = 0;
    const char *why = nullptr; // why the last packing failed
};

// Each twin is process-wide state, so a parse and the calls that read its type or packed result
// must not be interleaved with another use of the same twin.
Twin g_bc{kBoardConfigKeys, true};
Twin g_fw{kFwAreaKeys, false};
Twin g_bcfg{kBcfgKeys, false};

// Any twin other than board_config maps to the firmware-area state; g_bcfg is reached only through
// parseBcDataType.
Twin &twin_of(tmpl_twin t) { return t == tmpl_twin::board_config ? g_bc : g_fw; }

bool blank(char c) { return c == ' ' || c == '\t'; }
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The character must already pass is_hex; OR-ing 0x20 folds 'A' to 'F' to lowercase, so 'B' gives
// 11.
uint32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    return static_cast<uint32_t>((c | 0x20) - 'a' + 10);
}

// Shifts the line left over its leading spaces and tabs, in place; only the first kKeepChars
// characters are kept, so a longer line ends there.
void trim_leading(char *line) {
    if (!line) return;
    size_t n = strnlen(line, kKeepChars);
    size_t i = 0;
    while (i < n && blank(line[i])) ++i;
    std::memmove(line, line + i, n - i);
    line[n - i] = '\0';
}

// Returns the position of the first c at or after start, or -1 for a null text, a negative start,
// or a start at or past the end.
int32_t index_of(const char *text, char c, int32_t start) {
    if (!text || start < 0) return -1;
    const auto len = static_cast<int32_t>(std::strlen(text));
    if (start >= len) return -1;
    const char *p = std::strchr(text + start, c);
    return p ? static_cast<int32_t>(p - text) : -1;
}

// Classifies one line for the twin and returns where the field value begins: the index of the
// first non-blank after '[', or 0 when there is no bracket or the line is a comment.
int32_t parse_line(Twin &t, char *line) {
    t.type = 0;
    if (!line) {
        t.type = TMPL_COMMENT;
        return 0;
    }
    trim_leading(line);
    // After trimming, a ';' line or a line of ten characters or fewer counts as a comment; "[0-1]
    // = 1\n" is exactly ten and so counts as a comment.
    if (line[0] == ';' || std::strlen(line) <= 10) {
        t.type = TMPL_COMMENT;
        return 0;
    }
    // A line that matches no key keeps type 0 before its field bit is added.
    for (const Key &k : t.keys) {
        if (strnistr(line, k.text, 0) || (k.other && strnistr(line, k.other, 0))) {
            t.type = k.bit;
            break;
        }
    }
    // Without '[' the type gets no field bit; tmpl_compile treats that as a title line or a lost
    // bracket.
    const int32_t open = index_of(line, '[', 0);
    if (open < 0) return 0;
    int32_t i = open + 1;
    while (line[i] && blank(line[i])) ++i;
    // A quote right after the bracket makes a character field; anything else, even the end of the
    // line, makes a number field.
    t.type |= line[i] == '"' ? TMPL_CHAR_FIELD : TMPL_NUM_FIELD;
    return i;
}

// Reads the decimal length after the opening quote, skipping blanks and clamping at INT32_MAX; it
// returns 0 when no digit follows.
int32_t char_size(const char *line, int32_t quote) {
    if (!line || quote < 0 || static_cast<size_t>(quote) >= std::strlen(line)) return 0;
    const char *p = line + quote + 1;
    while (blank(*p)) ++p;
    int64_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) n = std::min<int64_t>(n * 10 + (*p - '0'), INT32_MAX);
    return static_cast<int32_t>(n);
}

// The third and fourth quotes of the line delimit the text, which is copied only when its length
// equals length exactly; otherwise out keeps its contents.
void char_text(const char *line, int32_t length, uint8_t *out) {
    if (!line || !out || length <= 0) return;
    int32_t q[4];
    int32_t from = 0;
    for (int32_t &at : q) {
        at = index_of(line, '"', from);
        if (at < 0) return;
        from = at + 1;
    }
    if (q[3] - q[2] - 1 == length) std::memcpy(out, line + q[2] + 1, static_cast<size_t>(length));
}

// The number of significant bits: 255 gives 8, 256 gives 9, and 0 gives 0.
int32_t bit_length(uint32_t v) {
    int32_t w = 0;
    for (; v; v >>= 1) ++w;
    return w;
}

// Takes the field's width in bits from the maximum after the first '-' past the value start, up to
// ']': "[0 - 0FFh]" gives 255 and so 8, and "[0-65535]" gives 16. No hyphen, or a hyphen past the
// ']', gives 0.
int32_t num_size(const Twin &t, const char *line, int32_t index) {
    if (!line || index < 0) return 0;
    const int32_t close = index_of(line, ']', 0);
    const int32_t hyphen = index_of(line, '-', index);
    if (hyphen < 0 || (close >= 0 && hyphen > close)) return 0;
    std::string text(line + hyphen + 1, close >= 0 ? static_cast<size_t>(close - hyphen - 1) : std::strlen(line + hyphen + 1));
    size_t b = 0;
    while (b < text.size() && blank(text[b])) ++b;
    text.erase(0, b);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    uint32_t max = 0;
    // Any 'h' in the maximum marks it as hexadecimal, and the last character is dropped before the
    // conversion.
    if (text.find('h') != std::string::npos) {
        text.pop_back();
        max = static_cast<uint32_t>(hexToDec(text.c_str()));
    } else {
        // Decimal digits are read up to the first non-digit. Above INT32_MAX the firmware-area
        // twin clamps to INT32_MAX (31 bits), while the board-config twin keeps the low 32 bits.
        uint64_t n = 0;
        bool over = false;
        for (char c : text) {
            if (c < '0' || c > '9') break;
            n = n * 10 + static_cast<uint64_t>(c - '0');
            if (n > INT32_MAX) over = true;
        }
        max = t.low32_decimal ? static_cast<uint32_t>(n) : over ? static_cast<uint32_t>(INT32_MAX) : static_cast<uint32_t>(n);
    }
    return bit_length(max);
}

// Parses the hexadecimal value after '=' and packs it behind carriedBits bits of carried into
// t.result. It returns the byte count, or -1 with t.why set. Every call resets size, used and why
// first.
int32_t num_pack(Twin &t, const char *line, int32_t width, uint8_t carried, int32_t carriedBits) {
    t.why = nullptr;
    t.size = 0;
    t.used = 0;
    if (!line) {
        t.why = "no value";
        return -1;
    }
    const int32_t eq = index_of(line, '=', 0);
    // Without an '=' the value is read from the start of the line.
    size_t start = eq >= 0 ? static_cast<size_t>(eq) + 1 : 0;
    const size_t len = std::strlen(line);
    while (start < len && blank(line[start])) ++start;
    size_t end = len; // one past the last hexadecimal digit
    while (end > start && !is_hex(line[end - 1])) --end;
    if (end == start) {
        t.why = "number field without a value";
        return -1;
    }
    // What follows the value may be a trailing h, a line end or a remark after
    // a blank; "12G" is a typo, not the value 12.
    const char tail = line[end];
    if (tail && !std::isspace(static_cast<unsigned char>(tail)) && tail != 'h' && tail != 'H') {
        t.why = "value is not hexadecimal";
        return -1;
    }
    uint64_t value = 0;
    int digits = 0;
    // Blanks inside the value are skipped, so "12 34" reads as 0x1234. The mask keeps 36 bits, so
    // a ninth digit still reaches the check below.
    for (size_t i = start; i < end; ++i) {
        if (blank(line[i])) continue;
        if (!is_hex(line[i])) {
            t.why = "value is not hexadecimal";
            return -1;
        }
        value = (value << 4 | hex_digit(line[i])) & 0xFFFFFFFFFull;
        // Leading zeros do not count as digits, so "000000001" is one digit.
        if (value || digits) ++digits;
    }
    // More than eight significant digits, or any bit at or above width, is refused; with width 8,
    // the value 0x100 fails.
    if (digits > 8 || (width < 32 && (value >> width) != 0)) {
        t.why = "value wider than its field";
        return -1;
    }
    // Only the low three bits of carriedBits count, and the carried partial byte sits below the
    // value.
    const int32_t c = carriedBits & 7;
    const uint64_t stream = value << c | (carried & ((1u << c) - 1));
    const int32_t total = width + c;
    // Bytes needed, rounded up. Value 0xA at width 4 with nothing carried gives 1 byte with used
    // 4; the loop writes no byte and carries 0x0A. The next row, 0x123 at width 12, then packs
    // 0x123A into the bytes 3A 12 with used 0.
    const int32_t n = total / 8 + (total % 8 ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) t.result[i] = static_cast<uint8_t>(stream >> (8 * i));
    t.size = n;
    t.used = total % 8;
    return n;
}

// Reads the whole file; 0, or the loop's status with the reason.
int32_t read_template(const tmpl_compile_in &in, std::vector<uint8_t> &bytes, const char *&why) {
    // Any failure returns a status along with a reason for the report line.
    dv_fd fd = dv_open(in.path, O_RDONLY);
    if (!fd.valid()) {
        why = "cannot be opened";
        return TMPL_OPEN;
    }
    struct stat st {};
    if (dv_os->fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a plain file";
        return TMPL_READ;
    }
    // With probe_size 0 the size is checked by seeking to the end and back, so an empty file fails
    // as TMPL_EMPTY before any read.
    if (in.probe_size == 0) {
        const off_t size = dv_os->lseek(fd.get(), 0, SEEK_END);
        if (size <= 0 || dv_os->lseek(fd.get(), 0, SEEK_SET) != 0) {
            why = "the file is empty";
            return TMPL_EMPTY;
        }
    }
    try {
        // Reads in chunks of probe_size bytes, or 64 KiB by default, until the end or a short
        // read.
        std::vector<uint8_t> chunk(in.probe_size ? in.probe_size : 0x10000);
        for (;;) {
            const dv_io_result r = dv_read_upto(fd.get(), chunk);
            if (!r) {
                why = "read error";
                return TMPL_READ;
            }
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(r.done));
            // The limit is checked after each chunk, so the buffer can pass it by at most one
            // chunk before the read is refused.
            if (bytes.size() > kFileLimit) {
                why = "too large for a template";
                return TMPL_READ;
            }
            if (r.ended || r.done < chunk.size()) break;
        }
    } catch (const std::bad_alloc &) {
        why = "out of memory";
        return TMPL_MEMORY;
    }
    // With a probe there was no seek, so an empty file is caught here.
    if (bytes.empty()) {
        why = "the file is empty";
        return TMPL_EMPTY;
    }
    return TMPL_OK;
}

// A line as the parsers take it: the line end normalised to LF and kept.
struct Line {
    char text[kKeepChars + 2] = {};
    const char *why = nullptr;
};

// Cuts one line from rest. used gets the bytes consumed, including the LF, and out gets the line;
// it returns false with out.why set for a control byte or a data line that is too long.
bool take_line(std::span<const uint8_t> rest, size_t &used, Line &out) {
    size_t n = 0;
    while (n < rest.size() && rest[n] != '\n') ++n;
    used = n < rest.size() ? n + 1 : n;
    const bool lf = n < rest.size();
    size_t body = n;
    // A CR before the LF is dropped, so CRLF and LF files give the same text.
    if (body && rest[body - 1] == '\r') --body;
    out.why = nullptr;
    for (size_t i = 0; i < body; ++i) {
        const uint8_t b = rest[i];
        // Tab is the only control byte allowed; the check runs before the comment test, so
        // comments must be text too.
        if ((b < 0x20 && b != '\t') || b == 0x7F) {
            out.why = b == 0 ? "NUL byte in the line" : "binary byte in the line";
            return false;
        }
    }
    size_t lead = 0;
    while (lead < body && blank(static_cast<char>(rest[lead]))) ++lead;
    const bool comment = lead < body && rest[lead] == ';';
    // A comment collapses to ";\n" whatever its length, so only data lines are held to
    // TMPL_MAX_LINE.
    if (comment) {
        std::snprintf(out.text, sizeof out.text, ";\n");
        return true;
    }
    if (body > TMPL_MAX_LINE) {
        out.why = "line longer than 99 characters";
        return false;
    }
    std::memcpy(out.text, rest.data(), body);
    // A last line without a final LF is kept without one; a body of at most 99 bytes always fits
    // text.
    if (lf) out.text[body++] = '\n';
    out.text[body] = '\0';
    return true;
}

using Parse = int32_t (*)(char *);

}  // namespace

// ---- Lookup.
int32_t FindMatchingPayloadFile(const char *pFileName, char *pFullPathFileName, uint32_t FileLen,
                                uint32_t subSystemDeviceID, uint32_t subSystemVendorID) {
    // Builds config path, then folder, then file; vendor 0x1234 with device 0x00AB gives the
    // folder "x1234x00AB", vendor first, even though the parameters put the device first.
    if (!pFileName || !pFullPathFileName || FileLen == 0) return 0;
    char folder[kPathSize];
    std::snprintf(folder, sizeof folder, "x%04Xx%04X", subSystemVendorID, subSystemDeviceID);
    const int n = std::snprintf(pFullPathFileName, FileLen, "%s/%s/%s", OSSGetConfigPath(), folder, pFileName);
    // The path is logged before the length check, so a cut path can appear in the log.
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindMatchingPayloadFile: Full path file=%s", pFullPathFileName);
    // A path cut short would name another file.
    if (n < 0 || static_cast<uint32_t>(n) >= FileLen) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "FindMatchingPayloadFile: Config data file not found!");
        return 0;
    }
    dv_fd fd = dv_open(pFullPathFileName, O_RDONLY);
    if (!fd.valid()) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "FindMatchingPayloadFile: Config data file not found!");
        return 0;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindMatchingPayloadFile: Found matching file %s", pFullPathFileName);
    return 1;
}

// ---- The twins.
int32_t parseVarnoBoardConfigDataType(char *line) { return parse_line(g_bc, line); }
// Each Bc/FwArea pair shares one implementation; only the NumSize, NumBuf and getter calls differ,
// by the twin state they read or write.
int32_t parseFwAreaDataType(char *line) { return parse_line(g_fw, line); }
// This fills g_bcfg, whose type no getter here returns.
int32_t parseBcDataType(char *line) { return parse_line(g_bcfg, line); }
// Returns the board-config twin's type, not g_bcfg's.
uint16_t getBcDataType() { return g_bc.type; }
uint16_t getFwAreaDataType() { return g_fw.type; }
int32_t GetBcIndex(const char *text, char c, int32_t start) { return index_of(text, c, start); }
int32_t GetIndex(const char *text, char c, int32_t start) { return index_of(text, c, start); }
void ignoreBcWhiteSpace(char *line) { trim_leading(line); }
void ignoreWhiteSpace(char *line) { trim_leading(line); }
int32_t getBcDataCharSize(const char *line, int32_t quote) { return char_size(line, quote); }
int32_t getFwAreaDataCharSize(const char *line, int32_t quote) { return char_size(line, quote); }
void getBcDataChar(const char *line, int32_t length, uint8_t *out) { char_text(line, length, out); }
void getFwAreaDataChar(const char *line, int32_t length, uint8_t *out) { char_text(line, length, out); }
int32_t getBcDataNumSize(const char *line, int32_t index) { return num_size(g_bc, line, index); }
int32_t getFwAreaDataNumSize(const char *line, int32_t index) { return num_size(g_fw, line, index); }
// A caller passes the previous call's NumBufUsed as carriedBits and the byte past the whole ones
// as carried, as tmpl_compile does.
int32_t getBcDataNumBufSize(const char *line, int32_t width, uint8_t carried, int32_t carriedBits) {
    return num_pack(g_bc, line, width, carried, carriedBits);
}
int32_t getFwAreaDataNumBufSize(const char *line, int32_t width, uint8_t carried, int32_t carriedBits) {
    return num_pack(g_fw, line, width, carried, carriedBits);
}
// The number of bits used in the last packed byte, or 0 when the stream ended on a byte boundary.
int32_t getBcDataNumBufUsed() { return g_bc.used; }
int32_t getFwAreaDataNumBufUsed() { return g_fw.used; }
void getBcDataNum(uint8_t *out) {
    // Copies size bytes, partial last byte included, so out must hold that many.
    if (out) std::memcpy(out, g_bc.result, static_cast<size_t>(g_bc.size));
}
void getFwAreaDataNum(uint8_t *out) {
    if (out) std::memcpy(out, g_fw.result, static_cast<size_t>(g_fw.size));
}

// ---- Signatures.
namespace {
// Logs the value under the caller's name and answers 1 only on an exact match of the whole word.
int32_t signature_is(const char *name, uint32_t value, uint32_t want) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: signature=0x%08x", name, value);
    return value == want ? 1 : 0;
}
}  // namespace

int32_t isPEPBoardConfigImage(uint32_t v) { return signature_is("isPEPBoardConfigImage", v, 0x5F4C545F); }
int32_t isFirmwarePreloadFCImage(uint32_t v) { return signature_is("isFirmwarePreloadFCImage", v, 0xCABA3821); }
int32_t isFirmwarePreloadFCoEImage(uint32_t v) { return signature_is("isFirmwarePreloadFCoEImage", v, 0xCABA4821); }
int32_t isVarnoFirmwarePreloadImage(uint32_t v) { return signature_is("isVarnoFirmwarePreloadImage", v, 0xCABA8030); }
int32_t isTolvaFirmwarePreloadImage(uint32_t v) { return signature_is("isTolvaFirmwarePreloadImage", v, 0x56454B54); }
int32_t isGreskFirmwarePreloadImage(uint32_t v) { return signature_is("isGreskFirmwarePreloadImage", v, 0x4752534A); }
int32_t isSerdesImage(uint32_t v) { return signature_is("isSerdesImage", v, 0x5343465A); }
int32_t isTolvaSerdesImage(uint32_t v) { return signature_is("isTolvaSerdesImage", v, 0x27534C55); }
int32_t isGreskSerdesImage(uint32_t v) { return signature_is("isGreskSerdesImage", v, 0x28534C55); }
int32_t isVarnoFJTableImage(uint32_t v) { return signature_is("isVarnoFJTableImage", v, 0x464A5400); }

// Sums little-endian 32-bit words, then the 1 to 3 bytes left over as one short word, and returns
// the negated sum; adding the result to the sum of the same bytes gives 0.
uint32_t Compute32BitsChecksum(const uint8_t *pBuffer, uint32_t iBufferSize) {
    if (!pBuffer || iBufferSize == 0) return 0;
    dv_byte_reader r(std::span<const uint8_t>(pBuffer, iBufferSize));
    uint32_t sum = 0, word = 0;
    while (r.u32le(word)) sum += word;
    // A size that is not whole words: the last bytes count as a short word.
    uint8_t b = 0;
    // Left-over bytes 01 02 add 0x0201.
    for (uint32_t shift = 0; r.u8(b); shift += 8) sum += static_cast<uint32_t>(b) << shift;
    // ~sum + 1 is the negated sum modulo 2^32; a sum of 0x10 gives 0xFFFFFFF0.
    return ~sum + 1;
}

// ---- Region buffers.
namespace {
// Owns one CoreZMalloc block; size is 0 whenever data is null.
struct RegionBuffer {
    uint8_t *data = nullptr;
    uint32_t size = 0;
    void release() {
        CoreFree(data);
        data = nullptr;
        size = 0;
    }
    // A request for 0 bytes still allocates one byte, so a 0-size buffer is a non-null pointer
    // with size 0. The old block is released even when the new allocation fails.
    uint8_t *alloc(uint32_t n) {
        release();
        data = static_cast<uint8_t *>(CoreZMalloc(n ? n : 1));
        size = data ? n : 0;
        return data;
    }
};
// g_optionrombuffer serves the ReadFromFile calls and g_ptrOptionROMData the RegionBuffer calls;
// each Alloc replaces only its own block.
RegionBuffer g_optionrombuffer;
RegionBuffer g_ptrOptionROMData;
}  // namespace

uint8_t *GetOptionRomBufferReadFromFile() { return g_optionrombuffer.data; }
void FreeOptionRomBufferReadFromFile() { g_optionrombuffer.release(); }
uint8_t *GetOptionRomRegionBuffer() { return g_ptrOptionROMData.data; }
void FreeOptionRomRegionBuffer() { g_ptrOptionROMData.release(); }
uint8_t *AllocOptionRomBufferReadFromFile(uint32_t size) { return g_optionrombuffer.alloc(size); }
uint8_t *AllocOptionRomRegionBuffer(uint32_t size) { return g_ptrOptionROMData.alloc(size); }
uint32_t OptionRomBufferReadFromFileSize() { return g_optionrombuffer.size; }
uint32_t OptionRomRegionBufferSize() { return g_ptrOptionROMData.size; }

// ---- The compile loop.
void tmpl_report(const char *path, uint32_t line, const char *what) {
    scfxPrint("%s:%u: %s", path ? path : "", line, what ? what : "invalid data");
}

// Both the declared width and the bytes written must reach bits: an ID row with width 16 and two
// bytes passes at 16 bits but fails at 32.
int32_t tmpl_need_width(tmpl_row &row, uint32_t bits, const char *kind) {
    if (row.width >= bits && row.bytes.size() >= bits / 8) return TMPL_OK;
    row.why = kind;
    return TMPL_INVALID;
}

// Version rows may be a single byte: take what the row has, low byte first.
uint16_t tmpl_row16(const tmpl_row &row) { return static_cast<uint16_t>(tmpl_row32(row)); }

// Reads up to four bytes, low first: a one-byte row 07 gives 7, and a three-byte row is
// zero-extended.
uint32_t tmpl_row32(const tmpl_row &row) {
    dv_byte_reader r(row.bytes);
    uint32_t v = 0;
    uint8_t b = 0;
    for (uint32_t shift = 0; shift < 32 && r.u8(b); shift += 8) v |= static_cast<uint32_t>(b) << shift;
    return v;
}

void tmpl_put_id(tmpl_row &row, uint16_t id) {
    // An id of 0x1234 over a four-byte row writes 34 12 12 12; an empty row is left unchanged.
    for (size_t i = 0; i < row.bytes.size(); ++i) row.bytes[i] = static_cast<uint8_t>(i == 0 ? id : id >> 8);
}

// Reads the whole file, then walks it line by line through the twin parser. Character fields are
// written as text; number fields form one bit stream that can span rows. rule may check or rewrite
// each number row before its bytes go into image at the running offset.
int32_t tmpl_compile(const tmpl_compile_in &in, std::span<uint8_t> image, const tmpl_row_rule &rule,
                     tmpl_compile_out *out) {
    tmpl_compile_out sink;
    // Without out the results go to a local, so the loop can always count lines and record the end
    // offset.
    tmpl_compile_out &o = out ? *out : sink;
    o = {};
    const char *why = nullptr;
    std::vector<uint8_t> file;
    int32_t st = in.path ? read_template(in, file, why) : TMPL_OPEN;
    if (st != TMPL_OK) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "tmpl_compile: %s: %s (%d)", in.path ? in.path : "(none)", why ? why : "", st);
        tmpl_report(in.path, 0, why ? why : "cannot be opened");
        return st;
    }
    Twin &t = twin_of(in.twin);
    // The parse wrapper and t share one Twin, so t.type, read below, is this line's type.
    const Parse parse = in.twin == tmpl_twin::board_config ? parseVarnoBoardConfigDataType : parseFwAreaDataType;
    const std::span<const uint8_t> all(file);
    const uint16_t checksumKey = in.twin == tmpl_twin::board_config ? BC_CHECKSUM : FA_CHECKSUM;
    uint32_t offset = 0;
    uint8_t carried = 0;
    int32_t carriedBits = 0;
    // fail reports at the current line and records the offset reached; the bytes already written
    // stay in image.
    auto fail = [&](const char *what) {
        tmpl_report(in.path, o.lines, what);
        o.end = offset;
        return TMPL_INVALID;
    };
    for (size_t at = 0; at < all.size();) {
        size_t used = 0;
        Line line;
        // The count rises before take_line, so a refused line is reported with its own number.
        ++o.lines;
        if (!take_line(all.subspan(at), used, line)) return fail(line.why);
        at += used;
        const int32_t index = parse(line.text);
        const uint16_t type = t.type;
        // A bare "= value" lost its name and brackets, however short the
        // line: it goes the way of a row without its opening bracket.
        if ((type & TMPL_COMMENT) && line.text[0] != '=') continue;
        if (type & TMPL_CHAR_FIELD) {
            const int32_t n = char_size(line.text, index);
            // A character field with a length of 0, or with no length, is skipped without writing
            // anything.
            if (n <= 0) continue;
            if (static_cast<uint32_t>(n) > std::min(in.text_buffer, TMPL_TEXT_BUFFER)) {
                char what[64];
                std::snprintf(what, sizeof what, "character field longer than %u bytes", std::min(in.text_buffer, TMPL_TEXT_BUFFER));
                return fail(what);
            }
            // The 64-bit sum keeps offset plus n from wrapping past the bounds check.
            if (static_cast<uint64_t>(offset) + static_cast<uint32_t>(n) > image.size())
                return fail("field past the end of the region");
            // The text is zeroed first, so when char_text finds no text of exactly n bytes the
            // field is written as n zero bytes.
            uint8_t text[TMPL_TEXT_BUFFER] = {};
            char_text(line.text, n, text);
            std::memcpy(image.data() + offset, text, static_cast<size_t>(n));
            offset += static_cast<uint32_t>(n);
            continue;
        }
        if (!(type & TMPL_NUM_FIELD)) {
            // A row that lost its opening bracket would shift every later
            // field onto the bytes of the lost one; only title lines (no
            // value) are skipped.
            if (index_of(line.text, '=', 0) >= 0) return fail("data line without its opening bracket");
            ZELKLogMessage(ZELK_MSG_DEBUG, "tmpl_compile: line %u of unknown type skipped", o.lines);
            continue;
        }
        const int32_t width = num_size(t, line.text, index);
        const int32_t n = num_pack(t, line.text, width, carried, carriedBits);
        if (n < 0) return fail(t.why);
        if (n == 0) return fail("number field declares no bits");
        // A partly filled last byte is held back and joins the next row's stream: 12 bits with
        // nothing carried give n 2, used 4 and written 1.
        const auto written = static_cast<uint32_t>(n - (t.used ? 1 : 0));
        if (static_cast<uint64_t>(offset) + written > image.size()) return fail("field past the end of the region");
        // Every checksum is one word of a little-endian word sum, and every
        // part of a region starts on a word: a checksum row that does not
        // start a word straddles two, and no value stored there brings its
        // part's sum to 0.
        const bool checksumRow = (type & ~(TMPL_COMMENT | TMPL_CHAR_FIELD | TMPL_NUM_FIELD)) == checksumKey;
        // The key is compared with the field bits masked off, so a board-config checksum is found
        // by BC_CHECKSUM and a firmware-area one by FA_CHECKSUM.
        if (checksumRow && (offset % 4 != 0 || carriedBits != 0)) return fail("checksum row not on a word boundary");
        tmpl_row row;
        row.type = type;
        row.offset = offset;
        row.width = static_cast<uint32_t>(width);
        // row.bytes points into t.result, so a rule that changes them changes what the memcpy
        // below writes.
        row.bytes = std::span<uint8_t>(t.result, written);
        row.line = o.lines;
        if (rule) {
            st = rule(row);
            if (st != TMPL_OK) {
                tmpl_report(in.path, o.lines, row.why ? row.why : "row does not fit the adapter");
                o.end = offset;
                return st;
            }
        }
        std::memcpy(image.data() + offset, t.result, written);
        offset += written;
        // The held-back byte and its bit count carry to the next number row; a character field in
        // between does not reset them.
        carried = t.used ? t.result[written] : 0;
        carriedBits = t.used;
    }
    // end counts only the whole bytes written.
    o.end = offset;
    return TMPL_OK;
}
