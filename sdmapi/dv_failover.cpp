// The failover calls: one pass-through to the driver's failover layer, the
// request builders and the reply conversions.
#include "sdmapi/dv_failover.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sddbg.h"

namespace {

// The first port record decides the transport test and the LUN range for
// every port.
const dvapi_priv_database *first_port() { return dvapi_get_api_priv_inst_from_user_instance(0); }

// True only when a first port record exists and carries DV_FEAT_SYSFS; every caller then answers
// SDERR_NOT_SUPPORTED. With no ports at all this is false, so the calls go on to their own handle
// or instance checks.
bool first_port_sysfs()
{
    const dvapi_priv_database *p = first_port();
    return p && (p->features & DV_FEAT_SYSFS);
}

// Chooses the extended LUN sizes for every port's requests and replies; with no first port the
// short form is used.
bool first_port_ext()
{
    const dvapi_priv_database *p = first_port();
    return p && (p->features & DV_FEAT_EXT_LUNS);
}

// A cleared buffer; false when memory runs out.
bool zeroed(std::vector<uint8_t> &buf, size_t size)
{
    // Only std::bad_alloc is turned into false; any other exception from assign passes through to
    // the caller.
    try {
        buf.assign(size, 0);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The driver instance of the port of an API instance number, for byte 0 of a
// request. An instance without a port has no driver instance to name.
bool drvr_inst_of(uint32_t instance, uint8_t &out)
{
    const dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(instance);
    if (!p)
        return false;
    // Only the low byte of drvr_inst fits in byte 0 of the request.
    out = static_cast<uint8_t>(p->drvr_inst);
    return true;
}

// Offsets 2 to 17 of a path request: the destination in the driver's form.
void put_dest(dv_byte_writer &w, const DESTINATIONADDRESS &a)
{
    // Unused destination bytes stay zero: a port ID fills bytes 0 to 2 only. A SCSI target is
    // written low byte first. For example, bus 0x0102 and target 0x0003 become 02 01 03 00 00 00
    // 00 00, with type 5.
    uint8_t dest[8] = {};
    uint16_t type = 0;
    uint16_t lun = 0;
    switch (a.AddressType) {
    case SD_ADDRESS_NODE_WWN:
        type = 1;
        std::memcpy(dest, a.AddressUsing.NodeWWN, 8);
        break;
    case SD_ADDRESS_PORT_WWN:
        type = 2;
        std::memcpy(dest, a.AddressUsing.PortWWN, 8);
        break;
    case SD_ADDRESS_PORT_ID:
        type = 3;
        std::memcpy(dest, a.AddressUsing.PortID, 3);
        break;
    case SD_ADDRESS_SCSI_TARGET:
        type = 5;
        dest[0] = static_cast<uint8_t>(a.AddressUsing.ScsiTarget.BusNumber);
        dest[1] = static_cast<uint8_t>(a.AddressUsing.ScsiTarget.BusNumber >> 8);
        dest[2] = static_cast<uint8_t>(a.AddressUsing.ScsiTarget.TargetID);
        dest[3] = static_cast<uint8_t>(a.AddressUsing.ScsiTarget.TargetID >> 8);
        break;
    // An unknown address type leaves type 0, an all-zero destination and, through the check below,
    // LUN 0.
    default:
        break;
    }
    // The caller's LUN is sent only with a recognised address type.
    if (type)
        lun = a.LunNumber;
    // Byte 0 holds the driver instance and byte 1 is left as the caller zeroed it. The
    // destination, type and LUN follow in that order.
    w.seek(2);
    w.bytes(dest, sizeof dest);
    w.u16le(type);
    w.u16le(lun);
}

// A path or current-path request for `q`; false when its instance names no port.
bool path_request(const FOGETPATHS &q, std::vector<uint8_t> &req)
{
    // `req` must already be sized and zeroed by the caller, because the writer starts at offset 0
    // and fills only bytes 0 to 13.
    uint8_t inst = 0;
    if (!drvr_inst_of(q.HbaInstance, inst))
        return false;
    dv_byte_writer w(req);
    w.u8(inst);
    put_dest(w, q.HbaAddr);
    return true;
}

// A null vector becomes a null pointer with length 0, and the subcode is always 0. The result is
// whatever DvFailOverDeviceIoControl returns: a mapped status or a raw errno.
uint32_t send(int handle, uint8_t number, std::vector<uint8_t> *req, std::vector<uint8_t> *resp)
{
    return DvFailOverDeviceIoControl(handle, dv_ioctl_code(number), 0, req ? req->data() : nullptr,
                                     req ? static_cast<uint32_t>(req->size()) : 0, resp ? resp->data() : nullptr,
                                     resp ? static_cast<uint32_t>(resp->size()) : 0);
}

// Sends an instance request (byte 0 the driver instance) with `extra` bytes
// after its 32, built by `fill`, and receives `resp_size` bytes into `resp`.
template <typename Fill>
uint32_t send_instance(int handle, uint32_t instance, uint8_t number, size_t extra, Fill fill, size_t resp_size,
                       std::vector<uint8_t> &resp)
{
    // The checks run in order: handle, transport, instance, then memory. The first failure decides
    // the code, and nothing reaches the driver before all four pass.
    if (!check_handle(static_cast<uint32_t>(handle)))
        return SDERR_DEVICE_NOT_FOUND;
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    uint8_t inst = 0;
    if (!drvr_inst_of(instance, inst))
        return SDERR_DEVICE_NOT_FOUND;
    std::vector<uint8_t> req;
    if (!zeroed(req, DVFO_INSTANCE_REQ_SIZE + extra) || !zeroed(resp, resp_size))
        return SDERR_OUT_OF_MEMORY;
    req[0] = inst;
    // `fill` sees only the `extra` bytes after the fixed part, so its offset 0 is request offset
    // DVFO_INSTANCE_REQ_SIZE.
    fill(std::span<uint8_t>(req).subspan(DVFO_INSTANCE_REQ_SIZE));
    // A `resp_size` of 0 sends no response buffer at all, rather than an empty one.
    return send(handle, number, &req, resp_size ? &resp : nullptr);
}

// Copies the first `n` bytes, or the whole array when `n` is left out.
template <size_t N> void take(dv_byte_reader &r, uint8_t (&dst)[N], size_t n = N) { r.copy(dst, n); }

} // namespace

// The driver status indexes the table directly. For example, 2 gives SDERR_DEVICE_BUSY, 20 gives
// SDERR_INVALID_REQUEST, and 21 or more gives SDERR_UNKNOWN.
uint32_t dvfo_map_status(uint32_t status, uint32_t detail)
{
    static constexpr uint32_t table[] = {
        0,
        SDERR_NOT_SUPPORTED,
        SDERR_DEVICE_BUSY,
        SDERR_REQUEST_PENDING,
        SDERR_REQUEST_SUSPENDED,
        SDERR_REQUEST_RETRY_PENDING,
        SDERR_INVALID_PARAMETER,
        SDERR_DATA_OVERRUN,
        SDERR_DATA_UNDERRUN,
        SDERR_DEVICE_NOT_FOUND,
        SDERR_COPY_MEMORY_FAILED,
        SDERR_MAILBOX_FAILED,
        SDERR_INVALID_SUBCODE,
        SDERR_UNSUPPORTED_VERSION,
        SDERR_MS_NO_RESPONSE,
        0, // 15: the detail status
        SDERR_BUFFER_TOO_SMALL,
        0,
        0,
        0,
        SDERR_INVALID_REQUEST,
    };
    if (status == 15)
        // The detail status is the answer, but a failure that names no
        // detail must not read as success.
        return detail ? detail : SDERR_UNKNOWN;
    if (status < std::size(table))
        return table[status];
    // A status this driver interface does not define is no success.
    return SDERR_UNKNOWN;
}

// Either the old or the new header form is built, chosen by DV_FEAT_NEW_IOCTL, and sent through
// sdm_ioctl on the port's OS handle. Status and detail are then read back from the same form.
uint32_t DvFailOverDeviceIoControl(int handle, uint32_t code, uint16_t subcode, void *req, uint32_t req_len,
                                   void *resp, uint32_t resp_len)
{
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(handle));
    if (!port) {
        dvtrace(DV_DBG_ERR, "DvFailOverDeviceIoControl: check_handle failed. handle=", static_cast<uint32_t>(handle),
                10);
        return SDERR_DEVICE_NOT_FOUND;
    }
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    // Room for either header form.
    union {
        EXT_IOCTL n;
        EXT_IOCTL_O o;
    } hdr;
    std::memset(&hdr, 0, sizeof hdr);
    // The new header is the size of the union, so it is at least as large as the old one and
    // either form fits `hdr`.
    static_assert(sizeof hdr == sizeof(EXT_IOCTL));
    bool new_form = port->features & DV_FEAT_NEW_IOCTL;
    uint32_t rc = new_form ? dvapi_init_ext_ioctl_n(subcode, 0, req, req_len, resp, resp_len, port, &hdr.n)
                           : dvapi_init_ext_ioctl_o(subcode, 0, req, req_len, resp, resp_len, port, &hdr.o);
    // Any header-building failure is reported as SDERR_INVALID_PARAMETER, whatever its cause.
    if (rc != 0)
        return SDERR_INVALID_PARAMETER;
    if (sdm_ioctl(port->oshandle, static_cast<int>(code), &hdr, port) != 0) {
        // errno is saved before dvtrace can overwrite it. It is returned as is, not as an SDERR
        // code, so callers see OS error numbers here.
        int err = errno;
        dvtrace(DV_DBG_ERR, "DvFailOverDeviceIoControl: ioctl failed. errno=", static_cast<uint32_t>(err), 10);
        return static_cast<uint32_t>(err);
    }
    uint32_t status = new_form ? hdr.n.Status : hdr.o.Status;
    uint32_t detail = new_form ? hdr.n.DetailStatus : hdr.o.DetailStatus;
    return dvfo_map_status(status, detail);
}

// The handle is checked inside send. The record is read in the same layout the setter writes:
// Flags at 8, thresholds at 12, a skipped block at 16 to 31, RollingAverageIntervals at 32, the
// load-share pair at 36, the notify type and length at 40, and the CDB at 44.
uint32_t ISDFoGetSysParams(int handle, FOPARAMS *params, uint16_t)
{
    if (!params)
        return SDERR_INVALID_PARAMETER;
    // The record starts zeroed, so bytes the driver does not return read as zero.
    std::vector<uint8_t> rec(DVFO_PARAMS_SIZE, 0);
    uint32_t rc = send(handle, DV_FO_GET_PARAMS, nullptr, &rec);
    if (rc != 0)
        return rc;
    dv_byte_reader r(rec);
    FOPARAMS &p = *params;
    uint8_t skip1 = 0;
    uint8_t skip16[16];
    uint16_t skip2 = 0;
    uint32_t skip4 = 0;
    r.u32le(p.InspectionInterval);
    r.u8(p.MaxPathsPerDevice);
    r.u8(p.MaxRetriesPerPath);
    r.u8(p.MaxRetriesPerIo);
    r.u8(skip1);
    r.u32le(p.Flags);
    r.u8(p.DeviceErrorThreshold);
    r.u8(p.DeviceTimeoutThreshold);
    r.u8(p.FrameErrorThreshold);
    r.u8(p.LinkErrorThreshold);
    r.copy(skip16, sizeof skip16);
    r.u8(p.RollingAverageIntervals);
    r.u8(p.MaxDevicesToMigrate);
    r.u8(p.BalanceMethod);
    r.u8(skip1);
    r.u16le(p.LoadShareMinPercentage);
    r.u16le(p.LoadShareMaxPercentage);
    r.u8(p.FailoverNotifyType);
    r.u8(p.FailoverNotifyCdbLength);
    r.u16le(skip2);
    take(r, p.FailoverNotifyCdb);
    r.u32le(skip4);
    return 0;
}

uint32_t ISDFoSetSysParams(int handle, FOPARAMS *params, uint16_t)
{
    if (!params)
        return SDERR_INVALID_PARAMETER;
    // Gaps that no field covers (7, 16 to 31, 35, 42 to 43) stay zero in the outgoing record.
    std::vector<uint8_t> rec(DVFO_PARAMS_SIZE, 0);
    const FOPARAMS &p = *params;
    dv_byte_writer w(rec);
    w.u32le(p.InspectionInterval);
    w.u8(p.MaxPathsPerDevice);
    w.u8(p.MaxRetriesPerPath);
    w.u8(p.MaxRetriesPerIo);
    w.seek(8);
    w.u32le(p.Flags);
    w.u8(p.DeviceErrorThreshold);
    w.u8(p.DeviceTimeoutThreshold);
    w.u8(p.FrameErrorThreshold);
    w.u8(p.LinkErrorThreshold);
    w.seek(32);
    w.u8(p.RollingAverageIntervals);
    w.u8(p.MaxDevicesToMigrate);
    w.u8(p.BalanceMethod);
    w.seek(36);
    w.u16le(p.LoadShareMinPercentage);
    w.u16le(p.LoadShareMaxPercentage);
    w.u8(p.FailoverNotifyType);
    w.u8(p.FailoverNotifyCdbLength);
    w.seek(44);
    // The whole CDB array is sent; FailoverNotifyCdbLength does not limit it.
    w.bytes(p.FailoverNotifyCdb, sizeof p.FailoverNotifyCdb);
    return send(handle, DV_FO_SET_PARAMS, &rec, nullptr);
}

// The reply must be exactly the expected size, or `paths` is left untouched. The first 40 bytes
// are not read. After the counts come `luns` current-path bytes, and then each path entry copied
// raw. The result is false only when the reader runs out of bytes.
bool dvfo_convert_paths_reply(std::span<const uint8_t> reply, bool ext, FOPATHSINFO *paths)
{
    const uint32_t luns = dvfo_path_luns(ext);
    if (!paths || reply.size() != dvfo_paths_reply_size(ext))
        return false;
    dv_byte_reader r(reply.subspan(40));
    uint8_t skip = 0;
    r.u8(paths->PathCount);
    r.u8(skip);
    r.u8(paths->VisiblePathIndex);
    r.u8(skip);
    r.copy(paths->CurrentPathIndex, luns);
    for (FOPATHENTRY &e : paths->PathEntry)
        r.copy(&e, sizeof e);
    return !r.fell_short();
}

uint32_t ISDFoGetPaths(int handle, FOGETPATHS *query, FOPATHSINFO *paths, uint16_t)
{
    if (!query || !paths)
        return SDERR_INVALID_PARAMETER;
    if (!check_handle(static_cast<uint32_t>(handle)))
        return SDERR_DEVICE_NOT_FOUND;
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    // The LUN form comes from the first port, so it decides both the request and the expected
    // reply size.
    bool ext = first_port_ext();
    std::vector<uint8_t> req(DVFO_PATH_REQ_SIZE, 0), resp;
    if (!path_request(*query, req))
        return SDERR_DEVICE_NOT_FOUND;
    if (!zeroed(resp, dvfo_paths_reply_size(ext)))
        return SDERR_OUT_OF_MEMORY;
    uint32_t rc = send(handle, DV_FO_GET_PATHS, &req, &resp);
    if (rc != 0)
        return rc;
    // HbaInstance is set before conversion, so it is filled even when the conversion returns
    // false.
    paths->HbaInstance = query->HbaInstance;
    dvfo_convert_paths_reply(resp, ext, paths);
    return 0;
}

uint32_t ISDFoSetCurrentPath(int handle, FOGETPATHS *sel, uint16_t)
{
    if (!sel)
        return SDERR_INVALID_PARAMETER;
    if (!check_handle(static_cast<uint32_t>(handle)))
        return SDERR_DEVICE_NOT_FOUND;
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    // The request is presized and zeroed; path_request fills bytes 0 to 13 and the two selection
    // bytes are added after it.
    std::vector<uint8_t> req(DVFO_CURRENT_PATH_REQ_SIZE, 0);
    if (!path_request(*sel, req))
        return SDERR_DEVICE_NOT_FOUND;
    // The two bytes after the address, where the caller's record has room.
    uint8_t sel_bytes[sizeof *sel];
    // The raw copy takes bytes 14 and 15 of the caller's record without depending on which member
    // holds them.
    std::memcpy(sel_bytes, sel, sizeof sel_bytes);
    req[18] = sel_bytes[14];
    req[19] = sel_bytes[15];
    return send(handle, DV_FO_SET_CURRENT_PATH, &req, nullptr);
}

uint32_t ISDFoGetStatistics(int handle, uint32_t instance, uint8_t *buffer)
{
    std::vector<uint8_t> resp;
    // No extra request bytes. The 8-byte reply is copied whole, so `buffer` must hold at least 8
    // bytes.
    uint32_t rc = send_instance(handle, instance, DV_FO_GET_STATS, 0, [](std::span<uint8_t>) {}, 8, resp);
    if (rc == 0 && buffer)
        std::memcpy(buffer, resp.data(), resp.size());
    return rc;
}

uint32_t ISDFoResetStatistics(int handle, uint32_t instance)
{
    std::vector<uint8_t> resp;
    return send_instance(handle, instance, DV_FO_RESET_STATS, 0, [](std::span<uint8_t>) {}, 0, resp);
}

// The header holds the version and count in its first four bytes, and entries start at offset 32.
// Each entry has node and port names, a 16-bit LUN count that is discarded, target and device
// numbers, 12 skipped bytes, and then `d` data bytes at entry offset 32. A count above
// FO_MAX_TARGETS is cut to FO_MAX_TARGETS, and entries past the count are left unchanged.
bool dvfo_convert_lun_reply(std::span<const uint8_t> reply, bool ext, FOLUNDATALIST *list)
{
    const uint32_t d = dvfo_lun_bytes(ext);
    if (!list || reply.size() != dvfo_lun_list_size(ext))
        return false;
    dv_byte_reader r(reply);
    uint16_t version = 0, count = 0;
    r.u16le(version);
    r.u16le(count);
    list->Version = version;
    list->EntryCount = static_cast<uint16_t>(std::min<uint32_t>(count, FO_MAX_TARGETS));
    for (uint32_t i = 0; i < list->EntryCount; i++) {
        FOEXTERNALLUNDATAENTRY &e = list->DataEntry[i];
        // Each entry gets its own reader over its own slice, so a short read inside one entry
        // cannot shift where the next one begins.
        dv_byte_reader er(reply.subspan(32 + size_t(i) * dvfo_lun_entry_size(ext), dvfo_lun_entry_size(ext)));
        uint8_t skip[12];
        uint16_t lun_count = 0;
        er.copy(e.NodeName, 8);
        er.copy(e.PortName, 8);
        er.u16le(lun_count);
        er.u8(e.TargetId);
        er.u8(e.Dev_No);
        er.copy(skip, sizeof skip);
        er.copy(e.Data, d);
    }
    return true;
}

uint32_t ISDFoGetLunData(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list, uint16_t persistent)
{
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    // A persistent request goes to the stored data before any list check. The new store is used
    // when dvapi_hba_support_new_cfg_store says the driver qualifies; otherwise the old store is
    // given the port record, which may be null.
    if (persistent) {
        if (dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(handle), static_cast<uint16_t>(instance)))
            return FoGetDataFromPersistentStorage(instance, list, nullptr, hba);
        return dvapi_get_data_from_old_persist_store(dvapi_get_api_priv_inst_from_user_instance(instance), list,
                                                     nullptr, hba);
    }
    if (!list)
        return SDERR_INVALID_PARAMETER;
    bool ext = first_port_ext();
    std::vector<uint8_t> resp;
    uint32_t rc = send_instance(handle, instance, DV_FO_GET_LUN_DATA, 0, [](std::span<uint8_t>) {},
                                dvfo_lun_list_size(ext), resp);
    if (rc != 0)
        return rc;
    dvfo_convert_lun_reply(resp, ext, list);
    return 0;
}

