// The fixture builder's component writers: every component format a multiboot
// image carries (RISC firmware header and the raw two-segment file, EDC and MPI
// firmware headers, MPI configuration parameters with their checksum, the
// trailer- and header-marked components, the multiboot version block, the
// signature region, the version bytes of the two-image-set regions) and the
// image-status record; what an option ROM carries behind its data structures
// (VPD, compressed firmware header, FCode version text) and VPD images. Each writes a sound component by default and breaks it
// on request; the bytes go into a Component of build_image, or stand alone as a
// raw file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/imgbuild.h"

namespace dvsim {

// RISC firmware: the 120-byte big-endian header at the start of segment 1; with
// seg2_words the second segment behind it, as in a raw firmware file. Each
// segment's last word makes its big-endian words sum to 0.
struct RiscFirmware {
    std::array<uint32_t, 3> revision = {1, 2, 3};
    uint32_t supported = 0x40;
    uint32_t attribute = 0;
    // Two digits of the hardware type in the name text "TRCddxx Firmware".
    std::string digits = "72";
    std::optional<std::string> name{};  // the whole name text at byte 76 instead
    uint32_t seg1_words = 64;  // at least the header's 30 words
    uint32_t seg2_words = 32;  // 0: no second segment
    uint8_t fill_seed = 3;

