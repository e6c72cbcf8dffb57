// Firmware-area templates: validation and write compile, the firmware preload
// table step, and the serdes table versions and updates.
#include "common/src/templates/fwtable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/core/core_trc.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/display.h"
#include "common/src/shell/flashctl.h"
#include "common/src/shell/hbaident.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/output.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/shellutil.h"
#include "common/src/shell/updateall.h"
#include "common/src/shell/userrequest.h"
#include "common/src/templates/tmpldata.h"
#include "common/src/templates/tmplport.h"
#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_nvram.h"
#include "sdmapi/dv_sderr.h"

namespace {

// Status returned when a TRC type's serdes table has no version bytes, and also by
// UpdateSerdesTableFromDatFile for an adapter isAdapterSupported rejects; print_serdes_result
// shows it as an unsupported option.
constexpr int32_t kNoVersionBytes = 7;
constexpr uint32_t kKeepFrom = 148; // TRC type 15 keeps the adapter's bytes 148-163
// With kKeepFrom this spans bytes 148 through 163: 148 + 16 = 164 is the first byte not kept.
constexpr uint32_t kKeepBytes = 16;
// Offsets at which a serdes signature row may stand: 2048 for TRC types 21 and 24, 0x1200 or
// 0xFFFC for the other types with a serdes part.
constexpr uint32_t kSerdesSig2048 = 2048;
constexpr uint32_t kSerdesSig1200 = 0x1200;
constexpr uint32_t kSerdesSigFFFC = 0xFFFC;

using SigTest = int32_t (*)(uint32_t);

// The preload signature test of a TRC type, or null.
SigTest preload_test(int32_t trc) {
    // Types 21 and 24 share one test. Any type not listed, such as 17, gets null, and callers then
    // treat its table as never signed.
    switch (trc) {
    case 12: return isFirmwarePreloadFCImage;
    case 15: return isFirmwarePreloadFCoEImage;
    case 21:
    case 24: return isVarnoFirmwarePreloadImage;
    case 25: return isTolvaFirmwarePreloadImage;
    case 27: return isGreskFirmwarePreloadImage;
    default: return nullptr;
    }
}

// The serdes part's signature test of an FC board config region, or null.
SigTest serdes_signature_test(int32_t trc) {
    // Types 12 and 15 are absent because their serdes table has a region of its own, so they have
    // no serdes part inside a board config and get null.
    switch (trc) {
    case 21:
    case 24: return isSerdesImage;
    case 25: return isTolvaSerdesImage;
    case 27: return isGreskSerdesImage;
    default: return nullptr;
    }
}

// The serdes signature row of an FC board config region: whether a row at
// offset counts, and its test.
SigTest serdes_part_test(int32_t trc, uint32_t offset) {
    // Example: TRC type 25 with a row at 0x1200 yields isTolvaSerdesImage, while the same row
    // under type 21 yields null, since only offset 2048 counts there. A type with no serdes test
    // gets null even at a counting offset.
    const bool at = (trc == 21 || trc == 24) ? offset == kSerdesSig2048
                                             : offset == kSerdesSig1200 || offset == kSerdesSigFFFC;
    return at ? serdes_signature_test(trc) : nullptr;
}

// A row holding the serdes signature where no serdes signature belongs: the
// rows before it moved it off the part's start, which then lacks it. 15, with
// the reason set.
int32_t refuse_misplaced_serdes_signature(tmpl_rows &rows, tmpl_row &row, int32_t trc, uint32_t value) {
    const SigTest test = serdes_signature_test(trc);
    // Passes the row when the type has no serdes test, when the row sits at a counting offset
    // (where the part's own test applies), or when the value is not a serdes signature. Only a
    // serdes signature found elsewhere is refused.
    if (!test || serdes_part_test(trc, row.offset) || test(value) != 1) return TMPL_OK;
    return rows.refuse(row, TMPL_INVALID, "serdes signature row not at the serdes part's start");
}

// The write compile with what the preload write needs to recompute the checksum.
int32_t fw_area_compile(SDMDevice *pDevice, const char *path, uint8_t *image, int32_t size, uint32_t region,
                        uint32_t *checksumAt, uint32_t *end) {
    // A missing port gives TMPL_NO_PORT before any argument check, so it wins over a missing file
    // or buffer.
    if (!pDevice) return TMPL_NO_PORT;
    if (!path || !image || size <= 0) return TMPL_OPEN;
    tmpl_rows rows;
    rows.id = tmpl_identity_of(pDevice);
    rows.substitute = true;
    const bool preload = region == FW_PRELOAD_REGION || region == FW_PRELOAD_REGION_SECONDARY;
    // Device wildcards are allowed except for the serdes region; unlike ValidateFirmwareDataFile,
    // vendor wildcards are not set here.
    rows.wildcard_device = region != SERDES_REGION;
    const SigTest test = preload_test(rows.id.trc);
    // For types 12 and 15 each signature row decides anew, so the last one wins. The other types
    // keep their first passing row, as the rule below shows.
    const bool every_row = rows.id.trc == 12 || rows.id.trc == 15;
    bool matched = false;
    uint32_t sigLine = 0, headLine = 0;
    uint8_t word[4] = {};
    tmpl_row_rule rule = [&](tmpl_row &row) -> int32_t {
        // Records the last byte of any row starting at offsets 0 to 3, so a table whose head is
        // built from byte rows instead of a signature row can still be checked after the compile.
        if (row.offset < 4 && !row.bytes.empty()) word[row.offset] = row.bytes.back();
        // Remembered so that a failed head check can point at the row that wrote offset 0.
        if (row.offset == 0 && !row.bytes.empty()) headLine = row.line;
        // A non-negative value means the shared row handling settled the row, whether it accepted
        // or refused it, and ends it here. A negative one leaves the row to the signature logic
        // below.
        const int32_t st = rows.common(row);
        if (st >= 0) return st;
        if (tmpl_key_of(row) != FA_SIGNATURE) return TMPL_OK;
        // A narrower row cannot hold a 32-bit signature, so it is refused before tmpl_row32 reads
        // it.
        if (int32_t w = tmpl_need_width(row, 32, "signature row narrower than 32 bits")) return w;
        const uint32_t v = tmpl_row32(row);
        sigLine = row.line;
        if (preload) {
            // Types 12 and 15 take every row's verdict; the others keep the first match.
            if (test && (every_row || !matched)) matched = test(v) == 1;
        } else if (region == SERDES_REGION) {
            // For the serdes region every signature row must pass, and one failure refuses the
            // whole template.
            if (!isSerdesImage(v)) return rows.refuse(row, TMPL_SIGNATURE, "not the serdes table signature");
            matched = true;
        }
        return TMPL_OK;
    };
    tmpl_compile_in in;
    in.path = path;
    in.twin = tmpl_twin::fw_area;
    in.probe_size = static_cast<uint32_t>(size);
    tmpl_compile_out out;
    const std::span<uint8_t> img(image, static_cast<size_t>(size));
    int32_t st = tmpl_compile(in, img, rule, &out);
    // A failed compile returns before any checksum is written, leaving the image partly compiled.
    if (st != TMPL_OK) return st;
    if (preload) {
        // Without a checksum row the sum would land on offset 0, over the signature.
        if (!rows.has_checksum) {
            tmpl_report(path, out.lines, "no checksum row");
            return TMPL_INVALID;
        }
        // The checksum word is zeroed first so its old contents do not enter the sum. The sum
        // covers the image from offset 0 up to the compile's end as rounded by tmpl_round_word,
        // and is stored back at the checksum row's offset.
        tmpl_zero_word(std::span<uint8_t>(image, img.size()), rows.checksum_at);
        const uint32_t sum = Compute32BitsChecksum(image, tmpl_round_word(out.end, img.size()));
        tmpl_store_word(std::span<uint8_t>(image, img.size()), rows.checksum_at, sum);
    }
    // Both out values are written once the compile and checksum steps succeed, even if the
    // signature checks below then refuse the template.
    if (checksumAt) *checksumAt = rows.checksum_at;
    if (end) *end = out.end;
    // No signature row passed, so this falls back to the four head bytes gathered from rows at
    // offsets 0 to 3, read little-endian. Only the primary preload region and the serdes region
    // accept this fallback; the secondary preload region and every other region are refused.
    if (!matched) {
        dv_byte_reader r(std::span<const uint8_t>(word, 4));
        uint32_t w = 0;
        r.u32le(w);
        if (region == FW_PRELOAD_REGION && test && test(w)) {
            ZELKLogMessage(ZELK_MSG_DEBUG, "updateFwAreaBuffer: Alternate file signature OK");
        } else if (region == SERDES_REGION && isSerdesImage(w)) {
            // The serdes region returns here and skips the head check, which applies to preload
            // regions only.
            return TMPL_OK;
        } else {
            ZELKLogMessage(ZELK_MSG_DEBUG, "updateFwAreaBuffer: Incorrect file signature!");
            tmpl_report(path, sigLine ? sigLine : out.lines, sigLine ? "wrong signature" : "no signature row");
            return TMPL_SIGNATURE;
        }
    }
    // A signature row that passed is not enough: a row before it (a checksum
    // row at offset 0) moves it off the table's head, and the adapter then
    // reads the table as torn.
    if (preload) {
        // Reads the sealed image itself, so a checksum stored at offset 0 shows up here as a head
        // that fails the signature test.
        dv_byte_reader r(std::span<const uint8_t>(image, img.size()));
        uint32_t head = 0;
        // A type without a preload test can never pass this check, so its preload template is
        // always refused.
        if (!r.u32le(head) || !test || test(head) != 1) {
            tmpl_report(path, headLine ? headLine : out.lines, "the table does not start with its signature");
            return TMPL_INVALID;
        }
    }
    return TMPL_OK;
}

// Reads a region into g_ptrOptionROMData: 0 or a status; the buffer is the caller's to release.
int32_t read_region_buffer(SDMDevice *pDevice, uint32_t region) {
    uint32_t size = 0;
    // A size failure is returned as it is, before anything is allocated.
    int32_t st = GetOptionROMRegionSize(pDevice, region, &size);
    if (st != 0) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "GetOptionROMRegionSize(0x%x) failed (%d)", region, st);
        return st;
    }
    uint8_t *buf = AllocOptionRomRegionBuffer(size);
    // Nothing was allocated on this path.
    if (!buf) return TMPL_MEMORY;
    uint32_t got = 0;
    // The read status is returned, and the buffer stays allocated on success and failure alike.
    // This is why GetFwPreloadVersionFromAdapter releases it on every path.
    return ReadRegionUntilStable(pDevice, buf, region, &got, size);
}

