// Gresk boards for the engine's tests: both image sets with every region on
// sectors of its own, the global and aux status records, memo blocks, a flash
// layout table of every region, and components whose versions tell the two
// sets apart. One board answers the active set over bsg, one only through its
// status records. The family's image for them, and the demo's DV2872 built
// from the same recipe.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sim/fleet.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "tests/src/image/family_images.h"

namespace gresk {

using Bytes = std::vector<uint8_t>;

constexpr const char *kBsg = "0000:21:00.0";   // with bsg nodes: the driver answers the active set
constexpr const char *kPlain = "0000:22:00.0"; // ioctl without bsg: the status records decide
constexpr const char *kVport = "21:01:00:0e:1e:00:21:01"; // a virtual port of the bsg board
constexpr uint16_t kDevice = 0x7800;
constexpr uint16_t kSsvid = 0xC3D5, kSsdid = 0x0001;
constexpr uint32_t kFltRegion = 0x1C;

// Set 1 and set 2 code of each component, in the driver's write order.
constexpr std::pair<uint32_t, uint32_t> kPairs[] = {
    {0x9E, 0x9F},  {0x07, 0x09},  {0x11, 0x0A},  {0xD2, 0x105}, {0xD1, 0xF1},  {0xCF, 0x106},
    {0x13, 0x107}, {0x101, 0x108}, {0xD3, 0xF0}, {0x102, 0x109}, {0x103, 0x10A}, {0xBA, 0x10B},
    {0x01, 0x02},  {0xDF, 0x124}, {0x95, 0x96},  {0x125, 0x126}};

// The flash and the size of its regions: a component region takes one unit
// (the boot codes and the firmware two), an NVRAM copy starts on a unit of
// its own. The status records always take 64 KiB: they move whole.
struct Geometry {
    uint32_t flash = 0x400000;
    uint32_t unit = 0x10000;
    uint32_t sector = 0x10000;
};

// A small board for the fault sweep and the fuzz targets: components in
// 8 KiB regions, 1 MiB of flash in 512-byte sectors.
constexpr Geometry kSmall{0x100000, 0x2000, 0x200};

inline bool is_record(uint32_t set1) { return set1 == 0x95 || set1 == 0x125; }

inline uint32_t size_of(uint32_t set1, const Geometry &g = {}) {
    if (is_record(set1)) return 0x10000;
    return set1 == 0x07 || set1 == 0x11 || set1 == 0x01 ? 2 * g.unit : g.unit;
}

// The regions: the layout table first, then both copies of each component,
// then the NVRAM copies of both sets for each of `ports` functions.
inline std::vector<dvsim::FlashRegion> regions(int ports = 1, const Geometry &g = {}) {
    // The layout table lies where this family keeps it.
    std::vector<dvsim::FlashRegion> r{{kFltRegion, 0x11000, 0x1000, 0}};
    uint32_t at = 0x20000;
    for (auto [one, two] : kPairs) {
        // Region 0x01's attribute asks for the firmware reset on activation.
        const uint8_t attr = one == 0x01 ? 0x06 : 0;
        const uint32_t size = size_of(one, g);
        r.push_back({one, at, size, attr});
        at += size;
        r.push_back({two, at, size, attr});
        at += size;
    }
    // The NVRAM copies of both sets.
    r.push_back({0x15, at, 0x200, 0});
    r.push_back({0x10D, at + g.unit, 0x200, 0});
    if (ports > 1) {
        r.push_back({0x17, at + 2 * g.unit, 0x200, 0});
        r.push_back({0x10F, at + 3 * g.unit, 0x200, 0});
    }
    return r;
}

inline uint32_t start_of(dvsim::Sim &sim, const char *pci, uint32_t code) {
    for (const dvsim::FlashRegion &r : sim.flash(pci).regions())
        if (r.code == code) return r.start;
    return 0;
}

inline Bytes status_record(bool active, uint16_t generation, uint32_t signature, uint8_t bitmap = 0) {
    dvsim::ImageStatus s;
    s.mask = active ? 1 : 0;
    s.generation = generation;
    s.signature = signature;
    s.bitmap = bitmap;
    return dvsim::build_image_status(s);
}

// A boot-code chain whose BIOS and EFI images carry `major`.`minor`, the BIOS
// image the adapter's own chip defaults.
inline Bytes bootcode(uint8_t major, uint8_t minor) {
    dvsim::Chain c;
    dvsim::RomImage bios;
    bios.kind = dvsim::RomKind::CommonBios;
    bios.device = kDevice;
    bios.major = major;
    bios.minor = minor;
    bios.defaults = famimg::kAdapterDefaults;
    dvsim::RomImage efi = bios;
    efi.kind = dvsim::RomKind::Efi;
    c.images = {bios, efi};
    return dvsim::build_chain(c);
}

inline Bytes risc(uint8_t v) {
    dvsim::RiscFirmware fw;
    fw.revision = {v, uint32_t(v) + 1, uint32_t(v) + 2};
    fw.seg2_words = 0;
    return dvsim::build_risc_firmware(fw);
}

inline Bytes versioned(dvsim::VersionPlace place, uint8_t v) {
    dvsim::VersionedComponent c;
    c.place = place;
    c.major = v, c.minor = uint8_t(v + 1), c.sub_minor = uint8_t(v + 2), c.test = uint8_t(v + 3);
    return dvsim::build_versioned_component(c);
}

// The content of one component region whose versions all start with `v`.
inline Bytes content_of(uint32_t set1, uint8_t v) {
    using dvsim::VersionPlace;
    switch (set1) {
    case 0x07: return bootcode(v, uint8_t(v + 1));
    case 0x01:
    case 0xD3: return risc(v);
    case 0xD2:
    case 0xD1:
    case 0x101: return versioned(VersionPlace::Pep, v);
    default: return versioned(VersionPlace::Config, v);
    }
}

// A valid NVRAM image with the PCI functions' subsystem IDs.
inline Bytes nvram(uint16_t ssdid = kSsdid) {
    Bytes n(512, 0);
    std::memcpy(n.data(), "TRC ", 4);
    n[504] = kSsvid & 0xFF, n[505] = kSsvid >> 8, n[506] = uint8_t(ssdid & 0xFF), n[507] = uint8_t(ssdid >> 8);
    uint32_t sum = 0;
    for (size_t i = 0; i < 508; i += 4) sum += uint32_t(n[i]) | uint32_t(n[i + 1]) << 8 | uint32_t(n[i + 2]) << 16 | uint32_t(n[i + 3]) << 24;
    const uint32_t c = 0u - sum;
    for (int i = 0; i < 4; ++i) n[508 + i] = uint8_t(c >> (8 * i));
    return n;
}

// A flash memo block: FFV version set.set+1.set+2, multiboot version
// set.set+2.set+4.
inline Bytes memo_block(uint8_t set) {
    Bytes m(64, 0);
    const uint32_t words[4] = {0x53424D46, 12, 3, 0};
    std::memcpy(m.data(), words, sizeof words);
    m[16] = set, m[17] = uint8_t(set + 1), m[18] = uint8_t(set + 2);
    m[20] = set, m[21] = uint8_t(set + 2), m[22] = uint8_t(set + 4);
    return m;
}

// The whole flash of a board: set `active` in force (records of generation 1
// and 2), the aux records with the board configuration of set `board`,
// components of set 1 at version 0x10, of set 2 at 0x20, the NVRAM copies
// of `ports` functions with `ssdid`, and the layout table.
inline Bytes flash_image(int active, int board = 0, uint16_t ssdid = kSsdid, int ports = 1, const Geometry &g = {}) {
    if (board == 0) board = active;
    const std::vector<dvsim::FlashRegion> rs = regions(ports, g);
    Bytes f(g.flash, 0xFF);
    auto put = [&](uint32_t code, const Bytes &b) {
        for (const dvsim::FlashRegion &r : rs)
            if (r.code == code) std::copy(b.begin(), b.begin() + std::min<size_t>(b.size(), r.size), f.begin() + r.start);
    };
    for (auto [one, two] : kPairs) {
        if (one == 0x95 || one == 0x125 || one == 0xDF || one == 0x9E) continue;
        put(one, content_of(one, 0x10));
        put(two, content_of(one, 0x20));
    }
    for (uint32_t code : {0x15u, 0x10Du, 0x17u, 0x10Fu}) put(code, nvram(ssdid));
    put(0xDF, memo_block(1));
    put(0x124, memo_block(2));
    put(0x95, status_record(active == 1, active == 1 ? 2 : 1, 0xFACEFADF));
    put(0x96, status_record(active == 2, active == 2 ? 2 : 1, 0xFACEFADF));
    // The aux record in force names set 2's board configuration by bit 0.
    put(0x125, status_record(true, 1, 0xFACEFAED, board == 2 ? 1 : 0));
    put(0x126, status_record(false, 0, 0xFACEFAED));
    dvsim::FlashLayoutTable t;
    for (const dvsim::FlashRegion &r : rs) t.entries.push_back({uint16_t(r.code), r.attribute, r.start, r.size});
    t.version = 1;  // the only version the driver takes
    put(kFltRegion, dvsim::build_flash_layout_table(t));
    return f;
}

inline void lay(dvsim::Sim &sim, const char *pci, int active, int board = 0) {
    sim.flash(pci).place(0, flash_image(active, board));
}

inline dvsim::Adapter adapter(const char *pci, int host, bool bsg, const std::string &serial, const Geometry &g = {}) {
    dvsim::Adapter a;
    a.serial_num = serial;
    a.model_name = "DV2872";
    a.transport = dvsim::Transport::ioctl_new;
    a.bsg = bsg;
    a.device_id = kDevice;
    a.subsystem_vendor_id = kSsvid;
    a.subsystem_device_id = kSsdid;
    a.flash.size = g.flash;
    a.flash.sector_size = g.sector;
    a.flash.regions = regions(1, g);
    // The engine reads the NVRAM copies when it starts.
    a.flash.contents = flash_image(1, 0, kSsdid, 1, g);
    a.nvram = nvram();
    dvsim::Function f;
    f.pci = dvsim::PciLocation::parse(pci);
    f.host = host;
    f.wwnn = dvsim::parse_wwn("20:00:00:0e:1e:00:21:0" + std::to_string(host % 10));
    f.wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:21:0" + std::to_string(host % 10));
    a.functions = {f};
    return a;
}

inline dvsim::Fleet fleet(const Geometry &g = {}) {
    dvsim::Fleet fl;
    fl.adapters = {adapter(kBsg, 21, true, "GRK0000021", g), adapter(kPlain, 22, false, "GRK0000022", g)};
    dvsim::VPort v;
    v.wwnn = dvsim::parse_wwn("20:01:00:0e:1e:00:21:01");
    v.wwpn = dvsim::parse_wwn(kVport);
    fl.adapters[0].functions[0].vports = {v};
    return fl;
}

// A card list ahead of the image's own naming every board it serves, and FC
// RISC firmware of family `supported` with attributes `fw_attribute`, its
// segment's last word keeping the sum (no extended attributes, word 9).
inline void serve_every_board(dvsim::Image &im, uint32_t supported, uint32_t fw_attribute) {
    dvsim::CardList all = im.lists.front();
    all.card_type = 0;
    im.lists.insert(im.lists.begin(), all);
    for (dvsim::Component &c : im.components) {
        if (c.region != 0x01) continue;
        dvsim::RiscFirmware fw;
        fw.supported = supported;
        fw.attribute = fw_attribute;
        fw.seg2_words = 0;
        c.bytes = dvsim::build_risc_firmware(fw);
        auto be = [&](size_t at) {
            return uint32_t(c.bytes[at]) << 24 | uint32_t(c.bytes[at + 1]) << 16 | uint32_t(c.bytes[at + 2]) << 8 |
                   c.bytes[at + 3];
        };
        auto put = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i) c.bytes[at + i] = uint8_t(v >> (24 - 8 * i));
        };
        const size_t last = fw.seg1_words * 4 - 4;
        put(last, be(last) + be(36));
        put(36, 0);
    }
}

