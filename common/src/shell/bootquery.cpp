// Boot-device and iSCSI boot queries.
#include "common/src/shell/bootquery.h"

#include <cstring>
#include <new>
#include <vector>

#include "common/core/core_device.h"
#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_sdapi.h"

namespace {

// Boot-device flags of a discovered target.
constexpr uint16_t kBootAgentFlag = 0x2;
// Is_boot_device counts a target only when this bit of TargetFlags and kBootAgentFlag of
// TargetAgentFlags are both set.
constexpr uint32_t kBootTargetFlag = 0x1;
// The flags word of port p lies at 944 + 1024 * (p - 1) of the iSCSI region.
constexpr size_t kIscsiFlagsAt = 944;
// For example, port 2's flags word starts at 944 + 1024 = 1968. Ports run only from 1 to 4, so the
// furthest read starts at 944 + 3072 = 4016 and takes two bytes.
constexpr size_t kIscsiPortStride = 1024;

// Reads one variable of the given NVRAM image through the chip-type interface and keeps only its
// low byte, so every value lies in 0 to 255.
int32_t var(const SDMDevice *pDevice, const uint8_t *nvram, uint32_t variable) {
    return static_cast<int32_t>(core_trc->get_variable_value(pDevice->DeviceHandle, nvram, variable) & 0xFF);
}

// Fills out with eight consecutive variables from first onward, one byte per 32-bit element. This
// is how the eight-byte boot names are held in HBAParameters.
void eight(const SDMDevice *pDevice, const uint8_t *nvram, uint32_t first, uint32_t (&out)[8]) {
    for (uint32_t i = 0; i < 8; ++i) out[i] = static_cast<uint32_t>(var(pDevice, nvram, first + i));
}

// A target counts as a boot device only when both boot flags are set.
bool is_boot_device(const SDMTarget *t) {
    return (t->TargetAgentFlags & kBootAgentFlag) && (t->TargetFlags & kBootTargetFlag);
}

// GetFCBootConfigInfo reads an all-zero name as no named boot target, which means the port boots
// from any device.
bool all_zero(const uint32_t (&name)[8]) {
    for (uint32_t v : name)
        if (v) return false;
    return true;
}

// Expands to the eight elements as separate arguments for the eight %02x fields of the formats
// below.
#define NAME8(n) (n)[0], (n)[1], (n)[2], (n)[3], (n)[4], (n)[5], (n)[6], (n)[7]

// The boot lines, each after `prefix`.
void print_boot_lines(const char *prefix, const HBAParameters *p) {
    // IA-64 hosts report selective login and LUN; other hosts report selectable boot and BIOS
    // enable. The alternate names are printed on both branches, so on IA-64 they show whatever the
    // caller's record held.
    if (g_bIsIA64Host) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable Selective Login= %s", prefix,
                       p->EnableSelectiveLogin ? "Enabled" : "Disabled");
        if (p->EnableSelectiveLUN)
            ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable Selective LUN: Enabled", prefix);
        else
            ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable Selective LUN= Disabled", prefix);
    } else {
        if (p->EnableSelectableBoot)
            ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable Selectable Boot: Enabled", prefix);
        else
            ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable Selectable Boot= Disabled", prefix);
        // DisableBIOS is shown inverted: a nonzero value prints Disabled.
        ZELKLogMessage(ZELK_MSG_DEBUG, "%sEnable BIOS= %s", prefix, p->DisableBIOS ? "Disabled" : "Enabled");
    }
    // One format serves all four boot names; the second argument labels the line.
    const char *const fmt = "%s%s Boot Port Name=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x";
    ZELKLogMessage(ZELK_MSG_DEBUG, fmt, prefix, "Prim", NAME8(p->BootPortName));
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sPrim LUN ID=%d", prefix, p->BootLunNumber);
    ZELKLogMessage(ZELK_MSG_DEBUG, fmt, prefix, "Alt1", NAME8(p->Alt1BootPortName));
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sAlt1 Boot LUN ID=%d", prefix, p->Alt1BootLunNumber);
    ZELKLogMessage(ZELK_MSG_DEBUG, fmt, prefix, "Alt2", NAME8(p->Alt2BootPortName));
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sAlt2 Boot LUN ID=%d", prefix, p->Alt2BootLunNumber);
    ZELKLogMessage(ZELK_MSG_DEBUG, fmt, prefix, "Alt3", NAME8(p->Alt3BootPortName));
    ZELKLogMessage(ZELK_MSG_DEBUG, "%sAlt3 Boot LUN ID=%d", prefix, p->Alt3BootLunNumber);
}

