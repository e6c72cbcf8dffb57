// Operations beside the region wrappers that no run of the engine reaches:
// a driver version test, a port's update code for the option-ROM command, a
// dump of a flash buffer to a file, a walk of an option-ROM file and the
// chip-defaults carry-over of the 8 Gb chips.
#pragma once

#include <cstdint>

#include "common/core/sdm_device.h"

// 1 when the FCoE driver version text is "9.1.9.39" or "9.1.9.46", or when its
// first four parts (split at points, commas and blanks, read as decimal numbers)
// make a version above 9.1.9.38 (driverType non-zero) or 9.1.9.45 (driverType
// 0); else 0, also for fewer parts that equal the start of these.
int32_t isWindowsFCoEDriverWithResetDisableSupport(const char *pDriverVersion, int32_t driverType);

// 19 for a missing port or one the adapter list does not enable, else the
// port's update code for the whole adapter.
int32_t disableOptionROMCmdOnHBA(SDMDevice *pDevice);

// Writes the Size bytes to the file, then reads them back into the buffer: 0;
// 70 when the file cannot be made ours or written; 1 when it cannot be read
// back whole (the buffer keeps its bytes then).
int32_t dumpFlashBufferToFile(SDMDevice *pDevice, uint8_t *pBuffer, uint32_t Size, const char *FileName);

// Logs the data structure of each PCI expansion ROM image of the file: 1 when
// the file cannot be opened, else 0.
int32_t scanOptionROMFile(SDMDevice *pDevice, const char *optionROMFile);

// For the 8 Gb chips only (else -1): every x86 BIOS image of the new image
// buffer takes the chip-defaults block of the adapter's current BIOS and a new
// checksum. Both buffers hold `size` bytes. 0, or -1 for a missing buffer or an
// image chain that leaves the buffer.
int32_t PreserveFlashDefaultArea(SDMDevice *pDevice, const uint8_t *biosOriBuf, uint8_t *pBuffer, uint32_t size);
