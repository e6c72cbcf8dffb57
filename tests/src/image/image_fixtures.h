// Small chains that the boot-image tests share, built with the fixture builder.
#pragma once

#include <vector>

#include "sim/imgbuild.h"

namespace imgtest {

using dvsim::Bytes;
using dvsim::Chain;
using dvsim::RomImage;
using dvsim::RomKind;

inline RomImage rom(RomKind kind, uint16_t device = 0x7520, uint16_t blocks = 2) {
    RomImage r;
    r.kind = kind;
    r.device = device;
    r.blocks = blocks;
    r.fill_seed = static_cast<uint8_t>(static_cast<int>(kind) * 7 + blocks);
    return r;
}

// The little-endian 16-bit field at `at`.
inline uint16_t le16(const Bytes &b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// BIOS (common), EFI and FCode for one device, the locator behind them.
inline Chain maker_chain(uint16_t device = 0x7520) {
    Chain c;
    c.images = {rom(RomKind::CommonBios, device), rom(RomKind::Efi, device), rom(RomKind::FCode, device)};
    return c;
}

}  // namespace imgtest
