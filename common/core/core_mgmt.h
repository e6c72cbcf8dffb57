// The device API's management and failover calls that the core library and the
// shell make through a table: the NVMe target identity, virtual ports, lockdown,
// congestion management, the transceiver pages, target and LUN discovery, the
// fabric, QoS, statistics and dump services. The public records they carry are
// the API's (sdmapi/dv_mgmt_calls.h). The other device API calls are made
// directly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/sdm_device.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_hbafeature.h"
#include "sdmapi/dv_mgmt_calls.h"

// ---------------------------------------------------------------------------
// Each entry has the device API call's arguments and result; the table in
// force holds the device API's calls. Tests install their own over devices
// they build by hand, with no simulated adapter behind the handle, and script
// each entry's answers there. But for the ELS size below, none of these
// answers is beyond the simulator: its ioctl driver answers the failover layer (parameters, targets, LUNs,
// paths), LUN QoS, private statistics and firmware dumps, its bsg driver the
// lockdown record, its fabric the ELS requests, and each takes a script per
// command; an entry goes once its tests run over it. The transceiver pages
// are a direct call (the simulator answers them from the optic's I2C pages).
struct core_mgmt_calls {
    // SDGetNVMeTargetInfo: the virtual-port query's NVMe target.
    uint32_t (*get_nvme_target_info)(int device, DESTINATIONADDRESS *target, NVMETGTINFO *info);
    // SDVportGetinfo: the device build's virtual ports.
    uint32_t (*vport_get_info)(int device, uint32_t vp_id, VPORT_INFO *info);
    // SDGetAdapterLockdownState, SDSendSCMMgmt: the firmware services'
    // lockdown record and congestion-management profile.
    uint32_t (*get_lockdown_state)(int device, uint16_t port, SYSTEM_LOCKDOWN_INFO *info);
    uint32_t (*send_scm_mgmt)(int device, uint16_t port, SCMHOSTCONFIG *config);

    // Target and LUN discovery and the configuration save. Each entry bears
    // the name of the device API call it stands for; the failover entries and
    // the feature list are those calls.
    uint32_t (*SDGetHbaSupportedFeatureList)(int device, FEATURE_GET_LIST *list);
    uint32_t (*ISDFoGetLunData)(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list,
                                uint16_t persistent);
    uint32_t (*ISDFoSetLunData)(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list,
                                uint16_t persistent);
    uint32_t (*ISDFoGetTargetData)(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                                   uint16_t persistent);
    uint32_t (*ISDFoSetTargetData)(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                                   uint16_t persistent);
    uint32_t (*ISDFoGetPaths)(int handle, FOGETPATHS *query, FOPATHSINFO *paths, uint16_t reserved);

    // The fabric, QoS, statistics and dump services.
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
    // way in and the answer's on the way out. The pass-through is kept: the
    // link diagnostics' test answers a size beyond the caller's buffer, which
    // the API never reports.
    uint32_t (*send_els_passthru)(int device, uint16_t port, DESTINATIONADDRESS *target, uint8_t *req,
                                  uint32_t req_size, uint8_t *resp, uint32_t *resp_size, uint8_t opcode);
    uint32_t (*send_els_echo)(int device, uint16_t port, DESTINATIONADDRESS *target, uint8_t *req, uint32_t req_size,
                              uint8_t *resp, uint32_t *resp_size);
    // SDGetFwDump, SDGetMPIFwDump: *size as for the ELS answers.
    uint32_t (*get_fw_dump)(int device, uint16_t port, uint8_t *buffer, uint32_t *size);
    uint32_t (*get_mpi_fw_dump)(int device, uint16_t port, uint8_t *buffer, uint32_t *size);
};

// The failover records as the discovery fills them: 256 targets of 4096 LUN
// bytes, 256 summary entries, 4096 current-path indexes and 256 paths.
static_assert(sizeof(FOLUNDATALIST) == 32 + 256 * 4128);
static_assert(sizeof(FOPORTSUMMARYLISTBUFFER) == 32 + 256 * 32);
static_assert(sizeof(FOGETPATHS) == 36);
static_assert(offsetof(FOPATHSINFO, PathEntry) == 40 + 4096 && sizeof(FOPATHSINFO) == 40 + 4096 + 256 * 28 + 16);
static_assert(sizeof(FEATURE_GET_ENTRY) == 88 && offsetof(FEATURE_GET_LIST, Entry) == 4);

// The table in force; never null.
extern const core_mgmt_calls *core_mgmt;
// Installs a table (null restores the defaults); returns the previous one.
const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls);
