// Adapter identification and the per-port update policy: which board a port sits
// on, how many ports it has, which one carries the flash, and whether the board
// may be updated at all. The board and chip rows are in sdmapi/dv_ids.h.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"
#include "common/src/shell/adapterlist.h"

// Port update codes.
enum {
    PORT_UPDATE_THIS_PORT = 1,
    PORT_UPDATE_PORT2 = 2,
    PORT_UPDATE_ODD_ALL = 3,
    PORT_UPDATE_EVEN = 4,
    PORT_UPDATE_IA64 = 5,
    PORT_UPDATE_REFUSED = 6,
    PORT_UPDATE_FCOE = 7,
    PORT_UPDATE_PORT2_ALL = 8,
    PORT_UPDATE_EVEN_ALL = 9,
    PORT_UPDATE_ODD = 10,
};

// Update policy and port numbering.
int32_t isAdapterSupported(const SDMDevice *pDevice, uint16_t *pTRCType);
int32_t CheckAdapterFlashUpdateStatus(const SDMDevice *pDevice, int32_t iEnableAllPorts);
int32_t CheckPortUpdateOption(const SDMDevice *pDevice, int32_t iEnableAllPorts);
int32_t GetPortIndex(const SDMDevice *pDevice);
int32_t GetPortIndexOEM(const SDMDevice *pDevice);
int32_t GetNumberOfPortsOnThisHBA(const SDMDevice *pDevice);
int32_t QueryHBAType(const SDMDevice *pDevice);
int32_t hasSingleBIOSChip(const SDMDevice *pDevice);
int32_t isSingleBIOSChipOEM(const SDMDevice *pDevice);
int32_t UpdateHBAVersionForOEM(SDMDevice *pDevice);
int32_t updateModelStrForSingleBIOSHBA(SDMDevice *pDevice);
int32_t GetAdapterPciPhysicalPortNumber(SDMDevice *pDevice);
int32_t UpdateFlashAccessAdapterEntry(const SDMDevice *pDevice, uint32_t uToken);
uint16_t GetAdapterChipRevision(const SDMDevice *pDevice);
int32_t isFCOeHBA(const SDMDevice *pDevice);
int32_t isVirtualPortHBA(const SDMDevice *pDevice);

// Chip-line and board predicates.
int32_t isFCoECNA(const SDMDevice *pDevice);
int32_t isPCIExpressHBA(const SDMDevice *pDevice);
int32_t isOlvandoHBA(const SDMDevice *pDevice);
int32_t isTolvaneHBA(const SDMDevice *pDevice);
int32_t isR7KHBA(const SDMDevice *pDevice);
int32_t isR7KAdapter(const AdapterEntry *pAdapter);
int32_t isVarnoHBA(const SDMDevice *pDevice);
int32_t isVarnoCNA(const SDMDevice *pDevice);
int32_t isVarnoAdapter(const AdapterEntry *pAdapter);
int32_t isPrunaHBA(const SDMDevice *pDevice);
int32_t isGreskHBA(const SDMDevice *pDevice);
int32_t isTolva16GHBA(const SDMDevice *pDevice);
int32_t isTolva32GHBA(const SDMDevice *pDevice);
int32_t isTolvaHBA(const SDMDevice *pDevice);
int32_t isTessark16GHBA(const SDMDevice *pDevice);
int32_t isTessark32GHBA(const SDMDevice *pDevice);
int32_t isTessarkHBA(const SDMDevice *pDevice);
int32_t isOpenPowerPCTessark(const SDMDevice *pDevice);
int32_t isExcludedJdxxChip(const SDMDevice *pDevice);
int32_t isGlenmarAdapter(const SDMDevice *pDevice);
int32_t isSUNHBA(const SDMDevice *pDevice);
int32_t isIBM8GMezzHBA(const SDMDevice *pDevice);
int32_t isIBM32GbHBA(const SDMDevice *pDevice);
int32_t isEServerBladeCenterHBA(const SDMDevice *pDevice);
int32_t isDellBladeServerHBA(const SDMDevice *pDevice);
int32_t isDellGuadalupeHBA(const SDMDevice *pDevice);
int32_t isZEM4GAdapter(const SDMDevice *pDevice);
int32_t isMezzHBA(const SDMDevice *pDevice);
int32_t isMezz16GHBA(const SDMDevice *pDevice);
int32_t isMezz32GHBA(const SDMDevice *pDevice);
int32_t is16GN4FCOnlyHBA(const SDMDevice *pDevice);
int32_t isVessiriMezzHBA(const SDMDevice *pDevice);
int32_t isFeldinHBA(const SDMDevice *pDevice);
int32_t isBosvaneHBA(const SDMDevice *pDevice);
int32_t isKurraHBA(const SDMDevice *pDevice);
int32_t isLamberkAdapter(const SDMDevice *pDevice);
int32_t isBrocadeFeatureUnSupportedAdapters(const SDMDevice *pDevice);
int32_t isTargetModeEP(const SDMDevice *pDevice);
int32_t isEDCUpdateSupported(const SDMDevice *pDevice);
int32_t isVitesseEDCUpdateSupported(const SDMDevice *pDevice);
int32_t isCNAWithLROptionEnable(const SDMDevice *pDevice);
int32_t isAdapterLRType(const SDMDevice *pDevice);

