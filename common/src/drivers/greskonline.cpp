// The Gresk online update.
#include "common/src/drivers/greskonline.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_fwsvc.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_optrom.h"
#include "common/core/core_preserve.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/drivers/imageset.h"
#include "common/src/drivers/r7koptionrom.h"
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
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
constexpr const char *kFn = "GreskOnlineFlashUpdate";
// The request region that means the whole image: considered() takes entries only when a request
// exists and names this value, and identify() records it when there is no request at all.
constexpr uint32_t kAllRegions = 0xFF;
// Codes with handling of their own: both boot codes get the ILT table appended, 0x07 also keeps
// the BIOS defaults, 0xBA keeps the board configuration, and 0x01 sends firmware attributes and
// waits before its read-back.
constexpr uint32_t kBoot = 0x07, kBootExp = 0x11, kBoardCfg = 0xBA, kFirmware = 0x01;
// The memo block is written after the loop by UpdateGreskFlashMemoBlockRegion; it has no entry in
// kSteps, so loop() passes its code over.
constexpr uint32_t kMemo = 0xDF;
// Passed as the last argument of the firmware-attributes call in send_attributes.
constexpr uint32_t kAllowedOutage = 400;
// The API's generic "Error".
constexpr uint32_t kApiError = 0x20000063;
// Only printed in the session-busy message; nothing here waits or retries.
constexpr uint32_t kSessionRetryMinutes = 15;
// Not in force: the layout or the active set could not be read.
constexpr int32_t kNoLayout = 38;
// Returned when the active-region record cannot be read; a failed backup read returns the same
// value as a literal.
constexpr int32_t kSetUnknown = 36;
// Returned when a buffer for the image or a backup cannot be allocated.
constexpr int32_t kNoMemory = 115;

// The set-1 and set-2 columns of the order table.
constexpr uint32_t kSet1[GRESK_SEQUENCE_CODES] = {0x9E, 0x07, 0x11, 0xD2,  0xD1,  0xCF, 0x13, 0x101,
                                                  0xD3, 0x102, 0x103, 0xBA, 0x01, 0xDF, 0x95, 0x125};
// Index i of each column is the same component in the other set, e.g. 0x07 at index 1 of set 1
// pairs with 0x09 of set 2, and 0xBA at index 11 with 0x10B; active_sets_and_backups picks its
// backup regions by these pairs.
constexpr uint32_t kSet2[GRESK_SEQUENCE_CODES] = {0x9F,  0x09,  0x0A,  0x105, 0xF1, 0x106, 0x107, 0x108,
                                                  0xF0,  0x109, 0x10A, 0x10B, 0x02, 0x124, 0x96,  0x126};

// One component step of the region loop.
enum class Kind { plain, reboot, mpi_softrom };
// code matches both the order entries and the ILT entries' region type; a component of 0 means no
// version comparison; status is returned for any failure in the step's own checks.
struct Step {
    uint32_t code;
    bool rev;            // passes over entries of another chip revision
    Kind kind;
    uint8_t component;   // the comparison's selector
    int32_t status;      // the step's failure
    const char *verify;  // null: no read-back (the signature)
};
// The first thirteen codes of kSet1, in the same order; the last three codes of the column have no
// step. A reboot-kind step demands a reboot when the adapter's version of its component differs
// from the image's.
constexpr Step kSteps[] = {
    {0x9E, false, Kind::plain, 0, 510, nullptr},
    {0x07, false, Kind::plain, FC_BOOTCODE, 458, "Verifying Adadpter FC Boot Code... "},
    {0x11, false, Kind::plain, FC_BOOTCODE_EXP, 466, "Verifying Adapter Exp. FC Boot Code.... "},
    {0xD2, true, Kind::plain, PEP_SOFTROM, 527, "Verifying Adapter PEP softROM... "},
    {0xD1, true, Kind::reboot, PEP_FW, 512, "Verifying Adapter PEP FW... "},
    {0xCF, true, Kind::reboot, PEP_BRDCFG, 530, "Verifying Adapter PEP Board Config... "},
    {0x13, true, Kind::reboot, FC_PRELOAD, 532, "Verifying Adapter Fw Preload Area... "},
    {0x101, true, Kind::mpi_softrom, MPI_SOFTROM, 528, "Verifying Adapter MPI softROM... "},
    {0xD3, true, Kind::reboot, MPI_FW, 511, "Verifying Adapter MPI Fw... "},
    {0x102, true, Kind::reboot, PCIE_SERDES, 529, "Verifying Adapter PCIe Serdes... "},
    {0x103, true, Kind::plain, FC_SOFTROM, 533, "Verifying Adapter FC softROM... "},
    {0xBA, true, Kind::plain, FC_BRDCFG, 531, "Verifying Adapter FC Board Config... "},
    {0x01, false, Kind::plain, FC_RISC_FW, 459, "Verifying Adapter FC RISC Firmware... "},
};

// Linear search; null for a code with no step, which check_fit and loop both treat as nothing to
// write.
const Step *step_of(uint32_t code) {
    for (const Step &s : kSteps)
        if (s.code == code) return &s;
    return nullptr;
}

// The versioned steps' progress texts, each with the image's version of its component.
using VersionField = uint8_t FlashComponentVersion::*;
// The three pointer-to-member fields pick the version bytes of FlashComponentVersion that a step's
// text prints.
struct VersionText {
    uint32_t code;
    const char *format;
    VersionField major, minor, sub;
};

