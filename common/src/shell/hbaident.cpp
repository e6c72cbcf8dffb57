// Adapter identification and the per-port update policy.
#include "common/src/shell/hbaident.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/core/core_device.h"
#include "common/core/core_trc.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sdapi.h"

namespace {

// Decides whether and how each adapter port from the device list may take a flash update, and
// answers chip-line and board-class questions from a port's TRC type, PCI device ID and subsystem
// IDs. Update requests pass through CheckAdapterFlashUpdateStatus, which screens the port against
// its adapter-list entry and then lets CheckPortUpdateOption pick a code from the port's index,
// its sibling ports and its single-BIOS board class. Sibling ports are found by walking
// GetMyDeviceList and matching serial numbers, WWNs or subsystem IDs, so these answers depend on
// that list being filled first. The later functions keep the shared g_AdapterList entries of
// physical and virtual ports in step, matching them by serial number and node and port WWN.
constexpr char kWwn[] = "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x";
// Expands to the eight WWN bytes in order, filling the eight %02x fields of kWwn and of the
// matching log formats below; w must point at eight readable bytes.
#define WWN_ARGS(w) (w)[0], (w)[1], (w)[2], (w)[3], (w)[4], (w)[5], (w)[6], (w)[7]

uint16_t dev_id(const SDMDevice *d) { return d->DeviceChipProperty.DeviceID; }
uint16_t ssvid(const SDMDevice *d) { return d->DeviceChipProperty.SubVendorID; }
uint16_t ssdid(const SDMDevice *d) { return d->DeviceChipProperty.SubSystemID; }

// Two devices are the same port only when both the 8-byte node WWN and the 8-byte port WWN match;
// sharing only the node WWN does not count.
bool same_port(const SDMDevice *a, const SDMDevice *b) {
    return std::memcmp(a->DeviceNodeProperty.WWN, b->DeviceNodeProperty.WWN, 8) == 0 &&
           std::memcmp(a->DevicePortProperty.WWN, b->DevicePortProperty.WWN, 8) == 0;
}

int trc_of(const SDMDevice *d) { return CoreGetTRCType(d); }
// Inclusive on both ends, so trc_in(d, 14, 15) holds for types 14 and 15 only.
bool trc_in(const SDMDevice *d, int lo, int hi) {
    int t = trc_of(d);
    return t >= lo && t <= hi;
}

// A null device yields 0, so every board predicate built on this returns 0 for null without its
// own check; a nonzero result is the board code the class lookup gives for the subsystem vendor
// and subsystem IDs.
uint8_t board(const SDMDevice *d, dv_board_class cls) { return d ? dv_board_code(cls, ssvid(d), ssdid(d)) : 0; }

// A board predicate that logs its line with the subsystem IDs on a hit.
int32_t logged_board(const SDMDevice *d, dv_board_class cls, const char *format) {
    // Nothing is logged on a miss; on a hit the format gets the subsystem vendor ID first and the
    // subsystem ID second, and the result is 1 whichever nonzero board code matched.
    if (!board(d, cls)) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, format, ssvid(d), ssdid(d));
    return 1;
}

// Holds a port's adapter serial number in a zeroed 64-byte buffer, so a port without one reads as
// an empty string in the serial compares below.
struct Serial {
    char text[64] = {};
    explicit Serial(const SDMDevice *d) { GetAdapterSerialNo(d, text); }
};

void log_port(const char *what, const SDMDevice *d, int code, bool with_code) {
    const uint8_t *w = d->DevicePortProperty.WWN;
    // Eight two-digit bytes and seven colons take 23 characters plus the terminator, which fits in
    // 32.
    char wwn[32];
    std::snprintf(wwn, sizeof wwn, kWwn, WWN_ARGS(w));
    if (with_code)
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: HBA instance %d (%s) Port %d %s: updateStatus=%d", what, d->DeviceNumber,
                       d->DeviceNodeProperty.Model, GetPortIndex(d), wwn, code);
    else
        ZELKLogMessage(ZELK_MSG_DEBUG, "%s: HBA instance %d (%s) Port %d %s", what, d->DeviceNumber,
                       d->DeviceNodeProperty.Model, GetPortIndex(d), wwn);
}

// Returns text so callers can test for null in one step; with len 0 the buffer is left as it is
// and the later snprintf with len 0 writes nothing.
char *clear_text(char *text, uint32_t len) {
    if (text && len) std::memset(text, 0, len);
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// Update policy

int32_t isAdapterSupported(const SDMDevice *pDevice, uint16_t *pTRCType) {
    // With an empty adapter list no port can be looked up, so the answer is unsupported before
    // anything is logged.
    if (!pDevice || !g_AdapterList.firstDevice) return 0;
    const uint8_t *w = pDevice->DevicePortProperty.WWN;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isAdapterSupported: HBA %s WWPN %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                   pDevice->DeviceNodeProperty.Model, WWN_ARGS(w));
    const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(pDevice);
    if (!e) return 0;
    // The chip type is handed back before the enable check, so the caller gets it also for a
    // disabled entry.
    if (pTRCType) *pTRCType = e->ChipType;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isAdapterSupported: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x SP=%d EnableStatus=%d",
                   WWN_ARGS(w), e->ChipType, e->EnableStatus);
    return e->EnableStatus ? 1 : 0;
}

int32_t CheckAdapterFlashUpdateStatus(const SDMDevice *pDevice, int32_t iEnableAllPorts) {
    int32_t rc;
    uint16_t chip = 0;
    // A null port or one not enabled in the adapter list is refused first; TRC types below 8 go
    // straight to the port rule, while types 8 and above are first answered PORT_UPDATE_FCOE for
    // FCoE ports or refused for the excluded chip.
    if (!pDevice || !isAdapterSupported(pDevice, &chip))
        rc = PORT_UPDATE_REFUSED;
    else if (trc_of(pDevice) < 8)
        rc = CheckPortUpdateOption(pDevice, iEnableAllPorts);
    else if (isFCOeHBA(pDevice))
        rc = PORT_UPDATE_FCOE;
    else if (isExcludedJdxxChip(pDevice))
        rc = PORT_UPDATE_REFUSED;
    else
        rc = CheckPortUpdateOption(pDevice, iEnableAllPorts);
    ZELKLogMessage(ZELK_MSG_DEBUG, "CheckAdapterFlashUpdateStatus: return=%d", rc);
    return rc;
}

