// The shared steps of the converged families' whole-flash drivers.
#include "common/src/drivers/cnarun.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Linux/src/oss.h"
#include "common/core/core_optrom.h"
#include "common/core/core_runtime.h"
#include "common/src/image/iltvalidate.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"

namespace {

// Formats into a 256-byte stack buffer, so a longer message is cut at 255 characters. The printf
// attribute lets the compiler check each call's arguments against its format.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    return text;
}

// The port's model as stored, for the lines that show it unchanged.
std::string stored_model(const SDMDevice *d) {
    // Model need not end in a NUL. The copy stops at the first NUL or at the field's end,
    // whichever comes first.
    const char *m = d->DeviceNodeProperty.Model;
    return std::string(m, std::find(m, m + sizeof d->DeviceNodeProperty.Model, '\0'));
}

}  // namespace

// The layout table is the only thing the run owns outside its containers. Every return in CnaOpen
// after the layout query relies on this destructor to release it.
CnaRun::~CnaRun() {
    if (layout) CoreFree(layout);
}

// Has the same 256-byte limit as format. The driver's name is prepended only in the debug log;
// nothing from here reaches the screen.
void CnaLog(const CnaRun &r, const char *fmt, ...) {
    char text[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s: %s", r.name, text);
}

uint32_t CnaRequestRegion() {
    const OptionROMUserRequest *req = getUserOptionROMReq();
    // Without a pending user request, the run acts as for the whole image (0xFF). CnaPlan and the
    // family's write functions need that before they write anything.
    return req ? req->Region : CNA_REQUEST_WHOLE;
}

// REGION_API_NOT_ACTIVATED counts as written. The plan goes on past such a write, and CnaWritePlan
// counts the region.
bool CnaWritten(uint32_t status) { return status == 0 || status == REGION_API_NOT_ACTIVATED; }

int32_t CnaOpen(CnaRun &r, SDMDevice *pDevice, const char *file) {
    CnaLog(r, "Enter...");
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return 8;
    }
    r.dev = pDevice;
    r.file = file ? file : "";
    r.chipRev = GetAdapterChipRevision(pDevice);
    CnaLog(r, "Chip Rev.=0x%x", r.chipRev);
    GetUpdateModelText(pDevice, r.model);
    if (isVirtualPortHBA(pDevice)) {
        const uint8_t *w = pDevice->DevicePortProperty.WWN;
        scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!", w[0],
                  w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        return 286;
    }
    // The subsystem IDs are kept as 16-bit values. They select the card type and appear in every
    // validation message.
    r.ssdid = static_cast<uint16_t>(pDevice->DeviceChipProperty.SubSystemID);
    r.ssvid = static_cast<uint16_t>(pDevice->DeviceChipProperty.SubVendorID);
    r.request = CnaRequestRegion();

    // The whole file, or nothing: a file read short would leave a zero tail
    // that the checks below would take for the image's own bytes.
    switch (const int32_t rc = ReadWholeFile(r.file, r.image)) {
    case 0:
        break;
    case 1:
        scfxPrint("Unable to open boot/multi-boot image file (%s)!", r.file);
        return rc;
    case 115:
        scfxPrint("Memory allocation error!");
        return rc;
    default:
        scfxPrint("File %s appears to be corrupted!", r.file);
        // Any other read status is reported as a corrupted file and returned as 33, not as the
        // read's own status.
        return 33;
    }
    CnaLog(r, "Multiboot image file size=%zu", r.image.size());

    r.ids.vendorId = r.ssvid;
    r.ids.deviceId = r.ssdid;
    r.ids.deviceNumber = pDevice->DeviceNumber;
    r.ids.region = r.request;
    r.ids.deviceTRC = pDevice->DeviceChipProperty.DeviceID;
    r.ids.chipRev = r.chipRev;
    // At most one byte less than acHBAModel is copied. Its last byte keeps the zero from ids{}, so
    // the model stays terminated even when Model fills its whole field.
    std::memcpy(r.ids.acHBAModel, pDevice->DeviceNodeProperty.Model,
                std::min(sizeof r.ids.acHBAModel - 1, sizeof pDevice->DeviceNodeProperty.Model));

    uint32_t unused = 0;
    // The call allocates the layout, and r.layout owns it from here. Any failure other than 115,
    // or a null table with status 0, is shown as error 38 whatever the call answered; its own
    // status goes only to the debug log.
    const int32_t lrc = GetOptionRomRegionLayout(pDevice, &r.layout, 0, &unused);
    if (lrc == 115) {
        scfxPrint("Memory allocation error!");
        return 115;
    }
    if (lrc != 0 || !r.layout) {
        CnaLog(r, "layout query answered %d", lrc);
        scfxPrint("Unable to retrieve flash update layout table of HBA instance %d (Error=%d)!",
                  pDevice->DeviceNumber, 38);
        return 38;
    }
    CnaLog(r, "Region Count=%u", r.layout->NoOfRegions);
    // An empty layout would leave every plan empty. It is refused here with 37 rather than ending
    // in a run that writes nothing.
    if (r.layout->NoOfRegions == 0) {
        scfxPrint("No valid flash update region found!");
        return 37;
    }
    for (uint32_t i = 0; i < r.layout->NoOfRegions; ++i)
        CnaLog(r, "Region No=0x%02x Size=0x%x (%u)", r.layout->Region[i].Region, r.layout->Region[i].Size,
               r.layout->Region[i].Size);
    // The update buffer's storage is taken here, where its failure has its
    // line; it is filled for the combine (CnaUpdateBuffer), so that an image
    // refused before that never touches it.
    try {
        // Reserving the image's size here lets CnaUpdateBuffer's resize proceed without
        // allocating. A failure is reported as 115, like the other allocation failures.
        r.update.reserve(r.image.size());
    } catch (const std::bad_alloc &) {
        scfxPrint("Memory allocation error!");
        return 115;
    }
    return 0;
}

