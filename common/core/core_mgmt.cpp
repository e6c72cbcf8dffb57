// Defaults of the management and failover call table.
#include "common/core/core_mgmt.h"

#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_types.h"

namespace {

// Until the device API's management calls land each answers as the API does
// for a command it does not serve, and writes nothing, so no caller takes a
// default for an answer.
uint32_t no_nvme_host_info(int, uint16_t, NVMEHOSTINFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_nvme_target_info(int, DESTINATIONADDRESS *, NVMETGTINFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_remote_port_info(int, DESTINATIONADDRESS *, RPORTINFO *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_secure_port_info(int, DESTINATIONADDRESS *, SECUREPORTINFO *, uint32_t) { return SDERR_NOT_SUPPORTED; }
uint32_t no_lockdown_state(int, uint16_t, SYSTEM_LOCKDOWN_INFO *) { return SDERR_NOT_SUPPORTED; }
uint32_t no_scm_mgmt(int, uint16_t, SCMHOSTCONFIG *) { return SDERR_NOT_SUPPORTED; }

const core_mgmt_calls default_calls = {
    ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion, SDGetBeaconControl, no_nvme_host_info,
    no_nvme_target_info, no_remote_port_info, no_secure_port_info, SDVportGetinfo,     no_lockdown_state,
    no_scm_mgmt,         SDGetSFPData,      SDReadSFPData,        SDWriteSFPData,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
