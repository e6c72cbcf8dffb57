// Firmware-area templates: the validation against the write compile, region by
// region, as one decision table; then what the write compile leaves in the
// adapter's image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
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
using dvsim::TemplateText;
using tmpltest::kSsdid;
using tmpltest::kSsvid;

// Marks rows whose write compile is not run. Such rows skip updateFwAreaBuffer and count only the
// validation result in the refusal check.
constexpr int32_t kNotRun = -99;

// The serdes variant of the signature is asked for only when serdes is set and the trc is 12 or
// 15. Serdes tables for any other trc keep the plain signature.
FwAreaTable table(int trc, bool serdes = false) {
    FwAreaTable t;
    t.trc = trc;
    t.serdes = serdes;
    t.head.signature = dvsim::fw_area_signature(trc, serdes && (trc == 12 || trc == 15));
    return t;
}

// Replaces the line holding `part` (the test fails when none does).
void replace(TemplateText &t, const std::string &part, const std::string &line) {
    const size_t i = t.find(part);
    // ASSERT_LT in a void function returns at once, so a missing row leaves the text unchanged.
    ASSERT_LT(i, t.lines.size()) << part;
    t.lines[i] = line;
}

// Sets the checksum row so that the described bytes over `fill` sum to zero.
void fix_checksum(TemplateText &t, const Bytes &described, size_t length, uint32_t at) {
    // Only the first `length` bytes are taken. They are padded with zeros up to a whole word, and
    // the checksum field is zeroed before summing. For example, a length of 62 gives (62 + 3) & ~3
    // = 64, with bytes 62 and 63 set to 0.
    Bytes b(described.begin(), described.begin() + static_cast<std::ptrdiff_t>(length));
    b.resize((length + 3) & ~size_t(3), 0);
    std::memset(b.data() + at, 0, 4);
    char v[16];
    std::snprintf(v, sizeof v, "%X", Compute32BitsChecksum(b.data(), static_cast<uint32_t>(b.size())));
    // The sum is written in hex without a prefix, the form the template's number rows use.
    replace(t, "Checksum", dvsim::template_number_row("Checksum", "FFFFFFFFh", v));
}

class FwArea : public tmpltest::TemplatePorts {};

