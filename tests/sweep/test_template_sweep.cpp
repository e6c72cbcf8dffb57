// The template steps under the fault sweep, each writing one region: the
// firmware preload table (of one port and of every port), the board
// configurations, the serdes table and the update of one named region.
// Every fault at the write, each read corrupted once, a kill between two
// requests: the region is wholly old or wholly new, nothing else changes,
// what the step keeps of the adapter's is kept, no failure is reported as
// success, and the rerun mends.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Linux/src/oss.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/templates/brdcfg.h"
#include "common/src/templates/fwtable.h"
#include "engine_fixture.h"
#include "flash_oracle.h"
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

// The per-port update and the every-port one of the same region; the
// supported-adapter list enables the board for the latter.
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
    {
        FILE *f = std::fopen(dir.file("adapters.properties").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("0x0171,0xC3D5,T25,DV2692,TRUE\n", f);
        std::fclose(f);
    }
    sweep::EngineFleet fleet(dvsim::Fleet::from_json(kFleet));
    fleet.sim().flash(kPci).place(0x200000, dvsim::build_fw_area_image(table(3), 0x1000));
    const std::string prev_config = OSSGetConfigPath();
    OSSSetConfigPath((dir.path() + "/").c_str());
    ASSERT_EQ(BuildHBADevices(), 0);
    SDMDevice *d = fleet.device(kPci);
    const std::pair<const char *, std::function<int32_t()>> jobs[] = {
        {"one port", [&] { return UpdateAdapterFirmwareTableFromFile(d, path.c_str()); }},
        {"every port, one region", [&] { return UpdateFirmwareTableFromFileToAllAdapters(0x13, path.c_str()); }},
    };
    for (const auto &[what, job] : jobs) {
        SCOPED_TRACE(what);
        sweep::Scenario sc = fleet.scenario(std::string("firmware preload table, ") + what, kPci, {0x13});
        sc.run = [&job = job] {
            sweep::Outcome o = sweep::console_outcome(job, [](int32_t rc) { return rc == 0 || rc == 201; });
            FreeFwPreloadVersion();
            return o;
        };
        const sweep::Report r = sweep::run(fleet.sim(), sc);
        EXPECT_GT(r.points, 10u);
        std::string all;
        for (const auto &f : r.findings) all += f + "\n";
        EXPECT_EQ(all, "");
    }
    sweep::drop_port_lists();
    OSSSetConfigPath(prev_config.c_str());
}

} // namespace

namespace {

// A Tolva (PEP board config 0xCF, FC board config 0xBA) and a two-port Varno
// (converged board config 0x71), the NVRAM regions carrying their IDs, each
// template region on sectors of its own.
const char *kBoards = R"({ "adapters": [
  { "serial_num": "TPL0000002", "model_name": "DV2692", "transport": "ioctl-new", "device_id": "0x7520",
    "flash": { "size": "0x400000", "sector_size": "0x1000", "fill": "0x5a",
               "parts": [ { "offset": "0x1001f8", "hex": "d5c37101" }, { "offset": "0x1011f8", "hex": "d5c37101" } ],
               "regions": [ { "code": "0xcf", "start": "0x200000", "size": "0x1000" },
                            { "code": "0xba", "start": "0x210000", "size": "0x2000" },
                            { "code": "0x15", "start": "0x100000", "size": "0x200" },
                            { "code": "0x17", "start": "0x101000", "size": "0x200" } ] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:03:05", "wwpn": "21:00:00:0e:1e:00:03:05" } ] },
  { "serial_num": "TPL0000003", "model_name": "DV8362", "transport": "ioctl-new", "device_id": "0x7460",
    "subsystem_device_id": "0x0301",
    "flash": { "size": "0x400000", "sector_size": "0x1000", "fill": "0x5a",
               "parts": [ { "offset": "0x1000fa", "hex": "d5c30103" }, { "offset": "0x1001f8", "hex": "d5c30103" },
                          { "offset": "0x1010fa", "hex": "d5c30103" }, { "offset": "0x1011f8", "hex": "d5c30103" } ],
               "regions": [ { "code": "0x71", "start": "0x200000", "size": "0x6000" },
                            { "code": "0x15", "start": "0x100000", "size": "0x200" },
                            { "code": "0x17", "start": "0x101000", "size": "0x200" } ] },
    "functions": [ { "pci": "0000:04:00.0", "host": 6, "wwnn": "20:00:00:0e:1e:00:04:06", "wwpn": "21:00:00:0e:1e:00:04:06",
                     "nvram": { "size": 512, "fill": 0, "parts": [ { "offset": 250, "hex": "d5c30103" }, { "offset": 504, "hex": "d5c30103" } ] } },
                   { "pci": "0000:04:00.1", "host": 7, "wwnn": "20:00:00:0e:1e:00:04:07", "wwpn": "21:00:00:0e:1e:00:04:07",
                     "nvram": { "size": 512, "fill": 0, "parts": [ { "offset": 250, "hex": "d5c30103" }, { "offset": 504, "hex": "d5c30103" } ] } } ] } ] })";

std::string put_text(const testsupport::TmpWorkDir &dir, const char *name, const dvsim::TemplateText &t) {
    const std::string path = dir.file(name);
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f) return path;
    const std::string text = t.text();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    return all;
}

