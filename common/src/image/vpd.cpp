// Reading one VPD keyword. The image comes from the adapter, so every step of
// the walk goes through the bounds-checked reader: a length that runs past the
// image is cut at its end, and a walk that runs off the image ends as "absent".
#include "common/src/image/vpd.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <cstring>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "Linux/src/oss.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Tag bytes of the PCI VPD format the walks below act on: 0x82 opens the identifier string, 0x90
// and 0x91 open the read-only and writable sections, and 0x78 ends the image.
constexpr uint8_t TAG_ID_STRING = 0x82;
constexpr uint8_t TAG_VPD_R = 0x90;
constexpr uint8_t TAG_VPD_W = 0x91;
constexpr uint8_t TAG_END = 0x78;
constexpr uint8_t TAG_FILLER = 0x00;
// Bytes requested from SDGetVpd: 1024 when the device's CNA type is 1, else 512. checkVpdCheckSum
// picks the size by TRC type instead.
constexpr uint32_t VPD_SIZE = 512;
constexpr uint32_t VPD_SIZE_CNA = 1024;

// How getVpdTagField copies a keyword. none leaves the output unwritten; stored copies up to the
// first zero byte; first_two copies at most two bytes and keeps zeros; trimmed copies like stored
// and then runs Trim.
enum class CopyRule { none, stored, first_two, trimmed };

// "V2" and "VV" match only exactly. Every other keyword is matched on its first two characters, so
// "PNX" copies as "PN" while "V2X" gets none. Opcodes shorter than two characters also get none.
CopyRule rule_of(const char *opcode) {
    if (std::strcmp(opcode, "V2") == 0 || std::strcmp(opcode, "VV") == 0) return CopyRule::trimmed;
    if (std::strlen(opcode) < 2) return CopyRule::none;
    const char key[3] = {opcode[0], opcode[1], '\0'};
    for (const char *k : {"RV", "RW"})
        if (std::strcmp(key, k) == 0) return CopyRule::first_two;
    for (const char *k : {"PN", "EC", "SN", "V0", "MN"})
        if (std::strcmp(key, k) == 0) return CopyRule::stored;
    for (const char *k : {"V1", "V3", "V4", "V5", "V9", "RM", "YA", "FC", "FN"})
        if (std::strcmp(key, k) == 0) return CopyRule::trimmed;
    return CopyRule::none;
}

}  // namespace

// Returns retString in every case. When an argument is null, iStrSize is not positive or the
// keyword's rule is none, nothing in it is written, not even a terminator.
char *getVpdTagField(const char *opcode, std::span<const uint8_t> data, char *retString, int32_t iStrSize) {
    if (!opcode || !retString || iStrSize <= 0) return retString;
    const CopyRule rule = rule_of(opcode);
    if (rule == CopyRule::none) return retString;
    // Example: PN with data "AB\0CD" starts at n=5 and is cut at the zero to 2, giving "AB". RV
    // with the same data stops at 2 bytes without looking for zeros.
    size_t n = rule == CopyRule::first_two ? std::min<size_t>(data.size(), 2) : data.size();
    if (rule != CopyRule::first_two) n = std::find(data.begin(), data.begin() + n, 0) - data.begin();
    // Leaves room for the terminator, so with iStrSize 2 the "AB" above becomes "A".
    n = std::min(n, static_cast<size_t>(iStrSize - 1));
    std::memcpy(retString, data.data(), n);
    retString[n] = '\0';
    if (rule == CopyRule::trimmed) Trim(retString);
    return retString;
}

// Only checks whether the byte occurs anywhere in the image, not where. A 0x82 inside some field's
// data also passes; verifyVpdEndTag works the same way for 0x78.
int32_t verifyVpdStartTag(std::span<const uint8_t> vpd) {
    return std::find(vpd.begin(), vpd.end(), TAG_ID_STRING) != vpd.end() ? 0 : VPD_NO_START_TAG;
}

int32_t verifyVpdEndTag(std::span<const uint8_t> vpd) {
    return std::find(vpd.begin(), vpd.end(), TAG_END) != vpd.end() ? 0 : VPD_NO_END_TAG;
}

