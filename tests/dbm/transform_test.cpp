#include "dbm/transform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbm/matrix.h"
#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"
#include "dbm/detail/lu_extrapolation.h"

using namespace dbm;
using dbm_test::Grid;
using dbm_test::Matrix;
using dbm_test::PointSet;
using dbm_test::Predicate;
using dbm_test::Valuation;
using dbm_test::ZoneGen;

namespace {

constexpr packed_bound_t INF = bound_infinity;

Matrix unconstrained(uint32_t d)
{
    Matrix m(d * d);
    matrix_init(m.data(), d);
    return m;
}

// A zone from constraints on the unconstrained zone of dimension d.
Matrix zone_of(uint32_t d, std::initializer_list<clock_constraint_t> cs)
{
    Matrix m = unconstrained(d);
    EXPECT_TRUE(matrix_constrain_all(m.data(), d, cs.begin(), cs.size()));
    return m;
}

// The point x_k = values[k-1].
Matrix point(std::initializer_list<int32_t> values)
{
    const uint32_t d = static_cast<uint32_t>(values.size()) + 1;
    Matrix m = unconstrained(d);
    uint32_t k = 1;
    for (int32_t v : values)
        EXPECT_TRUE(matrix_constrain_clock_value(m.data(), d, k++, v));
    return m;
}

packed_bound_t at(const Matrix& m, uint32_t d, uint32_t i, uint32_t j) { return m[i * d + j]; }

} // namespace

TEST(Transform, DelayAndPastExamples)
{
    Matrix p = point({3, 3});
    matrix_up(p.data(), 3);
    EXPECT_EQ(p, zone_of(3, {{0, 1, bound_le(-3)}, {1, 2, bound_le_zero}, {2, 1, bound_le_zero}}));

    Matrix s = point({3, 3});
    uint32_t stop2 = 1u << 2;
    matrix_up_stopped(s.data(), 3, &stop2);
    EXPECT_EQ(s, zone_of(3, {{0, 1, bound_le(-3)}, {2, 0, bound_le(3)}, {0, 2, bound_le(-3)}, {2, 1, bound_le_zero}}));

    Matrix q = point({5, 7});
    matrix_down(q.data(), 3);
    EXPECT_EQ(q, zone_of(3, {{1, 0, bound_le(5)}, {2, 1, bound_le(2)}, {1, 2, bound_le(-2)}}));
    Matrix zero_lower = q;
    matrix_down(zero_lower.data(), 3);
    EXPECT_EQ(zero_lower, q);

    // From clock 2 on only: x1 keeps its lower bound, x2 gets the one that
    // x1 - x2 <= -2 implies.
    Matrix f = point({5, 7});
    matrix_down_from(f.data(), 3, 2);
    EXPECT_EQ(at(f, 3, 0, 1), bound_le(-5));
    EXPECT_EQ(at(f, 3, 0, 2), bound_le(-2));

    Matrix r = point({5, 7});
    matrix_down_stopped(r.data(), 3, &stop2);
    EXPECT_EQ(r, zone_of(3, {{1, 0, bound_le(5)}, {2, 0, bound_le(7)}, {0, 2, bound_le(-7)}}));
    EXPECT_EQ(at(r, 3, 2, 1), bound_le(7));
}

TEST(Transform, ResetThenDelayMeasuresElapsedTime)
{
    Matrix m = zone_of(3, {{1, 0, bound_le(4)}, {0, 2, bound_lt(-1)}});
    matrix_reset_clock(m.data(), 3, 2, 0);
    matrix_up(m.data(), 3);
    // x2 now equals the time since the reset, so x1 - x2 keeps x1's old range.
    EXPECT_EQ(at(m, 3, 1, 2), bound_le(4));
    EXPECT_EQ(at(m, 3, 2, 1), bound_le_zero);
    for (int32_t v : {0, 3, 9}) {
        Matrix z = zone_of(3, {{1, 2, bound_lt(2)}});
        matrix_reset_clock(z.data(), 3, 1, v);
        EXPECT_EQ(at(z, 3, 1, 0), 2 * v + 1);
        EXPECT_EQ(at(z, 3, 0, 1), 1 - 2 * v);
    }
}

TEST(Transform, UpdateWithoutOffset)
{
    Matrix z = zone_of(4, {{1, 0, bound_le(4)}, {0, 2, bound_lt(-1)}, {3, 2, bound_le(1)}});
    Matrix same = z;
    matrix_update_clock(same.data(), 4, 2, 2, 0);
    EXPECT_EQ(same, z);
    Matrix upd = z, cpy = z;
    matrix_update_clock(upd.data(), 4, 3, 1, 0);
    matrix_copy_clock(cpy.data(), 4, 3, 1);
    EXPECT_EQ(upd, cpy);
}

