// The flash, NVRAM and VPD wrappers: one per driver command, with the region
// lookup of the adapters that have a flash layout, the sector alignment of
// writes, the busy retries and the choice of the VPD region.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_nvram.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sysfs.h"

namespace {

constexpr uint8_t CC_UPDATE_OPTROM = 0x0A;
constexpr uint8_t CC_GET_NVRAM = 0x0C;
constexpr uint8_t CC_SET_NVRAM = 0x0D;
constexpr uint8_t CC_READ_OPTROM = 0x0F;
constexpr uint8_t CC_GET_LAYOUT = 0x10;
constexpr uint8_t CC_GET_VPD = 0x11;
constexpr uint8_t CC_SET_VPD = 0x12;
constexpr uint8_t CC_ACTIVATE = 0x18;
constexpr uint32_t FLASH_BUSY_RETRIES = 2;

void entered(const char *name) { dvtrace2(DV_DBG_FLOW, name, ": entered."); }

bool on_sysfs(const dvapi_priv_database *port) { return port && (port->features & DV_FEAT_SYSFS); }

bool in_set(const dvapi_priv_database *port, dv_id_set set) {
    return port && port->phy_info && dv_id_in_set(set, port->phy_info->device_id);
}

// Region 0 on a sysfs port: a raw read from offset 0 on jkxx, the whole flash elsewhere.
uint32_t sysfs_region(const dvapi_priv_database *port, uint32_t region) {
    if (region != 0)
        return region;
    return in_set(port, DV_SET_JKXX) ? DV_REGION_RAW : DV_REGION_WHOLE;
}

dvapi_ioctl_cmd flash_cmd(const char *name, uint8_t number, uint16_t subcode) {
    dvapi_ioctl_cmd c{};
    c.name = name;
    c.number = number;
    c.subcode = subcode;
    return c;
}

} // namespace

int32_t dvapi_read_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                          uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    const char *name = "dvapi_read_optrom";
    entered(name);
    if (on_sysfs(port))
        return dvsysfs_read_optrom(handle, port, poptrom, optrom_size, sysfs_region(port, region), offset,
                                   pext_stat);
    uint32_t size = optrom_size;
    uint16_t subcode = static_cast<uint16_t>(region);
    if (in_set(port, DV_SET_FLASH_LAYOUT)) {
        dvsysfs_map_region(region, &offset, &size);
        if (size == 0) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_read_optrom: Zero sized unknown region");
            return 1;
        }
        // The region's whole size is moved: it must fit the caller's buffer.
        if (size > optrom_size) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_read_optrom: region larger than the buffer, size=", size, 16);
            if (pext_stat)
                *pext_stat = DV_EXT_BUFFER_TOO_SMALL;
            return 1;
        }
        subcode = static_cast<uint16_t>(DV_REGION_RAW);
    }
    dvapi_ioctl_cmd c = flash_cmd(name, CC_READ_OPTROM, subcode);
    c.req_len = size;
    c.resp = poptrom;
    c.resp_len = size;
    c.set_offset = true;
    c.offset = offset;
    c.busy_retries = FLASH_BUSY_RETRIES;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

namespace {

// One write as the driver takes it.
int32_t update_once(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size, uint32_t region,
                    uint32_t offset, uint32_t *pext_stat) {
    const char *name = "dvapi_update_optrom";
    if (on_sysfs(port))
        return dvsysfs_update_optrom(handle, port, poptrom, optrom_size, sysfs_region(port, region), offset,
                                     pext_stat);
    uint8_t *data = poptrom;
    uint32_t len = optrom_size;
    uint16_t subcode = static_cast<uint16_t>(region);
    if (in_set(port, DV_SET_JDXX_AND_LATER)) {
        uint32_t region_size = optrom_size;
        dvsysfs_map_region(region, &offset, &region_size);
        if (region_size == 0) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: Zero sized unknown region");
            return 1;
        }
        // A write stays inside its region.
        if (region != DV_REGION_RAW && optrom_size > region_size) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: data larger than the region, size=",
                    region_size, 16);
            if (pext_stat)
                *pext_stat = DV_EXT_INVALID_PARAMETER;
            return 1;
        }
        uint32_t rc = dvapi_sector_align(handle, port, &data, poptrom, &offset, &len);
        if (pext_stat)
            *pext_stat = rc;
        if (rc != 0) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: sector alignment failed, can't proceed further");
            return 1;
        }
        subcode = static_cast<uint16_t>(DV_REGION_RAW);
    }
    // The aligned buffer is ours; the caller's never is.
    std::unique_ptr<uint8_t, void (*)(void *)> aligned(data != poptrom ? data : nullptr, free);
    dvapi_ioctl_cmd c = flash_cmd(name, CC_UPDATE_OPTROM, subcode);
    c.req = data;
    c.req_len = len;
    c.set_offset = true;
    c.offset = offset;
    c.busy_retries = FLASH_BUSY_RETRIES;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

