// The sysfs and bsg forms of the flash commands: the option ROM through
// optrom_ctl and optrom or bsg commands 7 and 8, the NVRAM expansion read,
// the raw read of the version scan, the nvram and vpd attributes, region
// activation through reset and the sector size from flash_block_size.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sysfs/libsysfs.h>
#include <vector>

#include "sdmapi/dv_busy.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_io.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_bsg_int.h"
#include "sdmapi/dv_sysfs_int.h"

namespace {

// These count the tries made again after EBUSY (optrom_ctl), EBUSY or EIO (SG_IO), and EAGAIN (the
// nvram read).
constexpr unsigned CTL_BUSY_RETRIES = 2;
constexpr unsigned BSG_BUSY_RETRIES = 5;
constexpr unsigned NVRAM_BUSY_RETRIES = 5;
// These are the sizes of the request and reply records allocated for each bsg call.
constexpr uint32_t BSG_REQUEST_BYTES = 20;
constexpr uint32_t BSG_REPLY_BYTES = 16;
// The NVRAM expansion read fetches a 64 KiB window from the start of the VPD0 region and returns
// only the bytes after its first 2048.
constexpr uint32_t EXP_WINDOW = 0x10000;
constexpr uint32_t EXP_SKIP = 2048;
// The reply word that reports the flash as locked down, mapped to DV_EXT_LOCKDOWN.
constexpr uint32_t VENDOR_LOCKDOWN = 39;
// libsysfs keeps an attribute's length in 16 bits.
constexpr size_t ATTR_MAX = 0xFFFF;

// A null port or one without phy_info lies in no set.
bool in_set(const dvapi_priv_database *port, dv_id_set set) {
    return port && port->phy_info && dv_id_in_set(set, port->phy_info->device_id);
}

// A failed stat counts as not regular, so callers treat the attribute as missing.
bool is_regular(const char *path) {
    struct stat st {};
    return dv_os->stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Lets attr_ptr close a libsysfs attribute on every return path.
struct sysfs_attr_closer {
    void operator()(sysfs_attribute *a) const { sysfs_close_attribute(a); }
};
using attr_ptr = std::unique_ptr<sysfs_attribute, sysfs_attr_closer>;

// An attribute of the port's SCSI host that exists as a regular file and
// opens through libsysfs.
attr_ptr open_host_attr(const dvapi_priv_database *port, const char *name, char *path) {
    // path receives the device path with name appended; null when the append fails, the file is
    // not regular, or libsysfs cannot open it.
    char *end = dvsysfs_get_device_path(path, port);
    if (!dvsysfs_path_append(path, end, name) || !is_regular(path))
        return nullptr;
    return attr_ptr(sysfs_open_attribute(path));
}

// The two attributes of one option-ROM transfer.
struct optrom_attrs {
    // The paths are kept because the transfers open the files again by path; the handles only
    // confirm that both exist and expose the store method.
    char ctl_path[DVSYSFS_PATH_SIZE] = {};
    char data_path[DVSYSFS_PATH_SIZE] = {};
    attr_ptr ctl, data;
    // optrom is opened only after optrom_ctl opens; false from either leaves the caller with
    // status not found.
    bool open(const dvapi_priv_database *port) {
        ctl = open_host_attr(port, "optrom_ctl", ctl_path);
        if (!ctl)
            return false;
        data = open_host_attr(port, "optrom", data_path);
        return data != nullptr;
    }
};

// Writes a command with its NUL to optrom_ctl; a busy driver (EBUSY) is asked
// again `retries` times, each wait leaving busy behind.
bool ctl_command(const char *path, const char *cmd, unsigned retries, uint32_t *pext_stat) {
    // The length counts the NUL. Example: "1:0:100" is written as 8 bytes.
    size_t len = strlen(cmd) + 1;
    bool ok = false;
    // The callback asks for another try only when the write failed with EBUSY; a failed open ends
    // the tries with false.
    dv_retry_busy(retries, pext_stat, [&](bool) {
        dv_fd fd = dv_open(path, O_WRONLY);
        if (!fd.valid())
            return false;
        dv_io_result r = dv_write_all(fd.get(), {reinterpret_cast<const uint8_t *>(cmd), len});
        ok = static_cast<bool>(r);
        return !ok && r.error == EBUSY;
    });
    return ok;
}

// Holds the flash semaphore for the object's lifetime; when the wait fails, held is false and
// nothing is signalled.
struct flash_lock {
    bool held = false;
    flash_lock() { held = dvapi_sem_wait(api_flash_sem_id) == 0; }
    ~flash_lock() {
        if (held)
            dvapi_sem_signal(api_flash_sem_id);
    }
};

// The whole-image extent of a region access without start-and-size commands:
// the layout's whole flash, or for the jkxx set the flash from byte 0 to the
// span's end, so that a span at a later offset still lies inside the image.
bool image_extent(const dvapi_priv_database *port, uint32_t offset, uint32_t len, uint32_t &size) {
    // Example for jkxx: offset 0x1000 with len 0x200 gives an image of 0x1200 bytes; a sum past 32
    // bits gives 0 and fails.
    if (in_set(port, DV_SET_JKXX)) {
        uint64_t end = static_cast<uint64_t>(offset) + len;
        size = end > UINT32_MAX ? 0 : static_cast<uint32_t>(end);
    } else {
        uint32_t beg = 0;
        size = 0;
        // Other chips take the size of the whole-flash region from the layout, so the image size
        // does not depend on the span.
        dvsysfs_map_region(DV_REGION_WHOLE, &beg, &size);
    }
    if (size == 0) {
        dvsysfs_trc("> Zero size unknown region -- DB");
        return false;
    }
    // A span that ends past the image fails with size reset to 0, so no buffer is sized from it.
    if (static_cast<uint64_t>(offset) + len > size) {
        dvsysfs_trc("> Span outside the image -- DB");
        size = 0;
        return false;
    }
    return true;
}

// The zeroed whole image of a region access in whole-image mode.
bool image_buffer(const dvapi_priv_database *port, uint32_t offset, uint32_t len, std::vector<uint8_t> &image) {
    uint32_t extent = 0;
    if (!image_extent(port, offset, len, extent))
        return false;
    try {
        // Allocation failure is caught and reported as false instead of escaping to the C callers.
        image.assign(extent, 0);
    } catch (const std::bad_alloc &) {
        dvsysfs_trc("> Unable to allocate memory -- DB");
        return false;
    }
    return true;
}

// Start-and-size commands are used when the port has the span feature, or for the whole region on
// any port.
bool span_mode(const dvapi_priv_database *port, uint32_t region) {
    return (port->features & DV_FEAT_OPTROM_BY_SPAN) || region == DV_REGION_WHOLE;
}

// A region read moves the region's whole size; it must fit the caller's buffer.
bool region_fits_buffer(uint32_t region, uint32_t len, uint32_t optrom_size) {
    // A raw read is exempt; any other region's mapped size must fit optrom_size.
    if (region == DV_REGION_RAW || len <= optrom_size)
        return true;
    dvsysfs_trc_num("> Region larger than the buffer, size=", len, 16);
    return false;
}

// A region write must not run past its region.
bool data_fits_region(uint32_t region, uint32_t region_size, uint32_t optrom_size) {
    // A raw write is exempt; otherwise the data must not be longer than the mapped region.
    if (region == DV_REGION_RAW || optrom_size <= region_size)
        return true;
    dvsysfs_trc_num("> Data larger than the region, region size=", region_size, 16);
    return false;
}

// The span a write goes to: looked up, kept inside its region and widened to
// whole sectors where the chip needs it (the widened buffer is ours).
struct write_span {
    uint8_t *data = nullptr;
    uint32_t offset = 0, len = 0;
    std::unique_ptr<uint8_t, void (*)(void *)> aligned{nullptr, free};
};

bool prepare_write(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size, uint32_t region,
                   uint32_t offset, uint32_t *pext_stat, write_span &ws) {
    // offset and region_size go in and out of the region map; a size of 0 afterwards marks an
    // unknown region.
    uint32_t region_size = optrom_size;
    dvsysfs_map_region(region, &offset, &region_size);
    if (region_size == 0) {
        dvsysfs_trc("> Zero size unknown region");
        return false;
    }
    if (!data_fits_region(region, region_size, optrom_size)) {
        *pext_stat = DV_EXT_INVALID_PARAMETER;
        return false;
    }
    ws.data = poptrom;
    ws.offset = offset;
    ws.len = optrom_size;
    // For jdxx and later chips, alignment may replace the buffer, offset and length with
    // sector-wide ones.
    if (in_set(port, DV_SET_JDXX_AND_LATER)) {
        uint32_t rc = dvapi_sector_align(handle, port, &ws.data, poptrom, &ws.offset, &ws.len);
        if (rc != 0) {
            *pext_stat = rc;
            dvsysfs_trc("> Sector aligned failed");
            return false;
        }
    }
    // Only a buffer other than the caller's is owned here, released with free when ws goes away.
    if (ws.data != poptrom)
        ws.aligned.reset(ws.data);
    return true;
}

// Opens a read transfer, reads `out.size()` bytes from optrom and closes the
// transfer. With `retries` the opening and the close retry a busy driver.
void read_transfer(const optrom_attrs &a, const char *cmd, std::span<uint8_t> out, unsigned retries,
                   uint32_t *pext_stat, const std::function<void()> &on_data) {
    // The reset "0" is sent even after a failed enable or read, so the driver is not left in read
    // mode; on_data runs only after a full read.
    if (!ctl_command(a.ctl_path, cmd, retries, pext_stat)) {
        dvsysfs_trc("> failed read enable");
    } else if (dvsysfs_read_file(a.data_path, out.data(), static_cast<int32_t>(out.size())) != 0) {
        dvsysfs_trc("> Failed underread");
    } else {
        on_data();
    }
    if (!ctl_command(a.ctl_path, "0", retries, pext_stat))
        dvsysfs_trc("> Failed reset");
}

// Lets each entry point accept a null status pointer and still write its status.
uint32_t *ext_or(uint32_t *pext_stat, uint32_t &local) { return pext_stat ? pext_stat : &local; }

} // namespace

// ---- bsg ----

namespace {

using bsg_buffer = std::unique_ptr<void, void (*)(void *)>;

// A zeroed request or reply record; traces `fail_text` when there is none.
bsg_buffer bsg_alloc(size_t size, const char *fail_text) {
    // The record starts zeroed and is released through dvsysfs_free when the holder goes away.
    bsg_buffer b(dvsysfs_zalloc(size), dvsysfs_free);
    if (!b)
        dvsysfs_trc(fail_text);
    return b;
}

// One SG_IO call on the node under the flash semaphore, with the busy rule of
// the bsg flash requests. Result 0 when the call completed.
int32_t bsg_flash_call(dvapi_priv_database *port, sg_io_v4 &hdr, uint32_t *pext_stat, const char *lock_text) {
    // result stays 1 unless the ioctl completes inside the node callback.
    int32_t result = 1;
    dvsysfs_bsg_stage stage = dvsysfs_bsg_on_node(port, pext_stat, [&](int fd) {
        // The flash lock is taken only once the node is open, and held through every try.
        flash_lock lock;
        if (!lock.held) {
            dvsysfs_trc(lock_text);
            return;
        }
        int rc = 0, err = 0;
        // SG_IO is tried again on EBUSY or EIO, up to BSG_BUSY_RETRIES more times.
        dv_retry_busy(BSG_BUSY_RETRIES, pext_stat, [&](bool) {
            rc = dv_os->ioctl(fd, DV_SG_IO, &hdr);
            err = errno;
            return rc != 0 && (err == EBUSY || err == EIO);
        });
        if (rc != 0) {
            // EINVAL is the one failure mapped to its own status; other errors keep what the retry
            // left.
            if (err == EINVAL)
                *pext_stat = DV_EXT_OPTROM_INVALID;
            dvsysfs_trc_num("> SG_IO failed errno=", static_cast<uint64_t>(err));
            return;
        }
        result = 0;
    });
    // A node that was not reached gives 1, whatever the callback did.
    if (stage != dvsysfs_bsg_stage::called)
        return 1;
    return result;
}

} // namespace

int32_t dvsysfs_bsg_read_optrom(int, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_bsg_read_optrom: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!port || !poptrom)
        return 1;
    // The request record is held until return, so it outlives the ioctl that reads it.
    bsg_buffer cdb_hold = bsg_alloc(BSG_REQUEST_BYTES, "> Unable to allocate memory -- cdb");
    auto *cdb = static_cast<fc_bsg_request *>(cdb_hold.get());
    if (!cdb)
        return 1;
    uint32_t size = optrom_size;
    // A named region replaces offset and size with its own; a size of 0 means the region is
    // unknown.
    dvsysfs_map_region(region, &offset, &size);
    if (size == 0) {
        dvsysfs_trc("> Zero size unknown region");
        return 1;
    }
    // The read moves the region's full size, so a smaller caller buffer is refused before any I/O.
    if (!region_fits_buffer(region, size, optrom_size)) {
        *pext_stat = DV_EXT_BUFFER_TOO_SMALL;
        return 1;
    }
    sg_io_v4 hdr{};
    // The read header is built with the request record; a failed build returns 1 with no call
    // made.
    if (dvsysfs_create_bsg_read_optrom_header(&hdr, poptrom, size, offset, cdb, BSG_REQUEST_BYTES) != 0)
        return 1;
    if (bsg_flash_call(port, hdr, pext_stat, "> BSG READ: Flash lock failed") != 0)
        return 1;
    *pext_stat = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_bsg_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                  uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_bsg_update_optrom: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!port || !poptrom)
        return 1;
    bsg_buffer cdb_hold = bsg_alloc(BSG_REQUEST_BYTES, "> Unable to allocate memory -- cdb");
    auto *cdb = static_cast<fc_bsg_request *>(cdb_hold.get());
    if (!cdb)
        return 1;
    bsg_buffer reply_hold = bsg_alloc(BSG_REPLY_BYTES, "> Unable to allocate memory -- reply");
    auto *reply = static_cast<fc_bsg_reply *>(reply_hold.get());
    if (!reply)
        return 1;
    // ws keeps any widened buffer alive until return, past the ioctl that reads it.
    write_span ws;
    if (!prepare_write(handle, port, poptrom, optrom_size, region, offset, pext_stat, ws))
        return 1;
    uint8_t *data = ws.data;
    offset = ws.offset;
    uint32_t len = ws.len;
    sg_io_v4 hdr{};
    dvsysfs_create_bsg_header(&hdr, cdb, BSG_REQUEST_BYTES, reply, BSG_REPLY_BYTES, data, len, nullptr, 0);
    // vendor_cmd[0] is command 8 (update) and vendor_cmd[1] the flash offset after alignment.
    cdb->vendor_cmd[0] = 8;
    cdb->vendor_cmd[1] = offset;
    if (bsg_flash_call(port, hdr, pext_stat, "> BSG UPDATE: Flash lock failed") != 0)
        return 1;
    // Without the outcome feature, a completed call alone counts as written.
    if (port->features & DV_FEAT_FLASH_OUTCOME) {
        // Only a reply word of 0 says the flash was written.
        uint32_t word = reply->vendor_rsp[0];
        if (word == VENDOR_LOCKDOWN) {
            *pext_stat = DV_EXT_LOCKDOWN;
            return 1;
        }
        if (word != 0) {
            dvsysfs_trc_num("> Update refused, reply=", word);
            *pext_stat = DV_EXT_FAILED;
            return 1;
        }
    }
    *pext_stat = DV_EXT_OK;
    return 0;
}

