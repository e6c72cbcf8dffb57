// The public region calls: raw and region reads, the region writers with their
// activation and version refresh, the whole option-ROM writer that keeps the
// adapter's boot-code defaults and VPD, the jkxx partner write, and the
// transceiver firmware load.
#include "sdmapi/dv_flash_region.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_feature.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_os.h"
#include "sdmapi/dv_query.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sderr.h"
#include "sdmapi/dv_sysfs.h"

namespace {

// Reads and writes the adapter's flash through the driver, either by raw offset or by a region
// code looked up in the global layout table, and loads transceiver firmware. Every flash write
// goes through update_optrom, which reads the written bytes back and compares them before it
// reports success. The two region writers run writer_checks first, then choose a path by family
// and region code: a jkxx partner write, a plain read-back write, or SDUpdateOptionRomCommon. Both
// then end in after_write, which either refreshes the held versions or activates the region.
// SDUpdateOptionRomCommon carries the current boot-code defaults, the ID bytes after the SVID tag
// and the jcxx VPD into the caller's image before writing it, and then stamps the new versions
// into the board VPD. Each call that looks up a region calls SDGetOptionRomLayout first.
constexpr uint32_t MIN_OPTION_ROM = 0x20000;
constexpr uint32_t DEFAULT_SECTOR = 0x10000;
constexpr uint32_t JFXX_IMAGE = 0x80000;
constexpr uint32_t JFXX_HALF = 0x40000;
constexpr uint32_t REGION_BOOT = 7;
constexpr uint32_t REGION_BOOT_COPY = 0x11;
constexpr uint32_t VPD_BYTES = 512;
constexpr uint32_t REGION_WHOLE_IMAGE = 0;
constexpr uint32_t REGION_NIC_BOOT = 46;
constexpr uint32_t REGION_MPI = 64;
constexpr uint32_t REGION_EDC = 69;
constexpr uint32_t SFP_VENDOR_LOADABLE = 2;
constexpr uint32_t SFP_LOAD_START = 1;
constexpr uint32_t SFP_LOAD_QUERY = 2;
constexpr unsigned SFP_POLL_SECONDS = 30;
constexpr int SFP_BUSY_RETRIES = 5;
constexpr uint32_t SFP_EXT_IN_PROGRESS = 44;

void trace_fail(const char *call, const char *text, uint64_t number = 0, uint8_t radix = 0) {
    dvtrace2(DV_DBG_ERR | DV_DBG_API, call, text, number, radix);
}
void trace_entry(const char *call) { dvtrace2(DV_DBG_FLOW | DV_DBG_API, call, ": entered."); }
// Traces the exit with the status in hex and hands the status back, so each public return can be a
// single leave(call, ...) expression.
SD_UINT32 leave(const char *call, SD_UINT32 status) {
    dvtrace2(DV_DBG_FLOW | DV_DBG_API, call, ": exiting. status=", status, 16);
    return status;
}

// Gives DV_FAM_NONE when the port or its phy_info is missing, so every family test on such a port
// comes out false.
dv_family family_of(const dvapi_priv_database *port) {
    return port && port->phy_info ? dv_id_family(port->phy_info->device_id) : DV_FAM_NONE;
}
bool is_family(const dvapi_priv_database *port, std::initializer_list<dv_family> fams) {
    dv_family f = family_of(port);
    return std::find(fams.begin(), fams.end(), f) != fams.end();
}
// Callers pass a non-null port, because the port is dereferenced directly.
bool physical(const dvapi_priv_database *port) { return port->interface_type == DV_PORT_PHYSICAL; }

// The port record of a call's handle: NULL, with *st set, when the handle is
// unknown or, for the calls that need one, the port is not physical.
dvapi_priv_database *call_port(const char *call, int Device, bool need_physical, SD_UINT32 *st) {
    // *st is set on every path, success included, so a caller that gets NULL can pass *st straight
    // to leave.
    dvapi_priv_database *port = check_handle(static_cast<uint32_t>(Device));
    *st = SDERR_SUCCESS;
    if (!port) {
        *st = SDERR_INVALID_HANDLE;
        return nullptr;
    }
    if (need_physical && !physical(port)) {
        trace_fail(call, ": Not supported for vport.");
        *st = SDERR_NOT_SUPPORTED;
        return nullptr;
    }
    return port;
}

// The API status of a transfer: the extended status's translation, else the
// system error of a negative result, else "Unknown error" for any other failure.
SD_UINT32 outcome(int32_t rc, uint32_t ext, int err) {
    // The extended status takes precedence over rc, so a driver answer with ext set is translated
    // even when rc is 0. For example, rc -1 with errno 5 and ext OK gives 5, and rc 1 with errno 0
    // gives SDERR_UNKNOWN.
    if (ext != DV_EXT_OK)
        return dv_failure_status(ext, 0);
    if (rc == 0)
        return SDERR_SUCCESS;
    if (rc < 0 && err > 0)
        return static_cast<SD_UINT32>(err);
    return SDERR_UNKNOWN;
}

SD_UINT32 read_optrom(dvapi_priv_database *port, uint8_t *buf, uint32_t size, uint32_t region, uint32_t offset) {
    uint32_t ext = DV_EXT_OK;
    // errno is cleared before the call so that a value left over from earlier work is never
    // reported as this transfer's error.
    errno = 0;
    int32_t rc = dvapi_read_optrom(port->oshandle, port, buf, size, region, offset, &ext);
    return outcome(rc, ext, errno);
}

// A write that the part answers as done is read back before anything relies
// on it: a byte that landed changed would otherwise be reported as success
// and activated. A mismatch is "Unknown error", which the engine's region
// wrappers answer by writing again.
SD_UINT32 update_optrom(dvapi_priv_database *port, uint8_t *buf, uint32_t size, uint32_t region, uint32_t offset) {
    uint32_t ext = DV_EXT_OK;
    errno = 0;
    int32_t rc = dvapi_update_optrom(port->oshandle, port, buf, size, region, offset, &ext);
    SD_UINT32 st = outcome(rc, ext, errno);
    // A zero-size write has nothing to read back, and back[size - 1] below would be out of range
    // for it.
    if (st != SDERR_SUCCESS || size == 0)
        return st;
    // One read-back buffer serves every write of the thread: a region's worth
    // of fresh pages for each write costs more than the write's own copying.
    thread_local std::vector<uint8_t> back;
    try {
        // The buffer only ever grows, keeping the largest size seen on this thread, so later
        // smaller writes reuse it without allocating.
        if (back.size() < size)
            back.resize(size);
    } catch (const std::bad_alloc &) {
        return SDERR_OUT_OF_MEMORY;
    }
    // A read that came back short leaves the last byte as it was: make that
    // differ, so that an earlier read's bytes never pass for this one's.
    back[size - 1] = static_cast<uint8_t>(~buf[size - 1]);
    // The read uses the same region and offset as the write, so the comparison covers exactly the
    // bytes the caller asked to write.
    st = read_optrom(port, back.data(), size, region, offset);
    if (st != SDERR_SUCCESS)
        return st;
    if (std::memcmp(back.data(), buf, size) != 0) {
        dvtrace(DV_DBG_ERR | DV_DBG_API, "update_optrom: read-back differs, region=", region, 16);
        return SDERR_UNKNOWN;
    }
    return SDERR_SUCCESS;
}

// Regions written only under a flash-update token while an online update runs.
constexpr uint32_t token_regions_jhxx[] = {1, 2, 7, 9, 0x66, 0x67, 0x9E, 0x9F, 0xD1, 0xD3, 0xF0, 0xF1};
constexpr uint32_t token_regions_jkxx_more[] = {0x0A,  0x11,  0xCF,  0xD2,  0x101, 0x102,
                                                0x103, 0x105, 0x106, 0x108, 0x109, 0x10A};

template <size_t N> bool listed(const uint32_t (&list)[N], uint32_t v) {
    return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// Only jhxx and jkxx ever need the token, and jkxx takes the union of both lists. For example,
// region 0x11 needs the token on jkxx but not on jhxx.
bool needs_token(dv_family fam, uint32_t region) {
    if (fam != DV_FAM_JHXX && fam != DV_FAM_JKXX)
        return false;
    return listed(token_regions_jhxx, region) || (fam == DV_FAM_JKXX && listed(token_regions_jkxx_more, region));
}

// The versions the API holds for a converged function, after a write of the
// region that carries them.
void refresh_versions(dvapi_priv_database *port, uint32_t region) {
    // A region other than REGION_NIC_BOOT, REGION_MPI or REGION_EDC refreshes nothing here.
    if (region == REGION_NIC_BOOT) {
        dvapi_get_nic_bootcode_version(port->oshandle, port);
    } else if (region == REGION_MPI || region == REGION_EDC) {
        dvapi_query_adapter_versions(port->oshandle, port);
        dvapi_get_flash_mpi_edc_versions(port->oshandle, port);
    }
}

// What follows every region write: the driver's version refresh when the
// caller holds the reset back, else the activation the region asks for.
struct after_write_rules {
    // These regions get a driver version reset when the caller sets DisableReset; refresh_count is
    // the length of the list.
    const uint32_t *refresh_regions;
    size_t refresh_count;
    bool ex2; // activation and version refresh by the Ex2 rules
};
// The lists are consulted only when DisableReset is set. When the reset is allowed, the table
// entry's activate bits decide instead.
constexpr uint32_t refresh_ex2[] = {1, 2, 7, 9, 116, 151, 162, 164};
constexpr uint32_t refresh_ex[] = {1, 7};

// With DisableReset set, the write's own status is returned unchanged, and the version refresh of
// a listed region runs whether or not the write succeeded; a failed refresh is only traced.
// Otherwise a failed write returns at once. A successful write activates the region only when its
// entry has an activate bit and the family rule allows it. An activation failure becomes the
// call's status and skips the version refresh. A NULL entry never activates.
SD_UINT32 after_write(const char *call, int Device, dvapi_priv_database *port, SD_UINT16 DisableReset,
                      SD_UINT32 status, uint32_t Region, const INT_OPT_ROM_REGION *entry,
                      const after_write_rules &rules) {
    dv_family fam = family_of(port);
    if (DisableReset) {
        if (std::find(rules.refresh_regions, rules.refresh_regions + rules.refresh_count, Region) !=
            rules.refresh_regions + rules.refresh_count) {
            dvtrace2(DV_DBG_FLOW | DV_DBG_API, call, ": Updating versions in driver database");
            SD_UINT32 r = dvapi_reset_region(Device, port, DV_RESET_VERSIONS);
            if (r != SDERR_SUCCESS)
                trace_fail(call, ": version refresh failed, status=", r, 16);
        }
        return status;
    }
    if (status != SDERR_SUCCESS)
        return status;
    bool activate = entry && (entry->Region & DV_REGION_ACTIVATE_BITS);
    // Under the Ex2 rule, jgxx, wdxx, wfxx, wgxx and wbxx activate whenever the entry asks, while
    // jhxx and jkxx activate only outside online update mode. Under the older rule, only wdxx
    // activates.
    if (rules.ex2) {
        activate = activate &&
                   (is_family(port, {DV_FAM_JGXX, DV_FAM_WDXX, DV_FAM_WFXX, DV_FAM_WGXX, DV_FAM_WBXX}) ||
                    (is_family(port, {DV_FAM_JHXX, DV_FAM_JKXX}) && !dvapi_online_update_mode()));
    } else {
        activate = activate && fam == DV_FAM_WDXX;
    }
    if (activate)
        status = dvapi_reset_region(Device, port, Region);
    // The held versions are refreshed whether or not the region asked for activation.
    if (status == SDERR_SUCCESS && (!rules.ex2 || fam == DV_FAM_WDXX))
        refresh_versions(port, Region);
    return status;
}

// Reads a span of raw flash into a buffer of its own; the status of the read.
SD_UINT32 read_span(int Device, const dv_sector_span &span, std::vector<uint8_t> &out) {
    // The buffer is zero-filled to the span size first. The read then goes through the public
    // raw-offset call, so the handle is checked again.
    try {
        out.assign(span.size, 0);
    } catch (const std::bad_alloc &) {
        return SDERR_OUT_OF_MEMORY;
    }
    return SDGetOptionRomOffset(Device, 0, out.data(), span.size, span.start);
}

// The jkxx write of an NVRAM or VPD region that has a copy in the other set.
SD_UINT32 partner_write(const char *call, int Device, dvapi_priv_database *port, uint8_t *buf, uint32_t size,
                        const INT_OPT_ROM_REGION &want, uint32_t partner_code) {
    // The caller's buffer must be exactly the region's size, because partner->Size bytes are
    // copied out of it below and the match check requires both sizes to be equal.
    if (size != want.Size) {
        trace_fail(call, ": buffer does not cover the region, size=", size, 16);
        return SDERR_INVALID_REQUEST;
    }
    const INT_OPT_ROM_REGION *partner = dvapi_find_region(partner_code);
    if (!partner) {
        trace_fail(call, ": partner region not found=", partner_code, 16);
        return SDERR_INVALID_REQUEST;
    }
    uint32_t sector = 0;
    if (dvapi_get_flash_sector_size(port->oshandle, port, &sector) != 0) {
        trace_fail(call, ": flash sector size not known.");
        return SDERR_INVALID_REQUEST;
    }
    // A sector size of 0 from the driver falls back to 64 KiB.
    if (sector == 0)
        sector = DEFAULT_SECTOR;
    // Different spans would put the data beside the region and overwrite its neighbours.
    if (!dvapi_partner_spans_match(want, *partner, sector)) {
        trace_fail(call, ": partner region's span differs, partner=", partner_code, 16);
        return SDERR_INVALID_REQUEST;
    }
    // The sector-aligned neighbourhood is read from the partner's place, and the caller's bytes
    // are laid over the partner region inside it. The whole span is then written at the wanted
    // region's place. For example, with 64 KiB sectors, a partner with Beg 0x12000 and End 0x12FFF
    // gives a span starting at 0x10000 of size 0x10000, and the data goes in at offset 0x2000.
    dv_sector_span from, to;
    // Both spans were already computed successfully inside the match check, so their results are
    // not tested again here.
    dvapi_region_span(*partner, sector, from);
    dvapi_region_span(want, sector, to);
    std::vector<uint8_t> span;
    SD_UINT32 st = read_span(Device, from, span);
    if (st != SDERR_SUCCESS)
        return st;
    std::memcpy(span.data() + (partner->Beg - from.start), buf, partner->Size);
    // The write goes through SDUpdateOptionRomOffset, so it is read back like every other write.
    return SDUpdateOptionRomOffset(Device, 0, span.data(), to.size, to.start);
}

// The jfxx boot image, 512 KiB of which the second half copies the first. A
// layout whose boot region holds only the first half (the built-in one)
// keeps the copy in region 0x11: the image goes there as two region writes,
// each read back, so that neither runs past its region.
SD_UINT32 write_jfxx_image(dvapi_priv_database *port, uint8_t *buf, uint32_t size, uint32_t region) {
    // A region missing from the table, a region at least as large as the image, or any region
    // other than REGION_BOOT takes a single write.
    const INT_OPT_ROM_REGION *entry = dvapi_find_region(region);
    if (!entry || entry->Size >= size || region != REGION_BOOT)
        return update_optrom(port, buf, size, region, 0);
    const INT_OPT_ROM_REGION *copy = dvapi_find_region(REGION_BOOT_COPY);
    // The boot region must hold the first 256 KiB, and region 0x11 must hold the rest. For
    // example, a size of 0x80000 needs entry->Size >= 0x40000 and copy->Size >= 0x40000.
    if (entry->Size < JFXX_HALF || !copy || copy->Size < size - JFXX_HALF) {
        trace_fail("SDUpdateOptionRomCommon", ": no room for the boot image's copy, region size=", entry->Size, 16);
        return SDERR_INVALID_PARAMETER;
    }
    // The first half is written and read back before the second is attempted, so a failure here
    // leaves the copy region untouched.
    SD_UINT32 st = update_optrom(port, buf, JFXX_HALF, REGION_BOOT, 0);
    if (st != SDERR_SUCCESS)
        return st;
    return update_optrom(port, buf + JFXX_HALF, size - JFXX_HALF, REGION_BOOT_COPY, 0);
}

} // namespace

// ---- pieces ----

const INT_OPT_ROM_REGION *dvapi_find_region(uint32_t code) {
    // Only the low 16 bits of each entry's Region field are compared, and the first match wins.
    // The count is clamped to DV_LAYOUT_MAX_REGIONS, so NoOfRegions can never index past the
    // array.
    if (!pGlobalOptRomLayout)
        return nullptr;
    uint32_t n = std::min<uint32_t>(pGlobalOptRomLayout->NoOfRegions, DV_LAYOUT_MAX_REGIONS);
    for (uint32_t i = 0; i < n; ++i)
        if ((pGlobalOptRomLayout->Region[i].Region & 0xFFFF) == code)
            return &pGlobalOptRomLayout->Region[i];
    return nullptr;
}

// The pairs map both ways except for the shared targets: 86 and 213 both map to 273, which maps
// back to 213, and 87 and 215 both map to 275, which maps back to 215. Zero means the region has
// no partner.
uint32_t dvapi_partner_region(uint32_t region) {
    static constexpr struct {
        uint32_t region, partner;
    } partners[] = {
        {20, 268},  {21, 269},  {22, 270},  {23, 271},  {84, 272},  {85, 274},  {86, 273},
        {213, 273}, {87, 275},  {215, 275}, {268, 20},  {269, 21},  {270, 22},  {271, 23},
        {272, 84},  {273, 213}, {274, 85},  {275, 215},
    };
    for (const auto &p : partners)
        if (p.region == region)
            return p.partner;
    return 0;
}

// Widens [Beg, End] outward to whole sectors; sector must be a nonzero power of two. For example,
// Beg 0x12345, End 0x15FFF and sector 0x1000 give start 0x12000 and end 0x16000, so the size is
// 0x4000. The sums are done in 64 bits so an End near the top does not wrap, and a span above
// UINT32_MAX is refused.
bool dvapi_region_span(const INT_OPT_ROM_REGION &r, uint32_t sector, dv_sector_span &out) {
    if (sector == 0 || !std::has_single_bit(sector) || r.End < r.Beg)
        return false;
    uint64_t start = r.Beg & ~static_cast<uint64_t>(sector - 1);
    uint64_t end = (static_cast<uint64_t>(r.End) | (sector - 1)) + 1;
    if (end - start > UINT32_MAX)
        return false;
    out.start = static_cast<uint32_t>(start);
    out.size = static_cast<uint32_t>(end - start);
    return true;
}

// Beyond equal region sizes and equal span sizes, the region must sit at the same offset inside
// its span in both sets, have a nonzero size and end inside the span. Only then does a span read
// at one place and written at the other put the region on its own bytes.
bool dvapi_partner_spans_match(const INT_OPT_ROM_REGION &want, const INT_OPT_ROM_REGION &partner, uint32_t sector) {
    dv_sector_span w, p;
    if (!dvapi_region_span(want, sector, w) || !dvapi_region_span(partner, sector, p))
        return false;
    uint64_t at = partner.Beg - p.start;
    return want.Size == partner.Size && w.size == p.size && want.Beg - w.start == at && partner.Size != 0 &&
           at + partner.Size <= p.size;
}

// The last byte is left out of the sum, and the returned value makes the whole image sum to 0 mod
// 256. For example, if the other bytes sum to 0x37, the result is 0xC9. A sum of 0 gives 0 through
// the uint8_t cast, and an empty image gives 0.
uint8_t dvapi_rom_checksum_byte(std::span<const uint8_t> image) {
    if (image.empty())
        return 0;
    uint8_t sum = 0;
    for (uint8_t b : image.first(image.size() - 1))
        sum = static_cast<uint8_t>(sum + b);
    return static_cast<uint8_t>(0x100 - sum);
}

namespace {

// The boot-code defaults block starts kMarkerSkip bytes after the first byte of this tag.
constexpr uint8_t kMarker[] = {'M', 'E', 'T', 'R', 'C', ' '};
constexpr uint8_t kSvid[] = {'S', 'V', 'I', 'D'};
constexpr size_t kSvidAt = 28;
constexpr size_t kSvidIdAt = 32;
constexpr size_t kMarkerSkip = 2;
// In the current contents, the marker is searched only among starting offsets below this value.
constexpr size_t kCurrentMarkerLimit = 0x1FFFA;
constexpr int kMaxImages = 10;
// The PCI option ROM image length at byte 2 and the PCIR image length are both counted in 512-byte
// units.
constexpr size_t kRomBlock = 512;
constexpr size_t kPcirOffsetAt = 0x18;
constexpr size_t kPcirLengthAt = 0x10;
constexpr size_t kPcirCodeTypeAt = 0x14;
constexpr size_t kPcirIndicatorAt = 0x15;
constexpr uint8_t kCodeTypeX86 = 0;

// First place of the marker starting below `limit` and lying wholly in `hay`.
long find_marker(std::span<const uint8_t> hay, size_t limit) {
    // The search range ends at limit plus the marker length minus one, so a marker may start
    // anywhere below limit but only if it fits in hay. For example, limit 10 searches up to offset
    // 15, so the last possible start is 9.
    auto end = hay.begin() + static_cast<long>(std::min(hay.size(), limit + sizeof kMarker - 1));
    auto it = std::search(hay.begin(), end, std::begin(kMarker), std::end(kMarker));
    return it == end ? -1 : static_cast<long>(it - hay.begin());
}

// The PCI data structure of the image at `at`: its place, when the image has
// the 0x55 0xAA signature and the structure begins "PCIR" inside the buffer.
bool image_pcir(std::span<const uint8_t> b, size_t at, size_t &pcir) {
    // The 16-bit little-endian value at 0x18 is the PCIR offset relative to the image start, as in
    // the PCI option ROM layout.
    dv_byte_reader r(b);
    uint8_t s0 = 0, s1 = 0;
    uint16_t off = 0;
    if (!r.seek(at) || !r.u8(s0) || !r.u8(s1) || s0 != 0x55 || s1 != 0xAA || !r.seek(at + kPcirOffsetAt) ||
        !r.u16le(off))
        return false;
    std::span<const uint8_t> sig;
    if (!r.seek(at + off) || !r.view(4, sig) || std::memcmp(sig.data(), "PCIR", 4) != 0)
        return false;
    pcir = at + off;
    return true;
}

// The buffer must have room for the two ID bytes at 32..33 that follow the SVID tag at 28..31, so
// a match always has bytes to copy.
bool has_svid(std::span<const uint8_t> b) {
    return b.size() >= kSvidIdAt + 2 && std::memcmp(b.data() + kSvidAt, kSvid, sizeof kSvid) == 0;
}

} // namespace

// Returns -1 when the current contents do not begin with an x86 PCI image; otherwise it returns
// how many images in img it changed. It walks up to kMaxImages chained images. In each x86 image
// it copies the current ID bytes when both sides carry the SVID tag, copies the current defaults
// block in after the image's own marker, and recomputes that image's checksum byte.
int dvapi_preserve_bootcode(std::span<const uint8_t> cur, std::span<uint8_t> img, uint32_t block) {
    size_t cur_pcir = 0;
    if (!image_pcir(cur, 0, cur_pcir) || dv_at8(cur, cur_pcir + kPcirCodeTypeAt) != kCodeTypeX86)
        return -1;
    long cur_marker = find_marker(cur, kCurrentMarkerLimit);
    // The defaults block must lie inside the current contents to be carried.
    std::span<const uint8_t> defaults;
    if (cur_marker >= 0 && static_cast<size_t>(cur_marker) + kMarkerSkip + block <= cur.size())
        defaults = cur.subspan(static_cast<size_t>(cur_marker) + kMarkerSkip, block);
    bool cur_svid = has_svid(cur);

    int changed = 0;
    size_t at = 0;
    std::span<const uint8_t> view(img.data(), img.size());
    for (int n = 0; n < kMaxImages; ++n) {
        size_t pcir = 0;
        if (!image_pcir(view, at, pcir))
            break;
        // Byte 2 gives the image length in 512-byte units. An image that claims more than the rest
        // of the buffer is left unchanged, but the walk still moves on to the next image.
        size_t length = static_cast<size_t>(dv_at8(view, at + 2)) * kRomBlock;
        if (dv_at8(view, pcir + kPcirCodeTypeAt) == kCodeTypeX86 && length != 0 && length <= img.size() - at) {
            std::span<uint8_t> image = img.subspan(at, length);
            bool touched = false;
            // The ID bytes always come from the first image of the current contents, whichever
            // image of img is being changed.
            if (cur_svid && has_svid(image) &&
                std::memcmp(image.data() + kSvidIdAt, cur.data() + kSvidIdAt, 2) != 0) {
                std::memcpy(image.data() + kSvidIdAt, cur.data() + kSvidIdAt, 2);
                touched = true;
            }
            long m = find_marker(image, image.size());
            // A marker in the image but not in the current contents leaves the image's defaults as
            // they are, and nothing is traced.
            if (cur_marker >= 0 && m >= 0) {
                size_t to = static_cast<size_t>(m) + kMarkerSkip;
                // A block that does not fit either buffer leaves the image's own.
                if (!defaults.empty() && to + defaults.size() <= image.size()) {
                    std::memcpy(image.data() + to, defaults.data(), defaults.size());
                    touched = true;
                } else {
                    dvtrace(DV_DBG_ERR | DV_DBG_API,
                            "SDUpdateOptionRomCommon: defaults block does not fit, kept the image's own at ", at, 16);
                }
            }
            if (touched) {
                // Only a changed image gets a new checksum byte, so an untouched image keeps its
                // own last byte.
                image.back() = dvapi_rom_checksum_byte(image);
                ++changed;
            }
        }
        // Bit 7 of the PCI indicator byte marks the last image, and it is tested for skipped
        // images too.
        if (dv_at8(view, pcir + kPcirIndicatorAt) & 0x80)
            break;
        size_t next = static_cast<size_t>(dv_at16(view, pcir + kPcirLengthAt)) * kRomBlock;
        // The walk stops both when the chain points past the buffer and when it would land exactly
        // at its end.
        if (next == 0 || next >= img.size() - at)
            break;
        at += next;
    }
    return changed;
}

bool dvapi_is_jcxx(const dvapi_priv_database *port) {
    return port && port->phy_info && dv_id_in(dv_jcxx_vpd_ids, port->phy_info->device_id);
}

// ---- the transceiver firmware load's transport ----

int32_t dvapi_sfp_fw_load_ops(int handle, dvapi_priv_database *port, void *pbuf, uint32_t buf_size, uint32_t opt,
                              uint32_t subcmd, void *pinfo, uint32_t info_size, uint32_t *pext_stat) {
    // The driver has no ioctl form of this command.
    dvapi_feature_forms f;
    f.sysfs = [&] {
        return dvsysfs_sfp_fw_load_ops(handle, port, pbuf, buf_size, opt, subcmd, pinfo, info_size, pext_stat);
    };
    return dvapi_feature_cmd(dvapi_frame::O, handle, port,
                             dvapi_feature_ioctl("dvapi_sfp_fw_load_ops", 0, 0, nullptr, 0, nullptr, 0), pext_stat, f);
}

// Starts the load with one call, then polls with the query sub-command every 30 seconds until it
// reports done. An in-progress answer is retried up to 5 times, so there are at most six polls and
// about 180 seconds of sleep. Once the start has succeeded, pRetData is filled from the last
// query's mailboxes on every path, even when the final poll failed.
SD_UINT32 dvapi_sfp_fw_load(dvapi_priv_database *port, uint8_t *pBuffer, uint32_t BufferSize, uint32_t Options,
                            SFP_FW_LOAD_INFO *pRetData) {
    const char *call = "SDLoadSFPFirmware";
    uint32_t ext = DV_EXT_OK;
    // A failed step with extended status 0 is still a failure (never 0).
    auto load_status = [](int32_t rc, uint32_t e, int err) {
        // The in-progress code maps to a load failure too, so a load still running after the
        // retries are used up is reported as SDERR_SFP_LOAD_FAILED.
        if (e == DV_EXT_FAILED || e == SFP_EXT_IN_PROGRESS)
            return SDERR_SFP_LOAD_FAILED;
        return outcome(rc, e, err);
    };
    dva_sfp_fw_load_info info{};
    errno = 0;
    int32_t rc = dvapi_sfp_fw_load_ops(port->oshandle, port, pBuffer, BufferSize, Options, SFP_LOAD_START, &info,
                                       sizeof info, &ext);
    if (rc != 0 || ext != DV_EXT_OK) {
        trace_fail(call, ": sfp fw load failed, ext status=", ext, 10);
        return load_status(rc, ext, errno);
    }
    SD_UINT32 status = SDERR_SUCCESS;
    for (int retries = 0;;) {
        dv_os->sleep(SFP_POLL_SECONDS);
        // info and ext are cleared before each poll so that an earlier poll's mailboxes never pass
        // for this one's.
        info = {};
        ext = DV_EXT_OK;
        errno = 0;
        rc = dvapi_sfp_fw_load_ops(port->oshandle, port, pBuffer, BufferSize, Options, SFP_LOAD_QUERY, &info,
                                   sizeof info, &ext);
        if (rc == 0 && ext == DV_EXT_OK)
            break;
        if (ext == SFP_EXT_IN_PROGRESS && retries < SFP_BUSY_RETRIES) {
            ++retries;
            continue;
        }
        trace_fail(call, ": sfp fw result failed.");
        status = load_status(rc, ext, errno);
        break;
    }
    pRetData->Mbx1 = info.mbx1;
    pRetData->Mbx2 = info.mbx2;
    pRetData->SFPOriFWVer = info.mbx3;
    pRetData->SFPUpdFWVer = info.mbx4;
    return status;
}

// ---- public calls ----

SD_UINT32 SDGetOptionRomOffset(int Device, SD_UINT16, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Offset) {
    // A raw read accepts a virtual port, unlike the raw write, and Offset goes to the driver as
    // given.
    const char *call = "SDGetOptionRomOffset";
    trace_entry(call);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, false, &st);
    if (!port)
        return leave(call, st);
    if (!pBuffer || BufferSize == 0)
        return leave(call, SDERR_INVALID_PARAMETER);
    return leave(call, read_optrom(port, pBuffer, BufferSize, DV_REGION_RAW, Offset));
}

