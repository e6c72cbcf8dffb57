// Layout-table checks against an adapter, over tables written by the fixture
// builder: the skeleton's results in their order, the zero-slot rule, the first
// converged validator without a chip revision, the chip-revision rules, the
// component length check and the image-status header helpers.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/core/core_imgstatus.h"
#include "common/src/image/iltvalidate.h"
#include "family_images.h"
#include "tests/src/log_capture.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

namespace {

using dvsim::Bytes;
using dvsim::CardEntry;
using dvsim::CardList;
using dvsim::Component;
using dvsim::Image;

// This adapter identity is passed to every validator below. The default list entry names it, so an
// unedited table matches.
constexpr uint16_t kSsvid = 0xC3D5, kSsdid = 0x0001;

// Card type is always 0. Only the region code, size and chip revision vary.
Component comp(uint16_t region, size_t size = 64, uint16_t rev = 0) { return famimg::component(region, size, 0, rev); }

// Without explicit lists, the table gets one list of card type 1 naming the adapter. An empty list
// vector also falls back to this default.
Image table(std::vector<Component> comps, std::vector<CardList> lists = {}) {
    Image im;
    im.components = std::move(comps);
    im.lists = lists.empty() ? std::vector<CardList>{CardList{1, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}}
                             : std::move(lists);
    return im;
}

using header_validator = int (*)(uint32_t, uint32_t, ilt_bytes, uint32_t, uint16_t);

// The five validators share one signature. Tests pick them by position: 0 is the base validator, 1
// Varno, 2 Pruna, 3 Tolva, 4 Gresk.
struct HeaderValidator {
    const char *name;
    header_validator validate;
};
const HeaderValidator kFamilies[] = {
    {"ValidateILTImageHeader", ValidateILTImageHeader},
    {"ValidateVarnoILTImageHeader", ValidateVarnoILTImageHeader},
    {"ValidatePrunaILTImageHeader", ValidatePrunaILTImageHeader},
    {"ValidateTolvaILTImageHeader", ValidateTolvaILTImageHeader},
    {"ValidateGreskILTImageHeader", ValidateGreskILTImageHeader},
};

// Passes the whole buffer length and, unless told otherwise, chip revision 0x54.
int run(const HeaderValidator &f, const Bytes &b, uint16_t rev = 0x54) {
    return f.validate(kSsdid, kSsvid, b, static_cast<uint32_t>(b.size()), rev);
}

// ---------------------------------------------------------------------------
// Header validators

TEST(IltHeaderValidators, ResultsInTheSkeletonsOrder) {
    // 0x07 is on every list and passes every chip revision.
    struct Case {
        const char *what;
        std::function<void(Image &)> edit;
        std::function<void(Bytes &)> cut;
        int expected;
    };
    // Codes used: 451 for a buffer under 32 bytes or no card match, 450 for a wrong signature, 506
    // for a table version above 5, and 507 for geometry beyond the file. The 31-byte case gives
    // 451, not 450, because the size is checked before the signature.
    const std::vector<Case> cases = {
        {"sound table", [](Image &) {}, nullptr, 0},
        {"31 bytes: too small before the signature is read", [](Image &im) { im.signature = "XXXX"; },
         [](Bytes &b) { b.resize(31); }, 451},
        {"32 bytes with a wrong signature", [](Image &im) { im.signature = "ZFLT"; }, [](Bytes &b) { b.resize(32); },
         450},
        {"table version 6", [](Image &im) { im.table_version = 6; }, nullptr, 506},
        {"entries announced beyond the file", [](Image &im) { im.declared_entries = 40; }, nullptr, 507},
        {"a component beyond the file", [](Image &im) { im.components[0].declared_size = 0x100000; }, nullptr, 507},
        {"adapter named by no list", [](Image &im) { im.lists[0].entries[0].ssdid = 0x0002; }, nullptr, 451},
    };
    for (const HeaderValidator &f : kFamilies) {
        for (const Case &c : cases) {
            // The list is of type 0 and is the only list, so both the default-list search and the
            // lookup find the adapter.
            Image im = table({comp(0x07)}, {CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}});
            c.edit(im);
            Bytes b = dvsim::build_image(im);
            // The cut is made after building, so the header still describes the full table.
            if (c.cut) c.cut(b);
            EXPECT_EQ(run(f, b), c.expected) << f.name << ": " << c.what;
        }
    }
}

