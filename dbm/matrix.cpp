#include "dbm/matrix.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dbm/detail/bound_sums8.h"
#include "dbm/detail/hull_difference.h"
#include "dbm/detail/row_relax.h"
#include "dbm/detail/touched_set.h"
#include "dbm/detail/transpose8.h"

namespace dbm {

namespace {

using detail::relax_row;
using detail::relax_row_with;

// One pivot pass; false at the first row whose diagonal went below <= 0.
inline bool close_through(packed_bound_t* m, uint32_t d, uint32_t k)
{
    for (uint32_t r = 0; r < d; ++r) {
        if (r == k)
            continue;
        relax_row(m, d, r, k);
        if (m[size_t{r} * d + r] < bound_le_zero)
            return false;
    }
    return true;
}

// The comparisons of a with b look at cells 1 .. d*d-2 (the first and the
// last cell are diagonal cells) in chunks of W cells: the tests of a chunk
// are combined without branches, which the compiler turns into vector
// compares, and only the combination is tested, so that the loops branch
// once per chunk instead of once per cell. The last chunk of a scan overlaps
// the one before it rather than leaving a scalar tail; a scan looks for a
// cell, so seeing some cells twice changes nothing.

// Start of the first chunk from `from` on that holds a cell c with
// test(a[c], b[c]); n when there is none. Needs n >= W.
template <size_t W, typename Test>
size_t find_chunk(const packed_bound_t* a, const packed_bound_t* b, size_t from, size_t n, Test test)
{
    assert(n >= W);
    for (size_t k = from; k < n; k += W) {
        if (k + W > n)
            k = n - W;
        uint32_t hit = 0;
        for (size_t c = 0; c < W; ++c)
            hit |= test(a[k + c], b[k + c]) ? ~0u : 0u;
        if (hit != 0)
            return k;
    }
    return n;
}

// Bit 0: some of the W cells from a is looser than b's; bit 1: some is tighter.
template <size_t W>
uint32_t chunk_directions(const packed_bound_t* a, const packed_bound_t* b)
{
    uint32_t looser = 0, tighter = 0;
    for (size_t c = 0; c < W; ++c) {
        looser |= a[c] > b[c] ? ~0u : 0u;
        tighter |= a[c] < b[c] ? ~0u : 0u;
    }
    return (looser & 1u) | (tighter & 2u);
}

// Relation of n >= W cells. The first chunk is tested both ways at once:
// unrelated zones mostly differ both ways within it. Otherwise the first
// chunk with a differing cell fixes the one way a may differ, and the rest
// is searched for a cell differing the other way.
template <size_t W>
relation_t relation_of_cells(const packed_bound_t* a, const packed_bound_t* b, size_t n)
{
    size_t k = 0;
    uint32_t ways = chunk_directions<W>(a, b);
    if (ways == 0) {
        k = find_chunk<W>(a, b, W, n, [](packed_bound_t x, packed_bound_t y) { return x != y; });
        if (k == n)
            return relation_equal;
        ways = chunk_directions<W>(a + k, b + k);
    }
    if (ways == 3)
        return relation_different;
    if (ways == 1)
        return find_chunk<W>(a, b, k + W, n, [](packed_bound_t x, packed_bound_t y) { return x < y; }) == n
                   ? relation_superset
                   : relation_different;
    return find_chunk<W>(a, b, k + W, n, [](packed_bound_t x, packed_bound_t y) { return x > y; }) == n
               ? relation_subset
               : relation_different;
}

constexpr auto looser_cell = [](packed_bound_t x, packed_bound_t y) { return x > y; };

#if defined(__SSE2__)
// Relation of n >= 4 cells, for the one full scan that proves a subset or
// an equality: both ways are gathered four cells to a vector, and every
// sixteen cells the scan stops once both were seen. The last vector
// overlaps the one before it.
relation_t relation_of_vectors(const packed_bound_t* a, const packed_bound_t* b, size_t n)
{
    assert(n >= 4);
    __m128i looser = _mm_setzero_si128(), tighter = _mm_setzero_si128();
    const auto step = [&](size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
        looser = _mm_or_si128(looser, _mm_cmpgt_epi32(x, y));
        tighter = _mm_or_si128(tighter, _mm_cmpgt_epi32(y, x));
    };
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        step(k);
        step(k + 4);
        step(k + 8);
        step(k + 12);
        if (_mm_movemask_epi8(looser) != 0 && _mm_movemask_epi8(tighter) != 0)
            return relation_different;
    }
    for (; k + 4 <= n; k += 4)
        step(k);
    if (k < n)
        step(n - 4);
    const bool l = _mm_movemask_epi8(looser) != 0, t = _mm_movemask_epi8(tighter) != 0;
    return l ? (t ? relation_different : relation_superset) : (t ? relation_subset : relation_equal);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVREL_RELATION_AVX2 1
// As relation_of_vectors, eight cells to a vector, for n >= 32 cells on
// processors that have the 256-bit integer instructions (zones of dimension
// above 16; smaller ones have a kernel per dimension below). The test for
// unrelated zones comes every 32 cells.
__attribute__((target("avx2"))) relation_t relation_of_vectors8(const packed_bound_t* a, const packed_bound_t* b,
                                                                size_t n)
{
    assert(n >= 32);
    __m256i looser = _mm256_setzero_si256(), tighter = _mm256_setzero_si256();
    const auto step = [&](size_t at) __attribute__((target("avx2")))
    {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at));
        looser = _mm256_or_si256(looser, _mm256_cmpgt_epi32(x, y));
        tighter = _mm256_or_si256(tighter, _mm256_cmpgt_epi32(y, x));
    };
    size_t k = 0;
    for (; k + 32 <= n; k += 32) {
        step(k);
        step(k + 8);
        step(k + 16);
        step(k + 24);
        if (!_mm256_testz_si256(looser, looser) && !_mm256_testz_si256(tighter, tighter))
            return relation_different;
    }
    for (; k + 8 <= n; k += 8)
        step(k);
    if (k < n)
        step(n - 8);
    const bool l = !_mm256_testz_si256(looser, looser), t = !_mm256_testz_si256(tighter, tighter);
    return l ? (t ? relation_different : relation_superset) : (t ? relation_subset : relation_equal);
}

// matrix_relation, matrix_copy and matrix_close_pair are bound to their
// AVX2 or plain form when the program is loaded (a GNU indirect function),
// so that a call costs no test. Resolvers run before any constructor: they
// ask the processor themselves. They run while the program is relocated,
// before a sanitizer's run-time is ready, so neither they nor what they
// call may be instrumented.
#define KAVREL_DBM_IFUNC 1
#define KAVREL_AT_LOAD __attribute__((no_sanitize("address", "undefined"), no_instrument_function))
KAVREL_AT_LOAD bool avx2_at_load()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const bool has_avx2 = avx2_at_load();

// The w cells from src + at to dst + at, w a multiple of 8 (at most 64).
template <size_t W>
__attribute__((target("avx2"), always_inline)) inline void copy_block8(packed_bound_t* __restrict dst,
                                                                       const packed_bound_t* __restrict src, size_t at)
{
#pragma GCC unroll 8
    for (size_t c = 0; c < W / 8; ++c)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + at + 8 * c),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + at + 8 * c)));
}

