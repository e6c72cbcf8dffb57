// Stand-in for the boot-image version scan of the adapter flash until the
// flash, NVRAM and VPD calls over every transport land: it reads nothing, so
// the node record's boot-image versions stay unset, as for an unreadable flash.
// The file with the real scan replaces this one.
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

__attribute__((weak)) void dvsysfs_read_flash_versions(int handle, dvapi_priv_database *api_priv_data_inst,
                                                       EXT_HBA_NODE *phba_node) {
    (void)handle;
    (void)api_priv_data_inst;
    (void)phba_node;
    dvsysfs_trc("dvsysfs_read_flash_versions: flash versions not read");
}
