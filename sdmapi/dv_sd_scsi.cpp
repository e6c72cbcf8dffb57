// The public SCSI and CT pass-through calls and the loopback diagnostic: a
// caller's command to a LUN by target ID or by the target's port WWN (NVMe
// controllers answered from their namespaces), INQUIRY, READ CAPACITY and
// REPORT LUNS on top, CT to the fabric services, and the port's loopback test
// with its reset-and-retry on the later chips.
#include "sdmapi/dv_sdapi.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sd_query_int.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Longest CDB either pass-through form accepts; a longer one is refused before anything is copied
// into the request, so a 16-byte CDB passes and a 17-byte one fails.
constexpr uint32_t MAX_CDB = 16;
// Size of every scratch sense buffer in this file, and the cap on sense bytes copied back to or
// requested for a caller.
constexpr uint32_t SENSE_MAX = 256;
// The probe of a target that refuses REPORT LUNS tries LUNs 0 to 255.
constexpr uint32_t PROBE_LUNS = 256;
// Response size of the INQUIRY sent to each probed LUN; the probe reads only its first byte.
constexpr uint32_t PROBE_INQUIRY = 36;
// Compared with the first byte of a probed LUN's INQUIRY answer: this value skips the LUN and the
// probe moves on.
constexpr uint8_t LUN_NOT_CONNECTED = 0x20;
// Compared with the same first byte: this value ends the probe at once, leaving higher LUNs
// untried.
constexpr uint8_t NO_LUN_HERE = 0x7F;
// The loopback answer that asks for a reset and another run on the later chips.
constexpr uint16_t LOOPBACK_CRC_RETRY = 0x17;
// Extra runs allowed after the first, so a port that keeps asking for a retry is tested at most
// three times.
constexpr uint32_t LOOPBACK_RETRIES = 2;
// Passed to dv_os->sleep between the region reset and the next loopback run.
constexpr uint32_t LOOPBACK_RESET_WAIT = 20;

// The extended statuses under which the transport still delivered data; any other one is
// translated straight away by transport_status.
bool delivered(uint32_t ext)
{
    return ext == DV_EXT_OK || ext == DV_EXT_DATA_OVERRUN || ext == DV_EXT_DATA_UNDERRUN;
}

// A transport's outcome as an API status: its extended status first, then the
// call's own result (errno for a negative one where the form reports it).
SD_UINT32 transport_status(int32_t rc, int err, uint32_t ext, uint32_t scsi, bool errno_on_negative)
{
    // An undelivered extended status wins over the call's result. Example: ext overrun and rc 0
    // reach the last line; a non-delivered ext returns its translation here even when rc is 0.
    if (!delivered(ext))
        return SDXlateSDMErr(ext, scsi);
    // With errno reporting, rc -1 and errno 5 give status 5; with it off, or errno 0, the same rc
    // falls through to SDERR_UNKNOWN.
    if (rc < 0 && errno_on_negative && err > 0)
        return static_cast<SD_UINT32>(err);
    if (rc != 0)
        return SDERR_UNKNOWN;
    return SDXlateSDMErr(ext, scsi);
}

// Finds the port's NVMe controller whose whole WWPN field equals the given one; null when the port
// has no list or no match.
dvapi_nvme_cnt_info *nvme_controller(dvapi_priv_database *port, const uint8_t *wwpn)
{
    if (!port->nvme_controller_list)
        return nullptr;
    dvapi_nvme_cnt_info *c;
    // The walk stops at the first null entry, so controllers after it are never compared.
    dlist_for_each_data(port->nvme_controller_list, c, dvapi_nvme_cnt_info) {
        if (!c)
            break;
        if (std::memcmp(c->wwpn, wwpn, sizeof c->wwpn) == 0)
            return c;
    }
    return nullptr;
}

// One of the two addressing forms, for the convenience commands and the probe.
struct lun_address {
    int Device;
    TARGETINFORMATION *target;  // the target-ID form, or
    DESTINATIONADDRESS *dest;   // the port-WWN form

