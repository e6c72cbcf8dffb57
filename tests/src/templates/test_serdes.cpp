// Serdes tables: the version takes by chip type, the template reader, the
// comparison, and the FC board config compile with its serdes part.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "sim/imgbuild_tmpl.h"
#include "template_fixtures.h"
#include "tests/src/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::FwAreaTable;

// Builds the table description for a serdes table of chip type `trc`. Types 12 and 15 take their
// signature from fw_area_signature; every other type gets the one fixed constant. The defaults,
// version 2.1.7 with 0x33 entries, are the values the success rows below expect.
FwAreaTable serdes(int trc, uint8_t major = 2, uint8_t minor = 1, uint8_t sub = 7, uint16_t entries = 0x33) {
    FwAreaTable t;
    t.trc = trc;
    t.serdes = true;
    t.head.signature = (trc == 12 || trc == 15) ? dvsim::fw_area_signature(trc, true) : 0x28464243;
    t.head.major = major;
    t.head.minor = minor;
    t.head.sub_minor = sub;
    t.entries = entries;
    return t;
}

class Serdes : public tmpltest::TemplatePorts {
protected:
    // Frees the stored serdes version before the base teardown. GetSerdesVersion reads global
    // state that would otherwise carry into the next test.
    void TearDown() override {
        FreeSerdesVersion();
        TemplatePorts::TearDown();
    }
};

// The bytes each chip type takes its version and entry count from.
TEST_F(Serdes, VersionTakesByChipType) {
    // One image case: the chip type, the size the built image is cut to, the expected status, and
    // the expected version bytes and entry count when the status is 0.
    struct Row {
        int trc;
        size_t size;
        int32_t status;
        uint8_t major, minor, sub;
        uint16_t count;
    };
    // Types 12 and 15 read a sub-minor of 1 rather than the built 7. Type 25 succeeds at 0x2000
    // bytes but gets 34 when cut to 0x1000, because its count lies beyond that size. Types 27 and
    // 17 fail with 7 whatever the image holds.
    const Row rows[] = {
        {12, 0x1000, 0, 2, 1, 1, 0x33},  // two parts: byte 4 twice
        {15, 0x1000, 0, 2, 1, 1, 0x33},
        {21, 0x1000, 0, 2, 1, 7, 0x33},  // count at 2058
        {24, 0x1000, 0, 2, 1, 7, 0x33},
        {25, 0x2000, 0, 2, 1, 7, 0x33},  // count at 4630
        {25, 0x1000, 34, 0, 0, 0, 0},    // count past a short image
        {27, 0x2000, 7, 0, 0, 0, 0},
        {17, 0x1000, 7, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("TRC " + std::to_string(r.trc) + " size " + std::to_string(r.size));
        // Each row starts with no stored version, so a failing row cannot pass by reading the
        // previous row's values.
        FreeSerdesVersion();
        SDMDevice dev = tmpltest::make_device(r.trc);
        // Type 17 gets a type-12 table, so its failure comes from the device type and not from a
        // malformed image. The image is always built at 0x2000 bytes and then cut to the row's
        // size.
        Bytes image = dvsim::build_fw_area_image(serdes(r.trc == 17 ? 12 : r.trc), 0x2000);
        image.resize(r.size);
        LogCapture log(false);
        // Slot argument 0 fills the Existing fields checked below; the comparison test fills slot
        // 1 as the new version.
        EXPECT_EQ(RetrieveSerdesVersion(&dev, image.data(), 0, static_cast<uint32_t>(image.size())), r.status);
        if (r.status != 0) continue;
        const SerdesVersion *v = GetSerdesVersion();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->ExistingVersionMajor, r.major);
        EXPECT_EQ(v->ExistingVersionMinor, r.minor);
        EXPECT_EQ(v->ExistingVersionSubMinor, r.sub);
        EXPECT_EQ(v->NumberOfEntries, r.count);
        // The stored adapter signature is the first four bytes of the image.
        EXPECT_EQ(std::memcmp(v->AdapterSignature, image.data(), 4), 0);
    }
    // A null device with a null image gives status 8.
    EXPECT_EQ(RetrieveSerdesVersion(nullptr, nullptr, 0, 0), 8);
}

