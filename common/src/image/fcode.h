// Single boot images: Open Firmware FCode images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

bool isCommonFCodeImage(std::span<const uint8_t> m_Data, const char *hardwareType);
// As UpdateImageEFI, with the FCode table; an image already carrying its row's
// alternate ID keeps it.
int updateImageFCode(uint32_t subsysDeviceId, uint32_t subsysVendorId, std::span<uint8_t> m_Data,
                     const char *TRCString, size_t iOffset);
// 0, 11 or 23; iType 0 is the PCI form.
int validateFCode(std::span<const uint8_t> m_Data, const char *hardwareType, int iType, size_t iOffset);
