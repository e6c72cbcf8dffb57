// Image-set status, update capability and the installed component versions of
// Gresk boards over the simulated driver; the version comparisons as tables.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_device.h"
#include "common/core/core_imgstatus.h"
#include "common/src/drivers/greskonline.h"
#include "common/src/drivers/imageset.h"
#include "common/src/image/compversions.h"
#include "common/src/shell/regionio.h"
#include "engine_fixture.h"
#include "gresk_fleet.h"

namespace {

using dvsim::Fault;
using gresk::Bytes;

// A suite-wide fixture. One engine fleet is built in SetUpTestSuite and deleted in
// TearDownTestSuite. Before each test, both boards are laid again with set 1 in force, so a case
// that lays set 2 or places records cannot leak into the next test.
class GreskBoards : public testing::Test {
protected:
    // sim() and dev() dereference this static pointer, so they are only usable between
    // SetUpTestSuite and TearDownTestSuite.
    static void SetUpTestSuite() { engine = new sweep::EngineFleet(gresk::fleet()); }
    static void TearDownTestSuite() {
        delete engine;
        engine = nullptr;
    }
    void SetUp() override {
        // Both boards are laid with set 1, and all six active regions are reported as 1. A test
        // that lays set 2 must also call set_active_regions, as the component-version test does,
        // or the bsg side and the flash disagree.
        gresk::lay(sim(), gresk::kBsg, 1);
        gresk::lay(sim(), gresk::kPlain, 1);
        engine->bsg()->set_active_regions({1, 1, 1, 1, 1, 1});
    }
    void TearDown() override {
        // This clears a fault left by a test that ended early, for example through a failed ASSERT
        // before its own clear.
        sim().faults().clear();
    }
    static dvsim::Sim &sim() { return engine->sim(); }
    static SDMDevice *dev(const char *pci) { return engine->device(pci); }
    static sweep::EngineFleet *engine;
};
sweep::EngineFleet *GreskBoards::engine = nullptr;

TEST_F(GreskBoards, ImageStatusRecords) {
    // Each case gives the region passed in, an optional record placed at that region's start, an
    // optional fault key, the expected return and the expected outputs.
    struct Case {
        const char *what;
        uint32_t region;
        Bytes record;      // placed in the region first (empty: as laid)
        const char *fault; // a read fault
        int32_t rc;
        uint32_t mask, generation; // outputs start at 7, 7
    };
    const Case cases[] = {
        {"active primary", 0x95, {}, nullptr, 0, 1, 2},
        {"inactive secondary: outputs untouched", 0x96, {}, nullptr, 0, 7, 7},
        {"not a status region: no read", 0x01, {}, nullptr, 36, 7, 7},
        {"the other family's signature", 0x96, gresk::status_record(true, 3, 0xFACEFADE), nullptr, 35, 7, 7},
        {"bad checksum", 0x95, [] {
             // The record gets a bad checksum while carrying the signature that the aux-as-global
             // case places. So the refusal here comes from the checksum, not from the signature.
             dvsim::ImageStatus s;
             s.signature = 0xFACEFADF;
             s.bad_checksum = true;
             return dvsim::build_image_status(s);
         }(), nullptr, 35, 7, 7},
        {"aux record by its own signature", 0x125, {}, nullptr, 0, 1, 1},
        {"aux record signed as a global one", 0x126, gresk::status_record(true, 9, 0xFACEFADF), nullptr, 35, 7, 7},
        {"unreadable", 0x95, {}, "optrom.read", -1, 7, 7},
    };
    // The plain board is laid again on every pass, so a record placed by an earlier case does not
    // remain for a later one.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gresk::lay(sim(), gresk::kPlain, 1);
        if (!c.record.empty()) sim().flash(gresk::kPlain).place(gresk::start_of(sim(), gresk::kPlain, c.region), c.record);
        if (c.fault) sim().faults().add(c.fault, Fault::refuse());
        // The log is cleared after the record is placed, so the reads checked below are only the
        // call's own.
        sim().flash(gresk::kPlain).clear_logs();
        // Both outputs start at 7. A case that expects 7, 7 therefore shows that the call left
        // them unwritten, even when it returned 0 for the inactive secondary.
        uint32_t mask = 7, generation = 7;
        EXPECT_EQ(GetAdapterFlashActiveRegionInfo(dev(gresk::kPlain), c.region, &mask, &generation), c.rc);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(generation, c.generation);
        // A region code that is not a status region is refused with 36 before any flash read is
        // made.
        if (c.rc == 36) {
            EXPECT_TRUE(sim().flash(gresk::kPlain).reads().empty());
        }
        sim().faults().clear();
    }
    // A null device returns 8 before either of the null output pointers is touched.
    EXPECT_EQ(GetAdapterFlashActiveRegionInfo(nullptr, 0x95, nullptr, nullptr), 8);
}

