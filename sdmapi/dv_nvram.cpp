// The NVRAM and VPD calls of the device API: reads and writes of a port's
// NVRAM image (a flash region per PCI function and image set on the adapters
// with a flash layout, the driver's NVRAM command elsewhere), the VPD read and
// the VPD save that follows a whole-image write, and two verification calls.
#include "sdmapi/dv_nvram.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_sderr.h"

namespace {

constexpr uint32_t VPD_SIZE = 512;
constexpr uint32_t VPD_SIZE_LARGE = 1024;
// SDUpdateNVRam asks a jkxx driver for the active set this often, this far apart.
constexpr int ACTIVE_SET_ATTEMPTS = 8;
constexpr uint32_t ACTIVE_SET_WAIT_S = 10;
// The region that SDReloadNvramAndInitFw activates.
constexpr uint32_t NVRAM_RELOAD_REGION = 21;

void entered(const char *name) { dvtrace2(DV_DBG_FLOW | DV_DBG_API, name, ": entered."); }

SD_UINT32 failed(const char *name, const char *text, SD_UINT32 status) {
    dvtrace2(DV_DBG_ERR | DV_DBG_API, name, text);
    return status;
}

// Entry of every call: the port record of the handle, or NULL (traced).
dvapi_priv_database *enter(const char *name, int Device) {
    entered(name);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port)
        failed(name, ": invalid handle.", SDERR_INVALID_HANDLE);
    return port;
}

uint16_t device_id(const dvapi_priv_database *port) { return port->phy_info ? port->phy_info->device_id : 0; }

bool in_set(const dvapi_priv_database *port, dv_id_set set) { return dv_id_in_set(set, device_id(port)); }

// The adapters whose NVRAM is a flash region: the flash-layout families but jfxx.
bool nvram_in_flash(const dvapi_priv_database *port) {
    return in_set(port, DV_SET_FLASH_LAYOUT) && dv_id_family(device_id(port)) != DV_FAM_JFXX;
}

bool is_jkxx(const dvapi_priv_database *port) { return in_set(port, DV_SET_JKXX); }

// A virtual port of the sysfs transport reads flash through its parent.
dvapi_priv_database *flash_reader(dvapi_priv_database *port) {
    if ((port->features & DV_FEAT_SYSFS) && port->interface_type == DV_PORT_VIRTUAL && port->parent)
        return port->parent;
    return port;
}

// Cuts a request to the family's NVRAM size.
uint32_t cut_nvram_request(const char *name, const dvapi_priv_database *port, uint32_t size) {
    uint32_t most = dvapi_nvram_size(port);
    if (size <= most)
        return size;
    if (dv_debug & (DV_DBG_FLOW | DV_DBG_API)) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(": resizing request from=", size, 10, 0);
        dvdbg_print(" to=", most, 10, 1);
    }
    return most;
}

// The active set of a jkxx adapter's NVRAM and VPD for a write: the driver is
// asked a few times (a refusal ends the asking); when it does not answer, or
// answers "not known", the status blocks decide.
uint8_t jkxx_set_for_write(dvapi_priv_database *port) {
    dva_active_regions ar{};
    uint32_t ext = DV_EXT_OK;
    bool answered = false;
    for (int attempt = 0; attempt < ACTIVE_SET_ATTEMPTS; ++attempt) {
        ext = DV_EXT_OK;
        int32_t rc = dvapi_get_active_regions(port->oshandle, port, &ar, &ext);
        if (rc == 0 && ext == DV_EXT_OK) {
            answered = true;
            break;
        }
        if (ext == DV_EXT_REFUSED)
            break;
        if (attempt + 1 < ACTIVE_SET_ATTEMPTS)
            dv_os->sleep(ACTIVE_SET_WAIT_S);
    }
    return dvapi_jkxx_vpd_nvram_set(port->oshandle, port, answered ? ar.ActiveVpdNvram : 0);
}

// One VPD write: the port's own VPD region (by its function and active set) on
// the VPD-region families, the driver's VPD command elsewhere.
// One read of `size` bytes of a flash region; true when it answered whole.
bool read_region(dvapi_priv_database *port, uint32_t region, uint8_t *out, uint32_t size) {
    uint32_t ext = DV_EXT_OK;
    return dvapi_read_optrom(port->oshandle, port, out, size, region, 0, &ext) == 0 && ext == DV_EXT_OK;
}

