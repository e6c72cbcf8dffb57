// Chip-type classification and driver feature tests over the device-ID table.
#include "common/core/core_trc.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Linux/src/oss.h"
#include "common/core/core_imgstatus.h"
#include "common/core/core_fwsvc.h"
#include "common/core/core_runtime.h"
#include "common/core/core_util.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Same values as CORE_LOG_ERROR and CORE_LOG_DEBUG, passed to core_trc->log.
constexpr int LOG_ERROR = 3;
constexpr int LOG_DEBUG = 100;

uint32_t api_version(char *text, uint32_t size) { return SDGetVersion(text, size); }

// The port number is narrowed to SD_UINT16, so only its low 16 bits reach the call.
uint32_t port_property(int32_t handle, uint32_t port, DEVICEPORTPROPERTY *property) {
    return SDGetHbaDevicePortProperty(handle, static_cast<SD_UINT16>(port), property);
}

// Aggregate initialization is positional, so these entries must follow the order of
// core_trc_calls' members; swapping two entries of the same type would still compile.
const core_trc_calls real_calls = {api_version,        OSSGetHostInformation, GetHostInformation,
                                   SDGetVariableValue, port_property,         SDGetNVRam,
                                   OSSSleep,           CoreLogMessage,        CoreGetAdapterLockDownState,
                                   SDSetVariableValue};

// Null for a null device and for a device ID with no table row, so every row-based test below
// answers 0 for both.
const dv_device_id *row_of(const SDMDevice *pDevice) {
    return pDevice ? dv_id_find(pDevice->DeviceChipProperty.DeviceID) : nullptr;
}

// Goes through CoreGetTRCType, which can give a type even for IDs without a table row, unlike the
// row-based tests.
int32_t trc_is(const SDMDevice *pDevice, int trc) { return pDevice && CoreGetTRCType(pDevice) == trc ? 1 : 0; }

int32_t has_flag(const SDMDevice *pDevice, uint8_t flag) {
    const dv_device_id *row = row_of(pDevice);
    return row && (row->flags & flag) ? 1 : 0;
}

// Whether the host record's type text holds text; the record's field may lack a terminator.
int32_t host_type_has(const HostInformation *host, const char *text) {
    // One byte larger and zero-filled, so the copied HostType always ends in a terminator even
    // when the field is full; strstr then matches case-sensitively.
    char type[sizeof host->HostType + 1] = {};
    std::memcpy(type, host->HostType, sizeof host->HostType);
    return std::strstr(type, text) ? 1 : 0;
}

int32_t attr_bit(const SDMDevice *pDevice, unsigned bit) {
    // Bits count from 0 at the least significant end; bit 31 is the top bit of Attributes.
    return pDevice && (pDevice->DeviceDriverProperty.Attributes >> bit) & 1u ? 1 : 0;
}

int32_t ext_attr_bit(const SDMDevice *pDevice, unsigned bit) {
    return pDevice && (pDevice->DeviceDriverProperty.ExtAttributes >> bit) & 1u ? 1 : 0;
}

}  // namespace

// All outside calls in the classification and feature code go through this table, so a table
// installed with core_trc_install takes effect for each of them.
const core_trc_calls *core_trc = &real_calls;

const core_trc_calls *core_trc_install(const core_trc_calls *calls) {
    const core_trc_calls *prev = core_trc;
    // Passing null restores the built-in table; the previous table is returned so a caller can put
    // it back later.
    core_trc = calls ? calls : &real_calls;
    return prev;
}

// ---------------------------------------------------------------------------
// Chip classification

int32_t CoreGetTRCType(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    return dv_id_trc_type(pDevice->DeviceChipProperty.DeviceID);
}

int32_t CoreGetTRC4GbType(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    // Types 10 and 11 map to 1 and types 8 and 9 to 2; anything else gives 0.
    switch (CoreGetTRCType(pDevice)) {
    case 10:
    case 11:
        return 1;
    case 8:
    case 9:
        return 2;
    default:
        return 0;
    }
}

int32_t CoreGetTRC8GbType(const SDMDevice *pDevice) {
    // Only the listed rows: unlisted IDs also yield type 12 but are no 8 Gb chips.
    const dv_device_id *row = row_of(pDevice);
    // Checks the table row's own trc instead of CoreGetTRCType, so an unlisted ID is excluded even
    // though it maps to 12.
    return row && row->trc == 12 ? 1 : 0;
}