TEST(IltHeaderValidators, CardTypeFailuresHaveTheirOwnLines) {
    // In a typed list only: not in a default list.
    Bytes typed_only = dvsim::build_image(table({comp(0x07)}));
    {
        LogCapture log;
        // The table helper's list is of type 1. The adapter is found by the lookup but not in a
        // default list, so the signature step fails with 451.
        EXPECT_EQ(run(kFamilies[1], typed_only), 451);
        EXPECT_TRUE(log.has("ValidateVarnoILTImageHeader: No matching card type (Signature not OK)"));
    }
    // In a default list beside another list: the lookup does not search it.
    Bytes default_only = dvsim::build_image(table(
        {comp(0x07)}, {CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}, CardList{2, {CardEntry{0xC3D5, 0x7460, kSsvid, 0x0099}}}}));
    LogCapture log;
    // Here the default list names the adapter but sits beside another list. The signature step
    // passes, and the lookup, which skips the default list in that case, finds nothing.
    EXPECT_EQ(run(kFamilies[1], default_only), 451);
    EXPECT_TRUE(log.has("ValidateVarnoILTImageHeader: Signature OK"));
    EXPECT_TRUE(log.has("ValidateVarnoILTImageHeader: No matching card type!"));
}

TEST(IltHeaderValidators, RefusalTellsWhyInItsOwnLine) {
    // The line an administrator reads in the trace log to learn why a table was refused.
    struct Case {
        const char *what;
        const HeaderValidator &family;
        std::function<void(Image &)> edit;
        std::function<void(Bytes &)> cut;
        uint16_t rev;
        int expected;
        std::vector<std::string> lines;
    };
    const CardList named{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}};
    // Each expected line ends in a newline, so log.has must match a whole logged line.
    const std::vector<Case> cases = {
        {"31 bytes", kFamilies[1], [](Image &) {}, [](Bytes &b) { b.resize(31); }, 0x54, 451,
         {"ValidateVarnoILTImageHeader: Image buffer too small\n"}},
        {"wrong signature", kFamilies[4], [](Image &im) { im.signature = "ZZZZ"; }, nullptr, 1, 450,
         {"ValidateGreskILTImageHeader: ILT signature not match!\n"}},
        {"table version 6", kFamilies[2], [](Image &im) { im.table_version = 6; }, nullptr, 0x54, 506,
         {"ValidatePrunaILTImageHeader: ILT table version=0x6\n",
          "ValidatePrunaILTImageHeader: ILT table version not match!\n"}},
        {"entries beyond the file", kFamilies[3], [](Image &im) { im.declared_entries = 40; }, nullptr, 2, 507,
         {"ValidateTolvaILTImageHeader: Unable to read ILT from MBI image file!\n"}},
        {"every CRBinit entry of another revision", kFamilies[0],
         [](Image &im) { im.components = {comp(0x70, 64, 0x10), comp(0x70, 64, 0x20)}; }, nullptr, 0x30, 505,
         {"ValidateILTImageHeader: pR7KRegionToUpdate[3] = 0x70\n",
          "ValidateILTImageHeader: Skipping region 0x70 with status=-3\n",
          "ValidateILTImageHeader: ValidateImageChipRevision failed with status=505\n"}},
        {"no listed code on a Gresk table", kFamilies[4], [](Image &im) { im.components = {comp(0xE1)}; }, nullptr,
         1, 505, {"ValidateGreskILTImageHeader: Failed with status=505\n"}},
        {"adapter named by no list", kFamilies[1], [](Image &im) { im.lists[0].entries[0].ssdid = 0x0002; },
         nullptr, 0x54, 451,
         {"ValidateVarnoILTImageHeader: numberOfCardTypeList=0x1\n",
          "ValidateVarnoILTImageHeader: No matching card type (Signature not OK)\n",
          "ValidateVarnoILTImageHeader: return 451\n"}},
    };
    for (const Case &c : cases) {
        Image im = table({comp(0x07)}, {named});
        c.edit(im);
        Bytes b = dvsim::build_image(im);
        if (c.cut) c.cut(b);
        LogCapture log;
        EXPECT_EQ(c.family.validate(kSsdid, kSsvid, b, static_cast<uint32_t>(b.size()), c.rev), c.expected)
            << c.what;
        // On failure, the captured log text is printed as well.
        for (const std::string &line : c.lines) EXPECT_TRUE(log.has(line)) << c.what << ": " << line << log.text();
    }
}