// The template read: validated under its region's rules over a zero image of
// the type's size.
TEST_F(Serdes, TemplateReadByChipType) {
    struct Row {
        const char *what;
        int trc;
        std::string edit_from, edit_to; // a row replaced, when given
        int32_t status;
    };
    // The replaced signature row swaps in a different signature, which the type-21 read refuses
    // with 35. Type 17 has no serdes table and gives 121.
    const Row rows[] = {
        {"Tolva FC board config", 25, "", "", 0},
        {"Varno FC board config", 21, "", "", 0},
        {"separate serdes region", 12, "", "", 0},
        {"Varno part without ZFCS", 21, "Serdes Signature", "Serdes Signature [0-FFFFFFFFh] = 5343465B", 35},
        {"Gresk: no version bytes", 27, "", "", 7},
        {"no serdes table", 17, "", "", 121},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FreeSerdesVersion();
        // The Gresk template is read as a region 0x2B table: give it one.
        dvsim::TemplateText t = dvsim::build_fw_area_template(serdes(r.trc == 27 ? 12 : r.trc));
        if (!r.edit_from.empty()) t.lines[t.find(r.edit_from)] = r.edit_to;
        const std::string path = write("s.dat", t.text());
        SDMDevice dev = tmpltest::make_device(r.trc);
        LogCapture log(false);
        // A file read fills the New fields, unlike the image read in the test above.
        EXPECT_EQ(GetSerdesVersionFromFile(&dev, path.c_str()), r.status);
        if (r.status == 0) {
            ASSERT_NE(GetSerdesVersion(), nullptr);
            EXPECT_EQ(GetSerdesVersion()->NewVersionMajor, 2);
            EXPECT_EQ(GetSerdesVersion()->NumberOfEntries, 0x33);
        }
        // After each read, whether it passed or failed, no option ROM file buffer may remain
        // allocated.
        EXPECT_EQ(GetOptionRomBufferReadFromFile(), nullptr);
    }
    SDMDevice dev = tmpltest::make_device(25);
    // A null path with a valid device gives the same 121 as a type with no serdes table. A null
    // device gives 8.
    EXPECT_EQ(GetSerdesVersionFromFile(&dev, nullptr), 121);
    EXPECT_EQ(GetSerdesVersionFromFile(nullptr, "x"), 8);
}

TEST_F(Serdes, ComparisonIsByNumbers) {
    struct Row {
        uint8_t old_major, old_minor, new_major, new_minor;
        int sign;
    };
    // The 9.0 to 10.0 and 1.10 to 1.9 rows show that each part is compared as a number, so 10
    // counts as above 9.
    const Row rows[] = {{2, 1, 2, 1, 0}, {2, 1, 2, 2, 1}, {2, 2, 2, 1, -1}, {9, 0, 10, 0, 1}, {1, 10, 1, 9, -1}};
    // With no versions stored, the comparison returns 0.
    EXPECT_EQ(CompareSerdesTableVersion(), 0);
    SDMDevice dev = tmpltest::make_device(12);
    for (const Row &r : rows) {
        LogCapture log(false);
        Bytes a = dvsim::build_fw_area_image(serdes(12, r.old_major, r.old_minor), 0x100);
        Bytes b = dvsim::build_fw_area_image(serdes(12, r.new_major, r.new_minor), 0x100);
        // Slot 0 holds the old version and slot 1 the new. Each row overwrites both, so nothing is
        // freed between rows.
        ASSERT_EQ(RetrieveSerdesVersion(&dev, a.data(), 0, 0x100), 0);
        ASSERT_EQ(RetrieveSerdesVersion(&dev, b.data(), 1, 0x100), 0);
        const int32_t c = CompareSerdesTableVersion();
        // Only the sign of the result is checked; (c > 0) - (c < 0) maps it to -1, 0 or 1.
        EXPECT_EQ((c > 0) - (c < 0), r.sign) << int(r.old_major) << "." << int(r.old_minor);
    }
}