uint32_t ISDFoSetLunData(int handle, uint32_t instance, FOHBADATA *hba, FOLUNDATALIST *list, uint16_t persistent)
{
    if (persistent) {
        if (dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(handle), static_cast<uint16_t>(instance)))
            return FoSetDataToPersistentStorage(instance, hba, list, nullptr);
        return dvapi_set_data_to_old_persist_store(dvapi_get_api_priv_inst_from_user_instance(instance), hba, list,
                                                   nullptr);
    }
    if (!list)
        return SDERR_INVALID_PARAMETER;
    bool ext = first_port_ext();
    const uint32_t d = dvfo_lun_bytes(ext);
    std::vector<uint8_t> resp;
    // Every entry goes out, whatever EntryCount says: the driver takes the
    // whole table.
    auto fill = [&](std::span<uint8_t> out) {
        dv_byte_writer w(out);
        w.u16le(list->Version);
        w.u16le(list->EntryCount);
        for (uint32_t i = 0; i < FO_MAX_TARGETS; i++) {
            const FOEXTERNALLUNDATAENTRY &e = list->DataEntry[i];
            // Each entry is placed by its index, not by the writer's position, so the layout
            // matches the reader's offsets: names at 0 and 8, a zero gap of 16 bytes, then the
            // data at 32.
            w.seek(32 + size_t(i) * dvfo_lun_entry_size(ext));
            w.bytes(e.NodeName, 8);
            w.bytes(e.PortName, 8);
            w.seek(w.pos() + 16);
            w.bytes(e.Data, d);
        }
    };
    // The extra request bytes hold the whole LUN table after the 32 fixed bytes, and no reply is
    // expected.
    return send_instance(handle, instance, DV_FO_SET_LUN_DATA, dvfo_lun_list_size(ext), fill, 0, resp);
}

