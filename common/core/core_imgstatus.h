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

// ---- Record accessors over the start of a status region; 0 for a buffer too
// short for the record.
uint32_t CoreGetImageStatusSignature(std::span<const uint8_t> pBuffer);
uint8_t CoreGetImageStatusMask(std::span<const uint8_t> pBuffer);               // bit 0 only
uint16_t CoreGetImageStatusGenerationNumber(std::span<const uint8_t> pBuffer);
uint16_t CoreGetImageStatusVersion(std::span<const uint8_t> pBuffer);           // minor << 8 | major
uint8_t CoreGetImageStatusComponentsBitMap(std::span<const uint8_t> pBuffer);
uint8_t CoreGetAuxImageStatusComponentsBitMap(std::span<const uint8_t> pBuffer, uint32_t uComponentBitNumber);
uint8_t CoreGetImageStatusToolId(std::span<const uint8_t> pBuffer);

// 1 when the record carries uSignature and its four words sum to zero.
int32_t CoreIsImageStatusRegionValid(std::span<const uint8_t> pBuffer, uint32_t uSignature);

// ---- The active image set.
struct SDMDevice;
struct SD_ACTIVE_REGIONS;

// The status regions' own view of the active set (stays inside the core).
struct ACTIVE_REGIONS {
    uint8_t ActiveGlobalRegions;
    uint8_t ActiveBoardConfig;
    uint8_t ActiveVpdNvram;
    uint8_t ActiveNpivConfig01;
    uint8_t ActiveNpivConfig23;
    uint16_t ActiveGenerationNumber;
    uint8_t ToolID;
    uint8_t ActiveNVMeParameters;
    uint8_t Reserved[28];
};

constexpr uint32_t CORE_IMGSTAT_REGION_SIZE = 0x10000; // status regions move whole
constexpr uint32_t CORE_REGION_STATUS_PRIMARY = 149, CORE_REGION_STATUS_SECONDARY = 150;
constexpr uint32_t CORE_REGION_AUX_PRIMARY = 293, CORE_REGION_AUX_SECONDARY = 294;

// The four status records the active set is chosen from, as read (a record
// that could not be validated counts as mask 0, generation 0, bitmap 0, tool 0).
struct core_imgstat_view {
    uint8_t mask = 0;
    uint16_t gen = 0;
    uint8_t bitmap = 0;
    uint8_t tool = 0;
};
core_imgstat_view core_imgstat_view_of(std::span<const uint8_t> record, uint32_t signature);
// The choice from the global pair (and, with aux, the auxiliary pair) into out;
// the group fields are touched only with aux.
void core_choose_active(const core_imgstat_view &p, const core_imgstat_view &s, const core_imgstat_view *pa,
                        const core_imgstat_view *sa, ACTIVE_REGIONS *out);

// Fills pActiveRegions from the status regions: 0; -1 TRC type below 25 or
// null record; -17 out of memory; -20 a status region unreadable; -53 no device.
int32_t CoreGetAdapterFlashActiveRegions(SDMDevice *pDevice, ACTIVE_REGIONS *pActiveRegions);
// The active set from the driver, else from the status regions: 0, or -1 for
// no device, a TRC type below 25, a null record, or when neither source answered.
int32_t CoreGetActiveRegions(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pActiveRegions);
// The code of the copy of uCurRegion in force (unchanged below TRC type 25; 0 for no device).
uint32_t CoreGetActiveRegion(SDMDevice *pDevice, uint32_t uCurRegion);
// The same mapping from an active-sets record the caller has read once (a
// caller mapping many codes asks the adapter only once).
uint32_t CoreActiveRegionOf(int32_t trc, uint32_t uCurRegion, const SD_ACTIVE_REGIONS &ar);
// The code to write when updating uRegion, given the active set.
uint32_t CoreGetAlternateRegion(uint32_t uRegion, const SD_ACTIVE_REGIONS *pInActiveRegions);

// ---- Region writes and read-back.
// Writes one region with retries on busy (30, 10 s apart): 0 or -1. *uDisableReset
// goes with each write and becomes 1 when the adapter took the data without
// activating them, so writes sharing the flag then go out with reset disabled.
int32_t CoreUpdateOptionRomEx(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t uRegion, uint32_t uRegionSize,
                              uint16_t *uDisableReset);
// Reads the region back and compares: 0 equal, -21 different (both dumped into
// the trace), -18 not readable or size mismatch, -17 out of memory, -1 no device.
int32_t CoreCheckOptionRomData(SDMDevice *pDevice, uint32_t uRegionNo, uint32_t uRegionSize, const uint8_t *pBuffer,
                               uint32_t uBufSize);

// ---- Switching sets.
// Makes the set not active by pInActiveRegions the active one (regions 149, 150).
int32_t CoreUpdateImageStatus(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pInActiveRegions, uint8_t uReadFromFlash);
// Flips the lowest requested component group in the auxiliary records (TRC type 27).
int32_t CoreUpdateAuxImageStatus(SDMDevice *pDevice, SD_ACTIVE_REGIONS *pInActiveRegions, uint8_t uReadFlash,
                                 uint8_t UComponentRequest);

// ---- NVRAM images.
// 1 when the image starts with "TRC ", else 0 (also for no device or buffer).
int32_t CoreIsValidNvramSignature(const SDMDevice *pDevice, const uint8_t *pBuffer, uint32_t bufSize);
// 1 when the signature holds and the image's words sum to zero.
int32_t CoreIsValidNvram(const SDMDevice *pDevice, const uint8_t *pBuffer, uint32_t bufSize);
// Writes an NVRAM image (reset held back); on TRC type 27 the image goes to
// the set not in force and the VPD and NVRAM group is flipped to it. An image
// that would not be valid as the adapter holds it is refused first. 50
// written, 51 written and reloaded (uActivate), -1 failed, -53 no device; on
// TRC type 27 a failed read of the active set gives its result.
int32_t CoreUpdateNVRam(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t bufSize, uint32_t uActivate);
