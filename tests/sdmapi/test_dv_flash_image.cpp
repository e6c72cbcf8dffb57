// Option-ROM images, RISC firmware and VPD as bytes: the chain walk and its
// ends, the version texts, the VPD keyword rewrite with its checksum, the VPD
// copy into an older image, and the region-version list.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sdmapi/dv_flash_image.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "rom_fixtures.h"

namespace {

using dvsim::Bytes;
using dvsim::Chain;
using dvsim::RomImage;
using dvsim::RomKind;

using romfix::chain_of;
using romfix::data_image;
using romfix::rom;

uint32_t size32(const Bytes &b) { return static_cast<uint32_t>(b.size()); }

std::string text_of(const char *t, size_t n) { return std::string(t, strnlen(t, n)); }

// ---- chain walk ----

TEST(RomChain, CountsAndFindsUntilTheChainEnds) {
    // Each case builds a chain, may cut it to `cut` bytes, then searches it for code type `ctype`.
    // `found` is the call's result, and `count` is how many images the walk took before it
    // stopped.
    struct Case {
        const char *what;
        Chain chain;
        size_t cut; // bytes of the chain handed over (0: all)
        uint8_t ctype;
        uint32_t found, count;
        size_t at_image; // index of the image found
    };
    // Marked last while a third image follows it, so the walk stops here and never reaches the
    // FCode image behind it.
    RomImage second_last = rom(RomKind::Efi, 1, 0);
    second_last.last = true;
    RomImage zero_len = rom(RomKind::Bios, 1, 0);
    // A length field of 0 ends the walk. The test still expects this image to be counted, giving a
    // count of 1.
    zero_len.length_field = 0;
    zero_len.last = false;
    RomImage no_pcir = rom(RomKind::Efi, 1, 0);
    no_pcir.bad_pcir = true;
    RomImage not_last = rom(RomKind::Efi, 1, 0);
    not_last.last = false;
    // Code type 1 matches the FCode image and 3 the EFI image. In the last case the cut, 1024 +
    // 0x20, keeps the first image whole and only 0x20 bytes of the second.
    const Case cases[] = {
        {"three images, the second marked last: two counted", chain_of({rom(RomKind::Bios, 1, 0), second_last,
                                                                       rom(RomKind::FCode, 1, 0)}),
         0, 1, 0, 2, 0},
        {"later images are counted after the match",
         chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::FCode, 1, 0), rom(RomKind::Efi, 1, 0)}), 0, 1, 1, 3, 1},
        {"a zero image length ends the walk", chain_of({zero_len, rom(RomKind::Efi, 1, 0)}), 0, 3, 0, 1, 0},
        {"a data structure without PCIR ends the walk", chain_of({rom(RomKind::Bios, 1, 0), no_pcir}), 0, 3, 0, 1,
         0},
        {"an image that is not last but ends the buffer", chain_of({rom(RomKind::Bios, 1, 0), not_last}), 0, 3, 1, 2,
         1},
        {"a data structure cut by the buffer is not counted", chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::Efi, 1, 0)}),
         1024 + 0x20, 3, 0, 1, 0},
    };
    // Every built image spans 1024 bytes, so the image at index k starts at k * 1024.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes b = dvsim::build_chain(k.chain);
        if (k.cut)
            b.resize(k.cut);
        // Seeded with 77 so each case shows that the call writes the count even when nothing is
        // found.
        uint32_t at = 77, count = 77;
        // The call takes two searches: a code type with its out offset, then a maker ID (0 here)
        // with its own out offset (null here), and finally the image count.
        EXPECT_EQ(dvapi_find_image(b.data(), size32(b), k.ctype, &at, 0, nullptr, &count), k.found);
        EXPECT_EQ(count, k.count);
        if (k.found) {
            EXPECT_EQ(at, k.at_image * 1024);
        }
    }
}

TEST(RomChain, FindsTheMakersPseudoImagesById) {
    // The pseudo-image with ID 3 is the third image, so it starts at 2 * 1024 = 2048. The count
    // still covers all three images.
    Bytes b = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0), data_image(1), data_image(3)}));
    uint32_t at = 0, count = 0;
    EXPECT_EQ(dvapi_find_image(b.data(), size32(b), 0, nullptr, 3, &at, &count), 1u);
    EXPECT_EQ(at, 2048u);
    EXPECT_EQ(count, 3u);
    // Another vendor's image with the same device ID is not the maker's.
    RomImage foreign = data_image(3);
    // Only the vendor changes, so the refusal shows that the search matches on vendor as well as
    // ID.
    foreign.vendor = 0x1234;
    b = dvsim::build_chain(chain_of({foreign}));
    EXPECT_EQ(dvapi_find_image(b.data(), size32(b), 0, nullptr, 3, &at, &count), 0u);
}

