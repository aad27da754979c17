/*
 * Checks ExtrapolationInfo, which keeps a largest lower and upper constant for each clock and a
 * sorted set of difference constraints. The first tests fill it directly and cover raising,
 * copying, merging and moving entries to other clocks. The later ones use it as a visitor: an
 * expression's accept() adds the constants that its clock constraints contain. Difference bounds
 * are encoded as 2k + 1 for "<= k" and 2k for "< k", so 11 reads as "<= 5" and -6 as "< -3".
 */
#include "system/extrapolation_info.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <sstream>

#include "system/clock_bounds.h"
#include "system/clock_expressions.h"
#include "system/trivial_expressions.h"

namespace {

using Bounds = ExtrapolationInfo::Bounds;
using Differences = ExtrapolationInfo::Differences;

} // namespace

TEST(ExtrapolationInfo, BoundsOnlyGrow)
{
    ExtrapolationInfo info;
    // The reference clock 0 has the entry 0 from the start, which is why (0,0) appears in the
    // expected tables below.
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}}));
    EXPECT_EQ(info.getUpperBounds(), (Bounds{{0, 0}}));
    EXPECT_TRUE(info.getDifferences().empty());

    EXPECT_TRUE(info.addUpperBound(2, 9));
    // An add returns true only if it changes the table: after 9, neither 4 nor a second 9 counts,
    // but 10 does.
    EXPECT_FALSE(info.addUpperBound(2, 4));
    EXPECT_FALSE(info.addUpperBound(2, 9));
    EXPECT_TRUE(info.addUpperBound(2, 10));
    EXPECT_EQ(info.getUpperBound(2), 10);
    EXPECT_EQ(info.getUpperBound(3), ExtrapolationInfo::noBound);
    // Adding "no bound" to a clock without an entry must not create one; the table compared below
    // has clock 3 only because of the -5.
    EXPECT_FALSE(info.addLowerBound(3, ExtrapolationInfo::noBound));
    EXPECT_FALSE(info.addLowerBound(3, INT_MIN));
    EXPECT_TRUE(info.addLowerBound(3, -5)); // above "no bound"
    EXPECT_EQ(info.getLowerBounds(), (Bounds{{0, 0}, {3, -5}}));
    EXPECT_FALSE(info.addLowerBound(0, 0));
    // Clock indexes compare unsigned.
    EXPECT_TRUE(info.addUpperBound(0x80000000u, 1));
    // Read as a signed number this index would be negative and sort before clock 0 instead of
    // last.
    EXPECT_EQ(info.getUpperBounds().rbegin()->first, 0x80000000u);
}

// The tables keep their first entries in place and the rest on the heap:
// random raises, copies, moves and assignments across that edge give what
// an ordered map of the same raises gives.
TEST(ExtrapolationInfo, TablesMatchAnOrderedMapAcrossTheirInlineSize)
{
    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(70);
    for (int round = 0; round < 200; ++round) {
        ExtrapolationInfo info;
        std::map<uint32_t, int32_t> oracle{{0, 0}};
        // Up to 11 raises over the clocks 0 to 8 leave between one and nine entries, as clock 0 is
        // there from the start.
        const int raises = static_cast<int>(random() % 12);
        for (int r = 0; r < raises; ++r) {
            const auto clock = static_cast<uint32_t>(random() % 9);
            const auto value = static_cast<int32_t>(random() % 50) - 10;
            // emplace leaves an existing entry alone, so the old value is still there to decide
            // whether this raise grows it. The update must come after that comparison.
            auto [it, made] = oracle.emplace(clock, value);
            const bool grows = made || value > it->second;
            if (!made)
                it->second = std::max(it->second, value);
            EXPECT_EQ(info.addUpperBound(clock, value), grows);
        }
        Bounds expected;
        for (const auto& [clock, value] : oracle)
            expected.push_back({clock, value});
        ASSERT_EQ(info.getUpperBounds(), expected) << "round " << round;

        ExtrapolationInfo copy = info;
        EXPECT_EQ(copy.getUpperBounds(), expected);
        ExtrapolationInfo moved = std::move(copy);
        EXPECT_EQ(moved.getUpperBounds(), expected);
        // Assigned over a table that holds more, fewer or as many entries.
        ExtrapolationInfo other;
        // The limit is drawn again on each pass, so the loop stops at the first draw below c and
        // adds at most seven clocks.
        for (uint32_t c = 1; c <= static_cast<uint32_t>(random() % 8); ++c)
            other.addUpperBound(c, 1);
        // This must stay a copy, because moved is compared against again and used as the source of
        // the move assignment below.
        other = moved;
        EXPECT_EQ(other.getUpperBounds(), expected);
        other = ExtrapolationInfo();
        EXPECT_EQ(other.getUpperBounds(), (Bounds{{0, 0}}));
        other = std::move(moved);
        EXPECT_EQ(other.getUpperBounds(), expected);
        // The count is tested first because oracle[8] would insert a zero for a missing clock.
        EXPECT_EQ(other.getUpperBound(8), oracle.count(8) != 0 ? oracle[8] : ExtrapolationInfo::noBound);
    }
}