TEST(IltHeaderValidators, ZeroSlotRule) {
    // Only codes outside every list: the Tolva and Gresk lists end in zero slots
    // that fail while nothing was checked; the others reach the card-type check.
    Bytes b = dvsim::build_image(table({comp(0xE1)}, {CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}}));
    // The Tolva and Gresk families refuse the table with 505; the other three return 0.
    for (const HeaderValidator &f : kFamilies) {
        const bool zero_slots = std::string(f.name).find("Tolva") != std::string::npos ||
                                std::string(f.name).find("Gresk") != std::string::npos;
        EXPECT_EQ(run(f, b), zero_slots ? 505 : 0) << f.name;
    }
    LogCapture log;
    run(kFamilies[3], b);
    EXPECT_TRUE(log.has("ValidateTolvaILTImageHeader: ValidateTolvaILTImageHeader failed with status=505"));
    // The swap-mode card type is logged as 0 for this table.
    EXPECT_TRUE(log.has("ValidateTolvaILTImageHeader: ILT swapModeCardType = 0x0"));
}

TEST(IltHeaderValidators, FirstConvergedWithoutChipRevisionSkipsVersionAndRegions) {
    Image im = table({comp(0x70, 64, 0x10)}, {CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}});
    im.table_version = 6;
    Bytes b = dvsim::build_image(im);
    // With revision 0, the base validator accepts even a version-6 table whose 0x70 entry would
    // fail a chip-revision check.
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, b, uint32_t(b.size()), 0), 0);
    // With revision 0x54, the version is checked before any region, so 506 comes first. At version
    // 5, the 0x70 entry with revision 0x10 fails against 0x54 and the result is 505.
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, b, uint32_t(b.size()), 0x54), 506);
    im.table_version = 5;
    b = dvsim::build_image(im);
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, b, uint32_t(b.size()), 0), 0);
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, b, uint32_t(b.size()), 0x54), 505);
}

TEST(IltHeaderValidators, OnlyTheFirstEntryOfACodeThatPassesIsAccepted) {
    auto dflt = std::vector<CardList>{CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}};
    // Two 0x97 entries, revisions 0x5A then 0.
    Bytes two97 = dvsim::build_image(table({comp(0x97, 64, 0x5A), comp(0x97, 64, 0)}, dflt));
    // At 0x5A the first entry matches. At 0x50 the first entry fails, and the second, with
    // revision 0, passes, so the result is still 0.
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, two97, uint32_t(two97.size()), 0x5A), 0);
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, two97, uint32_t(two97.size()), 0x50), 0);
    // Two 0x70 entries, neither for the adapter.
    Bytes two70 = dvsim::build_image(table({comp(0x70, 64, 0x10), comp(0x70, 64, 0x20)}, dflt));
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, two70, uint32_t(two70.size()), 0x30), 505);
    // An R7K adapter of revision 0x54 looks for 0x74, the others for 0x97.
    Bytes r7k = dvsim::build_image(table({comp(0x74, 64, 0x20)}, dflt));
    // Entry revision 0x20 against adapter 0x54 fails, so the table is refused.
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, r7k, uint32_t(r7k.size()), 0x54), 505);
    // At revision 0x58 the list holds 0x97 instead. The 0x74 entry is never judged, and no listed
    // code is missing a passing entry.
    EXPECT_EQ(ValidateILTImageHeader(kSsdid, kSsvid, r7k, uint32_t(r7k.size()), 0x58), 0);
    // 0x81 (NIC VPD) and 0x67 fail every revision, so lists holding them refuse the table.
    Bytes vpd = dvsim::build_image(table({comp(0x81)}, dflt));
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, vpd, uint32_t(vpd.size()), 0x58), 505);
    Bytes second_set = dvsim::build_image(table({comp(0x67)}, dflt));
    EXPECT_EQ(ValidateGreskILTImageHeader(kSsdid, kSsvid, second_set, uint32_t(second_set.size()), 1), 505);
}

