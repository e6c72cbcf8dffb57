// Flash layout table, flash memo block, flash descriptor table and firmware
// attributes.
#include "common/src/image/flt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/image/ilt.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/strutil.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_os.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
// The four bytes every memo block starts with; the signature test compares them and a rebuilt
// block gets them written in.
constexpr uint8_t kMemoSignature[4] = {'F', 'M', 'B', 'S'};
// Length in 32-bit words given to a rebuilt block, and the least length a kept block may state (12
// words, 48 bytes) before it is rebuilt.
constexpr uint32_t kMemoWords = 12;
// Version of a rebuilt block; raised to kMemoVersionWithLevel only when an activation
// compatibility level is first recorded.
constexpr uint32_t kMemoVersion = 3;
constexpr uint32_t kMemoVersionWithLevel = 4;

// Where a region image is too short for what is asked of it.
bool has(std::span<const uint8_t> b, size_t at, size_t n) { return at <= b.size() && n <= b.size() - at; }

// The local time of now, when it can be had.
bool local_now(std::tm &out) {
    std::time_t now = dv_os->time(nullptr);
    // False when the clock read fails (-1) or the conversion fails, so the caller leaves the
    // update time untouched.
    return now != std::time_t(-1) && dv_os->localtime_r(&now, &out);
}

// The memo block region of an adapter for reading.
uint32_t memo_region_to_read(SDMDevice *d, int32_t trc) {
    // TRC 24 adapters keep their memo block in a region of their own.
    if (trc == 24) return MEMO_REGION_TRC24;
    if (trc == 27) {
        SD_ACTIVE_REGIONS a{};
        // TRC 27 reads the second set's region only when the active regions are read and the
        // active global region is not 1; a failed query falls through to MEMO_REGION.
        if (CoreGetActiveRegions(d, &a) == 0 && a.ActiveGlobalRegions != 1) return MEMO_REGION_SET2_TRC27;
    }
    return MEMO_REGION;
}

}  // namespace

// ---------------------------------------------------------------------------
// Flash layout table

uint16_t GetFlashLayoutVersion(std::span<const uint8_t> buffer) {
    FlashLayoutTableHeader h{};
    // A buffer too short for the header gives version 0.
    if (!core_rec_read(buffer, 0, h)) return 0;
    // The computed checksum is only logged: the version is returned whatever the sum. The count
    // passed is half of fltLength plus 24, so fltLength 100 gives 62.
    ZELKLogMessage(kDebug, "GetFlashLayoutVersion: version=%d length=%d checksum=0x%x computed=0x%x", h.fltVersion,
                   h.fltLength, h.checksum, CalculateChksum(buffer, (size_t(h.fltLength) + 24) / 2));
    return h.fltVersion;
}

int ValidateFlashLayout2(std::span<const uint8_t> buffer) {
    FlashLayoutTableHeader h{};
    // A table is accepted when the checksum over its header and fltLength bytes of entries comes
    // to zero; 0 is returned only when a full header is present and that sum is non-zero.
    if (!core_rec_read(buffer, 0, h)) return 1;
    if (CalculateChksum(buffer, (size_t(h.fltLength) + 24) / 2) == 0) return 1;
    ZELKLogMessage(kDebug, "GetFlashLayoutVersion: FLT Checksum Failed!");
    return 0;
}

int ValidateFlashLayout(std::span<const uint8_t> buffer) {
    FlashLayoutTableHeader h{};
    // For any buffer that holds a full header the result is 0; its fields are only logged, and
    // none is checked.
    if (!core_rec_read(buffer, 0, h)) return 1;
    ZELKLogMessage(kDebug, "ValidateFlashLayout: version=%d length=%d checksum=0x%x layout=%d", h.fltVersion,
                   h.fltLength, h.checksum, h.layoutVersion);
    return 0;
}

