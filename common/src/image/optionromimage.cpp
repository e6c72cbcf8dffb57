// Per-family image validation, image versions and the stamped table copy.
#include "common/src/image/optionromimage.h"

#include <algorithm>
#include <ctime>

#include "common/core/core_optrom.h"
#include "common/src/image/firmware.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/shell/output.h"
#include "common/src/image/pciheader.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"

namespace {

// Every message this file logs goes out at this one debug level.
constexpr int kDebug = ZELK_MSG_DEBUG;

// The number of region entries (the timestamp entry left out).
int region_entries(ilt_bytes image) { return std::max(0, int(ILT_Header_GetNumOfRegionEntries(image)) - 1); }

// The one filter of the counts and the walks: the card-type masks share a bit
// (the swap bit left out of both) or the region's mask is 0; where a chip filter
// applies, the region's revision is 0 or the adapter's.
bool meant_for(const ILT_Region_t &r, short cardType, bool chip_filter, uint16_t chipRev) {
    // The short card type is cast to 16 bits unsigned, so a value of -1 is compared as 0xFFFF.
    return CardTypeComapre(r.swapModeCardType, static_cast<uint16_t>(cardType)) &&
           (!chip_filter || HwRevComapre(chipRev, r.chipRev));
}

// Indexes the lookup cannot resolve are skipped and not counted. The count is the number of
// entries that would pass the walk's filter with the same arguments.
uint16_t count_for(ilt_bytes image, short cardType, bool chip_filter, uint16_t chipRev) {
    uint16_t n = 0;
    const int entries = region_entries(image);
    for (int i = 0; i < entries; ++i) {
        auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        if (e && meant_for(*e, cardType, chip_filter, chipRev)) ++n;
    }
    return n;
}

// The walk skeleton: every entry once, the family's check on those meant for
// the adapter; the count, or the first non-zero result.
template <typename Check>
int walk(const char *name, ilt_bytes image, short cardType, bool chip_filter, uint16_t chipRev, Check &&check) {
    // Every family check returns 0 or a negative code. A caller therefore reads a negative result
    // as a failure and any other result as the number of entries checked; an image with no
    // matching entry gives 0.
    int validated = 0;
    const int entries = region_entries(image);
    for (int i = 0; i < entries; ++i) {
        auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        if (!e || !meant_for(*e, cardType, chip_filter, chipRev)) continue;
        // The walk stops at the first failing entry: later entries go unchecked, and the version
        // record keeps whatever the earlier ones wrote.
        if (int r = check(*e); r != 0) {
            ZELKLogMessage(kDebug, "%s: Validated failed!", name);
            return r;
        }
        ++validated;
    }
    return validated;
}

void record_image_version(const ILT_Header_t &h, MultibootVersions &v) {
    v.NewMultibootVersionMajor = h.imageVersion[0];
    v.NewMultibootVersionMinor = h.imageVersion[1];
    v.NewMultibootVersionSubMinor = h.imageVersion[2];
}

void record_build_date(const ILT_Header_t &h, MultibootVersions &v) {
    v.ImageBuildMonth = h.imageBuildMonth;
    v.ImageBuildDay = h.imageBuildDay;
    v.ImageBuildYear = h.imageBuildYear;
}

// Only the Varno and Tolva walks call this; the Pruna, first converged and R7K walks leave these
// members as the caller had them.
void record_ffv(const ILT_Header_t &h, MultibootVersions &v) {
    v.NewFFVersionMajor = h.ffvMajor;
    v.NewFFVersionMinor = h.ffvMinor;
    v.NewFFVrsionSubBuild = h.ffvSubminor;
    v.NewFFVrsionBuild = h.ffvBuild;
}

// Covers everything the Gresk and generic walks take from the header for their record; the Gresk
// walk sets the table version and activation level itself.
void record_generic(const ILT_Header_t &h, FlashComponentVersion &v) {
    v.ImageMajorVersion = h.imageVersion[0];
    v.ImageMinorVersion = h.imageVersion[1];
    v.ImageSubMinorVersion = h.imageVersion[2];
    v.FFVMajorVersion = h.ffvMajor;
    v.FFVMinorVersion = h.ffvMinor;
    v.FFVSubMinorVersion = h.ffvSubminor;
    v.FFVBuildVersion = h.ffvBuild;
    v.ImageBuildMonth = h.imageBuildMonth;
    v.ImageBuildDay = h.imageBuildDay;
    v.ImageBuildYear = h.imageBuildYear;
}

// Returns the header by value, read from offset 0 into a zeroed struct, so callers keep a local
// copy and never a pointer into the image.
ILT_Header_t header_of(ilt_bytes image) {
    ILT_Header_t h{};
    core_rec_read(image, 0, h);
    return h;
}

// The boot-code kind of a product line and function. The region checks pass it to the validators,
// and row_for compares against it to pick a version row.
uint16_t kind_of(dv_line line, dv_function fn) { return dv_boot_kind(line, fn); }

void unrecognized(const char *name) {
    ZELKLogMessage(kDebug, "%s: Unrecognized Image Type...", name);
}

}  // namespace

// ---------------------------------------------------------------------------
// Card type and counts

short ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(ilt_bytes image, uint32_t subsysDeviceId,
                                                      uint32_t subsysVendorId) {
    // Delegates to the shared card-list lookup with the Varno card-list signature check.
    return ilt_card_type_lookup("ILT_VarnoCardTypeList_GetMyCardTypeFromCardList", image, subsysDeviceId,
                                subsysVendorId, ILT_VarnoCardTypeList_CompareSignature);
}

