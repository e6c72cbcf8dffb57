// VPD stamping of the newer families and of the first converged family.
#include "common/src/drivers/vpdstamp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/image/ilt.h"
#include "common/src/image/vpd.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kDebug = ZELK_MSG_DEBUG;
// Every version text and every stamped field is exactly this many bytes. `stamp` always hands the
// full 32 bytes to the field writer, so a text is stamped as its characters followed by zero
// padding.
constexpr size_t kField = 32;

// Written only by UpdateVpdRetCode and read only by GetVpdUpdateRetCode; nothing else in this file
// touches it.
int32_t g_VpdUpdateRetCode = 0;

// These are the only regions that UpdateR7KVpdRegion and CheckForValidVpdRegion accept. Any other
// region number is refused before anything is read from the device.
constexpr uint32_t kR7KRegions[] = {0x14, 0x16, 0x50, 0x52, 0x81, 0xD4, 0xD6, 0xD8, 0xDA, 0x10C, 0x10E, 0x110, 0x112};

bool r7k_region(uint32_t r) { return std::find(std::begin(kR7KRegions), std::end(kR7KRegions), r) != std::end(kR7KRegions); }

// A copy read with the device API's region read, up to 18 times 5 s apart: 0
// or the last status.
uint32_t read_copy(const char *name, SDMDevice *d, Bytes &buf, uint32_t region) {
    // If VPD_STAMP_READS were 0, the loop would not run and the function would return 0 with `buf`
    // unread.
    uint32_t st = 0;
    for (int i = 0; i < VPD_STAMP_READS; ++i) {
        // Each attempt reads exactly `buf.size()` bytes, so the caller's sizing of `buf` sets how
        // much of the region is fetched.
        st = SDGetOptionRomEx(d->DeviceHandle, 0, buf.data(), static_cast<SD_UINT32>(buf.size()), region);
        if (st == 0) return 0;
        CoreLogMessage(CORE_LOG_DEBUG, "%s: i=%d SDGetOptionRomEx() failed with error 0x%x - %s!", name, i, st,
                       api_error_text(st));
        // The wait also follows the last failed attempt, so a read that fails every time takes the
        // full count of waits before returning.
        OSSSleep(VPD_STAMP_READ_WAIT);
    }
    return st;
}

// A whole region into `buf` (its size), read until two reads agree. A region
// the layout does not list reads as `missing_size` zeros, which the editor
// takes for a blank copy. 0 or the read's status.
int32_t read_whole(SDMDevice *d, uint32_t region, uint32_t missing_size, Bytes &buf) {
    uint32_t size = 0;
    int32_t rc = GetOptionROMRegionSize(d, region, &size);
    if (rc == 37) {
        buf.assign(missing_size, 0);
        return 0;
    }
    if (rc != 0) return rc;
    // The reported size is used both as the buffer length and as the expected length, so the
    // stable read fills the whole region.
    buf.assign(size, 0);
    return ReadRegionUntilStable(d, buf.data(), region, &size, size);
}

// Whether a copy with both tags whose RV sum does not hold was read right:
// it is read once more, and when the sum still fails it is left alone.
bool sum_spoilt(std::span<const uint8_t> b) {
    // A blank copy, or one missing either tag, is not counted here. Such a copy goes on to the
    // stamper, which decides its fate.
    return !IsBlankVpd(b) && verifyVpdStartTag(b) == 0 && verifyVpdEndTag(b) == 0 && verifyVpdChecksum(b) != 0;
}

// This reads kField bytes from `text` whatever the string's length, so callers must pass a buffer
// of at least 32 bytes, zero-filled past the text.
int32_t stamp(std::span<uint8_t> vpd, const char *key, const char *text) {
    return UpdateVpdField(vpd, key, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text), kField));
}

