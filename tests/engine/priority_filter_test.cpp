// The priority filter: golden cases of the total and the partial order, a
// property test against the point oracle, and allocation.
#include "engine/priority_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/fed_oracle.h"
#include "engine/pipeline/keys.h"
#include "engine_models.h"
#include "search_doubles.h"
#include "successor_harness.h"
#include "system/clock_expressions.h"
#include "system/evaluation_errors.h"

using namespace engine_test;
namespace keys = pipeline::keys;

namespace {

/// Processes with one location each; every edge a self-loop.
struct Model {
    Network n;
    std::shared_ptr<ClockVariable> x = n.clock("x");
    std::shared_ptr<ClockVariable> y = n.clock("y");

    Process& process(int32_t level)
    {
        Process& p = n.process("P" + std::to_string(n.processes.size()), 1);
        n.location(p, 0, "A");
        p.setPriority(level);
        return p;
    }
    /// A self-loop of process p (its location 0) with the clock guard
    /// (none: unguarded) and the synchronisation value.
    Edge& loop(Process& p, std::shared_ptr<Expression> guard = {}, int32_t sync = 0)
    {
        Location* a = p.getLocations()[0];
        Edge& e = n.edge(a, a);
        if (guard)
            Network::clockGuard(e, std::move(guard));
        if (sync != 0)
            Network::sync(e, sync);
        return e;
    }
    System& construct(bool total = true)
    {
        n.system->hasPriorities = true;
        n.construct();
        std::string message;
        EXPECT_TRUE(n.system->checkChannelPriorities(message)) << message;
        n.system->priorityOrderTotal = total;
        return *n.system;
    }
    /// The initial state, its zone cut by the constraints.
    SymbolicState* state(std::initializer_list<std::shared_ptr<Expression>> constraints = {})
    {
        SymbolicState* s = n.system->getInitialState();
        s->zone.setToUnconstrained();
        SymbolicEvalContext context(*s);
        for (const auto& c : constraints)
            c->evaluate(context);
        return s;
    }
    /// The same without clocks: a zone of dimension 1.
    SymbolicState* clockless()
    {
        SymbolicState* s = n.system->getInitialState();
        dbm::fed_t none(1);
        none.setToUnconstrained();
        s->zone = none;
        return s;
    }
};

struct Filtered {
    explicit Filtered(System& system)
    {
        filter.set(keys::SYSTEM, &system);
        filter.connect(&sink);
    }
    /// Puts every transition with state, then the closing item.
    bool run(SymbolicState* state, const std::vector<Transition>& transitions)
    {
        for (Transition t : transitions) {
            t.push_back(nullptr);
            Successor item{state, EdgeVector::borrow(t.data()), nullptr};
            filter.put(&item);
        }
        Successor closing{state, EdgeVector::empty(), nullptr};
        return filter.put(&closing);
    }
    void release()
    {
        for (SymbolicState* s : sink.states)
            s->recycle();
        sink.reset();
    }
    PriorityFilter filter;
    CollectSink sink;
};

/// The zone the guard leaves of a copy of s.
dbm::fed_t under(SymbolicState* s, const std::shared_ptr<Expression>& guard) { return zoneWhere(s, {guard}); }

} // namespace

TEST(PriorityFilter, AStateWithoutTransitionsGivesOnlyTheNull)
{
    Model m;
    m.loop(m.process(1));
    Filtered f(m.construct());
    SymbolicState* s = m.state();
    EXPECT_TRUE(f.run(s, {}));
    EXPECT_EQ(f.sink.items, 0u);
    EXPECT_EQ(f.sink.ends, 1);
    EXPECT_EQ(m.n.system->statePool.back(), s);
}

TEST(PriorityFilter, TotalOrderProcessLevelsLetTheTopClassLeave)
{
    // Levels 2, 2 and 1, no clock guards: with and without clocks only the
    // two of level 2 leave, in arrival order, without a guard.
    for (bool clocks : {false, true}) {
        SCOPED_TRACE(clocks ? "with clocks" : "without clocks");
        Model m;
        const Edge& a = m.loop(m.process(2));
        const Edge& b = m.loop(m.process(1));
        const Edge& c = m.loop(m.process(2));
        Filtered f(m.construct());
        SymbolicState* s = clocks ? m.state() : m.clockless();
        f.run(s, {{&a}, {&b}, {&c}});
        EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&a}, {&c}}));
        EXPECT_EQ(f.sink.guards, (std::vector<std::shared_ptr<Expression>>{nullptr, nullptr}));
        EXPECT_EQ(f.sink.ends, 1);
        for (SymbolicState* out : f.sink.states)
            EXPECT_NE(out, s);
        f.release();
    }
}