// n >= 8 cells from src to dst: up to 128 cells as two blocks of the
// largest power of two below n, the second ending at the last cell (the two
// overlap, and both copy the same values there); longer matrices 64 cells at
// a time (up to 192 in a straight line), the last block overlapping the one
// before it.
__attribute__((target("avx2"))) void copy_cells8(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src,
                                                 size_t n)
{
    if (n <= 16) {
        copy_block8<8>(dst, src, 0);
        copy_block8<8>(dst, src, n - 8);
    } else if (n <= 32) {
        copy_block8<16>(dst, src, 0);
        copy_block8<16>(dst, src, n - 16);
    } else if (n <= 64) {
        copy_block8<32>(dst, src, 0);
        copy_block8<32>(dst, src, n - 32);
    } else if (n <= 128) {
        copy_block8<64>(dst, src, 0);
        copy_block8<64>(dst, src, n - 64);
    } else if (n <= 192) {
        copy_block8<64>(dst, src, 0);
        copy_block8<64>(dst, src, 64);
        copy_block8<64>(dst, src, n - 64);
    } else {
        size_t k = 0;
        for (; k + 64 <= n; k += 64)
            copy_block8<64>(dst, src, k);
        if (k < n)
            copy_block8<64>(dst, src, n - 64);
    }
}

// The closure through marked pivots for 8 <= d, eight cells to a vector.
// Cell by cell it computes what close_through does, pivot by pivot in the
// same order, so that a non-empty result is the same matrix.

// rk + kc cell by cell, saturated as relax_row_with: infinity where kc is
// infinite or the sum overflows, the tightest bound where it underflows.
__attribute__((target("avx2"), always_inline)) inline __m256i sum8(__m256i kc, packed_bound_t rk)
{
    const __m256i vrk = _mm256_set1_epi32(rk);
    const __m256i t = _mm256_sub_epi32(kc, _mm256_and_si256(_mm256_or_si256(kc, vrk), _mm256_set1_epi32(1)));
    const __m256i sum = _mm256_add_epi32(t, vrk);
    const __m256i inf = _mm256_set1_epi32(bound_infinity);
    __m256i s;
    if (rk >= 0) {
        // t >= infinity - rk overflows (an infinite cell lands there too).
        s = _mm256_blendv_epi8(sum, inf, _mm256_cmpgt_epi32(t, _mm256_set1_epi32(bound_infinity - rk - 1)));
    } else {
        s = _mm256_blendv_epi8(sum, _mm256_set1_epi32(bound_minus_infinity),
                               _mm256_cmpgt_epi32(_mm256_set1_epi32(bound_minus_infinity - rk), t));
        s = _mm256_blendv_epi8(s, inf, _mm256_cmpeq_epi32(kc, inf));
    }
    return s;
}

template <bool Negative, bool Weak>
struct PairSum8 {
    // rk + kc as sum8 computes it, the sign and the strictness of rk fixed
    // and the constants taken once. The strictness bit taken off kc before
    // the values add is 1 for a non-strict rk, kc's own bit otherwise.
    __m256i vrk, limit, inf, tightest;
    __attribute__((target("avx2"), always_inline)) explicit PairSum8(packed_bound_t rk) :
        vrk(_mm256_set1_epi32(rk)),
        limit(_mm256_set1_epi32(Negative ? bound_minus_infinity - rk : bound_infinity - rk - 1)),
        inf(_mm256_set1_epi32(bound_infinity)), tightest(_mm256_set1_epi32(bound_minus_infinity))
    {
    }
    __attribute__((target("avx2"), always_inline)) __m256i operator()(__m256i kc) const
    {
        const __m256i t =
            Weak ? _mm256_sub_epi32(kc, _mm256_set1_epi32(1)) : _mm256_and_si256(kc, _mm256_set1_epi32(~1));
        const __m256i sum = _mm256_add_epi32(t, vrk);
        if (!Negative)
            return _mm256_blendv_epi8(sum, inf, _mm256_cmpgt_epi32(t, limit));
        const __m256i s = _mm256_blendv_epi8(sum, tightest, _mm256_cmpgt_epi32(limit, t));
        return _mm256_blendv_epi8(s, inf, _mm256_cmpeq_epi32(kc, inf));
    }
};

// Row := min(row, rk + krow) as relax_row8, the form of the sum chosen once
// for the row by the sign and the strictness of rk.
template <bool Negative, bool Weak>
__attribute__((target("avx2"), always_inline)) inline void
relax_row8_as(packed_bound_t* row, const packed_bound_t* krow, uint32_t d, packed_bound_t rk)
{
    const PairSum8<Negative, Weak> sum(rk);
    const auto relax = [&](uint32_t c) __attribute__((target("avx2"), always_inline))
    {
        __m256i* out = reinterpret_cast<__m256i*>(row + c);
        const __m256i s = sum(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(krow + c)));
        _mm256_storeu_si256(out, _mm256_min_epi32(_mm256_loadu_si256(out), s));
    };
    uint32_t c = 0;
    for (; c + 8 <= d; c += 8)
        relax(c);
    if (c < d)
        relax(d - 8);
}

__attribute__((target("avx2"), always_inline)) inline void
relax_row8_by_form(packed_bound_t* row, const packed_bound_t* krow, uint32_t d, packed_bound_t rk)
{
    if (rk >= 0) {
        if (rk & 1)
            relax_row8_as<false, true>(row, krow, d, rk);
        else
            relax_row8_as<false, false>(row, krow, d, rk);
    } else if (rk & 1) {
        relax_row8_as<true, true>(row, krow, d, rk);
    } else {
        relax_row8_as<true, false>(row, krow, d, rk);
    }
}

// Cells c .. c+7 of row := min(row, rk + krow), saturated as relax_row_with.
__attribute__((target("avx2"), always_inline)) inline void relax8(packed_bound_t* row, const packed_bound_t* krow,
                                                                  uint32_t c, packed_bound_t rk)
{
    const __m256i s = sum8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(krow + c)), rk);
    __m256i* out = reinterpret_cast<__m256i*>(row + c);
    _mm256_storeu_si256(out, _mm256_min_epi32(_mm256_loadu_si256(out), s));
}

// The last eight cells overlap the ones before them: relaxing a cell again
// through the same pivot row leaves it as it is.
__attribute__((target("avx2"), always_inline)) inline void relax_row8(packed_bound_t* row, const packed_bound_t* krow,
                                                                      uint32_t d, packed_bound_t rk)
{
    uint32_t c = 0;
    for (; c + 8 <= d; c += 8)
        relax8(row, krow, c, rk);
    if (c < d)
        relax8(row, krow, d - 8, rk);
}

// Rows base .. base+7 whose cell in column k is finite, as bits; lanes
// holds 0, d, 2d, ... 7d.
__attribute__((target("avx2"), always_inline)) inline uint32_t finite_rows8(const packed_bound_t* m, uint32_t d,
                                                                            __m256i lanes, uint32_t base, uint32_t k)
{
    const __m256i at = _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(base * d + k)));
    const __m256i col = _mm256_i32gather_epi32(m, at, 4);
    const __m256i infinite = _mm256_cmpeq_epi32(col, _mm256_set1_epi32(bound_infinity));
    return ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(infinite))) & 0xffu;
}

// The rows of pivot k are found eight at a time from column k, which a pass
// through k leaves finite where it was finite and infinite elsewhere; only
// the rows relaxed can have gone empty. A diagonal already negative before
// is found as close_through finds it: in the first pass through another
// pivot.
__attribute__((target("avx2"))) bool close_touched8(packed_bound_t* m, uint32_t d, const uint32_t* touched)
{
    const uint32_t words = bit_words(d);
    uint32_t first = d, pivots = 0;
    for (uint32_t w = 0; w < words; ++w)
        if (touched[w] != 0) {
            if (first == d)
                first = w * 32 + static_cast<uint32_t>(__builtin_ctz(touched[w]));
            pivots += static_cast<uint32_t>(__builtin_popcount(touched[w]));
        }
    if (pivots == 0)
        return true;
    for (uint32_t r = 0; r < d; ++r)
        if (m[size_t{r} * (d + 1)] < bound_le_zero && (r != first || pivots > 1))
            return false;
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int32_t>(d)));
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t bits = touched[w]; bits != 0; bits &= bits - 1) {
            const uint32_t k = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
            const packed_bound_t* krow = m + size_t{k} * d;
            for (uint32_t base = 0; base < d; base += 8) {
                uint32_t rows;
                if (base + 8 <= d) {
                    rows = finite_rows8(m, d, lanes, base, k) << base;
                } else {
                    // The last eight rows overlap the ones before them.
                    rows = finite_rows8(m, d, lanes, d - 8, k) << (d - 8);
                    rows &= ~((1u << base) - 1);
                }
                rows &= ~(1u << k);
                for (; rows != 0; rows &= rows - 1) {
                    const uint32_t r = static_cast<uint32_t>(__builtin_ctz(rows));
                    packed_bound_t* row = m + size_t{r} * d;
                    relax_row8_by_form(row, krow, d, row[k]);
                    if (row[r] < bound_le_zero)
                        return false;
                }
            }
        }
    }
    return true;
}

