// The firmware table displays, the updates of one named region and the
// board-type routines that no run reaches, over simulated boards.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/src/shell/regionio.h"
#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "sim/imgbuild_tmpl.h"
#include "template_fleet.h"

namespace {

using namespace tmplfleet;
using dvsim::FwAreaTable;

// A value-initialised board; the tests below expect its model to print as "DV 2692" and as
// "DV2692".
const Board kTolva2692{};
// The fields are, in order, device ID, chip type, model, subsystem ID and region size; chip type
// 15 is the converged type whose bytes 148-163 the table updates keep.
const Board kCna{0x8110, 15, "DV 8112", 0x0175, 0x1000};
const Board kVarno2662{0x7460, 24, "DV 2662", 0x0172, 0x4000};

// Builds a non-serdes preload table v1.2.sub that carries the board's chip type and subsystem ID,
// 0x100 bytes long; for example, preload_of(kCna, 4) describes v1.2.4.
FwAreaTable preload_of(const Board &b, uint8_t sub) {
    FwAreaTable t;
    t.trc = b.trc;
    t.head.signature = dvsim::fw_area_signature(b.trc, false);
    t.head.major = 1;
    t.head.minor = 2;
    t.head.sub_minor = sub;
    t.ssdid = b.ssdid;
    t.length = 0x100;
    return t;
}

class FwTablesAux : public FleetTest {
protected:
    // The version records are freed after the fleet is gone, so the next test's readers start from
    // null records.
    void TearDown() override {
        FleetTest::TearDown();
        FreeFwPreloadVersion();
        FreeSerdesVersion();
    }
    // Each board's primary region gets a v1.2.3 image padded to its region size. Chip type 25
    // boards also get a default FC board config image of 0x2000 bytes, which is what the serdes
    // display reads as v2.1.7.
    void start(const std::vector<Board> &b) {
        start_fleet(b, [&](size_t i) {
            flash(i).place(kPrimary, dvsim::build_fw_area_image(preload_of(b[i], 3), b[i].region_size));
            if (b[i].trc == 25) flash(i).place(kBoardConfigAt, dvsim::build_fc_board_config_image(dvsim::FcBoardConfig{}, 0x2000));
        });
    }
    // Returns the path even when the open fails; the failed expectation is recorded, and the later
    // reader then finds no file.
    std::string file(const char *name, const dvsim::TemplateText &t) {
        const std::string path = dir.file(name);
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        const std::string text = t.text();
        if (f) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
        return path;
    }
    // Captures the console output, and treats a return code of 0 as success.
    static sweep::Outcome run(const std::function<int32_t()> &job) {
        return sweep::console_outcome(job, [](int32_t rc) { return rc == 0; });
    }
};

// The display texts, each record released after its display and created
// again, zero-filled, by the next reader.
TEST_F(FwTablesAux, DisplaysAndTheirRecords) {
    start({kTolva2692});
    SDMDevice *d = port(0);
    const uint32_t n = d->DeviceNumber;
    // Reads the v1.2.3 table that start() placed in the primary region.
    sweep::Outcome o = run([&] { return DisplayAdapterFwPreloadTablesVersion(d); });
    EXPECT_EQ(o.console, line("Current FWA version of HBA instance %d (%s) is v1.2.3\n", n, "DV 2692"));
    EXPECT_EQ(GetFwPreloadVersion(), nullptr);
    o = run([&] { return DisplayAdapterSerdesTablesVersion(d); });
    EXPECT_EQ(o.console, line("Current FC board config version of HBA instance %d (%s) is v2.1.7\n", n, "DV 2692"));
    EXPECT_EQ(GetSerdesVersion(), nullptr);
    // A null port ends the display with status 8 before any read.
    o = run([] { return DisplayAdapterFwPreloadTablesVersion(nullptr); });
    EXPECT_EQ(o.status, 8u);
    EXPECT_EQ(o.console, "Unable to find the selected adapter!\n");
    struct Row {
        const char *name;
        std::function<void()> read; // fills the records, or not
        std::function<void()> print;
        std::vector<std::string> pieces; // each completed by a line end in the captured log
    };
    const Row rows[] = {
        {"preload, adapter", [&] { GetFwPreloadVersionFromAdapter(d); }, [&] { PrintFwPreloadVersionFromAdapter(d); },
         {"\n    Adapter Firmware Preload Table: ", "\tCurrent Version: v1.2.3\n"}},
        {"preload, no record", [] {}, [&] { PrintFwPreloadVersionFromAdapter(d); },
         {"\n    Adapter Firmware Preload Table: ", "N/A\n"}},
        {"preload, file", [&] { GetFwPreloadVersionFromAdapter(d); }, [&] { PrintFwPreloadVersionFromFile(d); },
         {"\n    Firmware Preload Table (File): ", "\tCurrent Version: v0.0.0\n"}},
        {"serdes, adapter", [&] { GetSerdesVersionFromAdapter(d); }, [&] { PrintSerdesPreloadVersionFromAdapter(d); },
         {"\n    Adapter Firmware Serdes Table: ", "\tCurrent Version: v2.1.7\n"}},
        {"serdes, file, no record", [] {}, [&] { PrintSerdesPreloadVersionFromFile(d); },
         {"\n    Firmware Serdes Table (File): ", "N/A\n"}},
    };
    // Both records are freed before each row, so the rows with no reader print "N/A". The file row
    // reads only the adapter record, so the file version prints as the zero-filled v0.0.0.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FreeFwPreloadVersion();
        FreeSerdesVersion();
        r.read();
        o = run([&] {
            r.print();
            return 0;
        });
        std::string text;
        // Each expected piece gains a "\n" because the captured log ends every print with a line
        // end; for example, "N/A\n" becomes "N/A\n\n".
        for (const std::string &piece : r.pieces) text += piece + "\n";
        EXPECT_EQ(o.console, text);
    }
    // No file was read, so the file signature stays 0.
    EXPECT_EQ(GetFwPreloadSignatureFromFile(), 0u);
}

