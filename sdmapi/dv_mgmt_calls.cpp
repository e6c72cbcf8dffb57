// Management calls on one adapter port, each through the management frame.
#include "sdmapi/dv_mgmt_calls.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_mgmt_frame.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cstring>

namespace {

// The two trace styles a frame can take: most calls use plain throughout, the beacon calls switch
// to handle for their failure and exit lines, and the SerDes register calls use handle from entry
// on.
constexpr dvm_style plain = dvm_style::plain;
constexpr dvm_style handle_style = dvm_style::handle;

// Ports without this feature bit are the ones the failure traces below call the IOCTL driver; the
// MPI dump and all three virtual-port calls refuse them.
bool is_sysfs(const dvapi_priv_database *port) { return (port->features & DV_FEAT_SYSFS) != 0; }
bool is_virtual(const dvapi_priv_database *port) { return port->interface_type == DV_PORT_VIRTUAL; }

// One adapter group's bit; the masks below OR several together and in_groups tests a port against
// the whole mask.
constexpr uint16_t grp(dv_group g) { return dv_grp_bit(g); }

// ---------------------------------------------------------------------------
// Beacon: plain entry and handle lines, the handle style for the rest.

// The frame's full mapping, with the beacon calls' own failure lines.
SD_UINT32 beacon_outcome(const dvm_frame &f, int32_t rc, int err, uint32_t ext)
{
    // A second frame with the handle style, so these failure lines carry the handle form while
    // entry stays plain. A non-zero extended status is traced before a negative return code, so
    // only one line appears even when both are set.
    const dvm_frame h{f.name, f.Device, handle_style};
    if (ext != 0)
        h.line(DV_DBG_ERR, "): bad stat ", ext, 10);
    else if (rc < 0)
        h.line(DV_DBG_ERR, "): ioctl failed ", static_cast<uint32_t>(err), 10);
    return dvm_status(rc, err, ext, dvm_map::full);
}

// The exit line is traced in the handle style on every path that reaches the driver, successful or
// not.
SD_UINT32 beacon_exit(const dvm_frame &f, SD_UINT32 ret)
{
    dvm_frame{f.name, f.Device, handle_style}.line(DV_DBG_FLOW, "): exiting.");
    return ret;
}

} // namespace

// *pUpdateMode is both input and output: its value is sent as the beacon state, and the driver's
// state replaces it only when the mapped status is success.
SD_UINT32 SDGetBeaconControl(int Device, SD_UINT32 *pUpdateMode)
{
    const dvm_frame f{"SDGetBeaconControl", Device, plain};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pUpdateMode)
        return f.invalid_parameter();
    EXT_BEACON_CONTROL beacon{};
    beacon.State = *pUpdateMode;
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send([&](uint32_t *e) { return dvapi_get_beacon(port->oshandle, port, &beacon, e); }, &ext, &err);
    SD_UINT32 ret = beacon_outcome(f, rc, err, ext);
    if (ret == SDERR_SUCCESS)
        *pUpdateMode = beacon.State;
    return beacon_exit(f, ret);
}

// Only a physical port can change the beacon, and the mode is passed by value, so there is no
// pointer to check.
SD_UINT32 SDUpdateBeaconControl(int Device, SD_UINT32 UpdateMode)
{
    const dvm_frame f{"SDUpdateBeaconControl", Device, plain};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (is_virtual(port)) {
        f.line(DV_DBG_ERR, ": Not supported for vport. handle=", static_cast<uint32_t>(Device), 10);
        return SDERR_NOT_SUPPORTED;
    }
    EXT_BEACON_CONTROL beacon{};
    beacon.State = UpdateMode;
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send([&](uint32_t *e) { return dvapi_set_beacon(port->oshandle, port, beacon, e); }, &ext, &err);
    return beacon_exit(f, beacon_outcome(f, rc, err, ext));
}

// ---------------------------------------------------------------------------
// Firmware dumps

