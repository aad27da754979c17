// The zone operations of one successor step (clock guards, resets) against
// their plain computation, on zones shaped like those of a search: closed,
// many clocks free (row infinite but for the diagonal, column equal to
// column 0), often delayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "dbm/detail/row_relax.h"
#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "dbm/guarded_words.h"
#include "dbm/random_zones.h"
#include "dbm/shared_dbm.h"
#include "dbm/transform.h"
#include "dbm/zone_block.h"

using namespace dbm;
using dbm_test::Matrix;
using dbm_test::ZoneGen;

namespace {

/// A closed zone of dimension d in which most clocks are free; half of them
/// delayed.
Matrix search_zone(ZoneGen& gen, uint32_t d)
{
    Matrix m = gen.closed(d);
    for (uint32_t k = 1; k < d; ++k)
        if (gen.coin(60))
            matrix_free_clock(m.data(), d, k);
    if (gen.coin(50))
        matrix_up(m.data(), d);
    return m;
}

/// x_k := v cell by cell with the saturating sum, as written before any
/// shortcut.
void plain_reset(Matrix& m, uint32_t d, uint32_t k, int32_t v)
{
    packed_bound_t* krow = m.data() + size_t{k} * d;
    krow[0] = bound_le(v);
    m[k] = bound_le(-v);
    for (uint32_t i = 1; i < d; ++i) {
        krow[i] = bound_add_inf(m[i], krow[0]);
        cell(m.data(), d, i, k) = bound_add_inf(cell(m.data(), d, i, 0), m[k]);
    }
}

} // namespace

// Every width from 2 to 20 (one and two vectors, with and without a last
// vector overlapping the one before, an odd and an even column), and widths
// around 32 and 64 clocks.
std::vector<uint32_t> resetWidths()
{
    std::vector<uint32_t> dims;
    for (uint32_t d = 2; d <= 20; ++d)
        dims.push_back(d);
    for (const uint32_t d : {33u, 63u, 64u, 65u})
        dims.push_back(d);
    return dims;
}

TEST(SuccessorKernels, ResetAgreesWithThePlainComputation)
{
    ZoneGen gen(4101, 6);
    const std::vector<uint32_t> dims = resetWidths();
    int zero_resets = 0;
    for (int t = 0; t < 9000; ++t) {
        const uint32_t d = dims[static_cast<size_t>(t) % dims.size()];
        const Matrix z = search_zone(gen, d);
        const uint32_t k = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
        const int32_t v = gen.coin(70) ? 0 : gen.uniform(1, 9);
        zero_resets += v == 0;
        Matrix want = z, got = z;
        plain_reset(want, d, k, v);
        matrix_reset_clock(got.data(), d, k, v);
        ASSERT_EQ(got, want) << "trial " << t << " d " << d << " x" << k << " := " << v;
        ASSERT_TRUE(matrix_is_valid(got.data(), d)) << "trial " << t;
    }
    EXPECT_GT(zero_resets, 5000);
}

// Cells outside the range of bounds, which no closed zone holds, come out
// saturated as the plain sum saturates them, in the row and in the column,
// whichever cells of them the vectors take; cell (k, 0) is "<= 0" whatever
// cell (0, 0) holds.
TEST(SuccessorKernels, ResetSaturatesCellsOutOfRange)
{
    ZoneGen gen(4104, 6);
    const packed_bound_t extremes[] = {INT32_MIN, INT32_MIN + 1, bound_minus_infinity, INT32_MAX, bound_infinity};
    for (const uint32_t d : resetWidths()) {
        for (int t = 0; t < 40; ++t) {
            Matrix z = search_zone(gen, d);
            if (gen.coin(20))
                z[0] = extremes[gen.uniform(0, 4)];
            for (uint32_t c = 1; c < d; ++c) {
                if (gen.coin(30))
                    z[c] = extremes[gen.uniform(0, 4)];
                if (gen.coin(30))
                    z[size_t{c} * d] = extremes[gen.uniform(0, 4)];
            }
            const uint32_t k = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
            Matrix want = z, got = z;
            plain_reset(want, d, k, 0);
            matrix_reset_clock(got.data(), d, k, 0);
            ASSERT_EQ(got, want) << "d " << d << " x" << k << " := 0, trial " << t;
        }
    }
}

