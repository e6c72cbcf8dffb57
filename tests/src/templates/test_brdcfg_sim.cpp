// The board configuration steps of the default run over simulated adapters:
// the FC board config (0xBA) and the PEP board config (0xCF) of Tolva and
// Gresk boards, the converged board config (0x71) of a two-port Varno board,
// and "/pbc". Every update compares the whole region with the bytes expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/src/shell/display.h"
#include "common/src/shell/regionio.h"
#include "common/src/templates/brdcfg.h"
#include "common/src/templates/fwtable.h"
#include "sim/imgbuild_tmpl.h"
#include "template_fleet.h"

namespace {

using namespace tmplfleet;
using dvsim::CnaBoardConfig;
using dvsim::FcBoardConfig;
using dvsim::PepBoardConfig;
using dvsim::TemplateText;

const Board kTolva{};                                         // TRC 25, C3D5/0171
const Board kVarno{0x7460, 24, "DV 8362", 0x0301, 0x1000, 2};

constexpr uint32_t kFcSize = 0x2000;
constexpr uint32_t kPepSize = 0x1000;
constexpr uint32_t kCnaSize = 0x6000;
constexpr uint8_t kTail = 0xA5; // the adapter's bytes past the template

// Builds an FC record carrying the board's trc and ssdid, with `sub` as its sub-minor version. The
// tests give the adapter's record seed 1 and the file's record seed 2.
FcBoardConfig fc_of(const Board &b, uint8_t sub, uint8_t seed = 0) {
    FcBoardConfig c;
    c.trc = b.trc;
    c.ssdid = b.ssdid;
    c.sub_minor = sub;
    c.seed = seed;
    return c;
}

// Builds a PEP record carrying the board's ssdid, with `test` as its test version. A PEP record
// has no trc field to set.
PepBoardConfig pep_of(const Board &b, uint8_t test, uint8_t seed = 0) {
    PepBoardConfig c;
    c.ssdid = b.ssdid;
    c.test = test;
    c.seed = seed;
    return c;
}

// Replaces the row holding `at` by `text`; its line number (from 1).
size_t edit(TemplateText &t, const std::string &at, const std::string &text) {
    const size_t i = t.find(at);
    EXPECT_LT(i, t.lines.size()) << at;
    if (i < t.lines.size()) t.lines[i] = text;
    return i + 1;
}

class BoardConfigSim : public FleetTest {
protected:
    // Drops any table installed by defer_activation before the fleet is torn down, so a deferred
    // write table never reaches the next test.
    void TearDown() override {
        region_api_install(nullptr);
        FleetTest::TearDown();
        FreeSerdesVersion();
    }
    // Starts the boards, each region holding the record of its kind as built
    // by `old` (the adapter's bytes past it kTail).
    void start(const std::vector<Board> &b, const FcBoardConfig *fc = nullptr, const PepBoardConfig *pep = nullptr,
               const CnaBoardConfig *cna = nullptr) {
        // The per-board callback fills board i's flash before the run. Boards with trc 25 or 27
        // get an FC record and a PEP record. Every other board gets only a converged record.
        start_fleet(b, [&](size_t i) {
            if (b[i].trc == 25 || b[i].trc == 27) {
                // With no record given, the board gets sub-minor version 7, which is one below the
                // file version 8 used by the tests that rely on this default.
                const FcBoardConfig f = fc ? *fc : fc_of(b[i], 7);
                // The shared record is copied and given each board's own trc and ssdid. One record
                // passed for a fleet therefore still matches every board's IDs.
                FcBoardConfig own = f;
                own.trc = b[i].trc;
                own.ssdid = b[i].ssdid;
                flash(i).place(kBoardConfigAt, dvsim::build_fc_board_config_image(own, kFcSize, kTail));
                // The PEP default is test version 4. Only ssdid is overwritten per board, so the
                // record's ssvid stays as given.
                PepBoardConfig p = pep ? *pep : pep_of(b[i], 4);
                p.ssdid = b[i].ssdid;
                flash(i).place(kPepAt, dvsim::build_pep_board_config_image(p, kPepSize, kTail));
            } else {
                // A converged board gets a default CnaBoardConfig when none is passed. Its tail
                // past the record is kTail, like the other kinds.
                flash(i).place(kCnaAt, dvsim::build_cna_board_config_image(cna ? *cna : CnaBoardConfig{}, kCnaSize, kTail));
            }
        });
    }
    // Reads the whole region so that each update can be compared byte for byte, tail included.
    Bytes fc_region(size_t board) { return flash(board).read(kBoardConfigAt, kFcSize); }
    Bytes pep_region(size_t board) { return flash(board).read(kPepAt, kPepSize); }
    Bytes cna_region(size_t board) { return flash(board).read(kCnaAt, kCnaSize); }
    // Counts a job as successful only when it returns 0. The outcome carries the status and
    // everything the job printed.
    static sweep::Outcome run(const std::function<int32_t()> &job) {
        return sweep::console_outcome(job, [](int32_t rc) { return rc == 0; });
    }
    // The next region write answers "flashed but not activated".
    void defer_activation() {
        // The lambda stored in update_ex2 has no captures, so the real table it forwards to must
        // be reached through a static.
        static const region_api_calls *real = nullptr;
        static region_api_calls deferred;
        // This takes whatever table is installed at call time, so the call must come after start()
        // and before the step.
        real = region_api;
        // Every other entry is copied unchanged, so only the update call behaves differently.
        deferred = *real;
        deferred.update_ex2 = [](int h, SD_UINT16 reset, SD_PUINT8 buf, SD_UINT32 size, SD_UINT32 region) -> SD_UINT32 {
            // The real write still happens. Only a success (0) is reported as
            // REGION_API_NOT_ACTIVATED, and any failure status passes through. This applies to
            // every write made while the table stays installed.
            const SD_UINT32 st = real->update_ex2(h, reset, buf, size, region);
            return st == 0 ? REGION_API_NOT_ACTIVATED : st;
        };
        region_api_install(&deferred);
    }
};

// ---- FC board config.

constexpr const char *kFcUpdating = "Updating FC board config of HBA instance %d (%s)...\n";
constexpr const char *kReboot = "Successful, please reboot for the change to take effect.\n";
constexpr const char *kFcSame =
    "Update not needed. The FC board config version of HBA instance %d (%s) is the same as the file version.\n";
constexpr const char *kFcNewer =
    "Update not needed. The FC board config version of HBA instance %d (%s) is newer than the file version.\n";

// Runs the all-HBA FC step on "ZjhFBC.dat" and counts only a 0 return as success.
sweep::Outcome fc_step() {
    return sweep::console_outcome([] { return UpdateFCBoardConfigFromFileToAllHBAs("ZjhFBC.dat", 8); },
                                  [](int32_t rc) { return rc == 0; });
}

// Versions (bytes 7, 6, 5 of the board config) decide unless forced; a serdes
// part without its signature counts as older; ID rows 0 and 0xFFFF are
// written as they stand; the write asks the adapter not to reset.
TEST_F(BoardConfigSim, FcBoardConfigStepOverATolva) {
    // Each row describes one case. `step` is the status the step must return. A non-null `verdict`
    // means the "not needed" line is expected with no write and an unchanged region. `tear`
    // damages the adapter's region before the run.
    struct Row {
        const char *name;
        uint8_t adapter, file; // sub-minor versions
        bool forced;
        std::function<void(FcBoardConfig &)> tweak; // of the template
        std::function<void(Bytes &)> tear;          // of the adapter's region
        uint32_t step;
        const char *verdict; // null: written
    };
    // The older template is refused with status 360 unless forced. In the serdes row the adapter
    // is at 9 and the file at 8, yet the file is written. The tear fills 0x1200 to the end with
    // 0xFF, which takes away the serdes part's signature.
    const Row rows[] = {
        {"newer template", 7, 8, false, nullptr, nullptr, 0, nullptr},
        {"same version", 7, 7, false, nullptr, nullptr, 0, kFcSame},
        {"older template", 8, 7, false, nullptr, nullptr, 360, kFcNewer},
        {"older template, forced", 8, 7, true, nullptr, nullptr, 0, nullptr},
        {"wildcard ID rows", 7, 8, false, [](FcBoardConfig &c) { c.ssvid = 0xFFFF, c.ssdid = 0; }, nullptr, 0, nullptr},
        {"serdes part erased", 9, 8, false, nullptr,
         [](Bytes &b) { std::fill(b.begin() + 0x1200, b.end(), 0xFF); }, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The adapter's record uses sub-minor r.adapter and seed 1. The file's record, built
        // below, uses seed 2.
        FcBoardConfig old = fc_of(kTolva, r.adapter, 1);
        start({kTolva}, &old);
        // The torn region replaces the placed one. clear_logs then makes writes(0) and
        // flash(0).writes() count only the step's own writes.
        if (r.tear) {
            Bytes b = fc_region(0);
            r.tear(b);
            flash(0).place(kBoardConfigAt, b);
            flash(0).clear_logs();
        }
        // This snapshot is taken after any tear, so both the unchanged-region check and the tail
        // copy use the damaged bytes.
        const Bytes before = fc_region(0);
        FcBoardConfig file = fc_of(kTolva, r.file, 2);
        if (r.tweak) r.tweak(file);
        put(0, "ZjhFBC.dat", dvsim::build_fc_board_config_template(file));
        // The global is set on every row, so a forced row cannot leak into the row after it.
        g_ForceUpdate = r.forced ? 1 : 0;
        const sweep::Outcome o = fc_step();
        EXPECT_EQ(o.status, r.step) << o.console;
        const uint32_t n = port(0)->DeviceNumber;
        // For a verdict row the console must hold exactly one line: the verdict, formatted with
        // the port's number and "DV 2692".
        if (r.verdict) {
            EXPECT_EQ(o.console, line(r.verdict, n, "DV 2692"));
            EXPECT_EQ(writes(0), 0u);
            EXPECT_EQ(fc_region(0), before);
            continue;
        }
        EXPECT_EQ(o.console, line(kFcUpdating, n, "DV 2692") + kReboot);
        // The update rewrites only the first 0x1300 bytes. From 0x1300 to kFcSize (0x2000) the
        // region keeps the adapter's old bytes. In the serdes row those old bytes are the tear's
        // 0xFF, while 0x1200 to 0x1300 comes from the file.
        Bytes want = dvsim::build_fc_board_config_image(file, kFcSize, kTail);
        std::copy(before.begin() + 0x1300, before.end(), want.begin() + 0x1300);
        EXPECT_EQ(fc_region(0), want);
        const auto w = flash(0).writes();
        // Exactly one write is allowed, and it must target region 0xBA.
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].region, 0xBAu);
    }
}

