// Learned strategies over the split and the covariance clouds on
// tests/models/learning/fast_slow.xml: trained on samples where the fast
// edge was taken early and the slow one late, each picks by the clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "learning/learning_strategy.h"
#include "learning/split_filter.h"
#include "tests/learning/learning_fixture.h"
#include "tests/learning/samples.h"

namespace {

using learning_test::Model;
using learning_test::point;
using learning_test::SampleList;

struct FastSlow {
    Model m{"fast_slow.xml"};
    const Edge* fast = m.edge("P", "Start", 0);
    const Edge* slow = m.edge("P", "Start", 1);
    // Every state's key without discrete features.
    const FeatureVector key = point({1});

    /// The one best action at Start with x at the value.
    const Edge* best(AbstractLearningStrategy& s, double x)
    {
        const ActionCandidates& list = s.bestActions(*m.at(x));
        return list.size() == 1 ? list[0].edge : nullptr;
    }
};

} // namespace

TEST(CloudStrategies, ASplitCloudLearnsWhereEachEdgeWasTaken)
{
    FastSlow f;
    LearningStrategy<SplitCloud> s(*f.m.system, nullptr, false);
    s.setContinuousFeatures({f.m.variable("x")}, {"x"});
    SplitFilterMap<HeapFilter> filters;
    for (int k = 0; k < 60; ++k) {
        const bool early = k % 2 == 0;
        filters[f.key].add(&s.learnerOf(f.key), point({(early ? 1.0 : 3.0) + (k % 10) * 0.1}), early ? f.fast : f.slow,
                           0, 100, false);
    }
    SampleList ignored;
    ignored.add(point({1}), f.slow, 0, 0, false);
    s.updateDistribution(f.key, ignored);
    EXPECT_TRUE(s.learnerOf(f.key).entries().empty()) << "a split cloud learns only by splitting";

    base::RandomGenerator random;
    updateSplitClouds(filters, 100, false, s, random);
    ASSERT_FALSE(s.learnerOf(f.key).isLeaf());
    EXPECT_EQ(f.best(s, 1.5), f.fast);
    EXPECT_EQ(f.best(s, 3.5), f.slow);

    const auto copy = s.copy();
    s.forget();
    EXPECT_EQ(f.best(*copy, 1.5), f.fast) << "the copy keeps its own tree";
}

TEST(CloudStrategies, ACovarianceCloudWeighsByTheDistanceFromEachEdgesSamples)
{
    FastSlow f;
    LearningStrategy<CovarianceCloud> s(*f.m.system, nullptr, true);
    // Feature 0 takes no part in distances: a constant before the clock.
    s.setContinuousFeatures({f.m.expression("0"), f.m.variable("x")}, {"0", "x"});
    SampleList samples;
    for (int k = 0; k < 10; ++k) {
        samples.add(point({0, 1.0 + k * 0.1}), f.fast, 0, 0, true);
        samples.add(point({0, 3.0 + k * 0.1}), f.slow, 0, 0, true);
    }
    s.updateDistribution(f.key, samples);
    EXPECT_EQ(s.learnerOf(f.key).estimates().size(), 2u);
    EXPECT_EQ(f.best(s, 1.5), f.fast);
    EXPECT_EQ(f.best(s, 3.5), f.slow);
}
