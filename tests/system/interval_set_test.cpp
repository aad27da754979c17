#include "system/interval_set.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <set>
#include <utility>
#include <sstream>
#include <vector>

namespace {

using I = IntervalSet::Interval;

std::string text(const IntervalSet& s)
{
    std::ostringstream os;
    os << s;
    return os.str();
}

// A union of inserted ranges, as plain pairs.
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

bool inRanges(const Ranges& rs, int64_t v)
{
    for (auto [lo, hi] : rs)
        if (lo <= v && v <= hi)
            return true;
    return false;
}

// Sorted, disjoint and never touching.
bool normal(const IntervalSet& s)
{
    for (size_t k = 0; k + 1 < s.size(); ++k)
        if (!(s[k].low <= s[k].high && int64_t{s[k].high} + 1 < s[k + 1].low))
            return false;
    return s.empty() || s[s.size() - 1].low <= s[s.size() - 1].high;
}

// Membership of a union of ranges changes only at a range end or just past
// it, so agreeing there means agreeing everywhere.
void expectSameSet(const IntervalSet& s, const std::function<bool(int64_t)>& oracle, const Ranges& ends)
{
    ASSERT_TRUE(normal(s)) << text(s);
    std::vector<int64_t> probes;
    for (auto [lo, hi] : ends)
        probes.insert(probes.end(), {lo - 1, lo, hi, hi + 1});
    for (const I& r : s)
        probes.insert(probes.end(), {int64_t{r.low} - 1, r.low, r.high, int64_t{r.high} + 1});
    for (int64_t v : probes) {
        if (v < INT_MIN || v > INT_MAX)
            continue;
        EXPECT_EQ(s.contains(int32_t(v)), oracle(v)) << text(s) << " at " << v;
    }
}

} // namespace

TEST(IntervalSet, JoinTable)
{
    struct Case {
        IntervalSet a, b;
        const char* joined;
    };
    const std::vector<Case> cases = {
        {{{1, 3}}, {{4, 6}}, "{[1, 6]}"},
        {{{1, 2}, {10, 12}}, {{3, 9}}, "{[1, 12]}"},
        {{{5, 7}}, {{1, 2}, {9, 9}}, "{[1, 2], [5, 7], [9, 9]}"},
        {{}, {{0, 0}}, "{[0, 0]}"},
        {{{0, 0}}, {}, "{[0, 0]}"},
        {{{0, INT_MAX}}, {{5, 5}}, "{[0, 2147483647]}"},
        {{{INT_MIN, -5}}, {{-4, INT_MAX}}, "{[-2147483648, 2147483647]}"},
        {{{1, 1}, {5, 5}}, {{3, 3}}, "{[1, 1], [3, 3], [5, 5]}"},
    };
    for (const Case& c : cases) {
        IntervalSet a = c.a;
        const IntervalSet b = c.b;
        EXPECT_EQ(text(a.join(b)), c.joined);
        EXPECT_EQ(b, c.b);
    }
    IntervalSet empty;
    EXPECT_EQ(text(empty.join(IntervalSet())), "{}");
    IntervalSet s{{2, 1}}; // a reversed range adds nothing
    EXPECT_TRUE(s.empty());
}

TEST(IntervalSet, OperationsAgreeWithTheRangesInserted)
{
    std::mt19937 rng(11);
    // Ends near the limits of int32 as well as in a dense middle, so that
    // touching and overflow at the extremes come up.
    auto value = [&] {
        const int32_t v = int32_t(rng() % 24) - 4;
        switch (rng() % 8) {
        case 0: return INT_MIN + (v & 3);
        case 1: return INT_MAX - (v & 3);
        default: return v;
        }
    };
    for (int round = 0; round < 3000; ++round) {
        IntervalSet a, b;
        Ranges ra, rb;
        for (int k = int(rng() % 7); k > 0; --k) {
            const int32_t lo = value(), hi = value();
            const bool intoA = rng() % 2;
            (intoA ? a : b).insert(lo, hi);
            if (lo <= hi)
                (intoA ? ra : rb).push_back({lo, hi});
        }
        Ranges all = ra;
        all.insert(all.end(), rb.begin(), rb.end());
        expectSameSet(
            a, [&](int64_t v) { return inRanges(ra, v); }, all);
        IntervalSet joined = a;
        joined.join(b);
        expectSameSet(
            joined, [&](int64_t v) { return inRanges(ra, v) || inRanges(rb, v); }, all);
        expectSameSet(
            a.intersection(b), [&](int64_t v) { return inRanges(ra, v) && inRanges(rb, v); }, all);
        // In place with one range, empty when its ends are the wrong way.
        const int32_t lo = value(), hi = value();
        IntervalSet cut = a;
        cut.intersect(lo, hi);
        Ranges withCut = all;
        withCut.push_back({lo, hi});
        expectSameSet(
            cut, [&](int64_t v) { return inRanges(ra, v) && lo <= v && v <= hi; }, withCut);
    }
}

