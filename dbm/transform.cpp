#include "dbm/transform.h"

#include <alloca.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "dbm/matrix.h"
#include "dbm/detail/bound_sums8.h"
#include "dbm/detail/lu_extrapolation.h"
#include "dbm/detail/row_relax.h"
#include "dbm/detail/touched_set.h"
#include "dbm/detail/vector_lanes.h"

// The layers between a public function and the form it runs, folded into
// the public function.
#if defined(__GNUC__)
#define KAVREL_DBM_INLINE inline __attribute__((always_inline))
#else
#define KAVREL_DBM_INLINE inline
#endif

namespace dbm {

namespace {

inline packed_bound_t* row_of(packed_bound_t* m, uint32_t d, uint32_t i) { return m + size_t{i} * d; }

// n cells of infinity, four to a store; the last store of a row of four
// cells or more may overlap the one before, which writes the same values.
inline void fill_infinite(packed_bound_t* cells, uint32_t n)
{
#if defined(__GNUC__)
    if (n >= 4) {
        using quad = packed_bound_t __attribute__((vector_size(16)));
        constexpr quad four = {bound_infinity, bound_infinity, bound_infinity, bound_infinity};
        uint32_t k = 0;
        for (; k + 4 <= n; k += 4)
            std::memcpy(cells + k, &four, sizeof four);
        if (k < n)
            std::memcpy(cells + n - 4, &four, sizeof four);
        return;
    }
#endif
    for (uint32_t k = 0; k < n; ++k)
        cells[k] = bound_infinity;
}

// bound_add(a, b) for a finite upper bound a >= "<= 0" of a non-empty zone
// and a cell b of row 0 (at most "<= 0", not below the finite range): the
// sum stays in the finite range, so it needs no saturation.
inline packed_bound_t bound_sum_in_range(packed_bound_t a, packed_bound_t b)
{
    assert(a >= bound_le_zero && a < bound_infinity && b <= bound_le_zero && b >= bound_minus_infinity);
    return a + b - ((a | b) & 1);
}

// The bound "< -c" for a constant c >= 0, "<= 0" for a negative one: the
// loosest lower bound that still says x > c.
inline packed_bound_t above_constant(int32_t c) { return c >= 0 ? bound_lt(-c) : bound_le_zero; }

} // namespace

void matrix_up(packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i)
        cell(m, d, i, 0) = bound_infinity;
}

void matrix_up_stopped(packed_bound_t* m, uint32_t d, const uint32_t* stopped)
{
    for (uint32_t i = 1; i < d; ++i) {
        if (!bit_test(stopped, i)) {
            cell(m, d, i, 0) = bound_infinity;
            continue;
        }
        // A running clock gains on a stopped one without limit.
        for (uint32_t j = 1; j < d; ++j)
            if (j != i && !bit_test(stopped, j))
                cell(m, d, j, i) = bound_infinity;
    }
}

void matrix_down_from(packed_bound_t* m, uint32_t d, uint32_t first)
{
    for (uint32_t j = first; j < d; ++j) {
        packed_bound_t& lower = m[j];
        if (lower > bound_lt_zero)
            continue;
        lower = bound_le_zero;
        for (uint32_t i = 1; i < d; ++i) {
            const packed_bound_t ij = cell(m, d, i, j);
            if (ij < lower)
                lower = ij;
        }
    }
}

void matrix_down_stopped(packed_bound_t* m, uint32_t d, const uint32_t* stopped)
{
    if (d < 2)
        return;
    for (uint32_t i = 1; i < d; ++i)
        if (!bit_test(stopped, i) && m[i] <= bound_lt_zero)
            m[i] = bound_le_zero;
    for (uint32_t j = 1; j < d; ++j) {
        if (bit_test(stopped, j))
            continue;
        for (uint32_t k = 1; k < d; ++k) {
            if (bit_test(stopped, k) || m[k] >= bound_infinity)
                continue;
            const packed_bound_t kj = cell(m, d, k, j);
            if (kj >= bound_infinity)
                continue;
            const packed_bound_t s = bound_add(m[k], kj);
            if (s < m[j])
                m[j] = s;
        }
        if (m[j] >= bound_infinity)
            continue;
        for (uint32_t i = 1; i < d; ++i)
            if (bit_test(stopped, i))
                cell(m, d, i, j) = bound_add_inf(cell(m, d, i, 0), m[j]);
    }
}

