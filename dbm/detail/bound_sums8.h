#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The least of eight bound sums in one vector, for the passes that take a
// row's way to the reference clock through a list of bounded clocks (the
// delay step's prologue, the closure after lowered upper bounds): lane k
// holds the row's cell at clock k and the bound added to it. The sums are
// taken in 32 bits, which is exact when the bounds lie in
// [-sumBound8, sumBound8) and the finite cells in [-sumCell8, sumCell8):
// then no sum leaves the finite range, as bound_add would have it saturate.

#if defined(__x86_64__)
#include <immintrin.h>

#include "dbm/bound.h"

namespace dbm::detail {

inline constexpr int32_t sumBound8 = 1 << 29;
inline constexpr int32_t sumCell8 = 1 << 30;
static_assert(int64_t{sumCell8} + sumBound8 + 1 < bound_infinity);

/// The least of bound_add(cells[k], bounds[k]) over the lanes k where cells
/// is finite, infinity when none is; bounds all in [-sumBound8, sumBound8).
/// False, least untouched, when a finite cell is out of [-sumCell8,
/// sumCell8): the caller adds cell by cell then.
__attribute__((target("avx2"), always_inline)) inline bool least_bound_sum8(__m256i cells, __m256i bounds,
                                                                            packed_bound_t& least)
{
    const __m256i infinite = _mm256_set1_epi32(bound_infinity);
    // No cell is above infinity, so the infinite ones are those equal to it.
    const __m256i isInfinite = _mm256_cmpeq_epi32(cells, infinite);
    // A cell + sumCell8 below 0 or at least 2^31 (negative once wrapped) is
    // out of range. Some finite lane so: the sign bits of the shifted cells
    // not all within those of the infinite lanes.
    const __m256i shifted = _mm256_add_epi32(cells, _mm256_set1_epi32(sumCell8));
    if (!_mm256_testc_ps(_mm256_castsi256_ps(isInfinite), _mm256_castsi256_ps(shifted))) [[unlikely]]
        return false;
    const __m256i sum = _mm256_sub_epi32(_mm256_add_epi32(cells, bounds),
                                         _mm256_and_si256(_mm256_or_si256(cells, bounds), _mm256_set1_epi32(1)));
    const __m256i v = _mm256_blendv_epi8(sum, infinite, isInfinite);
    __m128i h = _mm_min_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0x4e));
    h = _mm_min_epi32(h, _mm_shuffle_epi32(h, 0xb1));
    least = _mm_cvtsi128_si32(h);
    return true;
}

} // namespace dbm::detail
#endif
