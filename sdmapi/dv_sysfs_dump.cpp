// Firmware dumps and trace buffers of sysfs ports: the newest dump file that
// the driver package's udev script left in the dump folder, else the firmware
// or MPI dump read from the driver's fw_dump attribute; the FCE trace buffer
// from debugfs. Nothing here creates a file: dumps are read from the driver or
// named by their path, never copied.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"
#include "sdmapi/dv_sysfs_other.h"

namespace {

constexpr const char *UDEV_RULE = "/etc/udev/rules.d/99-dvfcdrv.rules";
constexpr const char *UDEV_SCRIPT = "/lib/udev/dvfcdrv_udev.sh";
constexpr const char *DUMP_DIR = "/opt/Dravik_Corporation/FW_Dumps";
constexpr const char *DEBUGFS_DIR = "/sys/kernel/debug";
constexpr const char *MOUNTS = "/proc/mounts";
// Output and errors of the mount commands go nowhere; the command itself runs
// in the foreground, so the read that follows finds debugfs mounted.
constexpr const char *MOUNT_DEBUGFS = "mount -t debugfs nodev /sys/kernel/debug/ > /dev/null 2>&1";
constexpr const char *UMOUNT_DEBUGFS = "umount /sys/kernel/debug/ > /dev/null 2>&1";

// Commands written to fw_dump, each with its NUL.
constexpr char FW_DUMP_ENABLE[] = "1";
constexpr char FW_DUMP_CLEAR[] = "0";
constexpr char MPI_DUMP_ENABLE[] = "9";
constexpr char MPI_DUMP_CLEAR[] = "8";

uint32_t *stat_or(uint32_t *pext_stat, uint32_t &local) { return pext_stat ? pext_stat : &local; }

bool regular_file(const char *path)
{
    struct stat st {};
    return dv_os->stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The newest dump file of the prefix in the dump folder, when the udev rule
// and script are installed: true with its path in the caller's buffer and
// extended status 33, or 16 with the size needed when the path does not fit.
bool newest_dump_file(const char *prefix, uint8_t *buf, uint32_t *buf_size, uint32_t *ext)
{
    if (dvsysfs_check_udev_scripts() != 0)
        return false;
    DIR *dir = dv_os->opendir(DUMP_DIR);
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (struct dirent *e = dv_os->readdir(dir))
        names.emplace_back(e->d_name);
    dv_os->closedir(dir);
    // Listed by name, so that of equal stamps the same file wins every time.
    std::sort(names.begin(), names.end());
    std::string best;
    uint64_t best_stamp = 0;
    for (const std::string &name : names) {
        uint64_t stamp = 0;
        if (!dvsysfs_dump_stamp(name.c_str(), prefix, &stamp) || stamp < best_stamp)
            continue;
        // Links and anything but a regular file are passed over.
        const std::string path = std::string(DUMP_DIR) + "/" + name;
        struct stat st {};
        if (dv_os->lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        best = path;
        best_stamp = stamp;
    }
    if (best.empty())
        return false;
    const size_t need = best.size() + 1;
    if (!buf || need > *buf_size) {
        // A cut path would name another file.
        dvsysfs_trc("> smaller buf size allocated");
        *buf_size = static_cast<uint32_t>(need);
        *ext = DV_EXT_BUFFER_TOO_SMALL;
        return true;
    }
    std::memcpy(buf, best.c_str(), need);
    dvsysfs_trc_str("> dump file==", best.c_str());
    *ext = DV_EXT_DUMP_FILE;
    return true;
}

// fw_dump of the port's device directory, open for reading and writing.
dvsysfs_attr_open open_fw_dump(const dvapi_priv_database *port, dv_fd &f)
{
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, port);
    if (!end || !dvsysfs_path_append(path, end, "fw_dump"))
        return dvsysfs_attr_open::missing;
    int fd = -1;
    dvsysfs_attr_open r = dvsysfs_open_attr(path, O_RDWR, &fd);
    f = dv_fd(fd);
    return r;
}

bool put_command(int fd, const char (&cmd)[2]) { return dvsysfs_attr_put(fd, cmd, sizeof cmd); }

// Reads `size` bytes of the dump from its start.
bool read_dump(int fd, uint8_t *buf, uint32_t size)
{
    if (dv_os->lseek(fd, 0, SEEK_SET) < 0)
        return false;
    return static_cast<bool>(dv_read_all(fd, {buf, size}, 4096));
}

// Whether debugfs is mounted at its place now.
// Whether a dump of `size` bytes can be read into the caller's buffer; if not,
// the size wanted (or 0 with "not ready" when there is no dump) is handed back.
bool dump_fits(const uint8_t *buf, uint32_t *buf_size, uint32_t size, uint32_t *ext)
{
    if (*buf_size < size || (!buf && size)) {
        dvsysfs_trc("> smaller buf size allocated");
        *buf_size = size;
        *ext = DV_EXT_BUFFER_TOO_SMALL;
        return false;
    }
    if (size == 0) {
        dvsysfs_trc("> No dump available");
        *buf_size = 0;
        *ext = DV_EXT_NOT_READY;
        return false;
    }
    return true;
}

bool debugfs_mounted()
{
    std::string mounts;
    if (!dv_read_small_file(MOUNTS, mounts, 1u << 20))
        return false;
    size_t at = 0;
    while (at < mounts.size()) {
        size_t nl = mounts.find('\n', at);
        std::string_view line(mounts.data() + at, (nl == std::string::npos ? mounts.size() : nl) - at);
        at = nl == std::string::npos ? mounts.size() : nl + 1;
        // "<source> <mount point> <type> ..."
        size_t a = line.find(' ');
        if (a == std::string_view::npos)
            continue;
        size_t b = line.find(' ', a + 1);
        if (b == std::string_view::npos)
            continue;
        std::string_view point = line.substr(a + 1, b - a - 1);
        std::string_view type = line.substr(b + 1, line.find(' ', b + 1) - b - 1);
        if (point == DEBUGFS_DIR && type == "debugfs")
            return true;
    }
    return false;
}

} // namespace

bool dvsysfs_dump_stamp(const char *name, const char *prefix, uint64_t *stamp)
{
    if (!name || !prefix || !*prefix || !stamp)
        return false;
    const char *at = std::strstr(name, prefix);
    if (!at)
        return false;
    const char *p = at + std::strlen(prefix);
    // Eight digits of the date, one separator, six digits of the time; a name
    // that ends sooner has no stamp.
    uint64_t v = 0;
    for (int i = 0; i < 15; i++) {
        if (i == 8) {
            if (!p[i])
                return false;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(p[i])))
            return false;
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    *stamp = v;
    return true;
}

int32_t dvsysfs_check_udev_scripts(void)
{
    return regular_file(UDEV_RULE) && regular_file(UDEV_SCRIPT) ? 0 : 1;
}

int32_t dvsysfs_get_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                            uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_fw_dump: entered");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !buf_size)
        return 0;
    if (buf)
        std::memset(buf, 0, *buf_size);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "dvfcdrv_fw_dump_%u_", port->host_no);
    if (newest_dump_file(prefix, buf, buf_size, ext))
        return 0;

    char path[DVSYSFS_PATH_SIZE];
    if (!dvsysfs_class_attr_path(path, "scsi_host", port->host_no, "fw_dump_size") || !regular_file(path))
        return 1;
    const auto size = static_cast<uint32_t>(std::min<unsigned long>(dvsysfs_get_int_attr(path), UINT32_MAX));
    if (!dump_fits(buf, buf_size, size, ext))
        return 0;
    dv_fd f;
    dvsysfs_attr_open r = open_fw_dump(port, f);
    if (r == dvsysfs_attr_open::missing)
        return 0;
    *ext = DV_EXT_FAILED;
    if (r != dvsysfs_attr_open::ok)
        return 0;
    if (!put_command(f.get(), FW_DUMP_ENABLE)) {
        dvsysfs_trc("> failed dump enable");
        return 0;
    }
    // A dump not read whole stays in the driver for another try.
    if (!read_dump(f.get(), buf, size)) {
        dvsysfs_trc("> Failed underread");
        return 0;
    }
    if (put_command(f.get(), FW_DUMP_CLEAR))
        *ext = DV_EXT_OK;
    else
        dvsysfs_trc("> failed driver dump clear");
    return 0;
}