// No chip filter: entries of any revision count when their card-type mask matches.
uint16_t HowManyImagesForCardType(ilt_bytes image, short cardType) { return count_for(image, cardType, false, 0); }

// Counts only entries whose revision is 0 or adapterChipRev, the same filter the Varno, Pruna,
// Tolva and Gresk walks use.
uint16_t HowManyImagesForCardTypeGeneric(ilt_bytes image, short cardType, uint16_t adapterChipRev) {
    return count_for(image, cardType, true, adapterChipRev);
}

// ---------------------------------------------------------------------------
// Boot-code readers

namespace {

// A member pair of a version record, by the stem of its names.
template <typename Rec> struct vpair {
    // Pointers to members let one row table serve both record types; a null major marks a code
    // type the kind does not serve.
    uint8_t Rec::*major = nullptr;
    uint8_t Rec::*minor = nullptr;
};
using mv = MultibootVersions;
using fcv = FlashComponentVersion;
constexpr vpair<mv> PxeBoot{&mv::NewPxeBootVersionMajor, &mv::NewPxeBootVersionMinor};
constexpr vpair<mv> NicFCode{&mv::NewNicFCodeVersionMajor, &mv::NewNicFCodeVersionMinor};
constexpr vpair<mv> NicEfi{&mv::NewNicEfiVersionMajor, &mv::NewNicEfiVersionMinor};
constexpr vpair<mv> Bios{&mv::NewBiosVersionMajor, &mv::NewBiosVersionMinor};
constexpr vpair<mv> FCode{&mv::NewFCodeVersionMajor, &mv::NewFCodeVersionMinor};
constexpr vpair<mv> EFI{&mv::NewEFIVersionMajor, &mv::NewEFIVersionMinor};
constexpr vpair<mv> iSCSIBios{&mv::NewiSCSIBiosVersionMajor, &mv::NewiSCSIBiosVersionMinor};
constexpr vpair<mv> iSCSIFCode{&mv::NewiSCSIFCodeVersionMajor, &mv::NewiSCSIFCodeVersionMinor};
constexpr vpair<mv> iSCSIEfi{&mv::NewiSCSIEfiVersionMajor, &mv::NewiSCSIEfiVersionMinor};
constexpr vpair<mv> FCoEBios{&mv::NewFCoEBiosVersionMajor, &mv::NewFCoEBiosVersionMinor};
constexpr vpair<mv> FCoEFCode{&mv::NewFCoEFCodeVersionMajor, &mv::NewFCoEFCodeVersionMinor};
constexpr vpair<mv> FCoEEFI{&mv::NewFCoEEFIVersionMajor, &mv::NewFCoEEFIVersionMinor};
// Both members are null. Its one use is the PXE slot of the first converged FCoE row, so a PXE
// image in that boot code stops the read with BOOTCODE_KIND_NOT_SERVED.
constexpr vpair<mv> None{};

// The pairs of one kind by code type: x86 BIOS (0), FCode (1), PXE (2), EFI (3);
// a pair without members is not served.
template <typename Rec> struct kind_row {
    // Indexed by the PCI data structure's code type.
    vpair<Rec> by_code[4];
};

constexpr kind_row<mv> kNic{{PxeBoot, NicFCode, PxeBoot, NicEfi}};
constexpr kind_row<mv> kFirstFcoe{{Bios, FCode, None, EFI}};
constexpr kind_row<mv> kFcMembers{{Bios, FCode, Bios, EFI}};
constexpr kind_row<mv> kIscsi{{iSCSIBios, iSCSIFCode, iSCSIBios, iSCSIEfi}};
// Every code type writes NicEfi, so after a full chain the pair holds the last image's version.
constexpr kind_row<mv> kNicPartition{{NicEfi, NicEfi, NicEfi, NicEfi}};
constexpr kind_row<mv> kFcoeMembers{{FCoEBios, FCoEFCode, FCoEBios, FCoEEFI}};
// Same layout as kFcMembers, but over FlashComponentVersion. Only the major and minor members are
// named, so sub-minor members stay as the record had them.
constexpr kind_row<fcv> kGenericFc{{{&fcv::BiosMajorVersion, &fcv::BiosMinorVersion},
                                    {&fcv::FCodeMajorVersion, &fcv::FCodeMinorVersion},
                                    {&fcv::BiosMajorVersion, &fcv::BiosMinorVersion},
                                    {&fcv::EFIMajorVersion, &fcv::EFIMinorVersion}}};

// The one reader skeleton: every image of the chain in turn, its version into
// the pair its kind and code type name. `row` is null for a kind not served.
template <typename Rec>
int read_versions(const char *name, const char *invalid_format, std::span<const uint8_t> bootcode, Rec *v,
                  uint16_t kind, const kind_row<Rec> *row) {
    // Stays BOOTCODE_UNREADABLE when the walk ends early without the callback failing; the
    // callback overwrites it when it refuses an image.
    int result = BOOTCODE_UNREADABLE;
    // Numbers only the images printed, starting at 0.
    int index = 0;
    core_rom_walk_end end = core_rom_walk(
        bootcode, [](size_t) { return true; },
        [&](const core_rom_image &img) {
            // The header reader takes only driver images of code types 0 to 3.
            Pci_Header_t h{};
            Pci_Data_t d{};
            // An unreadable header ends the walk as unreadable before the kind is looked at, so an
            // unserved kind is reported only once a header has been read.
            if (!GetHeaderAndData(bootcode.subspan(img.offset), &h, &d)) return (result = BOOTCODE_UNREADABLE), false;
            // A null row (kind not served) and a pair without members are treated alike: both are
            // logged with the caller's format, then give BOOTCODE_KIND_NOT_SERVED.
            const vpair<Rec> *p = row ? &row->by_code[img.data.codetype] : nullptr;
            if (!p || !p->major) {
                ZELKLogMessage(kDebug, invalid_format, name, kind);
                return (result = BOOTCODE_KIND_NOT_SERVED), false;
            }
            // With no record the chain is still walked, checked and printed; only the version
            // stores are skipped.
            if (v) {
                // Revision level byte 1 is the major and byte 0 the minor: bytes {0x05, 0x03} give
                // version 3.5.
                v->*(p->major) = img.data.revisionlevel[1];
                v->*(p->minor) = img.data.revisionlevel[0];
            }
            PrintDataStructure(&img.header, &img.data, index++);
            // Returning true moves the walk to the next image; the offset filter passed above
            // accepts every offset.
            return true;
        });
    // A chain that leaves the component, or a non-last image of length 0, is unreadable.
    return end == core_rom_walk_end::last ? BOOTCODE_READ : result;
}

template <typename Rec> struct kind_entry {
    dv_line line;
    dv_function fn;
    const kind_row<Rec> *row;
};

// Returns the row of the first entry whose line and function give this kind. A kind of 0 never
// matches, even if some pair maps to 0, so kind 0 is always not served.
const kind_row<mv> *row_for(std::initializer_list<kind_entry<mv>> rows, uint16_t kind) {
    for (const auto &r : rows)
        if (kind != 0 && kind_of(r.line, r.fn) == kind) return r.row;
    return nullptr;
}

// Every reader except GetImageVersions logs an unserved kind with this format.
constexpr const char *kInvalidShort = "%s: Invalid BOOTCODE Type %04X";

}  // namespace

