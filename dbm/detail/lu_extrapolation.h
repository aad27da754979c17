#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The diagonal LU extrapolation and the one step of delay, upper bounds and
// that extrapolation without their vector form, which takes zones of 4 to
// 64 clocks (the reference clock counted) where the processor has one.
// Tests hold both forms to the same results.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

/// matrix_extrapolate_lu_bounds_diagonal, one cell at a time.
void matrix_extrapolate_lu_bounds_diagonal_portable(packed_bound_t* m, uint32_t d, const int32_t* lower,
                                                    const int32_t* upper);
/// matrix_delay_close_extrapolate_lu, one cell at a time.
bool matrix_delay_close_extrapolate_lu_portable(packed_bound_t* m, uint32_t d, bool delay, const uint32_t* clocks,
                                                const packed_bound_t* bounds, size_t count, const int32_t* lower,
                                                const int32_t* upper);

} // namespace dbm::detail