core_rec_ref<FlashLayoutTableEntry> GetFlashLayoutEntryByRegionCode(std::span<const uint8_t> flashLayout,
                                                                    uint8_t regionCode) {
    FlashLayoutTableHeader h{};
    if (!core_rec_read(flashLayout, 0, h)) return {};
    // The entry count is fltLength divided by the entry size, any remainder dropped; entries
    // follow the header directly.
    for (size_t i = 0; i < h.fltLength / sizeof(FlashLayoutTableEntry); ++i) {
        auto e = core_rec_at<FlashLayoutTableEntry>(flashLayout, sizeof h + i * sizeof(FlashLayoutTableEntry));
        // An entry reaching past the buffer ends the search with an empty reference.
        if (!e) return {};
        // The first entry with the code wins, so a duplicate code later in the table is never
        // returned.
        if (e->region_code == regionCode) return e;
    }
    return {};
}

void DestroyFlashLayout(uint8_t **flashLayout) {
    if (!flashLayout) return;
    // The caller's pointer is nulled after the free so it cannot be freed or read again; a null
    // handle is ignored.
    CoreFree(*flashLayout);
    *flashLayout = nullptr;
}

char *GetAbbreviationNameOfMonth(uint32_t IdxMonth, char *pAbbrNameOfMonth, size_t size) {
    static const char *const kMonths[] = {"Jan.", "Feb.", "Mar.", "Apr.",  "May",  "June",
                                          "July", "Aug.", "Sept.", "Oct.", "Nov.", "Dec."};
    if (!pAbbrNameOfMonth) return nullptr;
    // Clearing first means a month outside 1 to 12 leaves an empty string when size is non-zero.
    std::memset(pAbbrNameOfMonth, 0, size);
    const uint8_t m = static_cast<uint8_t>(IdxMonth);
    // snprintf cuts the name to size-1 characters: with size 3, "Jan." becomes "Ja".
    if (m >= 1 && m <= 12 && size > 0) std::snprintf(pAbbrNameOfMonth, size, "%s", kMonths[m - 1]);
    return pAbbrNameOfMonth;
}

// ---------------------------------------------------------------------------
// Memo block

int isCorrectFlashMemoBlockSignature(std::span<const uint8_t> pBuffer) {
    // 1 only when at least four bytes exist and they match the signature.
    return has(pBuffer, 0, 4) && std::equal(pBuffer.begin(), pBuffer.begin() + 4, kMemoSignature) ? 1 : 0;
}

int VerifyChecksum32Bit(const uint8_t *pBuffer, uint32_t bufSize, uint32_t len) {
    if (!pBuffer) return 40;
    // len counts 32-bit words; the 64-bit product keeps a huge len from wrapping. len 12 needs
    // bufSize of at least 48. Results: 40 null, 29 too short or empty, 25 sum not zero, 0 good.
    if (len == 0 || uint64_t(bufSize) < uint64_t(len) * 4) return 29;
    return VerifyChecksum32(std::span<const uint8_t>(pBuffer, bufSize), len * 4, 0) == 0 ? 0 : 25;
}

int32_t GetAdapterFlashMemoBlock(SDMDevice *pDevice, SFlashMemoBlock *pFlashRecord) {
    if (!pDevice) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Types below 24 have no memo block (7).
    if (trc < 24) return 7;
    const uint32_t region = memo_region_to_read(pDevice, trc);
    uint32_t size = 0;
    if (int32_t rc = GetOptionROMRegionSize(pDevice, region, &size)) return rc;
    std::vector<uint8_t> buf(size);
    // An empty region or a failed read gives 37.
    if (size == 0 || getHBAOptionROMInfos(pDevice, buf.data(), region, size) != 0) return 37;
    // A region without the signature, or shorter than the block, gives 35; the checksum is not
    // checked here.
    if (!isCorrectFlashMemoBlockSignature(buf) || buf.size() < sizeof(SFlashMemoBlock)) {
        ZELKLogMessage(kDebug, "GetAdapterFlashMemoBlock: no flash memo block in region 0x%x", region);
        return 35;
    }
    // The record is checked only after the region is read, so a null record still costs a read.
    if (!pFlashRecord) return 115;
    core_rec_read(std::span<const uint8_t>(buf), 0, *pFlashRecord);
    return 0;
}

