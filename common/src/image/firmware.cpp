// Component checks of multiboot images and raw firmware files.
#include "common/src/image/firmware.h"

#include "sdmapi/dv_bytes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/src/image/iltvalidate.h"
#include "common/src/shell/output.h"
#include "common/src/shell/strutil.h"
#include "sdmapi/dv_ids.h"

namespace {

constexpr int kDebug = ZELK_MSG_DEBUG;

// Reverses the four bytes, e.g. 0x01020304 becomes 0x04030201; the Fw_Header_t words go through it
// before they are compared or logged.
uint32_t be(uint32_t raw) { return __builtin_bswap32(raw); }

template <typename T> bool record_at(std::span<const uint8_t> bytes, size_t at, T &rec) {
    return core_rec_read(bytes, at, rec);
}

// A null region yields an empty span, so the record read that follows fails instead of reaching
// into the image.
std::span<const uint8_t> component(ilt_bytes image, const ILT_Region_t *region) {
    return region ? ilt_component(image, *region) : std::span<const uint8_t>{};
}

// The whole-file checks look no further than the size the caller read.
std::span<const uint8_t> file_view(std::span<const uint8_t> data, int64_t size) {
    // A size of 0 or below gives an empty view and a size beyond the data is clamped: with 100
    // bytes of data, size 200 keeps 100 bytes and size 50 keeps 50.
    return size <= 0 ? std::span<const uint8_t>{} : data.first(std::min<size_t>(data.size(), size_t(size)));
}

// "Firmware" at `at`.
bool firmware_text_at(std::span<const uint8_t> b, size_t at) {
    static constexpr char kText[] = "Firmware";
    // The at <= size test comes first so that size - at cannot wrap; exactly the eight letters are
    // compared, with no terminator needed.
    return at <= b.size() && b.size() - at >= 8 && std::memcmp(b.data() + at, kText, 8) == 0;
}

// Sum of the big-endian words [from, from + n) of a file.
bool be_word_sum(std::span<const uint8_t> b, size_t from, size_t n, uint32_t &sum) {
    dv_byte_reader r(b);
    // from and n count words; from is checked against size / 4 before it is multiplied, so from *
    // 4 cannot overflow.
    if (from > b.size() / 4 || !r.seek(from * 4)) return false;
    sum = 0;
    uint32_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!r.be32(w)) return false;
        // The sum wraps modulo 2^32, the arithmetic the zero-sum checks rely on; any word past the
        // end fails the whole sum.
        sum += w;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Raw firmware files

int isCorrectFirmwareImage(std::span<const uint8_t> data, const char *hardwareType, uint32_t size) {
    std::span<const uint8_t> b = file_view(data, size);
    // A null type or one shorter than five characters never matches; its fourth and fifth
    // characters are what the file must carry.
    if (!hardwareType || std::strlen(hardwareType) < 5) return FW_NOT_FOR_HARDWARE;
    const char d4 = hardwareType[3], d5 = hardwareType[4];
    // Every offset with 16 bytes left is tried for "TRC", those two characters and two lowercase
    // letters, then "Firmware" at i + 8, byte i + 7 being free. For type "ABC12" the file needs
    // "TRC12", two lowercase letters, one byte and "Firmware".
    for (size_t i = 0; b.size() >= 16 && i <= b.size() - 16; ++i) {
        if (b[i] != 'T' || b[i + 1] != 'R' || b[i + 2] != 'C' || b[i + 3] != uint8_t(d4) || b[i + 4] != uint8_t(d5))
            continue;
        if (!std::islower(b[i + 5]) || !std::islower(b[i + 6])) continue;
        if (firmware_text_at(b, i + 8)) return FW_VALID;
    }
    return FW_NOT_FOR_HARDWARE;
}

// Word 3 holds l1, the first segment's length in words, and word l1 + 3 holds l2; words [0, l1)
// and [l1, l1 + l2) must each sum to 0 modulo 2^32.
int computeFirmwareChecksum(std::span<const uint8_t> data, uint32_t size) {
    std::span<const uint8_t> b = file_view(data, size);
    uint32_t l1 = 0, l2 = 0, sum = 0;
    dv_byte_reader r(b);
    // The file must hold l1 + 4 words so that word l1 + 3 can be read; the product is taken in 64
    // bits so a huge l1 cannot wrap. Example: l1 = 0x100 needs 1040 bytes.
    if (!r.seek(12) || !r.be32(l1) || (uint64_t(l1) + 4) * 4 > b.size()) return FW_TOO_SHORT;
    // These two steps cannot fail after the test above, since word l1 + 3 ends at (l1 + 4) * 4
    // bytes.
    r.seek((size_t(l1) + 3) * 4);
    r.be32(l2);
    // A zero length in either segment is a bad checksum, not a short file.
    if (l1 == 0 || l2 == 0) return FW_BAD_CHECKSUM;
    if (!be_word_sum(b, 0, l1, sum) || sum != 0) return FW_BAD_CHECKSUM;
    // Segment 2 must end inside the file: a length that runs past it is a file
    // too short for what it announces.
    if (!be_word_sum(b, l1, l2, sum)) return FW_TOO_SHORT;
    return sum == 0 ? FW_VALID : FW_BAD_CHECKSUM;
}

int validateFirmware(std::span<const uint8_t> data, const char *hardwareType, uint32_t size, uint32_t region) {
    bool known = false;
    // The type must equal one of dv_firmware_models under striscmp and the region must be 1;
    // otherwise the file is not read at all.
    for (const char *m : dv_firmware_models) known = known || striscmp(hardwareType, m) == 0;
    if (!known || region != 1) {
        ZELKLogMessage(kDebug, "validateFirmware: firmware not for %s region %u", hardwareType ? hardwareType : "",
                       region);
        return FW_NOT_FOR_HARDWARE;
    }
    // The device search comes before the sums, so a file for another device reports that even when
    // its sums are also wrong.
    int r = isCorrectFirmwareImage(data, hardwareType, size);
    if (r != FW_VALID) return r;
    return computeFirmwareChecksum(data, size);
}

namespace {

void risc_versions(const Fw_Header_t &h, uint8_t &major, uint8_t &minor, uint8_t &sub) {
    // Each swapped revision word is cut to its low byte, so only values up to 255 come through
    // intact.
    major = static_cast<uint8_t>(be(h.revision[0]));
    minor = static_cast<uint8_t>(be(h.revision[1]));
    sub = static_cast<uint8_t>(be(h.revision[2]));
}

void GetRiscVersion(const Fw_Header_t &h, MultibootVersions *v) {
    if (v) risc_versions(h, v->NewRiscFwVersionMajor, v->NewRiscFwVersionMinor, v->NewRiscFwVersionSubMinor);
}

void GetRiscFirmwareVersion(const Fw_Header_t &h, FlashComponentVersion *v) {
    if (v) risc_versions(h, v->FCFwMajorVersion, v->FCFwMinorVersion, v->FCFwSubminorVersion);
}

void PrintFirmwareHeader(const Fw_Header_t &h) {
    ZELKLogMessage(kDebug, "PrintFirmwareHeader: length=0x%x revision=%u.%u.%u attribute=0x%x supported=0x%x",
                   be(h.length), be(h.revision[0]), be(h.revision[1]), be(h.revision[2]), be(h.attribute),
                   be(h.supported));
}

// Region versions as whole words against the header, and the supported code.
bool ValidateFirmwareGeneric(const Fw_Header_t &h, const ILT_Region_t &region, uint32_t code) {
    // The full swapped words are compared with the entry's fields, whereas risc_versions keeps
    // only their low bytes.
    return be(h.revision[0]) == region.regionVerMajor && be(h.revision[1]) == region.regionVerMinor &&
           be(h.revision[2]) == region.regionVerUpdate && be(h.supported) == code;
}

bool ValidateFirmware(const Fw_Header_t &h, const ILT_Region_t &region) {
    // The generic check with the supported code fixed to FW_SUPPORTED_FIRST_CONVERGED.
    return ValidateFirmwareGeneric(h, region, FW_SUPPORTED_FIRST_CONVERGED);
}

}  // namespace

int ValidateRiscFirmwareGeneric(std::span<const uint8_t> buffer, uint32_t, MultibootVersions *versions,
                                uint32_t code) {
    Fw_Header_t h{};
    // Reads are bounded by the buffer's own length; an empty or short buffer gives FW_RISC_INVALID
    // before versions are touched.
    if (buffer.empty() || !record_at(buffer, 0, h)) return FW_RISC_INVALID;
    // Versions are stored and the header logged before the verdict, so a rejected image still
    // fills them.
    GetRiscVersion(h, versions);
    PrintFirmwareHeader(h);
    // "Firmware" is looked for nine bytes into the header's name field, and the supported word
    // must equal code.
    return be(h.supported) == code && firmware_text_at(buffer, offsetof(Fw_Header_t, name) + 9) ? FW_VALID
                                                                                               : FW_RISC_INVALID;
}

int isVordaFirmwareImage(std::span<const uint8_t> data, const char *, int32_t size) {
    std::span<const uint8_t> b = file_view(data, size);
    // "Vorda" must sit at bytes 82 to 86, which needs at least 87 bytes.
    if (b.empty() || b.size() < 87 || std::memcmp(b.data() + 82, "Vorda", 5) != 0) return FW_NOT_FOR_HARDWARE;
    // Offsets 1 to 128 are tried for "Firmware"; a match at offset 0 does not count.
    for (size_t at = 1; at <= 128; ++at)
        if (firmware_text_at(b, at)) return FW_VALID;
    return FW_NOT_FOR_HARDWARE;
}

int validateVordaFirmware(std::span<const uint8_t> data, const char *hardwareType, int32_t size, uint32_t region) {
    // Only DV_VORDA_MODEL in region 1 goes on to the content checks.
    if (striscmp(hardwareType, DV_VORDA_MODEL) != 0 || region != 1) return FW_NOT_FOR_HARDWARE;
    int r = isVordaFirmwareImage(data, hardwareType, size);
    if (r != FW_VALID) return r;
    r = computeFirmwareChecksum(data, static_cast<uint32_t>(size));
    // FW_VALID becomes 0 here; any other status passes through unchanged.
    return r == FW_VALID ? 0 : r;
}

int GetVordaFirmwareVersionFromImage(std::span<const uint8_t> data, int32_t size, char *text) {
    uint32_t w = 0;
    // The word at byte 8 is taken in host order; if it cannot be read w stays 0, giving "0.0.0",
    // and 0 is returned either way.
    record_at(file_view(data, size), 8, w);
    char version[32];
    // The top byte is dropped: a word of 0x00010A03 gives "1.a.3". text must hold up to nine
    // bytes, as "ff.ff.ff" with its terminator.
    std::snprintf(version, sizeof version, "%x.%x.%x", (w >> 16) & 0xFF, (w >> 8) & 0xFF, w & 0xFF);
    if (text) std::strcpy(text, version);
    return 0;
}

int isCorrectFirmwareMBImage(std::span<const uint8_t> block, uint32_t) {
    // Three outcomes: FW_NOT_FOR_HARDWARE for an empty block, 1 when it starts with "ZMBV", and 0
    // otherwise.
    if (block.empty()) return FW_NOT_FOR_HARDWARE;
    if (block.size() >= 4 && std::memcmp(block.data(), "ZMBV", 4) == 0) return 1;
    ZELKLogMessage(kDebug, "isCorrectFirmwareMBImage: No signature found!");
    return 0;
}

int getMBImageVersionInFirmware(std::span<const uint8_t> block, MultibootVersions *v) {
    if (block.empty() || !v) return 0;
    // Only the signature and the three numbers are read: the block an adapter
    // holds is 64 bytes, shorter than the whole record.
    char sig[4] = {};
    uint8_t num[3] = {};
    dv_byte_reader r(block);
    // A block too short for the seven bytes, or with another signature, sets all three versions to
    // 0; 0 is returned in every case. Example: "ZMBV" then 0A 02 03 gives 10.2.3.
    const bool ok = r.copy(sig, sizeof sig) && r.copy(num, sizeof num) && std::memcmp(sig, "ZMBV", 4) == 0;
    v->ExistingMultibootVersionMajor = ok ? num[0] : 0;
    v->ExistingMultibootVersionMinor = ok ? num[1] : 0;
    v->ExistingMultibootVersionSubMinor = ok ? num[2] : 0;
    return 0;
}

bool GetFirmwareHeader(ilt_bytes image, const ILT_Region_t &region, Fw_Header_t *header) {
    // A null header pointer gives false without reading; the record is read from the component's
    // start.
    return header && record_at(ilt_component(image, region), 0, *header);
}

// ---------------------------------------------------------------------------
// RISC firmware components

int ValidateRiscFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    Fw_Header_t h{};
    // A null region or unreadable header gives 0 with the versions unchanged; otherwise they are
    // stored before the verdict.
    if (!region || !GetFirmwareHeader(image, *region, &h)) return 0;
    GetRiscVersion(h, v);
    if (ValidateFirmware(h, *region)) return 1;
    ZELKLogMessage(kDebug, "ValidateImages:  Unable to validate FC Firmware.");
    return 0;
}

int ValidateRiscFirmwareImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v,
                                     uint32_t code) {
    Fw_Header_t h{};
    // As ValidateRiscFirmwareImage, with the supported code chosen by the caller.
    if (!region || !GetFirmwareHeader(image, *region, &h)) return 0;
    GetRiscVersion(h, v);
    if (ValidateFirmwareGeneric(h, *region, code)) return 1;
    ZELKLogMessage(kDebug, "ValidateRiscFirmwareImageGeneric:  Unable to validate Risc Firmware.");
    return 0;
}

int ValidateRiscFirmware(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v, uint32_t code) {
    Fw_Header_t h{};
    // An empty image is refused first; the FC firmware fields of v receive the header's version.
    if (image.empty() || !region || !GetFirmwareHeader(image, *region, &h)) return 0;
    GetRiscFirmwareVersion(h, v);
    if (ValidateFirmwareGeneric(h, *region, code)) return 1;
    ZELKLogMessage(kDebug, "ValidateRiscFirmware: Unable to validate Risc firmware!");
    return 0;
}

int GetRiscFirmwareVersionFromFlashImage(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    Fw_Header_t h{};
    // 1 is returned even when no header could be read, in which case v is left as it was.
    if (region && GetFirmwareHeader(image, *region, &h)) GetRiscFirmwareVersion(h, v);
    return 1;
}

