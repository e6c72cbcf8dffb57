// Management calls on what the newer adapters know of their fabric and
// themselves: remote- and secure-port lists, lockdown state, NVMe identities,
// congestion counters and profile. Every driver record is read field by field.
#include "sdmapi/dv_mgmt_calls.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_mgmt_frame.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr dvm_style handle_style = dvm_style::handle;
// One mask for the two newer groups, shared by the lockdown, NVMe and congestion calls.
constexpr uint16_t kJhJk = static_cast<uint16_t>(dv_grp_bit(DV_GRP_JHXX) | dv_grp_bit(DV_GRP_JKXX));

// Driver ids are least significant byte first, the API's most significant
// byte first; the fourth byte is the caller's.
void reverse_pid(uint8_t *to, const uint8_t *from)
{
    // Only the first three bytes swap order, so to[3] keeps what the caller had. Example: driver
    // bytes 01 02 03 become 03 02 01.
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
}

// Where entry i of a caller's list lies, as bytes: the list's entries follow
// its header and run past the declared one-entry array.
template <typename List, typename Entry> uint8_t *entry_bytes(List *list, size_t header, size_t i)
{
    // Entry i starts header + i * sizeof(Entry) bytes from the list's start, whatever size the
    // declared array has.
    return reinterpret_cast<uint8_t *>(list) + header + i * sizeof(Entry);
}

// Entries of the caller's list: its count, and no more than its bytes hold.
size_t room(size_t size, size_t header, size_t entry, size_t count)
{
    // Example: size 100, header 8, entry 20, count 10 gives min(10, 92 / 20 = 4) = 4. A size below
    // the header gives 0, so no entry fits.
    return std::min(count, size >= header ? (size - header) / entry : 0);
}

} // namespace

SD_UINT32 dvm_remote_ports_from_reply(std::span<const uint8_t> reply, RPORTINFO *info, uint32_t size)
{
    // The reply has a 32-byte header and 61-byte entries. kList is where the caller's entries
    // begin.
    constexpr size_t kHeader = 32, kEntry = 61, kList = offsetof(RPORTINFO, Ports);
    if (size < kList)
        return SDERR_BUFFER_TOO_SMALL;
    dv_byte_reader r(reply);
    uint16_t count = 0, total = 0;
    uint8_t version = 0;
    // The reply header holds count and total as little-endian 16-bit values, then a version byte.
    // A reply too short for them is SDERR_UNKNOWN.
    if (!r.u16le(count) || !r.u16le(total) || !r.u8(version))
        return SDERR_UNKNOWN;
    // The count may not exceed what was asked for, and the reply must hold every entry. Example: a
    // count of 2 needs 32 + 2 * 61 = 154 bytes.
    if (count > DV_RPORT_REPLY_PORTS || kHeader + size_t(count) * kEntry > reply.size())
        return SDERR_UNKNOWN;
    // The caller's PortCount is its room on input. When that is short, PortCount is set to the
    // driver's count and no entry is written.
    if (count > room(size, kList, sizeof(RPORTENTRY), info->PortCount)) {
        info->PortCount = count;
        return SDERR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < count; i++) {
        uint8_t pid[4], flags = 0;
        RPORTENTRY e;
        uint8_t *at = entry_bytes<RPORTINFO, RPORTENTRY>(info, kList, i);
        // Each entry is first read from the caller's bytes, so fields the reply does not carry
        // keep the caller's values.
        std::memcpy(&e, at, sizeof e);
        uint32_t word = 0;
        // The 32-bit word at byte 4 of the entry takes only the reply's low six flag bits.
        // Example: word 0x12345678 and flags 0x05 give 0x12345645.
        std::memcpy(&word, reinterpret_cast<uint8_t *>(&e) + 4, 4);
        uint32_t auth = 0;
        // Seeking to each entry's own offset keeps entries aligned to 61-byte steps. Only 41 of
        // those bytes are read: pid, flags, WWPN, WWNN, 8 skipped bytes, then the auth state and
        // the two auth counts.
        if (!r.seek(kHeader + i * kEntry) || !r.copy(pid, 4) || !r.u8(flags) || !r.copy(e.RemoteWWPN, 8) ||
            !r.copy(e.RemoteWWNN, 8) || !r.skip(8) || !r.u32le(auth) || !r.u32le(e.AuthFailCnt) ||
            !r.u32le(e.AuthSuccessCnt))
            return SDERR_UNKNOWN;
        reverse_pid(e.RemotePID, pid);
        word = (word & ~0x3Fu) | (flags & 0x3Fu);
        std::memcpy(reinterpret_cast<uint8_t *>(&e) + 4, &word, 4);
        e.AuthState = auth;
        // memcpy writes back through bytes, so nothing depends on how the entry is aligned within
        // the caller's buffer.
        std::memcpy(at, &e, sizeof e);
    }
    // The header fields are set only after every entry parses. An entry failing midway returns
    // with PortCount still holding the caller's room.
    info->PortCount = count;
    info->PortTotal = total;
    info->Version = version;
    return SDERR_SUCCESS;
}

