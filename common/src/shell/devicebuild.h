// The build of the ordered adapter list and the adapter entry list from the
// adapter database at start-up, the virtual-port searches behind it, and the
// refresh of a port's version texts after a flash write.
#pragma once

#include <cstdint>

#include "common/core/core_mgmt.h"
#include "common/core/sdm_device.h"
#include "common/src/shell/adapterlist.h"

// The sorted chain of copies that BuildHBADevices made; released at shutdown.
extern SDMDevice *g_ZELKDeviceList;

int32_t BuildHBADevices();
SDMDevice *SortAdapterList(SDMDeviceList *pHBAList);
int32_t FindLocationInList(const SDMDevice *pDevice1, const SDMDevice *pDevice2, int32_t bIsVMwareDriver);
int32_t CloneFreeZELKDeviceList(SDMDevice *sdmDeviceListToFree);
int32_t CreateAdapterEntryFromSDMDevice(SDMDevice *pDevice, AdapterEntry *pNewAdapterNode);
int32_t DetectLinuxVmWareDriver();
SDMDevice *FindVMwareVirtualPort(const SDMDevice *pDevice, const char *pPhysAdapterSN, uint32_t vp_id);
// A VPORT_INFO the caller releases with CoreFree, or null.
VPORT_INFO *FindVPortByVPortID(uint32_t iAdapterNumber, uint32_t vportid);
int32_t GetVirtualPortID(const SDMDevice *pDevice);
uint32_t UpdateHBADeviceNodeProperty(SDMDevice *pDeviceToFind);
int32_t UpdatePhysicalPortNumbers(SDMDevice *pDevice);

// Unlinks the ordered-list record with the port's node and port WWN and
// releases it: 0, or -1 when none is listed.
int32_t DeleteSDMDeviceFromSDMDeviceList(SDMDevice *pDevice);
// Stores the WWPN of each valid virtual port of a physical port into the slot
// of its id in the port's entry: 0, 286 for a virtual port, 8 for a null
// record or a port without an entry.
int32_t UpdatePhysicalAdapterEntryVportArray(SDMDevice *pDevice);

// Lookups in the adapter database.
SDMDevice *FindSDMDeviceInSDMDeviceList(uint32_t deviceNumber);
SDMDevice *FindAdapterPortMultiPortHBA(const SDMDevice *pDevice);
