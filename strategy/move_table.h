// murn::MoveTable: the chained hash table in which a zone strategy files its
// entries, one per discrete state of the game.
//
// An entry starts with a base::ChainedNode (chain link, then the key hash
// of its discrete state, strategy/strategy_state_set.h); its bucket is
// hash & mask. The table never allocates, frees or hashes entries: the
// strategy owns them and frees them before the table goes. A new table has
// 256 buckets and may grow: after an insertion it doubles
// (base::rehashChainedTable) when count > (mask >> shift), and keeps the
// right to grow only while the new mask is below 0x3ffffff, after which
// only its chains lengthen.
#pragma once

#include <cstdint>
#include <utility>

#include "base/chained_table.h"

namespace murn {

class MoveTable {
public:
    static constexpr uint32_t initialMask = 255;
    static constexpr uint32_t maxMask = 0x3ffffff;

    MoveTable() : buckets(new base::ChainedNode*[size_t{initialMask} + 1]()) {}
    MoveTable(const MoveTable&) = delete;
    MoveTable& operator=(const MoveTable&) = delete;
    /// Frees the bucket array; the entries are the owner's.
    ~MoveTable() { delete[] buckets; }

    /// The head of the chain that holds entries of that hash.
    base::ChainedNode* bucket(uint32_t hash) const noexcept { return buckets[hash & mask]; }
    /// Links e (its hash set) in front of its chain, then grows as above.
    void insert(base::ChainedNode* e)
    {
        base::ChainedNode*& head = buckets[e->hash & mask];
        e->next = head;
        head = e;
        ++count;
        if (count > (mask >> shift) && mayGrow) {
            base::rehashChainedTable(&buckets, &mask);
            mayGrow = mask < maxMask;
        }
    }
    /// Calls visit on every entry, bucket by bucket in index order and each
    /// chain from its head; visit may free the entry it is given.
    template <class Visit>
    void forEach(Visit visit) const
    {
        for (uint64_t b = 0; b <= mask; ++b)
            for (base::ChainedNode* e = buckets[b]; e != nullptr;) {
                base::ChainedNode* next = e->next;
                visit(e);
                e = next;
            }
    }
    /// Exchanges the whole contents of the two tables.
    void swap(MoveTable& other) noexcept
    {
        std::swap(count, other.count);
        std::swap(mask, other.mask);
        std::swap(shift, other.shift);
        std::swap(mayGrow, other.mayGrow);
        std::swap(buckets, other.buckets);
    }

    uint64_t size() const noexcept { return count; }
    uint64_t bucketCount() const noexcept { return uint64_t{mask} + 1; }

private:
    uint64_t count = 0;
    uint32_t mask = initialMask;
    uint32_t shift = 0;
    bool mayGrow = true;
    base::ChainedNode** buckets;
};

} // namespace murn
