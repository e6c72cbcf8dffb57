// The firmware preload step of the default run and its per-port write over
// simulated adapters: the real device API and adapter database, the ordered
// adapter list built from them, templates in payload folders of a fresh
// configuration folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Linux/src/oss.h"
#include "common/src/shell/adapterlist.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/ostrel.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/output.h"
#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "engine_fixture.h"
#include "sdmapi/dv_os.h"
#include "sim/fault.h"
#include "sim/imgbuild_tmpl.h"
#include "template_fleet.h"
#include "tests/tmp_workdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;
using dvsim::FwAreaTable;
using namespace tmplfleet;

FwAreaTable table_of(const Board &b, uint8_t major, uint8_t minor, uint8_t sub) {
    FwAreaTable t;
    t.trc = b.trc;
    t.head.signature = dvsim::fw_area_signature(b.trc, false);
    t.head.major = major;
    t.head.minor = minor;
    t.head.sub_minor = sub;
    t.ssdid = b.ssdid;
    t.length = 0x100;
    return t;
}

const char *file_of(int trc) {
    switch (trc) {
    case 12: return "fwarea.dat";
    case 15: return "fwareawb.dat";
    case 17: return "fwareawf.dat";
    case 21:
    case 24: return "FWAwgxxB.DAT";
    case 27: return "ZjkFWA.dat";
    default: return "ZjhFWA.dat";
    }
}

class PreloadSim : public tmplfleet::FleetTest {
protected:
    void TearDown() override {
        FleetTest::TearDown();
        FreeFwPreloadVersion();
    }
    // Starts the fleet with each board's region 0x13 (and 0x107) holding `old`.
    void start(const std::vector<Board> &b, uint8_t major = 1, uint8_t minor = 2, uint8_t sub = 3) {
        start_fleet(b, [&](size_t i) {
            const Bytes old = dvsim::build_fw_area_image(table_of(b[i], major, minor, sub), b[i].region_size);
            flash(i).place(kPrimary, old);
            flash(i).place(kSecondary, old);
        });
    }
    std::string put_template(size_t board, const dvsim::TemplateText &t) {
        return put(board, file_of(boards[board].trc), t);
    }
    std::string put_template(size_t board, uint8_t major, uint8_t minor, uint8_t sub) {
        return put_template(board, dvsim::build_fw_area_template(table_of(boards[board], major, minor, sub)));
    }
    Bytes region(size_t board, uint32_t at = kPrimary) { return flash(board).read(at, boards[board].region_size); }
    Bytes image(size_t board, uint8_t major, uint8_t minor, uint8_t sub) {
        return dvsim::build_fw_area_image(table_of(boards[board], major, minor, sub), boards[board].region_size);
    }
    sweep::Outcome step() {
        return sweep::console_outcome([] { return UpdateFWPreloadTableToAllHBAs("FWAwgxxB.DAT", 3); },
                                      [](int32_t rc) { return rc == 0; });
    }
};

constexpr const char *kUpdating = "Updating firmware preload table of HBA instance %d - %s...\n";
constexpr const char *kSuccess = "Successful, please reboot for the change to take effect.\n";
constexpr const char *kSame =
    "Update not needed. The FW preload table version of HBA %d (%s) is the same as the file version.\n";
constexpr const char *kNewer =
    "Update not needed. The FW preload table version of HBA %d (%s) is newer than the file version.\n";

// One board per chip type with a preload table: template 1.2.4 over table
// 1.2.3 is written to the region of the type, with the adapter's tail kept;
// a Gresk board's to the copy of the image set in force.
TEST_F(PreloadSim, EachChipTypeWritesItsRegion) {
    struct Row {
        Board board;
        uint32_t written_at;
        uint32_t region;
    };
    Board gresk1{gresk::kDevice, 27, "DV 2872", 0x0174, 0x40000}, gresk2 = gresk1;
    gresk2.set = 2;
    const Row rows[] = {
        {{0x7520, 25, "DV 2692"}, kPrimary, 0x13},
        {{0x7460, 24, "DV 2662", 0x0172, 0x4000}, kPrimary, 0x13},
        {{0x7380, 12, "DV 2582", 0x0173, 0x1000}, kPrimary, 0x13},
        {gresk1, kPrimary, 0x13},
        {gresk2, kSecondary, 0x107},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.board.model) + " set " + std::to_string(r.board.set));
        start({r.board});
        put_template(0, 1, 2, 4);
        const sweep::Outcome o = step();
        EXPECT_EQ(o.status, 0u) << o.console;
        SDMDevice *d = port(0);
        char clean[32];
        std::snprintf(clean, sizeof clean, "%s", r.board.model);
        std::string stripped(clean);
        stripped.erase(std::remove(stripped.begin(), stripped.end(), ' '), stripped.end());
        EXPECT_EQ(o.console, line(kUpdating, d->DeviceNumber, stripped.c_str()) + kSuccess);
        EXPECT_EQ(region(0, r.written_at), image(0, 1, 2, 4));
        const auto w = fleet->sim().flash(pci_of(0, 0)).writes();
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].region, r.region);
        EXPECT_FALSE(w[0].disable_reset);
        FreeFwPreloadVersion();
    }
}

