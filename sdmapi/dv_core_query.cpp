// The driver query commands: one wrapper per command over the request-header
// frame, the sysfs form on sysfs ports, and what some wrappers add to the
// driver's answer (speed mask, AL_PA, the VMware port count, target count).
#include "sdmapi/dv_query.h"

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_netlink.h"
#include "sdmapi/dv_sysfs.h"

#include <cstring>

namespace {

// A sysfs port takes the query's sysfs form.
bool on_sysfs(const dvapi_priv_database *port)
{
    // True only when dvapi_choose_transport, offered just the sysfs form, picks the sysfs
    // transport. Any other answer sends the wrapper down its ioctl path.
    return dvapi_choose_transport(port, DVAPI_FORMS_SYSFS) == DVAPI_TRANSPORT_SYSFS;
}

void entered(const char *name)
{
    // Writes the wrapper's name followed by ": entered." at the flow trace level, so each wrapper
    // logs once before it chooses a transport.
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
}

// One request on the ioctl path with no further out-values than the status.
struct query {
    // Value-initialised, so any field a wrapper never sets (request, response, detail status,
    // host-number pointer, response-length pointer) goes out as zero or null.
    dvapi_ioctl_cmd cmd{};

    // The instance defaults to 0. Only set-instance, disc-port and disc-target pass one; the disc
    // queries put their port index or target id in it.
    query(const char *name, uint8_t number, uint16_t subcode, uint16_t instance = 0)
    {
        cmd.name = name;
        cmd.number = number;
        cmd.subcode = subcode;
        cmd.instance = instance;
    }
    // Returns the query itself so that request, response and send can be chained in one
    // expression. A second call overwrites the earlier pointer and length.
    query &request(void *p, uint32_t len)
    {
        cmd.req = p;
        cmd.req_len = len;
        return *this;
    }
    query &response(void *p, uint32_t len)
    {
        cmd.resp = p;
        cmd.resp_len = len;
        return *this;
    }
    // Hands the filled command to dvapi_ioctl_frame. Its return code, and whatever it writes
    // through pext_stat, become the wrapper's result.
    int32_t send(int handle, dvapi_priv_database *port, uint32_t *pext_stat)
    {
        return dvapi_ioctl_frame(handle, port, cmd, pext_stat);
    }
};

// Callers may leave out the status pointer; post-processing still needs it.
struct status_out {
    // Starts as not-found rather than 0. If the call never writes a status, ok() still reports
    // failure and no post-processing runs.
    uint32_t local = DV_EXT_NOT_FOUND;
    uint32_t *p;
    // With a null caller pointer the status lands in local, so the object must outlive the call
    // that writes through p.
    explicit status_out(uint32_t *caller) : p(caller ? caller : &local) {}
    // Success needs both a zero return code and a zero extended status; either one alone is not
    // enough.
    bool ok(int32_t rc) const { return rc == 0 && *p == 0; }
};

template <typename Rec> void alpa_fill_in(int32_t rc, const status_out &st, Rec *rec)
{
    // Runs only on success with a non-null record. The record type must have Id, Type and LoopID
    // members, as the disc-port and disc-target records do.
    if (rec && st.ok(rc))
        dvapi_alpa_fill_in(rec->Id, rec->Type, rec->LoopID);
}

} // namespace

// ---------------------------------------------------------------------------
// Post-processing

uint8_t dvapi_speed_mask_of(uint8_t code)
{
    // Turns the driver's single speed code into a mask of speeds. For example, code 0x04 gives
    // 1G|2G|4G, code 0x10 gives 10G alone, and any code not listed gives 0.
    switch (code) {
    case 0x01: return DV_SPEED_MASK_1G;
    case 0x02: return DV_SPEED_MASK_1G | DV_SPEED_MASK_2G;
    case 0x04: return DV_SPEED_MASK_1G | DV_SPEED_MASK_2G | DV_SPEED_MASK_4G;
    case 0x08: return DV_SPEED_MASK_1G | DV_SPEED_MASK_2G | DV_SPEED_MASK_4G | DV_SPEED_MASK_8G;
    case 0x10: return DV_SPEED_MASK_10G;
    case 0x16: return DV_SPEED_MASK_4G | DV_SPEED_MASK_8G | DV_SPEED_MASK_16G;
    case 0x32: return DV_SPEED_MASK_8G | DV_SPEED_MASK_16G | DV_SPEED_MASK_32G;
    case 0x64: return DV_SPEED_MASK_16G | DV_SPEED_MASK_32G | DV_SPEED_MASK_64G;
    default: return 0;
    }
}

