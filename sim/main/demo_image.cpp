// Writes the multiboot image that `make demo` updates its jfxx adapter with,
// from the fixture builder: a common BIOS chain for the chip at 0 and a RISC
// firmware image at 0x80000. With "--dv8362" it writes the converged DV8362's
// image (1.04.00) and the flash it starts from (1.03.00), from the Varno
// recipe of the tests. With "--dv2872" it writes the Gresk DV2872's image
// (4.01.00) and the flash it starts from: both image sets, set 1 in force with
// an older memo block, the image's reboot components already running, from
// the Gresk boards of the tests. With "--dv2692" it writes the Tolva DV2692's
// image (3.02.05) and the flash it starts from, from the Tolva boards of the
// tests: both image sets, set 1 in force, the image's MPI and PEP firmware
// already running. Never installed.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include <string>

#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "tests/src/drivers/cna_fleet.h"
#include "tests/src/drivers/gresk_fleet.h"
#include "tests/src/drivers/tolva_fleet.h"

namespace {

bool write(const char *file, const dvsim::Bytes &bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) std::fprintf(stderr, "demo-image: cannot write %s\n", file);
    return static_cast<bool>(out);
}

// The DV8362 of demo/fleet.json: its regions there are the ones this flash lays out.
int converged(const char *image, const char *flash) {
    cnafleet::Board b;
    b.family = cnafleet::Family::Varno;
    b.ssdid = 0x0301;
    b.serial = "DVC0000001";
    b.model = "DV8362";
    b.ports = 2;
    return write(image, cnafleet::image_bytes(b)) && write(flash, cnafleet::flash_of(b).contents) ? 0 : 1;
}

// The DV2872 of demo/fleet.json: its regions and "running_fw_attributes" there
// are the ones this flash and image carry.
constexpr uint32_t kDv2872Attributes = 0x1234;
constexpr uint16_t kDv2872Ssdid = 0x02E1;

int two_set(const char *image, const char *flash) {
    dvsim::Image im = gresk::image(kDv2872Attributes, kDv2872Ssdid);
    im.version[0] = 4, im.version[1] = 1, im.version[2] = 0;
    return write(image, dvsim::build_image(im)) && write(flash, gresk::flash_running(im, 1, kDv2872Ssdid, 2)) ? 0 : 1;
}

// The DV2692 of demo/fleet.json: its regions and "running_fw_attributes"
// there are the ones this flash and image carry. The regions the templates
// refresh are left erased: the fleet lays the board's own records there.
constexpr uint32_t kDv2692Attributes = 0x1234;
constexpr uint16_t kDv2692Ssdid = 0x0171;

int tolva_board(const char *image, const char *flash) {
    dvsim::Image im = tolva::image(kDv2692Attributes, kDv2692Ssdid);
    im.version[0] = 3, im.version[1] = 2, im.version[2] = 5;
    dvsim::Bytes f = tolva::flash_running(im, 1, kDv2692Ssdid, 2);
    for (const dvsim::FlashRegion &r : tolva::regions(true, 2))
        if (r.code == 0x13 || r.code == 0xBA || r.code == 0xCF)
            std::fill(f.begin() + r.start, f.begin() + r.start + r.size, 0xFF);
    return write(image, dvsim::build_image(im)) && write(flash, f) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--dv8362") return converged(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--dv2872") return two_set(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--dv2692") return tolva_board(argv[2], argv[3]);
    if (argc != 2) {
        std::fprintf(stderr, "usage: demo-image FILE | demo-image --dv8362 IMAGE FLASH | demo-image --dv2872 IMAGE FLASH | "
                             "demo-image --dv2692 IMAGE FLASH\n");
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
