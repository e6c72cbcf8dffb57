// Device-feature commands that the query calls use: the sysfs-only statistics
// reset and congestion statistics, the FRU status pulse over ioctl, bsg or
// netlink, the transceiver data and its vendor, the NVMe controller lookup.
#include "sdmapi/dv_feature.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <cstring>
#include <iterator>
#include <new>
#include <sysfs/dlist.h>
#include <vector>

namespace {

bool on_sysfs(const dvapi_priv_database *port)
{
    return port && (port->features & DV_FEAT_SYSFS);
}

// Frame O: the sysfs form, or nothing sent and 1 with the status untouched.
template <typename Form> int32_t sysfs_only(const char *name, dvapi_priv_database *port, Form form)
{
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!on_sysfs(port)) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": ioctl driver not supported");
        return 1;
    }
    return form();
}

// One step of the FRU pulse on the port's transport; the ioctl leg writes its
// status into *ioctl_ext, the others into pext_stat.
enum class fru_leg { ioctl, bsg, netlink, none };

fru_leg fru_leg_of(const dvapi_priv_database *port)
{
    if (!on_sysfs(port))
        return fru_leg::ioctl;
    if (port->features & DV_FEAT_BSG)
        return fru_leg::bsg;
    if (port->features & DV_FEAT_NL_VENDOR)
        return fru_leg::netlink;
    return fru_leg::none;
}

int32_t fru_step(fru_leg leg, int handle, dvapi_priv_database *port, dva_status_reg *reg, bool write,
                 uint32_t *ioctl_ext, uint32_t *pext_stat)
{
    switch (leg) {
    case fru_leg::ioctl: {
        dvapi_ioctl_cmd cmd{};
        cmd.name = "dvapi_pulse_fru_status";
        cmd.number = DV_CC_FRU;
        cmd.subcode = write ? DV_SC_FRU_STATUS_WRITE : DV_SC_FRU_STATUS_READ;
        cmd.req = reg;
        cmd.req_len = sizeof *reg;
        if (!write) {
            cmd.resp = reg;
            cmd.resp_len = sizeof *reg;
        }
        return dvapi_ioctl_frame(handle, port, cmd, ioctl_ext);
    }
    case fru_leg::bsg:
        return dvsysfs_bsg_fru_status(handle, port, reg, sizeof *reg,
                                      write ? DV_FRU_STATUS_SET_BSG : DV_FRU_STATUS_GET_BSG, pext_stat);
    case fru_leg::netlink:
        return dvapi_nl_fru_status(gnl_fd, port->host_no, reg, sizeof *reg,
                                   write ? DV_FRU_STATUS_SET_NL : DV_FRU_STATUS_GET_NL, pext_stat);
    case fru_leg::none:
        break;
    }
    return 1;
}

constexpr uint16_t FRU_DEVICE_ADDRESS = 0xE0;
constexpr uint16_t FRU_OPTION = 0x2000;
constexpr uint8_t FRU_STATUS_BIT = 0x10;

} // namespace

int32_t dvapi_reset_stats(dvapi_priv_database *port, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_reset_stats", port, [&] { return dvsysfs_reset_stats(port, pext_stat); });
}

int32_t dvapi_get_port_scm_stats(int handle, dvapi_priv_database *port, dva_scm_port *pstats, uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_port_scm_stats", port,
                      [&] { return dvsysfs_get_port_scm_stats(handle, port, pstats, pext_stat); });
}

int32_t dvapi_get_port_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_port_v2 *pstats,
                                    uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_port_scm_stats_v2", port,
                      [&] { return dvsysfs_get_port_scm_stats_v2(handle, port, pstats, pext_stat); });
}

int32_t dvapi_get_target_scm_stats(int handle, dvapi_priv_database *port, dva_scm_target *pstats,
                                   uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_target_scm_stats", port,
                      [&] { return dvsysfs_get_target_scm_stats(handle, port, pstats, pext_stat); });
}

int32_t dvapi_get_target_scm_stats_v2(int handle, dvapi_priv_database *port, dva_scm_target_v2 *pstats,
                                      uint32_t *pext_stat)
{
    return sysfs_only("dvapi_get_target_scm_stats_v2", port,
                      [&] { return dvsysfs_get_target_scm_stats_v2(handle, port, pstats, pext_stat); });
}

