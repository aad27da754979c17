// Two federation steps that the game filters take on every record they
// touch, the same way in the forward and the backward filters.
#pragma once

#include <cstdint>

#include "dbm/fed.h"
#include "dbm/matrix.h"

namespace murn {

/// x += y: y's zones after x's (y is left empty), the new ones merged in by
/// convex hull where that is exact, the old ones only compared against.
inline void addMerged(dbm::fed_t& x, dbm::fed_t& y)
{
    if (y.isEmpty())
        return;
    const uint64_t before = x.size();
    x.appendStealing(y);
    x.mergeByConvexHull(before, 0);
}

/// x -= y, touching neither when one of them is empty.
inline void subtractIfAny(dbm::fed_t& x, const dbm::fed_t& y)
{
    if (!x.isEmpty() && !y.isEmpty())
        x.subtractFed(y);
}

/// Whether a single zone of x includes z: a cheap test that proves z ⊆ x
/// (false says nothing). x and z have one dimension.
inline bool coversZone(const dbm::fed_t& x, const dbm::shared_dbm_t& z)
{
    for (const dbm::fed_node_t* n = x.head(); n != nullptr; n = n->next)
        if (dbm::matrix_is_subset_eq(z.matrix(), n->zone.matrix(), z.dim()))
            return true;
    return false;
}

} // namespace murn
