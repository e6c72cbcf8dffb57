// The raw driver attributes of a physical port: the transceiver data ("sfp")
// and the serdes parameters ("read_serdes").
#include "sdmapi/dv_feature.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"
#include "sdmapi/dv_sysfs_other.h"

namespace {

// How an attribute whose size differs from the caller's is taken.
enum class fit {
    prefix, // at least the caller's size: its first bytes are copied
    whole,  // at most the caller's size: all of it is copied, the rest stays zero
};

// Reads the raw attribute `name` of the port's physical port into the
// caller's zeroed buffer; the extended status tells the outcome.
int32_t raw_attr(const char *name, fit how, dvapi_priv_database *port, uint8_t *buf, uint32_t buf_size,
                 uint32_t *pext_stat)
{
    uint32_t local = DV_EXT_NOT_FOUND;
    uint32_t *ext = pext_stat ? pext_stat : &local;
    *ext = DV_EXT_NOT_FOUND;
    if (buf)
        std::memset(buf, 0, buf_size);
    // A virtual port reads its physical port's attribute.
    const dvapi_priv_database *owner = nullptr;
    if (port && port->interface_type == DV_PORT_PHYSICAL)
        owner = port;
    else if (port && port->interface_type == DV_PORT_VIRTUAL)
        owner = port->parent;
    if (!owner || !buf)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, owner);
    if (!end || !dvsysfs_path_append(path, end, name) || sysfs_path_is_file(path) != 0)
        return 0;
    *ext = DV_EXT_FAILED;
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr)
        return 0;
    if (sysfs_read_attribute(attr) == 0 && attr->value) {
        const auto len = static_cast<uint32_t>(attr->len);
        dvsysfs_trc_num("attr->len==", len);
        if (how == fit::prefix && len < buf_size) {
            dvsysfs_trc_num((std::string(name) + " overread=+").c_str(), buf_size - len);
        } else if (how == fit::whole && len > buf_size) {
            dvsysfs_trc_num(" overread=+", len - buf_size);
        } else {
            std::memcpy(buf, attr->value, how == fit::prefix ? buf_size : len);
            *ext = DV_EXT_OK;
        }
    }
    sysfs_close_attribute(attr);
    return 0;
}

} // namespace

int32_t dvsysfs_get_sfp(int handle, dvapi_priv_database *port, uint8_t *sfp_buf, uint32_t sfp_buf_size,
                        uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_sfp: entered");
    return raw_attr("sfp", fit::prefix, port, sfp_buf, sfp_buf_size, pext_stat);
}

int32_t dvsysfs_get_serdes_params(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t buf_size,
                                  uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_serdes_params: entered");
    return raw_attr("read_serdes", fit::whole, port, buf, buf_size, pext_stat);
}
