// The update-all loop of the default run and the per-adapter update dispatch.
#include "common/src/shell/updateall.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/userrequest.h"
#include "sdmapi/dv_ids.h"

namespace {

// Expands to eight separate arguments, one per byte, for the eight %02x conversions of the log
// formats; the argument is evaluated eight times, so it must have no side effects.
#define WWN8(w) (w)[0], (w)[1], (w)[2], (w)[3], (w)[4], (w)[5], (w)[6], (w)[7]

// The statuses that count as a flash write: success, a reboot still needed, and the device API's
// flashed-but-not-activated. Update::pair uses this to decide whether to refresh the port, count
// it and go on to the sibling.
bool was_written(int32_t status) { return status == 0 || status == UPD_REBOOT || status == UPD_API_NOT_ACTIVATED; }

// The driver version field need not end in a NUL, so it is copied into a zero-filled buffer one
// byte longer. The cleaning output is as large as its input, as CleanStr requires. Yields true
// only when the inbox check returns exactly 1.
int32_t vmware_inbox(const SDMDevice *pDevice) {
    const auto &ver = pDevice->DeviceDriverProperty.Version;
    char raw[sizeof ver + 1] = {};
    char clean[sizeof raw] = {};
    std::memcpy(raw, ver, sizeof ver);
    CleanStr(raw, clean);
    return isVMwareSpecificInboxDriver(clean) == 1;
}

// Matches the host system type in either spelling.
bool ia64_host() { return isHostSystemType("IA64") || isHostSystemType("ia64"); }

// Copies the fixed 32-byte model field and always terminates it at byte 32; returns `out` so the
// text can be used inside an expression.
const char *node_model(const SDMDevice *pDevice, char (&out)[33]) {
    std::memcpy(out, pDevice->DeviceNodeProperty.Model, 32);
    out[32] = '\0';
    return out;
}

// The ports of one adapter are the consecutive physical ports with its serial
// number. The update goes through the port that the update policy lets through
// (code 1); only when none does, through the first.
SDMDevice *port_to_update(SDMDevice *first, const char *serial) {
    // Virtual ports are skipped. The first port is taken without a serial comparison, and the walk
    // stops at the first later physical port whose serial differs. For ports A(X), B(X), C(Y)
    // starting at A, only A and B are asked.
    for (SDMDevice *d = first; d; d = d->next) {
        if (isVirtualPortHBA(d)) continue;
        char s[32];
        GetAdapterSerialNo(d, s);
        if (d != first && striscmp(s, serial) != 0) break;
        if (CheckAdapterFlashUpdateStatus(d, 0) == PORT_UPDATE_THIS_PORT) return d;
    }
    return first;
}

// One version record on the debug lines; the adapter's multiboot major is padded.
void log_versions(const char *label, const SDMDevice *port, const char *model, const FlashCtrVersion &v,
                  bool padMajor) {
    // Holds the multiboot version, cut at 15 characters. With padMajor, 3.1.5 prints as
    // "03.01.05"; without it, "3.01.05".
    char mb[16];
    std::snprintf(mb, sizeof mb, padMajor ? "%02d.%02d.%02d" : "%d.%02d.%02d", v.Multiboot[0], v.Multiboot[1],
                  v.Multiboot[2]);
    // Fields in order: BIOS, EFI and FCode as major.minor, Risc as three parts, then the entry's
    // file name and the multiboot text.
    ZELKLogMessage(ZELK_MSG_DEBUG, "%s HBA %d (%s) ssdid=%s ssvid=%s %d.%02d %d.%02d %d.%02d %d.%02d.%02d %s %s", label,
                   port->DeviceNumber, model, v.SubSysDeviceID, v.SubSysVendorID, v.BIOS[0], v.BIOS[1], v.EFI[0],
                   v.EFI[1], v.FCode[0], v.FCode[1], v.Risc[0], v.Risc[1], v.Risc[2], v.FileName, mb);
}

// The second port written on adapters with more than two physical ports.
SDMDevice *find_sibling(const SDMDevice *pDevice) {
    // With one or two ports there is no sibling, so Update::pair writes only the chosen port.
    if (GetNumberOfPortsOnThisHBA(pDevice) <= 2) return nullptr;
    char mine[32];
    GetAdapterSerialNo(pDevice, mine);
    SDMDevice *sibling = nullptr;
    // Scans the whole device list, not just the ports after pDevice, and logs every port with the
    // same serial, even after a sibling is chosen. The comparison is case-sensitive, unlike
    // port_to_update's.
    for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
        char s[32];
        GetAdapterSerialNo(d, s);
        if (std::strcmp(s, mine) != 0) continue;
        ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: HBA* %d %s Port %d %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                       d->DeviceNumber, s, GetPortIndex(d), WWN8(d->DevicePortProperty.WWN));
        // A virtual port shares its physical port's number but is no port to write.
        if (sibling || isVirtualPortHBA(d)) continue;
        // Only the first non-virtual port with a different WWN and an odd index above 2 (3, 5,
        // ...) is chosen; index 1 never qualifies.
        const int32_t index = GetPortIndex(d);
        if (std::memcmp(d->DevicePortProperty.WWN, pDevice->DevicePortProperty.WWN, 8) != 0 && index > 2 &&
            index % 2 == 1)
            sibling = d;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: bNeedUpdateAllPorts=%d", sibling ? 1 : 0);
    return sibling;
}