    // Breaks.
    bool no_firmware_text = false;
    bool bad_seg1_sum = false;
    bool bad_seg2_sum = false;
    std::optional<uint32_t> length_field{};       // the header's length instead of seg1_words
    std::optional<uint32_t> seg2_length_field;  // segment 2's word 3 instead of seg2_words
    std::optional<size_t> truncate{};
};
Bytes build_risc_firmware(const RiscFirmware &fw);

// EDC or MPI firmware: the 36-byte header and a body.
struct EdcMpiFirmware {
    bool mpi = false;
    std::array<uint8_t, 3> version = {2, 1, 0};
    size_t size = 256;
    std::optional<uint32_t> supported{};  // default: the kind's code
    std::optional<uint32_t> cookie{};     // default: the EDC cookie (MPI: 0)
};
Bytes build_edc_mpi_firmware(const EdcMpiFirmware &fw);

// ---------------------------------------------------------------------------
// What an option ROM carries behind its data structures, and its VPD.

// Bytes right behind an image's data structure (the data structure's own
// length after it): the VPD of a device-ID-1 pseudo-image, the compressed
// firmware header of a device-ID-3 one, the version text of an FCode image.
struct ChainContent {
    size_t image = 0;  // index into Chain::images
    Bytes bytes;
};
// The chain of build_chain with each content written into its image (the
// image is made long enough; a last image grows).
Bytes build_rom_chain(const Chain &chain, const std::vector<ChainContent> &contents);

// The compressed RISC firmware header ("LZ", sizes, revision words).
struct LzHeader {
    uint16_t magic = 0x5A4C;  // break: anything else
    uint32_t compressed = 0x1000, uncompressed = 0x2000;
    uint16_t major = 9, minor = 6, sub = 2;
};
Bytes build_lz_header(const LzHeader &h);

// The text an FCode image carries its version in: "<word> <date>" among other
// words. Break with a date without slashes or a word too short or too long.
struct FcodeText {
    std::string before = "Dravik FCode driver";
    std::string word = "4.02";
    std::string date = "12/31/05";
    std::string after = " Copyright";
};
Bytes build_fcode_text(const FcodeText &t);

// A PCI VPD image: identifier string, read-only keywords closed by RV (whose
// first byte makes the sum through it zero), read-write keywords, end tag,
// padded to `size`.
struct VpdKeyword {
    std::string name;
    std::string value;
    std::optional<uint8_t> length{};  // break: a length other than the value's
};
struct Vpd {
    std::string id = "Dual port 16 Gbit FC adapter";
    std::vector<VpdKeyword> ro = {{"PN", "DV2742-01", {}}, {"SN", "DVS1234567", {}}, {"EC", "B", {}}};
    std::vector<VpdKeyword> rw = {{"V1", "\"000.00\"", {}}, {"V3", "\"000.000.000\"", {}},
                                  {"V4", "\"000.00\"", {}}, {"V5", "\"00.00.00\"", {}}};
    size_t size = 512;
    // Breaks.
    bool rv = true;             // no RV keyword
    bool bad_checksum = false;
    bool end_tag = true;        // no end tag (the padding is 0xFF then)
    std::optional<size_t> truncate{};
};
Bytes build_vpd(const Vpd &v);
// Where RV's checksum byte lies, or npos without RV.
size_t vpd_checksum_at(const Vpd &v);

// MPI configuration parameters with the checksum over the first 0x500 bytes.
struct MpiConfig {
    uint32_t revision = 0x00030201;  // major 3, minor 2, sub-minor 1
    size_t size = 0x600;
    uint8_t fill_seed = 5;
    bool bad_cookie = false;
    bool bad_checksum = false;
};
Bytes build_mpi_config(const MpiConfig &cfg);

// Marked components: the marker word and version bytes in a 32-byte trailer at
// the end (boot loader, CRBinit, PEGtune) or in a header at byte 0 (NIC firmware).
struct MarkedComponent {
    uint32_t marker = 0x40400002;
    std::array<uint8_t, 3> version = {4, 5, 6};
    size_t size = 0x20000;
    bool header = false;
    uint8_t fill_seed = 7;
    bool bad_marker = false;
};
Bytes build_marked_component(const MarkedComponent &c);

// The multiboot version block "ZMBV".
struct VersionBlock {
    std::array<uint8_t, 3> version = {7, 1, 2};
    bool bad_signature = false;
};
Bytes build_version_block(const VersionBlock &b);

// The signature region of the Gresk family: both signatures, versions, and the
// checksum over `length` bytes.
struct SignatureRegion {
    uint8_t major = 1, minor = 2, sub_minor = 3, test = 4;
    size_t size = 392;
    std::optional<uint32_t> length{};  // default: size
    bool no_signature = false;
    bool no_tail_signature = false;
    bool bad_checksum = false;
};
Bytes build_signature_region(const SignatureRegion &s);

// Components of the two-image-set families identified by their version bytes:
// PEP firmware and soft ROM at bytes 79 down to 76, board configurations,
// preload area and serdes table at bytes 7 down to 4 after a signature.
enum class VersionPlace { Pep, Config };
struct VersionedComponent {
    VersionPlace place = VersionPlace::Pep;
    uint8_t major = 3, minor = 4, sub_minor = 5, test = 6;
    uint32_t signature = 0x28464243;
    size_t size = 512;
    uint8_t fill_seed = 9;
};
Bytes build_versioned_component(const VersionedComponent &c);

// The 16-byte image-status record (in a region of `size` bytes).
struct ImageStatus {
    uint8_t mask = 1;
    uint16_t generation = 1;
    uint8_t major = 1, minor = 0;
    uint8_t bitmap = 0;
    uint8_t tool = 4;
    uint32_t signature = 0xFACEFADE;
    size_t size = 16;
    bool bad_checksum = false;
};
Bytes build_image_status(const ImageStatus &s);

// A flash layout table: the 8-byte header (version, length of the entries,
// checksum making the 16-bit words of header and entries sum to 0) and 16-byte
// entries (region code, attribute byte, size, start, end), zero-filled to
// `size` bytes.
struct FltEntry {
    uint16_t code = 0;
    uint8_t attribute = 0;
    uint32_t start = 0;
    uint32_t size = 0;
};
struct FlashLayoutTable {
    std::vector<FltEntry> entries;
    uint16_t version = 1;
    size_t size = 4096;
    // Breaks.
    std::optional<uint16_t> length{};     // the header's length instead of the entries' bytes
    std::optional<size_t> cut_entries{};  // only this many bytes of entries follow the header
    bool bad_checksum = false;          // one bit of the checksum flipped
};
Bytes build_flash_layout_table(const FlashLayoutTable &t);

// The 16-byte locator of the flash layout table that follows the last image of
// a boot-code chain: "ZFLT", the table's address in two 16-bit halves, a
// version, and a checksum making its eight 16-bit words sum to 0.
struct FltLocator {
    uint32_t address = 0x361000;
    uint8_t version = 1;
    bool bad_signature = false;
    bool bad_checksum = false;
};
Bytes build_flt_locator(const FltLocator &l);

}  // namespace dvsim
