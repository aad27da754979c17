// The kernels that zones of 3 to 8 clocks run a row to a vector, against
// their cell-by-cell meaning: the pair comparison of the convex-hull merge,
// the intersection and the quick disjointness test. Zones that meet, nest,
// share facets or are apart, and raw cells at the ends of the bound range,
// where a 32-bit sum of two cells wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "dbm/detail/merge_compare.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"

namespace {

using dbm::detail::hull_comparison;
using dbm_test::Matrix;

void expectSame(const Matrix& q, const Matrix& e, uint32_t d)
{
    const hull_comparison fast = dbm::detail::compare_for_hull(q.data(), e.data(), d);
    const hull_comparison plain = dbm::detail::compare_for_hull_plain(q.data(), e.data(), d);
    ASSERT_EQ(fast.separated, plain.separated) << "d=" << d;
    if (plain.separated)
        return;
    EXPECT_EQ(fast.qInE, plain.qInE) << "d=" << d;
    EXPECT_EQ(fast.eInQ, plain.eInQ) << "d=" << d;
    EXPECT_EQ(fast.facets, plain.facets) << "d=" << d;
}

TEST(VectorKernels, HullComparisonAgreesWithCells)
{
    dbm_test::ZoneGen gen(71);
    int separated = 0, nested = 0, facets = 0;
    for (uint32_t d = 1; d <= 10; ++d)
        for (int round = 0; round < 3000; ++round) {
            const Matrix q = gen.closed(d);
            Matrix e = gen.coin(40) ? q : gen.closed(d);
            if (e == q && d >= 2) {
                // A neighbour: the same zone with one cell moved.
                const auto i = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
                dbm::packed_bound_t& c = e[i * d];
                if (dbm::bound_is_finite(c))
                    c += 2 * gen.uniform(-1, 2);
            }
            expectSame(q, e, d);
            const hull_comparison c = dbm::detail::compare_for_hull_plain(q.data(), e.data(), d);
            separated += c.separated ? 1 : 0;
            nested += !c.separated && (c.qInE || c.eInQ) ? 1 : 0;
            facets += !c.separated && c.facets > 0 ? 1 : 0;
        }
    // The cases above reach every branch of the comparison.
    EXPECT_GT(separated, 1000);
    EXPECT_GT(nested, 1000);
    EXPECT_GT(facets, 1000);
}

TEST(VectorKernels, HullComparisonAtTheEndsOfTheRange)
{
    dbm_test::ZoneGen gen(72);
    const dbm::packed_bound_t ends[] = {dbm::bound_infinity,      dbm::bound_infinity - 1, dbm::bound_minus_infinity,
                                        dbm::bound_minus_infinity + 1, 0, 1, -1, 2, 1 << 30, -(1 << 30)};
    for (uint32_t d = 3; d <= 8; ++d)
        for (int round = 0; round < 5000; ++round) {
            Matrix q = gen.raw(d), e = gen.raw(d);
            for (Matrix* m : {&q, &e})
                for (auto& c : *m)
                    if (gen.coin(30))
                        c = ends[gen.uniform(0, static_cast<int32_t>(std::size(ends)) - 1)];
            expectSame(q, e, d);
        }
}

// The scan's meaning: some pair of opposite cells, one of them finite,
// leaves no room between them.
bool pairApart(const Matrix& a, const Matrix& b, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t k = 0; k < i; ++k) {
            const dbm::packed_bound_t aik = a[i * d + k], bik = b[i * d + k];
            if (aik < dbm::bound_infinity && int64_t{b[k * d + i]} <= 1 - int64_t{aik})
                return true;
            if (bik < dbm::bound_infinity && int64_t{a[k * d + i]} <= 1 - int64_t{bik})
                return true;
        }
    return false;
}

TEST(VectorKernels, IntersectionIsTheClosedCellMinimum)
{
    dbm_test::ZoneGen gen(73);
    int empty = 0, one = 0;
    for (uint32_t d = 2; d <= 10; ++d)
        for (int round = 0; round < 3000; ++round) {
            const Matrix a = gen.closed(d);
            Matrix b = gen.closed(d);
            if (gen.coin(30)) {
                // One cell lowered: the closure through one pair.
                b = a;
                const auto c = gen.constraint(d);
                if (!dbm::matrix_constrain(b.data(), d, c.i, c.j, c.bound))
                    b = gen.closed(d);
            }
            Matrix expected = a;
            for (size_t k = 0; k < expected.size(); ++k)
                expected[k] = std::min(expected[k], b[k]);
            const bool meets = dbm::matrix_close(expected.data(), d);
            Matrix got = a;
            ASSERT_EQ(dbm::matrix_intersect(got.data(), b.data(), d), meets) << "d=" << d;
            if (meets) {
                EXPECT_EQ(got, expected) << "d=" << d;
            } else {
                ++empty;
            }
            // The quick test never calls meeting zones apart.
            EXPECT_EQ(dbm::matrix_have_intersection(a.data(), b.data(), d), !pairApart(a, b, d)) << "d=" << d;
            if (pairApart(a, b, d)) {
                EXPECT_FALSE(meets);
            }
            one += a != b && meets ? 1 : 0;
        }
    EXPECT_GT(empty, 1000);
    EXPECT_GT(one, 1000);
}