// The FC board config compile: its own ID wildcards, the serdes part's
// signature, and a checksum for each part.
TEST_F(Serdes, BoardConfigCompileWithItsSerdesPart) {
    struct Row {
        const char *what;
        int trc;
        uint16_t ssvid, ssdid;
        std::string edit_from, edit_to;
        int32_t status;
    };
    // Vendor 0 is accepted but FFFF refused, while device FFFF is accepted as a wildcard and
    // another device is refused with 11. The wrong-part signature gives 35, and no checksum row at
    // all gives 15.
    const Row rows[] = {
        {"Tolva", 25, tmpltest::kSsvid, tmpltest::kSsdid, "", "", 0},
        {"Varno", 24, tmpltest::kSsvid, tmpltest::kSsdid, "", "", 0},
        {"vendor 0 accepted", 25, 0, tmpltest::kSsdid, "", "", 0},
        {"vendor FFFF refused", 25, 0xFFFF, tmpltest::kSsdid, "", "", 11},
        {"device FFFF accepted", 25, tmpltest::kSsvid, 0xFFFF, "", "", 0},
        {"another device", 25, tmpltest::kSsvid, 0x0999, "", "", 11},
        {"Tolva part with the Varno signature", 25, tmpltest::kSsvid, tmpltest::kSsdid, "Serdes Signature",
         "Serdes Signature [0-FFFFFFFFh] = 5343465A", 35},
        {"no checksum row", 25, tmpltest::kSsvid, tmpltest::kSsdid, "Checksum", "Reserved 0008 [0-FFFFFFFFh] = 0", 15},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FwAreaTable t = serdes(r.trc);
        t.ssvid = r.ssvid;
        t.ssdid = r.ssdid;
        dvsim::TemplateText text = dvsim::build_fw_area_template(t);
        if (!r.edit_from.empty()) text.lines[text.find(r.edit_from)] = r.edit_to;
        // A second checksum row inside the serdes part.
        const size_t part_row = text.find("Serdes Signature");
        // Overwrites the row after the serdes signature with a second checksum row, so each part
        // carries its own. It is skipped for the missing-checksum row, where the first checksum
        // row has already been replaced; that leaves the template with none.
        if (r.edit_from != "Checksum") text.lines[part_row + 1] = "Serdes Checksum [0-FFFFFFFFh] = 0";
        const std::string path = write("bc.dat", text.text());
        SDMDevice dev = tmpltest::make_device(r.trc);
        // Filled with 0xA5 so a byte written past the compiled table shows up.
        Bytes image(0x3000, 0xA5);
        LogCapture log(false);
        EXPECT_EQ(updateVarnoSerdesTableBuffer(&dev, path.c_str(), image.data(), 0x3000, 0xBA), r.status);
        if (r.status != 0) continue;
        // The serdes part starts at 0x1200 for type 25 and at 2048 for type 24.
        const uint32_t part = r.trc == 25 ? 0x1200 : 2048;
        // Sums little-endian 32-bit words over [from, to), wrapping modulo 2^32. A stored checksum
        // makes its part's sum 0.
        auto sum = [&](size_t from, size_t to) {
            uint32_t s = 0;
            for (size_t i = from; i < to; i += 4)
                s += image[i] | image[i + 1] << 8 | image[i + 2] << 16 | uint32_t(image[i + 3]) << 24;
            return s;
        };
        // The built table size rounded up to a multiple of 4, for example 0x1235 becomes 0x1238.
        // The byte at that offset must keep its 0xA5 fill.
        const size_t end = (dvsim::build_fw_area_image(t, 0).size() + 3) & ~size_t(3);
        EXPECT_EQ(sum(0, part), 0u);
        EXPECT_EQ(sum(part, end), 0u);
        EXPECT_EQ(image[end], 0xA5);
    }
}

} // namespace
