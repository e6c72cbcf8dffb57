// The extended statuses in which the driver and the transports report an
// operation's outcome. Every use names them; SDXlateSDMErr turns them into
// status codes. The values travel in the driver's records and must not move.
#pragma once

#include <cstdint>

enum dv_ext_status : uint32_t {
    DV_EXT_OK = 0,
    DV_EXT_FAILED = 1,             // the device, node or attribute was reached and the operation failed
    DV_EXT_BUSY = 2,               // left behind when the busy retries run out
    DV_EXT_PENDING = 3,
    DV_EXT_SUSPENDED = 4,
    DV_EXT_RETRY_PENDING = 5,
    DV_EXT_INVALID_PARAMETER = 6,  // a request field failed the transport's own checks
    DV_EXT_DATA_OVERRUN = 7,
    DV_EXT_DATA_UNDERRUN = 8,
    DV_EXT_NOT_FOUND = 9,          // the starting value: nothing was reached
    DV_EXT_COPY_MEMORY_FAILED = 10,
    DV_EXT_MAILBOX_FAILED = 11,
    DV_EXT_INVALID_SUBCODE = 12,   // the command has no form on this kind of port
    DV_EXT_UNSUPPORTED_VERSION = 13,
    DV_EXT_MS_NO_RESPONSE = 14,
    DV_EXT_SCSI_STATUS = 15,       // the detail status holds the SCSI status
    DV_EXT_BUFFER_TOO_SMALL = 16,
    DV_EXT_NO_MEMORY = 17,         // the transport could not allocate its buffers
    DV_EXT_NETLINK_NO_DEVICE = 20, // a netlink request was answered with ENODEV
    DV_EXT_NOT_READY = 23,         // no firmware dump is available
    DV_EXT_SCSI_HOST_STATUS = 25,
    DV_EXT_SCSI_DRIVER_STATUS = 26,
    DV_EXT_REFUSED = 27,           // the driver refused the request (ENOSYS, EPERM) or lacks it
    DV_EXT_INVALID_CONFIG = 28,
    DV_EXT_OUT_OF_MEMORY = 29,
    DV_EXT_FIRMWARE_TIMEOUT = 30,
    DV_EXT_THREAD_FAILED = 31,
    DV_EXT_DATA_COMPARE = 32,
    DV_EXT_DUMP_FILE = 33,         // a firmware dump was left as a file
    DV_EXT_OPTROM_INVALID = 34,    // a bsg flash read or write refused with EINVAL
    DV_EXT_FLASH_SEM_LOCK = 35,
    DV_EXT_FLASH_SEM_RELEASE = 36,
    DV_EXT_OPTROM_READONLY = 37,
    DV_EXT_IDC_CONFLICT = 38,
    DV_EXT_LOCKDOWN = 39,
    DV_EXT_DPORT_DIAG = 40,
    DV_EXT_DPORT_RUNNING = 41,     // a D-Port test is still running
    DV_EXT_DPORT_DIAG_2 = 42,      // no D-Port test has been started
    DV_EXT_PORT_ENABLE_FAILED = 45,
};
