// The public region calls over simulated boards found through sysfs: what each
// writer puts into flash, which reset codes reach which ports (region, family,
// DisableReset, online update), the wdxx version refresh, the jkxx partner
// write, the whole-image writer's boot-code carry-over, jfxx mirror, VPD
// stamping, jcxx VPD carry-over and FRU announcements, the failures a driver
// can give, and the transceiver firmware load's polls on the virtual clock.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ioctl_fleet.h"
#include "rom_fixtures.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_flash.h"
#include "sdmapi/dv_flash_image.h"
#include "sdmapi/dv_flash_region.h"
#include "sdmapi/dv_ids.h"
#include "sdmapi/dv_sddbg.h"
#include "sdmapi/dv_sdapi.h"
#include "sdmapi/dv_sem.h"
#include "sdmapi/dv_sysfs.h"
#include "sim/attrs.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Sent = std::map<std::string, std::vector<int32_t>>;
using dvsim::Fault;

constexpr uint32_t ACT = 0x20000; // attribute bit asking for activation

struct Region {
    uint32_t code; // attribute bits included: the API's table carries them
    uint32_t start, size;
};

struct Board {
    const char *serial, *id;
    std::vector<std::pair<const char *, int>> functions; // PCI location, host
    std::vector<Region> regions;
    const char *transport = "sysfs";
    const char *ssdid = "0x0001"; // with the maker's subsystem vendor ID
    const char *sfp_vendor = nullptr; // the transceiver's vendor name in its identification data
    bool vpd = false; // a VPD the driver serves, for a write that stamps it
};

// clang-format off
const Board kBoards[] = {
    {"DVJH000001", "0x7520", {{"0000:03:00.0", 5}, {"0000:03:00.1", 6}},
     {{1 | ACT, 0x20000, 0x10000}, {2 | ACT, 0x30000, 0x10000}, {7, 0x40000, 0x10000}, {21 | ACT, 0x60000, 0x1000},
      {20, 0x61000, 0x200}, {22, 0x62000, 0x200}}},
    {"DVJK000001", "0x7800", {{"0000:06:07.0", 37}},
     {{1 | ACT, 0x20000, 0x10000}, {21 | ACT, 0x60200, 0x200}, {269 | ACT, 0x70200, 0x200},
      {20, 0x61000, 0x200}, {268, 0x71800, 0x200}, {22, 0x62000, 0x200}, {270, 0x72000, 0x400}},
     "sysfs-bsg", "0x0001", "WTD"},
    {"DVQ0000001", "0x7806", {{"0000:04:00.0", 10}, {"0000:04:00.1", 11}, {"0000:04:00.2", 12}, {"0000:04:00.3", 13}},
     {{1 | ACT, 0x20000, 0x10000}}},
    {"DVWF000001", "0x8210", {{"0000:06:00.0", 30}}, {{21 | ACT, 0x60000, 0x1000}, {1 | ACT, 0x20000, 0x10000}}},
    {"DVWD000001", "0x8110", {{"0000:06:03.0", 33}},
     {{46 | ACT, 0x50000, 0x10000}, {64 | ACT, 0x60000, 0x10000}, {69, 0x70000, 0x10000}}},
    {"DVJF000001", "0x7380", {{"0000:06:04.0", 34}},
     {{21 | ACT, 0x60000, 0x1000}, {7, 0x80000, 0x80000}}},
    // The boot image's copies split into regions 7 and 0x11.
    {"DVJF000002", "0x7380", {{"0000:06:05.0", 35}}, {{7, 0x80000, 0x40000}, {0x11, 0xC0000, 0x40000}},
     "sysfs", "0x0001", nullptr, true},
    {"DVJG000001", "0x7460", {{"0000:06:06.0", 36}}, {{21 | ACT, 0x60000, 0x1000}, {64, 0x70000, 0x10000}}},
    {"DVR2400001", "0x7461", {{"0000:07:00.0", 40}}, {{20, 0x40000, 0x200}}, "sysfs", "0x0B24"},
    {"DVR2400002", "0x7461", {{"0000:07:01.0", 41}}, {{20, 0x40000, 0x200}}, "sysfs", "0x0B25"},
    {"DVFRU00001", "0x7520", {{"0000:06:09.0", 39}}, {{1 | ACT, 0x20000, 0x10000}, {20, 0x61000, 0x200}},
     "sysfs-bsg", "0x0B70"},
};
// clang-format on

// Large enough for every family's flash layout table at its fixed place; the
// regions and the pattern the tests compare lie in the first MiB.
constexpr uint32_t kFlashSize = 0x400000;
constexpr uint32_t kImageSize = 0x100000;

std::string hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

std::string fleet_json() {
    std::string s = R"({ "adapters": [ )";
    bool first_board = true;
    for (const Board &b : kBoards) {
        s += first_board ? "" : ", ";
        first_board = false;
        s += std::string(R"({ "serial_num": ")") + b.serial + R"(", "driver": "dvfcdrv", "transport": ")" +
             b.transport + R"(", "device_id": ")" + b.id + R"(", "subsystem_vendor_id": "0xC3D5", "subsystem_device_id": ")" +
             b.ssdid +
             R"(", "flash": { "size": ")" + hex(kFlashSize) + R"(", "sector_size": "0x1000", "regions": [ )";
        // The whole image first, then the board's regions, as the layout table in flash lists them.
        s += R"({ "code": 255, "start": 0, "size": )" + std::to_string(kImageSize) + " }";
        for (const Region &r : b.regions)
            s += R"(, { "code": )" + std::to_string(r.code & 0xFFFF) + R"(, "attribute": )" +
                 std::to_string(r.code >> 16) + R"(, "start": )" + std::to_string(r.start) + R"(, "size": )" +
                 std::to_string(r.size) + " }";
        s += " ] }";
        if (b.vpd) {
            s += R"(, "vpd": ")";
            for (uint8_t v : dvsim::build_vpd({})) {
                char h[3];
                snprintf(h, sizeof h, "%02x", v);
                s += h;
            }
            s += "\"";
        }
        // The host's raw "sfp" attribute: the vendor name at byte 20 of 512.
        if (b.sfp_vendor)
            s += std::string(R"(, "host_attrs": { "sfp": ")") + std::string(20, ' ') + b.sfp_vendor +
                 std::string(512 - 20 - std::strlen(b.sfp_vendor), ' ') + R"(" })";
        s += R"(, "functions": [ )";
        for (size_t i = 0; i < b.functions.size(); ++i) {
            char wwn[8];
            snprintf(wwn, sizeof wwn, "%02x", b.functions[i].second);
            s += std::string(i ? ", " : "") + R"({ "pci": ")" + b.functions[i].first +
                 R"(", "host": )" + std::to_string(b.functions[i].second) + R"(, "wwnn": "20:00:00:0e:1e:00:00:)" +
                 wwn + R"(", "wwpn": "21:00:00:0e:1e:00:00:)" + wwn + R"(" })";
        }
        s += " ] }";
    }
    return s + " ] }";
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
    return b;
}

