// Which actions a learned strategy chooses between, on the one-location
// cases of tests/models/learning/choices.xml: concrete and symbolic
// collection, under a steered under-strategy and its goal latch.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "learning/learning_strategy.h"
#include "system/trivial_expressions.h"
#include "tests/learning/learning_fixture.h"

namespace {

using learning_test::Model;
using learning_test::UnderStrategy;

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<std::string> names(const Model& m, const ActionCandidates& list)
{
    std::vector<std::string> out;
    for (const ActionCandidate& c : list)
        out.push_back(m.name(c.edge));
    return out;
}

using Names = std::vector<std::string>;

} // namespace

TEST(CollectActions, ConcreteCandidatesOfEachCase)
{
    Model m("choices.xml");
    LearningStrategy<NaiveCloud> strategy(*m.system, nullptr, false);
    const struct Case {
        Names locations;
        double x;
        int v;
        Names expected;
        double largest;
    } cases[] = {
        // Only controllable edges: no waiting, even though time could pass.
        {{"P.Free"}, 0, 0, {"P.Free->P.Idle"}, inf},
        // An uncontrollable edge (not yet enabled) and a real invariant.
        {{"P.Race"}, 0, 0, {"P.Race->P.Idle", "wait"}, inf},
        // The invariant leaves no more time.
        {{"P.Race"}, 5, 0, {"P.Race->P.Idle"}, inf},
        // Every invariant trivial: the edge alone.
        {{"P.Open"}, 0, 0, {"P.Open->P.Idle"}, inf},
        // A send on an urgent channel suppresses waiting.
        {{"P.Hurry"}, 0, 0, {"P.Hurry->P.Idle"}, inf},
        // A receiving edge is no candidate.
        {{"P.Listen"}, 0, 0, {"wait"}, 0},
        // An integer guard that fails, a clock guard not yet met, then met.
        {{"P.Blocked"}, 0, 0, {"wait"}, 0},
        {{"P.Blocked"}, 0, 6, {"P.Blocked->P.Idle", "wait"}, inf},
        {{"P.Late"}, 0, 0, {"wait"}, 0},
        {{"P.Late"}, 2, 0, {"P.Late->P.Idle", "wait"}, inf},
        // A committed location: only its edges, and no time.
        {{"P.Free", "Q.Commit"}, 0, 0, {"Q.Commit->Q.Idle"}, 0},
        // Two processes' edges in process order.
        {{"P.Race", "Q.Free"}, 1, 0, {"P.Race->P.Idle", "Q.Free->Q.Idle", "wait"}, inf},
        // Nothing to do but wait.
        {{}, 0, 0, {"wait"}, 0},
    };
    ActionCandidates out;
    for (const Case& c : cases) {
        auto state = m.at(c.x, c.locations);
        state->integers[m.index("v")] = c.v;
        strategy.collectActions(*state, out);
        SCOPED_TRACE(c.locations.empty() ? "all idle" : c.locations[0] + " x=" + std::to_string(c.x));
        EXPECT_EQ(names(m, out), c.expected);
        EXPECT_EQ(out.value, c.largest);
        for (const ActionCandidate& a : out) {
            EXPECT_EQ(a.weight, 1.0);
            EXPECT_EQ(a.delay, 0);
        }
    }
}

TEST(CollectActions, AnUnderStrategyNarrowsTheWindowsUntilItsGoalLatches)
{
    Model m("choices.xml");
    auto under = std::make_shared<UnderStrategy>();
    LearningStrategy<NaiveCloud> strategy(*m.system, under, false);
    const Edge* edge = m.edge("P", "Race");
    auto state = m.at(0, {"P.Race"});
    ActionCandidates out;

    const struct Case {
        UnderStrategy::Window edge, wait;
        Names expected;
        double largest;
    } cases[] = {
        {{0, 3}, {0, 5}, {"P.Race->P.Idle", "wait"}, 3},
        // Waiting is allowed for less time than the edge's window.
        {{0, 3}, {0, 2}, {"P.Race->P.Idle"}, 3},
        // A window that opens later excludes the edge.
        {{1, 3}, {0, 5}, {"wait"}, 0},
    };
    for (const Case& c : cases) {
        under->windows = {{edge, c.edge}, {nullptr, c.wait}};
        strategy.collectActions(*state, out);
        EXPECT_EQ(names(m, out), c.expected) << c.edge.low << " " << c.wait.high;
        EXPECT_EQ(out.value, c.largest);
    }
    EXPECT_EQ(under->goalsAsked, 3);

    // Once the goal holds it is asked no more in the run, nor are windows:
    // everything is allowed.
    under->goal = true;
    under->windows.clear();
    const int windowsBefore = under->windowsAsked;
    for (int k = 0; k < 3; ++k) {
        strategy.collectActions(*state, out);
        EXPECT_EQ(names(m, out), (Names{"P.Race->P.Idle", "wait"}));
        EXPECT_EQ(out.value, inf);
    }
    EXPECT_EQ(under->goalsAsked, 4);
    EXPECT_EQ(under->windowsAsked, windowsBefore);
    EXPECT_TRUE(strategy.isGoalReached());

    // A new run asks again.
    strategy.reset();
    under->goal = false;
    strategy.collectActions(*state, out);
    EXPECT_EQ(under->goalsAsked, 5);
    EXPECT_TRUE(out.empty()) << "the under-strategy now allows nothing";
}

