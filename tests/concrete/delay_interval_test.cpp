// Delay interval lists against a membership oracle: a union of closed
// intervals on a grid, sampled at every eighth.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "concrete/delay_interval.h"

namespace {

// Interval bounds on a grid of quarters in [0, 20]; samples at eighths, so
// that the points between two grid values are sampled too.
constexpr int gridQuarters = 80;
constexpr int samples = 2 * gridQuarters + 1;

bool member(const DelayIntervalList& list, double t)
{
    for (const DelayInterval& i : list)
        if (i.start <= t && t <= i.finish)
            return true;
    return false;
}

void expectWellFormed(const DelayIntervalList& list)
{
    for (size_t k = 0; k < list.size(); ++k) {
        EXPECT_LE(list[k].start, list[k].finish);
        if (k > 0) { // sorted, disjoint and not touching
            EXPECT_LT(std::nextafter(list[k - 1].finish, std::numeric_limits<double>::infinity()), list[k].start);
        }
    }
}

} // namespace

TEST(DelayIntervalList, AgreesWithAMembershipOracle)
{
    std::mt19937 engine(2026);
    std::uniform_int_distribution<int> bound(0, gridQuarters);
    for (int trial = 0; trial < 400; ++trial) {
        DelayIntervalList list;
        std::vector<bool> oracle(samples, false);
        const int inserts = 1 + trial % 12;
        for (int k = 0; k < inserts; ++k) {
            const int a = bound(engine), b = bound(engine);
            list.unionInsert(a / 4.0, b / 4.0); // a > b inserts nothing
            for (int s = 2 * a; s <= 2 * b; ++s)
                oracle[static_cast<size_t>(s)] = true;
            expectWellFormed(list);
        }
        for (int s = 0; s < samples; ++s)
            ASSERT_EQ(member(list, s / 8.0), oracle[static_cast<size_t>(s)]) << "trial " << trial << " at " << s / 8.0;

        const int lo = bound(engine), hi = bound(engine);
        list.clip(lo / 4.0, hi / 4.0);
        expectWellFormed(list);
        for (int s = 0; s < samples; ++s)
            ASSERT_EQ(member(list, s / 8.0), oracle[static_cast<size_t>(s)] && 2 * lo <= s && s <= 2 * hi)
                << "trial " << trial << " clipped to [" << lo / 4.0 << ", " << hi / 4.0 << "] at " << s / 8.0;
    }
}

TEST(DelayIntervalList, IntervalsOneDoubleApartTouchAndMerge)
{
    DelayIntervalList list;
    const double next = std::nextafter(1.0, 2.0);
    list.unionInsert(std::nextafter(next, 2.0), 2); // two doubles above 1: a gap of one double
    list.unionInsert(0, 1);
    ASSERT_EQ(list.size(), 2u);
    list.unionInsert(next, next); // fills the gap: all three become one
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front(), (DelayInterval{0, 2}));

    list.unionInsert(5, std::numeric_limits<double>::infinity());
    list.unionInsert(3, 4);
    ASSERT_EQ(list.size(), 3u);
    list.unionInsert(1.5, 6); // swallows [3, 4] and reaches into [5, inf]
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front(), (DelayInterval{0, std::numeric_limits<double>::infinity()}));
    list.clip(2, 1);
    EXPECT_TRUE(list.empty());
}
