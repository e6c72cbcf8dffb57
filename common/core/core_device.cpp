// The adapter database: the start-up scan over the device API, the record of
// one port, the list operations and the re-initialisation.
#include "common/core/core_device.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Linux/src/oss.h"
#include "common/core/core_disc.h"
#include "common/core/core_npiv.h"
#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "sdmapi/dv_failover.h"
#include "sdmapi/dv_mgmt_calls.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_types.h"

// The one adapter list every function here works on. device_index mirrors it only while these
// functions are the ones changing it.
SDMDeviceList g_DeviceList;

namespace {

// Starts at 1, and CoreSetTargestLUNDiscoveryOption accepts only 0 or 1. When set,
// CreateNewSDMDevice runs the target and LUN discovery steps and CoreInitializeDevices calls
// CoreUpdateLunOSDeviceName.
uint8_t g_TargesLUNsDiscovery = 1;
uint8_t g_AuxToolId = 0;
char g_ToolVersion[32];

// Failover capability codes.
constexpr uint32_t FO_CAPABILITY_NONE = 0x30000002;
constexpr uint32_t FO_CAPABILITY_TARGET = 0x30000003;
constexpr uint32_t FO_CAPABILITY_LUN = 0x30000004;

// The two-digit family code in the model names of the jcxx chips.
constexpr const char *kBeaconFamilyCode = "23";

// The port's identity: node WWN, port WWN and 24-bit port ID.
bool same_port(const SDMDevice *a, const SDMDevice *b) {
    // The port ID is part of the identity, so a port whose ID changed is not matched even when
    // both WWNs agree.
    return std::memcmp(a->DeviceNodeProperty.WWN, b->DeviceNodeProperty.WWN, 8) == 0 &&
           std::memcmp(a->DevicePortProperty.WWN, b->DevicePortProperty.WWN, 8) == 0 &&
           std::memcmp(a->DevicePortProperty.PortID, b->DevicePortProperty.PortID, 3) == 0;
}

// The same three-field identity for discovered targets; it decides duplicates in
// AddTargetToTargetList.
bool same_target(const SDMTarget *a, const SDMTarget *b) {
    return std::memcmp(a->DiscTargetProperty.NodeWWN, b->DiscTargetProperty.NodeWWN, 8) == 0 &&
           std::memcmp(a->DiscTargetProperty.PortWWN, b->DiscTargetProperty.PortWWN, 8) == 0 &&
           std::memcmp(a->DiscTargetProperty.PortID, b->DiscTargetProperty.PortID, 3) == 0;
}

const char *text_of(uint32_t status) { return SDGetErrorString(status); }

// Appends a node at the tail of a doubly linked list with a count.
template <typename T> void link_tail(T *&first, T *&last, uint32_t &count, T *node) {
    // next is cleared so the new node always ends the chain. On an empty list (last null) the node
    // becomes both first and last, and count goes from 0 to 1.
    node->next = nullptr;
    node->prev = last;
    if (last)
        last->next = node;
    else
        first = node;
    last = node;
    count++;
}

// Releases every node of a chain from `node` on, following next.
template <typename T, typename Release> void release_chain(T *node, Release release) {
    // next is saved before release because release frees the node. The list's head, tail and count
    // are left as they were, so callers reinitialise the list afterwards.
    while (node) {
        T *next = node->next;
        release(node);
        node = next;
    }
}

// ---- the real calls ----

uint32_t open_device(uint32_t instance, int *handle) { return SDOpenDevice(instance, handle); }
uint32_t close_device(int handle) { return SDCloseDevice(handle); }
uint32_t enable_aen(int handle) { return SDEnableAen(handle); }
uint32_t disable_aen(int handle) { return SDDisableAen(handle); }
uint32_t driver_property(int handle, DRIVERPROPERTY *p) { return SDGetHbaDeviceDriverProperty(handle, p); }
uint32_t chip_property(int handle, CHIPPROPERTY *p) { return SDGetHbaDeviceChipProperty(handle, p); }
uint32_t node_property(int handle, DEVICENODEPROPERTY *p) { return SDGetHbaDeviceNodeProperty(handle, p); }
uint32_t port_property(int handle, uint16_t port, DEVICEPORTPROPERTY *p) {
    return SDGetHbaDevicePortProperty(handle, port, p);
}
uint32_t statistics(int handle, uint16_t port, STATISTICS *s) { return SDGetStatistics(handle, port, s); }
uint32_t get_nvram(int handle, uint32_t port, uint32_t mode, uint8_t *buffer, uint32_t size) {
    return SDGetNVRam(handle, port, mode, buffer, size);
}

uint32_t fo_capability(int handle, uint32_t *capability) { return ISDFoGetFoCapability(handle, capability); }
uint32_t beacon_control(int device, uint32_t *mode) { return SDGetBeaconControl(device, mode); }
uint32_t nvme_host_info(int device, uint16_t port, NVMEHOSTINFO *host) {
    return SDGetNVMeHostInfo(device, port, host);
}
uint32_t remote_port_info(int device, DESTINATIONADDRESS *source, RPORTINFO *info, uint32_t size) {
    return SDGetRemotePortInfo(device, source, info, size);
}
uint32_t secure_port_info(int device, DESTINATIONADDRESS *source, SECUREPORTINFO *info, uint32_t size) {
    return SDGetSecurePortInfo(device, source, info, size);
}

// The initialiser is positional, so the order here must follow the member order of core_db_calls.
const core_db_calls real_calls = {
    open_device,   close_device,    enable_aen,      disable_aen,      fo_capability,
    chip_property, driver_property, node_property,   port_property,    beacon_control,
    statistics,    nvme_host_info,  get_nvram,       remote_port_info, secure_port_info,
    OSSSleep,        CoreZMalloc,       CoreLogMessage,
};

// Reads the failover capability into the ability bits; the text for the log.
const char *apply_fo_capability(SDMDevice *d) {
    // A failed query, or a code that matches none of the cases, leaves the ability bits untouched
    // and gives the log the unknown text.
    uint32_t capability = 0;
    uint32_t status = core_db->fo_capability(d->DeviceHandle, &capability);
    if (status != 0) {
        core_db->log(CORE_LOG_NOTICE, "ISDFoGetFoCapability failed (0x%x) (%s)", status, text_of(status));
        return "**Unknown**";
    }
    switch (capability) {
    case FO_CAPABILITY_TARGET:
        d->DeviceAbilityFlags |= SDM_ABILITY_TARGET_FAILOVER;
        return "Target-Level";
    case FO_CAPABILITY_LUN:
        d->DeviceAbilityFlags |= SDM_ABILITY_LUN_FAILOVER;
        return "Lun-Level";
    case FO_CAPABILITY_NONE:
        d->DeviceAbilityFlags &= ~(SDM_ABILITY_TARGET_FAILOVER | SDM_ABILITY_LUN_FAILOVER);
        return "**No**";
    default:
        return "**Unknown**";
    }
}

// Each query is independent. A failure is logged and the remaining reads still run, so a record
// can have some property blocks filled and others as the failed call left them. Only port 0 is
// read.
void read_properties(SDMDevice *d) {
    const int h = d->DeviceHandle;
    uint32_t status = core_db->chip_property(h, &d->DeviceChipProperty);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetHbaDeviceChipProperty failed (0x%x) (%s)", status, text_of(status));
    status = core_db->driver_property(h, &d->DeviceDriverProperty);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetHbaDeviceDriverProperty failed (0x%x) (%s)", status, text_of(status));
    status = core_db->node_property(h, &d->DeviceNodeProperty);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetHbaDeviceNodeProperty failed (0x%x) (%s)", status, text_of(status));
    status = core_db->port_property(h, 0, &d->DevicePortProperty);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetHbaDevicePortProperty failed (0x%x) (%s)", status, text_of(status));
}

bool model_has_beacon_family(const SDMDevice *d) {
    // Model need not hold a terminator, so it is copied into a zeroed buffer one byte longer
    // before strstr scans it.
    char model[sizeof d->DeviceNodeProperty.Model + 1] = {};
    std::memcpy(model, d->DeviceNodeProperty.Model, sizeof d->DeviceNodeProperty.Model);
    return std::strstr(model, kBeaconFamilyCode) != nullptr;
}

}  // namespace