// The vector form reads and writes only the zone's cells: with the zone
// against inaccessible memory on either side, every clock of zones whose
// rows are shorter than a vector, the last row among them, and some wider.
TEST(SuccessorKernels, ResetTouchesNothingBeyondTheZone)
{
    ZoneGen gen(4105, 6);
    for (uint32_t d = 2; d <= 17; ++d)
        for (uint32_t k = 1; k < d; ++k)
            for (const auto side : {dbm_test::GuardedWords::Side::after, dbm_test::GuardedWords::Side::before}) {
                const Matrix z = search_zone(gen, d);
                Matrix want = z;
                plain_reset(want, d, k, 0);
                dbm_test::GuardedWords got(size_t{d} * d, side);
                ASSERT_TRUE(got.ok());
                got.fill(z.data());
                matrix_reset_clock(got.data(), d, k, 0);
                ASSERT_EQ(Matrix(got.data(), got.data() + size_t{d} * d), want) << "d " << d << " x" << k << " := 0";
            }
}

// A handle alone on its block resets in place without looking first; a
// shared or interned one looks, copies only on a change and leaves the other
// holder (or the table's copy) as it was. Every path gives the plain result.
TEST(SuccessorKernels, HandleResetAgreesOnEveryPathOfSharing)
{
    ZoneGen gen(4102, 6);
    for (int t = 0; t < 1500; ++t) {
        const uint32_t d = static_cast<uint32_t>(gen.uniform(2, 12));
        const Matrix z = search_zone(gen, d);
        const uint32_t k = static_cast<uint32_t>(gen.uniform(1, static_cast<int32_t>(d) - 1));
        const int32_t v = gen.coin(70) ? 0 : gen.uniform(1, 9);
        Matrix want = z;
        plain_reset(want, d, k, v);
        const bool changes = want != z;

        shared_dbm_t alone(z.data(), d);
        alone.resetClock(k, v);
        ASSERT_TRUE(alone.equalsMatrix(want.data())) << "trial " << t;

        shared_dbm_t first(z.data(), d);
        shared_dbm_t second = first;
        first.resetClock(k, v);
        ASSERT_TRUE(first.equalsMatrix(want.data())) << "trial " << t;
        ASSERT_TRUE(second.equalsMatrix(z.data())) << "the other holder is untouched, trial " << t;
        EXPECT_EQ(first.word() == second.word(), !changes) << "a reset that changes nothing copies nothing";

        shared_dbm_t interned(z.data(), d);
        interned.intern();
        interned.resetClock(k, v);
        ASSERT_TRUE(interned.equalsMatrix(want.data())) << "trial " << t;
        EXPECT_EQ(interned.isInterned(), !changes) << "a reset that changes nothing keeps the zone interned";
        if (changes) {
            const dbm_block_t* kept = dbm_unique_table_find(z.data(), d);
            ASSERT_TRUE(kept == nullptr || kept != interned.blockPtr()) << "the table's block is not written";
        }
    }
}

// The inner loop of every closure against bound_add cell by cell, with cells
// and pivots of every magnitude (saturating sums in both directions) and
// rows of 1 to 40 cells, so that every length of the vector loop's tail is
// met, and every overlap of its last vector of four or of eight.
TEST(SuccessorKernels, RowRelaxationAgreesWithTheSaturatingSum)
{
    ZoneGen gen(4103, 6);
    auto any_bound = [&](bool finite) {
        switch (gen.uniform(0, 5)) {
        case 0: return finite ? bound_infinity - 1 - gen.uniform(0, 3) : bound_infinity;
        case 1: return bound_minus_infinity + gen.uniform(0, 3);
        case 2: return make_bound(gen.uniform(-bound_max_value + 1, bound_max_value - 1), gen.coin());
        default: return make_bound(gen.uniform(-9, 9), gen.coin());
        }
    };
    for (int t = 0; t < 20000; ++t) {
        const auto n = static_cast<uint32_t>(gen.uniform(1, 40));
        std::vector<packed_bound_t> row(n), krow(n);
        for (uint32_t c = 0; c < n; ++c) {
            row[c] = any_bound(false);
            krow[c] = any_bound(false);
        }
        const packed_bound_t rk = any_bound(true);
        std::vector<packed_bound_t> want = row;
        for (uint32_t c = 0; c < n; ++c)
            if (krow[c] != bound_infinity)
                want[c] = std::min(want[c], bound_add(rk, krow[c]));
        detail::relax_row_with(row.data(), krow.data(), n, rk);
        ASSERT_EQ(row, want) << "trial " << t << " rk " << rk;
    }
}

