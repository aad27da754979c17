/*
 * Doubles bucket arrays by relinking the existing nodes, and runs the doubly linked table on top
 * of that. A rehash gets the new array first, then splits the chains into it, and only then
 * replaces the old array and mask. LinkedChainedTable needs init before insert, which pushes the
 * node and may then trigger one doubling.
 */
#include "base/chained_table.h"

#include <cassert>
#include <utility>

namespace base {

namespace {

// n is the old bucket count, and fresh must hold 2n null heads. With n = 4, a node of bucket 1
// whose hash ends in 0b101 moves to bucket 5, while one ending in 0b001 stays.
void splitChains(ChainedNode** old, ChainedNode** fresh, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i) {
        for (ChainedNode* node = old[i]; node != nullptr;) {
            ChainedNode* next = node->next;
            ChainedNode*& head = fresh[(node->hash & n) ? i + n : i];
            node->next = head;
            head = node;
            node = next;
        }
    }
}

void splitChains(LinkedChainedNode** old, LinkedChainedNode** fresh, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i) {
        for (LinkedChainedNode* node = old[i]; node != nullptr;) {
            LinkedChainedNode* next = node->next;
            // Pushing also rewrites the back links, which would otherwise still point into the old
            // array.
            pushLinked(&fresh[(node->hash & n) ? i + n : i], node);
            node = next;
        }
    }
}

template <typename Node>
void rehashOnHeap(Node*** buckets, uint32_t* mask)
{
    const size_t n = size_t{*mask} + 1;
    // The trailing () nulls the heads. Nothing has been changed yet if this throws.
    Node** fresh = new Node*[2 * n]();
    splitChains(*buckets, fresh, n);
    delete[] * buckets;
    *buckets = fresh;
    *mask = static_cast<uint32_t>(2 * n - 1);
}

template <typename Node>
void rehashInBlock(Node*** buckets, uint32_t* mask, TableBlock* block)
{
    const size_t n = size_t{*mask} + 1;
    TableBlock freshBlock(2 * n * sizeof(Node*));
    // The heads are not cleared here, so the split relies on the block arriving zeroed.
    Node** fresh = freshBlock.as<Node*>();
    splitChains(*buckets, fresh, n);
    *block = std::move(freshBlock);
    *buckets = fresh;
    *mask = static_cast<uint32_t>(2 * n - 1);
}

} // namespace

void rehashChainedTable(ChainedNode*** buckets, uint32_t* mask) { rehashOnHeap(buckets, mask); }

void rehashLinkedChainedTable(LinkedChainedNode*** buckets, uint32_t* mask) { rehashOnHeap(buckets, mask); }

void rehashChainedTable(ChainedNode*** buckets, uint32_t* mask, TableBlock* block)
{
    rehashInBlock(buckets, mask, block);
}

void rehashLinkedChainedTable(LinkedChainedNode*** buckets, uint32_t* mask, TableBlock* block)
{
    rehashInBlock(buckets, mask, block);
}

void LinkedChainedTable::init(uint32_t newMask, uint32_t newShift)
{
    assert(newMask <= maxMask && ((newMask + 1) & newMask) == 0 && newShift < 32);
    bucketBlock = TableBlock((size_t{newMask} + 1) * sizeof(LinkedChainedNode*));
    buckets = bucketBlock.as<LinkedChainedNode*>();
    count = 0;
    mask = newMask;
    shift = newShift;
    growFlag = newMask < maxMask;
}

void LinkedChainedTable::release() noexcept
{
    // mask, shift and growFlag keep their values, but buckets is null until the next init.
    bucketBlock = TableBlock();
    buckets = nullptr;
    count = 0;
}

void LinkedChainedTable::insert(LinkedChainedNode* node, uint32_t h)
{
    pushLinked(&buckets[h & mask], node);
    ++count;
    // With mask 7 and shift 0 the eighth node triggers the doubling. It is already in its chain,
    // so it is split along with the rest.
    if (growFlag && (mask >> shift) < count) {
        rehashLinkedChainedTable(&buckets, &mask, &bucketBlock);
        growFlag = mask < maxMask;
    }
}

void LinkedChainedTable::remove(LinkedChainedNode* node) noexcept
{
    assert(count > 0);
    // The node's back link makes its bucket and hash unnecessary here. The table does not shrink.
    unlinkLinked(node);
    --count;
}

} // namespace base