// Carries one adapter's update through run_method, single_region and pair. `written` ends as 0, 1
// or 2 ports written, and updateOptionROMSingleHBA hands it back to its caller as the count of
// updated HBAs.
struct Update {
    SDMDevice *port;
    SDMDevice *sibling;
    const char *file;
    const char *model;  // step 3's model text
    int32_t disableReset;
    uint16_t written = 0;
    bool ownMessages = false;  // the method printed its own lines

    // Runs a method on the port and, when that wrote, on the sibling.
    template <class Call>
    int32_t pair(Call call, bool withSibling) {
        // Set before the call, so even a first write that fails marks the output as the method's
        // own, and the caller ends it with an empty line.
        ownMessages = true;
        int32_t st = call(port);
        // When the first port was not written, the sibling is never tried and the first port's
        // status is returned.
        if (!was_written(st)) return st;
        UpdateHBADeviceNodeProperty(port);
        this->written = 1;
        // Methods 14 and 13 pass false, so they write only the chosen port.
        if (!withSibling || !sibling) return st;
        // For example, a first status of 201 and a second of 0 return 201; 0 then 201 return 201.
        // When the second write fails, its status is returned but `written` stays 1.
        const int32_t second = call(sibling);
        if (was_written(second)) {
            UpdateHBADeviceNodeProperty(sibling);
            this->written = 2;
            // A reboot that the first port still needs is not undone by the second.
            return second == 0 ? st : second;
        }
        return second;
    }

    // Format index 3 because the implicit `this` is argument 1, so the compiler checks each
    // message's arguments.
    int32_t fail(int32_t status, const char *format, ...) __attribute__((format(printf, 3, 4)));
};

// Formats into 256 bytes, so longer messages are cut. UPD_NOT_NEEDED is logged as information and
// every other status as an error. The status is returned unchanged, so callers can return the call
// directly.
int32_t Update::fail(int32_t status, const char *format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    ZELKOSSLogMessage(status == UPD_NOT_NEEDED ? ZELK_MSG_INFO : ZELK_MSG_ERROR, text);
    return status;
}

