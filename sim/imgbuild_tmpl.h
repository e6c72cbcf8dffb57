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

} // namespace dvsim
