// The flash region table: the process-wide copy, the region lookup, the
// built-in tables of the adapters without a flash layout table, sector
// alignment of writes and the active image sets of the two-set adapters.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sysfs.h"
#include "sdmapi/dv_sysfs_int.h"

// Reads through a bounded reader, so an offset past the span, or a value that would run off its
// end, gives 0 instead of touching memory outside it; dv_at16 and dv_at32 do the same and read
// little-endian.
uint8_t dv_at8(std::span<const uint8_t> b, size_t at) {
    dv_byte_reader r(b);
    uint8_t v = 0;
    return r.seek(at) && r.u8(v) ? v : 0;
}
uint16_t dv_at16(std::span<const uint8_t> b, size_t at) {
    dv_byte_reader r(b);
    uint16_t v = 0;
    return r.seek(at) && r.u16le(v) ? v : 0;
}
uint32_t dv_at32(std::span<const uint8_t> b, size_t at) {
    dv_byte_reader r(b);
    uint32_t v = 0;
    return r.seek(at) && r.u32le(v) ? v : 0;
}

// Process-wide storage for the region table; the pointer stays null until the first publish, and
// dvsysfs_map_region reports no layout while it is null.
INT_OPT_ROM_LAYOUT gOptRomLayout;
INT_OPT_ROM_LAYOUT *pGlobalOptRomLayout = nullptr;

// Zeroes the storage before copying, so a null layout publishes an all-zero table whose first
// entry has Size 0, and every later lookup then ends at once as an unknown region.
void dvapi_publish_layout(const INT_OPT_ROM_LAYOUT *layout) {
    pGlobalOptRomLayout = &gOptRomLayout;
    std::memset(&gOptRomLayout, 0, sizeof gOptRomLayout);
    if (layout)
        std::memcpy(&gOptRomLayout, layout, sizeof gOptRomLayout);
}

// A raw region or a null out-pointer returns without writing the outputs. Otherwise both are
// zeroed first, so size 0 means not found. Entries are scanned in order, the first match wins, and
// an entry of size 0 ends the table.
void dvsysfs_map_region(uint32_t region, uint32_t *offset, uint32_t *size) {
    if (!offset || !size || region == DV_REGION_RAW)
        return;
    *offset = 0;
    *size = 0;
    if (!pGlobalOptRomLayout) {
        dvsysfs_trc("> No global option rom layout present.");
        return;
    }
    for (const INT_OPT_ROM_REGION &r : pGlobalOptRomLayout->Region) {
        if (r.Size == 0) {
            dvsysfs_trc("> Unknown region");
            return;
        }
        // The whole argument is compared, so codes with bits above 16 never match.
        if ((r.Region & 0xFFFF) == region) {
            *offset = r.Beg;
            *size = r.Size;
            return;
        }
    }
    dvsysfs_trc("> Unknown region");
}

// ---- built-in layouts ----

