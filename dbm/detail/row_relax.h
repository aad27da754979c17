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
/// for a finite rk; row and krow are different rows. Defined in
/// dbm/matrix.cpp; on processors with AVX2 a copy compiled for them runs
/// (the results are the same integers).
void relax_row_with(packed_bound_t* __restrict row, const packed_bound_t* __restrict krow, uint32_t d,
                    packed_bound_t rk);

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