// The whole sectors a region write reaches, when bytes of another region of
// the layout lie in them beside the write: erasing the sector takes those
// bytes too, and a write that stops midway leaves them erased.
struct shared_span {
    uint32_t start = 0, size = 0; // the sectors
    uint32_t at = 0, len = 0;     // the write, from the span's start
};

bool shares_sector(int handle, dvapi_priv_database *port, uint32_t region, uint32_t size, shared_span &s) {
    if (region == DV_REGION_RAW || region == DV_REGION_WHOLE || region == 0 || size == 0 || !pGlobalOptRomLayout ||
        !in_set(port, DV_SET_JDXX_AND_LATER))
        return false;
    uint32_t beg = 0, region_size = 0;
    dvsysfs_map_region(region, &beg, &region_size);
    if (region_size == 0 || size > region_size)
        return false;
    const uint64_t end = uint64_t(beg) + size;
    auto beside = [&](uint64_t from, uint64_t to) { // another region's bytes in [from, to)
        uint32_t n = std::min<uint32_t>(pGlobalOptRomLayout->NoOfRegions, DV_LAYOUT_MAX_REGIONS);
        for (uint32_t i = 0; i < n; ++i) {
            const INT_OPT_ROM_REGION &r = pGlobalOptRomLayout->Region[i];
            uint32_t code = r.Region & 0xFFFF;
            if (code == region || code == DV_REGION_WHOLE || r.Size == 0)
                continue;
            if (r.Beg < to && uint64_t(r.Beg) + r.Size > from)
                return true;
        }
        return false;
    };
    // Cheap first: no region beside the write within the largest sector a
    // part has means no sector to share.
    constexpr uint64_t LARGEST_SECTOR = 0x40000;
    if (!beside(beg >= LARGEST_SECTOR ? beg - LARGEST_SECTOR : 0, beg) && !beside(end, end + LARGEST_SECTOR))
        return false;
    uint32_t sector = dvapi_flash_sector_size(handle, port);
    if (!dvapi_sector_span(sector, beg, size, &s.start, &s.size) || (s.start == beg && s.size == size))
        return false;
    s.at = beg - s.start;
    s.len = size;
    return beside(s.start, beg) || beside(end, uint64_t(s.start) + s.size);
}

bool read_span(int handle, dvapi_priv_database *port, const shared_span &s, std::vector<uint8_t> &out) {
    out.assign(s.size, 0);
    uint32_t ext = DV_EXT_OK;
    return dvapi_read_optrom(handle, port, out.data(), s.size, DV_REGION_RAW, s.start, &ext) == 0 && ext == DV_EXT_OK;
}

// A copy that two reads agree on: the neighbours are put back from it and
// judged by it, so a misread byte must not pass for theirs.
bool read_span_stable(int handle, dvapi_priv_database *port, const shared_span &s, std::vector<uint8_t> &out) {
    std::vector<uint8_t> again;
    if (!read_span(handle, port, s, out))
        return false;
    for (int reads = 1; reads < 3; ++reads) {
        if (!read_span(handle, port, s, again))
            return false;
        if (again == out)
            return true;
        out.swap(again);
    }
    return false;
}

