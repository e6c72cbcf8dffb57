// The image layout table at the start of a multiboot image: its records, the
// read accessors every image reader walks it with, the card-type lookups, the
// tests that decide whether a component applies to an adapter, the table's sums
// and the signature check of the flash layout table locator.
//
// The accessors work in place on the image and take it as a span, so that every
// read of the header, an entry, a list or a list entry goes through the
// bounds-checked reader. A record that does not lie wholly inside the image is
// not there: the lookups then answer as for a missing one (an empty reference,
// -1, false). Records come back as located copies (core_rec_ref): where the
// record lies in the image and its fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/core_rec.h"

#pragma pack(push, 1)
struct ILT_Header_t {
    uint8_t signature[4];  // "ZFIM" or "ZILT"
    uint16_t tableVersion;
    uint16_t tableLength;
    uint16_t tableChecksum;
    uint16_t numOfEntries;  // region entries plus the timestamp entry
    uint8_t cardtypeexists;
    uint8_t imageVersion[3];  // major, minor, sub-minor
    uint8_t imageBuildMonth;
    uint8_t imageBuildDay;
    uint16_t imageBuildYear;
    uint8_t options;
    uint8_t ffvMajor;
    uint8_t ffvMinor;
    uint8_t ffvSubminor;
    uint8_t ffvBuild;
    uint8_t actcomplevel;
    uint8_t reserved[6];
};

struct ILT_Region_t {
    uint16_t regionType;
    uint8_t regionVerLen;
    uint8_t regionVerMajor;
    uint8_t regionVerMinor;
    uint8_t regionVerUpdate;
    uint16_t offsetLo;
    uint16_t offsetHi;
    uint16_t sizeLo;
    uint16_t sizeHi;
    uint16_t swapModeCardType;  // bit 15 the swap bit, bits 0-14 the card-type mask
    uint16_t chipRev;
    uint8_t reserved[14];
};

struct ILT_Timestamp_t {
    uint16_t regionType;
    uint8_t regionVerLen;
    uint8_t regionVerMajor;
    uint8_t regionVerMinor;
    uint8_t regionVerSubMinor;
    uint16_t dateYear;
    uint8_t dateMonth;
    uint8_t dateDay;
    uint8_t timeHour;
    uint8_t timeMin;
    uint8_t funSource;
    uint8_t originatorID;
    uint16_t reserved0;
    uint32_t reserved1[4];
};

struct ILT_CardType_Header_t {
    uint16_t noCardTypeList;
    uint16_t reserved0;
    uint32_t reserved1;
};

struct ILT_CardTypeList_t {
    uint16_t listForCardType;  // 0: a default list
    uint16_t noEntriesInList;
    uint32_t reserved;
};

struct ILT_CardTypeList_Entry_t {
    uint16_t vendorID;
    uint16_t deviceID;
    uint16_t subSystemVID;
    uint16_t subSystemDID;
};

struct FLT_Locator {
    uint8_t signature[4];  // "ZFLT"
    uint16_t addr_l;
    uint16_t addr_h;
    uint8_t reserved[6];
    uint16_t checksum;
};
#pragma pack(pop)

static_assert(sizeof(ILT_Header_t) == 32);
static_assert(offsetof(ILT_Header_t, tableVersion) == 4 && offsetof(ILT_Header_t, tableLength) == 6 &&
              offsetof(ILT_Header_t, tableChecksum) == 8 && offsetof(ILT_Header_t, numOfEntries) == 10 &&
              offsetof(ILT_Header_t, cardtypeexists) == 12 && offsetof(ILT_Header_t, imageVersion) == 13 &&
              offsetof(ILT_Header_t, imageBuildMonth) == 16 && offsetof(ILT_Header_t, imageBuildYear) == 18 &&
              offsetof(ILT_Header_t, options) == 20 && offsetof(ILT_Header_t, ffvMajor) == 21 &&
              offsetof(ILT_Header_t, ffvBuild) == 24 && offsetof(ILT_Header_t, actcomplevel) == 25);
static_assert(sizeof(ILT_Region_t) == 32);
static_assert(offsetof(ILT_Region_t, regionVerMajor) == 3 && offsetof(ILT_Region_t, offsetLo) == 6 &&
              offsetof(ILT_Region_t, offsetHi) == 8 && offsetof(ILT_Region_t, sizeLo) == 10 &&
              offsetof(ILT_Region_t, sizeHi) == 12 && offsetof(ILT_Region_t, swapModeCardType) == 14 &&
              offsetof(ILT_Region_t, chipRev) == 16);
static_assert(sizeof(ILT_Timestamp_t) == 32);
static_assert(offsetof(ILT_Timestamp_t, dateYear) == 6 && offsetof(ILT_Timestamp_t, dateMonth) == 8 &&
              offsetof(ILT_Timestamp_t, timeMin) == 11 && offsetof(ILT_Timestamp_t, originatorID) == 13 &&
              offsetof(ILT_Timestamp_t, reserved1) == 16);
static_assert(sizeof(ILT_CardType_Header_t) == 8 && sizeof(ILT_CardTypeList_t) == 8);
static_assert(sizeof(ILT_CardTypeList_Entry_t) == 8 && offsetof(ILT_CardTypeList_Entry_t, subSystemVID) == 4 &&
              offsetof(ILT_CardTypeList_Entry_t, subSystemDID) == 6);
static_assert(sizeof(FLT_Locator) == 16 && offsetof(FLT_Locator, addr_l) == 4 &&
              offsetof(FLT_Locator, checksum) == 14);

// The image (or, for the locator, the bytes from the locator on).
using ilt_bytes = std::span<const uint8_t>;

constexpr size_t ILT_ENTRY_SIZE = 32;
// Lookups count lists and entries with 8-bit counters.
constexpr unsigned ILT_LOOKUP_LIMIT = 255;