// The rows of a matrix of 3 <= d <= 7 to eight cells each of `rows` (a
// block of 64) and back. A row whose eight cells from its first one lie
// inside the matrix is read and written whole; written in row order, the
// cells it spills into the next rows are written again with them. The
// others go under a mask of their d cells; the lanes past a row are never
// read for a result.
// The lanes below d.
__attribute__((target("avx2"), always_inline)) inline __m256i inside8(uint32_t d)
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

__attribute__((target("avx2"), always_inline)) inline void load_small8(packed_bound_t* rows, const packed_bound_t* m,
                                                                       uint32_t d)
{
    const size_t n = size_t{d} * d;
    for (uint32_t r = 0; r < d; ++r) {
        const packed_bound_t* from = m + size_t{r} * d;
        if (size_t{r} * d + 8 <= n) {
            _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 8 * r),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
        } else {
            _mm256_store_si256(reinterpret_cast<__m256i*>(rows + 8 * r), _mm256_maskload_epi32(from, inside8(d)));
        }
    }
}

__attribute__((target("avx2"), always_inline)) inline void store_small8(packed_bound_t* m, const packed_bound_t* rows,
                                                                        uint32_t d)
{
    const size_t n = size_t{d} * d;
    for (uint32_t r = 0; r < d; ++r) {
        packed_bound_t* to = m + size_t{r} * d;
        if (size_t{r} * d + 8 <= n) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                                _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 8 * r)));
        } else {
            _mm256_maskstore_epi32(to, inside8(d), _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 8 * r)));
        }
    }
}

// The closure through the pivots of `pivots` (bits) for 3 <= d <= 7, each
// row copied to eight cells of a block on the stack, one vector to a row,
// and back. Pivot by pivot in the same order as close_through, so that a
// non-empty result is the same matrix; emptiness is read from the diagonal
// at the end, as close_through finds it (a lone pivot leaves its own row
// unchecked).
__attribute__((target("avx2"))) bool close_small8(packed_bound_t* m, uint32_t d, uint32_t pivots)
{
    assert(d >= 3 && d < 8);
    alignas(32) packed_bound_t rows[64];
    load_small8(rows, m, d);
    // The rows with a finite cell in the pivot's column, from the column
    // gathered before the pass: relaxing a row changes no other row's cell.
    const __m256i column = _mm256_setr_epi32(0, 8, 16, 24, 32, 40, 48, 56);
    const __m256i inf = _mm256_set1_epi32(bound_infinity);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (uint32_t bits = pivots; bits != 0; bits &= bits - 1) {
        const auto k = static_cast<uint32_t>(__builtin_ctz(bits));
        const __m256i krow = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 8 * k));
        const __m256i ck = _mm256_mask_i32gather_epi32(inf, rows + k, column, inside, 4);
        uint32_t finite = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(inf, ck))));
        for (finite &= ~(1u << k); finite != 0; finite &= finite - 1) {
            const auto r = static_cast<uint32_t>(__builtin_ctz(finite));
            auto* row = reinterpret_cast<__m256i*>(rows + 8 * r);
            _mm256_store_si256(row, _mm256_min_epi32(_mm256_load_si256(row), sum8(krow, rows[8 * r + k])));
        }
    }
    const uint32_t unchecked = (pivots & (pivots - 1)) == 0 ? pivots : 0;
    bool ok = true;
    for (uint32_t r = 0; r < d; ++r)
        if (rows[9 * r] < bound_le_zero && ((unchecked >> r) & 1) == 0)
            ok = false;
    store_small8(m, rows, d);
    return ok;
}

// matrix_close_pair for d >= 8 (close_pair8_small up to 16, close_pair8
// above), eight cells to a vector. Row i is relaxed
// through j; then a row r gains from the lowered cell exactly when the path
// r -> i -> j beats cell (r, j), and is relaxed through j. Relaxing row r
// changes row r alone, and neither column i nor row j (a path through the
// lowered cell back to i or out of j is a cycle, not negative in a
// non-empty result), so the rows are found eight at a time from the
// columns i and j as they are, and the result is close_pair's cell by cell.

// The rows of a chunk of eight from row `first` on for which r -> i -> j
// beats cell (r, j), as bits; `at` holds the offsets of their cells in
// column 0.
template <typename Sum>
__attribute__((target("avx2"), always_inline)) inline uint32_t pair_rows8(const packed_bound_t* m, uint32_t i,
                                                                          uint32_t j, __m256i at, const Sum& sum)
{
    const __m256i ci = _mm256_i32gather_epi32(m + i, at, 4);
    const __m256i cj = _mm256_i32gather_epi32(m + j, at, 4);
    return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(cj, sum(ci)))));
}

// Relaxes the rows of `rows` (bits from row `first` on) through j, for
// cell (i, j) lowered to b.
__attribute__((target("avx2"), noinline)) void relax_pair_rows8(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j,
                                                                uint64_t first_and_rows)
{
    const packed_bound_t b = m[size_t{i} * d + j];
    const packed_bound_t* jrow = m + size_t{j} * d;
    const auto first = static_cast<uint32_t>(first_and_rows >> 32);
    for (auto rows = static_cast<uint32_t>(first_and_rows); rows != 0; rows &= rows - 1) {
        packed_bound_t* row = m + size_t{first + static_cast<uint32_t>(__builtin_ctz(rows))} * d;
        // Cell (r, j) becomes the sum, as the diagonal cell (j, j) is <= 0.
        relax_row8(row, jrow, d, bound_add(row[i], b));
    }
}

// close_pair8 for 8 <= d <= 16: two chunks of eight rows and cells, the
// second overlapping the first.
template <bool Negative, bool Weak>
__attribute__((target("avx2"), noinline)) void close_pair8_small(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j,
                                                                 packed_bound_t b)
{
    const PairSum8<Negative, Weak> sum(b);
    const __m256i lanes =
        _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(static_cast<int32_t>(d)));
    const __m256i high = _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>((d - 8) * d)));
    const uint32_t rows = pair_rows8(m, i, j, lanes, sum) | pair_rows8(m, i, j, high, sum) << (d - 8);
    const packed_bound_t* jrow = m + size_t{j} * d;
    packed_bound_t* irow = m + size_t{i} * d;
    const __m256i s0 = sum(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(jrow)));
    const __m256i s1 = sum(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(jrow + d - 8)));
    // The overlapping cells take the same value from both.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(irow),
                        _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(irow)), s0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(irow + d - 8),
                        _mm256_min_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(irow + d - 8)), s1));
    if (rows != 0)
        relax_pair_rows8(m, d, i, j, rows);
}

