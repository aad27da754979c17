// The grid shield as a strategy, on the shield of drift.xml: which edges it
// allows where, what it picks, and the operations it refuses.
#include "tests/strategy/shield/shield_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>

#include "base/exceptions.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/symbolic_state.h"

namespace {

using namespace shield_test;

// Synthesises the shield anew for each test and holds the edges to ask about. The members are
// initialised in the order they are declared: the shield, the process and the edges are all taken
// from m, so m has to come first and outlive them.
struct DriftShield : ::testing::Test {
    ShieldModel m{"drift.xml"};
    std::shared_ptr<quenz::Strategy> shield = m.synthesize("acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}", {3, 50, 2});
    const Process& p = *m.system()->getProcesses()[0];
    const Edge* inc = p.getOutgoing()[0][0].get();
    const Edge* dec = p.getOutgoing()[0][1].get();
    const Edge* back = p.getOutgoing()[1][0].get();

    /// The state at Decide (or Move) with v at value.
    ConcreteState at(double v, bool move = false) const
    {
        // The state is mapped from a point on the grid and v is then overwritten directly, which
        // makes values off the grid possible, such as 40.
        ConcreteState s = shield->game->mapping.stateAt({0});
        s.integers[m.system()->findVariable("v")->getIndex()] = static_cast<int32_t>(v);
        if (move)
            s.setLocation(0, p.getLocations()[1]);
        return s;
    }
    bool allows(const ConcreteState& s, const Edge* e) const
    {
        // Both ends start at -1, so a window that was not filled in would show. It must be 0 to
        // infinity even when the edge is refused; only the returned flag carries the answer.
        double low = -1, high = -1;
        const bool allowed = shield->get_delay_window(s, e, low, high);
        EXPECT_EQ(low, 0);
        EXPECT_EQ(high, INFINITY);
        return allowed;
    }
    /// The edges choose_action picks in 200 draws.
    std::set<const Edge*> picks(const ConcreteState& s) const
    {
        // The choice is random, so the set is gathered over many draws. If two edges are about
        // equally likely, missing one in 200 draws is practically impossible.
        std::set<const Edge*> seen;
        for (int i = 0; i < 200; ++i) {
            const StrategyChoice c = shield->choose_action(s, 10);
            EXPECT_EQ(c.delay, 0);
            seen.insert(c.edge);
        }
        return seen;
    }
};

} // namespace

TEST_F(DriftShield, AllowsWhatItsCellAllows)
{
    EXPECT_FALSE(allows(at(5), nullptr)); // never waiting
    EXPECT_TRUE(allows(at(5), inc));
    EXPECT_TRUE(allows(at(5), dec));
    // From 8, inc may reach 10, which is unsafe, while dec stays at 7 or 8. From 0, dec may reach
    // -1.
    EXPECT_FALSE(allows(at(8), inc));
    EXPECT_TRUE(allows(at(8), dec));
    EXPECT_FALSE(allows(at(0), dec));
    // An unsafe cell and the outside restrict nothing; neither do the
    // environment's edges anywhere.
    for (const double v : {-1.0, 11.0, 40.0}) {
        EXPECT_TRUE(allows(at(v), inc)) << v;
        EXPECT_TRUE(allows(at(v), dec)) << v;
    }
    for (const double v : {0.0, 8.0, 40.0})
        EXPECT_TRUE(allows(at(v, true), back)) << v;
}

TEST_F(DriftShield, PicksAmongTheAllowedActions)
{
    // At the edges of the safe range a single action is left: from 0 dec could reach -1, and from
    // 9 inc would reach 10 or 11.
    EXPECT_EQ(picks(at(0)), std::set<const Edge*>{inc});
    EXPECT_EQ(picks(at(9)), std::set<const Edge*>{dec});
    EXPECT_EQ(picks(at(4)), (std::set<const Edge*>{inc, dec}));
    EXPECT_EQ(picks(at(40)), (std::set<const Edge*>{inc, dec}));
    EXPECT_EQ(picks(at(-1)), (std::set<const Edge*>{inc, dec}));
    // No controller's choice in Move.
    EXPECT_EQ(picks(at(4, true)), std::set<const Edge*>{nullptr});
    EXPECT_EQ(shield->choose_delay(at(4)), 0);
    EXPECT_FALSE(shield->is_goal_reached(at(4)));
    // No later moment is ever offered: waiting is not part of this strategy, so the delay is 0 as
    // well.
    EXPECT_FALSE(shield->get_next_allowed(at(4), nullptr).found);
}

TEST_F(DriftShield, RefusesTheSymbolicOperationsAndPrinting)
{
    // Returns a fixed text when nothing is raised, so a call that unexpectedly succeeds shows up
    // as a wrong message.
    auto message = [](auto&& f) {
        try {
            f();
        } catch (const Bug& e) {
            return std::string(e.what());
        }
        return std::string("nothing raised");
    };
    SymbolicState* s = m.system()->allocateState();
    EXPECT_EQ(message([&] { shield->constrain_delay(*s); }),
              "Enforcement strategy does not support this operation. (constrain_delay)");
    EXPECT_EQ(message([&] { shield->strat_allows(*s, EdgeVector()); }),
              "Enforcement strategy does not support this operation. (strat_allows)");
    // The state came from the system's allocator and is handed back after its last use; the
    // remaining call needs none.
    s->recycle();
    EXPECT_EQ(message([&] { shield->is_zone_stable(); }),
              "Enforcement strategy does not support this operation. (is_zone_stable)");
}