// The jhxx board's VPD: each function's own region (20 for function 0, 22 for 1).
constexpr const char *kJhxx = "0000:03:00.0";
constexpr uint32_t kVpd0 = 0x61000, kVpd1 = 0x62000, kVpdSize = 0x200;
// The board whose FRU versions follow a whole-image write (its VPD in region 20).
constexpr const char *kFru = "0000:06:09.0";

class RegionCalls : public ::testing::Test {
protected:
    void SetUp() override {
        sim = std::make_unique<dvsim::Sim>(dvsim::Fleet::from_json(fleet_json()));
        bsg = dvsim::install_bsg_vendor(*sim);
        dv_debug = 0;
        ofu_enabled = 0;
        ASSERT_EQ(dvsysfs_init(), 0);
        // Discovery reads each board's layout table under the flash lock.
        api_use_database = 1;
        api_flash_sem_id = dvapi_sem_get(DVAPI_FLASH_SEM_KEY);
        uint32_t n = 0;
        dvsysfs_supported_driver_exist(&n);
        for (const Board &b : kBoards) {
            dvsim::FlashModel &flash = sim->flash(b.functions[0].first);
            // The pattern spares the layout table the simulator placed (the jkxx one lies in the first MiB).
            uint32_t flt = dv_flash_place_of(dv_id_family(static_cast<uint16_t>(std::stoul(b.id, nullptr, 16))))->flt;
            Bytes table = flash.read(flt, 4096);
            flash.write(0, pattern(kImageSize, static_cast<uint8_t>(b.id[5])));
            flash.write(flt, table);
            if (b.functions[0].first == std::string(kJhxx))
                for (uint32_t at : {kVpd0, kVpd1})
                    put(flash, at, dvsim::build_vpd({}));
            if (b.functions[0].first == std::string(kFru))
                put(flash, kVpd0, dvsim::build_vpd({}));
            flash.clear_logs();
            for (auto &[pci, host] : b.functions) {
                dvapi_priv_database *p = port(static_cast<uint32_t>(host));
                ASSERT_NE(p, nullptr) << pci;
                ASSERT_NE(p->phy_info, nullptr);
                // Discovery read the board's table from its flash.
                ASSERT_NE(p->phy_info->pflt_layout, nullptr) << pci;
                EXPECT_EQ(regions_of(*p->phy_info->pflt_layout), expected_regions(b)) << pci;
            }
        }
    }
    // Places bytes in flash through the whole sectors they touch.
    static void put(dvsim::FlashModel &flash, uint32_t at, const Bytes &b) {
        uint32_t from = at & ~0xFFFu;
        uint32_t to = (at + static_cast<uint32_t>(b.size()) + 0xFFFu) & ~0xFFFu;
        Bytes s = flash.read(from, to - from);
        std::copy(b.begin(), b.end(), s.begin() + (at - from));
        ASSERT_TRUE(flash.write(from, s));
    }
    void TearDown() override {
        for (auto &[host, h] : opened)
            dvapi_close_adapter(port(host), nullptr);
        ofu_enabled = 0;
        dvapi_sem_del(api_flash_sem_id);
        api_flash_sem_id = -1;
        api_use_database = 1; // as the library starts: a later test loads it afresh
        dv_debug = 0;
        dvapi_free_api_priv_data_mem();
        dvapi_free_api_phy_info_mem();
        pGlobalOptRomLayout = nullptr;
        bsg.reset();
        sim.reset();
    }
    // The board's table as code (attribute bits included), size, start, end.
    using Rows = std::vector<std::array<uint32_t, 4>>;
    static Rows expected_regions(const Board &b) {
        Rows out{{0xFF, kImageSize, 0, kImageSize - 1}};
        for (const Region &r : b.regions)
            out.push_back({r.code, r.size, r.start, r.start + r.size - 1});
        return out;
    }
    static Rows regions_of(const INT_OPT_ROM_LAYOUT &l) {
        Rows out;
        for (uint32_t i = 0; i < l.NoOfRegions && i < DV_LAYOUT_MAX_REGIONS; ++i)
            out.push_back({l.Region[i].Region, l.Region[i].Size, l.Region[i].Beg, l.Region[i].End});
        return out;
    }
    static std::string pci_of(uint32_t host) {
        for (const Board &b : kBoards)
            for (auto &[pci, h] : b.functions)
                if (static_cast<uint32_t>(h) == host)
                    return pci;
        return {};
    }
    static dvapi_priv_database *port(uint32_t host) {
        for (uint32_t i = 0;; i++) {
            dvapi_priv_database *p = dvapi_get_api_priv_inst_from_user_instance(i);
            if (!p || p->host_no == host)
                return p;
        }
    }
    // The API handle of the host's port, opened once.
    int handle(uint32_t host) {
        if (auto it = opened.find(host); it != opened.end())
            return it->second;
        uint32_t h = 0, err = 0;
        EXPECT_EQ(dvapi_open_adapter(port(host), &h, &err), 0u);
        opened[host] = static_cast<int>(h);
        return static_cast<int>(h);
    }
    Sent sent() const {
        Sent out;
        for (const Board &b : kBoards)
            for (auto &[pci, host] : b.functions)
                if (auto c = sim->reset(pci).codes(); !c.empty())
                    out[pci] = c;
        return out;
    }
    void clear_logs() {
        for (const Board &b : kBoards)
            sim->flash(b.functions[0].first).clear_logs();
        base = sent();
    }
    // Reset codes sent since the last clear_logs.
    Sent sent_since() const {
        Sent delta;
        for (auto &[pci, codes] : sent()) {
            auto it = base.find(pci);
            size_t had = it == base.end() ? 0 : it->second.size();
            if (codes.size() > had)
                delta[pci] = std::vector<int32_t>(codes.begin() + static_cast<long>(had), codes.end());
        }
        return delta;
    }

    std::unique_ptr<dvsim::Sim> sim;
    std::shared_ptr<dvsim::BsgVendor> bsg;
    std::map<uint32_t, int> opened;
    Sent base;
};

// The whole-image writer's outcome on jhxx: 0, after the board's VPD was read,
// stamped with the image's versions (this pattern carries none) and saved to the
// port's VPD region and its sibling's.
constexpr SD_UINT32 VPD_SAVED = 0xFFFFFFFF;

const std::vector<int32_t> A = {0x2025C}, D = {0x2025D}, E = {0x2025E}, V = {0x20261};