TEST(RomChain, VpdOfAnOlderOptionRom) {
    Bytes vpd = dvsim::build_vpd({});
    // In the VPD pseudo-image, right after its data structure.
    Bytes b = dvsim::build_rom_chain(chain_of({rom(RomKind::Bios, 1, 0), data_image(1, 3)}), {{1, vpd}});
    uint32_t at = 0;
    ASSERT_EQ(dvapi_find_vpd_image(b.data(), size32(b), &at), 1u);
    // Sixteen bytes are enough to show that the returned offset is the VPD's first byte.
    EXPECT_EQ(Bytes(b.begin() + at, b.begin() + at + 16), Bytes(vpd.begin(), vpd.begin() + 16));

    // A single BIOS image: the last 512 bytes of the first 128 KiB, when they start with 0x82.
    Bytes single = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0)}));
    // Padded with 0xFF to 0x20000 bytes; the place checked is 0x20000 - 512 = 0x1FE00.
    single.resize(0x20000, 0xFF);
    // While that place still holds 0xFF, no VPD is reported.
    EXPECT_EQ(dvapi_find_vpd_image(single.data(), size32(single), &at), 0u);
    single[0x1FE00] = 0x82;
    ASSERT_EQ(dvapi_find_vpd_image(single.data(), size32(single), &at), 1u);
    EXPECT_EQ(at, 0x1FE00u);
    // Two images and no pseudo-image: no VPD; nor a single BIOS shorter than the place.
    Bytes two = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::Efi, 1, 0)}));
    // Padding with 0x82 puts that byte at 0x1FE00 too, so this refusal comes from the chain having
    // two images, not from the byte.
    two.resize(0x20000, 0x82);
    EXPECT_EQ(dvapi_find_vpd_image(two.data(), size32(two), &at), 0u);
    Bytes short_single = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0)}));
    // This chain is only 1024 bytes long, so 0x1FE00 lies outside the buffer.
    EXPECT_EQ(dvapi_find_vpd_image(short_single.data(), size32(short_single), &at), 0u);
}

// ---- RISC firmware ----

Bytes firmware(uint32_t major, uint32_t minor, uint32_t sub) {
    // A default firmware image that differs only in its revision.
    dvsim::RiscFirmware fw;
    fw.revision = {major, minor, sub};
    return dvsim::build_risc_firmware(fw);
}

TEST(JdxxFirmware, FoundOnlyWhenBothArraysFitAndSumToZero) {
    struct Case {
        const char *what;
        dvsim::RiscFirmware fw;
        uint32_t found;
    };
    // Builds a default firmware and applies one edit, so each case differs from "sound" in one
    // field.
    auto with = [](auto edit) {
        dvsim::RiscFirmware fw;
        edit(fw);
        return fw;
    };
    // The truncate value 64 * 4 + 8 = 264 bytes, which per its case text ends inside the second
    // array's header.
    const Case cases[] = {
        {"sound", {}, 1},
        {"first array sums to 1", with([](auto &f) { f.bad_seg1_sum = true; }), 0},
        {"second array sums to 1", with([](auto &f) { f.bad_seg2_sum = true; }), 0},
        {"first length 0", with([](auto &f) { f.length_field = 0; }), 0},
        {"first length past the buffer", with([](auto &f) { f.length_field = 0x10000; }), 0},
        {"second length 0", with([](auto &f) { f.seg2_length_field = 0; }), 0},
        {"both arrays longer than the buffer", with([](auto &f) { f.seg2_length_field = 33; }), 0},
        {"cut inside the second array's header", with([](auto &f) { f.truncate = 64 * 4 + 8; }), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes b = dvsim::build_risc_firmware(k.fw);
        uint32_t start = 77;
        // With a last argument of 1 the firmware is expected at offset 0 of the buffer; with 7,
        // below, it is expected at 0x80000.
        EXPECT_EQ(dvapi_find_jdxx_fw(b.data(), size32(b), &start, 1), k.found);
        if (k.found) {
            EXPECT_EQ(start, 0u);
        }
    }
    // In a whole-flash image the firmware starts at 0x80000.
    Bytes image(0x80000, 0xFF);
    Bytes fw = firmware(9, 6, 2);
    image.insert(image.end(), fw.begin(), fw.end());
    uint32_t start = 0;
    EXPECT_EQ(dvapi_find_jdxx_fw(image.data(), size32(image), &start, 7), 1u);
    EXPECT_EQ(start, 0x80000u);
}

TEST(JdxxFirmware, AnImageShorterThanTheFirmwaresPlaceHasNone) {
    // A boot-code image of a few blocks: the room before the firmware's place
    // would be negative. It must read as "no firmware", not wrap.
    Bytes boot = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0)}));
    Bytes fw = firmware(9, 6, 2);
    boot.insert(boot.end(), fw.begin(), fw.end());
    uint32_t start = 77;
    // Preset so the test can show that a failed lookup leaves the text untouched, just as `start`
    // keeps its 77.
    char text[20] = "untouched";
    EXPECT_EQ(dvapi_find_jdxx_fw(boot.data(), size32(boot), &start, 7), 0u);
    EXPECT_EQ(dvapi_get_jdxx_fw_version(boot.data(), size32(boot), text, sizeof text, nullptr, 7), 0u);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(start, 77u);
}