// Written but not activated counts done (201).
TEST_F(BoardConfigSim, FcBoardConfigNotActivatedCountsDone) {
    // The default setup gives the adapter version 7, and the file is version 8, so an update is
    // due.
    start({kTolva});
    put(0, "ZjhFBC.dat", dvsim::build_fc_board_config_template(fc_of(kTolva, 8, 2)));
    defer_activation();
    const sweep::Outcome o = fc_step();
    // The deferred table is removed right after the step, before the checks run.
    region_api_install(nullptr);
    // Unlike the PEP and converged steps, the FC step still returns 0 and prints the plain success
    // lines when the write is flashed but not activated.
    EXPECT_EQ(o.status, 0u) << o.console;
    EXPECT_EQ(o.console, line(kFcUpdating, port(0)->DeviceNumber, "DV 2692") + kReboot);
}

// A broken template never reaches flash: its error line, then the port's line
// for the status; nothing written, forced or not.
TEST_F(BoardConfigSim, MalformedFcBoardConfigTemplates) {
    using Edit = std::function<std::pair<size_t, std::string>(TemplateText &)>;
    // `status` is the expected return of the per-adapter call. `part` is the format of the second
    // console line. A format with %d takes the port's number and name, and any other format takes
    // the file path.
    struct Case {
        const char *name;
        Edit edit;
        int32_t status;
        const char *part; // %s the path, or %d and %s the port
    };
    constexpr const char *kInvalid = "Selected file has invalid data (%s)!";
    const Case cases[] = {
        {"wrong serdes signature",
         [](TemplateText &t) {
             // The changed row's number becomes the expected error line, so the error must be
             // reported at the serdes signature row itself.
             return std::pair{edit(t, "Serdes Signature", "Serdes Signature [0-FFFFFFFFh] = 28534C55"),
                              std::string("not the serdes part's signature")};
         },
         35, "Incorrect FC board config file for HBA instance %d - %s!"},
        {"another board's IDs",
         [](TemplateText &t) {
             // Vendor 0x1234 differs from the adapter's 0xC3D5, which gives status 11 with the ID
             // mismatch line.
             return std::pair{edit(t, "Subsystem Vendor ID", "Subsystem Vendor ID [0-FFFFh] = 1234"),
                              std::string("subsystem vendor ID 0x1234 is not the adapter's 0xC3D5")};
         },
         11, "Incorrect file for HBA instance %d - %s (ssvid or ssvid)!"},
        {"one checksum row",
         [](TemplateText &t) {
             // Renaming the serdes checksum row leaves only one checksum row. The error is
             // expected at the last line (t.lines.size()), so it is only found once the whole file
             // has been read.
             edit(t, "Serdes Checksum", "Serdes Sum [0-FFFFFFFFh] = 0");
             return std::pair{t.lines.size(), std::string("fewer than two checksum rows")};
         },
         15, kInvalid},
        {"past the region",
         [](TemplateText &t) {
             // The template's rows end at offset 0x1300. That leaves (0x2000 - 0x1300) / 4 = 832
             // four-byte rows that still fit, so the error falls on the 833rd appended row. The
             // 0x400 (1024) rows appended are more than enough to reach it.
             for (int i = 0; i < 0x400; ++i) t.lines.push_back("Tail [0-FFFFFFFFh] = 0");
             return std::pair{t.lines.size() - 0x400 + (0x2000 - 0x1300) / 4 + 1,
                              std::string("field past the end of the region")};
         },
         15, kInvalid},
        {"over-long character field",
         [](TemplateText &t) {
             // A character field declared as 600 bytes is over the 512-byte limit, whatever its
             // value holds.
             return std::pair{edit(t, "Reserved 0014", "Reserved 0014 [\"600\"] = \"x\""),
                              std::string("character field longer than 512 bytes")};
         },
         15, kInvalid},
        {"a non-hex value",
         [](TemplateText &t) {
             // "12G" has a non-hex digit, so it is refused even though it starts with hex digits.
             return std::pair{edit(t, "Reserved 0014", "Reserved 0014 [0-FFFFFFFFh] = 12G"),
                              std::string("value is not hexadecimal")};
         },
         15, kInvalid},
    };
    // Every case must give the same status, console and untouched region whether forced or not.
    for (bool forced : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (forced ? ", forced" : ""));
            start({kTolva});
            // The file is version 8 over the adapter's default 7, so only the broken edit can stop
            // the write.
            TemplateText t = dvsim::build_fc_board_config_template(fc_of(kTolva, 8, 2));
            const auto [at, what] = c.edit(t);
            put(0, "ZjhFBC.dat", t);
            const Bytes before = fc_region(0);
            g_ForceUpdate = forced ? 1 : 0;
            // The full path appears in both console lines, so it is taken from the engine rather
            // than from the bare file name.
            const std::string path = engine_path(0, "ZjhFBC.dat");
            // This calls the per-adapter update for port 0 directly, with arguments 0 and 8,
            // instead of the all-HBA step.
            const sweep::Outcome o = sweep::console_outcome(
                [&] { return UpdateAdapterFCBoardConfigFromFile(port(0), path.c_str(), 0, 8); },
                [](int32_t rc) { return rc == 0; });
            EXPECT_EQ(o.status, static_cast<uint32_t>(c.status));
            char part[512];
            if (std::string(c.part).find("%d") != std::string::npos)
                std::snprintf(part, sizeof part, c.part, port(0)->DeviceNumber, "DV 2692");
            else
                std::snprintf(part, sizeof part, c.part, path.c_str());
            // The console must hold exactly two lines: "path:line: reason", then the formatted
            // status line.
            EXPECT_EQ(o.console, path + ":" + std::to_string(at) + ": " + what + "\n" + part + "\n");
            EXPECT_EQ(writes(0), 0u);
            EXPECT_EQ(fc_region(0), before);
        }
    }
}

