/*
 * Checks how symbolic states are pooled, copied, compared, cut and printed, and how a transition
 * hands its states back. A small model is built per test, its system lends states from statePool,
 * and recycle() puts them back with most fields untouched, so a test sets what it relies on after
 * allocating. Many checks depend on which state the pool hands out next, so the order of
 * allocations and recycles is part of what is tested. Zones are copied on write: a second handle
 * kept on a zone lets a test see later whether it was shared, replaced or cut. The priority
 * function is shared by all states and outlives a model, so the test that installs it also removes
 * it.
 */
#include "system/symbolic_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "dbm/fed_oracle.h"
#include "system/evaluation_errors.h"
#include "system/process.h"
#include "system_fixture.h"
#include "test_states.h"

using dbm_test::fed_of;
using dbm_test::make_zone;
using dbm_test::Matrix;

namespace {

// Bounds the difference of clocks i and j from above by c. Index 0 is the reference clock, so
// le(2, 0, 5) means x <= 5, and a lower bound is written negated: le(0, 2, -1) means x >= 1.
constexpr dbm::clock_constraint_t le(uint32_t i, uint32_t j, int32_t c) { return {i, j, dbm::bound_le(c)}; }
constexpr dbm::clock_constraint_t lt(uint32_t i, uint32_t j, int32_t c) { return {i, j, dbm::bound_lt(c)}; }

// Clocks #t(0), #time, x (2), y (3); integer a, meta m, double d; one
// process P with locations l0 (initial) and l1 (a loop entry), and an edge
// l0 -> l1.
struct ClockModel {
    std::shared_ptr<System> system = std::make_shared<System>();
    std::shared_ptr<ClockVariable> x, y;
    std::shared_ptr<Process> P;
    Location *l0 = nullptr, *l1 = nullptr;
    std::shared_ptr<Edge> edge;

    // Clock indices follow the order of the addClock calls, reference clock first, which gives
    // zones of dimension 4 with x at 2 and y at 3. The tests use these numbers directly, so a
    // clock added before x or y would shift them. a, m and d are the sole variables of their kinds
    // and so sit at index 0 of integers, metas and doubles.
    ClockModel()
    {
        System& s = *system;
        s.addClock("#t(0)", 0, false, false);
        s.addClock("#time", 0, false, false);
        x = s.addClock("x", 0, false, false);
        y = s.addClock("y", 0, false, false);
        s.addIntVariable("a", 0, 9, 0, false);
        s.addMetaVariable("m", 0, 9, 0);
        s.addDoubleVariable("d", 0, false);
        s.reserveLocations(2);
        P = std::make_shared<Process>("P", 2);
        s.addProcess(P, false);
        l0 = s.getLocations().addLocation(0, 0, "l0", {}, false, false, false);
        l1 = s.getLocations().addLocation(0, 1, "l1", {}, false, false, false);
        P->setLocation(0, l0);
        P->setLocation(1, l1);
        P->setInitialLocation(l0);
        // Only the target of the edge is a loop entry, so the answer of entersNoLoopEntry can
        // change when P moves from l0 to l1.
        l1->setLoopEntry(true);
        edge = std::make_shared<Edge>();
        edge->setSource(l0);
        edge->setTarget(l1);
        edge->setProcess(P.get());
    }

    // Gives a state at l0 with the given zone, by default one bounded only by non-negativity.
    // Location and zone are set each time because a pooled state keeps its old ones; integers,
    // metas and doubles are not reset here. The caller recycles the state.
    SymbolicState* state(std::initializer_list<dbm::clock_constraint_t> zone = {})
    {
        SymbolicState* s = system->allocateState();
        s->setLocation(0, l0);
        s->zone = dbm::fed_t::fromMatrix(make_zone(4, zone).data(), 4);
        return s;
    }

    // Borrows a state just to print the zone. The text is already in the stream when the state
    // goes back to the pool.
    std::string zoneText(const dbm::fed_t& zone)
    {
        SymbolicState* s = state();
        s->zone = zone;
        std::ostringstream os;
        s->printZone(os);
        s->recycle();
        return os.str();
    }
};

int32_t metaPriority(const SymbolicState* s) { return s->metas[0]; }

} // namespace

