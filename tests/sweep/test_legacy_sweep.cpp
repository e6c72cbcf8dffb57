// The older adapters' updates under the fault sweep: the legacy region update
// of a jfxx board (regions 7 and 1, and on the "ZEDC" board region 18 too; on
// the built-in layout, or a table that splits the boot image, the boot image's
// copy in region 0x11 as well), also as the update from a named file runs it,
// and the standard BIOS update of an older board. Every written region ends wholly
// old or wholly new, nothing else changes, no failure is reported as success,
// and a rerun mends.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/shell/adapterlist.h"
#include "common/src/shell/biosupdate.h"
#include "common/src/shell/devicebuild.h"
#include "common/src/shell/devicelist.h"
#include "common/src/shell/legacyupdate.h"
#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "sim/attrs.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "tests/tmp_workdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string findings(const sweep::Report &r)
{
    std::string all;
    for (const auto &f : r.findings)
        all += f + "\n";
    return all;
}

std::string hex(const Bytes &b)
{
    std::string s;
    char h[3];
    for (uint8_t v : b) {
        std::snprintf(h, sizeof h, "%02x", v);
        s += h;
    }
    return s;
}

// A jfxx board of the given subsystem device ID. `table` is its flash layout
// table's "regions" member (one of the two below), or empty for none: the
// board then has the built-in jfxx layout, whose boot region holds the first
// copy of the boot image and region 0x11 the second.
std::string jfxx_board(const char *ssdid_le, const char *table)
{
    return std::string(R"({ "adapters": [
  { "serial_num": "SWL0000001", "transport": "ioctl-new", "device_id": "0x7380",
    "flash": { "size": "0x200000", "sector_size": "0x10000", "fill": "0x5a")") +
           table + R"( },
    "nvram": { "size": 512, "fill": 0, "offset": 504, "hex": "d5c3)" +
           ssdid_le + R"(" }, "vpd": ")" + hex(dvsim::build_vpd({})) + R"(",
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:03:05", "wwpn": "21:00:00:0e:1e:00:03:05" } ] } ] })";
}

// A layout table of the board's own: the boot code (512 KiB, two copies),
// the firmware and the expansion firmware.
constexpr const char *kOwnTable = R"(,
               "regions": [ { "code": "0xff", "start": "0", "size": "0x200000" },
                            { "code": "0x07", "start": "0", "size": "0x80000" },
                            { "code": "0x01", "start": "0x80000", "size": "0x40000" },
                            { "code": "0x12", "start": "0xc0000", "size": "0x20000" } ])";
// A table that splits the boot image's copies into regions 7 and 0x11.
constexpr const char *kSplitTable = R"(,
               "regions": [ { "code": "0xff", "start": "0", "size": "0x200000" },
                            { "code": "0x07", "start": "0", "size": "0x40000" },
                            { "code": "0x11", "start": "0x40000", "size": "0x40000" },
                            { "code": "0x01", "start": "0x80000", "size": "0x40000" } ])";

Bytes legacy_image(size_t size, bool zedc)
{
    dvsim::RomImage bios;
    bios.kind = dvsim::RomKind::CommonBios;
    bios.device = 0x7380;
    bios.hw_type = "7380";
    bios.type_code = 0x20;
    dvsim::Chain c;
    c.images = {bios};
    c.locator = false;
    Bytes b = dvsim::build_chain(c);
    b.resize(size, 0xFF);
    for (size_t i = 0x80000; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + 1);
    if (zedc)
        std::copy_n("ZEDC", 4, b.begin() + 0xC0000);
    return b;
}

