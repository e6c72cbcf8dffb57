// The management call frame.
#include "sdmapi/dv_mgmt_frame.h"

#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_sd_query_int.h"
#include "sdmapi/dv_sderr.h"

// Checks run in a fixed order, so a nonzero extended status wins even when rc is 0. Then rc 0 is
// success. Only the full map passes errno through, and only for a negative rc with nonzero errno.
// Example: rc -1, err 5, ext 0 gives 5 under full and SDERR_UNKNOWN under brief.
SD_UINT32 dvm_status(int32_t rc, int err, uint32_t ext, dvm_map map)
{
    // No detail status comes with these calls.
    if (ext != 0)
        return dv_failure_status(ext, 0);
    if (rc == 0)
        return SDERR_SUCCESS;
    // A failed call that left errno at 0 is still a failure.
    if (map == dvm_map::full && rc < 0 && err != 0)
        return static_cast<SD_UINT32>(err);
    return SDERR_UNKNOWN;
}

bool dvm_in_groups(const dvapi_priv_database *port, uint16_t groups)
{
    // A port without phy_info is never in any group. Otherwise the device ID maps to a group, the
    // group to one bit, and that bit is tested against the caller's mask.
    return port->phy_info && (groups & dv_grp_bit(dv_id_group(port->phy_info->device_id))) != 0;
}

void dvm_frame::line(uint32_t bits, const char *text, uint64_t number, uint8_t radix, bool more) const
{
    // A line prints when either the caller's bits or the API bit is set in dv_debug.
    if (!(dv_debug & (bits | DV_DBG_API)))
        return;
    dvdbg_print(name, 0, 0, 0);
    if (style == dvm_style::handle)
        dvdbg_print("(", static_cast<uint32_t>(Device), 10, 0);
    // The line end is printed only when `more` is false, which lets callers such as outcome append
    // errno to the same line.
    dvdbg_print(text, number, radix, more ? 0 : 1);
}

void dvm_frame::bytes(uint32_t bits, const char *text, const uint8_t *data, size_t n) const
{
    if (!(dv_debug & (bits | DV_DBG_API)))
        return;
    // A handle-style copy makes the text always follow "<name>(<handle>", whatever style this
    // frame has.
    const dvm_frame h{name, Device, dvm_style::handle};
    h.line(bits, text, 0, 0, true);
    // Each byte prints in hex with a blank before all but the first, and the line ends after the
    // last byte.
    for (size_t i = 0; i < n; i++)
        dvdbg_print(i ? " " : "", data[i], 16, i + 1 == n ? 1 : 0);
}

void dvm_frame::note_nvme_target(const dvapi_priv_database *p, const uint8_t *wwpn, uint32_t bits) const
{
    if ((dv_debug & (bits | DV_DBG_API)) && dvapi_is_nvme_target(p, wwpn))
        bytes(bits, "): Got NVME target with WWPN=", wwpn, 8);
}

dvapi_priv_database *dvm_frame::port() const
{
    // The plain and named styles, and handle calls with plain_check, go through dvsd_port. Only
    // the handle style uses check_handle and traces its failure here.
    if (style != dvm_style::handle || plain_check)
        return dvsd_port(name, Device, false);
    dvapi_priv_database *p = check_handle(static_cast<uint32_t>(Device));
    if (!p)
        line(DV_DBG_ERR, "): check_handle failed.");
    return p;
}

bool dvm_frame::in_groups(const dvapi_priv_database *p, uint16_t groups, uint32_t bits, const char *refused) const
{
    if (dvm_in_groups(p, groups))
        return true;
    if (refused)
        line(bits, refused);
    else
        say(bits, ": Card not supported.", "): Card not supported.");
    return false;
}

SD_UINT32 dvm_frame::outcome(int32_t rc, int err, uint32_t ext, dvm_map map, const char *failed) const
{
    SD_UINT32 ret = dvm_status(rc, err, ext, map);
    // Only a failed status is traced: ext and errno go on one line, both in decimal.
    if (ret != SDERR_SUCCESS && (dv_debug & (DV_DBG_ERR | DV_DBG_API))) {
        line(DV_DBG_ERR,
             failed                          ? failed
             : style == dvm_style::handle ? "): ioctl failed. ext status="
                                          : ": ioctl failed. ext status=",
             ext, 10, true);
        dvdbg_print(" errno=", static_cast<uint32_t>(err), 10, 1);
    }
    return ret;
}

SD_UINT32 dvm_frame::exiting(SD_UINT32 ret, bool with_ret) const
{
    // The named and handle styles always print ret. The plain style prints it only when with_ret
    // is set, and otherwise prints a bare " exiting.".
    if (style == dvm_style::named)
        line(DV_DBG_FLOW, ": exiting. ret=", ret, 16);
    else if (style == dvm_style::handle || with_ret)
        say(DV_DBG_FLOW, " exiting. ret=", "): exiting. ret=", ret, 16);
    else
        say(DV_DBG_FLOW, " exiting.", "");
    return ret;
}