int32_t dvsysfs_get_mpi_fw_dump(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                                uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_mpi_fw_dump: entered");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !buf_size)
        return 0;
    if (buf)
        std::memset(buf, 0, *buf_size);
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "dvfcdrv_mpi_fw_dump_%u_", port->host_no);
    if (newest_dump_file(prefix, buf, buf_size, ext))
        return 0;

    dv_fd f;
    dvsysfs_attr_open r = open_fw_dump(port, f);
    if (r == dvsysfs_attr_open::missing)
        return 0;
    *ext = DV_EXT_FAILED;
    if (r != dvsysfs_attr_open::ok)
        return 0;
    if (!put_command(f.get(), MPI_DUMP_ENABLE)) {
        dvsysfs_trc("> failed dump enable");
        return 0;
    }
    if (dv_os->lseek(f.get(), 0, SEEK_SET) < 0)
        return 0;
    const uint32_t size = dvsysfs_fd_size(f.get());
    if (!dump_fits(buf, buf_size, size, ext))
        return 0;
    if (!read_dump(f.get(), buf, size)) {
        dvsysfs_trc("> Failed underread");
        return 0;
    }
    if (put_command(f.get(), MPI_DUMP_CLEAR)) {
        *buf_size = size;
        *ext = DV_EXT_OK;
    } else {
        dvsysfs_trc("> failed driver dump clear");
    }
    return 0;
}

