// Converged boards for the whole-flash drivers: the family's image from the
// family recipe (tests/src/image/family_images.h), a flash whose layout gives
// each component of the image a region of its own sectors, an older image's
// components in them, valid VPD copies and an erased memo block. Driver tests,
// the fault sweep, the end-to-end run and the demo build their boards here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "sdmapi/dv_ids.h"
#include "sim/fleet.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "tests/src/image/family_images.h"

namespace cnafleet {

using Bytes = std::vector<uint8_t>;
using famimg::Family;

struct Board {
    Family family = Family::Varno;
    std::string pci = "0000:03:00.0";
    int host = 3;
    int ports = 1;
    uint16_t device = 0;       // PCI device ID; 0: the family's
    int chipRev = -1;          // -1: the family's
    uint16_t ssdid = 0x0001;   // subsystem device ID (NVRAM, config space, card list)
    std::string serial = "CNA0000001";
    std::string model = "DV8362";
    uint8_t version[3] = {1, 4, 0};  // the new image's multiboot version
    uint8_t old[3] = {1, 3, 0};      // the flash's
    // Changes to the family recipe (both images).
    std::function<void(dvsim::Image &)> tweak;
};

inline uint16_t device_of(const Board &b) { return b.device ? b.device : famimg::adapter_of(b.family).device; }
inline uint16_t rev_of(const Board &b) {
    return b.chipRev >= 0 ? static_cast<uint16_t>(b.chipRev) : famimg::adapter_of(b.family).chip_rev;
}

// The family's VPD copies with their sizes, its memo block, and the NVRAM
// regions of its even and odd functions (which the update never writes).
struct Extra {
    uint32_t code, size;
};
inline bool is_nvram(uint32_t code) { return code == 0x15 || code == 0x17 || code == 0xAA || code == 0xAC; }
inline bool is_memo(uint32_t code) { return code == 0xDF || code == 0x89; }
inline std::vector<Extra> extras_of(const Board &b) {
    std::vector<Extra> e;
    switch (b.family) {
    case Family::FirstConverged: e = {{0x14, 0x200}, {0x16, 0x200}, {0x2C, 0x400}, {0x2D, 0x400}}; break;
    case Family::R7K:
    case Family::Pruna: e = {{0x81, 0x400}}; break;
    default: e = {{0x81, 0x400}, {0x14, 0x200}, {0x16, 0x200}, {device_of(b) == 0x7460 ? 0x89u : 0xDFu, 0x1000}}; break;
    }
    const bool high = b.family == Family::Varno && device_of(b) != 0x7460;
    const bool pruna = b.family == Family::Pruna;
    e.push_back({high || pruna ? 0xAAu : 0x15u, 0x200});
    e.push_back({high || pruna ? 0xACu : 0x17u, 0x200});
    return e;
}

inline dvsim::Image image_of(const Board &b, const uint8_t (&version)[3], uint8_t seed) {
    dvsim::Image im = famimg::updatable_image_of(b.family);
    std::copy(std::begin(version), std::end(version), im.version);
    // The default list names every board the image serves; list 1 gives the card type.
    const dvsim::CardEntry me{0xC3D5, device_of(b), 0xC3D5, b.ssdid};
    im.lists = {dvsim::CardList{0, {me}}, dvsim::CardList{1, {me}}};
    for (auto &c : im.components) {
        c.version[0] = version[0];
        // The older image's components differ from the new ones byte for byte;
        // its boot codes carry the adapter's own chip defaults.
        if (seed) {
            const std::vector<size_t> defaults = dvsim::rom_defaults_at(c.bytes);
            for (auto &x : c.bytes) x = static_cast<uint8_t>(x ^ seed);
            for (size_t at : defaults) dvsim::put_rom_defaults(c.bytes, at, famimg::kAdapterDefaults);
        }
    }
    // The converged VPD is stamped, never carried by an R7K image: its entry
    // would fail the chip-revision check of the image's header.
    if (b.family == Family::R7K)
        std::erase_if(im.components, [](const dvsim::Component &c) { return c.region == 0x81; });
    if (b.tweak) b.tweak(im);
    return im;
}

inline Bytes image_bytes(const Board &b) { return dvsim::build_image(image_of(b, b.version, 0)); }

// The codes the driver writes from the image for this board.
inline std::set<uint32_t> image_codes(const Board &b) {
    std::set<uint32_t> codes;
    for (const auto &c : image_of(b, b.version, 0).components) codes.insert(c.region);
    switch (b.family) {
    case Family::R7K: codes.erase(0x71); codes.erase(0x81); break;
    default: break;
    }
    return codes;
}

inline uint32_t round_up(size_t n, uint32_t to) { return static_cast<uint32_t>((n + to - 1) / to * to); }

// A VPD copy whose version keywords show `v`.
inline Bytes vpd_copy(const uint8_t (&v)[3], uint32_t size, const char *serial) {
    char rm[16], vv[16];
    std::snprintf(rm, sizeof rm, "%02d%02d%02d", v[0], v[1], v[2]);
    std::snprintf(vv, sizeof vv, "FFV%02d.%02d.%02d", v[0], v[1], v[2]);
    dvsim::Vpd vp;
    vp.ro = {{"PN", "DV8362-01", {}}, {"SN", serial, {}}, {"EC", "A", {}}};
    vp.rw = {{"V1", "00.00", {}}, {"V3", "00.00.00", {}}, {"V4", "00.00", {}}, {"V5", "00.00", {}},
             {"RM", rm, {}}, {"VV", vv, {}}};
    vp.size = size;
    return dvsim::build_vpd(vp);
}

// Subsystem IDs where the engine reads them from the NVRAM.
inline Bytes nvram_of(const Board &b) {
    Bytes n(512, 0xFF);
    std::copy_n("TRC ", 4, n.begin());
    n[504] = 0xD5, n[505] = 0xC3;
    n[506] = static_cast<uint8_t>(b.ssdid & 0xFF), n[507] = static_cast<uint8_t>(b.ssdid >> 8);
    return n;
}

constexpr uint32_t kSector = 0x1000;

// The board's flash: every code of the image (and the VPD copies and memo
// block) in a region of its own sectors, the older image's components in place.
// The flash descriptor and layout tables lie near the end of these families'
// 4 MiB part; a region that would reach them goes behind them, on a flash
// grown to hold it (a large image's), the layout table then laid here.
inline dvsim::FlashDesc flash_of(const Board &b) {
    const dvsim::Image old = image_of(b, b.old, 0x3C);
    const dv_flash_place *tables = dv_flash_place_of(dv_id_family(device_of(b)));
    dvsim::FlashDesc f;
    f.sector_size = kSector;
    f.fill = 0xFF;
    uint32_t at = 0;
    Bytes contents;
    // Each region starts a sector of its own; a VPD copy is as long as its image.
    auto place = [&](uint32_t code, uint32_t size, const Bytes &bytes) {
        if (tables && at < tables->flt + kSector && at + round_up(size, kSector) > std::min(tables->fdt, tables->flt))
            at = tables->flt + kSector;
        f.regions.push_back({code, at, size, 0});
        contents.resize(at + round_up(size, kSector), 0xFF);
        std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), size), contents.begin() + at);
        at += round_up(size, kSector);
    };
    for (uint32_t code : image_codes(b)) {
        Bytes bytes;
        size_t longest = 0;
        for (const auto &c : old.components)
            if (c.region == code) {
                if (bytes.empty()) bytes = c.bytes;
                longest = std::max(longest, c.bytes.size());
            }
        // Room for the component and the layout table behind a boot code
        // (32 bytes a component, with the header and the entries that name
        // no component: more than 0x800 only for a long table).
        place(code, round_up(longest + std::max<size_t>(0x800, 32 * (old.components.size() + 8)), kSector), bytes);
    }
    for (const Extra &e : extras_of(b))
        place(e.code, e.size,
              is_memo(e.code) ? Bytes() : is_nvram(e.code) ? nvram_of(b) : vpd_copy(b.old, e.size, b.serial.c_str()));
    f.size = std::max<uint32_t>(0x400000, round_up(contents.size(), 0x100000));
    if (tables && contents.size() > tables->flt) {
        dvsim::FlashLayoutTable t;
        for (const dvsim::FlashRegion &r : f.regions)
            t.entries.push_back({static_cast<uint16_t>(r.code), r.attribute, r.start, r.size});
        const Bytes table = dvsim::build_flash_layout_table(t);
        std::copy(table.begin(), table.end(), contents.begin() + tables->flt);
    }
    f.contents = contents;
    return f;
}

