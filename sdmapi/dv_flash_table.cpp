// The flash region table of the adapters whose flash carries a flash layout
// table: read once per PCI function at discovery (at the family's fixed
// address, else where the locator behind the boot-code chain points), and
// reported and republished for the adapter being addressed by
// SDGetOptionRomLayout.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sysfs.h"

namespace {

// One read covers the 8-byte header plus the largest table the header may announce: 8 + 4088 =
// 4096.
constexpr uint32_t FLT_READ_BYTES = 4096;
// The header holds a 16-bit version at offset 0 and the 16-bit byte length of the entries at
// offset 2; entries start at offset 8.
constexpr uint32_t FLT_HEADER_BYTES = 8;
// Each entry is four little-endian 32-bit words: region id, size, begin and end.
constexpr uint32_t FLT_ENTRY_BYTES = 16;
constexpr uint32_t FLT_MAX_LENGTH = 4088; // entries that fit the 4096-byte read
// The span read from flash offset 0 for the boot-code chain walk; the locator must end inside it.
constexpr uint32_t LOCATOR_WINDOW = 0x80000;
// The locator holds "ZFLT" at 0 and the table address as low and high 16-bit halves at 4 and 6,
// and its eight words sum to zero.
constexpr uint32_t LOCATOR_BYTES = 16;

void fail_trace(const char *fn, const char *text) { dvtrace2(DV_DBG_ERR | DV_DBG_API, fn, text); }
// Prints the function name, then the text with `n` in the given radix, and only when error or API
// tracing is on.
void fail_trace_num(const char *fn, const char *text, uint32_t n, uint8_t radix) {
    if (dv_debug & (DV_DBG_ERR | DV_DBG_API)) {
        dvdbg_print(fn, 0, 0, 0);
        dvdbg_print(text, n, radix, 1);
    }
}

// Compares the four characters of `text` without its terminator. The size test comes before the
// subtraction, so a position past the end gives false instead of wrapping.
bool bytes_are(std::span<const uint8_t> b, size_t at, const char (&text)[5]) {
    return at <= b.size() && b.size() - at >= 4 && std::memcmp(b.data() + at, text, 4) == 0;
}

// The 16-bit wrapping sum of `words` little-endian words from the start.
uint16_t sum16(std::span<const uint8_t> b, size_t words) {
    // A valid block sums to zero. For a table of length 32 the call covers (32 + 8) / 2 = 20
    // words, header included.
    uint16_t sum = 0;
    for (size_t i = 0; i < words; ++i)
        sum = static_cast<uint16_t>(sum + dv_at16(b, i * 2));
    return sum;
}

// Deleter that pairs with the calloc in new_layout.
struct layout_free {
    void operator()(INT_OPT_ROM_LAYOUT *p) const { free(p); }
};
using layout_ptr = std::unique_ptr<INT_OPT_ROM_LAYOUT, layout_free>;

// Zero-filled, or null when the allocation fails.
layout_ptr new_layout() { return layout_ptr(static_cast<INT_OPT_ROM_LAYOUT *>(calloc(1, sizeof(INT_OPT_ROM_LAYOUT)))); }

// DV_FAM_NONE for a null port or one without device information, which no family check below
// accepts.
dv_family family_of(const dvapi_priv_database *port) {
    return port && port->phy_info ? dv_id_family(port->phy_info->device_id) : DV_FAM_NONE;
}

void dump_layout(const char *fn, const INT_OPT_ROM_LAYOUT *l) {
    if (!(dv_debug & DV_DBG_API))
        return;
    // Stops at DV_LAYOUT_MAX_REGIONS even when NoOfRegions claims more.
    for (uint32_t i = 0; i < l->NoOfRegions && i < DV_LAYOUT_MAX_REGIONS; ++i) {
        const INT_OPT_ROM_REGION &r = l->Region[i];
        dvdbg_print(fn, 0, 0, 0);
        dvdbg_print(": region=", r.Region, 16, 0);
        dvdbg_print(" size=", r.Size, 16, 0);
        dvdbg_print(" beg=", r.Beg, 16, 0);
        dvdbg_print(" end=", r.End, 16, 1);
    }
}

} // namespace

// The family's fixed table address from its flash place. A result of 0 means the family has none,
// which dvapi_set_option_rom_layout treats as unsupported.
uint32_t dvapi_flt_address(dv_family f) {
    const dv_flash_place *t = dv_flash_place_of(f);
    return t ? t->flt : 0;
}

uint32_t dvapi_fdt_address(dv_family f) {
    const dv_flash_place *t = dv_flash_place_of(f);
    return t ? t->fdt : 0;
}

