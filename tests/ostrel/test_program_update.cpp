// The older adapters' updates as the administrator runs them: "/b" from a
// named image file and the default run, over a jcxx adapter (standard BIOS
// update), a jdxx and a jfxx adapter (legacy region update), with images made
// by the fixture builder and option ROMs as other tools make them.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"
#include "tests/ostrel/run_ostrel.h"
#include "tests/tmp_workdir.h"

namespace {

using dvsim::Bytes;
using dvsim::RomImage;
using dvsim::RomKind;
using ostreltest::Outcome;
using ostreltest::RunOstrel;
using ostreltest::WriteFile;
using ::testing::HasSubstr;

std::string hex(const Bytes &b) {
    std::string s;
    char h[3];
    for (uint8_t v : b) {
        std::snprintf(h, sizeof h, "%02x", v);
        s += h;
    }
    return s;
}

// Adapter n (PCI bus n, WWPNs ending in n1 and n2) of a chip, with the
// subsystem IDs 0xC3D5 and 0x01n1 in PCI and in its NVRAM. The jfxx flash
// carries its layout table; the older chips keep the IDs at byte 250 of a
// 256-byte NVRAM.
std::string Adapter(int n, uint16_t device, int ports = 2, const char *flash_of_its_own = nullptr) {
    const bool older = device < 0x7200;
    char s[4096];
    const char *flash = flash_of_its_own ? flash_of_its_own
                        : device == 0x7380 ? R"("flash": { "size": "0x200000", "sector_size": "0x10000",
          "regions": [ { "code": "0xff", "start": "0", "size": "0x200000" }, { "code": "0x07", "start": "0", "size": "0x80000" },
                       { "code": "0x01", "start": "0x80000", "size": "0x40000" } ] },)"
                        : device < 0x7200 ? R"("flash": { "size": "0x20000", "sector_size": "0x10000" },)"
                                          : R"("flash": { "size": "0x100000", "sector_size": "0x10000" },)";
    const unsigned ssdid = 0x0101 + 0x10 * n;
    char ids[16];
    std::snprintf(ids, sizeof ids, "d5c3%02x%02x", ssdid & 0xFF, ssdid >> 8);
    std::snprintf(s, sizeof s, R"({ "serial_num": "DVU000000%d", "model_name": "DV%04X", "device_id": "0x%04x",
      "subsystem_vendor_id": "0xc3d5", "subsystem_device_id": "0x%04x", "transport": "sysfs", %s
      "nvram": { "size": %d, "fill": 0, "offset": %d, "hex": "%s" }, )",
                  n, device, device, ssdid, flash, older ? 256 : 512, older ? 250 : 504, ids);
    std::string a = s;
    // The newer chips' serial number comes from the VPD.
    dvsim::Vpd vpd;
    vpd.ro = {{"PN", "DV-01", {}}, {"SN", "DVU000000" + std::to_string(n), {}}, {"EC", "A", {}}};
    if (!older) a += "\"vpd\": \"" + hex(dvsim::build_vpd(vpd)) + "\", ";
    a += "\"functions\": [";
    for (int p = 1; p <= ports; ++p) {
        std::snprintf(s, sizeof s, R"(%s{ "pci": "0000:0%d:00.%d", "wwnn": "20:00:00:0e:1e:0%d:00:%d%d",
          "wwpn": "21:00:00:0e:1e:0%d:00:%d%d" })",
                      p > 1 ? "," : "", n, p - 1, n, n, p, n, n, p);
        a += s;
    }
    return a + "] }";
}

std::string Fleet(const std::vector<std::string> &adapters) {
    std::string s = R"({"adapters":[)";
    for (size_t i = 0; i < adapters.size(); ++i) s += (i ? "," : "") + adapters[i];
    return s + "]}";
}

const char *kSupported = "0x0101,0xC3D5,T2,Single port 2 Gb FC adapter,TRUE\n"
                         "0x0111,0xC3D5,T10,Dual port 4 Gb FC adapter,TRUE\n"
                         "0x0121,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n"
                         "0x0131,0xC3D5,T12,Dual port 8 Gb FC adapter,TRUE\n";

void Write(const std::string &name, const Bytes &b) {
    WriteFile(name, std::string(b.begin(), b.end()));
}

Bytes Chain(std::vector<RomImage> images, size_t size, uint8_t fill) {
    dvsim::Chain c;
    c.images = std::move(images);
    c.locator = false;
    Bytes b = dvsim::build_chain(c);
    b.resize(size, fill);
    return b;
}

RomImage Rom(RomKind kind, uint16_t device, uint8_t type_code = 0) {
    RomImage r;
    r.kind = kind;
    r.device = device;
    char hw[8];
    std::snprintf(hw, sizeof hw, "%04X", device);
    r.hw_type = hw;
    r.type_code = type_code;
    return r;
}

