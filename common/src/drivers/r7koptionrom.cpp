// Image combining: one table per family (region code, placer, status) drives
// the six combine loops and their dispatchers.
#include "common/src/drivers/r7koptionrom.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/src/image/optionromimage.h"
#include "common/src/image/pciheader.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_ids.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;

// ---------------------------------------------------------------------------
// Placement

uint32_t entry_offset(const ILT_Region_t &e) { return HLPR_GetDoubleWord(e.offsetLo, e.offsetHi); }
// Offset and length are each split across lo/hi fields of the entry and joined by
// HLPR_GetDoubleWord.
uint32_t entry_length(const ILT_Region_t &e) { return HLPR_GetDoubleWord(e.sizeLo, e.sizeHi); }

// Copies the component an entry locates to the same offset of the update
// buffer; its bytes there, or an empty span when it does not lie wholly inside
// both buffers (nothing copied then).
std::span<uint8_t> copy_component(const char *name, std::span<uint8_t> update, ilt_bytes image,
                                  const ILT_Region_t *entry) {
    if (update.empty() || image.empty() || !entry) {
        ZELKLogMessage(kDebug, "%s: Invalid parameters!", name);
        return {};
    }
    const size_t off = entry_offset(*entry), len = entry_length(*entry);
    // Each offset is checked before the subtraction, so size - off cannot wrap. For example, with
    // an image of 0x1000 bytes, offset 0xF00 and length 0x200 are refused because only 0x100 bytes
    // remain.
    if (off > image.size() || len > image.size() - off || off > update.size() || len > update.size() - off) {
        ZELKLogMessage(kDebug, "%s: component at 0x%zx of 0x%zx bytes lies outside the image", name, off, len);
        return {};
    }
    // The component lands at the same offset in both buffers, so the update buffer must mirror the
    // image's layout.
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(off), len, update.begin() + static_cast<std::ptrdiff_t>(off));
    ZELKLogMessage(kDebug, "%s: region 0x%x copied (offset 0x%zx, length 0x%zx)", name, entry->regionType, off, len);
    // The returned span aliases the update buffer, so personalisation and patching edit the
    // combined image in place.
    return update.subspan(off, len);
}

// Boot code: the flash layout table locator stands right after a chain that
// can be walked to its end; a broken chain is not checked.
bool locator_follows(const char *name, std::span<const uint8_t> component) {
    // The locator is looked for in the component bytes starting exactly where the chain ends.
    std::optional<size_t> end = GetBootCodeEnd(component);
    if (!end) return true;
    if (ValidateFLTLocator(component.subspan(*end))) return true;
    ZELKLogMessage(kDebug, "%s: Unable to validate FLTDS.", name);
    return false;
}

// no copies only; standard personalises with UpdateAllPciHeaders; iscsi uses
// UpdateiSCSIPciHeaders.
enum class Personalise { no, standard, iscsi };

// Returns 1 when placed and 0 on any failure. Only the dispatcher turns a 0 into the case's
// status.
int32_t place(const char *name, std::span<uint8_t> update, ilt_bytes image, const ILT_Region_t *entry,
              const sHbaIdentifiers *ids, uint16_t deviceId, Personalise how, bool locator) {
    std::span<uint8_t> c = copy_component(name, update, image, entry);
    // Only the empty span from a refused copy has no data. A zero-length entry yields a non-null
    // empty span and continues as placed.
    if (c.data() == nullptr) return 0;
    if (how != Personalise::no) {
        // The component has already been copied at this point, so a missing identity or a failed
        // personalisation leaves the unpersonalised bytes in the update buffer while still
        // reporting failure.
        if (!ids) return 0;
        uint8_t rc = how == Personalise::iscsi
                         ? UpdateiSCSIPciHeaders(c, ids->vendorId, ids->deviceId, deviceId, ids->acHBAModel)
                         : UpdateAllPciHeaders(c, ids->vendorId, ids->deviceId, deviceId, ids->acHBAModel);
        if (rc != 0) {
            ZELKLogMessage(kDebug, "%s: personalisation failed (%d)", name, rc);
            return 0;
        }
    }
    // The locator is checked last, on the already personalised bytes.
    return locator && !locator_follows(name, c) ? 0 : 1;
}

// The three patched Gresk components.
struct PatchedHeader {
    uint32_t signature;
    const char *failed;  // trace on a wrong signature
};

