// Installed versions of converged adapters.
#include "common/src/drivers/cnaoptionrom.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/core/core_fwsvc.h"
#include "common/core/core_trc.h"
#include "common/core/core_util.h"
#include "common/src/image/firmware.h"
#include "common/src/image/flt.h"
#include "common/src/image/ilt.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/image/vpd.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Every message in this file is logged at this debug level.
constexpr int kDebug = ZELK_MSG_DEBUG;
// Size of the zeroed buffer that one VPD keyword is read into, terminator included.
constexpr int32_t kVpdText = 256;

// The decimal value of at most `n` characters from `at` (digits only; none: 0).
uint8_t digits_at(const std::string &t, size_t at, size_t n) {
    // Reading stops at the end of the text, after n characters, or at the first non-digit. The
    // value is cut to 8 bits, so "300" becomes 44. For t = "12.34", digits_at(t, 0, 2) gives 12
    // and digits_at(t, 3, 2) gives 34.
    unsigned v = 0;
    for (size_t i = at; i < t.size() && i < at + n && t[i] >= '0' && t[i] <= '9'; ++i) v = v * 10 + unsigned(t[i] - '0');
    return static_cast<uint8_t>(v);
}

// One keyword of the port's VPD into a zeroed text; the read's status.
int32_t vpd_text(SDMDevice *d, const char *key, std::string &out) {
    // When the read fails, out is cleared, so the parsers below see an empty text and report 0 for
    // every field.
    char text[kVpdText] = {};
    int32_t rc = retrieveSpecificVpdField(d, key, text, kVpdText);
    out = rc == 0 ? text : "";
    return rc;
}

}  // namespace

void CnaVersionPair(const char *text, uint8_t *major, uint8_t *minor) {
    // A null text counts as empty and gives 0.0. "03.21" gives major 3 and minor 21, since the
    // minor digits are taken from offset 3.
    const std::string t = text ? text : "";
    *major = digits_at(t, 0, 2);
    *minor = digits_at(t, 3, 2);
}

void CnaFirmwareVersion(const char *text, uint8_t *major, uint8_t *minor, uint8_t *sub) {
    const std::string t = text ? text : "";
    // Eight characters is the "MM.mm.ss" form with two digits per field. Eleven characters is
    // "MMM.mmm.sss" with three digits, where a field above 255 wraps through digits_at.
    if (t.size() == 8) {
        *major = digits_at(t, 0, 2), *minor = digits_at(t, 3, 2), *sub = digits_at(t, 6, 2);
        return;
    }
    if (t.size() == 11) {
        *major = digits_at(t, 0, 3), *minor = digits_at(t, 4, 3), *sub = digits_at(t, 8, 3);
        return;
    }
    ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Detected Firmware Version in variable length format!");
    // Any other length is split at dots, and each piece is parsed with strtoul. For "8.1.20" the
    // pieces are "8", "1" and "20". For "8.1", the third pass starts at 4, past the size of 3, so
    // it takes an empty piece and gives 0. The at <= size test is what keeps substr from throwing
    // there.
    uint8_t *parts[3] = {major, minor, sub};
    size_t at = 0;
    for (uint8_t *p : parts) {
        const size_t dot = t.find('.', at);
        const std::string part = at <= t.size() ? t.substr(at, dot == std::string::npos ? std::string::npos : dot - at) : "";
        *p = static_cast<uint8_t>(std::strtoul(part.c_str(), nullptr, 10));
        // After the last dot, at moves one past the end, so every later field reads as empty.
        at = dot == std::string::npos ? t.size() + 1 : dot + 1;
    }
}

void CnaMultibootVersion(const char *text, uint8_t *major, uint8_t *minor, uint8_t *sub) {
    // Only the digits are kept, so punctuation does not matter. "01.02.03" becomes "010203", which
    // gives 1, 2 and 3. A null text gives 0.0.0.
    std::string d;
    for (const char *p = text; p && *p; ++p)
        if (*p >= '0' && *p <= '9') d += *p;
    *major = digits_at(d, 0, 2);
    *minor = digits_at(d, 2, 2);
    *sub = digits_at(d, 4, 2);
}

