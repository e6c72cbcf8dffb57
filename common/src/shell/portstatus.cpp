// Port status texts and adapter property tests.
#include "common/src/shell/portstatus.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sdapi.h"

namespace {

// The non-empty parts of a text split at any of the delimiters.
std::vector<std::string> split(const char *text, const char *delims) {
    // Delimiters at either end or in a row make no empty parts: "8..1 " split at ". " gives "8"
    // and "1". The index tests below count only non-empty parts.
    std::vector<std::string> parts;
    std::string cur;
    for (const char *p = text; *p; ++p) {
        if (std::strchr(delims, *p)) {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// Base-10 strtol: "08" reads as 8, and a part starting with a non-digit reads as 0.
long number(const std::string &s) { return std::strtol(s.c_str(), nullptr, 10); }

// The reason bit that belongs to a LinkState2 value, 0 for another.
int32_t reason_bit(uint16_t linkState2) {
    // Only LinkState2 values 1, 4, 5 and 6 map to a bit. GetHBADevicePortStatus uses the 0 of any
    // other value to clear every reason bit.
    switch (linkState2) {
    case 1:
        return PORT_STATUS_NO_SFP;
    case 4:
        return PORT_STATUS_REASON_4;
    case 5:
        return PORT_STATUS_REASON_5;
    case 6:
        return PORT_STATUS_SFP_FAULT;
    default:
        return 0;
    }
}

// Cleared together, so after GetHBADevicePortStatus a status carries at most one of them.
constexpr int32_t kReasonBits = PORT_STATUS_NO_SFP | PORT_STATUS_REASON_4 | PORT_STATUS_REASON_5 | PORT_STATUS_SFP_FAULT;

const char *sfp_problem(uint16_t linkState3) {
    switch (linkState3) {
    case 1:
        return "Unsupported SFP Vendor";
    case 2:
        return "Invalid SFP Speed";
    case 3:
        return "SFP Access Failure";
    default:
        return nullptr;
    }
}

const char *down_text(int t) { return t <= 7 ? "Loop down" : "Link Down"; }

// The status text of a record whose port property is fresh.
const char *status_text(const SDMDevice *d, int t, bool fec) {
    const DEVICEPORTPROPERTY &p = d->DevicePortProperty;
    const int32_t s = d->DeviceStatus;
    // A zero status is read from PortState alone. "Online (FEC)" needs a TRC type above 23,
    // firmware that passed the FEC test and bit 0x8000 of LinkState3.
    if (s == 0) {
        switch (p.PortState) {
        case 2:
            return isOlvandoHBA(d) || isFCoECNA(d) ? "Link Down" : "Loop down";
        case 3:
            return down_text(t);
        case 1:
            return t > 23 && fec && (p.LinkState3 & 0x8000) ? "Online (FEC)" : "Online";
        default:
            return "Unknown";
        }
    }
    // With the link-down bit set, diagnostic mode wins over any reason. For LinkState2 6 or 7, an
    // SFP problem in LinkState3 comes before the down text.
    if (s & PORT_STATUS_LINK_DOWN) {
        if (s & PORT_STATUS_DIAG_MODE) return "Loop Down, Diagnostic Mode";
        switch (p.LinkState2) {
        case 1:
            return t <= 7 ? "Loop down" : "SFP not installed";
        case 6:
            if (const char *x = sfp_problem(p.LinkState3)) return x;
            return "Link Down";
        case 7:
            if (const char *x = sfp_problem(p.LinkState3)) return x;
            return down_text(t);
        default:
            // A down port without a known reason still reads as down.
            return down_text(t);
        }
    }
    // Past that, the whole status must equal one value, so 0x4 and 0x10 set together read as
    // "Unknown".
    switch (s) {
    case 0x2:
        return "System Error";
    case 0x4:
        return "Lip occurred";
    case 0x8:
        return t <= 7 ? "Loop up" : "Link Up";
    case 0x10:
        return "Port update";
    case 0x1000:
        return t <= 7 ? "Send loop down update" : "Send link down update";
    case 0x2000:
        return "Alt WWN active";
    case 0x4000:
        return "Disable";
    case 0x8000:
        return "Currently up";
    default:
        return "Unknown";
    }
}

}  // namespace

int32_t GetHBADevicePortStatus(SDMDevice *pDevice) {
    // Returns 2 for a null device or a failed query without touching DeviceStatus. Otherwise it
    // updates the record's status bits and returns PortState.
    if (!pDevice) return 2;
    DEVICEPORTPROPERTY p{};
    if (core_trc->get_port_property(pDevice->DeviceHandle, 0, &p) != 0) return 2;
    int32_t &s = pDevice->DeviceStatus;
    switch (p.PortState) {
    case 1:
        // An up port loses the two down bits. It keeps a reason bit only if that bit was set and
        // still matches LinkState2: the no-SFP bit survives LinkState2 1 but not 0.
        if (s & PORT_STATUS_LINK_DOWN) {
            s &= ~PORT_STATUS_LINK_DOWN;
            s &= ~PORT_STATUS_DOWN_UPDATE;
        }
        s = (s & ~kReasonBits) | (s & reason_bit(p.LinkState2));
        // Diagnostic mode is cleared unless LinkState1 is 2; an up port never gains it here.
        if (p.LinkState1 != 2) s &= ~PORT_STATUS_DIAG_MODE;
        break;
    case 2:
    case 3:
        // A down port gets the link-down bit and exactly the reason bit of the current LinkState2,
        // or none.
        s |= PORT_STATUS_LINK_DOWN;
        s = (s & ~kReasonBits) | reason_bit(p.LinkState2);
        if (p.LinkState1 == 2)
            s |= PORT_STATUS_DIAG_MODE;
        else
            s &= ~PORT_STATUS_DIAG_MODE;
        break;
    default:
        break;
    }
    return p.PortState;
}

// Returns 1 for a null argument or a failed query, else the stored DeviceStatus. That value is not
// recomputed here; GetHBADevicePortStatus refreshes it.
int32_t GetAdapterStatus(SDMDevice *pDevice, char *hbaStatus, uint32_t len) {
    if (!pDevice || !hbaStatus) return 1;
    const int t = CoreGetTRCType(pDevice);
    // One byte longer than the field and zero-filled, so the copy is terminated even when the
    // field is full.
    char fw[sizeof pDevice->DeviceNodeProperty.FirmwareVersion + 1] = {};
    char clean[sizeof fw] = {};
    std::memcpy(fw, pDevice->DeviceNodeProperty.FirmwareVersion, sizeof pDevice->DeviceNodeProperty.FirmwareVersion);
    CleanStr(fw, clean);
    const bool fec = isFirmwareWithFECSupport(clean) == 1;
    // The buffer is cleared before the query, so with a nonzero len a failed query leaves an empty
    // string.
    if (len) std::memset(hbaStatus, 0, len);
    DEVICEPORTPROPERTY p{};
    if (core_trc->get_port_property(pDevice->DeviceHandle, 0, &p) != 0) return 1;
    // status_text reads the port property from the record, so the fresh one is stored first.
    pDevice->DevicePortProperty = p;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterStatus: HBA instance %d (%s) portStatus=0x%x", pDevice->DeviceNumber,
                   pDevice->DeviceNodeProperty.Model, pDevice->DeviceStatus);
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterStatus: LinkState1=%d LinkState2=%d LinkState3=0x%x PortState=%d",
                   p.LinkState1, p.LinkState2, p.LinkState3, p.PortState);
    if (len) std::snprintf(hbaStatus, len, "%s", status_text(pDevice, t, fec));
    return pDevice->DeviceStatus;
}

// Type 13 falls back to 3 when CoreGetTRC4GbType gives 0; unlisted types return that call's value
// unchanged.
int32_t Get4GbAnd8GbTRCType(const SDMDevice *pDevice) {
    if (!pDevice) return -1;
    switch (CoreGetTRCType(pDevice)) {
    case 12:
        return isIBM8GMezzHBA(pDevice) ? 1 : 4;
    case 15:
        return 5;
    case 17:
        return 6;
    case 21:
        return 7;
    case 24:
        return 8;
    case 25:
        return 9;
    case 26:
        return 10;
    case 27:
        return 11;
    case 13:
        return CoreGetTRC4GbType(pDevice) ? CoreGetTRC4GbType(pDevice) : 3;
    default:
        return CoreGetTRC4GbType(pDevice);
    }
}

const char *GetFCChipVersionMappingStr(uint32_t ChipRevision, int32_t trcType) {
    // A static buffer: each call overwrites the text the previous call returned.
    static char text[16];
    // Revisions 0x1 and 0x2 are named only for TRC types 15, 21 and 24. For example, 0x2 gives
    // "0x2(A1)" for 15, "0x2(B0)" for 21 or 24, and plain "0x2" otherwise.
    const bool a0_types = trcType == 15 || trcType == 21 || trcType == 24;
    const char *name = nullptr;
    switch (ChipRevision) {
    case 0x1:
        name = a0_types ? "A0" : nullptr;
        break;
    case 0x2:
        name = trcType == 15 ? "A1" : (trcType == 21 || trcType == 24) ? "B0" : nullptr;
        break;
    case 0x42:
        name = "B2";
        break;
    case 0x50:
        name = "A0";
        break;
    case 0x54:
        name = "B0";
        break;
    case 0x55:
        name = "B1";
        break;
    case 0x58:
        name = "C0";
        break;
    case 0x5C:
        name = "D0";
        break;
    default:
        break;
    }
    if (name)
        std::snprintf(text, sizeof text, "0x%x(%s)", ChipRevision, name);
    else
        std::snprintf(text, sizeof text, "0x%x", ChipRevision);
    return text;
}

// Lane count 16 gives "x16" and 3 gives "Unknown Width"; the buffer needs 14 bytes.
int32_t GetPCIWidthString(int32_t iPCIWidth, char *pPCIWidthStr) {
    if (!pPCIWidthStr) return -1;
    switch (iPCIWidth) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
        std::sprintf(pPCIWidthStr, "x%d", iPCIWidth);
        break;
    default:
        std::strcpy(pPCIWidthStr, "Unknown Width");
    }
    return 0;
}

