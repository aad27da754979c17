// explorationWeights: the selection weights of the value-learning kinds,
// case by case.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "learning/action_candidates.h"
#include "learning/exploration_weights.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
// A value not learned yet is NaN here, unlike the -inf of an unknown weight in
// ActionCandidates::normalize.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The defaults describe an action without visits, so {nan} alone is an unknown candidate.
struct Value {
    double v;
    uint64_t count = 0;
    double variance = 0;
};

struct Case {
    const char* name;
    std::vector<Value> values;
    bool exploit;
    bool minimize;
    // With 2 decisions against a threshold of 5 the bonus is withheld; the cases with 0 and 0 are
    // not below the threshold and get it.
    uint64_t decisions, threshold;
    std::vector<double> weights;
};

// Also computes the range of the known values that explorationWeights expects. If no value is
// known, lo stays +inf and hi stays -inf.
ActionCandidates candidatesOf(const std::vector<Value>& values, double& lo, double& hi)
{
    ActionCandidates list;
    lo = inf;
    hi = -inf;
    for (const Value& v : values) {
        list.push_back({0, nullptr, v.v, v.count, v.variance, 0});
        if (!std::isnan(v.v)) {
            lo = std::min(lo, v.v);
            hi = std::max(hi, v.v);
        }
    }
    return list;
}

TEST(ExplorationWeights, Table)
{
    const double C3 = 0.5; // 1 / (n - 1) for three candidates
    // Exploiting scales each value into the known range: 3 between 2 and 4 gives (3 - 2) / (4 - 2)
    // = 0.5, and minimizing turns the scale round. For three candidates the bare bonus is 0.5 /
    // 1.5 = 1/3. In the last case the counts add up to 8, so both get sqrt(2 ln 8 / 4) / 2, about
    // 0.51, and the better value 1 more.
    const std::vector<Case> cases = {
        {"one candidate", {{5, 3}}, false, false, 0, 0, {1}},
        {"nothing learned", {{nan}, {nan}}, false, false, 0, 0, {1, 1}},
        {"exploit, equal values: known 1, unknown 0", {{3, 1}, {nan}, {3, 2}}, true, false, 0, 0, {1, 0, 1}},
        {"exploit, maximizing 2 and 4", {{2, 1}, {4, 1}}, true, false, 0, 0, {0, 1}},
        {"exploit, minimizing 2 and 4", {{2, 1}, {4, 1}}, true, true, 0, 0, {1, 0}},
        {"exploit, a value between", {{2, 1}, {3, 1}, {4, 1}}, true, false, 0, 0, {0, 0.5, 1}},
        {"greedy without counts values an unknown as the best", {{2}, {nan}, {4}}, false, false, 0, 0, {0, 1, 1}},
        {"one known, no spread: the bare bonus", {{3, 4}, {nan}, {nan}}, false, false, 0, 0,
         {C3 / (C3 + 1), C3 / (C3 + 1), C3 / (C3 + 1)}},
        {"one known with spread", {{3, 4, 1.0}, {nan}, {nan}}, false, false, 0, 0,
         {1 + C3 / (C3 + 1), 1 + C3 / (C3 + 1), 1 + C3 / (C3 + 1)}},
        {"below the threshold the bonus is 0", {{3, 4}, {nan}, {nan}}, false, false, 2, 5, {0, 0, 0}},
        // m = 1: ln 1 = 0 makes the variance quotient infinite, g = 1; C = 1.
        {"single visits with spread", {{1, 1, 0.5}, {2, 1, 0.5}}, false, false, 0, 0,
         {std::sqrt(2 * std::log(2.0)) / 2 + 1, std::sqrt(2 * std::log(2.0)) / 2 + 1}},
        // No spread: g = d^sqrt(m), the worse value's d is 0, the better's 1.
        {"no spread: the power term", {{1, 4}, {2, 4}}, false, false, 0, 0,
         {std::sqrt(2 * std::log(8.0) / 4) / 2, std::sqrt(2 * std::log(8.0) / 4) / 2 + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double lo, hi;
        ActionCandidates list = candidatesOf(c.values, lo, hi);
        // The returned sum is checked against the weights because a draw such as chooseWeighted
        // takes the sum from its caller.
        const double sum = explorationWeights(list, lo, hi, c.exploit, c.minimize, c.decisions, c.threshold);
        ASSERT_EQ(list.size(), c.weights.size());
        double expected = 0;
        for (size_t k = 0; k < list.size(); ++k) {
            EXPECT_NEAR(list[k].weight, c.weights[k], 1e-12) << "candidate " << k;
            expected += c.weights[k];
        }
        EXPECT_NEAR(sum, expected, 1e-12);
    }
}

TEST(ExplorationWeights, AnUnknownActionIsResetInExplorationAndKeptWhenExploiting)
{
    double lo, hi;
    // The unknown action starts with a count of 7 and a variance of 9, values that differ from 0,
    // so that a reset can be seen.
    ActionCandidates exploring = candidatesOf({{2, 3, 0.5}, {nan, 7, 9}}, lo, hi);
    explorationWeights(exploring, lo, hi, false, false, 0, 0);
    EXPECT_EQ(exploring[1].count, 0u);
    EXPECT_EQ(exploring[1].variance, 0);
    // A fresh list is needed, since the first call changed its candidates in place.
    ActionCandidates exploiting = candidatesOf({{2, 3, 0.5}, {nan, 7, 9}}, lo, hi);
    explorationWeights(exploiting, lo, hi, true, false, 0, 0);
    // One known value makes lo and hi equal, so this is the equal-values case, in which an unknown
    // action weighs 0.
    EXPECT_EQ(exploiting[1].weight, 0);
    EXPECT_EQ(exploiting[1].count, 7u);
    EXPECT_EQ(exploiting[1].variance, 9);
}

} // namespace