// Walks the items from the image start until the end tag or the reader fails. The identifier
// string is skipped by its 16-bit little-endian length. The section tags and 0x00 skip only their
// two length bytes, so the walk steps into the sections' keywords. Any other byte is read as a
// keyword's first character, followed by its second character, a one-byte length and its data.
int32_t FindVpdKeyword(std::span<const uint8_t> vpd, const char *pVpdTag, char *pRetData, int32_t strSize) {
    if (!pVpdTag || !pRetData || strSize <= 0 || std::strlen(pVpdTag) < 2) return VPD_KEYWORD_ABSENT;
    dv_byte_reader r(vpd);
    uint8_t tag = 0;
    while (r.u8(tag) && tag != TAG_END) {
        if (tag == TAG_ID_STRING) {
            uint16_t len = 0;
            if (!r.u16le(len) || !r.skip(len)) break;
        } else if (tag == TAG_VPD_R || tag == TAG_VPD_W || tag == TAG_FILLER) {
            if (!r.skip(2)) break;
        } else {
            uint8_t second = 0, len = 0;
            if (!r.u8(second) || !r.u8(len)) break;
            // A length that runs past the image is cut to what remains, and a match below still
            // copies that cut data.
            const size_t have = std::min<size_t>(len, r.remaining());
            std::span<const uint8_t> data;
            r.view(have, data);
            // Only the first two characters of pVpdTag are compared, and the first match wins. 0
            // comes back even when the keyword's copy rule leaves pRetData unwritten.
            if (tag == static_cast<uint8_t>(pVpdTag[0]) && second == static_cast<uint8_t>(pVpdTag[1])) {
                getVpdTagField(pVpdTag, data, pRetData, strSize);
                ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: %s = %s", pVpdTag, pRetData);
                return 0;
            }
            // A cut item means the image has ended, so the walk stops.
            if (have < len) break;
        }
    }
    return VPD_KEYWORD_ABSENT;
}

