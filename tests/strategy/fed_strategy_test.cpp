// The federation zone strategy over a hand-made state set of win.xml (P in
// L0 must leave by x = 4; L0 -> Goal is controllable from x = 2, L0 -> Bad
// is the opponent's from x = 3): filling, the tables, the symbolic and the
// concrete questions.
#include "strategy/fed_strategy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

#include "base/exceptions.h"
#include "strategy/cdd_strategy.h"
#include "strategy_fixture.h"

using namespace strategy_test;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// win.xml with two keys: L0 (a move to Goal on 2 <= x < 3, waiting on
// 1 <= x < 3, so W = [1, 3)) and Goal (waiting anywhere).
struct Win : Game {
    // The base class and the default member initializers below run before this body, so set and
    // toGoal are ready for use here. Waiting is given once as EdgeVector() and once as
    // EdgeVector::empty(); an upper limit of -1 means no bound.
    Win() : Game("win.xml")
    {
        l0 = set->addKey(*at(0));
        goalKey = set->addKey(*in("P", "Goal", 0));
        set->addMove(l0, 0, toGoal, xIn(2, 3, false, true));
        set->addMove(l0, 0, EdgeVector(), xIn(1, 3, false, true));
        set->addMove(goalKey, 0, EdgeVector::empty(), xIn(0, -1));
    }
    std::shared_ptr<murn::FedStrategy> strategy(bool permissive = false, bool winning = true)
    {
        auto s = std::dynamic_pointer_cast<murn::FedStrategy>(
            murn::createStrategy(0, permissive, set, system(), permissive ? 1 : 0, false));
        // A new strategy starts with winning false and would answer from its counter moves, so the
        // flag is set before a question is asked.
        s->winning = winning;
        // Kind 0 fills the winning slots. Counter moves are kind 1: a test that needs them adds
        // them to the set first and then calls collect_moves(1, ...) itself.
        s->collect_moves(0, 0);
        return s;
    }
    EdgeVector toGoal = edge("P", "L0", 0);
    EdgeVector toBad = edge("P", "L0", 1);
    size_t l0 = 0, goalKey = 0;
};

} // namespace

// Follows both kinds of moves from the set into an entry: kind 0 must end up in winning and kind 1
// in counter. The option goes to the set as given, the permissive flag negated.
TEST(FedStrategy, CollectsEveryKeyIntoTheSlotOfItsKind)
{
    Win g;
    g.set->addMove(g.l0, 1, g.toBad, g.xIn(3, 4));
    for (bool permissive : {false, true}) {
        auto s = std::dynamic_pointer_cast<murn::FedStrategy>(
            murn::createStrategy(0, permissive, g.set, g.system(), 1, false));
        g.set->asked.clear();
        s->collect_moves(0, 7);
        s->collect_moves(1, 7);
        // Two kinds times two keys gives four questions, although Goal has no counter move.
        ASSERT_EQ(g.set->asked.size(), 4u);
        for (const auto& [kind, option, notPermissive] : g.set->asked) {
            EXPECT_EQ(option, 7);
            EXPECT_EQ(notPermissive, !permissive);
        }
        const murn::FedStrategy::Entry* e = s->lookup(*g.at(0));
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(sameSet(e->winning.all(), g.xIn(1, 3, false, true)));
        EXPECT_TRUE(sameSet(e->counter.all(), g.xIn(3, 4)));
        EXPECT_TRUE(sameSet(e->counter.get(murn::Strategy::moveId(g.toBad)), g.xIn(3, 4)));
        EXPECT_EQ(s->currentTable().size(), 2u);
    }
}