// ---- Firmware preload.
struct PreloadRow {
    // TRC type the row applies to, as looked up by preload_row.
    int32_t trc;
    // Payload file name handed to FindMatchingPayloadFile in the all-ports update.
    const char *file;
    uint32_t image_size; // 0: no version bytes
    // Byte offsets of the major, minor and sub version bytes in the table image. For type 21 the
    // major is byte 7, the minor byte 6 and the sub byte 5.
    uint32_t major, minor, sub;
    // Offset of the little-endian subsystem vendor ID, read from the adapter's copy only.
    // device_at follows the same rule for the device ID.
    int64_t vendor_at;   // -1: none
    int64_t device_at;
};

// Types 21 and 24 share one file and layout. Type 17 has a file name but image_size 0, so the
// all-ports update skips it and the version reads return early.
const PreloadRow kPreloadRows[] = {
    {12, "fwarea.dat", 0x10000, 26, 25, 24, -1, -1},
    {15, "fwareawb.dat", 0x40000, 50, 49, 48, -1, -1},
    {17, "fwareawf.dat", 0, 0, 0, 0, -1, -1},
    {21, "FWAwgxxB.DAT", 0x40000, 7, 6, 5, 10744, 10746},
    {24, "FWAwgxxB.DAT", 0x40000, 7, 6, 5, 10744, 10746},
    {25, "ZjhFWA.dat", 0x40000, 7, 6, 5, 16, 18},
    {27, "ZjkFWA.dat", 0x40000, 7, 6, 5, -1, -1},
};

const PreloadRow *preload_row(int32_t trc) {
    // Linear search in which the first row of a type wins; an unlisted type gives null.
    for (const PreloadRow &r : kPreloadRows)
        if (r.trc == trc) return &r;
    return nullptr;
}

// Version record shared by every preload step. preload_record creates it on first need, the
// adapter and file reads fill it, and FreeFwPreloadVersion releases it, so values left by one port
// remain until they are overwritten.
std::unique_ptr<FwPreloadVersion> g_fwPreloadVersion;
// Whether the adapter's table read last carried its signature: a table
// without one (torn, or never written) counts as older than any template.
bool g_adapterTableSigned = false;

// The region a preload write goes to: 0 or 36 when a TRC type 27 adapter's
// active image set is not known.
int32_t preload_region(SDMDevice *pDevice, uint32_t *region) {
    *region = FW_PRELOAD_REGION;
    // Every TRC type other than 27 always writes the primary preload region.
    if (CoreGetTRCType(pDevice) != 27) return 0;
    SD_ACTIVE_REGIONS active{};
    // Only an active set of 1 or 2 is accepted. A failed query or any other value returns
    // FWT_REGION_UNKNOWN and leaves region at the primary one.
    if (CoreGetActiveRegions(pDevice, &active) != 0 || (active.ActiveGlobalRegions != 1 && active.ActiveGlobalRegions != 2)) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "Active image set of HBA %d not known", pDevice->DeviceNumber);
        return FWT_REGION_UNKNOWN;
    }
    // Set 2 selects the secondary preload region, while set 1 keeps the primary.
    if (active.ActiveGlobalRegions == 2) *region = FW_PRELOAD_REGION_SECONDARY;
    return 0;
}

// The line of a failed validation or compile of the preload write.
void print_template_failure(const SDMDevice *d, int32_t st, const char *path, const std::string &model) {
    const auto n = static_cast<int32_t>(d->DeviceNumber);
    // Statuses not listed, including file read errors, fall to the read-error line. TMPL_SIGNATURE
    // and FWT_MAJOR_REFUSED share the wrong-file line.
    switch (st) {
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); break;
    case TMPL_OPEN: scfxPrint("Cannot open default/template file!"); break;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); break;
    case TMPL_CHECKSUM:
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", path); break;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", path); break;
    case TMPL_ZERO_CHECKSUM: scfxPrint("Selected file has incorrect checksum (%s)!", path); break;
    case TMPL_SIGNATURE:
    case FWT_MAJOR_REFUSED: scfxPrint("Incorrect input data file for HBA instance %d - %s !", n, model.c_str()); break;
    default: scfxPrint("Unable to read file %s (Read error) !", path); break;
    }
}

}  // namespace