int32_t CoreGetTRC16GbType(const SDMDevice *pDevice) { return trc_is(pDevice, 24); }

int32_t CoreGetTRC32GbType(const SDMDevice *pDevice) { return has_flag(pDevice, DV_F_32GB); }

int32_t CoreGetTRC64GbType(const SDMDevice *pDevice) { return has_flag(pDevice, DV_F_64GB); }

int32_t CoreGetTRCwbxxType(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    int32_t trc = CoreGetTRCType(pDevice);
    // Types 14 to 23 map onto 1 to 10 by subtracting 13, so type 17 gives 4; other types give 0.
    return trc >= 14 && trc <= 23 ? trc - 13 : 0;
}

int32_t CoreGetCNAType(const SDMDevice *pDevice) {
    const dv_device_id *row = row_of(pDevice);
    if (!row) return 0;
    if (row->flags & DV_F_CNA) return 1;
    // The OEM row flag is not enough by itself: the device's sub-vendor ID must also match, so the
    // same chip under another sub-vendor is not counted.
    if ((row->flags & DV_F_CNA_OEM) && pDevice->DeviceChipProperty.SubVendorID == DV_VENDOR_CNA_OEM) return 1;
    return 0;
}

int32_t CoreGetTRC16GbPelkorType(const SDMDevice *pDevice) {
    // The table flag is checked first, so the NVRAM reads happen only for flagged rows; both IDs
    // come from the device's current NVRAM image, and only their low 16 bits are compared.
    if (!has_flag(pDevice, DV_F_PELKOR)) return 0;
    uint32_t ssdid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                  NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    if ((ssdid & 0xFFFF) != DV_PELKOR_SSDID) return 0;
    uint32_t ssvid = core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM,
                                                  NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    return (ssvid & 0xFFFF) == DV_VENDOR_MAKER ? 1 : 0;
}

int32_t CoreIsR7K(const SDMDevice *pDevice) { return trc_is(pDevice, 17); }

// Type 24, which CoreGetTRC16GbType also tests, counts here too.
int32_t CoreIsVarno(const SDMDevice *pDevice) { return trc_is(pDevice, 21) || trc_is(pDevice, 24) ? 1 : 0; }

int32_t CoreIsPruna(const SDMDevice *pDevice) { return trc_is(pDevice, 26); }

// Same test as CoreIsPruna: both answer 1 for type 26.
int32_t CoreIsTesko(const SDMDevice *pDevice) { return CoreIsPruna(pDevice); }

int32_t CoreIsTessark(const SDMDevice *pDevice) { return has_flag(pDevice, DV_F_TESSARK); }

int32_t CoreIsTolva(const SDMDevice *pDevice) {
    const dv_device_id *row = row_of(pDevice);
    // Type-25 rows without the Tessark flag count here directly, and every row with the Tessark
    // flag counts through CoreIsTessark, whatever its type.
    if (row && row->trc == 25 && !(row->flags & DV_F_TESSARK)) return 1;
    return CoreIsTessark(pDevice);
}

int32_t CoreIsGresk(const SDMDevice *pDevice) { return trc_is(pDevice, 27); }

// ---------------------------------------------------------------------------
// Driver and adapter features

int32_t CoreIsDriverWithSanCongMgmtSupport(const SDMDevice *pDevice) { return attr_bit(pDevice, 23); }

int32_t CoreIsDriverWithLockdownSupport(const SDMDevice *pDevice) { return attr_bit(pDevice, 25); }

int32_t CoreIsDriverWithSanCongMgmtV2Support(const SDMDevice *pDevice) { return attr_bit(pDevice, 26); }

int32_t CoreIsDriverWithSanCongMgmtProfileSupport(const SDMDevice *pDevice) {
    if (!pDevice) return 0;
    // Logs the whole Attributes word before bit 28 is tested.
    core_trc->log(LOG_DEBUG, "CoreIsDriverWithSanCongMgmtProfileSupport: Driver Attributes=0x%x",
                  pDevice->DeviceDriverProperty.Attributes);
    return attr_bit(pDevice, 28);
}