inline dvsim::Adapter adapter_of(const Board &b) {
    dvsim::Adapter a;
    a.serial_num = b.serial;
    a.model_name = b.model;
    a.transport = dvsim::Transport::ioctl_new;
    a.device_id = device_of(b);
    a.subsystem_device_id = b.ssdid;
    a.flash = flash_of(b);
    a.nvram = nvram_of(b);
    const dvsim::PciLocation first = dvsim::PciLocation::parse(b.pci);
    for (int p = 0; p < b.ports; ++p) {
        dvsim::Function f;
        f.pci = first;
        f.pci.function = static_cast<uint8_t>(first.function + p);
        f.host = b.host + p;
        char wwn[32];
        std::snprintf(wwn, sizeof wwn, "20:00:00:0e:1e:%02x:%02x:%02x", b.host & 0xFF, p, first.bus);
        f.wwnn = dvsim::parse_wwn(wwn);
        wwn[0] = '2', wwn[1] = '1';
        f.wwpn = dvsim::parse_wwn(wwn);
        f.revision = static_cast<uint8_t>(rev_of(b));
        a.functions.push_back(f);
    }
    return a;
}

// The region of `code` on the board's flash.
inline dvsim::FlashRegion region_of(const Board &b, uint32_t code) {
    for (const auto &r : flash_of(b).regions)
        if (r.code == code) return r;
    return {};
}