TEST(IntervalSet, InsertMergesWhatItTouches)
{
    IntervalSet s;
    s.insert(10, 12);
    s.insert(1, 2);
    s.insert(5);
    EXPECT_EQ(text(s), "{[1, 2], [5, 5], [10, 12]}");
    s.insert(3, 9);
    EXPECT_EQ(text(s), "{[1, 12]}");
    s.insert(INT_MAX);
    s.insert(INT_MAX - 1);
    EXPECT_EQ(text(s), "{[1, 12], [2147483646, 2147483647]}");
    EXPECT_TRUE(s.contains(INT_MAX));
    EXPECT_FALSE(s.contains(13));
    EXPECT_FALSE(s.contains(0));
}

// join against the union of plain sets of values: the joined set holds
// exactly the values of both, in the one normal form that inserting those
// values one by one gives, and the argument is left alone.
TEST(IntervalSet, JoinIsTheUnionOfTheValues)
{
    std::mt19937 rng(7230);
    const int64_t windows[] = {INT_MIN, -6, INT_MAX - 11};
    auto values = [](const IntervalSet& s) {
        std::set<int64_t> out;
        for (const I& r : s)
            for (int64_t v = r.low; v <= r.high; ++v)
                out.insert(v);
        return out;
    };
    for (int round = 0; round < 2000; ++round) {
        IntervalSet a, b;
        for (IntervalSet* s : {&a, &b})
            for (int k = int(rng() % 5); k > 0; --k) {
                const int64_t low = windows[rng() % 3] + rng() % 10;
                s->insert(int32_t(low), int32_t(low + rng() % 3));
            }
        std::set<int64_t> expected = values(a);
        const std::set<int64_t> fromB = values(b);
        expected.insert(fromB.begin(), fromB.end());
        IntervalSet canonical;
        for (int64_t v : expected)
            canonical.insert(int32_t(v));

        const IntervalSet before = b;
        IntervalSet joined = a;
        joined.join(b);
        ASSERT_EQ(values(joined), expected) << text(a) << " with " << text(b);
        ASSERT_EQ(joined, canonical) << text(joined);
        ASSERT_EQ(b, before);
        IntervalSet self = a;
        ASSERT_EQ(self.join(self), a);
    }
}