// Versions compare as dotted numbers; forced, the same version is written.
TEST_F(PreloadSim, VersionsDecideUnlessForced) {
    struct Row {
        uint8_t adapter[3], file[3];
        bool forced;
        const char *verdict; // null: written
    };
    const Row rows[] = {
        {{1, 2, 3}, {1, 2, 3}, false, kSame},
        {{1, 2, 3}, {1, 2, 4}, false, nullptr},
        {{1, 2, 4}, {1, 2, 3}, false, kNewer},
        {{9, 0, 0}, {10, 0, 0}, false, nullptr},
        {{1, 10, 100}, {1, 10, 101}, false, nullptr},
        {{1, 2, 3}, {1, 2, 3}, true, nullptr},
        {{1, 2, 4}, {1, 2, 3}, true, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.adapter[0]) + "." + std::to_string(r.adapter[1]) + "." +
                     std::to_string(r.adapter[2]) + (r.forced ? " forced" : ""));
        start({Board{}}, r.adapter[0], r.adapter[1], r.adapter[2]);
        put_template(0, r.file[0], r.file[1], r.file[2]);
        g_ForceUpdate = r.forced ? 1 : 0;
        const sweep::Outcome o = step();
        EXPECT_EQ(o.status, 0u) << o.console;
        SDMDevice *d = port(0);
        if (r.verdict) {
            EXPECT_EQ(o.console, line(r.verdict, d->DeviceNumber, "DV 2692"));
            EXPECT_EQ(writes(0), 0u);
        } else {
            EXPECT_EQ(o.console, line(kUpdating, d->DeviceNumber, "DV2692") + kSuccess);
            EXPECT_EQ(region(0), image(0, r.file[0], r.file[1], r.file[2]));
        }
    }
}

TEST_F(PreloadSim, PortsWithoutTemplatesAndEmptyLists) {
    // No port at all.
    start({Board{}});
    RemoveAllDevicesFromMyDeviceList();
    g_ZELKDeviceList = nullptr; // released with the list
    sweep::Outcome o = step();
    EXPECT_EQ(o.status, 215u);
    EXPECT_EQ(o.console, "No compatible HBA(s) found in current system !\n");

    // The second board has no template: skipped, counted, the step gives 350.
    Board second;
    second.ssdid = 0x0180;
    start({Board{}, second});
    put_template(0, 1, 2, 4);
    o = step();
    EXPECT_EQ(o.status, 350u);
    EXPECT_EQ(region(0), image(0, 1, 2, 4));
    EXPECT_EQ(writes(1), 0u);

    // A chip type 17 port is passed over uncounted.
    Board r7k;
    r7k.device_id = 0x8210;
    r7k.trc = 17;
    start({r7k, Board{}});
    put_template(1, 1, 2, 4);
    put_template(0, 1, 2, 4);
    o = step();
    EXPECT_EQ(o.status, 0u) << o.console;
    EXPECT_EQ(writes(0), 0u);
}

