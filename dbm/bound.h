#pragma once
// Packed bounds: one bound of a clock difference x_i - x_j in a signed
// 32-bit word. The value c sits in bits 31..1 and bit 0 is the strictness
// (1 for <=, 0 for <), so "x_i - x_j <= c" is 2c + 1 and "x_i - x_j < c" is
// 2c. Comparing packed words as signed integers compares the bounds: a
// smaller word is a tighter bound. Infinity (no bound) is 0x7ffffffe.
//
// Also here: the clock constraint record, the relation codes shared by all
// zone comparisons, and bit-set helpers for the clock sets the matrix
// operations take.

#include <cstdint>

namespace dbm {

using packed_bound_t = int32_t;

/// No bound at all; even, so it counts as strict wherever strictness is tested.
inline constexpr packed_bound_t bound_infinity = 0x7ffffffe;
/// The bound "<= 0", also the diagonal of every non-empty closed zone.
inline constexpr packed_bound_t bound_le_zero = 1;
/// The bound "< 0".
inline constexpr packed_bound_t bound_lt_zero = 0;
/// Largest bound value (the value of infinity); its negation marks a clock
/// without an extrapolation constant.
inline constexpr int32_t bound_max_value = 1073741823;
inline constexpr int32_t no_constant = -bound_max_value;
/// The tightest bound a saturated sum can reach, printed as "<-INF".
inline constexpr packed_bound_t bound_minus_infinity = -bound_infinity;

/// Index-table entry for a clock that has no counterpart in the old zone.
inline constexpr uint32_t new_clock = 0xffffffffu;

constexpr packed_bound_t bound_le(int32_t c) { return 2 * c + 1; }
constexpr packed_bound_t bound_lt(int32_t c) { return 2 * c; }
constexpr packed_bound_t make_bound(int32_t c, bool strict) { return 2 * c + (strict ? 0 : 1); }

/// The constant of a bound (arithmetic shift: -3 is <= -2, -4 is < -2).
constexpr int32_t bound_value(packed_bound_t b) { return b >> 1; }
constexpr bool bound_is_strict(packed_bound_t b) { return (b & 1) == 0; }
constexpr bool bound_is_finite(packed_bound_t b) { return b < bound_infinity; }
constexpr packed_bound_t bound_weak(packed_bound_t b) { return b | 1; }
constexpr packed_bound_t bound_strict(packed_bound_t b) { return b & ~1; }
/// The non-strict form of a bound, leaving infinity as it is.
constexpr packed_bound_t bound_weak_or_infinity(packed_bound_t b) { return b == bound_infinity ? b : (b | 1); }

/// The complement of b: the opposite cell contradicts b exactly when it is
/// at most this.
constexpr packed_bound_t bound_complement(packed_bound_t b) { return 1 - b; }

/// Sum of two finite bounds: the values add and the result is strict when
/// either operand is. A sum beyond the range of finite bounds saturates to
/// infinity (or to the tightest bound when it falls below the range).
constexpr packed_bound_t bound_add(packed_bound_t a, packed_bound_t b)
{
    const int64_t s = int64_t{a} + int64_t{b} - ((a | b) & 1);
    if (s >= bound_infinity)
        return bound_infinity;
    if (s < bound_minus_infinity)
        return bound_minus_infinity;
    return static_cast<packed_bound_t>(s);
}

/// Sum in which an infinite operand gives infinity.
constexpr packed_bound_t bound_add_inf(packed_bound_t a, packed_bound_t b)
{
    return (a == bound_infinity || b == bound_infinity) ? bound_infinity : bound_add(a, b);
}

/// A finite bound moved by delta (in packed units, i.e. twice the value
/// change); infinity stays infinity and results outside the finite range
/// saturate as in bound_add.
constexpr packed_bound_t bound_shift(packed_bound_t b, int64_t delta)
{
    if (b == bound_infinity)
        return b;
    const int64_t s = int64_t{b} + delta;
    if (s >= bound_infinity)
        return bound_infinity;
    if (s < bound_minus_infinity)
        return bound_minus_infinity;
    return static_cast<packed_bound_t>(s);
}

/// One constraint x_i - x_j bounded by bound.
struct clock_constraint_t {
    uint32_t i;
    uint32_t j;
    packed_bound_t bound;
    friend bool operator==(const clock_constraint_t&, const clock_constraint_t&) = default;
};

/// Relation of a zone or set to another.
enum relation_t : uint32_t {
    relation_different = 0, ///< neither includes the other
    relation_superset = 1, ///< the first strictly includes the second
    relation_subset = 2, ///< the first is strictly included in the second
    relation_equal = 3,
};

/// "Different", "Superset", "Subset", "Equal", or "Error" for any other code.
const char* relation_name(uint32_t code);

/// Number of 32-bit words of a bit set of n bits.
constexpr uint32_t bit_words(uint32_t n) { return (n + 31) >> 5; }
constexpr bool bit_test(const uint32_t* bits, uint32_t k) { return (bits[k >> 5] >> (k & 31)) & 1u; }
constexpr void bit_set(uint32_t* bits, uint32_t k) { bits[k >> 5] |= 1u << (k & 31); }
constexpr void bit_clear(uint32_t* bits, uint32_t k) { bits[k >> 5] &= ~(1u << (k & 31)); }

} // namespace dbm