SD_UINT32 dvm_secure_ports_from_reply(std::span<const uint8_t> reply, SECUREPORTINFO *info, uint32_t size)
{
    // This reply has a 33-byte header and 47-byte entries. Its one-byte count caps the list at 255
    // entries.
    constexpr size_t kHeader = 33, kEntry = 47, kList = offsetof(SECUREPORTINFO, Ports);
    if (size < kList)
        return SDERR_BUFFER_TOO_SMALL;
    dv_byte_reader r(reply);
    uint8_t count = 0, version = 0;
    if (!r.u8(count) || !r.u8(version))
        return SDERR_UNKNOWN;
    // No fixed cap applies here beyond what the reply's bytes hold.
    if (kHeader + size_t(count) * kEntry > reply.size())
        return SDERR_UNKNOWN;
    if (count > room(size, kList, sizeof(SECUREPORTENTRY), info->PortCount)) {
        info->PortCount = count;
        return SDERR_BUFFER_TOO_SMALL;
    }
    for (size_t i = 0; i < count; i++) {
        uint8_t pid[4];
        SECUREPORTENTRY e;
        uint8_t *at = entry_bytes<SECUREPORTINFO, SECUREPORTENTRY>(info, kList, i);
        std::memcpy(&e, at, sizeof e);
        // Each entry uses 16 of its 47 bytes: pid, WWPN, then four single bytes for type, state,
        // auth state and version.
        if (!r.seek(kHeader + i * kEntry) || !r.copy(pid, 4) || !r.copy(e.RemoteWWPN, 8) || !r.u8(e.RemoteType) ||
            !r.u8(e.RemoteState) || !r.u8(e.AuthState) || !r.u8(e.Version))
            return SDERR_UNKNOWN;
        reverse_pid(e.RemotePID, pid);
        std::memcpy(at, &e, sizeof e);
    }
    info->PortCount = count;
    info->Version = version;
    return SDERR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The two lists

namespace {

// Checks shared by the two list calls: the port, or null with *ret set.
dvapi_priv_database *list_port(const dvm_frame &f, const void *list, uint32_t size, size_t header, SD_UINT32 *ret)
{
    // Checks run in order: pointer and size, header room, handle, family. The first failure sets
    // *ret and returns null.
    f.entered();
    if (!list || size == 0) {
        *ret = f.invalid_parameter();
        return nullptr;
    }
    // A list whose bytes cannot hold its own header cannot take a count.
    if (size < header) {
        // A size too small for the header is refused before the handle is looked up.
        f.line(DV_DBG_ERR, "): buffer too small.");
        *ret = SDERR_BUFFER_TOO_SMALL;
        return nullptr;
    }
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    // Both list calls are limited to the jkxx group.
    if (!f.in_groups(port, dv_grp_bit(DV_GRP_JKXX))) {
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    return port;
}

SD_UINT32 list_result(const dvm_frame &f, SD_UINT32 ret)
{
    // By now size already covers the header, so this status means only that the caller's count was
    // short. PortCount then holds the count needed.
    if (ret == SDERR_BUFFER_TOO_SMALL)
        f.line(DV_DBG_ERR, "): User Tgt count < actual tgt count, exiting");
    return f.exiting(ret, true);
}

} // namespace

SD_UINT32 SDGetSecurePortInfo(int Device, DESTINATIONADDRESS *, SECUREPORTINFO *pPortInfo, SD_UINT32 PortInfoSize)
{
    const dvm_frame f{"SDGetSecurePortInfo", Device, handle_style};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = list_port(f, pPortInfo, PortInfoSize, offsetof(SECUREPORTINFO, Ports), &ret);
    if (!port)
        return ret;
    // The reply buffer is zeroed and fixed in size, whatever the caller's list size.
    std::vector<uint8_t> reply(DV_SECURE_REPLY_SIZE, 0);
    app_pinfo_req_t req{};
    req.app_info.app_vid = 0x73730001;
    req.app_info.version = 1;
    // 255 is the most the reply's one-byte count can report.
    req.num_ports = 255;
    req.version = 1;
    ret = dvm_ask(
        f,
        [&](uint32_t *e) {
            return dvapi_get_secure_port_info(port->oshandle, port, &req, sizeof req, reply.data(),
                                              static_cast<uint32_t>(reply.size()), e);
        },
        dvm_map::full);
    // A driver failure exits before parsing, leaving the caller's list untouched.
    if (ret != SDERR_SUCCESS)
        return f.exiting(ret, true);
    // A malformed reply becomes SDERR_UNKNOWN from the parser and gets only the exit trace, no
    // ioctl-failure line.
    return list_result(f, dvm_secure_ports_from_reply(reply, pPortInfo, PortInfoSize));
}

SD_UINT32 SDGetRemotePortInfo(int Device, DESTINATIONADDRESS *, RPORTINFO *pTgtInfo, SD_UINT32 TgtInfoSize)
{
    const dvm_frame f{"SDGetRemotePortInfo", Device, handle_style};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = list_port(f, pTgtInfo, TgtInfoSize, offsetof(RPORTINFO, Ports), &ret);
    if (!port)
        return ret;
    std::vector<uint8_t> reply(DV_RPORT_REPLY_SIZE, 0);
    ret = dvm_ask(
        f,
        [&](uint32_t *e) {
            // The request's port limit is the same cap the parser enforces on the reply's count.
            return dvapi_get_remote_port_info(port->oshandle, port, reply.data(), static_cast<uint32_t>(reply.size()),
                                              DV_RPORT_REPLY_PORTS, e);
        },
        dvm_map::full);
    if (ret != SDERR_SUCCESS)
        return f.exiting(ret, true);
    return list_result(f, dvm_remote_ports_from_reply(reply, pTgtInfo, TgtInfoSize));
}

// ---------------------------------------------------------------------------
// Lockdown and NVMe identities

SD_UINT32 SDGetAdapterLockdownState(int Device, SD_UINT16, SYSTEM_LOCKDOWN_INFO *pSystemLockdownInfo)
{
    const dvm_frame f{"SDGetAdapterLockdownState", Device, handle_style};
    f.entered();
    if (!pSystemLockdownInfo)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, dv_grp_bit(DV_GRP_JGXX) | kJhJk))
        return SDERR_NOT_SUPPORTED;
    // Only physical ports are served. The vport refusal is printed in its own format, with the
    // handle as a number.
    if (port->interface_type != DV_PORT_PHYSICAL) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API))
            dvdbg_print("SDGetAdapterLockdownState: Not supported for vport. handle=", static_cast<uint32_t>(Device),
                        10, 1);
        return SDERR_NOT_SUPPORTED;
    }
    // The driver fills a zeroed byte buffer of the record's size. The reader then fills the record
    // from it, and its fields are copied across one by one.
    uint8_t buf[sizeof(dva_lockdown_info)] = {};
    const SD_UINT32 ret = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_get_lockdown_info(port->oshandle, port, buf, sizeof buf, e); },
        dvm_map::full);
    if (ret != SDERR_SUCCESS)
        return f.exiting(ret, true);
    dva_lockdown_info info{};
    dv_byte_reader r(buf);
    r.host(info);
    SYSTEM_LOCKDOWN_INFO &out = *pSystemLockdownInfo;
    std::memcpy(out.Signature, info.signature, 4);
    out.MPIFwLockdown.ConfigDisableFlags = info.mpi_fw_lockdown.config_disable_flags;
    out.MPIFwLockdown.FwUpdateDisableFlags = info.mpi_fw_lockdown.fw_update_disable_flags;
    out.MPIFwLockdown.MpiDisableFlags = info.mpi_fw_lockdown.mpi_disable_flags;
    out.MPIFwLockdown.LockdownSupport = info.mpi_fw_lockdown.lockdown_support;
    out.TRCFwLockdown = info.trc_fw_lockdown;
    f.line(DV_DBG_FLOW, "): ConfigDisableFlags=", out.MPIFwLockdown.ConfigDisableFlags, 16);
    f.line(DV_DBG_FLOW, "): FwUpdateDisableFlags=", out.MPIFwLockdown.FwUpdateDisableFlags, 16);
    f.line(DV_DBG_FLOW, "): MpiDisableFlags=", out.MPIFwLockdown.MpiDisableFlags, 16);
    f.line(DV_DBG_FLOW, "): LockdownSupport=", out.MPIFwLockdown.LockdownSupport, 16);
    f.line(DV_DBG_FLOW, "): TRCFwLockdown=", out.TRCFwLockdown, 16);
    return f.exiting(ret, true);
}

