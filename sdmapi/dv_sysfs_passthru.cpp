// Pass-through for ports found through sysfs: SCSI commands through the LUN's
// sg node (SG_IO v3), CT and ELS requests through the host's or the remote
// port's bsg node (SG_IO v4 with the FC transport's messages) or the driver's
// ct and els attributes, and the target/LUN list from the FC transport's
// remote ports and the SCSI device class.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// Size of the pass-through header that comes before the ELS payload; a request must be strictly
// longer than this so that the payload's first byte, the ELS command code, exists.
constexpr uint32_t ELS_HEADER = sizeof(EXT_ELS_PT_REQ);

// Lets each path record an extended status without first testing the caller's pointer; a null
// pointer is skipped.
void set_stat(uint32_t *p, uint32_t v) {
    if (p)
        *p = v;
}

// Zeroes a caller's response buffer before a request so that a failed or short answer leaves no
// stale bytes; a null buffer or a zero size does nothing.
void clear(void *buf, uint32_t size) {
    if (buf && size)
        std::memset(buf, 0, size);
}

// ---- SCSI ----

// The sg node name of host:0:target:lun from its device/generic link.
bool sg_link_name(uint32_t host, uint32_t target, uint32_t lun, char *name, char *path) {
    // Holds "host:0:target:lun/" with the channel fixed at 0 and a trailing slash, e.g. host 3,
    // target 1, LUN 0 gives "3:0:1:0/".
    char dev[32];
    snprintf(dev, sizeof dev, "%d:%d:%d:%d/", static_cast<int>(host), 0, static_cast<int>(target),
             static_cast<int>(lun));
    char *end = dvsysfs_get_scsi_dev_path(path, dev);
    // The path names the device's generic link; if it cannot be appended there is no sg node to
    // find.
    if (!dvsysfs_path_append(path, end, "device/generic"))
        return false;
    dvsysfs_trc_str("> sg link path=", path);
    char link[DVSYSFS_PATH_SIZE] = {};
    // readlink does not terminate the text, so one byte of `link` is kept free for the zero
    // written below; n <= 0 means no link or an empty one.
    ssize_t n = dv_os->readlink(path, link, sizeof link - 1);
    if (n <= 0)
        return false;
    link[n] = 0;
    // The last component of the link target is the sg node's name; an empty name counts as not
    // found.
    return sysfs_get_name_from_path(link, name, DVSYSFS_PATH_SIZE) == 0 && name[0];
}

// The sg node of a LUN; LUN 0 of a target that has no LUN 0 stands for the
// target's first LUN for the commands that address the target as a whole.
bool find_sg(uint32_t host, uint32_t target, uint32_t lun, uint8_t op, char *name) {
    // Scratch for the link path; after a failed lookup it still holds the last path tried, which
    // the trace below prints.
    char path[DVSYSFS_PATH_SIZE];
    if (sg_link_name(host, target, lun, name, path))
        return true;
    // Only LUN 0 gets a second lookup; any other missing LUN fails at once.
    if (lun != 0)
        return false;
    // Only TEST UNIT READY, INQUIRY and REPORT LUNS may be sent to another LUN in place of LUN 0.
    if (op != DV_SCSI_TEST_UNIT_READY && op != DV_SCSI_INQUIRY && op != DV_SCSI_REPORT_LUNS) {
        dvsysfs_trc_str("> no path found, path=", path);
        return false;
    }
    // A negative result means the target has no LUN; otherwise the lookup is repeated with that
    // LUN. Example: a target with LUNs 5 and 7 that gets an INQUIRY for LUN 0 is sent to the LUN
    // returned here.
    int first = dvsysfs_get_first_lun(static_cast<uint16_t>(host), static_cast<uint16_t>(target));
    return first >= 0 && sg_link_name(host, target, static_cast<uint32_t>(first), name, path);
}

// Bytes moved: the transfer length less the residual, kept within it.
uint32_t moved(const sg_io_hdr &h) {
    // A zero or negative residual counts the whole transfer as moved.
    if (h.resid <= 0)
        return h.dxfer_len;
    // Example: dxfer_len 512 and resid 200 give 312; resid 600 gives 0 rather than wrapping.
    return static_cast<uint32_t>(h.resid) >= h.dxfer_len ? 0 : h.dxfer_len - static_cast<uint32_t>(h.resid);
}

// ---- CT and ELS ----