// ---------------------------------------------------------------------------
// EDC, MPI and MPI configuration

namespace {

// Version bytes 17 to 19, then the verdict against the entry and the supported code.
template <typename Major, typename Minor, typename Sub>
int edc_like(const char *fail, ilt_bytes image, const ILT_Region_t *region, Major &major, Minor &minor, Sub &sub,
             uint32_t supported, bool cookie) {
    // A missing region or unreadable header logs fail and returns 0 with the outputs untouched.
    EDC_Header_t h{};
    if (!region || !record_at(ilt_component(image, *region), 0, h)) {
        ZELKLogMessage(kDebug, "%s", fail);
        return 0;
    }
    // revision[0] is not read; bytes 1 to 3 are stored before the verdict, so a rejected component
    // still reports its version.
    major = h.revision[1];
    minor = h.revision[2];
    sub = h.revision[3];
    ZELKLogMessage(kDebug, "PrintEdcFirmwareHeader: cookie=0x%x version=%u.%u.%u supported=0x%x", h.cookie,
                   h.revision[1], h.revision[2], h.revision[3], be(h.supported));
    // Versions are compared byte by byte, the supported word after swapping, and the cookie as
    // read and only when cookie is true, that is for EDC.
    const bool ok = h.revision[1] == region->regionVerMajor && h.revision[2] == region->regionVerMinor &&
                    h.revision[3] == region->regionVerUpdate && be(h.supported) == supported &&
                    (!cookie || h.cookie == FW_EDC_COOKIE);
    if (!ok) ZELKLogMessage(kDebug, "%s", fail);
    return ok ? 1 : 0;
}

// The little-endian word sum of the first n bytes with the four at `skip` taken
// as 0; bytes past the component count as 0.
uint32_t le_sum_padded(std::span<const uint8_t> c, size_t n, size_t skip) {
    uint8_t word[4];
    uint32_t sum = 0;
    // n is covered in whole words, so n = 6 reads bytes 0 to 7. Example: six bytes with skip 0
    // give a first word of 0 and a second made of bytes 4 and 5 with two zero bytes above them.
    for (size_t at = 0; at < n; at += 4) {
        for (size_t k = 0; k < 4; ++k) {
            size_t i = at + k;
            word[k] = (i >= skip && i < skip + 4) || i >= c.size() ? 0 : c[i];
        }
        uint32_t w = 0;
        std::memcpy(&w, word, 4);
        sum += w;
    }
    return sum;
}

}  // namespace

int ValidateEdcFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MultibootVersions scratch{};
    // scratch gives edc_like somewhere to write when v is null.
    MultibootVersions &r = v ? *v : scratch;
    return edc_like("ValidateEdcFirmwareImage: Unable to validate EDC Firmware.", image, region,
                    r.NewEdcFwVersionMajor, r.NewEdcFwVersionMinor, r.NewEdcFwVersionSubMinor, FW_EDC_SUPPORTED,
                    true);
}

int ValidateMpiFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MultibootVersions scratch{};
    MultibootVersions &r = v ? *v : scratch;
    return edc_like("ValidateMpiFirmwareImage: Unable to validate Mpi Firmware image.", image, region,
                    r.NewMpiFwVersionMajor, r.NewMpiFwVersionMinor, r.NewMpiFwVersionSubMinor, FW_MPI_SUPPORTED,
                    false);
}

int ValidateMpiConfigParamImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MpiCfg_Header_t h{};
    std::span<const uint8_t> c = component(image, region);
    if (!region || !record_at(c, 0, h)) {
        ZELKLogMessage(kDebug, "ValidateMpiConfigParamImage: Unable to get MPI Cfg data");
        return 0;
    }
    if (v) {
        // The revision word's bits 23 to 16, 15 to 8 and 7 to 0 become major, minor and sub-minor,
        // its top byte dropped; they are stored before the cookie is checked.
        v->NewMpiCfgVersionMajor = static_cast<uint8_t>(h.revision >> 16);
        v->NewMpiCfgVersionMinor = static_cast<uint8_t>(h.revision >> 8);
        v->NewMpiCfgVersionSubMinor = static_cast<uint8_t>(h.revision);
    }
    ZELKLogMessage(kDebug, "PrintMpiCfgParamsHeaderInfo: start=0x%x length=0x%x ssvid=0x%x ssdid=0x%x", h.start,
                   h.length, h.vendor_id, h.device_id);
    // The cookie is checked before the length, so a wrong cookie is reported as a signature
    // mismatch.
    if (h.cookie != FW_MPICFG_COOKIE) {
        ZELKLogMessage(kDebug,
                       "ValidateMpiConfigParamImage: Unable to validate Mpi config param image (Signature mismatched)");
        return 0;
    }
    // The component must lie in the image and fit the 64 KB work area it was
    // made for; the sum itself reads it in place.
    const uint32_t len = HLPR_GetDoubleWord(region->sizeLo, region->sizeHi);
    // The component must have exactly the size the entry announces and no more than FW_MPICFG_MAX.
    if (c.size() != len || len > FW_MPICFG_MAX) {
        ZELKLogMessage(kDebug, "ValidateMpiConfigParamImage: Unable to get MPI Cfg data");
        return 0;
    }
    // The first FW_MPICFG_SUM_BYTES bytes are summed with the checksum field read as 0; the stored
    // checksum must be the negated sum, e.g. a sum of 0x10 needs 0xFFFFFFF0.
    const uint32_t sum = le_sum_padded(c, FW_MPICFG_SUM_BYTES, offsetof(MpiCfg_Header_t, checksum));
    if (h.checksum == 0u - sum) {
        ZELKLogMessage(kDebug, "ValidateMpiConfigParamImage: Mpi config param image OK");
        return 1;
    }
    ZELKLogMessage(kDebug, "ValidateMpiConfigParamImage: Unable to validate Mpi config param image (Invalid checksum)");
    return 0;
}

