// Benchmark: a 32 MiB multiboot image made by the fixture builder (a thousand
// boot-code chains behind a table of as many entries and two hundred card-type
// lists) through every pass of the image layer, beside a memcpy of the image.
// The passes work in place; "peak_rss_mib" is the process's peak resident size
// from the moment the image is built to the end of the pass (the memcpy's
// second buffer comes last).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <malloc.h>
#include <fstream>
#include <string>
#include <vector>

#include "common/src/drivers/r7koptionrom.h"
#include "common/src/image/bios.h"
#include "common/src/image/ilt.h"
#include "common/src/shell/output.h"
#include "common/src/image/pciheader.h"
#include "sim/imgbuild.h"
#include "tests/src/image/family_images.h"

namespace {

using namespace dvsim;

constexpr size_t kChains = 1000;

struct Fixture {
    Bytes image;
    Layout layout;
    std::vector<std::pair<size_t, size_t>> chains;  // offset, size
};

Fixture &fixture() {
    static Fixture f = [] {
        Fixture f;
        Image im;
        im.align = 512;
        for (size_t i = 0; i < kChains; ++i) {
            Chain c;
            RomImage bios;
            bios.kind = RomKind::CommonBios;
            bios.blocks = 16;
            bios.fill_seed = static_cast<uint8_t>(i);
            RomImage efi = bios, fcode = bios;
            efi.kind = RomKind::Efi;
            efi.blocks = 32;
            fcode.kind = RomKind::FCode;
            c.images = {bios, efi, fcode};
            Component comp;
            comp.region = static_cast<uint16_t>(0x07 + (i % 4));
            comp.card_type = static_cast<uint16_t>(1u << (i % 15));
            comp.bytes = build_chain(c);
            im.components.push_back(std::move(comp));
        }
        for (uint16_t t = 0; t < 200; ++t)
            im.lists.push_back(CardList{static_cast<uint16_t>(t + 1),
                                        {CardEntry{0xC3D5, 0x7520, 0xC3D5, static_cast<uint16_t>(4 * t)},
                                         CardEntry{0xC3D5, 0x7520, 0xC3D5, static_cast<uint16_t>(4 * t + 1)},
                                         CardEntry{0xC3D5, 0x8110, 0xFFFF, static_cast<uint16_t>(4 * t + 2)},
                                         CardEntry{0xC3D5, 0x7520, 0xC3D5, static_cast<uint16_t>(4 * t + 3)}}});
        f.image = build_image(im, &f.layout);
        f.image.resize(32u << 20, 0xFF);
        for (size_t i = 0; i < kChains; ++i)
            f.chains.emplace_back(f.layout.component_offsets[i], im.components[i].bytes.size());
        return f;
    }();
    static bool reset = [] {
        // The builder's own copies are gone; the high-water mark starts again
        // from the image alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        return true;
    }();
    (void)reset;
    return f;
}

// The peak resident size (VmHWM) in KiB, or 0 when it cannot be read.
double peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    double kib = 0;
    while (status >> key)
        if (key == "VmHWM:") return status >> kib ? kib : 0;
    return 0;
}

void peak(benchmark::State &state) {
    state.counters["peak_rss_mib"] = peak_kib() / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(fixture().image.size()));
}

void BM_LayoutTable(benchmark::State &state) {
    const Bytes &img = fixture().image;
    for (auto _ : state) {
        uint32_t sink = ILT_Header_CompareSignature(img) + ILT_Header_IsTableVersionMatched(img, 5);
        short card = ILT_CardTypeList_GetMyCardTypeFromCardList(img, 4 * 199 + 3, 0xC3D5);
        sink += ILT_CardTypeList_SearchSignatureInDefaultCardList(img, 1, 0xC3D5);
        uint16_t n = ILT_Header_GetNumOfRegionEntries(img);
        for (uint16_t i = 0; i + 1 < n; ++i) {
            auto r = ILT_Region_GetRegionByIndex(img, i);
            sink += CardTypeComapre(r->swapModeCardType, static_cast<uint16_t>(card)) && HwRevComapre(0x54, r->chipRev);
        }
        sink += CalculateChksum(img, ILT_Header_GetTableLength(img) / 2u);
        benchmark::DoNotOptimize(sink);
    }
    peak(state);
}