TEST(VersionTexts, FirmwareBootCodeAndCompressedFirmware) {
    struct Fw {
        uint32_t major, minor, sub;
        const char *text;
    };
    // The major is padded to two places with a space, and minor and sub get two digits each. A
    // major of 100 takes three places, e.g. "100.01.00".
    for (Fw k : {Fw{9, 6, 2, " 9.06.02"}, Fw{100, 1, 0, "100.01.00"}, Fw{12, 34, 56, "12.34.56"}}) {
        SCOPED_TRACE(k.text);
        Bytes b = firmware(k.major, k.minor, k.sub);
        char text[20] = {};
        uint32_t len = 0;
        ASSERT_EQ(dvapi_get_jdxx_fw_version(b.data(), size32(b), text, sizeof text, &len, 1), 1u);
        EXPECT_STREQ(text, k.text);
        // The reported length leaves out the terminator.
        EXPECT_EQ(len, strlen(k.text));
    }

    struct Boot {
        uint8_t major, minor;
        const char *text;
    };
    for (Boot k : {Boot{3, 16, " 3.16"}, Boot{100, 1, "100.01"}, Boot{10, 0, "10.00"}}) {
        SCOPED_TRACE(k.text);
        // Only the EFI image carries the version under test; argument 3 selects it by code type.
        Bytes b = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::Efi, k.major, k.minor)}));
        char text[16] = {};
        // This call returns 0 on success, while the firmware-version call above returns 1.
        EXPECT_EQ(dvapi_get_bootcode_version(b.data(), size32(b), 3, text, sizeof text), 0u);
        EXPECT_STREQ(text, k.text);
        // The text and its terminator must fit.
        char small[6] = "zzzzz";
        // A size equal to the text's length leaves no room for the terminator, so the call gives 1
        // and writes nothing.
        EXPECT_EQ(dvapi_get_bootcode_version(b.data(), size32(b), 3, small, strlen(k.text)), 1u);
        EXPECT_STREQ(small, "zzzzz");
    }

    // The compressed firmware of an older ROM: "LZ" right after the data structure.
    dvsim::LzHeader lz;
    lz.major = 3;
    lz.minor = 3;
    lz.sub = 14;
    // The LZ header is placed after the data structure of image 1, the data pseudo-image with ID
    // 3.
    Bytes rom_fw = dvsim::build_rom_chain(chain_of({rom(RomKind::Bios, 1, 0), data_image(3)}),
                                          {{1, dvsim::build_lz_header(lz)}});
    // Preset with the default text; on success each part is overwritten as three digits inside the
    // quotes, e.g. 3, 3, 14 becomes "003.003.014".
    char text[20] = "\"000.000.000\"";
    ASSERT_EQ(dvapi_get_fw_version(rom_fw.data(), size32(rom_fw), text, sizeof text), 0u);
    EXPECT_STREQ(text, "\"003.003.014\"");
    // With any other magic the header is not recognised, so the call gives 1 and the preset text
    // stays.
    lz.magic = 0x5A4D;
    rom_fw = dvsim::build_rom_chain(chain_of({data_image(3)}), {{0, dvsim::build_lz_header(lz)}});
    char kept[20] = "\"000.000.000\"";
    EXPECT_EQ(dvapi_get_fw_version(rom_fw.data(), size32(rom_fw), kept, sizeof kept), 1u);
    EXPECT_STREQ(kept, "\"000.000.000\"");
}

