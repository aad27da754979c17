/*
 * Compares, fills, numbers and rearranges bits in caller-owned arrays of 32-bit words. The
 * functions share no state beyond rand(). Index tables are written and checked by the same walk:
 * word &= word - 1 drops the lowest set bit, so positions come out in increasing order.
 */
#include "base/bit_string.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace base {

namespace {

// RAND_MAX may be as small as 32767, so the second call supplies the bits above 15.
uint32_t random31() noexcept
{
    // Unsigned arithmetic: rand() << 16 overflows a signed int.
    const auto low = static_cast<uint32_t>(std::rand());
    const auto high = static_cast<uint32_t>(std::rand());
    return (low ^ (high << 16)) & 0x7fffffffu;
}

}  // namespace

uint32_t diffBits(const uint32_t* array, size_t n, uint32_t value) noexcept
{
    uint32_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= array[i] ^ value;
    return diff;
}

bool areEqual(const uint32_t* a, const uint32_t* b, size_t n) noexcept
{
    // Testing identity first makes two null pointers equal, even for n > 0.
    if (a == b)
        return true;
    if (a == nullptr || b == nullptr)
        return false;
    return n == 0 || std::memcmp(a, b, n * sizeof(uint32_t)) == 0;
}

void fill(uint32_t* begin, uint32_t* end, uint32_t value) noexcept
{
    for (; begin < end; ++begin)
        *begin = value;
}

// For the single word 0b1010, table[1] becomes 0, table[3] becomes 1 and 2 is returned.
uint32_t indexTableFromBits(const uint32_t* bits, size_t nWords, int32_t* table) noexcept
{
    uint32_t count = 0;
    for (size_t w = 0; w < nWords; ++w)
        for (uint32_t word = bits[w]; word != 0; word &= word - 1)
            table[w * 32 + static_cast<size_t>(std::countr_zero(word))] = static_cast<int32_t>(count++);
    return count;
}

bool checkIndexTable(const uint32_t* bits, size_t nWords, const int32_t* table, uint32_t count) noexcept
{
    uint32_t seen = 0;
    for (size_t w = 0; w < nWords; ++w)
        for (uint32_t word = bits[w]; word != 0; word &= word - 1) {
            if (table[w * 32 + static_cast<size_t>(std::countr_zero(word))] != static_cast<int32_t>(seen))
                return false;
            ++seen;
        }
    return seen == count;
}

void moveBitsBelow(uint32_t* bits, size_t nWords, uint32_t limit) noexcept
{
    const size_t first = limit / 32;
    if (first >= nWords)
        return;
    uint32_t moved = 0;
    // For limit 37, first is 1 and keep is 0x1f; for a multiple of 32, keep is 0 and the whole
    // word is emptied.
    const uint32_t keep = (1u << (limit % 32)) - 1;
    moved += static_cast<uint32_t>(std::popcount(bits[first] & ~keep));
    bits[first] &= keep;
    for (size_t w = first + 1; w < nWords; ++w) {
        moved += static_cast<uint32_t>(std::popcount(bits[w]));
        bits[w] = 0;
    }
    // With limit 4, 0b110110 loses bits 4 and 5, then bits 3 and 0 are filled, giving 0b1111. Bits
    // that find no room are dropped.
    for (uint32_t pos = limit; moved > 0 && pos > 0;) {
        --pos;
        uint32_t& word = bits[pos / 32];
        const uint32_t bit = 1u << (pos % 32);
        if ((word & bit) == 0) {
            word |= bit;
            --moved;
        }
    }
}

void randomFill(uint32_t* array, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        array[i] = random31();
}

void randomBits(uint32_t* bits, size_t nWords, uint32_t count, uint32_t forced) noexcept
{
    uint32_t total = 0;
    for (size_t w = 0; w < nWords; ++w) {
        uint32_t word = random31() | (forced & 0xffu);
        total += static_cast<uint32_t>(std::popcount(word));
        // Earlier words left total at or below count, so the excess lies in this word and each
        // pass finds a set bit to clear.
        while (total > count) {
            word &= ~(0x80000000u >> std::countl_zero(word));
            --total;
        }
        bits[w] = word;
    }
    // random31 leaves bit 31 clear, so only this pass can set it.
    for (size_t w = 0; w < nWords && total < count; ++w)
        while (total < count && bits[w] != 0xffffffffu) {
            bits[w] |= bits[w] + 1;  // sets the lowest clear bit
            ++total;
        }
}

}  // namespace base
