// The fixture builder's component writers.
#include "sim/imgbuild_parts.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <span>

#include "common/core/core_imgstatus.h"
#include "common/src/image/firmware.h"

namespace dvsim {

namespace {

// Grows the buffer with zeros when the record would run past its end, so the span handed to
// core_rec_write covers [at, at + sizeof rec).
template <typename T> void put_at(Bytes &b, size_t at, const T &rec) {
    if (b.size() < at + sizeof rec) b.resize(at + sizeof rec, 0);
    core_rec_write(std::span<uint8_t>(b), at, rec);
}

// Filler bytes that differ per seed, so no component checks out by accident.
void seeded(Bytes &b, uint8_t seed) {
    std::minstd_rand gen(seed + 1u);
    // The same seed gives the same filler on every run; >> 7 drops the generator's lowest bits.
    std::generate(b.begin(), b.end(), [&] { return static_cast<uint8_t>(gen() >> 7); });
}

// Swaps unconditionally; on a little-endian host this yields v's big-endian byte image.
uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }

// Word w spans bytes 4w to 4w+3, most significant first.
uint32_t be_word(const Bytes &b, size_t w) {
    return uint32_t(b[4 * w]) << 24 | uint32_t(b[4 * w + 1]) << 16 | uint32_t(b[4 * w + 2]) << 8 | b[4 * w + 3];
}

void set_be_word(Bytes &b, size_t w, uint32_t v) { put_at(b, 4 * w, be32(v)); }

// The last word of [from, from + n) makes the segment's big-endian words sum to 0.
void close_segment(Bytes &b, size_t from, size_t n, bool broken) {
    uint32_t sum = 0;
    // Sums every word of the segment but the last. For example, from 0 with n 64 sums words 0..62
    // and writes word 63. With unsigned wraparound, 0 - sum makes the total 0, and broken makes it
    // 1.
    for (size_t w = from; w + 1 < from + n; ++w) sum += be_word(b, w);
    set_be_word(b, from + n - 1, 0u - sum + (broken ? 1u : 0u));
}

}  // namespace

Bytes build_risc_firmware(const RiscFirmware &fw) {
    // Keeps segment 1 at least one word past the header, so its checksum word never lands on
    // header fields; with the 120-byte header that minimum is 31 words.
    const size_t seg1 = std::max<uint32_t>(fw.seg1_words, sizeof(Fw_Header_t) / 4 + 1);
    Bytes b((seg1 + fw.seg2_words) * 4);
    seeded(b, fw.fill_seed);
    Fw_Header_t h{};
    // Starts from the seeded bytes, so header fields not set below keep the filler rather than
    // zeros.
    std::memcpy(&h, b.data(), sizeof h);
    h.length = be32(fw.length_field.value_or(static_cast<uint32_t>(seg1)));
    for (int i = 0; i < 3; ++i) h.revision[i] = be32(fw.revision[i]);
    h.attribute = be32(fw.attribute);
    h.supported = be32(fw.supported);
    // By default, digits "72" give " TRC72xy Firmware". no_firmware_text swaps in a misspelled
    // last word.
    const std::string name = fw.name.value_or(" TRC" + fw.digits.substr(0, 2) + "xy " +
                                              (fw.no_firmware_text ? "Firmwarz" : "Firmware"));
    // The name is zero-padded; one that fills the field has no terminator.
    std::memset(h.name, 0, sizeof h.name);
    std::memcpy(h.name, name.data(), std::min(name.size(), sizeof h.name));
    put_at(b, 0, h);
    // Closed only after the header is written, so the checksum covers the header too.
    close_segment(b, 0, seg1, fw.bad_seg1_sum);
    // A second segment shorter than four words has no word 3, so it stays plain filler with no
    // checksum.
    if (fw.seg2_words >= 4) {
        // Word 3 is set before closing so the segment's sum includes it.
        set_be_word(b, seg1 + 3, fw.seg2_length_field.value_or(fw.seg2_words));
        close_segment(b, seg1, fw.seg2_words, fw.bad_seg2_sum);
    }
    if (fw.truncate && *fw.truncate < b.size()) b.resize(*fw.truncate);
    return b;
}

