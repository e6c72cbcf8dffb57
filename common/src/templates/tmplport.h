// What the template updates share around the compile loop: the port's identity
// as the row rules see it, the subsystem ID, major-version and checksum rows,
// whole-word checksum helpers over a region image, the region read, and the
// port's texts for messages.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/core/sdm_device.h"
#include "common/src/templates/tmpldata.h"

#define TMPL_WWN8(w) (w)[0], (w)[1], (w)[2], (w)[3], (w)[4], (w)[5], (w)[6], (w)[7]

struct tmpl_identity {
    int32_t trc = 0;
    uint16_t chip = 0;
    uint16_t ssvid = 0;
    uint16_t ssdid = 0;
};
tmpl_identity tmpl_identity_of(const SDMDevice *d);

// The key bit of a row, field-kind bits removed.
uint16_t tmpl_key_of(const tmpl_row &row);
// n rounded up to whole words, never past limit.
uint32_t tmpl_round_word(uint32_t n, size_t limit);
// Zeroes / stores a little-endian word at `at` when it lies inside the image.
void tmpl_zero_word(std::span<uint8_t> image, uint32_t at);
void tmpl_store_word(std::span<uint8_t> image, uint32_t at, uint32_t v);
// Zeroes the word at `at`, then stores there the two's complement of the word
// sum of image[from, to) (to rounded up to a whole word); returns it.
uint32_t tmpl_seal(std::span<uint8_t> image, uint32_t at, uint32_t from, uint32_t to);

// The firmware-area rows every compiler of those templates shares: the ID rows
// (wildcards accepted, or substituted), the major-version rule of TRC type 15
// and the checksum row.
struct tmpl_rows {
    tmpl_identity id;
    bool substitute = false;
    bool wildcard_vendor = true;
    bool wildcard_device = true;
    bool vendor_ffff = true; // 0xFFFF is a vendor wildcard too
    uint32_t checksum_at = 0;
    bool has_checksum = false;
    uint32_t file_checksum = 0;
    std::string msg;

    int32_t refuse(tmpl_row &row, int32_t st, std::string text);
    int32_t id_row(tmpl_row &row, uint16_t mine, bool wildcard, bool ffff, const char *kind);
    // 0 to go on, a status to stop, -1 when the row is none of these.
    int32_t common(tmpl_row &row);
};

// Reads a whole region into out, read until two reads agree: 0 or the size or
// read status.
int32_t tmpl_read_region(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out);
// The model as the adapter reports it.
std::string tmpl_reported_model(const SDMDevice *d);
// The file-size probe of a template update with its lines: 0, 1 ("Failed to
// open file %s for reading!") or 13 ("File %s appears to be corrupted!").
int32_t tmpl_size_file(const char *path, bool print);
