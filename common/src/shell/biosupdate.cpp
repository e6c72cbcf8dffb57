// The standard BIOS update and the update from a named image file.
#include "common/src/shell/biosupdate.h"

#include <fcntl.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/core/core_optrom.h"
#include "common/core/core_trc.h"
#include "common/src/image/bios.h"
#include "common/src/image/firmware.h"
#include "common/src/image/pciheader.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/romcheck.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/strutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Read size of validateOptionROMFile's counting pass.
constexpr size_t kChunk = 0x10000;
// A chain that does not lead to its last image is an unreadable file.
constexpr int32_t kUnreadable = 25;
// The result when no port was updated or any port failed.
constexpr int32_t kNoneUpdated = 34;
// Region argument passed for the whole boot flash in write_bios.
constexpr uint32_t kWholeRegion = 0xFF;

// Deleter for unique_ptr, so the stream is closed on every path out of DoStdBiosUpdate's check
// block.
struct FileCloser {
    void operator()(FILE *fp) const {
        if (fp) std::fclose(fp);
    }
};

// The whole boot flash. Where it is one region of exactly the buffer's size, the
// write is read back, and on a failure the boot code as read goes back.
uint32_t write_bios(SDMDevice *pDevice, std::vector<uint8_t> &buffer) {
    // Every write, plain or verified, goes through SDUpdateOptionRom on the device handle.
    auto write = [&](uint8_t *b, uint32_t size) { return SDUpdateOptionRom(pDevice->DeviceHandle, b, size); };
    std::vector<uint8_t> asRead(buffer.size());
    uint32_t size = 0;
    // When the flash as it stands cannot be read stably, or is not STD_BIOS_SIZE bytes, the image
    // is written once, with no read-back and no restore.
    if (ReadRegionUntilStable(pDevice, asRead.data(), kWholeRegion, &size, STD_BIOS_SIZE) != 0 || size != STD_BIOS_SIZE)
        return write(buffer.data(), STD_BIOS_SIZE);
    return WriteRegionVerified(pDevice, kWholeRegion, buffer.data(), STD_BIOS_SIZE, asRead, write);
}

}  // namespace

// Returns 1 when the file cannot be opened (a null name included). It returns 2 for a null buffer
// or size, or a read or seek failure, and 6 when the file exceeds *fSize. On 0 the file's bytes
// start the buffer.
int32_t validateOptionROMFile(const char *inFile, uint8_t *optROMBuffer, uint32_t *fSize) {
    dv_fd fd = inFile ? dv_open(inFile, O_RDONLY) : dv_fd();
    if (!fd.valid()) return 1;
    if (!optROMBuffer || !fSize) return 2;
    const size_t room = *fSize;
    // The file is counted first, a chunk at a time, and read no further than
    // one chunk past the buffer: a file that never ends cannot hold the run.
    std::vector<uint8_t> chunk(kChunk);
    size_t total = 0;
    for (;;) {
        dv_io_result r = dv_read_upto(fd.get(), chunk);
        if (!r) return 2;
        total += r.done;
        ZELKLogMessage(ZELK_MSG_DEBUG, "validateOptionROMFile: read %zu bytes, total %zu", r.done, total);
        // For example, with *fSize 0x10000 and a file of 0x10001 bytes, the second read lifts
        // total to 0x10001 and returns 6, never more than one chunk past the buffer.
        if (total > room) return 6;
        // Stops at end of file or at an empty read.
        if (r.ended || r.done == 0) break;
    }
    // Rewinds so the second pass reads exactly `total` bytes into the caller's buffer.
    if (dv_os->lseek(fd.get(), 0, SEEK_SET) != 0) return 2;
    dv_io_result r = dv_read_all(fd.get(), {optROMBuffer, total});
    return r ? 0 : 2;
}