TEST(VersionTexts, FcodeWordBeforeTheDate) {
    struct Case {
        const char *what;
        dvsim::FcodeText t;
        uint32_t result;
        const char *quoted;
    };
    auto with = [](const char *word, const char *date) {
        dvsim::FcodeText t;
        t.word = word;
        t.date = date;
        return t;
    };
    // A word is taken from before a date written with slashes. Words of 3 and 4 characters pass,
    // while 1 or 19 characters, or a date with dashes, give 1.
    const Case cases[] = {
        {"two-digit month", with("4.02", "12/31/05"), 0, "\"4.02\""},
        {"one-digit month and day", with("1.2", "1/2/05"), 0, "\"1.2\""},
        {"no date", with("4.02", "12-31-05"), 1, nullptr},
        {"a word of one character", with("4", "1/2/05"), 1, nullptr},
        {"a word of 19 characters", with("1234567890123456789", "1/2/05"), 1, nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Bytes b = dvsim::build_rom_chain(chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::FCode, 1, 0)}),
                                         {{1, dvsim::build_fcode_text(k.t)}});
        char text[20];
        // Filled with 'x' so the test can see exactly how many bytes the call wrote.
        std::memset(text, 'x', sizeof text);
        EXPECT_EQ(dvapi_get_fcode_version(b.data(), size32(b), text, sizeof text), k.result);
        if (k.quoted) {
            // Written over the start; no terminator is added.
            EXPECT_EQ(std::string(text, strlen(k.quoted)), k.quoted);
            EXPECT_EQ(text[strlen(k.quoted)], 'x');
            char bare[20] = {};
            uint32_t len = 0;
            // The unquoted form returns 1 on success, and its length is the quoted text's length
            // minus the two quotes.
            EXPECT_EQ(dvapi_get_jdxx_fcode_version(b.data(), size32(b), bare, sizeof bare, &len), 1u);
            EXPECT_EQ(len + 2, strlen(k.quoted));
        } else {
            EXPECT_EQ(text[0], 'x');
        }
    }
}

// ---- VPD rewrite ----

// A new image of jdxx and later: boot images of the given revisions, then the
// firmware at 0x80000.
Bytes new_image(uint16_t efi, uint16_t bios, uint16_t fcode, bool with_fw = true) {
    // Each version packs the major in the high byte and the minor in the low byte: 0x0310 is 3.16
    // and 0x6401 is 100.01. A version of 0 leaves that image out.
    std::vector<RomImage> ims;
    if (bios)
        ims.push_back(rom(RomKind::Bios, static_cast<uint8_t>(bios >> 8), static_cast<uint8_t>(bios)));
    if (fcode)
        ims.push_back(rom(RomKind::FCode, static_cast<uint8_t>(fcode >> 8), static_cast<uint8_t>(fcode)));
    if (efi)
        ims.push_back(rom(RomKind::Efi, static_cast<uint8_t>(efi >> 8), static_cast<uint8_t>(efi)));
    Bytes b = dvsim::build_chain(chain_of(ims));
    // Erased fill up to 0x80000, so the firmware lands where argument 7 looks for it.
    b.resize(0x80000, 0xFF);
    if (with_fw) {
        Bytes fw = firmware(9, 6, 2);
        b.insert(b.end(), fw.begin(), fw.end());
    }
    return b;
}

// The value of keyword `name`, as many bytes as its length says.
std::string keyword(const Bytes &vpd, const char *name) {
    uint8_t out[64];
    if (dvapi_get_field_from_vpd(vpd.data(), size32(vpd), reinterpret_cast<const uint8_t *>(name), 2, out,
                                 sizeof out) != 0)
        return "<none>";
    return text_of(reinterpret_cast<const char *>(out), sizeof out);
}

