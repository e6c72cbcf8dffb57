// Short forms of the fixture builder's option-ROM images for the option-ROM
// tests and their fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "sim/imgbuild.h"

namespace romfix {

inline dvsim::RomImage rom(dvsim::RomKind kind, uint8_t major, uint8_t minor, uint16_t blocks = 2) {
    dvsim::RomImage im;
    im.kind = kind;
    im.major = major;
    im.minor = minor;
    im.blocks = blocks;
    return im;
}

// An MPI or EDC firmware region's first `size` bytes: the cookie word, then
// the version at 17.
inline std::vector<uint8_t> component(uint32_t cookie, uint8_t a, uint8_t b, uint8_t c, size_t size = 32) {
    std::vector<uint8_t> r(size, 0x11);
    std::memcpy(r.data(), &cookie, 4);
    r[17] = a;
    r[18] = b;
    r[19] = c;
    return r;
}

// The maker's pseudo-image with device ID `did` (1 VPD, 3 compressed firmware).
inline dvsim::RomImage data_image(uint16_t did, uint16_t blocks = 2) {
    dvsim::RomImage im;
    im.kind = dvsim::RomKind::Data;
    im.device = did;
    im.blocks = blocks;
    return im;
}

// A chain of these images without the layout-table locator behind it.
inline dvsim::Chain chain_of(std::vector<dvsim::RomImage> images) {
    dvsim::Chain c;
    c.images = std::move(images);
    c.locator = false;
    return c;
}

} // namespace romfix
