// The two pools of the state storage: chunk boundaries, tails, free lists
// and the release of the chunks by the last holder.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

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
    EXPECT_NE(next, first + chunk);  // a new chunk, not the bytes after the old one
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

    pool.allocate(263);  // does not fit the tail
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
    pool.allocate(250);  // six bytes are left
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
    void* fresh = pool.allocate(56);  // the 64-byte blocks do not serve it
    EXPECT_NE(fresh, a);
    EXPECT_NE(fresh, b);
    EXPECT_EQ(pool.allocate(64), b);
    EXPECT_EQ(pool.allocate(64), a);
}

TEST(SizeClassPool, OnlyTheLastHolderFreesTheChunks)
{
    auto holder = std::make_shared<pdalloc::state_t>();
    std::vector<Bytes> blocks;
    for (size_t k = 0; k < 3 * chunk / 256; ++k)
        blocks.push_back(static_cast<Bytes>(holder->allocate(256)));
    ASSERT_EQ(holder->chunkCount(), 3u);
    auto other = holder;

    const uint64_t before = dbm_test::heap_releases();
    holder.reset();
    EXPECT_EQ(dbm_test::heap_releases(), before);
    for (Bytes b : blocks)
        std::memset(b, 0x5a, 256);  // still ours (a sanitizer build checks)
    EXPECT_EQ(other->chunkCount(), 3u);

    other.reset();
    EXPECT_GE(dbm_test::heap_releases(), before + 3);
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

}  // namespace
