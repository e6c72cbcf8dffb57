// Image-status record accessors and the 32-bit zero-sum checksum.
#include "common/core/core_imgstatus.h"

#include <algorithm>

#include "common/core/core_rec.h"

// Zeroes the checksum field, sums the 32-bit words, and stores the value that brings the total to
// zero. Example: words 0x10 and 0x20 sum to 0x30, so chk is 0 - 0x30 = 0xFFFFFFD0, and 0x30 +
// 0xFFFFFFD0 wraps to 0.
uint32_t CoreCalculateChecksum32(std::span<uint8_t> pBuffer, uint32_t uBufferSize, uint32_t iChkSumInitOffset) {
    const size_t size = std::min<size_t>(uBufferSize, pBuffer.size());
    // Testing size >= 4 first keeps size - 4 from wrapping below zero. With size 16, offset 12
    // fits (bytes 12..15) but offset 13 does not, so the field is neither cleared nor written.
    const bool field = size >= 4 && iChkSumInitOffset <= size - 4;
    // The old checksum must be cleared before summing, or it would count in the new total.
    if (field) core_rec_write(pBuffer, iChkSumInitOffset, uint32_t{0});
    dv_byte_reader r(std::span<const uint8_t>(pBuffer.data(), size));
    uint32_t sum = 0, w = 0;
    while (r.host(w)) sum += w;
    uint32_t chk = 0u - sum;
    if (field) core_rec_write(pBuffer, iChkSumInitOffset, chk);
    return chk;
}

int32_t CoreValidateChecksum32(std::span<const uint8_t> pBuffer, uint32_t uBufferSize) {
    dv_byte_reader r(pBuffer.first(std::min<size_t>(uBufferSize, pBuffer.size())));
    uint32_t sum = 0, w = 0;
    while (r.host(w)) sum += w;
    // An empty range sums to zero, so a size of 0 counts as valid.
    return sum == 0 ? 0 : -1;
}

uint32_t CoreGetImageStatusCheckSum(std::span<const uint8_t> pBuffer) {
    _IMAGESTATUSREGION rec{};
    return core_rec_read(pBuffer, 0, rec) ? rec.ChecksumRegion : 0;
}

// ---- Record accessors

namespace {

// Returns the zero-initialized record whether or not the read succeeded, and the accessors below
// all read through it.
_IMAGESTATUSREGION record_of(std::span<const uint8_t> b) {
    _IMAGESTATUSREGION rec{};
    core_rec_read(b, 0, rec);
    return rec;
}

} // namespace

uint32_t CoreGetImageStatusSignature(std::span<const uint8_t> pBuffer) { return record_of(pBuffer).Signature; }
uint8_t CoreGetImageStatusMask(std::span<const uint8_t> pBuffer) { return record_of(pBuffer).ImageStatusMask & 1; }
uint16_t CoreGetImageStatusGenerationNumber(std::span<const uint8_t> pBuffer) {
    return record_of(pBuffer).GenerationNumber;
}
uint16_t CoreGetImageStatusVersion(std::span<const uint8_t> pBuffer) {
    const _IMAGESTATUSREGION r = record_of(pBuffer);
    // Minor goes in the high byte: major 2 with minor 5 gives 0x0502.
    return static_cast<uint16_t>(r.MinorVersion << 8 | r.MajorVersion);
}
uint8_t CoreGetImageStatusComponentsBitMap(std::span<const uint8_t> pBuffer) {
    return record_of(pBuffer).ComponentsBitMap;
}
uint8_t CoreGetAuxImageStatusComponentsBitMap(std::span<const uint8_t> pBuffer, uint32_t uComponentBitNumber) {
    // A bit number above 7 would lie outside the 8-bit map, so it gives 0.
    if (uComponentBitNumber > 7) return 0;
    return (record_of(pBuffer).ComponentsBitMap >> uComponentBitNumber) & 1;
}
uint8_t CoreGetImageStatusToolId(std::span<const uint8_t> pBuffer) { return record_of(pBuffer).ToolID; }

int32_t CoreIsImageStatusRegionValid(std::span<const uint8_t> pBuffer, uint32_t uSignature) {
    // The size check comes first, so the signature read and the checksum check never run on a
    // buffer shorter than one record.
    if (pBuffer.size() < sizeof(_IMAGESTATUSREGION)) return 0;
    // Only the first 16 bytes are checked, which are the record's four words, whatever follows in
    // the region.
    return CoreGetImageStatusSignature(pBuffer) == uSignature && CoreValidateChecksum32(pBuffer, 16) == 0;
}
