// Single-region updates from raw component files.
//
// On the two-image-set adapters (TRC type 25 and above) the shell sends a
// region-1 request here with the code of the set in force, so this update
// writes the firmware the adapter runs; it is therefore not one of the
// set-switching jobs of the fault sweep.
#include "common/src/drivers/regionfile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/core_util.h"
#include "common/src/image/firmware.h"
#include "common/src/image/optionromfile.h"
#include "common/src/image/optionromimage.h"
#include "common/src/image/pciheader.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/updateall.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;
// FCoE firmware longer than this is refused with 27 in prepare, even when its region buffer would
// hold it.
constexpr uint32_t kFcoeFirmwareMax = 0x80000;
// ValidateRiscFirmwareGeneric gives this answer for an accepted image; prepare turns any other
// answer into 30.
constexpr int32_t kRiscValid = 28;
constexpr uint32_t kSessionRetryMinutes = 15;
// Boot-code stamping gets at most this many model bytes, and prepare adds the terminator.
constexpr int kModelBytes = 18;

// Falls back to an empty string when the API has no text, so every %s in the messages and log
// lines gets a valid pointer.
const char *api_text(uint32_t st) {
    const char *s = reinterpret_cast<const char *>(SDGetErrorString(st));
    return s ? s : "";
}

// What the region code asks of the file and of the write.
enum class Kind { firmware, softrom, bootcode, fcoeBoot, fcoeFirmware, other };

// Region codes not listed become Kind::other, which prepare only size-checks and copies. For
// example, 0x02 is firmware and gets the RISC check, while 0x09 is boot code and gets the header
// checks and stamping.
Kind kind_of(uint32_t region) {
    switch (region) {
    case 0x01: case 0x02: return Kind::firmware;
    case 0x03: return Kind::softrom;
    case 0x07: case 0x09: return Kind::bootcode;
    case 0xA2: return Kind::fcoeBoot;
    case 0xA4: return Kind::fcoeFirmware;
    default: return Kind::other;
    }
}

// The PCI device ID the boot code is checked and personalised for.
uint16_t boot_device_id(const SDMDevice *d, int32_t trc, Kind k) {
    // The port's own PCI device ID is the fallback. It is used for boot code on TRC types other
    // than 24 and 25, and for FCoE boot code on types other than 21 and 26.
    const uint16_t own = d->DeviceChipProperty.DeviceID;
    if (k == Kind::bootcode) {
        if (trc == 24) return dv_boot_kind(DV_LINE_VARNO, DV_FN_FC);
        if (trc == 25) {
            // The Tolva test comes first, so a port that would also pass the OpenPower test gets
            // the Tolva board.
            const dv_boot_board b = isTolvaHBA(d)             ? DV_BOOT_TOLVA_BOARD
                                    : isOpenPowerPCTessark(d) ? DV_BOOT_OPENPOWER_TESSARK
                                                              : DV_BOOT_OTHER_BOARD;
            return dv_boot_kind(DV_LINE_TOLVA, DV_FN_FC, b);
        }
        return own;
    }
    if (trc == 21) return dv_boot_kind(DV_LINE_VARNO, DV_FN_FCOE);
    if (trc == 26) return dv_boot_kind(DV_LINE_PRUNA, DV_FN_FCOE);
    return own;
}

