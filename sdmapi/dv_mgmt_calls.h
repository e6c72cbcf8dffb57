// Management calls on one adapter port: the beacon, firmware dumps,
// transceiver data and I2C access, the per-target link rate, the Vorda bridge
// chip, NPIV virtual ports, the board temperature, SerDes parameters and
// registers, and the firmware trace buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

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

// Records of the remote-port, lockdown, NVMe and congestion calls.
#pragma pack(push, 1)

// The port's lockdown record (64 bytes).
struct SYSTEM_MPI_LOCKDOWN_INFO {
    uint32_t ConfigDisableFlags;
    uint32_t FwUpdateDisableFlags;
    uint32_t MpiDisableFlags;
    uint32_t LockdownSupport;  // 0x1 configuration, 0x2 firmware update, 0x4 MPI lockdown supported
};
struct SYSTEM_LOCKDOWN_INFO {
    uint8_t Signature[4];
    SYSTEM_MPI_LOCKDOWN_INFO MPIFwLockdown;
    uint32_t TRCFwLockdown;  // 0: the running firmware has no lockdown support
    uint8_t Reserved[40];
};

// Congestion-management request: Controls 4 sets the port profile, 8 reads it.
struct SCMRPORTPROFILE {
    uint8_t SCMRControlFlags;
    uint8_t SCMRProfile;
    uint8_t Reserved[6];
};
struct SCMHOSTCONFIG {
    uint8_t Controls;
    SCMRPORTPROFILE Profile;
    uint8_t Reserved[15];
};

// The identity of an NVMe controller.
struct NVMETGTINFO {
    uint16_t VendorId;
    uint16_t SubvendorId;
    uint8_t Serial[20];
    uint8_t Model[40];
    uint8_t FWRevision[8];
    uint8_t IEEE_OUI[3];
    uint8_t Reserved0;
    uint16_t Reserved1;
    uint16_t ControllerNumber;
    uint8_t FruGUID[16];
    uint8_t NQN[256];
    uint8_t Reserved[672];
};

#pragma pack(pop)

static_assert(sizeof(SYSTEM_LOCKDOWN_INFO) == 64);
static_assert(offsetof(SYSTEM_LOCKDOWN_INFO, MPIFwLockdown) == 4);
static_assert(offsetof(SYSTEM_LOCKDOWN_INFO, TRCFwLockdown) == 20);
static_assert(sizeof(SCMHOSTCONFIG) == 24 && offsetof(SCMHOSTCONFIG, Profile) == 1 &&
              offsetof(SCMHOSTCONFIG, Reserved) == 9);
static_assert(sizeof(NVMETGTINFO) == 1024 && offsetof(NVMETGTINFO, NQN) == 96);

// The remote-port list: a header and PortCount entries after it. PortCount is
// the buffer's capacity on the way in and the number of entries on the way out.
struct RPORTENTRY {
    uint8_t RemotePID[4];  // 24-bit port ID in the first three bytes
    uint32_t InitiatorMode : 1;
    uint32_t TargetMode : 1;
    uint32_t TypeNvme : 1;
    uint32_t TypeFcp : 1;
    uint32_t SecureDevice : 1;
    uint32_t Online : 1;
    uint32_t Reserved0 : 26;
    uint8_t RemoteWWPN[8];
    uint8_t RemoteWWNN[8];
    uint8_t Reserved1[8];
    uint32_t AuthState;  // SDMGT_AUTH_*
    uint32_t AuthFailCnt;
    uint32_t AuthSuccessCnt;
    uint8_t Reserved2[20];
};
struct RPORTINFO {
    uint16_t PortCount;
    uint16_t PortTotal;
    uint8_t Version;
    uint8_t Pad[3];
    uint8_t Reserved[24];
    RPORTENTRY Ports[1];
};
enum SDMGT_AUTHENTICATION_STATES : uint32_t {
    SDMGT_AUTH_NA = 0,
    SDMGT_AUTH_NEEDED = 1,
    SDMGT_AUTH_PENDING = 2,
    SDMGT_AUTH_FAIL = 3,
    SDMGT_AUTH_SUCCESS = 4,
    SDMGT_AUTH_TERMINATE = 5,
    SDMGT_AUTH_UNKNOWN = 6,
};
static_assert(sizeof(RPORTENTRY) == 64 && offsetof(RPORTENTRY, RemoteWWPN) == 8 &&
              offsetof(RPORTENTRY, AuthState) == 32);
static_assert(offsetof(RPORTINFO, Ports) == 32);