int32_t CheckPortUpdateOption(const SDMDevice *pDevice, int32_t iEnableAllPorts) {
    if (!pDevice) return PORT_UPDATE_REFUSED;
    // Every port of a board in the all-ports class is treated as if the caller had asked for all
    // ports.
    const bool all = iEnableAllPorts || board(pDevice, DV_BC_ALL_PORTS);
    log_port("CheckPortUpdateOption", pDevice, 0, false);
    // With TRC type 8 or above and only one non-virtual port sharing this serial, the answer is
    // PORT_UPDATE_THIS_PORT without searching for the list entry.
    if (trc_of(pDevice) >= 8 && GetNumberOfPortsOnThisHBA(pDevice) == 1) return PORT_UPDATE_THIS_PORT;

    // The port's own list entry. The port itself always counts, also when its
    // serial number is empty (which the case-insensitive compare never matches).
    Serial mine(pDevice);
    const SDMDevice *entry = nullptr;
    // Stops at the first device with the same node and port WWN whose serial matches exactly or
    // ignoring case; with no such device the port is refused.
    for (const SDMDevice *d = GetMyDeviceList()->firstDevice; d && !entry; d = d->next) {
        if (!same_port(d, pDevice)) continue;
        Serial theirs(d);
        if (striscmp(theirs.text, mine.text) == 0 || std::strcmp(theirs.text, mine.text) == 0) entry = d;
    }
    if (!entry) return PORT_UPDATE_REFUSED;
    const int index = GetPortIndex(entry);

    int32_t rc;
    if (trc_of(entry) >= 8) {
        // For TRC type 8 or above the physical port number picks the code: port 1 gives THIS_PORT,
        // other odd ports ODD or ODD_ALL, port 2 PORT2 or PORT2_ALL; only even ports above 2 reach
        // the final log, e.g. index 4 with all false gives PORT_UPDATE_EVEN.
        if (index % 2 == 1) {
            if (index == 1) return PORT_UPDATE_THIS_PORT;
            return all ? PORT_UPDATE_ODD_ALL : PORT_UPDATE_ODD;
        }
        if (index == 2) return all ? PORT_UPDATE_PORT2_ALL : PORT_UPDATE_PORT2;
        rc = all ? PORT_UPDATE_EVEN_ALL : PORT_UPDATE_EVEN;
    } else {
        // Older chips use the alternating position among ports of the same board, taken from
        // pDevice rather than the matched entry.
        const int oem = GetPortIndexOEM(pDevice);
        // The single-BIOS board code says which position holds the BIOS: code 1 lets even
        // positions update themselves and sends odd ones to PORT2, code 2 does the reverse, code 0
        // lets each port update itself, and any other code is refused.
        switch (hasSingleBIOSChip(entry)) {
        case 0:
            rc = PORT_UPDATE_THIS_PORT;
            break;
        case 1:
            rc = oem % 2 == 0 ? PORT_UPDATE_THIS_PORT : PORT_UPDATE_PORT2;
            break;
        case 2:
            rc = oem % 2 != 0 ? PORT_UPDATE_THIS_PORT : PORT_UPDATE_PORT2;
            break;
        default:
            rc = PORT_UPDATE_REFUSED;
            break;
        }
        // On an IA64 host every port of TRC type below 8 gets PORT_UPDATE_IA64, overriding any
        // result of the switch including a refusal.
        if (isHostSystemType("IA64") || isHostSystemType("ia64")) rc = PORT_UPDATE_IA64;
    }
    log_port("CheckPortUpdateOption", pDevice, rc, true);
    return rc;
}

int32_t GetPortIndex(const SDMDevice *pDevice) {
    // A null device reads as port 1 rather than as an error.
    if (!pDevice) return 1;
    int32_t n = pDevice->DeviceChipProperty.PortNumber;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetPortIndex: PhysPortNumber=%d", n);
    return n;
}

int32_t GetPortIndexOEM(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    // counter counts devices with the same subsystem vendor and subsystem IDs and is reset before
    // it could pass 1, so it alternates 0, 1, 0, 1 along the list. Example: matching devices A, B,
    // C with C the wanted port give A=0, B=1, then at C the reset to -1 and the increment give 0.
    int32_t counter = -1;
    for (const SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
        if (counter == 1) counter = -1;
        if (ssdid(d) != ssdid(pDevice) || ssvid(d) != ssvid(pDevice)) continue;
        ++counter;
        if (same_port(d, pDevice)) {
            const uint8_t *w = d->DevicePortProperty.WWN;
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "GetPortIndexOEM: HBA %s %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x (hw port=%d)",
                           d->DeviceNodeProperty.Model, WWN_ARGS(w), d->DeviceChipProperty.PortNumber);
            break;
        }
    }
    const uint8_t *w = pDevice->DevicePortProperty.WWN;
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "GetPortIndexOEM: return HBA %s %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x (hw port=%d)",
                   pDevice->DeviceNodeProperty.Model, WWN_ARGS(w), counter);
    // When no device has the same node and port WWN, the value left after the last matching board
    // is returned, and -1 when no board matched.
    return counter;
}

int32_t GetNumberOfPortsOnThisHBA(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    Serial mine(pDevice);
    int32_t n = 0;
    for (const SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next)
        if (striscmp(Serial(d).text, mine.text) == 0 && !isVirtualPortHBA(d)) ++n;
    return n;
}

