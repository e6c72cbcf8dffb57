// The device API's public calls and records, grouped by what they serve:
// opening and closing adapters, the API version and asynchronous events; the
// adapter, port, chip and statistics queries; discovered ports and targets.
//
// The records are plain structures that the caller allocates: a call writes the
// fields it names and leaves every other field as the caller had it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_types.h"

struct dvapi_priv_database; // the API's port record (sdmapi/dv_core.h)

// Loads the API on the first call; *Device receives the port's API handle.
SD_UINT32 SDOpenDevice(SD_UINT32 Instance, int *Device);
// Closes one open of the port; the close that leaves no port open unloads the API.
SD_UINT32 SDCloseDevice(int Device);
// Writes the version text (at most VersionSize bytes, always terminated) and
// returns the version as a number, not a status.
SD_UINT32 SDGetVersion(SD_PINT8 pVersion, SD_UINT32 VersionSize);
// Loads the API when needed; the number of ports found.
SD_UINT32 SDGetNumberOfAdapters();

// A public asynchronous event: EventCode 1 LIP, 2 link up, 3 link down, 4 LIP
// reset, 5 RSCN, 6 device update, 7 driver event 0x8060, 8 D-Port diagnosis.
struct ASYNCEVENT {
    SD_UINT32 EventCode;
    SD_UINT32 Reserved[3]; // never written
};
typedef ASYNCEVENT *PASYNCEVENT;
static_assert(sizeof(ASYNCEVENT) == 16);

// Switches event delivery for the port on (registering it with the driver).
SD_UINT32 SDEnableAen(int Device);
// Switches it off; the driver registration goes only when no other process
// uses the API.
SD_UINT32 SDDisableAen(int Device);
// Drains up to 64 of the port's queued events of this process; the newest that
// fit AEventBufSize go to pAEvents, the others are lost.
SD_UINT32 SDGetAen(int Device, PASYNCEVENT pAEvents, SD_UINT32 AEventBufSize, SD_PUINT32 pAEventCount);

// ---- Flash regions: reads, writes and activation ----
//
// Each call reloads the region table for its adapter first. HbaDevPortNum is
// not used. A write that reached the flash and whose activation failed gives
// 0x20000100: the data are in flash, the adapter has not taken them into use.