// Compares get_delay_window with delayIntervalOfPoint on the zone of the move. From x = 1.5 the
// zone [2, 3) is entered after 0.5 and left just before 1.5. The first x lies just below W, within
// the tolerance, and the last just below the open end.
TEST(FedStrategy, DelayWindowOfAnEdgeIsTheDelayIntervalOfItsZone)
{
    Win g;
    auto s = g.strategy();
    const dbm::fed_t A = g.xIn(2, 3, false, true);
    const Edge* goal = g.toGoal[0];
    for (double x : {1.0 - 1e-6, 1.0, 1.5, 2.0, 2.5, 2.999}) {
        SCOPED_TRACE(x);
        const auto state = g.at(x);
        double low = -1, high = -1, enter = 0, leave = 0;
        ASSERT_TRUE(A.delayIntervalOfPoint(state->getClocks().data(), g.dim, &enter, &leave));
        ASSERT_TRUE(s->get_delay_window(*state, goal, low, high));
        EXPECT_EQ(low, enter);
        EXPECT_EQ(high, leave);
    }
    // The opponent's edge has no winning move.
    double low, high;
    EXPECT_FALSE(s->get_delay_window(*g.at(1.5), g.toBad[0], low, high));
    // Waiting from 1.5: within W up to 3.
    ASSERT_TRUE(s->get_delay_window(*g.at(1.5), nullptr, low, high));
    // The stored waiting zone of this strategy ends at 2, where the move to Goal takes over, yet
    // the window reaches 3: waiting is measured against the whole of W.
    EXPECT_EQ(low, 0);
    EXPECT_NEAR(high, 1.5, 1e-5);
}

// The two questions treat a losing valuation differently: get_delay_window throws, while
// get_next_allowed returns a window with found false. The values sit on both sides of the
// tolerance, with 1e-6 accepted and 3e-6 refused.
TEST(FedStrategy, AValuationMustBeInTheWinningRegionWithinTheTolerance)
{
    Win g;
    auto s = g.strategy();
    const Edge* goal = g.toGoal[0];
    double low, high;
    // W starts at x = 1: entering it after 1e-6 counts as inside.
    EXPECT_TRUE(s->get_delay_window(*g.at(1 - 1e-6), goal, low, high));
    EXPECT_TRUE(s->get_next_allowed(*g.at(1 - 1e-6), g.toGoal.data()).found);
    // Needing 3e-6 does not.
    try {
        s->get_delay_window(*g.at(1 - 3e-6), goal, low, high);
        ADD_FAILURE() << "no error";
    } catch (const murn::ReachedLosing& e) {
        EXPECT_STREQ(e.what(), "Strategies only work from winning states.");
    }
    EXPECT_FALSE(s->get_next_allowed(*g.at(1 - 3e-6), g.toGoal.data()).found);
    EXPECT_THROW(s->get_delay_window(*g.at(3.5), goal, low, high), Bug);
    // A strategy whose initial state loses answers from its counter moves.
    g.set->addMove(g.l0, 1, g.toBad, g.xIn(3, 4));
    auto counter = g.strategy(false, false);
    // strategy() collected kind 0 alone, so the counter slot is filled here. The move on [3, 4]
    // asked from 3.5 leaves 4 - 3.5 = 0.5; its end is closed, so a much finer tolerance holds than
    // for the open end of W.
    counter->collect_moves(1, 0);
    ASSERT_TRUE(counter->get_delay_window(*g.at(3.5), g.toBad[0], low, high));
    EXPECT_EQ(low, 0);
    EXPECT_NEAR(high, 0.5, 1e-9);
    EXPECT_FALSE(counter->get_delay_window(*g.at(3.5), goal, low, high));
}

