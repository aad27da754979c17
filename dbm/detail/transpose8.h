#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The transpose of an 8 x 8 block of packed bounds held as eight AVX2
// vectors, one row to a vector. The zone kernels of 3 to 8 clocks that
// compare cell (i, j) of one matrix with cell (j, i) of another read the
// second matrix's rows through it. Only for callers that run under the
// AVX2 target where the processor has it.

#if defined(__x86_64__)
#include <immintrin.h>

namespace dbm::detail {

/// r[k] := column k of the block whose rows are r[0..7].
__attribute__((target("avx2"), always_inline)) inline void transpose8(__m256i* r)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

/// The rows 0 .. d-1 of the matrix m of order d <= 8 into r, lanes from d on
/// and rows from d on 0; nothing beyond the matrix is read.
__attribute__((target("avx2"), always_inline)) inline void load_rows8(__m256i* r, const int32_t* m, uint32_t d)
{
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)),
                                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    for (uint32_t k = 0; k < 8; ++k)
        r[k] = k < d ? _mm256_maskload_epi32(m + k * d, inside) : _mm256_setzero_si256();
}

} // namespace dbm::detail

#endif