// Sums bytes 0 through `last` inclusive, mod 256. A result of 0 means the byte at `last` balances
// every byte before it.
uint8_t sum_through(const Bytes &b, size_t last) {
    uint8_t s = 0;
    for (size_t i = 0; i <= last; i++)
        s = static_cast<uint8_t>(s + b[i]);
    return s;
}

TEST(VpdRewrite, VersionFieldsCutOrZeroFilledThenSummed) {
    dvsim::Vpd v;
    v.rw = {{"V1", "xxxxxxxx", {}}, {"V3", "xxxxx", {}}, {"V4", "xxxxxxxxxx", {}}, {"V5", "yyyyyy", {}},
            {"V9", "keep", {}}};
    Bytes vpd = dvsim::build_vpd(v);
    // EFI 1.05 feeds V1, BIOS 3.16 feeds V4, FCode 100.01 feeds V5, and the firmware " 9.06.02"
    // appended at 0x80000 feeds V3.
    Bytes image = new_image(0x0105, 0x0310, 0x6401);
    ASSERT_EQ(dvapi_update_nv_vpd_version(image.data(), size32(image), vpd.data(), size32(vpd), 7), 0u);
    EXPECT_EQ(keyword(vpd, "V1"), " 1.05");
    EXPECT_EQ(keyword(vpd, "V3"), " 9.06"); // five bytes of " 9.06.02"
    EXPECT_EQ(keyword(vpd, "V4"), " 3.16");
    EXPECT_EQ(keyword(vpd, "V5"), "100.01");
    EXPECT_EQ(keyword(vpd, "V9"), "keep");
    EXPECT_EQ(keyword(vpd, "SN"), "DVS1234567");
    // V4's ten bytes: the text, then zeros.
    size_t at = vpd.size();
    // A keyword's header is its two name bytes and one length byte, so its value starts at `at +
    // 3`.
    for (size_t i = 0; i + 1 < vpd.size(); i++)
        if (vpd[i] == 'V' && vpd[i + 1] == '4') {
            at = i;
            break;
        }
    ASSERT_LT(at, vpd.size());
    EXPECT_EQ(Bytes(vpd.begin() + at + 3, vpd.begin() + at + 13), Bytes({' ', '3', '.', '1', '6', 0, 0, 0, 0, 0}));
    // The RV checksum is recomputed after the rewrite, so the sum through its byte is 0.
    EXPECT_EQ(sum_through(vpd, dvsim::vpd_checksum_at(v)), 0);
    EXPECT_EQ(dvapi_verify_vpd_checksum(vpd.data(), size32(vpd)), 0u);
    EXPECT_EQ(dvapi_verify_kz_vpd_checksum(vpd.data(), size32(vpd)), 0u);
}

TEST(VpdRewrite, WhatTheImageLacksAndVpdsWithoutRvOrEnd) {
    // An image without firmware or EFI leaves V1 and V3 as they were.
    dvsim::Vpd v;
    Bytes vpd = dvsim::build_vpd(v);
    // No EFI image and no firmware, so only V4 gets a new value.
    Bytes image = new_image(0, 0x0310, 0, false);
    ASSERT_EQ(dvapi_update_nv_vpd_version(image.data(), size32(image), vpd.data(), size32(vpd), 7), 0u);
    // The defaults from build_vpd remain as they were.
    EXPECT_EQ(keyword(vpd, "V1"), "\"000.00\"");
    EXPECT_EQ(keyword(vpd, "V3"), "\"000.000.000\"");
    EXPECT_EQ(keyword(vpd, "V4"), " 3.16");
    EXPECT_EQ(dvapi_verify_vpd_checksum(vpd.data(), size32(vpd)), 0u);

    // Without RV the fields are rewritten and no byte elsewhere changes.
    v.rv = false;
    vpd = dvsim::build_vpd(v);
    Bytes before = vpd;
    ASSERT_EQ(dvapi_update_nv_vpd_version(image.data(), size32(image), vpd.data(), size32(vpd), 7), 0u);
    EXPECT_EQ(keyword(vpd, "V4"), " 3.16");
    size_t changed = 0;
    for (size_t i = 0; i < vpd.size(); i++)
        changed += vpd[i] != before[i];
    // All 8 bytes of the default "\"000.00\"" differ from " 3.16" followed by zeros.
    EXPECT_EQ(changed, 8u); // V4's eight bytes: " 3.16" and three zeros
    EXPECT_EQ(dvapi_verify_vpd_checksum(vpd.data(), size32(vpd)), 1u);

    // No end tag inside the size, or a keyword running past it: 1.
    v = {};
    v.end_tag = false;
    vpd = dvsim::build_vpd(v);
    EXPECT_EQ(dvapi_update_nv_vpd_version(image.data(), size32(image), vpd.data(), size32(vpd), 7), 1u);
    v = {};
    // A stated length of 200 runs past the VPD's end, so the rewrite refuses it.
    v.rw = {{"V4", "abc", 200}};
    vpd = dvsim::build_vpd(v);
    EXPECT_EQ(dvapi_update_nv_vpd_version(image.data(), size32(image), vpd.data(), size32(vpd), 7), 1u);
    // A broken checksum is noticed by both checks.
    v = {};
    v.bad_checksum = true;
    vpd = dvsim::build_vpd(v);
    EXPECT_EQ(dvapi_verify_vpd_checksum(vpd.data(), size32(vpd)), 1u);
    EXPECT_EQ(dvapi_verify_kz_vpd_checksum(vpd.data(), size32(vpd)), 1u);
}

