// Arrays of 32-bit words and the bit strings stored in them.
//
// A bit string of n words holds bits 0 .. 32n - 1; bit k is bit k % 32 of
// word k / 32, least significant first (the layout of clock sets and of the
// constraint bit matrices of zones). An index table for a bit string has one
// 32-bit entry per bit position; the entry of the k-th set bit (from 0, in
// increasing position) holds k, and entries of clear bits are left alone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

// The OR of (element xor value) over the n elements: 0 exactly when every
// element equals value (and for n = 0).
uint32_t diffBits(const uint32_t* array, size_t n, uint32_t value) noexcept;

// True for the same pointer, false when exactly one is null, otherwise
// whether the n words are equal.
bool areEqual(const uint32_t* a, const uint32_t* b, size_t n) noexcept;

// Stores value into every element of [begin, end).
void fill(uint32_t* begin, uint32_t* end, uint32_t value) noexcept;

// Writes the index table of the bit string of n words into table (32n
// entries) and returns the number of set bits.
uint32_t indexTableFromBits(const uint32_t* bits, size_t nWords, int32_t* table) noexcept;

// Whether table holds 0, 1, 2, ... at the set bits in increasing order and
// the string has exactly count set bits.
bool checkIndexTable(const uint32_t* bits, size_t nWords, const int32_t* table, uint32_t count) noexcept;

// Clears every set bit at a position >= limit and sets as many clear bits
// below limit, nearest to it first (limit - 1, limit - 2, ...), stopping at
// bit 0. Nothing happens when limit >= 32 * nWords.
void moveBitsBelow(uint32_t* bits, size_t nWords, uint32_t limit) noexcept;

// Debug fills from the C library's rand(): each element becomes a 31-bit
// value ((rand() xor (rand() << 16)) and 0x7fffffff).
void randomFill(uint32_t* array, size_t n) noexcept;

// Fills n words with random bits such that count bits are set in all (or
// every bit, when count exceeds 32n): each word takes a random 31-bit value
// with the low 8 bits of forced set as well, and is trimmed from its highest
// bit while the running total is above count; a shortfall at the end is made
// up from the lowest clear bits, first word first.
void randomBits(uint32_t* bits, size_t nWords, uint32_t count, uint32_t forced) noexcept;

}  // namespace base
