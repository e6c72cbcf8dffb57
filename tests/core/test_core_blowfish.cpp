/*
 * Checks the Blowfish routines against published known-answer vectors and pins down the byte
 * conventions of their wrappers. A 64-bit value is split into big-endian 32-bit halves. The block
 * calls read and write at offsets the caller gives. The buffer calls work in ECB mode on whole
 * 8-byte blocks only and return a count of bytes. hex64 and to_bytes turn the vectors' hex text
 * into numbers and into key bytes, most significant first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/core/core_blowfish.h"

namespace {

// Parses base 16; the vectors' 16 digits always fit in 64 bits.
uint64_t hex64(const char *s) { return std::stoull(s, nullptr, 16); }

// Most significant byte first, the byte order in which the vectors give their keys.
void to_bytes(uint64_t v, uint8_t *out)
{
    for (int i = 0; i < 8; ++i)
        out[i] = uint8_t(v >> (56 - 8 * i));
}

struct EcbVector {
    const char *key, *clear, *cipher;
};

// The published ECB known-answer vectors for Blowfish (8-byte keys).
const EcbVector kEcb[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, EcbKnownAnswerVectors)
{
    for (const auto &v : kEcb) {
        SCOPED_TRACE(std::string(v.key) + " " + v.clear);
        uint8_t key[8];
        to_bytes(hex64(v.key), key);
        BLOWFISH_CTX ctx{};
        BlowfishInit(&ctx, key, 8);
        uint64_t clear = hex64(v.clear), cipher = hex64(v.cipher);
        // l takes the high 32 bits and r the low; both are encrypted in place, and decryption must
        // give back the clear value.
        uint32_t l = uint32_t(clear >> 32), r = uint32_t(clear);
        BlowfishEncrypt(&ctx, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, cipher);
        BlowfishDecrypt(&ctx, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, clear);
    }
}

TEST(Blowfish, VariableKeyLengthVectors)
{
    // The published set: the first n bytes of one long key, one fixed block.
    const char *expected[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05", "B39E44481BDB1E6E",
        "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82", "15750E7A4F4EC577", "122BA70B3AB64AE0",
        "3A833C9AFFC537F6", "9409DA87A90F6BF2", "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F",
        "93142887EE3BE15C", "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    const uint8_t key[24] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B,
                             0x3C, 0x2D, 0x1E, 0x0F, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    // Each n re-keys a fresh context with the first n key bytes, and every n encrypts the same
    // block, FEDCBA9876543210.
    for (int n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        BLOWFISH_CTX ctx{};
        BlowfishInit(&ctx, key, int16_t(n));
        uint32_t l = 0xFEDCBA98u, r = 0x76543210u;
        BlowfishEncrypt(&ctx, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, hex64(expected[n - 1]));
    }
}

TEST(Blowfish, BlocksAreBigEndianHalvesAtTheirOffsets)
{
    uint8_t key[8];
    to_bytes(hex64("0123456789ABCDEF"), key);
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, key, 8);
    uint8_t in[12] = {0xAA, 0xAA, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xAA, 0xAA};
    uint8_t out[11] = {};
    // Reads the eight 0x11 bytes at input offset 2, skipping the 0xAA guards, and writes at output
    // offset 3. The result must equal the vector for key 0123456789ABCDEF and clear
    // 1111111111111111.
    BlowfishEncryptBlock(&ctx, out, 3, in, 2);
    uint8_t want[8];
    to_bytes(hex64("61F9C3802281B096"), want);
    EXPECT_EQ(0, std::memcmp(out + 3, want, 8));
    // Bytes before the output offset stay zero.
    EXPECT_EQ(out[0] | out[1] | out[2], 0);
    uint8_t back[8] = {};
    BlowfishDecryptBlock(&ctx, back, 0, out, 3);
    EXPECT_EQ(0, std::memcmp(back, in + 2, 8));
}

TEST(Blowfish, BufferFunctionsTouchOnlyWholeBlocks)
{
    const uint8_t key[34] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                             18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34};
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, key, 34);
    std::vector<uint8_t> clear(27);
    for (size_t i = 0; i < clear.size(); ++i)
        clear[i] = uint8_t(i * 7);
    std::vector<uint8_t> cipher(27, 0xEE), back(27, 0xEE);
    // 27 bytes hold three whole blocks, so 24 is returned and the 3-byte tail is not written.
    EXPECT_EQ(BlowfishEncryptBuffer(&ctx, cipher.data(), clear.data(), 27), 24);
    for (size_t i = 24; i < 27; ++i)
        EXPECT_EQ(cipher[i], 0xEE);  // the tail is left alone
    // Each block must equal its own single-block encryption, so no block depends on the one before
    // it.
    for (size_t b = 0; b < 24; b += 8) {
        uint8_t one[8];
        BlowfishEncryptBlock(&ctx, one, 0, clear.data(), int(b));
        EXPECT_EQ(0, std::memcmp(one, cipher.data() + b, 8));  // ECB: each block alone
    }
    EXPECT_EQ(BlowfishDecryptBuffer(&ctx, back.data(), cipher.data(), 27), 24);
    EXPECT_EQ(0, std::memcmp(back.data(), clear.data(), 24));
}

TEST(Blowfish, LargeBufferCountSaturates)
{
    BLOWFISH_CTX ctx{};
    const uint8_t key[4] = {1, 2, 3, 4};
    BlowfishInit(&ctx, key, 4);
    std::vector<uint8_t> in(40000, 0x5A), out(40000), back(40000);
    // 40000 bytes are 5000 whole blocks; the returned count stops at 32767 rather than 40000.
    EXPECT_EQ(BlowfishEncryptBuffer(&ctx, out.data(), in.data(), 40000), 32767);
    BlowfishDecryptBuffer(&ctx, back.data(), out.data(), 40000);
    EXPECT_EQ(back, in);  // every block processed, past the 16-bit count
}

} // namespace
