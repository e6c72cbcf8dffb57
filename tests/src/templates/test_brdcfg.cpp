// Board configuration compiles and helpers over hand-built ports: the FC board
// config rows by chip type, the checksum rows of every compile, the PEP rows
// and version takes, the converged record's MAC table, checksum and debug
// lines, and what a Gresk port gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/src/shell/ostrel.h"
#include "common/src/templates/brdcfg.h"
#include "common/src/templates/fwtable.h"
#include "common/src/templates/tmpldata.h"
#include "sim/imgbuild_tmpl.h"
#include "template_fixtures.h"
#include "tests/src/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::TemplateText;

uint32_t word_sum(const Bytes &b, size_t from, size_t to) {
    uint32_t s = 0;
    for (size_t i = from; i + 4 <= to; i += 4)
        s += b[i] | b[i + 1] << 8 | b[i + 2] << 16 | uint32_t(b[i + 3]) << 24;
    return s;
}

void set_row(TemplateText &t, const std::string &at, const std::string &text) {
    const size_t i = t.find(at);
    ASSERT_LT(i, t.lines.size()) << at;
    t.lines[i] = text;
}

// The serdes part's first four bytes as four one-byte rows, no signature row.
void spell(TemplateText &t, const std::string &bytes) {
    const size_t at = t.find("Serdes Signature");
    ASSERT_LT(at, t.lines.size());
    std::vector<std::string> rows;
    for (size_t i = 0; i + 2 <= bytes.size(); i += 3) rows.push_back("Serdes Byte [0-FFh] = " + bytes.substr(i, 2));
    t.lines.erase(t.lines.begin() + static_cast<long>(at));
    t.lines.insert(t.lines.begin() + static_cast<long>(at), rows.begin(), rows.end());
}

class BoardConfig : public tmpltest::TemplatePorts {
protected:
    void TearDown() override {
        g_ForceUpdate = 0;
        FreeSerdesVersion();
        TemplatePorts::TearDown();
    }
};