// The header is zero-initialized rather than copied from the filler, so its unset fields are zero.
// The body behind it is filler seeded 11 for MPI and 12 for EDC.
Bytes build_edc_mpi_firmware(const EdcMpiFirmware &fw) {
    Bytes b(std::max(fw.size, sizeof(EDC_Header_t)));
    seeded(b, fw.mpi ? 11 : 12);
    EDC_Header_t h{};
    h.cookie = fw.cookie.value_or(fw.mpi ? 0u : FW_EDC_COOKIE);
    // The leading revision byte is 0, followed by the three version bytes in order.
    h.revision[0] = 0;
    h.revision[1] = fw.version[0];
    h.revision[2] = fw.version[1];
    h.revision[3] = fw.version[2];
    h.supported = be32(fw.supported.value_or(fw.mpi ? FW_MPI_SUPPORTED : FW_EDC_SUPPORTED));
    put_at(b, 0, h);
    return b;
}

// Each content's image starts at the sum of the earlier images' sizes, 512 bytes per block, with 0
// blocks counted as 1. For example, blocks {2, 0} put image 2 at 1536. An index past the chain
// stops at the chain's total length.
Bytes build_rom_chain(const Chain &chain, const std::vector<ChainContent> &contents) {
    Bytes out = build_chain(chain);
    for (const ChainContent &c : contents) {
        size_t start = 0;
        for (size_t i = 0; i < c.image && i < chain.images.size(); ++i)
            start += std::max<size_t>(chain.images[i].blocks, 1) * 512;
        // Contents whose image header or data structure lies beyond the built bytes are skipped
        // without notice.
        if (start + 0x1A > out.size()) continue;
        // The 16-bit little-endian word at image offset 0x18 points to the data structure.
        size_t pcir = start + (out[start + 0x18] | out[start + 0x19] << 8);
        if (pcir + 0x0C > out.size()) continue;
        // The structure's own length at offset 0x0A places the content right behind it.
        size_t at = pcir + (out[pcir + 0x0A] | out[pcir + 0x0B] << 8);
        // Only writes reaching past the current end grow the output. A content for an inner image
        // that is longer than the space left overwrites the next image.
        if (out.size() < at + c.bytes.size()) out.resize(at + c.bytes.size(), 0);
        std::copy(c.bytes.begin(), c.bytes.end(), out.begin() + static_cast<long>(at));
    }
    return out;
}

