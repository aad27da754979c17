#include "dbm/matrix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

#include <string>

#include "dbm/detail/hull_difference.h"
#include "dbm/guarded_words.h"
#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"

using namespace dbm;
using dbm_test::Grid;
using dbm_test::Matrix;
using dbm_test::PointSet;
using dbm_test::ZoneGen;

namespace {

constexpr packed_bound_t INF = bound_infinity;

Matrix unconstrained(uint32_t d)
{
    Matrix m(d * d);
    matrix_init(m.data(), d);
    return m;
}

// One clock with lo <= x <= hi (strictness per flag).
Matrix interval(int32_t lo, bool lo_strict, int32_t hi, bool hi_strict)
{
    Matrix m = unconstrained(2);
    m[1] = make_bound(-lo, lo_strict);
    m[2] = make_bound(hi, hi_strict);
    return m;
}

} // namespace

TEST(Bound, ArithmeticTable)
{
    struct Case {
        packed_bound_t a, b, sum;
    } cases[] = {
        {bound_le(3), bound_le(-2), bound_le(1)}, // 7 + -3 = 3
        {bound_lt(3), bound_le(-2), bound_lt(1)}, // 6 + -3 = 2
        {bound_le(3), bound_lt(-2), bound_lt(1)},
        {bound_lt(3), bound_lt(-2), bound_lt(1)},
        {bound_le_zero, bound_le_zero, bound_le_zero},
        {bound_le_zero, bound_lt_zero, bound_lt_zero},
        {bound_le(-5), bound_le(5), bound_le_zero},
        // Sums beyond the finite range saturate instead of wrapping.
        {INF - 1, INF - 1, INF},
        {bound_le(bound_max_value - 1), bound_le(1), INF},
        {bound_minus_infinity, bound_le(-100), bound_minus_infinity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bound_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(bound_add(c.b, c.a), c.sum) << c.b << " + " << c.a;
    }
    EXPECT_EQ(bound_add_inf(INF, bound_le(-3)), INF);
    EXPECT_EQ(bound_le(3), 7);
    EXPECT_EQ(bound_lt(3), 6);
    EXPECT_EQ(bound_le(-2), -3);
    EXPECT_EQ(bound_value(-3), -2);
    EXPECT_EQ(bound_value(-4), -2);
    EXPECT_TRUE(bound_is_strict(-4));
    EXPECT_TRUE(bound_is_strict(INF));
    EXPECT_LT(bound_lt(3), bound_le(3));
    EXPECT_LT(bound_le(3), bound_lt(4));
    EXPECT_EQ(bound_complement(bound_le(3)), bound_lt(-3));
}

TEST(Bound, RelationNames)
{
    EXPECT_STREQ(relation_name(0), "Different");
    EXPECT_STREQ(relation_name(1), "Superset");
    EXPECT_STREQ(relation_name(2), "Subset");
    EXPECT_STREQ(relation_name(3), "Equal");
    EXPECT_STREQ(relation_name(4), "Error");
}

TEST(Matrix, InitialMatrices)
{
    EXPECT_EQ(unconstrained(1), (Matrix{1}));
    EXPECT_EQ(unconstrained(3), (Matrix{1, 1, 1, INF, 1, INF, INF, INF, 1}));
    for (uint32_t d = 1; d <= 5; ++d) {
        Matrix m = unconstrained(d);
        EXPECT_TRUE(matrix_is_unconstrained(m.data(), d));
        EXPECT_TRUE(matrix_is_valid(m.data(), d));
        EXPECT_TRUE(matrix_is_unbounded(m.data(), d));
        EXPECT_TRUE(matrix_has_zero_lower_bounds(m.data(), d));
    }
}

TEST(Matrix, ClosureSaturatesHugeSums)
{
    const int32_t big = bound_max_value - 20;
    Matrix up = unconstrained(3);
    up[1 * 3 + 2] = bound_le(big); // x1 - x2 <= big
    up[2 * 3 + 0] = bound_le(big); // x2 <= big
    ASSERT_TRUE(matrix_close(up.data(), 3));
    EXPECT_EQ(up[1 * 3 + 0], INF) << "x1 <= 2 big does not fit and saturates";

    Matrix down = unconstrained(3);
    down[0 * 3 + 2] = bound_le(-big); // x2 >= big
    down[2 * 3 + 1] = bound_le(-big); // x1 >= x2 + big
    ASSERT_TRUE(matrix_close(down.data(), 3));
    EXPECT_EQ(down[0 * 3 + 1], bound_minus_infinity);
    EXPECT_EQ(down[1 * 3 + 0], INF);
}

TEST(Matrix, ValidityTests)
{
    Matrix m = unconstrained(2);
    m[1] = bound_le(1); // x1 >= -1: a negative clock value allowed
    EXPECT_FALSE(matrix_is_valid(m.data(), 2));

    Matrix open = unconstrained(3);
    open[1 * 3 + 0] = bound_le(3); // x1 <= 3
    open[2 * 3 + 1] = bound_le(1); // x2 - x1 <= 1, so x2 <= 4 is missing
    EXPECT_FALSE(matrix_is_closed(open.data(), 3));
    EXPECT_FALSE(matrix_is_valid(open.data(), 3));
    ASSERT_TRUE(matrix_close(open.data(), 3));
    EXPECT_EQ(open[2 * 3 + 0], bound_le(4));
    EXPECT_TRUE(matrix_is_valid(open.data(), 3));

    Matrix lower = interval(0, true, 5, false); // x1 > 0
    EXPECT_FALSE(matrix_has_zero_lower_bounds(lower.data(), 2));
    EXPECT_FALSE(matrix_is_unbounded(lower.data(), 2));
}

TEST(Matrix, BoundMagnitude)
{
    Matrix m{1, -32765, INF, 1};
    EXPECT_EQ(matrix_bound_magnitude(m.data(), 2), 32765u);
    m[2] = 32766;
    EXPECT_EQ(matrix_bound_magnitude(m.data(), 2), 32767u);
    // Odd number of cells: the last (diagonal) cell is left out.
    Matrix odd(9, 1);
    odd[8] = 0x4000;
    EXPECT_EQ(matrix_bound_magnitude(odd.data(), 3), 1u);
}

TEST(Matrix, ConstrainAgainstLowerBound)
{
    Matrix m = interval(2, false, 10, false);
    Matrix strict = m;
    EXPECT_FALSE(matrix_constrain(strict.data(), 2, 1, 0, bound_lt(2)));
    EXPECT_EQ(strict[0], -1);

    ASSERT_TRUE(matrix_constrain(m.data(), 2, 1, 0, bound_le(2)));
    EXPECT_EQ(m, (Matrix{1, bound_le(-2), bound_le(2), 1}));

    // Already satisfied or equal to the cell: nothing changes.
    Matrix before = m;
    EXPECT_TRUE(matrix_constrain(m.data(), 2, 1, 0, bound_le(7)));
    EXPECT_TRUE(matrix_constrain(m.data(), 2, 1, 0, bound_le(2)));
    EXPECT_EQ(m, before);
}

TEST(Matrix, InconsistentCycleFoundByClosure)
{
    Matrix m = unconstrained(4);
    const clock_constraint_t cs[] = {{1, 2, bound_le(-1)}, {2, 3, bound_le(-1)}, {3, 1, bound_le(1)}};
    EXPECT_FALSE(matrix_constrain_all(m.data(), 4, cs, 3));
    EXPECT_EQ(m[0], bound_le_zero) << "the closure over touched clocks does not mark cell (0, 0)";
    EXPECT_TRUE(matrix_is_empty(m.data(), 4));
}

TEST(Matrix, ConstrainAllDirectContradictionMarks)
{
    Matrix m = unconstrained(3);
    const clock_constraint_t cs[] = {{1, 0, bound_le(2)}, {0, 1, bound_lt(-2)}};
    EXPECT_FALSE(matrix_constrain_all(m.data(), 3, cs, 2));
    EXPECT_EQ(m[0], -1);
}

// Which operations mark an empty result with -1 in cell (0, 0): a direct
// contradiction between a cell and its opposite always does; emptiness
// that only the closure over touched clocks finds does not, while the full
// and the one-pivot closures do.
TEST(Matrix, EmptinessMarks)
{
    auto zone_of = [](uint32_t d, std::initializer_list<clock_constraint_t> cs) {
        Matrix m = unconstrained(d);
        EXPECT_TRUE(matrix_constrain_all(m.data(), d, cs.begin(), cs.size()));
        return m;
    };
    // Four clocks: x2 >= x1 + 1 and x4 >= x3 + 1 in a, x3 >= x2 - 1 and
    // x4 <= x1 in b. No pair of opposite cells contradicts, but the cycle
    // x1 -> x2 -> x3 -> x4 -> x1 is negative.
    const Matrix a = zone_of(5, {{1, 2, bound_le(-1)}, {3, 4, bound_le(-1)}});
    const Matrix b = zone_of(5, {{2, 3, bound_le(1)}, {4, 1, bound_le_zero}});
    ASSERT_TRUE(matrix_have_intersection(a.data(), b.data(), 5));
    const Matrix upto2 = zone_of(2, {{1, 0, bound_le(2)}});
    const Matrix from3 = zone_of(2, {{0, 1, bound_le(-3)}});
    // A negative cycle through clock 1 that no closure has seen yet.
    Matrix cycle = unconstrained(3);
    cycle[1 * 3 + 2] = bound_le(-1);
    cycle[2 * 3 + 1] = bound_le_zero;

    struct Case {
        const char* name;
        std::function<bool(Matrix&)> op;
        Matrix in;
        bool marked;
    };
    const Case cases[] = {
        {"intersect, direct", [&](Matrix& m) { return matrix_intersect(m.data(), from3.data(), 2); }, upto2, true},
        {"intersect, by closure", [&](Matrix& m) { return matrix_intersect(m.data(), b.data(), 5); }, a, false},
        {"relaxed intersection, direct",
         [&](Matrix& m) {
             return matrix_relaxed_intersection(m.data(), upto2.data(), zone_of(2, {{0, 1, bound_lt(-3)}}).data(), 2);
         },
         Matrix(4), true},
        {"relaxed intersection, by closure",
         [&](Matrix& m) { return matrix_relaxed_intersection(m.data(), a.data(), b.data(), 5); }, Matrix(25), false},
        {"close", [](Matrix& m) { return matrix_close(m.data(), 3); }, cycle, true},
        {"close through one pivot", [](Matrix& m) { return matrix_close_pivot(m.data(), 3, 1); }, cycle, true},
        {"close touched",
         [](Matrix& m) {
             const uint32_t touched = 0b110;
             return matrix_close_touched(m.data(), 3, &touched);
         },
         cycle, false},
    };
    for (const Case& c : cases) {
        Matrix m = c.in;
        EXPECT_FALSE(c.op(m)) << c.name;
        if (c.marked) {
            EXPECT_EQ(m[0], -1) << c.name;
        } else {
            EXPECT_EQ(m[0], bound_le_zero) << c.name;
            const uint32_t d = c.in.size() == 25 ? 5 : 3;
            EXPECT_TRUE(matrix_is_empty(m.data(), d)) << c.name << ": a diagonal cell is below <= 0";
        }
    }
}

TEST(Matrix, TightenMarkedThenCloseTouched)
{
    Matrix m = unconstrained(4);
    uint32_t touched[1] = {0};
    ASSERT_TRUE(matrix_tighten_marked(m.data(), 4, 1, 0, bound_le(3), touched));
    ASSERT_TRUE(matrix_tighten_marked(m.data(), 4, 2, 1, bound_le(1), touched));
    EXPECT_EQ(touched[0], 0b111u);
    ASSERT_TRUE(matrix_close_touched(m.data(), 4, touched));
    EXPECT_EQ(m[2 * 4 + 0], bound_le(4));
    EXPECT_TRUE(matrix_is_valid(m.data(), 4));

    Matrix c = interval(2, false, 10, false);
    uint32_t t2[1] = {0};
    EXPECT_FALSE(matrix_tighten_marked(c.data(), 2, 1, 0, bound_le(1), t2));
    EXPECT_EQ(c[0], bound_le_zero);
    EXPECT_EQ(c[2], bound_le(1)) << "the cell keeps the new bound";
}

TEST(Matrix, ConstrainClockValue)
{
    Matrix m = unconstrained(3);
    ASSERT_TRUE(matrix_constrain_clock_value(m.data(), 3, 2, 0));
    EXPECT_EQ(m[2 * 3 + 0], bound_le_zero);
    EXPECT_EQ(m[0 * 3 + 2], bound_le_zero);
    EXPECT_TRUE(matrix_is_valid(m.data(), 3));

    Matrix below = unconstrained(3);
    ASSERT_TRUE(matrix_constrain(below.data(), 3, 1, 0, bound_lt(3)));
    EXPECT_FALSE(matrix_constrain_clock_value(below.data(), 3, 1, 3));
    EXPECT_EQ(below[0], -1);
    EXPECT_EQ(below[1 * 3 + 1], -1);

    Matrix above = unconstrained(3);
    ASSERT_TRUE(matrix_constrain(above.data(), 3, 0, 1, bound_lt(-3)));
    EXPECT_FALSE(matrix_constrain_clock_value(above.data(), 3, 1, 3));
    EXPECT_EQ(above[0], -1);
    EXPECT_EQ(above[1 * 3 + 1], -1);

    Matrix fixed = unconstrained(3);
    ASSERT_TRUE(matrix_constrain_clock_value(fixed.data(), 3, 1, 4));
    Matrix again = fixed;
    EXPECT_TRUE(matrix_constrain_clock_value(again.data(), 3, 1, 4));
    EXPECT_EQ(again, fixed);
}

TEST(Matrix, RelationTable)
{
    Matrix le3 = interval(0, false, 3, false), le5 = interval(0, false, 5, false);
    EXPECT_EQ(matrix_relation(le3.data(), le3.data(), 2), relation_equal);
    Matrix copy = le3;
    EXPECT_EQ(matrix_relation(le3.data(), copy.data(), 2), relation_equal);
    EXPECT_EQ(matrix_relation(le3.data(), le5.data(), 2), relation_subset);
    EXPECT_EQ(matrix_relation(le5.data(), le3.data(), 2), relation_superset);
    Matrix one_a{1}, one_b{1};
    EXPECT_EQ(matrix_relation(one_a.data(), one_b.data(), 1), relation_equal);

    Matrix a = unconstrained(3), b = unconstrained(3);
    ASSERT_TRUE(matrix_constrain(a.data(), 3, 1, 0, bound_le(3)));
    ASSERT_TRUE(matrix_constrain(a.data(), 3, 2, 0, bound_le(5)));
    ASSERT_TRUE(matrix_constrain(b.data(), 3, 1, 0, bound_le(5)));
    ASSERT_TRUE(matrix_constrain(b.data(), 3, 2, 0, bound_le(3)));
    EXPECT_EQ(matrix_relation(a.data(), b.data(), 3), relation_different);
    EXPECT_FALSE(matrix_is_subset_eq(a.data(), b.data(), 3));
}

// The relation as defined on the cells between the two diagonal corners.
relation_t relation_cell_by_cell(const Matrix& a, const Matrix& b)
{
    bool looser = false, tighter = false;
    for (size_t k = 1; k + 1 < a.size(); ++k) {
        looser |= a[k] > b[k];
        tighter |= a[k] < b[k];
    }
    return looser && tighter ? relation_different
           : looser          ? relation_superset
           : tighter         ? relation_subset
                             : relation_equal;
}

// The comparisons work on chunks of cells; checked against the cell-by-cell
// definition with one or two cells changed at every place, so that every
// chunk, the overlapping last chunk and the two skipped diagonal corners are
// hit at dimensions on both sides of the chunk sizes.
TEST(Matrix, ComparisonsAgreeWithCellByCellDefinition)
{
    const auto reference = relation_cell_by_cell;
    ZoneGen gen(5);
    for (uint32_t d = 2; d <= 65; d = d < 20 ? d + 1 : d < 33 ? 33 : d < 63 ? 63 : d + 1) {
        const Matrix a = gen.closed(d);
        const size_t n = a.size();
        for (size_t p = 0; p < n; ++p) {
            for (int raise : {-1, 1}) {
                Matrix b = a;
                b[p] += raise;
                const relation_t one = reference(a, b);
                EXPECT_EQ(matrix_relation(a.data(), b.data(), d), one) << "d " << d << " cell " << p;
                EXPECT_EQ(matrix_is_subset_eq(a.data(), b.data(), d),
                          one != relation_superset && one != relation_different)
                    << "d " << d << " cell " << p;
                // A second change the other way, before or after the first.
                for (size_t q : {size_t{1}, p / 2, (p + n) / 2, n - 2}) {
                    if (q == p || q == 0 || q + 1 >= n)
                        continue;
                    Matrix c = b;
                    c[q] -= raise;
                    const relation_t two = reference(a, c);
                    EXPECT_EQ(matrix_relation(a.data(), c.data(), d), two) << "d " << d << " cells " << p << ", " << q;
                    EXPECT_EQ(matrix_is_subset_eq(a.data(), c.data(), d),
                              two == relation_equal || two == relation_subset)
                        << "d " << d << " cells " << p << ", " << q;
                }
            }
        }
    }
    // Zones of mostly free clocks, as the stores hold them, against a zone
    // of the same kind, a tightened copy and themselves.
    for (uint32_t d = 1; d <= 20; ++d) {
        for (int t = 0; t < 200; ++t) {
            const Matrix a = gen.mostly_free(d);
            Matrix b = gen.mostly_free(d);
            if (t % 3 == 1) {
                b = a;
                if (d >= 2) {
                    const auto c = gen.constraint(d);
                    if (!matrix_constrain(b.data(), d, c.i, c.j, c.bound))
                        b = a;
                }
            } else if (t % 3 == 2) {
                b = a;
            }
            const relation_t want = d < 2 ? relation_equal : reference(a, b);
            EXPECT_EQ(matrix_relation(a.data(), b.data(), d), want) << "d " << d << " trial " << t;
            EXPECT_EQ(matrix_relation(b.data(), a.data(), d), want == relation_subset     ? relation_superset
                                                              : want == relation_superset ? relation_subset
                                                                                          : want)
                << "d " << d << " trial " << t;
        }
    }
}

TEST(Matrix, IntersectionTests)
{
    Matrix le2 = interval(0, false, 2, false), lt2 = interval(0, false, 2, true);
    Matrix ge2 = interval(2, false, 0, false);
    ge2[2] = INF;
    EXPECT_TRUE(matrix_have_intersection(le2.data(), ge2.data(), 2));
    EXPECT_FALSE(matrix_have_intersection(lt2.data(), ge2.data(), 2));

    Matrix one{1}, other{1};
    EXPECT_TRUE(matrix_intersect(one.data(), other.data(), 1));
    EXPECT_EQ(one, (Matrix{1}));
}

// ---- Properties against the point-set oracle -----------------------------

class MatrixOracle : public ::testing::TestWithParam<uint32_t> {
protected:
    uint32_t d() const { return GetParam(); }
    // Every non-empty zone with constants up to C has points with all clocks
    // at most (d - 1) * C, so the grid reaches beyond that.
    Grid grid() const { return Grid::exact(d(), 10); }
    int32_t max_const() const { return d() == 2 ? 8 : d() == 3 ? 4 : 3; }
    int trials() const { return d() == 4 ? 60 : 300; }
};

TEST_P(MatrixOracle, CloseKeepsThePointSetAndDetectsEmptiness)
{
    ZoneGen gen(11 + d(), max_const());
    const Grid g = grid();
    for (int t = 0; t < trials(); ++t) {
        Matrix m = gen.raw(d());
        const PointSet expected = PointSet::of_zone(g, m.data());
        const bool non_empty = matrix_close(m.data(), d());
        ASSERT_EQ(non_empty, !expected.empty()) << "trial " << t;
        if (!non_empty) {
            EXPECT_EQ(m[0], -1);
            continue;
        }
        EXPECT_TRUE(matrix_is_valid(m.data(), d()));
        EXPECT_EQ(PointSet::of_zone(g, m.data()), expected) << "trial " << t;
        // Closing twice changes nothing.
        Matrix again = m;
        EXPECT_TRUE(matrix_close(again.data(), d()));
        EXPECT_EQ(again, m);
    }
}

TEST_P(MatrixOracle, ConstrainingMatchesIntersectionWithTheConstraints)
{
    ZoneGen gen(23 + d(), max_const());
    const Grid g = grid();
    for (int t = 0; t < trials(); ++t) {
        const Matrix z = gen.closed(d());
        const int n = gen.uniform(1, 4);
        std::vector<clock_constraint_t> cs;
        for (int k = 0; k < n; ++k)
            cs.push_back(gen.constraint(d()));

        PointSet expected = PointSet::of_zone(g, z.data());
        for (const auto& c : cs) {
            Matrix one = unconstrained(d());
            cell(one.data(), d(), c.i, c.j) = c.bound;
            expected = expected & PointSet::of_zone(g, one.data());
        }

        Matrix all = z;
        const bool ok_all = matrix_constrain_all(all.data(), d(), cs.data(), cs.size());
        ASSERT_EQ(ok_all, !expected.empty()) << "trial " << t;
        if (ok_all) {
            EXPECT_TRUE(matrix_is_valid(all.data(), d())) << "trial " << t;
            EXPECT_EQ(PointSet::of_zone(g, all.data()), expected) << "trial " << t;
        }

        Matrix each = z;
        bool ok_each = true;
        for (const auto& c : cs)
            ok_each = ok_each && matrix_constrain(each.data(), d(), c.i, c.j, c.bound);
        ASSERT_EQ(ok_each, ok_all) << "trial " << t;
        if (ok_each) {
            EXPECT_EQ(each, all) << "trial " << t;
        }

        // The indexed form through a table that reverses the real clocks.
        std::vector<uint32_t> table(d());
        for (uint32_t k = 1; k < d(); ++k)
            table[k] = d() - k;
        std::vector<clock_constraint_t> renamed = cs;
        for (auto& c : renamed) {
            auto inverse = [&](uint32_t x) { return x == 0 ? 0 : d() - x; };
            c.i = inverse(c.i);
            c.j = inverse(c.j);
        }
        Matrix indexed = z;
        EXPECT_EQ(matrix_constrain_all_indexed(indexed.data(), d(), table.data(), renamed.data(), renamed.size()),
                  ok_all);
        if (ok_all) {
            EXPECT_EQ(indexed, all);
        }
    }
}

TEST_P(MatrixOracle, TouchedAndPairClosureAgreeWithFullClosure)
{
    ZoneGen gen(31 + d(), max_const());
    for (int t = 0; t < trials(); ++t) {
        Matrix z = gen.closed(d());
        const auto c = gen.constraint(d());
        packed_bound_t& cellref = cell(z.data(), d(), c.i, c.j);
        if (c.bound >= cellref || cell(z.data(), d(), c.j, c.i) <= bound_complement(c.bound))
            continue;
        cellref = c.bound;
        Matrix full = z, pair = z, touched = z;
        ASSERT_TRUE(matrix_close(full.data(), d()));
        matrix_close_pair(pair.data(), d(), c.i, c.j);
        EXPECT_EQ(pair, full) << "trial " << t;
        uint32_t bits[1] = {(1u << c.i) | (1u << c.j)};
        ASSERT_TRUE(matrix_close_touched(touched.data(), d(), bits));
        EXPECT_EQ(touched, full) << "trial " << t;
    }
}

TEST(Matrix, UpperBoundClosureAgreesWithFullClosure)
{
    // Several upper bounds lowered at once, as the invariants of a state
    // after a delay, on zones up to 16 clocks (those of 7 to 15 by vectors
    // where the processor has them); the full closure is the oracle (its
    // own point-set test is above).
    ZoneGen gen(71, 6);
    int lowered_many = 0;
    for (int t = 0; t < 6000; ++t) {
        const uint32_t d = static_cast<uint32_t>(gen.uniform(2, 17));
        Matrix z = gen.closed(d);
        if (gen.coin(50)) {
            for (uint32_t r = 1; r < d; ++r)
                cell(z.data(), d, r, 0) = INF; // a delayed zone stays closed
        }
        std::vector<uint32_t> clocks;
        for (uint32_t k = 1; k < d; ++k) {
            if (!gen.coin(40))
                continue;
            const packed_bound_t b = make_bound(gen.uniform(0, 8), gen.coin(35));
            packed_bound_t& upper = cell(z.data(), d, k, 0);
            if (b >= upper || cell(z.data(), d, 0, k) <= bound_complement(b))
                continue;
            upper = b;
            clocks.push_back(k);
        }
        if (clocks.size() >= 2)
            ++lowered_many;
        Matrix full = z, once = z;
        ASSERT_TRUE(matrix_close(full.data(), d)) << "trial " << t;
        matrix_close_upper_bounds(once.data(), d, clocks.data(), clocks.size());
        ASSERT_EQ(once, full) << "trial " << t << ", " << clocks.size() << " bounds of " << d - 1 << " clocks";
    }
    EXPECT_GT(lowered_many, 2000);
}

TEST_P(MatrixOracle, IntersectionAndRelationsMatchPointSets)
{
    ZoneGen gen(47 + d(), max_const());
    const Grid g = grid();
    for (int t = 0; t < trials(); ++t) {
        const Matrix a = gen.closed(d());
        Matrix b = gen.closed(d());
        // Make related pairs common: b a subset of a, a itself, or a hull.
        switch (gen.uniform(0, 3)) {
        case 0: b = a; break;
        case 1: {
            Matrix sub = a;
            const auto c = gen.constraint(d());
            if (matrix_constrain(sub.data(), d(), c.i, c.j, c.bound))
                b = sub;
            break;
        }
        case 2: matrix_convex_union(b.data(), a.data(), d()); break;
        default: break;
        }
        const PointSet pa = PointSet::of_zone(g, a.data()), pb = PointSet::of_zone(g, b.data());

        EXPECT_EQ(matrix_relation(a.data(), b.data(), d()), pa.relation(pb)) << "trial " << t;
        EXPECT_EQ(matrix_is_subset_eq(a.data(), b.data(), d()), pa.subset_of(pb)) << "trial " << t;

        Matrix i = a;
        const bool non_empty = matrix_intersect(i.data(), b.data(), d());
        ASSERT_EQ(non_empty, !(pa & pb).empty()) << "trial " << t;
        if (non_empty) {
            EXPECT_TRUE(matrix_is_valid(i.data(), d()));
            EXPECT_EQ(PointSet::of_zone(g, i.data()), pa & pb) << "trial " << t;
        }
        if (!matrix_have_intersection(a.data(), b.data(), d())) {
            EXPECT_TRUE((pa & pb).empty()) << "trial " << t;
        }

        Matrix hull = a;
        matrix_convex_union(hull.data(), b.data(), d());
        EXPECT_TRUE(matrix_is_valid(hull.data(), d()));
        EXPECT_TRUE((pa | pb).subset_of(PointSet::of_zone(g, hull.data())));

        // The relaxed intersection holds the points of both non-strict forms.
        Matrix wa = a, wb = b;
        for (auto* w : {&wa, &wb})
            for (auto& x : *w)
                x = bound_weak_or_infinity(x);
        const PointSet expected_weak = PointSet::of_zone(g, wa.data()) & PointSet::of_zone(g, wb.data());
        Matrix r(d() * d());
        const bool relaxed = matrix_relaxed_intersection(r.data(), a.data(), b.data(), d());
        ASSERT_EQ(relaxed, !expected_weak.empty()) << "trial " << t;
        if (relaxed) {
            EXPECT_TRUE(matrix_is_valid(r.data(), d()));
            EXPECT_EQ(PointSet::of_zone(g, r.data()), expected_weak) << "trial " << t;
        }
    }
}

TEST_P(MatrixOracle, DifferenceWithinMatchesPointSets)
{
    ZoneGen gen(91 + d(), max_const());
    const Grid g = grid();
    int within = 0;
    for (int t = 0; t < trials(); ++t) {
        // h is the hull of q and e, as the convex-hull merge asks, or a zone
        // including q; e is sometimes a neighbour of q sharing most bounds.
        const Matrix q = gen.closed(d());
        Matrix e = gen.closed(d());
        if (gen.coin(40)) {
            e = q;
            const auto c = gen.constraint(d());
            Matrix moved = q;
            matrix_free_clock(moved.data(), d(), c.i == 0 ? c.j : c.i);
            if (matrix_constrain(moved.data(), d(), c.i, c.j, c.bound))
                e = moved;
        }
        Matrix h = q;
        matrix_convex_union(h.data(), e.data(), d());
        if (gen.coin(20))
            h = unconstrained(d());
        const PointSet ph = PointSet::of_zone(g, h.data()), pq = PointSet::of_zone(g, q.data()),
                       pe = PointSet::of_zone(g, e.data());
        const bool expected = (ph - pq).subset_of(pe);
        within += expected ? 1 : 0;
        EXPECT_EQ(detail::matrix_difference_within(h.data(), q.data(), e.data(), d()), expected) << "trial " << t;
    }
    EXPECT_GT(within, trials() / 10);
}

INSTANTIATE_TEST_SUITE_P(Clocks, MatrixOracle, ::testing::Values(2u, 3u, 4u),
                         [](const auto& info) { return std::to_string(info.param - 1) + "clocks"; });

namespace {

// The closure through marked pivots as its contract reads, one cell at a
// time: pivots in increasing order, and after each row of a pass the test
// of that row's diagonal.
bool reference_close_touched(Matrix& m, uint32_t d, const std::vector<bool>& pivot)
{
    for (uint32_t k = 0; k < d; ++k) {
        if (!pivot[k])
            continue;
        for (uint32_t r = 0; r < d; ++r) {
            if (r == k)
                continue;
            const packed_bound_t rk = m[r * d + k];
            if (rk < INF)
                for (uint32_t c = 0; c < d; ++c)
                    if (m[k * d + c] < INF)
                        m[r * d + c] = std::min(m[r * d + c], bound_add(rk, m[k * d + c]));
            if (m[r * d + r] < bound_le_zero)
                return false;
        }
    }
    return true;
}

// A bound of the generator's kind, now and then one close to the limits of
// the finite range, where sums saturate.
packed_bound_t random_bound(ZoneGen& gen, bool lower)
{
    int32_t c;
    switch (gen.uniform(0, 9)) {
    case 0: c = bound_max_value - 1 - gen.uniform(0, 3); break;
    case 1: c = -bound_max_value + 1 + gen.uniform(0, 3); break;
    case 2: c = gen.uniform(-bound_max_value / 2 - 2, -bound_max_value / 2 + 2); break;
    default: c = gen.uniform(-9, 9);
    }
    if (lower)
        c = std::min(c, 0);
    return make_bound(c, gen.coin(35));
}

} // namespace

// matrix_close_touched against the closure written cell by cell, on
// matrices of every dimension up to 20 (the vector forms start at 8): zones
// with mostly free clocks and a few cells lowered, bounds near the limits
// of the finite range, and arbitrary matrices that are often empty (a
// diagonal below <= 0 included), where only the answer must agree. With
// every clock marked the result is also the full closure's.
TEST(Matrix, TouchedClosureAgreesWithTheClosureCellByCell)
{
    ZoneGen gen(4242);
    int empty = 0, non_empty = 0;
    for (uint32_t d = 1; d <= 20; ++d) {
        for (int t = 0; t < 300; ++t) {
            SCOPED_TRACE(testing::Message() << "d " << d << " trial " << t);
            const int shape = gen.uniform(0, 2);
            // A lone pivot whose own diagonal is below <= 0: no pass tests it ...
            int32_t lone = -1;
            Matrix m;
            if (shape == 0) {
                // A stored zone rebuilt from a few of its constraints.
                m = unconstrained(d);
                for (uint32_t k = 1; k < d; ++k)
                    if (gen.coin(25))
                        m[k] = random_bound(gen, true);
                const int n = d < 2 ? 0 : gen.uniform(0, 2 * static_cast<int>(d));
                for (int e = 0; e < n; ++e) {
                    const auto c = gen.constraint(d);
                    m[c.i * d + c.j] = random_bound(gen, c.i == 0);
                }
            } else if (shape == 1) {
                m = gen.mostly_free(d);
                for (int e = gen.uniform(0, 3); e > 0 && d >= 2; --e) {
                    const auto c = gen.constraint(d);
                    m[c.i * d + c.j] = std::min(m[c.i * d + c.j], c.bound);
                }
            } else {
                lone = gen.coin(10) ? static_cast<int32_t>(gen.uniform(0, static_cast<int32_t>(d) - 1)) : -1;
                m = gen.raw(d, gen.uniform(30, 95));
                for (auto& b : m)
                    if (b != INF && b != bound_le_zero && gen.coin(10))
                        b = random_bound(gen, false);
                if (lone >= 0 || gen.coin(10)) {
                    const auto k = lone >= 0 ? static_cast<uint32_t>(lone)
                                             : static_cast<uint32_t>(gen.uniform(0, static_cast<int32_t>(d) - 1));
                    m[k * d + k] = bound_lt_zero;
                }
            }
            std::vector<bool> pivot(d);
            std::vector<uint32_t> bits(bit_words(d), 0);
            const bool all = lone < 0 && gen.coin(30);
            // ... or with one more pivot after it, whose pass tests it.
            const bool second = gen.coin(50);
            for (uint32_t k = 0; k < d; ++k)
                if (lone >= 0 ? k == static_cast<uint32_t>(lone) || (k == static_cast<uint32_t>(lone) + 1 && second)
                              : all || gen.coin(shape == 2 ? 50 : 30)) {
                    pivot[k] = true;
                    bits[k / 32] |= 1u << (k % 32);
                }
            Matrix expected = m, got = m;
            const bool ok = reference_close_touched(expected, d, pivot);
            ASSERT_EQ(matrix_close_touched(got.data(), d, bits.data()), ok);
            ++(ok ? non_empty : empty);
            if (ok) {
                ASSERT_EQ(got, expected);
            }
            if (all && d >= 2) {
                Matrix full = m;
                ASSERT_EQ(matrix_close(full.data(), d), ok);
                if (ok) {
                    EXPECT_EQ(full, got);
                }
            }
        }
    }
    EXPECT_GT(empty, 500);
    EXPECT_GT(non_empty, 2000);
}

// The closures of narrow zones take a row as one vector: with the zone
// against inaccessible memory on either side they read and write only its
// cells, and come out as on a zone anywhere else, emptied ones included.
TEST(MatrixClose, NarrowZonesTouchNothingBeyondThem)
{
    ZoneGen gen(4148, 9);
    for (int t = 0; t < 800; ++t) {
        const uint32_t d = static_cast<uint32_t>(2 + t % 8);
        Matrix z = gen.closed(d);
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j)
                if (i != j && z[i * d + j] < bound_infinity && gen.coin(30))
                    z[i * d + j] = gen.coin(50) ? bound_infinity : z[i * d + j] - 2 * gen.uniform(0, 6);
        const auto side = t / 8 % 2 == 0 ? dbm_test::GuardedWords::Side::after : dbm_test::GuardedWords::Side::before;
        Matrix want = z;
        const bool nonEmpty = matrix_close(want.data(), d);
        dbm_test::GuardedWords got(size_t{d} * d, side);
        ASSERT_TRUE(got.ok());
        got.fill(z.data());
        ASSERT_EQ(matrix_close(got.data(), d), nonEmpty) << "trial " << t << " d " << d;
        if (nonEmpty) {
            ASSERT_EQ(Matrix(got.data(), got.data() + size_t{d} * d), want) << "trial " << t << " d " << d;
        }
        const uint32_t pivots = static_cast<uint32_t>(gen.uniform(0, (1 << d) - 1));
        want = z;
        const bool touchedNonEmpty = matrix_close_touched(want.data(), d, &pivots);
        got.fill(z.data());
        ASSERT_EQ(matrix_close_touched(got.data(), d, &pivots), touchedNonEmpty) << "trial " << t << " d " << d;
        if (touchedNonEmpty) {
            ASSERT_EQ(Matrix(got.data(), got.data() + size_t{d} * d), want) << "trial " << t << " d " << d;
        }
    }
}