void BM_ChainWalksAndValidators(benchmark::State &state) {
    const Fixture &f = fixture();
    std::span<const uint8_t> img(f.image);
    for (auto _ : state) {
        uint32_t sink = 0;
        for (auto [at, size] : f.chains) {
            auto c = img.subspan(at, size);
            auto end = GetBootCodeEnd(c);
            sink += end && ValidateFLTLocator(c.subspan(*end));
            sink += ValidateFCoEPciHeaders(c, 0x7520) + ValidateiSCSIPciHeaders(c, 0x7520) +
                    ValidateNICPciHeaders(c, 0x7520) + ValidateNICPartitionPciHeaders(c, 0x7520);
        }
        benchmark::DoNotOptimize(sink);
    }
    peak(state);
}

void BM_PersonaliseInPlace(benchmark::State &state) {
    Fixture &f = fixture();
    std::span<uint8_t> img(f.image);
    for (auto _ : state) {
        uint32_t sink = 0;
        for (auto [at, size] : f.chains) sink += UpdateAllPciHeaders(img.subspan(at, size), 0x1077, 0, 0x7530, "DV-2P-32G");
        benchmark::DoNotOptimize(sink);
    }
    peak(state);
}

void BM_BiosChecksums(benchmark::State &state) {
    const Fixture &f = fixture();
    std::span<const uint8_t> img(f.image);
    for (auto _ : state) {
        uint32_t sink = 0;
        for (auto [at, size] : f.chains) sink += bios_checksum_holds(img, at);
        benchmark::DoNotOptimize(sink);
    }
    peak(state);
}

void BM_Memcpy(benchmark::State &state) {
    const Bytes &img = fixture().image;
    Bytes copy(img.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), img.data(), img.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    peak(state);
}

// Per family: card type, count and walk over a 32 MiB image of the family's
// components (the whole part set repeated, each part scaled up), which must
// agree. The image of one family is held at a time.
// The Gresk components the combine patches, with the signature and length
// words its patchers ask for (the walks' fixture carries another signature).
// The Varno and Pruna iSCSI boot code goes without an x86 image, whose type
// code the iSCSI personaliser's own check refuses for those families.
void patchable(famimg::Family f, dvsim::Image &one) {
    if (f == famimg::Family::Varno || f == famimg::Family::Pruna)
        for (auto &c : one.components)
            if (c.region == 0x4F)
                c.bytes = famimg::bootcode(
                    dv_boot_kind(f == famimg::Family::Varno ? DV_LINE_VARNO : DV_LINE_PRUNA, DV_FN_ISCSI), true, false, 64);
    if (f != famimg::Family::Gresk) return;
    for (auto &c : one.components) {
        const uint32_t sig = c.region == 0x13 ? 0x4752534A : c.region == 0xBA ? 0x28464243 : c.region == 0xCF ? 0x47525349 : 0;
        if (!sig || c.bytes.size() < 0x1300) continue;
        const uint32_t words = 16;
        std::memcpy(c.bytes.data(), &sig, 4);
        std::memcpy(c.bytes.data() + 12, &words, 4);
        if (c.region == 0xBA) {
            const uint32_t serdes = 0x28534C55;
            std::memcpy(c.bytes.data() + 0x1200, &serdes, 4);
            std::memcpy(c.bytes.data() + 0x120C, &words, 4);
        }
    }
}

const Bytes &family_image(famimg::Family f, bool for_combine = false) {
    static famimg::Family held = famimg::Family::Gresk;
    static bool held_combine = false;
    static Bytes image;
    if (image.empty() || held != f || held_combine != for_combine) {
        Bytes().swap(image);
        dvsim::Image one = famimg::image_of(f, -1, 32);
        if (for_combine) patchable(f, one);
        held_combine = for_combine;
        size_t set = 0;
        dvsim::Image im = one;
        im.align = 512;
        for (const auto &c : one.components) set += c.bytes.size() + im.align;
        im.components.clear();
        for (size_t total = 0; total + set <= (32u << 20) - 0x10000; total += set)
            im.components.insert(im.components.end(), one.components.begin(), one.components.end());
        image = build_image(im);
        image.resize(32u << 20, 0xFF);
        held = f;
        dvsim::Image().components.swap(im.components);
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
    }
    return image;
}