namespace {

using dump_wrapper = int32_t (*)(int, dvapi_priv_database *, uint8_t *, uint32_t *, uint32_t *);

// The order of checks decides which error a caller sees: handle, MPI group, virtual port, sysfs,
// then the pointers. The entry line traces BufferSize as 0 when the pointer is null, before the
// pointers are rejected.
SD_UINT32 fw_dump(const dvm_frame &f, bool mpi, uint8_t *pBuffer, SD_UINT32 *BufferSize)
{
    f.line(DV_DBG_FLOW, " entered. BufferSize=", BufferSize ? *BufferSize : 0, 10);
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    // The MPI dump needs a JHXX or JKXX port; the group failure line is traced in the handle
    // style.
    if (mpi && !dvm_frame{f.name, f.Device, handle_style}.in_groups(port, grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX)))
        return SDERR_NOT_SUPPORTED;
    if (is_virtual(port)) {
        f.line(DV_DBG_ERR, ": Not supported for virtual port handle=", static_cast<uint32_t>(f.Device), 10);
        return SDERR_INVALID_REQUEST;
    }
    // The MPI dump exists only on sysfs ports; elsewhere the wrapper would
    // report success without taking one.
    if (mpi && !is_sysfs(port)) {
        f.line(DV_DBG_ERR, ": Not supported for IOCTL driver.");
        return SDERR_NOT_SUPPORTED;
    }
    if (!pBuffer || !BufferSize)
        return f.invalid_parameter();
    // Both wrappers share the dump_wrapper signature, so one send path serves the two calls.
    const dump_wrapper wrapper = mpi ? dvapi_get_mpi_fw_dump : dvapi_get_fw_dump;
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send([&](uint32_t *e) { return wrapper(port->oshandle, port, pBuffer, BufferSize, e); }, &ext,
                          &err);
    // The driver's udev rule saved the dump; the buffer names its file.
    if (ext == DV_EXT_DUMP_FILE) {
        // This path returns SDXlateSDMErr's translation of the extended status instead of the
        // frame's usual mapping, and the exit line still follows.
        f.line(DV_DBG_ERR, ": Dumped using Udev, ext status=", ext, 10);
        return f.exiting(SDXlateSDMErr(ext, 0), false);
    }
    // The MPI dump answers by its extended status alone; a failure without
    // one is still a failure.
    return f.exiting(f.outcome(rc, err, ext, mpi ? dvm_map::brief : dvm_map::full), false);
}

} // namespace

// The second argument is accepted and ignored, as in SDGetMPIFwDump.
SD_UINT32 SDGetFwDump(int Device, SD_UINT16, SD_UINT8 *pBuffer, SD_UINT32 *BufferSize)
{
    return fw_dump({"SDGetFwDump", Device, plain}, false, pBuffer, BufferSize);
}

SD_UINT32 SDGetMPIFwDump(int Device, SD_UINT16, SD_UINT8 *pBuffer, SD_UINT32 *BufferSize)
{
    return fw_dump({"SDGetMPIFwDump", Device, plain}, true, pBuffer, BufferSize);
}

// ---------------------------------------------------------------------------
// Transceiver

SD_UINT32 SDGetSFPData(int Device, SD_UINT16, SD_SFP_DATA *pBuffer, SD_UINT32 BufferSize)
{
    // The size is checked before the pointer, so a short buffer reports BUFFER_TOO_SMALL even when
    // the pointer is null.
    const dvm_frame f{"SDGetSFPData", Device, plain};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (BufferSize < sizeof(SD_SFP_DATA)) {
        // This one line is an error trace only.
        if (dv_debug & DV_DBG_ERR)
            dvdbg_print("SDGetSFPData: illegal buf size: ", BufferSize, 10, 1);
        return SDERR_BUFFER_TOO_SMALL;
    }
    if (!pBuffer)
        return f.invalid_parameter();
    // The driver is always asked for exactly sizeof(SD_SFP_DATA) bytes, whatever larger BufferSize
    // the caller gave, so bytes beyond that are never written.
    const SD_UINT32 ret = dvm_ask(
        f,
        [&](uint32_t *e) {
            return dvapi_getSFPbuffer(static_cast<uint32_t>(port->oshandle), port, reinterpret_cast<uint8_t *>(pBuffer),
                                      sizeof(SD_SFP_DATA), e);
        },
        dvm_map::full);
    return f.exiting(ret, false);
}