int32_t getMBImageVersionInFirmwareFromAdapter(SDMDevice *pDevice, MultibootVersions *pVersions) {
    ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: Enter...");
    // Returns 8 with no device and 286 for a virtual port. A TRC type outside 10..12 returns 0 and
    // leaves pVersions untouched.
    if (!pDevice) return 8;
    if (isVirtualPortHBA(pDevice)) return 286;
    const int32_t trc = CoreGetTRCType(pDevice);
    if (trc < 10 || trc > 12) {
        ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: return %d", 0);
        return 0;
    }
    // This is the assumed size of region 1 when the size query fails. GetOptionROMRegionSize
    // overwrites it on success.
    uint32_t size = trc == 12 ? 0x80000 : 0x40000;
    std::vector<uint8_t> block;
    // When the region size is known, the whole region is read and the block is cut out at
    // MBI_BLOCK_OFFSET. When the size is not known, only MBI_BLOCK_SIZE bytes at that offset are
    // read directly from the option ROM.
    if (GetOptionROMRegionSize(pDevice, 1, &size) == 0) {
        // The block lies at a fixed offset of the region: a shorter region holds none.
        if (size < MBI_BLOCK_OFFSET + MBI_BLOCK_SIZE) {
            ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: region 0x1 of 0x%x bytes too short", size);
            return 36;
        }
        std::vector<uint8_t> region(size);
        uint32_t got = 0;
        int32_t rc = GetOptionROMRegionData(pDevice, region.data(), 1, &got, size);
        ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: sdmResult = %d (Region=0x%x, Size=0x%x)", rc, 1,
                       size);
        // A failed read is no version: the caller shows none rather than 0.0.0.
        if (rc != 0) return rc;
        // The length check above keeps this copy inside the region that was read.
        block.assign(region.begin() + MBI_BLOCK_OFFSET, region.begin() + MBI_BLOCK_OFFSET + MBI_BLOCK_SIZE);
    } else {
        ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: regionBeg=0x%x, regionEnd=0x%x size=0x%x",
                       MBI_BLOCK_OFFSET, 0xCFFFF, MBI_BLOCK_SIZE);
        block.assign(MBI_BLOCK_SIZE, 0);
        SD_UINT32 st = SDGetOptionRomOffset(pDevice->DeviceHandle, 0, block.data(), MBI_BLOCK_SIZE, MBI_BLOCK_OFFSET);
        // A failed direct read is reported as 36, the same status as a region too short to hold
        // the block.
        if (st != 0) {
            ZELKLogMessage(kDebug, "failed 0x%x (%s)", st, api_error_text(st));
            return 36;
        }
    }
    // The block is decoded into the Existing multiboot fields; the other fields of pVersions are
    // left alone.
    getMBImageVersionInFirmware(block, pVersions);
    ZELKLogMessage(kDebug, "getMBImageVersionInFirmwareFromAdapter: return %d", 0);
    return 0;
}

