#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The forms of the diagonal LU extrapolation and of the one step of delay,
// upper bounds and that extrapolation: one cell at a time, four cells to a
// vector (x86-64), eight to a vector (x86-64 processors with AVX2). The
// four-cell form takes zones of 4 to 64 clocks (the reference clock
// counted), the eight-cell form those of 5 to 64, the rows of those below 8
// under a mask; a narrower form the others. The public
// functions take the widest form the processor runs; tests hold every form
// to the same results.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

enum class lu_form : uint8_t { cells, sse2, avx2 };

/// This build and this processor run the form.
bool lu_form_available(lu_form form);
/// matrix_extrapolate_lu_bounds_diagonal in an available form.
void matrix_extrapolate_lu_bounds_diagonal_as(lu_form form, packed_bound_t* m, uint32_t d, const int32_t* lower,
                                              const int32_t* upper);
/// matrix_delay_close_extrapolate_lu in an available form.
bool matrix_delay_close_extrapolate_lu_as(lu_form form, packed_bound_t* m, uint32_t d, bool delay,
                                          const uint32_t* clocks, const packed_bound_t* bounds, size_t count,
                                          const int32_t* lower, const int32_t* upper);

} // namespace dbm::detail
