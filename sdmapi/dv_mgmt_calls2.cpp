// Credit recovery, private statistics, the D-Port test in its three forms,
// the ELS pass-through, per-LUN QoS and the mailbox pass-through, each through
// the management frame.
#include "sdmapi/dv_mgmt_calls2.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {

// Wraps dv_grp_bit so the group masks below can be built as constant expressions by OR-ing one bit
// per group.
constexpr uint16_t grp(dv_group g) { return dv_grp_bit(g); }

// The D-Port test gates on three groups, while credit recovery leaves out jgxx and gates on only
// jhxx and jkxx.
constexpr uint16_t kDportGroups = grp(DV_GRP_JGXX) | grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX);
constexpr uint16_t kBbcrGroups = grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX);

bool is_virtual(const dvapi_priv_database *port) { return port->interface_type == DV_PORT_VIRTUAL; }

// A handle-style frame whose failed handle is traced in the plain style.
dvm_frame handle_frame(const char *name, int Device) { return {name, Device, dvm_style::handle, true}; }

} // namespace

// ---------------------------------------------------------------------------
// Buffer-to-buffer credit recovery

namespace {

// The firmware mailbox status of a failed request, as the offline reason.
uint8_t bbcr_mbx_reason(uint16_t mbx1)
{
    // Maps the firmware mailbox status to an offline reason in 5 to 8, apart from the driver's own
    // reasons 1 to 4. For example, mbx1 0x05 gives 6, and any status not listed gives 0.
    switch (mbx1) {
    case 0x01: return 5;
    case 0x05: return 6;
    case 0x07: return 7;
    case 0x1B: return 8;
    default: return 0;
    }
}

} // namespace

// Checks in a fixed order: the record pointer, then the handle, then the group gate, then whether
// the port is virtual, and only then asks the driver. The port number is ignored. Fields the
// driver's status does not cover keep whatever the caller had in them.
SD_UINT32 SDGetBBCRData(int Device, SD_UINT16, BBCRDATA *pBbcr)
{
    const dvm_frame f = handle_frame("SDGetBBCRData", Device);
    f.entered();
    if (!pBbcr)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!f.in_groups(port, kBbcrGroups))
        return SDERR_NOT_SUPPORTED;
    if (is_virtual(port)) {
        // A virtual port is refused with a plain-style trace line that shows the handle in
        // decimal.
        dvm_frame{f.name, Device, dvm_style::plain}.line(DV_DBG_ERR, ": Not supported for vport. handle=",
                                                          static_cast<uint32_t>(Device), 10);
        return SDERR_NOT_SUPPORTED;
    }
    // Zero-initialised, so any field the driver leaves unset reads as 0 rather than stack garbage.
    dva_bbcr_data rec{};
    SD_UINT32 ret =
        dvm_ask(f, [&](uint32_t *e) { return dvapi_get_bbcr_data(port->oshandle, port, &rec, e); }, dvm_map::full);
    if (ret != SDERR_SUCCESS)
        return f.exiting(ret, true);
    // Only the fields the answer speaks for; the others stay the caller's.
    switch (rec.status) {
    // Status 1 always copies the configured value. The negotiated value is copied only when the
    // state is online. When offline, the reason is copied only if it lies in 1 to 4; a driver
    // reason of 9, say, leaves the caller's OfflineReasonCode as it was.
    case 1:
        pBbcr->Status = 1;
        pBbcr->ConfiguredBBSCN = rec.configured_bbscn;
        if (rec.state == 1) {
            pBbcr->State = 1;
            pBbcr->NegotiatedBBSCN = rec.negotiated_bbscn;
        } else {
            pBbcr->State = 0;
            if (rec.offline_reason_code >= 1 && rec.offline_reason_code <= 4)
                pBbcr->OfflineReasonCode = rec.offline_reason_code;
        }
        break;
    // Status 2 reports offline, with the reason taken from the mailbox status through
    // bbcr_mbx_reason.
    case 2:
        pBbcr->Status = 2;
        pBbcr->State = 0;
        pBbcr->OfflineReasonCode = bbcr_mbx_reason(rec.mbx1);
        break;
    // Any other status writes only Status, as 0, and leaves State and both BBSCN fields untouched.
    default:
        pBbcr->Status = 0;
        break;
    }
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// Private statistics