// The VPD region written and read back. The copy is read before the write;
// when the write fails or does not read back as written (twice), the old
// bytes go back: a torn VPD copy would stop every later update of the
// adapter at its VPD read.
SD_UINT32 save_vpd_region(dvapi_priv_database *port, uint32_t region, uint8_t *pvpd, uint32_t buf_size) {
    std::vector<uint8_t> old, back;
    try {
        old.assign(buf_size, 0);
        back.assign(buf_size, 0);
    } catch (const std::bad_alloc &) {
        return failed("SDjdxxSaveVpd", ": out of memory.", SDERR_OUT_OF_MEMORY);
    }
    if (!read_region(port, region, old.data(), buf_size))
        return failed("SDjdxxSaveVpd", ": reading the VPD region before its write failed.", SDERR_VPD_UPDATE);
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_update_optrom(port->oshandle, port, pvpd, buf_size, region, 0, &ext);
    SD_UINT32 status = dvapi_transport_outcome(rc, ext);
    if (status == SDERR_SUCCESS || status == SDERR_FLASHED_NOT_ACTIVATED) {
        for (int i = 0; i < 2; ++i)
            if (read_region(port, region, back.data(), buf_size) && std::memcmp(back.data(), pvpd, buf_size) == 0)
                return status;
        status = failed("SDjdxxSaveVpd", ": the VPD region did not read back as written.", SDERR_VPD_UPDATE);
    }
    ext = DV_EXT_OK;
    rc = dvapi_update_optrom(port->oshandle, port, old.data(), buf_size, region, 0, &ext);
    dvtrace2(DV_DBG_FLOW | DV_DBG_API, "SDjdxxSaveVpd", ": VPD region written back as read, status=",
             dvapi_transport_outcome(rc, ext), 16);
    return status;
}

SD_UINT32 save_vpd_to(dvapi_priv_database *port, uint8_t *pvpd, uint32_t buf_size) {
    uint32_t ext = DV_EXT_OK;
    int32_t rc;
    if (in_set(port, DV_SET_VPD_REGION)) {
        uint32_t region = dvapi_vpd_region(port->oshandle, port, &ext);
        ext = DV_EXT_OK;
        if (region == 0)
            return failed("SDjdxxSaveVpd", ": no VPD region.", SDERR_UNKNOWN);
        return save_vpd_region(port, region, pvpd, buf_size);
    } else {
        uint32_t size = buf_size;
        rc = dvapi_set_vpd(port->oshandle, port, pvpd, &size, &ext);
    }
    return dvapi_transport_outcome(rc, ext);
}

// Opens a sibling port for one write and closes it again; 0x20000100 when it
// cannot be opened.
SD_UINT32 save_vpd_to_sibling(dvapi_priv_database *sib, uint8_t *pvpd, uint32_t buf_size) {
    uint32_t api_handle = 0, err = 0;
    if (dvapi_open_adapter(sib, &api_handle, &err) != 0)
        return failed("SDjdxxSaveVpd", ": open of the 2nd port failed.", SDERR_FLASHED_NOT_ACTIVATED);
    SD_UINT32 status = save_vpd_to(sib, pvpd, buf_size);
    int cerr = 0;
    dvapi_close_adapter(sib, &cerr);
    return status;
}

} // namespace

uint32_t dvapi_nvram_size(const dvapi_priv_database *port) {
    return in_set(port, DV_SET_JDXX_AND_LATER) ? DV_NVRAM_SIZE : DV_NVRAM_LEGACY_SIZE;
}

uint32_t dvapi_nvram_region(const dvapi_priv_database *port, uint8_t set) {
    if (!port || !port->phy_info)
        return 0;
    uint16_t df = port->phy_info->pci_dev_func;
    auto by_function = [df](uint32_t f0, uint32_t f1, uint32_t f2, uint32_t f3) {
        switch (df) {
        case 1: return f1;
        case 2: return f2;
        case 3: return f3;
        default: return f0;
        }
    };
    switch (dv_id_family(port->phy_info->device_id)) {
    case DV_FAM_JKXX:
        if (set != 1)
            return by_function(269, 271, 273, 275);
        [[fallthrough]];
    case DV_FAM_JHXX:
        return by_function(21, 23, 213, 215);
    case DV_FAM_JGXX:
    case DV_FAM_WDXX:
    case DV_FAM_WFXX:
        return (df & 1) ? 23 : 21;
    case DV_FAM_WGXX:
    case DV_FAM_WBXX:
        return (df & 1) ? 172 : 170;
    default:
        return 0;
    }
}

