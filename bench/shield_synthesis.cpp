// The grid shield's sampling on tests/models/shield/drift.xml over
// v[-2, 2000] (2002 cells, 2 actions, one sample per cell): the transition
// table (one sampled step is one action taken from a sample point and the
// run to the next decision), and the whole synthesis (marking, table,
// refinement). Reported: sampled steps per second, heap allocations per
// step and the table's bytes. The argument is the repeat count.

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "model/builders/property_builder.h"
#include "model/typecheck/model_loading.h"
#include "strategy/shield/expression_containers.h"
#include "strategy/shield/grid_sampling.h"
#include "strategy/shield/grid_synthesis.h"
#include "system/system.h"

namespace {

// Both benchmarks build a Drift, which compiles the model and parses the query once, ahead of the
// timed loop. The table benchmark then asks it for a new game in each iteration and fills a table
// reserved to that game's size, while the synthesis benchmark hands the parsed enforcement, the
// system and the options to synthesizeGridStrategy and reads the game back from the strategy.
// Neither counts steps inside the sampler: the number is worked out from the game's cells and
// actions and the repeats.
const char* const query = "acontrol: A[] v >= 0 && v <= 9 {v[-2, 2000]}";

struct Drift {
    Drift()
    {
        // The query names the model's v, so the model has to be in the document before the query
        // is parsed.
        bench_support::compileModel(document, "shield/drift.xml", compiler, system);
        VRIX::PropertyBuilder queries(document, VRIX::property_services(document));
        queries.parse(query);
        // Has to precede the back() below, which is undefined on an empty list; parse errors show
        // up in the document, not as an exception from parse().
        if (queries.get_properties().empty() || !document.errors.empty())
            throw std::runtime_error("the query did not parse");
        enforced = std::make_unique<quenz::EnforceExpressionContainer>(queries.get_properties().back().formula,
                                                                        *compiler);
    }

    std::shared_ptr<quenz::Game> game(int32_t repeats) const
    {
        quenz::HyperRectangle bounds = quenz::boundsFromContainer(*enforced, *system);
        // Reads bounds, so it must stay ahead of the std::move that hands them to the game.
        std::vector<double> widths = quenz::granularityFromContainer(*enforced, bounds);
        const auto initial = makeInitialConcreteState(*system);
        return std::make_shared<quenz::Game>(std::move(bounds), std::move(widths), system,
                                             quenz::StateMapping(quenz::stateValuesFromContainer(*enforced, *system),
                                                                 *initial),
                                             options, 3, repeats);
    }

    // Members are destroyed in reverse order, so enforced and the system go before the compiler
    // and document they were made from.
    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::unique_ptr<quenz::EnforceExpressionContainer> enforced;
    VerificationOptions options;
};

void BM_TransitionTable(benchmark::State& state)
{
    const Drift drift;
    const auto repeats = static_cast<int32_t>(state.range(0));
    size_t bytes = 0;
    uint64_t steps = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const auto g = drift.game(repeats);
        quenz::TransitionTable table = quenz::TransitionTable::reserved(g->cellCount(), g->n_actions);
        // Read once the game and the table exist, so their allocations stay out of the count,
        // although building them is inside the timed loop.
        const uint64_t before = dbm_test::heap_allocations();
        g->transitionTable(false, table);
        allocations += dbm_test::heap_allocations() - before;
        // With 2002 cells, 2 actions and 10 repeats an iteration adds 40040 steps.
        steps += g->cellCount() * g->n_actions * static_cast<uint64_t>(repeats);
        // Overwritten, not summed: the counter shows the size of the last table.
        bytes = table.memory();
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(static_cast<int64_t>(steps));
    state.counters["table_bytes"] = static_cast<double>(bytes);
    state.counters["allocs_per_step"] = static_cast<double>(allocations) / static_cast<double>(steps);
}
BENCHMARK(BM_TransitionTable)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

void BM_Synthesis(benchmark::State& state)
{
    const Drift drift;
    const auto repeats = static_cast<int32_t>(state.range(0));
    uint64_t steps = 0;
    for (auto _ : state) {
        const auto s = quenz::synthesizeGridStrategy(*drift.enforced, drift.system, drift.options, {3, repeats, 2});
        // Steps are those of one pass over the table, so the rate also bears the time of marking
        // and refinement.
        steps += s->game->cellCount() * s->game->n_actions * static_cast<uint64_t>(repeats);
        benchmark::DoNotOptimize(s);
    }
    state.SetItemsProcessed(static_cast<int64_t>(steps));
}
BENCHMARK(BM_Synthesis)->Arg(10)->Unit(benchmark::kMillisecond);

} // namespace
