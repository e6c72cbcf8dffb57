// A fleet of simulated boards for the template steps: per board its chip
// type, model, subsystem device ID (vendor C3D5) and number of functions, the
// NVRAM regions carrying those IDs, and the template regions at fixed places
// (0x13 and 0x107 of region_size, 0x2B, 0xBA, 0xCF, 0x71); the engine's
// adapter database and ordered list built over it, the configuration folder
// a fresh working folder. A Gresk board (chip type 27) carries what the family
// reads when it starts: its layout table, NVRAM copies and status records.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Linux/src/oss.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/ostrel.h"
#include "engine_fixture.h"
#include "sim/imgbuild_tmpl.h"
#include "tests/src/drivers/gresk_fleet.h"
#include "tests/tmp_workdir.h"

namespace tmplfleet {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPrimary = 0x200000;
constexpr uint32_t kSecondary = 0x300000;
constexpr uint32_t kSerdesAt = 0x308000;
constexpr uint32_t kBoardConfigAt = 0x310000;
constexpr uint32_t kPepAt = 0x320000;
constexpr uint32_t kCnaAt = 0x330000;

struct Board {
    uint16_t device_id = 0x7520;
    int trc = 25;
    const char *model = "DV 2692";
    uint16_t ssdid = 0x0171;
    uint32_t region_size = 0x1000;
    int functions = 1;
    uint8_t attribute = 0; // 2: the region asks for a reset after a write
    int set = 1;           // a Gresk board's image set in force
};

inline std::string pci_of(size_t board, int function) {
    char b[32];
    std::snprintf(b, sizeof b, "0000:%02zx:00.%d", board + 3, function);
    return b;
}

inline std::string fleet_json(const std::vector<Board> &boards) {
    std::string j = R"({ "adapters": [)";
    for (size_t i = 0; i < boards.size(); ++i) {
        const Board &b = boards[i];
        char head[2048];
        const unsigned lo = b.ssdid & 0xFF, hi = b.ssdid >> 8;
        std::snprintf(head, sizeof head,
                      R"(%s{ "serial_num": "PRL%04zu", "model_name": "%s", "transport": "ioctl-new", "device_id": "0x%04x",
  "subsystem_device_id": "0x%04x",
  "flash": { "size": "0x400000", "sector_size": "0x1000",
             "parts": [ { "offset": "0x1000fa", "hex": "d5c3%02x%02x" }, { "offset": "0x1001f8", "hex": "d5c3%02x%02x" },
                        { "offset": "0x1010fa", "hex": "d5c3%02x%02x" }, { "offset": "0x1011f8", "hex": "d5c3%02x%02x" },
                        { "offset": "0x1021f8", "hex": "d5c3%02x%02x" }, { "offset": "0x1031f8", "hex": "d5c3%02x%02x" } ],
             "regions": [ { "code": "0x13", "start": "0x%x", "size": "0x%x", "attribute": %u },
                          { "code": "0x107", "start": "0x%x", "size": "0x%x" },
                          { "code": "0x2b", "start": "0x308000", "size": "0x1000" },
                          { "code": "0xba", "start": "0x310000", "size": "0x2000" },
                          { "code": "0xcf", "start": "0x320000", "size": "0x1000" },
                          { "code": "0x71", "start": "0x330000", "size": "0x6000" },
                          { "code": "0x15", "start": "0x100000", "size": "0x200" },
                          { "code": "0x17", "start": "0x101000", "size": "0x200" },
                          { "code": "0x10d", "start": "0x102000", "size": "0x200" },
                          { "code": "0x10f", "start": "0x103000", "size": "0x200" } ] },
  "functions": [)",
                      i ? "," : "", i, b.model, b.device_id, b.ssdid, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, lo, hi, kPrimary,
                      b.region_size,
                      b.attribute, kSecondary, b.region_size);
        j += head;
        for (int f = 0; f < b.functions; ++f) {
            char fn[400];
            std::snprintf(fn, sizeof fn,
                          R"(%s{ "pci": "%s", "wwnn": "20:00:00:0e:1e:00:%02zx:%02x", "wwpn": "21:00:00:0e:1e:00:%02zx:%02x",
      "nvram": { "size": 512, "fill": 0, "parts": [ { "offset": 250, "hex": "d5c3%02x%02x" },
                                                    { "offset": 504, "hex": "d5c3%02x%02x" } ] } })",
                          f ? "," : "", pci_of(i, f).c_str(), i, f, i, f, b.ssdid & 0xFF, b.ssdid >> 8,
                          b.ssdid & 0xFF, b.ssdid >> 8);
            j += fn;
        }
        j += "] }";
    }
    return j + "] }";
}

