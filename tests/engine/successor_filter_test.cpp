/*
 * Drives the successor filters with hand-made transitions of a one-process network and looks at
 * what reaches a collecting sink. Each test takes a state from the system's pool, wraps it with a
 * transition and an optional guard in a Successor, and hands it to a connected filter. The filter
 * changes that state in place and its put() tells whether it went on. A refused state is back in
 * the pool, while one that passed is still the test's to recycle.
 */
#include "engine/successor_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exceptions.h"
#include "engine_models.h"
#include "successor_harness.h"

using namespace engine_test;

namespace {

/// P: A -e-> B (committed), A -f-> C, A -g-> A; one clock x. The updates
/// and the system's before- and after-updates log their runs.
struct Small {
    Network n;
    std::shared_ptr<ClockVariable> x;
    Location *A, *B, *C;
    // Shared by all update callbacks, so its order is the order in which they ran; tests clear it
    // between puts.
    std::vector<std::string> log;

    Small()
    {
        x = n.clock("x");
        Process& P = n.process("P", 3);
        P.addOwnClock(x->getId());
        A = n.location(P, 0, "A");
        B = n.location(P, 1, "B", true);
        C = n.location(P, 2, "C");
        // The order here fixes the indexes used with edge(): 0 is e to the committed B, 1 is f to
        // C, 2 is g back to A.
        for (auto [to, name] : {std::pair{B, "e"}, {C, "f"}, {A, "g"}})
            n.edge(A, to).setUpdate(logging(name), {});
        n.system->setBeforeUpdate(logging("before"));
        n.system->setAfterUpdate(logging("after"));
        n.construct();
    }
    // An expression that appends its label when evaluated. It captures this, so a Small must stay
    // where it is while its network is in use.
    std::shared_ptr<Expression> logging(std::string what)
    {
        return run([this, what](EvaluationContext&) {
            log.push_back(what);
            return 1;
        });
    }
    Edge& edge(size_t k) { return *n.edges[0][k]; }
    /// The initial state after a delay: x >= 0.
    SymbolicState* delayed()
    {
        SymbolicState* s = n.system->getInitialState();
        s->delay();
        return s;
    }
};

// Builds the interned vector for a list of edges. Only a bare pointer is passed on, without a
// length, so the closing null is what marks the end.
EdgeVector transitionOf(std::initializer_list<const Edge*> edges)
{
    std::vector<const Edge*> list(edges);
    list.push_back(nullptr);
    return EdgeVector::intern(list.data());
}

} // namespace

TEST(SuccessorFilter, ClockGuardsRestrictTheZoneAndAnEmptyZoneGivesTheStateBack)
{
    Small m;
    SuccessorFilter f;
    CollectSink sink;
    f.connect(&sink);
    // x <= 3, then x > 1: the successor's zone is 1 < x <= 3.
    Network::clockGuard(m.edge(0), upper(*m.x, 3, false));
    Network::clockGuard(m.edge(1), lower(*m.x, 1, true));
    SymbolicState* s = m.delayed();
    // Worked out before put(), because the filter narrows this very zone.
    const dbm::fed_t expected = zoneWhere(s, {upper(*m.x, 3, false), lower(*m.x, 1, true)});
    Successor item{s, transitionOf({&m.edge(0), &m.edge(1)}), nullptr};
    EXPECT_TRUE(f.put(&item));
    ASSERT_EQ(sink.states.size(), 1u);
    EXPECT_EQ(sink.states[0], s); // in place
    EXPECT_TRUE(sameZone(s->zone, expected));
    s->recycle();

    // x <= 3 on the first edge, then x > 5 on the second empties the zone.
    Network::clockGuard(m.edge(1), lower(*m.x, 5, true));
    sink.reset();
    m.log.clear();
    s = m.delayed();
    item = {s, transitionOf({&m.edge(0), &m.edge(1)}), nullptr};
    EXPECT_FALSE(f.put(&item));
    EXPECT_TRUE(sink.states.empty());
    EXPECT_TRUE(m.log.empty()); // no update ran
    // Getting the same pointer from the allocator shows that the filter recycled it. The call also
    // takes the state out again, hence the recycle that follows.
    EXPECT_EQ(m.n.system->allocateState(), s); // back in the pool
    s->recycle();

    EXPECT_TRUE(f.put(nullptr)); // end of batch: not passed on
    EXPECT_EQ(sink.ends, 0);
}

// The system's before-update runs first, then the edge's own, then the after-update. The second
// item reuses the state, now in C, to show that an empty transition leaves it there.
TEST(SuccessorFilter, MovesProcessesAndRunsTheUpdatesInOrder)
{
    Small m;
    SuccessorFilter f;
    CollectSink sink;
    f.connect(&sink);
    SymbolicState* s = m.delayed();
    Successor item{s, transitionOf({&m.edge(1)}), nullptr};
    f.put(&item);
    EXPECT_EQ(s->getLocation(0), m.C);
    EXPECT_EQ(m.log, (std::vector<std::string>{"before", "f", "after"}));

    // The empty transition moves nothing and runs only the system's updates.
    m.log.clear();
    item = {s, EdgeVector::empty(), nullptr};
    f.put(&item);
    EXPECT_EQ(s->getLocation(0), m.C);
    EXPECT_EQ(m.log, (std::vector<std::string>{"before", "after"}));
    s->recycle();
}