// Returns VPD_NOT_SUPPORTED for TRC type 7 or below, and VPD_KEYWORD_ABSENT for null arguments or
// a failed read. Otherwise it returns the result of the start-tag, end-tag or keyword step.
int32_t retrieveSpecificVpdField(const SDMDevice *pDevice, const char *pVpdTag, char *pRetData, int32_t strSize) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "retrieveSpecificVpdField: Enter...");
    if (strSize <= 0 || !pVpdTag || !pRetData) return VPD_KEYWORD_ABSENT;
    ZELKLogMessage(ZELK_MSG_DEBUG, "retrieveSpecificVpdField: VPD Tag=%s", pVpdTag);
    if (!pDevice) return VPD_KEYWORD_ABSENT;
    if (CoreGetTRCType(pDevice) <= 7) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Current command is not supported with HBA instance %d - %s!",
                       pDevice->DeviceNumber, reinterpret_cast<const char *>(pDevice->DeviceNodeProperty.Model));
        return VPD_NOT_SUPPORTED;
    }
    // A caller's text is only written on success, so the keyword goes to a
    // scratch text first.
    std::vector<uint8_t> vpd(CoreGetCNAType(pDevice) == 1 ? VPD_SIZE_CNA : VPD_SIZE, 0);
    SD_UINT32 size = static_cast<SD_UINT32>(vpd.size());
    int32_t rc = 0;
    const SD_UINT32 st = SDGetVpd(pDevice->DeviceHandle, 0, vpd.data(), &size);
    if (st != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Error: Unable to read VPD data of HBA instance %d (0x%x %s)!",
                       pDevice->DeviceNumber, st, api_error_text(st));
        rc = VPD_KEYWORD_ABSENT;
    } else {
        // SDGetVpd reports through size how many bytes it filled. The image never reaches past the
        // buffer, even if a larger count comes back.
        const std::span<const uint8_t> image(vpd.data(), std::min<size_t>(size, vpd.size()));
        if ((rc = verifyVpdStartTag(image)) != 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: No start tag found");
        } else if ((rc = verifyVpdEndTag(image)) != 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: No end tag found");
        } else {
            std::vector<char> text(static_cast<size_t>(strSize));
            // The scratch starts as a copy of the caller's strSize bytes, so pRetData must hold
            // that many. When a match writes nothing, the copy back leaves those bytes as they
            // were.
            std::memcpy(text.data(), pRetData, text.size());
            rc = FindVpdKeyword(image, pVpdTag, text.data(), strSize);
            if (rc == 0) std::memcpy(pRetData, text.data(), text.size());
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSpecificVPDField: exit %d", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Editing, checks and displays. These walks treat a 0x00 byte as a keyword item
// (the reading walk above steps over it); every item's data is cut at the
// image's end.

namespace {

// One item found by walk_items, with every position given as an offset into the image.
struct Item {
    size_t pos = 0;
    uint8_t tag = 0;     // the first byte
    uint8_t second = 0;  // a keyword's second character
    size_t len = 0;      // the stored length
    size_t data = 0;     // where its data begins
    size_t have = 0;     // data bytes inside the image
};

// end_tag means 0x78 was reached. ran_off means the image ended or a header ran past it. stopped
// means the visitor returned false.
enum class WalkEnd { end_tag, ran_off, stopped };

// Calls `visit(item)` for each item until the end tag, the image's end, or
// `visit` returning false.
template <typename Visit>
WalkEnd walk_items(std::span<const uint8_t> vpd, bool filler_is_keyword, Visit &&visit) {
    size_t pos = 0;
    while (pos < vpd.size()) {
        Item it;
        it.pos = pos;
        it.tag = vpd[pos];
        if (it.tag == TAG_END) return WalkEnd::end_tag;
        // Section tags step over only their three header bytes and keep len 0, so the walk moves
        // into the keywords inside the section. 0x00 does the same unless filler_is_keyword is
        // set.
        if (it.tag == TAG_VPD_R || it.tag == TAG_VPD_W || (it.tag == TAG_FILLER && !filler_is_keyword)) {
            it.data = pos + 3;
            pos += 3;
        } else if (it.tag == TAG_ID_STRING) {
            // The three header bytes must lie inside the image; the data need not.
            if (pos + 3 > vpd.size()) return WalkEnd::ran_off;
            it.len = size_t(vpd[pos + 1]) | size_t(vpd[pos + 2]) << 8;
            it.data = pos + 3;
            pos += 3 + it.len;
        } else {
            if (pos + 3 > vpd.size()) return WalkEnd::ran_off;
            it.second = vpd[pos + 1];
            it.len = vpd[pos + 2];
            it.data = pos + 3;
            pos += 3 + it.len;
        }
        // Example: in a 10-byte image, a keyword at pos 5 with length 8 gets data 8, have 2 and a
        // next pos of 16. The loop then ends, and the walk reports ran_off after this visit.
        it.have = it.data >= vpd.size() ? 0 : std::min(it.len, vpd.size() - it.data);
        if (!visit(it)) return WalkEnd::stopped;
    }
    // Leaving the loop without meeting 0x78 counts as running off the image.
    return WalkEnd::ran_off;
}

// A 0x00 item counts as a keyword here even when the walk did not read it as one.
bool is_keyword(const Item &it) {
    return it.tag != TAG_ID_STRING && it.tag != TAG_VPD_R && it.tag != TAG_VPD_W;
}
bool is_rv(const Item &it) { return is_keyword(it) && it.tag == 'R' && it.second == 'V'; }

// The 8-bit sum of the checksum walk up to (not including) RV's first data
// byte, and where that byte lies; none without RV.
std::optional<std::pair<uint8_t, size_t>> rv_sum(std::span<const uint8_t> vpd) {
    // Items lie back to back, and a cut item ends the walk. So the bytes added here are exactly
    // bytes 0 up to, but not including, RV's first data byte. found stays empty when that byte is
    // outside the image.
    uint8_t sum = 0;
    std::optional<std::pair<uint8_t, size_t>> found;
    walk_items(vpd, true, [&](const Item &it) {
        const size_t head_end = std::min(it.data, vpd.size());
        for (size_t i = it.pos; i < head_end; ++i) sum = static_cast<uint8_t>(sum + vpd[i]);
        if (is_rv(it)) {
            if (it.data < vpd.size()) found = std::pair{sum, it.data};
            return false;
        }
        // Section items have no data of their own; their contents arrive as later items.
        if (it.tag == TAG_VPD_R || it.tag == TAG_VPD_W) return true;
        for (size_t i = it.data; i < it.data + it.have; ++i) sum = static_cast<uint8_t>(sum + vpd[i]);
        return true;
    });
    return found;
}

// Two characters from the tag and second byte; a 0x00 item gives two zero characters.
std::string keyword_of(const Item &it) { return std::string{char(it.tag), char(it.second)}; }

}  // namespace

// Gives 1 only for a nonempty image made wholly of 0xFF bytes or wholly of 0x00 bytes; an empty
// image gives 0.
int32_t IsBlankVpd(std::span<const uint8_t> vpd) {
    if (vpd.empty()) return 0;
    const uint8_t first = vpd[0];
    if (first != 0xFF && first != 0x00) return 0;
    return std::all_of(vpd.begin(), vpd.end(), [first](uint8_t b) { return b == first; }) ? 1 : 0;
}

// Passes when every byte up to and including RV's first data byte sums to 0 mod 256. For example,
// bytes summing to 0x37 before it need an RV byte of 0xC9. Without RV the logged sum is 0xFF and
// the result is VPD_BAD_CHECKSUM.
int32_t verifyVpdChecksum(std::span<const uint8_t> vpd) {
    auto f = rv_sum(vpd);
    const uint8_t sum = f ? static_cast<uint8_t>(f->first + vpd[f->second]) : 0xFF;
    const int32_t rc = f && sum == 0 ? 0 : VPD_BAD_CHECKSUM;
    ZELKLogMessage(ZELK_MSG_DEBUG, "verifyVpdChecksum: chksum=0x%x", sum);
    ZELKLogMessage(ZELK_MSG_DEBUG, "verifyVpdChecksum: return %d", rc);
    return rc;
}

// Steps run in this order: blank check, length checks, start and end tags, field writes, then the
// RV byte. With no match it returns VPD_KEYWORD_ABSENT when the walk reached the end tag, and
// VPD_MALFORMED when it ran off first.
int32_t UpdateVpdField(std::span<uint8_t> pVpdBuffer, const char *pVpdTag, std::span<const uint8_t> pFieldData) {
    const char *tag = pVpdTag ? pVpdTag : "";
    // The log shows at most 32 bytes of the field, and the zeroed 33rd byte ends the text.
    char shown[33] = {};
    std::memcpy(shown, pFieldData.data(), std::min<size_t>(pFieldData.size(), 32));
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Enter opcode=%s, Field data=%s", tag, shown);
    if (IsBlankVpd(pVpdBuffer)) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Detected a blank VPD!");
        return VPD_BLANK;
    }
    if (pVpdBuffer.empty() || std::strlen(tag) < 2) return VPD_MALFORMED;
    if (verifyVpdStartTag(pVpdBuffer) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: No start tag found");
        return VPD_MALFORMED;
    }
    if (verifyVpdEndTag(pVpdBuffer) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: No end tag found");
        return VPD_MALFORMED;
    }
    bool updated = false;
    // The visitor keeps returning true, so every item with that keyword is rewritten, not only the
    // first.
    const WalkEnd end = walk_items(pVpdBuffer, true, [&](const Item &it) {
        if (!is_keyword(it) || it.tag != uint8_t(tag[0]) || it.second != uint8_t(tag[1])) return true;
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: vpdFieldLen=%zu", it.len);
        // The keyword keeps its length; a field shorter than it fills the rest with zeros.
        std::span<uint8_t> data = pVpdBuffer.subspan(it.data, it.have);
        // Example: a keyword of length 6 given the field "ABC" becomes "ABC\0\0\0", and an 8-byte
        // field is cut to 6. An item cut by the image's end gets only the bytes inside the image.
        const size_t n = std::min(data.size(), pFieldData.size());
        std::copy_n(pFieldData.begin(), n, data.begin());
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(n), data.end(), 0);
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: VPD \"%c%c\" updated!", tag[0], tag[1]);
        updated = true;
        return true;
    });
    if (!updated) {
        const int32_t rc = end == WalkEnd::end_tag ? VPD_KEYWORD_ABSENT : VPD_MALFORMED;
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Exit, status=%d", rc);
        return rc;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Calculating vpd checksum....");
    if (auto f = rv_sum(pVpdBuffer)) {
        // Storing the negated sum makes every byte from the image start through this one sum to 0
        // mod 256, which verifyVpdChecksum checks next.
        pVpdBuffer[f->second] = static_cast<uint8_t>(0u - f->first);
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: mychksum=0x%x", pVpdBuffer[f->second]);
    }
    // Without RV nothing was stored above, so this check fails. The rewritten fields stay in the
    // buffer either way.
    if (verifyVpdChecksum(pVpdBuffer) != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Detected bad checksum!");
        return VPD_BAD_CHECKSUM;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: New checksum has been verified successfully!");
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateVpdField: Exit, status=%d", 0);
    return 0;
}

// The keyword search's status is not passed on. 0 comes back whether or not SN was found, and when
// it was not, pSerialNo keeps its old contents.
int32_t getSerialNoFromVPD(std::span<const uint8_t> pVpdBuffer, char *pSerialNo, int32_t strSize) {
    if (!pSerialNo || strSize <= 0) return VPD_NO_OUTPUT;
    if (pVpdBuffer.empty()) return VPD_MALFORMED;
    if (verifyVpdStartTag(pVpdBuffer) != 0 || verifyVpdEndTag(pVpdBuffer) != 0) return VPD_CORRUPTED;
    FindVpdKeyword(pVpdBuffer, "SN", pSerialNo, strSize);
    return 0;
}

namespace {

// Labels that printVpdField shows; a keyword missing from this table is not printed at all.
const char *meaning_of(const std::string &k) {
    static const std::pair<const char *, const char *> kMeanings[] = {
        {"RV", "checksum and reserved"},    {"RW", "remaining read/write data"}, {"PN", "Part Number"},
        {"EC", "Engineering Date Code"},    {"SN", "Serial Number"},             {"V0", "Misc. Information"},
        {"MN", "Manufacturing Id"},         {"V2", "Manufacturing Date Code"},   {"V1", "EFI Driver Version"},
        {"V3", "Firmware Version"},         {"V4", "BIOS Version"},              {"V5", "FCode Version"},
        {"V9", "Flash Image Version"},      {"RM", "Flash Image Version"},       {"VV", "Flash Image Version (Dell)"},
        {"YA", "Asset Tag"},                {"FC", "FC Code"},                   {"FN", "Fru Number"},
        {"CC", "Custom Card Identification"}};
    for (const auto &[key, text] : kMeanings)
        if (k == key) return text;
    return nullptr;
}

// A keyword whose copy rule is none, such as "CC", gives empty text here, so it prints with its
// label and no value.
std::string text_of(const char *opcode, std::span<const uint8_t> data) {
    char t[256] = {};
    getVpdTagField(opcode, data, t, sizeof t);
    return t;
}

template <typename Print>
void for_each_item(std::span<const uint8_t> vpd, Print &&print) {
    walk_items(vpd, false, [&](const Item &it) {
        // The start is clamped to the image's size, so an item whose data lies beyond the end gets
        // an empty span.
        std::span<const uint8_t> data = vpd.subspan(std::min(it.data, vpd.size()), it.have);
        print(it, data);
        return true;
    });
}

}  // namespace

// Prints one item by its first byte. The identifier string prints as quoted text, the end and
// section tags as hex, RV and RW as their first data byte, and anything else as its two characters
// and quoted data.
void printField(const char *opcode, std::span<const uint8_t> value) {
    if (!opcode) return;
    const uint8_t tag = static_cast<uint8_t>(opcode[0]);
    if (tag == TAG_ID_STRING) {
        // The precision bounds the print by the span's size, so the data needs no terminator.
        scfxPrint("0x%02x \"%.*s\"", tag, static_cast<int>(value.size()), reinterpret_cast<const char *>(value.data()));
    } else if (tag == TAG_END || tag == TAG_VPD_R || tag == TAG_VPD_W) {
        scfxPrint("0x%02x", tag);
    } else if (std::strncmp(opcode, "RV", 2) == 0 || std::strncmp(opcode, "RW", 2) == 0) {
        scfxPrint("%.2s 0x%02x", opcode, value.empty() ? 0 : value[0]);
    } else {
        scfxPrint("%.2s \"%.*s\"", opcode, static_cast<int>(value.size()), reinterpret_cast<const char *>(value.data()));
    }
}

// The visitor is never handed the end tag, so it is printed here, and only when the walk actually
// reached it.
void printVdp2(std::span<const uint8_t> vpd) {
    const WalkEnd end = walk_items(vpd, false, [&](const Item &it) {
        const char op[3] = {char(it.tag), char(it.second), 0};
        printField(op, vpd.subspan(std::min(it.data, vpd.size()), it.have));
        return true;
    });
    if (end == WalkEnd::end_tag) printField("\x78", {});
}

// Reads every item as a tag and a 16-bit little-endian length, then skips the contents. From the
// image start it therefore steps from section to section and lists only the identifier and section
// headers. It stops quietly at the end tag or when a length runs past the image.
void printTags(std::span<const uint8_t> vpd) {
    dv_byte_reader r(vpd);
    uint8_t tag = 0;
    while (r.u8(tag)) {
        if (tag == TAG_END) {
            scfxPrint("0x%02x", tag);
            return;
        }
        uint16_t len = 0;
        if (!r.u16le(len)) return;
        if (tag == TAG_ID_STRING || tag == TAG_VPD_R || tag == TAG_VPD_W) scfxPrint("0x%02x 0x%04x", tag, len);
        if (!r.skip(len)) return;
    }
}

// Prints sixteen bytes per line in hex, and a final partial line as well.
void DumpVpd(std::span<const uint8_t> vpd) {
    std::string line;
    for (size_t i = 0; i < vpd.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02x ", vpd[i]);
        line += b;
        if (i % 16 == 15) {
            scfxDiagnosticsPrint(line.c_str());
            scfxDiagnosticsPrint("\n");
            line.clear();
        }
    }
    if (!line.empty()) {
        scfxDiagnosticsPrint(line.c_str());
        scfxDiagnosticsPrint("\n");
    }
}

void printVpdField(const char *opcode, std::span<const uint8_t> data) {
    if (!opcode) return;
    if (static_cast<uint8_t>(opcode[0]) == TAG_ID_STRING) {
        scfxPrint("Product Identifier: %.*s", static_cast<int>(data.size()), reinterpret_cast<const char *>(data.data()));
        return;
    }
    // Only the first two characters form the key. VV text has its non-digits dropped, so "1.2.3"
    // prints as "123".
    const std::string k(opcode, strnlen(opcode, 2));
    const char *m = meaning_of(k);
    if (!m) return;
    std::string t = text_of(opcode, data);
    if (k == "VV") t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c < '0' || c > '9'; }), t.end());
    scfxPrint("%s: %s", m, t.c_str());
}