TEST(ExtrapolationInfo, MergeAndMergeExcept)
{
    ExtrapolationInfo a, b;
    a.addUpperBound(1, 5);
    a.addDifference({1, 2, 7});
    // A merge returns whether anything was added or raised, so merging with itself or with a fresh
    // object reports false.
    EXPECT_FALSE(a.merge(a)); // into itself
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
    // The difference {1, 2, 7} is in both operands but is kept once.
    EXPECT_EQ(c.getDifferences(), (Differences{{1, 2, 7}, {2, 1, -1}}));
    EXPECT_FALSE(c.mergeExcept(b, IntervalSet{{1, 2}}));
    // Without the exception, clock 1 rises from 5 to 8 and clock 2 gets its lower bound 3.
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
    source.addDifference({1, 5, 4}); // only i in from
    source.addDifference({5, 1, 6}); // only j in from
    source.addDifference({1, 4, 8}); // both in from
    source.addDifference({5, 6, 1}); // neither

    const IntervalSet from{{1, 1}, {4, 4}};
    const ExtrapolationInfo moved = ExtrapolationInfo::transfer(source, from, IntervalSet{{2, 3}});
    // Both target clocks receive the constant 10 of clock 1. Clock 5 lies outside from, so its
    // constant 3 is not carried over.
    EXPECT_EQ(moved.getUpperBounds(), (Bounds{{0, 0}, {2, 10}, {3, 10}}));
    EXPECT_EQ(moved.getLowerBounds(), (Bounds{{0, 0}, {2, 2}, {3, 2}}));
    // A side that lies in from is replaced by each target clock, and the other side stays. {1, 5,
    // 4} becomes {2, 5, 4} and {3, 5, 4}; {1, 4, 8} has both sides replaced, and only the pairs of
    // two different clocks remain, {2, 3, 8} and {3, 2, 8}. {5, 6, 1} touches no clock in from and
    // is dropped.
    EXPECT_EQ(moved.getDifferences(), (Differences{{2, 3, 8}, {2, 5, 4}, {3, 2, 8}, {3, 5, 4}, {5, 2, 6}, {5, 3, 6}}));

    // No clock relates to itself: moving clock 1 onto {5} keeps only 5 - 4.
    const ExtrapolationInfo self = ExtrapolationInfo::transfer(source, IntervalSet{{1, 1}}, IntervalSet{{5, 5}});
    // {1, 5, 4} and {5, 1, 6} would both turn into 5 - 5 and vanish, while {1, 4, 8} becomes {5,
    // 4, 8}.
    EXPECT_EQ(self.getDifferences(), (Differences{{5, 4, 8}}));
    // The 10 comes from clock 1; the source's own constant 3 for clock 5 plays no part.
    EXPECT_EQ(self.getUpperBound(5), 10);

    const ExtrapolationInfo none = ExtrapolationInfo::transfer(source, from, IntervalSet());
    EXPECT_EQ(none.getUpperBounds(), (Bounds{{0, 0}}));
    EXPECT_TRUE(none.getDifferences().empty());
}

namespace {

std::shared_ptr<Constant> num(int32_t v) { return std::make_shared<Constant>(v); }

// One record clock - otherClock < (strict) or <= a bound in [low, high], the
// sides given as the sets of clocks they can denote (empty: the reference
// clock, as the compiler gives it).
ClockConstraint record(IntervalSet left, IntervalSet right, int32_t low, int32_t high, bool strict)
{
    // The index expressions are fixed at 1 and 2 and the bound expression at low, whatever the
    // sets say. The expected tables follow the clock sets and the range {low, high}, so a record
    // with an empty left side gives clock 1 no constant.
    return ClockConstraint(num(1), num(2), num(low), strict, std::move(left), std::move(right), {low, high}, {});
}

// The info object is the visitor, and a fresh one per call keeps the constants of one case out of
// the next.
ExtrapolationInfo collect(Expression& e)
{
    ExtrapolationInfo info;
    e.accept(info);
    return info;
}

} // namespace

