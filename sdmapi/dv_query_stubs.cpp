// Stand-ins until the sysfs identity, statistics and device-attribute queries
// and the flash-layout, serial-number and version services are written. Each
// gives its call's failure, never success: the sysfs forms reach nothing
// (result 1, extended status "nothing reached"), the services read nothing.
// They are weak, so the files with the real calls replace them one by one.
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

DV_WEAK int32_t dvsysfs_query_hbanode(int, dvapi_priv_database *, EXT_HBA_NODE *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_hbanode", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_hbaport(int, dvapi_priv_database *, EXT_HBA_PORT *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_hbaport", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_cnaport(int, dvapi_priv_database *, EXT_CNA_PORT *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_cnaport", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_discport(int, dvapi_priv_database *, uint16_t, EXT_DISC_PORT *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_discport", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_disctgt(int, dvapi_priv_database *, uint16_t, EXT_DISC_TARGET *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_disctgt", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_driver(int, dvapi_priv_database *, EXT_DRIVER *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_driver", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_fw(int, dvapi_priv_database *, EXT_FW *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_fw", pext_stat);
}
DV_WEAK int32_t dvsysfs_query_chip(int, dvapi_priv_database *, EXT_CHIP *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_query_chip", pext_stat);
}
DV_WEAK int32_t dvsysfs_get_port_statistics(int, dvapi_priv_database *, EXT_DEST_ADDR *, EXT_HBA_PORT_STAT *,
                                            uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_port_statistics", pext_stat);
}
DV_WEAK int32_t dvsysfs_get_statistics(int, dvapi_priv_database *, EXT_HBA_PORT_STAT *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_statistics", pext_stat);
}
DV_WEAK int32_t dvsysfs_get_port_summary(int, dvapi_priv_database *, uint32_t *, EXT_DEVICEDATA *, uint32_t,
                                         uint32_t *pext_stat, uint32_t *)
{
    return not_reached("dvsysfs_get_port_summary", pext_stat);
}
DV_WEAK int32_t dvsysfs_wwpn_to_scsiaddr(int, dvapi_priv_database *, uint8_t *, uint32_t, EXT_SCSI_ADDR *,
                                         uint32_t *pext_stat)
{
    return not_reached("dvsysfs_wwpn_to_scsiaddr", pext_stat);
}
DV_WEAK int32_t dvsysfs_get_dcbx_param(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *pext_stat)
{
    return not_reached("dvsysfs_get_dcbx_param", pext_stat);
}

// No flash layout table read: the function keeps no layout.
DV_WEAK uint32_t dvapi_set_option_rom_layout(int, dvapi_priv_database *)
{
    return 1;
}
// No serial number from VPD: discovery calculates one.
DV_WEAK uint32_t dvapi_get_vpd_serialnum(int, dvapi_priv_database *)
{
    return 1;
}
// Versions and the active image set stay as not read (zero).
DV_WEAK void dvapi_query_adapter_versions(int, dvapi_priv_database *) {}
DV_WEAK void dvapi_get_flash_mpi_edc_versions(int, dvapi_priv_database *) {}
DV_WEAK void dvapi_get_nic_bootcode_version(int, dvapi_priv_database *) {}
DV_WEAK void dvapi_get_active_image_set(int, dvapi_priv_database *) {}