// One CT or ELS request on a bsg node: the transport reply read back, the
// request sent only when `may_send` allows, and counted only when answered.
// Returns whether it was answered; the extended status is 9 (no node), 1 or 0.
bool bsg_exchange(const char *dir, sg_io_v4 &hdr, uint32_t *pext_stat, const char *rport = nullptr) {
    // The reply lives in this frame and is reached by the kernel only through the address stored
    // in the header.
    fc_bsg_reply reply{};
    hdr.response = dvapi_ptr_to_64bit(&reply);
    // Caps what the transport may write into `reply`.
    hdr.max_response_len = sizeof reply;
    bool answered = false;
    // The helper opens the node under `dir` and runs the lambda with its descriptor; only a full
    // answer sets DV_EXT_OK, so any early return leaves the status set before.
    dvsysfs_bsg_on_path(dir, pext_stat, [&](int fd) {
        // The remote port's state is checked at send time; a port that is not online gets no
        // request.
        if (rport && !dvsysfs_is_rport_online(rport)) {
            dvsysfs_trc_str("> Port not online, rport==", rport);
            return;
        }
        // A failed ioctl is not an answer; the reply is not looked at.
        if (dv_os->ioctl(fd, DV_SG_IO, &hdr) != 0) {
            dvsysfs_trc("> SG_IO failed", DV_DBG_SYSFS | DV_DBG_ERR);
            return;
        }
        // response_len is clamped to the local reply so the reader cannot run past it.
        std::span<const uint8_t> r(reinterpret_cast<const uint8_t *>(&reply),
                                   std::min<size_t>(hdr.response_len, sizeof reply));
        // Driver, transport and device status must all be zero and the reply must not report a
        // failure.
        if (!dvsysfs_bsg_answered(hdr, r)) {
            dvsysfs_trc_num("> request not answered, transport_status=", hdr.transport_status, 16,
                            DV_DBG_SYSFS | DV_DBG_ERR);
            return;
        }
        // The only place that marks the exchange as succeeded.
        set_stat(pext_stat, DV_EXT_OK);
        answered = true;
    });
    return answered;
}

// The record whose host owns the legacy ct and els attributes.
const dvapi_priv_database *legacy_owner(dvapi_priv_database *port) { return dvsysfs_host_dir_port(port); }

// A request written whole to the driver's ct or els attribute and the answer
// read back from it. Extended status 9 when there is no attribute, 1 when it
// fails, 0 with *presp_buf_size the bytes read.
bool legacy_exchange(const dvapi_priv_database *owner, const char *attr_name, const uint8_t *req,
                     uint32_t req_size, void *presp_buf, uint32_t *presp_buf_size, bool one_write,
                     uint32_t *pext_stat) {
    // The attribute path is the owner's device directory plus `attr_name`, and it must be a
    // regular file.
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, owner);
    if (!dvsysfs_path_append(path, end, attr_name) || sysfs_path_is_file(path) != 0) {
        dvsysfs_trc("> not file");
        return false;
    }
    // From here on a failure reports DV_EXT_FAILED instead of the earlier not-found status.
    set_stat(pext_stat, DV_EXT_FAILED);
    struct sysfs_attribute *attr = sysfs_open_attribute(path);
    if (!attr) {
        dvsysfs_trc("> attr null");
        return false;
    }
    bool done = false;
    // The attribute must be writable, or nothing is sent and the call fails.
    if (!(attr->method & SYSFS_METHOD_STORE)) {
        dvsysfs_trc("> not writeable");
    } else if (one_write ? dvsysfs_write_data(path, req, static_cast<int32_t>(req_size)) != req_size
                         : dvsysfs_write_file(path, req, static_cast<int32_t>(req_size)) != 0) {
        // A request the driver took only in part was not sent.
        dvsysfs_trc(one_write ? "> write failed" : "> failed underwrite");
    } else {
        // The capacity the caller gave, or 0 when there is no size pointer, in which case nothing
        // is read.
        uint32_t want = presp_buf_size ? *presp_buf_size : 0;
        // The read's return value is taken as the part of `want` left unfilled.
        uint32_t left = dvsysfs_read_file(path, static_cast<uint8_t *>(presp_buf), static_cast<int32_t>(want));
        // min keeps the reported size from wrapping. Example: want 256 and 56 returned give 200
        // bytes.
        if (presp_buf_size)
            *presp_buf_size = want - std::min(left, want);
        // A finished write and read count as success even when no bytes came back.
        set_stat(pext_stat, DV_EXT_OK);
        done = true;
    }
    // The attribute is closed on every path once it has been opened.
    sysfs_close_attribute(attr);
    return done;
}

// The ELS header's destination fields.
struct els_dest {
    // Read in order from the header: 8 bytes at the WWPN field, then the 4 ID bytes and a
    // little-endian 16-bit mask right after them.
    uint8_t wwpn[8] = {};
    // Only its first three bytes become a port ID, in the switch form.
    uint8_t id[4] = {};
    // Bits DV_ELS_BY_WWPN and DV_ELS_BY_ID; only the second ELS form reads it to choose a
    // destination.
    uint16_t valid_mask = 0;
};

bool read_els_dest(const void *els, uint32_t size, els_dest &d) {
    if (!els)
        return false;
    dv_byte_reader r({static_cast<const uint8_t *>(els), size});
    // A request needs its header and at least the ELS command code.
    if (size <= ELS_HEADER)
        return false;
    // Fails if the buffer ends before the mask, so a header cut short is rejected rather than read
    // past.
    return r.seek(offsetof(EXT_ELS_PT_REQ, WWPN)) && r.copy(d.wwpn, 8) && r.copy(d.id, 4) && r.u16le(d.valid_mask);
}

