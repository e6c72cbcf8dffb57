// Option-ROM images, RISC firmware and VPD as bytes: the expansion-ROM chain
// walk, the version texts, the VPD keyword rewrite and checksum, the field
// reader, the serial number from VPD and the FRU version records.
#include "sdmapi/dv_flash_image.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "sdmapi/dv_bytes.h"
#include "sdmapi/dv_core_trace.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_query.h"

namespace {

// Each image in the chain must start with these two bytes.
constexpr uint8_t ROM_SIG0 = 0x55, ROM_SIG1 = 0xAA;
// The little-endian pointer at image offset 0x18 gives the data structure's place, relative to the
// image start.
constexpr size_t ROM_PCIR_PTR = 0x18;
constexpr size_t PCIR_VENDOR = 0x04, PCIR_DEVICE = 0x06, PCIR_LENGTH = 0x0A, PCIR_IMAGE_LEN = 0x10,
                 PCIR_REVISION = 0x12, PCIR_CODE_TYPE = 0x14, PCIR_INDICATOR = 0x15;
// A structure is only read when all bytes through the indicator lie inside the buffer.
constexpr size_t PCIR_FIELDS = 0x16; // through the indicator
// The image length in the data structure counts 512-byte blocks.
constexpr uint32_t ROM_BLOCK = 512;
constexpr uint8_t LAST_IMAGE = 0x80;

// VPD resource tags: 0x82, 0x90 and 0x91 carry a two-byte little-endian length. VPD_ID and VPD_RO
// are walked as single blocks in some walks. Any other byte starts a two-letter keyword with a
// one-byte length.
constexpr uint8_t VPD_ID = 0x82, VPD_RO = 0x90, VPD_RW = 0x91, VPD_END = 0x78;
constexpr size_t VPD_TEXT = 20; // the buffer each version text is made in

// The FRU version list of one new image: firmware, or BIOS, FCode and EFI.
#pragma pack(push, 1)
struct fru_list {
    // Three contiguous entries: the header's own version slot plus two more, enough for region 7's
    // BIOS, FCode and EFI.
    dva_image_version_list head;
    dva_image_version more[2];
};
#pragma pack(pop)
static_assert(offsetof(fru_list, more) == offsetof(dva_image_version_list, version) + sizeof(dva_image_version));

// One image of the chain as the walk saw it.
struct rom_image {
    // `start` is the image's offset in the buffer, and dvapi_find_image reports it.
    uint32_t start = 0;
    uint32_t pcir = 0; // absolute
    uint16_t vendor = 0, device = 0, pcir_len = 0, revision = 0;
    uint8_t code_type = 0;
};

// A null pointer becomes an empty span, so every walk over it finds no image.
std::span<const uint8_t> bytes(const uint8_t *p, uint32_t n) { return p ? std::span<const uint8_t>(p, n) : std::span<const uint8_t>(); }

// Visits each image while `visit` returns false; the count of images seen.
// The walk ends at a missing signature, a data structure that is not "PCIR" or
// that the buffer cuts, the last-image flag, a zero length or the buffer's end.
template <typename F> uint32_t walk_chain(std::span<const uint8_t> b, F visit) {
    uint32_t count = 0;
    // 64-bit offsets keep at + blocks * 512 from wrapping on a 32-bit buffer size.
    uint64_t at = 0;
    while (at + ROM_PCIR_PTR + 2 <= b.size()) {
        if (b[at] != ROM_SIG0 || b[at + 1] != ROM_SIG1)
            break;
        rom_image im;
        im.start = static_cast<uint32_t>(at);
        // Example: an image at 0x8000 whose pointer word is 0x1C has its data structure at 0x801C.
        uint64_t pcir = at + dv_at16(b, at + ROM_PCIR_PTR);
        if (pcir + PCIR_FIELDS > b.size())
            break;
        if (std::memcmp(b.data() + pcir, "PCIR", 4) != 0) {
            dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "PCI data signature does not match");
            break;
        }
        im.pcir = static_cast<uint32_t>(pcir);
        im.vendor = dv_at16(b, pcir + PCIR_VENDOR);
        im.device = dv_at16(b, pcir + PCIR_DEVICE);
        im.pcir_len = dv_at16(b, pcir + PCIR_LENGTH);
        im.revision = dv_at16(b, pcir + PCIR_REVISION);
        im.code_type = dv_at8(b, pcir + PCIR_CODE_TYPE);
        count++;
        // A true return stops before the length and indicator are read. The matched image is still
        // counted.
        if (visit(im))
            break;
        uint16_t blocks = dv_at16(b, pcir + PCIR_IMAGE_LEN);
        if ((dv_at8(b, pcir + PCIR_INDICATOR) & LAST_IMAGE) || blocks == 0)
            break;
        // Example: an image length of 0x40 blocks puts the next image 0x8000 bytes further on.
        at += uint64_t(blocks) * ROM_BLOCK;
    }
    return count;
}

