// The engine's adapter database started over a simulated fleet, so that an
// engine job (a call on the database's record of a port) runs as a sweep
// scenario: the real engine, core and device API over the simulated driver,
// every flash request faulted by the sweep.
//
//   sweep::EngineFleet fleet(dvsim::Fleet::from_json(text));
//   SDMDevice *d = fleet.device("0000:03:00.0");
//   sweep::Scenario sc = fleet.scenario("memo block", "0000:03:00.0", {0xDF}, {{0xDF, Role::memo}});
//   sc.run = [d] { return sweep::console_outcome([&] { return Job(d); }, [](int32_t rc) { return rc == 0; }); };
//   sweep::Report r = sweep::run(fleet.sim(), sc);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/core/sdm_device.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "sweep.h"

namespace sweep {

// The role and image set the oracle gives a region code; codes not named are plain.
struct RegionRole {
    uint32_t code = 0;
    Region::Role role = Region::Role::plain;
    int set = 0;
};

// The running firmware's flash-update attributes every port answers: without
// them no region writer of the core starts.
constexpr uint64_t kEngineRunningAttributes = 0x1234;

class EngineFleet {
public:
    // Starts the simulator over `fleet`, the ioctl driver behind its ioctl
    // nodes and the vendor commands behind its bsg nodes, and builds the
    // adapter database (without target discovery). Throws std::runtime_error
    // when the database does not start.
    explicit EngineFleet(dvsim::Fleet fleet);
    ~EngineFleet();
    EngineFleet(const EngineFleet &) = delete;
    EngineFleet &operator=(const EngineFleet &) = delete;

    dvsim::Sim &sim() { return *sim_; }
    dvsim::IoctlDriver *ioctl() { return drv_.get(); }
    dvsim::BsgVendor *bsg() { return bsg_.get(); }

    // The database record of the PCI function `pci` (found by its WWPN);
    // throws when the database has none.
    SDMDevice *device(const std::string &pci) const;

    // A scenario on the adapter of `pci`: every region of its flash layout
    // (named by region_name), `written` the codes the job writes, the request
    // logs emptied before each run. The caller sets `run` and anything else.
    Scenario scenario(const std::string &name, const std::string &pci, const std::vector<uint32_t> &written,
                      const std::vector<RegionRole> &roles = {}) const;

    // "0x14": the oracle's name of a region code.
    static std::string region_name(uint32_t code);

private:
    std::unique_ptr<dvsim::Sim> sim_;
    std::shared_ptr<dvsim::IoctlDriver> drv_;
    std::shared_ptr<dvsim::BsgVendor> bsg_;
};

// Drops the shell's port lists that BuildHBADevices built over the fleet
// (the device list, the adapter list and the engine's own list).
void drop_port_lists();

// A single-function board behind the new ioctl header, as the engine tests lay
// them out: 4 MiB of flash in 64 KiB sectors holding `regions`, the serial
// number "<prefix><host>", WWNs that end in the host number.
dvsim::Adapter engine_board(const std::string &prefix, const std::string &pci, int host, uint16_t device,
                            std::vector<dvsim::FlashRegion> regions);

// The bytes of `image`'s layout table that a run stamps with the time (its
// checksum and its time-stamp entry), for copies of the table laid at each
// flash offset of `tables`: Scenario::stamps, sorted.
std::vector<std::pair<uint32_t, uint32_t>> table_stamps(const std::vector<uint32_t> &tables,
                                                        const std::vector<uint8_t> &image);

// Runs `job` with the engine's user-facing lines captured (debug lines off)
// and gives its outcome: success when `ok(status)`, the status as the job
// returned it, the lines in `console`.
Outcome console_outcome(const std::function<int32_t()> &job, const std::function<bool(int32_t)> &ok);

// A driver's run that ends on the VPD-error line returns 0 but claims no
// success: `o` with success cleared then.
Outcome claimed(Outcome o);

} // namespace sweep