// FC board config rows by chip type: the signature rows and their offsets, the
// serdes word when no serdes row matched, both checksums over their parts
// whatever the template's checksum rows hold.
TEST_F(BoardConfig, FcBoardConfigCompileByChipType) {
    struct Row {
        const char *name;
        int trc;
        std::function<void(TemplateText &)> edit;
        int32_t status;
        const char *error = nullptr;    // the refusal's reason, at the line of
        const char *error_row = nullptr; // the row holding this text
    };
    // A four-byte row before the serdes signature row, or the one before it
    // lost: the signature lands a word off the part's start.
    auto serdes_late = [](TemplateText &t) {
        t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Serdes Signature")), "Extra [0-FFFFFFFFh] = 0");
    };
    auto serdes_early = [](TemplateText &t) {
        t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Serdes Signature")) - 1);
    };
    const char *kMisplaced = "serdes signature row not at the serdes part's start";
    const Row rows[] = {
        {"Varno 21", 21, nullptr, 0},
        {"Varno 24", 24, nullptr, 0},
        {"Tolva", 25, nullptr, 0},
        {"Gresk: serdes part at 0x1200", 27, nullptr, 0},
        {"template checksums do not count", 25,
         [](TemplateText &t) {
             set_row(t, "Checksum", "Checksum [0-FFFFFFFFh] = 12345678");
             set_row(t, "Serdes Checksum", "Serdes Checksum [0-FFFFFFFFh] = 0");
         },
         0},
        {"Varno: serdes row at 0x800 wrong", 24,
         [](TemplateText &t) { set_row(t, "Serdes Signature", "Serdes Signature [0-FFFFFFFFh] = 27534C55"); }, 35},
        {"Varno: board row elsewhere not BCFG", 21,
         [](TemplateText &t) { set_row(t, "Signature [", "Signature [0-FFFFFFFFh] = 28464243"); }, 35},
        {"Tolva: board row not checked", 25,
         [](TemplateText &t) { set_row(t, "Signature [", "Signature [0-FFFFFFFFh] = 1"); }, 0},
        {"Tolva: no serdes row, the bytes decide", 25, [](TemplateText &t) { spell(t, "55 4C 53 27"); }, 0},
        {"Tolva: no serdes row, wrong bytes", 25, [](TemplateText &t) { spell(t, "55 4C 53 28"); }, 35},
        {"Varno: no serdes row, the bytes decide", 21, [](TemplateText &t) { spell(t, "5A 46 43 53"); }, 0},
        {"Tolva: a wide row gives the word its last byte only", 25,
         [](TemplateText &t) { set_row(t, "Serdes Signature", "Serdes Bytes [0-FFFFFFFFh] = 27534C55"); }, 35},
        {"Gresk: board row at 0 wrong", 27,
         [](TemplateText &t) { set_row(t, "Signature [", "Signature [0-FFFFFFFFh] = 42434647"); }, 35},
        {"Gresk: serdes row wrong", 27,
         [](TemplateText &t) { set_row(t, "Serdes Signature", "Serdes Signature [0-FFFFFFFFh] = 27534C55"); }, 35},
        {"one checksum row", 25,
         [](TemplateText &t) { set_row(t, "Serdes Checksum", "Serdes Sum [0-FFFFFFFFh] = 0"); }, 15},
        {"no checksum row", 25,
         [](TemplateText &t) {
             set_row(t, "Serdes Checksum", "Serdes Sum [0-FFFFFFFFh] = 0");
             set_row(t, "Checksum", "Board Sum [0-FFFFFFFFh] = 0");
         },
         15},
        {"no serdes part", 25,
         [](TemplateText &t) {
             const size_t at = t.find("Reserved 0100");
             t.lines.resize(at);
             t.lines.push_back("Late Checksum [0-FFFFFFFFh] = 0");
         },
         15},
        {"Gresk: serdes rows moved before the part, its checksum would land in the board config", 27,
         [](TemplateText &t) {
             t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Reserved 0100")),
                           t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Reserved 0100")) + 2);
         },
         15},
        {"board checksum row past the board config", 27,
         [](TemplateText &t) {
             set_row(t, "Checksum", "Board Sum [0-FFFFFFFFh] = 0");
             t.lines.push_back("Late Checksum [0-FFFFFFFFh] = 0");
         },
         15},
        // Whole-word sums: a checksum across two words cannot zero its part.
        {"Gresk: a one-byte row lost, the board checksum off a word boundary", 27,
         [](TemplateText &t) { t.lines.erase(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Reserved 0004"))); }, 15},
        {"Tolva: a byte before the serdes checksum, off a word boundary", 25,
         [](TemplateText &t) {
             t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(t.find("Serdes Checksum")), "Pad [0-FFh] = 0");
         },
         15},
        // The format fixes the serdes signature at the part's start.
        {"Gresk: serdes signature row a word late", 27, serdes_late, 15, kMisplaced, "Serdes Signature"},
        {"Gresk: serdes signature row a word early", 27, serdes_early, 15, kMisplaced, "Serdes Signature"},
        {"Tolva: serdes signature row a word late", 25, serdes_late, 15, kMisplaced, "Serdes Signature"},
        {"Varno: serdes signature row a word early", 24, serdes_early, 15, kMisplaced, "Serdes Signature"},
        {"vendor 0xFFFF and device 0 written as they stand", 25,
         [](TemplateText &t) {
             set_row(t, "Subsystem Vendor ID", "Subsystem Vendor ID [0-FFFFh] = FFFF");
             set_row(t, "Subsystem Device ID", "Subsystem Device ID [0-FFFFh] = 0");
         },
         0},
        {"another device ID", 25,
         [](TemplateText &t) { set_row(t, "Subsystem Device ID", "Subsystem Device ID [0-FFFFh] = 0172"); }, 11},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dvsim::FcBoardConfig c;
        c.trc = r.trc;
        TemplateText t = dvsim::build_fc_board_config_template(c);
        if (r.edit) r.edit(t);
        const std::string path = write("fbc.dat", t.text());
        SDMDevice d = tmpltest::make_device(r.trc);
        Bytes image(0x2000, 0xA5);
        const Bytes before = image;
        LogCapture log(false);
        EXPECT_EQ(updateVarnoFCBoardCfgBuffer(&d, path.c_str(), image.data(), static_cast<int32_t>(image.size()), 0xBA),
                  r.status)
            << log.text();
        if (r.error)
            EXPECT_TRUE(log.has(path + ":" + std::to_string(t.find(r.error_row) + 1) + ": " + r.error)) << log.text();
        if (r.status != 0) continue;
        const uint32_t p = dvsim::fc_serdes_part(r.trc);
        const uint32_t end = p + c.serdes_length;
        EXPECT_EQ(word_sum(image, 0, p), 0u);
        EXPECT_EQ(word_sum(image, p, end), 0u);
        EXPECT_TRUE(std::equal(image.begin() + end, image.end(), before.begin() + end));
        if (std::string(r.name).find("as they stand") != std::string::npos) {
            EXPECT_EQ(image[16], 0xFF);
            EXPECT_EQ(image[17], 0xFF);
            EXPECT_EQ(image[18], 0);
            EXPECT_EQ(image[19], 0);
        }
    }
}

// Every compile that places a checksum row: one-byte rows before the row move
// it 1, 2 or 3 bytes off a word, and the compile refuses the template at that
// row (15 and its file and line); without them the row starts a word, the
// template compiles and the part the checksum seals sums to 0.
TEST_F(BoardConfig, ChecksumRowsStartAWord) {
    using Run = std::function<int32_t(SDMDevice *, const char *, Bytes &)>;
    struct Compile {
        const char *what;
        int trc;
        TemplateText text;   // a template that compiles
        const char *row;     // the checksum row, by its text
        Bytes image;         // compiled over
        Run run;
        uint32_t from, to;   // the sealed part; to 0: the compile stores no sum
    };
    auto size32 = [](const Bytes &b) { return static_cast<uint32_t>(b.size()); };
    dvsim::FwAreaTable preload;
    preload.trc = 25;
    preload.head.signature = dvsim::fw_area_signature(25, false);
    dvsim::FwAreaTable serdes;
    serdes.trc = 12;
    serdes.serdes = true;
    serdes.head.signature = dvsim::fw_area_signature(12, true);
    const TemplateText pep = dvsim::build_pep_board_config_template(dvsim::PepBoardConfig{});
    const TemplateText fc = dvsim::build_fc_board_config_template(dvsim::FcBoardConfig{});
    const uint32_t part = dvsim::fc_serdes_part(25);
    const Compile compiles[] = {
        {"PEP board config over the adapter's region", 25, pep, "Checksum [", Bytes(0x1000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) { return updatePEPBoardConfigBuffer(d, f, b.data(), size32(b), 0xCF); }, 0,
         PEP_HEADER_SIZE},
        {"PEP board config into a blank image", 25, pep, "Checksum [", Bytes(PEP_VERSION_IMAGE, 0),
         [&](SDMDevice *d, const char *f, Bytes &b) { return GetPEPBoardConfigBufferFromFile(d, f, b.data(), size32(b), 0xCF); },
         0, PEP_HEADER_SIZE},
        {"converged board config", 21, dvsim::build_cna_board_config_template(dvsim::CnaBoardConfig{}), "Checksum [",
         Bytes(CNA_BRD_CFG_SIZE, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) { return updateVarnoBoardConfigBuffer(d, f, b.data(), size32(b), 0x71); },
         0, CNA_BRD_CFG_SIZE},
        {"preload table write", 25, dvsim::build_fw_area_template(preload), "Checksum [", Bytes(0x1000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) {
             return updateFwAreaBuffer(d, f, b.data(), static_cast<int32_t>(b.size()), 0x13);
         },
         0, preload.length},
        {"preload table validation", 25, dvsim::build_fw_area_template(preload), "Checksum [", Bytes(0x1000, 0xFF),
         [&](SDMDevice *d, const char *f, Bytes &b) { return ValidateFirmwareDataFile(d, 0x13, f, b.data(), size32(b)); }, 0,
         0},
        {"serdes table", 12, dvsim::build_fw_area_template(serdes), "Checksum [", Bytes(0x1000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) {
             return updateFwAreaBuffer(d, f, b.data(), static_cast<int32_t>(b.size()), 0x2B);
         },
         0, serdes.length},
        {"FC board config, board part", 25, fc, "Checksum [", Bytes(0x2000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) {
             return updateVarnoFCBoardCfgBuffer(d, f, b.data(), static_cast<int32_t>(b.size()), 0xBA);
         },
         0, part},
        {"FC board config, serdes part", 25, fc, "Serdes Checksum", Bytes(0x2000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) {
             return updateVarnoFCBoardCfgBuffer(d, f, b.data(), static_cast<int32_t>(b.size()), 0xBA);
         },
         part, part + dvsim::FcBoardConfig{}.serdes_length},
        {"serdes table compile of an FC board config, serdes part", 25, fc, "Serdes Checksum", Bytes(0x2000, 0xA5),
         [&](SDMDevice *d, const char *f, Bytes &b) {
             return updateVarnoSerdesTableBuffer(d, f, b.data(), static_cast<int32_t>(b.size()), 0xBA);
         },
         part, part + dvsim::FcBoardConfig{}.serdes_length},
    };
    for (const Compile &c : compiles) {
        for (size_t off = 0; off < 4; ++off) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(off) + " byte(s) off a word");
            TemplateText t = c.text;
            const size_t at = t.find(c.row);
            ASSERT_LT(at, t.lines.size());
            t.lines.insert(t.lines.begin() + static_cast<std::ptrdiff_t>(at), off, "Pad [0-FFh] = 0");
            const std::string path = write("sum.dat", t.text());
            SDMDevice d = tmpltest::make_device(c.trc);
            Bytes image = c.image;
            LogCapture log(false);
            const int32_t st = c.run(&d, path.c_str(), image);
            if (off != 0) {
                EXPECT_EQ(st, 15);
                EXPECT_TRUE(log.has(path + ":" + std::to_string(at + off + 1) + ": checksum row not on a word boundary\n"))
                    << log.text();
                continue;
            }
            EXPECT_EQ(st, 0) << log.text();
            if (c.to) EXPECT_EQ(word_sum(image, c.from, c.to), 0u);
        }
    }
}

