// A sound multiboot image per adapter family, built with the fixture builder:
// every component the family's walk checks, each of which can be written broken
// together with the error the walk must then give. Tests, fuzz seeds and the
// benchmark share it.
#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "common/src/image/firmware.h"
#include "common/src/image/optionromfile.h"
#include "common/src/image/optionromimage.h"
#include "sdmapi/dv_ids.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

namespace famimg {

using dvsim::Bytes;

enum class Family { FirstConverged, R7K, Varno, Pruna, Tolva, Gresk };

// The chip-defaults values of a package's x86 boot images, and the adapter's
// own, which the boards' flash carries and an update must keep.
constexpr uint8_t kImageDefaults = 0x11, kAdapterDefaults = 0xA7;

// One component of a family image. `make` builds its bytes, sound or broken, and `error` is what
// the walk must return when it is broken. A part breaks in one of two ways: if
// `declared_size_when_broken` is set, image_of keeps the bytes sound and declares the entry
// shorter instead; otherwise it calls make(true).
struct Part {
    Part(uint16_t r, std::function<Bytes(bool)> m, int e, uint16_t rev = 0)
        : region(r), make(std::move(m)), error(e), chip_rev(rev) {}
    uint16_t region;
    std::function<Bytes(bool broken)> make;
    // Parts with 0 are the plain fillers, whose makers ignore the flag.
    int error;  // the walk's result when this part is broken (0: cannot be broken)
    uint16_t chip_rev = 0;
    // image_of copies these three bytes into every component's version field, so every part of a
    // family carries the same version unless a part overrides it.
    uint8_t version[3] = {1, 2, 3};
    std::optional<uint32_t> declared_size_when_broken;  // breaks by an entry too short for what is read
};

// image_of and identifiers_of turn this into the card-list entry and the identifiers. card_type 1
// matches the card type image_of gives every component, so the count finds every part.
struct Adapter {
    uint16_t device;     // PCI device ID
    uint16_t chip_rev;   // the adapter's chip revision
    uint16_t ssvid = 0xC3D5, ssdid = 0x0001;
    short card_type = 1;
};

// A plain component of `size` bytes.
inline dvsim::Component component(uint16_t region, size_t size = 64, uint16_t card = 0, uint16_t rev = 0) {
    dvsim::Component c;
    c.region = region;
    c.card_type = card;
    c.chip_rev = rev;
    // The filler is the region's low byte: component(0x4F) is 64 bytes of 0x4F.
    c.bytes.assign(size, static_cast<uint8_t>(region));
    return c;
}

inline dvsim::RomImage rom(dvsim::RomKind kind, uint16_t device, uint8_t major, uint8_t minor, uint16_t blocks = 2) {
    dvsim::RomImage r;
    r.kind = kind;
    r.device = device;
    r.blocks = blocks;
    r.major = major;
    r.minor = minor;
    // The seed differs by kind and major and is truncated to 8 bits. For example, a kind of value
    // 2 with major 3 gives 13.
    r.fill_seed = static_cast<uint8_t>(int(kind) * 5 + major);
    r.defaults = kImageDefaults;
    return r;
}

// A boot-code chain for a kind: x86 BIOS (PXE for NIC kinds) and EFI; broken
// by a PCI data structure without its signature.
inline Bytes bootcode(uint16_t kind, bool nic, bool broken, uint16_t blocks = 2) {
    dvsim::Chain c;
    c.images = {rom(nic ? dvsim::RomKind::Pxe : dvsim::RomKind::CommonBios, kind, 3, 10, blocks),
                rom(dvsim::RomKind::Efi, kind, 4, 20, blocks)};
    // Only the EFI image, the second in the chain, is spoiled, so the x86 image ahead of it stays
    // readable.
    if (broken) c.images[1].bad_pcir = true;
    return dvsim::build_chain(c);
}

inline Bytes risc(uint32_t supported, bool broken, uint32_t words = 64) {
    dvsim::RiscFirmware fw;
    fw.revision = {1, 2, 3};
    // The supported mask is shifted left one bit, so a part built for code 0x40 claims 0x80
    // instead and the walk's support check fails.
    fw.supported = broken ? supported << 1 : supported;
    fw.seg1_words = words;
    fw.seg2_words = 0;
    return dvsim::build_risc_firmware(fw);
}

inline Bytes marked(uint32_t marker, size_t size, bool header, bool broken) {
    dvsim::MarkedComponent m;
    m.marker = marker;
    m.size = size;
    m.header = header;
    m.bad_marker = broken;
    return dvsim::build_marked_component(m);
}

inline Bytes versioned(dvsim::VersionPlace place, size_t size = 512) {
    dvsim::VersionedComponent v;
    v.place = place;
    v.size = size;
    return dvsim::build_versioned_component(v);
}

inline Adapter adapter_of(Family f) {
    switch (f) {
    case Family::FirstConverged: return {0x8110, 0};
    case Family::R7K: return {0x8210, 0x54};
    case Family::Varno: return {0x8310, 0x58};
    case Family::Pruna: return {0x8411, 0x60};
    case Family::Tolva: return {0x7520, 2};
    case Family::Gresk: return {0x7800, 1};
    }
    // This is reached only for a value outside the enum, and then gives an all-zero device and
    // revision.
    return {};
}

inline const char *name_of(Family f) {
    // This array is indexed by the enum's value, so it must keep the enum's order.
    static const char *names[] = {"first converged", "R7K", "Varno", "Pruna", "Tolva", "Gresk"};
    return names[int(f)];
}

// The parts of each family; `scale` multiplies the size of the bulky ones.
inline std::vector<Part> parts_of(Family f, uint16_t scale = 1) {
    using dvsim::VersionPlace;
    // Scale enlarges only the bulky makers. At scale 32, as the benchmark uses, a chain image has
    // 64 blocks and RISC firmware has 2048 words.
    const uint16_t blocks = static_cast<uint16_t>(2 * scale);
    const uint32_t words = 64u * scale;
    auto kind = [](dv_line l, dv_function fn) { return dv_boot_kind(l, fn); };
    // The makers return closures that capture by value, so each Part's `make` stays valid after
    // parts_of returns.
    auto chain = [=](uint16_t k, bool nic) { return [=](bool b) { return bootcode(k, nic, b, blocks); }; };
    auto fw = [=](uint32_t code) { return [=](bool b) { return risc(code, b, words); }; };
    auto mark = [](uint32_t m, size_t size, bool header) { return [=](bool b) { return marked(m, size, header, b); }; };
    auto edc = [](bool mpi) {
        return [=](bool b) {
            dvsim::EdcMpiFirmware e;
            e.mpi = mpi;
            e.version = {1, 2, 3};
            // A broken EDC/MPI image is one whose supported mask is replaced by this fixed value.
            // A sound one keeps the builder's mask.
            if (b) e.supported = 0x30000008;
            return dvsim::build_edc_mpi_firmware(e);
        };
    };
    auto cfg = [](bool b) {
        dvsim::MpiConfig c;
        c.bad_checksum = b;
        return dvsim::build_mpi_config(c);
    };
    // ver, fwhdr and plain ignore the broken flag. Versioned and firmware-header parts break only
    // through a declared size, set per family below.
    auto ver = [=](VersionPlace p) { return [=](bool) { return versioned(p, 512u * scale); }; };
    auto fwhdr = [=](bool) { return risc(0x40, false, words); };
    auto plain = [=](bool) { return Bytes(256u * scale, 0x5A); };
    switch (f) {
    case Family::FirstConverged:
        // Each entry is {region, maker, error} with an optional chip revision. The errors are the
        // negative codes the family's walk returns.
        return {{0x01, fw(FW_SUPPORTED_FIRST_CONVERGED), -9},
                {0x07, chain(kind(DV_LINE_FIRST_CONVERGED, DV_FN_FCOE), false), -8},
                {0x2E, chain(kind(DV_LINE_FIRST_CONVERGED, DV_FN_NIC), true), -5},
                {0x40, edc(true), -6},
                {0x41, cfg, -6},
                {0x45, edc(false), -7}};
    case Family::R7K:
        return {{0x07, chain(kind(DV_LINE_R7K, DV_FN_FCOE), false), -8},
                {0x2E, chain(kind(DV_LINE_R7K, DV_FN_NIC), true), -5},
                {0x4F, chain(kind(DV_LINE_R7K, DV_FN_ISCSI), false), -8},
                {0x70, mark(FW_MARK_CRBINIT, 0x4000, false), -12, 0x54},
                {0x71, plain, 0},
                {0x72, mark(FW_MARK_BOOTLOADER, 0x20000, false), -10, 0x54},
                {0x73, mark(FW_MARK_PEGTUNE, 0x20000, false), -11},
                {0x74, mark(FW_MARK_NIC, 0x1000, true), -13, 0x54},
                {0x81, plain, 0}};
    case Family::Varno:
        return {{0x01, fw(FW_SUPPORTED_VARNO_FC), -9},
                {0x07, chain(kind(DV_LINE_VARNO, DV_FN_FC), false), -5},
                {0x2E, chain(kind(DV_LINE_VARNO, DV_FN_NIC), true), -5},
                {0x4F, chain(kind(DV_LINE_VARNO, DV_FN_ISCSI), false), -8},
                {0x70, mark(FW_MARK_CRBINIT, 0x1000, false), -12, 0x58},
                {0x72, mark(FW_MARK_BOOTLOADER, 0x1000, false), -10},
                {0x73, mark(FW_MARK_PEGTUNE, 0x1000, false), -11},
                {0x97, mark(FW_MARK_NIC, 0x1000, true), -13, 0x58},
                {0xA2, chain(kind(DV_LINE_VARNO, DV_FN_FCOE), false), -8},
                {0xA4, fw(FW_SUPPORTED_FCOE), -9}};
    case Family::Pruna:
        return {{0x01, fw(FW_SUPPORTED_VARNO_FC), -9},
                {0x2E, chain(kind(DV_LINE_PRUNA, DV_FN_NIC), true), -5},
                {0x4F, chain(kind(DV_LINE_PRUNA, DV_FN_ISCSI), false), -8},
                {0x70, mark(FW_MARK_CRBINIT, 0x1000, false), -12},
                {0x72, mark(FW_MARK_BOOTLOADER, 0x1000, false), -10},
                {0x73, mark(FW_MARK_PEGTUNE, 0x1000, false), -11},
                {0x97, mark(FW_MARK_NIC, 0x1000, true), -13},
                {0xA2, chain(kind(DV_LINE_PRUNA, DV_FN_FCOE), false), -8},
                {0xA3, plain, 0},
                {0xA4, fw(FW_SUPPORTED_FCOE), -9},
                {0xB1, plain, 0}};
    // These four break by declaring an entry too short: 64 bytes for the PEP-versioned regions,
    // 100 for the firmware headers.
    case Family::Tolva: {
        Part pep{0xD1, ver(VersionPlace::Pep), -33};
        pep.declared_size_when_broken = 64;
        Part soft{0xD2, ver(VersionPlace::Pep), -33};
        soft.declared_size_when_broken = 64;
        Part mpi{0xD3, fwhdr, -8};
        mpi.declared_size_when_broken = 100;
        Part mpi2{0xE1, fwhdr, -8};
        mpi2.declared_size_when_broken = 100;
        return {{0x01, fw(FW_SUPPORTED_TOLVA), -9},
                {0x07, chain(0x7520, false), -8},
                {0x66, plain, 0},
                {0x9E, plain, 0},
                pep, soft, mpi, mpi2};
    }
    case Family::Gresk: {
        std::vector<Part> p = {
            {0x01, fw(FW_SUPPORTED_GRESK_EXTRA), -9},
            {0x07, chain(0x7800, false), -8},
            {0x11, chain(0x7800, false), -8},
            {0x9E, [](bool b) {
                 dvsim::SignatureRegion s;
                 s.bad_checksum = b;
                 return dvsim::build_signature_region(s);
             }, -36},
            {0x103, plain, 0}};
        // A Config-placed part breaks with a declared size of 4, a Pep-placed one with 64. The
        // errors run from -31 to -42 depending on which check trips.
        for (auto [region, error, place] : {std::tuple{0x13, -38, VersionPlace::Config},
                                            std::tuple{0xBA, -39, VersionPlace::Config},
                                            std::tuple{0xCF, -40, VersionPlace::Config},
                                            std::tuple{0xD1, -33, VersionPlace::Pep},
                                            std::tuple{0xD2, -31, VersionPlace::Pep},
                                            std::tuple{0x102, -42, VersionPlace::Config}}) {
            // The tuple's region deduces as int, hence the narrowing cast.
            Part q{static_cast<uint16_t>(region), ver(place), error};
            q.declared_size_when_broken = place == VersionPlace::Pep ? 64 : 4;
            p.push_back(q);
        }
        for (auto [region, error] : {std::pair{0xD3, -37}, std::pair{0x101, -41}}) {
            Part q{static_cast<uint16_t>(region), fwhdr, error};
            q.declared_size_when_broken = 100;
            p.push_back(q);
        }
        return p;
    }
    }
    return {};
}

// The family's image for its adapter, with part `broken` (an index) written broken.
inline dvsim::Image image_of(Family f, int broken = -1, uint16_t scale = 1) {
    // With broken = -1, or any index past the last part, every part is built sound.
    const Adapter a = adapter_of(f);
    dvsim::Image im;
    std::vector<Part> parts = parts_of(f, scale);
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        dvsim::Component c;
        c.region = p.region;
        std::copy(std::begin(p.version), std::end(p.version), c.version);
        c.chip_rev = p.chip_rev;
        // Each component gets card type 1 whatever the adapter's card_type. The card list below
        // uses a.card_type, which is 1 for every family.
        c.card_type = 1;
        const bool b = int(i) == broken;
        // A part with a declared size gets sound bytes, and only its entry is shortened. That way
        // exactly one of the two breakages applies.
        c.bytes = p.make(b && !p.declared_size_when_broken);
        if (b && p.declared_size_when_broken) c.declared_size = *p.declared_size_when_broken;
        im.components.push_back(c);
    }
    im.lists = {dvsim::CardList{static_cast<uint16_t>(a.card_type),
                                {dvsim::CardEntry{DV_VENDOR_MAKER, a.device, a.ssvid, a.ssdid}}}};
    return im;
}

