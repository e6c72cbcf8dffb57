// The device API's management and failover calls that the core library and the
// shell make (failover capability and versions, beacon, NVMe identities, remote
// and secure ports, virtual ports, lockdown, congestion management, transceiver
// access), with the public records they carry. They go through one table so
// tests can answer them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/sdm_device.h"
#include "sdmapi/dv_failover.h"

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

// The transceiver's two EEPROM pages, A0h first.
struct SD_SFP_DATA {
    uint8_t SFPDataA0[256];
    uint8_t SFPDataA2[256];
};

// One virtual port of a physical port.
struct VPORT_INFO {
    uint32_t free;
    uint32_t used;
    uint32_t id;
    uint32_t state;  // 1 online, 0 offline
    uint32_t bound;
    uint8_t wwnn[8];
    uint8_t wwpn[8];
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
static_assert(sizeof(SD_SFP_DATA) == 512);
static_assert(sizeof(VPORT_INFO) == 36 && offsetof(VPORT_INFO, wwnn) == 20);
static_assert(sizeof(NVMETGTINFO) == 1024 && offsetof(NVMETGTINFO, NQN) == 96);

// One target's per-LUN QoS block as SDGetLunQos and SDSetLunQos carry it.
#pragma pack(push, 1)
struct SD_LUN_QOS {
    uint8_t WWPN[8];
    uint8_t Reserved[8];
    uint8_t LunQosData[256];
};
#pragma pack(pop)
static_assert(sizeof(SD_LUN_QOS) == 272 && offsetof(SD_LUN_QOS, LunQosData) == 16);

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

// ---------------------------------------------------------------------------
// Each entry has the device API call's arguments and result.
// The failover entries are the device API's calls. SEAM: its other management
// calls are not in the tree yet; until they are, each of those defaults answers
// 0x20000066 "Command not supported" and writes nothing, which start-up takes
// as: beacon state and NVMe identity left zero, remote- and secure-port queries
// failed (-1), lockdown not supported (-55 or -56). Replace each default by its
// call when that lands.
struct core_mgmt_calls {
    // ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion.
    uint32_t (*fo_get_capability)(int handle, uint32_t *capability);
    uint32_t (*fo_get_api_version)(char *text, uint32_t size);
    uint32_t (*fo_get_driver_version)(int handle, FODRIVERVERSION *record);
    // SDGetBeaconControl.
    uint32_t (*get_beacon_control)(int device, uint32_t *update_mode);
    // SDGetNVMeHostInfo, SDGetNVMeTargetInfo.
    uint32_t (*get_nvme_host_info)(int device, uint16_t port, NVMEHOSTINFO *host);
    uint32_t (*get_nvme_target_info)(int device, DESTINATIONADDRESS *target, NVMETGTINFO *info);
    // SDGetRemotePortInfo, SDGetSecurePortInfo: size is the buffer's in bytes.
    uint32_t (*get_remote_port_info)(int device, DESTINATIONADDRESS *source, RPORTINFO *info, uint32_t size);
    uint32_t (*get_secure_port_info)(int device, DESTINATIONADDRESS *source, SECUREPORTINFO *info, uint32_t size);
    // SDVportGetinfo.
    uint32_t (*vport_get_info)(int device, uint32_t vp_id, VPORT_INFO *info);
    // SDGetAdapterLockdownState.
    uint32_t (*get_lockdown_state)(int device, uint16_t port, SYSTEM_LOCKDOWN_INFO *info);
    // SDSendSCMMgmt.
    uint32_t (*send_scm_mgmt)(int device, uint16_t port, SCMHOSTCONFIG *config);
    // SDGetSFPData, SDReadSFPData, SDWriteSFPData.
    uint32_t (*get_sfp_data)(int device, uint16_t port, uint8_t *buffer, uint32_t size);
    uint32_t (*read_sfp_data)(int device, uint16_t port, uint16_t dev_addr, uint8_t *buffer, uint32_t size,
                              uint16_t data_addr, uint16_t options, uint16_t *exit_param);
    uint32_t (*write_sfp_data)(int device, uint16_t port, uint16_t dev_addr, uint8_t *buffer, uint32_t size,
                               uint16_t data_addr, uint16_t options, uint16_t *exit_param);

    // The fabric, QoS, statistics and dump services. The failover parameter
    // calls are the device API's; the others answer 0x20000066 and write
    // nothing until their calls land.
    // ISDFoGetSysParams, ISDFoSetSysParams.
    uint32_t (*fo_get_sys_params)(int handle, FOPARAMS *params, uint16_t mode);
    uint32_t (*fo_set_sys_params)(int handle, FOPARAMS *params, uint16_t mode);
    // SDGetPrivStats: at least 512 bytes.
    uint32_t (*get_priv_stats)(int device, uint16_t port, uint8_t *buffer, uint32_t size);
    // SDGetLunQosEnable, SDGetLunQos, SDSetLunQos (the target by the WWPN in the block).
    uint32_t (*get_lun_qos_enable)(int device, uint16_t port, uint8_t *enable);
    uint32_t (*get_lun_qos)(int device, uint16_t port, SD_LUN_QOS *qos);
    uint32_t (*set_lun_qos)(int device, uint16_t port, SD_LUN_QOS *qos);
    // SDSendElsPassThru, SDSendElsEcho: *resp_size is the buffer's size on the
    // way in and the answer's on the way out.
    uint32_t (*send_els_passthru)(int device, uint16_t port, DESTINATIONADDRESS *target, uint8_t *req,
                                  uint32_t req_size, uint8_t *resp, uint32_t *resp_size, uint32_t opcode);
    uint32_t (*send_els_echo)(int device, uint16_t port, DESTINATIONADDRESS *target, uint8_t *req, uint32_t req_size,
                              uint8_t *resp, uint32_t *resp_size);
    // SDGetFwDump, SDGetMPIFwDump: *size as for the ELS answers.
    uint32_t (*get_fw_dump)(int device, uint16_t port, uint8_t *buffer, uint32_t *size);
    uint32_t (*get_mpi_fw_dump)(int device, uint16_t port, uint8_t *buffer, uint32_t *size);

    // also added by target discovery
    uint32_t (*fo_get_paths)(int handle, FOGETPATHS *query, FOPATHSINFO *paths, uint16_t mode);
};

// The table in force; never null.
extern const core_mgmt_calls *core_mgmt;
// Installs a table (null restores the defaults); returns the previous one.
const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls);