void printVdp(std::span<const uint8_t> vpd) {
    for_each_item(vpd, [](const Item &it, std::span<const uint8_t> data) {
        const char op[3] = {char(it.tag), char(it.second), 0};
        printVpdField(op, data);
    });
}

// Rewrites the version keywords in place as zero-padded two-digit groups. The RV checksum byte is
// not recomputed here.
void parseVPD(std::span<uint8_t> vpd) {
    walk_items(vpd, false, [&](const Item &it) {
        if (it.tag == TAG_ID_STRING) {
            scfxPrint("%.*s", static_cast<int>(it.have), reinterpret_cast<const char *>(vpd.data() + it.data));
            return true;
        }
        if (!is_keyword(it)) return true;
        const std::string k = keyword_of(it);
        // V1, V4 and V5 take two groups; V3, V9, RM and VA take three. Other keywords are left as
        // they are.
        int groups = k == "V1" || k == "V4" || k == "V5" ? 2 : k == "V3" || k == "V9" || k == "RM" || k == "VA" ? 3 : 0;
        if (!groups) return true;
        std::span<uint8_t> data = vpd.subspan(it.data, it.have);
        // The numbers of the text, in order, as two-digit decimal groups.
        unsigned n[3] = {};
        int got = 0;
        for (size_t i = 0; i < data.size() && got < groups;) {
            if (data[i] < '0' || data[i] > '9') {
                ++i;
                continue;
            }
            unsigned v = 0;
            while (i < data.size() && data[i] >= '0' && data[i] <= '9') v = std::min(99u, v * 10 + (data[i++] - '0'));
            n[got++] = v;
        }
        char t[16];
        int len = groups == 2 ? std::snprintf(t, sizeof t, "%02u.%02u", n[0], n[1])
                              : std::snprintf(t, sizeof t, "%02u.%02u.%02u", n[0], n[1], n[2]);
        // The text never grows the keyword. With 4 data bytes, "01.02" is cut to "01.0", and any
        // bytes past the text become spaces.
        const size_t w = std::min(data.size(), static_cast<size_t>(len));
        std::copy_n(t, w, data.begin());
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(w), data.end(), ' ');
        ZELKLogMessage(ZELK_MSG_DEBUG, "parseVPD: %s = %s", k.c_str(), t);
        return true;
    });
}