SD_UINT32 SDGetNVMeTargetInfo(int Device, DESTINATIONADDRESS *pTargetAddr, NVMETGTINFO *pNvmeTgt)
{
    const dvm_frame f{"SDGetNVMeTargetInfo", Device, handle_style};
    f.entered();
    if (!pTargetAddr || !pNvmeTgt)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, kJhJk))
        return SDERR_NOT_SUPPORTED;
    // Only port-WWN addresses are accepted. Any other address type is an invalid parameter.
    if (pTargetAddr->AddressType != SD_ADDRESS_PORT_WWN) {
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API))
            dvdbg_print("SDGetNVMeTargetInfo: Unsupported WW Address Type", pTargetAddr->AddressType, 10, 1);
        return SDERR_INVALID_PARAMETER;
    }
    const uint8_t *wwpn = pTargetAddr->AddressUsing.PortWWN;
    // The WWPN must name an NVMe target of this port. A non-NVMe target is traced with its WWPN
    // and refused.
    if (!dvapi_is_nvme_target(port, wwpn)) {
        f.bytes(DV_DBG_ERR | DV_DBG_FLOW, "): got non-NVME Target WWPN=", wwpn, 8);
        return SDERR_NOT_SUPPORTED;
    }
    if (!port->nvme_controller_list) {
        f.line(DV_DBG_ERR, "): nvme target list not found.");
        return SDERR_DEVICE_NOT_FOUND;
    }
    dvapi_nvme_cnt_info *nvme = nullptr, *c;
    // A linear search of the controller list stops at the first entry whose 8-byte WWPN matches.
    dlist_for_each_data(port->nvme_controller_list, c, dvapi_nvme_cnt_info) {
        if (std::memcmp(c->wwpn, wwpn, 8) == 0) {
            nvme = c;
            break;
        }
    }
    if (!nvme) {
        f.line(DV_DBG_ERR, "): nvme target not found.");
        return SDERR_DEVICE_NOT_FOUND;
    }
    // The record is allocated without throwing, and the unique_ptr frees it on every return path.
    std::unique_ptr<EXT_NVME_TGT_INFO> info(new (std::nothrow) EXT_NVME_TGT_INFO{});
    if (!info) {
        f.line(DV_DBG_ERR, "): pNvme mem alloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    const SD_UINT32 ret =
        dvm_ask(f, [&](uint32_t *e) { return dvapi_get_nvme_tgt_info(port, nvme, info.get(), e); }, dvm_map::brief);
    // The caller's structure is written only on success. Each array is copied at the size of the
    // caller's field.
    if (ret == SDERR_SUCCESS) {
        NVMETGTINFO &out = *pNvmeTgt;
        out.VendorId = info->VendorId;
        out.SubvendorId = info->SubvendorId;
        std::memcpy(out.Serial, info->Serial, sizeof out.Serial);
        std::memcpy(out.Model, info->Model, sizeof out.Model);
        std::memcpy(out.FWRevision, info->FWRevision, sizeof out.FWRevision);
        std::memcpy(out.IEEE_OUI, info->IEEE_OUI, sizeof out.IEEE_OUI);
        out.ControllerNumber = info->ControllerNumber;
        std::memcpy(out.FruGUID, info->FruGUID, sizeof out.FruGUID);
        std::memcpy(out.NQN, info->NQN, sizeof out.NQN);
    }
    return f.exiting(ret, true);
}

SD_UINT32 SDGetNVMeHostInfo(int Device, SD_UINT16, NVMEHOSTINFO *pNvmeHost)
{
    const dvm_frame f{"SDGetNVMeHostInfo", Device, handle_style};
    f.entered();
    if (!pNvmeHost)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, kJhJk))
        return SDERR_NOT_SUPPORTED;
    EXT_NVME_HOST_INFO info{};
    // This also uses the brief map, so errno never becomes the status.
    const SD_UINT32 ret =
        dvm_ask(f, [&](uint32_t *e) { return dvapi_get_nvme_host_info(port, &info, e); }, dvm_map::brief);
    if (ret == SDERR_SUCCESS) {
        std::memcpy(pNvmeHost->HostId, info.HostId, sizeof info.HostId);
        std::memcpy(pNvmeHost->HostNQN, info.HostNQN, sizeof info.HostNQN);
    }
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// Congestion management

