// The 16-byte image-status record of the two-image-set adapters and the 32-bit
// zero-sum checksum that it and other 32-bit-summed regions carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#pragma pack(push, 1)
struct _IMAGESTATUSREGION {
    uint8_t ImageStatusMask;    // bit 0: this record's copy is active
    uint16_t GenerationNumber;  // the higher is the newer record
    uint8_t MajorVersion;
    uint8_t MinorVersion;
    uint8_t ComponentsBitMap;   // auxiliary records: copy 2 of a group in force
    uint8_t Reserved;
    uint8_t ToolID;
    uint32_t ChecksumRegion;    // the four words sum to zero
    uint32_t Signature;
};
#pragma pack(pop)
using PIMAGESTATUSREGION = _IMAGESTATUSREGION *;

static_assert(sizeof(_IMAGESTATUSREGION) == 16);
static_assert(offsetof(_IMAGESTATUSREGION, GenerationNumber) == 1 &&
              offsetof(_IMAGESTATUSREGION, ComponentsBitMap) == 5 && offsetof(_IMAGESTATUSREGION, ToolID) == 7 &&
              offsetof(_IMAGESTATUSREGION, ChecksumRegion) == 8 && offsetof(_IMAGESTATUSREGION, Signature) == 12);

constexpr uint32_t CORE_IMGSTAT_SIG_TOLVA = 0xFACEFADE;
constexpr uint32_t CORE_IMGSTAT_SIG_GRESK = 0xFACEFADF;
constexpr uint32_t CORE_IMGSTAT_SIG_AUX = 0xFACEFAED;

// Zeroes the four bytes at iChkSumInitOffset, sums the little-endian 32-bit
// words below uBufferSize and stores the two's complement there; returns it.
// Only whole words inside the buffer are summed, and the field is written only
// where it lies wholly inside both the buffer and uBufferSize.
uint32_t CoreCalculateChecksum32(std::span<uint8_t> pBuffer, uint32_t uBufferSize, uint32_t iChkSumInitOffset);
// 0 when the little-endian 32-bit words below uBufferSize sum to zero (also for
// size 0), else -1. Only whole words inside the buffer are summed.
int32_t CoreValidateChecksum32(std::span<const uint8_t> pBuffer, uint32_t uBufferSize);
// The record's checksum word; 0 for a buffer too short for the record.
uint32_t CoreGetImageStatusCheckSum(std::span<const uint8_t> pBuffer);