namespace {

// b + "<= 0" as bound_add_inf computes it: b itself, saturated to the range
// of bounds. Written with min and max so that the row loop vectorises.
inline packed_bound_t plus_le_zero(packed_bound_t b)
{
    return std::min(std::max(b, bound_minus_infinity), bound_infinity);
}

// out[c] := plus_le_zero(in[c]) for c in [1, d); the rows differ.
KAVREL_VECTOR_LOOP
void copy_row_saturated(packed_bound_t* __restrict out, const packed_bound_t* __restrict in, uint32_t d)
{
    for (uint32_t c = 1; c < d; ++c)
        out[c] = plus_le_zero(in[c]);
}

// x_k := 0 on a matrix of at least 8 clocks (Short: 5 to 7) where the
// processor has AVX2: row k becomes row 0, eight cells to a vector, and
// column k column 0, two cells to a step, every cell saturated as
// plus_le_zero does. Row 0 and row k never overlap, so the last vector of
// the row may overlap the one before it. Cell (0, k) is set first and cell
// (k, 0) right after the row, so that the column also writes the diagonal
// cell right.
#if defined(KAVREL_DBM_LANES8)
#define KAVREL_DBM_AVX2_RESET 1
#pragma GCC push_options
#pragma GCC target("avx2")
template <bool Short>
void reset_to_zero_avx2(packed_bound_t* m, uint32_t d, uint32_t k)
{
    assert(Short ? d >= 5 && d < 8 : d >= 8);
    packed_bound_t* krow = row_of(m, d, k);
    m[k] = bound_le_zero;
    const __m256i low = _mm256_set1_epi32(bound_minus_infinity);
    const __m256i high = _mm256_set1_epi32(bound_infinity);
    const auto saturatedAt = [&](uint32_t p) {
        const __m256i cells = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + p));
        return _mm256_min_epi32(_mm256_max_epi32(cells, low), high);
    };
    const auto copy = [&](uint32_t p) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(krow + p), saturatedAt(p)); };
    if constexpr (Short) {
        // A row shorter than a vector: the cells past it belong to the next
        // row, written back as they are, or lie past the matrix after the
        // last row, which is written under a mask.
        const __m256i inRow =
            _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        if (k + 1 < d)
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(krow),
                _mm256_blendv_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(krow)), saturatedAt(0), inRow));
        else
            _mm256_maskstore_epi32(krow, inRow, saturatedAt(0));
    } else if (d <= 16) {
        copy(0);
        copy(d - 8);
    } else {
        uint32_t p = 0;
        for (; p + 8 <= d; p += 8)
            copy(p);
        if (p < d)
            copy(d - 8);
    }
    krow[0] = bound_le_zero;
    // The column a cell at a time, two to a step; the saturation in vector
    // registers, whose bounds stay loaded.
    const __m128i low1 = _mm_set1_epi32(bound_minus_infinity);
    const __m128i high1 = _mm_set1_epi32(bound_infinity);
    const auto saturated = [&](packed_bound_t b) {
        return _mm_cvtsi128_si32(_mm_min_epi32(_mm_max_epi32(_mm_cvtsi32_si128(b), low1), high1));
    };
    const size_t step = d;
    packed_bound_t* row = m + step;
    packed_bound_t* const last = m + (d - 1) * step;
    for (; row < last; row += 2 * step) {
        const packed_bound_t a = row[0];
        const packed_bound_t b = row[step];
        row[k] = saturated(a);
        row[step + k] = saturated(b);
    }
    if (row == last)
        row[k] = saturated(row[0]);
}
#pragma GCC pop_options

const bool resetByVectors = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// matrix_reset_clock a cell at a time, or by vectors for a short row. Not
// inlined, so that the vector path of the public function for zones of 8
// clocks or more needs no registers saved.
__attribute__((noinline)) void reset_clock_cells(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v)
{
#if defined(KAVREL_DBM_AVX2_RESET)
    if (v == 0 && d >= 5 && resetByVectors) {
        reset_to_zero_avx2<true>(m, d, k);
        return;
    }
#endif
    packed_bound_t* krow = row_of(m, d, k);
    if (v == 0) {
        // x_k := 0: row k becomes row 0 and column k column 0. Cell (k, 0)
        // and (0, k) are set first, so that both loops also write the
        // diagonal cell (k, k) right.
        krow[0] = bound_le_zero;
        m[k] = bound_le_zero;
        copy_row_saturated(krow, m, d);
        packed_bound_t* row = m + d;
        for (uint32_t i = 1; i < d; ++i, row += d) {
            // Every cell a closed zone holds is in range; the test keeps
            // the saturation for any other, at one compare a cell.
            const packed_bound_t b = row[0];
            const bool inRange = static_cast<uint32_t>(b) - static_cast<uint32_t>(bound_minus_infinity) <=
                                 static_cast<uint32_t>(bound_infinity) - static_cast<uint32_t>(bound_minus_infinity);
            row[k] = inRange ? b : plus_le_zero(b);
        }
        return;
    }
    krow[0] = bound_le(v);
    m[k] = bound_le(-v);
    for (uint32_t i = 1; i < d; ++i) {
        krow[i] = bound_add_inf(m[i], krow[0]);
        cell(m, d, i, k) = bound_add_inf(cell(m, d, i, 0), m[k]);
    }
}

} // namespace

void matrix_reset_clock(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v)
{
    assert(k >= 1 && k < d && v >= 0);
#if defined(KAVREL_DBM_AVX2_RESET)
    if (v == 0 && d >= 8 && resetByVectors) {
        reset_to_zero_avx2<false>(m, d, k);
        return;
    }
#endif
    reset_clock_cells(m, d, k, v);
}

// Free and copy write the clock's whole row and column, the diagonal cell
// included, and restore the diagonal afterwards: a test for the diagonal in
// the loop mispredicts whenever the clock changes from call to call. Their
// loops never read a cell that an earlier step of the same loop wrote
// (such a read, issued ahead of the store, makes the processor replay).
void matrix_free_clock(packed_bound_t* m, uint32_t d, uint32_t k)
{
    assert(k >= 1 && k < d);
    packed_bound_t* krow = row_of(m, d, k);
    for (uint32_t j = 1; j < d; ++j) {
        cell(m, d, j, k) = cell(m, d, j, 0);
        krow[j] = bound_infinity;
    }
    m[k] = m[0];
    krow[0] = bound_infinity;
    krow[k] = bound_le_zero;
}