namespace {

/// Closure through every pivot with the saturating sum, cell by cell.
void plain_close(Matrix& m, uint32_t d)
{
    for (uint32_t k = 0; k < d; ++k)
        for (uint32_t r = 0; r < d; ++r) {
            const packed_bound_t rk = m[r * d + k];
            if (r == k || rk == bound_infinity)
                continue;
            for (uint32_t c = 0; c < d; ++c)
                if (m[k * d + c] != bound_infinity)
                    m[r * d + c] = std::min(m[r * d + c], bound_add(rk, m[k * d + c]));
        }
}

/// x_i - x_j bounded by b on a closed zone, as first written: false when the
/// zone becomes empty; otherwise row i relaxed through j, then every row
/// whose path through the lowered cell beats its cell in column j, in row
/// order, cell by cell.
bool plain_constrain(Matrix& m, uint32_t d, uint32_t i, uint32_t j, packed_bound_t b)
{
    if (b >= m[i * d + j])
        return true;
    if (m[j * d + i] <= bound_complement(b))
        return false;
    m[i * d + j] = b;
    const auto relax = [&](uint32_t r, packed_bound_t rk) {
        for (uint32_t c = 0; c < d; ++c)
            if (m[j * d + c] != bound_infinity)
                m[r * d + c] = std::min(m[r * d + c], bound_add(rk, m[j * d + c]));
    };
    relax(i, b);
    for (uint32_t r = 0; r < d; ++r) {
        const packed_bound_t ri = m[r * d + i];
        if (ri == bound_infinity)
            continue;
        const packed_bound_t v = bound_add(ri, b);
        if (v < m[r * d + j])
            relax(r, v);
    }
    return true;
}

/// Now and then a bound near the ends of the finite range, where sums saturate.
packed_bound_t extreme_bound(ZoneGen& gen)
{
    switch (gen.uniform(0, 3)) {
    case 0: return make_bound(bound_max_value - 1 - gen.uniform(0, 3), gen.coin());
    case 1: return make_bound(-bound_max_value + 1 + gen.uniform(0, 3), gen.coin());
    default: return make_bound(gen.uniform(-bound_max_value / 2 - 2, bound_max_value / 2 + 2), gen.coin());
    }
}

} // namespace

