// Limits on what one model may ask the compiler to build. Past them a model
// is refused with a CompileError at the construct, rather than compiled for
// minutes into more memory than the machine has.
#pragma once

#include <cstdint>

namespace model_limits {

/// The most edges one edge with select bindings expands to: every
/// combination is an edge of its own, compiled and kept. More is
/// "$Select_has_too_many_values" at the select whose range passes the limit.
inline constexpr uint64_t maxSelectCombinations = uint64_t{1} << 18;

/// The most cells a declared array may have: every cell is a variable of
/// its own. More is "$Array_has_too_many_elements" at the array's size.
inline constexpr int64_t maxArrayCells = int64_t{1} << 20;

} // namespace model_limits