// Stores the identity at 16/18 (plus `extra` pairs) of the part at `at` and
// re-sums 4 x length bytes from it; false when the part's header or its summed
// span does not fit the component, or when a length other than 0 stops short of
// the checksum word: such a sum could never hold.
bool stamp_part(std::span<uint8_t> comp, size_t at, const sHbaIdentifiers &ids, bool pep_pair) {
    // The checksum word sits at offset 8 of the part, inside the span it sums.
    constexpr uint32_t kSumAt = 8;
    // The header fields read or written here run up to offset 19, so a part needs at least 20
    // bytes.
    if (at > comp.size() || comp.size() - at < 20) return false;
    std::span<uint8_t> part = comp.subspan(at);
    dv_byte_reader r(part);
    uint32_t words = 0;
    // The word count at offset 12 is widened before multiplying, so a huge count cannot wrap. For
    // example, 0x100 words need 1024 bytes in the part.
    if (!r.seek(12) || !r.u32le(words) || uint64_t(words) * 4 > part.size()) return false;
    // The summed span must reach past the checksum word. 2 words (8 bytes) are refused, 3 words
    // (12 bytes) are accepted, and 0 sums nothing.
    if (words != 0 && words * 4 < kSumAt + 4) return false;
    // The second identity pair is written at bytes 264 to 267.
    if (pep_pair && part.size() < 268) return false;
    dv_byte_writer w(part);
    w.seek(16);
    // Vendor is stored at offset 16 and device at offset 18. The PEP pair below stores them the
    // other way round, device then vendor.
    w.u16le(static_cast<uint16_t>(ids.vendorId));
    w.u16le(static_cast<uint16_t>(ids.deviceId));
    if (pep_pair) {
        w.seek(264);
        w.u16le(static_cast<uint16_t>(ids.deviceId));
        w.u16le(static_cast<uint16_t>(ids.vendorId));
    }
    // The sum is recomputed after the identity is written, so it covers the new IDs.
    ComputeChecksum32(part, words * 4, kSumAt, 1);
    return true;
}

bool signed_with(std::span<const uint8_t> comp, size_t at, uint32_t signature) {
    dv_byte_reader r(comp);
    uint32_t v = 0;
    // False when the four bytes at `at` lie beyond the component, as well as on a mismatch.
    return r.seek(at) && r.u32le(v) && v == signature;
}

constexpr uint32_t kSigPreload = 0x4752534A;
constexpr uint32_t kSigFcBoardCfg = 0x28464243;
constexpr uint32_t kSigSerdes = 0x28534C55;
constexpr uint32_t kSigPepBoardCfg = 0x47525349;
// The serdes part of the FC board configuration starts this far into the component, with its own
// header, signature and sum.
constexpr size_t kSerdesAt = 0x1200;