// Refreshes the first `count` targets' properties in list order; `visit`
// answers whether to stop at a target.
template <typename Visit>
SDMTarget *walk_targets(SDMDevice *pDevice, Visit &&visit) {
    // Index is the position passed to the driver. The walk stops after count targets even when the
    // chain is longer.
    uint32_t index = 0;
    for (SDMTarget *t = pDevice->TargetList.firstTarget; t && index < pDevice->TargetList.count; t = t->next, ++index) {
        // Fresh starts zeroed and is copied only when the query succeeds, so a failed query never
        // leaves a half-filled property.
        DISCTARGETPROPERTY fresh{};
        // A target the driver no longer answers for keeps what was known of it.
        if (SDGetDiscTargetProperty(pDevice->DeviceHandle, 0, index, 0, &fresh) == 0) t->DiscTargetProperty = fresh;
        // Visit sees the refreshed properties. Returning true ends the walk with that target.
        if (visit(t)) return t;
    }
    return nullptr;
}

// The iSCSI mode of this port decides: 1 for a mode from 1 to 254.
bool iscsi_boots(SDMDevice *pDevice) {
    // GetiSCSIBootConfigInfo writes the mode only when it returns 0, and the && skips the range
    // test otherwise. Modes above 4 come back clamped to 4, so in practice modes 1 to 4 count,
    // while 0 and ISCSI_MODE_NONE (255) do not.
    int32_t mode = 0;
    return GetiSCSIBootConfigInfo(pDevice, &mode) == 0 && mode >= 1 && mode <= 254;
}

// These are the chip types for which IsConfigureToBootFromSAN also asks about iSCSI boot when no
// Fibre Channel boot is found.
bool iscsi_line(int32_t trc) { return trc == 17 || trc == 21 || trc == 26; }

}  // namespace

// The model is copied into a 33-byte zeroed buffer, so a full 32-byte model with no terminator
// still prints as a string.
void PrintStructBootParamsInfo(const SDMDevice *pDevice, const HBAParameters *hbaParameters) {
    if (!pDevice || !hbaParameters) return;
    char model[33] = {};
    std::memcpy(model, pDevice->DeviceNodeProperty.Model, 32);
    ZELKLogMessage(ZELK_MSG_DEBUG, "PrintStructBootParamsInfo: Boot Device Settings of HBA %d - %s",
                   pDevice->DeviceNumber, model);
    print_boot_lines("", hbaParameters);
}