namespace {

// Shared by the SFP read and write: the same checks and send, with the wrapper chosen by `read`
// and the data dump done only for reads.
SD_UINT32 sfp_i2c(const dvm_frame &f, bool read, SD_UINT16 DevAddr, SD_UINT8 *pBuffer, SD_UINT32 BufferSize,
                  SD_UINT16 DataAddr, SD_UINT16 Options)
{
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pBuffer)
        return f.invalid_parameter();
    // The length sent is BufferSize's low 16 bits: 300 stays 300, but 65537 is sent as 1.
    const uint16_t len = static_cast<uint16_t>(BufferSize);
    const auto wrapper = read ? dvapi_get_i2c_buffer : dvapi_set_i2c_buffer;
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send(
        [&](uint32_t *e) {
            return wrapper(static_cast<uint32_t>(port->oshandle), port, DevAddr, DataAddr, Options, len, pBuffer, e);
        },
        &ext, &err);
    // The dump line is traced under the read call's name and covers BufferSize bytes of the
    // buffer.
    if (read && (dv_debug & (DV_DBG_FLOW | DV_DBG_API)))
        dvdbg_dump("SDReadSFPData: DUMP data:", pBuffer, 8, BufferSize);
    return f.exiting(f.outcome(rc, err, ext, dvm_map::full), false);
}

} // namespace

SD_UINT32 SDReadSFPData(int Device, SD_UINT16, SD_UINT16 DevAddr, SD_UINT8 *pBuffer, SD_UINT32 BufferSize,
                        SD_UINT16 DataAddr, SD_UINT16 Options, SD_UINT16 *)
{
    // The trailing pointer of both SFP data calls is ignored, as is the second argument.
    return sfp_i2c({"SDReadSFPData", Device, plain}, true, DevAddr, pBuffer, BufferSize, DataAddr, Options);
}

SD_UINT32 SDWriteSFPData(int Device, SD_UINT16, SD_UINT16 DevAddr, SD_UINT8 *pBuffer, SD_UINT32 BufferSize,
                         SD_UINT16 DataAddr, SD_UINT16 Options, SD_UINT16 *)
{
    return sfp_i2c({"SDWriteSFPData", Device, plain}, false, DevAddr, pBuffer, BufferSize, DataAddr, Options);
}

// ---------------------------------------------------------------------------
// Per-target link rate

bool dvm_is_tolmex_speed(uint32_t speed)
{
    // The rate codes both link-rate calls accept: the set call refuses any other value, and the
    // get call leaves the caller's word untouched for one.
    static constexpr uint32_t codes[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x16, 0x32, 0x64};
    return std::find(std::begin(codes), std::end(codes), speed) != std::end(codes);
}