// Every device call, plus sleeping, allocation and logging, goes through this table, so installing
// another table replaces all of them at once.
const core_db_calls *core_db = &real_calls;

// A null argument restores the real calls. The previous table is returned so the caller can put it
// back.
const core_db_calls *core_db_install(const core_db_calls *calls) {
    const core_db_calls *prev = core_db;
    core_db = calls ? calls : &real_calls;
    return prev;
}

// ---------------------------------------------------------------------------
// Device list

namespace {

// The database's devices by port name and by number, kept by the list
// operations below while they alone have built the list (from
// InitDeviceList or RemoveAllDevicesFromDeviceList on). A list linked or
// emptied by hand does not have the shape the index last saw, and the lookups
// then walk it. The names of a port do not change while it is listed; its
// port ID may, and every answer is checked against the device's own fields.
struct device_index {
    // Set only by reset. It is cleared by any operation that finds the list changed behind the
    // index, and from then on every lookup walks the list until the next InitDeviceList.
    bool kept = false;
    SDMDevice *first = nullptr;
    SDMDevice *last = nullptr;
    uint32_t count = 0;
    uint32_t last_number = 0;
    // A WWPN can map to several devices that differ in node WWN or port ID, so each bucket is
    // searched with the full comparison.
    std::unordered_map<std::string, std::vector<SDMDevice *>> by_wwpn; // in list order
    // emplace keeps an existing entry, so a repeated number stays mapped to the earliest device.
    std::unordered_map<uint32_t, SDMDevice *> by_number; // the first of each number