// PEP rows: vendor 0 and device 0 or 0xFFFF take the adapter's IDs, 0xFFFF is
// no vendor wildcard, the signature must be the PEP one, and the checksum is
// summed after the IDs went in; on a Gresk port the patcher's own signature
// check then refuses what the PEP signature row passed (22).
TEST_F(BoardConfig, PepBoardConfigCompileRows) {
    struct Row {
        const char *name;
        int trc;
        uint16_t ssvid, ssdid; // the template's rows
        std::function<void(TemplateText &)> edit;
        int32_t status;
    };
    const Row rows[] = {
        {"own IDs", 25, 0xC3D5, 0x0171, nullptr, 0},
        {"vendor 0, device 0", 25, 0, 0, nullptr, 0},
        {"device 0xFFFF", 25, 0xC3D5, 0xFFFF, nullptr, 0},
        {"vendor 0xFFFF", 25, 0xFFFF, 0x0171, nullptr, 11},
        {"another device", 25, 0xC3D5, 0x0172, nullptr, 11},
        {"wrong signature", 25, 0xC3D5, 0x0171,
         [](TemplateText &t) { set_row(t, "Signature", "Signature [0-FFFFFFFFh] = 47525349"); }, 35},
        {"no checksum row", 25, 0xC3D5, 0x0171,
         [](TemplateText &t) { set_row(t, "Checksum", "Sum [0-FFFFFFFFh] = 0"); }, 15},
        {"narrow signature row", 25, 0xC3D5, 0x0171,
         [](TemplateText &t) { set_row(t, "Signature", "Signature [0-FFFFh] = 545F"); }, 15},
        {"Gresk: the patcher wants its own signature", 27, 0xC3D5, 0x0171, nullptr, 22},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dvsim::PepBoardConfig c;
        c.ssvid = r.ssvid;
        c.ssdid = r.ssdid;
        TemplateText t = dvsim::build_pep_board_config_template(c);
        if (r.edit) r.edit(t);
        const std::string path = write("pep.dat", t.text());
        SDMDevice d = tmpltest::make_device(r.trc);
        Bytes image(0x1000, 0xA5);
        const Bytes before = image;
        LogCapture log(false);
        EXPECT_EQ(updatePEPBoardConfigBuffer(&d, path.c_str(), image.data(), 0x1000, 0xCF), r.status) << log.text();
        if (r.status != 0) continue;
        dvsim::PepBoardConfig filled = c;
        filled.ssvid = tmpltest::kSsvid;
        filled.ssdid = tmpltest::kSsdid;
        EXPECT_EQ(image, dvsim::build_pep_board_config_image(filled, 0x1000, 0xA5));
        EXPECT_EQ(word_sum(image, 0, 316), 0u);
        // Into a blank image the same template gives its version.
        Bytes blank(PEP_VERSION_IMAGE, 0);
        EXPECT_EQ(GetPEPBoardConfigBufferFromFile(&d, path.c_str(), blank.data(), PEP_VERSION_IMAGE, 0xCF), 0);
        PepBoardCfgVersion v{};
        EXPECT_EQ(GetPEPBrdCfgVersionFromFile(blank, &v), 0);
        EXPECT_EQ(v.NewVersionMajor, 1);
        EXPECT_EQ(v.NewVersionMinor, 2);
        EXPECT_EQ(v.NewVersionSubMinor, 3);
        EXPECT_EQ(v.NewVersionTest, 4);
    }
}