inline std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t v : b) s += digits[v >> 4], s += digits[v & 15];
    return s;
}

// The board as a fleet file's adapter; its flash goes to `flashFile` (beside
// the fleet file), kept there when ostrel-sim ends.
inline std::string adapter_json(const Board &b, const std::string &flashFile) {
    const dvsim::Adapter a = adapter_of(b);
    {
        std::ofstream out(flashFile, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(a.flash.contents.data()), std::streamsize(a.flash.contents.size()));
    }
    char t[512];
    std::string j;
    std::snprintf(t, sizeof t,
                  R"({"serial_num":"%s","model_name":"%s","device_id":"0x%04x","transport":"ioctl-new",)"
                  R"("subsystem_vendor_id":"0xc3d5","subsystem_device_id":"0x%04x",)",
                  a.serial_num.c_str(), a.model_name.c_str(), a.device_id, a.subsystem_device_id);
    j = t;
    j += R"("nvram":")" + hex(*a.nvram) + R"(",)";
    std::snprintf(t, sizeof t, R"("flash":{"size":"0x%x","sector_size":"0x%x","file":"%s","keep":true,"regions":[)",
                  a.flash.size, a.flash.sector_size, flashFile.c_str());
    j += t;
    for (size_t i = 0; i < a.flash.regions.size(); ++i) {
        const auto &r = a.flash.regions[i];
        std::snprintf(t, sizeof t, R"(%s{"code":"0x%x","start":"0x%x","size":"0x%x"})", i ? "," : "", r.code, r.start,
                      r.size);
        j += t;
    }
    j += R"(]},"functions":[)";
    for (size_t i = 0; i < a.functions.size(); ++i) {
        const auto &f = a.functions[i];
        auto wwn = [](const dvsim::Wwn &w) {
            char x[32];
            std::snprintf(x, sizeof x, "%02x:%02x:%02x:%02x:%02x:%02x:%02x:%02x", w[0], w[1], w[2], w[3], w[4], w[5],
                          w[6], w[7]);
            return std::string(x);
        };
        std::snprintf(t, sizeof t, R"(%s{"pci":"%s","host":%d,"wwnn":"%s","wwpn":"%s","revision":"0x%x"})",
                      i ? "," : "", f.pci.text().c_str(), f.host, wwn(f.wwnn).c_str(), wwn(f.wwpn).c_str(),
                      f.revision);
        j += t;
    }
    return j + "]}";
}

}  // namespace cnafleet
