// Statistical queries over dynamically spawned instances: the clock
// conditions under a quantifier or a sum, and the comparisons of a sum of
// clocks, are found while time passes (the goal of a probability, also one
// that holds at an instant only, the jumps of a simulated value), and
// expected values evaluate dynamic sums. Checked against models whose Jobs
// are spawned at random times, with the answers computed from those times.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/job.h"
#include "smc/frequency_data.h"
#include "smc_fixture.h"

using smc_test::SmcChecker;

namespace {

using Points = std::vector<DataSeries::Point>;

// Gen spawns one Job at each of the (increasing, absolute) times; a Job
// lets its clock y run and holds v = 3.
std::string spawningModel(const std::vector<double>& times)
{
    std::ostringstream m;
    m << R"(<nta><declaration>dynamic Job(int w);</declaration>
<template><name>Job</name><parameter>int w</parameter><declaration>clock y; int v = 3;</declaration>
<location id="j"><name>Work</name></location><init ref="j"/></template>
<template><name>Gen</name><declaration>clock t;</declaration>)";
    for (size_t k = 0; k <= times.size(); ++k) {
        m << "<location id=\"g" << k << "\"><name>G" << k << "</name>";
        if (k < times.size())
            m << "<label kind=\"invariant\">t &lt;= " << times[k] << "</label>";
        m << "</location>";
    }
    m << "<init ref=\"g0\"/>";
    for (size_t k = 0; k < times.size(); ++k)
        m << "<transition><source ref=\"g" << k << "\"/><target ref=\"g" << k + 1
          << "\"/><label kind=\"guard\">t &gt;= " << times[k]
          << "</label><label kind=\"assignment\">spawn Job(1)</label></transition>";
    m << "</template><system>system Gen;</system></nta>";
    return m.str();
}

// The value a series draws just after t.
double drawnAt(const Points& p, double t)
{
    size_t k = 0;
    while (k + 1 < p.size() && p[k + 1].first <= t)
        ++k;
    if (p[k].first == t || k + 1 == p.size())
        return p[k].second;
    const auto [x0, y0] = p[k];
    const auto [x1, y1] = p[k + 1];
    return y0 + (t - x0) * (y1 - y0) / (x1 - x0);
}

} // namespace