// The API's capability answers, scripted where the real API cannot give them.
uint32_t g_capsStatus = 0;
uint64_t g_capsValue = 0;
// This replaces the get_update_caps entry of a copied call table. It writes g_capsValue through
// the output pointer and returns g_capsStatus, so each case sets both the value and the status the
// driver sees.
SD_UINT32 scripted_caps(int, SD_UINT32, SD_PUINT64 p) {
    *p = g_capsValue;
    return g_capsStatus;
}

TEST_F(GreskBoards, CapabilityAndLayoutVersion) {
    // The virtual port is found by its parsed WWN. The ASSERT stops the test before a case passes
    // a null device by accident.
    SDMDevice *vport = FindSDMAPIAdapterByWWPN(dvsim::parse_wwn(gresk::kVport).data());
    ASSERT_NE(vport, nullptr);
    struct Case {
        const char *what;
        SDMDevice *d;
        bool scripted;
        uint32_t status;
        uint64_t value;
        int32_t rc;
        uint32_t stored;
    };
    // Success requires status 0 and a value of exactly 2, 4 or 8. The values 0, 1, 6 and 16 are
    // refused with 1203, and so is a nonzero status, yet caps still receives the scripted value.
    // Unscripted, the bsg board reports 4, and the virtual port is refused with 0 stored.
    const Case cases[] = {
        {"the driver offers the online update", dev(gresk::kBsg), false, 0, 0, 0, 4},
        {"a virtual port: refused, 0 stored", vport, false, 0, 0, 1203, 0},
        {"2", dev(gresk::kBsg), true, 0, 2, 0, 2},
        {"4", dev(gresk::kBsg), true, 0, 4, 0, 4},
        {"8", dev(gresk::kBsg), true, 0, 8, 0, 8},
        {"none", dev(gresk::kBsg), true, 0, 0, 1203, 0},
        {"1", dev(gresk::kBsg), true, 0, 1, 1203, 1},
        {"2 and 4 at once", dev(gresk::kBsg), true, 0, 6, 1203, 6},
        {"16", dev(gresk::kBsg), true, 0, 16, 1203, 16},
        {"refused, the value stored all the same", dev(gresk::kBsg), true, 0x20000066, 4, 1203, 4},
    };
    // The installed table is copied and only get_update_caps is replaced, so every other region
    // call stays the real one.
    region_api_calls scripted = *region_api;
    scripted.get_update_caps = scripted_caps;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_capsStatus = c.status, g_capsValue = c.value;
        region_api_install(c.scripted ? &scripted : nullptr);
        // caps starts at 99 so that a call which writes nothing is visible.
        uint32_t caps = 99;
        EXPECT_EQ(CheckFlashUpdateCapabilities(c.d, &caps), c.rc);
        EXPECT_EQ(caps, c.stored);
        region_api_install(nullptr);
    }
    uint32_t caps = 99;
    // A null device returns 8 and leaves caps at 99. Compare the refused cases above, which still
    // store a value.
    EXPECT_EQ(CheckFlashUpdateCapabilities(nullptr, &caps), 8);
    EXPECT_EQ(caps, 99u);

    EXPECT_EQ(GetAdapterFlashLayoutVersion(dev(gresk::kPlain)), 1);
    // This fault is not cleared here. It also covers the null-device call below, and TearDown
    // removes it.
    sim().faults().add("optrom.read", Fault::refuse());
    EXPECT_EQ(GetAdapterFlashLayoutVersion(dev(gresk::kPlain)), 0);
    EXPECT_EQ(GetAdapterFlashLayoutVersion(nullptr), 0);
}