// ---- Validation, write compile, template image.
int32_t ValidateFirmwareDataFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFwAreaDatFile,
                                 uint8_t *pFwAreaBuffer, uint32_t uBufSize) {
    // Validation compiles into the caller's buffer only to check the template; nothing is written
    // to the adapter here.
    if (!pDevice) return TMPL_NO_PORT;
    if (!pFwAreaDatFile || !pFwAreaBuffer || uBufSize == 0) return TMPL_OPEN;
    tmpl_rows rows;
    rows.id = tmpl_identity_of(pDevice);
    // Vendor and device wildcards are both allowed except for the serdes region.
    rows.wildcard_vendor = rows.wildcard_device = uRegion != SERDES_REGION;
    const bool preload = uRegion == FW_PRELOAD_REGION || uRegion == FW_PRELOAD_REGION_SECONDARY;
    // Both FC board config regions take the serdes part checks below.
    const bool board = uRegion == FC_BOARD_CONFIG_REGION || uRegion == FC_BOARD_CONFIG_REGION_SECONDARY;
    const SigTest test = preload_test(rows.id.trc);
    bool matched = false;
    uint32_t sigLine = 0;
    tmpl_row_rule rule = [&](tmpl_row &row) -> int32_t {
        const int32_t st = rows.common(row);
        if (st >= 0) return st;
        if (tmpl_key_of(row) != FA_SIGNATURE) return TMPL_OK;
        if (int32_t w = tmpl_need_width(row, 32, "signature row narrower than 32 bits")) return w;
        const uint32_t v = tmpl_row32(row);
        if (preload) {
            // Unlike the write compile, every signature row resets the verdict here, so the last
            // one decides for all TRC types.
            matched = test && test(v) == 1;
            sigLine = row.line;
        } else if (uRegion == SERDES_REGION) {
            if (!isSerdesImage(v)) return rows.refuse(row, TMPL_SIGNATURE, "not the serdes table signature");
            matched = true;
        } else if (board) {
            // Board config signature rows away from the serdes part's start are refused if they
            // carry a serdes signature. Rows at the start must pass the part's test, and all other
            // signature rows are accepted unchecked.
            if (int32_t m = refuse_misplaced_serdes_signature(rows, row, rows.id.trc, v)) return m;
            const SigTest part = serdes_part_test(rows.id.trc, row.offset);
            if (!part) return TMPL_OK;
            if (!part(v)) return rows.refuse(row, TMPL_SIGNATURE, "not the serdes part's signature");
            matched = true;
        }
        return TMPL_OK;
    };
    tmpl_compile_in in;
    in.path = pFwAreaDatFile;
    in.twin = tmpl_twin::fw_area;
    tmpl_compile_out out;
    int32_t st = tmpl_compile(in, std::span<uint8_t>(pFwAreaBuffer, uBufSize), rule, &out);
    if (st != TMPL_OK) return st;
    // Only the primary preload region requires a checksum row; the secondary region passes without
    // one.
    if (uRegion == FW_PRELOAD_REGION && !rows.has_checksum) {
        tmpl_report(pFwAreaDatFile, out.lines, "no checksum row");
        return TMPL_INVALID;
    }
    // The checksum word is zeroed before summing so the stored value does not count toward itself.
    // The sum is computed for every region but compared only for the primary preload region.
    tmpl_zero_word(std::span<uint8_t>(pFwAreaBuffer, uBufSize), rows.checksum_at);
    const uint32_t computed = Compute32BitsChecksum(pFwAreaBuffer, tmpl_round_word(out.end, uBufSize));
    // The signature verdict is checked after the sum, so a template that fails both checks reports
    // the signature.
    if (!matched) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateFirmwareDataFile: Incorrect file signature!");
        tmpl_report(pFwAreaDatFile, sigLine ? sigLine : out.lines, sigLine ? "wrong signature" : "no signature row");
        return TMPL_SIGNATURE;
    }
    if (uRegion == FW_PRELOAD_REGION) {
        // A zero checksum row is refused before any comparison, even if the described bytes happen
        // to sum to 0.
        if (rows.file_checksum == 0) {
            tmpl_report(pFwAreaDatFile, out.lines, "the checksum row holds 0");
            return TMPL_ZERO_CHECKSUM;
        }
        // Example: a checksum row of 0x12345678 over bytes that sum to 0x12345679 is reported with
        // both values and refused with TMPL_CHECKSUM.
        if (rows.file_checksum != computed) {
            char text[96];
            std::snprintf(text, sizeof text, "checksum 0x%08X, the described bytes give 0x%08X", rows.file_checksum,
                          computed);
            tmpl_report(pFwAreaDatFile, out.lines, text);
            return TMPL_CHECKSUM;
        }
    }
    return TMPL_OK;
}

int32_t updateFwAreaBuffer(SDMDevice *pDevice, const char *pFwAreaTemplateFile, uint8_t *pFwAreaRetBufferFromAdapter,
                           int32_t bufSize, uint32_t uRegion) {
    // Plain write compile over the adapter's image; unlike fw_area_compile_keeping it restores no
    // kept bytes and hands back no checksum offset or end.
    return fw_area_compile(pDevice, pFwAreaTemplateFile, pFwAreaRetBufferFromAdapter, bufSize, uRegion, nullptr,
                           nullptr);
}

int32_t PopulateFwPreloadTableBufferReadFromFile(SDMDevice *pDevice, uint32_t uRegion, uint32_t uRegionSize,
                                                 const char *pFwAreaDatFile) {
    // A zero size returns -1 before any allocation or file access.
    if (uRegionSize == 0) return -1;
    std::vector<uint8_t> image;
    try {
        // The template is validated into a zeroed image of the region's size, so the resulting
        // bytes depend only on the template and not on the adapter.
        image.assign(uRegionSize, 0);
    } catch (const std::bad_alloc &) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "ValidateFirmwareDataFile: Memory allocation error!");
        return TMPL_MEMORY;
    }
    const int32_t st = ValidateFirmwareDataFile(pDevice, uRegion, pFwAreaDatFile, image.data(), uRegionSize);
    // On failure the shared file buffer is not allocated.
    if (st != TMPL_OK) return st;
    // The validated image is copied into the shared file buffer, where
    // GetOptionRomBufferReadFromFile finds it. The caller releases it with
    // FreeOptionRomBufferReadFromFile.
    uint8_t *buf = AllocOptionRomBufferReadFromFile(uRegionSize);
    if (!buf) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "PopulateFwPreloadTableBufferReadFromFile: unable allocating memory");
        return TMPL_MEMORY;
    }
    std::memcpy(buf, image.data(), uRegionSize);
    return TMPL_OK;
}

// ---- Firmware preload version record.
FwPreloadVersion *GetFwPreloadVersion() { return g_fwPreloadVersion.get(); }
// Later version reads then create a fresh zeroed record through preload_record.
void FreeFwPreloadVersion() { g_fwPreloadVersion.reset(); }

namespace {
FwPreloadVersion *preload_record() {
    // The record is created zeroed on first use. A failed allocation leaves the pointer null,
    // which callers report as TMPL_MEMORY.
    if (!g_fwPreloadVersion) g_fwPreloadVersion.reset(new (std::nothrow) FwPreloadVersion{});
    return g_fwPreloadVersion.get();
}
}  // namespace

int32_t RetrieveFwPreloadVersion(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize) {
    if (!pDevice) return TMPL_NO_PORT;
    // The record is created even when the early return below reads nothing.
    FwPreloadVersion *rec = preload_record();
    if (!rec) return TMPL_MEMORY;
    const PreloadRow *row = preload_row(CoreGetTRCType(pDevice));
    // A type without a row, a row without version bytes, or a null buffer all succeed with the
    // record left untouched.
    if (!row || row->image_size == 0 || !pBuffer) return 0;
    dv_byte_reader r(std::span<const uint8_t>(pBuffer, uBufSize));
    uint8_t major = 0, minor = 0, sub = 0;
    // Each seek and read is bounds-checked, so a buffer shorter than the largest offset yields
    // FWT_REGION_SHORT with the record untouched. Example for type 25: the major comes from byte
    // 7, the minor from 6 and the sub from 5.
    if (!(r.seek(row->major) && r.u8(major) && r.seek(row->minor) && r.u8(minor) && r.seek(row->sub) && r.u8(sub)))
        return FWT_REGION_SHORT;
    uint16_t vid = 0, did = 0;
    // Subsystem IDs come only from the adapter's copy (Source 0) and only for rows that place
    // them. For type 25 they are the little-endian words at bytes 16-17 and 18-19.
    const bool ids = Source == 0 && row->vendor_at >= 0;
    if (ids && !(r.seek(static_cast<size_t>(row->vendor_at)) && r.u16le(vid) &&
                 r.seek(static_cast<size_t>(row->device_at)) && r.u16le(did)))
        return FWT_REGION_SHORT;
    // Source 0 fills the Existing fields, and any other Source fills the New fields.
    if (Source == 0) {
        rec->ExistingVersionMajor = major;
        rec->ExistingVersionMinor = minor;
        rec->ExistingVersionSubMinor = sub;
        if (ids) {
            rec->SubsystemVendorID = vid;
            rec->SubsystemDeviceID = did;
            ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveFwPreloadVersion: ssvid=0x%04x ssdid=0x%04x", vid, did);
        }
    } else {
        rec->NewVersionMajor = major;
        rec->NewVersionMinor = minor;
        rec->NewVersionSubMinor = sub;
    }
    return 0;
}

int32_t RetrieveFwPreloadSignature(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize) {
    if (!pDevice) return TMPL_NO_PORT;
    FwPreloadVersion *rec = preload_record();
    if (!rec) return TMPL_MEMORY;
    // Any Source other than 0 or 1 is accepted and ignored.
    if (Source != 0 && Source != 1) return 0;
    // A null buffer is read as empty, so it yields FWT_REGION_SHORT instead of a dereference.
    dv_byte_reader r(std::span<const uint8_t>(pBuffer, pBuffer ? uBufSize : 0));
    uint32_t sig = 0;
    if (!r.u32le(sig)) return FWT_REGION_SHORT;
    for (int i = 0; i < 4; ++i)
        ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveFwPreloadSignature: pBuffer[%d]=%x", i, (sig >> (8 * i)) & 0xFF);
    // Both sources store into the same field, so the last call decides what SignatureId holds.
    rec->SignatureId = sig;
    return 0;
}

