// Layout-table checks against an adapter, per family over one skeleton.
#include "common/src/image/iltvalidate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_runtime.h"
#include "common/src/shell/output.h"
#include "common/src/shell/strutil.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;

// Zeroes every slot first, then copies codes in order. Codes beyond the span's size are dropped,
// and slots beyond the supplied codes stay 0. Example: the 12 shared codes written into a 14-slot
// span leave slots 12 and 13 at 0, and every slot is logged.
void fill_list(const char *name, std::span<uint32_t> slots, std::initializer_list<uint32_t> codes) {
    std::fill(slots.begin(), slots.end(), 0u);
    size_t i = 0;
    for (uint32_t c : codes) {
        if (i == slots.size()) break;
        slots[i++] = c;
    }
    for (size_t s = 0; s < slots.size(); ++s) ZELKLogMessage(kDebug, "%s: %d: 0x%x", name, int(s), slots[s]);
}

// One code list serves both the Tolva and Gresk families, neither of which depends on the chip
// revision.
constexpr std::initializer_list<uint32_t> kTwoSetCodes = {0x9E, 0x07, 0xD3, 0xD1, 0x67, 0x01,
                                                          0x95, 0x96, 0x14, 0x16, 0xD4, 0xD6};

}  // namespace

void ILT_FillFamilyRegions(ilt_family_list family, const char *logName, std::span<uint32_t> a,
                           uint16_t chipRevision) {
    // A family value outside these three cases leaves the span untouched.
    switch (family) {
    case ilt_family_list::r7k:
        // Only the R7K list depends on the chip revision: 0x54 puts 0x74 in slot 6, and any other
        // revision puts 0x97 there.
        fill_list(logName, a, {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, chipRevision == 0x54 ? 0x74u : 0x97u, 0x81});
        return;
    case ilt_family_list::varno:
        fill_list(logName, a, {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97, 0x81, 0x14, 0x16});
        return;
    case ilt_family_list::pruna:
        fill_list(logName, a, {0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xB1, 0xA3, 0x97, 0x81});
        return;
    }
}

void ILT_InitR7KRegionsToUpdate(std::span<uint32_t> a, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::r7k, "ILT_InitR7KRegionsToUpdate", a, chipRevision);
}

void ILT_InitVarnoRegionsToUpdate(std::span<uint32_t> a, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::varno, "ILT_InitVarnoRegionsToUpdate", a, chipRevision);
}

void ILT_InitPrunaRegionsToUpdate(std::span<uint32_t> a, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::pruna, "ILT_InitPrunaRegionsToUpdate", a, chipRevision);
}

void ILT_InitTolvaSecuredOnlineRegionsToUpdate(std::span<uint32_t> a, uint16_t) {
    ZELKLogMessage(kDebug, "ILT_InitTolvaSecuredOnlineRegionsToUpdate: Enter...");
    // The chip revision is ignored, so every adapter gets the same list.
    fill_list("ILT_InitTolvaSecuredOnlineRegionsToUpdate", a, kTwoSetCodes);
}

void ILT_InitGreskOnlineRegionsToUpdate(std::span<uint32_t> a, uint16_t) {
    ZELKLogMessage(kDebug, "ILT_InitGreskOnlineRegionsToUpdate: Enter...");
    // As with Tolva, the revision is unused and the shared list fills the slots.
    fill_list("ILT_InitGreskOnlineRegionsToUpdate", a, kTwoSetCodes);
}

// ---------------------------------------------------------------------------
// Chip revision and region length

