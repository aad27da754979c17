#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The lane operations the vector forms of the zone kernels are written
// with, on packed bounds four to a vector (the instructions every x86-64
// processor has) or eight (AVX2). A kernel header is included once per
// form in a namespace whose V names one of these; the eight-lane form's
// includes go under the AVX2 target, and the caller runs it only where the
// processor has AVX2. Bits is the type lane_bits gives its lane mask as.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "dbm/bound.h"

namespace dbm::detail {

#if defined(__SSE2__)
template <typename Bits>
struct Lanes4 {
    using vec = __m128i;
    static constexpr uint32_t lanes = 4;
    static vec load(const packed_bound_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(packed_bound_t* p, vec v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static vec set1(int32_t x) { return _mm_set1_epi32(x); }
    static vec first_lane() { return _mm_set_epi32(0, 0, 0, -1); }
    static vec add(vec a, vec b) { return _mm_add_epi32(a, b); }
    static vec sub(vec a, vec b) { return _mm_sub_epi32(a, b); }
    static vec and_(vec a, vec b) { return _mm_and_si128(a, b); }
    static vec or_(vec a, vec b) { return _mm_or_si128(a, b); }
    static vec xor_(vec a, vec b) { return _mm_xor_si128(a, b); }
    // ~a & b
    static vec and_not(vec a, vec b) { return _mm_andnot_si128(a, b); }
    static vec gt(vec a, vec b) { return _mm_cmpgt_epi32(a, b); }
    static vec eq(vec a, vec b) { return _mm_cmpeq_epi32(a, b); }
    // All ones in the negative lanes.
    static vec sign(vec a) { return _mm_srai_epi32(a, 31); }
    // bound_value cell by cell
    static vec half(vec a) { return _mm_srai_epi32(a, 1); }
    // mask ? a : b
    static vec select(vec mask, vec a, vec b) { return or_(and_(mask, a), and_not(mask, b)); }
    static vec min(vec a, vec b) { return select(gt(a, b), b, a); }
    // bound_sum_in_range cell by cell
    static vec sum_in_range(vec a, vec b) { return sub(add(a, b), and_(or_(a, b), set1(1))); }
    static Bits lane_bits(vec mask) { return static_cast<Bits>(_mm_movemask_ps(_mm_castsi128_ps(mask))); }
    // All ones in the lanes below n.
    static vec lanes_below(uint32_t n) { return gt(set1(static_cast<int32_t>(n)), _mm_setr_epi32(0, 1, 2, 3)); }
    // The lanes of mask read from p, the others 0; nothing read at the
    // others. Lane by lane: the instructions every x86-64 processor has
    // read no vector under a mask.
    static vec load_masked(const packed_bound_t* p, vec mask)
    {
        alignas(16) int32_t lane[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), mask);
        return _mm_setr_epi32(lane[0] != 0 ? p[0] : 0, lane[1] != 0 ? p[1] : 0, lane[2] != 0 ? p[2] : 0,
                              lane[3] != 0 ? p[3] : 0);
    }
    // The lanes of mask written to p; nothing written at the others.
    static void store_masked(packed_bound_t* p, vec mask, vec v)
    {
        alignas(16) int32_t lane[4];
        alignas(16) int32_t value[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lane), mask);
        _mm_store_si128(reinterpret_cast<__m128i*>(value), v);
        for (int k = 0; k < 4; ++k)
            if (lane[k] != 0)
                p[k] = value[k];
    }
    // The lanes or-ed together.
    static uint32_t or_lanes(vec a)
    {
        a = _mm_or_si128(a, _mm_srli_si128(a, 8));
        a = _mm_or_si128(a, _mm_srli_si128(a, 4));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(a));
    }
};
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KAVREL_DBM_LANES8 1
#pragma GCC push_options
#pragma GCC target("avx2")
template <typename Bits>
struct Lanes8 {
    using vec = __m256i;
    static constexpr uint32_t lanes = 8;
    static vec load(const packed_bound_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(packed_bound_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static vec set1(int32_t x) { return _mm256_set1_epi32(x); }
    static vec first_lane() { return _mm256_setr_epi32(-1, 0, 0, 0, 0, 0, 0, 0); }
    static vec add(vec a, vec b) { return _mm256_add_epi32(a, b); }
    static vec sub(vec a, vec b) { return _mm256_sub_epi32(a, b); }
    static vec and_(vec a, vec b) { return _mm256_and_si256(a, b); }
    static vec or_(vec a, vec b) { return _mm256_or_si256(a, b); }
    static vec xor_(vec a, vec b) { return _mm256_xor_si256(a, b); }
    static vec and_not(vec a, vec b) { return _mm256_andnot_si256(a, b); }
    static vec gt(vec a, vec b) { return _mm256_cmpgt_epi32(a, b); }
    static vec eq(vec a, vec b) { return _mm256_cmpeq_epi32(a, b); }
    static vec sign(vec a) { return _mm256_srai_epi32(a, 31); }
    static vec half(vec a) { return _mm256_srai_epi32(a, 1); }
    static vec select(vec mask, vec a, vec b) { return _mm256_blendv_epi8(b, a, mask); }
    static vec min(vec a, vec b) { return _mm256_min_epi32(a, b); }
    static vec sum_in_range(vec a, vec b) { return sub(add(a, b), and_(or_(a, b), set1(1))); }
    static Bits lane_bits(vec mask) { return static_cast<Bits>(_mm256_movemask_ps(_mm256_castsi256_ps(mask))); }
    static vec lanes_below(uint32_t n)
    {
        return gt(set1(static_cast<int32_t>(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    }
    static vec load_masked(const packed_bound_t* p, vec mask) { return _mm256_maskload_epi32(p, mask); }
    static void store_masked(packed_bound_t* p, vec mask, vec v) { _mm256_maskstore_epi32(p, mask, v); }
    static uint32_t or_lanes(vec a)
    {
        return Lanes4<Bits>::or_lanes(_mm_or_si128(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1)));
    }
};
#pragma GCC pop_options
#endif

} // namespace dbm::detail