// The secure-port list (at most 255 entries); entries start at the next 8-byte
// boundary after the header.
struct SECUREPORTENTRY {
    uint8_t RemotePID[4];
    uint8_t RemoteWWPN[8];
    uint8_t RemoteType;   // 1 target, 2 initiator
    uint8_t RemoteState;  // 0 bad, 1 good
    uint8_t AuthState;
    uint8_t Version;
    uint8_t SrcPID[4];
    uint8_t Reserved0[4];
    uint64_t Reserved1[2];
    uint8_t Reserved[32];
};
struct SECUREPORTINFO {
    uint8_t PortCount;
    uint8_t Version;
    uint8_t Pad[3];
    uint8_t Reserved[28];
    SECUREPORTENTRY Ports[1];
};
static_assert(sizeof(SECUREPORTENTRY) == 72 && offsetof(SECUREPORTENTRY, SrcPID) == 16);
static_assert(offsetof(SECUREPORTINFO, Ports) == 40);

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

// Congestion counters of a port or of a target.
struct SCMSTATISTICS {
    uint64_t CongestionAlarm;
    uint64_t CongestionWarning;
    uint64_t ClearedCongestion;
    uint64_t ThrottledDown;
    uint64_t ThrottledUp;
    uint64_t ReturnedBusy;
    uint64_t BottomedOut;
    uint64_t LinkFailureCount;
    uint64_t LinkUnknownEvent;
    uint64_t LossOfSyncCount;
    uint64_t LossOfSignalCount;
    uint64_t PrimitiveSeqProtocolErrorCount;
    uint64_t InvalidTransmissionWordCount;
    uint64_t InvalidCRCCount;
    uint64_t LinkDeviceSpecificEvent;
    uint64_t DeliveryFailureUnknown;
    uint64_t DeliveryTimeout;
    uint64_t DeliveryUnableToRoute;
    uint64_t DeliveryFailureDeviceSpecific;
    uint64_t PeerCongestionClear;
    uint64_t PeerCongestionLostCredit;
    uint64_t PeerCongestionCreditStall;
    uint64_t PeerCongestionOversubscription;
    uint64_t PeerCongestionDeviceSpecific;
    uint64_t PUNClear;
    uint64_t PUNCount;
    uint64_t LinkUncorrectableFECCount;
    uint64_t Reserved[37];
};
static_assert(sizeof(SCMSTATISTICS) == 512);

// The remote-port and secure-port replies as the driver gives them, into the
// caller's list: 0, 0x20000072 with the driver's count in PortCount when the
// caller's list (its PortCount and its byte size, whichever holds fewer) is
// too short, or 0x20000075 for a reply whose count runs past its own buffer.
SD_UINT32 dvm_remote_ports_from_reply(std::span<const uint8_t> reply, RPORTINFO *info, uint32_t size);
SD_UINT32 dvm_secure_ports_from_reply(std::span<const uint8_t> reply, SECUREPORTINFO *info, uint32_t size);

// Bytes of the driver's list replies, and the entries they hold.
constexpr uint32_t DV_RPORT_REPLY_SIZE = 31264;
constexpr uint32_t DV_RPORT_REPLY_PORTS = 512;
constexpr uint32_t DV_SECURE_REPLY_SIZE = 12065;
constexpr uint32_t DV_SECURE_REPLY_PORTS = 256;

SD_UINT32 SDGetSecurePortInfo(int Device, DESTINATIONADDRESS *pSourceAddr, SECUREPORTINFO *pPortInfo,
                              SD_UINT32 PortInfoSize);
SD_UINT32 SDGetRemotePortInfo(int Device, DESTINATIONADDRESS *pSourceAddr, RPORTINFO *pTgtInfo,
                              SD_UINT32 TgtInfoSize);
SD_UINT32 SDGetAdapterLockdownState(int Device, SD_UINT16 HbaDevPortNum, SYSTEM_LOCKDOWN_INFO *pSystemLockdownInfo);
SD_UINT32 SDGetNVMeTargetInfo(int Device, DESTINATIONADDRESS *pTargetAddr, NVMETGTINFO *pNvmeTgt);
SD_UINT32 SDGetNVMeHostInfo(int Device, SD_UINT16 HbaDevPortNum, NVMEHOSTINFO *pNvmeHost);
SD_UINT32 SDGetSCMStatistics(int Device, SD_UINT16 HbaDevPortNum, SCMSTATISTICS *pSCMStatistics);
SD_UINT32 SDGetPortSCMStatisticsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                                   SCMSTATISTICS *pSCMStatistics);
SD_UINT32 SDGetPortSCMStatsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                              STATISTICS *pStatistics);
SD_UINT32 SDSendSCMMgmt(int Device, SD_UINT16 HbaDevPortNum, SCMHOSTCONFIG *pConfig);
