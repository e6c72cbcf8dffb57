// Fuzz target: the bsg vendor operations' handling of whatever the driver
// answers (reply word and payload, data-in bytes, transport status, errno).
// A small OS-call table plays the bsg node; nothing touches the machine.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sysfs.h"

namespace {

// Separate descriptors let the fake ioctl accept SG_IO only on the node, not on the sysfs dev
// file.
constexpr int kDevFd = 900;  // the bsg "dev" file
constexpr int kNodeFd = 901; // the temporary node

// This view points into the fuzzer's input, which is valid only for one call, so it is reset for
// every input before any operation runs.
std::span<const uint8_t> g_answer; // reply and data-in bytes for the next SG_IO
int g_errno = 0;
uint32_t g_transport = 0;

int fake_open(const char *path, int, mode_t) {
    // A path that contains both "/dev" and "/sys/class/bsg" is the device-number file; every other
    // open is treated as the node.
    if (std::strstr(path, "/dev") && std::strstr(path, "/sys/class/bsg"))
        return kDevFd;
    return kNodeFd;
}
ssize_t fake_read(int fd, void *buf, size_t n) {
    static const char dev[] = "250:7\n";
    // The number text is copied without its terminator, 6 bytes, but only when the caller's buffer
    // has room for at least 7.
    if (fd != kDevFd || n < sizeof dev)
        return 0;
    std::memcpy(buf, dev, sizeof dev - 1);
    return sizeof dev - 1;
}
int fake_close(int) { return 0; }
int fake_stat(const char *, struct stat *) {
    // The node never exists before it is made, so every lookup fails with ENOENT.
    errno = ENOENT;
    return -1;
}
int fake_mknod(const char *, mode_t, dev_t) { return 0; }
int fake_unlink(const char *) { return 0; }
time_t fake_time(time_t *t) {
    if (t)
        *t = 1705312800;
    return 1705312800;
}
// Node names follow the time of day; a fixed one keeps runs repeatable.
int fake_gettimeofday(struct timeval *tv) {
    tv->tv_sec = 1705312800;
    tv->tv_usec = 250000;
    return 0;
}
unsigned fake_sleep(unsigned) { return 0; }

int fake_ioctl(int fd, unsigned long req, void *arg) {
    if (fd != kNodeFd || req != DV_SG_IO || !arg)
        return -1;
    if (g_errno) {
        errno = g_errno;
        return -1;
    }
    auto *hdr = static_cast<sg_io_v4 *>(arg);
    size_t at = 0;
    // The answer is consumed in order: response buffer first, then data-in, each capped by what is
    // left. For example, 10 answer bytes and an 8-byte response fill the response and give 2 bytes
    // to data-in. Since `at` never passes the size, `size - at` cannot wrap.
    auto fill = [&](uint64_t addr, uint32_t len) {
        if (!addr || !len)
            return;
        size_t n = std::min<size_t>(len, g_answer.size() - at);
        std::memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), g_answer.data() + at, n);
        at += n;
    };
    fill(hdr->response, hdr->max_response_len);
    fill(hdr->din_xferp, hdr->din_xfer_len);
    // data[2] & 1 gives transport status 0 or 1.
    hdr->transport_status = g_transport;
    return 0;
}

const dv_os_calls &table() {
    // Built once from the real table, with every call that would touch files, time or devices
    // replaced; the other entries stay real.
    static dv_os_calls t = [] {
        dv_os_calls c = dv_os_real();
        c.open = fake_open;
        c.read = fake_read;
        c.close = fake_close;
        c.stat = fake_stat;
        c.mknod = fake_mknod;
        c.unlink = fake_unlink;
        c.time = fake_time;
        c.gettimeofday = fake_gettimeofday;
        c.sleep = fake_sleep;
        c.ioctl = fake_ioctl;
        return c;
    }();
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3)
        return 0;
    // Four of the eight slots are 0, so half the selector values let SG_IO succeed.
    static const int errnos[] = {0, 0, 0, 0, EBUSY, EIO, EPERM, EINVAL};
    const uint8_t op = data[0];
    g_errno = errnos[data[1] % 8];
    g_transport = data[2] & 1;
    g_answer = std::span<const uint8_t>(data + 3, size - 3);

    // The previous table is returned here and reinstalled at the end, so later code runs with the
    // calls it had before.
    const dv_os_calls *saved = dv_os_install(&table());
    dv_debug = 0;
    std::strcpy(sysfs_mnt_path, "/sys");
    dvapi_priv_database port{};
    port.host_no = 7;
    port.features = 0x20 | 0x1000;
    uint32_t ext = 0;
    std::vector<uint8_t> a(2048), b(2048);

    switch (op % 10) {
    case 0: {
        INT_LOOPBACK_REQ req{};
        req.BufferAddress = reinterpret_cast<uint64_t>(a.data());
        req.BufferLength = 64;
        INT_LOOPBACK_RSP rsp{};
        rsp.BufferAddress = reinterpret_cast<uint64_t>(b.data());
        rsp.BufferLength = 64;
        dvsysfs_bsg_loopback_test(-1, &port, &req, sizeof req, &rsp, sizeof rsp, &ext);
        break;
    }
    case 1: {
        INT_PORT_PARAM pp{};
        dvsysfs_bsg_port_param(-1, &port, &pp, sizeof pp, &ext);
        break;
    }
    case 2: {
        uint32_t attr = 0, ext_attr = 0;
        dvsysfs_get_drv_attr(-1, &port, &attr, &ext_attr, &ext);
        break;
    }
    case 3: {
        // The size passed in is the op byte itself, so only 3, 13, 23, … 253 reach this case.
        uint32_t psize = op;
        dvsysfs_bsg_dport_ops(&port, 0, a.data(), &psize, &ext);
        break;
    }
    case 4: {
        dva_lun_qos q{};
        dvsysfs_get_lun_qos(&port, &q, sizeof q, &ext);
        break;
    }
    case 5: {
        dva_active_regions r{};
        dvsysfs_get_active_regions(&port, &r, sizeof r, &ext);
        break;
    }
    case 6:
        dvsysfs_get_secure_port_info(-1, &port, a.data(), 73, b.data(), 2048, &ext);
        break;
    case 7:
        dvsysfs_get_remote_port_info(-1, &port, a.data(), 2048, 4, &ext);
        break;
    case 8: {
        dva_flash_update_caps caps{};
        dvsysfs_flash_update_capabilities(-1, &port, &caps, &ext, 0);
        break;
    }
    default: {
        dva_sfp_fw_load_info info{};
        // op here is 9, 19, 29, …, so the last count alternates: 2 for odd op and 1 for even op.
        dvsysfs_sfp_fw_load_ops(-1, &port, a.data(), 256, 1, 1 + (op & 1), &info, sizeof info, &ext);
        break;
    }
    }
    dv_os_install(saved);
    return 0;
}