int32_t validateUpdateOptionROM(FILE *fp, uint32_t subsysDeviceId, uint32_t subsysVendorId, uint8_t *acBuffer,
                                uint32_t bufferSize, const char *acHBAModel, uint16_t uDeviceChipID, int32_t busType) {
    RomTarget t;
    t.ssdid = static_cast<uint16_t>(subsysDeviceId);
    t.ssvid = static_cast<uint16_t>(subsysVendorId);
    t.model = acHBAModel ? acHBAModel : "";
    t.busType = busType;
    RomTargetTexts(t, uDeviceChipID);
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateUpdateOptionROM: chip=%s device=%s", t.chip, t.device);
    if (!acBuffer) return kUnreadable;
    std::span<uint8_t> buf(acBuffer, bufferSize);
    const OptionROMUserRequest *req = getUserOptionROMReq();
    // A region-1 request first tries the buffer as firmware. Only a bad checksum, wrong hardware
    // or a valid verdict ends here; any other verdict falls through to the option-ROM walk.
    if (req && req->Region == 1) {
        const int fw = validateFirmware(buf, t.chip, bufferSize, 1);
        if (fw == FW_BAD_CHECKSUM || fw == FW_NOT_FOR_HARDWARE || fw == FW_VALID) return fw;
    }
    Pci_Header_t header{};
    Pci_Data_t data{};
    if (!fp || !GetFileImageHeader(fp, &header, &data, 0)) return kUnreadable;

    // Handed to RomPersonaliseImage for each image. It is set to 1 when the first image has a
    // nonzero code type, and that image is then skipped.
    int running = 0;
    std::optional<int> early;
    // The first lambda tests a position for image signatures, and the second runs per image.
    // Returning false stops the walk.
    const core_rom_walk_end end = core_rom_walk(
        buf, [&](size_t pos) { return RomImageSignatures(buf, pos) == 0; },
        [&](const core_rom_image &img) {
            if (img.offset == 0 && img.data.codetype != 0) {
                running = 1;
                return true;
            }
            // A first image that is not a common one decides alone.
            if (img.offset == 0 && !isCommonBIOSImage(buf, 0)) {
                early = Validate(buf, t.device, 0);
                return false;
            }
            // A verdict from any image stops the walk and becomes the result, while no verdict
            // lets the walk go on.
            early = RomPersonaliseImage(buf, img, t, true, running);
            return !early;
        });
    if (early) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateUpdateOptionROM: return %d!", *early);
        return *early;
    }
    // A chain broken before its last image overrides running with 25.
    if (end == core_rom_walk_end::broken) running = kUnreadable;
    ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateUpdateOptionROM: return %d!", running);
    return running;
}

// Returns -1 for no device, an allocation, open or read failure, or a failed write, and 1 when the
// file cannot be reopened. After a write it returns 0 or 201; otherwise it returns the check's
// status.
int32_t DoStdBiosUpdate(SDMDevice *pDevice, const char *ROMFileName) {
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to find the selected adapter!");
        return -1;
    }
    const char *file = ROMFileName ? ROMFileName : "";
    const uint16_t ssdid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    const uint16_t ssvid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    char model[40];
    GetUpdateModelText(pDevice, model);
    const uint32_t n = pDevice->DeviceNumber;

    std::vector<uint8_t> buffer;
    try {
        buffer.assign(STD_BIOS_SIZE, 0);
    } catch (const std::bad_alloc &) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
        return -1;
    }
    uint32_t size = STD_BIOS_SIZE;
    // The buffer is zero-filled to STD_BIOS_SIZE, so a shorter file leaves zeros after it. The
    // full STD_BIOS_SIZE is checked and written.
    int32_t status = validateOptionROMFile(file, buffer.data(), &size);
    if (status == 1) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to open file %s!", file);
        return -1;
    }
    if (status != 0) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to access file %s (Read error) !", file);
        return -1;
    }
    {
        // Reopened as a stdio stream for the header check. It is closed at the end of this block,
        // before any write.
        std::unique_ptr<FILE, FileCloser> fp(dv_os_fopen(file, "rb"));
        if (!fp) {
            ZELKLogMessage(ZELK_MSG_ERROR, "Unable to open file %s!", file);
            return 1;
        }
        status = validateUpdateOptionROM(fp.get(), ssdid, ssvid, buffer.data(), STD_BIOS_SIZE, model,
                                         pDevice->DeviceChipProperty.DeviceID, 0);
    }
    switch (status) {
    case 0: {
        ZELKLogMessage(ZELK_MSG_INFO, "Updating Flash on HBA instance %d - %8s. Please wait...", n, model);
        const uint32_t st = write_bios(pDevice, buffer);
        // A write reported as not activated still counts as complete, but it yields 201 instead of
        // 0.
        if (st == 0 || st == static_cast<uint32_t>(UPD_API_NOT_ACTIVATED)) {
            ZELKLogMessage(ZELK_MSG_INFO,
                           "Flash update complete. Changes have been saved to adapter and a reboot is required.");
            status = st == 0 ? 0 : 201;
        } else {
            ZELKLogMessage(ZELK_MSG_ERROR, "Failed to update flash on HBA instance %d (0x%x) (%s)!", n, st,
                           api_error_text(st));
            status = -1;
        }
        break;
    }
    case 9:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash image for HBA instance %d (%s)(Unknown hardware type)!", n, model);
        break;
    case 10:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash image for HBA instance %d (%s)(ssdid=0x%x ssvid=0x%x)!", n, model,
                       ssdid, ssvid);
        break;
    case 11:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash file for HBA instance %d - %s (SSDID/SSVID mismatched)!", n,
                       model);
        break;
    case 12:
        ZELKLogMessage(ZELK_MSG_ERROR, "Incorrect flash file, invalid checksum!");
        break;
    default:
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to access file %s (Read error) !", file);
        break;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoStdBiosUpdate: exit with status %d.", status);
    return status;
}

