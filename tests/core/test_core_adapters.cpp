/*
 * Tests the adapter-list readers and the hexadecimal cipher helpers. Each list test writes text
 * into one scratch file, either plain or Blowfish-encrypted under kKey. It builds a
 * SubSystemIDList from that file, flattens the entries after the empty head into pipe-joined
 * strings with entries(), and compares them. Every built list is released with
 * DeleteSubSystemIDList. Other tests cover filling a single entry, appending to a list, the
 * config-file check, RightTrim, CoreEncryptHexBuffer/CoreDecryptHexBuffer round trips, and the
 * byte-array/hex-text conversions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_adapters.h"
#include "common/core/core_blowfish.h"
#include "common/core/core_runtime.h"
#include "sdmapi/dv_ids.h"
#include "tests/core/core_test_support.h"

namespace {

using coretest::FakeOs;
using coretest::ScratchDir;
using coretest::write_file;

// Key of the encrypted-file tests. It is passed with length 34 both to encrypt() and to
// BuildSubSystemListFromEncryptedFile, so the file and its reader use the same key schedule.
const uint8_t kKey[34] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC,
                          0xDD, 0xEE, 0xF0, 0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78, 0x89,
                          0x9A, 0xAB, 0xBC, 0xCD, 0xDE, 0xEF, 0x0F, 0x1E, 0x2D, 0x3C};

std::string encrypt(std::string text)
{
    // Rounds the text up to whole 8-byte blocks with NUL bytes, because the buffer call only
    // touches whole blocks. For example, 30 bytes of text become 32, and the two zeros decrypt
    // back as zeros.
    text.resize((text.size() + 7) / 8 * 8, '\0');
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, kKey, 34);
    std::string out(text.size(), '\0');
    // Encrypts the padded text block by block under a fresh context, so the ciphertext has exactly
    // the padded length.
    BlowfishEncryptBuffer(&ctx, reinterpret_cast<uint8_t *>(out.data()),
                          reinterpret_cast<const uint8_t *>(text.data()), uint32_t(text.size()));
    return out;
}

// Entries after the head, each as "AdapterID|VendorID|TRC|Desc|Supported|VI|EP".
std::vector<std::string> entries(SubSystemIDList *list)
{
    // A null list gives an empty vector, so a failed build compares equal to a case that wants no
    // entries.
    std::vector<std::string> out;
    if (!list)
        return out;
    // The head node carries an empty AdapterID and is not reported; the walk starts at list->next.
    EXPECT_STREQ(list->AdapterID, "");  // the empty head
    for (SubSystemIDList *e = list->next; e; e = e->next)
        out.push_back(std::string(e->AdapterID) + "|" + e->VendorID + "|" + e->TRC + "|" + e->Desc + "|" +
                      e->Supported + "|" + e->SupportedVI + "|" + e->SupportedEP);
    return out;
}

class AdapterList : public testing::Test {
protected:
    // Rewrites the same adapters.properties on every call, so each case in a loop replaces the
    // previous case's text, and returns that path.
    std::string file(const std::string &text)
    {
        write_file(dir.file("adapters.properties"), text);
        return dir.file("adapters.properties");
    }
    ScratchDir dir;
    // Members are built in declaration order, so dir exists before FakeOs is rooted at its path.
    FakeOs os{dir.str()};
};

struct PlainCase {
    std::string text;
    std::vector<std::string> want;
};

// Field rules traced through the cases. With five fields, the line end stays in Supported
// ("TRUE\n") and VI and EP default to "FALSE". With seven, EP keeps the line end. An eighth field
// is dropped and EP keeps no line end. With 248 x's, AdapterID is cut to 19 characters and the six
// fields shift so that VI gets "e\n".
TEST_F(AdapterList, PlainForm)
{
    // 200 characters, to show Desc cut to 127; the same case cuts AdapterID to 19, TRC to 9 and
    // Supported to 9.
    const std::string longDesc(200, 'd');
    const PlainCase cases[] = {
        {"0x0171,0xC3D5,T25,Dual port,TRUE\n", {"0x0171|0xC3D5|T25|Dual port|TRUE\n|FALSE|FALSE"}},
        {"0x0171,0xC3D5,T25,D,TRUE,TRUE,FALSE\n", {"0x0171|0xC3D5|T25|D|TRUE|TRUE|FALSE\n"}},
        {"0x0171,0xC3D5,T25,D,TRUE,VI,EP,extra\n", {"0x0171|0xC3D5|T25|D|TRUE|VI|EP"}},
        // Headings, comments, blank lines and three commas are passed over.
        {"# supported adapters\n\nSSDID,SSVID,TRC\n0x0001,0x0002,T,five fields only TRUE\n"
         "0x0171,0xC3D5,T25,D,TRUE\n",
         {"0x0171|0xC3D5|T25|D|TRUE\n|FALSE|FALSE"}},
        // Runs of separators count as one: fields move forward.
        {"0x0171,,0xC3D5,T25,D,TRUE\n", {"0x0171|0xC3D5|T25|D|TRUE\n|FALSE|FALSE"}},
        // Four commas but only four fields: passed over.
        {"0x0171,0xC3D5,T25,D,,,", {}},
        // The line end alone makes a fifth field.
        {"0x0171,0xC3D5,T25,D,,\n", {"0x0171|0xC3D5|T25|D|\n|FALSE|FALSE"}},
        // Nothing is trimmed.
        {"0x0171, 0xC3D5 ,T25,D,TRUE\r\n", {"0x0171| 0xC3D5 |T25|D|TRUE\r\n|FALSE|FALSE"}},
        // Fields are cut to their widths.
        {"0x01234567890123456789,V,TRCTRCTRCTRC," + longDesc + ",TRUETRUETRUE\n",
         {"0x01234567890123456|V|TRCTRCTRC|" + std::string(127, 'd') + "|TRUETRUET|FALSE|FALSE"}},
        // The commas must stand in the first 255 characters.
        {std::string(252, 'x') + ",a,b,c,d,e\n", {}},
        {std::string(248, 'x') + ",a,b,c,d,e\n", {std::string(19, 'x') + "|a|b|c|d|e\n|FALSE"}},
        {"", {}},
    };
    // Each case gets a fresh file and list; the list is deleted before the next case overwrites
    // the file.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SubSystemIDList *list = BuildSubSystemListFromFile(file(c.text).c_str());
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(entries(list), c.want);
        // CountSubSystemID includes the empty head, so it is one more than the entries; the empty
        // file still yields a head alone.
        EXPECT_EQ(CountSubSystemID(list), int(c.want.size()) + 1);
        DeleteSubSystemIDList(&list);
        // DeleteSubSystemIDList takes the pointer's address and clears the caller's pointer.
        EXPECT_EQ(list, nullptr);
    }
    // A missing file gives null, unlike an empty file, which gives a head with no entries.
    EXPECT_EQ(BuildSubSystemListFromFile(dir.file("missing").c_str()), nullptr);
}

TEST_F(AdapterList, PlainLongLinesSplitAt2047)
{
    // 2017 y's and a newline fit in one read, so the filler line has no commas, is passed over
    // whole, and the entry after it is read normally.
    std::string line = std::string(2047 - 30, 'y') + "\n";
    SubSystemIDList *list = BuildSubSystemListFromFile(file(line + "0x0001,0x0002,T,D,TRUE\n").c_str());
    EXPECT_EQ(entries(list), std::vector<std::string>{"0x0001|0x0002|T|D|TRUE\n|FALSE|FALSE"});
    DeleteSubSystemIDList(&list);
    // The tail past 2047 characters reads as a line of its own.
    list = BuildSubSystemListFromFile(file(std::string(2047, 'z') + "0x0003,0x0004,T,D,TRUE\n").c_str());
    EXPECT_EQ(entries(list), std::vector<std::string>{"0x0003|0x0004|T|D|TRUE\n|FALSE|FALSE"});
    DeleteSubSystemIDList(&list);
}

// Lookups match the ID texts as written. Upper-case "0x%04X"-style text is found, while lower-case
// hex digits or a leading blank are not. Among duplicates, the first in file order wins.
TEST_F(AdapterList, Lookup)
{
    SubSystemIDList *list = BuildSubSystemListFromFile(
        file("0x0171,0xC3D5,T25,A,TRUE\n0x0172,0xc3d5,T25,B,TRUE\n0x0173, 0xC3D5,T25,C,TRUE\n"
             "0x0171,0xC3D5,T25,dup,FALSE\n0x0174,0xC3D5,T,E,xTRUEx\n0x0175,0xC3D5,T,F,true\n")
            .c_str());
    ASSERT_NE(list, nullptr);
    SubSystemIDList *hit = FindSubSystemInSubSystemList(list, 0x0171, 0xC3D5);
    ASSERT_NE(hit, nullptr);
    EXPECT_STREQ(hit->Desc, "A");  // the first of two
    EXPECT_EQ(FindSubSystemInSubSystemList(list, 0x0172, 0xC3D5), nullptr);  // lower-case digits
    EXPECT_EQ(FindSubSystemInSubSystemList(list, 0x0173, 0xC3D5), nullptr);  // blank after ","
    EXPECT_EQ(FindSubSystemInSubSystemList(list, 0x0176, 0xC3D5), nullptr);
    // The empty head never matches, even for IDs of zero.
    EXPECT_EQ(FindSubSystemInSubSystemList(list, 0, 0), nullptr);  // never the head
    // "TRUE" counts anywhere in the flag text, lower case does not.
    EXPECT_NE(std::strstr(FindSubSystemInSubSystemList(list, 0x0174, 0xC3D5)->Supported, "TRUE"), nullptr);
    EXPECT_EQ(std::strstr(FindSubSystemInSubSystemList(list, 0x0175, 0xC3D5)->Supported, "TRUE"), nullptr);
    // Only run, to exercise the printer over a list with odd entries; its output is not checked.
    PrintSubSystemIDList(list);
    DeleteSubSystemIDList(&list);
}

struct EncryptedCase {
    std::string text;
    bool ok;
    std::vector<std::string> want;
};

// Unlike the plain reader, the encrypted reader needs six fields on the first line, fails the
// whole file when that line is bad, and gives null for an empty file. After a good first line, bad
// lines are skipped.
TEST_F(AdapterList, EncryptedForm)
{
    const EncryptedCase cases[] = {
        {"0x0171,0xC3D5,T25,D,TRUE,TRUE\n", true, {"0x0171|0xC3D5|T25|D|TRUE|TRUE\n|FALSE"}},
        {"0x0171,0xC3D5,T25,D,TRUE,TRUE,EP\n0x0172,0xC3D5,T,E,FALSE,FALSE\n", true,
         {"0x0171|0xC3D5|T25|D|TRUE|TRUE|EP\n", "0x0172|0xC3D5|T|E|FALSE|FALSE\n|FALSE"}},
        // Six fields are required: a first line of five fails the whole file.
        {"0x0171,0xC3D5,T25,D,TRUE\n0x0172,0xC3D5,T,E,FALSE,FALSE\n", false, {}},
        // No comma count, and a heading first fails too.
        {"# list\n0x0172,0xC3D5,T,E,FALSE,FALSE\n", false, {}},
        // After a good first line, bad lines are passed over.
        {"0x0171,0xC3D5,T25,D,TRUE,TRUE\n# note\n0x0172,0xC3D5,T,E,FALSE,FALSE\n", true,
         {"0x0171|0xC3D5|T25|D|TRUE|TRUE\n|FALSE", "0x0172|0xC3D5|T|E|FALSE|FALSE\n|FALSE"}},
        // Without a final line end the last field keeps none.
        {"0x0171,0xC3D5,T25,D,TRUE,TRUE", true, {"0x0171|0xC3D5|T25|D|TRUE|TRUE|FALSE"}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        SubSystemIDList *list = BuildSubSystemListFromEncryptedFile(file(encrypt(c.text)).c_str(), kKey, 34);
        // Stops the case when success does not match, since the entries of a null list are
        // compared as empty anyway.
        ASSERT_EQ(list != nullptr, c.ok);
        EXPECT_EQ(entries(list), c.want);
        DeleteSubSystemIDList(&list);
    }
}

// The 32 bytes of clear text make four whole blocks. The search looks for a fifth block whose
// ciphertext ends in three zero bytes, then writes only its first five bytes, so the file is 37
// bytes. Zero-padding restores the exact ciphertext, which decrypts to '\n' and three counter
// bytes. That newline ends EP, giving "EP\n". The chance per try is 1 in 2^24, and the bound stops
// the test after 2^26 tries.
TEST_F(AdapterList, EncryptedTailIsZeroPadded)
{
    // A file whose length is no multiple of 8: the tail is padded with zeros
    // and decrypted with the rest.
    std::string clear = "0x0171,0xC3D5,T25,D,TRUE,TRUE,EP";  // 32 bytes
    std::string cipher = encrypt(clear);
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, kKey, 34);
    // A last block whose ciphertext ends in three zero bytes: written without them.
    std::string block(8, '\0');
    uint32_t n = 0;
    for (;; ++n) {
        // The counter fills bytes 1 to 3 so that each try encrypts a different block; bytes 4 to 7
        // stay zero.
        uint8_t in[8] = {'\n', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), 0, 0, 0, 0}, out[8];
        BlowfishEncryptBlock(&ctx, out, 0, in, 0);
        if (out[5] == 0 && out[6] == 0 && out[7] == 0) {
            block.assign(reinterpret_cast<char *>(out), 5);
            break;
        }
        ASSERT_LT(n, 1u << 26);
    }
    SubSystemIDList *list = BuildSubSystemListFromEncryptedFile(file(cipher + block).c_str(), kKey, 34);
    ASSERT_NE(list, nullptr);
    // Only the first entry is checked, since what the counter bytes after the newline make of a
    // second line is not fixed.
    EXPECT_EQ(entries(list).at(0), "0x0171|0xC3D5|T25|D|TRUE|TRUE|EP\n");
    DeleteSubSystemIDList(&list);
}

TEST_F(AdapterList, PlainFileFailsTheEncryptedReading)
{
    std::string plain = "0x0171,0xC3D5,T25,D,TRUE,TRUE\n";
    // The same 30 bytes of plain text, run through the decrypting reader, give no acceptable list,
    // while the plain reader takes them as one entry.
    EXPECT_EQ(BuildSubSystemListFromEncryptedFile(file(plain).c_str(), kKey, 34), nullptr);
    SubSystemIDList *list = BuildSubSystemListFromFile(file(plain).c_str());
    EXPECT_EQ(entries(list).size(), 1u);
    DeleteSubSystemIDList(&list);
    EXPECT_EQ(BuildSubSystemListFromEncryptedFile(dir.file("missing").c_str(), kKey, 34), nullptr);
}

TEST(AdapterEntries, PopulateAndAdd)
{
    SubSystemIDList e{};
    // A null entry or null text gives 0. Five fields are too few here, while six fill the entry
    // and give 1.
    EXPECT_EQ(PopulateSubSystemData(nullptr, "a,b,c,d,e,f", 0), 0);
    EXPECT_EQ(PopulateSubSystemData(&e, nullptr, 0), 0);
    EXPECT_EQ(PopulateSubSystemData(&e, "a,b,c,d,e", 0), 0);
    EXPECT_EQ(PopulateSubSystemData(&e, "a,b,c,d,e,f", 0), 1);
    EXPECT_STREQ(e.SupportedVI, "f");
    // EP was not in the text, so it defaults to "FALSE", and the entry is not linked anywhere.
    EXPECT_STREQ(e.SupportedEP, "FALSE");
    EXPECT_EQ(e.next, nullptr);

    // With no list, the call creates the first node itself, and null VI and EP become "FALSE".
    SubSystemIDList *first = AddSubSystemToSubSystemList(nullptr, "1", "2", "T", "D", "TRUE", nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->SupportedVI, "FALSE");
    // Appends after the given node and returns the new node. There is no empty head here, so the
    // count is 2.
    SubSystemIDList *second = AddSubSystemToSubSystemList(first, "3", "4", "T", "D", "TRUE", "X", "Y");
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(CountSubSystemID(first), 2);
    DeleteSubSystemIDList(&first);
    EXPECT_EQ(first, nullptr);
    // A null pointer-to-pointer must be accepted without effect.
    DeleteSubSystemIDList(nullptr);
}

TEST(AdapterFiles, CheckConfigFileAndRightTrim)
{
    ScratchDir dir;
    FakeOs os(dir.str());
    write_file(dir.file("a.properties"), "x");
    // A regular file gives 0; a directory, a missing path or null gives -1.
    EXPECT_EQ(CoreCheckConfigFile(dir.file("a.properties").c_str()), 0);
    EXPECT_EQ(CoreCheckConfigFile(dir.str().c_str()), -1);  // a directory
    EXPECT_EQ(CoreCheckConfigFile(dir.file("none").c_str()), -1);
    EXPECT_EQ(CoreCheckConfigFile(nullptr), -1);

    // RightTrim keeps the last n characters: 2 gives "ef", and 6 or more give the whole text. Each
    // result is a new string freed with CoreFree.
    const std::pair<size_t, const char *> cases[] = {{2, "ef"}, {6, "abcdef"}, {60, "abcdef"}, {0, ""}};
    for (const auto &c : cases) {
        char *t = RightTrim("abcdef", c.first);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.second);
        CoreFree(t);
    }
    EXPECT_EQ(RightTrim(nullptr, 2), nullptr);
}

TEST(HexCipher, RoundTripAndEncoding)
{
    for (const char *text : {"p", "password", "a longer secret text!"}) {
        SCOPED_TRACE(text);
        size_t padded = (std::strlen(text) + 7) / 8 * 8;
        // Filled with 'X' so the check of strlen shows that the encoder writes its own terminator
        // after 2 digits per padded byte. For example, "p" pads to 8 bytes and 16 digits.
        std::vector<char> encoded(2 * padded + 1, 'X');
        ASSERT_EQ(CoreEncryptHexBuffer(encoded.data(), text), 0);
        EXPECT_EQ(std::strlen(encoded.data()), 2 * padded);
        for (size_t i = 0; i < 2 * padded; ++i)
            EXPECT_TRUE(std::isdigit(encoded[i]) || (encoded[i] >= 'a' && encoded[i] <= 'f'));
        // Zeroed, with one spare byte, so the decrypted padding and the extra byte end the string
        // right after the text.
        std::vector<char> clear(padded + 1, '\0');
        ASSERT_EQ(CoreDecryptHexBuffer(clear.data(), encoded.data(), int(2 * padded)), 0);
        EXPECT_STREQ(clear.data(), text);
    }
    // The cipher runs under the library's one hexadecimal-cipher key.
    {
        char encoded[17] = {};
        // "Key-Test" is exactly one block, so the encoded text must equal a direct encryption of
        // that block under dv_hexcipher_key, written as hex.
        ASSERT_EQ(CoreEncryptHexBuffer(encoded, "Key-Test"), 0);
        BLOWFISH_CTX ctx{};
        BlowfishInit(&ctx, dv_hexcipher_key, int16_t(sizeof dv_hexcipher_key));
        uint8_t block[8];
        BlowfishEncryptBlock(&ctx, block, 0, reinterpret_cast<const uint8_t *>("Key-Test"), 0);
        char want[17];
        ConvertByteArrayToEncodedString(want, block, 8);
        EXPECT_STREQ(encoded, want);
    }
    char out[8];
    // Empty or null text gives -1.
    EXPECT_EQ(CoreEncryptHexBuffer(out, ""), -1);
    EXPECT_EQ(CoreEncryptHexBuffer(out, nullptr), -1);

    // A claimed size past the text's end reads no further than the text.
    char clear[16];
    std::memset(clear, 0x7E, sizeof clear);
    EXPECT_EQ(CoreDecryptHexBuffer(clear, "0011", 32), 0);
}

TEST(HexCipher, ByteArrayConversions)
{
    const uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    char text[9];
    // Lower-case digits, two per byte, then a terminator; that is 9 characters for 4 bytes.
    ConvertByteArrayToEncodedString(text, bytes, 4);
    EXPECT_STREQ(text, "000fa5ff");
    uint8_t back[4] = {};
    // Upper-case digits are accepted on the way back.
    ConvertEncodedStringToByteArray(back, "000fA5ff");
    EXPECT_EQ(0, std::memcmp(back, bytes, 4));
    // Each pair counts its digits up to the first that is not one.
    uint8_t mixed[2] = {9, 9};
    // In "g1" the first character is no digit, so nothing is counted and the byte is 0x00. In "1g"
    // one digit counts, giving 0x01.
    ConvertEncodedStringToByteArray(mixed, "g11g");
    EXPECT_EQ(mixed[0], 0x00);
    EXPECT_EQ(mixed[1], 0x01);
    uint8_t odd[3] = {};
    ConvertEncodedStringToByteArray(odd, "12345");  // a last single digit alone
    EXPECT_EQ(odd[0], 0x12);
    EXPECT_EQ(odd[1], 0x34);
    EXPECT_EQ(odd[2], 0x5);
}

} // namespace
