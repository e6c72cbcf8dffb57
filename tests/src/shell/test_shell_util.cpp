// The shell's text, number, checksum and file routines at their edges.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/core_runtime.h"
#include "common/src/shell/shellutil.h"
#include "tests/core/core_test_support.h"

namespace {

// Streaming a null char pointer is undefined, so failure messages print "(null)" instead.
std::string s(const char *p) { return p ? p : "(null)"; }

TEST(ShellText, SearchLowerAndExtension) {
    char board[] = "Board Config";
    // With a third argument of 0 the search ignores case, and with 1 it matches case exactly; a
    // hit points into the searched buffer, here six characters in.
    EXPECT_EQ(strnistr(board, "CONFIG", 0), board + 6);
    EXPECT_EQ(strnistr(board, "CONFIG", 1), nullptr);
    EXPECT_EQ(strnistr(board, "Config", 1), board + 6);
    EXPECT_EQ(strnistr(nullptr, "x", 0), nullptr);
    // Only the first 255 characters take part in the case-free search.
    std::string longer = std::string(260, 'a') + "ZZ";
    // "ZZ" starts at index 260, past the case-free window, yet the exact search with 1 still finds
    // it, so the limit binds only the case-free mode.
    EXPECT_EQ(strnistr(longer.data(), "zz", 0), nullptr);
    EXPECT_NE(strnistr(longer.data(), "ZZ", 1), nullptr);

    char mixed[] = "AbC-9";
    // Both lower-casers change the buffer in place and return it.
    EXPECT_STREQ(strtolower(mixed), "abc-9");
    char mixed2[] = "XyZ";
    EXPECT_STREQ(strtolwr(mixed2), "xyz");

    // A match that ignores case gives 0; two empty texts give -1, not a match.
    EXPECT_EQ(CheckFileExtension("BIN", "bin"), 0);
    EXPECT_EQ(CheckFileExtension("", ""), -1);
    char ext[32] = "old";
    // The extension is the text after the last dot; with no dot the result is null and ext is
    // emptied, not left as "old".
    EXPECT_STREQ(GetFileExtension("a.b.bin", ext), "bin");
    EXPECT_EQ(GetFileExtension("noext", ext), nullptr);
    EXPECT_STREQ(ext, "");
}

TEST(ShellText, CleaningAndTrimming) {
    struct Case {
        int (*fn)(const char *, char *);
        const char *in;
        int want_rc;
        const char *want;  // null: output untouched
    };
    // CleanStr returns the kept length, for example 6 for "9.0100" after the leading blank and the
    // bytes 0x01 and 0x7F are dropped, while inner blanks and tabs survive; the other routines
    // return 0 or -1. CleanStr3 keeps "2.10" out of " v2.10 (x)", CleanDeviceStr drops the blank,
    // '_' and '!', and StripEndWhiteSpace removes inner blanks too. Empty input writes nothing.
    const Case cases[] = {
        {CleanStr, " 9.01\x01\x7f" "00", 6, "9.0100"},
        {CleanStr, "", 0, nullptr},
        {CleanStr, "a b\tc", 5, "a b\tc"},
        {CleanStr2, "\tv1", 0, "v1"},
        {CleanStr2, "", -1, nullptr},
        {CleanStr3, " v2.10 (x)", 0, "2.10"},
        {CleanStr3, "", -1, nullptr},
        {CleanDeviceStr, " TRC(7380)/a-b_c.d!", 0, "TRC(7380)/a-bc.d"},
        {CleanDeviceStr, "", -1, nullptr},
        {StripEndWhiteSpace, " A B\t", 0, "AB"},
        {StripEndWhiteSpace, "", -1, nullptr},
    };
    for (const Case &c : cases) {
        char out[64];
        // The '#' fill tells a refusal that writes nothing apart from a routine that writes an
        // empty string.
        std::memset(out, '#', sizeof out);
        out[63] = '\0';
        EXPECT_EQ(c.fn(c.in, out), c.want_rc) << c.in;
        if (c.want)
            EXPECT_STREQ(out, c.want) << c.in;
        else
            EXPECT_EQ(out[0], '#') << c.in;
    }

    char t[] = "  name.bin  ";
    // Trim cuts both ends and leaves an all-blank text empty; LTrim cuts only the left side; a
    // null pointer is accepted and nothing happens.
    Trim(t);
    EXPECT_STREQ(t, "name.bin");
    char blanks[] = " \t  ";
    Trim(blanks);
    EXPECT_STREQ(blanks, "");
    char l[] = "\t x ";
    LTrim(l);
    EXPECT_STREQ(l, "x ");
    Trim(nullptr);
}

TEST(ShellText, SubstringsKeepTheirPreviousResultOnRefusal) {
    // The substring is a fresh allocation, released with CoreFree; a start past the end or a
    // length running past it yields null.
    char *p = substring("abcdef", 2, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "cde");
    CoreFree(p);
    EXPECT_EQ(substring("abc", 4, 0), nullptr);
    EXPECT_EQ(substring("abc", 2, 2), nullptr);
    EXPECT_EQ(substring("abc", 0xFFFFFFFFu, 2), nullptr);  // no wrap of begin + len

    // A refused left, right or mid returns its previous result rather than null: right("abc", 4)
    // still reads "ef", and mid past the end or on null still reads "bcd". Only left with 1024
    // gives null.
    EXPECT_STREQ(left("abcdef", 2), "ab");
    EXPECT_STREQ(left("abc", 5), "ab");  // refused: the previous result
    EXPECT_EQ(left("abc", 1024), nullptr);
    EXPECT_STREQ(right("abcdef", 2), "ef");
    EXPECT_STREQ(right("abc", 4), "ef");
    EXPECT_STREQ(mid("abcdef", 1, 3), "bcd");
    EXPECT_STREQ(mid("abcdef", 5, 3), "bcd");
    EXPECT_STREQ(mid(nullptr, 0, 1), "bcd");
}

TEST(ShellNumbers, WwnAndPortIdParsers) {
    // Each accepted form gives the same eight bytes, with upper- or lowercase hex digits.
    const uint8_t want[8] = {0x21, 0x00, 0x00, 0x24, 0xff, 0x00, 0x00, 0x01};
    for (const char *text : {"21000024ff000001", "21:00:00:24:ff:00:00:01", "21-00-00-24-FF-00-00-01",
                             "21.00.00.24.ff.00.00.01"}) {
        uint8_t got[8] = {};
        EXPECT_EQ(WWNatoi(text, got), 0) << text;
        EXPECT_EQ(std::memcmp(got, want, 8), 0) << text;
    }
    struct Bad {
        const char *text;
        int written;  // bytes written before the failure
    };
    // Bytes are stored as each pair is read, so a failure keeps the earlier ones:
    // "2100002xff000001" keeps 21 00 00 and stops at "2x", and "21/00..." has already stored 0x21
    // before its separator is checked. A text of 15 or 17 characters is refused before any byte is
    // stored.
    const Bad bad[] = {
        {"21/00:00:24:ff:00:00:01", 1},  // separator at position 3
        {"21:00:00:24/ff:00:00:01", 4},  // separator at position 12
        {"21:00:0g:24:ff:00:00:01", 2},
        {"21000024ff00000", 0},           // 15 characters
        {"21000024ff0000011", 0},         // 17 characters
        {"2100002xff000001", 3},
    };
    for (const Bad &b : bad) {
        uint8_t got[8];
        // The 0xEE fill shows exactly which bytes were written.
        std::memset(got, 0xEE, sizeof got);
        EXPECT_EQ(WWNatoi(b.text, got), -1) << b.text;
        for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i], i < b.written ? want[i] : 0xEE) << b.text << " byte " << i;
    }

    uint8_t id[3] = {};
    // Six hex digits give three bytes, either run together or split by '-'; ':' separators, five
    // digits, a bad digit or empty text give -1.
    EXPECT_EQ(PortIDatoi("0a-1b-2c", id), 0);
    EXPECT_EQ(id[0], 0x0a);
    EXPECT_EQ(id[2], 0x2c);
    EXPECT_EQ(PortIDatoi("0A1B2C", id), 0);
    EXPECT_EQ(id[1], 0x1b);
    for (const char *badid : {"0a:1b:2c", "0a1b2", "0a-1g-2c", "0a1b2x", ""}) EXPECT_EQ(PortIDatoi(badid, id), -1);
}