// The patcher gets the bytes just copied and their length. Its 0 becomes 1 (placed), and any other
// status becomes 0.
int32_t patched(const char *name, std::span<uint8_t> update, ilt_bytes image, const ILT_Region_t *entry,
                const sHbaIdentifiers *ids, uint8_t (*patch)(std::span<uint8_t>, uint32_t, const sHbaIdentifiers *)) {
    std::span<uint8_t> c = copy_component(name, update, image, entry);
    if (c.data() == nullptr) return 0;
    return patch(c, static_cast<uint32_t>(c.size()), ids) == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Families

// Which PCI device ID a boot-code case hands to personalisation.
enum class Id : uint8_t { none, own, nic, fcoe, iscsi, fc };

struct Case {
    // region is 16-bit because Gresk uses codes above 0xFF, such as 0x101 to 0x103.
    uint16_t region;
    combine_placer placer;
    const char *component;
    // Selects the device ID that device_id_for computes for the placer. Personalising placers pass
    // it to the PCI-header update.
    Id id;
    uint8_t status;  // 0: the placement's result is not turned into a status
};

struct Family {
    const char *loop;
    const char *dispatcher;
    std::span<const Case> cases;
    dv_line line;       // whose fixed device IDs the boot-code cases take
    bool chip_filter;   // the loop filters by chip revision
    bool crbinit_check; // the dispatcher places CRBinit only for the identity's revision
    uint8_t unreadable; // the status of an entry that cannot be read
};

// clang-format off
constexpr Case kFirstConverged[] = {
    {0x01, UpdateFirmware, "FCoE firmware", Id::none, 235},
    {0x07, UpdateFCoEBootCode, "FCoE boot code", Id::fcoe, 236},
    {0x2E, UpdateNICBootCode, "NIC boot code", Id::none, 239},
    {0x40, UpdateFirmware, "MPI firmware", Id::none, 238},
    {0x41, UpdateMPIConfigParams, "MPI configuration parameters", Id::none, 234},
    {0x45, UpdateFirmware, "EDC firmware", Id::none, 237},
};
// 0x74 and 0x97 are both NIC firmware, and both are placed by plain copy.
constexpr Case kR7K[] = {
    {0x07, UpdateR7KFCoEBootCode, "FCoE boot code", Id::fcoe, 236},
    {0x2E, UpdateR7KNICBootCode, "NIC boot code", Id::none, 239},
    {0x4F, UpdateR7KiSCSIBootCode, "iSCSI boot code", Id::iscsi, 233},
    {0x70, UpdateCNACRBInitRegion, "CRBinit", Id::none, 239},
    {0x71, UpdateR7KBoardConfigRegion, "board configuration", Id::none, 239},
    {0x72, UpdateCNABootLoaderRegion, "boot loader", Id::none, 239},
    {0x73, UpdateCNAPegTuneRegion, "PEGtune", Id::none, 239},
    {0x74, UpdateCNAFirmware, "NIC firmware", Id::none, 235},
    {0x97, UpdateCNAFirmware, "NIC firmware", Id::none, 235},
    {0x78, UpdateR7KNICBootCode, "function 0 boot code", Id::none, 236},
    {0x79, UpdateR7KNICBootCode, "function 1 boot code", Id::none, 236},
    {0x7A, UpdateR7KNICPartition, "function 2 boot code", Id::none, 236},
    {0x7B, UpdateR7KNICPartition, "function 3 boot code", Id::none, 236},
    {0x7C, UpdateR7KiSCSIBootCode, "function 4 boot code", Id::iscsi, 236},
    {0x7D, UpdateR7KiSCSIBootCode, "function 5 boot code", Id::iscsi, 236},
    {0x7E, UpdateR7KFCoEBootCode, "function 6 boot code", Id::fcoe, 236},
    {0x7F, UpdateR7KFCoEBootCode, "function 7 boot code", Id::fcoe, 236},
};
constexpr Case kVarno[] = {
    {0x01, UpdateCNAFirmware, "FC firmware", Id::none, 235},
    {0x07, UpdateCNAFCoEBootCode, "FC boot code", Id::fc, 236},
    {0x2E, UpdateCNANICBootCode, "NIC boot code", Id::nic, 239},
    {0x4F, UpdateCNAiSCSIBootCode, "iSCSI boot code", Id::iscsi, 233},
    {0x70, UpdateCNACRBInitRegion, "CRBinit", Id::none, 239},
    {0x72, UpdateCNABootLoaderRegion, "boot loader", Id::none, 239},
    {0x73, UpdateCNAPegTuneRegion, "PEGtune", Id::none, 239},
    {0x97, UpdateCNAFirmware, "NIC firmware", Id::none, 235},
    {0xA2, UpdateCNAFCoEBootCode, "FCoE boot code", Id::fcoe, 236},
    {0xA4, UpdateCNAFirmware, "FCoE firmware", Id::none, 235},
};
constexpr Case kPruna[] = {
    {0x2E, UpdateCNANICBootCode, "NIC boot code", Id::nic, 239},
    {0x4F, UpdateCNAiSCSIBootCode, "iSCSI boot code", Id::iscsi, 233},
    {0x70, UpdateCNACRBInitRegion, "CRBinit", Id::none, 239},
    {0x72, UpdateCNABootLoaderRegion, "boot loader", Id::none, 239},
    {0x73, UpdateCNAPegTuneRegion, "PEGtune", Id::none, 239},
    {0x97, UpdateCNAFirmware, "NIC firmware", Id::none, 235},
    {0xA2, UpdateCNAFCoEBootCode, "FCoE boot code", Id::fcoe, 236},
    {0xA3, UpdateMiniDumpTemplates, "minidump templates", Id::none, 231},
    {0xA4, UpdateCNAFirmware, "FCoE firmware", Id::none, 235},
    {0xB1, UpdateResetSequence, "reset sequence", Id::none, 232},
};
// The MPI firmware and extended MPI firmware entries have status 0, so a failed copy of either is
// ignored and still counted.
constexpr Case kTolva[] = {
    {0x01, UpdateCNAFirmware, "FC RISC firmware", Id::none, 224},
    {0x07, UpdateCNAFCoEBootCode, "FC boot code", Id::own, 229},
    {0x66, UpdateGenericImageRegion, "trunking PEP firmware", Id::none, 226},
    {0x9E, UpdateGenericImageRegion, "signature", Id::none, 230},
    {0xD1, UpdateGenericImageRegion, "PEP firmware", Id::none, 228},
    {0xD2, UpdateGenericImageRegion, "PEP soft ROM", Id::none, 225},
    {0xD3, UpdateGenericImageRegion, "MPI firmware", Id::none, 0},
    {0xE1, UpdateGenericImageRegion, "extended MPI firmware", Id::none, 0},
};
// Only the extended MPI firmware entry has status 0 here.
constexpr Case kGresk[] = {
    {0x01, UpdateGenericImageRegion, "FC RISC firmware", Id::none, 224},
    {0x07, UpdateCNAFCoEBootCode, "FC boot code", Id::own, 229},
    {0x11, UpdateCNAFCoEBootCode, "FC boot code expansion", Id::own, 229},
    {0x13, UpdateFWAPreloadImageRegion, "firmware preload area", Id::none, 218},
    {0x9E, UpdateGenericImageRegion, "signature", Id::none, 230},
    {0xBA, UpdateFCBoardCfgImageRegion, "FC board configuration", Id::none, 210},
    {0xCF, UpdatePEPBoardCfgImageRegion, "PEP board configuration", Id::none, 216},
    {0xD1, UpdateGenericImageRegion, "PEP firmware", Id::none, 228},
    {0xD2, UpdateGenericImageRegion, "PEP soft ROM", Id::none, 228},
    {0xD3, UpdateGenericImageRegion, "MPI firmware", Id::none, 227},
    {0xE1, UpdateGenericImageRegion, "extended MPI firmware", Id::none, 0},
    {0x101, UpdateGenericImageRegion, "MPI soft ROM", Id::none, 225},
    {0x102, UpdateGenericImageRegion, "PCIe serdes", Id::none, 212},
    {0x103, UpdateGenericImageRegion, "FC soft ROM", Id::none, 211},
};

constexpr Family kFamFirstConverged{"CombineImageComponentsInBuffer", "CombineImage", kFirstConverged,
                                    DV_LINE_FIRST_CONVERGED, false, false, 235};
// These two families skip the chip filter, so their loops pass 0 as the adapter's revision unseen.
constexpr Family kFamR7K{"CombineR7KImageComponentsInBuffer", "CombineR7KImage", kR7K, DV_LINE_R7K, false, false, 235};
constexpr Family kFamVarno{"CombineVarnoImageComponentsInBuffer", "CombineVarnoImage", kVarno, DV_LINE_VARNO, true,
                           true, 235};
constexpr Family kFamPruna{"CombinePrunaImageComponentsInBuffer", "CombinePrunaImage", kPruna, DV_LINE_PRUNA, true,
                           true, 235};
// Tolva and Gresk cases use only none and own, so they need no fixed device IDs. An unreadable
// entry reports 224, the same status as a failed FC RISC firmware.
constexpr Family kFamTolva{"CombineTolvaImageComponentsInBuffer", "CombineTolvaImage", kTolva, DV_LINE_NONE, true,
                           false, 224};
constexpr Family kFamGresk{"CombineGreskImageComponentsInBuffer", "CombineGreskImage", kGresk, DV_LINE_NONE, true,
                           false, 224};
// clang-format on

uint16_t device_id_for(const Family &f, Id id, const sHbaIdentifiers *ids) {
    switch (id) {
    case Id::none: return 0;
    // own uses the identity's deviceTRC, or 0 without an identity.
    case Id::own: return ids ? ids->deviceTRC : 0;
    case Id::nic: return dv_boot_kind(f.line, DV_FN_NIC);
    case Id::fcoe: return dv_boot_kind(f.line, DV_FN_FCOE);
    // The iSCSI personaliser is keyed by the adapter's device string and
    // derives the iSCSI function's ID from it: it takes the FCoE function's.
    case Id::iscsi: return dv_boot_kind(f.line, DV_FN_FCOE);
    case Id::fc: return dv_boot_kind(f.line, DV_FN_FC);
    }
    return 0;
}

uint8_t dispatch(const Family &f, std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                 const sHbaIdentifiers *ids) {
    // A null entry reports the family's unreadable status rather than skipping it.
    if (!entry) return f.unreadable;
    const uint16_t code = entry->regionType;
    // A CRBinit entry with revision 0 is placed for any adapter. Any other revision must equal the
    // identity's; for example, 0x54 against 0x54 is placed and 0x54 against 0x50 is skipped.
    // Without an identity, revision-specific CRBinit is skipped. A skip returns 0, so the loop
    // still counts it.
    if (f.crbinit_check && code == 0x70 && entry->chipRev != 0 && (!ids || entry->chipRev != ids->chipRev)) {
        ZELKLogMessage(kDebug, "%s: CRBinit of chip revision %d not for this adapter", f.dispatcher, entry->chipRev);
        return 0;
    }
    // The first case with the entry's code decides, and no later case is tried.
    for (const Case &c : f.cases) {
        if (c.region != code) continue;
        const uint16_t device = device_id_for(f, c.id, ids);
        ZELKLogMessage(kDebug, "%s: region 0x%x, %s (device 0x%x)", f.dispatcher, code, c.component, device);
        // A failed placement whose case has status 0 falls through to success.
        if (!c.placer(update, image, entry, ids, device) && c.status) {
            ZELKLogMessage(kDebug, "%s: Unable to combine %s (region 0x%x), status %d", f.dispatcher, c.component,
                           code, c.status);
            return c.status;
        }
        return 0;
    }
    // Unknown codes return 0, so the loop counts them as combined.
    ZELKLogMessage(kDebug, "%s: Unknown region 0x%x skipped", f.dispatcher, code);
    return 0;
}

int16_t combine(const Family &f, std::span<uint8_t> update, ilt_bytes image, short cardType,
                const sHbaIdentifiers *ids, uint16_t adapterChipRev) {
    ZELKLogMessage(kDebug, "%s: cardtype %d", f.loop, cardType);
    int16_t count = 0;
    // The last entry is never visited. For example, 10 entries visit indices 0 to 8. The int cast
    // makes a count of 0 give -1 and no loop, instead of an unsigned wrap.
    const int entries = int(ILT_Header_GetNumOfRegionEntries(image)) - 1;
    for (int i = 0; i < entries; ++i) {
        // e owns the entry. dispatch gets its raw pointer, which is valid only for this iteration.
        auto e = ILT_Region_GetRegionByIndex(image, static_cast<uint16_t>(i));
        // A validated image has every entry; one that cannot be read stops the
        // combine rather than leave a count that could still match.
        if (!e) {
            ZELKLogMessage(kDebug, "%s: Unable to read region entry %d", f.loop, i);
            return f.unreadable;
        }
        if (!CardTypeComapre(e->swapModeCardType, static_cast<uint16_t>(cardType))) continue;
        if (f.chip_filter && !HwRevComapre(adapterChipRev, e->chipRev)) continue;
        // The first non-zero status ends the loop and is returned in place of the count, before
        // the timestamp is touched.
        if (uint8_t st = dispatch(f, update, e.get(), image, ids)) return st;
        ++count;
    }
    // The timestamp is updated only after every selected entry has been placed.
    UdpateTimeStamp(update, image);
    ZELKLogMessage(kDebug, "%s: combined/updated %d images for cardtype %d", f.loop, count, cardType);
    return count;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loops and dispatchers

int16_t CombineImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                       const sHbaIdentifiers *ids) {
    // The unnamed uint16_t parameter is not used. Families without the chip filter get revision 0.
    return combine(kFamFirstConverged, update, image, cardType, ids, 0);
}
int16_t CombineR7KImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                          const sHbaIdentifiers *ids) {
    return combine(kFamR7K, update, image, cardType, ids, 0);
}
int16_t CombineVarnoImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                            const sHbaIdentifiers *ids, uint16_t adapterChipRev) {
    return combine(kFamVarno, update, image, cardType, ids, adapterChipRev);
}
int16_t CombinePrunaImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                            const sHbaIdentifiers *ids, uint16_t adapterChipRev) {
    return combine(kFamPruna, update, image, cardType, ids, adapterChipRev);
}
int16_t CombineTolvaImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                            const sHbaIdentifiers *ids, uint16_t adapterChipRev) {
    return combine(kFamTolva, update, image, cardType, ids, adapterChipRev);
}
int16_t CombineGreskImageComponentsInBuffer(std::span<uint8_t> update, ilt_bytes image, uint16_t, short cardType,
                                            const sHbaIdentifiers *ids, uint16_t adapterChipRev) {
    return combine(kFamGresk, update, image, cardType, ids, adapterChipRev);
}

