// NVMe namespaces answered as SCSI: TEST UNIT READY, INQUIRY (standard data
// and page 0x80), REPORT LUNS and READ CAPACITY(10)/(16) built from the
// controller's sysfs attributes, the namespace's block node and the output of
// sg_inq. No CDB reaches the target.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include <sysfs/libsysfs.h>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_passthru.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"
#include "sdmapi/dv_sysfs_other.h"

namespace {

// The size of every work buffer in this file, of the Identify copy kept in nvme->data, and the cap
// on sg_inq output read back.
constexpr uint32_t IDENTIFY_SIZE = 4096;
// The length of the standard INQUIRY answer; a response buffer shorter than this gets no answer.
constexpr uint32_t INQUIRY_SIZE = 36;
// The offsets in the Identify data where the model number text (bytes 24 to 63) and the firmware
// revision text (from byte 64) begin.
constexpr size_t MODEL_AT = 24;
constexpr size_t FW_REVISION_AT = 64;

// Prints op and what as one line, under either the sysfs or the error bit, so a failure shows when
// only error tracing is on.
void trc(const char *op, const char *what, uint32_t bits = DV_DBG_SYSFS | DV_DBG_ERR) {
    if (dv_debug & bits) {
        dvdbg_print(op, 0, 0, 0);
        dvdbg_print(what, 0, 0, 1);
    }
}

// LUN 0 stands for namespace 1.
uint16_t namespace_of(uint32_t lun) { return static_cast<uint16_t>(lun ? lun : 1); }

// Does nothing for a null buffer or a zero size, so callers can clear before they check the
// buffer.
void clear(void *buf, uint32_t size) {
    if (buf && size)
        std::memset(buf, 0, size);
}

// Whether the answer fits; a shorter buffer is refused rather than overrun.
bool fits(const char *op, uint32_t need, uint32_t resp_size) {
    // An exact fit is enough: a 36-byte buffer takes the 36-byte INQUIRY answer.
    if (need <= resp_size)
        return true;
    // The caller still returns 0 here, with its status left at not found.
    trc(op, ": response buffer too small.");
    return false;
}

// The namespace's block node into path; 0 with a path, else the lookup's
// result (non-zero) or 0 with an empty path.
int32_t block_node(const char *op, dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun, char *path,
                   uint16_t size, bool *found) {
    *found = false;
    // The path is zeroed first, so an empty name after a successful lookup means nothing was
    // found.
    std::memset(path, 0, size);
    // Example: LUN 0 and LUN 1 both look up namespace 1, and LUN 3 looks up namespace 3.
    int rc = dvsysfs_get_nvme_devpath(port, nvme, namespace_of(lun), reinterpret_cast<uint8_t *>(path), size);
    if (rc != 0) {
        // A failed lookup passes its own non-zero result up, and found stays false.
        trc(op, ": get nvme devpath failed.");
        return rc;
    }
    // A lookup that succeeds with an empty name gives 0 with found false, so the caller reports
    // not found rather than an error.
    if (!path[0]) {
        trc(op, ": got empty nvme name.");
        return 0;
    }
    *found = true;
    // Only this path sets found, with a non-empty node name in path.
    return 0;
}

// The controller's Identify data as "sg_inq -o -r" prints it.
int32_t read_identify(dvapi_nvme_cnt_info *nvme, uint8_t *work) {
    // The device name is built from a number only, so no name text from sysfs enters this command.
    char cmd[128];
    snprintf(cmd, sizeof cmd, "sg_inq -o -r /dev/%s%u 2> /dev/null", "nvme", static_cast<unsigned>(nvme->nvme_idx));
    // Standard error is discarded, and at most IDENTIFY_SIZE bytes of output land in work; a
    // non-zero result fails the INQUIRY.
    return dvsysfs_exec_shell_cmd(cmd, reinterpret_cast<char *>(work), IDENTIFY_SIZE);
}

// An all-zero cache counts as empty, so the next INQUIRY reads the Identify data again.
bool all_zero(const uint8_t *p, size_t n) { return std::all_of(p, p + n, [](uint8_t b) { return b == 0; }); }

// The standard INQUIRY answer from Identify data: vendor and product split at
// the model's first blank; bytes beyond the data read as zero.
void inquiry_answer(const uint8_t *id, uint8_t *out) {
    // at() reads 0 past the Identify data, so the 16-byte product copy after a late blank never
    // reads beyond id.
    auto at = [&](size_t i) -> uint8_t { return i < IDENTIFY_SIZE ? id[i] : 0; };
    std::memset(out, 0, INQUIRY_SIZE);
    size_t d = 0;
    bool blank = false;
    // The search for a blank stops at the model's first NUL; a model with no blank before it takes
    // the fixed 8/16 split below.
    for (size_t i = MODEL_AT; i < IDENTIFY_SIZE && id[i]; i++) {
        if (id[i] == ' ') {
            blank = true;
            // d is the blank's index within the model. Example: "ACME X100" gives d = 4, vendor
            // "ACME", and a product starting at model byte 5.
            d = i - MODEL_AT;
            break;
        }
    }
    if (blank) {
        // A vendor word longer than 8 characters is cut to its first 8, and the product still
        // starts after the blank.
        for (size_t i = 0; i < std::min<size_t>(d, 8); i++)
            out[8 + i] = at(MODEL_AT + i);
        for (size_t i = 0; i < 16; i++)
            out[16 + i] = at(MODEL_AT + d + 1 + i);
    } else {
        // With no blank, the first 8 model bytes become the vendor and the next 16 become the
        // product.
        for (size_t i = 0; i < 8; i++)
            out[8 + i] = at(MODEL_AT + i);
        for (size_t i = 0; i < 16; i++)
            out[16 + i] = at(MODEL_AT + 8 + i);
    }
    // The first 4 firmware revision bytes fill INQUIRY bytes 32 to 35.
    for (size_t i = 0; i < 4; i++)
        out[32 + i] = at(FW_REVISION_AT + i);
}

// The unsigned decimal after `label` and the one character that follows it,
// when `unit` appears somewhere after the label.
bool labelled_number(std::string_view text, std::string_view label, std::string_view unit, uint64_t *out) {
    // The unit only has to appear somewhere after the label, not right after the number.
    size_t l = text.find(label);
    if (l == std::string_view::npos || text.find(unit, l + label.size()) == std::string_view::npos)
        return false;
    // One character after the label is skipped without being checked, then any blanks. Example:
    // "Logical block size: 512 bytes" yields 512.
    size_t i = l + label.size() + 1;
    while (i < text.size() && text[i] == ' ')
        i++;
    uint64_t v = 0;
    bool digits = false;
    // Digits accumulate until the first non-digit; no digits means false, with *out set to 0.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        digits = true;
    }
    *out = v;
    return digits;
}

