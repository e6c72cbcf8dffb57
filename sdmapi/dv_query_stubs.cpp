// Stand-ins until the sysfs DCBX query, the flash layout table and the active
// image set are written. Each gives its call's failure, never success:
// the sysfs form reaches nothing (result 1, extended status "nothing reached"),
// the services read nothing. Delete each one when its real call lands.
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

// No flash layout table read: the function keeps no layout.
DV_WEAK uint32_t dvapi_set_option_rom_layout(int, dvapi_priv_database *)
{
    return 1;
}
// The active image set stays as not read (zero).
DV_WEAK void dvapi_get_active_image_set(int, dvapi_priv_database *) {}
