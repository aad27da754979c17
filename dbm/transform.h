#pragma once
// Transformations of zone matrices in place: time passing forwards and
// backwards (also with stopped clocks), resets, frees, copies, shifts and
// swaps of clocks, removal of bounds, strictness changes, the four
// extrapolations by maximal constants, point membership, and copying a
// zone into a matrix over another set of clocks.
//
// Conventions as in dbm/matrix.h: caller-owned d*d matrices, closed inputs
// stay closed, nothing is allocated on the heap, indices are not checked.
//
// Clock sets (stopped clocks) are bit sets: clock k is bit k mod 32 of word
// k / 32. Extrapolation constant arrays have one signed entry per clock,
// clock 0 included; no_constant (-1073741823) marks a clock that is never
// compared with a constant. Clock index tables give, for each clock of a
// new matrix, its index in the old one or new_clock.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm {

// ---- Time ------------------------------------------------------------

/// Delay: every upper bound removed.
void matrix_up(packed_bound_t* m, uint32_t d);
/// Delay in which the clocks in `stopped` keep their values.
void matrix_up_stopped(packed_bound_t* m, uint32_t d, const uint32_t* stopped);
/// Time predecessors for the lower bounds of clocks first..d-1; first = 1
/// gives the plain past.
void matrix_down_from(packed_bound_t* m, uint32_t d, uint32_t first);
inline void matrix_down(packed_bound_t* m, uint32_t d) { matrix_down_from(m, d, 1); }
/// Time predecessors in which the clocks in `stopped` keep their values.
void matrix_down_stopped(packed_bound_t* m, uint32_t d, const uint32_t* stopped);

// ---- Clocks ----------------------------------------------------------

/// x_k := v (k >= 1, v >= 0).
void matrix_reset_clock(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v);
/// Every constraint on x_k removed; x_k stays non-negative.
void matrix_free_clock(packed_bound_t* m, uint32_t d, uint32_t k);
/// x_i := x_j; nothing when i == j or d == 0.
void matrix_copy_clock(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j);
/// x_k := x_k + v; nothing when v == 0 or d == 0. The caller keeps x_k
/// non-negative; bounds pushed out of the finite range saturate.
void matrix_shift_clock(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v);
/// x_i := x_j + v.
void matrix_update_clock(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, int32_t v);
/// Exchanges clocks a and b.
void matrix_swap_clocks(packed_bound_t* m, uint32_t d, uint32_t a, uint32_t b);

// ---- Removing bounds ---------------------------------------------------

/// Every cell (k, j), j != k, becomes infinity (k >= 1).
void matrix_remove_upper_bounds(packed_bound_t* m, uint32_t d, uint32_t k);
/// Rows 1..d-1 become infinity with diagonal <= 0; row 0 unchanged.
void matrix_remove_all_upper_bounds(packed_bound_t* m, uint32_t d);
/// True when cell (0, 0) is <= 0 and rows 1..d-1 are infinity off the diagonal.
bool matrix_has_no_upper_bounds(const packed_bound_t* m, uint32_t d);
/// Every cell (j, k), j != k, becomes cell (j, 0).
void matrix_remove_lower_bounds(packed_bound_t* m, uint32_t d, uint32_t k);
/// In every row i, every cell (i, k), k >= 1, k != i, becomes cell (i, 0).
void matrix_remove_all_lower_bounds(packed_bound_t* m, uint32_t d);
/// The first cell (i, j), j >= 1, j != i, in row-major order that differs
/// from cell (i, 0), as i + 65536 * j; 0 when matrix_remove_all_lower_bounds
/// would change nothing.
uint32_t matrix_find_lower_bound(const packed_bound_t* m, uint32_t d);

// ---- Strictness ------------------------------------------------------