TEST(CollectActions, AnIntegerClockRateSetsThatRate)
{
    // The compiler makes every rate a double; a rate that yields an integer
    // (here the constant 0, added by hand) stops the clock all the same.
    Model m("choices.xml");
    LearningStrategy<NaiveCloud> strategy(*m.system, nullptr, false);
    auto state = m.at(5, {"P.Paused"});
    ActionCandidates out;
    strategy.collectActions(*state, out);
    EXPECT_EQ(names(m, out), (Names{"P.Paused->P.Idle"})) << "at the invariant's bound";

    auto* paused = const_cast<Location*>(m.location("P", "Paused"));
    paused->addClockRate(std::make_shared<Constant>(static_cast<int32_t>(m.clock("x"))), std::make_shared<Constant>(0));
    std::vector<double> rates;
    clockRatesOf(*state, rates);
    EXPECT_EQ(rates.at(m.clock("x")), 0.0);
    EXPECT_EQ(rates.at(1), 1.0);
    strategy.collectActions(*state, out);
    EXPECT_EQ(names(m, out), (Names{"P.Paused->P.Idle", "wait"})) << "x stopped: time may pass";
}

TEST(CollectActions, SymbolicCandidatesOfEachCase)
{
    Model m("choices.xml");
    LearningStrategy<NaiveCloud> strategy(*m.system, nullptr, false);
    const struct Case {
        Names locations;
        Names expected;
    } cases[] = {
        {{"P.Free"}, {"P.Free->P.Idle"}},
        {{"P.Race"}, {"P.Race->P.Idle", "wait"}},
        {{"P.Hurry"}, {"P.Hurry->P.Idle"}},
        // No controllable edge whose integer guard holds: not even waiting.
        {{"P.Blocked"}, {}},
        // A receiving edge offers nothing itself, but it counts as an edge
        // considered, which lets waiting in.
        {{"P.Listen"}, {"wait"}},
        // The clock guard meets the delayed zone.
        {{"P.Late"}, {"P.Late->P.Idle", "wait"}},
        {{"P.Free", "Q.Commit"}, {"Q.Commit->Q.Idle"}},
    };
    ActionCandidates out;
    for (const Case& c : cases) {
        SymbolicState* state = m.symbolic(c.locations);
        const dbm::fed_t zone = state->zone;
        strategy.collectActionsSymbolic(*state, out);
        EXPECT_EQ(names(m, out), c.expected) << c.locations[0];
        EXPECT_EQ(state->zone.relationBySubtraction(zone), dbm::relation_equal) << "the zone is left as it was";
        state->recycle();
    }
}

TEST(CollectActions, SymbolicStatesRefuseAnUnderStrategy)
{
    Model m("choices.xml");
    LearningStrategy<NaiveCloud> strategy(*m.system, std::make_shared<UnderStrategy>(), false);
    SymbolicState* state = m.symbolic({"P.Race"});
    ActionCandidates out;
    for (const auto& ask : std::vector<std::function<void()>>{
             [&] { strategy.collectActionsSymbolic(*state, out); },
             [&] { strategy.strat_allows(*state, EdgeVector::empty()); },
             [&] { strategy.constrain_delay(*state); },
         }) {
        try {
            ask();
            ADD_FAILURE() << "no error";
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Verification of multi-level strategies not supported.");
        }
    }
    state->recycle();
}