// The first image of code type `ctype`, whatever else the chain holds.
bool first_of_type(std::span<const uint8_t> b, uint8_t ctype, rom_image &out) {
    bool found = false;
    walk_chain(b, [&](const rom_image &im) {
        if (im.code_type == ctype) {
            out = im;
            found = true;
        }
        // Returning `found` ends the walk at the first match.
        return found;
    });
    return found;
}

bool maker_image(std::span<const uint8_t> b, uint16_t did, rom_image &out) {
    bool found = false;
    walk_chain(b, [&](const rom_image &im) {
        // Matching is on the maker's vendor ID and the given device ID.
        if (im.vendor == DV_VENDOR_MAKER && im.device == did) {
            out = im;
            found = true;
        }
        return found;
    });
    return found;
}

// A code revision as " 3.16" (major below 100) or "100.01".
void revision_text(uint16_t r, char *text, size_t size) {
    // 0x6400 is 100 << 8, the first major of three digits. Example: 0x0310 gives " 3.16" and
    // 0x6401 gives "100.01".
    snprintf(text, size, r < 0x6400 ? "%2d.%.2d" : "%.2d.%.2d", r >> 8, r & 0xFF);
}

uint32_t be_word(std::span<const uint8_t> b, uint64_t at) {
    dv_byte_reader r(b);
    uint32_t v = 0;
    // A word that runs past the buffer reads as 0.
    return r.seek(at) && r.be32(v) ? v : 0;
}

// An array of big-endian words whose sum is zero.
bool array_sums_to_zero(std::span<const uint8_t> b, uint64_t at, uint32_t words) {
    uint32_t sum = 0;
    // The sum wraps modulo 2^32. Example: words 0x00000001 and 0xFFFFFFFF pass.
    for (uint32_t i = 0; i < words; i++)
        sum += be_word(b, at + 4ull * i);
    return sum == 0;
}

// The FCode version word: the word before the date ("1/2/05", "12/31/05") in
// the 256 bytes behind the FCode image's data structure; false when none.
bool fcode_word(std::span<const uint8_t> b, std::span<const uint8_t> &word) {
    rom_image im;
    if (!first_of_type(b, DV_CODE_FCODE, im))
        return false;
    uint64_t from = uint64_t(im.pcir) + im.pcir_len;
    if (from >= b.size())
        return false;
    std::span<const uint8_t> w = b.subspan(from, std::min<size_t>(256, b.size() - from));
    for (size_t p = 0; p + 3 < w.size(); p++) {
        // The test accepts both date forms. Example: "1/2/05" matches with p on '1', where p+3 is
        // '/'. "12/31/05" matches with p on '2', where p+4 is '/'.
        if (w[p + 1] != '/' || (w[p + 3] != '/' && (p + 4 >= w.size() || w[p + 4] != '/')))
            continue;
        size_t s1 = p;
        // s1 is the space in front of the date; walking back from the month digit reaches it.
        // Example: in "FC 2.10 1/2/05", s1 lies before "1/2/05" and s0 before "2.10", so the word
        // is "2.10" of length 4.
        while (s1 > 0 && w[s1] != ' ')
            s1--;
        // No space, or a space at the window's first byte, leaves no room for a word before it.
        if (w[s1] != ' ' || s1 == 0)
            return false;
        size_t s0 = s1 - 1;
        while (s0 > 0 && w[s0] != ' ')
            s0--;
        if (w[s0] != ' ')
            return false;
        size_t len = s1 - s0 - 1;
        // A word outside 2..18 characters fails the search rather than trying a later date.
        if (len < 2 || len > 18)
            return false;
        word = w.subspan(s0 + 1, len);
        return true;
    }
    return false;
}

// Copies `text` into a keyword's data: cut to the field, the rest zero.
void put_field(uint8_t *field, size_t len, const char *text) {
    // Example: "3.16" put into an 8-byte field gives the four characters and four zeros. No
    // terminator is added when the text fills the field.
    size_t n = strnlen(text, len);
    std::memcpy(field, text, n);
    std::memset(field + n, 0, len - n);
}