TEST(FedStrategy, NextAllowedWindows)
{
    Win g;
    auto s = g.strategy();
    struct Row {
        const char* name;
        const ConcreteState* state;
        EdgeVector transition;
        // Given in the order continueAfter, low, high, found. A low above high is an empty window:
        // the edge is never allowed.
        StrategyWindow expected;
    };
    // The rows keep plain pointers to these states, so both must live until the loop is done. In
    // Goal the winning region has no end, hence the infinite continueAfter.
    const auto at15 = g.at(1.5), atGoal = g.in("P", "Goal", 1.5);
    const Row rows[] = {
        // W = [1, 3) from 1.5: entered at once, left after 1.5.
        {"a move: its window within W", at15.get(), g.toGoal, {1.5, 0.5, 1.5, true}},
        {"an uncontrollable edge: W's window", at15.get(), g.toBad, {1.5, 0, 1.5, true}},
        {"controllable without a move: never", atGoal.get(), g.toGoal, {infinity, 1, 0, true}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const StrategyWindow w = s->get_next_allowed(*r.state, r.transition.data());
        EXPECT_EQ(w.found, r.expected.found);
        // A strict bound is left 2e-6 before it (fed_t::delayIntervalOfPoint).
        EXPECT_NEAR(w.low, r.expected.low, 1e-5);
        EXPECT_NEAR(w.high, r.expected.high, 1e-5);
        // Infinity minus infinity is not a number, so an infinite value is compared for equality
        // and not by distance.
        if (std::isinf(r.expected.continueAfter))
            EXPECT_EQ(w.continueAfter, r.expected.continueAfter);
        else
            EXPECT_NEAR(w.continueAfter, r.expected.continueAfter, 1e-5);
    }
    // L0 where the strategy only waits, W = [1, 3) as above: the move to Goal
    // is never allowed, and the next question is due when W is left.
    Game waiting("win.xml");
    waiting.set->addMove(waiting.set->addKey(*waiting.at(0)), 0, EdgeVector(), waiting.xIn(1, 3, false, true));
    auto waits = murn::createStrategy(0, false, waiting.set, waiting.system(), 0, false);
    waits->winning = true;
    waits->collect_moves(0, 0);
    const auto waitingAt15 = waiting.at(1.5);
    const StrategyWindow never = waits->get_next_allowed(*waitingAt15, waiting.edge("P", "L0", 0).data());
    // found says that the state is winning, not that the edge is allowed: it is true here although
    // the window from 1 to 0 is empty.
    EXPECT_TRUE(never.found);
    EXPECT_NEAR(never.continueAfter, 1.5, 1e-5);
    EXPECT_EQ(never.low, 1);
    EXPECT_EQ(never.high, 0);
}

// Bad has no key in the set. The questions then answer false, whereas get_delay_window throws for
// a known discrete state outside its winning region.
TEST(FedStrategy, AnUnknownDiscreteStateHasNoAnswer)
{
    Win g;
    auto s = g.strategy();
    const auto bad = g.in("P", "Bad", 0);
    double low, high;
    EXPECT_FALSE(s->get_delay_window(*bad, g.toGoal[0], low, high));
    EXPECT_FALSE(s->get_delay_window(*bad, nullptr, low, high));
    EXPECT_FALSE(s->get_next_allowed(*bad, g.toBad.data()).found);
    SymbolicState* state = g.symbolic(*bad, g.xIn(0, -1));
    EXPECT_FALSE(s->strat_allows(*state, EdgeVector::empty()));
    state->recycle();
}

// Waiting has to stay in the winning region without a break. With W = [0, 2] and [3, 5], the time
// from 3 on is winning again but lies behind the gap, so the wait ends at 2.
TEST(FedStrategy, ConstrainDelayWaitsWithinTheWinningRegion)
{
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> W;
        int upTo;
    };
    const Row rows[] = {{"one zone", {{0, 5}}, 5}, {"a gap ends the wait", {{0, 2}, {3, 5}}, 2}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Game g("win.xml");
        const size_t k = g.set->addKey(*g.at(0));
        for (auto [lo, hi] : r.W)
            g.set->addMove(k, 0, EdgeVector(), g.xIn(lo, hi));
        auto s = murn::createStrategy(0, false, g.set, g.system(), 0, false);
        s->collect_moves(0, 0);
        SymbolicState* state = g.system().getInitialState();
        dbm::fed_t expected = state->zone;
        expected.delay();
        expected.constrain(g.x, 0, dbm::bound_le(r.upTo));
        s->constrain_delay(*state);
        EXPECT_TRUE(sameSet(state->zone, expected));
        state->recycle();
    }
}