// ---- PEP board config.

constexpr const char *kPepUpdating = "Updating PEP Board Config of HBA instance %d - %s...\n";
constexpr const char *kPepNewer =
    "Update not needed. The PEP board config version of HBA instance %d (%s) is newer than file version.\n";
constexpr const char *kPepSame =
    "Update not needed. The PEP board config version of HBA instance %d (%s) is the same as the file version.\n";

// Runs the all-HBA PEP step on "PEPjhBC.dat" and counts only a 0 return as success.
sweep::Outcome pep_step() {
    return sweep::console_outcome([] { return UpdatePEPBoardConfigFromFileToAllHBAs("PEPjhBC.dat", 7); },
                                  [](int32_t rc) { return rc == 0; });
}

// Versions 7 to 4 decide unless forced; a region without its signature is
// older; vendor row 0 and device rows 0 and 0xFFFF take the adapter's IDs,
// and the checksum is the final bytes'.
TEST_F(BoardConfigSim, PepBoardConfigStepOverATolva) {
    struct Row {
        const char *name;
        uint8_t adapter, file; // test versions
        bool forced;
        std::function<void(PepBoardConfig &)> tweak;
        bool erased;
        uint32_t step;
        const char *verdict; // null: written
    };
    // An older template is refused with status 211 unless forced. Vendor 0 and device 0 or 0xFFFF
    // count as wildcards. In the erased row the adapter record is gone, so file version 5 replaces
    // an adapter at 9.
    const Row rows[] = {
        {"newer template", 4, 5, false, nullptr, false, 0, nullptr},
        {"same version", 4, 4, false, nullptr, false, 0, kPepSame},
        {"older template", 5, 4, false, nullptr, false, 211, kPepNewer},
        {"older template, forced", 5, 4, true, nullptr, false, 0, nullptr},
        {"vendor 0, device 0xFFFF", 4, 5, false, [](PepBoardConfig &c) { c.ssvid = 0, c.ssdid = 0xFFFF; }, false, 0, nullptr},
        {"device 0", 4, 5, false, [](PepBoardConfig &c) { c.ssdid = 0; }, false, 0, nullptr},
        {"region erased", 9, 5, false, nullptr, true, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PepBoardConfig old = pep_of(kTolva, r.adapter, 1);
        start({kTolva}, nullptr, &old);
        // The whole PEP region becomes 0xFF, so no record or signature is left. clear_logs keeps
        // this placement out of the write count.
        if (r.erased) {
            flash(0).place(kPepAt, Bytes(kPepSize, 0xFF));
            flash(0).clear_logs();
        }
        const Bytes before = pep_region(0);
        PepBoardConfig file = pep_of(kTolva, r.file, 2);
        if (r.tweak) r.tweak(file);
        put(0, "PEPjhBC.dat", dvsim::build_pep_board_config_template(file));
        g_ForceUpdate = r.forced ? 1 : 0;
        const sweep::Outcome o = pep_step();
        EXPECT_EQ(o.status, r.step) << o.console;
        const uint32_t n = port(0)->DeviceNumber;
        // Refused rows check only the console and the write count, not the region bytes.
        if (r.verdict) {
            EXPECT_EQ(o.console, line(r.verdict, n, "DV 2692"));
            EXPECT_EQ(writes(0), 0u);
            continue;
        }
        // The PEP updating line names the board "DV2692", without the space used in the FC lines.
        EXPECT_EQ(o.console, line(kPepUpdating, n, "DV2692") + kReboot);
        // Every written row must carry vendor 0xC3D5 and the board's ssdid. This is how the
        // wildcard rows are shown to take the adapter's IDs.
        PepBoardConfig filled = file;
        filled.ssvid = 0xC3D5;
        filled.ssdid = kTolva.ssdid;
        Bytes want = dvsim::build_pep_board_config_image(filled, kPepSize, kTail);
        // The update rewrites only the first 316 bytes. The rest, up to kPepSize, stays as the
        // adapter had it, which is all 0xFF in the erased row.
        std::copy(before.begin() + 316, before.end(), want.begin() + 316);
        EXPECT_EQ(pep_region(0), want);
        ASSERT_EQ(writes(0), 1u);
        // Unlike the FC step, the PEP write does not ask the adapter to skip its reset.
        EXPECT_FALSE(flash(0).writes()[0].disable_reset);
    }
}

// Not activated: the success line, 201, which the step counts failed.
TEST_F(BoardConfigSim, PepBoardConfigNotActivatedCountsFailed) {
    // The default setup gives test version 4 and the file is 5, so one write is due.
    start({kTolva});
    put(0, "PEPjhBC.dat", dvsim::build_pep_board_config_template(pep_of(kTolva, 5, 2)));
    defer_activation();
    const sweep::Outcome o = pep_step();
    region_api_install(nullptr);
    // The success lines are still printed, but the step returns 211, as it does for other
    // refusals.
    EXPECT_EQ(o.status, 211u) << o.console;
    EXPECT_EQ(o.console, line(kPepUpdating, port(0)->DeviceNumber, "DV2692") + kReboot);
}

// A broken PEP template: its error line, then the line for the status; a
// template that only the region refuses reaches the update unforced, whose
// line the port repeats.
TEST_F(BoardConfigSim, MalformedPepBoardConfigTemplates) {
    using Edit = std::function<std::pair<size_t, std::string>(TemplateText &)>;
    // The fields have the same meaning as in the FC cases, with the port named "DV2692".
    struct Case {
        const char *name;
        Edit edit;
        int32_t status;
        const char *part;
    };
    constexpr const char *kInvalid = "Selected file has invalid data (%s)!";
    const Case cases[] = {
        {"wrong signature",
         [](TemplateText &t) {
             return std::pair{edit(t, "Signature", "Signature [0-FFFFFFFFh] = 5F4C5460"),
                              std::string("not the PEP board config signature")};
         },
         35, "Incorrect PEP board config file for HBA instance %d - %s!"},
        {"vendor 0xFFFF",
         [](TemplateText &t) {
             // For PEP only vendor 0 is a wildcard. A vendor of 0xFFFF is therefore a mismatch,
             // although it is accepted for FC.
             return std::pair{edit(t, "Subsystem Vendor ID", "Subsystem Vendor ID [0-FFFFh] = FFFF"),
                              std::string("subsystem vendor ID 0xFFFF is not the adapter's 0xC3D5")};
         },
         11, "Incorrect file for HBA instance %d - %s (ssvid or ssvid)!"},
        {"past the region",
         [](TemplateText &t) {
             for (int i = 0; i < 0x400; ++i) t.lines.push_back("Tail [0-FFFFFFFFh] = 0");
             // The PEP rows end at byte 316, so (0x1000 - 316) / 4 = 945 rows still fit. The error
             // is expected on the 946th appended row.
             return std::pair{t.lines.size() - 0x400 + (0x1000 - 316) / 4 + 1, std::string("field past the end of the region")};
         },
         15, kInvalid},
        {"character field over 128 bytes",
         [](TemplateText &t) {
             // A 130-byte character field is over the PEP limit of 128, which is smaller than the
             // FC limit of 512.
             return std::pair{edit(t, "Reserved 0018", "Reserved 0018 [\"130\"] = \"x\""),
                              std::string("character field longer than 128 bytes")};
         },
         15, kInvalid},
        {"a non-hex value",
         [](TemplateText &t) {
             // A "0x" prefix is not accepted as hexadecimal.
             return std::pair{edit(t, "Reserved 0018", "Reserved 0018 [0-FFFFFFFFh] = 0x18"),
                              std::string("value is not hexadecimal")};
         },
         15, kInvalid},
    };
    for (bool forced : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (forced ? ", forced" : ""));
            start({kTolva});
            TemplateText t = dvsim::build_pep_board_config_template(pep_of(kTolva, 5, 2));
            const auto [at, what] = c.edit(t);
            put(0, "PEPjhBC.dat", t);
            const Bytes before = pep_region(0);
            g_ForceUpdate = forced ? 1 : 0;
            const std::string path = engine_path(0, "PEPjhBC.dat");
            const sweep::Outcome o = sweep::console_outcome(
                [&] { return UpdateAdapterPEPBoardConfigFromFile(port(0), path.c_str(), 0, 7); },
                [](int32_t rc) { return rc == 0; });
            EXPECT_EQ(o.status, static_cast<uint32_t>(c.status));
            char part[512];
            if (std::string(c.part).find("%d") != std::string::npos)
                std::snprintf(part, sizeof part, c.part, port(0)->DeviceNumber, "DV2692");
            else
                std::snprintf(part, sizeof part, c.part, path.c_str());
            const std::string error = path + ":" + std::to_string(at) + ": " + what + "\n";
            // Only the unforced past-the-region case prints the status line a second time. Every
            // other case, and that case when forced, prints it once.
            const bool twice = !forced && std::string(c.name) == "past the region";
            EXPECT_EQ(o.console, error + part + "\n" + (twice ? std::string(part) + "\n" : ""));
            EXPECT_EQ(writes(0), 0u);
            EXPECT_EQ(pep_region(0), before);
        }
    }
}

