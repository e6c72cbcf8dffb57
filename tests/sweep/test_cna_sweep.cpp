// The converged families' whole-flash drivers under the fault sweep. Their
// flash has one image set, so every write lands on what the adapter boots
// from: after every fault point, kill points included, nothing outside the
// written regions changes, each written region is wholly old or wholly new,
// the VPD copies stay valid, success is claimed only over the fault-free
// flash, and a fault-free rerun completes.
//
// Not run by default yet: one scenario (every region read before its write,
// read back after it, the VPD stamps with their retries) takes more than a
// quarter of an hour under the sanitizers, far beyond what `make test` may
// spend. Run them with --gtest_also_run_disabled_tests.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/shell/userrequest.h"
#include "engine_fixture.h"
#include "tests/src/drivers/cna_run.h"

namespace {

using cnafleet::Board;
using cnafleet::Family;
using Role = sweep::Region::Role;

std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    return all;
}

struct Case {
    const char *what;
    Board b;
};

Board board(Family f, int rev = -1, uint16_t ssdid = 0x0001, uint16_t device = 0) {
    Board b;
    b.family = f;
    b.chipRev = rev;
    b.ssdid = ssdid;
    b.device = device;
    if (f == Family::R7K && rev >= 0 && rev != 0x54)
        b.tweak = [](dvsim::Image &im) {
            for (auto &c : im.components) {
                if (c.region == 0x74) c.region = 0x97;
                c.chip_rev = 0;
            }
        };
    return b;
}

void sweep_driver(const Case &c) {
    SCOPED_TRACE(c.what);
    testsupport::TmpWorkDir dir;
    cnafleet::write_file("image.mbi", cnafleet::image_bytes(c.b));
    dvsim::Fleet fl;
    fl.adapters = {cnafleet::adapter_of(c.b)};
    sweep::EngineFleet fleet(fl);
    SDMDevice *d = fleet.device(c.b.pci);
    std::vector<uint32_t> written(cnafleet::image_codes(c.b).begin(), cnafleet::image_codes(c.b).end());
    std::vector<sweep::RegionRole> roles;
    for (const cnafleet::Extra &e : cnafleet::extras_of(c.b)) {
        if (cnafleet::is_nvram(e.code)) continue;
        written.push_back(e.code);
        roles.push_back({e.code, cnafleet::is_memo(e.code) ? Role::memo : Role::vpd});
    }
    sweep::Scenario sc = fleet.scenario(c.what, c.b.pci, written, roles);
    const Family f = c.b.family;
    sc.run = [d, f] {
        return sweep::console_outcome(
            [&] {
                addUserOptionROMRequest("all", "image.mbi");
                const int32_t rc = cnafleet::run_driver(f, d, "image.mbi", 1);
                freeUserOptionROMReq();
                return rc;
            },
            [](int32_t rc) { return rc == 0 || rc == 201 || rc == 0x20000100; });
    };
    sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 10u);
    EXPECT_EQ(findings(r), "");
}

TEST(CnaSweep, DISABLED_FirstConverged) {
    for (const Case &c : {Case{"first converged", board(Family::FirstConverged)},
                          Case{"first converged with EDC", board(Family::FirstConverged, -1, 0x9E01)}})
        sweep_driver(c);
}

TEST(CnaSweep, DISABLED_R7K) {
    for (const Case &c : {Case{"R7K at 0x54", board(Family::R7K)}, Case{"R7K at 0x55", board(Family::R7K, 0x55)}})
        sweep_driver(c);
}

TEST(CnaSweep, DISABLED_Varno) {
    for (const Case &c : {Case{"Varno TRC 21", board(Family::Varno)},
                          Case{"Varno TRC 24", board(Family::Varno, -1, 0x0001, 0x7460)}})
        sweep_driver(c);
}

}  // namespace