TEST(ShellNumbers, DecimalAndHexadecimalTexts) {
    struct Num {
        const char *text;
        int want;
    };
    // CheckNumber takes plain decimal digits only and refuses anything above 2147483647:
    // 4294967301 is 2^32 + 5, which a 32-bit wrap would turn into 5. Empty text gives 0 and null
    // gives -1.
    const Num numbers[] = {
        {"0", 0}, {"17", 17}, {"", 0}, {nullptr, -1}, {"1a", -1}, {"-1", -1}, {" 1", -1},
        {"2147483647", 2147483647},
        // Longer digit texts must not wrap into a small adapter number.
        {"4294967301", -1}, {"2147483648", -1}, {"99999999999999999999999", -1},
    };
    for (const Num &n : numbers) EXPECT_EQ(CheckNumber(n.text), n.want) << s(n.text);
    // 65541 is 65536 + 5, which a 16-bit wrap would read as LUN 5, so it is refused.
    EXPECT_EQ(CheckLunID("65541"), -1);
    EXPECT_EQ(CheckLunID("31"), 31);

    // Empty text passes as hex; a 0x prefix does not.
    EXPECT_EQ(CheckHexNumber(""), 0);
    EXPECT_EQ(CheckHexNumber("aF09"), 0);
    EXPECT_EQ(CheckHexNumber("0x1"), -1);
    EXPECT_EQ(CheckHexNumber(nullptr), -1);

    // hexToDec skips blanks anywhere, refuses a 0x prefix and keeps 32 bits: "80000000" is
    // INT32_MIN, and "FFFFFFFF" comes out as -1, the same value a refusal returns.
    const Num hex[] = {
        {"1A", 26}, {" 1 A ", 26}, {"\t1\nA", 26}, {"0x1A", -1}, {"", 0}, {nullptr, -1},
        {"7fffffff", 0x7fffffff}, {"FFFFFFFF", -1}, {"80000000", INT32_MIN},
        {"123456789", 0x23456789},  // the ninth digit falls off
    };
    for (const Num &n : hex) EXPECT_EQ(hexToDec(n.text), n.want) << s(n.text);

    char buf[4];
    // The 4-byte buffer holds three uppercase digits and the terminator, so "ABCD" loses its last
    // digit.
    int2hex(0xABCD, buf, sizeof buf);
    EXPECT_STREQ(buf, "ABC");
}

