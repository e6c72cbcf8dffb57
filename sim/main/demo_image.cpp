// Writes the images that `make demo` updates its adapters with, and the flash
// each starts from, from the fixture builder. With "--dv2562" the jfxx
// DV2562's multiboot image (2.10.01: a common BIOS chain for the chip at 0, a
// RISC firmware image at 0x80000 and the multiboot version block at the end
// of the firmware's first 256 KiB) and the flash it starts from (the same
// layout, older firmware and multiboot version 2.09.00). With "--dv8362" the
// converged DV8362's image (1.04.00) and the flash it starts from (1.03.00),
// from the Varno recipe of the tests. With "--dv2872" the Gresk DV2872's
// image (4.01.00) and the flash it starts from: both image sets, set 1 in
// force with an older memo block, the image's reboot components already
// running, from the Gresk boards of the tests. With "--dv2692" the Tolva
// DV2692's image (3.02.05) and the flash it starts from, from the Tolva boards
// of the tests: both image sets, set 1 in force, the image's MPI and PEP
// firmware already running. Never installed.
#include <algorithm>
#include <array>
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

// The jfxx DV2562 of demo/fleet.json (no layout table: the built-in jfxx
// layout, boot image and its copy at 0 and 0x40000, firmware at 0x80000).
constexpr size_t kJfxxFirmwareAt = 0x80000;
constexpr size_t kJfxxVersionBlockAt = kJfxxFirmwareAt + 0x3FFC0;

dvsim::Bytes jfxx_image(uint8_t bios_minor, std::array<uint32_t, 3> firmware, std::array<uint8_t, 3> multiboot) {
    dvsim::RomImage bios;
    bios.kind = dvsim::RomKind::CommonBios;
    bios.device = 0x7380;
    bios.hw_type = "7380";
    bios.type_code = 0x20;
    bios.major = 3;
    bios.minor = bios_minor;
    dvsim::RomImage efi = bios;
    efi.kind = dvsim::RomKind::Efi;
    efi.major = 6;
    efi.minor = 2;
    dvsim::Chain chain;
    chain.images = {bios, efi};
    chain.locator = false;
    dvsim::Bytes image = dvsim::build_chain(chain);
    image.resize(kJfxxFirmwareAt, 0xFF);
    dvsim::RiscFirmware fw;
    fw.revision = firmware;
    fw.digits = "73";
    const dvsim::Bytes code = dvsim::build_risc_firmware(fw);
    image.insert(image.end(), code.begin(), code.end());
    image.resize(kJfxxVersionBlockAt, 0xFF);
    dvsim::VersionBlock v;
    v.version = multiboot;
    const dvsim::Bytes block = dvsim::build_version_block(v);
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

int jfxx_board(const char *image, const char *flash) {
    dvsim::Bytes old = jfxx_image(30, {5, 9, 0}, {2, 9, 0});
    // The flash holds the boot image twice.
    std::copy_n(old.begin(), 0x40000, old.begin() + 0x40000);
    return write(image, jfxx_image(30, {5, 9, 1}, {2, 10, 1})) && write(flash, old) ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 4 && std::string(argv[1]) == "--dv2562") return jfxx_board(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--dv8362") return converged(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--dv2872") return two_set(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--dv2692") return tolva_board(argv[2], argv[3]);
    std::fprintf(stderr, "usage: demo-image --dv2562|--dv8362|--dv2872|--dv2692 IMAGE FLASH\n");
    return 2;
}
