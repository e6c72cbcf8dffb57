/*
 * Checks GetCRC32Sum against published check values and against zlib's crc32 over random data.
 * Also checks the rule of CompareDataCheckSum: two values match when they have the same absolute
 * value as signed 32-bit numbers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>
#include <zlib.h>

#include "common/core/core_crc.h"

namespace {

struct CrcCase {
    const char *text;
    uint32_t crc;
};

TEST(Crc32, KnownValues)
{
    // Published check values of the reflected 0xEDB88320 CRC-32.
    const CrcCase cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(GetCRC32Sum(reinterpret_cast<const uint8_t *>(c.text), uint32_t(std::strlen(c.text))), c.crc);
    }
}

TEST(Crc32, ZeroLengthIsZero)
{
    const uint8_t byte = 0x55;
    // Zero length gives 0, the CRC-32 of empty input.
    EXPECT_EQ(GetCRC32Sum(&byte, 0), 0u);
}

TEST(Crc32, MatchesZlibOverRandomData)
{
    // A fixed seed keeps the data the same on every run. The lengths cross the 256-byte and 64 KiB
    // marks, so tail handling on both sides of them is compared.
    std::mt19937 rng(7);
    std::vector<uint8_t> data(70000);
    for (auto &b : data)
        b = uint8_t(rng());
    for (uint32_t len : {1u, 2u, 3u, 7u, 255u, 256u, 4096u, 65537u, 70000u}) {
        SCOPED_TRACE(len);
        EXPECT_EQ(GetCRC32Sum(data.data(), len), uint32_t(crc32(0L, data.data(), len)));
    }
}

struct CheckSumCase {
    uint32_t a, b;
    int same;
};

TEST(CompareDataCheckSum, SameAbsoluteValueAsSignedNumbers)
{
    // 0x80000000 matches itself but not 0x7FFFFFFF: its absolute value is 2^31, against 2^31-1.
    // 0x7FFFFFFF and 0x80000001 are +2^31-1 and -(2^31-1), so they match.
    const CheckSumCase cases[] = {
        {5, 5, 1},
        {5, 0xFFFFFFFBu, 1},  // -5
        {0xFFFFFFFBu, 5, 1},
        {5, 6, 0},
        {0, 0, 1},
        {0x80000000u, 0x80000000u, 1},  // INT_MIN with itself
        {0x80000000u, 0, 0},
        {0x80000000u, 0x7FFFFFFFu, 0},
        {0x7FFFFFFFu, 0x80000001u, 1},  // INT_MAX and -INT_MAX
        {0xCBF43926u, 0xCBF43926u, 1},
        {0xCBF43926u, 0xCBF43927u, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.a << " " << c.b);
        EXPECT_EQ(CompareDataCheckSum(c.a, c.b), c.same);
    }
}

} // namespace