// A raw write refuses virtual ports and is read back through update_optrom before success is
// returned.
SD_UINT32 SDUpdateOptionRomOffset(int Device, SD_UINT16, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Offset) {
    const char *call = "SDUpdateOptionRomOffset";
    trace_entry(call);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, true, &st);
    if (!port)
        return leave(call, st);
    if (!pBuffer || BufferSize == 0)
        return leave(call, SDERR_INVALID_PARAMETER);
    return leave(call, update_optrom(port, pBuffer, BufferSize, DV_REGION_RAW, Offset));
}

// The read goes through the parent port when sysfs is in use, the port is virtual with a parent,
// and its device ID is in the flash-layout set or the jdxx parent-read list. For
// DV_REGION_NVRAM_EXP on a DV_REGION24_BOARD board, a failed read is retried with
// dvapi_read_nvram_exp_edc, on the parent for a virtual port, and that result replaces the first.
SD_UINT32 SDGetOptionRomEx(int Device, SD_UINT16, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Region) {
    const char *call = "SDGetOptionRomEx";
    trace_entry(call);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, false, &st);
    if (!port)
        return leave(call, st);
    st = SDGetOptionRomLayout(Device, 0, nullptr);
    if (st != SDERR_SUCCESS)
        return leave(call, st);
    if (!pBuffer || BufferSize == 0)
        return leave(call, SDERR_INVALID_PARAMETER);
    bool sysfs = port->features & DV_FEAT_SYSFS;
    uint16_t id = port->phy_info ? port->phy_info->device_id : 0;
    dvapi_priv_database *via = port;
    if (sysfs && port->interface_type == DV_PORT_VIRTUAL && port->parent &&
        (dv_id_in_set(DV_SET_FLASH_LAYOUT, id) || dv_id_in(dv_jdxx_parent_read_ids, id)))
        via = port->parent;
    st = read_optrom(via, pBuffer, BufferSize, Region, 0);
    if (st != SDERR_SUCCESS && Region == DV_REGION_NVRAM_EXP && sysfs && port->phy_info &&
        dv_board_is(DV_REGION24_BOARD, port->phy_info->ssvendor_id, port->phy_info->ssdevice_id)) {
        dvapi_priv_database *exp_via = port->interface_type == DV_PORT_VIRTUAL && port->parent ? port->parent : port;
        uint32_t ext = DV_EXT_OK;
        errno = 0;
        int32_t rc = dvapi_read_nvram_exp_edc(exp_via->oshandle, exp_via, pBuffer, BufferSize, Region, 0, &ext);
        st = outcome(rc, ext, errno);
    }
    return leave(call, st);
}

