// The flash memo block, the flash descriptor table repair and the small
// readers beside them: rebuilds of a region image on the virtual clock, and
// the region jobs over adapters of the adapter database behind the simulated
// ioctl driver.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/image/flt.h"
#include "common/src/shell/regionio.h"
#include "common/src/shell/strutil.h"
#include "engine_fixture.h"
#include "tests/src/engine_test.h"
#include "sim/imgbuild_fdt.h"
#include "sim/imgbuild_parts.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::Fault;

constexpr const char *kTrc24 = "0000:03:00.0";   // jgxx: memo 0x89, descriptor table region 0x1A
constexpr const char *kTrc24b = "0000:04:00.0";  // the same, its region 0x1A asking for activation
constexpr const char *kTrc25 = "0000:05:00.0";   // jhxx: memo 0xDF
constexpr const char *kTrc12 = "0000:06:00.0";   // jfxx: no memo block
constexpr const char *kTrc24c = "0000:09:00.0";  // the same, its region 0x1A too short for the table
constexpr const char *kTrc27 = "0000:0a:00.0";   // jkxx: memo 0xDF, set 2's memo 0x124, status records
constexpr const char *kTrc27n = "0000:0b:00.0";  // the same without status records
constexpr uint32_t kMemoAt = 0x100000;
constexpr uint32_t kMemo2At = 0x110000;
constexpr uint32_t kStatusAt = 0x200000;  // 149, 150, 293, 294, one sector each

uint32_t le32(const Bytes &b, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 5 + seed);
    return b;
}

// A kept memo block: "FMBS", `words`, `version`, `acl`, a good sum over 48 bytes.
Bytes memo_block(size_t region, uint32_t words = 12, uint32_t version = 3, uint8_t acl = 0xFF, bool good_sum = true) {
    Bytes b = pattern(region, 0x11);
    std::memcpy(b.data(), "FMBS", 4);
    std::memcpy(b.data() + 4, &words, 4);
    std::memcpy(b.data() + 8, &version, 4);
    b[43] = acl;
    uint32_t zero = 0;
    std::memcpy(b.data() + 12, &zero, 4);
    uint32_t sum = 0;
    for (size_t i = 0; i < 48; i += 4) sum += le32(b, i);
    uint32_t fix = 0u - sum + (good_sum ? 0 : 1);
    std::memcpy(b.data() + 12, &fix, 4);
    return b;
}

// The descriptor table of a Winbond part (or another), with erase codes `erase`.
Bytes descriptor(bool winbond, uint8_t erase, uint8_t alt) {
    dvsim::FlashDescriptor d;
    d.man_id = winbond ? 0x00EF : 0x00C2;
    d.id = winbond ? 0x4018 : 0x2016;
    d.erase_cmd = erase;
    d.alt_erase_cmd = alt;
    return dvsim::build_flash_descriptor(d);
}


dvsim::Adapter board(const char *pci, int host, uint16_t device, std::vector<dvsim::FlashRegion> regions) {
    return sweep::engine_board("FLT", pci, host, device, std::move(regions));
}

dvsim::Fleet fleet() {
    dvsim::Fleet fl;
    fl.adapters = {board(kTrc24, 5, 0x7460, {{0x1A, 0, 0x400000, 0}, {0x89, kMemoAt, 0x10000, 0}}),
                   board(kTrc24b, 6, 0x7460, {{0x1A, 0, 0x400000, 2}}),
                   board(kTrc25, 7, 0x7520, {{0xDF, kMemoAt, 0x10000, 0}}),
                   board(kTrc12, 8, 0x7380, {{0x89, kMemoAt, 0x10000, 0}}),
                   board(kTrc24c, 9, 0x7460, {{0x1A, 0, 0x100000, 0}}),
                   board(kTrc27, 10, 0x7800,
                           {{0xDF, kMemoAt, 0x10000, 0},
                            {0x124, kMemo2At, 0x10000, 0},
                            {149, kStatusAt, 0x10000, 0},
                            {150, kStatusAt + 0x10000, 0x10000, 0},
                            {293, kStatusAt + 0x20000, 0x10000, 0},
                            {294, kStatusAt + 0x30000, 0x10000, 0}}),
                   board(kTrc27n, 11, 0x7800, {{0xDF, kMemoAt, 0x10000, 0}, {0x124, kMemo2At, 0x10000, 0}})};
    return fl;
}

