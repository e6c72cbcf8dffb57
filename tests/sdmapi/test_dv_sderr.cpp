/*
 * Checks the two status helpers against tables written out here. For each of 156 listed codes,
 * SDGetErrorString must return a constant text. Any other code is formatted into the shared buffer
 * tmp_err: codes from 0x20000000 up as "Unknown Error" with lower-case hex and h, and codes below
 * as "System Error" in decimal, so a later formatted call overwrites an earlier result.
 * SDXlateSDMErr turns an extended status into an API code, and reads the detail status only when
 * the extended status is 15, where its low byte selects a SCSI code.
 */
#include "sdmapi/dv_sderr.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace {

// One expected pair: a status code and its exact text.
struct CodeText {
    uint32_t code;
    const char *text;
};

// Every status code with a fixed text, written out independently of the code under test.
const std::vector<CodeText> kFixedTexts = {
    {0, "No error"},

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

TEST(StatusText, EveryListedCodeHasItsExactText)
{
    // A changed count shows that a row was added or dropped.
    ASSERT_EQ(kFixedTexts.size(), 156u);
    // Catches a code listed twice, which would otherwise hide a missing one behind the count.
    std::set<uint32_t> seen;
    for (const auto &row : kFixedTexts) {
        EXPECT_TRUE(seen.insert(row.code).second) << std::hex << row.code << " listed twice";
        const char *got = SDGetErrorString(row.code);
        // ASSERT stops the row before EXPECT_STREQ would read a null pointer.
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, row.text) << std::hex << "code 0x" << row.code;
        // Fixed texts are constants, never the shared format buffer.
        EXPECT_NE(got, tmp_err) << std::hex << "code 0x" << row.code;
    }
}

TEST(StatusText, CodesWithoutTextAreFormattedByRange)
{
    struct Row {
        uint32_t code;
        const char *text;
    };
    // Holes are codes inside the listed stretches that have no text. 0x20000000 itself is
    // formatted, so the Unknown form starts there, while 0x1fffffff just below prints in decimal
    // as 536870911.
    const Row rows[] = {
        // Holes in the API range.
        {0x20000001, "Unknown Error 20000001h."},
        {0x20000048, "Unknown Error 20000048h."},
        {0x20000062, "Unknown Error 20000062h."},
        {0x20000078, "Unknown Error 20000078h."},
        {0x200000af, "Unknown Error 200000afh."},
        {0x20000108, "Unknown Error 20000108h."},
        {0x20000118, "Unknown Error 20000118h."},
        // The range boundaries.
        {0x20000000, "Unknown Error 20000000h."},
        {0xffffffff, "Unknown Error ffffffffh."},
        {0x1fffffff, "System Error 536870911."},
        {5, "System Error 5."},
        {1, "System Error 1."},
    };
    for (const auto &row : rows) {
        const char *got = SDGetErrorString(row.code);
        // Every formatted row returns the address of tmp_err itself, not a copy.
        EXPECT_EQ(got, tmp_err) << std::hex << row.code;
        EXPECT_STREQ(got, row.text) << std::hex << row.code;
    }
}

// A caller must copy a formatted text before the next formatted call. Fixed texts leave tmp_err
// alone, but code 22 rewrites it in place.
TEST(StatusText, FormattedTextIsOverwrittenByTheNextFormattedCode)
{
    const char *first = SDGetErrorString(0x20000048);
    // A copy taken at once keeps the first text after the buffer changes.
    std::string kept = first;
    const char *fixed = SDGetErrorString(0x20000064);
    EXPECT_STREQ(first, "Unknown Error 20000048h.") << "a fixed text must not touch the buffer";
    EXPECT_STREQ(fixed, "Invalid parameter");
    const char *second = SDGetErrorString(22);
    // Same pointer, new contents.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(first, "System Error 22.");
    EXPECT_EQ(kept, "Unknown Error 20000048h.");
}

TEST(StatusXlate, ExtendedStatusesMapToTheirCodes)
{
    struct Row {
        uint32_t ext;
        uint32_t code;
    };
    // Statuses with no code of their own fall to 0x20000066, "Command not supported": for example
    // 17 to 22, 24 to 27, 41, and everything from 46 up, including 1000 and 0xffffffff. Status 15
    // is left out because it is the SCSI case.
    const Row rows[] = {
        {0, 0},           {1, 0x20000075},  {2, 0x20000067},  {3, 0x20000068},  {4, 0x20000069},
        {5, 0x2000006a},  {6, 0x20000064},  {7, 0x2000006b},  {8, 0x2000006c},  {9, 0x2000006d},
        {10, 0x2000006e}, {11, 0x2000006f}, {12, 0x20000070}, {13, 0x20000071}, {14, 0x20000037},
        {16, 0x20000072}, {17, 0x20000066}, {18, 0x20000066}, {19, 0x20000066}, {20, 0x20000066},
        {21, 0x20000066}, {22, 0x20000066}, {23, 0x2000007b}, {24, 0x20000066}, {25, 0x20000066},
        {26, 0x20000066}, {27, 0x20000066}, {28, 0x20000104}, {29, 0x20000074}, {30, 0x20000102},
        {31, 0x20000103}, {32, 0x20000101}, {33, 0x20000110}, {34, 0x20000088}, {35, 0x200000a3},
        {36, 0x200000a4}, {37, 0x200000a5}, {38, 0x200000a6}, {39, 0x20000113}, {40, 0x20000115},
        {41, 0x20000066}, {42, 0x20000115}, {43, 0x20000066}, {44, 0x20000066}, {45, 0x2000011a},
        {46, 0x20000066}, {1000, 0x20000066}, {0xffffffff, 0x20000066},
    };
    for (const auto &row : rows) {
        // With detail 0 the result comes from the extended status alone.
        EXPECT_EQ(SDXlateSDMErr(row.ext, 0), row.code) << "ext status " << row.ext;
        // The detail status counts only for a SCSI status.
        EXPECT_EQ(SDXlateSDMErr(row.ext, 0x02), row.code) << "ext status " << row.ext;
    }
}

TEST(StatusXlate, ScsiStatusIsDecodedFromTheLowByteOfTheDetail)
{
    struct Row {
        uint32_t detail;
        uint32_t code;
    };
    // Only the low byte counts: 0x102 decodes as 0x02 (check condition), 0x12345628 as 0x28 (queue
    // full), and 0xffffff00 as 0x00 (success). Low bytes not listed, such as 0x03, 0x40 or 0xff,
    // give 0x20000049, "SCSI unknown status".
    const Row rows[] = {
        {0x00, 0},          {0x02, 0x20000040}, {0x04, 0x20000041},  {0x08, 0x20000042},
        {0x10, 0x20000043}, {0x14, 0x20000044}, {0x18, 0x20000045},  {0x22, 0x20000046},
        {0x28, 0x20000047}, {0x03, 0x20000049}, {0x40, 0x20000049},  {0xff, 0x20000049},
        {0x102, 0x20000040}, {0xffffff00, 0},   {0x12345628, 0x20000047},
    };
    // Extended status 15 is the one that sends the detail to SCSI decoding.
    for (const auto &row : rows)
        EXPECT_EQ(SDXlateSDMErr(15, row.detail), row.code) << std::hex << "detail 0x" << row.detail;
}

} // namespace
