// The installed versions of converged adapters (from the firmware region's
// multiboot version block, the flash memo block or the VPD keywords by TRC
// type), the VPD stamping of the first converged family's FC and NIC copies,
// and the version comparison and displays beside them.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

// Where the multiboot version block lies in firmware region 0x01, and its size.
constexpr uint32_t MBI_BLOCK_OFFSET = 0x3FFC0;
constexpr uint32_t MBI_BLOCK_SIZE = 64;

// The installed (Existing) versions into the caller's record: 8 no device; TRC
// 10-12 the version block's result; 25 up the memo block's; else 0 when one of
// VV, RM and V9 was read, or the V9 read's status.
int32_t GetExistingCNAFlashImageVersions(SDMDevice *pDevice, MultibootVersions *pVersions);
// The multiboot version of firmware region 0x01's version block (TRC 10-12;
// others 0 untouched): 0, 8 no device, 286 virtual port, 36 the block could
// not be read (the region, or raw flash when its size is unknown), or the
// region is too short to hold it.
int32_t getMBImageVersionInFirmwareFromAdapter(SDMDevice *pDevice, MultibootVersions *pVersions);

// No caller: > 0 when the image's multiboot version is greater than the
// installed one, as texts; 0 without a record.
int32_t CompareCNAFlashImageVersion(const MultibootVersions *pVersions);
// No caller: the image side as labelled lines; 0.
int32_t DisplayFlashComponentVersions(const MultibootVersions *pVersions);
// No caller: a heading and the installed multiboot version, N/A when unreadable.
int32_t PrintCNAFlashImageVersionFromAdapter(SDMDevice *pDevice);
// No caller: the installed versions (their status only logged), then the image
// file's build date and multiboot version (table header bytes 13-15), a PLDM
// package header skipped: 0; 1 the file cannot be read; 450 no table
// signature; 115 no record or no memory.
int32_t GetExistingAndNewFlashImageVersions(SDMDevice *pDevice, const char *pFlashImageFile,
                                            MultibootVersions *pVersions);
// No caller: the routine above, then 1 when the installed and the image's
// multiboot versions differ, 0 when they are equal; -1 the file cannot be
// read, -2 its other failures.
int32_t GetFlashImageVersionPreUpdateInfo(SDMDevice *pDevice, const char *pFileName,
                                          MultibootVersions *pMultibootVersions);

// The conversions of VPD version texts (exposed for their fuzz target).
// V1, V4, V5: major from characters 0-1, minor from 3-4.
void CnaVersionPair(const char *text, uint8_t *major, uint8_t *minor);
// V3 by length: 8 two-digit groups, 11 three-digit groups, else the parts between points.
void CnaFirmwareVersion(const char *text, uint8_t *major, uint8_t *minor, uint8_t *sub);
// VV, RM, V9: the decimal digits in order, two by two (missing pairs 0).
void CnaMultibootVersion(const char *text, uint8_t *major, uint8_t *minor, uint8_t *sub);
