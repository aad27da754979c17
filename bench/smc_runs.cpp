// Whole runs of a probability query: checkRun under RunMonitor<ClockBound>
// on Fischer's protocol with five processes (k = 2; x <= 2 in req, x > 2
// into cs; exponential rate 1 where no invariant bounds the delay), T = 100:
// tests/models/smc/fischer5.xml, whose seeded runs tests/smc pins.
// With the goal P1.cs a run usually ends early (runs per second); without a
// goal every run goes to the bound (steps per second). Both report heap
// allocations per run, which should be 0 once the generator is warmed up.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/random_generator.h"
#include "bench/bench_model.h"
#include "concrete/simulation_run.h"
#include "dbm/alloc_counter.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "smc/run_monitor.h"
#include "system/system.h"
#include "bench/bench_job.h"

namespace {

using bench_support::BenchJob;

// The model compiled by a model checker, and the goal of a query prepared
// by it.
struct Prepared {
    VRIX::Document document;
    std::shared_ptr<ModelChecker> checker;
    std::shared_ptr<BenchJob> job;

    explicit Prepared(const std::string& query)
    {
        bench_support::readModel(document, "smc/fischer5.xml");
        checker = std::make_shared<ModelChecker>(&document, VerificationOptions{});
        checker->initialise();
        auto queries = checker->makePropertyBuilder();
        queries->parse(query.c_str());
        if (queries->get_properties().empty() || !document.errors.empty())
            throw std::runtime_error("the benchmark query does not parse");
        VRIX::property_t p = queries->get_properties().back();
        job = std::make_shared<BenchJob>(std::move(p));
        checker->prepareJob(job);
    }
    System& system() { return *checker->getSystem(); }
};

void runs(benchmark::State& bench, const char* query, bool withGoal)
{
    Prepared model(query);
    System& sys = model.system();
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(sys);
    base::RandomGenerator::setSeedCounter(1);
    TraceGenerator g(sys, options);
    smc::RunMonitor<smc::ClockBound> monitor(
        sys, withGoal ? model.job->getProperty(0) : nullptr,
        smc::ClockBound{static_cast<uint32_t>(sys.getHiddenClock()), model.job->boundValue});
    // The job's progress tick counts the delays and transitions of the runs.
    monitor.listener = model.job;
    monitor.silent = false;
    for (int k = 0; k < 100; ++k)
        g.checkRun(*initial, monitor);
    model.job->steps = 0;
    const uint64_t before = dbm_test::heap_allocations();
    int64_t reached = 0;
    for (auto _ : bench) {
        g.checkRun(*initial, monitor);
        reached += monitor.goalReached ? 1 : 0;
    }
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["allocs/run"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before) /
                                                      static_cast<double>(bench.iterations()));
    bench.counters["steps/s"] = benchmark::Counter(static_cast<double>(model.job->steps), benchmark::Counter::kIsRate);
    bench.counters["goal"] = benchmark::Counter(static_cast<double>(reached) / static_cast<double>(bench.iterations()));
}

void BM_RunsToGoal(benchmark::State& bench) { runs(bench, "Pr[<=100](<> P1.cs)", true); }
BENCHMARK(BM_RunsToGoal);
// A fixed number of runs, for instruction counts (callgrind) that compare
// across builds: --benchmark_filter=iterations
BENCHMARK(BM_RunsToGoal)->Iterations(5000);

void BM_RunsToBound(benchmark::State& bench) { runs(bench, "Pr[<=100](<> P1.cs)", false); }
BENCHMARK(BM_RunsToBound);
BENCHMARK(BM_RunsToBound)->Iterations(1000);

} // namespace
