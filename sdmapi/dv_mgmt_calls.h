// Management calls on one adapter port: the beacon, firmware dumps,
// transceiver data and I2C access, the per-target link rate, the Vorda bridge
// chip, NPIV virtual ports, the board temperature, SerDes parameters and
// registers, and the firmware trace buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_types.h"

#pragma pack(push, 1)

// The transceiver's two EEPROM pages, A0h first.
struct SD_SFP_DATA {
    uint8_t SFPDataA0[256];
    uint8_t SFPDataA2[256];
};

// One virtual port of a physical port.
struct VPORT_INFO {
    uint32_t free;   // virtual ports the physical function can still create
    uint32_t used;   // virtual ports in use
    uint32_t id;     // the virtual port's index
    uint32_t state;  // 1 online, 0 offline
    uint32_t bound;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
};

struct BOARD_TEMP {
    uint16_t IntTemp;
    uint16_t FracTemp;
    uint32_t Reserved[15];
};

#pragma pack(pop)

static_assert(sizeof(SD_SFP_DATA) == 512);
static_assert(sizeof(VPORT_INFO) == 36 && offsetof(VPORT_INFO, wwnn) == 20);
static_assert(sizeof(BOARD_TEMP) == 64);

// The per-target link rates: Gbit/s written in hexadecimal digits.
bool dvm_is_tolmex_speed(uint32_t speed);

// The trace buffer SDGetTraceBuffer needs at least.
constexpr SD_UINT32 SD_TRACE_BUFFER_SIZE = 0x30000;

SD_UINT32 SDGetBeaconControl(int Device, SD_UINT32 *pUpdateMode);
SD_UINT32 SDUpdateBeaconControl(int Device, SD_UINT32 UpdateMode);
// *BufferSize: the capacity in, the dump's length out (the needed size on 0x20000072).
SD_UINT32 SDGetFwDump(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pBuffer, SD_UINT32 *BufferSize);
SD_UINT32 SDGetMPIFwDump(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pBuffer, SD_UINT32 *BufferSize);
SD_UINT32 SDGetSFPData(int Device, SD_UINT16 HbaDevPortNum, SD_SFP_DATA *pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDReadSFPData(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 DevAddr, SD_UINT8 *pBuffer,
                        SD_UINT32 BufferSize, SD_UINT16 DataAddr, SD_UINT16 Options, SD_UINT16 *pExitParam);
SD_UINT32 SDWriteSFPData(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 DevAddr, SD_UINT8 *pBuffer,
                         SD_UINT32 BufferSize, SD_UINT16 DataAddr, SD_UINT16 Options, SD_UINT16 *pExitParam);
SD_UINT32 SDGetTargetTolmexLinkSpeed(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                                     SD_UINT32 *pTolmexLinkSpeed);
SD_UINT32 SDSetTargetTolmexLinkSpeed(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 Mode,
                                     DESTINATIONADDRESS *pTargetAddr, SD_UINT32 TolmexLinkSpeed);
SD_UINT32 SDVordaMgt(int Device, SD_UINT16 Operation, SD_VORDA_MGT *pParameters);
SD_UINT32 SDCreateVport(int Device, SD_UINT8 *vp_wwnn, SD_UINT8 *vp_wwpn, SD_UINT32 options,
                        SD_UINT32 *vport_handle);
SD_UINT32 SDDeleteVport(int Device, SD_UINT32 vp_id);
SD_UINT32 SDVportGetinfo(int Device, SD_UINT32 vp_id, VPORT_INFO *vport_info);
SD_UINT32 SDGetBoardTemp(int Device, SD_UINT16 HbaDevPortNum, BOARD_TEMP *ptemp, SD_UINT16 size);
SD_UINT32 SDReadSerdesParams(int Device, SD_UINT8 *pserdes, SD_UINT32 pserdes_size);
SD_UINT32 SDGetTraceBuffer(int Device, SD_UINT8 *buffer, SD_UINT32 *size);
SD_UINT32 SDGetFCSerDesRegister(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 SerDesRegAddr, SD_UINT16 *pData);
SD_UINT32 SDSetFCSerDesRegister(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 SerDesRegAddr, SD_UINT16 Data);
SD_UINT32 SDGetFCSerDesRegisterEx(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 SerDesRegAddr, SD_UINT32 *pData);
SD_UINT32 SDSetFCSerDesRegisterEx(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 SerDesRegAddr, SD_UINT32 Data);