// ---------------------------------------------------------------------------
// Marked components

namespace {

// The marker word at `at` of the component; the version bytes into the record.
int marked(std::span<const uint8_t> c, size_t at, uint32_t marker, uint8_t *major, uint8_t *minor, uint8_t *sub) {
    Bootloader_header t{};
    // The header at at must be readable and its signature equal marker, compared as read; on
    // failure the outputs keep their values.
    if (!record_at(c, at, t) || t.signature != marker) return 0;
    if (major) *major = t.version[0];
    if (minor) *minor = t.version[1];
    if (sub) *sub = t.version[2];
    return 1;
}

size_t trailer_of(std::span<const uint8_t> c, const ILT_Region_t &region) {
    // The trailer's place comes from the entry's size; one too small has none.
    const size_t len = HLPR_GetDoubleWord(region.sizeLo, region.sizeHi);
    return len >= sizeof(Bootloader_header) ? len - sizeof(Bootloader_header) : c.size() + 1;
}

// The R7K gate of the boot loader, CRBinit and PEGtune: another revision's
// component is accepted unread.
bool r7k_serves_other_rev(const ILT_Region_t &region, uint16_t chipRev) {
    // An entry revision of 0 is checked; otherwise it is accepted unread when 0x53 or below or
    // different from the adapter's: entry 0x60 is checked on an adapter of 0x60 and skipped on
    // 0x61.
    return region.chipRev != 0 && (region.chipRev <= 0x53 || region.chipRev != chipRev);
}

MultibootVersions &rec(MultibootVersions *v, MultibootVersions &scratch) { return v ? *v : scratch; }

}  // namespace

int ValidateBootloaderImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev) {
    // A null region counts as accepted here, whereas the Generic forms below return 0 for it.
    if (!region || r7k_serves_other_rev(*region, chipRev)) return 1;
    MultibootVersions s{};
    auto &r = rec(v, s);
    // The trailer is read at the fixed FW_R7K_128K_TRAILER offset, not at one derived from the
    // entry's size.
    return marked(component(image, region), FW_R7K_128K_TRAILER, FW_MARK_BOOTLOADER, &r.NewBootlaoderVersionMajor,
                  &r.NewBootlaoderVersionMinor, &r.NewBootlaoderVersionSubMinor);
}

int ValidateCRBinitImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev) {
    if (!region || r7k_serves_other_rev(*region, chipRev)) return 1;
    MultibootVersions s{};
    auto &r = rec(v, s);
    // CRBinit has its own fixed trailer offset, FW_R7K_CRBINIT_TRAILER.
    return marked(component(image, region), FW_R7K_CRBINIT_TRAILER, FW_MARK_CRBINIT, &r.NewCRBinitVersionMajor,
                  &r.NewCRBinitVersionMinor, &r.NewCRBinitVersionSubMinor);
}

int ValidatePegtuneImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev) {
    if (!region || r7k_serves_other_rev(*region, chipRev)) return 1;
    MultibootVersions s{};
    auto &r = rec(v, s);
    return marked(component(image, region), FW_R7K_128K_TRAILER, FW_MARK_PEGTUNE, &r.NewPegtuneVersionMajor,
                  &r.NewPegtuneVersionMinor, &r.NewPegtuneVersionSubMinor);
}

int ValidateR7KFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v, uint16_t chipRev) {
    if (!region) {
        ZELKLogMessage(kDebug, "ValidateR7KFirmwareImage: [ERROR] region not found!");
        return 0;
    }
    const uint16_t R = region->chipRev;
    // Checked only for an entry revision of 0, or for an adapter above 0x53 whose entry matches
    // its revision and has type 0x74 or 0x97; anything else returns 1 unread.
    bool check = R == 0 || (chipRev > 0x53 && (region->regionType == 0x74 || region->regionType == 0x97) &&
                            R == chipRev);
    if (!check) return 1;
    MultibootVersions s{};
    auto &r = rec(v, s);
    // This component carries its marker at offset 0, not in a trailer.
    return marked(component(image, region), 0, FW_MARK_NIC, &r.NewR7KFirmwareVersionMajor,
                  &r.NewR7KFirmwareVersionMinor, &r.NewR7KFirmwareVersionSubMinor);
}

int ValidateBootloaderImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    if (!region) return 0;
    MultibootVersions s{};
    auto &r = rec(v, s);
    std::span<const uint8_t> c = component(image, region);
    // The trailer's offset comes from the entry's size through trailer_of.
    return marked(c, trailer_of(c, *region), FW_MARK_BOOTLOADER, &r.NewBootlaoderVersionMajor,
                  &r.NewBootlaoderVersionMinor, &r.NewBootlaoderVersionSubMinor);
}

int ValidateCRBinitImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    if (!region) return 0;
    MultibootVersions s{};
    auto &r = rec(v, s);
    std::span<const uint8_t> c = component(image, region);
    return marked(c, trailer_of(c, *region), FW_MARK_CRBINIT, &r.NewCRBinitVersionMajor, &r.NewCRBinitVersionMinor,
                  &r.NewCRBinitVersionSubMinor);
}

int ValidatePegtuneImageGeneric(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    if (!region) return 0;
    MultibootVersions s{};
    auto &r = rec(v, s);
    std::span<const uint8_t> c = component(image, region);
    return marked(c, trailer_of(c, *region), FW_MARK_PEGTUNE, &r.NewPegtuneVersionMajor, &r.NewPegtuneVersionMinor,
                  &r.NewPegtuneVersionSubMinor);
}