int32_t GetPCISpeedString(int32_t iPCISpeed, char *pPCISpeedStr) {
    if (!pPCISpeedStr) return -1;
    static constexpr const char *kSpeeds[] = {"2.5 Gbps", "5.0 Gbps", "8.0 Gbps", "16.0 Gbps"};
    // Speeds 1 to 4 index the table from zero, so 3 gives "8.0 Gbps". The buffer needs 14 bytes
    // for "Unknown Speed".
    std::strcpy(pPCISpeedStr, iPCISpeed >= 1 && iPCISpeed <= 4 ? kSpeeds[iPCISpeed - 1] : "Unknown Speed");
    return 0;
}

// Returns 0 for any non-null buffer. A device missing from the adapter list leaves the buffer as
// it was.
int32_t GetAdapterDescription(const SDMDevice *pDevice, char *Description, uint32_t len) {
    if (!Description) return -1;
    if (!pDevice) {
        if (len) std::snprintf(Description, len, "N/A");
        return 0;
    }
    if (const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(pDevice)) {
        // Copies at most len bytes and terminates at the last one, so a len of 10 keeps at most
        // nine characters.
        uint32_t n = len < sizeof e->Description ? len : sizeof e->Description;
        if (n) {
            std::memcpy(Description, e->Description, n);
            Description[n - 1] = '\0';
        }
    }
    return 0;
}