void dvapi_nvram_set_checksum(std::span<uint8_t> image) {
    size_t words = image.size() / 4;
    if (words == 0)
        return;
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < words; ++i)
        sum += dv_at32(image, i * 4);
    uint32_t check = 0u - sum;
    for (size_t b = 0; b < 4; ++b)
        image[(words - 1) * 4 + b] = static_cast<uint8_t>(check >> (8 * b));
}

SD_UINT32 SDGetNVRam(int Device, SD_UINT32, SD_UINT32, SD_PUINT8 pBuffer, SD_UINT32 BufferSize) {
    const char *name = "SDGetNVRam";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pBuffer || BufferSize == 0)
        return failed(name, ": invalid parameter.", SDERR_INVALID_PARAMETER);
    BufferSize = cut_nvram_request(name, port, BufferSize);

    int32_t rc;
    uint32_t ext = DV_EXT_OK;
    if (!nvram_in_flash(port)) {
        rc = dvapi_get_nvram(port->oshandle, port, pBuffer, BufferSize, &ext);
    } else {
        uint8_t set = 1;
        if (is_jkxx(port)) {
            SD_ACTIVE_REGIONS ar{};
            SD_UINT32 st = SDGetActiveRegions(Device, 0, &ar);
            if (st != SDERR_SUCCESS)
                dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": active regions failed, status=", st, 16);
            set = dvapi_jkxx_vpd_nvram_set(port->oshandle, port, st == SDERR_SUCCESS ? ar.ActiveVpdNvram : 0);
        }
        uint32_t region = dvapi_nvram_region(port, set);
        SD_UINT32 st = SDGetOptionRomLayout(Device, 0, nullptr);
        if (st != SDERR_SUCCESS)
            return failed(name, ": get option rom layout failed.", st);
        rc = dvapi_read_optrom(port->oshandle, flash_reader(port), pBuffer, BufferSize, region, 0, &ext);
    }
    if (dv_debug & DV_DBG_API)
        dvdbg_dump("SDGetNVRam: after ioctl. NVRAM data dump:", pBuffer, 8, BufferSize);
    SD_UINT32 status = dvapi_transport_outcome(rc, ext);
    if (status != SDERR_SUCCESS)
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": failed. status=", status, 16);
    return status;
}

SD_UINT32 SDUpdateNVRam(int Device, SD_UINT16 DisableReset, SD_UINT32, SD_PUINT8 pBuffer, SD_UINT32 BufferSize) {
    const char *name = "SDUpdateNVRam";
    entered(name);
    if (BufferSize == 0 || !pBuffer)
        return failed(name, ": invalid parameter.", SDERR_INVALID_PARAMETER);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port)
        return failed(name, ": invalid handle.", SDERR_INVALID_HANDLE);
    if (port->interface_type != DV_PORT_PHYSICAL)
        return failed(name, ": Not supported for vport.", SDERR_NOT_SUPPORTED);
    BufferSize = cut_nvram_request(name, port, BufferSize);

    uint32_t ext = DV_EXT_OK;
    if (!nvram_in_flash(port)) {
        int32_t rc = dvapi_set_nvram(port->oshandle, port, pBuffer, BufferSize, &ext);
        return dvapi_transport_outcome(rc, ext);
    }
    // The checksum is the image's last whole word.
    if (BufferSize % 4 != 0)
        return failed(name, ": size is not a whole number of words.", SDERR_INVALID_PARAMETER);

    uint8_t set = 1;
    if (is_jkxx(port)) {
        // The write goes to the set that is not active.
        switch (jkxx_set_for_write(port)) {
        case 2: set = 1; break;
        case 1: set = 2; break;
        default:
            dvtrace2(DV_DBG_ERR | DV_DBG_API, name,
                     ": invalid aux image status, primary or secondary region is not active for nvram");
            return 1;
        }
    }
    uint32_t region = dvapi_nvram_region(port, set);
    std::vector<uint8_t> image(pBuffer, pBuffer + BufferSize);
    dvapi_nvram_set_checksum(image);

    SD_UINT32 status = SDGetOptionRomLayout(Device, 0, nullptr);
    if (status != SDERR_SUCCESS)
        return failed(name, ": get option rom layout failed.", status);
    if (is_jkxx(port)) {
        status = SDUpdateOptionRomEx2(Device, DisableReset, image.data(), BufferSize, region);
    } else {
        int32_t rc = dvapi_update_optrom(port->oshandle, port, image.data(), BufferSize, region, 0, &ext);
        status = dvapi_transport_outcome(rc, ext);
    }
    if (status != SDERR_SUCCESS)
        return failed(name, ": update failed.", status);
    if (!DisableReset)
        status = dvapi_reset_region(Device, port, region);
    return status;
}

