// The pass-through wrappers: a caller's SCSI command to a LUN, CT to a fabric
// service, ELS to a remote port, the target/LUN lists, RNID and the loopback
// test, over the ioctl driver or the sysfs forms; READ CAPACITY and REPORT
// LUNS (with its probe for targets that refuse it) on top of the SCSI one.
#include "sdmapi/dv_passthru.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Upper bound on the sense bytes asked for or copied back per command; the REPORT LUNS probe sizes
// its local sense buffer with it too.
constexpr uint32_t DV_SENSE_MAX = 256;

// Traces the exit of a wrapper with its return code in hex and returns the code unchanged, so each
// exit can be written as return exiting(name, rc).
int32_t exiting(const char *name, int32_t rc)
{
    dvtrace2(DV_DBG_FLOW, name, ": exiting. ret=", static_cast<uint32_t>(rc), 16);
    return rc;
}

// Stores a status only when the caller gave somewhere to put it; a null pointer means the caller
// does not want it.
void set_stat(uint32_t *p, uint32_t v)
{
    if (p)
        *p = v;
}

// One SCSI command by bus, target and LUN; both header forms share it, the
// frame choosing the form by the port's feature bits.
int32_t send_scsipt(const char *name, int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr,
                    uint8_t *pcdb, uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                    uint32_t *presp_buf_size, uint8_t *psense_buf, uint32_t *psense_buf_size,
                    uint32_t *pext_stat, uint8_t *pscsi_stat)
{
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    // A CDB is at most 16 bytes here. Longer ones are rejected before anything is built, and the
    // extended status is left untouched on this early return and the next.
    if (cdb_len > 16) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": invalid cdb length ", cdb_len, 10);
        return exiting(name, 1);
    }
    // A null CDB is accepted only when its length is zero.
    if (!pscsi_addr || (!pcdb && cdb_len)) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": invalid parameters");
        return exiting(name, 1);
    }
    // A null size pointer means no sense space: sense_asked becomes 0 and nothing is copied back,
    // even on Check Condition. The caller's buffer is cleared across its full given size, so
    // unused bytes read as zero.
    uint32_t sense_size = psense_buf_size ? *psense_buf_size : 0;
    if (psense_buf)
        std::memset(psense_buf, 0, sense_size);
    // Example: a caller offering 512 bytes asks the driver for 256; one offering 18 asks for 18.
    const uint32_t sense_asked = std::min(DV_SENSE_MAX, sense_size);

    EXT_SCSI_PASSTHRU pass{};
    pass.TargetAddr.Bus = pscsi_addr->Bus;
    pass.TargetAddr.Target = pscsi_addr->Target;
    pass.TargetAddr.Lun = pscsi_addr->Lun;
    // cdb_len is at most 16 by the check above, so the narrowing cast keeps it whole.
    pass.CdbLength = static_cast<uint8_t>(cdb_len);
    pass.SenseLength = static_cast<uint16_t>(sense_asked);
    if (cdb_len)
        std::memcpy(pass.Cdb, pcdb, cdb_len);

    uint32_t status = DV_EXT_OK, detail = 0;
    // The driver reports a status and a detail word and fills pass.SenseLength and pass.SenseData,
    // which are read back below.
    int32_t rc = dvapi_send_scsipt_ioctl(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size, &pass,
                                         &status, &detail);
    int32_t result = 0;
    // Overrun, underrun and a SCSI status are completions with something to report, so they do not
    // fail the call. Any other status fails it even when the ioctl itself returned 0.
    if (status != DV_EXT_OK && status != DV_EXT_SCSI_STATUS && status != DV_EXT_DATA_OVERRUN &&
        status != DV_EXT_DATA_UNDERRUN) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": bad stat ", status, 16);
        result = 1;
    } else if (rc != 0) {
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": ioctl failed. errno=", static_cast<uint32_t>(errno), 10);
        result = 1;
    } else if (pscsi_stat) {
        *pscsi_stat = 0;
    }
    if (status == DV_EXT_SCSI_STATUS && pscsi_stat)
        *pscsi_stat = static_cast<uint8_t>(detail & 0xFF);
    // Sense is copied only when detail carries the Check Condition bit. Otherwise the caller's
    // sense buffer stays cleared and its size is left as given.
    if (detail & DV_SCSI_CHECK_CONDITION) {
        // The driver's count, kept within the record and what was asked for.
        uint32_t returned = std::min<uint32_t>({pass.SenseLength, DV_SENSE_MAX, sense_asked});
        dvtrace2(DV_DBG_ERR | DV_DBG_FLOW, name, ": Check Condition. DStatus=", returned, 10);
        if (dv_debug & DV_DBG_ERR)
            dvdbg_dump("sense data", pass.SenseData, 8, returned);
        if (psense_buf) {
            std::memcpy(psense_buf, pass.SenseData, returned);
            if (psense_buf_size)
                *psense_buf_size = returned;
        }
    }
    // Once the command was issued, the driver's status is reported whatever the result.
    set_stat(pext_stat, status);
    return exiting(name, result);
}

