// The two pools of the state storage: chunk boundaries, tails, free lists
// and the release of the chunks by the last holder.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <memory>
#include <utility>
#include <vector>

#include "base/fake_page_system.h"
#include "base/heap_mirror.h"
#include "base/page_memory.h"
#include "dbm/alloc_counter.h"
#include "storage/object_pool.h"
#include "storage/size_class_pool.h"

namespace {

using Bytes = unsigned char*;
// The literals below hold for a chunk of 1048576 bytes: 4096 blocks of 256 fill it exactly, while
// 3986 blocks of 263 leave 258 bytes.
constexpr size_t chunk = pdalloc::state_t::chunkBytes;

TEST(SizeClassPool, AnAllocationEndingAtTheChunkEndIsServedFromThatChunk)
{
    pdalloc::state_t pool;
    auto first = static_cast<Bytes>(pool.allocate(256));
    Bytes last = first;
    // Starts at 1 because the first block is already taken; the loop brings the total to 4096 and
    // uses up the chunk to its last byte.
    for (size_t k = 1; k < chunk / 256; ++k)
        last = static_cast<Bytes>(pool.allocate(256));
    EXPECT_EQ(pool.chunkCount(), 1u);
    EXPECT_EQ(last, first + chunk - 256);
    EXPECT_EQ(pool.position(), uint64_t{1} << 20);

    auto next = static_cast<Bytes>(pool.allocate(256));
    EXPECT_EQ(pool.chunkCount(), 2u);
    // The position counts bytes across chunks, so the new chunk continues from 1048576 rather than
    // starting over at 256.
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
    // The tail is still the unused end of the current chunk here; it enters a free list only once
    // a request fails to fit and the pool moves on.
    EXPECT_FALSE(pool.hasFree(tail));

    pool.allocate(263); // does not fit the tail
    EXPECT_EQ(pool.chunkCount(), 2u);
    EXPECT_TRUE(pool.hasFree(tail));
    // Pointer equality proves that the block is the old chunk's last 258 bytes and not fresh
    // memory from the second chunk.
    EXPECT_EQ(pool.allocate(tail), first + chunk - tail);
    EXPECT_FALSE(pool.hasFree(tail));
}

TEST(SizeClassPool, AChunkTailUnderEightBytesIsAbandoned)
{
    pdalloc::state_t pool;
    // 4095 blocks of 256 leave 256 bytes, of which the 250-byte block takes all but six, fewer
    // than the smallest size.
    for (size_t k = 0; k < chunk / 256 - 1; ++k)
        pool.allocate(256);
    pool.allocate(250); // six bytes are left
    pool.allocate(8);
    EXPECT_EQ(pool.chunkCount(), 2u);
    // Looks through every size the pool serves, so a tail filed under a wrong size would show up
    // as well.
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
    // Size 56 has one released block, which this call uses up, so the next request of 56 has to be
    // new memory even though two larger blocks are free.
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
    // Plain pointers that own nothing: they stay valid only while some holder keeps the pool
    // alive.
    std::vector<Bytes> blocks;
    // 12288 blocks of 256 bytes fill three chunks exactly, so the count of 3 also shows that no
    // fourth is opened early.
    for (size_t k = 0; k < 3 * chunk / 256; ++k)
        blocks.push_back(static_cast<Bytes>(holder->allocate(256)));
    ASSERT_EQ(holder->chunkCount(), 3u);
    EXPECT_EQ(base::pageStatistics().blocks, start.blocks + 2); // blocks of 1 and 2 chunks
    auto other = holder;

    // Read after the pointer is copied, so that only what the reset itself releases can change the
    // count.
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
    // The sum is compared because the pages may have come from mapping or from the heap, depending
    // on what the system grants.
    EXPECT_EQ(end.mappedBytes + end.heapBytes, start.mappedBytes + start.heapBytes);
}

TEST(Pools, ServeAndReleaseAlikeWhenPagesAreRefused)
{
    // Mapping refused (heap memory) or huge-page advice refused: the same
    // blocks in the same places, every byte given back with the pool.
    for (const auto& [refuseMap, refuseAdvice] : {std::pair{false, false}, {false, true}, {true, false}}) {
        // Declared outside the inner scope so that it outlives both pools and can still be asked,
        // after they are gone, which pages are live.
        page_test::FakePageSystem fake(refuseMap, refuseAdvice);
        const base::PageStatistics start = base::pageStatistics();
        {
            pdalloc::state_t blocks;
            palloc::state_t objects(24);
            std::vector<std::pair<Bytes, size_t>> taken;
            // 26214 blocks with sizes running from 8 to 263 add up to 3544143 bytes, about 3.4
            // chunks, so the fourth chunk is opened.
            for (size_t k = 0; k < 5 * chunk / 200; ++k) {
                const size_t size = 8 + k % 256;
                taken.emplace_back(static_cast<Bytes>(blocks.allocate(size)), size);
                // Neighbouring blocks get different fill bytes, so an overlap can show as a wrong
                // value in the check below.
                std::memset(taken.back().first, static_cast<int>(k & 0xff), size);
            }
            for (uint64_t k = 0; k < 3 * objects.chunkSize() / 24; ++k)
                std::memset(objects.allocate(), 0x11, 24);
            // Samples every 97th block and reads its last byte, the one a following block would
            // overwrite first if it started too early.
            for (size_t k = 0; k < taken.size(); k += 97)
                ASSERT_EQ(taken[k].first[taken[k].second - 1], static_cast<unsigned char>(k & 0xff)) << k;
            EXPECT_EQ(objects.chunkCount(), 3u);
            EXPECT_GE(blocks.chunkCount(), 3u);
            const size_t arenaBlocks = blocks.chunkArena().blockCount() + objects.chunkArena().blockCount();
            EXPECT_EQ(arenaBlocks, 5u); // 4 chunks in blocks of 1, 2 and 4; 3 in blocks of 1 and 2
            const uint64_t advised = blocks.chunkArena().hugeAdvisedBytes() + objects.chunkArena().hugeAdvisedBytes();
            // Advice can take effect only if both the mapping and the advice are granted, which is
            // the first of the three cases.
            EXPECT_EQ(advised > 0, !refuseMap && !refuseAdvice);
            const base::PageStatistics during = base::pageStatistics();
            EXPECT_EQ(during.blocks, start.blocks + arenaBlocks);
            // Only one kind of memory may grow: with mapping refused the mapped bytes must stand
            // still, otherwise the heap bytes must.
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
    // 43691 objects of 24 bytes; one fewer would give 1048560, just under 1048576, so the size is
    // rounded up to a whole object.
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

TEST(ObjectPool, TheFirstThreeChunksKeepSmallPages)
{
    page_test::FakePageSystem fake;
    palloc::state_t pool(24);
    const uint64_t perChunk = pool.chunkSize() / 24;
    for (uint64_t k = 0; k < 3 * perChunk; ++k)
        pool.allocate();
    EXPECT_EQ(pool.chunkCount(), 3u);
    // The arena's blocks hold one and two chunks, so three chunks fill both without opening a
    // third.
    EXPECT_EQ(pool.chunkArena().blockCount(), 2u);
    EXPECT_TRUE(fake.advised().empty());
    pool.allocate(); // the fourth chunk opens a block of four, advised
    EXPECT_EQ(pool.chunkArena().blockCount(), 3u);
    EXPECT_EQ(fake.advised().size(), 1u);
    EXPECT_GE(pool.chunkArena().hugeAdvisedBytes(), 3 * base::hugePageBytes / 2);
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

// Random takes, rewrites and releases, every live block mirrored on the
// plain heap: no block overlaps another or changes under its holder, every
// released block is served again before the pool takes fresh memory, and
// every page goes back with the pool.
TEST(Pools, AgainstThePlainHeap)
{
    struct Case {
        const char* name;
        // The object cases need minSize equal to maxSize, since that pool serves a single size and
        // ignores the one drawn.
        size_t minSize;
        size_t maxSize;
        bool objects; // the object pool (of minSize bytes) instead of the size-class pool
    };
    const Case cases[] = {
        {"size classes of 8 to 263 bytes", 8, 263, false},
        {"size classes, all of 64 bytes", 64, 64, false},
        {"objects of 24 bytes", 24, 24, true},
        {"objects of 40 bytes", 40, 40, true},
    };
    // The first two arena blocks hold three chunks together, so four chunks of live bytes force a
    // third block.
    constexpr size_t liveTarget = 4 * chunk; // past the arenas' first two blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the pools exist and compared after their scope closes, so pages kept by
        // either pool would show.
        const base::PageStatistics start = base::pageStatistics();
        {
            pdalloc::state_t blocks;
            // Both pools are built in every case; the one not under test gets a valid object size
            // and no requests.
            palloc::state_t objects(static_cast<uint16_t>(c.objects ? c.minSize : 24));
            page_test::HeapMirror mirror(11);
            // Must be a reference: a copy would repeat the mirror's own sequence instead of
            // sharing it.
            std::mt19937& rng = mirror.random();
            // For 8 to 263 this is 8 plus a remainder below 256; with equal bounds the remainder
            // is of 1, so the size is fixed.
            const auto size = [&] { return c.minSize + rng() % (c.maxSize - c.minSize + 1); };
            const auto take = [&](size_t bytes) { return c.objects ? objects.allocate() : blocks.allocate(bytes); };
            // The size-class pool must be given the size the block was taken with, because that
            // size picks the free list.
            const auto give = [&](std::pair<void*, size_t> b) {
                if (c.objects)
                    objects.release(b.first);
                else
                    blocks.release(b.first, b.second);
            };
            const auto chunks = [&] { return c.objects ? objects.chunkCount() : blocks.chunkCount(); };
            size_t live = 0;
            // Ends on live bytes, not on steps. Of eight draws five take and two release, so the
            // total grows by about three blocks per eight steps; at 64 bytes that is roughly
            // 175000 steps.
            for (size_t step = 0; live < liveTarget; ++step) {
                const unsigned what = rng() % 8;
                if (what < 5) {
                    const size_t bytes = size();
                    // A fatal failure inside a helper only leaves that helper; the macro ends the
                    // test too, before damaged blocks are used further.
                    ASSERT_NO_FATAL_FAILURE(mirror.add(take(bytes), bytes));
                    live += bytes;
                } else if (what < 7) {
                    const auto b = mirror.take();
                    // An empty mirror yields a null block, which must neither be released nor be
                    // subtracted from the live bytes.
                    if (b.first != nullptr) {
                        give(b);
                        live -= b.second;
                    }
                } else {
                    mirror.mutate();
                }
                // Verifying goes over all live blocks, so it runs only every 4096 steps, with a
                // full check after the loop.
                if (step % 4096 == 0) {
                    ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
                }
            }
            ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
            EXPECT_GE(c.objects ? objects.chunkArena().blockCount() : blocks.chunkArena().blockCount(), 3u);
            // Release three quarters, then take the same sizes again: all of
            // them come from the free lists.
            const auto released = mirror.release(mirror.size() * 3 / 4, [&](void* b, size_t bytes) {
                give({b, bytes});
            });
            // Read after the release and before the retake, so an equal count afterwards means
            // that no request needed a new chunk.
            const size_t chunksBefore = chunks();
            ASSERT_NO_FATAL_FAILURE(mirror.retake(released, take));
            EXPECT_EQ(chunks(), chunksBefore);
            ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
            // Hands back the blocks still held, the untouched quarter and the retaken ones, while
            // the pools are alive.
            while (mirror.size() > 0)
                give(mirror.take());
        }
        const base::PageStatistics end = base::pageStatistics();
        EXPECT_EQ(end.blocks, start.blocks);
        EXPECT_EQ(end.mappedBytes, start.mappedBytes);
        EXPECT_EQ(end.heapBytes, start.heapBytes);
    }
}

} // namespace