int32_t CoreIsDriverWithDPortV2Support(const SDMDevice *pDevice) { return attr_bit(pDevice, 29); }

int32_t CoreIsDriverWithVirtualLaneSupport(const SDMDevice *pDevice) { return attr_bit(pDevice, 30); }

int32_t CoreIsDriverWithIOThrottlingSupport(const SDMDevice *pDevice) { return attr_bit(pDevice, 31); }

// Tests bits of ExtAttributes, the second attribute word, not Attributes.
int32_t CoreIsDriverWithRemotePortInfoSupport(const SDMDevice *pDevice) { return ext_attr_bit(pDevice, 0); }

int32_t CoreIsDriverWithSFPFirmwareUpdateSupport(const SDMDevice *pDevice) { return ext_attr_bit(pDevice, 1); }

int32_t CoreIsBiosAvailableWithAdapter(const SDMDevice *pDevice) {
    core_trc->log(LOG_DEBUG, "CoreIsBiosAvailableWithAdapter: Enter...");
    // Read from the device record's node property, with no device call; a null device gives 0.
    int32_t bRet = pDevice && (pDevice->DeviceNodeProperty.BIValid & BIVALID_BIOS) ? 1 : 0;
    core_trc->log(LOG_DEBUG, "CoreIsBiosAvailableWithAdapter: bRet=%d", bRet);
    return bRet;
}

int32_t CoreIsEfiAvailableWithAdapter(const SDMDevice *pDevice) {
    core_trc->log(LOG_DEBUG, "CoreIsEfiAvailableWithAdapter: Enter...");
    int32_t bRet = pDevice && (pDevice->DeviceNodeProperty.BIValid & BIVALID_EFI) ? 1 : 0;
    core_trc->log(LOG_DEBUG, "CoreIsEfiAvailableWithAdapter: bRet=%d", bRet);
    return bRet;
}

// ---------------------------------------------------------------------------
// Host type

int32_t CoreIsHostSystemType(const char *text) {
    if (!text) return 0;
    // A fresh host record for each call, deleted once the query is done; a failed creation or
    // query gives 0.
    HostInformation *host = CreateNewHostInformation();
    if (!host) return 0;
    int32_t hit = 0;
    // Uses get_host_information, whereas the online-update check below uses
    // oss_get_host_information.
    if (core_trc->get_host_information(host) == 0) hit = host_type_has(host, text);
    DeleteHostInformation(host);
    return hit;
}

