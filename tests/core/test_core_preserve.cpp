// Board-configuration carry-over into a new region image, and the older NVRAM
// and option-ROM carry-overs.
#include "common/core/core_preserve.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <numeric>
#include <string>
#include <vector>

#include "tests/core/core_fakes.h"
#include "tests/core/fw_fixtures.h"

namespace {

using fwfix::brdcfg;

class BoardConfig : public CoreFakes {};

// Byte offset of port p's BB credit byte. The per-port fields repeat every FC_BRDCFG_PORT_STRIDE
// bytes from the port-0 offset, so port 2 sits at FC_BRDCFG_BBCR + 2 * FC_BRDCFG_PORT_STRIDE.
size_t bbcr(size_t p) { return FC_BRDCFG_BBCR + p * FC_BRDCFG_PORT_STRIDE; }
// Same stride rule for the FEC byte, so each port's FEC and BB credit bytes stay a fixed distance
// apart.
size_t fec(size_t p) { return FC_BRDCFG_FEC + p * FC_BRDCFG_PORT_STRIDE; }

TEST_F(BoardConfig, CarriesPortAndPollingSettings) {
    // Per port: the adapter's FEC and BB credit bytes, the new image's FEC byte,
    // and what the new image must end with.
    struct Port {
        // The hba_* bytes are what the adapter holds now. The new_* bytes are what the fresh image
        // ships with. The want_* bytes are the expected result after the merge.
        uint8_t hba_fec, hba_bbcr, new_fec, new_bbcr;
        uint8_t want_fec, want_bbcr;
    };
    // Rule traced from the rows: the new FEC byte keeps all bits except bit 1, which it takes from
    // the adapter. BB credit becomes the adapter's low seven bits, with bit 7 set to that
    // resulting FEC bit. The image's own BB credit byte is discarded. Row 2: adapter FEC 0x00
    // clears bit 1 of 0xFF, giving 0xFD. Adapter BB credit 0x85 then loses bit 7, giving 0x05, and
    // the image's 0x11 is gone.
    const Port ports[FC_BRDCFG_PORTS] = {
        {0x02, 0x05, 0x00, 0x00, 0x02, 0x85},  // FEC on: bit set, BB credit bit 7 follows
        {0x00, 0x85, 0xFF, 0x11, 0xFD, 0x05},  // FEC off: both cleared, whatever the adapter's bit 7
        {0xFD, 0xFF, 0x02, 0x00, 0x00, 0x7F},  // only bit 1 of the adapter's FEC byte counts
        {0x02, 0x80, 0xFD, 0x00, 0xFF, 0x80},  // other bits of the new FEC byte are kept
    };
    // TRC type 27 is accepted here, while type 24 is refused in the refusal test below.
    auto dev = device(27);
    std::vector<uint8_t> hba = brdcfg(4096, 0x00);
    // Different fill bytes in the two regions make any byte that came from the adapter stand out
    // in the image.
    std::vector<uint8_t> img = brdcfg(4096, 0x5A);
    hba[FC_BRDCFG_SFP_POLL_TIME] = 0x3C;
    hba[FC_BRDCFG_SFP_POLL_ENABLE] = 0x01;
    // 0xF0 has bit 0 clear, so the expected 0xF1 shows that bit 0 came from the adapter's 0x01 and
    // bits 4-7 survived.
    img[FC_BRDCFG_SFP_POLL_ENABLE] = 0xF0;
    for (size_t p = 0; p < FC_BRDCFG_PORTS; ++p) {
        hba[fec(p)] = ports[p].hba_fec, hba[bbcr(p)] = ports[p].hba_bbcr;
        img[fec(p)] = ports[p].new_fec, img[bbcr(p)] = ports[p].new_bbcr;
    }
    // These snapshots prove two things: the adapter buffer is only read, and image bytes outside
    // the carried fields stay put.
    const std::vector<uint8_t> hba_before = hba;
    std::vector<uint8_t> img_before = img;

    ASSERT_EQ(CorePreserveFCBrdCfgData(dev.get(), hba, img), 0);
    EXPECT_EQ(hba, hba_before) << "the adapter's buffer is never written";
    EXPECT_EQ(img[FC_BRDCFG_SFP_POLL_TIME], 0x3C);
    EXPECT_EQ(img[FC_BRDCFG_SFP_POLL_ENABLE], 0xF1) << "bit 0 follows the adapter, bits 1-7 stay";
    for (size_t p = 0; p < FC_BRDCFG_PORTS; ++p) {
        EXPECT_EQ(img[fec(p)], ports[p].want_fec) << "port " << p;
        EXPECT_EQ(img[bbcr(p)], ports[p].want_bbcr) << "port " << p;
    }
    // After editing, the checksum is rebuilt so the words over the image's 4096-byte span sum to
    // zero.
    EXPECT_EQ(fwfix::word_sum(img, 4096), 0u);
    // These two little-endian fields at bytes 16-19 are checked by value. They are exempt from the
    // whole-image comparison below, together with bytes 8-11.
    EXPECT_EQ(img[16] | img[17] << 8, 0xABCD);
    EXPECT_EQ(img[18] | img[19] << 8, 0x1234);
    // Nothing else of the new image changed.
    for (size_t at : {size_t(8), size_t(9), size_t(10), size_t(11), size_t(16), size_t(17), size_t(18), size_t(19),
                      FC_BRDCFG_SFP_POLL_TIME, FC_BRDCFG_SFP_POLL_ENABLE})
        img_before[at] = img[at];
    // Every offset the carry-over may write is copied back into the snapshot, so the final
    // comparison fails on any write anywhere else.
    for (size_t p = 0; p < FC_BRDCFG_PORTS; ++p) img_before[fec(p)] = img[fec(p)], img_before[bbcr(p)] = img[bbcr(p)];
    EXPECT_EQ(img, img_before);
}

// Each case must return -1 and leave the image byte for byte as it was, so every refusal has to
// happen before the first write.
TEST_F(BoardConfig, RefusalsLeaveTheNewImageUntouched) {
    struct Case {
        const char *name;
        int trc;
        size_t hba_size, img_size;
        // Written as a 32-bit count at offset 12 and read as 4-byte words. 4096 / 4 + 1 = 1025
        // words reach 4100 bytes, four past the buffer's end.
        uint32_t img_words;  // 0: the whole region
        int broken;          // 1: adapter signature, 2: new signature
        bool null_device;
    };
    const Case cases[] = {
        {"no device", 27, 4096, 4096, 0, 0, true},
        {"TRC type 24", 24, 4096, 4096, 0, 0, false},
        {"adapter signature", 27, 4096, 4096, 0, 1, false},
        {"new signature", 25, 4096, 4096, 0, 2, false},
        {"adapter region short of the last port", 27, FC_BRDCFG_MIN_SIZE - 1, 4096, 0, 0, false},
        {"new region short of the last port", 27, 4096, FC_BRDCFG_MIN_SIZE - 1, 0, 0, false},
        // Length from the file sets the checksum span: past the buffer it is refused.
        {"checksum span past the new region", 27, 4096, 4096, 4096 / 4 + 1, 0, false},
        {"checksum span of 4 GiB", 27, 4096, 4096, 0xFFFFFFFF, 0, false},
    };
    for (const Case &c : cases) {
        // Clearing the log makes each logged() check see only the current case's messages.
        logs.clear();
        auto dev = device(c.trc);
        std::vector<uint8_t> hba = brdcfg(c.hba_size, 0x11);
        std::vector<uint8_t> img = brdcfg(c.img_size, 0x22);
        if (c.img_words) fwfix::put32(img, 12, c.img_words);
        // Breaking a single byte of either signature is enough to refuse, and both kinds of break
        // log the same message.
        if (c.broken == 1) hba[3] = 0x29;
        if (c.broken == 2) img[0] = 'c';
        const std::vector<uint8_t> before = img;
        EXPECT_EQ(CorePreserveFCBrdCfgData(c.null_device ? nullptr : dev.get(), hba, img), -1) << c.name;
        EXPECT_EQ(img, before) << c.name;
        if (c.broken) {
            EXPECT_TRUE(logged("CorePreserveFCBrdCfgData: Signature not match!")) << c.name;
        }
        // Only the TRC 24 case is expected to log the unsupported-operation message. The other
        // refusals are not checked for it.
        if (c.trc == 24) {
            EXPECT_TRUE(logged("CorePreserveFCBrdCfgData: Unsupported operation")) << c.name;
        }
    }
    // An empty adapter buffer or an empty image buffer is refused as well.
    auto dev = device(27);
    std::vector<uint8_t> img = brdcfg();
    EXPECT_EQ(CorePreserveFCBrdCfgData(dev.get(), {}, img), -1);
    EXPECT_EQ(CorePreserveFCBrdCfgData(dev.get(), img, {}), -1);
}

TEST_F(BoardConfig, ChecksumSpanIsTheImagesLength) {
    auto dev = device(27);
    // A span shorter than the region: only its words sum to zero.
    std::vector<uint8_t> hba = brdcfg(8192, 0x01);
    // The third argument sets the span to 1024 words, which is 4096 bytes, half the 8192-byte
    // region. Only that half is balanced, so the full-region sum stays nonzero.
    std::vector<uint8_t> img = brdcfg(8192, 0x03, 1024);
    ASSERT_EQ(CorePreserveFCBrdCfgData(dev.get(), hba, img), 0);
    EXPECT_EQ(fwfix::word_sum(img, 4096), 0u);
    EXPECT_NE(fwfix::word_sum(img, 8192), 0u);

    // A span that does not reach the checksum field cannot be made to verify.
    img = brdcfg(4096, 0x03);
    // A span of 2 words covers only 8 bytes and stops before the checksum field. No value written
    // there can zero the sum, so the call returns -1 and logs a checksum error.
    fwfix::put32(img, 12, 2);
    EXPECT_EQ(CorePreserveFCBrdCfgData(dev.get(), hba, img), -1);
    EXPECT_TRUE(logged("CorePreserveFCBrdCfgData: Checksum error (-1)!"));
}

// ---------------------------------------------------------------------------
// NVRAM carry-over

class NvramCarry : public CoreFakes {};

// Keeps only trail entries that start with "set " (rfind at position 0 is a starts-with test) and
// strips that prefix. This leaves the variable numbers that were written, in call order.
std::vector<std::string> sets(const std::vector<std::string> &trail) {
    std::vector<std::string> out;
    for (const std::string &t : trail)
        if (t.rfind("set ", 0) == 0) out.push_back(t.substr(4));
    return out;
}

// Inclusive range as decimal strings, so run(24, 31) yields eight entries, "24" through "31". When
// first is greater than last, the result is empty.
std::vector<std::string> run(uint32_t first, uint32_t last) {
    std::vector<std::string> out;
    for (uint32_t v = first; v <= last; ++v) out.push_back(std::to_string(v));
    return out;
}

// Concatenates the parts in the order given, because the expected lists below are order-sensitive.
std::vector<std::string> cat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST_F(NvramCarry, VariablesByChipAndDefaults) {
    const auto names = run(24, 31);
    const auto nodeOpt = std::vector<std::string>{"17"};
    // The vectors are compared whole, so the carry-over must set variables in exactly this order.
    // The 92, 95, 93, 94, 96 run shows that the order is not numeric.
    const auto boot = cat({run(58, 60), {"92", "95", "93", "94", "96"}, run(72, 80), run(98, 124)});
    struct Case {
        const char *name;
        int trc;
        uint8_t node_option;
        int32_t defaults;
        std::vector<std::string> want;
        const char *host = "Linux x86_64";
    };
    // Read across the rows: byte 17 of the initial NVRAM adds 35-42. Nonzero defaults drop
    // everything after the names. TRC 24 and 27 add 130-131 before 63-64. An "ia64" host inserts
    // 84-91 between the boot group's first part and 72-80.
    const Case cases[] = {
        {"8 Gb, node name option off", 12, 0, 0, cat({names, nodeOpt, boot, run(63, 64)})},
        {"8 Gb, node name option on", 12, 1, 0, cat({names, nodeOpt, run(35, 42), boot, run(63, 64)})},
        {"defaults kept: names only", 12, 1, 1, cat({names, nodeOpt, run(35, 42)})},
        {"16 Gb: fabric-assigned names", 24, 0, 0, cat({names, nodeOpt, boot, run(130, 131), run(63, 64)})},
        {"64 Gb", 27, 0, 0, cat({names, nodeOpt, boot, run(130, 131), run(63, 64)})},
        {"EFI-capable host: FCode boot port name", 12, 0, 0,
         cat({names, nodeOpt, run(58, 60), {"92", "95", "93", "94", "96"}, run(84, 91), run(72, 80), run(98, 124),
              run(63, 64)}),
         "Linux ia64"},
    };
    for (const Case &c : cases) {
        trail.clear();
        host_type = c.host;
        // Only the TRC 27 case gets the DV_F_64GB flag. The other chips are built with no flags.
        auto dev = device(c.trc, c.trc == 27 ? DV_F_64GB : 0);
        dev->DeviceInitialNVRAM[17] = c.node_option;
        std::array<uint8_t, SDM_NVRAM_SIZE> img{};
        EXPECT_EQ(PreserveNvramData(dev.get(), img, c.defaults), 0) << c.name;
        EXPECT_EQ(sets(trail), c.want) << c.name;
    }
}

TEST_F(NvramCarry, NamesFromTheInitialImageSettingsFromTheCurrent) {
    auto dev = device(10);  // a 4 Gb chip: firmware and alternate-WWN bytes too
    // Each initial byte equals its own offset modulo 256, while every current byte is 0xC0. So
    // img[24] == 24 proves a copy from the initial image at the same offset, and 0xC0 proves a
    // copy from the current image.
    std::iota(std::begin(dev->DeviceInitialNVRAM), std::end(dev->DeviceInitialNVRAM), uint8_t(0));
    std::fill(std::begin(dev->DeviceCurrentNVRAM), std::end(dev->DeviceCurrentNVRAM), uint8_t(0xC0));
    dev->DeviceInitialNVRAM[17] = 1;
    std::array<uint8_t, SDM_NVRAM_SIZE> img{};
    // Preset bits show the merge. 0x1F with bits 5-7 from the current image's 0xC0 gives 0xDF. For
    // byte 259, 0xFD keeps bits 2-7 (0xFC), takes bit 1 from 0xC0 (0), and clears bit 0, giving
    // 0xFC. The initial image's byte 257 is 0x01, so it gives 0x1F, which the test does not
    // expect.
    img[257] = 0x1F;
    img[259] = 0xFD;
    ASSERT_EQ(PreserveNvramData(dev.get(), img, 0), 0);
    EXPECT_EQ(img[24], 24) << "port name from the initial image";
    EXPECT_EQ(img[35], 35) << "node name from the initial image";
    EXPECT_EQ(img[58], 0xC0) << "boot settings from the current image";
    EXPECT_EQ(img[130], 0xC0) << "kind 1: firmware bytes 128-255";
    EXPECT_EQ(img[476], 0) << "kind 1 leaves 476-479";
    EXPECT_EQ(img[488], 0xC0);
    EXPECT_EQ(img[384], 0xC0) << "alternate WWN";
    EXPECT_EQ(img[257], 0xDF) << "bits 5-7 from the adapter, 0-4 kept";
    EXPECT_EQ(img[259], 0xFC) << "bit 1 from the adapter, bit 0 cleared, 2-7 kept";
    EXPECT_EQ(img[64], 0xC0) << "extended logging";
    EXPECT_EQ(img[352], 0) << "no MAC addresses on an FC chip";
}

// Every byte is checked: bytes inside the listed inclusive ranges must hold the old 0xAA, and
// every other byte the zeroed 0. Kind 2 copies 476-479 on top of what kind 1 copies.
TEST(NvramBytes, FixedCopies) {
    std::array<uint8_t, SDM_NVRAM_SIZE> old{}, img{};
    old.fill(0xAA);
    struct Case {
        const char *name;
        // Captureless lambdas convert to this plain function pointer, letting each case wrap a
        // call with different arguments.
        void (*call)(core_nvram_image, core_nvram_const);
        std::vector<std::pair<size_t, size_t>> copied;
    };
    const Case cases[] = {
        {"firmware kind 2", [](core_nvram_image n, core_nvram_const o) { PreserveFirmwareNVRAMData(2, n, o); },
         {{128, 255}, {476, 479}, {488, 502}}},
        {"firmware kind 1", [](core_nvram_image n, core_nvram_const o) { PreserveFirmwareNVRAMData(1, n, o); },
         {{128, 255}, {488, 502}}},
        {"MAC addresses", [](core_nvram_image n, core_nvram_const o) { PreserveMACAddressNVRAMData(n, o); },
         {{64, 69}, {352, 357}}},
    };
    for (const Case &c : cases) {
        img.fill(0);
        c.call(img, old);
        for (size_t i = 0; i < img.size(); ++i) {
            bool in = false;
            for (auto [a, b] : c.copied) in = in || (i >= a && i <= b);
            ASSERT_EQ(img[i], in ? 0xAA : 0x00) << c.name << " byte " << i;
        }
    }
}

TEST(OptionRomBytes, UnusedAreasOnly) {
    // Both images are 1 MiB. Sampling every 4 KiB covers the areas, and the three checks after the
    // loop pin the exact edges: 0x40000-0x7FFFF and 0xC0000 onward are copied, the rest is not.
    std::vector<uint8_t> old(0x100000, 0xAA), img(0x100000, 0);
    ASSERT_EQ(PreserveOptionROMUnusedData(img, old), 0);
    for (size_t i = 0; i < img.size(); i += 0x1000) {
        bool in = (i >= 0x40000 && i < 0x80000) || (i >= 0xC0000);
        ASSERT_EQ(img[i], in ? 0xAA : 0) << i;
    }
    EXPECT_EQ(img[0x3FFFF], 0);
    EXPECT_EQ(img[0x7FFFF], 0xAA);
    EXPECT_EQ(img[0x80000], 0);
    // Shorter images than the areas reach are refused, nothing copied.
    std::vector<uint8_t> shortImg(0xFFFFF, 0);
    EXPECT_EQ(PreserveOptionROMUnusedData(shortImg, old), -1);
    // A 512 KiB old image is refused too, even though the new image is full size.
    EXPECT_EQ(PreserveOptionROMUnusedData(img, std::vector<uint8_t>(0x80000, 0xAA)), -1);
    EXPECT_TRUE(std::all_of(shortImg.begin(), shortImg.end(), [](uint8_t b) { return b == 0; }));
}

}  // namespace