TEST(SymbolicState, PoolHandsOutFreshStatesThenRecycledOnesAsTheyWere)
{
    ClockModel m;
    SymbolicState* s = m.system->allocateState();
    EXPECT_EQ(s->system, m.system.get());
    EXPECT_EQ(s->zone.dim(), 4u);
    EXPECT_TRUE(s->zone.isEmpty());
    EXPECT_EQ(s->mark, 0);
    EXPECT_EQ(s->counter, 0);
    EXPECT_EQ(s->storeSlot, -1);
    EXPECT_EQ(s->errorContext, -1);
    EXPECT_TRUE(s->attached.empty());
    // One entry per process, null until a location is set.
    EXPECT_EQ(s->locations, std::vector<const Location*>(1, nullptr));
    EXPECT_EQ(s->doubles.size(), 1u);

    int token = 0;
    // Values unlike the fresh ones, so that the checks after reallocation can tell a kept field
    // from a reset one. Only attached is expected to come back empty.
    s->mark = 1;
    s->storeSlot = 8;
    s->integers[0] = 4;
    s->attached.push_back(&token);
    s->recycle();
    m.system->statePool.push_back(nullptr); // a null entry counts as none
    SymbolicState* again = m.system->allocateState();
    EXPECT_EQ(again, s);
    EXPECT_TRUE(again->attached.empty());
    EXPECT_EQ(again->mark, 1);
    EXPECT_EQ(again->storeSlot, 8);
    EXPECT_EQ(again->integers[0], 4);
    // Both the null entry on top and the state under it have been taken out.
    EXPECT_TRUE(m.system->statePool.empty());
    again->recycle();
}

TEST(SymbolicState, CopiesShareTheZoneAndCarryTheSearchFieldsButNoDoubles)
{
    ClockModel m;
    SymbolicState* s = m.state({le(2, 0, 5)});
    int token = 0;
    s->integers[0] = 3;
    s->metas[0] = 2;
    s->doubles[0] = 1.5;
    s->mark = 1;
    s->counter = 6;
    s->storeSlot = 11;
    s->errorContext = 2;
    s->attached.push_back(&token);

    // Compares with s as it is at the time of the call. The doubles are the exception: s holds 1.5
    // while the copy must read 0.0.
    auto sameDiscrete = [&](const SymbolicState* c) {
        EXPECT_EQ(c->locations, s->locations);
        EXPECT_EQ(c->integers, s->integers);
        EXPECT_EQ(c->metas, s->metas);
        EXPECT_EQ(c->doubles[0], 0.0);
        EXPECT_EQ(c->mark, 1);
        EXPECT_EQ(c->counter, 6);
        EXPECT_EQ(c->storeSlot, 11);
        EXPECT_EQ(c->errorContext, 2);
        EXPECT_EQ(c->attached, s->attached);
    };

    SymbolicState* c = s->clone();
    sameDiscrete(c);
    EXPECT_TRUE(c->zone.sharesRecordWith(s->zone));
    // Copy on write: cutting the copy leaves the original.
    const dbm::clock_constraint_t belowOne = lt(2, 0, 1);
    EXPECT_TRUE(c->tighten(&belowOne, 1));
    EXPECT_FALSE(c->zone.sharesRecordWith(s->zone));
    EXPECT_TRUE(s->satisfies(2, 0, dbm::bound_le(5)) && !s->satisfies(0, 2, dbm::bound_lt(-5)));
    // x >= 3 is still possible in the original; it would not be if the cut to x < 1 had reached
    // it.
    EXPECT_TRUE(s->zone.canSatisfy(0, 2, dbm::bound_le(-3)));
    // This second handle keeps the zone identifiable after c is recycled, so the test can see that
    // cloneDiscrete left it in place.
    const dbm::fed_t pooledZone = c->zone;
    c->recycle();

    // cloneDiscrete takes the state just recycled and leaves its zone.
    SymbolicState* d = s->cloneDiscrete();
    EXPECT_EQ(d, c);
    sameDiscrete(d);
    EXPECT_TRUE(d->zone.sharesRecordWith(pooledZone));

    SymbolicState* e = m.state();
    const dbm::fed_t eZone = e->zone;
    s->copyDiscreteTo(*e);
    sameDiscrete(e);
    EXPECT_TRUE(e->zone.sharesRecordWith(eZone));
    *e = *d;
    // Assignment takes the zone along, unlike copyDiscreteTo, which left e its own.
    EXPECT_TRUE(e->zone.sharesRecordWith(d->zone));

    // c is not listed because it is the same state as d; recycling both would put one state into
    // the pool twice.
    for (SymbolicState* t : {s, d, e})
        t->recycle();
}