// V1, V3, V4, V5 in this order; 0 and 164 go on, another result is returned.
int32_t stamp_components(const char *name, std::span<uint8_t> vpd, const MultibootVersions &v) {
    // The arrays are zero-initialised so each field carries zero padding. The version writers also
    // clear the full 32 bytes before formatting.
    char f[4][kField] = {};
    VpdVersionPair(v.NewEFIVersionMajor, v.NewEFIVersionMinor, f[0]);
    VpdFirmwareVersion(v.NewRiscFwVersionMajor, v.NewRiscFwVersionMinor, v.NewRiscFwVersionSubMinor, f[1]);
    VpdVersionPair(v.NewBiosVersionMajor, v.NewBiosVersionMinor, f[2]);
    VpdVersionPair(v.NewFCodeVersionMajor, v.NewFCodeVersionMinor, f[3]);
    static const char *const keys[] = {"V1", "V3", "V4", "V5"};
    static const char *const what[] = {"FC EFI", "FC Firmware", "FC BIOS", "FC FCODE"};
    // The loop stops at the first hard failure. Keywords already stamped stay only in the buffer,
    // because every caller returns before writing, so the device copy is left untouched.
    for (int i = 0; i < 4; ++i) {
        int32_t rc = stamp(vpd, keys[i], f[i]);
        if (rc == VPD_KEYWORD_ABSENT) {
            ZELKLogMessage(kDebug, "%s: %s Version (\"%s\") field does not exist and not updated", name, what[i], keys[i]);
        } else if (rc != 0) {
            ZELKLogMessage(kDebug, "%s: Failed to update %s Version, status=%d", name, what[i], rc);
            return rc;
        }
    }
    return 0;
}

// RM, else V9: 0, or V9's status.
int32_t stamp_multiboot(std::span<uint8_t> vpd, const char *text) {
    // Any nonzero result from RM, not only an absent keyword, falls through to V9. V9's result is
    // returned as it is, so a copy with neither keyword returns VPD_KEYWORD_ABSENT.
    if (stamp(vpd, "RM", text) == 0) return 0;
    return stamp(vpd, "V9", text);
}

// VV where the copy has it: 0 (also when absent) or 168.
int32_t stamp_dell(const char *name, std::span<uint8_t> vpd, const MultibootVersions &v) {
    char f[kField] = {};
    VpdDellVersion(v.NewMultibootVersionMajor, v.NewMultibootVersionMinor, v.NewMultibootVersionSubMinor, f);
    int32_t rc = stamp(vpd, "VV", f);
    if (rc == 0 || rc == VPD_KEYWORD_ABSENT) return 0;
    ZELKLogMessage(kDebug, "%s: Failed to update DELL MBI Version, status=%d", name, rc);
    return VPD_STAMP_VV_FAILED;
}

// Writes a stamped copy through Ex2 and reads it back; on a failure or a
// difference the copy as read goes back. 0, 161 (did not read back), or the
// write's status.
int32_t write_copy(const char *name, SDMDevice *d, uint32_t region, Bytes &buf, std::span<const uint8_t> as_read,
                   uint16_t DisableReset) {
    // `as_read` is the image to put back if the write or its read-back fails. The lambda is the
    // only path by which bytes reach the flash.
    uint32_t st = WriteRegionVerified(d, region, buf.data(), static_cast<uint32_t>(buf.size()), as_read,
                                      [&](uint8_t *b, uint32_t n) { return AppUpdateOptionRomEx2(d, b, region, n, DisableReset); });
    // A write that is flashed but not activated counts as success.
    if (st == 0 || st == REGION_API_NOT_ACTIVATED) {
        ZELKLogMessage(kDebug, "%s: Region 0x%x (Size=0x%zx) successfully verified.", name, region, buf.size());
        return 0;
    }
    if (st == REGION_WRITE_DIFFERS) {
        ZELKLogMessage(kDebug, "%s: Flash data of region 0x%x (Size=0x%zx) corrupted!", name, region, buf.size());
        return VPD_CORRUPTED;
    }
    ZELKLogMessage(kDebug, "%s: Unable to flash VPD (0x%X - %s).\n", name, st, api_error_text(st));
    return static_cast<int32_t>(st);
}

// The output is cleared first, so a buffer shorter than `size` leaves a zero tail and a longer one
// is cut to `size`. A null output pointer is skipped.
void copy_out(const Bytes &buf, uint8_t *out, uint32_t size) {
    if (!out) return;
    std::memset(out, 0, size);
    std::memcpy(out, buf.data(), std::min<size_t>(buf.size(), size));
}

}  // namespace

// ---------------------------------------------------------------------------
// Version texts

