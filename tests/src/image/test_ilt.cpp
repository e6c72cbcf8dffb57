// The image layout table: accessors, card-type lookups, applicability, sums and
// the locator, over tables written by the fixture builder. Buffers are exactly
// as long as the file, so a read past it is an AddressSanitizer report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/src/image/ilt.h"
#include "tests/src/log_capture.h"
#include "sim/imgbuild.h"

namespace {

using dvsim::Bytes;
using dvsim::CardEntry;
using dvsim::CardList;
using dvsim::Component;
using dvsim::Image;

// Every payload byte is set to the low byte of the region code, so reading one byte at a region's
// offset shows which component sits there. RegionFieldsAndInvalidIndexLine relies on this when it
// expects 0x07. The card type and chip revision default to 0.
Component comp(uint16_t region, size_t size, uint16_t card = 0, uint16_t rev = 0) {
    Component c;
    c.region = region;
    c.bytes.assign(size, static_cast<uint8_t>(region));
    c.card_type = card;
    c.chip_rev = rev;
    return c;
}

// Two regions make the header declare three entries, because the count also covers the timestamp
// entry. Region 1 therefore lands at offset 64. The single card list is for card type 1 and holds
// one entry.
Image two_components() {
    Image im;
    im.components = {comp(0x01, 100, 1), comp(0x07, 64, 2, 0x54)};
    im.lists = {CardList{1, {CardEntry{0xC3D5, 0x7520, 0xC3D5, 0x0001}}}};
    return im;
}

// ---------------------------------------------------------------------------
// Header and entries

TEST(IltHeader, SignatureVersionAndFieldsFromTheTable) {
    Image im = two_components();
    Bytes b = dvsim::build_image(im);
    EXPECT_TRUE(ILT_Header_CompareSignature(b));
    // 5 is the builder's default table version. The version loop below also uses 5 as the expected
    // value.
    EXPECT_EQ(ILT_Header_GetTableVersion(b), 5);
    EXPECT_EQ(ILT_Header_GetNumOfRegionEntries(b), 3);
    // 152 bytes in all. The first 128 are four 32-byte records: the header, two regions and the
    // timestamp entry. The remaining 24 bytes belong to the card-type part, which is an 8-byte
    // header and one list.
    EXPECT_EQ(ILT_Header_GetTableLength(b), 32 * 4 + 8 + 16);
    char ver[32];
    EXPECT_STREQ(ILT_Header_GetImageVersion(b, ver), "11.02.03");
    char digits[16] = {};
    // The separator-free form returns 0 and writes only the digits into the caller's buffer.
    EXPECT_EQ(ILT_Header_GetImageVersionNoSeparator(b, digits), 0);
    EXPECT_STREQ(digits, "110203");

    struct Case {
        const char *sig;
        bool ok;
    };
    // Two signatures are accepted, and the comparison is case-sensitive, so the lower-case form
    // fails.
    for (Case c : {Case{"ZILT", true}, Case{"ZFIM", true}, Case{"ZFLT", false}, Case{"zilt", false}}) {
        im.signature = c.sig;
        EXPECT_EQ(ILT_Header_CompareSignature(dvsim::build_image(im)), c.ok) << c.sig;
    }
    // A table passes when its version is at most the expected one. With 5 expected, versions 0, 4
    // and 5 pass, while 6 and 0xFFFF fail.
    for (uint16_t v : {0, 4, 5, 6, 0xFFFF}) {
        im.table_version = v;
        EXPECT_EQ(ILT_Header_IsTableVersionMatched(dvsim::build_image(im), 5), v <= 5) << v;
    }
}

TEST(IltHeader, ShortOrMissingBuffersAnswerNothing) {
    // A missing buffer fails the signature check (it would otherwise send the
    // build-date reader through a null pointer); short ones read nothing.
    const Bytes three = {'Z', 'I', 'L'};
    EXPECT_FALSE(ILT_Header_CompareSignature({}));
    EXPECT_FALSE(ILT_Header_CompareSignature(three));
    // An empty buffer reports a header size of 0 rather than a size taken from the header.
    EXPECT_EQ(ILT_Header_GetImageHeaderSize({}), 0);
    EXPECT_FALSE(ILT_Header_IsTableVersionMatched(three, 5));
    EXPECT_EQ(ILT_Header_GetTableVersion(three), 0);
    EXPECT_EQ(ILT_Header_GetNumOfRegionEntries(three), 0);
    // The buffer is pre-filled so the test can prove that a short buffer writes nothing into it.
    // With a null output, the accessor returns null.
    char ver[32] = "untouched";
    EXPECT_STREQ(ILT_Header_GetImageVersion(three, ver), "untouched");
    EXPECT_EQ(ILT_Header_GetImageVersion(three, nullptr), nullptr);
}

// Each case edits the two-component table, then probes region indexes and the two offsets computed
// from numOfEntries.
TEST(IltEntries, IndexTimestampAndCardHeaderFollowNumOfEntries) {
    struct Case {
        const char *name;
        std::function<void(Image &)> set;
        int valid_indexes;
        size_t timestamp_at, card_header_at;  // SIZE_MAX: not there
    };
    // SIZE_MAX marks an entry that the accessor must refuse.
    const size_t none = SIZE_MAX;
    // The timestamp entry sits at 32 × numOfEntries and the card-list header 32 bytes after it.
    // With 3 entries that gives 96 and 128. With 1 it gives 32 and 64. With 0 the timestamp lands
    // on the header at 0 and the card header at 32.
    const Case cases[] = {
        {"two regions", [](Image &) {}, 2, 96, 128},
        {"numOfEntries 1: no region", [](Image &im) { im.components.clear(); }, 0, 32, 64},
        {"numOfEntries 0: timestamp is the header", [](Image &im) { im.declared_entries = 0; }, 0, 0, 32},
        // Entries are read wherever they lie inside the file (here: over the
        // components), never beyond it.
        {"entries claimed past the file", [](Image &im) { im.declared_entries = 60000; }, 9, none, none},
        {"table cut inside the second entry", [](Image &im) { im.truncate = 80; }, 1, none, none},
    };
    for (const Case &c : cases) {
        Image im = two_components();
        c.set(im);
        Bytes b = dvsim::build_image(im);
        int valid = 0;
        // The first ten indexes are stepped one by one, then in strides of 997 up to 70000. Values
        // above 65535 wrap through the uint16_t cast, so the probes sample the whole 16-bit index
        // range.
        for (int i = 0; i < 70000; i += (i < 10 ? 1 : 997)) {
            auto r = ILT_Region_GetRegionByIndex(b, static_cast<uint16_t>(i));
            if (!r) continue;
            ++valid;
            // Any index the accessor accepts must have its full 32-byte entry inside the buffer.
            EXPECT_LE(r.offset() + 32, b.size()) << c.name;
        }
        // With 60000 claimed entries, only those whose 32 bytes fit in the file count. With the
        // file cut at 80, entry 1 (bytes 64–95) is incomplete, so only index 0 remains.
        EXPECT_EQ(valid, c.valid_indexes) << c.name;
        auto ts = ILT_Region_GetTimeStampEntry(b);
        auto ch = ILT_CardType_Header_GetCardListHeader(b);
        EXPECT_EQ(ts ? ts.offset() : none, c.timestamp_at) << c.name;
        EXPECT_EQ(ch ? ch.offset() : none, c.card_header_at) << c.name;
    }
}

TEST(IltEntries, RegionFieldsAndInvalidIndexLine) {
    Bytes b = dvsim::build_image(two_components());
    // Index 1 is at offset 64: the 32-byte header plus entry 0.
    auto r = ILT_Region_GetRegionByIndex(b, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.offset(), 64u);
    EXPECT_EQ(r->regionType, 0x07);
    EXPECT_EQ(r->chipRev, 0x54);
    // Offset and size are each stored as two 16-bit halves. HLPR_GetDoubleWord joins them as hi ×
    // 65536 + lo.
    uint32_t off = HLPR_GetDoubleWord(r->offsetLo, r->offsetHi);
    uint32_t size = HLPR_GetDoubleWord(r->sizeLo, r->sizeHi);
    ASSERT_LE(off + size, b.size());
    EXPECT_EQ(b[off], 0x07);
    EXPECT_EQ(size, 64u);

    // LogCapture records the log lines written while it exists. Index 2 is the timestamp entry,
    // not a region, so it is refused with its own line.
    LogCapture log;
    EXPECT_FALSE(ILT_Region_GetRegionByIndex(b, 2));
    EXPECT_TRUE(log.has("ILT_Region_GetRegionByIndex: invalid index 2"));
}

// ---------------------------------------------------------------------------
// Card types

constexpr uint16_t kVendor = 0xC3D5;
constexpr uint16_t kTolvane = 0x8110;  // chip type 15
constexpr uint16_t kR7k = 0x8200;      // chip type 16
constexpr uint16_t kFc = 0x7520;

// Entries are {vendor, device, ssvid, ssdid}, and lookups pass ssdid before ssvid. A list of type
// 0 is the default list. It answers 0 only when it is the sole list, and beside other lists the
// typed lookup skips it. In the case named "wildcard device", 0xFFFF in the ssdid field matches
// 0x4242, but only for the kTolvane and kR7k device IDs under kVendor.
TEST(IltCardTypes, LookupRules) {
    struct Case {
        const char *name;
        std::vector<CardList> lists;
        uint16_t ssdid, ssvid;
        // -1 means no list matched. in_default is the separate answer of the default-list search.
        short want;
        bool in_default;
    };
    const CardEntry board{kVendor, kFc, 0x1077, 0x0100};
    // other differs from board only in its ssdid, so it never names the adapter being looked up.
    const CardEntry other{kVendor, kFc, 0x1077, 0x0200};
    const Case cases[] = {
        {"lone default list gives 0", {{0, {board}}}, 0x0100, 0x1077, 0, true},
        {"a default list beside another yields nothing", {{0, {board}}, {4, {other}}}, 0x0100, 0x1077, -1, true},
        {"typed list after a default list", {{0, {board}}, {4, {board}}}, 0x0100, 0x1077, 4, true},
        {"first typed list wins", {{2, {other, board}}, {8, {board}}}, 0x0100, 0x1077, 2, false},
        {"no list names the adapter", {{2, {other}}}, 0x0100, 0x1077, -1, false},
        {"no lists", {}, 0x0100, 0x1077, -1, false},
        {"converged wildcard device", {{3, {{kVendor, kTolvane, 0x1077, 0xFFFF}}}}, 0x4242, 0x1077, 3, false},
        {"converged wildcard vendor", {{3, {{kVendor, kR7k, 0xFFFF, 0x0100}}}}, 0x0100, 0x9999, 3, false},
        {"wildcard needs the maker's vendor ID", {{3, {{0x1234, kTolvane, 0x1077, 0xFFFF}}}}, 0x4242, 0x1077, -1,
         false},
        {"without the wildcard 0xFFFF is a value", {{3, {{0x1234, kTolvane, 0x1077, 0xFFFF}}}}, 0xFFFF, 0x1077, 3,
         false},
        {"FC device IDs get no wildcard", {{3, {{kVendor, kFc, 0x1077, 0xFFFF}}}}, 0x4242, 0x1077, -1, false},
    };
    // The generic lookup and the R7K lookup must agree on every case.
    for (const Case &c : cases) {
        Image im;
        im.lists = c.lists;
        Bytes b = dvsim::build_image(im);
        EXPECT_EQ(ILT_CardTypeList_GetMyCardTypeFromCardList(b, c.ssdid, c.ssvid), c.want) << c.name;
        EXPECT_EQ(ILT_R7KCardTypeList_GetMyCardTypeFromCardList(b, c.ssdid, c.ssvid), c.want) << c.name;
        EXPECT_EQ(ILT_CardTypeList_SearchSignatureInDefaultCardList(b, c.ssdid, c.ssvid), c.in_default) << c.name;
    }
}

TEST(IltCardTypes, ExactComparisonNeverTreats0xFFFFAsWildcard) {
    const ILT_CardTypeList_Entry_t wild{kVendor, kTolvane, 0xFFFF, 0xFFFF};
    // With the kTolvane device, 0xFFFF in both fields matches any pair in the generic comparison.
    // The Varno comparison matches 0xFFFF only when 0xFFFF is literally passed.
    EXPECT_TRUE(ILT_CardTypeList_CompareSignature(&wild, 0x1234, 0x5678));
    EXPECT_FALSE(ILT_VarnoCardTypeList_CompareSignature(&wild, 0x1234, 0x5678));
    EXPECT_TRUE(ILT_VarnoCardTypeList_CompareSignature(&wild, 0xFFFF, 0xFFFF));
    EXPECT_FALSE(ILT_CardTypeList_CompareSignature(nullptr, 0, 0));
    EXPECT_FALSE(ILT_VarnoCardTypeList_CompareSignature(nullptr, 0, 0));

    LogCapture log;
    // This entry's device ID makes the Varno comparison log its FC match line as well as return
    // true.
    const ILT_CardTypeList_Entry_t varno_fc{kVendor, 0x7461, 0x1077, 0x0100};
    EXPECT_TRUE(ILT_VarnoCardTypeList_CompareSignature(&varno_fc, 0x0100, 0x1077));
    EXPECT_TRUE(log.has("ILT_VarnoCardTypeList_CompareSignature: Found matching Varno FC card type"));
}

TEST(IltCardTypes, GeometryBeyondTheFileIsNotFollowed) {
    const CardEntry board{kVendor, kFc, 0x1077, 0x0100};
    struct Case {
        const char *name;
        std::function<void(Image &)> set;
    };
    const Case cases[] = {
        {"lists claimed past the file", [](Image &im) { im.declared_lists = 40000; }},
        {"entries claimed past the file", [](Image &im) { im.lists[0].declared_entries = 65535; }},
        {"file cut inside the entry", [](Image &im) { im.truncate = 32 * 2 + 8 + 8 + 8 + 4; }},
        {"file cut inside the card-type header", [](Image &im) { im.truncate = 32 * 2 + 4; }},
    };
    for (const Case &c : cases) {
        Image im;
        // The type-2 list names ssdid 0x0999, so in an intact table only the type-4 list matches
        // and the lookup gives 4.
        im.lists = {CardList{2, {CardEntry{kVendor, kFc, 0x1077, 0x0999}}}, CardList{4, {board}}};
        c.set(im);
        Bytes b = dvsim::build_image(im);
        // The table is trusted for what lies inside the file (a list claiming
        // more entries reads the next list's bytes as entries); nothing beyond
        // the file is read.
        short got = ILT_CardTypeList_GetMyCardTypeFromCardList(b, 0x0100, 0x1077);
        // Corrupt geometry may shift which list is read. The result must still be one of these,
        // and no byte beyond the file may be touched.
        EXPECT_TRUE(got == -1 || got == 2 || got == 4) << c.name << " " << got;
        // The result is ignored; the call is made only to exercise the bounded reads.
        ILT_CardTypeList_SearchSignatureInDefaultCardList(b, 0x0100, 0x1077);
    }
}

TEST(IltCardTypes, ListAccessorAndTheEightBitLimit) {
    Image im;
    im.components = {comp(0x01, 64)};
    // List 0 is returned even when the table declares no lists; list 1 is not.
    EXPECT_TRUE(ILT_CardTypeList_GetCardTypeListByIndex(dvsim::build_image(im), 0)) << "list 0 even with no lists";
    EXPECT_FALSE(ILT_CardTypeList_GetCardTypeListByIndex(dvsim::build_image(im), 1));

    // 300 lists: those from 255 on take no part in a lookup.
    for (int i = 0; i < 300; ++i)
        im.lists.push_back(CardList{static_cast<uint16_t>(i + 1), {CardEntry{kVendor, kFc, 0x1077, uint16_t(i)}}});
    // List i holds card type i + 1 and an entry with ssdid i.
    Bytes b = dvsim::build_image(im);
    EXPECT_EQ(ILT_CardType_Header_GetNumOfCardTypeList(b), 300);
    // ssdid 254 is in list 254, the 255th list, whose card type is 255. This is the last list the
    // lookup reaches.
    EXPECT_EQ(ILT_CardTypeList_GetMyCardTypeFromCardList(b, 254, 0x1077), 255);
    // ssdid 255 is in the 256th list, beyond the 255 the lookup walks, so the result is -1 even
    // though the list exists.
    EXPECT_EQ(ILT_CardTypeList_GetMyCardTypeFromCardList(b, 255, 0x1077), -1);
    auto last = ILT_CardTypeList_GetCardTypeListByIndex(b, 299);
    ASSERT_TRUE(last);
    // The by-index accessor uses the full 300-list count, so the last list is still reachable
    // through it.
    EXPECT_EQ(last->listForCardType, 300);
    EXPECT_FALSE(ILT_CardTypeList_GetCardTypeListByIndex(b, 300));
}

// ---------------------------------------------------------------------------
// Applicability, sums, helpers, locator

TEST(IltApplicability, CardTypeAndChipRevision) {
    struct Case {
        uint16_t region, adapter;
        bool want;
    };
    // Region 2 against adapter 1 is the only refusal here. Every other pair is either equal or has
    // the 0x8000 bit set on one side.
    for (Case c : {Case{0x8000, 5, true}, Case{2, 1, false}, Case{3, 0x8001, true}, Case{0, 0, true},
                   Case{0x8002, 0x0002, true}, Case{0x4000, 0x4000, true}})
        EXPECT_EQ(CardTypeComapre(c.region, c.adapter), c.want) << c.region << " vs " << c.adapter;
    // A second argument of 0 passes any revision; otherwise the two values must be equal.
    EXPECT_TRUE(HwRevComapre(0x54, 0));
    EXPECT_TRUE(HwRevComapre(0x54, 0x54));
    EXPECT_FALSE(HwRevComapre(0x54, 0x58));
    uint16_t t = 0x8003;
    // Only the 0x8000 bit is cleared: 0x8003 becomes 3.
    ResetSwapBit(&t);
    EXPECT_EQ(t, 3);
}

TEST(IltSums, WordOneToNWithoutReadingPastTheBuffer) {
    const Bytes words = {0x11, 0x11, 0x01, 0x00, 0x02, 0x00};
    // The words are little-endian: 0x1111, 1 and 2. The result is 0xFFFF minus the sum of words
    // 1..n, so for n = 2 it is 0xFFFF − 3 = 0xFFFC.
    EXPECT_EQ(HLPR_Sum16(words, 2), 0xFFFC);  // word 0 left out, word 2 in
    // With n = 0 no word is added, leaving 0xFFFF.
    EXPECT_EQ(HLPR_Sum16(words, 0), 0xFFFF);
    EXPECT_EQ(CalculateChksum(words, 0), 0);
    EXPECT_EQ(CalculateChksum({}, 5), 0);
    // Word n lies past a 6-byte buffer: it adds nothing and is not read.
    EXPECT_EQ(HLPR_Sum16(words, 3), 0xFFFC);
    EXPECT_EQ(HLPR_Sum16(words, 1000000), 0xFFFC);
    EXPECT_EQ(HLPR_Sum32(words, 100), 0u);
    // hi = 2 and lo = 0x1000 give 2 × 65536 + 0x1000.
    EXPECT_EQ(HLPR_GetDoubleWord(0x1000, 0x0002), 2u * 65536u + 0x1000u);
    EXPECT_EQ(HLPR_GetByte0(0x11223344), 0x44);
    EXPECT_EQ(HLPR_GetByte3(0x11223344), 0x11);
    // Four bytes are read most-significant first. Fewer than four give 0.
    EXPECT_EQ(HLPR_BEndian4(Bytes{1, 2, 3, 4}), 0x01020304u);
    EXPECT_EQ(HLPR_BEndian4(Bytes{1, 2, 3}), 0u);
}

TEST(IltSums, StoredTableChecksumIsTheDriversRule) {
    // The drivers store CalculateChksum over the copy with the field zeroed,
    // taking in the two bytes after the table.
    Bytes b = dvsim::build_image(two_components());
    // The stored checksum sits in bytes 8–9, which is why they are zeroed before recomputing it.
    uint16_t stored = ILT_Header_GetTableCheckSum(b);
    b[8] = b[9] = 0;
    // 152 / 2 = 76 words. Because the sum skips word 0 and includes word n, it covers bytes 2
    // through 153.
    EXPECT_EQ(CalculateChksum(b, ILT_Header_GetTableLength(b) / 2), stored);
}

TEST(IltLocator, SignatureAndZeroByte) {
    struct Case {
        const char *name;
        Bytes bytes;
        bool want;
    };
    // Builds a locator buffer: four signature bytes, byte 4 set to addr_lo, and zeros elsewhere.
    // It is 16 bytes long unless a size is given.
    auto loc = [](const char *sig, uint8_t addr_lo, size_t size = 16) {
        Bytes b(size, 0);
        std::memcpy(b.data(), sig, 4);
        b[4] = addr_lo;
        return b;
    };
    const Case cases[] = {
        {"upper case", loc("ZFLT", 0), true},
        {"lower case", loc("zflt", 0), true},
        {"nonzero byte after", loc("ZFLT", 1), false},
        {"other text", loc("ZFLX", 0), false},
        {"locator cut short", loc("ZFLT", 0, 12), false},
        {"nothing", Bytes{}, false},
    };
    // The signature check ignores case, byte 4 must be 0, and a 12-byte buffer is refused while 16
    // bytes pass.
    for (const Case &c : cases) EXPECT_EQ(ValidateFLTLocator(c.bytes), c.want) << c.name;

    // The logged checksum reaches two bytes past the locator: at the very end of
    // a buffer they are not there and are not read.
    LogCapture log;
    EXPECT_TRUE(ValidateFLTLocator(loc("ZFLT", 0)));
    EXPECT_TRUE(log.has("ValidateFLTLocator: FLTDS OK!"));
    EXPECT_TRUE(log.has("ValidateFLTLocator: checksum="));
}

}  // namespace
