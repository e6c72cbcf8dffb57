// Text, number, identifier, checksum and file routines of the engine.
#include "common/src/shell/shellutil.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/output.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_punct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_xdigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Gives the value of one hexadecimal digit of either case, or -1; the terminator also gives -1.
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Copies the characters of `in` that `keep` accepts into `out` and terminates it;
// a white-space character in the first position is always dropped. Returns the
// output length.
template <typename Keep>
size_t filter(const char *in, char *out, Keep keep) {
    size_t n = 0;
    for (size_t i = 0; in[i]; ++i) {
        if (i == 0 && is_space(in[i])) continue;
        if (keep(in[i])) out[n++] = in[i];
    }
    out[n] = '\0';
    return n;
}

// Writes v least significant byte first at offset `at`, so 0x11223344 becomes 44 33 22 11. Answers
// false when the writer refuses the seek or the bytes.
bool put_le32(dv_byte_writer &w, size_t at, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return w.seek(at) && w.bytes(b, sizeof b);
}

bool clean_char(char c) { return is_alnum(c) || is_punct(c) || is_space(c); }

// Holds the path set by ZELKSetInstallationDir; it is empty until the first call.
char g_installationDir[260];

// The static buffers of left, right and mid: a refused request leaves the
// previous result in place.
char *copy_into(char (&buffer)[1024], const char *str, uint64_t begin, uint32_t n) {
    // A request of 1024 bytes or more cannot fit with its terminator, so it answers null rather
    // than the buffer.
    if (n > sizeof buffer - 1) return nullptr;
    if (!str || begin > UINT32_MAX) return buffer;
    char *part = substring(str, static_cast<uint32_t>(begin), n);
    if (!part) return buffer;
    // The buffer is cleared first, so the n copied bytes are terminated and no tail of a longer
    // earlier result remains.
    std::memset(buffer, 0, sizeof buffer);
    std::memcpy(buffer, part, n);
    CoreFree(part);
    return buffer;
}

