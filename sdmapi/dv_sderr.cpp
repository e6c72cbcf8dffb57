/*
 * Maps numeric status codes to display text and turns a transport's extended status into such a
 * code. SDGetErrorString does a binary search over a constant table that a compile-time check
 * keeps sorted, and formats any code it does not find into the shared tmp_err buffer.
 * SDXlateSDMErr indexes a 46-entry table by extended status. It sends the SCSI-status entry to a
 * switch over the status byte held in ext_dstat. dv_failure_status wraps that translation so that
 * an answer the caller judged a failure never comes back as success.
 */
#include "sdmapi/dv_sderr.h"

#include "sdmapi/dv_ext_status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

// Only SDGetErrorString writes this buffer, and only for codes that are not in the table.
char tmp_err[DVAPI_TMP_ERR_SIZE];

namespace {

// One table row: a status code and the fixed text that SDGetErrorString returns unchanged for it.
struct code_text {
    SD_UINT32 code;
    const char *text;
};

// In ascending order of code, for the binary search below.
constexpr code_text sd_err_texts[] = {
    {0x00000000, "No error"},
    {0x20000002, "Invalid command code"},
    {0x20000003, "Invalid version level"},
    {0x20000004, "Logical error"},
    {0x20000005, "Invalid IU size"},
    {0x20000006, "Logical busy"},
    {0x20000007, "Protocol error"},
    {0x20000008, "(09h) No Additional Explanation"},
    {0x20000009, "IE List Not Available"},
    {0x2000000a, "IE Type Not Available"},
    {0x2000000b, "Domain ID Not Available"},
    {0x2000000c, "In-Band Management Address Not Available"},
    {0x2000000d, "Fabric Name Not Available"},
    {0x2000000e, "Logical IE Name Not Available"},
    {0x2000000f, "Management Address List Not Available"},
    {0x20000010, "IE Attributes List Not Available"},
    {0x20000011, "Port List Not Available"},
    {0x20000012, "Port Type Not Available"},
    {0x20000013, "Physical Port ID Not Available"},
    {0x20000014, "Logical Port Name Not Available"},
    {0x20000015, "Attached Port Name List Not Available"},
    {0x20000016, "Port Attributes List Not Available"},
    {0x20000017, "Port State Not Available"},
    {0x20000018, "Unable to Set Logical IE Name"},
    {0x20000019, "Unable to Set Logical Port Name"},
    {0x2000001a, "Authentication Exception"},
    {0x2000001b, "Error: Reserved code"},
    {0x2000001c, "Command not supported"},
    {0x2000001d, "Vendor unique error"},
    {0x2000001e, "Management Server reserved error"},
    {0x2000001f, "Specified buffer is not big enough for all data"},
    {0x20000020, "Port Identifier not registered"},
    {0x20000021, "Port Name not registered"},
    {0x20000022, "Node Name not registered"},
    {0x20000023, "Class of Service not registered"},
    {0x20000024, "IP Address (Node) not registered"},
    {0x20000025, "Initial Process Associator not registered"},
    {0x20000026, "FC-4 Types not registered"},
    {0x20000027, "Symbolic Port Name not registered"},
    {0x20000028, "Symbolic Node Name not registered"},
    {0x20000029, "Port Type not registered"},
    {0x2000002a, "IP Address (Port) not registered"},
    {0x2000002b, "Fabric Port Name not registered"},
    {0x2000002c, "Hard Address not registered"},
    {0x2000002d, "Access Denied"},
    {0x2000002e, "Unacceptable Port Identifier"},
    {0x2000002f, "Database Empty"},
    {0x20000030, "No object registered in the specified scope"},
    {0x20000031, "Invalid WWN (IE or Port)"},
    {0x20000032, "Platform Name does not exist"},
    {0x20000033, "Platform Name already exists"},
    {0x20000034, "Platform Node Name does not exist"},
    {0x20000035, "Platform Node Name already exists"},
    {0x20000036, "Authorization Exception"},
    {0x20000037, "No Response from Management Server/Fabricdoesn't support MS"},
    {0x20000040, "SCSI check condition"},
    {0x20000041, "SCSI condition Met"},
    {0x20000042, "SCSI busy"},
    {0x20000043, "SCSI intermediate"},
    {0x20000044, "SCSI intermediate condition met"},
    {0x20000045, "SCSI reservation conflict"},
    {0x20000046, "SCSI command terminated"},
    {0x20000047, "SCSI queue full"},
    {0x20000049, "SCSI unknown status"},
    {0x20000050, "Fabric Zone Server not supported"},
    {0x20000051, "Fabric Zone Server unknown zoneset name"},
    {0x20000052, "Fabric Zone Server no active zonset"},
    {0x20000053, "Fabric Zone Server unknown zone name"},
    {0x20000054, "Fabric Zone Server unknown zone state"},
    {0x20000055, "Fabric Zone Server incorrect payload length"},
    {0x20000056, "Fabric Zone Server zoneset too large"},
    {0x20000057, "Fabric Zone Server zoneset deactivation failed"},
    {0x20000058, "Fabric Zone Server request not supported"},
    {0x20000059, "Fabric Zone Server capability not supported"},
    {0x20000060, "Fabric Zone Server zone member id type not supported"},
    {0x20000061, "Fabric Zone Server invalid zoneset definition"},
    {0x20000063, "Error"},
    {0x20000064, "Invalid parameter"},
    {0x20000065, "Handle to HBA device is invalid"},
    {0x20000066, "Command not supported"},
    {0x20000067, "Device is busy"},
    {0x20000068, "Request pending"},
    {0x20000069, "Request suspended"},
    {0x2000006a, "Request retry pending"},
    {0x2000006b, "Data overrun"},
    {0x2000006c, "Data underrun"},
    {0x2000006d, "Device not found"},
    {0x2000006e, "Copy memory failed"},
    {0x2000006f, "Firmware mailbox failed"},
    {0x20000070, "Invalid command sub-code"},
    {0x20000071, "Unsupported command version"},
    {0x20000072, "Buffer too small"},
    {0x20000073, "Invalid request"},
    {0x20000074, "Out of memory"},
    {0x20000075, "Unknown error"},
    {0x20000076, "Invalid configuration registry setting"},
    {0x20000077, "Buffer content returned not directly from device"},
    {0x20000079, "Device not ready"},
    {0x2000007a, "Device offline"},
    {0x2000007b, "Adapter not ready"},
    {0x2000007c, "Adapter queue full"},
    {0x2000007d, "NVRam CheckSum is not valid"},
    {0x2000007e, "FirmaWare State is not valid"},
    {0x2000007f, "Mutex resevation failed"},
    {0x20000080, "Target set failed"},
    {0x20000081, "Target get failed"},
    {0x20000082, "Option ROM checksum error"},
    {0x20000083, "Option ROM empty"},
    {0x20000084, "Option ROM too big"},
    {0x20000085, "Option ROM version mismatch"},
    {0x20000086, "Option ROM attribute mismatch"},
    {0x20000087, "Option ROM incompatible Firmware"},
    {0x20000088, "Option ROM invalid Firmware"},
    {0x20000089, "Invalid physical path"},
    {0x2000008a, "Option ROM read error"},
    {0x2000008b, "Option ROM write error"},
    {0x20000090, "DMA error"},
    {0x20000091, "Timeout error"},
    {0x20000092, "Unexpected reset error"},
    {0x20000093, "Unsupported Operating System"},
    {0x20000094, "No executable permission"},
    {0x20000095, "Invalid driver name"},
    {0x20000096, "OS name not visible"},
    {0x200000a1, "Can not get SFP data"},
    {0x200000a2, "SFP data transfer error"},
    {0x200000a3, "Flash semaphore lock error"},
    {0x200000a4, "Flash semaphore release error"},
    {0x200000a5, "Option ROM region read-only"},
    {0x200000a6, "Inter-Driver-Communication conflict"},
    {0x200000a7, "Inter-Driver-Communication request error"},
    {0x200000a8, "No Firmware dump available"},
    {0x200000a9, "Firmware dump buffer full"},
    {0x200000aa, "Firmware dump in progress"},
    {0x200000ab, "File open error"},
    {0x200000ac, "Invalid firmware dump data"},
    {0x200000ad, "Region not found"},
    {0x200000ae, "Firmware dump disabled"},
    {0x200000b0, "Extended-Link-Service Rejected"},
    {0x200000c0, "Session in progress"},
    {0x200000c1, "Session expired"},
    {0x200000c2, "Flash update token not set"},
    {0x20000100, "New settings are flashed but not activated"},
    {0x20000101, "Data compare failed"},
    {0x20000102, "Firmware timeout"},
    {0x20000103, "Thread creation failed"},
    {0x20000104, "Invalid config"},
    {0x20000105, "Access denied"},
    {0x20000106, "VPD update failed"},
    {0x20000107, "Invalid VPD found"},
    {0x20000109, "Option ROM invalid region"},
    {0x2000010a, "Invalid file format"},
    {0x20000110, "Firmware dump zip file error"},
    {0x20000113, "Adapter in Lock Down Mode"},
    {0x20000114, "Adapter Port disabled"},
    {0x20000115, "DPort Diagnostics test error"},
    {0x2000011a, "Port Enable failed"},
};

// Requires each code to be strictly greater than the one before it. A row out of order or a
// repeated code then fails the build instead of making the binary search miss rows or choose
// between two texts.
constexpr bool sorted_by_code()
{
    for (size_t i = 1; i < std::size(sd_err_texts); i++)
        if (sd_err_texts[i - 1].code >= sd_err_texts[i].code)
            return false;
    return true;
}
static_assert(sorted_by_code(), "status texts must be in ascending order of code");

} // namespace

