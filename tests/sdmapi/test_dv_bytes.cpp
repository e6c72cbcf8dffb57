/*
 * Checks how dv_byte_reader reports an access that runs past its data: each failing read, skip,
 * view, copy or seek returns false, leaves the position where it was, and records a shortfall of
 * where it started, how many bytes it wanted and how many it had. The second test shows that only
 * the first shortfall is kept, even though later reads still work.
 */
#include "sdmapi/dv_bytes.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Five bytes; each case moves to `start`, makes one access that does not fit,
// and the reader says where it stopped.
TEST(ByteReader, AShortAccessSaysWhereItStoppedAndLeavesThePosition)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    struct Case {
        const char *what;
        size_t start;
        std::function<bool(dv_byte_reader &)> access;
        // The fields are {offset, wanted, had}. For example, be32 from position 2 of five bytes
        // wants 4 and has 5 - 2 = 3. A seek counts from the start of the data instead, so seek(9)
        // gives {0, 9, 5}.
        dv_byte_shortfall want;
    } cases[] = {
        {"u8 at the end", 5, [](dv_byte_reader &r) { uint8_t v; return r.u8(v); }, {5, 1, 0}},
        {"u16le with one byte left", 4, [](dv_byte_reader &r) { uint16_t v; return r.u16le(v); }, {4, 2, 1}},
        {"be32 with three left", 2, [](dv_byte_reader &r) { uint32_t v; return r.be32(v); }, {2, 4, 3}},
        {"host field", 0, [](dv_byte_reader &r) { uint64_t v; return r.host(v); }, {0, 8, 5}},
        {"skip", 1, [](dv_byte_reader &r) { return r.skip(5); }, {1, 5, 4}},
        {"view", 3, [](dv_byte_reader &r) { std::span<const uint8_t> v; return r.view(3, v); }, {3, 3, 2}},
        {"copy", 3, [](dv_byte_reader &r) { uint8_t d[4]; return r.copy(d, 4); }, {3, 4, 2}},
        {"seek past the end", 2, [](dv_byte_reader &r) { return r.seek(9); }, {0, 9, 5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dv_byte_reader r(data);
        // The seek to `start` must succeed and record nothing, so any shortfall seen afterwards
        // comes from the access. Seeking to 5, the very end, is allowed.
        ASSERT_TRUE(r.seek(c.start));
        EXPECT_FALSE(r.fell_short());
        EXPECT_FALSE(c.access(r));
        EXPECT_EQ(r.pos(), c.start);
        ASSERT_TRUE(r.fell_short());
        EXPECT_EQ(r.shortfall().offset, c.want.offset);
        EXPECT_EQ(r.shortfall().wanted, c.want.wanted);
        EXPECT_EQ(r.shortfall().had, c.want.had);
    }
}

TEST(ByteReader, TheFirstShortfallIsKept)
{
    const uint8_t data[3] = {1, 2, 3};
    dv_byte_reader r(data);
    uint32_t v;
    // be32 on three bytes records {0, 4, 3}. The u8 that follows still reads at position 0, so a
    // shortfall does not block later reads, and skip(7) from position 1 does not replace the first
    // record.
    EXPECT_FALSE(r.be32(v));
    uint8_t b;
    EXPECT_TRUE(r.u8(b));
    EXPECT_FALSE(r.skip(7));
    EXPECT_EQ(r.shortfall().offset, 0u);
    EXPECT_EQ(r.shortfall().wanted, 4u);
    EXPECT_EQ(r.shortfall().had, 3u);
}

} // namespace