using V = FlashComponentVersion;
constexpr VersionText kVersionTexts[] = {
    {0xD2, "Updating Adapter PEP softROM version %02d.%02d.%02d... ", &V::PEPSoftROMMajorVersion,
     &V::PEPSoftROMMinorVersion, &V::PEPSoftROMSubminorVersion},
    {0xD1, "Updating Adapter PEP Fw version %02d.%02d.%02d... ", &V::PEPFwMajorVersion, &V::PEPFwMinorVersion,
     &V::PEPFwSubminorVersion},
    {0xCF, "Updating Adapter PEP Board Configs version %x.%x.%x... ", &V::PEPBoardCfgMajorVersion,
     &V::PEPBoardCfgMinorVersion, &V::PEPBoardCfgSubminorVersion},
    {0x13, "Updating Adapter Fw Preload Area version %d.%d.%d... ", &V::FwAreaMajorVersion, &V::FwAreaMinorVersion,
     &V::FwAreaSubminorVersion},
    {0x101, "Updating Adapter MPI softROM version %02d.%02d.%02d...", &V::MPISoftROMMajorVersion,
     &V::MPISoftROMMinorVersion, &V::MPISoftROMSubminorVersion},
    {0xD3, "Updating Adapter MPI Fw version %02d.%02d.%02d... ", &V::MPIFwMajorVersion, &V::MPIFwMinorVersion,
     &V::MPIFwSubminorVersion},
    {0x102, "Updating Adapter PCIe Serdes version %02d.%02d.%02d... ", &V::PCIeSerdesMajorVersion,
     &V::PCIeSerdesMinorVersion, &V::PCIeSerdesSubminorVersion},
    {0x103, "Updating Adapter FC softROM version %d.%d.%d... ", &V::FCSoftROMMajorVersion, &V::FCSoftROMMinorVersion,
     &V::FCSoftROMSubminorVersion},
    {0xBA, "Updating Adapter FC Board Configs version %0x.%x.%x... ", &V::FCBoardCfgMajorVersion,
     &V::FCBoardCfgMinorVersion, &V::FCBoardCfgSubminorVersion},
};
// Any other step is the FC RISC firmware's.
constexpr VersionText kRiscText = {0, "Updating Adapter FC RISC Fw version %02d.%02d.%02d... ", &V::FCFwMajorVersion,
                                   &V::FCFwMinorVersion, &V::FCFwSubminorVersion};

// The step's progress text with the image's versions of its component.
void progress(const Step &s, const FlashComponentVersion &v) {
    // The signature and both boot codes print fixed text with no version and return; 0x103 leaves
    // the switch with break, so its fixed text is followed by its versioned text.
    switch (s.code) {
    case 0x9E: scfxDiagnosticsPrint("Updating Adapter Signature... "); return;
    case 0x07: scfxDiagnosticsPrint("Updating Adapter FC Boot Code... "); return;
    case 0x11: scfxDiagnosticsPrint("Updating Adapter FC Exp. Boot Code... "); return;
    case 0x103: scfxDiagnosticsPrint("Updating Adapter FC SoftROM ... "); break;
    default: break;
    }
    // Defaults to the RISC text, so 0x01 and any code missing from kVersionTexts print the FC
    // firmware version.
    const VersionText *text = &kRiscText;
    for (const VersionText &t : kVersionTexts)
        if (t.code == s.code) text = &t;
    char t[128];
    // The formats differ per component in width and radix (the board configurations print hex);
    // snprintf cuts the text at 127 characters.
    std::snprintf(t, sizeof t, text->format, v.*text->major, v.*text->minor, v.*text->sub);
    scfxDiagnosticsPrint(t);
}

void version_line(const char *label, uint8_t a, uint8_t b, uint8_t c) {
    // A version of 0.0.0 prints no line at all.
    if (a || b || c) scfxPrint("%s version: %02d.%02d.%02d", label, a, b, c);
}

// Only the two boot codes print these lines, after their write has succeeded.
void boot_version_lines(uint32_t code, const FlashComponentVersion &v) {
    if (code == kBoot) {
        version_line("BIOS", v.BiosMajorVersion, v.BiosMinorVersion, v.BiosSubminorVersion);
        version_line("FCode", v.FCodeMajorVersion, v.FCodeMinorVersion, v.FCodeSubminorVersion);
        version_line("EFI", v.EFIMajorVersion, v.EFIMinorVersion, v.EFISubminorVersion);
    } else if (code == kBootExp) {
        version_line("BIOS Exp.", v.BiosExpMajorVersion, v.BiosExpMinorVersion, v.BiosExpSubminorVersion);
        version_line("FCode Exp.", v.FCodeExpMajorVersion, v.FCodeExpMinorVersion, v.FCodeExpSubminorVersion);
        version_line("EFI Exp.", v.EFIExpMajorVersion, v.EFIExpMinorVersion, v.EFIExpSubminorVersion);
    }
}

// The adapter's flash layout, released with the update.
struct Layout {
    // Filled by GetOptionRomRegionLayout in active_sets_and_backups and freed with CoreFree when
    // the Update is destroyed, on whichever path the update returns.
    SDM_OPT_ROM_LAYOUT *table = nullptr;
    ~Layout() {
        if (table) CoreFree(table);
    }
    // The size of a listed region, 0 when the layout does not list it.
    uint32_t size_of(uint32_t code) const {
        // Null-safe: with no table every size is 0, which validate skips and check_fit refuses.
        for (uint32_t i = 0; table && i < table->NoOfRegions; ++i)
            if (table->Region[i].Region == code) return table->Region[i].Size;
        return 0;
    }
};