// Serves only the first converged line's NIC and FCoE kinds; any other kind gets a null row.
int GetImageVersions(std::span<const uint8_t> b, MultibootVersions *v, uint16_t kind) {
    auto row = row_for({{DV_LINE_FIRST_CONVERGED, DV_FN_NIC, &kNic}, {DV_LINE_FIRST_CONVERGED, DV_FN_FCOE, &kFirstFcoe}},
                       kind);
    return read_versions("GetImageVersions", "%s: Invalid boot code type %04X", b, v, kind, row);
}

int GetR7KImageVersions(std::span<const uint8_t> b, MultibootVersions *v, uint16_t kind) {
    auto row = row_for({{DV_LINE_R7K, DV_FN_NIC, &kNic},
                        {DV_LINE_R7K, DV_FN_FCOE, &kFcMembers},
                        {DV_LINE_R7K, DV_FN_ISCSI, &kIscsi},
                        {DV_LINE_R7K, DV_FN_NIC_PARTITION, &kNicPartition}},
                       kind);
    return read_versions("GetR7KImageVersions", kInvalidShort, b, v, kind, row);
}

int GetVarnoImageVersions(std::span<const uint8_t> b, MultibootVersions *v, uint16_t kind) {
    auto row = row_for({{DV_LINE_VARNO, DV_FN_NIC, &kNic},
                        {DV_LINE_VARNO, DV_FN_FCOE, &kFcoeMembers},
                        {DV_LINE_VARNO, DV_FN_ISCSI, &kIscsi},
                        {DV_LINE_VARNO, DV_FN_FC, &kFcMembers}},
                       kind);
    return read_versions("GetVarnoImageVersions", kInvalidShort, b, v, kind, row);
}

int GetPrunaImageVersions(std::span<const uint8_t> b, MultibootVersions *v, uint16_t kind) {
    auto row = row_for({{DV_LINE_PRUNA, DV_FN_NIC, &kNic},
                        {DV_LINE_PRUNA, DV_FN_FCOE, &kFcoeMembers},
                        {DV_LINE_PRUNA, DV_FN_ISCSI, &kIscsi}},
                       kind);
    return read_versions("GetPrunaImageVersions", kInvalidShort, b, v, kind, row);
}

int GetTolvaImageVersions(std::span<const uint8_t> b, MultibootVersions *v, uint16_t kind) {
    // Tolva and the generic reader test membership in a fixed list instead of matching line and
    // function. A listed value gets the FC row; any other value gets none.
    const bool listed = dv_id_on_list(dv_tolva_bootcode_list, std::size(dv_tolva_bootcode_list), kind);
    return read_versions("GetTolvaImageVersions", kInvalidShort, b, v, kind, listed ? &kFcMembers : nullptr);
}

int GetImageBootCodesVersion(std::span<const uint8_t> b, FlashComponentVersion *v, uint16_t deviceId) {
    const bool listed = dv_id_on_list(dv_fc_bootcode_list, std::size(dv_fc_bootcode_list), deviceId);
    return read_versions("GetImageBootCodesVersion", kInvalidShort, b, v, deviceId, listed ? &kGenericFc : nullptr);
}

// Always returns 1, and the reader's result is not passed on. With a null region nothing is read,
// and the display then prints whatever the record already held.
int GetFCBootCodeVersion(ilt_bytes image, const ILT_Region_t *region, uint16_t deviceId, FlashComponentVersion *v) {
    if (region) GetImageBootCodesVersion(ilt_component(image, *region), v, deviceId);
    return 1;
}