int32_t QueryHBAType(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    Serial mine(pDevice);
    int32_t n = 0;
    for (const SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
        if (striscmp(Serial(d).text, mine.text) != 0) continue;
        ++n;
        const uint8_t *w = d->DevicePortProperty.WWN;
        ZELKLogMessage(ZELK_MSG_DEBUG, "Found HBA %d - %s %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", d->DeviceNumber,
                       d->DeviceNodeProperty.Model, WWN_ARGS(w));
    }
    // 1 means at least two devices share this port's serial number ignoring case; a port alone on
    // its adapter gives 0.
    return n > 1 ? 1 : 0;
}

int32_t hasSingleBIOSChip(const SDMDevice *pDevice) {
    // 8 marks a null device; it is none of the codes 0 to 2 that CheckPortUpdateOption handles, so
    // that switch falls to its refusal.
    if (!pDevice) return 8;
    return board(pDevice, DV_BC_SINGLE_BIOS);
}

int32_t isSingleBIOSChipOEM(const SDMDevice *pDevice) {
    if (!pDevice) return 8;
    // Any nonzero board code becomes 12 and a miss 0, while 8 still marks a null device.
    return board(pDevice, DV_BC_SINGLE_BIOS_OEM) ? 12 : 0;
}

int32_t UpdateHBAVersionForOEM(SDMDevice *pDevice) {
    if (!pDevice) return 8;
    const CHIPPROPERTY &c = pDevice->DeviceChipProperty;
    // Acts only on function 0 of the board with the single-BIOS subsystem IDs; PciSlotNumber holds
    // the PCI device number in its upper bits and the function in its low three, as the shifts and
    // masks show.
    if (c.SubVendorID != DV_DELL_SINGLE_BIOS_BOARD.ssvid || c.SubSystemID != DV_DELL_SINGLE_BIOS_BOARD.ssdid ||
        (c.PciSlotNumber & 7) != 0)
        return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "HBA port %d: bus=%d, pci slot=%d, funct=%d", pDevice->DeviceNumber,
                   c.PciBusNumber, c.PciSlotNumber >> 3, c.PciSlotNumber & 7);
    for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
        const CHIPPROPERTY &o = d->DeviceChipProperty;
        ZELKLogMessage(ZELK_MSG_DEBUG, "HBA iter port %d: bus=%d, pci slot=%d, funct=%d", d->DeviceNumber,
                       o.PciBusNumber, o.PciSlotNumber >> 3, o.PciSlotNumber & 7);
        // The source is function 1 on the same bus and device number; the first one found is
        // copied and the loop ends, and without one nothing changes while the result is still 0.
        if (o.PciBusNumber != c.PciBusNumber || (o.PciSlotNumber >> 3) != (c.PciSlotNumber >> 3) ||
            (o.PciSlotNumber & 7) != 1)
            continue;
        const uint8_t *w = pDevice->DevicePortProperty.WWN;
        ZELKLogMessage(ZELK_MSG_DEBUG,
                       "Updating BIOS version on HBA (port %d %s wwpn %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x...",
                       pDevice->DeviceNumber, pDevice->DeviceNodeProperty.Model, WWN_ARGS(w));
        // One byte longer than the field, so the copied version is terminated for CleanStr even
        // when it fills the whole field.
        char text[sizeof d->DeviceNodeProperty.OptionRomVersion + 1] = {};
        std::memcpy(text, d->DeviceNodeProperty.OptionRomVersion, sizeof d->DeviceNodeProperty.OptionRomVersion);
        char clean[sizeof text] = {};
        CleanStr(text, clean);
        std::memcpy(pDevice->DeviceNodeProperty.OptionRomVersion, clean,
                    sizeof pDevice->DeviceNodeProperty.OptionRomVersion);
        // Only the first three bytes of the built-in firmware version are copied.
        std::memcpy(pDevice->DeviceNodeProperty.BIFwVersion, d->DeviceNodeProperty.BIFwVersion, 3);
        break;
    }
    return 0;
}

int32_t updateModelStrForSingleBIOSHBA(SDMDevice *pDevice) {
    // Returns 1 for every board of the single-BIOS model class, even when the subsystem IDs below
    // do not call for a new model string.
    if (!pDevice || !board(pDevice, DV_BC_SINGLE_BIOS_MODEL)) return 0;
    if (ssdid(pDevice) == DV_IBM_RENAMED_SSDID && ssvid(pDevice) == DV_VENDOR_IBM)
        std::snprintf(pDevice->DeviceNodeProperty.Model, sizeof pDevice->DeviceNodeProperty.Model, "%s",
                      DV_IBM_SINGLE_BIOS_MODEL);
    return 1;
}

int32_t GetAdapterPciPhysicalPortNumber(SDMDevice *pDevice) {
    if (!pDevice) return -1;
    // A failed refresh is only logged; the chip property pDevice already holds is then used as it
    // stands.
    if (uint32_t st = SDGetHbaDeviceChipProperty(pDevice->DeviceHandle, &pDevice->DeviceChipProperty))
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterPciPhysicalPortNumber: SDGetHbaDeviceChipProperty failed (0x%x) (%s)",
                       st, pDevice->DeviceNodeProperty.Model);
    const CHIPPROPERTY &c = pDevice->DeviceChipProperty;
    const int f = c.PciSlotNumber & 7, p = c.PortNumber;
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "GetAdapterPciPhysicalPortNumber: DeviceID=0x%x ChipType=0x%x PortNumber=%d bus=%d dev=%d func=%d",
                   c.DeviceID, c.ChipType, p, c.PciBusNumber, c.PciSlotNumber >> 3, f);
    // The function number decides the port where the driver reports none.
    static constexpr int kLeast[8] = {1, 2, 1, 2, 0, 0, 1, 2};
    // The driver's port number is kept unless it is lower than the table value for the PCI
    // function. Example: function 3 with PortNumber 0 gives max(0, 2) = 2, function 4 with
    // PortNumber 0 gives 0. f is masked to 0..7, so the index stays in range.
    int rc = std::max(p, kLeast[f]);
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterPciPhysicalPortNumber: Return Port Number %d", rc);
    return rc;
}