template <bool Negative, bool Weak>
__attribute__((target("avx2"), noinline)) void close_pair8(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j,
                                                           packed_bound_t b)
{
    const PairSum8<Negative, Weak> sum(b);
    const packed_bound_t* jrow = m + size_t{j} * d;
    packed_bound_t* irow = m + size_t{i} * d;
    const __m256i dd = _mm256_set1_epi32(static_cast<int32_t>(d));
    const __m256i lanes = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), dd);
    // Chunks of eight rows and cells, the last one overlapping the one before it.
    const auto at = [&](uint32_t first) __attribute__((target("avx2"), always_inline))
    {
        return _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(first * d)));
    };
    if (d <= 32) {
        uint32_t rows = 0;
        uint32_t base = 0;
        for (; base + 8 <= d; base += 8)
            rows |= pair_rows8(m, i, j, at(base), sum) << base;
        if (base < d)
            rows |= pair_rows8(m, i, j, at(d - 8), sum) << (d - 8);
        relax_row8_as<Negative, Weak>(irow, jrow, d, b);
        if (rows != 0)
            relax_pair_rows8(m, d, i, j, rows);
        return;
    }
    relax_row8_as<Negative, Weak>(irow, jrow, d, b);
    for (uint32_t base = 0; base < d; base += 8) {
        const uint32_t first = base + 8 <= d ? base : d - 8;
        const uint32_t rows = pair_rows8(m, i, j, at(first), sum) & (~0u << (base - first));
        if (rows != 0)
            relax_pair_rows8(m, d, i, j, uint64_t{first} << 32 | rows);
    }
}

#endif

} // namespace

const char* relation_name(uint32_t code)
{
    switch (code) {
    case relation_different: return "Different";
    case relation_superset: return "Superset";
    case relation_subset: return "Subset";
    case relation_equal: return "Equal";
    default: return "Error";
    }
}

void matrix_init(packed_bound_t* m, uint32_t d)
{
    assert(d >= 1);
    std::fill(m, m + d, bound_le_zero);
    std::fill(m + d, m + size_t{d} * d, bound_infinity);
    for (uint32_t i = 1; i < d; ++i)
        m[size_t{i} * d + i] = bound_le_zero;
}

namespace {

void copy_plain(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src, uint32_t d)
{
    std::memcpy(dst, src, size_t{d} * d * sizeof(packed_bound_t));
}

#if defined(KAVREL_DBM_IFUNC)
__attribute__((target("avx2"))) void copy_avx2(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src,
                                               uint32_t d)
{
    const size_t n = size_t{d} * d;
    if (n >= 8)
        copy_cells8(dst, src, n);
    else
        std::memcpy(dst, src, n * sizeof(packed_bound_t));
}
#endif

} // namespace

#if defined(KAVREL_DBM_IFUNC)
extern "C" {
KAVREL_AT_LOAD static decltype(&copy_plain) kavrel_resolve_matrix_copy()
{
    return avx2_at_load() ? copy_avx2 : copy_plain;
}
}
void matrix_copy(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src, uint32_t d)
    __attribute__((ifunc("kavrel_resolve_matrix_copy")));
#else
void matrix_copy(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src, uint32_t d)
{
    copy_plain(dst, src, d);
}
#endif

bool matrix_is_unconstrained(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t j = 0; j < d; ++j)
        if (m[j] != bound_le_zero)
            return false;
    for (uint32_t i = 1; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j)
            if (m[size_t{i} * d + j] != (i == j ? bound_le_zero : bound_infinity))
                return false;
    return true;
}

bool matrix_is_empty(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i)
        if (m[size_t{i} * d + i] < bound_le_zero)
            return true;
    return false;
}

bool matrix_diagonal_ok(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i)
        if (m[size_t{i} * d + i] > bound_le_zero)
            return false;
    return true;
}

bool matrix_is_closed(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i)
        for (uint32_t j = 0; j < d; ++j) {
            const packed_bound_t ji = cell(m, d, j, i);
            if (ji >= bound_infinity)
                continue;
            for (uint32_t k = 0; k < d; ++k) {
                const packed_bound_t ik = cell(m, d, i, k);
                if (ik < bound_infinity && cell(m, d, j, k) > bound_add(ji, ik))
                    return false;
            }
        }
    return true;
}

bool matrix_is_valid(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 0; i < d; ++i) {
        if (m[size_t{i} * d + i] != bound_le_zero)
            return false;
        if (m[i] > bound_le_zero)
            return false;
    }
    return matrix_is_closed(m, d);
}

bool matrix_has_zero_lower_bounds(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t j = 1; j < d; ++j)
        if (m[j] <= bound_lt_zero)
            return false;
    return true;
}

bool matrix_is_unbounded(const packed_bound_t* m, uint32_t d)
{
    for (uint32_t i = 1; i < d; ++i)
        if (m[size_t{i} * d] != bound_infinity)
            return false;
    return true;
}

uint32_t matrix_bound_magnitude(const packed_bound_t* m, uint32_t d)
{
    const size_t n = (size_t{d} * d) & ~size_t{1};
    uint32_t acc = 0;
    for (size_t k = 0; k < n; ++k) {
        const packed_bound_t b = m[k];
        if (b < bound_infinity)
            acc |= static_cast<uint32_t>(b ^ (b >> 31));
    }
    return acc;
}

bool matrix_close(packed_bound_t* m, uint32_t d)
{
#if defined(KAVREL_RELATION_AVX2)
    if (d >= 3 && d < 8 && has_avx2) {
        if (close_small8(m, d, (1u << d) - 1))
            return true;
        m[0] = -1;
        return false;
    }
#endif
    for (uint32_t k = 0; k < d; ++k)
        if (!close_through(m, d, k)) {
            m[0] = -1;
            return false;
        }
    return true;
}

bool matrix_close_touched(packed_bound_t* m, uint32_t d, const uint32_t* touched)
{
    if (d <= 1)
        return true;
#if defined(KAVREL_RELATION_AVX2)
    if (d >= 8 && d <= 32 && has_avx2)
        return close_touched8(m, d, touched);
    if (d >= 3 && d < 8 && has_avx2)
        return touched[0] == 0 || close_small8(m, d, touched[0]);
#endif
    const uint32_t words = bit_words(d);
    for (uint32_t w = 0; w < words; ++w) {
        for (uint32_t bits = touched[w]; bits != 0; bits &= bits - 1) {
            const uint32_t k = w * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
            if (!close_through(m, d, k))
                return false;
        }
    }
    return true;
}

#if defined(KAVREL_RELATION_AVX2)
namespace {

// close_through for 3 <= d <= 7, a row to a vector of which the first d
// lanes are read and written, row by row in the same order and stopping at
// the same row.
__attribute__((target("avx2"))) bool close_through_small8(packed_bound_t* m, uint32_t d, uint32_t k)
{
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i krow = _mm256_maskload_epi32(m + size_t{k} * d, inside);
    for (uint32_t r = 0; r < d; ++r) {
        if (r == k)
            continue;
        packed_bound_t* row = m + size_t{r} * d;
        const packed_bound_t rk = row[k];
        if (rk < bound_infinity)
            _mm256_maskstore_epi32(row, inside,
                                   _mm256_min_epi32(_mm256_maskload_epi32(row, inside), sum8(krow, rk)));
        if (row[r] < bound_le_zero)
            return false;
    }
    return true;
}

} // namespace
#endif

bool matrix_close_pivot(packed_bound_t* m, uint32_t d, uint32_t k)
{
#if defined(KAVREL_RELATION_AVX2)
    const bool closed = d >= 3 && d < 8 && has_avx2 ? close_through_small8(m, d, k) : close_through(m, d, k);
#else
    const bool closed = close_through(m, d, k);
#endif
    if (!closed) {
        m[0] = -1;
        return false;
    }
    return true;
}

