// The bsg request transport: a character node made for each request from the
// host's bsg device number, the SG_IO v4 header and the request builders.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

constexpr const char *BSG_CLASS_DIR = "/sys/class/bsg";
constexpr const char *BSG_DEV_DIR = "/dev/bsg";
constexpr const char *BSG_API_DIR = "/dev/bsg/sdmapi";
constexpr const char *BSG_TMP_DIR = "/tmp";

// Allocation failure injection for tests: zero leaves allocation alone, and a count n makes the
// nth later check in dvsysfs_alloc_allowed fail once before the countdown disarms itself.
std::atomic<int> alloc_countdown{0};
// Told apart the nodes of requests made within one microsecond.
std::atomic<unsigned> node_counter{0};

bool time_of_day(unsigned long &sec, unsigned long &usec) {
    struct timeval tv {};
    if (dv_os->gettimeofday(&tv) != 0)
        return false;
    sec = static_cast<unsigned long>(tv.tv_sec);
    usec = static_cast<unsigned long>(tv.tv_usec);
    return true;
}

// The directory for the node: the API folder below /dev/bsg when it is (or can
// be made) a directory, otherwise /tmp.
const char *node_dir() {
    struct stat st {};
    if (dv_os->stat(BSG_DEV_DIR, &st) != 0 || !S_ISDIR(st.st_mode))
        return BSG_TMP_DIR;
    if (dv_os->stat(BSG_API_DIR, &st) == 0)
        return S_ISDIR(st.st_mode) ? BSG_API_DIR : BSG_TMP_DIR;
    if (errno == ENOENT && dv_os->mkdir(BSG_API_DIR, 0777) == 0)
        return BSG_API_DIR;
    return BSG_TMP_DIR;
}

} // namespace

// A negative count is clamped to zero, which turns injection off.
void dvsysfs_fail_alloc_at(int n) { alloc_countdown.store(n < 0 ? 0 : n); }

// Trace for a count of 3: the first check leaves 2 and allows, the second leaves 1 and allows, the
// third leaves 0 and refuses, and later checks see 0 and allow.
bool dvsysfs_alloc_allowed() {
    int left = alloc_countdown.load();
    if (left > 0) {
        alloc_countdown.store(left - 1);
        if (left == 1)
            return false;
    }
    return true;
}

// A size of zero is raised to one so calloc is never asked for zero bytes; null comes back when
// injection refuses or calloc fails.
void *dvsysfs_zalloc(size_t size) { return dvsysfs_alloc_allowed() ? calloc(1, size ? size : 1) : nullptr; }

void dvsysfs_free(void *p) { free(p); }