// ---- attributes ----

int32_t dvsysfs_read_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                            uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_read_optrom: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    // A null buffer is refused only with a non-zero size; an empty request passes.
    if (!port || (!poptrom && optrom_size))
        return 0;
    if (optrom_size)
        std::memset(poptrom, 0, optrom_size);
    // The bsg read is tried first; when it fails, the attribute path below runs with the status it
    // left, overwritten once the attributes open.
    if ((port->features & DV_FEAT_BSG) &&
        dvsysfs_bsg_read_optrom(handle, port, poptrom, optrom_size, region, offset, pext_stat) == 0)
        return 0;
    optrom_attrs a;
    if (!a.open(port))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    uint32_t len = optrom_size;
    dvsysfs_map_region(region, &offset, &len);
    if (len == 0) {
        dvsysfs_trc("> Zero size unknown region");
        return 0;
    }
    if (!region_fits_buffer(region, len, optrom_size)) {
        *pext_stat = DV_EXT_BUFFER_TOO_SMALL;
        return 0;
    }
    char cmd[32];
    std::vector<uint8_t> image;
    std::span<uint8_t> target(poptrom, len);
    // The span command is "1:<offset>:<len>" in hex. Example: offset 0x20000 with len 0x1000 gives
    // "1:20000:1000".
    if (span_mode(port, region)) {
        snprintf(cmd, sizeof cmd, "1:%x:%x", offset, len);
    } else {
        // Whole-image mode reads the entire image with "1" into image, then copies the span out in
        // the callback.
        if (!image_buffer(port, offset, len, image))
            return 0;
        target = image;
        snprintf(cmd, sizeof cmd, "1");
    }
    // The lock covers enable, read and reset, so no other flash access interleaves with them.
    flash_lock lock;
    if (!lock.held) {
        dvsysfs_trc("> READ: Flash lock failed");
        return 0;
    }
    read_transfer(a, cmd, target, CTL_BUSY_RETRIES, pext_stat, [&] {
        if (!image.empty())
            std::memcpy(poptrom, image.data() + offset, len);
        *pext_stat = DV_EXT_OK;
    });
    return 0;
}

