// The converged families' whole-flash drivers over simulated boards: write
// orders and waits, what each region holds afterwards, the counting of
// writes, the writers' accept rules and reset flags, and the closing lines.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/core/core_optrom.h"
#include "common/src/drivers/cnarun.h"
#include "common/src/drivers/r7koptionrom.h"
#include "common/src/drivers/varnoupdate.h"
#include "common/src/image/ilt.h"
#include "common/src/image/vpd.h"
#include "common/src/shell/regionio.h"
#include "tests/src/drivers/cna_run.h"

namespace {

using namespace cnafleet;

constexpr const char *kDone = "Flash update complete. Changes have been saved to adapter.";
constexpr const char *kReboot = "Flash update complete. Changes have been saved to adapter and a reboot is required.";
constexpr const char *kAllPorts =
    "Flash update complete. Changes have been saved to all ports of this HBA.\nYou must reboot in order for the "
    "changes to become effective.";

Board board(Family f) {
    Board b;
    b.family = f;
    return b;
}

// R7K at a chip revision other than 0x54: the NIC firmware is region 0x97,
// and the entries that named revision 0x54 name none.
Board r7k_other_revision() {
    Board b = board(Family::R7K);
    b.chipRev = 0x55;
    b.tweak = [](dvsim::Image &im) {
        for (auto &c : im.components) {
            if (c.region == 0x74) c.region = 0x97;
            c.chip_rev = 0;
        }
    };
    return b;
}

Board varno_trc24() {
    Board b = board(Family::Varno);
    b.device = 0x7460;
    return b;
}

Board with_edc() {
    Board b = board(Family::FirstConverged);
    b.ssdid = 0x9E01;
    return b;
}

std::vector<double> waits(std::initializer_list<std::pair<double, int>> runs) {
    std::vector<double> w;
    for (auto [s, n] : runs) w.insert(w.end(), static_cast<size_t>(n), s);
    return w;
}

std::string keyword(const Bytes &vpd, const char *k) {
    char t[64] = {};
    FindVpdKeyword(vpd, k, t, sizeof t);
    return t;
}

Bytes slice(const Bytes &flash, const dvsim::FlashRegion &r) {
    return Bytes(flash.begin() + r.start, flash.begin() + r.start + r.size);
}

// The update buffer the driver builds: the image's components combined for
// the board (boot codes personalised), the stamped table at offset 0.
Bytes combined(const Board &b) {
    const Bytes image = image_bytes(b);
    Bytes up(image.size(), 0);
    sHbaIdentifiers ids{};
    ids.vendorId = 0xC3D5;
    ids.deviceId = b.ssdid;
    ids.region = 0xFF;
    ids.deviceTRC = device_of(b);
    ids.chipRev = rev_of(b);
    std::snprintf(ids.acHBAModel, sizeof ids.acHBAModel, "%s", b.model.c_str());
    switch (b.family) {
    case Family::FirstConverged: CombineImageComponentsInBuffer(up, image, 0, 1, &ids); break;
    case Family::R7K: CombineR7KImageComponentsInBuffer(up, image, 0, 1, &ids); break;
    case Family::Pruna: CombinePrunaImageComponentsInBuffer(up, image, 0, 1, &ids, rev_of(b)); break;
    default: CombineVarnoImageComponentsInBuffer(up, image, 0, 1, &ids, rev_of(b)); break;
    }
    return up;
}

// What a written region holds, byte for byte: the component of the update
// buffer (a boot code that keeps BIOS defaults with the adapter's blocks
// carried over from what the region held), for a boot code the stamped
// layout table (the combine run's time stamp and checksum aside), then 0xFF.
void expect_region(const Board &b, const Result &r, uint32_t code, bool table, bool defaults) {
    SCOPED_TRACE("region 0x" + [&] { char t[8]; std::snprintf(t, sizeof t, "%x", code); return std::string(t); }());
    const Bytes up = combined(b);
    const dvsim::FlashRegion reg = region_of(b, code);
    const Bytes got = slice(r.after, reg);
    for (int i = 0; i + 1 < ILT_Header_GetNumOfRegionEntries(up); ++i) {
        const auto e = ILT_Region_GetRegionByIndex(up, static_cast<uint16_t>(i));
        if (!e || e->regionType != code || !HwRevComapre(rev_of(b), e->chipRev)) continue;
        const size_t at = HLPR_GetDoubleWord(e->offsetLo, e->offsetHi), len = HLPR_GetDoubleWord(e->sizeLo, e->sizeHi);
        const size_t tl = table ? ILT_Header_GetTableLength(up) : 0;
        ASSERT_LE(len + tl, got.size());
        Bytes want(got.size(), 0xFF);
        std::copy_n(up.begin() + at, len, want.begin());
        std::copy_n(up.begin(), tl, want.begin() + len);
        if (defaults) {
            ASSERT_EQ(CoreCarryBiosDefaults(slice(r.before, reg), want, true), 0);
        }
        if (table) {
            // The time stamp and checksum are the run's own.
            const size_t ts = ILT_Region_GetTimeStampEntry(up).offset();
            for (size_t k : {size_t(8), size_t(9)}) want[len + k] = got[len + k];
            std::copy_n(got.begin() + len + ts, 32, want.begin() + len + ts);
        }
        EXPECT_TRUE(got == want);
        return;
    }
    ADD_FAILURE() << "no entry";
}

bool boot_code(uint32_t code) { return code == 0x07 || code == 0x2E || code == 0x4F || code == 0xA2; }

// Item by item: the write order, the waits, the closing line, each region's
// bytes and the VPD copies stamped with the image's version.
TEST(CnaDrivers, FaultFreeRuns) {
    struct Case {
        const char *what;
        Board b;
        std::vector<uint32_t> order;  // region writes from the image
        std::vector<uint32_t> vpd;    // the stamped copies that hold the new version
        std::vector<double> sleeps;
    };
    const Case cases[] = {
        {"first converged", board(Family::FirstConverged), {0x2E, 0x41, 0x40, 0x07, 0x01}, {0x14, 0x16, 0x2C, 0x2D},
         {1, 1, 11, 2, 1, 1}},
        {"first converged with EDC", with_edc(), {0x2E, 0x41, 0x45, 0x40, 0x07, 0x01}, {0x14, 0x16, 0x2C, 0x2D},
         {1, 1, 1, 11, 2, 1, 1}},
        {"R7K at 0x54", board(Family::R7K), {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x74}, {0x81}, waits({{5, 8}})},
        {"R7K at 0x55", r7k_other_revision(), {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x97}, {0x81}, waits({{5, 8}})},
        {"Varno TRC 21", board(Family::Varno), {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97},
         {0x81, 0x14, 0x16}, waits({{5, 10}, {10, 1}, {5, 2}})},
        {"Varno TRC 24", varno_trc24(), {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97},
         {0x81, 0x14, 0x16}, waits({{5, 10}, {10, 1}, {5, 2}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.b);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.closing(), kAllPorts) << r.log;
        std::vector<uint32_t> image_writes;
        for (uint32_t code : r.regions())
            if (std::find(c.vpd.begin(), c.vpd.end(), code) == c.vpd.end() && code != 0xDF && code != 0x89)
                image_writes.push_back(code);
        EXPECT_EQ(image_writes, c.order);
        EXPECT_EQ(r.sleeps, c.sleeps);
        // Every boot code keeps the adapter's BIOS defaults (Varno has two, 0x07 and 0xA2).
        for (uint32_t code : c.order) expect_region(c.b, r, code, boot_code(code), code == 0x07 || code == 0xA2);
        for (uint32_t code : c.vpd) {
            const Bytes v = slice(r.after, region_of(c.b, code));
            EXPECT_EQ(keyword(v, "RM"), "010400") << "copy 0x" << std::hex << code;
        }
        EXPECT_TRUE(r.logged(std::string(": exit (FlashUpdStat=0, VpdUpdStat=0)")));
    }
}


dvsim::FlashDesc without(const Board &b, uint32_t code) {
    dvsim::FlashDesc f = flash_of(b);
    std::erase_if(f.regions, [&](const dvsim::FlashRegion &r) { return r.code == code; });
    return f;
}

dvsim::FlashDesc resized(const Board &b, uint32_t code, uint32_t size) {
    dvsim::FlashDesc f = flash_of(b);
    // Moved to the end of the used part, where nothing else lies.
    uint32_t end = 0;
    for (const auto &r : f.regions) end = std::max(end, r.start + round_up(r.size, kSector));
    for (auto &r : f.regions)
        if (r.code == code) r.start = end, r.size = size;
    return f;
}

Board twice(Family f, uint32_t code) {
    Board b = board(f);
    b.tweak = [code](dvsim::Image &im) {
        for (const auto &c : im.components)
            if (c.region == code) {
                dvsim::Component again = c;
                again.bytes.back() ^= 0x5A;
                im.components.push_back(again);
                return;
            }
    };
    return b;
}

std::vector<uint32_t> image_writes(const Board &b, const Result &r) {
    const std::set<uint32_t> codes = image_codes(b);
    std::vector<uint32_t> w;
    for (uint32_t code : r.regions())
        if (codes.count(code)) w.push_back(code);
    return w;
}

bool vpd_untouched(const Board &b, const Result &r) {
    for (const Extra &e : extras_of(b)) {
        const dvsim::FlashRegion reg = region_of(b, e.code);
        if (slice(r.after, reg) != slice(r.before, reg)) return false;
    }
    return true;
}

// How many writes a run makes and when it counts the adapter updated: a
// missing region, a table that lists a code twice, a request for one region,
// a write that fails (the regions after it never written, the failed one put
// back, no VPD stamped).
TEST(CnaDrivers, Counting) {
    const Board fc = with_edc(), r7k = board(Family::R7K), varno = board(Family::Varno);
    const dvsim::FlashDesc r7kNo73 = without(r7k, 0x73), varnoNo4F = without(varno, 0x4F);
    auto third_write_fails = [](sweep::EngineFleet &f) { f.sim().faults().add("optrom.write", dvsim::Fault::error(EIO, 1).after(2)); };
    struct Case {
        const char *what;
        Board b;
        Options o;
        int32_t status;
        std::string closing;
        std::vector<uint32_t> writes;
        bool stamped;
    };
    const std::string n7 = " of 7) of HBA instance 0 (DV8362)!", n10 = " of 10) of HBA instance 0 (DV8362)!";
    const std::string prefix = "Unable to complete updating all flash regions (";
    const Case cases[] = {
        {"R7K without region 0x73", r7k, {1, 0xFF, nullptr, nullptr, const_cast<dvsim::FlashDesc *>(&r7kNo73)}, 34,
         prefix + "6" + n7, {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x74}, false},
        {"R7K table with 0x73 twice", twice(Family::R7K, 0x73), {}, 34, prefix + "8" + n7,
         {0x07, 0x4F, 0x2E, 0x70, 0x72, 0x73, 0x73, 0x74}, false},
        {"R7K, request for one region", r7k, {1, 0x07, nullptr, nullptr, nullptr}, 34, prefix + "0" + n7, {}, false},
        {"R7K, third write fails", r7k, {1, 0xFF, third_write_fails, nullptr, nullptr}, 34,
         "Flash update failed with HBA instance 0. Error (0x5) (System Error 5.)!\n" + prefix + "2" + n7,
         {0x07, 0x4F, 0x2E}, false},
        {"Varno with 0x73 twice", twice(Family::Varno, 0x73), {}, 34, prefix + "11" + n10,
         {0x07, 0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0x73, 0xA4, 0x01, 0x97}, false},
        {"Varno without region 0x4F", varno, {1, 0xFF, nullptr, nullptr, const_cast<dvsim::FlashDesc *>(&varnoNo4F)}, 0,
         kAllPorts, {0x07, 0x2E, 0xA2, 0x70, 0x72, 0x73, 0xA4, 0x01, 0x97}, true},
        {"Varno, request for one region", varno, {1, 0x07, nullptr, nullptr, nullptr}, 0, kAllPorts, {}, false},
        {"Varno, third write fails", varno, {1, 0xFF, third_write_fails, nullptr, nullptr}, 34,
         "Flash update failed with HBA instance 0. Error (0x5) (System Error 5.)!\n" + prefix + "2" + n10,
         {0x07, 0x2E, 0xA2}, false},
        {"first converged, request for one region", fc, {1, 0x07, nullptr, nullptr, nullptr}, 0, kAllPorts, {}, false},
        {"first converged, third write (EDC) fails", fc, {1, 0xFF, third_write_fails, nullptr, nullptr}, 457,
         "Flash update failed with HBA instance 0. Error (0x5) (System Error 5.)!", {0x2E, 0x41, 0x45}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.b, c.o);
        EXPECT_EQ(r.status, c.status);
        if (!c.closing.empty()) {
            EXPECT_EQ(r.closing(), c.closing) << r.log;
        }
        EXPECT_EQ(image_writes(c.b, r), c.writes);
        EXPECT_EQ(!vpd_untouched(c.b, r), c.stamped);
        if (c.o.arm) {
            // The failed write was answered with its region's old bytes: the only write it logged.
            const dvsim::FlashRegion reg = region_of(c.b, c.writes.back());
            EXPECT_EQ(slice(r.after, reg), slice(r.before, reg));
        }
    }
}

// The first converged family waits after a failed write as after any other.
TEST(CnaDrivers, FirstConvergedWaitsAfterAFailure) {
    Options o;
    o.arm = [](sweep::EngineFleet &f) { f.sim().faults().add("optrom.write", dvsim::Fault::error(EIO, 1).after(2)); };
    const Result r = run(with_edc(), o);
    EXPECT_EQ(r.status, 457);
    EXPECT_TRUE(r.said("Updating Adapter NIC EDC FW... Failed")) << r.log;
    EXPECT_EQ(r.sleeps, std::vector<double>({1, 1, 1, 1})) << "a failed write waits too";
}

// Images that do not fit the adapter are refused before the first write.
TEST(CnaDrivers, ComponentsMeasuredBeforeTheFirstWrite) {
    const Board r7k = board(Family::R7K), varno = board(Family::Varno), fc = board(Family::FirstConverged);
    const dvsim::FlashDesc shortNicFw = resized(r7k, 0x74, 0x800), bigBoot = resized(varno, 0x07, 0x41000),
                           shortFw = resized(fc, 0x01, 0x80);
    struct Case {
        const char *what;
        Board b;
        dvsim::FlashDesc *flash;
    };
    Case cases[] = {
        {"R7K NIC firmware longer than region 0x74", r7k, const_cast<dvsim::FlashDesc *>(&shortNicFw)},
        {"Varno boot region above 256 KiB", varno, const_cast<dvsim::FlashDesc *>(&bigBoot)},
        {"first converged firmware longer than its region", fc, const_cast<dvsim::FlashDesc *>(&shortFw)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.flash = c.flash;
        const Result r = run(c.b, o);
        EXPECT_EQ(r.status, 34);
        EXPECT_EQ(r.closing(), "Incompatible flash image (Region size mismatched)!");
        EXPECT_TRUE(r.said("Validating Flash Image File... Failed")) << r.log;
        EXPECT_TRUE(r.writes.empty());
    }
}


// Varno's boot code 0x07 made as long as its component and the layout table
// may be (0x40000 bytes together, the whole buffer): its BIOS image at its
// largest, the EFI image after it, 0xFF to the end.
Board varno_long_boot() {
    Board b = board(Family::Varno);
    b.tweak = [](dvsim::Image &im) {
        const size_t table = ILT_Header_GetTableLength(dvsim::build_image(im));
        for (auto &c : im.components) {
            if (c.region != 0x07) continue;
            dvsim::Chain ch;
            ch.images = {famimg::rom(dvsim::RomKind::CommonBios, dv_boot_kind(DV_LINE_VARNO, DV_FN_FC), 3, 10, 255),
                         famimg::rom(dvsim::RomKind::Efi, dv_boot_kind(DV_LINE_VARNO, DV_FN_FC), 4, 20, 200)};
            c.bytes = dvsim::build_chain(ch);
            c.bytes.resize(VARNO_BOOT_BUFFER - table, 0xFF);
        }
    };
    return b;
}

dvsim::FlashRegion region_of_desc(const dvsim::FlashDesc &f, uint32_t code) {
    for (const auto &r : f.regions)
        if (r.code == code) return r;
    return {};
}

// Region 0x07 of 256 KiB where nothing else lies, holding the old image's
// boot code.
dvsim::FlashDesc long_boot_region(const Board &b) {
    dvsim::FlashDesc f = resized(b, 0x07, VARNO_BOOT_BUFFER);
    const dvsim::FlashRegion old = region_of(b, 0x07), now = region_of_desc(f, 0x07);
    f.contents.resize(now.start + now.size, 0xFF);
    std::copy_n(f.contents.begin() + old.start, old.size, f.contents.begin() + now.start);
    return f;
}

// Varno's boot code keeps the old region's defaults in its BIOS image whether
// it and the table fill the whole 256 KiB buffer or leave most of it 0xFF.
TEST(CnaDrivers, VarnoBiosDefaultsWhateverTheLength) {
    const Board shortBoot = board(Family::Varno), longBoot = varno_long_boot();
    const dvsim::FlashDesc shortFlash = flash_of(shortBoot), longFlash = long_boot_region(longBoot);
    struct Case {
        const char *what;
        Board b;
        const dvsim::FlashDesc *flash;
    };
    const Case cases[] = {
        {"boot code and table of fewer than 0x40000 bytes", shortBoot, &shortFlash},
        {"boot code and table of 0x40000 bytes", longBoot, &longFlash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.flash = const_cast<dvsim::FlashDesc *>(c.flash);
        const Result r = run(c.b, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.closing(), kAllPorts) << r.log;
        EXPECT_TRUE(r.logged("Preserving BIOS default area..."));
        const dvsim::FlashRegion boot = region_of_desc(*c.flash, 0x07);
        const Bytes up = combined(c.b), got = slice(r.after, boot);
        for (int i = 0; i + 1 < ILT_Header_GetNumOfRegionEntries(up); ++i) {
            const auto e = ILT_Region_GetRegionByIndex(up, static_cast<uint16_t>(i));
            if (!e || e->regionType != 0x07) continue;
            const size_t at = HLPR_GetDoubleWord(e->offsetLo, e->offsetHi), len = HLPR_GetDoubleWord(e->sizeLo, e->sizeHi);
            ASSERT_LE(len, got.size());
            Bytes want(up.begin() + static_cast<std::ptrdiff_t>(at), up.begin() + static_cast<std::ptrdiff_t>(at + len));
            const Bytes plain = want;
            ASSERT_EQ(CoreCarryBiosDefaults(slice(r.before, boot), want, true), 0);
            ASSERT_NE(want, plain) << "the old region gives nothing to carry over";
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
            break;
        }
    }
}

// A carry-over that cannot be made (the boot copy read shorter than the
// buffer it must cover) writes nothing: "Failed", its own line, and the
// region as it was.
TEST(CnaDrivers, RefusedCarryOverWritesNothing) {
    const Board b = board(Family::R7K);
    testsupport::TmpWorkDir dir;
    dvsim::Fleet fl;
    fl.adapters = {adapter_of(b)};
    sweep::EngineFleet fleet(fl);
    CnaRun r("test");
    r.dev = fleet.device(b.pci);
    std::snprintf(r.model, sizeof r.model, "DV8362");
    r.update = combined(b);
    CnaStep step;
    step.code = 0x07;
    step.size = step.buffer = region_of(b, 0x07).size;
    for (int i = 0; i + 1 < ILT_Header_GetNumOfRegionEntries(r.update); ++i)
        if (const auto e = ILT_Region_GetRegionByIndex(r.update, static_cast<uint16_t>(i)); e && e->regionType == 0x07)
            step.entry = *e;
    const Bytes shortCopy(step.size / 2, 0xFF);
    bool wrote = false;
    std::string shown;
    {
        LogCapture log;
        const uint32_t st = CnaWriteStep(r, step, "Updating Adapter FCoE Boot Code... ", shortCopy, step.size,
                                         [&](uint8_t *, uint32_t) { return wrote = true, 0u; });
        EXPECT_EQ(st, CNA_PRESERVE_REFUSED);
        CnaPrintWriteFailure(r, st);
        shown = log.text();
    }
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(fleet.sim().flash(b.pci).writes().empty());
    EXPECT_EQ(console_of(shown), std::vector<std::string>({"Updating Adapter FCoE Boot Code... Failed",
                                                           "Unable to preserve BIOS default area of HBA 0 (DV8362)!"}));
}

// The CRBinit entry rule of the R7K and Varno plans: an entry of another chip
// revision (the adapter's unknown included) is skipped with its line; one of
// no revision or of the adapter's is taken, as is any other code.
TEST(CnaDrivers, CrbInitEntries) {
    struct Case {
        uint16_t code, entryRev, adapterRev;
        bool taken;
    };
    const Case cases[] = {
        {0x72, 0x58, 0x54, true}, {0x70, 0, 0x54, true},     {0x70, 0x54, 0x54, true},
        {0x70, 0x58, 0x54, false}, {0x70, 0x54, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + std::to_string(c.entryRev) + " " + std::to_string(c.adapterRev));
        CnaRun r("plan");
        r.chipRev = c.adapterRev;
        CnaStep s;
        s.code = c.code;
        s.entry.regionType = c.code;
        s.entry.chipRev = c.entryRev;
        s.entry.offsetLo = 0x1234;
        LogCapture log;
        EXPECT_EQ(CnaCrbInitTaken(r, s), c.taken);
        EXPECT_EQ(log.text().find("plan: Skipping Region No=0x70 Offset=0x1234") != std::string::npos, !c.taken)
            << log.text();
    }
}

// The writers' accept rules: which region a writer takes under which request,
// what it answers for the others (nothing written then).
TEST(CnaDrivers, WriterAcceptRules) {
    const Board r7k = board(Family::R7K), fc = board(Family::FirstConverged);
    dvsim::Fleet fl;
    Board fc2 = fc;
    fc2.pci = "0000:05:00.0";
    fc2.host = 5;
    fc2.serial = "CNA0000002";
    fl.adapters = {adapter_of(r7k), adapter_of(fc2)};
    sweep::EngineFleet fleet(fl);
    using Writer = uint32_t (*)(SDMDevice *, uint8_t *, uint32_t, uint32_t, int32_t);
    struct Case {
        const char *what;
        Writer w;
        bool onR7K;
        uint32_t request, region;
        uint32_t refused;  // the answer when refused; 0: taken and written
    };
    const Case cases[] = {
        {"R7K FC writer, boot code", FCUpdateR7KOptionRom, true, 0xFF, 0x07, 0},
        {"R7K FC writer, iSCSI", FCUpdateR7KOptionRom, true, 0xFF, 0x4F, 0},
        {"R7K FC writer, CRBinit", FCUpdateR7KOptionRom, true, 0xFF, 0x70, 0},
        {"R7K FC writer, 0x74 at 0x54", FCUpdateR7KOptionRom, true, 0xFF, 0x74, 0},
        {"R7K FC writer, converged VPD", FCUpdateR7KOptionRom, true, 0xFF, 0x81, 0},
        {"R7K FC writer, 0x97 at 0x54", FCUpdateR7KOptionRom, true, 0xFF, 0x97, 19},
        {"R7K FC writer, NIC boot code", FCUpdateR7KOptionRom, true, 0xFF, 0x2E, 19},
        {"R7K FC writer, the requested region", FCUpdateR7KOptionRom, true, 0x72, 0x72, 0},
        {"R7K FC writer, another than requested", FCUpdateR7KOptionRom, true, 0x72, 0x07, 19},
        {"R7K Ethernet writer, NIC boot code", EthernetUpdateR7KOptionRom, true, 0xFF, 0x2E, 0},
        {"R7K Ethernet writer, boot code", EthernetUpdateR7KOptionRom, true, 0xFF, 0x07, 8},
        {"R7K Ethernet writer, one region requested", EthernetUpdateR7KOptionRom, true, 0x2E, 0x2E, 8},
        {"Ethernet writer, MPI firmware", EthernetUpdateOptionRom, false, 0xFF, 0x40, 0},
        {"Ethernet writer, EDC", EthernetUpdateOptionRom, false, 0xFF, 0x45, 0},
        {"Ethernet writer, FC firmware", EthernetUpdateOptionRom, false, 0xFF, 0x01, 8},
        {"Ethernet writer, one region requested", EthernetUpdateOptionRom, false, 0x41, 0x41, 8},
        {"FC writer, FC firmware", FCUpdateOptionRom, false, 0xFF, 0x01, 0},
        {"FC writer, NIC boot code", FCUpdateOptionRom, false, 0xFF, 0x2E, 8},
        {"FC writer, the requested region", FCUpdateOptionRom, false, 0x41, 0x41, 0},
        {"FC writer, another than requested", FCUpdateOptionRom, false, 0x41, 0x07, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Board &b = c.onR7K ? r7k : fc2;
        SDMDevice *d = fleet.device(b.pci);
        dvsim::FlashModel &flash = fleet.sim().flash(b.pci);
        const uint32_t size = region_of(b, c.region).size;
        Bytes data(size, 0xA5);
        addUserOptionROMRequest("all", "image.mbi");
        getUserOptionROMReq()->Region = c.request;
        const size_t before = flash.writes().size();
        EXPECT_EQ(c.w(d, data.data(), c.region, size, 0), c.refused);
        EXPECT_EQ(flash.writes().size() > before, c.refused == 0);
        EXPECT_EQ(c.w(d, nullptr, c.region, size, 0), c.w == FCUpdateR7KOptionRom ? 19u : 8u) << "no buffer";
        freeUserOptionROMReq();
    }
}

// A write answered "flashed but not activated": done for every writer (Ex
// and the FC writers answer 0, Ex2 passes it on, Ex3 sets the reset flag); on
// Varno every later write but the FCoE firmware asks for no reset, and the
// closing line asks for the reboot.
uint32_t g_later = 0;  // the write call (1 = first) to answer so
std::vector<std::pair<uint32_t, bool>> g_resets;  // each write's region and reset flag
SD_UINT32 not_activated(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Region) {
    g_resets.emplace_back(Region, DisableReset != 0);
    const SD_UINT32 st = SDUpdateOptionRomEx2(Device, DisableReset, pBuffer, BufferSize, Region);
    return --g_later == 0 && st == 0 ? REGION_API_NOT_ACTIVATED : st;
}
SD_UINT32 not_activated_ex(int Device, SD_UINT16 DisableReset, SD_PUINT8 pBuffer, SD_UINT32 BufferSize, SD_UINT32 Region) {
    g_resets.emplace_back(Region, DisableReset != 0);
    const SD_UINT32 st = SDUpdateOptionRomEx(Device, DisableReset, pBuffer, BufferSize, Region);
    return --g_later == 0 && st == 0 ? REGION_API_NOT_ACTIVATED : st;
}
const region_api_calls kNotActivated = {not_activated_ex, not_activated, SDGetOptionRomLayout,
                                        SDOnlineActivateFlashUpdate};

TEST(CnaDrivers, FlashedButNotActivated) {
    struct Case {
        const char *what;
        Board b;
        uint32_t nth;
        std::vector<bool> resets;  // the reset flag of each image write, in order
    };
    const Case cases[] = {
        {"first converged, NIC boot code", board(Family::FirstConverged), 1, {false, false, false, false, false}},
        {"first converged, FC firmware", board(Family::FirstConverged), 5, {false, false, false, false, false}},
        {"R7K, boot code", board(Family::R7K), 1, {false, false, false, false, false, false, false}},
        {"Varno, first write", board(Family::Varno), 1,
         {false, true, true, true, true, true, true, false, true, true}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.disableReset = 0;
        o.arm = [&](sweep::EngineFleet &) {
            g_later = c.nth;
            g_resets.clear();
            region_api_install(&kNotActivated);
        };
        const Result r = run(c.b, o);
        EXPECT_EQ(r.status, 0);
        const std::set<uint32_t> codes = image_codes(c.b);
        std::vector<bool> resets;
        for (const auto &[region, reset] : g_resets)
            if (codes.count(region)) resets.push_back(reset);
        EXPECT_EQ(resets, c.resets);
        EXPECT_EQ(r.closing(), c.b.family == Family::Varno ? kAllPorts : kDone) << r.log;
    }
}

// A lockdown answer on Varno: no further write, the debug status 467, 34.
TEST(CnaDrivers, VarnoLockdown) {
    Options o;
    o.arm = [](sweep::EngineFleet &f) { f.sim().faults().add("optrom.write", dvsim::Fault::ext_status(39, 1).after(3)); };
    const Board b = board(Family::Varno);
    const Result r = run(b, o);
    EXPECT_EQ(r.status, 34);
    EXPECT_EQ(image_writes(b, r), std::vector<uint32_t>({0x07, 0x2E, 0xA2, 0x4F}));
    EXPECT_TRUE(r.logged("CNAVarnoOptionROMRegionUpdate: Flash update status = 467"));
    EXPECT_EQ(r.closing(),
              "Flash update failed with current adapter (HBA instance 0 - DV8362). Firmware lockdown mode enabled!\n"
              "Unable to complete updating all flash regions (3 of 10) of HBA instance 0 (DV8362)!");
}

// A memo block that cannot be written shows on its line and in the closing
// line; the run's status and the VPD status stay 0.
TEST(CnaDrivers, VarnoMemoBlockFailure) {
    for (const Board &b : {board(Family::Varno), varno_trc24()}) {
        SCOPED_TRACE(b.device ? "TRC 24" : "TRC 21");
        Options o;
        const uint32_t memo = b.device == 0x7460 ? 0x89 : 0xDF;
        o.arm = [memo](sweep::EngineFleet &f) {
            f.sim().faults().add("optrom.region_write:" + std::to_string(memo), dvsim::Fault::refuse(100));
        };
        const Result r = run(b, o);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.closing(), "Flash update complete on HBA instance 0 - DV8362 with errors in version updates in VPD.")
            << r.log;
        EXPECT_TRUE(r.logged(": exit (FlashUpdStat=0, VpdUpdStat=0)"));
    }
}

// The closing line by port count and reset flag, for each family.
TEST(CnaDrivers, CompletionLines) {
    struct Case {
        int ports;
        int32_t disableReset;
        const char *line;
    };
    const Case cases[] = {{1, 1, kAllPorts}, {2, 1, kReboot}, {1, 0, kDone}, {2, 0, kDone}};
    for (Family f : {Family::FirstConverged, Family::R7K, Family::Varno}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(famimg::name_of(f)) + ", " + std::to_string(c.ports) + " ports, reset flag " +
                         std::to_string(c.disableReset));
            Board b = board(f);
            b.ports = c.ports;
            Options o;
            o.disableReset = c.disableReset;
            const Result r = run(b, o);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.closing(), c.line);
            EXPECT_EQ(r.said(c.ports == 1 ? "Updating Flash on HBA instance 0 -   DV8362. Please wait..."
                                          : "Updating Flash on HBA port(s) -   DV8362. Please wait..."),
                      true);
        }
    }
}

// The VPD stages: a copy that cannot be stamped, or that the layout lacks,
// shows on its line and in the closing line; the run's status stays 0.
TEST(CnaDrivers, VpdStages) {
    auto blank = [](const Board &b, uint32_t code) {
        dvsim::FlashDesc f = flash_of(b);
        for (const auto &r : f.regions)
            if (r.code == code) std::fill_n(f.contents.begin() + r.start, r.size, 0xFF);
        return f;
    };
    const Board fc = board(Family::FirstConverged), r7k = board(Family::R7K), varno = board(Family::Varno);
    const std::string errors = "Flash update complete on HBA instance 0 - DV8362 with errors in version updates in VPD.";
    struct Case {
        const char *what;
        Board b;
        dvsim::FlashDesc flash;
        std::vector<std::string> lines;
        std::string closing;
        int32_t vpd;  // in the exit line
    };
    const Case cases[] = {
        {"first converged without 0x2C", fc, without(fc, 0x2C),
         {"Updating Adapter FCoE VPD... Success", "Updating Adapter NIC VPD... Unsuccessful"}, errors, 39},
        {"R7K without 0x81", r7k, without(r7k, 0x81), {}, errors, 454},
        {"R7K, blank 0x81", r7k, blank(r7k, 0x81), {"Updating Adapter VPD... Unsuccessful"}, errors, 39},
        {"Varno, blank 0x81", varno, blank(varno, 0x81),
         {"Updating Adapter NIC/CNA VPD... N/A", "Updating Adapter FC VPD... Success"}, kAllPorts, 0},
        {"Varno without 0x81", varno, without(varno, 0x81), {"Updating Adapter FC VPD... Success"}, kAllPorts, 0},
        {"Varno without 0x16", varno, without(varno, 0x16), {"Updating Adapter NIC/CNA VPD... Success"}, errors, 454},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Options o;
        o.flash = const_cast<dvsim::FlashDesc *>(&c.flash);
        const Result r = run(c.b, o);
        EXPECT_EQ(r.status, 0);
        for (const auto &l : c.lines) EXPECT_TRUE(r.said(l)) << l << "\n" << r.log;
        EXPECT_EQ(r.closing(), c.closing);
        EXPECT_TRUE(r.logged(": exit (FlashUpdStat=0, VpdUpdStat=" + std::to_string(c.vpd) + ")"));
    }
}


// The Pruna driver (no caller) against its differences from Varno: its own
// order without FC regions, every write with the caller's reset flag, 5 s
// after the loop, no memo block, only the converged VPD.
TEST(CnaDrivers, PrunaDifferences) {
    const Board b = board(Family::Pruna);
    const Result r = run(b);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(image_writes(b, r), std::vector<uint32_t>({0x2E, 0xA2, 0x4F, 0x70, 0x72, 0x73, 0xB1, 0xA3, 0x97}));
    EXPECT_EQ(r.sleeps, waits({{5, 10}}));
    EXPECT_TRUE(r.said("Updating Adapter Reset Sequence... Success"));
    EXPECT_TRUE(r.said("Updating Adapter MiniDump Templates... Success"));
    EXPECT_TRUE(r.said("Updating Adapter NIC/CNA VPD... Success"));
    EXPECT_EQ(r.closing(), kAllPorts);
    EXPECT_EQ(keyword(slice(r.after, region_of(b, 0x81)), "RM"), "010400");
    for (uint32_t code : {0x2Eu, 0xA2u, 0x4Fu, 0x97u}) expect_region(b, r, code, boot_code(code), code == 0xA2);

    // A component longer than its region: refused before any write.
    Options o;
    dvsim::FlashDesc f = resized(b, 0xB1, 0x80);
    o.flash = &f;
    const Result small = run(b, o);
    EXPECT_EQ(small.status, 34);
    EXPECT_EQ(small.closing(), "Incompatible flash image (Region size mismatched)!");
    EXPECT_TRUE(small.writes.empty());
}

}  // namespace