TEST(ShellNumbers, IdentifiersSpeedsAndVersions) {
    const uint8_t wwn[8] = {0x10, 0, 0, 0, 0xc9, 0xab, 0xcd, 0xef};
    char text[24];
    // The return is the count of lowercase hex characters written: 16 for eight bytes and 6 for
    // the three port-id bytes. A null source gives -1.
    EXPECT_EQ(GetStringWWN(wwn, text, sizeof text), 16);
    EXPECT_STREQ(text, "10000000c9abcdef");
    EXPECT_EQ(GetStringWWN(nullptr, text, sizeof text), -1);
    EXPECT_EQ(GetStringPortID(wwn + 4, text, sizeof text), 6);
    EXPECT_STREQ(text, "c9abcd");

    struct Wwpn {
        std::vector<uint8_t> b;
        int want;
    };
    // Eight equal bytes of 0x00, 0xFF or 0x30 are refused; a single differing last byte makes the
    // WWPN valid.
    const Wwpn wwpns[] = {
        {std::vector<uint8_t>(8, 0x00), 0}, {std::vector<uint8_t>(8, 0xFF), 0}, {std::vector<uint8_t>(8, 0x30), 0},
        {{0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x31}, 1}, {{0, 0, 0, 0, 0, 0, 0, 1}, 1},
    };
    for (const Wwpn &w : wwpns) EXPECT_EQ(IsWwpnValid(w.b.data()), w.want);

    EXPECT_EQ(ConvertPortSpeedToDecimal(16), 10u);
    EXPECT_EQ(ConvertPortSpeedToDecimal(8), 8u);
    EXPECT_FLOAT_EQ(PercentageToSpeed(50, 8), 4.25f);

    int16_t neg = -1, pos = 7;
    uint16_t out = 0;
    // A negative source is refused with -1; 7 is copied across unchanged.
    EXPECT_EQ(ConvertToUnsignedShort(&neg, &out), -1);
    EXPECT_EQ(ConvertToUnsignedShort(&pos, &out), 0);
    EXPECT_EQ(out, 7);

    struct Ver {
        const char *in;
        int want;
        const char *after;
    };
    const Ver versions[] = {
        {"2.10", 12, "2.10"}, {"0.00", 0, "N/A"}, {"  ", 0, "N/A"}, {"3.00.01 x", 4, "3.00.01 x"},
    };
    // A version of zeros or blanks returns 0 and the buffer is rewritten as "N/A"; other texts are
    // left as they were.
    for (const Ver &v : versions) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s", v.in);
        EXPECT_EQ(getVersion(buf), v.want) << v.in;
        EXPECT_STREQ(buf, v.after) << v.in;
    }
    EXPECT_EQ(getVersion(nullptr), 0);
}

