// The Tolva update drivers, offline and secured online.
//
// Both write the image set that is not in force, so that no fault touches the
// set the adapter runs: every region is read before its write, read back after
// it and put back when the write fails or does not read back as written. Only
// after every component has been written and verified are the image-status
// records switched, the activated record first, each one verified.
#include "common/src/drivers/tolvaupdate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_fwsvc.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_optrom.h"
#include "common/core/core_rec.h"
#include "common/core/core_trc.h"
#include "common/src/drivers/cnarun.h"
#include "common/src/drivers/imageset.h"
#include "common/src/drivers/r7koptionrom.h"
#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/compversions.h"
#include "common/src/image/flt.h"
#include "common/src/image/ilt.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/image/optionromimage.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/legacyupdate.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/updateall.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
// The write order. make_plan walks it and plans only the codes kHandlers holds: signature, boot
// code, extended MPI, MPI, PEP and RISC firmware, in that order. validate also receives it through
// InitTolvaFlashUpdateSequence as the order of its region-length checks.
constexpr uint32_t kSequence[TOLVA_SEQUENCE_CODES] = {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x67,
                                                      0x01, 0x14, 0x16, 0xD4, 0xD6};
// The same four VPD copies serve both image sets.
constexpr uint32_t kVpdCopies[] = {0x14, 0x16, 0xD4, 0xD6};
// Two index-aligned columns of 13 codes, one per image set. The online driver only logs the column
// of the set it writes.
constexpr uint32_t kSecured1[] = {0x9E, 0x07, 0xE1, 0xD3, 0xD1, 0x67, 0x01, 0x95, 0x96, 0x14, 0x16, 0xD4, 0xD6};
constexpr uint32_t kSecured2[] = {0x9F, 0x09, 0xE1, 0xD3, 0xD1, 0x68, 0x02, 0x95, 0x96, 0x50, 0x52, 0xD8, 0xDA};
constexpr uint32_t kBoot = 0x07, kFirmware = 0x01, kPep = 0xD1, kPepSet2 = 0xF1;
// The component loop counts against this many regions.
constexpr int kExpectedRegions = 10;
// Passed to GetFirmwareAttribute to pick the attribute that is sent before an online firmware
// write.
constexpr uint32_t kFwAttributeCode = 0x40;
// The outage allowance sent with the firmware attributes.
constexpr uint32_t kAllowedOutage = 400;
// An activation answer that maps to TOLVA_ACTIVATION_ERROR, with the closing line still printed.
constexpr uint32_t kApiError = 0x20000063;
constexpr uint32_t kSessionRetryMinutes = 15;
// stamp_vpd's failed result and also its starting value, so a run with no stampable copy reports
// 39.
constexpr int32_t kVpdFailed = 39;
// A blank VPD copy, which offline counts as 0 rather than as a failure.
constexpr int32_t kVpdBlank = 166;

const char *api_text(uint32_t st) {
    const char *s = reinterpret_cast<const char *>(SDGetErrorString(st));
    return s ? s : "";
}

// The chip-revision checks an entry passes before it is written.
enum class Rev { none, both, firmware };

using VersionField = uint8_t MultibootVersions::*;
using MV = MultibootVersions;

// One component of the write order.
struct Handler {
    // The region code that handler_of matches.
    uint32_t code;
    // Rev::both quietly skips entries of another non-zero revision and then checks the revision.
    // Rev::firmware only checks it, and Rev::none does neither.
    Rev rev;
    // The status a failed step returns, picked by failure(). Only PEP differs: 511 offline and 512
    // online.
    int32_t offlineFailure, onlineFailure;
    const char *progress;    // with the image's three version numbers, if any
    // Pointers into MultibootVersions for the progress format; a null major means the line is
    // printed as it stands.
    VersionField major, minor, sub;
    const char *verify;      // the online driver's read-back line; null: none shown
    uint8_t component;       // the installed-version comparison's selector; 0: none
};
// Six components. The RISC firmware alone uses Rev::firmware, and only the signature and the boot
// code have no version fields.
constexpr Handler kHandlers[] = {
    {0x9E, Rev::none, 510, 510, "Updating Adapter Signature... ", nullptr, nullptr, nullptr, nullptr, 0},
    {0xE1, Rev::both, 511, 511, "Updating Adapter Extended MPI FW version %d.%02d.%02d... ", &MV::NewMpiFwVersionMajor,
     &MV::NewMpiFwVersionMinor, &MV::NewMpiFwVersionSubMinor, "Verifying Adapter Extended MPI Fw... ", 0},
    {0xD3, Rev::both, 511, 511, "Updating Adapter MPI FW version %d.%02d.%02d ... ", &MV::NewMpiFwVersionMajor,
     &MV::NewMpiFwVersionMinor, &MV::NewMpiFwVersionSubMinor, "Verifying Adapter MPI Fw... ", MPI_FW},
    {0xD1, Rev::both, 511, 512, "Updating Adapter PEP FW version %d.%02d.%02d... ", &MV::NewEdcFwVersionMajor,
     &MV::NewEdcFwVersionMinor, &MV::NewEdcFwVersionSubMinor, "Verifying Adapter PEP Fw... ", PEP_FW},
    {0x07, Rev::none, 458, 458, "Updating Adapter FC Boot Code... ", nullptr, nullptr, nullptr,
     "Verifying Adapter FC Boot Code... ", 0},
    {0x01, Rev::firmware, 459, 459, "Updating Adapter FC RISC FW version %d.%02d.%02d... ", &MV::NewRiscFwVersionMajor,
     &MV::NewRiscFwVersionMinor, &MV::NewRiscFwVersionSubMinor, "Verifying Adapter FC RISC Fw... ", FC_RISC_FW},
};

