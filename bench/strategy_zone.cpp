// A zone strategy on the successor path of a search under a strategy: finding the entry of a state (the key hash of its own arrays, one
// chain, the discrete storage's equality tests), strat_allows (the lookup, the
// move of the transition, the zone cut to it) and constrain_delay (the lookup
// and the waiting region), at 10^3, 10^4 and 10^5 entries. The model is
// tests/models/strategy/race.xml (two processes, one clock, one integer);
// the entries differ in the integer. The queried states are drawn from the
// entries at random, so most lookups miss the caches. Each reports heap
// allocations per operation; the lookup should show 0. strat_allows and
// constrain_delay run for both kinds (second argument: 0 federations, 1
// clock decision diagrams, whose stored moves become federations once).

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_model.h"
#include "compiler/compiler.h"
#include "dbm/alloc_counter.h"
#include "model/typecheck/model_loading.h"
#include "storage/discrete_storage.h"
#include "strategy/cdd/cdd.h"
#include "strategy/fed_strategy.h"
#include "system/concrete_state.h"
#include "system/process.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// Only the discrete storage is read while the strategy is filled by hand.
class StorageOnly : public murn::StrategyStateSet {
public:
    explicit StorageOnly(std::shared_ptr<storage::DiscreteStorage> s) : storage(std::move(s)) {}
    void forEachKey(const std::function<void(const void*)>&) override {}
    std::shared_ptr<murn::StrategyMoves> movesOf(const void*, int32_t, int32_t, bool) override { return nullptr; }
    void writeKey(uint64_t, uint64_t, SymbolicState&) override {}
    bool maybeWin() const override { return false; }
    bool maybeLose() const override { return false; }
    std::shared_ptr<storage::DiscreteStorage> discreteStorage() const override { return storage; }

    std::shared_ptr<storage::DiscreteStorage> storage;
};

struct Filled {
    explicit Filled(int64_t keys, uint8_t kind = 0)
    {
        bench_support::compileModel(document, "strategy/race.xml", compiler, system);
        set = std::make_shared<StorageOnly>(storage::createDiscreteStorage(system, 1));
        strategy = murn::createStrategy(kind, false, set, *system, 0, false);

        const auto r = static_cast<size_t>(system->findVariable("r")->getIndex());
        const uint32_t x = 2; // #t(0), #time, x
        const uint32_t d = static_cast<uint32_t>(system->getClocks().size());
        const Process& P = *system->findProcess("P");
        const Edge* edges[] = {P.getOutgoing()[0][0].get(), nullptr};
        transition = EdgeVector::intern(edges);
        dbm::fed_t move(d), wait(d);
        move.setToUnconstrained();
        move.constrain(0, x, dbm::bound_le(-2));
        move.constrain(x, 0, dbm::bound_lt(3));
        wait.setToUnconstrained();
        wait.constrain(x, 0, dbm::bound_le(5));

        SymbolicState* s = system->getInitialState();
        s->zone.delay();
        std::mt19937 random(7);
        for (int64_t k = 0; k < keys; ++k) {
            s->integers[r] = static_cast<int32_t>(k);
            const uint32_t h = murn::strategyKeyHash(*s);
            const uint64_t l = set->storage->storeLocations(*s, h, false).handle;
            const uint64_t v = set->storage->storeIntegers(*s, h, false).handle;
            strategy->add_move(l, v, h, move, murn::Strategy::moveId(transition), true);
            strategy->add_move(l, v, h, wait, 0, true);
        }
        for (int q = 0; q < 4096; ++q) {
            SymbolicState* query = s->copy();
            query->integers[r] = static_cast<int32_t>(random() % static_cast<uint64_t>(keys));
            queries.push_back(query);
        }
        s->recycle();
    }
    ~Filled()
    {
        for (SymbolicState* q : queries)
            q->recycle();
        strategy.reset();
        cdd_done();
    }

    VRIX::Document document;
    std::unique_ptr<Compiler> compiler;
    std::shared_ptr<System> system;
    std::shared_ptr<StorageOnly> set;
    std::shared_ptr<murn::Strategy> strategy;
    EdgeVector transition;
    std::vector<SymbolicState*> queries;
};

void allocationsPerOperation(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_Lookup(benchmark::State& state)
{
    Filled f(state.range(0));
    const auto& strategy = static_cast<const murn::FedStrategy&>(*f.strategy);
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(strategy.lookup(*f.queries[k]));
        k = (k + 1) & 4095;
    }
    allocationsPerOperation(state, before);
}

void BM_StratAllows(benchmark::State& state)
{
    Filled f(state.range(0), static_cast<uint8_t>(state.range(1)));
    const dbm::fed_t zone = f.queries[0]->zone;
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        SymbolicState& s = *f.queries[k];
        s.zone = zone;
        benchmark::DoNotOptimize(f.strategy->strat_allows(s, f.transition));
        k = (k + 1) & 4095;
    }
    allocationsPerOperation(state, before);
}

void BM_ConstrainDelay(benchmark::State& state)
{
    Filled f(state.range(0), static_cast<uint8_t>(state.range(1)));
    SymbolicState* initial = f.system->getInitialState();
    const dbm::fed_t zone = initial->zone;
    initial->recycle();
    size_t k = 0;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        SymbolicState& s = *f.queries[k];
        s.zone = zone;
        f.strategy->constrain_delay(s);
        k = (k + 1) & 4095;
    }
    allocationsPerOperation(state, before);
}

} // namespace

BENCHMARK(BM_Lookup)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_StratAllows)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});
BENCHMARK(BM_ConstrainDelay)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});