    static std::string key(const uint8_t *wwpn) { return std::string(reinterpret_cast<const char *>(wwpn), 8); }
    // Marks the empty index as kept. This is only valid when g_DeviceList is emptied at the same
    // time, as InitDeviceList does.
    void reset() {
        by_wwpn.clear();
        by_number.clear();
        kept = true;
        first = last = nullptr;
        count = 0;
        last_number = 0;
    }
    // A change made outside these functions shows in the ends, the count or the last device's
    // number. For example, a device linked by hand moves lastDevice and raises count, so the
    // snapshot no longer matches.
    bool current() const {
        return kept && g_DeviceList.firstDevice == first && g_DeviceList.lastDevice == last &&
               g_DeviceList.count == count && (!last || last->DeviceNumber == last_number);
    }
    void seen() {
        first = g_DeviceList.firstDevice;
        last = g_DeviceList.lastDevice;
        count = g_DeviceList.count;
        last_number = last ? last->DeviceNumber : 0;
    }
    // push_back keeps each bucket in list order, so a bucket search returns the same device a walk
    // from firstDevice would.
    void added(SDMDevice *d) {
        by_wwpn[key(d->DevicePortProperty.WWN)].push_back(d);
        by_number.emplace(d->DeviceNumber, d);
        seen();
    }
};

device_index &devices() {
    static device_index idx;
    return idx;
}

}  // namespace

// Changes made through this pointer bypass the index; current() then notices, and the lookups fall
// back to walking the list.
SDMDeviceList *GetDeviceList() { return &g_DeviceList; }

// Only forgets the devices and frees nothing; RemoveAllDevicesFromDeviceList frees them first.
void InitDeviceList() {
    g_DeviceList.count = 0;
    g_DeviceList.firstDevice = nullptr;
    g_DeviceList.lastDevice = nullptr;
    devices().reset();
}

SDMDevice *CreateNewDevice() { return static_cast<SDMDevice *>(core_db->alloc(sizeof(SDMDevice))); }

// Returns -1, linking nothing, for null or for a port already listed under same_port. The index is
// checked before linking because link_tail changes the tail and count that current() compares.
int32_t AddDeviceToDeviceList(SDMDevice *pNewDevice) {
    if (!pNewDevice || FindDeviceInDeviceList(pNewDevice))
        return -1;
    device_index &idx = devices();
    const bool kept = idx.current();
    link_tail(g_DeviceList.firstDevice, g_DeviceList.lastDevice, g_DeviceList.count, pNewDevice);
    if (kept)
        idx.added(pNewDevice);
    else
        idx.kept = false;
    return 0;
}