// Linear search that returns null for codes without a handler, which make_plan skips.
const Handler *handler_of(uint32_t code) {
    for (const Handler &h : kHandlers)
        if (h.code == code) return &h;
    return nullptr;
}

// One planned write: the handler, the update buffer's table entry, the region
// written and its size.
struct Step {
    const Handler *h;
    // A copy of the table entry, kept so CnaComponent can find the component's bytes at write
    // time.
    ILT_Region_t entry;
    // The region actually written, chosen for the image set, and its layout size, which is also
    // the write length.
    uint32_t target, size;
};

// One run's state, shared by the steps in order. open_run fills r, layout_and_sets picks the set
// and the backup, validate builds the plan, loop and switch_sets write, and stamp_vpd stamps.
struct Tolva {
    // Takes the kept update buffer at construction. The destructor hands back both the image and
    // the update buffer so the next run reuses them.
    explicit Tolva(bool isOnline) : online(isOnline), r(isOnline ? "TolvaOnlineFlashUpdate" : "TolvaFlashUpdate") {
        r.update = TakeKeptBuffer(KeptBuffer::update);
    }
    ~Tolva() {
        GiveBackKeptBuffer(KeptBuffer::file, std::move(r.image));
        GiveBackKeptBuffer(KeptBuffer::update, std::move(r.update));
    }
    // Copying is deleted so the kept buffers are handed back only once.
    Tolva(const Tolva &) = delete;
    Tolva &operator=(const Tolva &) = delete;
    bool online;
    CnaRun r;
    SD_ACTIVE_REGIONS ar{};
    // layout_and_sets overwrites this with the set not in force.
    int set = 1;  // the set written
    std::vector<uint8_t> backup;
    // Filled only by the online driver, for the per-component version comparisons.
    FlashComponentVersion adapterVersions{};
    std::vector<Step> plan;
    int32_t disableReset = 0;  // offline: the caller's, raised by the API; online: always 1
    // Set when a component changed or the API reported "not activated"; it selects the reboot
    // closing line.
    bool reboot = false;
    // Counts written components and, online only, written status records.
    int regions = 0;
    // The first failing step's status; loop stops on it.
    int32_t status = 0;

    int32_t layout_and_sets();
    int32_t validate();
    bool make_plan();
    int32_t write_step(const Step &s);
    void loop();
    int32_t switch_sets();
    int32_t stamp_vpd();
    int32_t failure(const Handler &h) const { return online ? h.onlineFailure : h.offlineFailure; }
};

// The layout, the set in force (the set written is the other one), the two
// status regions and the boot-code backup: 0, or a status after its line.
int32_t Tolva::layout_and_sets() {
    SDMDevice *d = r.dev;
    uint32_t unused = 0;
    // Code 0xFF asks for the whole layout table.
    if (GetOptionRomRegionLayout(d, &r.layout, 0xFF, &unused) != 0 || !r.layout) {
        scfxPrint("Unable to validate flash layout tables of HBA instance %d - %s!", d->DeviceNumber, r.model);
        return TOLVA_NO_LAYOUT;
    }
    for (uint32_t i = 0; i < r.layout->NoOfRegions; ++i)
        CnaLog(r, "Region=0x%x Size=0x%x", r.layout->Region[i].Region, r.layout->Region[i].Size);
    // Without the set in force the update could write over the running set.
    if (CoreGetActiveRegions(d, &ar) != 0) {
        scfxPrint("Unable to determine the active image set of HBA instance %d - %s!", d->DeviceNumber, r.model);
        return TOLVA_SET_UNKNOWN;
    }
    // Any ActiveGlobalRegions value other than 1 is taken as the secondary set in force, so set 1
    // is written.
    const bool primary = ar.ActiveGlobalRegions == 1;
    set = primary ? 2 : 1;
    CnaLog(r, primary ? "Primary region is active" : "Secondary region is active");
    if (online)
        CnaLog(r, set == 2 ? "uUpdateRegionSet=%d (Secondary)!" : "uUpdateRegionSet=%d (Primary)!", set);
    // A written set that could not be switched to would never run: both
    // status regions must be there before anything is written.
    for (const uint32_t code : {IMGSET_STATUS_PRIMARY, IMGSET_STATUS_SECONDARY}) {
        // A status region missing from the layout has size 0 here.
        if (CnaRegionSize(r, code) != 0) continue;
        scfxPrint("Image status region 0x%x is not in the flash layout of HBA instance %d - %s!", code,
                  d->DeviceNumber, r.model);
        return TOLVA_NO_STATUS_REGION;
    }
    // The BIOS defaults come from the boot code the adapter runs.
    const uint32_t bios = primary ? 0x07 : 0x09;
    if (online) CnaLog(r, "uBiosRegion = 0x%x", bios);
    // If the boot region in force is not in the layout, backup stays empty, and the boot step
    // later fails in write_step because its size cannot match.
    if (const uint32_t size = CnaRegionSize(r, bios); size != 0) {
        CnaLog(r, "Backing up region 0x%x...", bios);
        // An allocation failure is 115, the same status open_run uses.
        try {
            backup.assign(size, 0);
        } catch (const std::bad_alloc &) {
            scfxPrint("Memory allocation error!");
            return 115;
        }
        uint32_t got = 0;
        // A short or failed read is 36, before anything is written.
        if (ReadRegionUntilStable(d, backup.data(), bios, &got, size) != 0 || got != size) {
            scfxPrint("Unable to read FC boot code region of HBA %u (%s)!", d->DeviceNumber, r.model);
            return 36;
        }
    }
    return 0;
}

