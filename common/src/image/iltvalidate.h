// Checks of a multiboot image's layout table against an adapter, one skeleton
// for every family: the light region-sequence check against the driver's write
// order, and the header check proper (signature, table version, the family's
// region list against the adapter's chip revision, the card-type lists). Also
// the chip-revision rules, the component length check, the copy of one
// component, the build-date reader and the image-status header helpers.
//
// Images come as spans; the header validators also take the size the driver
// read and look no further than the smaller of the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/src/image/ilt.h"
#include "common/src/image/optionromfile.h"

// Results of the header validators.
constexpr int ILT_BAD_SIGNATURE = 450;
constexpr int ILT_NOT_SERVED = 451;
constexpr int ILT_NO_CHIP_REVISION = 505;
constexpr int ILT_BAD_TABLE_VERSION = 506;
constexpr int ILT_ENTRY_MISSING = 507;
// The newest table format the validators accept.
constexpr uint16_t ILT_MAX_TABLE_VERSION = 5;

// Family region lists: zero `arraySize` slots and write the family's codes from
// slot 0 on (as many as fit).
void ILT_InitR7KRegionsToUpdate(std::span<uint32_t> uRegionToUpdateArray, uint16_t chipRevision);
void ILT_InitVarnoRegionsToUpdate(std::span<uint32_t> uRegionToUpdateArray, uint16_t chipRevision);
void ILT_InitPrunaRegionsToUpdate(std::span<uint32_t> uRegionToUpdateArray, uint16_t chipRevision);
// The same three lists, logged under the caller's name: the drivers' write orders.
enum class ilt_family_list { r7k, varno, pruna };
void ILT_FillFamilyRegions(ilt_family_list family, const char *logName, std::span<uint32_t> uRegionToUpdateArray,
                           uint16_t chipRevision);
void ILT_InitTolvaSecuredOnlineRegionsToUpdate(std::span<uint32_t> uRegionToUpdateArray, uint16_t chipRevision);
void ILT_InitGreskOnlineRegionsToUpdate(std::span<uint32_t> uRegionToUpdateArray, uint16_t chipRevision);

// Header validators: 0, 450, 451, 505, 506 or 507. A region entry, or the
// component it locates, that reaches beyond the image is a missing entry (507).
int ValidateILTImageHeader(uint32_t subsysDeviceId, uint32_t subsysVendorId, ilt_bytes buffer, uint32_t bufsize,
                           uint16_t adapterChipRev);
int ValidateVarnoILTImageHeader(uint32_t subsysDeviceId, uint32_t subsysVendorId, ilt_bytes buffer,
                                uint32_t bufsize, uint16_t adapterChipRev);
int ValidatePrunaILTImageHeader(uint32_t subsysDeviceId, uint32_t subsysVendorId, ilt_bytes buffer,
                                uint32_t bufsize, uint16_t adapterChipRev);
int ValidateTolvaILTImageHeader(uint32_t subsysDeviceId, uint32_t subsysVendorId, ilt_bytes buffer,
                                uint32_t bufsize, uint16_t adapterChipRev);
int ValidateGreskILTImageHeader(uint32_t subsysDeviceId, uint32_t subsysVendorId, ilt_bytes buffer,
                                uint32_t bufsize, uint16_t adapterChipRev);

// Region-sequence checks: 0, 450 or 506; the matched count is only logged. The
// first iMaxSeqSize - 1 codes of the sequence are looked up (no more than it holds).
int ValidateILTImageRegionsToUpdate(ilt_bytes buffer, std::span<const uint32_t> flashUpdateSequence,
                                    uint16_t iMaxSeqSize, uint16_t adapterChipRev);
int ValidateVarnoILTImageRegionsToUpdate(ilt_bytes buffer, std::span<const uint32_t> flashUpdateSequence,
                                         uint16_t iMaxSeqSize, uint16_t adapterChipRev);
int ValidatePrunaILTImageRegionsToUpdate(ilt_bytes buffer, std::span<const uint32_t> flashUpdateSequence,
                                         uint16_t iMaxSeqSize, uint16_t adapterChipRev);
int ValidateTolvaILTImageRegionsToUpdate(ilt_bytes buffer, std::span<const uint32_t> flashUpdateSequence,
                                         uint16_t iMaxSeqSize, uint16_t adapterChipRev);
int ValidateGreskILTImageRegionsToUpdate(ilt_bytes buffer, std::span<const uint32_t> flashUpdateSequence,
                                         uint16_t iMaxSeqSize, uint16_t adapterChipRev);

// 0 when the entry may be used for an adapter of that chip revision, else -3,
// -12, -13, -15 or -16.
int ValidateImageChipRevision(const ILT_Region_t *region, uint16_t adapterChipRev);

// -4 when the table's first entry of the code is longer than the flash region, else 0.
int ValidateILTRegionLen(ilt_bytes pBuffer, uint32_t uRegion, uint32_t uRegionSize);

// Copies the component an entry locates into outBuffer: 0; -1 for a null entry,
// a component that does not lie wholly inside the image, or one larger than
// outBuffer.
int GetSpecificImageComponentInBuffer(std::span<uint8_t> outBuffer, ilt_bytes inBuffer, const ILT_Region_t *region);

// The component an entry locates, cut to what of it lies inside the image.
std::span<const uint8_t> ilt_component(ilt_bytes image, const ILT_Region_t &region);

// 450 without a table signature, else the build date into the record and 0.
int GetILTImageBuildDate(ilt_bytes pFlashImageBuffer, MultibootVersions *pMultibootVersions);

// Image-status header helpers over the 16-byte record at the start of a buffer;
// a buffer shorter than the record is treated as none.
void resetImageStatusHeader(std::span<uint8_t> pBuffer, int iRegionSet);
void getImageStatusHeader(std::span<uint8_t> pImgStatBuffer, std::span<const uint8_t> pBuffer);
uint8_t getAuxImageStatusBitMap(std::span<const uint8_t> pBuffer);
uint8_t getAuxiliaryComponentBitmapMask(std::span<const uint8_t> pBuffer, uint8_t uComponentBitNumber);
// Stores the right checksum at the offset; 0 when it was already right, else the right value.
uint32_t validateImageStatusChecksum(std::span<uint8_t> pBuffer, uint32_t uBufferSize, int iChkSumInitOffset);