// ---- VPD copied into a new image of an older chip ----

TEST(VpdCopy, VersionKeywordsFromTheNewImageAndNoDefaultTail) {
    dvsim::Vpd adapter;
    adapter.rw = {{"V1", "........", {}}, {"V3", ".............", {}}, {"V4", "........", {}},
                  {"V5", "..........", {}}, {"V7", "own", {}}};
    Bytes vpd = dvsim::build_vpd(adapter);

    dvsim::LzHeader lz;
    lz.major = 3;
    lz.minor = 3;
    lz.sub = 14;
    dvsim::FcodeText fc;
    fc.word = "1.2";
    fc.date = "1/2/05";
    // The FCode text follows image 1, a default VPD sits in the VPD pseudo-image at index 3, and
    // the LZ header follows the data image at index 4.
    Bytes image = dvsim::build_rom_chain(
        chain_of({rom(RomKind::Bios, 1, 20), rom(RomKind::FCode, 1, 0), rom(RomKind::Efi, 2, 5), data_image(1, 3),
                  data_image(3)}),
        {{1, dvsim::build_fcode_text(fc)}, {3, dvsim::build_vpd({})}, {4, dvsim::build_lz_header(lz)}});
    ASSERT_EQ(dvapi_add_vpd_image(image.data(), size32(image), vpd.data(), size32(vpd)), 0u);
    uint32_t at = 0;
    ASSERT_EQ(dvapi_find_vpd_image(image.data(), size32(image), &at), 1u);
    // The copied VPD is read back from the place the VPD search reports in the new image.
    Bytes copied(image.begin() + at, image.begin() + at + 512);
    // The copy uses the quoted three-digit form, unlike the rewrite's space-padded form: EFI 2.5
    // becomes "002.05" and BIOS 1.20 becomes "001.20".
    EXPECT_EQ(keyword(copied, "V1"), "\"002.05\"");
    EXPECT_EQ(keyword(copied, "V3"), "\"003.003.014\"");
    EXPECT_EQ(keyword(copied, "V4"), "\"001.20\"");
    // The word replaces the default whole: "1.2" leaves no "0.00" of "00.00.00" behind it.
    EXPECT_EQ(keyword(copied, "V5"), "\"1.2\"");
    EXPECT_EQ(keyword(copied, "V7"), "own");
    EXPECT_EQ(keyword(copied, "SN"), "DVS1234567");

    // Defaults for what the image lacks; a single BIOS takes the VPD at 0x1FE00.
    Bytes single = dvsim::build_chain(chain_of({rom(RomKind::Bios, 4, 1)}));
    // Padded to 128 KiB; the VPD is placed at 0x1FE00 even though the erased place holds no 0x82.
    single.resize(0x20000, 0xFF);
    ASSERT_EQ(dvapi_add_vpd_image(single.data(), size32(single), vpd.data(), size32(vpd)), 0u);
    Bytes placed(single.begin() + 0x1FE00, single.end());
    EXPECT_EQ(keyword(placed, "V1"), "\"000.00\"");
    EXPECT_EQ(keyword(placed, "V3"), "\"000.000.000\"");
    EXPECT_EQ(keyword(placed, "V4"), "\"004.01\"");
    // An image without FCode text leaves V5 with the default "00.00.00".
    EXPECT_EQ(keyword(placed, "V5"), "\"00.00.00\"");
}

