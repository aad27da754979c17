// Delay interval lists against a membership oracle: a union of closed
// intervals on a grid, sampled at every eighth.

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

// A random list and the raw intervals it was built from (the oracle: a point
// is in the list when some raw interval holds it). Bounds are whole numbers,
// their neighbouring doubles and +infinity, so that gaps and overlaps of a
// single double occur.
struct RandomList {
    DelayIntervalList list;
    std::vector<DelayInterval> raw;

    bool holds(double t) const
    {
        for (const DelayInterval& i : raw)
            if (i.start <= t && t <= i.finish)
                return true;
        return false;
    }
};

double randomBound(std::mt19937& engine)
{
    const double whole = std::uniform_int_distribution<int>(0, 12)(engine);
    switch (std::uniform_int_distribution<int>(0, 5)(engine)) {
    case 0: return std::nextafter(whole, -1.0);
    case 1: return std::nextafter(whole, 100.0);
    case 2: return std::numeric_limits<double>::infinity();
    default: return whole;
    }
}

RandomList randomList(std::mt19937& engine)
{
    RandomList r;
    const int n = std::uniform_int_distribution<int>(0, 5)(engine);
    for (int k = 0; k < n; ++k) {
        double a = randomBound(engine), b = randomBound(engine);
        if (a > b)
            std::swap(a, b);
        r.list.unionInsert(a, b);
        r.raw.push_back(DelayInterval{a, b});
    }
    return r;
}

// Every end of the raw intervals, the doubles beside it, and the midpoints
// between consecutive probes.
std::vector<double> probes(const RandomList& a, const RandomList& b, double lo, double hi)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    std::vector<double> out{lo, hi, 0.0, -1.0};
    for (const RandomList* r : {&a, &b})
        for (const DelayInterval& i : r->raw)
            for (double v : {i.start, i.finish})
                out.insert(out.end(), {v, std::nextafter(v, -inf), std::nextafter(v, inf)});
    for (double v : {lo, hi})
        out.insert(out.end(), {std::nextafter(v, -inf), std::nextafter(v, inf)});
    std::sort(out.begin(), out.end());
    const size_t n = out.size();
    for (size_t k = 0; k + 1 < n; ++k)
        if (std::isfinite(out[k + 1]))
            out.push_back(out[k] + (out[k + 1] - out[k]) / 2);
    return out;
}

} // namespace

TEST(DelayIntervalList, ClipIntersectionAndSubtractAgreeWithAMembershipOracle)
{
    std::mt19937 engine(55);
    for (int trial = 0; trial < 3000; ++trial) {
        const RandomList a = randomList(engine), b = randomList(engine);
        double lo = randomBound(engine), hi = randomBound(engine);
        if (trial % 7 != 0 && lo > hi) // now and then an empty clip window
            std::swap(lo, hi);

        DelayIntervalList clipped = a.list;
        clipped.clip(lo, hi);
        const DelayIntervalList both = DelayIntervalList::intersection(a.list, b.list);
        DelayIntervalList diff = a.list;
        diff.subtract(b.list);
        for (const DelayIntervalList* l : std::vector<const DelayIntervalList*>{&clipped, &both, &diff})
            expectWellFormed(*l);

        bool anyBoth = false;
        for (double t : probes(a, b, lo, hi)) {
            const bool inA = a.holds(t), inB = b.holds(t);
            anyBoth = anyBoth || (inA && inB);
            ASSERT_EQ(member(clipped, t), inA && lo <= t && t <= hi) << "trial " << trial << " clip at " << t;
            ASSERT_EQ(member(both, t), inA && inB) << "trial " << trial << " intersection at " << t;
            ASSERT_EQ(member(diff, t), inA && !inB) << "trial " << trial << " subtract at " << t;
        }
        ASSERT_EQ(a.list.overlaps(b.list), anyBoth) << "trial " << trial;
    }
}

TEST(DelayIntervalList, SubtractLeavesTheDoublesBesideTheRemovedPart)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    DelayIntervalList list, removed;
    list.unionInsert(0, 10);
    removed.unionInsert(4, 6);
    list.subtract(removed);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (DelayInterval{0, std::nextafter(4.0, 0.0)}));
    EXPECT_EQ(list[1], (DelayInterval{std::nextafter(6.0, inf), 10}));

    DelayIntervalList open, tail;
    open.unionInsert(0, inf);
    tail.unionInsert(3, inf);
    open.subtract(tail); // nothing survives at infinity
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0], (DelayInterval{0, std::nextafter(3.0, 0.0)}));

    DelayIntervalList x, y; // touching lists meet in one point
    x.unionInsert(0, 3);
    y.unionInsert(3, 7);
    EXPECT_EQ(DelayIntervalList::intersection(x, y)[0], (DelayInterval{3, 3}));
}
