// The driver's query records. The ioctl driver fills them, and the sysfs forms
// fill the same layouts, so both transports hand callers one shape. The driver
// lays them out little-endian with natural alignment; here they are packed with
// every hole named, and each offset is asserted below.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Adapter node data (query sub-code 1).
struct EXT_HBA_NODE {
    // EXT_HBA_NODE is 696 bytes. Its four version texts and the manufacturer and model texts are
    // fixed 128-byte fields, so every field after them sits at a constant offset that the asserts
    // below pin.
    uint8_t WWNN[8];
    // Offsets 8 to 135. Because the text must end in a zero byte inside the field, it holds at
    // most 127 characters.
    uint8_t Manufacturer[128];  // zero-terminated text
    uint8_t Model[128];
    uint8_t SerialNum[4];       // serial number folded into three bytes, fourth 0
    uint8_t DriverVersion[128];
    uint8_t FWVersion[128];
    uint8_t OptRomVersion[128];
    // Offset 652 is 8 + 128 + 128 + 4 + 128 + 128 + 128. A change in the size of any earlier text
    // field moves this and every later field.
    uint16_t PortCount;         // ioctl: the driver's value; sysfs: the port's vp_idx
    uint16_t InterfaceType;     // 1 physical port, 3 virtual port
    // At 656 the field is already 4-aligned after the two 16-bit fields, so no padding is needed
    // between InterfaceType and DriverAttr.
    uint32_t DriverAttr;
    uint32_t FWAttr;
    // Test each DV_BI_* bit before reading the matching field. For example, 0x3 sets DV_BI_FW and
    // DV_BI_EFI, so only BIFwVersion and BIEfiVersion hold versions.
    uint32_t BIValid;           // which boot-image versions below are valid
    uint8_t BIFwVersion[4];
    uint8_t BIEfiVersion[4];
    uint8_t BIFCodeVersion[4];
    uint8_t BIMpiFwVersion[4];
    uint8_t BIPepFwVersion[4];
    // 688 + 2 * 4 = 696, the asserted size.
    uint32_t Reserved[2];
};

// Boot-image version bits of EXT_HBA_NODE::BIValid.
constexpr uint32_t DV_BI_FW = 0x1;
constexpr uint32_t DV_BI_EFI = 0x2;
constexpr uint32_t DV_BI_FCODE = 0x4;
constexpr uint32_t DV_BI_MPI = 0x8;
constexpr uint32_t DV_BI_PEP = 0x10;

// Port data (query sub-code 2).
struct EXT_HBA_PORT {
    // EXT_HBA_PORT is 56 bytes. Its 16-bit fields start right after the 12 bytes of WWPN and Id,
    // so they need no padding.
    uint8_t WWPN[8];
    uint8_t Id[4];              // bytes 1 to 3: domain, area, AL_PA
    uint16_t Type;
    uint16_t State;             // 0 link up, 1 unknown, 2 link down
    uint16_t Mode;              // 0 none, 1 point-to-point or fabric, 2 loop
    uint16_t DiscPortCount;
    uint16_t DiscPortNameType;
    uint16_t DiscTargetCount;
    uint16_t Bus;
    uint16_t Target;
    uint16_t Lun;
    // The two FC4 type bytes share one 2-byte slot at 30 and 31, which puts FabricName at 32.
    uint8_t PortSupportedFC4Types;
    uint8_t PortActiveFC4Types;
    uint8_t FabricName[8];      // zero when there is none
    // Bit values do not rise with speed: 10G is 0x04, between 2G and 4G. A mask of 0x38 is 0x08 +
    // 0x10 + 0x20, which means 4G, 8G and 16G.
    uint8_t PortSupportedSpeed; // speed mask (DV_SPEED_MASK_*) as callers get it
    // A 16 Gbit link reads 0x16, which is 22 in decimal. Print or compare the value in hexadecimal
    // rather than as a number.
    uint8_t PortSpeed;          // Gbit written as hexadecimal digits, 0 unknown
    uint16_t LinkState2;
    uint16_t LinkState3;
    // Each topology is a single bit, so the value can be tested with a mask. For example, 8 alone
    // means F_Port.
    uint16_t Topology;          // 1 loop, 2 N_Port to N_Port, 4 FL_Port, 8 F_Port
    // At 48 the 32-bit field lands on a 4-byte boundary right after Topology at 46.
    uint32_t OSDeviceName;
    uint16_t LinkState1;
    uint16_t LinkState6;
};