void printVpdFieldData(const char *opcode, std::span<const uint8_t> data, bool bIgnoreVxTags) {
    if (!opcode) return;
    // With bIgnoreVxTags set, V1 to V5 are skipped. The check reads opcode[1], so the opcode needs
    // two characters.
    if (bIgnoreVxTags && opcode[0] == 'V' && opcode[1] >= '1' && opcode[1] <= '5') return;
    printVpdField(opcode, data);
}

void DisplayVpdInfo(const SDMDevice *pDevice, std::span<const uint8_t> vpd) {
    // V1 to V5 are hidden when there is no device or when its TRC type is above 12.
    const bool ignore = !pDevice || CoreGetTRCType(pDevice) > 12;
    for_each_item(vpd, [ignore](const Item &it, std::span<const uint8_t> data) {
        const char op[3] = {char(it.tag), char(it.second), 0};
        printVpdFieldData(op, data, ignore);
    });
}

namespace {

// The port's VPD as retrieveSpecificVpdField reads it: 0 with the image, or its status.
int32_t read_vpd(const SDMDevice *d, std::vector<uint8_t> &vpd, size_t size) {
    // On a failed read the vector stays as size zero bytes and the status is returned. On success
    // it shrinks to the count SDGetVpd reports, but never grows past size.
    vpd.assign(size, 0);
    SD_UINT32 n = static_cast<SD_UINT32>(size);
    const SD_UINT32 st = SDGetVpd(d->DeviceHandle, 0, vpd.data(), &n);
    if (st != 0) return static_cast<int32_t>(st);
    vpd.resize(std::min<size_t>(n, size));
    return 0;
}

}  // namespace

