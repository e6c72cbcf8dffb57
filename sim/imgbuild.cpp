// The image fixture builder.
#include "sim/imgbuild.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "common/core/core_optrom.h"
#include "common/src/image/ilt.h"

namespace dvsim {

namespace {

constexpr size_t kBlock = 512;
constexpr uint16_t kMakerBiosData = 0x60;  // after the model area of a maker's x86 image
constexpr uint16_t kForeignData = 0x1C;

// Grows the buffer with zeros first, so a record may land at or past the current end, as the chain
// locator does at out.size().
template <typename T> void put(Bytes &b, size_t at, const T &rec) {
    if (b.size() < at + sizeof rec) b.resize(at + sizeof rec, 0);
    core_rec_write(std::span<uint8_t>(b), at, rec);
}

// Copies the characters only, with no terminator.
void put_text(Bytes &b, size_t at, const std::string &t) {
    if (b.size() < at + t.size()) b.resize(at + t.size(), 0);
    std::memcpy(b.data() + at, t.data(), t.size());
}

// Xorshift32 with shifts 13, 17 and 5; each byte is the low 8 bits of the state. The start value
// is an odd constant times 1 to 256, which is never 0 mod 2^32, so the sequence never sticks at
// zero, and a seed always yields the same bytes.
void fill(Bytes &b, uint8_t seed) {
    uint32_t s = 0x9E3779B9u * (seed + 1u);
    for (auto &c : b) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        c = static_cast<uint8_t>(s);
    }
}

bool x86_kind(RomKind k) { return k == RomKind::Bios || k == RomKind::CommonBios; }

// Bios, CommonBios and Data all fall to 0 here, so Data images are also checksummed below.
uint8_t code_type_of(RomKind k) {
    switch (k) {
    case RomKind::FCode:
        return 1;
    case RomKind::Pxe:
        return 2;
    case RomKind::Efi:
        return 3;
    default:
        return 0;
    }
}

}  // namespace

// Sums modulo 256; an empty image returns false.
bool rom_sums_to_zero(const uint8_t *image, size_t size) {
    uint8_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum = static_cast<uint8_t>(sum + image[i]);
    return size != 0 && sum == 0;
}

namespace {
constexpr char kDefaultsMarker[] = "METRC ";
// Six bytes: the terminating NUL is not part of the marker.
constexpr size_t kMarkerLength = sizeof kDefaultsMarker - 1;
constexpr size_t kDefaultsValues = 508;
}  // namespace

// The block is 6 + 508 = 514 bytes; the buffer grows if it ends earlier.
void put_rom_defaults(Bytes &b, size_t at, uint8_t seed) {
    Bytes values(kDefaultsValues);
    fill(values, seed);
    put_text(b, at, kDefaultsMarker);
    if (b.size() < at + kMarkerLength + values.size()) b.resize(at + kMarkerLength + values.size(), 0);
    std::copy(values.begin(), values.end(), b.begin() + static_cast<long>(at + kMarkerLength));
}

// Resumes the search one byte past each hit, so every occurrence is reported in ascending order.
std::vector<size_t> rom_defaults_at(const Bytes &b) {
    std::vector<size_t> at;
    for (auto it = b.begin();
         (it = std::search(it, b.end(), kDefaultsMarker, kDefaultsMarker + kMarkerLength)) != b.end(); ++it)
        at.push_back(static_cast<size_t>(it - b.begin()));
    return at;
}

