// Device attributes of sysfs ports: the DCBX TLV data, the board temperature,
// the D-port events, the Vorda bridge chip's command, control and data
// attributes, and NPIV virtual-port creation and deletion.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"
#include "sdmapi/dv_sysfs_other.h"
#include "sdmapi/dv_sysfs_vendor.h"

namespace {

uint32_t *stat_or(uint32_t *pext_stat, uint32_t &local) { return pext_stat ? pext_stat : &local; }

// "<name>: entered" under the sysfs bit (or the bits given).
void entered(const char *name, uint32_t bits = DV_DBG_SYSFS)
{
    dvsysfs_trc((std::string(name) + ": entered").c_str(), bits);
}

// The port's device directory followed by `name`; false when it does not fit.
bool device_attr(char *path, const dvapi_priv_database *port, const char *name)
{
    char *end = dvsysfs_get_device_path(path, port);
    return end && dvsysfs_path_append(path, end, name);
}

} // namespace

dvsysfs_attr_open dvsysfs_open_attr(const char *path, int flags, int *fd)
{
    *fd = -1;
    if (!path || !*path)
        return dvsysfs_attr_open::missing;
    dv_fd f = dv_open(path, flags | O_NOFOLLOW | O_CLOEXEC);
    if (!f.valid())
        return (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) ? dvsysfs_attr_open::missing
                                                                        : dvsysfs_attr_open::failed;
    struct stat st {};
    if (dv_os->fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return dvsysfs_attr_open::missing;
    *fd = f.release();
    return dvsysfs_attr_open::ok;
}

bool dvsysfs_attr_put(int fd, const void *data, size_t size)
{
    if (fd < 0 || (!data && size))
        return false;
    if (dv_os->lseek(fd, 0, SEEK_SET) < 0)
        return false;
    return static_cast<bool>(dv_write_all(fd, {static_cast<const uint8_t *>(data), size}));
}

// ---- DCBX, temperature, D-port ----

int32_t dvsysfs_get_dcbx_param(int handle, dvapi_priv_database *port, uint8_t *pdcbx_params,
                               uint32_t *pdcbx_param_size, uint32_t *pext_stat)
{
    (void)handle;
    entered("dvsysfs_get_dcbx_param");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !pdcbx_params || !pdcbx_param_size)
        return 0;
    const uint32_t size = *pdcbx_param_size;
    std::memset(pdcbx_params, 0, size);
    char path[DVSYSFS_PATH_SIZE];
    if (!device_attr(path, port, "dcbx_tlv") || sysfs_path_is_file(path) != 0)
        return 0;
    int fd = -1;
    if (dvsysfs_open_attr(path, O_RDONLY, &fd) != dvsysfs_attr_open::ok)
        return 0;
    dv_fd f(fd);
    *ext = DV_EXT_FAILED;
    // A short read keeps what came.
    dv_io_result r = dv_read_all(f.get(), {pdcbx_params, size}, 4096);
    if (r)
        *ext = DV_EXT_OK;
    else
        dvsysfs_trc("> Failed underread");
    return 0;
}

int dvsysfs_scan_temp(const char *text, uint16_t *whole, uint16_t *fraction)
{
    unsigned short w = *whole, fr = *fraction;
    int n = std::sscanf(text, "%hu.%02hu", &w, &fr);
    if (n >= 1)
        *whole = w;
    if (n >= 2)
        *fraction = fr;
    return n;
}

int32_t dvsysfs_get_board_temp(dvapi_priv_database *port, EXT_BOARD_TEMP *pboard_temp, uint32_t size,
                               uint32_t *pext_stat)
{
    (void)size;
    entered("dvsysfs_get_board_temp");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    char path[DVSYSFS_PATH_SIZE];
    if (!port || !pboard_temp || !dvsysfs_class_attr_path(path, "scsi_host", port->host_no, "thermal_temp") ||
        sysfs_path_is_file(path) != 0)
        return 1;
    char text[16];
    dvsysfs_get_str_attr(path, text, sizeof text);
    // Text that gives not even the whole degrees is no temperature: it is not
    // reported as 0.00.
    if (dvsysfs_scan_temp(text, &pboard_temp->IntTemp, &pboard_temp->FracTemp) < 1) {
        dvsysfs_trc_str("> unreadable temperature: ", text);
        *ext = DV_EXT_FAILED;
        return 0;
    }
    *ext = DV_EXT_OK;
    return 0;
}