bool neighbours_equal(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, const shared_span &s) {
    return a.size() == b.size() && std::equal(a.begin(), a.begin() + s.at, b.begin()) &&
           std::equal(a.begin() + s.at + s.len, a.end(), b.begin() + s.at + s.len);
}

} // namespace

// A region that shares its sectors with other regions keeps them: the sectors
// are read before the write and read back after it; neighbours that changed
// are written back from the copy (with the region as the write left it, or as
// it was when the write failed), and a write whose neighbours cannot be put
// back fails, whatever the driver said of it. A process killed between the
// write and the repair still leaves them lost.
int32_t dvapi_update_optrom(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                            uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    entered("dvapi_update_optrom");
    shared_span s;
    if (!poptrom || !shares_sector(handle, port, region, optrom_size, s))
        return update_once(handle, port, poptrom, optrom_size, region, offset, pext_stat);
    std::vector<uint8_t> before, after;
    if (!read_span_stable(handle, port, s, before)) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: shared sectors not read, region=", region, 16);
        if (pext_stat)
            *pext_stat = DV_EXT_FAILED;
        return 1;
    }
    int32_t rc = update_once(handle, port, poptrom, optrom_size, region, offset, pext_stat);
    const bool wrote = rc == 0 && (!pext_stat || *pext_stat == DV_EXT_OK);
    std::vector<uint8_t> want = before;
    if (wrote)
        std::memcpy(want.data() + s.at, poptrom, s.len);
    // Read back until two reads agree, here and after the repair: a store
    // that the first read after it does not show would pass one read, and
    // the neighbours have no verify of their own beyond this one.
    if (read_span_stable(handle, port, s, after) && neighbours_equal(after, want, s))
        return rc;
    dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: neighbours changed, writing them back, region=", region,
            16);
    uint32_t ext = DV_EXT_OK;
    if (update_once(handle, port, want.data(), s.size, DV_REGION_RAW, s.start, &ext) == 0 && ext == DV_EXT_OK &&
        read_span_stable(handle, port, s, after) && after == want)
        return rc;
    dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_optrom: neighbours lost, region=", region, 16);
    if (wrote) {
        if (pext_stat)
            *pext_stat = DV_EXT_FAILED;
        return 1;
    }
    return rc;
}

void dvapi_read_flash(int handle, dvapi_priv_database *port, uint32_t offset, uint32_t datasize, uint8_t *pbuffer,
                      uint32_t bufsize) {
    const char *name = "dvapi_read_flash";
    entered(name);
    if (!pbuffer || datasize == 0 || bufsize == 0 || bufsize < datasize) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_read_flash: Invalid parameter");
        return;
    }
    dvapi_ioctl_cmd c = flash_cmd(name, CC_READ_OPTROM, static_cast<uint16_t>(DV_REGION_RAW));
    c.req_len = datasize;
    c.resp = pbuffer;
    c.resp_len = datasize;
    c.set_offset = true;
    c.offset = offset;
    uint32_t ext = DV_EXT_NOT_FOUND;
    dvapi_ioctl_frame(handle, port, c, &ext);
}

int32_t dvapi_read_nvram_exp_edc(int handle, dvapi_priv_database *port, uint8_t *poptrom, uint32_t optrom_size,
                                 uint32_t region, uint32_t offset, uint32_t *pext_stat) {
    entered("dvapi_read_nvram_exp_edc");
    return dvsysfs_read_nvram_exp_edc(handle, port, poptrom, optrom_size, region, offset, pext_stat);
}

uint32_t dvapi_get_flash_sector_size(int handle, dvapi_priv_database *port, uint32_t *pflash_sector_size) {
    entered("dvapi_get_flash_sector_size");
    if (on_sysfs(port))
        return dvsysfs_get_flash_sector_size(handle, port, pflash_sector_size);
    EXT_CHIP chip{};
    uint32_t ext = DV_EXT_NOT_FOUND;
    int32_t rc = dvapi_query_chip(handle, port, &chip, &ext);
    if (rc != 0 || ext != DV_EXT_OK) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_flash_sector_size: init_ext_ioctl error, status=", ext, 16);
        return 1;
    }
    if (pflash_sector_size)
        *pflash_sector_size = chip.FlashBlockSize;
    return 0;
}