void VpdVersionPair(uint8_t major, uint8_t minor, char field[32]) {
    std::memset(field, 0, kField);
    // Two-digit minimum widths: (3, 7) gives "03.07", while a major of 120 widens to "120.07".
    std::snprintf(field, kField, "%02d.%02d", major, minor);
}
void VpdFirmwareVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]) {
    std::memset(field, 0, kField);
    // (12, 2, 5) gives "12.02.05". Any major above 99 switches every part to three digits, so
    // (100, 2, 5) gives "100.002.005".
    std::snprintf(field, kField, major > 99 ? "%03d.%03d.%03d" : "%02d.%02d.%02d", major, minor, sub);
}
void VpdMultibootVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]) {
    std::memset(field, 0, kField);
    // No separators: (12, 3, 4) gives "120304". This text goes into the RM or V9 fields.
    std::snprintf(field, kField, "%02d%02d%02d", major, minor, sub);
}
void VpdDellVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]) {
    std::memset(field, 0, kField);
    // (12, 3, 4) gives "FFV12.03.04", the text stamped into VV.
    std::snprintf(field, kField, "FFV%02d.%02d.%02d", major, minor, sub);
}

void UpdateVpdRetCode(int32_t uVpdUpdateRet) { g_VpdUpdateRetCode = uVpdUpdateRet; }
int32_t GetVpdUpdateRetCode() { return g_VpdUpdateRetCode; }

// ---------------------------------------------------------------------------
// Newer families

int32_t UpdateR7KVpdRegion(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iRegionNo,
                           uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset) {
    constexpr const char *name = "UpdateR7KVpdRegion";
    if (!pDevice) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: Unable to find adapter");
        return 8;
    }
    // The TRC type is read before the region check. It decides below whether the V1 to V5
    // component fields are stamped.
    const int32_t trc = CoreGetTRCType(pDevice);
    if (!r7k_region(iRegionNo)) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: Detected invalid region number, iRegionNo=0x%X", iRegionNo);
        return VPD_STAMP_BAD_REGION;
    }
    // A null version set or a zero size returns VPD_MALFORMED before any device access.
    if (!pVersions || iVpdSize == 0) return VPD_MALFORMED;
    Bytes buf(iVpdSize, 0);
    // Every read failure is reported as VPD_STAMP_BAD_REGION; the read's own status is dropped.
    if (uint32_t st = read_copy(name, pDevice, buf, iRegionNo)) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: getHBAOptionROMInfos failed, returns %d", VPD_STAMP_BAD_REGION);
        (void)st;
        return VPD_STAMP_BAD_REGION;
    }
    // This is short-circuit order. Only a copy whose first read fails its sum is read a second
    // time, and it is refused if that read fails or the sum still does not hold.
    if (sum_spoilt(buf) && (read_copy(name, pDevice, buf, iRegionNo) != 0 || sum_spoilt(buf))) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: VPD of region 0x%x fails its checksum, not updated", iRegionNo);
        return VPD_CORRUPTED;
    }
    // This snapshot is taken before any stamping; write_copy puts it back if the stamped copy does
    // not verify.
    const Bytes as_read = buf;
    // Only TRC types up to 12 get the V1, V3, V4 and V5 fields. Higher types get just the
    // multiboot and VV fields.
    if (trc <= 12)
        if (int32_t rc = stamp_components(name, buf, *pVersions)) return rc;
    char mb[kField];
    VpdMultibootVersion(pVersions->NewMultibootVersionMajor, pVersions->NewMultibootVersionMinor,
                        pVersions->NewMultibootVersionSubMinor, mb);
    // Unlike stamp_multiboot, this path tolerates a copy with neither RM nor V9: an absent V9 is
    // logged and stamping goes on to VV.
    if (stamp(buf, "RM", mb) != 0) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: MBI Version (\"RM\") field does not exist and not updated");
        int32_t rc = stamp(buf, "V9", mb);
        if (rc == VPD_KEYWORD_ABSENT) {
            ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: MBI Version (\"V9\") field does not exist and not updated");
        } else if (rc != 0) {
            ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: Failed to update MBI Version, status=%d", rc);
            return rc;
        }
    }
    if (int32_t rc = stamp_dell(name, buf, *pVersions)) return rc;
    ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: Updating Region=0x%X to HBA port %d...", iRegionNo,
                   pDevice->DeviceNumber);
    int32_t rc = write_copy(name, pDevice, iRegionNo, buf, as_read, DisableReset);
    // Every write failure except a read-back difference becomes VPD_STAMP_WRITE_FAILED.
    // VPD_CORRUPTED passes through, and the restore buffer is still filled from `buf`.
    if (rc != 0 && rc != VPD_CORRUPTED) return VPD_STAMP_WRITE_FAILED;
    copy_out(buf, pReturnVpdForRestore, iVpdSize);
    return rc;
}