// The version takes read bytes 7 to 4 of an image with the PEP signature and
// nothing outside the image.
TEST_F(BoardConfig, PepVersionTakesOverShortImages) {
    const Bytes full = dvsim::build_pep_board_config_image(dvsim::PepBoardConfig{}, 0x100);
    struct Row {
        size_t size;
        int32_t status;
    };
    for (const Row &r : {Row{0, 0}, Row{3, 22}, Row{4, 22}, Row{7, 22}, Row{8, 0}, Row{0x100, 0}}) {
        SCOPED_TRACE(r.size);
        const Bytes image(full.begin(), full.begin() + static_cast<long>(r.size));
        PepBoardCfgVersion v{};
        LogCapture log(false);
        EXPECT_EQ(GetAdapterPEPBrdCfgVersion(image, &v), r.status);
        EXPECT_EQ(GetPEPBrdCfgVersionFromFile(image, &v), r.status);
        if (r.size >= 8) {
            EXPECT_EQ(v.ExistingVersionMajor, 1);
            EXPECT_EQ(v.ExistingVersionTest, 4);
            EXPECT_EQ(v.NewVersionMinor, 2);
        }
    }
    Bytes unsigned_image = full;
    unsigned_image[0] ^= 1;
    LogCapture log(false);
    EXPECT_EQ(GetAdapterPEPBrdCfgVersion(unsigned_image, nullptr), 22);
    char text[4];
    EXPECT_EQ(RetrievePEPBrdCfgVersionFromAdapter(nullptr, text, 0), -1);
    EXPECT_EQ(RetrievePEPBrdCfgVersionFromAdapter(nullptr, text, sizeof text), 0);
    EXPECT_EQ(text[0], 0);
}

