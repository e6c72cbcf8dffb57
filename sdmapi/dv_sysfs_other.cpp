// Virtual-port information, the NVMe identity of the host and of a target
// controller, and the shell-command runner behind the controller's identity.
#include "sdmapi/dv_sysfs_other.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <vector>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// Lets every caller pass a null status pointer; the write is then skipped.
void set_stat(uint32_t *pext_stat, uint32_t v)
{
    if (pext_stat)
        *pext_stat = v;
}

// Characters that would make the shell do more than run one command with its
// arguments and the fixed "2> /dev/null".
bool shell_safe(const char *cmd)
{
    // The loop ends at the terminator, so c is never zero here. Space, '>', '/', '-' and digits
    // are not refused, so the "2> /dev/null" that callers append passes, while '<' is refused.
    for (const char *p = cmd; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c >= 0x7F || std::strchr(";|&$`()<*?!{}[]\\\"'~#%^=", c))
            return false;
    }
    return true;
}

// A host file read through the OS-call table, at most `size` - 1 characters,
// trailing newlines removed; empty when it cannot be read.
std::string host_text(const char *path, size_t size)
{
    std::string text;
    dv_fd fd = dv_open(path, O_RDONLY);
    if (!fd.valid())
        return text;
    // One read of at most 4096 bytes, so a longer file is cut there.
    std::vector<uint8_t> buf(4096);
    dv_io_result r = dv_read_upto(fd.get(), buf);
    if (!r)
        return text;
    text.assign(reinterpret_cast<const char *>(buf.data()), r.done);
    // Cuts the text at the first NUL byte the file holds.
    text.resize(strnlen(text.c_str(), text.size()));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Keeping size - 1 characters leaves room for a terminator: with HostNQN's 256 bytes, at most
    // 255 are kept.
    if (text.size() > size - 1)
        text.resize(size - 1);
    return text;
}

uint32_t vport_limit(const dvapi_phy_info *phy)
{
    // A non-zero max_vports from the driver wins. Otherwise the first table entry whose id matches
    // device_id is used, and the default of 254 applies when none does.
    if (phy->max_vports)
        return phy->max_vports;
    for (const dv_vport_limit &l : dv_vport_limits)
        if (l.id == phy->device_id)
            return l.limit;
    return DV_VPORT_LIMIT_DEFAULT;
}

} // namespace

bool dvsysfs_shell_word_ok(const char *word)
{
    if (!word || !*word)
        return false;
    for (const char *p = word; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        // The cast to unsigned char keeps bytes above 0x7F from reaching isalnum as negative
        // values.
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c == ':'))
            return false;
    }
    return true;
}

int32_t dvsysfs_exec_shell_cmd_n(const char *pshell_cmd, char *poutput, uint32_t size, uint32_t *pread)
{
    // Zeroed first, so every early failure reports 0 bytes read.
    if (pread)
        *pread = 0;
    if (!pshell_cmd || !poutput)
        return 1;
    dvsysfs_trc_str("dvsysfs_exec_shell_cmd: ", pshell_cmd);
    // The check comes before popen, so a refused command never runs.
    if (!shell_safe(pshell_cmd)) {
        dvsysfs_trc("dvsysfs_exec_shell_cmd: refused command.", DV_DBG_ERR | DV_DBG_SYSFS);
        return 1;
    }
    FILE *fp = dv_os->popen(pshell_cmd, "r");
    if (!fp) {
        dvsysfs_trc("dvsysfs_exec_shell_cmd: popen failed.", DV_DBG_ERR | DV_DBG_SYSFS);
        return 1;
    }
    uint32_t done = 0;
    while (done < size) {
        // Clears the flags before each read, so a flag left by an earlier read cannot be taken for
        // a new failure.
        clearerr(fp);
        size_t n = std::fread(poutput + done, 1, size - done, fp);
        // A command with no output at all ends here with 1 and a count of 0. For example, an
        // output of 100 bytes with size 4096 fills 100 bytes, sets EOF and breaks with done = 100.
        if (n == 0 || std::ferror(fp)) {
            dvsysfs_trc("dvsysfs_exec_shell_cmd: fread failed.", DV_DBG_ERR | DV_DBG_SYSFS);
            dv_os->pclose(fp);
            if (pread)
                *pread = done;
            return 1;
        }
        done += static_cast<uint32_t>(n);
        if (std::feof(fp)) {
            dvsysfs_trc("dvsysfs_exec_shell_cmd: eof not found.");
            clearerr(fp);
            break;
        }
    }
    if (pread)
        *pread = done;
    // The byte count is already stored, so a caller sees what was read even when the exit status
    // makes this return 1.
    if (dv_os->pclose(fp) != 0) {
        dvsysfs_trc("dvsysfs_exec_shell_cmd: pclose failed.", DV_DBG_ERR | DV_DBG_SYSFS);
        return 1;
    }
    return 0;
}

int32_t dvsysfs_exec_shell_cmd(char *pshell_cmd, char *poutput, uint32_t size)
{
    return dvsysfs_exec_shell_cmd_n(pshell_cmd, poutput, size, nullptr);
}