// Validation (V, over a 0xFF image) and write compile (W, over the adapter's
// image) of one template per row, for the region and port given.
TEST_F(FwArea, ValidationAgainstWriteCompileByRegion) {
    // `v` is the expected ValidateFirmwareDataFile result over a 0xFF image, and `w` is the
    // expected updateFwAreaBuffer result or kNotRun. `chip` is passed to make_device along with
    // the trc. `w_line` is a text that must follow the path in the log.
    struct Row {
        const char *what;
        int trc;
        uint16_t chip;
        bool serdes;
        std::function<void(FwAreaTable &)> shape;
        std::function<void(TemplateText &, const FwAreaTable &)> edit;
        uint32_t region;
        int32_t v, w;
        const char *w_line = nullptr; // the write compile's error line, after the path
    };
    auto none = [](FwAreaTable &) {};
    auto keep = [](TemplateText &, const FwAreaTable &) {};
    auto ids = [](uint16_t v, uint16_t d) { return [v, d](FwAreaTable &t) { t.ssvid = v, t.ssdid = d; }; };
    auto major = [](uint8_t m) { return [m](FwAreaTable &t) { t.head.major = m; }; };
    auto checksum = [](const char *v) {
        return [v](TemplateText &t, const FwAreaTable &) {
            replace(t, "Checksum", dvsim::template_number_row("Checksum", "FFFFFFFFh", v));
        };
    };
    auto signature = [](const char *v) {
        return [v](TemplateText &t, const FwAreaTable &) {
            replace(t, "Signature [", dvsim::template_number_row("Signature", "FFFFFFFFh", v));
        };
    };
    // No signature row: four one-byte fields spelling the signature ("VEKT" read big-endian).
    auto byte_signature = [](TemplateText &t, const FwAreaTable &) {
        // The signature row becomes Byte 0, and Bytes 1 to 3 are inserted right after it.
        // Validation refuses this with 35, while the write compile accepts it for region 0x13 and
        // refuses it for 0x107.
        const size_t i = t.find("Signature [");
        t.lines[i] = dvsim::template_number_row("Byte 0", "FFh", "54");
        t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       {dvsim::template_number_row("Byte 1", "FFh", "4B"),
                        dvsim::template_number_row("Byte 2", "FFh", "45"),
                        dvsim::template_number_row("Byte 3", "FFh", "56")});
    };
    auto no_checksum = [](TemplateText &t, const FwAreaTable &) {
        // The row keeps its width but loses the name "Checksum". Validation of region 0x107 and
        // the write compile of 0x13 still see the table's checksum, but validation of 0x13 gives
        // 15.
        replace(t, "Checksum", dvsim::template_number_row("Reserved C", "FFFFFFFFh", "0"));
    };
    auto narrow_signature = [](TemplateText &t, const FwAreaTable &) {
        const size_t i = t.find("Signature [");
        // Splitting the signature into two 16-bit rows gives 15 in both validation and the write
        // compile.
        t.lines[i] = dvsim::template_number_row("Signature", "FFFFh", "4B54");
        t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                       dvsim::template_number_row("Signature high", "FFFFh", "5645"));
    };
    auto serdes_sig = [](const char *v) {
        return [v](TemplateText &t, const FwAreaTable &) {
            replace(t, "Serdes Signature", dvsim::template_number_row("Serdes Signature", "FFFFFFFFh", v));
        };
    };
    auto other_signature_row = [](TemplateText &t, const FwAreaTable &) {
        // An extra signature-named row in a reserved slot is accepted, because only the serdes
        // signature is compared for the FC board config.
        replace(t, "Reserved 0100", dvsim::template_number_row("Other signature", "FFFFFFFFh", "1"));
    };
    // The checksum row moved before the signature row: the words are the same,
    // so the template's checksum still holds, but the table no longer starts
    // with its signature.
    auto checksum_first = [](TemplateText &t, const FwAreaTable &) {
        const size_t c = t.find("Checksum"), s = t.find("Signature [");
        // The move below assumes the signature row comes first. If it does not, the case stops
        // here.
        ASSERT_LT(s, c);
        const std::string row = t.lines[c];
        t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(c));
        t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(s), row);
    };
    // A four-byte row before the serdes signature row: it lands a word past the part's start.
    auto serdes_late = [](TemplateText &t, const FwAreaTable &) {
        // Inserting before the serdes signature row shifts that row and everything after it by
        // four bytes.
        t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Serdes Signature")),
                       dvsim::template_number_row("Extra", "FFFFFFFFh", "0"));
    };
    const char *kHeadLine = ":3: the table does not start with its signature";
    // The checksum row is checked only for region 0x13, where 0 gives 14 and a wrong sum gives 12.
    // The write compile of these tables returns 0. For TRC 15, revision 1 refuses major 4 and
    // revision 2 refuses major 3, each with 354. FC board config rows are checked by validation
    // only.
    const Row rows[] = {
        {"a sound preload table", 25, 1, false, none, keep, 0x13, 0, 0},
        {"checksum row before the signature row", 25, 1, false, none, checksum_first, 0x13, 0, 15, kHeadLine},
        {"checksum row before the signature row, secondary", 27, 1, false, none, checksum_first, 0x107, 0, 15, kHeadLine},
        {"checksum row before the signature row, TRC 15", 15, 1, false, none, checksum_first, 0x13, 0, 15, kHeadLine},
        {"a sound preload table, secondary set", 25, 1, false, none, keep, 0x107, 0, 0},
        {"a sound Gresk table", 27, 1, false, none, keep, 0x107, 0, 0},
        {"ID wildcards", 25, 1, false, ids(0xFFFF, 0), keep, 0x13, 0, 0},
        {"ID wildcards, secondary set", 25, 1, false, ids(0, 0xFFFF), keep, 0x107, 0, 0},
        {"another board's vendor", 25, 1, false, ids(0x1234, kSsdid), keep, 0x13, 11, 11},
        {"another board's device", 25, 1, false, ids(kSsvid, 0x0172), keep, 0x107, 11, 11},
        {"a wrong signature", 25, 1, false, none, signature("56454B55"), 0x13, 35, 35},
        {"a Gresk signature on a Tolva", 25, 1, false, none, signature("4752534A"), 0x13, 35, 35},
        {"signature word from one-byte fields", 25, 1, false, none, byte_signature, 0x13, 35, 0},
        {"signature word from one-byte fields, secondary", 25, 1, false, none, byte_signature, 0x107, 35, 35},
        {"checksum row holding 0", 25, 1, false, none, checksum("0"), 0x13, 14, 0},
        {"checksum row wrong", 25, 1, false, none, checksum("1234"), 0x13, 12, 0},
        {"checksum row wrong, secondary: not checked", 25, 1, false, none, checksum("1234"), 0x107, 0, 0},
        {"no checksum row", 25, 1, false, none, no_checksum, 0x13, 15, 15},
        {"no checksum row, secondary", 25, 1, false, none, no_checksum, 0x107, 0, 15},
        {"a 16-bit signature row", 25, 1, false, none, narrow_signature, 0x13, 15, 15},
        {"no preload table on type 17", 17, 1, false, none, keep, 0x13, 35, 35},
        {"TRC 15, revision 1, major 4", 15, 1, false, major(4), keep, 0x13, 354, 354},
        {"TRC 15, revision 1, major 3", 15, 1, false, major(3), keep, 0x13, 0, 0},
        {"TRC 15, revision 2, major 3", 15, 2, false, major(3), keep, 0x13, 354, 354},
        {"TRC 15, revision 2, major 2", 15, 2, false, major(2), keep, 0x13, 0, 0},
        {"TRC 15, revision 2, major 4", 15, 2, false, major(4), keep, 0x13, 0, 0},
        {"TRC 12 table", 12, 1, false, none, keep, 0x13, 0, 0},
        {"TRC 24 table (IDs at 10744)", 24, 1, false, none, keep, 0x13, 0, 0},
        {"a table past the region", 24, 1, false, [](FwAreaTable &t) { t.length = 0x4004; }, keep, 0x13, 15, 15},
        {"serdes table", 12, 1, true, none, keep, 0x2B, 0, 0},
        {"serdes table, vendor wildcard", 12, 1, true, ids(0xFFFF, kSsdid), keep, 0x2B, 11, 0},
        {"serdes table, device wildcard", 15, 1, true, ids(kSsvid, 0), keep, 0x2B, 11, 11},
        {"serdes table, wrong signature", 12, 1, true, none, signature("5343465B"), 0x2B, 35, 35},
        {"FC board config, Tolva serdes part", 25, 1, true, none, keep, 0xBA, 0, kNotRun},
        {"FC board config, Gresk serdes part", 27, 1, true, none, keep, 0x10B, 0, kNotRun},
        {"FC board config, Varno serdes part", 21, 1, true, none, keep, 0xBA, 0, kNotRun},
        {"FC board config, wrong serdes signature", 25, 1, true, none, serdes_sig("27534C56"), 0xBA, 35, kNotRun},
        {"FC board config, a Tolva part on a Gresk", 27, 1, true, none, serdes_sig("27534C55"), 0xBA, 35, kNotRun},
        {"FC board config, other signature rows untested", 25, 1, true, none, other_signature_row, 0xBA, 0, kNotRun},
        {"FC board config, Gresk serdes signature a word late", 27, 1, true, none, serdes_late, 0xBA, 15, kNotRun},
        {"FC board config, Tolva serdes signature a word late", 25, 1, true, none, serdes_late, 0x10B, 15, kNotRun},
        {"FC board config, wildcards", 25, 1, true, ids(0, 0xFFFF), keep, 0x10B, 0, kNotRun},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FwAreaTable t = table(r.trc, r.serdes);
        // Every table is 0x140 bytes long unless the row's shaper changes the length.
        t.length = 0x140;
        r.shape(t);
        TemplateText text = dvsim::build_fw_area_template(t);
        r.edit(text, t);
        const std::string path = write("t.dat", text.text());
        SDMDevice dev = tmpltest::make_device(r.trc, r.chip);
        LogCapture log(false);
        // Validation runs over a 0x4000-byte image of 0xFF. A length of 0x4004 therefore goes past
        // it and gives 15.
        Bytes check(0x4000, 0xFF);
        EXPECT_EQ(ValidateFirmwareDataFile(&dev, r.region, path.c_str(), check.data(), 0x4000), r.v);
        if (r.w != kNotRun) {
            // The write compile runs over an adapter image built from the same kind of table with
            // major 0, so the TRC 15 major rows depend only on the template's major.
            FwAreaTable old = table(r.trc, r.serdes);
            old.head.major = 0;
            Bytes adapter = dvsim::build_fw_area_image(old, 0x4000);
            EXPECT_EQ(updateFwAreaBuffer(&dev, path.c_str(), adapter.data(), 0x4000, r.region), r.w);
        }
        // A refusal names the file and a line.
        if (r.v != 0 || (r.w != 0 && r.w != kNotRun)) {
            EXPECT_TRUE(log.has(path + ":")) << log.text();
        }
        if (r.w_line) {
            EXPECT_TRUE(log.has(path + r.w_line)) << log.text();
        }
    }
}