// READ CAPACITY and REPORT LUNS go out the way the port takes SCSI commands.
int32_t send_cdb(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *addr, uint8_t *cdb, uint32_t cdb_len,
                 void *presp_buf, uint32_t *presp_size, uint8_t *psense_buf, uint32_t *psense_len,
                 uint8_t *pscsi_stat)
{
    // The extended status from these forms is dropped; callers see only the return code, the SCSI
    // status and the sense.
    uint32_t ext = 0;
    // The sysfs form is taken before the new ioctl header, and the new header before the old; a
    // null port takes the old header. No data goes out, only a response comes back.
    if (port && (port->features & DV_FEAT_SYSFS))
        return dvsysfs_send_scsipt(handle, port, addr, cdb, cdb_len, nullptr, 0, presp_buf, presp_size, psense_buf,
                                   psense_len, &ext, pscsi_stat);
    if (port && (port->features & DV_FEAT_NEW_IOCTL))
        return dvapi_send_scsipt_n(handle, port, addr, cdb, cdb_len, nullptr, 0, presp_buf, presp_size, psense_buf,
                                   psense_len, &ext, pscsi_stat);
    return dvapi_send_scsipt_o(handle, port, addr, cdb, cdb_len, nullptr, 0, presp_buf, presp_size, psense_buf,
                               psense_len, &ext, pscsi_stat);
}

} // namespace

// Builds a REPORT LUNS style reply: an 8-byte header whose first four bytes hold the full list
// length big-endian, then one 8-byte entry per LUN, as many as fit. Returns the bytes written, or
// 0 when even the length field does not fit. Example: LUNs {0, 1, 300} into 24 bytes: the length
// field is 24 and entries go at 8 and 16. The third would end at 32, so it is dropped and 24 is
// returned.
uint32_t dvapi_write_probed_list(uint8_t *buf, uint32_t size, std::span<const uint16_t> luns)
{
    dv_byte_writer w({buf, size});
    // The length field counts every LUN, not only those that fit, so a reader can tell the buffer
    // was too small.
    if (!w.be32(static_cast<uint32_t>(luns.size() * 8)))
        return 0;
    // With no LUNs, or a buffer under 8 bytes, the result is just the header, clipped to the
    // buffer.
    uint32_t written = std::min<uint32_t>(8, size);
    for (size_t i = 0; i < luns.size(); i++) {
        size_t at = 8 + 8 * i;
        if (at + 8 > size)
            break;
        written = static_cast<uint32_t>(at + 8);
        uint16_t lun = luns[i];
        std::memset(buf + at, 0, 8);
        // LUNs above 255 need flat-space addressing to read back as themselves.
        buf[at] = lun > 0xFF ? static_cast<uint8_t>(0x40 | ((lun >> 8) & 0x3F)) : 0;
        buf[at + 1] = static_cast<uint8_t>(lun & 0xFF);
    }
    return written;
}