Bytes build_lz_header(const LzHeader &h) {
    // A fixed 32-byte header with little-endian fields; bytes 2-3 and 20-31 stay zero.
    Bytes b(32, 0);
    auto le16 = [&](size_t at, uint16_t v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    le16(0, h.magic);
    for (int i = 0; i < 4; ++i) {
        b[4 + i] = static_cast<uint8_t>(h.compressed >> (8 * i));
        b[8 + i] = static_cast<uint8_t>(h.uncompressed >> (8 * i));
    }
    le16(12, h.sub);
    le16(14, h.minor);
    le16(16, h.major);  // the low word of the major number
    // The major number only fills 16 bits here, so its high word is written as zero.
    le16(18, 0);
    return b;
}

Bytes build_fcode_text(const FcodeText &t) {
    // The word and the date are joined by single spaces, but `after` is appended directly, so it
    // must bring its own leading space.
    std::string s = t.before + " " + t.word + " " + t.date + t.after;
    return Bytes(s.begin(), s.end());
}

namespace {

// Large-resource header: the tag, then a 16-bit little-endian length. A length above 0xFFFF loses
// its high bits.
void vpd_large(Bytes &b, uint8_t tag, size_t len) {
    b.push_back(tag);
    b.push_back(static_cast<uint8_t>(len));
    b.push_back(static_cast<uint8_t>(len >> 8));
}

void vpd_keywords(Bytes &b, const std::vector<VpdKeyword> &kws) {
    for (const VpdKeyword &k : kws) {
        // Names shorter than two characters are padded with spaces; longer ones are cut to two.
        b.push_back(static_cast<uint8_t>(k.name.size() > 0 ? k.name[0] : ' '));
        b.push_back(static_cast<uint8_t>(k.name.size() > 1 ? k.name[1] : ' '));
        // The override changes only this byte. keywords_size still counts the real value size, so
        // the resource lengths stay right.
        b.push_back(k.length.value_or(static_cast<uint8_t>(k.value.size())));
        b.insert(b.end(), k.value.begin(), k.value.end());
    }
}

size_t keywords_size(const std::vector<VpdKeyword> &kws) {
    size_t n = 0;
    for (const VpdKeyword &k : kws) n += 3 + k.value.size();
    return n;
}

}  // namespace

// Adds the identifier tag (3), the identifier, the read-only tag (3), the read-only keywords and
// RV's three header bytes. With the defaults that is 3 + 28 + 3 + 29 + 3 = 66.
size_t vpd_checksum_at(const Vpd &v) {
    if (!v.rv) return std::string::npos;
    return 3 + v.id.size() + 3 + keywords_size(v.ro) + 3;
}

Bytes build_vpd(const Vpd &v) {
    Bytes b;
    vpd_large(b, 0x82, v.id.size());
    b.insert(b.end(), v.id.begin(), v.id.end());
    // The extra 4 counts RV's name and length bytes plus its one checksum byte.
    vpd_large(b, 0x90, keywords_size(v.ro) + (v.rv ? 4 : 0));
    vpd_keywords(b, v.ro);
    if (v.rv) {
        b.insert(b.end(), {'R', 'V', 1});
        uint8_t sum = 0;
        // Sums every byte so far, from the 0x82 tag through RV's length byte, so the pushed byte
        // brings the running total to 0 mod 256.
        for (uint8_t c : b) sum = static_cast<uint8_t>(sum + c);
        b.push_back(static_cast<uint8_t>(-sum + (v.bad_checksum ? 1 : 0)));
    }
    vpd_large(b, 0x91, keywords_size(v.rw));
    vpd_keywords(b, v.rw);
    if (v.end_tag) b.push_back(0x78);
    // A size below the content leaves it unpadded.
    if (b.size() < v.size) b.resize(v.size, v.end_tag ? 0x00 : 0xFF);
    if (v.truncate && *v.truncate < b.size()) b.resize(*v.truncate);
    return b;
}

// Writes a zero-initialized header over seeded filler; start is the header size, and length covers
// the rest of the buffer.
Bytes build_mpi_config(const MpiConfig &cfg) {
    Bytes b(std::max(cfg.size, sizeof(MpiCfg_Header_t)));
    seeded(b, cfg.fill_seed);
    MpiCfg_Header_t h{};
    h.cookie = cfg.bad_cookie ? 0x5555AAAB : FW_MPICFG_COOKIE;
    h.start = sizeof h;
    h.length = static_cast<uint32_t>(b.size() - sizeof h);
    h.vendor_id = 0xC3D5;
    h.device_id = 0x0001;
    h.revision = cfg.revision;
    put_at(b, 0, h);
    uint32_t sum = 0;
    for (size_t at = 0; at < FW_MPICFG_SUM_BYTES; at += 4) {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k) {
            size_t i = at + k;
            // Sums FW_MPICFG_SUM_BYTES as little-endian 32-bit words. Bytes 4 to 7 and any bytes
            // past a short buffer count as zero, so the stored value is the negated sum, plus 1
            // when broken.
            uint8_t byte = (i >= 4 && i < 8) || i >= b.size() ? 0 : b[i];
            w |= uint32_t(byte) << (8 * k);
        }
        sum += w;
    }
    put_at(b, offsetof(MpiCfg_Header_t, checksum), uint32_t(0u - sum + (cfg.bad_checksum ? 1u : 0u)));
    return b;
}