// The resize happens only while the buffer is empty, and it zero-fills. A second call returns the
// same buffer as it stands, without clearing a combined image. The span borrows r.update, so it is
// valid only until that vector is resized or freed.
std::span<uint8_t> CnaUpdateBuffer(CnaRun &r) {
    // Within the storage CnaOpen reserved: no allocation.
    if (r.update.empty()) r.update.resize(r.image.size());
    return r.update;
}

// Example: the layout entries {0x01 size 0, 0x01 size 0x40000} give 0 with nonzero false and
// 0x40000 with nonzero true. A missing code gives 0 either way.
uint32_t CnaRegionSize(const CnaRun &r, uint32_t code, bool nonzero) {
    if (!r.layout) return 0;
    for (uint32_t i = 0; i < r.layout->NoOfRegions; ++i) {
        const SDM_OPT_ROM_REGION &e = r.layout->Region[i];
        if (e.Region == code && (!nonzero || e.Size != 0)) return e.Size;
    }
    return 0;
}

// Unlike CnaRegionSize, this counts a layout entry of size 0 as present.
bool CnaHasRegion(const CnaRun &r, uint32_t code) {
    if (!r.layout) return false;
    for (uint32_t i = 0; i < r.layout->NoOfRegions; ++i)
        if (r.layout->Region[i].Region == code) return true;
    return false;
}

// On failure asRead is left as it was. A short read with status 0 becomes 36. A successful read
// replaces any earlier copy kept for the same code.
int32_t CnaSnapshot(CnaRun &r, uint32_t code) {
    const uint32_t size = CnaRegionSize(r, code);
    std::vector<uint8_t> region;
    try {
        region.resize(size);
    } catch (const std::bad_alloc &) {
        return 115;
    }
    uint32_t got = 0;
    const int32_t rc = ReadRegionUntilStable(r.dev, region.data(), code, &got, size);
    if (rc != 0 || got != size) {
        CnaLog(r, "region 0x%x read answered %d", code, rc);
        return rc ? rc : 36;
    }
    r.asRead[code] = std::move(region);
    return 0;
}

// The span views the vector held in asRead. It stays valid only until another CnaSnapshot replaces
// that code's entry.
std::span<const uint8_t> CnaAsRead(const CnaRun &r, uint32_t code) {
    const auto it = r.asRead.find(code);
    if (it == r.asRead.end()) return {};
    return it->second;
}

