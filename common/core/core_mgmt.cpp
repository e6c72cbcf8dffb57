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

// Target and LUN discovery.
uint32_t feature_list(int device, FEATURE_GET_LIST *list) {
    return SDGetHbaSupportedFeatureList(static_cast<uint32_t>(device), list);
}
uint32_t no_target_link_speed(int, uint16_t, uint32_t, DESTINATIONADDRESS *, uint32_t) { return SDERR_NOT_SUPPORTED; }

const core_mgmt_calls default_calls = {
    ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion, no_beacon_control, no_nvme_host_info,
    no_nvme_target_info, no_remote_port_info, no_secure_port_info, no_vport_info,     no_lockdown_state,
    no_scm_mgmt,         no_sfp_pages,      no_sfp_data,          no_sfp_data,
    // Target and LUN discovery.
    feature_list, no_target_link_speed, ISDFoGetLunData, ISDFoSetLunData, ISDFoGetTargetData, ISDFoSetTargetData,
    ISDFoGetPaths,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