int32_t GetFwPreloadVersionFromAdapter(SDMDevice *pDevice) {
    if (!pDevice) return TMPL_NO_PORT;
    const int32_t trc = CoreGetTRCType(pDevice);
    // Types 13 and 17, and any type at or below 11, have no preload table to compare.
    if (trc == 13 || trc == 17 || trc <= 11) return FWT_NOT_SUPPORTED;
    // The table to compare is the one the write would replace.
    uint32_t region = FW_PRELOAD_REGION;
    int32_t st = preload_region(pDevice, &region);
    // The region buffer is released at the end whatever the outcome, including a failed region
    // choice or a failed read.
    if (st == 0) st = read_region_buffer(pDevice, region);
    if (st == 0) {
        const uint8_t *buf = GetOptionRomRegionBuffer();
        const uint32_t size = OptionRomRegionBufferSize();
        st = RetrieveFwPreloadVersion(pDevice, buf, 0, size);
        if (st == 0) {
            dv_byte_reader r(std::span<const uint8_t>(buf, size));
            uint32_t sig = 0;
            const SigTest test = preload_test(trc);
            // The signed flag changes only after a successful version read. It is true only when
            // the first four bytes pass the type's preload test.
            g_adapterTableSigned = r.u32le(sig) && test && test(sig);
            const FwPreloadVersion *rec = GetFwPreloadVersion();
            if (!rec) {
                st = FWT_NO_RECORD;
            } else {
                ZELKLogMessage(ZELK_MSG_DEBUG, "GetFwPreloadVersionFromAdapter: HBA Fw Preload version=%x.%x",
                               rec->ExistingVersionMajor, rec->ExistingVersionMinor);
            }
        }
    }
    FreeOptionRomRegionBuffer();
    return st;
}

int32_t GetFwPreloadVersionFromFile(SDMDevice *pDevice, const char *pFileName) {
    if (!pDevice) return TMPL_NO_PORT;
    uint32_t size = 0;
    // A getFileSize status of 1 means the file could not be opened; other statuses go on to the
    // compile.
    if (!pFileName || getFileSize(pFileName, &size) == 1) return TMPL_OPEN;
    const PreloadRow *row = preload_row(CoreGetTRCType(pDevice));
    if (!row || row->image_size == 0) return FWT_NOT_SUPPORTED;
    // The file is always compiled as the primary preload region, whatever region the adapter uses.
    // It must therefore carry a checksum row whose value matches.
    int32_t st = PopulateFwPreloadTableBufferReadFromFile(pDevice, FW_PRELOAD_REGION, row->image_size, pFileName);
    if (st == TMPL_OK) {
        const uint8_t *buf = GetOptionRomBufferReadFromFile();
        if (!buf) {
            st = FWT_NO_FILE_IMAGE;
        } else {
            const uint32_t n = OptionRomBufferReadFromFileSize();
            st = RetrieveFwPreloadVersion(pDevice, buf, 1, n);
            // The signature is read only when the version read succeeded.
            if (st == 0) st = RetrieveFwPreloadSignature(pDevice, buf, 1, n);
            const FwPreloadVersion *rec = GetFwPreloadVersion();
            if (st == 0 && !rec) st = FWT_NO_FILE_IMAGE;
            if (st == 0) {
                ZELKLogMessage(ZELK_MSG_DEBUG, "GetFwPreloadVersionFromFile: File Fw Preload version=%x.%x.%x",
                               rec->NewVersionMajor, rec->NewVersionMinor, rec->NewVersionSubMinor);
                ZELKLogMessage(ZELK_MSG_DEBUG, "GetFwPreloadVersionFromFile: File Signature ID=0x%x", rec->SignatureId);
            }
        }
    }
    // Released on every path after the size and type checks.
    FreeOptionRomBufferReadFromFile();
    return st;
}

int32_t CompareFwPreloadVersion() {
    const FwPreloadVersion *rec = GetFwPreloadVersion();
    // No record yet counts as equal, so callers treat it as no update needed.
    if (!rec) return 0;
    int32_t result = 0;
    // An adapter table without its signature returns -1, which callers take as the file being
    // newer, so the table is written.
    if (!g_adapterTableSigned) {
        ZELKLogMessage(ZELK_MSG_DEBUG, "CompareFwPreloadVersion: the adapter's table carries no signature");
        result = -1;
    } else {
        char existing[16], fresh[16];
        std::snprintf(existing, sizeof existing, "%d.%d.%d", rec->ExistingVersionMajor, rec->ExistingVersionMinor,
                      rec->ExistingVersionSubMinor);
        std::snprintf(fresh, sizeof fresh, "%d.%d.%d", rec->NewVersionMajor, rec->NewVersionMinor,
                      rec->NewVersionSubMinor);
        // Existing comes first and the file second, so a positive result means the adapter is
        // newer and a negative one the file, as the all-ports update reads it. Example: 1.2.0
        // against 1.10.0 is negative, so the table is written.
        result = CompareVersionText(existing, fresh);
    }
    ZELKLogMessage(ZELK_MSG_DEBUG, "CompareFwPreloadVersion: returns %d", result);
    return result;
}

int32_t PreserveFirmwarePreloadData(uint8_t *NewFwPreloadData, const uint8_t *ExistingFwPreloadData) {
    // If either pointer is null this returns -1 without copying.
    if (!NewFwPreloadData || !ExistingFwPreloadData) return -1;
    // Copies the adapter's bytes 148 to 163 over the template's. Both buffers must reach at least
    // byte 164, which fw_area_compile_keeping checks first.
    std::memcpy(NewFwPreloadData + kKeepFrom, ExistingFwPreloadData + kKeepFrom, kKeepBytes);
    return 0;
}

int32_t fw_area_compile_keeping(SDMDevice *pDevice, const char *pFileName, std::span<uint8_t> image, uint32_t region,
                                std::span<const uint8_t> asRead) {
    uint32_t checksumAt = 0, end = 0;
    // Compiles over the adapter's image, which keeps any bytes no template row sets. checksumAt
    // and end come back for the reseal below.
    const int32_t st = fw_area_compile(pDevice, pFileName, image.data(), static_cast<int32_t>(image.size()), region,
                                       &checksumAt, &end);
    if (st != TMPL_OK) return st;
    const bool preload = region == FW_PRELOAD_REGION || region == FW_PRELOAD_REGION_SECONDARY;
    // Only TRC type 15 preload writes keep adapter bytes, and only when both the compiled image
    // and the copy read earlier reach byte 164.
    if (preload && CoreGetTRCType(pDevice) == 15 && image.size() >= kKeepFrom + kKeepBytes &&
        asRead.size() >= kKeepFrom + kKeepBytes) {
        PreserveFirmwarePreloadData(image.data(), asRead.data());
        // The kept bytes may lie inside the summed words: sum again.
        tmpl_seal(image, checksumAt, 0, end);
    }
    return TMPL_OK;
}