int ValidateNicFirmwareImage(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    // The same marker and fields as ValidateR7KFirmwareImage, without its revision gate.
    if (!region) return 0;
    MultibootVersions s{};
    auto &r = rec(v, s);
    return marked(component(image, region), 0, FW_MARK_NIC, &r.NewR7KFirmwareVersionMajor,
                  &r.NewR7KFirmwareVersionMinor, &r.NewR7KFirmwareVersionSubMinor);
}

int GetAdapterCRBinitVersion(std::span<const uint8_t> c, MultibootVersions *v) {
    MultibootVersions s{};
    auto &r = rec(v, s);
    // The adapter's own component is read at the fixed CRBinit offset into the Existing fields; 0
    // on success, 22 otherwise.
    return marked(c, FW_R7K_CRBINIT_TRAILER, FW_MARK_CRBINIT, &r.ExistingCRBinitVersionMajor,
                  &r.ExistingCRBinitVersionMinor, &r.ExistingCRBinitVersionSubMinor)
               ? 0
               : 22;
}

int ValidateR7KFLTLocator(std::span<const uint8_t> buffer) {
    // The text runs to the first zero byte, or the whole buffer when there is none, so "ZFLT"
    // followed by other bytes does not match.
    std::string text(buffer.begin(), std::find(buffer.begin(), buffer.end(), uint8_t{0}));
    return striscmp(text.c_str(), "ZFLT") == 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Two-image-set regions

namespace {

// Bytes hi, hi-1, hi-2 (and hi-3) of a component; false when they are not inside.
bool version_bytes(std::span<const uint8_t> c, size_t hi, uint8_t *major, uint8_t *minor, uint8_t *sub,
                   uint8_t *test) {
    // hi < 3 keeps hi - 3 from wrapping. Example: hi = 79 reads bytes 79, 78, 77 and 76 and needs
    // at least 80 bytes.
    if (hi >= c.size() || hi < 3) return false;
    if (major) *major = c[hi];
    if (minor) *minor = c[hi - 1];
    if (sub) *sub = c[hi - 2];
    if (test) *test = c[hi - 3];
    return true;
}

constexpr size_t kPepVersionByte = 79;    // major; minor, sub-minor and test below it
constexpr size_t kConfigVersionByte = 7;  // after a 4-byte signature

int fcv_bytes(ilt_bytes image, const ILT_Region_t *region, size_t hi, uint8_t *major, uint8_t *minor, uint8_t *sub,
              uint8_t *test) {
    // An empty image gives 0 before the region is looked at; a null region gives an empty
    // component, which version_bytes refuses.
    if (image.empty()) return 0;
    return version_bytes(component(image, region), hi, major, minor, sub, test) ? 1 : 0;
}

int fcv_header(ilt_bytes image, const ILT_Region_t *region, uint8_t &major, uint8_t &minor, uint8_t &sub) {
    Fw_Header_t h{};
    // The versions come from the RISC header through risc_versions, each word swapped and cut to
    // its low byte.
    if (image.empty() || !region || !GetFirmwareHeader(image, *region, &h)) return 0;
    risc_versions(h, major, minor, sub);
    return 1;
}

}  // namespace

int ValidateTolvaSignatureRegion(ilt_bytes image, const ILT_Region_t *, MultibootVersions *) {
    // Passes for any non-empty image.
    return image.empty() ? 0 : 1;
}

int ValidateTolvaTrunkingPepFw(ilt_bytes image, const ILT_Region_t *, MultibootVersions *) {
    return image.empty() ? 0 : 1;
}

int ValidateTolvaPepFw(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MultibootVersions s{};
    auto &r = rec(v, s);
    // The Tolva PEP firmware's bytes 79, 78 and 77 land in the NewEdcFw fields; the test byte is
    // not taken.
    return fcv_bytes(image, region, kPepVersionByte, &r.NewEdcFwVersionMajor, &r.NewEdcFwVersionMinor,
                     &r.NewEdcFwVersionSubMinor, nullptr);
}

int ValidateTolvaPepSoftROM(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MultibootVersions s{};
    auto &r = rec(v, s);
    // The soft ROM's bytes 79, 78 and 77 land in the NewBootlaoder fields.
    return fcv_bytes(image, region, kPepVersionByte, &r.NewBootlaoderVersionMajor, &r.NewBootlaoderVersionMinor,
                     &r.NewBootlaoderVersionSubMinor, nullptr);
}

int ValidateTolvaMpiFw(ilt_bytes image, const ILT_Region_t *region, MultibootVersions *v) {
    MultibootVersions s{};
    auto &r = rec(v, s);
    // Tolva MPI firmware takes its version from a RISC firmware header.
    return fcv_header(image, region, r.NewMpiFwVersionMajor, r.NewMpiFwVersionMinor, r.NewMpiFwVersionSubMinor);
}

int ValidateGreskSignatureRegion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    // An empty image or null region gives 0.
    if (image.empty() || !region) return 0;
    std::span<const uint8_t> c = component(image, region);
    SKTLayout skt{};
    // A region without both signatures is taken as it stands, unread.
    if (!record_at(c, 0, skt) || skt.Signature != FW_SKT_SIGNATURE || skt.TailSignature != FW_SKT_SIGNATURE)
        return 1;
    // The sum must cover what Length announces, inside the component.
    if (skt.Length > c.size() || VerifyChecksum32(c, skt.Length, 0) != 0) {
        ZELKLogMessage(kDebug, "ValidateGreskSignatureRegion: Invalid data!");
        return 0;
    }
    // Versions are written only after both signatures and the checksum pass; the unread case above
    // leaves v as it was.
    if (v) {
        v->SktMajorVersion = skt.MajorVer;
        v->SktMinorVersion = skt.MinorVer;
        v->SktSubminorVersion = skt.SubMinorVer;
    }
    return 1;
}

