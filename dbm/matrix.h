#pragma once
// Zone matrices (difference-bound matrices) and their basic operations.
//
// A zone of dimension d is a d*d row-major array of packed bounds (see
// dbm/bound.h). Clock 0 is the reference clock, whose value is always 0;
// cell (i, j) bounds x_i - x_j, so row 0 holds the lower bounds and column 0
// the upper bounds. Every function here works in place on caller-owned
// memory given as its first cell and its dimension, allocates nothing on the
// heap, and checks neither indices nor dimensions (debug builds assert).
//
// Unless said otherwise the operations expect closed matrices (no cell
// looser than a path through a third clock) and leave them closed. Results
// of type bool are false when the zone became empty; some operations also
// mark emptiness with -1 in cell (0, 0), as each one says. A matrix found
// empty is garbage apart from that mark.
//
// The transformations (delay, resets, extrapolation, points, resizing) are
// in dbm/transform.h; the minimal constraint graph in dbm/minimal_graph.h.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm {

/// Largest dimension of a zone (it must fit the 15-bit field of a zone block).
inline constexpr uint32_t max_dimension = 32767;

inline packed_bound_t& cell(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j) { return m[size_t{i} * d + j]; }
inline packed_bound_t cell(const packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j) { return m[size_t{i} * d + j]; }

// ---- Set-up and tests -------------------------------------------------

/// Writes the unconstrained zone: row 0 and the diagonal <= 0, all else infinity.
void matrix_init(packed_bound_t* m, uint32_t d);
/// dst := src, all d*d cells; the two do not overlap.
void matrix_copy(packed_bound_t* __restrict dst, const packed_bound_t* __restrict src, uint32_t d);
/// True when m is exactly the unconstrained zone.
bool matrix_is_unconstrained(const packed_bound_t* m, uint32_t d);
/// True when some diagonal cell is below <= 0.
bool matrix_is_empty(const packed_bound_t* m, uint32_t d);
/// True when no diagonal cell is above <= 0.
bool matrix_diagonal_ok(const packed_bound_t* m, uint32_t d);
/// True when cell (j, k) <= cell (j, i) + cell (i, k) wherever both are finite.
bool matrix_is_closed(const packed_bound_t* m, uint32_t d);
/// Closed, every diagonal cell exactly <= 0 and every lower bound at most <= 0.
bool matrix_is_valid(const packed_bound_t* m, uint32_t d);
/// True when no clock has a lower bound above 0 or a strict lower bound 0
/// (every cell (0, j), j >= 1, is above the packed value 0); true for d <= 1.
bool matrix_has_zero_lower_bounds(const packed_bound_t* m, uint32_t d);
/// True when no clock has an upper bound.
bool matrix_is_unbounded(const packed_bound_t* m, uint32_t d);
/// Bitwise or of b ^ (b >> 31) over the finite cells, taken in pairs from
/// the first (so for odd d*d the last cell is left out). Below 32766 means
/// every finite cell fits a 16-bit field.
uint32_t matrix_bound_magnitude(const packed_bound_t* m, uint32_t d);

// ---- Closure --------------------------------------------------------