int32_t UpdateAdapterFirmwareTableFromFile(SDMDevice *pDevice, const char *pFileName) {
    if (!pDevice) {
        scfxPrint("Unable to find the selected adapter!");
        return TMPL_NO_PORT;
    }
    // Virtual ports are refused before any file or region access.
    if (isVirtualPortHBA(pDevice)) {
        scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
                  TMPL_WWN8(pDevice->DevicePortProperty.WWN));
        return UPD_VIRTUAL_PORT;
    }
    const std::string model = CleanModelText(pDevice);
    const auto n = static_cast<int32_t>(pDevice->DeviceNumber);
    const int32_t trc = CoreGetTRCType(pDevice);
    // Types 11 and below are refused here, but 13 and 17 are not.
    if (trc <= 11) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", n, model.c_str());
        return FWT_NOT_SUPPORTED;
    }
    uint32_t fileSize = 0;
    int32_t st = getFileSize(pFileName, &fileSize);
    // A getFileSize status of 1 is an open failure and 13 a corrupt file; any other status lets
    // the update continue.
    if (st == 1) {
        scfxPrint("Failed to open file %s for reading!", pFileName ? pFileName : "");
        return st;
    }
    if (st == 13) {
        scfxPrint("File %s appears to be corrupted!", pFileName);
        return st;
    }
    uint32_t region = FW_PRELOAD_REGION;
    std::vector<uint8_t> image;
    st = preload_region(pDevice, &region);
    // Reads the region that preload_region chose, so a TRC type 27 adapter writes the copy of its
    // active image set.
    if (st == 0) st = tmpl_read_region(pDevice, region, image);
    if (st != 0) {
        scfxPrint("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!", n,
                  model.c_str());
        return st;
    }
    const auto size = static_cast<uint32_t>(image.size());
    std::vector<uint8_t> asRead, check;
    try {
        // The validation compiles into a separate image filled with 0xFF, so its checksum covers
        // the template alone, while image keeps the adapter's bytes for the write compile.
        check.assign(size, 0xFF);
        // Copy of the region as read, taken before the compile changes image. It supplies type
        // 15's kept bytes and the fallback for WriteRegionVerified.
        asRead = image;
    } catch (const std::bad_alloc &) {
        return TMPL_MEMORY;
    }
    // Validation must pass before the write compile runs. Either failure prints one line through
    // print_template_failure and writes nothing.
    st = ValidateFirmwareDataFile(pDevice, region, pFileName, check.data(), size);
    if (st == TMPL_OK) st = fw_area_compile_keeping(pDevice, pFileName, image, region, asRead);
    if (st != TMPL_OK) {
        print_template_failure(pDevice, st, pFileName, model);
        return st;
    }
    scfxPrint("Updating firmware preload table of HBA instance %d - %s...", n, model.c_str());
    // Read back after the write; a failed or differing write puts the table as read back.
    const uint32_t w = WriteRegionVerified(pDevice, region, image.data(), size, asRead, [&](uint8_t *buf, uint32_t len) {
        return AppUpdateOptionRomEx2(pDevice, buf, region, len, 0);
    });
    // REGION_API_NOT_ACTIVATED prints the same success line but returns UPD_REBOOT instead of 0.
    if (w == 0 || w == REGION_API_NOT_ACTIVATED) {
        scfxPrint("Successful, please reboot for the change to take effect.");
        return w == 0 ? 0 : UPD_REBOOT;
    }
    scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!", "Firmware Preload Table", n, w,
              api_error_text(w));
    // Any other write result becomes FWT_NOT_ALL_DONE after the error line.
    return FWT_NOT_ALL_DONE;
}

// Both parameters are unused, because each port's file is found by its own name and IDs.
int32_t UpdateFWPreloadTableToAllHBAs(const char *, uint32_t) {
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFWPreloadTableToAllHBAs: Enter...");
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return FWT_NO_PORT_IN_LIST;
    }
    uint32_t toUpdate = 0, done = 0, failed = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        if (isVirtualPortHBA(d)) continue;
        const int32_t trc = CoreGetTRCType(d);
        const PreloadRow *row = preload_row(trc);
        // Types with no preload row are skipped without being counted.
        if (!row) continue;
        const std::string model = tmpl_reported_model(d);
        const auto n = static_cast<int32_t>(d->DeviceNumber);
        if (row->image_size == 0) {
            // A table with neither version bytes nor a signature test can never be written.
            ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFWPreloadTableToAllHBAs: Skipping HBA %d (%s) - TRC type %d has no preload table update",
                           n, model.c_str(), trc);
            continue;
        }
        // The port is counted before its file lookup. A port with no matching file therefore
        // leaves toUpdate above done, and the run reports FWT_NOT_ALL_DONE.
        ++toUpdate;
        char path[260];
        // The payload is matched by the port's subsystem device and vendor IDs, read through
        // GetUpdateNvramId, with the device ID first.
        if (!FindMatchingPayloadFile(row->file, path, sizeof path, GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_DEVICE_ID1),
                                     GetUpdateNvramId(d, NVRAM_VAR_SUBSYSTEM_VENDOR_ID1))) {
            ZELKLogMessage(ZELK_MSG_DEBUG,
                           "UpdateFWPreloadTableToAllHBAs: Skipping Fw preload table update of HBA %d (%s) - Found no matching file!",
                           n, model.c_str());
            continue;
        }
        uint32_t size = 0;
        const int32_t fs = getFileSize(path, &size);
        // A file that cannot be opened, or is corrupt, stops the whole run and leaves later ports
        // untouched.
        if (fs == 1) {
            scfxPrint("Failed to open file %s for reading!", path);
            return fs;
        }
        if (fs == 13) {
            scfxPrint("File %s appears to be corrupted!", path);
            return fs;
        }
        int32_t st = 0;
        // With the force option set, no versions are compared and every counted port with a file
        // is written.
        if (!GetForceUpdateOption()) {
            // Compare only versions read for this port: the record holds what
            // earlier ports left in it.
            st = GetFwPreloadVersionFromAdapter(d);
            if (st != 0) {
                scfxPrint("Unable to retrieve specified flash region area of current adapter (HBA instance %d - %s)!", n,
                          CleanModelText(d).c_str());
                ++failed;
                continue;
            }
            st = GetFwPreloadVersionFromFile(d, path);
            if (st != 0) {
                print_template_failure(d, st, path, CleanModelText(d));
                ++failed;
                continue;
            }
            const int32_t cmp = CompareFwPreloadVersion();
            // Equal and adapter-newer both count as done, so neither spoils the run's result.
            if (cmp == 0) {
                scfxPrint("Update not needed. The FW preload table version of HBA %d (%s) is the same as the file version.",
                          n, model.c_str());
                ++done;
                continue;
            }
            if (cmp > 0) {
                scfxPrint("Update not needed. The FW preload table version of HBA %d (%s) is newer than the file version.",
                          n, model.c_str());
                ++done;
                continue;
            }
        }
        st = UpdateAdapterFirmwareTableFromFile(d, path);
        if (st == 0)
            ++done;
        else
            ++failed;
    }
    // Example: three ports are counted, two are written and one has no file. toUpdate is 3 and
    // done is 2, so the result is FWT_NOT_ALL_DONE even though failed is 0.
    const int32_t result = (toUpdate != done || failed > 0) ? FWT_NOT_ALL_DONE : 0;
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateFWPreloadTableToAllHBAs: returns %d", result);
    return result;
}

// ---- Serdes tables.
namespace {

struct SerdesRow {
    int32_t trc;
    uint32_t region;     // read from the adapter, and the template's region
    uint32_t image_size; // of the template image for the version read
    int32_t major, minor, sub, count; // -1: no version bytes
};

// Offsets are absolute in the image read. Types 12 and 15 read the major at byte 5 and both minor
// and sub at byte 4, with the entry count at bytes 8-9; type 25 takes its count from bytes
// 4630-4631.
const SerdesRow kSerdesRows[] = {
    {12, SERDES_REGION, 0x8000, 5, 4, 4, 8},
    {15, SERDES_REGION, 0x8000, 5, 4, 4, 8},
    {21, FC_BOARD_CONFIG_REGION, 0x3000, 7, 6, 5, 2058},
    {24, FC_BOARD_CONFIG_REGION, 0x3000, 7, 6, 5, 2058},
    {25, FC_BOARD_CONFIG_REGION, 0x20000, 7, 6, 5, 4630},
};

// The row of a TRC type; types with a serdes region but no version bytes get
// region 0x2B without them; 13, 17 and those below 12 have none (null).
const SerdesRow *serdes_row(int32_t trc) {
    // Placeholder row for types with a serdes region but no version bytes. Its -1 offsets make
    // RetrieveSerdesVersion return kNoVersionBytes.
    static const SerdesRow kNoVersion = {0, SERDES_REGION, 0x8000, -1, -1, -1, -1};
    // This is checked before the table, so types 13 and 17 stay unsupported even though they are
    // not listed.
    if (trc == 13 || trc == 17 || trc < 12) return nullptr;
    for (const SerdesRow &r : kSerdesRows)
        if (r.trc == trc) return &r;
    return &kNoVersion;
}

// Only meaningful for types 21, 24 and 25: type 25 places its serdes part at 0x1200, and the
// others place it at 2048.
constexpr uint32_t serdes_part_of(int32_t trc) { return trc == 25 ? kSerdesSig1200 : kSerdesSig2048; }

std::unique_ptr<SerdesVersion> g_serdesVersion;
// Whether the adapter's serdes table read last carried its signature. It is reset before each
// adapter read, so a failed read leaves it false.
bool g_serdesAdapterSigned = false;

// Whether a serdes table image read from the adapter carries its signature.
bool serdes_signed(int32_t trc, std::span<const uint8_t> image) {
    // Board types keep the serdes table as a part of the FC board config, so their signature is
    // read at the part's start; the others read it at offset 0.
    const bool board = trc == 21 || trc == 24 || trc == 25;
    dv_byte_reader r(image);
    uint32_t sig = 0;
    // A seek past the image or a short read counts as unsigned.
    if (!r.seek(board ? serdes_part_of(trc) : 0) || !r.u32le(sig)) return false;
    return (trc == 25 ? isTolvaSerdesImage(sig) : isSerdesImage(sig)) == 1;
}

SerdesVersion *serdes_record() {
    if (!g_serdesVersion) g_serdesVersion.reset(new (std::nothrow) SerdesVersion{});
    return g_serdesVersion.get();
}

}  // namespace

