// Building the ordered adapter list and the adapter entry list.
#include "common/src/shell/devicebuild.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/core/core_adapters.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/core/core_device.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/portstatus.h"
#include "common/src/shell/shellutil.h"
#include "sdmapi/dv_ids.h"

// This is the head of the sorted chain of copied records that SortAdapterList returns.
// BuildHBADevices makes the same records the members of the my-device list, so both share links,
// and a deletion from that list must move this head too.
SDMDevice *g_ZELKDeviceList = nullptr;

namespace {

// The supported-adapter list is read from OSSGetDirPath's directory, first as an encrypted file
// and then as a plain one.
constexpr const char *kAdapterList = "adapters.properties";

bool zero_wwn(const uint8_t *w) {
    static const uint8_t zero[8] = {};
    return std::memcmp(w, zero, 8) == 0;
}

// Copies only the five version strings. The WWNs, model and other node fields stay as they were.
void refresh_versions(SDMDevice *d, const DEVICENODEPROPERTY &fresh) {
    DEVICENODEPROPERTY &n = d->DeviceNodeProperty;
    std::memcpy(n.FirmwareVersion, fresh.FirmwareVersion, sizeof n.FirmwareVersion);
    std::memcpy(n.OptionRomVersion, fresh.OptionRomVersion, sizeof n.OptionRomVersion);
    std::memcpy(n.BIFwVersion, fresh.BIFwVersion, sizeof n.BIFwVersion);
    std::memcpy(n.BIEfiVersion, fresh.BIEfiVersion, sizeof n.BIEfiVersion);
    std::memcpy(n.BIFCodeVersion, fresh.BIFCodeVersion, sizeof n.BIFCodeVersion);
}

// The entry fields that physical and virtual ports fill alike.
void fill_common(AdapterEntry *e, SDMDevice *d) {
    e->Number = d->DeviceNumber;
    e->DeviceID = d->DeviceChipProperty.DeviceID;
    e->ChipType = d->DeviceChipProperty.ChipType;
    e->Handle = d->DeviceHandle;
    e->BeaconStatus = d->BeaconControlFlags;
    // NVRAMType is 1 for chip types up to 7 and 2 above.
    e->NVRAMType = CoreGetTRCType(d) < 8 ? 1 : 2;
    std::memcpy(e->WWNN, d->DeviceNodeProperty.WWN, 8);
    std::memcpy(e->WWPN, d->DevicePortProperty.WWN, 8);
    std::memcpy(e->PortID, d->DevicePortProperty.PortID, 3);
    GetStringWWN(e->WWNN, e->cNodeName, sizeof e->cNodeName);
    GetStringWWN(e->WWPN, e->cPortName, sizeof e->cPortName);
    // The copy is bounded by the source field's size, so an unterminated model is not read past
    // its end.
    std::snprintf(e->Model, sizeof e->Model, "%.*s", static_cast<int>(sizeof d->DeviceNodeProperty.Model),
                  d->DeviceNodeProperty.Model);
    e->PciBusNumber = static_cast<uint8_t>(d->DeviceChipProperty.PciBusNumber & 0xFF);
    // PciSlotNumber holds the PCI device in bits 3 to 7 and the function in bits 0 to 2. For
    // example, 0x1A gives device 3, function 2.
    e->PciDeviceNumber = static_cast<uint8_t>((d->DeviceChipProperty.PciSlotNumber >> 3) & 0x1F);
    e->PciFuncNumber = static_cast<uint8_t>(d->DeviceChipProperty.PciSlotNumber & 0x7);
    e->SubSystemID = d->DeviceChipProperty.SubSystemID;
    e->SubVendorID = d->DeviceChipProperty.SubVendorID;
    GetSerialNo(d, e->SerialNumber);
}

// The virtual ports of a port by id, read in one pass over the driver's
// slots: each id keeps the first slot that answers with it, as a search per
// id (FindVPortByVPortID) finds it, without asking all slots once per id.
// False when the port is not in the database.
bool vports_by_id(uint32_t deviceNumber, std::array<std::optional<VPORT_INFO>, ADAPTER_VPORT_SLOTS> &byId) {
    // Starts from the list's record for that number, so the driver handle is the one
    // FindVPortByVPortID would use.
    SDMDevice *d = FindSDMDeviceInSDMDeviceList(deviceNumber);
    if (!d) return false;
    for (uint32_t i = 0; i < ADAPTER_VPORT_SLOTS; ++i) {
        VPORT_INFO info{};
        // Ids at or above ADAPTER_VPORT_SLOTS are dropped. A later slot that reports an id already
        // seen is ignored, so the first slot keeps it.
        if (core_mgmt->vport_get_info(d->DeviceHandle, i, &info) == 0 && info.id < ADAPTER_VPORT_SLOTS &&
            !byId[info.id])
            byId[info.id] = info;
    }
    return true;
}

// FindVMwareVirtualPort's tests. A physical port with a port ID is searched;
// the cheap tests go first, as the serial number may cost a VPD read.
bool vmware_searchable(const SDMDevice *pDevice, const char *pPhysAdapterSN) {
    if (!pDevice || !pPhysAdapterSN || isVirtualPortHBA(pDevice)) return false;
    const uint8_t *pid = pDevice->DevicePortProperty.PortID;
    // A port whose three port-ID bytes are all zero is not searched.
    return pid[0] != 0 || pid[1] != 0 || pid[2] != 0;
}

bool vmware_weighs(const SDMDevice *v, const SDMDevice *pDevice) {
    // Only the first port-ID byte is compared. The physical port itself is excluded by its device
    // number.
    return isVirtualPortHBA(v) && v->DevicePortProperty.PortID[0] == pDevice->DevicePortProperty.PortID[0] &&
           v->DeviceNumber != pDevice->DeviceNumber;
}

bool vmware_serial_matches(const SDMDevice *v, const char *pPhysAdapterSN) {
    char serial[32];
    GetAdapterSerialNo(v, serial);
    // The serial numbers are compared without regard to case.
    return striscmp(serial, pPhysAdapterSN) == 0;
}

// The virtual ports FindVMwareVirtualPort weighs for each id, in database
// order, from one walk of the database instead of one per id.
using VMwareCandidates = std::array<std::vector<const SDMDevice *>, ADAPTER_VPORT_SLOTS>;

void vmware_candidates(const SDMDevice *pDevice, const char *pPhysAdapterSN, VMwareCandidates &byId) {
    if (!vmware_searchable(pDevice, pPhysAdapterSN)) return;
    for (const SDMDevice *v = GetDeviceList()->firstDevice; v; v = v->next) {
        if (!vmware_weighs(v, pDevice)) continue;
        // GetVirtualPortID reads NumberOfPorts. Ids outside the slot range get no candidate list.
        const auto id = static_cast<uint32_t>(GetVirtualPortID(v));
        if (id < ADAPTER_VPORT_SLOTS) byId[id].push_back(v);
    }
}

// Returns the first candidate in database order whose serial matches, the same port
// FindVMwareVirtualPort finds for vp_id. The serial is read only for candidates that already
// passed the cheap tests.
const SDMDevice *vmware_vport(const VMwareCandidates &byId, const char *pPhysAdapterSN, uint32_t vp_id) {
    for (const SDMDevice *v : byId[vp_id])
        if (vmware_serial_matches(v, pPhysAdapterSN)) return v;
    return nullptr;
}

// The 126 virtual-port slots of a physical port's entry; a slot's storage is
// made when it has none and reused when it has.
void fill_vport_slots(AdapterEntry *e, SDMDevice *d, const char *serial, bool vmware) {
    std::array<std::optional<VPORT_INFO>, ADAPTER_VPORT_SLOTS> byId;
    // In VMware mode the driver's slots are not asked. When the port is missing from the database,
    // listed is false and no slot is written.
    const bool listed = !vmware && vports_by_id(d->DeviceNumber, byId);
    VMwareCandidates candidates;
    if (vmware) vmware_candidates(d, serial, candidates);
    for (int vp = 0; vp < ADAPTER_VPORT_SLOTS; ++vp) {
        uint8_t *&slot = e->WindowsVPortArray[vp];
        // A new slot gets 8 zeroed bytes. A reused slot is not cleared, so a slot with no match
        // keeps what it held. A failed allocation leaves the slot null and skipped.
        if (!slot) slot = static_cast<uint8_t *>(CoreZMalloc(8));
        if (!slot) continue;
        if (vmware) {
            const SDMDevice *v = vmware_vport(candidates, serial, static_cast<uint32_t>(vp));
            if (v && IsWwpnValid(v->DevicePortProperty.WWN)) {
                std::memcpy(slot, v->DevicePortProperty.WWN, 8);
                // Later slots overwrite vPortId, so it ends as the highest id that has a valid
                // WWPN.
                e->vPortId = static_cast<uint16_t>(vp);
            }
        } else if (listed) {
            // The same trace as the search per id.
            if (const auto &info = byId[vp]) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "FindVPortByVPortID: Found matching vport %d", vp);
                if (IsWwpnValid(info->wwpn)) {
                    std::memcpy(slot, info->wwpn, 8);
                    // Here info->id equals vp, because byId is indexed by id.
                    e->vPortId = static_cast<uint16_t>(info->id);
                }
            } else {
                ZELKLogMessage(ZELK_MSG_DEBUG, "FindVPortByVPortID: return no matching vport id %d", vp);
            }
        }
    }
}

}  // namespace