int32_t dvsysfs_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                              uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_update_optrom: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!port || (!poptrom && optrom_size))
        return 0;
    // A bsg port updates only through bsg, with no fallback to the attributes.
    if (port->features & DV_FEAT_BSG)
        return dvsysfs_bsg_update_optrom(handle, port, poptrom, optrom_size, region, offset, pext_stat);
    optrom_attrs a;
    if (!a.open(port))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    // An optrom attribute without store support cannot be written, so nothing is sent to
    // optrom_ctl.
    if (!(a.data->method & SYSFS_METHOD_STORE)) {
        dvsysfs_trc("> Failed not writeable");
        return 0;
    }
    write_span ws;
    if (!prepare_write(handle, port, poptrom, optrom_size, region, offset, pext_stat, ws))
        return 0;
    uint8_t *data = ws.data;
    offset = ws.offset;
    uint32_t len = ws.len;
    *pext_stat = DV_EXT_FAILED;
    char cmd[32];
    std::vector<uint8_t> image;
    std::span<const uint8_t> out(data, len);
    // The span command is "2:<offset>:<len>" in hex, writing only the span.
    if (span_mode(port, region)) {
        snprintf(cmd, sizeof cmd, "2:%x:%x", offset, len);
    } else {
        if (!image_buffer(port, offset, len, image))
            return 0;
        uint32_t extent = static_cast<uint32_t>(image.size());
        bool jkxx = in_set(port, DV_SET_JKXX);
        uint32_t read_ext = DV_EXT_NOT_FOUND;
        // Whole-image mode first reads the current image (raw for jkxx), so bytes outside the span
        // are written back unchanged. This read takes the flash lock itself, so it runs before the
        // lock below is taken.
        dvsysfs_read_optrom(handle, port, image.data(), extent, jkxx ? DV_REGION_RAW : DV_REGION_WHOLE, 0,
                            &read_ext);
        if (read_ext != DV_EXT_OK) {
            dvsysfs_trc("> Read optrom failed -- DB");
            *pext_stat = read_ext;
            return 0;
        }
        // The caller's bytes replace the image at their offset, which image_extent has kept inside
        // the image.
        if (len)
            std::memcpy(image.data() + offset, data, len);
        out = image;
        snprintf(cmd, sizeof cmd, "2");
    }
    flash_lock lock;
    if (!lock.held) {
        dvsysfs_trc("> Update: Flash lock failed");
        return 0;
    }
    // The order is enable with the write command, write the data, apply with "3", then always
    // reset with "0"; DV_EXT_OK needs all of the first three.
    if (!ctl_command(a.ctl_path, cmd, CTL_BUSY_RETRIES, pext_stat)) {
        dvsysfs_trc("> failed write enable");
    } else if (dvsysfs_write_file(a.data_path, out.data(), static_cast<int32_t>(out.size())) != 0) {
        dvsysfs_trc("> Failed underwrite");
    } else if (ctl_command(a.ctl_path, "3", CTL_BUSY_RETRIES, pext_stat)) {
        *pext_stat = DV_EXT_OK;
    } else {
        dvsysfs_trc("> Failed write apply");
    }
    if (!ctl_command(a.ctl_path, "0", CTL_BUSY_RETRIES, pext_stat))
        dvsysfs_trc("> Failed reset");
    return 0;
}

