// The adapter database's record of one adapter port and the device API's public
// property records that it embeds. The records are plain structures: the API
// fills the fields it names and leaves the others as the caller had them, so the
// database hands it zero-filled records.
#pragma once

#include <cstddef>
#include <cstdint>

// The node (adapter) as the API reports it.
struct DEVICENODEPROPERTY {
    uint8_t WWN[8];
    char Manufacturer[80];
    char Model[32];
    uint8_t SerialNumber[32];
    char DriverVersion[32];
    char FirmwareVersion[32];
    char OptionRomVersion[32];
    uint16_t NumberOfPorts;
    uint16_t InterfaceType;  // 1 physical port, 3 virtual port
    uint32_t DriverAttributes;
    uint32_t FirmwareAttributes;
    uint32_t BIValid;  // which boot-image versions below are valid
    uint8_t BIFwVersion[4];
    uint8_t BIEfiVersion[4];
    uint8_t BIFCodeVersion[4];
    uint8_t MpiFwVersion[4];
    uint8_t PepFwVersion[4];
    uint8_t BIMpiFwVersion[4];
    uint8_t BIPepFwVersion[4];
    uint32_t Reserved[24];
};

// BIValid bits.
constexpr uint32_t BIVALID_FW = 0x1;
constexpr uint32_t BIVALID_EFI = 0x2;
constexpr uint32_t BIVALID_FCODE = 0x4;
constexpr uint32_t BIVALID_BIOS = 0x8;
constexpr uint32_t BIVALID_MPI = 0x20;
constexpr uint32_t BIVALID_PEP = 0x40;

// One FC port as the API reports it. Callers rely on the port WWN being the
// first eight bytes.
struct DEVICEPORTPROPERTY {
    uint8_t WWN[8];
    uint8_t PortID[3];
    uint8_t PortType;
    uint8_t PortState;
    uint8_t ConnectionMode;
    uint16_t DiscPortCount;
    uint16_t DiscTargetCount;
    char DeviceName[32];
    uint32_t PortSpeed;
    uint16_t LinkState1;
    uint16_t LinkState2;
    uint16_t LinkState3;
    uint16_t LinkState6;
    uint8_t SupportedSpeed;
    uint8_t SFPVendor;
    uint8_t Reserved1[2];
    uint8_t PrincipalFabricWWN[8];
    uint8_t AdjacentFabricWWN[8];
    uint16_t ScmCurrentEvents;
    uint16_t ScmLinkEventType;
    uint32_t ScmLinkEventThreshold;
    uint16_t ScmDeliveryReason;
    uint16_t ScmCongestionEventType;
    uint32_t ScmCongestionEventPeriod;
    uint8_t ScmCongestionSeverity;
    uint8_t ScmFabricConnectionFlags;
    uint8_t ScmCurrentState;
    uint8_t VirtualLaneMode;
    uint32_t ScmSecsSinceLastEvent;
    uint8_t ScmLinkIntegrityEvents;
    uint8_t ScmDeliveryNotificationEvents;
    uint8_t IOThrottling;
    uint8_t Reserved4;
    uint32_t Reserved2[9];
};

// The chip: PCI identity and location.
struct CHIPPROPERTY {
    uint16_t VendorID;
    uint16_t DeviceID;
    uint16_t SubVendorID;
    uint16_t SubSystemID;
    uint16_t PciBusNumber;
    uint16_t PciSlotNumber;  // PCI device number x 8 + function number
    uint32_t IoAddress;
    uint32_t IoAddressLength;
    uint32_t MemoryAddress;
    uint32_t MemoryAddressLength;
    uint16_t ChipType;  // the chip revision
    uint16_t InterruptLevel;
    uint16_t OutMbx[8];
    uint16_t DomainNr;
    uint16_t PcieLinkCap;
    uint16_t PcieLinkStat;
    uint8_t PortNumber;  // 1..n among the physical ports of one adapter
    uint8_t Reserved1;
    uint32_t Reserved[6];
};

// The driver's limits and settings.
struct DRIVERPROPERTY {
    uint8_t Version[32];
    uint16_t NumberOfBus;
    uint16_t TargetsPerBus;
    uint16_t LunsPerTarget;
    uint32_t MaximumTransferLen;
    uint32_t MaximumDataSegments;
    uint16_t DmaBitAddresses;
    uint16_t IoMapType;
    uint32_t Attributes;
    uint32_t InternalFlags[4];
    uint32_t ExtAttributes;
    uint32_t Reserved[7];
};

// The API copies the driver's attribute words as one run of six 32-bit words.
static_assert(offsetof(DRIVERPROPERTY, InternalFlags) == offsetof(DRIVERPROPERTY, Attributes) + 4);
static_assert(offsetof(DRIVERPROPERTY, ExtAttributes) == offsetof(DRIVERPROPERTY, Attributes) + 20);

// Port statistics.
struct STATISTICS {
    uint32_t ControllerErrorCount;
    uint32_t DeviceErrorCount;
    uint32_t IOCount;
    uint32_t MegabyteCount;
    uint32_t LipResetCount;
    uint32_t InterruptCount;
    uint32_t LinkFailureCount;
    uint32_t LossOfSyncCount;
    uint32_t LossOfSignalCount;
    uint32_t PrimitiveSeqProtocolErrorCount;
    uint32_t InvalidTransmissionWordCount;
    uint32_t InvalidCRCCount;
    uint32_t DeliveryFailureUnknown;
    uint32_t DeliveryTimeout;
    uint32_t DeliveryUnableToRoute;
    uint32_t DeliveryFailureDeviceSpecific;
    uint32_t PeerCongestionClear;
    uint32_t PeerCongestionLostCredit;
    uint32_t PeerCongestionCreditStall;
    uint32_t PeerCongestionOversubscription;
    uint32_t PeerCongestionDeviceSpecific;
    uint64_t CongestionAlarm;
    uint64_t CongestionWarning;
    uint32_t LinkUnknownEvent;
    uint32_t LinkDeviceSpecificEvent;
    uint32_t Reserved[17];
};

// The port's NVMe host identity.
struct NVMEHOSTINFO {
    uint8_t HostId[16];
    uint8_t HostNQN[256];
    uint8_t Reserved[240];
};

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
