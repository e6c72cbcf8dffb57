// The public adapter, port, chip and statistics queries: each turns the handle
// into its port record, asks the driver through the query wrapper and copies
// the answer field by field into the caller's record.
#include "sdmapi/dv_sdapi.h"

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sd_query_int.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_vendor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>


// ---------------------------------------------------------------------------
// The frame shared with the discovered-device calls

void dvsd_entered(const char *name, int Device)
{
    // Traces only when the flow or API debug bit is on, printing the call's name and then the
    // handle as a number.
    if (dv_debug & (DV_DBG_FLOW | DV_DBG_API)) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(": entered. handle=", static_cast<uint32_t>(Device), 10, 1);
    }
}

// Hands the status back unchanged, so a caller can trace its exit and return in one statement; the
// status is printed in base 16, the handle in dvsd_entered in base 10.
SD_UINT32 dvsd_exiting(const char *name, SD_UINT32 status)
{
    if (dv_debug & (DV_DBG_FLOW | DV_DBG_API)) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(": exiting. status=", status, 16, 1);
    }
    return status;
}

// Returns the status it was given, so each failure path is a single return; it traces under the
// error or API bits, not the flow bit, so failures show without flow tracing.
SD_UINT32 dvsd_failed(const char *name, int Device, const char *text, SD_UINT32 status)
{
    if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print("(", static_cast<uint32_t>(Device), 10, 0);
        dvdbg_print("): ", 0, 0, 0);
        dvdbg_print(text, 0, 0, 0);
        dvdbg_print(" status=", status, 16, 1);
    }
    return status;
}

// A null result means check_handle refused the handle; callers turn that into SDERR_INVALID_HANDLE
// themselves. A caller that has already traced its entry passes false for trace_entry so the
// entered line is not printed twice, as SDGetCnaPortData does.
dvapi_priv_database *dvsd_port(const char *name, int Device, bool trace_entry)
{
    if (trace_entry)
        dvsd_entered(name, Device);
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port && (dv_debug & (DV_DBG_ERR | DV_DBG_API))) {
        dvdbg_print(name, 0, 0, 0);
        dvdbg_print(": check_handle failed. handle=", static_cast<uint32_t>(Device), 10, 1);
    }
    return port;
}

// ext is checked first, so a driver status beats rc and errno. Overrun and underrun are not
// failures here and reach SDXlateSDMErr, so a successful copy can still carry a translated overrun
// or underrun status. A negative rc returns errno itself as the status, for example rc -1 with
// errno 5 gives 5, or SDERR_UNKNOWN when errno is 0.
dvsd_outcome dvsd_rule_a(int32_t rc, int err, uint32_t ext)
{
    if (ext != DV_EXT_OK && ext != DV_EXT_DATA_OVERRUN && ext != DV_EXT_DATA_UNDERRUN)
        return {false, dv_failure_status(ext, 0)};
    if (rc < 0)
        return {false, err ? static_cast<SD_UINT32>(err) : SDERR_UNKNOWN};
    if (rc != 0)
        return {false, SDERR_UNKNOWN};
    return {true, SDXlateSDMErr(ext, 0)};
}

// Stricter than rule a: any ext other than OK fails, with detail passed on to dv_failure_status,
// and a success always reports SDERR_SUCCESS.
dvsd_outcome dvsd_rule_b(int32_t rc, int err, uint32_t ext, uint32_t detail)
{
    if (ext != DV_EXT_OK)
        return {false, dv_failure_status(ext, detail)};
    if (rc < 0)
        return {false, err ? static_cast<SD_UINT32>(err) : SDERR_UNKNOWN};
    if (rc != 0)
        return {false, SDERR_UNKNOWN};
    return {true, SDERR_SUCCESS};
}

// A port without phy_info is in no set, so every feature gated on a set is skipped for it.
bool dvsd_in_set(const dvapi_priv_database *port, dv_id_set set)
{
    return port->phy_info && dv_id_in_set(set, port->phy_info->device_id);
}