int32_t dvsysfs_get_fce_buffer(int handle, dvapi_priv_database *port, uint8_t *buf, uint32_t *buf_size,
                               uint32_t *pext_stat)
{
    (void)handle;
    dvsysfs_trc("dvsysfs_get_fce_buffer: entered");
    uint32_t local;
    uint32_t *ext = stat_or(pext_stat, local);
    *ext = DV_EXT_NOT_FOUND;
    if (!port || !buf_size || !port->phy_info)
        return 0;
    const uint32_t size = *buf_size;
    if (buf)
        std::memset(buf, 0, size);
    // The driver's name names the folders: it is taken only as one plain name.
    char model[sizeof port->phy_info->model + 1] = {};
    std::memcpy(model, port->phy_info->model, sizeof port->phy_info->model);
    if (!model[0] || model[0] == '.' || std::strchr(model, '/') || !dvsysfs_shell_word_ok(model) || !buf)
        return 0;

    // Mounted here only when it is not mounted already, and then unmounted
    // again: a mount that others use stays.
    bool mounted_here = false;
    if (!debugfs_mounted())
        mounted_here = dv_os->system(MOUNT_DEBUGFS) == 0;

    char path[DVSYSFS_PATH_SIZE];
    int w = std::snprintf(path, sizeof path, "%s/%s/%s_%u/fce", DEBUGFS_DIR, model, model, port->host_no);
    int fd = -1;
    dvsysfs_attr_open r = w > 0 && w < static_cast<int>(sizeof path) ? dvsysfs_open_attr(path, O_RDONLY, &fd)
                                                                      : dvsysfs_attr_open::missing;
    dv_fd f(fd);
    if (r != dvsysfs_attr_open::missing) {
        *ext = DV_EXT_FAILED;
        dv_io_result got = r == dvsysfs_attr_open::ok ? dv_read_upto(f.get(), {buf, size}, 4096) : dv_io_result{};
        if (got.done > 0) {
            *buf_size = static_cast<uint32_t>(got.done);
            *ext = DV_EXT_OK;
        } else {
            dvsysfs_trc("> Failed underread");
        }
    }
    f.close();
    if (mounted_here)
        dv_os->system(UMOUNT_DEBUGFS);
    return 0;
}