TEST(PriorityFilter, TotalOrderWithClocksCutsTheLowerClass)
{
    Model m;
    const auto gt5 = lower(*m.x, 5, true);
    const Edge& a = m.loop(m.process(2), gt5);
    const Edge& b = m.loop(m.process(1));
    Filtered f(m.construct());

    // Over 0 <= x <= 10: A with the whole zone and no guard, B where A is
    // not enabled (x <= 5) and that as its guard. B arrives first.
    SymbolicState* s = m.state({upper(*m.x, 10, false)});
    SymbolicState* source = s->copy();
    f.run(s, {{&b}, {&a}});
    ASSERT_EQ(f.sink.transitions, (std::vector<Transition>{{&a}, {&b}}));
    EXPECT_TRUE(sameZone(f.sink.states[0]->zone, source->zone));
    EXPECT_EQ(f.sink.guards[0], nullptr);
    const dbm::fed_t le5 = zoneWhere(source, {upper(*m.x, 5, false)});
    EXPECT_TRUE(sameZone(f.sink.states[1]->zone, le5));
    ASSERT_NE(f.sink.guards[1], nullptr);
    EXPECT_TRUE(sameZone(under(source, f.sink.guards[1]), le5));
    f.release();

    // Over 6 <= x <= 10 A is enabled everywhere: B does not leave.
    SymbolicState* late = m.state({upper(*m.x, 10, false), lower(*m.x, 6, false)});
    f.run(late, {{&a}, {&b}});
    EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&a}}));
    EXPECT_EQ(f.sink.ends, 1);
    f.release();
    source->recycle();
}

TEST(PriorityFilter, TheChannelMatrixRanksSynchronisations)
{
    Model m;
    const int32_t ca = m.n.channel("a"), cb = m.n.channel("b");
    Process& p = m.process(0);
    Process& q = m.process(0);
    const Edge& sa = m.loop(p, {}, ca);
    const Edge& sb = m.loop(p, {}, cb);
    const Edge& ra = m.loop(q, {}, -ca);
    const Edge& rb = m.loop(q, {}, -cb);
    m.n.system->addChannelPriority({cb}, {ca}); // b above a
    Filtered f(m.construct());
    for (bool clocks : {false, true}) {
        SymbolicState* s = clocks ? m.state() : m.clockless();
        EXPECT_TRUE(f.filter.isHigherPriority(*s, transition({&sb, &rb}), transition({&sa, &ra})));
        EXPECT_FALSE(f.filter.isHigherPriority(*s, transition({&sa, &ra}), transition({&sb, &rb})));
        f.run(s, {{&sa, &ra}, {&sb, &rb}});
        EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&sb, &rb}}));
        f.release();
    }
}

TEST(PriorityFilter, ABroadcastSenderBlocksByItsOwnGuardAlone)
{
    Model m;
    const int32_t bc = m.n.channel("bc", true);
    const Edge& send = m.loop(m.process(2), lower(*m.x, 5, true), bc);
    const Edge& receive = m.loop(m.process(0), lower(*m.x, 8, true), -bc);
    const Edge& low = m.loop(m.process(1));
    Filtered f(m.construct());
    SymbolicState* s = m.state({upper(*m.x, 10, false)});
    SymbolicState* source = s->copy();
    // The broadcast takes its sender's level 2 although the receiver's is 0.
    f.run(s, {{&low}, {&send, &receive}});
    ASSERT_EQ(f.sink.transitions, (std::vector<Transition>{{&send, &receive}, {&low}}));
    const dbm::fed_t le5 = zoneWhere(source, {upper(*m.x, 5, false)});
    EXPECT_TRUE(sameZone(f.sink.states[1]->zone, le5));
    EXPECT_TRUE(sameZone(under(source, f.sink.guards[1]), le5));
    f.release();
    source->recycle();
}