void dvapi_alpa_fill_in(uint8_t id[4], uint16_t type, uint16_t loop_id)
{
    // Leaves the address alone when id is null, when bit 0x8 of type is set, or when loop_id is
    // above DV_MAX_LOOP_ID. The last check keeps the table index bounded.
    if (!id || (type & 0x8) || loop_id > DV_MAX_LOOP_ID)
        return;
    // Fills only the last byte, and only when bytes 1 to 3 are all zero; byte 0 is never looked
    // at. An address the driver already filled in is kept.
    if (id[1] == 0 && id[2] == 0 && id[3] == 0)
        id[3] = alpa_table[loop_id];
}

void dvapi_port_count_rule(EXT_HBA_NODE *node)
{
    // Null records and virtual ports keep the driver's count as it is.
    if (!node || node->InterfaceType == DV_PORT_VIRTUAL)
        return;
    // The driver's text need not be terminated within its 128 bytes.
    const auto *v = node->DriverVersion;
    size_t len = strnlen(reinterpret_cast<const char *>(v), sizeof node->DriverVersion);
    // The test i + 1 < len keeps v[i + 1] inside the measured text, so with len 0 or 1 the loop
    // does not run. Any "vm" pair anywhere in the version text, for example in "x-vm2", sets the
    // count to 1.
    for (size_t i = 0; i + 1 < len; i++) {
        if (v[i] == 'v' && v[i + 1] == 'm') {
            node->PortCount = 1;
            return;
        }
    }
}

// ---------------------------------------------------------------------------
// Wrappers

int32_t dvapi_set_instance(uint32_t handle, uint16_t drvr_inst, dvapi_priv_database *port, uint32_t *pext_stat,
                           uint16_t *phost_no)
{
    entered("dvapi_set_instance");
    // Always the ioctl: it binds an ioctl node, whatever kind of port is given.
    // The driver writes the instance's host number back into HbaSelect.
    query q("dvapi_set_instance", DV_CC_SET_INSTANCE, 0, drvr_inst);
    // The driver writes the host number through phba_select. A null phost_no leaves that pointer
    // null in the command.
    q.cmd.phba_select = phost_no;
    int32_t rc = q.send(static_cast<int>(handle), port, pext_stat);
    // The host number is traced whatever rc is, as long as the caller gave a pointer.
    if (phost_no)
        dvtrace(DV_DBG_FLOW, "dvapi_set_instance: host_no=", *phost_no, 10);
    return rc;
}

int32_t dvapi_get_driver_specifics(uint32_t handle, dvapi_priv_database *port, EXT_LN_DRIVER_DATA *pdata,
                                   uint32_t *pext_stat)
{
    entered("dvapi_get_driver_specifics");
    if (on_sysfs(port))
        return dvsysfs_get_driver_specifics(static_cast<int>(handle), port, pdata, pext_stat);
    // The driver fills pdata directly, and nothing is post-processed here.
    return query("dvapi_get_driver_specifics", DV_CC_DRIVER_SPECIFIC, 0)
        .response(pdata, sizeof *pdata)
        .send(static_cast<int>(handle), port, pext_stat);
}

int32_t dvapi_query_hbanode(int handle, dvapi_priv_database *port, EXT_HBA_NODE *phba_node, uint32_t *pext_stat)
{
    entered("dvapi_query_hbanode");
    if (on_sysfs(port))
        return dvsysfs_query_hbanode(handle, port, phba_node, pext_stat);
    int32_t rc = query("dvapi_query_hbanode", DV_CC_QUERY, DV_SC_QUERY_HBA_NODE)
                     .response(phba_node, sizeof *phba_node)
                     .send(handle, port, pext_stat);
    // The count rule runs whatever rc and the status were; a null record is skipped inside it. The
    // sysfs form above returns before this rule is applied.
    dvapi_port_count_rule(phba_node);
    return rc;
}

int32_t dvapi_query_hbaport(int handle, dvapi_priv_database *port, EXT_HBA_PORT *phba_port, uint32_t *pext_stat)
{
    entered("dvapi_query_hbaport");
    if (on_sysfs(port))
        return dvsysfs_query_hbaport(handle, port, phba_port, pext_stat);
    // The local status lets the speed conversion check the extended status even when the caller
    // passed no pointer.
    status_out st(pext_stat);
    int32_t rc = query("dvapi_query_hbaport", DV_CC_QUERY, DV_SC_QUERY_HBA_PORT)
                     .response(phba_port, sizeof *phba_port)
                     .send(handle, port, st.p);
    // Rewrites the driver's speed code in place with its mask. On the sysfs path the answer is
    // returned just as the sysfs form gave it.
    if (phba_port && st.ok(rc))
        phba_port->PortSupportedSpeed = dvapi_speed_mask_of(phba_port->PortSupportedSpeed);
    return rc;
}

