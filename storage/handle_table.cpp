#include "storage/handle_table.h"

#include <bit>
#include <cassert>
#include <new>

namespace storage {

HandleTable::HandleTable(std::shared_ptr<palloc::state_t> nodePool, size_t keys) : pool(std::move(nodePool))
{
    assert(pool->objectSize() >= nodeSize);
    const size_t n = std::bit_ceil(keys < 2 ? size_t{2} : keys);
    bucketBlock = base::TableBlock(n * sizeof(base::ChainedNode*));
    buckets = bucketBlock.as<base::ChainedNode*>();
    mask = static_cast<uint32_t>(n - 1);
}

HandleTable::~HandleTable() { clear(); }

uint64_t* HandleTable::find(uint32_t key) noexcept
{
    for (base::ChainedNode* node = buckets[key & mask]; node != nullptr; node = node->next)
        if (node->hash == key)
            return &static_cast<Node*>(node)->value;
    return nullptr;
}

void HandleTable::insert(uint32_t key, uint64_t value)
{
    assert(find(key) == nullptr);
    auto* node = static_cast<Node*>(pool->allocate());
    node->hash = key;
    node->value = value;
    base::ChainedNode*& head = buckets[key & mask];
    node->next = head;
    head = node;
    ++count;
    if (count > size_t{mask} + 1 && mask < 0x7fffffffu) {
        try {
            base::rehashChainedTable(&buckets, &mask, &bucketBlock);
        } catch (const std::bad_alloc&) {
            // The chains only lengthen.
        }
    }
}

void HandleTable::erase(uint32_t key) noexcept
{
    for (base::ChainedNode** link = &buckets[key & mask]; *link != nullptr; link = &(*link)->next) {
        base::ChainedNode* node = *link;
        if (node->hash == key) {
            *link = node->next;
            pool->release(node);
            --count;
            return;
        }
    }
    assert(false && "erase of an absent key");
}

void HandleTable::clear() noexcept
{
    if (count == 0)
        return;
    for (size_t b = 0; b <= mask; ++b) {
        for (base::ChainedNode* node = buckets[b]; node != nullptr;) {
            base::ChainedNode* next = node->next;
            pool->release(node);
            node = next;
        }
        buckets[b] = nullptr;
    }
    count = 0;
}

} // namespace storage
