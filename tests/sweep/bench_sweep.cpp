// Sweep runs per second: the region-write sweep of each adapter of the sweep
// fleet, the set-switch sweeps and the update drivers' region jobs (memo block,
// VPD jobs, "/fdt"), so the sweeps in `make test` stay inside the CI budget as
// more operations join them.
#include <memory>

#include <benchmark/benchmark.h>

#include "engine_jobs.h"
#include "sweep_fixture.h"

namespace {

// The simulator admits one instance at a time: each benchmark drops the
// others' fleets before it makes its own.
std::unique_ptr<sweep::Fleet> region_fleet;
std::unique_ptr<sweep::ApiFleet> switch_fleet;
std::unique_ptr<sweep::EngineJobs> engine_jobs;

void BM_RegionWriteSweep(benchmark::State &state)
{
    switch_fleet.reset();
    engine_jobs.reset();
    if (!region_fleet)
        region_fleet = std::make_unique<sweep::Fleet>();
    sweep::Fleet &fleet = *region_fleet;
    size_t i = static_cast<size_t>(state.range(0));
    sweep::Scenario sc = fleet.region_write(i);
    state.SetLabel(sc.name);
    unsigned runs = 0;
    for (auto _ : state)
        runs += sweep::run(fleet.sim(), sc).runs;
    state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RegionWriteSweep)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The set switches over bsg: the global switch on each board, the group flip
// and the online update on the jkxx.
void BM_SwitchSweep(benchmark::State &state)
{
    region_fleet.reset();
    engine_jobs.reset();
    if (!switch_fleet)
        switch_fleet = std::make_unique<sweep::ApiFleet>(false, sweep::ApiFleet::Kind::switches);
    sweep::ApiFleet &fleet = *switch_fleet;
    sweep::Scenario sc = state.range(0) < 2   ? fleet.global_switch(static_cast<size_t>(state.range(0)))
                         : state.range(0) == 2 ? fleet.group_flip(1)
                                               : fleet.online_update(1);
    state.SetLabel(sc.name);
    unsigned runs = 0;
    for (auto _ : state)
        runs += sweep::run(fleet.sim(), sc).runs;
    state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SwitchSweep)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

// The engine's region jobs over the adapter database, as test_engine_sweep runs them.
void BM_EngineJobSweep(benchmark::State &state)
{
    region_fleet.reset();
    switch_fleet.reset();
    if (!engine_jobs)
        engine_jobs = std::make_unique<sweep::EngineJobs>();
    sweep::Scenario sc = engine_jobs->at(static_cast<size_t>(state.range(0)));
    state.SetLabel(sc.name);
    unsigned runs = 0;
    for (auto _ : state)
        runs += sweep::run(engine_jobs->sim(), sc).runs;
    state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineJobSweep)
    ->DenseRange(0, static_cast<int>(sweep::EngineJobs::kCount) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Before the library's exit handlers, as a test drops its fleet.
    engine_jobs.reset();
    switch_fleet.reset();
    region_fleet.reset();
    return 0;
}