uint8_t CombineImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image, const sHbaIdentifiers *ids) {
    // A single-entry path with the same case table, but with no card-type or chip-revision filter.
    return dispatch(kFamFirstConverged, update, entry, image, ids);
}
uint8_t CombineR7KImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                        const sHbaIdentifiers *ids) {
    return dispatch(kFamR7K, update, entry, image, ids);
}
uint8_t CombineVarnoImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids) {
    return dispatch(kFamVarno, update, entry, image, ids);
}
uint8_t CombinePrunaImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids) {
    return dispatch(kFamPruna, update, entry, image, ids);
}
uint8_t CombineTolvaImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids) {
    return dispatch(kFamTolva, update, entry, image, ids);
}
uint8_t CombineGreskImage(std::span<uint8_t> update, const ILT_Region_t *entry, ilt_bytes image,
                          const sHbaIdentifiers *ids) {
    return dispatch(kFamGresk, update, entry, image, ids);
}

// ---------------------------------------------------------------------------
// Placers

#define DV_COPY_PLACER(name)                                                                                      \
    int32_t name(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids, uint16_t d) { \
        return place(#name, u, i, e, ids, d, Personalise::no, false);                                             \
    }
// Each of these placers copies its component unchanged, with no personalisation and no locator
// check.
DV_COPY_PLACER(UpdateFirmware)
DV_COPY_PLACER(UpdateMPIConfigParams)
DV_COPY_PLACER(UpdateCNAFirmware)
DV_COPY_PLACER(UpdateCNACRBInitRegion)
DV_COPY_PLACER(UpdateCNAPegTuneRegion)
DV_COPY_PLACER(UpdateCNABootLoaderRegion)
DV_COPY_PLACER(UpdateR7KBoardConfigRegion)
DV_COPY_PLACER(UpdateR7KNICPartition)
DV_COPY_PLACER(UpdateResetSequence)
DV_COPY_PLACER(UpdateMiniDumpTemplates)
DV_COPY_PLACER(UpdateGenericImageRegion)
#undef DV_COPY_PLACER

int32_t UpdateCNANICBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                             uint16_t d) {
    // The device ID is only traced: this NIC boot code is copied without personalisation, even
    // where the table supplies a NIC ID.
    ZELKLogMessage(kDebug, "UpdateCNANICBootCode: device 0x%x", d);
    return place("UpdateCNANICBootCode", u, i, e, ids, d, Personalise::no, false);
}
int32_t UpdateNICBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                          uint16_t d) {
    // Copied unchanged, but refused when a walkable boot-code chain is not followed by a valid
    // layout-table locator.
    return place("UpdateNICBootCode", u, i, e, ids, d, Personalise::no, true);
}
int32_t UpdateR7KNICBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                             uint16_t d) {
    return place("UpdateR7KNICBootCode", u, i, e, ids, d, Personalise::no, true);
}
int32_t UpdateFCoEBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                           uint16_t d) {
    return place("UpdateFCoEBootCode", u, i, e, ids, d, Personalise::standard, true);
}
int32_t UpdateR7KFCoEBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                              uint16_t d) {
    return place("UpdateR7KFCoEBootCode", u, i, e, ids, d, Personalise::standard, true);
}
int32_t UpdateCNAFCoEBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                              uint16_t d) {
    // Personalised like the FCoE variants above, but without the locator check.
    return place("UpdateCNAFCoEBootCode", u, i, e, ids, d, Personalise::standard, false);
}
int32_t UpdateR7KiSCSIBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                               uint16_t d) {
    return place("UpdateR7KiSCSIBootCode", u, i, e, ids, d, Personalise::iscsi, true);
}
int32_t UpdateCNAiSCSIBootCode(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e, const sHbaIdentifiers *ids,
                               uint16_t d) {
    return place("UpdateCNAiSCSIBootCode", u, i, e, ids, d, Personalise::iscsi, false);
}
int32_t UpdateFWAPreloadImageRegion(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e,
                                    const sHbaIdentifiers *ids, uint16_t) {
    // The patchers ignore the device ID; they stamp the identity's vendor and device IDs instead.
    return patched("UpdateFWAPreloadImageRegion", u, i, e, ids, UpdateFWAPreloadBuffer);
}
int32_t UpdateFCBoardCfgImageRegion(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e,
                                    const sHbaIdentifiers *ids, uint16_t) {
    return patched("UpdateFCBoardCfgImageRegion", u, i, e, ids, UpdateFBCBuffer);
}
int32_t UpdatePEPBoardCfgImageRegion(std::span<uint8_t> u, ilt_bytes i, const ILT_Region_t *e,
                                     const sHbaIdentifiers *ids, uint16_t) {
    return patched("UpdatePEPBoardCfgImageRegion", u, i, e, ids, UpdatePEPBrdCfgBuffer);
}

