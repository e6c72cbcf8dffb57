// Services around the newest adapter families: PLDM firmware packages that
// wrap a multiboot image, the adapter's lockdown state, the congestion
// management profile, the transceiver's identity page and the transceiver
// firmware file check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/core_mgmt.h"
#include "common/core/sdm_device.h"

// ---------------------------------------------------------------------------
// PLDM firmware package header, as far as it is read.
#pragma pack(push, 1)
struct PLDMPackageHeader {
    uint8_t PackageHeaderIdentifier[16];
    uint8_t PackageHeaderFormatRevision;
    uint16_t PackageHeaderSize;  // bytes before the wrapped image
    uint8_t PackageReleaseDateTime[13];
    uint16_t ComponentBitmapBitLength;
    uint8_t PackageVersionStringType;
    uint8_t PackageVersionStringLength;
    // PackageVersionString follows.
};
#pragma pack(pop)
static_assert(sizeof(PLDMPackageHeader) == 36 && offsetof(PLDMPackageHeader, PackageHeaderSize) == 17 &&
              offsetof(PLDMPackageHeader, ComponentBitmapBitLength) == 32);

// The fixed header and as much of the version string as is traced.
constexpr size_t PLDM_VERSION_TRACED = 15;
constexpr size_t PLDM_HEADER_READ = sizeof(PLDMPackageHeader) + PLDM_VERSION_TRACED;

// 1 when the buffer starts with one of the two package header identifiers,
// else 0 (also for null). The pointer forms read at most PLDM_HEADER_READ
// bytes; the caller's buffer must hold them. The span forms read only inside
// the buffer.
int32_t CoreIsPLDMFwImage(const uint8_t *pBuffer);
int32_t CoreIsPLDMFwImage(std::span<const uint8_t> pBuffer);
// PackageHeaderSize of a recognised header, else 0 (also for null). The span
// form also answers 0 when no wrapped image would follow the header inside the
// buffer, or when the size would end inside the header's own fixed fields.
uint32_t CoreGetPLDMFwImageHeaderSize(const uint8_t *pBuffer);
uint32_t CoreGetPLDMFwImageHeaderSize(std::span<const uint8_t> pBuffer);

// ---------------------------------------------------------------------------
// Lockdown: 0 with the record filled; -56 the driver does not support
// lockdown, -55 the firmware does not; -1 a null record or device.
int32_t CoreGetAdapterLockDownState(SDMDevice *pDevice, SYSTEM_LOCKDOWN_INFO *pSystemLockdownInfo);

// ---------------------------------------------------------------------------
// Congestion management (no caller in a run).
struct SCMRProfile {
    uint8_t DisableScm;   // the NVRAM's disable switch
    uint8_t ControlFlag;  // 0 the driver's profile applies, 1 the NVRAM's
    uint8_t Profile;      // 0 Monitor-Only, 1 Conservative, 2 Moderate, 3 Aggressive
    uint8_t Reserved[13];
};
static_assert(sizeof(SCMRProfile) == 16);

int32_t CoreIsUSCMFeatureEnabled(SDMDevice *pDevice);
int32_t CoreGetSCMRProfile(SDMDevice *pDevice, SCMRProfile *pScmrProfile);
int32_t CoreSetSCMRProfile(SDMDevice *pDevice, SCMRProfile *pScmrProfile);

// ---------------------------------------------------------------------------
// The transceiver's A0h identification page.
#pragma pack(push, 1)
struct SFPInfo {
    uint8_t TransceiverId;
    uint8_t TransceiverExtId;
    uint8_t Connector;
    uint8_t Transceiver[8];
    uint8_t Encoding;
    uint8_t BitRate;
    uint8_t RateID;
    uint8_t Length[6];
    uint8_t VendorName[16];
    uint8_t ExtendedCompCodes;
    uint8_t VendorOUI[3];
    uint8_t VendorPN[16];
    uint8_t VendorRev[4];
    uint8_t WaveLength[2];
    uint8_t FCSpeed2;
    uint8_t CCBase;
    uint8_t Option[2];
    uint8_t SignalingRateMax;
    uint8_t SignalingRateMin;
    uint8_t VendorSN[16];
    uint8_t DateCode[8];
    uint8_t DiagMonitoringType;
    uint8_t EnhancedOptions;
    uint8_t SFF8472Comp;
    uint8_t CheckCodeExtendedID;
    uint8_t VendorSpecific[32];
    uint8_t Reserved1[21];
    uint8_t SFPFwVer[2];
    uint8_t Reserved2[98];
    uint8_t MCUFwVer[2];
    uint8_t DSPFwVer[3];
    uint8_t Reserved3[2];
};
#pragma pack(pop)
static_assert(sizeof(SFPInfo) == 256 && offsetof(SFPInfo, VendorName) == 20 && offsetof(SFPInfo, VendorPN) == 40 &&
              offsetof(SFPInfo, VendorRev) == 56 && offsetof(SFPInfo, VendorSN) == 68 &&
              offsetof(SFPInfo, DateCode) == 84 && offsetof(SFPInfo, SFPFwVer) == 149 &&
              offsetof(SFPInfo, MCUFwVer) == 249 && offsetof(SFPInfo, DSPFwVer) == 251);

// Reads both EEPROM pages and hands back the A0h page when bit 0 or 1 of
// uDataAddr asks for it (a cleared page otherwise). 0; -1 no device, a failed
// read or a null record; -17 out of memory. (No caller in a run.)
int32_t CoreGetSFPModuleInfo(SDMDevice *pDevice, SFPInfo *pSfpModuleInfo, uint32_t uDataAddr);

// ---------------------------------------------------------------------------
// Transceiver firmware file: a 256-byte header, then the firmware data.
struct SFPFwHeader {
    char ProductID[20];  // not terminated
    char VendorPN[16];   // not terminated
    uint32_t DataLen;
    uint8_t BootFWVer;
    uint32_t CheckSum;  // CRC-32 of the data after the header
    uint32_t StartAddr;
    uint32_t InstanceLength;
    uint8_t FileType;
};
constexpr size_t SFP_FW_HEADER_SIZE = 256;

// The header's fields (multi-byte ones big-endian in the file); false for a
// buffer shorter than the header.
bool core_read_sfp_fw_header(std::span<const uint8_t> file, SFPFwHeader &header);
// The checks of a firmware file held in memory: 0; -1 a file of the header's
// size or less, or a part number that does not match; -22 checksum mismatch.
int32_t core_check_sfp_firmware(std::span<const uint8_t> file, const char *pVendorPN);
// 0, -1 (no file name, too short, part number), -18 (file not readable), -22
// (checksum), -23 (a transceiver vendor whose firmware is not updated).
// (No caller in a run.)
int32_t CoreValidateSFPFirmwareFile(const char *pImageFile, uint32_t uVendorId, const char *pVendorPN);