// Returns 8 with no device, VPD_NOT_SUPPORTED for TRC type 7 or below, VPD_KEYWORD_ABSENT for a
// failed read, and VPD_CORRUPTED when a tag is missing. Otherwise it returns 0 after the display.
int32_t GetHBAVPDData(const SDMDevice *pDevice) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return 8;
    }
    const char *model = pDevice->DeviceNodeProperty.Model;
    if (CoreGetTRCType(pDevice) <= 7) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", pDevice->DeviceNumber, model);
        return VPD_NOT_SUPPORTED;
    }
    std::vector<uint8_t> vpd;
    if (int32_t st = read_vpd(pDevice, vpd, CoreGetCNAType(pDevice) == 1 ? VPD_SIZE_CNA : VPD_SIZE)) {
        scfxPrint("Error: Unable to read VPD data of HBA instance %d (0x%x %s)!", pDevice->DeviceNumber,
                  static_cast<uint32_t>(st), api_error_text(static_cast<SD_UINT32>(st)));
        return VPD_KEYWORD_ABSENT;
    }
    if (verifyVpdStartTag(vpd) != 0 || verifyVpdEndTag(vpd) != 0) {
        scfxPrint("VPD data of current adapter is corrupted (HBA instance %d)!", pDevice->DeviceNumber);
        return VPD_CORRUPTED;
    }
    scfxPrint("HBA Instance %d: %s", pDevice->DeviceNumber, model);
    DisplayVpdInfo(pDevice, vpd);
    return 0;
}

// Returns 8 when there is no list or no first device. FCoE CNA ports are skipped. rc ends up as
// the status of the last port that failed with something other than 14, or 0 if none did.
int32_t GetAllHBAsVPDData() {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("Dravik HBA not found!");
        return 8;
    }
    int32_t rc = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (isFCoECNA(d)) continue;
        const int32_t st = GetHBAVPDData(d);
        if (st != 0 && st != 14) rc = st;
        OSSSleep(1);
    }
    return rc;
}

int32_t checkVpdCheckSum(const SDMDevice *pDevice) {
    if (!pDevice) return VPD_MALFORMED;
    std::vector<uint8_t> vpd;
    // The size here follows the TRC type (512 below 16, else 1024), not the CNA type. A failed
    // read gives VPD_KEYWORD_ABSENT.
    if (read_vpd(pDevice, vpd, CoreGetTRCType(pDevice) < 16 ? VPD_SIZE : VPD_SIZE_CNA) != 0) return VPD_KEYWORD_ABSENT;
    return verifyVpdChecksum(vpd);
}