// Supported-speed mask bits of EXT_HBA_PORT::PortSupportedSpeed.
constexpr uint8_t DV_SPEED_MASK_1G = 0x01;
constexpr uint8_t DV_SPEED_MASK_2G = 0x02;
constexpr uint8_t DV_SPEED_MASK_10G = 0x04;
constexpr uint8_t DV_SPEED_MASK_4G = 0x08;
constexpr uint8_t DV_SPEED_MASK_8G = 0x10;
constexpr uint8_t DV_SPEED_MASK_16G = 0x20;
constexpr uint8_t DV_SPEED_MASK_32G = 0x40;
constexpr uint8_t DV_SPEED_MASK_64G = 0x80;

// Converged-port data (query sub-code 9).
struct EXT_CNA_PORT {
    // EXT_CNA_PORT is 128 bytes: 2 + 6 + 2 + 2 + 29 * 4.
    uint16_t VLanId;
    // Six bytes from offset 2, which leaves FabricParam 2-aligned at 8.
    uint8_t VNPortMACAddress[6];
    uint16_t FabricParam;
    uint16_t Reserved0;
    uint32_t Reserved[29];
};

// A destination: WWNN, WWPN, port id or SCSI address, by DestType.
struct EXT_DEST_ADDR {
    // The union is 8 bytes, sized by WWNN and WWPN, and every member starts at byte 0. Writing one
    // member overwrites the others, and only the member DestType selects is meaningful. Id and
    // ScsiAddr use just the first 4 bytes.
    union {
        uint8_t WWNN[8];
        uint8_t WWPN[8];
        uint8_t Id[4];
        struct {
            uint16_t Bus;
            uint16_t Target;
        } ScsiAddr;
    } DestAddr;
    // DestType sits at 8, directly after the union, and chooses which union member the receiver
    // reads.
    uint16_t DestType;
    uint16_t Lun;
    // Four padding bytes bring the record from 12 to the asserted 16.
    uint16_t Padding[2];
};

// One discovered remote port (query sub-code 3).
struct EXT_DISC_PORT {
    // EXT_DISC_PORT and EXT_DISC_TARGET match field for field up to TargetId at 26. From offset 28
    // they diverge: the target record inserts LunCount there, which moves Local, TargetType and
    // LoopID 2 bytes later. Copy between the two by field, not with memcpy past offset 28.
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4];
    uint16_t Type;
    uint16_t Status;
    uint16_t Bus;
    uint16_t TargetId;
    uint8_t Local;
    uint8_t TargetType;
    // A loop ID other than 0xFFFF indexes alpa_table only when it is at most DV_MAX_LOOP_ID.
    uint16_t LoopID;            // 0xFFFF when there is none
    // 32 + 7 * 4 = 60, the asserted size.
    uint32_t Reserved[7];
};

// One discovered target (query sub-code 4).
struct EXT_DISC_TARGET {
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4];
    uint16_t Type;
    uint16_t Status;
    uint16_t Bus;
    uint16_t TargetId;
    uint16_t LunCount;
    uint8_t Local;
    uint8_t TargetType;
    uint16_t LoopID;
    // 13 * 2 = 26 bytes, and 34 + 26 = 60. Both discovery records are therefore the same size,
    // although their reserved areas start at different offsets.
    uint16_t Reserved[13];
};

// Driver data (query sub-code 6).
struct EXT_DRIVER {
    // EXT_DRIVER is 200 bytes. The three 16-bit limits follow the 128-byte version text at 128,
    // 130 and 132.
    uint8_t Version[128];       // text
    uint16_t NumOfBus;
    uint16_t TargetsPerBus;
    uint16_t LunsPerTarget;
    // Pad1 at 134 moves MaxTransferLen onto the 4-byte boundary at 136.
    uint16_t Pad1;
    uint32_t MaxTransferLen;
    uint32_t MaxDataSegments;
    uint16_t DmaBitAddresses;
    uint16_t IoMapType;
    uint32_t Attrib;
    uint32_t InternalFlags[4];
    uint32_t ExtAttributes;
    // 172 + 7 * 4 = 200.
    uint32_t Reserved[7];
};