uint32_t send_attributes(int handle, uint64_t attributes) {
    // A function set in region_api's send_fw_attributes takes the place of
    // SDSendFlashUpdateFWAttributes.
    auto call = region_api->send_fw_attributes ? region_api->send_fw_attributes : SDSendFlashUpdateFWAttributes;
    return call(handle, 0, attributes, kAllowedOutage);
}

// The four lines after a status switch, Secondary first when set 2 was
// written; 1 s after each verify line.
void switch_lines(bool secondary_first, bool aux) {
    const char *first = secondary_first ? "Secondary" : "Primary";
    const char *second = secondary_first ? "Primary" : "Secondary";
    const char *kind = aux ? " Aux" : "";
    char t[96];
    std::snprintf(t, sizeof t, "Verifying %s%s Image Status data... ", first, kind);
    scfxDiagnosticsPrint(t);
    // Only messages and pauses follow; the status update itself was done by switch_status before
    // these lines.
    OSSSleep(1);
    scfxPrint("Success");
    std::snprintf(t, sizeof t, "Updating Adapter %s%s Image Status... ", second, kind);
    scfxDiagnosticsPrint(t);
    scfxPrint("Success");
    std::snprintf(t, sizeof t, "Verifying %s%s Image Status data... ", second, kind);
    scfxDiagnosticsPrint(t);
    OSSSleep(1);
    scfxPrint("Success");
}

// One switch with its lines: 0, or `failure`.
int32_t switch_status(SDMDevice *d, SD_ACTIVE_REGIONS *ar, bool aux, uint8_t components, int32_t failure) {
    // Active set 1 puts the Secondary lines first; any other value gives Primary first.
    const bool secondary = ar->ActiveGlobalRegions == 1;
    char t[96];
    std::snprintf(t, sizeof t, "Updating Adapter %s%s Image Status... ", secondary ? "Secondary" : "Primary",
                  aux ? " Aux" : "");
    scfxDiagnosticsPrint(t);
    // Only the aux switch takes a component mask.
    const int32_t rc = aux ? CoreUpdateAuxImageStatus(d, ar, 0, components) : CoreUpdateImageStatus(d, ar, 0);
    if (rc != 0) {
        ZELKLogMessage(kDebug, "%s: status switch %d", kFn, rc);
        scfxPrint("Failed");
        // The failure code comes from the caller: GRESK_STATUS_SWITCH or GRESK_AUX_SWITCH.
        return failure;
    }
    scfxPrint("Success");
    switch_lines(secondary, aux);
    return 0;
}

// What the update holds while it runs.
struct Update {
    // The update and region buffers come from the kept pool here; the file buffer is taken later,
    // in read_image.
    Update(SDMDevice *device, const char *path)
        : d(device), file(path), update(TakeKeptBuffer(KeptBuffer::update)),
          regionBuf(TakeKeptBuffer(KeptBuffer::region)) {}
    // Each buffer goes back to the kept pool on every return path, image included; a vector
    // already given back by move stays valid to give back again.
    ~Update() {
        GiveBackKeptBuffer(KeptBuffer::file, std::move(image));
        GiveBackKeptBuffer(KeptBuffer::update, std::move(update));
        GiveBackKeptBuffer(KeptBuffer::region, std::move(regionBuf));
    }
    // A copy would give the kept buffers back twice and free the layout table twice.
    Update(const Update &) = delete;
    Update &operator=(const Update &) = delete;
    SDMDevice *d;
    const char *file;
    char model[40] = {};
    // The PCI-reported and NVRAM-stored subsystem IDs; identify() requires each pair to match, and
    // the NVRAM pair selects the image's card type.
    uint16_t ssvid = 0, ssdid = 0, pciSsvid = 0, pciSsdid = 0, chipRev = 0;
    sHbaIdentifiers ids{};
    SD_ACTIVE_REGIONS ar{};
    Layout layout;
    std::vector<uint8_t> image, update;
    std::vector<uint8_t> regionBuf;  // one region's bytes, reused from step to step
    // The active set's boot code and board configuration, read before any write; check_fit
    // requires them, and run_step merges them into the new components.
    std::vector<uint8_t> bootBackup, boardBackup;
    FlashComponentVersion imageVersions{}, adapterVersions{};
    short cardType = 0;
    uint16_t count = 0;
    // A nonzero value stops the loop and becomes the function's result; validate() sets it from
    // the adapter-version read, so a failed read skips the whole session.
    int32_t status = 0;
    // Reset to 1 before each entry, because the write call receives its address.
    int32_t apiDisableReset = 1;
    // needReboot comes from a changed reboot-kind component or a write answered "not activated";
    // written marks a verified write; boardStep asks after_loop for the aux switch.
    bool needReboot = false, written = false, boardStep = false;
    // Counts the verified writes; it is only logged.
    int regions = 0;

    int32_t identify();
    int32_t read_image();
    int32_t active_sets_and_backups();
    int32_t validate();
    int32_t check_fit();
    int32_t run_step(const Step &s, const ILT_Region_t &e, uint32_t size);
    void loop(const std::vector<uint32_t> &order);
    void after_loop();
    void end_and_activate(uint32_t token);
};