// Only V1, V3, V4 and V5 are rewritten. The digit selects EFI, firmware, BIOS or FCode in the
// callers.
bool is_version_keyword(uint8_t a, uint8_t b) { return a == 'V' && (b == '1' || b == '3' || b == '4' || b == '5'); }

} // namespace

// ---------------------------------------------------------------------------
// Image chain

uint32_t dvapi_find_image(const uint8_t *buffer, uint32_t size, uint8_t ctype, uint32_t *pimage_by_type, uint16_t did,
                          uint32_t *pimage_by_id, uint32_t *pimage_count) {
    // A non-null type output wins over the ID lookup when both are passed. The count covers every
    // image walked, not just up to the match.
    if (pimage_count)
        *pimage_count = 0;
    if (!buffer)
        return 0;
    bool found = false;
    uint32_t count = walk_chain(bytes(buffer, size), [&](const rom_image &im) {
        // Every visit returns false so the walk runs on and counts the later images too.
        if (found)
            return false; // later images are still counted
        if (pimage_by_type ? im.code_type == ctype
                           : pimage_by_id && im.vendor == DV_VENDOR_MAKER && im.device == did) {
            found = true;
            if (pimage_by_type)
                *pimage_by_type = im.start;
            else
                *pimage_by_id = im.start;
        }
        return false;
    });
    if (pimage_count)
        *pimage_count = count;
    return found ? 1 : 0;
}

// The VPD follows the data structure of the maker's VPD image. Without that image, an option ROM
// holding exactly one image, a BIOS, keeps it at a fixed place.
uint32_t dvapi_find_vpd_image(const uint8_t *buffer, uint32_t size, uint32_t *pvpd) {
    if (!buffer || !pvpd)
        return 0;
    std::span<const uint8_t> b = bytes(buffer, size);
    uint64_t at = 0;
    rom_image im;
    if (maker_image(b, DV_ROM_DID_VPD, im)) {
        at = uint64_t(im.pcir) + im.pcir_len;
    } else {
        uint32_t count = 0, bios = 0;
        if (dvapi_find_image(buffer, size, DV_CODE_BIOS, &bios, 0, nullptr, &count) != 1 || count != 1)
            return 0;
        at = DV_SINGLE_BIOS_VPD_AT;
    }
    // The place found must hold the identifier-string tag, else there is no VPD.
    if (at >= size || b[at] != VPD_ID) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, " dvapi_find_vpd_image: startingidentifier string is not valid: 0x82");
        return 0;
    }
    *pvpd = static_cast<uint32_t>(at);
    return 1;
}

// Returns 1 when found, 0 otherwise. Region 1 means the buffer is the firmware itself; other
// regions look at a fixed place inside a full image. Two arrays of big-endian words must each fit
// and sum to zero, and the second follows the first. Each array's length in words is its fourth
// word (offset 12). Example: l1 0x100 puts the second array at start + 0x400.
uint32_t dvapi_find_jdxx_fw(const uint8_t *buffer, uint32_t size, uint32_t *pfw_start, uint32_t region) {
    if (!buffer)
        return 0;
    std::span<const uint8_t> b = bytes(buffer, size);
    uint32_t start = region == 1 ? 0 : DV_JDXX_FW_IN_IMAGE;
    // A buffer that ends before the firmware's place (a boot-code image) has none.
    if (start >= size)
        return 0;
    uint64_t room = size - start;
    uint32_t l1 = be_word(b, start + 12ull);
    if (l1 == 0 || 4ull * l1 > room) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_find_jdxx_fw(): invalid length found=", l1, 16);
        return 0;
    }
    uint64_t second = start + 4ull * l1;
    // The second length is read only when the first array leaves its 16-byte header inside the
    // buffer. Otherwise 0 fails the check below.
    uint32_t l2 = 4ull * l1 + 16 <= room ? be_word(b, second + 12) : 0;
    if (l2 == 0 || 4ull * (uint64_t(l1) + l2) > room) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_find_jdxx_fw(): invalid length found=", l2, 16);
        return 0;
    }
    if (!array_sums_to_zero(b, start, l1) || !array_sums_to_zero(b, second, l2)) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_find_jdxx_fw(): checksum failed.");
        return 0;
    }
    if (pfw_start)
        *pfw_start = start;
    return 1;
}

// ---------------------------------------------------------------------------
// Version texts