// Reads region 0 into a buffer of at least 0x20000 bytes; the buffer size, not the image size,
// sets how much is read.
SD_UINT32 SDGetOptionRom(int Device, SD_UINT16, SD_PUINT8 pBuffer, SD_UINT32 BufferSize) {
    const char *call = "SDGetOptionRom";
    trace_entry(call);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, false, &st);
    if (!port)
        return leave(call, st);
    if (!pBuffer || BufferSize < MIN_OPTION_ROM)
        return leave(call, SDERR_INVALID_PARAMETER);
    st = SDGetOptionRomLayout(Device, 0, nullptr);
    if (st != SDERR_SUCCESS)
        return leave(call, st);
    return leave(call, read_optrom(port, pBuffer, BufferSize, REGION_WHOLE_IMAGE, 0));
}

// Checks only the buffer and the port, then makes a read-back write at offset 0 with no boot-code
// or VPD handling.
SD_UINT32 SDUpdateOptionRomCommonEx2(int, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region, SD_UINT32,
                                     dvapi_priv_database *port) {
    if (!pBuffer || !port)
        return SDERR_INVALID_PARAMETER;
    return update_optrom(port, pBuffer, BufferSize, region, 0);
}

// Modifies the caller's buffer in place. It reads the region's current contents at the caller's
// size, carries the defaults and ID bytes across, adds the jcxx VPD image and mirrors the jfxx
// boot half, then writes. For the large-defaults families it finally stamps the versions into the
// board VPD and saves it.
SD_UINT32 SDUpdateOptionRomCommon(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 region, SD_UINT32,
                                  dvapi_priv_database *port) {
    const char *call = "SDUpdateOptionRomCommon";
    if (!pBuffer || !port)
        return SDERR_INVALID_PARAMETER;
    std::vector<uint8_t> cur;
    try {
        cur.assign(BufferSize, 0);
    } catch (const std::bad_alloc &) {
        return SDERR_OUT_OF_MEMORY;
    }
    SD_UINT32 st = read_optrom(port, cur.data(), BufferSize, region, 0);
    if (st != SDERR_SUCCESS) {
        trace_fail(call, ": reading the current contents failed, status=", st, 16);
        return st;
    }
    bool large_defaults =
        is_family(port, {DV_FAM_JDXX, DV_FAM_JFXX, DV_FAM_JGXX, DV_FAM_WDXX, DV_FAM_JHXX, DV_FAM_JKXX});
    std::span<uint8_t> image(pBuffer, BufferSize);
    // Large-defaults families carry a 512-byte block and the others 256 bytes. A negative result
    // only means the current contents have no x86 image, and the write still goes on.
    if (dvapi_preserve_bootcode(cur, image, large_defaults ? 512 : 256) < 0)
        dvtrace2(DV_DBG_FLOW | DV_DBG_API, call, ": BIOS not found, nothing to preserve.");

    if (dvapi_is_jcxx(port)) {
        // have equals BufferSize because cur was sized to it. The VPD image found in the current
        // contents goes to dvapi_add_vpd_image from where it was found to the end of that read.
        const uint32_t have = std::min<uint32_t>(BufferSize, static_cast<uint32_t>(cur.size()));
        uint32_t at = 0;
        if (dvapi_find_vpd_image(cur.data(), have, &at) == 1 && at < have)
            dvapi_add_vpd_image(pBuffer, BufferSize, cur.data() + at, have - at);
    }

    // jfxx keeps two copies of its boot image: the second 256 KiB mirror the first.
    std::vector<uint8_t> mirrored;
    uint8_t *out = pBuffer;
    uint32_t out_size = BufferSize;
    const bool jfxx_boot = family_of(port) == DV_FAM_JFXX && (region == DV_REGION_WHOLE || region == REGION_BOOT);
    if (jfxx_boot) {
        // For example, a 0x40000-byte image is copied into a 0x80000 buffer of 0xFF, and then its
        // first half is copied over the second so both halves match. An image of 0x80000 bytes or
        // more is mirrored in the caller's buffer itself.
        if (BufferSize < JFXX_IMAGE) {
            try {
                mirrored.assign(JFXX_IMAGE, 0xFF); // erased flash beyond a short image
            } catch (const std::bad_alloc &) {
                return SDERR_OUT_OF_MEMORY;
            }
            std::copy(pBuffer, pBuffer + BufferSize, mirrored.begin());
            out = mirrored.data();
            out_size = JFXX_IMAGE;
        }
        std::memcpy(out + JFXX_HALF, out, JFXX_HALF);
    }

    // write_jfxx_image splits the write only for REGION_BOOT, so a DV_REGION_WHOLE write there is
    // still one mirrored write.
    st = jfxx_boot ? write_jfxx_image(port, out, out_size, region) : update_optrom(port, out, out_size, region, 0);
    if (st != SDERR_SUCCESS) {
        trace_fail(call, ": write failed, status=", st, 16);
        return st;
    }

    if (!large_defaults)
        return SDERR_SUCCESS;
    // The board's VPD carries the versions of what was just written.
    // It is read until two reads agree: a byte misread here would be
    // stamped and saved for good.
    uint8_t vpd[VPD_BYTES] = {}, again[VPD_BYTES] = {};
    uint32_t vpd_size = sizeof vpd;
    st = SDGetVpd(Device, 0, vpd, &vpd_size);
    // Makes at most three comparisons, with the newer read becoming the reference after each
    // mismatch, and fails on a third mismatch. For example, reads A, B, B pass at the second
    // comparison.
    for (int reads = 1; st == SDERR_SUCCESS; ++reads) {
        uint32_t again_size = sizeof again;
        st = SDGetVpd(Device, 0, again, &again_size);
        const bool same =
            again_size == vpd_size && std::memcmp(vpd, again, std::min<uint32_t>(vpd_size, sizeof vpd)) == 0;
        if (st != SDERR_SUCCESS || same)
            break;
        if (reads == 3) {
            trace_fail(call, ": the VPD reads disagree.");
            return SDERR_VPD_UPDATE;
        }
        std::memcpy(vpd, again, sizeof vpd);
        vpd_size = again_size;
    }
    if (st != SDERR_SUCCESS) {
        trace_fail(call, ": reading the VPD failed, status=", st, 16);
        return st;
    }
    vpd_size = std::min<uint32_t>(vpd_size, sizeof vpd);
    // The versions of the image just written go into the VPD copy, which is then saved. The FRU
    // step runs only when the save succeeded, and its failures are traced without changing the
    // result.
    if (dvapi_update_nv_vpd_version(out, out_size, vpd, vpd_size, region) != 0) {
        trace_fail(call, ": VPD version update failed.");
        return SDERR_VPD_UPDATE;
    }
    st = SDjdxxSaveVpd(Device, vpd, vpd_size);
    if (st == SDERR_SUCCESS && port->phy_info &&
        dv_board_is(DV_FRU_VERSION_BOARD, port->phy_info->ssvendor_id, port->phy_info->ssdevice_id)) {
        uint32_t ext = DV_EXT_OK;
        if (dvapi_fill_and_update_fru_versions(port->oshandle, port, out, out_size, region, &ext) != 0 ||
            ext != DV_EXT_OK)
            trace_fail(call, ": fru version update failed, skipping fru status register update.");
        else if (region == 1) {
            // The FRU status register is pulsed only for region 1, and only after the FRU versions
            // were updated.
            if (dvapi_pulse_fru_status(port->oshandle, port, &ext) != 0 || ext != DV_EXT_OK)
                trace_fail(call, ": skipping fru status register update.");
        }
    }
    return st;
}