// The decimal value of a text of digits only, or -1; a value beyond `limit`
// would wrap when narrowed, so it is refused like any other bad number.
long checked_digits(const char *string, long limit) {
    if (!string) return -1;
    for (const char *p = string; *p; ++p)
        if (!is_digit(*p)) return -1;
    // Only digits pass the loop above, so a sign, blank or decimal point answers -1. An empty text
    // passes the loop and counts as 0.
    if (!*string) return 0;
    errno = 0;
    long v = std::strtol(string, nullptr, 10);
    // strtol cannot go negative here, so only the upper bound is checked; for CheckLunID, "40000"
    // is above INT16_MAX and answers -1.
    if (errno == ERANGE || v > limit) return -1;
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Comparison and search

char *strnistr(char *str, const char *substr, int wcase) {
    if (!str || !substr) return nullptr;
    // A nonzero wcase searches case-sensitively over the whole text. Otherwise lowered copies of
    // at most 255 characters of each are searched, and the match offset in the copy is the offset
    // in str because lowering keeps the length.
    if (wcase) return std::strstr(str, substr);
    auto lowered = [](const char *s) {
        std::string t(s, strnlen(s, 255));
        for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t;
    };
    std::string hay = lowered(str), needle = lowered(substr);
    size_t at = hay.find(needle);
    return at == std::string::npos ? nullptr : str + at;
}

// Applies the locale's tolower to every byte, whereas strtolwr below changes only ASCII A to Z.
char *strtolower(char *str) {
    if (!str) return str;
    for (char *p = str; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return str;
}

char *strtolwr(char *str) {
    if (!str || !*str) return str;
    for (char *p = str; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return str;
}

// Compares the whole fName, not just its ending, with pExtension through striscmp: 0 on a match,
// -1 otherwise.
int32_t CheckFileExtension(const char *fName, const char *pExtension) {
    return striscmp(fName, pExtension) == 0 ? 0 : -1;
}

// Copies the text after the last dot, so "fw.tar.gz" gives "gz", and pExtension must have room for
// it. With no dot, pExtension is emptied and null is returned.
char *GetFileExtension(const char *fName, char *pExtension) {
    if (!pExtension) return nullptr;
    const char *dot = fName ? std::strrchr(fName, '.') : nullptr;
    if (!dot) {
        pExtension[0] = '\0';
        return nullptr;
    }
    std::strcpy(pExtension, dot + 1);
    return pExtension;
}

// ---------------------------------------------------------------------------
// Cleaning and trimming

int32_t CleanStr(const char *RevIn, char *RevOut) {
    // Returns the cleaned length, and 0 for null or empty input.
    if (!RevIn || !RevOut || !*RevIn) return 0;
    return static_cast<int32_t>(filter(RevIn, RevOut, clean_char));
}

// Uses the same filter as CleanStr but answers 0 or -1 instead of the length.
int32_t CleanStr2(const char *RevIn, char *RevOut) {
    if (!RevIn || !RevOut || !*RevIn) return -1;
    filter(RevIn, RevOut, clean_char);
    return 0;
}

int32_t CleanStr3(const char *RevIn, char *RevOut) {
    if (!RevIn || !RevOut || !*RevIn) return -1;
    // Keeps digits and dots only, so " v1.2b" gives "1.2".
    filter(RevIn, RevOut, [](char c) { return is_digit(c) || c == '.'; });
    return 0;
}

int32_t CleanDeviceStr(const char *RevIn, char *RevOut) {
    if (!RevIn || !RevOut || !*RevIn) return -1;
    // Zeroes as many bytes of RevOut as RevIn has characters, so RevOut must hold at least that
    // many plus the terminator.
    std::memset(RevOut, 0, std::strlen(RevIn));
    filter(RevIn, RevOut, [](char c) { return is_alnum(c) || std::strchr(".-/()", c) || is_space(c); });
    return 0;
}

int32_t StripEndWhiteSpace(const char *RevIn, char *RevOut) {
    if (!RevIn || !RevOut || !*RevIn) return -1;
    // Keeps only letters, digits and punctuation, so white space anywhere is removed: " a b\n"
    // gives "ab".
    size_t n = 0;
    for (const char *p = RevIn; *p; ++p)
        if (is_alnum(*p) || is_punct(*p)) RevOut[n++] = *p;
    RevOut[n] = '\0';
    return 0;
}

void RTrim(char *str) {
    if (!str) return;
    size_t n = std::strlen(str);
    while (n > 0 && is_blank(str[n - 1])) --n;
    str[n] = '\0';
}

void LTrim(char *str) {
    if (!str) return;
    size_t n = std::strlen(str);
    // The text is copied to the heap and moved back from there; if the allocation fails, the
    // string is left as it was.
    char *copy = static_cast<char *>(CoreZMalloc(n + 1));
    if (!copy) return;
    std::memcpy(copy, str, n);
    const char *p = copy;
    while (is_blank(*p)) ++p;
    std::memmove(str, p, std::strlen(p) + 1);
    CoreFree(copy);
}

void Trim(char *str) {
    if (!str) return;
    RTrim(str);
    // LTrim is skipped when RTrim left nothing.
    if (*str) LTrim(str);
}

// ---------------------------------------------------------------------------
// Substrings

char *substring(const char *str, uint32_t begin, uint32_t len) {
    if (!str) return nullptr;
    uint64_t size = std::strlen(str);
    // The whole range must lie inside the text. For "abcdef", begin 2 with len 3 gives "cde",
    // while begin 4 with len 3 gives null.
    if (begin > size || uint64_t(begin) + len > size) return nullptr;
    // The zeroed allocation of len+1 bytes terminates the result, and the caller frees it with
    // CoreFree.
    char *out = static_cast<char *>(CoreZMalloc(size_t(len) + 1));
    if (!out) return nullptr;
    std::memcpy(out, str + begin, len);
    return out;
}

char *left(const char *str, uint32_t n) {
    // left, right and mid each have their own static buffer, which the next call of the same
    // function overwrites.
    static char buffer[1024];
    return copy_into(buffer, str, 0, n);
}

char *right(const char *str, uint32_t n) {
    static char buffer[1024];
    // For "abcdef" with n 2, the copy starts at 4 and gives "ef".
    uint64_t size = str ? std::strlen(str) : 0;
    // A request longer than the text names a position before it: refused.
    return copy_into(buffer, n <= size ? str : nullptr, size - std::min<uint64_t>(n, size), n);
}

char *mid(const char *str, uint32_t start, uint32_t n) {
    static char buffer[1024];
    return copy_into(buffer, str, start, n);
}

// ---------------------------------------------------------------------------
// Numbers and identifiers

namespace {

// Reads `count` pairs of hexadecimal digits, `stride` characters apart, writing
// each byte as it goes; with a stride of 3 the character after every pair but the
// last must be one of `separators`. On failure `at` is the 0-based position of the
// bad pair or separator.
enum class pairs_result { ok, bad_digit, bad_separator };
pairs_result read_hex_pairs(const char *text, size_t count, size_t stride, const char *separators, uint8_t *out,
                            size_t &at) {
    for (size_t k = 0; k < count; ++k) {
        // With stride 3, pair k=2 starts at 6 and its separator sits at 8; a bad separator after
        // the first pair reports 2.
        at = k * stride;
        int hi = hex_value(text[at]), lo = hex_value(text[at + 1]);
        if (hi < 0 || lo < 0) return pairs_result::bad_digit;
        out[k] = static_cast<uint8_t>(hi * 16 + lo);
        // No separator is checked after the last pair, and none at all with stride 2.
        if (stride == 3 && k + 1 < count && !std::strchr(separators, text[at + 2])) {
            at += 2;
            return pairs_result::bad_separator;
        }
    }
    return pairs_result::ok;
}

}  // namespace

int32_t WWNatoi(const char *WWNa, uint8_t *WWNi) {
    if (!WWNa || !WWNi) return -1;
    size_t len = std::strlen(WWNa);
    // A 16-character WWN is eight bare pairs. A 23-character one is eight pairs with seven
    // separators, each '-', '.' or ':', as in 10:00:00:00:c9:12:34:56.
    if (len != 16 && len != 23) {
        CoreLogMessage(CORE_LOG_DEBUG, "WWNatoi: %s is missing characters.", WWNa);
        return -1;
    }
    size_t at = 0;
    switch (read_hex_pairs(WWNa, 8, len == 16 ? 2 : 3, "-.:", WWNi, at)) {
    case pairs_result::ok:
        return 0;
    case pairs_result::bad_digit:
        CoreLogMessage(CORE_LOG_DEBUG, "WWNatoi: %s is not in valid hex format.", WWNa);
        return -1;
    case pairs_result::bad_separator:
        CoreLogMessage(CORE_LOG_DEBUG, "WWNatoi: %s character position %d is not a hyphen.", WWNa,
                       static_cast<int>(at + 1));
        return -1;
    }
    return -1;
}

int32_t PortIDatoi(const char *testPortID, uint8_t *WWNi) {
    if (!testPortID || !WWNi) return -1;
    size_t len = std::strlen(testPortID);
    // Six characters are three bare pairs, checked as hex up front. Eight are pairs split by '-',
    // as in "01-02-03", and any other length is refused.
    if (len == 6) {
        if (CheckHexNumber(testPortID) != 0) {
            CoreLogMessage(CORE_LOG_DEBUG, "%s is not in valid hex format.", testPortID);
            return -1;
        }
    } else if (len != 8) {
        CoreLogMessage(CORE_LOG_DEBUG, "Port ID %s is invalid!", testPortID);
        return -1;
    }
    size_t at = 0;
    switch (read_hex_pairs(testPortID, 3, len == 6 ? 2 : 3, "-", WWNi, at)) {
    case pairs_result::ok:
        return 0;
    case pairs_result::bad_digit: {
        // With the eight-character form, at is 0, 3 or 6, and the message reports it 1-based.
        char pair[3] = {testPortID[at], testPortID[at + 1], '\0'};
        CoreLogMessage(CORE_LOG_DEBUG, "%s characters %s at position %d is invalid.", testPortID, pair,
                       static_cast<int>(at + 1));
        return -1;
    }
    case pairs_result::bad_separator:
        CoreLogMessage(CORE_LOG_DEBUG, "%s character position %d is not a hyphen.", testPortID,
                       static_cast<int>(at + 1));
        return -1;
    }
    return -1;
}

int32_t CheckNumber(const char *string) { return static_cast<int32_t>(checked_digits(string, INT32_MAX)); }

// Answers -1 for anything above INT16_MAX, such as "32768".
int16_t CheckLunID(const char *LunID) { return static_cast<int16_t>(checked_digits(LunID, INT16_MAX)); }

// An empty text passes and answers 0, while a "0x" prefix or a sign answers -1.
int32_t CheckHexNumber(const char *string) {
    if (!string) return -1;
    for (const char *p = string; *p; ++p)
        if (!is_xdigit(*p)) return -1;
    return 0;
}

int32_t hexToDec(const char *hexStr) {
    if (!hexStr) return -1;
    // Unsigned, so that more than eight digits wrap instead of overflowing.
    uint32_t value = 0, power = 1;
    // Scans from the last character, so "1F" gives 15 + 1*16 = 31. White space is skipped
    // anywhere, so "1 F" also gives 31.
    for (size_t i = std::strlen(hexStr); i-- > 0;) {
        if (is_space(hexStr[i])) continue;
        int d = hex_value(hexStr[i]);
        if (d < 0) return -1;
        value += static_cast<uint32_t>(d) * power;
        power *= 16;
    }
    return static_cast<int32_t>(value);
}

// Prints uppercase digits with no leading zeros or prefix, cut to len-1 characters; -1 prints as
// FFFFFFFF.
void int2hex(int32_t val, char *hexbuf, uint32_t len) {
    if (hexbuf && len) std::snprintf(hexbuf, len, "%X", static_cast<unsigned>(val));
}

int32_t GetStringWWN(const uint8_t *inWWN, char *outWWN, uint32_t len) {
    if (!inWWN || !outWWN || !len) return -1;
    // Writes eight lowercase pairs with no separators. The returned length is below 16 when len is
    // under 17 and the text was cut.
    std::snprintf(outWWN, len, "%02x%02x%02x%02x%02x%02x%02x%02x", inWWN[0], inWWN[1], inWWN[2], inWWN[3], inWWN[4],
                  inWWN[5], inWWN[6], inWWN[7]);
    return static_cast<int32_t>(std::strlen(outWWN));
}

int32_t GetStringPortID(const uint8_t *inPortID, char *outPortID, uint32_t len) {
    if (!inPortID || !outPortID || !len) return -1;
    std::snprintf(outPortID, len, "%02x%02x%02x", inPortID[0], inPortID[1], inPortID[2]);
    return static_cast<int32_t>(std::strlen(outPortID));
}

int32_t IsWwpnValid(const uint8_t *wwpn) {
    if (!wwpn) return 0;
    // A WWPN of eight equal filler bytes (all 0x00, all 0xFF or all ASCII '0') answers 0; every
    // other pattern answers 1.
    for (uint8_t filler : {uint8_t(0x00), uint8_t(0xFF), uint8_t('0')})
        if (std::all_of(wwpn, wwpn + 8, [filler](uint8_t b) { return b == filler; })) return 0;
    return 1;
}

// Only 16 is mapped, to 10; every other speed passes through unchanged.
uint32_t ConvertPortSpeedToDecimal(uint32_t speed) { return speed == 16 ? 10 : speed; }

float PercentageToSpeed(int32_t percentage, uint32_t maxPortSpeed) {
    // For example, 50 percent of 8 gives 0.5 * 8 * 1.0625 = 4.25.
    return static_cast<float>(percentage * 0.01 * (maxPortSpeed * 1.0625));
}

int32_t ConvertToUnsignedShort(const int16_t *pOperand, uint16_t *psResult) {
    // Negative values are refused, so only 0 to 32767 are converted, unchanged.
    if (!pOperand || !psResult || *pOperand < 0) return -1;
    *psResult = static_cast<uint16_t>(*pOperand);
    return 0;
}

int32_t getVersion(char *cVersion) {
    if (!cVersion) return 0;
    // Works on a copy, because strtok_r writes terminators into the text it splits.
    size_t n = std::strlen(cVersion);
    char *copy = static_cast<char *>(CoreZMalloc(n + 1));
    if (!copy) return 0;
    std::memcpy(copy, cVersion, n);
    uint32_t sum = 0;  // wraps rather than overflowing on absurd numbers
    bool any = false;
    char *save = nullptr;
    // Splits on blanks, dots, tabs and newlines and sums the pieces, so "1.2.3" gives 6; a piece
    // that is not a number adds 0.
    for (char *piece = strtok_r(copy, " .\t\n", &save); piece; piece = strtok_r(nullptr, " .\t\n", &save)) {
        any = true;
        sum += static_cast<uint32_t>(std::strtol(piece, nullptr, 10));
    }
    CoreFree(copy);
    // With no pieces or a zero sum, the caller's text is overwritten with "N/A", which needs four
    // bytes.
    if (!any || sum == 0) {
        std::memcpy(cVersion, "N/A", 4);
        return 0;
    }
    return static_cast<int32_t>(sum);
}

// ---------------------------------------------------------------------------
// Checksums

uint32_t ComputeChecksum32(std::span<uint8_t> pDataBuf, uint32_t iBufferSize, uint32_t iChkSumIdx,
                           int32_t iUpdateBuffer) {
    // Returns 0 without writing when the 4-byte field does not fit in the span.
    if (pDataBuf.empty() || uint64_t(iChkSumIdx) + 4 > pDataBuf.size()) return 0;
    dv_byte_writer w(pDataBuf);
    // Zeroing the field first keeps its old value out of the sum. With iUpdateBuffer 0 the field
    // stays zeroed and is not restored.
    put_le32(w, iChkSumIdx, 0);
    // The stored value is the negation of what VerifyChecksum32 answers over iBufferSize bytes
    // with the field zeroed.
    uint32_t checksum = 0u - VerifyChecksum32(pDataBuf, iBufferSize, 0);
    if (iUpdateBuffer) put_le32(w, iChkSumIdx, checksum);
    return checksum;
}

uint16_t ComputeChecksum16(std::span<uint8_t> pDataBuf, uint32_t iBufferSize, uint32_t iChkSumIdx,
                           int32_t iUpdateBuffer) {
    if (pDataBuf.empty() || uint64_t(iChkSumIdx) + 2 > pDataBuf.size()) return 0;
    dv_byte_writer w(pDataBuf);
    w.seek(iChkSumIdx);
    w.u16le(0);
    // The reader may see one byte past iBufferSize. An odd size such as 5 sums the words at 0, 2
    // and 4, the last taking byte 5 when the span holds it.
    dv_byte_reader r(pDataBuf.first(std::min<size_t>(pDataBuf.size(), size_t(iBufferSize) + 1)));
    uint16_t sum = 0, word = 0;
    while (r.pos() < iBufferSize && r.u16le(word)) sum = static_cast<uint16_t>(sum + word);
    uint16_t checksum = static_cast<uint16_t>(0u - sum);
    // Only the low byte of iUpdateBuffer decides whether the checksum is stored, so 0x100 stores
    // nothing.
    if (iUpdateBuffer & 0xFF) {
        w.seek(iChkSumIdx);
        w.u16le(checksum);
    }
    return checksum;
}

int32_t StringToArray(const char *pInStr, uint32_t Len, char *pOutStr) {
    if (!pInStr || !pOutStr) return -1;
    // Copies only a text of exactly Len characters, without a terminator. Any other length leaves
    // pOutStr as it was, yet still answers 0.
    if (std::strlen(pInStr) == Len) std::memcpy(pOutStr, pInStr, Len);
    return 0;
}

// ---------------------------------------------------------------------------
// Files and paths

int32_t getFileSize(const char *inFile, uint32_t *fileSize) {
    // Answers 1 when the file cannot be opened and 13 when seeking to the end fails; the size is
    // narrowed to 32 bits.
    dv_fd fd = inFile ? dv_open(inFile, O_RDONLY) : dv_fd();
    if (!fd.valid()) return 1;
    off_t end = dv_os->lseek(fd.get(), 0, SEEK_END);
    if (end < 0) return 13;
    if (fileSize) *fileSize = static_cast<uint32_t>(end);
    return 0;
}

int32_t ReadWholeFile(const char *file, std::vector<uint8_t> &content) {
    uint32_t size = 0;
    const int32_t rc = getFileSize(file, &size);
    // An open failure keeps 1, and any other sizing failure becomes 33.
    if (rc == 1) return 1;
    if (rc != 0) return 33;
    try {
        content.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return 115;
    }
    dv_fd fd = dv_open(file, O_RDONLY);
    // A file that shrank or grew since it was sized is not the file that was checked.
    uint8_t extra = 0;
    // Success needs the whole vector filled and a further one-byte read that finds the end of the
    // file.
    if (fd.valid() && dv_read_all(fd.get(), content) && dv_read_upto(fd.get(), {&extra, 1}).done == 0) return 0;
    return 33;
}

namespace {
// Holds one vector per KeptBuffer slot in each thread, so a thread only ever takes back its own
// buffers.
thread_local std::vector<uint8_t> t_kept[static_cast<size_t>(KeptBuffer::count)];
}  // namespace

// Hands over the slot's storage and leaves the slot empty until GiveBackKeptBuffer. The result is
// empty but keeps its capacity, and an out-of-range slot gives a new empty vector.
std::vector<uint8_t> TakeKeptBuffer(KeptBuffer slot) {
    std::vector<uint8_t> out;
    if (slot < KeptBuffer::count) out.swap(t_kept[static_cast<size_t>(slot)]);
    out.clear();
    return out;
}

void GiveBackKeptBuffer(KeptBuffer slot, std::vector<uint8_t> &&buf) {
    if (slot >= KeptBuffer::count) return;
    std::vector<uint8_t> &kept = t_kept[static_cast<size_t>(slot)];
    buf.clear();
    // The slot keeps the larger of the two allocations and the other is released, so buf always
    // ends empty with no storage.
    if (buf.capacity() > kept.capacity()) kept.swap(buf);
    std::vector<uint8_t>().swap(buf);
}

int32_t isFileExists(const char *pFileName) {
    // Answers 1 only when the file opens for reading, so an existing but unreadable file gives 0.
    dv_fd fd = pFileName ? dv_open(pFileName, O_RDONLY) : dv_fd();
    return fd.valid() ? 1 : 0;
}

int32_t isDirExists(const char *pDirPath) {
    struct stat st {};
    if (!pDirPath || dv_os->stat(pDirPath, &st) != 0) return 0;
    return (st.st_mode & 0x4000) ? 1 : 0;
}

const char *OSSGetDirPath() { return OSSGetConfigPath(); }

int32_t ZELKSetInstallationDir(const char *path, uint32_t pathLen) {
    if (!path) return -1;
    // One byte stays for the terminator, so a 260-byte path is cut, not left open.
    size_t n = strnlen(path, std::min<size_t>(pathLen, sizeof g_installationDir - 1));
    std::memcpy(g_installationDir, path, n);
    g_installationDir[n] = '\0';
    return 0;
}

const char *ZELKGetInstallationDir() { return g_installationDir; }

namespace {

dv_fd create_file(const char *name) { return dv_open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644); }

}  // namespace

// Creates or truncates the file with mode 0644; a null or empty buffer leaves an empty file. Only
// a failed create answers 1.
int32_t saveBufferToFile(const uint8_t *buf, uint32_t size, const char *outFile) {
    dv_fd fd = outFile ? create_file(outFile) : dv_fd();
    if (!fd.valid()) return 1;
    if (buf && size) dv_write_all(fd.get(), std::span<const uint8_t>(buf, size));
    return 0;
}

DumpStep DumpAndReload(std::span<uint8_t> bytes, const char *name) {
    if (!name) return DumpStep::Create;
    // A name in a folder that others can write to may already be theirs: never
    // follow a link, and write only into a plain file of our own.
    dv_fd out = dv_open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat written {};
    // Truncation follows the ownership check instead of using O_TRUNC, so a file that is not ours
    // is never emptied.
    if (!out.valid() || !dv_is_own_plain_file(out.get(), &written) || dv_os->ftruncate(out.get(), 0) != 0)
        return DumpStep::Create;
    // The close result is checked too, because a write error can surface only at close.
    if (!dv_write_all(out.get(), bytes) || out.close() != 0) return DumpStep::Write;

    // Read back by name, so the check covers what the file system holds; the
    // file must still be the one written, and the caller's bytes are replaced
    // only by a whole read-back.
    dv_fd in = dv_open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat again {};
    // The reopened file must have the written file's device and inode; a different file under the
    // name answers Reopen.
    if (!in.valid() || dv_os->fstat(in.get(), &again) != 0 || again.st_dev != written.st_dev ||
        again.st_ino != written.st_ino)
        return DumpStep::Reopen;
    std::vector<uint8_t> back(bytes.size());
    dv_io_result got = dv_read_upto(in.get(), back);
    uint8_t extra = 0;
    // Fewer bytes than were written, or any byte beyond them, answers Reread and leaves the
    // caller's bytes untouched.
    if (!got || got.done != back.size() || dv_read_some(in.get(), std::span<uint8_t>(&extra, 1)) != 0)
        return DumpStep::Reread;
    std::copy(back.begin(), back.end(), bytes.begin());
    return DumpStep::Done;
}

// Logs a message for each failed step of DumpAndReload and answers -1; it answers 0 only for Done.
int32_t DumpToFile(SDMDevice * /*pDevice*/, uint8_t *pBuffer, uint32_t Size, const char *FileName) {
    if (!pBuffer || !FileName) return -1;
    switch (DumpAndReload(std::span<uint8_t>(pBuffer, Size), FileName)) {
    case DumpStep::Done:
        return 0;
    case DumpStep::Create:
        ZELKLogMessage(ZELK_MSG_ERROR, "Failed to open file %s for saving!", FileName);
        break;
    case DumpStep::Write:
        ZELKLogMessage(ZELK_MSG_ERROR, "Not enough space !");
        break;
    case DumpStep::Reopen:
        ZELKLogMessage(ZELK_MSG_ERROR, "Failed to open file %s for reading!", FileName);
        break;
    case DumpStep::Reread:
        ZELKLogMessage(ZELK_MSG_ERROR, "File is corrupted!");
        break;
    }
    return -1;
}

void HexDump(const uint8_t *ptr, uint32_t length) {
    if (!ptr) return;
    std::printf("          ");
    for (int c = 0; c < 16; ++c) std::printf("%02x ", c);
    std::printf("\n");
    for (uint32_t off = 0; off < length; off += 16) {
        uint32_t n = std::min<uint32_t>(16, length - off);
        std::printf("%08x    ", off);
        for (uint32_t i = 0; i < n; ++i) std::printf("%02X ", ptr[off + i]);
        std::printf("%*s", static_cast<int>(17 - n), "");
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t b = ptr[off + i];
            // Bytes below 0x20 or from 0x80 up print as '.'.
            std::putchar(b < 0x20 || b >= 0x80 ? '.' : b);
        }
        std::printf("\n");
    }
    // Ends with the length rounded up to a multiple of 16, so 20 bytes print 000020.
    std::printf("%06x  \n", (length + 15u) & ~15u);
}

int32_t GetEnterKeystroke() {
    int c;
    // Discards input up to and including the next newline, or until end of file, and always
    // answers 0.
    do c = std::getchar();
    while (c != '\n' && c != EOF);
    return 0;
}

int32_t FillDataPattern(const char *UserDataPatternStr, uint8_t *DataPatternStr) {
    if (!UserDataPatternStr || !DataPatternStr) return -1;
    const size_t len = std::strlen(UserDataPatternStr);
    // A '-' anywhere selects pairs three characters apart, so "AA-BB" gives 0xAA 0xBB, and the
    // separators themselves are not checked. DataPatternStr must hold one byte per pair.
    const size_t stride = std::strchr(UserDataPatternStr, '-') ? 3 : 2;
    for (size_t i = 0, k = 0; i < len; i += stride, ++k) {
        int hi = hex_value(UserDataPatternStr[i]);
        // A trailing single digit has no partner and fails the whole pattern with -1, while the
        // bytes already written stay.
        int lo = i + 1 < len ? hex_value(UserDataPatternStr[i + 1]) : -1;
        if (hi < 0 || lo < 0) return -1;
        DataPatternStr[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return 0;
}