int32_t dvapi_query_cnaport(int handle, dvapi_priv_database *port, EXT_CNA_PORT *pcna_port, uint32_t *pext_stat)
{
    entered("dvapi_query_cnaport");
    if (on_sysfs(port))
        return dvsysfs_query_cnaport(handle, port, pcna_port, pext_stat);
    return query("dvapi_query_cnaport", DV_CC_QUERY, DV_SC_QUERY_CNA_PORT)
        .response(pcna_port, sizeof *pcna_port)
        .send(handle, port, pext_stat);
}

int32_t dvapi_query_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                             EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat)
{
    entered("dvapi_query_discport");
    status_out st(pext_stat);
    // Both transports write their status through st.p, so the AL_PA fill-in below applies
    // whichever transport answered.
    int32_t rc = on_sysfs(port) ? dvsysfs_query_discport(handle, port, disc_port_idx, pdisc_port, st.p)
                                : query("dvapi_query_discport", DV_CC_QUERY, DV_SC_QUERY_DISC_PORT, disc_port_idx)
                                      .response(pdisc_port, sizeof *pdisc_port)
                                      .send(handle, port, st.p);
    alpa_fill_in(rc, st, pdisc_port);
    return rc;
}

int32_t dvapi_query_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id, EXT_DISC_TARGET *pdisc_tgt,
                            uint32_t *pext_stat)
{
    entered("dvapi_query_disctgt");
    status_out st(pext_stat);
    // Same shape as the disc-port query. On the ioctl path the target id travels in the instance
    // field.
    int32_t rc = on_sysfs(port) ? dvsysfs_query_disctgt(handle, port, disc_tgt_id, pdisc_tgt, st.p)
                                : query("dvapi_query_disctgt", DV_CC_QUERY, DV_SC_QUERY_DISC_TGT, disc_tgt_id)
                                      .response(pdisc_tgt, sizeof *pdisc_tgt)
                                      .send(handle, port, st.p);
    alpa_fill_in(rc, st, pdisc_tgt);
    return rc;
}

namespace {

// NVMe controllers are known on sysfs ports only. Elsewhere the query has no
// form: answering success with the caller's record untouched would hand back
// a made-up target, so it reports "no form on this kind of port".
template <typename Rec, typename Form>
int32_t nvme_query(const char *name, dvapi_priv_database *port, Rec *rec, uint32_t *pext_stat, Form sysfs_form)
{
    entered(name);
    status_out st(pext_stat);
    // A port that is not on sysfs gets return code 2 and an invalid-subcode status without any
    // call being made; the record is left untouched.
    if (!on_sysfs(port)) {
        *st.p = DV_EXT_INVALID_SUBCODE;
        return 2;
    }
    // The sysfs form writes its status through st.p, so the fill-in can check it even when the
    // caller passed none.
    int32_t rc = sysfs_form(st.p);
    alpa_fill_in(rc, st, rec);
    return rc;
}

} // namespace

int32_t dvapi_query_nvme_disctgt(int handle, dvapi_priv_database *port, uint16_t disc_tgt_id,
                                 EXT_DISC_TARGET *pdisc_tgt, uint32_t *pext_stat)
{
    // The lambda captures by reference and is only called inside nvme_query, while every captured
    // argument is still alive.
    return nvme_query("dvapi_query_nvme_disctgt", port, pdisc_tgt, pext_stat, [&](uint32_t *ps) {
        return dvsysfs_query_nvme_disctgt(handle, port, disc_tgt_id, pdisc_tgt, ps);
    });
}

int32_t dvapi_query_nvme_discport(int handle, dvapi_priv_database *port, uint16_t disc_port_idx,
                                  EXT_DISC_PORT *pdisc_port, uint32_t *pext_stat)
{
    return nvme_query("dvapi_query_nvme_discport", port, pdisc_port, pext_stat, [&](uint32_t *ps) {
        return dvsysfs_query_nvme_discport(handle, port, disc_port_idx, pdisc_port, ps);
    });
}