// Takes no action and returns 0. BuildHBADevices calls it first.
int32_t UpdatePhysicalPortNumbers(SDMDevice *) { return 0; }

// The virtual-port id is read from the node's NumberOfPorts field; a null device gives 0.
int32_t GetVirtualPortID(const SDMDevice *pDevice) { return pDevice ? pDevice->DeviceNodeProperty.NumberOfPorts : 0; }

SDMDevice *FindSDMDeviceInSDMDeviceList(uint32_t deviceNumber) { return FindDeviceByNumberInDeviceList(deviceNumber); }

// Finds the first other port in database order with the same adapter serial number and a different
// device number, whose node WWN and port WWN both differ from this port's. Returns null when there
// is none.
SDMDevice *FindAdapterPortMultiPortHBA(const SDMDevice *pDevice) {
    if (!pDevice) return nullptr;
    char serial[32];
    GetAdapterSerialNo(pDevice, serial);
    const uint8_t *w = pDevice->DevicePortProperty.WWN;
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterPortMultiPortHBA: HBA %s %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", serial,
                   w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    for (SDMDevice *d = GetDeviceList()->firstDevice; d; d = d->next) {
        char other[32];
        GetAdapterSerialNo(d, other);
        if (std::strcmp(serial, other) != 0 || d->DeviceNumber == pDevice->DeviceNumber ||
            std::memcmp(d->DeviceNodeProperty.WWN, pDevice->DeviceNodeProperty.WWN, 8) == 0 ||
            std::memcmp(d->DevicePortProperty.WWN, w, 8) == 0)
            continue;
        const uint8_t *h = d->DevicePortProperty.WWN;
        ZELKLogMessage(ZELK_MSG_DEBUG, "FindAdapterPortMultiPortHBA: HBA %s %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                       other, h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
        return d;
    }
    return nullptr;
}

int32_t DetectLinuxVmWareDriver() {
    int32_t found = 0;
    for (SDMDevice *d = GetDeviceList()->firstDevice; d && !found; d = d->next)
        found = isCurrDriverType(d, "-vm") || isCurrDriverType(d, "vmw") ? 1 : 0;
    CoreLogMessage(CORE_LOG_DEBUG, "DetectLinuxVmWareDriver: returns %d", found);
    return found;
}

// Gives strcmp order of the text forms. It compares port IDs when the VMware driver is present and
// either record is virtual, and port WWNs otherwise. A negative result means pDevice1 sorts first;
// a null record gives 0.
int32_t FindLocationInList(const SDMDevice *pDevice1, const SDMDevice *pDevice2, int32_t bIsVMwareDriver) {
    if (!pDevice1 || !pDevice2) return 0;
    char a[32], b[32];
    if (bIsVMwareDriver && (isVirtualPortHBA(pDevice1) || isVirtualPortHBA(pDevice2))) {
        GetStringPortID(pDevice1->DevicePortProperty.PortID, a, sizeof a);
        GetStringPortID(pDevice2->DevicePortProperty.PortID, b, sizeof b);
    } else {
        GetStringWWN(pDevice1->DevicePortProperty.WWN, a, sizeof a);
        GetStringWWN(pDevice2->DevicePortProperty.WWN, b, sizeof b);
    }
    return std::strcmp(a, b);
}

// Searches the database in order with the same tests as vmware_candidates and vmware_vport, for
// one id.
SDMDevice *FindVMwareVirtualPort(const SDMDevice *pDevice, const char *pPhysAdapterSN, uint32_t vp_id) {
    if (!vmware_searchable(pDevice, pPhysAdapterSN)) return nullptr;
    for (SDMDevice *v = GetDeviceList()->firstDevice; v; v = v->next)
        if (vmware_weighs(v, pDevice) && static_cast<uint32_t>(GetVirtualPortID(v)) == vp_id &&
            vmware_serial_matches(v, pPhysAdapterSN))
            return v;
    return nullptr;
}

VPORT_INFO *FindVPortByVPortID(uint32_t iAdapterNumber, uint32_t vportid) {
    SDMDevice *d = FindSDMDeviceInSDMDeviceList(iAdapterNumber);
    if (!d) return nullptr;
    // The record is zero-allocated here. It is freed here only when no slot matches; on a match it
    // passes to the caller.
    auto *info = static_cast<VPORT_INFO *>(CoreZMalloc(sizeof(VPORT_INFO)));
    if (!info) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "FindVPortByVPortID: Unable allocated memory!");
        return nullptr;
    }
    for (uint32_t i = 0; i < ADAPTER_VPORT_SLOTS; ++i) {
        *info = {};
        // Every one of the ADAPTER_VPORT_SLOTS slots is asked in order, and the first answering
        // with vportid is returned.
        if (core_mgmt->vport_get_info(d->DeviceHandle, i, info) == 0 && info->id == vportid) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "FindVPortByVPortID: Found matching vport %d", vportid);
            return info;
        }
    }
    CoreFree(info);
    ZELKLogMessage(ZELK_MSG_DEBUG, "FindVPortByVPortID: return no matching vport id %d", vportid);
    return nullptr;
}