int32_t dvsysfs_read_nvram_exp_edc(int, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                   uint32_t region, uint32_t, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_read_nvram_exp_edc: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    // Any region other than the NVRAM expansion fails at once with DV_EXT_FAILED.
    if (region != DV_REGION_NVRAM_EXP) {
        *pext_stat = DV_EXT_FAILED;
        return 0;
    }
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!port || (!poptrom && optrom_size))
        return 0;
    if (optrom_size)
        std::memset(poptrom, 0, optrom_size);
    optrom_attrs a;
    if (!a.open(port))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    // The window holds no more than its bytes past the first 2048.
    if (optrom_size > EXP_WINDOW - EXP_SKIP) {
        // Example: the largest accepted size is 0x10000 - 2048 = 63488 bytes.
        dvsysfs_trc_num("> Buffer larger than the window, size=", optrom_size);
        return 0;
    }
    uint32_t start = 0, size = 0;
    // Only the start of VPD0 is used; its size just has to be non-zero.
    dvsysfs_map_region(DV_REGION_VPD0, &start, &size);
    if (size == 0) {
        dvsysfs_trc("> Zero size unknown region");
        return 0;
    }
    std::vector<uint8_t> window;
    try {
        window.resize(EXP_WINDOW);
    } catch (const std::bad_alloc &) {
        dvsysfs_trc("> Unable to allocate memory -- New DB");
        return 0;
    }
    char cmd[32];
    // Reads the full 0x10000-byte window from the VPD0 start.
    snprintf(cmd, sizeof cmd, "1:%x:%x", start, EXP_WINDOW);
    flash_lock lock;
    if (!lock.held) {
        dvsysfs_trc("> READ: Flash lock failed");
        return 0;
    }
    // The first 2048 window bytes are dropped, and the next optrom_size bytes go to the caller.
    read_transfer(a, cmd, window, CTL_BUSY_RETRIES, pext_stat, [&] {
        if (optrom_size)
            std::memcpy(poptrom, window.data() + EXP_SKIP, optrom_size);
        *pext_stat = DV_EXT_OK;
    });
    return 0;
}