// The sg_inq report of the namespace's block node into work (left empty when
// no answer is to be built); the result is the operation's.
int32_t readcap_text(const char *op, dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun,
                     void *presp_buf, uint32_t resp_size, uint32_t need, char *work) {
    // The response is zeroed before any check, so every early return leaves a cleared buffer.
    clear(presp_buf, resp_size);
    // A missing or too small buffer returns 0 with work left empty, which readcap treats as no
    // answer.
    if (!presp_buf || !fits(op, need, resp_size))
        return 0;
    char path[128];
    bool found = false;
    int32_t rc = block_node(op, port, nvme, lun, path, sizeof path, &found);
    // With no block node, the lookup's result is returned: 0 for an empty name, so the status
    // stays not found.
    if (!found)
        return rc;
    // The node's name comes from sysfs: only a plain device path goes into a command.
    if (!dvsysfs_shell_word_ok(path)) {
        trc(op, ": unsafe nvme name.");
        return 1;
    }
    char cmd[256];
    // The quoted-safe path from above is the only argument, and standard error is discarded.
    snprintf(cmd, sizeof cmd, "sg_inq %s 2> /dev/null", path);
    // At most IDENTIFY_SIZE - 1 bytes are read, so the last byte of the zeroed buffer stays 0 and
    // the text ends there.
    if (dvsysfs_exec_shell_cmd(cmd, work, IDENTIFY_SIZE - 1) != 0) {
        trc(op, ": shell cmd failed.");
        // The text is emptied so the caller builds no answer from partial output.
        work[0] = 0;
        return 1;
    }
    return 0;
}