// The checksum verdict depends on the fill under the last word when the
// template ends inside it; a size of 0 makes no template image.
TEST_F(FwArea, FillUnderTheLastWordAndEmptySize) {
    // A 64-byte table whose last row, shrunk to 16 bits below, ends at byte 62, two bytes into the
    // last word.
    FwAreaTable t = table(25);
    t.length = 64;
    TemplateText text = dvsim::build_fw_area_template(t);
    const Bytes described = dvsim::build_fw_area_image(t, 64, 0);
    replace(text, "Reserved 003C", dvsim::template_number_row("Reserved 003C", "FFFFh", "0"));
    Bytes zeroed = described;
    // The template now holds 0 at bytes 60 and 61, so the reference bytes must match it before the
    // sum is taken.
    zeroed[60] = zeroed[61] = 0;
    // The checksum is computed over 62 bytes padded with zeros to 64. It holds only when the image
    // under bytes 62 and 63 is zero.
    fix_checksum(text, zeroed, 62, dvsim::fw_area_layout(t).checksum);
    const std::string path = write("t.dat", text.text());
    SDMDevice dev = tmpltest::make_device(25);
    LogCapture log(false);
    Bytes ff(0x100, 0xFF), zero(0x100, 0);
    // With zero fill, bytes 62 and 63 read as 0 and the sum holds, so validation returns 0. With
    // 0xFF fill those two bytes break the sum, which gives 12.
    EXPECT_EQ(ValidateFirmwareDataFile(&dev, 0x13, path.c_str(), zero.data(), 0x100), 0);
    EXPECT_EQ(ValidateFirmwareDataFile(&dev, 0x13, path.c_str(), ff.data(), 0x100), 12);
    // A size of 0 builds no buffer and returns -1. A size of 0x100 builds one, whose byte 7 is the
    // header's major.
    EXPECT_EQ(PopulateFwPreloadTableBufferReadFromFile(&dev, 0x13, 0, path.c_str()), -1);
    EXPECT_EQ(PopulateFwPreloadTableBufferReadFromFile(&dev, 0x13, 0x100, path.c_str()), 0);
    ASSERT_NE(GetOptionRomBufferReadFromFile(), nullptr);
    EXPECT_EQ(GetOptionRomBufferReadFromFile()[7], t.head.major);
    FreeOptionRomBufferReadFromFile();
    // Without a device the validation returns 8, even though the file and image are the same as
    // above.
    EXPECT_EQ(ValidateFirmwareDataFile(nullptr, 0x13, path.c_str(), ff.data(), 0x100), 8);
}

