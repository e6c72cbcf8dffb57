// The flash control file (ostrel.properties): one line per adapter model that the
// package serves, with the boot-code, firmware and multiboot versions it carries
// and the image file that holds them. Also the adapter's own versions in the same
// record, and the update policy of the flash modes that compares the two.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// One control-file line, or one adapter's current versions.
struct FlashCtrVersion {
    char SubSysDeviceID[10];
    char SubSysVendorID[10];
    char Model[32];
    uint8_t BIOS[2];
    uint8_t EFI[2];
    uint8_t FCode[2];
    uint8_t Risc[3];
    uint8_t Multiboot[3];
    char FileName[256];
    uint32_t Reserved[127];
    FlashCtrVersion *next;
};

// Flash modes of the default run.
enum {
    FLASH_MODE_DEFAULT = 0,
    FLASH_MODE_WRITE = 1,
    FLASH_MODE_REWRITE = 2,
    FLASH_MODE_DOWNGRADE = 3,
};

// The control list, in file order.
extern FlashCtrVersion *g_VersionCtrEntryList;
// The flash mode chosen on the command line.
extern int32_t g_iFlashMode;

// Reads the control file into the control list: 0, 4 when it cannot be opened,
// 10 when a record cannot be allocated.
int32_t BuildFlashCtrListFromFile(const char *pConfigFile);
// Copies the first control line whose IDs match the port's chip property into
// pFlashInfo and returns it (left as it was when none matches); null for a null port.
FlashCtrVersion *GetVersionFromFlashCtrFile(const SDMDevice *pDevice, FlashCtrVersion *pFlashInfo);
// Fills pCurFlashVersion with the adapter's versions and returns it; null for a null port.
FlashCtrVersion *BuildFlashCtrListFromHBA(const SDMDevice *pDevice, FlashCtrVersion *pCurFlashVersion);
// 1 when the adapter must be written in the current flash mode, else 0.
int32_t GetFlashUpdatePolicy(const SDMDevice *pDevice, const FlashCtrVersion *pHBAVersion,
                             const FlashCtrVersion *pFileVersion);
void DeleteFlashCtrVersionList();
// Splits a dotted version text in place and stores its first outCount parts as
// bytes (parts above 255 stay 255); -1 for a null argument, else 0.
int32_t FillVersion(char *pVersionIn, uint8_t *pVersionOut, uint32_t outCount);
FlashCtrVersion *InsertNewEntry(FlashCtrVersion *pNewNode);
FlashCtrVersion *CreateNewEntry(FlashCtrVersion *pNewNode);
void PrintFlashCtrVersionList(const FlashCtrVersion *pFlashCtrList);

// Compares two dotted version texts field by field: as numbers where both fields
// are digits, as text otherwise; a missing field sorts first. <0, 0 or >0.
int32_t CompareVersionText(const char *a, const char *b);

// Test hook: the n-th record allocation from now fails (0 turns it off).
void FlashCtrFailAllocAt(int32_t n);