// ---------------------------------------------------------------------------
// Boot-code validators

namespace {

using header_check = bool (*)(std::span<const uint8_t>, uint16_t);
template <typename Rec> using reader = int (*)(std::span<const uint8_t>, Rec *, uint16_t);

// Returns 1 to accept and 0 to refuse; the region checks turn 0 into their negative codes. The
// steps run in order: the PCI header check, then the version read (which fills v), then the
// locator check after the boot code's end.
template <typename Rec>
int validate_bootcode(const char *name, header_check headers, reader<Rec> read, bool locator, ilt_bytes image,
                      const ILT_Region_t *region, uint16_t kind, Rec *v) {
    // An empty image or a null region is refused, not accepted.
    if (image.empty() || !region) return 0;
    std::span<const uint8_t> c = ilt_component(image, *region);
    if (!headers(c, kind)) return 0;
    if (read(c, v, kind) != BOOTCODE_READ) return 0;
    // Only the first converged line and the R7K NIC, FCoE and iSCSI validators ask for the locator
    // check. The R7K partition validator and all Varno, Pruna, Tolva and Gresk ones stop here.
    if (!locator) return 1;
    std::optional<size_t> end = GetBootCodeEnd(c);
    // When the end of the boot code is not found, the locator is not checked and the component is
    // accepted.
    if (!end) return 1;
    if (!ValidateFLTLocator(c.subspan(*end))) {
        ZELKLogMessage(kDebug, "%s: Unable to validate FLTDS.", name);
        return 0;
    }
    return 1;
}

}  // namespace

// Each generated function passes its own name, as a string, for the log line of a failed locator
// check.
#define DV_BOOTCODE_VALIDATOR(fn, Rec, headers, readerfn, locator)                                            \
    int fn(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, Rec *v) {                             \
        return validate_bootcode<Rec>(#fn, headers, readerfn, locator, image, region, kind, v);               \
    }

DV_BOOTCODE_VALIDATOR(ValidateNICBootCode, MultibootVersions, ValidateNICPciHeaders, GetImageVersions, true)
DV_BOOTCODE_VALIDATOR(ValidateFCoEBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetImageVersions, true)
DV_BOOTCODE_VALIDATOR(ValidateR7KNICBootCode, MultibootVersions, ValidateNICPciHeaders, GetR7KImageVersions, true)
DV_BOOTCODE_VALIDATOR(ValidateR7KFCoEBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetR7KImageVersions, true)
DV_BOOTCODE_VALIDATOR(ValidateR7KiSCSIBootCode, MultibootVersions, ValidateiSCSIPciHeaders, GetR7KImageVersions,
                      true)
DV_BOOTCODE_VALIDATOR(ValidateR7KNICPartition, MultibootVersions, ValidateNICPartitionPciHeaders, GetR7KImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateVarnoNICBootCode, MultibootVersions, ValidateNICPciHeaders, GetVarnoImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateVarnoFCoEBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetVarnoImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateVarnoiSCSIBootCode, MultibootVersions, ValidateiSCSIPciHeaders, GetVarnoImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateVarnoFCBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetVarnoImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidatePrunaNICBootCode, MultibootVersions, ValidateNICPciHeaders, GetPrunaImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidatePrunaFCoEBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetPrunaImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidatePrunaiSCSIBootCode, MultibootVersions, ValidateiSCSIPciHeaders, GetPrunaImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateTolvaFCBootCode, MultibootVersions, ValidateFCoEPciHeaders, GetTolvaImageVersions,
                      false)
DV_BOOTCODE_VALIDATOR(ValidateGreskFCBootCode, FlashComponentVersion, ValidateFCoEPciHeaders,
                      GetImageBootCodesVersion, false)

#undef DV_BOOTCODE_VALIDATOR

// ---------------------------------------------------------------------------
// Region checks

int ValidateImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v) {
    // A null region and any unlisted type both give 0, so the walk counts them as validated;
    // unlisted types are logged first.
    if (!region) return 0;
    switch (region->regionType) {
    case 0x01:
        return ValidateRiscFirmwareImage(image, region, v) ? 0 : -9;
    case 0x07:
        // The kind is built from the line and function so that the reader's row lookup finds the
        // matching row.
        return ValidateFCoEBootCode(image, region, kind_of(DV_LINE_FIRST_CONVERGED, DV_FN_FCOE), v) ? 0 : -8;
    case 0x2E:
        return ValidateNICBootCode(image, region, kind_of(DV_LINE_FIRST_CONVERGED, DV_FN_NIC), v) ? 0 : -5;
    case 0x40:
        return ValidateMpiFirmwareImage(image, region, v) ? 0 : -6;
    case 0x41:
        return ValidateMpiConfigParamImage(image, region, v) ? 0 : -6;
    case 0x45:
        return ValidateEdcFirmwareImage(image, region, v) ? 0 : -7;
    default:
        unrecognized("ValidateImages");
        return 0;
    }
}

