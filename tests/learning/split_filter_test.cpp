// Split learning: the filter trees that mirror SplitCloud trees, the
// scoring of a split, the leaves that learn at once, the budget walk of
// updateSplitClouds, and over seeded random sample sequences the two trees
// keeping one shape and one seed giving one tree.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/random_generator.h"
#include "learning/split_filter.h"
#include "tests/learning/learning_fixture.h"
#include "tests/learning/samples.h"

namespace {

using learning_test::Actions;
using learning_test::point;

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

double weightOf(const NaiveCloud& cloud, const Edge* e)
{
    for (const auto& [action, weight] : cloud.entries())
        if (action == e)
            return weight;
    return -1;
}

std::vector<Sample> samplesOf(const std::vector<std::pair<std::vector<double>, const Edge*>>& list)
{
    std::vector<Sample> out;
    for (const auto& [p, a] : list)
        out.push_back({point(p), a, 0});
    return out;
}

// A split leaf's tree as text: "(f<b low high)" for an inner node,
// "[action:weight ...]" for a leaf, actions by number.
std::string shape(const SplitCloud& cloud, const Actions& actions)
{
    std::ostringstream os;
    os.precision(17);
    if (cloud.isLeaf()) {
        os << "[";
        for (const auto& [a, w] : cloud.entries())
            os << actions.number(a) << ":" << w << " ";
        os << "]";
    } else {
        os << "(" << cloud.feature() << "<" << cloud.bound() << " " << shape(*cloud.low(), actions) << " "
           << shape(*cloud.high(), actions) << ")";
    }
    return os.str();
}

// Whether the filter tree has the cloud tree's shape, every node recording
// the cloud node it mirrors.
template <class F>
bool mirrors(const SplitFilter<F>& filter, const SplitCloud& cloud)
{
    if (filter.cloudNode() != &cloud || filter.isLeaf() != cloud.isLeaf())
        return false;
    return filter.isLeaf() || (mirrors(*filter.left(), *cloud.low()) && mirrors(*filter.right(), *cloud.high()));
}

// Two actions separated on feature 1 (A above, B below the midpoint 2),
// 15 each; on feature 0 A has 8 above and 7 below its midpoint 5, B the
// reverse; feature 2 is constant.
std::vector<std::pair<std::vector<double>, const Edge*>> separated(const Actions& actions)
{
    std::vector<std::pair<std::vector<double>, const Edge*>> list;
    for (int k = 0; k < 15; ++k) {
        list.push_back({{k < 8 ? 10.0 : 0.0, 3.0 + (k % 2), 1}, actions[0]});
        list.push_back({{k < 7 ? 10.0 : 0.0, 0.0 + (k % 2), 1}, actions[1]});
    }
    return list;
}

} // namespace

TEST(SplitLearning, BudgetOfSplits)
{
    const std::vector<std::pair<size_t, size_t>> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 2},
                                                          {5, 2}, {6, 3}, {7, 3}, {11, 5}};
    for (const auto& [candidates, budget] : cases)
        EXPECT_EQ(splitBudget(candidates), budget) << candidates << " candidates";
}

TEST(SplitLearning, ScoresCountHowWellAMidpointSeparatesTheActions)
{
    Actions actions(3);
    const SplitTally tally(samplesOf(separated(actions)));
    ASSERT_EQ(tally.features(), 3u);
    EXPECT_EQ(tally.score(1), 450u);
    EXPECT_EQ(tally.midpoint(1), 2.0);
    EXPECT_EQ(tally.score(0), 2u);
    EXPECT_EQ(tally.midpoint(0), 5.0);
    EXPECT_FALSE(tally.eligible(2)) << "a constant feature";
    EXPECT_TRUE(tally.eligible(0) && tally.eligible(1));
    EXPECT_EQ(tally.index().at(actions[0]), 0);
    EXPECT_EQ(tally.index().at(actions[1]), 1);
    base::RandomGenerator random;
    EXPECT_EQ(tally.choose(random), 1u);

    // d is the first sample's length; a shorter point, NaN, and a value at
    // the midpoint count below; a longer point's extra values are not read.
    const SplitTally ragged(samplesOf({{{0, 4}, actions[0]},
                                       {{1}, actions[1]},
                                       {{2, qnan}, actions[1]},
                                       {{3, 2, 99}, actions[2]},
                                       {{4, 0}, actions[2]}}));
    ASSERT_EQ(ragged.features(), 2u);
    EXPECT_EQ(ragged.midpoint(1), 2.0);
    EXPECT_EQ(ragged.index().at(actions[2]), 2);
    EXPECT_EQ(std::vector<size_t>(ragged.below(1), ragged.below(1) + 3), (std::vector<size_t>{0, 2, 2}));
    EXPECT_EQ(std::vector<size_t>(ragged.above(1), ragged.above(1) + 3), (std::vector<size_t>{1, 0, 0}));
    EXPECT_EQ(ragged.score(1), 1u + 4u + 4u);
    // Feature 0 at midpoint 2: 0 and 1 and 2 below, 3 and 4 above.
    EXPECT_EQ(std::vector<size_t>(ragged.below(0), ragged.below(0) + 3), (std::vector<size_t>{1, 2, 0}));

    // A feature without a number is not eligible; nor is a span below 0.5.
    const SplitTally empty(samplesOf({{{qnan, 0}, actions[0]}, {{qnan, 0.49}, actions[1]}}));
    EXPECT_FALSE(empty.eligible(0));
    EXPECT_FALSE(empty.eligible(1));
    EXPECT_EQ(empty.choose(random), 2u);
}