// The checks run size, then version, then checksum, so the sum never reads past the bytes the
// length allows. `out` is written only after all three pass; on failure it keeps what it held. A
// length of 40 gives 40 / 16 = 2 regions; the 8 trailing bytes count in the checksum but become no
// entry.
bool dvapi_parse_flt(std::span<const uint8_t> raw, INT_OPT_ROM_LAYOUT *out) {
    const char *fn = "dvapi_get_flt_data: ";
    uint16_t version = dv_at16(raw, 0);
    uint16_t length = dv_at16(raw, 2);
    // The length must be nonzero, at most 4088, and fit behind the 8-byte header in `raw`.
    if (length == 0 || length > FLT_MAX_LENGTH || raw.size() < FLT_HEADER_BYTES + length) {
        fail_trace_num(fn, "invalid flt size=", length, 10);
        return false;
    }
    if (version != 1) {
        fail_trace(fn, "check version failed.");
        return false;
    }
    if (sum16(raw, (length + FLT_HEADER_BYTES) / 2) != 0) {
        fail_trace(fn, "checksum failed.");
        return false;
    }
    std::memset(out, 0, sizeof *out);
    out->NoOfRegions = length / FLT_ENTRY_BYTES;
    // Whole entries only: a cut last entry would read as a region at offset 0.
    dv_byte_reader r(raw);
    r.seek(FLT_HEADER_BYTES);
    for (uint32_t i = 0; i < out->NoOfRegions; ++i) {
        INT_OPT_ROM_REGION &e = out->Region[i];
        r.u32le(e.Region);
        r.u32le(e.Size);
        r.u32le(e.Beg);
        r.u32le(e.End);
    }
    return true;
}

// Walks the expansion-ROM images from the window start. An image may sit behind a "ZFIM" wrapper
// whose word at +6 gives the distance to its 0x55 0xAA start. The PCIR structure is found through
// the word at +0x18; its word at +0x10 is the image length in 512-byte units, and bit 7 of its
// byte at +0x15 marks the last image. The locator sits right after the last image. When `accept`
// is false the walk runs for its traces only and the result is false.
bool dvapi_walk_flt_locator(std::span<const uint8_t> window, bool accept, uint32_t *flt_address) {
    const char *fn = "dvapi_get_flt_address: ";
    size_t p = 0;
    bool met_last = false;
    while (p < window.size()) {
        if (bytes_are(window, p, "ZFIM"))
            p += dv_at16(window, p + 6);
        // A ZFIM skip may move past the window, hence the bound check before the signature bytes
        // are read.
        if (p + 2 > window.size() || window[p] != 0x55 || window[p + 1] != 0xAA) {
            fail_trace(fn, "No Valid Sig.");
            break;
        }
        size_t pcir = p + dv_at16(window, p + 0x18);
        if (!bytes_are(window, pcir, "PCIR")) {
            fail_trace(fn, "PCI data struct not found");
            break;
        }
        bool last = (dv_at8(window, pcir + 0x15) & 0x80) != 0;
        size_t length = static_cast<size_t>(dv_at16(window, pcir + 0x10)) * 512;
        if (length == 0) {
            // The chain would never move on: a damaged image, not a chain end.
            fail_trace(fn, "image length 0.");
            break;
        }
        // Example: two images of 0x40 and 0x80 units move p to 0x8000, then to 0x18000, where the
        // locator is looked for.
        p += length;
        if (last) {
            met_last = true;
            break;
        }
    }
    if (!accept)
        return false;
    if (!met_last || p + LOCATOR_BYTES > window.size()) {
        fail_trace(fn, "Failed to find good image.");
        return false;
    }
    // Once signature and checksum pass, the word at 6 is the high half and the word at 4 the low
    // half: 0x0010 and 0x4000 give 0x104000.
    std::span<const uint8_t> loc = window.subspan(p, LOCATOR_BYTES);
    if (!bytes_are(loc, 0, "ZFLT")) {
        fail_trace(fn, "FLT signature failed.");
        return false;
    }
    if (sum16(loc, LOCATOR_BYTES / 2) != 0) {
        fail_trace(fn, "checksum failed.");
        return false;
    }
    *flt_address = static_cast<uint32_t>(dv_at16(loc, 6)) * 65536 + dv_at16(loc, 4);
    return true;
}

