// Simulate queries on Fischer's protocol with five processes (exponential
// waiting where no invariant bounds the delay):
//  - BM_SimulateQuery: the whole query simulate[<=100; 1000] with five
//    observed expressions, through the model checker: runs per second and
//    the points stored per run, at the resolutions 256, 4000 (the default)
//    and 65536.
//  - BM_RecorderPerTransition: runs of 1000 steps under the trajectory
//    recorder, with the reader index and with every entry re-recorded at
//    every transition, next to the plain run monitor: the recorder's cost
//    per transition is the difference. Arg 0 observes integers and
//    locations only, arg 1 also two clocks.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/random_generator.h"
#include "bench/smc_fischer.h"
#include "concrete/simulation_run.h"
#include "concrete/trace_generator.h"
#include "dbm/alloc_counter.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "smc/components.h"
#include "smc/run_monitor.h"
#include "smc/trajectory_recorder.h"
#include "system/concrete_state.h"
#include "system/extrapolation_info.h"
#include "system/system.h"

namespace {

using smc_bench::BenchJob;
using smc_bench::fischer;

struct Loaded {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;

    explicit Loaded(const VerificationOptions& options = {})
    {
        if (VRIX::parse_XML_buffer(fischer, document, true) != 0 || !document.errors.empty())
            throw std::runtime_error("the benchmark model does not load");
        checker = std::make_shared<ModelChecker>(&document, options);
        checker->setRegistryExtension(smc::installComponents);
        checker->initialise();
    }
    ~Loaded() { checker.reset(); }

    std::shared_ptr<BenchJob> job(const std::string& query)
    {
        auto queries = checker->makePropertyBuilder();
        queries->parse(query.c_str());
        if (queries->get_properties().empty() || !document.errors.empty())
            throw std::runtime_error("the benchmark query does not parse");
        VRIX::property_t p = queries->get_properties().back();
        return std::make_shared<BenchJob>(std::move(p));
    }
};

const char* const observedWithClocks = "{id, P(1).x, P(2).x, P(1).cs, P(2).wait}";
const char* const observedDiscrete = "{id, P(1).cs, P(2).wait, P(3).req, P(4).A}";

// Arg: the resolution.
void BM_SimulateQuery(benchmark::State& state)
{
    VerificationOptions options;
    options.resolution = static_cast<int32_t>(state.range(0));
    Loaded m(options);
    const std::string query = std::string("simulate[<=100; 1000]") + observedWithClocks;
    ExtrapolationInfo none;
    double points = 0;
    double series = 0;
    for (auto _ : state) {
        auto job = m.job(query);
        base::RandomGenerator::setSeedCounter(1);
        m.checker->checkQuery(none, job);
        state.PauseTiming();
        job->simulation->prune();
        for (const ObservedExpression& e : job->simulation->expressions)
            for (const DataSeries& s : e.series) {
                points += static_cast<double>(s.points.size());
                series += 1;
            }
        state.ResumeTiming();
    }
    const double runs = 1000.0 * static_cast<double>(state.iterations());
    state.counters["runs/s"] = benchmark::Counter(runs, benchmark::Counter::kIsRate);
    state.counters["points/run"] = points / runs;
    state.counters["points/series"] = points / series;
}
BENCHMARK(BM_SimulateQuery)->Arg(256)->Arg(4000)->Arg(65536)->Unit(benchmark::kMillisecond);

// Arg 0: 0 integers and locations, 1 with clocks. Arg 1: 0 plain monitor,
// 1 recorder with the index, 2 recorder re-recording every entry.
void BM_RecorderPerTransition(benchmark::State& state)
{
    Loaded m;
    const std::string query =
        std::string("simulate[#<=1000; 1]") + (state.range(0) == 0 ? observedDiscrete : observedWithClocks);
    auto job = m.job(query);
    ExtrapolationInfo none;
    m.checker->checkQuery(none, job);
    System& system = *m.checker->getSystem();
    auto sim = std::make_shared<SimulationJob>();
    for (const ObservedExpression& e : job->simulation->expressions)
        sim->addExpression(e.name, e.expression);
    sim->runs = 1;
    const VerificationOptions options;
    base::RandomGenerator::setSeedCounter(1);
    TraceGenerator generator(system, options);
    auto initial = makeInitialConcreteState(system);
    uint64_t steps = 0;
    uint64_t allocations = 0;
    if (state.range(1) == 0) {
        smc::RunMonitor<smc::StepBound> monitor(system, nullptr, smc::StepBound{1000, 0});
        for (auto _ : state) {
            generator.checkRun(*initial, monitor);
            steps += monitor.bound.count;
        }
    } else {
        smc::TrajectoryRecorder<smc::StepBound> recorder(system, sim, 1000.0 / 4000, nullptr, nullptr, 0, nullptr,
                                                         smc::StepBound{1000, 0});
        recorder.setRecordEveryEntry(state.range(1) == 2);
        // Warm: the series and working sets have their room.
        for (int k = 0; k < 10; ++k) {
            generator.checkRun(*initial, recorder);
            recorder.commit(false);
        }
        const uint64_t before = dbm_test::heap_allocations();
        for (auto _ : state) {
            generator.checkRun(*initial, recorder);
            steps += recorder.bound.count;
            recorder.commit(false);
        }
        allocations = dbm_test::heap_allocations() - before;
        state.counters["allocs/transition"] = static_cast<double>(allocations) / static_cast<double>(steps);
        state.counters["evaluations/transition"] =
            static_cast<double>(recorder.evaluations()) / static_cast<double>(steps);
    }
    state.counters["ns/transition"] =
        benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecorderPerTransition)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"clocks", "recorder"})
    ->Unit(benchmark::kMicrosecond);

} // namespace