int32_t dvapi_get_optrom_layout(int handle, dvapi_priv_database *port, uint8_t *playout_buf, uint32_t layout_size,
                                uint32_t *pext_stat) {
    const char *name = "dvapi_get_optrom_layout";
    entered(name);
    if (on_sysfs(port) || in_set(port, DV_SET_BUILTIN_LAYOUT))
        return dvsysfs_get_optrom_layout(handle, port, playout_buf, layout_size, pext_stat);
    dvapi_ioctl_cmd c = flash_cmd(name, CC_GET_LAYOUT, 0);
    c.resp = playout_buf;
    c.resp_len = layout_size;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

int32_t dvapi_get_nvram(int handle, dvapi_priv_database *port, uint8_t *pnvr_buf, uint32_t nvr_buf_size,
                        uint32_t *pext_stat) {
    const char *name = "dvapi_get_nvram";
    entered(name);
    if (on_sysfs(port))
        return dvsysfs_get_nvram(handle, port, pnvr_buf, nvr_buf_size, pext_stat);
    dvapi_ioctl_cmd c = flash_cmd(name, CC_GET_NVRAM, 0);
    c.resp = pnvr_buf;
    c.resp_len = nvr_buf_size;
    c.busy_retries = FLASH_BUSY_RETRIES;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

int32_t dvapi_set_nvram(int handle, dvapi_priv_database *port, uint8_t *pnvr_buf, uint32_t nvr_buf_size,
                        uint32_t *pext_stat) {
    const char *name = "dvapi_set_nvram";
    entered(name);
    if (on_sysfs(port))
        return dvsysfs_set_nvram(handle, port, pnvr_buf, nvr_buf_size, pext_stat);
    if ((dv_debug & DV_DBG_API) && pnvr_buf)
        dvdbg_dump("dvapi_set_nvram: NVRAM data dump before ioctl:", pnvr_buf, 8, nvr_buf_size);
    dvapi_ioctl_cmd c = flash_cmd(name, CC_SET_NVRAM, 0);
    c.req = pnvr_buf;
    c.req_len = nvr_buf_size;
    c.busy_retries = FLASH_BUSY_RETRIES;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

uint8_t dvapi_jkxx_vpd_nvram_set(int handle, dvapi_priv_database *port, uint8_t answered) {
    // 0 is the driver's "not known" (and what a port without bsg gets): the
    // status blocks on flash decide then, as they do for any other value.
    if (answered == 1 || answered == 2)
        return answered;
    dva_active_regions ar{};
    dvapi_get_jkxx_active_regions(handle, port, &ar);
    return ar.ActiveVpdNvram;
}

uint32_t dvapi_vpd_region(int handle, dvapi_priv_database *port, uint32_t *pext_stat) {
    if (!port || !port->phy_info)
        return 0;
    const dvapi_phy_info *phy = port->phy_info;
    uint16_t id = phy->device_id;
    uint16_t df = phy->pci_dev_func;
    auto by_function = [df] {
        switch (df) {
        case 2: return 212u;
        case 3: return 214u;
        case 1: return 22u;
        default: return 20u;
        }
    };
    if (dv_id_in_set(DV_SET_VPD_GROUP_A, id))
        return (df & 1) ? 22 : 20;
    if (dv_id_in_set(DV_SET_VPD_GROUP_B, id))
        return by_function();
    if (dv_id_in_set(DV_SET_VPD_GROUP_C, id))
        return 129;
    if (!dv_id_in_set(DV_SET_JKXX, id))
        return 0;
    dva_active_regions ar{};
    int32_t rc = dvapi_get_active_regions(handle, port, &ar, pext_stat);
    bool answered = rc == 0 && (!pext_stat || *pext_stat == DV_EXT_OK);
    if (!answered)
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_vpd: failed to get active regions. ret=",
                static_cast<uint32_t>(rc), 10);
    if (dvapi_jkxx_vpd_nvram_set(handle, port, answered ? ar.ActiveVpdNvram : 0) == 1)
        return by_function();
    switch (df) {
    case 2: return 272;
    case 3: return 274;
    case 1: return 270;
    default: return 268;
    }
}

int32_t dvapi_get_vpd(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_sz, uint32_t *pext_stat) {
    const char *name = "dvapi_get_vpd";
    entered(name);
    if (!pbuf_sz)
        return 1;
    if (in_set(port, DV_SET_VPD_REGION)) {
        uint32_t region = dvapi_vpd_region(handle, port, pext_stat);
        if (!port->phy_info->pflt_layout) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_vpd: set flt layout failed.");
            return 1;
        }
        dvapi_publish_layout(port->phy_info->pflt_layout);
        uint32_t off = 0, size = 0;
        dvsysfs_map_region(region, &off, &size);
        if (size == 0) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_vpd: got zero sized region.");
            return 1;
        }
        if (*pbuf_sz < size) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_vpd: got small sized buffer.");
            if (pext_stat)
                *pext_stat = DV_EXT_BUFFER_TOO_SMALL;
            return 1;
        }
        *pbuf_sz = size;
        // A sysfs virtual port reads through its parent (sysfs ignores the handle).
        dvapi_priv_database *via = port;
        if (on_sysfs(port) && port->interface_type == DV_PORT_VIRTUAL && port->parent)
            via = port->parent;
        return dvapi_read_optrom(handle, via, pbuf, size, region, 0, pext_stat);
    }
    if (on_sysfs(port))
        return dvsysfs_get_vpd(handle, port, pbuf, pbuf_sz, pext_stat);
    uint32_t resp_len = 0;
    uint32_t ext = DV_EXT_NOT_FOUND;
    dvapi_ioctl_cmd c = flash_cmd(name, CC_GET_VPD, 0);
    c.resp = pbuf;
    c.resp_len = *pbuf_sz;
    c.presp_len = &resp_len;
    c.busy_retries = FLASH_BUSY_RETRIES;
    int32_t rc = dvapi_ioctl_frame(handle, port, c, &ext);
    if (pext_stat)
        *pext_stat = ext;
    // Only a completed read says how much it holds, and never more than the buffer.
    if (rc == 0 && ext == DV_EXT_OK && resp_len <= *pbuf_sz)
        *pbuf_sz = resp_len;
    return rc;
}