namespace {

// relax_row_with cell by cell. Written with 32-bit arithmetic and no
// branches in the loop so that the compiler can vectorise it; sums that
// leave the finite range saturate exactly as bound_add does.
KAVREL_VECTOR_LOOP
void relax_row_plain(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d,
                     packed_bound_t rk)
{
    if (rk >= 0) {
        // Only positive overflow is possible, and an infinite cell lands there too.
        const packed_bound_t hi = bound_infinity - rk;
        for (uint32_t c = 0; c < d; ++c) {
            const packed_bound_t t = krow[c] - ((rk | krow[c]) & 1);
            const packed_bound_t s = t >= hi ? bound_infinity : t + rk;
            row[c] = s < row[c] ? s : row[c];
        }
    } else {
        const packed_bound_t lo = bound_minus_infinity - rk;
        for (uint32_t c = 0; c < d; ++c) {
            const packed_bound_t kc = krow[c];
            const packed_bound_t t = kc - ((rk | kc) & 1);
            const packed_bound_t s = kc == bound_infinity ? bound_infinity : (t < lo ? bound_minus_infinity : t + rk);
            row[c] = s < row[c] ? s : row[c];
        }
    }
}

#if defined(KAVREL_DBM_IFUNC)
// rk + kc for four cells, as sum8 computes it for eight.
__attribute__((target("avx2"), always_inline)) inline __m128i sum4(__m128i kc, packed_bound_t rk)
{
    const __m128i vrk = _mm_set1_epi32(rk);
    const __m128i t = _mm_sub_epi32(kc, _mm_and_si128(_mm_or_si128(kc, vrk), _mm_set1_epi32(1)));
    const __m128i sum = _mm_add_epi32(t, vrk);
    const __m128i inf = _mm_set1_epi32(bound_infinity);
    if (rk >= 0)
        return _mm_blendv_epi8(sum, inf, _mm_cmpgt_epi32(t, _mm_set1_epi32(bound_infinity - rk - 1)));
    const __m128i s = _mm_blendv_epi8(sum, _mm_set1_epi32(bound_minus_infinity),
                                      _mm_cmpgt_epi32(_mm_set1_epi32(bound_minus_infinity - rk), t));
    return _mm_blendv_epi8(s, inf, _mm_cmpeq_epi32(kc, inf));
}

// Rows of eight cells or more by vectors of eight, of four to seven by two
// vectors of four, the second overlapping the first (relaxing a cell again
// through the same row leaves it as it is), shorter ones cell by cell: no
// scalar tail on the rows of any zone of four clocks or more.
__attribute__((target("avx2"))) void
relax_row_avx2(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d, packed_bound_t rk)
{
    if (d >= 8) {
        relax_row8_by_form(row, krow, d, rk);
        return;
    }
    if (d < 4) {
        relax_row_plain(row, krow, d, rk);
        return;
    }
    const __m128i low = _mm_min_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                                      sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(krow)), rk));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), low);
    auto* high = reinterpret_cast<__m128i*>(row + d - 4);
    _mm_storeu_si128(high, _mm_min_epi32(_mm_loadu_si128(high),
                                         sum4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(krow + d - 4)), rk)));
}
#endif

} // namespace

#if defined(KAVREL_DBM_IFUNC)
extern "C" {
KAVREL_AT_LOAD static decltype(&relax_row_plain) kavrel_resolve_relax_row_with()
{
    return avx2_at_load() ? relax_row_avx2 : relax_row_plain;
}
}
void detail::relax_row_with(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d,
                            packed_bound_t rk) __attribute__((ifunc("kavrel_resolve_relax_row_with")));
#else
void detail::relax_row_with(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d,
                            packed_bound_t rk)
{
    relax_row_plain(row, krow, d, rk);
}
#endif