int32_t UpdateFlashAccessAdapterEntry(const SDMDevice *pDevice, uint32_t uToken) {
    // Only interface type 1 entries take a token; other types, a null device or a port missing
    // from the adapter list give 8.
    if (!pDevice || pDevice->DeviceNodeProperty.InterfaceType != 1) return 8;
    AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(pDevice);
    if (!e) return 8;
    e->FlashUpdateToken = uToken;
    return 0;
}

uint16_t GetAdapterChipRevision(const SDMDevice *pDevice) { return pDevice ? pDevice->DeviceChipProperty.ChipType : 0; }

int32_t isFCOeHBA(const SDMDevice *pDevice) { return pDevice && pDevice->DeviceNodeProperty.InterfaceType == 4; }

int32_t isVirtualPortHBA(const SDMDevice *pDevice) {
    return pDevice && pDevice->DeviceNodeProperty.InterfaceType == 3;
}

// ---------------------------------------------------------------------------
// Chip lines

int32_t isFCoECNA(const SDMDevice *pDevice) { return pDevice && dv_id_in(dv_fcoe_cna_ids, dev_id(pDevice)); }

int32_t isPCIExpressHBA(const SDMDevice *pDevice) { return pDevice && dv_id_in(dv_pcie_ids, dev_id(pDevice)); }

int32_t isOlvandoHBA(const SDMDevice *pDevice) {
    return pDevice && trc_of(pDevice) == 13 && board(pDevice, DV_BC_OLVANDO);
}

int32_t isTolvaneHBA(const SDMDevice *pDevice) { return pDevice && trc_in(pDevice, 14, 15); }

int32_t isR7KHBA(const SDMDevice *pDevice) { return pDevice && trc_in(pDevice, 16, 19); }

int32_t isR7KAdapter(const AdapterEntry *pAdapter) {
    if (!pAdapter) return 0;
    int t = dv_id_trc_type(pAdapter->DeviceID);
    return t >= 16 && t <= 19;
}

int32_t isVarnoHBA(const SDMDevice *pDevice) { return pDevice && trc_in(pDevice, 20, 24); }

int32_t isVarnoCNA(const SDMDevice *pDevice) { return pDevice && trc_in(pDevice, 20, 23); }

int32_t isVarnoAdapter(const AdapterEntry *pAdapter) {
    if (!pAdapter) return 0;
    int t = dv_id_trc_type(pAdapter->DeviceID);
    return t >= 20 && t <= 24;
}

int32_t isPrunaHBA(const SDMDevice *pDevice) { return pDevice && trc_of(pDevice) == 26; }

int32_t isGreskHBA(const SDMDevice *pDevice) { return pDevice && trc_of(pDevice) == 27; }

int32_t isTolva16GHBA(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isTolva16GHBA: HBA=%d (%s) trc=0x%x ssdid=0x%x ssvid=0x%x", pDevice->DeviceNumber,
                   pDevice->DeviceNodeProperty.Model, dev_id(pDevice), ssdid(pDevice), ssvid(pDevice));
    if (dv_id_in(dv_tolva16g_a_ids, dev_id(pDevice)) && board(pDevice, DV_BC_TOLVA16G_A)) return 1;
    return dv_id_in(dv_tolva16g_b_ids, dev_id(pDevice)) && board(pDevice, DV_BC_TOLVA16G_B);
}

int32_t isTolva32GHBA(const SDMDevice *pDevice) {
    return pDevice && trc_of(pDevice) == 25 && dv_id_in(dv_tolva_ids, dev_id(pDevice)) && !isTolva16GHBA(pDevice);
}

int32_t isTolvaHBA(const SDMDevice *pDevice) {
    if (isTolva16GHBA(pDevice)) return 1;
    // isTolva32GHBA excludes ports isTolva16GHBA accepts, so a port is never both and the result
    // is 1 for the first, 2 for the second, 0 otherwise.
    return isTolva32GHBA(pDevice) ? 2 : 0;
}

int32_t isTessark16GHBA(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    // Each of the three device IDs is paired with its own board class; any other device ID gives 0
    // without a board lookup.
    switch (dev_id(pDevice)) {
    case DV_TESSARK_16G_MAIN_ID:
        return board(pDevice, DV_BC_TESSARK16G_MAIN) != 0;
    case DV_TESSARK_16G_B_ID:
        return board(pDevice, DV_BC_TESSARK16G_B) != 0;
    case DV_TESSARK_16G_C_ID:
        return board(pDevice, DV_BC_TESSARK16G_C) != 0;
    default:
        return 0;
    }
}

int32_t isTessark32GHBA(const SDMDevice *pDevice) {
    return pDevice && trc_of(pDevice) == 25 && dv_id_in(dv_tessark_ids, dev_id(pDevice)) &&
           !isTessark16GHBA(pDevice);
}

int32_t isTessarkHBA(const SDMDevice *pDevice) {
    if (isTessark16GHBA(pDevice)) return 1;
    // As with isTolvaHBA, the 32G test excludes 16G ports, so 1 and 2 never overlap.
    return isTessark32GHBA(pDevice) ? 2 : 0;
}

int32_t isOpenPowerPCTessark(const SDMDevice *pDevice) {
    return pDevice && dev_id(pDevice) == DV_OPENPOWER_TESSARK_ID;
}

