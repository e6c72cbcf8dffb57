// The template parser: payload lookup, the line grammar through both twins,
// bit packing, and the compile loop over files written by the fixture writer.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/src/templates/tmpldata.h"
#include "sim/imgbuild_tmpl.h"
#include "tests/src/log_capture.h"
#include "tests/tmp_workdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts the entries of /proc/self/fd, which includes the iterator's own directory descriptor.
// Because both counts in a row are taken the same way, before and after can be compared.
size_t open_descriptors() {
    size_t n = 0;
    for (const auto &e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

class TemplateFiles : public testing::Test {
protected:
    // Points the config path at the temporary directory, with a trailing slash, and keeps the
    // previous path so TearDown can restore it.
    void SetUp() override {
        prev_ = OSSGetConfigPath();
        OSSSetConfigPath((dir.path() + "/").c_str());
    }
    void TearDown() override { OSSSetConfigPath(prev_.c_str()); }
    // Writes the text to a file in the temporary directory and returns that file's full path.
    std::string write(const std::string &name, const std::string &text) {
        ostreamed(dir.file(name), text);
        return dir.file(name);
    }
    static void ostreamed(const std::string &path, const std::string &text) {
        // Binary mode writes CRLF and NUL bytes exactly as given in the text.
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Compiles with no row rule over `image`.
    int32_t compile(const std::string &text, Bytes &image, tmpl_compile_out *out = nullptr, uint32_t probe = 0) {
        tmpl_compile_in in;
        // Every call rewrites t.dat, so each compile reads only its own text.
        const std::string path = write("t.dat", text);
        in.path = path.c_str();
        in.probe_size = probe;
        return tmpl_compile(in, image, nullptr, out);
    }

    testsupport::TmpWorkDir dir;
    std::string prev_;
};

TEST_F(TemplateFiles, PayloadLookupBuildsTheVendorFirstPathAndNeverOpensACutOne) {
    // Filled with 'x' so the bytes after the written path show any missing terminator.
    char path[260];
    std::memset(path, 'x', sizeof path);
    // Device ID first in the call, vendor first in the folder.
    EXPECT_EQ(FindMatchingPayloadFile("ZjhFWA.dat", path, sizeof path, 0x171, 0xc3d5), 0);
    // The doubled slash comes from the config path's trailing slash. The folder name is 'x', the
    // vendor as four uppercase hex digits, 'x', then the device, with 0x171 padded to 0171.
    EXPECT_EQ(std::string(path), dir.path() + "//xC3D5x0171/ZjhFWA.dat");
    dvsim::write_payload_template(dir.path(), 0xC3D5, 0x0171, "ZjhFWA.dat", "x");
    EXPECT_EQ(FindMatchingPayloadFile("ZjhFWA.dat", path, sizeof path, 0x171, 0xc3d5), 1);
    EXPECT_EQ(FindMatchingPayloadFile(nullptr, path, sizeof path, 0x171, 0xc3d5), 0);
    // A buffer one byte short would name "ZjhFWA.da"; that file exists too.
    dvsim::write_payload_template(dir.path(), 0xC3D5, 0x0171, "ZjhFWA.da", "x");
    // One byte less than the path plus its terminator. The lookup returns 0 rather than opening
    // the cut name "ZjhFWA.da".
    const auto full = static_cast<uint32_t>(std::strlen(path));
    EXPECT_EQ(FindMatchingPayloadFile("ZjhFWA.dat", path, full, 0x171, 0xc3d5), 0);
}

// Each line through the three classifiers: the index after the bracket, the
// line types, and what the field readers take from it.
TEST(TemplateGrammar, LinesThroughBothTwins) {
    // The index is the position just after '['. "Major Version Number " is 21 characters, so the
    // bracket sits at 21 and the index is 22. The three words are the type flags read back from
    // each classifier.
    struct Case {
        const char *line;
        int32_t index;
        uint16_t bc, fw, bcfg;
        int32_t bc_width, fw_width; // -1: not a number field
    };
    // Any line of at most ten characters, counting its line end, is a comment whether or not it
    // holds '='. The two width readers agree except on decimal maxima: 4294967295 gives 32 and 31,
    // and 4294967296 gives 0 and 31.
    const Case cases[] = {
        {"   ; anything [0-FFh] = 1\n", 0, 1, 1, 1, -1, -1},
        {"short=1\n", 0, 1, 1, 1, -1, -1},
        {"ten chars\n", 0, 1, 1, 1, -1, -1},          // ten with the line end
        {"eleven char\n", 0, 0, 0, 0, -1, -1},        // a data line without a bracket
        {"Major Version Number [0-FFh] = 1\n", 22, 0x24, 0x4, 0x4, 8, 8},
        {"Checksum version [0-FFFFFFFFh] = 1\n", 18, 0x14, 0x24, 0x24, 32, 32},
        {"subsystem vendor id [0-FFFFh] = 0\n", 21, 0x1004, 0x44, 0x44, 16, 16},
        {"Signature [0-7] = 1\n", 11, 0x84, 0x104, 0x104, 3, 3},
        {"Serial Number [\"8\"] = \"ABCDEFGH\"\n", 15, 0x2, 0x12, 0x12, -1, -1},
        {"BB_SC_N enable [ 0 - 1 ] = 1\n", 17, 0x4, 0x4, 0x4004, 1, 1},
        {"BB_SC_N [0 - 1] = 1\n", 9, 0x4, 0x4, 0x14, 1, 1},
        {"No hyphen here [FFh] = 1\n", 16, 0x4, 0x4, 0x4, 0, 0},
        {"Maximum zero [0-0] = 0\n", 14, 0x4, 0x4, 0x4, 0, 0},
        {"Huge decimal [0-4294967295] = 1\n", 14, 0x4, 0x4, 0x4, 32, 31},
        {"Wrapped decimal [0-4294967296] = 1\n", 17, 0x4, 0x4, 0x4, 0, 31},
        {"Training Optical Local FEC Enable [0-1] = 1\n", 35, 0x4, 0x2004, 0x2004, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Three separate copies, because a classifier may rewrite its buffer in place, as the
        // leading-blank check below shows.
        char a[256], b[256], d[256];
        std::snprintf(a, sizeof a, "%s", c.line);
        std::snprintf(b, sizeof b, "%s", c.line);
        std::snprintf(d, sizeof d, "%s", c.line);
        // The classifier returns the index, and its type flags are read back afterward from shared
        // state through the getter.
        EXPECT_EQ(parseVarnoBoardConfigDataType(a), c.index);
        EXPECT_EQ(getBcDataType(), c.bc);
        EXPECT_EQ(parseFwAreaDataType(b), c.index);
        EXPECT_EQ(getFwAreaDataType(), c.fw);
        parseBcDataType(d);
        if (c.bc_width >= 0) {
            EXPECT_EQ(getBcDataNumSize(a, c.index), c.bc_width);
            EXPECT_EQ(getFwAreaDataNumSize(b, c.index), c.fw_width);
        }
    }
    // Leading spaces and the tab are stripped from the buffer in place.
    char leading[] = " \t Signature [0-FFh] = 1\n";
    parseFwAreaDataType(leading);
    EXPECT_STREQ(leading, "Signature [0-FFh] = 1\n");
    // The text between the third and fourth quote, only at its declared length.
    const char *text = "Name [\"4\"] = \"ABCD\" \"tail\"\n";
    uint8_t out[8] = {};
    // 6 is the index just past "Name [", and the declared length read from there is 4.
    EXPECT_EQ(getFwAreaDataCharSize(text, 6), 4);
    getFwAreaDataChar(text, 4, out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "ABCD");
    // At index 3, which lies before the bracket, the reader writes nothing, so the buffer keeps
    // its 9s.
    uint8_t none[4] = {9, 9, 9, 9};
    getBcDataChar(text, 3, none);
    EXPECT_EQ(none[0], 9);
    // A lookup that finds nothing returns -1; in "abcabc" the second 'b' is at position 4.
    EXPECT_EQ(GetIndex("abc", 'c', 3), -1);
    EXPECT_EQ(GetBcIndex("abcabc", 'b', 2), 4);
}

// Values as written: the bytes packed for an 16-bit field, or a refusal.
TEST(TemplateGrammar, ValuesAreHexadecimalAndFitTheirField) {
    struct Case {
        const char *line;
        int32_t width;
        int32_t bytes; // -1 refused
        uint16_t value;
    };
    // Blanks between hex digits join the digits, and a trailing 'h' is allowed. A word after the
    // value ends it, as in "12 xyz", yet a ';' note, a "0x" prefix, a non-hex letter, an oversized
    // value or an empty value is refused. Leading zeros beyond the width are accepted when the
    // value fits.
    const Case cases[] = {
        {"V [0-FFFFh] = 1234\n", 16, 2, 0x1234},
        {"V [0-FFFFh] = 12 34\n", 16, 2, 0x1234},
        {"V [0-FFFFh] = 1234h\n", 16, 2, 0x1234},
        {"V [0-FFFFh] =   abcd   \r\n", 16, 2, 0xABCD},
        {"V [0-FFFFh] = 12 xyz\n", 16, 2, 0x12},
        {"V [0-FFFFh] = 12 ; note\n", 16, -1, 0},
        {"V [0-FFFFh] = 0x12\n", 16, -1, 0},
        {"V [0-FFFFh] = 12G\n", 16, -1, 0},
        {"V [0-FFFFh] = 12345\n", 16, -1, 0},
        {"V [0-FFFFh] = \n", 16, -1, 0},
        {"V [0-FFFFh] = 000000001234\n", 16, 2, 0x1234},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(getFwAreaDataNumBufSize(c.line, c.width, 0, 0), c.bytes);
        EXPECT_EQ(getBcDataNumBufSize(c.line, c.width, 0, 0), c.bytes);
        if (c.bytes == 2) {
            uint8_t out[2];
            // Reads back the bytes packed by the size calls just made, low byte first.
            getFwAreaDataNum(out);
            EXPECT_EQ(out[0] | out[1] << 8, c.value);
        }
    }
    EXPECT_EQ(getFwAreaDataNumBufSize("V [0-FFFFFFFFh] = FFFFFFFF\n", 32, 0, 0), 4);
    // All-ones fills a 32-bit field; a null line is refused with -1.
    EXPECT_EQ(getFwAreaDataNumBufSize(nullptr, 8, 0, 0), -1);
}

TEST_F(TemplateFiles, PackingIsOneLittleEndianBitStream) {
    // Filled with 0xEE so any byte the compile does not write keeps that value.
    Bytes image(8, 0xEE);
    // Two 4-bit fields make one byte.
    ASSERT_EQ(compile("First nibble [0-Fh] = 1\nSecond nibble [0-Fh] = 2\n", image), 0);
    // The first field fills the low nibble: 1 | 2 << 4 = 0x21.
    EXPECT_EQ(image[0], 0x21);
    EXPECT_EQ(image[1], 0xEE);
    // A 12-bit field, then a 4-bit field completing its second byte.
    image.assign(8, 0xEE);
    ASSERT_EQ(compile("Twelve bits [0-FFFh] = ABC\nFour bits [0-Fh] = D\n", image), 0);
    // 0xABC puts 0xBC in byte 0 and A in the low nibble of byte 1. D fills the high nibble, giving
    // 0xDA.
    EXPECT_EQ(image[0], 0xBC);
    EXPECT_EQ(image[1], 0xDA);
    // Bits still held at the end are never written.
    image.assign(8, 0xEE);
    tmpl_compile_out out;
    // The 3 leftover bits never complete a byte, so byte 1 keeps 0xEE and out.end counts only the
    // one byte written.
    ASSERT_EQ(compile("A byte [0-FFh] = 11\nThree bits [0-7] = 5\n", image, &out), 0);
    EXPECT_EQ(image[0], 0x11);
    EXPECT_EQ(image[1], 0xEE);
    EXPECT_EQ(out.end, 1u);
    // A 32-bit field four bits into a byte keeps its top bits.
    image.assign(8, 0);
    ASSERT_EQ(compile("Nibble [0-Fh] = 1\nWord [0-FFFFFFFFh] = F2345678\nNibble [0-Fh] = 9\n", image), 0);
    // The word starts at bit 4. Byte 0 is 1 | 8 << 4 = 0x81, then 0x67, 0x45 and 0x23, and byte 4
    // is the word's top F plus 9 << 4 = 0x9F.
    EXPECT_EQ(Bytes(image.begin(), image.begin() + 5), (Bytes{0x81, 0x67, 0x45, 0x23, 0x9F}));
}

// Random widths and in-range values against a plain LSB-first bit writer.
TEST_F(TemplateFiles, PackerMatchesAPlainBitWriter) {
    // A fixed seed, so every run compiles the same 40 templates.
    std::mt19937 rng(1234);
    for (int round = 0; round < 40; ++round) {
        std::string text;
        std::vector<bool> bits;
        const int fields = 1 + static_cast<int>(rng() % 12);
        for (int f = 0; f < fields; ++f) {
            const uint32_t width = 1 + rng() % 32;
            const uint32_t max = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
            const uint32_t value = static_cast<uint32_t>(rng()) & max;
            char line[96];
            // Each field declares its maximum as its range, so the compiler derives the same width
            // the bit list below uses.
            std::snprintf(line, sizeof line, "Field %d [0-%Xh] = %X\n", f, max, value);
            text += line;
            for (uint32_t b = 0; b < width; ++b) bits.push_back((value >> b) & 1);
        }
        Bytes want(64, 0x5A);
        // Only whole bytes are expected to change; a trailing partial byte keeps 0x5A, because
        // held bits are never written. At most 12 fields of 32 bits make 48 bytes, which fits in
        // 64.
        for (size_t byte = 0; byte < bits.size() / 8; ++byte) {
            uint8_t v = 0;
            for (int b = 0; b < 8; ++b) v |= static_cast<uint8_t>(bits[byte * 8 + b] << b);
            want[byte] = v;
        }
        Bytes image(64, 0x5A);
        ASSERT_EQ(compile(text, image), 0) << text;
        EXPECT_EQ(image, want) << text;
    }
}

// Statuses of the loop, one file each; the descriptor count never grows.
TEST_F(TemplateFiles, CompileLoopStatusesAndDescriptors) {
    std::filesystem::create_directory(dir.file("adir"));
    struct Case {
        const char *what;
        std::string text; // written to t.dat unless `path` is set
        const char *path;
        int32_t status;
        const char *error; // the error line's reason
        Bytes want = {};   // the 8-byte image after a compile that passed (default: 7, then untouched)
    };
    // The long line is far over 99 characters and is refused. A comment of 301 characters is
    // skipped whatever its length.
    const std::string long_line = "Long value [0-FFh] = " + std::string(129, '0') + "1";
    const std::string long_comment = ";" + std::string(300, 'c');
    // The region is 8 bytes, so a 4-byte word, a 3-byte field and a byte end exactly at its end. A
    // 12-bit field there writes 0xBC into byte 7 and holds its top 4 bits. Completing those bits,
    // or adding 2 or 5 more bytes, is refused at that line.
    const Case cases[] = {
        {"fine", "; c\nByte [0-FFh] = 7\n", nullptr, 0, nullptr},
        {"a long comment is skipped", long_comment + "\nByte [0-FFh] = 7\n", nullptr, 0, nullptr},
        {"CRLF", "Byte [0-FFh] = 7\r\n", nullptr, 0, nullptr},
        {"absent", "", "missing.dat", 1, ":0: cannot be opened"},
        {"a directory", "", "adir", 2, ":0: not a plain file"},
        {"empty", "", nullptr, 13, ":0: the file is empty"},
        {"binary bytes", std::string("Byte [0-FFh] = 7\n\x01\x02\x03\n", 21), nullptr, 15, ":2: binary byte"},
        {"a NUL", std::string("Byte [0-FFh] = 7\0 0\n", 20), nullptr, 15, ":1: NUL byte"},
        {"a 150-character data line", long_line + "\n", nullptr, 15, ":1: line longer than 99"},
        {"no value", "; c\nByte [0-FFh] =   \n", nullptr, 15, ":2: number field without a value"},
        {"no bits", "Zero [0-0] = 0\n", nullptr, 15, ":1: number field declares no bits"},
        {"past the region", "Word [0-FFFFFFFFh] = 1\nWord [0-FFFFFFFFh] = 1\nWord [0-FFFFFFFFh] = 1\n", nullptr, 15,
         ":3: field past the end"},
        {"char field too long", "Text [\"600\"] = \"x\"\n", nullptr, 15, ":1: character field longer"},
        // The region's last byte is the last one a field may write.
        {"number field ending at the region's end", "Word [0-FFFFFFFFh] = 4030201\nThree [0-FFFFFFh] = 70605\nByte [0-FFh] = 8\n",
         nullptr, 0, nullptr, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"number field one byte past the region", "Word [0-FFFFFFFFh] = 1\nThree [0-FFFFFFh] = 1\nTwo [0-FFFFh] = 1\n",
         nullptr, 15, ":3: field past the end"},
        {"bits held back past the region are never written",
         "Word [0-FFFFFFFFh] = 4030201\nThree [0-FFFFFFh] = 70605\nTwelve [0-FFFh] = ABC\n", nullptr, 0, nullptr,
         {1, 2, 3, 4, 5, 6, 7, 0xBC}},
        {"bits held back, completed past the region",
         "Word [0-FFFFFFFFh] = 1\nThree [0-FFFFFFh] = 1\nTwelve [0-FFFh] = ABC\nFour [0-Fh] = 1\n", nullptr, 15,
         ":4: field past the end"},
        {"character field ending at the region's end", "Word [0-FFFFFFFFh] = 4030201\nText [\"4\"] = \"ABCD\"\n", nullptr, 0,
         nullptr, {1, 2, 3, 4, 'A', 'B', 'C', 'D'}},
        {"character field one byte past the region", "Word [0-FFFFFFFFh] = 1\nText [\"5\"] = \"ABCDE\"\n", nullptr, 15,
         ":2: field past the end"},
        // A row that lost its opening bracket would move every later field.
        {"data row without its opening bracket", "Byte [0-FFh] = 7\nLength 0-FFFFFFFFh] = 4F\nByte [0-FFh] = 8\n", nullptr,
         15, ":2: data line without its opening bracket"},
        {"title line without a value is skipped", "Byte [0-FFh] = 7\nFirmware preload table of the board\n", nullptr, 0,
         nullptr},
        {"a line of at most ten characters is a comment, = or not", "   x] = 4F\nByte [0-FFh] = 7\n", nullptr, 0, nullptr},
        // A bare value lost its name and brackets, however short its line.
        {"a line that begins with =", "Byte [0-FFh] = 7\n= 4F\nByte [0-FFh] = 8\n", nullptr, 15,
         ":2: data line without its opening bracket"},
        {"a line that begins with = after blanks", "Byte [0-FFh] = 7\n\t =4F\n", nullptr, 15,
         ":2: data line without its opening bracket"},
        // A checksum starts a word, not merely a byte (the byte-offset cases are
        // every compiler's, in the board config tests).
        {"checksum row half a byte into a word", "Nibble [0-Fh] = 7\nChecksum [0-FFFFFFFFh] = 0\n", nullptr, 15,
         ":2: checksum row not on a word boundary"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = open_descriptors();
        LogCapture log(false);
        // The region is the first 8 bytes; the rest shows a write past it.
        Bytes backing(12, 0xEE);
        const std::span<uint8_t> image(backing.data(), 8);
        tmpl_compile_in in;
        const std::string path = c.path ? dir.file(c.path) : write("t.dat", c.text);
        in.path = path.c_str();
        // Each file is compiled with probe size 0 and again with 8, and both must give the row's
        // status.
        for (uint32_t probe : {0u, 8u}) {
            in.probe_size = probe;
            EXPECT_EQ(tmpl_compile(in, image, nullptr, nullptr), c.status) << "probe " << probe;
        }
        if (c.error) {
            // The error line is the file path, a colon, the line number and the reason.
            EXPECT_TRUE(log.has(path + c.error)) << log.text();
        } else if (!c.want.empty()) {
            EXPECT_EQ(Bytes(image.begin(), image.end()), c.want);
        } else {
            // The compile writes 7 into byte 0 and leaves byte 1 as it was, so it does not clear
            // the region first.
            EXPECT_EQ(image[0], 7);
            EXPECT_EQ(image[1], 0xEE); // never cleared
        }
        EXPECT_EQ(Bytes(backing.begin() + 8, backing.end()), Bytes(4, 0xEE));
        // The count must be unchanged after every row, so each path, failures included, closes
        // what it opened.
        EXPECT_EQ(open_descriptors(), before);
    }
}

// The checksum is the negated 32-bit word sum, so storing it makes the whole sum zero.
TEST(TemplateChecksum, WordSumIsZeroAfterStoring) {
    Bytes b = {1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint32_t c = Compute32BitsChecksum(b.data(), 12);
    // The words are 1, 0 and 0xFFFFFFFF, which sum to 0 after wrapping, so the checksum is 0.
    EXPECT_EQ(c, 0u);  // 1 + 0xFFFFFFFF wraps to 0
    b[8] = 2;
    // The third word becomes 0xFFFFFF02, the sum 0xFFFFFF03, and its negation 0xFD.
    EXPECT_EQ(Compute32BitsChecksum(b.data(), 12), ~(1u + 0xFFFFFF02u) + 1);
    // A null buffer or a zero length gives 0.
    EXPECT_EQ(Compute32BitsChecksum(nullptr, 4), 0u);
    EXPECT_EQ(Compute32BitsChecksum(b.data(), 0), 0u);
}

TEST(TemplateSignatures, EachTestKnowsItsOwnValue) {
    struct Case {
        int32_t (*test)(uint32_t);
        uint32_t value;
    };
    const Case cases[] = {
        {isPEPBoardConfigImage, 0x5F4C545F},      {isFirmwarePreloadFCImage, 0xCABA3821},
        {isFirmwarePreloadFCoEImage, 0xCABA4821}, {isVarnoFirmwarePreloadImage, 0xCABA8030},
        {isTolvaFirmwarePreloadImage, 0x56454B54}, {isGreskFirmwarePreloadImage, 0x4752534A},
        {isSerdesImage, 0x5343465A},              {isTolvaSerdesImage, 0x27534C55},
        {isGreskSerdesImage, 0x28534C55},         {isVarnoFJTableImage, 0x464A5400},
    };
    // Each test accepts only its own value; flipping the lowest bit makes it return 0.
    for (const Case &c : cases) {
        EXPECT_EQ(c.test(c.value), 1);
        EXPECT_EQ(c.test(c.value ^ 1), 0);
    }
}

TEST(TemplateBuffers, AllocatedPerUseAndReleased) {
    // The file buffer is absent until allocated, records its size, and is null again once freed.
    EXPECT_EQ(GetOptionRomBufferReadFromFile(), nullptr);
    ASSERT_NE(AllocOptionRomBufferReadFromFile(16), nullptr);
    EXPECT_EQ(OptionRomBufferReadFromFileSize(), 16u);
    FreeOptionRomBufferReadFromFile();
    EXPECT_EQ(GetOptionRomBufferReadFromFile(), nullptr);
    ASSERT_NE(AllocOptionRomRegionBuffer(8), nullptr);
    FreeOptionRomRegionBuffer();
    // Freeing the region buffer twice leaves it null.
    FreeOptionRomRegionBuffer();
    EXPECT_EQ(GetOptionRomRegionBuffer(), nullptr);
}

} // namespace
