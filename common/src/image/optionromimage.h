// Per-family validation of a multiboot image for one adapter and the image's
// versions: the Varno card-type lookup, the counts of the regions meant for the
// adapter, the family walks with their region checks, the boot-code version
// readers and validators, and the stamped copy of the layout table.
//
// The walks and the counts apply one filter, so for a sound image the walk's
// number equals the count; each walk visits every region entry once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"

// Results of the boot-code readers.
constexpr int BOOTCODE_READ = 0;
constexpr int BOOTCODE_UNREADABLE = 3;
constexpr int BOOTCODE_KIND_NOT_SERVED = 4;

// Card type for chip types 20 and up, or -1.
short ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(ilt_bytes image, uint32_t subsysDeviceId,
                                                      uint32_t subsysVendorId);

// Regions meant for the card type (and, generic, the chip revision).
uint16_t HowManyImagesForCardType(ilt_bytes image, short cardType);
uint16_t HowManyImagesForCardTypeGeneric(ilt_bytes image, short cardType, uint16_t adapterChipRev);

// Family walks: the number of regions validated, or the first failure (negative).
int ValidateImageComponents(ilt_bytes image, uint16_t count, short cardType, MultibootVersions *v);
int ValidateR7KImageComponents(ilt_bytes image, uint16_t count, short cardType, MultibootVersions *v,
                               uint16_t adapterChipRev);
int ValidateVarnoImageComponents(ilt_bytes image, uint16_t count, short cardType, MultibootVersions *v,
                                 uint16_t adapterChipRev);
int ValidatePrunaImageComponents(ilt_bytes image, uint16_t count, short cardType, MultibootVersions *v,
                                 uint16_t adapterChipRev);
int ValidateTolvaImageComponents(ilt_bytes image, uint16_t count, short cardType, MultibootVersions *v,
                                 const sHbaIdentifiers *ids);
int ValidateGreskImageComponents(ilt_bytes image, uint16_t count, short cardType, FlashComponentVersion *v,
                                 const sHbaIdentifiers *ids);
int ValidateGenericImageComponents(ilt_bytes image, FlashComponentVersion *v, const sHbaIdentifiers *ids);

// Region checks: 0, or the family's error for the region.
int ValidateImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v);
int ValidateR7KImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v, uint16_t adapterChipRev);
int ValidateVarnoImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v);
int ValidatePrunaImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v);
int ValidateTolvaImages(const ILT_Region_t *region, ilt_bytes image, MultibootVersions *v,
                        const sHbaIdentifiers *ids);
int ValidateGenericImages(const ILT_Region_t *region, ilt_bytes image, FlashComponentVersion *v,
                          const sHbaIdentifiers *ids);

// Boot-code version readers over one boot-code component: 0, 3 or 4 (the header
// reader takes code types 0 to 3 only, so another code type is unreadable).
int GetImageVersions(std::span<const uint8_t> bootcode, MultibootVersions *v, uint16_t kind);
int GetR7KImageVersions(std::span<const uint8_t> bootcode, MultibootVersions *v, uint16_t kind);
int GetVarnoImageVersions(std::span<const uint8_t> bootcode, MultibootVersions *v, uint16_t kind);
int GetPrunaImageVersions(std::span<const uint8_t> bootcode, MultibootVersions *v, uint16_t kind);
int GetTolvaImageVersions(std::span<const uint8_t> bootcode, MultibootVersions *v, uint16_t kind);
int GetImageBootCodesVersion(std::span<const uint8_t> bootcode, FlashComponentVersion *v, uint16_t deviceId);
// Always 1.
int GetFCBootCodeVersion(ilt_bytes image, const ILT_Region_t *region, uint16_t deviceId, FlashComponentVersion *v);

// Boot-code validators: 1 valid, 0 invalid.
int ValidateNICBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateFCoEBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateR7KNICBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateR7KFCoEBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateR7KiSCSIBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateR7KNICPartition(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateVarnoNICBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateVarnoFCoEBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateVarnoiSCSIBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateVarnoFCBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidatePrunaNICBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidatePrunaFCoEBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidatePrunaiSCSIBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateTolvaFCBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, MultibootVersions *v);
int ValidateGreskFCBootCode(ilt_bytes image, const ILT_Region_t *region, uint16_t kind, FlashComponentVersion *v);

// Copies the source's layout table to the destination's start, stamps its
// timestamp entry with the local time and stores its checksum: 1; 0 when either
// buffer is missing or the table does not fit both.
int UdpateTimeStamp(std::span<uint8_t> destination, ilt_bytes source);
int GetImageTimeStamp(ilt_bytes image);
// The per-region display.
int GetFlashImageComponentVersion(const ILT_Region_t *region, ilt_bytes image, FlashComponentVersion *v,
                                  const sHbaIdentifiers *ids);