namespace {

// What both region writers check first: handle, physical port (and, for the
// older writer, a family it serves), the table reload, the region's size and
// code. A nonzero result ends the call with it; a region the table lacks
// leaves *pentry NULL and the writer goes on to its after-write step.
SD_UINT32 writer_checks(const char *call, int Device, SD_UINT32 Region, SD_UINT32 BufferSize, bool older,
                        dvapi_priv_database **pport, const INT_OPT_ROM_REGION **pentry) {
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, true, &st);
    *pport = port;
    *pentry = nullptr;
    if (!port)
        return st;
    if (older && is_family(port, {DV_FAM_WFXX, DV_FAM_WBXX})) {
        trace_fail(call, ": Card not supported.");
        return SDERR_NOT_SUPPORTED;
    }
    st = SDGetOptionRomLayout(Device, 0, nullptr);
    if (st != SDERR_SUCCESS)
        return st;
    const INT_OPT_ROM_REGION *entry = dvapi_find_region(Region);
    if (!entry) {
        trace_fail(call, ": region not in the table=", Region, 16);
        // Returning success with *pentry NULL makes the writers report SDERR_INVALID_PARAMETER
        // after after_write has run, so with DisableReset a listed region still gets its version
        // refresh.
        return SDERR_SUCCESS;
    }
    if (entry->Size < BufferSize) {
        trace_fail(call, ": buffer larger than the region, size=", entry->Size, 16);
        return SDERR_OPTROM_TOO_BIG;
    }
    // Region 0 is refused here, after its size check, because SDUpdateOptionRom writes the whole
    // image instead.
    if (Region == REGION_WHOLE_IMAGE)
        return SDERR_OPTROM_INVALID_REGION;
    *pentry = entry;
    return SDERR_SUCCESS;
}

} // namespace