namespace {

// A zeroed driver record for one call.
template <typename Rec> std::unique_ptr<Rec> zeroed()
{
    // The nothrow new returns null on exhausted memory instead of throwing; Rec{}
    // value-initializes the record, so any field the driver leaves alone reads as zero.
    return std::unique_ptr<Rec>(new (std::nothrow) Rec{});
}

// Runs one wrapper with errno cleared and captured right after it.
struct call_result {
    // The wrapper's return code.
    int32_t rc;
    // errno as it stood right after the wrapper returned, before any trace call could change it.
    int err;
};
template <typename Fn> call_result run(Fn fn)
{
    // Cleared first so that a nonzero err can only have come from this call.
    errno = 0;
    int32_t rc = fn();
    return {rc, errno};
}

// The first n bytes of a driver text, as a byte copy.
template <size_t N, size_t M> void copy_bytes(char (&dst)[N], const uint8_t (&src)[M])
{
    // Fails to compile unless the source holds at least N bytes; exactly N bytes are copied and no
    // terminator is added.
    static_assert(N <= M);
    std::memcpy(dst, src, N);
}

// "%s" into a field with a byte limit: at most limit - 1 bytes of the source
// (which need not be terminated within its own size) and a terminator.
void put_text(char *dst, size_t limit, const char *src, size_t src_size)
{
    // Expects limit to be at least 1. Example: a 20-character model with limit 16 gives n =
    // min(20, 15) = 15, then dst[15] = 0.
    size_t n = std::min(strnlen(src, src_size), limit - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

bool any_set(const uint8_t *bytes, size_t n)
{
    // An empty range (n = 0) counts as unset.
    return std::any_of(bytes, bytes + n, [](uint8_t b) { return b != 0; });
}

// Whether a driver text (not necessarily terminated) holds `needle`.
bool text_has(const uint8_t *text, size_t size, const char *needle)
{
    // strnlen stops at size, so an unterminated text is never read past its field.
    std::string_view t(reinterpret_cast<const char *>(text), strnlen(reinterpret_cast<const char *>(text), size));
    return t.find(needle) != std::string_view::npos;
}

// The serial number comes from the port's discovery data, not from the driver's node record, and
// is left untouched when phy_info is absent.
void fill_node(DEVICENODEPROPERTY *p, const EXT_HBA_NODE &n, const dvapi_priv_database *port)
{
    std::memcpy(p->WWN, n.WWNN, sizeof p->WWN);
    copy_bytes(p->Manufacturer, n.Manufacturer);
    // The model is cut to 15 characters; bytes 16 to 31 stay as they were.
    put_text(p->Model, 16, reinterpret_cast<const char *>(n.Model), sizeof n.Model);
    if (port->phy_info)
        put_text(reinterpret_cast<char *>(p->SerialNumber), sizeof p->SerialNumber, port->phy_info->serial_num,
                 sizeof port->phy_info->serial_num);
    copy_bytes(p->DriverVersion, n.DriverVersion);
    copy_bytes(p->FirmwareVersion, n.FWVersion);
    copy_bytes(p->OptionRomVersion, n.OptRomVersion);
    // A physical interface always reports one port; any other interface type reports the driver's
    // PortCount.
    p->NumberOfPorts = n.InterfaceType == DV_PORT_PHYSICAL ? 1 : n.PortCount;
    p->InterfaceType = n.InterfaceType;
    p->DriverAttributes = n.DriverAttr;
    p->FirmwareAttributes = n.FWAttr;
    std::memcpy(p->BIFwVersion, n.BIFwVersion, 4);
    std::memcpy(p->BIEfiVersion, n.BIEfiVersion, 4);
    std::memcpy(p->BIFCodeVersion, n.BIFCodeVersion, 4);
    // Validity is judged here from the versions themselves, never taken from
    // the driver's own bits.
    if (any_set(n.BIFwVersion, 4))
        p->BIValid |= BIVALID_FW;
    // Only the first two EFI bytes and the first three FCode bytes decide validity, although four
    // bytes of each are copied above.
    if (any_set(n.BIEfiVersion, 2))
        p->BIValid |= BIVALID_EFI;
    if (any_set(n.BIFCodeVersion, 3))
        p->BIValid |= BIVALID_FCODE;
    // An option ROM text holding "0.00" anywhere is treated as absent; an empty text has no match
    // and so sets the BIOS bit.
    if (!text_has(n.OptRomVersion, sizeof n.OptRomVersion, "0.00"))
        p->BIValid |= BIVALID_BIOS;
}

// Driver state 0 maps to 1, 1 to 2 and 2 to 3; any other value maps to 2, the same as driver state
// 1.
uint8_t public_port_state(uint16_t state)
{
    switch (state) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 2;
    }
}

// Type and Mode are copied only when they are 1 or 2, so any other value leaves the caller's field
// as it was.
void fill_port(DEVICEPORTPROPERTY *p, const EXT_HBA_PORT &hp)
{
    std::memcpy(p->WWN, hp.WWPN, sizeof p->WWN);
    // Byte 0 of the driver's Id is skipped; bytes 1 to 3 form the three-byte port ID.
    std::memcpy(p->PortID, hp.Id + 1, 3);
    if (hp.Type == 1 || hp.Type == 2)
        p->PortType = static_cast<uint8_t>(hp.Type);
    p->PortState = public_port_state(hp.State);
    if (hp.Mode == 1 || hp.Mode == 2)
        p->ConnectionMode = static_cast<uint8_t>(hp.Mode);
    p->DiscPortCount = hp.DiscPortCount;
    p->DiscTargetCount = hp.DiscTargetCount;
    p->PortSpeed = hp.PortSpeed;
    p->LinkState1 = hp.LinkState1;
    p->LinkState2 = hp.LinkState2;
    p->LinkState3 = hp.LinkState3;
    p->LinkState6 = hp.LinkState6;
}

// The congestion fields of a jhxx/jkxx port; false when memory ran out.
bool fill_port_scm(DEVICEPORTPROPERTY *p, dvapi_priv_database *port)
{
    // Both blocks can run for one port; the first block runs before the second so that the second
    // can overwrite the shared fabric connection flags.
    if (port->features & DV_FEAT_SCM) {
        auto scm = zeroed<dva_scm_port>();
        if (!scm)
            return false;
        uint32_t ext = DV_EXT_OK;
        // A failed read leaves the zeroed values.
        if (dvapi_get_port_scm_stats(port->oshandle, port, scm.get(), &ext) != 0 || ext != DV_EXT_OK) {
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetHbaDevicePortProperty: scm stats read failed. ext=", ext, 10);
            *scm = dva_scm_port{};
        }
        p->ScmCurrentEvents = static_cast<uint16_t>(scm->current_events);
        p->ScmLinkEventType = scm->link_integrity.event_type;
        p->ScmLinkEventThreshold = scm->link_integrity.event_threshold;
        p->ScmDeliveryReason = static_cast<uint16_t>(scm->delivery.delivery_reason);
        p->ScmCongestionEventType = scm->congestion.event_type;
        p->ScmCongestionEventPeriod = scm->congestion.event_period;
        p->ScmCongestionSeverity = scm->congestion.severity;
        p->ScmFabricConnectionFlags = scm->scm_fabric_connection_flags;
    }
    if (port->features & (DV_FEAT_SCM_V2 | DV_FEAT_SCM_V2_ALT)) {
        auto scm = zeroed<dva_scm_port_v2>();
        if (!scm)
            return false;
        uint32_t ext = DV_EXT_OK;
        if (dvapi_get_port_scm_stats_v2(port->oshandle, port, scm.get(), &ext) != 0 || ext != DV_EXT_OK) {
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetHbaDevicePortProperty: scm v2 stats read failed. ext=", ext, 10);
            *scm = dva_scm_port_v2{};
        }
        // The second record's flags win over the first's.
        p->ScmFabricConnectionFlags = scm->scm_fabric_connection_flags;
        p->ScmCurrentState = scm->current_state;
        p->ScmSecsSinceLastEvent = scm->secs_since_last_event;
        // Bit 2 of scm_events is the link-integrity flag and bit 1 the delivery-notification flag;
        // scm_events = 6 sets both to 1.
        p->ScmLinkIntegrityEvents = (scm->scm_events >> 2) & 1;
        p->ScmDeliveryNotificationEvents = (scm->scm_events >> 1) & 1;
        p->VirtualLaneMode = scm->vl_mode;
        p->IOThrottling = scm->io_throttling;
    }
    return true;
}

// Only the counters are written; the congestion fields are left to SDGetStatistics.
void fill_statistics(STATISTICS *s, const EXT_HBA_PORT_STAT &d)
{
    s->ControllerErrorCount = d.ControllerErrorCount;
    s->DeviceErrorCount = d.DeviceErrorCount;
    s->IOCount = d.TotalIoCount;
    s->MegabyteCount = d.TotalMBytes;
    s->LipResetCount = d.TotalLipResets;
    s->LinkFailureCount = d.TotalLinkFailures;
    s->LossOfSyncCount = d.TotalLossOfSync;
    s->LossOfSignalCount = d.TotalLossOfSignals;
    s->PrimitiveSeqProtocolErrorCount = d.PrimitiveSeqProtocolErrorCount;
    s->InvalidTransmissionWordCount = d.InvalidTransmissionWordCount;
    s->InvalidCRCCount = d.InvalidCRCCount;
}

} // namespace

// ---------------------------------------------------------------------------
// Node, port, chip, driver and firmware

SD_UINT32 SDGetHbaDeviceNodeProperty(int Device, DEVICENODEPROPERTY *pProperty)
{
    const char *name = "SDGetHbaDeviceNodeProperty";
    EXT_HBA_NODE node{};
    SD_UINT32 status = SDERR_SUCCESS;
    // A null port means the handle or the query failed, and status then holds what to return; on
    // success the lambda has filled node through its reference capture.
    dvapi_priv_database *port =
        dvsd_query(name, Device, pProperty, dvsd_rule::a, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) {
            return dvapi_query_hbanode(p->oshandle, p, &node, ext);
        });
    if (!port)
        return status;