void matrix_copy_clock(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
{
    if (i == j || d == 0)
        return;
    packed_bound_t* irow = row_of(m, d, i);
    const packed_bound_t* jrow = row_of(m, d, j);
    for (uint32_t c = 0; c < d; ++c)
        irow[c] = jrow[c];
    for (uint32_t c = 0; c < d; ++c)
        cell(m, d, c, i) = cell(m, d, c, j);
    irow[i] = bound_le_zero;
}

void matrix_shift_clock(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v)
{
    if (v == 0 || d == 0)
        return;
    const int64_t delta = 2 * int64_t{v};
    for (uint32_t c = 0; c < d; ++c) {
        if (c == k)
            continue; // the diagonal would move twice and stay <= 0
        cell(m, d, k, c) = bound_shift(cell(m, d, k, c), delta);
        cell(m, d, c, k) = bound_shift(cell(m, d, c, k), -delta);
    }
}

void matrix_update_clock(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, int32_t v)
{
    if (i == j) {
        matrix_shift_clock(m, d, i, v);
        return;
    }
    if (v == 0) {
        matrix_copy_clock(m, d, i, j);
        return;
    }
    const int64_t delta = 2 * int64_t{v};
    for (uint32_t c = 0; c < d; ++c) {
        cell(m, d, i, c) = bound_shift(cell(m, d, j, c), delta);
        cell(m, d, c, i) = bound_shift(cell(m, d, c, j), -delta);
    }
    cell(m, d, i, i) = bound_le_zero;
}

void matrix_swap_clocks(packed_bound_t* m, uint32_t d, uint32_t a, uint32_t b)
{
    if (a == b)
        return;
    for (uint32_t r = 0; r < d; ++r)
        std::swap(cell(m, d, r, a), cell(m, d, r, b));
    std::swap_ranges(row_of(m, d, a), row_of(m, d, a) + d, row_of(m, d, b));
}

void matrix_remove_upper_bounds(packed_bound_t* m, uint32_t d, uint32_t k)
{
    assert(k >= 1 && k < d);
    packed_bound_t* row = row_of(m, d, k);
    for (uint32_t j = 0; j < d; ++j)
        if (j != k)
            row[j] = bound_infinity;
}

void matrix_remove_all_upper_bounds(packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i) {
        packed_bound_t* row = row_of(m, d, i);
        std::fill(row, row + d, bound_infinity);
        row[i] = bound_le_zero;
    }
}

bool matrix_has_no_upper_bounds(const packed_bound_t* m, uint32_t d)
{
    if (m[0] != bound_le_zero)
        return false;
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j)
            if (cell(m, d, i, j) != (i == j ? bound_le_zero : bound_infinity))
                return false;
    return true;
}

void matrix_remove_lower_bounds(packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t j = 0; j < d; ++j)
        if (j != k)
            cell(m, d, j, k) = cell(m, d, j, 0);
}

void matrix_remove_all_lower_bounds(packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i) {
        packed_bound_t* row = row_of(m, d, i);
        for (uint32_t k = 1; k < d; ++k)
            if (k != i)
                row[k] = row[0];
    }
}

uint32_t matrix_find_lower_bound(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 1; j < d; ++j)
            if (j != i && cell(m, d, i, j) != cell(m, d, i, 0))
                return i + 65536u * j;
    return 0;
}

void matrix_relax_all(packed_bound_t* m, uint32_t d)
{
    const size_t n = size_t{d} * d;
    for (size_t k = 1; k < n; ++k)
        if (m[k] < bound_infinity)
            m[k] |= 1;
}

void matrix_relax_column(packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t j = 0; j < d; ++j) {
        packed_bound_t& jk = cell(m, d, j, k);
        const packed_bound_t a = jk;
        if (a >= bound_infinity || !bound_is_strict(a))
            continue;
        const packed_bound_t weak = a | 1;
        jk = weak;
        for (uint32_t c = 0; c < d; ++c) {
            const packed_bound_t jc = cell(m, d, j, c), ck = cell(m, d, c, k);
            if (jc >= bound_infinity || ck >= bound_infinity)
                continue;
            const packed_bound_t t = bound_add(jc, ck | 1);
            if (t < weak) {
                jk = t;
                break;
            }
        }
    }
}

void matrix_relax_row(packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t c = 0; c < d; ++c) {
        packed_bound_t& kc = cell(m, d, k, c);
        const packed_bound_t a = kc;
        if (a >= bound_infinity || !bound_is_strict(a))
            continue;
        const packed_bound_t weak = a | 1;
        kc = weak;
        for (uint32_t x = 0; x < d; ++x) {
            const packed_bound_t kx = cell(m, d, k, x), xc = cell(m, d, x, c);
            if (kx >= bound_infinity || xc >= bound_infinity)
                continue;
            const packed_bound_t t = bound_add(kx | 1, xc);
            if (t < weak) {
                kc = t;
                break;
            }
        }
    }
}

namespace {

// Makes the non-strict bounds of row 0 (lower) or column 0 (upper) strict.
bool make_bounds_strict(packed_bound_t* m, uint32_t d, bool lower)
{
    if (d <= 1)
        return true;
    detail::TouchedSet touched(d);
    uint32_t changes = 0, last = 0;
    for (uint32_t j = 1; j < d; ++j) {
        packed_bound_t& b = lower ? m[j] : cell(m, d, j, 0);
        if (b >= bound_infinity || bound_is_strict(b))
            continue;
        b &= ~1;
        const packed_bound_t opposite = lower ? cell(m, d, j, 0) : m[j];
        if (opposite <= bound_complement(b)) {
            m[0] = -1;
            return false;
        }
        touched.mark(j);
        ++changes;
        last = j;
    }
    if (changes >= 2) {
        touched.mark(0);
        return matrix_close_touched(m, d, touched.data());
    }
    if (changes == 1 && d != 2) {
        if (lower)
            matrix_close_pair(m, d, 0, last);
        else
            matrix_close_pair(m, d, last, 0);
    }
    return true;
}

} // namespace