// Reports nothing back: on any failure the buffer simply holds what the read left.
void dvsysfs_read_flash(int, dvapi_priv_database *port, uint32_t offset, uint32_t datasize, uint8_t *pbuffer,
                        uint32_t bufsize) {
    dvsysfs_trc("dvsysfs_read_flash: entered");
    if (!port || !pbuffer || datasize == 0 || bufsize == 0 || bufsize < datasize) {
        dvsysfs_trc("> Invalid parameter");
        return;
    }
    optrom_attrs a;
    if (!a.open(port))
        return;
    flash_lock lock;
    if (!lock.held) {
        dvsysfs_trc("> READ: Flash lock failed");
        return;
    }
    char cmd[32];
    snprintf(cmd, sizeof cmd, "1:%x:%x", offset, datasize);
    // With 0 retries and no status, the driver is asked once for the enable and once for the
    // reset.
    read_transfer(a, cmd, {pbuffer, datasize}, 0, nullptr, [] {});
}

// ---- nvram and vpd ----

namespace {

// The port whose host directory serves a read: a virtual port reads its parent's.
dvapi_priv_database *reading_port(dvapi_priv_database *port) { return dvsysfs_host_dir_port(port); }

// The whole attribute through the OS-call table; false with errno on failure.
bool read_attr_bytes(const char *path, std::vector<uint8_t> &out) {
    // The buffer is one byte longer than libsysfs can describe, so a read that fills it past
    // ATTR_MAX can be told apart from one that fits.
    out.assign(ATTR_MAX + 1, 0);
    dv_fd fd = dv_open(path, O_RDONLY);
    if (!fd.valid())
        return false;
    dv_io_result r = dv_read_upto(fd.get(), out);
    if (r.error)
        return false;
    // A read that went past ATTR_MAX without reaching the end fails with EFBIG.
    if (!r.ended && r.done > ATTR_MAX) {
        errno = EFBIG;
        return false;
    }
    // The vector is trimmed to the bytes actually read, which is the attribute's current length.
    out.resize(r.done);
    return true;
}

// Shared by the nvram and vpd writes: the attribute of the port itself,
// learned whole once, then written with the caller's bytes.
void write_attr(dvapi_priv_database *port, const char *name, const uint8_t *buf, uint32_t size,
                uint32_t *pext_stat) {
    *pext_stat = DV_EXT_NOT_FOUND;
    // The status stays not found until the attribute exists as a regular file.
    if (!port)
        return;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, port);
    if (!dvsysfs_path_append(path, end, name) || !is_regular(path))
        return;
    *pext_stat = DV_EXT_FAILED;
    // The libsysfs handle gives the store method, and the full read gives the current length the
    // write must not exceed.
    attr_ptr attr(sysfs_open_attribute(path));
    std::vector<uint8_t> now;
    if (!attr || !read_attr_bytes(path, now)) {
        dvsysfs_trc_str("> failed read ", name);
        return;
    }
    if (!(attr->method & SYSFS_METHOD_STORE)) {
        dvsysfs_trc_str(name, "> not writeable");
        return;
    }
    // A write longer than the attribute is refused, and the excess is traced after the name.
    if (size > now.size()) {
        dvsysfs_trc_str(name, "", DV_DBG_SYSFS);
        dvsysfs_trc_num(" overwrite +", size - now.size());
        return;
    }
    // A null buffer with a non-zero size leaves the status at failed without writing.
    if (size && !buf)
        return;
    // Fewer bytes than the attribute holds may be written; the write starts at its beginning.
    if (dvsysfs_write_file(path, buf, static_cast<int32_t>(size)) != 0) {
        dvsysfs_trc("> failed underwrite");
        return;
    }
    *pext_stat = DV_EXT_OK;
}

} // namespace