// While an online update runs, a jhxx or jkxx token region needs the flash-update token, and a
// nonzero dvapi_is_fut_exist refuses the write. A jkxx region with a partner returns straight from
// partner_write and skips after_write, so it is neither activated nor refreshed.
SD_UINT32 SDUpdateOptionRomEx2(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                               SD_UINT32 Region) {
    const char *call = "SDUpdateOptionRomEx2";
    trace_entry(call);
    dvapi_priv_database *port = nullptr;
    const INT_OPT_ROM_REGION *entry = nullptr;
    SD_UINT32 st = writer_checks(call, Device, Region, BufferSize, false, &port, &entry);
    if (st != SDERR_SUCCESS)
        return leave(call, st);
    if (!entry) {
        st = SDERR_INVALID_PARAMETER;
    } else {
        dv_family fam = family_of(port);
        if (dvapi_online_update_mode() && needs_token(fam, Region) && dvapi_is_fut_exist(port) != 0) {
            trace_fail(call, ": Flash update token not set");
            return leave(call, SDERR_TOKEN_NOT_SET);
        }
        uint32_t partner = fam == DV_FAM_JKXX ? dvapi_partner_region(Region) : 0;
        if (partner)
            // The partner path writes the other set's neighbourhood and activates nothing.
            return leave(call, partner_write(call, Device, port, pBuffer, BufferSize, *entry, partner));
        st = SDUpdateOptionRomCommonEx2(Device, pBuffer, BufferSize, Region, 0, port);
    }
    static constexpr after_write_rules rules{refresh_ex2, std::size(refresh_ex2), true};
    return leave(call, after_write(call, Device, port, DisableReset, st, Region, entry, rules));
}

