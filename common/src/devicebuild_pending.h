// The adapter database's list calls, whose code arrives separately
// (devicebuild_pending.cpp); delete these when the database lands.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

SDMDeviceList *GetDeviceList();
SDMDevice *FindSDMAPIAdapterByWWPN(const uint8_t *wwpn);