Bytes build_marked_component(const MarkedComponent &c) {
    Bytes b(std::max(c.size, sizeof(Bootloader_header)));
    seeded(b, c.fill_seed);
    Bootloader_header t{};
    // A trailer is read from the buffer's last sizeof t bytes and a header from byte 0, so unset
    // fields keep the filler. The same offset is used when writing it back.
    std::memcpy(&t, b.data() + (c.header ? 0 : b.size() - sizeof t), sizeof t);
    // bad_marker flips bit 8 of the marker.
    t.signature = c.bad_marker ? c.marker ^ 0x100u : c.marker;
    t.version[0] = c.version[0];
    t.version[1] = c.version[1];
    t.version[2] = c.version[2];
    // Only the header form records the whole buffer length.
    if (c.header) t.length = static_cast<uint32_t>(b.size());
    put_at(b, c.header ? 0 : b.size() - sizeof t, t);
    return b;
}

Bytes build_version_block(const VersionBlock &v) {
    MBIVersion_t m{};
    std::memcpy(m.signature, v.bad_signature ? "ZMBX" : "ZMBV", 4);
    m.versionMajor = v.version[0];
    m.versionMinor = v.version[1];
    m.versionSubMinor = v.version[2];
    m.build_month = 6;
    m.build_date = 1;
    m.build_year = 2024;
    Bytes b(sizeof m, 0);
    put_at(b, 0, m);
    return b;
}

Bytes build_signature_region(const SignatureRegion &s) {
    Bytes b(std::max(s.size, sizeof(SKTLayout)));
    seeded(b, 13);
    SKTLayout k{};
    std::memcpy(&k, b.data(), sizeof k);
    k.Signature = s.no_signature ? 0 : FW_SKT_SIGNATURE;
    k.TailSignature = s.no_tail_signature ? 0 : FW_SKT_SIGNATURE;
    k.MajorVer = s.major;
    k.MinorVer = s.minor;
    k.SubMinorVer = s.sub_minor;
    k.TestVer = s.test;
    // Length defaults to the buffer size, which exceeds `size` when `size` is under
    // sizeof(SKTLayout).
    k.Length = static_cast<uint32_t>(s.length.value_or(b.size()));
    k.CheckSum = 0;
    put_at(b, 0, k);
    // Covers the smaller of Length and the buffer size, rounded down to whole words; for example,
    // a Length of 395 covers 392 bytes. CheckSum is zeroed beforehand.
    std::span<uint8_t> covered(b.data(), std::min<size_t>(k.Length, b.size()) / 4 * 4);
    CoreCalculateChecksum32(covered, static_cast<uint32_t>(covered.size()), offsetof(SKTLayout, CheckSum));
    // Flips one bit after the calculation, so only the checksum is wrong.
    if (s.bad_checksum) b[offsetof(SKTLayout, CheckSum)] ^= 1;
    return b;
}

Bytes build_versioned_component(const VersionedComponent &c) {
    // At least 80 bytes, so that byte 79 exists.
    Bytes b(std::max<size_t>(c.size, 80));
    seeded(b, c.fill_seed);
    // hi holds major, with minor, sub-minor and test in the three bytes below it: 79..76 for Pep,
    // 7..4 for Config.
    const size_t hi = c.place == VersionPlace::Pep ? 79 : 7;
    // Only Config writes the signature at byte 0; Pep leaves filler there.
    if (c.place == VersionPlace::Config) put_at(b, 0, c.signature);
    b[hi] = c.major;
    b[hi - 1] = c.minor;
    b[hi - 2] = c.sub_minor;
    b[hi - 3] = c.test;
    return b;
}

Bytes build_image_status(const ImageStatus &s) {
    Bytes b(std::max(s.size, sizeof(_IMAGESTATUSREGION)), 0xFF);
    _IMAGESTATUSREGION r{};
    r.ImageStatusMask = s.mask;
    r.GenerationNumber = s.generation;
    r.MajorVersion = s.major;
    r.MinorVersion = s.minor;
    r.ComponentsBitMap = s.bitmap;
    r.ToolID = s.tool;
    r.Signature = s.signature;
    put_at(b, 0, r);
    // The checksum covers just the record, not the 0xFF padding behind it.
    CoreCalculateChecksum32(b, sizeof r, offsetof(_IMAGESTATUSREGION, ChecksumRegion));
    if (s.bad_checksum) b[offsetof(_IMAGESTATUSREGION, ChecksumRegion)] ^= 1;
    return b;
}

}  // namespace dvsim