// A guard constraint on a closed zone (matrix_constrain, and through the one
// zone of a federation) against the plain computation, on every dimension
// from 1 to 20 (the vector form starts at 8 and changes at 17) and on 31-33
// and 63-65 where chunks of rows and cells end: constraints that tighten, that
// do not, that make the zone empty, on zones of small constants (where the
// result is also the full closure's) and on zones with bounds near the ends of
// the finite range.
TEST(SuccessorKernels, GuardClosureAgreesWithThePlainComputation)
{
    ZoneGen gen(4104, 6);
    std::vector<uint32_t> dims;
    for (uint32_t d = 1; d <= 20; ++d)
        dims.push_back(d);
    for (uint32_t d : {31u, 32u, 33u, 63u, 64u, 65u})
        dims.push_back(d);
    int unchanged = 0, empty = 0, tightened = 0, spread = 0;
    for (const uint32_t d : dims) {
        const int trials = d <= 20 ? 400 : 60;
        for (int t = 0; t < trials; ++t) {
            SCOPED_TRACE(testing::Message() << "d " << d << " trial " << t);
            Matrix z = gen.coin(50) ? search_zone(gen, d) : gen.closed(d);
            const bool extreme = d >= 2 && gen.coin(20);
            if (extreme) {
                for (int e = gen.uniform(1, 3); e > 0; --e) {
                    const auto c = gen.constraint(d);
                    z[c.i * d + c.j] = std::min(z[c.i * d + c.j], extreme_bound(gen));
                }
            }
            plain_close(z, d);
            if (matrix_is_empty(z.data(), d))
                continue;
            if (d < 2) {
                Matrix got = z;
                ASSERT_TRUE(matrix_constrain(got.data(), d, 0, 0, bound_le_zero));
                continue;
            }
            const auto c = gen.constraint(d);
            const packed_bound_t ij = z[c.i * d + c.j], ji = z[c.j * d + c.i];
            packed_bound_t b = c.bound;
            switch (gen.uniform(0, 5)) {
            case 0: b = ij == bound_infinity ? b : ij + gen.uniform(0, 3); break; // no tighter
            case 1:
                // Just contradicting, or well below.
                if (ji != bound_infinity) {
                    const int64_t below = int64_t(bound_complement(ji)) - (gen.coin() ? 0 : gen.uniform(1, 9));
                    if (below > std::numeric_limits<int32_t>::min())
                        b = static_cast<decltype(b)>(below);
                }
                break;
            case 2:
                // Just not contradicting.
                if (ji != bound_infinity && int64_t(bound_complement(ji)) + 1 < ij)
                    b = bound_complement(ji) + 1;
                break;
            case 3:
                if (extreme)
                    b = extreme_bound(gen);
                break;
            default: break;
            }
            Matrix want = z;
            const bool ok = plain_constrain(want, d, c.i, c.j, b);
            Matrix got = z;
            ASSERT_EQ(matrix_constrain(got.data(), d, c.i, c.j, b), ok) << c.i << " " << c.j << " " << b;
            fed_t f = fed_t::fromMatrix(z.data(), d);
            ASSERT_EQ(f.constrain(c.i, c.j, b), ok);
            if (!ok) {
                ++empty;
                EXPECT_TRUE(f.isEmpty());
                continue;
            }
            ASSERT_EQ(got, want) << c.i << " " << c.j << " " << b;
            ASSERT_EQ(f.size(), 1u);
            ASSERT_TRUE(f.head()->zone.equalsMatrix(want.data()));
            if (want == z) {
                ++unchanged;
                continue;
            }
            ++tightened;
            int rows = 0;
            for (uint32_t r = 0; r < d; ++r)
                rows += !std::equal(want.begin() + r * d, want.begin() + (r + 1) * d, z.begin() + r * d);
            spread += rows > 1;
            if (!extreme) {
                Matrix full = z;
                full[c.i * d + c.j] = b;
                plain_close(full, d);
                ASSERT_EQ(got, full);
            }
        }
    }
    EXPECT_GT(unchanged, 700);
    EXPECT_GT(empty, 600);
    EXPECT_GT(tightened, 4000);
    EXPECT_GT(spread, 2000);
}

// The state copy writes exactly the d*d cells, for every way the vector form
// splits them into blocks (up to 16, 32, 64 and 128 cells, and beyond).
TEST(SuccessorKernels, MatrixCopyWritesExactlyTheCells)
{
    ZoneGen gen(4105, 6);
    for (uint32_t d = 1; d <= 70; ++d) {
        const size_t n = size_t{d} * d;
        std::vector<packed_bound_t> src(n), dst(n + 16, -7);
        for (auto& b : src)
            b = make_bound(gen.uniform(-1000, 1000), gen.coin());
        matrix_copy(dst.data() + 8, src.data(), d);
        ASSERT_TRUE(std::equal(src.begin(), src.end(), dst.begin() + 8)) << "d " << d;
        for (size_t k = 0; k < 8; ++k) {
            ASSERT_EQ(dst[k], -7) << "d " << d;
            ASSERT_EQ(dst[n + 8 + k], -7) << "d " << d;
        }
    }
}
