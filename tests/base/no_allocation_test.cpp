// The pooled structures promise no general-heap allocation per operation once
// warm. This binary counts every operator new to hold them to it.
#include "base/data_allocator.h"
#include "base/intrusive_hash_table.h"
#include "base/pointer_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

namespace {
// Raised by the replaced operator new below and never reset, so a test compares two readings. It
// is a plain size_t, so the code being counted must stay on one thread.
size_t heapAllocations = 0;
}  // namespace

void* operator new(size_t size)
{
    ++heapAllocations;
    // malloc(0) may return null, so a zero request asks for one byte and null can only mean
    // failure.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

TEST(NoAllocation, WarmDataAllocatorServesFromItsPool)
{
    base::DataAllocator a;
    std::vector<uint32_t*> blocks(1000);
    std::vector<size_t> sizes(1000);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // 7 and 40 share no factor, so the sizes run through all of 1 to 40: 1, 8, 15, 22, 29, 36,
        // 3 and so on.
        sizes[i] = 1 + (i * 7) % 40;
        blocks[i] = a.allocate(sizes[i]);
    }
    const size_t before = heapAllocations;
    for (size_t round = 0; round < 100000; ++round) {
        // The multiplier is odd and no multiple of 5, so with a 64-bit size_t each 1000 rounds
        // visit every block once, in scattered order: 0, 761, 522.
        const size_t i = (round * 2654435761u) % blocks.size();
        a.deallocate(blocks[i], sizes[i]);
        blocks[i] = a.allocate(sizes[i]);
    }
    EXPECT_EQ(before, heapAllocations);
}

TEST(NoAllocation, HashTablesAllocateOnlyWhenTheyGrow)
{
    IntrusiveHashTable t(10);
    std::vector<IntrusiveHashNode> nodes(2048);
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i].hash = static_cast<uint32_t>(i * 2654435761u);
    base::PointerSet s;
    for (int i = 0; i < 600; ++i)
        s.insert(&nodes[static_cast<size_t>(i)]);
    s.clear();  // capacity 2048 stays

    // Read after the set-up, so the vectors and the set's growth to its capacity stay out of the
    // count.
    const size_t before = heapAllocations;
    for (int round = 0; round < 50; ++round) {
        for (auto& n : nodes)
            t.insert(&n);  // 2048 elements: exactly the threshold, no growth
        for (auto& n : nodes)
            t.remove(&n);
        for (int i = 0; i < 600; ++i)
            s.insert(&nodes[static_cast<size_t>(i)]);
        for (int i = 0; i < 600; ++i)
            s.erase(&nodes[static_cast<size_t>(i)]);
        s.clear();
    }
    EXPECT_EQ(before, heapAllocations);
    EXPECT_EQ(1024u, t.bucketCount);
    EXPECT_EQ(2048u, s.capacity());
}