int32_t dvapi_query_driver(int handle, dvapi_priv_database *port, EXT_DRIVER *pdrvr, uint32_t *pext_stat)
{
    entered("dvapi_query_driver");
    if (on_sysfs(port))
        return dvsysfs_query_driver(handle, port, pdrvr, pext_stat);
    return query("dvapi_query_driver", DV_CC_QUERY_STATS, DV_SC_QUERY_DRIVER)
        .response(pdrvr, sizeof *pdrvr)
        .send(handle, port, pext_stat);
}

int32_t dvapi_query_fw(int handle, dvapi_priv_database *port, EXT_FW *pfw, uint32_t *pext_stat)
{
    entered("dvapi_query_fw");
    if (on_sysfs(port))
        return dvsysfs_query_fw(handle, port, pfw, pext_stat);
    return query("dvapi_query_fw", DV_CC_QUERY_STATS, DV_SC_QUERY_FW)
        .response(pfw, sizeof *pfw)
        .send(handle, port, pext_stat);
}

int32_t dvapi_query_chip(int handle, dvapi_priv_database *port, EXT_CHIP *pchip, uint32_t *pext_stat)
{
    entered("dvapi_query_chip");
    if (on_sysfs(port))
        return dvsysfs_query_chip(handle, port, pchip, pext_stat);
    return query("dvapi_query_chip", DV_CC_QUERY, DV_SC_QUERY_CHIP)
        .response(pchip, sizeof *pchip)
        .send(handle, port, pext_stat);
}

namespace {

// The three statistics queries differ in sub-code and destination only.
int32_t statistics(const char *name, uint16_t subcode, int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pdest,
                   EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    query q(name, DV_CC_QUERY_STATS, subcode);
    // With no destination the request stays null with length 0, which is what dvapi_get_statistics
    // relies on.
    if (pdest)
        q.request(pdest, sizeof *pdest);
    q.response(pstats, sizeof *pstats);
    // The detail-status pointer travels in the command and may be null.
    q.cmd.pdetail_stat = pext_dstat;
    return q.send(handle, port, pext_stat);
}

} // namespace

int32_t dvapi_get_port_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pextdestaddr,
                                  EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    entered("dvapi_get_port_statistics");
    // The sysfs form takes no detail-status pointer, so pext_dstat is not written here on this
    // path.
    if (on_sysfs(port))
        return dvsysfs_get_port_statistics(handle, port, pextdestaddr, pstats, pext_stat);
    return statistics("dvapi_get_port_statistics", DV_SC_GET_PORT_STATISTICS, handle, port, pextdestaddr, pstats,
                      pext_stat, pext_dstat);
}

int32_t dvapi_get_statistics(int handle, dvapi_priv_database *port, EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat,
                             uint32_t *pext_dstat)
{
    entered("dvapi_get_statistics");
    if (on_sysfs(port))
        return dvsysfs_get_statistics(handle, port, pstats, pext_stat);
    return statistics("dvapi_get_statistics", DV_SC_GET_STATISTICS, handle, port, nullptr, pstats, pext_stat,
                      pext_dstat);
}

int32_t dvapi_get_fc4_statistics(int handle, dvapi_priv_database *port, EXT_DEST_ADDR *pdestaddr,
                                 EXT_HBA_PORT_STAT *pstats, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    // Unlike the other two statistics wrappers, this one never checks on_sysfs.
    entered("dvapi_get_fc4_statistics");
    // No sysfs form: the ioctl goes out on every port.
    return statistics("dvapi_get_fc4_statistics", DV_SC_GET_FC4_STATISTICS, handle, port, pdestaddr, pstats,
                      pext_stat, pext_dstat);
}

int32_t dvapi_get_port_summary(int handle, dvapi_priv_database *port, uint32_t *pdb_type, EXT_DEVICEDATA *pdev_data,
                               uint32_t devdata_size, uint32_t *pext_stat, uint32_t *pext_dstat)
{
    entered("dvapi_get_port_summary");
    if (on_sysfs(port))
        return dvsysfs_get_port_summary(handle, port, pdb_type, pdev_data, devdata_size, pext_stat, pext_dstat);
    query q("dvapi_get_port_summary", DV_CC_QUERY_STATS, DV_SC_GET_PORT_SUMMARY);
    // The request is the caller's database-type word. The response length is devdata_size as
    // given, not sizeof EXT_DEVICEDATA.
    q.request(pdb_type, sizeof *pdb_type).response(pdev_data, devdata_size);
    q.cmd.pdetail_stat = pext_dstat;
    int32_t rc = q.send(handle, port, pext_stat);
    // Only the return code is checked, not the extended status. The port's target count changes
    // only when both the port and the buffer are given.
    if (rc == 0 && port && pdev_data) {
        // The count sits at byte 4 of the caller's buffer, when it reaches that far.
        dv_byte_reader r({reinterpret_cast<const uint8_t *>(pdev_data), devdata_size});
        // count is stored only when the read below succeeds, so its starting 0 never reaches the
        // port.
        uint32_t count = 0;
        // The seek or the read fails when devdata_size is too short to hold the count, and
        // scsi_target_count then keeps its old value.
        if (r.seek(offsetof(EXT_DEVICEDATA, ReturnListEntryCount)) && r.host(count))
            port->scsi_target_count = count;
    }
    return rc;
}

