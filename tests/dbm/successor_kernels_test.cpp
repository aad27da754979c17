// The zone operations of one successor step (clock guards, resets) against
// their plain computation, on zones shaped like those of a search: closed,
// many clocks free (row infinite but for the diagonal, column equal to
// column 0), often delayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "dbm/detail/row_relax.h"
#include "dbm/matrix.h"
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
// rows of 1 to 19 cells, so that every length of the vector loop's tail is
// met.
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
        const auto n = static_cast<uint32_t>(gen.uniform(1, 19));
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
