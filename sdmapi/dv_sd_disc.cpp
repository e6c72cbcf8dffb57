// The public calls on what a port sees: discovered ports and targets one at a
// time (SCSI targets first, then NVMe controllers, in one numbering), the
// port database in one buffer, and the OS device names of a target's LUN.
#include "sdmapi/dv_sdapi.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sd_query_int.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Status bits of a discovered target: bit 0 without bit 1 means it is gone.
constexpr uint16_t TARGET_GONE = 0x1;
constexpr uint16_t TARGET_BACK = 0x2;
// Request bits of the port database that the driver understands.
constexpr uint32_t PORT_DB_TYPE_MASK = 0x103F;
// Room of the port summary: the driver's header and 255 entries.
constexpr uint32_t SUMMARY_ENTRIES = 255;
constexpr uint32_t SUMMARY_BYTES = sizeof(EXT_DEVICEDATA) + SUMMARY_ENTRIES * sizeof(EXT_DEVICEDATAENTRY);
// An entry whose control flags have this bit carries a port ID of its own.
constexpr uint8_t CONTROL_FLAG_NO_LOOP = 0x8;

enum class which { scsi, nvme, none };

// Where a discovered-device index points: its SCSI target, its NVMe controller
// or past the end.
which index_kind(const dvapi_priv_database *port, uint32_t index)
{
    if (index < port->scsi_target_count)
        return which::scsi;
    if (index < static_cast<uint64_t>(port->scsi_target_count) + port->nvme_controller_count)
        return which::nvme;
    return which::none;
}

template <typename Rec> std::unique_ptr<Rec> zeroed()
{
    return std::unique_ptr<Rec>(new (std::nothrow) Rec{});
}

// The congestion fields of a target of a jhxx/jkxx port; false when memory ran out.
bool fill_target_scm(DISCTARGETPROPERTY *p, dvapi_priv_database *port, const uint8_t wwpn[8])
{
    if (port->features & DV_FEAT_SCM) {
        auto scm = zeroed<dva_scm_target>();
        if (!scm)
            return false;
        std::memcpy(scm->wwpn, wwpn, sizeof scm->wwpn);
        uint32_t ext = DV_EXT_OK;
        if (dvapi_get_target_scm_stats(port->oshandle, port, scm.get(), &ext) != 0 || ext != DV_EXT_OK)
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetDiscTargetProperty: scm stats read failed. ext=", ext, 10);
        p->ScmCurrentEvents = static_cast<uint16_t>(scm->current_events);
        p->ScmLinkEventType = scm->link_integrity.event_type;
        p->ScmLinkEventThreshold = scm->link_integrity.event_threshold;
        p->ScmDeliveryReason = static_cast<uint16_t>(scm->delivery.delivery_reason);
        p->ScmPeerCongestionEventType = scm->peer_congestion.event_type;
        p->ScmPeerCongestionEventPeriod = scm->peer_congestion.event_period;
    }
    if (port->features & (DV_FEAT_SCM_V2 | DV_FEAT_SCM_V2_ALT)) {
        auto scm = zeroed<dva_scm_target_v2>();
        if (!scm)
            return false;
        std::memcpy(scm->wwpn, wwpn, sizeof scm->wwpn);
        uint32_t ext = DV_EXT_OK;
        if (dvapi_get_target_scm_stats_v2(port->oshandle, port, scm.get(), &ext) != 0 || ext != DV_EXT_OK)
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetDiscTargetProperty: scm v2 stats read failed. ext=", ext, 10);
        p->ScmCurrentState = scm->current_state;
        p->ScmSecsSinceLastEvent = scm->secs_since_last_event;
        p->ScmTgtLinkIntegrityEvents = (scm->scm_events >> 2) & 1;
        p->VirtualLaneState = scm->vl_state;
        p->IOThrottling = scm->io_throttling;
    }
    return true;
}

} // namespace

