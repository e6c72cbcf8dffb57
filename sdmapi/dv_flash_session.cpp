// The active image set of the two-set adapters, and online flash update:
// capability query, session token, firmware attributes and activation
// without a reboot.
#include <cerrno>
#include <cstring>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sdapi.h"

// Process-wide online-update flag: set by SDGetFlashUpdateCapabilities on success, cleared by
// SDEndFlashUpdate, and read through dvapi_online_update_mode. It is not kept per port, so one
// port's session sets it for all ports.
uint8_t ofu_enabled = 0;

bool dvapi_online_update_mode() { return ofu_enabled != 0; }

namespace {

// SDGetActiveRegions asks the driver up to this many times and calls dv_os->sleep with
// ACTIVE_REGIONS_WAIT after each failure that is not a refusal.
constexpr int ACTIVE_REGIONS_ATTEMPTS = 5;
constexpr unsigned ACTIVE_REGIONS_WAIT = 10;
// Capability bit OR-ed into the caller's mask when the running firmware reports attributes.
constexpr uint64_t CAP_ONLINE_UPDATE = 0x4;
// Region code of the firmware region, compared with the low 16 bits of a layout entry's Region
// word.
constexpr uint32_t REGION_FIRMWARE = 1;
constexpr uint32_t ACTIVATE_ATTRIBUTES = 0x60000; // attribute bits 0x2 and 0x4 of the FLT byte

// "SDCall(handle): text" under the error and API bits.
void trace_call(const char *fn, int handle, const char *text, uint64_t number = 0, uint8_t radix = 0,
                const char *more = nullptr, uint64_t more_number = 0) {
    // Prints nothing unless error or API tracing is on.
    if (!(dv_debug & (DV_DBG_ERR | DV_DBG_API)))
        return;
    dvdbg_print(fn, 0, 0, 0);
    dvdbg_print("(", static_cast<uint32_t>(handle), 10, 0);
    dvdbg_print("): ", 0, 0, 0);
    if (more) {
        dvdbg_print(text, number, radix, 0);
        dvdbg_print(more, more_number, 10, 1);
    } else {
        dvdbg_print(text, number, radix, 1);
    }
}

// The first checks of the session calls: the handle, the family and, unless
// virtual ports may ask, a physical port. 0 with the port record.
SD_UINT32 session_port(const char *fn, int Device, bool physical_only, dvapi_priv_database **out) {
    // check_handle maps the public device number to its port record. A record without PCI info is
    // treated like a bad handle.
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port || !port->phy_info) {
        trace_call(fn, Device, "Invalid handle.");
        return SDERR_INVALID_HANDLE;
    }
    if (!dv_id_in_set(DV_SET_JHXX_JKXX, port->phy_info->device_id)) {
        trace_call(fn, Device, "Card not supported.");
        return SDERR_NOT_SUPPORTED;
    }
    if (physical_only && port->interface_type != DV_PORT_PHYSICAL) {
        trace_call(fn, Device, "Not supported for vport.");
        return SDERR_NOT_SUPPORTED;
    }
    *out = port;
    return SDERR_SUCCESS;
}

// The port that asks the driver for the active regions of `port`: a virtual
// port asks through its parent.
dvapi_priv_database *asking_port(dvapi_priv_database *port) {
    // Only a virtual port that has a parent is redirected; a virtual port without one asks for
    // itself.
    return port->interface_type == DV_PORT_VIRTUAL && port->parent ? port->parent : port;
}

// The PCI function whose record keeps the outcome of that asking.
dvapi_phy_info *asking_phy(dvapi_priv_database *port) {
    dvapi_priv_database *via = asking_port(port);
    // Falls back to the port's own record when the parent has no PCI info.
    return via->phy_info ? via->phy_info : port->phy_info;
}

// The status of SDGetActiveRegions once the asking ended with `ext`.
SD_UINT32 active_regions_status(uint32_t ext) { return ext != DV_EXT_OK ? dv_failure_status(ext, 0) : SDERR_SUCCESS; }

} // namespace

// Picks the active image set from the status blocks of regions 149 and 150. When both are valid,
// the lower gen loses and a tie goes to set 1: primary gen 6 against secondary gen 5 gives 0, and
// 5 against 5 gives 1. When one is valid, that set is active. When neither is valid, JKXX ids take
// 1 and other ids keep the old value. When block 150 could not be read, nothing changes.
void dvapi_get_active_image_set(int handle, dvapi_priv_database *port) {
    if (!port || !port->phy_info)
        return;
    dvapi_phy_info *phy = port->phy_info;
    // The blocks are looked up in this function's own table, not in whichever
    // adapter's table was published last.
    if (phy->pflt_layout)
        dvapi_publish_layout(phy->pflt_layout);
    dv_status_block p = dvapi_read_status_block(handle, port, 149, DV_SIG_JHXX_STATUS);
    dv_status_block s = dvapi_read_status_block(handle, port, 150, DV_SIG_JHXX_STATUS);
    if (!s.read)
        return;
    if (p.valid && s.valid)
        phy->active_image = s.gen < p.gen ? 0 : 1;
    else if (p.valid)
        phy->active_image = 0;
    else if (s.valid)
        phy->active_image = 1;
    else if (dv_id_in_set(DV_SET_JKXX, phy->device_id))
        phy->active_image = 1;
}

