// Region template texts and the region tables they describe, for tests and the
// demo: number and character rows with their keys, comments, CRLF line ends,
// the payload folder named from the board's IDs. Each row is a line of text
// that a test may replace to break the template at that row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/imgbuild_parts.h"

namespace dvsim {

// "<name> [0-<max>] = <value>"
std::string template_number_row(const std::string &name, const std::string &max, const std::string &value);
// "<name> [\"<n>\"] = \"<text>\""
std::string template_char_row(const std::string &name, uint32_t n, const std::string &text);

struct TemplateText {
    std::vector<std::string> lines; // without line ends
    bool crlf = false;
    std::string text() const;
    // The index of the first line holding `part`, or lines.size().
    size_t find(const std::string &part) const;
};

// "x%04Xx%04X", subsystem vendor ID first.
std::string payload_folder(uint16_t ssvid, uint16_t ssdid);
// Writes the text to <dir>/<payload folder>/<file>, making the folder; the file's path.
std::string write_payload_template(const std::string &dir, uint16_t ssvid, uint16_t ssdid, const std::string &file,
                                   const std::string &text);

// A firmware preload or serdes table, as region and as template: the
// VersionedComponent's signature and version bytes (the Config place), then the
// table's checksum, subsystem IDs, serdes entry count and payload at the
// offsets of its TRC type.
struct FwAreaTable {
    VersionedComponent head{VersionPlace::Config};
    int trc = 25;
    bool serdes = false;      // a serdes table (region 0x2B, or the serdes part of 0xBA)
    uint16_t ssvid = 0xC3D5;  // the ID rows' values (0 and 0xFFFF are the wildcards)
    uint16_t ssdid = 0x0171;
    uint16_t entries = 3;     // serdes entry count
    uint32_t length = 64;     // bytes the template describes (whole words)
};
// The TRC type's layout: where version bytes, IDs, checksum and count lie.
struct FwAreaLayout {
    uint32_t major = 7, minor = 6, sub_minor = 5;
    uint32_t checksum = 8;
    uint32_t vendor = 16, device = 18;
    uint32_t count = 0; // serdes entry count, 0 for none
};
FwAreaLayout fw_area_layout(const FwAreaTable &t);
// The signature of the TRC type's preload (or serdes) table.
uint32_t fw_area_signature(int trc, bool serdes);
// The table as the adapter holds it: `length` bytes with a correct checksum,
// then `fill` up to `size` bytes. IDs as given (no wildcard filled in).
Bytes build_fw_area_image(const FwAreaTable &t, size_t size, uint8_t fill = 0xFF);
// The template describing the same table, one row per field, 32-bit rows over
// the payload, its checksum row holding the checksum over the described bytes.
TemplateText build_fw_area_template(const FwAreaTable &t);

// One named row of a template: `bytes` bytes (1, 2 or 4) at `offset`.
struct TemplateField {
    uint32_t offset;
    uint32_t bytes;
    std::string name;
    uint32_t value;
};
// The template describing b: the named fields as their rows, the bytes
// between them as "Reserved XXXX" rows of four bytes (or one).
TemplateText template_of(const Bytes &b, const std::vector<TemplateField> &fields, const std::string &title);

// A PEP board config (region 0xCF): its 316-byte header with the signature,
// version (bytes 4 to 7: test, sub-minor, minor, major), checksum at 8 over the
// described bytes, length and subsystem IDs at 16 and 18, the rest a pattern.
struct PepBoardConfig {
    uint32_t signature = 0x5F4C545F;
    uint8_t major = 1, minor = 2, sub_minor = 3, test = 4;
    uint16_t ssvid = 0xC3D5; // the rows' values (0 and 0xFFFF stand for the adapter's)
    uint16_t ssdid = 0x0171;
    uint32_t length = 316;
    uint8_t seed = 0;
};
Bytes build_pep_board_config_image(const PepBoardConfig &c, size_t size, uint8_t fill = 0xFF);
TemplateText build_pep_board_config_template(const PepBoardConfig &c);

// A converged board config (region 0x71): 20 KiB with its checksum at 28,
// sixteen distinct MAC addresses from mac_seed at 1024 and the subsystem IDs
// of functions 0 to 7 at 6144 (all 0: a generic template). The template
// describes the first `length` bytes.
struct CnaBoardConfig {
    uint32_t signature = 0x43464742;
    uint32_t version = 0x01020304;
    uint8_t mac_seed = 0x10;
    uint32_t ssid[8] = {0x0172C3D5, 0x0172C3D5, 0x0172C3D5, 0x0172C3D5, 0x0172C3D5, 0x0172C3D5, 0x0172C3D5, 0x0172C3D5};
    uint32_t length = 20480;
    uint8_t seed = 0;
};
Bytes build_cna_board_config_image(const CnaBoardConfig &c, size_t size, uint8_t fill = 0xFF);
TemplateText build_cna_board_config_template(const CnaBoardConfig &c);

// An FC board config (region 0xBA) of a TRC type: the board config part with
// its signature, version (bytes 7, 6, 5), checksum at 8 and subsystem IDs,
// then from 0x800 (TRC types 21, 24) or 0x1200 the serdes part with its
// signature, its checksum at +4 and its entry count; each checksum over its part.
struct FcBoardConfig {
    int trc = 25;
    uint8_t major = 2, minor = 1, sub_minor = 7;
    uint16_t ssvid = 0xC3D5;
    uint16_t ssdid = 0x0171;
    uint16_t entries = 0x33;
    uint32_t serdes_length = 0x100;
    uint8_t seed = 0;
};
uint32_t fc_serdes_part(int trc);
Bytes build_fc_board_config_image(const FcBoardConfig &c, size_t size, uint8_t fill = 0xFF);
TemplateText build_fc_board_config_template(const FcBoardConfig &c);

} // namespace dvsim
