// The pair comparison of the convex-hull merge, cell by cell and, for zones
// of 3 to 8 clocks, a row to a vector.
//
// The vector form reads the lower triangle's two conditions off the whole
// matrices: the pair (i, j), i > j, is separated when cell (i, j) of q and
// cell (j, i) of e, or cell (j, i) of q and cell (i, j) of e, contradict, so
// it is enough to test every off-diagonal cell of q against the same cell
// of e's transpose. Inclusion compares every off-diagonal cell, and a
// shared facet of row i is a j < i where both cells of the pair are equal:
// the bits of the equal cells and their transpose, anded.
#include "dbm/detail/merge_compare.h"

#include <cassert>

#include "dbm/detail/transpose8.h"
#include "dbm/matrix.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace dbm::detail {

hull_comparison compare_for_hull_plain(const packed_bound_t* q, const packed_bound_t* e, uint32_t d)
{
    hull_comparison c;
    c.facets = d <= 2 ? 1 : 0;
    for (uint32_t i = 1; i < d; ++i) {
        bool rowShared = false;
        for (uint32_t j = 0; j < i; ++j) {
            const packed_bound_t eji = cell(e, d, j, i), qij = cell(q, d, i, j);
            const packed_bound_t qji = cell(q, d, j, i), eij = cell(e, d, i, j);
            if ((eji != bound_infinity && qij != bound_infinity && int64_t{eji} + qij <= (eji & qij & 1)) ||
                (qji != bound_infinity && eij != bound_infinity && int64_t{qji} + eij <= (qji & eij & 1))) {
                c.separated = true;
                return c;
            }
            c.qInE = c.qInE && eji >= qji && eij >= qij;
            c.eInQ = c.eInQ && qji >= eji && qij >= eij;
            rowShared = rowShared || (eji == qji && eij == qij);
        }
        if (rowShared)
            ++c.facets;
    }
    return c;
}

#if defined(__x86_64__)

namespace {

const bool hull_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The 8 x 8 bit matrix x (row r in byte r, column c in bit c) transposed.
inline uint64_t transposeBits8(uint64_t x)
{
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

__attribute__((target("avx2"))) hull_comparison compare_for_hull8(const packed_bound_t* q, const packed_bound_t* e,
                                                                   uint32_t d)
{
    assert(d >= 3 && d <= 8);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i inside = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(d)), lane);
    const __m256i inf = _mm256_set1_epi32(bound_infinity);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i zero = _mm256_setzero_si256();
    __m256i et[8];
    load_rows8(et, e, d);
    transpose8(et);
    __m256i separated = zero, qLooser = zero, eLooser = zero;
    uint64_t equal = 0;
    for (uint32_t r = 0; r < d; ++r) {
        const __m256i off = _mm256_andnot_si256(_mm256_cmpeq_epi32(lane, _mm256_set1_epi32(static_cast<int32_t>(r))),
                                                inside);
        const __m256i qr = _mm256_maskload_epi32(q + size_t{r} * d, inside);
        const __m256i er = _mm256_maskload_epi32(e + size_t{r} * d, inside);
        // Cell (r, c) of q against cell (c, r) of e: both finite and their
        // sum at most 0 with the strictness of both. A sum that leaves 32
        // bits is beyond every threshold: above when both are positive,
        // below when both are negative.
        const __m256i a = qr, b = et[r];
        const __m256i finite =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpeq_epi32(a, inf), _mm256_cmpeq_epi32(b, inf)), off);
        const __m256i s = _mm256_add_epi32(a, b);
        const __m256i limit = _mm256_and_si256(_mm256_and_si256(a, b), one);
        const __m256i overflow =
            _mm256_srai_epi32(_mm256_and_si256(_mm256_xor_si256(a, s), _mm256_xor_si256(b, s)), 31);
        const __m256i within = _mm256_andnot_si256(_mm256_cmpgt_epi32(s, limit), _mm256_set1_epi32(-1));
        const __m256i meets = _mm256_blendv_epi8(within, _mm256_cmpgt_epi32(zero, a), overflow);
        separated = _mm256_or_si256(separated, _mm256_and_si256(finite, meets));
        qLooser = _mm256_or_si256(qLooser, _mm256_and_si256(_mm256_cmpgt_epi32(qr, er), off));
        eLooser = _mm256_or_si256(eLooser, _mm256_and_si256(_mm256_cmpgt_epi32(er, qr), off));
        const auto bits = static_cast<uint32_t>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(_mm256_cmpeq_epi32(qr, er), off))));
        equal |= uint64_t{bits} << (8 * r);
    }
    hull_comparison c;
    if (!_mm256_testz_si256(separated, separated)) {
        c.separated = true;
        return c;
    }
    c.qInE = _mm256_testz_si256(qLooser, qLooser) != 0;
    c.eInQ = _mm256_testz_si256(eLooser, eLooser) != 0;
    const uint64_t shared = equal & transposeBits8(equal);
    for (uint32_t i = 1; i < d; ++i)
        if (((shared >> (8 * i)) & ((1u << i) - 1)) != 0)
            ++c.facets;
    return c;
}

} // namespace

hull_comparison compare_for_hull(const packed_bound_t* q, const packed_bound_t* e, uint32_t d)
{
    if (hull_avx2 && d >= 3 && d <= 8)
        return compare_for_hull8(q, e, d);
    return compare_for_hull_plain(q, e, d);
}

#else

hull_comparison compare_for_hull(const packed_bound_t* q, const packed_bound_t* e, uint32_t d)
{
    return compare_for_hull_plain(q, e, d);
}

#endif

} // namespace dbm::detail