// Both ELS forms through bsg: `second` chooses the destination by the valid
// mask and ends every path with 0.
int32_t bsg_els(dvapi_priv_database *port, void *els, uint32_t req_buf_size, void *els_rsp, uint32_t *presp_buf_size,
                uint32_t *pext_stat, bool second) {
    // The first form reports failure as 1; the second always returns 0 and shows the outcome only
    // in the extended status.
    const int32_t fail = second ? 0 : 1;
    // Not found is the default for every path that returns without sending.
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    els_dest d;
    if (!port || !read_els_dest(els, req_buf_size, d)) {
        dvsysfs_trc("> ELS request shorter than its header", DV_DBG_SYSFS | DV_DBG_ERR);
        set_stat(pext_stat, DV_EXT_INVALID_PARAMETER);
        return fail;
    }
    const uint32_t resp_size = presp_buf_size ? *presp_buf_size : 0;
    sg_io_v4 hdr{};
    fc_bsg_request cdb{};
    char dir[DVSYSFS_PATH_SIZE] = {};
    char rport[DVSYSFS_PATH_SIZE] = {};
    // The first form always tries a remote port by WWPN; the second does so only when the mask
    // asks for it.
    bool by_wwpn = !second || (d.valid_mask & DV_ELS_BY_WWPN);
    // On a remote port's bsg node the rport path is also looked up, so the exchange can check that
    // the port is online.
    if (by_wwpn && dvsysfs_get_bsg_rport_path(dir, port, d.wwpn)) {
        dvsysfs_find_rport_by_wwpn(rport, static_cast<uint16_t>(port->host_no), d.wwpn);
        dvsysfs_create_bsg_els_header(&hdr, els, req_buf_size, els_rsp, resp_size, &cdb);
    } else if (!second) {
        // Not a remote port: the fabric's own name reaches the fabric controller.
        char path[DVSYSFS_PATH_SIZE];
        char *end = dvsysfs_get_fc_host_path(path, static_cast<uint16_t>(port->host_no));
        // Stays zero if the fabric name cannot be read.
        uint8_t fabric[8] = {};
        if (dvsysfs_path_append(path, end, "fabric_name"))
            dvsysfs_get_hex_attr(path, fabric, sizeof fabric);
        // Outside the remote ports, the first form only serves a WWPN equal to the host's
        // fabric_name.
        if (std::memcmp(fabric, d.wwpn, 8) != 0) {
            dvsysfs_trc("> no remote port or fabric of that WWPN");
            return 1;
        }
        dvsysfs_get_bsg_device_path(dir, port);
        // The flag 1 sends the request to the fabric controller's well-known address rather than
        // to the F_Port.
        dvsysfs_create_bsg_els_header_controller(&hdr, els, req_buf_size, els_rsp, resp_size, &cdb, 1);
    } else if (by_wwpn) {
        return 0;
    } else if (d.valid_mask & DV_ELS_BY_ID) {
        dvsysfs_get_bsg_device_path(dir, port);
        // A copy of the size, because the switch builder takes it by pointer.
        uint32_t size = resp_size;
        dvsysfs_create_bsg_els_header_switch(&hdr, els, req_buf_size, els_rsp, &size, &cdb, d.id);
    } else {
        return 0;
    }
    // The online check runs only when a remote port path was found.
    bool answered = bsg_exchange(dir, hdr, pext_stat, rport[0] ? rport : nullptr);
    return answered ? 0 : fail;
}

// The legacy ELS forms, through the els attribute.
int32_t legacy_els(dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                   uint32_t *presp_buf_size, uint32_t *pext_stat, bool second) {
    // As in the bsg forms, only the first form returns 1 on failure; both forms send the same
    // bytes through the els attribute, whose write must take them whole.
    const int32_t fail = second ? 0 : 1;
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    // A port that is neither physical nor virtual has no owner and gets not found.
    const dvapi_priv_database *owner = legacy_owner(port);
    if (!owner)
        return fail;
    // The response buffer is cleared only once an owner exists.
    clear(presp_buf, presp_buf_size ? *presp_buf_size : 0);
    bool done = legacy_exchange(owner, "els", static_cast<const uint8_t *>(preq_buf), req_buf_size, presp_buf,
                                presp_buf_size, true, pext_stat);
    return done ? 0 : fail;
}

} // namespace

// A physical port owns its host's attributes; a virtual one uses its parent's; any other type has
// none.
dvapi_priv_database *dvsysfs_host_dir_port(dvapi_priv_database *port) {
    if (!port)
        return nullptr;
    if (port->interface_type == DV_PORT_PHYSICAL)
        return port;
    if (port->interface_type == DV_PORT_VIRTUAL)
        return port->parent;
    return nullptr;
}

