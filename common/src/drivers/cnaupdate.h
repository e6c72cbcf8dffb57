// The whole-flash update of the first converged family (TRC type 15): six
// regions in a fixed order, the FCoE boot code keeping the adapter's BIOS
// defaults, then the FC and NIC VPD copies stamped.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

constexpr int CNA_SEQUENCE_SIZE = 6;

// 0 when every region of the write order that the image and the adapter have
// was written (whatever the VPD stamping gave), else the failing step's status.
int32_t CNAOptionROMRegionUpdate(SDMDevice *pDevice, const char *pFlashImageFile, int32_t DisableReset);
// The write order: 0x2E, 0x41, 0x45, 0x40, 0x07, 0x01.
void InitCNAFlashUpdateSequence(uint32_t (&CNAFlashUpdateSequence)[CNA_SEQUENCE_SIZE]);
// The Ethernet-side writer: 0x2E, 0x40, 0x41 and 0x45 of a whole-image request,
// the write's status unchanged; 8 for anything else.
uint32_t EthernetUpdateOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                                 int32_t DisableReset);
// The FC-side writer: 0x07 and 0x01 of a whole-image request, or the one
// region a request names; "flashed but not activated" answered as 0; 8 for
// anything else.
uint32_t FCUpdateOptionRom(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Region, uint32_t RegionSize,
                           int32_t DisableReset);