    // Ioctl ports of these chips do not report their boot-code versions: read
    // them from flash, a virtual port through its physical port.
    if (!(port->features & DV_FEAT_SYSFS) && dvsd_in_set(port, DV_SET_FLASH_VERSION_LIST)) {
        // A virtual port with a parent reads flash through the parent; a virtual port without one
        // falls back to itself.
        dvapi_priv_database *owner = node.InterfaceType == DV_PORT_VIRTUAL && port->parent ? port->parent : port;
        // Its result is not checked, so node goes on to fill_node whatever this read did.
        dvapi_read_flash_versions(owner->oshandle, owner, &node);
    }
    // Called after the flash read so that the versions read from flash are the ones copied out.
    fill_node(pProperty, node, port);

    if (dvsd_in_set(port, DV_SET_JHXX_JKXX)) {
        std::memcpy(pProperty->MpiFwVersion, node.BIMpiFwVersion, 4);
        std::memcpy(pProperty->PepFwVersion, node.BIPepFwVersion, 4);
        // The flash versions are read through the process-wide region table,
        // which must hold this adapter's table first.
        SD_UINT32 layout = SDGetOptionRomLayout(Device, 0, nullptr);
        // A layout failure ends the call with that status even though the node fields are already
        // written.
        if (layout != SDERR_SUCCESS)
            return dvsd_failed(name, Device, "option rom layout failed.", layout);
        // Its result is not checked; the MPI and PEP validity bits below depend only on whether
        // any of the returned bytes are nonzero.
        dvapi_get_flash_mpi_pep_versions(port->oshandle, port, pProperty->BIMpiFwVersion,
                                         pProperty->BIPepFwVersion);
        if (any_set(pProperty->BIMpiFwVersion, 4))
            pProperty->BIValid |= BIVALID_MPI;
        if (any_set(pProperty->BIPepFwVersion, 4))
            pProperty->BIValid |= BIVALID_PEP;
    }
    // status is the query's rule-a outcome, so it can be a translated overrun or underrun rather
    // than SDERR_SUCCESS.
    return dvsd_exiting(name, status);
}

