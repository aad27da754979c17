// SplitCloud: leaves built from counts, the descent of a lookup, splits and
// deep copies.
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "learning/action_candidates.h"
#include "learning/split_cloud.h"
#include "tests/learning/samples.h"

namespace {

using learning_test::Actions;
using learning_test::SampleList;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// One weight for all candidates makes it visible afterwards which of them a lookup wrote and which
// it left alone.
ActionCandidates preset(std::initializer_list<const Edge*> edges, double weight)
{
    ActionCandidates list;
    for (const Edge* e : edges)
        list.push_back({0, e, weight, 0, 0, 0});
    return list;
}

// -1 stands for no entry and cannot be mistaken for a weight, since those are at least 1.
double weightOf(const NaiveCloud& cloud, const Edge* e)
{
    for (const auto& [action, weight] : cloud.entries())
        if (action == e)
            return weight;
    return -1;
}

} // namespace

TEST(SplitCloud, ALeafWeighsEveryActionOfTheIndexByItsCountPlusOne)
{
    Actions actions(2);
    const ActionIndex index{{actions[0], 0}, {actions[1], 1}};
    // Counts are found by the number the index gives an action: the first has 2 samples and weighs
    // 3, the second has none and still gets an entry of 1.
    const size_t counts[] = {2, 0};
    const SplitCloud leaf(index, counts);
    EXPECT_TRUE(leaf.isLeaf());
    EXPECT_EQ(weightOf(leaf, actions[0]), 3);
    EXPECT_EQ(weightOf(leaf, actions[1]), 1);
    // With an empty index there is no count to read, so a null pointer will do.
    EXPECT_TRUE(SplitCloud(ActionIndex{}, nullptr).entries().empty());
}

TEST(SplitCloud, ANeverSplitTreeAnswersAsANaiveCloud)
{
    Actions actions(3);
    SampleList samples;
    for (size_t k : {0, 1, 1, 2, 1})
        samples.add({}, actions[k], 0, 0, false);
    NaiveCloud naive;
    SplitCloud tree;
    // The second round brings in the halving: action 1 enters with 3, is halved to 1.5 and gains
    // 3, making 4.5, while the other two stay at the floor of 1 and gain 1, making 2.
    for (int round = 0; round < 2; ++round) {
        naive.update(samples);
        tree.update(samples);
    }
    EXPECT_EQ(tree.entries(), naive.entries());
    // A lookup writes into its list, so each cloud gets its own copy. Waiting has no samples here
    // and keeps its preset in both.
    ActionCandidates a = preset({actions[0], actions[1], nullptr}, -inf), b = a;
    const double x[] = {5};
    EXPECT_EQ(tree.lookup(a, 1, x), naive.lookup(b, 1, x));
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(a[k].weight, b[k].weight);
}

TEST(SplitCloud, LookupsDescendByTheBoundsAndStopAtAShortPoint)
{
    Actions actions(2);
    const Edge* a = actions[0];
    const Edge* b = actions[1];
    const ActionIndex index{{a, 0}, {b, 1}};
    // Each leaf weight is the count plus one, so the low leaf holds 5 for a and 1 for b. The high
    // leaf's weights are never looked up, because that node is split again below.
    const size_t lowCounts[] = {4, 0}, highCounts[] = {0, 6};
    SplitCloud root;
    SampleList before;
    before.add({}, a, 0, 0, false);
    // Gives the root an entry for a, without which the check for empty entries after the split
    // would prove nothing.
    root.update(before);
    // Feature 1 at 2.0, then the high side again on feature 0 at -1.
    const auto [low, high] = root.split(1, 2.0, index, lowCounts, highCounts);
    EXPECT_TRUE(root.entries().empty()) << "an inner node keeps no weights";
    // split hands back the nodes the root itself holds, so splitting through high below changes
    // the tree that the root searches.
    EXPECT_EQ(root.low(), low);
    const size_t left[] = {0, 1}, right[] = {1, 0};
    high->split(0, -1.0, index, left, right);

    struct Case {
        std::vector<double> point;
        std::pair<double, double> weights; // of a and b
    };
    const std::vector<Case> cases = {
        {{0, 1.5}, {5, 1}}, // below the bound: low
        {{0, 2.0}, {2, 1}}, // equal to the bound: high, then high again
        {{-3, 2.5}, {1, 2}}, // high, then below -1: low
        {{0, qnan}, {2, 1}}, // NaN goes high
        {{qnan, 7}, {2, 1}},
    };
    for (const Case& c : cases) {
        ActionCandidates list = preset({a, b}, -inf);
        const auto range = root.lookup(list, c.point.size(), c.point.data());
        EXPECT_EQ(std::make_pair(list[0].weight, list[1].weight), c.weights) << c.point[0] << ", " << c.point[1];
        // The returned pair is the smallest and the largest weight written, for example (1, 5) for
        // the first point.
        EXPECT_EQ(range, std::make_pair(std::min(c.weights.first, c.weights.second),
                                        std::max(c.weights.first, c.weights.second)));
    }
    // One value where feature 1 is tested: (0, 0), presets as they were.
    ActionCandidates list = preset({a, b}, inf);
    const double shortPoint[] = {0};
    // The root tests feature 1 but the point ends after feature 0, so the lookup stops before it
    // reaches a leaf and writes nothing.
    EXPECT_EQ(root.lookup(list, 1, shortPoint), std::make_pair(0.0, 0.0));
    EXPECT_EQ(list[0].weight, inf);
    EXPECT_EQ(list[1].weight, inf);
}

TEST(SplitCloud, ACopyIsIndependentOfItsSource)
{
    Actions actions(2);
    const ActionIndex index{{actions[0], 0}};
    const size_t one[] = {1}, two[] = {2};
    SplitCloud source;
    source.split(0, 1.0, index, one, two);

    SplitCloud copy = source;
    ASSERT_FALSE(copy.isLeaf());
    EXPECT_NE(copy.low(), source.low());
    // The copy is changed in both halves, a new split on the high side and a new action on the low
    // side, so nodes shared with the source would show up in the checks below.
    copy.high()->split(0, 5.0, index, two, one);
    SampleList samples;
    samples.add({}, actions[1], 0, 0, false);
    copy.low()->update(samples);

    EXPECT_TRUE(source.high()->isLeaf());
    EXPECT_EQ(weightOf(*source.low(), actions[1]), -1);
    // The source's high leaf was built from a count of 2 and still weighs 3.
    EXPECT_EQ(weightOf(*source.high(), actions[0]), 3);

    SplitCloud assigned;
    // Assigning to a tree that was a single leaf has to bring over both levels, and as separate
    // nodes.
    assigned = copy;
    EXPECT_FALSE(assigned.high()->isLeaf());
    EXPECT_EQ(assigned.high()->bound(), 5.0);
    EXPECT_NE(assigned.high(), copy.high());
}
