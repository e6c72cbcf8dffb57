// The adapter database: one SDMDevice per port that the device API opens, in
// one process-wide list built once at start-up, with the target and LUN lists
// below each port, the discovery option and the tool identity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/core/core_ports.h"
#include "common/core/sdm_device.h"

struct SDMLun;

struct SDMLunList {
    uint32_t count;
    SDMLun *firstLun;
    SDMLun *lastLun;
};

// One LUN of a target.
struct SDMLun {
    uint16_t LunID;
    uint8_t LunData;
    uint8_t LunNewData;
    uint8_t LunHasPhysicalPath;
    uint8_t LunPhysicalPath;
    uint8_t LunInquiryHeader[8];
    uint8_t LunVendorID[8];
    uint8_t LunProductID[16];
    uint8_t LunRevision[4];
    uint8_t LunIsCurrentPath;
    uint8_t WWULN[32];
    uint8_t LunWWULNSize;
    uint64_t LunMaxLogicalBlockAddress;
    uint32_t LunBytesPerBlock;
    uint32_t LunOSSDeviceNumber;
    uint8_t LunOSSDeviceName[256];
    uint32_t LunOSSRaidType;
    uint32_t LunOSSNumberOfPartitions;
    int32_t LunOnPassivePath;
    uint8_t LunFlags;
    uint8_t NvmeLunRevision[8];
    uint32_t NvmeNamespaceId;
    SDMLun *next;
    SDMLun *prev;
};

// One discovered target of a port.
struct SDMTarget {
    DISCTARGETPROPERTY DiscTargetProperty;
    uint8_t TargetInquiryHeader[8];
    uint8_t TargetVendorID[8];
    uint8_t TargetProductID[16];
    uint8_t TargetRevision[4];
    uint8_t TargetMultipathControl;
    uint8_t TargetNewMultipathControl;
    uint16_t TargetAgentFlags;
    uint32_t TargetFlags;
    uint32_t TargetBindFlags;
    uint16_t TargetLoopID;
    uint16_t TargetBaseLunNumber;
    uint32_t TargetAbilityFlags;
    uint32_t TargetWWULNOffset;
    uint16_t lunNumberForInquiry;
    SDMLunList LunList;
    uint32_t TargetType;
    uint32_t BeaconControlFlags;
    uint32_t TargetSerialOffset;
    uint8_t SerialNumber[64];
    uint32_t SerialSize;
    EDIFPORTENTRY TargetSecurePortInfo;
    RPORTENTRY TargetRemotePortInfo;
    NVMETGTINFO NvmeTargetInfo;
    SDMTarget *next;
    SDMTarget *prev;
};

// TargetType of a target whose peripheral type is not known.
constexpr uint32_t SDM_TARGET_TYPE_UNKNOWN = 999;
// DeviceStatus bits that survive a re-initialisation.
constexpr int32_t SDM_STATUS_KEPT_ON_REINIT = 0x1001;

// Device list (the database is g_DeviceList).
extern SDMDeviceList g_DeviceList;
SDMDeviceList *GetDeviceList();
void InitDeviceList();
SDMDevice *CreateNewDevice();
int32_t AddDeviceToDeviceList(SDMDevice *pNewDevice);
SDMDevice *FindDeviceInDeviceList(const SDMDevice *pDeviceToFind);
// The first device of the database with that number, or null.
SDMDevice *FindDeviceByNumberInDeviceList(uint32_t deviceNumber);
SDMDevice *FindSDMAPIAdapterByWWPN(const uint8_t *wwpn);
int32_t DeleteDevice(SDMDevice *device);
int32_t RemoveAllDevicesFromDeviceList();
SDMDevice *CloneCopySDMDeviceList(const SDMDeviceList *deviceList);
int32_t CloneFreeSDMDeviceList(SDMDevice *chain);

// Target and LUN lists.
void InitTargetList(SDMDevice *pDevice);
void InitLunList(SDMTarget *fromTarget);
SDMTarget *CreateNewTarget();
SDMLun *CreateNewLun();
int32_t AddTargetToTargetList(SDMDevice *pToDevice, SDMTarget *pNewTarget);
int32_t AddLunToLunList(SDMTarget *toTarget, SDMLun *newLun);
SDMTarget *FindTargetInTargetList(const SDMDevice *pFromDevice, const SDMTarget *pTargetToFind);
SDMTarget *FindTargetByWWNNInTargetList(const SDMDevice *pFromDevice, const uint8_t *searchWWNodeName);
SDMTarget *FindTargetByWWNNAndWWPNInTargetList(const SDMDevice *pFromDevice, const uint8_t *searchWWNodeName,
                                               const uint8_t *searchWWPortName);