namespace {

// Each entry keeps end = beg + size - 1, e.g. {0x11, 0x40000, 0x40000, 0x7FFFF}; the all-zero row
// closing each table is the terminator the copy loop stops at.
struct builtin_region {
    uint32_t region, size, beg, end;
};

// clang-format off
constexpr builtin_region jfxx_layout[] = {
    {0xFF, 0x200000, 0x0, 0x1FFFFF},      {0x07, 0x40000, 0x0, 0x3FFFF},
    {0x11, 0x40000, 0x40000, 0x7FFFF},    {0x01, 0x40000, 0x80000, 0xBFFFF},
    {0x12, 0x20000, 0xC0000, 0xDFFFF},    {0xA0, 0x400, 0xE0000, 0xE03FF},
    {0x87, 0x8000, 0xF0000, 0xF7FFF},     {0x88, 0x8000, 0xF8000, 0xFFFFF},
    {0x13, 0x10000, 0x100000, 0x10FFFF},  {0x08, 0x10000, 0x120000, 0x12FFFF},
    {0x14, 0x200, 0x120000, 0x1201FF},    {0x15, 0x200, 0x120200, 0x1203FF},
    {0x16, 0x200, 0x120400, 0x1205FF},    {0x17, 0x200, 0x120600, 0x1207FF},
    {0x19, 0x10000, 0x130000, 0x13FFFF},  {0x2B, 0x8000, 0x148000, 0x14FFFF},
    {0x29, 0x4000, 0x170000, 0x173FFF},   {0x2A, 0x4000, 0x174000, 0x177FFF},
    {0, 0, 0, 0},
};
constexpr builtin_region jdxx_layout[] = {
    {0xFF, 0x100000, 0x0, 0xFFFFF},   {0x07, 0x40000, 0x0, 0x3FFFF},
    {0x87, 0x8000, 0x40000, 0x47FFF}, {0x88, 0x8000, 0x48000, 0x4FFFF},
    {0x29, 0x4000, 0x58000, 0x5BFFF}, {0x2A, 0x4000, 0x5C000, 0x5FFFF},
    {0x01, 0x80000, 0x80000, 0xFFFFF}, {0, 0, 0, 0},
};
constexpr builtin_region layout_1m_r6[] = {{0xFF, 0x100000, 0, 0xFFFFF}, {0x06, 0x100000, 0, 0xFFFFF}, {0, 0, 0, 0}};
constexpr builtin_region layout_128k_r4[] = {{0xFF, 0x20000, 0, 0x1FFFF}, {0x04, 0x20000, 0, 0x1FFFF}, {0, 0, 0, 0}};
constexpr builtin_region layout_1m_r5[] = {{0xFF, 0x100000, 0, 0xFFFFF}, {0x05, 0x100000, 0, 0xFFFFF}, {0, 0, 0, 0}};
constexpr builtin_region layout_kz[] = {{0xFF, 0x20000, 0, 0x1FFFF}, {0x03, 0x20000, 0, 0x1FFFF}, {0, 0, 0, 0}};
constexpr builtin_region layout_default[] = {{0xFF, 0x20000, 0, 0x1FFFF}, {0x02, 0x20000, 0, 0x1FFFF}, {0, 0, 0, 0}};
// clang-format on

struct builtin_choice {
    const builtin_region *regions;
    // Each count equals 16 plus 16 per non-terminator entry of its table: 18 entries give 304, 7
    // give 128, 2 give 48.
    uint32_t needed; // the caller's buffer must hold this many bytes
};

// A null phy, an unknown device ID or a layout value outside the listed cases all fall through to
// the subsystem-ID check, which picks the region-3 table for OEM serial boards and the region-2
// table otherwise.
builtin_choice choose_builtin(const dvapi_phy_info *phy) {
    const dv_device_id *row = phy ? dv_id_find(phy->device_id) : nullptr;
    switch (row ? row->layout : DV_LAYOUT_DEFAULT) {
    case DV_LAYOUT_JFXX: return {jfxx_layout, 304};
    case DV_LAYOUT_JDXX: return {jdxx_layout, 128};
    case DV_LAYOUT_1M_REGION6: return {layout_1m_r6, 48};
    case DV_LAYOUT_128K_REGION4: return {layout_128k_r4, 48};
    case DV_LAYOUT_1M_REGION5: return {layout_1m_r5, 48};
    case DV_LAYOUT_DEFAULT: break;
    }
    if (phy && dv_is_oem_serial_board(phy->ssvendor_id, phy->ssdevice_id))
        return {layout_kz, 48};
    return {layout_default, 48};
}

} // namespace

// The extended status is preset to buffer-too-small, so the early return leaves it set; the
// function returns 0 on both paths, and callers must look at the extended status. The same bytes
// the caller receives are read back into a zeroed table and published, so the process-wide copy
// matches the caller's buffer.
int32_t dvsysfs_get_optrom_layout(int, dvapi_priv_database *port, uint8_t *playout_buf, uint32_t layout_size,
                                  uint32_t *pext_stat) {
    dvsysfs_trc("dvsysfs_get_optrom_layout: entered");
    builtin_choice c = choose_builtin(port ? port->phy_info : nullptr);
    if (pext_stat)
        *pext_stat = DV_EXT_BUFFER_TOO_SMALL;
    if (!playout_buf || layout_size < c.needed) {
        dvsysfs_trc("> Insufficent size");
        return 0;
    }
    // The caller's buffer is written as far as it reaches and read back no further.
    INT_OPT_ROM_LAYOUT lay{};
    uint32_t n = 0;
    // Counts entries up to the terminator; n becomes NoOfRegions.
    for (const builtin_region *r = c.regions; r->size != 0; ++r, ++n) {
        lay.Region[n] = {r->region, r->size, r->beg, r->end};
        // Size is taken from Region[0] when the whole-flash code is met, and a table without that
        // code leaves Size 0.
        if (r->region == DV_REGION_WHOLE)
            lay.Size = lay.Region[0].Size;
    }
    lay.NoOfRegions = n;
    std::memcpy(playout_buf, &lay, std::min<size_t>(layout_size, sizeof lay));
    INT_OPT_ROM_LAYOUT published{};
    std::memcpy(&published, playout_buf, std::min<size_t>(layout_size, sizeof published));
    dvapi_publish_layout(&published);
    if (pext_stat)
        *pext_stat = DV_EXT_OK;
    return 0;
}