int32_t Update::identify() {
    GetUpdateModelText(d, model);
    pciSsvid = d->DeviceChipProperty.SubVendorID;
    pciSsdid = d->DeviceChipProperty.SubSystemID;
    ssvid = GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    ssdid = GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    // A mismatch stops the update with 11 before the image file is read.
    if (pciSsvid != ssvid) {
        scfxPrint("Adapter subsystem vendor Id mismatched (pci ssvid=0x%x nvram ssvid=0x%x", pciSsvid, ssvid);
        return 11;
    }
    if (pciSsdid != ssdid) {
        scfxPrint("Adapter subsystem device Id mismatched (pci ssdid=0x%x nvram ssdid=0x%x", pciSsdid, ssdid);
        return 11;
    }
    chipRev = GetAdapterChipRevision(d);
    ids.vendorId = ssvid;
    ids.deviceId = ssdid;
    ids.deviceNumber = d->DeviceNumber;
    // With no request, the whole image is assumed.
    ids.region = g_ptrOptionROMRequest ? g_ptrOptionROMRequest->Region : kAllRegions;
    ids.deviceTRC = d->DeviceChipProperty.DeviceID;
    ids.chipRev = chipRev;
    // At most sizeof - 1 bytes are copied, and ids was zeroed, so the model text keeps its
    // terminator.
    std::memcpy(ids.acHBAModel, model, sizeof ids.acHBAModel - 1);
    uint64_t caps = 0;
    // Only the query's status is checked; the capability value itself is not looked at.
    if (const uint32_t st = RegionApiUpdateCaps(d->DeviceHandle, &caps); st != 0) {
        ZELKLogMessage(kDebug, "%s: SDGetFlashUpdateCapabilities 0x%x (%s)", kFn, st, api_error_text(st));
        scfxPrint("Option is unsupported with this HBA (instance %d - %s)!", d->DeviceNumber, model);
        return GRESK_NO_ONLINE_UPDATE;
    }
    return 0;
}

int32_t Update::read_image() {
    std::vector<uint8_t> fileBuf = TakeKeptBuffer(KeptBuffer::file);
    if (const int32_t rc = ReadUpdateImageFile(file, fileBuf); rc != 0) return rc;
    size_t start = 0;
    // A PLDM package has its header dropped; start is clamped to the file size, so a header
    // claiming more than the file leaves an empty image rather than a negative size.
    if (CoreIsPLDMFwImage(fileBuf)) {
        start = std::min<size_t>(CoreGetPLDMFwImageHeaderSize(fileBuf), fileBuf.size());
        ZELKLogMessage(kDebug, "%s: PLDM package header of %zu bytes", kFn, start);
    }
    try {
        // The bare image moves over whole; a wrapped one is copied behind its
        // header with memcpy (a range copy goes a byte at a time under the
        // sanitizer, and images run to megabytes).
        if (start == 0) {
            image = std::move(fileBuf);
        } else {
            image.resize(fileBuf.size() - start);
            if (!image.empty()) std::memcpy(image.data(), fileBuf.data() + start, image.size());
            GiveBackKeptBuffer(KeptBuffer::file, std::move(fileBuf));
        }
        // The combined image is built into update later, one zeroed byte for each image byte.
        update.assign(image.size(), 0);
    } catch (const std::bad_alloc &) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
        return kNoMemory;
    }
    return 0;
}

int32_t Update::active_sets_and_backups() {
    // Without the set in force the update could write over the running set.
    if (CoreGetActiveRegions(d, &ar) != 0) {
        scfxPrint("Unable to determine the active image set of HBA instance %d - %s!", d->DeviceNumber, model);
        return kSetUnknown;
    }
    // Backups come from the set in force: 0x07 and 0xBA under active set 1 and board configuration
    // 1, otherwise their set-2 counterparts 0x09 and 0x10B.
    const uint32_t activeBoot = ar.ActiveGlobalRegions == 1 ? 0x07 : 0x09;
    const uint32_t activeBoard = ar.ActiveBoardConfig == 1 ? 0xBA : 0x10B;
    ZELKLogMessage(kDebug, "%s: active set %u, board configuration %u", kFn, ar.ActiveGlobalRegions,
                   ar.ActiveBoardConfig);
    uint32_t unused = 0;
    // 0xFF asks for every region's layout; a call that answers 0 with no table also fails.
    if (GetOptionRomRegionLayout(d, &layout.table, 0xFF, &unused) != 0 || !layout.table) {
        scfxPrint("Unable to validate flash layout tables of HBA instance %d - %s!", d->DeviceNumber, model);
        return kNoLayout;
    }
    struct Backup {
        uint32_t code;
        std::vector<uint8_t> &into;
        const char *failure;
    };
    const Backup backups[] = {
        {activeBoot, bootBackup, "Unable to read FC boot code region of adapter %u (%s)!"},
        {activeBoard, boardBackup, "Unable to read FC Brd config region of adapter %u (%s)!"},
    };
    for (const Backup &b : backups) {
        const uint32_t size = layout.size_of(b.code);
        // A region the layout does not list leaves its backup empty, and check_fit then refuses
        // any boot or board step that would need it.
        if (size == 0) continue;
        try {
            b.into.assign(size, 0);
        } catch (const std::bad_alloc &) {
            ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
            return kNoMemory;
        }
        // The whole region is read into the backup; a failure returns 36, the same value as
        // kSetUnknown.
        if (const uint32_t st = SDGetOptionRomEx(d->DeviceHandle, 0, b.into.data(), size, b.code); st != 0) {
            ZELKLogMessage(kDebug, "%s: region 0x%x 0x%x (%s)", kFn, b.code, st, api_error_text(st));
            scfxPrint(b.failure, d->DeviceNumber, model);
            return 36;
        }
    }
    return 0;
}