bool matrix_make_lower_bounds_strict(packed_bound_t* m, uint32_t d) { return make_bounds_strict(m, d, true); }
bool matrix_make_upper_bounds_strict(packed_bound_t* m, uint32_t d) { return make_bounds_strict(m, d, false); }

// Below 8 clocks the pivots go to matrix_close_touched as one word, whose
// vector form takes a row of them as one vector; from 8 on the rows relaxed
// one by one are cheaper.
void matrix_close_used_clocks(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper)
{
    if (d < 8) {
        uint32_t pivots = 0;
        for (uint32_t k = 0; k < d; ++k)
            pivots |= uint32_t{lower[k] != no_constant || upper[k] != no_constant} << k;
        matrix_close_touched(m, d, &pivots);
        return;
    }
    for (uint32_t k = 0; k < d; ++k) {
        if (lower[k] == no_constant && upper[k] == no_constant)
            continue;
        for (uint32_t r = 0; r < d; ++r)
            if (r != k)
                detail::relax_row(m, d, r, k);
    }
}

namespace {

// Extrapolation by constants: L for a clock as row clock, U as column clock
// and for lower bounds. The maximal-bounds form passes the same array twice.
void extrapolate(packed_bound_t* m, uint32_t d, const int32_t* L, const int32_t* U)
{
    if (d < 2)
        return;
    bool changed = false;
    for (uint32_t j = 1; j < d; ++j) {
        if (bound_value(m[j]) < -U[j]) {
            m[j] = above_constant(U[j]);
            changed |= U[j] != no_constant;
        }
    }
    for (uint32_t i = 1; i < d; ++i) {
        packed_bound_t* row = row_of(m, d, i);
        for (uint32_t j = 0; j < d; ++j) {
            if (j == i)
                continue;
            if (U[j] == no_constant) {
                row[j] = row[0];
            } else if (row[j] < bound_infinity && bound_value(row[j]) > L[i]) {
                row[j] = bound_infinity;
                changed |= L[i] != no_constant;
            } else if (bound_value(row[j]) < -U[j]) {
                row[j] = bound_lt(-U[j]);
                changed = true;
            }
        }
    }
    if (changed)
        matrix_close_used_clocks(m, d, L, U);
}

} // namespace

void matrix_extrapolate_max_bounds(packed_bound_t* m, uint32_t d, const int32_t* max) { extrapolate(m, d, max, max); }

void matrix_extrapolate_lu_bounds(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper)
{
    extrapolate(m, d, lower, upper);
}

