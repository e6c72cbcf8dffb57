// The fixture builder's flash descriptor table: the 128-byte table the device
// API reads for a sector size when the driver gives none, signed and summed
// by default and broken on request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/imgbuild.h"

namespace dvsim {

struct FlashDescriptor {
    uint32_t block_size = 0x10000;  // the sector size
    uint32_t alt_block_size = 0x1000;
    uint32_t flash_size = 0x400000;
    std::string model = "SIM-SPI-32M";
    uint16_t man_id = 0x00C3, id = 0x4016;
    uint8_t erase_cmd = 0xD8, alt_erase_cmd = 0x20;

    // Breaks.
    bool bad_signature = false;     // "DVIE" instead of "DVID"
    bool bad_checksum = false;      // the words sum to 1
    std::optional<size_t> truncate = std::nullopt; // cut the table to this length
};
Bytes build_flash_descriptor(const FlashDescriptor &d);

}  // namespace dvsim