TEST(IltHeaderValidators, SizeArgumentBoundsTheView) {
    Bytes b = dvsim::build_image(table({comp(0x07)}, {CardList{0, {CardEntry{0xC3D5, 0x7460, kSsvid, kSsdid}}}}));
    // The size argument, not the buffer length, bounds the view: 31 bytes give 451 even though the
    // buffer is longer.
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, b, 31, 1), 451);
    // A size that cuts the table short: its entry is no longer there.
    EXPECT_EQ(ValidateVarnoILTImageHeader(kSsdid, kSsvid, b, 40, 1), 507);
}

TEST(IltRegionLists, FamiliesFillTheirSlots) {
    std::array<uint32_t, 20> a{};
    a.fill(0xEE);
    // Only the eight slots given are written, so slot 8 keeps its fill value. Slot 6 depends on
    // the revision: 0x74 at 0x54 and 0x97 at 0x55.
    ILT_InitR7KRegionsToUpdate(std::span(a).first(8), 0x54);
    EXPECT_EQ(a[6], 0x74u);
    EXPECT_EQ(a[8], 0xEEu);
    ILT_InitR7KRegionsToUpdate(std::span(a).first(8), 0x55);
    EXPECT_EQ(a[6], 0x97u);
    // The Gresk list fills slots 0 through 11 with codes. Slot 12 and the last slot read 0, and
    // these are the zero slots that ZeroSlotRule refuses.
    ILT_InitGreskOnlineRegionsToUpdate(a, 0);
    EXPECT_EQ(a[0], 0x9Eu);
    EXPECT_EQ(a[11], 0xD6u);
    EXPECT_EQ(a[12], 0u);
    EXPECT_EQ(a[19], 0u);
}

// ---------------------------------------------------------------------------
// Region-sequence checks

TEST(IltSequenceChecks, CountIsLoggedNeverJudged) {
    Bytes b = dvsim::build_image(table({comp(0x07), comp(0x01)}));
    const uint32_t seq[] = {0x07, 0x01, 0x99, 0x2E};
    {
        LogCapture log;
        // The table holds 0x07 and 0x01. Varno counts both as matched and the base validator
        // counts none. Both only log the count and return 0.
        EXPECT_EQ(ValidateVarnoILTImageRegionsToUpdate(b, seq, 4, 0), 0);
        EXPECT_TRUE(log.has("ValidateVarnoILTImageRegionsToUpdate: numberOfMatchedRegion=2, max seq size=3"));
    }
    {
        LogCapture log;
        EXPECT_EQ(ValidateILTImageRegionsToUpdate(b, seq, 4, 0), 0);
        EXPECT_TRUE(log.has("ValidateILTImageRegionsToUpdate: numberOfMatchedRegion=0, max seq size=3"));
    }
    // More slots announced than the sequence holds: only its own codes are read.
    EXPECT_EQ(ValidateTolvaILTImageRegionsToUpdate(b, std::span(seq).first(2), 200, 1), 0);
    EXPECT_EQ(ValidateGreskILTImageRegionsToUpdate({}, seq, 4, 1), 0);
    Image bad = table({comp(0x07)});
    bad.table_version = 6;
    // The Pruna sequence check validates the header first: version 6 gives 506, then a wrong
    // signature gives 450.
    EXPECT_EQ(ValidatePrunaILTImageRegionsToUpdate(dvsim::build_image(bad), seq, 4, 1), 506);
    bad.signature = "ZZZZ";
    EXPECT_EQ(ValidatePrunaILTImageRegionsToUpdate(dvsim::build_image(bad), seq, 4, 1), 450);
}

// ---------------------------------------------------------------------------
// Chip revisions and lengths

