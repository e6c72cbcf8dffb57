// Stand-ins for the services the region calls use that are being written
// elsewhere: the online-update flag, the
// VPD read, stamping and save, the FRU version update and status pulse, and
// the transceiver vendor query. Each gives its call's failure, never a
// success it did not have; delete each one when its real call lands.
//
// The region-table reload is the exception: until the table calls land it
// does what they will do with what is already here (the PCI function's own
// table, else the driver's), so that a region call finds its region.
#include <cstring>
#include <new>
#include <vector>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sderr.h"

namespace {

void not_here(const char *name) { dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": not available."); }

} // namespace

SD_UINT32 dvapi_region_reload_layout(int, dvapi_priv_database *port) {
    if (!port || !port->phy_info)
        return SDERR_UNKNOWN;
    uint16_t id = port->phy_info->device_id;
    if (dv_id_in_set(DV_SET_FLASH_LAYOUT, id) && port->phy_info->pflt_layout) {
        dvapi_publish_layout(port->phy_info->pflt_layout);
        return SDERR_SUCCESS;
    }
    if (dv_id_in_set(DV_SET_FLASH_LAYOUT, id) && dv_id_family(id) != DV_FAM_JFXX)
        return SDERR_UNKNOWN;
    std::vector<uint8_t> buf;
    try {
        buf.assign(DV_LAYOUT_BYTES, 0);
    } catch (const std::bad_alloc &) {
        return SDERR_OUT_OF_MEMORY;
    }
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_get_optrom_layout(port->oshandle, port, buf.data(), DV_LAYOUT_BYTES, &ext);
    if (ext != DV_EXT_OK)
        return SDXlateSDMErr(ext, 0);
    if (rc != 0)
        return SDERR_UNKNOWN;
    INT_OPT_ROM_LAYOUT lay{};
    std::memcpy(&lay, buf.data(), sizeof lay);
    dvapi_publish_layout(&lay);
    return SDERR_SUCCESS;
}

// The process-wide online-update flag; nothing sets it until the
// active-image-set calls land.
uint8_t ofu_enabled = 0;
bool dvapi_online_update_mode() { return ofu_enabled != 0; }

SD_UINT32 SDGetVpd(int, SD_UINT16, SD_PUINT8, SD_PUINT32) {
    not_here("SDGetVpd");
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDjdxxSaveVpd(int, SD_PUINT8, SD_UINT32) {
    not_here("SDjdxxSaveVpd");
    return SDERR_VPD_UPDATE;
}
int32_t dvapi_pulse_fru_status(int, dvapi_priv_database *, uint32_t *pext_stat) {
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    return 1;
}
int32_t dvapi_get_sfp_vendor(int, dvapi_priv_database *, uint8_t *, uint32_t *pext_stat) {
    if (pext_stat)
        *pext_stat = DV_EXT_NOT_FOUND;
    return 1;
}