// Every branch returns the status unchanged, so the caller passes it on as the run's flash status.
// Example: 451 has no case and gets the generic "Incorrect flash image for HBA instance" text. 505
// and 507 also fall through to that text when chipTexts is false.
int32_t CnaValidationFailed(CnaRun &r, int32_t status, bool chipTexts) {
    scfxPrint("Failed");
    const uint32_t n = r.dev->DeviceNumber;
    switch (status) {
    case 450:
        r.message = format("File signature or layout does not match with current adapter (Instance=%d ssdid=0x%x "
                           "ssvid=0x%x)!",
                           n, r.ssdid, r.ssvid);
        return status;
    case 452:
        r.message = format("Incorrect flash image file for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, r.model,
                           r.ssdid, r.ssvid);
        return status;
    case 453:
        r.message = format("Failed to modify multiboot image file '%s'!", r.file);
        return status;
    case 506:
        r.message = "Incompatible flash image (Unknown flash layout table version)!";
        return status;
    case 505:
        if (!chipTexts) break;
        r.message = "Incorrect flash image (Adapter chip revision does not match with image chip revision)!";
        return status;
    case 507:
        if (!chipTexts) break;
        r.message = "Invalid flash image (Wrong flash component)!";
        return status;
    default:
        break;
    }
    r.message = format("Incorrect flash image for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, r.model, r.ssdid,
                       r.ssvid);
    return status;
}

// A port count of 2 or more sets several, which later selects the completion and VPD lines that
// name no instance. Swapping r.image with an empty vector releases its storage, not just its
// contents.
void CnaStartWrites(CnaRun &r) {
    scfxPrint("Success");
    r.several = GetNumberOfPortsOnThisHBA(r.dev) >= 2;
    if (r.several)
        scfxPrint("Updating Flash on HBA port(s) - %8s. Please wait...", r.model);
    else
        scfxPrint("Updating Flash on HBA instance %d - %8s. Please wait...", r.dev->DeviceNumber, r.model);
    // From here on the update buffer is the only source.
    std::vector<uint8_t>().swap(r.image);
}

std::span<const uint8_t> CnaComponent(const CnaRun &r, const ILT_Region_t &entry) {
    // Offset and size are each stored in the entry as low and high halves.
    const uint64_t at = HLPR_GetDoubleWord(entry.offsetLo, entry.offsetHi);
    const uint64_t len = HLPR_GetDoubleWord(entry.sizeLo, entry.sizeHi);
    // Written as len > size - at so that at + len cannot overflow. Example: a 0x1000-byte buffer
    // with at 0xF00 and len 0x200 gives 0x200 > 0x100, so an empty span comes back. CnaPlanFits
    // then refuses it when len is not 0.
    if (at > r.update.size() || len > r.update.size() - at) return {};
    return std::span<const uint8_t>(r.update).subspan(static_cast<size_t>(at), static_cast<size_t>(len));
}

std::vector<CnaStep> CnaPlan(const CnaRun &r, std::span<const uint32_t> sequence, bool nonzeroSize,
                             const std::function<bool(CnaStep &)> &take) {
    std::vector<CnaStep> plan;
    // The entry count is read once from the table header of the combined buffer, not from the
    // image file.
    const uint16_t entries = ILT_Header_GetNumOfRegionEntries(r.update);
    for (const uint32_t code : sequence) {
        const uint32_t size = CnaRegionSize(r, code, nonzeroSize);
        if (size == 0) {
            CnaLog(r, "Region 0x%x not in the adapter's layout", code);
            continue;
        }
        // The table is scanned again for each code. One code can give several steps when several
        // entries carry it for this card type.
        for (int i = 0; i + 1 < int(entries); ++i) {
            const core_rec_ref<ILT_Region_t> e = ILT_Region_GetRegionByIndex(r.update, static_cast<uint16_t>(i));
            if (!e || e->regionType != code) continue;
            if (!CardTypeComapre(e->swapModeCardType, static_cast<uint16_t>(r.cardType))) continue;
            // When the request is for a single region, this skips every entry, so the plan comes
            // back empty.
            if (r.request != CNA_REQUEST_WHOLE) continue;
            CnaStep s;
            s.code = code;
            s.entry = *e;
            s.size = size;
            // The step reaches take with buffer equal to the region's size and table false; take
            // may change both.
            s.buffer = size;
            if (take(s)) plan.push_back(s);
        }
    }
    return plan;
}

