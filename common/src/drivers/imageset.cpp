// Image-set status and update capability of the two-image-set adapters.
#include "common/src/drivers/imageset.h"

#include <cstring>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_optrom.h"
#include "common/core/core_trc.h"
#include "common/src/image/compversions.h"
#include "common/src/image/flt.h"
#include "common/src/image/pciheader.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/strutil.h"
#include "common/src/shell/updateall.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
// The status FixAdapterOptionRomBootCode returns when the TRC defaults cannot be kept or the
// verified write does not end in 0 or REGION_API_NOT_ACTIVATED.
constexpr int32_t kRepairFailed = 34;

// Only the exact values 2, 4 and 8 count as capable, so 0 or any combination of them is reported
// as no online update.
bool capable(uint64_t v) { return v == 2 || v == 4 || v == 8; }

// Set 1 code, set 2 code.
struct SetPair {
    uint32_t one, two;
};
// Each pair maps a set 1 code to its set 2 counterpart. For example, 0x07 maps to 0x09 and 0xE1
// maps to 0xE5.
constexpr SetPair kTolvaPairs[] = {{0x01, 0x02}, {0x07, 0x09}, {0x66, 0x67}, {0x9E, 0x9F}, {0xE1, 0xE5}};

// A linear search that takes the first pair whose set 1 code matches. A code with no pair comes
// back unchanged, so a component with no set 2 copy keeps its set 1 code.
uint32_t set2_code(uint32_t code, std::span<const SetPair> pairs) {
    for (const SetPair &p : pairs)
        if (p.one == code) return p.two;
    return code;
}

}  // namespace

// The outputs are written only for an active record. Callers that need "valid and inactive" must
// set them beforehand, as FixAdapterOptionRomBootCode does with mask = 0.
int32_t GetAdapterFlashActiveRegionInfo(SDMDevice *pDevice, uint32_t uRegionNo, uint32_t *uRetImageStatusMask,
                                        uint32_t *uRetImageGenerationNo) {
    if (!pDevice) return IMGSET_NO_DEVICE;
    const bool aux = uRegionNo == IMGSET_AUX_PRIMARY || uRegionNo == IMGSET_AUX_SECONDARY;
    if (!aux && uRegionNo != IMGSET_STATUS_PRIMARY && uRegionNo != IMGSET_STATUS_SECONDARY)
        return IMGSET_NOT_STATUS_REGION;
    std::vector<uint8_t> buf;
    // A failed read and an empty read both give IMGSET_UNREADABLE, so an empty region is never
    // judged by signature.
    if (ReadAdapterRegionWhole(pDevice, uRegionNo, buf) != 0 || buf.empty()) return IMGSET_UNREADABLE;
    // The aux records carry their own signature; judged by the global one
    // they would never be valid.
    const uint32_t signature =
        aux ? CORE_IMGSTAT_SIG_AUX : CoreGetTRCType(pDevice) == 25 ? CORE_IMGSTAT_SIG_TOLVA : CORE_IMGSTAT_SIG_GRESK;
    if (!CoreIsImageStatusRegionValid(buf, signature)) {
        ZELKLogMessage(kDebug, "GetAdapterFlashActiveRegionInfo:  Region has invalid signature!");
        return IMGSET_INVALID_RECORD;
    }
    // Only bit 0 of the status mask decides activity. Other set bits make no difference.
    if (CoreGetImageStatusMask(buf) & 1) {
        ZELKLogMessage(kDebug, "GetAdapterFlashActiveRegionInfo: Image status mask is Active");
        if (uRetImageStatusMask) *uRetImageStatusMask = 1;
        if (uRetImageGenerationNo) *uRetImageGenerationNo = CoreGetImageStatusGenerationNumber(buf);
    } else {
        ZELKLogMessage(kDebug, "GetAdapterFlashActiveRegionInfo: Image status mask is InActive");
    }
    return 0;
}

int32_t CheckFlashUpdateCapabilities(SDMDevice *pDevice, uint32_t *uCapabilityMask) {
    if (!pDevice) return IMGSET_NO_DEVICE;
    uint64_t value = 0;
    // The capability value is stored even when the API call failed, truncated to its low 32 bits.
    const uint32_t st = RegionApiUpdateCaps(pDevice->DeviceHandle, &value);
    ZELKLogMessage(kDebug, "CheckFlashUpdateCapabilities: SDGetFlashUpdateCapabilities() return 0x%x (%s)", st,
                   api_error_text(st));
    if (uCapabilityMask) *uCapabilityMask = static_cast<uint32_t>(value);
    return st == SDERR_SUCCESS && capable(value) ? 0 : 1203;
}

