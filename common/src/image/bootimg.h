// Helpers the single boot-image operations share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "common/core/core_optrom.h"

// The row of a device-string table whose key is the device string, or null.
template <typename Row, size_t N> const Row *bootimg_row(const Row (&rows)[N], const char *device_string) {
    for (const Row &r : rows)
        if (device_string && std::strcmp(r.device_string, device_string) == 0) return &r;
    return nullptr;
}

// Whether the first four characters of the hardware type are on a list.
bool bootimg_common_device(const char *const *list, size_t n, const char *hardwareType);

// The image at iOffset and the offset of its data structure in m_Data; false
// when either record is not wholly inside m_Data. Signatures are not judged.
bool bootimg_image(std::span<const uint8_t> m_Data, size_t iOffset, core_rom_image &img, size_t &data_at);

// Whether the image at iOffset begins with 0x55 0xAA.
bool bootimg_has_header(std::span<const uint8_t> m_Data, size_t iOffset);

// The hardware type a patcher derives from a device string: without its first
// three characters when it holds "TRC", else the string itself.
const char *bootimg_hardware_type(const char *TRCString);