namespace {

// The groups whose ports support per-target link rates; any other port gets NOT_SUPPORTED before
// its arguments are checked.
constexpr uint16_t kTolmexGroups = grp(DV_GRP_JDXX) | grp(DV_GRP_WHXX) | grp(DV_GRP_JFXX) | grp(DV_GRP_JGXX) |
                                   grp(DV_GRP_JHXX) | grp(DV_GRP_WDXX) | grp(DV_GRP_WGXX) | grp(DV_GRP_JKXX);

// The shared part of the two link-rate calls: the port, or null with *ret set.
dvapi_priv_database *tolmex_port(const dvm_frame &f, const DESTINATIONADDRESS *target, const char *bad_type,
                                 SD_UINT32 *ret)
{
    // Checks run in order, handle, group, target pointer, then address type, and the first failure
    // sets *ret. Only port-WWN addressing is accepted; the trace text for a wrong type is the
    // caller's own.
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (!f.in_groups(port, kTolmexGroups, DV_DBG_FLOW, ": Card not supported .")) {
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    if (!target) {
        *ret = f.invalid_parameter();
        return nullptr;
    }
    if (target->AddressType != SD_ADDRESS_PORT_WWN) {
        f.line(DV_DBG_ERR, bad_type, target->AddressType, 10);
        *ret = SDERR_INVALID_PARAMETER;
        return nullptr;
    }
    return port;
}

// The same record carries the request in and the answer out, so a caller reads rec.Speed from it
// after success.
SD_UINT32 port_param(const dvm_frame &f, dvapi_priv_database *port, INT_PORT_PARAM *rec)
{
    return dvm_ask(f, [&](uint32_t *e) { return dvapi_port_param(port->oshandle, port, rec, sizeof *rec, e); },
                   dvm_map::full);
}

// A zeroed record naming the target by its 8-byte port WWN; Mode and Speed stay 0 unless the set
// call fills them.
INT_PORT_PARAM port_param_for(const DESTINATIONADDRESS &target)
{
    INT_PORT_PARAM rec{};
    std::memcpy(rec.FCScsiAddr.DestAddr.WWPN, target.AddressUsing.PortWWN, 8);
    rec.FCScsiAddr.DestType = SD_ADDRESS_PORT_WWN;
    return rec;
}

} // namespace

SD_UINT32 SDGetTargetTolmexLinkSpeed(int Device, SD_UINT16, DESTINATIONADDRESS *pTargetAddr,
                                     SD_UINT32 *pTolmexLinkSpeed)
{
    const dvm_frame f{"SDGetTargetTolmexLinkSpeed", Device, plain};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = tolmex_port(f, pTargetAddr, ": Unsupported WW Address Type", &ret);
    if (!port)
        return ret;
    // The output pointer is tested only after the port and target gates, so a bad handle with a
    // null pointer reports INVALID_HANDLE.
    if (!pTolmexLinkSpeed)
        return f.invalid_parameter();
    f.note_nvme_target(port, pTargetAddr->AddressUsing.PortWWN);
    INT_PORT_PARAM rec = port_param_for(*pTargetAddr);
    ret = port_param(f, port, &rec);
    // A rate outside the known codes leaves the caller's word as it was.
    if (ret == SDERR_SUCCESS && dvm_is_tolmex_speed(rec.Speed))
        *pTolmexLinkSpeed = rec.Speed;
    return f.exiting(ret, false);
}

SD_UINT32 SDSetTargetTolmexLinkSpeed(int Device, SD_UINT16, SD_UINT32 Mode, DESTINATIONADDRESS *pTargetAddr,
                                     SD_UINT32 TolmexLinkSpeed)
{
    const dvm_frame f{"SDSetTargetTolmexLinkSpeed", Device, plain};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = tolmex_port(f, pTargetAddr, ": Unsupported WWAddress Type", &ret);
    if (!port)
        return ret;
    // The rate is validated before anything is sent; each accepted code fits the 16-bit Speed
    // field, while Mode is cut to its low 16 bits.
    if (!dvm_is_tolmex_speed(TolmexLinkSpeed)) {
        f.line(DV_DBG_ERR, ": Unsupported Speed ", TolmexLinkSpeed, 10);
        return SDERR_INVALID_PARAMETER;
    }
    f.note_nvme_target(port, pTargetAddr->AddressUsing.PortWWN);
    INT_PORT_PARAM rec = port_param_for(*pTargetAddr);
    rec.Mode = static_cast<uint16_t>(Mode);
    rec.Speed = static_cast<uint16_t>(TolmexLinkSpeed);
    return f.exiting(port_param(f, port, &rec), false);
}

// ---------------------------------------------------------------------------
// Vorda bridge chip

SD_UINT32 SDVordaMgt(int Device, SD_UINT16 Operation, SD_VORDA_MGT *pParameters)
{
    // Entry lines carry the name SDVordaMgmt; the final failure line uses a second frame named
    // SDVordaMgt.
    const dvm_frame f{"SDVordaMgmt", Device, plain};
    f.entered();
    // The handle is looked up through check_handle directly, with this call's own failure line,
    // rather than through the frame's port lookup.
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port) {
        f.line(DV_DBG_ERR, " : check_handle failed. handle=", static_cast<uint32_t>(Device), 10);
        return SDERR_INVALID_HANDLE;
    }
    // A WHXX port takes every operation; a port of the four converged groups takes only
    // DV_VORDA_MANAGE, and every other combination is refused.
    const bool bridge = dvm_in_groups(port, grp(DV_GRP_WHXX));
    const bool converged =
        dvm_in_groups(port, grp(DV_GRP_WDXX) | grp(DV_GRP_WFXX) | grp(DV_GRP_WGXX) | grp(DV_GRP_WBXX));
    if (!bridge && !(converged && Operation == DV_VORDA_MANAGE)) {
        f.line(DV_DBG_FLOW, ": Card not supported .");
        return SDERR_NOT_SUPPORTED;
    }
    if (!pParameters)
        return f.invalid_parameter();
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = 0;
    if (!bridge) {
        // MAC statistics of a converged adapter: the sysfs attribute first.
        VORDA_MANAGE_INFO &info = pParameters->sp.VordaManageInfo;
        constexpr uint32_t kMacStats = 4096;
        // A converged port needs a data pointer and room for at least 4096 bytes of MAC
        // statistics, whether the sysfs attribute or the driver call ends up answering.
        if (info.TotalByteCount < kMacStats || !info.pDataBytes) {
            f.line(DV_DBG_FLOW, ": Buffer too small.min size=", kMacStats, 10);
            return SDERR_BUFFER_TOO_SMALL;
        }
        // On sysfs ports the attribute read is tried first and its success ends the call; a
        // failure falls through to the general driver call below.
        if (is_sysfs(port)) {
            rc = dvm_send(
                [&](uint32_t *e) { return dvsysfs_get_xgmac_stats(port->oshandle, port, info.pDataBytes, kMacStats, e); },
                &ext, &err);
                    if (rc == 0 && ext == 0)
                return f.exiting(SDERR_SUCCESS, false);
        }
    }
    // The range check comes after the converged path, which only reaches here with
    // DV_VORDA_MANAGE; for a bridge port it is the only check on Operation.
    if (Operation < DV_VORDA_RESET || Operation > DV_VORDA_MANAGE) {
        f.line(DV_DBG_ERR, ": invalid Operation=", Operation, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // The extended status is what the attribute read left, if it ran.
    rc = dvm_send(
        [&](uint32_t *e) {
            return dvapi_vorda_mgmt(static_cast<uint32_t>(port->oshandle), port, Operation, pParameters, e);
        },
        &ext, &err);
    const dvm_frame fail{"SDVordaMgt", Device, plain};
    return f.exiting(fail.outcome(rc, err, ext, dvm_map::full, ": Command failed. ext status="), false);
}

// ---------------------------------------------------------------------------
// NPIV virtual ports

namespace {

// The gates of the three calls: a sysfs port, not of the oldest group, the
// physical port's handle.
dvapi_priv_database *vport_gates(const dvm_frame &f, SD_UINT32 *ret)
{
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (!is_sysfs(port)) {
        f.line(DV_DBG_ERR, ": Not supported for IOCTL driver.");
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    if (dvm_in_groups(port, grp(DV_GRP_OLDEST))) {
        f.line(DV_DBG_ERR, ": TRCs not supported.");
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    if (is_virtual(port)) {
        f.line(DV_DBG_ERR, ": Not supported for vport. handle=", static_cast<uint32_t>(f.Device), 10);
        *ret = SDERR_INVALID_REQUEST;
        return nullptr;
    }
    return port;
}

dvapi_priv_database *find_vport(const dvm_frame &f, dvapi_priv_database *port, uint32_t vp_id, SD_UINT32 *ret)
{
    // The virtual port is looked up by its id under the physical port; an unknown id sets
    // DEVICE_NOT_FOUND.
    dvapi_priv_database *vport = dvapi_get_vport_from_vport_id(port, vp_id);
    if (!vport) {
        f.line(DV_DBG_ERR, ": vport not found. handle=", static_cast<uint32_t>(f.Device), 10);
        *ret = SDERR_DEVICE_NOT_FOUND;
    }
    return vport;
}

} // namespace

SD_UINT32 SDCreateVport(int Device, SD_UINT8 *vp_wwnn, SD_UINT8 *vp_wwpn, SD_UINT32 options, SD_UINT32 *vport_handle)
{
    const dvm_frame f{"SDCreateVport", Device, plain};
    f.entered();
    // The pointers are checked before the handle, so a null argument reports INVALID_PARAMETER
    // even for a bad handle.
    if (!vp_wwnn || !vp_wwpn || !vport_handle)
        return f.invalid_parameter();
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = vport_gates(f, &ret);
    if (!port)
        return ret;
    EXT_VPORT_PARAMS params{};
    params.options = options;
    std::memcpy(params.wwpn, vp_wwpn, 8);
    std::memcpy(params.wwnn, vp_wwnn, 8);
    const SD_UINT32 status =
        dvm_ask(f, [&](uint32_t *e) { return dvapi_create_vport(port->oshandle, port, &params, e); }, dvm_map::brief);
    *vport_handle = params.vp_id;
    return f.exiting(status, true);
}

SD_UINT32 SDDeleteVport(int Device, SD_UINT32 vp_id)
{
    const dvm_frame f{"SDDeleteVport", Device, plain};
    f.entered();
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = vport_gates(f, &ret);
    if (!port)
        return ret;
    dvapi_priv_database *vport = find_vport(f, port, vp_id, &ret);
    if (!vport)
        return ret;
    EXT_VPORT_PARAMS params{};
    params.vp_id = vp_id;
    // The virtual port's own WWNs from its record go with the id, so the caller supplies only
    // vp_id.
    std::memcpy(params.wwpn, vport->wwpn, 8);
    std::memcpy(params.wwnn, vport->wwnn, 8);
    // The driver's status decides; a refusal without one is no success.
    ret = dvm_ask(f, [&](uint32_t *e) { return dvapi_delete_vport(port->oshandle, port, &params, e); }, dvm_map::brief);
    return f.exiting(ret, true);
}

SD_UINT32 SDVportGetinfo(int Device, SD_UINT32 vp_id, VPORT_INFO *vport_info)
{
    const dvm_frame f{"SDVportGetinfo", Device, plain};
    f.entered();
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = vport_gates(f, &ret);
    if (!port)
        return ret;
    dvapi_priv_database *vport = find_vport(f, port, vp_id, &ret);
    if (!vport)
        return ret;
    // The output pointer is tested only after the virtual port is found.
    if (!vport_info)
        return f.invalid_parameter();
    EXT_VPORT_INFO info{};
    // The query goes through the virtual port's own handle and record, not the physical port's.
    ret = dvm_ask(f, [&](uint32_t *e) { return dvapi_get_vport_info(vport->oshandle, vport, &info, e); },
                  dvm_map::brief);
    if (ret == SDERR_SUCCESS) {
        // `bound` stays the caller's.
        vport_info->free = info.free;
        vport_info->used = info.used;
        vport_info->id = info.id;
        vport_info->state = info.state;
        std::memcpy(vport_info->wwnn, info.wwnn, 8);
        std::memcpy(vport_info->wwpn, info.wwpn, 8);
    }
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// Board temperature, SerDes parameters, trace buffer

SD_UINT32 SDGetBoardTemp(int Device, SD_UINT16, BOARD_TEMP *ptemp, SD_UINT16 size)
{
    const dvm_frame f{"SDGetBoardTemp", Device, plain};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    constexpr uint16_t kGroups = grp(DV_GRP_JFXX) | grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) | grp(DV_GRP_WFXX) |
                                 grp(DV_GRP_WGXX) | grp(DV_GRP_WBXX) | grp(DV_GRP_JKXX);
    if (!f.in_groups(port, kGroups, DV_DBG_FLOW))
        return SDERR_NOT_SUPPORTED;
    // The size is checked before the pointer, so a short size reports BUFFER_TOO_SMALL even when
    // ptemp is null.
    if (size < sizeof(BOARD_TEMP)) {
        f.line(DV_DBG_FLOW, ": Invalid BufferSize=", size, 10);
        return SDERR_BUFFER_TOO_SMALL;
    }
    if (!ptemp)
        return f.invalid_parameter();
    EXT_BOARD_TEMP temp{};
    const SD_UINT32 ret = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_get_board_temp(port->oshandle, port, &temp, sizeof temp, e); },
        dvm_map::full);
    // A failed query returns straight away, without the exit line that a success gets.
    if (ret != SDERR_SUCCESS)
        return ret;
    ptemp->IntTemp = temp.IntTemp;
    ptemp->FracTemp = temp.FracTemp;
    return f.exiting(ret, false);
}

SD_UINT32 SDReadSerdesParams(int Device, SD_UINT8 *pserdes, SD_UINT32 pserdes_size)
{
    const dvm_frame f{"SDReadSerdesParams", Device, plain};
    f.entered();
    // Pointer and size are checked before the handle, so a zero size reports INVALID_PARAMETER
    // even for a bad handle.
    if (!pserdes || pserdes_size == 0)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, grp(DV_GRP_JFXX), DV_DBG_FLOW))
        return SDERR_NOT_SUPPORTED;
    const SD_UINT32 ret = dvm_ask(
        f,
        [&](uint32_t *e) {
            return dvapi_read_serdes_params(static_cast<uint32_t>(port->oshandle), port, pserdes, pserdes_size, e);
        },
        dvm_map::full);
    return f.exiting(ret, true);
}