TEST(ExtrapolationInfo, SimpleConstraints)
{
    struct Case {
        dbm::clock_constraint_t c;
        Bounds lower, upper;
        Differences differences;
    };
    // Against the reference clock, an upper limit feeds the upper table and a lower limit the
    // lower one. Between two clocks, a positive constant goes to the left clock in both tables, a
    // negative one goes to the right clock with its sign removed, and zero goes to both clocks. In
    // the last row -5 means "<= -3", so clock 2 gets 3.
    const Case cases[] = {
        {{1, 0, 11}, {{0, 0}}, {{0, 0}, {1, 5}}, {}}, // x <= 5
        {{0, 1, -6}, {{0, 0}, {1, 3}}, {{0, 0}}, {}}, // x > 3
        {{0, 1, 0}, {{0, 0}, {1, 0}}, {{0, 0}}, {}}, // x > 0
        {{0, 1, 1}, {{0, 0}}, {{0, 0}}, {}}, // x >= 0
        {{1, 0, -1}, {{0, 0}}, {{0, 0}}, {}}, // x <= -1
        {{1, 1, 1}, {{0, 0}}, {{0, 0}}, {}}, // x - x <= 0
        {{1, 2, 5}, {{0, 0}, {1, 2}}, {{0, 0}, {1, 2}}, {{1, 2, 5}}}, // x - y <= 2
        {{1, 2, 0}, {{0, 0}, {1, 0}, {2, 0}}, {{0, 0}, {1, 0}, {2, 0}}, {{1, 2, 0}}}, // x - y < 0
        {{1, 2, -5}, {{0, 0}, {2, 3}}, {{0, 0}, {2, 3}}, {{1, 2, -5}}}, // x - y <= -3
    };
    for (const Case& k : cases) {
        SimpleConstraintExpr e(k.c.i, k.c.j, k.c.bound);
        const ExtrapolationInfo info = collect(e);
        SCOPED_TRACE(testing::Message() << k.c.i << " " << k.c.j << " " << k.c.bound);
        EXPECT_EQ(info.getLowerBounds(), k.lower);
        EXPECT_EQ(info.getUpperBounds(), k.upper);
        EXPECT_EQ(info.getDifferences(), k.differences);
    }
}

TEST(ExtrapolationInfo, ClockExprRecords)
{
    struct Case {
        const char* what;
        ClockConstraint r;
        Bounds lower, upper;
        Differences differences;
    };
    const IntervalSet x{{1, 1}}, y{{2, 2}}, none;
    // A range of k gives one difference per value: [1,3] with "<=" gives 3, 5 and 7. Negative
    // values appear as the negated constraint: x - y < -1 fails when y - x <= 1, encoded as 3.
    // Zero gives both forms. The clock tables need only the largest magnitude, here 3 for [1,3]
    // and 2 for [-2,-1].
    const Case cases[] = {
        {"x - y < k, k in [0,0]",
         record(x, y, 0, 0, true),
         {{0, 0}, {1, 0}, {2, 0}},
         {{0, 0}, {1, 0}, {2, 0}},
         {{1, 2, 0}, {2, 1, 1}}},
        {"x - y <= k, k in [1,3]",
         record(x, y, 1, 3, false),
         {{0, 0}, {1, 3}},
         {{0, 0}, {1, 3}},
         {{1, 2, 3}, {1, 2, 5}, {1, 2, 7}}},
        {"x - y < k, k in [-2,-1]",
         record(x, y, -2, -1, true),
         {{0, 0}, {2, 2}},
         {{0, 0}, {2, 2}},
         {{2, 1, 3}, {2, 1, 5}}},
        {"x <= k, k in [2,4]", record(x, none, 2, 4, false), {{0, 0}}, {{0, 0}, {1, 4}}, {}},
        {"0 - y < k, k in [-3,-3] (y > 3)", record(none, y, -3, -3, true), {{0, 0}, {2, 3}}, {{0, 0}}, {}},
        {"0 - y <= 0 (y >= 0)", record(none, y, 0, 0, false), {{0, 0}}, {{0, 0}}, {}},
        // The reference clock among the possible clocks is no clock.
        {"x <= 4, right side {0}", record(x, IntervalSet{{0, 0}}, 4, 4, false), {{0, 0}}, {{0, 0}, {1, 4}}, {}},
        // Both sides {1,2}: no clock is related to itself.
        {"{x,y} - {x,y} <= 1",
         record(IntervalSet{{1, 2}}, IntervalSet{{1, 2}}, 1, 1, false),
         {{0, 0}, {1, 1}, {2, 1}},
         {{0, 0}, {1, 1}, {2, 1}},
         {{1, 2, 3}, {2, 1, 3}}},
    };
    for (const Case& k : cases) {
        ClockExpr e(k.r);
        const ExtrapolationInfo info = collect(e);
        SCOPED_TRACE(k.what);
        EXPECT_EQ(info.getLowerBounds(), k.lower);
        EXPECT_EQ(info.getUpperBounds(), k.upper);
        EXPECT_EQ(info.getDifferences(), k.differences);
    }
}