void BM_FamilyValidate(benchmark::State &state) {
    const auto f = famimg::kAllFamilies[state.range(0)];
    const Bytes &img = family_image(f);
    int walk = 0;
    uint16_t count = 0;
    for (auto _ : state) {
        MultibootVersions mv{};
        FlashComponentVersion fcv{};
        walk = famimg::validate(f, img, count, mv, fcv);
        benchmark::DoNotOptimize(walk);
    }
    state.SetLabel(famimg::name_of(f));
    state.counters["regions"] = count;
    if (walk != int(count)) state.SkipWithError("walk and count disagree");
    state.counters["peak_rss_mib"] = peak_kib() / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}

void BM_FamilyMemcpy(benchmark::State &state) {
    const Bytes &img = family_image(famimg::kAllFamilies[state.range(0)]);
    Bytes copy(img.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), img.data(), img.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.counters["peak_rss_mib"] = peak_kib() / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}

// Per family: the combine into a zeroed update buffer as large as the image
// (as a driver allocates it), its count checked against the driver's.
//
// The buffer is allocated and first touched before the timing, as the memcpy's
// destination is, and zeroed again outside it: the first touch of 32 MiB of
// fresh pages (a page fault each, dear in a virtual machine) costs the
// allocation tens of times what the combine itself costs, whatever the combine
// does. That cost is the driver's allocation; it is shown apart as
// "first_touch_ms".
void BM_FamilyCombine(benchmark::State &state) {
    const auto f = famimg::kAllFamilies[state.range(0)];
    const Bytes &img = family_image(f, true);
    const famimg::Adapter a = famimg::adapter_of(f);
    const sHbaIdentifiers ids = famimg::identifiers_of(f);
    const bool chip = f != famimg::Family::FirstConverged && f != famimg::Family::R7K;
    const uint16_t count = chip ? HowManyImagesForCardTypeGeneric(img, a.card_type, a.chip_rev)
                                : HowManyImagesForCardType(img, a.card_type);
    int16_t got = 0;
    const auto touch = std::chrono::steady_clock::now();
    Bytes update(img.size(), 0);
    benchmark::DoNotOptimize(update.data());
    state.counters["first_touch_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - touch).count();
    for (auto _ : state) {
        state.PauseTiming();
        std::fill(update.begin(), update.end(), 0);
        state.ResumeTiming();
        switch (f) {
        case famimg::Family::FirstConverged: got = CombineImageComponentsInBuffer(update, img, 0, a.card_type, &ids); break;
        case famimg::Family::R7K: got = CombineR7KImageComponentsInBuffer(update, img, 0, a.card_type, &ids); break;
        case famimg::Family::Varno:
            got = CombineVarnoImageComponentsInBuffer(update, img, 0, a.card_type, &ids, a.chip_rev);
            break;
        case famimg::Family::Pruna:
            got = CombinePrunaImageComponentsInBuffer(update, img, 0, a.card_type, &ids, a.chip_rev);
            break;
        case famimg::Family::Tolva:
            got = CombineTolvaImageComponentsInBuffer(update, img, 0, a.card_type, &ids, a.chip_rev);
            break;
        case famimg::Family::Gresk:
            got = CombineGreskImageComponentsInBuffer(update, img, 0, a.card_type, &ids, a.chip_rev);
            break;
        }
        benchmark::DoNotOptimize(update.data());
    }
    state.SetLabel(famimg::name_of(f));
    state.counters["regions"] = count;
    if (got != int16_t(count)) state.SkipWithError("combine and count disagree");
    state.counters["peak_rss_mib"] = peak_kib() / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.size()));
}

void FamilyArgs(benchmark::internal::Benchmark *b) {
    for (int i = 0; i < int(std::size(famimg::kAllFamilies)); ++i) b->Arg(i);
}

BENCHMARK(BM_LayoutTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainWalksAndValidators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersonaliseInPlace)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BiosChecksums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
// Each family's walk right after a copy of the same image, in one run.
BENCHMARK(BM_FamilyMemcpy)->Apply(FamilyArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamilyValidate)->Apply(FamilyArgs)->Unit(benchmark::kMillisecond);
// Each family's combine, one run each (the image is rebuilt for it).
BENCHMARK(BM_FamilyMemcpy)->Apply(FamilyArgs)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FamilyCombine)->Apply(FamilyArgs)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
