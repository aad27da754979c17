// Concrete states on the hot path of every simulated run: copying a state,
// assigning one state of a System to another, the delay window of one clock
// constraint (DelayEvalContext::tightenDouble, met for every clock
// constraint of every guard and invariant of every step) and a transition of
// five writes executed in a fresh write-logging context, as the run loop
// does for a recording monitor. Each reports heap allocations per operation;
// assign and tightenDouble should show 0.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "concrete/write_log_context.h"
#include "dbm/alloc_counter.h"
#include "system/concrete_state.h"
#include "system/delay_eval_context.h"
#include "system/system_fixture.h"

namespace {

// Clocks #t(0), #time, x, y; 16 integers, 4 doubles; one process at L with
// an edge whose update writes integers 3, 5 and 4, copies y into x and
// assigns double 0 its own value.
struct Model {
    system_test::SmallSystem model;
    uint32_t x = model.clock("x");
    uint32_t y = model.clock("y");
    std::shared_ptr<Edge> edge;

    Model()
    {
        for (int k = 0; k < 16; ++k)
            model.system->addIntVariable("i" + std::to_string(k), 0, 100, 0, false);
        for (int k = 0; k < 4; ++k)
            model.system->addDoubleVariable("d" + std::to_string(k), 0.5, false);
        model.process("P", {"L"});
        edge = model.edge(0, 0, 0, nullptr);
        edge->setUpdate(system_test::run([this](EvaluationContext& c) {
                            c.setInteger(3, c.getInteger(3, nullptr) + 1, nullptr);
                            c.setInteger(5, c.getInteger(5, nullptr) + 1, nullptr);
                            c.setInteger(4, c.getInteger(4, nullptr) + 1, nullptr);
                            c.copyClock(x, y);
                            c.setDouble(0, c.getDouble(0, nullptr), nullptr);
                            return 1;
                        }),
                        {});
        model.finish();
    }

    ConcreteState state()
    {
        ConcreteState s(*model.system);
        s.setLocation(0, model.at(0, 0));
        s.setClockValue(x, 3.25, nullptr);
        s.setClockValue(y, 1.5, nullptr);
        return s;
    }
};

void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_Copy(benchmark::State& state)
{
    Model m;
    const ConcreteState source = m.state();
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        ConcreteState copy(source);
        benchmark::DoNotOptimize(copy.getClocks().data());
    }
    reportAllocations(state, before);
}

void BM_Assign(benchmark::State& state)
{
    Model m;
    ConcreteState a = m.state(), b = m.state();
    b.setClockValue(m.x, 7, nullptr);
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        a.assign(b);
        benchmark::DoNotOptimize(a.getClocks().data());
        benchmark::ClobberMemory();
    }
    reportAllocations(state, before);
}

// state.range(0): 0 an upper bound on one clock, 1 a lower bound, 2 a
// difference with different rates.
void BM_TightenDouble(benchmark::State& state)
{
    Model m;
    ConcreteState s = m.state();
    const std::vector<double> rates{0, 1, 2, 1};
    DelayEvalContext context(s, rates);
    EvaluationContext& slot = context; // through the context's virtual slot, as compiled code calls it
    const uint32_t i = state.range(0) == 1 ? 0 : m.x;
    const uint32_t j = state.range(0) == 0 ? 0 : state.range(0) == 1 ? m.x : m.y;
    const double bound = state.range(0) == 1 ? -10 : 10;
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        context.reset();
        benchmark::DoNotOptimize(slot.tightenDouble(i, j, bound, false, nullptr));
        benchmark::DoNotOptimize(context.getMaxDelay());
    }
    reportAllocations(state, before);
}

void BM_WriteLoggedTransition(benchmark::State& state)
{
    Model m;
    ConcreteState s = m.state();
    const Edge* edges[] = {m.edge.get(), nullptr};
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) {
        auto log = std::make_shared<ConcreteDWLogCtx>(s);
        m.model.system->applyTransitionUpdates(*log, edges);
        benchmark::DoNotOptimize(log->writtenIntegers.size());
    }
    reportAllocations(state, before);
}

} // namespace

BENCHMARK(BM_Copy);
BENCHMARK(BM_Assign);
BENCHMARK(BM_TightenDouble)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_WriteLoggedTransition);
