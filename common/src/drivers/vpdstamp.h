// VPD stamping after a multiboot update: the new component versions written
// into the version keywords of the adapter's VPD copies, each copy read from
// its flash region, edited in place and written back, read back and compared.
// A copy whose RV checksum does not hold is not stamped (it would be re-summed
// as valid) and reports 161, from which the pair routines restore a copy from
// its twin. A copy that does not read back as written gets its old bytes
// back: 161 for one copy of the newer families, a failed write (39) in the
// first family's pairs, which leave both copies as they are for a rerun.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

// Statuses beside those of the keyword editor.
constexpr int32_t VPD_STAMP_NIC_REGION = 26;
constexpr int32_t VPD_STAMP_FC_REGION = 36;
constexpr int32_t VPD_STAMP_BAD_REGION = 37;
constexpr int32_t VPD_STAMP_WRITE_FAILED = 39;
constexpr int32_t VPD_STAMP_VV_FAILED = 168;
// Reads of a VPD copy: 18 tries, 5 s apart.
constexpr int VPD_STAMP_READS = 18;
constexpr uint32_t VPD_STAMP_READ_WAIT = 5;

// Newer families.
int32_t UpdateR7KVpdRegion(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iRegionNo,
                           uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset);
int32_t UpdateAndRestoreR7KVPD(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                               uint16_t DisableReset);
int32_t UpdateAndRestoreVarnoFcVPD(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                                   uint32_t iRegionNo, uint16_t DisableReset);
int32_t CheckForValidVpdRegion(SDMDevice *pDevice, uint32_t iRegionNo, uint32_t iRegionSize);

// First converged family.
int32_t UpdateNicVpdRegion(SDMDevice *pDevice, std::span<const uint8_t> pFlashImageFileBuffer, uint32_t iRegionNo,
                           uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset);
int32_t UpdateAndRestoreNicVpds(SDMDevice *pDevice, std::span<const uint8_t> pFlashImageFileBuffer, uint32_t iVpdSize,
                                uint16_t DisableReset);
// `pCopyBefore` / `pCopiesBefore` (by region): an FC copy as read before the
// component writes. The device API stamps its own versions into these copies
// after each FC component write, and a byte it stored wrong would be read and
// kept for good; a copy given here with the region's size is stamped from
// these bytes instead, which gives the same copy when the API's stamps held.
int32_t UpdateFCVpdRegion(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iRegionNo,
                          uint32_t iVpdSize, uint8_t *pReturnVpdForRestore, uint16_t DisableReset,
                          std::span<const uint8_t> pCopyBefore = {});
int32_t UpdateAndRestoreFCVpds(SDMDevice *pDevice, const MultibootVersions *pVersions, uint32_t iVpdSize,
                               uint16_t DisableReset,
                               const std::map<uint32_t, std::vector<uint8_t>> *pCopiesBefore = nullptr);

// The last stamping result of the Varno and Tolva drivers.
void UpdateVpdRetCode(int32_t uVpdUpdateRet);
int32_t GetVpdUpdateRetCode();

// The version texts as stamped, into a zeroed 32-byte field.
void VpdVersionPair(uint8_t major, uint8_t minor, char field[32]);           // V1, V4, V5
void VpdFirmwareVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]); // V3
void VpdMultibootVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]); // RM, V9
void VpdDellVersion(uint8_t major, uint8_t minor, uint8_t sub, char field[32]);     // VV
