// HeapFilter and SweepFilter: the documented cases as a table, then both
// against brute force on seeded random sample sets (ties and NaN
// included), and the promise that offering a sample copies no point and,
// once warm, allocates nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "learning/heap_filter.h"
#include "learning/split_filter.h"
#include "learning/sweep_filter.h"
#include "tests/dbm/alloc_counter.h"
#include "tests/learning/samples.h"

namespace {

using learning_test::Actions;
using learning_test::point;

constexpr double qnan = std::numeric_limits<double>::quiet_NaN();

// A kept sample as (offer number, value): the k-th offer carries action k.
struct Kept {
    size_t offer;
    double value;
    bool operator==(const Kept&) const = default;
};

std::vector<Kept> keptOf(const FilterBase& filter, const Actions& actions)
{
    std::vector<Kept> out;
    for (const Sample& s : filter.samples())
        out.push_back({actions.number(s.action), s.value});
    return out;
}

std::string show(const std::vector<Kept>& list)
{
    std::string s;
    for (const Kept& k : list)
        s += "#" + std::to_string(k.offer) + "=" + std::to_string(k.value) + " ";
    return s;
}

} // namespace

TEST(HeapFilter, KeepsTheBestOffersAndPrunesToHalfTheOffered)
{
    struct Case {
        const char* name;
        size_t capacity;
        bool minimize;
        std::vector<double> offers;
        std::vector<Kept> held; // after the offers, best first
        std::vector<Kept> pruned; // after prune
    };
    const std::vector<Case> cases = {
        // The second 1 goes in front of the first; 9 is dropped when full.
        {"minimize", 3, true, {5, 1, 4, 1, 9}, {{3, 1}, {1, 1}, {2, 4}}, {{3, 1}, {1, 1}}},
        // An offer equal to the worst replaces it; a worse one is dropped.
        {"maximize", 2, false, {9, 7, 7, 6}, {{0, 9}, {2, 7}}, {{0, 9}, {2, 7}}},
        {"capacity 0 keeps nothing", 0, true, {3, 1}, {}, {}},
        {"prune after one offer", 5, true, {2}, {{0, 2}}, {}},
        // NaN ranks below every number: kept last, dropped when full.
        {"NaN last", 2, true, {qnan, 3, qnan, 1}, {{3, 1}, {1, 3}}, {{3, 1}, {1, 3}}},
    };
    for (const Case& c : cases) {
        Actions actions(c.offers.size());
        HeapFilter filter;
        for (size_t k = 0; k < c.offers.size(); ++k)
            filter.add(point({double(k)}), actions[k], c.offers[k], c.capacity, c.minimize);
        EXPECT_EQ(filter.offered(), c.offers.size()) << c.name;
        EXPECT_EQ(keptOf(filter, actions), c.held) << c.name << ": " << show(keptOf(filter, actions));
        filter.prune(c.capacity, c.minimize);
        EXPECT_EQ(keptOf(filter, actions), c.pruned) << c.name << ": " << show(keptOf(filter, actions));
    }
}

TEST(HeapFilter, AfterPruneHoldsTheBestOfABruteForceSort)
{
    std::mt19937 random(80);
    for (int round = 0; round < 300; ++round) {
        const bool minimize = round % 2 == 0;
        const size_t n = random() % 60;
        const size_t capacity = random() % 40;
        std::vector<double> values;
        for (size_t k = 0; k < n; ++k)
            values.push_back(random() % 10 == 0 ? qnan : double(random() % 8));
        Actions actions(n);
        HeapFilter filter;
        for (size_t k = 0; k < n; ++k)
            filter.add(point({}), actions[k], values[k], capacity, minimize);
        filter.prune(capacity, minimize);

        // Best value first, NaN last; among equal values the later offer first.
        std::vector<size_t> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const double x = values[a], y = values[b];
            if (std::isnan(x) != std::isnan(y))
                return std::isnan(y);
            if (!std::isnan(x) && x != y)
                return minimize ? x < y : x > y;
            return a > b;
        });
        std::vector<Kept> expected;
        for (size_t k = 0; k < std::min(capacity, n / 2); ++k)
            expected.push_back({order[k], values[order[k]]});
        const std::vector<Kept> got = keptOf(filter, actions);
        ASSERT_EQ(got.size(), expected.size()) << "round " << round;
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k].offer, expected[k].offer) << "round " << round << " position " << k;
        }
    }
}

TEST(SweepFilter, DocumentedSweeps)
{
    Actions actions(3);
    {
        // (1) is dominated by (0): f = min(7, 2) = 2, gap 5.
        SweepFilter filter;
        filter.add(point({1}), actions[1], 7, 0, true);
        filter.add(point({0}), actions[0], 2, 0, true);
        filter.prune(10, true);
        EXPECT_EQ(keptOf(filter, actions), (std::vector<Kept>{{0, 0}, {1, 5}}));
    }
    {
        // The front is {(0,0)}; both others are at least as good as it: all 0.
        SweepFilter filter;
        filter.add(point({0, 0}), actions[0], 5, 0, true);
        filter.add(point({1, 1}), actions[1], 3, 0, true);
        filter.add(point({2, 0}), actions[2], 4, 0, true);
        filter.prune(10, true);
        ASSERT_EQ(filter.samples().size(), 3u);
        for (const Sample& s : filter.samples())
            EXPECT_EQ(s.value, 0) << actions.number(s.action);
    }
    {
        SweepFilter filter;
        filter.prune(10, true);
        EXPECT_TRUE(filter.samples().empty());
    }
}

