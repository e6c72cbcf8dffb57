// The adapter's own small flash records: the flash layout table (its version),
// the flash memo block that every multiboot update rewrites with the versions
// it wrote and the installed-version display reads back, the flash descriptor
// table whose erase opcodes "/fdt" repairs, and the attribute words of a RISC
// firmware header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"
#include "common/core/core_rec.h"
#include "common/src/image/optionromfile.h"

#pragma pack(push, 1)
struct FlashLayoutTableHeader {
    uint16_t fltVersion;
    uint16_t fltLength;  // bytes of the entries, 16 each
    uint16_t checksum;
    uint8_t layoutVersion;
    uint8_t reserved;
};
struct FlashLayoutTableEntry {
    uint8_t region_code;
    uint8_t reserved_1;
    uint8_t attribute;
    uint8_t reserved_2;
    uint32_t size;
    uint32_t begin_address;
    uint32_t end_address;
};
struct SBigVersion {
    uint8_t major, minor, sub, build;
};
struct STimeStamp {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
    uint8_t acl;  // activation compatibility level
};
struct SFlashMemoBlock {
    uint8_t signature[4];  // "FMBS"
    uint32_t length;       // in 32-bit words: 12
    uint32_t version;      // 3, or 4 once a level is recorded
    uint32_t checksum;
    SBigVersion ffv_ver;
    SBigVersion mbi_ver;
    uint8_t bld_time[8];  // YYYYMMDD, no terminator
    uint8_t tool_id[4];   // "KZFL"
    STimeStamp upd_time;
    SBigVersion tool_version;
};
#pragma pack(pop)

static_assert(sizeof(FlashLayoutTableHeader) == 8 && offsetof(FlashLayoutTableHeader, layoutVersion) == 6);
static_assert(sizeof(FlashLayoutTableEntry) == 16 && offsetof(FlashLayoutTableEntry, size) == 4 &&
              offsetof(FlashLayoutTableEntry, end_address) == 12);
static_assert(sizeof(STimeStamp) == 8 && offsetof(STimeStamp, acl) == 7);
static_assert(sizeof(SFlashMemoBlock) == 48 && offsetof(SFlashMemoBlock, checksum) == 12 &&
              offsetof(SFlashMemoBlock, ffv_ver) == 16 && offsetof(SFlashMemoBlock, mbi_ver) == 20 &&
              offsetof(SFlashMemoBlock, bld_time) == 24 && offsetof(SFlashMemoBlock, tool_id) == 32 &&
              offsetof(SFlashMemoBlock, upd_time) == 36 && offsetof(SFlashMemoBlock, tool_version) == 44);

// Memo block regions.
constexpr uint32_t MEMO_REGION_TRC24 = 0x89;
constexpr uint32_t MEMO_REGION = 0xDF;
constexpr uint32_t MEMO_REGION_SET2_TRC27 = 0x124;
// UpdateFlashMemoBlockRegion's failure.
constexpr int32_t MEMO_UPDATE_FAILED = 526;
// The flash descriptor table inside region 0x1A, and "/fdt"'s statuses.
constexpr uint32_t FDT_REGION = 0x1A;
constexpr size_t FDT_OFFSET = 0x3F0000;
constexpr size_t FDT_SIZE = 128;
constexpr int32_t FDT_ALREADY_CORRECT = 430;
constexpr int32_t FDT_WRITE_FAILED = 34;
constexpr int32_t FDT_REBOOT_REQUIRED = 201;
// GetFirmwareAttribute without a buffer.
constexpr int32_t FW_ATTRIBUTE_NO_BUFFER = 520;

// The flash layout table's version; 0 for an empty buffer. Logs the length and
// both checksums and judges nothing.
uint16_t GetFlashLayoutVersion(std::span<const uint8_t> buffer);
// No caller: 1 for an empty buffer or a table whose sum is 0, else 0.
int ValidateFlashLayout2(std::span<const uint8_t> buffer);
// No caller: logs the header; 0 for any table, 1 for an empty buffer.
int ValidateFlashLayout(std::span<const uint8_t> buffer);
// No caller: the first entry with the 8-bit code, or an empty reference.
core_rec_ref<FlashLayoutTableEntry> GetFlashLayoutEntryByRegionCode(std::span<const uint8_t> flashLayout,
                                                                    uint8_t regionCode);
// No caller: frees a layout buffer and clears the pointer.
void DestroyFlashLayout(uint8_t **flashLayout);
// No caller: "Jan." .. "Dec." for 1 to 12 into a cleared buffer of `size`; null buffer: null.
char *GetAbbreviationNameOfMonth(uint32_t IdxMonth, char *pAbbrNameOfMonth, size_t size);

// 1 when the buffer begins with "FMBS".
int isCorrectFlashMemoBlockSignature(std::span<const uint8_t> pBuffer);
// The sum of `len` 32-bit words: 0 when it is 0, 25 when not, 29 for a length of
// 0 or a buffer shorter than 4 x len, 40 for no buffer.
int VerifyChecksum32Bit(const uint8_t *pBuffer, uint32_t bufSize, uint32_t len);

// The memo block of the adapter's memo region into the caller's record: 0; 8 no
// adapter; 7 TRC type below 24; the size query's status; 37 read failed; 35 no
// block; 115 no record.
int32_t GetAdapterFlashMemoBlock(SDMDevice *pDevice, SFlashMemoBlock *pFlashRecord);
// Rebuilds the memo block at the start of a region image in place: 0; 115 no
// image; -1 no adapter or no memory. A block whose length would reach past the
// region, or falls short of the 12 words of the block, counts as no block.
int32_t UpdateFlashMemoBlockData(SDMDevice *pDevice, std::span<uint8_t> pBuffer, const MultibootVersions *pVersion);
// Reads, rebuilds and writes the memo block region, with its console line: 0
// (also flashed but not activated), 526 any failure, 8 no adapter.
int32_t UpdateFlashMemoBlockRegion(SDMDevice *pDevice, const MultibootVersions *pVersion);

// The attribute words of the firmware header at the buffer's start when it
// serves `fwCode`, else the value untouched: 0, 520 no buffer.
int32_t GetFirmwareAttribute(std::span<const uint8_t> pBuffer, uint32_t fwCode, uint64_t *ufwAttributes);

// The two tests of the flash descriptor table in a region 0x1A image; 0 when
// the image is too short for the table.
int IsWinBondFlashPart(std::span<const uint8_t> pBuffer);
int IsCorrectEraseCode(std::span<const uint8_t> pBuffer);
// Checks and repairs one TRC type 24 adapter's flash descriptor table: 0, 201,
// 430, 34, 115, the size or read status; 0 for other adapters.
int32_t ModifyFlashDescriptorTableAdapter(SDMDevice *pDevice);