// Firmware data (query sub-code 7).
struct EXT_FW {
    // The running version is three binary bytes, not text. Version 9.10.2 is stored as the bytes
    // 9, 10, 2, so read bytes 0 to 2 as numbers.
    uint8_t Version[128];       // bytes 0 to 2: running major, minor, sub-minor (binary)
    uint32_t Attrib;
    // 33 * 2 = 66 bytes fill offsets 132 to 197. Pad1 then brings EXT_FW to the asserted 200.
    uint16_t Reserved[33];
    uint16_t Pad1;
};

// Chip and PCI data of a port (query sub-code 8).
struct EXT_CHIP {
    // EXT_CHIP is 84 bytes. Each 32-bit field falls on a 4-byte offset, helped by Pad1.
    uint16_t VendorId;
    uint16_t DeviceId;
    uint16_t SubVendorId;
    uint16_t SubSystemId;
    uint16_t PciBusNumber;
    uint16_t PciSlotNumber;
    uint32_t IoAddr;
    uint32_t IoAddrLen;
    uint32_t MemAddr;
    uint32_t MemAddrLen;
    uint16_t ChipType;          // the chip revision
    uint16_t InterruptLevel;
    uint16_t OutMbx[8];
    // Device = value / 8, function = value % 8, so functions run 0 to 7. Device 3 with function 1
    // is stored as 25.
    uint16_t PciDevFunc;        // device number times 8 plus function
    uint16_t DomainNr;
    uint32_t PcieLinkCap;
    uint16_t PcieLinkStat;
    // Pad1 at 58 places FlashBlockSize on the 4-byte boundary at 60.
    uint16_t Pad1;
    uint32_t FlashBlockSize;    // flash sector size
    uint16_t Reserved[9];
    // 9 * 2 = 18 bytes take Reserved from 64 to 81. Pad2 makes 84.
    uint16_t Pad2;
};

// Port statistics (sub-codes 3, 9 and 0x70).
struct EXT_HBA_PORT_STAT {
    // EXT_HBA_PORT_STAT is 112 bytes. The twelve 32-bit counters from offset 0 to 47 end exactly
    // on an 8-byte boundary, so the 64-bit counters need no padding.
    uint32_t ControllerErrorCount;
    uint32_t DeviceErrorCount;
    uint32_t TotalIoCount;
    uint32_t TotalMBytes;
    uint32_t TotalLipResets;
    // Reserved2 keeps the link-error counters at their offsets from 24. Removing it would shift
    // every later field by 4.
    uint32_t Reserved2;
    uint32_t TotalLinkFailures;
    uint32_t TotalLossOfSync;
    uint32_t TotalLossOfSignals;
    uint32_t PrimitiveSeqProtocolErrorCount;
    uint32_t InvalidTransmissionWordCount;
    uint32_t InvalidCRCCount;
    // At 48 this is the first 64-bit field. The five 64-bit counters fill offsets 48 to 87.
    uint64_t InputRequestCount;
    uint64_t OutputRequestCount;
    uint64_t ControlRequestCount;
    uint64_t InputMBytes;
    uint64_t OutputMBytes;
    uint32_t TxFrames;
    uint32_t RxFrames;
    uint32_t NosCount;
    uint32_t DumpedFrames;
    // 104 + 2 * 4 = 112.
    uint32_t Reserved[2];
};

// EXT_SCSI_ADDR is a 16-byte SCSI address: three 16-bit fields and 10 bytes of padding. It is
// embedded in EXT_DEVICEDATAENTRY.
struct EXT_SCSI_ADDR {
    uint16_t Bus;
    uint16_t Target;
    uint16_t Lun;
    uint16_t Padding[5];
};

// One entry of the port summary.
struct EXT_DEVICEDATAENTRY {
    // EXT_DEVICEDATAENTRY is 172 bytes. The array stride of EXT_DEVICEDATA::EntryList is this
    // size.
    uint8_t NodeWWN[8];
    uint8_t PortWWN[8];
    // The 3-byte port id and the single ControlFlags byte together end at 20. That places
    // TargetAddress on a 4-byte boundary.
    uint8_t PortID[3];          // domain, area, AL_PA
    uint8_t ControlFlags;
    EXT_SCSI_ADDR TargetAddress;
    // Test DV_DEVICE_FLAG_NVME with a mask. Other bits may be set alongside it.
    uint32_t DeviceFlags;
    uint16_t LoopID;
    uint16_t BaseLunNumber;
    // 44 + 32 * 4 = 172.
    uint32_t Reserved[32];
};

