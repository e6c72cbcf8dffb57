// The firmware preload write of one port under the fault sweep: a Tolva whose
// region 0x13 is the one region written. Every fault at the write, each read
// corrupted once, a kill between two requests: the table is wholly old or
// wholly new, nothing else changes, no failure is reported as success, and
// the rerun mends.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/templates/fwtable.h"
#include "engine_fixture.h"
#include "sim/imgbuild_tmpl.h"
#include "tests/tmp_workdir.h"

namespace {

constexpr const char *kPci = "0000:03:00.0";

// The NVRAM regions carry the board's IDs (C3D5/0171); the preload table
// lies on sectors of its own.
const char *kFleet = R"({ "adapters": [
  { "serial_num": "TPL0000001", "model_name": "DV2692", "transport": "ioctl-new", "device_id": "0x7520",
    "flash": { "size": "0x400000", "sector_size": "0x1000", "fill": "0x5a",
               "parts": [ { "offset": "0x1001f8", "hex": "d5c37101" }, { "offset": "0x1011f8", "hex": "d5c37101" } ],
               "regions": [ { "code": "0x13", "start": "0x200000", "size": "0x1000" },
                            { "code": "0x15", "start": "0x100000", "size": "0x200" },
                            { "code": "0x17", "start": "0x101000", "size": "0x200" } ] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:03:05", "wwpn": "21:00:00:0e:1e:00:03:05" } ] } ] })";

dvsim::FwAreaTable table(uint8_t sub) {
    dvsim::FwAreaTable t;
    t.trc = 25;
    t.head.signature = dvsim::fw_area_signature(25, false);
    t.head.sub_minor = sub;
    t.length = 0x200;
    return t;
}

TEST(TemplateSweep, PreloadTableWriteLeavesTheTableOldOrNew) {
    testsupport::TmpWorkDir dir;
    const std::string path = dir.file("ZjhFWA.dat");
    {
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        const std::string text = dvsim::build_fw_area_template(table(4)).text();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    sweep::EngineFleet fleet(dvsim::Fleet::from_json(kFleet));
    fleet.sim().flash(kPci).place(0x200000, dvsim::build_fw_area_image(table(3), 0x1000));
    SDMDevice *d = fleet.device(kPci);
    sweep::Scenario sc = fleet.scenario("firmware preload table", kPci, {0x13});
    sc.run = [d, path] {
        return sweep::console_outcome([&] { return UpdateAdapterFirmwareTableFromFile(d, path.c_str()); },
                                      [](int32_t rc) { return rc == 0 || rc == 201; });
    };
    const sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 10u);
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    EXPECT_EQ(all, "");
}

} // namespace