TEST(VpdCopy, RefusedWithoutPlaceOrEndAndNothingWritten) {
    Bytes vpd = dvsim::build_vpd({});
    Bytes two = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0), rom(RomKind::Efi, 1, 0)}));
    // Two images and no VPD pseudo-image leave no place for the VPD, so the call gives 1.
    EXPECT_EQ(dvapi_add_vpd_image(two.data(), size32(two), vpd.data(), size32(vpd)), 1u);

    dvsim::Vpd no_end;
    no_end.end_tag = false;
    Bytes bad = dvsim::build_vpd(no_end);
    Bytes single = dvsim::build_chain(chain_of({rom(RomKind::Bios, 1, 0)}));
    single.resize(0x20000, 0xFF);
    Bytes before = single;
    // A VPD without an end tag is refused before anything is written, so the image stays as it
    // was.
    EXPECT_EQ(dvapi_add_vpd_image(single.data(), size32(single), bad.data(), size32(bad)), 1u);
    EXPECT_EQ(single, before);
    // A VPD longer than the room behind the place.
    single.resize(0x1FE00 + 16);
    before = single;
    EXPECT_EQ(dvapi_add_vpd_image(single.data(), size32(single), vpd.data(), size32(vpd)), 1u);
    EXPECT_EQ(single, before);
}

// ---- region-version list ----

TEST(RegionVersions, OneEntryPerValidBitInBitOrder) {
    dvapi_phy_info phy{};
    phy.fcoe_valid = DV_VER_MPI_FLASH | DV_VER_NIC_BIOS;
    std::memcpy(phy.mpi_flash_ver, "\x01\x02\x03", 3);
    std::memcpy(phy.nic_bios_ver, "\x04\x05", 2);
    EXT_ADAPTERREGIONVERSION list{};
    // `head` holds one entry and `more` six, so `sizeof out` gives room for all seven.
    struct {
        EXT_ADAPTERREGIONVERSION head;
        EXT_REGIONVERSION more[6];
    } out{};
    uint32_t ext = 77;
    EXPECT_EQ(dvapi_copy_fcoe_versions(&phy, &out.head, sizeof out, &ext), 0u);
    // Set to 0 in this call; 77 would show it had not been written.
    EXPECT_EQ(ext, 0u);
    ASSERT_EQ(out.head.Length, 2u);
    const EXT_REGIONVERSION &a = out.head.RegionVersion[0];
    EXPECT_EQ(a.Region, 0x40);
    EXPECT_EQ(a.Location, 0);
    EXPECT_EQ(a.VersionLength, 3);
    // Each entry takes the version bytes of its source field, with VersionLength giving the count.
    EXPECT_EQ(a.Version[2], 3);
    const EXT_REGIONVERSION &b = out.more[0];
    EXPECT_EQ(b.Region, 0x2E);
    EXPECT_EQ(b.SubRegion, 0);
    EXPECT_EQ(b.VersionLength, 2);
    EXPECT_EQ(b.Version[1], 5);

    // All seven, in the order of their bits, with running ones at location 1.
    phy.fcoe_valid = 0x7F;
    EXPECT_EQ(dvapi_copy_fcoe_versions(&phy, &out.head, sizeof out, &ext), 0u);
    ASSERT_EQ(out.head.Length, 7u);
    const uint16_t regions[] = {0x40, 0x45, 0x40, 0x45, 0x2E, 0x2E, 0x2E};
    const uint16_t subs[] = {0, 0, 0, 0, 0, 1, 3};
    // Entries 2 and 4 match the two entries of the first call, so entries follow the order of the
    // valid bits.
    const uint16_t locs[] = {1, 1, 0, 0, 0, 0, 0};
    for (int i = 0; i < 7; i++) {
        const EXT_REGIONVERSION &e = i == 0 ? out.head.RegionVersion[0] : out.more[i - 1];
        EXPECT_EQ(e.Region, regions[i]) << i;
        EXPECT_EQ(e.SubRegion, subs[i]) << i;
        EXPECT_EQ(e.Location, locs[i]) << i;
    }
    // A list with room for one entry gets one.
    EXPECT_EQ(dvapi_copy_fcoe_versions(&phy, &list, sizeof list, &ext), 0u);
    EXPECT_EQ(list.Length, 1u);
}

} // namespace