bool dvsysfs_scan_dport(const char *text, uint16_t *pmbx1, uint16_t *pmbx2)
{
    // Shorter than four words: nothing is taken.
    if (std::strlen(text) <= 13)
        return false;
    unsigned short event = 0, m1 = *pmbx1, m2 = *pmbx2, extra = 0;
    int n = std::sscanf(text, "%4hx %4hx %4hx %4hx", &event, &m1, &m2, &extra);
    if (n >= 2)
        *pmbx1 = m1;
    if (n >= 3)
        *pmbx2 = m2;
    if (dvsysfs_tracing()) {
        dvdbg_print(">> dport_aen: ", event, 16, 0);
        dvdbg_print(" dport_extra: ", extra, 16, 1);
        dvdbg_print("> mbx1: ", *pmbx1, 16, 0);
        dvdbg_print(" mbx2: ", *pmbx2, 16, 1);
    }
    return n >= 1;
}

int32_t dvsysfs_get_dport_aens(int handle, dvapi_priv_database *port, uint16_t *pmbx1, uint16_t *pmbx2)
{
    (void)handle;
    entered("dvsysfs_get_dport_aens");
    if (!port || !pmbx1 || !pmbx2)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char text[128] = "";
    if (dvsysfs_class_attr_path(path, "scsi_host", port->host_no, "dport_diagnostics"))
        dvsysfs_get_str_attr(path, text, sizeof text);
    dvsysfs_trc_str(">> dport_diagnostics: ", text);
    dvsysfs_scan_dport(text, pmbx1, pmbx2);
    return 0;
}

// ---- the Vorda chip ----

namespace {

// Control values of the Vorda exchange.
constexpr const char *VORDA_CTL_READ = "1";
constexpr const char *VORDA_CTL_WRITE = "0";
constexpr const char *VORDA_CTL_CLOSE = "2";
// The data attribute's name must fit after the device directory.
constexpr size_t VORDA_DIR_MAX = 242;
// The command line's buffer: at most 29 characters and the terminator.
constexpr size_t VORDA_LINE_SIZE = 30;

// The command and control attributes, open for writing.
struct vorda_attrs {
    dv_fd cmd;
    dv_fd ctl;
    char dir[DVSYSFS_PATH_SIZE] = "";
};

// 9 when either attribute is not there, 1 when either cannot be opened, 0
// when both are open.
uint32_t open_vorda(const dvapi_priv_database *port, vorda_attrs &v)
{
    char cmd[DVSYSFS_PATH_SIZE], ctl[DVSYSFS_PATH_SIZE];
    if (!port || !dvsysfs_get_device_path(v.dir, port))
        return DV_EXT_NOT_FOUND;
    if (!device_attr(cmd, port, "vorda_cfg_cmd") || !device_attr(ctl, port, "vorda_cfg_ctl"))
        return DV_EXT_NOT_FOUND;
    int fd = -1;
    dvsysfs_attr_open r = dvsysfs_open_attr(cmd, O_WRONLY, &fd);
    v.cmd = dv_fd(fd);
    if (r == dvsysfs_attr_open::ok) {
        r = dvsysfs_open_attr(ctl, O_WRONLY, &fd);
        v.ctl = dv_fd(fd);
    }
    if (r == dvsysfs_attr_open::missing)
        return DV_EXT_NOT_FOUND;
    return r == dvsysfs_attr_open::ok ? DV_EXT_OK : DV_EXT_FAILED;
}

bool put_text(int fd, const char *text, bool with_nul)
{
    return dvsysfs_attr_put(fd, text, std::strlen(text) + (with_nul ? 1 : 0));
}

// Moves `size` bytes to or from the data attribute; true when all went.
bool vorda_data(const char *dir, uint8_t *bytes, uint32_t size, bool write)
{
    char path[DVSYSFS_PATH_SIZE];
    if (dvsysfs_fmt_path(path, "%s%s", dir, "vorda_cfg_data") - path >= DVSYSFS_PATH_SIZE - 1)
        return false;
    int fd = -1;
    if (dvsysfs_open_attr(path, write ? O_WRONLY : O_RDONLY, &fd) != dvsysfs_attr_open::ok)
        return false;
    dv_fd f(fd);
    if (size && !bytes)
        return false;
    return write ? static_cast<bool>(dv_write_all(f.get(), {bytes, size}, 4096))
                 : static_cast<bool>(dv_read_all(f.get(), {bytes, size}, 4096));
}

// One exchange: the command line with its terminator, the data of a write,
// the control value, the data of a read; then the closing "2" whatever
// happened.
struct vorda_exchange {
    const char *line;      // formatted command line
    bool read;             // data come back after the control value
    const char *control;   // "1", "0", "5" or "6"
    uint8_t *data;
    uint32_t size;
};

void run_vorda(vorda_attrs &v, const vorda_exchange &x, uint32_t *ext)
{
    *ext = DV_EXT_FAILED;
    if (put_text(v.cmd.get(), x.line, true)) {
        bool ok = true;
        if (!x.read && !vorda_data(v.dir, x.data, x.size, true)) {
            dvsysfs_trc("> failed underwrite");
            ok = false;
        }
        if (ok && !put_text(v.ctl.get(), x.control, false))
            ok = false;
        if (ok && x.read) {
            if (vorda_data(v.dir, x.data, x.size, false))
                *ext = DV_EXT_OK;
            else
                dvsysfs_trc("> failed underread", DV_DBG_FLOW);
        } else if (ok) {
            *ext = DV_EXT_OK;
        }
    }
    put_text(v.ctl.get(), VORDA_CTL_CLOSE, false);
}

// Opens the attributes and checks the directory's length; false (with the
// extended status set) when the exchange cannot start.
bool vorda_start(const char *fn, dvapi_priv_database *port, vorda_attrs &v, uint32_t *ext)
{
    *ext = open_vorda(port, v);
    if (*ext != DV_EXT_OK) {
        dvsysfs_trc((std::string(fn) + ": Unable to open vorda config paths").c_str(), DV_DBG_FLOW);
        return false;
    }
    if (std::strlen(v.dir) >= VORDA_DIR_MAX) {
        // Nothing is written: that is a failure, not the open's success.
        dvsysfs_trc((std::string(fn) + ": path out of bound").c_str(), DV_DBG_FLOW);
        *ext = DV_EXT_FAILED;
        return false;
    }
    return true;
}

} // namespace

