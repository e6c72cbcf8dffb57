// Core services whose code arrives separately (stand-ins in core_pending.cpp).
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// Writes an NVRAM image: 50 written, 51 written and in force, -1 or -53 failed.
int32_t CoreUpdateNVRam(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t bufSize, uint32_t uActivate);
