// Fuzz target: the readers and builders of the device-attribute calls that
// take outside text or any number: the dump file stamp over arbitrary file
// names, the temperature and D-port texts, and the Vorda command line over
// every u16/u32 value (taken from the input's first 18 bytes).
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sdmapi/dv_sysfs_other.h"

namespace {

template <typename T> T take(const uint8_t *&p, size_t &left)
{
    T v{};
    const size_t n = left < sizeof v ? left : sizeof v;
    if (n)
        std::memcpy(&v, p, n);
    p += n;
    left -= n;
    return v;
}

void vorda_line(const uint8_t *p, size_t left)
{
    const auto op = take<uint16_t>(p, left);
    const auto count = take<uint32_t>(p, left), a = take<uint32_t>(p, left), b = take<uint32_t>(p, left),
               c = take<uint32_t>(p, left);
    char line[30];
    const int n = dvsysfs_vorda_line(line, sizeof line, op, count, a, b, c);
    if (n < 0)
        return;
    // A line given out is whole: it reads back as the numbers given.
    if (static_cast<size_t>(n) >= sizeof line || std::strlen(line) != static_cast<size_t>(n))
        std::abort();
    unsigned short op2 = 0;
    unsigned count2 = 0, a2 = 0, b2 = 0, c2 = 0;
    if (std::sscanf(line, "%hu %u %u %u %u", &op2, &count2, &a2, &b2, &c2) != 5 || op2 != op || count2 != count ||
        a2 != a || b2 != b || c2 != c)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The text exactly as long as the input, with its terminator, so that a
    // read past the name's end is caught.
    std::vector<char> text(data, data + size);
    text.push_back(0);
    const char *name = text.data();

    for (const char *prefix : {"dvfcdrv_fw_dump_5_", "dvfcdrv_mpi_fw_dump_12_", "_"}) {
        uint64_t stamp = 0;
        if (dvsysfs_dump_stamp(name, prefix, &stamp) && stamp > 99999999999999ull)
            std::abort();
    }

    uint16_t whole = 0x1234, fraction = 0x5678;
    const int fields = dvsysfs_scan_temp(name, &whole, &fraction);
    if (fields < -1 || fields > 2 || (fields < 2 && fraction != 0x5678) || (fields < 1 && whole != 0x1234))
        std::abort();

    uint16_t m1 = 0xAAAA, m2 = 0xBBBB;
    dvsysfs_scan_dport(name, &m1, &m2);
    if (std::strlen(name) <= 13 && (m1 != 0xAAAA || m2 != 0xBBBB))
        std::abort();

    vorda_line(data, size);
    return 0;
}
