// Federation records and nodes come from pools: once warm, copying,
// detaching and releasing federations make no general-heap allocation.
#include <gtest/gtest.h>

#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/fed.h"
#include "dbm/fed_oracle.h"

using namespace dbm;
using namespace dbm_test;

TEST(FedPool, WarmCopyDetachReleaseCyclesAllocateNothing)
{
    const fed_t base = fed_of(3, {make_zone(3, {{1, 0, bound_le(3)}}), make_zone(3, {{2, 0, bound_le(4)}}),
                                  make_zone(3, {{0, 1, bound_le(-5)}})});
    std::vector<uint32_t> refcounts;
    for (const fed_node_t* n = base.head(); n != nullptr; n = n->next)
        refcounts.push_back(n->zone.blockPtr()->refcount);
    const size_t recordFree = fed_record_pool().freeCount(), nodeFree = fed_node_pool().freeCount();
    {
        // Warm-up: enough records and nodes for the loop below.
        std::vector<fed_t> warm(8, base);
        for (auto& f : warm)
            f.makeUnshared();
    }
    const uint64_t before = dbm_test::heap_allocations();
    const size_t chunks = fed_record_pool().chunkCount() + fed_node_pool().chunkCount();
    for (int round = 0; round < 100000; ++round) {
        fed_t a = base;
        fed_t b = a;
        b.makeUnshared();
        b.constrain(0, 1, bound_le(0)); // satisfied by every zone: nothing is copied
        fed_t c = b;
        c.makeEmpty();
    }
    EXPECT_EQ(dbm_test::heap_allocations(), before);
    EXPECT_EQ(fed_record_pool().chunkCount() + fed_node_pool().chunkCount(), chunks);
    size_t k = 0;
    for (const fed_node_t* n = base.head(); n != nullptr; n = n->next, ++k)
        EXPECT_EQ(n->zone.blockPtr()->refcount, refcounts[k]);
    EXPECT_GE(fed_record_pool().freeCount(), recordFree > 8 ? recordFree - 8 : 0);
    EXPECT_GE(fed_node_pool().freeCount() + 0, nodeFree > 24 ? nodeFree - 24 : 0);
}

TEST(FedPool, RefillAddsOneChunkOfTheRefillCount)
{
    fed_pool& nodes = fed_node_pool();
    EXPECT_EQ(nodes.refillCount(), 600u);
    EXPECT_EQ(fed_record_pool().refillCount(), 200u);
    // Take every free node, then one more: exactly one new chunk.
    std::vector<void*> taken;
    const size_t chunks = nodes.chunkCount();
    while (nodes.freeCount() > 0)
        taken.push_back(nodes.take());
    void* extra = nodes.take();
    EXPECT_EQ(nodes.chunkCount(), chunks + 1);
    EXPECT_EQ(nodes.freeCount(), 599u);
    // Last returned, first taken.
    nodes.give(extra);
    EXPECT_EQ(nodes.take(), extra);
    nodes.give(extra);
    for (void* p : taken)
        nodes.give(p);
}
