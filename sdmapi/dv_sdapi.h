// The public calls that open and close adapters, report the API version and
// hand out asynchronous events.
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

// A public asynchronous event: EventCode 1 LIP, 2 link up, 3 link down, 4 LIP
// reset, 5 RSCN, 6 device update, 7 driver event 0x8060, 8 D-Port diagnosis.
struct ASYNCEVENT {
    SD_UINT32 EventCode;
    SD_UINT32 Reserved[3]; // never written
};
typedef ASYNCEVENT *PASYNCEVENT;
static_assert(sizeof(ASYNCEVENT) == 16);

// Switches event delivery for the port on (registering it with the driver).
SD_UINT32 SDEnableAen(int Device);
// Switches it off; the driver registration goes only when no other process
// uses the API.
SD_UINT32 SDDisableAen(int Device);
// Drains up to 64 of the port's queued events of this process; the newest that
// fit AEventBufSize go to pAEvents, the others are lost.
SD_UINT32 SDGetAen(int Device, PASYNCEVENT pAEvents, SD_UINT32 AEventBufSize, SD_PUINT32 pAEventCount);