TEST(ImageSetCodes, SequencesAndMaps) {
    // The vectors start filled with 9, so zeroed entries are visible. With a count of 2, set 1
    // gives 0x95 then 0x96 and set 2 gives the reverse. Every entry past the count becomes 0.
    std::vector<uint32_t> seq(4, 9);
    InitImageStatusFlashUpdateSequence(seq, 2, 1);
    EXPECT_EQ(seq, (std::vector<uint32_t>{0x95, 0x96, 0, 0}));
    InitImageStatusFlashUpdateSequence(seq, 2, 0x102);  // only the low byte counts
    EXPECT_EQ(seq, (std::vector<uint32_t>{0x96, 0x95, 0, 0}));
    // With a count of 0, not even the first entry is set to a code, yet it is still zeroed.
    std::vector<uint32_t> one(1, 9);
    InitImageStatusFlashUpdateSequence(one, 0, 1);
    EXPECT_EQ(one[0], 0u);

    struct Case {
        uint32_t in;
        uint32_t set2, ilt2;
    };
    // In set 2 most codes move to their set-2 partner in both functions, for example 0x01 to 0x02
    // and 0x07 to 0x09. 0xD1 and 0xD3 keep their code as the update target but map to 0xF1 and
    // 0xF0 as ILT regions. 0x13 never changes, and with set 1 every code returns unchanged.
    const Case cases[] = {{0x01, 0x02, 0x02}, {0x07, 0x09, 0x09}, {0x66, 0x67, 0x67}, {0x9E, 0x9F, 0x9F},
                          {0xE1, 0xE5, 0xE5}, {0xD1, 0xD1, 0xF1}, {0xD3, 0xD3, 0xF0}, {0x13, 0x13, 0x13}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        uint32_t out = 0;
        // The mapped code is both returned and stored through out.
        EXPECT_EQ(GetActualRegionToUpdate(c.in, &out, 2), c.set2);
        EXPECT_EQ(out, c.set2);
        EXPECT_EQ(GetActualRegionToUpdate(c.in, &out, 1), c.in);
        EXPECT_EQ(out, c.in);
        EXPECT_EQ(GetTolvaFlashImageILTRegion(c.in, 2), c.ilt2);
        EXPECT_EQ(GetTolvaFlashImageILTRegion(c.in, 1), c.in);
    }
}

// The members of one set's components as laid with version v.
void expect_set(const FlashComponentVersion &f, uint8_t v) {
    EXPECT_EQ(f.BiosMajorVersion, v);
    EXPECT_EQ(f.BiosMinorVersion, v + 1);
    EXPECT_EQ(f.EFIMajorVersion, v);
    const uint8_t fw[] = {f.FCFwMajorVersion, f.FCFwMinorVersion, f.FCFwSubminorVersion};
    const uint8_t mpi[] = {f.MPIFwMajorVersion, f.MPIFwMinorVersion, f.MPIFwSubminorVersion};
    const uint8_t msr[] = {f.MPISoftROMMajorVersion, f.MPISoftROMMinorVersion, f.MPISoftROMSubminorVersion};
    for (const uint8_t *t : {fw, mpi, msr})
        EXPECT_EQ(std::vector<uint8_t>(t, t + 3), (std::vector<uint8_t>{v, uint8_t(v + 1), uint8_t(v + 2)}));
    // The pointer checks read four consecutive bytes starting at each Major field. They therefore
    // depend on each group's four members sitting next to each other in FlashComponentVersion.
    const uint8_t *four[] = {&f.FwAreaMajorVersion,     &f.FCBoardCfgMajorVersion, &f.PEPSoftROMMajorVersion,
                             &f.PEPFwMajorVersion,      &f.PEPBoardCfgMajorVersion, &f.PCIeSerdesMajorVersion};
    for (const uint8_t *t : four)
        EXPECT_EQ(std::vector<uint8_t>(t, t + 4),
                  (std::vector<uint8_t>{v, uint8_t(v + 1), uint8_t(v + 2), uint8_t(v + 3)}));
}