// Entry i sits at i times the entry size. In each entry, 8 bytes are skipped, then come the node
// name, a 3-byte port ID, the multipath byte, 4 skipped bytes, the port name at 24, 2 skipped
// bytes, target and path IDs. For example, with entries 0 and 2 used and entry 1 empty, EntryCount
// is 2 while entry 2 stays at index 2.
bool dvfo_convert_target_reply(std::span<const uint8_t> reply, bool ext, FOPORTSUMMARYLISTBUFFER *list)
{
    const uint32_t size = dvfo_target_entry_size(ext);
    if (!list || reply.size() != dvfo_target_list_size(ext))
        return false;
    list->EntryCount = 0;
    for (uint32_t i = 0; i < FO_MAX_TARGETS; i++) {
        FOPORTSUMMARYENTRY &e = list->Entry[i];
        dv_byte_reader r(reply.subspan(size_t(i) * size, size));
        uint8_t skip[8];
        r.copy(skip, 8);
        r.copy(e.NodeName, 8);
        r.copy(e.PortId, 3);
        r.u8(e.MultipathControl);
        r.copy(skip, 4);
        r.copy(e.PortName, 8);
        r.copy(skip, 2);
        r.u8(e.TargetId);
        r.u8(e.PathId);
        // Empty entries keep their place; the count is of used ones.
        if (!dvapi_is_wwn_zero(e.PortName))
            list->EntryCount++;
    }
    return true;
}