// EXT_DEVICEDATAENTRY::DeviceFlags bit of an NVMe controller.
constexpr uint32_t DV_DEVICE_FLAG_NVME = 0x800;

// The port summary (sub-code 0x6A): as many entries follow the two counts as
// the caller's buffer holds.
struct EXT_DEVICEDATA {
    // TotalDevices can exceed ReturnListEntryCount when the caller's buffer holds fewer entries
    // than exist. Read only ReturnListEntryCount entries.
    uint32_t TotalDevices;
    uint32_t ReturnListEntryCount;
    // The flexible array adds nothing to sizeof, which stays 8. A buffer for n entries needs 8 +
    // 172 * n bytes, so 10 entries need 1728.
    EXT_DEVICEDATAENTRY EntryList[];
};

// EXT_LN_DRV_VERSION is an 8-byte driver version: four one-byte parts and four reserved bytes.
struct EXT_LN_DRV_VERSION {
    uint8_t Major;
    uint8_t Minor;
    uint8_t Patch;
    uint8_t Beta;
    uint8_t Reserved[4];
};

// Driver-specific data.
struct EXT_LN_DRIVER_DATA {
    // The 8-byte version at offset 0 puts Flags at 8.
    EXT_LN_DRV_VERSION DrvVer;
    uint32_t Flags;             // driver flag bits
    // 12 + 13 * 4 = 64.
    uint32_t Reserved[13];
};

// The beacon (identification LED) of a port.
struct EXT_BEACON_CONTROL {
    // State is compared against the two whole constants defined after the packed block. Reserved
    // fills out the record to 16 bytes.
    uint32_t State;             // DV_BEACON_ON or DV_BEACON_OFF
    uint32_t Reserved[3];
};

#pragma pack(pop)

constexpr uint32_t DV_BEACON_ON = 0x1ED0017;
constexpr uint32_t DV_BEACON_OFF = 0x1ED00FF;

// AL_PA of each FC-AL loop ID 0 to 126: the 127 valid AL_PAs, descending.
inline constexpr uint8_t alpa_table[127] = {
    0xEF, 0xE8, 0xE4, 0xE2, 0xE1, 0xE0, 0xDC, 0xDA, 0xD9, 0xD6, 0xD5, 0xD4, 0xD3, 0xD2, 0xD1, 0xCE,
    0xCD, 0xCC, 0xCB, 0xCA, 0xC9, 0xC7, 0xC6, 0xC5, 0xC3, 0xBC, 0xBA, 0xB9, 0xB6, 0xB5, 0xB4, 0xB3,
    0xB2, 0xB1, 0xAE, 0xAD, 0xAC, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA5, 0xA3, 0x9F, 0x9E, 0x9D, 0x9B,
    0x98, 0x97, 0x90, 0x8F, 0x88, 0x84, 0x82, 0x81, 0x80, 0x7C, 0x7A, 0x79, 0x76, 0x75, 0x74, 0x73,
    0x72, 0x71, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x67, 0x66, 0x65, 0x63, 0x5C, 0x5A, 0x59, 0x56,
    0x55, 0x54, 0x53, 0x52, 0x51, 0x4E, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x47, 0x46, 0x45, 0x43, 0x3C,
    0x3A, 0x39, 0x36, 0x35, 0x34, 0x33, 0x32, 0x31, 0x2E, 0x2D, 0x2C, 0x2B, 0x2A, 0x29, 0x27, 0x26,
    0x25, 0x23, 0x1F, 0x1E, 0x1D, 0x1B, 0x18, 0x17, 0x10, 0x0F, 0x08, 0x04, 0x02, 0x01, 0x00,
};
// This is the last valid index of the 127-entry alpa_table. Check a loop ID against it before
// indexing. Loop ID 0 maps to 0xEF and loop ID 126 to 0x00, as the asserts below confirm.
constexpr uint16_t DV_MAX_LOOP_ID = 126;

