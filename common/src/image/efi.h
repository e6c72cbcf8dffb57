// Single boot images: EFI images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Whether the first four characters of the hardware type are a device that the
// common EFI image serves; m_Data is not read.
bool isCommonEFIImage(std::span<const uint8_t> m_Data, const char *hardwareType);
// 23 without 0x55 0xAA (or without a data structure in the bytes), else 0: the
// image's device is shown, not judged.
int ValidateEFI(std::span<const uint8_t> m_Data, const char *adapterhwtype, size_t iOffset);
// Writes the device string's device ID into the data structure; 0, or 9 (nothing
// written) for an unknown device string or a data structure outside the bytes.
int UpdateImageEFI(uint32_t subsysDeviceId, uint32_t subsysVendorId, std::span<uint8_t> m_Data,
                   const char *TRCString, size_t iOffset);
