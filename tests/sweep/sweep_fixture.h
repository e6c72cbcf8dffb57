// A fleet for the fault sweep: per transport (ioctl, sysfs attributes, bsg)
// a single-set adapter (jgxx) and a two-set adapter (jhxx), each region on
// sectors of its own, and one adapter whose two regions share a sector; the
// device API's port records for each, and the region write with read-back
// and activation that the sweeps run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/core/sdm_device.h"
#include "sdmapi/dv_core.h"
#include "sdmapi/dv_flash.h"
#include "sim/sim.h"
#include "sim/sim_bsg.h"
#include "sim/sim_ioctl.h"
#include "sweep.h"

namespace sweep {

enum class Way { ioctl, attributes, bsg };

// A memo block region of 64 KiB: "FMBS", 12 words that sum to 0 with `version`
// in the FFV major byte, the rest erased.
std::vector<uint8_t> memo_region(uint8_t version);

struct Board {
    std::string pci;
    int host = 0;
    Way way = Way::ioctl;
    bool two_set = false;
    bool shared_sector = false;
    bool jkxx = false; // global records signed for that family, and auxiliary records
    uint16_t device_id = 0;
    std::vector<Region> regions;
    std::vector<uint32_t> codes; // region code of each entry of `regions`
};

class Fleet {
public:
    Fleet();
    ~Fleet();
    Fleet(const Fleet &) = delete;
    Fleet &operator=(const Fleet &) = delete;

    dvsim::Sim &sim() { return *sim_; }
    const std::vector<Board> &boards() const { return boards_; }
    // The scenario of a region write with read-back and activation on board
    // `i`: the firmware region of the set that is not active.
    Scenario region_write(size_t i);

private:
    struct Port {
        dvapi_priv_database db{};
        dvapi_phy_info phy{};
        INT_OPT_ROM_LAYOUT layout{};
    };
    Outcome write_region(size_t i, uint32_t code, const std::vector<uint8_t> &data);

    std::vector<Board> boards_;
    std::unique_ptr<dvsim::Sim> sim_;
    std::shared_ptr<dvsim::IoctlDriver> drv_;
    std::shared_ptr<dvsim::BsgVendor> bsg_;
    std::vector<std::unique_ptr<Port>> ports_;
    int fd_ = -1;
};

// Boards behind the device API's public calls, found by the library's own
// load: over ioctl through the driver's node, else through sysfs (attributes
// and bsg), each opened once.
//
// The region boards (the two-set and one-set boards above) carry the
// SDUpdateOptionRomEx2 sweep: the firmware region of the set that is not
// active, with the activation its attribute bits ask for.
//
// The switch boards (a jhxx with its global image-status records, a jkxx with
// global and auxiliary ones) carry the engine's set switches: the global
// switch, the component-group flip, and an online update of the set that is
// not active in a flash-update session (token, firmware, switch, flip on the
// jkxx, activation, token back).
class ApiFleet {
public:
    enum class Kind { region, switches };
    ApiFleet(bool over_ioctl, Kind kind = Kind::region);
    ~ApiFleet();
    ApiFleet(const ApiFleet &) = delete;
    ApiFleet &operator=(const ApiFleet &) = delete;

    dvsim::Sim &sim() { return *sim_; }
    const std::vector<Board> &boards() const { return boards_; }
    Scenario update_region(size_t i);
    Scenario global_switch(size_t i);
    Scenario group_flip(size_t i);
    Scenario online_update(size_t i);

private:
    Scenario switch_scenario(size_t i, std::vector<std::string> written);
    std::vector<Board> boards_;
    std::unique_ptr<dvsim::Sim> sim_;
    std::shared_ptr<dvsim::IoctlDriver> drv_;
    std::shared_ptr<dvsim::BsgVendor> bsg_;
    std::vector<int> handles_;
    std::vector<std::unique_ptr<SDMDevice>> devices_;
    std::vector<dvapi_priv_database *> ports_;
    int loaded_ = -1; // the first open, which loaded the library
};

} // namespace sweep