// "/pbc": both ports of a two-port Tolva, nothing for the Varno; an erased
// region cannot be read: its line and status 22.
TEST_F(BoardConfigSim, PepBoardConfigVersionDisplay) {
    // A copy of the Tolva with two functions gives two ports on one flash, so both ports read the
    // same PEP region.
    Board two = kTolva;
    two.functions = 2;
    start({two, kVarno});
    sweep::Outcome o = run([] { return DisplayAllHBAsPEPBCVersion(); });
    EXPECT_EQ(o.status, 0u);
    // Each Tolva port prints one version line, and the Varno prints nothing.
    EXPECT_EQ(o.console, line("HBA %d (%s): PEP board cfg version=1.2.3.4\n", port(0)->DeviceNumber, "DV 2692") +
                             line("HBA %d (%s): PEP board cfg version=1.2.3.4\n", port(0, 1)->DeviceNumber, "DV 2692"));
    // Only board 0's region is erased. Both of its ports then fail to read, the Varno still prints
    // nothing, and the display returns 22.
    flash(0).place(kPepAt, Bytes(kPepSize, 0xFF));
    o = run([] { return DisplayAllHBAsPEPBCVersion(); });
    EXPECT_EQ(o.status, 22u);
    EXPECT_EQ(o.console, line("Unable to read PEP board cfg version of HBA instance %d %s\n", port(0)->DeviceNumber, "DV 2692") +
                             line("Unable to read PEP board cfg version of HBA instance %d %s\n", port(0, 1)->DeviceNumber,
                                  "DV 2692"));
}