// Sends one prebuilt SCSI header through the ioctl frame and takes the data direction from
// whichever buffer is given. The driver's status goes to pstatus and its detail word to pdetail.
int32_t dvapi_send_scsipt_ioctl(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                void *presp_buf, uint32_t *presp_buf_size, EXT_SCSI_PASSTHRU *pscsi_pass,
                                uint32_t *pstatus, uint32_t *pdetail)
{
    const char *name = "dvapi_send_scsipt_ioctl";
    if (!pscsi_pass)
        return 1;
    void *resp = nullptr;
    uint32_t resp_len = 0;
    // The single direction field cannot express data both ways, so the call is refused before
    // anything is sent.
    if (preq_buf && presp_buf) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_send_scsipt_ioctl: Invalid direction. No valid buffer pointers.");
        return 1;
    }
    if (preq_buf) {
        // Data to write travel in the header's response area.
        pscsi_pass->Direction = 2;
        resp = preq_buf;
        resp_len = req_buf_size;
        dvtrace(DV_DBG_API, "dvapi_send_scsipt_ioctl: direction out");
    } else if (presp_buf) {
        pscsi_pass->Direction = 1;
        resp = presp_buf;
        // For reads, the data length comes from the caller's size, or 0 when the size pointer is
        // null.
        resp_len = presp_buf_size ? *presp_buf_size : 0;
        dvtrace(DV_DBG_API, "dvapi_send_scsipt_ioctl: direction in");
    } else {
        pscsi_pass->Direction = 0;
        dvtrace(DV_DBG_API, "dvapi_send_scsipt_ioctl: no data");
    }
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl(name, DV_CC_SCSI_PASSTHRU, DV_SC_SCSI_BY_ADDR, pscsi_pass,
                                              sizeof *pscsi_pass, resp, resp_len);
    // The detail word carries the SCSI status and the Check Condition bit that send_scsipt reads.
    cmd.pdetail_stat = pdetail;
    return dvapi_ioctl_frame(handle, port, cmd, pstatus);
}

// Old-header entry. It shares every check and all status handling with the new-header entry; only
// the traced name differs.
int32_t dvapi_send_scsipt_o(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr, uint8_t *pcdb,
                            uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                            uint32_t *presp_buf_size, uint8_t *psense_buf, uint32_t *psense_buf_size,
                            uint32_t *pext_stat, uint8_t *pscsi_stat)
{
    return send_scsipt("dvapi_send_scsipt_o", handle, port, pscsi_addr, pcdb, cdb_len, preq_buf, req_buf_size,
                       presp_buf, presp_buf_size, psense_buf, psense_buf_size, pext_stat, pscsi_stat);
}

int32_t dvapi_send_scsipt_n(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr, uint8_t *pcdb,
                            uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                            uint32_t *presp_buf_size, uint8_t *psense_buf, uint32_t *psense_buf_size,
                            uint32_t *pext_stat, uint8_t *pscsi_stat)
{
    return send_scsipt("dvapi_send_scsipt_n", handle, port, pscsi_addr, pcdb, cdb_len, preq_buf, req_buf_size,
                       presp_buf, presp_buf_size, psense_buf, psense_buf_size, pext_stat, pscsi_stat);
}

namespace {

// Shared body of the FC-addressed SCSI wrappers. The sub code picks the command, and the sysfs
// function is wrapped in a lambda so dvapi_feature_cmd holds both forms.
int32_t fc_scsipt(const char *name, uint16_t sub, int handle, dvapi_priv_database *port, void *presp_buf,
                  uint32_t *presp_buf_size,
                  EXT_FC_SCSI_PASSTHRU *pass, uint32_t *pext_stat, uint32_t *pext_dstat,
                  int32_t (*sysfs)(int, dvapi_priv_database *, void *, uint32_t *, EXT_FC_SCSI_PASSTHRU *,
                                   uint32_t *, uint32_t *))
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl(name, DV_CC_SCSI_PASSTHRU, sub, pass, sizeof *pass, presp_buf,
                                              presp_buf_size ? *presp_buf_size : 0);
    // Handing the frame the caller's size pointer lets the ioctl form write back the response
    // length.
    cmd.presp_len = presp_buf_size;
    cmd.pdetail_stat = pext_dstat;
    dvapi_feature_forms forms;
    // The lambda captures arguments and locals by reference, so it is only valid while this call
    // is running.
    forms.sysfs = [&] { return sysfs(handle, port, presp_buf, presp_buf_size, pass, pext_stat, pext_dstat); };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, forms);
}

} // namespace

int32_t dvapi_send_fc_scsipt(int handle, dvapi_priv_database *port, void *presp_buf, uint32_t *presp_buf_size,
                             EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    return fc_scsipt("dvapi_send_fc_scsipt", DV_SC_SCSI_BY_FC, handle, port, presp_buf, presp_buf_size,
                     pfc_scsi_pass, pext_stat, pext_dstat, dvsysfs_send_fc_scsipt);
}

// Same path as dvapi_send_fc_scsipt, under the SCSI-3 sub code and with its own sysfs function.
int32_t dvapi_send_scsi3pt(int handle, dvapi_priv_database *port, void *presp_buf, uint32_t *presp_buf_size,
                           EXT_FC_SCSI_PASSTHRU *pfc_scsi_pass, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    return fc_scsipt("dvapi_send_scsi3pt", DV_SC_SCSI3, handle, port, presp_buf, presp_buf_size, pfc_scsi_pass,
                     pext_stat, pext_dstat, dvsysfs_send_scsi3pt);
}