    // Every command sent this way has no request buffer, so data flows only into resp.
    SD_UINT32 send(uint8_t *cdb, uint32_t cdb_len, void *resp, uint32_t resp_size, uint8_t *sense,
                   uint32_t sense_size) const
    {
        if (target)
            return SDSendScsiPassThru(Device, target, cdb, cdb_len, nullptr, 0, resp, resp_size, sense, sense_size);
        return SDSendScsiPassThruFC(Device, dest, cdb, cdb_len, nullptr, 0, resp, resp_size, sense, sense_size);
    }
    // Writes into the caller's own record, so after a probe the caller's LUN field holds the last
    // LUN tried.
    void set_lun(uint16_t lun) const
    {
        if (target)
            target->LUN = lun;
        else
            dest->LunNumber = lun;
    }
};

// A 6-byte INQUIRY carries a one-byte allocation length, so RespSize 512 puts 255 in byte 4 while
// the transport still gets the full 512-byte buffer.
SD_UINT32 inquiry(const lun_address &a, void *pResp, SD_UINT32 RespSize, void *pSense, SD_UINT32 SenseSize)
{
    uint8_t cdb[6] = {DV_SCSI_INQUIRY, 0, 0, 0, static_cast<uint8_t>(std::min<SD_UINT32>(RespSize, 255)), 0};
    return a.send(cdb, sizeof cdb, pResp, RespSize, static_cast<uint8_t *>(pSense), SenseSize);
}

// A 10-byte READ CAPACITY with every byte after the opcode zero.
SD_UINT32 read_capacity(const lun_address &a, void *pResp, SD_UINT32 RespSize, uint8_t *pSense,
                        SD_UINT32 SenseSize)
{
    uint8_t cdb[10] = {DV_SCSI_READ_CAPACITY};
    return a.send(cdb, sizeof cdb, pResp, RespSize, pSense, SenseSize);
}

// Sends REPORT LUNS; a target that refuses it has its LUNs 0 to 255 probed
// and the list built here.
SD_UINT32 report_luns(const char *name, const lun_address &a, void *pResp, SD_UINT32 RespSize, void *pSense,
                      SD_UINT32 SenseSize)
{
    // Checks the handle before the address, so a bad handle wins over a missing address; no entry
    // trace is written here.
    if (!check_handle(static_cast<uint32_t>(a.Device)))
        return SDERR_INVALID_HANDLE;
    if (!a.target && !a.dest)
        return dvsd_failed(name, a.Device, "no address.", SDERR_INVALID_PARAMETER);
    uint8_t cdb[12] = {DV_SCSI_REPORT_LUNS};
    // Bytes 6 to 9 of the CDB hold RespSize big-endian: 4096 becomes 00 00 10 00.
    dv_byte_writer w({cdb, sizeof cdb});
    w.seek(6);
    w.be32(RespSize);
    // Not even a list's length would fit (the probe's list included).
    if (!pResp || RespSize < 8)
        return dvsd_failed(name, a.Device, "buffer too small for the LUN list.", SDERR_BUFFER_TOO_SMALL);
    // The REPORT LUNS sense lands in a local buffer first, since the refusal test below needs it
    // even when the caller passed none; at most SenseSize bytes go back.
    uint8_t sense[SENSE_MAX] = {};
    SD_UINT32 status = a.send(cdb, sizeof cdb, pResp, RespSize, sense, sizeof sense);
    if (pSense)
        std::memcpy(pSense, sense, std::min(SenseSize, SENSE_MAX));
    // Unless the sense shows REPORT LUNS refused, the device's own answer and status stand; the
    // probe runs only after a refusal.
    if (!dvapi_sense_refuses_rlc(sense))
        return status;

    dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": REPORT LUNS refused. Probing.");
    std::vector<uint16_t> present;
    for (uint32_t lun = 0; lun < PROBE_LUNS; lun++) {
        a.set_lun(static_cast<uint16_t>(lun));
        uint8_t probe_sense[SENSE_MAX];
        // Only the port-WWN form is screened by INQUIRY first; the target-ID form goes straight to
        // READ CAPACITY. A failed INQUIRY does not skip the LUN.
        if (a.dest) {
            uint8_t inq[PROBE_INQUIRY] = {};
            if (inquiry(a, inq, sizeof inq, probe_sense, sizeof probe_sense) == SDERR_SUCCESS) {
                if (inq[0] == LUN_NOT_CONNECTED)
                    continue;
                if (inq[0] == NO_LUN_HERE)
                    break;
            }
        }
        uint8_t cap[8] = {};
        // A LUN counts as present only when READ CAPACITY succeeds; probe sense is never returned
        // to the caller.
        if (read_capacity(a, cap, sizeof cap, probe_sense, sizeof probe_sense) == SDERR_SUCCESS)
            present.push_back(static_cast<uint16_t>(lun));
    }
    // The list is built from the LUNs that answered, written into the caller's buffer (at least 8
    // bytes, checked above).
    dvapi_write_probed_list(static_cast<uint8_t *>(pResp), RespSize, present);
    // This distinct status tells the caller the list came from the probe, not from the device.
    return dvsd_exiting(name, SDERR_NOT_FROM_DEVICE);
}

} // namespace