// Free and copy against their cell-by-cell definitions, for every clock (or
// pair of clocks) at dimensions beyond the reach of the point oracle.
TEST(Transform, FreeAndCopyWriteExactlyTheirRowAndColumn)
{
    dbm_test::ZoneGen gen(9);
    for (uint32_t d : {2u, 3u, 5u, 8u, 13u}) {
        const Matrix z = gen.closed(d);
        for (uint32_t k = 1; k < d; ++k) {
            Matrix freed = z, expected = z;
            for (uint32_t j = 0; j < d; ++j) {
                if (j == k)
                    continue;
                expected[k * d + j] = bound_infinity;
                expected[j * d + k] = z[j * d];
            }
            matrix_free_clock(freed.data(), d, k);
            EXPECT_EQ(freed, expected) << "d " << d << " free " << k;
            for (uint32_t j = 1; j < d; ++j) {
                Matrix copied = z, want = z;
                if (j != k)
                    for (uint32_t c = 0; c < d; ++c) {
                        if (c == k)
                            continue;
                        want[k * d + c] = z[j * d + c];
                        want[c * d + k] = z[c * d + j];
                    }
                matrix_copy_clock(copied.data(), d, k, j);
                EXPECT_EQ(copied, want) << "d " << d << " copy " << j << " to " << k;
            }
        }
    }
}

TEST(Transform, RelaxColumnKeepsStrictnessThatClosureImplies)
{
    Matrix m = zone_of(2, {{0, 1, bound_le(-2)}, {1, 0, bound_lt(3)}});
    matrix_relax_column(m.data(), 2, 0);
    EXPECT_EQ(at(m, 2, 1, 0), bound_le(3));
    EXPECT_EQ(at(m, 2, 0, 1), bound_le(-2));

    Matrix k = zone_of(3, {{1, 0, bound_lt(3)}, {2, 0, bound_le_zero}, {1, 2, bound_lt(3)}});
    matrix_relax_column(k.data(), 3, 0);
    EXPECT_EQ(at(k, 3, 1, 0), bound_lt(3)) << "the path through x2 is strict";
    EXPECT_EQ(at(k, 3, 2, 0), bound_le_zero);
}

TEST(Transform, StrictUpperBoundOfAPointEmptiesIt)
{
    Matrix m = point({2});
    EXPECT_FALSE(matrix_make_upper_bounds_strict(m.data(), 2));
    EXPECT_EQ(m[0], -1);
    Matrix l = point({2, 4});
    EXPECT_FALSE(matrix_make_lower_bounds_strict(l.data(), 3));
    EXPECT_EQ(l[0], -1);
}

TEST(Transform, ExtrapolationTable)
{
    const int32_t N = no_constant;
    struct Case {
        const char* name;
        Matrix in;
        int kind; // 0 max, 1 max diagonal, 2 lu, 3 lu diagonal
        std::vector<int32_t> a, b;
        Matrix out;
    };
    const Matrix x7_9 = zone_of(2, {{0, 1, bound_le(-7)}, {1, 0, bound_le(9)}});
    const Matrix x3_9 = zone_of(2, {{0, 1, bound_le(-3)}, {1, 0, bound_le(9)}});
    const Matrix above5 = zone_of(2, {{0, 1, bound_lt(-5)}});
    const Matrix from3 = zone_of(2, {{0, 1, bound_le(-3)}});
    const Matrix free1 = unconstrained(2);
    const Case cases[] = {
        {"max: above the constant", x7_9, 0, {0, 5}, {}, above5},
        {"max: lower bound below it", x3_9, 0, {0, 5}, {}, from3},
        {"max: no constant frees the clock", x3_9, 0, {0, N}, {}, free1},
        {"max diagonal", x7_9, 1, {0, 5}, {}, above5},
        {"max diagonal: lower bound below it", x3_9, 1, {0, 5}, {}, from3},
        {"lu: upper constant only", x7_9, 2, {0, 5}, {0, 5}, above5},
        {"lu: no lower constant drops the upper bound", x3_9, 2, {0, N}, {0, 5}, from3},
        {"lu: no upper constant drops the lower bound", x3_9, 2, {0, 10}, {0, N}, zone_of(2, {{1, 0, bound_le(9)}})},
        {"lu diagonal", x7_9, 3, {0, 5}, {0, 5}, above5},
        {"lu diagonal: lower constant below the upper bound", x3_9, 3, {0, 5}, {0, 5}, from3},
    };
    for (const auto& c : cases) {
        Matrix m = c.in;
        switch (c.kind) {
        case 0: matrix_extrapolate_max_bounds(m.data(), 2, c.a.data()); break;
        case 1: matrix_extrapolate_max_bounds_diagonal(m.data(), 2, c.a.data()); break;
        case 2: matrix_extrapolate_lu_bounds(m.data(), 2, c.a.data(), c.b.data()); break;
        default: matrix_extrapolate_lu_bounds_diagonal(m.data(), 2, c.a.data(), c.b.data()); break;
        }
        EXPECT_EQ(m, c.out) << c.name;
    }

    // Two clocks: x1 = 6 and x1 - x2 = 4 are above M[1] = 3 and go; the
    // closure keeps x1 > x2 + 3, so x1 > 5.
    Matrix two = zone_of(3, {{1, 0, bound_le(6)}, {0, 1, bound_le(-6)}, {2, 0, bound_le(2)}, {0, 2, bound_le(-2)}});
    const int32_t m3[] = {0, 3, 3};
    matrix_extrapolate_max_bounds(two.data(), 3, m3);
    EXPECT_EQ(at(two, 3, 0, 1), bound_lt(-5));
    EXPECT_EQ(at(two, 3, 1, 0), INF);
    EXPECT_EQ(at(two, 3, 1, 2), INF);
    EXPECT_EQ(at(two, 3, 2, 0), bound_le(2));
    EXPECT_TRUE(matrix_is_valid(two.data(), 3));
}