// The image checks in the Part's order, then the plan measured against the
// regions: 0, or the status after "Failed" and its message.
int32_t Tolva::validate() {
    scfxDiagnosticsPrint("Validating Flash Image File... ");
    // Logs the raw status and prints "Failed" when asked. It returns ImageSetValidationStatus's
    // mapping of the status, not the raw code.
    auto failed = [&](int32_t st, bool say) {
        CnaLog(r, "validation status %d", st);
        if (say) scfxPrint("Failed");
        return ImageSetValidationStatus(st, r.dev, r.file, r.model, r.ssdid, r.ssvid);
    };
    std::array<uint32_t, TOLVA_SEQUENCE_SIZE> order{};
    InitTolvaFlashUpdateSequence(order, r.chipRev);
    // The last slot of the order array is left out of the region check.
    int st = ValidateTolvaILTImageRegionsToUpdate(r.image, order, TOLVA_SEQUENCE_SIZE - 1, r.chipRev);
    if (st == 0) {
        // The header is validated only when the region check passed.
        st = ValidateTolvaILTImageHeader(r.ssdid, r.ssvid, r.image, static_cast<uint32_t>(r.image.size()), r.chipRev);
        CnaLog(r, "ValidateILTImageHeader Validation status=%d", st);
    }
    if (st != 0) return failed(st, true);
    r.cardType = ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(r.image, r.ssdid, r.ssvid);
    // -1 means no card in the image matches the adapter's subsystem IDs, which gives 520.
    if (r.cardType == -1) {
        CnaLog(r, "Unable to find card type that matches current adapter (ssdid=0x%x ssvid=0x%x)!", r.ssdid, r.ssvid);
        return failed(520, true);
    }
    // The number of images for this card type and chip revision. Both the component validation and
    // the combining must count exactly this many.
    const uint16_t n = HowManyImagesForCardTypeGeneric(r.image, r.cardType, r.chipRev);
    r.ids.cardType = static_cast<uint16_t>(r.cardType);
    // An image with nothing for this adapter would switch to a set it never wrote.
    if (n == 0 || ValidateTolvaImageComponents(r.image, n, r.cardType, &r.versions, &r.ids) != n)
        return failed(522, true);
    // Builds the update buffer, table and components, from the image; a count other than n gives
    // 521.
    if (CombineTolvaImageComponentsInBuffer(r.update, r.image, n, r.cardType, &r.ids, r.chipRev) != n)
        return failed(521, true);
    // Regions missing from the layout are skipped. Only ValidateILTRegionLen's -4 fails the check,
    // and no "Failed" is printed.
    for (const uint32_t code : order) {
        const uint32_t size = CnaRegionSize(r, code);
        if (size == 0) continue;
        CnaLog(r, "Validating FLT Region 0X%02x Size=0X%X(%d)", code, size, size);
        if (ValidateILTRegionLen(r.update, code, size) == -4) return failed(-4, false);
    }
    // A plan that cannot fit also ends as -4.
    if (!make_plan()) return failed(-4, false);
    return 0;
}

// The entries to write, walked from the update buffer's stamped table (the
// image copy is released before the writes), with the region each goes to.
// False when one would not fit its region, or its region is not in the layout:
// refused before the first write rather than left half written.
bool Tolva::make_plan() {
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(r.update);
    const size_t table = ILT_Header_GetTableLength(r.update);
    // Walking kSequence on the outside and the table on the inside puts the plan in write order.
    // Several matching entries for one code give several steps.
    for (const uint32_t code : kSequence) {
        const Handler *h = handler_of(code);
        if (!h) continue;
        // The loop stops one before entries, so the table's last entry never becomes a step.
        for (int i = 0; i + 1 < int(entries); ++i) {
            const core_rec_ref<ILT_Region_t> e = ILT_Region_GetRegionByIndex(r.update, static_cast<uint16_t>(i));
            // An entry is planned only when it has this code, the adapter's card type and chip
            // revision, and the run made a whole-image request. Any other request plans nothing.
            if (!e || e->regionType != code || !CardTypeComapre(e->swapModeCardType, uint16_t(r.cardType)) ||
                !HwRevComapre(r.chipRev, e->chipRev) || r.request != CNA_REQUEST_WHOLE)
                continue;
            // The offset is used only in the log lines.
            const uint32_t at = HLPR_GetDoubleWord(e->offsetLo, e->offsetHi);
            // For Rev::both, an entry for a different non-zero chip revision is skipped quietly.
            // Revision 0 passes on to the full check below.
            if (h->rev == Rev::both && e->chipRev != 0 && e->chipRev != r.chipRev) {
                CnaLog(r, "Skipping Region No=0x%x Offset=0x%x", code, at);
                continue;
            }
            // Rev::both and Rev::firmware entries must still pass ValidateImageChipRevision; only
            // the log wording differs between them.
            if (h->rev != Rev::none && ValidateImageChipRevision(&*e, r.chipRev) != 0) {
                if (h->rev == Rev::both)
                    CnaLog(r, "Chip version not matched (Region No=0x%x Offset=0x%x)", code, at);
                else
                    CnaLog(r, "Skipping Region No=0x%x Offset=0x%x", code, at);
                continue;
            }
            // The set being written decides which region an entry's code goes to.
            uint32_t target = GetActualRegionToUpdate(code, nullptr, set);
            // Where the layout has the PEP firmware's set-2 copy, set 2 uses it.
            if (code == kPep && set == 2 && CnaHasRegion(r, kPepSet2)) target = kPepSet2;
            const Step s{h, *e, target, CnaRegionSize(r, target)};
            // For example, boot code of 0x30000 bytes with a 0x200-byte table needs 0x30200, so a
            // 0x30000 region refuses the plan. Every component's bytes must also match its
            // declared size.
            const uint64_t len = HLPR_GetDoubleWord(e->sizeLo, e->sizeHi);
            const uint64_t need = len + (code == kBoot ? table : 0);
            if (s.size == 0 || CnaComponent(r, s.entry).size() != len || table > r.update.size() || need > s.size) {
                CnaLog(r, "Region 0x%x of 0x%x bytes cannot take 0x%llx", target, s.size,
                       static_cast<unsigned long long>(need));
                return false;
            }
            plan.push_back(s);
        }
    }
    return true;
}