// Code 0 is in the table, so success always gets fixed text and never reaches the formatting
// below.
SD_PINT8 SDGetErrorString(SD_UINT32 ErrorCode)
{
    // The comparator puts the row on the left and the searched code on the right, as lower_bound
    // expects. It returns the first row whose code is not below ErrorCode. For example, 0x20000038
    // falls in a gap and lands on the 0x20000040 row.
    auto it = std::lower_bound(std::begin(sd_err_texts), std::end(sd_err_texts), ErrorCode,
                               [](const code_text &e, SD_UINT32 c) { return e.code < c; });
    // The end check covers codes above the last row, 0x2000011a, for which lower_bound returns the
    // end. The equality check sends gap codes such as 0x20000038 or 0x20000062 on to formatting.
    if (it != std::end(sd_err_texts) && it->code == ErrorCode)
        // The texts are constants; the public type is not const, the caller must not write.
        return const_cast<SD_PINT8>(it->text);

    // Codes above SDERR_SYSTEM_ERRNO_MAX print in hex with an h suffix: if 0x20000038 is above it,
    // the text is "Unknown Error 20000038h.". A code n at or below it prints in signed decimal as
    // "System Error n.".
    if (ErrorCode > SDERR_SYSTEM_ERRNO_MAX)
        std::snprintf(tmp_err, sizeof tmp_err, "Unknown Error %xh.", ErrorCode);
    else
        std::snprintf(tmp_err, sizeof tmp_err, "System Error %d.", static_cast<int>(ErrorCode));
    // The returned pointer is the shared buffer, so the next unmatched code replaces this text.
    return tmp_err;
}