uint32_t ISDFoGetTargetData(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                            uint16_t persistent)
{
    if (first_port_sysfs())
        return SDERR_NOT_SUPPORTED;
    if (persistent) {
        if (dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(handle), static_cast<uint16_t>(instance)))
            return FoGetDataFromPersistentStorage(instance, nullptr, list, hba);
        return dvapi_get_data_from_old_persist_store(dvapi_get_api_priv_inst_from_user_instance(instance), nullptr,
                                                     list, hba);
    }
    if (!list)
        return SDERR_INVALID_PARAMETER;
    bool ext = first_port_ext();
    std::vector<uint8_t> resp;
    uint32_t rc = send_instance(handle, instance, DV_FO_GET_TARGET_DATA, 0, [](std::span<uint8_t>) {},
                                dvfo_target_list_size(ext), resp);
    if (rc != 0)
        return rc;
    dvfo_convert_target_reply(resp, ext, list);
    return 0;
}

uint32_t ISDFoSetTargetData(int handle, uint32_t instance, FOHBADATA *hba, FOPORTSUMMARYLISTBUFFER *list,
                            uint16_t persistent)
{
    if (persistent) {
        if (dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(handle), static_cast<uint16_t>(instance)))
            return FoSetDataToPersistentStorage(instance, hba, nullptr, list);
        return dvapi_set_data_to_old_persist_store(dvapi_get_api_priv_inst_from_user_instance(instance), hba,
                                                   nullptr, list);
    }
    if (!list)
        return SDERR_INVALID_PARAMETER;
    bool ext = first_port_ext();
    const uint32_t size = dvfo_target_entry_size(ext);
    std::vector<uint8_t> resp;
    // Only the node name, port ID, multipath control and port name are written, at the reader's
    // offsets 8, 16, 19 and 24 of each entry. TargetId and PathId are not sent, and the other
    // bytes stay zero.
    auto fill = [&](std::span<uint8_t> out) {
        dv_byte_writer w(out);
        for (uint32_t i = 0; i < FO_MAX_TARGETS; i++) {
            const FOPORTSUMMARYENTRY &e = list->Entry[i];
            size_t at = size_t(i) * size;
            w.seek(at + 8);
            w.bytes(e.NodeName, 8);
            w.bytes(e.PortId, 3);
            w.u8(e.MultipathControl);
            w.seek(at + 24);
            w.bytes(e.PortName, 8);
        }
    };
    return send_instance(handle, instance, DV_FO_SET_TARGET_DATA, dvfo_target_list_size(ext), fill, 0, resp);
}