namespace {

// This wraps UpdateR7KVpdRegion with a local restore buffer. `r7k` only chooses which log wording
// is used; the result is returned unchanged.
int32_t update_and_restore_one(const char *name, SDMDevice *d, const MultibootVersions *v, uint32_t size,
                               uint32_t region, uint16_t DisableReset, bool r7k) {
    ZELKLogMessage(kDebug, "%s: Enter vpd size=%d", name, size);
    std::vector<uint8_t> back(size);
    int32_t rc = UpdateR7KVpdRegion(d, v, region, size, back.data(), DisableReset);
    if (!r7k) {
        if (rc == 0) ZELKLogMessage(kDebug, "UpdateAndRestoreVarnoFcVPD: VPD updated successfully");
        else ZELKLogMessage(kDebug, "UpdateAndRestoreVarnoFcVPD: Unable to update VPD (0x%X).\n", rc);
    } else if (rc == 0) {
        ZELKLogMessage(kDebug, "UpdateAndRestoreR7KVPD: R7K VPD updated successfully");
    } else if (rc == VPD_CORRUPTED) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: VPD region is corrupted (0x%X).\n", rc);
    } else if (rc == VPD_BLANK) {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: VPD region is blank VPD (0x%X).\n", rc);
    } else {
        ZELKLogMessage(kDebug, "UpdateR7KVpdRegion: Unable to update VPD (0x%X).\n", rc);
    }
    return rc;
}

}  // namespace

int32_t UpdateAndRestoreR7KVPD(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                               uint16_t DisableReset) {
    // The region is fixed here, while UpdateAndRestoreVarnoFcVPD takes its region from the caller.
    // Both must pass the kR7KRegions check inside UpdateR7KVpdRegion.
    return update_and_restore_one("UpdateAndRestoreR7KVPD", pDevice, pVersions, iVpdSize, 0x81, DisableReset, true);
}

int32_t UpdateAndRestoreVarnoFcVPD(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                                   uint32_t iRegionNo, uint16_t DisableReset) {
    return update_and_restore_one("UpdateAndRestoreVarnoFcVPD", pDevice, pVersions, iVpdSize, iRegionNo, DisableReset,
                                  false);
}