TEST_F(RegionCalls, WriteThenResetCodesPerRegionFamilyDisableResetAndOnlineMode) {
    enum Writer { EX2, EX };
    struct Case {
        const char *what;
        Writer writer;
        uint32_t host, region;
        uint16_t disable;
        bool online;
        SD_UINT32 status;
        const char *pci;       // the board's first function
        uint32_t written;      // the region whose span the flash logs written; 0: nothing
        Sent expect;
    };
    // clang-format off
    const Case cases[] = {
        {"jhxx firmware: activation on the port and its sibling", EX2, 5, 1, 0, false, 0, "0000:03:00.0", 1,
         {{"0000:03:00.0", A}, {"0000:03:00.1", A}}},
        {"jhxx firmware, DisableReset: version refresh on both", EX2, 5, 1, 1, false, 0, "0000:03:00.0", 1,
         {{"0000:03:00.0", V}, {"0000:03:00.1", V}}},
        {"jhxx second firmware, DisableReset: refresh on both", EX2, 6, 2, 1, false, 0, "0000:03:00.0", 2,
         {{"0000:03:00.1", V}, {"0000:03:00.0", V}}},
        {"jhxx NVRAM, DisableReset: nothing sent", EX2, 5, 21, 1, false, 0, "0000:03:00.0", 21, {}},
        {"jhxx NVRAM: the port alone", EX2, 5, 21, 0, false, 0, "0000:03:00.0", 21, {{"0000:03:00.0", A}}},
        {"jhxx boot code without attribute bits: nothing sent", EX2, 5, 7, 0, false, 0, "0000:03:00.0", 7, {}},
        {"jhxx boot code, DisableReset: refresh all the same", EX2, 5, 7, 1, false, 0, "0000:03:00.0", 7,
         {{"0000:03:00.0", V}, {"0000:03:00.1", V}}},
        {"jhxx NVRAM online: written, not activated", EX2, 5, 21, 0, true, 0, "0000:03:00.0", 21, {}},
        {"jhxx firmware online without a token: nothing", EX2, 5, 1, 0, true, SDERR_TOKEN_NOT_SET, "0000:03:00.0", 0,
         {}},
        {"region not in the table", EX2, 5, 0x99, 0, false, SDERR_INVALID_PARAMETER, "0000:03:00.0", 0, {}},
        {"jgxx lacks firmware, DisableReset: 0x20261 all the same", EX2, 36, 1, 1, false, SDERR_INVALID_PARAMETER,
         "0000:06:06.0", 0, {{"0000:06:06.0", V}}},
        {"jgxx NVRAM: activated", EX2, 36, 21, 0, false, 0, "0000:06:06.0", 21, {{"0000:06:06.0", A}}},
        {"four-port board: every port", EX2, 10, 1, 0, false, 0, "0000:04:00.0", 1,
         {{"0000:04:00.0", A}, {"0000:04:00.1", A}, {"0000:04:00.2", A}, {"0000:04:00.3", A}}},
        {"wfxx NVRAM: 0x2025E", EX2, 30, 21, 0, false, 0, "0000:06:00.0", 21, {{"0000:06:00.0", E}}},
        {"wfxx firmware: listed for other families, nothing", EX2, 30, 1, 0, false, 0, "0000:06:00.0", 1, {}},
        {"wfxx NVRAM online: the online rule is not for wfxx", EX2, 30, 21, 0, true, 0, "0000:06:00.0", 21,
         {{"0000:06:00.0", E}}},
        {"jfxx NVRAM: never activated by this writer", EX2, 34, 21, 0, false, 0, "0000:06:04.0", 21, {}},
        {"wdxx NIC boot code", EX2, 33, 46, 0, false, 0, "0000:06:03.0", 46, {}},
        {"wdxx MPI: 0x2025D", EX2, 33, 64, 0, false, 0, "0000:06:03.0", 64, {{"0000:06:03.0", D}}},
        {"jkxx firmware: the port alone (no sibling)", EX2, 37, 1, 0, false, 0, "0000:06:07.0", 1,
         {{"0000:06:07.0", A}}},
        {"older writer, jhxx firmware: activates only wdxx", EX, 5, 1, 0, false, VPD_SAVED, "0000:03:00.0", 1, {}},
        {"older writer, DisableReset, firmware: refresh", EX, 5, 1, 1, false, VPD_SAVED, "0000:03:00.0", 1,
         {{"0000:03:00.0", V}, {"0000:03:00.1", V}}},
        {"older writer, DisableReset, region 2: no refresh", EX, 5, 2, 1, false, VPD_SAVED, "0000:03:00.0", 2, {}},
        {"older writer, wdxx MPI: 0x2025D", EX, 33, 64, 0, false, 0, "0000:06:03.0", 64, {{"0000:06:03.0", D}}},
        {"older writer, region it does not write", EX, 5, 21, 0, false, SDERR_INVALID_PARAMETER, "0000:03:00.0", 0,
         {}},
        {"older writer refuses wfxx", EX, 30, 21, 0, false, SDERR_NOT_SUPPORTED, "0000:06:00.0", 0, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        clear_logs();
        ofu_enabled = c.online ? 1 : 0;
        const INT_OPT_ROM_REGION *r = nullptr;
        int h = handle(c.host);
        ASSERT_EQ(SDGetOptionRomLayout(h, 0, nullptr), 0u);
        r = dvapi_find_region(c.region);
        Bytes data = pattern(r ? r->Size : 0x100, 0x5A);
        SD_UINT32 st = c.writer == EX2
                           ? SDUpdateOptionRomEx2(h, c.disable, data.data(), static_cast<SD_UINT32>(data.size()), c.region)
                           : SDUpdateOptionRomEx(h, c.disable, data.data(), static_cast<SD_UINT32>(data.size()), c.region);
        const bool vpd = c.status == VPD_SAVED;
        EXPECT_EQ(st, vpd ? SDERR_SUCCESS : c.status);
        EXPECT_EQ(sent_since(), c.expect);
        auto w = sim->flash(c.pci).writes();
        if (c.written) {
            ASSERT_EQ(w.size(), vpd ? 3u : 1u);
            EXPECT_EQ(w[0].offset, r->Beg);
            EXPECT_EQ(w[0].size, r->Size);
            EXPECT_EQ(w[0].port, pci_of(c.host)) << "logged for the port that wrote";
            EXPECT_EQ(sim->flash(c.pci).read(r->Beg, r->Size), data);
            if (vpd) {
                EXPECT_EQ(w[1].offset, kVpd0);
                EXPECT_EQ(w[1].port, "0000:03:00.0");
                EXPECT_EQ(w[2].offset, kVpd1);
                EXPECT_EQ(w[2].port, "0000:03:00.1");
                for (uint32_t at : {kVpd0, kVpd1})
                    EXPECT_EQ(sim->flash(c.pci).read(at, kVpdSize), dvsim::build_vpd({}));
            }
        } else {
            EXPECT_TRUE(w.empty());
        }
    }
}

// After a good write of region 46, 64 or 69 the versions the API holds for the
// function are read again, so they are the written image's: on wdxx by either
// writer, on other families by the older writer only. A failed write leaves
// them as they were.
TEST_F(RegionCalls, HeldVersionsFollowTheWrite) {
    enum Writer { EX2, EX };
    constexpr uint32_t WDXX = 33, JGXX = 36;
    // A whole MPI or EDC region.
    auto component = [](uint32_t cookie, uint8_t a, uint8_t b, uint8_t c) {
        return romfix::component(cookie, a, b, c, 0x10000);
    };
    dvsim::RomImage bios;
    bios.major = 3;
    bios.minor = 20;
    Bytes nic = dvsim::build_chain({.images = {bios}, .locator = false});
    nic.resize(0x10000, 0xFF);
    constexpr uint32_t EDC = 0x5555BBBB;
    enum Held { NIC_BIOS, MPI_FLASH, EDC_FLASH };
    struct Case {
        const char *what;
        Writer writer;
        uint32_t host, region;
        Bytes data;
        bool fail;
        uint32_t bit;       // the held version's valid bit
        Held held;          // its three bytes
        Bytes want;         // what they hold after the call
    };
    const Bytes old = {0xEE, 0xEE, 0xEE};
    const Case cases[] = {
        {"NIC boot code", EX2, WDXX, 46, nic, false, DV_VER_NIC_BIOS, NIC_BIOS, {3, 20, 0xEE}},
        {"MPI", EX2, WDXX, 64, component(0, 1, 2, 3), false, DV_VER_MPI_FLASH, MPI_FLASH, {1, 2, 3}},
        {"EDC", EX2, WDXX, 69, component(EDC, 4, 5, 6), false, DV_VER_EDC_FLASH, EDC_FLASH, {4, 5, 6}},
        {"older writer, MPI", EX, WDXX, 64, component(0, 7, 8, 9), false, DV_VER_MPI_FLASH, MPI_FLASH, {7, 8, 9}},
        {"older writer, EDC", EX, WDXX, 69, component(EDC, 6, 5, 4), false, DV_VER_EDC_FLASH, EDC_FLASH,
         {6, 5, 4}},
        {"failed write: nothing read again", EX2, WDXX, 64, component(0, 1, 2, 3), true, 0, MPI_FLASH, old},
        {"jgxx, older writer, MPI: read again", EX, JGXX, 64, component(0, 2, 4, 6), false, DV_VER_MPI_FLASH,
         MPI_FLASH, {2, 4, 6}},
        {"jgxx, MPI: not read again", EX2, JGXX, 64, component(0, 2, 4, 6), false, 0, MPI_FLASH, old},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvapi_phy_info *phy = port(c.host)->phy_info;
        uint8_t *held = c.held == NIC_BIOS ? phy->nic_bios_ver : c.held == MPI_FLASH ? phy->mpi_flash_ver
                                                                                    : phy->edc_flash_ver;
        phy->fcoe_valid = 0;
        for (uint8_t *v : {phy->nic_bios_ver, phy->mpi_flash_ver, phy->edc_flash_ver})
            std::memcpy(v, old.data(), old.size());
        if (c.fail)
            sim->faults().add("optrom.write", Fault::error(EIO, 1));
        Bytes data = c.data;
        SD_UINT32 size = static_cast<SD_UINT32>(data.size());
        int h = handle(c.host);
        SD_UINT32 st = c.writer == EX2 ? SDUpdateOptionRomEx2(h, 0, data.data(), size, c.region)
                                       : SDUpdateOptionRomEx(h, 0, data.data(), size, c.region);
        sim->faults().clear();
        EXPECT_EQ(st == SDERR_SUCCESS, !c.fail) << st;
        EXPECT_EQ(phy->fcoe_valid & c.bit, c.bit);
        if (c.bit == 0) {
            EXPECT_EQ(phy->fcoe_valid, 0u);
        }
        EXPECT_EQ(Bytes(held, held + 3), c.want);
    }
}

TEST_F(RegionCalls, BufferAgainstTheRegionSize) {
    int h = handle(5);
    Bytes big(0x1001, 0x11), exact(0x1000, 0x22);
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 1, big.data(), 0x1001, 21), SDERR_OPTROM_TOO_BIG);
    EXPECT_TRUE(sim->flash("0000:03:00.0").writes().empty());
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 1, exact.data(), 0x1000, 21), 0u);
    EXPECT_EQ(sim->flash("0000:03:00.0").read(0x60000, 0x1000), exact);
    EXPECT_EQ(SDUpdateOptionRomEx(h, 1, big.data(), 0x1001, 21), SDERR_OPTROM_TOO_BIG);
    // The whole option ROM needs at least 128 KiB.
    Bytes rom(0x1FFFF, 0);
    EXPECT_EQ(SDUpdateOptionRom(h, rom.data(), 0x1FFFF), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetOptionRom(h, 0, rom.data(), 0x1FFFF), SDERR_INVALID_PARAMETER);
}