// ---- sector alignment ----

namespace {

// The 64 KiB sector used for jdxx and whenever neither the driver nor the FDT gives a usable size.
constexpr uint32_t DEFAULT_SECTOR = 0x10000;
constexpr uint32_t FDT_BYTES = sizeof(FDT_LAYOUT);

// The whole flash as far as the process-wide table tells; 0 when unknown.
uint32_t known_flash_size() {
    // Prefers the whole-flash region's size and falls back to the table's Size; 0 when nothing is
    // published, which lets dvapi_usable_sector skip its size cap.
    if (!pGlobalOptRomLayout)
        return 0;
    uint32_t off = 0, size = 0;
    dvsysfs_map_region(DV_REGION_WHOLE, &off, &size);
    return size ? size : pGlobalOptRomLayout->Size;
}

bool usable_sector(uint32_t s) { return dvapi_usable_sector(s, known_flash_size()); }

// Families without an FDT address, a failed raw read and a bad FDT all give 0, which
// dvapi_usable_sector rejects.
uint32_t fdt_block_size(int handle, dvapi_priv_database *port, dv_family fam) {
    uint32_t at = dvapi_fdt_address(fam);
    if (!at)
        return 0;
    uint8_t fdt[FDT_BYTES] = {};
    uint32_t ext = DV_EXT_NOT_FOUND;
    if (dvapi_read_optrom(handle, port, fdt, FDT_BYTES, DV_REGION_RAW, at, &ext) != 0 || ext != DV_EXT_OK) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: Read fdt failed");
        return 0;
    }
    return dvapi_fdt_block_size(std::span<const uint8_t>(fdt, FDT_BYTES));
}

} // namespace

// With a 1 MiB flash, 0x10000 passes, 0x30000 fails as not a power of two and 0x200000 fails as
// too large; flash_size 0 skips the size test.
bool dvapi_usable_sector(uint32_t s, uint32_t flash_size) {
    if (s == 0)
        return false;
    if (!std::has_single_bit(s)) {
        dvtrace(DV_DBG_ERR, "dvapi_sector_align: sector size not a power of two=", s, 16);
        return false;
    }
    if (flash_size && s > flash_size) {
        dvtrace(DV_DBG_ERR, "dvapi_sector_align: sector size larger than the flash=", s, 16);
        return false;
    }
    return true;
}

// The mask needs a power-of-two sector. Example: sector 0x10000, offset 0x12345, size 0x100 gives
// from 0x10000 and end (0x12445 + 0xFFFF) & mask = 0x20000, so the span is 0x10000 long. 64-bit
// sums cannot wrap, and an end past 4 GiB is refused.
bool dvapi_sector_span(uint32_t sector, uint32_t offset, uint32_t size, uint32_t *start, uint32_t *span_size) {
    uint64_t mask = ~static_cast<uint64_t>(sector - 1);
    uint64_t from = offset & mask;
    uint64_t end = (static_cast<uint64_t>(offset) + size + sector - 1) & mask;
    if (end > UINT32_MAX)
        return false;
    *start = static_cast<uint32_t>(from);
    *span_size = static_cast<uint32_t>(end - from);
    return true;
}