// Returns 0 on success and 1 on any failure. The port's table must already exist, since
// dvapi_set_option_rom_layout allocates it. The 4096 bytes at `flt_address` are read raw and
// parsed straight into that table, so a failed read or parse leaves the table as it was.
uint32_t dvapi_get_flt_data(int handle, dvapi_priv_database *port, uint32_t flt_address) {
    if (!port || !port->phy_info || !port->phy_info->pflt_layout)
        return 1;
    std::unique_ptr<uint8_t, decltype(&free)> buf(static_cast<uint8_t *>(calloc(1, FLT_READ_BYTES)), &free);
    if (!buf)
        return 1;
    uint32_t ext = DV_EXT_OK;
    // Both the call's result and the extended status must report success.
    if (dvapi_read_optrom(handle, port, buf.get(), FLT_READ_BYTES, DV_REGION_RAW, flt_address, &ext) != 0 ||
        ext != DV_EXT_OK) {
        fail_trace_num("dvapi_get_flt_data: ", "flt read failed. stat=", ext, 10);
        return 1;
    }
    INT_OPT_ROM_LAYOUT *table = port->phy_info->pflt_layout;
    if (!dvapi_parse_flt(std::span<const uint8_t>(buf.get(), FLT_READ_BYTES), table))
        return 1;
    dump_layout("dvapi_get_flt_data", table);
    return 0;
}

// Only the jfxx, wdxx, wfxx and wbxx families get past the first check, and of these only wdxx can
// return 0. The other three read and walk the window for its traces and return 1. The whole 512
// KiB from flash offset 0 is read in one call.
uint32_t dvapi_get_flt_address(int handle, dvapi_priv_database *port, uint32_t *flt_address) {
    const char *fn = "dvapi_get_flt_address: ";
    dv_family f = family_of(port);
    if (!flt_address || (f != DV_FAM_JFXX && f != DV_FAM_WDXX && f != DV_FAM_WFXX && f != DV_FAM_WBXX)) {
        fail_trace(fn, "not flt supported");
        return 1;
    }
    std::unique_ptr<uint8_t, decltype(&free)> win(static_cast<uint8_t *>(calloc(1, LOCATOR_WINDOW)), &free);
    if (!win)
        return 1;
    uint32_t ext = DV_EXT_OK;
    if (dvapi_read_optrom(handle, port, win.get(), LOCATOR_WINDOW, DV_REGION_RAW, 0, &ext) != 0 ||
        ext != DV_EXT_OK) {
        fail_trace(fn, "flash read failed.");
        return 1;
    }
    // Only the wdxx flash keeps its locator behind the chain.
    return dvapi_walk_flt_locator(std::span<const uint8_t>(win.get(), LOCATOR_WINDOW), f == DV_FAM_WDXX,
                                  flt_address)
               ? 0
               : 1;
}

// Allocates the port's table on first use and clears it on every call. It then tries the family's
// fixed address and, when that fails, the address the locator gives. It returns 0 and publishes
// the table only when one of them parses; every failure leaves the table with zero regions.
uint32_t dvapi_set_option_rom_layout(int handle, dvapi_priv_database *port) {
    const char *fn = "dvapi_set_option_rom_layout: ";
    if (!port || !port->phy_info)
        return 1;
    dvapi_phy_info *phy = port->phy_info;
    if (!phy->pflt_layout) {
        phy->pflt_layout = static_cast<INT_OPT_ROM_LAYOUT *>(calloc(1, sizeof(INT_OPT_ROM_LAYOUT)));
        if (!phy->pflt_layout)
            return 1;
    }
    // A table from an earlier discovery must not survive a failed one.
    std::memset(phy->pflt_layout, 0, sizeof *phy->pflt_layout);
    uint32_t at = dvapi_flt_address(dv_id_family(phy->device_id));
    if (at == 0) {
        fail_trace(fn, "device id not supported.");
        return 1;
    }
    if (dvapi_get_flt_data(handle, port, at) != 0) {
        if (dvapi_get_flt_address(handle, port, &at) != 0) {
            fail_trace(fn, "flt address read failed.");
            return 1;
        }
        if (dvapi_get_flt_data(handle, port, at) != 0) {
            // Leaves the table empty after both attempts fail, so SDGetOptionRomLayout sees zero
            // regions.
            std::memset(phy->pflt_layout, 0, sizeof *phy->pflt_layout);
            fail_trace(fn, "flt data read failed.");
            return 1;
        }
    }
    dvapi_publish_layout(phy->pflt_layout);
    return 0;
}

// Returns 1 when any slot of the published global layout's Region array carries this id. Every
// slot is scanned, not only the first NoOfRegions. With no published layout the result is 0.
uint32_t dvapi_check_region(uint32_t region) {
    if (!pGlobalOptRomLayout)
        return 0;
    for (const INT_OPT_ROM_REGION &r : pGlobalOptRomLayout->Region)
        if (r.Region == region)
            return 1;
    return 0;
}