TEST_F(RegionCalls, ArgumentsHandleAndPortKind) {
    Bytes b(0x100, 0);
    EXPECT_EQ(SDUpdateOptionRomEx2(999, 0, b.data(), 0x100, 21), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDUpdateOptionRomEx(999, 0, b.data(), 0x100, 21), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetOptionRomEx(999, 0, b.data(), 0x100, 21), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDGetOptionRomOffset(999, 0, b.data(), 0x100, 0), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDUpdateOptionRomOffset(999, 0, b.data(), 0x100, 0), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDUpdateOptionRom(999, b.data(), 0x100), SDERR_INVALID_HANDLE);
    int h = handle(5);
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 0, nullptr, 0x100, 21), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDGetOptionRomEx(h, 0, nullptr, 0x100, 21), SDERR_INVALID_PARAMETER);
    port(5)->interface_type = DV_PORT_VIRTUAL;
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 0, b.data(), 0x100, 21), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDUpdateOptionRomEx(h, 0, b.data(), 0x100, 21), SDERR_NOT_SUPPORTED);
    EXPECT_EQ(SDUpdateOptionRomOffset(h, 0, b.data(), 0x100, 0), SDERR_NOT_SUPPORTED);
    port(5)->interface_type = DV_PORT_PHYSICAL;
    EXPECT_TRUE(sim->flash("0000:03:00.0").writes().empty());
}

TEST_F(RegionCalls, ReadsRegionAndRawBytes) {
    int h = handle(37);
    Bytes want = sim->flash("0000:06:07.0").read(0x70200, 0x200);
    Bytes got(0x200, 0);
    EXPECT_EQ(SDGetOptionRomEx(h, 0, got.data(), 0x200, 269), 0u);
    EXPECT_EQ(got, want);
    Bytes raw(0x40, 0);
    EXPECT_EQ(SDGetOptionRomOffset(h, 0, raw.data(), 0x40, 0x70210), 0u);
    EXPECT_EQ(raw, Bytes(want.begin() + 0x10, want.begin() + 0x50));
    // A region the table lacks fails in the transport and reports it.
    EXPECT_NE(SDGetOptionRomEx(h, 0, got.data(), 0x200, 0x99), 0u);
}

// One board reads region 24 again through the NVRAM-expansion window (behind
// the first VPD region) when the region read fails; other boards report the failure.
TEST_F(RegionCalls, Region24ReadAgainOnItsBoard) {
    ASSERT_TRUE(dv_board_is(DV_REGION24_BOARD, 0xC3D5, 0x0B24));
    Bytes want = sim->flash("0000:07:00.0").read(0x40000 + 2048, 0x100);
    Bytes got(0x100, 0);
    EXPECT_EQ(SDGetOptionRomEx(handle(40), 0, got.data(), 0x100, 24), 0u);
    EXPECT_EQ(got, want);
    EXPECT_NE(SDGetOptionRomEx(handle(41), 0, got.data(), 0x100, 24), 0u);
}