// insert, unite, overlaps and intersects against a std::set of indices on
// random sequences near 0, near the middle of the unsigned range and near
// 4294967295. Indices are stored as their int32 bit pattern, so the ends of
// both the signed and the unsigned range come up; nothing may wrap and merge
// unrelated intervals.
TEST(IntervalSet, SetOperationsAgreeWithAnOracleOfIndices)
{
    std::mt19937 rng(4912);
    const uint32_t windows[] = {0, 0x7ffffffcu, 0xfffffff8u};
    auto index = [&] { return windows[rng() % 3] + uint32_t(rng() % 8); };
    auto asSet = [](const std::set<uint32_t>& values) {
        IntervalSet s;
        for (uint32_t v : values)
            s.insert(static_cast<int32_t>(v));
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        IntervalSet a, b;
        std::set<uint32_t> sa, sb;
        for (int k = int(rng() % 9); k > 0; --k) {
            const uint32_t v = index();
            const bool intoA = rng() % 2;
            (intoA ? a : b).insert(static_cast<int32_t>(v));
            (intoA ? sa : sb).insert(v);
        }
        // insert gives the one normal form of the values, whatever the order.
        ASSERT_TRUE(normal(a)) << text(a);
        EXPECT_EQ(a, asSet(sa)) << text(a);
        for (uint32_t v : {0u, 1u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu})
            EXPECT_EQ(a.contains(static_cast<int32_t>(v)), sa.count(v) == 1) << text(a) << " at " << v;

        std::set<uint32_t> both = sa;
        both.insert(sb.begin(), sb.end());
        const IntervalSet united = IntervalSet::unite(a, b);
        ASSERT_TRUE(normal(united)) << text(united);
        EXPECT_EQ(united, asSet(both)) << text(a) << " + " << text(b);

        bool shared = false;
        for (uint32_t v : sa)
            shared = shared || sb.count(v) == 1;
        EXPECT_EQ(a.intersects(b), shared) << text(a) << " & " << text(b);
        EXPECT_EQ(b.intersects(a), shared) << text(b) << " & " << text(a);

        for (int q = 0; q < 4; ++q) {
            const int32_t low = static_cast<int32_t>(index());
            const int64_t end = rng() % 4 == 0 ? int64_t{low} - 1 : int64_t{low} + int64_t(rng() % 6);
            if (end < INT_MIN || end > INT_MAX)
                continue;
            const auto high = static_cast<int32_t>(end);
            bool expected = false;
            for (uint32_t v : sa) {
                const int32_t s = static_cast<int32_t>(v);
                expected = expected || (low <= s && s <= high);
            }
            EXPECT_EQ(a.overlaps(low, high), expected) << text(a) << " over [" << low << ", " << high << "]";
        }
    }
}

TEST(IntervalSet, WritesOfCellsMergeIntoRanges)
{
    IntervalSet s;
    for (int32_t cell : {3, 5, 4})
        s.insert(cell);
    EXPECT_EQ(text(s), "{[3, 5]}");
    for (int32_t cell : {7, 6})
        s.insert(cell);
    EXPECT_EQ(text(s), "{[3, 7]}");
    IntervalSet t;
    for (int32_t cell : {7, 6})
        t.insert(cell);
    EXPECT_EQ(text(t), "{[6, 7]}");
    EXPECT_TRUE(s.overlaps(0, 3));
    EXPECT_FALSE(s.overlaps(8, 100));
    EXPECT_FALSE(s.overlaps(5, 4));
    EXPECT_FALSE(IntervalSet().intersects(s));
    EXPECT_FALSE(IntervalSet().overlaps(INT_MIN, INT_MAX));
    EXPECT_EQ(IntervalSet::unite({}, t), t);
}

// Sets of up to two ranges keep them in place, longer ones on the heap:
// copies, moves and swaps between every pair of sizes across that border
// keep the ranges of both sides.
TEST(IntervalSet, CopiesMovesAndSwapsAcrossTheInlineRanges)
{
    const auto withRanges = [](int n) {
        IntervalSet s;
        for (int k = 0; k < n; ++k)
            s.insert(10 * k, 10 * k + 3);
        return s;
    };
    for (int a = 0; a <= 5; ++a)
        for (int b = 0; b <= 5; ++b) {
            const IntervalSet sa = withRanges(a), sb = withRanges(b);
            SCOPED_TRACE(text(sa) + " and " + text(sb));
            IntervalSet copied = sa;
            copied = sb;
            EXPECT_EQ(copied, sb);
            IntervalSet moved = sa, from = sb;
            moved = std::move(from);
            EXPECT_EQ(moved, sb);
            EXPECT_TRUE(from.empty());
            from.insert(1000, 1001); // a moved-from set is still usable
            EXPECT_EQ(text(from), "{[1000, 1001]}");
            IntervalSet movedInto(std::move(moved));
            EXPECT_EQ(movedInto, sb);
            IntervalSet x = sa, y = sb;
            IntervalSet(x).join(y); // a temporary copy leaves x alone
            x.join(y);
            y.join(sa);
            EXPECT_EQ(x, y);
            EXPECT_EQ(x, withRanges(std::max(a, b)));
            IntervalSet p = sa, q = sb;
            q.insert(-7); // a range before all others moves every range up
            p = q;
            EXPECT_EQ(text(p).substr(0, 9), "{[-7, -7]");
            EXPECT_EQ(p.size(), static_cast<size_t>(b) + 1);
        }
}