SD_UINT32 SDGetHbaDevicePortProperty(int Device, SD_UINT16 HbaDevPortNum, DEVICEPORTPROPERTY *pProperty)
{
    (void)HbaDevPortNum;
    const char *name = "SDGetHbaDevicePortProperty";
    EXT_HBA_PORT hp{};
    SD_UINT32 status = SDERR_SUCCESS;
    dvapi_priv_database *port =
        dvsd_query(name, Device, pProperty, dvsd_rule::a, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) {
            return dvapi_query_hbaport(p->oshandle, p, &hp, ext);
        });
    if (!port)
        return status;
    fill_port(pProperty, hp);

    // The supported speeds come from the fc_host attribute of any port; its
    // outcome is the call's (no physical path: "Device not found").
    uint32_t speeds = 0;
    // Starts as not found, so if the sysfs call leaves it untouched the call reports "Device not
    // found".
    uint32_t speed_ext = DV_EXT_NOT_FOUND;
    dvsysfs_get_hbaport_supported_speeds(port, &speeds, &speed_ext);
    if (speed_ext == DV_EXT_OK)
        pProperty->SupportedSpeed = static_cast<uint8_t>(speeds);
    // Replaces the query's status: from here on the speed lookup decides what the call returns.
    status = SDXlateSDMErr(speed_ext, 0);

    if (dvsd_in_set(port, DV_SET_JHXX_JKXX) && !fill_port_scm(pProperty, port))
        return dvsd_failed(name, Device, "mem allocation failed.", SDERR_OUT_OF_MEMORY);
    return dvsd_exiting(name, status);
}