// The cells this extrapolation loosens fall into three kinds: a whole row i
// (x_i above its lower constant), single cells (i, j) above the lower
// constant of x_i, and a whole column j below row 0 (x_j above its upper
// constant), with cell (0, j) raised to "x_j > U_j". Closing a loosened
// closed matrix lowers only loosened cells, to shortest paths through the
// new matrix, so the closure is taken kind by kind:
//  - a loosened whole row has no finite cell to leave by and stays infinite;
//  - a loosened column j is entered only from clock 0, so its cell (i, j)
//    becomes the shortest path from i to 0 plus cell (0, j);
//  - a row with loosened single cells (a "hard" row) is relaxed through
//    every row once, then the hard rows through each other as a closure
//    does: the other rows are final already, so a shortest path from a
//    hard row either stays among hard rows or leaves them for a final row
//    and goes straight on from there.
// With more than two hard rows the plain closure is cheaper; the passes
// list up to maxHardRows of them.
namespace {

constexpr uint32_t maxHardRows = 64;

// What the step before the extrapolation makes of a row i >= 1 that is not
// loosened whole: its cell (i, 0), and a bound u (bound_infinity: none) by
// which the row is then relaxed through row 0, cell (i, j) := min(cell (i,
// j), u + cell (0, j)).
struct RowStart {
    packed_bound_t zero;
    packed_bound_t through;
};

// The hard rows once every other row and row 0 are final: relaxed through
// every row, then through each other, then their loosened columns (each
// column j for which eachColumn calls its argument) take the path through
// clock 0. With more than two hard rows, or more than maxHardRows
// (manyHard), the closure through the clocks with constants instead.
template <typename EachColumn>
void close_hard_rows(packed_bound_t* m, uint32_t d, const uint32_t* hard, uint32_t hardCount, bool manyHard,
                     const int32_t* lower, const int32_t* upper, EachColumn eachColumn)
{
    if (manyHard || hardCount > 2) {
        matrix_close_used_clocks(m, d, lower, upper);
        return;
    }
    for (uint32_t h = 0; h < hardCount; ++h) {
        const uint32_t i = hard[h];
        packed_bound_t* row = row_of(m, d, i);
        for (uint32_t k = 0; k < d; ++k)
            if (k != i && row[k] < bound_infinity)
                detail::relax_row_with(row, row_of(m, d, k), d, row[k]);
    }
    if (hardCount > 1)
        for (uint32_t p = 0; p < hardCount; ++p) {
            const packed_bound_t* pivot = row_of(m, d, hard[p]);
            for (uint32_t h = 0; h < hardCount; ++h) {
                packed_bound_t* row = row_of(m, d, hard[h]);
                if (h != p && row[hard[p]] < bound_infinity)
                    detail::relax_row_with(row, pivot, d, row[hard[p]]);
            }
        }
    for (uint32_t h = 0; h < hardCount; ++h) {
        const uint32_t i = hard[h];
        packed_bound_t* row = row_of(m, d, i);
        const packed_bound_t toZero = row[0];
        if (toZero >= bound_infinity)
            continue; // the loosened columns of the row are infinite already
        eachColumn([&](uint32_t j) {
            if (j != i)
                row[j] = bound_add(toZero, m[j]);
        });
    }
}

// The extrapolation with a step run first on every row that is not loosened
// whole: prologue(i, row) answers the RowStart of row i >= 1; the matrix so
// made, rows not yet visited included, must be closed. Only the columns that
// are not loosened are relaxed: the loosened ones are written anew. Row 0
// keeps its cells of the other columns, which are all the rows read of it.
template <typename Prologue>
void extrapolate_lu_diagonal_portable(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper,
                                      Prologue prologue)
{
    // One pass over row 0: the loosened columns with their new cells in row
    // 0, the other columns (column 0 among them), and the rows loosened
    // whole, written at once (no other row reads them); the other rows are
    // listed.
    auto* columns = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    auto* columnBounds = static_cast<packed_bound_t*>(alloca(d * sizeof(packed_bound_t)));
    auto* kept = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    auto* live = static_cast<uint32_t*>(alloca(d * sizeof(uint32_t)));
    uint32_t columnCount = 0;
    uint32_t keptCount = 1;
    uint32_t liveCount = 0;
    kept[0] = 0;
    for (uint32_t j = 1; j < d; ++j) {
        const int32_t lowest = bound_value(m[j]);
        if (lowest < -upper[j]) {
            columnBounds[columnCount] = above_constant(upper[j]);
            columns[columnCount++] = j;
        } else {
            kept[keptCount++] = j;
        }
        if (lowest < -lower[j]) {
            packed_bound_t* row = row_of(m, d, j);
            fill_infinite(row, d);
            row[j] = bound_le_zero;
        } else {
            live[liveCount++] = j;
        }
    }
    uint32_t hard[maxHardRows];
    uint32_t hardCount = 0;
    bool manyHard = false;
    for (uint32_t l = 0; l < liveCount; ++l) {
        const uint32_t i = live[l];
        packed_bound_t* row = row_of(m, d, i);
        const RowStart start = prologue(i, static_cast<const packed_bound_t*>(row));
        row[0] = start.zero;
        const packed_bound_t through = start.through;
        // Here lower[i] >= 0, so the diagonal cell is never above it. A
        // loosened finite cell outside the loosened columns makes the row hard.
        const int32_t li = lower[i];
        packed_bound_t loosened = 0;
        auto keep = [&loosened, li](packed_bound_t& cell, packed_bound_t v) {
            const packed_bound_t above = bound_value(v) > li ? bound_infinity : 0;
            loosened |= above & (v < bound_infinity ? bound_infinity : 0);
            cell = above != 0 ? bound_infinity : v;
        };
        if (through < bound_infinity) {
            for (uint32_t k = 0; k < keptCount; ++k) {
                const uint32_t j = kept[k];
                const packed_bound_t s = bound_sum_in_range(through, m[j]);
                keep(row[j], s < row[j] ? s : row[j]);
            }
        } else {
            for (uint32_t k = 0; k < keptCount; ++k)
                keep(row[kept[k]], row[kept[k]]);
        }
        // The loosened columns of a row that is not hard take their final
        // cells at once: the path through clock 0 (a hard row's after the
        // relaxation below). Written before a plain closure they are paths
        // of the loosened matrix, which leave its closure as it is.
        const packed_bound_t toZero = loosened != 0 ? bound_infinity : row[0];
        if (toZero >= bound_infinity) {
            for (uint32_t c = 0; c < columnCount; ++c)
                row[columns[c]] = bound_infinity;
        } else {
            for (uint32_t c = 0; c < columnCount; ++c)
                row[columns[c]] = bound_sum_in_range(toZero, columnBounds[c]);
        }
        row[i] = bound_le_zero;
        if (loosened != 0) {
            if (hardCount < maxHardRows)
                hard[hardCount++] = i;
            else
                manyHard = true;
        }
    }
    for (uint32_t c = 0; c < columnCount; ++c)
        m[columns[c]] = columnBounds[c];
    close_hard_rows(m, d, hard, hardCount, manyHard, lower, upper, [&](auto&& f) {
        for (uint32_t c = 0; c < columnCount; ++c)
            f(columns[c]);
    });
}

#if defined(__SSE2__)
// The vector forms of the extrapolation, for 4 <= d <= 64 (see
// dbm/detail/lu_vector_rows.h): four cells to a vector with the
// instructions every x86-64 processor has, and eight to a vector where the
// processor has AVX2, found out once at start-up.
namespace sse2_rows {

using V = detail::Lanes4<uint64_t>;

#include "dbm/detail/lu_vector_rows.h"

} // namespace sse2_rows
#endif

#if defined(KAVREL_DBM_LANES8)
#define KAVREL_DBM_AVX2_ROWS 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_rows {

using V = detail::Lanes8<uint64_t>;

#include "dbm/detail/lu_vector_rows.h"

} // namespace avx2_rows
#pragma GCC pop_options
#endif

bool lu_form_built(detail::lu_form form)
{
    switch (form) {
    case detail::lu_form::cells: return true;
#if defined(__SSE2__)
    case detail::lu_form::sse2: return true;
#endif
#if defined(KAVREL_DBM_AVX2_ROWS)
    case detail::lu_form::avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
#endif
    default: return false;
    }
}

