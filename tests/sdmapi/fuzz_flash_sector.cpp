// Fuzz target: the sector size a write is widened by. The size comes from the
// driver (four bytes) or from a flash descriptor table (the rest of the input,
// first byte's bit 0); it is accepted only as a power of two no larger than the
// flash, and any accepted size must widen an arbitrary span to whole sectors
// that hold it, or refuse a span whose end passes the 32-bit address range.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "sdmapi/dv_flash.h"

namespace {

uint32_t le32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

constexpr uint32_t DEFAULT_SECTOR = 0x10000;

void check_span(uint32_t sector, uint32_t offset, uint32_t size) {
    uint64_t want_start = offset / sector * uint64_t{sector};
    uint64_t want_end = (uint64_t{offset} + size + sector - 1) / sector * sector;
    uint32_t start = 0xA5A5A5A5, span = 0x5A5A5A5A;
    bool ok = dvapi_sector_span(sector, offset, size, &start, &span);
    if (ok != (want_end <= UINT32_MAX))
        abort(); // refused exactly when the widened end passes the address range
    if (ok && (start != want_start || uint64_t{start} + span != want_end))
        abort(); // the span runs from the sector below the offset to the boundary above the end
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 13)
        return 0;
    const bool from_fdt = data[0] & 1;
    const uint32_t flash_size = le32(data + 1);
    const uint32_t offset = le32(data + 5);
    const uint32_t span_size = le32(data + 9);
    std::span<const uint8_t> rest(data + 13, size - 13);
    uint32_t sector = 0;
    if (from_fdt)
        sector = dvapi_fdt_block_size(rest);
    else if (rest.size() >= 4)
        sector = le32(rest.data());

    bool usable = dvapi_usable_sector(sector, flash_size);
    bool want = sector != 0 && std::has_single_bit(sector) && (flash_size == 0 || sector <= flash_size);
    if (usable != want)
        abort();
    // An accepted size, or the fallback the alignment takes without one.
    check_span(usable ? sector : DEFAULT_SECTOR, offset, span_size);
    return 0;
}