TEST_F(RegionCalls, DriverFailuresOfAWrite) {
    int h = handle(5);
    Bytes data(0x10000, 0x77);
    Bytes before = sim->flash("0000:03:00.0").read(0x20000, 0x10000);

    // Activation refused: the data are in flash and the call says so.
    sim->faults().add("reset.write", Fault::refuse(1));
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 0, data.data(), 0x10000, 1), SDERR_FLASHED_NOT_ACTIVATED);
    EXPECT_EQ(sim->flash("0000:03:00.0").read(0x20000, 0x10000), data);

    // A torn write: a failure, and no activation of what half landed.
    sim->flash("0000:03:00.0").write(0x20000, before);
    clear_logs();
    sim->faults().add("optrom.write", Fault::torn_write(0x100, 1));
    EXPECT_NE(SDUpdateOptionRomEx2(h, 0, data.data(), 0x10000, 1), 0u);
    EXPECT_TRUE(sent_since().empty());
    ASSERT_EQ(sim->flash("0000:03:00.0").writes().size(), 1u);
    EXPECT_TRUE(sim->flash("0000:03:00.0").writes()[0].torn);

    // Busy: a failure the engine's wrappers retry; nothing activated.
    clear_logs();
    sim->faults().clear();
    sim->faults().add("optrom.write", Fault::busy(1000));
    SD_UINT32 st = SDUpdateOptionRomEx2(h, 0, data.data(), 0x10000, 1);
    sim->faults().clear();
    EXPECT_EQ(st, SDERR_DEVICE_BUSY);
    EXPECT_TRUE(sent_since().empty());
}

// The jkxx partner path: the sectors around the other set's copy, with the
// caller's data in that copy's place, go over the requested region's sectors.
TEST_F(RegionCalls, JkxxPartnerWrite) {
    const char *pci = "0000:06:07.0";
    int h = handle(37);
    Bytes data = pattern(0x200, 0xC3);
    Bytes around = sim->flash(pci).read(0x70000, 0x1000);
    Bytes want = around;
    std::copy(data.begin(), data.end(), want.begin() + 0x200);
    EXPECT_EQ(SDUpdateOptionRomEx2(h, 0, data.data(), 0x200, 21), 0u);
    EXPECT_EQ(sim->flash(pci).read(0x60000, 0x1000), want);
    EXPECT_EQ(sim->flash(pci).read(0x70000, 0x1000), around) << "the partner's own sectors stay";
    EXPECT_TRUE(sent_since().empty()) << "the partner path activates nothing";

    struct Refused {
        const char *what;
        uint32_t region, size;
    } refused[] = {
        {"buffer smaller than the region", 21, 0x100},
        {"partner at another place in its sector", 20, 0x200},
        {"partner of another size", 22, 0x200},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.what);
        clear_logs();
        Bytes b(r.size, 0xEE);
        EXPECT_EQ(SDUpdateOptionRomEx2(h, 0, b.data(), r.size, r.region), SDERR_INVALID_REQUEST);
        EXPECT_TRUE(sim->flash(pci).writes().empty());
    }
}

// Images for the whole-image writer: an x86 image with "SVID", the marker and a
// defaults block; the chain's images carry their own.
Bytes rom_image(uint8_t code_type, size_t blocks, bool last, uint16_t svid, uint8_t fill) {
    Bytes b(blocks * 512, fill);
    b[0] = 0x55;
    b[1] = 0xAA;
    b[2] = static_cast<uint8_t>(blocks);
    b[0x18] = 0x40;
    b[0x19] = 0;
    std::memcpy(&b[0x40], "PCIR", 4);
    b[0x40 + 0x10] = static_cast<uint8_t>(blocks);
    b[0x40 + 0x11] = 0;
    b[0x40 + 0x14] = code_type;
    b[0x40 + 0x15] = last ? 0x80 : 0;
    std::memcpy(&b[28], "SVID", 4);
    b[32] = static_cast<uint8_t>(svid);
    b[33] = static_cast<uint8_t>(svid >> 8);
    std::memcpy(&b[0x100], "METRC ", 6);
    b.back() = dvapi_rom_checksum_byte(b);
    return b;
}

uint8_t sum(const Bytes &b, size_t at, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s = static_cast<uint8_t>(s + b[at + i]);
    return s;
}

TEST_F(RegionCalls, WholeImageKeepsBootCodeDefaultsInEveryX86Image) {
    const char *pci = "0000:03:00.0";
    int h = handle(5);
    // The current boot code: x86, SVID 0x1234, its own defaults after the marker.
    Bytes cur = rom_image(0, 8, true, 0x1234, 0xD0);
    // The block starts two bytes into the marker.
    Bytes own = pattern(508, 0x31);
    std::copy(own.begin(), own.end(), cur.begin() + 0x106);
    cur.back() = dvapi_rom_checksum_byte(cur);
    Bytes defaults(cur.begin() + 0x102, cur.begin() + 0x302);
    cur.resize(0x10000, 0xFF);
    sim->flash(pci).write(0x40000, cur);

    Bytes x1 = rom_image(0, 4, false, 0x9999, 0x10), efi = rom_image(3, 2, false, 0x9999, 0x20),
          x2 = rom_image(0, 4, true, 0x9999, 0x30);
    Bytes img = x1;
    img.insert(img.end(), efi.begin(), efi.end());
    img.insert(img.end(), x2.begin(), x2.end());
    img.resize(0x10000, 0xFF);
    SDUpdateOptionRomEx(h, 0, img.data(), static_cast<SD_UINT32>(img.size()), 7);
    Bytes got = sim->flash(pci).read(0x40000, 0x10000);
    for (size_t at : {size_t{0}, size_t{0xC00}}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(got[at + 32], 0x34);
        EXPECT_EQ(got[at + 33], 0x12);
        EXPECT_EQ(Bytes(got.begin() + static_cast<long>(at + 0x102), got.begin() + static_cast<long>(at + 0x302)),
                  defaults);
        EXPECT_EQ(sum(got, at, 2048), 0) << "the image sums to zero over all its bytes";
    }
    EXPECT_EQ(Bytes(got.begin() + 0x800, got.begin() + 0xC00), efi) << "not x86: untouched";
}