TEST(PriorityFilter, PartialOrderLetsIncomparableTransitionsLeave)
{
    // Channel a above b; the internal transition c is comparable with
    // neither (equal levels, no matrix bit for the default level).
    Model m;
    const int32_t ca = m.n.channel("a"), cb = m.n.channel("b");
    Process& p = m.process(0);
    Process& q = m.process(0);
    const auto gt5 = lower(*m.x, 5, true);
    const Edge& sa = m.loop(p, gt5, ca);
    const Edge& ra = m.loop(q, {}, -ca);
    const Edge& sb = m.loop(p, {}, cb);
    const Edge& rb = m.loop(q, {}, -cb);
    const Edge& c = m.loop(m.process(0));
    m.n.system->addChannelPriority({ca}, {cb});
    Filtered f(m.construct(false));
    ASSERT_TRUE(f.filter.isPartialOrder());
    const std::vector<Transition> in = {{&sb, &rb}, {&c}, {&sa, &ra}};

    // Without clocks the outranked b leaves nowhere; the last maximal
    // transition takes the received state.
    SymbolicState* flat = m.clockless();
    f.run(flat, in);
    EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&c}, {&sa, &ra}}));
    EXPECT_EQ(f.sink.states.back(), flat);
    f.release();

    // With clocks each carries the conditions of those above it: c and a
    // none, b that a is not enabled (x <= 5).
    SymbolicState* s = m.state({upper(*m.x, 10, false)});
    SymbolicState* source = s->copy();
    f.run(s, in);
    ASSERT_EQ(f.sink.transitions, (std::vector<Transition>{{&sb, &rb}, {&c}, {&sa, &ra}}));
    const dbm::fed_t le5 = zoneWhere(source, {upper(*m.x, 5, false)});
    EXPECT_TRUE(sameZone(f.sink.states[0]->zone, le5));
    EXPECT_TRUE(sameZone(under(source, f.sink.guards[0]), le5));
    EXPECT_EQ(f.sink.guards[1], nullptr);
    EXPECT_EQ(f.sink.guards[2], nullptr);
    EXPECT_TRUE(sameZone(f.sink.states[1]->zone, source->zone));
    f.release();
    source->recycle();
}

TEST(PriorityFilter, EqualPrioritiesAllLeaveInArrivalOrder)
{
    for (bool total : {true, false})
        for (bool clocks : {false, true}) {
            Model m;
            std::vector<Transition> in;
            for (int k = 0; k < 5; ++k)
                in.push_back({&m.loop(m.process(3), lower(*m.x, k, false))});
            Filtered f(m.construct(total));
            SymbolicState* s = clocks ? m.state() : m.clockless();
            f.run(s, in);
            EXPECT_EQ(f.sink.transitions, in) << total << clocks;
            for (const auto& g : f.sink.guards)
                EXPECT_EQ(g, nullptr);
            f.release();
        }
}

TEST(PriorityFilter, NotEnabledConditionsAreMadeOncePerTransition)
{
    Model m;
    const Edge& a = m.loop(m.process(3), lower(*m.x, 5, true));
    const Edge& b = m.loop(m.process(2), lower(*m.y, 2, true));
    const Edge& c = m.loop(m.process(1));
    Filtered f(m.construct());
    const auto& first = f.filter.notEnabled(transition({&a}));
    EXPECT_EQ(&f.filter.notEnabled(transition({&a})), &first);
    EXPECT_EQ(f.filter.notEnabled(transition({&a})), first);
    // Three classes: the conjunctions built per state are those of the
    // accumulated conditions (one, for the third class), never the
    // conditions themselves.
    const uint64_t before = f.filter.conjunctionsBuilt();
    for (int round = 0; round < 3; ++round) {
        f.run(m.state({upper(*m.x, 10, false), upper(*m.y, 10, false)}), {{&c}, {&b}, {&a}});
        EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&a}, {&b}, {&c}}));
        f.release();
    }
    EXPECT_EQ(f.filter.conjunctionsBuilt() - before, 3u);
}

TEST(PriorityFilter, UnderSixtyFourTransitionsNothingIsAllocated)
{
    // One class (equal levels): no condition is needed, so even with clocks
    // a warm filter allocates nothing.
    for (bool clocks : {false, true}) {
        Model m;
        std::vector<Transition> in;
        for (int k = 0; k < 63; ++k)
            in.push_back({&m.loop(m.process(1), lower(*m.x, k % 7, false))});
        Filtered f(m.construct());
        f.sink.record = false;
        f.sink.keep = false;
        std::vector<std::vector<const Edge*>> terminated;
        for (Transition t : in) {
            t.push_back(nullptr);
            terminated.push_back(t);
        }
        auto once = [&] {
            SymbolicState* s = clocks ? m.state() : m.clockless();
            const uint64_t before = dbm_test::heap_allocations();
            for (const auto& t : terminated) {
                Successor item{s, EdgeVector::borrow(t.data()), nullptr};
                f.filter.put(&item);
            }
            Successor closing{s, EdgeVector::empty(), nullptr};
            f.filter.put(&closing);
            return dbm_test::heap_allocations() - before;
        };
        once();
        EXPECT_EQ(once(), 0u) << (clocks ? "with clocks" : "without clocks");
        EXPECT_EQ(f.sink.items, 2u * 63u);
    }
}

