// The engine's jobs under the fault sweep, over the adapter database. Unlike
// the device API's writer, an engine job gets no pass for a region it leaves
// torn after a reported failure: it puts the bytes as read back.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/shell/regionio.h"
#include "sdmapi/dv_ext_status.h"
#include "sdmapi/dv_sdapi.h"
#include "engine_fixture.h"
#include "engine_jobs.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Every finding: engine jobs are forgiven nothing.
std::string findings(const sweep::Report &r)
{
    std::string all;
    for (const auto &f : r.findings)
        all += f + "\n";
    return all;
}

// One single-set port over `transport`, each region on sectors of its own.
std::string fleet_over(const char *transport)
{
    return std::string(R"({ "adapters": [
  { "serial_num": "ENG0000001", "transport": ")") + transport + R"(", "device_id": "0x7460",
    "flash": { "size": "0x400000", "sector_size": "0x10000", "fill": "0x5a",
               "regions": [ { "code": "0x07", "start": "0x20000", "size": "0x10000" },
                            { "code": "0x14", "start": "0x30000", "size": "0x10000" } ] },
    "functions": [ { "pci": "0000:03:00.0", "host": 5,
                     "wwnn": "20:00:00:0e:1e:00:02:05", "wwpn": "21:00:00:0e:1e:00:02:05" } ] } ] })";
}

Bytes pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 11 + seed + (i >> 8));
    return b;
}

// The shared region helpers as one job: the region read until stable, a new
// image written through Ex2 and read back, the bytes as read put back when
// that fails.
TEST(EngineSweep, VerifiedRegionWriteLeavesTheRegionOldOrNew)
{
    for (const char *transport : {"ioctl-new", "sysfs-bsg"}) {
        sweep::EngineFleet fleet(dvsim::Fleet::from_json(fleet_over(transport)));
        const char *pci = "0000:03:00.0";
        SDMDevice *d = fleet.device(pci);
        sweep::Scenario sc = fleet.scenario(std::string("verified write over ") + transport, pci, {0x07});
        SCOPED_TRACE(sc.name);
        const Bytes data = pattern(0x10000, 0x33);
        sc.run = [d, data] {
            return sweep::console_outcome(
                [&] {
                    Bytes old(0x10000);
                    uint32_t size = 0;
                    if (int32_t rc = ReadRegionUntilStable(d, old.data(), 0x07, &size, 0x10000))
                        return rc;
                    Bytes buf = data;
                    return static_cast<int32_t>(WriteRegionVerified(
                        d, 0x07, buf.data(), size, old,
                        [d](uint8_t *b, uint32_t n) { return AppUpdateOptionRomEx2(d, b, 0x07, n, 0); }));
                },
                [](int32_t rc) { return rc == 0; });
        };
        sweep::Report r = sweep::run(fleet.sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(findings(r), "");
    }
}

// A flash request that the driver answers with a SCSI status but no detail
// status was refused: the device API reports a failure, even for a write whose
// bytes the region already holds (its read-back would match).
TEST(EngineSweep, ScsiStatusAnswerWithoutDetailIsAFailure)
{
    sweep::EngineFleet fleet(dvsim::Fleet::from_json(fleet_over("ioctl-new")));
    const int h = fleet.device("0000:03:00.0")->DeviceHandle;
    Bytes held(0x10000, 0x5a), got(0x10000, 0xEE);
    const struct {
        const char *key;
        std::function<SD_UINT32()> call;
    } cases[] = {
        {"optrom.write", [&] { return SDUpdateOptionRomEx2(h, 0, held.data(), 0x10000, 0x07); }},
        {"optrom.read", [&] { return SDGetOptionRomEx(h, 0, got.data(), 0x10000, 0x07); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ASSERT_EQ(c.call(), SDERR_SUCCESS);
        fleet.sim().faults().add(c.key, dvsim::Fault::ext_status(DV_EXT_SCSI_STATUS, 1));
        EXPECT_EQ(c.call(), SDERR_UNKNOWN);
        fleet.sim().faults().clear();
    }
}

// The update drivers' region jobs (engine_jobs.h).
class EngineJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { jobs = new sweep::EngineJobs(); }
    static void TearDownTestSuite()
    {
        delete jobs;
        jobs = nullptr;
    }
    // Every finding: engine jobs are forgiven nothing.
    static void sweep_all(const sweep::Scenario &sc)
    {
        SCOPED_TRACE(sc.name);
        sweep::Report r = sweep::run(jobs->sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(findings(r), "");
    }
    static sweep::EngineJobs *jobs;
};
sweep::EngineJobs *EngineJobs::jobs = nullptr;

TEST_F(EngineJobs, MemoBlockRegion)
{
    for (bool kept : {true, false})
        sweep_all(jobs->memo_block(kept));
}

TEST_F(EngineJobs, R7KAndVarnoVpd)
{
    sweep_all(jobs->r7k_vpd());
    for (uint32_t code : {0x14u, 0x16u})
        sweep_all(jobs->varno_fc_vpd(code));
}

TEST_F(EngineJobs, FirstConvergedPairs)
{
    for (bool blank0 : {false, true}) {
        sweep_all(jobs->fc_pair(blank0));
        sweep_all(jobs->nic_pair(blank0));
    }
}

TEST_F(EngineJobs, DescriptorTableRepair)
{
    sweep_all(jobs->descriptor_table());
}

} // namespace
