// Defaults of the management and failover call table.
#include "common/core/core_mgmt.h"

#include "sdmapi/dv_types.h"

namespace {

// Until the device API's management calls land each answers as the API does
// for a command it does not serve, and writes nothing, so no caller takes a
// default for an answer.
uint32_t no_beacon_control(int, uint32_t *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_nvme_host_info(int, uint16_t, NVMEHOSTINFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_nvme_target_info(int, DESTINATIONADDRESS *, NVMETGTINFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_remote_port_info(int, DESTINATIONADDRESS *, RPORTINFO *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_secure_port_info(int, DESTINATIONADDRESS *, SECUREPORTINFO *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_vport_info(int, uint32_t, VPORT_INFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_lockdown_state(int, uint16_t, SYSTEM_LOCKDOWN_INFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_scm_mgmt(int, uint16_t, SCMHOSTCONFIG *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_sfp_pages(int, uint16_t, uint8_t *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_sfp_data(int, uint16_t, uint16_t, uint8_t *, uint32_t, uint16_t, uint16_t, uint16_t *) {
    return SDERR_NOT_SUPPORTED;
}

uint32_t no_priv_stats(int, uint16_t, uint8_t *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_lun_qos_enable(int, uint16_t, uint8_t *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_lun_qos(int, uint16_t, SD_LUN_QOS *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_els_passthru(int, uint16_t, DESTINATIONADDRESS *, uint8_t *, uint32_t, uint8_t *, uint32_t *, uint32_t) {
    return SDERR_NOT_SUPPORTED;
}
uint32_t no_els_echo(int, uint16_t, DESTINATIONADDRESS *, uint8_t *, uint32_t, uint8_t *, uint32_t *) {
    return SDERR_NOT_SUPPORTED;
}
uint32_t no_fw_dump(int, uint16_t, uint8_t *, uint32_t *) { return SDERR_NOT_SUPPORTED; }

const core_mgmt_calls default_calls = {
    ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion, no_beacon_control, no_nvme_host_info,
    no_nvme_target_info, no_remote_port_info, no_secure_port_info, no_vport_info,     no_lockdown_state,
    no_scm_mgmt,         no_sfp_pages,      no_sfp_data,          no_sfp_data,

    ISDFoGetSysParams, ISDFoSetSysParams, no_priv_stats, no_lun_qos_enable, no_lun_qos, no_lun_qos,
    no_els_passthru, no_els_echo, no_fw_dump, no_fw_dump,

    // also added by target discovery
    ISDFoGetPaths,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