// Random models of internal edges with random levels and clock guards over
// x and y, in both orders: every transition leaves in exactly the source
// valuations where no transition that outranks it is enabled, and the guard
// it carries cuts the source to that zone.
TEST(PriorityFilter, LeavesExactlyWhereNothingHigherIsEnabled)
{
    std::mt19937 random(43);
    const dbm_test::Grid grid = dbm_test::Grid::exact(4, 7);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Model m;
        const uint32_t ix = static_cast<uint32_t>(m.x->getClockIndex()),
                       iy = static_cast<uint32_t>(m.y->getClockIndex());
        // Each guard a conjunction of up to two bounds {i, j, raw}.
        std::vector<std::vector<dbm::clock_constraint_t>> guards;
        std::vector<Transition> in;
        std::vector<uint32_t> levels;
        const int processes = 2 + static_cast<int>(random() % 3);
        for (int p = 0; p < processes; ++p) {
            const auto level = static_cast<int32_t>(random() % 3);
            Process& proc = m.process(level);
            const int edges = 1 + static_cast<int>(random() % 2);
            for (int e = 0; e < edges; ++e) {
                std::vector<dbm::clock_constraint_t> cs;
                const int parts = static_cast<int>(random() % 3);
                for (int k = 0; k < parts; ++k) {
                    const uint32_t c = random() % 2 ? ix : iy;
                    const auto bound = static_cast<int32_t>(random() % 6);
                    const bool strict = random() % 2;
                    if (random() % 2)
                        cs.push_back({c, 0, dbm::make_bound(bound, strict)});
                    else
                        cs.push_back({0, c, dbm::make_bound(-bound, strict)});
                }
                std::shared_ptr<Expression> guard;
                for (const auto& c : cs)
                    guard = makeConjunction(guard, system_test::clockConstraint(c.i, c.j, c.bound));
                in.push_back({&m.loop(proc, guard)});
                guards.push_back(cs);
                levels.push_back(static_cast<uint32_t>(level));
            }
        }
        const bool total = random() % 2;
        Filtered f(m.construct(total));
        const auto ux = static_cast<int32_t>(3 + random() % 4), uy = static_cast<int32_t>(3 + random() % 4);
        SymbolicState* s = m.state({upper(*m.x, ux, false), upper(*m.y, uy, false)});
        SymbolicState* source = s->copy();
        f.run(s, in);

        auto enabled = [&](size_t t, const dbm_test::Valuation& v) {
            for (const auto& c : guards[t]) {
                const int64_t lhs = v.num[c.i] - v.num[c.j];
                const int64_t rhs = int64_t{dbm::bound_value(c.bound)} * v.denom;
                if (dbm::bound_is_strict(c.bound) ? !(lhs < rhs) : !(lhs <= rhs))
                    return false;
            }
            return true;
        };
        const dbm_test::PointSet from = dbm_test::points_of(grid, source->zone);
        for (size_t t = 0; t < in.size(); ++t) {
            const dbm_test::PointSet expected = from & dbm_test::PointSet::of(grid, [&](const dbm_test::Valuation& v) {
                                                    for (size_t u = 0; u < in.size(); ++u)
                                                        if (levels[u] > levels[t] && enabled(u, v))
                                                            return false;
                                                    return true;
                                                });
            size_t found = f.sink.transitions.size();
            for (size_t k = 0; k < f.sink.transitions.size(); ++k)
                if (f.sink.transitions[k] == in[t])
                    found = k;
            if (found == f.sink.transitions.size()) {
                EXPECT_TRUE(expected.empty()) << "transition " << t << " was kept back";
                continue;
            }
            EXPECT_TRUE(dbm_test::points_of(grid, f.sink.states[found]->zone) == expected) << "transition " << t;
            const auto& guard = f.sink.guards[found];
            const dbm::fed_t cut = guard ? under(source, guard) : source->zone;
            EXPECT_TRUE(dbm_test::points_of(grid, cut) == expected) << "guard of transition " << t;
        }
        f.release();
        source->recycle();
    }
}

TEST(PriorityFilter, AnEvaluationErrorGivesTheStatesBackAndPassesOn)
{
    // The second transition's synchronisation cannot be evaluated.
    Model m;
    const Edge& a = m.loop(m.process(2), lower(*m.x, 5, true));
    Edge& b = m.loop(m.process(1));
    b.setSync(system_test::run([](EvaluationContext&) -> int32_t {
                  throw CannotEvaluateExpression("Division by zero", SourcePosition(), "");
              }),
              {}, {});
    Filtered f(m.construct());
    for (bool total : {true, false}) {
        m.n.system->priorityOrderTotal = total;
        f.filter.set(keys::SYSTEM, m.n.system.get());
        SymbolicState* s = m.state();
        EXPECT_THROW(f.run(s, {{&a}, {&b}}), CannotEvaluateExpression);
        EXPECT_EQ(f.sink.items, 0u);
        EXPECT_EQ(m.n.system->statePool.back(), s);
        // Nothing of that state is left behind.
        SymbolicState* t = m.state();
        f.run(t, {{&a}});
        EXPECT_EQ(f.sink.transitions, (std::vector<Transition>{{&a}}));
        f.release();
    }
}
