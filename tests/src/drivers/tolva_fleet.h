// Tolva boards for the engine's tests: both image sets of the per-set
// components on sectors of their own, the shared MPI firmware, the status
// records, the memo block, four FC VPD copies and a flash layout table of every
// region. One board answers the active set over bsg and has the PEP firmware's
// set-2 copy 0xF1; one answers only through its status records and shares 0xD1.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gresk_fleet.h"
#include "sim/fleet.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "tests/src/image/family_images.h"

namespace tolva {

using Bytes = std::vector<uint8_t>;

constexpr const char *kBsg = "0000:31:00.0";    // bsg: the driver answers the active set; 0xF1 listed
constexpr const char *kPlain = "0000:32:00.0";  // no bsg: the status records decide; 0xD1 shared
constexpr uint16_t kDevice = 0x7520;
constexpr uint16_t kSsvid = 0xC3D5, kSsdid = 0x0001;
constexpr uint32_t kFltRegion = 0x1C;
constexpr uint32_t kSignature = 0xFACEFADE;

// Set 1 and set 2 code of each per-set component, in the write order.
constexpr std::pair<uint32_t, uint32_t> kPairs[] = {{0x9E, 0x9F}, {0x07, 0x09}, {0xE1, 0xE5},
                                                    {0xD1, 0xF1}, {0x01, 0x02}, {0x95, 0x96}};
// The firmware preload area and the board configurations are read for the
// installed versions only.
constexpr uint32_t kShared[] = {0xD3, 0xDF, 0x14, 0x16, 0xD4, 0xD6, 0x13, 0xBA, 0xCF};
constexpr uint32_t kVpd[] = {0x14, 0x16, 0xD4, 0xD6};

// The boot code and firmware regions take two units, the others one.
constexpr uint32_t kUnit = 0x10000;
// The family keeps its layout table at a fixed place in the first 4 MiB:
// a board is never smaller.
constexpr uint32_t kFlash = 0x400000;
constexpr uint32_t kFltStart = 0x3F1000;
inline uint32_t size_of(uint32_t code, uint32_t unit = kUnit) {
    // The status records are read and written whole, 64 KiB at most.
    if (code == 0x95 || code == 0x96) return std::min(unit, 0x10000u);
    return code == 0x07 || code == 0x09 || code == 0x01 || code == 0x02 ? 2 * unit : unit;
}

// The regions: the layout table first, both copies of each per-set component,
// then the shared ones and the NVRAM of each of `ports` functions, each on
// `unit`s of its own. Without `f1` the layout has no 0xF1. Units of 256 KiB
// and more (boards above 4 MiB) reach the layout table's sector: the region
// that would share it goes behind it. A region smaller than a unit (the
// status records then) still takes the whole unit.
inline std::vector<dvsim::FlashRegion> regions(bool f1, int ports = 1, uint32_t unit = kUnit) {
    // The layout table lies where this family keeps it.
    std::vector<dvsim::FlashRegion> r{{kFltRegion, kFltStart, 0x1000, 0}};
    const uint32_t fltSector = kFltStart / unit * unit, behind = std::max(fltSector + unit, kFltStart + 0x1000);
    uint32_t at = 2 * unit;
    auto take = [&](uint32_t size) {
        if (at < behind && at + size > fltSector) at = behind;
        const uint32_t start = at;
        at += (size + unit - 1) / unit * unit;
        return start;
    };
    for (auto [one, two] : kPairs) {
        // Region 0x01's attribute asks for the firmware reset on activation.
        const uint8_t attr = one == 0x01 ? 0x06 : 0;
        r.push_back({one, take(size_of(one, unit)), size_of(one, unit), attr});
        const uint32_t second = take(size_of(one, unit));
        if (two != 0xF1 || f1) r.push_back({two, second, size_of(one, unit), attr});
    }
    for (uint32_t code : kShared) r.push_back({code, take(size_of(code, unit)), size_of(code, unit), 0});
    // The NVRAM, alone in its sector.
    r.push_back({0x15, take(unit), 0x200, 0});
    if (ports > 1) r.push_back({0x17, take(unit), 0x200, 0});
    return r;
}

inline Bytes status_record(bool active, uint16_t generation) {
    return gresk::status_record(active, generation, kSignature);
}

// As the Gresk boards' boot code, for this family's device.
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

inline Bytes content_of(uint32_t set1, uint8_t v) {
    switch (set1) {
    case 0x07: return bootcode(v, uint8_t(v + 1));
    case 0x01:
    case 0xD3:
    case 0xE1: return gresk::risc(v);
    case 0xD1: return gresk::versioned(dvsim::VersionPlace::Pep, v);
    default: return gresk::versioned(dvsim::VersionPlace::Config, v);
    }
}

// A valid NVRAM image with the PCI functions' subsystem IDs.
inline Bytes nvram(uint16_t ssdid = kSsdid) { return gresk::nvram(ssdid); }

inline Bytes vpd() {
    dvsim::Vpd v;
    v.rw = {{"V1", "00.00", {}}, {"V3", "00.00.00", {}}, {"V4", "00.00", {}}, {"V5", "00.00", {}},
            {"RM", "000000", {}}, {"VV", "FFV00.00.00", {}}};
    v.size = 0x200;
    return dvsim::build_vpd(v);
}

// Which record says what: the records of a board before an update.
struct Records {
    Bytes primary, secondary;
};
inline Records records_for(int active) {
    return {status_record(active == 1, active == 1 ? 2 : 1), status_record(active == 2, active == 2 ? 2 : 1)};
}

// The whole flash of a board: set `active` in force, set-1 components at
// version 0x10, set-2 ones at 0x20, the shared MPI firmware at 0x30, the
// NVRAM of `ports` functions with `ssdid`, on `flash` bytes.
inline Bytes flash_image(bool f1, int active, const Records *recs = nullptr, uint16_t ssdid = kSsdid, int ports = 1,
                         uint32_t unit = kUnit, uint32_t flash = kFlash) {
    const std::vector<dvsim::FlashRegion> rs = regions(f1, ports, unit);
    Bytes f(flash, 0xFF);
    auto put = [&](uint32_t code, const Bytes &b) {
        for (const dvsim::FlashRegion &r : rs)
            if (r.code == code) std::copy(b.begin(), b.begin() + std::min<size_t>(b.size(), r.size), f.begin() + r.start);
    };
    for (auto [one, two] : kPairs) {
        if (one == 0x95 || one == 0x9E) continue;
        put(one, content_of(one, 0x10));
        put(two, content_of(one, 0x20));
    }
    put(0xD3, content_of(0xD3, 0x30));
    for (uint32_t code : {0x13u, 0xBAu, 0xCFu}) put(code, content_of(code, 0x40));
    put(0x15, nvram(ssdid));
    put(0x17, nvram(ssdid));
    put(0xDF, gresk::memo_block(1));
    for (uint32_t code : kVpd) put(code, vpd());
    const Records r = recs ? *recs : records_for(active);
    put(0x95, r.primary);
    put(0x96, r.secondary);
    dvsim::FlashLayoutTable t;
    for (const dvsim::FlashRegion &x : rs) t.entries.push_back({uint16_t(x.code), x.attribute, x.start, x.size});
    t.version = 1;
    put(kFltRegion, dvsim::build_flash_layout_table(t));
    return f;
}

// A board of `flash` bytes whose regions take `unit`s of it in sectors of
// that size.
inline dvsim::Adapter adapter(const char *pci, int host, bool bsg, bool f1, const std::string &serial,
                              uint32_t unit = kUnit, uint32_t flash = kFlash) {
    dvsim::Adapter a;
    a.serial_num = serial;
    a.model_name = "DV2692";
    a.transport = dvsim::Transport::ioctl_new;
    a.bsg = bsg;
    a.device_id = kDevice;
    a.subsystem_vendor_id = kSsvid;
    a.subsystem_device_id = kSsdid;
    a.flash.size = flash;
    a.flash.sector_size = unit;
    a.flash.regions = regions(f1, 1, unit);
    a.flash.contents = flash_image(f1, 1, nullptr, kSsdid, 1, unit, flash);
    a.nvram = nvram();
    dvsim::Function f;
    f.pci = dvsim::PciLocation::parse(pci);
    f.host = host;
    f.wwnn = dvsim::parse_wwn("20:00:00:0e:1e:00:31:0" + std::to_string(host % 10));
    f.wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:31:0" + std::to_string(host % 10));
    a.functions = {f};
    return a;
}

inline bool has_f1(const char *pci) { return std::string(pci) == kBsg; }

// The board's flash as it starts, on the units the simulated board has.
inline void lay(dvsim::Sim &sim, const char *pci, int active, const Records *recs = nullptr) {
    uint32_t unit = kUnit;
    for (const dvsim::FlashRegion &r : sim.flash(pci).regions())
        if (r.code == 0x9E) unit = r.size;
    sim.flash(pci).place(0, flash_image(has_f1(pci), active, recs, kSsdid, 1, unit));
}

inline dvsim::Fleet fleet(uint32_t unit = kUnit, uint32_t flash = kFlash) {
    dvsim::Fleet fl;
    fl.adapters = {adapter(kBsg, 31, true, true, "TLV0000031", unit, flash),
                   adapter(kPlain, 32, false, false, "TLV0000032", unit, flash)};
    return fl;
}

// The family's image served to every board of its card list, each entry with
// `ssdid`, with FC RISC firmware whose attributes are `fw_attribute` (the
// running firmware's when the activation may reset it).
inline dvsim::Image image(uint32_t fw_attribute, uint16_t ssdid = kSsdid) {
    dvsim::Image im = famimg::image_of(famimg::Family::Tolva);
    for (dvsim::CardList &l : im.lists)
        for (dvsim::CardEntry &e : l.entries) e.ssdid = ssdid;
    gresk::serve_every_board(im, FW_SUPPORTED_TOLVA, fw_attribute);
    return im;
}

// A board's flash (with 0xF1 unless `f1` says not, set `active` in force)
// whose set in force already runs the image's MPI and PEP firmware, so that
// an update of it is activated at once.
inline Bytes flash_running(const dvsim::Image &im, int active, uint16_t ssdid = kSsdid, int ports = 1,
                           uint32_t unit = kUnit, uint32_t flash = kFlash, bool f1 = true) {
    Bytes f = flash_image(f1, active, nullptr, ssdid, ports, unit, flash);
    for (const dvsim::FlashRegion &r : regions(f1, ports, unit))
        for (const dvsim::Component &c : im.components) {
            const uint32_t pep = active == 1 || !f1 ? 0xD1 : 0xF1;
            if ((r.code == 0xD3 && c.region == 0xD3) || (r.code == pep && c.region == 0xD1))
                std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + r.start);
        }
    return f;
}

}  // namespace tolva
