// The driver's module parameters: the run-time value in sysfs and the
// module's options line in the modprobe configuration, and the Tanvor switch
// built on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
