// Whole runs of an MITL probability query: checkRun under MitlMonitor on
// Fischer's protocol with five processes (tests/models/smc/fischer5.xml) for
// p U[0,50] (q U[0,5] r), p always true, q "P1 is trying", r "P1 is in cs":
// every observation starts a new inner until while the outer window is
// open. Reports runs per second, observation points (rewriting steps) per
// second, and heap allocations per step and per run: the generator
// allocates nothing once warmed up, so these are the formula nodes the
// rewriting builds.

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
#include "smc/mitl_monitor.h"
#include "system/mitl_expressions.h"
#include "system/system.h"
#include "bench/bench_job.h"

namespace {

using bench_support::BenchJob;

// The MITL monitor, counting its observation points.
struct CountingMonitor : smc::MitlMonitor {
    using MitlMonitor::MitlMonitor;
    std::pair<double, bool> maxDelay(ConcreteState& state, const std::vector<double>& rates, double proposed)
    {
        ++observations;
        return MitlMonitor::maxDelay(state, rates, proposed);
    }
    bool onTransition(ConcreteState& state, const Edge* const* edges)
    {
        ++observations;
        return MitlMonitor::onTransition(state, edges);
    }
    int64_t observations = 0;
};

void BM_MitlRuns(benchmark::State& bench)
{
    VRIX::Document document;
    bench_support::readModel(document, "smc/fischer5.xml");
    auto checker = std::make_shared<ModelChecker>(&document, VerificationOptions{});
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    queries->parse("Pr ((id >= 0) U[0,50] ((P1.req || P1.wait) U[0,5] P1.cs))");
    if (queries->get_properties().empty() || !document.errors.empty())
        throw std::runtime_error("the benchmark query does not parse");
    auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
    checker->prepareJob(job);

    System& sys = *checker->getSystem();
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(sys);
    base::RandomGenerator::setSeedCounter(1);
    TraceGenerator g(sys, options);
    CountingMonitor monitor(sys.shared_from_this(), std::dynamic_pointer_cast<MitlExpr>(job->getProperty(0)));
    monitor.job = job;
    for (int k = 0; k < 100; ++k)
        g.checkRun(*initial, monitor);
    monitor.observations = 0;
    int64_t satisfied = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : bench) {
        g.checkRun(*initial, monitor);
        satisfied += monitor.satisfied() ? 1 : 0;
    }
    const auto allocations = static_cast<double>(dbm_test::heap_allocations() - before);
    const auto runs = static_cast<double>(bench.iterations());
    const auto steps = static_cast<double>(monitor.observations);
    bench.SetItemsProcessed(bench.iterations());
    bench.counters["steps/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
    bench.counters["steps/run"] = benchmark::Counter(steps / runs);
    bench.counters["allocs/step"] = benchmark::Counter(steps > 0 ? allocations / steps : 0);
    bench.counters["allocs/run"] = benchmark::Counter(allocations / runs);
    bench.counters["satisfied"] = benchmark::Counter(static_cast<double>(satisfied) / runs);
}
BENCHMARK(BM_MitlRuns);

} // namespace