bool CnaCrbInitTaken(const CnaRun &r, const CnaStep &s) {
    // Only the CRBinit region is filtered; every other code is taken as it stands.
    if (s.code != 0x70) return true;
    const uint32_t offset = HLPR_GetDoubleWord(s.entry.offsetLo, s.entry.offsetHi);
    // An entry chipRev of 0 passes this first test for any adapter revision. It is then left to
    // ValidateImageChipRevision.
    if (s.entry.chipRev != 0 && s.entry.chipRev != r.chipRev) {
        CnaLog(r, "Skipping Region No=0x%x Offset=0x%x", s.code, offset);
        return false;
    }
    if (ValidateImageChipRevision(&s.entry, r.chipRev) != 0) {
        CnaLog(r, "Chip version not matched (Region No=0x%x Offset=0x%x)", s.code, offset);
        return false;
    }
    return true;
}

bool CnaPlanFits(CnaRun &r, const std::vector<CnaStep> &plan) {
    const size_t table = ILT_Header_GetTableLength(r.update);
    for (const CnaStep &s : plan) {
        const uint64_t len = HLPR_GetDoubleWord(s.entry.sizeLo, s.entry.sizeHi);
        const std::span<const uint8_t> c = CnaComponent(r, s.entry);
        const uint64_t need = len + (s.table ? table : 0);
        // Example: a component of len 0x3000 with a table of 0x200 needs 0x3200. For a region of
        // 0x3100, the step is refused before anything is written.
        if (c.size() == len && table <= r.update.size() && s.size <= s.buffer && need <= s.size) continue;
        CnaLog(r, "Region 0x%x: component of 0x%llx bytes (table %d) for a region of 0x%x, buffer 0x%x", s.code,
               static_cast<unsigned long long>(len), s.table ? 1 : 0, s.size, s.buffer);
        r.message = "Incompatible flash image (Region size mismatched)!";
        return false;
    }
    return true;
}

uint32_t CnaWriteStep(CnaRun &r, const CnaStep &step, const char *label, std::span<const uint8_t> defaults,
                      uint32_t defaultsMax, const RegionWriter &write) {
    scfxDiagnosticsPrint(label);
    // The plan was measured against the region (CnaPlanFits): the component
    // and the table lie inside its first `size` bytes, which are all that is
    // written. A buffer of a fixed size larger than that matters only to the
    // carry-over of the BIOS defaults, which works on the whole of it.
    std::vector<uint8_t> buf(defaults.empty() ? step.size : step.buffer, 0xFF);
    const std::span<const uint8_t> c = CnaComponent(r, step.entry);
    // An empty component leaves 0xFF where it would go, and the table then starts at offset 0.
    if (!c.empty()) std::memcpy(buf.data(), c.data(), c.size());
    if (step.table) {
        const size_t table = ILT_Header_GetTableLength(r.update);
        // The table is placed right after the component. By CnaPlanFits, both lie within the first
        // step.size bytes.
        if (table) std::memcpy(buf.data() + c.size(), r.update.data(), table);
    }
    if (!defaults.empty()) {
        CnaLog(r, "Preserving BIOS default area...");
        // The carry-over needs defaultsMax bytes on both sides. A snapshot or buffer shorter than
        // that is refused before CorePreserveTRCDefaults is called.
        if (defaults.size() < defaultsMax || buf.size() < defaultsMax ||
            CorePreserveTRCDefaults(r.dev, defaults.data(), buf.data(), static_cast<int32_t>(defaultsMax)) != 0) {
            scfxPrint("Failed");
            CnaLog(r, "Unable to preserve BIOS default area of HBA (Instance %u)!", r.dev->DeviceNumber);
            return CNA_PRESERVE_REFUSED;
        }
    }
    // A region already read by CnaSnapshot or an earlier step is not read again. A later step of
    // the same code is compared against the bytes from before the first write.
    auto old = r.asRead.find(step.code);
    if (old == r.asRead.end()) {
        std::vector<uint8_t> bytes(step.size);
        uint32_t got = 0;
        const int32_t rc = ReadRegionUntilStable(r.dev, bytes.data(), step.code, &got, step.size);
        if (rc != 0 || got != step.size) {
            scfxPrint("Failed");
            CnaLog(r, "Region 0x%x could not be read before its write (%d)", step.code, rc);
            return CNA_READ_FAILED;
        }
        old = r.asRead.emplace(step.code, std::move(bytes)).first;
    }
    CnaLog(r, "Updating region code=%x size=%x (%zx)", step.code, step.size, c.size());
    // Only the first step.size bytes of buf are passed, even when buf was sized to step.buffer for
    // the carry-over.
    const uint32_t st = WriteRegionVerified(r.dev, step.code, buf.data(), step.size, old->second, write);
    scfxPrint(CnaWritten(st) ? "Success" : "Failed");
    return st;
}

