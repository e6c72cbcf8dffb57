// The flash layout table and its locator. Apart from the other component
// writers because the simulator itself writes a fleet's table into its flash
// and must not pull the core library in.
#include <algorithm>
#include <cstring>

#include "sim/imgbuild_parts.h"

namespace dvsim {

namespace {

void le16(Bytes &b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void le32(Bytes &b, size_t at, uint32_t v) {
    le16(b, at, static_cast<uint16_t>(v));
    le16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
uint16_t word_sum(const Bytes &b, size_t words) {
    uint16_t sum = 0;
    for (size_t i = 0; i < words; ++i)
        sum = static_cast<uint16_t>(sum + (b[2 * i] | b[2 * i + 1] << 8));
    return sum;
}

}  // namespace

Bytes build_flash_layout_table(const FlashLayoutTable &t) {
    size_t entries = t.entries.size() * 16;
    size_t body = std::min(t.cut_entries.value_or(entries), entries);
    uint16_t length = t.length.value_or(static_cast<uint16_t>(body));
    size_t final_size = std::max(t.size, 8 + entries);
    // Room for the words the checksum covers, even past the table's own size.
    Bytes b(std::max(final_size, 8 + static_cast<size_t>(length) + 1), 0);
    le16(b, 0, t.version);
    le16(b, 2, length);
    for (size_t i = 0; i < t.entries.size(); ++i) {
        const FltEntry &e = t.entries[i];
        size_t at = 8 + i * 16;
        le16(b, at, e.code);
        b[at + 2] = e.attribute;
        le32(b, at + 4, e.size);
        le32(b, at + 8, e.start);
        le32(b, at + 12, e.start + e.size - 1);
    }
    std::fill(b.begin() + static_cast<long>(8 + body), b.begin() + static_cast<long>(8 + entries), 0);
    le16(b, 4, static_cast<uint16_t>(-word_sum(b, (static_cast<size_t>(length) + 8) / 2)));
    if (t.bad_checksum)
        b[4] ^= 0x01;
    b.resize(final_size);
    return b;
}

Bytes build_flt_locator(const FltLocator &l) {
    Bytes b(16, 0);
    std::memcpy(b.data(), l.bad_signature ? "ZFLX" : "ZFLT", 4);
    le16(b, 4, static_cast<uint16_t>(l.address));
    le16(b, 6, static_cast<uint16_t>(l.address >> 16));
    b[8] = l.version;
    le16(b, 14, static_cast<uint16_t>(-word_sum(b, 8)));
    if (l.bad_checksum)
        b[14] ^= 0x01;
    return b;
}

}  // namespace dvsim
