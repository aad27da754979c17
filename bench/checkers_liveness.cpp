// Liveness checking on Fischer's protocol. BM_FischerLeadsTo: the leads-to
// check P(1).cs --> P(1).A on Fischer's protocol with n processes (k = 2,
// and an invariant x <= 4 on cs, so that every process leaves cs: the
// property holds and the inner liveness searches, one per premise state,
// cover the space), default options, through ModelChecker::run with a test
// job. Counters: the inner searches' stack nodes and cycle fixpoints, in all
// and per second of the whole check; the states explored by both searches
// (progress steps), in all and per second. BM_FischerEventually:
// A<> P(1).x > 0, which holds, one liveness search. BM_LongLoopFixpoints:
// cycle fixpoints on a loop that can be taken only finitely often.
//
// The leads-to check's time is its outer search: BM_FischerPremiseSearch is
// that search alone, an exhaustive E<> P(1).cs && P(2).cs under the
// location-based extrapolation that leads-to gets, and BM_FischerMutexLU
// the same query under the lower/upper extrapolation E<> gets, for scale.
//
// Every benchmark also counts the store's zones per discrete part when the
// check ends (parts, zones of the largest, mean; the passed lists of the
// inner searches included) and the process's peak resident size in MB,
// which is the peak of this benchmark only when it runs alone.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "checkers/components.h"
#include "checkers/leads_to_checker.h"
#include "checkers/liveness_checker.h"
#include "engine/component_registry.h"
#include "engine/job.h"
#include "engine/model_checker.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "storage/css.h"
#include "storage/list_tables.h"
#include "bench/bench_job.h"
#include "tests/checkers/fischer_text.h"

namespace {

using checkers_test::fischer;

// A loop through n locations, each pass taking at least one time unit; y is
// never reset and L0 needs y <= bound, so every return to L0 runs a cycle
// fixpoint that goes round the loop until it empties.
std::string longLoop(int n, int bound)
{
    std::ostringstream os;
    os << R"(<?xml version="1.0" encoding="utf-8"?><nta><declaration></declaration><template><name>P</name>
<declaration>clock x, y;</declaration>
<location id="i"><name>Init</name><label kind="invariant">y &lt;= 3</label></location>)";
    for (int i = 0; i < n; ++i) {
        os << "<location id=\"l" << i << "\"><name>L" << i << "</name><label kind=\"invariant\">x &lt;= 1";
        if (i == 0)
            os << " &amp;&amp; y &lt;= " << bound;
        os << "</label></location>";
    }
    os << R"(<init ref="i"/><transition><source ref="i"/><target ref="l0"/><label kind="assignment">x = 0</label></transition>)";
    for (int i = 0; i < n; ++i) {
        os << "<transition><source ref=\"l" << i << "\"/><target ref=\"l" << (i + 1) % n << "\"/>";
        if (i == 0)
            os << "<label kind=\"guard\">x &gt;= 1</label>";
        os << "<label kind=\"assignment\">x = 0</label></transition>";
    }
    os << "</template><system>system P;</system></nta>";
    return os.str();
}

using bench_support::BenchJob;

// The store of the last search, read when the checker is cleared, before its lists forget their states.
std::weak_ptr<CSS> lastStore;

std::shared_ptr<void> keptStore(bool compact, std::shared_ptr<base::DataAllocator> allocator,
                                std::shared_ptr<storage::DiscreteStorage> discrete)
{
    std::shared_ptr<void> made =
        storage::storageFactories().stateSet(compact, std::move(allocator), std::move(discrete));
    lastStore = std::static_pointer_cast<CSS>(made);
    return made;
}

CSS::PartCounts lastParts()
{
    const std::shared_ptr<CSS> store = lastStore.lock();
    return store ? store->partCounts() : CSS::PartCounts{};
}

// What the last leads-to checker's inner search counted, kept when the
// driver destroys it.
struct Counts {
    uint64_t nodes = 0;
    uint64_t fixpoints = 0;
    CSS::PartCounts parts;
} last;

class CountingLeadsTo : public LeadsToChecker {
public:
    using LeadsToChecker::LeadsToChecker;
    void clear() override
    {
        last.parts = lastParts();
        LeadsToChecker::clear();
    }
    ~CountingLeadsTo() override
    {
        last.nodes = innerChecker().path().pushes;
        last.fixpoints = innerChecker().path().cycleTests;
    }
};

class CountingLiveness : public LivenessChecker {
public:
    using LivenessChecker::LivenessChecker;
    void clear() override
    {
        last.parts = lastParts();
        LivenessChecker::clear();
    }
    ~CountingLiveness() override
    {
        last.nodes = path().pushes;
        last.fixpoints = path().cycleTests;
    }
};

pipeline::Connectable* countingLiveness(ComponentRegistry* registry) { return new CountingLiveness(registry); }