// This serves both READ CAPACITY forms. sixteen picks the 12-byte answer (an 8-byte last LBA plus
// a 4-byte block length) over the 8-byte one (4 plus 4).
int32_t readcap(const char *op, dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun,
                void *presp_buf, uint32_t resp_size, uint32_t *pext_stat, bool sixteen) {
    dvsysfs_trc(op);
    if (!nvme || !pext_stat)
        return 1;
    *pext_stat = DV_EXT_NOT_FOUND;
    auto *work = static_cast<char *>(dvsysfs_zalloc(IDENTIFY_SIZE));
    if (!work) {
        trc(op, ": malloc failed.");
        return 1;
    }
    // need is the answer length, 12 or 8, checked against resp_size before anything is read.
    int32_t rc = readcap_text(op, port, nvme, lun, presp_buf, resp_size, sixteen ? 12 : 8, work);
    // A failure or empty text returns with the status still at not found and the buffer zeroed.
    if (rc != 0 || !work[0]) {
        dvsysfs_free(work);
        return rc;
    }
    uint64_t blocks = 0;
    uint32_t block_len = 0;
    // The whole work buffer is passed; the scan stops at its first NUL.
    bool read = dvsysfs_scan_sg_inq({reinterpret_cast<const uint8_t *>(work), IDENTIFY_SIZE}, &blocks, &block_len);
    dvsysfs_free(work);
    if (!read) {
        // A capacity never read is no capacity of 0.
        trc(op, ": capacity lines not found.");
        return 0;
    }
    // The last LBA is blocks - 1, and zero blocks also give 0. Example: 2048 blocks report LBA
    // 2047.
    const uint64_t last = blocks ? blocks - 1 : 0;
    dv_byte_writer w({static_cast<uint8_t *>(presp_buf), resp_size});
    if (sixteen) {
        w.be32(static_cast<uint32_t>(last >> 32));
        w.be32(static_cast<uint32_t>(last));
    } else {
        // A last LBA above 0xFFFFFFFE is reported as 0xFFFFFFFF, the READ CAPACITY(10) sign that
        // the capacity needs the 16-byte form.
        w.be32(last > 0xFFFFFFFEull ? 0xFFFFFFFFu : static_cast<uint32_t>(last));
    }
    // The block length follows the LBA, big-endian like it.
    w.be32(block_len);
    *pext_stat = DV_EXT_OK;
    return 0;
}

// The namespace number after the last 'n' of a controller's entry name, when
// that 'n' is not the first character.
bool namespace_number(const char *name, uint32_t *out) {
    // Only names starting with "nvme" count. Example: "nvme0n3" gives 3, while "nvme0" fails
    // because its last 'n' is the first character.
    if (strncmp(name, "nvme", 4) != 0)
        return false;
    const char *n = strrchr(name, 'n');
    if (!n || n == name)
        return false;
    uint32_t v = 0;
    // The digits after that 'n' are read up to the first non-digit; with none, the result is 0 and
    // still true.
    for (const char *p = n + 1; *p >= '0' && *p <= '9'; p++)
        v = v * 10 + static_cast<uint32_t>(*p - '0');
    *out = v;
    return true;
}

} // namespace

// Both outputs are written even when their line is missing (as 0), and true needs both lines. The
// block size is narrowed to 32 bits.
bool dvsysfs_scan_sg_inq(std::span<const uint8_t> text, uint64_t *pblocks, uint32_t *pblock_len) {
    std::string_view t(reinterpret_cast<const char *>(text.data()), text.size());
    // Only the text before the first NUL is searched, so stale bytes after the command output are
    // ignored.
    t = t.substr(0, t.find('\0'));
    uint64_t blocks = 0, len = 0;
    bool have_blocks = labelled_number(t, "Namespace utilization:", "blocks", &blocks);
    bool have_len = labelled_number(t, "Logical block size:", "bytes", &len);
    if (pblocks)
        *pblocks = blocks;
    if (pblock_len)
        *pblock_len = static_cast<uint32_t>(len);
    return have_blocks && have_len;
}

