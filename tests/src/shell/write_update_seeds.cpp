// Writes the seed files of the update fuzz targets with the fixture builder:
// write_update_seeds <folder> makes <folder>/<target>/<n> for each target.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/imgbuild.h"

namespace {

using namespace dvsim;
namespace fs = std::filesystem;

// Builds an image for the given kind and device with fixed hardware and type fields; the block
// count defaults to 2 unless a caller passes another.
RomImage rom(RomKind kind, uint16_t device, uint16_t blocks = 2) {
    RomImage r;
    r.kind = kind;
    r.device = device;
    r.blocks = blocks;
    r.hw_type = "7380";
    r.type_code = 0x20;
    return r;
}

// Starts from rom() with device 0x7380, then marks the image foreign and sets its vendor, keeping
// the caller's block count.
RomImage foreign(RomKind kind, uint16_t blocks) {
    RomImage r = rom(kind, 0x7380, blocks);
    r.foreign = true;
    r.vendor = 0x1D0F;
    return r;
}

Bytes chain(std::vector<RomImage> images, size_t size) {
    Chain c;
    c.images = std::move(images);
    c.locator = false;
    Bytes b = build_chain(c);
    // Pads with 0xFF only when the built chain is shorter than size, so a size of 0 keeps the
    // chain as built, while 0x40000 pads it to that length.
    if (b.size() < size) b.resize(size, 0xFF);
    return b;
}

// Creates the folder if needed and writes seed i to the file named i, with prefix placed in front
// of the seed's bytes.
void write(const fs::path &dir, const std::vector<Bytes> &seeds, const Bytes &prefix) {
    fs::create_directories(dir);
    for (size_t i = 0; i < seeds.size(); ++i) {
        Bytes b = prefix;
        b.insert(b.end(), seeds[i].begin(), seeds[i].end());
        std::ofstream(dir / std::to_string(i), std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    }
}

}  // namespace

int main(int argc, char **argv) {
    // Exits with 2 unless exactly one folder argument is given.
    if (argc != 2) return 2;
    const fs::path root = argv[1];
    RomImage zero = rom(RomKind::CommonBios, 0x7380);
    zero.last = false;
    zero.length_field = 0;
    RomImage fcode = rom(RomKind::FCode, 0x7380);
    const std::vector<Bytes> seeds = {
        chain({rom(RomKind::CommonBios, 0x7380)}, 0),
        chain({rom(RomKind::CommonBios, 0x7380), fcode, rom(RomKind::Efi, 0x7380)}, 0),
        chain({rom(RomKind::Bios, 0x7380)}, 0),
        chain({zero, rom(RomKind::Efi, 0x7380)}, 0),
        chain({foreign(RomKind::Bios, 148)}, 0),
        chain({foreign(RomKind::Bios, 40), foreign(RomKind::Efi, 60)}, 0),
    };
    write(root / "fuzz_legacy_image_check", seeds, {0});
    write(root / "fuzz_legacy_image_check", {chain({rom(RomKind::CommonBios, 0x7380)}, 0x40000)}, {2});
    // Writes the same seeds as the first target, but with no prefix byte.
    write(root / "fuzz_bios_file_check", seeds, {});
    return 0;
}
