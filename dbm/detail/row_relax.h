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

// Marks a function whose loop count is not known at compile time, which the
// default -O2 cost model never vectorises: the cheap model is asked for,
// and on x86-64 a second copy built for AVX2 (minimum, maximum and blend of
// packed words, which the baseline instruction set lacks) is chosen at load
// time where the processor has it. The copies compute the same integers.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KAVREL_VECTOR_LOOP __attribute__((target_clones("avx2", "default"), optimize("vect-cost-model=cheap")))
#elif defined(__GNUC__) && !defined(__clang__)
#define KAVREL_VECTOR_LOOP __attribute__((optimize("vect-cost-model=cheap")))
#else
#define KAVREL_VECTOR_LOOP
#endif

namespace dbm::detail {

/// row := min(row, rk + krow) cell by cell over the finite cells of krow,
/// for a finite rk; row and krow are different rows. Defined in
/// dbm/matrix.cpp, by vectors of cells on processors with AVX2.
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