// Two ports of one board: the first writes, the second finds the same
// version; a write reported as flashed but not activated counts as failed.
TEST_F(PreloadSim, SecondPortFindsTheTableWrittenAndNotActivatedCountsFailed) {
    Board two;
    two.functions = 2;
    start({two});
    put_template(0, 1, 2, 4);
    sweep::Outcome o = step();
    EXPECT_EQ(o.status, 0u);
    EXPECT_EQ(o.console, line(kUpdating, port(0)->DeviceNumber, "DV2692") + kSuccess +
                             line(kSame, port(0, 1)->DeviceNumber, "DV 2692"));

    // The adapter takes the table but leaves it to the next reboot: the API
    // answers "flashed but not activated" (scripted over the real write).
    start({Board{}});
    put_template(0, 1, 2, 4);
    static const region_api_calls *real = nullptr;
    real = region_api;
    static region_api_calls deferred;
    deferred = *real;
    deferred.update_ex2 = [](int h, SD_UINT16 reset, SD_PUINT8 buf, SD_UINT32 size, SD_UINT32 region) -> SD_UINT32 {
        const SD_UINT32 st = real->update_ex2(h, reset, buf, size, region);
        return st == 0 ? REGION_API_NOT_ACTIVATED : st;
    };
    region_api_install(&deferred);
    o = step();
    region_api_install(nullptr);
    EXPECT_EQ(o.status, 350u) << o.console;
    EXPECT_EQ(o.console, line(kUpdating, port(0)->DeviceNumber, "DV2692") + kSuccess);
    EXPECT_EQ(region(0), image(0, 1, 2, 4));
    o = sweep::console_outcome([] { return UpdateAdapterFirmwareTableFromFile(nullptr, "x"); },
                               [](int32_t rc) { return rc == 0; });
    EXPECT_EQ(o.status, 8u);
    EXPECT_EQ(o.console, "Unable to find the selected adapter!\n");
}
}  // namespace

namespace {

// A broken template never reaches flash: one error line naming the file and
// the line, then the write's line for the status; the port counts failed.
TEST_F(PreloadSim, MalformedTemplatesThroughTheStep) {
    using Edit = std::function<void(dvsim::TemplateText &, std::string &what, size_t &line)>;
    auto row = [](const char *at, std::string text, const char *what) -> Edit {
        return [=](dvsim::TemplateText &t, std::string &w, size_t &line) {
            const size_t i = t.find(at);
            t.lines[i] = text;
            line = i + 1;
            w = what;
        };
    };
    constexpr const char *kInvalid = "Selected file has invalid data (%s)!";
    struct Case {
        const char *name;
        Edit edit;
        const char *part; // the write's line; %s the path, or %d and %s the port
    };
    const Case cases[] = {
        {"empty file",
         [](dvsim::TemplateText &t, std::string &w, size_t &line) {
             t.lines.clear();
             w = "the file is empty";
             line = 0;
         },
         "File %s appears to be corrupted!"},
        {"binary bytes", row("Reserved 0014", "\x01\x02\x7f binary", "binary byte in the line"), kInvalid},
        {"a NUL in a line", row("Reserved 0014", std::string("Reserved 0014 [0-FFh] = 1\0 2", 29), "NUL byte in the line"),
         kInvalid},
        {"a 150-character data line",
         row("Reserved 0014", "Reserved 0014 [0-FFFFFFFFh] = " + std::string(120, '0'), "line longer than 99 characters"),
         kInvalid},
        {"0x12", row("Reserved 0014", "Reserved 0014 [0-FFFFFFFFh] = 0x12", "value is not hexadecimal"), kInvalid},
        {"12G", row("Reserved 0014", "Reserved 0014 [0-FFFFFFFFh] = 12G", "value is not hexadecimal"), kInvalid},
        {"a value wider than its field", row("File Version Major", "File Version Major [0-FFh] = 1FF", "value wider than its field"),
         kInvalid},
        {"an over-long character field",
         row("Reserved 0014", "Reserved 0014 [\"600\"] = \"x\"", "character field longer than 512 bytes"), kInvalid},
        {"a template past the region",
         [](dvsim::TemplateText &t, std::string &w, size_t &line) {
             for (int i = 0; i < 0x1000 / 4; ++i) t.lines.push_back("Tail [0-FFFFFFFFh] = 0");
             w = "field past the end of the region";
             line = t.lines.size() - 0x100 / 4 + 1;
         },
         kInvalid},
        {"no checksum row",
         [](dvsim::TemplateText &t, std::string &w, size_t &line) {
             t.lines[t.find("Checksum")] = "Reserved 0008 [0-FFFFFFFFh] = 0";
             w = "no checksum row";
             line = t.lines.size();
         },
         kInvalid},
        {"a wrong signature", row("Signature", "Signature [0-FFFFFFFFh] = 56454B55", "wrong signature"),
         "Incorrect input data file for HBA instance %d - %s !"},
        {"another board's IDs",
         row("Subsystem Vendor ID", "Subsystem Vendor ID [0-FFFFh] = 1234",
             "subsystem vendor ID 0x1234 is not the adapter's 0xC3D5"),
         "Incorrect file for HBA instance %d - %s (ssvid or ssvid)!"},
    };
    for (bool forced : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (forced ? ", forced" : ""));
            start({Board{}});
            dvsim::TemplateText t = dvsim::build_fw_area_template(table_of(boards[0], 1, 2, 4));
            std::string what;
            size_t at = 0;
            c.edit(t, what, at);
            put_template(0, t);
            // The path as the engine builds it, with the double slash.
            const std::string path = dir.path() + "//" + dvsim::payload_folder(0xC3D5, 0x0171) + "/ZjhFWA.dat";
            g_ForceUpdate = forced ? 1 : 0;
            const sweep::Outcome o = step();
            EXPECT_EQ(o.status, 350u);
            char part[512];
            if (std::strstr(c.part, "%d"))
                std::snprintf(part, sizeof part, c.part, port(0)->DeviceNumber, "DV2692");
            else
                std::snprintf(part, sizeof part, c.part, path.c_str());
            EXPECT_EQ(o.console, path + ":" + std::to_string(at) + ": " + what + "\n" + part + "\n");
            EXPECT_EQ(writes(0), 0u);
            EXPECT_EQ(region(0), image(0, 1, 2, 3));
        }
    }
    // CRLF line ends compile as LF.
    start({Board{}});
    dvsim::TemplateText t = dvsim::build_fw_area_template(table_of(boards[0], 1, 2, 4));
    t.crlf = true;
    put_template(0, t);
    EXPECT_EQ(step().status, 0u);
    EXPECT_EQ(region(0), image(0, 1, 2, 4));
}

} // namespace