// ---------------------------------------------------------------------------
// SCSI

dvsysfs_sg_outcome dvsysfs_sg_io_outcome(const sg_io_hdr &h, bool fc_form) {
    // The tests run in order, so a SCSI status wins over a host status, which wins over a driver
    // status; only the low byte of host and driver status is kept.
    if (h.masked_status)
        return {DV_EXT_SCSI_STATUS, 0, h.status};
    // In the FC form a host status that comes with any residual is reported as a data underrun
    // instead.
    if (h.host_status)
        return {fc_form && h.resid ? DV_EXT_DATA_UNDERRUN : DV_EXT_SCSI_HOST_STATUS, 1,
                static_cast<uint8_t>(h.host_status & 0xFF)};
    if (h.driver_status)
        return {DV_EXT_SCSI_DRIVER_STATUS, 1, static_cast<uint8_t>(h.driver_status & 0xFF)};
    return {DV_EXT_OK, 0, 0};
}

int32_t dvsysfs_send_scsipt(int handle, dvapi_priv_database *port, EXT_SCSI_ADDR *pscsi_addr, uint8_t *pcdb,
                            uint32_t cdb_len, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                            uint32_t *presp_buf_size, uint8_t *psense_buf, uint32_t *psense_buf_size,
                            uint32_t *pext_stat, uint8_t *pscsi_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_send_scsipt: entered");
    // Without a status pointer the call returns 1 and reports nothing.
    if (!pext_stat)
        return 1;
    *pext_stat = DV_EXT_INVALID_PARAMETER;
    // Sense buffer and size are required; the data buffers are optional.
    if (!port || !pscsi_addr || !pcdb || !pscsi_stat || !psense_buf || !psense_buf_size) {
        dvsysfs_trc("> invalid parameters");
        return 1;
    }
    // Longer CDBs are refused.
    if (cdb_len > 16) {
        dvsysfs_trc_num("> invalid cdb_len ", cdb_len);
        return 1;
    }
    char sg[DVSYSFS_PATH_SIZE] = {};
    // The opcode decides whether LUN 0 may stand for the target's first LUN.
    if (!find_sg(port->host_no, pscsi_addr->Target, pscsi_addr->Lun, pcdb[0], sg))
        return 1;
    // The whole sense buffer the caller gave is cleared before the command.
    std::memset(psense_buf, 0, *psense_buf_size);

    sg_io_hdr h{};
    h.interface_id = 'S';
    h.cmd_len = static_cast<uint8_t>(cdb_len);
    // mx_sb_len is one byte, so sense space above 255 bytes is not used.
    h.mx_sb_len = static_cast<uint8_t>(std::min<uint32_t>(*psense_buf_size, 255));
    // The request buffer wins when both are given, so such a call only sends data.
    if (preq_buf) {
        h.dxfer_direction = DV_SG_DXFER_TO_DEV;
        h.dxfer_len = req_buf_size;
        h.dxferp = preq_buf;
    } else if (presp_buf) {
        h.dxfer_direction = DV_SG_DXFER_FROM_DEV;
        h.dxfer_len = presp_buf_size ? *presp_buf_size : 0;
        h.dxferp = presp_buf;
    } else {
        h.dxfer_direction = DV_SG_DXFER_NONE;
    }
    h.cmdp = pcdb;
    h.sbp = psense_buf;
    h.timeout = DV_SG_TIMEOUT_MS;

    // The opcode is passed on to the open as well.
    int fd = dvsysfs_open(sg, pcdb[0]);
    if (fd < 0)
        return 1;
    int rc = dv_os->ioctl(fd, DV_SG_IO, &h);
    // The node is closed right after the single ioctl, whatever its result.
    dv_os->close(fd);
    // Only a negative return is an ioctl error; device errors come back in the header.
    if (rc < 0) {
        dvsysfs_trc("> SG_IO error", DV_DBG_ERR);
        dvsysfs_trc_str("mapped_sg==", sg, DV_DBG_ERR);
        return 1;
    }
    // The caller's size is rewritten only for reads.
    if (!preq_buf && presp_buf && presp_buf_size)
        *presp_buf_size = moved(h);
    *psense_buf_size = std::min<uint32_t>(h.sb_len_wr, h.mx_sb_len);
    // Not the FC form, so a host status stays a host status even when data was short.
    dvsysfs_sg_outcome o = dvsysfs_sg_io_outcome(h, false);
    *pext_stat = o.ext_stat;
    *pscsi_stat = o.scsi_stat;
    return o.result;
}

