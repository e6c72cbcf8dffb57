// The legacy region update of the multiboot image.
#include "common/src/shell/legacyupdate.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/image/firmware.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/romcheck.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Region codes as they appear in the adapter's layout table and in the user request; 0xFF stands
// for the whole image rather than one layout entry.
constexpr uint32_t kRegionWhole = 0xFF;
constexpr uint32_t kRegionFirmware = 1;
constexpr uint32_t kRegionBootFirmware = 5;
constexpr uint32_t kRegionBoot = 7;
constexpr uint32_t kRegionExpansion = 18;
constexpr uint32_t kRegionBootCopy = 0x11;
// The size a boot-region file must have exactly, and the largest firmware-region file accepted;
// twice this is the limit below which a jfxx boot copy is written.
constexpr uint32_t kBootRegionSize = 0x40000;
// An image of exactly this size is refused (the first flash generation's whole-flash dump).
constexpr uint32_t kRefusedImageSize = 0x100000;

// Both statuses count as a completed write; the second one also means the adapter needs a reboot
// before the new data take effect.
bool written_status(uint32_t st) { return st == 0 || st == REGION_API_NOT_ACTIVATED; }

// Owns the layout table that GetOptionRomRegionLayout allocates, so every early return of
// OptionROMRegionUpdate frees it.
struct LayoutTable {
    SDM_OPT_ROM_LAYOUT *table = nullptr;
    ~LayoutTable() {
        if (table) CoreFree(table);
    }
};

// One write of the plan: where in the write buffer, how much, which region.
struct PlannedWrite {
    uint32_t region;
    uint32_t at;
    uint32_t size;
};

// The writes in table order; false when one does not lie inside the buffer.
bool plan_writes(const SDM_OPT_ROM_LAYOUT &layout, uint32_t bufferSize, bool zedc, std::vector<PlannedWrite> &plan) {
    // Boot and boot-firmware regions go to the current position, which is 0 until a firmware entry
    // sets it to LEGACY_FIRMWARE_OFFSET. For example, a table of regions 7, 1, 5 plans region 7 at
    // 0 and both 1 and 5 at 0x80000.
    uint32_t position = 0;
    for (uint32_t i = 0; i < layout.NoOfRegions; ++i) {
        const SDM_OPT_ROM_REGION &e = layout.Region[i];
        uint32_t at = 0;
        if (e.Region == kRegionBoot || e.Region == kRegionBootFirmware) {
            at = position;
        } else if (e.Region == kRegionFirmware) {
            at = position = LEGACY_FIRMWARE_OFFSET;
        } else if (e.Region == kRegionExpansion && zedc) {
            at = LEGACY_ZEDC_OFFSET;
        } else {
            // Every other region, and region 18 on a board without the expansion firmware, is left
            // out of the plan and never written.
            continue;
        }
        // Testing at > bufferSize first keeps bufferSize - at from wrapping. With a 0x100000
        // buffer, firmware at 0x80000 of size 0x80000 fits, while size 0x80001 fails the whole
        // plan. A zero-size entry fails it as well.
        if (e.Size == 0 || at > bufferSize || e.Size > bufferSize - at) return false;
        plan.push_back({e.Region, at, e.Size});
    }
    return true;
}

// On a jfxx whose layout splits the boot image, the device API writes the
// boot code's copy into region 0x11 along with region 7: its size there, or 0
// where no copy is written beside the boot region.
uint32_t boot_copy_size(const SDMDevice *pDevice, const SDM_OPT_ROM_LAYOUT &layout, uint32_t bootSize) {
    // Chips missing from the ID table and chips of any other family get no copy. A boot image of
    // 0x80000 bytes or more gets none either.
    const dv_device_id *row = dv_id_find(pDevice->DeviceChipProperty.DeviceID);
    if (!row || row->family != DV_FAM_JFXX || bootSize >= 2 * kBootRegionSize) return 0;
    for (uint32_t i = 0; i < layout.NoOfRegions; ++i)
        if (layout.Region[i].Region == kRegionBootCopy) return layout.Region[i].Size == bootSize ? bootSize : 0;
    return 0;
}

