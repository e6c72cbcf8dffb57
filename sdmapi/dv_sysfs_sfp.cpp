// The transceiver data of a port from the driver's raw "sfp" attribute.
#include "sdmapi/dv_feature.h"

#include <algorithm>
#include <cstring>
#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

int32_t dvsysfs_get_sfp(int handle, dvapi_priv_database *port, uint8_t *sfp_buf, uint32_t sfp_buf_size,
                        uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_sfp: entered");
    uint32_t local = DV_EXT_NOT_FOUND;
    uint32_t *ext = pext_stat ? pext_stat : &local;
    *ext = DV_EXT_NOT_FOUND;
    if (sfp_buf)
        std::memset(sfp_buf, 0, sfp_buf_size);
    // A virtual port reads its physical port's attribute.
    const dvapi_priv_database *owner = nullptr;
    if (port && port->interface_type == DV_PORT_PHYSICAL)
        owner = port;
    else if (port && port->interface_type == DV_PORT_VIRTUAL)
        owner = port->parent;
    if (!owner || !sfp_buf)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, owner);
    if (!end || !dvsysfs_path_append(path, end, "sfp") || sysfs_path_is_file(path) != 0)
        return 0;
    *ext = DV_EXT_FAILED;
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr)
        return 0;
    if (sysfs_read_attribute(attr) == 0 && attr->value) {
        dvsysfs_trc_num("attr->len==", attr->len);
        if (attr->len < sfp_buf_size) {
            dvsysfs_trc_num("sfp overread=+", sfp_buf_size - attr->len);
        } else {
            std::memcpy(sfp_buf, attr->value, sfp_buf_size);
            *ext = DV_EXT_OK;
        }
    }
    sysfs_close_attribute(attr);
    return 0;
}
