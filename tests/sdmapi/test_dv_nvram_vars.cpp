// NVRAM variables: the two place tables (the places the engine reads, and the
// scheme every other entry follows), reads and writes of one variable in an
// image, the board attributes, the descriptions, and the VPD listing.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_nvram.h"

// Compiled in one unit with other suites: this file's helpers and cases keep
// a namespace of their own.
namespace nvram_vars_tests {

namespace {

using Bytes = std::vector<uint8_t>;

// offset counts 16-bit words in the legacy table and bytes in the newer one; start is the first
// bit in that word and length its width in bits.
struct Place {
    uint32_t offset, start, length;
};

// Both helpers index straight into three parallel tables, so v must be a variable number that the
// tables hold.
Place legacy(uint32_t v) { return {g_variableWordOffset[v], g_variableStartBit[v], g_variableBitsLength[v]}; }
Place jdxx(uint32_t v) { return {g_variableOffset_jdxx[v], g_variableStartBit_jdxx[v], g_variableBitsLength_jdxx[v]}; }

// mt19937 with a fixed seed gives the same bytes on every run, so a failure for variable v
// reproduces; each value is cut to its low 8 bits.
Bytes random_image(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b)
        x = static_cast<uint8_t>(rng());
    return b;
}

// X marks a variable that the newer table does not hold, as the tests use it.
constexpr uint32_t X = DV_NVRAM_ABSENT;

TEST(NvramTables, PlacesTheEngineReads) {
    struct Row {
        uint32_t var;
        Place legacy, jdxx;
    };
    // Byte-wide names: the legacy table puts even names in the low byte and
    // odd names in the high byte of a word.
    auto name = [](uint32_t first, uint32_t i, uint32_t word, uint32_t byte) {
        // Byte i of an eight-byte name sits in legacy word word + i/2 at bit 0 or 8, and in newer
        // byte byte + i at bit 0, or is absent when byte is X. For example, BootNodeName0 with i =
        // 3 gives legacy {37, 8, 8} and newer {279, 0, 8}.
        return Row{first + i, {word + i / 2, (i % 2) * 8, 8}, {byte == X ? X : byte + i, 0, byte == X ? 0u : 8u}};
    };
    std::vector<Row> rows = {
        {NVRAMVarId, {0, 0, 32}, {0, 0, 32}},
        {NVRAMVarVersion, {2, 0, 8}, {4, 0, 16}},
        {NVRAMVarDisableBIOS, {35, 1, 1}, {256, 1, 1}},
        {NVRAMVarEnableSelectableBoot, {35, 3, 1}, {256, 3, 1}},
        {NVRAMVarBootLUNNumber, {40, 0, 8}, {284, 0, 16}},
        {NVRAMVarSelectiveLogin, {55, 0, 1}, {324, 0, 1}},
        {NVRAMVarEnableAltBootDevice, {55, 1, 1}, {324, 1, 1}},
        {NVRAMVarEnableBootOrderList, {55, 3, 1}, {324, 3, 1}},
        {NVRAMVarEnableSelectiveLUN, {55, 5, 1}, {324, 5, 1}},
        {NVRAMVarForceWorldLogin, {55, 7, 1}, {324, 7, 1}},
        {NVRAMVarAlt1BootLUNNumber, {68, 0, 16}, {296, 0, 16}},
        {NVRAMVarAlt2BootLUNNumber, {73, 0, 16}, {308, 0, 16}},
        {NVRAMVarAlt3BootLUNNumber, {78, 0, 16}, {320, 0, 16}},
        {NVRAMVarSubSystemVendorID0, {122, 0, 16}, {504, 0, 16}},
        {NVRAMVarSubSystemDeviceID0, {124, 0, 16}, {506, 0, 16}},
        {NVRAMVarSubSystemVendorID1, {125, 0, 16}, {504, 0, 16}},
        {NVRAMVarSubSystemDeviceID1, {126, 0, 16}, {506, 0, 16}},
        {NVRAMVarCheckSum, {127, 8, 8}, {508, 0, 32}},
        {NVRAMVarDisableScm, {0, 0, 0}, {406, 7, 1}},
        {NVRAMVarScmrDriverDefault, {0, 0, 0}, {180, 0, 1}},
        {NVRAMVarScmrProfile, {0, 0, 0}, {181, 0, 8}},
        {NVRAMVarEnableVirtualLane, {0, 0, 0}, {193, 2, 1}},
    };
    // Eight bytes for each of the five names, 40 rows added after the fixed ones.
    for (uint32_t i = 0; i < 8; ++i) {
        rows.push_back(name(NVRAMVarBootNodeName0, i, 36, 276));
        rows.push_back(name(NVRAMVarFcodeBootPortName0, i, 43, X));
        rows.push_back(name(NVRAMVarAlt1BootPortName0, i, 64, 288));
        rows.push_back(name(NVRAMVarAlt2BootPortName0, i, 69, 300));
        rows.push_back(name(NVRAMVarAlt3BootPortName0, i, 74, 312));
    }
    for (const Row &r : rows) {
        SCOPED_TRACE(r.var);
        Place l = legacy(r.var), j = jdxx(r.var);
        if (r.legacy.length) { // a length-0 entry's place means nothing
            EXPECT_EQ(l.offset, r.legacy.offset);
            EXPECT_EQ(l.start, r.legacy.start);
        }
        EXPECT_EQ(l.length, r.legacy.length);
        EXPECT_EQ(j.offset, r.jdxx.offset);
        // Start and length are compared only where the newer table holds the variable.
        if (r.jdxx.offset != X) {
            EXPECT_EQ(j.start, r.jdxx.start);
            EXPECT_EQ(j.length, r.jdxx.length);
        }
    }
}

// Every entry: inside its image and its word, absent exactly where the newer
// NVRAM lacks the variable, and no two variables sharing a bit (the subsystem
// IDs 0 and 1 share their place on the newer NVRAM by design).
TEST(NvramTables, EveryEntryFollowsTheScheme) {
    // The variable numbers whose newer-table offset must be X.
    const std::vector<uint32_t> absent = {2,  18, 23, 33, 49, 50, 51, 52, 59, 62, 63, 64, 65, 66, 69, 70,
                                          71, 84, 85, 86, 87, 88, 89, 90, 91};
    // The ascending loop meets the first of each pair first, so only the second may reuse the bits
    // the first has claimed.
    const std::vector<std::pair<uint32_t, uint32_t>> shared = {{125, 127}, {126, 128}};
    // One owner per bit: 256 bytes for the legacy image and 512 for the newer one, with -1 marking
    // a free bit.
    std::vector<int> legacy_owner(256 * 8, -1), jdxx_owner(512 * 8, -1);
    auto claim = [&](std::vector<int> &owner, uint32_t bit, uint32_t v) {
        int prev = owner[bit];
        // std::count of the (previous owner, v) pair converts to true only for an allowed sharing
        // pair.
        bool ok = prev < 0 || std::count(shared.begin(), shared.end(), std::make_pair(uint32_t(prev), v));
        EXPECT_TRUE(ok) << "variable " << v << " shares bit " << bit << " with " << prev;
        owner[bit] = static_cast<int>(v);
    };
    for (uint32_t v = 0; v < NVRAMVarEnd; ++v) {
        SCOPED_TRACE(v);
        Place l = legacy(v), j = jdxx(v);
        // Legacy: 0 to 129 present, 130 on absent; a 16-bit word (the ID 32 bits).
        EXPECT_EQ(l.length == 0, v >= 130);
        if (l.length) {
            // The ID spans two legacy words, so it may use 32 bits; every other variable must stay
            // inside one 16-bit word.
            uint32_t width = v == NVRAMVarId ? 32 : 16;
            EXPECT_LE(l.start + l.length, width);
            // offset * 2 is the byte offset; the checksum at word 127 ends exactly at byte 256.
            EXPECT_LE(l.offset * 2 + width / 8, 256u);
            for (uint32_t b = 0; b < l.length; ++b)
                claim(legacy_owner, l.offset * 16 + l.start + b, v);
        }
        bool lacks = std::count(absent.begin(), absent.end(), v) > 0;
        EXPECT_EQ(j.offset == X, lacks);
        if (!lacks) {
            EXPECT_GT(j.length, 0u);
            EXPECT_LE(j.start + j.length, 32u);
            // The checksum at offset 508 is the furthest a four-byte read can start.
            EXPECT_LE(j.offset + 4, 512u); // a 32-bit word is read at the offset
            EXPECT_LE(j.offset * 8 + j.start + j.length, 512u * 8);
            for (uint32_t b = 0; b < j.length; ++b)
                claim(jdxx_owner, j.offset * 8 + j.start + b, v);
        }
    }
    // Bit count n maps to a mask of its low n bits; 32 is checked separately because 1u << 32 is
    // undefined in C++.
    for (uint32_t n = 0; n <= 32; ++n)
        EXPECT_EQ(g_bitmask[n], n == 32 ? 0xFFFFFFFFu : (1u << n) - 1) << n;
}

TEST(NvramTables, Descriptions) {
    EXPECT_STREQ(DVSDNVR_GetVariableDescription(NVRAMVarBootLUNNumber), "Boot LUN Number");
    EXPECT_STREQ(DVSDNVR_GetVariableDescription(NVRAMVarSubSystemDeviceID1), "Subsystem Device ID 1");
    for (uint32_t v = 0; v < NVRAMVarEnd; ++v) {
        const char *d = DVSDNVR_GetVariableDescription(v);
        // Every variable up to and including the checksum has text of more than one character;
        // every later one has none.
        if (v <= NVRAMVarCheckSum) {
            ASSERT_NE(d, nullptr) << v;
            EXPECT_GT(std::strlen(d), 1u) << v;
        } else {
            EXPECT_EQ(d, nullptr) << v;
        }
    }
    EXPECT_EQ(DVSDNVR_GetVariableDescription(NVRAMVarEnd), nullptr);
}

TEST(NvramVariables, ReadsByTable) {
    Bytes jd(512, 0), leg(256, 0);
    // Byte 508 is 0xFF, so a read of 506 that went wider than 16 bits would pick it up.
    jd[506] = 0x34, jd[507] = 0x12, jd[508] = 0xFF; // the checksum follows the device ID
    leg[252] = 0x78, leg[253] = 0x56;
    // The ID reads these four bytes little-endian: 0x49, 0x53, 0x50 and 0x20 give 0x20505349.
    leg[0] = 'I', leg[1] = 'S', leg[2] = 'P', leg[3] = ' ';
    // Bit 2 of byte 193 is where the newer table puts virtual lane, so the newer read gives 1.
    jd[193] = 0x04;
    struct Case {
        const char *what;
        bool newer;
        uint32_t var, expect;
    };
    const Case cases[] = {
        {"device ID 1, newer: bytes 506 and 507", true, NVRAMVarSubSystemDeviceID1, 0x1234},
        {"device ID 1, legacy: bytes 252 and 253", false, NVRAMVarSubSystemDeviceID1, 0x5678},
        {"ID, legacy: the whole first word", false, NVRAMVarId, 0x20505349},
        {"virtual lane, newer", true, NVRAMVarEnableVirtualLane, 1},
        {"virtual lane, legacy: not there", false, NVRAMVarEnableVirtualLane, 0},
        {"an absent variable reads 0", true, NVRAMVarFcodeBootPortName3, 0},
        {"188 reads 0", true, NVRAMVarEnd, 0},
        {"188 reads 0 (legacy)", false, NVRAMVarEnd, 0},
        {"a huge number reads 0", true, 0xFFFFFFFF, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.newer ? DVSDNVR_GetVariableValue_jdxx(jd.data(), c.var) : DVSDNVR_GetVariableValue(leg.data(), c.var),
                  c.expect);
    }
    // An absent variable reads 0 whatever the image holds.
    Bytes ones(512, 0xFF);
    EXPECT_EQ(DVSDNVR_GetVariableValue_jdxx(ones.data(), NVRAMVarFcodeBootPortName3), 0u);
    // The newer checksum is 32 bits wide, so an all-ones image reads 0xFFFFFFFF.
    EXPECT_EQ(DVSDNVR_GetVariableValue_jdxx(ones.data(), NVRAMVarCheckSum), 0xFFFFFFFFu);
}

// Setting each variable to a value changes exactly its bits, reads back masked
// to its length and leaves the checksum alone.
TEST(NvramVariables, SetChangesOnlyTheVariablesBits) {
    for (bool newer : {true, false}) {
        const size_t size = newer ? 512 : 256;
        for (uint32_t v = 1; v < NVRAMVarEnd; ++v) {
            SCOPED_TRACE(std::to_string(v) + (newer ? " newer" : " legacy"));
            Bytes before = random_image(size, v), img = before;
            // The value differs for each variable and has high bits set, so the readback shows the
            // mask to the variable's length.
            const uint32_t value = 0xA5C3E187u ^ v;
            Place p = newer ? jdxx(v) : legacy(v);
            uint32_t rc = newer ? DVSDNVR_SetVariableValue_jdxx(img.data(), v, value)
                                : DVSDNVR_SetVariableValue(img.data(), v, value);
            EXPECT_EQ(rc, 0u);
            bool present = newer ? p.offset != X : p.length != 0;
            if (!present) {
                EXPECT_EQ(img, before);
                continue;
            }
            uint32_t got = newer ? DVSDNVR_GetVariableValue_jdxx(img.data(), v) : DVSDNVR_GetVariableValue(img.data(), v);
            EXPECT_EQ(got, value & g_bitmask[p.length]);
            // Legacy places count 16-bit words, newer ones bytes, so the first bit is offset * 16
            // or offset * 8, plus start.
            size_t base = newer ? p.offset * 8 : p.offset * 16;
            // Every bit of the image outside the variable's range is compared, including the
            // checksum's.
            for (size_t bit = 0; bit < size * 8; ++bit) {
                bool inside = bit >= base + p.start && bit < base + p.start + p.length;
                bool changed = ((before[bit / 8] ^ img[bit / 8]) >> (bit % 8)) & 1;
                if (!inside && changed)
                    ADD_FAILURE() << "bit " << bit << " outside the variable changed";
            }
        }
    }
}

TEST(NvramVariables, SetCases) {
    // Disable BIOS on the newer NVRAM: bit 1 of byte 256, the rest of the word kept.
    Bytes img(512, 0);
    // Setting bit 1 turns 0x81 into 0x83, and the other three bytes of the word are kept.
    img[256] = 0x81, img[257] = 0x7E, img[258] = 0x11, img[259] = 0x22;
    EXPECT_EQ(DVSDNVR_SetVariableValue_jdxx(img.data(), NVRAMVarDisableBIOS, 1), 0u);
    EXPECT_EQ((Bytes{img.begin() + 256, img.begin() + 260}), (Bytes{0x83, 0x7E, 0x11, 0x22}));
    // The ID is a text of at most four bytes: copying stops at its first zero byte.
    EXPECT_EQ(DVSDNVR_SetVariableValue_jdxx(img.data(), NVRAMVarId, 0x00205349), 0u); // "IS ", then 0
    EXPECT_EQ((Bytes{img.begin(), img.begin() + 4}), (Bytes{'I', 'S', ' ', 0}));
    EXPECT_EQ(DVSDNVR_SetVariableValue_jdxx(img.data(), NVRAMVarId, 0x44004241), 0u); // "AB", 0, "D"
    EXPECT_EQ((Bytes{img.begin(), img.begin() + 4}), (Bytes{'A', 'B', 0, 0}));
    Bytes leg(256, 0xEE);
    // Four bytes are written, and byte 4 keeps its 0xEE.
    EXPECT_EQ(DVSDNVR_SetVariableValue(leg.data(), NVRAMVarId, 0x20505349), 0u);
    EXPECT_EQ((Bytes{leg.begin(), leg.begin() + 5}), (Bytes{'I', 'S', 'P', ' ', 0xEE}));
    // Numbers past the table are refused, absent ones accepted without a change.
    Bytes keep = img;
    EXPECT_EQ(DVSDNVR_SetVariableValue_jdxx(img.data(), NVRAMVarEnd, 1), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(DVSDNVR_SetVariableValue(leg.data(), NVRAMVarEnd, 1), SDERR_INVALID_PARAMETER);
    // RiscVersion is absent from the newer table: the call succeeds and the image is unchanged.
    EXPECT_EQ(DVSDNVR_SetVariableValue_jdxx(img.data(), NVRAMVarRiscVersion, 7), 0u);
    EXPECT_EQ(img, keep);
}

TEST(NvramVariables, BoardAttributes) {
    struct Case {
        uint16_t board; // NVRAMVarSubSystemDeviceID1 through the legacy table
        uint32_t var;
        uint32_t read_only, visible;
    };
    const Case cases[] = {
        {0, NVRAMVarDisableBIOS, SDERR_UNKNOWN, SDERR_UNKNOWN},
        {1, NVRAMVarDisableBIOS, SDERR_UNKNOWN, 0},
        {1, NVRAMVarSubSystemDeviceID1, 0, 0},
        {2, NVRAMVarCheckSum, 0, 0},
        {5, NVRAMVarId, SDERR_UNKNOWN, SDERR_UNKNOWN},
        {9, NVRAMVarId, 0, 0},
        {0x1234, NVRAMVarVersion, 0, 0}, // 9 and above count as 9
        {0x1234, NVRAMVarBootLUNNumber, SDERR_UNKNOWN, 0},
        {1, NVRAMVarEnableVirtualLane, SDERR_UNKNOWN, SDERR_UNKNOWN},
        {1, NVRAMVarEnd, SDERR_UNKNOWN, SDERR_UNKNOWN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.board) + "/" + std::to_string(c.var));
        Bytes img(256, 0);
        // The board number is stored little-endian in bytes 252 and 253, the legacy place of
        // SubSystemDeviceID1.
        img[252] = static_cast<uint8_t>(c.board), img[253] = static_cast<uint8_t>(c.board >> 8);
        EXPECT_EQ(DVSDNVR_IsVariableReadOnly(img.data(), c.var), c.read_only);
        EXPECT_EQ(DVSDNVR_IsVariableVisible(img.data(), c.var), c.visible);
    }
}

// ---- the VPD listing

Bytes vpd_image(bool short_id) {
    // Builds a PCI VPD image: an identifier-string tag 0x82 with a one- or two-byte length, the
    // read-only section 0x90 and the writable section 0x91 holding items of two letters, a length
    // byte and a value, then the end tag 0x78, padded with 0xFF to 512 bytes.
    Bytes v = {0x82};
    const std::string id = "FC Adapter";
    // The short form has a single length byte; the long form adds a high byte of 0.
    if (short_id) {
        v.push_back(static_cast<uint8_t>(id.size()));
    } else {
        v.push_back(static_cast<uint8_t>(id.size()));
        v.push_back(0);
    }
    v.insert(v.end(), id.begin(), id.end());
    auto kw = [&](const char *k, const std::string &val) {
        v.push_back(static_cast<uint8_t>(k[0]));
        v.push_back(static_cast<uint8_t>(k[1]));
        v.push_back(static_cast<uint8_t>(val.size()));
        v.insert(v.end(), val.begin(), val.end());
    };
    v.insert(v.end(), {0x90, 0x20, 0x00});
    kw("PN", "PX2810403-01");
    kw("SN", "RFD1234X5678");
    // RV's value is 0x5A followed by two zero bytes; kListing shows RV and RW only as their first
    // byte in hex.
    kw("RV", std::string("\x5A\0\0", 3));
    v.insert(v.end(), {0x91, 0x08, 0x00});
    kw("RW", "\x01\x02");
    kw("V1", "");
    v.push_back(0x78);
    v.resize(512, 0xFF);
    return v;
}

// The text expected for vpd_image, one line per item, each line starting with a space.
const char *kListing = " 0x82  \"FC Adapter\"\n"
                       " 0x90\n"
                       " \"PN\"  \"PX2810403-01\"\n"
                       " \"SN\"  \"RFD1234X5678\"\n"
                       " \"RV\"  5A\n"
                       " 0x91\n"
                       " \"RW\"  01\n"
                       " \"V1\"  \"\"\n"
                       " 0x78\n";

// port.phy_info points at this object's own phy, so a copied Board would point at the original's
// phy.
struct Board {
    dvapi_phy_info phy{};
    dvapi_priv_database port{};
    explicit Board(uint16_t ssvid = DV_VENDOR_MAKER, uint16_t ssdid = 0x0001) {
        phy.ssvendor_id = ssvid;
        phy.ssdevice_id = ssdid;
        port.phy_info = &phy;
    }
};

// Fills the buffer with '#', copies start into it and lets PrintVpd append, then reads up to the
// first NUL; room must exceed the length of start.
std::string listing(const Bytes &vpd, const dvapi_priv_database *port, size_t room = 8192, const char *start = "") {
    std::vector<char> out(room, '#');
    std::strcpy(out.data(), start);
    PrintVpd(vpd, out.data(), out.size(), port);
    return std::string(out.data());
}

TEST(VpdListing, LinesOfEveryItem) {
    Board plain;
    EXPECT_EQ(listing(vpd_image(false), &plain.port), kListing);
    // A null port gives the same listing as the plain board.
    EXPECT_EQ(listing(vpd_image(false), nullptr), kListing);
    // Appended behind what the buffer holds.
    EXPECT_EQ(listing(vpd_image(false), &plain.port, 8192, "head\n"), std::string("head\n") + kListing);
    // The boards with a one-byte ID-string length.
    for (const dv_board &b : dv_vpd_short_id_boards) {
        // Each short-ID board, given the image with a one-byte ID length, lists the same text as
        // the plain board does with the two-byte form.
        Board oem(b.ssvid, b.ssdid);
        EXPECT_EQ(listing(vpd_image(true), &oem.port), kListing);
    }
}

TEST(VpdListing, StopsWhereTheImageStops) {
    Board plain;
    struct Case {
        const char *what;
        Bytes vpd;
        std::string expect;
    };
    Bytes whole = vpd_image(false);
    // 13 bytes of ID item, the 3-byte 0x90 header, then "PN" with its length byte make 19 bytes,
    // so byte 20 is PN's first value byte; the PN line is not printed.
    Bytes cut_in_value(whole.begin(), whole.begin() + 20); // inside "PN"'s value
    // Length 0xFFFF, far past the five bytes given.
    Bytes long_id = {0x82, 0xFF, 0xFF, 'A', 'B'};           // a length far past the image
    Bytes cut_header = {0x82, 0x01};
    Bytes keyword_letter = {0x90, 0, 0, 'P'};
    // Every three zero bytes read as an empty keyword, so only the 512-byte limit ends the walk.
    Bytes no_end(600, 0); // keywords "\0\0" of length 0 until the walk passes 512 bytes
    no_end[0] = 0x90;
    const Case cases[] = {
        {"a value cut by the end", cut_in_value, " 0x82  \"FC Adapter\"\n 0x90\n"},
        {"an ID string longer than the image", long_id, ""},
        {"an ID-string header cut", cut_header, ""},
        {"a keyword cut after its first letter", keyword_letter, " 0x90\n"},
        {"empty", {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listing(c.vpd, &plain.port), c.expect);
    }
    // The walk ends within the first 512 bytes: 1 + (512 - 3) / 3 + 1 items.
    std::string out = listing(no_end, &plain.port, 65536);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 170);
}

TEST(VpdListing, ResultBufferIsNeverOverrun) {
    Board plain;
    for (size_t room : {size_t(1), size_t(2), size_t(17), size_t(40), std::strlen(kListing), std::strlen(kListing) + 1}) {
        SCOPED_TRACE(room);
        // Eight '#' bytes past room catch any write beyond the given size.
        std::vector<char> out(room + 8, '#');
        out[0] = '\0';
        PrintVpd(vpd_image(false), out.data(), room, &plain.port);
        std::string got(out.data());
        // The text is cut to room - 1 characters plus its terminator, so a room of 1 gives an
        // empty string.
        EXPECT_EQ(got, std::string(kListing).substr(0, room - 1));
        for (size_t i = room; i < out.size(); ++i)
            EXPECT_EQ(out[i], '#');
    }
    // A buffer without a terminator inside its size is left as it is.
    char full[4] = {'a', 'b', 'c', 'd'};
    // With no NUL within its size the buffer has nowhere to append, so all four bytes stay as they
    // were.
    PrintVpd(vpd_image(false), full, sizeof full, &plain.port);
    EXPECT_EQ(std::string(full, 4), "abcd");
}

} // namespace

} // namespace nvram_vars_tests
