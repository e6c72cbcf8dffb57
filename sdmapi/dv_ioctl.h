// The driver's ioctl request headers, the request-code scheme and the event
// record; the query records are in dv_sysfs_query.h. Every record here crosses
// the driver interface, so each is packed and its size and offsets are asserted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdmapi/dv_sysfs_query.h"

// Request codes: read/write direction, size field, type 0x79 and the command
// number in the low byte. The size field is the header size the driver expects.
constexpr uint32_t DV_IOCTL_NEW_BASE = 0xC0747900u; // size field 0x74: the 116-byte header
constexpr uint32_t DV_IOCTL_OLD_BASE = 0xC0080000u; // size field 8: the old header
constexpr uint32_t dv_ioctl_code(uint8_t nn) { return DV_IOCTL_NEW_BASE | nn; }

// Command numbers that the core and discovery use.
constexpr uint8_t DV_CC_QUERY = 0x00;
constexpr uint8_t DV_CC_REG_AEN = 0x02;
constexpr uint8_t DV_CC_GET_AEN = 0x03;
constexpr uint8_t DV_CC_DRIVER_SPECIFIC = 0xFC;
constexpr uint8_t DV_CC_SET_INSTANCE = 0xFE;
constexpr uint8_t DV_CC_GET_HBA_CNT = 0xFF;

// Values the fill functions put into every header.
constexpr char DV_IOCTL_SIGNATURE[8] = {'D', 'R', 'A', 'V', 'I', 'K', 0, 0};
constexpr uint16_t DV_IOCTL_ADDR_MODE = 2;
constexpr uint16_t DV_IOCTL_VERSION_NEW = 7;
constexpr uint16_t DV_IOCTL_VERSION_OLD = 5;
constexpr uint64_t DV_IOCTL_VENDOR_DATA = 2;

#pragma pack(push, 1)

// The new request header: no padding anywhere.
struct EXT_IOCTL {
    uint8_t Signature[8];
    uint16_t AddrMode;
    uint16_t Version;
    uint16_t SubCode;
    uint16_t Instance;
    uint32_t Status;        // extended status written back by the driver
    uint32_t DetailStatus;
    uint32_t Reserved1;     // flash offset for the flash commands
    uint32_t RequestLen;
    uint32_t ResponseLen;   // the driver may return the length it filled
    uint64_t RequestAdr;
    uint64_t ResponseAdr;
    uint16_t HbaSelect;     // driver instance of the port
    uint16_t VendorSpecificStatus[11];
    uint64_t VendorSpecificData;
    uint16_t Reserved2[16];
};

// The old request header: laid out with the natural alignment of a 64-bit
// system, which leaves four bytes before the buffer pointers.
struct EXT_IOCTL_O {
    uint8_t Signature[8];
    uint16_t AddrMode;
    uint16_t Version;
    uint16_t SubCode;
    uint16_t Instance;
    uint32_t Status;
    uint32_t DetailStatus;
    uint32_t Reserved1;
    uint32_t RequestLen;
    uint32_t ResponseLen;
    uint32_t Alignment;
    void *RequestAdr;
    void *ResponseAdr;
    uint16_t HbaSelect;
    uint16_t VendorSpecificStatus[11];
    uint64_t VendorSpecificData;
};

// The driver's asynchronous event record, as the event queues of the shared
// data file hold it. Bytes 8 to 11 carry the SCSI host number of the port.
struct EXT_ASYNC_EVENT {
    uint32_t AsyncEventCode;   // 0 marks an empty record
    union {
        struct {
            uint8_t RSCNInfo[3];
            uint8_t AddrFormat;
            uint32_t host_no;
            uint32_t Rsvd_1;
        } RSCN;
        uint32_t Reserved[3];
    } Payload;
};

#pragma pack(pop)

static_assert(sizeof(EXT_IOCTL) == 116);
static_assert(offsetof(EXT_IOCTL, Signature) == 0);
static_assert(offsetof(EXT_IOCTL, AddrMode) == 8);
static_assert(offsetof(EXT_IOCTL, Version) == 10);
static_assert(offsetof(EXT_IOCTL, SubCode) == 12);
static_assert(offsetof(EXT_IOCTL, Instance) == 14);
static_assert(offsetof(EXT_IOCTL, Status) == 16);
static_assert(offsetof(EXT_IOCTL, DetailStatus) == 20);
static_assert(offsetof(EXT_IOCTL, Reserved1) == 24);
static_assert(offsetof(EXT_IOCTL, RequestLen) == 28);
static_assert(offsetof(EXT_IOCTL, ResponseLen) == 32);
static_assert(offsetof(EXT_IOCTL, RequestAdr) == 36);
static_assert(offsetof(EXT_IOCTL, ResponseAdr) == 44);
static_assert(offsetof(EXT_IOCTL, HbaSelect) == 52);
static_assert(offsetof(EXT_IOCTL, VendorSpecificStatus) == 54);
static_assert(offsetof(EXT_IOCTL, VendorSpecificData) == 76);
static_assert(offsetof(EXT_IOCTL, Reserved2) == 84);

static_assert(sizeof(void *) == 8, "the old header is the 64-bit layout");
static_assert(sizeof(EXT_IOCTL_O) == 88);
static_assert(offsetof(EXT_IOCTL_O, Status) == 16);
static_assert(offsetof(EXT_IOCTL_O, DetailStatus) == 20);
static_assert(offsetof(EXT_IOCTL_O, Reserved1) == 24);
static_assert(offsetof(EXT_IOCTL_O, RequestLen) == 28);
static_assert(offsetof(EXT_IOCTL_O, ResponseLen) == 32);
static_assert(offsetof(EXT_IOCTL_O, Alignment) == 36);
static_assert(offsetof(EXT_IOCTL_O, RequestAdr) == 40);
static_assert(offsetof(EXT_IOCTL_O, ResponseAdr) == 48);
static_assert(offsetof(EXT_IOCTL_O, HbaSelect) == 56);
static_assert(offsetof(EXT_IOCTL_O, VendorSpecificStatus) == 58);
static_assert(offsetof(EXT_IOCTL_O, VendorSpecificData) == 80);

static_assert(sizeof(EXT_ASYNC_EVENT) == 16);
static_assert(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.RSCNInfo) == 4);
static_assert(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.AddrFormat) == 7);
static_assert(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.host_no) == 8);
static_assert(offsetof(EXT_ASYNC_EVENT, Payload.RSCN.Rsvd_1) == 12);