// Returns 8 for a null record, and 0 without filling anything for a null entry.
int32_t CreateAdapterEntryFromSDMDevice(SDMDevice *pDevice, AdapterEntry *pNewAdapterNode) {
    if (!pDevice) return 8;
    if (!pNewAdapterNode) return 0;
    AdapterEntry *e = pNewAdapterNode;
    fill_common(e, pDevice);
    e->EnableStatus = 0;
    e->ConfigStatus = 0;
    e->PortNumber = pDevice->DeviceChipProperty.PortNumber;
    const bool virt = isVirtualPortHBA(pDevice) != 0;
    if (virt) {
        e->PortSpeed = ConvertPortSpeedToDecimal(pDevice->DevicePortProperty.PortSpeed);
        e->vPortId = static_cast<uint16_t>(GetVirtualPortID(pDevice));
        e->QoSType = static_cast<int16_t>(pDevice->QoSType);
        e->QoSSettingLock = 0;
        // Virtual ports with an id above 14 get QoS value 0 and QoSSettingEnable 2. Ids 0 to 14
        // take the device's QoS and 0.
        e->QoSVal = e->vPortId > 14 ? 0 : static_cast<int16_t>(pDevice->QoS);
        e->QoSSettingEnable = e->vPortId > 14 ? 2 : 0;
    }
    if (isFCoECNA(pDevice)) GetDeviceMacAddress(pDevice, e->MacAddress);
    // Outside FCoE adapters a physical port's QoSSettingEnable is zeroed, while a virtual port
    // keeps the value set above.
    if (!isFCOeHBA(pDevice)) {
        e->vSANBound = -1;
        e->QoSSettingEnable = virt ? e->QoSSettingEnable : 0;
        e->QoSSettingLock = 0;
    }
    GetHBADevicePortStatus(pDevice);
    GetAdapterStatus(pDevice, e->cAdapterState, sizeof e->cAdapterState);
    e->InterfaceType = pDevice->DeviceNodeProperty.InterfaceType;
    // Virtual-port slots exist only for chip types above 9. A virtual port's entry gets fresh
    // zeroed slots; a physical port's slots get its virtual ports' WWPNs.
    if (CoreGetTRCType(pDevice) > 9) {
        if (virt) {
            for (auto &slot : e->WindowsVPortArray) slot = static_cast<uint8_t *>(CoreZMalloc(8));
        } else {
            fill_vport_slots(e, pDevice, e->SerialNumber, DetectLinuxVmWareDriver() != 0);
        }
    }
    // Set to -1 on every path, whatever the branches above chose.
    e->vSANBound = -1;
    ZELKLogMessage(ZELK_MSG_DEBUG, "CreateAdapterEntryFromSDMDevice: return %d", 0);
    return 0;
}