int32_t UpdateFlashMemoBlockData(SDMDevice *pDevice, std::span<uint8_t> pBuffer, const MultibootVersions *pVersion) {
    if (!pDevice) return -1;
    if (pBuffer.empty()) {
        ZELKLogMessage(kDebug, "UpdateFlashMemoBlockData: Unable to allocate memory!");
        return 115;
    }
    // All changes go to a copy; the caller's buffer is overwritten only at the end, and is left
    // untouched on every failure.
    std::vector<uint8_t> work(pBuffer.begin(), pBuffer.end());
    SFlashMemoBlock b{};
    uint32_t sum_bytes = sizeof b;
    bool kept = isCorrectFlashMemoBlockSignature(work) && core_rec_read(std::span<const uint8_t>(work), 0, b);
    // A kept block's length sets what its checksum covers; one that would reach
    // past the region, or that does not cover the block itself (its checksum
    // would be left out of the sum, or not be computed at all), is no block.
    if (kept && (uint64_t(b.length) * 4 > work.size() || b.length < kMemoWords)) {
        ZELKLogMessage(kDebug, "UpdateFlashMemoBlockData: block length %u does not fit the block and region",
                       b.length);
        kept = false;
    }
    if (kept) {
        // A kept block's checksum covers its stated length; a bad checksum is only logged and does
        // not rebuild the block.
        sum_bytes = b.length * 4;
        ZELKLogMessage(kDebug, "UpdateFlashMemoBlockData: checksum of the kept block %s",
                       VerifyChecksum32Bit(work.data(), static_cast<uint32_t>(work.size()), b.length) == 0 ? "good"
                                                                                                              : "bad");
    } else {
        // A rebuilt block starts from all 0xFF: reading b back from the filled copy makes every
        // field not set below 0xFF, so its acl reads as 255.
        std::fill(work.begin(), work.end(), 0xFF);
        // A region smaller than the block cannot hold one (-1), and the caller's buffer stays as
        // it was.
        if (work.size() < sizeof b) return -1;
        core_rec_read(std::span<const uint8_t>(work), 0, b);
        std::copy(std::begin(kMemoSignature), std::end(kMemoSignature), b.signature);
        b.length = kMemoWords;
        b.version = kMemoVersion;
    }
    if (pVersion) {
        b.mbi_ver.major = pVersion->NewMultibootVersionMajor;
        b.mbi_ver.minor = pVersion->NewMultibootVersionMinor;
        b.mbi_ver.sub = pVersion->NewMultibootVersionSubMinor;
        b.ffv_ver = {pVersion->NewFFVersionMajor, pVersion->NewFFVersionMinor, pVersion->NewFFVrsionSubBuild,
                     pVersion->NewFFVrsionBuild};
        if (!pVersion->NewFFVersionMajor && !pVersion->NewFFVersionMinor && !pVersion->NewFFVrsionSubBuild &&
            !pVersion->NewFFVrsionBuild)
            ZELKLogMessage(kDebug, "UpdateFlashMemoBlockData: No FFV version.");
        char date[16];
        // Four-digit year, then two-digit month and day; the modulos keep each field to its width
        // so the eight digits fit.
        std::snprintf(date, sizeof date, "%04d%02d%02d", pVersion->ImageBuildYear % 10000,
                      pVersion->ImageBuildMonth % 100, pVersion->ImageBuildDay % 100);
        std::memcpy(b.bld_time, date, sizeof b.bld_time);
        // A level is written when the block's version is above 3 or its acl already holds a level
        // (1 to 254; 0 and 255 count as none). Otherwise only an ILT table version of 5 or more
        // writes it and raises the block to version 4: a rebuilt block with ILT version 4 records
        // no level.
        if (b.version > kMemoVersion || (b.upd_time.acl >= 1 && b.upd_time.acl <= 254)) {
            b.upd_time.acl = pVersion->ActivationCompatibilityLevel;
        } else if (pVersion->IltTableVersion > 4) {
            b.upd_time.acl = pVersion->ActivationCompatibilityLevel;
            b.version = kMemoVersionWithLevel;
        }
    }
    std::memcpy(b.tool_id, "KZFL", sizeof b.tool_id);
    b.tool_version = {2, 4, 0, 3};
    std::tm now{};
    // When the local time cannot be had, the update time keeps its old value, or 0xFF in a rebuilt
    // block.
    if (local_now(now)) {
        b.upd_time.year = static_cast<uint16_t>(now.tm_year + 1900);
        b.upd_time.month = static_cast<uint8_t>(now.tm_mon + 1);
        b.upd_time.day = static_cast<uint8_t>(now.tm_mday);
        b.upd_time.hour = static_cast<uint8_t>(now.tm_hour);
        b.upd_time.minute = static_cast<uint8_t>(now.tm_min);
        b.upd_time.second = static_cast<uint8_t>(now.tm_sec);
    }
    core_rec_write(std::span<uint8_t>(work), 0, b);
    // The checksum is computed after every field is written into the copy, so it covers the final
    // values; sum_bytes is the kept length or the block size.
    ComputeChecksum32(work, sum_bytes, offsetof(SFlashMemoBlock, checksum), 1);
    std::copy(work.begin(), work.end(), pBuffer.begin());
    return 0;
}

