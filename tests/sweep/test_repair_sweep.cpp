// The boot-code repair under the fault sweep. It rewrites the boot code the
// adapter boots from with that region's own bytes, re-personalised for the
// adapter, the BIOS defaults and subsystem vendor bytes carried over from the
// region as read. After each fault point it runs, kill points included,
// nothing but that region changes, the region is wholly old or wholly new,
// the defaults and the vendor bytes read as before, success is claimed only
// over the fault-free flash, and a fault-free rerun completes.
//
// The repair has one copy to write, the boot code in force, on a two-set
// adapter too: a process killed between a torn write and its write-back
// leaves that boot code torn, as a one-set writer leaves its region. The
// Tolva runs are therefore judged as a one-set writer's: the boot code in
// force old or new once the run has ended, the records and the other set
// untouched.
#include <algorithm>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/src/drivers/imageset.h"
#include "common/src/shell/devicebuild.h"
#include "engine_fixture.h"
#include "flash_oracle.h"
#include "tests/src/drivers/cna_fleet.h"
#include "tests/src/drivers/tolva_fleet.h"

namespace {

using Role = sweep::Region::Role;
using Bytes = std::vector<uint8_t>;

std::string findings(const sweep::Report &r) {
    std::string all;
    for (const auto &f : r.findings) all += f + "\n";
    return all;
}

// The region `name` of the scenario.
sweep::Region region(const sweep::Scenario &sc, const std::string &name) {
    for (const sweep::Region &r : sc.regions)
        if (r.name == name) return r;
    throw std::invalid_argument("no region " + name);
}

// The boot code's subsystem vendor bytes, which the carry-over keeps as the
// adapter had them whatever its NVRAM says.
sweep::Scenario::Kept vendor_bytes(const sweep::Scenario &sc, const std::string &boot) {
    const sweep::Region r = region(sc, boot);
    return {"the subsystem vendor bytes of the boot code", {boot},
            [r](std::span<const uint8_t> f) { return oracle::bios_vendor_bytes(sweep::part(f, r)); }};
}

// One sweep of the repair on the board of `pci`, whose boot code in force is
// region `boot`: of that port alone, or of every adapter in the port list.
// The fleet's port lists are built here and dropped at the end.
void sweep_repair(const std::string &what, sweep::EngineFleet &fleet, const std::string &pci, uint32_t boot,
                  const std::vector<sweep::RegionRole> &roles, const std::string &model, bool every) {
    SCOPED_TRACE(what);
    BuildHBADevices();
    SDMDevice *d = fleet.device(pci);
    sweep::Scenario sc = fleet.scenario(what, pci, {boot}, roles);
    const std::string name = sweep::EngineFleet::region_name(boot);
    sc.kept.push_back(sweep::bios_defaults(sc, {name}));
    sc.kept.push_back(vendor_bytes(sc, name));
    sc.run = [d, every] {
        return sweep::console_outcome(
            [&] { return every ? FixAllAdaptersOptionRomBootCode() : FixAdapterOptionRomBootCode(d); },
            [](int32_t rc) { return rc == 0 || rc == 201; });
    };
    // The fault-free run personalises the boot code for the adapter: its
    // model text goes where the package's common image had none.
    dvsim::FlashModel &flash = fleet.sim().flash(pci);
    const Bytes before = flash.snapshot();
    const sweep::Outcome first = sc.run();
    EXPECT_TRUE(first.success) << first.status << "\n" << first.console;
    const Bytes after = flash.snapshot();
    flash.restore(before);
    const std::string text = model + " ";
    auto named = [&](const Bytes &f) {
        const std::span<const uint8_t> b = sweep::part(f, region(sc, name));
        return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
    };
    EXPECT_FALSE(named(before));
    EXPECT_TRUE(named(after));

    const sweep::Report r = sweep::run(fleet.sim(), sc);
    EXPECT_GT(r.points, 10u);
    EXPECT_EQ(findings(r), "");
    sweep::drop_port_lists();
}

// The Tolva board without bsg, set `active` in force: the repair finds the
// set by the primary record and rewrites its boot code, 0x07 or 0x09.
void sweep_tolva(const std::string &what, int active) {
    dvsim::Fleet fl;
    fl.adapters = {tolva::adapter(tolva::kPlain, 32, false, false, "TLV0000032", 0x1000)};
    sweep::EngineFleet fleet(fl);
    tolva::lay(fleet.sim(), tolva::kPlain, active);
    std::vector<sweep::RegionRole> roles = {{0xDF, Role::memo}};
    for (uint32_t code : tolva::kVpd) roles.push_back({code, Role::vpd});
    sweep_repair(what, fleet, tolva::kPlain, active == 1 ? 0x07 : 0x09, roles, fl.adapters[0].model_name, false);
}

// A Varno board whose boot code `boot` holds the package's chain of
// `function` (a common BIOS and an EFI image) with the adapter's defaults.
void sweep_varno(const std::string &what, cnafleet::Board b, uint32_t boot, dv_function function, bool every) {
    dvsim::Fleet fl;
    fl.adapters = {cnafleet::adapter_of(b)};
    sweep::EngineFleet fleet(fl);
    dvsim::Chain chain;
    const uint16_t kind = dv_boot_kind(DV_LINE_VARNO, function);
    chain.images = {famimg::rom(dvsim::RomKind::CommonBios, kind, 3, 10),
                    famimg::rom(dvsim::RomKind::Efi, kind, 4, 20)};
    chain.images[0].defaults = famimg::kAdapterDefaults;
    fleet.sim().flash(b.pci).place(cnafleet::region_of(b, boot).start, dvsim::build_chain(chain));
    std::vector<sweep::RegionRole> roles;
    for (const cnafleet::Extra &e : cnafleet::extras_of(b))
        if (!cnafleet::is_nvram(e.code)) roles.push_back({e.code, cnafleet::is_memo(e.code) ? Role::memo : Role::vpd});
    sweep_repair(what, fleet, b.pci, boot, roles, b.model, every);
}

TEST(RepairSweep, TolvaSet1) { sweep_tolva("repair, Tolva, set 1 in force", 1); }
TEST(RepairSweep, TolvaSet2) { sweep_tolva("repair, Tolva, set 2 in force", 2); }

// TRC type 21: the FCoE boot code.
TEST(RepairSweep, VarnoTrc21) { sweep_varno("repair, Varno TRC 21", cnafleet::Board{}, 0xA2, DV_FN_FCOE, false); }

// Every adapter: a two-port TRC type 24 board, its FC boot code repaired once.
TEST(RepairSweep, EveryAdapterVarnoTrc24) {
    cnafleet::Board b;
    b.device = 0x7460;
    b.ports = 2;
    sweep_varno("repair of every adapter, Varno TRC 24", b, 0x07, DV_FN_FC, true);
}

}  // namespace
