// The transport frames of the device-feature commands and the I2C exchange
// loop that every transport's I2C forms share. Kept apart from the wrappers,
// so that callers of the frames (the query and flash calls, the netlink
// transport) need nothing else of the feature commands.
#include "sdmapi/dv_feature.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"

#include <algorithm>

namespace {

int32_t exiting(const char *name, int32_t rc)
{
    dvtrace2(DV_DBG_FLOW, name, ": exiting. ret=", static_cast<uint32_t>(rc), 10);
    return rc;
}

} // namespace

// ---------------------------------------------------------------------------
// The frames

dvapi_ioctl_cmd dvapi_feature_ioctl(const char *name, uint8_t number, uint16_t subcode, void *req, uint32_t req_len,
                                    void *resp, uint32_t resp_len)
{
    dvapi_ioctl_cmd cmd{};
    cmd.name = name;
    cmd.number = number;
    cmd.subcode = subcode;
    cmd.req = req;
    cmd.req_len = req_len;
    cmd.resp = resp;
    cmd.resp_len = resp_len;
    return cmd;
}

int32_t dvapi_feature_cmd(dvapi_frame frame, int handle, dvapi_priv_database *port, const dvapi_ioctl_cmd &cmd,
                          uint32_t *pext_stat, const dvapi_feature_forms &forms)
{
    const char *name = cmd.name ? cmd.name : "dvapi_feature_cmd";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!port || !(port->features & DV_FEAT_SYSFS)) {
        if (frame == dvapi_frame::O) {
            dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": ioctl driver not supported");
            return exiting(name, 1);
        }
        return forms.ioctl ? forms.ioctl() : dvapi_ioctl_frame(handle, port, cmd, pext_stat);
    }
    switch (frame) {
    case dvapi_frame::S:
    case dvapi_frame::O:
        return forms.sysfs ? forms.sysfs() : exiting(name, 1);
    case dvapi_frame::B12:
    case dvapi_frame::B1:
    case dvapi_frame::G:
        if ((port->features & DV_FEAT_BSG) && forms.bsg)
            return forms.bsg();
        if (frame != dvapi_frame::G && (port->features & DV_FEAT_NL_VENDOR) && forms.netlink)
            return forms.netlink();
        if (frame != dvapi_frame::B12)
            return exiting(name, 1);
        break;
    case dvapi_frame::I:
        break;
    }
    // The command has no form on this kind of port.
    if (pext_stat)
        *pext_stat = DV_EXT_INVALID_SUBCODE;
    return exiting(name, 2);
}

bool dvapi_i2c_exchanges(uint16_t adr, uint16_t len,
                         const std::function<bool(uint16_t offset, uint16_t length, uint32_t done)> &exchange)
{
    // Offsets are 16 bits: a transfer running past 0xFFFF would wrap to the
    // device's first bytes.
    if (static_cast<uint32_t>(adr) + len > 0x10000u)
        return false;
    uint32_t done = 0;
    do { // at least one exchange, so that a length of 0 is sent too
        auto n = static_cast<uint16_t>(std::min<uint32_t>(DV_I2C_CHUNK, len - done));
        if (!exchange(static_cast<uint16_t>(adr + done), n, done))
            break;
        done += n;
    } while (done < len);
    return true;
}