// An option ROM as network-boot packages ship them: none of the maker's fields.
RomImage Foreign(RomKind kind, uint16_t blocks) {
    RomImage r = Rom(kind, 0x7380);
    r.foreign = true;
    r.vendor = 0x1D0F;
    r.blocks = blocks;
    return r;
}

class OstrelUpdate : public ::testing::Test {
protected:
    testsupport::TmpWorkDir pkg;
    void SetUp() override {
        WriteFile("adapters.properties", kSupported);
        // A multiboot image for each legacy chip and a BIOS file for the jcxx chip.
        Write("jfxx.mbi", Chain({Rom(RomKind::CommonBios, 0x7380, 0x20)}, 0x90000, 0xFF));
        Write("jdxx.mbi", Chain({Rom(RomKind::CommonBios, 0x7250, 0x12)}, 0x90000, 0xFF));
        Write("jcxx.bin", Chain({Rom(RomKind::Bios, 0x7120)}, 0x10000, 0));
    }
};

// "/b" for one port: the port's result is the exit status, a family switch
// that does not admit the chip refuses it, and a result the installer would
// read as done is never the exit status of a failure.
TEST_F(OstrelUpdate, OnePortFromANamedImage) {
    const std::string fleet = Fleet({Adapter(1, 0x7120, 1), Adapter(2, 0x7380)});
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *out;
        const char *err;
    };
    const Case cases[] = {
        {{"/b", "1", "jfxx.mbi"}, 0, "Flash update complete. Changes have been saved to adapter.\n", ""},
        {{"/b", "1", "jfxx.mbi", "/jfxx"}, 0, "Flash update complete. Changes have been saved to adapter.\n", ""},
        {{"/b", "1", "jfxx.mbi", "/jdxx"}, 19, "",
         "Warning: Skipping flash update on HBA instance 1 - DV7380. MBI file does not match with hardware type!\n"},
        {{"/b", "0", "jcxx.bin"}, 0,
         "Info: Flash update complete. Changes have been saved to adapter and a reboot is required.\n", ""},
        {{"/b", "0", "jfxx.mbi"}, 34, "", "Error: Unable to access file jfxx.mbi (Read error) !\n"},
        {{"/b", "1", "missing.mbi"}, 34, "", "Unable to open boot/multi-boot image file (missing.mbi)!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        Outcome r = RunOstrel(c.args, fleet);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.out, HasSubstr(c.out));
        EXPECT_THAT(r.out + r.err, HasSubstr(c.err));
    }
}

// "/b ALL": every adapter once, through the family filter; one adapter that
// fails or does not match makes it 34, and a missing file is 1.
TEST_F(OstrelUpdate, AllAdaptersFromANamedImage) {
    const std::string two_families = Fleet({Adapter(1, 0x7250), Adapter(2, 0x7380)});
    struct Case {
        std::vector<std::string> args;
        std::string fleet;
        int status;
        const char *text;
    };
    const Case cases[] = {
        {{"/b", "ALL", "jfxx.mbi"}, Fleet({Adapter(2, 0x7380), Adapter(3, 0x7380)}), 0,
         "Flash update complete. Changes have been saved to adapter."},
        {{"/b", "ALL", "jfxx.mbi", "/jfxx"}, two_families, 34,
         "Skipping flash update on HBA instance 0 - DV7250. MBI file does not match with hardware type!"},
        {{"/b", "ALL", "missing.mbi"}, two_families, 1, "Failed to open file missing.mbi for reading!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : ""));
        Outcome r = RunOstrel(c.args, c.fleet);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.out + r.err, HasSubstr(c.text));
    }
}

// Option ROMs built by other tools pass only where the checks hold; else the
// Part's line, nothing written, and no exit status that reads as done.
TEST_F(OstrelUpdate, OptionRomsOfOtherTools) {
    Write("x86.rom", Chain({Foreign(RomKind::Bios, 148)}, 148 * 512, 0));
    Write("x86efi.rom", Chain({Foreign(RomKind::Bios, 120), Foreign(RomKind::Efi, 370)}, 490 * 512, 0));
    const std::string fleet = Fleet({Adapter(1, 0x7120, 1), Adapter(2, 0x7380)});
    struct Case {
        const char *port;
        const char *file;
        int status;
        const char *err;
    };
    const Case cases[] = {
        {"0", "x86.rom", 10, "Incorrect flash image for HBA instance 0 (DV7120)(ssdid=0x111 ssvid=0xc3d5)!"},
        {"0", "x86efi.rom", 34, "Unable to access file x86efi.rom (Read error) !"},
        {"1", "x86.rom", 10, "Incorrect flash image for HBA instance 1 (DV7380)(ssdid=0x121 ssvid=0xc3d5)!"},
        {"1", "x86efi.rom", 10, "Incorrect flash image for HBA instance 1 (DV7380)(ssdid=0x121 ssvid=0xc3d5)!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.port) + " " + c.file);
        Outcome r = RunOstrel({"/b", c.port, c.file}, fleet);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.err));
        EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Flash update complete")));
    }
}