// The widest form this processor runs; zero (cells) until set at start-up.
const detail::lu_form bestForm = lu_form_built(detail::lu_form::avx2)   ? detail::lu_form::avx2
                                 : lu_form_built(detail::lu_form::sse2) ? detail::lu_form::sse2
                                                                        : detail::lu_form::cells;

template <typename Prologue>
KAVREL_DBM_INLINE void extrapolate_lu_diagonal(detail::lu_form form, packed_bound_t* m, uint32_t d,
                                               const int32_t* lower, const int32_t* upper, Prologue prologue)
{
#if defined(KAVREL_DBM_AVX2_ROWS)
    if (form == detail::lu_form::avx2 && d >= 5 && d <= 64) {
        avx2_rows::extrapolate_rows(m, d, lower, upper, prologue);
        return;
    }
#endif
#if defined(__SSE2__)
    if (form != detail::lu_form::cells && d >= 4 && d <= 64) {
        sse2_rows::extrapolate_rows(m, d, lower, upper, prologue);
        return;
    }
#endif
    extrapolate_lu_diagonal_portable(m, d, lower, upper, prologue);
}

void extrapolate_lu_bounds_diagonal(detail::lu_form form, packed_bound_t* m, uint32_t d, const int32_t* lower,
                                    const int32_t* upper)
{
    if (d < 2)
        return;
    extrapolate_lu_diagonal(form, m, d, lower, upper, [](uint32_t, const packed_bound_t* row) {
        return RowStart{row[0], bound_infinity};
    });
}

// The start of row i after time passing (when Delayed) and the upper bounds
// x_clocks[k] <= bounds[k]: the shortest path to the reference clock takes
// at most one of them, the rest of the row goes through the reference clock
// (see matrix_close_upper_bounds). The sums without saturation, taken once
// for their least: the same as the least of the saturated sums, without a
// branch. The diagonal cell of the closed row is "<= 0".
template <bool Delayed>
KAVREL_DBM_INLINE RowStart delayed_row_start([[maybe_unused]] uint32_t i, const packed_bound_t* row,
                                             const uint32_t* clocks, const packed_bound_t* bounds, size_t count)
{
    assert(row[i] == bound_le_zero);
    const packed_bound_t zero = Delayed ? bound_infinity : row[0];
    int64_t least = zero;
    for (size_t k = 0; k < count; ++k) {
        const packed_bound_t ic = row[clocks[k]];
        const int64_t sum = int64_t{ic} + bounds[k] - ((ic | bounds[k]) & 1);
        const int64_t v = ic < bound_infinity ? sum : int64_t{bound_infinity};
        least = v < least ? v : least;
    }
    const packed_bound_t toZero =
        least < bound_minus_infinity ? bound_minus_infinity : static_cast<packed_bound_t>(least);
    return RowStart{zero, toZero < zero ? toZero : bound_infinity};
}

// matrix_delay_close_extrapolate_lu in the given form, with the sums of each
// row's prologue taken cell by cell. Not inlined, so that the vector path of
// the public function needs no registers saved.
__attribute__((noinline)) bool delay_close_by_rows(detail::lu_form form, packed_bound_t* m, uint32_t d, bool delay,
                                                   const uint32_t* clocks, const packed_bound_t* bounds, size_t count,
                                                   const int32_t* lower, const int32_t* upper)
{
    if (d < 2)
        return true;
    // Time passing and upper bounds leave row 0 as it is, so a bound that
    // contradicts its clock's lower bound is the only way to empty the zone.
    for (size_t k = 0; k < count; ++k) {
        assert(clocks[k] >= 1 && clocks[k] < d);
        if (m[clocks[k]] <= bound_complement(bounds[k]))
            return false;
    }
    // Rows the extrapolation loosens whole never get here. Delaying or not
    // is fixed at compile time, which leaves one test fewer in every row.
    const auto run = [&](auto delayed) {
        extrapolate_lu_diagonal(form, m, d, lower, upper, [=](uint32_t i, const packed_bound_t* row) {
            return delayed_row_start<decltype(delayed)::value>(i, row, clocks, bounds, count);
        });
    };
    if (delay)
        run(std::true_type{});
    else
        run(std::false_type{});
    return true;
}

#if defined(KAVREL_DBM_AVX2_ROWS)
#pragma GCC push_options
#pragma GCC target("avx2")
namespace avx2_rows {

// The one step on a zone of one or two slots (5 <= d <= 16) with at most
// eight upper bounds, whose rows take their cells at the bounded clocks out
// of the slots loaded already: lane k of a permute (index, and the lanes
// taken from the second slot) holds the row's cell of clock k, the bounds
// are added lane by lane and the least sum is taken across the lanes
// (detail::least_bound_sum8). Lanes beyond the bounds repeat the first one.
// The sums are taken in 32 bits: the bounds are at least -smallBound and
// below smallBound, and a row whose finite cells at the clocks are out of
// the range of those sums (far out of the range of constants) takes the
// sums cell by cell instead.
constexpr int32_t smallBound = detail::sumBound8;

template <bool Delayed, uint32_t Fixed>
struct LaneRowStart {
    static constexpr bool takesCells = true;
    __m256i index;
    __m256i second;
    __m256i bounds;
    const uint32_t* clockList;
    const packed_bound_t* boundList;
    size_t count;