namespace {

// Extended statuses 0 to 45; 15 is decoded from the SCSI status instead.
constexpr SD_UINT32 xlate_table[46] = {
    SDERR_SUCCESS,               // 0
    SDERR_UNKNOWN,               // 1 reached, failed
    SDERR_DEVICE_BUSY,           // 2
    SDERR_REQUEST_PENDING,       // 3
    SDERR_REQUEST_SUSPENDED,     // 4
    SDERR_REQUEST_RETRY_PENDING, // 5
    SDERR_INVALID_PARAMETER,     // 6
    SDERR_DATA_OVERRUN,          // 7
    SDERR_DATA_UNDERRUN,         // 8
    SDERR_DEVICE_NOT_FOUND,      // 9 nothing reached
    SDERR_COPY_MEMORY_FAILED,    // 10
    SDERR_MAILBOX_FAILED,        // 11
    SDERR_INVALID_SUBCODE,       // 12 no form on this port
    SDERR_UNSUPPORTED_VERSION,   // 13
    SDERR_MS_NO_RESPONSE,        // 14
    SDERR_SCSI_UNKNOWN_STATUS,   // 15 (not used: decoded from the SCSI status)
    SDERR_BUFFER_TOO_SMALL,      // 16
    SDERR_NOT_SUPPORTED,         // 17
    SDERR_NOT_SUPPORTED,         // 18
    SDERR_NOT_SUPPORTED,         // 19
    SDERR_NOT_SUPPORTED,         // 20
    SDERR_NOT_SUPPORTED,         // 21
    SDERR_NOT_SUPPORTED,         // 22
    SDERR_ADAPTER_NOT_READY,     // 23
    SDERR_NOT_SUPPORTED,         // 24
    SDERR_NOT_SUPPORTED,         // 25
    SDERR_NOT_SUPPORTED,         // 26
    SDERR_NOT_SUPPORTED,         // 27 refused
    SDERR_INVALID_CONFIG,        // 28
    SDERR_OUT_OF_MEMORY,         // 29
    SDERR_FIRMWARE_TIMEOUT,      // 30
    SDERR_THREAD_CREATE,         // 31
    SDERR_DATA_COMPARE,          // 32
    SDERR_FW_DUMP_FILE,          // 33 dump left as a file
    SDERR_OPTROM_INVALID_FW,     // 34
    SDERR_FLASH_SEM_LOCK,        // 35
    SDERR_FLASH_SEM_RELEASE,     // 36
    SDERR_OPTROM_REGION_READONLY, // 37
    SDERR_IDC_CONFLICT,          // 38
    SDERR_LOCKDOWN,              // 39
    SDERR_DPORT_DIAG,            // 40
    SDERR_NOT_SUPPORTED,         // 41
    SDERR_DPORT_DIAG,            // 42
    SDERR_NOT_SUPPORTED,         // 43
    SDERR_NOT_SUPPORTED,         // 44
    SDERR_PORT_ENABLE_FAILED,    // 45
};

// Maps the SAM status byte to a status code: 0x00 GOOD becomes success, and CHECK CONDITION,
// CONDITION MET, BUSY, the two INTERMEDIATE forms, RESERVATION CONFLICT, COMMAND TERMINATED and
// 0x28 each get their own code.
SD_UINT32 xlate_scsi_status(uint8_t status)
{
    switch (status) {
    case 0x00: return SDERR_SUCCESS;
    case 0x02: return SDERR_SCSI_CHECK_CONDITION;
    case 0x04: return SDERR_SCSI_CONDITION_MET;
    case 0x08: return SDERR_SCSI_BUSY;
    case 0x10: return SDERR_SCSI_INTERMEDIATE;
    case 0x14: return SDERR_SCSI_INTERMEDIATE_CONDITION_MET;
    case 0x18: return SDERR_SCSI_RESERVATION_CONFLICT;
    case 0x22: return SDERR_SCSI_COMMAND_TERMINATED;
    case 0x28: return SDERR_SCSI_QUEUE_FULL;
    // Any byte not listed, for example 0x30, becomes SDERR_SCSI_UNKNOWN_STATUS instead of a
    // guessed meaning.
    default: return SDERR_SCSI_UNKNOWN_STATUS;
    }
}

} // namespace

