// Image layout table: header accessors, sums, byte helpers and the locator check.
#include "common/src/image/ilt.h"

#include <cstdio>
#include <cstring>

#include "common/src/shell/output.h"
#include "common/src/shell/strutil.h"

namespace {

// The two signature forms the table may open with; ILT_Header_CompareSignature accepts either.
constexpr uint8_t kIltHeader[4] = {'Z', 'F', 'I', 'M'};
constexpr uint8_t kIltHeaderV2[4] = {'Z', 'I', 'L', 'T'};

bool header(ilt_bytes buffer, ILT_Header_t &h) { return core_rec_read(buffer, 0, h); }

// The four signature bytes, when the buffer has them.
bool signature(ilt_bytes buffer, uint8_t (&sig)[4]) { return core_rec_read(buffer, 0, sig); }

// The loop never stops at a mismatch, so all four byte pairs are logged even after the result is
// known to be false.
bool same_signature(const uint8_t (&sig)[4], const uint8_t (&form)[4], const char *form_name) {
    bool same = true;
    for (int i = 0; i < 4; ++i) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_CompareSignature: header->signature[%d]=0x%x", i, sig[i]);
        ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_CompareSignature: %s[%d]=0x%x", form_name, i, form[i]);
        same = same && sig[i] == form[i];
    }
    return same;
}

}  // namespace

bool ILT_Header_CompareSignature(ilt_bytes buffer) {
    // A buffer without the four bytes fails: its readers would find no table.
    uint8_t sig[4];
    if (!signature(buffer, sig)) return false;
    // The second form is compared, and its bytes logged, only when the first does not match.
    return same_signature(sig, kIltHeader, "ILT_HEADER") || same_signature(sig, kIltHeaderV2, "ILT_HEADER_V2");
}

// The size is fixed at 32 whatever the signature says: a buffer of 4 to 31 bytes still gets 32,
// and only one under 4 bytes gets 0.
int ILT_Header_GetImageHeaderSize(ilt_bytes buffer) {
    uint8_t sig[4];
    if (!signature(buffer, sig)) return 0;
    for (int i = 0; i < 4; ++i)
        ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_GetImageHeaderSize: header->signature[%d]=0x%x", i, sig[i]);
    return static_cast<int>(sizeof(ILT_Header_t));
}

int ILT_Header_GetTableVersion(ilt_bytes buffer) {
    ILT_Header_t h;
    return header(buffer, h) ? h.tableVersion : 0;
}

bool ILT_Header_IsTableVersionMatched(ilt_bytes buffer, uint16_t ver) {
    ILT_Header_t h;
    if (!header(buffer, h)) return false;
    ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_IsTableVersionMatched: Minimum Version=0x%x", ver);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_IsTableVersionMatched: ILT_TableVer=0x%x", h.tableVersion);
    // A table version at or below `ver` passes, e.g. table 2 against 3 is true, while table 4
    // against 3 is false.
    return h.tableVersion <= ver;
}

uint16_t ILT_Header_GetTableLength(ilt_bytes buffer) {
    ILT_Header_t h;
    return header(buffer, h) ? h.tableLength : 0;
}

uint16_t ILT_Header_GetTableCheckSum(ilt_bytes buffer) {
    ILT_Header_t h;
    return header(buffer, h) ? h.tableChecksum : 0;
}

uint16_t ILT_Header_GetNumOfRegionEntries(ilt_bytes buffer) {
    ILT_Header_t h;
    if (!header(buffer, h)) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "ILT_Header_GetNumOfRegionEntries: Number of region entries = %d", h.numOfEntries);
    return h.numOfEntries;
}

char *ILT_Header_GetImageVersion(ilt_bytes buffer, char *pImageVer) {
    ILT_Header_t h;
    if (!pImageVer || !header(buffer, h)) return pImageVer;
    // Called only for its signature log lines; its result is dropped.
    ILT_Header_GetImageHeaderSize(buffer);
    // Each byte prints as up to three digits, so the longest text, "255.255.255", needs 12 of the
    // 32 bytes.
    std::snprintf(pImageVer, 32, "%02d.%02d.%02d", h.imageVersion[0], h.imageVersion[1], h.imageVersion[2]);
    return pImageVer;
}

int ILT_Header_GetImageVersionNoSeparator(ilt_bytes buffer, char *pImageVer) {
    ILT_Header_t h;
    if (!pImageVer || !header(buffer, h)) return 0;
    char text[16];
    // For 1, 2, 3 this gives "010203", n = 6; at most 9 characters fit the 16-byte scratch buffer.
    int n = std::snprintf(text, sizeof text, "%02d%02d%02d", h.imageVersion[0], h.imageVersion[1], h.imageVersion[2]);
    // Copies n bytes without the zero, so the text ends only where the caller's buffer was already
    // zeroed.
    std::memcpy(pImageVer, text, static_cast<size_t>(n));
    return 0;
}