int32_t dvapi_wwpn_to_scsiaddr(int handle, dvapi_priv_database *port, uint8_t *pwwpn_buf, uint32_t buf_len,
                               EXT_SCSI_ADDR *pscsi_addr, uint32_t *pext_stat)
{
    entered("dvapi_wwpn_to_scsiaddr");
    if (on_sysfs(port))
        return dvsysfs_wwpn_to_scsiaddr(handle, port, pwwpn_buf, buf_len, pscsi_addr, pext_stat);
    // Zeroing first means any field the driver leaves unwritten reads as 0. The sysfs path returns
    // above this and does not get that zeroing here.
    if (pscsi_addr)
        std::memset(pscsi_addr, 0, sizeof *pscsi_addr);
    return query("dvapi_wwpn_to_scsiaddr", DV_CC_WWPN_TO_SCSIADDR, 0)
        .request(pwwpn_buf, buf_len)
        .response(pscsi_addr, sizeof *pscsi_addr)
        .send(handle, port, pext_stat);
}

int32_t dvapi_get_dcbx_param(int handle, dvapi_priv_database *port, uint8_t *pdcbx_params,
                             uint32_t *pdcbx_param_size, uint32_t *pext_stat)
{
    entered("dvapi_get_dcbx_param");
    if (on_sysfs(port))
        return dvsysfs_get_dcbx_param(handle, port, pdcbx_params, pdcbx_param_size, pext_stat);
    query q("dvapi_get_dcbx_param", DV_CC_QUERY_STATS, DV_SC_GET_DCBX_PARAM);
    // A null size pointer gives a zero-length response buffer. The same pointer also goes into the
    // command as presp_len.
    q.response(pdcbx_params, pdcbx_param_size ? *pdcbx_param_size : 0);
    q.cmd.presp_len = pdcbx_param_size;
    return q.send(handle, port, pext_stat);
}

int32_t dvapi_flash_update_capabilities(int handle, dvapi_priv_database *port, dva_flash_update_caps *pcap,
                                        uint32_t *pext_stat, uint8_t flag)
{
    dvapi_feature_forms f;
    f.sysfs = [&] { return dvsysfs_flash_update_capabilities(handle, port, pcap, pext_stat, flag); };
    // A non-zero flag picks the set sub-code and zero picks the get sub-code. pcap serves as both
    // request and response, each sized to the record. Besides the ioctl form, only the sysfs form
    // is filled in.
    return dvapi_feature_cmd(dvapi_frame::S, handle, port,
                             dvapi_feature_ioctl("dvapi_flash_update_capabilities", DV_CC_FLASH_CAPS,
                                                 flag ? DV_SC_FLASH_CAPS_SET : DV_SC_FLASH_CAPS_GET, pcap,
                                                 sizeof *pcap, pcap, sizeof *pcap),
                             pext_stat, f);
}

int32_t dvapi_update_fru_versions(int handle, dvapi_priv_database *port, dva_image_version_list *fru_img,
                                  uint32_t fru_buf_size, uint32_t *pext_stat)
{
    dvapi_feature_forms f;
    // The bsg form is served by the sysfs routine.
    f.bsg = [&] { return dvsysfs_update_fru_versions(handle, port, fru_img, fru_buf_size, pext_stat); };
    f.netlink = [&] {
        // port is dereferenced only if dvapi_feature_cmd calls this form. The netlink socket used
        // is gnl_fd.
        return dvapi_nl_update_fru_versions(gnl_fd, port->host_no, fru_img, fru_buf_size, pext_stat);
    };
    // The image list goes out as a request of fru_buf_size bytes, with no response buffer.
    return dvapi_feature_cmd(dvapi_frame::B1, handle, port,
                             dvapi_feature_ioctl("dvapi_update_fru_versions", DV_CC_FRU, DV_SC_FRU_VERSIONS, fru_img,
                                                 fru_buf_size, nullptr, 0),
                             pext_stat, f);
}
