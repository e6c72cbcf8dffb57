// The management and failover call table: the device API's calls.
#include "common/core/core_mgmt.h"

#include "sdmapi/dv_mgmt_calls.h"

namespace {

const core_mgmt_calls default_calls = {
    ISDFoGetFoCapability, ISDFoGetApiVersion, ISDFoGetFoDriverVersion, SDGetBeaconControl, SDGetNVMeHostInfo,
    SDGetNVMeTargetInfo,  SDGetRemotePortInfo, SDGetSecurePortInfo,    SDVportGetinfo,     SDGetAdapterLockdownState,
    SDSendSCMMgmt,        SDGetSFPData,        SDReadSFPData,          SDWriteSFPData,
};

}  // namespace

const core_mgmt_calls *core_mgmt = &default_calls;

const core_mgmt_calls *core_mgmt_install(const core_mgmt_calls *calls) {
    const core_mgmt_calls *prev = core_mgmt;
    core_mgmt = calls ? calls : &default_calls;
    return prev;
}