// No command reaches the device: the unit counts as ready exactly when the namespace's block node
// is found.
int32_t dvsysfs_send_nvme_fc_scsi_tur(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun, void *,
                                      uint32_t, uint32_t *pext_stat) {
    const char *op = "dvsysfs_send_nvme_fc_scsi_tur";
    dvsysfs_trc(op);
    if (!nvme || !pext_stat)
        return 1;
    *pext_stat = DV_EXT_NOT_FOUND;
    char path[256];
    bool found = false;
    int32_t rc = block_node(op, port, nvme, lun, path, sizeof path, &found);
    if (found)
        *pext_stat = DV_EXT_OK; // ready when its block node exists
    // The lookup's result is returned as is, so a missing node with an empty name gives 0 with not
    // found.
    return rc;
}

int32_t dvsysfs_send_nvme_fc_scsi_inq(dvapi_priv_database *, dvapi_nvme_cnt_info *nvme, uint32_t lun,
                                      void *presp_buf, uint32_t resp_size, uint32_t *pext_stat) {
    const char *op = "dvsysfs_send_nvme_fc_scsi_inq";
    dvsysfs_trc(op);
    if (!nvme || !pext_stat)
        return 1;
    *pext_stat = DV_EXT_NOT_FOUND;
    // This is work space for the Identify data; it is freed on every path below.
    auto *work = static_cast<uint8_t *>(dvsysfs_zalloc(IDENTIFY_SIZE));
    if (!work) {
        trc(op, ": malloc failed.");
        return 1;
    }
    clear(presp_buf, resp_size);
    // A missing or short buffer returns 0 with the status at not found.
    if (!presp_buf || !fits(op, INQUIRY_SIZE, resp_size)) {
        dvsysfs_free(work);
        return 0;
    }
    // Other LUNs answer from the controller's cached data; an empty cache is
    // filled first, as LUN 0 fills it.
    if (lun != 0 && !all_zero(nvme->data, sizeof nvme->data)) {
        // The cache is assumed to hold IDENTIFY_SIZE bytes, the same count copied back into it
        // below.
        std::memcpy(work, nvme->data, IDENTIFY_SIZE);
    } else if (int32_t rc = read_identify(nvme, work); rc != 0) {
        trc(op, ": shell cmd failed.");
        dvsysfs_free(work);
        return rc;
    }
    // The cache is rewritten with the data just used, so a LUN 0 read refreshes it for later LUNs.
    std::memcpy(nvme->data, work, IDENTIFY_SIZE);
    inquiry_answer(work, static_cast<uint8_t *>(presp_buf));
    dvsysfs_free(work);
    *pext_stat = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_send_nvme_fc_scsi_inq_pg_80(dvapi_priv_database *, dvapi_nvme_cnt_info *nvme, uint32_t,
                                            void *presp_buf, uint32_t resp_size, uint32_t *pext_stat) {
    const char *op = "dvsysfs_send_nvme_fc_scsi_inq_pg_80";
    dvsysfs_trc(op);
    if (!nvme || !pext_stat)
        return 1;
    *pext_stat = DV_EXT_NOT_FOUND;
    clear(presp_buf, resp_size);
    char path[DVSYSFS_PATH_SIZE];
    // The serial path is built by appending "nvme<idx>/serial" to this base; the base must also
    // list as a directory or links.
    dvsysfs_get_nvme_path(path, nullptr);
    struct dlist *list = dvsysfs_open_dir_or_link_list(path);
    // An unlistable base returns 0 with not found and the buffer cleared.
    if (!list)
        return 0;
    char rel[64];
    snprintf(rel, sizeof rel, "%s%u/%s", "nvme", static_cast<unsigned>(nvme->nvme_idx), "serial");
    // The serial starts zeroed, so an append or read failure gives a length of 0 rather than stale
    // text.
    char serial[128] = {};
    char *end = path + strlen(path);
    if (dvsysfs_path_append(path, end, rel))
        dvsysfs_get_str_attr(path, serial, sizeof serial);
    sysfs_close_list(list);
    // At most 127 bytes are taken, so the length fits the one-byte page length field in byte 3.
    const uint32_t n = static_cast<uint32_t>(strnlen(serial, 127));
    if (!presp_buf || !fits(op, 4 + n, resp_size))
        return 0;
    auto *out = static_cast<uint8_t *>(presp_buf);
    // Byte 1 is the page code, byte 3 the length, and the serial runs from byte 4; bytes 0 and 2
    // stay 0 from the clear.
    out[1] = 0x80;
    out[3] = static_cast<uint8_t>(n);
    std::memcpy(out + 4, serial, n);
    *pext_stat = DV_EXT_OK;
    return 0;
}

// Lists the namespaces of the first FC controller that matches nvme as LUNs.
int32_t dvsysfs_send_nvme_fc_scsi_rlc(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t,
                                      void *presp_buf, uint32_t resp_size, uint32_t *pext_stat) {
    const char *op = "dvsysfs_send_nvme_fc_scsi_rlc";
    dvsysfs_trc(op);
    if (!nvme || !pext_stat)
        return 1;
    *pext_stat = DV_EXT_NOT_FOUND;
    clear(presp_buf, resp_size);
    std::vector<uint32_t> namespaces;
    bool listed_ctrl = true;
    bool listed = dvsysfs_each_fc_controller(port, [&](const char *, char *cpath) {
        // A non-zero match result means another target, so the walk goes on to the next
        // controller.
        if (dvsysfs_is_nvme_target_matched(cpath, nvme) != 0)
            return true;
        struct dlist *entries = dvsysfs_open_dir_or_link_list(cpath);
        if (!entries) {
            // A matching controller whose entries cannot be listed stops the walk, and nothing is
            // answered.
            listed_ctrl = false;
            return false;
        }
        char *name;
        dlist_for_each_data(entries, name, char) {
            uint32_t ns = 0;
            if (namespace_number(name, &ns)) // ascending; an equal number goes after
                namespaces.insert(std::upper_bound(namespaces.begin(), namespaces.end(), ns), ns);
        }
        sysfs_close_list(entries);
        return false; // the first controller that passes
    });
    // Either listing failure returns 0 with the status at not found and the buffer zeroed.
    if (!listed || !listed_ctrl)
        return 0;
    // Each LUN entry is 8 bytes after an 8-byte header. Example: 3 namespaces give a list length
    // of 24 and need 32 bytes.
    const uint64_t length = 8ull * namespaces.size();
    // The needed size is clamped to UINT32_MAX before it is compared with resp_size.
    if (!presp_buf || !fits(op, static_cast<uint32_t>(std::min<uint64_t>(length + 8, UINT32_MAX)), resp_size))
        return 0;
    auto *out = static_cast<uint8_t *>(presp_buf);
    dv_byte_writer w({out, resp_size});
    // The list length goes in bytes 0 to 3; bytes 4 to 7 stay 0 from the clear.
    w.be32(static_cast<uint32_t>(length));
    // Only byte 1 of each entry is set, to the namespace's low byte. Example: namespace 2 in the
    // first entry writes out[9] = 2; namespace 258 would also write 2.
    for (size_t i = 0; i < namespaces.size(); i++)
        out[8 * i + 9] = static_cast<uint8_t>(namespaces[i] & 0xFF);
    *pext_stat = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_send_nvme_fc_scsi_readcap(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun,
                                          void *presp_buf, uint32_t resp_size, uint32_t *pext_stat) {
    // The 8-byte form caps the last LBA at 0xFFFFFFFF.
    return readcap("dvsysfs_send_nvme_fc_scsi_readcap", port, nvme, lun, presp_buf, resp_size, pext_stat, false);
}

int32_t dvsysfs_send_nvme_fc_scsi_readcap_16(dvapi_priv_database *port, dvapi_nvme_cnt_info *nvme, uint32_t lun,
                                             void *presp_buf, uint32_t resp_size, uint32_t *pext_stat) {
    // The 16-byte form carries the full 64-bit last LBA.
    return readcap("dvsysfs_send_nvme_fc_scsi_readcap_16", port, nvme, lun, presp_buf, resp_size, pext_stat, true);
}