SD_UINT32 SDReloadNvramAndInitFw(int Device) {
    const char *name = "SDReloadNvramAndInitFw";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (port->interface_type != DV_PORT_PHYSICAL)
        return failed(name, ": Not supported for vport.", SDERR_NOT_SUPPORTED);
    return dvapi_reset_region(Device, port, NVRAM_RELOAD_REGION);
}

SD_UINT32 SDGetVpd(int Device, SD_UINT32, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize) {
    const char *name = "SDGetVpd";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pBufferSize || (!pBuffer && *pBufferSize))
        return failed(name, ": invalid parameter.", SDERR_INVALID_PARAMETER);
    const uint32_t allocated = in_set(port, DV_SET_LARGE_VPD) ? VPD_SIZE_LARGE : VPD_SIZE;
    std::unique_ptr<uint8_t[]> vpd(new (std::nothrow) uint8_t[allocated]());
    if (!vpd)
        return failed(name, ": out of memory.", SDERR_OUT_OF_MEMORY);

    uint32_t size = allocated;
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_get_vpd(port->oshandle, port, vpd.get(), &size, &ext);
    SD_UINT32 status = dvapi_transport_outcome(rc, ext);
    if (status != SDERR_SUCCESS)
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": read failed. status=", status, 16);
    // The transport never reports more than it was given.
    if (size > allocated)
        size = allocated;
    if (*pBufferSize < size) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, name, ": buffer too small, needed=", size, 10);
        status = SDERR_BUFFER_TOO_SMALL;
    }
    *pBufferSize = size;
    if (status != SDERR_BUFFER_TOO_SMALL && size)
        std::memcpy(pBuffer, vpd.get(), size);
    return status;
}

SD_UINT32 SDUpdateVpd(int Device, SD_UINT32, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize) {
    const char *name = "SDUpdateVpd";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (port->interface_type != DV_PORT_PHYSICAL)
        return failed(name, ": Not supported for vport.", SDERR_NOT_SUPPORTED);
    if (in_set(port, DV_SET_VPD_REGION))
        return failed(name, ": Adapter not supported.", SDERR_NOT_SUPPORTED);
    if (!pBuffer || !pBufferSize || *pBufferSize == 0)
        return failed(name, ": invalid parameter.", SDERR_INVALID_PARAMETER);
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_set_vpd(port->oshandle, port, pBuffer, pBufferSize, &ext);
    return dvapi_transport_outcome(rc, ext);
}

SD_UINT32 SDjdxxSaveVpd(int Device, SD_PUINT8 pvpd, SD_UINT32 buf_size) {
    const char *name = "SDjdxxSaveVpd";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (!pvpd || buf_size == 0)
        return failed(name, ": invalid parameter.", SDERR_INVALID_PARAMETER);
    SD_UINT32 status = save_vpd_to(port, pvpd, buf_size);
    if (status != SDERR_SUCCESS)
        return failed(name, ": write failed.", status);
    dvapi_priv_database *sib = dvapi_is_other_phy_port_exist(port);
    if (!sib) {
        dvtrace2(DV_DBG_FLOW | DV_DBG_API, name, ": 2nd port not found.");
        return SDERR_SUCCESS;
    }
    return save_vpd_to_sibling(sib, pvpd, buf_size);
}

SD_UINT32 SDVerifyHbaNVRam(int Device, SD_UINT32 HbaDevPortNum) {
    const char *name = "SDVerifyHbaNVRam";
    dvapi_priv_database *port = enter(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Two of the oldest chips have no NVRAM that can be read this way.
    if (dv_id_in(dv_nvram_unread_ids, device_id(port)))
        return SDERR_SUCCESS;
    const uint32_t size = dvapi_nvram_size(port);
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size]());
    if (!image)
        return failed(name, ": out of memory.", SDERR_OUT_OF_MEMORY);
    if (SDGetNVRam(Device, HbaDevPortNum, 0, image.get(), size) != SDERR_SUCCESS)
        return failed(name, ": NVRAM read failed.", SDERR_NVRAM_CHECKSUM);
    return SDERR_SUCCESS;
}

SD_UINT32 SDVerifyHbaState(int Device, SD_UINT32) {
    entered("SDVerifyHbaState");
    FIRMWAREPROPERTY fw{};
    if (SDGetHbaDeviceFirmwareProperty(Device, &fw) != SDERR_SUCCESS)
        return failed("SDVerifyHbaState", ": firmware property failed.", SDERR_FIRMWARE_STATE);
    return SDERR_SUCCESS;
}
