// MinimalConstraints: the constraints of one zone, for output.
//
// A range over the cells of a zone's matrix in row-major order: every cell
// (diagonal and unbounded ones included), or with minimalOnly only the
// cells of the zone's minimal constraint graph (dbm/minimal_graph.h), which
// the zone's block computes and caches on first use. Each cell is
// delivered as (i, j, raw): raw is the packed bound with its lowest bit
// inverted, so that its lowest bit is 1 for a strict bound and 0 for a
// non-strict one, and raw with that bit cleared, divided by 2, is the
// bound. The server encodes symbolic states this way.
//
// The range reads the zone it was made over, which must outlive it and
// stay unchanged; an empty zone (no matrix) gives no constraints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbm/shared_dbm.h"

class MinimalConstraints
{
public:
    struct Constraint
    {
        int32_t i;
        int32_t j;
        int32_t raw;
        friend bool operator==(const Constraint&, const Constraint&) = default;
    };

    class Iterator
    {
    public:
        Iterator(const MinimalConstraints* range, size_t pos) noexcept: range(range), pos(pos) {}
        Constraint operator*() const noexcept;
        Iterator& operator++() noexcept;
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept { return a.pos == b.pos; }

    private:
        const MinimalConstraints* range;
        size_t pos;
    };

    MinimalConstraints(const dbm::shared_dbm_t& zone, bool minimalOnly);

    Iterator begin() const noexcept;
    Iterator end() const noexcept { return Iterator(this, cells); }

private:
    // The first position from pos on that the range delivers, or cells.
    size_t skip(size_t pos) const noexcept;

    const dbm::shared_dbm_t* dbm;
    std::vector<uint32_t> bits;
    bool minimalOnly;
    uint32_t dim;
    size_t cells;
};
