/*
 * Reads simulated flash bytes by fixed layouts so the sweep can judge results without the code
 * under test. Little-endian helpers back the status-record reader and writer and the memo-block
 * check. active_sets and aux_groups turn two decoded records into the set or groups each selection
 * rule picks. The VPD functions walk the tag stream for validity, checksum and identity items, and
 * the extractors pull the values an update keeps. Every function works on spans it is given and
 * keeps no state.
 */
#include "flash_oracle.h"

#include <algorithm>
#include <cstring>

namespace oracle {

namespace {

// Little-endian fields; nullopt past the end.
std::optional<uint32_t> le32(std::span<const uint8_t> b, size_t at)
{
    // `at` is tested first so `size - at` cannot wrap. With 16 bytes, at 13 leaves 3 < 4 and gives
    // nullopt.
    if (at > b.size() || b.size() - at < 4)
        return std::nullopt;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 32-bit sum of `words` little-endian words from the start; nullopt when short.
std::optional<uint32_t> sum32(std::span<const uint8_t> b, size_t words)
{
    // The sum wraps modulo 2^32; callers compare it with zero.
    uint32_t s = 0;
    for (size_t i = 0; i < words; ++i) {
        auto w = le32(b, 4 * i);
        if (!w)
            return std::nullopt;
        s += *w;
    }
    return s;
}

} // namespace

StatusRecord read_status(std::span<const uint8_t> region, uint32_t signature)
{
    StatusRecord r;
    // A short region yields the default record: sig_ok and sum_ok stay false, so both validity
    // tests fail.
    if (region.size() < 16)
        return r;
    // Layout: mask in bit 0 of byte 0, generation in bytes 1-2, components in byte 5, checksum
    // word at 8, signature at 12. Bytes 3, 4, 6 and 7 are ignored.
    r.sig_ok = le32(region, 12) == signature;
    r.sum_ok = sum32(region, 4) == 0u;
    r.mask = region[0] & 1;
    r.gen = static_cast<uint16_t>(region[1] | region[2] << 8);
    r.components = region[5];
    return r;
}

std::vector<uint8_t> make_status(uint8_t mask, uint16_t gen, uint8_t components, uint32_t signature)
{
    std::vector<uint8_t> b(16, 0);
    b[0] = mask;
    b[1] = static_cast<uint8_t>(gen);
    b[2] = static_cast<uint8_t>(gen >> 8);
    b[5] = components;
    put32(b, 12, signature);
    // The checksum word is still zero when the sum is taken, so storing its negation makes all
    // four words wrap to 0. Words summing to 0x10 give 0xFFFFFFF0.
    put32(b, 8, 0u - *sum32(b, 4));
    return b;
}

ActiveSets active_sets(const StatusRecord &p, const StatusRecord &s, bool jkxx)
{
    ActiveSets a;
    // The engine: an invalid record counts as mask 0, generation 0.
    uint8_t pm = p.valid() ? p.mask : 0, sm = s.valid() ? s.mask : 0;
    uint16_t pg = p.valid() ? p.gen : 0, sg = s.valid() ? s.gen : 0;
    // If only one mask is set, that record's set wins; otherwise the higher generation wins.
    // Primary mask 1, gen 7 against secondary mask 0, gen 9 gives set 1.
    if (pm != sm)
        a.engine = pm ? 1 : 2;
    else
        a.engine = sg > pg ? 2 : 1;
    // The API's image-set reader.
    if (p.api_valid() && s.api_valid())
        a.api_image = s.gen < p.gen ? 1 : 2;
    else if (p.api_valid())
        a.api_image = 1;
    else if (s.api_valid())
        a.api_image = 2;
    else
        a.api_image = jkxx ? 2 : 0;
    // The API's jkxx region reader.
    if (p.api_valid() != s.api_valid())
        a.api_regions = p.api_valid() ? 1 : 2;
    else
        a.api_regions = p.gen < s.gen ? 2 : 1;
    // On a tie the image reader picks set 2 (s.gen < p.gen is false) while the engine and the
    // region reader pick set 1. So two valid records of equal generation make the rules disagree.
    // The region reader also compares generations of invalid records.
    return a;
}

uint8_t aux_groups(const StatusRecord &pa, const StatusRecord &sa)
{
    uint8_t pm = pa.valid() ? pa.mask : 0, sm = sa.valid() ? sa.mask : 0;
    // Only bits 0-4 of the components byte count.
    uint8_t pb = pa.valid() ? pa.components & 0x1F : 0, sb = sa.valid() ? sa.components & 0x1F : 0;
    if (pm && !sm)
        return pb;
    // Primary bitmap 0x1F with secondary 0x03 gives 0x13: bit 4 comes from the primary.
    if (sm && !pm)
        return static_cast<uint8_t>((sb & 0x0F) | (pb & 0x10));
    uint16_t pg = pa.valid() ? pa.gen : 0, sg = sa.valid() ? sa.gen : 0;
    // Equal masks, set or clear: the newer generation wins, and the primary wins a tie.
    return sg > pg ? sb : pb;
}

bool memo_block_ok(std::span<const uint8_t> region)
{
    if (region.size() < 16 || std::memcmp(region.data(), "FMBS", 4) != 0)
        return false;
    auto len = le32(region, 4);
    // The length must be at least one word and fit the region: a 0x10000-byte region allows up to
    // 0x4000 words.
    if (!len || *len == 0 || *len > region.size() / 4)
        return false;
    // The summed words include the magic and the length word themselves.
    return sum32(region, *len) == 0u;
}

bool memo_same_but_stamp(std::span<const uint8_t> a, std::span<const uint8_t> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        bool stamp = (i >= 12 && i < 16) || (i >= 36 && i < 43); // checksum; update time without the level
        if (!stamp && a[i] != b[i])
            return false;
    }
    return true;
}

bool vpd_blank(std::span<const uint8_t> vpd)
{
    // An empty span is blank too, since all_of over nothing is true.
    return std::all_of(vpd.begin(), vpd.end(), [](uint8_t b) { return b == 0xFF; }) ||
           std::all_of(vpd.begin(), vpd.end(), [](uint8_t b) { return b == 0; });
}

bool vpd_checksum_ok(std::span<const uint8_t> vpd)
{
    // Bytes are summed modulo 256.
    uint8_t sum = 0;
    size_t i = 0;
    auto add = [&](size_t n) {
        for (size_t k = 0; k < n && i < vpd.size(); ++k)
            sum += vpd[i++];
    };
    while (i < vpd.size()) {
        uint8_t t = vpd[i];
        // Reaching the end tag before RV means no checksum, hence invalid.
        if (t == 0x78)
            return false;
        if (t == 0x90 || t == 0x91) {
            // A read-only or read-write header adds only its 3 bytes; its keywords are then walked
            // and summed one by one.
            add(3);
        } else if (t == 0x82) {
            if (vpd.size() - i < 3)
                return false;
            // Large-resource length, little-endian over bytes 1-2.
            size_t len = vpd[i + 1] | vpd[i + 2] << 8;
            add(3 + len);
        } else if (t == 'R' && i + 1 < vpd.size() && vpd[i + 1] == 'V') {
            // RV adds its 3 header bytes and the checksum byte. The sum of every byte up to and
            // including that byte must then be 0.
            if (vpd.size() - i < 4)
                return false;
            add(4);
            return sum == 0;
        } else {
            if (vpd.size() - i < 3)
                return false;
            // Any other keyword: two name bytes, a length byte, then that many data bytes.
            add(3 + vpd[i + 2]);
        }
    }
    // Running out of bytes without RV is invalid.
    return false;
}

bool vpd_ok(std::span<const uint8_t> vpd)
{
    // The tags are only looked for anywhere in the span, not at their positions; the checksum walk
    // checks the order.
    bool start = std::find(vpd.begin(), vpd.end(), 0x82) != vpd.end();
    bool end = std::find(vpd.begin(), vpd.end(), 0x78) != vpd.end();
    return !vpd.empty() && !vpd_blank(vpd) && start && end && vpd_checksum_ok(vpd);
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> vpd_identity(std::span<const uint8_t> vpd)
{
    static const char *const stamped[] = {"V1", "V3", "V4", "V5", "RM", "V9", "VV", "RV"};
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    size_t i = 0;
    auto take = [&](const std::string &name, size_t at, size_t len) {
        if (at > vpd.size() || len > vpd.size() - at) {
            out.push_back({"??", {}});
            return false;
        }
        // Stamped keywords are left out of the list, yet the walk still steps over their data.
        if (std::find(std::begin(stamped), std::end(stamped), name) == std::end(stamped))
            out.push_back({name, {vpd.begin() + at, vpd.begin() + at + len}});
        i = at + len;
        return true;
    };
    while (i < vpd.size() && vpd[i] != 0x78) {
        const uint8_t t = vpd[i];
        // Section headers are skipped; the keywords inside them are read as items.
        if (t == 0x90 || t == 0x91) {
            i += 3;
            continue;
        }
        if (vpd.size() - i < 3) {
            out.push_back({"??", {}});
            break;
        }
        // The identifier string is listed as "ID" with its 16-bit little-endian length; any other
        // tag is read as a two-letter keyword.
        const bool ok = t == 0x82 ? take("ID", i + 3, size_t(vpd[i + 1]) | size_t(vpd[i + 2]) << 8)
                                  : take(std::string{char(vpd[i]), char(vpd[i + 1])}, i + 3, vpd[i + 2]);
        if (!ok)
            break;
    }
    return out;
}

std::vector<uint8_t> cna_mac_table(std::span<const uint8_t> b)
{
    // 16 pairs of 32-bit words make 128 bytes, so the region needs at least 1152.
    constexpr size_t at = 1024, size = 16 * 8;
    if (b.size() < at + size)
        return {};
    return {b.begin() + at, b.begin() + at + size};
}

std::vector<uint8_t> fc_board_values(std::span<const uint8_t> b)
{
    constexpr size_t poll_time = 448, poll_enable = 449, bbcr = 818, fec = 822, stride = 960, ports = 4;
    // The last byte read is 822 + 3 * 960 = 3702, so the region needs at least 3703 bytes.
    if (b.size() <= fec + (ports - 1) * stride)
        return {};
    // The result is 10 bytes: poll time, enable bit, then the BB credit byte and FEC bit (mask
    // 0x02) of each port.
    std::vector<uint8_t> v = {b[poll_time], static_cast<uint8_t>(b[poll_enable] & 0x01)};
    for (size_t p = 0; p < ports; ++p) {
        v.push_back(b[bbcr + p * stride]);
        v.push_back(static_cast<uint8_t>(b[fec + p * stride] & 0x02));
    }
    return v;
}

std::vector<uint8_t> bios_defaults(std::span<const uint8_t> b)
{
    static constexpr uint8_t marker[] = {'M', 'E', 'T', 'R', 'C', ' '};
    constexpr size_t values = 508;
    std::vector<std::vector<uint8_t>> blocks;
    // Stepping one byte past a match finds markers that overlap it as well.
    for (auto it = b.begin(); (it = std::search(it, b.end(), std::begin(marker), std::end(marker))) != b.end(); ++it) {
        const size_t at = static_cast<size_t>(it - b.begin()) + sizeof marker;
        std::vector<uint8_t> block = b.size() - at < values ? std::vector<uint8_t>{'?', '?'}
                                                            : std::vector<uint8_t>(b.begin() + at, b.begin() + at + values);
        // Identical blocks are kept once in first-met order, so two x86 images carrying the same
        // defaults read as 508 bytes.
        if (std::find(blocks.begin(), blocks.end(), block) == blocks.end())
            blocks.push_back(std::move(block));
    }
    std::vector<uint8_t> out;
    for (const auto &block : blocks)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<uint8_t> bios_vendor_bytes(std::span<const uint8_t> b)
{
    static constexpr uint8_t tag[] = {'S', 'V', 'I', 'D'};
    std::vector<uint8_t> out;
    for (auto it = b.begin(); (it = std::search(it, b.end(), std::begin(tag), std::end(tag))) != b.end(); ++it) {
        const size_t at = static_cast<size_t>(it - b.begin()) + sizeof tag;
        if (b.size() - at < 2) {
            out.insert(out.end(), {'?', '?'});
            break;
        }
        out.insert(out.end(), {b[at], b[at + 1]});
    }
    return out;
}

std::vector<uint8_t> make_vpd(const std::string &sn, size_t size)
{
    const std::string id = "Simulated FC adapter";
    std::vector<uint8_t> b;
    b.push_back(0x82);
    b.push_back(static_cast<uint8_t>(id.size()));
    b.push_back(0);
    b.insert(b.end(), id.begin(), id.end());
    // The read-only length covers the SN header, the serial, and the RV header plus its byte:
    // "FC-0" gives 3 + 4 + 4 = 11.
    size_t ro_len = 3 + sn.size() + 4;
    b.push_back(0x90);
    b.push_back(static_cast<uint8_t>(ro_len));
    b.push_back(0);
    b.push_back('S');
    b.push_back('N');
    b.push_back(static_cast<uint8_t>(sn.size()));
    b.insert(b.end(), sn.begin(), sn.end());
    b.push_back('R');
    b.push_back('V');
    b.push_back(1);
    uint8_t sum = 0;
    for (uint8_t c : b)
        sum += c;
    // This byte makes the sum of everything before it plus itself zero, as vpd_checksum_ok
    // requires.
    b.push_back(static_cast<uint8_t>(0u - sum));
    b.push_back(0x78);
    // Pads to `size` with 0xFF; a smaller `size` leaves the image at its natural length.
    b.resize(std::max(size, b.size()), 0xFF);
    return b;
}

} // namespace oracle