TEST(VectorKernels, QuickDisjointnessAtTheEndsOfTheRange)
{
    dbm_test::ZoneGen gen(74);
    const dbm::packed_bound_t ends[] = {dbm::bound_infinity, dbm::bound_infinity - 1, dbm::bound_minus_infinity,
                                        dbm::bound_minus_infinity + 1, 0, 1, -1, 2};
    for (uint32_t d = 3; d <= 8; ++d)
        for (int round = 0; round < 5000; ++round) {
            Matrix a = gen.raw(d), b = gen.raw(d);
            for (Matrix* m : {&a, &b})
                for (auto& c : *m)
                    if (gen.coin(20))
                        c = ends[gen.uniform(0, static_cast<int32_t>(std::size(ends)) - 1)];
            EXPECT_EQ(dbm::matrix_have_intersection(a.data(), b.data(), d), !pairApart(a, b, d)) << "d=" << d;
        }
}

TEST(VectorKernels, PairClosureIsTheClosure)
{
    dbm_test::ZoneGen gen(75);
    int lowered = 0;
    for (uint32_t d = 3; d <= 10; ++d)
        for (int round = 0; round < 3000; ++round) {
            const Matrix a = gen.closed(d);
            const auto c = gen.constraint(d);
            const dbm::packed_bound_t now = a[c.i * d + c.j];
            // A lowered cell that leaves the zone non-empty, as the pair closure needs.
            if (c.bound >= now || a[c.j * d + c.i] <= dbm::bound_complement(c.bound))
                continue;
            Matrix got = a;
            got[c.i * d + c.j] = c.bound;
            Matrix expected = got;
            ASSERT_TRUE(dbm::matrix_close(expected.data(), d));
            dbm::matrix_close_pair(got.data(), d, c.i, c.j);
            EXPECT_EQ(got, expected) << "d=" << d;
            ++lowered;
        }
    EXPECT_GT(lowered, 5000);
}

// One relaxation pass through clock k, row by row, stopping at the first
// row other than k whose diagonal cell is below <= 0 after its turn.
bool pivotPass(Matrix& m, uint32_t d, uint32_t k)
{
    for (uint32_t r = 0; r < d; ++r) {
        if (r == k)
            continue;
        const dbm::packed_bound_t rk = m[r * d + k];
        for (uint32_t c = 0; c < d && rk < dbm::bound_infinity; ++c)
            if (m[k * d + c] < dbm::bound_infinity)
                m[r * d + c] = std::min(m[r * d + c], dbm::bound_add(rk, m[k * d + c]));
        if (m[r * d + r] < dbm::bound_le_zero) {
            m[0] = -1;
            return false;
        }
    }
    return true;
}

TEST(VectorKernels, PivotPassOnRawCells)
{
    dbm_test::ZoneGen gen(76);
    const dbm::packed_bound_t ends[] = {dbm::bound_infinity, dbm::bound_infinity - 1, dbm::bound_minus_infinity,
                                        dbm::bound_minus_infinity + 1, 1 << 30, -(1 << 30)};
    int failed = 0;
    for (uint32_t d = 2; d <= 9; ++d)
        for (int round = 0; round < 3000; ++round) {
            Matrix m = gen.raw(d, 30);
            for (auto& c : m)
                if (gen.coin(5))
                    c = ends[gen.uniform(0, static_cast<int32_t>(std::size(ends)) - 1)];
            const auto k = static_cast<uint32_t>(gen.uniform(0, static_cast<int32_t>(d) - 1));
            Matrix expected = m;
            const bool ok = pivotPass(expected, d, k);
            ASSERT_EQ(dbm::matrix_close_pivot(m.data(), d, k), ok) << "d=" << d;
            EXPECT_EQ(m, expected) << "d=" << d;
            failed += ok ? 0 : 1;
        }
    EXPECT_GT(failed, 500);
}

TEST(VectorKernels, ClosureThroughMarkedPivotsIsTheirPasses)
{
    // The passes of the marked pivots in order give the closure's matrix
    // when it is non-empty; a closure that finds it empty agrees. A lone
    // pivot leaves its own row unchecked.
    dbm_test::ZoneGen gen(77);
    const dbm::packed_bound_t ends[] = {dbm::bound_infinity - 1, dbm::bound_minus_infinity,
                                        dbm::bound_minus_infinity + 1, 1 << 29, -(1 << 29)};
    int empty = 0, full = 0;
    for (uint32_t d = 3; d <= 8; ++d)
        for (int round = 0; round < 4000; ++round) {
            Matrix m = gen.raw(d, 30);
            for (auto& c : m)
                if (gen.coin(3))
                    c = ends[gen.uniform(0, static_cast<int32_t>(std::size(ends)) - 1)];
            const uint32_t pivots = gen.coin(50) ? (1u << d) - 1 : static_cast<uint32_t>(gen.uniform(0, (1 << d) - 1));
            Matrix expected = m;
            bool ok = true;
            for (uint32_t k = 0; k < d && ok; ++k)
                if ((pivots >> k) & 1)
                    ok = pivotPass(expected, d, k);
            if (ok && (pivots & (pivots - 1)) != 0)
                for (uint32_t r = 0; r < d; ++r)
                    ok = ok && expected[r * d + r] >= dbm::bound_le_zero;
            const uint32_t touched[1] = {pivots};
            Matrix got = m;
            ASSERT_EQ(dbm::matrix_close_touched(got.data(), d, touched), ok) << "d=" << d;
            if (ok) {
                EXPECT_EQ(got, expected) << "d=" << d;
            } else {
                ++empty;
            }
            full += ok && pivots == (1u << d) - 1 ? 1 : 0;
        }
    EXPECT_GT(empty, 1000);
    EXPECT_GT(full, 500);
}

} // namespace
