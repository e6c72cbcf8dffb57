// The adapter information display "/i": one block of labelled lines per port of
// the ordered list.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/core/core_host.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/display.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sderr.h"

namespace {

// The same "no adapter" status the other display commands return for an empty list.
constexpr int32_t kNoAdapter = 8;

// A fixed-size field of a driver record, which need not be terminated.
template <size_t N>
std::string field_text(const char (&f)[N]) {
    // strnlen stops at the first '\0' or at N, so a full field with no terminator yields all N
    // bytes.
    return std::string(f, strnlen(f, N));
}

// A version field of the node property through CleanStr.
template <size_t N>
std::string cleaned(const char (&f)[N]) {
    const std::string raw = field_text(f);
    // out is zero-filled and one byte longer than raw. Returning c_str() cuts at the first '\0',
    // which drops any unused bytes after CleanStr's text.
    std::string out(raw.size() + 1, '\0');
    CleanStr(raw.c_str(), out.data());
    return out.c_str();
}

std::string fmt_version3(const uint8_t *v) {
    char text[16];
    // Bytes 4, 2, 7 print "4.02.07"; the first part is not zero-padded.
    std::snprintf(text, sizeof text, "%d.%02d.%02d", v[0], v[1], v[2]);
    return text;
}

std::string fmt_version2(const uint8_t *v) {
    char text[16];
    // Bytes 11, 5 print "11.05".
    std::snprintf(text, sizeof text, "%d.%02d", v[0], v[1]);
    return text;
}

// A flash boot-image version when its BIValid bit is set, else "N/A".
std::string flash_version(const SDMDevice *d, uint32_t bit, const uint8_t *v, bool two_parts) {
    // The callers use these bits: 0x1 firmware, 0x2 EFI, 0x4 FCode, 0x20 MPI and 0x40 PEP.
    if (!(d->DeviceNodeProperty.BIValid & bit)) return "N/A";
    return two_parts ? fmt_version2(v) : fmt_version3(v);
}

// The option-ROM version text, "N/A" when its numbers sum to 0.
std::string option_rom_text(const SDMDevice *d) {
    std::string text = cleaned(d->DeviceNodeProperty.OptionRomVersion);
    text.resize(text.size() < 4 ? 4 : text.size());  // getVersion may write "N/A" over four bytes
    getVersion(text.data());
    // c_str() cuts at the first '\0', so padding added above disappears when getVersion writes a
    // shorter text.
    return text.c_str();
}

const char *connection_mode_text(uint8_t mode) {
    // Only modes 1 and 2 have names. topology_text reads the same field with its own names for
    // those two values.
    return mode == 1 ? "Point to Point" : mode == 2 ? "Loop" : "Unknown";
}

const char *topology_text(uint8_t mode) { return mode == 1 ? "NPort" : mode == 2 ? "NLPort" : "Unidentified"; }

// The speeds of the driver's supported-speed bits from bit `first` on, each
// followed by a blank, then "Gbps".
std::string driver_speeds(const SDMDevice *d, uint32_t first) {
    // The index is the bit number, so speeds are not in ascending order: bit 2 is 10 and bit 3 is
    // 4. Bits 3, 4 and 5 set give "4 8 16 Gbps".
    static constexpr const char *kBits[8] = {"1 ", "2 ", "10 ", "4 ", "8 ", "16 ", "32 ", "64 "};
    std::string text;
    for (uint32_t bit = first; bit < 8; ++bit) {
        const int32_t set = GetSupportedDataRateSetting(d, bit);
        ZELKLogMessage(ZELK_MSG_DEBUG, "Supported Speed (bit %d)=%d", static_cast<int>(bit), set);
        if (set) text += kBits[bit];
    }
    return text + "Gbps";
}

// Later checks overwrite earlier ones, so a board that isMezz16GHBA accepts always ends as "16
// Gbps".
std::string type25_speeds(const SDMDevice *d) {
    std::string text = "4 8 16 Gbps";
    if (isTolva32GHBA(d) || isTessark32GHBA(d)) text = "8 16 32 Gbps";
    if (isMezz32GHBA(d))
        text = d->DeviceChipProperty.SubSystemID == DV_MEZZ32G_32ONLY_SSDID ? "32 Gbps" : "16 32 Gbps";
    if (isMezz16GHBA(d)) text = "16 Gbps";
    return text;
}

}  // namespace