// Both paths return the first device in list order with the same node WWN, port WWN and port ID.
SDMDevice *FindDeviceInDeviceList(const SDMDevice *pDeviceToFind) {
    if (!pDeviceToFind)
        return nullptr;
    device_index &idx = devices();
    if (idx.current()) {
        auto it = idx.by_wwpn.find(device_index::key(pDeviceToFind->DevicePortProperty.WWN));
        if (it == idx.by_wwpn.end())
            return nullptr;
        for (SDMDevice *d : it->second)
            if (same_port(d, pDeviceToFind))
                return d;
        return nullptr;
    }
    idx.kept = false;
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
        if (same_port(d, pDeviceToFind))
            return d;
    return nullptr;
}

// A mapped device whose number still matches is returned. A number absent from the map gives null
// without a walk. A mapped device whose number has since changed sends the search to a walk from
// firstDevice.
SDMDevice *FindDeviceByNumberInDeviceList(uint32_t deviceNumber) {
    device_index &idx = devices();
    if (idx.current()) {
        auto it = idx.by_number.find(deviceNumber);
        if (it != idx.by_number.end() && it->second->DeviceNumber == deviceNumber)
            return it->second;
        if (it == idx.by_number.end())
            return nullptr;
    } else {
        idx.kept = false;
    }
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
        if (d->DeviceNumber == deviceNumber)
            return d;
    return nullptr;
}

// Matches on the port WWN alone and returns the first listed device with it; node WWN and port ID
// are ignored.
SDMDevice *FindSDMAPIAdapterByWWPN(const uint8_t *wwpn) {
    if (!wwpn)
        return nullptr;
    device_index &idx = devices();
    if (idx.current()) {
        auto it = idx.by_wwpn.find(device_index::key(wwpn));
        if (it == idx.by_wwpn.end())
            return nullptr;
        for (SDMDevice *d : it->second)
            if (std::memcmp(d->DevicePortProperty.WWN, wwpn, 8) == 0)
                return d;
        return nullptr;
    }
    idx.kept = false;
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
        if (std::memcmp(d->DevicePortProperty.WWN, wwpn, 8) == 0)
            return d;
    return nullptr;
}

// Does not unlink the device: it must already be off the list, as in
// RemoveAllDevicesFromDeviceList, or never listed, as for a duplicate in CreateNewSDMDevice.
// Targets and their LUNs are freed first, and events are disabled only if the ability bit says
// they were enabled. Failures are logged and the record is freed regardless.
int32_t DeleteDevice(SDMDevice *device) {
    if (!device)
        return -1;
    RemoveAllTargetsFromTargetList(device);
    if (device->DeviceAbilityFlags & SDM_ABILITY_EVENT_NOTIFICATION) {
        uint32_t status = core_db->disable_aen(device->DeviceHandle);
        if (status != 0)
            core_db->log(CORE_LOG_ERROR, "SDDisableAen: Failed on device[%d]: (0x%x) (%s)", device->DeviceNumber,
                         status, text_of(status));
    }
    uint32_t status = core_db->close_device(device->DeviceHandle);
    if (status != 0)
        core_db->log(CORE_LOG_ERROR, "SDCloseDevice: Unable to close device[%d]: (0x%x) (%s)", device->DeviceNumber,
                     status, text_of(status));
    CoreFree(device);
    return 0;
}

int32_t RemoveAllDevicesFromDeviceList() {
    // firstDevice is advanced before DeleteDevice frees d. InitDeviceList then resets the tail,
    // the count and the index.
    while (SDMDevice *d = g_DeviceList.firstDevice) {
        g_DeviceList.firstDevice = d->next;
        DeleteDevice(d);
    }
    InitDeviceList();
    return 0;
}

