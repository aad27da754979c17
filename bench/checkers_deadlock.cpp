// The deadlock predicate on every state of an A[] not deadlock search:
// DeadlockExpr::evaluate (and NotDeadlockExpr::evaluate) on the reachable
// states of Fischer's protocol (a search with invariants and delay, no
// extrapolation, at most 5000 states), each state's zone restored after the
// evaluation. Counters: ns per evaluation, heap allocations per evaluation
// after warm-up (every state evaluated once), deadlocked states found.
#include <benchmark/benchmark.h>

#include <vector>

#include "checkers/components.h"
#include "checkers/deadlock.h"
#include "dbm/alloc_counter.h"
#include "engine/component_registry.h"
#include "engine_models.h"
#include "successor_harness.h"
#include "system/symbolic_eval_context.h"

using namespace engine_test;

namespace {

template <class Predicate>
void evaluateAll(benchmark::State& bench)
{
    Network n = fischerModel(static_cast<int32_t>(bench.range(0)));
    std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 5000);
    ComponentRegistry registry;
    checkers::installComponents(registry);
    Predicate predicate(&registry, n.system.get());
    int64_t holding = 0;
    auto evaluate = [&](size_t k) {
        SymbolicState* s = states[k % states.size()];
        const dbm::fed_t zone = s->zone;
        SymbolicEvalContext context(*s);
        holding += predicate.evaluate(context);
        s->zone = zone;
    };
    for (size_t k = 0; k < states.size(); ++k)
        evaluate(k);
    holding = 0;
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : bench)
        evaluate(k++);
    const double allocations = static_cast<double>(dbm_test::heap_allocations() - before);
    bench.counters["states"] = static_cast<double>(states.size());
    bench.counters["allocs/eval"] = allocations / static_cast<double>(k);
    bench.counters["holds"] = static_cast<double>(holding) / static_cast<double>(k);
    bench.counters["ns/eval"] =
        benchmark::Counter(static_cast<double>(k), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    recycleAll(states);
}

void BM_DeadlockFischer(benchmark::State& bench) { evaluateAll<DeadlockExpr>(bench); }
BENCHMARK(BM_DeadlockFischer)->Arg(4)->Arg(6)->Arg(8);

void BM_NotDeadlockFischer(benchmark::State& bench) { evaluateAll<NotDeadlockExpr>(bench); }
BENCHMARK(BM_NotDeadlockFischer)->Arg(4)->Arg(6)->Arg(8);

} // namespace