std::string SupportedSpeedText(const SDMDevice *pDevice) {
    // The chip type picks a fixed text. Only types 22, 23, 25, 26 and 27 take their speeds from
    // the driver, and only when it reports them.
    const int32_t trc = CoreGetTRCType(pDevice);
    const bool from_driver = isDriverWithSupportedSpeed(pDevice) != 0;
    switch (trc) {
    case 0: return "1 Gbps";
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: return "1 2 Gbps";
    case 8: case 9: return "2 Gbps";
    case 10: case 11: return isZEM4GAdapter(pDevice) ? "1 2 Gbps" : "1 2 4 Gbps";
    case 12: return "2 4 8 Gbps";
    case 13: return "4 Gbps";
    case 14: case 15: case 17: return "10 Gbps";
    // Scanning from bit 4 means 1, 2, 10 and 4 Gbps are never listed for these types. Without
    // driver support the text is "Unknown".
    case 22: case 23: return from_driver ? driver_speeds(pDevice, 4) : "Unknown";
    case 24: {
        std::string text = "4 8 16 Gbps";
        // The later check wins, so a board both tests accept shows "16 Gbps".
        if (is16GN4FCOnlyHBA(pDevice)) text = "8 16 Gbps";
        if (isFeldinHBA(pDevice)) text = "16 Gbps";
        return text;
    }
    case 25: return from_driver ? driver_speeds(pDevice, 0) : type25_speeds(pDevice);
    case 26: return from_driver ? driver_speeds(pDevice, 0) : "4 8 16 Gbps";
    case 27:
        if (from_driver) return driver_speeds(pDevice, 0);
        return CoreIsGresk(pDevice) ? "16 32 64 Gbps" : "4 8 16 Gbps";
    default: return "";  // 16, 18 to 21
    }
}

