// murn::CddPartition: the diagram counterpart of dbm::fed_partition_t, a
// slot of moves of murn::CDDStrategy: clock decision diagrams keyed by move
// id, plus the union of all of them.
//
// A partition starts as a tagged word (bit 0 set, bit 1 the may-overlap
// flag) and gets its block at the first stored diagram. Unless the flag is
// set, every diagram added is first cut by the union, so that the stored
// diagrams are pairwise disjoint; with the flag only waiting (id 0) is cut
// and transition moves may overlap. Ids are found by linear probing from
// (id & mask) in mask + 1 slots (2 when new); the block doubles when
// 3 * mask + 3 < 4 * count. Copies share the block (a share count) and copy
// it before they change it.
//
// Every stored diagram is reduced, so false means empty. The federation of
// a stored diagram is made on first use and kept: a filled strategy is read
// only. A failed diagram operation (null) raises Bug "Clock decision
// diagram error <code>" with the package's error code.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dbm/fed.h"
#include "strategy/cdd/cdd.h"

namespace murn {

struct CddPartitionEntry {
    uint64_t id;
    cdd zone;
    /// The zone's federation once asked for; null before.
    mutable std::unique_ptr<dbm::fed_t> fed;

    /// The zone as a federation over dim clocks, made once.
    const dbm::fed_t& federation(uint32_t dim) const;
};

struct CddPartitionBlock {
    uint32_t shares = 1;
    cdd all = cdd_false();
    uint64_t count = 0;
    uint32_t mask = 1;
    bool mayOverlap = false;
    std::vector<std::unique_ptr<CddPartitionEntry>> slots;   // mask + 1, null when free
};

class CddPartition {
public:
    explicit CddPartition(bool mayOverlap = false) noexcept : word_(mayOverlap ? 3u : 1u) {}
    CddPartition(const CddPartition& o) noexcept : word_(o.word_)
    {
        if (CddPartitionBlock* b = table())
            ++b->shares;
    }
    CddPartition& operator=(const CddPartition& o) noexcept
    {
        if (CddPartitionBlock* b = o.table())
            ++b->shares;
        release();
        word_ = o.word_;
        return *this;
    }
    ~CddPartition() { release(); }

    /// Stores d (reduced, cut as above) under id, joined with what id holds;
    /// a diagram that comes out empty is not stored. d becomes false.
    void add(uint64_t id, cdd& d);
    /// The entry of id, or null.
    const CddPartitionEntry* find(uint64_t id) const noexcept;
    /// The block, or null while nothing is stored.
    const CddPartitionBlock* block() const noexcept { return table(); }
    /// The union of the stored diagrams, false while nothing is stored.
    cdd all() const;
    /// Drops this copy's share of the stored diagrams: back to the tagged
    /// word with the same flag.
    void release() noexcept;

private:
    CddPartitionBlock* table() const noexcept
    {
        return (word_ & 1) != 0 ? nullptr : reinterpret_cast<CddPartitionBlock*>(word_);
    }
    bool mayOverlap() const noexcept
    {
        const CddPartitionBlock* b = table();
        return b != nullptr ? b->mayOverlap : (word_ & 2) != 0;
    }
    /// The block this copy may change: made when new, copied when shared.
    CddPartitionBlock* own();

    uintptr_t word_;
};

/// r unless it is null (a failed diagram operation): then Bug "Clock
/// decision diagram error <code>".
cdd_ref cddChecked(cdd_ref r);
inline const cdd& cddChecked(const cdd& r)
{
    cddChecked(r.handle());
    return r;
}
/// The diagram of a federation: the reduced disjunction of its zones'.
cdd diagramOf(const dbm::fed_t& f);
/// The federation of a diagram over dim clocks (dim at most the package's
/// clocks): its zones taken out one by one.
dbm::fed_t federationOf(const cdd& d, uint32_t dim);

} // namespace murn