    // The permuted cells of a row, or of row 0.
    __m256i pick(const __m256i* cells) const
    {
        const __m256i first = _mm256_permutevar8x32_epi32(cells[0], index);
        if constexpr (Fixed == 2)
            return _mm256_blendv_epi8(first, _mm256_permutevar8x32_epi32(cells[1], index), second);
        else
            return first;
    }

    RowStart operator()(uint32_t i, const packed_bound_t* row, const __m256i* cells) const
    {
        const __m256i g = pick(cells);
        packed_bound_t least;
        if (!detail::least_bound_sum8(g, bounds, least)) [[unlikely]]
            return delayed_row_start<Delayed>(i, row, clockList, boundList, count);
        const packed_bound_t zero = Delayed ? bound_infinity : row[0];
        return RowStart{zero, least < zero ? least : bound_infinity};
    }
};

// The start of a row without upper bounds, from the slots loaded already
// for the pass.
template <bool Delayed>
struct PlainRowStart {
    static constexpr bool takesCells = true;
    RowStart operator()(uint32_t, const packed_bound_t* row, const __m256i*) const
    {
        return RowStart{Delayed ? bound_infinity : row[0], bound_infinity};
    }
};

template <bool Delayed, uint32_t Fixed, bool Short>
void delay_rows_by_lanes(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper,
                         const LaneRowStart<Delayed, Fixed>& start)
{
    extrapolate_rows_in<Fixed, Short>(m, d, lower, upper, start);
}

// matrix_delay_close_extrapolate_lu for 5 <= d <= 16 (short rows: d < 8):
// by lanes where there are at most eight bounds, each in [-smallBound,
// smallBound), else by delay_close_by_rows.
template <uint32_t Fixed, bool Short = false>
bool delay_close_by_lanes(packed_bound_t* m, uint32_t d, bool delay, const uint32_t* clocks,
                          const packed_bound_t* bounds, size_t count, const int32_t* lower, const int32_t* upper)
{
    if (count > 8) [[unlikely]]
        return delay_close_by_rows(detail::lu_form::avx2, m, d, delay, clocks, bounds, count, lower, upper);
    if (count == 0) {
        if (delay)
            extrapolate_rows_in<Fixed, Short>(m, d, lower, upper, PlainRowStart<true>{});
        else
            extrapolate_rows_in<Fixed, Short>(m, d, lower, upper, PlainRowStart<false>{});
        return true;
    }
    const __m256i valid =
        _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i clockLanes =
        _mm256_blendv_epi8(_mm256_set1_epi32(static_cast<int32_t>(clocks[0])),
                           _mm256_maskload_epi32(reinterpret_cast<const int*>(clocks), valid), valid);
    const __m256i boundLanes =
        _mm256_blendv_epi8(_mm256_set1_epi32(bounds[0]), _mm256_maskload_epi32(bounds, valid), valid);
    // -smallBound <= b < smallBound: b + smallBound below 2 * smallBound = 2^30.
    static_assert(2 * smallBound == 1 << 30);
    const __m256i highBits = _mm256_srli_epi32(_mm256_add_epi32(boundLanes, _mm256_set1_epi32(smallBound)), 30);
    if (!_mm256_testz_si256(highBits, highBits))
        return delay_close_by_rows(detail::lu_form::avx2, m, d, delay, clocks, bounds, count, lower, upper);
    __m256i second = _mm256_setzero_si256();
    __m256i index = clockLanes;
    if constexpr (Fixed == 2) {
        second = _mm256_cmpgt_epi32(clockLanes, _mm256_set1_epi32(7));
        index = _mm256_sub_epi32(clockLanes, _mm256_and_si256(second, _mm256_set1_epi32(static_cast<int32_t>(d) - 8)));
    }
    const LaneRowStart<true, Fixed> delayed{index, second, boundLanes, clocks, bounds, count};
    // Time passing and upper bounds leave row 0 as it is, so a bound that
    // contradicts its clock's lower bound (cell (0, x) at most the bound's
    // complement) is the only way to empty the zone.
    __m256i zero[Fixed];
    zero[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));
    if constexpr (Fixed == 2)
        zero[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + d - 8));
    const __m256i above = _mm256_cmpgt_epi32(delayed.pick(zero), _mm256_sub_epi32(_mm256_set1_epi32(1), boundLanes));
    if (!_mm256_testc_si256(above, _mm256_set1_epi32(-1)))
        return false;
    if (delay)
        delay_rows_by_lanes<true, Fixed, Short>(m, d, lower, upper, delayed);
    else
        delay_rows_by_lanes<false, Fixed, Short>(
            m, d, lower, upper, LaneRowStart<false, Fixed>{index, second, boundLanes, clocks, bounds, count});
    return true;
}

// delay_close_by_lanes for 5 <= d <= 16.
delay_close_extrapolate_lu_fn delay_close_by_lanes_for(uint32_t d)
{
    assert(d >= 5 && d <= 16);
    return d < 8 ? &delay_close_by_lanes<1, true> : d == 8 ? &delay_close_by_lanes<1> : &delay_close_by_lanes<2>;
}

} // namespace avx2_rows
#pragma GCC pop_options
#endif

KAVREL_DBM_INLINE bool delay_close_extrapolate_lu(detail::lu_form form, packed_bound_t* m, uint32_t d, bool delay,
                                                  const uint32_t* clocks, const packed_bound_t* bounds, size_t count,
                                                  const int32_t* lower, const int32_t* upper)
{
#if defined(KAVREL_DBM_AVX2_ROWS)
    if (form == detail::lu_form::avx2 && count <= 8 && d - 5 <= 11)
        return (*avx2_rows::delay_close_by_lanes_for(d))(m, d, delay, clocks, bounds, count, lower, upper);
#endif
    return delay_close_by_rows(form, m, d, delay, clocks, bounds, count, lower, upper);
}

} // namespace

