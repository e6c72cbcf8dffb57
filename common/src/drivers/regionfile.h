// One flash region of one port written from a raw component file (a RISC or
// FCoE firmware, a soft ROM, a boot-code chain), checked as the region
// requires and, for boot code, stamped with the adapter's identity; and the
// six wrappers over it, which no operation of the shell calls.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// 0 written; 201 written, activation pending; anything else failed. Every
// failure prints its message (an empty line when it has none) once.
int32_t ZMFGFlashRegionUpdate(SDMDevice *pDevice, const char *pImageFile, uint32_t uRegionNo);

// One port (HBA type 3 only): FC firmware on TRC type 24 and FCoE firmware on
// TRC type 21 answer 34 for any other port; the soft ROM of the Feldin board
// answers 7.
int32_t ZMFGUpdateFCFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType);
int32_t ZMFGUpdateFCoEFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType);
int32_t ZMFGUpdateSoftROMFirmwareFromFileToHBAPort(SDMDevice *pDevice, const char *pImageFile, int32_t hbaType);
// Every qualifying physical port (subsystem device ID 0xFFFF: any): 8 with
// no port or none qualifying, 459 / 461 / 900 when one failed, else the last
// port's status.
int32_t ZMFGUpdateFCFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid);
int32_t ZMFGUpdateFCoEFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid);
int32_t ZMFGUpdateSoftROMFirmwareFromFileToAllHBAs(const char *pImageFile, int32_t hbaType, uint16_t ssdid);