bool is_zedc_board(const SDMDevice *pDevice, uint16_t ssvid, uint16_t ssdid) {
    // Both conditions must hold: TRC type 12 and the board code listed for the expansion firmware
    // under this subsystem pair.
    return CoreGetTRCType(pDevice) == 12 && dv_board_code(DV_BC_ZEDC, ssvid, ssdid);
}

bool carries_zedc(const std::vector<uint8_t> &image) {
    // The image must reach the end of the expansion area (0xC0000 + 0x20000 = 0xE0000 bytes) and
    // start that area with the four mark bytes.
    return image.size() >= LEGACY_ZEDC_OFFSET + LEGACY_ZEDC_SIZE &&
           std::memcmp(image.data() + LEGACY_ZEDC_OFFSET, "ZEDC", 4) == 0;
}

// The validation result's line; 0 and 28 print nothing.
void report_validation(int32_t result, const SDMDevice *pDevice, const char *file, const char *model, uint16_t ssdid,
                       uint16_t ssvid) {
    // Every message names the port by its device number. Results the switch does not list fall to
    // the default line, which shows the subsystem IDs.
    const uint32_t n = pDevice->DeviceNumber;
    switch (result) {
    case 0:
    case FW_VALID:
        return;
    case 11:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash file for HBA instance %d - %s (SSDID/SSVID mismatched)!", n,
                       model);
        return;
    case 12:
    case FW_BAD_CHECKSUM:
    case FW_TOO_SHORT:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash file, invalid checksum!");
        return;
    case 22:
        ZELKLogMessage(ZELK_MSG_ERROR, "File %s does not have valid signature header!", file);
        return;
    case 23:
        ZELKLogMessage(ZELK_MSG_ERROR, "File %s does not have valid signature data!", file);
        return;
    case FW_NOT_FOR_HARDWARE:
    case FW_RISC_INVALID:
        ZELKLogMessage(ZELK_MSG_ERROR, "%s is not an acceptable flash FW file for this HBA (Instance %d - %s), wrong size!",
                       file, n, model);
        return;
    case 31:
        ZELKLogMessage(ZELK_MSG_ERROR,
                       "%s is not an acceptable flash boot code file for this HBA (Instance %d - %s), wrong size!", file,
                       n, model);
        return;
    case LEGACY_WRONG_SIZE:
        ZELKLogMessage(ZELK_MSG_ERROR, "%s is not an acceptable flash data file for this HBA (Instance %d - %s), wrong size!",
                       file, n, model);
        return;
    default:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash image for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, model,
                       ssdid, ssvid);
        return;
    }
}

// Logs through the same path as validation failures and hands back 32, so callers can return the
// call directly.
int32_t wrong_size(const SDMDevice *pDevice, const char *file, const char *model) {
    report_validation(LEGACY_WRONG_SIZE, pDevice, file, model, 0, 0);
    return LEGACY_WRONG_SIZE;
}

}  // namespace

// The whole file into a zeroed buffer: 0, 1 (cannot be opened), 33 (unreadable)
// or 115 (no memory), each failure with its line.
int32_t ReadUpdateImageFile(const char *file, std::vector<uint8_t> &image) {
    // ReadWholeFile's status is passed through unchanged; only the logged line depends on which
    // failure it was.
    const int32_t rc = ReadWholeFile(file, image);
    if (rc == LEGACY_NO_FILE)
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to open boot/multi-boot image file (%s)!", file);
    else if (rc == LEGACY_NO_MEMORY)
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
    else if (rc != 0)
        ZELKLogMessage(ZELK_MSG_ERROR, "File %s appears to be corrupted!", file);
    return rc;
}

