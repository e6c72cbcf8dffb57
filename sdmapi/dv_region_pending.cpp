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


SD_UINT32 SDGetVpd(int, SD_UINT16, SD_PUINT8, SD_PUINT32) {
    not_here("SDGetVpd");
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDjdxxSaveVpd(int, SD_PUINT8, SD_UINT32) {
    not_here("SDjdxxSaveVpd");
    return SDERR_VPD_UPDATE;
}
