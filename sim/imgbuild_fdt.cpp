// The fixture builder's flash descriptor table.
#include "sim/imgbuild_fdt.h"

#include <algorithm>
#include <cstring>

#include "sdmapi/dv_flash.h"

namespace dvsim {

// Fills an FDT_LAYOUT field by field and copies it into a byte buffer. The checksum is then
// patched in the bytes, not in the struct. Value-initializing the struct keeps every unset field,
// including the checksum itself, zero while the sum is taken.
Bytes build_flash_descriptor(const FlashDescriptor &d) {
    FDT_LAYOUT t{};
    std::memcpy(t.sig, d.bad_signature ? "DVIE" : "DVID", 4);
    t.version = 1;
    t.len = sizeof t;
    // A model longer than the field is cut at the field's size. A shorter one leaves the rest
    // zero, but one that fills the field gets no terminator.
    std::memcpy(t.model, d.model.data(), std::min(d.model.size(), sizeof t.model));
    t.man_id = d.man_id;
    t.id = d.id;
    t.erase_cmd = d.erase_cmd;
    t.alt_erase_cmd = d.alt_erase_cmd;
    t.wrt_enable_cmd = 0x06;
    t.read_man_id_cmd = 0x9F;
    t.block_size = d.block_size;
    t.alt_block_size = d.alt_block_size;
    t.flash_size = d.flash_size;
    t.chip_erase_cmd = 0xC7;
    t.read_timeout = 100;
    Bytes b(sizeof t);
    std::memcpy(b.data(), &t, sizeof t);
    // The checksum word makes the 64 words sum to 0 (to 1 when broken).
    uint16_t sum = 0;
    // Reads byte pairs as little-endian words, b[i] low and b[i + 1] high, so it relies on the
    // table size being even.
    for (size_t i = 0; i < b.size(); i += 2)
        sum = static_cast<uint16_t>(sum + (b[i] | b[i + 1] << 8));
    // Because the checksum field was still zero when summed, adding -sum brings the total to 0.
    // For example, a sum of 0x1234 gives fix 0xEDCC.
    uint16_t fix = static_cast<uint16_t>(-sum + (d.bad_checksum ? 1 : 0));
    b[offsetof(FDT_LAYOUT, checksum)] = static_cast<uint8_t>(fix);
    b[offsetof(FDT_LAYOUT, checksum) + 1] = static_cast<uint8_t>(fix >> 8);
    // Truncation comes after the checksum, so a cut table holds the same leading bytes as the full
    // one. A length at or above the size is ignored.
    if (d.truncate && *d.truncate < b.size())
        b.resize(*d.truncate);
    return b;
}

}  // namespace dvsim