uint32_t ISDFoGetFoDriverVersion(int handle, FODRIVERVERSION *ver)
{
    if (!ver)
        return SDERR_INVALID_PARAMETER;
    std::vector<uint8_t> rec(DVFO_VERSION_SIZE, 0);
    uint32_t rc = send(handle, DV_FO_GET_DRIVER_VERSION, nullptr, &rec);
    if (rc != 0)
        return rc;
    dv_byte_reader r(rec);
    uint8_t skip = 0;
    // Three version bytes and one skipped byte come before the raw copy of VersionStr.
    r.u8(ver->Version);
    r.u8(ver->Revision);
    r.u8(ver->Subrevision);
    r.u8(skip);
    r.copy(ver->VersionStr, sizeof ver->VersionStr);
    return 0;
}

// strncpy does not terminate a truncated copy, so the last byte is forced to NUL. A `size` of 4
// therefore keeps three characters. FO_API_VERSION is returned whether or not `text` was filled.
uint32_t ISDFoGetApiVersion(char *text, uint32_t size)
{
    if (text && size) {
        char version[32];
        std::snprintf(version, sizeof version, "%ld.%ld.%ld build%ld", 3L, 0L, 1L, 9L);
        std::strncpy(text, version, size);
        text[size - 1] = '\0';
    }
    return FO_API_VERSION;
}