int ValidateImageChipRevision(const ILT_Region_t *region, uint16_t A) {
    CoreLogMessage(kDebug, "ValidateImageChipRevision: Adapter chip revision=0x%x", A);
    if (!region) return -3;
    const uint16_t code = region->regionType, I = region->chipRev;
    CoreLogMessage(kDebug, "ValidateImageChipRevision: Region No=0x%x Image chipRev=0x%x", code, I);
    CoreLogMessage(kDebug, "ValidateImageChipRevision: SwapModeCardType=0x%x", region->swapModeCardType);
    CoreLogMessage(kDebug, "ValidateImageChipRevision: Region low=0x%x, hi=0x%x", region->offsetLo, region->offsetHi);
    CoreLogMessage(kDebug, "ValidateImageChipRevision: Region offset=0x%x len=0x%x",
                   HLPR_GetDoubleWord(region->offsetLo, region->offsetHi),
                   HLPR_GetDoubleWord(region->sizeLo, region->sizeHi));
    int ret = -3;
    switch (code) {
    // Region codes listed here pass whatever either revision is.
    case 0x00: case 0x01: case 0x07: case 0x11: case 0x13: case 0x14: case 0x16: case 0x2E: case 0x4F:
    case 0x66: case 0x72: case 0x73: case 0x95: case 0x96: case 0x9E: case 0xA2: case 0xA4: case 0xBA:
    case 0xCF: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD6: case 0xE1: case 0xE5: case 0x101:
    case 0x102: case 0x103: case 0x10C: case 0x10E: case 0x110: case 0x112:
        ret = 0;
        break;
    case 0x70:
        // Example with I=0x60: A=0 gives -12, A=0x60 gives 0, and A=0x61 gives -3.
        ret = I == 0 ? 0 : A == 0 ? -12 : A == I ? 0 : -3;
        break;
    case 0x74:
        // With A=0x54 the image may carry revision 0 or 0x54, and anything else gives -13. Any
        // other adapter is refused: -13 when the image revision is 0, -3 otherwise.
        if (A == 0x54)
            ret = (I == 0 || I == 0x54) ? 0 : -13;
        else
            ret = I == 0 ? -13 : -3;
        break;
    case 0x97:
        // Example with I=0x60: A=0x50 gives -13 because 0x50 < 0x58, A=0x60 gives 0, and A=0x62
        // gives -3.
        ret = I == 0 ? 0 : A < 0x58 ? -13 : A == I ? 0 : -3;
        break;
    case 0xA3:
        // 0xA3 and 0xB1 accept only image revision 0, and each refuses with its own code.
        ret = I == 0 ? 0 : -16;
        break;
    case 0xB1:
        ret = I == 0 ? 0 : -15;
        break;
    default:
        break;
    }
    // This only selects a log line; the result is already fixed above.
    if (code == 0xD1) {
        const char *kind = region->swapModeCardType <= 1   ? "ValidateImageChipRevision: Tolva PEP OP Firmware"
                           : region->swapModeCardType == 2 ? "ValidateImageChipRevision: Tessark PEP OP Firmware"
                                                           : "ValidateImageChipRevision: Unknown OP Firmware";
        CoreLogMessage(kDebug, "%s", kind);
    }
    CoreLogMessage(kDebug, "ValidateImageChipRevision: Region No=0x%x Ret=%d", code, ret);
    return ret;
}

// Judges the first entry whose code is uRegion: returns -4 when its length exceeds uRegionSize,
// else 0. No matching entry, or an empty buffer, gives 0. Example: an entry of 0x2000 bytes
// against a uRegionSize of 0x1800 gives -4.
int ValidateILTRegionLen(ilt_bytes pBuffer, uint32_t uRegion, uint32_t uRegionSize) {
    int ret = 0;
    if (pBuffer.empty()) return 0;
    // The header's entry count includes the header slot, hence the minus one to get the number of
    // region entries.
    const int n = int(ILT_Header_GetNumOfRegionEntries(pBuffer)) - 1;
    for (int i = 0; i < n; ++i) {
        auto e = ILT_Region_GetRegionByIndex(pBuffer, static_cast<uint16_t>(i));
        if (!e) break;  // past the image's end, and so is every later entry
        const uint32_t len = HLPR_GetDoubleWord(e->sizeLo, e->sizeHi);
        ZELKLogMessage(kDebug, "ValidateILTRegionLen: ILT Region=0x%x  Size=0x%x", e->regionType, len);
        if (e->regionType != uRegion) continue;
        ZELKLogMessage(kDebug, "ValidateILTRegionLen: FLT Region=0x%x Size=0x%x, ILT Region=0X%x Size=0x%x", uRegion,
                       uRegionSize, e->regionType, len);
        if (len > uRegionSize) {
            ZELKLogMessage(kDebug, "ValidateILTRegionLen: Incorrect region size!!!");
            ret = -4;
        }
        break;  // only the first entry of the code is judged
    }
    ZELKLogMessage(kDebug, "ValidateILTRegionLen: returns %d", ret);
    return ret;
}

