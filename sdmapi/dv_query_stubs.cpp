// A stand-in until the sysfs DCBX query is written. It gives the call's failure,
// never success: the sysfs form reaches nothing (result 1, extended status
// "nothing reached"). Delete it when the real call lands.
#include "sdmapi/dv_query.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"

namespace {

int32_t not_reached(const char *name, uint32_t *pext_stat)
{
    dvtrace2(DV_DBG_FLOW | DV_DBG_SYSFS, name, ": not available.");
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    return 1;
}

} // namespace

#define DV_WEAK __attribute__((weak))

DV_WEAK int32_t dvsysfs_get_dcbx_param(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_dcbx_param", pext_stat);
}