// Two clocks, 4 <= x1 <= 7, 1 <= x2 <= 2, 3 <= x1 - x2 <= 5: the four
// extrapolations give four different zones.
TEST(Transform, ExtrapolationTableTwoClocks)
{
    const int32_t N = no_constant;
    const Matrix z = {1, bound_le(-4), bound_le(-1), bound_le(7), 1, bound_le(5), bound_le(2), bound_le(-3), 1};
    ASSERT_TRUE(matrix_is_valid(z.data(), 3));
    struct Case {
        const char* name;
        int kind; // 0 max, 1 max diagonal, 2 lu, 3 lu diagonal
        std::vector<int32_t> a, b;
        Matrix out;
    };
    const Case cases[] = {
        // x1 > 3 and x1 - x2 > 3 go; the closure brings x1 >= 4 back.
        {"max", 0, {0, 3, 5}, {}, {1, bound_le(-4), bound_le(-1), INF, 1, INF, bound_le(2), bound_le(-3), 1}},
        // The diagonal form also drops x2 - x1 <= -3, so x1 > 3 stays and the
        // closure gives x2 - x1 < -1 from x2 <= 2.
        {"max diagonal", 1, {0, 3, 5}, {}, {1, bound_lt(-3), bound_le(-1), INF, 1, INF, bound_le(2), bound_lt(-1), 1}},
        // x2 <= 2 is above L[2] = 1 and goes as well.
        {"lu", 2, {0, 3, 1}, {0, 3, 5}, {1, bound_le(-4), bound_le(-1), INF, 1, INF, INF, bound_le(-3), 1}},
        {"lu diagonal", 3, {0, 3, 1}, {0, 3, 5}, {1, bound_lt(-3), bound_le(-1), INF, 1, INF, INF, INF, 1}},
        // x1 without a constant: free, and x2 - x1 bounded by x2's upper bound.
        {"max, no constant", 0, {0, N, 5}, {}, {1, 1, bound_le(-1), INF, 1, INF, bound_le(2), bound_le(2), 1}},
    };
    for (const auto& c : cases) {
        Matrix m = z;
        switch (c.kind) {
        case 0: matrix_extrapolate_max_bounds(m.data(), 3, c.a.data()); break;
        case 1: matrix_extrapolate_max_bounds_diagonal(m.data(), 3, c.a.data()); break;
        case 2: matrix_extrapolate_lu_bounds(m.data(), 3, c.a.data(), c.b.data()); break;
        default: matrix_extrapolate_lu_bounds_diagonal(m.data(), 3, c.a.data(), c.b.data()); break;
        }
        EXPECT_EQ(m, c.out) << c.name;
    }
}