Bytes build_rom_image(const RomImage &im, bool last) {
    // Zero blocks still gives one 512-byte block. The filler is laid down first, so every byte no
    // field sets keeps seeded contents.
    Bytes b(std::max<size_t>(im.blocks, 1) * kBlock);
    fill(b, im.fill_seed);
    uint8_t code = im.code_type.value_or(code_type_of(im.kind));
    bool maker_x86 = x86_kind(im.kind) && !im.foreign;
    uint16_t data_at = im.data_offset.value_or(maker_x86 ? kMakerBiosData : kForeignData);

    Pci_Header_t h{};
    // The header's reserved and pad fields are preloaded with the filler already at bytes 2 and
    // 26, so writing the header leaves those bytes as they were.
    std::memcpy(h.reserved, b.data() + 2, sizeof h.reserved);
    std::memcpy(h.pad, b.data() + 26, sizeof h.pad);
    h.signature[0] = im.bad_rom_signature ? 0x00 : 0x55;
    h.signature[1] = im.bad_rom_signature ? 0x00 : 0xAA;
    // Defaults to the block count cut to 8 bits, e.g. 300 blocks gives 44.
    h.reserved[0] = im.size_byte.value_or(static_cast<uint8_t>(im.blocks));
    h.dataoffset = data_at;
    put(b, 0, h);

    if (im.kind == RomKind::Efi && im.foreign) {
        // The EFI ROM header: initialisation size, the EFI signature, subsystem,
        // machine type, compression, and the EFI image's offset.
        put(b, 2, static_cast<uint16_t>(im.blocks));
        // Written after the PCI header, so offset 2 replaces the size byte with a 16-bit block
        // count.
        put(b, 4, uint32_t{0x0EF1});
        put(b, 8, uint16_t{0x000B});
        put(b, 0x0A, uint16_t{0x8664});
        put(b, 0x0C, uint16_t{0});
        put(b, 0x16, uint16_t{0x0040});
    }
    if (maker_x86) {
        // Cut or NUL-padded to exactly four bytes, e.g. "75" becomes "75\0\0".
        std::string hw = im.hw_type.substr(0, 4);
        hw.resize(4, '\0');
        put_text(b, 9, hw);
        b[0x14] = im.type_code;
        put_text(b, 0x1C, "SVID");
        put(b, 0x20, uint16_t{0});
        put(b, 0x2A, im.device);
        put_text(b, 0x40, im.kind == RomKind::CommonBios ? "MODL" : "STND");
        // Zeroes 0x44 to 0x56, just behind the four-byte model tag.
        std::memset(b.data() + 0x44, 0, 19);
        // The block needs 0x80 + 6 + 508 = 642 bytes, so a one-block image (512) silently gets
        // none.
        if (im.defaults && b.size() >= kRomDefaultsAt + kMarkerLength + kDefaultsValues)
            put_rom_defaults(b, kRomDefaultsAt, *im.defaults);
    }

    Pci_Data_t d{};
    std::memcpy(d.signature, im.bad_pcir ? "PCIX" : "PCIR", 4);
    d.vid = im.vendor;
    // A data image whose device ID is outside 1 to 3 is given 1.
    d.did = im.kind == RomKind::Data && (im.device < 1 || im.device > 3) ? 1 : im.device;
    d.pcidatalen = 0x18;
    d.pcidatarev = 3;
    d.classcode[1] = 0x04;
    d.classcode[2] = 0x0C;
    d.imagelength = im.length_field.value_or(im.blocks);
    d.revisionlevel[0] = im.minor;
    d.revisionlevel[1] = im.major;
    d.codetype = code;
    d.indicator = im.last.value_or(last) ? 0x80 : 0;
    // Written after the maker fields, so a data_offset that overlaps them overwrites them.
    put(b, data_at, d);

    // Code types 0 and 2 cover Bios, CommonBios, Data and Pxe. bad_checksum adds 1, leaving a
    // total of 1 instead of 0.
    if (code == 0 || code == 2) {
        // x86 code: all bytes sum to 0, the last one being the checksum.
        b[b.size() - 2] = im.byte_before_checksum;
        b.back() = CoreRomChecksumByte(b);
        if (im.bad_checksum) b.back() = static_cast<uint8_t>(b.back() + 1);
    }
    // Restores the exact block length, dropping anything a record at a large data_offset wrote
    // past the end.
    b.resize(std::max<size_t>(im.blocks, 1) * kBlock);
    return b;
}