int32_t PrintHBAGenInfos(SDMDevice *pDeviceIter) {
    SDMDevice *d = pDeviceIter;
    // A null port prints nothing and still returns 0.
    if (!d) return 0;
    GetHBADevicePortStatus(d);
    HostInformation *host = CreateNewHostInformation();
    std::string host_name;
    // Without a host record the Host Name line prints empty.
    if (host) {
        core_trc->get_host_information(host);
        // The host name field need not be terminated, so it is bounded by its size.
        host_name = std::string(reinterpret_cast<const char *>(host->HostName),
                                strnlen(reinterpret_cast<const char *>(host->HostName), sizeof host->HostName));
        DeleteHostInformation(host);
    }
    const int32_t trc = CoreGetTRCType(d);
    const DEVICENODEPROPERTY &node = d->DeviceNodeProperty;
    const DEVICEPORTPROPERTY &port = d->DevicePortProperty;
    const CHIPPROPERTY &chip = d->DeviceChipProperty;

    scfxPrint("%s", std::string(70, '-').c_str());
    scfxPrint("Host Name                      : %s", host_name.c_str());
    scfxPrint("HBA Instance                   : %u", d->DeviceNumber);
    // A failed allocation drops the Host NQN line entirely. A failed query prints "N/A" and logs
    // the status.
    if (auto *nvme = static_cast<NVMEHOSTINFO *>(CoreZMalloc(sizeof(NVMEHOSTINFO)))) {
        const uint32_t st = SDGetNVMeHostInfo(d->DeviceHandle, 0, nvme);
        std::string nqn = "N/A";
        if (st == 0) {
            const char *t = reinterpret_cast<const char *>(nvme->HostNQN);
            nqn.assign(t, strnlen(t, sizeof nvme->HostNQN));
        } else {
            ZELKLogMessage(ZELK_MSG_DEBUG, "SDGetNVMeHostInfo failed (0x%x) (%s)", st,
                           api_error_text(st));
        }
        scfxPrint("Host NQN                       : %s", nqn.c_str());
        CoreFree(nvme);
    }
    // Runs before CleanModelText, so the model lines below read the record after this call.
    updateModelStrForSingleBIOSHBA(d);
    const std::string model = CleanModelText(d);
    scfxPrint("HBA Model                      : %s", model.c_str());
    char description[128] = "";
    GetAdapterDescription(d, description, sizeof description);
    scfxPrint("HBA Description                : %s", description);
    scfxPrint("HBA ID                         : %u-%s", d->DeviceNumber, model.c_str());
    scfxPrint("HBA Port                       : %d", GetPortIndex(d));
    const uint8_t *n = node.WWN;
    scfxPrint("Node Name                      : %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", n[0], n[1], n[2], n[3],
              n[4], n[5], n[6], n[7]);
    const uint8_t *w = port.WWN;
    scfxPrint("Port Name                      : %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3],
              w[4], w[5], w[6], w[7]);
    // The ENode MAC line appears only for types 15 and 17.
    if (trc == 15 || trc == 17) {
        uint8_t mac[6] = {};
        GetDeviceMacAddress(d, mac);
        scfxPrint("ENode MAC Address              : %02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3],
                  mac[4], mac[5]);
    }
    scfxPrint("Port ID                        : %02x:%02x:%02x", port.PortID[0], port.PortID[1], port.PortID[2]);
    const AdapterEntry *entry = FindAdapterInAdapterListBySDMDevice(d);
    // A port without an adapter entry shows "Unknown". Otherwise at most 31 characters of the
    // entry's serial are shown.
    const std::string serial = entry ? field_text(entry->SerialNumber).substr(0, 31) : "Unknown";
    scfxPrint("Serial Number                  : %s", serial.c_str());
    scfxPrint("Driver Version                 : %s", cleaned(node.DriverVersion).c_str());

    const std::string rom = option_rom_text(d);
    // Selects the two-part format for the FCode version below; EFI is always two-part.
    const bool two_part_boot = Get4GbAnd8GbTRCType(d) >= 1;
    // On an "ia64" host the line is EFI or BIOS. Elsewhere it is FCode when isFcodeVersion accepts
    // the option-ROM text, else BIOS.
    if (isHostSystemType("ia64")) {
        if (two_part_boot)
            scfxPrint("EFI Version                    : %s", flash_version(d, 0x2, node.BIEfiVersion, true).c_str());
        else
            scfxPrint("BIOS Version                   : %s", rom.c_str());
    } else if (isFcodeVersion(rom.c_str())) {
        scfxPrint("FCode Version                  : %s", rom.c_str());
    } else {
        scfxPrint("BIOS Version                   : %s", rom.c_str());
    }
    // For types above 24, a running MPI version containing "255.255", such as 255.255.0, prints
    // "Not Running".
    if (trc > 24) {
        std::string mpi = fmt_version3(node.MpiFwVersion);
        std::string lowered = mpi;
        strtolower(lowered.data());
        if (lowered.find("255.255") != std::string::npos) mpi = "Not Running";
        scfxPrint("Running MPI Firmware Version   : %s", mpi.c_str());
        scfxPrint("Running PEP Firmware Version   : %s", fmt_version3(node.PepFwVersion).c_str());
    }
    scfxPrint("Firmware Version               : %s", cleaned(node.FirmwareVersion).c_str());
    // The thresholds nest: above 4 adds flash BIOS, FCode and EFI; above 7 adds flash firmware;
    // above 24 adds flash MPI and PEP.
    if (trc > 4) {
        // The BIOS text is capped at 63 characters on this line only.
        scfxPrint("Flash BIOS Version             : %.63s", rom.c_str());
        scfxPrint("Flash FCode Version            : %s",
                  flash_version(d, 0x4, node.BIFCodeVersion, two_part_boot).c_str());
        scfxPrint("Flash EFI Version              : %s", flash_version(d, 0x2, node.BIEfiVersion, true).c_str());
    }
    if (trc > 7)
        scfxPrint("Flash Firmware Version         : %s", flash_version(d, 0x1, node.BIFwVersion, false).c_str());
    if (trc > 24) {
        scfxPrint("Flash MPI Firmware Version     : %s", flash_version(d, 0x20, node.BIMpiFwVersion, false).c_str());
        scfxPrint("Flash PEP Firmware Version     : %s", flash_version(d, 0x40, node.BIPepFwVersion, false).c_str());
    }
    scfxPrint("Actual Connection Mode         : %s", connection_mode_text(port.ConnectionMode));
    ZELKLogMessage(ZELK_MSG_DEBUG, "PortSpeed=0x%x", port.PortSpeed);
    scfxPrint("Actual Data Rate               : %s", PortSpeedText(port.PortSpeed));
    scfxPrint("Supported Speed(s)             : %s", SupportedSpeedText(d).c_str());
    scfxPrint("Device TRC ID                  : TRC%04x", chip.DeviceID);
    if (trc > 14) scfxPrint("Chip Revision                  : %s", GetFCChipVersionMappingStr(chip.ChipType, trc));
    scfxPrint("PortType (Topology)            : %s", topology_text(port.ConnectionMode));
    scfxPrint("Target Count                   : %d", static_cast<int>(d->TargetList.count));
    scfxPrint("PCI Bus Number                 : %d", chip.PciBusNumber);
    // PciSlotNumber holds the device in bits 3–7 and the function in bits 0–2, so 0x1A gives
    // device 3, function 2.
    scfxPrint("PCI Device Number              : %d", (chip.PciSlotNumber >> 3) & 0x1f);
    scfxPrint("Function Number                : %d", chip.PciSlotNumber & 0x7);
    // The subsystem IDs come from the port's current NVRAM through core_trc, not from the chip
    // record.
    const uint32_t ssvid =
            core_trc->get_variable_value(d->DeviceHandle, d->DeviceCurrentNVRAM, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    const uint32_t ssdid =
            core_trc->get_variable_value(d->DeviceHandle, d->DeviceCurrentNVRAM, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    scfxPrint("Subsystem Vendor ID            : 0x%04x", ssvid);
    scfxPrint("Subsystem Device ID            : 0x%04x", ssdid);
    if (isPCIExpressHBA(d)) {
        char text[32];
        // Width is taken from bits 4–9 and speed from bits 0–3 of the link capability and status
        // values. For example, 0x83 gives width 8 and speed code 3.
        GetPCIWidthString((chip.PcieLinkCap >> 4) & 0x3f, text);
        scfxPrint("PCIe Max Bus Width             : %s", text);
        GetPCIWidthString((chip.PcieLinkStat >> 4) & 0x3f, text);
        scfxPrint("PCIe Negotiated Width          : %s", text);
        GetPCISpeedString(chip.PcieLinkCap & 0xf, text);
        scfxPrint("PCIe Max Bus Speed             : %s", text);
        GetPCISpeedString(chip.PcieLinkStat & 0xf, text);
        scfxPrint("PCIe Negotiated Speed          : %s", text);
    }
    // The status buffer here is 64 bytes, while "/l" passes 32.
    char status[64] = "";
    GetAdapterStatus(d, status, sizeof status);
    scfxPrint("HBA Status                     : %s", status);
    return 0;
}

int32_t DisplayAllHBAInformation() {
    SDMDeviceList *list = ListedPortsOrNotFound();
    if (!list) return kNoAdapter;
    // Each port's result is ignored, so a non-empty list always returns 0.
    for (SDMDevice *d = list->firstDevice; d; d = d->next) PrintHBAGenInfos(d);
    return 0;
}