TEST(Transform, PointTests)
{
    const Matrix le3 = zone_of(2, {{1, 0, bound_le(3)}});
    const Matrix lt3 = zone_of(2, {{1, 0, bound_lt(3)}});
    const double above[] = {0, 3 + 1e-15}, below[] = {0, 3 - 1e-15}, clear[] = {0, 2.9};
    EXPECT_TRUE(matrix_contains_real_point(above, le3.data(), 2));
    EXPECT_FALSE(matrix_contains_real_point(below, lt3.data(), 2));
    EXPECT_TRUE(matrix_contains_real_point(clear, lt3.data(), 2));

    // The tolerance on both sides of a bound: a point may pass a non-strict
    // bound by less than 1e-14 and must stay more than 1e-14 inside a strict
    // one, for upper and for lower bounds alike.
    const Matrix ge2 = zone_of(2, {{0, 1, bound_le(-2)}});
    const Matrix gt2 = zone_of(2, {{0, 1, bound_lt(-2)}});
    const struct {
        const Matrix& zone;
        double x;
        bool inside;
    } edges[] = {
        {le3, 3 + 1e-13, false}, {lt3, 3 - 1e-13, true},  {lt3, 3, false},         {le3, 3, true},
        {ge2, 2 - 1e-15, true},  {ge2, 2 - 1e-13, false}, {gt2, 2 + 1e-15, false}, {gt2, 2 + 1e-13, true},
    };
    for (const auto& e : edges) {
        const double q[] = {0, e.x};
        EXPECT_EQ(matrix_contains_real_point(q, e.zone.data(), 2), e.inside) << e.x;
    }

    // x1 - x2 <= -2 with x1 = 1, x2 = 3: the difference is negative, which
    // unsigned arithmetic would turn into a huge value.
    const Matrix diff = zone_of(3, {{1, 2, bound_le(-2)}});
    const uint32_t v[] = {0, 1, 3}, w[] = {0, 2, 3}, big[] = {0, 4000000000u, 4000000002u};
    EXPECT_TRUE(matrix_contains_int_point(v, diff.data(), 3));
    EXPECT_FALSE(matrix_contains_int_point(w, diff.data(), 3));
    EXPECT_TRUE(matrix_contains_int_point(big, diff.data(), 3));
    const Matrix le5 = zone_of(3, {{1, 0, bound_le(5)}});
    EXPECT_FALSE(matrix_contains_int_point(big, le5.data(), 3));
}

TEST(Transform, CopyIntoOtherClocks)
{
    const Matrix x2_4 = zone_of(2, {{0, 1, bound_le(-2)}, {1, 0, bound_le(4)}});
    const uint32_t table[] = {0, new_clock, 1};
    Matrix out(9, 12345);
    matrix_resize_by_table(out.data(), x2_4.data(), 3, 2, table);
    EXPECT_EQ(out, (Matrix{1, 1, bound_le(-2), INF, 1, INF, bound_le(4), bound_le(4), 1}));
    EXPECT_TRUE(matrix_is_valid(out.data(), 3));

    const uint32_t old_bits = 0b1011, new_bits = 0b0111;
    uint32_t positions[32], index[32];
    std::fill(std::begin(positions), std::end(positions), 99u);
    ASSERT_EQ(matrix_build_resize_table(&old_bits, &new_bits, 1, positions, index), 3u);
    EXPECT_EQ(index[0], 0u);
    EXPECT_EQ(index[1], 1u);
    EXPECT_EQ(index[2], new_clock);
    EXPECT_EQ(positions[0], 0u);
    EXPECT_EQ(positions[1], 1u);
    EXPECT_EQ(positions[2], 2u);
    EXPECT_EQ(positions[3], 99u);
}

TEST(Transform, BoundRemovalExamples)
{
    Matrix m = zone_of(3, {{1, 0, bound_le(4)}, {0, 1, bound_le(-1)}, {2, 1, bound_lt(2)}});
    EXPECT_NE(matrix_find_lower_bound(m.data(), 3), 0u);
    Matrix all_lower = m;
    matrix_remove_all_lower_bounds(all_lower.data(), 3);
    EXPECT_EQ(matrix_find_lower_bound(all_lower.data(), 3), 0u);
    EXPECT_TRUE(matrix_is_valid(all_lower.data(), 3));

    Matrix all_upper = m;
    matrix_remove_all_upper_bounds(all_upper.data(), 3);
    EXPECT_TRUE(matrix_has_no_upper_bounds(all_upper.data(), 3));
    EXPECT_FALSE(matrix_has_no_upper_bounds(m.data(), 3));
    EXPECT_EQ(all_upper[1], m[1]);
    EXPECT_TRUE(matrix_is_valid(all_upper.data(), 3));
}

// ---- Properties against the point-set oracle -----------------------------

namespace {

Valuation swapped(Valuation v, uint32_t a, uint32_t b)
{
    std::swap(v.num[a], v.num[b]);
    return v;
}

} // namespace

class TransformOracle : public ::testing::TestWithParam<uint32_t> {
protected:
    uint32_t d() const { return GetParam(); }
    Grid grid() const { return Grid::exact(d(), d() == 4 ? 9 : 10); }
    int32_t max_const() const { return d() == 2 ? 8 : 3; }
    int trials() const { return d() == 4 ? 15 : 120; }
    uint32_t any_clock(ZoneGen& g) const { return static_cast<uint32_t>(g.uniform(1, static_cast<int32_t>(d()) - 1)); }