// The one message of an update, formatted where it fails and printed once.
struct Message {
    // Zero-filled, so a status returned without a call to set prints an empty line.
    char text[256] = {};
    void set(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf cuts the text at 255 characters and always terminates it.
        std::vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    void failed_with(const SDMDevice *d, uint32_t status) {
        set("Flash update failed with HBA instance %d. Error (0x%x) (%s)!", d->DeviceNumber, status, api_text(status));
    }
};

// The statuses of one region kind's write.
struct Statuses {
    int32_t writeFailed;   // the write's failure
    int32_t notActivated;  // "flashed but not activated": its answer as is, 201, or the failure
    int32_t sessionEnd;    // the session end's failure
    bool apiText;          // the failure line shows the write's answer (else the status itself)
};

// Marks a kind whose "not activated" answer is returned as the API's own code rather than mapped
// to another status.
constexpr int32_t kAsIs = int32_t(REGION_API_NOT_ACTIVATED);

// Only boot code and Kind::other change with the session. For example, Kind::other in a session
// gives 458 for a failed write, 201 for "not activated" and 34 for a failed session end. Soft ROM
// maps "not activated" to 900, the same as its failure.
Statuses statuses_of(Kind k, bool session) {
    switch (k) {
    case Kind::firmware: return {459, 201, 459, false};
    case Kind::softrom: return {900, 900, 0, true};
    case Kind::bootcode: return {458, session ? 201 : kAsIs, 459, false};
    case Kind::fcoeBoot: return {462, kAsIs, 0, true};
    case Kind::fcoeFirmware: return {461, kAsIs, 0, true};
    case Kind::other: return session ? Statuses{458, 201, 34, false} : Statuses{34, kAsIs, 0, true};
    }
    // Reached only for a value outside the enumeration, and it matches Kind::other without a
    // session.
    return {34, kAsIs, 0, true};
}

// Checks the file for the region and places it in the region buffer: 0, or
// the status with its message.
int32_t prepare(SDMDevice *d, int32_t trc, Kind k, std::span<const uint8_t> file, std::vector<uint8_t> &buf,
                const char *path, const char *model, Message &msg) {
    MultibootVersions versions{};
    const uint32_t length = static_cast<uint32_t>(file.size());
    // A file longer than the region would not fit its buffer.
    if (file.size() > buf.size() || (k == Kind::fcoeFirmware && file.size() > kFcoeFirmwareMax)) {
        msg.set("%s is not an acceptable flash FW file for this HBA (Instance %d - %s), wrong size!", path,
                d->DeviceNumber, model);
        return 27;
    }
    if (k == Kind::firmware || k == Kind::fcoeFirmware) {
        // The validator's image code comes from the kind and the TRC type. FCoE firmware gets
        // 0x10. Firmware gets 0x20 on TRC 21 or 24, 0x40 on 25, and 0x80 on any other type, so TRC
        // 26 firmware is checked as 0x80.
        const uint32_t code = k == Kind::fcoeFirmware ? 0x10 : trc == 21 || trc == 24 ? 0x20 : trc == 25 ? 0x40 : 0x80;
        if (ValidateRiscFirmwareGeneric(file, length, &versions, code) != kRiscValid) return 30;
    }
    // The file goes over the region's current bytes, so the boot checks below run on the file plus
    // whatever of the region lies past its end.
    std::copy(file.begin(), file.end(), buf.begin());
    // Firmware, soft ROM, FCoE firmware and other regions are ready here. Only the two boot kinds
    // are checked against a device ID and stamped.
    if (k != Kind::bootcode && k != Kind::fcoeBoot) return 0;
    const uint16_t id = boot_device_id(d, trc, k);
    ZELKLogMessage(kDebug, "ZMFGFlashRegionUpdate: boot code for device 0x%04x", id);
    if (!ValidateFCoEPciHeaders(buf, id)) return 465;
    // A failed version read gives 463 for FC boot code and 464 for FCoE boot code.
    if (GetVarnoImageVersions(buf, &versions, id) != 0) return k == Kind::bootcode ? 463 : 464;
    char shortModel[kModelBytes + 1] = {};
    // Copies a fixed 18 bytes from the 40-byte model text; the zeroed last byte keeps the short
    // copy terminated.
    std::memcpy(shortModel, model, kModelBytes);
    const uint32_t ssvid = d->DeviceChipProperty.SubVendorID, ssdid = d->DeviceChipProperty.SubSystemID;
    // A non-zero stamping answer is returned as the status, with no message set.
    if (const uint8_t rc = UpdateAllPciHeaders(buf, ssvid, ssdid, id, shortModel); rc != 0) return rc;
    return 0;
}

// Writes the prepared buffer, directly or in a flash-update session: the
// update's status with its message.
int32_t write_region(SDMDevice *d, int32_t trc, Kind k, uint32_t region, std::vector<uint8_t> &buf, Message &msg) {
    // Soft ROM and both FCoE kinds always write directly. The other kinds use a session from TRC
    // type 25 up.
    const bool session = trc >= 25 && (k == Kind::firmware || k == Kind::bootcode || k == Kind::other);
    const Statuses s = statuses_of(k, session);
    const uint32_t size = static_cast<uint32_t>(buf.size());
    if (!session) {
        // FCoE firmware goes through AppUpdateOptionRomEx, and every other kind goes through
        // AppUpdateOptionRomEx2.
        const uint32_t st = k == Kind::fcoeFirmware ? AppUpdateOptionRomEx(d, buf.data(), region, size, 0)
                                                    : AppUpdateOptionRomEx2(d, buf.data(), region, size, 0);
        if (st == 0) return 0;
        // A "not activated" answer is returned without a message when the kind maps it apart from
        // its failure. For soft ROM both are 900, so it falls through and is reported as a failure
        // showing the API's code.
        if (st == REGION_API_NOT_ACTIVATED && s.notActivated != s.writeFailed) return s.notActivated;
        msg.failed_with(d, s.apiText ? st : uint32_t(s.writeFailed));
        return s.writeFailed;
    }
    uint32_t token = 0;
    const uint32_t started = SDStartFlashUpdate(d->DeviceHandle, 0, &token);
    ZELKLogMessage(kDebug, "ZMFGFlashRegionUpdate: SDStartFlashUpdate() returns 0x%x (%s)", started, api_text(started));
    // Only firmware tolerates a start that answers "not activated". Any other non-zero start
    // returns 525 without writing and without an end call.
    if (started != 0 && !(k == Kind::firmware && started == REGION_API_NOT_ACTIVATED)) {
        msg.set("Flash update session in progress, please wait %u minutes and try again.", kSessionRetryMinutes);
        return 525;
    }
    const uint32_t st = AppUpdateOptionRomEx2(d, buf.data(), region, size, 0);
    // The session is ended whatever the write answered, before either result is judged.
    const uint32_t ended = SDEndFlashUpdate(d->DeviceHandle, 0, token);
    ZELKLogMessage(kDebug, "ZMFGFlashRegionUpdate: SDEndFlashUpdate() returns 0x%x (%s)", ended, api_text(ended));
    // A failed write takes precedence over a failed session end, and "not activated" counts as
    // written here.
    if (st != 0 && st != REGION_API_NOT_ACTIVATED) {
        msg.failed_with(d, uint32_t(s.writeFailed));
        return s.writeFailed;
    }
    // The write succeeded, so a failed end alone gives the session-end status: 459 for firmware
    // and boot code, 34 for other regions.
    if (ended != 0) {
        msg.failed_with(d, uint32_t(s.sessionEnd));
        return s.sessionEnd;
    }
    // 201 reports a written region that is waiting for activation.
    return st == REGION_API_NOT_ACTIVATED ? 201 : 0;
}

// A null device counts as not physical.
bool physical(const SDMDevice *d) { return d && !isVirtualPortHBA(d); }

bool may_update(const SDMDevice *d) {
    const int32_t code = CheckAdapterFlashUpdateStatus(d, 0);
    // Only these two answers of the adapter's flash-update status let the all-ports walks touch a
    // port.
    return code == PORT_UPDATE_THIS_PORT || code == PORT_UPDATE_ODD_ALL;
}

// The FC and FCoE firmware port wrappers.
int32_t firmware_to_port(SDMDevice *d, const char *file, int32_t hbaType, int32_t trc, uint32_t region) {
    // A null device answers 34 here, while ZMFGFlashRegionUpdate answers 8.
    if (!d) {
        scfxPrint("Unable to find the selected adapter!");
        return 34;
    }
    // A wrong TRC type, a wrong HBA type or a virtual port answers 34 with no line printed.
    if (!physical(d) || CoreGetTRCType(d) != trc || hbaType != 3) return 34;
    const int32_t rc = ZMFGFlashRegionUpdate(d, file, region);
    if (rc == 0)
        scfxPrint("Firmware update completed successfully (Instance %d - %s)", d->DeviceNumber,
                  d->DeviceNodeProperty.Model);
    return rc;
}

// The all-ports walk of the FC and FCoE firmware wrappers.
int32_t firmware_to_all(const char *file, int32_t hbaType, uint16_t ssdid, int32_t trc, int32_t anyFailed,
                        int32_t (*port)(SDMDevice *, const char *, int32_t)) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return 8;
    }
    // With no qualifying port, last stays 8.
    int32_t last = 8;
    bool failed = false;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (!physical(d) || CoreGetTRCType(d) != trc || hbaType != 3) continue;
        // 0xFFFF accepts any subsystem device ID.
        if (ssdid != 0xFFFF && d->DeviceChipProperty.SubSystemID != ssdid) continue;
        if (!may_update(d)) continue;
        // port repeats the physical, TRC and HBA-type checks, then writes through
        // ZMFGFlashRegionUpdate.
        last = port(d, file, hbaType);
        if (last != 0) failed = true;
    }
    // One failing port makes the result anyFailed even when later ports succeed, and 201 also
    // counts as a failure here. Without a failure the result is 0 when a port was written, else 8.
    return failed ? anyFailed : last;
}

}  // namespace