int32_t UpdateFlashMemoBlockRegion(SDMDevice *pDevice, const MultibootVersions *pVersion) {
    if (!pDevice) return 8;
    scfxDiagnosticsPrint("Updating Adapter Flash Memo Block... ");
    // Only TRC 24 gets its own region; every other type, TRC 27 included, writes MEMO_REGION.
    const uint32_t region = CoreGetTRCType(pDevice) == 24 ? MEMO_REGION_TRC24 : MEMO_REGION;
    auto failed = [] {
        scfxPrint("Failed");
        return MEMO_UPDATE_FAILED;
    };
    uint32_t size = 0;
    if (GetOptionROMRegionSize(pDevice, region, &size) != 0 || size == 0) return failed();
    // The region goes back whole: it is read until two reads agree, so that a
    // read that came back changed is not stored.
    std::vector<uint8_t> old(size), buf;
    // The read may change size; old is kept as the original for WriteRegionVerified.
    if (ReadRegionUntilStable(pDevice, old.data(), region, &size, size) != 0) return failed();
    buf = old;
    if (UpdateFlashMemoBlockData(pDevice, buf, pVersion) != 0) return failed();
    int32_t disable = 0;
    const uint32_t st = WriteRegionVerified(pDevice, region, buf.data(), size, old, [&](uint8_t *b, uint32_t n) {
        return AppUpdateOptionRomEx3(pDevice, b, region, n, &disable);
    });
    // A write that is not yet activated counts as success.
    if (st != 0 && st != REGION_API_NOT_ACTIVATED) return failed();
    scfxPrint("Success");
    return 0;
}

// ---------------------------------------------------------------------------
// Firmware attributes

int32_t GetFirmwareAttribute(std::span<const uint8_t> pBuffer, uint32_t fwCode, uint64_t *ufwAttributes) {
    if (pBuffer.empty()) return FW_ATTRIBUTE_NO_BUFFER;
    dv_byte_reader r(pBuffer);
    uint32_t w[10] = {};
    // Up to ten big-endian words; the first short read stops the loop and leaves the rest 0.
    for (uint32_t &v : w)
        if (!r.be32(v)) break;
    ZELKLogMessage(kDebug, "GetFirmwareAttribute: %08x %08x %08x %08x %08x %08x %08x", w[0], w[1], w[2], w[3], w[4],
                   w[5], w[6]);
    // preamble (2), start, length, revision (3), attribute, supported, attributeEx
    const uint32_t attribute = w[7], supported = w[8], attributeEx = w[9];
    // The attributes are written only when the supported code matches and all ten words were read
    // (40 bytes); attribute 0x1 with attributeEx 0x2 gives 0x0000000200000001.
    if (supported == fwCode && ufwAttributes && r.pos() >= 40)
        *ufwAttributes = uint64_t(attribute) | uint64_t(attributeEx) << 32;
    uint32_t postamble = 0;
    dv_byte_reader p(pBuffer);
    // The postamble at byte 116 is only logged.
    if (p.seek(116) && p.be32(postamble)) ZELKLogMessage(kDebug, "GetFirmwareAttribute: postamble %08x", postamble);
    // 0 whether or not the code matched, so the caller's attribute value stays as it was on a
    // mismatch.
    return 0;
}

// ---------------------------------------------------------------------------
// Flash descriptor table