// ---------------------------------------------------------------------------
// Components

std::span<const uint8_t> ilt_component(ilt_bytes image, const ILT_Region_t &region) {
    // Offset and length are each assembled from a low and a high part of the entry.
    const size_t off = HLPR_GetDoubleWord(region.offsetLo, region.offsetHi);
    const size_t len = HLPR_GetDoubleWord(region.sizeLo, region.sizeHi);
    // An offset past the end yields an empty span, and a length reaching past the end is clipped
    // to what remains. Example: a 0x1000-byte image with offset 0xF00 and length 0x200 gives 0x100
    // bytes.
    if (off > image.size()) return {};
    return image.subspan(off, std::min(len, image.size() - off));
}

namespace {

// Whether the component an entry locates lies wholly inside the image.
bool component_inside(ilt_bytes image, const ILT_Region_t &region) {
    const size_t off = HLPR_GetDoubleWord(region.offsetLo, region.offsetHi);
    const size_t len = HLPR_GetDoubleWord(region.sizeLo, region.sizeHi);
    // Compared as len <= size - off only after off <= size is known, so off+len is never formed
    // and cannot wrap.
    return off <= image.size() && len <= image.size() - off;
}

}  // namespace

int GetSpecificImageComponentInBuffer(std::span<uint8_t> outBuffer, ilt_bytes inBuffer, const ILT_Region_t *region) {
    // Copies the component to the start of outBuffer and returns 0. Returns -1 for a null region,
    // a component not wholly inside inBuffer, or one longer than outBuffer. Bytes of outBuffer
    // past the component keep their old values.
    if (!region) return -1;
    ZELKLogMessage(kDebug, "GetSpecificImageComponentInBuffer: region 0x%x", region->regionType);
    ZELKLogMessage(kDebug, "GetSpecificImageComponentInBuffer: low=0x%x, hi=0x%x", region->offsetLo,
                   region->offsetHi);
    const uint32_t len = HLPR_GetDoubleWord(region->sizeLo, region->sizeHi);
    ZELKLogMessage(kDebug, "GetSpecificImageComponentInBuffer: regionLen=0x%x", len);
    // The copy is bounded by both buffers: a component beyond the image, or one
    // larger than the caller's buffer, is refused rather than copied in part.
    if (!component_inside(inBuffer, *region) || len > outBuffer.size()) return -1;
    std::span<const uint8_t> c = ilt_component(inBuffer, *region);
    // component_inside has passed, so c holds all len bytes unclipped, and the length check keeps
    // them within outBuffer.
    std::copy(c.begin(), c.end(), outBuffer.begin());
    return 0;
}

int GetILTImageBuildDate(ilt_bytes pFlashImageBuffer, MultibootVersions *v) {
    // Returns ILT_BAD_SIGNATURE when the signature differs or the header does not fit, otherwise
    // 0. v may be null, in which case the date is only logged.
    ILT_Header_t h{};
    if (!ILT_Header_CompareSignature(pFlashImageBuffer) || !core_rec_read(pFlashImageBuffer, 0, h)) {
        ZELKLogMessage(kDebug, "GetILTImageBuildDate: ILT signature not match!");
        return ILT_BAD_SIGNATURE;
    }
    if (v) {
        v->ImageBuildMonth = h.imageBuildMonth;
        v->ImageBuildDay = h.imageBuildDay;
        v->ImageBuildYear = h.imageBuildYear;
    }
    ZELKLogMessage(kDebug, "GetILTImageBuildDate: Flash Image Build Date: %02d/%02d/%02d", h.imageBuildMonth,
                   h.imageBuildDay, h.imageBuildYear);
    return 0;
}

