#include <fstream>
#include <gtest/gtest.h>

#include "fleet_fixture.h"
#include "sim/flash.h"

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