int32_t dvsysfs_send_fc_scsipt(int handle, dvapi_priv_database *port, void *data_buf, uint32_t *pdata_size,
                               EXT_FC_SCSI_PASSTHRU *pass, uint32_t *pext_stat, uint32_t *pext_dstat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_send_fc_scsipt: entered");
    if (!pext_stat)
        return 1;
    *pext_stat = DV_EXT_INVALID_PARAMETER;
    // The data buffer and its size are optional.
    if (!port || !pass || !pext_dstat)
        return 1;
    const uint8_t len = pass->CdbLength;
    // Only 6-, 10-, 12- and 16-byte CDBs are accepted.
    if (len != 6 && len != 10 && len != 12 && len != 16)
        return 1;
    // Only DestType 2 is served; it is addressed by DestAddr.WWPN.
    if (pass->FCScsiAddr.DestType != 2) {
        dvsysfs_trc("> Unsupported DestType");
        return 1;
    }
    char rpath[DVSYSFS_PATH_SIZE];
    if (!dvsysfs_find_rport_by_wwpn(rpath, static_cast<uint16_t>(port->host_no), pass->FCScsiAddr.DestAddr.WWPN))
        return 1;
    char attr[DVSYSFS_PATH_SIZE];
    // The remote port path is copied so the attribute name can be appended without changing it.
    std::strcpy(attr, rpath);
    // Stays 0 if the attribute path cannot be built, so target 0 is used.
    unsigned long tid = 0;
    if (dvsysfs_path_append(attr, attr + strlen(attr), "scsi_target_id"))
        tid = dvsysfs_get_int_attr(attr);
    char sg[DVSYSFS_PATH_SIZE] = {};
    if (!find_sg(port->host_no, static_cast<uint32_t>(tid), pass->FCScsiAddr.Lun, pass->Cdb[0], sg))
        return 1;
    // The clear is capped by the record's own sense field.
    std::memset(pass->SenseData, 0, std::min<uint32_t>(pass->SenseLength, sizeof pass->SenseData));

    sg_io_hdr h{};
    h.interface_id = 'S';
    // Direction 2 sends data, 1 receives it, and any other value moves none.
    h.dxfer_direction = pass->Direction == 2   ? DV_SG_DXFER_TO_DEV
                        : pass->Direction == 1 ? DV_SG_DXFER_FROM_DEV
                                               : DV_SG_DXFER_NONE;
    h.cmd_len = 16; // the record's whole CDB field goes out
    h.mx_sb_len = static_cast<uint8_t>(std::min<uint32_t>(pass->SenseLength, 255));
    h.dxfer_len = pdata_size ? *pdata_size : 0;
    h.dxferp = data_buf;
    h.cmdp = pass->Cdb;
    h.sbp = pass->SenseData;
    // Timeout is in seconds and clamped to 32 bits of milliseconds, e.g. 30 gives 30000; 0 takes
    // the default.
    h.timeout = pass->Timeout ? static_cast<uint32_t>(std::min<uint64_t>(pass->Timeout * 1000ull, UINT32_MAX))
                              : DV_SG_TIMEOUT_MS;

    int fd = dvsysfs_open(sg, pass->Cdb[0]);
    if (fd < 0) {
        dvsysfs_trc_str("> OPEN error ", sg);
        return 1;
    }
    int rc = dv_os->ioctl(fd, DV_SG_IO, &h);
    dv_os->close(fd);
    if (rc < 0) {
        // Prints errno's text to standard error as well as tracing.
        perror("SG_IO error");
        dvsysfs_trc_num("> SG_IO error ", static_cast<uint32_t>(rc));
        return 1;
    }
    *pext_stat = DV_EXT_OK;
    *pext_dstat = 0;
    // The data size is rewritten only for reads.
    if (pass->Direction == 1 && pdata_size)
        *pdata_size = moved(h);
    pass->SenseLength = std::min<uint8_t>(h.sb_len_wr, h.mx_sb_len);
    // A check condition in the status reports 2 in the second status word.
    if (h.status & DV_SCSI_CHECK_CONDITION)
        *pext_dstat = 2;
    // The FC form turns a host status that comes with a residual into an underrun.
    dvsysfs_sg_outcome o = dvsysfs_sg_io_outcome(h, true);
    if (o.ext_stat == DV_EXT_DATA_UNDERRUN)
        dvsysfs_trc_num("> Setting UNDERRUN, io_hdr.resid=", static_cast<uint32_t>(h.resid));
    *pext_stat = o.ext_stat;
    return o.result;
}

int32_t dvsysfs_send_scsi3pt(int handle, dvapi_priv_database *port, void *data_buf, uint32_t *pdata_size,
                             EXT_FC_SCSI_PASSTHRU *pass, uint32_t *pext_stat, uint32_t *pext_dstat) {
    if (!pext_stat)
        return 1;
    *pext_stat = DV_EXT_INVALID_PARAMETER;
    // Only a 16-byte CDB is accepted here; the rest is the FC pass-through.
    if (!pass || pass->CdbLength != 16)
        return 1;
    return dvsysfs_send_fc_scsipt(handle, port, data_buf, pdata_size, pass, pext_stat, pext_dstat);
}

// ---------------------------------------------------------------------------
// CT

