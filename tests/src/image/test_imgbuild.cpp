// The fixture builder: what it writes where, and that each break it offers is
// the fault the readers see.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/src/image/ilt.h"
#include "common/src/image/pciheader.h"
#include "sim/imgbuild.h"

namespace {

using namespace dvsim;

// The sound base for the break cases: a 100-byte component of 0x42 in region 0x07 at offset 0x400,
// and one card list with a default entry.
Image one_component() {
    Image im;
    Component c;
    c.region = 0x07;
    c.bytes.assign(100, 0x42);
    c.offset = 0x400;
    im.components = {c};
    im.lists = {CardList{1, {CardEntry{}}}};
    return im;
}

TEST(ImageBuilder, PldmHeaderInFrontAndComponentAtItsOffset) {
    Image im = one_component();
    im.pldm = true;
    Layout l;
    Bytes b = build_image(im, &l);
    // The PLDM header takes the first 0x60 bytes.
    ASSERT_EQ(l.image_start, 0x60u);
    const uint8_t id[16] = {0xF0, 0x18, 0x87, 0x8C, 0xCB, 0x7D, 0x49, 0x43,
                            0x98, 0x00, 0xA0, 0x2F, 0x05, 0x9A, 0xCA, 0x02};
    // The first 16 bytes must match this identifier exactly.
    EXPECT_EQ(std::memcmp(b.data(), id, 16), 0);
    // Bytes 17 and 18 hold the header length, little-endian: 0x60.
    EXPECT_EQ(b[17] | b[18] << 8, 0x60);
    // The image proper starts after the header; its readers take it from there.
    std::span<const uint8_t> proper = std::span<const uint8_t>(b).subspan(l.image_start);
    // The table signature is not at the start of the buffer, so the check fails there and passes
    // on the image proper.
    EXPECT_FALSE(ILT_Header_CompareSignature(b));
    ASSERT_TRUE(ILT_Header_CompareSignature(proper));
    auto r = ILT_Region_GetRegionByIndex(proper, 0);
    ASSERT_TRUE(r);
    // The region's offset is relative to the image proper, not to the buffer.
    EXPECT_EQ(HLPR_GetDoubleWord(r->offsetLo, r->offsetHi), 0x400u);
    EXPECT_EQ(proper[0x400], 0x42);
    // The image ends right after the component: 0x400 + 100 bytes.
    EXPECT_EQ(proper.size(), 0x400u + 100);
}

TEST(ImageBuilder, EachImageBreakIsWhatTheReadersSee) {
    struct Case {
        const char *name;
        std::function<void(Image &)> set;
        std::function<bool(const Bytes &)> broken;
    };
    // Offset and size are added in 64 bits, so a sum past 32 bits still compares above the file
    // size.
    auto component_outside = [](const Bytes &b) {
        auto r = ILT_Region_GetRegionByIndex(b, 0);
        return HLPR_GetDoubleWord(r->offsetLo, r->offsetHi) + uint64_t(HLPR_GetDoubleWord(r->sizeLo, r->sizeHi)) >
               b.size();
    };
    const Case cases[] = {
        {"wrong signature", [](Image &im) { im.signature = "ZXLT"; },
         [](const Bytes &b) { return !ILT_Header_CompareSignature(b); }},
        {"table version 6", [](Image &im) { im.table_version = 6; },
         [](const Bytes &b) { return !ILT_Header_IsTableVersionMatched(b, 5); }},
        {"component past the file", [](Image &im) { im.components[0].declared_size = 0x10000; }, component_outside},
        {"component offset past the file", [](Image &im) { im.components[0].declared_offset = 0x20000; },
         component_outside},
        {"bad table checksum", [](Image &im) { im.bad_table_checksum = true; },
         [](const Bytes &b) {
             Bytes copy = b;
             copy[8] = copy[9] = 0;
             // The stored sum covers table_length / 2 words with the sum's own bytes 8 and 9
             // zeroed.
             return CalculateChksum(copy, ILT_Header_GetTableLength(b) / 2) != ILT_Header_GetTableCheckSum(b);
         }},
        {"lists past the file", [](Image &im) { im.declared_lists = 500; },
         [](const Bytes &b) {
             uint16_t n = ILT_CardType_Header_GetNumOfCardTypeList(b);
             // The last of the declared lists cannot be read from the file.
             return n > 0 && !ILT_CardTypeList_GetCardTypeListByIndex(b, static_cast<uint16_t>(n - 1));
         }},
        {"truncated", [](Image &im) { im.truncate = 40; },
         [](const Bytes &b) { return !ILT_Region_GetTimeStampEntry(b); }},
    };
    // Each case must read as sound on the plain image and as broken once its one change is
    // applied.
    for (const Case &c : cases) {
        Image im = one_component();
        EXPECT_FALSE(c.broken(build_image(im))) << c.name << ": sound image";
        c.set(im);
        EXPECT_TRUE(c.broken(build_image(im))) << c.name;
    }
}

TEST(ImageBuilder, ChainBreaksAndChecksums) {
    Chain c;
    RomImage bios, efi;
    bios.kind = RomKind::CommonBios;
    efi.kind = RomKind::Efi;
    c.images = {bios, efi};
    Bytes b = build_chain(c);
    // The first image's 1024 bytes sum to zero.
    EXPECT_TRUE(rom_sums_to_zero(b.data(), 1024));
    EXPECT_TRUE(GetBootCodeEnd(b));
    c.images[0].bad_checksum = true;
    EXPECT_FALSE(rom_sums_to_zero(build_chain(c).data(), 1024));
    c.images[0].bad_checksum = false;
    c.bad_locator = true;
    Bytes bl = build_chain(c);
    // The locator is read at the offset where the boot-code walk ends.
    EXPECT_FALSE(ValidateFLTLocator(std::span<const uint8_t>(bl).subspan(*GetBootCodeEnd(bl))));
}

}  // namespace