SD_UINT32 SDGetTraceBuffer(int Device, SD_UINT8 *buffer, SD_UINT32 *size)
{
    const dvm_frame f{"SDGetTraceBuffer", Device, plain};
    f.entered();
    if (!buffer || !size || *size == 0)
        return f.invalid_parameter();
    // The required size is written back so the caller can allocate and retry; the handle has not
    // been looked at yet.
    if (*size < SD_TRACE_BUFFER_SIZE) {
        *size = SD_TRACE_BUFFER_SIZE;
        f.line(DV_DBG_ERR, ": smaller buf allocated");
        return SDERR_BUFFER_TOO_SMALL;
    }
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    constexpr uint16_t kGroups = grp(DV_GRP_JFXX) | grp(DV_GRP_WDXX) | grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) |
                                 grp(DV_GRP_WGXX) | grp(DV_GRP_JKXX);
    if (!f.in_groups(port, kGroups, DV_DBG_FLOW))
        return SDERR_NOT_SUPPORTED;
    // size goes to the driver as a pointer, not a value.
    const SD_UINT32 ret = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_get_fce_buffer(port->oshandle, port, buffer, size, e); }, dvm_map::full);
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// SerDes registers (handle style)

namespace {

// The plain register calls serve JGXX, JHXX and JKXX ports, while the Ex calls, with 32-bit
// addresses and values, serve only WBXX ports.
constexpr uint16_t kSerdesGroups = grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX);
constexpr uint16_t kSerdesExGroups = grp(DV_GRP_WBXX);
// Operation codes placed in the first field of the register record; the wrapper reads them to
// choose reading or writing.
constexpr uint16_t kSerdesRead = 1;
constexpr uint16_t kSerdesWrite = 2;