int32_t GetDeviceMacAddress(const SDMDevice *pDevice, uint8_t *pMacAddress) {
    if (!pDevice) return 8;
    if (!pMacAddress) return 8;
    // The MAC is read from offset 64 of the record's NVRAM image; the adapter is not queried.
    const uint8_t *m = pDevice->DeviceCurrentNVRAM + 64;
    std::memcpy(pMacAddress, m, 6);
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetDeviceMacAddress: MAC Address=%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3],
                   m[4], m[5]);
    return 0;
}

int32_t isCurrDriverType(const SDMDevice *pDevice, const char *drvSubType) {
    if (!pDevice || !drvSubType) return 0;
    // The field need not be terminated, so its length is bounded before the substring search.
    std::string version(pDevice->DeviceNodeProperty.DriverVersion,
                        strnlen(pDevice->DeviceNodeProperty.DriverVersion, sizeof pDevice->DeviceNodeProperty.DriverVersion));
    return version.find(drvSubType) != std::string::npos ? 1 : 0;
}

int32_t isVMwareSpecificInboxDriver(const char *driverVersion) {
    if (!driverVersion) return -1;
    int32_t rc = 0;
    // Only versions containing "-vm" or "vmw" are tested further, part by part, stopping at the
    // first failure. "7.08.0033.1-vmw" splits into "7", "08", "0033", "1", "vmw" and passes each
    // test, giving 1.
    if (std::strstr(driverVersion, "-vm") || std::strstr(driverVersion, "vmw")) {
        rc = 1;
        const std::vector<std::string> parts = split(driverVersion, ".- ");
        for (size_t i = 0; i < parts.size() && rc; ++i) {
            const std::string &s = parts[i];
            ZELKLogMessage(ZELK_MSG_DEBUG, "isVMwareSpecificInboxDriver: pVersionString=%s", s.c_str());
            switch (i) {
            case 0:
                rc = s[0] == '7';
                break;
            case 1:
                rc = s.size() >= 2 && s.compare(0, 2, "08") == 0;
                break;
            case 2:
                rc = s.size() >= 4 && s[2] == '3' && s[3] == '3';
                break;
            case 3:
                rc = s[0] == '1';
                break;
            default:
                break;
            }
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "isVMwareSpecificInboxDriver: return %d", rc);
    return rc;
}

int32_t isFcodeVersion(const char *FlashVersionString) {
    if (!FlashVersionString) return 0;
    // Three or more dot-separated parts within 63 characters count: "4.12.1" gives 1, "4.12" gives
    // 0.
    std::string text(FlashVersionString, strnlen(FlashVersionString, 63));
    return split(text.c_str(), ".").size() >= 3 ? 1 : 0;
}

int32_t isFirmwareWithFECSupport(const char *pAdapterFWVersion) {
    if (pAdapterFWVersion) {
        const std::vector<std::string> parts = split(pAdapterFWVersion, ". ");
        // Only the number before the first dot or space counts: "8.01" gives 1, "7.10" gives 0.
        if (!parts.empty() && number(parts[0]) >= 8) return 1;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "isFirmwareWithFECSupport: Unsupported FEC firmware!");
    return 0;
}

int32_t isLinuxDriverWithSupportedSpeed(const char *pDriverVersion) {
    int32_t rc = 0;
    if (pDriverVersion) {
        const std::vector<std::string> parts = split(pDriverVersion, "-.k ");
        std::vector<long> p;
        for (size_t i = 0; i < parts.size(); ++i) {
            p.push_back(number(parts[i]));
            ZELKLogMessage(ZELK_MSG_DEBUG, "isLinuxDriverWithSupportedSpeed: part %zu = %ld", i + 1, p.back());
        }
        if (p.size() >= 1 && p[0] > 8)
            rc = 1;
        else if (p.size() >= 2 && p[1] > 8)
            rc = 1;
        else if (p.size() >= 3 && p[2] > 7)
            rc = 1;
        else if (p.size() >= 4 && p[3] > 0)
            rc = 1;
        else if (p.size() >= 5)
            rc = p[4] >= 48 && p[2] == 7 ? 1 : 0;
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "isLinuxDriverWithSupportedSpeed: returns %d", rc);
    return rc;
}

int32_t isEsxDriverWithSupportedSpeed(const char *pDriverVersion) {
    if (!pDriverVersion) return 0;
    const std::vector<std::string> parts = split(pDriverVersion, ".");
    // "4.0" gives 1 and "3.9" gives 0.
    return !parts.empty() && number(parts[0]) > 3 ? 1 : 0;
}

int32_t isDriverWithSupportedSpeed(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    char version[sizeof pDevice->DeviceNodeProperty.DriverVersion + 1] = {};
    std::memcpy(version, pDevice->DeviceNodeProperty.DriverVersion, sizeof pDevice->DeviceNodeProperty.DriverVersion);
    // The ESX test decides only when the Linux test gives 0.
    return isLinuxDriverWithSupportedSpeed(version) ? 1 : isEsxDriverWithSupportedSpeed(version);
}

int32_t GetSupportedDataRateSetting(const SDMDevice *pDevice, uint32_t uBit) {
    if (!pDevice || pDevice->DevicePortProperty.SupportedSpeed == 0) return 0;
    // The bit index is taken modulo 32. With SupportedSpeed 0x6, uBit 2 and uBit 34 both give 1.
    return (static_cast<uint32_t>(pDevice->DevicePortProperty.SupportedSpeed) >> (uBit % 32)) & 1u;
}

int32_t GetAdapterLockdownMode(SDMDevice *pDevice, uint32_t uType, uint32_t *uLockdownMode) {
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterLockdownMode: Invalid adapter handle");
        return 8;
    }
    // TRC types up to 24 return 121 without writing uLockdownMode.
    if (CoreGetTRCType(pDevice) <= 24) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterLockdownMode: Feature not supported with HBA %d (%s)",
                       pDevice->DeviceNumber, pDevice->DeviceNodeProperty.Model);
        return 121;
    }
    uint32_t flag = 0;
    if (uLockdownMode) *uLockdownMode = 0;
    SYSTEM_LOCKDOWN_INFO info{};
    int32_t st = core_trc->get_lockdown_state(pDevice, &info);
    // -55 and -56 become 222 and 223; any other non-zero status is returned as it is, with the
    // mode left at 0.
    if (st == -55) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Risc/Mpi fw not support lockdown feature!");
        return 222;
    }
    if (st == -56) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Driver not support lockdown feature!");
        return 223;
    }
    if (st != 0) return st;
    const SYSTEM_MPI_LOCKDOWN_INFO &m = info.MPIFwLockdown;
    // The flag is 1 for a locked adapter, whichever of the two lock bits says so.
    auto locked = [](uint32_t flags) { return (flags & 0x1) || (flags & 0x8) ? 1u : 0u; };
    // Each uType needs its own LockdownSupport bit (0x1, 0x2, 0x4). Without it, or for any other
    // uType, the mode stays 0 and the call returns 0.
    switch (uType) {
    case 0:
        if (m.LockdownSupport & 0x1)
            flag = locked(m.ConfigDisableFlags);
        else
            ZELKLogMessage(ZELK_MSG_DEBUG, "Config update lockdown disabled");
        break;
    case 1:
        if (m.LockdownSupport & 0x2)
            flag = locked(m.FwUpdateDisableFlags);
        else
            ZELKLogMessage(ZELK_MSG_DEBUG, "Fw update lockdown disabled");
        break;
    case 2:
        if (m.LockdownSupport & 0x4)
            flag = m.MpiDisableFlags & 0x1;
        else
            ZELKLogMessage(ZELK_MSG_DEBUG, "Mpi lockdown disabled");
        break;
    default:
        break;
    }
    if (uLockdownMode) *uLockdownMode = flag;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterLockdownMode: return %d", 0);
    return 0;
}

