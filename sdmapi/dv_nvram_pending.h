// LATER: calls of the region-table, active-set, region-writer and firmware
// property code that the NVRAM and VPD calls use. Their own declarations come
// with them; this header and its stand-ins go then.
#pragma once

#include "sdmapi/dv_types.h"

// Region table.
struct SDM_OPT_ROM_REGION {
    SD_UINT32 Region;
    SD_UINT32 Size;
};
struct SDM_OPT_ROM_LAYOUT {
    SD_UINT32 Size;
    SD_UINT32 NoOfRegions;
    SDM_OPT_ROM_REGION Region[1];
};
SD_UINT32 SDGetOptionRomLayout(int Device, SD_UINT32 HbaDevPortNum, SDM_OPT_ROM_LAYOUT *pLayout);

// Active image set per region group: 1 primary, 2 secondary, 0 not known.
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
static_assert(sizeof(SD_ACTIVE_REGIONS) == 37);
SD_UINT32 SDGetActiveRegions(int Device, SD_UINT32 HbaDevPortNum, SD_ACTIVE_REGIONS *pActiveRegions);

// Region writer.
SD_UINT32 SDUpdateOptionRomEx2(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Region);

// Firmware property.
struct FIRMWAREPROPERTY {
    SD_UINT8 Version[32];
    SD_UINT32 Attributes;
    SD_UINT32 AttributesExtended;
    SD_UINT16 Reserved[31];
};
SD_UINT32 SDGetHbaDeviceFirmwareProperty(int Device, FIRMWAREPROPERTY *pProperty);
