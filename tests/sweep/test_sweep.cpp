// The fault sweeps: a region write with read-back and activation on a
// single-set and a two-set adapter of each transport, every fault at every
// flash request, judged by the independent oracle; and the one layout the
// sweep cannot defend, two regions in one sector.
#include <gtest/gtest.h>

#include "sweep_fixture.h"

namespace {

class Sweep : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fleet = new sweep::Fleet; }
    static void TearDownTestSuite()
    {
        delete fleet;
        fleet = nullptr;
    }
    static sweep::Fleet *fleet;
};
sweep::Fleet *Sweep::fleet = nullptr;

TEST_F(Sweep, RegionWriteWithActivationKeepsEveryAdapterBootable)
{
    for (size_t i = 0; i < fleet->boards().size(); ++i) {
        if (fleet->boards()[i].shared_sector)
            continue;
        sweep::Scenario sc = fleet->region_write(i);
        SCOPED_TRACE(sc.name);
        sweep::Report r = sweep::run(fleet->sim(), sc);
        EXPECT_GT(r.points, 10u);
        // A write that fails on the part leaves its own region torn, and says
        // so: nothing retries it (see the report). Anything else is a fault.
        std::string all;
        for (const auto &f : r.findings) {
            bool own_write = f.find("after a reported failure") != std::string::npos &&
                             (f.find(" torn at ") != std::string::npos || f.find(" erase fails") != std::string::npos ||
                              f.find(" stored corrupted") != std::string::npos);
            if (!own_write)
                all += f + "\n";
        }
        EXPECT_TRUE(all.empty()) << all;
    }
}

// Two regions sharing a sector: a torn write of one erases the rest of the
// sector, its neighbour included, and no caller can prevent it.
TEST_F(Sweep, TwoRegionsInOneSectorDoNotSurviveATornWrite)
{
    for (size_t i = 0; i < fleet->boards().size(); ++i) {
        if (!fleet->boards()[i].shared_sector)
            continue;
        sweep::Report r = sweep::run(fleet->sim(), fleet->region_write(i));
        bool neighbour_lost = false;
        for (const auto &f : r.findings)
            neighbour_lost = neighbour_lost || (f.find("torn at") != std::string::npos &&
                                                f.find("outside the written regions changed") != std::string::npos);
        EXPECT_TRUE(neighbour_lost);
    }
}

} // namespace