TEST(IltChipRevision, RulesPerCode) {
    struct Case {
        uint16_t code, entry_rev, adapter_rev;
        int expected;
    };
    // 0x01, 0xD1 and 0x112 pass any pairing. 0x70 passes entry revision 0 or an equal one, gives
    // -12 when the adapter is 0, and otherwise -3. 0x74 passes only for adapter 0x54 with entry
    // revision 0 or 0x54. 0x97 passes entry revision 0 or an equal one, and gives -13 or -3
    // otherwise. 0xA3 and 0xB1 fail any nonzero entry revision. 0x67, 0x81 and 0x1FF always give
    // -3.
    const Case cases[] = {
        {0x01, 0x33, 0x44, 0},   {0xD1, 7, 0, 0},         {0x112, 1, 2, 0},      {0x70, 0, 0x10, 0},
        {0x70, 0x10, 0, -12},    {0x70, 0x10, 0x10, 0},   {0x70, 0x10, 0x11, -3}, {0x74, 0, 0x54, 0},
        {0x74, 0x54, 0x54, 0},   {0x74, 0x55, 0x54, -13}, {0x74, 0, 0x55, -13},  {0x74, 0x55, 0x55, -3},
        {0x97, 0, 0x10, 0},      {0x97, 0x5A, 0x57, -13}, {0x97, 0x5A, 0x58, -3}, {0x97, 0x5A, 0x5A, 0},
        {0xA3, 0, 1, 0},         {0xA3, 1, 1, -16},       {0xB1, 0, 1, 0},       {0xB1, 1, 1, -15},
        {0x67, 0, 0, -3},        {0x81, 0, 0, -3},        {0x1FF, 0, 0, -3},
    };
    for (const Case &c : cases) {
        ILT_Region_t r{};
        r.regionType = c.code;
        r.chipRev = c.entry_rev;
        EXPECT_EQ(ValidateImageChipRevision(&r, c.adapter_rev), c.expected)
            << std::hex << c.code << " entry " << c.entry_rev << " adapter " << c.adapter_rev;
    }
    // A null entry is treated like an unknown code: -3.
    EXPECT_EQ(ValidateImageChipRevision(nullptr, 0), -3);
}

TEST(IltRegionLength, FirstEntryOfTheCodeIsJudged) {
    Bytes b = dvsim::build_image(table({comp(0x01, 64), comp(0x07, 100), comp(0x07, 200)}));
    // The first 0x07 entry is 100 bytes long. 100 passes and 99 gives -4.
    EXPECT_EQ(ValidateILTRegionLen(b, 0x07, 100), 0);
    EXPECT_EQ(ValidateILTRegionLen(b, 0x07, 99), -4);
    // The later, longer entry of the code is not looked at.
    EXPECT_EQ(ValidateILTRegionLen(b, 0x07, 150), 0);
    // A code absent from the table passes, and so does an empty buffer.
    EXPECT_EQ(ValidateILTRegionLen(b, 0x2E, 1), 0);
    EXPECT_EQ(ValidateILTRegionLen({}, 0x07, 1), 0);
}

TEST(IltComponentCopy, BoundedByImageAndBuffer) {
    Image im = table({comp(0x01, 64), comp(0x07, 100)});
    dvsim::Layout l;
    Bytes b = dvsim::build_image(im, &l);
    auto e = ILT_Region_GetRegionByIndex(b, 1);
    ASSERT_TRUE(e);
    std::vector<uint8_t> out(100, 0);
    // Region index 1 is the 100-byte 0x07 component, copied whole into the output.
    EXPECT_EQ(GetSpecificImageComponentInBuffer(out, b, e.get()), 0);
    EXPECT_EQ(out, im.components[1].bytes);
    std::vector<uint8_t> small(99, 0);
    // An output one byte short, or a null entry, gives -1 and no copy.
    EXPECT_EQ(GetSpecificImageComponentInBuffer(small, b, e.get()), -1);
    EXPECT_EQ(GetSpecificImageComponentInBuffer(out, b, nullptr), -1);
    im.components[1].declared_size = 0x10000;
    Bytes beyond = dvsim::build_image(im);
    std::vector<uint8_t> big(0x10000, 0);
    // A declared size of 0x10000 reaches past the file, so the copy is refused even though the
    // output is large enough.
    EXPECT_EQ(GetSpecificImageComponentInBuffer(big, beyond, ILT_Region_GetRegionByIndex(beyond, 1).get()), -1);
}