int32_t dvsysfs_get_nvram(int, dvapi_priv_database *port, uint8_t *nvr_buf, uint32_t nvr_buf_size,
                          uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_get_nvram: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!nvr_buf && nvr_buf_size)
        return 0;
    if (nvr_buf_size)
        std::memset(nvr_buf, 0, nvr_buf_size);
    // A null result, such as from a null port, leaves the status at not found.
    dvapi_priv_database *src = reading_port(port);
    if (!src)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, src);
    if (!dvsysfs_path_append(path, end, "nvram") || !is_regular(path))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    std::vector<uint8_t> bytes;
    bool ok = false;
    // The read is tried again only while it fails with EAGAIN; the second callable traces each new
    // try.
    dv_retry_busy(
        NVRAM_BUSY_RETRIES, pext_stat,
        [&](bool) {
            ok = read_attr_bytes(path, bytes);
            if (ok)
                return false;
            dvsysfs_trc("dvsysfs_get_nvram: attribute read failed");
            return errno == EAGAIN;
        },
        [] { dvsysfs_trc("dvsysfs_get_nvram: attribute retrying read"); });
    if (!ok)
        return 0;
    // A shorter attribute fails; a longer one gives the caller only its first nvr_buf_size bytes.
    if (bytes.size() < nvr_buf_size) {
        dvsysfs_trc_num("nvram overread=+", nvr_buf_size - bytes.size());
        return 0;
    }
    if (nvr_buf_size)
        std::memcpy(nvr_buf, bytes.data(), nvr_buf_size);
    *pext_stat = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_set_nvram(int, dvapi_priv_database *port, const uint8_t *nvr_buf, uint32_t nvr_buf_size,
                          uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_set_nvram: entered");
    uint32_t local = 0;
    write_attr(port, "nvram", nvr_buf, nvr_buf_size, ext_or(pext_stat, local));
    return 0;
}