// ---------------------------------------------------------------------------
// The header validator skeleton

namespace {

// Per-family settings read by validate_header and region_walk; the five families differ only in
// these values.
struct ilt_family {
    const char *name;       // begins every line
    const char *list_name;  // the list's variable in the walk's lines
    // Writes the family's region codes into the slot list, given the adapter chip revision.
    void (*fill)(std::span<uint32_t>, uint16_t);
    // The number of slots the list gets. Codes the fill does not supply leave their slots at 0,
    // and those zeros are walked like any other code.
    unsigned slots;
    bool steps_need_rev;  // steps 4 to 7 run only with a chip revision
    bool entry_details;   // per entry also card type, offset and length
    // A printf format taking the family name and the status, logged when a code fails its revision
    // check.
    const char *fail_format;
};

// Only this family needs a chip revision: with revision 0 it skips the table version check and the
// region walk.
constexpr ilt_family kFirstConvergedR7K{"ValidateILTImageHeader", "pR7KRegionToUpdate", ILT_InitR7KRegionsToUpdate,
                                        8, true, false, "%s: ValidateImageChipRevision failed with status=%d"};
constexpr ilt_family kVarno{"ValidateVarnoILTImageHeader", "pVarnoRegionToUpdate", ILT_InitVarnoRegionsToUpdate,
                            13, false, false, "%s: ValidateImageChipRevision failed with status=%d"};
constexpr ilt_family kPruna{"ValidatePrunaILTImageHeader", "pPrunaRegionToUpdate", ILT_InitPrunaRegionsToUpdate,
                            10, false, false, "%s: ValidateImageChipRevision failed with status=%d"};
constexpr ilt_family kTolva{"ValidateTolvaILTImageHeader", "pTolvaRegionToUpdate",
                            ILT_InitTolvaSecuredOnlineRegionsToUpdate, 14, false, true,
                            "%s: ValidateTolvaILTImageHeader failed with status=%d"};
constexpr ilt_family kGresk{"ValidateGreskILTImageHeader", "pGreskRegionToUpdate", ILT_InitGreskOnlineRegionsToUpdate,
                            20, false, true, "%s: Failed with status=%d"};

// Step 2: every slot's code against the entries; 0, 505 or 507.
int region_walk(const ilt_family &f, ilt_bytes image, std::span<const uint32_t> list, uint16_t rev,
                std::vector<uint32_t> &to_update) {
    // Returns ILT_ENTRY_MISSING at once if any region entry cannot be read, or locates a component
    // not wholly inside the image. This is checked for every entry on every slot, whatever the
    // entry's code.
    const char *name = f.name;
    const int n = int(ILT_Header_GetNumOfRegionEntries(image)) - 1;
    uint32_t last_checked = 0;
    for (size_t s = 0; s < list.size(); ++s) {
        const uint32_t c = list[s];
        ZELKLogMessage(kDebug, "%s: %s[%d] = 0x%02x", name, f.list_name, int(s), c);
        bool accepted = false;
        for (int i = 0; i < n; ++i) {
            auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
            if (!e || !component_inside(image, *e)) {
                ZELKLogMessage(kDebug, "%s: Unable to read ILT from MBI image file!", name);
                return ILT_ENTRY_MISSING;
            }
            ZELKLogMessage(kDebug, "%s: ILT Region = 0x%02x", name, e->regionType);
            if (f.entry_details) {
                ZELKLogMessage(kDebug, "%s: ILT swapModeCardType = 0x%x", name, e->swapModeCardType);
                ZELKLogMessage(kDebug, "%s: ILT region offset = 0x%x", name, e->offsetLo);
                ZELKLogMessage(kDebug, "%s: ILT region Len = 0x%x", name, e->sizeLo);
            }
            // For each slot code, the first entry of that code that passes
            // ValidateImageChipRevision is accepted and recorded. Later entries of the same code
            // are no longer judged.
            if (e->regionType != c || accepted) continue;
            const int r = ValidateImageChipRevision(e.get(), rev);
            // last_checked records that some entry of this code was judged. Together with
            // accepted, this separates a code whose entries all failed from one that was accepted.
            last_checked = c;
            if (r != 0) {
                ZELKLogMessage(kDebug, "%s: Skipping region 0x%x with status=%d", name, c, r);
                continue;
            }
            ZELKLogMessage(kDebug, "%s: Region 0x%x chipRev=0x%x adapterChipRev=0x%x", name, c, e->chipRev, rev);
            accepted = true;
            to_update.push_back(c);
        }
        // Example: two entries of code 0x70 that both fail their revision check leave accepted
        // false with last_checked 0x70, so the walk stops with ILT_NO_CHIP_REVISION.
        if (!accepted && c == last_checked) {
            ZELKLogMessage(kDebug, f.fail_format, name, ILT_NO_CHIP_REVISION);
            return ILT_NO_CHIP_REVISION;
        }
    }
    return 0;
}

int validate_header(const ilt_family &f, uint32_t ssdid, uint32_t ssvid, ilt_bytes buffer, uint32_t bufsize,
                    uint16_t rev) {
    // Returns ILT_NOT_SERVED, ILT_BAD_SIGNATURE, ILT_BAD_TABLE_VERSION or a region_walk code on
    // failure. It returns 0 only when the adapter's signature is in the default card list and the
    // card-type lookup also yields a type.
    const char *name = f.name;
    ZELKLogMessage(kDebug, "%s: Enter...", name);
    CoreLogMessage(kDebug, "%s:: adapterChipRev=0x%x", name, rev);
    // bufsize can only shrink the view; a bufsize larger than the buffer is clipped to the
    // buffer's size.
    ilt_bytes image = buffer.first(std::min<size_t>(bufsize, buffer.size()));
    // Images of 31 bytes or fewer are refused before any header field is read.
    if (image.size() <= 31) {
        ZELKLogMessage(kDebug, "%s: Image buffer too small", name);
        return ILT_NOT_SERVED;
    }
    if (!ILT_Header_CompareSignature(image)) {
        ZELKLogMessage(kDebug, "%s: ILT signature not match!", name);
        return ILT_BAD_SIGNATURE;
    }
    // Scratch space handed to ILT_Header_GetImageVersion, whose returned string is what gets
    // logged.
    char ver[32] = "";
    ZELKLogMessage(kDebug, "%s: ILT signature OK", name);
    ZELKLogMessage(kDebug, "%s: ILT header size=0x%x", name, ILT_Header_GetImageHeaderSize(image));
    ZELKLogMessage(kDebug, "%s: ILT table version=0x%x", name, ILT_Header_GetTableVersion(image));
    ZELKLogMessage(kDebug, "%s: ILT table length=0x%x", name, ILT_Header_GetTableLength(image));
    ZELKLogMessage(kDebug, "%s: ILT table checkSum=0x%x", name, ILT_Header_GetTableCheckSum(image));
    ZELKLogMessage(kDebug, "%s: ILT image version=%s", name, ILT_Header_GetImageVersion(image, ver));

    // A family with steps_need_rev skips this block when rev is 0 and goes straight to the
    // card-type checks.
    if (!f.steps_need_rev || rev != 0) {
        if (!ILT_Header_IsTableVersionMatched(image, ILT_MAX_TABLE_VERSION)) {
            ZELKLogMessage(kDebug, "%s: ILT table version not match!", name);
            return ILT_BAD_TABLE_VERSION;
        }
        // The list is sized to the family's slot count before filling, so the fill's span has
        // exactly f.slots entries.
        std::vector<uint32_t> list(f.slots, 0u);
        f.fill(list, rev);
        std::vector<uint32_t> to_update;
        to_update.reserve(f.slots);
        if (int r = region_walk(f, image, list, rev, to_update); r != 0) return r;
        // to_update is only logged; the result does not depend on it.
        for (size_t i = 0; i < to_update.size(); ++i)
            ZELKLogMessage(kDebug, "%s: PRegionToBeUpdated[%d] = 0x%x", name, int(i), to_update[i]);
    }

    const unsigned lists = ILT_CardType_Header_GetNumOfCardTypeList(image);
    ZELKLogMessage(kDebug, "%s: numberOfCardTypeList=0x%x", name, lists);
    // Only logs each list's size; a list that no longer fits ends the loop.
    for (unsigned i = 0; i < std::min(lists, ILT_LOOKUP_LIMIT); ++i) {
        auto l = ILT_CardTypeList_GetCardTypeListByIndex(image, static_cast<uint16_t>(i));
        if (!l) break;
        ZELKLogMessage(kDebug, "%s: NoEntriesInList=0x%02x", name, l->noEntriesInList);
    }
    int result = ILT_NOT_SERVED;
    if (!ILT_CardTypeList_SearchSignatureInDefaultCardList(image, ssdid, ssvid)) {
        ZELKLogMessage(kDebug, "%s: No matching card type (Signature not OK)", name);
    } else {
        ZELKLogMessage(kDebug, "%s: Signature OK", name);
        // -1 here means no non-default list holds the adapter while several lists exist; with a
        // single default list the lookup returns 0. Example: lists of types 0 and 3 with the
        // adapter only in list 0. The search succeeds but the lookup gives -1, so the result stays
        // ILT_NOT_SERVED.
        short type = ILT_CardTypeList_GetMyCardTypeFromCardList(image, ssdid, ssvid);
        if (type == -1) {
            ZELKLogMessage(kDebug, "%s: No matching card type!", name);
        } else {
            ZELKLogMessage(kDebug, "%s: Current card type=0x%x", name, type);
            result = 0;
        }
    }
    ZELKLogMessage(kDebug, "%s: return %d", name, result);
    return result;
}

// Step 4: the sequence's codes are looked up and counted, never judged.
int validate_sequence(const char *name, bool needs_rev, bool logs_size, ilt_bytes buffer,
                      std::span<const uint32_t> seq, uint16_t iMaxSeqSize, uint16_t rev) {
    // Returns ILT_BAD_SIGNATURE or ILT_BAD_TABLE_VERSION for a non-empty buffer that fails those
    // checks, otherwise 0. An empty buffer returns 0 without any check.
    ZELKLogMessage(kDebug, "%s: Enter...", name);
    CoreLogMessage(kDebug, "%s: adapterChipRev=0x%x", name, rev);
    if (logs_size) ZELKLogMessage(kDebug, "%s: iMaxSeqSize = %d", name, iMaxSeqSize);
    int matched = 0;
    // Only the first iMaxSeqSize-1 slots are examined. Example: iMaxSeqSize 5 checks seq[0..3], or
    // fewer if seq is shorter; 0 or 1 checks none.
    const int max = iMaxSeqSize >= 2 ? iMaxSeqSize - 1 : 0;
    if (!buffer.empty()) {
        if (!ILT_Header_CompareSignature(buffer)) {
            ZELKLogMessage(kDebug, "%s: ILT signature not match!", name);
            return ILT_BAD_SIGNATURE;
        }
        if (!ILT_Header_IsTableVersionMatched(buffer, ILT_MAX_TABLE_VERSION)) {
            ZELKLogMessage(kDebug, "%s: ILT table version not match!", name);
            return ILT_BAD_TABLE_VERSION;
        }
        char ver[32] = "";
        const int n = int(ILT_Header_GetNumOfRegionEntries(buffer)) - 1;
        ZELKLogMessage(kDebug, "%s: ILT header size=0x%x", name, ILT_Header_GetImageHeaderSize(buffer));
        ZELKLogMessage(kDebug, "%s: ILT table version=0x%x", name, ILT_Header_GetTableVersion(buffer));
        ZELKLogMessage(kDebug, "%s: ILT table length=0x%x", name, ILT_Header_GetTableLength(buffer));
        ZELKLogMessage(kDebug, "%s: ILT table checkSum=0x%x", name, ILT_Header_GetTableCheckSum(buffer));
        ZELKLogMessage(kDebug, "%s: ILT image version=%s", name, ILT_Header_GetImageVersion(buffer, ver));
        ZELKLogMessage(kDebug, "%s: ILT number of entries=%d", name, n + 1);
        // The revision gate works as in validate_header: with needs_rev set and rev 0, no slot is
        // looked up.
        if (!needs_rev || rev != 0) {
            for (int s = 0; s < max && size_t(s) < seq.size(); ++s) {
                ZELKLogMessage(kDebug, "%s: flashUpdateSequence %d: RegionNo=0x%02x", name, s, seq[s]);
                for (int i = 0; i < n; ++i) {
                    auto e = ILT_Region_GetRegionByIndex(buffer, static_cast<uint16_t>(i));
                    // An entry past the image's end ends the search: so is every later one.
                    if (!e) break;
                    if (e->regionType == seq[s]) {
                        // matched counts slots whose code appears in at least one entry; each slot
                        // counts once however many entries share its code.
                        ++matched;
                        break;
                    }
                }
            }
        }
    }
    // The count and limit are only logged; the return value is 0 whatever they are.
    ZELKLogMessage(kDebug, "%s: numberOfMatchedRegion=%d, max seq size=%d", name, matched, max);
    ZELKLogMessage(kDebug, "%s: return %d", name, 0);
    return 0;
}

}  // namespace

