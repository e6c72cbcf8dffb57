// The management and failover call table: the device API's calls.
#include "common/core/core_mgmt.h"

#include "sdmapi/dv_mgmt_calls.h"

namespace {

// Target and LUN discovery.
uint32_t feature_list(int device, FEATURE_GET_LIST *list) {
    return SDGetHbaSupportedFeatureList(static_cast<uint32_t>(device), list);
}

const core_mgmt_calls default_calls = {
    SDGetNVMeTargetInfo, SDVportGetinfo, SDGetAdapterLockdownState, SDSendSCMMgmt,
    // Target and LUN discovery.
    feature_list, ISDFoGetLunData, ISDFoSetLunData, ISDFoGetTargetData, ISDFoSetTargetData, ISDFoGetPaths,
    ISDFoGetSysParams, ISDFoSetSysParams, SDGetPrivStats, SDGetLunQosEnable, SDGetLunQos, SDSetLunQos,
    SDSendElsPassThru, SDSendElsEcho, SDGetFwDump, SDGetMPIFwDump,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
