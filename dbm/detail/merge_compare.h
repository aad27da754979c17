#pragma once
// Internal to the dbm library, like everything under dbm/detail/: other
// folders use the headers of dbm/ itself.
//
// The one comparison of two zones that the convex-hull merge
// (fed_t::mergeByConvexHull) makes for every pair it looks at: are they
// separated by a pair of opposite bounds, is one included in the other, and
// on how many facets do they meet. Zones of 3 to 8 clocks are compared a
// row of cells to a vector (when the processor has AVX2); the answer is the
// cell-by-cell one in every field.

#include <cstdint>

#include "dbm/bound.h"

namespace dbm::detail {

struct hull_comparison {
    /// Some pair of cells (i, j), (j, i) of the two zones has an empty
    /// intersection: then the other fields mean nothing.
    bool separated = false;
    /// Every off-diagonal cell of q is at most e's (q within e), and the
    /// other way round.
    bool qInE = true;
    bool eInQ = true;
    /// The rows i >= 1 with a j < i where both cells (i, j) and (j, i) of
    /// the zones are equal, plus 1 for d <= 2.
    uint32_t facets = 0;
};

/// The comparison of q and e, closed non-empty zones of order d >= 1.
hull_comparison compare_for_hull(const packed_bound_t* q, const packed_bound_t* e, uint32_t d);
/// The same, cell by cell, for every d.
hull_comparison compare_for_hull_plain(const packed_bound_t* q, const packed_bound_t* e, uint32_t d);

} // namespace dbm::detail