uint32_t dvapi_get_jdxx_fw_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size,
                                   uint32_t *plength, uint32_t region) {
    uint32_t start = 0;
    if (!text || text_size == 0 || dvapi_find_jdxx_fw(buffer, size, &start, region) != 1)
        return 0;
    std::span<const uint8_t> b = bytes(buffer, size);
    // The version is the first array's words at 16, 20 and 24.
    int major = static_cast<int>(be_word(b, start + 16ull));
    int minor = static_cast<int>(be_word(b, start + 20ull));
    int sub = static_cast<int>(be_word(b, start + 24ull));
    // Example: 8, 1, 5 gives " 8.01.05", and 100, 2, 3 gives "100.02.03".
    int n = snprintf(text, text_size, major < 100 ? "%2d.%.2d.%.2d" : "%.2d.%.2d.%.2d", major, minor, sub);
    // snprintf returns the untruncated length, so the reported length is capped at what fits
    // before the terminator.
    if (plength)
        *plength = static_cast<uint32_t>(std::min<int>(n, static_cast<int>(text_size) - 1));
    return 1;
}

// Unlike the jdxx form, this returns 0 on success and 1 on failure. The text is quoted.
uint32_t dvapi_get_fw_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size) {
    if (!buffer || !text)
        return 1;
    std::span<const uint8_t> b = bytes(buffer, size);
    rom_image im;
    if (!maker_image(b, DV_ROM_DID_FIRMWARE, im))
        return 1;
    // The compressed firmware's header follows the data structure.
    uint64_t lz = uint64_t(im.pcir) + im.pcir_len;
    constexpr size_t LZ_HEADER = 32;
    // The 32-byte header must fit in the buffer and start with the 16-bit word 0x5A4C. Without it,
    // no version is read.
    if (lz + LZ_HEADER > size || dv_at16(b, lz) != 0x5A4C) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_fw_version: Uncompressed risc image currently undefined");
        return 1;
    }
    char out[VPD_TEXT];
    // Example: words 5 at +16, 7 at +14 and 2 at +12 give "\"005.007.002\"" with the quotes.
    int n = snprintf(out, sizeof out, "\"%03d.%03d.%03d\"", dv_at16(b, lz + 16), dv_at16(b, lz + 14),
                     dv_at16(b, lz + 12));
    // The text is copied only when it and its terminator fit, so a short buffer is left untouched.
    if (n < 0 || static_cast<uint32_t>(n) >= text_size)
        return 1;
    std::memcpy(text, out, static_cast<size_t>(n) + 1);
    return 0;
}

uint32_t dvapi_get_fcode_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size) {
    std::span<const uint8_t> word;
    // This writes the word in quotes, word.size() + 2 bytes, and adds no terminator. Callers leave
    // room for one in a zeroed buffer.
    if (!buffer || !text || !fcode_word(bytes(buffer, size), word) || word.size() + 2 > text_size)
        return 1;
    text[0] = '"';
    std::memcpy(text + 1, word.data(), word.size());
    text[word.size() + 1] = '"';
    return 0;
}

uint32_t dvapi_get_jdxx_fcode_version(const uint8_t *buffer, uint32_t size, char *text, uint32_t text_size,
                                      uint32_t *plength) {
    std::span<const uint8_t> word;
    // Unquoted and terminated. Returns 1 on success, the reverse of dvapi_get_fcode_version.
    if (!buffer || !text || !fcode_word(bytes(buffer, size), word) || word.size() + 1 > text_size)
        return 0;
    std::memcpy(text, word.data(), word.size());
    text[word.size()] = 0;
    if (plength)
        *plength = static_cast<uint32_t>(word.size());
    return 1;
}