// Issues READ CAPACITY to the given address through the port's preferred SCSI form. A null address
// returns 1 before anything is sent.
int32_t dvapi_send_scsi_readcap(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr, void *presp_buf,
                                uint32_t *presp_size, uint8_t *psense_buf, uint32_t *psense_len,
                                uint8_t *pscsi_stat)
{
    if (!pscsi_addr)
        return 1;
    // The LUN also goes in the top three bits of CDB byte 1, and the rest of the CDB stays zero.
    // Example: LUN 3 gives byte 1 = 0x60.
    uint8_t cdb[10] = {DV_SCSI_READ_CAPACITY, static_cast<uint8_t>(pscsi_addr->Lun << 5)};
    return send_cdb(handle, port, pscsi_addr, cdb, sizeof cdb, presp_buf, presp_size, psense_buf, psense_len,
                    pscsi_stat);
}

// Issues REPORT LUNS. When the target refuses it with Illegal Request sense, builds the list
// itself by sending READ CAPACITY to each LUN from 0 up to DV_RLC_PROBE_LUNS. All five buffer and
// size pointers are required.
int32_t dvapi_send_scsi_rlc(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr, void *presp_buf,
                            uint32_t *presp_size, uint8_t *psense_buf, uint32_t *psense_len, uint8_t *pscsi_stat)
{
    if (!pscsi_addr || !presp_buf || !presp_size || !psense_buf || !psense_len)
        return 1;
    // Both sizes are saved before the send, which can overwrite *psense_len and *presp_size with
    // what came back. The refusal check and the probed list use the caller's original sizes.
    const uint32_t sense_size = *psense_len;
    const uint32_t resp_size = *presp_size; // the sg form writes back the bytes moved
    uint8_t cdb[12] = {DV_SCSI_REPORT_LUNS};
    dv_byte_writer w({cdb, sizeof cdb});
    // The allocation length sits big-endian in CDB bytes 6 to 9; for example, a 4096-byte buffer
    // gives 00 00 10 00.
    w.seek(6);
    w.be32(*presp_size);
    int32_t rc = send_cdb(handle, port, pscsi_addr, cdb, sizeof cdb, presp_buf, presp_size, psense_buf, psense_len,
                          pscsi_stat);
    // Any other outcome, success or failure, is returned as it is; only refusal sense switches to
    // probing.
    if (!dvapi_sense_refuses_rlc({psense_buf, sense_size}))
        return rc;

    dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_send_scsi_rlc: RLC failed. Enumerating.");
    std::vector<uint16_t> present;
    // Each probe uses a fresh copy of the address and fresh buffers, so one LUN's sense or size
    // cannot carry into the next.
    for (uint32_t lun = 0; lun < DV_RLC_PROBE_LUNS; lun++) {
        EXT_SCSI_ADDR addr = *pscsi_addr;
        addr.Lun = static_cast<uint16_t>(lun);
        READ_CAP_t cap{};
        uint32_t cap_size = sizeof cap;
        uint8_t sense[DV_SENSE_MAX] = {};
        uint32_t sense_len = sizeof sense;
        uint8_t scsi_stat = 0;
        // A wrapper failure counts the LUN as absent.
        if (dvapi_send_scsi_readcap(handle, port, &addr, &cap, &cap_size, sense, &sense_len, &scsi_stat) != 0)
            continue;
        // A LUN that is not there can still complete the command, with sense
        // that says so.
        if (scsi_stat == DV_SCSI_CHECK_CONDITION && dvapi_sense_lun_absent({sense, std::min(sense_len, DV_SENSE_MAX)}))
            continue;
        // Any other completed probe counts the LUN as present, whatever its SCSI status.
        present.push_back(static_cast<uint16_t>(lun));
    }
    // The list is written against the original buffer size, not the length reported by the refused
    // REPORT LUNS.
    uint32_t written = dvapi_write_probed_list(static_cast<uint8_t *>(presp_buf), resp_size, present);
    // Only on sysfs ports is *presp_size replaced by the list length; other forms keep the value
    // the refused command left.
    if (port && (port->features & DV_FEAT_SYSFS))
        *presp_size = written;
    // Probing reports success even when no LUN answered; in that case the list is an empty 8-byte
    // header.
    return 0;
}

