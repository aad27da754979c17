#include "base/chained_table.h"
#include "base/intrusive_hash_table.h"
#include "base/pointer_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

using base::ChainedNode;
using base::LinkedChainedNode;
using base::LinkedChainedTable;
using base::PointerSet;

namespace {

// Pointers with chosen probe starts: the set's first slot for p is (p >> 3) & mask.
const void* ptr(uintptr_t slot) { return reinterpret_cast<const void*>(slot << 3); }

// Every node of a doubly linked table sits in bucket hash & mask, and each
// back link points at the link that points to the node.
void expectLinkedTableSound(LinkedChainedNode** buckets, uint32_t mask, size_t expectedNodes)
{
    size_t nodes = 0;
    for (size_t b = 0; b <= mask; ++b) {
        LinkedChainedNode** link = &buckets[b];
        for (LinkedChainedNode* n = *link; n != nullptr; link = &n->next, n = n->next) {
            ASSERT_EQ(b, n->hash & mask);
            ASSERT_EQ(link, n->back);
            ++nodes;
        }
    }
    EXPECT_EQ(expectedNodes, nodes);
}

}  // namespace

TEST(PointerSet, GrowsAtHalfLoad)
{
    PointerSet s;
    EXPECT_EQ(2u, s.capacity());
    EXPECT_TRUE(s.insert(ptr(1)));
    EXPECT_EQ(2u, s.capacity());
    EXPECT_TRUE(s.insert(ptr(2)));
    EXPECT_EQ(4u, s.capacity());
    EXPECT_TRUE(s.insert(ptr(3)));
    EXPECT_EQ(8u, s.capacity());
    EXPECT_EQ(3u, s.size());
    EXPECT_FALSE(s.insert(ptr(2)));
    EXPECT_EQ(3u, s.size());
}

TEST(PointerSet, GrowsWhenAProbeSequenceGetsLong)
{
    PointerSet s;
    for (uintptr_t i = 1; i <= 9; ++i)  // the ninth member grows the set from 16 to 32
        s.insert(ptr(i));
    ASSERT_EQ(32u, s.capacity());
    s.clear();
    ASSERT_EQ(32u, s.capacity());
    ASSERT_EQ(0u, s.size());
    // Nine pointers that all start at slot 0: the ninth lands 8 probes out.
    for (uintptr_t i = 1; i <= 8; ++i)
        s.insert(ptr(i * 32));
    EXPECT_EQ(32u, s.capacity());
    s.insert(ptr(9 * 32));
    EXPECT_EQ(64u, s.capacity());
    for (uintptr_t i = 1; i <= 9; ++i)
        EXPECT_TRUE(s.contains(ptr(i * 32)));
}

TEST(PointerSet, ProbesAreCountedToTheSlotThatIsFilled)
{
    // Eight members in one run from slot 0 of 32 slots; the first is erased.
    PointerSet s;
    for (uintptr_t i = 1; i <= 9; ++i)
        s.insert(ptr(i * 1000 + 3));
    s.clear();
    ASSERT_EQ(32u, s.capacity());
    for (uintptr_t i = 1; i <= 8; ++i)
        s.insert(ptr(i * 32));
    ASSERT_TRUE(s.erase(ptr(32)));
    // A new pointer walks the whole run to the empty slot 8 before it knows it
    // is not a member, but it is stored in the erased slot 0: no growth.
    EXPECT_TRUE(s.insert(ptr(9 * 32)));
    EXPECT_EQ(32u, s.capacity());
    EXPECT_EQ(8u, s.size());
    // With the erased slot taken, the next one lands 8 probes out and grows.
    EXPECT_TRUE(s.insert(ptr(10 * 32)));
    EXPECT_EQ(64u, s.capacity());
    for (uintptr_t i = 2; i <= 10; ++i)
        EXPECT_TRUE(s.contains(ptr(i * 32))) << i;
}

TEST(PointerSet, ErasedSlotsKeepLaterMembersFindable)
{
    PointerSet s;
    for (uintptr_t i = 1; i <= 5; ++i)  // capacity 16, all in one run from slot 0
        s.insert(ptr(i * 16));
    ASSERT_EQ(16u, s.capacity());
    EXPECT_TRUE(s.erase(ptr(32)));
    EXPECT_FALSE(s.erase(ptr(32)));
    EXPECT_FALSE(s.contains(ptr(32)));
    // A member past the erased slot is still found, and not added twice.
    EXPECT_TRUE(s.contains(ptr(64)));
    EXPECT_FALSE(s.insert(ptr(64)));
    EXPECT_EQ(4u, s.size());
    // Re-inserting takes the erased slot and is found again.
    EXPECT_TRUE(s.insert(ptr(32)));
    EXPECT_TRUE(s.contains(ptr(32)));
    EXPECT_EQ(5u, s.size());
    EXPECT_FALSE(s.erase(ptr(7)));
    EXPECT_FALSE(s.contains(ptr(7)));
}