int32_t dvsysfs_create_bsg_ct_header(sg_io_v4 *hdr, void *preq_buf, uint32_t req_buf_size, void *presp_buf,
                                     uint32_t resp_buf_size, fc_bsg_request *cdb) {
    if (!hdr || !cdb || !preq_buf)
        return 1;
    // The request must hold at least a whole ct_iu_t preamble, copied out so that its fields can
    // be read.
    ct_iu_t ct{};
    dv_byte_reader r({static_cast<const uint8_t *>(preq_buf), req_buf_size});
    if (!r.copy(&ct, sizeof ct))
        return 1;
    clear(presp_buf, resp_buf_size);
    // The bsg header needs only the CDB's address and size, so the CDB is zeroed after it and
    // filled below; what goes out is the message set here.
    dvsysfs_create_bsg_header(hdr, cdb, sizeof *cdb, nullptr, 0, preq_buf, req_buf_size, presp_buf, resp_buf_size);
    std::memset(cdb, 0, sizeof *cdb);
    cdb->msgcode = DV_FC_BSG_HST_CT;
    cdb->h_ct.port_id[0] = ct.GsType; // FFFF and the GS type: FFFFFC for the directory service
    cdb->h_ct.port_id[1] = 0xFF;
    cdb->h_ct.port_id[2] = 0xFF;
    cdb->h_ct.preamble_word0 = 0x01000000;
    // GS type in the top byte and subtype below it, e.g. type 0xFC, subtype 0x02 give 0xFC020000.
    cdb->h_ct.preamble_word1 = (static_cast<uint32_t>(ct.GsType) << 24) | (static_cast<uint32_t>(ct.GsSubtype) << 16);
    // Command in the upper half and Max_rsp_size in the lower, e.g. 0x0112 and 0x0100 give
    // 0x01120100.
    cdb->h_ct.preamble_word2 = (static_cast<uint32_t>(ct.Command) << 16) | ct.Max_rsp_size;
    return 0;
}

// Always returns 0; the outcome is only in the extended status.
int32_t dvsysfs_send_bsg_ct_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                     void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_send_bsg_ct_passthru: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    const uint32_t resp_size = presp_buf_size ? *presp_buf_size : 0;
    clear(presp_buf, resp_size);
    // A null port returns after the buffer is cleared, with not found.
    if (!port)
        return 0;
    sg_io_v4 hdr{};
    fc_bsg_request cdb{};
    // A request too short for a preamble is rejected as an invalid parameter without being sent.
    if (dvsysfs_create_bsg_ct_header(&hdr, preq_buf, req_buf_size, presp_buf, resp_size, &cdb) != 0) {
        // Not even a CT preamble: nothing to address the request by.
        dvsysfs_trc("> CT request shorter than its preamble", DV_DBG_SYSFS | DV_DBG_ERR);
        set_stat(pext_stat, DV_EXT_INVALID_PARAMETER);
        return 0;
    }
    char dir[DVSYSFS_PATH_SIZE];
    // CT requests go through the host's own bsg node.
    dvsysfs_get_bsg_device_path(dir, port);
    bsg_exchange(dir, hdr, pext_stat);
    return 0;
}

int32_t dvsysfs_send_ct_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                 void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_send_ct_passthru: entered");
    // Ports with the BSG feature use bsg; others go through the ct attribute, where the write
    // helper must report success with 0.
    if (port && (port->features & DV_FEAT_BSG))
        return dvsysfs_send_bsg_ct_passthru(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size,
                                            pext_stat);
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    clear(presp_buf, presp_buf_size ? *presp_buf_size : 0);
    const dvapi_priv_database *owner = legacy_owner(port);
    // Without an owner the call returns 0 with not found.
    if (owner)
        legacy_exchange(owner, "ct", static_cast<const uint8_t *>(preq_buf), req_buf_size, presp_buf,
                        presp_buf_size, false, pext_stat);
    return 0;
}

// ---------------------------------------------------------------------------
// ELS

namespace {

// The ELS payload (after the 32-byte header) as the outgoing data.
bool els_payload(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp, uint32_t resp_buf_size,
                 fc_bsg_request *cdb, uint8_t &code) {
    // Needs a header, a CDB and a request longer than the ELS header.
    if (!hdr || !cdb || !els || req_buf_size <= ELS_HEADER)
        return false;
    auto *payload = static_cast<uint8_t *>(els) + ELS_HEADER;
    code = payload[0];
    clear(els_rsp, resp_buf_size);
    // Only the payload is sent, e.g. a request of ELS_HEADER + 8 bytes sends 8.
    dvsysfs_create_bsg_header(hdr, cdb, sizeof *cdb, nullptr, 0, payload, req_buf_size - ELS_HEADER, els_rsp,
                              resp_buf_size);
    // As for CT, the CDB is zeroed after the header is built and then filled by the caller.
    std::memset(cdb, 0, sizeof *cdb);
    return true;
}

} // namespace