int32_t dvapi_pulse_fru_status(int handle, dvapi_priv_database *port, uint32_t *pext_stat)
{
    const char *name = "dvapi_pulse_fru_status";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    auto *reg = new (std::nothrow) dva_status_reg{};
    if (!reg) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_pulse_fru_status: mem allocation failed.");
        return 1;
    }
    const fru_leg leg = fru_leg_of(port);
    const bool ioctl = leg == fru_leg::ioctl;
    // The ioctl leg reports only the status of its last request; the bsg and
    // netlink forms write theirs at every step.
    uint32_t ioctl_ext = DV_EXT_OK;
    reg->field_address.device_address = FRU_DEVICE_ADDRESS;
    reg->field_address.options |= FRU_OPTION;

    struct step {
        bool write;
        const char *failed;
    };
    const step steps[] = {
        {false, "dvapi_pulse_fru_status: fru_status read failed."},
        {true, "dvapi_pulse_fru_status: fru_status reset failed."},
        {true, "dvapi_pulse_fru_status: fru_status set failed."},
    };
    int32_t rc = 1;
    bool header_failed = false;
    for (size_t i = 0; i < std::size(steps) && leg != fru_leg::none; i++) {
        if (i == 1) {
            reg->status_reg &= static_cast<uint8_t>(~FRU_STATUS_BIT);
            reg->field_address.options |= FRU_OPTION;
            reg->field_address.offset = 1;
        } else if (i == 2) {
            reg->status_reg |= FRU_STATUS_BIT;
        }
        rc = fru_step(leg, handle, port, reg, steps[i].write, &ioctl_ext, pext_stat);
        // A request header that cannot be prepared ends the pulse at once.
        header_failed = ioctl && rc == 1;
        if (rc != 0) {
            if (!ioctl || i > 0)
                dvtrace(DV_DBG_ERR | DV_DBG_FLOW, steps[i].failed);
            break;
        }
    }
    if (ioctl && !header_failed && pext_stat)
        *pext_stat = ioctl_ext;
    delete reg;
    dvtrace2(DV_DBG_FLOW, name, ": exiting. ret=", static_cast<uint32_t>(rc), 10);
    return rc;
}

int32_t dvapi_getSFPbuffer(uint32_t handle, dvapi_priv_database *port, uint8_t *pSFPbuf, uint32_t SFPbuf_size,
                           uint32_t *pext_stat)
{
    dvtrace2(DV_DBG_FLOW, "dvapi_getSFPbuffer", ": entered.");
    if (dvapi_choose_transport(port, DVAPI_FORMS_SYSFS) == DVAPI_TRANSPORT_SYSFS)
        return dvsysfs_get_sfp(static_cast<int>(handle), port, pSFPbuf, SFPbuf_size, pext_stat);
    dvapi_ioctl_cmd cmd{};
    cmd.name = "dvapi_getSFPbuffer";
    cmd.number = DV_CC_GET_SFP;
    cmd.resp = pSFPbuf;
    cmd.resp_len = SFPbuf_size;
    return dvapi_ioctl_frame(static_cast<int>(handle), port, cmd, pext_stat);
}

uint8_t dvapi_sfp_vendor_of(const uint8_t *data, uint32_t size)
{
    // The vendor name starts at byte 20 of the transceiver's identification data.
    constexpr uint32_t at = 20;
    auto starts = [&](const char *name) {
        size_t n = std::strlen(name);
        return data && size >= at + n && std::memcmp(data + at, name, n) == 0;
    };
    if (starts("AVAGO"))
        return DV_SFP_VENDOR_AVAGO;
    if (starts("WTD"))
        return DV_SFP_VENDOR_WTD;
    if (starts("FINISAR"))
        return DV_SFP_VENDOR_FINISAR;
    return DV_SFP_VENDOR_OTHER;
}

int32_t dvapi_get_sfp_vendor(int handle, dvapi_priv_database *port, uint8_t *pvendor, uint32_t *pext_stat)
{
    dvtrace2(DV_DBG_FLOW, "dvapi_get_sfp_vendor", ": entered.");
    std::vector<uint8_t> data;
    try {
        data.assign(DV_SFP_DATA_SIZE, 0);
    } catch (const std::bad_alloc &) {
        dvtrace(DV_DBG_ERR, "dvapi_get_sfp_vendor: mem allocation failed.");
        if (pext_stat)
            *pext_stat = DV_EXT_NO_MEMORY;
        return 1;
    }
    uint32_t local = DV_EXT_OK;
    uint32_t *ext = pext_stat ? pext_stat : &local;
    int32_t rc = dvapi_getSFPbuffer(static_cast<uint32_t>(handle), port, data.data(), DV_SFP_DATA_SIZE, ext);
    if (rc != 0 || *ext != DV_EXT_OK) {
        if (dv_debug & DV_DBG_ERR) {
            dvdbg_print("dvapi_get_sfp_vendor(", static_cast<uint32_t>(handle), 10, 0);
            dvdbg_print("): get sfp buffer failed.", 0, 0, 1);
        }
        return rc;
    }
    if (pvendor)
        *pvendor = dvapi_sfp_vendor_of(data.data(), DV_SFP_DATA_SIZE);
    return rc;
}

uint8_t dvapi_is_nvme_target(const dvapi_priv_database *port, const uint8_t *wwpn)
{
    if (!port || !wwpn || !port->nvme_controller_list)
        return 0;
    dvapi_nvme_cnt_info *c;
    dlist_for_each_data(port->nvme_controller_list, c, dvapi_nvme_cnt_info) {
        if (!c)
            break;
        if (std::memcmp(c->wwpn, wwpn, sizeof c->wwpn) == 0)
            return 1;
    }
    return 0;
}