int ValidateILTImageHeader(uint32_t d, uint32_t v, ilt_bytes b, uint32_t n, uint16_t rev) {
    // The five header validators differ only in the family settings they pass on.
    return validate_header(kFirstConvergedR7K, d, v, b, n, rev);
}
int ValidateVarnoILTImageHeader(uint32_t d, uint32_t v, ilt_bytes b, uint32_t n, uint16_t rev) {
    return validate_header(kVarno, d, v, b, n, rev);
}
int ValidatePrunaILTImageHeader(uint32_t d, uint32_t v, ilt_bytes b, uint32_t n, uint16_t rev) {
    return validate_header(kPruna, d, v, b, n, rev);
}
int ValidateTolvaILTImageHeader(uint32_t d, uint32_t v, ilt_bytes b, uint32_t n, uint16_t rev) {
    return validate_header(kTolva, d, v, b, n, rev);
}
int ValidateGreskILTImageHeader(uint32_t d, uint32_t v, ilt_bytes b, uint32_t n, uint16_t rev) {
    return validate_header(kGresk, d, v, b, n, rev);
}

int ValidateILTImageRegionsToUpdate(ilt_bytes b, std::span<const uint32_t> s, uint16_t m, uint16_t rev) {
    // Only this variant needs a chip revision. The Pruna, Tolva and Gresk variants additionally
    // log iMaxSeqSize.
    return validate_sequence("ValidateILTImageRegionsToUpdate", true, false, b, s, m, rev);
}
int ValidateVarnoILTImageRegionsToUpdate(ilt_bytes b, std::span<const uint32_t> s, uint16_t m, uint16_t rev) {
    return validate_sequence("ValidateVarnoILTImageRegionsToUpdate", false, false, b, s, m, rev);
}
int ValidatePrunaILTImageRegionsToUpdate(ilt_bytes b, std::span<const uint32_t> s, uint16_t m, uint16_t rev) {
    return validate_sequence("ValidatePrunaILTImageRegionsToUpdate", false, true, b, s, m, rev);
}
int ValidateTolvaILTImageRegionsToUpdate(ilt_bytes b, std::span<const uint32_t> s, uint16_t m, uint16_t rev) {
    return validate_sequence("ValidateTolvaILTImageRegionsToUpdate", false, true, b, s, m, rev);
}
int ValidateGreskILTImageRegionsToUpdate(ilt_bytes b, std::span<const uint32_t> s, uint16_t m, uint16_t rev) {
    return validate_sequence("ValidateGreskILTImageRegionsToUpdate", false, true, b, s, m, rev);
}