// rev reaches only the CRB init, bootloader, Pegtune and firmware validators; the R7K walk applies
// no chip filter to the entries themselves. Types 0x74 and 0x97 share one firmware check, 0x71 is
// accepted with a log line, and 0x81 is accepted silently.
int ValidateR7KImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v, uint16_t rev) {
    if (!region) return 0;
    switch (region->regionType) {
    case 0x07:
        return ValidateR7KFCoEBootCode(image, region, kind_of(DV_LINE_R7K, DV_FN_FCOE), v) ? 0 : -8;
    case 0x2E:
        return ValidateR7KNICBootCode(image, region, kind_of(DV_LINE_R7K, DV_FN_NIC), v) ? 0 : -5;
    case 0x4F:
        return ValidateR7KiSCSIBootCode(image, region, kind_of(DV_LINE_R7K, DV_FN_ISCSI), v) ? 0 : -8;
    case 0x70:
        return ValidateCRBinitImage(image, region, v, rev) ? 0 : -12;
    case 0x72:
        return ValidateBootloaderImage(image, region, v, rev) ? 0 : -10;
    case 0x73:
        return ValidatePegtuneImage(image, region, v, rev) ? 0 : -11;
    case 0x74:
    case 0x97:
        return ValidateR7KFirmwareImage(image, region, v, rev) ? 0 : -13;
    case 0x71:
        ZELKLogMessage(kDebug, "ValidateR7KImages: board configuration accepted");
        return 0;
    case 0x81:
        return 0;
    default:
        unrecognized("ValidateR7KImages");
        return 0;
    }
}

namespace {

// The regions the Varno and Pruna checks share.
bool varno_common(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v, int &result) {
    switch (region->regionType) {
    case 0x01:
        result = ValidateRiscFirmwareImageGeneric(image, region, v, FW_SUPPORTED_VARNO_FC) ? 0 : -9;
        return true;
    case 0xA4:
        // The FCoE firmware's version lands in the FC firmware members.
        result = ValidateRiscFirmwareImageGeneric(image, region, v, FW_SUPPORTED_FCOE) ? 0 : -9;
        return true;
    case 0x70:
        result = ValidateCRBinitImageGeneric(image, region, v) ? 0 : -12;
        return true;
    case 0x72:
        result = ValidateBootloaderImageGeneric(image, region, v) ? 0 : -10;
        return true;
    case 0x73:
        result = ValidatePegtuneImageGeneric(image, region, v) ? 0 : -11;
        return true;
    case 0x97:
        result = ValidateNicFirmwareImage(image, region, v) ? 0 : -13;
        return true;
    default:
        return false;
    }
}

}  // namespace

int ValidateVarnoImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v) {
    if (!region) return 0;
    int r = 0;
    if (varno_common(region, image, v, r)) return r;
    switch (region->regionType) {
    case 0x07:
        // A failed Varno FC boot code is reported as -5, the code the NIC boot code uses, not -8.
        return ValidateVarnoFCBootCode(image, region, kind_of(DV_LINE_VARNO, DV_FN_FC), v) ? 0 : -5;
    case 0x2E:
        return ValidateVarnoNICBootCode(image, region, kind_of(DV_LINE_VARNO, DV_FN_NIC), v) ? 0 : -5;
    case 0x4F:
        return ValidateVarnoiSCSIBootCode(image, region, kind_of(DV_LINE_VARNO, DV_FN_ISCSI), v) ? 0 : -8;
    case 0xA2:
        return ValidateVarnoFCoEBootCode(image, region, kind_of(DV_LINE_VARNO, DV_FN_FCOE), v) ? 0 : -8;
    default:
        unrecognized("ValidateVarnoImages");
        return 0;
    }
}

int ValidatePrunaImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v) {
    if (!region) return 0;
    int r = 0;
    if (varno_common(region, image, v, r)) return r;
    // Pruna has no 0x07 case, so FC boot code falls to the default and is accepted. 0xA3 and 0xB1
    // are accepted without a check.
    switch (region->regionType) {
    case 0x2E:
        return ValidatePrunaNICBootCode(image, region, kind_of(DV_LINE_PRUNA, DV_FN_NIC), v) ? 0 : -5;
    case 0x4F:
        return ValidatePrunaiSCSIBootCode(image, region, kind_of(DV_LINE_PRUNA, DV_FN_ISCSI), v) ? 0 : -8;
    case 0xA2:
        return ValidatePrunaFCoEBootCode(image, region, kind_of(DV_LINE_PRUNA, DV_FN_FCOE), v) ? 0 : -8;
    case 0xA3:
    case 0xB1:
        return 0;
    default:
        unrecognized("ValidatePrunaImages");
        return 0;
    }
}

// Tolva boot code uses the adapter's PCI device ID as its kind, or 0 without ids. PEP firmware and
// PEP SoftROM share -33, and both MPI firmware types, 0xD3 and 0xE1, give -8.
int ValidateTolvaImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v,
                        const sHbaIdentifiers *ids) {
    if (!region) return 0;
    switch (region->regionType) {
    case 0x01:
        return ValidateRiscFirmwareImageGeneric(image, region, v, FW_SUPPORTED_TOLVA) ? 0 : -9;
    case 0x07:
        return ValidateTolvaFCBootCode(image, region, ids ? ids->deviceTRC : 0, v) ? 0 : -8;
    case 0x66:
        return ValidateTolvaTrunkingPepFw(image, region, v) ? 0 : -34;
    case 0x9E:
        return ValidateTolvaSignatureRegion(image, region, v) ? 0 : -5;
    case 0xD1:
        return ValidateTolvaPepFw(image, region, v) ? 0 : -33;
    case 0xD2:
        return ValidateTolvaPepSoftROM(image, region, v) ? 0 : -33;
    case 0xD3:
    case 0xE1:
        return ValidateTolvaMpiFw(image, region, v) ? 0 : -8;
    default:
        unrecognized("ValidateTolvaImages");
        return 0;
    }
}

