// The FCoE bridge chip (Vorda) of the converged adapters: reset, firmware
// version, firmware download and management operations over ioctl, the bsg
// vendor commands, the chip's attributes or netlink.
#include "sdmapi/dv_feature.h"

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"

#include <cstring>
#include <new>

// Copies the caller's request into the driver's record for one operation. A null record returns
// false at once; an unknown operation also returns false, but only after the record has been
// zeroed. The firmware-version request carries no fields, so its record goes out all zero.
bool dvapi_vorda_pack(uint16_t operation, const SD_VORDA_MGT &in, SD_AWH_MGT *out)
{
    if (!out)
        return false;
    std::memset(out, 0, sizeof *out);
    switch (operation) {
    case DV_VORDA_RESET:
        out->Reset.Flags = in.sp.VordaReset.Flags;
        out->Reset.Reserved = in.sp.VordaReset.Reserved;
        return true;
    case DV_VORDA_GET_FW_VERSION:
        return true;
    case DV_VORDA_UPDATE_FW:
        out->UpdateFw.Flags = in.sp.VordaUpdateFw.Flags;
        out->UpdateFw.Reserved = in.sp.VordaUpdateFw.Reserved;
        out->UpdateFw.TotalByteCount = in.sp.VordaUpdateFw.TotalByteCount;
        // Only the address of the caller's firmware bytes is placed in the record, widened to 64
        // bits; the bytes themselves are not copied.
        out->UpdateFw.FwDataAddr = dvapi_ptr_to_64bit(in.sp.VordaUpdateFw.pFwDataBytes);
        return true;
    case DV_VORDA_MANAGE:
        out->ManageInfo.Operation = in.sp.VordaManageInfo.Operation;
        out->ManageInfo.Reserved = in.sp.VordaManageInfo.Reserved;
        // Exactly the size of the record's Parameters field is copied from the request's
        // Parameters.
        std::memcpy(out->ManageInfo.Parameters, &in.sp.VordaManageInfo.Parameters,
                    sizeof out->ManageInfo.Parameters);
        out->ManageInfo.TotalByteCount = in.sp.VordaManageInfo.TotalByteCount;
        out->ManageInfo.DataAddr = dvapi_ptr_to_64bit(in.sp.VordaManageInfo.pDataBytes);
        return true;
    default:
        return false;
    }
}

namespace {

constexpr const char *kName = "dvapi_vorda_mgmt";

// Sends the packed record through one ioctl as both the request and the response, with the same
// size, so the driver's answer lands in the heap copy. A packing failure returns 1 before anything
// is sent.
int32_t over_ioctl(int handle, dvapi_priv_database *port, uint16_t op, SD_VORDA_MGT *p, uint32_t *pext_stat)
{
    auto *rec = new (std::nothrow) SD_AWH_MGT;
    if (!rec) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_vorda_mgmt: mem allocation failed.");
        return 1;
    }
    if (!dvapi_vorda_pack(op, *p, rec)) {
        delete rec;
        return 1;
    }
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_ioctl_frame(handle, port,
                                   dvapi_feature_ioctl(kName, DV_CC_VORDA, op, rec, sizeof *rec, rec, sizeof *rec),
                                   &ext);
    // A result of 1 leaves the caller's extended status untouched; any other result passes on what
    // the frame reported.
    if (rc != 1 && pext_stat)
        *pext_stat = ext;
    // Only a fully successful version query copies anything back into the caller's request; the
    // other operations return just the status.
    if (rc == 0 && ext == DV_EXT_OK && op == DV_VORDA_GET_FW_VERSION)
        p->sp.VordaGetFwVer.FwVersion = rec->GetFwVer.FwVersion;
    delete rec;
    return rc;
}

// Picks one transport in a fixed order: the BSG vendor commands, then the chip's command
// attributes when that path exists (0 from the test), then vendor netlink. The first transport
// present takes the call and its result is returned as is, with no fall-back to the next; a port
// with none of them gives 1.
int32_t over_sysfs(int handle, dvapi_priv_database *port, uint16_t op, SD_VORDA_MGT *p, uint32_t *pext_stat)
{
    // The version is always the scsi_host attribute, whatever else the port has.
    if (op == DV_VORDA_GET_FW_VERSION)
        return dvsysfs_vorda_fwversion(handle, port, &p->sp.VordaGetFwVer, pext_stat);
    if (port->features & DV_FEAT_BSG) {
        switch (op) {
        case DV_VORDA_RESET: return dvsysfs_bsg_vorda_reset(handle, port, &p->sp.VordaReset, pext_stat);
        case DV_VORDA_UPDATE_FW: return dvsysfs_bsg_vorda_updatefw(handle, port, &p->sp.VordaUpdateFw, pext_stat);
        case DV_VORDA_MANAGE: return dvsysfs_bsg_vorda_mgmt(handle, port, &p->sp.VordaManageInfo, pext_stat);
        default: return 1;
        }
    }
    if (dvsysfs_is_vorda_cmd_path_exist(port) == 0) {
        switch (op) {
        case DV_VORDA_RESET: return dvsysfs_vorda_reset(handle, port, &p->sp.VordaReset, pext_stat);
        case DV_VORDA_UPDATE_FW: return dvsysfs_vorda_updatefw(handle, port, &p->sp.VordaUpdateFw, pext_stat);
        case DV_VORDA_MANAGE: return dvsysfs_vorda_mgmt(handle, port, &p->sp.VordaManageInfo, pext_stat);
        default: return 1;
        }
    }
    if (port->features & DV_FEAT_NL_VENDOR) {
        switch (op) {
        case DV_VORDA_RESET:
            // Any flag value other than 1, for example 2, is sent as 0.
            return dvapi_nl_whxx_reset(gnl_fd, port->host_no, p->sp.VordaReset.Flags == 1 ? 1 : 0, pext_stat);
        case DV_VORDA_UPDATE_FW: return dvapi_nl_whxx_updatefw(gnl_fd, port->host_no, &p->sp.VordaUpdateFw, pext_stat);
        case DV_VORDA_MANAGE: return dvapi_nl_whxx_mgmt(gnl_fd, port->host_no, &p->sp.VordaManageInfo, pext_stat);
        default: return 1;
        }
    }
    return 1;
}

} // namespace

int32_t dvapi_vorda_mgmt(uint32_t handle, dvapi_priv_database *port, uint16_t Operation, SD_VORDA_MGT *pParameters,
                         uint32_t *pext_stat)
{
    const int h = static_cast<int>(handle);
    dvtrace2(DV_DBG_FLOW, kName, ": entered.");
    dvtrace(DV_DBG_FLOW, "dvapi_vorda_mgmt: Operation=", Operation, 16);
    // Operations outside 1 to 4 and a missing request send nothing.
    if (Operation < DV_VORDA_RESET || Operation > DV_VORDA_MANAGE || !pParameters)
        return 1;
    // A null port, or one without the sysfs feature, goes to the ioctl form.
    int32_t rc = (port && (port->features & DV_FEAT_SYSFS)) ? over_sysfs(h, port, Operation, pParameters, pext_stat)
                                                             : over_ioctl(h, port, Operation, pParameters, pext_stat);
    // The status is traced as an unsigned number, so a negative result shows as a large decimal.
    dvtrace2(DV_DBG_FLOW, kName, ": exiting. ret=", static_cast<uint32_t>(rc), 10);
    return rc;
}
