#include "system/extrapolation_info.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using Bounds = ExtrapolationInfo::Bounds;
using Differences = ExtrapolationInfo::Differences;

} // namespace

TEST(ExtrapolationInfo, BoundsOnlyGrow)
{
    ExtrapolationInfo info;
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}}));
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}}));
    EXPECT_TRUE(info.getDifferences().empty());

    EXPECT_TRUE(info.addUpperBound(2, 9));
    EXPECT_FALSE(info.addUpperBound(2, 4));
    EXPECT_FALSE(info.addUpperBound(2, 9));
    EXPECT_TRUE(info.addUpperBound(2, 10));
    EXPECT_EQ(info.getUpperBound(2), 10);
    EXPECT_EQ(info.getUpperBound(3), ExtrapolationInfo::noBound);
    EXPECT_FALSE(info.addLowerBound(3, ExtrapolationInfo::noBound));
    EXPECT_FALSE(info.addLowerBound(3, INT_MIN));
    EXPECT_TRUE(info.addLowerBound(3, -5));  // above "no bound"
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}, {3, -5}}));
    EXPECT_FALSE(info.addLowerBound(0, 0));
    // Clock indexes compare unsigned.
    EXPECT_TRUE(info.addUpperBound(0x80000000u, 1));
    EXPECT_EQ(info.getUpperBounds().rbegin()->first, 0x80000000u);
}

TEST(ExtrapolationInfo, MergeAndMergeExcept)
{
    ExtrapolationInfo a, b;
    a.addUpperBound(1, 5);
    a.addDifference({1, 2, 7});
    EXPECT_FALSE(a.merge(a));  // into itself
    EXPECT_FALSE(a.merge(ExtrapolationInfo()));

    b.addUpperBound(1, 8);
    b.addLowerBound(2, 3);
    b.addUpperBound(3, 4);
    b.addDifference({2, 1, -1});
    b.addDifference({1, 2, 7});
    ExtrapolationInfo c = a;
    EXPECT_TRUE(c.mergeExcept(b, IntervalSet{{1, 2}}));
    // Clocks 1 and 2 keep their own bounds; the differences come over anyway.
    EXPECT_EQ(c.getUpperBounds(), (Bounds{{0, 0}, {1, 5}, {3, 4}}));
    EXPECT_EQ(c.getLowerBounds(), (Bounds{{0, 0}}));
    EXPECT_EQ(c.getDifferences(), (Differences{{1, 2, 7}, {2, 1, -1}}));
    EXPECT_FALSE(c.mergeExcept(b, IntervalSet{{1, 2}}));
    EXPECT_TRUE(c.merge(b));
    EXPECT_EQ(c.getUpperBound(1), 8);
    EXPECT_EQ(c.getLowerBound(2), 3);
    // A new difference alone is a change.
    ExtrapolationInfo d;
    d.addDifference({3, 1, 0});
    EXPECT_TRUE(c.merge(d));
    EXPECT_EQ(c.getDifferences().size(), 3u);
}

TEST(ExtrapolationInfo, Transfer)
{
    ExtrapolationInfo source;
    source.addUpperBound(1, 10);
    source.addLowerBound(1, 2);
    source.addUpperBound(5, 3);
    source.addDifference({1, 5, 4});  // only i in from
    source.addDifference({5, 1, 6});  // only j in from
    source.addDifference({1, 4, 8});  // both in from
    source.addDifference({5, 6, 1});  // neither

    const IntervalSet from{{1, 1}, {4, 4}};
    const ExtrapolationInfo moved = ExtrapolationInfo::transfer(source, from, IntervalSet{{2, 3}});
    EXPECT_EQ(moved.getUpperBounds(), (Bounds{{0, 0}, {2, 10}, {3, 10}}));
    EXPECT_EQ(moved.getLowerBounds(), (Bounds{{0, 0}, {2, 2}, {3, 2}}));
    EXPECT_EQ(moved.getDifferences(), (Differences{{2, 3, 8}, {2, 5, 4}, {3, 2, 8}, {3, 5, 4}, {5, 2, 6}, {5, 3, 6}}));

    // No clock relates to itself: moving clock 1 onto {5} keeps only 5 - 4.
    const ExtrapolationInfo self = ExtrapolationInfo::transfer(source, IntervalSet{{1, 1}}, IntervalSet{{5, 5}});
    EXPECT_EQ(self.getDifferences(), (Differences{{5, 4, 8}}));
    EXPECT_EQ(self.getUpperBound(5), 10);

    const ExtrapolationInfo none = ExtrapolationInfo::transfer(source, from, IntervalSet());
    EXPECT_EQ(none.getUpperBounds(), (Bounds{{0, 0}}));
    EXPECT_TRUE(none.getDifferences().empty());
}
