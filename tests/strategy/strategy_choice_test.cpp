// The concrete choices of a zone strategy over race.xml (P and Q each in L
// at the exponential rate r, each with a controllable edge to M): seeded
// draws of choose_action and choose_delay, and the rate errors.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "base/random_generator.h"
#include "strategy/fed_strategy.h"
#include "strategy_fixture.h"
#include "system/evaluation_errors.h"
#include "system/trivial_expressions.h"

using namespace strategy_test;

namespace {

// race.xml with the key of the initial state with r at rate.
struct Race : Game {
    explicit Race(int rate) : Game("race.xml")
    {
        auto s = at(0);
        s->integers[model.index("r")] = rate;
        state = std::move(s);
        key = set->addKey(*state);
    }
    std::shared_ptr<murn::Strategy> strategy(bool permissive = false)
    {
        base::RandomGenerator::setSeedCounter(4711);
        auto s = murn::createStrategy(0, permissive, set, system(), permissive ? 1 : 0, false);
        s->winning = true;
        s->collect_moves(0, 0);
        return s;
    }
    std::unique_ptr<ConcreteState> state;
    EdgeVector p = edge("P", "L", 0);
    EdgeVector q = edge("Q", "L", 0);
    size_t key = 0;
};

constexpr int draws = 10000;

} // namespace

TEST(StrategyChoice, EqualTimesAreSplitEvenly)
{
    // Both edges are allowed exactly at x = 0 (the moves of a permissive
    // strategy may overlap): both processes sample 0.
    Race g(1);
    g.set->addMove(g.key, 0, g.p, g.xIn(0, 0));
    g.set->addMove(g.key, 0, g.q, g.xIn(0, 0));
    auto s = g.strategy(true);
    int fromP = 0;
    for (int k = 0; k < draws; ++k) {
        const StrategyChoice c = s->choose_action(*g.state, 10);
        ASSERT_TRUE(c.edge == g.p[0] || c.edge == g.q[0]);
        EXPECT_EQ(c.delay, 0);
        fromP += c.edge == g.p[0] ? 1 : 0;
    }
    // 3 standard deviations of a fair binomial: 3 * sqrt(draws / 4).
    EXPECT_NEAR(fromP, draws / 2, 3 * std::sqrt(draws / 4.0));
}

TEST(StrategyChoice, TheEarlierTimeWins)
{
    // P may move on [0, 1], Q only from 3 on: P's time always comes first.
    Race g(1);
    g.set->addMove(g.key, 0, g.p, g.xIn(0, 1));
    g.set->addMove(g.key, 0, g.q, g.xIn(3, 4));
    g.set->addMove(g.key, 0, EdgeVector(), g.xIn(0, 4));
    auto s = g.strategy();
    for (int k = 0; k < 1000; ++k) {
        const StrategyChoice c = s->choose_action(*g.state, 10);
        ASSERT_EQ(c.edge, g.p[0]);
        ASSERT_GE(c.delay, 0);
        ASSERT_LE(c.delay, 1);
    }
    // Beyond the horizon Q's window is not considered, and P alone moves.
    EXPECT_EQ(s->choose_action(*g.state, 0.5).edge, g.p[0]);
}

TEST(StrategyChoice, RateZeroWithoutInvariantOffersNothing)
{
    // Waiting is allowed on [0, 5]; both edges on [1, 4].
    Race g(0);
    g.set->addMove(g.key, 0, g.p, g.xIn(1, 4));
    g.set->addMove(g.key, 0, g.q, g.xIn(1, 4));
    g.set->addMove(g.key, 0, EdgeVector(), g.xIn(0, 5));
    auto s = g.strategy();
    ASSERT_TRUE(s->chooses_delay());
    for (int k = 0; k < draws; ++k) {
        // Neither process draws a time of its own: the delay is the end
        // of the window, and no edge is chosen (no NaN delay).
        ASSERT_EQ(s->choose_delay(*g.state), 5.0);
        const StrategyChoice c = s->choose_action(*g.state, 10);
        ASSERT_EQ(c.edge, nullptr);
        ASSERT_EQ(c.delay, 0);
    }
}

TEST(StrategyChoice, DelaysAreDrawnWithinTheWaitingWindow)
{
    Race g(1);
    g.set->addMove(g.key, 0, EdgeVector(), g.xIn(0, 5));
    auto s = g.strategy();
    double sum = 0;
    for (int k = 0; k < draws; ++k) {
        const double d = s->choose_delay(*g.state);
        ASSERT_GE(d, 0);
        ASSERT_LE(d, 5);
        sum += d;
    }
    // The minimum of two draws of rate 1 folded into [0, 5): mean about 1/2.
    EXPECT_NEAR(sum / draws, 0.5, 0.05);
    // Outside any entry: no delay of the strategy's own.
    auto elsewhere = g.in("P", "M", 0);
    EXPECT_EQ(s->choose_delay(*elsewhere), 0);
    EXPECT_EQ(s->choose_action(*elsewhere, 10).edge, nullptr);
}

TEST(StrategyChoice, ANegativeRateIsAnError)
{
    Race g(-1);
    g.set->addMove(g.key, 0, g.p, g.xIn(1, 4));
    g.set->addMove(g.key, 0, EdgeVector(), g.xIn(0, 5));
    auto s = g.strategy();
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                s->choose_delay(*g.state);
            else
                s->choose_action(*g.state, 10);
            ADD_FAILURE() << "no error from call " << call;
        } catch (const NegativeExponentialRate& e) {
            EXPECT_EQ(e.getDetail(), "Rate -1.000000 in P.L");
            EXPECT_EQ(e.getPosition(), g.model.location("P", "L")->getPosition());
        }
    }
}

TEST(StrategyChoice, TheGoalIsTheGoalExpression)
{
    Race g(1);
    auto s = g.strategy();
    EXPECT_FALSE(s->is_goal_reached(*g.state)); // no goal yet
    s->goal = std::make_shared<Constant>(1);
    EXPECT_TRUE(s->is_goal_reached(*g.state));
    auto noGoal = murn::createStrategy(0, false, g.set, g.system(), 0, true);
    noGoal->goal = s->goal;
    EXPECT_FALSE(noGoal->is_goal_reached(*g.state));
}
