// The R7K family's whole-flash update.
#include "common/src/drivers/r7kupdate.h"

#include <cstdio>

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

// Chip revision that decides between the two firmware codes: FCUpdateR7KOptionRom takes region
// 0x74 only on this revision and region 0x97 only on any other revision.
constexpr uint32_t kChipNicFw74 = 0x54;
// Region code that the FC writer accepts in a whole-flash run. It is not in kRules, so the plan
// never writes it; the VPD step at the end needs it present and takes its region size.
constexpr uint32_t kConvergedVpd = 0x81;
// Passed as both wait arguments of CnaWritePlan.
constexpr uint32_t kWait = 5;

// One row for each region code this update writes: its progress label, how the plan and the writer
// treat it, and the status reported when its write fails.
struct RegionRule {
    uint32_t code;
    const char *label;
    bool table;     // the layout table follows the component
    bool ethernet;  // written by the Ethernet-side writer
    // Returned by the failure callback of CnaWritePlan when this code's write fails; both firmware
    // codes share 459.
    int32_t failure;
};

// Codes not listed here are dropped from the plan, so these rows decide which regions of the
// sequence get written at all.
constexpr RegionRule kRules[] = {
    {0x07, "Updating Adapter FCoE Boot Code... ", true, false, 458},
    {0x4F, "Updating Adapter iSCSI Boot Code... ", true, false, 501},
    {0x2E, "Updating Adapter NIC Boot Code... ", true, true, 502},
    {0x70, "Updating Adapter CRBInit... ", false, false, 503},
    {0x72, "Updating Adapter BootLoader... ", false, false, 504},
    {0x73, "Updating Adapter PEGTune ... ", false, false, 500},
    {0x74, "Updating Adapter FW... ", false, false, 459},
    {0x97, "Updating Adapter FW... ", false, false, 459},
};

// A linear search that returns the first row with the code, or nullptr. The write and failure
// callbacks dereference its result unchecked, and that holds only because the plan filter drops
// every code without a row.
const RegionRule *rule_of(uint32_t code) {
    for (const RegionRule &r : kRules)
        if (r.code == code) return &r;
    return nullptr;
}

// The sized flag only switches the debug format: true adds "Size=" before the size, as for region
// 0x2E.
void model_line(const char *writer, SDMDevice *pDevice, uint32_t Region, uint32_t RegionSize, bool sized) {
    char model[40];
    GetUpdateModelText(pDevice, model);
    if (sized)
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Updating Region=%x Size=0x%x to HBA port %d (%s)...", writer, Region,
                       RegionSize, pDevice->DeviceNumber, model);
    else
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: Updating Region=%x 0x%x to HBA port %d (%s)...", writer, Region,
                       RegionSize, pDevice->DeviceNumber, model);
}

// A REGION_API_NOT_ACTIVATED answer is mapped to 0, so the caller counts the region as written;
// any other status passes through unchanged.
uint32_t write_ex2(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize, int32_t DisableReset) {
    const uint32_t st = AppUpdateOptionRomEx2(pDevice, pBuffer, Region, RegionSize, DisableReset);
    return st == REGION_API_NOT_ACTIVATED ? 0 : st;
}

}  // namespace

// Fills the caller's sequence array from the R7K family's region list for the given chip revision.
void InitR7KFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint16_t chipRevision) {
    ILT_FillFamilyRegions(ilt_family_list::r7k, "InitR7KFlashUpdateSequence", uFlashUpdateArraySequence, chipRevision);
}

// Returns 19 for a missing device or buffer and for any region this writer refuses; otherwise it
// returns the write status from write_ex2.
uint32_t FCUpdateR7KOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                              int32_t DisableReset) {
    if (!pDevice || !pBuffer) return 19;
    const uint16_t rev = GetAdapterChipRevision(pDevice);
    ZELKLogMessage(ZELK_MSG_DEBUG, "FCUpdateR7KOptionRom: Chip Rev. = 0x%x", rev);
    char model[40];
    GetUpdateModelText(pDevice, model);
    ZELKLogMessage(ZELK_MSG_DEBUG, "FCUpdateR7KOptionRom: Updating Region=0x%x Size=0x%x to HBA port %d (%s)...",
                   Region, RegionSize, pDevice->DeviceNumber, model);
    // The request is either a whole-flash run, which allows a fixed set of codes, or one named
    // region.
    const uint32_t request = CnaRequestRegion();
    bool accepted = false;
    if (request == CNA_REQUEST_WHOLE) {
        switch (Region) {
        case 0x07:
        case 0x4F:
        case 0x70:
        case 0x72:
        case 0x73:
        case kConvergedVpd:
            accepted = true;
            break;
        // Example: on revision 0x54, region 0x74 is written and 0x97 is refused with 19; on
        // revision 0x55 it is the other way round.
        case 0x74:
            accepted = rev == kChipNicFw74;
            break;
        case 0x97:
            accepted = rev != kChipNicFw74;
            break;
        default:
            break;
        }
    } else {
        // A single-region request bypasses the switch, so any code passes when it equals the
        // request, with no chip revision check.
        accepted = Region == request;
    }
    if (!accepted) return 19;
    return write_ex2(pDevice, pBuffer, Region, RegionSize, DisableReset);
}

