// Page memory and the chunk arena: sizes, alignment, zero fill, huge-page
// advice, the heap fallback and the return of every page.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <vector>

#include "base/chunk_arena.h"
#include "base/fake_page_system.h"
#include "base/page_memory.h"

namespace {

using base::hugePageBytes;
using base::PageSpan;
using page_test::FakePageSystem;

constexpr size_t MiB = size_t{1} << 20;

uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

bool allZero(const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; i += 512)
        if (p[i] != 0)
            return false;
    return p[n - 1] == 0;
}

TEST(PageMemory, SizesAlignmentAndAdviceByRequest)
{
    struct Case {
        size_t bytes;
        size_t hugeFrom;
        size_t size; // bytes rounded to pages
        size_t adviceOffset; // where the advised part starts
        size_t adviceLength; // 0: no advice
    };
    const Case cases[] = {
        {1, 0, 4096, 0, 0}, // below a huge page: never advised
        {2 * MiB - 1, 0, 2 * MiB, 0, 2 * MiB}, // exactly one huge page
        {5 * MiB, 0, 5 * MiB, 0, 4 * MiB}, // only whole huge pages
        {5 * MiB, 1, 5 * MiB, 4096, 4 * MiB}, // the offset rounds up to a page
        {32 * MiB + 40, hugePageBytes, 32 * MiB + 4096, 2 * MiB, 30 * MiB},
        {32 * MiB + 40, 256 << 10, 32 * MiB + 4096, 256 << 10, 30 * MiB},
        {6 * MiB, 4 * MiB + 1, 6 * MiB, 0, 0}, // less than a huge page after the offset
        {6 * MiB, SIZE_MAX, 6 * MiB, 0, 0},
    };
    for (const Case& c : cases) {
        FakePageSystem fake;
        const base::PageStatistics before = base::pageStatistics();
        const PageSpan span = base::allocatePages(c.bytes, c.hugeFrom);
        EXPECT_TRUE(span.mapped);
        EXPECT_EQ(span.bytes, c.size) << c.bytes;
        // The advised part starts on a huge page; the block on a page.
        EXPECT_EQ(address(span.data) % base::smallPageBytes, 0u) << c.bytes;
        if (c.adviceLength > 0) {
            EXPECT_EQ((address(span.data) + c.adviceOffset) % hugePageBytes, 0u) << c.bytes;
        }
        // Exactly the span is left mapped: the room taken to align it went back.
        ASSERT_EQ(fake.live().size(), 1u);
        EXPECT_EQ(fake.live().begin()->first, address(span.data));
        EXPECT_EQ(fake.live().begin()->second, c.size);
        auto* bytes = static_cast<unsigned char*>(span.data);
        EXPECT_TRUE(allZero(bytes, span.bytes));
        bytes[0] = 1;
        bytes[span.bytes - 1] = 2;
        if (c.adviceLength == 0) {
            EXPECT_TRUE(fake.advised().empty()) << c.bytes;
        } else {
            ASSERT_EQ(fake.advised().size(), 1u) << c.bytes;
            EXPECT_EQ(fake.advised()[0].first, address(span.data) + c.adviceOffset) << c.bytes;
            EXPECT_EQ(fake.advised()[0].second, c.adviceLength) << c.bytes;
        }
        EXPECT_EQ(span.hugeAdvised, c.adviceLength);
        const base::PageStatistics during = base::pageStatistics();
        EXPECT_EQ(during.blocks, before.blocks + 1);
        EXPECT_EQ(during.mappedBytes, before.mappedBytes + c.size);
        EXPECT_EQ(during.hugeAdvisedBytes, before.hugeAdvisedBytes + c.adviceLength);

        base::releasePages(span);
        EXPECT_TRUE(fake.live().empty());
        EXPECT_EQ(fake.badUnmaps(), 0u);
        const base::PageStatistics after = base::pageStatistics();
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.mappedBytes, before.mappedBytes);
        EXPECT_EQ(after.hugeAdvisedBytes, before.hugeAdvisedBytes);
    }
}

TEST(PageMemory, RefusedAdviceKeepsSmallPages)
{
    FakePageSystem fake(false, true);
    const uint64_t advisedBefore = base::pageStatistics().hugeAdvisedBytes;
    base::PageBlock block(8 * MiB, 0);
    EXPECT_TRUE(block.pages().mapped);
    EXPECT_EQ(block.pages().hugeAdvised, 0u);
    EXPECT_EQ(base::pageStatistics().hugeAdvisedBytes, advisedBefore);
    std::memset(block.data(), 0x33, block.size());
}