SDMTarget *FindTargetInTargetListPrim(const uint8_t *wwnn, const uint8_t *wwpn);
SDMLun *FindLunInLunList(const SDMTarget *fromTarget, uint16_t lunToFind);
int32_t DeleteLun(SDMLun *lun);
int32_t DeleteTarget(SDMTarget *target);
int32_t RemoveAllLunsFromLunList(SDMTarget *fromTarget);
int32_t RemoveAllTargetsFromTargetList(SDMDevice *pFromDevice);
int32_t CheckAndAddNewTargets(SDMDevice *pDeviceToCheck);

// Options and tool identity.
uint8_t CoreGetTargestLUNDiscoveryOption();
void CoreSetTargestLUNDiscoveryOption(uint8_t uValue);
uint8_t CoreGetToolId();
void CoreSetToolId(uint8_t uValue);
const char *CoreGetToolVersion();
void CoreSetToolVersion(uint8_t Maj, uint8_t Min, uint8_t Sub, uint8_t Build);

// Sort comparator over fabric interconnect-element entries by their 8-byte port name.
int32_t CoreCompareIEPortName(const void *p1, const void *p2);

// Building the database.
int32_t CoreInitializeDevices();
void CreateNewSDMDevice(int32_t hDevice, uint32_t instance);
int32_t CoreReinitializeDevices(int32_t coreAlarmType);

// Instances the start-up scan tries at most, and its retries of an instance
// that answers "Unsupported command version".
constexpr uint32_t SDM_MAX_INSTANCES = 4096;
constexpr uint32_t SDM_UNSUPPORTED_RETRIES = 6;
constexpr uint32_t SDM_UNSUPPORTED_WAIT_SECONDS = 5;

// ---------------------------------------------------------------------------
// The calls the database makes outside the core go through one table, so tests
// can answer them; by default they are the real calls. The database's tests
// over hand-built instances script the driver's answers here (opens, the
// property records, the port lists, the NVRAM), which the simulator's fleets
// play too: those entries go once the tests run over it (test_core_device_sim
// does for most). Kept: the allocation, which tests fail (no driver answer
// does); the log and sleep are read and counted by tests over hand-built
// instances and fuzz targets.
struct core_db_calls {
    uint32_t (*open_device)(uint32_t instance, int *handle);
    uint32_t (*close_device)(int handle);
    uint32_t (*enable_aen)(int handle);
    uint32_t (*disable_aen)(int handle);
    uint32_t (*fo_capability)(int handle, uint32_t *capability);
    uint32_t (*chip_property)(int handle, CHIPPROPERTY *property);
    uint32_t (*driver_property)(int handle, DRIVERPROPERTY *property);
    uint32_t (*node_property)(int handle, DEVICENODEPROPERTY *property);
    uint32_t (*port_property)(int handle, uint16_t port, DEVICEPORTPROPERTY *property);
    uint32_t (*beacon_control)(int handle, uint32_t *mode);
    uint32_t (*statistics)(int handle, uint16_t port, STATISTICS *statistics);
    uint32_t (*nvme_host_info)(int handle, uint16_t port, NVMEHOSTINFO *info);
    uint32_t (*get_nvram)(int handle, uint32_t port, uint32_t mode, uint8_t *buffer, uint32_t size);
    uint32_t (*remote_port_info)(int handle, DESTINATIONADDRESS *source, RPORTINFO *info, uint32_t size);
    uint32_t (*secure_port_info)(int handle, DESTINATIONADDRESS *source, SECUREPORTINFO *info, uint32_t size);
    int (*sleep)(uint32_t seconds);
    // CoreZMalloc: every record of the database is allocated zero-filled here.
    void *(*alloc)(size_t size);
    void (*log)(int type, const char *format, ...) __attribute__((format(printf, 2, 3)));
};

// The table in force; never null.
extern const core_db_calls *core_db;
// Installs a table (null restores the real calls); returns the previous one.
const core_db_calls *core_db_install(const core_db_calls *calls);