uint16_t GetAdapterFlashLayoutVersion(SDMDevice *pDevice) {
    if (!pDevice) return 0;
    std::vector<uint8_t> buf;
    const int32_t rc = ReadAdapterRegionWhole(pDevice, IMGSET_FLT_REGION, buf);
    // A failed or empty read gives version 0, so 0 means both "unreadable" and any table whose
    // version word is 0.
    const uint16_t version = rc == 0 && !buf.empty() ? GetFlashLayoutVersion(buf) : 0;
    ZELKLogMessage(kDebug, "GetAdapterFlashLayoutVersion: uFltVersion=0x%X retVal=%d", version, rc);
    return version;
}

void InitImageStatusFlashUpdateSequence(std::span<uint32_t> seq, uint32_t chipRevision, uint32_t uActiveRegion) {
    ZELKLogMessage(kDebug, "InitImageStatusFlashUpdateSequence: chip revision 0x%x", chipRevision);
    // Every slot is zeroed first. Only the first two are then set, and a span shorter than two
    // stays all zero.
    std::fill(seq.begin(), seq.end(), 0u);
    if (seq.size() < 2) return;
    // Only the low byte is compared. For example, 0x101 counts as set 1 and gives 0x95 then 0x96,
    // while 2 or 0 gives 0x96 then 0x95.
    const bool first = (uActiveRegion & 0xFF) == 1;
    seq[0] = first ? IMGSET_STATUS_PRIMARY : IMGSET_STATUS_SECONDARY;
    seq[1] = first ? IMGSET_STATUS_SECONDARY : IMGSET_STATUS_PRIMARY;
}

uint32_t GetActualRegionToUpdate(uint32_t uRegion, uint32_t *uRetRegion, int32_t iRegionSet) {
    ZELKLogMessage(kDebug, "GetActualRegionToUpdate: region in=0x%x iRegionSet=%x", uRegion, iRegionSet);
    // Only iRegionSet == 1 keeps the code. Any other value, including 0, takes the set 2 mapping.
    // For example, 0x66 becomes 0x67, and 0xD1, having no pair, stays 0xD1.
    const uint32_t out = iRegionSet == 1 ? uRegion : set2_code(uRegion, kTolvaPairs);
    if (uRetRegion) *uRetRegion = out;
    ZELKLogMessage(kDebug, "GetActualRegionToUpdate: region in=0x%x region out=0x%x (0x%x)", uRegion, out, out);
    return out;
}

uint32_t GetTolvaFlashImageILTRegion(uint32_t uRegionNo, uint32_t initImageSet) {
    if (initImageSet == 1) return uRegionNo;
    // These two set 2 substitutions are checked before the shared table, so they apply only to
    // this ILT variant. Any initImageSet other than 1 is treated as set 2.
    if (uRegionNo == 0xD1) return 0xF1;
    if (uRegionNo == 0xD3) return 0xF0;
    return set2_code(uRegionNo, kTolvaPairs);
}

int32_t FixAdapterOptionRomBootCode(SDMDevice *pDevice) {
    if (!pDevice) return -1;
    if (ImageSetVirtualPortRefused(pDevice)) return 286;
    const uint16_t chipRev = GetAdapterChipRevision(pDevice);
    const uint16_t ssdid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    const uint16_t ssvid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    const uint16_t deviceId = pDevice->DeviceChipProperty.DeviceID;
    char model[40];
    GetUpdateModelText(pDevice, model);
    ZELKLogMessage(kDebug, "FixAdapterOptionRomBootCode: chip revision 0x%x ssdid 0x%x ssvid 0x%x", chipRev, ssdid,
                   ssvid);

    const int32_t trc = CoreGetTRCType(pDevice);
    // TRC type 21 repairs region 0xA2 and every other type repairs 0x07. Only types 25 and above
    // can move to set 2.
    uint32_t region = trc == 21 ? 0xA2 : 0x07;
    int32_t set = 1;
    if (trc >= 25) {
        // The primary record judged by the family's own signature: valid and
        // inactive means set 2 is in force.
        uint32_t mask = 0, generation = 0;
        // mask starts at 0 because the call leaves it unchanged for an inactive record. A failed
        // read or an invalid record keeps set 1.
        if (GetAdapterFlashActiveRegionInfo(pDevice, IMGSET_STATUS_PRIMARY, &mask, &generation) == 0 && mask == 0) {
            region = 0x09;
            set = 2;
        }
    }
    // The region's own size: a fixed 256 KiB would cut a larger region and
    // read past a smaller one. What was read is what is written back: reads
    // that never agree count as a region not readable.
    std::vector<uint8_t> asRead;
    if (const int32_t rc = ReadAdapterRegionWholeStable(pDevice, region, asRead, 37); rc != 0) return rc;
    // A successful read that returns no bytes is reported as 115, not as a read failure.
    if (asRead.empty()) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
        return 115;
    }
    const auto size = static_cast<uint32_t>(asRead.size());
    // The personalised copy is what gets written. asRead is kept unchanged as the before-image
    // that CorePreserveTRCDefaults and WriteRegionVerified both receive.
    std::vector<uint8_t> copy = asRead;
    if (const uint8_t rc = UpdateAllPciHeaders(copy, ssvid, ssdid, deviceId, model); rc != 0) return rc;
    // The boot code of the set in force is rewritten in place: this repair
    // has no second copy to write.
    const uint32_t target = GetActualRegionToUpdate(region, nullptr, set);
    if (CorePreserveTRCDefaults(pDevice, asRead.data(), copy.data(), static_cast<int32_t>(size)) != 0) {
        scfxPrint("Failed");
        return kRepairFailed;
    }
    scfxDiagnosticsPrint("Updating Adapter FC Boot Code... ");
    int32_t disable = 0;
    // The callback writes whatever buffer and length WriteRegionVerified hands it, to the same
    // target. disable is passed through to AppUpdateOptionRomEx3 and is not read afterwards.
    const uint32_t st = WriteRegionVerified(pDevice, target, copy.data(), size, asRead, [&](uint8_t *b, uint32_t n) {
        return AppUpdateOptionRomEx3(pDevice, b, target, n, &disable);
    });
    if (st == 0 || st == REGION_API_NOT_ACTIVATED) {
        scfxPrint("Success");
        // REGION_API_NOT_ACTIVATED still prints Success but maps to 201.
        return st == 0 ? 0 : 201;
    }
    scfxPrint("Failed");
    return kRepairFailed;
}

