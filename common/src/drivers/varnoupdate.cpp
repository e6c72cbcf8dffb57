// The Varno and Pruna families' whole-flash updates.
#include "common/src/drivers/varnoupdate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_runtime.h"
#include "common/src/drivers/cnarun.h"
#include "common/src/drivers/r7koptionrom.h"
#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/flt.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/image/optionromimage.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/updateall.h"

namespace {

// Region codes that get special handling: the two boot codes have their BIOS defaults carried
// over, and the FCoE firmware is written with the caller's reset flag.
constexpr uint32_t kFcBoot = 0x07, kFcoeBoot = 0xA2, kFcoeFw = 0xA4;
// The converged VPD and the two FC VPD copies are stamped after the region writes; the FC copies
// are left out of the image validation.
constexpr uint32_t kConvergedVpd = 0x81, kFcVpd0 = 0x14, kFcVpd1 = 0x16;
// Passed to OSSSleep between the VPD stamps and to CnaWritePlan as its waits; Varno doubles it for
// the second wait.
constexpr uint32_t kWait = 5;
// Varno's result when a write answers REGION_API_LOCKDOWN, in place of the rule's own failure
// code.
constexpr int32_t kLockdown = 467;
// An UpdateAndRestoreR7KVPD answer that prints "N/A"; Varno does not count it as a failure.
constexpr int32_t kBlankVpd = 166;
// Logged when the layout lacks a VPD region; Pruna returns it as the VPD status.
constexpr int32_t kNoVpdRegion = 454;

// One writable region: the line printed before its write, the table flag copied onto the planned
// step, whether the chip check applies, and the status returned when its write fails.
struct RegionRule {
    uint32_t code;
    const char *label;
    bool table;
    bool chipChecked;  // written only when ValidateImageChipRevision passes
    int32_t failure;
};

// Only codes listed here can be planned for Varno, because rule_in returns null for any other code
// and entry_taken then refuses the entry.
constexpr RegionRule kVarnoRules[] = {
    {kFcBoot, "Updating Adapter FC Boot Code... ", true, false, 458},
    {0x2E, "Updating Adapter NIC Boot Code... ", true, false, 502},
    {kFcoeBoot, "Updating Adapter FCoE Boot Code... ", true, false, 458},
    {0x4F, "Updating Adapter iSCSI Boot Code... ", true, false, 501},
    {0x70, "Updating Adapter CRBInit... ", false, false, 503},
    {0x72, "Updating Adapter BootLoader... ", false, false, 504},
    {0x73, "Updating Adapter PEGTune ... ", false, false, 500},
    {kFcoeFw, "Updating Adapter FCoE FW... ", false, true, 459},
    {0x01, "Updating Adapter FC FW... ", false, true, 459},
    {0x97, "Updating Adapter NIC/CNA FW... ", false, true, 459},
};

// Pruna has no FC boot code or FC firmware rule; its Reset Sequence and MiniDump Templates regions
// are chip-checked like firmware.
constexpr RegionRule kPrunaRules[] = {
    {0x2E, "Updating Adapter NIC Boot Code... ", true, false, 502},
    {kFcoeBoot, "Updating Adapter FCoE Boot Code... ", true, false, 458},
    {0x4F, "Updating Adapter iSCSI Boot Code... ", true, false, 501},
    {0x70, "Updating Adapter CRBInit... ", false, false, 503},
    {0x72, "Updating Adapter BootLoader... ", false, false, 504},
    {0x73, "Updating Adapter PEGTune ... ", false, false, 500},
    {0xB1, "Updating Adapter Reset Sequence... ", false, true, 459},
    {0xA3, "Updating Adapter MiniDump Templates... ", false, true, 459},
    {0x97, "Updating Adapter NIC/CNA FW... ", false, true, 459},
};

// A linear search that returns the first match. The write callbacks dereference the result without
// a check, so they rely on every planned step having found a rule.
template <size_t N> const RegionRule *rule_in(const RegionRule (&rules)[N], uint32_t code) {
    for (const RegionRule &r : rules)
        if (r.code == code) return &r;
    return nullptr;
}

// The entry rules both families share: chip revision of the entry, the
// CRBinit check, the chip check of the firmware regions.
bool entry_taken(const CnaRun &r, const RegionRule *rule, CnaStep &s) {
    // The null-rule test comes first, so a code with no rule is refused before the chip revision
    // is compared.
    if (!rule || !HwRevComapre(r.chipRev, s.entry.chipRev)) return false;
    // The offset is computed only for the skip line logged below.
    const uint32_t offset = HLPR_GetDoubleWord(s.entry.offsetLo, s.entry.offsetHi);
    // The CRBInit check can refuse an entry whose chip revision matched.
    if (!CnaCrbInitTaken(r, s)) return false;
    // Only the firmware-like rules are chip-checked; a nonzero answer logs the region and keeps it
    // out of the plan.
    if (rule->chipChecked && ValidateImageChipRevision(&s.entry, r.chipRev) != 0) {
        CnaLog(r, "Skipping Region No=0x%x Offset=0x%x", s.code, offset);
        return false;
    }
    s.table = rule->table;
    return true;
}

// The boot-code snapshot of one region, when the layout lists it: 0, or the
// status after its line was printed. The copy is kept as read; the boot buffer
// of VARNO_BOOT_BUFFER bytes that carries the BIOS defaults over is made of it
// (0xFF past the region) when its boot code is written.
int32_t boot_snapshot(CnaRun &r, uint32_t code, const char *what) {
    // If the layout lacks the region, nothing is read and the run goes on with no defaults for
    // that boot code.
    if (!CnaHasRegion(r, code)) return 0;
    const int32_t rc = CnaSnapshot(r, code);
    if (rc == 0) return 0;
    // An allocation failure (115) is passed through as is; every other nonzero read status is
    // logged and reported as 36.
    if (rc == 115) {
        scfxPrint("Memory allocation error!");
        return 115;
    }
    CnaLog(r, "region 0x%x read answered %d", code, rc);
    scfxPrint("Unable to read %s boot code region of HBA %u (%s)!", what, r.dev->DeviceNumber, r.model);
    return 36;
}

// The failing write's own line, before the run's closing line.
void write_failed_line(const CnaRun &r, uint32_t st) {
    // Lockdown gets its own line naming the HBA; every other status is printed by
    // CnaPrintWriteFailure.
    if (st == REGION_API_LOCKDOWN)
        scfxPrint("Flash update failed with current adapter (HBA instance %d - %s). Firmware lockdown mode enabled!",
                  r.dev->DeviceNumber, r.model);
    else
        CnaPrintWriteFailure(r, st);
}

}  // namespace