int32_t dvsysfs_create_bsg_els_header(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                      uint32_t resp_buf_size, fc_bsg_request *cdb) {
    uint8_t code = 0;
    if (!els_payload(hdr, els, req_buf_size, els_rsp, resp_buf_size, cdb, code))
        return 1;
    // A request to a logged-in remote port, addressed by the node it goes through.
    cdb->msgcode = DV_FC_BSG_RPT_ELS;
    cdb->r_els.els_code = code;
    return 0;
}

int32_t dvsysfs_create_bsg_els_header_controller(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                                 uint32_t resp_buf_size, fc_bsg_request *cdb,
                                                 uint8_t is_did_controller) {
    uint8_t code = 0;
    if (!els_payload(hdr, els, req_buf_size, els_rsp, resp_buf_size, cdb, code))
        return 1;
    // Sent without a login to a well-known address, FFFFFD or FFFFFE.
    cdb->msgcode = DV_FC_BSG_HST_ELS_NOLOGIN;
    cdb->h_els.command_code = code;
    cdb->h_els.port_id[0] = is_did_controller ? 0xFD : 0xFE; // fabric controller, else the F_Port
    cdb->h_els.port_id[1] = 0xFF;
    cdb->h_els.port_id[2] = 0xFF;
    return 0;
}

int32_t dvsysfs_create_bsg_els_header_switch(sg_io_v4 *hdr, void *els, uint32_t req_buf_size, void *els_rsp,
                                             uint32_t *presp_buf_size, fc_bsg_request *cdb, uint8_t *pport_id) {
    uint8_t code = 0;
    // The response size is only read; the port ID must be given.
    if (!pport_id ||
        !els_payload(hdr, els, req_buf_size, els_rsp, presp_buf_size ? *presp_buf_size : 0, cdb, code))
        return 1;
    cdb->msgcode = DV_FC_BSG_HST_ELS_NOLOGIN;
    cdb->h_els.command_code = code;
    // Only three bytes of the four-byte ID are sent.
    std::memcpy(cdb->h_els.port_id, pport_id, 3);
    return 0;
}

int32_t dvsysfs_send_bsg_els_passthru(int handle, dvapi_priv_database *port, void *els, uint32_t req_buf_size,
                                      void *els_rsp, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_send_bsg_els_passthru: entered");
    return bsg_els(port, els, req_buf_size, els_rsp, presp_buf_size, pext_stat, false);
}

int32_t dvsysfs_send_bsg_els_passthru2(int handle, dvapi_priv_database *port, void *els, uint32_t req_buf_size,
                                       void *els_rsp, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_send_bsg_els_passthru2: entered");
    return bsg_els(port, els, req_buf_size, els_rsp, presp_buf_size, pext_stat, true);
}

int32_t dvsysfs_send_els_passthru(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                  void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_send_els_passthru: entered");
    if (port && (port->features & DV_FEAT_BSG))
        return dvsysfs_send_bsg_els_passthru(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size,
                                             pext_stat);
    return legacy_els(port, preq_buf, req_buf_size, presp_buf, presp_buf_size, pext_stat, false);
}

int32_t dvsysfs_send_els_passthru2(int handle, dvapi_priv_database *port, void *preq_buf, uint32_t req_buf_size,
                                   void *presp_buf, uint32_t *presp_buf_size, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_send_els_passthru2: entered");
    if (port && (port->features & DV_FEAT_BSG))
        return dvsysfs_send_bsg_els_passthru2(handle, port, preq_buf, req_buf_size, presp_buf, presp_buf_size,
                                              pext_stat);
    return legacy_els(port, preq_buf, req_buf_size, presp_buf, presp_buf_size, pext_stat, true);
}

bool dvsysfs_bsg_answered(const sg_io_v4 &hdr, std::span<const uint8_t> reply) {
    // Any nonzero status in the header fails first.
    if (hdr.driver_status || hdr.transport_status || hdr.device_status)
        return false;
    dv_byte_reader r(reply);
    uint32_t result = 0, received = 0, status = 0;
    // Fields are tested only when the reply holds them, so an empty reply with clean header status
    // counts as answered.
    if (r.u32le(result) && result != 0)
        return false;
    // The transport's status of a CT or ELS answer: a reject or busy is no answer.
    if (r.u32le(received) && r.u32le(status) && status != 0)
        return false;
    return true;
}

// ---------------------------------------------------------------------------
// Target/LUN data list

uint16_t dvsysfs_lun_map_index(uint16_t lun) {
    // The top two bits choose the addressing form, e.g. 0x4005 gives 5, 0x8023 gives 3, and 0x0105
    // gives 5; 0xC000 also takes the default.
    switch (lun >> 14) {
    case 1: return lun & 0x0FFF; // flat space
    case 2: return lun & 0x001F; // logical unit addressing
    default: return lun & 0x00FF;
    }
}