SD_UINT32 SDGetHbaDeviceChipProperty(int Device, CHIPPROPERTY *pProperty)
{
    const char *name = "SDGetHbaDeviceChipProperty";
    EXT_CHIP chip{};
    SD_UINT32 status = SDERR_SUCCESS;
    // Rule b, so any driver ext other than OK fails the call.
    dvapi_priv_database *port =
        dvsd_query(name, Device, pProperty, dvsd_rule::b, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) {
            return dvapi_query_chip(p->oshandle, p, &chip, ext);
        });
    if (!port)
        return status;
    CHIPPROPERTY *p = pProperty;
    p->VendorID = chip.VendorId;
    p->DeviceID = chip.DeviceId;
    p->SubVendorID = chip.SubVendorId;
    p->SubSystemID = chip.SubSystemId;
    p->PciBusNumber = chip.PciBusNumber;
    // The public slot number carries the driver's combined device and function value.
    p->PciSlotNumber = chip.PciDevFunc;
    p->IoAddress = chip.IoAddr;
    p->IoAddressLength = chip.IoAddrLen;
    p->MemoryAddress = chip.MemAddr;
    p->MemoryAddressLength = chip.MemAddrLen;
    p->ChipType = chip.ChipType;
    p->InterruptLevel = chip.InterruptLevel;
    std::memcpy(p->OutMbx, chip.OutMbx, sizeof p->OutMbx);
    p->DomainNr = chip.DomainNr;
    p->PcieLinkCap = static_cast<uint16_t>(chip.PcieLinkCap);
    p->PcieLinkStat = chip.PcieLinkStat;
    // Without phy_info the caller's PortNumber stays as it was.
    if (port->phy_info)
        p->PortNumber = port->phy_info->port_number;
    return dvsd_exiting(name, SDERR_SUCCESS);
}

SD_UINT32 SDGetHbaDeviceDriverProperty(int Device, DRIVERPROPERTY *pProperty)
{
    const char *name = "SDGetHbaDeviceDriverProperty";
    EXT_DRIVER drv{};
    SD_UINT32 status = SDERR_SUCCESS;
    // The port pointer is not kept, since nothing after the query needs it.
    if (!dvsd_query(name, Device, pProperty, dvsd_rule::b, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) {
            return dvapi_query_driver(p->oshandle, p, &drv, ext);
        }))
        return status;
    DRIVERPROPERTY *p = pProperty;
    std::memcpy(p->Version, drv.Version, sizeof p->Version);
    p->NumberOfBus = drv.NumOfBus;
    p->TargetsPerBus = drv.TargetsPerBus;
    p->LunsPerTarget = drv.LunsPerTarget;
    p->MaximumTransferLen = drv.MaxTransferLen;
    p->MaximumDataSegments = drv.MaxDataSegments;
    p->DmaBitAddresses = drv.DmaBitAddresses;
    p->IoMapType = drv.IoMapType;
    p->Attributes = drv.Attrib;
    std::memcpy(p->InternalFlags, drv.InternalFlags, sizeof p->InternalFlags);
    p->ExtAttributes = drv.ExtAttributes;
    return dvsd_exiting(name, SDERR_SUCCESS);
}