// Raw flash bytes at Offset (any port kind); the write is for physical ports.
SD_UINT32 SDGetOptionRomOffset(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Offset);
SD_UINT32 SDUpdateOptionRomOffset(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                                  SD_UINT32 Offset);
// One region, by its code.
SD_UINT32 SDGetOptionRomEx(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                           SD_UINT32 Region);
// The region writers; DisableReset nonzero asks that the adapter not be reset.
SD_UINT32 SDUpdateOptionRomEx2(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Region);
SD_UINT32 SDUpdateOptionRomEx(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                              SD_UINT32 Region);
// The whole option ROM (at least 128 KiB), keeping the adapter's boot-code
// defaults and VPD.
SD_UINT32 SDUpdateOptionRom(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDGetOptionRom(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// The internal writers: a whole image that keeps what belongs to the adapter,
// and a plain region write. region_index is not used.
SD_UINT32 SDUpdateOptionRomCommon(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region,
                                  SD_UINT32 region_index, dvapi_priv_database *port);
SD_UINT32 SDUpdateOptionRomCommonEx2(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region,
                                     SD_UINT32 region_index, dvapi_priv_database *port);

// What the transceiver firmware load reports.
struct SFP_FW_LOAD_INFO {
    SD_UINT16 Mbx1;
    SD_UINT16 Mbx2;
    SD_UINT16 SFPOriFWVer;
    SD_UINT16 SFPUpdFWVer;
};
typedef SFP_FW_LOAD_INFO *PSFP_FW_LOAD_INFO;
static_assert(sizeof(SFP_FW_LOAD_INFO) == 8);

// Loads transceiver firmware (jkxx), polling its outcome 30 s apart.
SD_UINT32 SDLoadSFPFirmware(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                            SD_UINT32 Options, PSFP_FW_LOAD_INFO pRetData);
// ---- flash region table, active image set and online flash update ----

// One region of the public layout: the code without attribute bits, and its size.
struct SDM_OPT_ROM_REGION {
    SD_UINT32 Region;
    SD_UINT32 Size;
};
// The public layout: a record for n entries takes 8 + 8 * n bytes. On entry
// NoOfRegions says how many entries the caller's record holds.
struct SDM_OPT_ROM_LAYOUT {
    SD_UINT32 Size;
    SD_UINT32 NoOfRegions;
    SDM_OPT_ROM_REGION Region[1];
};
typedef SDM_OPT_ROM_LAYOUT *PSDM_OPT_ROM_LAYOUT;
static_assert(sizeof(SDM_OPT_ROM_REGION) == 8);
static_assert(offsetof(SDM_OPT_ROM_LAYOUT, Region) == 8);

// Which image set holds each group on a two-set adapter: 1 primary, 2
// secondary, 0 not known.
#pragma pack(push, 1)
struct SD_ACTIVE_REGIONS {
    SD_UINT8 ActiveGlobalRegions;
    SD_UINT8 ActiveBoardConfig;
    SD_UINT8 ActiveVpdNvram;
    SD_UINT8 ActiveNpivConfig01;
    SD_UINT8 ActiveNpivConfig23;
    SD_UINT8 ActiveNVMeParameters;
    SD_UINT8 Reserved[31];
};
#pragma pack(pop)
typedef SD_ACTIVE_REGIONS *PSD_ACTIVE_REGIONS;
static_assert(sizeof(SD_ACTIVE_REGIONS) == 37);

// Loads the process-wide region table for the adapter and, with pLayout,
// reports it (0x20000072 with the needed count when the record is too small).
SD_UINT32 SDGetOptionRomLayout(int Device, SD_UINT32 HbaDevPortNum, PSDM_OPT_ROM_LAYOUT pLayout);
// The active image set per region group as the driver reports it.
SD_UINT32 SDGetActiveRegions(int Device, SD_UINT32 HbaDevPortNum, PSD_ACTIVE_REGIONS pActiveRegions);
// True once the port's driver gave no active regions in all of
// SDGetActiveRegions' attempts: every later question gets that outcome at
// once while the API stays loaded, so a caller gains nothing by asking again.
bool SDActiveRegionsUnanswered(int Device);
// Online flash update: the capability query sets the process's online-update
// mode; the session token is shared by every process for 900 s.
SD_UINT32 SDGetFlashUpdateCapabilities(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT64 pCapabilities);
SD_UINT32 SDSendFlashUpdateFWAttributes(int Device, SD_UINT32 HbaDevPortNum, SD_UINT64 Attributes,
                                        SD_UINT32 OutageDuration);
SD_UINT32 SDStartFlashUpdate(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT32 pToken);
SD_UINT32 SDEndFlashUpdate(int Device, SD_UINT32 HbaDevPortNum, SD_UINT32 Token);
SD_UINT32 SDOnlineActivateFlashUpdate(int Device, SD_UINT32 HbaDevPortNum);
// ---------------------------------------------------------------------------
// Adapter, port, chip and statistics queries. Device is the API handle of an
// open port; HbaDevPortNum is accepted and not used.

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

// The running firmware: Version bytes 0-2 are major, minor and sub-minor as
// numbers; the attribute words are the function's running-firmware attributes.
struct FIRMWAREPROPERTY {
    uint8_t Version[32];
    uint32_t Attributes;
    uint32_t AttributesExtended;
    uint16_t Reserved[31];
};

// Identity of a converged port (operation 1 of SDGetCnaPortData).
struct CNAPORTPROPERTY {
    uint16_t VLanId;
    uint8_t VNPortMACAddress[6];
    uint16_t FabricParam;
    uint16_t Reserved0;
    uint32_t Reserved[29];
};
static_assert(sizeof(CNAPORTPROPERTY) == 128);

// One component version of a converged adapter (operation 3 of
// SDGetCnaPortData): Location 1 running, 0 in flash.
struct REGIONVERSION {
    uint16_t Region;
    uint16_t SubRegion;
    uint16_t Location;
    uint16_t VersionLength;
    uint8_t Version[8];
    uint8_t Reserved[8];
};
// Length entries follow the header; a list of n entries takes 8 + 24 * n bytes.
struct ADAPTERREGIONVERSION {
    uint32_t Length;
    uint32_t Reserved;
    REGIONVERSION RegionVersion[1];
};
static_assert(sizeof(REGIONVERSION) == 24);
static_assert(offsetof(ADAPTERREGIONVERSION, RegionVersion) == 8);

// Operations of SDGetCnaPortData.
constexpr uint32_t SD_CNA_PORT_IDENTITY = 1;
constexpr uint32_t SD_CNA_DCBX_PARAMETERS = 2;
constexpr uint32_t SD_CNA_REGION_VERSIONS = 3;

// The SCSI address of a LUN.
struct TARGETINFORMATION {
    uint16_t BusNumber;
    uint16_t TargetID;
    uint16_t LUN;
    uint32_t Reserved[32];
};

// A remote FC port by node WWN (1), port WWN (2), port ID (3) or SCSI bus and
// target (4); each call says which types it takes.
struct DESTINATIONADDRESS {
    uint16_t AddressType;
    union {
        uint8_t NodeWWN[8];
        uint8_t PortWWN[8];
        uint8_t PortID[3];  // domain byte first
        struct {
            uint16_t BusNumber;
            uint16_t TargetID;
        } ScsiTarget;
    } AddressUsing;
    uint16_t LunNumber;
};
constexpr uint16_t SD_ADDRESS_NODE_WWN = 1;
constexpr uint16_t SD_ADDRESS_PORT_WWN = 2;
constexpr uint16_t SD_ADDRESS_PORT_ID = 3;
constexpr uint16_t SD_ADDRESS_SCSI_TARGET = 4;

// Records of entry points the API declares and does not serve.
struct DRIVERNVRAMPARAMS;
struct FIRMWARENVRAMPARAMS;
struct FABRICADDRESS;

SD_UINT32 SDGetHbaDeviceNodeProperty(int Device, DEVICENODEPROPERTY *pProperty);
// The result is the supported-speed query's: 0x2000006D "Device not found" for a
// port without a physical path, the record filled all the same.
SD_UINT32 SDGetHbaDevicePortProperty(int Device, SD_UINT16 HbaDevPortNum, DEVICEPORTPROPERTY *pProperty);
SD_UINT32 SDGetHbaDeviceChipProperty(int Device, CHIPPROPERTY *pProperty);
SD_UINT32 SDGetHbaDeviceDriverProperty(int Device, DRIVERPROPERTY *pProperty);
SD_UINT32 SDGetHbaDeviceFirmwareProperty(int Device, FIRMWAREPROPERTY *pProperty);
SD_UINT32 SDGetStatistics(int Device, SD_UINT16 HbaDevPortNum, STATISTICS *pStatistics);
// Statistics of the remote port with the port WWN of pTargetAddr (type 2 only).
SD_UINT32 SDGetStatisticsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                            STATISTICS *pStatistics);
SD_UINT32 SDGetPortStatisticsFC(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                                STATISTICS *pStatistics);
// Resets the FC host statistics of a port found through sysfs.
SD_UINT32 SDResetStatistics(int Device, SD_UINT16 HbaDevPortNum);
// Operation 1, 2 or 3 (SD_CNA_*); *pCnaPortDataSize is the buffer's size on
// entry and the size filled (or needed) on return.
SD_UINT32 SDGetCnaPortData(int Device, SD_UINT16 CnaDevPortNum, SD_UINT32 Operation, SD_PUINT8 pCnaPortData,
                           SD_PUINT32 pCnaPortDataSize);

// Declared and not served: each answers 0x20000066 "Command not supported".
SD_UINT32 SDGetDriverParameters(int Device, SD_UINT16 HbaDevPortNum, DRIVERNVRAMPARAMS *pParams);
SD_UINT32 SDGetFirmWare(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 Size, SD_PINT8 pBuffer);
SD_UINT32 SDGetFirmWareParameter(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 Size, SD_PUINT8 pBuffer);
SD_UINT32 SDGetFlash(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 Size, SD_PUINT8 pBuffer);
SD_UINT32 SDGetFirmwareCode(int Device, SD_UINT16 HbaDevPortNum, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDGetFirmwareParameters(int Device, SD_UINT16 HbaDevPortNum, FIRMWARENVRAMPARAMS *pParams);
SD_UINT32 SDMapScsiTargetToVolumes(SD_UINT16 HbaDevPortNum, TARGETINFORMATION *pTarget, SD_PINT8 pVolumes,
                                   SD_UINT32 VolumeSize);
SD_UINT32 SDMapVolumeToScsiTarget(SD_PINT8 pVolume, SD_PUINT16 pHbaDevPortNum, TARGETINFORMATION *pTarget);
SD_UINT32 SDEnableDebugTrace(int *pDevice, SD_PINT8 pFileName, SD_UINT32 TraceFlags);
SD_UINT32 SDSendElsRnid(int Device, FABRICADDRESS *pAddress, SD_UINT16 NIDFormat, void *pRspBuffer,
                        SD_UINT32 RspBufferSize);

// ---------------------------------------------------------------------------
// Discovered ports and targets, the port database and OS device names. SCSI
// targets are numbered first, then NVMe controllers, in one numbering.

struct DISCPORTPROPERTY {
    uint8_t NodeWWN[8];
    uint8_t PortWWN[8];
    uint8_t PortID[3];
    uint16_t BusNumber;
    uint16_t TargetID;
    uint8_t PortType;
    uint8_t PortState;
    uint8_t Local;
    uint8_t TargetType;
    uint16_t LoopID;
    uint32_t Reserved[31];
};

struct DISCTARGETPROPERTY {
    uint8_t NodeWWN[8];
    uint8_t PortWWN[8];
    uint8_t PortID[3];
    uint16_t BusNumber;
    uint16_t TargetID;
    uint8_t PortType;
    uint8_t PortState;
    uint8_t Local;
    uint8_t TargetType;
    uint16_t LoopID;
    uint16_t ScmCurrentEvents;
    uint16_t ScmLinkEventType;
    uint32_t ScmLinkEventThreshold;
    uint16_t ScmDeliveryReason;
    uint16_t ScmPeerCongestionEventType;
    uint32_t ScmPeerCongestionEventPeriod;
    uint8_t ScmCurrentState;
    uint8_t ScmTgtLinkIntegrityEvents;
    uint8_t VirtualLaneState;
    uint8_t IOThrottling;
    uint32_t ScmSecsSinceLastEvent;
    uint32_t Reserved[25];
};

struct DEVICEINFOENTRY {
    uint8_t NodeWWN[8];
    uint8_t PortWWN[8];
    uint8_t PortID[3];
    uint8_t ControlFlags;
    TARGETINFORMATION TargetAddress;
    uint32_t DeviceFlags;
    uint16_t LoopID;
    uint16_t BaseLunNumber;
    uint32_t Reserved[32];
};

// The port database. EntryList is declared with one entry; a caller passes a
// larger buffer (and its size) for more.
struct DEVICEINFO {
    uint32_t TotalDevices;
    uint32_t ReturnListEntryCount;
    DEVICEINFOENTRY EntryList[1];
};

SD_UINT32 SDGetDiscPortProperty(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 DiscPortNum, SD_UINT32 GetType,
                                DISCPORTPROPERTY *pProperty);
SD_UINT32 SDGetDiscTargetProperty(int Device, SD_UINT16 HbaDevPortNum, SD_UINT32 DiscTargetNum, SD_UINT32 GetType,
                                  DISCTARGETPROPERTY *pProperty);
// DeviceInfoSize is the byte size of pDeviceInfo; it must hold at least one
// DEVICEINFO (header and one entry).
SD_UINT32 SDGetPortDatabase(int Device, SD_UINT16 TypeMode, DEVICEINFO *pDeviceInfo, SD_UINT32 DeviceInfoSize);
// The OS device names of a SCSI target's LUN, each "/dev/name;" (devname holds
// at least 256 bytes); 0x2000006D with an empty text when there is none.
SD_UINT32 dva_get_os_device_name_by_handle(int Device, SD_UINT16 TargetId, SD_UINT16 Lun, SD_PINT8 devname);

// ---------------------------------------------------------------------------
// SCSI and CT pass-through and the loopback diagnostic. The target-ID forms
// send bus 0 and the record's target ID and LUN; the FC forms take address
// type 2 (the target's port WWN) and its LunNumber. A CDB holds at most 16
// bytes. REPORT LUNS refused with ILLEGAL REQUEST (fixed sense 70h) is answered
// by probing LUNs 0 to 255: the list's whole length in bytes 0-3, the entries
// that fit, 0x20000077, and the caller's LUN left at the last one probed.

struct LOOPBACKSTATUS {
    uint16_t TestResult; // 1 passed, 2 to 4 the failures
    uint16_t CRCErrorCount;
    uint16_t DisparityErrorCount;
    uint16_t FrameLengthErrorCount;
    uint16_t LastError1;
    uint16_t LastError2;
    uint8_t CommandSent;
    uint8_t Reserved1;
    uint16_t Reserved2;
    uint32_t Reserved[31];
};
static_assert(offsetof(LOOPBACKSTATUS, LastError1) == 8 && offsetof(LOOPBACKSTATUS, CommandSent) == 12 &&
              offsetof(LOOPBACKSTATUS, Reserved) == 16);

struct MANAGEMENTADDRESS {
    uint8_t IPVersion[2];
    uint8_t UDPPort[2];
    uint8_t IPAddress[16];
    uint32_t Reserved[4];
};

SD_UINT32 SDSendScsiPassThru(int Device, TARGETINFORMATION *pTarget, SD_PUINT8 pCdbBuf, SD_UINT32 ValidCdbLen,
                             void *pReqBuf, SD_UINT32 ReqBufSize, void *pRespBuf, SD_UINT32 RespBufSize,
                             SD_PUINT8 pSenseBuf, SD_UINT32 SenseBufSize);
SD_UINT32 SDSendScsiInquiryCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize, void *pSense,
                               SD_UINT32 SenseSize);
SD_UINT32 SDSendScsiReadCapacityCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize,
                                    void *pSense, SD_UINT32 SenseSize);