int ValidateGenericImages(const ILT_Region_t *region, ilt_bytes image, FlashComponentVersion *v,
                          const sHbaIdentifiers *ids) {
    if (!region) return 0;
    // Is 0 when ids is null; passed as the device ID that the FC boot-code list is checked
    // against.
    const uint16_t device = ids ? ids->deviceTRC : 0;
    switch (region->regionType) {
    case 0x01:
        // Tries each supported-firmware code in this order and accepts on the first that
        // validates; returns -9 only when all four refuse.
        for (uint32_t code : {FW_SUPPORTED_VARNO_FC, FW_SUPPORTED_FCOE, FW_SUPPORTED_TOLVA, FW_SUPPORTED_GRESK_EXTRA})
            if (ValidateRiscFirmware(image, region, v, code)) return 0;
        ZELKLogMessage(kDebug, "ValidateGenericImages: Unknown firmware supported value!");
        return -9;
    case 0x07:
    case 0x11:
        // The expansion's versions land in the boot code members.
        return ValidateGreskFCBootCode(image, region, device, v) ? 0 : -8;
    case 0x13:
        return ValidateFwPreloadArea(image, region, v) ? 0 : -38;
    case 0x9E:
        return ValidateGreskSignatureRegion(image, region, v) ? 0 : -36;
    case 0xBA:
        return ValidateFcBoardConfig(image, region, v) ? 0 : -39;
    case 0xCF:
        return ValidatePEPBoardConfig(image, region, v) ? 0 : -40;
    case 0xD1:
        return ValidatePepFw(image, region, v) ? 0 : -33;
    case 0xD2:
        return ValidatePEPSoftROM(image, region, v) ? 0 : -31;
    case 0xD3:
        return ValidateMpiFw(image, region, v) ? 0 : -37;
    case 0x101:
        return ValidateMPISoftROM(image, region, v) ? 0 : -41;
    case 0x102:
        return ValidatePCIeSerdes(image, region, v) ? 0 : -42;
    case 0x103:
        return ValidateFcSoftROM(image, region, v) ? 0 : -43;
    default:
        unrecognized("ValidateGenericImages");
        return 0;
    }
}

// ---------------------------------------------------------------------------
// Walks

int ValidateImageComponents(ilt_bytes image, uint16_t, short cardType, MultibootVersions *v) {
    // A zeroed local record lets the walk run when the caller passes none, and what it collects is
    // then dropped. The unnamed uint16_t argument is not used.
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    record_image_version(header_of(image), r);
    // No chip filter here: the 0 passed as revision is not read when the filter is off.
    return walk("ValidateImageComponents", image, cardType, false, 0,
                [&](const ILT_Region_t &e) { return ValidateImages(&e, image, &r); });
}

int ValidateR7KImageComponents(ilt_bytes image, uint16_t, short cardType, MultibootVersions *v, uint16_t rev) {
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    record_image_version(header_of(image), r);
    return walk("ValidateR7KImageComponents", image, cardType, false, 0,
                [&](const ILT_Region_t &e) { return ValidateR7KImages(&e, image, &r, rev); });
}

int ValidateVarnoImageComponents(ilt_bytes image, uint16_t, short cardType, MultibootVersions *v, uint16_t rev) {
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    const ILT_Header_t h = header_of(image);
    record_image_version(h, r);
    record_ffv(h, r);
    record_build_date(h, r);
    // With the chip filter on, only entries of revision 0 or rev are checked and counted.
    return walk("ValidateVarnoImageComponents", image, cardType, true, rev,
                [&](const ILT_Region_t &e) { return ValidateVarnoImages(&e, image, &r); });
}

int ValidatePrunaImageComponents(ilt_bytes image, uint16_t, short cardType, MultibootVersions *v, uint16_t rev) {
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    const ILT_Header_t h = header_of(image);
    record_image_version(h, r);
    record_build_date(h, r);
    return walk("ValidatePrunaImageComponents", image, cardType, true, rev,
                [&](const ILT_Region_t &e) { return ValidatePrunaImages(&e, image, &r); });
}

int ValidateTolvaImageComponents(ilt_bytes image, uint16_t, short cardType, MultibootVersions *v,
                                 const sHbaIdentifiers *ids) {
    // An empty image returns 0 before the header is read, the same result as an image with no
    // matching entry.
    if (image.empty()) return 0;
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    const ILT_Header_t h = header_of(image);
    r.IltTableVersion = h.tableVersion;
    r.ActivationCompatibilityLevel = h.tableVersion > 4 ? h.actcomplevel : 0xFF;
    record_image_version(h, r);
    record_ffv(h, r);
    record_build_date(h, r);
    // With ids null the filter uses revision 0, so only entries of revision 0 pass.
    return walk("ValidateTolvaImageComponents", image, cardType, true, ids ? ids->chipRev : 0,
                [&](const ILT_Region_t &e) { return ValidateTolvaImages(&e, image, &r, ids); });
}