// Reads "major:minor" from the host's bsg class entry and makes a character node for that device;
// new_path is left untouched on every failure, so callers must clear it first, and path may lose a
// trailing slash in place.
void dvsysfs_open_bsg_dev(char *path, char *new_path, uint32_t new_path_len) {
    dvsysfs_trc("dvsysfs_open_bsg_dev: entered");
    if (!path || !new_path || new_path_len == 0)
        return;

    size_t len = strnlen(path, DVSYSFS_PATH_SIZE);
    // A length equal to the limit means no terminator was found within it, so the path is
    // rejected.
    if (len == DVSYSFS_PATH_SIZE)
        return;
    if (len > 0 && path[len - 1] == '/')
        path[--len] = 0;
    // comp keeps its leading slash, so "/x/fc_host5" yields "/sys/class/bsg/fc_host5/dev" in the
    // snprintf below.
    const char *comp = strrchr(path, '/');
    if (!comp)
        return;

    // The 32 extra bytes cover the class directory prefix and the "/dev" suffix; truncation is
    // still checked.
    char dev_path[DVSYSFS_PATH_SIZE + 32];
    if (snprintf(dev_path, sizeof dev_path, "%s%s/dev", BSG_CLASS_DIR, comp) >= static_cast<int>(sizeof dev_path))
        return;
    dv_fd fd = dv_open(dev_path, O_RDONLY);
    if (!fd.valid()) {
        dvsysfs_trc_str("> Failed open ", dev_path, DV_DBG_SYSFS | DV_DBG_BSG_OPEN);
        return;
    }
    // One byte more than the read limit, so line[n] can always take the terminator.
    char line[257] = {};
    ssize_t n = dv_read_some(fd.get(), {reinterpret_cast<uint8_t *>(line), 256});
    fd.close();
    if (n <= 0)
        return;
    line[n] = 0;
    int major = 0, minor = 0;
    if (sscanf(line, "%d:%d", &major, &minor) != 2)
        return;
    // Negative numbers and device 0:0 are not accepted as a bsg device.
    if (major < 0 || minor < 0 || (major == 0 && minor == 0))
        return;

    unsigned long sec = 0, usec = 0;
    if (!time_of_day(sec, usec))
        return;

    const char *dir = node_dir();
    dvsysfs_trc_str("> dvsysfs_open_bsg_dev wpath_buf==", dir);

    // The node is named after the host ("fc_host5" gives "t5") and the time;
    // the process and a count follow, so that two requests within one
    // microsecond (of one process or two) never want the same node.
    const char *name = comp + 1;
    // Names shorter than six characters add nothing to the node name.
    const char *tail = strlen(name) >= 6 ? name + 6 : "";
    char node[DVSYSFS_PATH_SIZE];
    // Example: dir "/tmp", tail "t5", sec 0x10, usec 0x2a, pid 0x64 and count 3 give
    // "/tmp/t5102a.64.3"; seconds and microseconds run together without a separator.
    int w = snprintf(node, sizeof node, "%s/%s%lx%lx.%x.%x", dir, tail, sec, usec,
                     static_cast<unsigned>(dv_os->getpid()), node_counter.fetch_add(1));
    if (w < 0 || w >= static_cast<int>(sizeof node))
        return;
    // A character node with mode 0644, which the process umask can narrow.
    if (dv_os->mknod(node, S_IFCHR | 0644, makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor))) != 0) {
        dvsysfs_trc_str("> mknod failed ", node);
        return;
    }
    // Room for the terminator too; a node we cannot report is not left behind.
    if (static_cast<uint32_t>(w) < new_path_len)
        memcpy(new_path, node, static_cast<size_t>(w) + 1);
    else
        dv_os->unlink(node);
}

// Sets msgcode and vendor_id only when request_size reaches vendor_cmd (12 bytes). Each null
// buffer gets length zero even if a size was passed.
void dvsysfs_create_bsg_header(sg_io_v4 *hdr, fc_bsg_request *request, uint32_t request_size,
                               fc_bsg_reply *reply, uint32_t reply_size, void *dout, uint32_t dout_size,
                               void *din, uint32_t din_size) {
    if (request && request_size >= offsetof(fc_bsg_request, vendor_cmd)) {
        request->msgcode = DV_FC_BSG_HST_VENDOR;
        request->vendor_id = DV_BSG_VENDOR_ID;
    }
    if (!hdr)
        return;
    // Zeroing leaves timeout, flags, iovec counts and all output fields at zero.
    memset(hdr, 0, sizeof *hdr);
    hdr->guard = DV_BSG_GUARD;
    hdr->protocol = DV_BSG_PROTOCOL_SCSI;
    hdr->subprotocol = DV_BSG_SUB_PROTOCOL_SCSI_TRANSPORT;
    hdr->request_len = request_size;
    hdr->request = dvapi_ptr_to_64bit(request);
    hdr->max_response_len = reply ? reply_size : 0;
    hdr->response = dvapi_ptr_to_64bit(reply);
    hdr->dout_xfer_len = dout ? dout_size : 0;
    hdr->dout_xferp = dvapi_ptr_to_64bit(dout);
    hdr->din_xfer_len = din ? din_size : 0;
    hdr->din_xferp = dvapi_ptr_to_64bit(din);
}