// After ACTIVE_REGIONS_ATTEMPTS failures, the record is marked unanswered together with the last
// status. Every later call through that record then returns that status at once, without asking
// the driver again.
SD_UINT32 SDGetActiveRegions(int Device, SD_UINT32, PSD_ACTIVE_REGIONS pActiveRegions) {
    const char *fn = "SDGetActiveRegions";
    if (!pActiveRegions) {
        trace_call(fn, Device, "Invalid parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port(fn, Device, false, &port))
        return st;
    // Zeroed first, so any failure leaves an all-zero set rather than the caller's old data.
    std::memset(pActiveRegions, 0, sizeof *pActiveRegions);
    dvapi_priv_database *via = asking_port(port);
    dvapi_phy_info *phy = asking_phy(port);
    if (phy->active_regions_unanswered) {
        trace_call(fn, Device, "no active regions from the driver earlier. stat=", phy->active_regions_ext, 10);
        return active_regions_status(phy->active_regions_ext);
    }
    uint32_t ext = DV_EXT_OK;
    int attempt = 0;
    for (; attempt < ACTIVE_REGIONS_ATTEMPTS; ++attempt) {
        dva_active_regions ar{};
        // Reset on each attempt, so a status left by the previous failure is not carried over.
        ext = DV_EXT_OK;
        int32_t rc = dvapi_get_active_regions(via->oshandle, via, &ar, &ext);
        if (rc == 0 && ext == DV_EXT_OK) {
            pActiveRegions->ActiveGlobalRegions = ar.ActiveGlobalRegions;
            pActiveRegions->ActiveBoardConfig = ar.ActiveBoardConfig;
            pActiveRegions->ActiveVpdNvram = ar.ActiveVpdNvram;
            pActiveRegions->ActiveNpivConfig01 = ar.ActiveNpivConfig01;
            pActiveRegions->ActiveNpivConfig23 = ar.ActiveNpivConfig23;
            pActiveRegions->ActiveNVMeParameters = ar.ActiveNVMeParameters;
            break;
        }
        // A refusal is final: there is no retry and no sleep, and the record is not marked, so a
        // later call asks the driver again.
        if (ext == DV_EXT_REFUSED)
            break;
        trace_call(fn, Device, "get active regions failed. stat=", ext, 10);
        dv_os->sleep(ACTIVE_REGIONS_WAIT);
    }
    // Reached only when every attempt failed without a refusal; a success breaks out before the
    // limit.
    if (attempt == ACTIVE_REGIONS_ATTEMPTS) {
        phy->active_regions_unanswered = 1;
        phy->active_regions_ext = ext;
    }
    return active_regions_status(ext);
}

// True once SDGetActiveRegions has given up on this function's record. An invalid handle reads as
// false.
bool SDActiveRegionsUnanswered(int Device) {
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port || !port->phy_info)
        return false;
    return asking_phy(port)->active_regions_unanswered != 0;
}

SD_UINT32 SDGetFlashUpdateCapabilities(int Device, SD_UINT32, SD_PUINT64 pCapabilities) {
    const char *fn = "SDGetFlashUpdateCapabilities";
    if (!pCapabilities) {
        trace_call(fn, Device, "Invalid parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port(fn, Device, true, &port))
        return st;
    // Zero running attributes mean the driver offers no online update.
    if (port->phy_info->running_fw_attributes == 0) {
        trace_call(fn, Device, "Driver not supported.");
        return SDERR_NOT_SUPPORTED;
    }
    *pCapabilities |= CAP_ONLINE_UPDATE;
    ofu_enabled = 1;
    return SDERR_SUCCESS;
}

SD_UINT32 SDSendFlashUpdateFWAttributes(int Device, SD_UINT32, SD_UINT64 Attributes, SD_UINT32 OutageDuration) {
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port("SDSendFlashUpdateFWAttributes", Device, true, &port))
        return st;
    // These are only stored here. SDOnlineActivateFlashUpdate compares them with the running
    // attributes and sends them, with the outage, to the driver.
    port->phy_info->new_fw_attributes = Attributes;
    port->phy_info->outage = OutageDuration;
    return SDERR_SUCCESS;
}

SD_UINT32 SDStartFlashUpdate(int Device, SD_UINT32, SD_PUINT32 pToken) {
    const char *fn = "SDStartFlashUpdate";
    if (!pToken) {
        trace_call(fn, Device, "Invalid parameter.");
        return SDERR_INVALID_PARAMETER;
    }
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port(fn, Device, true, &port))
        return st;
    // A result of 0 from dvapi_is_fut_exist is read as a token already held, so a second session
    // on the port is refused.
    if (dvapi_is_fut_exist(port) == 0) {
        trace_call(fn, Device, "token exists.");
        return SDERR_SESSION_IN_PROGRESS;
    }
    uint32_t token = 0;
    errno = 0;
    // errno is cleared first, so the traced value comes from this call.
    if (dvapi_get_fut(port, &token) != 0) {
        trace_call(fn, Device, "failed. errno=", static_cast<uint32_t>(errno), 10);
        return SDERR_UNKNOWN;
    }
    *pToken = token;
    return SDERR_SUCCESS;
}

SD_UINT32 SDEndFlashUpdate(int Device, SD_UINT32, SD_UINT32 Token) {
    const char *fn = "SDEndFlashUpdate";
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port(fn, Device, true, &port))
        return st;
    // A result of 0 from dvapi_is_fut_expired likewise means expired. The call returns before
    // anything is cleared, so the process flag stays set.
    if (dvapi_is_fut_expired(port, Token) == 0) {
        trace_call(fn, Device, "token expired.");
        return SDERR_SESSION_EXPIRED;
    }
    SD_UINT32 status = SDERR_SUCCESS;
    // A failed clear is reported in the result, but the rest of the teardown still runs.
    if (dvapi_clear_fut(port, Token) != 0) {
        trace_call(fn, Device, "no token to clear.");
        status = SDERR_UNKNOWN;
    }
    ofu_enabled = 0;
    // With online update mode off, the layout is read again and the active image set recomputed. A
    // layout failure is only traced.
    if (SD_UINT32 st = SDGetOptionRomLayout(Device, 0, nullptr))
        trace_call(fn, Device, "get option rom layout failed. status=", st, 16);
    dvapi_get_active_image_set(port->oshandle, port);
    return status;
}