// These asserts fail the build if a field is added, removed or resized. Each failure names the
// first misplaced offset.
static_assert(sizeof(EXT_HBA_NODE) == 696);
static_assert(offsetof(EXT_HBA_NODE, Manufacturer) == 8);
static_assert(offsetof(EXT_HBA_NODE, Model) == 136);
static_assert(offsetof(EXT_HBA_NODE, SerialNum) == 264);
static_assert(offsetof(EXT_HBA_NODE, DriverVersion) == 268);
static_assert(offsetof(EXT_HBA_NODE, FWVersion) == 396);
static_assert(offsetof(EXT_HBA_NODE, OptRomVersion) == 524);
static_assert(offsetof(EXT_HBA_NODE, PortCount) == 652);
static_assert(offsetof(EXT_HBA_NODE, InterfaceType) == 654);
static_assert(offsetof(EXT_HBA_NODE, DriverAttr) == 656);
static_assert(offsetof(EXT_HBA_NODE, FWAttr) == 660);
static_assert(offsetof(EXT_HBA_NODE, BIValid) == 664);
static_assert(offsetof(EXT_HBA_NODE, BIFwVersion) == 668);
static_assert(offsetof(EXT_HBA_NODE, BIEfiVersion) == 672);
static_assert(offsetof(EXT_HBA_NODE, BIFCodeVersion) == 676);
static_assert(offsetof(EXT_HBA_NODE, BIMpiFwVersion) == 680);
static_assert(offsetof(EXT_HBA_NODE, BIPepFwVersion) == 684);
static_assert(offsetof(EXT_HBA_NODE, Reserved) == 688);

// EXT_HBA_PORT has 22 fields, and each offset is checked, so a change to any 16-bit field shows up
// here.
static_assert(sizeof(EXT_HBA_PORT) == 56);
static_assert(offsetof(EXT_HBA_PORT, Id) == 8);
static_assert(offsetof(EXT_HBA_PORT, Type) == 12);
static_assert(offsetof(EXT_HBA_PORT, State) == 14);
static_assert(offsetof(EXT_HBA_PORT, Mode) == 16);
static_assert(offsetof(EXT_HBA_PORT, DiscPortCount) == 18);
static_assert(offsetof(EXT_HBA_PORT, DiscPortNameType) == 20);
static_assert(offsetof(EXT_HBA_PORT, DiscTargetCount) == 22);
static_assert(offsetof(EXT_HBA_PORT, Bus) == 24);
static_assert(offsetof(EXT_HBA_PORT, Target) == 26);
static_assert(offsetof(EXT_HBA_PORT, Lun) == 28);
static_assert(offsetof(EXT_HBA_PORT, PortSupportedFC4Types) == 30);
static_assert(offsetof(EXT_HBA_PORT, PortActiveFC4Types) == 31);
static_assert(offsetof(EXT_HBA_PORT, FabricName) == 32);
static_assert(offsetof(EXT_HBA_PORT, PortSupportedSpeed) == 40);
static_assert(offsetof(EXT_HBA_PORT, PortSpeed) == 41);
static_assert(offsetof(EXT_HBA_PORT, LinkState2) == 42);
static_assert(offsetof(EXT_HBA_PORT, LinkState3) == 44);
static_assert(offsetof(EXT_HBA_PORT, Topology) == 46);
static_assert(offsetof(EXT_HBA_PORT, OSDeviceName) == 48);
static_assert(offsetof(EXT_HBA_PORT, LinkState1) == 52);
static_assert(offsetof(EXT_HBA_PORT, LinkState6) == 54);

static_assert(sizeof(EXT_CNA_PORT) == 128);
static_assert(offsetof(EXT_CNA_PORT, VNPortMACAddress) == 2);
static_assert(offsetof(EXT_CNA_PORT, FabricParam) == 8);
static_assert(offsetof(EXT_CNA_PORT, Reserved0) == 10);
static_assert(offsetof(EXT_CNA_PORT, Reserved) == 12);

// Checking DestAddr.ScsiAddr.Target at 2 confirms that the union members overlay from byte 0.
static_assert(sizeof(EXT_DEST_ADDR) == 16);
static_assert(offsetof(EXT_DEST_ADDR, DestAddr) == 0);
static_assert(offsetof(EXT_DEST_ADDR, DestAddr.ScsiAddr.Target) == 2);
static_assert(offsetof(EXT_DEST_ADDR, DestType) == 8);
static_assert(offsetof(EXT_DEST_ADDR, Lun) == 10);
static_assert(offsetof(EXT_DEST_ADDR, Padding) == 12);

