// Single boot images: the BIOS checksum, the exact bytes the BIOS patchers
// write, the BIOS check on standard and common images, and the EFI and FCode
// patchers and checks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/src/image/bios.h"
#include "common/src/image/efi.h"
#include "common/src/image/fcode.h"
#include "image_fixtures.h"
#include "tests/src/log_capture.h"

namespace {

using namespace imgtest;

// Builds a ROM image of the given kind, device and number of 512-byte blocks from the shared rom()
// settings.
Bytes image(RomKind kind, uint16_t device = 0x7520, uint16_t blocks = 2) {
    return dvsim::build_rom_image(rom(kind, device, blocks), true);
}

// ---------------------------------------------------------------------------
// Checksum

TEST(BiosChecksum, WholeImageSumsToZero) {
    // One block: the byte before the checksum holds code and is summed too.
    Bytes b = image(RomKind::Bios, 0x7520, 1);
    // Byte 511 is cleared, so the stored sum is wrong before the call. The nonzero byte 510 must
    // be included in the value that is written.
    b[510] = 0x77;
    b[511] = 0;
    // Called with false, ComputeChecksum only checks the sum, and the cleared byte makes it fail.
    // Called with true, it stores the checksum and succeeds.
    EXPECT_FALSE(ComputeChecksum(false, b, 0));
    EXPECT_TRUE(ComputeChecksum(true, b, 0));
    EXPECT_TRUE(dvsim::rom_sums_to_zero(b.data(), 512));
    EXPECT_TRUE(bios_checksum_holds(b, 0));
    // Changing any summed byte breaks the sum again.
    b[510] ^= 1;
    EXPECT_FALSE(bios_checksum_holds(b, 0));

    // With the byte before the last 0, the value is the one that leaves it out.
    Bytes z = image(RomKind::Bios, 0x7520, 1);
    // Example: if bytes 0 to 509 sum to 0x1A3, partial is 0xA3 and byte 511 must be 0x100 - 0xA3 =
    // 0x5D.
    z[510] = 0;
    ASSERT_TRUE(ComputeChecksum(true, z, 0));
    uint8_t partial = 0;
    for (size_t i = 0; i < 510; ++i) partial = static_cast<uint8_t>(partial + z[i]);
    EXPECT_EQ(z[511], static_cast<uint8_t>(0x100 - partial));
}

// Each case writes the 0x55 0xAA signature and a size byte counted in 512-byte blocks. Size 3
// needs 1536 bytes but only 1024 exist. Size 0x80 gives exactly 0x10000 bytes, so the byte is read
// unsigned.
TEST(BiosChecksum, SizeByteEdges) {
    struct Case {
        const char *name;
        uint8_t size_byte;
        size_t buffer, offset;
        bool ok;
    };
    const Case cases[] = {
        {"size byte 0: nothing to sum", 0, 1024, 0, false},
        {"one block past the buffer", 3, 1024, 0, false},
        {"image at an offset", 2, 2048, 1024, true},
        {"offset past the buffer", 2, 1024, 4096, false},
        {"0x80 blocks read unsigned (64 KiB)", 0x80, 0x10000, 0, true},
    };
    for (const Case &c : cases) {
        Bytes b(c.buffer, 0x11);
        // When fewer than three bytes remain at the offset, no header is written and the call sees
        // only the 0x11 fill.
        if (c.offset + 3 <= b.size()) {
            b[c.offset] = 0x55;
            b[c.offset + 1] = 0xAA;
            b[c.offset + 2] = c.size_byte;
        }
        const Bytes before = b;
        EXPECT_EQ(ComputeChecksum(true, b, c.offset), c.ok) << c.name;
        // A call that fails must not store a checksum into the buffer.
        if (!c.ok) {
            EXPECT_EQ(b, before) << c.name << ": nothing stored";
        }
    }
    // 256 blocks make 128 KiB, which exceeds the 0x10000 limit. 255 blocks make 130560 bytes,
    // which fits under 0x20000.
    Bytes b = image(RomKind::Bios, 0x7520, 256);
    EXPECT_FALSE(isBIOSImage(b, 0x10000, 0));
    b[2] = 0;  // 256 blocks do not fit the size byte
    EXPECT_FALSE(isBIOSImage(b, 0x20000, 0));
    Bytes k = image(RomKind::Bios, 0x7520, 255);
    EXPECT_TRUE(isBIOSImage(k, 0x20000, 0));
}

// ---------------------------------------------------------------------------
// BIOS patchers

// Bytes the BIOS patcher may write; everything else stays.
bool patched_byte(size_t i) {
    // Bytes 9 to 12 hold the four device digits, 0x14 the type code, 0x20 and 0x2A two 16-bit IDs,
    // and 0x44 to 0x56 the 19-byte model area, as the tests below check.
    return (i >= 9 && i <= 12) || i == 0x14 || i == 0x20 || i == 0x21 || i == 0x2A || i == 0x2B ||
           (i >= 0x44 && i <= 0x56);
}

TEST(BiosPatch, UpdateImageWritesExactlyItsFields) {
    Bytes b = image(RomKind::CommonBios, 0x7520);
    const Bytes before = b;
    // From "TRC7531" the four digits go to byte 9, the device ID 0x7531 to 0x2A and type code 0x51
    // to 0x14.
    ASSERT_EQ(UpdateImage(0xBEEF, 0x1077, b, "LPe31002", "TRC7531", 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[9]), 4), "7531");
    EXPECT_EQ(b[0x14], 0x51);
    EXPECT_EQ(le16(b, 0x20), 0x1077);
    EXPECT_EQ(le16(b, 0x2A), 0x7531);
    std::string model(reinterpret_cast<char *>(&b[0x44]), 19);
    // "LPe31002" is 8 characters, followed by one space and then 10 zero bytes to the end of the
    // area.
    EXPECT_EQ(model, std::string("LPe31002 ") + std::string(10, '\0'));
    for (size_t i = 0; i < b.size(); ++i)
        if (!patched_byte(i)) {
            // ASSERT stops at the first changed byte so it is not reported many times over.
            ASSERT_EQ(b[i], before[i]) << "byte " << i;
        }
}

