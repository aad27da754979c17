#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The inner loop of every closure: relaxing one row of a zone matrix
// through a pivot clock. Written with 32-bit arithmetic and no branches in
// the loop so that the compiler can vectorise it; sums that leave the
// finite range saturate exactly as bound_add does.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

/// row := min(row, rk + krow) cell by cell over the finite cells of krow,
/// for a finite rk; row and krow are different rows. The loop count is not
/// known at compile time, which the default -O2 cost model never
/// vectorises; this one function asks for the cheap model.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=cheap")))
#endif
inline void
relax_row_with(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d, packed_bound_t rk)
{
    if (rk >= 0) {
        // Only positive overflow is possible, and an infinite cell lands there too.
        const packed_bound_t hi = bound_infinity - rk;
        for (uint32_t c = 0; c < d; ++c) {
            const packed_bound_t t = krow[c] - ((rk | krow[c]) & 1);
            const packed_bound_t s = t >= hi ? bound_infinity : t + rk;
            row[c] = s < row[c] ? s : row[c];
        }
    } else {
        const packed_bound_t lo = bound_minus_infinity - rk;
        for (uint32_t c = 0; c < d; ++c) {
            const packed_bound_t kc = krow[c];
            const packed_bound_t t = kc - ((rk | kc) & 1);
            const packed_bound_t s = kc == bound_infinity ? bound_infinity : (t < lo ? bound_minus_infinity : t + rk);
            row[c] = s < row[c] ? s : row[c];
        }
    }
}

/// Row r := min(row r, cell (r, k) + row k) over the finite cells of row k;
/// nothing when cell (r, k) is infinite. r != k.
inline void relax_row(packed_bound_t* m, uint32_t d, uint32_t r, uint32_t k)
{
    packed_bound_t* row = m + size_t{r} * d;
    const packed_bound_t rk = row[k];
    if (rk < bound_infinity)
        relax_row_with(row, m + size_t{k} * d, d, rk);
}

} // namespace dbm::detail
