// Stand-ins until the sysfs forms they name are written. Each gives the call's
// failure, never success: the form reaches nothing (result 1, extended status
// "nothing reached"). Delete each when its real form lands.
#include "sdmapi/dv_query.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"

namespace {

// Shared failure path for every form below. It traces the call's name, sets the extended status
// only when a pointer is given, and returns 1.
int32_t not_reached(const char *name, uint32_t *pext_stat)
{
    // Tagged as both flow and sysfs trace, so either debug mask shows the message.
    dvtrace2(DV_DBG_FLOW | DV_DBG_SYSFS, name, ": not available.");
    // A null pointer is allowed here. dvsysfs_get_dport_aens passes one because it has no status
    // out-parameter.
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    return 1;
}

} // namespace

// A weak symbol yields at link time to any non-weak definition of the same name. Each form marked
// with this is used only when no such definition is linked in.
#define DV_WEAK __attribute__((weak))

// The unnamed parameters are ignored. Output buffers and size pointers are left untouched, so
// after a result of 1 they still hold whatever the caller put there.
DV_WEAK int32_t dvsysfs_get_dcbx_param(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_dcbx_param", pext_stat);
}

// ---- other device attributes ----

DV_WEAK int32_t dvsysfs_get_i2c(int, dvapi_priv_database *, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t *,
                                uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_i2c", pext_stat);
}

DV_WEAK int32_t dvsysfs_set_i2c(int, dvapi_priv_database *, uint16_t, uint16_t, uint16_t, uint16_t, uint8_t *,
                                uint32_t *pext_stat)
{
    return not_reached("dvsysfs_set_i2c", pext_stat);
}

DV_WEAK int32_t dvsysfs_get_serdes_params(int, dvapi_priv_database *, uint8_t *, uint32_t, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_serdes_params", pext_stat);
}

DV_WEAK int32_t dvsysfs_create_vport(int, dvapi_priv_database *, EXT_VPORT_PARAMS *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_create_vport", pext_stat);
}

DV_WEAK int32_t dvsysfs_delete_vport(int, dvapi_priv_database *, EXT_VPORT_PARAMS *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_delete_vport", pext_stat);
}

DV_WEAK int32_t dvsysfs_get_board_temp(dvapi_priv_database *, EXT_BOARD_TEMP *, uint32_t, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_board_temp", pext_stat);
}

// No extended status: the result alone says that nothing was read.
DV_WEAK int32_t dvsysfs_get_dport_aens(int, dvapi_priv_database *, uint16_t *, uint16_t *)
{
    return not_reached("dvsysfs_get_dport_aens", nullptr);
}

// "Not there": the attribute forms are never chosen.
DV_WEAK int32_t dvsysfs_is_vorda_cmd_path_exist(dvapi_priv_database *)
{
    // Answers the probe directly with 1, with no trace and no extended status, because this call
    // has no status pointer to fill.
    return 1;
}

DV_WEAK int32_t dvsysfs_vorda_reset(int, dvapi_priv_database *, VORDA_RESET *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_vorda_reset", pext_stat);
}

DV_WEAK int32_t dvsysfs_vorda_fwversion(int, dvapi_priv_database *, VORDA_GET_FW_VERSION *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_vorda_fwversion", pext_stat);
}

DV_WEAK int32_t dvsysfs_vorda_updatefw(int, dvapi_priv_database *, VORDA_UPDATE_FW *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_vorda_updatefw", pext_stat);
}

DV_WEAK int32_t dvsysfs_vorda_mgmt(int, dvapi_priv_database *, VORDA_MANAGE_INFO *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_vorda_mgmt", pext_stat);
}

// ---- firmware dumps and trace buffers ----

DV_WEAK int32_t dvsysfs_get_fw_dump(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    // The length pointer is not updated. A caller that sizes or reads its buffer from it after
    // this call sees only its own prior value.
    return not_reached("dvsysfs_get_fw_dump", pext_stat);
}

DV_WEAK int32_t dvsysfs_get_mpi_fw_dump(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_mpi_fw_dump", pext_stat);
}

DV_WEAK int32_t dvsysfs_get_fce_buffer(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_fce_buffer", pext_stat);
}

// ---- pass-through and diagnostics ----

DV_WEAK int32_t dvsysfs_diag_io(int, dvapi_priv_database *, uint8_t *, uint32_t, uint8_t *, uint32_t, uint32_t,
                                uint8_t, uint32_t *pext_stat)
{
    // Ends the same way as every other form here: result 1, and DV_EXT_NOT_FOUND written to the
    // extended status when the pointer is non-null.
    return not_reached("dvsysfs_diag_io", pext_stat);
}