pipeline::Connectable* countingLeadsTo(pipeline::Connectable* outer, ComponentRegistry* registry)
{
    return new CountingLeadsTo(outer, registry);
}

void install(ComponentRegistry& registry)
{
    checkers::installComponents(registry);
    registry.setNestedFactory(leadsToCheckerName, countingLeadsTo);
    registry.setFactory(livenessCheckerName, countingLiveness);
}

void run(benchmark::State& state, const std::string& model, const char* query, int32_t expected,
         const VerificationOptions& options = {})
{
    VRIX::Document document;
    if (VRIX::parse_XML_buffer(model.c_str(), document, true) != 0 || !document.errors.empty()) {
        state.SkipWithError("model not read");
        return;
    }
    auto checker = std::make_shared<ModelChecker>(&document, options);
    ModelChecker::StorageFactories factories = storage::storageFactories();
    factories.stateSet = keptStore;
    checker->setStorageFactories(factories);
    checker->setRegistryExtension(install);
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    queries->parse(query);
    if (queries->get_properties().empty()) {
        state.SkipWithError("query not parsed");
        return;
    }
    int64_t explored = 0;
    int32_t status = 0;
    last = {};
    for (auto _ : state) {
        auto job = std::make_shared<BenchJob>(VRIX::property_t(queries->get_properties().back()));
        checker->run(job, std::cerr);
        explored = job->steps;
        status = job->status;
    }
    if (status != expected)
        state.SkipWithError("unexpected verdict");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["explored"] = static_cast<double>(explored);
    const CSS::PartCounts parts = last.parts.parts != 0 ? last.parts : lastParts();
    state.counters["parts"] = static_cast<double>(parts.parts);
    state.counters["part_largest"] = static_cast<double>(parts.largest);
    state.counters["part_mean"] =
        parts.parts == 0 ? 0.0 : static_cast<double>(parts.entries) / static_cast<double>(parts.parts);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["explored_per_s"] =
        benchmark::Counter(static_cast<double>(explored) * iterations, benchmark::Counter::kIsRate);
    if (last.nodes == 0 && last.fixpoints == 0)
        return; // not a cycle check
    state.counters["nodes"] = static_cast<double>(last.nodes);
    state.counters["fixpoints"] = static_cast<double>(last.fixpoints);
    state.counters["nodes_per_s"] =
        benchmark::Counter(static_cast<double>(last.nodes) * iterations, benchmark::Counter::kIsRate);
    state.counters["fixpoints_per_s"] =
        benchmark::Counter(static_cast<double>(last.fixpoints) * iterations, benchmark::Counter::kIsRate);
}

// Every premise state starts an inner search.
void BM_FischerLeadsTo(benchmark::State& state)
{
    run(state, fischer(static_cast<int>(state.range(0))), "P(1).cs --> P(1).A", 2);
}

// The outer search of BM_FischerLeadsTo alone: mutual exclusion holds, so
// the search is exhaustive; location-based extrapolation, as for leads-to.
void BM_FischerPremiseSearch(benchmark::State& state)
{
    VerificationOptions options;
    options.extrapolation = 3;
    run(state, fischer(static_cast<int>(state.range(0))), "E<> P(1).cs && P(2).cs", 3, options);
}

// The same search under the lower/upper extrapolation E<> gets by default.
void BM_FischerMutexLU(benchmark::State& state)
{
    run(state, fischer(static_cast<int>(state.range(0))), "E<> P(1).cs && P(2).cs", 3);
}

// One liveness search over the states where P(1).x stays 0 (no time
// passes): every reachable zero-time interleaving, no witness.
void BM_FischerEventually(benchmark::State& state)
{
    run(state, fischer(static_cast<int>(state.range(0))), "A<> P(1).x > 0", 2);
}

// E[] P(1).x <= 3: a run along which P(1)'s clock stays at most 3 exists
// (P(1) goes round its cycle, entering cs by x in (2, 3]), found after a
// search of the states below the bound.
void BM_FischerGlobally(benchmark::State& state)
{
    run(state, fischer(static_cast<int>(state.range(0))), "E[] P(1).x <= 3", 2);
}

// E[] true on the long loop: it holds through the deadlock at the end, after
// a fixpoint at every return to L0 (loop of 20 locations, y <= bound).
void BM_LongLoopFixpoints(benchmark::State& state)
{
    run(state, longLoop(20, static_cast<int>(state.range(0))), "E[] true", 2);
}

} // namespace

BENCHMARK(BM_FischerLeadsTo)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FischerPremiseSearch)
    ->Arg(4)
    ->Arg(5)
    ->Arg(6)
    ->Arg(7)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_FischerMutexLU)->Arg(4)->Arg(5)->Arg(6)->Arg(7)->Arg(8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FischerEventually)->Arg(7)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FischerGlobally)->Arg(7)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LongLoopFixpoints)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
