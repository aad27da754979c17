// Evaluation of engine expressions through a context on one concrete
// valuation: a conjunction of four constant clock constraints on its cached
// list and, with variable bounds, on the general path; the same four as one
// ClockExpr and as a chain of AndExprs; a variable read and write. Each
// reports heap allocations per operation, which should be 0.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dbm/alloc_counter.h"
#include "system/clock_expressions.h"
#include "system/evaluation_context.h"
#include "system/trivial_expressions.h"
#include "system/variable.h"

namespace {

// One valuation; tightening tests the constraints as a concrete state does.
class Valuation final : public ContinuousState
{
public:
    bool tighten(const dbm::clock_constraint_t* cs, size_t n) override
    {
        for (size_t k = 0; k < n; ++k) {
            const int32_t d = x[cs[k].i] - x[cs[k].j];
            const int32_t c = dbm::bound_value(cs[k].bound);
            if (dbm::bound_is_strict(cs[k].bound) ? !(d < c) : !(d <= c)) return false;
        }
        return true;
    }
    bool tightenDouble(uint32_t i, uint32_t j, double b, bool strict) override
    {
        return strict ? x[i] - x[j] < b : x[i] - x[j] <= b;
    }
    bool satisfies(uint32_t, uint32_t, dbm::packed_bound_t) override { return true; }
    bool satisfiesDouble(uint32_t, uint32_t, double, bool) override { return true; }
    void resetClock(uint32_t i, int32_t v) override { x[i] = v; }
    void copyClock(uint32_t i, uint32_t j) override { x[i] = x[j]; }
    void setClockValue(uint32_t i, double v, const SourcePosition*) override { x[i] = static_cast<int32_t>(v); }
    double getClockValue(uint32_t i) override { return x[i]; }

    int32_t x[5] = {0, 1, 2, 3, 4};
};

std::shared_ptr<Expression> num(int32_t v) { return std::make_shared<Constant>(v); }

std::shared_ptr<ClockExpr> guard(std::shared_ptr<Expression> clock, std::shared_ptr<Expression> bound)
{
    return std::make_shared<ClockExpr>(ClockConstraint(std::move(clock), num(0), std::move(bound), false, {}, {}, {0, 100}, {}));
}

struct Setup {
    DiscreteState state;
    Valuation clocks;
    EvaluationContext ctx{state, clocks};
    std::vector<std::shared_ptr<Variable>> bounds;

    Setup()
    {
        state.integers = {10, 10, 10, 10};
        for (size_t k = 0; k < 4; ++k) bounds.push_back(std::make_shared<StateVariable>(0, 0, 100, "b", k));
    }

    // x1 <= 10 && x2 <= 10 && x3 <= 10 && x4 <= 10, with constant or variable bounds.
    std::shared_ptr<Expression> conjunction(bool variableBounds)
    {
        std::shared_ptr<Expression> e;
        for (int32_t k = 1; k <= 4; ++k)
            e = makeConjunction(e, guard(num(k), variableBounds ? bounds[k - 1] : num(10)));
        return e;
    }

    std::shared_ptr<Expression> andChain()
    {
        std::shared_ptr<Expression> e = guard(num(1), num(10));
        for (int32_t k = 2; k <= 4; ++k) e = std::make_shared<AndExpr>(e, guard(num(k), num(10)));
        return e;
    }
};

void reportAllocations(benchmark::State& state, uint64_t before)
{
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(dbm_test::heap_allocations() - before),
                                                     benchmark::Counter::kAvgIterations);
}

void evaluateLoop(benchmark::State& state, Setup& s, Expression& e)
{
    e.evaluate(s.ctx);  // the first evaluation may build a cache
    const uint64_t before = dbm_test::heap_allocations();
    for (auto _ : state) benchmark::DoNotOptimize(e.evaluate(s.ctx));
    reportAllocations(state, before);
}

void BM_ClockExprCached(benchmark::State& state)
{
    Setup s;
    evaluateLoop(state, s, *s.conjunction(false));
}

void BM_ClockExprGeneral(benchmark::State& state)
{
    Setup s;
    evaluateLoop(state, s, *s.conjunction(true));
}

void BM_AndExprChainOfFour(benchmark::State& state)
{
    Setup s;
    evaluateLoop(state, s, *s.andChain());
}

void BM_VariableGetSet(benchmark::State& state)
{
    Setup s;
    Variable& v = *s.bounds[2];
    const uint64_t before = dbm_test::heap_allocations();
    int32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(v.setValue(s.ctx, k & 63, nullptr));
        benchmark::DoNotOptimize(k += v.getValue(s.ctx, nullptr));
    }
    reportAllocations(state, before);
}

} // namespace

BENCHMARK(BM_ClockExprCached);
BENCHMARK(BM_ClockExprGeneral);
BENCHMARK(BM_AndExprChainOfFour);
BENCHMARK(BM_VariableGetSet);
