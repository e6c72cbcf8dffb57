// A text listing of a VPD image, one line per resource tag or keyword.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_nvram.h"

namespace {

// Tag bytes that PrintVpd and PrintField recognise. Any other first byte is taken as the first
// letter of a two-letter keyword.
constexpr uint8_t TAG_ID_STRING = 0x82;
constexpr uint8_t TAG_READ_ONLY = 0x90;
constexpr uint8_t TAG_READ_WRITE = 0x91;
constexpr uint8_t TAG_END = 0x78;
// Only the first 512 bytes are walked.
constexpr size_t WALK_LIMIT = 512;
// Size of one formatted line. snprintf truncates anything longer, so a long ID string or keyword
// value is cut to fit.
constexpr size_t LINE_SIZE = 512;
// A resource tag with a 16-bit length; a keyword with a one-byte length.
constexpr size_t RESOURCE_HEADER = 3;
constexpr size_t KEYWORD_HEADER = 3;

// Requires resultText to already hold NUL-terminated text within resultSize. The appended part is
// cut so the buffer still ends in a NUL. With resultSize 8 and "abc" already present, at most 4
// more characters are copied.
void append(char *resultText, size_t resultSize, const char *line) {
    if (!resultText || resultSize == 0)
        return;
    size_t used = strnlen(resultText, resultSize);
    if (used >= resultSize)
        return; // not a terminated text: leave it alone
    size_t n = std::min(std::strlen(line), resultSize - 1 - used);
    std::memcpy(resultText + used, line, n);
    resultText[used + n] = '\0';
}

// When this holds, the ID-string tag is read as the tag plus a one-byte length (2-byte header)
// instead of the tag plus a 16-bit length.
bool short_id_string(const dvapi_priv_database *port) {
    return port && port->phy_info && dv_is_vpd_short_id_board(port->phy_info->ssvendor_id, port->phy_info->ssdevice_id);
}

} // namespace

// opcode points at the item's first byte in the image, and value at its data. The %.*s format
// bounds output to len, so value need not be NUL-terminated. Resource tags print only their code.
// The ID string prints as quoted text. RV and RW print only their first value byte in hex. Other
// keywords print as quoted text.
void PrintField(const uint8_t *opcode, const uint8_t *value, uint32_t len_value, char *resultText,
                size_t resultSize) {
    if (!opcode)
        return;
    char line[LINE_SIZE];
    // A null value counts as empty whatever len_value says.
    int len = static_cast<int>(value ? len_value : 0);
    const char *text = value ? reinterpret_cast<const char *>(value) : "";
    switch (opcode[0]) {
    case TAG_END:
    case TAG_READ_ONLY:
    case TAG_READ_WRITE:
        std::snprintf(line, sizeof line, " 0x%02X\n", opcode[0]);
        break;
    case TAG_ID_STRING:
        std::snprintf(line, sizeof line, " 0x%02X  \"%.*s\"\n", opcode[0], len, text);
        break;
    default: {
        const char *kw = reinterpret_cast<const char *>(opcode);
        if ((opcode[0] == 'R' && (opcode[1] == 'V' || opcode[1] == 'W')))
            std::snprintf(line, sizeof line, " \"%2.2s\"  %02X\n", kw, len > 0 ? value[0] : 0);
        else
            std::snprintf(line, sizeof line, " \"%2.2s\"  \"%.*s\"\n", kw, len, text);
        break;
    }
    }
    append(resultText, resultSize, line);
}

// Stops at the end tag, at the first item whose header or value runs past the image, or once the
// position reaches WALK_LIMIT.
void PrintVpd(std::span<const uint8_t> vpd, char *resultText, size_t resultSize, const dvapi_priv_database *port) {
    const size_t id_header = short_id_string(port) ? 2 : 3;
    dv_byte_reader r(vpd);
    while (r.pos() < WALK_LIMIT) {
        const size_t at = r.pos();
        uint8_t tag = 0;
        if (!r.u8(tag))
            return;
        if (tag == TAG_END) {
            // &vpd[at] is in range because r.u8 has just read that byte.
            PrintField(&vpd[at], nullptr, 0, resultText, resultSize);
            return;
        }
        if (tag == TAG_READ_ONLY || tag == TAG_READ_WRITE) {
            // Into the resource's keywords.
            PrintField(&vpd[at], nullptr, 0, resultText, resultSize);
            // Seeking to at + 3 steps over only the 16-bit resource length, so the keywords inside
            // are listed one by one on later passes.
            if (!r.seek(at + RESOURCE_HEADER))
                return;
            continue;
        }
        uint32_t len = 0;
        size_t header = KEYWORD_HEADER;
        if (tag == TAG_ID_STRING) {
            header = id_header;
            uint16_t l16 = 0;
            uint8_t l8 = 0;
            // Example: tag 0x82 followed by 05 gives len 5 on a short-ID board. On any other board
            // the two length bytes 05 00 are read little-endian as 5.
            if (header == 2 ? !r.u8(l8) : !r.u16le(l16))
                return;
            len = header == 2 ? l8 : l16;
        } else {
            // A keyword: its second letter, then its length.
            uint8_t l8 = 0;
            // Example: "PN" 03 'a' 'b' 'c' skips 'N', reads len 3, and the value is "abc".
            if (!r.skip(1) || !r.u8(l8))
                return;
            len = l8;
        }
        // An item whose value runs past the image ends the listing.
        std::span<const uint8_t> value;
        // view also moves the position past the value, so the next pass starts at the next item.
        if (!r.view(len, value))
            return;
        PrintField(&vpd[at], value.data(), len, resultText, resultSize);
    }
}