// Returns -1 when the request is not a single-region one, and the caller then runs the method's
// usual write. Handled only when a user request exists and its Region is 1, or for method 11 when
// it is 1 or 0xA4.
int32_t single_region(Update &u, int32_t method) {
    const OptionROMUserRequest *req = getUserOptionROMReq();
    if (!req) return -1;
    uint32_t region = req->Region;
    const bool asked = region == 1 || (method == 11 && region == 0xA4);
    if (!asked) return -1;
    // For methods other than 11, the region is taken from the active-region mask: a mask of 1
    // gives region 1, and any other value, including 0 left by a failed query, gives region 2.
    // Method 11 passes the requested region unchanged.
    if (method != 11) {
        uint32_t mask = 0, generation = 0;
        family_drv->GetAdapterFlashActiveRegionInfo(u.port, 0x95, &mask, &generation);
        region = mask == 1 ? 1 : 2;
    }
    scfxDiagnosticsPrint("Updating Adapter FC FW... ");
    const int32_t st = family_drv->ZMFGFlashRegionUpdate(u.port, u.file, region);
    // A reboot status is reported as success and 0 is returned, so the all-adapter run does not
    // learn of the reboot from this path.
    if (st == 0 || st == UPD_REBOOT) {
        scfxPrint("Firmware update completed successfully (Instance %d - %s)", u.port->DeviceNumber, u.model);
        u.written = 1;
        return 0;
    }
    return u.fail(UPD_REGION_FAILED, "Unable to update firmware of HBA %d (%s)!", u.port->DeviceNumber, u.model);
}

// Dispatches on the method code from doTRCCheckForOptionROM. `go` says whether the port's
// flash-update status lets the write through; `code` is not used.
int32_t run_method(Update &u, int32_t method, int32_t code, bool go) {
    SDMDevice *p = u.port;
    const uint32_t n = p->DeviceNumber;
    const char *model = u.model;
    auto legacy = [&](SDMDevice *d) { return family_drv->OptionROMRegionUpdate(d, u.file); };
    auto std_bios = [&](SDMDevice *d) { return family_drv->DoStdBiosUpdate(d, u.file); };
    auto not_needed = [&] { return u.fail(UPD_NOT_NEEDED, "HBA instance %d - %s does not need to be upgraded.", n, model); };
    auto not_supported = [&] {
        return u.fail(UPD_NOT_SUPPORTED, "Flash update is not supported on HBA instance %d - %s!", n, model);
    };
    switch (method) {
    case 1:
        // Method 1: the legacy option ROM write on the port and, when it wrote, on its sibling.
        return go ? u.pair(legacy, true) : not_needed();
    case 2:
    case 4:
        return go ? u.pair(std_bios, true) : not_supported();
    // Method 3 may write the sibling too, but it counts as one written port.
    case 3: {
        if (!go) return not_supported();
        const int32_t st = u.pair(std_bios, true);
        if (u.written) u.written = 1;
        return st;
    }
    case 5:
        return u.fail(UPD_DISABLED_OS, "Option is currently disabled with this OS/driver!");
    case 6:
        return u.fail(UPD_UNKNOWN_ADAPTER, "Unknown adapter type (HBA %d ssvid=0x%04x ssdid=0x%04x)!", n,
                      GetUpdateNvramId(p, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1), GetUpdateNvramId(p, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1));
    case 7:
    case 12:
        return not_supported();
    // Method 8 ignores `go` and asks the port's status again: this-port or odd-all writes, the
    // IA64 status refuses for the OS, and any other status is unsupported.
    case 8: {
        const int32_t again = CheckAdapterFlashUpdateStatus(p, 0);
        if (again == PORT_UPDATE_THIS_PORT || again == PORT_UPDATE_ODD_ALL) return u.pair(legacy, true);
        if (again == PORT_UPDATE_IA64) return u.fail(UPD_DISABLED_OS, "Flash update is unsupported with current OS!");
        return not_supported();
    }
    case 9:
        return go ? u.pair([&](SDMDevice *d) { return family_drv->CNAOptionROMRegionUpdate(d, u.file, u.disableReset); },
                           true)
                  : not_needed();
    case 10:
        return go ? u.pair([&](SDMDevice *d) {
                        return family_drv->CNAR7ORevA0ptionROMRegionUpdate(d, u.file, u.disableReset);
                    }, true)
                  : not_needed();
    // Methods 11, 13 and 14 first try a single-region update and fall back to the full write only
    // when single_region returns -1.
    case 11:
    case 13:
    case 14: {
        if (!go) return not_needed();
        const int32_t region = single_region(u, method);
        if (region != -1) return region;
        if (method == 11)
            return u.pair([&](SDMDevice *d) {
                return family_drv->CNAVarnoOptionROMRegionUpdate(d, u.file, u.disableReset);
            }, true);
        if (method == 14)
            return u.pair([&](SDMDevice *d) { return family_drv->GreskOnlineFlashUpdate(d, u.file, u.disableReset, 0); },
                          false);
        // Always logs 1; the online choice below is made separately.
        ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: bEnableSecuredOnlineFlashUpdate=%d", 1);
        uint32_t mask = 0;
        // Online flashing is used only when the API supports it, the capability query succeeds,
        // and the mask it returns is non-zero. The choice is made once, before the write.
        const bool online = CoreIsOnlineFlashUpdateSupportedSDMAPI() &&
                            family_drv->CheckFlashUpdateCapabilities(p, &mask) == 0 && mask != 0;
        return u.pair([&](SDMDevice *d) {
            return online ? family_drv->TolvaOnlineFlashUpdate(d, u.file, u.disableReset)
                          : family_drv->TolvaFlashUpdate(d, u.file, u.disableReset);
        }, false);
    }
    // Also reached by method 0, which is where codes above 14 such as 120 end up after the clamp
    // in updateOptionROMSingleHBA.
    default:
        (void)code;
        return u.fail(UPD_UNSUPPORTED, "Flash update/save option is unsupported with HBA %d (%s)!", n, model);
    }
}

}  // namespace

