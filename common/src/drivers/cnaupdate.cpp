// The first converged family's whole-flash update.
#include "common/src/drivers/cnaupdate.h"

#include <iterator>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "common/src/drivers/cnarun.h"
#include "common/src/drivers/r7koptionrom.h"
#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/image/optionromimage.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/updateall.h"

namespace {

// Region codes of this family. The write order is the order of kRules below.
constexpr uint32_t kNicBoot = 0x2E, kMpiConfig = 0x41, kEdc = 0x45, kMpi = 0x40, kBoot = 0x07, kFirmware = 0x01;
constexpr uint32_t kFcVpd = 0x14, kFcVpd1 = 0x16, kNicVpd = 0x2C;

// Per-region write rule. ethernet selects EthernetUpdateOptionRom over FCUpdateOptionRom. failure
// is the run's status when that region's write fails.
struct RegionRule {
    uint32_t code;
    const char *name;  // in the debug log
    const char *label;
    bool ethernet;
    int32_t failure;
    uint32_t wait;  // seconds after the write
};

// Listed in write order: the NIC regions first, then the FCoE boot code and firmware. The MPI
// firmware is followed by an 11-second pause.
constexpr RegionRule kRules[] = {
    {kNicBoot, "NIC_BOOT_CODE_FCOE", "Updating Adapter NIC Boot Code... ", true, 455, 1},
    {kMpiConfig, "MPI_CONFIG_PARAMS", "Updating Adapter NIC MPI Config Parameters... ", true, 460, 1},
    {kEdc, "EDC_PHY_FW_FCOE", "Updating Adapter NIC EDC FW... ", true, 457, 1},
    {kMpi, "MPI_RISC_FW_FCOE", "Updating Adapter NIC MPI FW... ", true, 456, 11},
    {kBoot, "BOOT_CODE_FCOE", "Updating Adapter FCoE Boot Code... ", false, 458, 2},
    {kFirmware, "UNCPMPRESSED_FW_FCOE", "Updating Adapter FW... ", false, 459, 1},
};

// An unknown code falls back to the NIC boot rule. The driver's plan holds only codes taken from
// kRules, so the fallback is not reached there.
const RegionRule &rule_of(uint32_t code) {
    for (const RegionRule &r : kRules)
        if (r.code == code) return r;
    return kRules[0];
}

const char *model_of(SDMDevice *pDevice, char (&text)[40]);

}  // namespace

// Copies the codes of the first CNA_SEQUENCE_SIZE rules, in table order.
void InitCNAFlashUpdateSequence(uint32_t (&CNAFlashUpdateSequence)[CNA_SEQUENCE_SIZE]) {
    for (int i = 0; i < CNA_SEQUENCE_SIZE; ++i) CNAFlashUpdateSequence[i] = kRules[i].code;
}

uint32_t EthernetUpdateOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                                 int32_t DisableReset) {
    // Any request for a single region is refused with 8, like a missing device or buffer. Only the
    // four NIC codes are accepted below.
    if (!pDevice || !pBuffer || CnaRequestRegion() != CNA_REQUEST_WHOLE) return 8;
    if (Region != kNicBoot && Region != kMpi && Region != kMpiConfig && Region != kEdc) return 8;
    char model[40];
    if (Region == kNicBoot)
        ZELKLogMessage(ZELK_MSG_DEBUG, "EthernetUpdateOptionRom: Updating Region=%x Size=0x%x to HBA port %d (%s)...",
                       Region, RegionSize, pDevice->DeviceNumber, model_of(pDevice, model));
    else
        ZELKLogMessage(ZELK_MSG_DEBUG, "EthernetUpdateOptionRom: Updating Region=%x 0x%x to HBA port %d (%s)...",
                       Region, RegionSize, pDevice->DeviceNumber, model_of(pDevice, model));
    return AppUpdateOptionRomEx2(pDevice, pBuffer, Region, RegionSize, DisableReset);
}

uint32_t FCUpdateOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                           int32_t DisableReset) {
    if (!pDevice || !pBuffer) return 8;
    char model[40];
    CoreLogMessage(CORE_LOG_DEBUG, "FCUpdateOptionRom: Updating Region=%x Size=0x%x to HBA instance %d handle=0x%x (%s)...",
                   Region, RegionSize, pDevice->DeviceNumber, static_cast<unsigned>(pDevice->DeviceHandle),
                   model_of(pDevice, model));
    const uint32_t request = CnaRequestRegion();
    // Example: with a pending request for region 0x07, only Region 0x07 is accepted. With the
    // whole-image request, the boot code and firmware are both accepted.
    const bool accepted = request == CNA_REQUEST_WHOLE ? (Region == kBoot || Region == kFirmware) : Region == request;
    if (!accepted) return 8;
    return AppUpdateOptionRomEx(pDevice, pBuffer, Region, RegionSize, DisableReset);
}