// strat_allows changes the state it is given, so each row starts from a fresh initial state,
// delayed to cover the later values of x.
TEST(FedStrategy, StratAllowsCutsTheZoneToTheMove)
{
    Win g;
    auto s = g.strategy();
    struct Row {
        const char* name;
        EdgeVector transition;
        bool allowed;
        dbm::fed_t zone;
    };
    // The moves of this strategy are disjoint: Goal keeps [2, 3), so waiting on [1, 3) shrinks to
    // [1, 2). Both forms of waiting must name the same move.
    const Row rows[] = {
        {"the move to Goal", g.toGoal, true, g.xIn(2, 3, false, true)},
        {"waiting (the empty transition)", EdgeVector::empty(), true, g.xIn(1, 2, false, true)},
        {"waiting (no transition)", EdgeVector(), true, g.xIn(1, 2, false, true)},
        {"no move", g.toBad, false, dbm::fed_t(g.dim)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        SymbolicState* state = g.system().getInitialState();
        state->zone.delay();
        dbm::fed_t expected = state->zone;
        expected.intersectWith(r.zone);
        EXPECT_EQ(s->strat_allows(*state, r.transition), r.allowed);
        if (r.allowed) {
            EXPECT_TRUE(sameSet(state->zone, expected));
        }
        state->recycle();
    }
    // A borrowed copy of the transition names the same move.
    const Edge* edges[] = {g.toGoal[0], nullptr};
    SymbolicState* state = g.system().getInitialState();
    state->zone.delay();
    EXPECT_TRUE(s->strat_allows(*state, EdgeVector::borrow(edges)));
    state->recycle();
}

// Without permissive, a move keeps just what the moves before it left over, so the order of the
// addMove calls decides. Bad on [3, 4] lies wholly within Goal's [2, 4] and ends up empty.
TEST(FedStrategy, DisjointUnlessPermissive)
{
    // Goal on [2, 4], Bad on [3, 4], waiting on [0, 4], added in that order.
    for (bool permissive : {false, true}) {
        SCOPED_TRACE(permissive);
        Game h("win.xml");
        const size_t key = h.set->addKey(*h.at(0));
        h.set->addMove(key, 0, h.edge("P", "L0", 0), h.xIn(2, 4));
        h.set->addMove(key, 0, h.edge("P", "L0", 1), h.xIn(3, 4));
        h.set->addMove(key, 0, EdgeVector(), h.xIn(0, 4));
        auto s = std::dynamic_pointer_cast<murn::FedStrategy>(
            murn::createStrategy(0, permissive, h.set, h.system(), 2, false));
        s->collect_moves(0, 0);
        const murn::FedStrategy::Entry* e = s->lookup(*h.at(0));
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(sameSet(e->winning.get(murn::Strategy::moveId(h.edge("P", "L0", 0))), h.xIn(2, 4)));
        const dbm::fed_t bad = e->winning.get(murn::Strategy::moveId(h.edge("P", "L0", 1)));
        if (permissive)
            EXPECT_TRUE(sameSet(bad, h.xIn(3, 4)));
        else
            EXPECT_TRUE(bad.isEmpty());
        // Move 0 is waiting. It gives way to the edges in both modes: [0, 4] without [2, 4] is [0,
        // 2).
        EXPECT_TRUE(sameSet(e->winning.get(0), h.xIn(0, 2, false, true)));
    }
}

// After swap_tables, moves go to the other, still empty table and are first reduced by what the
// filled one wins. lookup and currentTable follow the swap, so the same call reads a different
// entry before and after it.
TEST(FedStrategy, TheSecondTableStoresOnlyWhatTheFirstDoesNotWin)
{
    Win g;
    auto s = g.strategy();
    EXPECT_FALSE(s->areTablesSwapped());
    s->swap_tables();
    EXPECT_TRUE(s->areTablesSwapped());
    EXPECT_TRUE(s->cooperative);
    EXPECT_EQ(s->currentTable().size(), 0u);
    EXPECT_EQ(s->otherTable().size(), 2u);

    const murn::StrategyMoves& l0 = g.set->movesAt(g.l0);
    // Waiting on [0, 5]: [1, 3) is won already.
    s->add_move(l0.locationHandle, l0.integerHandle, l0.hash, g.xIn(0, 5), 0, true);
    // Entirely won already: nothing stored.
    s->add_move(l0.locationHandle, l0.integerHandle, l0.hash, g.xIn(2, 3, false, true),
                murn::Strategy::moveId(g.toGoal), true);
    // Counter moves are ignored in the second phase.
    s->add_move(l0.locationHandle, l0.integerHandle, l0.hash, g.xIn(3, 4), murn::Strategy::moveId(g.toBad), false);
    const murn::FedStrategy::Entry* e = s->lookup(*g.at(0));
    ASSERT_NE(e, nullptr);
    // [0, 5] without [1, 3) leaves [0, 1) and [3, 5], two zones filed under the one waiting move.
    dbm::fed_t expected = g.xIn(0, 1, false, true);
    expected.unionWith(g.xIn(3, 5));
    EXPECT_TRUE(sameSet(e->winning.all(), expected));
    EXPECT_EQ(e->winning.entryCount(), 1u);
    EXPECT_FALSE(e->counter.hasTable());

    s->swap_tables();
    EXPECT_FALSE(s->areTablesSwapped());
    EXPECT_EQ(s->currentTable().size(), 2u);
}

// The argument of compact tells which slots to keep: true the counter moves, false the winning
// ones. Calling it with false and then with true therefore empties both. The entries stay in the
// table, and a pointer from lookup remains valid.
TEST(FedStrategy, CompactAndReleaseDropZonesButKeepEntries)
{
    Win g;
    g.set->addMove(g.l0, 1, g.toBad, g.xIn(3, 4));
    auto s = g.strategy();
    s->collect_moves(1, 0);
    const murn::FedStrategy::Entry* e = s->lookup(*g.at(0));
    ASSERT_NE(e, nullptr);
    s->compact(false);
    EXPECT_FALSE(e->counter.hasTable());
    EXPECT_TRUE(e->winning.hasTable());
    s->compact(true);
    EXPECT_FALSE(e->winning.hasTable());
    SymbolicState* state = g.system().getInitialState();
    // A question on an entry without zones is answered with false and does not fail.
    EXPECT_FALSE(s->strat_allows(*state, g.toGoal));
    state->recycle();
    s->release_zones();
    EXPECT_EQ(s->lookup(*g.at(0)), e);
    EXPECT_EQ(e->winning.dim(), g.dim);
}

// Held counter moves file in their order (the first of two overlapping
// moves keeps the overlap) when the counter slots are kept or read, and
// vanish with the slots otherwise.
TEST(FedStrategy, HeldCounterMovesFileInTheirOrderOrVanish)
{
    Win g;
    const uint64_t bad = murn::Strategy::moveId(g.toBad);
    // Adds the same two counter moves with or without holding. The first keeps the overlap [3, 4],
    // so waiting is left with the parts of [2, 5] on either side of it. Filed in the opposite
    // order, bad would lose its whole zone to waiting.
    const auto fill = [&](murn::FedStrategy& s, bool hold) {
        const murn::FedStrategy::Entry* e = s.lookup(*g.at(0));
        if (hold)
            s.holdCounterMoves();
        s.add_move(e->locations, e->variables, e->hash, g.xIn(3, 4), bad, false);
        s.add_move(e->locations, e->variables, e->hash, g.xIn(2, 5), 0, false);
        return e;
    };
    enum Then { keep, read, drop };
    for (Then then : {keep, read, drop}) {
        SCOPED_TRACE(then);
        auto plain = g.strategy();
        auto held = g.strategy();
        const murn::FedStrategy::Entry* p = fill(*plain, false);
        const murn::FedStrategy::Entry* h = fill(*held, true);
        EXPECT_FALSE(h->counter.hasTable());
        EXPECT_EQ(held->currentTable().size(), plain->currentTable().size());
        if (then == keep) {
            plain->compact(true);
            held->compact(true);
        } else if (then == read) {
            // The text is thrown away. The call matters because printing reads the counter slots
            // and so files the held moves.
            std::ostringstream ignored;
            held->print_moves(ignored);
        } else {
            plain->compact(false);
            held->compact(false);
            EXPECT_FALSE(h->counter.hasTable());
            continue;
        }
        ASSERT_TRUE(h->counter.hasTable());
        EXPECT_TRUE(sameSet(h->counter.get(bad), p->counter.get(bad)));
        EXPECT_TRUE(sameSet(h->counter.get(bad), g.xIn(3, 4)));
        EXPECT_TRUE(sameSet(h->counter.get(0), p->counter.get(0)));
        EXPECT_TRUE(sameSet(h->counter.all(), g.xIn(2, 5)));
        // Filed once: holding ended with the first call that was no move.
        held->add_move(h->locations, h->variables, h->hash, g.xIn(5, 6), bad, false);
        // If holding were still on, this move would be missing and the union would stay at [2, 5].
        EXPECT_TRUE(sameSet(h->counter.all(), g.xIn(2, 6)));
    }
}

// A new table has 256 buckets and thus a mask of 255. The 256th entry exceeds it and doubles the
// buckets to 512, which is enough for the 300 entries used here.
TEST(FedStrategy, AMoveTableDoublesAtItsEntryCountAboveItsMask)
{
    Game g("race.xml");
    auto s = std::dynamic_pointer_cast<murn::FedStrategy>(murn::createStrategy(0, false, g.set, g.system(), 0, false));
    const size_t r = g.model.index("r");
    for (int k = 0; k < 300; ++k) {
        auto state = g.at(0);
        state->integers[r] = k;
        const murn::StrategyMoves& m = g.set->movesAt(g.set->addKey(*state));
        s->add_move(m.locationHandle, m.integerHandle, m.hash, g.xIn(0, 1), 0, true);
        const uint64_t n = static_cast<uint64_t>(k) + 1;
        EXPECT_EQ(s->currentTable().size(), n);
        EXPECT_EQ(s->currentTable().bucketCount(), n < 256 ? 256u : 512u) << n;
    }
    // Every entry is found again after the growth.
    for (int k = 0; k < 300; ++k) {
        auto state = g.at(0);
        state->integers[r] = k;
        EXPECT_NE(s->lookup(*state), nullptr) << k;
    }
    // An entry holds one reference on each stored part while it lives.
    const murn::StrategyMoves& first = g.set->movesAt(0);
    EXPECT_FALSE(g.set->storage->isUniqueIntegers(first.integerHandle));
    // s is the sole owner, because the cast took a temporary, so reset destroys the strategy and
    // its entries give up their references. The set's own reference is what remains.
    s.reset();
    EXPECT_TRUE(g.set->storage->isUniqueIntegers(first.integerHandle));
}

TEST(FedStrategy, CreationByRepresentation)
{
    Win g;
    try {
        murn::createStrategy(2, false, g.set, g.system(), 0, false);
        ADD_FAILURE() << "made";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unknown strategy type.");
    }
    EXPECT_NE(std::dynamic_pointer_cast<murn::CDDStrategy>(murn::createStrategy(1, false, g.set, g.system(), 0, false)),
              nullptr);
    auto s = murn::createStrategy(0, true, g.set, g.system(), 2, false);
    EXPECT_TRUE(s->isPermissive());
    EXPECT_EQ(s->getMode(), 2);
    EXPECT_TRUE(s->is_zone_stable());
    EXPECT_TRUE(s->showInitialState);
    EXPECT_FALSE(s->winning || s->cooperative || s->allPaths || s->avoidLosing);
}

// The result contains P itself, extended by waiting. From x = 0 with W = [0, 2] and [3, 5] it
// stops at 2. In the two rows where W and P have no point in common (W empty, or W = [1, 2] seen
// from 0), waiting is not limited and the expected upper end is -1, no bound.
TEST(FedStrategy, WaitingRegionTable)
{
    Game g("win.xml");
    struct Row {
        const char* name;
        std::vector<std::pair<int, int>> P, W, expected;
    };
    const Row rows[] = {
        {"point inside", {{0, 0}}, {{0, 5}}, {{0, 5}}},
        {"gap", {{0, 0}}, {{0, 2}, {3, 5}}, {{0, 2}}},
        {"no winning region: all of time", {{1, 1}}, {}, {{1, -1}}},
        {"P beyond W keeps its own points", {{1, 4}}, {{0, 2}}, {{1, 4}}},
        {"W starting later", {{0, 0}}, {{1, 2}}, {{0, -1}}},
    };
    const auto fed = [&](const std::vector<std::pair<int, int>>& zones) {
        dbm::fed_t f(g.dim);
        for (auto [lo, hi] : zones)
            f.unionWith(g.xIn(lo, hi));
        return f;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // One clock moving with x: P's zones hold x == #time.
        dbm::fed_t P = fed(r.P);
        // A difference of at most 0 in both directions makes clock 1 equal to x. Both clocks run
        // at the same rate, so the equality survives waiting and the expected zone gets it too.
        P.constrain(1, g.x, dbm::bound_le(0));
        P.constrain(g.x, 1, dbm::bound_le(0));
        dbm::fed_t expected = fed(r.expected);
        expected.constrain(1, g.x, dbm::bound_le(0));
        expected.constrain(g.x, 1, dbm::bound_le(0));
        EXPECT_TRUE(sameSet(murn::waitingRegion(P, fed(r.W)), expected));
    }
}