namespace {

constexpr uint8_t kWinbondPart[4] = {0xEF, 0x00, 0x18, 0x40};
constexpr uint8_t kEraseCodes[2] = {0xD8, 0x20};
// Offsets inside the descriptor table: the flash part bytes, the erase codes and the 16-bit
// checksum.
constexpr size_t kPartAt = 0x1C, kEraseAt = 0x21, kSumAt = 0x08;

bool bytes_are(std::span<const uint8_t> b, size_t at, std::span<const uint8_t> want) {
    // The range check comes first, so a buffer too short for the bytes compares as not equal.
    return has(b, at, want.size()) && std::equal(want.begin(), want.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

int IsWinBondFlashPart(std::span<const uint8_t> pBuffer) {
    return bytes_are(pBuffer, FDT_OFFSET + kPartAt, kWinbondPart) ? 1 : 0;
}

int IsCorrectEraseCode(std::span<const uint8_t> pBuffer) {
    return bytes_are(pBuffer, FDT_OFFSET + kEraseAt, kEraseCodes) ? 1 : 0;
}

int32_t ModifyFlashDescriptorTableAdapter(SDMDevice *pDevice) {
    // Only TRC 24 adapters are handled; any other adapter or a null device returns 0 with nothing
    // written.
    if (!pDevice || CoreGetTRCType(pDevice) != 24) return 0;
    const uint32_t inst = pDevice->DeviceNumber;
    const char *model = pDevice->DeviceNodeProperty.Model;
    uint32_t size = 0;
    int32_t rc = GetOptionROMRegionSize(pDevice, FDT_REGION, &size);
    // The table lies at a fixed place inside the region: a region too short for
    // it is refused before anything is read or written.
    if (rc != 0 || size == 0 || size < FDT_OFFSET + FDT_SIZE) {
        scfxPrint("Unable to get flash descriptor table region size of HBA instance %d %s", inst, model);
        // A size error is passed on, a zero size returns 0, a region too short for the table gives
        // FDT_WRITE_FAILED.
        return rc != 0 ? rc : size == 0 ? 0 : FDT_WRITE_FAILED;
    }
    std::vector<uint8_t> old(size);
    // The whole region goes back: it is read until two reads agree.
    if (int32_t st = ReadRegionUntilStable(pDevice, old.data(), FDT_REGION, &size, size)) {
        scfxPrint("Unable to read flash descriptor table region of HBA instance %d %s", inst, model);
        return st;
    }
    // Flash parts other than the one matched are left alone and return 0.
    if (!IsWinBondFlashPart(old)) return 0;
    if (IsCorrectEraseCode(old)) {
        scfxPrint("HBA %d (%s): FDT Erase code OK", inst, model);
        return FDT_ALREADY_CORRECT;
    }
    scfxPrint("HBA %d (%s):  Updating FDT erase code and patching checksum...", inst, model);
    std::vector<uint8_t> buf = old;
    // The patch goes into a copy so that old stays the original the verified write compares
    // against.
    std::span<uint8_t> table = std::span<uint8_t>(buf).subspan(FDT_OFFSET, FDT_SIZE);
    std::copy(std::begin(kEraseCodes), std::end(kEraseCodes), table.begin() + kEraseAt);
    // The device API accepts a table whose 64 words sum to 0: the sum is
    // computed for this table rather than taken as a constant.
    ComputeChecksum16(table, FDT_SIZE, kSumAt, 1);
    // Passed as 1 here, against 0 in the memo update.
    int32_t disable = 1;
    const uint32_t st = WriteRegionVerified(pDevice, FDT_REGION, buf.data(), size, old, [&](uint8_t *b, uint32_t n) {
        return AppUpdateOptionRomEx3(pDevice, b, FDT_REGION, n, &disable);
    });
    if (st == 0) {
        scfxPrint("Success.");
        return 0;
    }
    // A write that needs activation still returns a distinct code, so the caller can ask for a
    // reboot.
    if (st == REGION_API_NOT_ACTIVATED) {
        scfxPrint("Success (Reboot required).");
        return FDT_REBOOT_REQUIRED;
    }
    ZELKLogMessage(kDebug, "ModifyFlashDescriptorTableAdapter: region 0x%x write 0x%x", FDT_REGION, st);
    scfxPrint("HBA %d (%s): Unable to update flash descriptor table!", inst, model);
    return FDT_WRITE_FAILED;
}
