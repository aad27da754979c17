#pragma once
// Zone blocks: one zone in a reference-counted heap record shared by the
// zone handles (dbm/shared_dbm.h) and the federations.
//
// A block of dimension d is (d*d + 31)/32 + d*d + 8 words: an 8-word
// header, the d*d matrix and the bit matrix of the zone's minimal
// constraint graph (dbm/minimal_graph.h), cached once computed.
//
// Blocks whose reference count drops to 0 wait on the free list of their
// dimension and are reused last-in first-out; their memory goes back to the
// general allocator only through dbm_block_store::releaseAll.
//
// Zones can be hash-consed into the unique-zone table so that equal zones
// share one block (shared_dbm_t::intern). A block in the table is never
// written: writing through a handle first takes it out of the table.
//
// The store and the table are process-wide, created on first use and never
// destroyed, so no static initialisation or exit order can reach a freed
// pool. Single-threaded: nothing here takes a lock and reference counts are
// plain integers.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbm/bound.h"

namespace dbm {

class shared_dbm_t;

struct dbm_block_t {
    static constexpr uint32_t dim_mask = 0x7fff;
    static constexpr uint32_t hash_mask = 0x7fff8000u;
    static constexpr uint32_t interned_bit = 0x80000000u;

    /// Next block of the same bucket chain (while interned).
    dbm_block_t* next;
    /// The pointer that points to this block: the bucket slot or the
    /// previous block's next field (while interned).
    dbm_block_t** prevLink;
    /// Bits 0-14 the dimension, bits 15-30 those of the folded hash (while
    /// interned), bit 31 set while in the unique-zone table.
    uint32_t flags;
    /// Number of holders.
    uint32_t refcount;
    /// Constraints in the cached minimal graph; -1 when not computed.
    int64_t graphCount;

    static constexpr size_t words(uint32_t d) { return (size_t{d} * d + 31) / 32 + size_t{d} * d + 8; }

    uint32_t dim() const { return flags & dim_mask; }
    bool isInterned() const { return (flags & interned_bit) != 0; }
    packed_bound_t* matrix() { return reinterpret_cast<packed_bound_t*>(this + 1); }
    const packed_bound_t* matrix() const { return reinterpret_cast<const packed_bound_t*>(this + 1); }
    uint32_t* graphBits() { return reinterpret_cast<uint32_t*>(matrix() + size_t{dim()} * dim()); }

    /// The graph bits, computed first when the cache is not valid; *count
    /// receives the number of constraints.
    const uint32_t* minimalGraph(size_t* count);
    /// Copies the cached graph of src (same dimension) into dst.
    static void copyMinimalGraph(const dbm_block_t* src, dbm_block_t* dst);
};
static_assert(sizeof(dbm_block_t) == 32, "the block header is 8 words");

/// A block of dimension d, from its free list when there is one (fields
/// stale) or newly allocated. The caller sets flags, refcount, graphCount
/// and the matrix.
dbm_block_t* dbm_block_alloc(uint32_t d);
/// Takes the block out of the unique-zone table when it is in it, then
/// puts it on the free list of its dimension.
void dbm_block_free(dbm_block_t* block);
/// Takes an interned block out of the unique-zone table.
void dbm_block_unhash(dbm_block_t* block);

/// Hash of the d*d cells as stored, folded to 32 bits (0x15d514c7 for
/// d = 0): sums of products of the cells' words with fixed keys, over
/// 32-byte blocks. Equal matrices hash equal within a process; the value is
/// never stored outside it.
uint32_t dbm_hash(const packed_bound_t* m, uint32_t d);

/// The process-wide free lists of blocks and the one-clock zone.
class dbm_block_store {
public:
    static dbm_block_store& instance();

    /// Puts a block on the free list of its dimension, growing the array of
    /// lists when the dimension is new.
    void push(dbm_block_t* block);
    /// Takes the most recently pushed free block of dimension d, or null.
    dbm_block_t* pop(uint32_t d);
    /// Returns every free block to the general allocator and empties the
    /// array of lists.
    void releaseAll();

    /// The interned zone of dimension 1 (the single cell <= 0).
    const shared_dbm_t& oneClockZone() const { return *one_clock_; }

    size_t listCount() const { return lists_.size(); }
    size_t freeCount(uint32_t d) const;

private:
    dbm_block_store();
    /// The first call of instance: makes the store.
    [[gnu::noinline]] static dbm_block_store& make();
    // Free blocks are chained through their `next` field, so pushing and
    // popping allocate nothing.
    std::vector<dbm_block_t*> lists_;
    shared_dbm_t* one_clock_;
};

/// Statistics of the unique-zone table, for tests and reports.
struct unique_table_stats {
    uint64_t count;
    uint32_t mask;
    bool growFlag;
};
unique_table_stats dbm_unique_table_stats();
/// The interned block equal to m (dimension d), or null.
const dbm_block_t* dbm_unique_table_find(const packed_bound_t* m, uint32_t d);

namespace detail {
/// Hash-conses block b (held by the caller) into the table; returns the
/// block the caller now holds, b itself or an equal interned block.
dbm_block_t* intern_block(dbm_block_t* b);
} // namespace detail

} // namespace dbm