// ---------------------------------------------------------------------------
// By target ID

SD_UINT32 SDSendScsiPassThru(int Device, TARGETINFORMATION *pTarget, SD_PUINT8 pCdbBuf, SD_UINT32 ValidCdbLen,
                             void *pReqBuf, SD_UINT32 ReqBufSize, void *pRespBuf, SD_UINT32 RespBufSize,
                             SD_PUINT8 pSenseBuf, SD_UINT32 SenseBufSize)
{
    const char *name = "SDSendScsiPassThru";
    // Entry trace and handle check come first, so a bad handle is reported before any argument is
    // looked at.
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (ValidCdbLen > MAX_CDB) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSendScsiPassThru invalid cdb length ", ValidCdbLen, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // A null CDB is allowed only with a zero length.
    if (!pTarget || (!pCdbBuf && ValidCdbLen))
        return dvsd_failed(name, Device, "no target or CDB.", SDERR_INVALID_PARAMETER);
    // The caller's sense buffer is cleared up front, so a failure without sense still leaves it
    // zeroed.
    if (pSenseBuf)
        std::memset(pSenseBuf, 0, SenseBufSize);
    EXT_SCSI_ADDR addr{};
    addr.Target = pTarget->TargetID;
    addr.Lun = pTarget->LUN;
    // Direction comes from which buffers are present; with neither, there is nothing to move.
    if (!pReqBuf && !pRespBuf)
        return dvsd_failed(name, Device, "Invalid direction. No valid buffer pointers.", SDERR_INVALID_PARAMETER);

    // A null response buffer is passed to the transport as a zero-size one whatever RespBufSize
    // says.
    uint32_t resp_size = pRespBuf ? RespBufSize : 0;
    // The sg form wants a sense buffer: a caller without one gets a scratch one.
    uint8_t scratch[SENSE_MAX];
    uint32_t sense_size = pSenseBuf ? SenseBufSize : sizeof scratch;
    if (!pSenseBuf)
        pSenseBuf = scratch;
    uint32_t ext = DV_EXT_OK;
    uint8_t scsi = 0;
    // Sysfs takes precedence over the newer ioctl form when a port reports both; the older ioctl
    // is the fallback.
    auto send = (port->features & DV_FEAT_SYSFS)       ? dvsysfs_send_scsipt
                : (port->features & DV_FEAT_NEW_IOCTL) ? dvapi_send_scsipt_n
                                                       : dvapi_send_scsipt_o;
    int32_t rc = send(port->oshandle, port, &addr, pCdbBuf, ValidCdbLen, pReqBuf, pReqBuf ? ReqBufSize : 0,
                      pRespBuf, &resp_size, pSenseBuf, &sense_size, &ext, &scsi);
    // This form passes no errno, so a negative transport result becomes SDERR_UNKNOWN rather than
    // an errno value.
    return dvsd_exiting(name, transport_status(rc, 0, ext, scsi, false));
}

// Through the target-ID pass-through, with the caller's sense buffer handed straight on.
SD_UINT32 SDSendScsiInquiryCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize, void *pSense,
                               SD_UINT32 SenseSize)
{
    return inquiry({Device, pTarget, nullptr}, pResp, RespSize, pSense, SenseSize);
}

SD_UINT32 SDSendScsiReadCapacityCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize,
                                    void *pSense, SD_UINT32 SenseSize)
{
    uint8_t sense[SENSE_MAX] = {};
    // The device writes into a full-size local sense buffer; the caller gets at most SenseSize
    // bytes of it.
    SD_UINT32 status = read_capacity({Device, pTarget, nullptr}, pResp, RespSize, sense, sizeof sense);
    if (pSense)
        std::memcpy(pSense, sense, std::min(SenseSize, SENSE_MAX));
    return status;
}

SD_UINT32 SDSendScsiReportLunsCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize,
                                  void *pSense, SD_UINT32 SenseSize)
{
    // A null target is answered without a trace, the handle still deciding between the two
    // statuses.
    if (!pTarget)
        return check_handle(static_cast<uint32_t>(Device)) ? SDERR_INVALID_PARAMETER : SDERR_INVALID_HANDLE;
    return report_luns("SDSendScsiReportLunsCmd", {Device, pTarget, nullptr}, pResp, RespSize, pSense, SenseSize);
}

// ---------------------------------------------------------------------------
// By port WWN

SD_UINT32 SDSendScsiPassThruFC(int Device, DESTINATIONADDRESS *pDest, SD_PUINT8 pCdbBuf, SD_UINT32 ValidCdbLen,
                               void *pReqBuf, SD_UINT32 ReqBufSize, void *pRespBuf, SD_UINT32 RespBufSize,
                               SD_PUINT8 pSenseBuf, SD_UINT32 SenseBufSize)
{
    const char *name = "SDSendScsiPassThruFC";
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pDest)
        return dvsd_failed(name, Device, "no address.", SDERR_INVALID_PARAMETER);
    // NVMe targets leave here before the CDB-length and address-type checks; the NVMe path runs
    // its own.
    if (dvapi_is_nvme_target(port, pDest->AddressUsing.PortWWN))
        return dvapi_send_nvme_scsi_passthru_fc(Device, pDest, pCdbBuf, ValidCdbLen, pReqBuf, ReqBufSize, pRespBuf,
                                                RespBufSize, pSenseBuf, SenseBufSize);
    if (ValidCdbLen > MAX_CDB) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSendScsiPassThru invalid cdb length ", ValidCdbLen, 10);
        return SDERR_INVALID_PARAMETER;
    }
    // Only the port-WWN address type is accepted; its WWPN is copied below as the destination.
    if (pDest->AddressType != SD_ADDRESS_PORT_WWN) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSendScsiPassThruFC: Unsupported WW Address Type ", pDest->AddressType,
                10);
        return SDERR_INVALID_PARAMETER;
    }
    if (!pCdbBuf && ValidCdbLen)
        return dvsd_failed(name, Device, "no CDB.", SDERR_INVALID_PARAMETER);

    EXT_FC_SCSI_PASSTHRU pass{};
    std::memcpy(pass.FCScsiAddr.DestAddr.WWPN, pDest->AddressUsing.PortWWN, sizeof pass.FCScsiAddr.DestAddr.WWPN);
    pass.FCScsiAddr.DestType = pDest->AddressType;
    pass.FCScsiAddr.Lun = pDest->LunNumber;
    void *data = nullptr;
    uint32_t data_len = 0;
    // Only one data direction per command: both buffers is refused.
    if (pRespBuf && pReqBuf) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDSendScsiPassThruFC: Invalid direction. No valid buffer pointers.");
        return SDERR_INVALID_PARAMETER;
    }
    // Direction 1 carries the response buffer, 2 the request buffer; with neither, Direction stays
    // 0 and no data is sent.
    if (pRespBuf) {
        pass.Direction = 1;
        data = pRespBuf;
        data_len = RespBufSize;
    } else if (pReqBuf) {
        pass.Direction = 2;
        data = pReqBuf;
        data_len = ReqBufSize;
    }
    // The narrowing is exact, as the length was checked against MAX_CDB above.
    pass.CdbLength = static_cast<uint8_t>(ValidCdbLen);
    if (ValidCdbLen)
        std::memcpy(pass.Cdb, pCdbBuf, ValidCdbLen);
    // Sense length is capped at SENSE_MAX, so it always fits the 16-bit field; without a sense
    // buffer none is asked for.
    const uint32_t sense_len = pSenseBuf ? std::min(SENSE_MAX, SenseBufSize) : 0;
    pass.SenseLength = static_cast<uint16_t>(sense_len);

    uint32_t ext = DV_EXT_OK;
    // A failed transport leaves no SCSI status to look at.
    uint32_t scsi = 0;
    errno = 0;
    int32_t rc = dvapi_send_fc_scsipt(port->oshandle, port, data, &data_len, &pass, &ext, &scsi);
    SD_UINT32 status = transport_status(rc, errno, ext, scsi, true);
    // A CHECK CONDITION from the device overrides whatever transport_status returned, and only
    // then is sense copied back.
    if ((scsi & 0xFF) == DV_SCSI_CHECK_CONDITION) {
        if (pSenseBuf)
            std::memcpy(pSenseBuf, pass.SenseData, sense_len);
        status = SDERR_SCSI_CHECK_CONDITION;
    }
    return dvsd_exiting(name, status);
}

