// The engine's jobs under the fault sweep, over the adapter database. Unlike
// the device API's writer, an engine job gets no pass for a region it leaves
// torn after a reported failure: it puts the bytes as read back.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/flt.h"
#include "common/src/shell/regionio.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_fdt.h"
#include "sim/imgbuild_parts.h"
#include "engine_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Role = sweep::Region::Role;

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

} // namespace


namespace {

// The region jobs of the update drivers, each region on sectors of its own.
constexpr const char *kJg = "0000:03:00.0";   // type 24: memo 0x89 (kept block), VPD 0x81, FC VPD 0x14/0x16
constexpr const char *kFdt = "0000:04:00.0";  // type 24: region 0x1A over the whole flash
constexpr const char *kJh = "0000:05:00.0";   // type 25: memo 0xDF (no block yet)
constexpr const char *kCna = "0000:06:00.0";  // first converged: FC VPD 0x14/0x16, NIC VPD 0x2C/0x2D
constexpr uint32_t kSector = 0x10000;

dvsim::Adapter board(const char *pci, int host, uint16_t device, std::vector<dvsim::FlashRegion> regions)
{
    dvsim::Adapter a;
    a.serial_num = std::string("SWE") + std::to_string(host);
    a.transport = dvsim::Transport::ioctl_new;
    a.device_id = device;
    a.flash.size = 0x400000;
    a.flash.sector_size = kSector;
    a.flash.regions = std::move(regions);
    dvsim::Function f;
    f.pci = dvsim::PciLocation::parse(pci);
    f.host = host;
    f.wwnn = dvsim::parse_wwn("20:00:00:0e:1e:00:06:0" + std::to_string(host));
    f.wwpn = dvsim::parse_wwn("21:00:00:0e:1e:00:06:0" + std::to_string(host));
    a.functions = {f};
    return a;
}

Bytes vpd_copy(const char *sn)
{
    dvsim::Vpd v;
    v.ro = {{"SN", sn, {}}};
    v.rw = {{"V1", "00.00", {}}, {"RM", "000000", {}}, {"VV", "FFV00.00.00", {}}};
    v.size = kSector;
    return dvsim::build_vpd(v);
}

Bytes memo_kept()
{
    Bytes m(kSector, 0xFF);
    uint32_t w[12] = {0x53424D46, 12, 3, 0, 0x04030201, 0x00010203};
    uint32_t sum = 0;
    for (uint32_t x : w)
        sum += x;
    w[3] = 0u - sum;
    std::memcpy(m.data(), w, sizeof w);
    return m;
}

dvsim::Fleet job_fleet()
{
    dvsim::Fleet fl;
    fl.adapters = {board(kJg, 3, 0x7460,
                         {{0x89, 0x100000, kSector, 0}, {0x81, 0x110000, kSector, 0}, {0x14, 0x120000, kSector, 0},
                          {0x16, 0x130000, kSector, 0}}),
                   board(kFdt, 4, 0x7460, {{0x1A, 0, 0x400000, 0}}),
                   board(kJh, 5, 0x7520, {{0xDF, 0x100000, kSector, 0}}),
                   board(kCna, 6, 0x8110,
                         {{0x14, 0x100000, kSector, 0}, {0x16, 0x110000, kSector, 0}, {0x2C, 0x120000, kSector, 0},
                          {0x2D, 0x130000, kSector, 0}})};
    return fl;
}

MultibootVersions stamp_versions()
{
    MultibootVersions v{};
    v.NewMultibootVersionMajor = 1, v.NewMultibootVersionMinor = 3, v.NewMultibootVersionSubMinor = 0;
    v.NewEFIVersionMajor = 4, v.NewEFIVersionMinor = 21;
    v.ImageBuildYear = 2023, v.ImageBuildMonth = 3, v.ImageBuildDay = 5;
    v.IltTableVersion = 5, v.ActivationCompatibilityLevel = 2;
    return v;
}

class EngineJobs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fleet = new sweep::EngineFleet(job_fleet());
        dvsim::Sim &sim = fleet->sim();
        sim.flash(kJg).place(0x100000, memo_kept());
        for (auto [at, sn] : {std::pair{0x110000, "R7K-81"}, std::pair{0x120000, "FC-0"}, std::pair{0x130000, "FC-1"}})
            sim.flash(kJg).place(at, vpd_copy(sn));
        dvsim::FlashDescriptor d;
        d.man_id = 0x00EF, d.id = 0x4018, d.erase_cmd = 0x20, d.alt_erase_cmd = 0xD8;
        sim.flash(kFdt).place(0x3F0000, dvsim::build_flash_descriptor(d));
        sim.flash(kJh).place(0x100000, Bytes(kSector, 0x5A));
    }
    static void TearDownTestSuite()
    {
        delete fleet;
        fleet = nullptr;
    }
    // Every finding: engine jobs are forgiven nothing.
    static void sweep_all(const sweep::Scenario &sc)
    {
        SCOPED_TRACE(sc.name);
        sweep::Report r = sweep::run(fleet->sim(), sc);
        EXPECT_GT(r.points, 10u);
        EXPECT_EQ(findings(r), "");
    }
    static sweep::EngineFleet *fleet;
};
sweep::EngineFleet *EngineJobs::fleet = nullptr;

