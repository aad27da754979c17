// The two pools of the state storage: chunk boundaries, tails, free lists
// and the release of the chunks by the last holder.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/fake_page_system.h"
#include "base/page_memory.h"
#include "dbm/alloc_counter.h"
#include "storage/object_pool.h"
#include "storage/size_class_pool.h"

namespace {

using Bytes = unsigned char*;
constexpr size_t chunk = pdalloc::state_t::chunkBytes;

TEST(SizeClassPool, AnAllocationEndingAtTheChunkEndIsServedFromThatChunk)
{
    pdalloc::state_t pool;
    auto first = static_cast<Bytes>(pool.allocate(256));
    Bytes last = first;
    for (size_t k = 1; k < chunk / 256; ++k)
        last = static_cast<Bytes>(pool.allocate(256));
    EXPECT_EQ(pool.chunkCount(), 1u);
    EXPECT_EQ(last, first + chunk - 256);
    EXPECT_EQ(pool.position(), uint64_t{1} << 20);

    auto next = static_cast<Bytes>(pool.allocate(256));
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_EQ(pool.position(), (uint64_t{1} << 20) + 256);
    // The start of the arena's second block, a new chunk.
    EXPECT_EQ(pool.chunkArena().chunkCount(), 2u);
    EXPECT_EQ(pool.chunkArena().blockCount(), 2u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(next) % base::hugePageBytes, 0u);
}

TEST(SizeClassPool, AChunkTailOfEightBytesOrMoreServesItsOwnSizeLater)
{
    pdalloc::state_t pool;
    auto first = static_cast<Bytes>(pool.allocate(263));
    for (size_t k = 1; k < chunk / 263; ++k)
        pool.allocate(263);
    const size_t tail = chunk - (chunk / 263) * 263;
    ASSERT_EQ(tail, 258u);
    EXPECT_FALSE(pool.hasFree(tail));

    pool.allocate(263); // does not fit the tail
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_TRUE(pool.hasFree(tail));
    EXPECT_EQ(pool.allocate(tail), first + chunk - tail);
    EXPECT_FALSE(pool.hasFree(tail));
}

TEST(SizeClassPool, AChunkTailUnderEightBytesIsAbandoned)
{
    pdalloc::state_t pool;
    for (size_t k = 0; k < chunk / 256 - 1; ++k)
        pool.allocate(256);
    pool.allocate(250); // six bytes are left
    pool.allocate(8);
    EXPECT_EQ(pool.chunkCount(), 2u);
    for (size_t size = pdalloc::state_t::minSize; size <= pdalloc::state_t::maxSize; ++size)
        EXPECT_FALSE(pool.hasFree(size)) << size;
}

TEST(SizeClassPool, ReleasedBlocksComeBackLastInFirstOutUnderTheirOwnSize)
{
    pdalloc::state_t pool;
    void* a = pool.allocate(64);
    void* b = pool.allocate(64);
    void* c = pool.allocate(56);
    pool.release(a, 64);
    pool.release(b, 64);
    pool.release(c, 56);
    EXPECT_EQ(pool.allocate(56), c);
    void* fresh = pool.allocate(56); // the 64-byte blocks do not serve it
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(pool.allocate(64), b);
    EXPECT_EQ(pool.allocate(64), a);
}

TEST(SizeClassPool, OnlyTheLastHolderFreesTheChunks)
{
    const base::PageStatistics start = base::pageStatistics();
    auto holder = std::make_shared<pdalloc::state_t>();
    std::vector<Bytes> blocks;
    for (size_t k = 0; k < 3 * chunk / 256; ++k)
        blocks.push_back(static_cast<Bytes>(holder->allocate(256)));
    ASSERT_EQ(holder->chunkCount(), 3u);
    EXPECT_EQ(base::pageStatistics().blocks, start.blocks + 2); // blocks of 1 and 2 chunks
    auto other = holder;

    const uint64_t before = dbm_test::heap_releases();
    holder.reset();
    EXPECT_EQ(dbm_test::heap_releases(), before);
    EXPECT_EQ(base::pageStatistics().blocks, start.blocks + 2);
    for (Bytes b : blocks)
        std::memset(b, 0x5a, 256); // still ours (a sanitizer build checks)
    EXPECT_EQ(other->chunkCount(), 3u);

    other.reset();
    const base::PageStatistics end = base::pageStatistics();
    EXPECT_EQ(end.blocks, start.blocks);
    EXPECT_EQ(end.mappedBytes + end.heapBytes, start.mappedBytes + start.heapBytes);
}

TEST(Pools, ServeAndReleaseAlikeWhenPagesAreRefused)
{
    // Mapping refused (heap memory) or huge-page advice refused: the same
    // blocks in the same places, every byte given back with the pool.
    for (const auto& [refuseMap, refuseAdvice] : {std::pair{false, false}, {false, true}, {true, false}}) {
        page_test::FakePageSystem fake(refuseMap, refuseAdvice);
        const base::PageStatistics start = base::pageStatistics();
        {
            pdalloc::state_t blocks;
            palloc::state_t objects(24);
            std::vector<std::pair<Bytes, size_t>> taken;
            for (size_t k = 0; k < 5 * chunk / 200; ++k) {
                const size_t size = 8 + k % 256;
                taken.emplace_back(static_cast<Bytes>(blocks.allocate(size)), size);
                std::memset(taken.back().first, static_cast<int>(k & 0xff), size);
            }
            for (uint64_t k = 0; k < 3 * objects.chunkSize() / 24; ++k)
                std::memset(objects.allocate(), 0x11, 24);
            for (size_t k = 0; k < taken.size(); k += 97)
                ASSERT_EQ(taken[k].first[taken[k].second - 1], static_cast<unsigned char>(k & 0xff)) << k;
            EXPECT_EQ(objects.chunkCount(), 3u);
            EXPECT_GE(blocks.chunkCount(), 3u);
            const size_t arenaBlocks = blocks.chunkArena().blockCount() + objects.chunkArena().blockCount();
            EXPECT_EQ(arenaBlocks, 5u); // 4 chunks in blocks of 1, 2 and 4; 3 in blocks of 1 and 2
            const uint64_t advised = blocks.chunkArena().hugeAdvisedBytes() + objects.chunkArena().hugeAdvisedBytes();
            EXPECT_EQ(advised > 0, !refuseMap && !refuseAdvice);
            const base::PageStatistics during = base::pageStatistics();
            EXPECT_EQ(during.blocks, start.blocks + arenaBlocks);
            EXPECT_EQ(refuseMap ? during.mappedBytes == start.mappedBytes : during.heapBytes == start.heapBytes, true);
        }
        EXPECT_TRUE(fake.live().empty());
        const base::PageStatistics end = base::pageStatistics();
        EXPECT_EQ(end.blocks, start.blocks);
        EXPECT_EQ(end.mappedBytes, start.mappedBytes);
        EXPECT_EQ(end.heapBytes, start.heapBytes);
    }
}

TEST(ObjectPool, ChunksHoldAWholeNumberOfObjects)
{
    palloc::state_t pool(24);
    EXPECT_EQ(pool.chunkSize(), 1048584u);
    auto first = static_cast<Bytes>(pool.allocate());
    Bytes last = first;
    for (uint64_t k = 1; k < pool.chunkSize() / 24; ++k)
        last = static_cast<Bytes>(pool.allocate());
    EXPECT_EQ(pool.chunkCount(), 1u);
    EXPECT_EQ(last, first + pool.chunkSize() - 24);
    pool.allocate();
    EXPECT_EQ(pool.chunkCount(), 2u);
}

TEST(ObjectPool, ReleasedObjectsComeBackLastInFirstOut)
{
    palloc::state_t pool(24);
    void* a = pool.allocate();
    void* b = pool.allocate();
    pool.release(a);
    pool.release(b);
    EXPECT_EQ(pool.allocate(), b);
    EXPECT_EQ(pool.allocate(), a);
    EXPECT_EQ(pool.chunkCount(), 1u);
}

} // namespace