TEST(PageMemory, RefusedMappingFallsBackToZeroedHeapMemory)
{
    FakePageSystem fake(true);
    const base::PageStatistics before = base::pageStatistics();
    {
        // Dirty the heap first, so that zeros are the fallback's own doing.
        std::vector<unsigned char*> dirt;
        for (int i = 0; i < 4; ++i) {
            dirt.push_back(static_cast<unsigned char*>(::operator new (3 * MiB, std::align_val_t{64})));
            std::memset(dirt.back(), 0xee, 3 * MiB);
        }
        for (unsigned char* p : dirt)
            ::operator delete (p, std::align_val_t{64});

        base::PageBlock small(100, 0);
        base::PageBlock large(3 * MiB, 0);
        for (const base::PageBlock* b : {&small, &large}) {
            EXPECT_FALSE(b->pages().mapped);
            EXPECT_EQ(b->pages().hugeAdvised, 0u);
            EXPECT_EQ(address(b->data()) % 64, 0u);
            EXPECT_TRUE(allZero(b->data(), b->size()));
        }
        EXPECT_EQ(small.size(), 4096u);
        EXPECT_EQ(large.size(), 3 * MiB);
        EXPECT_EQ(fake.maps(), 0u);
        EXPECT_TRUE(fake.advised().empty());
        const base::PageStatistics during = base::pageStatistics();
        EXPECT_EQ(during.blocks, before.blocks + 2);
        EXPECT_EQ(during.heapBytes, before.heapBytes + 3 * MiB + 4096);
        EXPECT_EQ(during.mappedBytes, before.mappedBytes);
    }
    EXPECT_EQ(base::pageStatistics().heapBytes, before.heapBytes);
    EXPECT_EQ(base::pageStatistics().blocks, before.blocks);
}

TEST(PageMemory, ImpossibleSizesThrowAndLeaveNothingBehind)
{
    for (const bool refuseMap : {false, true}) {
        FakePageSystem fake(refuseMap);
        const base::PageStatistics before = base::pageStatistics();
        EXPECT_THROW(base::allocatePages(SIZE_MAX, 0), std::bad_alloc);
        EXPECT_THROW(base::allocatePages(SIZE_MAX / 2 + 1, 0), std::bad_alloc);
        EXPECT_THROW(base::allocatePages(SIZE_MAX / 4, 0), std::bad_alloc); // refused by the system and the heap
        EXPECT_TRUE(fake.live().empty());
        EXPECT_EQ(base::pageStatistics().blocks, before.blocks);
        EXPECT_EQ(base::pageStatistics().mappedBytes, before.mappedBytes);
        EXPECT_EQ(base::pageStatistics().heapBytes, before.heapBytes);
    }
}

TEST(PageMemory, TheRealSystemGivesAlignedWritableZeroedBlocks)
{
    const base::PageStatistics before = base::pageStatistics();
    {
        base::PageBlock block(3 * MiB + 1, 0);
        ASSERT_TRUE(block.pages().mapped);
        EXPECT_EQ(block.size(), 3 * MiB + 4096);
        EXPECT_EQ(address(block.data()) % hugePageBytes, 0u);
        // Two whole huge pages after the offset, advised where the system has them.
        EXPECT_TRUE(block.pages().hugeAdvised == 0 || block.pages().hugeAdvised == 2 * MiB);
        EXPECT_TRUE(allZero(block.data(), block.size()));
        std::memset(block.data(), 0x5a, block.size());

        base::PageBlock moved(std::move(block));
        EXPECT_EQ(block.data(), nullptr);
        EXPECT_EQ(moved.data()[moved.size() - 1], 0x5a);
        EXPECT_EQ(base::pageStatistics().blocks, before.blocks + 1);
    }
    EXPECT_EQ(base::pageStatistics().blocks, before.blocks);
    EXPECT_EQ(base::pageStatistics().mappedBytes, before.mappedBytes);
}

TEST(ChunkArena, BlocksGrowGeometricallyUpToTheirCap)
{
    FakePageSystem fake;
    base::ChunkArena arena(MiB);
    // Blocks of 1, 2, 4, 8, 16 chunks, then 32 each (the 32 MiB cap).
    const size_t expectedBlocks[] = {1, 2, 4, 8, 16, 32, 32, 32};
    std::vector<size_t> reservedAfterBlock;
    size_t chunks = 0;
    std::set<unsigned char*> seen;
    for (size_t k = 0; k < std::size(expectedBlocks); ++k) {
        for (size_t i = 0; i < expectedBlocks[k]; ++i) {
            unsigned char* chunk = arena.take();
            EXPECT_TRUE(seen.insert(chunk).second);
            EXPECT_EQ(address(chunk) % 64, 0u);
            ++chunks;
        }
        EXPECT_EQ(arena.blockCount(), k + 1);
        EXPECT_EQ(arena.chunkCount(), chunks);
        EXPECT_EQ(arena.reservedBytes(), chunks * MiB);
    }
    // The first block keeps small pages; every later one is advised whole.
    EXPECT_EQ(arena.hugeAdvisedBytes(), (chunks - 1) * MiB);
    EXPECT_EQ(fake.advised().size(), std::size(expectedBlocks) - 1);
    EXPECT_EQ(fake.liveBytes(), chunks * MiB);
}

