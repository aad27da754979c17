// Successor computation per expanded state: the transition filter, a copy
// stage and the successor filter, from a state of a reachable set to every
// successor in the sink (given back at once). Reachable sets come from a
// search with invariants and delay (no extrapolation), at most 5000
// states. Counters: successors per state, ns per successor, heap
// allocations per expanded state (after warm-up: every state expanded
// once, so the transitions are interned and the pool is full).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dbm/alloc_counter.h"
#include "engine/broadcast_successor.h"
#include "engine_models.h"
#include "successor_harness.h"

using namespace engine_test;

namespace {

void expandAll(benchmark::State& bench, Network& n, std::vector<SymbolicState*>& states, Chain& chain)
{
    chain.sink.keep = false;
    chain.sink.record = false;
    auto expand = [&](size_t k) {
        SymbolicState* s = states[k % states.size()]->copy();
        chain.expand(s);
        s->recycle();
    };
    for (size_t k = 0; k < states.size(); ++k)
        expand(k);
    chain.sink.reset();
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : bench)
        expand(k++);
    const double allocations = static_cast<double>(dbm_test::heap_allocations() - before);
    const double successors = static_cast<double>(chain.sink.items);
    bench.counters["states"] = static_cast<double>(states.size());
    bench.counters["succ/state"] = successors / static_cast<double>(k);
    bench.counters["allocs/state"] = allocations / static_cast<double>(k);
    bench.counters["ns/succ"] =
        benchmark::Counter(successors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    recycleAll(states);
    (void)n;
}

void BM_ExpandFischer(benchmark::State& bench)
{
    Network n = fischerModel(static_cast<int32_t>(bench.range(0)));
    std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 5000);
    Chain chain(*n.system);
    expandAll(bench, n, states, chain);
}
BENCHMARK(BM_ExpandFischer)->Arg(4)->Arg(6)->Arg(8);

// The broadcast network of the tests (receivers without clock guards).
void BM_ExpandBroadcast(benchmark::State& bench)
{
    Network n = broadcastModel();
    std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 5000);
    Chain chain(*n.system);
    expandAll(bench, n, states, chain);
}
BENCHMARK(BM_ExpandBroadcast);

// One sender and r receivers whose clock guards (x_i > r - i + 1) split the zone
// x_1 = ... = x_r >= 0 into r + 1 parts, through the broadcast successor
// filter. Each later receiver splits the part without the earlier ones, so
// that part's guard becomes a conjunction (allocated per split).
void BM_ExpandBroadcastSplit(benchmark::State& bench)
{
    const auto receivers = static_cast<int32_t>(bench.range(0));
    Network n;
    const int32_t bc = n.channel("bc", true);
    Process& S = n.process("S", 1);
    Location* a = n.location(S, 0, "A");
    Network::sync(n.edge(a, a), bc);
    for (int32_t i = 1; i <= receivers; ++i) {
        Process& R = n.process("R" + std::to_string(i), 1);
        auto x = n.clock("R" + std::to_string(i) + ".x");
        Location* c = n.location(R, 0, "C");
        Edge& r = n.edge(c, c);
        Network::sync(r, -bc);
        Network::clockGuard(r, lower(*x, receivers - i + 1, true));
    }
    n.system->clockGuardOnBroadcastReceiver = true;
    n.construct();
    SymbolicState* initial = n.system->getInitialState();
    initial->delay();
    std::vector<SymbolicState*> states{initial};
    Chain chain(*n.system, false, std::make_unique<SuccessorFilterBroadcast>());
    expandAll(bench, n, states, chain);
}
BENCHMARK(BM_ExpandBroadcastSplit)->Arg(1)->Arg(3);

} // namespace