// Reads the variable from the port's current NVRAM image and keeps its low 16 bits.
uint16_t GetUpdateNvramId(const SDMDevice *pDevice, uint32_t variable) {
    return static_cast<uint16_t>(
        core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM, variable));
}

// The 32-byte model has its trailing whitespace stripped and gets "-S" appended on SUN adapters,
// unless the text already contains "-S" anywhere. 32 characters, the suffix and the NUL fit in the
// 40-byte buffer.
void GetUpdateModelText(const SDMDevice *pDevice, char (&model)[40]) {
    char nodeModel[33];
    node_model(pDevice, nodeModel);
    std::memset(model, 0, sizeof model);
    StripEndWhiteSpace(nodeModel, model);
    if (isSUNHBA(pDevice) && !std::strstr(model, "-S"))
        std::strncat(model, "-S", sizeof model - std::strlen(model) - 1);
}

// Maps the port's TRC type to the method code that run_method dispatches on. A null or unsupported
// port gives 7, IA64 hosts give 5 for types 2-4, 6 and 7, and any type not listed gives 6 (unknown
// adapter).
int32_t doTRCCheckForOptionROM(const SDMDevice *pDevice) {
    if (!pDevice) return 7;
    uint16_t chip = 0;
    if (!isAdapterSupported(pDevice, &chip)) return 7;
    const int32_t t = CoreGetTRCType(pDevice);
    switch (t) {
    case 0:
    case 14:
        return 7;
    case 1:
        return 4;
    case 2:
    case 3:
    case 4: {
        if (ia64_host()) return 5;
        const uint16_t ssvid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
        const uint16_t ssdid = GetUpdateNvramId(pDevice, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
        // The board-code table can disable BIOS updates for a subsystem vendor/device pair; that
        // pair then gets method 5.
        if (dv_board_code(DV_BC_BIOS_UPDATE_DISABLED, ssvid, ssdid)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "doTRCCheckForOptionROM: BIOS update is disabled on HBA %d (0x%04x/0x%04x)",
                           pDevice->DeviceNumber, ssvid, ssdid);
            return 5;
        }
        return 2;
    }
    case 5:
        return 8;
    case 6:
    case 7:
        return ia64_host() ? 5 : 3;
    case 8:
    case 9:
    case 10:
    case 11:
    case 13:
        return 1;
    case 12:
        // Type 12 with the VMware inbox driver gives 120, which is above 14 and is clamped to 0 by
        // updateOptionROMSingleHBA.
        return vmware_inbox(pDevice) ? 120 : 1;
    case 15:
        return 9;
    case 17:
        return 10;
    case 21:
    case 24:
        return 11;
    case 25:
        return 13;
    case 26:
        return 12;
    case 27:
        return 14;
    default:
        return 6;
    }
}