namespace {

using stats_request = int32_t (*)(dvapi_priv_database *port, uint8_t *block, uint32_t *ext, uint16_t option);

// Shared body of both statistics calls. Here before and after are the debug dump titles, option is
// handed to request unchanged, and map picks how a failed driver status becomes an SDERR code.
SD_UINT32 priv_stats(const char *name, const char *before, const char *after, int Device, uint8_t *pBuffer,
                     uint32_t BufferSize, uint16_t option, dvm_map map, stats_request request)
{
    const dvm_frame f = handle_frame(name, Device);
    f.entered();
    // A buffer larger than SD_PRIV_STATS_SIZE is accepted. All of it is cleared, but only the
    // first SD_PRIV_STATS_SIZE bytes are filled.
    if (!pBuffer || BufferSize < SD_PRIV_STATS_SIZE)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    // The nothrow allocation returns null instead of throwing, which is what the check below
    // relies on. The trailing parentheses zero the block.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[SD_PRIV_STATS_SIZE]());
    if (!block) {
        f.line(DV_DBG_ERR, "): stats malloc failed");
        return SDERR_OUT_OF_MEMORY;
    }
    // Cleared before the driver is asked, so a caller whose request fails gets zeros back, not
    // stale data.
    std::memset(pBuffer, 0, BufferSize);
    SD_UINT32 ret = dvm_ask(f, [&](uint32_t *e) { return request(port, block.get(), e, option); }, map);
    if (ret != SDERR_SUCCESS)
        return f.exiting(ret, true);
    // The dumps cost nothing unless the error or API debug flags are set.
    if (dv_debug & (DV_DBG_ERR | DV_DBG_API))
        dvdbg_dump(before, block.get(), 8, SD_PRIV_STATS_SIZE);
    // The counters are in host order already.
    std::memcpy(pBuffer, block.get(), SD_PRIV_STATS_SIZE);
    // The second dump shows the same bytes as the first, because the copy changes nothing.
    if (dv_debug & (DV_DBG_ERR | DV_DBG_API))
        dvdbg_dump(after, pBuffer, 8, SD_PRIV_STATS_SIZE);
    return f.exiting(ret, true);
}

} // namespace

// Always passes option 0 and the full status mapping, and its lambda ignores the option.
SD_UINT32 SDGetPrivStats(int Device, SD_UINT16, SD_UINT8 *pBuffer, SD_UINT32 BufferSize)
{
    return priv_stats(
        "SDGetPrivStats", "SDGetPrivStats: Stats dump before endianness Conversion:",
        "SDGetPrivStats: Stats dump after endianness Conversion:", Device, pBuffer, BufferSize, 0, dvm_map::full,
        [](dvapi_priv_database *port, uint8_t *block, uint32_t *ext, uint16_t) {
            return dvapi_get_priv_stats(port->oshandle, port, block, SD_PRIV_STATS_SIZE, ext);
        });
}

// Hands the caller's option through to the driver and uses the brief status mapping.
SD_UINT32 SDGetPrivStatsEx(int Device, SD_UINT16, SD_UINT8 *pBuffer, SD_UINT32 BufferSize, SD_UINT16 option)
{
    return priv_stats(
        "SDGetPrivStatsEx", "SDGetPrivStatsEx: Stats dump before endianness Conversion:",
        "SDGetPrivStatsEx: Stats dump after endianness Conversion:", Device, pBuffer, BufferSize, option,
        dvm_map::brief, [](dvapi_priv_database *port, uint8_t *block, uint32_t *ext, uint16_t opt) {
            return dvapi_get_priv_stats_ex(port->oshandle, port, block, SD_PRIV_STATS_SIZE, ext, opt);
        });
}

// ---------------------------------------------------------------------------
// D-Port diagnostic