// ---------------------------------------------------------------------------
// Header. An image too short for the header answers as a null buffer does.

// "ZFIM" or "ZILT"; false for a buffer too short for the four bytes.
bool ILT_Header_CompareSignature(ilt_bytes buffer);
// The header's size, for the validators' lines; 0 for an empty buffer.
int ILT_Header_GetImageHeaderSize(ilt_bytes buffer);
int ILT_Header_GetTableVersion(ilt_bytes buffer);
// tableVersion <= ver; false without a header.
bool ILT_Header_IsTableVersionMatched(ilt_bytes buffer, uint16_t ver);
uint16_t ILT_Header_GetTableLength(ilt_bytes buffer);
uint16_t ILT_Header_GetTableCheckSum(ilt_bytes buffer);
uint16_t ILT_Header_GetNumOfRegionEntries(ilt_bytes buffer);
// "%02d.%02d.%02d" with its zero into pImageVer (32 bytes); returns pImageVer.
char *ILT_Header_GetImageVersion(ilt_bytes buffer, char *pImageVer);
// "%02d%02d%02d" without a zero (at most 9 characters) into a zeroed pImageVer; 0.
int ILT_Header_GetImageVersionNoSeparator(ilt_bytes buffer, char *pImageVer);

// ---------------------------------------------------------------------------
// Entries and lists.

// Region entry `index` for index < numOfEntries - 1 (signed), when it lies in the image.
core_rec_ref<ILT_Region_t> ILT_Region_GetRegionByIndex(ilt_bytes buffer, uint16_t index);
core_rec_ref<ILT_Timestamp_t> ILT_Region_GetTimeStampEntry(ilt_bytes buffer);
core_rec_ref<ILT_CardType_Header_t> ILT_CardType_Header_GetCardListHeader(ilt_bytes buffer);
uint16_t ILT_CardType_Header_GetNumOfCardTypeList(ilt_bytes buffer);
// List 0 right after the card-type header (also with no lists); list k >= 1 only
// while k < noCardTypeList, reached by stepping over the lists before it.
core_rec_ref<ILT_CardTypeList_t> ILT_CardTypeList_GetCardTypeListByIndex(ilt_bytes buffer, uint16_t index);
// Entry j of a list found by the accessor above; empty beyond the image.
core_rec_ref<ILT_CardTypeList_Entry_t> ILT_CardTypeList_GetEntry(ilt_bytes buffer,
                                                                  const core_rec_ref<ILT_CardTypeList_t> &list,
                                                                  unsigned j);

// ---------------------------------------------------------------------------
// Card types. Subsystem IDs are the adapter's, device ID first.

// Entry comparison with the converged wildcards (vendor 0xC3D5 with a device ID of
// chip type 14/15 or 16/17: 0xFFFF matches any subsystem ID); false for a null entry.
bool ILT_CardTypeList_CompareSignature(const ILT_CardTypeList_Entry_t *entry, uint32_t subsysDeviceId,
                                       uint32_t subsysVendorId);
// Exact entry comparison.
bool ILT_VarnoCardTypeList_CompareSignature(const ILT_CardTypeList_Entry_t *entry, uint32_t subsysDeviceId,
                                            uint32_t subsysVendorId);
bool ILT_CardTypeList_SearchSignatureInDefaultCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                       uint32_t subsysVendorId);
// The adapter's card type from the first list that names it, or -1. A default
// list counts only when it is the only list.
short ILT_CardTypeList_GetMyCardTypeFromCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                 uint32_t subsysVendorId);
short ILT_R7KCardTypeList_GetMyCardTypeFromCardList(ilt_bytes buffer, uint32_t subsysDeviceId,
                                                    uint32_t subsysVendorId);

// The lookup behind the three card-type functions: `name` begins its lines and
// `compare` judges an entry.
using ilt_entry_compare = bool (*)(const ILT_CardTypeList_Entry_t *, uint32_t, uint32_t);
short ilt_card_type_lookup(const char *name, ilt_bytes buffer, uint32_t subsysDeviceId, uint32_t subsysVendorId,
                           ilt_entry_compare compare);

// ---------------------------------------------------------------------------
// Whether a component applies.

// Region mask (swap bit cleared) 0, or sharing a bit with the adapter's card type.
bool CardTypeComapre(uint16_t cardType_1, uint16_t cardType_2);
void ResetSwapBit(uint16_t *cardType);
bool HwRevComapre(uint16_t adapterChipRev, uint16_t imageChipRev);

// ---------------------------------------------------------------------------
// Sums and byte helpers.

// One's complement of the sum of the 16-bit words 1 to n (word 0 left out, word n
// included). Words beyond the buffer add nothing; nothing outside it is read.
uint16_t HLPR_Sum16(ilt_bytes buf, size_t size);
// 0 for an empty buffer or a count of 0, else HLPR_Sum16; `bytes` counts words.
uint16_t CalculateChksum(ilt_bytes buf, size_t bytes);
// Always 0: the component checks built on it accept every buffer. The sum of
// the words size to 1 is only logged.
uint32_t HLPR_Sum32(ilt_bytes buf, size_t size);
uint32_t HLPR_GetDoubleWord(uint16_t lo, uint16_t hi);
uint8_t HLPR_GetByte0(uint32_t input);
uint8_t HLPR_GetByte1(uint32_t input);
uint8_t HLPR_GetByte2(uint32_t input);
uint8_t HLPR_GetByte3(uint32_t input);
// The first four bytes big-endian; 0 when there are fewer.
uint32_t HLPR_BEndian4(ilt_bytes p);
// "ZFLT" in any case followed by a zero byte; `buffer` runs from the locator on.
bool ValidateFLTLocator(ilt_bytes buffer);
