// The management and failover call table: the device API's calls.
#include "common/core/core_mgmt.h"

#include "sdmapi/dv_mgmt_calls.h"

namespace {

// Target and LUN discovery.
uint32_t feature_list(int device, FEATURE_GET_LIST *list) {
    return SDGetHbaSupportedFeatureList(static_cast<uint32_t>(device), list);
}

// Until the device API's ELS echo lands it answers as the API does for a
// command it does not serve, and writes nothing.
uint32_t no_els_echo(int, uint16_t, DESTINATIONADDRESS *, uint8_t *, uint32_t, uint8_t *, uint32_t *) {
    return SDERR_NOT_SUPPORTED;
}

const core_mgmt_calls default_calls = {
    ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion, SDGetBeaconControl, SDGetNVMeHostInfo,
    SDGetNVMeTargetInfo,  SDGetRemotePortInfo, SDGetSecurePortInfo,    SDVportGetinfo,     SDGetAdapterLockdownState,
    SDSendSCMMgmt,        SDGetSFPData,        SDReadSFPData,          SDWriteSFPData,
    // Target and LUN discovery.
    feature_list, SDSetTargetTolmexLinkSpeed, ISDFoGetLunData, ISDFoSetLunData, ISDFoGetTargetData, ISDFoSetTargetData,
    ISDFoGetPaths,
    ISDFoGetSysParams, ISDFoSetSysParams, SDGetPrivStats, SDGetLunQosEnable, SDGetLunQos, SDSetLunQos,
    SDSendElsPassThru, no_els_echo, SDGetFwDump, SDGetMPIFwDump,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
