// The adapter database's record of one adapter port. It embeds the device
// API's public property records (sdmapi/dv_sdapi.h): the API fills the fields it
// names and leaves the others as the caller had them, so the database hands it
// zero-filled records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_sdapi.h"

// Targets discovered below a port; the target record belongs to the discovery
// code, the device record only holds the list head.
struct SDMTarget;

struct SDMTargetList {
    uint32_t count;
    SDMTarget *firstTarget;
    SDMTarget *lastTarget;
};

// DeviceStatus bits.
constexpr int32_t SDM_STATUS_LINK_DOWN = 0x0001;

// DeviceAbilityFlags bits.
constexpr uint32_t SDM_ABILITY_EVENT_NOTIFICATION = 0x80000000;
constexpr uint32_t SDM_ABILITY_TARGET_FAILOVER = 0x08000000;
constexpr uint32_t SDM_ABILITY_LUN_FAILOVER = 0x04000000;

constexpr size_t SDM_NVRAM_SIZE = 512;

// One adapter port of the engine's adapter database.
struct SDMDevice {
    int32_t DeviceStatus;
    int32_t DeviceHandle;
    uint32_t DeviceNumber;
    CHIPPROPERTY DeviceChipProperty;
    DRIVERPROPERTY DeviceDriverProperty;
    DEVICENODEPROPERTY DeviceNodeProperty;
    DEVICEPORTPROPERTY DevicePortProperty;
    STATISTICS DeviceStatistics;
    uint32_t LastIOCount;
    uint32_t LastMegabyteCount;
    uint32_t LastPollTime;
    int32_t DeviceFlashSequenceNumber;
    int32_t DeviceNVRAMSequenceNumber;
    int32_t DeviceVPDSequenceNumber;
    int32_t DeviceLBSequenceNumber;
    uint8_t DeviceInitialNVRAM[SDM_NVRAM_SIZE];
    uint8_t DeviceCurrentNVRAM[SDM_NVRAM_SIZE];
    uint32_t DeviceAbilityFlags;
    SDMTargetList TargetList;
    uint32_t BeaconControlFlags;
    uint32_t QoS;
    uint32_t QoSType;
    uint8_t ImageSetUpdatingInProgress;
    uint8_t FlashUpdateInProgress;
    uint64_t nFlashCapabilities;
    int32_t nFlashUpdateToken;
    NVMEHOSTINFO NVMeHostInfo;
    SDMDevice *next;
    SDMDevice *prev;
};

// A list of devices: the adapter database is one, the ordered adapter list another.
struct SDMDeviceList {
    uint32_t count;
    SDMDevice *firstDevice;
    SDMDevice *lastDevice;
};