SerdesVersion *GetSerdesVersion() { return g_serdesVersion.get(); }
// Reports the flag left by the last GetSerdesVersionFromAdapter.
bool SerdesAdapterTableSigned() { return g_serdesAdapterSigned; }
void FreeSerdesVersion() { g_serdesVersion.reset(); }

int32_t RetrieveSerdesVersion(SDMDevice *pDevice, const uint8_t *pBuffer, int32_t Source, uint32_t uBufSize) {
    if (!pDevice) return TMPL_NO_PORT;
    SerdesVersion *rec = serdes_record();
    if (!rec) return TMPL_MEMORY;
    const SerdesRow *row = serdes_row(CoreGetTRCType(pDevice));
    // kNoVersionBytes is returned before any read, so the record keeps its earlier values.
    if (!row || row->major < 0) return kNoVersionBytes;
    dv_byte_reader r(std::span<const uint8_t>(pBuffer, pBuffer ? uBufSize : 0));
    uint8_t sig[4] = {}, major = 0, minor = 0, sub = 0;
    uint16_t count = 0;
    // The first four bytes are copied raw as the signature. Every read is bounds-checked, so any
    // offset past the buffer yields FWT_REGION_SHORT and nothing is stored. Example for type 21:
    // the major is byte 7, the minor 6, the sub 5, and the count is the little-endian word at
    // 2058-2059.
    if (!(r.copy(sig, 4) && r.seek(static_cast<size_t>(row->major)) && r.u8(major) &&
          r.seek(static_cast<size_t>(row->minor)) && r.u8(minor) && r.seek(static_cast<size_t>(row->sub)) && r.u8(sub) &&
          r.seek(static_cast<size_t>(row->count)) && r.u16le(count)))
        return FWT_REGION_SHORT;
    for (int i = 0; i < 4; ++i) ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSerdesVersion: pBuffer[%d]=%x", i, sig[i]);
    if (Source == 0) {
        std::memcpy(rec->AdapterSignature, sig, 4);
        rec->ExistingVersionMajor = major;
        rec->ExistingVersionMinor = minor;
        rec->ExistingVersionSubMinor = sub;
        ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSerdesVersion: HBA Version=%x.%x.%x No Entries=%x", major, minor, sub, count);
    } else {
        std::memcpy(rec->FileSignature, sig, 4);
        rec->NewVersionMajor = major;
        rec->NewVersionMinor = minor;
        rec->NewVersionSubMinor = sub;
        ZELKLogMessage(ZELK_MSG_DEBUG, "RetrieveSerdesVersion: File Version=%x.%x.%x No Entries=%x", major, minor, sub, count);
    }
    // The entry count is shared by both sources, so it holds the count of whichever image was read
    // last.
    rec->NumberOfEntries = count;
    return 0;
}

int32_t GetSerdesVersionFromAdapter(SDMDevice *pDevice) {
    if (!pDevice) return TMPL_NO_PORT;
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetSerdesVersionFromAdapter:Enter...");
    const SerdesRow *row = serdes_row(CoreGetTRCType(pDevice));
    if (!row) return FWT_NOT_SUPPORTED;
    // Cleared before the read, so a failed read leaves the flag false.
    g_serdesAdapterSigned = false;
    int32_t st = read_region_buffer(pDevice, row->region);
    if (st == 0) {
        st = RetrieveSerdesVersion(pDevice, GetOptionRomRegionBuffer(), 0, OptionRomRegionBufferSize());
        // The signature check runs whenever the region was read, even if the version read failed.
        g_serdesAdapterSigned = serdes_signed(CoreGetTRCType(pDevice), std::span<const uint8_t>(GetOptionRomRegionBuffer(), OptionRomRegionBufferSize()));
        const SerdesVersion *rec = GetSerdesVersion();
        if (st == 0 && rec)
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetSerdesVersionFromAdapter: HBA Serdes Preload version=%x.%x",
                           rec->ExistingVersionMajor, rec->ExistingVersionMinor);
        if (st == 0 && !rec) st = FWT_SERDES_NO_RECORD;
    }
    FreeOptionRomRegionBuffer();
    return st;
}

int32_t GetSerdesVersionFromFile(SDMDevice *pDevice, const char *pFileName) {
    if (!pDevice) return TMPL_NO_PORT;
    const SerdesRow *row = serdes_row(CoreGetTRCType(pDevice));
    if (!row || !pFileName) return FWT_NOT_SUPPORTED;
    // The file is validated into a blank image of the row's size for the row's region. For board
    // config regions this includes the serdes part's signature check.
    int32_t st = PopulateFwPreloadTableBufferReadFromFile(pDevice, row->region, row->image_size, pFileName);
    if (st == TMPL_OK) {
        const uint8_t *buf = GetOptionRomBufferReadFromFile();
        st = buf ? RetrieveSerdesVersion(pDevice, buf, 1, OptionRomBufferReadFromFileSize()) : FWT_SERDES_NO_FILE_IMAGE;
        const SerdesVersion *rec = GetSerdesVersion();
        if (st == 0 && !rec) st = FWT_SERDES_NO_FILE_IMAGE;
        if (st == 0)
            ZELKLogMessage(ZELK_MSG_DEBUG, "GetSerdesVersionFromFile File version=%x.%x.%x No Entries=%x",
                           rec->NewVersionMajor, rec->NewVersionMinor, rec->NewVersionSubMinor, rec->NumberOfEntries);
    }
    FreeOptionRomBufferReadFromFile();
    ZELKLogMessage(ZELK_MSG_DEBUG, "GetSerdesVersionFromFile: return %d", st);
    return st;
}

int32_t CompareSerdesTableVersion() {
    const SerdesVersion *rec = GetSerdesVersion();
    // No record counts as equal.
    if (!rec) return 0;
    char existing[16], fresh[16];
    // Only the major and minor enter the comparison; the sub version is ignored.
    std::snprintf(existing, sizeof existing, "%d.%d", rec->ExistingVersionMajor, rec->ExistingVersionMinor);
    std::snprintf(fresh, sizeof fresh, "%d.%d", rec->NewVersionMajor, rec->NewVersionMinor);
    ZELKLogMessage(ZELK_MSG_DEBUG, "CompareMpiCfgVersion: Existing version=%s", existing);
    ZELKLogMessage(ZELK_MSG_DEBUG, "CompareMpiCfgVersion: New version=%s", fresh);
    // Dotted numbers, not text: 10.0 is newer than 9.0.
    const int32_t result = CompareVersionText(fresh, existing);
    ZELKLogMessage(ZELK_MSG_DEBUG, "CompareSerdesTableVersion: return %d", result);
    return result;
}

