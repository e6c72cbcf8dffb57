// The public calls that open and close adapters, report the API version and
// hand out asynchronous events.
#pragma once

#include "sdmapi/dv_types.h"

struct dvapi_priv_database; // the API's port record (sdmapi/dv_core.h)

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

// ---- Flash regions: reads, writes and activation ----
//
// Each call reloads the region table for its adapter first. HbaDevPortNum is
// not used. A write that reached the flash and whose activation failed gives
// 0x20000100: the data are in flash, the adapter has not taken them into use.

// Raw flash bytes at Offset (any port kind); the write is for physical ports.
SD_UINT32 SDGetOptionRomOffset(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Offset);
SD_UINT32 SDUpdateOptionRomOffset(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                                  SD_UINT32 Offset);
// One region, by its code.
SD_UINT32 SDGetOptionRomEx(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                           SD_UINT32 Region);
// The region writers; DisableReset nonzero asks that the adapter not be reset.
SD_UINT32 SDUpdateOptionRomEx2(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Region);
SD_UINT32 SDUpdateOptionRomEx(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                              SD_UINT32 Region);
// The whole option ROM (at least 128 KiB), keeping the adapter's boot-code
// defaults and VPD.
SD_UINT32 SDUpdateOptionRom(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDGetOptionRom(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// The internal writers: a whole image that keeps what belongs to the adapter,
// and a plain region write. region_index is not used.
SD_UINT32 SDUpdateOptionRomCommon(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region,
                                  SD_UINT32 region_index, dvapi_priv_database *port);
SD_UINT32 SDUpdateOptionRomCommonEx2(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region,
                                     SD_UINT32 region_index, dvapi_priv_database *port);

// What the transceiver firmware load reports.
struct SFP_FW_LOAD_INFO {
    SD_UINT16 Mbx1;
    SD_UINT16 Mbx2;
    SD_UINT16 SFPOriFWVer;
    SD_UINT16 SFPUpdFWVer;
};
typedef SFP_FW_LOAD_INFO *PSFP_FW_LOAD_INFO;
static_assert(sizeof(SFP_FW_LOAD_INFO) == 8);

// Loads transceiver firmware (jkxx), polling its outcome 30 s apart.
SD_UINT32 SDLoadSFPFirmware(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                            SD_UINT32 Options, PSFP_FW_LOAD_INFO pRetData);
