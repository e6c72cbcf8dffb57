// The whole-flash update of the Varno family (TRC types 20 to 24): ten flash
// regions of a 13-code order, every image entry filtered by chip revision,
// then the flash memo block and the converged and FC VPD copies stamped. The
// Pruna driver (TRC type 26) is the same run with its own order and writers.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"

constexpr int VARNO_SEQUENCE_SIZE = 13;
constexpr int VARNO_REGIONS_MAX = 10;
constexpr int PRUNA_SEQUENCE_SIZE = 10;
constexpr int PRUNA_REGIONS_MAX = 9;
// The fixed size of the two boot-code snapshots and write buffers.
constexpr uint32_t VARNO_BOOT_BUFFER = 0x40000;

// 0 when no write failed and no more than ten succeeded (whatever the memo
// block and VPD stamping gave), else a status (34 for the writes).
int32_t CNAVarnoOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);
void InitVarnoPFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint16_t chipRevision);
// Writes any region with the reset allowed: 0 (also for "flashed but not
// activated"), 19 without port or buffer, else the write's status.
uint32_t FCUpdateVarnoOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize);

int32_t CNAPrunaOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);
void InitPrunaFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint16_t chipRevision);