namespace {

// The result buffer must hold at least 64 bytes. The three option codes select fetching the
// result, restarting the test or starting it.
constexpr uint32_t kDportResult = 64;
constexpr uint16_t kDportFetch = 0;
constexpr uint16_t kDportRestart = 1;
constexpr uint16_t kDportStart = 2;

// The handle and the group gate of the three forms.
dvapi_priv_database *dport_port(const dvm_frame &f, SD_UINT32 *ret)
{
    // Writes *ret only on failure, so callers must set ret to 0 first, as all three D-Port forms
    // do.
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    // A port outside the D-Port groups is traced at error level before being refused.
    if (!f.in_groups(port, kDportGroups, DV_DBG_ERR, ": TRC not supported.")) {
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    return port;
}

// The opening of the two record forms: the record checked and cleared before
// the handle is looked at, then the handle and the gate.
template <typename Rec> dvapi_priv_database *dport_record_port(const dvm_frame &f, Rec *rec, SD_UINT32 *ret)
{
    // Clears the caller's record before the handle is checked, so even a bad handle or an
    // unsupported port leaves a zeroed record.
    f.entered();
    if (!rec) {
        *ret = f.invalid_parameter();
        return nullptr;
    }
    *rec = {};
    return dport_port(f, ret);
}

} // namespace

// Starts the test, waits DV_DPORT_WAIT_S seconds and then fetches the result into the same buffer.
// There is a single fetch and no polling. The port number is ignored.
SD_UINT32 SDRunDportDiag(int Device, SD_UINT16, SD_UINT8 *pResultBuf, SD_UINT32 *pResultBufSize)
{
    const dvm_frame f{"SDRunDportDiag", Device, dvm_style::named};
    f.entered();
    if (!pResultBufSize)
        return f.invalid_parameter();
    // A missing or short buffer is answered with the size needed. A caller passing 32, for
    // example, gets 64 back in *pResultBufSize along with the invalid-parameter error.
    if (!pResultBuf || *pResultBufSize < kDportResult) {
        *pResultBufSize = kDportResult;
        return f.invalid_parameter();
    }
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = dport_port(f, &ret);
    if (!port)
        return ret;
    // A start the driver refused without a status is a failure too, though
    // the result is still fetched.
    ret = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_dport_ops(port, kDportStart, pResultBuf, pResultBufSize, e); },
        dvm_map::brief, ": dport start ioctl failed. ext status=");
    // The wait happens even when the start failed, since the fetch follows regardless.
    dv_os->sleep(DV_DPORT_WAIT_S);
    // The fetch is always given 64 bytes, even for a larger buffer, and the size it reports is not
    // passed back. The caller's size is whatever the start request left there.
    uint32_t size = kDportResult;
    const SD_UINT32 fetched = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_dport_ops(port, kDportFetch, pResultBuf, &size, e); }, dvm_map::brief);
    // A failed fetch replaces the start's status, and a successful one keeps it, so a failed start
    // is still reported.
    if (fetched != SDERR_SUCCESS)
        ret = fetched;
    return f.exiting(ret, true);
}

// Clears the record and checks the gate, then runs SDRunDportDiag into its Data field. That call
// repeats its own entry checks under its own name.
SD_UINT32 SDRunDportDiagEx(int Device, SD_UINT16 HbaDevPortNum, DPORT_DATA *pDPortData)
{
    const dvm_frame f{"SDRunDportDiagEx", Device, dvm_style::named};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = dport_record_port(f, pDPortData, &ret);
    if (!port)
        return ret;
    SD_UINT32 size = sizeof pDPortData->Data;
    ret = SDRunDportDiag(Device, HbaDevPortNum, pDPortData->Data, &size);
    // The event words whatever the test gave; words not read stay 0.
    uint16_t mbx1 = 0, mbx2 = 0;
    // The event words are read even when the test failed, and the status this read returns is not
    // checked.
    dvapi_get_dport_aens(port->oshandle, port, &mbx1, &mbx2);
    pDPortData->Mbx1 = mbx1;
    pDPortData->Mbx2 = mbx2;
    return f.exiting(ret, true);
}