    // Checks that op turns random zones into exactly the points of expected(z).
    template <typename Op, typename Expected>
    void check(const char* what, uint32_t seed, Op op, Expected expected)
    {
        ZoneGen gen(seed * 7 + d(), max_const());
        const Grid g = grid();
        for (int t = 0; t < trials(); ++t) {
            const Matrix z = gen.closed(d());
            Matrix m = z;
            const Predicate want = op(m, gen, expected);
            EXPECT_TRUE(matrix_is_closed(m.data(), d())) << what << " trial " << t;
            const PointSet got = PointSet::of_zone(g, m.data()), exp = PointSet::of(g, want);
            ASSERT_EQ(got, exp) << what << " trial " << t << ": " << got.diff(exp);
        }
    }
};

// Grid points are at most 10 and the random zones' lower bounds at most
// (d - 1) * C <= 9 above any clock, so the past never needs a longer delay.
constexpr int64_t past_horizon = 20;

TEST_P(TransformOracle, TimeOperations)
{
    check(
        "up", 1,
        [&](Matrix& m, ZoneGen&, auto) {
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_up(m.data(), d());
            return dbm_test::delayed(z);
        },
        0);

    check(
        "down", 3,
        [&](Matrix& m, ZoneGen&, auto) {
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_down(m.data(), d());
            return dbm_test::past(z, 0, past_horizon);
        },
        0);

    // Removing the upper bounds of one clock lets that clock alone grow;
    // removing its lower bounds lets it alone go back towards 0.
    check(
        "remove upper bounds", 5,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t k = any_clock(g);
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_remove_upper_bounds(m.data(), d(), k);
            return dbm_test::delayed(z, ~(1u << k));
        },
        0);
    check(
        "remove lower bounds", 6,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t k = any_clock(g);
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_remove_lower_bounds(m.data(), d(), k);
            return dbm_test::past(z, ~(1u << k), past_horizon);
        },
        0);
}

// With stopped clocks, the delay or past of a zone is a zone when at most
// one clock runs or none is stopped; otherwise (two running clocks and a
// stopped one) it can need a constraint over three clocks, and the matrix
// operations give a zone that contains it. In every case that zone is the
// input without the bounds that time moves, closed.
TEST_P(TransformOracle, TimeWithStoppedClocks)
{
    ZoneGen gen(90 + d(), max_const());
    const Grid g = grid();
    const uint32_t clocks_mask = (1u << d()) - 2;
    for (int t = 0; t < trials(); ++t) {
        const Matrix z = gen.closed(d());
        const uint32_t s = static_cast<uint32_t>(gen.uniform(0, (1 << d()) - 1)) & clocks_mask;
        const int running = __builtin_popcount(clocks_mask & ~s);
        const bool exact = running <= 1 || s == 0;
        const Predicate pz = dbm_test::zone(z.data(), d());
        for (bool forward : {true, false}) {
            Matrix m = z;
            forward ? matrix_up_stopped(m.data(), d(), &s) : matrix_down_stopped(m.data(), d(), &s);
            EXPECT_TRUE(matrix_is_valid(m.data(), d())) << "trial " << t;
            const PointSet got = PointSet::of_zone(g, m.data());
            const PointSet want =
                PointSet::of(g, forward ? dbm_test::delayed(pz, s) : dbm_test::past(pz, s, past_horizon));
            if (exact) {
                ASSERT_EQ(got, want) << (forward ? "up" : "down") << " stopped " << s << " trial " << t << ": "
                                     << got.diff(want);
            } else {
                ASSERT_TRUE(want.subset_of(got)) << (forward ? "up" : "down") << " stopped " << s << " trial " << t;
            }
            // In every case the result is exactly the zone without the bounds that
            // time moves: delay drops x_a - x_b when a runs and b is stopped (or is
            // the reference clock), past drops them when a is stopped and b runs.
            Matrix kept_cells = z;
            for (uint32_t a = 0; a < d(); ++a)
                for (uint32_t b = 0; b < d(); ++b) {
                    const int64_t ra = dbm_test::rate(s | 1u, a), rb = dbm_test::rate(s | 1u, b);
                    if (forward ? ra > rb : ra < rb)
                        kept_cells[a * d() + b] = INF;
                }
            const PointSet kept = PointSet::of_zone(g, kept_cells.data());
            ASSERT_EQ(got, kept) << (forward ? "up" : "down") << " stopped " << s << " trial " << t << ": "
                                 << got.diff(kept);
        }
    }
}