namespace {

// Asks the SCSI target or NVMe controller that an index names, in one
// numbering; past the end nothing is asked.
template <typename Rec, typename Scsi, typename Nvme>
dvapi_priv_database *query_by_index(const char *name, int Device, uint32_t index, const void *record, Rec &rec,
                                    SD_UINT32 *status, Scsi scsi, Nvme nvme)
{
    return dvsd_query(
        name, Device, record, dvsd_rule::a, status,
        [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) -> int32_t {
            switch (index_kind(p, index)) {
            case which::scsi: return scsi(p->oshandle, p, static_cast<uint16_t>(index), &rec, ext);
            case which::nvme: return nvme(p->oshandle, p, static_cast<uint16_t>(index), &rec, ext);
            case which::none: break;
            }
            return 0;
        },
        // Nothing asked leaves this and gives "Unknown error".
        DV_EXT_FAILED);
}

} // namespace

SD_UINT32 SDGetDiscPortProperty(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 DiscPortNum, SD_UINT32 GetType,
                                DISCPORTPROPERTY *pProperty)
{
    (void)HbaDevPortNum;
    (void)GetType;
    const char *name = "SDGetDiscPortProperty";
    EXT_DISC_PORT rec{};
    SD_UINT32 status = SDERR_SUCCESS;
    if (!query_by_index(name, Device, DiscPortNum, pProperty, rec, &status, dvapi_query_discport,
                        dvapi_query_nvme_discport))
        return status;
    DISCPORTPROPERTY *p = pProperty;
    std::memcpy(p->NodeWWN, rec.WWNN, sizeof p->NodeWWN);
    std::memcpy(p->PortWWN, rec.WWPN, sizeof p->PortWWN);
    std::memcpy(p->PortID, rec.Id + 1, 3);
    if (rec.Type == 1 || rec.Type == 2)
        p->PortType = static_cast<uint8_t>(rec.Type);
    p->BusNumber = rec.Bus;
    p->TargetID = rec.TargetId;
    p->PortState = static_cast<uint8_t>(rec.Status);
    p->LoopID = rec.LoopID;
    if (rec.TargetType == 1 || rec.TargetType == 2)
        p->TargetType = rec.TargetType;
    return dvsd_exiting(name, status);
}

SD_UINT32 SDGetDiscTargetProperty(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 DiscTargetNum, SD_UINT32 GetType,
                                  DISCTARGETPROPERTY *pProperty)
{
    (void)HbaDevPortNum;
    (void)GetType;
    const char *name = "SDGetDiscTargetProperty";
    EXT_DISC_TARGET rec{};
    SD_UINT32 status = SDERR_SUCCESS;
    dvapi_priv_database *port = query_by_index(name, Device, DiscTargetNum, pProperty, rec, &status,
                                               dvapi_query_disctgt, dvapi_query_nvme_disctgt);
    if (!port)
        return status;
    if ((rec.Status & TARGET_GONE) && !(rec.Status & TARGET_BACK))
        return dvsd_failed(name, Device, "target gone.", SDERR_DEVICE_NOT_FOUND);
    DISCTARGETPROPERTY *p = pProperty;
    std::memcpy(p->NodeWWN, rec.WWNN, sizeof p->NodeWWN);
    std::memcpy(p->PortWWN, rec.WWPN, sizeof p->PortWWN);
    std::memcpy(p->PortID, rec.Id + 1, 3);
    p->BusNumber = rec.Bus;
    p->TargetID = rec.TargetId;
    p->PortType = static_cast<uint8_t>(rec.Type);
    p->PortState = static_cast<uint8_t>(rec.Status);
    p->LoopID = rec.LoopID;
    if (rec.TargetType == 1 || rec.TargetType == 2)
        p->TargetType = rec.TargetType;
    if (dvsd_in_set(port, DV_SET_JHXX_JKXX) && !fill_target_scm(p, port, rec.WWPN))
        return dvsd_failed(name, Device, "mem allocation failed.", SDERR_OUT_OF_MEMORY);
    return dvsd_exiting(name, status);
}