Bytes build_chain(const Chain &chain) {
    Bytes out;
    // Only the final image gets the last flag unless an image overrides it; an empty chain yields
    // just the locator.
    for (size_t i = 0; i < chain.images.size(); ++i) {
        Bytes img = build_rom_image(chain.images[i], i + 1 == chain.images.size());
        out.insert(out.end(), img.begin(), img.end());
    }
    if (chain.locator) {
        FLT_Locator loc{};
        std::memcpy(loc.signature, chain.bad_locator ? "ZFLX" : "ZFLT", 4);
        // The address is split into 16-bit halves, e.g. 0x00A00000 gives addr_l 0x0000 and addr_h
        // 0x00A0.
        loc.addr_l = static_cast<uint16_t>(chain.flt_address);
        loc.addr_h = static_cast<uint16_t>(chain.flt_address >> 16);
        put(out, out.size(), loc);
    }
    // Truncation only shortens; a larger value is ignored.
    if (chain.truncate && *chain.truncate < out.size()) out.resize(*chain.truncate);
    return out;
}

uint16_t table_checksum(const uint8_t *table, size_t bytes_available, uint16_t table_length) {
    uint32_t sum = 0;
    // Word 0 (bytes 0 and 1) is skipped. A word is added only if its high byte lies within
    // bytes_available. For table_length 0x50 it sums words 1 to 40, i.e. bytes 2 to 0x51.
    for (size_t w = 1; w <= table_length / 2u; ++w)
        if (2 * w + 1 < bytes_available) sum += uint32_t(table[2 * w]) | uint32_t(table[2 * w + 1]) << 8;
    // The 32-bit sum is complemented and cut to 16 bits, so only the sum modulo 65536 matters.
    return static_cast<uint16_t>(~sum);
}