uint32_t dvapi_get_bootcode_version(const uint8_t *buffer, uint32_t bufsize, uint8_t ctype, char *text,
                                    uint32_t size) {
    rom_image im;
    // Returns 0 on success. The text is the revision of the first image of that code type.
    if (!buffer || !text || !first_of_type(bytes(buffer, bufsize), ctype, im))
        return 1;
    char out[VPD_TEXT];
    revision_text(im.revision, out, sizeof out);
    if (strlen(out) + 1 > size)
        return 1;
    std::memcpy(text, out, strlen(out) + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// VPD

dv_vpd_walk dvapi_vpd_checksum_walk(uint8_t *vpd, uint32_t size, bool fix, uint8_t *psum) {
    // The checksum is the byte sum, mod 256, from the first tag through RV's first data byte. The
    // walk ends with DV_VPD_SUMMED at RV, DV_VPD_NO_RV at the end tag, or DV_VPD_OUTSIDE when a
    // field runs past `size`. With `fix`, RV's byte is set to make the sum 0. Example: a running
    // sum of 0x37 writes 0xC9.
    if (!vpd)
        return DV_VPD_OUTSIDE;
    uint8_t sum = 0;
    auto add = [&](uint64_t from, uint64_t n) {
        for (uint64_t i = 0; i < n; i++)
            sum = static_cast<uint8_t>(sum + vpd[from + i]);
    };
    uint64_t at = 0;
    for (;;) {
        if (at >= size)
            return DV_VPD_OUTSIDE;
        uint8_t t = vpd[at];
        if (t == VPD_END)
            return DV_VPD_NO_RV;
        if (t == VPD_ID || t == VPD_RO || t == VPD_RW) {
            if (at + 3 > size)
                return DV_VPD_OUTSIDE;
            // The little-endian length. The identifier's content is summed as one block. RO and RW
            // contents are walked keyword by keyword, so only their 3-byte headers are added here.
            uint64_t len = vpd[at + 1] | vpd[at + 2] << 8;
            add(at, 3);
            at += 3;
            if (t == VPD_ID) {
                if (at + len > size)
                    return DV_VPD_OUTSIDE;
                add(at, len);
                at += len;
            }
            continue;
        }
        // Four bytes are needed: two keyword letters, the length, and the first data byte that
        // RV's checksum occupies.
        if (at + 4 > size)
            return DV_VPD_OUTSIDE;
        uint8_t len = vpd[at + 2];
        add(at, 3);
        if (vpd[at] == 'R' && vpd[at + 1] == 'V') {
            if (fix)
                vpd[at + 3] = static_cast<uint8_t>(-sum);
            // RV's own byte is added after the fix, so a fixed VPD reports a sum of 0.
            sum = static_cast<uint8_t>(sum + vpd[at + 3]);
            if (psum)
                *psum = sum;
            return DV_VPD_SUMMED;
        }
        if (at + 3 + len > size)
            return DV_VPD_OUTSIDE;
        add(at + 3, len);
        at += 3 + uint64_t(len);
    }
}

// Rewrites the V1, V3, V4 and V5 data in place with versions from `image`. A version the image
// lacks keeps the old field. RV is then recomputed. Returns 1 when any item runs past `vpd_size`;
// some fields may already be rewritten by then.
uint32_t dvapi_update_nv_vpd_version(const uint8_t *image, uint32_t image_size, uint8_t *vpd, uint32_t vpd_size,
                                     uint32_t region) {
    if (!vpd)
        return 1;
    auto leaves = [](uint64_t at) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_update_nv_vpd_version: exceeding vpd buf size. bidx=", at, 10);
        return 1u;
    };
    uint64_t at = 0;
    for (;;) {
        if (at >= vpd_size)
            return leaves(at);
        uint8_t t = vpd[at];
        if (t == VPD_END)
            break;
        if (t == VPD_ID || t == VPD_RO || t == VPD_RW) {
            if (at + 3 > vpd_size)
                return leaves(at + 3);
            uint64_t len = vpd[at + 1] | vpd[at + 2] << 8;
            // RO and RW sections are entered, not skipped, so their keywords are visited.
            at += 3 + (t == VPD_ID ? len : 0);
            continue;
        }
        if (at + 3 > vpd_size)
            return leaves(at + 3);
        uint8_t len = vpd[at + 2];
        if (at + 3 + len > vpd_size)
            return leaves(at + 3 + len);
        if (is_version_keyword(vpd[at], vpd[at + 1])) {
            char text[VPD_TEXT] = {};
            uint32_t found = 0;
            switch (vpd[at + 1]) {
            // The bootcode helper signals success with 0, the jdxx firmware helper with 1, hence
            // the different tests.
            case '1': found = dvapi_get_bootcode_version(image, image_size, DV_CODE_EFI, text, sizeof text) == 0; break;
            case '4': found = dvapi_get_bootcode_version(image, image_size, DV_CODE_BIOS, text, sizeof text) == 0; break;
            case '5': found = dvapi_get_bootcode_version(image, image_size, DV_CODE_FCODE, text, sizeof text) == 0; break;
            case '3': found = dvapi_get_jdxx_fw_version(image, image_size, text, sizeof text, nullptr, region); break;
            }
            if (found)
                put_field(vpd + at + 3, len, text);
            else
                dvtrace2(DV_DBG_FLOW, "dvapi_update_nv_vpd_version: no version in the image for V",
                         vpd[at + 1] == '1' ? "1" : vpd[at + 1] == '3' ? "3" : vpd[at + 1] == '4' ? "4" : "5");
        }
        at += 3 + uint64_t(len);
    }
    // Only a VPD that carries RV gets a checksum; one without stays unsummed.
    if (dvapi_vpd_checksum_walk(vpd, vpd_size, true, nullptr) == DV_VPD_OUTSIDE)
        return leaves(vpd_size);
    return 0;
}

// Copies `vpd` into `image` at the image's VPD place. V1, V3, V4 and V5 are filled with the new
// image's versions, or with zero defaults where the image has none. Returns 0, or 1 with the image
// untouched.
uint32_t dvapi_add_vpd_image(uint8_t *image, uint32_t image_size, const uint8_t *vpd, uint32_t vpd_size) {
    if (!image || !vpd)
        return 1;
    uint32_t dest = 0;
    if (dvapi_find_vpd_image(image, image_size, &dest) != 1) {
        // Same fixed place as dvapi_find_vpd_image's fallback, without requiring the identifier
        // tag to be there already.
        uint32_t count = 0, bios = 0;
        if (dvapi_find_image(image, image_size, DV_CODE_BIOS, &bios, 0, nullptr, &count) != 1 || count != 1 ||
            DV_SINGLE_BIOS_VPD_AT >= image_size)
            return 1;
        dest = DV_SINGLE_BIOS_VPD_AT;
    }
    // The version texts of the new image, each in a cleared 20-byte buffer.
    char v1[VPD_TEXT] = "\"000.00\"", v3[VPD_TEXT] = "\"000.000.000\"", v4[VPD_TEXT] = "\"000.00\"",
         v5[VPD_TEXT] = "\"00.00.00\"";
    rom_image im;
    std::span<const uint8_t> ib = bytes(image, image_size);
    if (first_of_type(ib, DV_CODE_EFI, im))
        snprintf(v1, sizeof v1, "\"%03d.%02d\"", im.revision >> 8, im.revision & 0xFF);
    if (first_of_type(ib, DV_CODE_BIOS, im))
        snprintf(v4, sizeof v4, "\"%03d.%02d\"", im.revision >> 8, im.revision & 0xFF);
    char fw[VPD_TEXT] = {};
    // The firmware text carries its own quotes and is copied whole into v3.
    if (dvapi_get_fw_version(image, image_size, fw, sizeof fw) == 0)
        std::memcpy(v3, fw, sizeof v3);
    char fc[VPD_TEXT] = {};
    // Passing one byte less than the zeroed buffer leaves its last byte as the terminator that the
    // quoted word lacks.
    if (dvapi_get_fcode_version(image, image_size, fc, sizeof fc - 1) == 0) {
        // The word replaces the whole default: no tail of "00.00.00" stays behind it.
        std::memset(v5, 0, sizeof v5);
        std::memcpy(v5, fc, strnlen(fc, sizeof fc));
    }

    // Built apart and put in place only once the end tag was copied.
    std::vector<uint8_t> out;
    // Any read past `vpd_size` returns 1 before the image is written.
    dv_byte_reader r(bytes(vpd, vpd_size));
    for (;;) {
        uint8_t t = 0;
        if (!r.u8(t))
            return 1;
        out.push_back(t);
        if (t == VPD_END)
            break;
        if (t == VPD_ID || t == VPD_RO || t == VPD_RW) {
            uint16_t len = 0;
            if (!r.u16le(len))
                return 1;
            out.push_back(static_cast<uint8_t>(len));
            out.push_back(static_cast<uint8_t>(len >> 8));
            // The identifier's and RO's contents are copied as one block, so keywords inside RO
            // are never rewritten. RW's header is copied alone and its keywords follow as items of
            // this loop.
            if (t != VPD_RW) {
                std::span<const uint8_t> content;
                if (!r.view(len, content))
                    return 1;
                out.insert(out.end(), content.begin(), content.end());
            }
            continue;
        }
        uint8_t second = 0, len = 0;
        std::span<const uint8_t> data;
        if (!r.u8(second) || !r.u8(len) || !r.view(len, data))
            return 1;
        out.push_back(second);
        out.push_back(len);
        const char *text = nullptr;
        if (t == 'V') {
            switch (second) {
            case '1': text = v1; break;
            case '3': text = v3; break;
            case '4': text = v4; break;
            case '5': text = v5; break;
            }
        }
        if (!text) {
            out.insert(out.end(), data.begin(), data.end());
            continue;
        }
        // Exactly the field's length from the 20-byte text; beyond it, zeros.
        for (size_t i = 0; i < len; i++)
            out.push_back(i < VPD_TEXT ? static_cast<uint8_t>(text[i]) : 0);
    }
    // `dest` is below image_size on both paths, so the subtraction cannot wrap.
    if (out.size() > image_size - dest) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_add_vpd_image: no room for the VPD at=", dest, 16);
        return 1;
    }
    std::memcpy(image + dest, out.data(), out.size());
    return 0;
}

