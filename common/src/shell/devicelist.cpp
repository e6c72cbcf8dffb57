// The ordered adapter list and the adapter serial number.
#include "common/src/shell/devicelist.h"

#include <algorithm>
#include <cstring>

#include "common/core/core_runtime.h"
#include "common/core/core_trc.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/image/vpd.h"

// The one ordered list that every function below reads or rewrites. Its records are chained
// through next, starting at firstDevice.
SDMDeviceList g_MyDeviceList;

// Value-initialising zeroes count and leaves firstDevice null, which the display commands treat as
// "no port".
void InitMyDeviceList() { g_MyDeviceList = {}; }

SDMDeviceList *GetMyDeviceList() { return &g_MyDeviceList; }

int32_t RemoveAllDevicesFromMyDeviceList() {
    for (SDMDevice *d = g_MyDeviceList.firstDevice; d;) {
        // next is read before CoreFree because the record that holds it is gone afterwards.
        SDMDevice *next = d->next;
        CoreFree(d);
        d = next;
    }
    InitMyDeviceList();
    return 0;
}

SDMDevice *FindDeviceInDeviceListByDeviceNumber(uint32_t deviceNumber) {
    for (SDMDevice *d = g_MyDeviceList.firstDevice; d; d = d->next)
        if (d->DeviceNumber == deviceNumber) return d;
    return nullptr;
}

SDMDevice *FindDeviceInDeviceListByDeviceWWPN(const uint8_t *deviceWWPN) {
    if (!deviceWWPN) return nullptr;
    for (SDMDevice *d = g_MyDeviceList.firstDevice; d; d = d->next)
        if (std::memcmp(d->DevicePortProperty.WWN, deviceWWPN, sizeof d->DevicePortProperty.WWN) == 0) return d;
    return nullptr;
}

void GetSerialNo(const SDMDevice *pDevice, char *serialNo) {
    if (!pDevice || !serialNo) return;
    // Newer chips carry the serial in the VPD; a VPD without "SN", or one that
    // cannot be read, leaves the node record's serial text.
    if (CoreGetTRCType(pDevice) > 7) {
        // sn is zeroed so that a shorter VPD field comes back terminated. All 32 bytes are copied,
        // so serialNo must hold 32.
        char sn[32] = {};
        if (retrieveSpecificVpdField(pDevice, "SN", sn, sizeof sn) == 0) {
            std::memcpy(serialNo, sn, sizeof sn);
            return;
        }
    }
    const auto &node = pDevice->DeviceNodeProperty.SerialNumber;
    // The node serial field need not be terminated. At most 31 bytes are taken so that the '\0'
    // still fits in 32; a 20-byte field full of text gives 20 characters plus the terminator.
    const size_t n = strnlen(reinterpret_cast<const char *>(node), std::min<size_t>(sizeof node, 31));
    std::memcpy(serialNo, node, n);
    serialNo[n] = '\0';
}

void GetAdapterSerialNo(const SDMDevice *pDeviceIter, char *serialNo) {
    if (!serialNo) return;
    std::strcpy(serialNo, "N/A");
    if (!pDeviceIter) return;
    if (const AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(pDeviceIter)) {
        std::memcpy(serialNo, e->SerialNumber, sizeof e->SerialNumber);
        // The entry's field is copied whole and its last byte is forced to '\0', so an
        // unterminated serial loses its final character.
        serialNo[sizeof e->SerialNumber - 1] = '\0';
        return;
    }
    GetSerialNo(pDeviceIter, serialNo);
}

int32_t isHostSystemType(const char *text) { return CoreIsHostSystemType(text); }