// ---- Converged board config.

constexpr const char *kCnaUpdating = "Updating Board Config parameters of HBA instance %d - %s...\n";

// Runs the all-HBA converged step on "BCjgxx.DAT" and counts only a 0 return as success.
sweep::Outcome cna_step() {
    return sweep::console_outcome([] { return UpdateCNABoardConfigFromFileToAllHBAs("BCjgxx.DAT", 3); },
                                  [](int32_t rc) { return rc == 0; });
}

// Every port of the board is written, with the adapter's sixteen MAC
// addresses kept (generic templates too) and the final record's checksum;
// another board's IDs give 5; not activated counts failed (1801).
TEST_F(BoardConfigSim, ConvergedBoardConfigStepOverATwoPortVarno) {
    // `writes` is the number of region writes the step must make on the board. A value of 0 also
    // selects the mismatch console and the unchanged-region check.
    struct Row {
        const char *name;
        std::function<void(CnaBoardConfig &)> tweak; // of the template
        bool defer;
        uint32_t step;
        int writes; // 0: nothing written
    };
    // Zeroing every ssid entry makes a generic template, which is still written. Changing only
    // ssid[3] is enough for a mismatch, which gives 211 with no write. The not-activated row
    // writes both ports but still returns 211.
    const Row rows[] = {
        {"this board's IDs", nullptr, false, 0, 2},
        {"generic template", [](CnaBoardConfig &c) { std::fill(std::begin(c.ssid), std::end(c.ssid), 0u); }, false, 0, 2},
        {"another board's IDs", [](CnaBoardConfig &c) { c.ssid[3] = 0x0199C3D5; }, false, 211, 0},
        {"not activated", nullptr, true, 211, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CnaBoardConfig old;
        // These MAC addresses come from the adapter and must survive the update.
        old.mac_seed = 0x20;
        old.seed = 1;
        start({kVarno}, nullptr, nullptr, &old);
        const Bytes before = cna_region(0);
        // The file's record keeps the default mac_seed, so a region holding the adapter's MACs
        // shows they were kept.
        CnaBoardConfig file;
        file.seed = 2;
        if (r.tweak) r.tweak(file);
        put(0, "BCjgxx.DAT", dvsim::build_cna_board_config_template(file));
        // Deferral is installed after start(), so the placement is not wrapped and only the step's
        // writes are.
        if (r.defer) defer_activation();
        const sweep::Outcome o = cna_step();
        // The table is removed before the next row's start(), so each row begins with normal
        // writes.
        region_api_install(nullptr);
        EXPECT_EQ(o.status, r.step) << o.console;
        const uint32_t n0 = port(0)->DeviceNumber, n1 = port(0, 1)->DeviceNumber;
        // Two writes are expected, one for each port, and both land on the board's single flash.
        EXPECT_EQ(static_cast<int>(writes(0)), r.writes);
        if (!r.writes) {
            // On a mismatch each port prints its own "Incorrect Board Config" line and nothing is
            // written.
            EXPECT_EQ(o.console, line("Incorrect Board Config file for HBA instance %d - %s!\n", n0, "DV8362") +
                                     line("Incorrect Board Config file for HBA instance %d - %s!\n", n1, "DV8362"));
            EXPECT_EQ(cna_region(0), before);
            continue;
        }
        std::string want_console;
        // For each port the console shows the updating line, then either "Success" or the
        // not-activated error with code 0x20000100 and its text.
        for (uint32_t n : {n0, n1}) {
            want_console += line(kCnaUpdating, n, "DV8362");
            if (r.defer) {
                char b[200];
                std::snprintf(b, sizeof b, "Unable to update %s of HBA instance %d. Error 0x%x (%s)!\n",
                              "Board Config Parameters", n, 0x20000100u, "New settings are flashed but not activated");
                want_console += b;
            } else {
                want_console += "Success\n";
            }
        }
        EXPECT_EQ(o.console, want_console);
        // The whole region must equal a fresh image of the file's record with the adapter's
        // mac_seed. Both images end in kTail, so no tail copy is needed here, unlike the FC and
        // PEP checks.
        CnaBoardConfig kept = file;
        kept.mac_seed = old.mac_seed;
        EXPECT_EQ(cna_region(0), dvsim::build_cna_board_config_image(kept, kCnaSize, kTail));
    }
}

// Broken converged templates are refused with status 211, followed by the invalid-data line naming
// the path. Nothing is written and there is no forced pass.
TEST_F(BoardConfigSim, MalformedConvergedBoardConfigTemplates) {
    struct Case {
        const char *name;
        std::function<std::pair<size_t, std::string>(TemplateText &)> edit;
    };
    const Case cases[] = {
        {"past the region",
         [](TemplateText &t) {
             for (int i = 0; i < 0x800; ++i) t.lines.push_back("Tail [0-FFFFFFFFh] = 0");
             // The converged rows end at byte 20480, so (0x6000 - 20480) / 4 = 1024 rows still
             // fit. The error is expected on the 1025th of the 0x800 appended rows.
             return std::pair{t.lines.size() - 0x800 + (kCnaSize - 20480) / 4 + 1, std::string("field past the end of the region")};
         }},
        {"over-long character field",
         [](TemplateText &t) {
             // 513 is one byte over the 512-byte limit, so the boundary itself is tested.
             return std::pair{edit(t, "Reserved 0020", "Reserved 0020 [\"513\"] = \"x\""),
                              std::string("character field longer than 512 bytes")};
         }},
        {"a non-hex value",
         [](TemplateText &t) {
             // "2O" ends in the letter O, not a zero, so it is not hexadecimal.
             return std::pair{edit(t, "Reserved 0020", "Reserved 0020 [0-FFFFFFFFh] = 2O"), std::string("value is not hexadecimal")};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // With a single function the console holds just one error pair.
        Board one = kVarno;
        one.functions = 1;
        start({one});
        TemplateText t = dvsim::build_cna_board_config_template(CnaBoardConfig{});
        const auto [at, what] = c.edit(t);
        put(0, "BCjgxx.DAT", t);
        const Bytes before = cna_region(0);
        const sweep::Outcome o = cna_step();
        EXPECT_EQ(o.status, 211u);
        const std::string path = engine_path(0, "BCjgxx.DAT");
        EXPECT_EQ(o.console, path + ":" + std::to_string(at) + ": " + what + "\nSelected file has invalid data (" + path + ")!\n");
        EXPECT_EQ(writes(0), 0u);
        EXPECT_EQ(cna_region(0), before);
    }
}

} // namespace