TEST(PointerSet, EqualityIgnoresCapacity)
{
    PointerSet a, b;
    for (uintptr_t i = 1; i <= 20; ++i)
        a.insert(ptr(i * 7));
    for (uintptr_t i = 1; i <= 3; ++i)
        b.insert(ptr(i * 7));
    b.grow();
    b.grow();
    b.grow();
    b.grow();
    for (uintptr_t i = 4; i <= 20; ++i)
        b.insert(ptr(i * 7));
    ASSERT_NE(a.capacity(), b.capacity());
    EXPECT_TRUE(a.equals(b));
    EXPECT_TRUE(b == a);
    b.erase(ptr(7));
    EXPECT_FALSE(a == b);
    b.insert(ptr(8));
    EXPECT_FALSE(a == b);
}

TEST(PointerSet, AgreesWithAStandardSet)
{
    std::mt19937 rng(3);
    PointerSet s;
    std::set<const void*> oracle;
    for (int step = 0; step < 50000; ++step) {
        const void* p = ptr(1 + rng() % 700);
        switch (rng() % 3) {
        case 0:
            ASSERT_EQ(oracle.insert(p).second, s.insert(p));
            break;
        case 1:
            ASSERT_EQ(oracle.erase(p) == 1, s.erase(p));
            break;
        default:
            ASSERT_EQ(oracle.count(p) == 1, s.contains(p));
        }
        ASSERT_EQ(oracle.size(), s.size());
        ASSERT_LE(2 * s.size(), s.capacity());
    }
    s.destroy();
    s.init();
    EXPECT_EQ(2u, s.capacity());
    EXPECT_EQ(0u, s.size());
}

TEST(ChainedTable, RehashSplitsChainsByTheNextHashBit)
{
    ChainedNode a{nullptr, 1}, b{nullptr, 5}, c{nullptr, 13};
    auto** buckets = new ChainedNode*[4]();
    a.next = &b;
    b.next = &c;
    buckets[1] = &a;
    uint32_t mask = 3;
    base::rehashChainedTable(&buckets, &mask);
    EXPECT_EQ(7u, mask);
    EXPECT_EQ(&a, buckets[1]);
    EXPECT_EQ(nullptr, a.next);
    EXPECT_EQ(&c, buckets[5]);  // reversed: c was pushed after b
    EXPECT_EQ(&b, c.next);
    EXPECT_EQ(nullptr, b.next);
    for (size_t i : {0, 2, 3, 4, 6, 7})
        EXPECT_EQ(nullptr, buckets[i]);
    delete[] buckets;
}

TEST(ChainedTable, LinkedRehashKeepsBackLinks)
{
    std::mt19937 rng(8);
    std::vector<LinkedChainedNode> nodes(300);
    auto** buckets = new LinkedChainedNode*[8]();
    uint32_t mask = 7;
    for (auto& n : nodes) {
        n.hash = static_cast<uint32_t>(rng());
        base::pushLinked(&buckets[n.hash & mask], &n);
    }
    for (int i = 0; i < 4; ++i) {
        base::rehashLinkedChainedTable(&buckets, &mask);
        expectLinkedTableSound(buckets, mask, nodes.size());
    }
    EXPECT_EQ(127u, mask);
    // Unlinking through the back links after a rehash.
    for (size_t i = 0; i < nodes.size(); i += 2)
        base::unlinkLinked(&nodes[i]);
    expectLinkedTableSound(buckets, mask, nodes.size() / 2);
    delete[] buckets;
}

TEST(ChainedTable, LinkedTableGrowsAtItsLoadAndStopsAtTheCap)
{
    LinkedChainedTable t;
    t.init(7, 0);
    std::vector<LinkedChainedNode> nodes(40);
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].hash = static_cast<uint32_t>(i * 2654435761u);
        t.insert(&nodes[i], nodes[i].hash);
        // Grows once count exceeds mask: 8 nodes stay in 8 buckets, the 9th doubles.
        const uint32_t expectedMask = i + 1 <= 7 ? 7 : i + 1 <= 15 ? 15 : i + 1 <= 31 ? 31 : 63;
        ASSERT_EQ(expectedMask, t.mask) << i;
    }
    expectLinkedTableSound(t.buckets, t.mask, nodes.size());
    for (size_t i = 0; i < nodes.size(); i += 3)
        t.remove(&nodes[i]);
    EXPECT_EQ(nodes.size() - 14, t.count);
    expectLinkedTableSound(t.buckets, t.mask, t.count);
    t.release();

    // One doubling short of the cap: the last growth clears the flag.
    t.init(LinkedChainedTable::maxMask >> 1, 24);
    EXPECT_TRUE(t.growFlag);
    std::vector<LinkedChainedNode> more(2);
    t.insert(&more[0], 0);
    t.insert(&more[1], 1);  // count 2 > mask >> 24 = 1
    EXPECT_EQ(LinkedChainedTable::maxMask, t.mask);
    EXPECT_FALSE(t.growFlag);
    t.release();
}