SD_UINT32 SDSendScsiInquiryCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                 void *pSense, SD_UINT32 SenseSize)
{
    return inquiry({Device, nullptr, pDest}, pResp, RespSize, pSense, SenseSize);
}

SD_UINT32 SDSendScsiReadCapacityCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                      void *pSense, SD_UINT32 SenseSize)
{
    return read_capacity({Device, nullptr, pDest}, pResp, RespSize, static_cast<uint8_t *>(pSense), SenseSize);
}

SD_UINT32 SDSendScsiReportLunsCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                    void *pSense, SD_UINT32 SenseSize)
{
    if (!pDest)
        return check_handle(static_cast<uint32_t>(Device)) ? SDERR_INVALID_PARAMETER : SDERR_INVALID_HANDLE;
    return report_luns("SDSendScsiReportLunsCmdFC", {Device, nullptr, pDest}, pResp, RespSize, pSense, SenseSize);
}

SD_UINT32 dvapi_send_nvme_scsi_passthru_fc(int Device, DESTINATIONADDRESS *pDest, SD_PUINT8 pCdbBuf,
                                           SD_UINT32 ValidCdbLen, void *, SD_UINT32, void *pRespBuf,
                                           SD_UINT32 RespBufSize, SD_PUINT8, SD_UINT32)
{
    const char *name = "dvapi_send_nvme_scsi_passthru_fc";
    // Arguments are checked before the handle, so a bad argument returns SDERR_INVALID_PARAMETER
    // with no trace even for an unknown handle. A zero-length CDB is refused here.
    if (ValidCdbLen > MAX_CDB || !pDest || pDest->AddressType != SD_ADDRESS_PORT_WWN || !pCdbBuf || !ValidCdbLen)
        return SDERR_INVALID_PARAMETER;
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    dvapi_nvme_cnt_info *nvme = nvme_controller(port, pDest->AddressUsing.PortWWN);
    if (!nvme)
        return dvsd_failed(name, Device, "no such NVMe controller.", SDERR_DEVICE_NOT_FOUND);
    const uint32_t lun = pDest->LunNumber;
    uint32_t ext = DV_EXT_OK;
    int32_t rc = 0;
    errno = 0;
    // Only the listed opcodes are answered; the request and sense buffers are ignored for all of
    // them.
    switch (pCdbBuf[0]) {
    case DV_SCSI_TEST_UNIT_READY:
        rc = dvsysfs_send_nvme_fc_scsi_tur(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        break;
    case DV_SCSI_INQUIRY:
        // Byte 1 exactly 1 with byte 2 0x80 goes to the page-80 handler; any other INQUIRY, other
        // pages included, gets the standard answer.
        if (ValidCdbLen >= 3 && pCdbBuf[1] == 1 && pCdbBuf[2] == 0x80)
            rc = dvsysfs_send_nvme_fc_scsi_inq_pg_80(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        else
            rc = dvsysfs_send_nvme_fc_scsi_inq(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        break;
    case DV_SCSI_READ_CAPACITY:
        rc = dvsysfs_send_nvme_fc_scsi_readcap(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        break;
    case DV_SCSI_READ_CAPACITY16:
        rc = dvsysfs_send_nvme_fc_scsi_readcap_16(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        break;
    case DV_SCSI_REPORT_LUNS:
        rc = dvsysfs_send_nvme_fc_scsi_rlc(port, nvme, lun, pRespBuf, RespBufSize, &ext);
        break;
    default:
        return dvsd_failed(name, Device, "operation not answered for NVMe.", SDERR_INVALID_REQUEST);
    }
    // No SCSI status exists on this path, so 0 is passed.
    return dvsd_exiting(name, transport_status(rc, errno, ext, 0, true));
}

// ---------------------------------------------------------------------------
// CT

SD_UINT32 SDSendCTPassThru(int Device, void *pReqBuffer, SD_UINT32 ReqBufferSize, void *pRespBuffer,
                           SD_UINT32 RespBufferSize)
{
    const char *name = "SDSendCTPassThru";
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Both buffers are needed; the response size the transport returns is not passed back to the
    // caller.
    if (!pReqBuffer || !pRespBuffer)
        return dvsd_failed(name, Device, "no request or response buffer.", SDERR_INVALID_PARAMETER);
    uint32_t ext = DV_EXT_OK;
    uint32_t resp_size = RespBufferSize;
    errno = 0;
    int32_t rc = dvapi_send_ct_passthru(port->oshandle, port, pReqBuffer, ReqBufferSize, pRespBuffer, &resp_size,
                                        &ext);
    return dvsd_exiting(name, transport_status(rc, errno, ext, 0, true));
}

// ---------------------------------------------------------------------------
// Loopback

SD_UINT32 SDRunDiagLoopbackEx(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TestOptions, SD_PUINT8 pTxBuffer,
                              SD_UINT32 TxBufferSize, SD_PUINT8 pRxBuffer, SD_UINT32 RxBufferSize,
                              SD_UINT32 NumberOfIteration, LOOPBACKSTATUS *pStatus)
{
    (void)HbaDevPortNum;
    const char *name = "SDRunDiagLoopbackEx";
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pStatus)
        return dvsd_failed(name, Device, "no status record.", SDERR_INVALID_PARAMETER);

    SD_UINT32 status = SDERR_SUCCESS;
    // Records a failure only: a clean run leaves status as it was. The extended status wins;
    // otherwise a negative result with errno set returns errno, anything else SDERR_UNKNOWN.
    auto failed = [&](int32_t rc, int err, uint32_t ext) {
        if (rc == 0 && ext == DV_EXT_OK)
            return;
        status = ext != DV_EXT_OK ? dv_failure_status(ext, 0) : (rc < 0 && err > 0) ? static_cast<SD_UINT32>(err)
                                                                                 : SDERR_UNKNOWN;
    };
    INT_LOOPBACK_RSP rsp{};
    // Ports with any of these features use the request form carrying buffer addresses as integers;
    // the rest use the older pointer form.
    if (port->features & (DV_FEAT_NEW_IOCTL | DV_FEAT_NL_VENDOR | DV_FEAT_BSG)) {
        uint32_t retries = LOOPBACK_RETRIES;
        for (;;) {
            INT_LOOPBACK_REQ req{};
            req.Options = TestOptions;
            req.TransferCount = TxBufferSize;
            req.IterationCount = NumberOfIteration;
            req.BufferAddress = reinterpret_cast<uintptr_t>(pTxBuffer);
            req.BufferLength = TxBufferSize;
            rsp = INT_LOOPBACK_RSP{};
            rsp.BufferAddress = reinterpret_cast<uintptr_t>(pRxBuffer);
            rsp.BufferLength = RxBufferSize;
            // Counters are cleared each run so a retried test reports only its last run.
            pStatus->TestResult = 0;
            pStatus->CRCErrorCount = 0;
            pStatus->DisparityErrorCount = 0;
            pStatus->FrameLengthErrorCount = 0;
            uint32_t ext = DV_EXT_OK;
            errno = 0;
            int32_t rc = dvapi_loopback_test(port->oshandle, port, &req, sizeof req, &rsp, sizeof rsp, &ext);
            const int err = errno;
            pStatus->CommandSent = rsp.CommandSent;
            failed(rc, err, ext);
            // A retry needs a chip in the later set, a response of exactly LOOPBACK_CRC_RETRY and
            // retries left. With 2 retries: runs one and two ask, each resets; run three breaks.
            if (!dvsd_in_set(port, DV_SET_JFXX_AND_LATER) || rsp.CrcErrorCount != LOOPBACK_CRC_RETRY || !retries)
                break;
            retries--;
            // A failed reset ends the loop with its own status, and the last run's response is
            // still mapped below.
            const SD_UINT32 reset = dvapi_reset_region(Device, port, DV_RESET_ACTIVATE);
            if (reset != SDERR_SUCCESS) {
                status = reset;
                break;
            }
            dv_os->sleep(LOOPBACK_RESET_WAIT);
            // Cleared so a failure recorded by the run that asked for the retry does not outlive a
            // clean retry.
            status = SDERR_SUCCESS;
        }
    } else {
        INT_LOOPBACK_REQ_O req{};
        req.Options = TestOptions;
        req.TransferCount = TxBufferSize;
        req.IterationCount = NumberOfIteration;
        req.BufferAddress = pTxBuffer;
        req.BufferLength = TxBufferSize;
        INT_LOOPBACK_RSP_O old{};
        old.BufferAddress = pRxBuffer;
        old.BufferLength = RxBufferSize;
        // The old response is copied into rsp below so one mapping serves both request forms.
        std::memset(pStatus, 0, 8);
        uint32_t ext = DV_EXT_OK;
        errno = 0;
        int32_t rc = dvapi_loopback_test(port->oshandle, port, &req, sizeof req, &old, sizeof old, &ext);
        failed(rc, errno, ext);
        pStatus->CommandSent = old.CommandSent;
        rsp.CompletionStatus = old.CompletionStatus;
        rsp.CrcErrorCount = old.CrcErrorCount;
        rsp.DisparityErrorCount = old.DisparityErrorCount;
        rsp.FrameLengthErrorCount = old.FrameLengthErrorCount;
        rsp.IterationCountLastError = old.IterationCountLastError;
    }

    // Each of the four known completion values maps to its own TestResult; only the fourth and
    // unknown values report 4, and only the fourth copies the error counters.
    switch (rsp.CompletionStatus) {
    case 0x4000: pStatus->TestResult = 1; break;
    case 0x4006: pStatus->TestResult = 2; break;
    case 0x400B: pStatus->TestResult = 3; break;
    case 0x400C:
        pStatus->TestResult = 4;
        pStatus->CRCErrorCount = rsp.CrcErrorCount;
        pStatus->DisparityErrorCount = rsp.DisparityErrorCount;
        pStatus->FrameLengthErrorCount = rsp.FrameLengthErrorCount;
        // The low 16 bits go to LastError1, the high to LastError2: 0x00050003 gives 3 and 5.
        pStatus->LastError1 = static_cast<uint16_t>(rsp.IterationCountLastError & 0xFFFF);
        pStatus->LastError2 = static_cast<uint16_t>(rsp.IterationCountLastError >> 16);
        break;
    default:
        // An unknown value is traced and reported as result 4 without error counters.
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, "): unknown result value=", rsp.CompletionStatus, 16);
        pStatus->TestResult = 4;
        break;
    }
    return dvsd_exiting(name, status);
}

SD_UINT32 SDRunDiagLoopback(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TestOptions, SD_PUINT8 pTxBuffer,
                            SD_UINT16 TxBufferSize, SD_PUINT8 pRxBuffer, SD_UINT16 RxBufferSize,
                            SD_UINT16 NumberOfIteration, LOOPBACKSTATUS *pStatus)
{
    // The 16-bit sizes and count widen to the 32-bit form unchanged; the port number is ignored
    // there.
    return SDRunDiagLoopbackEx(Device, HbaDevPortNum, TestOptions, pTxBuffer, TxBufferSize, pRxBuffer, RxBufferSize,
                               NumberOfIteration, pStatus);
}

// ---------------------------------------------------------------------------
// Entry points the API declares and does not serve

SD_UINT32 SDSwapTargetDevice(int, DEVICEINFOENTRY *, DEVICEINFOENTRY *) { return SDERR_NOT_SUPPORTED; }
// These entry points return SDERR_NOT_SUPPORTED whatever their arguments, with no handle check or
// trace.
SD_UINT32 SDGetHbaDevicePortLunMask(int, SD_UINT16, TARGETINFORMATION *, SD_UINT32, SD_PUINT8, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDUpdateHbaDevicePortLunMask(int, SD_UINT16, TARGETINFORMATION *, SD_UINT32, SD_PUINT8, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetPositionalMap(int, SD_UINT16, SD_PINT8, SD_UINT32) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDSetMgmtAddress(int, MANAGEMENTADDRESS *) { return SDERR_NOT_SUPPORTED; }
SD_UINT32 SDGetMgmtAddress(int, void *, SD_UINT32) { return SDERR_NOT_SUPPORTED; }