// The register operation in `reg` through `wrapper`; `check` is false for the
// write calls, which have no pointer to test.
template <typename Reg, typename Wrapper>
SD_UINT32 serdes_reg(const char *name, int Device, bool has_out, bool out_ok, uint16_t groups, Reg &reg,
                     Wrapper wrapper)
{
    const dvm_frame f{name, Device, handle_style};
    f.entered();
    // has_out is false for the write calls, so out_ok is ignored there; for reads a null output
    // pointer is refused before the handle is looked up.
    if (has_out && !out_ok)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, groups))
        return SDERR_NOT_SUPPORTED;
    // The wrapper receives the record by address, so a read's value comes back in reg.val for
    // serdes_read to copy out.
    return f.exiting(dvm_ask(f, [&](uint32_t *e) { return wrapper(port->oshandle, port, &reg, e); }, dvm_map::full),
                     true);
}

// A register read into *pData, which is written only on success.
template <typename Reg, typename Addr, typename Val, typename Wrapper>
SD_UINT32 serdes_read(const char *name, int Device, uint16_t groups, Addr addr, Val *pData, Wrapper wrapper)
{
    // The record starts as a read of addr with value 0; the wrapper fills val.
    Reg reg{kSerdesRead, addr, 0};
    SD_UINT32 ret = serdes_reg(name, Device, true, pData != nullptr, groups, reg, wrapper);
    if (ret == SDERR_SUCCESS)
        *pData = reg.val;
    return ret;
}

} // namespace

