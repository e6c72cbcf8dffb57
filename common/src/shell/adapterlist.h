// The adapter entry list: one summary entry per physical port and per virtual
// port behind it, kept in WWPN order beside the ordered adapter list and found
// by node and port WWN.
#pragma once

#include <cstdint>
#include <memory>

#include "common/core/sdm_device.h"

constexpr int ADAPTER_VPORT_SLOTS = 126;

struct AdapterEntry {
    uint32_t Number;
    uint32_t OSNumber;
    uint32_t PortNumber;
    int32_t Handle;
    uint8_t ConfigStatus;
    uint8_t PciDeviceNumber;
    uint8_t PciBusNumber;
    uint8_t PciFuncNumber;
    uint32_t BeaconStatus;
    uint32_t EnableStatus;
    uint16_t NVRAMType;
    uint16_t vPortId;
    uint16_t SubVendorID;
    uint16_t SubSystemID;
    uint16_t DeviceID;
    uint16_t ChipType;
    uint16_t NumberOfPorts;
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t MacAddress[6];
    char Model[32];
    char SerialNumber[32];
    char cPortName[24];
    char cNodeName[24];
    char Description[128];
    uint8_t PortID[3];
    uint16_t InterfaceType;
    int16_t vSANBound;
    int16_t QoSType;
    int16_t QoSBwType;
    int16_t QoSSettingLock;
    int16_t QoSSettingEnable;
    int16_t QoSVal;
    uint32_t PortSpeed;
    // Slot n: an 8-byte buffer holding the WWPN of the virtual port with id n.
    uint8_t *WindowsVPortArray[ADAPTER_VPORT_SLOTS];
    char cAdapterState[32];
    char FwPreloadVersion[8];
    char SerdesTableVersion[8];
    uint8_t VpType;
    uint32_t FlashUpdateToken;
    uint8_t Reserved[52];
    AdapterEntry *next;
    AdapterEntry *prev;
};

struct AdapterEntryList {
    uint32_t count;
    AdapterEntry *firstDevice;
    AdapterEntry *lastDevice;
};

extern AdapterEntryList g_AdapterList;

// Records for sorting virtual ports.
struct HBAPortInfo {
    char PortName[24];  // 16 hexadecimal digits
    char PortId[8];     // 6 hexadecimal digits
    int32_t VportId;
    int32_t InstanceNumber;
};

void InitAdapterList();
AdapterEntry *CreateNewAdapter();
// Releases an entry and its virtual-port slots: 0, or 8 for null.
int32_t DeleteAdapter(AdapterEntry *pAdapter);
AdapterEntry *FindAdapterInAdapterList(AdapterEntry *pAdapterToFind);
// 0 when inserted (the list owns the entry), -1 for null or a listed node and
// port WWN (the entry stays the caller's).
// A new entry goes before the first listed entry that sorts after it
// (FindLocationInAdapterEntryList(listed, new) > 0), else at the tail.
int32_t AddAdapterToAdapterList(AdapterEntry *pNewAdapter);
// Adds many entries to the list, each as AddAdapterToAdapterList would (same
// place, same refusal, same result), in logarithmic time: for the start-up's
// build of the whole list. The list it indexes (as it stands when made) must
// change only through add() while it lives.
class AdapterListInserter {
public:
    AdapterListInserter();
    ~AdapterListInserter();
    AdapterListInserter(const AdapterListInserter &) = delete;
    AdapterListInserter &operator=(const AdapterListInserter &) = delete;
    int32_t add(AdapterEntry *pNewAdapter);

private:
    struct Index;
    std::unique_ptr<Index> index_;
};
int32_t FindLocationInAdapterEntryList(const AdapterEntry *pAdapter1, const AdapterEntry *pAdapter2);
AdapterEntry *FindAdapterInAdapterListBySDMDevice(const SDMDevice *pDevice);
AdapterEntry *FindAdapterInAdapterListByWWN(const uint8_t *pWWN);
int32_t RemoveAllAdaptersFromAdapterList();

// Kept without a caller.
AdapterEntryList *GetAdapterList();
uint32_t GetCountOfEntryInAdapterList();
int32_t AddNewAdapterToAdapterList(const AdapterEntry *pNewAdapter);
int32_t DeleteAdapterNodeFromAdapterList(const AdapterEntry *pAdapterToDelete);
SDMDevice *FindDeviceInDeviceListByAdapterEntry(const AdapterEntry *pAdapter);
AdapterEntry *FindVirtualPortInAdapterListByVPortID(uint16_t vPortId);
int32_t DetectSupportedAdapter();
int CompareAdapterEntryWWPN(const void *p1, const void *p2);
int ComparePortName(const void *p1, const void *p2);
int ComparePortID(const void *p1, const void *p2);
int CompareVportId(const void *p1, const void *p2);
int CompareInstanceNumber(const void *p1, const void *p2);