// ---------------------------------------------------------------------------
// Image-status header

namespace {

// A buffer shorter than one _IMAGESTATUSREGION record is refused by every function below, which
// then does nothing or returns 0.
bool has_record(std::span<const uint8_t> b) { return b.size() >= sizeof(_IMAGESTATUSREGION); }

}  // namespace

void resetImageStatusHeader(std::span<uint8_t> pBuffer, int iRegionSet) {
    if (!has_record(pBuffer)) return;
    ZELKLogMessage(kDebug, "resetImageStatusHeader: Image Region Set=%d", iRegionSet);
    ZELKLogMessage(kDebug, "resetImageStatusHeader: curChkSum = 0x%x", CoreGetImageStatusCheckSum(pBuffer));
    // With iRegionSet 1 the mask and generation bytes are both set to 1, and any other value
    // leaves them as they were.
    if (iRegionSet == 1) {
        pBuffer[offsetof(_IMAGESTATUSREGION, ImageStatusMask)] = 1;
        pBuffer[offsetof(_IMAGESTATUSREGION, GenerationNumber)] = 1;
    }
    // The signature is written whenever the record fits, whatever the region set.
    core_rec_write(pBuffer, offsetof(_IMAGESTATUSREGION, Signature), CORE_IMGSTAT_SIG_TOLVA);
    // The sum is taken over the whole record, after the writes above, and logged as newChkSum.
    uint32_t sum = CoreCalculateChecksum32(pBuffer, sizeof(_IMAGESTATUSREGION),
                                           offsetof(_IMAGESTATUSREGION, ChecksumRegion));
    ZELKLogMessage(kDebug, "resetImageStatusHeader: newChkSum = 0x%x", sum);
}