// Fills the write order from the Varno family list, passing this function's name along with the
// slots.
void InitVarnoPFlashUpdateSequence(std::span<uint32_t> seq, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::varno, "InitVarnoPFlashUpdateSequence", seq, chipRevision);
}

// The same fill as Varno's, but from the Pruna family list.
void InitPrunaFlashUpdateSequence(std::span<uint32_t> seq, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::pruna, "InitPrunaFlashUpdateSequence", seq, chipRevision);
}

// A null device or buffer returns 19 before anything is logged or written.
uint32_t FCUpdateVarnoOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize) {
    if (!pDevice || !pBuffer) return 19;
    char model[40];
    GetUpdateModelText(pDevice, model);
    ZELKLogMessage(ZELK_MSG_DEBUG, "FCUpdateVarnoOptionRom: Updating Region=0x%x Size=0x%x to HBA port %d (%s)...",
                   Region, RegionSize, pDevice->DeviceNumber, model);
    const uint32_t st = AppUpdateOptionRomEx2(pDevice, pBuffer, Region, RegionSize, 0);
    // The write passes reset flag 0, and a not-activated answer is reported as 0, so the caller
    // cannot tell it apart from a complete write.
    return st == REGION_API_NOT_ACTIVATED ? 0 : st;
}

// The order is open, snapshot the boot regions, validate, plan, write, update the memo block, then
// stamp the VPD copies; each failure stage ends through CnaEnd with its own flash and VPD
// statuses.
int32_t CNAVarnoOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    CnaRun r("CNAVarnoOptionROMRegionUpdate");
    if (const int32_t rc = CnaOpen(r, pDevice, pFlashImageFile)) return rc;
    uint32_t sequence[VARNO_SEQUENCE_SIZE];
    InitVarnoPFlashUpdateSequence(sequence, r.chipRev);
    // A working copy of the reset flag. Its address goes to each Ex3 write, and it is set to 1
    // once a write answers not-activated.
    int32_t ForceDisableReset = DisableReset;
    CnaLog(r, "ForceDisableReset=%d", ForceDisableReset);

    // Both snapshots come before validation, so a read failure returns its status directly,
    // without CnaEnd and without a closing line.
    if (const int32_t rc = boot_snapshot(r, kFcBoot, "FC")) return rc;
    if (const int32_t rc = boot_snapshot(r, kFcoeBoot, "FCoE")) return rc;

    scfxDiagnosticsPrint("Validating Flash Image File... ");
    const uint32_t size = static_cast<uint32_t>(r.image.size());
    // The FC VPD copies are stamped, not looked for in the image.
    int v = ValidateVarnoILTImageRegionsToUpdate(r.image, sequence, VARNO_SEQUENCE_SIZE - 2, r.chipRev);
    // The header is checked only after the region check passed.
    if (v == 0) v = ValidateVarnoILTImageHeader(r.ssdid, r.ssvid, r.image, size, r.chipRev);
    // Every validation refusal reports VPD_STAMP_WRITE_FAILED as the VPD status, since no stamping
    // happens.
    if (v != 0) return CnaEnd(r, CnaValidationFailed(r, v, true), VPD_STAMP_WRITE_FAILED);
    r.cardType = ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(r.image, r.ssdid, r.ssvid);
    // -1 means no card type in the image matched this adapter's ssdid and ssvid.
    if (r.cardType == -1) return CnaEnd(r, CnaValidationFailed(r, 451, true), VPD_STAMP_WRITE_FAILED);
    const uint16_t n = HowManyImagesForCardTypeGeneric(r.image, r.cardType, r.chipRev);
    // Every component for the card type must validate: a count short of n is refused with 452, and
    // a short combine with 453.
    if (ValidateVarnoImageComponents(r.image, n, r.cardType, &r.versions, r.chipRev) != n)
        return CnaEnd(r, CnaValidationFailed(r, 452, true), VPD_STAMP_WRITE_FAILED);
    if (CombineVarnoImageComponentsInBuffer(CnaUpdateBuffer(r), r.image, n, r.cardType, &r.ids, r.chipRev) != n)
        return CnaEnd(r, CnaValidationFailed(r, 453, true), VPD_STAMP_WRITE_FAILED);

    const std::vector<CnaStep> plan = CnaPlan(r, sequence, false, [&](CnaStep &s) {
        if (!entry_taken(r, rule_in(kVarnoRules, s.code), s)) return false;
        // The boot codes go out of a buffer of a fixed size, written with the
        // region's: a region larger than that buffer is refused below.
        if (s.code == kFcBoot || s.code == kFcoeBoot) s.buffer = VARNO_BOOT_BUFFER;
        return true;
    });
    // A plan that does not fit ends the run before any write, with CNA_NOT_ALL_WRITTEN.
    if (!CnaPlanFits(r, plan)) {
        scfxPrint("Failed");
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, VPD_STAMP_WRITE_FAILED);
    }
    CnaStartWrites(r);

    // Up to VARNO_REGIONS_MAX writes, with waits of kWait and 2*kWait.
    const CnaWriteTally t = CnaWritePlan(
        r, plan, VARNO_REGIONS_MAX, kWait, 2 * kWait,
        [&](const CnaStep &s) {
            const RegionRule &rule = *rule_in(kVarnoRules, s.code);
            // Every boot code keeps the adapter's BIOS defaults, however short:
            // the package's own would replace the owner's settings.
            std::vector<uint8_t> defaults;
            const bool boot = s.code == kFcBoot || s.code == kFcoeBoot;
            // An empty copy (boot region not in the layout) leaves defaults empty. If
            // VARNO_BOOT_BUFFER were 0x10000 and the copy 0x8000 bytes, the bytes from 0x8000 up
            // to 0xFFFF would be 0xFF. A copy larger than the buffer sizes the vector to the copy.
            if (const std::span<const uint8_t> copy = CnaAsRead(r, s.code); boot && !copy.empty()) {
                defaults.assign(std::max<size_t>(VARNO_BOOT_BUFFER, copy.size()), 0xFF);
                std::memcpy(defaults.data(), copy.data(), copy.size());
            }
            const uint32_t st = CnaWriteStep(r, s, rule.label, defaults, VARNO_BOOT_BUFFER, [&](uint8_t *b, uint32_t n) {
                // The FCoE firmware keeps the caller's flag.
                if (s.code == kFcoeFw) return AppUpdateOptionRomEx2(pDevice, b, s.code, n, DisableReset);
                return AppUpdateOptionRomEx3(pDevice, b, s.code, n, &ForceDisableReset);
            });
            // From here on, the Ex3 writes and the completion message both see a reset flag of 1.
            if (st == REGION_API_NOT_ACTIVATED) ForceDisableReset = 1;
            return st;
        },
        [&](const CnaStep &s, uint32_t st) {
            write_failed_line(r, st);
            // Lockdown maps to kLockdown; any other status maps to the region rule's failure code.
            return st == REGION_API_LOCKDOWN ? kLockdown : rule_in(kVarnoRules, s.code)->failure;
        });
    const int32_t flash = t.flash;
    const int count = t.count;
    // A count above the maximum is treated the same as a failed write.
    if (flash != 0 || count > VARNO_REGIONS_MAX) {
        r.message = CnaNotAllWritten(r, count, VARNO_REGIONS_MAX);
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, VPD_STAMP_WRITE_FAILED);
    }

    // The provisional message for the case of nothing written; the VPD outcome below replaces it
    // otherwise.
    r.message = CnaCompletionMessage(r, ForceDisableReset != 0);
    // Nothing written: the memo block and the VPD keep the versions the flash still holds.
    if (count == 0) return CnaEnd(r, 0, 0);
    // The memo block records the versions too: its failure, shown on its own
    // "Failed" line, also keeps the closing line from claiming a clean update.
    const bool memoFailed = UpdateFlashMemoBlockRegion(pDevice, &r.versions) != 0;

    // Any failed stamp shows in the closing line; a copy the layout does not
    // have, or a blank converged VPD, is no failure.
    bool failed = false;
    // A missing converged VPD is only logged and leaves failed unset.
    if (CnaHasRegion(r, kConvergedVpd)) {
        scfxDiagnosticsPrint("Updating Adapter NIC/CNA VPD... ");
        // The size comes from the layout entry, and the reset flag is narrowed to 16 bits.
        const int32_t rc = UpdateAndRestoreR7KVPD(pDevice, &r.versions, CnaRegionSize(r, kConvergedVpd),
                                                  static_cast<uint16_t>(DisableReset));
        if (rc == 0) {
            scfxPrint("Success");
        } else if (rc == kBlankVpd) {
            scfxPrint("N/A");
        } else {
            scfxPrint("Unsuccessful");
            CoreLogMessage(CORE_LOG_DEBUG, "CNAVarnoOptionROMRegionUpdate: Unable to UpdateAndRestoreR7KVPD (error=%d)", rc);
            failed = true;
        }
    } else {
        CoreLogMessage(CORE_LOG_DEBUG, "CNAVarnoOptionROMRegionUpdate: GetFlashLayoutEntryByRegionCode() returned %d",
                       kNoVpdRegion);
    }
    // A pause between the converged VPD and the first FC copy.
    OSSSleep(kWait);
    int32_t last = 0;
    // Both FC copies are handled in turn and each overwrites last. For example, if copy 0 fails
    // and copy 1 succeeds, last ends at 0 while failed is true. If copy 1 is missing, last ends at
    // kNoVpdRegion whatever copy 0 did.
    for (const uint32_t copy : {kFcVpd0, kFcVpd1}) {
        if (!CnaHasRegion(r, copy)) {
            CoreLogMessage(CORE_LOG_DEBUG, "CNAVarnoOptionROMRegionUpdate: GetFlashLayoutEntryByRegionCode() returned %d",
                           kNoVpdRegion);
            last = kNoVpdRegion;
        } else {
            scfxDiagnosticsPrint("Updating Adapter FC VPD... ");
            const int32_t rc = UpdateAndRestoreVarnoFcVPD(pDevice, &r.versions, CnaRegionSize(r, copy), copy,
                                                          static_cast<uint16_t>(DisableReset));
            last = rc == 0 ? 0 : VPD_STAMP_WRITE_FAILED;
            if (rc == 0) {
                scfxPrint("Success");
            } else {
                scfxPrint("Unsuccessful");
                CoreLogMessage(CORE_LOG_DEBUG, "CNAVarnoOptionROMRegionUpdate: Unable to UpdateAndRestoreR7KVPD (error=%d", rc);
                failed = true;
            }
        }
        // A second pause, only between the two FC copies.
        if (copy == kFcVpd0) OSSSleep(kWait);
    }
    // The second FC copy decides as it always did; a failure before it now shows too.
    const int32_t recorded = last != 0 ? last : (failed ? VPD_STAMP_WRITE_FAILED : 0);
    // The VPD status is recorded whether or not it is 0.
    UpdateVpdRetCode(recorded);
    // The completion message appears only when both the VPD status and the memo block succeeded;
    // otherwise the VPD error message is shown.
    r.message = recorded == 0 && !memoFailed ? CnaCompletionMessage(r, ForceDisableReset != 0) : CnaVpdErrorMessage(r);
    // The flash status is 0 here, since every region write succeeded; only the VPD status carries
    // any failure.
    return CnaEnd(r, 0, recorded);
}

