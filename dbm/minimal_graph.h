#pragma once
// Minimal constraint graph of a closed zone: the subset of its bounds that
// no other bounds of the zone imply. Closing a matrix that holds only the
// graph's bounds (all other cells infinity, diagonal and row 0 as in the
// unconstrained zone where not in the graph) gives the zone back.
//
// The graph is a bit matrix of ceil(d*d/32) words: bit i*d + j (bit k mod 32
// of word k / 32) stands for cell (i, j). Diagonal bits are never set.
//
// Clocks whose pairwise differences are fixed form classes; the graph keeps
// the non-redundant edges between the classes' heads (smallest members) and
// one cycle through the members of each class.
//
// Zones here never have negative clocks, so lower bounds "<= 0" follow from
// the other constraints or from non-negativity; the drop/restore pair
// removes and puts back exactly those of the graph.

#include <cstddef>
#include <cstdint>

#include "dbm/bound.h"

namespace dbm {

/// Fills bits (cleared first) with the minimal graph of m, which is closed
/// and non-empty, and returns the number of bits set.
size_t matrix_analyse_minimal_graph(const packed_bound_t* m, uint32_t d, uint32_t* bits);

/// The graph of m (closed, non-empty, 2 <= d <= 32) without its implied
/// lower bounds, as compact_drop_implied_lower_bounds leaves it, by rows:
/// bit j of rows[i] (d words) for cell (i, j); returns the number of edges.
/// *narrow16 is true when the finite cells of m are known to fit 16-bit
/// bounds: their magnitudes (matrix_bound_magnitude) or-ed are at most
/// compact_max_magnitude16 (false: not known).
size_t compact_dropped_graph_rows(const packed_bound_t* m, uint32_t d, uint32_t* rows, bool* narrow16);

/// The bit matrix (ceil(d*d/32) words, all written) of the graph given by
/// rows as compact_dropped_graph_rows gives it (d <= 32).
void compact_rows_to_bits(const uint32_t* rows, uint32_t d, uint32_t* bits);

/// Clears the graph bits (0, i) whose lower bound is <= 0 and returns the
/// reduced count.
size_t compact_drop_implied_lower_bounds(const packed_bound_t* m, uint32_t d, uint32_t* bits, size_t count);

/// Inverse of compact_drop_implied_lower_bounds for a graph of m: sets again
/// exactly the lower-bound bits the full graph holds; returns the count.
size_t compact_restore_implied_lower_bounds(uint32_t* bits, const packed_bound_t* m, uint32_t d, size_t count);

} // namespace dbm