TEST_P(TransformOracle, ClockOperations)
{
    check(
        "reset", 11,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t k = any_clock(g);
            const int32_t v = g.uniform(0, 4);
            const Predicate forgot = dbm_test::exists_clock(dbm_test::zone(m.data(), d()), k);
            matrix_reset_clock(m.data(), d(), k, v);
            return Predicate([=](const Valuation& q) { return q.num[k] == v * q.denom && forgot(q); });
        },
        0);
    check(
        "free", 12,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t k = any_clock(g);
            const Predicate forgot = dbm_test::exists_clock(dbm_test::zone(m.data(), d()), k);
            matrix_free_clock(m.data(), d(), k);
            return forgot;
        },
        0);
    check(
        "copy and update", 13,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t i = any_clock(g), j = any_clock(g);
            const int32_t v = i == j ? 0 : g.uniform(0, 3);
            const Predicate z = dbm_test::zone(m.data(), d());
            const Predicate forgot = dbm_test::exists_clock(z, i);
            matrix_update_clock(m.data(), d(), i, j, v);
            if (i == j)
                return z;
            return Predicate([=](const Valuation& q) { return q.num[i] == q.num[j] + v * q.denom && forgot(q); });
        },
        0);
    check(
        "shift", 14,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t k = any_clock(g);
            const int32_t v = g.uniform(-3, 3);
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_shift_clock(m.data(), d(), k, v);
            return Predicate([=](Valuation q) {
                q.num[k] -= v * q.denom;
                return z(q);
            });
        },
        0);
    check(
        "swap", 15,
        [&](Matrix& m, ZoneGen& g, auto) {
            const uint32_t a = any_clock(g), b = any_clock(g);
            const Predicate z = dbm_test::zone(m.data(), d());
            matrix_swap_clocks(m.data(), d(), a, b);
            return Predicate([=](const Valuation& q) { return z(swapped(q, a, b)); });
        },
        0);
}

TEST_P(TransformOracle, StrictnessOperations)
{
    ZoneGen gen(40 + d(), max_const());
    const Grid g = grid();
    for (int t = 0; t < trials(); ++t) {
        const Matrix z = gen.closed(d());
        for (bool lower : {true, false}) {
            // Expected: the zone intersected with the strict form of each bound.
            Matrix bounds = unconstrained(d());
            for (uint32_t j = 1; j < d(); ++j) {
                if (lower) {
                    bounds[j] = bound_strict(z[j]);
                } else if (bound_is_finite(z[j * d()])) {
                    bounds[j * d()] = bound_strict(z[j * d()]);
                }
            }
            const PointSet exp = PointSet::of_zone(g, z.data()) & PointSet::of_zone(g, bounds.data());
            Matrix m = z;
            const bool ok =
                lower ? matrix_make_lower_bounds_strict(m.data(), d()) : matrix_make_upper_bounds_strict(m.data(), d());
            ASSERT_EQ(ok, !exp.empty()) << "trial " << t;
            if (ok) {
                EXPECT_TRUE(matrix_is_valid(m.data(), d()));
                EXPECT_EQ(PointSet::of_zone(g, m.data()), exp) << "trial " << t;
            }
        }
        // Relaxing a row or column equals closing the matrix with that row or
        // column made non-strict.
        for (uint32_t k = 0; k < d(); ++k) {
            for (bool row : {true, false}) {
                Matrix expected = z;
                for (uint32_t x = 0; x < d(); ++x) {
                    auto& c = row ? expected[k * d() + x] : expected[x * d() + k];
                    c = bound_weak_or_infinity(c);
                }
                ASSERT_TRUE(matrix_close(expected.data(), d()));
                Matrix m = z;
                row ? matrix_relax_row(m.data(), d(), k) : matrix_relax_column(m.data(), d(), k);
                EXPECT_EQ(m, expected) << (row ? "row " : "column ") << k << " trial " << t;
            }
        }
        Matrix all = z, expected = z;
        for (auto& c : expected)
            c = bound_weak_or_infinity(c);
        matrix_relax_all(all.data(), d());
        EXPECT_EQ(all, expected);
        EXPECT_TRUE(matrix_is_closed(all.data(), d()));
    }
}