// The marks are indexed by reduction level. Level 0 marks every case and level 3 none; level 1
// leaves out only a committed target that is no loop entry; level 2 marks only moves into a loop
// entry. The empty transition stays in A, itself a loop entry, yet gets 0 at level 2 because
// nothing was entered.
TEST(SuccessorFilter, ReductionMarkByLevel)
{
    Small m;
    m.A->setLoopEntry(true); // g: A -> A enters a loop entry
    struct Case {
        const char* name;
        int edge; // -1: the empty transition
        bool committedLoopEntry;
        int32_t marks[4];
    };
    const Case cases[] = {
        {"plain target", 1, false, {1, 1, 0, 0}},      {"loop entry", 2, false, {1, 1, 1, 0}},
        {"committed target", 0, false, {1, 0, 0, 0}},  {"committed loop entry", 0, true, {1, 1, 1, 0}},
        {"empty transition", -1, false, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        m.B->setLoopEntry(c.committedLoopEntry);
        for (uint8_t level = 0; level < 4; ++level) {
            SCOPED_TRACE(std::string(c.name) + " level " + std::to_string(level));
            SuccessorFilter f;
            CollectSink sink;
            f.connect(&sink);
            f.set(pipeline::keys::SPACEOPT, &level);
            EXPECT_EQ(f.getReduction(), level);
            SymbolicState* s = m.delayed();
            // Neither 0 nor 1, so the check holds only if the filter really writes the mark.
            s->mark = 7;
            Successor item{s, c.edge < 0 ? EdgeVector::empty() : transitionOf({&m.edge(c.edge)}), nullptr};
            f.put(&item);
            EXPECT_EQ(s->mark, c.marks[level]);
            s->recycle();
        }
    }
}

// A strategy that is not zone stable is rejected when it is set, before any state arrives. Null is
// accepted and means no strategy.
TEST(SuccessorFilter, StrategyChecks)
{
    Small m;
    SuccessorFilter f;
    CollectSink sink;
    f.connect(&sink);

    StrategyDouble unstable;
    unstable.zoneStable = false;
    try {
        // set() takes a void pointer, so the cast to the interface comes first: the address must
        // be that of the StrategyInterface part, which a derived object need not share.
        f.set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&unstable));
        FAIL() << "accepted";
    } catch (const UnstableZoneStrategyUnsupported& e) {
        EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
    }
    f.set(pipeline::keys::STRATEGY, nullptr);
    EXPECT_EQ(f.getStrategy(), nullptr);

    StrategyDouble strategy;
    // Refuses only edge 1. Edge 0 is not made controllable below, so it passes without the
    // strategy being asked.
    strategy.allows = [&](const Transition& t) { return t.empty() || t[0] != &m.edge(1); };
    f.set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&strategy));
    m.edge(1).setControllable(true);
    m.edge(2).setControllable(true);

    struct Case {
        const char* name;
        int edge;
        bool asked, passed;
    };
    const Case cases[] = {{"uncontrollable: never asked", 0, false, true},
                          {"controllable, refused", 1, true, false},
                          {"controllable, allowed", 2, true, true},
                          {"empty transition counts as controllable", -1, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        strategy.asked.clear();
        sink.reset();
        SymbolicState* s = m.delayed();
        Successor item{s, c.edge < 0 ? EdgeVector::empty() : transitionOf({&m.edge(c.edge)}), nullptr};
        EXPECT_EQ(f.put(&item), c.passed);
        EXPECT_EQ(strategy.asked.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(sink.states.size(), c.passed ? 1u : 0u);
        if (!c.passed) {
            // Takes the refused state out of the pool again, so the one recycle below fits both
            // outcomes.
            EXPECT_EQ(m.n.system->allocateState(), s);
        }
        s->recycle();
    }
}

TEST(SuccessorFilter, TheStrategyNarrowsTheZoneOfTheSuccessor)
{
    // A strategy takes the transition only where x <= 3, and nowhere from
    // a zone that lies above 3.
    struct Narrowing : StrategyInterface {
        explicit Narrowing(std::shared_ptr<Expression> where) : where(std::move(where)) {}
        bool is_zone_stable() const override { return true; }
        bool strat_allows(SymbolicState& state, EdgeVector) override
        {
            // Evaluating the clock constraint in a symbolic context narrows state.zone itself. The
            // emptiness test must therefore come after it, and the filter sees the smaller zone
            // through the reference.
            SymbolicEvalContext context(state);
            return where->evaluate(context) != 0 && !state.zone.isEmpty();
        }
        void constrain_delay(SymbolicState&) override {}
        std::shared_ptr<Expression> where;
    };
    Small m;
    SuccessorFilter f;
    CollectSink sink;
    sink.keep = true;
    f.connect(&sink);
    Narrowing strategy(upper(*m.x, 3, false));
    f.set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&strategy));
    m.edge(1).setControllable(true);

    SymbolicState* s = m.delayed();
    const dbm::fed_t expected = zoneWhere(s, {upper(*m.x, 3, false)});
    Successor item{s, transitionOf({&m.edge(1)}), nullptr};
    ASSERT_TRUE(f.put(&item));
    ASSERT_EQ(sink.states.size(), 1u);
    EXPECT_TRUE(sameZone(sink.states[0]->zone, expected));
    sink.states[0]->recycle();

    // Nothing left where the strategy takes it: dropped.
    sink.reset();
    s = m.delayed();
    // 0 - x < -3 means x > 3, so the strategy's x <= 3 has nothing left to keep.
    s->zone.constrain(0, static_cast<uint32_t>(m.x->getClockIndex()), dbm::bound_lt(-3)); // x > 3
    ASSERT_FALSE(s->zone.isEmpty());
    Successor above{s, transitionOf({&m.edge(1)}), nullptr};
    EXPECT_FALSE(f.put(&above));
    EXPECT_TRUE(sink.states.empty());
}

