// The versions of the flash components an adapter runs, read region by region
// from its image set in force, and the comparisons of dotted version texts that
// the online update drivers make with them.
#pragma once

#include <cstdint>
#include <vector>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

struct SD_ACTIVE_REGIONS;

// Each version text of a comparison fits 16 bytes ("255.255.255.255").
constexpr size_t COMPVER_TEXT_SIZE = 16;

// Compares two dotted texts (parts split at '-', ':' and '.'), in place: 1 the
// first is greater, -1 smaller, 0 equal over the positions the second names;
// -2 for a missing text or a second text without a number. At most four parts
// count; later parts are ignored.
int32_t VersionCompare(char *pVersion1, char *pVersion2);

// One region read whole (size from the layout): the size query's status, or
// the read's; 0 with `out` empty for a region of size 0 or one that cannot be
// held in memory.
int32_t ReadAdapterRegionWhole(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out);
// The same for a caller that writes the region back as read: the region is
// read until two reads agree, since a read that came back changed would be
// stored and pass the write's read-back; reads that never agree answer
// `unsettled`, with `out` empty; any other status is the single read's.
int32_t ReadAdapterRegionWholeStable(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out,
                                     int32_t unsettled);

// Fills the adapter side of pVersions from the regions of its image set in
// force (the set is asked once). Every row is visited; members of a row that
// cannot be sized or read keep their values. 8 without a device; otherwise the
// first failing row's status (size query or read), 0 when every row read.
int32_t GetAdapterFlashComponentsVersion(SDMDevice *pDevice, FlashComponentVersion *pVersions);
// The same from the set `inForce` names, for a caller that has just read it:
// the status records are not read again.
int32_t GetAdapterFlashComponentsVersionIn(SDMDevice *pDevice, const SD_ACTIVE_REGIONS &inForce,
                                           FlashComponentVersion *pVersions);

// One component of the adapter record against a Tolva image's record, or of
// two FlashComponentVersion records (adapter first): VersionCompare's result,
// -1 also for no device, TRC type 24 or below, or a component not handled.
int32_t CompareTolvaFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *pHbaFlashVersions,
                                           const MultibootVersions *pMbiFlashVersions, uint8_t uComponent);
int32_t CompareFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *pHbaFlashVersions,
                                      const FlashComponentVersion *pMbiFlashVersions, uint8_t uComponent);

// No caller: the adapter side as labelled lines; 8 without device or record.
int32_t PrintAdapterFlashComponentsVersion(SDMDevice *pDevice, const FlashComponentVersion *pFlashVersion);
// No caller: the firmware region's multiboot version as "%d%02d%02d"; -1 for
// no or an empty text buffer, else the reader's status.
int32_t RetrieveFirmwareMBImageVersionFromAdapter(SDMDevice *pDevice, char *pVersionString, uint32_t versionLen);
// No caller: the installed multiboot version as digits; 40 for no or an empty
// buffer, else the source's status.
int32_t RetrieveMBIVersionFromAdapter(SDMDevice *pDevice, char *pBuffer, uint32_t Len);
// No caller: the memo block's FFV version as "%02d.%02d.%02d" (with uOption,
// the multiboot version when it differs or the block is invalid); 35 below TRC
// type 24 or without a valid block, 37 when the memo region cannot be read.
int32_t RetrieveFFVVersionFromAdapter(SDMDevice *pDevice, char *pVersion, uint32_t Len, uint8_t uOption);
// No caller: prints that text, or the failure line; the retrieval's status.
int32_t DisplayFFVVersionFromAdapter(SDMDevice *pDevice, uint8_t uOption);