int32_t CheckForValidVpdRegion(SDMDevice *pDevice, uint32_t iRegionNo, uint32_t iRegionSize) {
    // The log name differs from the function name; messages below carry the logged name.
    constexpr const char *name = "CheckNumberOfValidVpdRegion";
    if (!pDevice) return 8;
    if (!r7k_region(iRegionNo)) {
        ZELKLogMessage(kDebug, "CheckNumberOfValidVpdRegion: Detected invalid region number, iRegionNo=0x%X", iRegionNo);
        return VPD_STAMP_FC_REGION;
    }
    uint32_t size = 0;
    // The lookup serves only as an existence check: a failing lookup returns its status, and the
    // size it gives is not compared with `iRegionSize`.
    if (int32_t rc = GetOptionROMRegionSize(pDevice, iRegionNo, &size)) return rc;
    // A zero size stops after the existence check and reports the region as valid without reading
    // it.
    if (iRegionSize == 0) return 0;
    Bytes buf(iRegionSize, 0);
    if (uint32_t st = read_copy(name, pDevice, buf, iRegionNo)) {
        ZELKLogMessage(kDebug, "CheckNumberOfValidVpdRegion: SDGetOptionRomEx() failed, returns 0x%x (%s)", st,
                       api_error_text(st));
        return VPD_STAMP_FC_REGION;
    }
    // The order is blank, then start tag, then end tag. The RV checksum is not checked here, so a
    // copy with both tags passes even if its sum fails.
    if (IsBlankVpd(buf)) {
        ZELKLogMessage(kDebug, "CheckNumberOfValidVpdRegion: Detected blank VPD!");
        return VPD_BLANK;
    }
    if (verifyVpdStartTag(buf) != 0) {
        ZELKLogMessage(kDebug, "CheckNumberOfValidVpdRegion: Missing Start tag!");
        return VPD_CORRUPTED;
    }
    if (verifyVpdEndTag(buf) != 0) {
        ZELKLogMessage(kDebug, "CheckNumberOfValidVpdRegion: Missing Eng tag!");
        return VPD_CORRUPTED;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// First converged family

namespace {

// One copy of the first family: the region read whole (until stable), the
// first `working` bytes stamped by `edit`, the whole region written back and
// read back; a copy given as `before` with the region's size is stamped from
// those bytes (UpdateFCVpdRegion).
int32_t stamp_copy(const char *name, SDMDevice *d, uint32_t region, uint32_t size, uint32_t working,
                   std::span<const uint8_t> before, uint8_t *restore, uint16_t DisableReset,
                   const std::function<int32_t(std::span<uint8_t>)> &edit) {
    Bytes buf;
    if (int32_t rc = read_whole(d, region, size, buf)) {
        ZELKLogMessage(kDebug, "%s: getHBAOptionROMInfos failed, returns %d", name, rc);
        return rc;
    }
    // Only the first `working` bytes are checked and edited, but the whole region is written. For
    // example, a 0x400-byte NIC region on TRC type 14 has 512 bytes stamped and all 0x400 written
    // back.
    const size_t n = std::min<size_t>(buf.size(), working);
    Bytes as_read;
    // When a saved copy matches the region's size, the device read becomes the put-back image and
    // stamping starts from the saved bytes. No re-read is tried in this case.
    if (before.size() == buf.size()) {
        as_read = std::exchange(buf, Bytes(before.begin(), before.end()));
    } else if (sum_spoilt(std::span<const uint8_t>(buf).first(n))) {
        Bytes again;
        // The second read replaces the first only if it succeeds and has the same size; otherwise
        // the first read goes on to the check below.
        if (read_whole(d, region, size, again) == 0 && again.size() == buf.size()) buf = std::move(again);
    }
    // This check also applies to a saved `before` copy, so a saved copy whose sum fails is refused
    // with VPD_CORRUPTED.
    if (sum_spoilt(std::span<const uint8_t>(buf).first(n))) {
        ZELKLogMessage(kDebug, "%s: VPD of region 0x%x fails its checksum, not updated", name, region);
        return VPD_CORRUPTED;
    }
    if (as_read.empty()) as_read = buf;
    // A failing edit returns before any write, so the device copy is unchanged.
    if (int32_t rc = edit(std::span<uint8_t>(buf).first(n))) return rc;
    ZELKLogMessage(kDebug, "%s: Updating Region=0x%X to HBA port %d...", name, region, d->DeviceNumber);
    // A copy that did not read back as stamped has its bytes as read back: a
    // failed write, not a corrupt copy for the pair to replace by its twin.
    if (int32_t rc = write_copy(name, d, region, buf, as_read, DisableReset))
        return rc == VPD_CORRUPTED ? VPD_STAMP_WRITE_FAILED : rc;
    // Only a verified write fills the restore buffer. It receives the whole stamped region,
    // clipped or zero-padded to `size`.
    copy_out(buf, restore, size);
    return 0;
}

using StampOne = std::function<int32_t(uint32_t region, uint8_t *restore)>;

int32_t update_and_restore_pair(const char *name, const char *kind, SDMDevice *d, uint32_t copy0, uint32_t copy1,
                                uint32_t size, uint16_t DisableReset, const StampOne &one) {
    // This buffer holds the stamped image of whichever copy succeeded, which is then written over
    // its broken twin.
    Bytes restore(size, 0);
    // A restore that does not read back as written leaves the copy as it
    // was, not torn, for a rerun to restore again.
    auto put = [&](uint32_t region) {
        Bytes old;
        // The pre-image is cut to `size`. A copy that cannot be read, or is shorter than `size`,
        // gives an empty pre-image to the verified write.
        if (read_whole(d, region, size, old) != 0 || old.size() < size) old.clear();
        else old.resize(size);
        uint32_t st = WriteRegionVerified(d, region, restore.data(), size, old, [&](uint8_t *b, uint32_t n) {
            return AppUpdateOptionRomEx2(d, b, region, n, DisableReset);
        });
        return st == 0 || st == REGION_API_NOT_ACTIVATED;
    };
    // Copy 0 is always stamped first and fills `restore`. Copy 1 is stamped without one.
    int32_t rc = one(copy0, restore.data());
    if (rc == 0) {
        int32_t rc1 = one(copy1, nullptr);
        // A blank copy 1 keeps the result at 0.
        if (rc1 == VPD_BLANK) {
            ZELKLogMessage(kDebug, "%s: %s VPD 1 is blank and will not be updated.  This is a single port CNA!", name,
                           kind);
        } else if (rc1 == VPD_CORRUPTED) {
            ZELKLogMessage(kDebug, "%s: %s VPD 1 appears to be corrupted. Now try to restore from %s VPD 0...", name,
                           kind, kind);
            // Copy 1 is overwritten with copy 0's stamped image. The pair succeeds only if that
            // write verifies.
            rc = put(copy1) ? 0 : VPD_CORRUPTED;
        } else {
            rc = rc1;
        }
    } else if (rc == VPD_CORRUPTED || rc == VPD_BLANK) {
        ZELKLogMessage(kDebug, "%s: Detected corrupted or blank %s VPD 0. Now try to restore from %s VPD 1...", name,
                       kind, kind);
        // The buffer is cleared so that only copy 1's stamped bytes can land on copy 0.
        std::fill(restore.begin(), restore.end(), 0);
        // If copy 1 also fails, the result stays copy 0's code. For example, copy 0 corrupted and
        // copy 1 stamped cleanly means copy 1's image is written to copy 0, and the pair returns
        // 0.
        if (one(copy1, restore.data()) != 0) {
            ZELKLogMessage(kDebug, "%s: Unable to restore %s VPD 0...", name, kind);
        } else if (put(copy0)) {
            ZELKLogMessage(kDebug, "%s: Restore %s VPD 0 completes successfully!", name, kind);
            // If the write to copy 0 does not verify, the result stays copy 0's VPD_CORRUPTED or
            // VPD_BLANK.
            rc = 0;
        }
    }
    ZELKLogMessage(kDebug, "%s: Exit, status=%d", name, rc);
    return rc;
}

}  // namespace

int32_t UpdateNicVpdRegion(SDMDevice *pDevice, std::span<const uint8_t> pFlashImageFileBuffer, uint32_t iRegionNo,
                           uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset) {
    constexpr const char *name = "UpdateNicVpdRegion";
    if (!pDevice) {
        ZELKLogMessage(kDebug, "UpdateNicVpdRegion: pDevice is NULL");
        return 8;
    }
    // Only the two NIC copies are accepted; any other region returns VPD_STAMP_NIC_REGION.
    if (iRegionNo != 0x2C && iRegionNo != 0x2D) {
        ZELKLogMessage(kDebug, "UpdateNicVpdRegion: Detected invalid region number, iRegionNo=0x%X", iRegionNo);
        return VPD_STAMP_NIC_REGION;
    }
    // The stamped window is 512 bytes for TRC types up to 15 and 1024 above, never more than
    // `iVpdSize`. For example, TRC type 20 with `iVpdSize` 0x800 gives 1024.
    const uint32_t working = std::min<uint32_t>(iVpdSize, CoreGetTRCType(pDevice) <= 15 ? 512 : 1024);
    char mb[kField] = {};
    // The multiboot text comes from the image file's header rather than from a version set. `mb`
    // is zeroed so the stamped field is zero-padded.
    ILT_Header_GetImageVersionNoSeparator(pFlashImageFileBuffer, mb);
    ZELKLogMessage(kDebug, "UpdateNicVpdRegion: multibootImageVersion=%s", mb);
    // An empty `before` span means the NIC copy is always stamped from the device read.
    int32_t rc = stamp_copy(name, pDevice, iRegionNo, iVpdSize, working, {}, pReturnVpdForRestore, DisableReset,
                            [&](std::span<uint8_t> vpd) {
                                // Here an absent RM and V9 is a failure, so a NIC copy with
                                // neither keyword is not written.
                                int32_t r = stamp_multiboot(vpd, mb);
                                if (r) ZELKLogMessage(kDebug, "UpdateNicVpdRegion: UpdateVpdField failed, returns %d", r);
                                return r;
                            });
    if (rc == 0 && pReturnVpdForRestore) ZELKLogMessage(kDebug, "UpdateNicVpdRegion: VPD data was saved for restore!");
    return rc;
}

int32_t UpdateFCVpdRegion(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iRegionNo,
                          uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset,
                          std::span<const uint8_t> pCopyBefore) {
    constexpr const char *name = "UpdateFCVpdRegion";
    if (!pDevice) return 8;
    // Only the two FC copies are accepted; others return VPD_STAMP_FC_REGION.
    if (iRegionNo != 0x14 && iRegionNo != 0x16) {
        ZELKLogMessage(kDebug, "UpdateFCVpdRegion: Detected invalid region number, iRegionNo=0x%X", iRegionNo);
        return VPD_STAMP_FC_REGION;
    }
    if (!pVersions) return VPD_MALFORMED;
    // The working window equals `iVpdSize`, so the whole requested length is checked and stamped,
    // up to the region's size.
    return stamp_copy(name, pDevice, iRegionNo, iVpdSize, iVpdSize, pCopyBefore, pReturnVpdForRestore, DisableReset,
                      [&](std::span<uint8_t> vpd) {
                          // The edit runs in order: V1 to V5 first, then RM or V9, then VV. The
                          // first failure ends it before any write.
                          if (int32_t r = stamp_components(name, vpd, *pVersions)) return r;
                          char mb[kField];
                          VpdMultibootVersion(pVersions->NewMultibootVersionMajor, pVersions->NewMultibootVersionMinor,
                                              pVersions->NewMultibootVersionSubMinor, mb);
                          if (int32_t r = stamp_multiboot(vpd, mb)) {
                              ZELKLogMessage(kDebug, "UpdateFCVpdRegion: Failed to update Flash Image Version, status=%d", r);
                              return r;
                          }
                          // The installed-version reader takes VV first: a copy that
                          // has it gets it, or the adapter would read as old forever.
                          return stamp_dell(name, vpd, *pVersions);
                      });
}

int32_t UpdateAndRestoreNicVpds(SDMDevice *pDevice, std::span<const uint8_t> pFlashImageFileBuffer, uint32_t iVpdSize,
                                uint16_t DisableReset) {
    if (!pDevice) return 8;
    // Region 0x2C is copy 0, the source of the restore buffer, and 0x2D is copy 1.
    return update_and_restore_pair("UpdateAndRestoreNicVpds", "NIC", pDevice, 0x2C, 0x2D, iVpdSize, DisableReset,
                                   [&](uint32_t region, uint8_t *restore) {
                                       return UpdateNicVpdRegion(pDevice, pFlashImageFileBuffer, region, iVpdSize,
                                                                 restore, DisableReset);
                                   });
}

int32_t UpdateAndRestoreFCVpds(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                               uint16_t DisableReset, const std::map<uint32_t, std::vector<uint8_t>> *pCopiesBefore) {
    if (!pDevice) return 8;
    // Region 0x14 is copy 0 and 0x16 is copy 1.
    return update_and_restore_pair("UpdateAndRestoreFCVpds", "FC", pDevice, 0x14, 0x16, iVpdSize, DisableReset,
                                   [&](uint32_t region, uint8_t *restore) {
                                       // With no map, or no entry for this region, the span stays
                                       // empty and the copy is stamped from the device read. An
                                       // entry whose size differs from the region is also ignored
                                       // by stamp_copy.
                                       std::span<const uint8_t> before;
                                       if (pCopiesBefore)
                                           if (const auto it = pCopiesBefore->find(region); it != pCopiesBefore->end())
                                               before = it->second;
                                       return UpdateFCVpdRegion(pDevice, pVersions, region, iVpdSize, restore,
                                                                DisableReset, before);
                                   });
}
