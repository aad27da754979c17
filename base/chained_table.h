// Chained hash tables over caller-owned nodes that carry their own hash.
//
// The tables never allocate, free or hash nodes: a node's record starts with
// the link fields below (derive from ChainedNode or LinkedChainedNode), and
// its hash word is stored by the caller. A table is an array of mask + 1
// chain heads, mask + 1 a power of two; a node with 32-bit hash h lives in
// bucket h & mask. Doubling splits every chain in place by bit (old mask + 1)
// of the node's stored hash word, so the stored word must agree with h from
// that bit upwards; the chains come out reversed.
//
// The singly linked form is for tables whose nodes are only added or removed
// by walking a chain; the doubly linked form keeps in each node the address
// of the link that points to it, so a node can be unlinked in O(1).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/page_memory.h"

namespace base {

struct ChainedNode {
    ChainedNode* next; // null at the end of a chain
    uint32_t hash;
};

struct LinkedChainedNode {
    LinkedChainedNode* next; // null at the end of a chain
    LinkedChainedNode** back; // the bucket slot or the previous node's next field
    uint32_t hash;
};

// Doubles a singly linked table: *buckets (mask + 1 heads) is replaced by a
// new array of 2 (mask + 1) heads and *mask by 2 mask + 1. Node i of old
// chain b goes to bucket b, or b + mask + 1 when bit mask + 1 of its hash is
// set. On allocation failure (std::bad_alloc) the table is unchanged.
void rehashChainedTable(ChainedNode*** buckets, uint32_t* mask);

// The same for a doubly linked table, keeping the back links right.
void rehashLinkedChainedTable(LinkedChainedNode*** buckets, uint32_t* mask);

// The same for tables whose bucket array is *block (block->data() is
// *buckets): the new array is a table block too, and replaces *block.
void rehashChainedTable(ChainedNode*** buckets, uint32_t* mask, TableBlock* block);
void rehashLinkedChainedTable(LinkedChainedNode*** buckets, uint32_t* mask, TableBlock* block);

// A doubly linked table that doubles when its load passes 1 / 2^shift, up
// to 2^26 buckets; after that only its chains grow.
struct LinkedChainedTable {
    static constexpr uint32_t maxMask = 0x3ffffff;

    uint64_t count = 0;
    uint32_t mask = 0; // bucket count - 1
    uint32_t shift = 0; // the table doubles when count exceeds mask >> shift
    bool growFlag = false; // growth still allowed
    LinkedChainedNode** buckets = nullptr;
    TableBlock bucketBlock; // the memory behind buckets

    // mask + 1 empty buckets (a power of two, at most 2^26). Any earlier array is released.
    void init(uint32_t mask, uint32_t shift);
    // Releases the bucket array; the nodes are untouched.
    void release() noexcept;

    // Pushes node in front of bucket h & mask and grows when the load demands
    // it. node->hash must already hold the stored word for h.
    void insert(LinkedChainedNode* node, uint32_t h);
    // Unlinks a node that is in the table.
    void remove(LinkedChainedNode* node) noexcept;

    LinkedChainedNode* bucket(uint32_t h) const noexcept { return buckets[h & mask]; }
};

// Pushes node in front of the chain whose head is *slot.
inline void pushLinked(LinkedChainedNode** slot, LinkedChainedNode* node) noexcept
{
    node->next = *slot;
    node->back = slot;
    if (*slot != nullptr)
        (*slot)->back = &node->next;
    *slot = node;
}

// Unlinks node from its chain.
inline void unlinkLinked(LinkedChainedNode* node) noexcept
{
    *node->back = node->next;
    if (node->next != nullptr)
        node->next->back = node->back;
}

} // namespace base