// Regions 19, 41 to 46, 64, 65, 69 to 71 and 164 take the plain read-back write. Regions 1 to 7,
// the whole-image code, and the raw code on jkxx take SDUpdateOptionRomCommon. Any other region is
// refused but still passes through after_write.
SD_UINT32 SDUpdateOptionRomEx(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                              SD_UINT32 Region) {
    const char *call = "SDUpdateOptionRomEx";
    trace_entry(call);
    dvapi_priv_database *port = nullptr;
    const INT_OPT_ROM_REGION *entry = nullptr;
    SD_UINT32 st = writer_checks(call, Device, Region, BufferSize, true, &port, &entry);
    if (st != SDERR_SUCCESS)
        return leave(call, st);
    if (!entry) {
        st = SDERR_INVALID_PARAMETER;
    } else if (Region == 19 || (Region >= 41 && Region <= 46) || Region == 64 || Region == 65 ||
               (Region >= 69 && Region <= 71) || Region == 164) {
        st = SDUpdateOptionRomCommonEx2(Device, pBuffer, BufferSize, Region, 0, port);
    } else if ((Region >= 1 && Region <= 7) || Region == DV_REGION_WHOLE ||
               (Region == DV_REGION_RAW && family_of(port) == DV_FAM_JKXX)) {
        st = SDUpdateOptionRomCommon(Device, pBuffer, BufferSize, Region, 0, port);
    } else {
        trace_fail(call, ": region not written by this call=", Region, 16);
        st = SDERR_INVALID_PARAMETER;
    }
    static constexpr after_write_rules rules{refresh_ex, std::size(refresh_ex), false};
    return leave(call, after_write(call, Device, port, DisableReset, st, Region, entry, rules));
}