TEST(IntrusiveHashTable, DefaultTableGrowsPastItsThreshold)
{
    IntrusiveHashTable t;
    EXPECT_EQ(4096u, t.bucketCount);
    EXPECT_EQ(8192u, t.threshold);
    EXPECT_EQ(20u, t.shift);
    std::vector<IntrusiveHashNode> nodes(8193);
    std::mt19937 rng(4);
    for (size_t i = 0; i < 8192; ++i) {
        nodes[i].hash = static_cast<uint32_t>(rng());
        t.insert(&nodes[i]);
    }
    EXPECT_EQ(4096u, t.bucketCount);
    nodes[8192].hash = 0xffffffffu;
    t.insert(&nodes[8192]);
    EXPECT_EQ(8192u, t.bucketCount);
    EXPECT_EQ(19u, t.shift);
    EXPECT_EQ(16384u, t.threshold);
    EXPECT_EQ(8193u, t.count);
    for (uint64_t b = 0; b < t.bucketCount; ++b)
        for (IntrusiveHashNode* e = t.buckets[b]; e != nullptr; e = e->next)
            ASSERT_EQ(b, e->hash >> 19);
    EXPECT_EQ(&nodes[8192], t.buckets[8191]);
}

TEST(IntrusiveHashTable, GrowthSplitsBucketIIntoTwoIAndTwoIPlusOne)
{
    IntrusiveHashTable t(1);
    EXPECT_EQ(2u, t.bucketCount);
    EXPECT_EQ(31u, t.shift);
    IntrusiveHashNode a{nullptr, 0x00000000u}, b{nullptr, 0x40000000u}, c{nullptr, 0x80000000u}, d{nullptr, 0xc0000000u},
        e{nullptr, 0x40000001u};
    for (IntrusiveHashNode* n : {&a, &b, &c, &d})
        t.insert(n);
    EXPECT_EQ(2u, t.bucketCount);
    t.insert(&e);  // 5 > 4
    ASSERT_EQ(4u, t.bucketCount);
    EXPECT_EQ(&a, t.buckets[0]);
    EXPECT_EQ(nullptr, a.next);
    EXPECT_EQ(&b, t.buckets[1]);  // old chain e, b reversed
    EXPECT_EQ(&e, b.next);
    EXPECT_EQ(&c, t.buckets[2]);
    EXPECT_EQ(&d, t.buckets[3]);
}

TEST(IntrusiveHashTable, TheLargestTableStopsGrowing)
{
    IntrusiveHashTable t(1);
    t.shift = 1;  // as if grown to 2^31 buckets, without allocating them
    t.grow();
    EXPECT_EQ(1u, t.shift);
    EXPECT_EQ(2u, t.bucketCount);
}

TEST(IntrusiveHashTable, RemoveTakeBucketAndIteration)
{
    IntrusiveHashTable t(4);
    std::vector<IntrusiveHashNode> nodes(30);
    std::mt19937 rng(6);
    for (auto& n : nodes) {
        n.hash = static_cast<uint32_t>(rng());
        t.insert(&n);
    }
    // Removing every third element while iterating over the table.
    std::set<IntrusiveHashNode*> visited;
    IntrusiveHashTable::Iterator it;
    it.begin(t);
    IntrusiveHashNode* e = nullptr;
    size_t k = 0;
    while (it.next(e)) {
        ASSERT_TRUE(visited.insert(e).second);
        if (k++ % 3 == 0)
            t.remove(e);
    }
    EXPECT_EQ(nodes.size(), visited.size());
    EXPECT_EQ(20u, t.count);

    // What remains is visited again; taking buckets empties the table.
    size_t left = 0;
    it.begin(t);
    while (it.next(e))
        ++left;
    EXPECT_EQ(20u, left);
    uint64_t taken = 0;
    for (size_t b = 0; b < t.bucketCount; ++b)
        for (IntrusiveHashNode* n = t.takeBucket(b); n != nullptr; n = n->next)
            ++taken;
    EXPECT_EQ(20u, taken);
    EXPECT_EQ(0u, t.count);
    EXPECT_EQ(nullptr, t.takeBucket(3));
    EXPECT_EQ(0u, t.count);
    it.begin(t);
    EXPECT_FALSE(it.next(e));
}

TEST(IntrusiveHashTable, RemoveReturnsTheFollowingElement)
{
    IntrusiveHashTable t(2);
    IntrusiveHashNode a{nullptr, 5}, b{nullptr, 6}, c{nullptr, 7};
    t.insert(&a);
    t.insert(&b);
    t.insert(&c);  // bucket 0: c, b, a
    EXPECT_EQ(&a, t.remove(&b));
    EXPECT_EQ(nullptr, b.next);
    EXPECT_EQ(nullptr, t.remove(&a));
    EXPECT_EQ(&c, t.buckets[0]);
    EXPECT_EQ(1u, t.count);
#ifdef NDEBUG
    EXPECT_EQ(nullptr, t.remove(&a));  // not in the table: nothing happens
    EXPECT_EQ(1u, t.count);
#else
    EXPECT_DEATH(t.remove(&a), "not in the table");
#endif
    t.clear();
    EXPECT_EQ(nullptr, t.buckets[0]);
    EXPECT_EQ(0u, t.count);
}