// Returns 8 for a missing device or buffer, for any request other than whole flash, and for codes
// other than 0x2E, 0x7A and 0x7B.
uint32_t EthernetUpdateR7KOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                                    int32_t DisableReset) {
    if (!pDevice || !pBuffer || CnaRequestRegion() != CNA_REQUEST_WHOLE) return 8;
    if (Region != 0x2E && Region != 0x7A && Region != 0x7B) return 8;
    // Only region 0x2E gets the "Size=" form of the debug line.
    model_line("EthernetUpdateR7KOptionRom", pDevice, Region, RegionSize, Region == 0x2E);
    return write_ex2(pDevice, pBuffer, Region, RegionSize, DisableReset);
}

// Prints each new component version with the minor and sub-minor parts padded to two digits, so
// major 3 and minor 5 give "3.05". A null pointer prints nothing, and the result is 0 either way.
int32_t DisplayCNAR7KFlashComponentVersions(const MultibootVersions *v) {
    if (v) {
        char t[32];
        auto pair = [&](const char *label, uint8_t major, uint8_t minor) {
            std::snprintf(t, sizeof t, "%d.%02d", major, minor);
            scfxPrint("%s: %s", label, t);
        };
        auto triple = [&](const char *label, uint8_t major, uint8_t minor, uint8_t sub) {
            std::snprintf(t, sizeof t, "%d.%02d.%02d", major, minor, sub);
            scfxPrint("%s: %s", label, t);
        };
        pair("BIOS Version                      ", v->NewBiosVersionMajor, v->NewBiosVersionMinor);
        pair("FCode Version                     ", v->NewFCodeVersionMajor, v->NewFCodeVersionMinor);
        pair("UEFI Version                      ", v->NewEFIVersionMajor, v->NewEFIVersionMinor);
        triple("Firmware Version                  ", v->NewRiscFwVersionMajor, v->NewRiscFwVersionMinor,
               v->NewRiscFwVersionSubMinor);
        pair("PXE Boot Version                  ", v->NewPxeBootVersionMajor, v->NewPxeBootVersionMinor);
        pair("NIC FCode Version                 ", v->NewNicFCodeVersionMajor, v->NewNicFCodeVersionMinor);
        pair("NIC EFI Version                   ", v->NewNicEfiVersionMajor, v->NewNicEfiVersionMinor);
        triple("MPI Version                       ", v->NewMpiFwVersionMajor, v->NewMpiFwVersionMinor,
               v->NewMpiFwVersionSubMinor);
        triple("EDC Version                       ", v->NewEdcFwVersionMajor, v->NewEdcFwVersionMinor,
               v->NewEdcFwVersionSubMinor);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "DisplayCNAR7KFlashComponentVersions: return %d", 0);
    return 0;
}