uint32_t dvapi_get_field_from_vpd(const uint8_t *vpd, uint32_t vpd_size, const uint8_t *tag, uint16_t tag_size,
                                  uint8_t *out, uint16_t out_size) {
    // `out` is cleared first, so every failure leaves it empty.
    if (out)
        std::memset(out, 0, out_size);
    auto failed = [] {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_field_from_vpd: failed. exiting.");
        return 1u;
    };
    if (!vpd || !tag || !out || tag_size == 0)
        return failed();
    // Only the first 512 bytes are walked, whatever the image size.
    dv_byte_reader r({vpd, std::min<uint32_t>(vpd_size, 512)});
    std::span<const uint8_t> value;
    bool matched = false;
    while (!matched) {
        uint8_t t = 0;
        if (!r.u8(t) || t == VPD_END)
            break;
        if (t == VPD_ID) {
            uint16_t len = 0;
            if (!r.u16le(len))
                break;
            if (tag_size == 1 && tag[0] == VPD_ID) {
                if (!r.view(len, value))
                    break;
                matched = true;
            } else if (!r.skip(len)) {
                break;
            }
        } else if (t == VPD_RO || t == VPD_RW) {
            uint16_t len = 0;
            // Only the length is consumed: RO and RW contents are walked as keywords, not skipped.
            if (!r.u16le(len)) // the section's keywords follow
                break;
        } else {
            uint8_t second = 0, len = 0;
            if (!r.u8(second) || !r.u8(len))
                break;
            if (tag_size == 2 && tag[0] == t && tag[1] == second) {
                if (!r.view(len, value))
                    break;
                matched = true;
            } else if (!r.skip(len)) {
                break;
            }
        }
    }
    if (!matched)
        return failed();
    size_t n = 0;
    // Copies up to the first zero byte, the value's end or out_size, whichever comes first.
    while (n < value.size() && n < out_size && value[n] != 0) {
        out[n] = value[n];
        n++;
    }
    bool blank = true;
    for (size_t i = 0; i < n; i++)
        if (!isspace(out[i]))
            blank = false;
    // An empty or all-whitespace value counts as not found and is cleared again.
    if (n == 0 || blank) {
        std::memset(out, 0, out_size);
        return failed();
    }
    return 0;
}