TEST(BiosPatch, ModelTextEdgesAndUnknownDevices) {
    struct Case {
        const char *name;
        const char *model;
        const char *device_string;
        int result;
        std::string area;  // 0x44 to 0x56
    };
    // The area takes at most 17 characters and a space, so byte 0x56 stays 0 even for longer text.
    const std::string seventeen = "ABCDEFGHIJKLMNOPQ";
    const Case cases[] = {
        {"17 characters: space at 0x55, 0x56 stays 0", "ABCDEFGHIJKLMNOPQ", "TRC7520", 0, seventeen + " " + '\0'},
        {"longer text is cut at 17", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "TRC7520", 0, seventeen + " " + '\0'},
        {"no model: a lone space", nullptr, "TRC7520", 0, " " + std::string(18, '\0')},
        {"device string unknown", "M", "TRC7001", 9, "M " + std::string(17, '\0')},
    };
    for (const Case &c : cases) {
        Bytes b = image(RomKind::CommonBios, 0x7520);
        const Bytes before = b;
        EXPECT_EQ(UpdateImage(0, 0x10DF, b, c.model, c.device_string, 0), c.result) << c.name;
        EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[0x44]), 19), c.area) << c.name;
        EXPECT_EQ(le16(b, 0x20), 0x10DF) << c.name;
        // An unknown device string returns 9 but still writes some fields.
        if (c.result == 9) {
            // Model, digits and vendor written; type code and device ID untouched.
            EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[9]), 4), "7001");
            EXPECT_EQ(b[0x14], before[0x14]);
            EXPECT_EQ(le16(b, 0x2A), le16(before, 0x2A));
        }
    }
    // Bytes that end before the model area are not written at all.
    Bytes shortb(0x50, 0);
    const Bytes before = shortb;
    EXPECT_EQ(UpdateImage(0, 0x10DF, shortb, "M", "TRC7520", 0), 9);
    EXPECT_EQ(shortb, before);
}