// Needs the whole FDT and its signature; the little-endian 16-bit words must sum to 0 modulo 65536
// before block_size is trusted.
uint32_t dvapi_fdt_block_size(std::span<const uint8_t> r) {
    if (r.size() < FDT_BYTES || std::memcmp(r.data(), "DVID", 4) != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: FDT not present");
        return 0;
    }
    uint16_t sum = 0;
    for (uint32_t i = 0; i < FDT_BYTES / 2; ++i)
        sum = static_cast<uint16_t>(sum + dv_at16(r, i * 2));
    if (sum != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: FDT checksum failed");
        return 0;
    }
    return dv_at32(r, offsetof(FDT_LAYOUT, block_size));
}

// Order of trust: jdxx always 64 KiB, then the driver-reported size, then the FDT block size, then
// the default, so the result is always usable or the default. port->phy_info is dereferenced
// unchecked and must be set.
uint32_t dvapi_flash_sector_size(int handle, dvapi_priv_database *port) {
    dv_family fam = dv_id_family(port->phy_info->device_id);
    if (fam == DV_FAM_JDXX)
        return DEFAULT_SECTOR;
    uint32_t s = 0;
    if (dvapi_get_flash_sector_size(handle, port, &s) == 0 && usable_sector(s))
        return s;
    s = fdt_block_size(handle, port, fam);
    if (usable_sector(s))
        return s;
    return DEFAULT_SECTOR;
}

// Widens the write to whole sectors. When it is already aligned, 0 is returned and *db is left
// alone. Otherwise a buffer of the new size is read from flash over the span, the caller's bytes
// are laid over it at their offset, and the caller receives and owns the buffer through *db, with
// *offset and *size replaced. Using the span example, the 0x100 bytes land at buf + 0x2345.
uint32_t dvapi_sector_align(int handle, dvapi_priv_database *port, uint8_t **db, uint8_t *poptrom, uint32_t *offset,
                            uint32_t *size) {
    if (!port || !port->phy_info || !db || !offset || !size ||
        !dv_id_in_set(DV_SET_JDXX_AND_LATER, port->phy_info->device_id)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: device id not supported.");
        return 1;
    }
    uint32_t sector = dvapi_flash_sector_size(handle, port);
    uint32_t start = 0, new_size = 0;
    if (!dvapi_sector_span(sector, *offset, *size, &start, &new_size)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: span past the flash's address range");
        return 1;
    }
    if (start == *offset && new_size == *size)
        return 0;
    if (*size && !poptrom)
        return 1;
    auto *buf = static_cast<uint8_t *>(calloc(1, new_size ? new_size : 1));
    if (!buf) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: Unable to allocate memory for db");
        return 1;
    }
    uint32_t ext = DV_EXT_NOT_FOUND;
    int32_t rc = dvapi_read_optrom(handle, port, buf, new_size, DV_REGION_RAW, start, &ext);
    if (rc != 0 || ext != DV_EXT_OK) {
        free(buf);
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_sector_align: Sector size read failed");
        // Returns the extended status when that failed, else 1.
        return ext != DV_EXT_OK ? ext : 1;
    }
    if (*size)
        std::memcpy(buf + (*offset - start), poptrom, *size);
    *db = buf;
    *offset = start;
    *size = new_size;
    return 0;
}

// ---- active image sets ----

int32_t dvapi_get_active_regions(int, dvapi_priv_database *port, dva_active_regions *active_regions,
                                 uint32_t *pext_stat) {
    if (!active_regions)
        return 1;
    // Cleared before any check, so every failure leaves zeros; the query needs both the sysfs and
    // the bsg feature.
    std::memset(active_regions, 0, sizeof *active_regions);
    if (!port || !(port->features & DV_FEAT_SYSFS)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_get_active_regions: ioctl driver not supported");
        return 1;
    }
    if (!(port->features & DV_FEAT_BSG)) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "dvapi_get_active_regions: not supported for non-bsg sysfs drivers");
        return 1;
    }
    return dvsysfs_get_active_regions(port, active_regions, sizeof *active_regions, pext_stat);
}