// The whole-image writer reads the board's VPD, stamps the new image's versions
// into it and saves it to the port's VPD region and its sibling's. The VPD step's
// failure is the call's result although the image is already in flash.
TEST_F(RegionCalls, WholeImageWriterStampsTheVpdOfBothFunctions) {
    dvsim::FlashModel &fl = sim->flash(kJhxx);
    const Bytes vpd = dvsim::build_vpd({});
    dvsim::RomImage bios;
    bios.major = 3;
    bios.minor = 16;
    Bytes img = dvsim::build_chain({.images = {bios}, .locator = false});
    img.resize(0x10000, 0xFF);
    auto v4_of = [&](uint32_t at) {
        Bytes saved = fl.read(at, kVpdSize);
        char v4[16] = {};
        EXPECT_EQ(dvapi_verify_vpd_checksum(saved.data(), kVpdSize), 0u) << "RV sums the stamped VPD to 0";
        dvapi_get_field_from_vpd(saved.data(), kVpdSize, reinterpret_cast<const uint8_t *>("V4"), 2,
                                 reinterpret_cast<uint8_t *>(v4), sizeof v4 - 1);
        return std::string(v4);
    };
    struct Case {
        const char *what;
        std::function<void()> prepare;
        SD_UINT32 status;
        bool saved0, saved1; // the stamped VPD in function 0's and function 1's region
    };
    const Case cases[] = {
        {"read, stamped, saved for both functions", [] {}, SDERR_SUCCESS, true, true},
        {"VPD read fails: its status", [&] { sim->faults().add("optrom.region_read:20", Fault::error(EIO, 1)); },
         SDERR_UNKNOWN, false, false},
        {"VPD without an end tag: not stamped", [&] { put(fl, kVpd0, dvsim::build_vpd({.end_tag = false})); },
         SDERR_VPD_UPDATE, false, false},
        // The VPD is saved through the sector around it: the second and third writes of the call.
        {"the port's save fails: the sibling is not tried",
         [&] { sim->faults().add("optrom.write", Fault::error(EIO, 1).after(1)); }, SDERR_UNKNOWN, false, false},
        {"the sibling's save fails: its status",
         [&] { sim->faults().add("optrom.write", Fault::error(EIO, 1).after(2)); }, SDERR_UNKNOWN, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t at : {kVpd0, kVpd1})
            put(fl, at, vpd);
        put(fl, 0x40000, Bytes(0x10000, 0xFF));
        c.prepare();
        clear_logs();
        Bytes data = img;
        EXPECT_EQ(SDUpdateOptionRomEx(handle(5), 0, data.data(), static_cast<SD_UINT32>(data.size()), 7), c.status);
        sim->faults().clear();
        EXPECT_EQ(fl.read(0x40000, 0x10000), img) << "the image is written whatever the VPD step gives";
        EXPECT_EQ(v4_of(kVpd0) == " 3.16", c.saved0);
        EXPECT_EQ(v4_of(kVpd1) == " 3.16", c.saved1);
        if (!c.saved1) {
            EXPECT_EQ(fl.read(kVpd1, kVpdSize), vpd);
        }
        EXPECT_TRUE(sent_since().empty()) << "region 7 carries no activation";
    }
}

// On the FRU-version board a good whole-image write of the firmware announces
// the new versions and pulses the FRU status; failures of either are only
// traced, the write's status stands.
TEST_F(RegionCalls, FruBoardAnnouncesTheNewFirmware) {
    ASSERT_TRUE(dv_board_is(DV_FRU_VERSION_BOARD, 0xC3D5, 0x0B70));
    dvsim::RiscFirmware fw;
    fw.revision = {9, 6, 2};
    Bytes img = dvsim::build_risc_firmware(fw);
    ASSERT_LE(img.size(), 0x10000u);
    img.resize(0x10000, 0xFF);
    struct Case {
        const char *what;
        const char *fault; // a bsg command failed once; nullptr: none
        bool pulsed;       // the FRU status was read for the pulse
    } cases[] = {
        {"list sent, status pulsed", nullptr, true},
        {"list refused: no pulse, still 0", "bsg:0xb", false},
        {"pulse fails: still 0", "bsg:0xc", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bsg->clear_requests();
        if (c.fault)
            sim->faults().add(c.fault, Fault::refuse(1));
        Bytes data = img;
        EXPECT_EQ(SDUpdateOptionRomEx(handle(39), 0, data.data(), static_cast<SD_UINT32>(data.size()), 1), 0u);
        sim->faults().clear();
        EXPECT_EQ(sim->flash(kFru).read(0x20000, 0x10000), img);
        EXPECT_EQ(bsg->count(0x0B), 1u) << "the FRU list";
        EXPECT_EQ(bsg->count(0x0C), c.pulsed ? 1u : 0u);
        if (!c.fault) {
            EXPECT_EQ(bsg->count(0x0D), 2u) << "bit 0x10 cleared, then set";
        }
    }
}

// The older jcxx chips keep the board's VPD inside the option ROM, behind a
// single BIOS image: the whole-image writer carries it from the current ROM
// into the new one, with the new image's versions.
class JcxxRom : public ioctltest::IoctlSim {
protected:
    void SetUp() override {
        start(dvsim::Fleet::from_json(R"({ "adapters": [
  { "serial_num": "DVJC000001", "driver": "dvfcdrv", "transport": "ioctl-new", "device_id": "0x7120",
    "flash": { "size": "0x20000", "sector_size": "0x10000",
               "regions": [ { "code": 0, "start": 0, "size": "0x20000" } ] },
    "functions": [ { "pci": "0000:04:00.0", "host": 9,
                     "wwnn": "20:00:00:0e:1e:00:00:09", "wwpn": "21:00:00:0e:1e:00:00:09" } ] } ] })"));
    }
    void TearDown() override {
        if (api_priv_database)
            dvapi_unload_lib();
        IoctlSim::TearDown();
    }
    // One BIOS image of the given version, erased flash up to 128 KiB.
    static Bytes rom(uint8_t major, uint8_t minor) {
        dvsim::RomImage bios;
        bios.major = major;
        bios.minor = minor;
        bios.device = 0x7120;
        Bytes b = dvsim::build_chain({.images = {bios}, .locator = false});
        b.resize(0x20000, 0xFF);
        return b;
    }
};

TEST_F(JcxxRom, WholeImageKeepsTheBoardsVpd) {
    constexpr const char *kPci = "0000:04:00.0";
    int h = -1;
    for (uint32_t i = 0; i < 8 && h < 0; i++) {
        int d = 0;
        if (SDOpenDevice(i, &d) != 0)
            break;
        if (check_handle(static_cast<uint32_t>(d))->host_no == 9)
            h = d;
    }
    ASSERT_GE(h, 0);
    auto field = [](const Bytes &vpd, const char *name) {
        char v[32] = {};
        dvapi_get_field_from_vpd(vpd.data(), static_cast<uint32_t>(vpd.size()),
                                 reinterpret_cast<const uint8_t *>(name), 2, reinterpret_cast<uint8_t *>(v),
                                 sizeof v - 1);
        return std::string(v);
    };
    for (bool with_vpd : {true, false}) {
        SCOPED_TRACE(with_vpd ? "VPD behind the BIOS" : "no VPD");
        Bytes cur = rom(1, 2);
        if (with_vpd) {
            Bytes vpd = dvsim::build_vpd({});
            std::copy(vpd.begin(), vpd.end(), cur.begin() + DV_SINGLE_BIOS_VPD_AT);
        }
        ASSERT_TRUE(sim->flash(kPci).write(0, cur));
        Bytes img = rom(3, 16);
        Bytes sent = img;
        EXPECT_EQ(SDUpdateOptionRom(h, sent.data(), static_cast<SD_UINT32>(sent.size())), 0u);
        Bytes got = sim->flash(kPci).read(0, 0x20000);
        EXPECT_EQ(Bytes(got.begin(), got.begin() + DV_SINGLE_BIOS_VPD_AT),
                  Bytes(img.begin(), img.begin() + DV_SINGLE_BIOS_VPD_AT))
            << "the new BIOS image as it came";
        Bytes vpd(got.begin() + DV_SINGLE_BIOS_VPD_AT, got.end());
        if (with_vpd) {
            EXPECT_EQ(field(vpd, "SN"), "DVS1234567") << "the board's own VPD";
            EXPECT_EQ(field(vpd, "V4"), "\"003.16\"") << "the new image's BIOS version";
        } else {
            EXPECT_EQ(vpd, Bytes(img.begin() + DV_SINGLE_BIOS_VPD_AT, img.end()));
        }
    }
}