TEST(BiosPatch, IscsiTablesAndTheirMisses) {
    struct Case {
        const char *device_string;
        int result;
        uint16_t device_id;  // 0: left as it was
        uint8_t type_code;   // 0: left as it was
    };
    // TRC8310 gets both the device ID and the type code. TRC8410 gets the device ID, keeps the
    // type code and returns 9. TRC7520 gets neither. The model is written in all three cases.
    for (Case c : {Case{"TRC8310", 0, 0x8030, 0x93}, Case{"TRC8410", 9, 0x8040, 0}, Case{"TRC7520", 9, 0, 0}}) {
        Bytes b = image(RomKind::CommonBios, 0x7520);
        const Bytes before = b;
        EXPECT_EQ(UpdateiSCSIImage(0, 0x1077, b, "M", c.device_string, 0), c.result) << c.device_string;
        EXPECT_EQ(le16(b, 0x2A), c.device_id ? c.device_id : le16(before, 0x2A)) << c.device_string;
        EXPECT_EQ(b[0x14], c.type_code ? c.type_code : before[0x14]) << c.device_string;
        EXPECT_EQ(b[0x44], 'M') << c.device_string;
    }
}

// ---------------------------------------------------------------------------
// BIOS check

TEST(BiosValidate, StandardAndCommonImages) {
    struct Case {
        const char *name;
        RomKind kind;
        const char *hw_in_image;
        uint8_t type_code;
        bool break_checksum;
        const char *adapter;
        int want;
    };
    // Standard images compare the four digits first: a mismatch returns 10 without looking at the
    // checksum, while a match returns 0 even when the checksum is bad. Common images judge the
    // type code by the adapter's group, and a bad checksum under an allowed code gives 12.
    const Case cases[] = {
        {"standard, digits differ: checksum not looked at", RomKind::Bios, "7521", 0x50, true, "7520", 10},
        {"standard, digits match, bad checksum", RomKind::Bios, "7520", 0x50, true, "7520", 0},
        {"common, allowed code", RomKind::CommonBios, "xxxx", 0x51, false, "7531", 0},
        {"common, allowed code, bad checksum", RomKind::CommonBios, "xxxx", 0x51, true, "7531", 12},
        {"common, code outside the allowed set", RomKind::CommonBios, "xxxx", 0x50, false, "7531", 10},
        {"common, forbidden code", RomKind::CommonBios, "xxxx", 0x51, false, "7520", 10},
        {"common, group without a rule", RomKind::CommonBios, "xxxx", 0x00, false, "8110", 0},
        {"common, exact five-character group", RomKind::CommonBios, "xxxx", 0x21, false, "7381s", 0},
        {"common, hardware type in no group", RomKind::CommonBios, "xxxx", 0x50, false, "9999", 10},
    };
    for (const Case &c : cases) {
        RomImage r = rom(c.kind, 0x7520);
        r.hw_type = c.hw_in_image;
        r.type_code = c.type_code;
        r.bad_checksum = c.break_checksum;
        // Each case starts from a fresh image that carries its own hardware text, type code and
        // optional broken checksum.
        Bytes b = dvsim::build_rom_image(r, true);
        EXPECT_EQ(Validate(b, c.adapter, 0), c.want) << c.name;
    }
}

// ---------------------------------------------------------------------------
// EFI and FCode

