#pragma once
// The floating-point operations of the bytecode machine that have a rule
// of their own: the domain checks, integer powers, minimum and maximum.
//
// The interpreter carries them out and the optimiser folds them; both use
// these functions, so a folded constant is bit for bit what the run would
// have computed, and a fold refuses exactly the operands the run refuses,
// with the same text. The texts are the run's error messages.
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vm_math {

inline constexpr const char* divisionByZero = "Division by zero";
inline constexpr const char* badPow = "Bad values for pow";
inline constexpr const char* lnOfNonPositive = "Ln of non-positive number";
inline constexpr const char* logOfNonPositive = "Log of non-positive number";
inline constexpr const char* sqrtOfNegative = "Sqrt of negative number";
inline constexpr const char* cbrtOfNegative = "Cbrt of negative number";

/// The machine epsilon 2^-52: a divisor no larger in magnitude counts as 0.
inline constexpr double divisionEpsilon = 0x1p-52;

/// b is a divisor the machine refuses: -2^-52 <= b <= 2^-52 (NaN is not).
inline bool divisorIsZero(double b) noexcept { return b >= -divisionEpsilon && b <= divisionEpsilon; }

/// An exponent counts as an integer when its magnitude is at least 2^52 or
/// it equals its truncation; NaN does not.
inline bool integralExponent(double b) noexcept { return std::fabs(b) >= 0x1p52 || b == std::trunc(b); }

/// pow(a, b) is refused: a negative base with an exponent that is not an
/// integer (a NaN base is not checked).
inline bool powRefused(double a, double b) noexcept { return a < 0 && !integralExponent(b); }

/// x^n by squaring: m = |n| as an unsigned number (so INT_MIN gives 2^31);
/// r = 1, p = x; while m: r *= p when its low bit is set, m >>= 1, p *= p
/// while m is left; 1 / r for negative n. This order of multiplications is
/// the definition, and it may differ from pow in the last bits.
inline double powInt(double x, int32_t n) noexcept {
  uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
  double r = 1;
  double p = x;
  while (m != 0) {
    if ((m & 1u) != 0) r *= p;
    m >>= 1;
    if (m != 0) p *= p;
  }
  return n < 0 ? 1 / r : r;
}

/// x with its sign bit flipped (NaNs too).
inline double flipSign(double x) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits ^= uint64_t{1} << 63;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

/// b when a > b, else a: a NaN on either side gives a.
inline double minimum(double a, double b) noexcept { return a > b ? b : a; }
/// b when b > a, else a.
inline double maximum(double a, double b) noexcept { return b > a ? b : a; }

/// The bit patterns are equal (tells -0.0 from 0.0 and NaNs apart).
inline bool sameBits(double a, double b) noexcept { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace vm_math
