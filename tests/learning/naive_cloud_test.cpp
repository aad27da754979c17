// NaiveCloud: the smoothed count per action and the lookup that writes it.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "learning/action_candidates.h"
#include "learning/filter_base.h"
#include "learning/naive_cloud.h"
#include "system/edge.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

class Samples : public FilterBase {
public:
    explicit Samples(std::vector<const Edge*> actions)
    {
        for (const Edge* a : actions)
            kept.push_back({FeatureVector{}, a, 0});
    }
    void prune(size_t, bool) override {}
    void add(FeatureVector, const Edge*, double, size_t, bool) override {}
    const std::vector<Sample>& samples() const override { return kept; }

private:
    std::vector<Sample> kept;
};

double weightOf(const NaiveCloud& cloud, const Edge* e)
{
    for (const auto& [action, weight] : cloud.entries())
        if (action == e)
            return weight;
    return -1;
}

} // namespace

TEST(NaiveCloud, WeightsAreHalvedCountsNeverBelowOne)
{
    Edge a, b, c;
    NaiveCloud cloud;
    // Three samples of a and one of b: new actions enter at 1.0 each.
    cloud.update(Samples({&a, &b, &a, &a}));
    EXPECT_EQ(weightOf(cloud, &a), 3.0);
    EXPECT_EQ(weightOf(cloud, &b), 1.0);
    // Halved (a 1.5, b 1.0 at the floor), then two samples of c and one of b.
    cloud.update(Samples({&c, &b, &c}));
    EXPECT_EQ(weightOf(cloud, &a), 1.5);
    EXPECT_EQ(weightOf(cloud, &b), 2.0);
    EXPECT_EQ(weightOf(cloud, &c), 2.0);
    // No samples: 1.5 becomes 1.0, not 0.75; nothing is removed.
    cloud.update(Samples({}));
    EXPECT_EQ(weightOf(cloud, &a), 1.0);
    EXPECT_EQ(weightOf(cloud, &b), 1.0);
    EXPECT_EQ(cloud.entries().size(), 3u);
    // Waiting is an action like any other.
    cloud.update(Samples({nullptr, nullptr}));
    EXPECT_EQ(weightOf(cloud, nullptr), 2.0);

    for (size_t k = 1; k < cloud.entries().size(); ++k)
        EXPECT_TRUE(std::less<const Edge*>()(cloud.entries()[k - 1].first, cloud.entries()[k].first));
}

TEST(NaiveCloud, LookupWritesOnlyTheKnownActions)
{
    Edge a, b;
    NaiveCloud cloud;
    ActionCandidates list;
    list.push_back({0, &a, -inf, 0, 0, 0});
    list.push_back({0, &b, -inf, 0, 0, 0});
    EXPECT_EQ(cloud.lookup(list, 0, nullptr), std::make_pair(inf, -inf));
    EXPECT_EQ(list[0].weight, -inf);

    cloud.update(Samples({&b, &b, &b}));
    EXPECT_EQ(cloud.lookup(list, 0, nullptr), std::make_pair(3.0, 3.0));
    EXPECT_EQ(list[0].weight, -inf) << "unknown: the preset stays";
    EXPECT_EQ(list[1].weight, 3.0);

    const NaiveCloud copy = cloud;
    cloud.update(Samples({&a}));
    EXPECT_EQ(copy.entries().size(), 1u) << "a copy is independent";
    EXPECT_EQ(cloud.lookup(list, 0, nullptr), std::make_pair(1.0, 1.5));
}