// The two boards with their template regions laid down old, the port
// lists built over them, and the templates that bring each region new. A
// case runs one job on one board and judges that board's flash.
class TemplateBoards : public testing::Test {
protected:
    struct Case {
        const char *name;
        const char *pci;
        uint32_t region;
        std::function<int32_t()> job;
        std::vector<sweep::Scenario::Kept> kept;
    };

    void SetUp() override {
        // The supported-adapter list enables both boards; the port policy asks the adapter list.
        put_text(dir, "adapters.properties",
                 dvsim::TemplateText{{"0x0171,0xC3D5,T25,DV2692,TRUE", "0x0301,0xC3D5,T24,DV8362,TRUE"}});
        prev_config = OSSGetConfigPath();
        OSSSetConfigPath((dir.path() + "/").c_str());
        ASSERT_EQ(BuildHBADevices(), 0);
        dvsim::PepBoardConfig pep_old, pep_new;
        pep_new.test = 5;
        pep_new.seed = 2;
        dvsim::FcBoardConfig fc_old, fc_new;
        fc_new.sub_minor = 8;
        fc_new.seed = 2;
        dvsim::CnaBoardConfig cna_old, cna_new;
        for (auto &w : cna_old.ssid) w = 0x0301C3D5;
        for (auto &w : cna_new.ssid) w = 0x0301C3D5;
        // The adapter's MAC table differs from the template's, so that one not kept shows.
        cna_old.mac_seed = 0x20;
        cna_new.seed = 2;
        fleet.sim().flash("0000:03:00.0").place(0x200000, dvsim::build_pep_board_config_image(pep_old, 0x1000));
        fleet.sim().flash("0000:03:00.0").place(0x210000, dvsim::build_fc_board_config_image(fc_old, 0x2000));
        fleet.sim().flash("0000:04:00.0").place(0x200000, dvsim::build_cna_board_config_image(cna_old, 0x6000));
        pep = put_text(dir, "PEPjhBC.dat", dvsim::build_pep_board_config_template(pep_new));
        fc = put_text(dir, "ZjhFBC.dat", dvsim::build_fc_board_config_template(fc_new));
        cna = put_text(dir, "BCjgxx.DAT", dvsim::build_cna_board_config_template(cna_new));
        tolva = fleet.device("0000:03:00.0");
        varno0 = fleet.device("0000:04:00.0");
        varno1 = fleet.device("0000:04:00.1");
    }
    void TearDown() override {
        sweep::drop_port_lists();
        OSSSetConfigPath(prev_config.c_str());
    }

    // Each case under every fault: the region wholly old or new, nothing else
    // changed, what it keeps kept, no false success, and the rerun mends.
    void sweep_cases(const std::vector<Case> &cases) {
        // Done, or nothing left to do.
        auto ok = [](int32_t rc) { return rc == 0 || rc == 201 || rc == 214; };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            sweep::Scenario sc = fleet.scenario(c.name, c.pci, {c.region});
            sc.kept = c.kept;
            sc.run = [&] {
                sweep::Outcome o = sweep::console_outcome(c.job, ok);
                FreeSerdesVersion();
                return o;
            };
            const sweep::Report r = sweep::run(fleet.sim(), sc);
            EXPECT_GT(r.points, 10u);
            EXPECT_EQ(findings(r), "");
        }
    }

    testsupport::TmpWorkDir dir;
    sweep::EngineFleet fleet{dvsim::Fleet::from_json(kBoards)};
    std::string prev_config, pep, fc, cna;
    SDMDevice *tolva = nullptr, *varno0 = nullptr, *varno1 = nullptr;
};

// Each board config write, through the version comparison where the step
// has one: a region torn by a killed write has lost its signature and counts
// as older. The converged record keeps the adapter's MAC table.
TEST_F(TemplateBoards, BoardConfigWritesLeaveTheRegionOldOrNew) {
    sweep_cases({
        {"PEP board config", "0000:03:00.0", 0xCF,
         [&] { return UpdateAdapterPEPBoardConfigFromFile(tolva, pep.c_str(), 1, 7); }, {}},
        {"FC board config", "0000:03:00.0", 0xBA,
         [&] { return UpdateAdapterFCBoardConfigFromFile(tolva, fc.c_str(), 1, 8); }, {}},
        {"converged board config, both ports", "0000:04:00.0", 0x71,
         [&] {
             const int32_t first = UpdateVarnoAdapterBrdCfgFromDatFile(varno0, cna.c_str());
             const int32_t second = UpdateVarnoAdapterBrdCfgFromDatFile(varno1, cna.c_str());
             return first != 0 ? first : second;
         },
         {{"the MAC table", {"0x71"}, [](std::span<const uint8_t> f) {
               return oracle::cna_mac_table(f.subspan(0x200000, 0x6000));
           }}}},
    });
}

// The serdes step and the update of one named region, on the FC board config.
TEST_F(TemplateBoards, SerdesAndNamedRegionStepsLeaveTheRegionOldOrNew) {
    sweep_cases({
        {"serdes table", "0000:03:00.0", 0xBA, [&] { return UpdateSerdesTableFromDatFile(tolva, 0xBA, fc.c_str()); }, {}},
        {"one named region", "0000:03:00.0", 0xBA,
         [&] { return UpdateSpecificFlashRegionFromFile(tolva, 0xBA, fc.c_str()); }, {}},
    });
}

} // namespace
