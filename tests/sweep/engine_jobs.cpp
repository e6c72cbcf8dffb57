/*
 * Builds the ten update-driver scenarios the sweep runs, over one engine fleet of four simulated
 * boards. The constructor lays each board's starting flash once. Each scenario method names its
 * board, the region codes the job writes and the roles of the board's regions, and sets `run` to a
 * closure that calls one driver on that board's device and judges the return code through
 * console_outcome. The copy-pair scenarios lay the converged board's copies again when built, so
 * build one right before running it: a later pair scenario replaces the copies an earlier one
 * laid.
 */
#include "engine_jobs.h"

#include <string>
#include <utility>
#include <vector>

#include "common/src/drivers/vpdstamp.h"
#include "common/src/image/flt.h"
#include "sim/imgbuild.h"
#include "sim/imgbuild_fdt.h"
#include "sim/imgbuild_parts.h"
#include "sweep_fixture.h"

namespace sweep {

namespace {

using Bytes = std::vector<uint8_t>;
using Role = Region::Role;

// Each region on sectors of its own.
constexpr const char *kJg = "0000:03:00.0";  // type 24: memo 0x89 (kept block), VPD 0x81, FC VPD 0x14/0x16
constexpr const char *kFdt = "0000:04:00.0"; // type 24: region 0x1A over the whole flash
constexpr const char *kJh = "0000:05:00.0";  // type 25: memo 0xDF (no block yet)
constexpr const char *kCna = "0000:06:00.0"; // first converged: FC VPD 0x14/0x16, NIC VPD 0x2C/0x2D
// One sector is both the size of every single-sector region below and the size each VPD copy is
// padded to (0x10000 = 65536 bytes).
constexpr uint32_t kSector = 0x10000;


// Every board shares the "SWE" first argument; only the PCI address, host number, device id and
// region list differ.
dvsim::Adapter board(const char *pci, int host, uint16_t device, std::vector<dvsim::FlashRegion> regions)
{
    return engine_board("SWE", pci, host, device, std::move(regions));
}

dvsim::Fleet job_fleet()
{
    dvsim::Fleet fl;
    // Each region entry gives the code, the offset and the size in the order the place calls in
    // the constructor use them, so 0x89 on the first board lives at 0x100000.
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

// The serial number goes in the read-only part. The read-write part holds only keywords that
// vpd_identity skips as stamped, so a stamp may rewrite them without changing the copy's identity.
Bytes vpd_copy(const char *sn)
{
    dvsim::Vpd v;
    v.ro = {{"SN", sn, {}}};
    v.rw = {{"V1", "00.00", {}}, {"RM", "000000", {}}, {"VV", "FFV00.00.00", {}}};
    v.size = kSector;
    return dvsim::build_vpd(v);
}

// Captured by value in each closure, so the golden run and every faulted run of a scenario stamp
// the same versions.
MultibootVersions stamp_versions()
{
    MultibootVersions v{};
    v.NewMultibootVersionMajor = 1, v.NewMultibootVersionMinor = 3, v.NewMultibootVersionSubMinor = 0;
    v.NewEFIVersionMajor = 4, v.NewEFIVersionMinor = 21;
    v.ImageBuildYear = 2023, v.ImageBuildMonth = 3, v.ImageBuildDay = 5;
    v.IltTableVersion = 5, v.ActivationCompatibilityLevel = 2;
    return v;
}

// Only a zero status counts as success.
bool ok0(int32_t rc) { return rc == 0; }

// Every region on the board is listed, not only the one written, so the sweep also checks that the
// VPD copies a job leaves alone stay valid.
const std::vector<RegionRole> kJgRoles = {{0x81, Role::vpd}, {0x14, Role::vpd}, {0x16, Role::vpd}, {0x89, Role::memo}};
const std::vector<RegionRole> kCnaRoles = {{0x14, Role::vpd}, {0x16, Role::vpd}, {0x2C, Role::vpd}, {0x2D, Role::vpd}};

} // namespace

EngineJobs::EngineJobs() : fleet_(job_fleet())
{
    dvsim::Sim &sim = fleet_.sim();
    // The memo region of the first board starts with a block. The third board's memo region gets a
    // 0x5A fill instead, so the fresh scenario writes a block where none was.
    sim.flash(kJg).place(0x100000, memo_region(1));
    for (auto [at, sn] : {std::pair{0x110000, "R7K-81"}, std::pair{0x120000, "FC-0"}, std::pair{0x130000, "FC-1"}})
        sim.flash(kJg).place(at, vpd_copy(sn));
    // The descriptor goes in the last sector of the 0x400000-byte region: 0x400000 - 0x10000 =
    // 0x3F0000.
    dvsim::FlashDescriptor d;
    d.man_id = 0x00EF, d.id = 0x4018, d.erase_cmd = 0x20, d.alt_erase_cmd = 0xD8;
    sim.flash(kFdt).place(0x3F0000, dvsim::build_flash_descriptor(d));
    sim.flash(kJh).place(0x100000, Bytes(kSector, 0x5A));
}

Scenario EngineJobs::memo_block(bool kept)
{
    const char *pci = kept ? kJg : kJh;
    const uint32_t code = kept ? 0x89 : 0xDF;
    Scenario sc = fleet_.scenario(std::string("memo block ") + (kept ? "kept" : "fresh"), pci, {code},
                                  {{code, Role::memo}});
    SDMDevice *d = fleet_.device(pci);
    sc.run = [d, v = stamp_versions()] {
        return console_outcome([&] { return UpdateFlashMemoBlockRegion(d, &v); }, ok0);
    };
    return sc;
}

Scenario EngineJobs::r7k_vpd()
{
    Scenario sc = fleet_.scenario("R7K VPD 0x81", kJg, {0x81}, kJgRoles);
    SDMDevice *d = fleet_.device(kJg);
    sc.run = [d, v = stamp_versions()] {
        return console_outcome([&] { return UpdateAndRestoreR7KVPD(d, &v, kSector, 0); }, ok0);
    };
    return sc;
}

Scenario EngineJobs::varno_fc_vpd(uint32_t code)
{
    Scenario sc = fleet_.scenario("Varno FC VPD " + EngineFleet::region_name(code), kJg, {code}, kJgRoles);
    SDMDevice *d = fleet_.device(kJg);
    sc.run = [d, code, v = stamp_versions()] {
        return console_outcome([&] { return UpdateAndRestoreVarnoFcVPD(d, &v, kSector, code, 0); }, ok0);
    };
    return sc;
}

// With `blank_copy0`, copy 0 of both pairs is filled with 0xFF, which vpd_blank reads as blank.
// That leaves copy 1 of each pair as the only valid copy.
void EngineJobs::lay_pairs(bool blank_copy0)
{
    dvsim::FlashModel &f = fleet_.sim().flash(kCna);
    f.place(0x100000, blank_copy0 ? Bytes(kSector, 0xFF) : vpd_copy("FC-0"));
    f.place(0x110000, vpd_copy("FC-1"));
    f.place(0x120000, blank_copy0 ? Bytes(kSector, 0xFF) : vpd_copy("NIC-0"));
    f.place(0x130000, vpd_copy("NIC-1"));
}

Scenario EngineJobs::fc_pair(bool blank_copy0)
{
    // The sweep takes its starting flash from the flash as it stands when it runs, so the copies
    // are laid before the scenario is handed out.
    lay_pairs(blank_copy0);
    Scenario sc = fleet_.scenario(std::string("FC pair") + (blank_copy0 ? ", blank copy 0" : ", both valid"), kCna,
                                  {0x14, 0x16}, kCnaRoles);
    SDMDevice *d = fleet_.device(kCna);
    sc.run = [d, v = stamp_versions()] {
        return console_outcome([&] { return UpdateAndRestoreFCVpds(d, &v, kSector, 0); }, ok0);
    };
    return sc;
}

Scenario EngineJobs::nic_pair(bool blank_copy0)
{
    lay_pairs(blank_copy0);
    Scenario sc = fleet_.scenario(std::string("NIC pair") + (blank_copy0 ? ", blank copy 0" : ", both valid"), kCna,
                                  {0x2C, 0x2D}, kCnaRoles);
    SDMDevice *d = fleet_.device(kCna);
    dvsim::Image im;
    // The NIC job takes a built image rather than stamp versions; it is built once here and shared
    // by every run of the scenario.
    im.version[0] = 1, im.version[1] = 3, im.version[2] = 0;
    sc.run = [d, image = dvsim::build_image(im)] {
        return console_outcome([&] { return UpdateAndRestoreNicVpds(d, image, kSector, 0); }, ok0);
    };
    return sc;
}

Scenario EngineJobs::descriptor_table()
{
    // No role list is given, unlike every other scenario.
    Scenario sc = fleet_.scenario("/fdt", kFdt, {0x1A});
    SDMDevice *d = fleet_.device(kFdt);
    sc.run = [d] {
        return console_outcome([&] { return ModifyFlashDescriptorTableAdapter(d); },
                               // A rerun over a table already repaired finds it right.
                               [](int32_t rc) { return rc == 0 || rc == 201 || rc == 430; });
    };
    return sc;
}

// Indices 0 to 8 are fixed, and any other index gives the descriptor scenario. So kCount 10
// reaches it at 9, and at(42) gives it too.
Scenario EngineJobs::at(size_t i)
{
    switch (i) {
    case 0: return memo_block(true);
    case 1: return memo_block(false);
    case 2: return r7k_vpd();
    case 3: return varno_fc_vpd(0x14);
    case 4: return varno_fc_vpd(0x16);
    case 5: return fc_pair(false);
    case 6: return nic_pair(false);
    case 7: return fc_pair(true);
    case 8: return nic_pair(true);
    default: return descriptor_table();
    }
}

} // namespace sweep