// The same region and chip type can give different kinds in the single-port form (true) and the
// every-port form (false); for example, region 0x13 with chip type 24 gives 0 and 6. A value of -1
// marks a form that refuses the pair.
TEST(FwTemplateKinds, ByRegionChipTypeAndForm) {
    struct Row {
        uint32_t region;
        int32_t trc;
        uint16_t chip;
        int32_t single, all;
    };
    const Row rows[] = {
        {0x13, 15, 1, 1, 1}, {0x13, 15, 2, 2, 2}, {0x13, 12, 1, 0, 0}, {0x13, 24, 1, 0, 6},  {0x13, 25, 1, 0, 8},
        {0x13, 27, 1, 0, 10}, {0x2B, 12, 1, 3, 3}, {0x2B, 25, 1, 0, 3}, {0x41, 12, 1, -1, 4}, {0xBA, 21, 1, 7, -1},
        {0xBA, 25, 1, 9, -1}, {0xBA, 12, 1, 0, -1}, {0x71, 24, 1, -1, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.region) + " TRC " + std::to_string(r.trc));
        // Chip 2 changes the result only where a row says so: region 0x13, chip type 15 gives 2
        // instead of 1.
        EXPECT_EQ(FwTemplateKind(r.region, r.trc, r.chip, true), r.single);
        EXPECT_EQ(FwTemplateKind(r.region, r.trc, r.chip, false), r.all);
    }
}

// One named region of one port: the FC board config of a Tolva is written;
// a region the port's chip type has no compile for is refused, never
// written back as read.
TEST_F(FwTablesAux, OneRegionOfOnePort) {
    start({kTolva2692});
    SDMDevice *d = port(0);
    const uint32_t n = d->DeviceNumber;
    dvsim::FcBoardConfig fc;
    fc.sub_minor = 9;
    const std::string path = file("fbc.dat", dvsim::build_fc_board_config_template(fc));
    // Region 0xBA is the FC board config for this board, so the template lands at kBoardConfigAt.
    sweep::Outcome o = run([&] { return UpdateSpecificFlashRegionFromFile(d, 0xBA, path.c_str()); });
    EXPECT_EQ(o.status, 0u) << o.console;
    // The update's lines print the model without its space.
    EXPECT_EQ(o.console, line("Updating selected flash sector of HBA instance %d - %s...\n", n, "DV2692") +
                             "Successful, please reboot for the change to take effect.\n");
    EXPECT_EQ(flash(0).read(kBoardConfigAt, 0x2000), dvsim::build_fc_board_config_image(fc, 0x2000));
    // The update frees the serdes record it used.
    EXPECT_EQ(GetSerdesVersion(), nullptr);
    // The write log is cleared so that writes(0) counts only the refused call.
    flash(0).clear_logs();
    o = run([&] { return UpdateSpecificFlashRegionFromFile(d, 0x13, path.c_str()); });
    // Region 0x13 has no compile for this chip type in the single-port form, so the call returns
    // 121 before reading or writing flash.
    EXPECT_EQ(o.status, 121u);
    EXPECT_EQ(o.console, line("Current command is not supported with HBA instance %d - %s!\n", n, "DV2692"));
    EXPECT_EQ(writes(0), 0u);
}