// The family's image as an update writes it: the Varno and Pruna iSCSI boot
// code is built without an x86 image, since the iSCSI personaliser's own check
// refuses the type code it writes into a common BIOS of those families.
inline dvsim::Image updatable_image_of(Family f, uint16_t scale = 1) {
    dvsim::Image im = image_of(f, -1, scale);
    // The iSCSI chain is rebuilt with nic = true, which swaps the common BIOS for a PXE image. The
    // block count matches parts_of's 2 * scale, so sizes stay as in image_of.
    if (f == Family::Varno || f == Family::Pruna)
        for (auto &c : im.components)
            if (c.region == 0x4F)
                c.bytes = bootcode(dv_boot_kind(f == Family::Varno ? DV_LINE_VARNO : DV_LINE_PRUNA, DV_FN_ISCSI), true,
                                   false, static_cast<uint16_t>(2 * scale));
    return im;
}

// The subsystem IDs become vendorId and deviceId, and the PCI device ID becomes deviceTRC. These
// are the values the Tolva and Gresk walks and every combine receive.
inline sHbaIdentifiers identifiers_of(Family f) {
    const Adapter a = adapter_of(f);
    sHbaIdentifiers ids{};
    ids.vendorId = a.ssvid;
    ids.deviceId = a.ssdid;
    ids.deviceTRC = a.device;
    ids.chipRev = a.chip_rev;
    return ids;
}

