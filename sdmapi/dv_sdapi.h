// The public calls that open and close adapters, report the API version and
// hand out asynchronous events.
#pragma once

#include <cstddef>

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
// ---- flash region table, active image set and online flash update ----

// One region of the public layout: the code without attribute bits, and its size.
struct SDM_OPT_ROM_REGION {
    SD_UINT32 Region;
    SD_UINT32 Size;
};
// The public layout: a record for n entries takes 8 + 8 * n bytes. On entry
// NoOfRegions says how many entries the caller's record holds.
struct SDM_OPT_ROM_LAYOUT {
    SD_UINT32 Size;
    SD_UINT32 NoOfRegions;
    SDM_OPT_ROM_REGION Region[1];
};
typedef SDM_OPT_ROM_LAYOUT *PSDM_OPT_ROM_LAYOUT;
static_assert(sizeof(SDM_OPT_ROM_REGION) == 8);
static_assert(offsetof(SDM_OPT_ROM_LAYOUT, Region) == 8);

// Which image set holds each group on a two-set adapter: 1 primary, 2
// secondary, 0 not known.
#pragma pack(push, 1)
struct SD_ACTIVE_REGIONS {
    SD_UINT8 ActiveGlobalRegions;
    SD_UINT8 ActiveBoardConfig;
    SD_UINT8 ActiveVpdNvram;
    SD_UINT8 ActiveNpivConfig01;
    SD_UINT8 ActiveNpivConfig23;
    SD_UINT8 ActiveNVMeParameters;
    SD_UINT8 Reserved[31];
};
#pragma pack(pop)
typedef SD_ACTIVE_REGIONS *PSD_ACTIVE_REGIONS;
static_assert(sizeof(SD_ACTIVE_REGIONS) == 37);

// Loads the process-wide region table for the adapter and, with pLayout,
// reports it (0x20000072 with the needed count when the record is too small).
SD_UINT32 SDGetOptionRomLayout(int Device, SD_UINT32 HbaDevPortNum, PSDM_OPT_ROM_LAYOUT pLayout);
// The active image set per region group as the driver reports it.
SD_UINT32 SDGetActiveRegions(int Device, SD_UINT32 HbaDevPortNum, PSD_ACTIVE_REGIONS pActiveRegions);
// Online flash update: the capability query sets the process's online-update
// mode; the session token is shared by every process for 900 s.
SD_UINT32 SDGetFlashUpdateCapabilities(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT64 pCapabilities);
SD_UINT32 SDSendFlashUpdateFWAttributes(int Device, SD_UINT32 HbaDevPortNum, SD_UINT64 Attributes,
                                        SD_UINT32 OutageDuration);
SD_UINT32 SDStartFlashUpdate(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT32 pToken);
SD_UINT32 SDEndFlashUpdate(int Device, SD_UINT32 HbaDevPortNum, SD_UINT32 Token);
SD_UINT32 SDOnlineActivateFlashUpdate(int Device, SD_UINT32 HbaDevPortNum);