SD_UINT32 SDSendScsiReportLunsCmd(int Device, TARGETINFORMATION *pTarget, void *pResp, SD_UINT32 RespSize,
                                  void *pSense, SD_UINT32 SenseSize);
// Either a request (data out) or a response buffer (data in), or neither; a
// check condition gives 0x20000040 with the sense copied.
SD_UINT32 SDSendScsiPassThruFC(int Device, DESTINATIONADDRESS *pDest, SD_PUINT8 pCdbBuf, SD_UINT32 ValidCdbLen,
                               void *pReqBuf, SD_UINT32 ReqBufSize, void *pRespBuf, SD_UINT32 RespBufSize,
                               SD_PUINT8 pSenseBuf, SD_UINT32 SenseBufSize);
SD_UINT32 SDSendScsiInquiryCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                 void *pSense, SD_UINT32 SenseSize);
SD_UINT32 SDSendScsiReadCapacityCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                      void *pSense, SD_UINT32 SenseSize);
SD_UINT32 SDSendScsiReportLunsCmdFC(int Device, DESTINATIONADDRESS *pDest, void *pResp, SD_UINT32 RespSize,
                                    void *pSense, SD_UINT32 SenseSize);
// The FC form for an NVMe controller of the port: answered from its namespaces.
SD_UINT32 dvapi_send_nvme_scsi_passthru_fc(int Device, DESTINATIONADDRESS *pDest, SD_PUINT8 pCdbBuf,
                                           SD_UINT32 ValidCdbLen, void *pReqBuf, SD_UINT32 ReqBufSize,
                                           void *pRespBuf, SD_UINT32 RespBufSize, SD_PUINT8 pSenseBuf,
                                           SD_UINT32 SenseBufSize);