// Writes region 0 through SDUpdateOptionRomCommon with no after_write step, so nothing is
// activated or refreshed here.
SD_UINT32 SDUpdateOptionRom(int Device, SD_PUINT8 pBuffer, SD_UINT32 BufferSize) {
    const char *call = "SDUpdateOptionRom";
    trace_entry(call);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, true, &st);
    if (!port)
        return leave(call, st);
    if (BufferSize < MIN_OPTION_ROM) {
        dvtrace2(DV_DBG_ERR | DV_DBG_API, call, ": ERROR BufferSize=", BufferSize, 10);
        dvtrace(DV_DBG_ERR | DV_DBG_API, " expecting minimum size=", MIN_OPTION_ROM, 10);
        return leave(call, SDERR_INVALID_PARAMETER);
    }
    if (is_family(port, {DV_FAM_WFXX, DV_FAM_WBXX})) {
        trace_fail(call, ": Card not supported.");
        return leave(call, SDERR_NOT_SUPPORTED);
    }
    st = SDGetOptionRomLayout(Device, 0, nullptr);
    if (st != SDERR_SUCCESS)
        return leave(call, st);
    return leave(call, SDUpdateOptionRomCommon(Device, pBuffer, BufferSize, REGION_WHOLE_IMAGE, 0, port));
}

