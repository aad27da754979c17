#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The exact test of the convex-hull merge (fed_t::mergeByConvexHull): does
// the hull of two zones add a point outside both? It asks whether the hull
// minus one zone lies in the other, without building the difference.

#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

/// Whether h minus q lies in e: every point of h outside q is in e. All
/// three are closed and non-empty, of order d >= 2. Needs no scratch: each
/// cell where h is looser than q is checked through one relaxation.
bool matrix_difference_within(const packed_bound_t* h, const packed_bound_t* q, const packed_bound_t* e, uint32_t d);

} // namespace dbm::detail
