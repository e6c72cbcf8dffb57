// The whole-flash update of the R7K converged family (TRC types 16 to 19):
// seven regions in an order that depends on the chip revision, then the
// converged VPD region 0x81 stamped.
#pragma once

#include <cstdint>
#include <span>

#include "common/core/sdm_device.h"
#include "common/src/image/optionromfile.h"

constexpr int R7K_SEQUENCE_SIZE = 8;
constexpr int R7K_REGIONS_REQUIRED = 7;

// 0 when exactly the seven regions were written (whatever the VPD stamping
// gave), else a status (34 when a write failed or not seven succeeded).
int32_t CNAR7ORevA0ptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);
// 0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x74 (chip revision 0x54) or 0x97, 0x81;
// as many as the array holds.
void InitR7KFlashUpdateSequence(std::span<uint32_t> uFlashUpdateArraySequence, uint16_t chipRevision);
// The writers: 0 (also for "flashed but not activated"), 19 or 8 for a region
// they do not take, else the write's status.
uint32_t FCUpdateR7KOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                              int32_t DisableReset);
uint32_t EthernetUpdateR7KOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                                    int32_t DisableReset);
// The image's component versions as labelled lines; 0.
int32_t DisplayCNAR7KFlashComponentVersions(const MultibootVersions *pVersions);