// A copy made into a pooled state that holds its one zone of the same
// order alone takes the cells into that zone's block; any other pooled state
// shares the original's zone, as a fresh one does.
TEST(SymbolicState, CopiesReuseThePooledStatesOwnZone)
{
    ClockModel m;
    SymbolicState* s = m.state({le(2, 0, 5), le(3, 2, 1)});
    SymbolicState* c = s->clone();
    const dbm::clock_constraint_t belowOne = lt(2, 0, 1);
    // The cut separates c from the zone it shares with s. Without it the pooled state would hold
    // no zone of its own to reuse.
    ASSERT_TRUE(c->tighten(&belowOne, 1));
    const dbm::dbm_block_t* own = c->zone.head()->zone.blockPtr();
    c->recycle();

    SymbolicState* again = s->clone();
    ASSERT_EQ(again, c);
    EXPECT_FALSE(again->zone.sharesRecordWith(s->zone));
    EXPECT_EQ(again->zone.head()->zone.blockPtr(), own);
    EXPECT_EQ(again->relation(*s), dbm::relation_equal);
    // The copy is its own: cutting it leaves the original.
    ASSERT_TRUE(again->tighten(&belowOne, 1));
    EXPECT_TRUE(s->zone.canSatisfy(0, 2, dbm::bound_le(-3)));
    // The zone had no other holder, so the cut was made in place and the block stayed the same.
    EXPECT_EQ(again->zone.head()->zone.blockPtr(), own);

    // Held elsewhere too, the pooled zone is left as it is.
    const dbm::fed_t held = again->zone;
    again->recycle();
    SymbolicState* sharing = s->clone();
    ASSERT_EQ(sharing, c);
    EXPECT_TRUE(sharing->zone.sharesRecordWith(s->zone));
    EXPECT_FALSE(held.canSatisfy(0, 2, dbm::bound_le(-3)));
    EXPECT_EQ(held.head()->zone.blockPtr(), own);
    // So is a zone whose block another federation holds.
    ASSERT_TRUE(sharing->tighten(&belowOne, 1));
    // Builds a separate federation on the same block. Here the federation in the pooled state is
    // not shared, only the block beneath it, and that alone must prevent the reuse.
    const dbm::fed_t blockHolder = dbm::fed_t::fromZone(sharing->zone.head()->zone);
    const dbm::dbm_block_t* heldBlock = sharing->zone.head()->zone.blockPtr();
    sharing->recycle();
    SymbolicState* last = s->clone();
    ASSERT_EQ(last, c);
    EXPECT_TRUE(last->zone.sharesRecordWith(s->zone));
    EXPECT_EQ(blockHolder.head()->zone.blockPtr(), heldBlock);
    EXPECT_FALSE(blockHolder.canSatisfy(0, 2, dbm::bound_le(-3)));
    // And a federation of two zones.
    last->zone = fed_of(4, {make_zone(4, {le(2, 0, 1)}), make_zone(4, {le(0, 2, -7)})});
    ASSERT_EQ(last->zone.size(), 2u);
    last->recycle();
    SymbolicState* two = s->clone();
    ASSERT_EQ(two, c);
    EXPECT_TRUE(two->zone.sharesRecordWith(s->zone));
    // A source of two zones is shared whole.
    ASSERT_TRUE(two->tighten(&belowOne, 1));
    // Must come before two is recycled: otherwise state() would take that very state from the pool
    // and the clone below would land in another one.
    SymbolicState* pair = m.state();
    pair->zone = fed_of(4, {make_zone(4, {le(2, 0, 1)}), make_zone(4, {le(0, 2, -7)})});
    two->recycle();
    SymbolicState* copied = pair->clone();
    ASSERT_EQ(copied, c);
    EXPECT_TRUE(copied->zone.sharesRecordWith(pair->zone));
    // again, sharing, last, two and copied all name the state first called c, so it is recycled
    // once.
    for (SymbolicState* t : {s, pair, copied})
        t->recycle();
}