SD_UINT32 SDGetPortDatabase(int Device, SD_UINT16 TypeMode, DEVICEINFO *pDeviceInfo, SD_UINT32 DeviceInfoSize)
{
    const char *name = "SDGetPortDatabase";
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // The capacity formula counts the declared entry: a buffer smaller than
    // the record would be written past its end.
    if (!pDeviceInfo || DeviceInfoSize < sizeof(DEVICEINFO))
        return dvsd_failed(name, Device, "buffer smaller than DEVICEINFO.", SDERR_INVALID_PARAMETER);
    // The summary record with room for its 255 entries, zeroed.
    struct summary_free {
        void operator()(EXT_DEVICEDATA *p) const { ::operator delete(p); }
    };
    void *mem = ::operator new(SUMMARY_BYTES, std::nothrow);
    if (!mem)
        return dvsd_failed(name, Device, "mem allocation failed.", SDERR_OUT_OF_MEMORY);
    std::memset(mem, 0, SUMMARY_BYTES);
    std::unique_ptr<EXT_DEVICEDATA, summary_free> summary(static_cast<EXT_DEVICEDATA *>(mem));
    uint32_t type = TypeMode & PORT_DB_TYPE_MASK;
    uint32_t ext = DV_EXT_OK, detail = 0;
    errno = 0;
    int32_t rc = dvapi_get_port_summary(port->oshandle, port, &type, summary.get(), SUMMARY_BYTES, &ext, &detail);
    dvsd_outcome o = dvsd_rule_b(rc, errno, ext, detail);
    if (!o.copy)
        return dvsd_failed(name, Device, "port summary failed.", o.status);

    // Never more entries than the summary has room for, whatever its count says.
    const uint32_t available = std::min(summary->ReturnListEntryCount, SUMMARY_ENTRIES);
    const uint32_t capacity =
        static_cast<uint32_t>((DeviceInfoSize - sizeof(DEVICEINFO)) / sizeof(DEVICEINFOENTRY) + 1);
    pDeviceInfo->TotalDevices = summary->TotalDevices;
    pDeviceInfo->ReturnListEntryCount = 0;
    for (uint32_t i = 0; i < available && pDeviceInfo->ReturnListEntryCount < capacity; i++) {
        const EXT_DEVICEDATAENTRY &e = summary->EntryList[i];
        DEVICEINFOENTRY &d = pDeviceInfo->EntryList[pDeviceInfo->ReturnListEntryCount];
        d.DeviceFlags = e.DeviceFlags;
        std::memcpy(d.NodeWWN, e.NodeWWN, sizeof d.NodeWWN);
        std::memcpy(d.PortWWN, e.PortWWN, sizeof d.PortWWN);
        std::memcpy(d.PortID, e.PortID, sizeof d.PortID);
        d.LoopID = e.LoopID;
        d.BaseLunNumber = e.BaseLunNumber;
        d.ControlFlags = e.ControlFlags;
        // A loop device that reports no port ID gets its loop ID's AL_PA.
        if (!(e.ControlFlags & CONTROL_FLAG_NO_LOOP) && e.LoopID <= DV_MAX_LOOP_ID && d.PortID[0] == 0 &&
            d.PortID[1] == 0 && d.PortID[2] == 0)
            d.PortID[2] = alpa_table[e.LoopID];
        d.TargetAddress.BusNumber = e.TargetAddress.Bus;
        d.TargetAddress.TargetID = e.TargetAddress.Target;
        d.TargetAddress.LUN = e.TargetAddress.Lun;
        pDeviceInfo->ReturnListEntryCount++;
    }
    if (pDeviceInfo->ReturnListEntryCount < pDeviceInfo->TotalDevices)
        return dvsd_failed(name, Device, "buffer too small.", SDERR_BUFFER_TOO_SMALL);
    return dvsd_exiting(name, SDERR_SUCCESS);
}

// ---------------------------------------------------------------------------
// OS device names

uint32_t dvapi_get_tgt_osdevname(dvapi_priv_database *port, uint8_t *devname, uint16_t tgt_id, uint16_t lun)
{
    return static_cast<uint32_t>(dvsysfs_get_devname(port, tgt_id, lun, devname));
}

SD_UINT32 dva_get_os_device_name_by_handle(int Device, SD_UINT16 TargetId, SD_UINT16 Lun, SD_PINT8 devname)
{
    const char *name = "dva_get_os_device_name_by_handle";
    if (!devname)
        return SDERR_INVALID_PARAMETER;
    devname[0] = 0;
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    if (dvapi_get_tgt_osdevname(port, reinterpret_cast<uint8_t *>(devname), TargetId, Lun) != 0)
        return dvsd_failed(name, Device, "no device name.", SDERR_DEVICE_NOT_FOUND);
    return dvsd_exiting(name, SDERR_SUCCESS);
}