int32_t CNAOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    CnaRun r("CNAOptionROMRegionUpdate");
    uint32_t sequence[CNA_SEQUENCE_SIZE];
    InitCNAFlashUpdateSequence(sequence);
    if (const int32_t rc = CnaOpen(r, pDevice, pFlashImageFile)) return rc;
    constexpr int32_t kVpdFailed = VPD_STAMP_WRITE_FAILED;

    // The boot copy, the source of the BIOS defaults, before anything else.
    if (CnaHasRegion(r, kBoot)) {
        // The boot copy is read before validation, so an unreadable region stops the run before
        // anything is written. Statuses other than 115 are all reported as 36.
        if (const int32_t rc = CnaSnapshot(r, kBoot)) {
            if (rc == 115) {
                scfxPrint("Memory allocation error!");
                return 115;
            }
            CnaLog(r, "SDGetOptionRomEx return 0x%x (%s)!", static_cast<unsigned>(rc), "read failed");
            scfxPrint("Unable to read boot code region of adapter %u (%s)!", pDevice->DeviceNumber, r.model);
            return 36;
        }
    }

    scfxDiagnosticsPrint("Validating Flash Image File... ");
    const int v = ValidateILTImageHeader(r.ssdid, r.ssvid, r.image, static_cast<uint32_t>(r.image.size()), 0);
    CnaLog(r, "ValidateILTImageHeader returns %d", v);
    if (v != 0) return CnaEnd(r, CnaValidationFailed(r, v, false), kVpdFailed);
    // A card type of -1 is refused with 451, which gets CnaValidationFailed's generic text.
    r.cardType = ILT_CardTypeList_GetMyCardTypeFromCardList(r.image, r.ssdid, r.ssvid);
    CnaLog(r, "MyCardType=%d", r.cardType);
    if (r.cardType == -1) {
        CnaLog(r, "Unable to find card type that matches current adapter (ssdid=0x%x ssvid=0x%x)!", r.ssdid, r.ssvid);
        return CnaEnd(r, CnaValidationFailed(r, 451, false), kVpdFailed);
    }
    const uint16_t n = HowManyImagesForCardType(r.image, r.cardType);
    CnaLog(r, "numberOfImagesForCardType=%d", n);
    // ValidateImageComponents also fills r.versions, which the FC VPD stamp uses after the writes.
    if (ValidateImageComponents(r.image, n, r.cardType, &r.versions) != n) {
        CnaLog(r, "Failed to verify all images!");
        return CnaEnd(r, CnaValidationFailed(r, 452, false), kVpdFailed);
    }
    // The components are combined into the zero-filled update buffer. From here on, plan, fit
    // checks and writes read only that buffer.
    if (CombineImageComponentsInBuffer(CnaUpdateBuffer(r), r.image, n, r.cardType, &r.ids) != n) {
        CnaLog(r, "Failed to modify all images!");
        return CnaEnd(r, CnaValidationFailed(r, 453, false), kVpdFailed);
    }

    // The EDC firmware is written only on the boards that take it.
    const bool edc = isEDCUpdateSupported(pDevice);
    std::vector<uint32_t> order;
    for (uint32_t code : sequence)
        if (code != kEdc || edc) order.push_back(code);
    // The layout table follows the NIC boot code and FCoE boot code components. Every entry found
    // for the card type is taken.
    const std::vector<CnaStep> plan = CnaPlan(r, order, false, [](CnaStep &s) {
        s.table = s.code == kNicBoot || s.code == kBoot;
        return true;
    });
    // A plan that does not fit returns 34 with the region-size message, before CnaStartWrites and
    // before any write.
    if (!CnaPlanFits(r, plan)) {
        scfxPrint("Failed");
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, kVpdFailed);
    }
    CnaStartWrites(r);
    // The FC VPD copies as they were, for the stamp after the writes (the
    // device API stamps them as it writes the FC components). A copy that
    // cannot be read now is stamped as read then.
    for (uint32_t code : {kFcVpd, kFcVpd1})
        if (CnaHasRegion(r, code)) (void)CnaSnapshot(r, code);

    int32_t status = 0;
    for (const CnaStep &s : plan) {
        const RegionRule &rule = rule_of(s.code);
        CnaLog(r, "Updating region %s (0x%x) offset=0x%x length=0x%x", rule.name, s.code,
               HLPR_GetDoubleWord(s.entry.offsetLo, s.entry.offsetHi), HLPR_GetDoubleWord(s.entry.sizeLo, s.entry.sizeHi));
        // Only the boot code write carries the BIOS defaults, from the copy taken before
        // validation. Here defaultsMax and the buffer both equal s.size, which comes from the same
        // layout entry as that copy's size.
        const std::span<const uint8_t> defaults = s.code == kBoot ? CnaAsRead(r, kBoot) : std::span<const uint8_t>();
        const uint32_t st = CnaWriteStep(r, s, rule.label, defaults, s.size, [&](uint8_t *b, uint32_t size) {
            return rule.ethernet ? EthernetUpdateOptionRom(pDevice, b, s.code, size, DisableReset)
                                 : FCUpdateOptionRom(pDevice, b, s.code, size, DisableReset);
        });
        OSSSleep(rule.wait);
        if (CnaWritten(st)) {
            CnaLog(r, "Region 0x%x (%s) successfully updated", s.code, rule.name);
            continue;
        }
        // Example: a firmware (0x01) write that fails ends the run with status 459. A failed NIC
        // boot write ends it with 455.
        status = rule.failure;
        // A refused preservation has no closing line of its own.
        r.message = st == CNA_PRESERVE_REFUSED ? std::string() : CnaWriteFailedLine(r, st);
        break;
    }
    CnaLog(r, "g_ptrOptionROMRequest->Region=%d FileSize=%zu", r.request, r.update.size());
    OSSSleep(1);
    if (status != 0) return CnaEnd(r, status, kVpdFailed);

    // The completion line is set first. It is replaced below only if a VPD stamp fails.
    r.message = CnaCompletionMessage(r, DisableReset != 0);
    // Nothing written: the VPD keeps the versions the flash still holds.
    if (plan.empty()) return CnaEnd(r, 0, kVpdFailed);

    // A copy missing from the layout cannot be stamped: that is a failed stamp.
    bool failed = false;
    // A size of 0 here means the copy is absent, and the CnaHasRegion test below then counts the
    // stamp as failed.
    const uint32_t fcSize = CnaRegionSize(r, kFcVpd);
    CnaLog(r, "Region No=0x%02x Region Size=0x%x (%u)", kFcVpd, fcSize, fcSize);
    scfxDiagnosticsPrint("Updating Adapter FCoE VPD... ");
    // r.asRead passes the FC VPD copies read before the writes, so the stamp can work from them.
    if (CnaHasRegion(r, kFcVpd) && UpdateAndRestoreFCVpds(pDevice, &r.versions, fcSize, static_cast<uint16_t>(DisableReset), &r.asRead) == 0) {
        scfxPrint("Success");
    } else {
        scfxPrint("Unsuccessful");
        CoreLogMessage(CORE_LOG_DEBUG, "CNAOptionROMRegionUpdate: Unable to UpdateAndRestoreFCVpds (error=%d)", kVpdFailed);
        failed = true;
    }
    const uint32_t nicSize = CnaRegionSize(r, kNicVpd);
    CnaLog(r, "Region No=0x%02x Region Size=0x%x (%u)", kNicVpd, nicSize, nicSize);
    scfxDiagnosticsPrint("Updating Adapter NIC VPD... ");
    // The NIC stamp works from the combined update buffer rather than from a copy read before the
    // writes.
    if (CnaHasRegion(r, kNicVpd) && UpdateAndRestoreNicVpds(pDevice, r.update, nicSize, static_cast<uint16_t>(DisableReset)) == 0) {
        scfxPrint("Success");
    } else {
        scfxPrint("Unsuccessful");
        CoreLogMessage(CORE_LOG_DEBUG, "CNAOptionROMRegionUpdate: Unable to UpdateAndRestoreNicVpds (error=%d)", kVpdFailed);
        failed = true;
    }
    if (failed) r.message = CnaVpdErrorMessage(r);
    // The flash status stays 0 even when a stamp failed. The VPD status only reaches the exit log
    // line.
    return CnaEnd(r, 0, failed ? kVpdFailed : 0);
}

namespace {

// Fills the caller's buffer and returns it, so that it can be passed straight into a log call's
// argument list.
const char *model_of(SDMDevice *pDevice, char (&text)[40]) {
    GetUpdateModelText(pDevice, text);
    return text;
}

}  // namespace
