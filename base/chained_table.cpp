#include "base/chained_table.h"

#include <cassert>

namespace base {

void rehashChainedTable(ChainedNode*** buckets, uint32_t* mask)
{
    const size_t n = size_t{*mask} + 1;
    ChainedNode** fresh = new ChainedNode*[2 * n]();
    ChainedNode** old = *buckets;
    for (size_t i = 0; i < n; ++i) {
        for (ChainedNode* node = old[i]; node != nullptr;) {
            ChainedNode* next = node->next;
            ChainedNode*& head = fresh[(node->hash & n) ? i + n : i];
            node->next = head;
            head = node;
            node = next;
        }
    }
    delete[] old;
    *buckets = fresh;
    *mask = static_cast<uint32_t>(2 * n - 1);
}

void rehashLinkedChainedTable(LinkedChainedNode*** buckets, uint32_t* mask)
{
    const size_t n = size_t{*mask} + 1;
    LinkedChainedNode** fresh = new LinkedChainedNode*[2 * n]();
    LinkedChainedNode** old = *buckets;
    for (size_t i = 0; i < n; ++i) {
        for (LinkedChainedNode* node = old[i]; node != nullptr;) {
            LinkedChainedNode* next = node->next;
            pushLinked(&fresh[(node->hash & n) ? i + n : i], node);
            node = next;
        }
    }
    delete[] old;
    *buckets = fresh;
    *mask = static_cast<uint32_t>(2 * n - 1);
}

void LinkedChainedTable::init(uint32_t newMask, uint32_t newShift)
{
    assert(newMask <= maxMask && ((newMask + 1) & newMask) == 0 && newShift < 32);
    LinkedChainedNode** fresh = new LinkedChainedNode*[size_t{newMask} + 1]();
    delete[] buckets;
    buckets = fresh;
    count = 0;
    mask = newMask;
    shift = newShift;
    growFlag = newMask < maxMask;
}

void LinkedChainedTable::release() noexcept
{
    delete[] buckets;
    buckets = nullptr;
    count = 0;
}

void LinkedChainedTable::insert(LinkedChainedNode* node, uint32_t h)
{
    pushLinked(&buckets[h & mask], node);
    ++count;
    if (growFlag && (mask >> shift) < count) {
        rehashLinkedChainedTable(&buckets, &mask);
        growFlag = mask < maxMask;
    }
}

void LinkedChainedTable::remove(LinkedChainedNode* node) noexcept
{
    assert(count > 0);
    unlinkLinked(node);
    --count;
}

}  // namespace base