// Copies only the device records, and each copy keeps the original's TargetList fields as they
// are. CloneFreeSDMDeviceList frees only the copied records. A null or empty list gives null.
SDMDevice *CloneCopySDMDeviceList(const SDMDeviceList *deviceList) {
    if (!deviceList || !deviceList->firstDevice)
        return nullptr;
    SDMDevice *head = nullptr;
    SDMDevice *tail = nullptr;
    for (const SDMDevice *d = deviceList->firstDevice; d; d = d->next) {
        auto *copy = static_cast<SDMDevice *>(core_db->alloc(sizeof(SDMDevice)));
        // A failed allocation frees the copies made so far and returns null, never a partial
        // chain.
        if (!copy) {
            CloneFreeSDMDeviceList(head);
            return nullptr;
        }
        std::memcpy(copy, d, sizeof *copy);
        copy->next = nullptr;
        copy->prev = tail;
        if (tail)
            tail->next = copy;
        else
            head = copy;
        tail = copy;
    }
    return head;
}

int32_t CloneFreeSDMDeviceList(SDMDevice *chain) {
    release_chain(chain, [](SDMDevice *d) { CoreFree(d); });
    return 0;
}

// ---------------------------------------------------------------------------
// Target and LUN lists

void InitTargetList(SDMDevice *pDevice) {
    if (!pDevice)
        return;
    pDevice->TargetList = {0, nullptr, nullptr};
}

void InitLunList(SDMTarget *fromTarget) {
    if (!fromTarget)
        return;
    fromTarget->LunList = {0, nullptr, nullptr};
}

// Only TargetType is set here; the other fields are as the allocator returned them. A failed
// allocation gives null.
SDMTarget *CreateNewTarget() {
    auto *t = static_cast<SDMTarget *>(core_db->alloc(sizeof(SDMTarget)));
    if (t)
        t->TargetType = SDM_TARGET_TYPE_UNKNOWN;
    return t;
}

SDMLun *CreateNewLun() { return static_cast<SDMLun *>(core_db->alloc(sizeof(SDMLun))); }

// Returns -1, linking nothing, when an argument is null or a target with the same node WWN, port
// WWN and port ID is already listed.
int32_t AddTargetToTargetList(SDMDevice *pToDevice, SDMTarget *pNewTarget) {
    if (!pToDevice || !pNewTarget || FindTargetInTargetList(pToDevice, pNewTarget))
        return -1;
    SDMTargetList &list = pToDevice->TargetList;
    link_tail(list.firstTarget, list.lastTarget, list.count, pNewTarget);
    return 0;
}

int32_t AddLunToLunList(SDMTarget *toTarget, SDMLun *newLun) {
    if (!toTarget || !newLun || FindLunInLunList(toTarget, newLun->LunID))
        return -1;
    SDMLunList &list = toTarget->LunList;
    link_tail(list.firstLun, list.lastLun, list.count, newLun);
    return 0;
}

SDMTarget *FindTargetInTargetList(const SDMDevice *pFromDevice, const SDMTarget *pTargetToFind) {
    if (!pFromDevice || !pTargetToFind)
        return nullptr;
    for (SDMTarget *t = pFromDevice->TargetList.firstTarget; t; t = t->next)
        if (same_target(t, pTargetToFind))
            return t;
    return nullptr;
}

SDMTarget *FindTargetByWWNNInTargetList(const SDMDevice *pFromDevice, const uint8_t *searchWWNodeName) {
    if (!pFromDevice || !searchWWNodeName)
        return nullptr;
    for (SDMTarget *t = pFromDevice->TargetList.firstTarget; t; t = t->next)
        if (std::memcmp(t->DiscTargetProperty.NodeWWN, searchWWNodeName, 8) == 0)
            return t;
    return nullptr;
}

SDMTarget *FindTargetByWWNNAndWWPNInTargetList(const SDMDevice *pFromDevice, const uint8_t *searchWWNodeName,
                                               const uint8_t *searchWWPortName) {
    if (!pFromDevice || !searchWWNodeName || !searchWWPortName)
        return nullptr;
    for (SDMTarget *t = pFromDevice->TargetList.firstTarget; t; t = t->next)
        if (std::memcmp(t->DiscTargetProperty.NodeWWN, searchWWNodeName, 8) == 0 &&
            std::memcmp(t->DiscTargetProperty.PortWWN, searchWWPortName, 8) == 0)
            return t;
    return nullptr;
}