TEST(SplitLearning, TiesAreDrawnUniformlyFromTheGivenGenerator)
{
    // Features 0 and 2 separate the actions alike, feature 1 less well.
    Actions actions(2);
    std::vector<std::pair<std::vector<double>, const Edge*>> list;
    for (int k = 0; k < 10; ++k) {
        list.push_back({{1, double(k % 2), 1}, actions[0]});
        list.push_back({{0, double(k % 3 == 0), 0}, actions[1]});
    }
    const SplitTally tally(samplesOf(list));
    ASSERT_EQ(tally.score(0), tally.score(2));
    ASSERT_LT(tally.score(1), tally.score(0));
    base::RandomGenerator random;
    random.seed(5);
    const int n = 4000;
    int first = 0;
    for (int k = 0; k < n; ++k) {
        const size_t f = tally.choose(random);
        ASSERT_TRUE(f == 0 || f == 2) << f;
        first += f == 0;
    }
    EXPECT_NEAR(first, n / 2, 3 * std::sqrt(n * 0.25));

    base::RandomGenerator again, other;
    again.seed(9);
    other.seed(9);
    for (int k = 0; k < 50; ++k)
        EXPECT_EQ(tally.choose(again), tally.choose(other));
}

TEST(SplitLearning, DisagreementIsCountedAgainstTheLeafsHeaviestAction)
{
    // Samples a, b, b and waiting, against the leaf's weights.
    Actions actions(2);
    const Edge* a = actions[0];
    const Edge* b = actions[1];
    struct Case {
        const char* name;
        ActionIndex index;
        std::vector<size_t> counts;
        size_t disagreement;
    };
    const std::vector<Case> cases = {
        {"no weights: none, waiting agrees", {}, {}, 3},
        {"b heavier", {{a, 0}, {b, 1}}, {0, 4}, 2},
        {"a tie: the first by address", {{a, 0}, {b, 1}}, {1, 1}, 3},
    };
    for (const Case& c : cases) {
        SplitCloud cloud(c.index, c.counts.data());
        SplitFilter<SweepFilter> leaf;
        for (const Edge* e : {a, b, b, static_cast<const Edge*>(nullptr)})
            leaf.add(&cloud, point({double(leaf.samples().size())}), e, 0, 100, true);
        SplitFilter<SweepFilter>::Candidates candidates;
        SplitFilter<SweepFilter>::collectLeaves(&leaf, candidates, &cloud);
        ASSERT_EQ(candidates.size(), 1u) << c.name;
        EXPECT_EQ(candidates[0].first, c.disagreement) << c.name;
        EXPECT_EQ(candidates[0].second, &leaf);
    }
}

TEST(SplitLearning, ALeafNeedsTwentyOneSamplesAndASpreadToSplit)
{
    Actions actions(3);
    base::RandomGenerator random;
    struct Case {
        const char* name;
        size_t samples;
        double spread; // of feature 1 within each action's side
        bool splits;
    };
    for (const Case c :
         {Case{"20 samples", 20, 3, false}, Case{"21 samples", 21, 3, true}, Case{"narrow", 40, 0.1, false}}) {
        SplitFilter<SweepFilter> leaf;
        SplitCloud cloud;
        for (size_t k = 0; k < c.samples; ++k) {
            const bool high = k % 2 == 0;
            leaf.add(&cloud, point({0, high ? c.spread : 0.0}), actions[high ? 0 : 1], 1, 100, true);
        }
        EXPECT_EQ(leaf.trySplit(100, true, random), c.splits) << c.name;
        EXPECT_EQ(cloud.isLeaf(), !c.splits) << c.name;
        EXPECT_EQ(leaf.isLeaf(), !c.splits) << c.name;
        if (!c.splits) {
            EXPECT_EQ(weightOf(cloud, actions[1]), double(c.samples / 2)) << c.name << ": the cloud learned";
            EXPECT_EQ(leaf.samples().size(), c.samples);
        }
    }
}