namespace {

// matrix_close_pair cell by cell.
void close_pair_plain(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
{
    assert(cell(m, d, i, j) < bound_infinity);
    assert(i != j);
    const packed_bound_t b = cell(m, d, i, j);
    // Paths i -> j -> c.
    relax_row(m, d, i, j);
    // Paths r -> i -> j -> c.
    for (uint32_t r = 0; r < d; ++r) {
        packed_bound_t* row = m + size_t{r} * d;
        const packed_bound_t ri = row[i];
        if (ri >= bound_infinity)
            continue;
        const packed_bound_t v = bound_add(ri, b);
        if (v < row[j]) {
            row[j] = v;
            relax_row(m, d, r, j);
        }
    }
}

} // namespace

namespace {

#if defined(KAVREL_DBM_IFUNC)
// close_pair_plain for 3 <= d <= 7, a row to a vector of eight lanes of
// which the first d are read and written: row i relaxed through j, then
// every row that the lowered cell gains, in the same order and with the
// same sums (sum8 saturates as relax_row_with does).
__attribute__((target("avx2"))) void close_pair_small8(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
{
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const packed_bound_t b = cell(m, d, i, j);
    const __m256i jrow = _mm256_maskload_epi32(m + size_t{j} * d, inside);
    const auto relax = [&](uint32_t r, packed_bound_t rk) __attribute__((target("avx2"), always_inline)) {
        packed_bound_t* row = m + size_t{r} * d;
        _mm256_maskstore_epi32(row, inside, _mm256_min_epi32(_mm256_maskload_epi32(row, inside), sum8(jrow, rk)));
    };
    relax(i, b);
    for (uint32_t r = 0; r < d; ++r) {
        const packed_bound_t* row = m + size_t{r} * d;
        const packed_bound_t ri = row[i];
        if (ri >= bound_infinity)
            continue;
        const packed_bound_t v = bound_add(ri, b);
        // Cell (r, j) itself becomes v: cell (j, j) is <= 0.
        if (v < row[j])
            relax(r, v);
    }
}

__attribute__((target("avx2"))) void close_pair_avx2(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
{
    assert(cell(m, d, i, j) < bound_infinity);
    assert(i != j);
    if (d < 8) {
        if (d >= 3)
            close_pair_small8(m, d, i, j);
        else
            close_pair_plain(m, d, i, j);
        return;
    }
    const packed_bound_t b = cell(m, d, i, j);
    // By size, sign and strictness of the lowered cell.
    const bool weak = (b & 1) != 0;
    if (d <= 16) {
        if (b >= 0)
            weak ? close_pair8_small<false, true>(m, d, i, j, b) : close_pair8_small<false, false>(m, d, i, j, b);
        else
            weak ? close_pair8_small<true, true>(m, d, i, j, b) : close_pair8_small<true, false>(m, d, i, j, b);
    } else if (b >= 0) {
        weak ? close_pair8<false, true>(m, d, i, j, b) : close_pair8<false, false>(m, d, i, j, b);
    } else {
        weak ? close_pair8<true, true>(m, d, i, j, b) : close_pair8<true, false>(m, d, i, j, b);
    }
}
#endif

} // namespace

#if defined(KAVREL_DBM_IFUNC)
extern "C" {
KAVREL_AT_LOAD static decltype(&close_pair_plain) kavrel_resolve_matrix_close_pair()
{
    return avx2_at_load() ? close_pair_avx2 : close_pair_plain;
}
}
void matrix_close_pair(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
    __attribute__((ifunc("kavrel_resolve_matrix_close_pair")));
#else
void matrix_close_pair(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j) { close_pair_plain(m, d, i, j); }
#endif

void matrix_reclose_pair(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j)
{
    if (d > 2)
        matrix_close_pair(m, d, i, j);
}

namespace {

// Row r's way to the reference clock, from its cell (r, 0), through the
// clocks whose upper bound was lowered; lowered tells whether a bound of
// clocks lowered it (its own included).
inline packed_bound_t upper_through_lowered(const packed_bound_t* m, uint32_t d, const packed_bound_t* row,
                                            uint32_t r, const uint32_t* clocks, size_t n, bool& lowered)
{
    packed_bound_t upper = row[0];
    for (size_t k = 0; k < n; ++k) {
        const uint32_t c = clocks[k];
        if (c == r) {
            lowered = true;
            continue;
        }
        const packed_bound_t rc = row[c];
        if (rc >= bound_infinity)
            continue;
        const packed_bound_t v = bound_add(rc, m[size_t{c} * d]);
        if (v < upper) {
            upper = v;
            lowered = true;
        }
    }
    return upper;
}

#if defined(KAVREL_RELATION_AVX2)
// matrix_close_upper_bounds for 8 <= d <= 16 and 1 <= n <= 8 clocks, a row
// at a time: lane k of a permute of the row's two vectors (cells 0 .. 7 and
// d - 8 .. d - 1) holds its cell at clock k, and the lowered bounds, read
// once before any row is rewritten (the minimum is the same, as the plain
// pass says), are added lane by lane (detail::least_bound_sum8); lanes
// beyond n repeat the first. Bounds out of the range of those sums leave
// the matrix to the plain pass, and a row whose cells are takes its way cell
// by cell. A row's own clock adds its diagonal (<= 0) to its own cell
// (r, 0), which leaves the least as it is.
__attribute__((target("avx2"))) bool close_upper_bounds8(packed_bound_t* m, uint32_t d, const uint32_t* clocks,
                                                         size_t n)
{
    alignas(32) int32_t lanes[8];
    alignas(32) int32_t bounds[8];
    uint32_t own = 0; // the rows whose clock is one of the clocks
    for (size_t k = 0; k < 8; ++k) {
        const uint32_t c = clocks[k < n ? k : 0];
        lanes[k] = static_cast<int32_t>(c);
        bounds[k] = m[size_t{c} * d];
        if (bounds[k] < -detail::sumBound8 || bounds[k] >= detail::sumBound8)
            return false;
        own |= uint32_t{1} << c;
    }
    const __m256i clockLanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    const __m256i boundLanes = _mm256_load_si256(reinterpret_cast<const __m256i*>(bounds));
    const __m256i second = _mm256_cmpgt_epi32(clockLanes, _mm256_set1_epi32(7));
    const __m256i index =
        _mm256_sub_epi32(clockLanes, _mm256_and_si256(second, _mm256_set1_epi32(static_cast<int32_t>(d) - 8)));
    for (uint32_t r = 1; r < d; ++r) {
        packed_bound_t* row = m + size_t{r} * d;
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + d - 8));
        const __m256i g = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(low, index),
                                             _mm256_permutevar8x32_epi32(high, index), second);
        bool lowered = false;
        packed_bound_t upper;
        packed_bound_t least;
        if (!detail::least_bound_sum8(g, boundLanes, least)) [[unlikely]] {
            upper = upper_through_lowered(m, d, row, r, clocks, n, lowered);
        } else {
            upper = row[0];
            lowered = ((own >> r) & 1u) != 0;
            if (least < upper) {
                upper = least;
                lowered = true;
            }
        }
        if (lowered) {
            row[0] = upper;
            relax_row_with(row, m, d, upper);
        }
    }
    return true;
}
#endif

} // namespace

void matrix_close_upper_bounds(packed_bound_t* m, uint32_t d, const uint32_t* clocks, size_t n)
{
#if defined(KAVREL_RELATION_AVX2)
    if (d >= 8 && d <= 16 && n >= 1 && n <= 8 && has_avx2 && close_upper_bounds8(m, d, clocks, n))
        return;
#endif
    // Row 0 keeps its cells: a path from the reference clock through a
    // lowered upper bound returns to it, a cycle that is not negative. A
    // column-0 cell already rewritten below is the length of a real path,
    // so reading it in place of the lowered bound finds the same minimum.
    for (uint32_t r = 1; r < d; ++r) {
        packed_bound_t* row = m + size_t{r} * d;
        bool lowered = false;
        const packed_bound_t upper = upper_through_lowered(m, d, row, r, clocks, n, lowered);
        if (lowered) {
            row[0] = upper;
            relax_row_with(row, m, d, upper);
        }
    }
}

bool matrix_close_reference_bounds(packed_bound_t* m, uint32_t d, const uint32_t* uppers, size_t nu,
                                   const uint32_t* lowers, size_t nl)
{
    // Row 0: a path from the reference clock leaves it once, by a lowered
    // lower bound or an old cell, and goes on by old paths (the rows of
    // the closed matrix). A row-0 cell already lowered here is the length
    // of a real path, so reading it in place of the lowered bound finds the
    // same minimum.
    packed_bound_t* zero = m;
    for (size_t k = 0; k < nl; ++k) {
        const uint32_t j = lowers[k];
        assert(j >= 1 && j < d);
        relax_row_with(zero, m + size_t{j} * d, d, zero[j]);
    }
    if (zero[0] < bound_le_zero)
        return false;
    for (uint32_t r = 1; r < d; ++r) {
        packed_bound_t* row = m + size_t{r} * d;
        // The row's way to the reference clock: its old cell, a lowered
        // upper bound of its own (already in place), or an old path to a
        // clock whose upper bound was lowered.
        bool lowered = nl != 0;
        const packed_bound_t upper = upper_through_lowered(m, d, row, r, uppers, nu, lowered);
        if (!lowered || upper >= bound_infinity)
            continue;
        row[0] = upper;
        relax_row_with(row, zero, d, upper);
        if (row[r] < bound_le_zero)
            return false;
    }
    return true;
}

bool matrix_constrain(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, packed_bound_t b)
{
    assert(i < d && j < d);
    packed_bound_t& ij = cell(m, d, i, j);
    if (b >= ij)
        return true;
    ij = b;
    if (cell(m, d, j, i) <= bound_complement(b)) {
        m[0] = -1;
        return false;
    }
    if (d > 2)
        matrix_close_pair(m, d, i, j);
    return true;
}

bool matrix_tighten_marked(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, packed_bound_t b, uint32_t* touched)
{
    assert(i < d && j < d);
    packed_bound_t& ij = cell(m, d, i, j);
    if (b >= ij)
        return true;
    ij = b;
    if (cell(m, d, j, i) <= bound_complement(b))
        return false;
    bit_set(touched, i);
    bit_set(touched, j);
    return true;
}

namespace {

template <typename Clock>
bool constrain_all_impl(packed_bound_t* m, uint32_t d, const clock_constraint_t* cs, size_t n, Clock clock)
{
    if (n == 0)
        return true;
    detail::TouchedSet touched(d);
    size_t changes = 0;
    uint32_t last_i = 0, last_j = 0;
    for (size_t k = 0; k < n; ++k) {
        const uint32_t i = clock(cs[k].i), j = clock(cs[k].j);
        assert(i < d && j < d);
        const packed_bound_t b = cs[k].bound;
        packed_bound_t& ij = cell(m, d, i, j);
        if (b >= ij)
            continue;
        ij = b;
        if (cell(m, d, j, i) <= bound_complement(b)) {
            m[0] = -1;
            return false;
        }
        touched.mark(i);
        touched.mark(j);
        ++changes;
        last_i = i;
        last_j = j;
    }
    if (changes == 0)
        return true;
    if (changes == 1) {
        matrix_reclose_pair(m, d, last_i, last_j);
        return true;
    }
    return matrix_close_touched(m, d, touched.data());
}

} // namespace

bool matrix_constrain_all(packed_bound_t* m, uint32_t d, const clock_constraint_t* cs, size_t n)
{
    return constrain_all_impl(m, d, cs, n, [](uint32_t c) { return c; });
}

bool matrix_constrain_all_indexed(packed_bound_t* m, uint32_t d, const uint32_t* table, const clock_constraint_t* cs,
                                  size_t n)
{
    return constrain_all_impl(m, d, cs, n, [table](uint32_t c) { return table[c]; });
}

bool matrix_constrain_clock_value(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v)
{
    assert(k >= 1 && k < d && v >= 0);
    const packed_bound_t u = bound_le(v);
    const packed_bound_t l = bound_le(-v); // 1 - 2v
    packed_bound_t& upper = cell(m, d, k, 0);
    packed_bound_t& lower = cell(m, d, 0, k);
    auto mark_empty = [&] {
        m[0] = -1;
        cell(m, d, k, k) = -1;
        return false;
    };
    bool need_lower;
    if (u < upper) {
        upper = u;
        if (lower <= -2 * v)
            return mark_empty();
        need_lower = l < lower;
    } else {
        if (l >= lower)
            return true;
        need_lower = true;
    }
    if (need_lower) {
        lower = l;
        if (upper <= 2 * v)
            return mark_empty();
    }
    return matrix_close_pivot(m, d, 0) && matrix_close_pivot(m, d, k);
}

#if defined(KAVREL_RELATION_AVX2)
namespace {

// matrix_intersect for 3 <= d <= 8, a row to a vector. The cells are
// lowered first and the opposite cells checked afterwards: a pair found
// contradicting with the two new cells is the pair that the cell-by-cell
// scan finds at the later of its two cells (the earlier one already
// lowered then), and a pair of which neither cell was lowered is part of
// the closed, non-empty m. The closure afterwards is the scan's: through
// the clocks of the lowered cells, or through the lone lowered cell.
__attribute__((target("avx2"))) bool intersect8(packed_bound_t* m, const packed_bound_t* other, uint32_t d)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)), lane);
    const __m256i one = _mm256_set1_epi32(1);
    __m256i rows[8], columns[8];
    uint32_t lowered[8];
    uint32_t touched = 0, changes = 0;
    for (uint32_t r = 0; r < 8; ++r) {
        if (r >= d) {
            rows[r] = _mm256_setzero_si256();
            continue;
        }
        const __m256i a = _mm256_maskload_epi32(m + size_t{r} * d, inside);
        const __m256i b = _mm256_maskload_epi32(other + size_t{r} * d, inside);
        lowered[r] = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpgt_epi32(a, b), inside))));
        rows[r] = _mm256_min_epi32(a, b);
        if (lowered[r] != 0) {
            touched |= lowered[r] | (1u << r);
            changes += static_cast<uint32_t>(__builtin_popcount(lowered[r]));
            _mm256_maskstore_epi32(m + size_t{r} * d, inside, rows[r]);
        }
    }
    if (changes == 0)
        return true;
    for (uint32_t r = 0; r < 8; ++r)
        columns[r] = rows[r];
    detail::transpose8(columns);
    for (uint32_t r = 0; r < d; ++r) {
        if (lowered[r] == 0)
            continue;
        // Cell (r, c) lowered to b contradicts when cell (c, r) <= 1 - b.
        const __m256i complement = _mm256_sub_epi32(one, rows[r]);
        const auto meets = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(columns[r], complement))));
        if ((lowered[r] & ~meets) != 0) {
            m[0] = -1;
            return false;
        }
    }
    if (changes >= 2) {
        const uint32_t pivots[1] = {touched};
        return matrix_close_touched(m, d, pivots);
    }
    for (uint32_t r = 0; r < d; ++r)
        if (lowered[r] != 0) {
            matrix_close_pair(m, d, r, static_cast<uint32_t>(__builtin_ctz(lowered[r])));
            break;
        }
    return true;
}

