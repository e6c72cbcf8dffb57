// What the template updates share around the compile loop.
#include "common/src/templates/tmplport.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/core/core_trc.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/templates/fwtable.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_nvram.h"

// Gathers what the row rules compare against: the TRC type, the chip revision, and the subsystem
// vendor and device IDs from NVRAM.
tmpl_identity tmpl_identity_of(const SDMDevice *d) {
    tmpl_identity id;
    id.trc = CoreGetTRCType(d);
    id.chip = GetAdapterChipRevision(d);
    id.ssvid = GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1);
    id.ssdid = GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1);
    return id;
}

uint16_t tmpl_key_of(const tmpl_row &row) {
    // Strips the three line-kind bits and leaves the key bit: FA_CHECKSUM with TMPL_NUM_FIELD
    // gives FA_CHECKSUM.
    return static_cast<uint16_t>(row.type & ~(TMPL_COMMENT | TMPL_CHAR_FIELD | TMPL_NUM_FIELD));
}

// Rounds n up to a whole word, capped at limit: 10 gives 12, or 11 when limit is 11.
uint32_t tmpl_round_word(uint32_t n, size_t limit) {
    return static_cast<uint32_t>(std::min<size_t>((static_cast<size_t>(n) + 3u) & ~size_t{3}, limit));
}

void tmpl_zero_word(std::span<uint8_t> image, uint32_t at) {
    // A word that would run past the image is left alone.
    if (static_cast<size_t>(at) + 4 <= image.size()) std::memset(image.data() + at, 0, 4);
}

void tmpl_store_word(std::span<uint8_t> image, uint32_t at, uint32_t v) {
    dv_byte_writer w(image);
    // The word is stored as two little-endian halves; if the seek or the first half fails, nothing
    // more is written.
    if (w.seek(at) && w.u16le(static_cast<uint16_t>(v))) w.u16le(static_cast<uint16_t>(v >> 16));
}

// Zeroes the checksum word first so its old contents do not count, sums from the start to the
// word-rounded end, and stores the result. When the word lies inside that range, this brings the
// range's word sum to 0.
uint32_t tmpl_seal(std::span<uint8_t> image, uint32_t at, uint32_t from, uint32_t to) {
    tmpl_zero_word(image, at);
    const uint32_t end = tmpl_round_word(to, image.size());
    const uint32_t sum = from < end ? Compute32BitsChecksum(image.data() + from, end - from) : 0;
    tmpl_store_word(image, at, sum);
    return sum;
}

// The text lives in msg, so row.why stays valid until the next refusal.
int32_t tmpl_rows::refuse(tmpl_row &row, int32_t st, std::string text) {
    msg = std::move(text);
    row.why = msg.c_str();
    return st;
}

// An exact match passes. With wildcard set, 0 also passes, as does 0xFFFF when ffff is set; such a
// value is rewritten to the adapter's ID only when substitute is set. Any other value ends the
// compile with TMPL_IDS.
int32_t tmpl_rows::id_row(tmpl_row &row, uint16_t mine, bool wildcard, bool ffff, const char *kind) {
    if (int32_t st = tmpl_need_width(row, 16, "subsystem ID row narrower than 16 bits")) return st;
    const uint16_t v = tmpl_row16(row);
    if (v == mine) return TMPL_OK;
    if (wildcard && (v == 0 || (ffff && v == 0xFFFF))) {
        if (substitute) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "updateFwAreaBuffer: detected special case.");
            tmpl_put_id(row, mine);
        }
        return TMPL_OK;
    }
    char text[96];
    std::snprintf(text, sizeof text, "subsystem %s ID 0x%04X is not the adapter's 0x%04X", kind, v, mine);
    return refuse(row, TMPL_IDS, text);
}

int32_t tmpl_rows::common(tmpl_row &row) {
    // Answers -1 for keys it does not handle, so the caller can apply its own rules.
    switch (tmpl_key_of(row)) {
    case FA_VENDOR_ID: return id_row(row, id.ssvid, wildcard_vendor, vendor_ffff, "vendor");
    case FA_DEVICE_ID: return id_row(row, id.ssdid, wildcard_device, true, "device");
    case FA_FILE_VERSION_MAJOR: {
        // The major-version limits apply only to TRC type 15: chip 1 refuses majors above 3, and
        // chip 2 refuses major 3.
        if (id.trc != 15) return TMPL_OK;
        const uint16_t major = tmpl_row16(row);
        if ((id.chip == 1 && major > 3) || (id.chip == 2 && major == 3)) {
            char text[96];
            std::snprintf(text, sizeof text, "major version %u is not allowed for chip revision %u", major, id.chip);
            return refuse(row, FWT_MAJOR_REFUSED, text);
        }
        return TMPL_OK;
    }
    case FA_CHECKSUM:
        if (int32_t st = tmpl_need_width(row, 32, "checksum row narrower than 32 bits")) return st;
        // Each checksum row overwrites these, so only the last one's offset and value are kept.
        checksum_at = row.offset;
        file_checksum = tmpl_row32(row);
        has_checksum = true;
        ZELKLogMessage(ZELK_MSG_DEBUG, "Template checksum row at %u: 0x%08x", row.offset, file_checksum);
        return TMPL_OK;
    default: return -1;
    }
}

int32_t tmpl_read_region(SDMDevice *pDevice, uint32_t region, std::vector<uint8_t> &out) {
    uint32_t size = 0;
    int32_t st = GetOptionROMRegionSize(pDevice, region, &size);
    if (st != 0) return st;
    try {
        // The buffer is sized from the region and zero-filled before the read; a failed allocation
        // gives TMPL_MEMORY.
        out.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return TMPL_MEMORY;
    }
    uint32_t got = 0;
    return ReadRegionUntilStable(pDevice, out.data(), region, &got, size);
}

std::string tmpl_reported_model(const SDMDevice *d) {
    // The model is bounded by its array, so a name that fills it without a NUL is cut at the
    // array's end.
    return std::string(d->DeviceNodeProperty.Model, strnlen(d->DeviceNodeProperty.Model, sizeof d->DeviceNodeProperty.Model));
}

// Prints a message for getFileSize's statuses 1 and 13 when print is set; any other status counts
// as success and gives 0.
int32_t tmpl_size_file(const char *path, bool print) {
    uint32_t size = 0;
    const int32_t st = getFileSize(path, &size);
    if (st == 1) {
        if (print) scfxPrint("Failed to open file %s for reading!", path ? path : "");
        return st;
    }
    if (st == 13) {
        if (print) scfxPrint("File %s appears to be corrupted!", path);
        return st;
    }
    return 0;
}