// Searches every device's targets in list order. A null wwnn matches any node name, so the port
// WWN alone then decides.
SDMTarget *FindTargetInTargetListPrim(const uint8_t *wwnn, const uint8_t *wwpn) {
    if (!wwpn)
        return nullptr;
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next)
        for (SDMTarget *t = d->TargetList.firstTarget; t; t = t->next)
            if ((!wwnn || std::memcmp(t->DiscTargetProperty.NodeWWN, wwnn, 8) == 0) &&
                std::memcmp(t->DiscTargetProperty.PortWWN, wwpn, 8) == 0)
                return t;
    return nullptr;
}

SDMLun *FindLunInLunList(const SDMTarget *fromTarget, uint16_t lunToFind) {
    if (!fromTarget)
        return nullptr;
    for (SDMLun *l = fromTarget->LunList.firstLun; l; l = l->next)
        if (l->LunID == lunToFind)
            return l;
    return nullptr;
}

int32_t DeleteLun(SDMLun *lun) {
    if (!lun)
        return -1;
    CoreFree(lun);
    return 0;
}

int32_t DeleteTarget(SDMTarget *target) {
    if (!target)
        return -1;
    RemoveAllLunsFromLunList(target);
    CoreFree(target);
    return 0;
}

int32_t RemoveAllLunsFromLunList(SDMTarget *fromTarget) {
    if (!fromTarget)
        return 0;
    release_chain(fromTarget->LunList.firstLun, DeleteLun);
    InitLunList(fromTarget);
    return 0;
}

int32_t RemoveAllTargetsFromTargetList(SDMDevice *pFromDevice) {
    if (!pFromDevice)
        return 0;
    release_chain(pFromDevice->TargetList.firstTarget, DeleteTarget);
    InitTargetList(pFromDevice);
    return 0;
}

int32_t CheckAndAddNewTargets(SDMDevice *) { return 0; }

// ---------------------------------------------------------------------------
// Options and tool identity

uint8_t CoreGetTargestLUNDiscoveryOption() { return g_TargesLUNsDiscovery; }

// Any other value, such as 2, leaves the option as it was.
void CoreSetTargestLUNDiscoveryOption(uint8_t uValue) {
    if (uValue == 0 || uValue == 1)
        g_TargesLUNsDiscovery = uValue;
}

uint8_t CoreGetToolId() { return g_AuxToolId; }
void CoreSetToolId(uint8_t uValue) { g_AuxToolId = uValue; }
const char *CoreGetToolVersion() { return g_ToolVersion; }

// Each part prints at least two digits: 1, 2, 3, 45 gives 01:02:03:45. The longest result, four
// times 255, needs 15 characters plus the terminator.
void CoreSetToolVersion(uint8_t Maj, uint8_t Min, uint8_t Sub, uint8_t Build) {
    std::memset(g_ToolVersion, 0, sizeof g_ToolVersion);
    std::snprintf(g_ToolVersion, sizeof g_ToolVersion, "%02hhu:%02hhu:%02hhu:%02hhu", Maj, Min, Sub, Build);
}

// Orders two 8-byte port names by their 16-digit lowercase hex text, which sorts the same way as
// the bytes do, so 10 sorts after 0f. If either pointer is null, both texts stay empty and the
// result is 0.
int32_t CoreCompareIEPortName(const void *p1, const void *p2) {
    char a[17] = {};
    char b[17] = {};
    if (p1 && p2) {
        const auto *x = static_cast<const uint8_t *>(p1);
        const auto *y = static_cast<const uint8_t *>(p2);
        for (int i = 0; i < 8; i++) {
            // A size of 3 allows two digits plus a terminator, which the next pass overwrites; the
            // final terminator lands in the 17th byte.
            std::snprintf(a + 2 * i, 3, "%02x", x[i]);
            std::snprintf(b + 2 * i, 3, "%02x", y[i]);
        }
    }
    return std::strcmp(a, b);
}

// ---------------------------------------------------------------------------
// Building the database