// Only jkxx with transceiver vendor code 2 and Options whose low three bits equal 1 goes on to the
// load.
SD_UINT32 SDLoadSFPFirmware(int Device, SD_UINT16, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Options,
                            PSFP_FW_LOAD_INFO pRetData) {
    const char *call = "SDLoadSFPFirmware";
    trace_entry(call);
    if (!pBuffer || BufferSize == 0 || !pRetData)
        return leave(call, SDERR_INVALID_PARAMETER);
    SD_UINT32 st = SDERR_SUCCESS;
    dvapi_priv_database *port = call_port(call, Device, false, &st);
    if (!port)
        return leave(call, st);
    if (family_of(port) != DV_FAM_JKXX) {
        trace_fail(call, ": Card not supported.");
        return leave(call, SDERR_NOT_SUPPORTED);
    }
    uint8_t vendor = 0;
    uint32_t ext = DV_EXT_OK;
    // A failed vendor query is traced but not returned; the vendor check that follows decides
    // whether the load goes on.
    if (dvapi_get_sfp_vendor(port->oshandle, port, &vendor, &ext) != 0 || ext != DV_EXT_OK)
        trace_fail(call, ": get sfp vendor failed.");
    if (vendor != SFP_VENDOR_LOADABLE) {
        trace_fail(call, ": sfp vendor not supported.");
        return leave(call, SDERR_SFP_VENDOR);
    }
    if ((Options & 7) != 1) {
        trace_fail(call, ": sfp vendor mismatch.");
        return leave(call, SDERR_SFP_VENDOR);
    }
    return leave(call, dvapi_sfp_fw_load(port, pBuffer, BufferSize, Options, pRetData));
}