SDMDevice *SortAdapterList(SDMDeviceList *pHBAList) {
    char path[256];
    std::snprintf(path, sizeof path, "%s/%s", OSSGetDirPath(), kAdapterList);
    const bool vmware = DetectLinuxVmWareDriver() != 0;
    // The key lives only for the read.
    uint8_t key[sizeof dv_adapters_key];
    std::memcpy(key, dv_adapters_key, sizeof key);
    SubSystemIDList *supported = BuildSubSystemListFromEncryptedFile(path, key, static_cast<int16_t>(sizeof key));
    std::memset(key, 0, sizeof key);
    // When neither read gives a list, supported stays null, and EnableStatus and Description keep
    // what CreateNewAdapter gave them.
    if (!supported) supported = BuildSubSystemListFromFile(path);
    PrintSubSystemIDList(supported);

    std::vector<SDMDevice *> copies;
    // Every entry of the start-up goes in through one index of the list.
    AdapterListInserter entries;
    for (SDMDevice *d = pHBAList ? pHBAList->firstDevice : nullptr; d; d = d->next) {
        const uint8_t *pw = d->DevicePortProperty.WWN, *nw = d->DeviceNodeProperty.WWN;
        // A record with both WWNs zero gets no copy and no entry.
        if (zero_wwn(pw) && zero_wwn(nw)) {
            CoreLogMessage(CORE_LOG_DEBUG,
                           "SortAdapterList: Skipping HBA=%d WWNN=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x "
                           "WWPN=%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x",
                           d->DeviceNumber, nw[0], nw[1], nw[2], nw[3], nw[4], nw[5], nw[6], nw[7], pw[0], pw[1],
                           pw[2], pw[3], pw[4], pw[5], pw[6], pw[7]);
            continue;
        }
        // Virtual ports get no copy of their own. Their entries come below, from their physical
        // port's slots.
        if (isVirtualPortHBA(d)) continue;
        char serial[32] = "";
        GetSerialNo(d, serial);
        // The physical port number becomes both the entry's PortNumber and the copy's
        // DeviceFlashSequenceNumber.
        const int32_t physical = GetAdapterPciPhysicalPortNumber(d);
        const uint32_t ssdid = core_trc->get_variable_value(d->DeviceHandle, d->DeviceCurrentNVRAM,
                                                            NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
        const uint32_t ssvid = core_trc->get_variable_value(d->DeviceHandle, d->DeviceCurrentNVRAM,
                                                            NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
        auto *copy = static_cast<SDMDevice *>(CoreZMalloc(sizeof(SDMDevice)));
        // On a failed allocation the subsystem list and every copy made so far are freed and null
        // is returned. Entries already handed to the inserter are not removed here.
        if (!copy) {
            CoreLogMessage(CORE_LOG_DEBUG, "SortAdapterList: Unable to allocate memory!");
            DeleteSubSystemIDList(&supported);
            for (SDMDevice *made : copies) CoreFree(made);
            return nullptr;
        }
        *copy = *d;
        // The copy's links are cleared because the chain is linked only after sorting.
        copy->next = copy->prev = nullptr;
        AdapterEntry *e = CreateNewAdapter();
        if (e) {
            fill_common(e, copy);
            std::snprintf(e->SerialNumber, sizeof e->SerialNumber, "%s", serial);
            e->PortNumber = static_cast<uint32_t>(physical);
            e->ConfigStatus = 0;
            e->InterfaceType = copy->DeviceNodeProperty.InterfaceType;
            if (isFCoECNA(copy)) GetDeviceMacAddress(copy, e->MacAddress);
            if (supported) {
                if (SubSystemIDList *line = FindSubSystemInSubSystemList(supported, ssdid, ssvid)) {
                    // An entry is enabled when its Supported column contains TRUE anywhere.
                    e->EnableStatus = std::strstr(line->Supported, "TRUE") ? 1 : 0;
                    std::snprintf(e->Description, sizeof e->Description, "%s", line->Desc);
                }
            }
        }
        copy->DeviceFlashSequenceNumber = physical;
        GetHBADevicePortStatus(copy);
        char state[32] = "";
        GetAdapterStatus(copy, state, sizeof state);
        if (e) {
            std::memcpy(e->cAdapterState, state, sizeof state);
            e->QoSSettingEnable = e->QoSSettingLock = 0;
            e->vSANBound = -1;
        }
        // Only interface type 1 is kept. Other records lose their copy and their entry after their
        // status was read.
        if (copy->DeviceNodeProperty.InterfaceType != 1) {
            CoreFree(copy);
            if (e) DeleteAdapter(e);
            continue;
        }
        if (e) {
            fill_vport_slots(e, copy, serial, vmware);
            CoreLogMessage(CORE_LOG_DEBUG, "SortAdapterList:Adding HBA %d %s (interface=%d) to adapter entry list...",
                           e->Number, e->cPortName, e->InterfaceType);
            // The physical entry is offered before its virtual ports. The physical entry is
            // deleted only after the loop, when it was refused.
            const bool kept = entries.add(e) == 0;
            for (int vp = 0; vp < ADAPTER_VPORT_SLOTS; ++vp) {
                const uint8_t *slot = e->WindowsVPortArray[vp];
                if (!slot || !IsWwpnValid(slot)) continue;
                // Each slot with a valid WWPN maps back to its database record. The new entry
                // takes the physical entry's description before CreateAdapterEntryFromSDMDevice
                // fills the rest.
                SDMDevice *v = FindSDMAPIAdapterByWWPN(slot);
                if (!v) continue;
                AdapterEntry *ve = CreateNewAdapter();
                if (!ve) continue;
                std::memcpy(ve->Description, e->Description, sizeof ve->Description);
                if (CreateAdapterEntryFromSDMDevice(v, ve) != 0) {
                    DeleteAdapter(ve);
                    continue;
                }
                CoreLogMessage(CORE_LOG_DEBUG, "SortAdapterList:: Adding vPort %d %s vid=%d...\n", ve->Number,
                               ve->cPortName, ve->vPortId);
                if (entries.add(ve) != 0) DeleteAdapter(ve);
            }
            // A refused entry (its names are listed already) is not kept.
            if (!kept) DeleteAdapter(e);
        }
        // The copy is kept for the chain even when its entry is missing or was refused.
        copies.push_back(copy);
    }
    DeleteSubSystemIDList(&supported);
    // In order, equal keys in database order: what inserting each copy before
    // the first that sorts after it gives, without a walk of the chain per copy
    // (the copies are physical ports, compared by WWPN text: a total order).
    std::stable_sort(copies.begin(), copies.end(), [vmware](const SDMDevice *a, const SDMDevice *b) {
        return FindLocationInList(a, b, vmware) < 0;
    });
    // The chain is doubly linked in sorted order, and the first copy becomes its head.
    SDMDevice *chain = nullptr, *last = nullptr;
    for (SDMDevice *copy : copies) {
        copy->prev = last;
        (last ? last->next : chain) = copy;
        last = copy;
    }
    return chain;
}

int32_t BuildHBADevices() {
    CoreLogMessage(CORE_LOG_DEBUG, "BuildHBADevices: Enter...");
    UpdatePhysicalPortNumbers(nullptr);
    g_ZELKDeviceList = SortAdapterList(GetDeviceList());
    // The old list is emptied and reinitialised before the sorted records are linked in; count
    // rises once per record.
    RemoveAllDevicesFromMyDeviceList();
    InitMyDeviceList();
    SDMDeviceList &l = *GetMyDeviceList();
    // The chain's records become the list's; the list links them as they are.
    for (SDMDevice *d = g_ZELKDeviceList; d; d = d->next) {
        updateModelStrForSingleBIOSHBA(d);
        if (!l.firstDevice) l.firstDevice = d;
        l.lastDevice = d;
        ++l.count;
    }
    CoreLogMessage(CORE_LOG_DEBUG, "BuildHBADevices: Added %d HBA(s)", l.count);
    for (SDMDevice *d = l.firstDevice; d; d = d->next) {
        // Only a result of 12 from isSingleBIOSChipOEM triggers the OEM version update.
        if (isSingleBIOSChipOEM(d) == 12) {
            CoreLogMessage(CORE_LOG_DEBUG, "BuildHBADevices: Found OEM HBA with single BIOS chip.");
            UpdateHBAVersionForOEM(d);
        }
    }
    return 0;
}

// A record matches when both its node WWN and port WWN are equal to the given record's. A null
// record or no match gives -1.
int32_t DeleteSDMDeviceFromSDMDeviceList(SDMDevice *pDevice) {
    if (!pDevice) return -1;
    SDMDeviceList &l = *GetMyDeviceList();
    SDMDevice *d = l.firstDevice;
    while (d && (std::memcmp(d->DeviceNodeProperty.WWN, pDevice->DeviceNodeProperty.WWN, 8) != 0 ||
                 std::memcmp(d->DevicePortProperty.WWN, pDevice->DevicePortProperty.WWN, 8) != 0))
        d = d->next;
    if (!d) return -1;
    const uint8_t *w = d->DevicePortProperty.WWN;
    ZELKLogMessage(ZELK_MSG_DEBUG,
                   "DeleteSDMDeviceFromSDMDeviceList: Found %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x instance %d", w[0],
                   w[1], w[2], w[3], w[4], w[5], w[6], w[7], d->DeviceNumber);
    // The list's links are the build chain's, so the chain loses the record too.
    if (g_ZELKDeviceList == d) g_ZELKDeviceList = d->next;
    (d->prev ? d->prev->next : l.firstDevice) = d->next;
    (d->next ? d->next->prev : l.lastDevice) = d->prev;
    --l.count;
    // The record is a copy of a database record: the handle and the target list
    // it carries are the database's, so only the copy itself is released (as
    // the list releases all its records at shutdown).
    CoreFree(d);
    return 0;
}

int32_t UpdatePhysicalAdapterEntryVportArray(SDMDevice *pDevice) {
    if (!pDevice) return 8;
    // A null device or a physical port without an entry gives 8; a virtual port gives 286.
    if (isVirtualPortHBA(pDevice)) return 286;
    AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(pDevice);
    if (!e) return 8;
    fill_vport_slots(e, pDevice, e->SerialNumber, DetectLinuxVmWareDriver() != 0);
    return 0;
}

// Frees every record from the given head onward and reinitialises the list. It does not reset
// g_ZELKDeviceList.
int32_t CloneFreeZELKDeviceList(SDMDevice *sdmDeviceListToFree) {
    for (SDMDevice *d = sdmDeviceListToFree; d;) {
        SDMDevice *next = d->next;
        CoreFree(d);
        d = next;
    }
    InitMyDeviceList();
    CoreLogMessage(CORE_LOG_DEBUG, "Deallocating HBA list...");
    return 0;
}

uint32_t UpdateHBADeviceNodeProperty(SDMDevice *pDeviceToFind) {
    if (!pDeviceToFind) return 0;
    DEVICENODEPROPERTY fresh{};
    // A failed query returns its status before the list is searched.
    const uint32_t st = SDGetHbaDeviceNodeProperty(pDeviceToFind->DeviceHandle, &fresh);
    if (st != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Failed retrieving device node property of HBA (%d)",
                       pDeviceToFind->DeviceNumber);
        return st;
    }
    SDMDevice *d = GetMyDeviceList()->firstDevice;
    for (; d; d = d->next)
        if (std::memcmp(d->DeviceNodeProperty.WWN, pDeviceToFind->DeviceNodeProperty.WWN, 8) == 0 &&
            std::memcmp(d->DevicePortProperty.WWN, pDeviceToFind->DevicePortProperty.WWN, 8) == 0)
            break;
    // No list record with both WWNs equal gives 0, with nothing changed.
    if (!d) return 0;
    // Chip types up to 7 and single-port adapters refresh the record directly. With two ports only
    // index 1 refreshes, and with four only indices 1 and 3. Those refresh only when
    // FindAdapterPortMultiPortHBA finds another port, which then gets the same versions. Other
    // indices change nothing and still return 0.
    if (CoreGetTRCType(d) <= 7) {
        refresh_versions(d, fresh);
    } else {
        const int32_t n = GetNumberOfPortsOnThisHBA(d), i = GetPortIndex(d);
        if (n == 1) {
            refresh_versions(d, fresh);
        } else if ((n == 2 && i == 1) || (n == 4 && (i == 1 || i == 3))) {
            if (SDMDevice *other = FindAdapterPortMultiPortHBA(pDeviceToFind)) {
                refresh_versions(d, fresh);
                refresh_versions(other, fresh);
            }
        }
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateHBADeviceNodeProperty: returns %d", 0);
    return 0;
}