TEST(DynamicQueries, ClockConditionsOverSpawnedInstancesAgainstTheSpawnTimes)
{
    constexpr double H = 5;
    std::mt19937 engine(17);
    std::uniform_int_distribution<int> eighths(1, 31); // spawn times in (0, 4)
    std::uniform_int_distribution<int> quarters(1, 12); // thresholds in (0, 3]
    for (int trial = 0; trial < 12; ++trial) {
        std::vector<double> times(1 + trial % 3);
        for (double& s : times)
            s = eighths(engine) / 8.0;
        std::sort(times.begin(), times.end());
        times.erase(std::unique(times.begin(), times.end()), times.end());
        const double c = quarters(engine) / 4.0;
        std::ostringstream threshold;
        threshold << c;
        SCOPED_TRACE(testing::Message() << "spawned at " << testing::PrintToString(times) << ", threshold " << c);
        VerificationOptions options;
        options.epsilon = 0.1;
        SmcChecker m(spawningModel(times), options, true);

        // Some instance's y passes c before the bound: certain or impossible,
        // and reached just past the first spawn time plus c.
        auto pr = m.check("Pr[<=5](<> exists (j : Job) (j.y > " + threshold.str() + "))");
        ASSERT_EQ(pr->status, 2) << m.lastError();
        ASSERT_GT(pr->runsDone, 0);
        const bool reached = times.front() + c < H;
        EXPECT_EQ(pr->runsAccepted, reached ? pr->runsDone : 0);
        if (reached) {
            ASSERT_TRUE(pr->histogram);
            for (double end : pr->histogram->samples)
                ASSERT_NEAR(end, times.front() + c, 1e-5);
        }

        // The first instance's y reaches c at its spawn time plus c; the
        // sum of the ys grows with every instance alive; the count of the
        // instances past c steps up at each spawn time plus c.
        auto sim = m.check("simulate[<=5; 1]{exists (j : Job) (j.y >= " + threshold.str() +
                           "), sum (j : Job) (j.y), sum (j : Job) (j.y > " + threshold.str() +
                           "), 2 * sum (j : Job) (j.y)}");
        ASSERT_EQ(sim->status, 2) << m.lastError();
        const auto& entries = sim->simulation->expressions;
        ASSERT_EQ(entries.size(), 4u);
        for (int i = 0; i < 200; ++i) {
            // Off the spawn times and the crossings (multiples of 1/8).
            const double t = 0.0125 + 0.025 * i;
            double sum = 0;
            int past = 0;
            for (double s : times) {
                sum += std::max(0.0, t - s);
                past += t - s > c;
            }
            ASSERT_EQ(drawnAt(entries[0].series[0].points, t), t >= times.front() + c ? 1 : 0) << "at " << t;
            ASSERT_NEAR(drawnAt(entries[1].series[0].points, t), sum, 1e-6) << "at " << t;
            ASSERT_EQ(drawnAt(entries[2].series[0].points, t), past) << "at " << t;
            ASSERT_NEAR(drawnAt(entries[3].series[0].points, t), 2 * sum, 1e-6) << "at " << t;
        }

        // The sum of the ys passes c where it first exceeds it; before the
        // first spawn it is 0, then it rises at the number of instances.
        double crossing = -1, sumAt = 0;
        for (size_t k = 0; k < times.size() && crossing < 0; ++k) {
            const double next = k + 1 < times.size() ? times[k + 1] : H;
            const double rate = static_cast<double>(k + 1);
            if (sumAt + rate * (next - times[k]) > c)
                crossing = times[k] + (c - sumAt) / rate;
            sumAt += rate * (next - times[k]);
        }
        auto sums = m.check("Pr[<=5](<> sum (j : Job) (j.y) > " + threshold.str() + ")");
        ASSERT_EQ(sums->status, 2) << m.lastError();
        EXPECT_EQ(sums->runsAccepted, crossing >= 0 ? sums->runsDone : 0);
        if (crossing >= 0) {
            ASSERT_TRUE(sums->histogram);
            for (double end : sums->histogram->samples)
                ASSERT_NEAR(end, crossing, 1e-5);
        }
        // Goals that hold at one instant only: the first instance's y equal
        // to c, the sum equal to c (reached where it first exceeds c), both
        // looked at on their crossing, not 2e-6 past it.
        // (On the bound itself too: the crossing is compared with <= H.)
        double meets = -1;
        sumAt = 0;
        for (size_t k = 0; k < times.size() && meets < 0; ++k) {
            const double next = k + 1 < times.size() ? times[k + 1] : H;
            const double rate = static_cast<double>(k + 1);
            if (sumAt + rate * (next - times[k]) >= c)
                meets = times[k] + (c - sumAt) / rate;
            sumAt += rate * (next - times[k]);
        }
        const struct {
            std::string goal;
            double at;
        } instants[] = {
            {"exists (j : Job) (j.y == " + threshold.str() + ")", times.front() + c <= H ? times.front() + c : -1},
            {"sum (j : Job) (j.y) == " + threshold.str(), meets}};
        for (const auto& [goal, at] : instants) {
            SCOPED_TRACE(goal);
            auto once = m.check("Pr[<=5](<> " + goal + ")");
            ASSERT_EQ(once->status, 2) << m.lastError();
            ASSERT_GT(once->runsDone, 0);
            EXPECT_EQ(once->runsAccepted, at >= 0 ? once->runsDone : 0);
            if (at >= 0) {
                ASSERT_TRUE(once->histogram);
                for (double end : once->histogram->samples)
                    ASSERT_NEAR(end, at, 1e-5);
            }
        }

        // Its negation and a difference with a static clock: the sum minus
        // Gen's t, which is never reset.
        auto stays = m.check("Pr[<=5]([] sum (j : Job) (j.y) <= " + threshold.str() + ")");
        ASSERT_EQ(stays->status, 2) << m.lastError();
        EXPECT_EQ(stays->runsAccepted, crossing >= 0 ? 0 : stays->runsDone);
        auto plotted = m.check("simulate[<=5; 1]{sum (j : Job) (j.y) > " + threshold.str() +
                               ", sum (j : Job) (j.y) - Gen.t >= " + threshold.str() + " - 4}");
        ASSERT_EQ(plotted->status, 2) << m.lastError();
        ASSERT_EQ(plotted->simulation->expressions.size(), 2u);
        for (int i = 0; i < 200; ++i) {
            const double t = 0.0125 + 0.025 * i;
            double sum = 0;
            for (double s : times)
                sum += std::max(0.0, t - s);
            if (std::abs(t - crossing) > 1e-3) {
                ASSERT_EQ(drawnAt(plotted->simulation->expressions[0].series[0].points, t), sum > c ? 1 : 0)
                    << "at " << t;
            }
            if (std::abs(sum - t - (c - 4)) > 1e-3) {
                ASSERT_EQ(drawnAt(plotted->simulation->expressions[1].series[0].points, t), sum - t >= c - 4 ? 1 : 0)
                    << "at " << t;
            }
        }

        // Expected values: each run is the same.
        double ys = 0;
        for (double s : times)
            ys += H - s;
        auto clocks = m.check("E[<=5; 3](max: sum (j : Job) (j.y))");
        ASSERT_EQ(clocks->status, 2) << m.lastError();
        ASSERT_EQ(clocks->values.size(), 3u);
        for (double v : clocks->values)
            EXPECT_NEAR(v, ys, 1e-5);
        auto counts = m.check("E[<=5; 3](max: sum (j : Job) (j.v))");
        ASSERT_EQ(counts->status, 2) << m.lastError();
        ASSERT_EQ(counts->values.size(), 3u);
        for (double v : counts->values)
            EXPECT_EQ(v, 3.0 * static_cast<double>(times.size()));
    }
}

// Compiled code tests clocks by their index, which a sum of clocks does not
// have: a value that compares one is refused where it stands, and the same
// comparison as a formula is answered.
TEST(DynamicQueries, ASumOfClocksComparedInsideAValueIsRefused)
{
    SmcChecker m(spawningModel({1, 2}), {}, true);
    auto inside = m.check("simulate[<=5; 1]{(sum (j : Job) (j.y) > 1) ? 5 : 0}");
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->status, 6);
    EXPECT_EQ(m.lastError(), "$Cannot_build_expression");
    m.document.errors.clear();
    auto formula = m.check("simulate[<=5; 1]{sum (j : Job) (j.y) > 1}");
    ASSERT_EQ(formula->status, 2) << m.lastError();
}