int32_t isExcludedJdxxChip(const SDMDevice *pDevice) {
    if (!pDevice || dev_id(pDevice) != DV_EXCLUDED_JDXX_ID) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isExcludedJdxxChip: HBA %d (%s) chip=0x%04x ssvid=0x%04x ssdid=0x%04x",
                   pDevice->DeviceNumber, pDevice->DeviceNodeProperty.Model, dev_id(pDevice), ssvid(pDevice),
                   ssdid(pDevice));
    return 1;
}

int32_t isGlenmarAdapter(const SDMDevice *pDevice) {
    if (!pDevice) return 8;
    // 8 marks a null device; TRC types 6 and 7 give 1, types 8 and 9 give 2, anything else 0.
    if (trc_in(pDevice, 6, 7)) return 1;
    return trc_in(pDevice, 8, 9) ? 2 : 0;
}

// ---------------------------------------------------------------------------
// Boards

int32_t isSUNHBA(const SDMDevice *pDevice) {
    // Only board codes 1 and 2 are logged and returned as they are; any other code, nonzero ones
    // included, gives 0.
    switch (board(pDevice, DV_BC_SUN)) {
    case 1:
        ZELKLogMessage(ZELK_MSG_DEBUG, "SUN 2G/4G adapter detected (SSVID/SSDID = 0x%04x/0x%04x)", ssvid(pDevice),
                       ssdid(pDevice));
        return 1;
    case 2:
        ZELKLogMessage(ZELK_MSG_DEBUG, "SUN 8G adapter (HBA/CNA) detected (SSVID/SSDID = 0x%04x/0x%04x)",
                       ssvid(pDevice), ssdid(pDevice));
        return 2;
    default:
        return 0;
    }
}

int32_t isIBM8GMezzHBA(const SDMDevice *pDevice) { return board(pDevice, DV_BC_IBM8G_MEZZ); }

int32_t isIBM32GbHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_IBM32G, "isIBM32GbHBA: IBM 32Gb detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isEServerBladeCenterHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_BLADECENTER, "IBM BladeCenter HBA detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isDellBladeServerHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_DELL_BLADE,
                        "Dell Blade Server / Mez HBA detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isDellGuadalupeHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_DELL_GUADALUPE,
                        "Dell Guadalupe FC Riser Card adapter detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isZEM4GAdapter(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_ZEM4G, "DELL ZEM HBA detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isMezzHBA(const SDMDevice *pDevice) {
    static constexpr const char *kClass[] = {
        nullptr,
        "16G Mezzanine CNA/HBA detected (SSVID/SSDID = 0x%04x/0x%04x)",
        "16G FC Mezzanine HBA detected (SSVID/SSDID = 0x%04x/0x%04x)",
        "8G Mezzanine CNA/HBA detected (SSVID/SSDID = 0x%04x/0x%04x)",
        "Dell 8G Mezzanine CNA/HBA detected (SSVID/SSDID = 0x%04x/0x%04x)",
        "Mezzanine HBA/FibreDown detected (SSVID/SSDID = 0x%04x/0x%04x)",
        "Dell Yellowstone platform motherboard 2G (SSVID/SSDID = 0x%04x/0x%04x)",
    };
    uint8_t cls = board(pDevice, DV_BC_MEZZ);
    // The board code indexes the message table; 0 or a code past its last entry gives 0 with no
    // log, while e.g. code 3 logs the entry at index 3 and returns 1.
    if (cls == 0 || cls >= std::size(kClass)) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, kClass[cls], ssvid(pDevice), ssdid(pDevice));
    return 1;
}

int32_t isMezz16GHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_MEZZ16G, "isMezz16GHBA: Detected SSVID/SSDID=0x%04x/0x%04x)");
}

int32_t isMezz32GHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_MEZZ32G, "isMezz32GHBA: Detected SSVID/SSDID=0x%04x/0x%04x)");
}

int32_t is16GN4FCOnlyHBA(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_16GN4FC, "is16GN4FCOnlyHBA detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

// Tests the same board class as is16GN4FCOnlyHBA but logs nothing.
int32_t isVessiriMezzHBA(const SDMDevice *pDevice) { return board(pDevice, DV_BC_16GN4FC) ? 1 : 0; }

int32_t isFeldinHBA(const SDMDevice *pDevice) { return board(pDevice, DV_BC_FELDIN) ? 1 : 0; }

int32_t isBosvaneHBA(const SDMDevice *pDevice) { return board(pDevice, DV_BC_BOSVANE) ? 1 : 0; }

int32_t isKurraHBA(const SDMDevice *pDevice) { return board(pDevice, DV_BC_KURRA) ? 1 : 0; }

int32_t isLamberkAdapter(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_LAMBERK, "Lamberk HBA detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isBrocadeFeatureUnSupportedAdapters(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_BROCADE_UNSUPPORTED,
                        "isBrocadeFeatureUnSupportedAdapters detected (SSVID/SSDID = 0x%04x/0x%04x)");
}

int32_t isTargetModeEP(const SDMDevice *pDevice) {
    return logged_board(pDevice, DV_BC_TARGET_MODE_EP, "Target mode EP (SSVID=0x%04x SSDID=0x%04x)");
}

int32_t isEDCUpdateSupported(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isEDCUpdateSupported: ssdid=0x%04x ssvid=0x%04x", ssdid(pDevice), ssvid(pDevice));
    // Needs both TRC type 14 or 15 and the EDC-update board class; the log is written before
    // either test.
    return trc_in(pDevice, 14, 15) && board(pDevice, DV_BC_EDC_UPDATE);
}

int32_t isVitesseEDCUpdateSupported(const SDMDevice *pDevice) { return board(pDevice, DV_BC_VITESSE_EDC) ? 1 : 0; }

int32_t isCNAWithLROptionEnable(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    const int t = trc_of(pDevice);
    // TRC types 12, 15, 21 and 24 through 27 count; e.g. type 22 gives 0 and type 25 gives 1.
    int32_t rc = (t == 12 || t == 15 || t == 21 || (t >= 24 && t <= 27)) ? 1 : 0;
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "isCNAWithLROptionEnable:  Extended BB credit option = %d (SSVID/SSDID = 0x%04x/0x%04x)", rc,
                   ssvid(pDevice), ssdid(pDevice));
    return rc;
}