// The default run over the three older adapters: each written by its method,
// the run's summary and exit status; a second run finds nothing newer.
TEST_F(OstrelUpdate, DefaultRunOverTheOlderAdapters) {
    WriteFile("ostrel.properties", "0x0101,0xC3D5,DV7120,9.00,0,0,0,jcxx.bin,0\n"
                                   "0x0111,0xC3D5,DV7250,9.00,0,0,0,jdxx.mbi,0\n"
                                   "0x0121,0xC3D5,DV7380,9.00,0,0,0,jfxx.mbi,0\n");
    const std::string fleet = Fleet({Adapter(0, 0x7120, 1), Adapter(1, 0x7250), Adapter(2, 0x7380)});
    Outcome r = RunOstrel({}, fleet);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Updating Flash on HBA port(s) -   DV7250. Please wait...\n"
                                 "Flash update complete. Changes have been saved to adapter.\n"));
    EXPECT_THAT(r.out, HasSubstr("Updating Flash on HBA port(s) -   DV7380. Please wait...\n"
                                 "Flash update complete. Changes have been saved to adapter.\n"));
    EXPECT_THAT(r.out, HasSubstr("Info: Updating Flash on HBA instance 0 -   DV7120. Please wait...\n"
                                 "Info: Flash update complete. Changes have been saved to adapter and a reboot is "
                                 "required.\n"));
    EXPECT_THAT(r.out, HasSubstr("Info: Updates completed successfully (3 out of 3).\n"));
    EXPECT_EQ(r.err, "");
    // A family switch over the mixed families: the jfxx adapter is written
    // again, the others are skipped, and that is no success of the whole.
    r = RunOstrel({"/b", "ALL", "jfxx.mbi", "/jfxx"}, fleet);
    EXPECT_EQ(r.status, 34);
    EXPECT_THAT(r.out, HasSubstr("Flash update complete. Changes have been saved to adapter.\n"));
}

// jfxx boards whose boot region holds one copy of the 512 KiB boot image and
// region 0x11 the other: one without a layout table (the built-in layout) and
// one whose table splits them. The default run and "/b" write both copies,
// each kept on its flash file.
TEST_F(OstrelUpdate, JfxxBootImageOnALayoutThatSplitsItsCopies) {
    const char *builtin = R"("flash": { "size": "0x200000", "sector_size": "0x10000", "file": "jf2.flash", "keep": true },)";
    const char *split = R"("flash": { "size": "0x200000", "sector_size": "0x10000", "file": "jf3.flash", "keep": true,
          "regions": [ { "code": "0xff", "start": "0", "size": "0x200000" }, { "code": "0x07", "start": "0", "size": "0x40000" },
                       { "code": "0x11", "start": "0x40000", "size": "0x40000" },
                       { "code": "0x01", "start": "0x80000", "size": "0x40000" } ] },)";
    const std::string fleet = Fleet({Adapter(2, 0x7380, 1, builtin), Adapter(3, 0x7380, 1, split)});
    WriteFile("ostrel.properties", "0x0121,0xC3D5,DV7380,9.00,0,0,0,jfxx.mbi,0\n"
                                   "0x0131,0xC3D5,DV7380,9.00,0,0,0,jfxx.mbi,0\n");
    const Bytes image = Chain({Rom(RomKind::CommonBios, 0x7380, 0x20)}, 0x90000, 0xFF);
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *summary;
    };
    const Case cases[] = {
        {"default run", {}, "Info: Updates completed successfully (2 out of 2).\n"},
        {"/b", {"/b", "ALL", "jfxx.mbi"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both start from an older boot image and erased flash after it.
        const Bytes old = Chain({Rom(RomKind::CommonBios, 0x7380, 0x20)}, 0x1000, 0xFF);
        Write("jf2.flash", old);
        Write("jf3.flash", old);
        Outcome r = RunOstrel(c.args, fleet);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_THAT(r.out, HasSubstr(c.summary));
        for (const char *file : {"jf2.flash", "jf3.flash"}) {
            SCOPED_TRACE(file);
            std::ifstream in(file, std::ios::binary);
            const Bytes flash((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ASSERT_EQ(flash.size(), 0x200000u);
            const Bytes first(flash.begin(), flash.begin() + 0x40000);
            EXPECT_EQ(Bytes(flash.begin() + 0x40000, flash.begin() + 0x80000), first);
            // The boot image personalised for the board, the firmware after it.
            EXPECT_EQ(Bytes(flash.begin() + 0x8000, flash.begin() + 0x40000),
                      Bytes(image.begin() + 0x8000, image.begin() + 0x40000));
            EXPECT_EQ(Bytes(flash.begin() + 0x80000, flash.begin() + 0x90000),
                      Bytes(image.begin() + 0x80000, image.end()));
        }
    }
}

}  // namespace