// Major 5 needs a minor of at least 2: "5.2" gives 1, "5.1.9" gives 0, "6.0" gives 1.
int32_t isFCoELinkStatsSupport(const char *pAdapterFWVersion) {
    if (!pAdapterFWVersion) return 0;
    const std::vector<std::string> parts = split(pAdapterFWVersion, ".");
    if (parts.empty()) return 0;
    long major = number(parts[0]);
    if (major > 5) return 1;
    if (major < 5 || parts.size() < 2 || number(parts[1]) < 2) return 0;
    return parts.size() < 3 || number(parts[2]) >= 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Kept without a caller

int32_t isSupportedBIOSVersion(const char *pBIOSVersion, int32_t iTRCType) {
    if (!pBIOSVersion) return -1;
    // Otherwise the two characters after the first dot are read as a number. It must reach 29 for
    // a nonzero TRC type and 54 for zero: "1.54" passes with type 0, and "1.28" fails with any.
    if (pBIOSVersion[0] >= '2' && pBIOSVersion[0] <= '9') return 1;
    const char *dot = std::strchr(pBIOSVersion, '.');
    if (!dot || std::strlen(dot + 1) < 2) return 0;
    long minor = (dot[1] - '0') * 10 + (dot[2] - '0');
    return minor >= (iTRCType ? 29 : 54) ? 1 : 0;
}

int32_t isWindowsServer2k8InboxDriver(const char *driverVersion) {
    if (!driverVersion) return -1;
    if (striscmp(driverVersion, "9.1.4.5") == 0 || striscmp(driverVersion, "9.1.4.6") == 0) return 1;
    const std::vector<std::string> parts = split(driverVersion, ".");
    if (parts.size() < 4 || parts[0] != "9" || parts[1] != "1" || parts[2] != "4") return 0;
    return parts[3].size() >= 2 && (parts[3][0] == '5' || parts[3][0] == '6') ? 1 : 0;
}

int32_t isWindowsServerFECImplDriverVersion(const char *pDriverVersion, uint32_t versionLen) {
    if (!pDriverVersion) return 0;
    std::string text(pDriverVersion, strnlen(pDriverVersion, versionLen));
    for (const char *v : {"9.1.11.24", "9.1.11.27", "9.1.11.28"})
        if (striscmp(text.c_str(), v) == 0) return 1;
    const std::vector<std::string> parts = split(text.c_str(), ".");
    long p[4] = {};
    for (size_t i = 0; i < 4 && i < parts.size(); ++i) p[i] = number(parts[i]);
    if (p[0] < 9 || p[1] < 1 || p[2] < 1 || (p[3] != 24 && p[3] != 27 && p[3] != 28)) return 0;
    return 1;
}

int32_t GetAdapterPCIFunctionNumber(SDMDevice *pDevice) {
    if (!pDevice) return -1;
    CHIPPROPERTY fresh{};
    const CHIPPROPERTY &c =
        SDGetHbaDeviceChipProperty(pDevice->DeviceHandle, &fresh) == 0 ? fresh : pDevice->DeviceChipProperty;
    // The low three bits are the function and the rest the device: 0x0A gives device 1, function
    // 2. The function is also printed to standard output without a line end.
    const int f = c.PciSlotNumber & 7;
    std::printf("%d", f);
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetAdapterPCIFunctionNumber: DeviceID=0x%x ChipType=0x%x bus=%d dev=%d func=%d",
                   c.DeviceID, c.ChipType, c.PciBusNumber, c.PciSlotNumber >> 3, f);
    return f;
}