void getImageStatusHeader(std::span<uint8_t> out, std::span<const uint8_t> in) {
    ZELKLogMessage(kDebug, "getImageStatusHeader:  Enter....");
    // Copies one record only when both spans hold a full record; otherwise out is left untouched.
    if (has_record(out) && has_record(in)) std::copy_n(in.begin(), sizeof(_IMAGESTATUSREGION), out.begin());
    ZELKLogMessage(kDebug, "getImageStatusHeader:  .....Exit.");
}

uint8_t getAuxImageStatusBitMap(std::span<const uint8_t> pBuffer) {
    // Gives 0 for a short buffer, the same value as an empty bitmap.
    uint8_t map = has_record(pBuffer) ? pBuffer[offsetof(_IMAGESTATUSREGION, ComponentsBitMap)] : 0;
    ZELKLogMessage(kDebug, "getAuxImageStatusBitMap: uBitMap=0x%X", map);
    return map;
}

uint8_t getAuxiliaryComponentBitmapMask(std::span<const uint8_t> pBuffer, uint8_t bit) {
    if (!has_record(pBuffer)) return 0;
    // Hands the record's ComponentsBitMap byte, bit and 0 to findbit, and narrows the result to 8
    // bits.
    return static_cast<uint8_t>(findbit(pBuffer[offsetof(_IMAGESTATUSREGION, ComponentsBitMap)], bit, 0));
}

uint32_t validateImageStatusChecksum(std::span<uint8_t> pBuffer, uint32_t uBufferSize, int iChkSumInitOffset) {
    uint32_t stored = 0;
    // A negative offset, or one where the stored value does not fit in the buffer, returns 0. A
    // return of 0 therefore covers both a match and an unreadable offset.
    if (iChkSumInitOffset < 0 || !core_rec_read(std::span<const uint8_t>(pBuffer), size_t(iChkSumInitOffset), stored))
        return 0;
    uint32_t right = CoreCalculateChecksum32(pBuffer, uBufferSize, static_cast<uint32_t>(iChkSumInitOffset));
    // Returns 0 when the stored value equals the computed sum, otherwise the computed sum.
    return stored == right ? 0 : right;
}
