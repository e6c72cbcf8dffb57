// The flash control file, the adapter's own version record and the update
// policy of the flash modes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/core/core_trc.h"
#include "common/src/drivers/familydrv.h"
#include "common/src/shell/flashctl.h"
#include "tests/src/log_capture.h"
#include "shell_fixtures.h"
#include "tests/tmp_workdir.h"

namespace {

using shelltest::make_port;
using shelltest::PortShape;

// Each instance writes the given text to ostrel.properties in its own temporary directory and
// empties the global version list both when it is built and when it is destroyed. That way a
// test's records() sees only what its own parse() added. parse() reads that same file and returns
// the parser's status, where 0 is success.
struct ControlFile {
    testsupport::TmpWorkDir dir;
    explicit ControlFile(const std::string &text) {
        // Binary mode keeps the text byte for byte, so the line lengths worked out in the tests
        // are the ones the parser reads.
        std::ofstream(dir.file("ostrel.properties"), std::ios::binary) << text;
        DeleteFlashCtrVersionList();
    }
    ~ControlFile() { DeleteFlashCtrVersionList(); }
    int32_t parse() { return BuildFlashCtrListFromFile(dir.file("ostrel.properties").c_str()); }
};

// Walks the global singly linked list through next in list order. The tests index the result as if
// it were file order, with r[0] being the first data line.
std::vector<const FlashCtrVersion *> records() {
    std::vector<const FlashCtrVersion *> out;
    for (const FlashCtrVersion *r = g_VersionCtrEntryList; r; r = r->next) out.push_back(r);
    return out;
}

// Widens each byte to int so gtest prints failures as numbers rather than characters, and so the
// result compares directly with the vector<int> literals.
std::vector<int> bytes(const uint8_t *v, size_t n) { return std::vector<int>(v, v + n); }

// Builds a port from make_port's defaults, with only the chip property's device ID and subsystem
// vendor and device IDs changed.
SDMDevice port_with_ids(uint16_t device_id, uint16_t ssvid, uint16_t ssdid) {
    PortShape s;
    s.device_id = device_id;
    s.ssvid = ssvid;
    s.ssdid = ssdid;
    return make_port(s);
}

// The two comment lines, the empty line, the blank line and the line of bare separators give no
// record. The two "Board one" lines mix commas, tabs, runs of separators, blanks around a field
// and trailing extra fields, yet both must parse to the same record.
TEST(FlashControlFile, CommentsSeparatorsEmptyFieldsAndTrim) {
    const std::string longModel(200, 'M');
    // Worked length: 14 + 200 = 214 characters, then 254 - 214 - 4 = 36 blanks, then ",1.5" (4
    // characters), for 254 in all.
    const std::string line254 = "0x0002,0x1077," + longModel;  // 14 + 200 = 214 characters ...
    const std::string padded = line254 + std::string(254 - line254.size() - 4, ' ') + ",1.5";  // ... padded to 254
    ASSERT_EQ(padded.size(), 254u);
    ControlFile f("# a comment\n"
                  "   ; another, with blanks first\n"
                  "\n"
                  " \t \n"
                  ",,\t,\n"
                  "0x0001,0xC3D5,Board one,1.90,2.5,3.1,8.07.02,  image one.bin\t,4.2.1\n"
                  "0x0001\t\t0xC3D5,,\tBoard one,1.90\t2.5,3.1,,8.07.02\t,,image one.bin,4.2.1,extra,fields\n"
                  "0x00A1,0xC3D5,Short,4\n" +
                  padded + "\n");
    ASSERT_EQ(f.parse(), 0);
    const auto r = records();
    // Four records: two "Board one", then "Short", then the padded line.
    ASSERT_EQ(r.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(r[i]->SubSysDeviceID, "0x0001");
        EXPECT_STREQ(r[i]->SubSysVendorID, "0xC3D5");
        EXPECT_STREQ(r[i]->Model, "Board one");
        EXPECT_EQ(bytes(r[i]->BIOS, 2), (std::vector<int>{1, 90}));
        EXPECT_EQ(bytes(r[i]->EFI, 2), (std::vector<int>{2, 5}));
        EXPECT_EQ(bytes(r[i]->FCode, 2), (std::vector<int>{3, 1}));
        EXPECT_EQ(bytes(r[i]->Risc, 3), (std::vector<int>{8, 7, 2}));
        EXPECT_STREQ(r[i]->FileName, "image one.bin");
        EXPECT_EQ(bytes(r[i]->Multiboot, 3), (std::vector<int>{4, 2, 1}));
    }
    // Missing fields stay 0 and empty.
    EXPECT_EQ(bytes(r[2]->BIOS, 2), (std::vector<int>{4, 0}));
    // "Short" has only a BIOS field, so every later field keeps the zero of a new record.
    EXPECT_EQ(bytes(r[2]->Risc, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_STREQ(r[2]->FileName, "");
    // A 254-character line is one line; the model is cut to 31 characters.
    EXPECT_EQ(std::string(r[3]->Model), std::string(31, 'M'));
    // The model field is 200 'M's followed by 36 blanks; the blanks are trimmed and the text is
    // cut to 31 characters. The field after it, "1.5", still lands in BIOS as {1, 5}.
    EXPECT_EQ(bytes(r[3]->BIOS, 2), (std::vector<int>{1, 5}));
}

// Worked length: 14 + 240 + 14 = 268 characters, beyond what one line read takes. The test expects
// the tail to become a second record whose first field is 0x0004.
TEST(FlashControlFile, ALongerLineGoesOnAsTheNextLine) {
    const std::string line = "0x0003,0xC3D5," + std::string(240, 'x') + ",0x0004,0xC3D5";  // 269 characters
    ControlFile f(line + "\n");
    ASSERT_EQ(f.parse(), 0);
    const auto r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_STREQ(r[1]->SubSysDeviceID, "0x0004");
}

// "0X00a1" matches device ID 0x00A1 because case is ignored. "0xA1" does not match, since the
// texts are compared rather than their values. Of the two lines that match, the first one,
// "First", is taken.
TEST(FlashControlFile, IdsMatchWithoutCaseOnTheChipPropertyAndTheFirstLineWins) {
    ControlFile f("0xA1,0xC3D5,Short form,9.0\n"
                  "0X00a1,0Xc3d5,First,1.0\n"
                  "0x00A1,0xC3D5,Second,2.0\n");
    ASSERT_EQ(f.parse(), 0);
    FlashCtrVersion got{};
    SDMDevice d = port_with_ids(0x7380, 0xC3D5, 0x00A1);
    // On a match the function returns the caller's output pointer.
    EXPECT_EQ(GetVersionFromFlashCtrFile(&d, &got), &got);
    EXPECT_STREQ(got.Model, "First");

    // The NVRAM's IDs do not take part: only the chip property's do.
    core_trc_calls calls = *core_trc;
    // This hook returns 0x00A1 for every NVRAM variable. If the lookup read the NVRAM, the port
    // below, whose property says 0x00A2, would match the record.
    calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t) -> uint32_t { return 0x00A1; };
    const core_trc_calls *prev = core_trc_install(&calls);
    FlashCtrVersion none{};
    SDMDevice other = port_with_ids(0x7380, 0xC3D5, 0x00A2);
    // The return value is not checked; the output must stay zeroed, with an empty device ID.
    GetVersionFromFlashCtrFile(&other, &none);
    core_trc_install(prev);
    EXPECT_STREQ(none.SubSysDeviceID, "");
    EXPECT_EQ(GetVersionFromFlashCtrFile(nullptr, &none), nullptr);
}

// A file that cannot be opened gives 4, and exactly this line on stdout.
TEST(FlashControlFile, OpenFailureAndOutOfMemory) {
    testsupport::TmpWorkDir dir;
    testing::internal::CaptureStdout();
    EXPECT_EQ(BuildFlashCtrListFromFile(dir.file("missing.properties").c_str()), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open file " + dir.file("missing.properties") + "!\n");

    ControlFile f("0x0001,0xC3D5,A\n0x0002,0xC3D5,B\n");
    // Makes the second allocation fail: parse returns 10, and the record already linked for the
    // first line stays in the list. The value is set back to 0 before records() runs.
    FlashCtrFailAllocAt(2);
    EXPECT_EQ(f.parse(), 10);
    FlashCtrFailAllocAt(0);
    EXPECT_EQ(records().size(), 1u);
}

// 0xEE in out[2] shows that nothing is written past count bytes. The cases show how text becomes
// bytes: each part above 255 becomes 255 ("4.256" gives 255, "300" gives 255), "-1" gives 0,
// letters give 0 while "7x" gives 7, parts past count are dropped, and "..3" skips the empty parts
// so it gives {3, 0}.
TEST(FlashControlFile, FillVersionIsBoundedAndDoesNotWrap) {
    struct Case {
        const char *text;
        uint32_t count;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"4", 2, {4, 0, 0xEE}},         {"4.2", 2, {4, 2, 0xEE}},       {"4.20", 2, {4, 20, 0xEE}},
        {"1.2.3.4", 2, {1, 2, 0xEE}},   {"8.7.2.9", 3, {8, 7, 2}},      {"4.256", 2, {4, 255, 0xEE}},
        {"300.1", 2, {255, 1, 0xEE}},   {"-1.5", 2, {0, 5, 0xEE}},      {"abc.7x", 2, {0, 7, 0xEE}},
        {"", 2, {0, 0, 0xEE}},          {"..3", 2, {3, 0, 0xEE}},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        uint8_t out[3] = {0, 0, 0xEE};
        // With count 3 the third byte is a real output, so it starts at 0 like the others.
        if (c.count == 3) out[2] = 0;
        EXPECT_EQ(FillVersion(text.data(), out, c.count), 0) << c.text;
        EXPECT_EQ(bytes(out, 3), c.want) << c.text;
    }
    // A null text or a null output array gives -1.
    uint8_t out[2];
    EXPECT_EQ(FillVersion(nullptr, out, 2), -1);
    char text[] = "1.2";
    EXPECT_EQ(FillVersion(text, nullptr, 2), -1);
}

// Parts separated by points compare as numbers: 9 < 10, 2 == 02, and 02 < 20. A missing part is
// older, so 8.07 < 8.07.01. Parts that are not numbers compare as text: "a" < "b" < "ab". In "2.x"
// against "10.x" the numeric first part decides.
TEST(FlashControlFile, VersionTextsCompareFieldByField) {
    struct Case {
        const char *a, *b;
        int want;
    };
    const Case cases[] = {
        {"9.00", "10.00", -1}, {"10.00", "9.00", 1},   {"4.02", "4.20", -1},     {"4.2", "4.02", 0},
        {"8.07.02", "8.07.02", 0}, {"8.07", "8.07.01", -1}, {"1.a", "1.b", -1}, {"1.ab", "1.a", 1},
        {"2.x", "10.x", -1},   {"", "", 0},            {"0.100.00", "0.99.99", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(CompareVersionText(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// The adapter's own record.
class AdapterVersions : public testing::Test {
protected:
    // The NVRAM reader gives 0x00B7 for the subsystem device ID variable and 0xC3A1 for every
    // other variable. The family driver's multiboot query fills 3.12.7 only when mb_status() is 0,
    // and returns mb_status() either way. TearDown puts back both previous tables.
    void SetUp() override {
        // Copies the current table so that only get_variable_value differs.
        calls = *core_trc;
        calls.get_variable_value = [](int32_t, const uint8_t *, uint32_t v) -> uint32_t {
            return v == NVRAM_VAR_SUBSYSTEM_DEVICE_ID1 ? 0x00B7 : 0xC3A1;
        };
        prev_trc = core_trc_install(&calls);
        drv = *family_drv;
        drv.GetExistingCNAFlashImageVersions = [](SDMDevice *, MultibootVersions *v) -> int32_t {
            if (mb_status() == 0) {
                v->ExistingMultibootVersionMajor = 3;
                v->ExistingMultibootVersionMinor = 12;
                v->ExistingMultibootVersionSubMinor = 7;
            }
            return mb_status();
        };
        prev_drv = family_drv_install(&drv);
    }
    void TearDown() override {
        core_trc_install(prev_trc);
        family_drv_install(prev_drv);
    }
    // A function-local static, because the captureless lambda above must convert to a plain
    // function pointer and so cannot reach fixture members.
    static int32_t &mb_status() {
        static int32_t s = 0;
        return s;
    }
    // The blanks and tab around " 1.90 " must be trimmed to give BIOS {1, 90}. The firmware text
    // "3.03.27 IPX" is read only for chip type 2; the other types take the binary EFI, FCode and
    // firmware bytes.
    static SDMDevice adapter(uint16_t device_id) {
        SDMDevice d = port_with_ids(device_id, 0x1111, 0x2222);
        std::memcpy(d.DeviceNodeProperty.OptionRomVersion, " 1.90 \t", 7);
        std::memcpy(d.DeviceNodeProperty.FirmwareVersion, "3.03.27 IPX", 11);
        d.DeviceNodeProperty.BIValid = BIVALID_FW | BIVALID_EFI;
        const uint8_t efi[4] = {2, 5, 0, 0}, fcode[4] = {3, 1, 0, 0}, fw[4] = {8, 7, 2, 0};
        std::memcpy(d.DeviceNodeProperty.BIEfiVersion, efi, 4);
        std::memcpy(d.DeviceNodeProperty.BIFCodeVersion, fcode, 4);
        std::memcpy(d.DeviceNodeProperty.BIFwVersion, fw, 4);
        return d;
    }
    core_trc_calls calls{};
    family_drv_calls drv{};
    const core_trc_calls *prev_trc = nullptr;
    const family_drv_calls *prev_drv = nullptr;
};

TEST_F(AdapterVersions, ByChipType) {
    struct Case {
        uint16_t device_id;  // chip types 2, 10, 10 without valid bits, 12, 12 with the query failing, 25
        uint32_t bivalid;
        int32_t mb_status;
        std::vector<int> efi, fcode, risc, mb;
    };
    // Type 2 gets its Risc from the firmware text and no EFI or FCode. Type 10 with BIValid 0
    // loses EFI and firmware but keeps FCode. Only types 12 and 25 fill Multiboot, and a failing
    // query (121) leaves it at zero.
    const Case cases[] = {
        {0x7120, BIVALID_FW | BIVALID_EFI, 0, {0, 0}, {0, 0}, {3, 3, 27}, {0, 0, 0}},
        {0x7250, BIVALID_FW | BIVALID_EFI, 0, {2, 5}, {3, 1}, {8, 7, 2}, {0, 0, 0}},
        {0x7250, 0, 0, {0, 0}, {3, 1}, {0, 0, 0}, {0, 0, 0}},
        {0x7380, BIVALID_FW | BIVALID_EFI, 0, {2, 5}, {3, 1}, {8, 7, 2}, {3, 12, 7}},
        {0x7380, BIVALID_FW | BIVALID_EFI, 121, {2, 5}, {3, 1}, {8, 7, 2}, {0, 0, 0}},
        {0x7530, BIVALID_FW | BIVALID_EFI, 0, {2, 5}, {3, 1}, {8, 7, 2}, {3, 12, 7}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.device_id << " " << c.bivalid << " " << c.mb_status);
        SDMDevice d = adapter(c.device_id);
        d.DeviceNodeProperty.BIValid = c.bivalid;
        mb_status() = c.mb_status;
        FlashCtrVersion v{};
        ASSERT_EQ(BuildFlashCtrListFromHBA(&d, &v), &v);
        // The IDs come from the NVRAM as lower-case, four-digit hex, not from the port's 0x2222
        // and 0x1111.
        EXPECT_STREQ(v.SubSysDeviceID, "0x00b7");  // from the NVRAM, not the chip property
        EXPECT_STREQ(v.SubSysVendorID, "0xc3a1");
        EXPECT_STREQ(v.Model, d.DeviceNodeProperty.Model);
        EXPECT_EQ(bytes(v.BIOS, 2), (std::vector<int>{1, 90}));
        EXPECT_EQ(bytes(v.EFI, 2), c.efi);
        EXPECT_EQ(bytes(v.FCode, 2), c.fcode);
        EXPECT_EQ(bytes(v.Risc, 3), c.risc);
        EXPECT_EQ(bytes(v.Multiboot, 3), c.mb);
    }
    FlashCtrVersion v{};
    EXPECT_EQ(BuildFlashCtrListFromHBA(nullptr, &v), nullptr);
}

// Without the fixture's hook the installed driver's multiboot query fails, so Multiboot stays {0,
// 0, 0}. A null device gives 8.
TEST(FlashControlDefaults, InstalledVersionsFailSoMultibootStaysZero) {
    SDMDevice d = port_with_ids(0x7530, 0xC3D5, 1);
    FlashCtrVersion v{};
    BuildFlashCtrListFromHBA(&d, &v);
    EXPECT_EQ(bytes(v.Multiboot, 3), (std::vector<int>{0, 0, 0}));
    MultibootVersions mb{};
    EXPECT_NE(family_drv->GetExistingCNAFlashImageVersions(&d, &mb), 0);
    EXPECT_EQ(family_drv->GetExistingCNAFlashImageVersions(nullptr, &mb), 8);
}

// The update policy over mode x chip type.
struct V {
    std::vector<int> bios, efi, fcode, risc, mb;
};

// Copies each list into its byte array. Because r{} starts at zero, a short list such as {9, 0}
// leaves the remaining bytes 0, and an empty list leaves the whole field 0.
FlashCtrVersion record(const V &v) {
    FlashCtrVersion r{};
    auto put = [](uint8_t *out, const std::vector<int> &in) {
        for (size_t i = 0; i < in.size(); ++i) out[i] = static_cast<uint8_t>(in[i]);
    };
    put(r.BIOS, v.bios);
    put(r.EFI, v.efi);
    put(r.FCode, v.fcode);
    put(r.Risc, v.risc);
    put(r.Multiboot, v.mb);
    return r;
}

TEST(UpdatePolicy, ModeByChipType) {
    const V base{{2, 10}, {3, 0}, {4, 1}, {8, 7, 2}, {1, 2, 3}};
    // Each variant is base with one change applied; for example, biosOlder differs from base only
    // in BIOS {1, 90} against {2, 10}.
    auto with = [&](auto change) {
        V v = base;
        change(v);
        return v;
    };
    const V biosOlder = with([](V &v) { v.bios = {1, 90}; });
    const V biosNewer = with([](V &v) { v.bios = {3, 0}; });
    const V efiOlder = with([](V &v) { v.efi = {2, 99}; });
    const V efiNewer = with([](V &v) { v.efi = {3, 1}; });
    const V fcodeOlder = with([](V &v) { v.fcode = {4, 0}; });
    const V fwOlder = with([](V &v) { v.risc = {8, 7, 1}; });
    const V fwNewer = with([](V &v) { v.risc = {8, 7, 3}; });
    const V mbOlder = with([](V &v) { v.mb = {1, 2, 2}; });
    const V mbNewer = with([](V &v) { v.mb = {1, 3, 0}; });
    const V biosNewerEfiNewer = with([](V &v) { v.bios = {3, 0}; v.efi = {3, 1}; });

    struct Case {
        const char *what;
        int32_t mode;
        uint16_t device_id;
        V adapter;
        int want;
    };
    const uint16_t T2 = 0x7120, T10 = 0x7250, T11 = 0x7251, T12 = 0x7380, T14 = 0x8100, T25 = 0x7530;
    // The expected value 1 means the adapter is updated. Write mode always updates. Default mode
    // updates when an item of that chip type is older: BIOS for types 2 and 14; EFI, FCode or
    // firmware for type 10; multiboot for types 12 and 25, but not for 11. Modes 7 and -1 give 0.
    const Case cases[] = {
        {"write: always", FLASH_MODE_WRITE, T10, base, 1},
        {"write: newer too", FLASH_MODE_WRITE, T25, mbNewer, 1},
        {"default 2: equal", FLASH_MODE_DEFAULT, T2, base, 0},
        {"default 2: BIOS older", FLASH_MODE_DEFAULT, T2, biosOlder, 1},
        {"default 14: BIOS older", FLASH_MODE_DEFAULT, T14, biosOlder, 1},
        {"default 10: equal", FLASH_MODE_DEFAULT, T10, base, 0},
        {"default 10: EFI older", FLASH_MODE_DEFAULT, T10, efiOlder, 1},
        {"default 10: FCode older", FLASH_MODE_DEFAULT, T10, fcodeOlder, 1},
        {"default 10: firmware older", FLASH_MODE_DEFAULT, T10, fwOlder, 1},
        {"default 10: BIOS newer stops nothing", FLASH_MODE_DEFAULT, T10, with([](V &v) { v.bios = {3, 0}; v.risc = {8, 7, 1}; }), 1},
        {"default 12: only the multiboot older", FLASH_MODE_DEFAULT, T12, mbOlder, 1},
        {"default 11: only the multiboot older", FLASH_MODE_DEFAULT, T11, mbOlder, 0},
        {"default 25: multiboot older", FLASH_MODE_DEFAULT, T25, mbOlder, 1},
        {"default 25: BIOS older, multiboot equal", FLASH_MODE_DEFAULT, T25, biosOlder, 0},
        {"rewrite 10: BIOS newer, EFI equal", FLASH_MODE_REWRITE, T10, biosNewer, 1},
        {"rewrite 10: all newer", FLASH_MODE_REWRITE, T10, with([](V &v) { v.bios = {3, 0}; v.efi = {3, 1}; v.fcode = {5, 0}; v.risc = {8, 7, 3}; }), 0},
        {"rewrite 10: only firmware equal", FLASH_MODE_REWRITE, T10, with([](V &v) { v.bios = {3, 0}; v.efi = {3, 1}; v.fcode = {5, 0}; }), 1},
        {"rewrite 2: equal", FLASH_MODE_REWRITE, T2, base, 1},
        {"rewrite 25: multiboot newer", FLASH_MODE_REWRITE, T25, mbNewer, 0},
        {"rewrite 25: multiboot equal", FLASH_MODE_REWRITE, T25, base, 1},
        {"downgrade 10: all equal (EFI A <= F)", FLASH_MODE_DOWNGRADE, T10, base, 1},
        {"downgrade 10: EFI newer, rest equal", FLASH_MODE_DOWNGRADE, T10, efiNewer, 0},
        {"downgrade 10: BIOS differs", FLASH_MODE_DOWNGRADE, T10, biosNewerEfiNewer, 1},
        {"downgrade 10: EFI newer, firmware differs", FLASH_MODE_DOWNGRADE, T10, with([](V &v) { v.efi = {3, 1}; v.risc = {8, 7, 3}; }), 1},
        {"downgrade 2: equal", FLASH_MODE_DOWNGRADE, T2, base, 0},
        {"downgrade 2: BIOS newer", FLASH_MODE_DOWNGRADE, T2, biosNewer, 1},
        {"downgrade 25: multiboot newer", FLASH_MODE_DOWNGRADE, T25, mbNewer, 1},
        {"unknown mode", 7, T10, biosOlder, 0},
        {"unknown mode 25", -1, T25, mbOlder, 0},
    };
    const FlashCtrVersion file = record(base);
    // g_iFlashMode is global; it is put back afterwards so later tests see the value they started
    // with.
    const int32_t saved = g_iFlashMode;
    for (const Case &c : cases) {
        g_iFlashMode = c.mode;
        SDMDevice d = port_with_ids(c.device_id, 0xC3D5, 1);
        // The adapter's record goes second and the file's record third, against the same file
        // record each time.
        const FlashCtrVersion hba = record(c.adapter);
        EXPECT_EQ(GetFlashUpdatePolicy(&d, &hba, &file), c.want) << c.what;
    }
    g_iFlashMode = saved;
}

// Versions compare as numbers: 9.00 is older than 10.00 and firmware 9.x older
// than 10.x, so the adapter is updated.
TEST(UpdatePolicy, TwoDigitMajorsAreNewer) {
    struct Case {
        uint16_t device_id;
        V adapter, file;
    };
    const Case cases[] = {
        {0x7120, {{9, 0}, {}, {}, {}, {}}, {{10, 0}, {}, {}, {}, {}}},
        {0x7250, {{}, {}, {}, {9, 9, 9}, {}}, {{}, {}, {}, {10, 0, 0}, {}}},
        {0x7530, {{}, {}, {}, {}, {9, 99, 99}}, {{}, {}, {}, {}, {100, 0, 0}}},
    };
    const int32_t saved = g_iFlashMode;
    g_iFlashMode = FLASH_MODE_DEFAULT;
    for (const Case &c : cases) {
        SDMDevice d = port_with_ids(c.device_id, 0xC3D5, 1);
        const FlashCtrVersion hba = record(c.adapter), file = record(c.file);
        EXPECT_EQ(GetFlashUpdatePolicy(&d, &hba, &file), 1) << std::hex << c.device_id;
        // Swapping the adapter and file records gives 0. This shows that an update is chosen only
        // when the adapter's version is the older one.
        EXPECT_EQ(GetFlashUpdatePolicy(&d, &file, &hba), 0) << std::hex << c.device_id;
    }
    g_iFlashMode = saved;
}

}  // namespace