namespace {

// The path whose n-th open fails, for a template that opens for the lookup
// and then no more.
struct FailingOpen {
    static inline std::string path;
    static inline int opens = 0;
    static inline int fail_at = 0;
    static inline const dv_os_calls *real = nullptr;
    static inline dv_os_calls table{};
    static int open(const char *p, int flags, mode_t mode) {
        if (path == p && ++opens >= fail_at) {
            errno = EACCES;
            return -1;
        }
        return real->open(p, flags, mode);
    }
    FailingOpen(const std::string &p, int n) {
        path = p;
        opens = 0;
        fail_at = n;
        real = dv_os;
        table = *dv_os;
        table.open = &FailingOpen::open;
        dv_os_install(&table);
    }
    ~FailingOpen() { dv_os_install(real); }
};

// Four boards; the third's template opens for the lookup only: the step ends
// there with 1, the first two written, the fourth never handled.
TEST_F(PreloadSim, ThirdOfFourTemplatesUnopenableEndsTheStep) {
    std::vector<Board> four(4);
    for (size_t i = 0; i < four.size(); ++i) four[i].ssdid = static_cast<uint16_t>(0x0171 + i);
    start(four);
    std::string third;
    for (size_t i = 0; i < four.size(); ++i) {
        const std::string p = put_template(i, 1, 2, 4);
        if (i == 2) third = dir.path() + "//" + dvsim::payload_folder(0xC3D5, four[i].ssdid) + "/ZjhFWA.dat";
    }
    sweep::Outcome o;
    {
        FailingOpen fail(third, 2);
        o = step();
    }
    EXPECT_EQ(o.status, 1u);
    EXPECT_NE(o.console.find("Failed to open file " + third + " for reading!\n"), std::string::npos) << o.console;
    EXPECT_EQ(region(0), image(0, 1, 2, 4));
    EXPECT_EQ(region(1), image(1, 1, 2, 4));
    EXPECT_EQ(writes(2), 0u);
    EXPECT_EQ(writes(3), 0u);

    // A directory in place of the template writes nothing.
    start({Board{}});
    const std::string folder = dir.path() + "/" + dvsim::payload_folder(0xC3D5, 0x0171);
    std::filesystem::remove(folder + "/ZjhFWA.dat");
    std::filesystem::create_directories(folder + "/ZjhFWA.dat");
    o = step();
    EXPECT_NE(o.status, 0u);
    EXPECT_NE(o.console.find("ZjhFWA.dat"), std::string::npos) << o.console;
    EXPECT_EQ(writes(0), 0u);
}

// A chip type 15 table keeps the adapter's bytes 148-163 whatever the template
// says there, and its checksum is summed again over them.
TEST_F(PreloadSim, ConvergedTableKeepsItsBytesAndItsChecksumHolds) {
    Board cna{0x8110, 15, "DV 8112", 0x0175, 0x1000};
    start({cna});
    dvsim::TemplateText t = dvsim::build_fw_area_template(table_of(cna, 1, 2, 4));
    for (const char *row : {"Reserved 0094", "Reserved 0098", "Reserved 009C", "Reserved 00A0"})
        t.lines[t.find(row)] = std::string(row) + " [0-FFFFFFFFh] = 0";
    // The template's own checksum must still hold for its bytes.
    Bytes described = dvsim::build_fw_area_image(table_of(cna, 1, 2, 4), 0x100);
    std::fill(described.begin() + 148, described.begin() + 164, 0);
    std::fill(described.begin() + 8, described.begin() + 12, 0);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%X", Compute32BitsChecksum(described.data(), 0x100));
    t.lines[t.find("Checksum")] = std::string("Checksum [0-FFFFFFFFh] = ") + sum;
    put_template(0, t);
    const sweep::Outcome o = step();
    EXPECT_EQ(o.status, 0u) << o.console;
    const Bytes got = region(0);
    const Bytes old = image(0, 1, 2, 3);
    EXPECT_EQ(Bytes(got.begin() + 148, got.begin() + 164), Bytes(old.begin() + 148, old.begin() + 164));
    EXPECT_EQ(got[50], 1);
    uint32_t words = 0;
    for (size_t i = 0; i < 0x100; i += 4)
        words += got[i] | got[i + 1] << 8 | got[i + 2] << 16 | uint32_t(got[i + 3]) << 24;
    EXPECT_EQ(words, 0u);
}

} // namespace

