// PCI expansion ROM images as the core and the engine read them: the ROM header
// and the PCI data structure records, the one chain walk, the one image checksum,
// and the carry-over of the adapter's chip defaults into new BIOS images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/core/core_rec.h"
#include "common/core/sdm_device.h"

#pragma pack(push, 1)
// The ROM header at an image's start (as much of it as is read).
struct Pci_Header_t {
    uint8_t signature[2];  // 0x55 0xAA
    uint8_t reserved[22];  // reserved[0] (byte 2): x86 image size in 512-byte blocks
    uint16_t dataoffset;   // PCI data structure, from the image start
    uint8_t pad[6];
};

// The PCI data structure (as much of it as is read).
struct Pci_Data_t {
    uint8_t signature[4];  // "PCIR"
    uint16_t vid;
    uint16_t did;
    uint8_t reserved0[2];
    uint16_t pcidatalen;
    uint8_t pcidatarev;
    uint8_t classcode[3];
    uint16_t imagelength;      // in 512-byte blocks
    uint8_t revisionlevel[2];  // [0] minor, [1] major
    uint8_t codetype;          // 0 x86, 1 FCode, 2 PXE, 3 EFI
    uint8_t indicator;         // bit 7: last image
    uint8_t reserved1[2];
    uint8_t pad[8];
};
#pragma pack(pop)

static_assert(sizeof(Pci_Header_t) == 32);
static_assert(offsetof(Pci_Header_t, reserved) == 2 && offsetof(Pci_Header_t, dataoffset) == 24);
static_assert(sizeof(Pci_Data_t) == 32);
static_assert(offsetof(Pci_Data_t, vid) == 4 && offsetof(Pci_Data_t, did) == 6 &&
              offsetof(Pci_Data_t, pcidatalen) == 10 && offsetof(Pci_Data_t, pcidatarev) == 12 &&
              offsetof(Pci_Data_t, classcode) == 13 && offsetof(Pci_Data_t, imagelength) == 16 &&
              offsetof(Pci_Data_t, revisionlevel) == 18 && offsetof(Pci_Data_t, codetype) == 20 &&
              offsetof(Pci_Data_t, indicator) == 21);

constexpr size_t CORE_ROM_BLOCK = 512;
constexpr uint8_t CORE_ROM_LAST = 0x80;

// One image of a chain: where it starts and its two records.
struct core_rom_image {
    size_t offset = 0;
    Pci_Header_t header{};
    Pci_Data_t data{};
    size_t length() const { return size_t(data.imagelength) * CORE_ROM_BLOCK; }
    bool last() const { return (data.indicator & CORE_ROM_LAST) != 0; }
};

// Reads the header at `at` and the data structure it points to; false when
// either does not lie wholly inside `buf`. Signatures are not judged here.
bool core_rom_read(std::span<const uint8_t> buf, size_t at, core_rom_image &img);

enum class core_rom_walk_end {
    last,    // the image flagged last was handled
    broken,  // a position held no image, or a non-last image had no length
    stopped, // the handler stopped the walk
};

// The one walk of a chain of images from the buffer's start. At each position
// `accept(pos)` says whether an image is there; the image's records are then read
// and `visit(image)` handles it, answering whether to go on. The walk ends after
// the image flagged last, or broken where no image is. Every position is read
// through the reader, so a chain that leads out of the buffer ends broken; a
// non-last image of length 0 would stand the walk still and ends it broken too.
// Positions only grow, so the walk always ends.
template <typename Accept, typename Visit>
core_rom_walk_end core_rom_walk(std::span<const uint8_t> buf, Accept &&accept, Visit &&visit) {
    size_t pos = 0;
    for (;;) {
        core_rom_image img;
        if (!accept(pos) || !core_rom_read(buf, pos, img)) return core_rom_walk_end::broken;
        img.offset = pos;
        if (!visit(img)) return core_rom_walk_end::stopped;
        if (img.last()) return core_rom_walk_end::last;
        if (img.length() == 0) return core_rom_walk_end::broken;
        pos += img.length();
    }
}

// The image checksum: the byte that, stored as the image's last byte, makes all
// its bytes sum to 0 modulo 256 (as the host firmware checks an option ROM).
// An image whose byte before the last is 0 gets the same value as a sum that
// leaves that byte out. 0 for an empty image.
uint8_t CoreRomChecksumByte(std::span<const uint8_t> image);
// Whether an image's bytes sum to 0; false for an empty image.
bool CoreRomChecksumHolds(std::span<const uint8_t> image);

// Carries the adapter's chip-defaults block and subsystem vendor bytes from its
// current boot code (biosOriBuf) into every x86 BIOS image of the new option ROM
// (pBuffer), fixing each image's checksum. Both buffers hold iMaxSize bytes.
// 0 when done, -1 for chip types below 12, a missing buffer, or an image chain
// that does not fit the buffer.
int32_t CorePreserveTRCDefaults(const SDMDevice *pDevice, const uint8_t *biosOriBuf, uint8_t *pBuffer,
                                int32_t iMaxSize);
// The walk behind it, for callers that judge the chip themselves: every x86 BIOS
// image of `buf` takes the defaults block of `ori` (and, with carrySvid, its
// subsystem vendor bytes) and a fresh checksum. 0, or -1 as above.
int32_t CoreCarryBiosDefaults(std::span<const uint8_t> ori, std::span<uint8_t> buf, bool carrySvid);