// Reads the boot fields of the chosen NVRAM image into the record and logs them. Fields that
// belong to the other host branch keep whatever the caller put there.
int32_t GetBootDeviceInfo(const SDMDevice *pDevice, HBAParameters *hbaParameters, int32_t nvramMode) {
    if (!pDevice || !hbaParameters) return 8;
    // Any nvramMode other than 1 selects the start-up image, not only 0.
    const uint8_t *nvram = nvramMode == 1 ? pDevice->DeviceCurrentNVRAM : pDevice->DeviceInitialNVRAM;
    HBAParameters &p = *hbaParameters;
    if (g_bIsIA64Host) {
        p.EnableSelectiveLogin = var(pDevice, nvram, NVRAMVarSelectiveLogin);
        p.EnableAltBootDevice = var(pDevice, nvram, NVRAMVarEnableAltBootDevice);
        p.EnableBootOrderList = var(pDevice, nvram, NVRAMVarEnableBootOrderList);
        p.EnableSelectiveLUN = var(pDevice, nvram, NVRAMVarEnableSelectiveLUN);
        p.ForceWorldLogin = var(pDevice, nvram, NVRAMVarForceWorldLogin);
        // For chip types above 7, the primary boot port name is read from the variables starting
        // at NVRAMVarBootNodeName0 and the node name is cleared. Older chips read separate port
        // and node names.
        if (CoreGetTRCType(pDevice) > 7) {
            eight(pDevice, nvram, NVRAMVarBootNodeName0, p.BootPortName);
            std::memset(p.BootNodeName, 0, sizeof p.BootNodeName);
        } else {
            eight(pDevice, nvram, NVRAMVarFcodeBootPortName0, p.BootPortName);
            eight(pDevice, nvram, NVRAMVarBootNodeName0, p.BootNodeName);
        }
        p.BootLunNumber = var(pDevice, nvram, NVRAMVarBootLUNNumber);
    } else {
        p.DisableBIOS = var(pDevice, nvram, NVRAMVarDisableBIOS);
        p.EnableSelectableBoot = var(pDevice, nvram, NVRAMVarEnableSelectableBoot);
        // The same variables serve as the primary boot port name here, and the node name is always
        // cleared.
        eight(pDevice, nvram, NVRAMVarBootNodeName0, p.BootPortName);
        p.BootLunNumber = var(pDevice, nvram, NVRAMVarBootLUNNumber);
        std::memset(p.BootNodeName, 0, sizeof p.BootNodeName);
        eight(pDevice, nvram, NVRAMVarAlt1BootPortName0, p.Alt1BootPortName);
        p.Alt1BootLunNumber = var(pDevice, nvram, NVRAMVarAlt1BootLUNNumber);
        eight(pDevice, nvram, NVRAMVarAlt2BootPortName0, p.Alt2BootPortName);
        p.Alt2BootLunNumber = var(pDevice, nvram, NVRAMVarAlt2BootLUNNumber);
        eight(pDevice, nvram, NVRAMVarAlt3BootPortName0, p.Alt3BootPortName);
        p.Alt3BootLunNumber = var(pDevice, nvram, NVRAMVarAlt3BootLUNNumber);
    }
    PrintStructBootParamsInfo(pDevice, hbaParameters);
    return 0;
}

int32_t GetAdapterBootDeviceInfo(const SDMDevice *pDevice, HBAParameters *phbaParams) {
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to find the selected adapter!");
        return 8;
    }
    uint16_t chip = 0;
    // The chip ID that isAdapterSupported fills is not used further.
    if (!isAdapterSupported(pDevice, &chip)) return 7;
    return GetBootDeviceInfo(pDevice, phbaParams, 1);
}

SDMTarget *FindTargetInTargetListByWWPN(SDMDevice *pDevice, const uint8_t *searchTargetWWN) {
    if (!pDevice || !searchTargetWWN || !pDevice->TargetList.firstTarget) return nullptr;
    return walk_targets(pDevice, [&](const SDMTarget *t) {
        return std::memcmp(t->DiscTargetProperty.PortWWN, searchTargetWWN, 8) == 0;
    });
}

// The second argument is ignored. A null device or a failed read gives 0, which looks the same as
// boot not configured.
int32_t GetFCBootConfigInfo(SDMDevice *pDevice, int32_t) {
    if (!pDevice) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Unable to find the selected adapter!");
        return 0;
    }
    HBAParameters p{};
    if (GetBootDeviceInfo(pDevice, &p, 1) != 0) return 0;
    print_boot_lines("GetFCBootConfigInfo: ", &p);
    int32_t configured = 0;
    const int32_t on = g_bIsIA64Host ? p.EnableSelectiveLogin : p.EnableSelectableBoot;
    // A named boot port counts only when that WWPN is among the discovered targets and the target
    // carries both boot flags.
    if (on && !all_zero(p.BootPortName)) {
        uint8_t wwpn[8];
        // Each element holds one byte, because var masks to 8 bits, so the narrowing loses
        // nothing.
        for (int i = 0; i < 8; ++i) wwpn[i] = static_cast<uint8_t>(p.BootPortName[i]);
        const SDMTarget *t = FindTargetInTargetListByWWPN(pDevice, wwpn);
        configured = t && is_boot_device(t);
    } else if (on) {
        if (!pDevice->TargetList.firstTarget || pDevice->TargetList.count == 0) {
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "GetFCBootConfigInfo: HBA instance %d is configured to boot from any device but no device "
                           "currently attached.",
                           pDevice->DeviceNumber);
        } else {
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetFCBootConfigInfo: HBA instance %d is configured to boot from any device.",
                           pDevice->DeviceNumber);
            configured = walk_targets(pDevice, [](const SDMTarget *t) { return is_boot_device(t); }) != nullptr;
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetFCBootConfigInfo: bIsBootDeviceConfigured=%d", configured);
    // With boot disabled the result is 0 and the target list is never walked.
    return configured;
}