namespace {

// The brute-force view of a sweep: a ≤ b coordinatewise, NaN above every
// number and equal to NaN.
bool coordinateLess(double a, double b)
{
    if (std::isnan(a))
        return false;
    return std::isnan(b) || a < b;
}
bool samePoint(const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (coordinateLess(a[i], b[i]) || coordinateLess(b[i], a[i]))
            return false;
    return true;
}
bool atMost(const std::vector<double>& a, const std::vector<double>& b)
{
    for (size_t i = 0; i < a.size(); ++i)
        if (coordinateLess(b[i], a[i]))
            return false;
    return true;
}

struct Sweep {
    std::vector<std::vector<double>> points;
    std::vector<double> values;
    bool minimize;

    double best(double a, double b) const { return minimize ? std::min(a, b) : std::max(a, b); }

    bool minimal(size_t s) const
    {
        for (size_t t = 0; t < points.size(); ++t)
            if (!samePoint(points[t], points[s]) && atMost(points[t], points[s]))
                return false;
        return true;
    }
    /// Every sample's value after the sweep: e - best(e, the best value of
    /// every minimal point at most its own); 0 for the best sample of a
    /// minimal point.
    std::vector<double> expected() const
    {
        std::vector<double> out;
        for (size_t s = 0; s < points.size(); ++s) {
            double f = values[s];
            for (size_t t = 0; t < points.size(); ++t)
                if (minimal(t) && atMost(points[t], points[s]))
                    f = best(f, values[t]);
            out.push_back(values[s] - f);
        }
        return out;
    }
    SweepFilter run(const Actions& actions, size_t capacity) const
    {
        SweepFilter filter;
        for (size_t k = 0; k < points.size(); ++k)
            filter.add(point(points[k]), actions[k], values[k], 0, minimize);
        filter.prune(capacity, minimize);
        return filter;
    }
};

} // namespace

TEST(SweepFilter, FrontIsTheMinimalPointsAndTheRestGetTheGapToTheirBestDominator)
{
    std::mt19937 random(7);
    for (int round = 0; round < 400; ++round) {
        Sweep sweep;
        sweep.minimize = round % 2 == 0;
        const size_t d = 1 + random() % 3;
        const size_t n = random() % 40;
        for (size_t k = 0; k < n; ++k) {
            std::vector<double> p;
            for (size_t i = 0; i < d; ++i)
                p.push_back(random() % 12 == 0 ? qnan : double(random() % 4));
            sweep.points.push_back(p);
        }
        Actions actions(n);
        const double sign = sweep.minimize ? 1 : -1;

        // Values that grow with the number of dominating samples: every
        // dominated sample then lies strictly behind its dominators, and
        // the points carrying a 0 are exactly the front.
        for (size_t s = 0; s < n; ++s) {
            double above = 0;
            for (size_t t = 0; t < n; ++t)
                above += atMost(sweep.points[t], sweep.points[s]);
            sweep.values.push_back(sign * above);
        }
        {
            const SweepFilter filter = sweep.run(actions, n);
            size_t zeros = 0, minimalSamples = 0;
            for (const Sample& s : filter.samples()) {
                const size_t k = actions.number(s.action);
                zeros += s.value == 0;
                minimalSamples += sweep.minimal(k);
                EXPECT_EQ(s.value == 0, sweep.minimal(k)) << "round " << round << " sample " << k;
            }
            EXPECT_EQ(zeros, minimalSamples);
        }

        // Random values with ties: the gaps, then best first, cut to capacity.
        for (double& v : sweep.values)
            v = double(random() % 6);
        const std::vector<double> expected = sweep.expected();
        const size_t capacity = random() % (n + 3);
        const SweepFilter filter = sweep.run(actions, capacity);
        ASSERT_EQ(filter.samples().size(), std::min(capacity, n)) << "round " << round;
        std::vector<double> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        if (!sweep.minimize)
            std::reverse(sorted.begin(), sorted.end());
        for (size_t k = 0; k < filter.samples().size(); ++k) {
            const Sample& s = filter.samples()[k];
            EXPECT_EQ(s.value, expected[actions.number(s.action)]) << "round " << round;
            EXPECT_EQ(s.value, sorted[k]) << "round " << round << ": not best first, or not the best kept";
            EXPECT_TRUE(sweep.minimize ? s.value >= 0 : s.value <= 0);
        }
    }
}

TEST(Filters, OffersSharePointsAndAllocateNothingOnceWarm)
{
    Actions actions(4);
    std::vector<FeatureVector> points;
    for (int k = 0; k < 64; ++k)
        points.push_back(point({double(k % 7), double(k % 5)}));

    HeapFilter heap;
    SweepFilter sweep;
    SplitFilter<HeapFilter> tree;
    SplitCloud cloud;
    const auto offer = [&](size_t k) {
        const FeatureVector& p = points[k % points.size()];
        const Edge* a = actions[k % 4];
        const double value = double(k % 11);
        heap.add(p, a, value, 16, true);
        sweep.add(p, a, value, 16, true);
        tree.add(&cloud, p, a, value, 16, true);
    };
    for (size_t k = 0; k < 200; ++k)
        offer(k);
    sweep.clear();

    const uint64_t before = dbm_test::heap_allocations();
    for (size_t k = 0; k < 200; ++k)
        offer(k);
    EXPECT_EQ(dbm_test::heap_allocations(), before);

    for (const FilterBase* f : {static_cast<const FilterBase*>(&heap), static_cast<const FilterBase*>(&sweep),
                                static_cast<const FilterBase*>(&tree)}) {
        EXPECT_FALSE(f->samples().empty());
        for (const Sample& s : f->samples())
            EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const FeatureVector& q) {
                return q.data() == s.point.data();
            })) << "a kept point is the offered array";
    }
}
