// Writes the multiboot image that `make demo` updates its jfxx adapter with,
// from the fixture builder: a common BIOS chain for the chip at 0 and a RISC
// firmware image at 0x80000. Never installed.
#include <cstdio>
#include <fstream>

#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-image FILE\n");
        return 2;
    }
    dvsim::RomImage bios;
    bios.kind = dvsim::RomKind::CommonBios;
    bios.device = 0x7380;
    bios.hw_type = "7380";
    bios.type_code = 0x20;
    bios.major = 3;
    bios.minor = 30;
    dvsim::RomImage efi = bios;
    efi.kind = dvsim::RomKind::Efi;
    efi.major = 6;
    efi.minor = 2;
    dvsim::Chain chain;
    chain.images = {bios, efi};
    chain.locator = false;
    dvsim::Bytes image = dvsim::build_chain(chain);
    image.resize(0x80000, 0xFF);
    dvsim::RiscFirmware fw;
    fw.revision = {5, 9, 1};
    fw.digits = "73";
    const dvsim::Bytes firmware = dvsim::build_risc_firmware(fw);
    image.insert(image.end(), firmware.begin(), firmware.end());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "demo-image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
