// Sweep runs per second: the region-write sweep of each adapter of the sweep
// fleet, so the sweeps in `make test` stay inside the CI budget as more
// operations join them.
#include <benchmark/benchmark.h>

#include "sweep_fixture.h"

namespace {

void BM_RegionWriteSweep(benchmark::State &state)
{
    static sweep::Fleet fleet;
    size_t i = static_cast<size_t>(state.range(0));
    sweep::Scenario sc = fleet.region_write(i);
    state.SetLabel(sc.name);
    unsigned runs = 0;
    for (auto _ : state)
        runs += sweep::run(fleet.sim(), sc).runs;
    state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionWriteSweep)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