static_assert(sizeof(EXT_DISC_PORT) == 60);
static_assert(offsetof(EXT_DISC_PORT, WWPN) == 8);
static_assert(offsetof(EXT_DISC_PORT, Id) == 16);
static_assert(offsetof(EXT_DISC_PORT, Type) == 20);
static_assert(offsetof(EXT_DISC_PORT, Status) == 22);
static_assert(offsetof(EXT_DISC_PORT, Bus) == 24);
static_assert(offsetof(EXT_DISC_PORT, TargetId) == 26);
static_assert(offsetof(EXT_DISC_PORT, Local) == 28);
static_assert(offsetof(EXT_DISC_PORT, TargetType) == 29);
static_assert(offsetof(EXT_DISC_PORT, LoopID) == 30);
static_assert(offsetof(EXT_DISC_PORT, Reserved) == 32);

// The differing offsets of Local, TargetType and LoopID from EXT_DISC_PORT come from LunCount at
// 28.
static_assert(sizeof(EXT_DISC_TARGET) == 60);
static_assert(offsetof(EXT_DISC_TARGET, WWPN) == 8);
static_assert(offsetof(EXT_DISC_TARGET, Id) == 16);
static_assert(offsetof(EXT_DISC_TARGET, Type) == 20);
static_assert(offsetof(EXT_DISC_TARGET, Status) == 22);
static_assert(offsetof(EXT_DISC_TARGET, Bus) == 24);
static_assert(offsetof(EXT_DISC_TARGET, TargetId) == 26);
static_assert(offsetof(EXT_DISC_TARGET, LunCount) == 28);
static_assert(offsetof(EXT_DISC_TARGET, Local) == 30);
static_assert(offsetof(EXT_DISC_TARGET, TargetType) == 31);
static_assert(offsetof(EXT_DISC_TARGET, LoopID) == 32);
static_assert(offsetof(EXT_DISC_TARGET, Reserved) == 34);

static_assert(sizeof(EXT_DRIVER) == 200);
static_assert(offsetof(EXT_DRIVER, NumOfBus) == 128);
static_assert(offsetof(EXT_DRIVER, TargetsPerBus) == 130);
static_assert(offsetof(EXT_DRIVER, LunsPerTarget) == 132);
static_assert(offsetof(EXT_DRIVER, MaxTransferLen) == 136);
static_assert(offsetof(EXT_DRIVER, MaxDataSegments) == 140);
static_assert(offsetof(EXT_DRIVER, DmaBitAddresses) == 144);
static_assert(offsetof(EXT_DRIVER, IoMapType) == 146);
static_assert(offsetof(EXT_DRIVER, Attrib) == 148);
static_assert(offsetof(EXT_DRIVER, InternalFlags) == 152);
static_assert(offsetof(EXT_DRIVER, ExtAttributes) == 168);
static_assert(offsetof(EXT_DRIVER, Reserved) == 172);

static_assert(sizeof(EXT_FW) == 200);
static_assert(offsetof(EXT_FW, Attrib) == 128);
static_assert(offsetof(EXT_FW, Reserved) == 132);

static_assert(sizeof(EXT_CHIP) == 84);
static_assert(offsetof(EXT_CHIP, DeviceId) == 2);
static_assert(offsetof(EXT_CHIP, SubVendorId) == 4);
static_assert(offsetof(EXT_CHIP, SubSystemId) == 6);
static_assert(offsetof(EXT_CHIP, PciBusNumber) == 8);
static_assert(offsetof(EXT_CHIP, PciSlotNumber) == 10);
static_assert(offsetof(EXT_CHIP, IoAddr) == 12);
static_assert(offsetof(EXT_CHIP, IoAddrLen) == 16);
static_assert(offsetof(EXT_CHIP, MemAddr) == 20);
static_assert(offsetof(EXT_CHIP, MemAddrLen) == 24);
static_assert(offsetof(EXT_CHIP, ChipType) == 28);
static_assert(offsetof(EXT_CHIP, InterruptLevel) == 30);
static_assert(offsetof(EXT_CHIP, OutMbx) == 32);
static_assert(offsetof(EXT_CHIP, PciDevFunc) == 48);
static_assert(offsetof(EXT_CHIP, DomainNr) == 50);
static_assert(offsetof(EXT_CHIP, PcieLinkCap) == 52);
static_assert(offsetof(EXT_CHIP, PcieLinkStat) == 56);
static_assert(offsetof(EXT_CHIP, FlashBlockSize) == 60);
static_assert(offsetof(EXT_CHIP, Reserved) == 64);

