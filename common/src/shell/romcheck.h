// What the standard BIOS update and the legacy region update share in checking
// an option-ROM chain against one adapter: the device and chip texts, and the
// check and personalisation of the common BIOS, FCode and EFI images in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/core/core_optrom.h"

// The adapter an image is checked for.
struct RomTarget {
    uint16_t ssdid = 0, ssvid = 0;
    const char *model = "";
    char device[8] = {};  // "%04X" of the PCI device ID, "s" added on the OEM board
    char chip[12] = {};   // the same as "TRC%04X"
    int32_t busType = 0;
};

// Fills the device and chip texts of a PCI device ID on the board of these
// subsystem IDs.
void RomTargetTexts(RomTarget &t, uint16_t deviceId);

// Checks and personalises one image of the chain, by its code type: a common
// x86 BIOS image (Validate, UpdateImage, checksum, Validate again), an FCode or
// an EFI image for the devices that the common FCode or EFI image serves. The
// running result takes the last check; a result the chain check returns at once
// comes back. `strictBios`: any failure of the first Validate is returned (not
// only 10 and 11). Other images leave everything as it is.
std::optional<int> RomPersonaliseImage(std::span<uint8_t> buf, const core_rom_image &img, const RomTarget &t,
                                       bool strictBios, int &running);

// The 0x55 0xAA and "PCIR" checks of the image at `pos`: 0, 22 (no ROM header
// in the buffer) or 23 (no data structure).
int RomImageSignatures(std::span<const uint8_t> buf, size_t pos);