int ValidateMpiFw(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    // MPI firmware and MPI soft ROM both read a RISC header, each into its own
    // FlashComponentVersion fields.
    return fcv_header(image, region, r.MPIFwMajorVersion, r.MPIFwMinorVersion, r.MPIFwSubminorVersion);
}

int ValidateMPISoftROM(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    return fcv_header(image, region, r.MPISoftROMMajorVersion, r.MPISoftROMMinorVersion, r.MPISoftROMSubminorVersion);
}

int ValidatePepFw(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    // PEP firmware and PEP soft ROM take four bytes down from byte 79, the lowest being the test
    // version.
    return fcv_bytes(image, region, kPepVersionByte, &r.PEPFwMajorVersion, &r.PEPFwMinorVersion,
                     &r.PEPFwSubminorVersion, &r.PEPFwTestVersion);
}

int ValidatePEPSoftROM(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    return fcv_bytes(image, region, kPepVersionByte, &r.PEPSoftROMMajorVersion, &r.PEPSoftROMMinorVersion,
                     &r.PEPSoftROMSubminorVersion, &r.PEPSoftROMTestVersion);
}

int ValidatePEPBoardConfig(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    // The configuration components take bytes 7, 6, 5 and 4, so each needs at least eight bytes.
    return fcv_bytes(image, region, kConfigVersionByte, &r.PEPBoardCfgMajorVersion, &r.PEPBoardCfgMinorVersion,
                     &r.PEPBoardCfgSubminorVersion, &r.PEPBoardCfgTestVersion);
}

int ValidateFwPreloadArea(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    return fcv_bytes(image, region, kConfigVersionByte, &r.FwAreaMajorVersion, &r.FwAreaMinorVersion,
                     &r.FwAreaSubminorVersion, &r.FwAreaTestVersion);
}

int ValidateFcBoardConfig(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    return fcv_bytes(image, region, kConfigVersionByte, &r.FCBoardCfgMajorVersion, &r.FCBoardCfgMinorVersion,
                     &r.FCBoardCfgSubminorVersion, &r.FCBoardCfgTestVersion);
}

int ValidatePCIeSerdes(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    FlashComponentVersion s{};
    auto &r = v ? *v : s;
    return fcv_bytes(image, region, kConfigVersionByte, &r.PCIeSerdesMajorVersion, &r.PCIeSerdesMinorVersion,
                     &r.PCIeSerdesSubminorVersion, &r.PCIeSerdesTestVersion);
}

int ValidateFcSoftROM(ilt_bytes image, const ILT_Region_t *, FlashComponentVersion *) {
    // Passes for any non-empty image.
    return image.empty() ? 0 : 1;
}

int GetPepFwVersion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    // The validation's result is set aside and 1 returned; v keeps its values where the bytes
    // could not be read.
    ValidatePepFw(image, region, v);
    return 1;
}

int GetPEPSoftROMVersion(ilt_bytes image, const ILT_Region_t *region, FlashComponentVersion *v) {
    ValidatePEPSoftROM(image, region, v);
    return 1;
}