int32_t dvsysfs_get_vpd(int, dvapi_priv_database *port, uint8_t *vpd_buf, uint32_t *vpd_buf_size,
                        uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_get_vpd: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    // vpd_buf_size goes in as the buffer size and comes back as the byte count on success.
    if (!vpd_buf_size || (!vpd_buf && *vpd_buf_size))
        return 0;
    if (*vpd_buf_size)
        std::memset(vpd_buf, 0, *vpd_buf_size);
    dvapi_priv_database *src = reading_port(port);
    if (!src)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, src);
    if (!dvsysfs_path_append(path, end, "vpd") || !is_regular(path))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    std::vector<uint8_t> bytes;
    if (!read_attr_bytes(path, bytes))
        return 0;
    // The buffer must hold the whole attribute. Example: a 512-byte vpd into 256 bytes traces 256
    // and fails.
    if (*vpd_buf_size < bytes.size()) {
        dvsysfs_trc_num("vpd vpd_buf smaller by (bytes)=", bytes.size() - *vpd_buf_size);
        return 0;
    }
    if (!bytes.empty())
        std::memcpy(vpd_buf, bytes.data(), bytes.size());
    *vpd_buf_size = static_cast<uint32_t>(bytes.size());
    *pext_stat = DV_EXT_OK;
    return 0;
}