int dvsysfs_vorda_line(char *line, size_t size, uint16_t op, uint32_t count, uint32_t a, uint32_t b, uint32_t c)
{
    int n = std::snprintf(line, size, "%02hu %04u %04u %04u %04u", op, count, a, b, c);
    // A cut line would have the chip apply other numbers.
    return n < 0 || static_cast<size_t>(n) >= size ? -1 : n;
}

int32_t dvsysfs_is_vorda_cmd_path_exist(dvapi_priv_database *port)
{
    char path[DVSYSFS_PATH_SIZE];
    return port && device_attr(path, port, "vorda_cfg_cmd") && sysfs_path_is_file(path) == 0 ? 0 : 1;
}

int32_t dvsysfs_vorda_reset(int handle, dvapi_priv_database *port, VORDA_RESET *pResetInfo, uint32_t *pext_stat)
{
    (void)handle;
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    char path[DVSYSFS_PATH_SIZE];
    if (!port || !pResetInfo || !device_attr(path, port, "vorda_cfg_ctl"))
        return 0;
    int fd = -1;
    dvsysfs_attr_open r = dvsysfs_open_attr(path, O_WRONLY, &fd);
    if (r == dvsysfs_attr_open::missing)
        return 0;
    *ext = DV_EXT_FAILED;
    dv_fd f(fd);
    if (r != dvsysfs_attr_open::ok)
        return 0;
    // 4 resets into the diagnostic firmware, 3 into the normal one.
    char text[4];
    std::snprintf(text, sizeof text, "%d", pResetInfo->Flags == 1 ? 4 : 3);
    if (put_text(f.get(), text, true))
        *ext = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_vorda_fwversion(int handle, dvapi_priv_database *port, VORDA_GET_FW_VERSION *pFwInfo,
                                uint32_t *pext_stat)
{
    (void)handle;
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    char path[DVSYSFS_PATH_SIZE];
    if (!port || !pFwInfo || !dvsysfs_class_attr_path(path, "scsi_host", port->host_no, "whxx_fw_version") ||
        sysfs_path_is_file(path) != 0)
        return 0;
    pFwInfo->FwVersion = static_cast<uint32_t>(dvsysfs_get_int_attr(path));
    *ext = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_vorda_mgmt(int handle, dvapi_priv_database *port, VORDA_MANAGE_INFO *pMgmtInfo, uint32_t *pext_stat)
{
    (void)handle;
    entered("dvsysfs_vorda_mgmt", DV_DBG_FLOW);
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!pMgmtInfo)
        return 0;
    vorda_attrs v;
    if (!vorda_start("dvsysfs_vorda_mgmt", port, v, ext))
        return 0;
    *ext = DV_EXT_FAILED;
    const VORDA_MANAGE_INFO &m = *pMgmtInfo;
    const VORDA_ACCESS_PARAMETERS &p = m.Parameters;
    char line[VORDA_LINE_SIZE];
    int n = -1;
    switch (m.Operation) {
    case 0:
    case 1:
        n = dvsysfs_vorda_line(line, sizeof line, m.Operation, m.TotalByteCount, p.VordaMemory.StartingAddr, 0, 0);
        break;
    case 2:
        n = dvsysfs_vorda_line(line, sizeof line, 2, m.TotalByteCount, p.VordaConfig.ConfigParamID,
                               p.VordaConfig.ConfigParamData0, p.VordaConfig.ConfigParamData1);
        break;
    case 3:
        n = dvsysfs_vorda_line(line, sizeof line, 3, m.TotalByteCount, p.VordaInfo.InfoDataType,
                               p.VordaInfo.InfoContext, 0);
        break;
    default:
        return 0;
    }
    if (n < 0) {
        dvsysfs_trc("dvsysfs_vorda_mgmt: command line too long", DV_DBG_FLOW);
        return 0;
    }
    const bool read = m.Operation == 0 || m.Operation == 3;
    run_vorda(v, {line, read, read ? VORDA_CTL_READ : VORDA_CTL_WRITE, m.pDataBytes,
                  m.TotalByteCount},
              ext);
    return 0;
}

int32_t dvsysfs_vorda_updatefw(int handle, dvapi_priv_database *port, VORDA_UPDATE_FW *pFwInfo, uint32_t *pext_stat)
{
    (void)handle;
    entered("dvsysfs_vorda_updatefw", DV_DBG_FLOW);
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!pFwInfo)
        return 0;
    vorda_attrs v;
    if (!vorda_start("dvsysfs_vorda_updatefw", port, v, ext))
        return 0;
    *ext = DV_EXT_FAILED;
    char line[VORDA_LINE_SIZE];
    if (dvsysfs_vorda_line(line, sizeof line, 0, pFwInfo->TotalByteCount, 0, 0, 0) < 0) {
        dvsysfs_trc("dvsysfs_vorda_updatefw: command line too long", DV_DBG_FLOW);
        return 0;
    }
    run_vorda(v, {line, false, pFwInfo->Flags == 8 ? "6" : "5", pFwInfo->pFwDataBytes,
                  pFwInfo->TotalByteCount},
              ext);
    return 0;
}

