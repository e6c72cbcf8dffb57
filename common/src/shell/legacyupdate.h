// The legacy region update: the update method of the older multiboot adapters
// (chip types 5 and 8 to 13). The whole image file is checked against the
// adapter, its common boot images personalised, laid over the adapter's current
// contents of the requested region, and written region by region.
#pragma once

#include <cstdint>
#include <vector>

#include "common/core/sdm_device.h"

// Statuses of the legacy region update besides the validation results.
enum {
    LEGACY_NO_FILE = 1,
    LEGACY_WRONG_SIZE = 32,
    LEGACY_FILE_CORRUPT = 33,
    LEGACY_WRITE_FAILED = 34,
    LEGACY_NO_LAYOUT = 37,
    LEGACY_NO_MEMORY = 115,
};

// The region of the flash that carries the expansion firmware on the "ZEDC" board.
constexpr uint32_t LEGACY_ZEDC_OFFSET = 0xC0000;
constexpr uint32_t LEGACY_ZEDC_SIZE = 0x20000;
// Where the firmware lies in the image and in the write buffer.
constexpr uint32_t LEGACY_FIRMWARE_OFFSET = 0x80000;

// The whole image file into a zeroed buffer, each failure with its line: 0, 1
// (cannot be opened), 33 (unreadable, or changed size since it was sized) or
// 115 (no memory).
int32_t ReadUpdateImageFile(const char *file, std::vector<uint8_t> &image);

// 0 written, 201 written with a reboot required, else a failure status.
int32_t OptionROMRegionUpdate(SDMDevice *pDevice, const char *ROMFileName);

// Checks the image (bufferSize bytes) for the adapter and personalises its
// common boot images in place: 0 or 28 accept, else the failure. Turns the
// user request's region 0 into 0xFF.
int32_t validateUpdateMultibootOptionROM(uint32_t subsysDeviceId, uint32_t subsysVendorId, uint8_t *pFlashBuf,
                                         uint32_t bufferSize, const char *acHBAModel, uint16_t uDeviceChipID,
                                         int32_t busType);