int32_t isAdapterLRType(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isAdapterLRType: SSVID/SSDID=0x%04x/0x%04x", ssvid(pDevice), ssdid(pDevice));
    // Only TRC types above 24 count, so type 24 gives 0 here although isCNAWithLROptionEnable
    // accepts it.
    int32_t rc = trc_of(pDevice) > 24 ? 1 : 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "isAdapterLRType: LR Type=%d", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Kept without a caller

int32_t GetHardwareType(const SDMDevice *pDevice, char *text, uint32_t len) {
    // 9 for a null device or buffer; with len 0 nothing is written and 0 is still returned.
    if (!pDevice || !text) return 9;
    if (len) std::snprintf(text, len, "%04x", dev_id(pDevice));
    return 0;
}

int32_t GetAdapterType(const SDMDevice *pDevice, char *text) {
    if (!pDevice || !text) return 0;
    const size_t room = std::strlen(text) + 1;
    const CHIPPROPERTY &c = pDevice->DeviceChipProperty;
    if (c.SubVendorID == DV_DELL_SINGLE_BIOS_BOARD.ssvid && c.SubSystemID == DV_DELL_SINGLE_BIOS_BOARD.ssdid)
        std::snprintf(text, room, "%s", DV_DELL_BOARD_CHIP_TEXT);
    else
        std::snprintf(text, room, "%x", c.DeviceID);
    // The result is the length of the text now in the buffer, not a status code.
    const int32_t len = static_cast<int32_t>(std::strlen(text));
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterType: HBA HW=%s len=%d", text, len);
    return len;
}

int32_t UpdateModelStringForBladeServer(char *model) {
    constexpr size_t kModelSize = sizeof(DEVICENODEPROPERTY::Model);
    if (!model) return 0;
    const std::string text(model, strnlen(model, kModelSize));
    bool blade = false;
    // A model counts as blade when any listed key appears anywhere in it; the text is read up to
    // kModelSize bytes, so an unterminated field is not read past.
    for (const char *key : {"IBM", "IBM HS20", "FCEC", "FCI/O-CARD2Gb/s"}) blade = blade || text.find(key) != text.npos;
    // The suffix is added once: not when already present, and not when the text plus the suffix
    // and its terminator, which sizeof counts, would exceed the field. The result is always 0.
    if (blade && text.find(DV_BLADE_MODEL_SUFFIX) == text.npos &&
        text.size() + sizeof DV_BLADE_MODEL_SUFFIX <= kModelSize)
        std::memcpy(model + text.size(), DV_BLADE_MODEL_SUFFIX, sizeof DV_BLADE_MODEL_SUFFIX);
    return 0;
}

int32_t UpdateOtherPortDeviceNodeProperty(const SDMDevice *pDevice, const DEVICENODEPROPERTY *nodeProperty) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateOtherPortDeviceNodeProperty: Begin");
    int32_t rc = 8;
    if (pDevice && nodeProperty) {
        Serial mine(pDevice);
        const int index = GetPortIndex(pDevice);
        ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateOtherPortDeviceNodeProperty: portIndex=%d", index);
        for (SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next) {
            // Siblings need an exact, case-sensitive serial match, unlike the case-insensitive
            // compare in the port counters.
            if (std::strcmp(Serial(d).text, mine.text) != 0) continue;
            const int index2 = GetPortIndex(d);
            ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateOtherPortDeviceNodeProperty: portIndex2=%d", index2);
            // A device sharing the node WWN, the port WWN, the device number or the port index
            // with pDevice is skipped, so pDevice itself is never overwritten.
            if (std::memcmp(d->DeviceNodeProperty.WWN, pDevice->DeviceNodeProperty.WWN, 8) == 0 ||
                std::memcmp(d->DevicePortProperty.WWN, pDevice->DevicePortProperty.WWN, 8) == 0 ||
                d->DeviceNumber == pDevice->DeviceNumber || index2 == index)
                continue;
            const uint8_t *w = d->DevicePortProperty.WWN;
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "UpdateOtherPortDeviceNodeProperty: Updating HBA %d %s "
                           "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x...",
                           d->DeviceNumber, d->DeviceNodeProperty.Model, WWN_ARGS(w));
            DEVICENODEPROPERTY &n = d->DeviceNodeProperty;
            std::memcpy(n.FirmwareVersion, nodeProperty->FirmwareVersion, sizeof n.FirmwareVersion);
            std::memcpy(n.OptionRomVersion, nodeProperty->OptionRomVersion, sizeof n.OptionRomVersion);
            std::memcpy(n.BIFwVersion, nodeProperty->BIFwVersion, sizeof n.BIFwVersion);
            std::memcpy(n.BIEfiVersion, nodeProperty->BIEfiVersion, sizeof n.BIEfiVersion);
            std::memcpy(n.BIFCodeVersion, nodeProperty->BIFCodeVersion, sizeof n.BIFCodeVersion);
            // The result becomes 0 once any sibling is updated and stays 8 when none is, or on
            // null input.
            rc = 0;
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateOtherPortDeviceNodeProperty: Exit %d", rc);
    return rc;
}

int32_t GetTRCModelName(uint16_t pciDeviceId, char *text, uint32_t len) {
    if (!text || !len) return 0;
    const char *found = nullptr;
    // The loop does not stop at a hit, so with duplicate IDs the last matching row wins.
    for (const dv_model_name_row &r : dv_model_names)
        if (r.id == pciDeviceId) found = r.text;
    // An unknown ID gets a generic name with the ID in four hex digits; 0 is returned either way.
    if (found)
        std::snprintf(text, len, "%s", found);
    else
        std::snprintf(text, len, "TRC%04x PCI Express Adapter", pciDeviceId);
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetTRCModelName: TRC Model=%s.", text);
    return 0;
}

int32_t GetNumberOfPortsOEMHBA(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    int32_t n = 0;
    for (const SDMDevice *d = GetMyDeviceList()->firstDevice; d; d = d->next)
        if (ssvid(d) == ssvid(pDevice) && ssdid(d) == ssdid(pDevice)) n = n >= 3 ? 1 : n + 1;
    return n;
}

void SortVirtualPortArray(HBAPortInfo *array, uint32_t count, int32_t type) {
    if (!array || count == 0) return;
    // Types 1, 2 and 3 sort by port name, port ID and virtual port ID; any other value sorts by
    // instance number.
    int (*cmp)(const void *, const void *) = type == 1   ? ComparePortName
                                             : type == 2 ? ComparePortID
                                             : type == 3 ? CompareVportId
                                                         : CompareInstanceNumber;
    std::qsort(array, count, sizeof *array, cmp);
}

char *GetAdapterQoSType(int32_t type, char *text, uint32_t len) {
    // A null buffer gives null; otherwise the buffer is zeroed before the label is written.
    if (!clear_text(text, len)) return nullptr;
    std::snprintf(text, len, "%s", type == 0 ? "[Priority]" : type == 1 ? "[Bandwidth]" : "[Unspecified]");
    return text;
}

char *GetAdapterQoSValue(int32_t type, int32_t bwType, int32_t value, uint32_t portSpeed, char *text, uint32_t len) {
    if (!clear_text(text, len)) return nullptr;
    if (type == 0) {
        // Values 1 and 3 are Low and Medium; every other value, 0 included, shows as High.
        std::snprintf(text, len, "%s", value == 1 ? "[Low]" : value == 3 ? "[Medium]" : "[High]");
    } else if (type == 1 && bwType == 2) {
        float speed = PercentageToSpeed(value, portSpeed);
        // Speeds below 1 are shown times 1000 in Mibit/s, e.g. 0.5 becomes [500.00 Mibit/s];
        // exactly 0 stays as [0.00 Gibit/s].
        if (speed == 0 || speed >= 1)
            std::snprintf(text, len, "[%01.02f Gibit/s]", speed);
        else
            std::snprintf(text, len, "[%01.02f Mibit/s]", speed * 1000);
    } else if (type == 1) {
        // Any other bandwidth type shows the raw value as a percentage, e.g. 40 becomes [40%].
        std::snprintf(text, len, "[%d%%]", value);
    } else {
        std::snprintf(text, len, "[Unspecified]");
    }
    return text;
}

char *GetAdapterLock(int32_t locked, char *text, uint32_t len) {
    if (!clear_text(text, len)) return nullptr;
    std::snprintf(text, len, "%s", locked ? "[Locked]" : "[Unlocked]");
    return text;
}

char *GetAdapterEnable(int32_t enabled, char *text, uint32_t len) {
    if (!clear_text(text, len)) return nullptr;
    std::snprintf(text, len, "%s", enabled ? "[Enabled]" : "[Disabled]");
    return text;
}

// ---------------------------------------------------------------------------
// Virtual-port bookkeeping

namespace {

// Compares up to the full field size, so a serial without a terminator stays in bounds.
bool same_serial(const AdapterEntry *a, const AdapterEntry *b) {
    return std::strncmp(a->SerialNumber, b->SerialNumber, sizeof a->SerialNumber) == 0;
}

// Finds the list entry matching p by serial, node WWN and port WWN; p may itself be that entry.
AdapterEntry *listed_entry(const AdapterEntry *p) {
    if (!p) return nullptr;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (same_serial(e, p) && std::memcmp(e->WWNN, p->WWNN, 8) == 0 && std::memcmp(e->WWPN, p->WWPN, 8) == 0)
            return e;
    return nullptr;
}

// Calls `fn` with the listed entry of every valid WWPN among a physical
// port's virtual-port slots, until it answers true.
template <class Fn>
bool any_vport_entry(const AdapterEntry *pPhysical, Fn fn) {
    // Empty slots, invalid WWPNs and WWPNs without a list entry are skipped; fn's answer decides
    // whether the walk stops.
    for (const uint8_t *slot : pPhysical->WindowsVPortArray) {
        if (!slot || !IsWwpnValid(slot)) continue;
        if (AdapterEntry *e = FindAdapterInAdapterListByWWN(slot); e && fn(e)) return true;
    }
    return false;
}

// A port's entry by its adapter serial number (exact), node and port WWN.
AdapterEntry *entry_of(const SDMDevice *d) {
    if (!d) return nullptr;
    // Unlike Serial this buffer is 32 bytes and the match is exact, so a serial differing only in
    // case finds no entry.
    char serial[32];
    GetAdapterSerialNo(d, serial);
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (std::strncmp(e->SerialNumber, serial, sizeof e->SerialNumber) == 0 &&
            std::memcmp(e->WWNN, d->DeviceNodeProperty.WWN, 8) == 0 &&
            std::memcmp(e->WWPN, d->DevicePortProperty.WWN, 8) == 0)
            return e;
    return nullptr;
}

}  // namespace

SDMDevice *FindPhysicalPortByVirtualPortInAdapterList(const AdapterEntry *pVPort) {
    const AdapterEntry *e = FindPhysicalAdapterEntryByVirtualPortInAdapterList(pVPort);
    // Goes from the virtual entry to the physical entry sharing its serial, then to the device
    // with that entry's WWPN; null at either step gives null.
    return e ? FindSDMAPIAdapterByWWPN(e->WWPN) : nullptr;
}

int32_t UpdateAdapterEntryList(const SDMDevice *pDevice) {
    AdapterEntry *e = entry_of(pDevice);
    if (!e) return 8;
    // The copy is written back field by field by UpdateAdapterEntryInAdapterList, which finds the
    // same entry again; only vPortId can differ from the listed values, and only for a virtual
    // port.
    AdapterEntry fresh = *e;
    if (isVirtualPortHBA(pDevice)) fresh.vPortId = static_cast<uint16_t>(GetVirtualPortID(pDevice));
    return UpdateAdapterEntryInAdapterList(&fresh);
}

AdapterEntry *FindAndUpdateAdapterInAdapterListBySDMDevice(SDMDevice *pDevice) {
    AdapterEntry *e = entry_of(pDevice);
    if (!e) return nullptr;
    // Each kind keeps the meaning the build gave its fields: a physical entry's
    // vPortId is its last virtual port's id and its PortNumber the physical one.
    if (isVirtualPortHBA(pDevice)) {
        e->vPortId = static_cast<uint16_t>(GetVirtualPortID(pDevice));
        e->PortNumber = pDevice->DeviceChipProperty.PortNumber;
    } else {
        e->PortNumber = static_cast<uint32_t>(GetAdapterPciPhysicalPortNumber(pDevice));
    }
    return e;
}

AdapterEntry *FindPhysicalAdapterEntryByVirtualPortInAdapterList(const AdapterEntry *pVPort) {
    if (!pVPort) return nullptr;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Instance=%d vPort SN=%.32s interface=%d", pVPort->Number,
                       pVPort->SerialNumber, pVPort->InterfaceType);
        ZELKLogMessage(ZELK_MSG_DEBUG, "Instance=%d List  SN=%.32s interface=%d", e->Number, e->SerialNumber,
                       e->InterfaceType);
        // The first entry with the same serial that is not interface type 3 is taken as the
        // physical port; both records are logged for each entry visited.
        if (e->InterfaceType != 3 && same_serial(e, pVPort)) return e;
    }
    return nullptr;
}