SD_UINT32 SDOnlineActivateFlashUpdate(int Device, SD_UINT32) {
    const char *fn = "SDOnlineActivateFlashUpdate";
    dvapi_priv_database *port = nullptr;
    if (SD_UINT32 st = session_port(fn, Device, true, &port))
        return st;
    dvapi_phy_info *phy = port->phy_info;
    // Activation is refused unless the attributes given to SDSendFlashUpdateFWAttributes equal the
    // running ones.
    if (phy->running_fw_attributes != phy->new_fw_attributes) {
        trace_call(fn, Device, "FW attributes not matching, reset disallowed.");
        return SDERR_FLASHED_NOT_ACTIVATED;
    }
    dva_flash_update_caps caps{};
    caps.capabilities = phy->new_fw_attributes;
    caps.outage_duration = phy->outage;
    uint32_t ext = DV_EXT_OK;
    // Sends the stored attributes and outage to the driver. A failure leaves the image flashed but
    // not activated.
    if (dvapi_flash_update_capabilities(port->oshandle, port, &caps, &ext, 1) != 0 || ext != DV_EXT_OK) {
        trace_call(fn, Device, "set caps failed. stat=", ext, 10);
        return SDERR_FLASHED_NOT_ACTIVATED;
    }
    // Refreshes gOptRomLayout, the global layout read below.
    if (SD_UINT32 st = SDGetOptionRomLayout(Device, 0, nullptr))
        return st;
    // Clamped, so a layout claiming more regions than the array holds is not read past its end.
    uint32_t n = gOptRomLayout.NoOfRegions < DV_LAYOUT_MAX_REGIONS ? gOptRomLayout.NoOfRegions : DV_LAYOUT_MAX_REGIONS;
    for (uint32_t i = 0; i < n; ++i) {
        const INT_OPT_ROM_REGION &r = gOptRomLayout.Region[i];
        // Only the firmware region's entry matters, and the first match decides the outcome.
        if ((r.Region & 0xFFFF) != REGION_FIRMWARE)
            continue;
        // With neither activate bit set, no reset code is sent and the call succeeds.
        if (!(r.Region & ACTIVATE_ATTRIBUTES))
            return SDERR_SUCCESS;
        // Follows dvapi_reset_region's table for region 1, which for rows marked both also reaches
        // the sibling ports.
        return dvapi_reset_region(Device, port, REGION_FIRMWARE);
    }
    // A layout without a firmware region is not an error.
    trace_call(fn, Device, "No region to activate.");
    return SDERR_SUCCESS;
}