int32_t GetExistingCNAFlashImageVersions(SDMDevice *pDevice, MultibootVersions *pVersions) {
    ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Enter");
    // The source of the installed versions depends on the TRC type. Types 10..12 read the option
    // ROM block, types 25 and above read the flash memo block, and all others read VPD keywords.
    if (!pDevice) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: HBA %d - %s, TRC type %d", pDevice->DeviceNumber,
                   pDevice->DeviceNodeProperty.Model, trc);
    MultibootVersions scratch{};
    // A null pVersions is allowed: the versions are then gathered into a local record that is
    // discarded.
    MultibootVersions &v = pVersions ? *pVersions : scratch;
    if (trc >= 10 && trc <= 12) {
        // The status here can also be 286 for a virtual port, or 36 when the ROM block is
        // unreadable.
        int32_t rc = getMBImageVersionInFirmwareFromAdapter(pDevice, &v);
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: getMBImageVersionInFirmwareFromAdapter() return %d\n",
                       rc);
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: %d.%02d.%02d", v.ExistingMultibootVersionMajor,
                       v.ExistingMultibootVersionMinor, v.ExistingMultibootVersionSubMinor);
        return rc;
    }
    if (trc >= 25) {
        SFlashMemoBlock m{};
        int32_t rc = GetAdapterFlashMemoBlock(pDevice, &m);
        // When the memo block cannot be read, the multiboot fields keep their previous values and
        // the status is returned.
        if (rc == 0) {
            v.ExistingMultibootVersionMajor = m.mbi_ver.major;
            v.ExistingMultibootVersionMinor = m.mbi_ver.minor;
            v.ExistingMultibootVersionSubMinor = m.mbi_ver.sub;
        }
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: %d%02d%02d", v.ExistingMultibootVersionMajor,
                       v.ExistingMultibootVersionMinor, v.ExistingMultibootVersionSubMinor);
        return rc;
    }
    std::string t;
    // A missing component keyword is only logged. Its fields parse as 0, and it does not affect
    // the returned status.
    if (int32_t rc = vpd_text(pDevice, "V1", t))
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Failed to retrieve FC EFI Driver Version from VPD, status=%d", rc);
    CnaVersionPair(t.c_str(), &v.ExistingEFIVersionMajor, &v.ExistingEFIVersionMinor);
    if (int32_t rc = vpd_text(pDevice, "V3", t))
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Failed to retrieve FC Firmware Version from VPD, status=%d", rc);
    CnaFirmwareVersion(t.c_str(), &v.ExistingRiscFwVersionMajor, &v.ExistingRiscFwVersionMinor,
                       &v.ExistingRiscFwVersionSubMinor);
    if (int32_t rc = vpd_text(pDevice, "V4", t))
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Unable to retrieve FC BIOS Version from VPD, status=%d", rc);
    CnaVersionPair(t.c_str(), &v.ExistingBiosVersionMajor, &v.ExistingBiosVersionMinor);
    if (int32_t rc = vpd_text(pDevice, "V5", t))
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Unable to retrieve FC FCODE Version from VPD, status=%d", rc);
    CnaVersionPair(t.c_str(), &v.ExistingFCodeVersionMajor, &v.ExistingFCodeVersionMinor);
    // The multiboot version is tried from VV, then RM, then V9. The first keyword that reads wins.
    // rc ends up as the status of the last attempt, and that becomes the function's result.
    int32_t rc = vpd_text(pDevice, "VV", t);
    if (rc) {
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Unable to retrieve Dell Multiboot Version from VPD, status=%d", rc);
        rc = vpd_text(pDevice, "RM", t);
    }
    if (rc) {
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Unable to retrieve Multiboot Version (RM) from VPD, status=%d", rc);
        rc = vpd_text(pDevice, "V9", t);
        if (rc)
            ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Unable to retrieve Multiboot Version (V9) from VPD, status=%d", rc);
    }
    // Multiboot fields are written only when one of the three keywords was read.
    if (rc == 0) {
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Multiboot Version=%s", t.c_str());
        CnaMultibootVersion(t.c_str(), &v.ExistingMultibootVersionMajor, &v.ExistingMultibootVersionMinor,
                            &v.ExistingMultibootVersionSubMinor);
        ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: %d.%02d.%02d", v.ExistingMultibootVersionMajor,
                       v.ExistingMultibootVersionMinor, v.ExistingMultibootVersionSubMinor);
    }
    ZELKLogMessage(kDebug, "GetExistingCNAFlashImageVersions: Exit, status=%d", rc);
    return rc;
}

int32_t CompareCNAFlashImageVersion(const MultibootVersions *pVersions) {
    // Both versions are written as zero-padded two-digit fields and compared as text. For example,
    // installed 1.2.3 gives "010203" and new 1.10.0 gives "011000". The result is positive when
    // the image is newer, negative when it is older, and 0 when they are equal.
    if (!pVersions) return 0;
    char installed[16], image[16];
    std::snprintf(installed, sizeof installed, "%02d%02d%02d", pVersions->ExistingMultibootVersionMajor,
                  pVersions->ExistingMultibootVersionMinor, pVersions->ExistingMultibootVersionSubMinor);
    std::snprintf(image, sizeof image, "%02d%02d%02d", pVersions->NewMultibootVersionMajor,
                  pVersions->NewMultibootVersionMinor, pVersions->NewMultibootVersionSubMinor);
    return std::strcmp(image, installed);
}

int32_t DisplayFlashComponentVersions(const MultibootVersions *p) {
    // Prints only the New fields of the image's component versions and always returns 0, including
    // for null.
    if (!p) return 0;
    scfxPrint("BIOS version       : %d.%02d", p->NewBiosVersionMajor, p->NewBiosVersionMinor);
    scfxPrint("FCode version      : %d.%02d", p->NewFCodeVersionMajor, p->NewFCodeVersionMinor);
    scfxPrint("UEFI version       : %d.%02d", p->NewEFIVersionMajor, p->NewEFIVersionMinor);
    scfxPrint("Firmware version   : %d.%02d.%02d", p->NewRiscFwVersionMajor, p->NewRiscFwVersionMinor,
              p->NewRiscFwVersionSubMinor);
    scfxPrint("PXE Boot version   : %d.%02d", p->NewPxeBootVersionMajor, p->NewPxeBootVersionMinor);
    scfxPrint("NIC FCode version  : %d.%02d", p->NewNicFCodeVersionMajor, p->NewNicFCodeVersionMinor);
    scfxPrint("NIC EFI version    : %d.%02d", p->NewNicEfiVersionMajor, p->NewNicEfiVersionMinor);
    scfxPrint("MPI version        : %d.%02d.%02d", p->NewMpiFwVersionMajor, p->NewMpiFwVersionMinor,
              p->NewMpiFwVersionSubMinor);
    scfxPrint("EDC version        : %d.%02d.%02d", p->NewEdcFwVersionMajor, p->NewEdcFwVersionMinor,
              p->NewEdcFwVersionSubMinor);
    return 0;
}