// Like the Varno driver, but with only the FCoE boot snapshot, a region-length check, the caller's
// reset flag for every write, and only the converged VPD stamped.
int32_t CNAPrunaOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    CnaRun r("CNAPrunaOptionROMRegionUpdate");
    if (const int32_t rc = CnaOpen(r, pDevice, pFlashImageFile)) return rc;
    uint32_t sequence[PRUNA_SEQUENCE_SIZE];
    InitPrunaFlashUpdateSequence(sequence, r.chipRev);

    if (const int32_t rc = boot_snapshot(r, kFcoeBoot, "FCoE")) return rc;

    scfxDiagnosticsPrint("Validating Flash Image File... ");
    const uint32_t size = static_cast<uint32_t>(r.image.size());
    // Every validation refusal is logged with its status, and the run ends with
    // VPD_STAMP_WRITE_FAILED.
    auto refused = [&](int32_t status) {
        CnaLog(r, "Status=%d\n", status);
        return CnaEnd(r, CnaValidationFailed(r, status, true), VPD_STAMP_WRITE_FAILED);
    };
    int v = ValidatePrunaILTImageRegionsToUpdate(r.image, sequence, PRUNA_REGIONS_MAX, r.chipRev);
    if (v == 0) v = ValidatePrunaILTImageHeader(r.ssdid, r.ssvid, r.image, size, r.chipRev);
    if (v != 0) return refused(v);
    r.cardType = ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(r.image, r.ssdid, r.ssvid);
    if (r.cardType == -1) return refused(451);
    const uint16_t n = HowManyImagesForCardTypeGeneric(r.image, r.cardType, r.chipRev);
    if (ValidatePrunaImageComponents(r.image, n, r.cardType, &r.versions, r.chipRev) != n) return refused(452);
    if (CombinePrunaImageComponentsInBuffer(CnaUpdateBuffer(r), r.image, n, r.cardType, &r.ids, r.chipRev) != n)
        return refused(453);

    const std::vector<CnaStep> plan = CnaPlan(r, sequence, true, [&](CnaStep &s) {
        return entry_taken(r, rule_in(kPrunaRules, s.code), s);
    });
    // Each sequence code listed in the layout is checked against its layout size; a -4 from
    // ValidateILTRegionLen marks any mismatch.
    bool lengths = true;
    for (const uint32_t code : sequence)
        for (uint32_t i = 0; i < r.layout->NoOfRegions; ++i)
            if (r.layout->Region[i].Region == code && ValidateILTRegionLen(r.update, code, r.layout->Region[i].Size) == -4)
                lengths = false;
    // A length mismatch and a plan that does not fit both end with the same "Region size
    // mismatched" message, before any write.
    if (!lengths || !CnaPlanFits(r, plan)) {
        CnaLog(r, "Status=%d\n", -4);
        scfxPrint("Failed");
        r.message = "Incompatible flash image (Region size mismatched)!";
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, VPD_STAMP_WRITE_FAILED);
    }
    CnaStartWrites(r);

    // Both waits are kWait here.
    const CnaWriteTally t = CnaWritePlan(
        r, plan, PRUNA_REGIONS_MAX, kWait, kWait,
        [&](const CnaStep &s) {
            const RegionRule &rule = *rule_in(kPrunaRules, s.code);
            // Only the FCoE boot region gets defaults: the copy exactly as read, without padding,
            // written with the step's own size as the buffer size.
            const std::span<const uint8_t> defaults =
                s.code == kFcoeBoot ? CnaAsRead(r, kFcoeBoot) : std::span<const uint8_t>();
            return CnaWriteStep(r, s, rule.label, defaults, s.size, [&](uint8_t *b, uint32_t n) {
                return AppUpdateOptionRomEx2(pDevice, b, s.code, n, DisableReset);
            });
        },
        [&](const CnaStep &s, uint32_t st) {
            write_failed_line(r, st);
            // Unlike Varno, lockdown still returns the rule's failure code; only the printed line
            // differs.
            return rule_in(kPrunaRules, s.code)->failure;
        });
    const int32_t flash = t.flash;
    const int count = t.count;
    if (flash != 0 || count > PRUNA_REGIONS_MAX) {
        r.message = CnaNotAllWritten(r, count, PRUNA_REGIONS_MAX);
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, VPD_STAMP_WRITE_FAILED);
    }

    // With no converged VPD, the flash status is 0 and the VPD status is kNoVpdRegion.
    if (!CnaHasRegion(r, kConvergedVpd)) {
        CoreLogMessage(CORE_LOG_DEBUG, "CNAPrunaOptionROMRegionUpdate: GetFlashLayoutEntryByRegionCode() returned %d",
                       kNoVpdRegion);
        r.message = CnaVpdErrorMessage(r);
        return CnaEnd(r, 0, kNoVpdRegion);
    }
    scfxDiagnosticsPrint("Updating Adapter NIC/CNA VPD... ");
    const int32_t rc = UpdateAndRestoreR7KVPD(pDevice, &r.versions, CnaRegionSize(r, kConvergedVpd),
                                              static_cast<uint16_t>(DisableReset));
    if (rc == 0) {
        scfxPrint("Success");
        // The completion message uses the caller's flag, since Pruna does not track not-activated
        // answers.
        r.message = CnaCompletionMessage(r, DisableReset != 0);
        return CnaEnd(r, 0, 0);
    }
    // Here a blank VPD prints "N/A" but still returns VPD_STAMP_WRITE_FAILED as the VPD status.
    scfxPrint(rc == kBlankVpd ? "N/A" : "Unsuccessful");
    r.message = CnaVpdErrorMessage(r);
    return CnaEnd(r, 0, VPD_STAMP_WRITE_FAILED);
}