namespace {


FwAreaTable serdes_of(const Board &b, uint8_t sub) {
    FwAreaTable t;
    t.trc = b.trc;
    t.serdes = true;
    t.head.signature = b.trc == 12 ? dvsim::fw_area_signature(12, true) : 0x28464243;
    t.head.major = 2;
    t.head.minor = 1;
    t.head.sub_minor = sub;
    t.entries = 0x33;
    t.ssdid = b.ssdid;
    return t;
}

// The adapter's serdes version from its own region, and the serdes updates
// that no run reaches: one port with its lines, and every port.
TEST_F(PreloadSim, SerdesVersionsAndUpdatesOverTheAdapter) {
    Board cfg8{0x7380, 12, "DV 2582", 0x0173, 0x1000};
    start({Board{}, cfg8});
    const Bytes tolva = dvsim::build_fw_area_image(serdes_of(boards[0], 7), 0x2000);
    const Bytes older = dvsim::build_fw_area_image(serdes_of(boards[1], 7), 0x1000);
    fleet->sim().flash(pci_of(0, 0)).place(kBoardConfigAt, tolva);
    fleet->sim().flash(pci_of(1, 0)).place(kSerdesAt, older);
    struct Row {
        size_t board;
        const char *fault; // a read fault of the region, or null
        int32_t status;
    };
    const Row rows[] = {{0, nullptr, 0}, {1, nullptr, 0}, {0, "optrom.region_read:186", 36}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.board);
        FreeSerdesVersion();
        if (r.fault) fleet->sim().faults().add(r.fault, Fault::error(EIO));
        const sweep::Outcome o = sweep::console_outcome([&] { return GetSerdesVersionFromAdapter(port(r.board)); },
                                                        [](int32_t rc) { return rc == 0; });
        fleet->sim().faults().clear();
        EXPECT_EQ(o.status != 0, r.status != 0) << o.status;
        EXPECT_EQ(GetOptionRomRegionBuffer(), nullptr);
        if (r.status) continue;
        ASSERT_NE(GetSerdesVersion(), nullptr);
        EXPECT_EQ(GetSerdesVersion()->ExistingVersionMajor, 2);
        EXPECT_EQ(GetSerdesVersion()->NumberOfEntries, 0x33);
    }

