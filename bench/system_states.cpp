// Symbolic states on the hot path of every search: one successor step
// (clone, clock guard, move, updates, delay, invariants, recycle), the
// urgency test before every delay with 2 to 64 processes with and without
// urgent channels, and the relation of two states with equal and unequal
// discrete parts. Each reports heap allocations per operation, which should
// be 0.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system_fixture.h"

namespace {

using system_test::clockAtMost;
using system_test::code;
using system_test::run;

// n processes in a ring. Process p stays at its location L_p (invariant
// x_p <= 100) and has three edges: one sending on channel p + 1 whose guard
// is false, one receiving on the channel of process p - 1, and an internal
// one (x_p <= 50) that resets x_p and flips the integer i_p. With urgent
// channels every location offers urgent synchronisations, but none is ever
// enabled, so the urgency test scans everything.
struct Ring
{
    std::shared_ptr<System> system = std::make_shared<System>();
    std::vector<std::shared_ptr<ClockVariable>> clocks;
    std::vector<std::shared_ptr<StateVariable>> integers;
    std::vector<std::shared_ptr<Edge>> internal;
    std::vector<Location*> locations;

    Ring(size_t n, bool urgent, bool rates = false)
    {
        System& s = *system;
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        for (size_t p = 0; p < n; ++p) s.addChannel(urgent, false, "c" + std::to_string(p));
        s.reserveLocations(n);
        for (size_t p = 0; p < n; ++p) {
            auto process = std::make_shared<Process>("P" + std::to_string(p), 1);
            s.addProcess(process, false);
            clocks.push_back(s.addClock("x" + std::to_string(p), 0, false, false));
            integers.push_back(s.addIntVariable("i" + std::to_string(p), 0, 1, 0, false));
            Location* l = s.getLocations().addLocation(process->getIndex(), 0, "L", {}, false, false, false);
            l->setInvariant(clockAtMost(*clocks.back(), 100), {});
            if (rates) l->addClockRate(std::make_shared<Constant>(clocks.back()->getClockIndex()),
                                       std::make_shared<DoubleConstant>(1.0));
            process->setLocation(0, l);
            process->setInitialLocation(l);
            locations.push_back(l);

            const auto send = static_cast<int32_t>(p + 1);
            const auto receive = static_cast<int32_t>((p + n - 1) % n + 1);
            auto sender = edge(l, code({}, {}, 0), code({}, {}, send), {{send, send}});
            auto receiver = edge(l, code({}), code({}, {}, -receive), {{-receive, -receive}});
            auto tau = edge(l, code({}), std::make_shared<Constant>(0), {});
            tau->setGuard(code({}), clockAtMost(*clocks.back(), 50), {});
            ClockVariable* x = clocks.back().get();
            StateVariable* i = integers.back().get();
            tau->setUpdate(run([x, i](EvaluationContext& c) {
                x->setValue(c, 0, nullptr);
                return i->setValue(c, 1 - i->getValue(c, nullptr), nullptr) ? 1 : 0;
            }),
                           {});
            process->setEdges({sender, receiver, tau});
            internal.push_back(tau);
        }
        s.stopwatchModel = rates;
        s.construct();
    }

    static std::shared_ptr<Edge> edge(Location* l, std::shared_ptr<Expression> guard,
                                      std::shared_ptr<Expression> sync, IntervalSet values)
    {
        auto e = std::make_shared<Edge>();
        e->setSource(l);
        e->setTarget(l);
        e->setGuard(std::move(guard), std::make_shared<Constant>(1), {});
        e->setSync(std::move(sync), values, {});
        return e;
    }
};

void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

// state.range(0): 0 plain, 1 with modest updates, 2 with clock rates.
void BM_SuccessorStep(benchmark::State& state)
{
    const int64_t variant = state.range(0);
    Ring ring(4, true, variant == 2);
    ring.system->modestUpdates = variant == 1;
    SymbolicState* initial = ring.system->getInitialState();
    {
        SymbolicEvalContext c(*initial);
        initial->delay();
        ring.system->checkInvariants(c);
    }
    const Edge* edges[] = {ring.internal[0].get(), nullptr};
    const EdgeVector t = EdgeVector::intern(edges);
    auto step = [&] {
        SymbolicState* s = initial->clone();
        SymbolicEvalContext c(*s);
        bool ok = ring.internal[0]->satisfiesClockGuard(c);
        s->setLocation(0, ring.internal[0]->getTarget());
        ring.system->applyTransitionUpdates(c, t);
        if (!s->hasUrgentOrCommitted() && !s->hasEnabledUrgentSync()) s->delay();
        ok = ring.system->checkInvariants(c) && ok;
        s->recycle();
        return ok;
    };
    for (int k = 0; k < 100; ++k) step();
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) benchmark::DoNotOptimize(step());
    reportAllocations(state, before);
    initial->recycle();
}

// state.range(0) processes; state.range(1): urgent channels.
void BM_HasEnabledUrgentSync(benchmark::State& state)
{
    Ring ring(static_cast<size_t>(state.range(0)), state.range(1) != 0);
    SymbolicState* s = ring.system->getInitialState();
    benchmark::DoNotOptimize(s->hasEnabledUrgentSync());
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) benchmark::DoNotOptimize(s->hasEnabledUrgentSync());
    reportAllocations(state, before);
    s->recycle();
}

// state.range(0): 0 equal discrete parts sharing the zone, 1 equal discrete
// parts with equal zones in separate records, 2 integers that differ in
// the last slot.
void BM_Relation(benchmark::State& state)
{
    Ring ring(16, false);
    SymbolicState* a = ring.system->getInitialState();
    a->delay();
    SymbolicState* b = a->clone();
    if (state.range(0) == 1) {
        b->zone = dbm::fed_t::fromMatrix(a->zone.head()->zone.matrix(), a->zone.dim());
    } else if (state.range(0) == 2) {
        b->integers.back() = 1;
    }
    benchmark::DoNotOptimize(a->relation(*b));
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) benchmark::DoNotOptimize(a->relation(*b));
    reportAllocations(state, before);
    a->recycle();
    b->recycle();
}

} // namespace

BENCHMARK(BM_SuccessorStep)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_HasEnabledUrgentSync)->ArgsProduct({{2, 4, 8, 16, 32, 64}, {0, 1}});
BENCHMARK(BM_Relation)->Arg(0)->Arg(1)->Arg(2);