void matrix_extrapolate_lu_bounds_diagonal(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper)
{
    extrapolate_lu_bounds_diagonal(bestForm, m, d, lower, upper);
}

// With one constant per clock as both its lower and its upper constant, the
// diagonal LU extrapolation loosens exactly the cells of this one, and its
// pass closes only what it loosened instead of the whole matrix.
void matrix_extrapolate_max_bounds_diagonal(packed_bound_t* m, uint32_t d, const int32_t* max)
{
    extrapolate_lu_bounds_diagonal(bestForm, m, d, max, max);
}

bool matrix_delay_close_extrapolate_lu(packed_bound_t* m, uint32_t d, bool delay, const uint32_t* clocks,
                                       const packed_bound_t* bounds, size_t count, const int32_t* lower,
                                       const int32_t* upper)
{
    return delay_close_extrapolate_lu(bestForm, m, d, delay, clocks, bounds, count, lower, upper);
}

delay_close_extrapolate_lu_fn matrix_delay_close_extrapolate_lu_for([[maybe_unused]] uint32_t d)
{
#if defined(KAVREL_DBM_AVX2_ROWS)
    if (bestForm == detail::lu_form::avx2 && d - 5 <= 11)
        return avx2_rows::delay_close_by_lanes_for(d);
#endif
    return &matrix_delay_close_extrapolate_lu;
}

bool detail::lu_form_available(lu_form form) { return lu_form_built(form); }

void detail::matrix_extrapolate_lu_bounds_diagonal_as(lu_form form, packed_bound_t* m, uint32_t d, const int32_t* lower,
                                                      const int32_t* upper)
{
    assert(lu_form_built(form));
    extrapolate_lu_bounds_diagonal(form, m, d, lower, upper);
}

bool detail::matrix_delay_close_extrapolate_lu_as(lu_form form, packed_bound_t* m, uint32_t d, bool delay,
                                                  const uint32_t* clocks, const packed_bound_t* bounds, size_t count,
                                                  const int32_t* lower, const int32_t* upper)
{
    assert(lu_form_built(form));
    return delay_close_extrapolate_lu(form, m, d, delay, clocks, bounds, count, lower, upper);
}

bool matrix_contains_int_point(const uint32_t* v, const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            const packed_bound_t b = cell(m, d, i, j);
            if (b >= bound_infinity)
                continue;
            const int64_t diff = int64_t{v[i]} - int64_t{v[j]};
            if (int64_t{b} < 2 * diff + 1)
                return false;
        }
    return true;
}

bool matrix_contains_real_point(const double* v, const packed_bound_t* m, uint32_t d)
{
    constexpr double tolerance = 1e-14;
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            const packed_bound_t b = cell(m, d, i, j);
            if (b >= bound_infinity)
                continue;
            const double x = double(bound_value(b)) + v[j];
            if (bound_is_strict(b) ? (x - v[i] <= tolerance) : (v[i] - x >= tolerance))
                return false;
        }
    return true;
}

void matrix_copy_mapped(packed_bound_t* new_m, const packed_bound_t* old_m, uint32_t new_d, uint32_t old_d,
                        const uint32_t* table)
{
    for (uint32_t i = 1; i < new_d; ++i)
        new_m[i] = table[i] == new_clock ? bound_le_zero : old_m[table[i]];
    for (uint32_t j = 1; j < new_d; ++j) {
        packed_bound_t* row = new_m + size_t{j} * new_d;
        if (table[j] == new_clock) {
            std::fill(row, row + new_d, bound_infinity);
        } else {
            const packed_bound_t* old_row = old_m + size_t{table[j]} * old_d;
            row[0] = old_row[0];
            for (uint32_t k = 1; k < new_d; ++k)
                row[k] = table[k] == new_clock ? old_row[0] : old_row[table[k]];
        }
        row[j] = bound_le_zero;
    }
}

void matrix_resize_by_table(packed_bound_t* new_m, const packed_bound_t* old_m, uint32_t new_d, uint32_t old_d,
                            const uint32_t* table)
{
    new_m[0] = bound_le_zero;
    if (new_d >= 2)
        matrix_copy_mapped(new_m, old_m, new_d, old_d, table);
}

uint32_t matrix_build_resize_table(const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions,
                                   uint32_t* table)
{
    uint32_t next = 0, old_count = 0;
    for (uint32_t w = 0; w < n; ++w) {
        const uint32_t ob = old_bits[w], nb = new_bits[w];
        for (uint32_t p = 0; p < 32 && ((ob | nb) >> p) != 0; ++p) {
            const bool in_old = (ob >> p) & 1u, in_new = (nb >> p) & 1u;
            if (in_new) {
                positions[32 * w + p] = next;
                table[next++] = in_old ? old_count : new_clock;
            }
            old_count += in_old;
        }
    }
    return next;
}

uint32_t matrix_resize_by_bits(const packed_bound_t* old_m, packed_bound_t* new_m, uint32_t old_d,
                               const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions)
{
    uint32_t* table = static_cast<uint32_t*>(alloca(size_t{32} * n * sizeof(uint32_t) + sizeof(uint32_t)));
    const uint32_t new_d = matrix_build_resize_table(old_bits, new_bits, n, positions, table);
    matrix_resize_by_table(new_m, old_m, new_d, old_d, table);
    return new_d;
}

} // namespace dbm
