// The image fixture builder: writes multiboot image files (PLDM package header,
// image layout table with entries, timestamp, card-type lists and checksum, the
// components at chosen offsets) and PCI expansion ROM boot-code chains (BIOS,
// common BIOS, PXE, FCode, EFI and data images, with the flash layout table
// locator behind them), each from the formats' own records, and breaks any of
// them on request. Tests, fuzz seeds, benchmarks and simulated flash contents
// are built with it; no binary comes from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dvsim {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Boot-code chains

enum class RomKind {
    Bios,        // a standard x86 BIOS image, built for one device
    CommonBios,  // an x86 BIOS image with "MODL", personalised per adapter
    Pxe,
    FCode,
    Efi,
    Data,        // a data image (device ID 1 to 3, VPD or firmware)
};

struct RomImage {
    RomKind kind = RomKind::Bios;
    uint16_t vendor = 0xC3D5;
    uint16_t device = 0x7520;  // the data structure's device ID (Data: 1 to 3)
    uint16_t blocks = 2;       // length in 512-byte blocks
    uint8_t major = 1, minor = 0;
    // x86 images of the maker: the four digits at 9, the type code at 0x14.
    std::string hw_type = "7520";
    uint8_t type_code = 0x50;
    // An image as other tools make it: no maker fields, the data structure at
    // 0x1C, an EFI image with its own header.
    bool foreign = false;
    // The byte before an x86 image's checksum byte (real images often carry code there).
    uint8_t byte_before_checksum = 0x5A;
    uint8_t fill_seed = 1;     // the image's filler bytes
    // A maker's x86 image: the chip-defaults block (the marker "METRC " and
    // the 508 bytes of values behind it, kRomDefaultsAt) with values drawn
    // from this seed, in an image long enough to hold it. An update carries
    // the adapter's block into the new image.
    std::optional<uint8_t> defaults{};

    // Breaks.
    std::optional<bool> last{};                // the last-image flag (default: last of its chain)
    std::optional<uint16_t> length_field{};    // the data structure's length instead of `blocks`
    std::optional<uint8_t> size_byte{};        // an x86 image's size byte instead of `blocks`
    std::optional<uint8_t> code_type{};        // instead of the kind's
    std::optional<uint16_t> data_offset{};     // where the data structure lies
    bool bad_rom_signature = false;          // no 0x55 0xAA
    bool bad_pcir = false;                   // no "PCIR"
    bool bad_checksum = false;               // an x86 image whose bytes do not sum to 0
};

struct Chain {
    std::vector<RomImage> images;
    bool locator = true;             // the flash layout table locator after the last image
    uint32_t flt_address = 0x00A00000;
    bool bad_locator = false;        // "ZFLX" instead of "ZFLT"
    std::optional<size_t> truncate{};  // cut the chain's bytes to this length
};

// Where a maker's x86 image carries its chip-defaults block.
constexpr size_t kRomDefaultsAt = 0x80;
// The chip-defaults block at `at`: the marker and the values of `seed`.
void put_rom_defaults(Bytes &b, size_t at, uint8_t seed);
// The positions of every chip-defaults marker in `b`.
std::vector<size_t> rom_defaults_at(const Bytes &b);

// The bytes of one image or of a whole chain (with its locator).
Bytes build_rom_image(const RomImage &image, bool last);
Bytes build_chain(const Chain &chain);

// Whether an x86 image's bytes sum to 0 (the check a host firmware makes).
bool rom_sums_to_zero(const uint8_t *image, size_t size);

// ---------------------------------------------------------------------------
// Multiboot images

struct Component {
    uint16_t region = 0x01;
    uint8_t version[3] = {1, 0, 0};
    uint16_t card_type = 0;  // swapModeCardType
    uint16_t chip_rev = 0;
    Bytes bytes;
    std::optional<uint32_t> offset{};         // where it goes (default: after the last one)
    std::optional<uint32_t> declared_offset{}; // what the entry says instead
    std::optional<uint32_t> declared_size{};
};

struct CardEntry {
    uint16_t vendor = 0xC3D5, device = 0x7520;
    uint16_t ssvid = 0xC3D5, ssdid = 0x0001;
};

struct CardList {
    uint16_t card_type = 1;  // 0: a default list
    std::vector<CardEntry> entries;
    std::optional<uint16_t> declared_entries = {};
};

struct Image {
    std::string signature = "ZILT";
    uint16_t table_version = 5;
    uint8_t version[3] = {11, 2, 3};
    uint8_t build_month = 3, build_day = 14;
    uint16_t build_year = 2025;
    uint8_t ffv[4] = {1, 2, 3, 4};  // major, minor, sub-minor, build
    uint8_t actcomplevel = 2;
    std::vector<Component> components;
    std::vector<CardList> lists;
    uint32_t align = 16;            // components placed after the table start on this boundary
    bool pldm = false;              // a PLDM package header in front
    uint16_t pldm_size = 0x60;

    // Breaks.
    std::optional<uint16_t> declared_entries{};  // numOfEntries
    std::optional<uint16_t> declared_lists{};    // noCardTypeList
    std::optional<uint16_t> declared_length{};   // tableLength
    bool bad_table_checksum = false;
    std::optional<size_t> truncate{};            // cut the file to this length
};

// Where the builder put things, in bytes from the image proper's start.
struct Layout {
    size_t image_start = 0;  // the PLDM header's size, or 0
    size_t table_length = 0;
    std::vector<size_t> component_offsets;
    size_t timestamp_offset = 0;
    size_t card_header_offset = 0;
    std::vector<size_t> list_offsets;
};

Bytes build_image(const Image &image, Layout *layout = nullptr);

// The table checksum as the drivers store it: the one's complement of the 16-bit
// words 1 to n of the table copy (checksum field zeroed), n = tableLength / 2,
// where word n is the two bytes right after the table.
uint16_t table_checksum(const uint8_t *table, size_t bytes_available, uint16_t table_length);

}  // namespace dvsim