int32_t Update::validate() {
    scfxDiagnosticsPrint("Validating Flash Image File... ");
    std::vector<uint32_t> order(GRESK_SEQUENCE_SIZE);
    // Only set-1 codes are validated and combined; run_step maps each code to its write target
    // through CoreGetAlternateRegion.
    InitOnlineFlashUpdateSequenceForGreskAdapter(order, chipRev, 1);
    // Logs the status and hands it to ImageSetValidationStatus, whose answer becomes the result;
    // "Failed" is printed only when say is true.
    auto failed = [&](int32_t st, bool say) {
        ZELKLogMessage(kDebug, "%s: validation status %d", kFn, st);
        if (say) scfxPrint("Failed");
        return ImageSetValidationStatus(st, d, file, model, pciSsdid, pciSsvid);
    };
    // The last entry of the order is left out of the region check.
    int st = ValidateGreskILTImageRegionsToUpdate(image, order, GRESK_SEQUENCE_SIZE - 1, chipRev);
    if (st == 0)
        st = ValidateGreskILTImageHeader(ssdid, ssvid, image, static_cast<uint32_t>(image.size()), chipRev);
    if (st != 0) return failed(st, true);
    // -1 means no card type in the image's list matches the NVRAM IDs, reported as 520.
    cardType = ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(image, ssdid, ssvid);
    if (cardType == -1) return failed(520, true);
    count = HowManyImagesForCardTypeGeneric(image, cardType, chipRev);
    ids.cardType = static_cast<uint16_t>(cardType);
    // Validation and combination must each account for every image of the card type; a shortfall
    // is reported as 522 or 521.
    if (ValidateGreskImageComponents(image, count, cardType, &imageVersions, &ids) != count) return failed(522, true);
    if (CombineGreskImageComponentsInBuffer(update, image, count, cardType, &ids, chipRev) != count)
        return failed(521, true);
    // Checks the combined buffer against the set-1 region sizes; the zeros that pad the order and
    // regions the layout lacks are skipped, and only a result of -4 fails here.
    for (uint32_t code : order) {
        const uint32_t size = layout.size_of(code);
        if (code == 0 || size == 0) continue;
        if (ValidateILTRegionLen(update, code, size) == -4) return failed(-4, false);
    }
    if (const int32_t fit = check_fit(); fit != 0) return failed(fit, false);
    scfxPrint("Success");
    // The set in force as read above: its status records are not read again.
    status = GetAdapterFlashComponentsVersionIn(d, ar, &adapterVersions);
    return 0;
}

// An entry is written only when its type, card type and hardware revision match, and only when a
// request exists and asks for the whole image.
bool considered(const ILT_Region_t &e, uint32_t code, short cardType, uint16_t chipRev) {
    return e.regionType == code && CardTypeComapre(e.swapModeCardType, static_cast<uint16_t>(cardType)) &&
           HwRevComapre(chipRev, e.chipRev) && g_ptrOptionROMRequest && g_ptrOptionROMRequest->Region == kAllRegions;
}

// Every component the loop will write fits its target region (the boot codes
// with the layout table behind them) and has what its step keeps: checked
// before the session, so that no set is left half written for a known cause.
int32_t Update::check_fit() {
    // Walks the entries of the combined buffer, the same ones loop() will write.
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(update);
    const uint32_t table = ILT_Header_GetTableLength(update);
    for (uint16_t i = 0; i < entries; ++i) {
        auto e = ILT_Region_GetRegionByIndex(update, i);
        if (!e) continue;
        const Step *s = step_of(e->regionType);
        if (!s || !considered(*e, s->code, cardType, chipRev)) continue;
        const uint32_t target = CoreGetAlternateRegion(s->code, &ar);
        // Example: a boot component of 0x30000 bytes with a table of 0x400 needs 0x30400, so a
        // 0x40000-byte target fits, while a 0x30000-byte target returns -4.
        const uint64_t need = uint64_t(HLPR_GetDoubleWord(e->sizeLo, e->sizeHi)) +
                              (s->code == kBoot || s->code == kBootExp ? table : 0);
        const uint32_t size = layout.size_of(target);
        if (size == 0 || need > size) {
            ZELKLogMessage(kDebug, "%s: region 0x%x of 0x%x bytes cannot take 0x%llx", kFn, target, size,
                           static_cast<unsigned long long>(need));
            return -4;
        }
        // The backup must be exactly the target's size, because CorePreserveTRCDefaults receives a
        // single size for both buffers.
        if (s->code == kBoot && bootBackup.size() != size) {
            ZELKLogMessage(kDebug, "%s: no BIOS defaults to keep", kFn);
            return s->status;
        }
        if (s->code == kBoardCfg && boardBackup.empty()) {
            ZELKLogMessage(kDebug, "%s: no board configuration to keep", kFn);
            return s->status;
        }
    }
    return 0;
}

