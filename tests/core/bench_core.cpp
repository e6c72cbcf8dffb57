// Benchmarks of the core's CRC-32 and Blowfish decryption against zlib and
// libcrypto on the same data. Built, not run as a test.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "common/core/core_blowfish.h"
#include "common/core/core_crc.h"

namespace {

// The same 34 bytes feed the core's BlowfishInit and libcrypto's BF_set_key, so both sides build
// their key schedules from identical input and their outputs can be compared byte for byte.
const uint8_t kKey[34] = {0x3A, 0x91, 0x5C, 0x07, 0xE2, 0x44, 0xB8, 0x1F, 0x6D, 0xC0, 0x23, 0x9E,
                          0x75, 0x08, 0xFA, 0x31, 0x4B, 0xD6, 0x12, 0x8C, 0xA7, 0x5E, 0xE9, 0x30,
                          0x67, 0xBD, 0x02, 0xF4, 0x19, 0x8A, 0xC5, 0x53, 0x2E, 0x96};

const std::vector<uint8_t> &data()
{
    // One mebibyte of pseudo-random bytes from a fixed seed, built once on first use, so every run
    // and every benchmark reads the same input; the largest Arg, 1 << 20, is exactly its size, so
    // no range reads past its end.
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> v(1 << 20);
        std::mt19937 rng(11);
        for (auto &b : v)
            b = uint8_t(rng());
        return v;
    }();
    return bytes;
}

void BM_GetCRC32Sum(benchmark::State &state)
{
    const auto &d = data();
    // state.range(0) is the Arg byte count; SetBytesProcessed multiplies it by the iterations so
    // the report shows throughput rather than time alone.
    uint32_t n = uint32_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(GetCRC32Sum(d.data(), n));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_ZlibCrc32(benchmark::State &state)
{
    const auto &d = data();
    uInt n = uInt(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, d.data(), n));
    state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_BlowfishDecryptBuffer(benchmark::State &state)
{
    BLOWFISH_CTX ctx{};
    // The key schedule is built once, outside the timed loop, so only decryption is measured here;
    // BM_BlowfishInit times the schedule on its own.
    BlowfishInit(&ctx, kKey, 34);
    const auto &d = data();
    size_t n = size_t(state.range(0));
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        // Both Args, 4096 and 65536, are multiples of 8, so the buffer holds only whole Blowfish
        // blocks.
        BlowfishDecryptBuffer(&ctx, out.data(), d.data(), uint32_t(n));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_LibcryptoBfDecrypt(benchmark::State &state)
{
    BF_KEY key;
    BF_set_key(&key, 34, kKey);
    const auto &d = data();
    size_t n = size_t(state.range(0));
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        // libcrypto decrypts one 8-byte ECB block per call; for Arg 4096 that is 512 calls each
        // iteration, and the bound off + 8 <= n leaves any shorter tail untouched.
        for (size_t off = 0; off + 8 <= n; off += 8)
            BF_ecb_encrypt(d.data() + off, out.data() + off, &key, BF_DECRYPT);
        // Marking the output as used keeps the compiler from dropping the decryption whose result
        // is never read.
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

void BM_BlowfishInit(benchmark::State &state)
{
    BLOWFISH_CTX ctx{};
    for (auto _ : state) {
        BlowfishInit(&ctx, kKey, 34);
        benchmark::DoNotOptimize(&ctx);
    }
}

void BM_LibcryptoBfSetKey(benchmark::State &state)
{
    BF_KEY key;
    for (auto _ : state) {
        BF_set_key(&key, 34, kKey);
        benchmark::DoNotOptimize(&key);
    }
}

// Both sides must agree on the same data before their times mean anything.
bool same_results()
{
    const auto &d = data();
    // The CRC of the whole mebibyte must match zlib's crc32 started from 0.
    if (GetCRC32Sum(d.data(), uint32_t(d.size())) != uint32_t(crc32(0L, d.data(), uInt(d.size()))))
        return false;
    BLOWFISH_CTX ctx{};
    BlowfishInit(&ctx, kKey, 34);
    BF_KEY key;
    BF_set_key(&key, 34, kKey);
    // The check passes only if BlowfishDecryptBuffer gives the same bytes as block-by-block ECB
    // decryption over these 65536 bytes, that is 8192 blocks.
    std::vector<uint8_t> a(65536), b(65536);
    BlowfishDecryptBuffer(&ctx, a.data(), d.data(), 65536);
    for (size_t off = 0; off < 65536; off += 8)
        BF_ecb_encrypt(d.data() + off, b.data() + off, &key, BF_DECRYPT);
    return a == b;
}

} // namespace

BENCHMARK(BM_GetCRC32Sum)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_ZlibCrc32)->Arg(4096)->Arg(65536)->Arg(1 << 20);
BENCHMARK(BM_BlowfishDecryptBuffer)->Arg(4096)->Arg(65536);
BENCHMARK(BM_LibcryptoBfDecrypt)->Arg(4096)->Arg(65536);
BENCHMARK(BM_BlowfishInit);
BENCHMARK(BM_LibcryptoBfSetKey);

int main(int argc, char **argv)
{
    // The check runs before benchmark::Initialize, so a mismatch ends with status 1 and no timings
    // at all.
    if (!same_results()) {
        std::fprintf(stderr, "bench_core: results differ from the reference libraries\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    // Flags that Initialize did not consume stop the run with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