// Each line is shown only when its major or minor number is non-zero.
void boot_version_lines(const MultibootVersions &v) {
    if (v.NewBiosVersionMajor || v.NewBiosVersionMinor)
        scfxPrint("BIOS version: %02d.%02d", v.NewBiosVersionMajor, v.NewBiosVersionMinor);
    if (v.NewFCodeVersionMajor || v.NewFCodeVersionMinor)
        scfxPrint("FCode version: %02d.%02d", v.NewFCodeVersionMajor, v.NewFCodeVersionMinor);
    if (v.NewEFIVersionMajor || v.NewEFIVersionMinor)
        scfxPrint("EFI version: %02d.%02d", v.NewEFIVersionMajor, v.NewEFIVersionMinor);
}

// One component: 0, or the status that ends the loop.
int32_t Tolva::write_step(const Step &s) {
    const Handler &h = *s.h;
    SDMDevice *d = r.dev;
    // The component is laid at the start of a region-sized 0xFF buffer, so the rest of the region
    // is written as 0xFF.
    std::vector<uint8_t> buf(s.size, 0xFF);
    const std::span<const uint8_t> c = CnaComponent(r, s.entry);
    std::copy(c.begin(), c.end(), buf.begin());
    if (h.code == kBoot) {
        // The layout table goes behind the boot code, and the adapter's BIOS
        // defaults are carried over from the set in force.
        std::copy_n(r.update.begin(), ILT_Header_GetTableLength(r.update), buf.begin() + std::ptrdiff_t(c.size()));
        // The backup is the boot region of the set in force. It must be the same size as the
        // region written, or the boot step fails.
        if (backup.size() != buf.size() ||
            CorePreserveTRCDefaults(d, backup.data(), buf.data(), static_cast<int32_t>(buf.size())) != 0) {
            CnaLog(r, "Unable to preserve BIOS default area of HBA (Instance %u)!", d->DeviceNumber);
            scfxPrint("Failed");
            return failure(h);
        }
    }
    // Online, a changed MPI or PEP component sets reboot. Components with selector 0 are not
    // compared here, and the firmware is handled below.
    if (online && h.component != 0 && h.code != kFirmware &&
        CompareTolvaFlashComponentsVersion(d, &adapterVersions, &r.versions, h.component) != 0) {
        reboot = true;
        CnaLog(r, "ComponentUpdateNeedReboot set to %d (component changed)", 1);
    }
    if (h.major) {
        char t[128];
        // The version bytes are promoted to int for the %d fields.
        std::snprintf(t, sizeof t, h.progress, r.versions.*h.major, r.versions.*h.minor, r.versions.*h.sub);
        scfxDiagnosticsPrint(t);
    } else {
        scfxDiagnosticsPrint(h.progress);
    }
    // Online, the firmware's attributes are sent before its write; the version comparison only
    // decides a log line.
    if (online && h.code == kFirmware) {
        if (CompareTolvaFlashComponentsVersion(d, &adapterVersions, &r.versions, FC_RISC_FW) != 0)
            CnaLog(r, "Firmware version changed.");
        uint64_t attributes = 0;
        GetFirmwareAttribute(buf, kFwAttributeCode, &attributes);
        // An attribute sender in region_api takes the place of the SD call.
        auto send = region_api->send_fw_attributes ? region_api->send_fw_attributes : SDSendFlashUpdateFWAttributes;
        if (const uint32_t st = send(d->DeviceHandle, 0, attributes, kAllowedOutage); st != 0) {
            // A set switched to without its firmware would run the old one's
            // leftovers: the update stops before the switch.
            CnaLog(r, "SDSendFlashUpdateFWAttributes() returns 0x%x (%s)", st, api_text(st));
            scfxPrint("Failed");
            return failure(h);
        }
    }
    // The region's current contents, read before the write, go to WriteRegionVerified as the bytes
    // to put back.
    std::vector<uint8_t> asRead(s.size);
    uint32_t got = 0;
    if (ReadRegionUntilStable(d, asRead.data(), s.target, &got, s.size) != 0 || got != s.size) {
        CnaLog(r, "Region 0x%x could not be read before its write", s.target);
        scfxPrint("Failed");
        return failure(h);
    }
    int32_t onlineFlag = 1;
    // Offline passes disableReset by address so the API can raise it; the raised value later picks
    // the reboot closing line.
    int32_t *flag = online ? &onlineFlag : &disableReset;
    const uint32_t st = WriteRegionVerified(d, s.target, buf.data(), s.size, asRead, [&](uint8_t *b, uint32_t n) {
        return AppUpdateOptionRomEx3(d, b, s.target, n, flag);
    });
    // Any answer other than a write or a read-back difference fails the step. A lockdown answer
    // becomes TOLVA_LOCKDOWN rather than the handler's status.
    if (!CnaWritten(st) && st != REGION_WRITE_DIFFERS) {
        CnaLog(r, "Region 0x%x write 0x%x (%s)", s.target, st, api_text(st));
        scfxPrint("Failed");
        return st == SDERR_LOCKDOWN ? TOLVA_LOCKDOWN : failure(h);
    }
    // A "not activated" answer asks for a reboot.
    if (st == REGION_API_NOT_ACTIVATED) {
        reboot = true;
        if (online) CnaLog(r, "ComponentUpdateNeedReboot set to %d (API)", 1);
    }
    // Offline, a read-back difference fails at once. Online, the write line says "Success" first
    // and then the verify line fails.
    if (st == REGION_WRITE_DIFFERS && !online) {
        CnaLog(r, "Flash data of region 0x%x corrupted!", s.target);
        scfxPrint("Failed");
        return failure(h);
    }
    if (online) {
        scfxPrint("Success");
        if (h.verify) {
            scfxDiagnosticsPrint(h.verify);
            if (st == REGION_WRITE_DIFFERS) {
                CnaLog(r, "Flash data of region 0x%x corrupted!", s.target);
                scfxPrint("Failed");
                return failure(h);
            }
            scfxPrint("Success");
        } else if (st == REGION_WRITE_DIFFERS) {
            return failure(h);
        }
        if (h.code == kBoot) boot_version_lines(r.versions);
    } else {
        scfxPrint("Success");
    }
    // Only components that pass are counted.
    ++regions;
    CnaLog(r, "Region 0x%x successfully updated (%d of %d).", s.target, regions, kExpectedRegions);
    return 0;
}

