// The region jobs of the update drivers as sweep scenarios, over one engine
// fleet: the memo block (a kept block and a fresh one), the R7K and Varno VPD
// jobs, the first converged family's FC and NIC copy pairs (both copies valid,
// copy 0 blank) and "/fdt". The sweeps of `make test` and the sweep benchmark
// run the same scenarios.
//
//   sweep::EngineJobs jobs;
//   for (size_t i = 0; i < sweep::EngineJobs::kCount; ++i)
//       sweep::Report r = sweep::run(jobs.sim(), jobs.at(i));
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine_fixture.h"

namespace sweep {

class EngineJobs {
public:
    // Starts the fleet and lays down the flash the jobs start from.
    EngineJobs();

    dvsim::Sim &sim() { return fleet_.sim(); }

    // Each scenario; those of the copy pairs first lay their copies down.
    Scenario memo_block(bool kept);
    Scenario r7k_vpd();
    Scenario varno_fc_vpd(uint32_t code); // 0x14 or 0x16
    Scenario fc_pair(bool blank_copy0);
    Scenario nic_pair(bool blank_copy0);
    Scenario descriptor_table();

    // All of them, in the order above.
    static constexpr size_t kCount = 10;
    Scenario at(size_t i);

private:
    void lay_pairs(bool blank_copy0);
    EngineFleet fleet_;
};

} // namespace sweep
