// Per-adapter routines of the display commands whose code arrives separately
// (display_pending.cpp); delete a declaration when its real one lands.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// Prints the board-configuration version line of a type 25 port: 0, or the
// read status.
int32_t DisplayPEPBrdCfgVersionFromAdapter(SDMDevice *pDevice);
