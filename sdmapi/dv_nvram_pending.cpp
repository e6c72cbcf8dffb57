// LATER: stand-ins for the region-table, active-set, region-writer and
// firmware property calls until they land. Each gives its call's failure,
// never success; delete this file and its header then.
#include "sdmapi/dv_nvram_pending.h"

#include "sdmapi/dv_core_trace.h"

namespace {

SD_UINT32 not_available(const char *name, SD_UINT32 status) {
    dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": not available.");
    return status;
}

} // namespace

// As for an adapter whose table cannot be had.
SD_UINT32 SDGetOptionRomLayout(int, SD_UINT32, SDM_OPT_ROM_LAYOUT *) {
    return not_available("SDGetOptionRomLayout", SDERR_UNKNOWN);
}

// As for a driver that refuses the query: the record stays cleared.
SD_UINT32 SDGetActiveRegions(int, SD_UINT32, SD_ACTIVE_REGIONS *pActiveRegions) {
    if (pActiveRegions)
        *pActiveRegions = {};
    return not_available("SDGetActiveRegions", SDERR_NOT_SUPPORTED);
}

// As for a write the transport refused: nothing is written.
SD_UINT32 SDUpdateOptionRomEx2(int, SD_UINT16, SD_PUINT8, SD_UINT32, SD_UINT32) {
    return not_available("SDUpdateOptionRomEx2", SDERR_UNKNOWN);
}

SD_UINT32 SDGetHbaDeviceFirmwareProperty(int, FIRMWAREPROPERTY *) {
    return not_available("SDGetHbaDeviceFirmwareProperty", SDERR_NOT_SUPPORTED);
}