TEST(ChunkArena, BlocksStartingWithinTheSmallPagedBytesKeepSmallPages)
{
    // Blocks of 1, 2, 4 and 8 chunks of 1 MiB start at 0, 1, 3 and 7 MiB.
    const struct {
        size_t smallPaged;
        size_t advisedBlocks;
    } cases[] = {{0, 3}, {MiB, 3}, {MiB + 1, 2}, {3 * MiB, 2}, {3 * MiB + 1, 1}, {SIZE_MAX, 0}};
    for (const auto& c : cases) {
        FakePageSystem fake;
        base::ChunkArena arena(MiB, 64, c.smallPaged);
        for (int i = 0; i < 15; ++i)
            arena.take();
        EXPECT_EQ(arena.blockCount(), 4u);
        EXPECT_EQ(fake.advised().size(), c.advisedBlocks) << c.smallPaged;
        // The advised blocks are the last ones, each advised whole.
        const size_t advisedChunks[] = {0, 8, 12, 14};
        EXPECT_EQ(arena.hugeAdvisedBytes(), advisedChunks[c.advisedBlocks] * MiB) << c.smallPaged;
    }
}

TEST(ChunkArena, SmallChunksFillAdvisedBlocksToWholeHugePages)
{
    // Zone-cache-sized records: no advised block may end in small pages,
    // and every chunk lies wholly inside one live block.
    for (const size_t chunkBytes : {size_t{64}, size_t{168}, size_t{4000}}) {
        FakePageSystem fake;
        base::ChunkArena arena(chunkBytes, 64);
        std::set<unsigned char*> seen;
        while (arena.reservedBytes() < 24 * MiB) {
            unsigned char* chunk = arena.take();
            EXPECT_TRUE(seen.insert(chunk).second);
            const auto block = fake.live().upper_bound(address(chunk));
            ASSERT_NE(block, fake.live().begin());
            const auto& [start, bytes] = *std::prev(block);
            EXPECT_LE(address(chunk) + chunkBytes, start + bytes) << chunkBytes;
        }
        ASSERT_FALSE(fake.advised().empty());
        size_t advised = 0;
        for (const auto& [start, bytes] : fake.advised()) {
            EXPECT_EQ(start % hugePageBytes, 0u) << chunkBytes;
            EXPECT_EQ(bytes % hugePageBytes, 0u) << chunkBytes;
            EXPECT_EQ(fake.live().count(start), 1u) << chunkBytes;
            EXPECT_EQ(fake.live().at(start), bytes) << chunkBytes;
            advised += bytes;
        }
        EXPECT_EQ(arena.hugeAdvisedBytes(), advised);
        // Only the blocks below 1 MiB keep small pages: less than 2 MiB together.
        EXPECT_LT(arena.reservedBytes() - advised, 2 * MiB) << chunkBytes;
        EXPECT_EQ(arena.reservedBytes(), fake.liveBytes());
    }
}

TEST(ChunkArena, ChunksOfABlockFollowEachOtherOnTheirAlignment)
{
    FakePageSystem fake;
    // 24-byte objects: the object pool's chunk of 1,048,584 bytes, 1,048,640 apart.
    base::ChunkArena arena(1048584, 64);
    unsigned char* a = arena.take();
    unsigned char* b = arena.take(); // a new block, of two chunks
    unsigned char* c = arena.take();
    EXPECT_EQ(arena.blockCount(), 2u);
    EXPECT_EQ(address(b) % hugePageBytes, 0u);
    EXPECT_EQ(c - b, 1048640);
    EXPECT_EQ(arena.reservedBytes(), 257 * 4096u + 513 * 4096u);
    // Only the second block holds a whole huge page.
    EXPECT_EQ(arena.hugeAdvisedBytes(), hugePageBytes);
    std::memset(a, 1, 1048584);
    std::memset(b, 2, 1048584);
    std::memset(c, 3, 1048584);
    EXPECT_EQ(a[1048583], 1);
    EXPECT_EQ(b[1048583], 2);
}

TEST(ChunkArena, EveryBlockGoesBackWithTheArena)
{
    for (const bool refuseMap : {false, true}) {
        FakePageSystem fake(refuseMap);
        const base::PageStatistics before = base::pageStatistics();
        {
            base::ChunkArena arena(MiB);
            for (int i = 0; i < 9; ++i)
                std::memset(arena.take(), 0x77, 4096);
            EXPECT_EQ(base::pageStatistics().blocks, before.blocks + 4);
            // Blocks of 1, 2, 4 and 8 chunks.
            EXPECT_EQ(refuseMap ? base::pageStatistics().heapBytes - before.heapBytes
                                : base::pageStatistics().mappedBytes - before.mappedBytes,
                      15 * MiB);
            EXPECT_EQ(arena.hugeAdvisedBytes(), refuseMap ? 0 : 14 * MiB); // all but the first block
        }
        EXPECT_TRUE(fake.live().empty());
        EXPECT_EQ(fake.badUnmaps(), 0u);
        const base::PageStatistics after = base::pageStatistics();
        EXPECT_EQ(after.blocks, before.blocks);
        EXPECT_EQ(after.mappedBytes, before.mappedBytes);
        EXPECT_EQ(after.heapBytes, before.heapBytes);
    }
}

} // namespace
