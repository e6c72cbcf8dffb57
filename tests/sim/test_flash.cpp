#include <algorithm>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fleet_fixture.h"
#include "sim/flash.h"
#include "tests/child_wait.h"

namespace {

using Bytes = std::vector<uint8_t>;
using dvsim::FlashOp;

class SimFlash : public ::testing::Test {
protected:
    dvsim::Sim sim{simtest::fleet()};
    dvsim::FlashModel &flash = sim.flash("0000:03:00.0");
};

TEST_F(SimFlash, StartsFromTheFleetContents)
{
    EXPECT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash.sector_size(), 0x1000u);
    EXPECT_EQ(flash.read(0, 6), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0xFF, 0xFF}));
    EXPECT_EQ(flash.read(0xFFFE, 2), (Bytes{0xFF, 0xFF}));
    // Default fleet values for the other board: 1 MiB of erased flash.
    auto &other = sim.flash("0000:81:00.0");
    EXPECT_EQ(other.size(), 0x100000u);
    EXPECT_EQ(other.read(0x80000, 1), Bytes{0xFF});
}

TEST_F(SimFlash, WritesPersistAndAreLogged)
{
    EXPECT_TRUE(flash.write(0x1000, Bytes{1, 2, 3}, 0x14, true));
    EXPECT_TRUE(flash.write(0x2000, Bytes{9}));
    EXPECT_EQ(flash.read(0x0FFF, 5), (Bytes{0xFF, 1, 2, 3, 0xFF}));
    EXPECT_EQ(flash.writes(), (std::vector<FlashOp>{{0x14, 0x1000, 3, true, false},
                                                    {dvsim::kRegionRaw, 0x2000, 1, false, false}}));
    // The two functions of one board share its flash.
    EXPECT_EQ(&sim.flash("0000:03:00.1"), &flash);
    EXPECT_EQ(sim.flash("0000:03:00.1").read(0x1000, 3), (Bytes{1, 2, 3}));
    // The bytes are in the root's flash file.
    std::ifstream in(flash.file(), std::ios::binary);
    in.seekg(0x1000);
    EXPECT_EQ(in.get(), 1);
    flash.log_activation({0x14, 0, 0, true, false});
    EXPECT_EQ(flash.activations(), (std::vector<FlashOp>{{0x14, 0, 0, true, false}}));
    flash.clear_logs();
    EXPECT_TRUE(flash.writes().empty());
    EXPECT_TRUE(flash.activations().empty());
}

TEST_F(SimFlash, SpansPastTheEndAreRefusedWhole)
{
    struct Case {
        uint32_t offset;
        size_t size;
        bool ok;
    } cases[] = {
        {0, 0x10000, true},     {0xFFFF, 1, true},       {0x10000, 0, true},
        {0xFFFF, 2, false},     {0x10000, 1, false},     {0xFFFFFFFF, 2, false},
        {1, 0x10000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.size);
        Bytes in(c.size), out(c.size, 0x11);
        EXPECT_EQ(flash.read(c.offset, std::span<uint8_t>(in)), c.ok);
        EXPECT_EQ(flash.write(c.offset, out), c.ok);
    }
    // Nothing of the refused writes landed or was logged.
    EXPECT_EQ(flash.writes().size(), 3u);
    EXPECT_EQ(flash.read(0xFFFF, 1), Bytes{0x11});
    EXPECT_TRUE(flash.read(0xFFFF, 2).empty());
}

TEST_F(SimFlash, RegionsNameTheSpansInTheLogs)
{
    EXPECT_EQ(flash.region(0x14), (dvsim::FlashRegion{0x14, 0x1000, 0x1000}));
    EXPECT_EQ(flash.region(dvsim::kRegionWhole), (dvsim::FlashRegion{0xFF, 0, 0x10000}));
    EXPECT_EQ(flash.region(0x99).size, 0u);
    EXPECT_EQ(flash.region_code_for(0x1000, 0x1000), 0x14u);
    EXPECT_EQ(flash.region_code_for(0, 0x10000), dvsim::kRegionWhole);
    EXPECT_EQ(flash.region_code_for(0x1000, 0x800), dvsim::kRegionRaw);
    flash.set_regions({{0x7, 0, 0x800}});
    EXPECT_EQ(flash.region_code_for(0, 0x800), 0x7u);
    EXPECT_EQ(flash.region(0x14).size, 0u);
}

} // namespace