// ---- NPIV virtual ports ----

namespace {

// Opens fc_host's `name`, else scsi_host's; 9 when neither is there.
uint32_t open_vport_attr(uint32_t host_no, const char *name, dv_fd &out)
{
    for (const char *cls : {"fc_host", "scsi_host"}) {
        char path[DVSYSFS_PATH_SIZE];
        if (!dvsysfs_class_attr_path(path, cls, host_no, name))
            continue;
        int fd = -1;
        dvsysfs_attr_open r = dvsysfs_open_attr(path, O_WRONLY, &fd);
        if (r == dvsysfs_attr_open::ok) {
            out = dv_fd(fd);
            return DV_EXT_OK;
        }
        // There but refused: the scsi_host file is not tried.
        if (r == dvsysfs_attr_open::failed)
            return DV_EXT_NOT_FOUND;
    }
    return DV_EXT_NOT_FOUND;
}

// "<wwpn>:<wwnn>\n" in upper-case hexadecimal: 34 characters.
std::string vport_line(const EXT_VPORT_PARAMS &vp)
{
    char line[64];
    const uint8_t *p = vp.wwpn, *n = vp.wwnn;
    int len = std::snprintf(line, sizeof line,
                            "%02X%02X%02X%02X%02X%02X%02X%02X:%02X%02X%02X%02X%02X%02X%02X%02X\n", p[0], p[1], p[2],
                            p[3], p[4], p[5], p[6], p[7], n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7]);
    return std::string(line, static_cast<size_t>(len));
}

// Writes the line to the host's `name` attribute: 9 when it is not there, 1
// when not all of it went, 0 when it did.
uint32_t write_vport_attr(uint32_t host_no, const char *name, const std::string &line)
{
    dv_fd f;
    if (open_vport_attr(host_no, name, f) != DV_EXT_OK)
        return DV_EXT_NOT_FOUND;
    if (!dvsysfs_attr_put(f.get(), line.data(), line.size())) {
        dvsysfs_trc("> failed underwrite");
        return DV_EXT_FAILED;
    }
    return DV_EXT_OK;
}

} // namespace

