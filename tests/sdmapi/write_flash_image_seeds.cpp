// Writes the seed files of the option-ROM and VPD fuzz targets with the
// fixture builder: write_flash_image_seeds <folder> makes <folder>/<target>/<n>.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "rom_fixtures.h"

namespace {

using namespace dvsim;
using romfix::chain_of;
using romfix::data_image;
using romfix::rom;
namespace fs = std::filesystem;

// Writes one seed named by its number, creating the target's folder first if needed.
void write(const fs::path &dir, int n, const Bytes &b) {
    fs::create_directories(dir);
    std::ofstream(dir / std::to_string(n), std::ios::binary)
        .write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Puts a one-byte flag in front of the image. Seeds 2 and 3 differ only in this byte.
Bytes flag(uint8_t f, const Bytes &b) {
    Bytes out{f};
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace

// Returns 2 unless exactly one folder is given.
int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    const fs::path root = argv[1];

    FcodeText fc;
    LzHeader lz;
    // Five images, where the map fills images 1, 3 and 4 with FCode text, a default VPD and an LZ
    // header.
    Bytes older = build_rom_chain(chain_of({rom(RomKind::Bios, 1, 20), rom(RomKind::FCode, 4, 2), rom(RomKind::Efi, 1, 5),
                                            data_image(1), data_image(3)}),
                                  {{1, build_fcode_text(fc)}, {3, build_vpd({})}, {4, build_lz_header(lz)}});
    RiscFirmware fw;
    fw.revision = {9, 6, 2};
    Bytes firmware = build_risc_firmware(fw);
    // A BIOS image whose length field is 0 and that is not marked last, followed in seed 4 by an
    // EFI image.
    RomImage zero = rom(RomKind::Bios, 1, 0);
    zero.length_field = 0;
    zero.last = false;
    Bytes newer = build_chain(chain_of({rom(RomKind::Bios, 3, 16), rom(RomKind::Efi, 100, 1)}));

    const fs::path chains = root / "fuzz_rom_versions";
    write(chains, 1, flag(0, older));
    write(chains, 2, flag(0, firmware));
    write(chains, 3, flag(1, firmware));
    write(chains, 4, flag(0, build_chain(chain_of({zero, rom(RomKind::Efi, 1, 0)}))));
    write(chains, 5, flag(0, newer));

    auto vpd_input = [](const Bytes &vpd, const Bytes &image) {
        // The VPD's length as two little-endian bytes, then the VPD, then the image. A 512-byte
        // VPD gives 0x00, 0x02.
        Bytes out{static_cast<uint8_t>(vpd.size()), static_cast<uint8_t>(vpd.size() >> 8)};
        out.insert(out.end(), vpd.begin(), vpd.end());
        out.insert(out.end(), image.begin(), image.end());
        return out;
    };
    Vpd short_fields;
    // Read-write fields of several short lengths.
    short_fields.rw = {{"V1", "xx", {}}, {"V3", "xxxxx", {}}, {"V4", "xxxxxxxx", {}}, {"V5", "y", {}}};
    Vpd no_rv;
    no_rv.rv = false;
    Vpd no_end;
    no_end.end_tag = false;
    // No end tag, with the size set to 128.
    no_end.size = 128;
    const fs::path vpds = root / "fuzz_vpd_rewrite";
    write(vpds, 1, vpd_input(build_vpd(short_fields), newer));
    write(vpds, 2, vpd_input(build_vpd(no_rv), firmware));
    write(vpds, 3, vpd_input(build_vpd(no_end), newer));
    write(vpds, 4, vpd_input(build_vpd({}), older));
    return 0;
}
