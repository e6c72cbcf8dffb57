// Writes the seed files of the image fuzz targets with the fixture builder:
// write_image_seeds <folder> makes <folder>/<target>/<n> for each target.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/imgbuild.h"
#include "tests/src/drivers/cna_fleet.h"
#include "tests/src/drivers/gresk_fleet.h"
#include "tests/src/drivers/tolva_fleet.h"
#include "tests/src/image/family_images.h"

namespace {

using namespace dvsim;
namespace fs = std::filesystem;

RomImage rom(RomKind kind, uint16_t device, uint16_t blocks = 1) {
    RomImage r;
    r.kind = kind;
    r.device = device;
    r.blocks = blocks;
    return r;
}

Bytes with_prefix(std::vector<uint8_t> prefix, const Bytes &body) {
    prefix.insert(prefix.end(), body.begin(), body.end());
    return prefix;
}

std::vector<Chain> chains() {
    Chain maker;
    maker.images = {rom(RomKind::CommonBios, 0x7520), rom(RomKind::Efi, 0x7520), rom(RomKind::FCode, 0x7520)};
    Chain foreign;
    RomImage x86 = rom(RomKind::Bios, 0x1234);
    x86.foreign = true;
    RomImage efi = rom(RomKind::Efi, 0x1234);
    efi.foreign = true;
    foreign.images = {x86, efi};
    foreign.locator = false;
    Chain data;
    data.images = {rom(RomKind::CommonBios, 0x8210), rom(RomKind::Data, 1), rom(RomKind::Pxe, 0x8210)};
    Chain zero = maker;
    zero.images[0].length_field = 0;
    Chain iscsi;
    iscsi.images = {rom(RomKind::CommonBios, 0x8310), rom(RomKind::Pxe, 0x8310)};
    return {maker, foreign, data, zero, iscsi};
}

std::vector<Image> images() {
    Image two;
    Component a;
    a.region = 0x07;
    a.bytes = build_chain(chains()[0]);
    a.card_type = 1;
    Component b;
    b.region = 0x01;
    b.bytes.assign(64, 0xAB);
    b.chip_rev = 0x54;
    two.components = {a, b};
    two.lists = {CardList{0, {CardEntry{0xC3D5, 0x7520, 0xC3D5, 0x0100}}},
                 CardList{1, {CardEntry{0xC3D5, 0x8110, 0xC3D5, 0xFFFF}, CardEntry{0xC3D5, 0x7520, 0xC3D5, 0x0100}}}};
    Image lone;
    lone.lists = {CardList{0, {CardEntry{0xC3D5, 0x8200, 0xFFFF, 0x0100}}}};
    Image big_lists = two;
    big_lists.declared_lists = 0xFFFF;
    Image big_entries = two;
    big_entries.declared_entries = 0x4000;
    return {two, lone, big_lists, big_entries};
}

void write(const fs::path &dir, const std::vector<Bytes> &seeds) {
    // The folder holds this run's seeds alone: one an older writer made is not replayed.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream out(dir / std::to_string(i), std::ios::binary);
        out.write(reinterpret_cast<const char *>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
    }
}

// Seeds of the image checks: each family's image (sound and with a part
// broken), raw firmware files and components, boot-code chains per kind.
void write_check_seeds(const fs::path &root) {
    std::vector<Bytes> walks, validators, components, readers;
    for (famimg::Family f : famimg::kAllFamilies) {
        const uint8_t pick = static_cast<uint8_t>(f);
        Bytes sound = build_image(famimg::image_of(f));
        walks.push_back(with_prefix({pick}, sound));
        walks.push_back(with_prefix({pick}, build_image(famimg::image_of(f, 1))));
        const famimg::Adapter a = famimg::adapter_of(f);
        validators.push_back(with_prefix({uint8_t(a.chip_rev), uint8_t(a.chip_rev >> 8)}, sound));
    }
    ILT_Region_t entry{};
    entry.regionType = 0x01;
    entry.regionVerMajor = 1, entry.regionVerMinor = 2, entry.regionVerUpdate = 3;
    auto located = [&](uint16_t code, const Bytes &c) {
        ILT_Region_t e = entry;
        e.regionType = code;
        e.sizeLo = static_cast<uint16_t>(c.size());
        e.sizeHi = static_cast<uint16_t>(c.size() >> 16);
        Bytes out(sizeof e);
        std::memcpy(out.data(), &e, sizeof e);
        out.insert(out.end(), c.begin(), c.end());
        return out;
    };
    RiscFirmware raw;
    raw.digits = "72";
    components.push_back(located(0x01, build_risc_firmware(raw)));
    components.push_back(located(0x41, build_mpi_config({})));
    components.push_back(located(0x45, build_edc_mpi_firmware({})));
    MarkedComponent m;
    m.size = 0x400;
    components.push_back(located(0x72, build_marked_component(m)));
    components.push_back(located(0x9E, build_signature_region({})));
    components.push_back(located(0xD1, build_versioned_component({})));
    components.push_back(located(0x00, build_version_block({})));
    for (uint16_t kind : {0x8100, 0x8110, 0x8201, 0x8310, 0x7460, 0x7520, 0x7800})
        readers.push_back(with_prefix({uint8_t(kind), uint8_t(kind >> 8)}, famimg::bootcode(kind, kind == 0x8100, false)));
    write(root / "fuzz_family_walks", walks);
    write(root / "fuzz_ilt_validators", validators);
    write(root / "fuzz_components", components);
    write(root / "fuzz_bootcode_readers", readers);
    // The Gresk online update's: the test boards' image bare and PLDM-wrapped.
    // Each input costs a whole session on the simulated board; the replay's
    // cuts of both seeds reach the broken-part paths a third seed would.
    Image gresk_image = gresk::image(0);
    Image wrapped = gresk_image;
    wrapped.pldm = true;
    write(root / "fuzz_gresk_update", {build_image(gresk_image), build_image(wrapped)});
    // The Tolva drivers': the test boards' image (its length picks the
    // driver, so a byte more or less runs the other).
    const Image tolva_image = tolva::image(0);
    write(root / "fuzz_tolva_update", {build_image(tolva_image)});
    // The single-region update's: the region code's index (0x01, 0x07), then
    // the Tolva image's firmware or boot code as a raw component file.
    std::vector<Bytes> region_files;
    for (const Component &c : tolva_image.components)
        if (c.region == 0x01 || c.region == 0x07) region_files.push_back(with_prefix({uint8_t(c.region == 0x01 ? 0 : 3)}, c.bytes));
    write(root / "fuzz_region_file", region_files);
    // The converged drivers': the fuzz board's image, sound (each of its
    // mutations that still validates runs a whole update) and with its last
    // component garbled (refused by the component checks).
    for (auto [target, family] : {std::pair{"fuzz_cna_update", famimg::Family::FirstConverged},
                                  std::pair{"fuzz_r7k_update", famimg::Family::R7K},
                                  std::pair{"fuzz_varno_update", famimg::Family::Varno}}) {
        cnafleet::Board b;
        b.family = family;
        Image sound = cnafleet::image_of(b, b.version, 0), garbled = sound;
        for (uint8_t &x : garbled.components.back().bytes) x ^= 0xA5;
        write(root / target, {build_image(sound), build_image(garbled)});
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_image_seeds <folder>\n");
        return 2;
    }
    fs::path root(argv[1]);
    std::vector<Bytes> ilt, chain, boot, file;
    for (const Image &im : images()) ilt.push_back(with_prefix({0x00, 0x01, 0xD5, 0xC3}, build_image(im)));
    for (const Chain &c : chains()) {
        Bytes b = build_chain(c);
        chain.push_back(with_prefix({0x20, 0x75}, b));
        chain.push_back(with_prefix({0x00, 0x83}, b));
        boot.push_back(with_prefix({0x00, 0x00}, b));
        boot.push_back(with_prefix({0x05, 0x00}, b));
        file.push_back(b);
    }
    write(root / "fuzz_ilt", ilt);
    write(root / "fuzz_pci_chain", chain);
    write(root / "fuzz_boot_image", boot);
    write(root / "fuzz_file_header", file);
    write_check_seeds(root);
    return 0;
}
