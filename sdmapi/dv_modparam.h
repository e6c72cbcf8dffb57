// The driver's module parameters: the run-time value in sysfs and the
// module's options line in the modprobe configuration, and the Tanvor switch
// built on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_types.h"

constexpr const char *DV_MODPARAM_DIR = "/sys/module/dvfcdrv/parameters/";
constexpr const char *DV_MODPROBE_CONF = "/etc/modprobe.d/dvfcdrv.conf";
constexpr const char *DV_TANVOR_PARAM = "dv2xtanvor";

// Extended statuses of the three calls.
constexpr uint32_t DV_MODPARAM_OK = 0;
constexpr uint32_t DV_MODPARAM_FAILED = 1;
constexpr uint32_t DV_MODPARAM_NO_SUPPORT = 27;

void dvapi_set_driver_module_param(const char *param, uint32_t value, uint32_t *pext_stat);
void dvapi_get_driver_module_param(const char *param, uint32_t *pvalue, uint32_t *pext_stat);
void dvapi_set_driver_module_param_conf(const char *param, uint32_t value, uint32_t *pext_stat);

// The configuration file with `param` set to `value` on the "options dvfcdrv"
// line: its `param=` word edited in place, else appended to that line, else a
// new options line at the end. Every other line stays. False when the file
// holds no line or the options line would pass 255 characters.
bool dvapi_edit_module_conf(std::string_view file, const char *param, uint32_t value, std::string &out);

SD_UINT32 SDEnableTanvorFC(int Device, SD_UINT16 HbaDevPortNum);
SD_UINT32 SDDisableTanvorFC(int Device, SD_UINT16 HbaDevPortNum);
SD_UINT32 SDGetTanvorStatusFC(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pTanvorStatus);

// Calls that this API does not serve: each refuses with 0x20000066 and touches
// none of its arguments (SDGetVariableDescription gives no text).
SD_UINT32 SDGetDiskExtents(char *pVolume, void *pRspBuffer, SD_UINT32 RspBufferSize);
SD_UINT32 SDGetDeviceNumber(char *pVolume, void *pRspBuffer, SD_UINT32 RspBufferSize);
SD_UINT32 SDAddTargetDevice(int Device, struct DEVICEINFOENTRY *pNewDeviceEntryInfo);
SD_UINT32 SDRemoveDevice(int Device, SD_UINT8 *pPortWWN, char *pModel, SD_UINT32 Mode);
SD_UINT32 SDIsVariableReadOnly(void *pNVRam, EnumNVRAMVar parmNumber);
const char *SDGetVariableDescription(void *pNVRam, EnumNVRAMVar parmNumber);
SD_UINT32 SDGetHbaTargetLunMask(int Device, SD_UINT16 HbaDevPortNum, struct TARGETINFORMATION *pTargetInfo,
                                SD_UINT32 Mode, SD_UINT8 *pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDUpdateHbaTargetLunMask(int Device, SD_UINT16 HbaDevPortNum, struct TARGETINFORMATION *pTargetInfo,
                                   SD_UINT32 Mode, SD_UINT8 *pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDGetHbaTargetLunMaskFC(int Device, SD_UINT16 HbaDevPortNum, struct DESTINATIONADDRESS *pTargetAddr,
                                  SD_UINT32 Mode, SD_UINT8 *pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDUpdateHbaTargetLunMaskFC(int Device, SD_UINT16 HbaDevPortNum, struct DESTINATIONADDRESS *pTargetAddr,
                                     SD_UINT32 Mode, SD_UINT8 *pBuffer, SD_UINT32 BufferSize);