SD_UINT32 SDGetHbaDeviceFirmwareProperty(int Device, FIRMWAREPROPERTY *pProperty)
{
    const char *name = "SDGetHbaDeviceFirmwareProperty";
    EXT_FW fw{};
    SD_UINT32 status = SDERR_SUCCESS;
    dvapi_priv_database *port =
        dvsd_query(name, Device, pProperty, dvsd_rule::b, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *) {
            return dvapi_query_fw(p->oshandle, p, &fw, ext);
        });
    if (!port)
        return status;
    // Only three version bytes are copied.
    std::memcpy(pProperty->Version, fw.Version, 3);
    // The running firmware's attributes as discovery read them, not the
    // firmware record's own word.
    const uint64_t attrs = port->phy_info ? port->phy_info->running_fw_attributes : 0;
    // The low 32 bits become Attributes and the high 32 bits AttributesExtended; for example
    // 0x0000000500000003 gives 3 and 5. A port without phy_info reports 0 for both.
    pProperty->Attributes = static_cast<uint32_t>(attrs);
    pProperty->AttributesExtended = static_cast<uint32_t>(attrs >> 32);
    return dvsd_exiting(name, SDERR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Statistics

SD_UINT32 SDGetStatistics(int Device, SD_UINT16 HbaDevPortNum, STATISTICS *pStatistics)
{
    (void)HbaDevPortNum;
    const char *name = "SDGetStatistics";
    EXT_HBA_PORT_STAT stats{};
    SD_UINT32 status = SDERR_SUCCESS;
    // Rule b with the detail word, so a driver failure is translated together with its detail.
    dvapi_priv_database *port = dvsd_query(
        name, Device, pStatistics, dvsd_rule::b, &status, [&](dvapi_priv_database *p, uint32_t *ext, uint32_t *detail) {
            return dvapi_get_statistics(p->oshandle, p, &stats, ext, detail);
        });
    if (!port)
        return status;
    fill_statistics(pStatistics, stats);
    // Only SCM-capable ports in the jhxx/jkxx set report congestion; for other ports the caller's
    // alarm and warning fields are left as they were.
    if ((port->features & DV_FEAT_SCM) && dvsd_in_set(port, DV_SET_JHXX_JKXX)) {
        auto scm = zeroed<dva_scm_port>();
        if (!scm)
            return dvsd_failed(name, Device, "mem allocation failed.", SDERR_OUT_OF_MEMORY);
        uint32_t scm_ext = DV_EXT_OK;
        // A failed read still succeeds the call, with alarm and warning reported as zero.
        if (dvapi_get_port_scm_stats(port->oshandle, port, scm.get(), &scm_ext) != 0 || scm_ext != DV_EXT_OK) {
            dvtrace(DV_DBG_ERR | DV_DBG_API, "SDGetStatistics: scm stats read failed. ext=", scm_ext, 10);
            *scm = dva_scm_port{};
        }
        pStatistics->CongestionAlarm = scm->scm_congestion_alarm;
        pStatistics->CongestionWarning = scm->scm_congestion_warning;
    }
    return dvsd_exiting(name, SDERR_SUCCESS);
}

SD_UINT32 SDGetStatisticsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                            STATISTICS *pStatistics)
{
    (void)HbaDevPortNum;
    const char *name = "SDGetStatisticsFC";
    // The handle is checked before the arguments, so a bad handle wins over a null pointer.
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Only addressing by port WWN is accepted.
    if (!pTargetAddr || !pStatistics || pTargetAddr->AddressType != SD_ADDRESS_PORT_WWN)
        return dvsd_failed(name, Device, "invalid address.", SDERR_INVALID_PARAMETER);
    // Only traced: the statistics query below still runs for an NVMe controller's name.
    if (dvapi_is_nvme_target(port, pTargetAddr->AddressUsing.PortWWN))
        dvtrace(DV_DBG_FLOW | DV_DBG_API, "SDGetStatisticsFC: the port name is an NVMe controller's.");
    EXT_DEST_ADDR dest{};
    std::memcpy(dest.DestAddr.WWPN, pTargetAddr->AddressUsing.PortWWN, sizeof dest.DestAddr.WWPN);
    dest.DestType = pTargetAddr->AddressType;
    // Statistics are per port, so LUN 0 is always sent.
    dest.Lun = 0;
    EXT_HBA_PORT_STAT stats{};
    uint32_t ext = DV_EXT_OK, detail = 0;
    // Cleared so that rule b's errno can only have come from this call.
    errno = 0;
    int32_t rc = dvapi_get_port_statistics(port->oshandle, port, &dest, &stats, &ext, &detail);
    dvsd_outcome o = dvsd_rule_b(rc, errno, ext, detail);
    if (!o.copy)
        return dvsd_failed(name, Device, "port statistics query failed.", o.status);
    fill_statistics(pStatistics, stats);
    return dvsd_exiting(name, SDERR_SUCCESS);
}

SD_UINT32 SDGetPortStatisticsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                                STATISTICS *pStatistics)
{
    // Identical behaviour, including traces under the name SDGetStatisticsFC.
    return SDGetStatisticsFC(Device, HbaDevPortNum, pTargetAddr, pStatistics);
}

SD_UINT32 SDResetStatistics(int Device, SD_UINT16 HbaDevPortNum)
{
    (void)HbaDevPortNum;
    const char *name = "SDResetStatistics";
    dvapi_priv_database *port = dvsd_port(name, Device);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Resetting needs the sysfs driver; an ioctl port is refused before the chip is looked at.
    if (!(port->features & DV_FEAT_SYSFS)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "SDResetStatistics: Not supported for IOCTL driver.");
        return SDERR_NOT_SUPPORTED;
    }
    if (dvsd_in_set(port, DV_SET_OLDER))
        return dvsd_failed(name, Device, "not supported for this chip.", SDERR_NOT_SUPPORTED);
    uint32_t ext = DV_EXT_OK;
    // ext is checked before rc, so a driver status outranks the return code.
    int32_t rc = dvapi_reset_stats(port, &ext);
    if (ext != DV_EXT_OK)
        return dvsd_failed(name, Device, "reset failed.", dv_failure_status(ext, 0));
    if (rc != 0)
        return dvsd_failed(name, Device, "reset failed.", SDERR_UNKNOWN);
    return dvsd_exiting(name, SDERR_SUCCESS);
}