void CreateNewSDMDevice(int32_t hDevice, uint32_t instance) {
    SDMDevice *d = CreateNewDevice();
    if (!d) {
        // No record will own the handle, so nothing else would ever close it.
        core_db->close_device(hDevice);
        return;
    }
    // apply_fo_capability only adds failover bits, so both are cleared first; afterwards at most
    // one is set.
    d->DeviceAbilityFlags &= ~(SDM_ABILITY_TARGET_FAILOVER | SDM_ABILITY_LUN_FAILOVER);
    d->DeviceHandle = hDevice;
    d->DeviceNumber = instance;
    d->ImageSetUpdatingInProgress = 'U';

    const char *failover = apply_fo_capability(d);
    core_db->log(CORE_LOG_NOTICE, "HBA has %s failover capabilities...", failover);

    read_properties(d);
    const uint8_t *wwpn = d->DevicePortProperty.WWN;
    const uint8_t *pid = d->DevicePortProperty.PortID;
    core_db->log(CORE_LOG_DEBUG,
                 "CreateNewSDMDevice WWPN: %02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x PortID: %02x:%02x:%02x", wwpn[0],
                 wwpn[1], wwpn[2], wwpn[3], wwpn[4], wwpn[5], wwpn[6], wwpn[7], pid[0], pid[1], pid[2]);

    // A failed beacon query is logged only for models whose name contains the family code. On any
    // failure, BeaconControlFlags keeps its earlier value.
    uint32_t beacon = 0;
    uint32_t status = core_db->beacon_control(hDevice, &beacon);
    if (status == 0)
        d->BeaconControlFlags = beacon;
    else if (model_has_beacon_family(d))
        core_db->log(CORE_LOG_NOTICE, "SDGetBeaconControl failed (0x%x) (%s)", status, text_of(status));

    status = core_db->statistics(hDevice, 0, &d->DeviceStatistics);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetStatistics failed (0x%x) (%s)", status, text_of(status));

    // Read into a local and copied only on success, so a failed call never changes the record's
    // NVMeHostInfo.
    NVMEHOSTINFO host{};
    status = core_db->nvme_host_info(hDevice, 0, &host);
    if (status == 0)
        d->NVMeHostInfo = host;
    else
        core_db->log(CORE_LOG_NOTICE, "SDGetNVMeHostInfo failed (0x%x) (%s)", status, text_of(status));

    d->DeviceFlashSequenceNumber = 0;
    d->DeviceNVRAMSequenceNumber = 0;
    // Two reads with different modes fill the initial and the current NVRAM copies; each failure
    // is logged on its own.
    status = core_db->get_nvram(hDevice, 0, 2, d->DeviceInitialNVRAM, SDM_NVRAM_SIZE);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetNVRam failed (0x%x) (%s)", status, text_of(status));
    status = core_db->get_nvram(hDevice, 0, 1, d->DeviceCurrentNVRAM, SDM_NVRAM_SIZE);
    if (status != 0)
        core_db->log(CORE_LOG_NOTICE, "SDGetNVRam failed (0x%x) (%s)", status, text_of(status));

    // The steps run in a fixed order. Path information is fetched only when apply_fo_capability
    // set the LUN-level failover bit.
    if (CoreGetTargestLUNDiscoveryOption()) {
        // Every step's result is only logged by the step itself.
        RetrieveTargetSummaryForDevice(d);
        RetrievePortSummaryForDevice(d);
        // Starting at 1 means that when the bind query fails, the persistent target data is not
        // retrieved.
        uint32_t by_port_name = 1;
        if (isBindByPortName(d, &by_port_name) == 0 && by_port_name == 0)
            RetrieveTargetPersistForDevice(d);
        RetrieveLunDataForTargets(d);
        RetrieveTargetDataForTargets(d);
        if (d->DeviceAbilityFlags & SDM_ABILITY_LUN_FAILOVER)
            RetrievePathInfoForTargets(d);
    }

    // A duplicate is freed together with its discovered targets, and its handle is closed. Events
    // were not yet enabled, so DeleteDevice makes no disable call.
    if (AddDeviceToDeviceList(d) != 0) {
        core_db->log(CORE_LOG_WARNING, "Duplicate device found: Instance = (%d)", instance);
        DeleteDevice(d);
        return;
    }
    // Enabled only once the device is listed; the ability bit records whether DeleteDevice must
    // disable it later.
    status = core_db->enable_aen(hDevice);
    if (status == 0) {
        d->DeviceAbilityFlags |= SDM_ABILITY_EVENT_NOTIFICATION;
    } else {
        core_db->log(CORE_LOG_NOTICE, "SDEnableAen failed (0x%x) (%s)", status, text_of(status));
        d->DeviceAbilityFlags &= ~SDM_ABILITY_EVENT_NOTIFICATION;
    }
}

