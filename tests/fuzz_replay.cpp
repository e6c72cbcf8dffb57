// Replays a fuzz target's seed files, then a fixed series of byte mutations of each, so the
// normal (gcc, sanitizer) build exercises every parser's fuzz entry without libFuzzer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <unordered_set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char **argv)
{
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path dir(argv[i]);
        if (!std::filesystem::is_directory(dir))
            continue;
        for (const auto &e : std::filesystem::directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    seeds.emplace_back();
    uint32_t state = 0x2545F491u;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    // An input already run is not run again: most mutations of the empty
    // seed give nothing or one byte, and a target's second run of an input
    // shows what its first did. Inputs are told apart by the standard
    // library's 64-bit hash of their bytes (a byte-at-a-time hash here, built
    // with the sanitizer, cost as much as a run of a small target).
    std::unordered_set<uint64_t> seen;
    auto fresh = [&seen](const std::vector<uint8_t> &v) {
        const std::string_view bytes(reinterpret_cast<const char *>(v.data()), v.size());
        return seen.insert(std::hash<std::string_view>{}(bytes) ^ v.size()).second;
    };
    size_t runs = 0, repeats = 0;
    for (const auto &seed : seeds) {
        if (fresh(seed)) {
            LLVMFuzzerTestOneInput(seed.data(), seed.size());
            ++runs;
        } else {
            ++repeats;
        }
        // Each mutation is built with memcpy into a buffer reused from the
        // last one: the sanitizer's memmove, which vector copies, inserts and
        // erases use, goes a byte at a time, and a fresh buffer of an image's
        // size is a fresh mapping whose pages all fault.
        std::vector<uint8_t> v;
        v.reserve(seed.size() + 1);
        for (int m = 0; m < 200; ++m) {
            const size_t n = seed.size();
            auto copy = [&](size_t to, size_t from, size_t len) {
                if (len) std::memcpy(v.data() + to, seed.data() + from, len);
            };
            switch (next() % 4) {
            case 0:
                v.resize(n);
                copy(0, 0, n);
                if (n) v[next() % n] ^= uint8_t(1u << (next() % 8));
                break;
            case 1: {
                const size_t at = n ? next() % n : 0;
                v.resize(n + 1);
                copy(0, 0, at);
                v[at] = uint8_t(next());
                copy(at + 1, at, n - at);
                break;
            }
            case 2:
                if (n) {
                    const size_t at = next() % n;
                    v.resize(n - 1);
                    copy(0, 0, at);
                    copy(at, at + 1, n - at - 1);
                } else {
                    v.clear();
                }
                break;
            case 3:
                v.resize(n ? next() % n : 0);
                copy(0, 0, v.size());
                break;
            }
            if (!fresh(v)) {
                ++repeats;
                continue;
            }
            LLVMFuzzerTestOneInput(v.data(), v.size());
            ++runs;
        }
    }
    std::printf("replayed %zu inputs (%zu repeats not run again)\n", runs, repeats);
    return 0;
}