// Decodes the first two bytes of an 8-byte LUN by the addressing method in the top two bits of
// byte 0. Method 0 gives byte 1, method 1 gives 14 bits, and method 2 gives the low five bits of
// byte 1. A null pointer or method 3 gives 0xFFFFFFFF. Example: 0x41 0x2C gives 300.
uint32_t dvapi_get_lun_addr(const lun_8byte_t *plun)
{
    if (!plun)
        return 0xFFFFFFFF;
    const uint8_t b0 = plun->first.field[0], b1 = plun->first.field[1];
    switch (b0 >> 6) {
    case 0: return b1;
    case 1: return (static_cast<uint32_t>(b0 & 0x3F) << 8) | b1;
    case 2: return b1 & 0x1Fu;
    default: return 0xFFFFFFFF;
    }
}

int32_t dvapi_send_ct_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                               void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat)
{
    const char *name = "dvapi_send_ct_passthru";
    // CT goes to fabric services: only a port logged in to a fabric reaches them.
    if (!port || port->state != 0 || (port->topology != 8 && port->topology != 4)) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_send_ct_passthru: disallowing CT-Passthru");
        set_stat(pext_stat, DV_EXT_FAILED);
        return 1;
    }
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl(name, DV_CC_CT_PASSTHRU, 0, preq_buf, req_buf_size, presp_buf,
                                              presp_buf_size ? *presp_buf_size : 0);
    cmd.presp_len = presp_buf_size;
    dvapi_feature_forms forms;
    forms.sysfs = [&] {
        return dvsysfs_send_ct_passthru(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size, pext_stat);
    };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, forms);
}

// The response size comes in by value, so neither form can tell the caller how many bytes came
// back.
int32_t dvapi_send_els_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                void *presp_buf, uint32_t resp_buf_size, uint32_t *pext_stat)
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_send_els_passthru", DV_CC_ELS_PASSTHRU, 0, preq_buf,
                                              req_buf_size, presp_buf, resp_buf_size);
    dvapi_feature_forms forms;
    forms.sysfs = [&] {
        uint32_t size = resp_buf_size; // the response length is not returned
        return dvsysfs_send_els_passthru(handle, port, preq_buf, req_buf_size, presp_buf, &size, pext_stat);
    };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, forms);
}

// Reads the per-target LUN data into the caller's list; no input buffer is sent, and the sysfs
// form is offered as well.
int32_t dvapi_get_tgt_lun_data_list(int handle, dvapi_priv_database *port, TGT_LUN_DATA_LIST *plun_data_list,
                                    uint32_t lun_data_list_len, uint32_t *pext_stat)
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_get_tgt_lun_data_list", DV_CC_QUERY_STATS, DV_SC_TGT_LUN_DATA,
                                              nullptr, 0, plun_data_list, lun_data_list_len);
    dvapi_feature_forms forms;
    forms.sysfs = [&] {
        return dvsysfs_get_tgt_lun_data_list(handle, port, plun_data_list, lun_data_list_len, pext_stat);
    };
    return dvapi_feature_cmd(dvapi_frame::S, handle, port, cmd, pext_stat, forms);
}

// Ioctl-only query of failover LUN data. The input names the driver instance, cut to 8 bits, and
// stays 0 when port is null.
int32_t dvapi_get_lun_data_list(int handle, dvapi_priv_database *port, FO_LUN_DATA_LIST *plun_data_list,
                                uint32_t lun_data_list_len, uint32_t *pext_stat)
{
    FO_LUN_DATA_INPUT in{};
    if (port)
        in.HbaInstance = static_cast<uint8_t>(port->drvr_inst);
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_get_lun_data_list", DV_CC_FO_LUN_DATA, 0, &in, sizeof in,
                                              plun_data_list, lun_data_list_len);
    return dvapi_ioctl_frame(handle, port, cmd, pext_stat);
}

// Reads RNID data into the caller's buffer; the empty forms set leaves only the ioctl form.
int32_t dvapi_get_rnid_info(int handle, dvapi_priv_database *port, void *pset_rnid_buf, uint32_t set_rnid_size,
                            uint32_t *pext_stat)
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_get_rnid_info", DV_CC_QUERY_STATS, DV_SC_RNID, nullptr, 0,
                                              pset_rnid_buf, set_rnid_size);
    return dvapi_feature_cmd(dvapi_frame::I, handle, port, cmd, pext_stat, {});
}

