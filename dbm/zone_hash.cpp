/*
 * Computes a 32-bit hash of the d*d cells of a zone matrix. Both functions cut the cells into
 * 32-byte blocks, add keyed word products to four 64-bit sums, step the keys after each block so
 * that position counts, and fold sums and byte length in finish. The portable and AVX2 functions
 * must return the same value for the same cells, so a change to keys, tail handling or mixing in
 * one has to be made in the other.
 */
#include "dbm/detail/zone_hash.h"

#include <cstddef>
#include <cstring>

#if defined(KAVREL_ZONE_HASH_AVX2)
#include <immintrin.h>
#endif

namespace dbm::detail {

namespace {

constexpr uint32_t no_cells = 0x15d514c7u;

constexpr uint64_t start_sums[4] = {0x9e3779b97f4a7c15u, 0xc2b2ae3d27d4eb4fu, 0x165667b19e3779f9u, 0xd6e8feb86659fd93u};
constexpr uint32_t start_keys[8] = {0x7f4a7c15u, 0x9e3779b9u, 0x27d4eb4fu, 0xc2b2ae3du,
                                    0x9e3779f9u, 0x165667b1u, 0x6659fd93u, 0xd6e8feb8u};
// Odd, so that a key comes back only after 2^32 blocks.
constexpr uint32_t key_steps[8] = {0x85ebca6bu, 0xc2b2ae35u, 0x27d4eb2fu, 0x165667b1u,
                                   0xd3a2646du, 0xfd7046c5u, 0xb55a4f09u, 0x9e3779b1u};
constexpr uint64_t final_keys[4] = {0xa0761d6478bd642fu, 0xe7037ed1a0b428dbu, 0x8ebc6af09c88c6e3u, 0x589965cc75374cc3u};

// The full 128-bit product with its high half XORed into the low one, so that the upper product
// bits also reach the result.
inline uint64_t fold_product(uint64_t a, uint64_t b)
{
    const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(p) ^ static_cast<uint64_t>(p >> 64);
}

// k must lie in 1..63; k = 0 would shift by 64, which is undefined.
inline uint64_t rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

// The rotations keep equal sums from cancelling in the XOR. The length tells apart inputs that
// look alike once padded: one zero cell (4 bytes) and four zero cells (16 bytes) fill the same
// block.
inline uint32_t finish(const uint64_t* sums, size_t bytes)
{
    const uint64_t a = sums[0] ^ rotate(sums[2], 29) ^ final_keys[0];
    const uint64_t b = sums[1] ^ rotate(sums[3], 17) ^ (bytes * final_keys[2]) ^ final_keys[1];
    const uint64_t h = fold_product(a, b);
    return static_cast<uint32_t>(h) ^ static_cast<uint32_t>(h >> 32);
}

} // namespace

uint32_t zone_hash_portable(const packed_bound_t* m, uint32_t d)
{
    const size_t bytes = size_t{d} * d * sizeof(packed_bound_t);
    if (bytes == 0)
        return no_cells;
    uint64_t sums[4];
    uint32_t keys[8];
    std::memcpy(sums, start_sums, sizeof sums);
    std::memcpy(keys, start_keys, sizeof keys);
    const auto block = [&](const unsigned char* p) {
        uint32_t w[8];
        std::memcpy(w, p, sizeof w);
        for (int q = 0; q < 4; ++q) {
            const uint64_t lo = w[2 * q] ^ keys[2 * q], hi = w[2 * q + 1] ^ keys[2 * q + 1];
            // The product is 0 whenever one word equals its key, whatever the other word is;
            // adding the two words themselves, swapped, keeps the other one in the sum.
            sums[q] += lo * hi + ((uint64_t{w[2 * q]} << 32) | w[2 * q + 1]);
        }
        for (int k = 0; k < 8; ++k)
            keys[k] += key_steps[k];
    };
    const auto* p = reinterpret_cast<const unsigned char*>(m);
    // Only d = 1 (4 bytes) and d = 2 (16 bytes) come here; reading a whole block from m would run
    // past its end.
    if (bytes < 32) {
        unsigned char padded[32] = {};
        std::memcpy(padded, p, bytes);
        block(padded);
    } else {
        size_t k = 0;
        for (; k + 32 <= bytes; k += 32)
            block(p + k);
        // The tail is read as the last 32 bytes, overlapping the block before it. For d = 3 (36
        // bytes) the blocks start at bytes 0 and 4, the second with keys stepped once.
        if (k < bytes)
            block(p + bytes - 32);
    }
    return finish(sums, bytes);
}

#if defined(KAVREL_ZONE_HASH_AVX2)

namespace {

// One block's gain with the given keys.
__attribute__((target("avx2"), always_inline)) inline __m256i gain(const unsigned char* p, __m256i keys)
{
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x = _mm256_xor_si256(w, keys);
    // The multiply takes the low 32 bits of each 64-bit lane, hence the shift; shuffle 0xb1 swaps
    // the two words of each lane, as the portable sum does.
    return _mm256_add_epi64(_mm256_mul_epu32(x, _mm256_srli_epi64(x, 32)), _mm256_shuffle_epi32(w, 0xb1));
}

// The keys of the first blocks, block b's at keys[b]: zones of up to 32
// clocks (128 blocks, and the overlapping last one) read them instead of
// stepping the keys.
constexpr size_t table_blocks = 129;
// Each row is 32 bytes, so the alignment holds for every row, as the aligned load in table_gain
// requires.
struct KeyTable {
    alignas(32) uint32_t keys[table_blocks][8];
};
constexpr KeyTable make_key_table()
{
    KeyTable t{};
    // Cutting the 64-bit value to 32 bits gives the same key as b wrapping additions of the step.
    for (size_t b = 0; b < table_blocks; ++b)
        for (size_t k = 0; k < 8; ++k)
            t.keys[b][k] = static_cast<uint32_t>(start_keys[k] + b * key_steps[k]);
    return t;
}
constexpr KeyTable key_table = make_key_table();

__attribute__((target("avx2"), always_inline)) inline __m256i table_gain(const unsigned char* p, size_t b)
{
    return gain(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(key_table.keys[b])));
}

} // namespace