Bytes build_image(const Image &im, Layout *layout) {
    Layout l;
    const size_t n_regions = im.components.size();
    // One entry for the header, one per component, one for the timestamp, then the card-type
    // header and lists; the region entries fill slots 1 to n.
    size_t table = ILT_ENTRY_SIZE * (n_regions + 2) + sizeof(ILT_CardType_Header_t);
    for (const CardList &list : im.lists)
        table += sizeof(ILT_CardTypeList_t) + sizeof(ILT_CardTypeList_Entry_t) * list.entries.size();
    l.table_length = table;

    Bytes b(table, 0);
    // Components: at their chosen offsets, else one after the other behind the table.
    size_t cursor = table + 2;
    for (const Component &c : im.components) {
        size_t at = c.offset.value_or((cursor + im.align - 1) / im.align * im.align);
        if (b.size() < at + c.bytes.size()) b.resize(at + c.bytes.size(), 0xFF);
        std::copy(c.bytes.begin(), c.bytes.end(), b.begin() + static_cast<long>(at));
        l.component_offsets.push_back(at);
        // Taking the maximum keeps a component placed early by offset from pulling later default
        // placements back.
        cursor = std::max(cursor, at + c.bytes.size());
    }

    ILT_Header_t h{};
    std::memcpy(h.signature, im.signature.data(), std::min<size_t>(4, im.signature.size()));
    h.tableVersion = im.table_version;
    h.tableLength = im.declared_length.value_or(static_cast<uint16_t>(table));
    // Defaults to the components plus the timestamp entry.
    h.numOfEntries = im.declared_entries.value_or(static_cast<uint16_t>(n_regions + 1));
    h.cardtypeexists = im.lists.empty() ? 0 : 1;
    std::memcpy(h.imageVersion, im.version, 3);
    h.imageBuildMonth = im.build_month;
    h.imageBuildDay = im.build_day;
    h.imageBuildYear = im.build_year;
    h.ffvMajor = im.ffv[0];
    h.ffvMinor = im.ffv[1];
    h.ffvSubminor = im.ffv[2];
    h.ffvBuild = im.ffv[3];
    h.actcomplevel = im.actcomplevel;
    put(b, 0, h);

    for (size_t i = 0; i < n_regions; ++i) {
        const Component &c = im.components[i];
        ILT_Region_t r{};
        r.regionType = c.region;
        r.regionVerLen = 3;
        r.regionVerMajor = c.version[0];
        r.regionVerMinor = c.version[1];
        r.regionVerUpdate = c.version[2];
        // Declared values change only what the entry says; the bytes stay where they were placed.
        uint32_t off = c.declared_offset.value_or(static_cast<uint32_t>(l.component_offsets[i]));
        uint32_t size = c.declared_size.value_or(static_cast<uint32_t>(c.bytes.size()));
        r.offsetLo = static_cast<uint16_t>(off);
        r.offsetHi = static_cast<uint16_t>(off >> 16);
        r.sizeLo = static_cast<uint16_t>(size);
        r.sizeHi = static_cast<uint16_t>(size >> 16);
        r.swapModeCardType = c.card_type;
        r.chipRev = c.chip_rev;
        put(b, ILT_ENTRY_SIZE * (i + 1), r);
    }

    ILT_Timestamp_t ts{};
    ts.regionType = 0xFFFF;
    ts.regionVerLen = 3;
    std::memcpy(&ts.regionVerMajor, im.version, 3);
    ts.dateYear = im.build_year;
    ts.dateMonth = im.build_month;
    ts.dateDay = im.build_day;
    ts.timeHour = 12;
    ts.originatorID = 1;
    l.timestamp_offset = ILT_ENTRY_SIZE * (n_regions + 1);
    // Shares the image's three version bytes.
    put(b, l.timestamp_offset, ts);

    ILT_CardType_Header_t ch{};
    ch.noCardTypeList = im.declared_lists.value_or(static_cast<uint16_t>(im.lists.size()));
    l.card_header_offset = ILT_ENTRY_SIZE * (n_regions + 2);
    put(b, l.card_header_offset, ch);
    size_t at = l.card_header_offset + sizeof ch;
    for (const CardList &list : im.lists) {
        l.list_offsets.push_back(at);
        ILT_CardTypeList_t lh{};
        lh.listForCardType = list.card_type;
        lh.noEntriesInList = list.declared_entries.value_or(static_cast<uint16_t>(list.entries.size()));
        put(b, at, lh);
        at += sizeof lh;
        for (const CardEntry &e : list.entries) {
            put(b, at, ILT_CardTypeList_Entry_t{e.vendor, e.device, e.ssvid, e.ssdid});
            at += sizeof(ILT_CardTypeList_Entry_t);
        }
    }

    // Computed once every table field is written and while the checksum field is still zero. It
    // uses the possibly declared tableLength, and it runs before any PLDM header is put in front.
    uint16_t sum = table_checksum(b.data(), b.size(), h.tableLength);
    if (im.bad_table_checksum) sum = static_cast<uint16_t>(sum + 1);
    put(b, offsetof(ILT_Header_t, tableChecksum), sum);

    if (im.pldm) {
        // A DMTF PLDM firmware update package header: its 1.0 identifier, the
        // format revision and the header's size; the image proper follows it.
        static constexpr uint8_t kPldmId[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                                                0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
        // At least 19 bytes: the 16-byte identifier, the revision and a two-byte little-endian
        // size, e.g. 0x60 gives bytes 17 and 18 of 0x60 and 0x00.
        Bytes p(std::max<uint16_t>(im.pldm_size, 19), 0);
        std::memcpy(p.data(), kPldmId, sizeof kPldmId);
        p[16] = 0x01;
        p[17] = static_cast<uint8_t>(p.size());
        p[18] = static_cast<uint8_t>(p.size() >> 8);
        // The Layout offsets stay relative to the image proper; image_start gives the shift into
        // the file.
        l.image_start = p.size();
        b.insert(b.begin(), p.begin(), p.end());
    }
    // Applied after the PLDM header goes in, so the length counts the whole file.
    if (im.truncate && *im.truncate < b.size()) b.resize(*im.truncate);
    if (layout) *layout = l;
    return b;
}

}  // namespace dvsim