int32_t UpdateAdapterEntryInAdapterList(const AdapterEntry *pAdapter) {
    AdapterEntry *e = listed_entry(pAdapter);
    if (!e) return 8;
    e->QoSSettingEnable = pAdapter->QoSSettingEnable;
    e->QoSSettingLock = pAdapter->QoSSettingLock;
    e->QoSType = pAdapter->QoSType;
    e->QoSBwType = pAdapter->QoSBwType;
    e->QoSVal = pAdapter->QoSVal;
    e->PortNumber = pAdapter->PortNumber;
    e->vPortId = pAdapter->vPortId;
    return 0;
}

int32_t UpdatePhysicalAdapterEntryByVirtualPortInAdapterList(const AdapterEntry *pVPort) {
    if (!pVPort) return 8;
    for (AdapterEntry *e = g_AdapterList.firstDevice; e; e = e->next)
        if (e->InterfaceType == 1 && same_serial(e, pVPort) && std::memcmp(e->PortID, pVPort->PortID, 2) == 0) {
            e->QoSType = pVPort->QoSType;
            e->QoSBwType = pVPort->QoSBwType;
            // QoSVal is derived from the type rather than copied: type 1 gives 0, any other type
            // 1.
            e->QoSVal = pVPort->QoSType == 1 ? 0 : 1;
            return 0;
        }
    return 8;
}