// The real region calls, but a write that succeeds answers "flashed but not activated".
SD_UINT32 write_not_activated(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize,
                              SD_UINT32 Region) {
    SD_UINT32 st = SDUpdateOptionRomEx2(Device, DisableReset, pBuffer, BufferSize, Region);
    return st == 0 ? REGION_API_NOT_ACTIVATED : st;
}
const region_api_calls kNotActivated = {SDUpdateOptionRomEx, write_not_activated, SDGetOptionRomLayout,
                                        SDOnlineActivateFlashUpdate};

class Flt : public EngineTest<fleet> {};

MultibootVersions versions(uint16_t table_version) {
    MultibootVersions v{};
    v.NewMultibootVersionMajor = 11;
    v.NewMultibootVersionMinor = 2;
    v.NewMultibootVersionSubMinor = 3;
    v.NewFFVersionMajor = 1;
    v.NewFFVersionMinor = 2;
    v.NewFFVrsionSubBuild = 3;
    v.NewFFVrsionBuild = 4;
    v.ImageBuildYear = 2023;
    v.ImageBuildMonth = 3;
    v.ImageBuildDay = 5;
    v.ActivationCompatibilityLevel = 9;
    v.IltTableVersion = table_version;
    return v;
}

// The rebuild of a region image: a fresh block in an erased region or the
// kept block with its level rules; the clock's time; a block that sums to 0.
TEST_F(Flt, MemoBlockRebuild) {
    struct Case {
        const char *what;
        Bytes region;
        uint16_t table_version;
        bool with_versions;
        bool fresh;
        uint32_t version;
        uint8_t acl;
    };
    const Case cases[] = {
        {"no block, table version 4", pattern(256, 3), 4, true, true, 3, 0xFF},
        {"no block, table version 5", pattern(256, 3), 5, true, true, 4, 9},
        {"kept block, version 3, no level", memo_block(256), 4, true, false, 3, 0xFF},
        {"kept block, version 3, table version 5", memo_block(256), 5, true, false, 4, 9},
        {"kept block, version 4", memo_block(256, 12, 4, 0xFF), 4, true, false, 4, 9},
        {"kept block with a level", memo_block(256, 12, 3, 7), 4, true, false, 3, 9},
        {"kept block with a wrong sum", memo_block(256, 12, 3, 0xFF, false), 4, true, false, 3, 0xFF},
        {"kept block whose length reaches past the region", memo_block(256, 65), 4, true, true, 3, 0xFF},
        // A length short of the block leaves its checksum out of the sum.
        {"kept block of length 0", memo_block(256, 0), 4, true, true, 3, 0xFF},
        {"kept block of length 3", memo_block(256, 3), 4, true, true, 3, 0xFF},
        {"kept block of length 11", memo_block(256, 11, 3, 7), 5, true, true, 4, 9},
        {"no versions", memo_block(256), 5, false, false, 3, 0xFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = c.region;
        const MultibootVersions v = versions(c.table_version);
        ASSERT_EQ(UpdateFlashMemoBlockData(dev(kTrc24), b, c.with_versions ? &v : nullptr), 0);
        EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "FMBS");
        EXPECT_EQ(le32(b, 4), 12u);
        EXPECT_EQ(le32(b, 8), c.version);
        EXPECT_EQ(b[43], c.acl);
        if (c.with_versions) {
            EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 20), (Bytes{1, 2, 3, 4}));
            EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 23), (Bytes{11, 2, 3}));
            EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 32), "20230305");
        }
        if (c.fresh) {
            EXPECT_EQ(b[23], 0xFF) << "the build byte is not written";
        }
        EXPECT_EQ(std::string(b.begin() + 32, b.begin() + 36), "KZFL");
        // The virtual clock's time (its local time is UTC); the fleet's start
        // has moved it on from 2024-01-15 10:00:00 by a few virtual waits.
        const std::time_t now = engine->sim().now();
        std::tm t{};
        gmtime_r(&now, &t);
        EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 43),
                  (Bytes{0xE8, 0x07, 1, 15, uint8_t(t.tm_hour), uint8_t(t.tm_min), uint8_t(t.tm_sec)}));
        EXPECT_EQ(Bytes(b.begin() + 44, b.begin() + 48), (Bytes{2, 4, 0, 3}));
        EXPECT_EQ(VerifyChecksum32Bit(b.data(), static_cast<uint32_t>(b.size()), 12), 0);
        if (c.fresh) {
            EXPECT_EQ(Bytes(b.begin() + 48, b.end()), Bytes(b.size() - 48, 0xFF));
        } else {
            EXPECT_EQ(Bytes(b.begin() + 48, b.end()), Bytes(c.region.begin() + 48, c.region.end()));
        }
    }
    Bytes none;
    EXPECT_EQ(UpdateFlashMemoBlockData(dev(kTrc24), none, nullptr), 115);
    Bytes some(64);
    EXPECT_EQ(UpdateFlashMemoBlockData(nullptr, some, nullptr), -1);
}

