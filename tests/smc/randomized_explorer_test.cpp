// The randomized explorer: its delay schedule, the draw inside a narrow
// window, the report of a walk that reaches its goal and the tokens of the
// tokenized heuristic.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "concrete/concrete_trace.h"
#include "smc/randomized_explorer.h"
#include "smc/run_monitor.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"
#include "system/variable.h"

namespace {

using smc::RandomizedExplorer;

struct Explorer {
    smc_test::SmcChecker m;
    std::shared_ptr<smc_test::StepJob> job;
    System* system = nullptr;
    std::unique_ptr<ConcreteState> start;
    std::unique_ptr<RandomizedExplorer> explorer;
    std::unique_ptr<smc::UnboundedRunMonitor> monitor;

    /// With liveness set the query's predicate is the one walks must keep.
    explicit Explorer(const char* goal, int32_t heuristic = 0, const char* model = "chain.xml", bool liveness = false,
                      const std::function<void(const Explorer&, ConcreteState&)>& adjustStart = {}) :
        m(model)
    {
        job = m.job(goal);
        m.checker->prepareJob(job);
        system = m.checker->getSystem();
        base::RandomGenerator::setSeedCounter(11);
        explorer = std::make_unique<RandomizedExplorer>(*system, liveness, heuristic);
        start = makeInitialConcreteState(*system);
        if (adjustStart)
            adjustStart(*this, *start);
        explorer->addStartState(*start);
        monitor = std::make_unique<smc::UnboundedRunMonitor>(job->getProperty(0));
    }

    /// One walk from the start state, recorded.
    std::unique_ptr<ConcreteTrace> walk(uint32_t maxDepth, bool* result = nullptr)
    {
        auto trace = std::make_unique<ConcreteTrace>(*start);
        monitor->recorder = trace.get();
        const bool r = explorer->explore(*monitor, maxDepth);
        if (result != nullptr)
            *result = r;
        return trace;
    }