using sweep::RegionRole;
auto ok0 = [](int32_t rc) { return rc == 0; };

TEST_F(EngineJobs, MemoBlockRegion)
{
    const MultibootVersions v = stamp_versions();
    for (const char *pci : {kJg, kJh}) {
        const uint32_t code = pci == kJg ? 0x89 : 0xDF;
        sweep::Scenario sc = fleet->scenario(std::string("memo block ") + (pci == kJg ? "kept" : "fresh"), pci, {code},
                                             {{code, Role::memo}});
        SDMDevice *d = fleet->device(pci);
        sc.run = [d, v] { return sweep::console_outcome([&] { return UpdateFlashMemoBlockRegion(d, &v); }, ok0); };
        sweep_all(sc);
    }
}

TEST_F(EngineJobs, R7KAndVarnoVpd)
{
    const MultibootVersions v = stamp_versions();
    SDMDevice *d = fleet->device(kJg);
    const std::vector<RegionRole> roles = {{0x81, Role::vpd}, {0x14, Role::vpd}, {0x16, Role::vpd}, {0x89, Role::memo}};
    sweep::Scenario r7k = fleet->scenario("R7K VPD 0x81", kJg, {0x81}, roles);
    r7k.run = [d, v] { return sweep::console_outcome([&] { return UpdateAndRestoreR7KVPD(d, &v, kSector, 0); }, ok0); };
    sweep_all(r7k);
    for (uint32_t code : {0x14u, 0x16u}) {
        sweep::Scenario sc = fleet->scenario("Varno FC VPD " + sweep::EngineFleet::region_name(code), kJg, {code}, roles);
        sc.run = [d, v, code] {
            return sweep::console_outcome([&] { return UpdateAndRestoreVarnoFcVPD(d, &v, kSector, code, 0); }, ok0);
        };
        sweep_all(sc);
    }
}

TEST_F(EngineJobs, FirstConvergedPairs)
{
    const MultibootVersions v = stamp_versions();
    dvsim::Image im;
    im.version[0] = 1, im.version[1] = 3, im.version[2] = 0;
    const Bytes image = dvsim::build_image(im);
    SDMDevice *d = fleet->device(kCna);
    dvsim::Sim &sim = fleet->sim();
    const std::vector<RegionRole> roles = {{0x14, Role::vpd}, {0x16, Role::vpd}, {0x2C, Role::vpd}, {0x2D, Role::vpd}};
    for (bool blank0 : {false, true}) {
        sim.flash(kCna).place(0x100000, blank0 ? Bytes(kSector, 0xFF) : vpd_copy("FC-0"));
        sim.flash(kCna).place(0x110000, vpd_copy("FC-1"));
        sim.flash(kCna).place(0x120000, blank0 ? Bytes(kSector, 0xFF) : vpd_copy("NIC-0"));
        sim.flash(kCna).place(0x130000, vpd_copy("NIC-1"));
        const std::string how = blank0 ? ", blank copy 0" : ", both valid";
        sweep::Scenario fc = fleet->scenario("FC pair" + how, kCna, {0x14, 0x16}, roles);
        fc.run = [d, v] { return sweep::console_outcome([&] { return UpdateAndRestoreFCVpds(d, &v, kSector, 0); }, ok0); };
        sweep_all(fc);
        sweep::Scenario nic = fleet->scenario("NIC pair" + how, kCna, {0x2C, 0x2D}, roles);
        nic.run = [d, image] {
            return sweep::console_outcome([&] { return UpdateAndRestoreNicVpds(d, image, kSector, 0); }, ok0);
        };
        sweep_all(nic);
    }
}

TEST_F(EngineJobs, DescriptorTableRepair)
{
    SDMDevice *d = fleet->device(kFdt);
    sweep::Scenario sc = fleet->scenario("/fdt", kFdt, {0x1A});
    sc.run = [d] {
        return sweep::console_outcome([&] { return ModifyFlashDescriptorTableAdapter(d); },
                                      // A rerun over a table already repaired finds it right.
                                      [](int32_t rc) { return rc == 0 || rc == 201 || rc == 430; });
    };
    sweep_all(sc);
}

} // namespace