// The relation of zones up to 16 clocks reads them by vectors whose last one
// overlaps the one before it: with each zone against inaccessible memory
// on either side it reads only their cells, and every way two zones can
// stand to each other comes out as cell by cell, whichever vector shows it.
TEST(MatrixRelation, NarrowZonesReadNothingBeyondThem)
{
    ZoneGen gen(7219, 9);
    int seen[4] = {};
    for (int t = 0; t < 3200; ++t) {
        const uint32_t d = static_cast<uint32_t>(2 + t % 16);
        const size_t n = size_t{d} * d;
        const Matrix a = gen.closed(d);
        Matrix b = gen.closed(d);
        switch (t / 8 % 4) {
        case 0: b = a; break;
        case 1: {
            // One cell other than the corners moved either way, the rest equal.
            b = a;
            const size_t k = static_cast<size_t>(gen.uniform(1, static_cast<int>(n) - 2));
            // Away from the ends of the range, so that the cell stays a value.
            const bool coin = gen.coin(50);
            const bool up = b[k] < std::numeric_limits<int32_t>::max() - 2 &&
                            (b[k] <= std::numeric_limits<int32_t>::min() + 2 || coin);
            b[k] += up ? 2 : -2;
            break;
        }
        case 2: matrix_convex_union(b.data(), a.data(), d); break;
        default: break;
        }
        const relation_t want = relation_cell_by_cell(a, b);
        ++seen[want];
        const auto side = t / 32 % 2 == 0 ? dbm_test::GuardedWords::Side::after : dbm_test::GuardedWords::Side::before;
        const auto other = side == dbm_test::GuardedWords::Side::after ? dbm_test::GuardedWords::Side::before
                                                                        : dbm_test::GuardedWords::Side::after;
        dbm_test::GuardedWords ga(n, side), gb(n, other);
        ASSERT_TRUE(ga.ok() && gb.ok());
        ga.fill(a.data());
        gb.fill(b.data());
        ASSERT_EQ(matrix_relation(ga.data(), gb.data(), d), want) << "trial " << t << " d " << d;
        ASSERT_EQ(matrix_relation(gb.data(), ga.data(), d), relation_cell_by_cell(b, a)) << "trial " << t << " d " << d;
        ASSERT_EQ(matrix_is_subset_eq(ga.data(), gb.data(), d), want == relation_equal || want == relation_subset)
            << "trial " << t << " d " << d;
    }
    for (const relation_t r : {relation_different, relation_superset, relation_subset, relation_equal})
        EXPECT_GT(seen[r], 100) << relation_name(r);
}