void Tolva::loop() {
    CnaLog(r, "Number of Max regions to update = %d", int(TOLVA_SEQUENCE_SIZE));
    for (const Step &s : plan) {
        // The first non-zero status ends the loop, and later steps are not tried.
        if (status != 0) break;
        CnaLog(r, "Region No=0x%02x Region Size=0x%x (%d)", s.target, s.size, s.size);
        status = write_step(s);
        // OSSSleep(5) follows every write, the failing one included.
        OSSSleep(5);
    }
}

// The status records switched to the written set, the activated one first:
// each record read until two reads agree, written over a region of 0xFF and
// read back. 0, or 514 / 515 for the first region that failed.
int32_t Tolva::switch_sets() {
    SDMDevice *d = r.dev;
    CnaLog(r, online ? "Updating image status regions..." : "Begin updating image status regions...");
    struct Record {
        uint32_t code;
        int32_t failure;
        const char *name;
        std::vector<uint8_t> asRead;
        core_imgstat_view view;
    };
    Record recs[2] = {{IMGSET_STATUS_PRIMARY, TOLVA_STATUS_PRIMARY, "Primary", {}, {}},
                      {IMGSET_STATUS_SECONDARY, TOLVA_STATUS_SECONDARY, "Secondary", {}, {}}};
    for (Record &rec : recs) {
        const uint32_t size = CnaRegionSize(r, rec.code);
        rec.asRead.assign(size, 0xFF);
        uint32_t got = 0;
        // A status region smaller than the record, absent or unreadable fails before either record
        // is written.
        if (size < sizeof(_IMAGESTATUSREGION) || ReadRegionUntilStable(d, rec.asRead.data(), rec.code, &got, size) != 0 ||
            got != size) {
            CnaLog(r, "Image status region 0x%x could not be read", rec.code);
            if (online) scfxPrint("Failed");
            return rec.failure;
        }
        rec.view = core_imgstat_view_of(rec.asRead, CORE_IMGSTAT_SIG_TOLVA);
    }
    // The new generation is one above the higher of the two. For example, generations 7 and 9 give
    // 10, and 0xFFFE + 1 = 0xFFFF is replaced by 1.
    uint16_t gen = static_cast<uint16_t>(std::max(recs[0].view.gen, recs[1].view.gen) + 1);
    if (gen == 0xFFFF) gen = 1;
    std::array<uint32_t, 2> seq{};
    // The order of the two records comes from InitImageStatusFlashUpdateSequence for the set being
    // written.
    InitImageStatusFlashUpdateSequence(seq, r.chipRev, static_cast<uint32_t>(set));
    for (const uint32_t code : seq) {
        Record &rec = code == IMGSET_STATUS_PRIMARY ? recs[0] : recs[1];
        // The primary record is switched on when set 1 was written and the secondary when set 2
        // was; the other record is switched off.
        const bool on = (code == IMGSET_STATUS_PRIMARY) == (set == 1);
        std::array<uint8_t, sizeof(_IMAGESTATUSREGION)> record{};
        // A record that validates is taken as read, so only bit 0 of its mask changes and, when it
        // is switched on, its generation.
        if (CoreIsImageStatusRegionValid(rec.asRead, CORE_IMGSTAT_SIG_TOLVA)) {
            std::copy_n(rec.asRead.begin(), record.size(), record.begin());
        } else {
            // An erased or broken record starts from zeros with the family's
            // signature (the set-2 reset leaves mask and generation alone).
            resetImageStatusHeader(record, 2);
        }
        _IMAGESTATUSREGION st{};
        core_rec_read(std::span<const uint8_t>(record), 0, st);
        CnaLog(r, "Current CheckSum=0x%X", st.ChecksumRegion);
        st.ImageStatusMask = static_cast<uint8_t>(on ? (st.ImageStatusMask | 1) : (st.ImageStatusMask & ~1u));
        // The record switched off keeps its own generation.
        if (on) st.GenerationNumber = gen;
        core_rec_write(std::span<uint8_t>(record), 0, st);
        CnaLog(r, "New CheckSum=0x%X", CoreCalculateChecksum32(record, sizeof record, 8));
        // The record is written at the start of a region-sized 0xFF buffer.
        std::vector<uint8_t> buf(rec.asRead.size(), 0xFF);
        std::copy(record.begin(), record.end(), buf.begin());
        char t[80];
        if (online) {
            std::snprintf(t, sizeof t, "Updating Adapter %s Image Status... ", rec.name);
            scfxDiagnosticsPrint(t);
        }
        // Status records are written with flag 0 offline, not the caller's disableReset, and with
        // 1 online.
        int32_t onlineFlag = 1, offlineFlag = 0;
        int32_t *flag = online ? &onlineFlag : &offlineFlag;
        const uint32_t w = WriteRegionVerified(d, code, buf.data(), static_cast<uint32_t>(buf.size()), rec.asRead,
                                               [&](uint8_t *b, uint32_t n) {
                                                   return AppUpdateOptionRomEx3(d, b, code, n, flag);
                                               });
        if (w == REGION_API_NOT_ACTIVATED) reboot = true;
        bool good = CnaWritten(w);
        if (online) {
            // Online, a read-back difference still shows "Success" for the write, then "Failed"
            // for the verify.
            scfxPrint(good || w == REGION_WRITE_DIFFERS ? "Success" : "Failed");
            if (good || w == REGION_WRITE_DIFFERS) {
                std::snprintf(t, sizeof t, "Verifying Adapter %s Image Status...", rec.name);
                scfxDiagnosticsPrint(t);
                scfxPrint(good ? "Success" : "Failed");
            }
            // Only the online driver counts status records in regions.
            if (good) ++regions;
        } else if (good) {
            CnaLog(r, "Region 0x%x successfully updated (%d of %d).", code, code == seq[0] ? 1 : 2, 2);
        }
        OSSSleep(2);
        // The first record that fails returns its status, and after a failed first record the
        // second is not written.
        if (!good) {
            CnaLog(r, "Image status region 0x%x answered 0x%x (%s)", code, w, api_text(w));
            return rec.failure;
        }
    }
    return 0;
}