int32_t validateUpdateMultibootOptionROM(uint32_t subsysDeviceId, uint32_t subsysVendorId, uint8_t *pFlashBuf,
                                         uint32_t bufferSize, const char *acHBAModel, uint16_t uDeviceChipID,
                                         int32_t busType) {
    // Built from the caller's IDs and model, then completed with the device and chip texts of the
    // chip ID; a null model becomes an empty text.
    RomTarget t;
    t.ssdid = static_cast<uint16_t>(subsysDeviceId);
    t.ssvid = static_cast<uint16_t>(subsysVendorId);
    t.model = acHBAModel ? acHBAModel : "";
    t.busType = busType;
    RomTargetTexts(t, uDeviceChipID);
    OptionROMUserRequest *req = getUserOptionROMReq();
    // Without a user request, the whole image is checked.
    uint32_t region = req ? req->Region : kRegionWhole;
    ZELKLogMessage(ZELK_MSG_DEBUG, "validateUpdateMultibootOptionROM: device=%s chip=%s region=0x%x", t.device, t.chip,
                   region);
    if (!pFlashBuf) return 22;
    std::span<uint8_t> buf(pFlashBuf, bufferSize);

    // Region 0, and any value other than 0xFF, 7 or 1, is checked as a whole image. The normalised
    // value is written back so that later readers of the request see it.
    if (region == 0 || (region != kRegionWhole && region != kRegionBoot && region != kRegionFirmware))
        region = kRegionWhole;
    if (req) req->Region = region;
    // A whole-image file of exactly 0x100000 bytes is refused before its contents are looked at.
    if (region == kRegionWhole && bufferSize == kRefusedImageSize) return LEGACY_WRONG_SIZE;
    if (region == kRegionBoot && bufferSize != kBootRegionSize) return 31;
    if (region == kRegionFirmware) {
        // A firmware file is first checked as firmware. Only a bad checksum, wrong hardware or a
        // valid result ends the check here; any other result goes on to the image walk below.
        if (bufferSize > kBootRegionSize) return FW_RISC_INVALID;
        const int fw = validateFirmware(buf, t.chip, bufferSize, 1);
        if (fw == FW_BAD_CHECKSUM || fw == FW_NOT_FOR_HARDWARE || fw == FW_VALID) return fw;
    }

    // Handed to every personalisation call; whatever value it holds once the walk ends is the
    // accepting result.
    int running = 10;
    int signatures = 0;
    std::optional<int> early;
    const core_rom_walk_end end = core_rom_walk(
        buf,
        [&](size_t pos) {
            // The first callback runs at each position the walk tries; it continues only while
            // RomImageSignatures reports 0 there.
            signatures = RomImageSignatures(buf, pos);
            return signatures == 0;
        },
        [&](const core_rom_image &img) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "validateUpdateMultibootOptionROM: image at 0x%zx type %d version %d.%02d",
                           img.offset, img.data.codetype, img.data.revisionlevel[1], img.data.revisionlevel[0]);
            // The second callback gets each image found. A value returned by the personalisation
            // stops the walk and becomes the result; since buf wraps the caller's buffer, images
            // are changed in place.
            early = RomPersonaliseImage(buf, img, t, false, running);
            return !early;
        });
    if (early) return *early;
    // A position without an image, a chain leading out of the file or a
    // non-last image of length 0.
    if (end == core_rom_walk_end::broken) return signatures ? signatures : 22;
    return running;
}