// The converged record: MAC addresses in transmission order, the ENode MAC by
// port parity, the debug lines exactly as written, the table kept and the
// checksum checked.
TEST_F(BoardConfig, ConvergedRecordHelpers) {
    dvsim::CnaBoardConfig c;
    c.mac_seed = 0x42;
    const Bytes record = dvsim::build_cna_board_config_image(c, CNA_BRD_CFG_SIZE);
    // MAC 2: HI bytes 1, 0, then LO bytes 3 to 0.
    const uint32_t lo = uint32_t(0x42) << 24 | 2u << 16 | 0x1E00 | 2, hi = 0x000E00u | 0x42;
    const uint8_t mac2[6] = {uint8_t(hi >> 8), uint8_t(hi), uint8_t(lo >> 24), uint8_t(lo >> 16), uint8_t(lo >> 8), uint8_t(lo)};
    uint8_t got[6];
    GetENodeMacAddress_varno(got, record, 0);
    EXPECT_EQ(std::memcmp(got, mac2, 6), 0);
    GetENodeMacAddress_varno(got, record, 3);
    EXPECT_EQ(got[3], 3); // MAC 3
    {
        LogCapture log;
        PrintMacAddresses_varno(record, 1);
        PrintENodeMacAddress(mac2);
        const std::string text = log.text();
        EXPECT_TRUE(log.has("Boad Config Mac Address 1 : 0E:42:42:01:1E:01")) << text;
        EXPECT_TRUE(log.has("Boad Config Mac Address 15: 0E:42:42:0F:1E:0F")) << text;
        EXPECT_FALSE(log.has("Boad Config Mac Address 2 ")) << text;
        EXPECT_TRUE(log.has("PrintENodeMacAddress: Nvram ENode Mac Address: 0E:42:42:02:1E:02")) << text;
    }
    Bytes mine = dvsim::build_cna_board_config_image(dvsim::CnaBoardConfig{}, CNA_BRD_CFG_SIZE);
    PreserveBrdConfigData_varno(mine, record);
    EXPECT_TRUE(std::equal(mine.begin() + 1024, mine.begin() + 1152, record.begin() + 1024));
    EXPECT_EQ(ValidateVarnoBrdConfigChecksum(mine, 28), 14); // the MACs changed the sum
    EXPECT_EQ(ValidateVarnoBrdConfigChecksum(mine, 28), 0);  // and the check stored the new one
    EXPECT_EQ(word_sum(mine, 0, CNA_BRD_CFG_SIZE), 0u);
    Bytes shorter(100, 1);
    PreserveBrdConfigData_varno(shorter, record);
    EXPECT_EQ(shorter, Bytes(100, 1));
}