// The valid FC VPD copies stamped with the new versions: the VPD result.
// A copy whose stamp failed keeps the result failed, whatever the copies
// after it give: the closing line never claims a clean update over it.
int32_t Tolva::stamp_vpd() {
    SDMDevice *d = r.dev;
    std::array<uint32_t, 4> copies{};
    InitTolvaVpdUpdateSequence(copies, r.chipRev, static_cast<uint32_t>(set));
    // Starts as failed, so a run in which every copy is absent returns 39.
    int32_t vpd = kVpdFailed;
    bool failed = false;
    int index = 0;
    for (const uint32_t code : copies) {
        const int copy = index++;
        const uint32_t size = CnaRegionSize(r, code);
        // A copy missing from the layout is skipped and leaves vpd as it was.
        if (size == 0) continue;
        const int32_t valid = CheckForValidVpdRegion(d, code, size);
        if (valid != 0) {
            // An invalid copy is skipped. Offline, a blank copy sets the result to 0 and any other
            // invalid copy sets its code; online, the result is left as it was.
            if (!online) vpd = valid == kVpdBlank ? 0 : valid;
            continue;
        }
        char t[48];
        std::snprintf(t, sizeof t, "Updating Adapter FC VPD %d... ", copy);
        scfxDiagnosticsPrint(t);
        // Online passes 1 as the reset flag; offline passes the possibly raised disableReset.
        const int32_t rc = UpdateAndRestoreVarnoFcVPD(d, &r.versions, size, code, online ? 1 : uint16_t(disableReset));
        if (rc != 0) {
            scfxPrint("Unsuccessful");
            CnaLog(r, "Unable to update versions in VPD of HBA instance %d - %s!", d->DeviceNumber, r.model);
            vpd = kVpdFailed;
            failed = true;
        } else {
            scfxPrint("Success");
            // A success sets 0, but an earlier failure still decides the return through failed.
            vpd = 0;
            if (online) {
                std::snprintf(t, sizeof t, "Verifying Adapter FC VPD %d...", copy);
                scfxDiagnosticsPrint(t);
                OSSSleep(1);
                scfxPrint("Success");
            }
        }
        if (!online) OSSSleep(5);
    }
    return failed ? kVpdFailed : vpd;
}

// Printed when a component, the memo block or a VPD copy failed, or when more regions were counted
// than expected.
constexpr const char *kVpdErrors = "Flash update complete on this HBA with errors in version updates in VPD.";
constexpr const char *kSaved = "Flash update complete. Changes have been saved to adapter.";
constexpr const char *kSavedReboot =
    "Flash update complete. Changes have been saved to adapter and a reboot is required.";