// matrix_have_intersection for 3 <= d <= 8, row by row as the scan goes
// and stopping at the first row with a contradicting pair: row i of both
// matrices against their column i, gathered, in the lanes k < i.
__attribute__((target("avx2"))) bool have_intersection8(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i inf = _mm256_set1_epi32(bound_infinity);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i at = _mm256_mullo_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(d)));
    for (uint32_t i = 1; i < d; ++i) {
        const __m256i lower = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(i)), lane);
        const __m256i aik = _mm256_maskload_epi32(a + size_t{i} * d, lower);
        const __m256i bik = _mm256_maskload_epi32(b + size_t{i} * d, lower);
        const __m256i aki = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), a + i, at, lower, 4);
        const __m256i bki = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), b + i, at, lower, 4);
        // a's cell finite and b's opposite cell <= 1 - it, or the other way.
        const __m256i first = _mm256_andnot_si256(_mm256_cmpgt_epi32(bki, _mm256_sub_epi32(one, aik)),
                                                  _mm256_cmpgt_epi32(inf, aik));
        const __m256i second = _mm256_andnot_si256(_mm256_cmpgt_epi32(aki, _mm256_sub_epi32(one, bik)),
                                                   _mm256_cmpgt_epi32(inf, bik));
        const __m256i apart = _mm256_and_si256(_mm256_or_si256(first, second), lower);
        if (!_mm256_testz_si256(apart, apart))
            return false;
    }
    return true;
}

} // namespace
#endif

bool matrix_intersect(packed_bound_t* m, const packed_bound_t* other, uint32_t d)
{
    if (d <= 1)
        return true;
#if defined(KAVREL_RELATION_AVX2)
    if (d >= 3 && d <= 8 && has_avx2)
        return intersect8(m, other, d);
#endif
    detail::TouchedSet touched(d);
    size_t changes = 0;
    uint32_t last_i = 0, last_j = 0;
    for (uint32_t i = 0; i < d; ++i) {
        for (uint32_t j = 0; j < d; ++j) {
            const packed_bound_t b = other[size_t{i} * d + j];
            packed_bound_t& ij = m[size_t{i} * d + j];
            if (b >= ij)
                continue;
            ij = b;
            if (cell(m, d, j, i) <= bound_complement(b)) {
                m[0] = -1;
                return false;
            }
            touched.mark(i);
            touched.mark(j);
            ++changes;
            last_i = i;
            last_j = j;
        }
    }
    if (changes >= 2)
        return matrix_close_touched(m, d, touched.data());
    if (changes == 1 && d != 2)
        matrix_close_pair(m, d, last_i, last_j);
    return true;
}

bool matrix_relaxed_intersection(packed_bound_t* result, const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    if (d == 0)
        return true;
    detail::TouchedSet touched(d);
    size_t changes = 0;
    uint32_t last_i = 0, last_j = 0;
    for (uint32_t i = 0; i < d; ++i) {
        for (uint32_t j = 0; j < d; ++j) {
            const size_t at = size_t{i} * d + j;
            result[at] = bound_weak_or_infinity(a[at]);
            const packed_bound_t bb = bound_weak_or_infinity(b[at]);
            if (bb >= result[at])
                continue;
            result[at] = bb;
            if (bound_weak_or_infinity(cell(a, d, j, i)) <= bound_complement(bb)) {
                result[0] = -1;
                return false;
            }
            touched.mark(i);
            touched.mark(j);
            ++changes;
            last_i = i;
            last_j = j;
        }
    }
    if (changes >= 2)
        return matrix_close_touched(result, d, touched.data());
    if (changes == 1 && d > 2)
        matrix_close_pair(result, d, last_i, last_j);
    return true;
}

bool matrix_have_intersection(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    if (d <= 1)
        return true;
#if defined(KAVREL_RELATION_AVX2)
    if (d >= 3 && d <= 8 && has_avx2)
        return have_intersection8(a, b, d);
#endif
    for (uint32_t i = 1; i < d; ++i) {
        for (uint32_t k = 0; k < i; ++k) {
            const packed_bound_t aik = cell(a, d, i, k), bik = cell(b, d, i, k);
            if (aik < bound_infinity && cell(b, d, k, i) <= bound_complement(aik))
                return false;
            if (bik < bound_infinity && cell(a, d, k, i) <= bound_complement(bik))
                return false;
        }
    }
    return true;
}