SD_UINT32 SDXlateSDMErr(uint32_t ext_stat, uint32_t ext_dstat)
{
    // The bounds check comes first, so an ext_stat of 46 or more gives "not supported" and never
    // indexes past the table.
    if (ext_stat >= std::size(xlate_table))
        return SDERR_NOT_SUPPORTED;
    // Only the SCSI-status entry reads ext_dstat, and only its low byte. For example, 0x118 keeps
    // 0x18 and gives reservation conflict. That entry's own table row is never returned.
    if (ext_stat == DV_EXT_SCSI_STATUS)
        return xlate_scsi_status(static_cast<uint8_t>(ext_dstat & 0xff));
    // For every other index the row is returned as it stands, and ext_dstat is ignored.
    return xlate_table[ext_stat];
}

// Swaps success for SDERR_UNKNOWN in every case. That covers the SCSI GOOD case and also ext_stat
// 0, whose row is success.
SD_UINT32 dv_failure_status(uint32_t ext_stat, uint32_t ext_dstat)
{
    const SD_UINT32 st = SDXlateSDMErr(ext_stat, ext_dstat);
    // Any code other than success passes through unchanged. For example, ext_stat 9 still gives
    // SDERR_DEVICE_NOT_FOUND and ext_stat 50 gives SDERR_NOT_SUPPORTED.
    return st != SDERR_SUCCESS ? st : SDERR_UNKNOWN;
}