void dvsysfs_nvme_tgt_info_from_identify(std::span<const uint8_t> identify, uint16_t controller_id,
                                         EXT_NVME_TGT_INFO *pnvme)
{
    if (!pnvme)
        return;
    // Bytes the output did not reach read as zero.
    auto field = [&](size_t at, void *dst, size_t n) {
        auto *d = static_cast<uint8_t *>(dst);
        std::memset(d, 0, n);
        // Offsets past the data leave the field zero, and a field the data only partly covers is
        // copied in part. For example, with 800 bytes of data, NQN at 768 gets 32 bytes and 224
        // zeros.
        if (at < identify.size())
            std::memcpy(d, identify.data() + at, std::min(n, identify.size() - at));
    };
    // Fields are copied raw from fixed byte offsets, so VendorId and SubvendorId keep the data's
    // byte order.
    field(0, &pnvme->VendorId, sizeof pnvme->VendorId);
    field(2, &pnvme->SubvendorId, sizeof pnvme->SubvendorId);
    field(4, pnvme->Serial, sizeof pnvme->Serial);
    field(24, pnvme->Model, sizeof pnvme->Model);
    field(64, pnvme->FWRevision, sizeof pnvme->FWRevision);
    field(73, pnvme->IEEE_OUI, sizeof pnvme->IEEE_OUI);
    field(100, pnvme->FruGUID, sizeof pnvme->FruGUID);
    field(768, pnvme->NQN, sizeof pnvme->NQN);
    pnvme->ControllerNumber = controller_id;
}

int32_t dvsysfs_get_vport_info(int handle, dvapi_priv_database *vport, EXT_VPORT_INFO *pvpinfo, uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_vport_info: entered");
    // Set before the checks, so a null argument returns 0 with the status still DV_EXT_NOT_FOUND.
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    if (!vport || !pvpinfo || !vport->phy_info)
        return 0;
    const dvapi_phy_info *phy = vport->phy_info;
    pvpinfo->used = phy->vp_inuse;
    // Deletions lower the count even when no record was found, so it can
    // exceed the limit: nothing is free then.
    uint32_t limit = vport_limit(phy);
    // For example, a limit of 254 with 10 in use gives 244 free.
    pvpinfo->free = limit > pvpinfo->used ? limit - pvpinfo->used : 0;
    pvpinfo->id = vport->vp_idx;
    std::memcpy(pvpinfo->wwnn, vport->wwnn, sizeof pvpinfo->wwnn);
    std::memcpy(pvpinfo->wwpn, vport->wwpn, sizeof pvpinfo->wwpn);
    char path[DVSYSFS_PATH_SIZE];
    char state[64] = "";
    char *end = dvsysfs_get_fc_host_path(path, static_cast<uint16_t>(vport->host_no));
    // The attribute is read only when the path fits; otherwise state stays empty.
    if (dvsysfs_path_append(path, end, "port_state"))
        dvsysfs_get_str_attr(path, state, sizeof state);
    // Any other text, including an empty or unreadable one, leaves state as the caller had it, and
    // the status is still OK.
    if (std::strcmp(state, "Offline") == 0)
        pvpinfo->state = 0;
    else if (std::strcmp(state, "Online") == 0)
        pvpinfo->state = 1;
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_get_nvme_tgt_info(dvapi_priv_database *api_priv_data_inst, dvapi_nvme_cnt_info *nvme,
                                  EXT_NVME_TGT_INFO *pNvme, uint32_t *pext_stat)
{
    (void)api_priv_data_inst;
    dvsysfs_trc("dvsysfs_get_nvme_tgt_info: entered");
    set_stat(pext_stat, DV_EXT_NOT_FOUND);
    // Unlike the vport call, missing arguments here return 1.
    if (!nvme || !pNvme)
        return 1;
    std::vector<char> out;
    try {
        // An allocation failure is caught and becomes a return of 1.
        out.assign(DV_NVME_IDENTIFY_SIZE, 0);
    } catch (const std::bad_alloc &) {
        dvsysfs_trc("dvsysfs_get_nvme_tgt_info: malloc failed.", DV_DBG_ERR);
        return 1;
    }
    char cmd[128];
    // Only a number is formatted in, so the command passes the shell check. For example, index 3
    // gives "sg_inq -o -r /dev/nvme3 2> /dev/null".
    std::snprintf(cmd, sizeof cmd, "sg_inq -o -r /dev/%s%u 2> /dev/null", "nvme",
                  static_cast<unsigned>(nvme->nvme_idx));
    uint32_t got = 0;
    int32_t rc = dvsysfs_exec_shell_cmd_n(cmd, out.data(), DV_NVME_IDENTIFY_SIZE, &got);
    if (rc != 0) {
        dvsysfs_trc("dvsysfs_get_nvme_tgt_info: shell cmd failed.", DV_DBG_ERR);
        // The status stays DV_EXT_NOT_FOUND on this path.
        return rc;
    }
    // Only the got bytes are passed, so fields beyond the command's output read as zero.
    dvsysfs_nvme_tgt_info_from_identify({reinterpret_cast<const uint8_t *>(out.data()), got}, nvme->controller_id,
                                        pNvme);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}

int32_t dvsysfs_get_nvme_host_info(dvapi_priv_database *api_priv_data_inst, EXT_NVME_HOST_INFO *pNvme,
                                   uint32_t *pext_stat)
{
    (void)api_priv_data_inst;
    dvsysfs_trc("dvsysfs_get_nvme_host_info: entered");
    // A null record returns 0 and leaves the status unwritten.
    if (!pNvme)
        return 0;
    // Host files, not sysfs attributes: read through the OS-call table.
    std::string nqn = host_text("/etc/nvme/hostnqn", sizeof pNvme->HostNQN);
    // Clearing first and copying at most 255 characters keeps the last byte zero, so HostNQN stays
    // terminated.
    std::memset(pNvme->HostNQN, 0, sizeof pNvme->HostNQN);
    std::memcpy(pNvme->HostNQN, nqn.data(), nqn.size());
    std::string id = host_text("/etc/nvme/hostid", 64);
    // An unreadable hostid file gives an empty text here, and the status is still set to OK.
    dvsysfs_to_array_hex(pNvme->HostId, id.c_str(), sizeof pNvme->HostId);
    set_stat(pext_stat, DV_EXT_OK);
    return 0;
}