int32_t updateOptionROMSingleHBA(SDMDevice *pDeviceToUpdate, const char *ROMFileName, uint16_t *NoHBAUpdated,
                                 int32_t AllPorts, int32_t DisableReset) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: Enter...");
    uint16_t unused = 0;
    // Binds to a local when the caller passes no counter, so the writes below need no null checks.
    uint16_t &updated = NoHBAUpdated ? *NoHBAUpdated : unused;
    SDMDevice *p = pDeviceToUpdate;
    if (!p) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Unable to find the selected adapter!");
        return UPD_NO_PORT;
    }
    // Reset only after the null check, so on UPD_NO_PORT the caller's counter keeps its old value.
    updated = 0;
    const uint8_t *wwpn = p->DevicePortProperty.WWN;
    if (isVirtualPortHBA(p)) {
        ZELKLogMessage(ZELK_MSG_ERROR,
                       "Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
                       WWN8(wwpn));
        return UPD_VIRTUAL_PORT;
    }

    char nodeModel[33];
    node_model(p, nodeModel);
    char model[40];
    GetUpdateModelText(p, model);
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: HBA %d Port %d (%s) %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                   p->DeviceNumber, p->DeviceFlashSequenceNumber, model, WWN8(wwpn));

    uint32_t lockdown = 0;
    // Refuses only when the lockdown query returns 0 and reports a non-zero mode; a failed query
    // lets the update go on.
    if (GetAdapterLockdownMode(p, 1, &lockdown) == 0 && lockdown) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Fw lockdown is enabled. Flash update is restricted to HBA instance %d (%s)!",
                       p->DeviceNumber, nodeModel);
        return UPD_LOCKDOWN;
    }

    const int32_t trc = CoreGetTRCType(p);
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: Trc idx = %d disableReset=%d", trc, DisableReset);
    if (trc > 11 && vmware_inbox(p)) {
        ZELKLogMessage(ZELK_MSG_ERROR, "Option is currently disabled with this OS/driver!");
        return UPD_VMWARE_INBOX;
    }

    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: Current Disable Reset=%d", DisableReset);
    const OptionROMUserRequest *req = getUserOptionROMReq();
    // An activate-firmware request forces the reset to be allowed, whatever the caller passed.
    if (req && req->activateFw == 1) DisableReset = 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: Modified Disable Reset=%d", DisableReset);

    // The sibling is searched (and logged) before the port's status is checked, so this happens
    // even for ports that are refused. A null file name reaches the methods as "".
    Update u{p, find_sibling(p), ROMFileName ? ROMFileName : "", model, DisableReset};
    addUserOptionROMRequest("all", ROMFileName);

    int32_t code = CheckAdapterFlashUpdateStatus(p, 0);
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: UpdateType=%d UpdateAllPorts=%d", code, AllPorts);
    int32_t status;
    // These status codes are refused before any method is chosen.
    if (code == 5 || code == 6 || code == 7 || code == 19) {
        status = u.fail(UPD_UNSUPPORTED, "Flash update/save option is unsupported with HBA %d (%s)!", p->DeviceNumber,
                        model);
    } else {
        const bool other = code == 2 || code == 4 || code == 8 || code == 9 || code == 10;
        // With AllPorts, codes 2, 3, 4, 8, 9 and 10 are promoted to this-port so the write goes
        // ahead; other codes keep their value.
        if (AllPorts && (other || code == 3)) code = PORT_UPDATE_THIS_PORT;
        const bool go = code == PORT_UPDATE_THIS_PORT || code == PORT_UPDATE_ODD_ALL;
        int32_t method = doTRCCheckForOptionROM(p);
        ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: doTRCCheckForOptionROM returns %d", method);
        // Codes above 14 (120 among them) become 0, which run_method reports as unsupported.
        if (method > 14) method = 0;
        status = run_method(u, method, code, go);
    }
    // Copied even on failure, for example 1 when the port was written and its sibling then failed.
    updated = u.written;
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMSingleHBA: retVal=%d NoHBAUpdated=%d", status, updated);
    // The methods print their own lines; a line ends their output.
    if (status != 0 && u.ownMessages) scfxPrint("%s", "");
    return status;
}