int32_t fc_board_config_compile(SDMDevice *pDevice, const char *pTemplateFile, std::span<uint8_t> image,
                                const fc_board_compile_rules &how) {
    if (!pDevice) return TMPL_NO_PORT;
    if (!pTemplateFile || image.empty()) return TMPL_OPEN;
    tmpl_rows rows;
    rows.id = tmpl_identity_of(pDevice);
    rows.vendor_ffff = how.board_signatures;
    const int32_t trc = rows.id.trc;
    // The serdes table's own compile knows no Gresk serdes part; the board
    // config's puts it where the Gresk validation and patcher look, at 0x1200.
    const bool has_part = trc == 21 || trc == 24 || trc == 25 || (how.board_signatures && trc == 27);
    // Types 21 and 24 put the part at 2048, while type 25 and a Gresk board config put it at
    // 0x1200.
    const uint32_t part = (trc == 21 || trc == 24) ? kSerdesSig2048 : kSerdesSig1200;
    bool part_met = false, matched = false, bc_checksum = false, serdes_checksum = false;
    uint32_t bc_at = 0, serdes_at = 0;
    uint8_t word[4] = {};
    tmpl_row_rule rule = [&](tmpl_row &row) -> int32_t {
        // Rows starting in the part's first four bytes mark the part as reached. Each also keeps
        // its last byte for the fallback signature check.
        if (has_part && row.offset >= part && row.offset < part + 4 && !row.bytes.empty()) {
            part_met = true;
            word[row.offset - part] = row.bytes.back();
        }
        // Checksum rows bypass the shared handling. The first sets the board config's checksum
        // offset, the second sets the serdes part's, and any later one replaces the serdes offset.
        if (tmpl_key_of(row) == FA_CHECKSUM) {
            if (int32_t w = tmpl_need_width(row, 32, "checksum row narrower than 32 bits")) return w;
            (bc_checksum ? serdes_at : bc_at) = row.offset;
            (bc_checksum ? serdes_checksum : bc_checksum) = true;
            return TMPL_OK;
        }
        const int32_t st = rows.common(row);
        if (st >= 0) return st;
        if (tmpl_key_of(row) != FA_SIGNATURE) return TMPL_OK;
        if (int32_t w = tmpl_need_width(row, 32, "signature row narrower than 32 bits")) return w;
        const uint32_t v = tmpl_row32(row);
        // Only types with a serdes part refuse a serdes signature away from the part's start.
        if (has_part)
            if (int32_t m = refuse_misplaced_serdes_signature(rows, row, trc, v)) return m;
        // Without board signatures a Gresk template gets no serdes part test, in line with the
        // serdes-only compile that knows no Gresk part.
        const SigTest test = (trc == 27 && !how.board_signatures) ? nullptr : serdes_part_test(trc, row.offset);
        if (test) {
            if (!test(v)) return rows.refuse(row, TMPL_SIGNATURE, "not the serdes part's signature");
            matched = true;
            return TMPL_OK;
        }
        // The serdes table's own compile checks nothing beyond the serdes part.
        if (!how.board_signatures) return TMPL_OK;
        // For types 21 and 24, every other signature row at any offset must hold the board
        // config's signature.
        if ((trc == 21 || trc == 24) && v != kFcBoardConfigSignature)
            return rows.refuse(row, TMPL_SIGNATURE, "not the board config's signature");
        // For Gresk, only the row at offset 0 is checked and counts as a match; signature rows
        // elsewhere pass unchecked.
        if (trc == 27 && row.offset == 0) {
            if (v != kGreskBoardConfigSignature) return rows.refuse(row, TMPL_SIGNATURE, "not the board config's signature");
            matched = true;
        }
        return TMPL_OK;
    };
    tmpl_compile_in in;
    in.path = pTemplateFile;
    in.probe_size = static_cast<uint32_t>(image.size());
    tmpl_compile_out out;
    int32_t st = tmpl_compile(in, image, rule, &out);
    if (st != TMPL_OK) return st;
    // Every template needs at least one checksum row, whether it is a board template or a
    // serdes-only one.
    if (!bc_checksum) {
        tmpl_report(pTemplateFile, out.lines, "no checksum row");
        return TMPL_INVALID;
    }
    // Without both checksums and the serdes part's start, one of the sums would
    // land on offset 0 or cover nothing: such a template is refused whole.
    if (how.board_signatures && (!serdes_checksum || !part_met || out.end <= part)) {
        tmpl_report(pTemplateFile, out.lines, !serdes_checksum ? "fewer than two checksum rows" : "no serdes part");
        return TMPL_INVALID;
    }
    // The board configuration ends where the serdes part starts, or with the template.
    const uint32_t bc_end = part_met ? part : out.end;
    // A serdes checksum row that lands before the serdes part would be written
    // into the board configuration after its own sum was sealed, and leave a
    // board configuration whose checksum does not hold: refused whole.
    // Likewise a board checksum row past the board configuration would hold a
    // sum that covers neither it nor the part it lands in.
    const bool seal_serdes = part_met && serdes_checksum && out.end > part;
    if (seal_serdes && serdes_at < part) {
        tmpl_report(pTemplateFile, out.lines, "serdes checksum row before the serdes part");
        return TMPL_INVALID;
    }
    // Example: with the part at 2048 and the board checksum row at 2046, 2046 + 4 = 2050 > 2048,
    // so the template is refused. Serdes-only compiles skip this check.
    if (how.board_signatures && bc_at + 4 > bc_end) {
        tmpl_report(pTemplateFile, out.lines, "board config checksum row past the board configuration");
        return TMPL_INVALID;
    }
    // The board configuration is sealed first. The serdes checksum lies at or past the part's
    // start, so sealing the part afterwards leaves the summed board bytes unchanged.
    const uint32_t sum = tmpl_seal(image, bc_at, 0, bc_end);
    if (how.board_signatures)
        ZELKLogMessage(ZELK_MSG_DEBUG, "updateVarnoFCBoardCfgBuffer: Board cfg header real checksum=0x%x", sum);
    if (seal_serdes) tmpl_seal(image, serdes_at, part, out.end);
    // No fallback is needed for Gresk, for a template without a part, or for one whose part
    // signature row passed.
    if (matched || !has_part || trc == 27) return TMPL_OK;
    dv_byte_reader r(std::span<const uint8_t>(word, 4));
    uint32_t w = 0;
    r.u32le(w);
    // Fallback: the head bytes gathered from rows inside the part, read little-endian, may still
    // carry the part's signature.
    if (serdes_signature_test(trc)(w) == 1) return TMPL_OK;
    if (how.board_signatures) ZELKLogMessage(ZELK_MSG_DEBUG, "updateVarnoFCBoardCfgBuffer: Incorrect file signature!");
    tmpl_report(pTemplateFile, out.lines, "no serdes signature");
    return TMPL_SIGNATURE;
}

int32_t updateVarnoSerdesTableBuffer(SDMDevice *pDevice, const char *pTemplateFile, uint8_t *pRetBufferFromAdapter,
                                     int32_t bufSize, uint32_t uRegion) {
    (void)uRegion;
    // With a device and a template but no buffer, the status is TMPL_OPEN. With no device or no
    // template, an empty image goes on and the compile returns TMPL_NO_PORT or TMPL_OPEN.
    if (pDevice && pTemplateFile && (!pRetBufferFromAdapter || bufSize <= 0)) return TMPL_OPEN;
    const std::span<uint8_t> image(pRetBufferFromAdapter, pRetBufferFromAdapter && bufSize > 0 ? static_cast<size_t>(bufSize) : 0);
    // Default rules compile the serdes part alone: there are no board signatures and one checksum
    // row is enough.
    return fc_board_config_compile(pDevice, pTemplateFile, image, fc_board_compile_rules{});
}