int32_t dvapi_set_vpd(int handle, dvapi_priv_database *port, uint8_t *pbuf, uint32_t *pbuf_sz, uint32_t *pext_stat) {
    const char *name = "dvapi_set_vpd";
    entered(name);
    if (on_sysfs(port))
        return dvsysfs_set_vpd(handle, port, pbuf, pbuf_sz, pext_stat);
    if (!pbuf_sz)
        return 1;
    dvapi_ioctl_cmd c = flash_cmd(name, CC_SET_VPD, 0);
    c.req = pbuf;
    c.req_len = *pbuf_sz;
    c.busy_retries = FLASH_BUSY_RETRIES;
    return dvapi_ioctl_frame(handle, port, c, pext_stat);
}

int32_t dvapi_activate_region(int handle, dvapi_priv_database *port, uint32_t region, uint32_t *pext_stat) {
    const char *name = "dvapi_activate_region";
    entered(name);
    if (on_sysfs(port))
        return dvsysfs_activate_region(handle, port, region, pext_stat);
    static constexpr struct {
        uint32_t code;
        uint16_t subcode;
    } codes[] = {{0x2025C, 1}, {0x2025D, 2}, {0x2025E, 3}, {0x20261, 4}, {0x20262, 5}};
    for (const auto &e : codes) {
        if (e.code == region) {
            dvapi_ioctl_cmd c = flash_cmd(name, CC_ACTIVATE, e.subcode);
            return dvapi_ioctl_frame(handle, port, c, pext_stat);
        }
    }
    dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_activate_region: unknown reset code=", region, 16);
    return 1;
}