/// Every finite strict cell except (0, 0) becomes non-strict.
void matrix_relax_all(packed_bound_t* m, uint32_t d);
/// Finite strict cells of row k become non-strict unless a path through
/// another clock keeps them strict (k = 0: the lower bounds).
void matrix_relax_row(packed_bound_t* m, uint32_t d, uint32_t k);
/// Finite strict cells of column k become non-strict unless a path through
/// another clock keeps them strict (k = 0: the upper bounds).
void matrix_relax_column(packed_bound_t* m, uint32_t d, uint32_t k);
/// Non-strict lower bounds become strict; false when the zone became empty.
bool matrix_make_lower_bounds_strict(packed_bound_t* m, uint32_t d);
/// Non-strict upper bounds become strict; false when the zone became empty.
bool matrix_make_upper_bounds_strict(packed_bound_t* m, uint32_t d);

// ---- Extrapolation -----------------------------------------------------
// Each result contains its input and stays closed.

void matrix_extrapolate_max_bounds(packed_bound_t* m, uint32_t d, const int32_t* max);
void matrix_extrapolate_max_bounds_diagonal(packed_bound_t* m, uint32_t d, const int32_t* max);
void matrix_extrapolate_lu_bounds(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper);
void matrix_extrapolate_lu_bounds_diagonal(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper);
/// Closure that skips every pivot k with lower[k] and upper[k] both
/// no_constant, of a matrix whose closure is not empty (a closed zone with
/// bounds raised, as an extrapolation leaves it); no emptiness test.
void matrix_close_used_clocks(packed_bound_t* m, uint32_t d, const int32_t* lower, const int32_t* upper);

// ---- Delay, upper bounds and extrapolation in one step ----------------

/// The same matrix as matrix_up (when delay is true), the upper bounds
/// x_clocks[k] <= bounds[k] (each clock >= 1; closed again), then
/// matrix_extrapolate_lu_bounds_diagonal, in one pass over the rows: a row
/// the extrapolation loosens whole is not closed first. False when a bound
/// empties the zone (m is then unchanged).
bool matrix_delay_close_extrapolate_lu(packed_bound_t* m, uint32_t d, bool delay, const uint32_t* clocks,
                                       const packed_bound_t* bounds, size_t count, const int32_t* lower,
                                       const int32_t* upper);
/// matrix_delay_close_extrapolate_lu for zones of dimension d only, as a
/// function chosen once for d and this processor: the same results, without
/// the choice on every call.
using delay_close_extrapolate_lu_fn = bool (*)(packed_bound_t* m, uint32_t d, bool delay, const uint32_t* clocks,
                                               const packed_bound_t* bounds, size_t count, const int32_t* lower,
                                               const int32_t* upper);
delay_close_extrapolate_lu_fn matrix_delay_close_extrapolate_lu_for(uint32_t d);

// ---- Points ------------------------------------------------------------

/// The integer valuation v (v[0] the reference clock) satisfies every cell;
/// differences are taken in signed 64-bit.
bool matrix_contains_int_point(const uint32_t* v, const packed_bound_t* m, uint32_t d);
/// The real valuation satisfies every finite cell: a non-strict bound may be
/// exceeded by less than 1e-14, a strict one must be undercut by more.
bool matrix_contains_real_point(const double* v, const packed_bound_t* m, uint32_t d);

// ---- Other clock sets --------------------------------------------------

/// Fills new_m (dimension new_d) from old_m through table; cell (0, 0) is
/// not written. New clocks come in free.
void matrix_copy_mapped(packed_bound_t* new_m, const packed_bound_t* old_m, uint32_t new_d, uint32_t old_d,
                        const uint32_t* table);
/// Cell (0, 0) := <= 0, then matrix_copy_mapped when new_d >= 2.
void matrix_resize_by_table(packed_bound_t* new_m, const packed_bound_t* old_m, uint32_t new_d, uint32_t old_d,
                            const uint32_t* table);
/// From the old and new clock bit sets (n words each) fills the position
/// table (32 * n entries; written only where a new bit is set) and the index
/// table (one entry per new clock); returns the new dimension.
uint32_t matrix_build_resize_table(const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions,
                                   uint32_t* table);
/// Builds the index table on the stack and copies as matrix_resize_by_table;
/// returns the new dimension.
uint32_t matrix_resize_by_bits(const packed_bound_t* old_m, packed_bound_t* new_m, uint32_t old_d,
                               const uint32_t* old_bits, const uint32_t* new_bits, uint32_t n, uint32_t* positions);

} // namespace dbm