    // One port: a newer template is written; a wrong serdes signature is refused.
    const std::string path = dir.file("serdes.dat");
    auto put = [&](const dvsim::TemplateText &t) {
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = t.text();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    put(dvsim::build_fw_area_template(serdes_of(boards[0], 8)));
    fleet->sim().flash(pci_of(0, 0)).clear_logs();
    sweep::Outcome o = sweep::console_outcome([&] { return UpdateAdapterSerdesRegionFromFile(port(0), path.c_str()); },
                                              [](int32_t rc) { return rc == 0; });
    const uint32_t n0 = port(0)->DeviceNumber;
    EXPECT_EQ(o.status, 0u) << o.console;
    EXPECT_EQ(o.console, line("Updating serdes settings of HBA instance %d - %s...\n", n0, "DV2692") +
                             line("FC board config updated successfully (HBA instance %d - %s).  Please reboot the system.\n",
                                  n0, "DV2692"));
    const Bytes written = fleet->sim().flash(pci_of(0, 0)).read(kBoardConfigAt, 0x2000);
    EXPECT_EQ(written[5], 8);
    EXPECT_EQ(GetSerdesVersion(), nullptr);
    dvsim::TemplateText bad = dvsim::build_fw_area_template(serdes_of(boards[0], 9));
    bad.lines[bad.find("Serdes Signature")] = "Serdes Signature [0-FFFFFFFFh] = 28534C55";
    put(bad);
    fleet->sim().flash(pci_of(0, 0)).clear_logs();
    o = sweep::console_outcome([&] { return UpdateAdapterSerdesRegionFromFile(port(0), path.c_str()); },
                               [](int32_t rc) { return rc == 0; });
    EXPECT_EQ(o.status, 35u);
    EXPECT_NE(o.console.find(line("Incorrect firmware serdes file for HBA instance %d - %s!\n", n0, "DV2692")),
              std::string::npos)
        << o.console;
    EXPECT_EQ(writes(0), 0u);

    // The separate serdes region of the second board.
    put(dvsim::build_fw_area_template(serdes_of(boards[1], 9)));
    o = sweep::console_outcome([&] { return UpdateAdapterSerdesRegionFromFile(port(1), path.c_str()); },
                               [](int32_t rc) { return rc == 0; });
    EXPECT_EQ(o.status, 0u) << o.console;
    const Bytes region2b = fleet->sim().flash(pci_of(1, 0)).read(kSerdesAt, 0x1000);
    EXPECT_EQ(region2b, dvsim::build_fw_area_image(serdes_of(boards[1], 9), 0x1000, 0xFF));

    // Every port: the Tolva's template reaches the Tolva only.
    put(dvsim::build_fw_area_template(serdes_of(boards[0], 10)));
    o = sweep::console_outcome([&] { return UpdateSerdesTableToAllHBAsFromFile(path.c_str()); },
                               [](int32_t rc) { return rc == 0; });
    EXPECT_NE(o.console.find(line("Updating serdes settings of HBA instance %d - %s...\n", n0, "DV2692")),
              std::string::npos)
        << o.console;
    EXPECT_EQ(fleet->sim().flash(pci_of(0, 0)).read(kBoardConfigAt, 0x2000)[5], 10);
    EXPECT_EQ(fleet->sim().flash(pci_of(1, 0)).read(kSerdesAt, 0x1000), region2b);
    EXPECT_EQ(GetSerdesVersion(), nullptr);
}

} // namespace

namespace {

// A table without its signature (erased by a write that stopped, or never
// written) counts as older than any template, so the next run repairs it
// though its version bytes read 255.255.255.
TEST_F(PreloadSim, TableWithoutItsSignatureIsRepaired) {
    struct Row {
        const char *what;
        std::function<void(Bytes &)> tear;
    };
    const Row rows[] = {
        {"erased", [](Bytes &b) { std::fill(b.begin(), b.end(), 0xFF); }},
        {"signature lost, version bytes FF", [](Bytes &b) { std::fill(b.begin(), b.begin() + 8, 0xFF); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        start({Board{}});
        Bytes torn = region(0);
        r.tear(torn);
        fleet->sim().flash(pci_of(0, 0)).place(kPrimary, torn);
        put_template(0, 1, 2, 4);
        const sweep::Outcome o = step();
        EXPECT_EQ(o.status, 0u) << o.console;
        EXPECT_EQ(o.console, line(kUpdating, port(0)->DeviceNumber, "DV2692") + kSuccess);
        Bytes want = image(0, 1, 2, 4);
        // The bytes after the template's last keep what the adapter had.
        std::copy(torn.begin() + 0x100, torn.end(), want.begin() + 0x100);
        EXPECT_EQ(region(0), want);
    }
}

} // namespace