SD_UINT32 SDGetFCSerDesRegister(int Device, SD_UINT16, SD_UINT16 SerDesRegAddr, SD_UINT16 *pData)
{
    return serdes_read<dva_serdes_reg>("SDGetFCSerDesRegister", Device, kSerdesGroups, SerDesRegAddr, pData,
                                       dvapi_serdes_reg_ops);
}

SD_UINT32 SDSetFCSerDesRegister(int Device, SD_UINT16, SD_UINT16 SerDesRegAddr, SD_UINT16 Data)
{
    // The record carries the write code, the address and the value, and the call passes has_out
    // false so no output pointer is required.
    dva_serdes_reg reg{kSerdesWrite, SerDesRegAddr, Data};
    return serdes_reg("SDSetFCSerDesRegister", Device, false, true, kSerdesGroups, reg, dvapi_serdes_reg_ops);
}

SD_UINT32 SDGetFCSerDesRegisterEx(int Device, SD_UINT16, SD_UINT32 SerDesRegAddr, SD_UINT32 *pData)
{
    return serdes_read<dva_serdes_reg_ex>("SDGetFCSerDesRegisterEx", Device, kSerdesExGroups, SerDesRegAddr, pData,
                                          dvapi_serdes_reg_ops_ex);
}

SD_UINT32 SDSetFCSerDesRegisterEx(int Device, SD_UINT16, SD_UINT32 SerDesRegAddr, SD_UINT32 Data)
{
    dva_serdes_reg_ex reg{kSerdesWrite, SerDesRegAddr, Data};
    return serdes_reg("SDSetFCSerDesRegisterEx", Device, false, true, kSerdesExGroups, reg,
                      dvapi_serdes_reg_ops_ex);
}
