/*
 * Walks a zone's matrix by one flat position. The constructor fixes the cell count and, for
 * minimalOnly, copies the graph's bitmap, one bit per position. Both begin and ++ go through skip,
 * so an iterator rests on a delivered cell or on cells, which is the end.
 */
#include "system/minimal_constraints.h"

#include <cassert>

MinimalConstraints::MinimalConstraints(const dbm::shared_dbm_t& zone, bool minimalOnly):
    dbm(&zone), minimalOnly(minimalOnly), dim(zone.dim())
{
    assert(!zone.isEmpty() && "the zone must have a matrix");
    cells = zone.isEmpty() ? 0 : size_t{dim} * dim;
    if (minimalOnly && cells > 0) {
        size_t count = 0;
        // The graph is a cache of the block: computing it changes no bound.
        const uint32_t* graph = const_cast<dbm::dbm_block_t*>(zone.blockPtr())->minimalGraph(&count);
        // Rounds up to whole words: dimension 6 has 36 cells, so (36 + 31) / 32 = 2 words.
        bits.assign(graph, graph + (cells + 31) / 32);
    }
}

size_t MinimalConstraints::skip(size_t pos) const noexcept
{
    if (!minimalOnly) return pos;
    while (pos < cells && ((bits[pos / 32] >> (pos % 32)) & 1u) == 0) ++pos;
    return pos;
}

MinimalConstraints::Iterator MinimalConstraints::begin() const noexcept { return Iterator(this, skip(0)); }

MinimalConstraints::Constraint MinimalConstraints::Iterator::operator*() const noexcept
{
    const uint32_t d = range->dim;
    // In dimension 3, position 5 gives i = 1, j = 2; a packed 11 leaves as 10, a non-strict bound
    // of 5.
    const auto i = static_cast<uint32_t>(pos / d);
    const auto j = static_cast<uint32_t>(pos % d);
    return Constraint{static_cast<int32_t>(i), static_cast<int32_t>(j), (*range->dbm)(i, j) ^ 1};
}

MinimalConstraints::Iterator& MinimalConstraints::Iterator::operator++() noexcept
{
    pos = range->skip(pos + 1);
    return *this;
}