int32_t FixAllAdaptersOptionRomBootCode() {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return 8;
    }
    int32_t result = 0;
    char previous[64] = {};
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        // Virtual ports are skipped before previous is updated, so they never break or start a run
        // of the same serial.
        if (isVirtualPortHBA(d)) continue;
        char serial[64] = {};
        GetAdapterSerialNo(d, serial);
        // Only the immediately preceding physical adapter is compared. An empty serial never marks
        // the next one as the same, so adapters with no serial are each repaired.
        const bool same = previous[0] && striscmp(serial, previous) == 0;
        // All 64 bytes are copied. serial is zero-filled first, so previous stays terminated
        // whenever the serial is shorter than the buffer.
        std::memcpy(previous, serial, sizeof previous);
        if (same) continue;
        // A later success does not clear an earlier failure, and a later failure replaces it.
        if (const int32_t rc = FixAdapterOptionRomBootCode(d); rc != 0) result = rc;
    }
    return result;
}

bool ImageSetVirtualPortRefused(const SDMDevice *pDevice) {
    if (!isVirtualPortHBA(pDevice)) return false;
    const uint8_t *w = pDevice->DevicePortProperty.WWN;
    // All eight WWN bytes are printed, so the port property must hold at least eight.
    scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!", w[0], w[1],
              w[2], w[3], w[4], w[5], w[6], w[7]);
    return true;
}

int32_t ImageSetValidationStatus(int32_t st, const SDMDevice *d, const char *file, const char *model, uint16_t ssdid,
                          uint16_t ssvid) {
    // d is dereferenced unconditionally, so callers must pass an adapter.
    const uint32_t n = d->DeviceNumber;
    switch (st) {
    case 12: case 25: case 29: scfxPrint("Incorrect flash file, invalid checksum!"); return st;
    case 22: scfxPrint("File %s does not have valid signature header!", file); return st;
    case 23: scfxPrint("File %s does not have valid signature data!", file); return st;
    case 27: case 30:
        scfxPrint("%s is not an acceptable flash FW file for this HBA (Instance %d - %s), wrong size!", file, n, model);
        return st;
    case 31:
        scfxPrint("%s is not an acceptable flash boot code file for this HBA (Instance %d - %s), wrong size!", file, n,
                  model);
        return st;
    case 32:
        scfxPrint("%s is not an acceptable flash data file for this HBA (Instance %d - %s), wrong size!", file, n,
                  model);
        return st;
    case 450:
        scfxPrint("File signature or layout does not match with current adapter (Instance=%d ssdid=0x%x ssvid=0x%x)!",
                  n, ssdid, ssvid);
        return st;
    case 505: scfxPrint("Incorrect flash image (Adapter chip revision does not match with image chip revision)!"); return st;
    case 506: scfxPrint("Incompatible flash image (Unknown flash layout table version)!"); return st;
    case 507: scfxPrint("Invalid flash image (Wrong flash component)!"); return st;
    case 521: scfxPrint("Failed to modify multiboot image file '%s'!", file); return st;
    case 522:
        scfxPrint("Incorrect flash image file for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, model, ssdid,
                  ssvid);
        return st;
    // The region-size mismatch is printed with its own text but reported as 34.
    case -4: scfxPrint("Incompatible flash image (Region size mismatched)!"); return 34;
    default:
        scfxPrint("Incorrect flash image for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, model, ssdid, ssvid);
        // Among unlisted statuses only 520 and 9 pass through. For example, 520 stays 520, while
        // 100 or 0 becomes 34.
        return st == 520 || st == 9 ? st : 34;
    }
}