// The region job: its console line, the region by TRC type, a write that
// fails or reads back wrong leaving the region as it was.
TEST_F(Flt, MemoBlockRegion) {
    struct Case {
        const char *what;
        const char *pci;
        std::vector<std::pair<const char *, Fault>> faults;
        int32_t rc;
        const char *verdict;
        bool written;
    };
    const Case cases[] = {
        {"type 24: region 0x89", kTrc24, {}, 0, "Success", true},
        {"type 25: region 0xDF", kTrc25, {}, 0, "Success", true},
        {"write refused", kTrc24, {{"optrom.write", Fault::refuse(1)}}, 526, "Failed", false},
        {"every read after the first three changed", kTrc24, {{"optrom.read", Fault::corrupt_read(0x30, 0x01).after(3)}},
         526, "Failed", false},
        {"region unreadable", kTrc24, {{"optrom.read", Fault::refuse(30)}}, 526, "Failed", false},
        {"type 12: no region 0xDF", kTrc12, {}, 526, "Failed", false},
    };
    const MultibootVersions v = versions(5);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes before = memo_block(0x10000);
        flash(c.pci).place(kMemoAt, before);
        for (const auto &[key, f] : c.faults) engine->sim().faults().add(key, f);
        sweep::Outcome o = sweep::console_outcome([&] { return UpdateFlashMemoBlockRegion(dev(c.pci), &v); },
                                                  [](int32_t rc) { return rc == 0; });
        EXPECT_EQ(int32_t(o.status), c.rc);
        EXPECT_NE(o.console.find(std::string("Updating Adapter Flash Memo Block... ") ), std::string::npos);
        EXPECT_NE(o.console.find(c.verdict), std::string::npos) << o.console;
        const Bytes now = flash(c.pci).read(kMemoAt, 0x10000);
        EXPECT_EQ(now != before, c.written);
        engine->sim().faults().clear();
    }
    // A write the adapter takes without activating it counts as written.
    EXPECT_EQ(UpdateFlashMemoBlockRegion(nullptr, &v), 8);
}

TEST_F(Flt, MemoBlockRead) {
    flash(kTrc24).place(kMemoAt, memo_block(0x10000));
    SFlashMemoBlock m{};
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc24), &m), 0);
    EXPECT_EQ(std::memcmp(m.signature, "FMBS", 4), 0);
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc24), nullptr), 115);
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc12), &m), 7);
    EXPECT_EQ(GetAdapterFlashMemoBlock(nullptr, &m), 8);
    flash(kTrc25).place(kMemoAt, pattern(0x10000, 1));
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc25), &m), 35);
    engine->sim().faults().add("optrom.read", Fault::refuse(31));
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc24), &m), 36) << "the size query's test read";
}

// Type 27 reads set 2's memo region 0x124 only when the active set is known and
// is not set 1; an unknown set reads 0xDF.
TEST_F(Flt, MemoBlockReadOfTheActiveSet) {
    auto status = [](uint8_t mask, uint16_t generation, uint32_t signature) {
        dvsim::ImageStatus st;
        st.mask = mask;
        st.generation = generation;
        st.signature = signature;
        Bytes b = dvsim::build_image_status(st);
        b.resize(0x10000, 0xFF);
        return b;
    };
    // Each memo region's block told apart by its FFV major.
    auto memo = [](uint8_t ffv_major) {
        Bytes b = memo_block(0x10000);
        b[16] = ffv_major;
        return b;
    };
    constexpr uint32_t kGlobal = 0xFACEFADF, kAux = 0xFACEFAED;
    struct Case {
        const char *what;
        const char *pci;
        uint8_t primary_mask, secondary_mask;
        uint16_t primary_gen, secondary_gen;
        uint8_t ffv_major;  // 1: region 0xDF, 2: region 0x124
    };
    const Case cases[] = {
        {"set 1 in force", kTrc27, 1, 0, 1, 1, 1},
        {"set 2 in force", kTrc27, 0, 1, 1, 1, 2},
        {"equal masks, set 2 newer", kTrc27, 1, 1, 1, 2, 2},
        {"equal masks, set 1 newer", kTrc27, 1, 1, 3, 2, 1},
        {"active set unknown", kTrc27n, 0, 1, 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pci == kTrc27) {
            flash(c.pci).place(kStatusAt, status(c.primary_mask, c.primary_gen, kGlobal));
            flash(c.pci).place(kStatusAt + 0x10000, status(c.secondary_mask, c.secondary_gen, kGlobal));
            flash(c.pci).place(kStatusAt + 0x20000, status(1, 1, kAux));
            flash(c.pci).place(kStatusAt + 0x30000, status(0, 1, kAux));
        }
        flash(c.pci).place(kMemoAt, memo(1));
        flash(c.pci).place(kMemo2At, memo(2));
        SFlashMemoBlock m{};
        ASSERT_EQ(GetAdapterFlashMemoBlock(dev(c.pci), &m), 0);
        EXPECT_EQ(m.ffv_ver.major, c.ffv_major);
    }
    // Set 2's region without a block: 35, though region 0xDF holds one.
    flash(kTrc27).place(kStatusAt, status(0, 1, kGlobal));
    flash(kTrc27).place(kStatusAt + 0x10000, status(1, 1, kGlobal));
    flash(kTrc27).place(kMemo2At, pattern(0x10000, 7));
    SFlashMemoBlock m{};
    EXPECT_EQ(GetAdapterFlashMemoBlock(dev(kTrc27), &m), 35);
}