namespace {

relation_t relation_plain(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    if (d < 2 || a == b)
        return relation_equal;
    const size_t n = size_t{d} * d - 2;
#if defined(__SSE2__)
    if (n >= 4)
        return relation_of_vectors(a + 1, b + 1, n);
#else
    if (n >= 16)
        return relation_of_cells<16>(a + 1, b + 1, n);
    if (n >= 8)
        return relation_of_cells<8>(a + 1, b + 1, n);
    if (n >= 4)
        return relation_of_cells<4>(a + 1, b + 1, n);
#endif
    return relation_of_cells<2>(a + 1, b + 1, n);
}

#if defined(KAVREL_DBM_IFUNC)
#pragma GCC push_options
#pragma GCC target("avx2")
// The relation of two zones of dimension D from 3 to 16 in a straight line
// of vectors over cells 1 .. D*D-2: the last vector ends at cell D*D-2 and
// overlaps the one before it, and dimension 3 reads its seven cells under
// a mask, so no cell outside the matrix and neither corner is read. The two
// ways are kept as two vector accumulators and tested once at the end.
// The scan also stops as "different": at dimensions 6 to 8 after 16 cells
// and (from 7) after 32, where most unrelated zones of a store have shown
// both ways; above 8 after 32 cells and every 64 after. A test costs five
// instructions, a vector six, and a relation that ends related pays for
// every test: on the larger zones of some models (Fischer's protocol,
// dimension 12) nearly every relation is equal, subset or superset.
struct RelationWays {
    __m256i looser, tighter;

    __attribute__((always_inline)) RelationWays() : looser(_mm256_setzero_si256()), tighter(_mm256_setzero_si256()) {}
    // chained: keeps the or-chains chains; regrouped into trees, the long
    // runs between two tests of the larger zones hold more vectors at once
    // than there are registers.
    template <bool chained = false>
    __attribute__((always_inline)) void add(__m256i x, __m256i y)
    {
        looser = _mm256_or_si256(looser, _mm256_cmpgt_epi32(x, y));
        tighter = _mm256_or_si256(tighter, _mm256_cmpgt_epi32(y, x));
        if constexpr (chained)
            asm("" : "+x"(looser), "+x"(tighter));
    }
    __attribute__((always_inline)) bool both() const
    {
        return !_mm256_testz_si256(looser, looser) && !_mm256_testz_si256(tighter, tighter);
    }
    // Bit 0 of the code: no cell tighter; bit 1: no cell looser.
    __attribute__((always_inline)) relation_t code() const
    {
        const auto no_tighter = static_cast<uint32_t>(_mm256_testz_si256(tighter, tighter));
        const auto no_looser = static_cast<uint32_t>(_mm256_testz_si256(looser, looser));
        return static_cast<relation_t>(no_tighter | no_looser << 1);
    }
};

template <uint32_t D, size_t K>
__attribute__((always_inline)) inline relation_t relation_from_vector(RelationWays& w, const packed_bound_t* a,
                                                                      const packed_bound_t* b)
{
    constexpr size_t n = size_t{D} * D - 2, vectors = (n + 7) / 8;
    if constexpr (K == vectors) {
        return w.code();
    } else {
        constexpr size_t at = K + 1 < vectors ? 1 + 8 * K : 1 + n - 8;
        w.add<(D > 8)>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + at)),
                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + at)));
        if constexpr (K + 1 < vectors && (D <= 8 ? (K == 1 && D >= 6) || (K == 3 && D >= 7) : K % 8 == 3))
            if (w.both())
                return relation_different;
        return relation_from_vector<D, K + 1>(w, a, b);
    }
}

template <uint32_t D>
relation_t relation_of_dimension(const packed_bound_t* a, const packed_bound_t* b)
{
    RelationWays w;
    if constexpr (D == 3) {
        const __m256i seven = _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, -1, 0);
        w.add(_mm256_maskload_epi32(a + 1, seven), _mm256_maskload_epi32(b + 1, seven));
        return w.code();
    } else {
        return relation_from_vector<D, 0>(w, a, b);
    }
}

relation_t relation_avx2(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    switch (d) {
    case 3: return relation_of_dimension<3>(a, b);
    case 4: return relation_of_dimension<4>(a, b);
    case 5: return relation_of_dimension<5>(a, b);
    case 6: return relation_of_dimension<6>(a, b);
    case 7: return relation_of_dimension<7>(a, b);
    case 8: return relation_of_dimension<8>(a, b);
    case 9: return relation_of_dimension<9>(a, b);
    case 10: return relation_of_dimension<10>(a, b);
    case 11: return relation_of_dimension<11>(a, b);
    case 12: return relation_of_dimension<12>(a, b);
    case 13: return relation_of_dimension<13>(a, b);
    case 14: return relation_of_dimension<14>(a, b);
    case 15: return relation_of_dimension<15>(a, b);
    case 16: return relation_of_dimension<16>(a, b);
    default: break;
    }
    if (d < 3 || a == b)
        return relation_plain(a, b, d);
    return relation_of_vectors8(a + 1, b + 1, size_t{d} * d - 2);
}
#pragma GCC pop_options
#endif

} // namespace

#if defined(KAVREL_DBM_IFUNC)
extern "C" {
KAVREL_AT_LOAD static decltype(&relation_plain) kavrel_resolve_matrix_relation()
{
    return avx2_at_load() ? relation_avx2 : relation_plain;
}
}
relation_t matrix_relation(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
    __attribute__((ifunc("kavrel_resolve_matrix_relation")));
#else
relation_t matrix_relation(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    return relation_plain(a, b, d);
}
#endif

bool matrix_is_subset_eq(const packed_bound_t* a, const packed_bound_t* b, uint32_t d)
{
    if (d < 2 || a == b)
        return true;
    const size_t n = size_t{d} * d - 2;
    if (n >= 16)
        return find_chunk<16>(a + 1, b + 1, 0, n, looser_cell) == n;
    if (n >= 8)
        return find_chunk<8>(a + 1, b + 1, 0, n, looser_cell) == n;
    if (n >= 4)
        return find_chunk<4>(a + 1, b + 1, 0, n, looser_cell) == n;
    return find_chunk<2>(a + 1, b + 1, 0, n, looser_cell) == n;
}

bool detail::matrix_difference_within(const packed_bound_t* h, const packed_bound_t* q, const packed_bound_t* e, uint32_t d)
{
    // h - q is the union, over the cells (i, j) where h is looser than q, of
    // h with x_j - x_i < -q_ij added. One added constraint closes by one
    // relaxation through it: cell (a, b) becomes min(h_ab, h_aj + c + h_ib).
    for (uint32_t i = 0; i < d; ++i) {
        for (uint32_t j = 0; j < d; ++j) {
            const packed_bound_t qij = cell(q, d, i, j), hij = cell(h, d, i, j);
            if (i == j || hij <= qij)
                continue;
            const packed_bound_t c = bound_complement(qij);
            if (bound_add_inf(hij, c) < bound_le_zero)
                continue;
            for (uint32_t a = 0; a < d; ++a) {
                const packed_bound_t haj = cell(h, d, a, j);
                for (uint32_t b = 0; b < d; ++b) {
                    const packed_bound_t eab = cell(e, d, a, b);
                    if (cell(h, d, a, b) <= eab || a == b)
                        continue;
                    const packed_bound_t hib = cell(h, d, i, b);
                    if (haj == bound_infinity || hib == bound_infinity ||
                        bound_add(bound_add(haj, c), hib) > eab)
                        return false;
                }
            }
        }
    }
    return true;
}

void matrix_convex_union(packed_bound_t* m, const packed_bound_t* other, uint32_t d)
{
    if (d < 2)
        return;
    const size_t last = size_t{d} * d - 1;
    for (size_t k = 1; k < last; ++k)
        if (other[k] > m[k])
            m[k] = other[k];
}

} // namespace dbm