TEST(SplitLearning, ASplitMakesLeavesFromTheCountsOnEachSide)
{
    // A at 0, B at 4, one C at the midpoint 2: C counts below.
    Actions actions(3);
    SplitFilter<HeapFilter> leaf;
    SplitCloud cloud;
    for (int k = 0; k < 25; ++k) {
        leaf.add(&cloud, point({0, double(k)}), actions[0], k, 100, true);
        leaf.add(&cloud, point({4, double(k)}), actions[1], k, 100, true);
    }
    leaf.add(&cloud, point({2, 0}), actions[2], 0, 100, true);
    // 51 offered: prune keeps 25 of the best values (low k of both, and C).
    base::RandomGenerator random;
    ASSERT_TRUE(leaf.trySplit(100, true, random));
    ASSERT_FALSE(cloud.isLeaf());
    EXPECT_TRUE(cloud.entries().empty());
    EXPECT_EQ(cloud.feature(), 0u) << "feature 1 does not separate";
    EXPECT_EQ(cloud.bound(), 2.0);
    const size_t a = 12, b = 12; // the 25 kept: values 0..11 of A and B, and C
    EXPECT_EQ(weightOf(*cloud.low(), actions[0]), a + 1);
    EXPECT_EQ(weightOf(*cloud.low(), actions[1]), 1);
    EXPECT_EQ(weightOf(*cloud.low(), actions[2]), 2);
    EXPECT_EQ(weightOf(*cloud.high(), actions[1]), b + 1);
    EXPECT_EQ(weightOf(*cloud.high(), actions[2]), 1);

    EXPECT_TRUE(leaf.samples().empty());
    EXPECT_EQ(leaf.offered(), 0u);
    ASSERT_FALSE(leaf.isLeaf());
    EXPECT_EQ(leaf.left()->cloudNode(), cloud.low());
    EXPECT_EQ(leaf.right()->cloudNode(), cloud.high());
    // A later sample at the midpoint goes right, as lookups do.
    leaf.add(&cloud, point({2, 0}), actions[2], 0, 100, true);
    EXPECT_EQ(leaf.right()->samples().size(), 1u);
    EXPECT_TRUE(leaf.left()->samples().empty());
    // So does one too short for the tested feature.
    leaf.add(&cloud, point({}), actions[2], 0, 100, true);
    EXPECT_EQ(leaf.right()->samples().size(), 2u);
}

TEST(SplitLearning, AStaleFilterSubtreeFollowsAShallowerCloud)
{
    // The filter tree is two levels deep; the strategy's tree is replaced by
    // an older one-leaf copy. Routing and collection make the filter a leaf
    // again instead of descending below the cloud's leaf.
    Actions actions(2);
    base::RandomGenerator random;
    SplitFilter<SweepFilter> root;
    SplitCloud cloud;
    const SplitCloud older = cloud;
    const auto fill = [&](double from, double to) {
        for (int k = 0; k < 30; ++k) {
            const double x = from + (to - from) * (k % 2);
            root.add(&cloud, point({x}), actions[k % 2], 0, 100, true);
        }
    };
    fill(0, 10);
    ASSERT_TRUE(root.trySplit(100, true, random));
    fill(0, 4);
    ASSERT_TRUE(root.left()->trySplit(100, true, random));
    ASSERT_FALSE(root.left()->isLeaf());

    SplitCloud replaced = older;
    root.add(&replaced, point({1}), actions[0], 0, 100, true);
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(root.samples().size(), 1u);

    SplitFilter<SweepFilter>::Candidates candidates;
    fill(0, 10);
    root.trySplit(100, true, random);
    SplitCloud leaf;
    SplitFilter<SweepFilter>::collectLeaves(&root, candidates, &leaf);
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(candidates.size(), 1u);
}

namespace {

struct SplitStrategy {
    learning_test::Model m{"fast_slow.xml"};
    LearningStrategy<SplitCloud> strategy{*m.system, nullptr, true};
    SplitFilterMap<SweepFilter> filters;

    FeatureVector key(double k) { return point({k}); }
    void add(double k, std::vector<double> p, const Edge* action, double value = 0)
    {
        const FeatureVector at = key(k);
        filters[at].add(&strategy.learnerOf(at), point(p), action, value, 100, true);
    }
    SplitCloud& cloud(double k) { return strategy.learnerOf(key(k)); }
};

} // namespace