// Compiled for AVX2 whatever the build's target, so callers must test zone_hash_has_avx2 first.
__attribute__((target("avx2"))) uint32_t zone_hash_avx2(const packed_bound_t* m, uint32_t d)
{
    const size_t bytes = size_t{d} * d * sizeof(packed_bound_t);
    if (bytes == 0)
        return no_cells;
    const auto* p = reinterpret_cast<const unsigned char*>(m);
    const size_t blocks = bytes / 32;
    // The strict limit leaves a row for the tail, which uses index blocks, at most 128. For d = 33
    // there are 136 blocks and the keys are stepped below.
    if (bytes >= 32 && blocks < table_blocks) {
        // Sums are added modulo 2^64, so four running sums give the value of
        // one.
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start_sums));
        __m256i b = _mm256_setzero_si256(), c = _mm256_setzero_si256(), e = _mm256_setzero_si256();
        size_t k = 0;
        for (; k + 4 <= blocks; k += 4) {
            a = _mm256_add_epi64(a, table_gain(p + 32 * k, k));
            b = _mm256_add_epi64(b, table_gain(p + 32 * k + 32, k + 1));
            c = _mm256_add_epi64(c, table_gain(p + 32 * k + 64, k + 2));
            e = _mm256_add_epi64(e, table_gain(p + 32 * k + 96, k + 3));
        }
        for (; k < blocks; ++k)
            a = _mm256_add_epi64(a, table_gain(p + 32 * k, k));
        if (bytes % 32 != 0)
            b = _mm256_add_epi64(b, table_gain(p + bytes - 32, blocks));
        uint64_t out[4];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, e)));
        return finish(out, bytes);
    }
    __m256i sums = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start_sums));
    __m256i keys = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(start_keys));
    const __m256i steps = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key_steps));
    if (bytes < 32) {
        unsigned char padded[32] = {};
        std::memcpy(padded, p, bytes);
        sums = _mm256_add_epi64(sums, gain(padded, keys));
    } else {
        // Two blocks a round, the second with the keys one step on.
        const __m256i twoSteps = _mm256_add_epi32(steps, steps);
        __m256i next = _mm256_add_epi32(keys, steps);
        size_t k = 0;
        for (; k + 64 <= bytes; k += 64) {
            sums = _mm256_add_epi64(sums, _mm256_add_epi64(gain(p + k, keys), gain(p + k + 32, next)));
            keys = _mm256_add_epi32(keys, twoSteps);
            next = _mm256_add_epi32(next, twoSteps);
        }
        // An odd block count leaves one block; keys then moves on a single step, so the tail gets
        // the same keys as in the portable loop.
        if (k + 32 <= bytes) {
            sums = _mm256_add_epi64(sums, gain(p + k, keys));
            keys = next;
            k += 32;
        }
        if (k < bytes)
            sums = _mm256_add_epi64(sums, gain(p + bytes - 32, keys));
    }
    uint64_t out[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sums);
    return finish(out, bytes);
}

// Reads false until this initialiser has run; a hash taken earlier goes the portable way and still
// agrees with later ones.
const bool zone_hash_has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

#endif

} // namespace dbm::detail