// The write compile over the adapter's image: described bytes from the
// template, wildcard IDs filled with the adapter's, the checksum over the
// described bytes rounded up to a word, the rest the adapter's.
TEST_F(FwArea, WriteCompileKeepsTheAdaptersTail) {
    FwAreaTable t = table(25);
    t.length = 0x40;
    // Wildcard IDs in the template must be replaced by the adapter's kSsvid and kSsdid.
    t.ssvid = 0xFFFF;
    t.ssdid = 0;
    TemplateText text = dvsim::build_fw_area_template(t);
    // The template ends two bytes into its last word.
    replace(text, "Reserved 003C", dvsim::template_number_row("Reserved 003C", "FFFFh", "BEEF"));
    const std::string path = write("t.dat", text.text());
    FwAreaTable old = table(25);
    // The adapter's table is longer than the template's and has its own fill, so bytes it keeps
    // can be told apart from template bytes.
    old.length = 0x80;
    old.head.fill_seed = 77;
    const Bytes adapter = dvsim::build_fw_area_image(old, 0x1000);
    Bytes image = adapter;
    SDMDevice dev = tmpltest::make_device(25);
    LogCapture log(false);
    ASSERT_EQ(updateFwAreaBuffer(&dev, path.c_str(), image.data(), 0x1000, 0x13), 0);
    const Bytes want_head = dvsim::build_fw_area_image(t, 0x40);
    EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 8), Bytes(want_head.begin() + 4, want_head.begin() + 8));
    // The IDs are stored little-endian at bytes 16 to 19.
    EXPECT_EQ(image[16] | image[17] << 8, kSsvid);
    EXPECT_EQ(image[18] | image[19] << 8, kSsdid);
    // BEEF from the 16-bit row is stored little-endian as EF then BE.
    EXPECT_EQ(image[0x3C], 0xEF);
    EXPECT_EQ(image[0x3D], 0xBE);
    // Everything from 0x3E to the end of the 0x1000 image, including the two bytes inside the last
    // word, is the adapter's.
    EXPECT_EQ(Bytes(image.begin() + 0x3E, image.end()), Bytes(adapter.begin() + 0x3E, adapter.end()));
    uint32_t sum = 0;
    // The sixteen little-endian words over 0x40 bytes must sum to zero, so the checksum also
    // covers the adapter's two bytes at 0x3E and 0x3F. The cast on the top byte keeps the shift
    // out of int's sign bit.
    for (size_t i = 0; i < 0x40; i += 4) sum += image[i] | image[i + 1] << 8 | image[i + 2] << 16 | uint32_t(image[i + 3]) << 24;
    EXPECT_EQ(sum, 0u);
}

} // namespace