TEST_P(TransformOracle, ExtrapolationsContainTheirInput)
{
    ZoneGen gen(60 + d(), max_const());
    for (int t = 0; t < 4 * trials(); ++t) {
        const Matrix z = gen.closed(d());
        std::vector<int32_t> L(d()), U(d());
        for (uint32_t k = 0; k < d(); ++k) {
            L[k] = gen.coin(15) ? no_constant : gen.uniform(0, max_const());
            U[k] = gen.coin(15) ? no_constant : gen.uniform(0, max_const());
        }
        L[0] = U[0] = 0;
        std::vector<int32_t> M(d());
        for (uint32_t k = 0; k < d(); ++k)
            M[k] = std::max(L[k], U[k]);
        for (int kind = 0; kind < 4; ++kind) {
            Matrix m = z;
            switch (kind) {
            case 0: matrix_extrapolate_max_bounds(m.data(), d(), M.data()); break;
            case 1: matrix_extrapolate_max_bounds_diagonal(m.data(), d(), M.data()); break;
            case 2: matrix_extrapolate_lu_bounds(m.data(), d(), L.data(), U.data()); break;
            default: matrix_extrapolate_lu_bounds_diagonal(m.data(), d(), L.data(), U.data()); break;
            }
            EXPECT_TRUE(matrix_is_subset_eq(z.data(), m.data(), d())) << "kind " << kind << " trial " << t;
            EXPECT_TRUE(matrix_is_valid(m.data(), d())) << "kind " << kind << " trial " << t;
            // Extrapolating again with the same constants changes nothing.
            Matrix again = m;
            switch (kind) {
            case 0: matrix_extrapolate_max_bounds(again.data(), d(), M.data()); break;
            case 1: matrix_extrapolate_max_bounds_diagonal(again.data(), d(), M.data()); break;
            case 2: matrix_extrapolate_lu_bounds(again.data(), d(), L.data(), U.data()); break;
            default: matrix_extrapolate_lu_bounds_diagonal(again.data(), d(), L.data(), U.data()); break;
            }
            EXPECT_EQ(again, m) << "kind " << kind << " trial " << t;
        }
    }
}

TEST_P(TransformOracle, PointTestsAgreeWithTheOracle)
{
    ZoneGen gen(70 + d(), max_const());
    const Grid g = grid();
    for (int t = 0; t < trials() / 4 + 1; ++t) {
        const Matrix z = gen.closed(d());
        for (size_t k = 0; k < g.size(); k += 7) {
            const Valuation q = g.at(k);
            double real[4];
            for (uint32_t c = 0; c < d(); ++c)
                real[c] = double(q.num[c]) / double(q.denom);
            EXPECT_EQ(matrix_contains_real_point(real, z.data(), d()), dbm_test::zone_contains(z.data(), d(), q));
            if (q.num[1] % q.denom == 0) {
                uint32_t ints[4] = {0, 0, 0, 0};
                bool integral = true;
                for (uint32_t c = 1; c < d(); ++c) {
                    integral = integral && q.num[c] % q.denom == 0;
                    ints[c] = static_cast<uint32_t>(q.num[c] / q.denom);
                }
                if (integral) {
                    EXPECT_EQ(matrix_contains_int_point(ints, z.data(), d()),
                              dbm_test::zone_contains(z.data(), d(), q));
                }
            }
        }
    }
}

TEST_P(TransformOracle, ResizingProjectsAndAddsFreeClocks)
{
    ZoneGen gen(80 + d(), max_const());
    for (int t = 0; t < trials(); ++t) {
        const Matrix z = gen.closed(d());
        const Predicate pz = dbm_test::zone(z.data(), d());
        // Keep a random subset of the real clocks and add one new clock.
        const uint32_t keep = static_cast<uint32_t>(gen.uniform(0, (1 << d()) - 1)) | 1u;
        uint32_t old_bits = (1u << d()) - 1, new_bits = keep | (1u << d());
        if (__builtin_popcount(new_bits) > 4)
            continue;
        uint32_t positions[32], table[32];
        const uint32_t nd = matrix_build_resize_table(&old_bits, &new_bits, 1, positions, table);
        Matrix out(nd * nd);
        ASSERT_EQ(matrix_resize_by_bits(z.data(), out.data(), d(), &old_bits, &new_bits, 1, positions), nd);
        EXPECT_TRUE(matrix_is_valid(out.data(), nd));
        // A point of the new zone: its kept clocks extend to a point of z with
        // some values for the dropped clocks; the new clock is free.
        const uint32_t dim = d();
        Predicate expected = [=](const Valuation& q) {
            Valuation w;
            w.dim = dim;
            w.denom = q.denom;
            for (uint32_t c = 1; c < dim; ++c)
                if ((keep >> c) & 1u)
                    w.num[c] = q.num[positions[c]];
            Predicate p = pz;
            for (uint32_t c = 1; c < dim; ++c)
                if (!((keep >> c) & 1u))
                    p = dbm_test::exists_clock(p, c, 12);
            return p(w);
        };
        const Grid ng = Grid::exact(nd, 6);
        EXPECT_EQ(PointSet::of_zone(ng, out.data()), PointSet::of(ng, expected)) << "trial " << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, TransformOracle, ::testing::Values(2u, 3u, 4u),
                         [](const auto& info) { return std::to_string(info.param - 1) + "clocks"; });

namespace {

// The diagonal LU extrapolation as it is defined: every loosened cell set,
// then the whole matrix closed again.
void lu_diagonal_by_definition(Matrix& m, uint32_t d, const std::vector<int32_t>& L, const std::vector<int32_t>& U)
{
    const Matrix z = m;
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            if (j == i)
                continue;
            const bool rowAbove = bound_value(z[i]) < -L[i];
            const bool cellAbove = bound_value(z[i * d + j]) > L[i];
            const bool columnAbove = bound_value(z[j]) < -U[j];
            if (rowAbove || cellAbove || columnAbove)
                m[i * d + j] = INF;
        }
    for (uint32_t j = 1; j < d; ++j)
        if (bound_value(z[j]) < -U[j])
            m[j] = U[j] >= 0 ? bound_lt(-U[j]) : bound_le_zero;
    ASSERT_TRUE(matrix_close(m.data(), d));
}

} // namespace