int32_t ZMFGFlashRegionUpdate(SDMDevice *pDevice, const char *pImageFile, uint32_t uRegionNo) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return 8;
    }
    // A null path becomes an empty one, so the reader is always given a string.
    const char *path = pImageFile ? pImageFile : "";
    const int32_t trc = CoreGetTRCType(pDevice);
    char model[40];
    GetUpdateModelText(pDevice, model);
    ZELKLogMessage(kDebug, "ZMFGFlashRegionUpdate: region 0x%x TRC type %d chip revision 0x%x", uRegionNo, trc,
                   GetAdapterChipRevision(pDevice));
    uint8_t *raw = nullptr;
    int32_t fileSize = 0;
    // A read failure returns the reader's status with no message printed here.
    if (const int rc = CoreReadFileToBuffer(&raw, path, &fileSize); rc != 0) return rc;
    // Frees the file buffer on every return below.
    const std::unique_ptr<uint8_t, decltype(&std::free)> owned(raw, &std::free);
    const std::span<const uint8_t> file(raw, static_cast<size_t>(fileSize));

    Message msg;
    int32_t status = 0;
    SDM_OPT_ROM_LAYOUT *layout = nullptr;
    uint32_t size = 0;
    // The layout is asked only for the size of this region and is freed straight after.
    if (GetOptionRomRegionLayout(pDevice, &layout, uRegionNo, &size) != 0 || !layout) {
        msg.set("Unable to retrieve flash update layout table of HBA instance %d (Error=%d)!", pDevice->DeviceNumber, 0);
        status = 37;
    } else if (size == 0) {
        msg.set("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!",
                pDevice->DeviceNumber, model);
        status = 36;
    }
    if (layout) CoreFree(layout);
    std::vector<uint8_t> buf;
    if (status == 0) {
        // The 0xFF fill covers the buffer only until the read below replaces it.
        buf.assign(size, 0xFF);
        uint32_t got = 0;
        // The region's current bytes stay where the file does not reach.
        if (ReadRegionUntilStable(pDevice, buf.data(), uRegionNo, &got, size) != 0 || got != size) {
            msg.set("Unable to retrieve current option rom region of this HBA %u (%s)!", pDevice->DeviceNumber, model);
            status = 36;
        }
    }
    // The steps chain on status: a failure skips the rest, and its message, or an empty line, is
    // printed once.
    const Kind k = kind_of(uRegionNo);
    if (status == 0) status = prepare(pDevice, trc, k, file, buf, path, model, msg);
    if (status == 0) status = write_region(pDevice, trc, k, uRegionNo, buf, msg);
    if (status != 0) scfxPrint("%s", msg.text);
    ZELKLogMessage(kDebug, "ZMFGFlashRegionUpdate: exit with status %d.", status);
    return status;
}

