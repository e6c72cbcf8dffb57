// The public calls that open and close adapters and report the API version.
#pragma once

#include "sdmapi/dv_types.h"

// Loads the API on the first call; *Device receives the port's API handle.
SD_UINT32 SDOpenDevice(SD_UINT32 Instance, int *Device);
// Closes one open of the port; the close that leaves no port open unloads the API.
SD_UINT32 SDCloseDevice(int Device);
// Writes the version text (at most VersionSize bytes, always terminated) and
// returns the version as a number, not a status.
SD_UINT32 SDGetVersion(SD_PINT8 pVersion, SD_UINT32 VersionSize);
// Loads the API when needed; the number of ports found.
SD_UINT32 SDGetNumberOfAdapters();