// The CT_IU goes out as given; the response length is not returned.
SD_UINT32 SDSendCTPassThru(int Device, void *pReqBuffer, SD_UINT32 ReqBufferSize, void *pRespBuffer,
                           SD_UINT32 RespBufferSize);
SD_UINT32 SDRunDiagLoopbackEx(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TestOptions, SD_PUINT8 pTxBuffer,
                              SD_UINT32 TxBufferSize, SD_PUINT8 pRxBuffer, SD_UINT32 RxBufferSize,
                              SD_UINT32 NumberOfIteration, LOOPBACKSTATUS *pStatus);
SD_UINT32 SDRunDiagLoopback(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 TestOptions, SD_PUINT8 pTxBuffer,
                            SD_UINT16 TxBufferSize, SD_PUINT8 pRxBuffer, SD_UINT16 RxBufferSize,
                            SD_UINT16 NumberOfIteration, LOOPBACKSTATUS *pStatus);

// Declared and not served: each answers 0x20000066 "Command not supported".
SD_UINT32 SDSwapTargetDevice(int Device, DEVICEINFOENTRY *pExisting, DEVICEINFOENTRY *pNew);
SD_UINT32 SDGetHbaDevicePortLunMask(int Device, SD_UINT16 HbaDevPortNum, TARGETINFORMATION *pTarget, SD_UINT32 Size,
                                    SD_PUINT8 pBuffer, SD_UINT32 Action);
