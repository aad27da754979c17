#pragma once
// dbm::fed_partition_t: federations stored under integer ids, with the
// union of everything stored.
//
// Unless the partition allows overlaps, a federation added under an id
// first loses the part already stored under any id, so the stored
// federations stay pairwise disjoint and the first id to claim a valuation
// keeps it (id 0 is always reduced). The handle is one word: a tagged
// value (dimension * 4 + overlap flag * 2 + 1) for a partition without a
// table yet, or a pointer to a reference-counted table shared
// copy-on-write. The table is a small open-addressing hash table indexed
// by id & mask with linear probing, at most three quarters full.

#include <cstdint>

#include "dbm/fed.h"

namespace dbm {

struct fed_partition_entry_t {
    uint64_t id;
    fed_t fed;
};

struct fed_partition_block_t {
    uint32_t refcount;
    fed_t all;
    uint64_t count;
    uint32_t mask;
    uint8_t mayOverlap;

    /// The mask + 1 slots that follow the header; null for a free slot.
    fed_partition_entry_t** slots() noexcept { return reinterpret_cast<fed_partition_entry_t**>(this + 1); }
    const fed_partition_entry_t* const* slots() const noexcept
    {
        return reinterpret_cast<const fed_partition_entry_t* const*>(this + 1);
    }
};

class fed_partition_t {
public:
    /// An empty partition without a table yet.
    explicit fed_partition_t(uint32_t dim = 1, bool mayOverlap = false) noexcept :
        word_(uintptr_t{dim} * 4 + (mayOverlap ? 2u : 0u) + 1)
    {
    }
    fed_partition_t(const fed_partition_t& o) noexcept : word_(o.word_)
    {
        if (hasTable())
            ++table()->refcount;
    }
    fed_partition_t& operator=(const fed_partition_t& o) noexcept
    {
        if (o.hasTable())
            ++o.table()->refcount;
        release();
        word_ = o.word_;
        return *this;
    }
    ~fed_partition_t() { release(); }

    /// A new table: refcount 1, empty union, two free slots.
    static fed_partition_block_t* create(uint32_t dim, bool mayOverlap);

    /// Stores g's valuations under id (reduced by what is stored unless
    /// overlaps are allowed and id is not 0); g is left empty.
    void add(uint64_t id, fed_t& g);
    /// The federation stored under id, or an empty one.
    fed_t get(uint64_t id) const;
    /// The federation stored under id (never empty), or null; valid until
    /// the next change of the partition.
    const fed_t* find(uint64_t id) const noexcept;
    /// The table, or null without one: its union and its slots in slot
    /// order, for readers that walk every stored federation.
    const fed_partition_block_t* block() const noexcept { return hasTable() ? table() : nullptr; }
    /// The union of everything stored.
    fed_t all() const { return hasTable() ? table()->all : fed_t(dim()); }
    uint64_t zoneCount() const;
    void internAll();
    /// Drops the table reference; the handle becomes the tagged value again.
    void release() noexcept;

    uint32_t dim() const noexcept { return hasTable() ? table()->all.dim() : static_cast<uint32_t>(word_ >> 2); }
    bool mayOverlap() const noexcept { return hasTable() ? table()->mayOverlap != 0 : (word_ & 2) != 0; }
    bool hasTable() const noexcept { return (word_ & 1) == 0; }
    /// Slot count of the table (0 without one).
    uint64_t slotCount() const noexcept { return hasTable() ? uint64_t{table()->mask} + 1 : 0; }
    uint64_t entryCount() const noexcept { return hasTable() ? table()->count : 0; }
    bool sharesTableWith(const fed_partition_t& o) const noexcept { return hasTable() && word_ == o.word_; }

private:
    fed_partition_block_t* table() const noexcept { return reinterpret_cast<fed_partition_block_t*>(word_); }
    static void destroy(fed_partition_block_t* t) noexcept;
    static bool addToTable(fed_partition_block_t* t, uint64_t id, fed_t& g);
    static fed_partition_block_t* grow(fed_partition_block_t* t);
    static fed_partition_block_t* copyTable(fed_partition_block_t* t);

    uintptr_t word_;
};

using partition_t = fed_partition_t;

} // namespace dbm