uint32_t dvapi_verify_vpd_checksum(const uint8_t *vpd, uint32_t size) {
    if (!vpd)
        return 1;
    // The walk only reads when not asked to fix; a copy keeps the caller's bytes const.
    std::vector<uint8_t> copy(vpd, vpd + size);
    // Starting at 1 means a walk that never reaches RV cannot pass.
    uint8_t sum = 1;
    return dvapi_vpd_checksum_walk(copy.data(), size, false, &sum) == DV_VPD_SUMMED && sum == 0 ? 0 : 1;
}

// A flat byte scan rather than a tag walk. Every byte is summed up to the first 'R' 'V' pair, then
// that pair, its length byte and the checksum byte. The sum must come to 0. An end tag seen first,
// or a checksum byte past `size`, fails.
uint32_t dvapi_verify_kz_vpd_checksum(const uint8_t *vpd, uint32_t size) {
    if (!vpd)
        return 1;
    uint8_t sum = 0;
    for (uint64_t i = 0; i < size; i++) {
        if (vpd[i] == VPD_END)
            return 1;
        if (vpd[i] == 'R' && i + 1 < size && vpd[i + 1] == 'V') {
            if (i + 3 >= size)
                return 1;
            sum = static_cast<uint8_t>(sum + 'R' + 'V' + vpd[i + 2] + vpd[i + 3]);
            return sum == 0 ? 0 : 1;
        }
        sum = static_cast<uint8_t>(sum + vpd[i]);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Adapter

uint32_t dvapi_get_vpd_serialnum(int handle, dvapi_priv_database *port) {
    const char *name = "dvapi_get_vpd_serialnum";
    dvtrace2(DV_DBG_FLOW, name, ": entered.");
    if (!port || !port->phy_info)
        return 1;
    dvapi_phy_info *phy = port->phy_info;
    // Adapters outside the set are refused without a VPD read.
    if (!dv_id_in_set(DV_SET_JDXX_AND_LATER, phy->device_id)) {
        dvtrace2(DV_DBG_FLOW, name, "(): old adapter.");
        return 1;
    }
    // Adapters in DV_SET_LARGE_VPD read 1024 bytes of VPD; others read 512.
    uint32_t size = dv_id_in_set(DV_SET_LARGE_VPD, phy->device_id) ? 1024 : 512;
    std::vector<uint8_t> vpd(size, 0);
    uint32_t got = size;
    uint32_t ext = DV_EXT_OK;
    int32_t rc = dvapi_get_vpd(handle, port, vpd.data(), &got, &ext);
    if (rc != 0 || ext != DV_EXT_OK) {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "dvapi_get_vpd_serialnum: vpd read failed. ext_stat=", ext, 10);
        return 1;
    }
    uint8_t sn[32];
    // The walk is bounded by the smaller of the buffer and the size the read reported.
    if (dvapi_get_field_from_vpd(vpd.data(), std::min(got, size), reinterpret_cast<const uint8_t *>("SN"), 2, sn,
                                 sizeof sn) != 0)
        return 1;
    std::memset(phy->serial_num, 0, sizeof phy->serial_num);
    std::memcpy(phy->serial_num, sn, strnlen(reinterpret_cast<const char *>(sn), sizeof sn));
    // Called only after serial_num changed.
    dvapi_port_list_changed();
    return 0;
}

// Region 1 gives one firmware entry of type 'G'. Region 7 gives up to three boot-code entries,
// each at its own field offset. Other regions, or finding no version, return 1 without sending
// anything.
uint32_t dvapi_fill_and_update_fru_versions(int handle, dvapi_priv_database *port, const uint8_t *image,
                                            uint32_t size, uint32_t region, uint32_t *pext_stat) {
    struct component {
        uint16_t offset;
        char type;
        char text[VPD_TEXT];
    };
    std::vector<component> found;
    if (region == 1) {
        component c{0x406, 'G', {}};
        if (dvapi_get_jdxx_fw_version(image, size, c.text, sizeof c.text, nullptr, region) != 1)
            return 1;
        found.push_back(c);
    } else if (region == 7) {
        static constexpr struct {
            uint8_t ctype;
            uint16_t offset;
            char type;
        } kinds[] = {{DV_CODE_BIOS, 0x472, 'B'}, {DV_CODE_FCODE, 0x44E, 'F'}, {DV_CODE_EFI, 0x42A, 'E'}};
        for (const auto &k : kinds) {
            component c{k.offset, k.type, {}};
            // The text is limited to 16 bytes.
            if (dvapi_get_bootcode_version(image, size, k.ctype, c.text, 16) == 0)
                found.push_back(c);
        }
        if (found.empty())
            return 1;
    } else {
        dvtrace(DV_DBG_ERR | DV_DBG_FLOW, "Invalid region.");
        return 1;
    }
    // At most three entries (region 7); the list is sent as long as it is filled.
    fru_list list{};
    list.head.count = static_cast<uint32_t>(found.size());
    for (size_t i = 0; i < found.size(); i++) {
        const component &c = found[i];
        // Entry 0 lives in the header, and entries 1 and 2 lie in `more` right after it.
        dva_image_version &e = i == 0 ? list.head.version[0] : list.more[i - 1];
        e.field_address.offset = c.offset;
        e.field_address.device_address = 0xA0;
        e.field_address.options = 0x2000;
        // One leading "0" or blank is dropped.
        const char *v = (c.text[0] == '0' || c.text[0] == ' ') ? c.text + 1 : c.text;
        // At most 35 characters and the terminator.
        std::string entry = std::string("V:") + v + ",D:00000000,A:Y,T:" + c.type;
        // `list` was zero-initialised, so the cut text keeps a terminator.
        std::memcpy(e.version, entry.data(), std::min(entry.size(), sizeof e.version - 1));
    }
    // The size counts only the filled entries. Example: two entries send the header plus two
    // versions.
    const uint32_t list_size = static_cast<uint32_t>(offsetof(dva_image_version_list, version) +
                                                     sizeof(dva_image_version) * found.size());
    return static_cast<uint32_t>(dvapi_update_fru_versions(handle, port, &list.head, list_size, pext_stat));
}