static_assert(sizeof(EXT_HBA_PORT_STAT) == 112);
static_assert(offsetof(EXT_HBA_PORT_STAT, DeviceErrorCount) == 4);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalIoCount) == 8);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalMBytes) == 12);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalLipResets) == 16);
static_assert(offsetof(EXT_HBA_PORT_STAT, Reserved2) == 20);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalLinkFailures) == 24);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalLossOfSync) == 28);
static_assert(offsetof(EXT_HBA_PORT_STAT, TotalLossOfSignals) == 32);
static_assert(offsetof(EXT_HBA_PORT_STAT, PrimitiveSeqProtocolErrorCount) == 36);
static_assert(offsetof(EXT_HBA_PORT_STAT, InvalidTransmissionWordCount) == 40);
static_assert(offsetof(EXT_HBA_PORT_STAT, InvalidCRCCount) == 44);
static_assert(offsetof(EXT_HBA_PORT_STAT, InputRequestCount) == 48);
static_assert(offsetof(EXT_HBA_PORT_STAT, OutputRequestCount) == 56);
static_assert(offsetof(EXT_HBA_PORT_STAT, ControlRequestCount) == 64);
static_assert(offsetof(EXT_HBA_PORT_STAT, InputMBytes) == 72);
static_assert(offsetof(EXT_HBA_PORT_STAT, OutputMBytes) == 80);
static_assert(offsetof(EXT_HBA_PORT_STAT, TxFrames) == 88);
static_assert(offsetof(EXT_HBA_PORT_STAT, RxFrames) == 92);
static_assert(offsetof(EXT_HBA_PORT_STAT, NosCount) == 96);
static_assert(offsetof(EXT_HBA_PORT_STAT, DumpedFrames) == 100);
static_assert(offsetof(EXT_HBA_PORT_STAT, Reserved) == 104);

static_assert(sizeof(EXT_SCSI_ADDR) == 16);
static_assert(offsetof(EXT_SCSI_ADDR, Target) == 2);
static_assert(offsetof(EXT_SCSI_ADDR, Lun) == 4);
static_assert(offsetof(EXT_SCSI_ADDR, Padding) == 6);

// The entry size is checked on its own because EntryList indexing relies on a 172-byte stride.
static_assert(sizeof(EXT_DEVICEDATAENTRY) == 172);
static_assert(offsetof(EXT_DEVICEDATAENTRY, PortWWN) == 8);
static_assert(offsetof(EXT_DEVICEDATAENTRY, PortID) == 16);
static_assert(offsetof(EXT_DEVICEDATAENTRY, ControlFlags) == 19);
static_assert(offsetof(EXT_DEVICEDATAENTRY, TargetAddress) == 20);
static_assert(offsetof(EXT_DEVICEDATAENTRY, DeviceFlags) == 36);
static_assert(offsetof(EXT_DEVICEDATAENTRY, LoopID) == 40);
static_assert(offsetof(EXT_DEVICEDATAENTRY, BaseLunNumber) == 42);
static_assert(offsetof(EXT_DEVICEDATAENTRY, Reserved) == 44);

// sizeof excludes the flexible EntryList, so 8 here is only the two counts.
static_assert(sizeof(EXT_DEVICEDATA) == 8);
static_assert(offsetof(EXT_DEVICEDATA, ReturnListEntryCount) == 4);
static_assert(offsetof(EXT_DEVICEDATA, EntryList) == 8);

static_assert(sizeof(EXT_LN_DRV_VERSION) == 8);
static_assert(sizeof(EXT_LN_DRIVER_DATA) == 64);
static_assert(offsetof(EXT_LN_DRIVER_DATA, Flags) == 8);
static_assert(offsetof(EXT_LN_DRIVER_DATA, Reserved) == 12);

static_assert(sizeof(EXT_BEACON_CONTROL) == 16);
static_assert(offsetof(EXT_BEACON_CONTROL, Reserved) == 4);

// The size check catches extra entries. A dropped value would still leave 127 bytes with a
// zero-filled last entry, but entry 125 would no longer be 0x01, so the check below fails.
static_assert(sizeof alpa_table == 127);
static_assert(alpa_table[0] == 0xEF && alpa_table[1] == 0xE8);
static_assert(alpa_table[125] == 0x01 && alpa_table[DV_MAX_LOOP_ID] == 0x00);