// Runs the whole R7K update. It reads the current boot code, validates the image and builds the
// combined buffer, writes the planned regions, then rewrites the VPD. Any failure after the boot
// code read ends with the VPD-failed status.
int32_t CNAR7ORevA0ptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    CnaRun r("CNAR7ORevA0ptionROMRegionUpdate");
    constexpr int32_t kVpdFailed = VPD_STAMP_WRITE_FAILED;
    if (const int32_t rc = CnaOpen(r, pDevice, pFlashImageFile)) return rc;
    uint32_t sequence[R7K_SEQUENCE_SIZE];
    InitR7KFlashUpdateSequence(sequence, r.chipRev);

    // The boot code region is read before anything is written, because its current contents later
    // serve as the defaults when region 0x07 is rewritten.
    if (CnaHasRegion(r, 0x07)) {
        if (const int32_t rc = CnaSnapshot(r, 0x07)) {
            // An allocation failure returns 115 at once; any other read failure is reported as 36.
            if (rc == 115) {
                scfxPrint("Memory allocation error!");
                return 115;
            }
            CnaLog(r, "region 0x07 read answered %d", rc);
            scfxPrint("Unable to read boot code region of HBA %u (%s)!", pDevice->DeviceNumber, r.model);
            return 36;
        }
    }

    scfxDiagnosticsPrint("Validating Flash Image File... ");
    const uint32_t size = static_cast<uint32_t>(r.image.size());
    int v = ValidateILTImageRegionsToUpdate(r.image, sequence, R7K_SEQUENCE_SIZE, r.chipRev);
    if (v == 0) v = ValidateILTImageHeader(r.ssdid, r.ssvid, r.image, size, r.chipRev);
    if (v != 0) return CnaEnd(r, CnaValidationFailed(r, v, true), kVpdFailed);
    // A card type of -1 means no entry in the image's card list matches the adapter's subsystem
    // IDs, and this is reported as 451.
    r.cardType = ILT_R7KCardTypeList_GetMyCardTypeFromCardList(r.image, r.ssdid, r.ssvid);
    if (r.cardType == -1) return CnaEnd(r, CnaValidationFailed(r, 451, true), kVpdFailed);
    const uint16_t n = HowManyImagesForCardType(r.image, r.cardType);
    // Every component of the card type must validate (452) and be placed in the update buffer
    // (453). If either count falls short of n, the run stops before any write.
    if (ValidateR7KImageComponents(r.image, n, r.cardType, &r.versions, r.chipRev) != n)
        return CnaEnd(r, CnaValidationFailed(r, 452, true), kVpdFailed);
    if (CombineR7KImageComponentsInBuffer(CnaUpdateBuffer(r), r.image, n, r.cardType, &r.ids) != n)
        return CnaEnd(r, CnaValidationFailed(r, 453, true), kVpdFailed);

    // The filter keeps a step only when the step has a rule, passes the CrbInit check and, for the
    // firmware codes, matches the chip revision. A kept step takes the rule's table flag.
    const std::vector<CnaStep> plan = CnaPlan(r, sequence, true, [&](CnaStep &s) {
        const RegionRule *rule = rule_of(s.code);
        if (!rule) return false;
        const uint32_t offset = HLPR_GetDoubleWord(s.entry.offsetLo, s.entry.offsetHi);
        if (!CnaCrbInitTaken(r, s)) return false;
        if ((s.code == 0x74 || s.code == 0x97) && ValidateImageChipRevision(&s.entry, r.chipRev) != 0) {
            CnaLog(r, "Skipping Region No=0x%x Offset=0x%x", s.code, offset);
            return false;
        }
        s.table = rule->table;
        return true;
    });
    // The NIC firmware too must fit its region: cutting it would leave the
    // adapter a firmware without its end.
    if (!CnaPlanFits(r, plan)) {
        scfxPrint("Failed");
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, kVpdFailed);
    }
    CnaStartWrites(r);

    // The rule sends each planned step to either the Ethernet writer or the FC writer. A failed
    // step has its status printed and is reported as the rule's failure code.
    const CnaWriteTally t = CnaWritePlan(
        r, plan, R7K_REGIONS_REQUIRED, kWait, kWait,
        [&](const CnaStep &s) {
            const RegionRule &rule = *rule_of(s.code);
            const std::span<const uint8_t> boot = CnaAsRead(r, 0x07);
            // Only region 0x07 gets the snapshot as defaults and every other step gets an empty
            // span, yet the snapshot's size is passed for all steps.
            const std::span<const uint8_t> defaults = s.code == 0x07 ? boot : std::span<const uint8_t>();
            return CnaWriteStep(r, s, rule.label, defaults, static_cast<uint32_t>(boot.size()), [&](uint8_t *b, uint32_t n) {
                return rule.ethernet ? EthernetUpdateR7KOptionRom(pDevice, b, s.code, n, DisableReset)
                                     : FCUpdateR7KOptionRom(pDevice, b, s.code, n, DisableReset);
            });
        },
        [&](const CnaStep &s, uint32_t st) {
            CnaPrintWriteFailure(r, st);
            return rule_of(s.code)->failure;
        });
    const int32_t flash = t.flash;
    const int count = t.count;
    // The run counts as complete only when no flash error came back and exactly
    // R7K_REGIONS_REQUIRED regions were written.
    if (flash != 0 || count != R7K_REGIONS_REQUIRED) {
        r.message = CnaNotAllWritten(r, count, R7K_REGIONS_REQUIRED);
        return CnaEnd(r, CNA_NOT_ALL_WRITTEN, kVpdFailed);
    }

    // Without the converged VPD region the VPD cannot be rewritten, so the run ends with 454 even
    // though all regions were written.
    if (!CnaHasRegion(r, kConvergedVpd)) {
        CoreLogMessage(CORE_LOG_DEBUG, "CNAR7ORevA0ptionROMRegionUpdate: GetFlashLayoutEntryByRegionCode() returned %d", 454);
        r.message = CnaVpdErrorMessage(r);
        return CnaEnd(r, 0, 454);
    }
    scfxDiagnosticsPrint("Updating Adapter VPD... ");
    // The versions gathered during component validation are written into the VPD, sized to the
    // region, and DisableReset is narrowed to 16 bits.
    const int32_t vpd = UpdateAndRestoreR7KVPD(pDevice, &r.versions, CnaRegionSize(r, kConvergedVpd),
                                               static_cast<uint16_t>(DisableReset));
    if (vpd == 0) {
        scfxPrint("Success");
        // The completion message differs depending on whether reset was disabled.
        r.message = CnaCompletionMessage(r, DisableReset != 0);
        return CnaEnd(r, 0, 0);
    }
    scfxPrint("Unsuccessful");
    CoreLogMessage(CORE_LOG_DEBUG, "CNAR7ORevA0ptionROMRegionUpdate: Unable to UpdateAndRestoreR7KVPD (error=%d", vpd);
    r.message = CnaVpdErrorMessage(r);
    return CnaEnd(r, 0, kVpdFailed);
}