TEST_F(GreskBoards, ComponentVersionsFromTheSetInForce) {
    struct Case {
        const char *what;
        const char *pci;
        int active;
        uint8_t version;
    };
    const Case cases[] = {
        {"bsg, set 1", gresk::kBsg, 1, 0x10},
        {"bsg, set 2", gresk::kBsg, 2, 0x20},
        {"records only, set 1", gresk::kPlain, 1, 0x10},
        {"records only, set 2", gresk::kPlain, 2, 0x20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gresk::lay(sim(), c.pci, c.active);
        // The bsg board is told all six regions follow the case's set. The plain board has only
        // its records to go by.
        engine->bsg()->set_active_regions(std::vector<uint8_t>(6, uint8_t(c.active)));
        sim().flash(c.pci).clear_logs();
        FlashComponentVersion f{};
        EXPECT_EQ(GetAdapterFlashComponentsVersion(dev(c.pci), &f), 0);
        expect_set(f, c.version);
        // The set in force is asked once, not once per row.
        size_t status_reads = 0;
        // Adding the bool counts the reads of region 0x95. Because the bound is at most one, a
        // path that never reads that record also passes.
        for (const dvsim::FlashOp &op : sim().flash(c.pci).reads()) status_reads += op.region == 0x95;
        EXPECT_LE(status_reads, 1u);
    }
    // Null device and null output together return 8.
    EXPECT_EQ(GetAdapterFlashComponentsVersion(nullptr, nullptr), 8);
}

TEST_F(GreskBoards, ComponentRowsThatCannotBeRead) {
    // Set 1 in force; the FC board configuration's copy does not read, the
    // rows after it do.
    FlashComponentVersion f{};
    // 0x77 is a sentinel: if it survives, the failed row left its members unwritten.
    f.FCBoardCfgMajorVersion = 0x77;
    // The key names the region in decimal; 186 is 0xBA, the board configuration code of set 1.
    sim().faults().add("optrom.region_read:186", Fault::refuse());
    const int32_t rc = GetAdapterFlashComponentsVersion(dev(gresk::kBsg), &f);
    // A failed earlier row fails the read: its members would read as changed.
    EXPECT_EQ(rc, 36);
    EXPECT_EQ(f.FCBoardCfgMajorVersion, 0x77);
    // The rows after the failed one are still filled with set 1's 0x10, so reading continues past
    // a refused row even though 36 is returned.
    EXPECT_EQ(f.PCIeSerdesMajorVersion, 0x10);
    EXPECT_EQ(f.PEPFwMajorVersion, 0x10);
    EXPECT_EQ(f.FCFwMajorVersion, 0x10);
}

TEST(VersionTexts, Compare) {
    struct Case {
        const char *a, *b;
        int32_t rc;
    };
    // From the table: leading zeros and missing fields count as 0 ("8.02.00" equals "8.2", "8" is
    // below "8.0.1"). Fields compare as numbers, so "8.10" beats "8.9". An empty b gives -2 and an
    // empty a gives -1. '-' and ':' separate fields like '.'. "x" counts as 0. Only four fields
    // are compared. An overlong number still ranks above 1.
    const Case cases[] = {
        {"8.02.00", "8.2", 0},   {"8", "8.0.1", -1},        {"8.10", "8.9", 1},     {"8.2", "", -2},
        {"", "1.0", -1},          {"1-2:3.4", "1.2.3.4", 0}, {"1-2:3.4", "1.2.3.5", -1},
        {"255.255.255.255", "255.255.255.254", 1},            {"8..3", "8.3", 0},     {"x.1", "0.1", 0},
        {"1.2.3.4.9", "1.2.3.4.1", 0}, {"99999999999", "1", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        // The copies hand VersionCompare writable char buffers instead of string literals; the
        // array below does the same.
        std::string a = c.a, b = c.b;
        EXPECT_EQ(VersionCompare(a.data(), b.data()), c.rc);
    }
    char one[] = "1";
    EXPECT_EQ(VersionCompare(nullptr, one), -2);
    EXPECT_EQ(VersionCompare(one, nullptr), -2);
}

TEST_F(GreskBoards, ComponentComparisons) {
    SDMDevice *d = dev(gresk::kBsg);
    FlashComponentVersion h{}, m{};
    h.BiosMajorVersion = 3, h.BiosMinorVersion = 5;  // adapter's BIOS newer,
    m.BiosMajorVersion = 3, m.BiosMinorVersion = 4;
    h.FCodeMajorVersion = 1;                          // its FCode older: the BIOS decides
    m.FCodeMajorVersion = 2;
    h.PCIeSerdesTestVersion = 1;                      // a difference only in the test number
    h.FCBoardCfgTestVersion = 1;                      // not shown by a three-part text
    h.MPIFwMajorVersion = 255, m.MPIFwMajorVersion = 254;
    h.FCFwMinorVersion = 9, m.FCFwMinorVersion = 10;
    struct Case {
        uint8_t component;
        int32_t rc;
    };
    // FC_BOOTCODE is 1 because the BIOS minor of 5 beats 4. PCIE_SERDES sees the test number but
    // FC_BRDCFG does not. MPI_FW is 1 from 255 against 254. Both RISC firmwares are -1 from the FC
    // minor of 9 against 10. Codes 0 and 16 give -1, and PEP_TUNE gives 0.
    const Case cases[] = {{FC_BOOTCODE, 1}, {FC_BOOTCODE_EXP, 0}, {PCIE_SERDES, 1}, {FC_BRDCFG, 0},
                          {MPI_FW, 1},      {FC_RISC_FW, -1},     {FCOE_RISC_FW, -1}, {0, -1}, {16, -1}, {PEP_TUNE, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.component));
        EXPECT_EQ(CompareFlashComponentsVersion(d, &h, &m, c.component), c.rc);
    }
    // A null device also gives -1, so -1 from this call does not by itself mean "older".
    EXPECT_EQ(CompareFlashComponentsVersion(nullptr, &h, &m, FC_BOOTCODE_EXP), -1);

    MultibootVersions mb{};
    mb.NewBiosVersionMajor = 3, mb.NewBiosVersionMinor = 5;
    mb.NewFCodeVersionMajor = 1;
    mb.NewEFIVersionMajor = 1;  // adapter's EFI older
    mb.NewMpiFwVersionMajor = 255;
    // FC_BOOTCODE is -1 although BIOS and FCode match, because the adapter's EFI 0 is below 1.
    // FC_RISC_FW is 1, with the adapter's nonzero FC minor against the zeroed multiboot fields.
    const Case tolva[] = {{FC_BOOTCODE, -1}, {MPI_FW, 0}, {PEP_FW, 0}, {FC_RISC_FW, 1}, {MPI_SOFTROM, -1}};
    for (const Case &c : tolva) {
        SCOPED_TRACE(int(c.component));
        EXPECT_EQ(CompareTolvaFlashComponentsVersion(d, &h, &mb, c.component), c.rc);
    }
}

// The routines no operation reaches, one group each.
TEST_F(GreskBoards, UnreachedSetSwitchAndBootCodeRepair) {
    SDMDevice *d = dev(gresk::kPlain);
    // This reads the active regions back after each switch and checks that the read itself
    // returned 0.
    auto active = [&] {
        ACTIVE_REGIONS a{};
        EXPECT_EQ(CoreGetAdapterFlashActiveRegions(d, &a), 0);
        return a;
    };
    // The third argument selects the group: 0 switches the global regions and 1 the board
    // configuration.
    EXPECT_EQ(SetAdapterActiveRegion(d, 2, 0), 0);
    EXPECT_EQ(active().ActiveGlobalRegions, 2);
    EXPECT_EQ(SetAdapterActiveRegion(d, 1, 0), 0);
    EXPECT_EQ(active().ActiveGlobalRegions, 1);
    EXPECT_EQ(SetAdapterActiveRegion(d, 1, 1), 0);  // the board configuration group flips
    EXPECT_EQ(active().ActiveBoardConfig, 2);
    // Only sets 1 and 2 are accepted; set 3 returns 121 without switching.
    EXPECT_EQ(SetAdapterActiveRegion(d, 3, 0), 121);
    EXPECT_EQ(SetAdapterActiveRegion(nullptr, 1, 0), 8);
    // 149 is decimal for 0x95. With the primary status record unreadable, the switch fails with
    // -1.
    sim().faults().add("optrom.region_read:149", Fault::refuse());
    EXPECT_EQ(SetAdapterActiveRegion(d, 2, 0), -1);
    sim().faults().clear();

    // The repair rewrites the boot code of the set in force, whole and in place.
    struct Case {
        int active;
        uint32_t region;
    };
    // The boot code region of the set in force is 0x07 for set 1 and 0x09 for set 2.
    for (const Case c : {Case{1, 0x07}, Case{2, 0x09}}) {
        SCOPED_TRACE(c.active);
        gresk::lay(sim(), gresk::kPlain, c.active);
        sim().flash(gresk::kPlain).clear_logs();
        const int32_t rc = FixAdapterOptionRomBootCode(d);
        // The fixture's chain carries no BIOS defaults block to keep: 34, nothing written.
        EXPECT_EQ(rc, 34);
        EXPECT_TRUE(sim().flash(gresk::kPlain).writes().empty());
        // The region of the set in force was read, whole.
        const std::vector<dvsim::FlashOp> r = sim().flash(gresk::kPlain).reads();
        EXPECT_TRUE(std::any_of(r.begin(), r.end(), [&](const dvsim::FlashOp &op) {
            // Both cases compare against the size of 0x07, so set 2's boot code region is expected
            // to be the same size.
            return op.region == c.region && op.size == gresk::size_of(0x07);
        }));
    }
    EXPECT_EQ(FixAdapterOptionRomBootCode(nullptr), -1);
    EXPECT_EQ(FixAllAdaptersOptionRomBootCode(), 8);  // this suite builds no port list
}

TEST_F(GreskBoards, UnreachedVersionDisplays) {
    SDMDevice *d = dev(gresk::kBsg);
    char text[32] = {};
    // The same 32-byte buffer is reused. Each successful call must overwrite the previous text,
    // which the exact-string checks confirm.
    EXPECT_EQ(RetrieveMBIVersionFromAdapter(d, text, sizeof text), 0);
    EXPECT_STREQ(text, "010305");
    EXPECT_EQ(RetrieveFFVVersionFromAdapter(d, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "01.02.03");
    // With the option the multiboot version stands in when it differs.
    EXPECT_EQ(RetrieveFFVVersionFromAdapter(d, text, sizeof text, 1), 0);
    EXPECT_STREQ(text, "01.03.05");
    // A zero size or a null buffer returns 40 before anything is written.
    EXPECT_EQ(RetrieveMBIVersionFromAdapter(d, text, 0), 40);
    EXPECT_EQ(RetrieveMBIVersionFromAdapter(d, nullptr, 8), 40);
    EXPECT_EQ(RetrieveFirmwareMBImageVersionFromAdapter(d, nullptr, 8), -1);
    // Set 2 in force: its memo block.
    gresk::lay(sim(), gresk::kBsg, 2);
    engine->bsg()->set_active_regions(std::vector<uint8_t>(6, 2));
    EXPECT_EQ(RetrieveFFVVersionFromAdapter(d, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "02.03.04");
    // No memo block: 35, or the multiboot version with the option... which is gone too.
    sim().flash(gresk::kBsg).place(gresk::start_of(sim(), gresk::kBsg, 0x124), Bytes(64, 0));
    EXPECT_EQ(RetrieveFFVVersionFromAdapter(d, text, sizeof text, 0), 35);
    // The display path reports the same 35 as the retrieve call.
    EXPECT_EQ(DisplayFFVVersionFromAdapter(d, 0), 35);

    FlashComponentVersion f{};
    // This sets the FC firmware major, minor and subminor to 0xFF, relying on the three bytes
    // being adjacent.
    std::memset(&f.FCFwMajorVersion, 0xFF, 3);
    f.BiosMajorVersion = 3;
    EXPECT_EQ(PrintAdapterFlashComponentsVersion(d, &f), 0);
    // Either a null version block or a null device returns 8.
    EXPECT_EQ(PrintAdapterFlashComponentsVersion(d, nullptr), 8);
    EXPECT_EQ(PrintAdapterFlashComponentsVersion(nullptr, &f), 8);
}

}  // namespace