/// Full closure, every clock a pivot. Marks an empty result with -1 in (0, 0).
bool matrix_close(packed_bound_t* m, uint32_t d);
/// Closure with only the clocks marked in touched (bit-set of ceil(d/32)
/// words) as pivots; enough when only cells between marked clocks were
/// lowered in a closed matrix. An empty result is not marked in (0, 0).
bool matrix_close_touched(packed_bound_t* m, uint32_t d, const uint32_t* touched);
/// One relaxation pass through clock k. Marks an empty result with -1 in (0, 0).
bool matrix_close_pivot(packed_bound_t* m, uint32_t d, uint32_t k);
/// Restores closure after cell (i, j) alone of a closed non-empty matrix was
/// lowered to a value that does not contradict cell (j, i). O(d*d).
void matrix_close_pair(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j);
/// matrix_close_pair when d > 2, nothing otherwise.
void matrix_reclose_pair(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j);
/// Restores closure after the upper bounds, cells (k, 0), of the n clocks
/// listed in clocks (each >= 1; a repeat costs time only) alone of a closed non-empty
/// matrix were lowered, none to a value that contradicts cell (0, k). A
/// shortest path uses at most one of the lowered cells (two would pass the
/// reference clock twice), so one pass finds every row's new upper bound
/// and relaxes through the reference clock the rows it lowered:
/// O(d * (n + rows lowered)), where a closure per pair relaxes a row again
/// for every bound that lowers it.
void matrix_close_upper_bounds(packed_bound_t* m, uint32_t d, const uint32_t* clocks, size_t n);
/// Restores closure after the upper bounds, cells (k, 0), of the nu clocks
/// in uppers and the lower bounds, cells (0, k), of the nl clocks in lowers
/// (each >= 1) alone of a closed non-empty matrix were lowered; false (with
/// the matrix left to be marked empty) when together they contradict. Every
/// lowered cell touches the reference clock, which a shortest path passes at
/// most once: row 0 takes its paths through the lowered lower bounds, the
/// column its paths through the lowered upper bounds, and one pass through
/// the reference clock relaxes every other row: O(d * (nu + nl) + d * d),
/// where a closure per touched clock passes nu + nl + 1 times over the matrix.
bool matrix_close_reference_bounds(packed_bound_t* m, uint32_t d, const uint32_t* uppers, size_t nu,
                                   const uint32_t* lowers, size_t nl);

// ---- Constraining and intersecting ------------------------------------

/// Adds x_i - x_j bounded by b and restores closure through the pair.
/// A bound that does not tighten the cell changes nothing. Marks (0, 0).
bool matrix_constrain(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, packed_bound_t b);
/// Lowers cell (i, j) to b without closing and marks i and j in touched;
/// false (without marking (0, 0)) when b contradicts cell (j, i). The caller
/// closes later with matrix_close_touched.
bool matrix_tighten_marked(packed_bound_t* m, uint32_t d, uint32_t i, uint32_t j, packed_bound_t b, uint32_t* touched);
/// Adds n constraints, then the cheapest closure that restores closure. A
/// direct contradiction marks (0, 0); one found by the closure does not.
bool matrix_constrain_all(packed_bound_t* m, uint32_t d, const clock_constraint_t* cs, size_t n);
/// As matrix_constrain_all, each constraint read as x_table[i] - x_table[j].
bool matrix_constrain_all_indexed(packed_bound_t* m, uint32_t d, const uint32_t* table, const clock_constraint_t* cs,
                                  size_t n);
/// Adds x_k = v (v >= 0). Marks both (0, 0) and (k, k) when empty.
bool matrix_constrain_clock_value(packed_bound_t* m, uint32_t d, uint32_t k, int32_t v);
/// m := m intersected with other. A direct contradiction marks (0, 0).
bool matrix_intersect(packed_bound_t* m, const packed_bound_t* other, uint32_t d);
/// result := non-strict form of a intersected with non-strict form of b, closed.
bool matrix_relaxed_intersection(packed_bound_t* result, const packed_bound_t* a, const packed_bound_t* b, uint32_t d);
/// False when a pair of opposite cells of a and b contradicts (the
/// intersection is then surely empty); true does not prove it non-empty.
bool matrix_have_intersection(const packed_bound_t* a, const packed_bound_t* b, uint32_t d);

// ---- Comparison and union -------------------------------------------

/// Relation code of a with respect to b (exact for closed non-empty
/// matrices of one dimension); see relation_t. Stops within 16 cells of the
/// first cell that settles the answer as different.
relation_t matrix_relation(const packed_bound_t* a, const packed_bound_t* b, uint32_t d);
/// a is included in b. Stops within 16 cells of the first cell of a looser
/// than b's.
bool matrix_is_subset_eq(const packed_bound_t* a, const packed_bound_t* b, uint32_t d);
/// m := cell-wise maximum of m and other, the convex hull of two closed zones.
void matrix_convex_union(packed_bound_t* m, const packed_bound_t* other, uint32_t d);

} // namespace dbm