namespace {

// Returns 1 on rejected input and 0 once the header is built; the header is built first, because
// it stamps msgcode and vendor_id, and the two vendor words are written after it.
int32_t optrom_header(sg_io_v4 *hdr, uint8_t *poptrom, uint32_t optrom_size, uint32_t offset, fc_bsg_request *cdb,
                      uint32_t request_size, uint32_t command, bool data_in) {
    // Both command words are written, so the request must hold them.
    if (!hdr || !poptrom || !cdb || optrom_size == 0 || request_size < sizeof(fc_bsg_request))
        return 1;
    // No reply; the buffer goes out, and for a read comes back in the same place.
    dvsysfs_create_bsg_header(hdr, cdb, request_size, nullptr, 0, poptrom, optrom_size, data_in ? poptrom : nullptr,
                              data_in ? optrom_size : 0);
    cdb->vendor_cmd[0] = command;
    cdb->vendor_cmd[1] = offset;
    return 0;
}

} // namespace

int32_t dvsysfs_create_bsg_read_optrom_header(sg_io_v4 *hdr, uint8_t *poptrom, uint32_t optrom_size,
                                              uint32_t offset, fc_bsg_request *cdb, uint32_t request_size) {
    // Command word 7 with the buffer sent out and filled back in.
    return optrom_header(hdr, poptrom, optrom_size, offset, cdb, request_size, 7, true);
}

int32_t dvsysfs_create_bsg_update_optrom_header(sg_io_v4 *hdr, uint8_t *poptrom, uint32_t optrom_size,
                                                uint32_t offset, fc_bsg_request *cdb, uint32_t request_size) {
    // Command word 8 with the buffer only sent out.
    return optrom_header(hdr, poptrom, optrom_size, offset, cdb, request_size, 8, false);
}

dvsysfs_bsg_stage dvsysfs_bsg_on_node(const dvapi_priv_database *port, uint32_t *pext_stat,
                                      const std::function<void(int fd)> &call) {
    if (!port)
        return dvsysfs_bsg_stage::no_node;
    char dir[DVSYSFS_PATH_SIZE];
    dvsysfs_get_bsg_device_path(dir, port);
    return dvsysfs_bsg_on_path(dir, pext_stat, call);
}

// Makes a fresh node, opens it write-only, hands the descriptor to call, then closes and unlinks
// it; the result tells whether no node was made, the open failed or call ran.
dvsysfs_bsg_stage dvsysfs_bsg_on_path(const char *bsg_dir, uint32_t *pext_stat,
                                      const std::function<void(int fd)> &call) {
    char dir[DVSYSFS_PATH_SIZE] = {};
    char node[DVSYSFS_PATH_SIZE] = {};
    if (!bsg_dir || !bsg_dir[0] || strlen(bsg_dir) >= sizeof dir)
        return dvsysfs_bsg_stage::no_node;
    // The copy is needed because dvsysfs_open_bsg_dev may strip a trailing slash in place, and
    // bsg_dir is const.
    std::strcpy(dir, bsg_dir);
    dvsysfs_open_bsg_dev(dir, node, sizeof node);
    // node starts zeroed, so an empty name means no node was made.
    if (!node[0])
        return dvsysfs_bsg_stage::no_node;
    dvsysfs_trc_str("> wpath==", node);

    // Set only once a node exists; if call does not change it, failure is what the caller sees.
    if (pext_stat)
        *pext_stat = DV_EXT_FAILED;
    // O_NOFOLLOW makes the open fail when the node path is a symbolic link.
    dv_fd fd = dv_open(node, O_WRONLY | O_NOFOLLOW);
    dvsysfs_bsg_stage stage = dvsysfs_bsg_stage::open_failed;
    if (!fd.valid()) {
        dvsysfs_trc("> Failed open");
    } else {
        call(fd.get());
        fd.close();
        stage = dvsysfs_bsg_stage::called;
    }
    // Runs whether or not the open worked, so no node is left behind once it has been made.
    dv_os->unlink(node);
    return stage;
}