// ---------------------------------------------------------------------------
// Converged-port data

namespace {

// The most DCBX bytes one call can return.
constexpr uint32_t DCBX_SCRATCH = 4096;
// The smallest caller buffer the DCBX operation accepts; a smaller one is told this size.
constexpr uint32_t DCBX_MIN = 64;
constexpr uint16_t FABRIC_PARAM_VALID = 0x200;
constexpr uint16_t FABRIC_PARAM_DEFAULT = 0x8000;

// Operation 1: the converged port's VLAN, MAC and fabric parameter.
dvsd_outcome cna_identity(dvapi_priv_database *port, uint8_t *data, uint32_t size)
{
    // The size must match exactly; larger buffers are refused as well.
    if (size != sizeof(CNAPORTPROPERTY))
        return {false, SDERR_INVALID_PARAMETER};
    EXT_CNA_PORT cna{};
    uint32_t ext = DV_EXT_OK;
    call_result r = run([&] { return dvapi_query_cnaport(port->oshandle, port, &cna, &ext); });
    dvsd_outcome o = dvsd_rule_a(r.rc, r.err, ext);
    if (!o.copy)
        return o;
    // The caller's bytes are a CNAPORTPROPERTY: fill it in place through a copy.
    CNAPORTPROPERTY p;
    // The caller's bytes are copied into a local record first, so fields the driver does not
    // supply keep the caller's values.
    std::memcpy(&p, data, sizeof p);
    p.VLanId = cna.VLanId;
    std::memcpy(p.VNPortMACAddress, cna.VNPortMACAddress, sizeof p.VNPortMACAddress);
    if (!(cna.FabricParam & FABRIC_PARAM_VALID))
        p.FabricParam = FABRIC_PARAM_DEFAULT;
    std::memcpy(data, &p, sizeof p);
    return o;
}

// Operation 2: the DCBX parameter block, at most what the caller's buffer and
// the 4096-byte scratch hold.
dvsd_outcome cna_dcbx(dvapi_priv_database *port, uint8_t *data, uint32_t *size)
{
    // On a short buffer *size returns the minimum, so the caller can retry with 64 bytes.
    if (*size < DCBX_MIN) {
        *size = DCBX_MIN;
        return {false, SDERR_BUFFER_TOO_SMALL};
    }
    std::unique_ptr<uint8_t[]> scratch(new (std::nothrow) uint8_t[DCBX_SCRATCH]());
    if (!scratch)
        return {false, SDERR_OUT_OF_MEMORY};
    // The driver is told the scratch's size at most, never the caller's larger one.
    uint32_t len = std::min(*size, DCBX_SCRATCH);
    uint32_t ext = DV_EXT_OK;
    call_result r = run([&] { return dvapi_get_dcbx_param(port->oshandle, port, scratch.get(), &len, &ext); });
    dvsd_outcome o = dvsd_rule_a(r.rc, r.err, ext);
    if (!o.copy)
        return o;
    // Capped by the driver's reported length, the caller's size and the scratch. Example: *size
    // 100 and a reported len of 200 copy 100 bytes, and *size becomes 100.
    uint32_t n = std::min({len, *size, DCBX_SCRATCH});
    std::memcpy(data, scratch.get(), n);
    *size = n;
    return o;
}

// Operation 3: the component versions, 24 bytes per valid version.
dvsd_outcome cna_region_versions(dvapi_priv_database *port, uint8_t *data, uint32_t *size)
{
    // One version per set bit of fcoe_valid. Example: three bits set need the header up to
    // RegionVersion plus three REGIONVERSION records.
    const uint32_t n = port->phy_info ? dvapi_get_number_of_bits_set(port->phy_info->fcoe_valid) : 0;
    const uint32_t needed = offsetof(ADAPTERREGIONVERSION, RegionVersion) + sizeof(REGIONVERSION) * n;
    // On a short buffer *size returns the full size needed, so the caller can size its retry.
    if (*size < needed) {
        *size = needed;
        return {false, SDERR_BUFFER_TOO_SMALL};
    }
    // A scratch of the caller's size, in whole records so that it holds at
    // least the one entry the record declares.
    const size_t records =
        (std::max<size_t>(*size, 1) + sizeof(EXT_ADAPTERREGIONVERSION) - 1) / sizeof(EXT_ADAPTERREGIONVERSION);
    // Rounds up to whole records. Example: a caller size of 2*S + 1, where S is the record size,
    // gives 3 records; a size of 0 still gives 1.
    std::unique_ptr<EXT_ADAPTERREGIONVERSION[]> scratch(new (std::nothrow) EXT_ADAPTERREGIONVERSION[records]());
    // A missing phy_info fails with SDERR_UNKNOWN only after allocation; an allocation failure
    // reports out of memory.
    if (!scratch || !port->phy_info)
        return {false, scratch ? SDERR_UNKNOWN : SDERR_OUT_OF_MEMORY};
    uint32_t ext = DV_EXT_OK;
    int32_t rc = static_cast<int32_t>(dvapi_copy_fcoe_versions(
        port->phy_info, scratch.get(), static_cast<uint32_t>(records * sizeof(EXT_ADAPTERREGIONVERSION)), &ext));
    // errno is not consulted here: 0 is passed, so a negative rc gives SDERR_UNKNOWN.
    dvsd_outcome o = dvsd_rule_a(rc, 0, ext);
    if (o.copy)
        std::memcpy(data, scratch.get(), *size);
    return o;
}

} // namespace