namespace {

// The part erases and programs sector by sector: where a failed write stops
// decides what each sector holds. Flash of 0x10000 bytes in 0x1000 sectors,
// old contents 0x5A, a write of 0x2400 bytes of 0xA5 at 0x1800 (sectors 1
// and 3 in part, 2 whole).
class SimFlashPart : public ::testing::Test {
protected:
    void SetUp() override { flash.restore(Bytes(0x10000, 0x5A)); }
    dvsim::Sim sim{simtest::fleet()};
    dvsim::FlashModel &flash = sim.flash("0000:03:00.0");
    const Bytes data = Bytes(0x2400, 0xA5);
};

struct Span {
    uint32_t end;  // from the previous span's end
    uint8_t value; // 0x5A old, 0xA5 new, 0xFF erased
};

Bytes expected(std::initializer_list<Span> spans)
{
    Bytes out;
    for (const Span &s : spans)
        out.resize(s.end, s.value);
    out.resize(0x10000, 0x5A);
    return out;
}

TEST_F(SimFlashPart, FailuresLeaveWhatARealPartLeaves)
{
    using K = dvsim::FlashFault::Kind;
    using O = dvsim::JournalOutcome;
    constexpr uint8_t o = 0x5A, n = 0xA5, e = 0xFF;
    struct Case {
        const char *what;
        dvsim::FlashFault fault;
        Bytes want;
        O outcome;
        uint32_t logged; // bytes the write log says landed
    } cases[] = {
        {"whole write", {}, expected({{0x1800, o}, {0x3C00, n}}), O::done, 0x2400},
        // The first sector's old bytes before the write are programmed back,
        // then the request's bytes up to the tear; the rest of it stays erased.
        {"torn in the first sector", {K::torn, 0x100}, expected({{0x1800, o}, {0x1900, n}, {0x2000, e}}), O::torn,
         0x100},
        {"torn on a sector boundary", {K::torn, 0x800}, expected({{0x1800, o}, {0x2000, n}, {0x3000, e}}), O::torn,
         0x800},
        // The neighbour after the write in the torn sector is lost too.
        {"torn in the last sector", {K::torn, 0x2000}, expected({{0x1800, o}, {0x3800, n}, {0x4000, e}}), O::torn,
         0x2000},
        {"tear past the end", {K::torn, 0x9000}, expected({{0x1800, o}, {0x3C00, n}}), O::torn, 0x2400},
        {"erase fails", {K::erase}, expected({{0x1000, o}, {0x2000, e}}), O::erase_failed, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        flash.restore(Bytes(0x10000, 0x5A));
        ASSERT_TRUE(flash.program(0x1800, data, 0x14, c.fault, "optrom.write"));
        EXPECT_EQ(flash.read(0, 0x10000), c.want);
        auto j = flash.journal();
        ASSERT_EQ(j.size(), 1u);
        EXPECT_EQ(j[0].outcome, c.outcome);
        EXPECT_EQ(j[0].key, "optrom.write");
        EXPECT_EQ(j[0].region, 0x14u);
        EXPECT_EQ(j[0].offset, 0x1800u);
        EXPECT_EQ(j[0].size, 0x2400u);
        // The pre-image covers every sector the request may change.
        EXPECT_EQ(j[0].span_start, 0x1000u);
        EXPECT_EQ(j[0].pre_image, Bytes(0x3000, 0x5A));
        ASSERT_EQ(flash.writes().size(), 1u);
        EXPECT_EQ(flash.writes()[0].size, c.logged);
        EXPECT_EQ(flash.writes()[0].torn, c.fault.kind != K::none);
    }
    // A stored byte changed on the way: the rest lands, the answer is the caller's.
    flash.restore(Bytes(0x10000, 0x5A));
    ASSERT_TRUE(flash.program(0x1800, data, 0x14, {K::corrupt, 0x10, 0x0F}, "optrom.write"));
    Bytes want = expected({{0x1800, o}, {0x3C00, n}});
    want[0x1810] = 0xAA;
    EXPECT_EQ(flash.read(0, 0x10000), want);
    EXPECT_EQ(flash.journal().at(0).outcome, O::corrupted);
    // A span the driver would refuse touches nothing and is not journalled.
    flash.set_write_align(0x1000);
    EXPECT_FALSE(flash.program(0x1800, data, 0x14, {}, "optrom.write"));
    EXPECT_EQ(flash.journal().size(), 1u);
}

// The journal rebuilds the flash after every prefix of a run, also when the
// process that wrote it was killed, and a new simulator starts from a snapshot.
TEST_F(SimFlashPart, JournalGivesEveryPrefixAndSurvivesAKill)
{
    std::vector<Bytes> after{flash.snapshot()};
    auto next = [&](uint32_t from, uint32_t to, uint8_t v) {
        after.push_back(after.back());
        std::fill(after.back().begin() + from, after.back().begin() + to, v);
    };
    next(0x1000, 0x2000, 1);
    next(0x1800, 0x1810, 2);
    next(0x3000, 0x4234, 3); // torn at 0x1234 of the request ...
    std::fill(after.back().begin() + 0x4234, after.back().begin() + 0x5000, 0xFF); // ... its sector erased after

    sim.faults().add("optrom.write", dvsim::Fault::kill());
    pid_t pid = fork();
    if (pid == 0) {
        flash.program(0x1000, Bytes(0x1000, 1), 0x14, {}, "optrom.write");
        flash.write(0x1800, Bytes(0x10, 2));
        flash.program(0x3000, Bytes(0x2000, 3), dvsim::kRegionRaw, {dvsim::FlashFault::Kind::torn, 0x1234},
                      "optrom.write");
        sim.fault("optrom.write"); // the kill: never returns
        flash.write(0, Bytes(0x10000, 0));
        _exit(0);
    }
    // The wait's own kill of a hang is a SIGKILL too: a hang is told first.
    const childwait::Ended e = childwait::wait_for(pid);
    ASSERT_FALSE(e.hung) << "the child writing up to the kill fault " << e.text();
    ASSERT_TRUE(WIFSIGNALED(e.status)) << e.text();
    EXPECT_EQ(WTERMSIG(e.status), SIGKILL) << e.text();
    Bytes final_bytes = flash.snapshot();
    EXPECT_EQ(final_bytes, after.back());
    auto j = flash.journal();
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[1].key, "write");
    EXPECT_EQ(j[2].outcome, dvsim::JournalOutcome::torn);
    for (size_t k = 0; k <= j.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(j[std::min(k, j.size() - 1)].seq, std::min(k, j.size() - 1));
        EXPECT_EQ(dvsim::flash_after(final_bytes, j, k), after[k]);
    }
}

TEST(SimFlashSnapshot, ANewSimulatorStartsFromIt)
{
    Bytes snap;
    {
        dvsim::Sim sim(simtest::fleet());
        sim.flash("0000:03:00.0").write(0x2000, Bytes{7, 8, 9});
        snap = sim.flash("0000:03:00.0").snapshot();
    }
    dvsim::Fleet fleet = simtest::fleet();
    fleet.adapters[0].flash.contents = snap;
    dvsim::Sim sim(fleet);
    EXPECT_EQ(sim.flash("0000:03:00.0").read(0, 0x10000), snap);
    EXPECT_TRUE(sim.flash("0000:03:00.0").journal().empty());
}

} // namespace