// Family 0 admits any TRC type, families 7 and 8 both admit type 25, and an unlisted family admits
// none.
bool FamilyFilterAdmits(uint32_t uHBAFamilyType, int32_t trcType) {
    switch (uHBAFamilyType) {
    case 0: return true;
    case 1: return trcType == 15;
    case 2: return trcType == 17;
    case 3: return trcType == 21 || trcType == 24;
    case 4: return trcType == 11;
    case 5: return trcType == 12;
    case 7:
    case 8: return trcType == 25;
    case 9: return trcType == 27;
    default: return false;
    }
}

int32_t DoFlashUpdateAdapterPortFromFile(SDMDevice *pDevice, const char *pMBIFileName, int32_t DisableReset,
                                         uint32_t uHBAFamilyType, int32_t bAllPorts, int32_t, int32_t) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoFlashUpdateAdapterPortFromFile: Enter...");
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to find the selected adapter!");
        return UPD_NOT_SUPPORTED;
    }
    // Virtual ports are refused before the family check.
    if (isVirtualPortHBA(pDevice)) return UPD_NOT_SUPPORTED;
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoFlashUpdateAdapterPortFromFile: HBA model type=%d", uHBAFamilyType);
    if (!FamilyFilterAdmits(uHBAFamilyType, CoreGetTRCType(pDevice))) {
        // The 32-byte model goes into 33 bytes, so a model without a terminator still prints.
        char model[33] = {};
        std::memcpy(model, pDevice->DeviceNodeProperty.Model, 32);
        ZELKLogMessage(ZELK_MSG_WARNING,
                       "Skipping flash update on HBA instance %d - %s. MBI file does not match with hardware type!",
                       pDevice->DeviceNumber, model);
        return UPD_NOT_SUPPORTED;
    }
    uint16_t counter = 0;
    // counter is local, and its value is dropped.
    const int32_t status = updateOptionROMSingleHBA(pDevice, pMBIFileName, &counter, bAllPorts, DisableReset);
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoFlashUpdateAdapterPortFromFile: returns %d..", status);
    return status;
}

int32_t DoFlashUpdateAllAdaptersFromFile(const char *pMBIFileName, int32_t DisableReset, uint32_t uHBAFamilyType,
                                         int32_t bUpdateAllPorts) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoFlashUpdateAllAdaptersFromFile: Enter...");
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        ZELKLogMessage(ZELK_MSG_INFO, "No compatible HBA(s) found in current system !");
        return 8;
    }
    const char *file = pMBIFileName ? pMBIFileName : "";
    uint32_t size = 0;
    const int32_t rc = getFileSize(file, &size);
    if (rc == 1) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Failed to open file %s for reading!", file);
        return 1;
    }
    if (rc != 0) {
        ZELKLogMessage(ZELK_MSG_ERROR, "File %s appears to be corrupted!", file);
        return 13;
    }
    // prev holds the previous port's serial text, and done records whether a port with that serial
    // has been updated.
    char prev[32] = "";
    bool done = false, reboot = false, failed = false;
    uint32_t updated = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        char serial[32];
        GetAdapterSerialNo(d, serial);
        // A serial change resets done. For example, with serials A, A, B and bUpdateAllPorts 0,
        // the second A is skipped once the first succeeded, and B is tried. Only consecutive ports
        // are grouped this way.
        if (striscmp(serial, prev) != 0) done = false;
        else if (done && !bUpdateAllPorts) {
            std::memcpy(prev, serial, sizeof prev);
            continue;
        }
        std::memcpy(prev, serial, sizeof prev);
        const int32_t st = DoFlashUpdateAdapterPortFromFile(d, file, DisableReset, uHBAFamilyType, bUpdateAllPorts, 1, 1);
        // These three results count as updates, and a nonzero one asks for a reboot.
        if (st == 0 || st == UPD_REBOOT || st == UPD_API_NOT_ACTIVATED) {
            ++updated;
            done = true;
            reboot = reboot || st != 0;
        } else if (st != UPD_NOT_NEEDED) {
            // "Not needed" is neither an update nor a failure.
            failed = true;
        }
    }
    // Any failure, or no update at all, gives 34 even when other ports were updated. Otherwise the
    // result is UPD_REBOOT if any update needs a reboot, else 0.
    const int32_t status = updated == 0 || failed ? kNoneUpdated : reboot ? UPD_REBOOT : 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "DoFlashUpdateAllAdaptersFromFile: returns %d", status);
    return status;
}

// Maps one port's result to an exit status. Not-activated becomes a reboot, and 0, reboot and
// not-needed pass through. Any other status whose low byte (all a process exit status keeps) reads
// 0, 1, UPD_REBOOT or 0xFF becomes 34; for example, 0x100 gives 34.
int32_t OnePortUpdateExitStatus(int32_t status) {
    if (status == UPD_API_NOT_ACTIVATED) return UPD_REBOOT;
    if (status == 0 || status == UPD_REBOOT || status == UPD_NOT_NEEDED) return status;
    const int32_t shown = status & 0xFF;
    return shown == 0 || shown == 1 || shown == UPD_REBOOT || shown == 0xFF ? kNoneUpdated : status;
}
