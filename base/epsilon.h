// Stepping a double just past a value.
//
// The zone code uses these to turn a strict bound into a concrete clock value:
// addEpsilon(x, e) is the first of x + e, x + 2e, x + 4e, ... that is greater
// than x, so a tiny e yields the next representable double above x.
#pragma once

namespace base {

// Infinities come back unchanged and NaN gives NaN. An e that is not positive
// (or NaN) would never make progress: the next double above x is returned.
double addEpsilon(double x, double e) noexcept;

// The mirror image: the first of x - e, x - 2e, ... below x.
double subtractEpsilon(double x, double e) noexcept;

}  // namespace base