uint32_t ISDFoGetFoCapability(int handle, uint32_t *caps)
{
    // `caps` is set to FO_CAPABILITY_NONE before the handle check, so an invalid handle still
    // leaves it defined.
    if (!caps)
        return SDERR_INVALID_PARAMETER;
    *caps = FO_CAPABILITY_NONE;
    const dvapi_priv_database *port = check_handle(static_cast<uint32_t>(handle));
    if (!port)
        return SDERR_INVALID_HANDLE;
    // LUN capability is bit 0 of the driver attributes.
    if (port->drvr_attr & 0x1)
        *caps = FO_CAPABILITY_LUN;
    return 0;
}

// A positive answer is cached in DV_FEAT_NEW_CFG_STORE, so later calls skip the driver query; a
// negative one is asked again each time. For example, 6.5 is old, 6.6.0 beta 3 is old, 6.6.0 beta
// 0 or beta 9 is new, 6.6.1 is new and any 7.x is new.
uint8_t dvapi_hba_support_new_cfg_store(uint32_t handle, uint16_t)
{
    dvapi_priv_database *port = check_handle(handle);
    if (!port)
        return 0;
    if (port->features & DV_FEAT_NEW_CFG_STORE)
        return 1;
    EXT_LN_DRIVER_DATA rec;
    std::memset(&rec, 0, sizeof rec);
    uint32_t ext = 0;
    // Not cached when the driver cannot say: the next call asks again.
    if (dvapi_get_driver_specifics(static_cast<uint32_t>(port->oshandle), port, &rec, &ext) != 0 || ext != 0)
        return 0;
    const EXT_LN_DRV_VERSION &v = rec.DrvVer;
    bool old = v.Major < 6 || (v.Major == 6 && v.Minor < 6) ||
               (v.Major == 6 && v.Minor == 6 && v.Patch == 0 && v.Beta >= 1 && v.Beta <= 8);
    if (old)
        return 0;
    port->features |= DV_FEAT_NEW_CFG_STORE;
    return 1;
}