TEST(SplitLearning, ALeafOfOnePointLearnsAtOnceUnpruned)
{
    Actions actions(1);
    learning_test::Model m("fast_slow.xml");
    LearningStrategy<SplitCloud> strategy(*m.system, nullptr, true);
    SplitFilterMap<HeapFilter> filters;
    const FeatureVector key = point({1});
    for (int k = 0; k < 25; ++k)
        filters[key].add(&strategy.learnerOf(key), point({0, 0}), actions[0], k, 30, true);
    base::RandomGenerator random;
    updateSplitClouds(filters, 30, true, strategy, random);
    EXPECT_EQ(weightOf(strategy.learnerOf(key), actions[0]), 25);
    EXPECT_EQ(filters[key].samples().size(), 25u) << "not pruned (prune would keep 12)";
}

TEST(SplitLearning, TheBudgetWalkTriesUntilTwoSplitsSucceed)
{
    // Disagreements 5, 3, 3, 0; budget 2. The 5 fails (15 samples), the
    // first 3 succeeds. When the second 3 succeeds too the 0 is only
    // pruned and learned from; when it fails the 0 is tried and splits.
    for (const bool thirdSplits : {true, false}) {
        Actions actions(1);
        const Edge* a = actions[0];
        SplitStrategy s;
        const auto spread = [&](double key, int n) {
            for (int k = 0; k < n; ++k)
                s.add(key, {double(k)}, nullptr);
        };
        for (double key : {1, 2, 3, 4})
            s.strategy.learnerOf(s.key(key));
        for (int k = 0; k < 5; ++k)
            s.add(1, {0.5}, a);
        spread(1, 10);
        for (double key : {2, 3})
            for (int k = 0; k < 3; ++k)
                s.add(key, {0.5}, a);
        spread(2, 30);
        spread(3, thirdSplits ? 30 : 10);
        spread(4, 25);

        base::RandomGenerator random;
        updateSplitClouds(s.filters, 100, true, s.strategy, random);
        EXPECT_TRUE(s.cloud(1).isLeaf());
        EXPECT_EQ(weightOf(s.cloud(1), a), 5) << "a failed split lets the cloud learn";
        EXPECT_FALSE(s.cloud(2).isLeaf());
        EXPECT_EQ(s.cloud(3).isLeaf(), !thirdSplits);
        EXPECT_EQ(s.cloud(4).isLeaf(), thirdSplits) << (thirdSplits ? "budget used up" : "tried after a failure");
        if (thirdSplits) {
            EXPECT_EQ(weightOf(s.cloud(4), nullptr), 25);
            EXPECT_EQ(s.filters[s.key(4)].samples().size(), 25u);
        }
        for (double key : {1, 2, 3, 4})
            EXPECT_TRUE(mirrors(s.filters[s.key(key)], s.cloud(key))) << key;
    }
}

namespace {

// Iterations of random samples over three keys: actions depend on where
// the point lies, so that leaves disagree and split. Returns every key's
// cloud tree as text after the last iteration, and checks after each that
// the filter trees mirror the cloud trees.
template <class F>
std::string learnRandomly(uint32_t samplesSeed, uint32_t tieSeed, size_t capacity)
{
    learning_test::Model m("fast_slow.xml");
    LearningStrategy<SplitCloud> strategy(*m.system, nullptr, false);
    SplitFilterMap<F> filters;
    Actions actions(4);
    std::mt19937 random(samplesSeed);
    std::uniform_real_distribution<double> coordinate(0, 10);
    base::RandomGenerator ties;
    ties.seed(tieSeed);
    for (int iteration = 0; iteration < 8; ++iteration) {
        for (int k = 0; k < 300; ++k) {
            const FeatureVector key = point({double(random() % 3)});
            const double x = coordinate(random), y = random() % 5 == 0 ? qnan : coordinate(random);
            size_t action = (x > 5) + 2 * (y > 3);
            if (random() % 4 == 0)
                action = random() % 5; // 4 is waiting
            filters[key].add(&strategy.learnerOf(key), point({x, y}), actions[action], coordinate(random), capacity,
                             false);
        }
        updateSplitClouds(filters, capacity, false, strategy, ties);
        for (auto& [key, root] : filters)
            EXPECT_TRUE(mirrors(root, strategy.learnerOf(key))) << "iteration " << iteration;
    }
    std::string text;
    for (double k : {0, 1, 2})
        text += shape(strategy.learnerOf(point({k})), actions) + "\n";
    return text;
}

} // namespace

TEST(SplitLearning, RandomSamplesKeepTheTreesInOneShapeAndOneSeedGivesOneTree)
{
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::string heap = learnRandomly<HeapFilter>(seed, 17, 60);
        EXPECT_NE(heap.find('('), std::string::npos) << "some split was made";
        EXPECT_EQ(learnRandomly<HeapFilter>(seed, 17, 60), heap);
        const std::string sweep = learnRandomly<SweepFilter>(seed, 17, 60);
        EXPECT_NE(sweep.find('('), std::string::npos);
        EXPECT_EQ(learnRandomly<SweepFilter>(seed, 17, 60), sweep);
    }
}