// ROMFileName is not used; each adapter's file comes from its matching control-file entry. A
// counts adapters, U updated ones, F failures, N those needing nothing and M those without an
// entry; R records that a reboot is needed.
int32_t updateOptionROMAllHBAs(const char *ROMFileName, int32_t AllPorts, int32_t DisableReset) {
    (void)ROMFileName;
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        ZELKLogMessage(ZELK_MSG_INFO, "Dravik HBA not found!");
        return 8;
    }
    uint16_t A = 0, U = 0, F = 0, N = 0, M = 0;
    uint8_t R = 0;
    char prev[32] = "";
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (isVirtualPortHBA(d)) continue;
        char nodeModel[33];
        node_model(d, nodeModel);
        ZELKLogMessage(ZELK_MSG_DEBUG, "Checking HBA %d (%s)...", d->DeviceNumber, nodeModel);
        char serial[32];
        GetAdapterSerialNo(d, serial);
        // Only the previous physical port is compared, so an adapter whose ports are not adjacent
        // is counted once per run of ports. striscmp never returns 0 for an empty text, so the
        // first port and ports with an empty serial are never treated as the same adapter.
        const bool same = striscmp(serial, prev) == 0;
        std::memcpy(prev, serial, sizeof prev);
        if (same) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "Found same HBA %d (%s)...", d->DeviceNumber, nodeModel);
            continue;
        }
        ++A;
        SDMDevice *port = port_to_update(d, serial);
        char model[33];
        node_model(port, model);
        // When the first allocation fails, the second is not tried. Returning 10 here ends the run
        // without the summary below.
        FlashCtrVersion *fileVer = CreateNewEntry(nullptr);
        FlashCtrVersion *hbaVer = fileVer ? CreateNewEntry(nullptr) : nullptr;
        if (!hbaVer) {
            CoreFree(fileVer);
            ZELKLogMessage(ZELK_MSG_ERROR, "Memory allocation error!");
            return 10;
        }
        GetVersionFromFlashCtrFile(port, fileVer);
        // An entry without both subsystem IDs means the control file holds no match for this
        // adapter.
        if (!fileVer->SubSysDeviceID[0] || !fileVer->SubSysVendorID[0]) {
            ZELKLogMessage(ZELK_MSG_WARNING, "Unable to find a matched entry for current adapter (HBA instance %d - %s)!",
                           port->DeviceNumber, model);
            ++M;
        } else {
            log_versions("File entry:", port, model, *fileVer, false);
            BuildFlashCtrListFromHBA(port, hbaVer);
            log_versions("HBA entry :", port, model, *hbaVer, true);
            // Only policy 1 leads to an update; every other value counts as not needed.
            const int32_t type = GetFlashUpdatePolicy(port, hbaVer, fileVer);
            ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMAllHBAs: iFlashUpdateType=%d", type);
            if (type != 1) {
                ZELKLogMessage(ZELK_MSG_INFO, "Update not needed for HBA %d - %s", port->DeviceNumber, model);
                ++N;
            } else {
                char file[256];
                // Copied into a local buffer, cut at 255 characters.
                std::snprintf(file, sizeof file, "%s", fileVer->FileName);
                ZELKLogMessage(ZELK_MSG_DEBUG,
                               "updateOptionROMAllHBAs: Updating HBA %d Port %d WWPN=%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x",
                               port->DeviceNumber, port->DeviceFlashSequenceNumber, WWN8(port->DevicePortProperty.WWN));
                uint16_t count = 0;
                const int32_t st = updateOptionROMSingleHBA(port, file, &count, AllPorts, DisableReset);
                ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMAllHBAs:  updateStatus=%d", st);
                if (st == 0) {
                    ++U;
                } else if (st == UPD_REBOOT || st == UPD_API_NOT_ACTIVATED) {
                    ++U;
                    R = 1;
                } else if (st == UPD_NOT_NEEDED) {
                    ZELKLogMessage(ZELK_MSG_INFO, "Update not needed for HBA %d - %s", port->DeviceNumber, model);
                    ++N;
                } else {
                    ZELKLogMessage(ZELK_MSG_ERROR, "Failed to update HBA %d - %s", port->DeviceNumber, model);
                    ++F;
                }
            }
        }
        CoreFree(fileVer);
        CoreFree(hbaVer);
        // Between adapters, never inside one: an interrupt lets the adapter
        // under way finish and begins no other. Once an adapter has been
        // updated or has failed (or a template step wrote one), the run must
        // not end with 1 ("nothing needed"): it ends as a run that updated
        // only some adapters.
        HandlePendingInterrupt(InterruptStatus(U + F > 0));
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "NoHBAToUpdate=%d", A);
    ZELKLogMessage(ZELK_MSG_DEBUG, "NoHBAUpdated=%d", U);
    ZELKLogMessage(ZELK_MSG_DEBUG, "NoHBAFailedToUpdate=%d", F);
    ZELKLogMessage(ZELK_MSG_DEBUG, "NoHBANotRequireToUpdate=%d", N);
    ZELKLogMessage(ZELK_MSG_DEBUG, "NoHBANotSupported=%d", M);
    int32_t status;
    // The cases are tried in order. With A=3: N=3 gives 1; F=3 gives 2; U=1, N=2, F=0 gives 0 (or
    // 201 with R set); U=1, F=1, N=1 gives 3. With A=2 and M=2, no earlier case matches and the
    // result is 3.
    if (A == 0) {
        ZELKLogMessage(ZELK_MSG_WARNING, "This package is not compatible with current adapters in the system.");
        status = 6;
    } else if (N == A) {
        ZELKLogMessage(ZELK_MSG_INFO, "Adapters already have latest firmware version.");
        status = 1;
    } else if (F == A) {
        ZELKLogMessage(ZELK_MSG_WARNING, "Unable to update all HBAs (%d out of %d)!", U, A);
        status = 2;
    } else if (U == A || (F == 0 && U + N == A)) {
        ZELKLogMessage(ZELK_MSG_INFO, "Updates completed successfully (%d out of %d).", U, A);
        status = R ? UPD_REBOOT : 0;
    } else if (F > 0) {
        ZELKLogMessage(ZELK_MSG_WARNING, "Unable to update some HBAs (%d out of %d)!", U, A - N);
        status = 3;
    } else {
        // Some adapters had no line in the control file.
        status = 3;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "updateOptionROMAllHBAs: retStatus=%d", status);
    return status;
}