namespace {

template <size_t N>
bool board_in(const dv_board (&boards)[N], uint32_t ssvid, uint32_t ssdid) {
    for (const dv_board &b : boards)
        if (b.ssvid == ssvid && b.ssdid == ssdid) return true;
    return false;
}

}  // namespace

int32_t GetHBAHardwareType(const SDMDevice *pDevice, char *acHWType) {
    constexpr size_t kModelSize = sizeof(DEVICENODEPROPERTY::Model);
    if (!pDevice || !acHWType) return 0;
    const uint32_t ssvid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                        NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    const uint32_t ssdid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                        NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    if (board_in(DV_GLENMAR_BOARDS, ssvid, ssdid))
        ZELKLogMessage(ZELK_MSG_DEBUG, "Glenmar HBA detected (SSVID/SSDID = 0x%04x/0x%04x)", ssvid, ssdid);
    // Fixed-list boards share one text; the Glenmar match above only logs.
    if (board_in(DV_FIXED_HWTYPE_BOARDS, ssvid, ssdid)) {
        std::snprintf(acHWType, kModelSize, "%s", DV_FIXED_HWTYPE_TEXT);
    } else {
        // The model field need not be terminated; a model under three characters leaves no text.
        const char *model = pDevice->DeviceNodeProperty.Model;
        const size_t n = strnlen(model, kModelSize);
        // Other boards get the model minus its first three characters, so "ABC1234" gives "1234".
        std::snprintf(acHWType, kModelSize, "%.*s", n > 3 ? static_cast<int>(n - 3) : 0, n > 3 ? model + 3 : "");
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "HBA HW Type %s", acHWType);
    return 0;
}

int32_t FindWhichTRC2GType(const SDMDevice *pDevice) {
    if (!pDevice) return -1;
    for (size_t i = 0; i < std::size(DV_TRC_2G_IDS); ++i)
        if (DV_TRC_2G_IDS[i] == pDevice->DeviceChipProperty.DeviceID) return static_cast<int32_t>(i);
    return -1;
}