// One component entry: 0, or the step's failure. A revision pass-over is no failure.
int32_t Update::run_step(const Step &s, const ILT_Region_t &e, uint32_t size) {
    // A revision step passes over an entry tagged for another nonzero revision or refused by
    // ValidateImageChipRevision, and returns 0 so the loop goes on to the next entry.
    if (s.rev && ((e.chipRev != 0 && e.chipRev != chipRev) || ValidateImageChipRevision(&e, chipRev) != 0)) {
        ZELKLogMessage(kDebug, "%s: region 0x%x passed over for chip revision 0x%x", kFn, s.code, e.chipRev);
        return 0;
    }
    // For the firmware, a refused revision is a failure carrying ValidateImageChipRevision's own
    // code, not the step's status.
    if (s.code == kFirmware) {
        if (const int rc = ValidateImageChipRevision(&e, chipRev); rc != 0) return rc;
    }
    const uint32_t at = HLPR_GetDoubleWord(e.offsetLo, e.offsetHi);
    const uint32_t len = HLPR_GetDoubleWord(e.sizeLo, e.sizeHi);
    const uint32_t table = ILT_Header_GetTableLength(update);
    std::vector<uint8_t> &buf = regionBuf;
    try {
        // The 0xFF fill covers whatever part of the region the component does not.
        buf.assign(size, 0xFF);
    } catch (const std::bad_alloc &) {
        // A component left out would leave the new set incomplete.
        ZELKLogMessage(kDebug, "%s: no memory for region 0x%x", kFn, s.code);
        return s.status;
    }
    const bool appended = s.code == kBoot || s.code == kBootExp;
    // The component must lie inside update, the component plus any appended table must fit the
    // region, and the table read from the start of update must exist; any breach fails the step
    // before anything is written.
    if (uint64_t(at) + len > update.size() || uint64_t(len) + (appended ? table : 0) > size ||
        (appended && table > update.size()))
        return s.status;
    std::copy_n(update.begin() + at, len, buf.begin());
    // The ILT table is taken from the start of the combined buffer and placed right after the boot
    // component.
    if (appended) std::copy_n(update.begin(), table, buf.begin() + len);
    const uint32_t target = CoreGetAlternateRegion(s.code, &ar);

    // Preparation.
    if (s.component) {
        const int32_t cmp = CompareFlashComponentsVersion(d, &adapterVersions, &imageVersions, s.component);
        // A reboot-kind step with any version difference demands a reboot; the MPI softROM only
        // logs its difference.
        if (s.kind == Kind::reboot && cmp != 0) needReboot = true;
        if (s.kind == Kind::mpi_softrom && cmp != 0) ZELKLogMessage(kDebug, "MPI SoftROM version changed");
    }
    if (s.code == kFirmware) {
        uint64_t attributes = 0;
        GetFirmwareAttribute(buf, 0x80, &attributes);
        // The attributes are sent before the firmware is written; a refusal fails the step with
        // nothing written.
        if (const uint32_t st = send_attributes(d->DeviceHandle, attributes); st != 0) {
            // Without them the firmware of the new set could not be activated.
            ZELKLogMessage(kDebug, "%s: SDSendFlashUpdateFWAttributes 0x%x (%s)", kFn, st, api_error_text(st));
            return s.status;
        }
    }
    // The progress text goes out before the merges and the write, so the "Failed" or "Success"
    // below finishes that same line.
    progress(s, imageVersions);
    // Merges the BIOS defaults of the backup into the new boot code in buf before it is written.
    if (s.code == kBoot && CorePreserveTRCDefaults(d, bootBackup.data(), buf.data(), static_cast<int32_t>(size)) != 0) {
        scfxPrint("Failed");
        return s.status;
    }
    if (s.code == kBoardCfg) {
        // Set before the merge, so that the board configuration's aux switch follows in
        // after_loop.
        boardStep = true;
        if (CorePreserveFCBrdCfgData(d, boardBackup, buf) != 0) {
            scfxPrint("Failed");
            return s.status;
        }
    }
    auto write = [&](uint8_t *b, uint32_t n) { return AppUpdateOptionRomEx3(d, b, target, n, &apiDisableReset); };
    // The signature has no verify step: its read-back is part of its write,
    // so that no set is switched to over a signature that did not land.
    const uint32_t st = s.verify ? write(buf.data(), size) : WriteRegionVerified(d, target, buf.data(), size, {}, write);
    if (st != 0 && st != REGION_API_NOT_ACTIVATED) {
        ZELKLogMessage(kDebug, "%s: region 0x%x 0x%x (%s)", kFn, target, st, api_error_text(st));
        scfxPrint("Failed");
        // Lockdown has its own result; every other write failure is the step's status.
        return st == REGION_API_LOCKDOWN ? GRESK_LOCKDOWN : s.status;
    }
    // "Flashed but not activated" counts as written, but the new set then needs a reboot.
    if (st == REGION_API_NOT_ACTIVATED) needReboot = true;
    scfxPrint("Success");
    boot_version_lines(s.code, imageVersions);
    // The signature was already read back inside WriteRegionVerified.
    if (!s.verify) {
        ++regions;
        written = true;
        return 0;
    }
    // The firmware waits 5 s before its read-back.
    if (s.code == kFirmware) OSSSleep(5);
    scfxDiagnosticsPrint(s.verify);
    // The whole region is compared, including the 0xFF fill and the merged defaults.
    if (CoreCheckOptionRomData(d, target, size, buf.data(), size) != 0) {
        scfxPrint("Failed");
        written = false;
        return s.status;
    }
    scfxPrint("Success");
    ++regions;
    written = true;
    return 0;
}

void Update::loop(const std::vector<uint32_t> &order) {
    // The entries of the update buffer's stamped table: the image copy is gone.
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(update);
    for (uint32_t code : order) {
        const Step *s = step_of(code);
        if (!s) continue;
        // The size of the region the entries are written to, looked up once per code.
        const uint32_t size = layout.size_of(CoreGetAlternateRegion(code, &ar));
        // Every matching entry of a code is written in turn; the first failure ends both loops.
        for (uint16_t i = 0; i < entries && status == 0; ++i) {
            apiDisableReset = 1;
            auto e = ILT_Region_GetRegionByIndex(update, i);
            if (!e || !considered(*e, code, cardType, chipRev)) continue;
            status = run_step(*s, *e, size);
            // The 5 s pause follows every considered entry, pass-overs included.
            OSSSleep(5);
        }
        if (status != 0) return;
    }
}