int ValidateGreskImageComponents(ilt_bytes image, uint16_t, short cardType, FlashComponentVersion *v,
                                 const sHbaIdentifiers *ids) {
    if (image.empty()) return 0;
    FlashComponentVersion scratch{};
    FlashComponentVersion &r = v ? *v : scratch;
    const ILT_Header_t h = header_of(image);
    r.IltTableVersion = h.tableVersion;
    r.ActivationCompatibiltyLevel = h.tableVersion > 4 ? h.actcomplevel : 0xFF;
    record_generic(h, r);
    return walk("ValidateGreskImageComponents", image, cardType, true, ids ? ids->chipRev : 0,
                [&](const ILT_Region_t &e) { return ValidateGenericImages(&e, image, &r, ids); });
}

// Unlike the other walks, this one has no card-type or chip filter. Every entry the index lookup
// returns is checked, and ids only supplies the device ID to the region check.
int ValidateGenericImageComponents(ilt_bytes image, FlashComponentVersion *v, const sHbaIdentifiers *ids) {
    if (image.empty()) return 0;
    FlashComponentVersion scratch{};
    FlashComponentVersion &r = v ? *v : scratch;
    record_generic(header_of(image), r);
    int validated = 0;
    const int entries = region_entries(image);
    for (int i = 0; i < entries; ++i) {
        auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        if (!e) continue;
        if (int res = ValidateGenericImages(e.get(), image, &r, ids); res != 0) {
            ZELKLogMessage(kDebug, "ValidateGenericImageComponents: Validated failed!");
            return res;
        }
        ++validated;
    }
    // Logs the count on success; a failure returns before this line.
    ZELKLogMessage(kDebug, "ValidateGenericImageComponents: Validated %d images.", validated);
    return validated;
}

// ---------------------------------------------------------------------------
// Time stamp

int UdpateTimeStamp(std::span<uint8_t> destination, ilt_bytes source) {
    // Returns 0 without writing when either span is empty or the table length exceeds either one.
    // Otherwise the first length bytes of source are copied into destination, then restamped and
    // checksummed there.
    if (destination.empty() || source.empty()) return 0;
    const uint16_t length = ILT_Header_GetTableLength(source);
    if (length > source.size() || length > destination.size()) return 0;
    std::copy_n(source.begin(), length, destination.begin());
    // The view is over the copy, so the timestamp entry found, and its offset, belong to
    // destination.
    std::span<const uint8_t> table(destination.data(), length);
    auto ts = ILT_Region_GetTimeStampEntry(table);
    // Without a timestamp entry, the copy has already been made but its checksum is not
    // recomputed, and 0 is returned.
    if (!ts) return 0;
    ILT_Timestamp_t stamp = *ts;
    std::time_t now = dv_os->time(nullptr);
    std::tm local{};
    // When the clock or the conversion fails, the stamp is left as copied, but the checksum is
    // still recomputed and 1 returned. tm_mon counts from 0 and tm_year from 1900, hence the +1
    // and +1900: tm_mon 0 is stored as month 1.
    if (now != std::time_t(-1) && dv_os->localtime_r(&now, &local)) {
        stamp.dateMonth = static_cast<uint8_t>(local.tm_mon + 1);
        stamp.dateDay = static_cast<uint8_t>(local.tm_mday);
        stamp.dateYear = static_cast<uint16_t>(local.tm_year + 1900);
        stamp.timeHour = static_cast<uint8_t>(local.tm_hour);
        stamp.timeMin = static_cast<uint8_t>(local.tm_min);
        stamp.funSource = 0;
        stamp.originatorID = 4;
        core_rec_write(destination, ts.offset(), stamp);
    }
    // Logs the stamp as stored, which is the copied one when the clock could not be read.
    ZELKLogMessage(kDebug, "UdpateTimeStamp: %02d/%02d/%04d %02d:%02d", stamp.dateMonth, stamp.dateDay,
                   stamp.dateYear, stamp.timeHour, stamp.timeMin);
    // The header is read from the copy after the stamp was written, so its checksum is still the
    // one copied from source.
    ILT_Header_t h = header_of(table);
    ZELKLogMessage(kDebug, "UdpateTimeStamp: updatedheader->tableChecksum=%x (%d)", h.tableChecksum,
                   h.tableChecksum);
    // The checksum field is zeroed first so the old value is not summed into the new one. The
    // count passed is length / 2 with integer division: a 100-byte table gives 50, and a 101-byte
    // table also gives 50.
    core_rec_write(destination, offsetof(ILT_Header_t, tableChecksum), uint16_t{0});
    const uint16_t sum = CalculateChksum(destination, length / 2u);
    core_rec_write(destination, offsetof(ILT_Header_t, tableChecksum), sum);
    ZELKLogMessage(kDebug, "UdpateTimeStamp: updatedheader->tableChecksum=%x (%d)", sum, sum);
    return 1;
}

// Logs the stamp only when the entry is found; the result is always 0.
int GetImageTimeStamp(ilt_bytes image) {
    auto ts = ILT_Region_GetTimeStampEntry(image);
    if (ts)
        ZELKLogMessage(kDebug, "GetImageTimeStamp: %02d/%02d/%04d %02d:%02d", ts->dateMonth, ts->dateDay, ts->dateYear,
                       ts->timeHour, ts->timeMin);
    return 0;
}

// ---------------------------------------------------------------------------
// Per-region display