// A Gresk board as the family lays it: the layout table in its flash, the
// NVRAM copies with the family's signature and checksum, and the image
// status and aux status records naming the set in force.
inline void lay_gresk(dvsim::Adapter &a, const Board &b) {
    dvsim::FlashDesc &f = a.flash;
    auto put = [&f](uint32_t at, const Bytes &bytes) {
        if (f.contents.size() < at + bytes.size()) f.contents.resize(at + bytes.size(), f.fill);
        std::copy(bytes.begin(), bytes.end(), f.contents.begin() + at);
    };
    const Bytes nvram = gresk::nvram(b.ssdid);
    for (const dvsim::FlashRegion &r : f.regions)
        if (r.code == 0x15 || r.code == 0x17 || r.code == 0x10D || r.code == 0x10F) put(r.start, nvram);
    const std::pair<uint32_t, Bytes> records[] = {
        {0x95, gresk::status_record(b.set == 1, b.set == 1 ? 2 : 1, 0xFACEFADF)},
        {0x96, gresk::status_record(b.set == 2, b.set == 2 ? 2 : 1, 0xFACEFADF)},
        {0x125, gresk::status_record(true, 1, 0xFACEFAED)},
        {0x126, gresk::status_record(false, 0, 0xFACEFAED)}};
    uint32_t at = 0x380000;
    for (const auto &[code, record] : records) {
        f.regions.push_back({code, at, 0x10000, 0});
        put(at, record);
        at += 0x10000;
    }
    f.regions.push_back({gresk::kFltRegion, 0x11000, 0x1000, 0});
    dvsim::FlashLayoutTable t;
    for (const dvsim::FlashRegion &r : f.regions) t.entries.push_back({uint16_t(r.code), r.attribute, r.start, r.size});
    put(0x11000, dvsim::build_flash_layout_table(t));
}

class FleetTest : public testing::Test {
protected:
    void SetUp() override {
        prev_config = OSSGetConfigPath();
        OSSSetConfigPath((dir.path() + "/").c_str());
    }
    void TearDown() override {
        stop();
        OSSSetConfigPath(prev_config.c_str());
        g_ForceUpdate = 0;
    }
    void stop() {
        if (!fleet) return;
        CloneFreeZELKDeviceList(g_ZELKDeviceList);
        g_ZELKDeviceList = nullptr;
        RemoveAllAdaptersFromAdapterList();
        RemoveAllDevicesFromMyDeviceList();
        fleet.reset();
    }
    // Starts the fleet; `place` lays each board's regions before the database is built.
    template <typename Place>
    void start_fleet(const std::vector<Board> &b, Place place) {
        stop();
        boards = b;
        dvsim::Fleet fl = dvsim::Fleet::from_json(fleet_json(b));
        for (size_t i = 0; i < b.size(); ++i)
            if (b[i].trc == 27) lay_gresk(fl.adapters[i], b[i]);
        fleet = std::make_unique<sweep::EngineFleet>(std::move(fl));
        for (size_t i = 0; i < b.size(); ++i) {
            place(i);
            fleet->sim().flash(pci_of(i, 0)).clear_logs();
        }
        // The supported-adapter list enables every board.
        FILE *list = std::fopen(dir.file("adapters.properties").c_str(), "w");
        ASSERT_NE(list, nullptr);
        for (const Board &x : b) std::fprintf(list, "0x%04X,0xC3D5,T%d,%s,TRUE\n", x.ssdid, x.trc, x.model);
        std::fclose(list);
        ASSERT_EQ(BuildHBADevices(), 0);
    }
    dvsim::FlashModel &flash(size_t board) { return fleet->sim().flash(pci_of(board, 0)); }
    size_t writes(size_t board) { return flash(board).writes().size(); }
    SDMDevice *port(size_t board, int function = 0) { return fleet->device(pci_of(board, function)); }
    std::string put(size_t board, const char *file, const dvsim::TemplateText &t) {
        return dvsim::write_payload_template(dir.path(), 0xC3D5, boards[board].ssdid, file, t.text());
    }
    // The path as the engine builds it, with the double slash.
    std::string engine_path(size_t board, const char *file) const {
        return dir.path() + "//" + dvsim::payload_folder(0xC3D5, boards[board].ssdid) + "/" + file;
    }
    static std::string line(const char *fmt, uint32_t n, const char *model) {
        char b[256];
        std::snprintf(b, sizeof b, fmt, n, model);
        return b;
    }

    testsupport::TmpWorkDir dir;
    std::string prev_config;
    std::vector<Board> boards;
    std::unique_ptr<sweep::EngineFleet> fleet;
};

} // namespace tmplfleet