int32_t UpdateAdapterEntryNodeInAdapterList(const AdapterEntry *pAdapter, uint8_t toggle, int32_t forced) {
    AdapterEntry *e = listed_entry(pAdapter);
    if (!e) return 8;
    // The listed entry keeps its own links and the slot buffers it owns; a
    // whole-record copy would tie it to the other entry's and free them twice.
    AdapterEntry *next = e->next, *prev = e->prev;
    uint8_t *slots[ADAPTER_VPORT_SLOTS];
    std::memcpy(slots, e->WindowsVPortArray, sizeof slots);
    // A self-copy is skipped when the caller passes the listed entry itself.
    if (e != pAdapter) *e = *pAdapter;
    e->next = next;
    e->prev = prev;
    std::memcpy(e->WindowsVPortArray, slots, sizeof slots);
    // Unless forced, ConfigStatus becomes the logical negation of the source's, so 0 gives 1 and
    // any nonzero value, e.g. 5, gives 0.
    e->ConfigStatus = forced ? toggle : static_cast<uint8_t>(!pAdapter->ConfigStatus);
    return 0;
}

int32_t UpdateAllAdapterEntryNodesInAdapterList(const AdapterEntry *pPhysical, uint8_t toggle) {
    if (!pPhysical) return 8;
    // The callback always answers false, so every valid slot's entry is updated with toggle
    // forced; the result is 0 whatever was found.
    any_vport_entry(pPhysical, [toggle](AdapterEntry *e) {
        UpdateAdapterEntryNodeInAdapterList(e, toggle, 1);
        return false;
    });
    return 0;
}

int32_t CheckAdapterEntryConfigStatusInAdapterList(const AdapterEntry *pPhysical) {
    if (!pPhysical) return 0;
    // 1 when any listed virtual port of this physical port has ConfigStatus 1; no valid slot gives
    // 0.
    return any_vport_entry(pPhysical, [](const AdapterEntry *e) { return e->ConfigStatus == 1; }) ? 1 : 0;
}

int32_t CheckvPortConfigStatusInAdapterList(const AdapterEntry *pPhysical, uint8_t state) {
    if (!pPhysical) return 0;
    // 1 as soon as one virtual port's ConfigStatus differs from state; 0 when all match or none is
    // listed.
    return any_vport_entry(pPhysical, [state](const AdapterEntry *e) { return e->ConfigStatus != state; }) ? 1 : 0;
}

int32_t UpdateAdapterEntryVportList() {
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateAdapterEntryVportList: Enter...");
    // Only the entry and exit are logged; the list is left unchanged and 0 is returned.
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateAdapterEntryVportList: exit\n");
    return 0;
}