// Always reads 16 raw bytes at the region's start. An unmapped region or a failed read returns {}
// without going through the parser, the only place shown that sets read.
dv_status_block dvapi_read_status_block(int handle, dvapi_priv_database *port, uint32_t region, uint32_t signature) {
    uint32_t off = 0, size = 0;
    dvsysfs_map_region(region, &off, &size);
    if (size == 0)
        return {};
    uint8_t raw[16] = {};
    uint32_t ext = DV_EXT_NOT_FOUND;
    if (dvapi_read_optrom(handle, port, raw, sizeof raw, DV_REGION_RAW, off, &ext) != 0 || ext != DV_EXT_OK)
        return {};
    return dvapi_parse_status_block(std::span<const uint8_t>(raw, sizeof raw), signature);
}

// Valid needs the four 32-bit little-endian words to sum to 0 modulo 2^32, the word at byte 12 to
// equal the signature and bit 0 of byte 0 to be set. gen is the 16-bit value at bytes 1 and 2, and
// components is byte 5.
dv_status_block dvapi_parse_status_block(std::span<const uint8_t> r, uint32_t signature) {
    dv_status_block b;
    b.read = true;
    uint32_t sum = 0;
    for (size_t i = 0; i < 4; ++i)
        sum += dv_at32(r, i * 4);
    b.gen = dv_at16(r, 1);
    b.components = dv_at8(r, 5);
    b.valid = dv_at32(r, 12) == signature && sum == 0 && (dv_at8(r, 0) & 1);
    return b;
}

// An unread secondary leaves ar as the caller set it. When only one block is valid, it wins (1
// primary, 2 secondary). Otherwise the higher gen wins and a tie goes to the primary, e.g. gen 5
// against 6 gives 2.
void dvapi_choose_jkxx_regions(const dv_status_block &p, const dv_status_block &s, const dv_status_block &pa,
                               const dv_status_block &sa, dva_active_regions *ar) {
    if (!s.read)
        return;
    if (p.valid != s.valid)
        ar->ActiveGlobalRegions = p.valid ? 1 : 2;
    else
        ar->ActiveGlobalRegions = p.gen < s.gen ? 2 : 1;
    if (!sa.read)
        return;
    uint8_t *groups[] = {&ar->ActiveBoardConfig, &ar->ActiveVpdNvram, &ar->ActiveNpivConfig01,
                         &ar->ActiveNpivConfig23, &ar->ActiveNVMeParameters};
    // With one auxiliary block valid, bit i of its components picks group i in the order above:
    // components 0x05 gives board config 2, VPD 1, NPIV 0/1 2, NPIV 2/3 1, NVMe 1.
    if (pa.valid != sa.valid) {
        uint8_t bits = pa.valid ? pa.components : sa.components;
        for (size_t i = 0; i < 5; ++i)
            *groups[i] = (bits & (1u << i)) ? 2 : 1;
    } else {
        uint8_t v = pa.gen < sa.gen ? 2 : 1;
        for (uint8_t *g : groups)
            *g = v;
    }
}

// All groups start at 1, so unsupported devices and unread blocks leave everything on the primary
// set. The adapter's layout is published before the reads because dvapi_read_status_block maps its
// region codes through the process-wide table.
void dvapi_get_jkxx_active_regions(int handle, dvapi_priv_database *port, dva_active_regions *ar) {
    if (!ar)
        return;
    ar->ActiveGlobalRegions = ar->ActiveBoardConfig = ar->ActiveVpdNvram = 1;
    ar->ActiveNpivConfig01 = ar->ActiveNpivConfig23 = ar->ActiveNVMeParameters = 1;
    if (!port || !port->phy_info || !dv_id_in_set(DV_SET_JKXX, port->phy_info->device_id))
        return;
    if (port->phy_info->pflt_layout)
        dvapi_publish_layout(port->phy_info->pflt_layout);
    dv_status_block p = dvapi_read_status_block(handle, port, 149, DV_SIG_JKXX_STATUS);
    dv_status_block s = dvapi_read_status_block(handle, port, 150, DV_SIG_JKXX_STATUS);
    if (!s.read)
        return;
    // The auxiliary blocks are read only once the global pair was.
    dv_status_block pa = dvapi_read_status_block(handle, port, 293, DV_SIG_JKXX_AUX);
    dv_status_block sa = dvapi_read_status_block(handle, port, 294, DV_SIG_JKXX_AUX);
    dvapi_choose_jkxx_regions(p, s, pa, sa, ar);
}