// jfxx keeps its boot image twice: the second 256 KiB are written as a copy of
// the first, in the caller's buffer.
TEST_F(RegionCalls, JfxxBootImageIsWrittenTwice) {
    const char *pci = "0000:06:04.0";
    int h = handle(34);
    // Not an option ROM: nothing preserved. The halves differ, so only the copy makes them alike.
    Bytes img = pattern(0x40000, 0x42);
    Bytes second = pattern(0x40000, 0x17);
    img.insert(img.end(), second.begin(), second.end());
    SDUpdateOptionRomEx(h, 0, img.data(), static_cast<SD_UINT32>(img.size()), 7);
    Bytes got = sim->flash(pci).read(0x80000, 0x80000);
    Bytes first(img.begin(), img.begin() + 0x40000);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 0x40000), first);
    EXPECT_EQ(Bytes(got.begin() + 0x40000, got.end()), first);
    EXPECT_EQ(Bytes(img.begin() + 0x40000, img.end()), first);
}

// Where region 7 holds only the first copy the image goes as two writes,
// region 7 then region 0x11: a failed first write ends the call before the
// copy is written, and a failed copy fails the call.
TEST_F(RegionCalls, JfxxSplitBootImageFailsWithEitherWrite) {
    const char *pci = "0000:06:05.0";
    dvsim::FlashModel &fl = sim->flash(pci);
    // The region's size: the call makes the 512 KiB image of it and its copy.
    const Bytes first = pattern(0x40000, 0x42);
    struct Case {
        const char *what;
        const char *key;
        Fault fault;
        bool copy_untouched;
    };
    const Case cases[] = {
        {"the first half's write is torn", "optrom.region_write:7", Fault::torn_write(0x100, 1), true},
        {"the first half's write fails", "optrom.region_write:7", Fault::error(EIO, 1), true},
        {"the copy's write fails", "optrom.region_write:17", Fault::error(EIO, 1), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        put(fl, 0x80000, Bytes(0x80000, 0xFF));
        const Bytes copy_before = fl.read(0xC0000, 0x40000);
        clear_logs();
        sim->faults().add(c.key, c.fault);
        Bytes data = first;
        EXPECT_NE(SDUpdateOptionRomEx(handle(35), 0, data.data(), static_cast<SD_UINT32>(data.size()), 7), 0u);
        EXPECT_TRUE(sim->faults().unused().empty());
        sim->faults().clear();
        if (c.copy_untouched) {
            EXPECT_EQ(fl.read(0xC0000, 0x40000), copy_before);
            for (const dvsim::FlashOp &w : fl.writes())
                EXPECT_TRUE(w.offset + w.size <= 0xC0000 || w.offset >= 0x100000) << "a write at " << hex(w.offset);
        } else {
            EXPECT_EQ(fl.read(0x80000, 0x40000), first) << "the first half stands";
        }
    }
    // No fault: both halves hold the first.
    Bytes data = first;
    ASSERT_EQ(SDUpdateOptionRomEx(handle(35), 0, data.data(), static_cast<SD_UINT32>(data.size()), 7), 0u);
    EXPECT_EQ(fl.read(0x80000, 0x40000), first);
    EXPECT_EQ(fl.read(0xC0000, 0x40000), first);
}

// The boot-code walk over two buffers: what it changes and where it stops.
TEST(BootCodeWalk, CarriesWhatFitsAndStopsAtTheBuffer) {
    Bytes cur = rom_image(0, 4, true, 0x1234, 0xD0);
    std::fill(cur.begin() + 0x106, cur.begin() + 0x302, 0xAB); // after "METRC "
    Bytes fresh = rom_image(0, 4, true, 0x5555, 0x10);

    struct Case {
        const char *what;
        std::function<void(Bytes &cur, Bytes &img)> setup;
        int changed;
        bool svid, block;
    };
    const Case cases[] = {
        {"both carried", [](Bytes &, Bytes &) {}, 1, true, true},
        {"current not x86: nothing", [](Bytes &c, Bytes &) { c[0x54] = 1; }, -1, false, false},
        {"current without a signature: nothing", [](Bytes &c, Bytes &) { c[0] = 0; }, -1, false, false},
        {"current marker too near its end: the image keeps its block",
         [](Bytes &c, Bytes &) {
             std::memset(&c[0x100], 0, 6);
             std::memcpy(&c[c.size() - 0x100], "METRC ", 6);
         },
         1, true, false},
        {"image marker too near its end: keeps its block",
         [](Bytes &, Bytes &i) {
             std::memset(&i[0x100], 0, 6);
             std::memcpy(&i[i.size() - 0x10], "METRC ", 6);
         },
         1, true, false},
        {"same SVID and no marker: untouched",
         [](Bytes &, Bytes &i) {
             i[32] = 0x34;
             i[33] = 0x12;
             std::memset(&i[0x100], 0, 6);
         },
         0, true, false},
        {"image length past the buffer: left alone", [](Bytes &, Bytes &i) { i[2] = 200; }, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cu = cur, img = fresh;
        c.setup(cu, img);
        Bytes before = img;
        EXPECT_EQ(dvapi_preserve_bootcode(cu, img, 512), c.changed);
        EXPECT_EQ(img[32] == 0x34 && img[33] == 0x12, c.svid);
        EXPECT_EQ(img[0x106] == 0xAB && img[0x301] == 0xAB, c.block);
        if (c.changed > 0) {
            EXPECT_EQ(sum(img, 0, img.size()), 0);
        }
        if (c.changed <= 0 && !c.svid) {
            EXPECT_EQ(img, before);
        }
    }

    // Eleven chained x86 images: the walk takes ten.
    Bytes chain;
    for (int i = 0; i < 11; ++i) {
        Bytes one = rom_image(0, 1, i == 10, 0x5555, 0x10);
        chain.insert(chain.end(), one.begin(), one.end());
    }
    Bytes small_cur = rom_image(0, 1, true, 0x1234, 0xD0);
    EXPECT_EQ(dvapi_preserve_bootcode(small_cur, chain, 256), 10);
    EXPECT_EQ(chain[10 * 512 + 32], 0x55);
}

// The checksum is the zero sum over all bytes; where the byte before the last
// is 0 it is the same as a sum that leaves that byte out.
TEST(BootCodeWalk, ChecksumCountsEveryByte) {
    Bytes b = {1, 2, 3, 0, 0};
    EXPECT_EQ(dvapi_rom_checksum_byte(b), static_cast<uint8_t>(0x100 - 6));
    b[3] = 9;
    EXPECT_EQ(dvapi_rom_checksum_byte(b), static_cast<uint8_t>(0x100 - 15));
}

TEST(PartnerSpans, MatchOnlyWhenTheDataLandInTheRegion) {
    struct Case {
        const char *what;
        INT_OPT_ROM_REGION want, partner;
        bool match;
    } cases[] = {
        {"same place in same-size spans", {21, 0x200, 0x60200, 0x603FF}, {269, 0x200, 0x70200, 0x703FF}, true},
        {"other place in the sector", {21, 0x200, 0x60200, 0x603FF}, {269, 0x200, 0x70400, 0x705FF}, false},
        {"other size", {21, 0x200, 0x60200, 0x603FF}, {269, 0x400, 0x70200, 0x705FF}, false},
        {"partner spans two sectors", {21, 0x200, 0x60200, 0x603FF}, {269, 0x200, 0x70F00, 0x710FF}, false},
        {"end before begin", {21, 0x200, 0x60200, 0x601FF}, {269, 0x200, 0x70200, 0x701FF}, false},
        {"size past its end", {21, 0x2000, 0x60200, 0x603FF}, {269, 0x2000, 0x70200, 0x703FF}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dvapi_partner_spans_match(c.want, c.partner, 0x1000), c.match) << c.what;
    EXPECT_EQ(dvapi_partner_region(21), 269u);
    EXPECT_EQ(dvapi_partner_region(273), 213u);
    EXPECT_EQ(dvapi_partner_region(1), 0u);
}

// The transceiver load: start, then polls 30 s apart while the driver answers 44.
TEST_F(RegionCalls, SfpFirmwareLoadPollsOnTheVirtualClock) {
    dvapi_priv_database *p = port(37);
    p->features |= DV_FEAT_BSG;
    Bytes fw(0x100, 0x5A);
    struct Case {
        const char *what;
        uint32_t start_status; // the driver's answer to the start
        int busy;              // queries answered 44 before one succeeds
        uint32_t last_status;  // what the query after those answers
        SD_UINT32 status;
        size_t polls;
    } cases[] = {
        {"done at the first poll", 0, 0, 0, 0, 1},
        {"done after five answers 44", 0, 5, 0, 0, 6},
        {"still 44 after six polls", 0, 6, 0, SDERR_SFP_LOAD_FAILED, 6},
        {"query fails otherwise", 0, 1, DV_EXT_FAILED, SDERR_SFP_LOAD_FAILED, 2},
        {"query refused", 0, 0, DV_EXT_REFUSED, SDERR_NOT_SUPPORTED, 1},
        {"start answered 44", 44, 0, 0, SDERR_SFP_LOAD_FAILED, 0},
        {"start answered 1", DV_EXT_FAILED, 0, 0, SDERR_SFP_LOAD_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto queries = std::make_shared<int>(0);
        bsg->on(0x2E, [c, queries](const dvsim::BsgRequest &r) {
            dvsim::BsgAnswer a;
            dva_sfp_fw_load_info info{};
            if (r.words.empty() || r.words[0] == 1) {
                a.vendor_status = c.start_status;
            } else {
                int n = (*queries)++;
                a.vendor_status = n < c.busy ? 44 : c.last_status;
                info = {0x4000, 0x0001, 0x0102, 0x0203, {}};
            }
            a.din = Bytes(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info) + sizeof info);
            return a;
        });
        sim->clear_sleeps();
        SFP_FW_LOAD_INFO info{};
        EXPECT_EQ(dvapi_sfp_fw_load(p, fw.data(), static_cast<uint32_t>(fw.size()), 1, &info), c.status);
        EXPECT_EQ(sim->sleeps(), std::vector<double>(c.polls, 30.0));
        if (c.status == 0) {
            EXPECT_EQ(info.Mbx1, 0x4000);
            EXPECT_EQ(info.SFPOriFWVer, 0x0102);
            EXPECT_EQ(info.SFPUpdFWVer, 0x0203);
        }
    }
}

// The whole call over the simulated jkxx port: the transceiver's vendor read
// from the driver, the start, then queries 30 s apart on the virtual clock
// while the driver answers 44.
TEST_F(RegionCalls, SfpFirmwareLoadEndToEnd) {
    Bytes fw = pattern(0x400, 0x3C);
    struct Case {
        const char *what;
        uint32_t options;
        int busy; // queries answered 44 before one succeeds
        SD_UINT32 status;
        size_t polls;
    } cases[] = {
        {"done at the first query", 1, 0, SDERR_SUCCESS, 1},
        {"two answers 44, then done", 1, 2, SDERR_SUCCESS, 3},
        {"44 at every query: six, then a failure", 1, 100, SDERR_SFP_LOAD_FAILED, 6},
        {"options for another vendor: nothing started", 2, 0, SDERR_SFP_VENDOR, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto queries = std::make_shared<int>(0);
        bsg->clear_requests();
        bsg->on(0x2E, [c, queries](const dvsim::BsgRequest &r) {
            dvsim::BsgAnswer a;
            dva_sfp_fw_load_info info{};
            if (!r.words.empty() && r.words[0] != 1 && (*queries)++ < c.busy)
                a.vendor_status = 44;
            else
                info = {0x4000, 0x0001, 0x0102, 0x0203, {}};
            a.din = Bytes(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info) + sizeof info);
            return a;
        });
        sim->clear_sleeps();
        SFP_FW_LOAD_INFO info{};
        EXPECT_EQ(SDLoadSFPFirmware(handle(37), 0, fw.data(), static_cast<SD_UINT32>(fw.size()), c.options, &info),
                  c.status);
        EXPECT_EQ(sim->sleeps(), std::vector<double>(c.polls, 30.0));
        std::vector<dvsim::BsgRequest> load;
        for (const auto &r : bsg->requests())
            if (r.code == 0x2E)
                load.push_back(r);
        ASSERT_EQ(load.size(), c.polls ? c.polls + 1 : 0);
        if (load.empty())
            continue;
        EXPECT_EQ(load[0].dout, fw) << "the start carries the firmware";
        if (c.status == SDERR_SUCCESS) {
            EXPECT_EQ(info.Mbx1, 0x4000);
            EXPECT_EQ(info.SFPOriFWVer, 0x0102);
            EXPECT_EQ(info.SFPUpdFWVer, 0x0203);
        }
    }
}

TEST_F(RegionCalls, SfpFirmwareLoadChecks) {
    Bytes fw(0x100, 0x5A);
    SFP_FW_LOAD_INFO info{};
    EXPECT_EQ(SDLoadSFPFirmware(handle(37), 0, nullptr, 0x100, 1, &info), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDLoadSFPFirmware(handle(37), 0, fw.data(), 0, 1, &info), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDLoadSFPFirmware(handle(37), 0, fw.data(), 0x100, 1, nullptr), SDERR_INVALID_PARAMETER);
    EXPECT_EQ(SDLoadSFPFirmware(999, 0, fw.data(), 0x100, 1, &info), SDERR_INVALID_HANDLE);
    EXPECT_EQ(SDLoadSFPFirmware(handle(5), 0, fw.data(), 0x100, 1, &info), SDERR_NOT_SUPPORTED);
}

} // namespace