// Runs the test as a start, then polls for the result. If the driver says the test is not started,
// it restarts, up to DV_DPORT_MAX_STARTS passes. Only a successful fetch fills Data, while the
// mailbox words are always copied out at the end.
SD_UINT32 SDRunDportDiagEx2(int Device, SD_UINT16, DPORT_DATA_V2 *pDPortData)
{
    const dvm_frame f{"SDRunDportDiagEx2", Device, dvm_style::named};
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = dport_record_port(f, pDPortData, &ret);
    if (!port)
        return ret;
    // The nothrow allocation gives null rather than throwing on failure. The trailing parentheses
    // zero the record.
    std::unique_ptr<dva_dport_diag_v2> rec(new (std::nothrow) dva_dport_diag_v2());
    if (!rec) {
        dvm_frame{f.name, Device, dvm_style::handle}.line(DV_DBG_ERR, "): ddiag mem alloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    uint32_t ext = 0;
    int err = 0;
    // ext is reset before every request, so a code left by an earlier request is never mistaken
    // for the current one.
    auto send = [&] {
        ext = 0;
        return dvm_send([&](uint32_t *e) { return dvapi_dport_ops_v2(port, rec.get(), e); }, &ext, &err);
    };
    // Records a failure as ret, mapped in full from the return code, errno and extended status,
    // and traces the given text.
    auto failed = [&](int32_t rc, const char *text) { ret = f.outcome(rc, err, ext, dvm_map::full, text); };
    // The first pass sends a start. Later passes send whatever options the restart branch left in
    // the record.
    rec->options = kDportStart;
    bool done = false;
    // start counts the passes, so DV_DPORT_MAX_STARTS bounds the restarts. The loop ends as soon
    // as a pass finishes without asking for a restart.
    for (int start = 1; !done; start++) {
        // Start (or restart) the test.
        int32_t rc = send();
        if (rc != 0 || ext != 0) {
            // An answer of "already running" is not a failure. It is traced and the poll goes
            // ahead against the running test.
            if (ext != DV_EXT_DPORT_RUNNING) {
                failed(rc, ": dport start ioctl failed. ext status=");
                break;
            }
            f.line(DV_DBG_ERR, ": DPort test is already started.");
        }
        // Poll its result.
        bool restart = false;
        // Declared inside the pass, so every restart gets a fresh allowance of DV_DPORT_POLLS.
        // Only "still running" answers use it up.
        int budget = DV_DPORT_POLLS;
        while (!done && !restart) {
            if (budget == 0) {
                // Still running after every poll: no result to give.
                f.line(DV_DBG_ERR, ": DPort test still in progress after retries.");
                ret = SDERR_REQUEST_PENDING;
                done = true;
                break;
            }
            dv_os->sleep(DV_DPORT_POLL_S);
            *rec = {};
            rec->options = kDportFetch;
            rc = send();
            // Only a fetch with neither a return code nor an extended status counts as a result,
            // and its whole buffer goes into Data.
            if (rc == 0 && ext == 0) {
                std::memcpy(pDPortData->Data, rec->buf, sizeof rec->buf);
                done = true;
            } else if (ext == DV_EXT_DPORT_DIAG_2) {
                if (start >= DV_DPORT_MAX_STARTS) {
                    // A driver that never keeps the test does not get restarted forever.
                    failed(rc, ": DPort test is not started. ext status=");
                    done = true;
                    break;
                }
                f.line(DV_DBG_ERR, ": DPort test is not started, restarting with options=", kDportRestart, 10);
                // The last answer is kept aside so its mailbox words can be carried into the
                // restart request after the record is cleared.
                const dva_dport_diag_v2 last = *rec;
                *rec = {};
                rec->options = kDportRestart;
                rec->mbx1 = last.mbx1;
                rec->mbx2 = last.mbx2;
                restart = true;
            } else if (ext == DV_EXT_DPORT_RUNNING) {
                budget--;
                f.line(DV_DBG_ERR, ": DPort test in progress, retrying with retry_count=",
                       static_cast<uint32_t>(budget), 10);
            } else {
                failed(rc, ": ioctl failed. ext status=");
                done = true;
            }
        }
        // Leaves the loop on a result, a failure or an exhausted budget. Only the restart branch
        // sends the loop round again.
        if (!restart)
            break;
    }
    // Whatever the last request or answer left in the record, including after a failure.
    pDPortData->Mbx1 = rec->mbx1;
    pDPortData->Mbx2 = rec->mbx2;
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// ELS pass-through

namespace {

// The response's first byte tells an LS_RJT from an LS_ACC. The two mask bits tell the driver
// whether the header holds a WWPN or a port ID.
constexpr uint8_t kLsRjt = 0x01;
constexpr uint8_t kLsAcc = 0x02;
constexpr uint16_t kValidWwpn = 0x1;
constexpr uint16_t kValidId = 0x4;

} // namespace

// Lays out the request as the header, then the opcode byte, then the payload starting at
// DV_ELS_REQ_HEADER. The caller sizes the buffer as that offset plus the payload and zeroes it. If
// the seek fails, the payload is left out.
void dvm_els_request(std::span<uint8_t> req, const DESTINATIONADDRESS &target, uint8_t opcode, const uint8_t *payload,
                     uint32_t size)
{
    EXT_ELS_PT_REQ hdr{};
    if (target.AddressType == SD_ADDRESS_PORT_WWN) {
        std::memcpy(hdr.WWPN, target.AddressUsing.PortWWN, sizeof hdr.WWPN);
        hdr.ValidMask = kValidWwpn;
    } else {
        // The driver takes the id with its last byte (the AL_PA) first.
        const uint8_t *pid = target.AddressUsing.PortID;
        // PortID {0x01, 0x02, 0x03}, for example, is written as Id {0x03, 0x02, 0x01}.
        hdr.Id[0] = pid[2];
        hdr.Id[1] = pid[1];
        hdr.Id[2] = pid[0];
        hdr.ValidMask = kValidId;
    }
    dv_byte_writer w(req);
    w.bytes(&hdr, sizeof hdr);
    w.u8(opcode);
    if (size && w.seek(DV_ELS_REQ_HEADER))
        w.bytes(payload, size);
}

// Copies a driver answer into the caller's buffer and records the reply code and reason in
// *answer. With no caller buffer the capacity is 0 and nothing is copied, but *pRespDataSize must
// still be valid.
SD_UINT32 dvm_els_answer_copy(std::span<const uint8_t> resp, uint32_t returned, uint8_t *pRespData,
                              SD_UINT32 *pRespDataSize, dvm_els_answer *answer)
{
    *answer = {};
    const uint32_t capacity = pRespData ? *pRespDataSize : 0;
    dv_byte_reader r(resp);
    if (!r.u8(answer->code))
        return SDERR_UNKNOWN;
    if (answer->code == kLsRjt) {
        // ReplyCode, then ResonCode, ResonExplanation and VendorUnique at 5 to 7.
        uint8_t reject[8] = {};
        // The reject is read again from offset 0. Only bytes 0, 5, 6 and 7 are copied, and each
        // only if it fits. With a capacity of 6, for example, bytes 0 and 5 are copied and the
        // size becomes min(6, 8) = 6.
        if (!r.seek(0) || !r.copy(reject, sizeof reject))
            return SDERR_UNKNOWN;
        for (size_t i : {0, 5, 6, 7})
            if (i < capacity)
                pRespData[i] = reject[i];
        *pRespDataSize = std::min<uint32_t>(*pRespDataSize, sizeof reject);
        answer->reason = reject[5];
        return SDERR_ELS_REJECTED;
    }
    // Any first byte other than the two reply codes is treated as an unknown answer.
    if (answer->code != kLsAcc)
        return SDERR_UNKNOWN;
    // The payload follows the 4-byte command word; never more than the
    // caller's buffer or the driver's answer holds.
    const uint32_t answered = std::min<uint64_t>(returned, resp.size());
    const uint32_t n = std::min(answered > 4 ? answered - 4 : 0, capacity);
    if (n && (!r.seek(4) || !r.copy(pRespData, n)))
        return SDERR_UNKNOWN;
    *pRespDataSize = n;
    return SDERR_SUCCESS;
}

SD_UINT32 dvm_els_reply(const dvm_frame &f, std::span<const uint8_t> resp, uint32_t returned, uint8_t *pRespData,
                        SD_UINT32 *pRespDataSize)
{
    dvm_els_answer answer;
    const SD_UINT32 ret = dvm_els_answer_copy(resp, returned, pRespData, pRespDataSize, &answer);
    // The reject is traced even when its bytes could not be read, but the reason is traced only
    // when they were.
    if (answer.code == kLsRjt) {
        f.line(DV_DBG_ERR, "): got LS_RJT.");
        if (ret == SDERR_ELS_REJECTED)
            f.line(DV_DBG_ERR, "): Reject ResonCode=", answer.reason, 10);
    } else if (answer.code == kLsAcc) {
        f.line(DV_DBG_FLOW, "): got LS_ACC.");
        if (dv_debug & DV_DBG_API)
            dvdbg_dump("SDSendElsPassThru: after ioctl. response buffer dump:", resp.data(), 8, resp.size());
    }
    return ret;
}

// Unlike most calls here, the handle is checked before the target address. Every refusal before
// the driver is asked returns without an exit trace.
SD_UINT32 SDSendElsPassThru(int Device, SD_UINT16, DESTINATIONADDRESS *pTargetAddr, SD_UINT8 *pReqData,
                            SD_UINT32 ReqDataSize, SD_UINT8 *pRespData, SD_UINT32 *pRespDataSize, SD_UINT8 Opcode)
{
    const dvm_frame f{"SDSendElsPassThru", Device, dvm_style::handle};
    f.entered();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pTargetAddr)
        return f.invalid_parameter();
    const uint16_t type = pTargetAddr->AddressType;
    if (type != SD_ADDRESS_PORT_WWN && type != SD_ADDRESS_PORT_ID) {
        f.line(DV_DBG_ERR, "): Unsupported WW Address Type=", type, 10);
        return SDERR_INVALID_PARAMETER;
    }
    const uint8_t *pid = pTargetAddr->AddressUsing.PortID;
    // A port ID of 0.0.0 is refused. WWN addresses are not checked for content.
    if (type == SD_ADDRESS_PORT_ID && pid[0] == 0 && pid[1] == 0 && pid[2] == 0) {
        f.bytes(DV_DBG_ERR, "): Not supported for Tgt PID=", pid, 3);
        return SDERR_INVALID_PARAMETER;
    }
    if (type == SD_ADDRESS_PORT_WWN)
        f.note_nvme_target(port, pTargetAddr->AddressUsing.PortWWN);
    // The payload must be 1 to DV_ELS_MAX_PAYLOAD bytes.
    if (ReqDataSize == 0 || ReqDataSize > DV_ELS_MAX_PAYLOAD) {
        f.line(DV_DBG_ERR, "): invalid parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    if (!pReqData) {
        f.line(DV_DBG_ERR, "): invalid request parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    // A claim beyond any answer would only size a needless buffer (up to 4 GiB).
    if (!pRespDataSize || (*pRespDataSize != 0 && !pRespData) || *pRespDataSize > DV_ELS_MAX_ANSWER) {
        // A size of 0 with no buffer is allowed, so a caller can send a request and read only the
        // reply code.
        f.line(DV_DBG_ERR, "): invalid response parameter.");
        return SDERR_INVALID_PARAMETER;
    }

    const uint32_t req_size = DV_ELS_REQ_HEADER + ReqDataSize;
    std::unique_ptr<uint8_t[]> req(new (std::nothrow) uint8_t[req_size]());
    if (!req) {
        f.line(DV_DBG_ERR, "): Req buf malloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    // Adds room for the 4-byte command word, with a floor of 8 so a full reject fits. A size of 0
    // gives 8, and a size of 100 gives 104.
    const uint64_t want = std::max<uint64_t>(uint64_t{*pRespDataSize} + 4, 8);
    std::unique_ptr<uint8_t[]> resp(want <= UINT32_MAX ? new (std::nothrow) uint8_t[want]() : nullptr);
    if (!resp) {
        f.line(DV_DBG_ERR, "): Resp buf malloc failed.");
        return SDERR_OUT_OF_MEMORY;
    }
    dvm_els_request({req.get(), req_size}, *pTargetAddr, Opcode, pReqData, ReqDataSize);
    f.line(DV_DBG_EXTRA, "): initialization done.");
    if (dv_debug & DV_DBG_API)
        dvdbg_dump("SDSendElsPassThru: Request buffer dump:", req.get(), 8, req_size);

    // In, the buffer's capacity; out, the bytes the driver says it returned. dvm_els_answer_copy
    // bounds that by the buffer.
    uint32_t resp_size = static_cast<uint32_t>(want);
    uint32_t ext = 0;
    int err = 0;
    int32_t rc = dvm_send(
        [&](uint32_t *e) {
            return dvapi_send_els_passthru2(port->oshandle, port, req.get(), req_size, resp.get(), &resp_size, e);
        },
        &ext, &err);
    SD_UINT32 ret = dvm_status(rc, err, ext, dvm_map::full);
    if (ret != SDERR_SUCCESS) {
        // The return code and errno are traced only when debug is on; the mapped status is
        // returned either way.
        if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
            f.line(DV_DBG_ERR, "): ioctl failed. ext status=", ext, 10, true);
            dvdbg_print(" status=", static_cast<uint32_t>(rc), 10, 0);
            dvdbg_print(" errno=", static_cast<uint32_t>(err), 10, 1);
        }
        return f.exiting(ret, true);
    }
    ret = dvm_els_reply(f, {resp.get(), static_cast<size_t>(want)}, resp_size, pRespData, pRespDataSize);
    return f.exiting(ret, true);
}

// ---------------------------------------------------------------------------
// Per-LUN QoS

namespace {

// jhxx and jkxx, and of jgxx only its base device ID.
bool lun_qos_port(const dvapi_priv_database *port)
{
    // jhxx and jkxx always qualify, but a jgxx port qualifies only when its physical info names
    // DV_JGXX_BASE_ID.
    if (dvm_in_groups(port, grp(DV_GRP_JHXX) | grp(DV_GRP_JKXX)))
        return true;
    return port->phy_info && port->phy_info->device_id == DV_JGXX_BASE_ID;
}

// Same handle check and refusal as dport_port, but it gates through lun_qos_port instead of a
// plain group mask.
dvapi_priv_database *lun_qos_gates(const dvm_frame &f, SD_UINT32 *ret)
{
    dvapi_priv_database *port = f.port();
    if (!port) {
        *ret = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (!lun_qos_port(port)) {
        f.line(DV_DBG_ERR, ": TRC not supported.");
        *ret = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    return port;
}

using lun_qos_request = int32_t (*)(int, dvapi_priv_database *, dva_lun_qos *, uint32_t, uint32_t *);

// Always sends the WWPN. The QoS data goes out only for a set and comes back only for a successful
// get.
SD_UINT32 lun_qos(const char *name, int Device, SD_LUN_QOS *pLunQos, bool get, lun_qos_request request)
{
    const dvm_frame f{name, Device, dvm_style::named};
    f.entered();
    if (!pLunQos)
        return f.invalid_parameter();
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = lun_qos_gates(f, &ret);
    if (!port)
        return ret;
    // Zeroed, so a get sends empty QoS data alongside the WWPN.
    dva_lun_qos rec{};
    std::memcpy(rec.wwpn, pLunQos->WWPN, sizeof rec.wwpn);
    if (!get)
        std::memcpy(rec.lun_qos_data, pLunQos->LunQosData, sizeof rec.lun_qos_data);
    ret = dvm_ask(f, [&](uint32_t *e) { return request(port->oshandle, port, &rec, sizeof rec, e); }, dvm_map::brief);
    if (ret == SDERR_SUCCESS && get)
        std::memcpy(pLunQos->LunQosData, rec.lun_qos_data, sizeof rec.lun_qos_data);
    return f.exiting(ret, true);
}

} // namespace

// *pEnable is cleared before the handle is checked, so any failure leaves it 0.
SD_UINT32 SDGetLunQosEnable(int Device, SD_UINT16, SD_UINT8 *pEnable)
{
    const dvm_frame f{"SDGetLunQosEnable", Device, dvm_style::named};
    f.entered();
    if (!pEnable)
        return f.invalid_parameter();
    *pEnable = 0;
    SD_UINT32 ret = 0;
    dvapi_priv_database *port = lun_qos_gates(f, &ret);
    if (!port)
        return ret;
    uint8_t enable = 0;
    ret = dvm_ask(
        f, [&](uint32_t *e) { return dvapi_get_lun_qos_enable(port->oshandle, port, &enable, sizeof enable, e); },
        dvm_map::brief);
    if (ret == SDERR_SUCCESS)
        *pEnable = enable;
    return f.exiting(ret, true);
}

SD_UINT32 SDGetLunQos(int Device, SD_UINT16, SD_LUN_QOS *pLunQos)
{
    // get is true, so the driver's QoS data is copied back on success.
    return lun_qos("SDGetLunQos", Device, pLunQos, true, dvapi_get_lun_qos);
}

SD_UINT32 SDSetLunQos(int Device, SD_UINT16, SD_LUN_QOS *pLunQos)
{
    // get is false, so the caller's QoS data is sent and nothing is copied back.
    return lun_qos("SDSetLunQos", Device, pLunQos, false, dvapi_set_lun_qos);
}

// ---------------------------------------------------------------------------
// Mailbox pass-through

bool dvm_mbx_refused(uint16_t code)
{
    // Commands that would change the firmware's state behind the driver.
    static constexpr uint16_t refused[] = {0x02, 0x07, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x12, 0x1F, 0x27, 0x30,
                                           0x31, 0x44, 0x45, 0x48, 0x49, 0x4A, 0x50, 0x51, 0x53, 0x54, 0x57, 0x59,
                                           0x5A, 0x60, 0x61, 0x63, 0x64, 0x6B, 0x6D, 0x6E, 0x75, 0x7A, 0x7C, 0x7D};
    // A linear search of the short table, applied to the command word alone.
    return std::find(std::begin(refused), std::end(refused), code) != std::end(refused);
}

SD_UINT32 SDMailboxPassthru(int Device, SD_UINT16, SD_UINT16 *pMbxIn, int16_t NumOfInputs, SD_UINT16 *pMbxOut,
                            int16_t NumOfOutputs)
{
    const dvm_frame f = handle_frame("SDMailboxPassthru", Device);
    f.entered();
    if (!pMbxIn || !pMbxOut)
        return f.invalid_parameter();
    // The command word is checked before the counts and the handle, so a refused command is
    // reported even for a bad handle.
    if (dvm_mbx_refused(pMbxIn[0])) {
        f.line(DV_DBG_ERR, "): Mailbox command not allowed. MbxCmd=", pMbxIn[0], 16);
        return SDERR_INVALID_REQUEST;
    }
    // The record holds 32 words each way.
    if (NumOfInputs > DV_MBX_WORDS || NumOfOutputs > DV_MBX_WORDS)
        return f.invalid_parameter();
    dvapi_priv_database *port = f.port();
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Negative counts become 0. NumOfInputs -3, for example, sends no words and copies none.
    const uint16_t inputs = static_cast<uint16_t>(std::max<int16_t>(NumOfInputs, 0));
    const uint16_t outputs = static_cast<uint16_t>(std::max<int16_t>(NumOfOutputs, 0));
    dva_mbx_passthru rec{};
    rec.mbx_in_count = inputs;
    rec.mbx_out_count = outputs;
    std::memcpy(rec.mbx_in, pMbxIn, inputs * sizeof(uint16_t));
    SD_UINT32 ret = dvm_ask(f, [&](uint32_t *e) { return dvapi_mbx_passthru(port, &rec, e); }, dvm_map::full);
    // Output words reach the caller only on success, and only as many as the caller asked for.
    if (ret == SDERR_SUCCESS)
        std::memcpy(pMbxOut, rec.mbx_out, outputs * sizeof(uint16_t));
    return f.exiting(ret, true);
}