namespace {

// The congestion calls' opening: the entry line, the caller's pointers
// (`args_ok`), then the gates: the port (its check_handle line in the plain
// style), the driver's version-2 statistics, jhxx or jkxx.
dvapi_priv_database *scm_port(const dvm_frame &f, bool args_ok, SD_UINT32 *ret)
{
    f.entered();
    if (!args_ok) {
        *ret = f.invalid_parameter();
        return nullptr;
    }
    // A plain-style frame does the lookup, so a bad handle is traced in the plain format while
    // later lines keep f's style.
    dvapi_priv_database *port = dvm_frame{f.name, f.Device, dvm_style::plain}.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    // Either version-2 feature bit is enough.
    if (!(port->features & (DV_FEAT_SCM_V2 | DV_FEAT_SCM_V2_ALT))) {
        f.line(DV_DBG_ERR, "): Driver does not support SCM v2 statistics.");
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    // The refusal uses this call's own text in place of "Card not supported.".
    if (!f.in_groups(port, kJhJk, DV_DBG_ERR, "): Adapter not supported.")) {
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    return port;
}

void copy_scm(SCMSTATISTICS &out, const dva_scm_stats &s, const dva_scmr_stats &r, uint64_t fec)
{
    // The first five counts come from the throttle record and the rest from the port statistics.
    out.ClearedCongestion = r.throttle_cleared;
    out.ThrottledDown = r.throttle_down_count;
    out.ThrottledUp = r.throttle_up_count;
    out.ReturnedBusy = r.busy_status_count;
    out.BottomedOut = r.throttle_hit_low_wm;
    out.LinkFailureCount = s.li_link_failure_count;
    out.LinkUnknownEvent = s.li_failure_unknown;
    out.LossOfSyncCount = s.li_loss_of_sync_count;
    out.LossOfSignalCount = s.li_loss_of_signals_count;
    out.PrimitiveSeqProtocolErrorCount = s.li_prim_seq_err_count;
    out.InvalidTransmissionWordCount = s.li_invalid_tx_word_count;
    out.InvalidCRCCount = s.li_invalid_crc_count;
    out.LinkDeviceSpecificEvent = s.li_device_specific;
    out.DeliveryFailureUnknown = s.dn_unknown;
    out.DeliveryTimeout = s.dn_timeout;
    out.DeliveryUnableToRoute = s.dn_unable_to_route;
    out.DeliveryFailureDeviceSpecific = s.dn_device_specific;
    out.PeerCongestionClear = s.cn_clear;
    out.PeerCongestionLostCredit = s.cn_lost_credit;
    out.PeerCongestionCreditStall = s.cn_credit_stall;
    out.PeerCongestionOversubscription = s.cn_oversubscription;
    out.PeerCongestionDeviceSpecific = s.cn_device_specific;
    out.PUNClear = s.pun_clear_count;
    out.PUNCount = s.pun_count;
    // The uncorrectable FEC count is passed in separately because it sits beside the two
    // statistics records, not inside them.
    out.LinkUncorrectableFECCount = fec;
}

// One statistics request through dvm_send; a failure is traced
// "<text><status> ext status=<ext> errno=<err>".
template <typename Call> SD_UINT32 scm_ask(const dvm_frame &f, const char *text, Call call)
{
    uint32_t ext = 0;
    int err = 0;
    const int32_t rc = dvm_send(call, &ext, &err);
    // The full map applies: a negative rc with nonzero errno yields errno as the status.
    SD_UINT32 ret = dvm_status(rc, err, ext, dvm_map::full);
    if (ret != SDERR_SUCCESS && (dv_debug & (DV_DBG_ERR | DV_DBG_API))) {
        // The status prints in hex with the line left open, then ext and errno follow in decimal
        // and end it.
        f.line(DV_DBG_ERR, text, ret, 16, true);
        dvdbg_print(" ext status=", ext, 10, 0);
        dvdbg_print(" errno=", static_cast<uint32_t>(err), 10, 1);
    }
    return ret;
}

} // namespace

SD_UINT32 SDGetSCMStatistics(int Device, SD_UINT16, SCMSTATISTICS *pSCMStatistics)
{
    const dvm_frame f{"SDGetSCMStatistics", Device, handle_style};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = scm_port(f, pSCMStatistics != nullptr, &ret);
    if (!port)
        return ret;
    std::unique_ptr<dva_scm_port_v2> rec(new (std::nothrow) dva_scm_port_v2{});
    if (!rec) {
        f.line(DV_DBG_ERR, "): pscm mem alloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    ret = scm_ask(f, "): get port scm stats failed. status=",
                  [&](uint32_t *e) { return dvapi_get_port_scm_stats_v2(port->oshandle, port, rec.get(), e); });
    if (ret == SDERR_SUCCESS) {
        // Only the port record carries the alarm and warning counts. All other fields come through
        // copy_scm.
        pSCMStatistics->CongestionAlarm = rec->sev.cn_alarm;
        pSCMStatistics->CongestionWarning = rec->sev.cn_warning;
        copy_scm(*pSCMStatistics, rec->stats, rec->rstats, rec->li_uncorrectable_fec_count);
    }
    return f.exiting(ret, true);
}

SD_UINT32 SDGetPortSCMStatisticsFC(int Device, SD_UINT16, DESTINATIONADDRESS *pTargetAddr,
                                   SCMSTATISTICS *pSCMStatistics)
{
    const dvm_frame f{"SDGetPortSCMStatisticsFC", Device, handle_style};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = scm_port(f, pTargetAddr && pSCMStatistics, &ret);
    if (!port)
        return ret;
    if (pTargetAddr->AddressType != SD_ADDRESS_PORT_WWN) {
        f.line(DV_DBG_ERR, "): Unsupported WW Address Type", pTargetAddr->AddressType, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // The WWPN is traced before the request whenever the error or flow bits are on.
    f.bytes(DV_DBG_ERR | DV_DBG_FLOW, "): Tgt WWPN=", pTargetAddr->AddressUsing.PortWWN, 8);
    std::unique_ptr<dva_scm_target_v2> rec(new (std::nothrow) dva_scm_target_v2{});
    if (!rec) {
        f.line(DV_DBG_ERR, "): pscm mem alloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    // The WWPN copied into the request record selects the target.
    std::memcpy(rec->wwpn, pTargetAddr->AddressUsing.PortWWN, 8);
    ret = scm_ask(f, "): get target scm stats failed. status=",
                  [&](uint32_t *e) { return dvapi_get_target_scm_stats_v2(port->oshandle, port, rec.get(), e); });
    // The target's record has no alarm or warning counts: the caller keeps its own.
    if (ret == SDERR_SUCCESS)
        copy_scm(*pSCMStatistics, rec->stats, rec->rstats, rec->li_uncorrectable_fec_count);
    return f.exiting(ret, true);
}

SD_UINT32 SDGetPortSCMStatsFC(int Device, SD_UINT16, DESTINATIONADDRESS *pTargetAddr, STATISTICS *pStatistics)
{
    // Unlike the other calls, the handle is checked before the pointers. A bad handle with null
    // pointers therefore gives SDERR_INVALID_HANDLE.
    const dvm_frame f{"SDGetPortSCMStatsFC", Device, dvm_style::plain};
    f.line(DV_DBG_FLOW, ": entered.");
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pTargetAddr || !pStatistics)
        return f.invalid_parameter();
    if (pTargetAddr->AddressType != SD_ADDRESS_PORT_WWN) {
        f.line(DV_DBG_ERR, ": Unsupported WW Address Type", pTargetAddr->AddressType, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // This needs the first-version SCM feature plus the group. Using dvm_in_groups directly keeps
    // the refusal to this call's single line.
    if (!(port->features & DV_FEAT_SCM) || !dvm_in_groups(port, kJhJk)) {
        f.line(DV_DBG_ERR, ": Command not supported");
        return SDERR_NOT_SUPPORTED;
    }
    dva_scm_target rec{};
    std::memcpy(rec.wwpn, pTargetAddr->AddressUsing.PortWWN, 8);
    // A handle-style frame is built only so that a failed request is traced as "<name>(<handle>)".
    const dvm_frame h{f.name, Device, handle_style};
    const SD_UINT32 ret = scm_ask(h, "): port scm stats failed. status=", [&](uint32_t *e) {
        return dvapi_get_target_scm_stats(port->oshandle, port, &rec, e);
    });
    if (ret == SDERR_SUCCESS) {
        STATISTICS &s = *pStatistics;
        // from[i] is stored through to[i], so the two arrays must list their fields in the same
        // order. The two link-event counts are copied separately below.
        const uint32_t from[15] = {rec.link_failure_count,
                                   rec.loss_of_sync_count,
                                   rec.loss_of_signals_count,
                                   rec.primitive_seq_protocol_err_count,
                                   rec.invalid_transmission_word_count,
                                   rec.invalid_crc_count,
                                   rec.delivery_failure_unknown,
                                   rec.delivery_timeout,
                                   rec.delivery_unable_to_route,
                                   rec.delivery_failure_device_specific,
                                   rec.peer_congestion_clear,
                                   rec.peer_congestion_lost_credit,
                                   rec.peer_congestion_credit_stall,
                                   rec.peer_congestion_oversubscription,
                                   rec.peer_congestion_device_specific};
        uint32_t *to[15] = {&s.LinkFailureCount,
                            &s.LossOfSyncCount,
                            &s.LossOfSignalCount,
                            &s.PrimitiveSeqProtocolErrorCount,
                            &s.InvalidTransmissionWordCount,
                            &s.InvalidCRCCount,
                            &s.DeliveryFailureUnknown,
                            &s.DeliveryTimeout,
                            &s.DeliveryUnableToRoute,
                            &s.DeliveryFailureDeviceSpecific,
                            &s.PeerCongestionClear,
                            &s.PeerCongestionLostCredit,
                            &s.PeerCongestionCreditStall,
                            &s.PeerCongestionOversubscription,
                            &s.PeerCongestionDeviceSpecific};
        for (int i = 0; i < 15; i++)
            *to[i] = from[i];
        s.LinkUnknownEvent = rec.link_unknown_event;
        s.LinkDeviceSpecificEvent = rec.link_device_specific_event;
    }
    // The exit line carries no status, and it prints on success and failure alike.
    f.line(DV_DBG_FLOW, ": exiting.");
    return ret;
}

SD_UINT32 SDSendSCMMgmt(int Device, SD_UINT16, SCMHOSTCONFIG *pConfig)
{
    const dvm_frame f{"SDSendSCMMgmt", Device, handle_style};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = scm_port(f, pConfig != nullptr, &ret);
    if (!port)
        return ret;
    // The profile is sent only when Controls is kSet and read back only when it is kRead. Any
    // other value is sent with a zeroed profile, and nothing comes back.
    constexpr uint8_t kSet = 4, kRead = 8;
    dva_scm_host_config config{};
    config.controls = pConfig->Controls;
    if (pConfig->Controls == kSet) {
        config.profile.scmr_control_flags = pConfig->Profile.SCMRControlFlags;
        config.profile.scmr_profile = pConfig->Profile.SCMRProfile;
    }
    // Unlike the statistics requests, this wrapper takes the port alone, without its oshandle.
    ret = dvm_ask(f, [&](uint32_t *e) { return dvapi_scm_mgmt(port, &config, e); }, dvm_map::full);
    if (ret == SDERR_SUCCESS && pConfig->Controls == kRead) {
        pConfig->Profile.SCMRControlFlags = config.profile.scmr_control_flags;
        pConfig->Profile.SCMRProfile = config.profile.scmr_profile;
    }
    return f.exiting(ret, true);
}