void Update::after_loop() {
    // With nothing written there is no memo and no switch, so the set in force stays and status is
    // left unchanged.
    if (!written) {
        OSSSleep(4);
        OSSSleep(2);
        return;
    }
    OSSSleep(4);
    // The memo goes into the new set before the switch, so the set switched to shows the image's
    // versions.
    if ((status = UpdateGreskFlashMemoBlockRegion(d, &imageVersions, &ar)) != 0) return;
    if ((status = switch_status(d, &ar, false, 0, GRESK_STATUS_SWITCH)) != 0) return;
    // The aux switch runs only when the board-configuration step ran, with component mask 1.
    if (boardStep && (status = switch_status(d, &ar, true, 1, GRESK_AUX_SWITCH)) != 0) return;
    OSSSleep(2);
}

void Update::end_and_activate(uint32_t token) {
    // Called whatever the loop's status, so a started session is ended on failure too.
    const uint32_t st = SDEndFlashUpdate(d->DeviceHandle, 0, token);
    if (st != 0) {
        ZELKLogMessage(kDebug, "%s: SDEndFlashUpdate 0x%x (%s)", kFn, st, api_error_text(st));
        // The set was switched: only a reboot brings it in.
        if (status == 0 && written) status = GRESK_REBOOT;
        return;
    }
    // A token of 0 clears the adapter entry that session start recorded; this runs only when
    // ending succeeded.
    UpdateFlashAccessAdapterEntry(d, 0);
    // A failure keeps its own status, and nothing is activated.
    if (status != 0) return;
    if (needReboot) {
        status = GRESK_REBOOT;
        return;
    }
    const uint32_t act = AppActivateOnlineFlashUpdate(d);
    ZELKLogMessage(kDebug, "%s: activation 0x%x (%s)", kFn, act, api_error_text(act));
    if (act == 0) return;
    // "Not activated" becomes a reboot, the API's generic error becomes GRESK_ACTIVATION_ERROR,
    // which the caller still reports as saved, and any other value becomes
    // GRESK_ACTIVATION_FAILED.
    status = act == REGION_API_NOT_ACTIVATED ? GRESK_REBOOT : act == kApiError ? GRESK_ACTIVATION_ERROR
                                                                                : GRESK_ACTIVATION_FAILED;
}

}  // namespace

void InitOnlineFlashUpdateSequenceForGreskAdapter(std::span<uint32_t> seq, uint32_t chipRevision,
                                                  uint32_t initImageSet) {
    (void)chipRevision;
    // Zeros first: an unknown image set leaves an all-zero order, and entries of seq past
    // GRESK_SEQUENCE_CODES stay 0.
    std::fill(seq.begin(), seq.end(), 0u);
    if (initImageSet != 1 && initImageSet != 2) {
        ZELKLogMessage(kDebug, "InitOnlineFlashUpdateSequenceForGreskAdapter: Uninitialize!");
        return;
    }
    const uint32_t *column = initImageSet == 1 ? kSet1 : kSet2;
    // Copies up to the shorter of seq and the column.
    for (size_t i = 0; i < seq.size() && i < GRESK_SEQUENCE_CODES; ++i) {
        seq[i] = column[i];
        ZELKLogMessage(kDebug, "InitOnlineFlashUpdateSequenceForGreskAdapter: [%zu]=0x%x", i, seq[i]);
    }
}

int32_t UpdateGreskFlashMemoBlockRegion(SDMDevice *pDevice, const FlashComponentVersion *v,
                                        const SD_ACTIVE_REGIONS *pActiveRegions) {
    // Null arguments and TRC types of 24 or lower are refused with 8.
    if (!pDevice || CoreGetTRCType(pDevice) <= 24 || !v || !pActiveRegions) return 8;
    // The set the loop has just written, by the same record.
    const uint32_t region = CoreGetAlternateRegion(kMemo, pActiveRegions);
    // The region past the block is carried over as read, so it is read until
    // two reads agree: a misread byte there would be written back and would
    // pass the read-back. Reads that never agree fail the step.
    std::vector<uint8_t> buf;
    if (const int32_t rc = ReadAdapterRegionWholeStable(pDevice, region, buf, GRESK_MEMO_FAILED);
        rc != 0 || buf.empty()) {
        ZELKLogMessage(kDebug, "UpdateGreskFlashMemoBlockRegion: region 0x%x read %d", region, rc);
        return rc;
    }
    // Should the write not read back, these bytes go back, so that a rerun
    // carries no stored error.
    const std::vector<uint8_t> asRead = buf;
    // The new multiboot and FF versions and the build date come from the image's versions.
    MultibootVersions mv{};
    mv.NewMultibootVersionMajor = v->ImageMajorVersion;
    mv.NewMultibootVersionMinor = v->ImageMinorVersion;
    mv.NewMultibootVersionSubMinor = v->ImageSubMinorVersion;
    mv.NewFFVersionMajor = v->FFVMajorVersion;
    mv.NewFFVersionMinor = v->FFVMinorVersion;
    mv.NewFFVrsionSubBuild = v->FFVSubMinorVersion;
    mv.NewFFVrsionBuild = v->FFVBuildVersion;
    mv.ImageBuildDay = v->ImageBuildDay;
    mv.ImageBuildMonth = v->ImageBuildMonth;
    mv.ImageBuildYear = v->ImageBuildYear;
    // UpdateFlashMemoBlockData edits the block inside buf; its failure returns before anything is
    // written.
    if (const int32_t rc = UpdateFlashMemoBlockData(pDevice, buf, &mv); rc != 0) return rc;
    scfxDiagnosticsPrint("Updating Adapter Flash Memo Block... ");
    // 0 here, where each step of the loop passes 1.
    int32_t disable = 0;
    const auto size = static_cast<uint32_t>(buf.size());
    // The region is read back whole: a set switched to with a wrong block
    // would show versions it does not hold.
    const uint32_t st = WriteRegionVerified(pDevice, region, buf.data(), size, asRead, [&](uint8_t *b, uint32_t n) {
        return AppUpdateOptionRomEx3(pDevice, b, region, n, &disable);
    });
    // "Not activated" counts as success here too, and sets no reboot demand.
    if (st != 0 && st != REGION_API_NOT_ACTIVATED) {
        scfxPrint("Failed");
        return GRESK_MEMO_FAILED;
    }
    scfxPrint("Success");
    return 0;
}

