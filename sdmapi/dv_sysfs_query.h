// Driver query records that the sysfs forms fill in the layouts of the ioctl
// driver: little-endian with natural alignment, offsets asserted below.
// (They belong with the driver's query commands; that code includes this.)
#pragma once

#include <cstddef>
#include <cstdint>

// A destination: WWNN, WWPN, port id or SCSI address, by DestType.
struct EXT_DEST_ADDR {
    union {
        uint8_t WWNN[8];
        uint8_t WWPN[8];
        uint8_t Id[4];
        struct {
            uint16_t Bus;
            uint16_t Target;
        } ScsiAddr;
    } DestAddr;
    uint16_t DestType;
    uint16_t Lun;
    uint16_t Padding[2];
};

// One discovered remote port.
struct EXT_DISC_PORT {
    uint8_t WWNN[8];
    uint8_t WWPN[8];
    uint8_t Id[4];
    uint16_t Type;
    uint16_t Status;
    uint16_t Bus;
    uint16_t TargetId;
    uint8_t Local;
    uint8_t TargetType;
    uint16_t LoopID;
    uint32_t Reserved[7];
};

// One discovered target.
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
    uint16_t Reserved[13];
};

struct EXT_LN_DRV_VERSION {
    uint8_t Major;
    uint8_t Minor;
    uint8_t Patch;
    uint8_t Beta;
    uint8_t Reserved[4];
};

// Driver-specific data.
struct EXT_LN_DRIVER_DATA {
    EXT_LN_DRV_VERSION DrvVer;
    uint32_t Flags;
    uint32_t Reserved[13];
};

static_assert(sizeof(EXT_DEST_ADDR) == 16);
static_assert(offsetof(EXT_DEST_ADDR, DestType) == 8);
static_assert(offsetof(EXT_DEST_ADDR, Lun) == 10);
static_assert(sizeof(EXT_DISC_PORT) == 60);
static_assert(offsetof(EXT_DISC_PORT, Id) == 16);
static_assert(offsetof(EXT_DISC_PORT, Type) == 20);
static_assert(offsetof(EXT_DISC_PORT, TargetId) == 26);
static_assert(offsetof(EXT_DISC_PORT, Local) == 28);
static_assert(offsetof(EXT_DISC_PORT, TargetType) == 29);
static_assert(offsetof(EXT_DISC_PORT, LoopID) == 30);
static_assert(offsetof(EXT_DISC_PORT, Reserved) == 32);
static_assert(sizeof(EXT_DISC_TARGET) == 60);
static_assert(offsetof(EXT_DISC_TARGET, LunCount) == 28);
static_assert(offsetof(EXT_DISC_TARGET, Local) == 30);
static_assert(offsetof(EXT_DISC_TARGET, TargetType) == 31);
static_assert(offsetof(EXT_DISC_TARGET, LoopID) == 32);
static_assert(offsetof(EXT_DISC_TARGET, Reserved) == 34);
static_assert(sizeof(EXT_LN_DRIVER_DATA) == 64);
static_assert(offsetof(EXT_LN_DRIVER_DATA, Flags) == 8);