int32_t dvsysfs_set_vpd(int, dvapi_priv_database *port, const uint8_t *vpd_buf, uint32_t *vpd_buf_size,
                        uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_set_vpd: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    // Without a size there is nothing to write, so the call reports not found.
    if (!vpd_buf_size) {
        *pext_stat = DV_EXT_NOT_FOUND;
        return 0;
    }
    write_attr(port, "vpd", vpd_buf, *vpd_buf_size, pext_stat);
    return 0;
}

// ---- activation and sector size ----

int32_t dvsysfs_activate_region(int, dvapi_priv_database *port, uint32_t region, uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_activate_region: entered");
    uint32_t local = 0;
    pext_stat = ext_or(pext_stat, local);
    *pext_stat = DV_EXT_NOT_FOUND;
    if (!port)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    char *end = dvsysfs_get_device_path(path, port);
    if (!dvsysfs_path_append(path, end, "reset") || !is_regular(path))
        return 0;
    *pext_stat = DV_EXT_FAILED;
    dv_fd fd = dv_open(path, O_WRONLY);
    if (!fd.valid())
        return 0;
    char text[16];
    // The region is written as signed decimal with its NUL. Example: region 5 sends "5\0", 2
    // bytes.
    int n = snprintf(text, sizeof text, "%d", static_cast<int32_t>(region));
    if (dv_write_all(fd.get(), {reinterpret_cast<const uint8_t *>(text), static_cast<size_t>(n) + 1}))
        *pext_stat = DV_EXT_OK;
    return 0;
}

// The result is always 0; the sector size comes back through the pointer and is left untouched
// when the attribute is missing.
uint32_t dvsysfs_get_flash_sector_size(int, dvapi_priv_database *port, uint32_t *pflash_sector_size) {
    if (!port || !pflash_sector_size)
        return 0;
    char path[DVSYSFS_PATH_SIZE];
    // host_no is narrowed to 16 bits for the SCSI host path.
    char *end = dvsysfs_get_scsi_host_path(path, static_cast<uint16_t>(port->host_no));
    if (!dvsysfs_path_append(path, end, "flash_block_size") || !is_regular(path))
        return 0;
    // The text is parsed as hex. Example: "10000" gives 65536.
    std::string text;
    // An unreadable attribute gives 0, which the alignment takes as no answer.
    *pflash_sector_size = dvsysfs_read_attr_text(path, text)
                              ? static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 16))
                              : 0;
    return 0;
}