void write_file(const std::string &name, const Bytes &b)
{
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

TEST(LegacySweep, LegacyRegionUpdateOfAJfxxBoard)
{
    struct Case {
        const char *what;
        const char *ssdid_le;
        bool zedc;
        const char *table; // empty: the built-in layout
        std::vector<uint32_t> written;
        bool from_file = false; // the update from a named file ("/b")
    };
    const Case cases[] = {
        {"jfxx board", "4101", false, kOwnTable, {0x07, 0x01}},
        {"ZEDC board", "800b", true, kOwnTable, {0x07, 0x01, 0x12}},
        {"jfxx board on the built-in layout", "4101", false, "", {0x07, 0x11, 0x01}},
        {"ZEDC board on the built-in layout", "800b", true, "", {0x07, 0x11, 0x01, 0x12}},
        {"jfxx board whose table splits the boot image, from a named file", "4101", false, kSplitTable,
         {0x07, 0x11, 0x01}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpWorkDir dir;
        write_file("image.mbi", legacy_image(c.zedc ? 0xE0000 : 0x90000, c.zedc));
        sweep::EngineFleet fleet(dvsim::Fleet::from_json(jfxx_board(c.ssdid_le, c.table)));
        const char *pci = "0000:03:00.0";
        // The oracle's regions: the built-in layout's, where the flash has no table.
        if (!*c.table)
            fleet.sim().flash(pci).set_regions({{0x07, 0, 0x40000}, {0x11, 0x40000, 0x40000},
                                                {0x01, 0x80000, 0x40000}, {0x12, 0xC0000, 0x20000}});
        SDMDevice *d = fleet.device(pci);
        if (c.from_file) {
            // The port lists and the supported-adapter entry that the named-file update looks the port up in.
            InitMyDeviceList();
            InitAdapterList();
            BuildHBADevices();
            AdapterEntry *e = FindAdapterInAdapterListBySDMDevice(d);
            ASSERT_NE(e, nullptr);
            e->ChipType = 12;
            e->EnableStatus = 1;
        }
        sweep::Scenario sc = fleet.scenario(std::string("legacy update, ") + c.what, pci, c.written);
        sc.run = [d, from_file = c.from_file] {
            return sweep::console_outcome(
                [&] {
                    if (from_file)
                        return DoFlashUpdateAdapterPortFromFile(d, "image.mbi", 1, 0, 0, 1, 1);
                    addUserOptionROMRequest("all", "image.mbi");
                    return OptionROMRegionUpdate(d, "image.mbi");
                },
                [](int32_t rc) { return rc == 0 || rc == 201; });
        };
        sweep::Report r = sweep::run(fleet.sim(), sc);
        freeUserOptionROMReq();
        if (c.from_file)
            sweep::drop_port_lists();
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(findings(r), "");
    }
}

// After the boot image is written the board's VPD carries its BIOS version in
// V4, cleared behind the text; the other keywords and the checksum stay as
// they were (the image has no EFI or FCode image, and RV lies before V4).
// Both on the built-in layout and on a table that splits the boot image's
// copies into regions 7 and 0x11.
TEST(LegacyUpdate, JfxxBootImageStampsTheBoardsVpd)
{
    struct Case {
        const char *what;
        const char *table;
    };
    const Case cases[] = {
        {"built-in layout", ""},
        {"table splitting regions 7 and 0x11", kSplitTable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TmpWorkDir dir;
        write_file("image.mbi", legacy_image(0x90000, false));
        sweep::EngineFleet fleet(dvsim::Fleet::from_json(jfxx_board("4101", c.table)));
        const char *pci = "0000:03:00.0";
        Bytes want = fleet.sim().vpd(pci).contents();
        const Bytes v4 = {'V', '4', 8};
        const auto at = std::search(want.begin(), want.end(), v4.begin(), v4.end());
        ASSERT_NE(at, want.end());
        std::copy_n(" 1.00\0\0\0", 8, at + 3);
        addUserOptionROMRequest("all", "image.mbi");
        EXPECT_EQ(OptionROMRegionUpdate(fleet.device(pci), "image.mbi"), 0);
        freeUserOptionROMReq();
        EXPECT_EQ(hex(fleet.sim().vpd(pci).contents()), hex(want));
        EXPECT_EQ(fleet.sim().flash(pci).read(0x40000, 0x40000), fleet.sim().flash(pci).read(0, 0x40000));
    }
}

TEST(LegacySweep, StandardBiosUpdateOfAnOlderBoard)
{
    testsupport::TmpWorkDir dir;
    dvsim::RomImage bios;
    bios.device = 0x7131;
    bios.hw_type = "7131";
    dvsim::Chain c;
    c.images = {bios};
    c.locator = false;
    Bytes file = dvsim::build_chain(c);
    file.resize(0x10000, 0x11);
    write_file("bios.bin", file);
    sweep::EngineFleet fleet(dvsim::Fleet::from_json(R"({ "adapters": [
  { "serial_num": "SWB0000001", "transport": "sysfs", "device_id": "0x7131",
    "flash": { "size": "0x20000", "sector_size": "0x10000", "fill": "0x5a",
               "regions": [ { "code": "0x02", "start": "0", "size": "0x20000" } ] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:04:05", "wwpn": "21:00:00:0e:1e:00:04:05" } ] } ] })"));
    const char *pci = "0000:03:00.0";
    SDMDevice *d = fleet.device(pci);
    sweep::Scenario sc = fleet.scenario("standard BIOS update", pci, {0x02});
    sc.run = [d] {
        return sweep::console_outcome([&] { return DoStdBiosUpdate(d, "bios.bin"); },
                                      [](int32_t rc) { return rc == 0 || rc == 201; });
    };
    sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 5u);
    EXPECT_EQ(findings(r), "");
}

} // namespace
