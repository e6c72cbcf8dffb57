// The image sets of the two-set adapters as the update drivers share them: one
// image-status region read and judged, the online-update capability, the flash
// layout table's version, the order the status regions are written in, the
// region code written for image set 2, and the boot-code repair.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

constexpr uint32_t IMGSET_STATUS_PRIMARY = 0x95;
constexpr uint32_t IMGSET_STATUS_SECONDARY = 0x96;
constexpr uint32_t IMGSET_AUX_PRIMARY = 0x125;
constexpr uint32_t IMGSET_AUX_SECONDARY = 0x126;
constexpr uint32_t IMGSET_FLT_REGION = 0x1C;

// Statuses of the image-status read.
constexpr int32_t IMGSET_NO_DEVICE = 8;
constexpr int32_t IMGSET_NOT_STATUS_REGION = 36;
constexpr int32_t IMGSET_UNREADABLE = -1;
constexpr int32_t IMGSET_INVALID_RECORD = 35;

// One image-status region (0x95, 0x96, or the aux pair 0x125, 0x126, which are
// judged by the aux records' signature): 0 for a valid record, storing 1 and its
// generation when it is active and nothing when not; 8, 36, -1, 35.
int32_t GetAdapterFlashActiveRegionInfo(SDMDevice *pDevice, uint32_t uRegionNo, uint32_t *uRetImageStatusMask,
                                        uint32_t *uRetImageGenerationNo);
// The API's capability value is always stored: 0 when the API answered 0 and
// the value is 2, 4 or 8, else 1203; 8 without an adapter (output untouched).
int32_t CheckFlashUpdateCapabilities(SDMDevice *pDevice, uint32_t *uCapabilityMask);
// The version word of the adapter's flash layout table (region 0x1C); 0 when
// it cannot be read.
uint16_t GetAdapterFlashLayoutVersion(SDMDevice *pDevice);
// Zeroes the slots, then the status region of the set being activated first.
void InitImageStatusFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint32_t chipRevision,
                                        uint32_t uActiveRegion);
// The Tolva code written for a component of image set iRegionSet, also stored
// through uRetRegion.
uint32_t GetActualRegionToUpdate(uint32_t uRegion, uint32_t *uRetRegion, int32_t iRegionSet);
// No caller: the same pairing with the PEP and MPI firmware copies of set 2.
uint32_t GetTolvaFlashImageILTRegion(uint32_t uRegionNo, uint32_t initImageSet);

// No caller: rewrites the boot code of the image set in force with its own
// content, re-personalised (in place: the set in force is written). 0, 201,
// 286, 115, 34, or a read or personalisation failure.
int32_t FixAdapterOptionRomBootCode(SDMDevice *pDevice);
// No caller: each adapter of the ordered list once; 8 with none, else the last
// non-zero repair result or 0.
int32_t FixAllAdaptersOptionRomBootCode();

// The virtual-port refusal of the update drivers: prints it and answers true
// for a virtual port.
bool ImageSetVirtualPortRefused(const SDMDevice *pDevice);
// A refused image of the two-set drivers: prints the message of status `st`
// of the image checks and returns the status the update gives for it (34 for
// a component too long for its region, -4, and for the other table-check
// statuses).
int32_t ImageSetValidationStatus(int32_t st, const SDMDevice *d, const char *file, const char *model, uint16_t ssdid,
                                 uint16_t ssvid);
