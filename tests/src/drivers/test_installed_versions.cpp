// Installed versions of converged adapters over the adapter database and the
// simulated ioctl driver: the firmware region's version block (TRC type 12),
// the flash memo block (25 and up), the VPD keywords (the others); and the
// conversions of the VPD texts.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/drivers/cnaoptionrom.h"
#include "engine_fixture.h"
#include "tests/src/engine_test.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_parts.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

constexpr const char *kFw512 = "0000:03:00.0";   // TRC 12, region 0x01 of 512 KiB at 0x100000
constexpr const char *kFwRaw = "0000:04:00.0";   // TRC 12 without region 0x01: the raw fallback
constexpr const char *kFwShort = "0000:05:00.0"; // TRC 12, region 0x01 of 128 KiB
constexpr const char *kMemo = "0000:06:00.0";    // TRC 25, memo block region 0xDF
constexpr const char *kVpd = "0000:07:00.0";     // TRC 24, versions from its VPD (region 0x14)
// Flash offset of the kVpd board's region 0x14; fleet() declares the region there and FromTheVpd
// places each VPD image at the same offset.
constexpr uint32_t kVpdAt = 0x110000;


// Every board of this suite goes through sweep::engine_board with the tag "INS"; each region is
// given as code, start, size and a trailing zero.
dvsim::Adapter board(const char *pci, int host, uint16_t device, std::vector<dvsim::FlashRegion> regions) {
    return sweep::engine_board("INS", pci, host, device, std::move(regions));
}

dvsim::Fleet fleet() {
    dvsim::Fleet fl;
    // The device ID picks the chip type named beside each address: 0x7380 for the three TRC 12
    // boards, 0x7520 for TRC 25, 0x7460 for TRC 24. Region 0x01 is 0x80000 (512 KiB) on kFw512 but
    // only 0x20000 (128 KiB) on kFwShort, too small to hold a block at 0x3FFC0. kFwRaw has only
    // region 0x07, which sends the reader to raw flash.
    fl.adapters = {board(kFw512, 3, 0x7380, {{0x01, 0x100000, 0x80000, 0}}),
                   board(kFwRaw, 4, 0x7380, {{0x07, 0x200000, 0x10000, 0}}),
                   board(kFwShort, 5, 0x7380, {{0x01, 0x100000, 0x20000, 0}}),
                   board(kMemo, 6, 0x7520, {{0xDF, 0x100000, 0x10000, 0}}),
                   board(kVpd, 7, 0x7460, {{0x07, 0x100000, 0x10000, 0}, {0x14, kVpdAt, 0x200, 0}})};
    return fl;
}

// A version block whose only set field is the version triple; the test places the built bytes
// wherever a case needs them.
Bytes block(uint8_t a, uint8_t b, uint8_t c) {
    dvsim::VersionBlock v;
    v.version = {a, b, c};
    return dvsim::build_version_block(v);
}

Bytes memo(uint8_t a, uint8_t b, uint8_t c) {
    // The whole 0x10000-byte memo region, erased to 0xFF, so that only the header and the version
    // bytes are set.
    Bytes m(0x10000, 0xFF);
    // The four header words are copied in host byte order into bytes 0 to 15; the version goes at
    // 20 to 22, so bytes 16 to 19 stay 0xFF.
    const uint32_t words[4] = {0x53424D46, 12, 3, 0};
    std::memcpy(m.data(), words, sizeof words);
    m[20] = a, m[21] = b, m[22] = c;
    return m;
}

// EngineTest builds its engine from fleet(); the tests reach the simulator and the devices through
// engine.
class Installed : public EngineTest<fleet> {};

// Formats the installed multiboot triple as text, so a mismatch shows as "7.1.2" against "0.0.0"
// rather than as three separate numbers.
std::string mbi(const MultibootVersions &v) {
    return std::to_string(v.ExistingMultibootVersionMajor) + "." + std::to_string(v.ExistingMultibootVersionMinor) +
           "." + std::to_string(v.ExistingMultibootVersionSubMinor);
}