namespace {

// Marks the LUNs of host:0:target in `map` and counts the device names that
// did: two names with one index count twice.
uint16_t fill_lun_map(uint16_t host_no, uint8_t target, std::span<uint8_t> map) {
    char prefix[32];
    // e.g. host 2, target 5 give "2:0:5:", so target 5 does not match 50.
    snprintf(prefix, sizeof prefix, "%d:0:%d:", static_cast<int>(host_no), static_cast<int>(target));
    uint16_t count = 0;
    dvsysfs_each_scsi_device([&](const char *name) {
        // Returning true keeps the walk going for every device.
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            return true;
        uint16_t index = dvsysfs_lun_map_index(dvsysfs_get_lun_no(name));
        // An index past the map's end is neither marked nor counted.
        if (index < map.size()) {
            map[index] |= 0x80;
            count++;
        }
        return true;
    });
    return count;
}

} // namespace

void dvsysfs_count_luns(uint16_t host_no, TGT_LUN_DATA_ENTRY *pentry, uint32_t max_lun) {
    if (!pentry)
        return;
    // The map starts DV_TGT_LUN_ENTRY_HEAD bytes into the entry and `max_lun` is its length, so
    // the caller's entry must have that much room.
    uint8_t *map = reinterpret_cast<uint8_t *>(pentry) + DV_TGT_LUN_ENTRY_HEAD;
    pentry->LunCount = fill_lun_map(host_no, pentry->TargetId, {map, max_lun});
}

int32_t dvsysfs_get_tgt_lun_data_list(int handle, dvapi_priv_database *port, TGT_LUN_DATA_LIST *pdata_list,
                                      uint32_t data_list_len, uint32_t *pext_stat) {
    (void)handle;
    dvsysfs_trc("dvsysfs_get_tgt_lun_data_list: entered");
    if (!pext_stat)
        return 1;
    *pext_stat = DV_EXT_INVALID_PARAMETER;
    if (!pdata_list || !port)
        return 1;
    // Each entry's map is 4096 bytes with DV_FEAT_DRV_FLAG4, else 2048.
    const uint32_t map_len = (port->features & DV_FEAT_DRV_FLAG4) ? 4096 : 2048;
    const uint32_t entry_size = DV_TGT_LUN_ENTRY_HEAD + map_len;
    // There must be room for the list head and at least one entry.
    if (data_list_len < sizeof(TGT_LUN_DATA_LIST) + entry_size) {
        dvsysfs_trc_num("> list buffer too small: ", data_list_len);
        return 1;
    }
    pdata_list->EntryCount = 0;
    *pext_stat = DV_EXT_NOT_FOUND;
    char path[DVSYSFS_PATH_SIZE];
    // A null name gives the FC transport's directory of remote ports.
    dvsysfs_get_fc_rport_path(path, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    if (!list)
        return 1;
    char prefix[32];
    // e.g. host 3 gives "rport-3:", so only this host's ports match.
    snprintf(prefix, sizeof prefix, "%s-%d:", "rport", static_cast<int>(port->host_no));
    uint8_t *base = reinterpret_cast<uint8_t *>(pdata_list);
    uint32_t room = data_list_len - static_cast<uint32_t>(sizeof(TGT_LUN_DATA_LIST));
    uint32_t at = sizeof(TGT_LUN_DATA_LIST);
    // Stays 1, with not found, unless at least one entry is written.
    int32_t result = 1;
    char *name = nullptr;
    dlist_for_each_data(list, name, char) {
        if (strncmp(name, prefix, strlen(prefix)) != 0)
            continue;
        char rpath[DVSYSFS_PATH_SIZE];
        dvsysfs_get_fc_rport_path(rpath, name);
        if (!dvsysfs_is_rport_online(rpath) || !dvsysfs_is_rport_a_target(rpath))
            continue;
        // A full buffer skips the remaining targets instead of failing.
        if (room < entry_size)
            continue; // no room left: the walk goes on to the end
        // The whole entry, map included, is zeroed before it is filled.
        std::memset(base + at, 0, entry_size);
        // The head is built apart and only its bytes are copied below, so the map filled in place
        // is not overwritten.
        TGT_LUN_DATA_ENTRY head{};
        uint16_t tid = 0;
        dvsysfs_get_rport_attributes(rpath, head.NodeName, head.PortName, head.PortId, &tid);
        // The target ID is cut to 8 bits, the width fill_lun_map matches on.
        head.TargetId = static_cast<uint8_t>(tid);
        head.BusNumber = 0;
        head.DevType = 2;
        head.LunCount = fill_lun_map(static_cast<uint16_t>(port->host_no), head.TargetId,
                                     {base + at + DV_TGT_LUN_ENTRY_HEAD, map_len});
        std::memcpy(base + at, &head, DV_TGT_LUN_ENTRY_HEAD);
        room -= entry_size;
        at += entry_size;
        pdata_list->EntryCount++;
        *pext_stat = DV_EXT_OK;
        result = 0;
    }
    // The list is closed whether or not any entry was written.
    sysfs_close_list(list);
    return result;
}