TEST(SymbolicState, Relation)
{
    ClockModel m;
    // These lists are named because an initializer_list does not own its elements. The copies
    // stored in the cases refer to the arrays of small, big and other, which live until the test
    // ends.
    const std::initializer_list<dbm::clock_constraint_t> small = {le(2, 0, 3)}, big = {le(2, 0, 6)},
                                                         other = {le(3, 0, 2)};
    struct Case {
        const char* what;
        std::initializer_list<dbm::clock_constraint_t> a, b;
        int32_t pa, pb; // metas, read by the priority function when installed
        bool priorities;
        // 3 is equal, 1 superset, 2 subset and 0 neither. With priorities, the superset part holds
        // only if pa <= pb and the subset part only if pb <= pa: equal zones with 5 and 7 keep
        // just the first and give 1, while a superset with 7 and 5 loses it and gives 0.
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {"equal zones", small, small, 0, 0, false, 3},
        {"superset", big, small, 0, 0, false, 1},
        {"subset", small, big, 0, 0, false, 2},
        {"incomparable", small, other, 0, 0, false, 0},
        {"different metas compare by zones", small, small, 1, 2, false, 3},
        {"equal zones, 5 and 7", small, small, 5, 7, true, 1},
        {"equal zones, 7 and 5", small, small, 7, 5, true, 2},
        {"equal zones, equal priorities", small, small, 4, 4, true, 3},
        {"superset, other's priority not smaller", big, small, 5, 7, true, 1},
        {"superset, other's priority smaller", big, small, 7, 5, true, 0},
        {"subset, own priority not smaller", small, big, 7, 5, true, 2},
        {"subset, own priority smaller", small, big, 5, 7, true, 0},
        {"incomparable with priorities", small, other, 1, 1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SymbolicState::setPriorityFunction(c.priorities ? metaPriority : nullptr);
        SymbolicState* a = m.state(c.a);
        SymbolicState* b = m.state(c.b);
        a->metas[0] = c.pa;
        b->metas[0] = c.pb;
        EXPECT_EQ(a->relation(*b), c.expected);
        EXPECT_EQ(a->priority(), c.priorities ? c.pa : 0);
        a->recycle();
        b->recycle();
    }
    // The function is static state, so left installed it would affect relation() in tests that run
    // later in the same process.
    SymbolicState::setPriorityFunction(nullptr);

    // Different integers or locations: different whatever the zones.
    SymbolicState* a = m.state(small);
    SymbolicState* b = a->clone();
    EXPECT_EQ(a->relation(*b), 3);
    EXPECT_TRUE(a->discreteEquals(*b));
    b->integers[0] = 1;
    EXPECT_EQ(a->relation(*b), 0);
    EXPECT_FALSE(a->discreteEquals(*b));
    // Put back so that the location is the only difference in the next check.
    b->integers[0] = 0;
    b->setLocation(0, m.l1);
    EXPECT_EQ(a->relation(*b), 0);
    a->recycle();
    b->recycle();
}

TEST(SymbolicState, ClockOperationsAdmitIntegersOnly)
{
    ClockModel m;
    SymbolicState* s = m.state();
    s->zone.setToUnconstrained();
    using system_test::bugText;
    EXPECT_EQ(bugText([&] { s->tightenDouble(2, 0, 1.0, false); }),
              "SymbolicState::tightenDouble should never be called");
    EXPECT_EQ(bugText([&] { s->satisfiesDouble(2, 0, 5.0, false); }),
              "SymbolicState::satisfiesDouble should never be called");
    EXPECT_EQ(bugText([&] { s->getClockValue(2); }), "Clock value is not available in symbolic state");
    // The integer infinity tests against no bound at all.
    EXPECT_TRUE(s->satisfiesDouble(2, 0, 1073741823.0, true));
    EXPECT_TRUE(s->satisfiesDouble(2, 0, 1073741823.0, false));

    s->setClockValue(2, 3.0, nullptr);
    // Kept to show that the reset of clock 9, beyond the indices 0 to 3, does not even detach the
    // zone.
    const dbm::fed_t three = s->zone;
    EXPECT_TRUE(s->satisfies(2, 0, dbm::bound_le(3)) && s->satisfies(0, 2, dbm::bound_le(-3)));
    EXPECT_FALSE(s->satisfies(2, 0, dbm::bound_lt(3)));
    s->resetClock(9, 1); // outside the zone: nothing
    EXPECT_TRUE(s->zone.sharesRecordWith(three));
    // y takes the value of x, so it is now exactly 3 as well.
    s->copyClock(3, 2);
    EXPECT_TRUE(s->satisfies(3, 0, dbm::bound_le(3)) && !s->satisfies(3, 0, dbm::bound_lt(3)));
    s->recycle();
}

TEST(SymbolicState, ZoneText)
{
    ClockModel m;
    const uint32_t d = 4;
    // Also implies a bound that is not listed: x <= 4 and y > 3 give x - y < 4 - 3, printed as
    // x-y<1. In the same way x - y < -2 with x >= 0 yields the y>2 of a later case.
    const Matrix lowAndUp = make_zone(d, {le(0, 2, -1), le(2, 0, 4), lt(0, 3, -3)});
    struct Case {
        const char* what;
        dbm::fed_t zone;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"empty federation", dbm::fed_t(d), ""},
        {"non-negativity only", fed_of(d, {make_zone(d, {})}), ""},
        {"bounds in matrix order, hidden clock left out", fed_of(d, {lowAndUp}), "x>=1 and y>3 and x<=4 and x-y<1"},
        {"difference of two clocks", fed_of(d, {make_zone(d, {lt(2, 3, -2)})}), "y>2 and x-y<-2"},
        {"two zones", fed_of(d, {make_zone(d, {le(2, 0, 2)}), make_zone(d, {le(0, 2, -5)})}),
         "(x<=2 and x-y<=2) or (x>=5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m.zoneText(c.zone), c.text);
    }
}

TEST(SymbolicState, PrintedForms)
{
    ClockModel m;
    SymbolicState* s = m.state({le(2, 0, 4), le(3, 0, 4), le(2, 3, 0), le(3, 2, 0)});
    s->integers[0] = 4;
    std::ostringstream os;
    s->printForTrace(os);
    EXPECT_EQ(os.str(), "( P.l0 )\na=4 m=0 d=0\nx<=4 and x-y<=0 and y<=4 and y-x<=0");

    os.str("");
    s->print(os);
    // rfind from position 0 can match only at the start, so this tests the prefix. Unlike the
    // trace form, the parts stand on one line.
    EXPECT_EQ(os.str().rfind("( P.l0 ) a=4 m=0 d=0 ", 0), 0u) << os.str();
    EXPECT_EQ(os.str().back(), '\n');
    EXPECT_NE(os.str().find("x"), std::string::npos);

    // Through the DiscreteState part too.
    std::ostringstream viaBase;
    static_cast<DiscreteState&>(*s).print(viaBase);
    EXPECT_EQ(viaBase.str(), os.str());
    s->recycle();
}

// A state's urgency note goes neither into a copy nor back into the pool.
TEST(SymbolicState, UrgencyNoteStaysWithItsState)
{
    ClockModel m;
    m.l0->setCommitted(true);
    SymbolicState* s = m.state();
    EXPECT_NE(s->noteUrgency() & DiscreteState::anyCommitted, 0);
    SymbolicState* c = s->copy();
    // Moves the copy to a location that is not committed. A note carried over from s would still
    // report l0 and show up in the next check.
    c->locations[0] = m.l1;
    EXPECT_EQ(c->takeUrgency() & DiscreteState::anyCommitted, 0);
    c->locations[0] = m.l0;
    EXPECT_NE(c->noteUrgency() & DiscreteState::anyCommitted, 0);
    s->locations[0] = m.l1;
    // c holds a note made at l0 while s now stands at l1, so the copy must drop the target's old
    // note too.
    s->copyDiscreteTo(*c);
    EXPECT_EQ(c->takeUrgency() & DiscreteState::anyCommitted, 0);
    c->recycle();
    s->locations[0] = m.l0;
    EXPECT_NE(s->noteUrgency() & DiscreteState::anyCommitted, 0);
    s->recycle();
    SymbolicState* again = m.system->allocateState();
    ASSERT_EQ(again, s);
    again->locations[0] = m.l1;
    EXPECT_EQ(again->takeUrgency() & DiscreteState::anyCommitted, 0);
    again->recycle();
    m.l0->setCommitted(false);
}

TEST(SymbolicState, EntersNoLoopEntry)
{
    ClockModel m;
    SymbolicState* s = m.state();
    const Edge* one[] = {m.edge.get(), nullptr};
    const EdgeVector t = EdgeVector::intern(one);
    EXPECT_FALSE(s->entersNoLoopEntry(EdgeVector()));
    EXPECT_FALSE(s->entersNoLoopEntry(EdgeVector::empty()));
    // The state asked is the one after the edge: its target l1 is a loop entry, but P has not
    // arrived there. Once P is at l1 the answer turns false.
    EXPECT_TRUE(s->entersNoLoopEntry(t)); // P still at l0
    s->setLocation(0, m.l1);
    EXPECT_FALSE(s->entersNoLoopEntry(t));
    s->recycle();
}

TEST(SymbolicState, DelayWithoutRatesRemovesUpperBounds)
{
    ClockModel m;
    // y is exactly 1 and x lies in [0, 1], so y - x lies in [0, 1]. Delay moves both clocks
    // equally and must keep that difference while the upper bounds go.
    SymbolicState* s = m.state({le(2, 0, 1), le(3, 0, 1), le(0, 3, -1)});
    s->delay();
    EXPECT_TRUE(s->satisfies(0, 2, dbm::bound_le(-100))); // x >= 100 now possible
    EXPECT_FALSE(s->satisfies(3, 2, dbm::bound_lt(0))); // y - x stays in [0, 1]
    EXPECT_FALSE(m.system->stopwatchesUsed);
    s->recycle();
}

TEST(StateTransition, RecyclesTargetThenSource)
{
    ClockModel m;
    SymbolicState* source = m.state();
    SymbolicState* target = m.state();
    {
        // No manual recycle here, since the transitions give the states back. moved is destroyed
        // first and returns both; first has been emptied by the move and returns nothing, so the
        // pool ends up with two entries and not four.
        StateTransition first(source, EdgeVector::empty(), target);
        StateTransition moved(std::move(first));
        EXPECT_EQ(first.source, nullptr);
        EXPECT_EQ(moved.target, target);
    }
    ASSERT_EQ(m.system->statePool.size(), 2u);
    EXPECT_EQ(m.system->statePool[0], target);
    EXPECT_EQ(m.system->statePool[1], source);
    {
        // Takes one state out of the pool and returns it at the end of the block. The size stays
        // 2, which shows that the null target is not pushed.
        StateTransition noTarget(m.system->allocateState(), EdgeVector::empty(), nullptr);
    }
    EXPECT_EQ(m.system->statePool.size(), 2u);
}