TEST(ExtrapolationInfo, ClockExprRangeEndingAtIntMaxEnds)
{
    // One value at the top of the int32 range: a 32-bit counter would wrap
    // and never end.
    ClockExpr e(record(IntervalSet{{1, 1}}, IntervalSet{{2, 2}}, INT_MAX, INT_MAX, true));
    const ExtrapolationInfo info = collect(e);
    // Getting here at all shows that the walk over the range ended; its single value leaves a
    // single difference.
    EXPECT_EQ(info.getDifferences().size(), 1u);
}

TEST(ExtrapolationInfo, CompositesVisitTheirOperands)
{
    auto a = std::make_shared<SimpleConstraintExpr>(1, 0, dbm::bound_le(5));
    // 0 - y <= -7 is y >= 7, so this operand gives clock 2 the lower constant 7, and the other
    // gives clock 1 the upper constant 5.
    auto b = std::make_shared<ClockExpr>(record(IntervalSet{}, IntervalSet{{2, 2}}, -7, -7, false));
    AndExpr conj(a, b);
    const ExtrapolationInfo info = collect(conj);
    EXPECT_EQ(info.getUpperBound(1), 5);
    EXPECT_EQ(info.getLowerBound(2), 7);
}

TEST(ExtrapolationInfo, SupInfBoundsExemptTheirClocks)
{
    ExtrapolationInfo info;
    info.addUpperBound(1, 7);
    // The expression covers both clocks of the interval, and visiting it marks their lower and
    // upper tables alike. Only clock 1 already has a constant.
    ClockSupExpr sup(num(1), IntervalSet{{1, 2}});
    sup.accept(info);
    // Clock 1 keeps its upper constant and gets the mark where it had none.
    EXPECT_EQ(info.getUpperBound(1), 7);
    EXPECT_EQ(info.getLowerBound(1), ExtrapolationInfo::neverExtrapolate);
    EXPECT_EQ(info.getUpperBound(2), ExtrapolationInfo::neverExtrapolate);
    EXPECT_EQ(info.getLowerBound(2), ExtrapolationInfo::neverExtrapolate);

    ClockInfExpr inf(num(3), IntervalSet{{3, 3}});
    ClockBoundsExpr both(num(4), IntervalSet{{4, 4}});
    // One visitor takes several expressions in turn and accumulates their marks.
    inf.accept(info);
    both.accept(info);
    EXPECT_EQ(info.getUpperBound(3), ExtrapolationInfo::neverExtrapolate);
    EXPECT_EQ(info.getLowerBound(4), ExtrapolationInfo::neverExtrapolate);
}

TEST(ExtrapolationInfo, TextForm)
{
    std::ostringstream fresh;
    fresh << ExtrapolationInfo();
    // A fresh object still prints all three headings and the reference clock, and the space before
    // each line break is part of the text.
    EXPECT_EQ(fresh.str(), "Maximum lower bounds: (0,0) \nMaximum upper bounds: (0,0) \nDifference constraints: \n");

    ExtrapolationInfo info;
    info.addLowerBound(2, 3);
    info.addUpperBound(1, 5);
    info.addDifference({1, 2, 5});
    info.addDifference({2, 1, 0});
    std::ostringstream os;
    os << info;
    // Differences are printed decoded: 5 is 2 * 2 + 1 and reads "<=2", while the even 0 reads
    // "<0".
    EXPECT_EQ(os.str(), "Maximum lower bounds: (0,0) (2,3) \nMaximum upper bounds: (0,0) (1,5) \n"
                        "Difference constraints: x1-x2<=2 x2-x1<0 \n");
}