// Writes RNID data from the caller's buffer under the same sub code with the set command; no
// response is read.
int32_t dvapi_set_rnid_info(int handle, dvapi_priv_database *port, void *pset_rnid_buf, uint32_t set_rnid_size,
                            uint32_t *pext_stat)
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_set_rnid_info", DV_CC_QUERY_SET, DV_SC_RNID, pset_rnid_buf,
                                              set_rnid_size, nullptr, 0);
    return dvapi_feature_cmd(dvapi_frame::I, handle, port, cmd, pext_stat, {});
}

int32_t dvapi_send_rnid(int handle, dvapi_priv_database *port, void *prnid_req, uint32_t rnid_req_size,
                        void *prnid_rsp, uint32_t *prnid_rsp_size, uint32_t *pext_stat)
{
    dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_send_rnid", DV_CC_SEND_RNID, 0, prnid_req, rnid_req_size,
                                              prnid_rsp, prnid_rsp_size ? *prnid_rsp_size : 0);
    // Lets the frame write the reply's length back through the caller's size pointer.
    cmd.presp_len = prnid_rsp_size;
    return dvapi_ioctl_frame(handle, port, cmd, pext_stat);
}

int32_t dvapi_loopback_test(int handle, dvapi_priv_database *port, void *ploopback_req, uint32_t loopback_req_sz,
                            void *ploopback_rsp, uint32_t loopback_rsp_sz, uint32_t *pext_stat)
{
    // The transport is picked from bsg, netlink or the ioctl, in whatever way
    // dvapi_choose_transport decides for the port.
    switch (dvapi_choose_transport(port, DVAPI_FORMS_BSG_NETLINK)) {
    case DVAPI_TRANSPORT_BSG:
        return dvsysfs_bsg_loopback_test(handle, port, ploopback_req, loopback_req_sz, ploopback_rsp,
                                         loopback_rsp_sz, pext_stat);
    case DVAPI_TRANSPORT_NETLINK:
        // The netlink form uses the shared netlink socket and the port's host number instead of
        // the handle.
        return dvapi_nl_loopback_test(gnl_fd, port->host_no, ploopback_req, loopback_req_sz, ploopback_rsp,
                                      loopback_rsp_sz, pext_stat);
    default: {
        dvapi_ioctl_cmd cmd = dvapi_feature_ioctl("dvapi_loopback_test", DV_CC_LOOPBACK, 0, ploopback_req,
                                                  loopback_req_sz, ploopback_rsp, loopback_rsp_sz);
        return dvapi_ioctl_frame(handle, port, cmd, pext_stat);
    }
    }
}

// ---------------------------------------------------------------------------
// Readers of sense data

bool dvapi_sense_refuses_rlc(std::span<const uint8_t> sense)
{
    dv_byte_reader r(sense);
    uint8_t code = 0, key = 0;
    // Reads the response code and sense key; a buffer shorter than 3 bytes gives false.
    if (!r.u8(code) || !r.skip(1) || !r.u8(key))
        return false;
    // Only response code 0x70 qualifies; the upper nibble of byte 2 holds flag bits and is masked
    // off before the key is compared.
    return code == 0x70 && (key & 0x0F) == DV_SENSE_ILLEGAL_REQUEST;
}

bool dvapi_sense_lun_absent(std::span<const uint8_t> sense)
{
    // Recognises fixed and descriptor sense and reports the LUN absent only for Illegal Request
    // with the LUN-not-supported ASC. A short buffer or an unknown response code gives false, so
    // the probe counts that LUN as present.
    dv_byte_reader r(sense);
    uint8_t code = 0, key = 0, asc = 0;
    if (!r.u8(code))
        return false;
    // The top bit of the response code is a flag; masking it lets 0xF0 read as 0x70.
    code &= 0x7F;
    if (code == 0x70 || code == 0x71) { // fixed: key in byte 2, ASC in byte 12
        // Fixed sense needs at least 13 bytes to reach the ASC; an 8-byte buffer fails here and
        // gives false.
        if (!r.seek(2) || !r.u8(key) || !r.seek(12) || !r.u8(asc))
            return false;
    } else if (code == 0x72 || code == 0x73) { // descriptor: key in byte 1, ASC in byte 2
        if (!r.u8(key) || !r.u8(asc))
            return false;
    } else {
        return false;
    }
    return (key & 0x0F) == DV_SENSE_ILLEGAL_REQUEST && asc == DV_ASC_LUN_NOT_SUPPORTED;
}