TEST(EfiFcode, CommonDevicesByTheirFirstFourCharacters) {
    // Only the first four characters count, so the trailing 's' of "7460s" is ignored. Shorter or
    // null strings are rejected. The image is empty in each call.
    EXPECT_TRUE(isCommonEFIImage({}, "7460"));
    EXPECT_TRUE(isCommonEFIImage({}, "7460s"));
    EXPECT_FALSE(isCommonEFIImage({}, "7250"));
    EXPECT_TRUE(isCommonFCodeImage({}, "7250"));
    EXPECT_FALSE(isCommonFCodeImage({}, "74"));
    EXPECT_FALSE(isCommonFCodeImage({}, nullptr));
}

TEST(EfiFcode, EfiCheckAndPatch) {
    Bytes b = image(RomKind::Efi, 0x1234);
    EXPECT_EQ(ValidateEFI(b, "7520", 0), 0);
    Bytes before = b;
    // An unknown device string returns 9 and leaves the image unchanged. TRC780A writes 0x780A
    // little-endian six bytes past 0x1C.
    EXPECT_EQ(UpdateImageEFI(0, 0, b, "TRC7001", 0), 9);
    EXPECT_EQ(b, before);
    EXPECT_EQ(UpdateImageEFI(0, 0, b, "TRC780A", 0), 0);
    EXPECT_EQ(b[0x1C + 7], 0x78);
    EXPECT_EQ(b[0x1C + 6], 0x0A);
    b[6] = 0;
    before = b;
    // With its first byte cleared the image is rejected with 23, and so is a 10-byte buffer.
    b[0] = 0;
    EXPECT_EQ(ValidateEFI(b, "7520", 0), 23);
    EXPECT_EQ(ValidateEFI(Bytes(10, 0x55), "7520", 0), 23);
}

TEST(EfiFcode, FcodePatchKeepsAnAlternateId) {
    struct Case {
        const char *device_string;
        uint16_t in_image;
        int result;
        uint16_t after;
    };
    // For TRC7240, an image ID of 0x7640 is kept but 0x7241 is rewritten to 0x7240. TRC7520
    // overwrites 0x7640. TRC8411 returns 9 and leaves 0x1111 as it was.
    for (Case c : {Case{"TRC7240", 0x7640, 0, 0x7640}, Case{"TRC7240", 0x7241, 0, 0x7240},
                   Case{"TRC7520", 0x7640, 0, 0x7520}, Case{"TRC8411", 0x1111, 9, 0x1111}}) {
        Bytes b = image(RomKind::FCode, c.in_image);
        EXPECT_EQ(updateImageFCode(0, 0, b, c.device_string, 0), c.result) << c.device_string;
        EXPECT_EQ(le16(b, 0x1C + 6), c.after) << c.device_string << " " << c.in_image;
    }
}

TEST(EfiFcode, FcodeCheckFirstRowAndSecondDigit) {
    struct Case {
        const char *hw;
        uint16_t in_image;
        int want;
    };
    // A hardware type is matched against its row by its first two characters. Without a row, only
    // the second digit is compared, without regard to case.
    const Case cases[] = {
        {"7520", 0x7520, 0},  // exact row "75"
        {"7520", 0x7521, 11},
        {"7240", 0x7640, 0},  // alternate row, the alternate ID
        {"7240", 0x7241, 0},  // alternate row, else the second digit
        {"7240", 0x7340, 11},
        {"9A12", 0x9A12, 0},  // no row: second digit, a letter
        {"9a12", 0x1A00, 0},  // compared without regard to case
        {"9A12", 0x9B12, 11},
    };
    for (const Case &c : cases)
        EXPECT_EQ(validateFCode(image(RomKind::FCode, c.in_image), c.hw, 0, 0), c.want) << c.hw << " " << c.in_image;
    Bytes b = image(RomKind::FCode, 0x7520);
    // A cleared byte 1 gives 23 when the third argument is 0, but 11 when it is 1.
    b[1] = 0;
    EXPECT_EQ(validateFCode(b, "7520", 0, 0), 23);
    EXPECT_EQ(validateFCode(b, "7520", 1, 0), 11);  // the SBUS form finds nothing to compare
}

}  // namespace
