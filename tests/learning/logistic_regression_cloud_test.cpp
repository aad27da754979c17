// LogisticRegressionCloud over the linear-model library: no model before an
// update or after one without samples, and weights that follow the class
// probabilities.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "learning/action_candidates.h"
#include "learning/logistic_regression_cloud.h"
#include "tests/learning/samples.h"

namespace {

using namespace learning_test;

// Used as a preset that no computed weight equals, so an untouched candidate can be told from a
// weighed one.
constexpr double inf = std::numeric_limits<double>::infinity();

// Lists the chosen actions in the given order, each with the preset as its weight. The numbers
// index the actions unchecked.
ActionCandidates candidatesFor(const Actions& actions, std::initializer_list<size_t> numbers, double preset)
{
    ActionCandidates list;
    for (const size_t k : numbers)
        list.push_back({0, actions[k], preset, 0, 0, 0});
    return list;
}

TEST(LogisticRegressionCloud, AnswersZeroWithoutAModel)
{
    Actions actions(2);
    LogisticRegressionCloud cloud;
    ActionCandidates list = candidatesFor(actions, {0, 1}, -inf);
    const double x = 1;
    EXPECT_EQ(cloud.lookup(list, 1, &x), std::make_pair(0.0, 0.0));
    EXPECT_EQ(list[0].weight, -inf);
    EXPECT_FALSE(cloud.isTrained());
}

// The class centres lie 10 apart with a spread of 0.5, so the near class has a probability close
// to 1 and its weight comes close to 100. The fixed seed makes the samples repeatable.
TEST(LogisticRegressionCloud, WeighsTheNearClassFarAboveTheFarOne)
{
    Actions actions(3);
    SampleList samples;
    std::mt19937 random(1);
    std::normal_distribution<double> spread(0, 0.5);
    for (int k = 0; k < 40; ++k) {
        samples.add(point({-5 + spread(random)}), actions[0], 0, 0, false);
        samples.add(point({5 + spread(random)}), actions[1], 0, 0, false);
    }
    LogisticRegressionCloud cloud;
    cloud.update(samples);
    ASSERT_TRUE(cloud.hasModel());
    ASSERT_EQ(cloud.labels().size(), 2u);
    EXPECT_EQ(cloud.labels()[0], actions[0]);

    // Looking from both sides swaps near and far, so the weights must follow the point and not the
    // order of the labels.
    for (const double x : {-5.0, 5.0}) {
        SCOPED_TRACE(x);
        // Action 2 was in no sample: it keeps its preset, which joins the pair.
        ActionCandidates list = candidatesFor(actions, {0, 1, 2}, 0.5);
        // The pair is the lowest and highest weight in the list, presets included: with 0.5, 1 and
        // more than 90 the low end is 0.5.
        const auto [lo, hi] = cloud.lookup(list, 1, &x);
        const size_t near = x < 0 ? 0 : 1, far = 1 - near;
        EXPECT_GT(list[near].weight, 90);
        EXPECT_EQ(list[far].weight, 1.0); // the floor
        EXPECT_EQ(list[2].weight, 0.5);
        EXPECT_EQ(lo, 0.5);
        EXPECT_EQ(hi, list[near].weight);
    }

    // A copy shares the model; an update without samples drops it.
    LogisticRegressionCloud copy = cloud;
    // The labels outlive the model, so having labels does not mean that a lookup can weigh
    // anything.
    cloud.update(SampleList());
    EXPECT_FALSE(cloud.hasModel());
    EXPECT_EQ(cloud.labels().size(), 2u);
    ActionCandidates list = candidatesFor(actions, {0, 1}, -inf);
    const double x = -5;
    EXPECT_EQ(cloud.lookup(list, 1, &x), std::make_pair(0.0, 0.0));
    EXPECT_EQ(list[0].weight, -inf);
    // The same list still holds its presets here, so a weight above 90 can only come from the
    // copy's model.
    copy.lookup(list, 1, &x);
    EXPECT_GT(list[0].weight, 90);
}

// With one class there is nothing to separate, and its action gets the full 100. The action
// without samples keeps minus infinity, which becomes the low end of the pair.
TEST(LogisticRegressionCloud, OneClassWeighsItsActionFully)
{
    Actions actions(2);
    SampleList samples;
    for (int k = 0; k < 5; ++k)
        samples.add(point({static_cast<double>(k)}), actions[1], 0, 0, false);
    LogisticRegressionCloud cloud;
    cloud.update(samples);
    ActionCandidates list = candidatesFor(actions, {0, 1}, -inf);
    const double x = 2;
    const auto [lo, hi] = cloud.lookup(list, 1, &x);
    EXPECT_EQ(list[1].weight, 100.0);
    EXPECT_EQ(lo, -inf);
    EXPECT_EQ(hi, 100.0);
}

} // namespace