TEST_F(Installed, FromTheFirmwareRegionAndTheMemoBlock) {
    dvsim::Sim &sim = engine->sim();
    // The block at 0x3FFC0 of the 512 KiB region, not at its end.
    sim.flash(kFw512).place(0x100000 + 0x3FFC0, block(7, 1, 2));
    // A second block holding 9.9.9 in the region's last 64 bytes (0x100000 + 0x80000 - 64); the
    // first case expects 7.1.2, which proves the reader takes the block at 0x3FFC0.
    sim.flash(kFw512).place(0x100000 + 0x80000 - 64, block(9, 9, 9));
    // kFwRaw has no region 0x01, so its block goes at flash offset 0x3FFC0 itself, where the raw
    // fallback finds it.
    sim.flash(kFwRaw).place(0x3FFC0, block(6, 5, 4));
    // The memo block starts region 0xDF, which begins at 0x100000.
    sim.flash(kMemo).place(0x100000, memo(3, 1, 5));
    struct Case {
        const char *what;
        const char *pci;
        std::vector<std::pair<const char *, Fault>> faults;
        int32_t rc;
        std::string version;
    };
    // The failing rows expect 36 and a record left at zero. Fault::refuse(30).after(1) lets the
    // first optrom.read through and refuses the later ones with 30, yet the call still reports 36.
    // kFwShort fails without any fault, because its 0x20000-byte region ends before offset
    // 0x3FFC0.
    const Case cases[] = {
        {"region 0x01", kFw512, {}, 0, "7.1.2"},
        {"no region 0x01: raw flash", kFwRaw, {}, 0, "6.5.4"},
        {"raw flash unreadable", kFwRaw, {{"optrom.read", Fault::refuse(1)}}, 36, "0.0.0"},
        {"region read fails after its size", kFw512, {{"optrom.read", Fault::refuse(30).after(1)}}, 36, "0.0.0"},
        {"region too short for the block", kFwShort, {}, 36, "0.0.0"},
        {"memo block", kMemo, {}, 0, "3.1.5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are added per case and cleared at the end of the iteration. A failed EXPECT does
        // not leave the loop, so no fault carries over into the next case.
        for (const auto &[k, f] : c.faults) sim.faults().add(k, f);
        // Zeroed each time, so the "0.0.0" that the failing rows expect is what the record holds
        // when the call sets no version.
        MultibootVersions v{};
        EXPECT_EQ(GetExistingCNAFlashImageVersions(engine->device(c.pci), &v), c.rc);
        EXPECT_EQ(mbi(v), c.version);
        sim.faults().clear();
    }
    // A memo region without a block: its status, the record untouched.
    sim.flash(kMemo).place(0x100000, Bytes(64, 0x00));
    MultibootVersions v{};
    // The 64 zero bytes wipe the memo header and its version bytes at 20 to 22. Major is preset to
    // 42, so the check below proves that status 35 comes back with the record untouched.
    v.ExistingMultibootVersionMajor = 42;
    EXPECT_EQ(GetExistingCNAFlashImageVersions(engine->device(kMemo), &v), 35);
    EXPECT_EQ(v.ExistingMultibootVersionMajor, 42);
    // A null device is refused with 8.
    EXPECT_EQ(GetExistingCNAFlashImageVersions(nullptr, &v), 8);
}

TEST_F(Installed, FromTheVpd) {
    using KW = std::vector<dvsim::VpdKeyword>;
    struct Case {
        const char *what;
        KW rw;
        int32_t rc;
        std::string mbi;
        uint8_t efi[2], fw[3];
    };
    // These rows trace how versions come from the read-write keywords. V1 "04.21" gives the EFI
    // pair 4.21, and V3 gives the firmware triple by its dotted fields, so "100.002.003" reads
    // 100.2.3. The multiboot version comes from VV before RM, and from V9 when it stands alone.
    // Its digits are taken two at a time: "FFV01.03.00" gives 1.3.0, "1234567890" stops at
    // 12.34.56 and a lone "9" gives 9.0.0. With none of VV, RM or V9 the call returns 164 but
    // still fills the EFI pair.
    const Case cases[] = {
        {"VV first", {{"V1", "04.21", {}}, {"V3", "09.08.07", {}}, {"VV", "FFV01.03.00", {}}, {"RM", "020304", {}}},
         0, "1.3.0", {4, 21}, {9, 8, 7}},
        {"RM without VV", {{"V3", "100.002.003", {}}, {"RM", "020304", {}}}, 0, "2.3.4", {0, 0}, {100, 2, 3}},
        {"V9 last", {{"V3", "1.22.3", {}}, {"V9", "050607", {}}}, 0, "5.6.7", {0, 0}, {1, 22, 3}},
        {"more than six digits", {{"RM", "1234567890", {}}}, 0, "12.34.56", {0, 0}, {0, 0, 0}},
        {"fewer digits", {{"VV", "Model X-9", {}}}, 0, "9.0.0", {0, 0}, {0, 0, 0}},
        {"none of the three", {{"V1", "01.02", {}}}, 164, "0.0.0", {1, 2}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dvsim::Vpd vpd;
        vpd.rw = c.rw;
        // Each case places a fresh VPD image at kVpdAt over the previous one.
        engine->sim().flash(kVpd).place(kVpdAt, dvsim::build_vpd(vpd));
        MultibootVersions v{};
        EXPECT_EQ(GetExistingCNAFlashImageVersions(engine->device(kVpd), &v), c.rc);
        EXPECT_EQ(mbi(v), c.mbi);
        EXPECT_EQ(v.ExistingEFIVersionMajor, c.efi[0]);
        EXPECT_EQ(v.ExistingEFIVersionMinor, c.efi[1]);
        EXPECT_EQ(v.ExistingRiscFwVersionMajor, c.fw[0]);
        EXPECT_EQ(v.ExistingRiscFwVersionMinor, c.fw[1]);
        EXPECT_EQ(v.ExistingRiscFwVersionSubMinor, c.fw[2]);
    }
}

// The installed version beside an image file's: the file read whole (a PLDM
// package header skipped), its table's build date and multiboot version, and
// the comparison's verdict. The files lie in the test's working folder.
TEST_F(Installed, BesideAnImageFile) {
    dvsim::Sim &sim = engine->sim();
    sim.flash(kMemo).place(0x100000, memo(3, 1, 5));
    sim.flash(kFw512).place(0x100000 + 0x3FFC0, block(7, 1, 2));
    // Builds an image file whose table carries the version a.b.c. pldm wraps it in a PLDM package,
    // and signature replaces the table's "ZILT" signature; the "XXXX" row uses that to make the
    // table lookup fail with 450.
    auto image = [](uint8_t a, uint8_t b, uint8_t c, bool pldm = false, const char *signature = "ZILT") {
        dvsim::Image im;
        im.version[0] = a, im.version[1] = b, im.version[2] = c;
        im.pldm = pldm;
        im.signature = signature;
        return dvsim::build_image(im);
    };
    struct Case {
        const char *what;
        const char *pci;
        std::optional<Bytes> file;  // none: no such file
        int32_t rc;
        std::string installed, image;
        int32_t verdict;
    };
    // The installed version is read in every row, even with no file or a bad table.
    // GetFlashImageVersionPreUpdateInfo gives 0 for equal versions, 1 for a newer image, -1 for a
    // missing file and -2 for a table without the signature.
    const Case cases[] = {
        {"same version as the memo block", kMemo, image(3, 1, 5), 0, "3.1.5", "3.1.5", 0},
        {"a newer image in a PLDM package", kMemo, image(3, 1, 6, true), 0, "3.1.5", "3.1.6", 1},
        {"the firmware region's block", kFw512, image(7, 1, 2), 0, "7.1.2", "7.1.2", 0},
        {"no table signature", kMemo, image(3, 1, 5, false, "XXXX"), 450, "3.1.5", "0.0.0", -2},
        {"no file", kMemo, std::nullopt, 1, "3.1.5", "0.0.0", -1},
    };
    const std::string name = "installed-beside-image.bin";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Removing the file first is what makes the nullopt row really lack it; the rows that
        // write it would truncate it anyway.
        std::remove(name.c_str());
        if (c.file) {
            // The stream closes at the end of this block, which flushes the bytes before the calls
            // below open the file.
            std::ofstream out(name, std::ios::binary);
            out.write(reinterpret_cast<const char *>(c.file->data()), static_cast<std::streamsize>(c.file->size()));
        }
        MultibootVersions v{};
        EXPECT_EQ(GetExistingAndNewFlashImageVersions(engine->device(c.pci), name.c_str(), &v), c.rc);
        EXPECT_EQ(mbi(v), c.installed);
        EXPECT_EQ(std::to_string(v.NewMultibootVersionMajor) + "." + std::to_string(v.NewMultibootVersionMinor) + "." +
                      std::to_string(v.NewMultibootVersionSubMinor),
                  c.image);
        // The build date is checked only when the call succeeded, against the date that
        // build_image writes into the table.
        if (c.rc == 0) {
            EXPECT_EQ(v.ImageBuildYear, 2025);
            EXPECT_EQ(v.ImageBuildMonth, 3);
            EXPECT_EQ(v.ImageBuildDay, 14);
        }
        // A fresh zeroed record, so the verdict call has to read both versions itself rather than
        // reuse v.
        MultibootVersions again{};
        EXPECT_EQ(GetFlashImageVersionPreUpdateInfo(engine->device(c.pci), name.c_str(), &again), c.verdict);
    }
    std::remove(name.c_str());
    // With the file gone and no record, the first call returns 115 and the verdict is -2, not the
    // -1 that a missing file gives when there is a record.
    EXPECT_EQ(GetExistingAndNewFlashImageVersions(engine->device(kMemo), name.c_str(), nullptr), 115);
    EXPECT_EQ(GetFlashImageVersionPreUpdateInfo(engine->device(kMemo), name.c_str(), nullptr), -2);
}

TEST(InstalledText, Conversions) {
    struct Case {
        const char *text;
        uint8_t pair[2];
        uint8_t fw[3];
        uint8_t mb[3];
    };
    // CnaFirmwareVersion splits on the dots, so "123.045.006" gives 123.45.6. CnaMultibootVersion
    // pairs the digits, so "7.8.9" becomes 78, 9, 0 and "123.045.006" becomes 12, 30, 45.
    // CnaVersionPair gives 12.0 and 7.0 for those same texts.
    const Case cases[] = {
        {"12.34.56", {12, 34}, {12, 34, 56}, {12, 34, 56}},
        {"123.045.006", {12, 0}, {123, 45, 6}, {12, 30, 45}},
        {"7.8.9", {7, 0}, {7, 8, 9}, {78, 9, 0}},
        {"", {0, 0}, {0, 0, 0}, {0, 0, 0}},
        {"ab", {0, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to 1, so the all-zero rows for "" and "ab" show that each converter writes every
        // output even when it finds no digits.
        uint8_t a = 1, b = 1, d = 1;
        CnaVersionPair(c.text, &a, &b);
        EXPECT_EQ(a, c.pair[0]);
        EXPECT_EQ(b, c.pair[1]);
        CnaFirmwareVersion(c.text, &a, &b, &d);
        EXPECT_EQ(a, c.fw[0]);
        EXPECT_EQ(b, c.fw[1]);
        EXPECT_EQ(d, c.fw[2]);
        CnaMultibootVersion(c.text, &a, &b, &d);
        EXPECT_EQ(a, c.mb[0]);
        EXPECT_EQ(b, c.mb[1]);
        EXPECT_EQ(d, c.mb[2]);
    }
    MultibootVersions v{};
    v.NewMultibootVersionMajor = 2;
    v.ExistingMultibootVersionMajor = 1;
    // A newer major (2 over 1) compares positive; a null record returns 0.
    EXPECT_GT(CompareCNAFlashImageVersion(&v), 0);
    EXPECT_EQ(CompareCNAFlashImageVersion(nullptr), 0);
}

}  // namespace