// The entry is traced once here, which is why dvsd_port is called with tracing off; the pointers
// are checked before the handle.
SD_UINT32 SDGetCnaPortData(int Device, SD_UINT16 CnaDevPortNum, SD_UINT32 Operation, SD_PUINT8 pCnaPortData,
                           SD_PUINT32 pCnaPortDataSize)
{
    (void)CnaDevPortNum;
    const char *name = "SDGetCnaPortData";
    dvsd_entered(name, Device);
    if (!pCnaPortData || !pCnaPortDataSize)
        return dvsd_failed(name, Device, "no data buffer.", SDERR_INVALID_PARAMETER);
    dvapi_priv_database *port = dvsd_port(name, Device, false);
    if (!port)
        return SDERR_INVALID_HANDLE;
    // Only ports in the converged set answer any of the three operations.
    if (!dvsd_in_set(port, DV_SET_CONVERGED_LIST))
        return dvsd_failed(name, Device, "not a converged port.", SDERR_NOT_SUPPORTED);
    // An operation number matching no case keeps this default and fails as an invalid parameter.
    dvsd_outcome o{false, SDERR_INVALID_PARAMETER};
    switch (Operation) {
    case SD_CNA_PORT_IDENTITY: o = cna_identity(port, pCnaPortData, *pCnaPortDataSize); break;
    case SD_CNA_DCBX_PARAMETERS: o = cna_dcbx(port, pCnaPortData, pCnaPortDataSize); break;
    case SD_CNA_REGION_VERSIONS: o = cna_region_versions(port, pCnaPortData, pCnaPortDataSize); break;
    default: break;
    }
    if (!o.copy)
        return dvsd_failed(name, Device, "failed.", o.status);
    // Data the driver over- or under-filled still counts as delivered here.
    if (o.status == SDERR_DATA_OVERRUN || o.status == SDERR_DATA_UNDERRUN)
        o.status = SDERR_SUCCESS;
    return dvsd_exiting(name, o.status);
}

// ---------------------------------------------------------------------------
// Entry points the API declares and does not serve: they look at nothing.

SD_UINT32 SDGetDriverParameters(int, SD_UINT16, DRIVERNVRAMPARAMS *)
{
    // Returns without looking at its arguments, as do the entry points that follow.
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetFirmWare(int, SD_UINT16, SD_UINT32, SD_PINT8)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetFirmWareParameter(int, SD_UINT16, SD_UINT32, SD_PUINT8)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetFlash(int, SD_UINT16, SD_UINT32, SD_PUINT8)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetFirmwareCode(int, SD_UINT16, SD_PUINT8, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDGetFirmwareParameters(int, SD_UINT16, FIRMWARENVRAMPARAMS *)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDMapScsiTargetToVolumes(SD_UINT16, TARGETINFORMATION *, SD_PINT8, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDMapVolumeToScsiTarget(SD_PINT8, SD_PUINT16, TARGETINFORMATION *)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDEnableDebugTrace(int *, SD_PINT8, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
SD_UINT32 SDSendElsRnid(int, FABRICADDRESS *, SD_UINT16, void *, SD_UINT32)
{
    return SDERR_NOT_SUPPORTED;
}