int32_t UpdateSerdesTableFromDatFile(SDMDevice *pDevice, uint32_t uRegion, const char *pFileName) {
    if (!pDevice) return TMPL_NO_PORT;
    if (isVirtualPortHBA(pDevice)) return UPD_VIRTUAL_PORT;
    uint16_t chip = 0;
    // An adapter that isAdapterSupported rejects returns kNoVersionBytes, which is shown as an
    // unsupported option.
    if (!isAdapterSupported(pDevice, &chip)) return kNoVersionBytes;
    uint32_t fileSize = 0;
    int32_t st = getFileSize(pFileName, &fileSize);
    // Open and corrupt-file statuses end the update before the region is read; other statuses
    // continue.
    if (st == 1 || st == 13) return st;
    std::vector<uint8_t> image;
    st = tmpl_read_region(pDevice, uRegion, image);
    if (st != 0) return st;
    // Copy of the region as read, kept for WriteRegionVerified before the compile rewrites image.
    const std::vector<uint8_t> asRead = image;
    const auto size = static_cast<uint32_t>(image.size());
    // Records the adapter's version first. Its status is not checked, so a table without version
    // bytes still updates.
    RetrieveSerdesVersion(pDevice, image.data(), 0, size);
    // Only these two regions are compiled. For any other region st stays 0 from the read, and the
    // region is written back as it was read.
    if (uRegion == SERDES_REGION)
        st = updateFwAreaBuffer(pDevice, pFileName, image.data(), static_cast<int32_t>(size), uRegion);
    else if (uRegion == FC_BOARD_CONFIG_REGION)
        st = updateVarnoSerdesTableBuffer(pDevice, pFileName, image.data(), static_cast<int32_t>(size), uRegion);
    if (st != 0) return st;
    // The compiled image's version goes into the New fields, again without a status check.
    RetrieveSerdesVersion(pDevice, image.data(), 1, size);
    const uint32_t w = WriteRegionVerified(pDevice, uRegion, image.data(), size, asRead, [&](uint8_t *buf, uint32_t len) {
        return AppUpdateOptionRomEx2(pDevice, buf, uRegion, len, 1);
    });
    ZELKLogMessage(ZELK_MSG_DEBUG, "UpdateSerdesTableFromDatFile: AppUpdateOptionRomEx2() return 0x%x (%s).", w,
                   api_error_text(w));
    if (w == 0) return 0;
    // REGION_API_NOT_ACTIVATED becomes UPD_REBOOT, and any other write failure becomes
    // FWT_NOT_ALL_DONE.
    return w == REGION_API_NOT_ACTIVATED ? UPD_REBOOT : FWT_NOT_ALL_DONE;
}

namespace {

// The line of a serdes update's result; the result, 360 for those without a line of their own.
int32_t print_serdes_result(const SDMDevice *d, int32_t st, const char *file) {
    const std::string model = CleanModelText(d);
    const auto n = static_cast<int32_t>(d->DeviceNumber);
    // Both 0 and UPD_REBOOT print the success line. Each listed failure keeps its own status, and
    // any other becomes FWT_SERDES_FAILED.
    switch (st) {
    case 0:
    case UPD_REBOOT:
        scfxPrint("FC board config updated successfully (HBA instance %d - %s).  Please reboot the system.", n,
                  model.c_str());
        return st;
    case TMPL_OPEN: scfxPrint("Cannot open default/template file!"); return st;
    case TMPL_READ: scfxPrint("Unable to read file %s (Read error) !", file); return st;
    case kNoVersionBytes:
        scfxPrint("Option is unsupported with current adapter (HBA instance %d - %s)!", n, model.c_str());
        return st;
    case TMPL_NO_PORT: scfxPrint("Unable to find the selected adapter!"); return st;
    case TMPL_IDS: scfxPrint("Incorrect file for HBA instance %d - %s (ssvid or ssvid)!", n, model.c_str()); return st;
    case TMPL_EMPTY: scfxPrint("File %s appears to be corrupted!", file); return st;
    case TMPL_INVALID: scfxPrint("Selected file has invalid data (%s)!", file); return st;
    case TMPL_SIGNATURE: scfxPrint("Incorrect firmware serdes file for HBA instance %d - %s!", n, model.c_str()); return st;
    case TMPL_MEMORY: scfxPrint("Memory allocation error!"); return st;
    default:
        scfxPrint("Failed to update FC board config of HBA instance %d - %s!", n, model.c_str());
        return FWT_SERDES_FAILED;
    }
}

uint32_t serdes_region_of(const SDMDevice *d) {
    const int32_t trc = CoreGetTRCType(d);
    // Board types always take the FC board config region, and also store it in the shared request
    // when one exists.
    if (trc == 21 || trc == 24 || trc == 25) {
        if (g_ptrOptionROMRequest) g_ptrOptionROMRequest->Region = FC_BOARD_CONFIG_REGION;
        return FC_BOARD_CONFIG_REGION;
    }
    // Other types use the shared request's region, or SERDES_REGION when there is no request.
    return g_ptrOptionROMRequest ? g_ptrOptionROMRequest->Region : SERDES_REGION;
}

}  // namespace

int32_t UpdateAdapterSerdesRegionFromFile(SDMDevice *pDevice, const char *pFileName) {
    if (!pDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return TMPL_NO_PORT;
    }
    const int32_t trc = CoreGetTRCType(pDevice);
    // Only these five TRC types are accepted here, while the all-ports form tries any type from 12
    // up except 17.
    if (trc != 12 && trc != 15 && trc != 21 && trc != 24 && trc != 25) {
        scfxPrint("Current command is not supported with HBA instance %d - %s!", static_cast<int32_t>(pDevice->DeviceNumber),
                  CleanModelText(pDevice).c_str());
        return FWT_NOT_SUPPORTED;
    }
    if (isVirtualPortHBA(pDevice)) {
        scfxPrint("Ignored virtual HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!", TMPL_WWN8(pDevice->DevicePortProperty.WWN));
        return UPD_VIRTUAL_PORT;
    }
    // Chosen before the update, so board types write the FC board config region.
    const uint32_t region = serdes_region_of(pDevice);
    scfxPrint("Updating serdes settings of HBA instance %d - %s...", static_cast<int32_t>(pDevice->DeviceNumber),
              CleanModelText(pDevice).c_str());
    // Prints the result line and returns print_serdes_result's mapping, so unlisted failures come
    // back as FWT_SERDES_FAILED.
    const int32_t st = print_serdes_result(pDevice, UpdateSerdesTableFromDatFile(pDevice, region, pFileName), pFileName);
    // Freed after each single-port update, so the next update starts from a fresh zeroed record.
    FreeSerdesVersion();
    return st;
}

int32_t UpdateSerdesTableToAllHBAsFromFile(const char *pFileName) {
    SDMDeviceList *list = GetMyDeviceList();
    if (!list || !list->firstDevice) {
        scfxPrint("No compatible HBA(s) found in current system !");
        return TMPL_NO_PORT;
    }
    uint32_t size = 0;
    // The file is checked once for all ports. Open and corrupt-file statuses stop the run before
    // any port is touched.
    const int32_t fs = getFileSize(pFileName, &size);
    if (fs == 1) {
        scfxPrint("Failed to open file %s for reading!", pFileName ? pFileName : "");
        return fs;
    }
    if (fs == 13) {
        scfxPrint("File %s appears to be corrupted!", pFileName);
        return fs;
    }
    int32_t result = 0;
    for (SDMDevice *d = list->firstDevice; d; d = d->next) {
        const auto n = static_cast<int32_t>(d->DeviceNumber);
        const int32_t trc = CoreGetTRCType(d);
        // Unlike the single-port form, types such as 13 or 27 are attempted here.
        if (trc < 12 || trc == 17) {
            scfxPrint("Current command is not supported with HBA instance %d - %s!", n, CleanModelText(d).c_str());
            continue;
        }
        if (isVirtualPortHBA(d)) {
            scfxPrint("Option is not available with virtual port HBA (%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x)!",
                      TMPL_WWN8(d->DevicePortProperty.WWN));
            continue;
        }
        const int32_t go = CheckAdapterFlashUpdateStatus(d, 0);
        // Only a flash update status of 1 or 3 lets the port proceed; any other status skips it
        // without printing a line.
        if (go != 1 && go != 3) continue;
        scfxPrint("Updating serdes settings of HBA instance %d - %s...", n, CleanModelText(d).c_str());
        int32_t st = UpdateSerdesTableFromDatFile(d, serdes_region_of(d), pFileName);
        // Listed statuses print their own line and keep their value. Any other status prints the
        // API error text and becomes 34.
        switch (st) {
        case 0: break;
        case TMPL_OPEN:
        case TMPL_READ:
        case kNoVersionBytes:
        case TMPL_NO_PORT:
        case TMPL_IDS:
        case TMPL_EMPTY:
        case TMPL_INVALID:
        case TMPL_SIGNATURE:
        case TMPL_MEMORY: print_serdes_result(d, st, pFileName); break;
        default:
            scfxPrint("Unable to update %s of HBA instance %d. Error 0x%x (%s)!", "Serdes Table", n,
                      static_cast<uint32_t>(st), api_error_text(static_cast<uint32_t>(st)));
            st = 34;
            break;
        }
        // Every port that reaches the update overwrites result, so the run returns the status of
        // the last port updated. Skipped ports leave it unchanged.
        result = st;
    }
    // Freed once after all ports, so version fields carry over from port to port within the run.
    FreeSerdesVersion();
    return result;
}