// Ports of TRC type 7 or lower, and ports with an odd flash sequence number, are returned as they
// are. For an even number the search looks for a port with the same serial, a different WWN and
// device number, and the sequence number one lower (2 finds 1). Without one, the port itself is
// returned.
SDMDevice *FindSDMDeviceToUpdateFlash(SDMDevice *pDevice) {
    if (!pDevice || CoreGetTRCType(pDevice) <= 7) return pDevice;
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindSDMDeviceToUpdateFlash: HBA %d FlashSeq=%d", pDevice->DeviceNumber,
                   pDevice->DeviceFlashSequenceNumber);
    if (pDevice->DeviceFlashSequenceNumber % 2 != 0) return pDevice;
    char mine[32];
    GetAdapterSerialNo(pDevice, mine);
    for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
        char s[32];
        GetAdapterSerialNo(d, s);
        if (std::strcmp(s, mine) == 0 && std::memcmp(d->DevicePortProperty.WWN, pDevice->DevicePortProperty.WWN, 8) != 0 &&
            d->DeviceNumber != pDevice->DeviceNumber &&
            d->DeviceFlashSequenceNumber == pDevice->DeviceFlashSequenceNumber - 1) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "FindSDMDeviceToUpdateFlash: using HBA %d", d->DeviceNumber);
            return d;
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindSDMDeviceToUpdateFlash: using HBA %d itself", pDevice->DeviceNumber);
    return pDevice;
}