// The family's image for these boards: every component the driver writes,
// the combine's patchable parts, a card list that also names every board
// with `ssdid`, and FC RISC firmware whose attributes are `fw_attribute`
// (the running firmware's when the activation may reset it).
inline dvsim::Image image(uint32_t fw_attribute, uint16_t ssdid = kSsdid) {
    dvsim::Image im = famimg::image_of(famimg::Family::Gresk);
    famimg::patchable_gresk_parts(im);
    for (dvsim::CardList &l : im.lists)
        for (dvsim::CardEntry &e : l.entries) e.ssdid = ssdid;
    serve_every_board(im, FW_SUPPORTED_GRESK_EXTRA, fw_attribute);
    return im;
}

// The components whose change needs a reboot (PEP firmware and board
// configuration, preload area, MPI firmware, PCIe serdes).
constexpr uint32_t kRebootComponents[] = {0xD1, 0xCF, 0x13, 0xD3, 0x102};

// A board's flash whose set in force already runs the image's reboot
// components, so that an update of it is activated at once.
inline Bytes flash_running(const dvsim::Image &im, int active, uint16_t ssdid = kSsdid, int ports = 1,
                           const Geometry &g = {}) {
    Bytes f = flash_image(active, 0, ssdid, ports, g);
    for (uint32_t code : kRebootComponents) {
        uint32_t target = code;
        if (active == 2)
            for (auto [one, two] : kPairs)
                if (one == code) target = two;
        for (const dvsim::Component &c : im.components)
            if (c.region == code)
                for (const dvsim::FlashRegion &r : regions(ports, g))
                    if (r.code == target) std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + r.start);
    }
    return f;
}

}  // namespace gresk