int32_t CoreIsHostSystemEFISupportedType() {
    // The check is case-sensitive, hence both spellings of IA64; a match on any of the three texts
    // returns 1.
    for (const char *t : {"IA64", "ia64", "Mac OS X i386"})
        if (CoreIsHostSystemType(t)) return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Online activation needs a recent enough device API

namespace {

// With digits_only set, every digit in the string is collected and other characters are skipped,
// so "v6x1" gives 61. Without it, reading stops at the first non-digit: "04.0" gives 4 and "b4"
// gives 0.
int leading_number(const char *s, bool digits_only) {
    int n = 0;
    for (; *s; ++s) {
        if (std::isdigit(static_cast<unsigned char>(*s)))
            n = n * 10 + (*s - '0');
        else if (!digits_only)
            break;
    }
    return n;
}

}  // namespace

int32_t CoreIsOnlineFlashUpdateSupportedSDMAPI() {
    HostInformation *host = CreateNewHostInformation();
    if (!host) return 0;
    if (core_trc->oss_get_host_information(host) != 0) {
        DeleteHostInformation(host);
        return 0;
    }
    // The host type is read once, and the record is freed before the version query on both paths.
    bool esx = host_type_has(host, "VMkernel");
    DeleteHostInformation(host);

    char text[128] = {};
    // 127 leaves the last byte free for the terminator forced on the next line, whatever the call
    // wrote.
    uint32_t status = core_trc->get_api_version(text, 127);
    text[sizeof text - 1] = '\0';
    // Only an empty text counts as failure; the status is logged and not otherwise checked.
    if (text[0] == '\0') {
        core_trc->log(LOG_DEBUG, "CoreIsOnlineFlashUpdateSupportedSDMAPI: SDGetVersion failed status = %lx",
                      static_cast<unsigned long>(status));
        return 0;
    }

    // First word: up to four characters before the first '.', up to four after it.
    char word[128] = {};
    char major_part[5] = {};
    char minor_part[5] = {};
    // Example: "6.04.01 build" gives the word "6.04.01", major_part "6" and minor_part "04.0"
    // (four characters at most), so major 6 and minor 4. Text without a '.' leaves minor_part
    // empty, so minor is 0.
    if (std::sscanf(text, "%127s", word) == 1) std::sscanf(word, "%4[^.].%4s", major_part, minor_part);
    int major = leading_number(major_part, true);
    int minor = leading_number(minor_part, false);

    bool supported;
    // Hosts whose type holds "VMkernel" need API 1.3 or later, others 6.4 or later; so 6.3 fails
    // and 7.0 passes.
    if (esx)
        supported = major > 1 || (major == 1 && minor >= 3);
    else
        supported = major > 6 || (major == 6 && minor >= 4);

    if (supported) {
        core_trc->log(LOG_DEBUG, "SecuredFlashUpdateEndProcess: SDOnlineActivateFlashUpdate SDMAPI supported!");
        return 1;
    }
    // The build number is not parsed and is always logged as 0.
    core_trc->log(LOG_DEBUG,
                  "SecuredFlashUpdateEndProcess: SDOnlineActivateFlashUpdate SDMAPI not supported! versionMajor = %d "
                  "versionMinor = %d  versionBuild = %d",
                  major, minor, 0);
    return 0;
}

// ---------------------------------------------------------------------------
// SAN congestion and virtual lanes

uint8_t CoreGetSanCongMgmtFabricConnectionMode(SDMDevice *pDevice) {
    uint8_t mode = 0;
    if (pDevice) {
        DEVICEPORTPROPERTY property;
        std::memset(&property, 0, sizeof property);
        // Port 0 is always queried. On success the fresh property also overwrites the device's
        // cached DevicePortProperty; on failure the cache is kept and 0 is returned.
        if (core_trc->get_port_property(pDevice->DeviceHandle, 0, &property) == 0) {
            std::memcpy(&pDevice->DevicePortProperty, &property, sizeof property);
            mode = property.ScmFabricConnectionFlags;
        }
    }
    core_trc->log(LOG_DEBUG, "CoreGetSanCongMgmtFabricConnectionMode: SCM Fabric Connection Mode=0x%x", mode);
    return mode;
}

uint8_t CoreIsAdapterVirtualLaneEnabled(SDMDevice *pDevice) {
    // Only types above 26 go on; a null device has type 0 and returns here before anything
    // dereferences it.
    if (CoreGetTRCType(pDevice) <= 26) return 0;

    // Read into a scratch image: a read that fails midway must not leave the
    // record's current image half overwritten.
    uint8_t image[SDM_NVRAM_SIZE] = {};
    uint32_t status = core_trc->get_nvram(pDevice->DeviceHandle, 0, 1, image, SDM_NVRAM_SIZE);
    if (status != 0) {
        core_trc->log(LOG_ERROR, "CoreIsAdapterVirtualLaneEnabled: SDGetNVRam() returned 0x%x (%s)", status,
                      SDGetErrorString(status));
        return 0;
    }
    // Copied only after a complete read; the validity check then runs on the record's own image.
    std::memcpy(pDevice->DeviceCurrentNVRAM, image, SDM_NVRAM_SIZE);
    if (!CoreIsValidNvram(pDevice, pDevice->DeviceCurrentNVRAM, SDM_NVRAM_SIZE)) return 0;

    uint32_t value =
        core_trc->get_variable_value(pDevice->DeviceHandle, pDevice->DeviceCurrentNVRAM, NVRAMVarEnableVirtualLane);
    uint8_t enabled = 0;
    // The variable's value is passed through CoreUnIntPtrToUnsignedChar to produce the one-byte
    // answer.
    CoreUnIntPtrToUnsignedChar(static_cast<int32_t>(value), &enabled);
    return enabled;
}

// ---------------------------------------------------------------------------
// Flash version in the optic's I2C VPD

namespace {

constexpr uint32_t kVpdRegion = 20;
constexpr uint16_t kVpdDevice = 0xA0;
constexpr uint16_t kVpdVersionAddr = 0x406;
constexpr uint16_t kVpdOptions = 0x1000;
constexpr size_t kVpdVersionSize = 36;
constexpr uint16_t kStatusDevice = 0xE0;
constexpr uint16_t kStatusReadAddr = 0;
// The status byte goes back one address above where it was read.
constexpr uint16_t kStatusWriteAddr = 1;
constexpr uint16_t kStatusOptions = 0x1001;
constexpr uint8_t kStatusCommitBit = 0x10;

}  // namespace

uint32_t CoreUpdateVersionInI2cVpdOverAll(int32_t Device, uint16_t HbaDevPortNum, const char *flashVerStr,
                                          const char *dateStr, uint32_t Region) {
    // Only region 20 is handled; any other region, or a missing or empty version, returns 0 with
    // nothing written.
    if (Region != kVpdRegion || !flashVerStr || flashVerStr[0] == '\0') return 0;

    uint16_t exitParam = 0;
    char text[kVpdVersionSize] = {};
    // Example: version "1.2" with a null date gives "V:1.2,D:,A:Y,T:M"; snprintf cuts longer text
    // to 35 characters, and all 36 bytes, trailing zeros included, are written.
    std::snprintf(text, sizeof text, "V:%s,D:%s,A:Y,T:M", flashVerStr, dateStr ? dateStr : "");
    core_trc->log(LOG_DEBUG, "CoreUpdateVersionInI2cVpdOverAll: writing \"%s\" to the optic's VPD", text);
    uint32_t status = SDWriteSFPData(Device, HbaDevPortNum, kVpdDevice, reinterpret_cast<uint8_t *>(text),
                                     kVpdVersionSize, kVpdVersionAddr, kVpdOptions, &exitParam);
    core_trc->log(LOG_DEBUG, "CoreUpdateVersionInI2cVpdOverAll: version write returned 0x%x", status);
    // A failed version write returns before the status byte is touched.
    if (status != 0) return status;

    // Clearing and then setting the status bit makes the optic take the new
    // version. A byte that could not be read is not written back.
    uint8_t statusByte = 0;
    status = SDReadSFPData(Device, HbaDevPortNum, kStatusDevice, &statusByte, 1, kStatusReadAddr, kStatusOptions,
                           &exitParam);
    core_trc->log(LOG_DEBUG, "CoreUpdateVersionInI2cVpdOverAll: status byte read returned 0x%x, byte=0x%x", status,
                  statusByte);
    if (status != 0) return status;

    // Only the commit bit is cleared; the byte's other bits are written back as they were read.
    statusByte = static_cast<uint8_t>(statusByte & ~kStatusCommitBit);
    uint32_t cleared = SDWriteSFPData(Device, HbaDevPortNum, kStatusDevice, &statusByte, 1, kStatusWriteAddr,
                                      kStatusOptions, &exitParam);
    core_trc->log(LOG_DEBUG, "CoreUpdateVersionInI2cVpdOverAll: status bit clear (0x%x) returned 0x%x", statusByte,
                  cleared);
    // Pauses through core_trc->sleep(1) between the clear and the set.
    core_trc->sleep(1);

    // The bit is set again even when clearing it failed, so the register is not
    // left cleared; that failure is still the result.
    statusByte = static_cast<uint8_t>(statusByte | kStatusCommitBit);
    status = SDWriteSFPData(Device, HbaDevPortNum, kStatusDevice, &statusByte, 1, kStatusWriteAddr, kStatusOptions,
                            &exitParam);
    core_trc->log(LOG_DEBUG, "CoreUpdateVersionInI2cVpdOverAll: status bit set (0x%x) returned 0x%x", statusByte,
                  status);
    // A failure to clear takes precedence; otherwise the status of setting the bit is returned.
    return cleared != 0 ? cleared : status;
}

uint32_t CoreHandleVersionInI2cVpdOverAll(int32_t Device, uint32_t Region, const char *FlashVerStr,
                                          const char *DateStr) {
    // Always port 0; the arguments are reordered into CoreUpdateVersionInI2cVpdOverAll's order.
    return CoreUpdateVersionInI2cVpdOverAll(Device, 0, FlashVerStr, DateStr, Region);
}