// Clears the published layout, then asks the sysfs path for the layout into a scratch record that
// is freed on return. The result is the extended status when it is not DV_EXT_OK, else the call's
// return code.
uint32_t dvapi_override_flt(int handle, dvapi_priv_database *port) {
    layout_ptr scratch = new_layout();
    if (!scratch)
        return 1;
    dvapi_publish_layout(nullptr);
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvsysfs_get_optrom_layout(handle, port, reinterpret_cast<uint8_t *>(scratch.get()),
                                           sizeof *scratch, &ext);
    return ext != DV_EXT_OK ? ext : static_cast<uint32_t>(rc);
}

// A transport status wins and is mapped by dv_failure_status. Otherwise a negative code is
// returned negated (-5 gives 5) and a positive one as SDERR_UNKNOWN.
SD_UINT32 dvapi_transport_outcome(int32_t rc, uint32_t ext) {
    if (ext != DV_EXT_OK)
        return dv_failure_status(ext, 0);
    if (rc < 0)
        return static_cast<SD_UINT32>(-rc);
    return rc != 0 ? SDERR_UNKNOWN : SDERR_SUCCESS;
}

// Picks the layout source. A device in the flash-layout set uses the port's own table. A jfxx with
// no table or an empty one asks the driver, while any other member of the set without a table
// fails with SDERR_UNKNOWN. Any device outside the set also asks the driver. The chosen layout is
// published before the caller's buffer is looked at, so a null or too small buffer still publishes
// it. The second argument is not used.
SD_UINT32 SDGetOptionRomLayout(int Device, SD_UINT32, PSDM_OPT_ROM_LAYOUT pLayout) {
    const char *fn = "SDGetOptionRomLayout: ";
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    if (!port || !port->phy_info) {
        fail_trace(fn, "invalid handle.");
        return SDERR_INVALID_HANDLE;
    }
    layout_ptr scratch = new_layout();
    if (!scratch) {
        fail_trace(fn, "no memory.");
        return SDERR_OUT_OF_MEMORY;
    }
    uint16_t id = port->phy_info->device_id;
    bool flt = dv_id_in_set(DV_SET_FLASH_LAYOUT, id);
    bool jfxx = dv_id_family(id) == DV_FAM_JFXX;
    // A jfxx whose flash holds no readable table of its own has the built-in
    // jfxx layout, as on every port that answers the layout query from it.
    bool own_table = port->phy_info->pflt_layout && !(jfxx && port->phy_info->pflt_layout->NoOfRegions == 0);
    if (flt && own_table) {
        std::memcpy(scratch.get(), port->phy_info->pflt_layout, sizeof *scratch);
    } else if (flt && !jfxx) {
        fail_trace(fn, "no flash layout.");
        return SDERR_UNKNOWN;
    } else {
        uint32_t ext = DV_EXT_OK;
        int32_t rc = dvapi_get_optrom_layout(port->oshandle, port, reinterpret_cast<uint8_t *>(scratch.get()),
                                             sizeof *scratch, &ext);
        if (rc != 0 || ext != DV_EXT_OK) {
            fail_trace_num(fn, "get layout failed. stat=", ext, 10);
            return dvapi_transport_outcome(rc, ext);
        }
    }
    dvapi_publish_layout(scratch.get());
    if (!pLayout)
        return SDERR_SUCCESS;
    uint32_t count = scratch->NoOfRegions > DV_LAYOUT_MAX_REGIONS ? DV_LAYOUT_MAX_REGIONS : scratch->NoOfRegions;
    // NoOfRegions is in-out: a caller that offers 3 entries for a 5-region layout gets 5 back and
    // SDERR_BUFFER_TOO_SMALL, with nothing else written.
    if (pLayout->NoOfRegions < count) {
        pLayout->NoOfRegions = count;
        fail_trace(fn, "buffer too small.");
        return SDERR_BUFFER_TOO_SMALL;
    }
    pLayout->Size = scratch->Size;
    pLayout->NoOfRegions = count;
    // The caller's record holds as many entries as it said; they follow the head.
    auto *entries = reinterpret_cast<uint8_t *>(pLayout) + offsetof(SDM_OPT_ROM_LAYOUT, Region);
    for (uint32_t i = 0; i < count; ++i) {
        // Only the region id's low 16 bits and the size go to the caller; begin and end stay
        // internal.
        SDM_OPT_ROM_REGION e{scratch->Region[i].Region & 0xFFFF, scratch->Region[i].Size};
        std::memcpy(entries + i * sizeof e, &e, sizeof e);
    }
    return SDERR_SUCCESS;
}