// Kept without a caller.
int32_t GetHardwareType(const SDMDevice *pDevice, char *text, uint32_t len);
// Writes "%x" of the device ID (the Dell single-BIOS-chip board's chip text
// instead) within the length of the text already in `text`; returns its length.
int32_t GetAdapterType(const SDMDevice *pDevice, char *text);
// Appends the chip suffix to a blade-server model text (a 32-byte model field).
int32_t UpdateModelStringForBladeServer(char *model);
// Copies the version texts and boot-image versions of nodeProperty to the other
// ports of the same adapter: 0 when one was updated, else 8.
int32_t UpdateOtherPortDeviceNodeProperty(const SDMDevice *pDevice, const DEVICENODEPROPERTY *nodeProperty);
int32_t GetTRCModelName(uint16_t pciDeviceId, char *text, uint32_t len);
int32_t GetNumberOfPortsOEMHBA(const SDMDevice *pDevice);
void SortVirtualPortArray(HBAPortInfo *array, uint32_t count, int32_t type);
char *GetAdapterQoSType(int32_t type, char *text, uint32_t len);
char *GetAdapterQoSValue(int32_t type, int32_t bwType, int32_t value, uint32_t portSpeed, char *text, uint32_t len);
char *GetAdapterLock(int32_t locked, char *text, uint32_t len);
char *GetAdapterEnable(int32_t enabled, char *text, uint32_t len);

// Virtual-port bookkeeping over the adapter entry list; serial numbers compare
// exactly. Statuses: 0 done, 8 for a null or unlisted entry.
AdapterEntry *FindPhysicalAdapterEntryByVirtualPortInAdapterList(const AdapterEntry *pVPort);
// The adapter database record of that physical entry's port, or null.
SDMDevice *FindPhysicalPortByVirtualPortInAdapterList(const AdapterEntry *pVPort);
// Refreshes a port's entry (found by serial number, WWNN and WWPN) from its
// record: the virtual-port id of a virtual port. 0, or 8 when it has none.
int32_t UpdateAdapterEntryList(const SDMDevice *pDevice);
// The same look-up; refreshes the entry's port number, and its virtual-port id
// for a virtual port. The entry, or null.
AdapterEntry *FindAndUpdateAdapterInAdapterListBySDMDevice(SDMDevice *pDevice);
int32_t UpdateAdapterEntryInAdapterList(const AdapterEntry *pAdapter);
int32_t UpdatePhysicalAdapterEntryByVirtualPortInAdapterList(const AdapterEntry *pVPort);
int32_t UpdateAdapterEntryNodeInAdapterList(const AdapterEntry *pAdapter, uint8_t toggle, int32_t forced);
int32_t UpdateAllAdapterEntryNodesInAdapterList(const AdapterEntry *pPhysical, uint8_t toggle);
int32_t CheckAdapterEntryConfigStatusInAdapterList(const AdapterEntry *pPhysical);
int32_t CheckvPortConfigStatusInAdapterList(const AdapterEntry *pPhysical, uint8_t state);
int32_t UpdateAdapterEntryVportList();
