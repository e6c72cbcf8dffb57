#include "common/core/core_crc.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> CRC32_table = make_crc32_table();

} // namespace

uint32_t GetCRC32Sum(const uint8_t *buf, uint32_t len)
{
    if (!buf || len == 0)
        return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < len; ++i)
        crc = CRC32_table[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

int CompareDataCheckSum(uint32_t ChkSum1, uint32_t ChkSum2)
{
    // Same absolute value as signed numbers: equal, or one the two's
    // complement negation of the other. Negating in unsigned arithmetic keeps
    // the most negative value well defined (it is its own negation).
    return ChkSum1 == ChkSum2 || ChkSum1 == 0u - ChkSum2;
}