int32_t ZMFGUpdateFCFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType) {
    // FC firmware is region 0x01 on TRC type 24 ports.
    return firmware_to_port(pDevice, pImageFile, hbaType, 24, 0x01);
}

int32_t ZMFGUpdateFCoEFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType) {
    // FCoE firmware is region 0xA4 on TRC type 21 ports.
    return firmware_to_port(pDevice, pImageFile, hbaType, 21, 0xA4);
}

int32_t ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return 8;
    }
    // Soft ROM is limited to physical Feldin ports of HBA type 3, whatever their TRC type. Other
    // ports get 7 with a line.
    if (!physical(pDevice) || hbaType != 3 || !isFeldinHBA(pDevice)) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", pDevice->DeviceNumber,
                  pDevice->DeviceNodeProperty.Model);
        return 7;
    }
    // Soft ROM is region 0x03, and success adds the reboot notice.
    const int32_t rc = ZMFGFlashRegionUpdate(pDevice, pImageFile, 0x03);
    if (rc == 0)
        scfxPrint("Soft ROM update complete. Changes have been saved to HBA instance %d (%s).\nYou must reboot in "
                  "order for the changes to become effective.",
                  pDevice->DeviceNumber, pDevice->DeviceNodeProperty.Model);
    return rc;
}

int32_t ZMFGUpdateFCFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid) {
    // Any failing port makes the result 459.
    return firmware_to_all(pImageFile, hbaType, ssdid, 24, 459, ZMFGUpdateFCFirmwareFromFileToHBAPort);
}

int32_t ZMFGUpdateFCoEFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid) {
    // Any failing port makes the result 461.
    return firmware_to_all(pImageFile, hbaType, ssdid, 21, 461, ZMFGUpdateFCoEFirmwareFromFileToHBAPort);
}

int32_t ZMFGUpdateSoftROMFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid) {
    (void)ssdid;
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return 8;
    }
    int32_t last = 8;
    bool failed = false, seen = false;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        // seen is set before the HBA-type and update-status filters, so the "unable to find" line
        // appears only when no physical Feldin port exists. Feldin ports that all fail those
        // filters give 8 with no line.
        if (!physical(d) || !isFeldinHBA(d)) continue;
        seen = true;
        if (hbaType != 3 || !may_update(d)) continue;
        last = ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(d, pImageFile, hbaType);
        if (last != 0) failed = true;
    }
    if (!seen) scfxPrint("Unable to find any matching adapter!");
    // Any failing port gives 900; otherwise the result is 0 when a port was written, else 8.
    return failed ? 900 : last;
}