// ---------------------------------------------------------------------------
// Component applicability

void ResetSwapBit(uint16_t *cardType) {
    // Clears bit 15, the swap bit, keeping the 15-bit card-type mask, e.g. 0x8004 becomes 0x0004.
    if (cardType) *cardType = static_cast<uint16_t>(*cardType & 0x7FFF);
}

bool CardTypeComapre(uint16_t cardType_1, uint16_t cardType_2) {
    ResetSwapBit(&cardType_1);
    ResetSwapBit(&cardType_2);
    // A region mask that is 0 once the swap bit is gone applies to every adapter, e.g. 0x8000
    // passes against anything.
    if (cardType_1 == 0) return true;
    // Any shared bit passes: 0x0006 against 0x0004 share bit 2.
    bool pass = (cardType_1 & cardType_2) != 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, pass ? "CardTypeComapre: %d vs %d passed" : "CardTypeComapre: %d vs %d failed",
                   cardType_1, cardType_2);
    return pass;
}

bool HwRevComapre(uint16_t adapterChipRev, uint16_t imageChipRev) {
    // An image chip revision of 0 matches any adapter revision.
    return imageChipRev == 0 || imageChipRev == adapterChipRev;
}

// ---------------------------------------------------------------------------
// Sums and byte helpers

uint16_t HLPR_Sum16(ilt_bytes buf, size_t size) {
    // Words 1 to n; the stored checksums take in word n, so it stays in the sum,
    // but words past the buffer are not there to add.
    dv_byte_reader r(buf);
    uint32_t sum = 0;
    uint16_t w = 0;
    // Seeking 2 skips word 0; e.g. size 2 with words 1 and 2 being 1 and 2 sums to 3 and returns
    // ~3, 0xFFFC.
    if (r.seek(2))
        for (size_t i = 1; i <= size && r.u16le(w); ++i) sum += w;
    return static_cast<uint16_t>(~sum);
}

uint16_t CalculateChksum(ilt_bytes buf, size_t bytes) {
    // Guarding a count of 0 returns 0 rather than the 0xFFFF that complementing an empty sum would
    // give.
    uint16_t sum = buf.empty() || bytes == 0 ? 0 : HLPR_Sum16(buf, bytes);
    ZELKLogMessage(ZELK_MSG_DEBUG, "CalculateChksum: Checksum=%x (%d)", sum, sum);
    return sum;
}

uint32_t HLPR_Sum32(ilt_bytes buf, size_t size) {
    // The 32-bit sum is computed only when debug messages are on, and only for the log line.
    if (GetCoreEnableDebugMessage()) {
        dv_byte_reader r(buf);
        uint32_t sum = 0, w = 0;
        if (r.seek(4))
            for (size_t i = 1; i <= size && r.host(w); ++i) sum += w;
        ZELKLogMessage(ZELK_MSG_DEBUG, "HLPR_Sum32: return %x", sum);
    }
    return 0;
}

// The high half is shifted up 16 bits, e.g. lo 0x5678 and hi 0x1234 give 0x12345678.
uint32_t HLPR_GetDoubleWord(uint16_t lo, uint16_t hi) { return uint32_t(hi) * 65536u + lo; }

// Byte 0 is the least significant, byte 3 the most.
uint8_t HLPR_GetByte0(uint32_t input) { return static_cast<uint8_t>(input); }
uint8_t HLPR_GetByte1(uint32_t input) { return static_cast<uint8_t>(input >> 8); }
uint8_t HLPR_GetByte2(uint32_t input) { return static_cast<uint8_t>(input >> 16); }
uint8_t HLPR_GetByte3(uint32_t input) { return static_cast<uint8_t>(input >> 24); }

uint32_t HLPR_BEndian4(ilt_bytes p) {
    dv_byte_reader r(p);
    uint32_t v = 0;
    return r.be32(v) ? v : 0;
}

bool ValidateFLTLocator(ilt_bytes buffer) {
    FLT_Locator loc;
    // A buffer shorter than the 16-byte locator fails.
    if (!core_rec_read(buffer, 0, loc)) return false;
    // The text is the signature and whatever follows it up to a zero byte; the
    // low byte of addr_l must be that zero.
    char text[6] = {};
    // The six-byte array keeps index 5 zero, so the compared text always has a terminator even
    // when addr_l's low byte is not zero.
    std::memcpy(text, loc.signature, 4);
    text[4] = static_cast<char>(loc.addr_l & 0xFF);
    if (striscmp(text, "ZFLT") != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateFLTLocator: Signature Match Failed!");
        return false;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateFLTLocator: FLTDS OK!");
    // The 8-word sum covers bytes 2 to 17 and is only logged; it never affects the result.
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateFLTLocator: checksum=%d", CalculateChksum(buffer, 8));
    return true;
}