// The extrapolation closes only what it loosened; the result must be the
// full closure of the loosened matrix (for the maximal-constant diagonal
// extrapolation too, which is the LU one with both constants the same), for zones whose rows fall into every
// mix of the kinds (whole rows, single cells, whole columns), in every form
// of the pass: one cell at a time, and four or eight cells to a vector (a
// last vector overlapping the one before whenever d is no multiple of the
// width, up to 64 clocks).
TEST(ExtrapolationLUDiagonal, EqualsTheClosureOfTheLoosenedMatrix)
{
    ZoneGen gen(4101, 6);
    constexpr uint32_t wide[] = {33, 63, 64, 65};
    for (int t = 0; t < 6000; ++t) {
        const uint32_t d = t % 100 == 99 ? wide[(t / 100) % 4] : static_cast<uint32_t>(gen.uniform(2, 20));
        const Matrix z = gen.closed(d);
        std::vector<int32_t> L(d), U(d);
        for (uint32_t k = 1; k < d; ++k) {
            L[k] = gen.coin(25) ? no_constant : gen.uniform(0, 6);
            U[k] = gen.coin(25) ? no_constant : gen.uniform(0, 6);
        }
        Matrix expected = z;
        lu_diagonal_by_definition(expected, d, L, U);
        Matrix m = z;
        matrix_extrapolate_lu_bounds_diagonal(m.data(), d, L.data(), U.data());
        ASSERT_EQ(m, expected) << "trial " << t << " d " << d;
        // One constant per clock: the lower and the upper constant at once.
        std::vector<int32_t> M(d);
        for (uint32_t k = 1; k < d; ++k)
            M[k] = std::max(L[k], U[k]);
        Matrix byMax = z;
        lu_diagonal_by_definition(byMax, d, M, M);
        m = z;
        matrix_extrapolate_max_bounds_diagonal(m.data(), d, M.data());
        ASSERT_EQ(m, byMax) << "max bounds, trial " << t << " d " << d;
        for (const detail::lu_form form : {detail::lu_form::cells, detail::lu_form::sse2, detail::lu_form::avx2}) {
            if (!detail::lu_form_available(form))
                continue;
            m = z;
            detail::matrix_extrapolate_lu_bounds_diagonal_as(form, m.data(), d, L.data(), U.data());
            ASSERT_EQ(m, expected) << "trial " << t << " d " << d << ", form " << static_cast<int>(form);
        }
    }
}

// The closure through the clocks with constants, of closed zones with bounds
// raised (as an extrapolation leaves them), against the plain closure
// through those pivots cell by cell: zones of the small vector form (up to 8
// clocks), of the eight-lane one (up to 32) and beyond.
TEST(CloseUsedClocks, EqualsTheClosureThroughThoseClocks)
{
    ZoneGen gen(4147, 9);
    for (int t = 0; t < 3000; ++t) {
        const uint32_t d = static_cast<uint32_t>(t % 100 == 99 ? gen.uniform(33, 40) : gen.uniform(1, 20));
        Matrix m = gen.closed(d);
        for (uint32_t i = 0; i < d; ++i)
            for (uint32_t j = 0; j < d; ++j)
                if (i != j && m[i * d + j] < INF && gen.coin(30))
                    m[i * d + j] = gen.coin(60) ? INF : m[i * d + j] + 2 * gen.uniform(1, 5);
        std::vector<int32_t> L(d, no_constant), U(d, no_constant);
        for (uint32_t k = 0; k < d; ++k) {
            if (gen.coin(70))
                L[k] = gen.uniform(0, 9);
            if (gen.coin(30))
                U[k] = gen.uniform(0, 9);
        }
        Matrix expected = m;
        for (uint32_t k = 0; k < d; ++k) {
            if (L[k] == no_constant && U[k] == no_constant)
                continue;
            for (uint32_t i = 0; i < d; ++i)
                for (uint32_t j = 0; j < d; ++j)
                    expected[i * d + j] =
                        std::min(expected[i * d + j], bound_add_inf(expected[i * d + k], expected[k * d + j]));
        }
        matrix_close_used_clocks(m.data(), d, L.data(), U.data());
        ASSERT_EQ(m, expected) << "trial " << t << " d " << d;
    }
}