SD_UINT32 SDUpdateHbaDevicePortLunMask(int Device, SD_UINT16 HbaDevPortNum, TARGETINFORMATION *pTarget,
                                       SD_UINT32 Size, SD_PUINT8 pBuffer, SD_UINT32 Action);
SD_UINT32 SDGetPositionalMap(int Device, SD_UINT16 HbaDevPortNum, SD_PINT8 pPositionalMap, SD_UINT32 MapSize);
SD_UINT32 SDSetMgmtAddress(int Device, MANAGEMENTADDRESS *pAddress);
SD_UINT32 SDGetMgmtAddress(int Device, void *pRespBuffer, SD_UINT32 RespBufferSize);
// ---------------------------------------------------------------------------
// NVRAM, VPD and NVRAM variables. HbaDevPortNum and Mode are not used.

// Reads the port's NVRAM image: at most 256 bytes on the older chips, 512 on the
// others (a larger request is cut).
SD_UINT32 SDGetNVRam(int Device, SD_UINT32 HbaDevPortNum, SD_UINT32 Mode, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// Writes an NVRAM image; on the adapters with a flash layout its last 32-bit word
// becomes the checksum, and on the two-set adapters it goes to the set that is not
// active. Activated unless DisableReset.
SD_UINT32 SDUpdateNVRam(int Device, SD_UINT16 DisableReset, SD_UINT32 Mode, SD_PUINT8 pBuffer, SD_UINT32 BufferSize);
// Makes a physical port reload its NVRAM and restart its firmware.
SD_UINT32 SDReloadNvramAndInitFw(int Device);
// Reads the VPD. *pBufferSize: the buffer's size on entry, the VPD's on return.
SD_UINT32 SDGetVpd(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize);
// Writes the VPD through the driver; the adapters with VPD flash regions refuse it.
SD_UINT32 SDUpdateVpd(int Device, SD_UINT32 HbaDevPortNum, SD_PUINT8 pBuffer, SD_PUINT32 pBufferSize);
// Writes a VPD image to the port's VPD and to its sibling port's.
SD_UINT32 SDjdxxSaveVpd(int Device, SD_PUINT8 pvpd, SD_UINT32 buf_size);
// 0 when the NVRAM can be read, else 0x2000007d; the checksum is not examined.
SD_UINT32 SDVerifyHbaNVRam(int Device, SD_UINT32 HbaDevPortNum);
// 0 when the firmware property can be read, else 0x2000007e.
SD_UINT32 SDVerifyHbaState(int Device, SD_UINT32 HbaDevPortNum);

// NVRAM variables, by number.
enum EnumNVRAMVar : SD_UINT32 {
    NVRAMVarId, NVRAMVarVersion, NVRAMVarRiscVersion, NVRAMVarRiscEnableHardLoopID, NVRAMVarEnableFairness,
    NVRAMVarEnableFullDuplex, NVRAMVarEnableFastPosting, NVRAMVarEnableTargetMode, NVRAMVarDisableInitiatorMode,
    NVRAMVarEnableADISC, NVRAMVarTargetInquiryData, NVRAMVarEnablePDBCNotify, NVRAMVarNonParticipatingLIP,
    NVRAMVarDescendingSearchLoopID, NVRAMVarAcquireLoopIDInLIPA, NVRAMVarStopPortQOnFullStatus,
    NVRAMVarFullLoginAfterLIP, NVRAMVarNodeNameOption, NVRAMVarExtIFWCBEnableBit, NVRAMVarFramePayloadSize,
    NVRAMVarMaxIocbAllocation, NVRAMVarExecutionThrottle, NVRAMVarRetryCount, NVRAMVarRetryDelay,
    NVRAMVarPortName0, NVRAMVarPortName1, NVRAMVarPortName2, NVRAMVarPortName3, NVRAMVarPortName4,
    NVRAMVarPortName5, NVRAMVarPortName6, NVRAMVarPortName7, NVRAMVarAdapterHardLoopID, NVRAMVarInquiryData,
    NVRAMVarLoginTimeout, NVRAMVarNodeName0, NVRAMVarNodeName1, NVRAMVarNodeName2, NVRAMVarNodeName3,
    NVRAMVarNodeName4, NVRAMVarNodeName5, NVRAMVarNodeName6, NVRAMVarNodeName7, NVRAMVarTimerOperationMode,
    NVRAMVarInitConfigMode, NVRAMVarEnableNonPartOnLIHAFailure, NVRAMVarEnableClass2, NVRAMVarEnableAck0,
    NVRAMVarEnableFCTape, NVRAMVarEnableFCConfirm, NVRAMVarEnableCRN, NVRAMVarNoLogoOnLinkDown,
    NVRAMVarResponseAccumulationTimer, NVRAMVarInterruptDelayTimer, NVRAMVarEnableReadXfrRdy,
    NVRAMVarFcpRspPayload, NVRAMVarRecvOutOfOrderDataBit, NVRAMVarDataRate, NVRAMVarDisableBIOS,
    NVRAMVarDisableLUNs, NVRAMVarEnableSelectableBoot, NVRAMVarDisableRISCCodeLoad, NVRAMVarSetCacheLineSize1,
    NVRAMVarPCIParityDisable, NVRAMVarEnableExtendedLogging, NVRAMVarEnable64BitsAddressing, NVRAMVarEnableLIPReset,
    NVRAMVarEnableLIPFullLogin, NVRAMVarEnableTargetReset, NVRAMVarEnableDatabaseStorage,
    NVRAMVarEnableCacheFlushRead, NVRAMVarEnableDatabaseLoad, NVRAMVarBootNodeName0, NVRAMVarBootNodeName1,
    NVRAMVarBootNodeName2, NVRAMVarBootNodeName3, NVRAMVarBootNodeName4, NVRAMVarBootNodeName5,
    NVRAMVarBootNodeName6, NVRAMVarBootNodeName7, NVRAMVarBootLUNNumber, NVRAMVarResetDelay,
    NVRAMVarPortDownRetryCount, NVRAMVarMaximumLUNsPerTarget, NVRAMVarFcodeBootPortName0,
    NVRAMVarFcodeBootPortName1, NVRAMVarFcodeBootPortName2, NVRAMVarFcodeBootPortName3,
    NVRAMVarFcodeBootPortName4, NVRAMVarFcodeBootPortName5, NVRAMVarFcodeBootPortName6,
    NVRAMVarFcodeBootPortName7, NVRAMVarSelectiveLogin, NVRAMVarEnableAltBootDevice, NVRAMVarEnableBootOrderList,
    NVRAMVarEnableSelectiveLUN, NVRAMVarForceWorldLogin, NVRAMVarLinkDownTimeout, NVRAMVarAlt1BootPortName0,
    NVRAMVarAlt1BootPortName1, NVRAMVarAlt1BootPortName2, NVRAMVarAlt1BootPortName3, NVRAMVarAlt1BootPortName4,
    NVRAMVarAlt1BootPortName5, NVRAMVarAlt1BootPortName6, NVRAMVarAlt1BootPortName7, NVRAMVarAlt1BootLUNNumber,
    NVRAMVarAlt2BootPortName0, NVRAMVarAlt2BootPortName1, NVRAMVarAlt2BootPortName2, NVRAMVarAlt2BootPortName3,
    NVRAMVarAlt2BootPortName4, NVRAMVarAlt2BootPortName5, NVRAMVarAlt2BootPortName6, NVRAMVarAlt2BootPortName7,
    NVRAMVarAlt2BootLUNNumber, NVRAMVarAlt3BootPortName0, NVRAMVarAlt3BootPortName1, NVRAMVarAlt3BootPortName2,
    NVRAMVarAlt3BootPortName3, NVRAMVarAlt3BootPortName4, NVRAMVarAlt3BootPortName5, NVRAMVarAlt3BootPortName6,
    NVRAMVarAlt3BootPortName7, NVRAMVarAlt3BootLUNNumber, NVRAMVarSubSystemVendorID0, NVRAMVarSubSystemDeviceID0,
    NVRAMVarSubSystemVendorID1, NVRAMVarSubSystemDeviceID1, NVRAMVarCheckSum, NVRAMVarEnableFabricAssigWWPN,
    NVRAMVarEnableFabricAssgBootLun, NVRAMVarEnableDPort, NVRAMVarExtBBCrd4LR, NVRAMVarEnableDistanceSupport,
    NVRAMVarMinSpeed, NVRAMVarPreferFCP, NVRAMVarDisableScm, NVRAMVarScmrDriverDefault, NVRAMVarScmrDefaultQueue,
    NVRAMVarScmrDriverThrottling, NVRAMVarScmrProfile, NVRAMVarConsoleOutDisable, NVRAMVarUefiBofm,
    NVRAMVarActiveBofmTarget0, NVRAMVarActiveBofmTarget1, NVRAMVarBofmBootTarget, NVRAMVarPortError,
    NVRAMVarNVMeEnableBit, NVRAMVarAlt4BootPortName0, NVRAMVarAlt4BootPortName1, NVRAMVarAlt4BootPortName2,
    NVRAMVarAlt4BootPortName3, NVRAMVarAlt4BootPortName4, NVRAMVarAlt4BootPortName5, NVRAMVarAlt4BootPortName6,
    NVRAMVarAlt4BootPortName7, NVRAMVarAlt4BootLUNNumber, NVRAMVarAlt5BootPortName0, NVRAMVarAlt5BootPortName1,
    NVRAMVarAlt5BootPortName2, NVRAMVarAlt5BootPortName3, NVRAMVarAlt5BootPortName4, NVRAMVarAlt5BootPortName5,
    NVRAMVarAlt5BootPortName6, NVRAMVarAlt5BootPortName7, NVRAMVarAlt5BootLUNNumber, NVRAMVarAlt6BootPortName0,
    NVRAMVarAlt6BootPortName1, NVRAMVarAlt6BootPortName2, NVRAMVarAlt6BootPortName3, NVRAMVarAlt6BootPortName4,
    NVRAMVarAlt6BootPortName5, NVRAMVarAlt6BootPortName6, NVRAMVarAlt6BootPortName7, NVRAMVarAlt6BootLUNNumber,
    NVRAMVarAlt7BootPortName0, NVRAMVarAlt7BootPortName1, NVRAMVarAlt7BootPortName2, NVRAMVarAlt7BootPortName3,
    NVRAMVarAlt7BootPortName4, NVRAMVarAlt7BootPortName5, NVRAMVarAlt7BootPortName6, NVRAMVarAlt7BootPortName7,
    NVRAMVarAlt7BootLUNNumber, NVRAMVarPortDisableState, NVRAMVarEnableFabricPriority, NVRAMVarEnableVirtualLane,
    NVRAMVarEnd
};
static_assert(NVRAMVarCheckSum == 129 && NVRAMVarNVMeEnableBit == 148 && NVRAMVarEnableVirtualLane == 187 &&
              NVRAMVarEnd == 188);

// One variable of an NVRAM image the caller holds, read by the port's family
// (the image must hold 4 bytes from the variable's place). Unknown and absent
// variables read 0; an unknown handle reads as the value 0x20000065.
SD_UINT32 SDGetVariableValue(int Device, const SD_UINT8 *pNVRam, SD_UINT32 parmNumber);
// Sets one variable's bits in the caller's image; the checksum is not updated.
SD_UINT32 SDSetVariableValue(int Device, SD_PUINT8 pNVRam, SD_UINT32 parmNumber, SD_UINT32 dwSetValue);

// ---------------------------------------------------------------------------
// ELS echo, diagnostic I/O and the QoS configuration of a port.
#pragma pack(push, 1)
// One QoS entry of a port's configuration.
struct SDM_QOS_ENTRY {
    SD_UINT8 Type;
    SD_UINT8 Val;
    SD_UINT8 Status;
    SD_UINT8 Reserved;
    SD_UINT8 WWPN[8];
    SD_UINT8 Reserved1[20];
};
// The configuration: the caller allocates room for NumEntries entries.
struct SDM_QOS_CONFIG {
    SD_UINT16 NumEntries;
    SD_UINT16 QoSVendor;
    SDM_QOS_ENTRY Entry[1];
};
#pragma pack(pop)
static_assert(sizeof(SDM_QOS_ENTRY) == 32 && offsetof(SDM_QOS_CONFIG, Entry) == 4);

// Sends an ELS ECHO with the caller's payload to the target port (address type
// 2); *pRespDataSize must equal ReqDataSize and receives the echoed length.
// A reject gives 0x200000b0 with its reason bytes at 5 to 7 of pRespData.
SD_UINT32 SDSendElsEcho(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr, SD_UINT8 *pReqData,
                        SD_UINT32 ReqDataSize, SD_UINT8 *pRespData, SD_UINT32 *pRespDataSize);
// Runs the diagnostic I/O test with Threads workers (at most 128) on a sysfs port.
SD_UINT32 SDDiagIO(int Device, SD_UINT8 *pdata, SD_UINT32 Size, SD_UINT8 *presp, SD_UINT32 Resp_size,
                   SD_UINT32 Threads, SD_UINT32 Iterations, SD_UINT8 DataCheckFlag);
// The port's QoS configuration; NumEntries is the room the caller gave.
SD_UINT32 SDGetQoS(int Device, SDM_QOS_CONFIG *pQoS);
// Writes the configuration to the port's QoS flash region and activates it.
SD_UINT32 SDSetQoS(int Device, SDM_QOS_CONFIG *pQoS);

// Credit recovery, private statistics, D-Port, ELS pass-through, per-LUN QoS
// and the mailbox pass-through.
#pragma pack(push, 1)

struct BBCRDATA {
    uint8_t Status;  // 1 data valid, 2 the firmware failed the request, 0 no data
    uint8_t State;   // 1 recovery online
    uint8_t ConfiguredBBSCN;
    uint8_t NegotiatedBBSCN;
    uint8_t OfflineReasonCode;
    uint8_t Reserved[11];
};

struct DPORT_DATA {
    uint16_t Mbx1;
    uint16_t Mbx2;
    uint16_t Reserved[2];
    uint8_t Data[64];
};

struct DPORT_DATA_V2 {
    uint16_t Options;
    uint16_t Mbx1;
    uint16_t Mbx2;
    uint16_t Reserved[58];
    uint8_t Data[1024];
};

// One target's per-LUN QoS table; the 256 bytes are the driver's.
struct SD_LUN_QOS {
    uint8_t WWPN[8];
    uint8_t Reserved[8];
    uint8_t LunQosData[256];
};

#pragma pack(pop)

static_assert(sizeof(BBCRDATA) == 16 && offsetof(BBCRDATA, OfflineReasonCode) == 4);
static_assert(sizeof(DPORT_DATA) == 72 && offsetof(DPORT_DATA, Data) == 8);
static_assert(sizeof(DPORT_DATA_V2) == 1146 && offsetof(DPORT_DATA_V2, Data) == 122);
static_assert(sizeof(SD_LUN_QOS) == 272 && offsetof(SD_LUN_QOS, LunQosData) == 16);

// The private statistics block: 128 counters of 32 bits.
constexpr SD_UINT32 SD_PRIV_STATS_SIZE = 512;

SD_UINT32 SDGetBBCRData(int Device, SD_UINT16 HbaDevPortNum, BBCRDATA *pBbcr);
// Clears all BufferSize bytes and fills the first 512.
SD_UINT32 SDGetPrivStats(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pBuffer, SD_UINT32 BufferSize);
SD_UINT32 SDGetPrivStatsEx(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pBuffer, SD_UINT32 BufferSize,
                           SD_UINT16 option);
// Starts the D-Port test, waits 90 seconds and fetches its 64-byte result.
SD_UINT32 SDRunDportDiag(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pResultBuf, SD_UINT32 *pResultBufSize);
SD_UINT32 SDRunDportDiagEx(int Device, SD_UINT16 HbaDevPortNum, DPORT_DATA *pDPortData);
// Starts the test and polls its result 20 seconds apart.
SD_UINT32 SDRunDportDiagEx2(int Device, SD_UINT16 HbaDevPortNum, DPORT_DATA_V2 *pDPortData);
// *pRespDataSize: the capacity of pRespData in, the bytes written out.
SD_UINT32 SDSendElsPassThru(int Device, SD_UINT16 HbaDevPortNum, DESTINATIONADDRESS *pTargetAddr,
                            SD_UINT8 *pReqData, SD_UINT32 ReqDataSize, SD_UINT8 *pRespData,
                            SD_UINT32 *pRespDataSize, SD_UINT8 Opcode);
SD_UINT32 SDGetLunQosEnable(int Device, SD_UINT16 HbaDevPortNum, SD_UINT8 *pEnable);
SD_UINT32 SDGetLunQos(int Device, SD_UINT16 HbaDevPortNum, SD_LUN_QOS *pLunQos);
SD_UINT32 SDSetLunQos(int Device, SD_UINT16 HbaDevPortNum, SD_LUN_QOS *pLunQos);
// At most 32 words each way; the first input word is the command code.
SD_UINT32 SDMailboxPassthru(int Device, SD_UINT16 HbaDevPortNum, SD_UINT16 *pMbxIn, int16_t NumOfInputs,
                            SD_UINT16 *pMbxOut, int16_t NumOfOutputs);