// The driver's steps: card type, count, walk. Returns the walk's result; the count through `count`.
inline int validate(Family f, std::span<const uint8_t> image, uint16_t &count, MultibootVersions &mv,
                    FlashComponentVersion &fcv) {
    // The order follows the driver: the card type looked up from the subsystem IDs, then the count
    // for that type, then the walk over that many regions.
    const Adapter a = adapter_of(f);
    const sHbaIdentifiers ids = identifiers_of(f);
    switch (f) {
    case Family::FirstConverged: {
        short ct = ILT_CardTypeList_GetMyCardTypeFromCardList(image, a.ssdid, a.ssvid);
        // FirstConverged and R7K count by card type alone. The other families also filter by chip
        // revision through the generic count.
        count = HowManyImagesForCardType(image, ct);
        return ValidateImageComponents(image, count, ct, &mv);
    }
    case Family::R7K: {
        short ct = ILT_R7KCardTypeList_GetMyCardTypeFromCardList(image, a.ssdid, a.ssvid);
        count = HowManyImagesForCardType(image, ct);
        return ValidateR7KImageComponents(image, count, ct, &mv, a.chip_rev);
    }
    default:
        break;
    }
    // Only Varno, Pruna, Tolva and Gresk reach here, since the first switch returned for the other
    // two.
    short ct = ILT_VarnoCardTypeList_GetMyCardTypeFromCardList(image, a.ssdid, a.ssvid);
    count = HowManyImagesForCardTypeGeneric(image, ct, a.chip_rev);
    switch (f) {
    case Family::Varno: return ValidateVarnoImageComponents(image, count, ct, &mv, a.chip_rev);
    case Family::Pruna: return ValidatePrunaImageComponents(image, count, ct, &mv, a.chip_rev);
    case Family::Tolva: return ValidateTolvaImageComponents(image, count, ct, &mv, &ids);
    // Gresk fills `fcv` rather than `mv`, and like Tolva it is given the identifiers.
    default: return ValidateGreskImageComponents(image, count, ct, &fcv, &ids);
    }
}