TEST(IltBuildDate, FromTheHeader) {
    MultibootVersions v{};
    Image im = table({comp(0x01)});
    // Month, day and year are read from the header fields the builder writes.
    EXPECT_EQ(GetILTImageBuildDate(dvsim::build_image(im), &v), 0);
    EXPECT_EQ(v.ImageBuildMonth, 3);
    EXPECT_EQ(v.ImageBuildDay, 14);
    EXPECT_EQ(v.ImageBuildYear, 2025);
    im.signature = "ZZZZ";
    // A wrong signature gives 450, the same code the header validators use.
    EXPECT_EQ(GetILTImageBuildDate(dvsim::build_image(im), &v), 450);
}

// ---------------------------------------------------------------------------
// Image-status header

TEST(ImageStatusHeader, ResetWritesSignatureAndChecksum) {
    dvsim::ImageStatus s;
    s.mask = 0;
    s.generation = 0x0705;
    s.signature = 0;
    for (int set : {1, 2}) {
        Bytes b = dvsim::build_image_status(s);
        // Set 1 writes 1 into bytes 0 and 1. Set 2 leaves byte 0 at 0, and byte 1 stays 5, the low
        // byte of generation 0x0705, in both sets.
        resetImageStatusHeader(b, set);
        EXPECT_EQ(b[0], set == 1 ? 1 : 0) << set;
        EXPECT_EQ(b[1], set == 1 ? 1 : 5) << set;
        EXPECT_EQ(b[2], 7) << set;
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.begin() + 16), (std::vector<uint8_t>{0xDE, 0xFA, 0xCE, 0xFA}));
        uint32_t sum = 0;
        for (int w = 0; w < 4; ++w) {
            uint32_t x;
            std::memcpy(&x, b.data() + 4 * w, 4);
            sum += x;
        }
        // The four little-endian words must sum to 0 mod 2^32, so the checksum word cancels the
        // other three.
        EXPECT_EQ(sum, 0u) << set;
    }
    Bytes shorter(15, 0);
    // A buffer shorter than 16 bytes is left unchanged.
    resetImageStatusHeader(shorter, 1);
    EXPECT_EQ(shorter, Bytes(15, 0));
}

TEST(ImageStatusHeader, BitmapChecksumAndCopy) {
    dvsim::ImageStatus s;
    s.bitmap = 0x12;
    Bytes b = dvsim::build_image_status(s);
    EXPECT_EQ(getAuxImageStatusBitMap(b), 0x12);
    EXPECT_EQ(getAuxImageStatusBitMap({}), 0);
    EXPECT_EQ(getAuxiliaryComponentBitmapMask(b, 1), 1);
    EXPECT_EQ(getAuxiliaryComponentBitmapMask(b, 0), 0);
    // The mask has the low n bits set: 1 gives 1, 0 gives 0 and 8 gives 0xFF.
    EXPECT_EQ(getAuxiliaryComponentBitmapMask(b, 8), 0xFF);
    // A correct checksum at offset 8 gives 0.
    EXPECT_EQ(validateImageStatusChecksum(b, 16, 8), 0u);
    Bytes right = b;
    b[8] ^= 1;
    uint32_t value = CoreGetImageStatusCheckSum(right);
    // Once byte 8 is altered, the call returns the correct checksum and writes it back, so the
    // buffer matches right afterwards.
    EXPECT_EQ(validateImageStatusChecksum(b, 16, 8), value);
    EXPECT_EQ(b, right);  // the buffer leaves with the right checksum
    Bytes copy(16, 0);
    getImageStatusHeader(copy, right);
    EXPECT_EQ(copy, Bytes(right.begin(), right.begin() + 16));
}

TEST(CoreChecksum32, ZeroSumOverLittleEndianWords) {
    Bytes b = {1, 0, 0, 0, 0, 0, 0, 0};
    // Word 0 is 1, so the field at offset 4 becomes 0xFFFFFFFF and 1 + 0xFFFFFFFF wraps to 0. That
    // value is also what the call returns.
    EXPECT_EQ(CoreCalculateChecksum32(b, 8, 4), 0xFFFFFFFFu);
    EXPECT_EQ(b, (Bytes{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(CoreCalculateChecksum32(b, 0, 0), 0u);
    // A field that does not lie inside is not written.
    Bytes c = {1, 0, 0, 0, 2, 0, 0, 0};
    // A field at offset 6 would need bytes 6–9 of an 8-byte buffer, so nothing is written.
    CoreCalculateChecksum32(c, 8, 6);
    EXPECT_EQ(c, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
}

}  // namespace