// The filter fills a state supplied by the caller with the source of the transition: still in A,
// but with the zone already cut to x <= 3 by the guard. It is separate from the successor and is
// recycled by the test on its own.
TEST(SuccessorFilter, RecordSourceGetsTheSourceWhereTheGuardsHold)
{
    Small m;
    SuccessorFilter f;
    CollectSink sink;
    f.connect(&sink);
    SymbolicState* record = m.n.system->getInitialState();
    f.set(pipeline::keys::RECORD_SOURCE, record);
    Network::clockGuard(m.edge(1), upper(*m.x, 3, false));
    SymbolicState* s = m.delayed();
    const dbm::fed_t expected = zoneWhere(s, {upper(*m.x, 3, false)});
    Successor item{s, transitionOf({&m.edge(1)}), nullptr};
    f.put(&item);
    EXPECT_EQ(record->getLocation(0), m.A); // before the move
    EXPECT_EQ(s->getLocation(0), m.C);
    EXPECT_TRUE(sameZone(record->zone, expected));
    s->recycle();
    record->recycle();
}

// The third field of a Successor is a guard of its own. Null restricts nothing, a clock guard such
// as x <= 2 cuts the zone, and a constant 0 drops the item. Edge 1 has no guard here, so any
// change to the zone comes from the item's.
TEST(BlockingSuccessorFilter, TheItemsGuardRestrictsFirst)
{
    Small m;
    BlockingSuccessorFilter f;
    CollectSink sink;
    f.connect(&sink);
    struct Case {
        const char* name;
        std::shared_ptr<Expression> guard;
        bool passed;
    };
    const Case cases[] = {{"no guard", nullptr, true},
                          {"clock guard restricts", upper(*m.x, 2, false), true},
                          {"false guard drops", std::make_shared<Constant>(0), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sink.reset();
        SymbolicState* s = m.delayed();
        const dbm::fed_t expected = c.guard ? zoneWhere(s, {c.guard}) : s->zone;
        Successor item{s, transitionOf({&m.edge(1)}), c.guard};
        EXPECT_EQ(f.put(&item), c.passed);
        if (c.passed) {
            EXPECT_TRUE(sameZone(s->zone, expected));
            s->recycle();
        } else {
            EXPECT_TRUE(sink.states.empty());
            EXPECT_EQ(m.n.system->allocateState(), s);
            s->recycle();
        }
    }
}

// Unlike SuccessorFilter, this one answers a null item with false. Its wanted transition starts
// out empty, so an item with an edge is refused until wanted is set.
TEST(FilterSuccessorByTransition, PassesOnlyTheWantedTransition)
{
    Small m;
    FilterSuccessorByTransition f;
    CollectSink sink;
    f.connect(&sink);
    EXPECT_FALSE(f.put(nullptr));

    // Empty wanted: only the empty transition passes.
    SymbolicState* s = m.delayed();
    Successor item{s, transitionOf({&m.edge(0)}), nullptr};
    EXPECT_FALSE(f.put(&item));
    // Brings the refused state back into use for the next item.
    EXPECT_EQ(m.n.system->allocateState(), s);
    item = {s, EdgeVector::empty(), nullptr};
    EXPECT_TRUE(f.put(&item));

    // An equal array that is not the interned one passes too.
    f.wanted = transitionOf({&m.edge(0), &m.edge(1)});
    const Edge* scratch[] = {&m.edge(0), &m.edge(1), nullptr};
    // The borrowed vector points at the local array, so its address differs from the interned one;
    // it passes only because the edges are compared one by one.
    item = {s, EdgeVector::borrow(scratch), nullptr};
    EXPECT_TRUE(f.put(&item));
    // Both passes carried the same state, so it is counted twice but recycled once.
    EXPECT_EQ(sink.states.size(), 2u);
    s->recycle();
}
