// Table memory: small tables stay heap allocations, large ones are page
// blocks, and a table behaves the same whichever it holds.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "base/chained_table.h"
#include "base/fake_page_system.h"
#include "base/intrusive_hash_table.h"
#include "base/page_memory.h"

namespace {

using base::TableBlock;
using page_test::FakePageSystem;

constexpr size_t threshold = TableBlock::pageTableBytes;

TEST(TableBlock, SmallTablesOnTheHeapLargeOnesInPagesAndEverythingGoesBack)
{
    struct Case {
        size_t bytes;
        bool refuseMap;
        bool paged;
        size_t advised; // bytes advised for huge pages
    };
    const Case cases[] = {
        {64, false, false, 0},
        {threshold - 8, false, false, 0},
        {threshold, false, true, 0},
        {2 * base::hugePageBytes + 8, false, true, 2 * base::hugePageBytes},
        {2 * base::hugePageBytes + 8, true, false, 0}, // refused mapping: the heap
    };
    for (const Case& c : cases) {
        FakePageSystem fake(c.refuseMap);
        {
            TableBlock block(c.bytes);
            EXPECT_EQ(block.size(), c.bytes) << c.bytes;
            EXPECT_EQ(block.paged(), c.paged) << c.bytes;
            EXPECT_EQ(fake.live().size(), c.paged ? 1u : 0u) << c.bytes;
            size_t advised = 0;
            for (const auto& range : fake.advised())
                advised += range.second;
            EXPECT_EQ(advised, c.advised) << c.bytes;
            auto* p = block.as<unsigned char>();
            for (size_t i = 0; i < c.bytes; i += 4093)
                ASSERT_EQ(p[i], 0) << c.bytes << " at " << i;
            EXPECT_EQ(p[c.bytes - 1], 0);
            std::memset(p, 0xa5, c.bytes);
            // Moving hands the memory over; the moved-from block is empty.
            TableBlock moved(std::move(block));
            EXPECT_EQ(block.size(), 0u);
            EXPECT_EQ(block.data(), nullptr);
            EXPECT_EQ(moved.as<unsigned char>(), p);
            TableBlock other(64);
            other = std::move(moved);
            EXPECT_EQ(other.as<unsigned char>(), p);
        }
        EXPECT_TRUE(fake.live().empty()) << c.bytes;
        EXPECT_EQ(fake.badUnmaps(), 0u);
    }
}

// Inserts count nodes of random hashes and lists them in iteration order.
std::vector<uint32_t> intrusiveOrder(size_t count, bool& paged)
{
    std::vector<IntrusiveHashNode> nodes(count);
    IntrusiveHashTable t;
    std::mt19937 rng(11);
    for (auto& n : nodes) {
        n.hash = static_cast<uint32_t>(rng());
        t.insert(&n);
    }
    // Removals and a bucket taken whole walk the same chains.
    for (size_t i = 0; i < count; i += 7)
        t.remove(&nodes[i]);
    t.takeBucket(3);
    paged = t.bucketBlock.paged();
    std::vector<uint32_t> order;
    IntrusiveHashTable::Iterator it;
    it.begin(t);
    for (IntrusiveHashNode* e; it.next(e);)
        order.push_back(static_cast<uint32_t>(&*e - nodes.data()));
    EXPECT_EQ(order.size(), t.count);
    return order;
}

std::vector<uint32_t> linkedOrder(size_t count, bool& paged)
{
    std::vector<base::LinkedChainedNode> nodes(count);
    base::LinkedChainedTable t;
    t.init(1023, 1);
    std::mt19937 rng(12);
    for (auto& n : nodes) {
        n.hash = static_cast<uint32_t>(rng());
        t.insert(&n, n.hash);
    }
    for (size_t i = 0; i < count; i += 5)
        t.remove(&nodes[i]);
    paged = t.bucketBlock.paged();
    std::vector<uint32_t> order;
    for (uint32_t b = 0; b <= t.mask; ++b)
        for (base::LinkedChainedNode* n = t.buckets[b]; n != nullptr; n = n->next) {
            EXPECT_EQ(*n->back, n);
            order.push_back(static_cast<uint32_t>(n - nodes.data()));
        }
    EXPECT_EQ(order.size(), t.count);
    t.release();
    return order;
}

TEST(TableBlock, TablesInPagesKeepTheOrderOfTablesOnTheHeap)
{
    // Large enough for bucket arrays past the threshold: 2^18 buckets.
    const size_t intrusiveCount = 2 * (threshold / sizeof(void*)) + 5;
    const size_t linkedCount = threshold / sizeof(void*) + 3;
    for (auto run : {&intrusiveOrder, &linkedOrder}) {
        const size_t count = run == &intrusiveOrder ? intrusiveCount : linkedCount;
        bool paged = false;
        std::vector<uint32_t> inPages;
        {
            FakePageSystem fake;
            inPages = run(count, paged);
            EXPECT_TRUE(paged);
            EXPECT_TRUE(fake.live().empty());
        }
        // The same operations with every mapping refused: heap arrays only.
        std::vector<uint32_t> onHeap;
        {
            FakePageSystem fake(true);
            onHeap = run(count, paged);
            EXPECT_FALSE(paged);
        }
        EXPECT_EQ(inPages, onHeap);
        // And a small table, on the heap from the start, orders the same
        // nodes the same way as far as it goes.
        bool smallPaged = true;
        const std::vector<uint32_t> small = run(1000, smallPaged);
        EXPECT_FALSE(smallPaged);
        EXPECT_FALSE(small.empty());
    }
}

} // namespace