// The port, the file and the identity both drivers start from; 0 or the
// status after its line.
int32_t open_run(Tolva &t, SDMDevice *pDevice, const char *file) {
    // Fills the run from the port: file path, model, requested region, IDs and chip revision. It
    // then loads the image into r.image.
    CnaRun &r = t.r;
    r.dev = pDevice;
    r.file = file ? file : "";
    GetUpdateModelText(pDevice, r.model);
    r.request = CnaRequestRegion();
    // Virtual ports are refused with 286.
    if (ImageSetVirtualPortRefused(pDevice)) return 286;
    // The identity comes from NVRAM. Online, it must also equal the PCI subsystem IDs, or the run
    // returns 11.
    const uint16_t ssvid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    const uint16_t ssdid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    if (t.online) {
        const uint16_t pciSsvid = uint16_t(pDevice->DeviceChipProperty.SubVendorID);
        const uint16_t pciSsdid = uint16_t(pDevice->DeviceChipProperty.SubSystemID);
        if (pciSsvid != ssvid) {
            scfxPrint("Adapter subsystem vendor Id mismatched (pci ssvid=0x%x nvram ssvid=0x%x", pciSsvid, ssvid);
            return 11;
        }
        if (pciSsdid != ssdid) {
            scfxPrint("Adapter subsystem device Id mismatched (pci ssdid=0x%x nvram ssdid=0x%x", pciSsdid, ssdid);
            return 11;
        }
        uint64_t caps = 0;
        // Any non-zero answer makes online update unsupported for this port.
        if (const uint32_t st = SDGetFlashUpdateCapabilities(pDevice->DeviceHandle, 0, &caps); st != 0) {
            CnaLog(r, "SDGetFlashUpdateCapabilities() returns 0x%x (%s)", st, api_text(st));
            scfxPrint("Option is unsupported with this HBA (instance %d - %s)!", pDevice->DeviceNumber, r.model);
            return TOLVA_NO_ONLINE_UPDATE;
        }
    }
    std::vector<uint8_t> file_bytes = TakeKeptBuffer(KeptBuffer::file);
    if (const int32_t rc = ReadUpdateImageFile(r.file, file_bytes); rc != 0) return rc;
    size_t start = 0;
    // Online only, a PLDM package header is stripped. The start is capped at the file size, so a
    // header longer than the file leaves an empty image.
    if (t.online && CoreIsPLDMFwImage(file_bytes)) {
        start = std::min<size_t>(CoreGetPLDMFwImageHeaderSize(file_bytes), file_bytes.size());
        CnaLog(r, "PLDM Header size=0x%zx (%zu)", start, start);
        CnaLog(r, "fSize (Without pldm package header)=%zu", file_bytes.size() - start);
    }
    try {
        // A bare image moves over whole; a wrapped one is copied from behind its header.
        if (start == 0) {
            r.image = std::move(file_bytes);
        } else {
            r.image.assign(file_bytes.begin() + std::ptrdiff_t(start), file_bytes.end());
            GiveBackKeptBuffer(KeptBuffer::file, std::move(file_bytes));
        }
        // The update buffer is the image's size, zeroed, for CombineTolvaImageComponentsInBuffer
        // to fill.
        r.update.assign(r.image.size(), 0);
    } catch (const std::bad_alloc &) {
        scfxPrint("Memory allocation error!");
        return 115;
    }
    r.ssvid = ssvid;
    r.ssdid = ssdid;
    CnaLog(r, "subsysVendorId=0x%X subsysDeviceId=0x%X", ssvid, ssdid);
    r.chipRev = GetAdapterChipRevision(pDevice);
    r.ids.vendorId = ssvid;
    r.ids.deviceId = ssdid;
    r.ids.deviceNumber = pDevice->DeviceNumber;
    r.ids.region = r.request;
    r.ids.deviceTRC = pDevice->DeviceChipProperty.DeviceID;
    r.ids.chipRev = r.chipRev;
    // At most sizeof minus one model bytes are copied.
    std::memcpy(r.ids.acHBAModel, r.model, sizeof r.ids.acHBAModel - 1);
    return 0;
}

}  // namespace

// Zero-fills the span, then copies kSequence as far as both reach; the revision is only logged.
void InitTolvaFlashUpdateSequence(std::span<uint32_t> seq, uint32_t chipRevision) {
    ZELKLogMessage(kDebug, "InitTolvaFlashUpdateSequence: chip revision 0x%x", chipRevision);
    std::fill(seq.begin(), seq.end(), 0u);
    for (size_t i = 0; i < seq.size() && i < TOLVA_SEQUENCE_CODES; ++i) {
        seq[i] = kSequence[i];
        ZELKLogMessage(kDebug, "InitTolvaFlashUpdateSequence: %d: 0x%x", int(i), seq[i]);
    }
}

// A set other than 1 or 2 returns with the span untouched. Otherwise the four copies go in
// whichever set is given.
void InitTolvaVpdUpdateSequence(std::span<uint32_t> seq, uint32_t chipRevision, uint32_t initImageSet) {
    (void)chipRevision;
    if (initImageSet != 1 && initImageSet != 2) {
        ZELKLogMessage(kDebug, "InitTolvaVpdUpdateSequence: Uninitialize!");
        return;
    }
    ZELKLogMessage(kDebug, initImageSet == 1 ? "InitTolvaVpdUpdateSequence: Initializing Primary Set 1..."
                                             : "InitTolvaVpdUpdateSequence: Initializing Secondary Set 2...");
    // The copies belong to the PCI functions, not to an image set.
    for (size_t i = 0; i < seq.size() && i < std::size(kVpdCopies); ++i) seq[i] = kVpdCopies[i];
}

// Zero-fills first, so a set other than 1 or 2 leaves all zeros; always returns 0.
int32_t InitTolvaSecuredOnlineFlashUpdateSequence(std::span<uint32_t> seq, uint32_t chipRevision,
                                                  uint32_t initImageSet) {
    (void)chipRevision;
    std::fill(seq.begin(), seq.end(), 0u);
    if (initImageSet != 1 && initImageSet != 2) {
        ZELKLogMessage(kDebug, "InitTolvaSecuredOnlineFlashUpdateSequence: Uninitialize!");
        return 0;
    }
    const uint32_t *column = initImageSet == 1 ? kSecured1 : kSecured2;
    for (size_t i = 0; i < seq.size() && i < std::size(kSecured1); ++i) seq[i] = column[i];
    return 0;
}

// Offline order: open, layout and sets, validate, then the writes. The status records are switched
// only when every planned write passed.
int32_t TolvaFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    if (!pDevice) return 8;
    Tolva t(false);
    // The caller's reset flag, which the API may raise during the writes.
    t.disableReset = DisableReset;
    if (const int32_t rc = open_run(t, pDevice, pFlashImageFile); rc != 0) return rc;
    if (const int32_t rc = t.layout_and_sets(); rc != 0) return rc;
    if (const int32_t rc = t.validate(); rc != 0) return rc;
    CnaStartWrites(t.r);
    t.loop();
    if (t.status == 0) {
        // A failed switch returns 514 or 515 with no closing line.
        if (const int32_t rc = t.switch_sets(); rc != 0) return rc;
    }
    CnaLog(t.r, "Flash update status %d", t.status);
    CnaLog(t.r, "Number of updated regions %d", t.regions);
    CnaLog(t.r, "Number of expected regions to be updated %d", kExpectedRegions);
    // A failed component prints the VPD-errors line and returns its status.
    if (t.status != 0) {
        scfxPrint("%s", kVpdErrors);
        return t.status;
    }
    OSSSleep(10);
    // More counted regions than expected returns 0 with the errors line, and memo and VPD are
    // skipped.
    if (t.regions > kExpectedRegions) {
        scfxPrint("%s", kVpdErrors);
        return 0;
    }
    // The memo block records the versions too: its failure, shown on its own
    // "Failed" line, also keeps the closing line from claiming a clean update.
    const bool memoFailed = UpdateFlashMemoBlockRegion(pDevice, &t.r.versions) != 0;
    const int32_t vpd = t.stamp_vpd();
    // If VPD and memo succeed with reboot false and disableReset 0, the line is kSaved. A raised
    // disableReset gives kSavedReboot, and a failed VPD or memo gives kVpdErrors. The return is 0
    // in every case here.
    scfxPrint("%s", vpd != 0 || memoFailed ? kVpdErrors : t.reboot || t.disableReset ? kSavedReboot : kSaved);
    return 0;
}