int32_t GetiSCSIBootConfigInfo(SDMDevice *pDevice, int32_t *iBootMode) {
    if (!pDevice) return 8;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Only chip types 16 to 18 are asked for the iSCSI region.
    if (trc < 16 || trc > 18) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Error unsupported HBA!");
        return 7;
    }
    uint32_t size = 0;
    if (const int32_t rc = GetOptionROMRegionSize(pDevice, ISCSI_CONFIG_REGION, &size); rc != 0) return rc;
    std::vector<uint8_t> region;
    // A failed allocation of the region buffer becomes status 115 instead of an exception.
    try {
        region.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return 115;
    }
    if (const int32_t rc = getHBAOptionROMInfos(pDevice, region.data(), ISCSI_CONFIG_REGION, size); rc != 0) return rc;
    const int32_t p = GetPortIndex(pDevice);
    int32_t mode = ISCSI_MODE_NONE;
    // A port index outside 1 to 4 still returns 0, with ISCSI_MODE_NONE as the mode.
    if (p >= 1 && p <= 4) {
        dv_byte_reader r(region);
        uint16_t flags = 0;
        // A region too short for this port's flags word says nothing of its mode.
        if (!r.seek(kIscsiFlagsAt + kIscsiPortStride * static_cast<size_t>(p - 1)) || !r.u16le(flags)) return 36;
        // The mode is the high byte of the little-endian flags word. For example, 0x0203 gives
        // mode 2, and 0x0703 gives 7, which is logged and clamped to 4.
        mode = flags >> 8;
        if (mode > 4) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetiSCSIBootConfigInfo: Invalid mode  pBootInfo->ISCSIFlags = 0x%4.4x",
                           flags);
            mode = 4;
        }
    } else {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetiSCSIBootConfigInfo: physicalPort value out of range 1..4");
    }
    if (iBootMode) *iBootMode = mode;
    return 0;
}

int32_t IsConfigureToBootFromSAN(SDMDevice *pDevice, int32_t bCheckBiosParam) {
    int32_t result = 0;
    const int32_t trc = pDevice ? CoreGetTRCType(pDevice) : 0;
    // A null device or a chip type up to 14 gives 0.
    if (pDevice && trc > 14) {
        // With fewer than three ports only this port is checked: Fibre Channel first, then iSCSI
        // for the chip types of iscsi_line.
        if (GetNumberOfPortsOnThisHBA(pDevice) < 3) {
            result = GetFCBootConfigInfo(pDevice, bCheckBiosParam);
            if (!result && iscsi_line(trc)) result = iscsi_boots(pDevice);
        } else {
            char mine[32];
            GetAdapterSerialNo(pDevice, mine);
            // With three or more ports, every non-virtual port of the list that has this adapter's
            // serial number is checked, stopping at the first that boots. The iSCSI test uses this
            // port's chip type for all of them.
            for (SDMDevice *d = GetMyDeviceList()->firstDevice; d && !result; d = d->next) {
                if (isVirtualPortHBA(d)) continue;
                char serial[32];
                GetAdapterSerialNo(d, serial);
                if (std::strcmp(serial, mine) != 0) continue;
                result = GetFCBootConfigInfo(d, bCheckBiosParam) == 1 || (iscsi_line(trc) && iscsi_boots(d));
            }
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "IsConfigureToBootFromSAN: bIsCfgBootFromSAN=%d", result);
    return result;
}