    int32_t integer(const ConcreteState& s, const char* name) const
    {
        return s.integers[system->findVariable(name)->getIndex()];
    }
    size_t clockIndex(const char* name) const
    {
        return static_cast<size_t>(static_cast<ClockVariable&>(*system->findVariable(name)).getClockIndex());
    }
    double clock(const ConcreteState& s, const char* name) const { return s.getClocks()[clockIndex(name)]; }
    /// The visit count of the process's edges, in model order.
    std::vector<int64_t> visits() const
    {
        std::vector<int64_t> v;
        for (const auto& e : system->getProcesses()[0]->getEdges())
            v.push_back(e->getVisits());
        return v;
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

TEST(RandomizedExplorer, LeastCoverageTakesTheLeastVisitedEdgeInAWalkOrAcrossWalks)
{
    // Two self loops counted in a and b. Heuristic 1 starts every walk from
    // cleared counts, so each walk alternates; heuristic 2 keeps the counts,
    // so the walks together alternate.
    for (const int32_t heuristic : {1, 2}) {
        Explorer x("E<> a > 1000", heuristic, "coverage.xml");
        for (int64_t walk = 1; walk <= 5; ++walk) {
            auto trace = x.walk(7);
            x.explorer->nextDistribution();
            ASSERT_EQ(trace->length(), 7u);
            const int32_t a = x.integer(trace->lastState(), "a");
            const int32_t b = x.integer(trace->lastState(), "b");
            const std::vector<int64_t> v = x.visits();
            if (heuristic == 1) {
                EXPECT_LE(std::abs(a - b), 1) << walk;
                EXPECT_EQ(v, (std::vector<int64_t>{a, b})) << walk;
            } else {
                EXPECT_EQ(v[0] + v[1], 7 * walk);
                EXPECT_LE(std::abs(v[0] - v[1]), 1) << walk;
            }
        }
    }
}

TEST(RandomizedExplorer, TheSemanticHeuristicDrawsTheDelayOverTheUnionOfTheWindows)
{
    // Under the invariant x <= 10, A is open in [0, 1] and B in [2, 10]: a
    // ninth of the union leads to A. Choosing the candidate first goes to
    // A half of the time, and row 0 of the schedule takes only window ends.
    const auto run = [](int32_t heuristic, int& toA, int& inside) {
        Explorer x("E<> P.A", heuristic, "semantic.xml");
        toA = inside = 0;
        for (int i = 0; i < 900; ++i) {
            auto trace = x.walk(1);
            ASSERT_EQ(trace->length(), 1u);
            const double d = trace->getSteps()[0].delay;
            const bool reachedA = trace->lastState().getLocation(0)->getName() == "A";
            EXPECT_EQ(reachedA, x.explorer->found());
            EXPECT_TRUE(reachedA ? d >= 0 && d <= 1 : d >= 2 && d <= 10) << d;
            toA += reachedA;
            inside += d != 0 && d != 1 && d != 2 && d != 10;
        }
    };
    int toA = 0;
    int inside = 0;
    run(4, toA, inside);
    EXPECT_NEAR(toA, 100, 35);
    EXPECT_GT(inside, 850);
    run(0, toA, inside);
    EXPECT_NEAR(toA, 450, 70);
    EXPECT_EQ(inside, 0);
}

TEST(RandomizedExplorer, TheSemanticDrawWeighsTheUnionOfTheWindowsOnce)
{
    const double next1 = std::nextafter(1.0, 2.0);
    const struct {
        std::vector<std::pair<double, double>> windows;
        double below; // the draws below this delay
        double expected; // their share
        std::set<size_t> chosen;
    } cases[] = {
        {{{0, 2}, {1, 3}}, 1, 1.0 / 3, {0, 1}}, // overlapping: [0, 3]
        {{{0, 1}, {5, 8}}, 1, 1.0 / 4, {0, 1}}, // disjoint
        {{{0, 1}, {next1, 4}}, 1, 1.0 / 4, {0, 1}}, // adjacent doubles merge
        {{{4, 2}, {0, 1}}, 0.5, 1.0 / 2, {1}}, // an empty window counts for nothing
        {{{3, 3}, {0, 1}}, 2, 1, {1}}, // a point beside an interval is never drawn
        {{{3, 3}, {5, 5}}, 4, 1.0 / 2, {0, 1}}, // only points: a candidate's lower end
        {{{0, 10}, {0, 10}, {9, 10}}, 9, 0.9, {0, 1, 2}},
    };
    Explorer x("E<> P.l3");
    for (const auto& c : cases) {
        smc::CandidateList list;
        for (const auto& [lo, hi] : c.windows) {
            smc::ExplorationCandidate& k = list.add();
            k.lower = lo;
            k.upper = hi;
        }
        constexpr int draws = 4000;
        int below = 0;
        std::set<size_t> chosen;
        for (int i = 0; i < draws; ++i) {
            const auto [index, delay] = x.explorer->chooseSemanticDelay(list);
            ASSERT_LT(index, list.size());
            ASSERT_TRUE(list[index].lower <= delay && delay <= list[index].upper)
                << c.windows.size() << " windows: " << delay << " from candidate " << index;
            below += delay < c.below;
            chosen.insert(index);
        }
        EXPECT_NEAR(below, c.expected * draws, 0.04 * draws) << c.windows[0].first << ", " << c.windows[0].second;
        EXPECT_EQ(chosen, c.chosen) << c.windows[0].first << ", " << c.windows[0].second;
    }
}

TEST(RandomizedExplorer, TheTimeBoundCutsADelayOrEndsTheWalk)
{
    // l0 -> l1 at exactly 7, l1 -> l2 from 11 on (x is never reset), l2 ->
    // l3 at any time. A drawn delay that would pass the bound becomes what
    // is left of it (at least 2e-6); outside the window that ends the walk.
    const struct {
        double bound;
        int32_t steps;
        std::set<double> endClocks; // empty: not checked
    } cases[] = {
        {0, 3, {}},
        {5, 0, {0}}, // 7 is cut to 5, outside [7, 7]
        {10, 1, {7}}, // the second step is cut to 3 < 4
        {10.5, 1, {7}}, // ... to 3.5
        {11, 3, {11, 11 + 2e-6}}, // 11 fits; at 11 the last step takes 0 or 2e-6
    };
    for (const auto& c : cases) {
        Explorer x("E<> n > 5", 0, "deadlines.xml");
        x.explorer->setTimeBound(c.bound);
        std::set<double> ends;
        for (int i = 0; i < 30; ++i) {
            bool result = false;
            auto trace = x.walk(10, &result);
            EXPECT_TRUE(result);
            const ConcreteState& end = trace->lastState();
            EXPECT_EQ(x.integer(end, "n"), c.steps) << c.bound;
            const double t = x.clock(end, "x");
            if (c.steps == 3) {
                EXPECT_GE(t, 11);
            }
            if (c.bound > 0) {
                EXPECT_LE(t, c.bound + 2e-6) << c.bound;
            }
            ends.insert(t);
            x.explorer->nextDistribution();
        }
        if (!c.endClocks.empty()) {
            ASSERT_EQ(ends.size(), c.endClocks.size()) << c.bound;
            auto e = c.endClocks.begin();
            for (const double t : ends)
                EXPECT_NEAR(t, *e++, 1e-12) << c.bound;
        }
    }
}

TEST(RandomizedExplorer, InvarianceModeSucceedsOnlyWhenNoTransitionIsLeft)
{
    // The chain deadlocks in l3 after three steps.
    const struct {
        const char* predicate;
        uint32_t maxDepth;
        bool found;
        size_t steps;
    } cases[] = {
        {"E<> i == 0", 8, true, 3},  {"E<> i == 0", 4, true, 3}, // the fourth step finds no transition
        {"E<> i == 0", 3, false, 3}, // the depth runs out first
        {"E<> !P.l2", 8, false, 2}, // the predicate fails on the second step
        {"E<> i == 0", 0, false, 0}, // no step at all
    };
    for (const auto& c : cases) {
        Explorer x(c.predicate, 0, "chain.xml", true);
        if (c.maxDepth == 0) {
            x.walk(8); // found is set, then cleared by a walk without a step
            ASSERT_TRUE(x.explorer->found());
        }
        bool result = false;
        auto trace = x.walk(c.maxDepth, &result);
        EXPECT_TRUE(result);
        EXPECT_EQ(x.explorer->found(), c.found) << c.predicate << " " << c.maxDepth;
        EXPECT_EQ(trace->length(), c.steps) << c.predicate << " " << c.maxDepth;
        EXPECT_EQ(x.explorer->getResultText(), "");
    }
}

TEST(RandomizedExplorer, AFailedTransitionIsRetriedAtADelayItsTargetAllows)
{
    // l1 must be entered with x <= 5: a delay drawn past 5 fails, the
    // search finds 5, and the retry takes 0 or 5 (row 0 draws only ends).
    // The edge to l2 opens at 7 and never fits its target: it is dropped.
    // The failed attempt's update of i is undone before the retry.
    Explorer x("E<> P.l1", 0, "late_target.xml");
    std::set<double> delays;
    for (int i = 0; i < 60; ++i) {
        bool result = false;
        auto trace = x.walk(1, &result);
        EXPECT_TRUE(result);
        ASSERT_TRUE(x.explorer->found()) << i;
        ASSERT_EQ(trace->length(), 1u);
        EXPECT_EQ(x.integer(trace->lastState(), "i"), 1);
        delays.insert(x.clock(trace->lastState(), "x"));
    }
    EXPECT_EQ(delays, (std::set<double>{0, 5}));
    EXPECT_TRUE(x.explorer->sanityViolated());
}

TEST(RandomizedExplorer, TheValidDelaySearchKeepsWholeDelaysWhereTheyFit)
{
    // From x = 0.25 l1 allows delays up to 4.75; the search stops once a
    // single whole delay is left in its interval and takes 4, which fits.
    Explorer x("E<> P.l1", 0, "late_target.xml", false,
               [](const Explorer& e, ConcreteState& s) { s.getClocks()[e.clockIndex("x")] = 0.25; });
    std::set<double> ends;
    for (int i = 0; i < 60; ++i) {
        auto trace = x.walk(1);
        ASSERT_TRUE(x.explorer->found());
        ends.insert(x.clock(trace->lastState(), "x"));
    }
    EXPECT_EQ(ends, (std::set<double>{0.25, 4.25}));
}

TEST(RandomizedExplorer, TheValidDelaySearchEndsWhereNoWholeDelayFits)
{
    // The edge is open in [0.75, 0.9]; l1 wants delays below 0.9. The
    // interval holds no whole delay, so the halving runs down to the
    // smallest gap and the retry takes 0.75 or just below 0.9.
    Explorer x("E<> P.l1", 0, "fraction.xml", false, [](const Explorer& e, ConcreteState& s) {
        s.getClocks()[e.clockIndex("x")] = 0.25;
        s.getClocks()[e.clockIndex("y")] = 0.1;
    });
    int late = 0;
    for (int i = 0; i < 60; ++i) {
        auto trace = x.walk(1);
        ASSERT_TRUE(x.explorer->found());
        const double y = x.clock(trace->lastState(), "y");
        ASSERT_TRUE(y == 0.1 + 0.75 || (y < 1 && y > 1 - 1e-8)) << y;
        late += y != 0.1 + 0.75;
    }
    EXPECT_GT(late, 5);
    EXPECT_TRUE(x.explorer->sanityViolated());
}

TEST(RandomizedExplorer, AnOutrankedTransitionIsNotTaken)
{
    // Hi (x > 5) outranks Lo (x >= 7): Lo never moves while Hi is in A.
    Explorer x("E<> Lo.D && Hi.A", 0, "../engine/priorities.xml");
    const auto lo = static_cast<size_t>(x.system->findProcess("Lo")->getIndex());
    int moved = 0;
    for (int i = 0; i < 300; ++i) {
        auto trace = x.walk(4);
        ASSERT_FALSE(x.explorer->found()) << i;
        x.explorer->nextDistribution();
        moved += trace->lastState().getLocation(lo)->getName() == "D";
    }
    EXPECT_GT(moved, 0);
}

TEST(RandomizedExplorer, AWarmWalkAllocatesNothing)
{
    // Fischer with three processes: candidates, caches, sort order and the
    // step's copy of the state are reused from step to step and from walk
    // to walk (heuristic 3 copies the states it keeps as tokens).
    for (const int32_t heuristic : {0, 1, 2, 4}) {
        Explorer x("E<> P1.cs && P2.cs", heuristic, "../engine/fischer3.xml");
        for (int i = 0; i < 5; ++i)
            x.explorer->explore(*x.monitor, 1000);
        const uint64_t before = dbm_test::heap_allocations();
        x.explorer->explore(*x.monitor, 1000);
        EXPECT_EQ(dbm_test::heap_allocations() - before, 0u) << heuristic;
    }
}

} // namespace
