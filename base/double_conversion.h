// Converting a double to a 32-bit integer without undefined behaviour.
//
// A C++ conversion from double to int32 is undefined for NaN and for values
// whose truncation does not fit. Every place that turns a model's double
// into an integer (reading a double variable as an integer, storing a double
// into an integer variable, the interpreter's double-to-int instruction)
// goes through this one function so that they all agree.
#pragma once

#include <cstdint>

namespace base {

/// v truncated toward zero when the result fits in int32; INT32_MIN for NaN,
/// for infinities and for every value whose truncation lies outside
/// [INT32_MIN, INT32_MAX].
constexpr int32_t truncateToInt32(double v) noexcept
{
    // Written so that NaN fails the test: every comparison with it is false.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

} // namespace base