int32_t dvsysfs_create_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                             uint32_t *pext_stat)
{
    (void)handle;
    entered("dvsysfs_create_vport");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !pvport_param)
        return 0;
    // What the undo needs, kept apart from the port record: a failed record
    // allocation releases every record.
    const uint32_t host_no = port->host_no;
    dvapi_phy_info *const phy = port->phy_info;
    const std::string line = vport_line(*pvport_param);
    *ext = write_vport_attr(host_no, "vport_create", line);
    if (*ext != DV_EXT_OK)
        return 0;
    *ext = DV_EXT_FAILED;

    auto undo = [&](uint32_t vp_id) {
        write_vport_attr(host_no, "vport_delete", line);
        if (vp_id)
            dvsysfs_clear_vport_id(phy, vp_id);
    };
    // The kernel makes the new port's SCSI host as the line is written; a
    // host that is not there is no virtual port to record.
    const uint32_t vhost = dvsysfs_get_vport_host_no(pvport_param->wwpn);
    if (vhost == 0) {
        dvsysfs_trc(">> new virtual port's host not found, exiting");
        undo(0);
        return 1;
    }
    const uint32_t vp_id = dvsysfs_get_vport_id(phy, vhost);
    pvport_param->vp_id = vp_id;

    dvapi_priv_database *rec = nullptr;
    if (!dvsysfs_alloc_allowed() || dvapi_alloc_api_priv_data_mem(&rec) != 0 || !rec) {
        dvsysfs_trc(">> mem alloc failed, exiting");
        undo(vp_id);
        return 1;
    }
    // A copy of the physical port, as a virtual port of it. The new record's
    // own (empty) event table is kept: the parent's is not shared.
    dvapi_aen_callback_table *own_cbs = rec->api_event_cbs;
    *rec = *port;
    rec->api_event_cbs = own_cbs;
    rec->nvme_controller_list = nullptr;
    rec->nvme_controller_count = 0;
    rec->apihandle = 0;
    rec->open_cnt = 0;
    rec->host_no = vhost;
    std::memcpy(rec->wwnn, pvport_param->wwnn, sizeof rec->wwnn);
    std::memcpy(rec->wwpn, pvport_param->wwpn, sizeof rec->wwpn);
    rec->interface_type = DV_PORT_VIRTUAL;
    rec->vp_idx = vp_id;
    rec->features = DV_FEAT_SYSFS;
    rec->parent = port;
    dvapi_port_list_changed();
    char path[DVSYSFS_PATH_SIZE];
    if (dvsysfs_class_attr_path(path, "fc_host", vhost, "port_id"))
        dvsysfs_get_hex_attr(path, rec->port_id + 1, 3);
    if (phy)
        phy->vp_inuse++;
    *ext = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_delete_vport(int handle, dvapi_priv_database *port, EXT_VPORT_PARAMS *pvport_param,
                             uint32_t *pext_stat)
{
    (void)handle;
    entered("dvsysfs_delete_vport");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !pvport_param)
        return 0;
    *ext = write_vport_attr(port->host_no, "vport_delete", vport_line(*pvport_param));
    if (*ext != DV_EXT_OK)
        return 0;
    dvapi_phy_info *phy = port->phy_info;
    dvsysfs_clear_vport_id(phy, pvport_param->vp_id);
    std::vector<dvapi_priv_database *> gone;
    if (api_priv_database) {
        dvapi_priv_database *d;
        dlist_for_each_data(api_priv_database, d, dvapi_priv_database) {
            // The physical port the request came through is never released.
            if (d != port && std::memcmp(d->wwnn, pvport_param->wwnn, sizeof d->wwnn) == 0 &&
                std::memcmp(d->wwpn, pvport_param->wwpn, sizeof d->wwpn) == 0)
                gone.push_back(d);
        }
    }
    for (dvapi_priv_database *d : gone) {
        d->phy_info = nullptr;
        d->parent = nullptr;
        dvapi_free_api_priv_data_element(d);
    }
    // The count never goes below 0, whatever was found.
    if (phy && phy->vp_inuse > 0)
        phy->vp_inuse--;
    *ext = DV_EXT_OK;
    return 0;
}
