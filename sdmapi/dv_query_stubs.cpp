// Stand-ins until the sysfs forms they name are written. Each gives the call's
// failure, never success: the form reaches nothing (result 1, extended status
// "nothing reached"). Delete each when its real form lands.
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

// ---- pass-through ----

DV_WEAK int32_t dvsysfs_send_els_passthru2(int, dvapi_priv_database *, void *, uint32_t, void *, uint32_t *,
                                           uint32_t *pext_stat)
{
    return not_reached("dvsysfs_send_els_passthru2", pext_stat);
}

