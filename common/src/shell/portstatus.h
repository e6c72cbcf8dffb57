// A port's link-state bits and status text, its chip-revision and PCIe texts,
// the driver and firmware version tests, and its lockdown mode.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// DeviceStatus bits kept here.
enum : int32_t {
    PORT_STATUS_LINK_DOWN = 0x1,
    PORT_STATUS_NO_SFP = 0x20,     // LinkState2 1
    PORT_STATUS_REASON_4 = 0x40,   // LinkState2 4
    PORT_STATUS_REASON_5 = 0x80,   // LinkState2 5
    PORT_STATUS_SFP_FAULT = 0x100, // LinkState2 6
    PORT_STATUS_DIAG_MODE = 0x200, // LinkState1 2
    PORT_STATUS_DOWN_UPDATE = 0x1000,
};

int32_t GetHBADevicePortStatus(SDMDevice *pDevice);
int32_t GetAdapterStatus(SDMDevice *pDevice, char *hbaStatus, uint32_t len);
int32_t Get4GbAnd8GbTRCType(const SDMDevice *pDevice);
const char *GetFCChipVersionMappingStr(uint32_t ChipRevision, int32_t trcType);
int32_t GetPCIWidthString(int32_t iPCIWidth, char *pPCIWidthStr);
int32_t GetPCISpeedString(int32_t iPCISpeed, char *pPCISpeedStr);
int32_t GetAdapterDescription(const SDMDevice *pDevice, char *Description, uint32_t len);
int32_t GetDeviceMacAddress(const SDMDevice *pDevice, uint8_t *pMacAddress);
int32_t isCurrDriverType(const SDMDevice *pDevice, const char *drvSubType);
int32_t isVMwareSpecificInboxDriver(const char *driverVersion);
int32_t isFcodeVersion(const char *FlashVersionString);
int32_t isFirmwareWithFECSupport(const char *pAdapterFWVersion);
int32_t isLinuxDriverWithSupportedSpeed(const char *pDriverVersion);
int32_t isEsxDriverWithSupportedSpeed(const char *pDriverVersion);
int32_t isDriverWithSupportedSpeed(const SDMDevice *pDevice);
int32_t GetSupportedDataRateSetting(const SDMDevice *pDevice, uint32_t uBit);
// uType 0 configuration, 1 firmware update, 2 MPI lockdown; the flag is 0 or 1.
int32_t GetAdapterLockdownMode(SDMDevice *pDevice, uint32_t uType, uint32_t *uLockdownMode);
int32_t isFCoELinkStatsSupport(const char *pAdapterFWVersion);

// Kept without a caller.
int32_t isSupportedBIOSVersion(const char *pBIOSVersion, int32_t iTRCType);
int32_t isWindowsServer2k8InboxDriver(const char *driverVersion);
int32_t isWindowsServerFECImplDriverVersion(const char *pDriverVersion, uint32_t versionLen);
int32_t GetAdapterPCIFunctionNumber(SDMDevice *pDevice);
// Writes the hardware-type text into acHWType (at least 32 bytes): a fixed chip
// number for two boards, else the model without its first three characters.
int32_t GetHBAHardwareType(const SDMDevice *pDevice, char *acHWType);
int32_t FindWhichTRC2GType(const SDMDevice *pDevice);