int32_t SetAdapterActiveRegion(SDMDevice *pDevice, uint8_t uSetActiveRegion, uint8_t uComponentUpdate) {
    if (!pDevice) return 8;
    // Virtual ports are refused with 286.
    if (ImageSetVirtualPortRefused(pDevice)) return 286;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Example: TRC 26 with component 0 and set 2 is served; TRC 26 with component 3 is not,
    // because component updates are served only on TRC 27.
    const bool served = trc >= 25 && trc <= 27 && (uComponentUpdate == 0 ? (uSetActiveRegion == 1 || uSetActiveRegion == 2)
                                                                          : trc == 27);
    if (!served) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", pDevice->DeviceNumber,
                  pDevice->DeviceNodeProperty.Model);
        return 121;
    }
    SD_ACTIVE_REGIONS ar{};
    if (const int32_t rc = CoreGetActiveRegions(pDevice, &ar); rc != 0) return rc;
    // A component update switches the aux status with the caller's mask, and the set number is not
    // used.
    if (uComponentUpdate != 0) return switch_status(pDevice, &ar, true, uComponentUpdate, GRESK_AUX_SWITCH);
    // The record names the other set as in force: the switch activates this one.
    ar.ActiveGlobalRegions = uSetActiveRegion == 1 ? 2 : 1;
    // Example: set 1 requested makes the record say 2, so the Primary lines print first.
    return switch_status(pDevice, &ar, false, 0, GRESK_STATUS_SWITCH);
}

int32_t GreskOnlineFlashUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset,
                               int32_t uPrimaryOnly) {
    (void)uPrimaryOnly;
    ZELKLogMessage(kDebug, "%s: Enter (DisableReset=%d)", kFn, DisableReset);
    // No device counts as a failure: the update loop takes 0 for an updated adapter.
    if (!pDevice) return 8;
    // Virtual ports are refused with 286 before any buffer is taken.
    if (ImageSetVirtualPortRefused(pDevice)) return 286;
    // A null file becomes an empty path, left for the image read to refuse.
    Update u(pDevice, pFlashImageFile ? pFlashImageFile : "");
    // The order matters: identify gives the IDs and chip revision that validate uses, and the
    // active record, layout and backups feed validate's length checks and check_fit.
    if (const int32_t rc = u.identify(); rc != 0) return rc;
    if (const int32_t rc = u.read_image(); rc != 0) return rc;
    if (const int32_t rc = u.active_sets_and_backups(); rc != 0) return rc;
    if (const int32_t rc = u.validate(); rc != 0) return rc;

    if (u.status == 0) {
        if (GetNumberOfPortsOnThisHBA(pDevice) < 2)
            scfxPrint("Updating Flash on HBA instance %d - %8s. Please wait...", pDevice->DeviceNumber, u.model);
        else
            scfxPrint("Updating Flash on HBA port(s) - %8s. Please wait...", u.model);
        // The image is combined: its storage waits for the next adapter's.
        GiveBackKeptBuffer(KeptBuffer::file, std::move(u.image));
        uint32_t token = 0;
        const uint32_t st = SDStartFlashUpdate(pDevice->DeviceHandle, 0, &token);
        // A busy session returns before any adapter entry is recorded, and no session is ended.
        if (st == SDERR_SESSION_IN_PROGRESS) {
            scfxPrint("Flash update session in progress, please wait %u minutes and try again.", kSessionRetryMinutes);
            return GRESK_SESSION_BUSY;
        }
        // Any other start failure is only logged; the update goes on with the token as returned.
        if (st != 0) ZELKLogMessage(kDebug, "%s: SDStartFlashUpdate 0x%x (%s)", kFn, st, api_error_text(st));
        UpdateFlashAccessAdapterEntry(pDevice, token);
        std::vector<uint32_t> order(GRESK_SEQUENCE_SIZE), written(GRESK_SEQUENCE_SIZE);
        InitOnlineFlashUpdateSequenceForGreskAdapter(order, u.chipRev, 1);
        InitOnlineFlashUpdateSequenceForGreskAdapter(written, u.chipRev, u.ar.ActiveGlobalRegions == 1 ? 2 : 1);
        // The order holds set-1 codes; run_step maps each one to its write target.
        u.loop(order);
        ZELKLogMessage(kDebug, "%s: %d regions updated", kFn, u.regions);
        // The memo and the status switches come only after a loop with no failure.
        if (u.status == 0) u.after_loop();
        u.end_and_activate(token);
    }

    switch (u.status) {
    case 0: scfxPrint("Flash update complete. Changes have been saved to adapter."); break;
    // Both of these count as saved with a reboot required; every other nonzero status is reported
    // as a failure with its number.
    case GRESK_REBOOT:
    case GRESK_ACTIVATION_ERROR:
        scfxPrint("Flash update complete. Changes have been saved to adapter and a reboot is required.");
        break;
    default:
        scfxPrint("Flash update failed with HBA (Instance %d - %s) with error (%d!", pDevice->DeviceNumber, u.model,
                  u.status);
        break;
    }
    ZELKLogMessage(kDebug, "%s: Return %d", kFn, u.status);
    return u.status;
}