// Every port, one region: a converged (TRC 15) table keeps its bytes 148-163
// and its checksum holds over them.
TEST_F(FwTablesAux, EveryPortKeepsTheConvergedBytesAndItsChecksum) {
    start({kCna});
    // The adapter's bytes are read before the update, for comparison with bytes 148-163
    // afterwards.
    const Bytes before = flash(0).read(kPrimary, 0x1000);
    const std::string path = file("fwareawb.dat", dvsim::build_fw_area_template(preload_of(kCna, 4)));
    const sweep::Outcome o = run([&] { return UpdateFirmwareTableFromFileToAllAdapters(0x13, path.c_str()); });
    EXPECT_EQ(o.status, 0u) << o.console;
    const Bytes got = flash(0).read(kPrimary, 0x1000);
    EXPECT_EQ(Bytes(got.begin() + 148, got.begin() + 164), Bytes(before.begin() + 148, before.begin() + 164));
    // Byte 48 carries the template's sub-minor, 4, and not the adapter's 3.
    EXPECT_EQ(got[48], 4);
    uint32_t sum = 0;
    // Sums the first 0x100 bytes as little-endian 32-bit words; the stored checksum word makes the
    // total wrap to 0.
    for (size_t i = 0; i < 0x100; i += 4) sum += got[i] | got[i + 1] << 8 | got[i + 2] << 16 | uint32_t(got[i + 3]) << 24;
    EXPECT_EQ(sum, 0u);
}

// The board-type routines take only their pairs; the payload-folder form with
// board type 8 takes no port and ends with 211.
TEST_F(FwTablesAux, BoardTypeRouting) {
    start({kTolva2692, kVarno2662});
    const std::string tolva = file("ZjhFWA.dat", dvsim::build_fw_area_template(preload_of(kTolva2692, 4)));
    struct Row {
        size_t board;
        uint32_t type;
        int32_t status;
        bool written;
    };
    // Only board 0 (chip type 25) with board type 7 is written. Every other pair, including the
    // Varno board with type 7, returns 350 with no write.
    const Row rows[] = {{0, 7, 0, true}, {0, 3, 350, false}, {0, 5, 350, false}, {0, 8, 350, false},
                        {1, 7, 350, false}, {0, 9, 350, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE("board " + std::to_string(r.board) + " type " + std::to_string(r.type));
        flash(r.board).clear_logs();
        const sweep::Outcome o =
            run([&] { return ZMFGUpdateFirmwarePreloadTableFromFileToHBAPort(port(r.board), tolva.c_str(), r.type); });
        EXPECT_EQ(o.status, static_cast<uint32_t>(r.status)) << o.console;
        EXPECT_EQ(writes(r.board) > 0, r.written);
    }
    // A null port gives 350 and the adapter-not-found line.
    sweep::Outcome o = run([&] { return ZMFGUpdateFirmwarePreloadTableFromFileToHBAPort(nullptr, "x", 7); });
    EXPECT_EQ(o.status, 350u);
    EXPECT_EQ(o.console, "Unable to find the selected adapter!\n");
    // The serdes routine refuses board type 3 with 360.
    EXPECT_EQ(ZMFGUpdateFCSerdesAreaFromFileToHBAPort(port(0), tolva.c_str(), 3), 360);
    EXPECT_EQ(ZMFGUpdateFirmwarePreloadTableFromFileToAllHBAs(tolva.c_str(), 4), 0);

    // Puts a v1.2.5 template in board 0's payload folder, so a refusal cannot come from the
    // version being the same.
    put(0, "ZjhFWA.dat", dvsim::build_fw_area_template(preload_of(kTolva2692, 5)));
    flash(0).clear_logs();
    // Board type 8 reaches no port: the call returns 211, and neither board's write log grows.
    o = run([] { return UpdateFCPreloadTableFromFileToAllHBAs("ZjhFWA.dat", 8); });
    EXPECT_EQ(o.status, 211u);
    EXPECT_EQ(writes(0), 0u);
    EXPECT_EQ(writes(1), 0u);
}

} // namespace