// "/fdt" on a type 24 adapter whose region 0x1A spans the flash, the table at
// 0x3F0000: another part is left silently, a right table is reported, a wrong
// one repaired with a table that sums to 0, a refused write reported.
TEST_F(Flt, DescriptorTableRepair) {
    const std::string head24 = std::string("HBA ") + std::to_string(dev(kTrc24)->DeviceNumber) + " (" +
                               dev(kTrc24)->DeviceNodeProperty.Model + "): ";
    const std::string head24b = std::string("HBA ") + std::to_string(dev(kTrc24b)->DeviceNumber) + " (" +
                                dev(kTrc24b)->DeviceNodeProperty.Model + "): ";
    struct Case {
        const char *what;
        const char *pci;
        Bytes table;
        std::vector<std::pair<const char *, Fault>> faults;
        int32_t rc;
        std::string console;
        bool repaired;
    };
    const Case cases[] = {
        {"another part", kTrc24, descriptor(false, 0x20, 0xD8), {}, 0, "", false},
        {"erase codes right", kTrc24, descriptor(true, 0xD8, 0x20), {}, 430, head24 + "FDT Erase code OK\n", false},
        {"erase codes wrong", kTrc24, descriptor(true, 0x20, 0xD8), {}, 0,
         head24 + " Updating FDT erase code and patching checksum...\nSuccess.\n", true},
        {"repaired, activation pending", kTrc24b, descriptor(true, 0x20, 0xD8), {}, 201, head24b + " Updating FDT erase code and patching checksum...\nSuccess (Reboot required).\n", true},
        {"write refused", kTrc24, descriptor(true, 0x20, 0xD8), {{"optrom.write", Fault::refuse(1)}}, 34,
         head24 + " Updating FDT erase code and patching checksum...\n" + head24 +
             "Unable to update flash descriptor table!\n",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        flash(c.pci).place(0x3F0000, c.table);
        const Bytes before = flash(c.pci).snapshot();
        flash(c.pci).clear_logs();
        for (const auto &[key, f] : c.faults) engine->sim().faults().add(key, f);
        // The adapter takes the table and holds its activation back: an answer
        // the simulated driver gives only with the reset not held back.
        if (c.rc == 201) region_api_install(&kNotActivated);
        sweep::Outcome o = sweep::console_outcome([&] { return ModifyFlashDescriptorTableAdapter(dev(c.pci)); },
                                                  [](int32_t) { return true; });
        region_api_install(nullptr);
        EXPECT_EQ(int32_t(o.status), c.rc);
        EXPECT_EQ(o.console, c.console);
        const Bytes after = flash(c.pci).snapshot();
        if (!c.repaired) {
            EXPECT_EQ(after, before);
            if (c.rc != 34) {
                EXPECT_TRUE(flash(c.pci).writes().empty());
            }
            continue;
        }
        Bytes t(after.begin() + 0x3F0000, after.begin() + 0x3F0080);
        EXPECT_EQ(t[0x21], 0xD8);
        EXPECT_EQ(t[0x22], 0x20);
        uint16_t sum = 0;
        for (size_t i = 0; i < t.size(); i += 2) sum = static_cast<uint16_t>(sum + (t[i] | t[i + 1] << 8));
        EXPECT_EQ(sum, 0) << "the table's words sum to 0";
        for (size_t i = 0; i < after.size(); ++i) {
            if (i != 0x3F0008 && i != 0x3F0009 && i != 0x3F0021 && i != 0x3F0022) {
                ASSERT_EQ(after[i], before[i]) << i;
            }
        }
        engine->sim().faults().clear();
    }
    // A region 0x1A that ends before the table is refused unread.
    flash(kTrc24c).clear_logs();
    sweep::Outcome o = sweep::console_outcome([&] { return ModifyFlashDescriptorTableAdapter(dev(kTrc24c)); },
                                              [](int32_t) { return true; });
    EXPECT_EQ(o.status, 34u);
    EXPECT_EQ(o.console, "Unable to get flash descriptor table region size of HBA instance " +
                             std::to_string(dev(kTrc24c)->DeviceNumber) + " " + dev(kTrc24c)->DeviceNodeProperty.Model +
                             "\n");
    EXPECT_TRUE(flash(kTrc24c).writes().empty());
    EXPECT_EQ(ModifyFlashDescriptorTableAdapter(dev(kTrc25)), 0) << "another chip type";
    EXPECT_EQ(ModifyFlashDescriptorTableAdapter(nullptr), 0);
}

// The small readers: checksum words, the layout table's version, firmware
// attributes; and the routines no operation reaches.
TEST(FltReaders, ChecksumsVersionsAttributes) {
    Bytes w(16, 0);
    uint32_t v1 = 5, v2 = 0u - 5;
    std::memcpy(w.data(), &v1, 4);
    std::memcpy(w.data() + 8, &v2, 4);
    EXPECT_EQ(VerifyChecksum32Bit(w.data(), 16, 4), 0);
    EXPECT_EQ(VerifyChecksum32Bit(w.data(), 16, 1), 25);
    EXPECT_EQ(VerifyChecksum32Bit(w.data(), 16, 0), 29);
    EXPECT_EQ(VerifyChecksum32Bit(w.data(), 15, 4), 29);
    EXPECT_EQ(VerifyChecksum32Bit(nullptr, 16, 4), 40);

    dvsim::FlashLayoutTable t;
    t.version = 3;
    t.entries = {{0x1A, 0, 0, 0x1000}, {0x89, 0, 0x1000, 0x1000}};
    Bytes flt = dvsim::build_flash_layout_table(t);
    EXPECT_EQ(GetFlashLayoutVersion(flt), 3);
    EXPECT_EQ(GetFlashLayoutVersion({}), 0);

    // Big-endian words: attribute at 28, supported at 32, attributeEx at 36.
    Bytes fw(120, 0);
    auto be = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) fw[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    be(28, 0x11223344);
    be(32, 0x40);
    be(36, 0x55667788);
    uint64_t attrs = 7;
    EXPECT_EQ(GetFirmwareAttribute(fw, 0x80, &attrs), 0);
    EXPECT_EQ(attrs, 7u) << "another chip's firmware";
    EXPECT_EQ(GetFirmwareAttribute(fw, 0x40, &attrs), 0);
    EXPECT_EQ(attrs, 0x5566778811223344u);
    EXPECT_EQ(GetFirmwareAttribute({}, 0x40, &attrs), 520);

    EXPECT_EQ(isCorrectFlashMemoBlockSignature(memo_block(64)), 1);
    EXPECT_EQ(isCorrectFlashMemoBlockSignature(Bytes{'F', 'M', 'B'}), 0);
}

TEST(FltReaders, RoutinesNoOperationReaches) {
    dvsim::FlashLayoutTable t;
    t.entries = {{0x1A, 0, 0, 0x1000}, {0x89, 7, 0x1000, 0x2000}};
    Bytes flt = dvsim::build_flash_layout_table(t);
    auto e = GetFlashLayoutEntryByRegionCode(flt, 0x89);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size, 0x2000u);
    EXPECT_FALSE(GetFlashLayoutEntryByRegionCode(flt, 0x55));
    EXPECT_FALSE(GetFlashLayoutEntryByRegionCode({}, 0x89));
    EXPECT_EQ(ValidateFlashLayout(flt), 0);
    EXPECT_EQ(ValidateFlashLayout({}), 1);
    EXPECT_EQ(ValidateFlashLayout2({}), 1);
    char m[8];
    EXPECT_STREQ(GetAbbreviationNameOfMonth(9, m, sizeof m), "Sept.");
    EXPECT_STREQ(GetAbbreviationNameOfMonth(0x105, m, sizeof m), "May");
    EXPECT_STREQ(GetAbbreviationNameOfMonth(13, m, sizeof m), "");
    EXPECT_EQ(GetAbbreviationNameOfMonth(1, nullptr, 8), nullptr);
}

}  // namespace