// Read the file, fetch the layout, size the buffer, validate and personalise, plan the writes,
// read the region's current contents, overlay the image, then write region by region; each failing
// step returns its own status.
int32_t OptionROMRegionUpdate(SDMDevice *pDevice, const char *ROMFileName) {
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to find the selected adapter!");
        return 8;
    }
    const char *file = ROMFileName ? ROMFileName : "";
    char model[40];
    GetUpdateModelText(pDevice, model);
    if (isVirtualPortHBA(pDevice)) {
        const uint8_t *w = pDevice->DevicePortProperty.WWN;
        ZELKLogMessage(ZELK_MSG_ERROR,
                       "Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!", w[0],
                       w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
        // A virtual port has no flash of its own, so it gets 286 before the file is even read.
        return 286;
    }
    const uint16_t ssdid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    const uint16_t ssvid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    const uint32_t n = pDevice->DeviceNumber;

    std::vector<uint8_t> image;
    // Each read failure was already logged by ReadUpdateImageFile; its status is returned as it
    // stands.
    if (const int32_t rc = ReadUpdateImageFile(file, image); rc != 0) return rc;
    const uint32_t fileSize = static_cast<uint32_t>(image.size());

    LayoutTable layout;
    uint32_t unused = 0;
    const int32_t lrc = GetOptionRomRegionLayout(pDevice, &layout.table, 0, &unused);
    if (lrc != 0 || !layout.table) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to retrieve flash update layout table of HBA instance %d (Error=%d)!", n,
                       lrc);
        return LEGACY_NO_LAYOUT;
    }
    if (layout.table->NoOfRegions == 0) {
        // Nothing could be written: never counted as an update.
        ZELKLogMessage(ZELK_MSG_ERROR, "No valid flash update region found!");
        return LEGACY_NO_LAYOUT;
    }

    const OptionROMUserRequest *req = getUserOptionROMReq();
    const uint32_t requested = req ? req->Region : kRegionWhole;
    uint32_t maxSize = 0;
    // The first layout entry for the requested region sets the buffer size; without a request the
    // 0xFF entry is looked for.
    for (uint32_t i = 0; i < layout.table->NoOfRegions && !maxSize; ++i)
        if (layout.table->Region[i].Region == requested) maxSize = layout.table->Region[i].Size;
    // A zero size covers both a missing entry and an empty one. A file larger than the region is
    // refused before any memory is taken for it.
    if (maxSize == 0 || maxSize < fileSize) return wrong_size(pDevice, file, model);

    std::vector<uint8_t> flash;
    try {
        // Zero-filled, so any part that the read below does not fill stays 0.
        flash.assign(maxSize, 0);
    } catch (const std::bad_alloc &) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
        return LEGACY_NO_MEMORY;
    }
    // Validation works on image itself, so the bytes copied into flash further down are the
    // personalised ones.
    const int32_t valid = validateUpdateMultibootOptionROM(ssdid, ssvid, image.data(), fileSize, model,
                                                           pDevice->DeviceChipProperty.DeviceID, 0);
    if (valid != 0 && valid != FW_VALID) {
        report_validation(valid, pDevice, file, model, ssdid, ssvid);
        return valid;
    }
    const bool zedc = is_zedc_board(pDevice, ssvid, ssdid);
    // The expansion firmware is taken from the image: an image that does not
    // reach it, or does not carry its mark, is not for this board.
    if (zedc && !carries_zedc(image)) return wrong_size(pDevice, file, model);
    std::vector<PlannedWrite> plan;
    if (!plan_writes(*layout.table, maxSize, zedc, plan)) return wrong_size(pDevice, file, model);

    // With TRC type 8 or above and QueryHBAType non-zero, the progress line names the model only,
    // without the instance number.
    if (CoreGetTRCType(pDevice) >= 8 && QueryHBAType(pDevice))
        scfxPrint("Updating Flash on HBA port(s) - %8s. Please wait...", model);
    else
        scfxPrint("Updating Flash on HBA instance %d - %8s. Please wait...", n, model);

    // The adapter's current contents stay where the image does not reach; an
    // unreadable region would put zeros there, so nothing is written then.
    const uint32_t region = getUserOptionROMReq() ? getUserOptionROMReq()->Region : kRegionWhole;
    uint32_t readSize = 0;
    // Fills the whole buffer with what the adapter holds now, so the image only replaces the bytes
    // it covers.
    if (const int32_t rc = ReadRegionUntilStable(pDevice, flash.data(), region, &readSize, maxSize); rc != 0) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to read the flash of HBA instance %d (Error=%d)!", n, rc);
        return LEGACY_WRITE_FAILED;
    }
    // What each region held, to put back should its write fail.
    std::vector<std::vector<uint8_t>> asRead;
    // One snapshot per planned write, taken before the image is laid over; WriteRegionVerified
    // gets it to restore the region if the write fails.
    for (const PlannedWrite &w : plan)
        asRead.emplace_back(flash.begin() + w.at, flash.begin() + w.at + w.size);
    // The file is never larger than maxSize (checked above), so this copy stays inside flash.
    std::copy(image.begin(), image.end(), flash.begin());

    uint32_t last = 0;
    size_t written = 0;
    bool reboot = false;
    for (size_t i = 0; i < plan.size(); ++i) {
        const PlannedWrite &w = plan[i];
        uint8_t *data = flash.data() + w.at;
        // The expansion region is read on its own into its slot, and its snapshot replaced with
        // what was read. Only the image's expansion bytes (at most 0x20000) go over it;
        // carries_zedc already proved that the image reaches that far.
        if (w.region == kRegionExpansion) {
            uint32_t size = 0;
            if (const int32_t rc = ReadRegionUntilStable(pDevice, data, w.region, &size, w.size); rc != 0) {
                ZELKLogMessage(ZELK_MSG_ERROR, "Unable to read the flash of HBA instance %d (Error=%d)!", n, rc);
                last = static_cast<uint32_t>(rc);
                break;
            }
            asRead[i].assign(data, data + w.size);
            std::copy_n(image.begin() + LEGACY_ZEDC_OFFSET, std::min(w.size, LEGACY_ZEDC_SIZE), data);
            last = WriteRegionVerified(pDevice, w.region, data, w.size, asRead[i], [&](uint8_t *b, uint32_t size) {
                return AppUpdateOptionRomEx2(pDevice, b, w.region, size, 0);
            });
        } else {
            // Non-zero only for a boot region on a jfxx whose layout has a matching 0x11 entry.
            const uint32_t copySize = w.region == kRegionBoot ? boot_copy_size(pDevice, *layout.table, w.size) : 0;
            last = WriteRegionVerified(pDevice, w.region, data, w.size, asRead[i], [&](uint8_t *b, uint32_t size) {
                // The write call that WriteRegionVerified runs; b and size are what it passes in,
                // so any retry goes through the same copy check.
                const uint32_t st = region_api->update_ex(pDevice->DeviceHandle, 0, b, size, w.region);
                // The copy is read back too: a boot region whose copy differs
                // is not written, and the old bytes go back to both.
                if (!written_status(st) || copySize != size) return st;
                // Two read-back checks of region 0x11: if either matches, the status of the boot
                // write stands.
                if (CoreCheckOptionRomData(pDevice, kRegionBootCopy, size, b, size) == 0 ||
                    CoreCheckOptionRomData(pDevice, kRegionBootCopy, size, b, size) == 0)
                    return st;
                return static_cast<uint32_t>(REGION_WRITE_DIFFERS);
            });
        }
        // The first failed write stops the loop; written counts only the regions that completed.
        if (!written_status(last)) break;
        reboot = reboot || last == REGION_API_NOT_ACTIVATED;
        ++written;
    }

    // An empty plan also counts as a failure, because nothing was written. When a later write
    // fails, the regions already written stay written.
    if (written == 0 || written != plan.size()) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Flash update failed with HBA instance %d. Error (0x%x) (%s)!", n, last,
                       api_error_text(last));
        return LEGACY_WRITE_FAILED;
    }
    // New data that an earlier write left inactive still need the reboot.
    if (reboot) {
        scfxPrint("Flash update complete. Changes have been saved to adapter and a reboot is required.");
        // 201 is returned only when all regions were written and at least one of them reported it
        // was not activated.
        return 201;
    }
    scfxPrint("Flash update complete. Changes have been saved to adapter.");
    return 0;
}
