// The standard BIOS update of the oldest adapters and the update from an image
// file the user names ("/b"): one port, or every adapter of a family.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/core/sdm_device.h"

// The BIOS file buffer: the whole of it is written.
constexpr uint32_t STD_BIOS_SIZE = 0x20000;

// 0 written, 201 written with a reboot required, 1 the file cannot be reopened,
// 9 to 12 not for this adapter, another validation result, -1 other failures.
int32_t DoStdBiosUpdate(SDMDevice *pDevice, const char *ROMFileName);
// Reads the file into the buffer of *fSize bytes: 0, 1 cannot be opened, 2 read
// error, 6 larger than the buffer. *fSize is not changed.
int32_t validateOptionROMFile(const char *inFile, uint8_t *optROMBuffer, uint32_t *fSize);
// Checks the BIOS file (in the buffer, and open as fp) for the adapter and
// personalises its common images in place: 0 when it fits, else the result.
int32_t validateUpdateOptionROM(FILE *fp, uint32_t subsysDeviceId, uint32_t subsysVendorId, uint8_t *acBuffer,
                                uint32_t bufferSize, const char *acHBAModel, uint16_t uDeviceChipID, int32_t busType);

// Whether the family filter of the command line admits a chip type.
bool FamilyFilterAdmits(uint32_t uHBAFamilyType, int32_t trcType);
int32_t DoFlashUpdateAdapterPortFromFile(SDMDevice *pDevice, const char *pMBIFileName, int32_t DisableReset,
                                         uint32_t uHBAFamilyType, int32_t bAllPorts, int32_t WithMainHeader,
                                         int32_t WithMainFooter);
// 0, 201, 34 (none updated, or some port failed), 1, 13 or 8.
int32_t DoFlashUpdateAllAdaptersFromFile(const char *pMBIFileName, int32_t DisableReset, uint32_t uHBAFamilyType,
                                         int32_t bUpdateAllPorts);
// The exit status of a one-port "/b": the per-adapter status, where a value that
// the run's exit status (modulo 256) would show as done or as nothing to do
// counts as the failure it is (34), and a pending activation as 201.
int32_t OnePortUpdateExitStatus(int32_t status);