std::string CnaCompletionMessage(const CnaRun &r, bool reboot) {
    if (!reboot) return "Flash update complete. Changes have been saved to adapter.";
    if (r.several) return "Flash update complete. Changes have been saved to adapter and a reboot is required.";
    return "Flash update complete. Changes have been saved to all ports of this HBA.\nYou must reboot in order for "
           "the changes to become effective.";
}

std::string CnaVpdErrorMessage(const CnaRun &r) {
    if (r.several) return "Flash update complete on this HBA with errors in version updates in VPD.";
    return format("Flash update complete on HBA instance %d - %s with errors in version updates in VPD.",
                  r.dev->DeviceNumber, r.model);
}

// This uses the port's stored model through stored_model, not the update model text kept in
// r.model.
std::string CnaNotAllWritten(const CnaRun &r, int count, int required) {
    return format("Unable to complete updating all flash regions (%d of %d) of HBA instance %d (%s)!", count, required,
                  r.dev->DeviceNumber, stored_model(r.dev).c_str());
}

std::string CnaWriteFailedLine(const CnaRun &r, uint32_t status) {
    return format("Flash update failed with HBA instance %d. Error (0x%x) (%s)!", r.dev->DeviceNumber, status,
                  api_error_text(status));
}

// vpd is only logged. The return is the flash status alone, so a run whose VPD stamp failed still
// returns 0 when flash is 0.
int32_t CnaEnd(CnaRun &r, int32_t flash, int32_t vpd) {
    if (!r.message.empty()) scfxPrint("%s", r.message.c_str());
    CnaLog(r, "exit (FlashUpdStat=%d, VpdUpdStat=%d)", flash, vpd);
    return flash;
}

// failed is called at most once, for the first failing step, and its result becomes t.flash. When
// every step is written, t.flash stays 0. The wait also follows the failing write before the loop
// stops.
CnaWriteTally CnaWritePlan(CnaRun &r, const std::vector<CnaStep> &plan, int required, uint32_t wait, uint32_t waitAfter,
                           const std::function<uint32_t(const CnaStep &)> &write,
                           const std::function<int32_t(const CnaStep &, uint32_t)> &failed) {
    CnaWriteTally t;
    for (const CnaStep &s : plan) {
        const uint32_t st = write(s);
        OSSSleep(wait);
        if (CnaWritten(st)) {
            ++t.count;
            CnaLog(r, "Region 0x%x successfully updated (%d of %d).", s.code, t.count, required);
            continue;
        }
        t.flash = failed(s, st);
        break;
    }
    OSSSleep(waitAfter);
    CnaLog(r, "Number of region updated = %d (required %d).", t.count, required);
    CnaLog(r, "Flash update status = %d", t.flash);
    return t;
}

void CnaPrintWriteFailure(const CnaRun &r, uint32_t status) {
    // CNA_PRESERVE_REFUSED gets its own line. Every other status, CNA_READ_FAILED included, goes
    // to CnaWriteFailedLine.
    if (status == CNA_PRESERVE_REFUSED)
        scfxPrint("Unable to preserve BIOS default area of HBA %u (%s)!", r.dev->DeviceNumber, r.model);
    else
        scfxPrint("%s", CnaWriteFailedLine(r, status).c_str());
}