// A patched Gresk component: signature, version, a length of `words` 32-bit
// words at 12, filler; the FC board configuration also carries its serdes part.
inline Bytes gresk_part(uint32_t signature, size_t size, uint32_t words, bool serdes = false,
                        uint32_t serdes_words = 8) {
    // Writes little-endian: 0x11223344 lands as 44 33 22 11.
    auto put32 = [](Bytes &b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    Bytes b(size);
    // Filler byte i holds (3i + 1) mod 256; byte 100, for example, holds 45.
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 3 + 1);
    put32(b, 0, signature);
    put32(b, 12, words);
    if (serdes) {
        // The serdes signature and its length word sit at 0x1200 and 0x120C, so `size` must exceed
        // 0x1210 when serdes is set.
        put32(b, 0x1200, 0x28534C55);
        put32(b, 0x120C, serdes_words);
    }
    return b;
}

// These are the same signatures the benchmark's patchable() writes into the Gresk regions 0x13,
// 0xBA and 0xCF.
constexpr uint32_t kGreskPreloadSig = 0x4752534A, kGreskFbcSig = 0x28464243, kGreskPepSig = 0x47525349;

// The Gresk components the combine patches, with the signatures and lengths
// the patchers ask for.
inline void patchable_gresk_parts(dvsim::Image &im) {
    // Only regions 0x13, 0xBA and 0xCF are replaced. 0xBA gets 0x1400 bytes so its serdes part
    // fits; the other regions keep the bytes image_of built.
    for (auto &c : im.components) {
        if (c.region == 0x13) c.bytes = gresk_part(kGreskPreloadSig, 512, 16);
        if (c.region == 0xBA) c.bytes = gresk_part(kGreskFbcSig, 0x1400, 64, true);
        if (c.region == 0xCF) c.bytes = gresk_part(kGreskPepSig, 512, 128);
    }
}

// Same order as the enum. The benchmarks pick a family by indexing this array with their argument.
constexpr Family kAllFamilies[] = {Family::FirstConverged, Family::R7K,   Family::Varno,
                                   Family::Pruna,          Family::Tolva, Family::Gresk};

}  // namespace famimg