// Instances 0 to 30 are scanned, stopping at the first one with no port record. The first port
// whose model matches `driver_name` and that can be opened decides the answer. A port without an
// API handle is opened only for the query and closed again. `present` is set on a model match even
// when the answer is 0 or the open fails.
uint8_t dvapi_drvr_support_new_cfg_store(const char *driver_name, uint8_t *present)
{
    if (present)
        *present = 0;
    if (!driver_name)
        return 0;
    for (uint32_t i = 0; i <= 30; i++) {
        dvapi_priv_database *port = dvapi_get_api_priv_inst_from_user_instance(i);
        if (!port)
            break;
        if (!port->phy_info || std::strncmp(port->phy_info->model, driver_name, sizeof port->phy_info->model) != 0)
            continue;
        if (present)
            *present = 1;
        int handle = static_cast<int>(port->apihandle);
        bool opened = false;
        if (handle == 0) {
            if (SDOpenDevice(i, &handle) != 0)
                continue;
            opened = true;
        }
        uint8_t answer = dvapi_hba_support_new_cfg_store(static_cast<uint32_t>(handle), static_cast<uint16_t>(i));
        if (opened)
            SDCloseDevice(handle);
        return answer;
    }
    return 0;
}

// A null command gives -1 without calling the OS layer; otherwise dv_os's system call decides the
// result.
int dv_system(const char *command)
{
    if (!command)
        return -1;
    return dv_os->system(command);
}