// ---------------------------------------------------------------------------
// Patchers. The stored checksums are not verified first: the signature alone
// admits a component. Every span they sum or write is bounded by the component.

uint8_t UpdateFWAPreloadBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids) {
    // Without an identity, the dispatcher turns this into status 218. An empty buffer reaches here
    // only from a zero-length entry and counts as placed.
    if (!ids) return COMBINE_NO_IDENTITY;
    if (buffer.empty()) return 0;
    ZELKLogMessage(kDebug, "UpdateFWAPreloadBuffer: size %u", size);
    // The component is clamped to the smaller of the buffer and the stated size.
    std::span<uint8_t> comp = buffer.first(std::min<size_t>(buffer.size(), size));
    if (!signed_with(comp, 0, kSigPreload)) {
        ZELKLogMessage(kDebug, "UpdateFWAPreloadBuffer: FWA preload validation failed!");
        return COMBINE_INVALID_COMPONENT;
    }
    if (!stamp_part(comp, 0, *ids, false)) {
        ZELKLogMessage(kDebug, "UpdateFWAPreloadBuffer: length beyond the component");
        return COMBINE_INVALID_COMPONENT;
    }
    return 0;
}

uint8_t UpdateFBCBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids) {
    if (!ids) return COMBINE_NO_IDENTITY;
    if (buffer.empty()) return 0;
    ZELKLogMessage(kDebug, "UpdateFBCBuffer: size %u", size);
    std::span<uint8_t> comp = buffer.first(std::min<size_t>(buffer.size(), size));
    if (!signed_with(comp, 0, kSigFcBoardCfg)) {
        ZELKLogMessage(kDebug, "UpdateFBCBuffer: FBC validation failed!");
        return COMBINE_INVALID_COMPONENT;
    }
    if (!stamp_part(comp, 0, *ids, false)) {
        ZELKLogMessage(kDebug, "UpdateFBCBuffer: length beyond the component");
        return COMBINE_INVALID_COMPONENT;
    }
    // If the serdes checks below fail, the first part's stamp is already in the update buffer, and
    // the dispatcher still reports 210.
    if (!signed_with(comp, kSerdesAt, kSigSerdes)) {
        ZELKLogMessage(kDebug, "UpdateFBCBuffer: FC Serdes validation failed!");
        return COMBINE_INVALID_COMPONENT;
    }
    if (!stamp_part(comp, kSerdesAt, *ids, false)) {
        ZELKLogMessage(kDebug, "UpdateFBCBuffer: FC Serdes length beyond the component");
        return COMBINE_INVALID_COMPONENT;
    }
    return 0;
}

uint8_t UpdatePEPBrdCfgBuffer(std::span<uint8_t> buffer, uint32_t size, const sHbaIdentifiers *ids) {
    // Unlike the other two patchers, this one checks the signature before the identity.
    if (buffer.empty()) return 0;
    ZELKLogMessage(kDebug, "UpdatePEPBrdCfgBuffer: size %u", size);
    std::span<uint8_t> comp = buffer.first(std::min<size_t>(buffer.size(), size));
    if (!signed_with(comp, 0, kSigPepBoardCfg)) {
        ZELKLogMessage(kDebug, "UpdatePEPBrdCfgBuffer: validation failed!");
        return COMBINE_INVALID_COMPONENT;
    }
    // A signed component without an identity is left copied but unstamped, and it counts as
    // placed.
    if (!ids) return 0;
    // The PEP configuration also carries the device/vendor pair at offset 264, inside the same
    // summed part.
    if (!stamp_part(comp, 0, *ids, true)) {
        ZELKLogMessage(kDebug, "UpdatePEPBrdCfgBuffer: length beyond the component");
        return COMBINE_INVALID_COMPONENT;
    }
    return 0;
}