// A Gresk port in the default run's FC step: unforced no version reads, so
// "newer" (213); forced, board type 8 refuses it (360). Its PEP board config:
// no version read, so "newer" too, and board type 7 refuses it (211).
TEST_F(BoardConfig, GreskPortsAreNeverWrittenByTheDefaultRun) {
    SDMDevice d = tmpltest::make_device(27);
    std::strcpy(d.DeviceNodeProperty.Model, "DV2772");
    const std::string path = write("ZjhFBC.dat", dvsim::build_fc_board_config_template(dvsim::FcBoardConfig{}).text());
    for (bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "forced" : "unforced");
        g_ForceUpdate = forced ? 1 : 0;
        LogCapture log(false);
        EXPECT_EQ(UpdateAdapterFCBoardConfigFromFile(&d, path.c_str(), 1, 8), forced ? 360 : 213);
        EXPECT_EQ(log.text(), forced ? "Failed to update FC board config of HBA instance 1 - DV2772!\n"
                                     : "Update not needed. The FC board config version of HBA instance 1 (DV2772) is newer "
                                       "than the file version.\n");
    }
    g_ForceUpdate = 0;
    LogCapture log(false);
    EXPECT_EQ(ComparePEPBoardConfigVersion(&d, path.c_str()), BRD_ADAPTER_IS_NEWER);
    EXPECT_EQ(ZMFGUpdatePEPBoardConfigFromFileToHBAPort(&d, path.c_str(), 7), 211);
    EXPECT_EQ(CompareFCBoardConfigVersion(&d, path.c_str()), BRD_ADAPTER_IS_NEWER);
    EXPECT_EQ(ZMFGUpdateFCBoardConfigFromFileToHBAPort(&d, path.c_str(), 8), 360);
    EXPECT_EQ(log.text(), "");
}

} // namespace
