#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// Internals shared by the compact writers, readers and comparisons: access to
// 16-bit values, a decoded view of a header, iteration over the stored
// constraints of a graph form, bit-matrix scratch and the fatal exit.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dbm/bound.h"
#include "dbm/compact.h"

namespace dbm::detail {

/// Ends the process on an encoding that no writer makes: writes
/// "  fatal error: invalid encoded DBM to <what>\n" on standard error and
/// exits with status 2.
[[noreturn]] void compact_fatal(const char* what);

/// The k-th 16-bit value of an array of words, in memory order.
inline uint16_t get16(const uint32_t* words, size_t k)
{
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(words) + 2 * k, sizeof v);
    return v;
}
inline void put16(uint32_t* words, size_t k, uint16_t v)
{
    std::memcpy(reinterpret_cast<unsigned char*>(words) + 2 * k, &v, sizeof v);
}

/// A stored full-form value as a packed bound (32766 is infinity).
inline packed_bound_t full16_bound(uint16_t v)
{
    return v == compact_infinity16 ? bound_infinity : static_cast<packed_bound_t>(static_cast<int16_t>(v));
}
/// A finite or infinite bound as a full-form 16-bit value.
inline uint16_t full16_value(packed_bound_t b)
{
    return b == bound_infinity ? compact_infinity16 : static_cast<uint16_t>(b);
}

inline bool is_full_format(uint32_t format) { return format < 4; }

/// Stores cells[0..len) as the 16-bit full-form values k, k + 1, ... The
/// pointers are locals here so that the byte-wise stores, which may alias
/// anything, do not force them to be reloaded on every cell.
inline void put_full16_run(uint32_t* values, size_t k, const packed_bound_t* cells, size_t len)
{
    unsigned char* bytes = reinterpret_cast<unsigned char*>(values) + 2 * k;
    for (size_t t = 0; t < len; ++t) {
        const uint16_t v = full16_value(cells[t]);
        std::memcpy(bytes + 2 * t, &v, sizeof v);
    }
}

/// Loads the 16-bit full-form values k, k + 1, ... into cells[0..len).
inline void get_full16_run(packed_bound_t* cells, const uint32_t* values, size_t k, size_t len)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values) + 2 * k;
    for (size_t t = 0; t < len; ++t) {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * t, sizeof v);
        cells[t] = full16_bound(v);
    }
}

/// The off-diagonal cells of a matrix in stored order form d - 1 runs of d
/// cells, each between two diagonal cells: run i starts at cell (i, i + 1)
/// and holds the values i*d to i*d + d - 1 of a full form. Calls
/// run(first cell, first value index, length) for each until it returns
/// false; returns whether it never did.
template <class Cell, class Run>
bool for_each_full_run(Cell* m, uint32_t d, Run&& run)
{
    for (uint32_t i = 0; i + 1 < d; ++i)
        if (!run(m + size_t{i} * (d + 1) + 1, size_t{i} * d, size_t{d}))
            return false;
    return true;
}

/// log2 of the couples a word holds at an index width of 4, 8 or 16 bits.
constexpr uint32_t couples_per_word_shift(uint32_t width) { return width == 4 ? 2 : (width == 8 ? 1 : 0); }

/// The fields of a graph-form header.
struct GraphView {
    uint32_t d;
    size_t n;
    bool bits16;
    bool couples;
    uint32_t width; ///< couple index width in bits
    const uint32_t* bounds; ///< first bound word
    const uint32_t* locator; ///< bit matrix or couple words

    explicit GraphView(const uint32_t* e)
    {
        const uint32_t h = e[0];
        d = h & 0xffffu;
        bits16 = (h & compact_bits16) != 0;
        couples = (h & compact_couples) != 0;
        const uint32_t code = (h >> compact_width_shift) & 3u;
        width = code == 0 ? 4 : (code == 1 ? 8 : 16);
        const bool count_word = (h & compact_count_word) != 0;
        n = count_word ? e[1] : (h >> compact_count_shift);
        bounds = e + 1 + (count_word ? 1 : 0);
        locator = bounds + (bits16 ? (n + 1) / 2 : n);
    }

    packed_bound_t bound(size_t k) const
    {
        return bits16 ? static_cast<packed_bound_t>(static_cast<int16_t>(get16(bounds, k)))
                      : static_cast<packed_bound_t>(bounds[k]);
    }

    /// Calls f(i, j, bound) for the stored constraints in order until f
    /// returns false; returns whether every call returned true.
    template <class F>
    bool for_each(F&& f) const
    {
        if (couples) {
            const uint32_t per_word_shift = couples_per_word_shift(width);
            const uint32_t per_word_mask = (1u << per_word_shift) - 1;
            const uint32_t mask = (1u << width) - 1u;
            for (size_t k = 0; k < n; ++k) {
                const uint32_t word =
                    locator[k >> per_word_shift] >> ((static_cast<uint32_t>(k) & per_word_mask) * 2 * width);
                if (!f(word & mask, (word >> width) & mask, bound(k)))
                    return false;
            }
            return true;
        }
        const size_t words = bit_words_of(d);
        size_t k = 0;
        for (size_t w = 0; w < words && k < n; ++w) {
            uint32_t word = locator[w];
            while (word != 0) {
                const size_t cell = w * 32 + static_cast<size_t>(std::countr_zero(word));
                word &= word - 1;
                if (!f(static_cast<uint32_t>(cell / d), static_cast<uint32_t>(cell % d), bound(k)))
                    return false;
                if (++k == n)
                    return true;
            }
        }
        return true;
    }

    static size_t bit_words_of(uint32_t d) { return (size_t{d} * d + 31) / 32; }
};

/// A bit matrix of a zone of dimension d: on the stack up to 256 clocks,
/// otherwise in a per-thread buffer that only grows (so steady use does not
/// allocate). Only one such buffer per thread may be live beyond 256 clocks.
class BitScratch {
public:
    static constexpr size_t inline_words = (256 * 256) / 32;

    explicit BitScratch(uint32_t d) : words_(GraphView::bit_words_of(d))
    {
        if (words_ <= inline_words) {
            data_ = inline_;
        } else {
            Big& big = big_buffer();
            if (big.size < words_) {
                big.data = std::make_unique<uint32_t[]>(words_);
                big.size = words_;
            }
            data_ = big.data.get();
        }
    }
    BitScratch(const BitScratch&) = delete;
    BitScratch& operator=(const BitScratch&) = delete;

    uint32_t* data() { return data_; }
    size_t words() const { return words_; }

private:
    struct Big {
        std::unique_ptr<uint32_t[]> data;
        size_t size = 0;
    };
    static Big& big_buffer()
    {
        thread_local Big big;
        return big;
    }

    size_t words_;
    uint32_t* data_;
    uint32_t inline_[inline_words];
};

} // namespace dbm::detail
