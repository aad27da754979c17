// States per second through the delay and extrapolation stages, for 2, 5 and
// 10 clocks with the global, the local and the lower/upper filter.
//
// Model: P cycles L0 -> L1 -> L0, Q stays in M0 or M1; clock i has the
// invariant x_i <= 10 + i in L0, the guard x_i >= i on the edge out of L1,
// and Q's locations bound every other clock at 25. The state's zone is
// delayed, with x_i - x_(i+1) = 1 pinned, so that every extrapolation has
// bounds beyond the constants to forget. Each iteration restores the zone
// (shared, so the stage unshares it once) and puts the state through delay
// then extrapolation into a sink that keeps nothing.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "dbm/matrix.h"
#include "engine/delay_filter.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "tests/system/system_fixture.h"

namespace {

using dbm::bound_le;

struct Model {
    system_test::SmallSystem m;
    std::vector<uint32_t> clocks;

    explicit Model(int n)
    {
        for (int i = 0; i < n; ++i)
            clocks.push_back(m.clock("x" + std::to_string(i)));
        m.process("P", {"L0", "L1"});
        m.process("Q", {"M0", "M1"});
        std::shared_ptr<Expression> inv, guard, q0, q1;
        for (int i = 0; i < n; ++i) {
            const uint32_t c = clocks[static_cast<size_t>(i)];
            auto and_ = [](std::shared_ptr<Expression> a, std::shared_ptr<Expression> b) {
                return a ? makeConjunction(a, b) : b;
            };
            inv = and_(inv, system_test::clockConstraint(c, 0, bound_le(10 + i)));
            guard = and_(guard, system_test::clockConstraint(0, c, bound_le(-i)));
            if (i % 2 == 0)
                q0 = and_(q0, system_test::clockConstraint(c, 0, bound_le(25)));
            else
                q1 = and_(q1, system_test::clockConstraint(c, 0, bound_le(25)));
        }
        m.at(0, 0)->setInvariant(inv, {});
        if (q0)
            m.at(1, 0)->setInvariant(q0, {});
        if (q1)
            m.at(1, 1)->setInvariant(q1, {});
        m.edge(0, 0, 1, nullptr);
        m.edge(0, 1, 0, guard, clocks);
        m.finish();
    }

    dbm::fed_t zone() const
    {
        const uint32_t d = static_cast<uint32_t>(m.clocks.size());
        std::vector<dbm::packed_bound_t> matrix(d * d);
        dbm::matrix_init(matrix.data(), d);
        dbm::fed_t f = dbm::fed_t::fromMatrix(matrix.data(), d);
        for (size_t i = 0; i + 1 < clocks.size(); ++i) {
            f.constrain(clocks[i], clocks[i + 1], bound_le(1));
            f.constrain(clocks[i + 1], clocks[i], bound_le(-1));
        }
        f.constrain(0, clocks.back(), bound_le(-12));
        return f;
    }
};

struct Discard : pipeline::Sink<Successor> {
    bool put(Successor*) override { return true; }
};

enum Kind { global, local, lu };

void delayAndExtrapolate(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    const Kind kind = static_cast<Kind>(st.range(1));
    Model model(n);
    System& system = *model.m.system;
    std::unique_ptr<pipeline::AbstractFilter<Successor, Successor>> filter(kind == global ? extrapolationFilterNew()
                                                                           : kind == local
                                                                               ? localExtrapolationFilterNew()
                                                                               : luLocalExtrapolationFilterNew());
    ExtrapolationInfo info;
    for (const auto& p : system.getProcesses())
        p->computeClockBounds(system, info);
    filter->set(pipeline::keys::SYSTEM, &system);
    filter->set(pipeline::keys::EXPRESSION_INFO, &info);
    filter->prepare();
    DelayFilter delay;
    Discard sink;
    delay.connect(filter.get());
    filter->connect(&sink);

    SymbolicState* state = system.getInitialState();
    state->setLocation(0, model.m.at(0, 1)); // L1: no invariant, so the delay is unbounded
    const dbm::fed_t start = model.zone();
    Successor s{state, EdgeVector(), nullptr};
    int64_t states = 0;
    for (auto _ : st) {
        state->zone = start;
        state->setLocation(1, model.m.at(1, static_cast<int32_t>(states & 1)));
        if (!delay.put(&s)) {
            st.SkipWithError("the state was dropped");
            return;
        }
        ++states;
    }
    st.counters["states/s"] = benchmark::Counter(static_cast<double>(states), benchmark::Counter::kIsRate);
    state->recycle();
}

} // namespace

BENCHMARK(delayAndExtrapolate)->ArgNames({"clocks", "filter"})->ArgsProduct({{2, 5, 10}, {global, local, lu}});