int32_t TolvaOnlineFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset) {
    if (!pDevice) return 8;
    Tolva t(true);
    CnaLog(t.r, "Enter (DisableReset=%d)", DisableReset);
    if (const int32_t rc = open_run(t, pDevice, pFlashImageFile); rc != 0) return rc;
    if (const int32_t rc = t.layout_and_sets(); rc != 0) return rc;
    CnaLog(t.r, "Flash layout version 0x%x", GetAdapterFlashLayoutVersion(pDevice));
    std::array<uint32_t, TOLVA_SEQUENCE_SIZE> logged{};
    // The secured column is only logged.
    InitTolvaSecuredOnlineFlashUpdateSequence(logged, t.r.chipRev, static_cast<uint32_t>(t.set));
    for (size_t i = 0; i < logged.size(); ++i)
        CnaLog(t.r, "Region to be updated (Region[%d]=0x%X)", int(i), logged[i]);
    CnaLog(t.r, t.set == 1 ? "Updating Primary region set..." : "Updating Secondary region set...");
    if (const int32_t rc = t.validate(); rc != 0) return rc;
    // A non-zero version-read answer becomes the run status: the session is still started and
    // ended, but nothing is written.
    t.status = GetAdapterFlashComponentsVersion(pDevice, &t.adapterVersions);
    CnaStartWrites(t.r);

    uint32_t token = 0;
    const uint32_t started = SDStartFlashUpdate(pDevice->DeviceHandle, 0, &token);
    // Only a busy session stops the run here. Any other non-zero start is logged and the writes go
    // on.
    if (started == SDERR_SESSION_IN_PROGRESS) {
        scfxPrint("Flash update session in progress, please wait %u minutes and try again.", kSessionRetryMinutes);
        return TOLVA_SESSION_BUSY;
    }
    if (started != 0) CnaLog(t.r, " SDStartFlashUpdate() returns 0x%x (%s)", started, api_text(started));
    // The session token is registered for the port, and it is cleared only after a clean session
    // end.
    UpdateFlashAccessAdapterEntry(pDevice, token);

    if (t.status == 0) t.loop();
    OSSSleep(5);
    bool switched = false;
    if (t.status == 0) {
        // More regions than a set holds means the image is not what the
        // write order expects: the set is not switched to.
        t.status = t.regions > kExpectedRegions ? TOLVA_STATUS_PRIMARY : t.switch_sets();
        switched = t.status == 0;
    }
    OSSSleep(2);
    int32_t vpd = kVpdFailed;
    // Memo and VPD stamping run only after the switch succeeded.
    if (t.status == 0 && t.regions <= kExpectedRegions) {
        const bool memoFailed = UpdateFlashMemoBlockRegion(pDevice, &t.r.versions) != 0;
        vpd = t.stamp_vpd();
        // A memo failure forces the errors line even when the VPD stamping succeeded.
        if (memoFailed) vpd = kVpdFailed;
    }

    CnaLog(t.r, "Component Update Require Reboot = %d", t.reboot ? 1 : 0);
    // The session is ended before any status is returned, whatever the run gave.
    const uint32_t ended = SDEndFlashUpdate(pDevice->DeviceHandle, 0, token);
    CnaLog(t.r, "SDEndFlashUpdate() returns 0x%x (%s)", ended, api_text(ended));
    const char *saved = vpd != 0 ? kVpdErrors : kSavedReboot;
    // A failed run returns its status with no closing line.
    if (t.status != 0) return t.status;
    if (ended != 0) {
        // The written set is switched to: a reboot brings it in.
        if (switched) {
            scfxPrint("%s", saved);
            return TOLVA_REBOOT;
        }
        // A failed session end without a switch returns 0 with no closing line.
        return 0;
    }
    UpdateFlashAccessAdapterEntry(pDevice, 0);
    // When a reboot is needed, no activation is tried.
    if (t.reboot) {
        scfxPrint("%s", saved);
        return TOLVA_REBOOT;
    }
    // Activation is tried only after a clean session end with no reboot pending.
    const uint32_t act = AppActivateOnlineFlashUpdate(pDevice);
    CnaLog(t.r, "SDOnlineActivateFlashUpdate() returns 0x%x (%s)", act, api_text(act));
    if (act == 0) {
        // Once activated, the line is the saved one, or the errors line when VPD or memo failed.
        scfxPrint("%s", vpd != 0 ? kVpdErrors : kSaved);
        return 0;
    }
    // A "not activated" answer at activation asks for a reboot.
    if (act == REGION_API_NOT_ACTIVATED) {
        scfxPrint("%s", saved);
        return TOLVA_REBOOT;
    }
    if (act == kApiError) {
        scfxPrint("%s", saved);
        return TOLVA_ACTIVATION_ERROR;
    }
    // Any other activation answer prints the failure line and returns TOLVA_ACTIVATION_FAILED.
    scfxPrint("Flash update failed with HBA instance %d. Error (0x%x) (%s)!", pDevice->DeviceNumber, act,
              api_text(act));
    return TOLVA_ACTIVATION_FAILED;
}