int32_t PrintCNAFlashImageVersionFromAdapter(SDMDevice *pDevice) {
    scfxPrint("Converged Flash Image Version:");
    if (!pDevice) return 8;
    // TRC types other than 15 get an extra N/A line before the looked-up version is printed.
    if (CoreGetTRCType(pDevice) != 15) scfxPrint("\tCurrent Version: N/A");
    MultibootVersions v{};
    int32_t rc = GetExistingCNAFlashImageVersions(pDevice, &v);
    // The installed version is printed as vMMmmss only when the lookup returned 0.
    if (rc == 0)
        scfxPrint("\tCurrent Version: v%02d%02d%02d\n", v.ExistingMultibootVersionMajor, v.ExistingMultibootVersionMinor,
                  v.ExistingMultibootVersionSubMinor);
    else
        scfxPrint("\tCurrent Version: N/A\n");
    return rc;
}

int32_t GetExistingAndNewFlashImageVersions(SDMDevice *pDevice, const char *pFlashImageFile,
                                            MultibootVersions *pVersions) {
    // Returns 115 for a null record or when the file buffer cannot be allocated, and 1 when the
    // file cannot be read. The status of the installed-version lookup is logged but never
    // returned.
    if (!pVersions) return 115;
    const int32_t installed = GetExistingCNAFlashImageVersions(pDevice, pVersions);
    ZELKLogMessage(kDebug, "GetExistingAndNewFlashImageVersions: installed versions, status=%d", installed);
    uint8_t *raw = nullptr;
    int32_t size = 0;
    const int rc = CoreReadFileToBuffer(&raw, pFlashImageFile, &size);
    if (rc == -17) return 115;
    if (rc != 0) return 1;
    // The buffer is released with free on every return below, as CoreReadFileToBuffer requires.
    std::unique_ptr<uint8_t, decltype(&std::free)> owned(raw, &std::free);
    std::span<const uint8_t> image(raw, static_cast<size_t>(size));
    // A PLDM package is skipped past its header, so that the ILT header sits at offset 0.
    if (CoreIsPLDMFwImage(image)) image = image.subspan(CoreGetPLDMFwImageHeaderSize(image));
    // A nonzero status from the build-date read is returned as is, and the image version is then
    // not filled in.
    if (int st = GetILTImageBuildDate(image, pVersions)) return st;
    ILT_Header_t h{};
    core_rec_read(image, 0, h);
    // The new multiboot version is taken from the first three bytes of the ILT header's
    // imageVersion.
    pVersions->NewMultibootVersionMajor = h.imageVersion[0];
    pVersions->NewMultibootVersionMinor = h.imageVersion[1];
    pVersions->NewMultibootVersionSubMinor = h.imageVersion[2];
    return 0;
}

int32_t GetFlashImageVersionPreUpdateInfo(SDMDevice *pDevice, const char *pFileName,
                                          MultibootVersions *pMultibootVersions) {
    // An unreadable file (1) becomes -1. Any other failure becomes -2, including a null record,
    // which comes back as 115 before the dereference below.
    const int32_t rc = GetExistingAndNewFlashImageVersions(pDevice, pFileName, pMultibootVersions);
    if (rc == 1) return -1;
    if (rc != 0) return -2;
    const MultibootVersions &v = *pMultibootVersions;
    const bool same = v.ExistingMultibootVersionMajor == v.NewMultibootVersionMajor &&
                      v.ExistingMultibootVersionMinor == v.NewMultibootVersionMinor &&
                      v.ExistingMultibootVersionSubMinor == v.NewMultibootVersionSubMinor;
    ZELKLogMessage(kDebug,
                   same ? "GetFlashImageVersionPreUpdateInfo: Updating from the current version v%02d%02d%02d to the "
                          "same version v%02d%02d%02d"
                        : "GetFlashImageVersionPreUpdateInfo: Updating from the current version v%02d%02d%02d to the "
                          "new version v%02d%02d%02d",
                   v.ExistingMultibootVersionMajor, v.ExistingMultibootVersionMinor, v.ExistingMultibootVersionSubMinor,
                   v.NewMultibootVersionMajor, v.NewMultibootVersionMinor, v.NewMultibootVersionSubMinor);
    // Returns 0 when the installed and new versions match field by field, and 1 otherwise, whether
    // the new version is higher or lower.
    return same ? 0 : 1;
}