// Opens instances from 0 upward until SDM_MAX_INSTANCES or the first SDERR_DEVICE_NOT_FOUND. A
// successful open builds and lists a record; errors other than an unsupported version skip the
// instance.
int32_t CoreInitializeDevices() {
    uint32_t retries = 0;
    uint32_t instance = 0;
    while (instance < SDM_MAX_INSTANCES) {
        int handle = 0;
        uint32_t status = core_db->open_device(instance, &handle);
        if (status == 0) {
            core_db->log(CORE_LOG_DEBUG, "Found Dravik HBA - instance (%d)", instance);
            CreateNewSDMDevice(handle, instance);
            retries = 0;
            instance++;
        } else if (status == SDERR_UNSUPPORTED_VERSION) {
            // An unsupported version retries the same instance after a sleep, up to
            // SDM_UNSUPPORTED_RETRIES times, then skips it. retries is reset only by a successful
            // open. So once one instance has used them up, a later unsupported instance is skipped
            // without waiting until some open succeeds.
            if (retries >= SDM_UNSUPPORTED_RETRIES) {
                core_db->log(CORE_LOG_NOTICE,
                             "Found *UNSUPPORTED* Dravik HBA - instance (%d) -- Please check the README file for "
                             "supported adapters and driver versions.",
                             instance);
                instance++;
            } else {
                retries++;
                core_db->log(CORE_LOG_DEBUG, "SDOpenDevice(%d, xx) failed (0x%x) (%s), Retrying after a sleep...",
                             instance, status, text_of(status));
                core_db->sleep(SDM_UNSUPPORTED_WAIT_SECONDS);
            }
        } else if (status == SDERR_DEVICE_NOT_FOUND) {
            break;
        } else {
            core_db->log(CORE_LOG_ERROR, "SDOpenDevice(%d, xx) failed (0x%x) (%s) skipping", instance, status,
                         text_of(status));
            instance++;
        }
    }

    // Runs once every device is listed. Each device gets remote port information when its driver
    // supports it and secure information otherwise.
    for (SDMDevice *d = g_DeviceList.firstDevice; d; d = d->next) {
        if (CoreIsDriverWithRemotePortInfoSupport(d))
            RetrieveRemotePortInfoForTargets(d);
        else
            RetrieveSecureInfoForTargets(d);
    }
    if (CoreGetTargestLUNDiscoveryOption())
        CoreUpdateLunOSDeviceName();
    return 0;
}

// The old records are copied before teardown so their status can be carried over. After the
// rescan, each copy is matched by same_port, and a port that no longer matches only gets a log
// line. If the copy fails, nothing is carried over.
int32_t CoreReinitializeDevices(int32_t coreAlarmType) {
    SDMDevice *old = CloneCopySDMDeviceList(&g_DeviceList);
    RemoveAllDevicesFromDeviceList();
    CoreInitializeDevices();
    OSSUpdateCoreDevices();
    for (SDMDevice *o = old; o; o = o->next) {
        // The new status is replaced, not merged: only the old bits within
        // SDM_STATUS_KEPT_ON_REINIT survive, and the new record's own bits are dropped.
        if (SDMDevice *n = FindDeviceInDeviceList(o))
            n->DeviceStatus = o->DeviceStatus & SDM_STATUS_KEPT_ON_REINIT;
        else
            core_db->log(CORE_LOG_DEBUG, "DeviceStatePersist: Cannot find HBA - instance (%d) to maintain",
                         o->DeviceNumber);
    }
    CloneFreeSDMDeviceList(old);
    // The alarm is raised once, under the first listed device's number, and only when the rescan
    // found a device.
    if (g_DeviceList.firstDevice)
        CoreGenerateHostNotificationAlarm(g_DeviceList.firstDevice->DeviceNumber, coreAlarmType, 0, nullptr);
    return 0;
}