int GetFlashImageComponentVersion(const ILT_Region_t *region, ilt_bytes image, FlashComponentVersion *v,
                                  const sHbaIdentifiers *ids) {
    // Prints the region's header fields, then reads and prints its version by type. Types 0x13,
    // 0x9E, 0xBA, 0xCF, 0x102 and 0x103 return their check's failure code. Types 0x01, 0x07, 0x11,
    // 0xD1, 0xD2, 0xD3 and 0x101 print what the record holds whatever the read gave. Any other
    // type prints nothing more and gives 0.
    if (!region) return 0;
    FlashComponentVersion scratch{};
    FlashComponentVersion &r = v ? *v : scratch;
    scfxPrint("\nRegion Type=0x%X", region->regionType);
    scfxPrint("Region VerLen=0x%X", region->regionVerLen);
    scfxPrint("SwapModeCardType=0x%04X", region->swapModeCardType);
    const uint16_t device = ids ? ids->deviceTRC : 0;
    switch (region->regionType) {
    case 0x01:
        GetRiscFirmwareVersionFromFlashImage(image, region, &r);
        scfxPrint("Firmware version: %d.%d.%d", r.FCFwMajorVersion, r.FCFwMinorVersion, r.FCFwSubminorVersion);
        return 0;
    case 0x07:
        GetFCBootCodeVersion(image, region, device, &r);
        // The boot-code reader writes only major and minor, so the sub-minor shown is whatever the
        // record held, which is 0 for the zeroed local record.
        scfxPrint("BIOS version: %d.%d.%d", r.BiosMajorVersion, r.BiosMinorVersion, r.BiosSubminorVersion);
        scfxPrint("FCode version: %d.%d.%d", r.FCodeMajorVersion, r.FCodeMinorVersion, r.FCodeSubminorVersion);
        scfxPrint("EFI version: %d.%d.%d", r.EFIMajorVersion, r.EFIMinorVersion, r.EFISubminorVersion);
        return 0;
    case 0x11:
        GetFCBootCodeVersion(image, region, device, &r);
        scfxPrint("BIOS Exp. version: %d.%d.%d", r.BiosExpMajorVersion, r.BiosExpMinorVersion,
                  r.BiosExpSubminorVersion);
        scfxPrint("FCode Exp. version: %d.%d.%d", r.FCodeExpMajorVersion, r.FCodeExpMinorVersion,
                  r.FCodeExpSubminorVersion);
        scfxPrint("EFI Exp. version: %d.%d.%d", r.EFIExpMajorVersion, r.EFIExpMinorVersion, r.EFIExpSubminorVersion);
        return 0;
    case 0x13:
        // Here the validator is what fills the record, so it runs even for display; its failure
        // returns -38 before anything is printed.
        if (!ValidateFwPreloadArea(image, region, &r)) return -38;
        scfxPrint("Fw Preload Area version: %02x.%02x.%02x", r.FwAreaMajorVersion, r.FwAreaMinorVersion,
                  r.FwAreaSubminorVersion);
        return 0;
    case 0x9E:
        // The signature region is checked, but no version is printed for it.
        return ValidateGreskSignatureRegion(image, region, &r) ? 0 : -36;
    case 0xBA:
        if (!ValidateFcBoardConfig(image, region, &r)) return -39;
        scfxPrint("FC Board Config version: %02x.%02x.%02x", r.FCBoardCfgMajorVersion, r.FCBoardCfgMinorVersion,
                  r.FCBoardCfgSubminorVersion);
        return 0;
    case 0xCF:
        if (!ValidatePEPBoardConfig(image, region, &r)) return -40;
        scfxPrint("FEP Board Config version: %02d.%02d.%02d", r.PEPBoardCfgMajorVersion, r.PEPBoardCfgMinorVersion,
                  r.PEPBoardCfgSubminorVersion);
        return 0;
    case 0xD1:
        GetPepFwVersion(image, region, &r);
        scfxPrint("PEP Firmware version: %02d.%02d.%02d.%02d", r.PEPFwMajorVersion, r.PEPFwMinorVersion,
                  r.PEPFwSubminorVersion, r.PEPFwTestVersion);
        return 0;
    case 0xD2:
        GetPEPSoftROMVersion(image, region, &r);
        scfxPrint("PEP SoftROM version: %02d.%02d.%02d.%02d", r.PEPSoftROMMajorVersion, r.PEPSoftROMMinorVersion,
                  r.PEPSoftROMSubminorVersion, r.PEPSoftROMTestVersion);
        return 0;
    case 0xD3:
        ValidateMpiFw(image, region, &r);
        scfxPrint("MPI Fw version: %02d.%02d.%02d.%02d", r.MPIFwMajorVersion, r.MPIFwMinorVersion,
                  r.MPIFwSubminorVersion, r.MPIFwTestVersion);
        return 0;
    case 0x101:
        ValidateMPISoftROM(image, region, &r);
        scfxPrint("MPI SoftROM version: %02d.%02d.%02d.%02d", r.MPISoftROMMajorVersion, r.MPISoftROMMinorVersion,
                  r.MPISoftROMSubminorVersion, r.MPISoftROMTestVersion);
        return 0;
    case 0x102:
        if (!ValidatePCIeSerdes(image, region, &r)) return -42;
        scfxPrint("PCIe Serdes version: %02d.%02d.%02d", r.PCIeSerdesMajorVersion, r.PCIeSerdesMinorVersion,
                  r.PCIeSerdesSubminorVersion);
        return 0;
    case 0x103:
        if (!ValidateFcSoftROM(image, region, &r)) return -43;
        scfxPrint("FC SoftROM version: %02d.%02d.%02d", r.FCSoftROMMajorVersion, r.FCSoftROMMinorVersion,
                  r.FCSoftROMSubminorVersion);
        return 0;
    default:
        return 0;
    }
}
