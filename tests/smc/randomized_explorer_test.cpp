// The randomized explorer: its delay schedule, the draw inside a narrow
// window, the report of a walk that reaches its goal and the tokens of the
// tokenized heuristic.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "smc/randomized_explorer.h"
#include "smc/run_monitor.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/system.h"

namespace {

using smc::RandomizedExplorer;

struct Explorer {
    smc_test::SmcChecker m;
    std::shared_ptr<smc_test::StepJob> job;
    System* system = nullptr;
    std::unique_ptr<RandomizedExplorer> explorer;
    std::unique_ptr<smc::UnboundedRunMonitor> monitor;

    explicit Explorer(const char* goal, int32_t heuristic = 0, const char* model = "chain.xml") : m(model)
    {
        job = m.job(goal);
        m.checker->prepareJob(job);
        system = m.checker->getSystem();
        base::RandomGenerator::setSeedCounter(11);
        explorer = std::make_unique<RandomizedExplorer>(*system, false, heuristic);
        explorer->addStartState(*makeInitialConcreteState(*system));
        monitor = std::make_unique<smc::UnboundedRunMonitor>(job->getProperty(0));
    }
};

TEST(RandomizedExplorer, TheScheduleCyclesThroughItsElevenRows)
{
    Explorer x("E<> P.l3");
    const std::vector<std::pair<uint32_t, uint32_t>> rows{{30, 70}, {20, 80}, {10, 90}, {0, 100}, {100, 0}, {90, 10},
                                                          {80, 20}, {70, 30}, {60, 40}, {40, 40}, {40, 60}};
    EXPECT_EQ(x.explorer->getLB(), 40u);
    EXPECT_EQ(x.explorer->getUB(), 60u);
    for (const auto& [lb, ub] : rows) {
        x.explorer->nextDistribution();
        EXPECT_EQ(x.explorer->getLB(), lb);
        EXPECT_EQ(x.explorer->getUB(), ub);
    }
}

TEST(RandomizedExplorer, ANarrowWindowTakesOneOfItsEnds)
{
    Explorer x("E<> P.l3");
    for (int i = 0; i < 4; ++i)
        x.explorer->nextDistribution(); // 0/100
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(x.explorer->chooseDelay(1, 1 + 5e-10), 1 + 5e-10);
    for (int i = 0; i < 6; ++i)
        x.explorer->nextDistribution(); // 40/40
    int lower = 0;
    for (int i = 0; i < 2000; ++i) {
        const double d = x.explorer->chooseDelay(1, 1 + 5e-10);
        ASSERT_TRUE(d == 1 || d == 1 + 5e-10) << d;
        lower += d == 1;
    }
    EXPECT_NEAR(lower, 1000, 120);
    // A wide window under 40/40 leaves a fifth to the inside.
    int inside = 0;
    for (int i = 0; i < 2000; ++i) {
        const double d = x.explorer->chooseDelay(0, 10);
        inside += d > 0 && d < 10;
    }
    EXPECT_NEAR(inside, 400, 100);
}

TEST(RandomizedExplorer, AWalkReachingItsGoalReportsTheDistributionAndItsDepth)
{
    Explorer x("E<> P.l3");
    EXPECT_TRUE(x.explorer->explore(*x.monitor, 8));
    EXPECT_TRUE(x.explorer->found());
    EXPECT_EQ(x.explorer->getResultText(),
              "Found with probability distribution: LB/UB: 40/60 and curr. depth/max depth: 3/8");
    // Too shallow: no goal, and the text stays.
    x.explorer->nextDistribution();
    EXPECT_TRUE(x.explorer->explore(*x.monitor, 2));
    EXPECT_FALSE(x.explorer->found());
    EXPECT_EQ(x.explorer->getResultText(),
              "Found with probability distribution: LB/UB: 40/60 and curr. depth/max depth: 3/8");
}

TEST(RandomizedExplorer, TokensComeAfterAHundredStepsAreCappedAndRetireAfterFiveWalks)
{
    Explorer x("E<> i > 1000", 3, "counter.xml");
    EXPECT_TRUE(x.explorer->explore(*x.monitor, 100));
    EXPECT_FALSE(x.explorer->found());
    EXPECT_EQ(x.explorer->getActiveTokens().size(), 1u); // no token in the first 100 steps
    EXPECT_TRUE(x.explorer->explore(*x.monitor, 102));
    EXPECT_EQ(x.explorer->getActiveTokens().size(), 2u);
    EXPECT_EQ(x.explorer->getActiveTokens()[1].depth, 101u);
    for (int walk = 0; walk < 400; ++walk) {
        x.explorer->explore(*x.monitor, 2000);
        ASSERT_LE(x.explorer->getActiveTokens().size(), 100u);
    }
    EXPECT_FALSE(x.explorer->getRetiredTokens().empty());
    for (const auto& t : x.explorer->getRetiredTokens())
        EXPECT_EQ(t.uses, 5u);
    const auto& active = x.explorer->getActiveTokens();
    for (size_t i = 1; i < active.size(); ++i)
        EXPECT_LT(active[i].uses, 5u);
}

} // namespace