TEST(ShellChecksums, ZeroSumWordsAndTheirIndex) {
    std::vector<uint8_t> b = {1, 0, 0, 0, 0, 0, 0, 0};
    // The word at index 4 is cleared, the 32-bit little-endian words are summed (1 + 0), and the
    // negation, 0xFFFFFFFF, is stored there. The whole buffer then sums to 0, so VerifyChecksum32
    // returns 0.
    EXPECT_EQ(ComputeChecksum32(b, 8, 4, 1), 0xFFFFFFFFu);
    EXPECT_EQ(b, (std::vector<uint8_t>{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(VerifyChecksum32(b, 8, 0), 0u);
    // Without the update flag the index is still cleared, the sum only returned.
    std::vector<uint8_t> c = {2, 0, 0, 0, 9, 9, 9, 9};
    // With the index word cleared, the sum is 2, so 0xFFFFFFFE is returned but not written.
    EXPECT_EQ(ComputeChecksum32(c, 8, 4, 0), 0xFFFFFFFEu);
    EXPECT_EQ(c, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0}));
    // An index whose four bytes leave the buffer is refused, nothing written.
    std::vector<uint8_t> d = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> d0 = d;
    // Index 5 plus four bytes reaches 9, past 8. 0xFFFFFFFE plus four would wrap to 2 in 32 bits
    // and is refused as well; both calls return 0.
    EXPECT_EQ(ComputeChecksum32(d, 8, 5, 1), 0u);
    EXPECT_EQ(ComputeChecksum32(d, 8, 0xFFFFFFFEu, 1), 0u);
    EXPECT_EQ(d, d0);

    std::vector<uint8_t> e = {1, 0, 0, 0};
    // The 16-bit words sum to 1, giving 0xFFFF; only a flag with a nonzero low byte stores it at
    // bytes 2 and 3.
    EXPECT_EQ(ComputeChecksum16(e, 4, 2, 0x100), 0xFFFFu);  // low byte 0: not stored
    EXPECT_EQ(e, (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(ComputeChecksum16(e, 4, 2, 1), 0xFFFFu);
    EXPECT_EQ(e, (std::vector<uint8_t>{1, 0, 0xFF, 0xFF}));

    char field[4] = {'x', 'x', 'x', 'x'};
    // Only a text exactly as long as the field is copied, with no terminator; a shorter one
    // returns 0 and leaves the field alone, and null gives -1.
    EXPECT_EQ(StringToArray("abc", 4, field), 0);
    EXPECT_EQ(std::string(field, 4), "xxxx");
    EXPECT_EQ(StringToArray("abcd", 4, field), 0);
    EXPECT_EQ(std::string(field, 4), "abcd");
    EXPECT_EQ(StringToArray(nullptr, 4, field), -1);

    uint8_t pattern[8] = {};
    // Pairs of hex digits, split by '-' or run together, fill the pattern; an odd digit count or a
    // bad digit gives -1.
    EXPECT_EQ(FillDataPattern("a5-5a-ff", pattern), 0);
    EXPECT_EQ(pattern[0], 0xa5);
    EXPECT_EQ(pattern[2], 0xff);
    EXPECT_EQ(FillDataPattern("0102", pattern), 0);
    EXPECT_EQ(pattern[1], 0x02);
    EXPECT_EQ(FillDataPattern("01x2", pattern), -1);
    EXPECT_EQ(FillDataPattern("010", pattern), -1);
}

TEST(ShellFiles, SizesExistenceAndTheInstallationDirectory) {
    coretest::ScratchDir dir;
    const std::string f = dir.file("img.bin");
    coretest::write_file(f, std::string(1234, 'x'));
    uint32_t size = 7;
    // Success gives 0 and the size; a missing file gives 1 and leaves size as it was.
    EXPECT_EQ(getFileSize(f.c_str(), &size), 0);
    EXPECT_EQ(size, 1234u);
    size = 7;
    EXPECT_EQ(getFileSize(dir.file("none").c_str(), &size), 1);
    EXPECT_EQ(size, 7u);
    EXPECT_EQ(isFileExists(f.c_str()), 1);
    EXPECT_EQ(isFileExists(dir.file("none").c_str()), 0);
    EXPECT_EQ(isDirExists(dir.str().c_str()), 1);
    EXPECT_EQ(isDirExists(f.c_str()), 0);

    const uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(saveBufferToFile(bytes, 3, dir.file("out.bin").c_str()), 0);
    EXPECT_EQ(coretest::read_file(dir.file("out.bin")), std::string("\1\2\3", 3));
    // A missing folder makes the save fail with 1.
    EXPECT_EQ(saveBufferToFile(bytes, 3, dir.file("no/such/out.bin").c_str()), 1);
    uint8_t round[3] = {4, 5, 6};
    // The dump leaves the source bytes unchanged.
    EXPECT_EQ(DumpToFile(nullptr, round, 3, dir.file("dump.bin").c_str()), 0);
    EXPECT_EQ(round[2], 6);
    // A planted link is not followed: the file it names keeps its bytes.
    std::filesystem::create_symlink(dir.file("out.bin"), dir.file("planted"));
    EXPECT_EQ(DumpToFile(nullptr, round, 3, dir.file("planted").c_str()), -1);
    EXPECT_EQ(coretest::read_file(dir.file("out.bin")), std::string("\1\2\3", 3));

    // A full-length path is cut to 259 characters and stays terminated.
    const std::string longpath(300, 'p');
    EXPECT_EQ(ZELKSetInstallationDir(longpath.c_str(), 300), 0);
    EXPECT_EQ(std::string(ZELKGetInstallationDir()), std::string(259, 'p'));
    // The length counts characters, so 8 of "/opt/pkg/extra" keeps "/opt/pkg"; a null path gives
    // -1.
    EXPECT_EQ(ZELKSetInstallationDir("/opt/pkg/extra", 8), 0);
    EXPECT_STREQ(ZELKGetInstallationDir(), "/opt/pkg");
    EXPECT_EQ(ZELKSetInstallationDir(nullptr, 8), -1);
}

TEST(ShellFiles, HexDumpLayout) {
    const uint8_t bytes[18] = {'A', 0x01, 0x80, 'z', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'B', 'C'};
    testing::internal::CaptureStdout();
    // Each row of 16 bytes opens with an eight-digit hex offset and shows uppercase pairs, then
    // the bytes as text with '.' for unprintable ones. The short last row's text follows a run of
    // blanks, and a final line carries offset 20 hex with no bytes.
    HexDump(bytes, sizeof bytes);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("00000000    41 01 80 7A 00 00 00 00 00 00 00 00 00 00 00 00  A..z"), std::string::npos) << out;
    EXPECT_NE(out.find("00000010    42 43 " + std::string(15, ' ') + "BC\n"), std::string::npos) << out;
    EXPECT_NE(out.find("000020  \n"), std::string::npos) << out;
}

}  // namespace
