#include "base/data_allocator.h"

#include <gtest/gtest.h>

#include "base/fake_page_system.h"
#include "base/heap_mirror.h"
#include "base/page_memory.h"

#include <cstdio>
#include <cstdint>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using base::DataAllocator;

namespace {

constexpr size_t poolUnits = DataAllocator::poolUnits;

std::string stats(const DataAllocator& a)
{
    std::ostringstream os;
    a.printStats(os);
    return os.str();
}

// The byte distance between two blocks.
ptrdiff_t distance(const uint32_t* from, const uint32_t* to)
{
    return reinterpret_cast<const char*>(to) - reinterpret_cast<const char*>(from);
}

} // namespace

TEST(DataAllocator, SizeClassesAndBumping)
{
    DataAllocator a;
    EXPECT_EQ(nullptr, a.allocate(0));
    a.deallocate(nullptr, 0);

    uint32_t* one = a.allocate(1);
    uint32_t* two = a.allocate(2);
    uint32_t* three = a.allocate(3);
    uint32_t* four = a.allocate(4);
    EXPECT_EQ(8, distance(one, two));
    EXPECT_EQ(8, distance(two, three));
    EXPECT_EQ(16, distance(three, four));
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(one) % 8);
    EXPECT_EQ(1u, DataAllocator::sizeClass(1));
    EXPECT_EQ(1u, DataAllocator::sizeClass(2));
    EXPECT_EQ(2u, DataAllocator::sizeClass(3));

    // Releasing the last block cut gives its units back to the pool.
    a.deallocate(four, 4);
    EXPECT_EQ(four, a.allocate(3));
    EXPECT_NE(std::string::npos, stats(a).find("Deallocated available    : 0B\n"));
}

TEST(DataAllocator, FreeListsAreLastInFirstOutPerClass)
{
    DataAllocator a;
    uint32_t* x = a.allocate(5);
    uint32_t* y = a.allocate(6);
    uint32_t* z = a.allocate(1);
    a.allocate(1); // keeps z from being the last block cut
    a.deallocate(x, 5);
    a.deallocate(y, 6);
    a.deallocate(z, 2);
    EXPECT_FALSE(a.isAllocated(x, 3));
    EXPECT_TRUE(a.isAllocated(x, 1));
    EXPECT_EQ(y, a.allocate(6));
    EXPECT_EQ(x, a.allocate(5));
    EXPECT_EQ(z, a.allocate(1)); // class 1 holds 1- and 2-word blocks alike
    EXPECT_TRUE(a.isAllocated(x, 3));
}

TEST(DataAllocator, TheRestOfAFullPoolIsFiledUnderItsSize)
{
    DataAllocator a;
    uint32_t* first = a.allocate(2 * (poolUnits - 10));
    EXPECT_EQ(1u, a.poolCount());
    uint32_t* big = a.allocate(40); // 20 units do not fit in the 10 left
    EXPECT_EQ(2u, a.poolCount());
    uint32_t* rest = a.allocate(20);
    EXPECT_EQ(static_cast<ptrdiff_t>(8 * (poolUnits - 10)), distance(first, rest));
    EXPECT_EQ(160, distance(big, a.allocate(1))); // the new pool bumps on after big

    // A rest of 300 units grows the table to 308 entries.
    DataAllocator b;
    b.allocate(2 * (poolUnits - 300));
    EXPECT_EQ(145u, b.freeListCount());
    b.allocate(2 * 301);
    EXPECT_EQ(308u, b.freeListCount());
    EXPECT_NE(std::string::npos, stats(b).find(" [300]=2.4kB\n"));
}

TEST(DataAllocator, ReleasingALargeClassGrowsTheTable)
{
    DataAllocator a;
    uint32_t* block = a.allocate(400);
    a.allocate(1);
    EXPECT_EQ(145u, a.freeListCount());
    a.deallocate(block, 399); // class 200 as well
    EXPECT_EQ(208u, a.freeListCount());
    EXPECT_FALSE(a.isAllocated(block, 200));
    EXPECT_TRUE(a.isAllocated(block, 500)); // a class beyond the table is never free
    EXPECT_EQ(block, a.allocate(400));
}

TEST(DataAllocator, ResetKeepsOnePoolAndEmptiesTheLists)
{
    DataAllocator a;
    uint32_t* start = a.allocate(2 * (poolUnits - 1));
    a.allocate(4);
    uint32_t* middle = a.allocate(10);
    a.allocate(2);
    a.deallocate(middle, 10);
    ASSERT_EQ(2u, a.poolCount());
    a.reset();
    EXPECT_EQ(1u, a.poolCount());
    EXPECT_FALSE(a.isAllocated(middle, 5));
    EXPECT_NE(std::string::npos, stats(a).find("Deallocated available    : 0B\nDetails of deallocated memory:\n"));
    uint32_t* again = a.allocate(10);
    EXPECT_NE(middle, again); // comes from the bump pointer, not the old list
    EXPECT_EQ(again + 10, a.allocate(1));
    (void)start;
}

TEST(DataAllocator, RequestsLargerThanAPoolGetTheirOwnMemory)
{
    DataAllocator a;
    const size_t words = 2 * poolUnits + 6;
    uint32_t* huge = a.allocate(words);
    ASSERT_NE(nullptr, huge);
    huge[0] = 1;
    huge[words - 1] = 2; // within the block: checked by the sanitizer build
    EXPECT_EQ(1u, a.poolCount());
    EXPECT_TRUE(a.isAllocated(huge, DataAllocator::sizeClass(words)));
    uint32_t* small = a.allocate(2);
    EXPECT_TRUE(a.isAllocated(small, 1));
    EXPECT_NE(std::string::npos, stats(a).find("Memory allocated         : 33554464B\t= 32.0MB\n"));

    a.deallocate(huge, words);
    EXPECT_FALSE(a.isAllocated(huge, DataAllocator::sizeClass(words)));
    EXPECT_NE(std::string::npos, stats(a).find("Memory allocated         : 8B\n"));

    EXPECT_THROW(a.allocate(SIZE_MAX), std::bad_alloc);
    EXPECT_THROW(a.allocate(SIZE_MAX - 1), std::bad_alloc);
    EXPECT_EQ(1u, a.poolCount());

    a.allocate(words); // left to the destructor (and to reset for the next one)
    a.allocate(words + 2);
    a.reset();
    a.allocate(words);
}

TEST(DataAllocator, StatisticsText)
{
    DataAllocator a;
    uint32_t* first = a.allocate(3);
    a.allocate(3);
    a.allocate(4);
    a.allocate(1);
    a.deallocate(first, 3);
    const std::string expected = "DataAllocator stats: 1 pools allocated\n"
                                 "Total memory             : 33554432B\t= 32.0MB\n"
                                 "Memory allocated         : 40B\n"
                                 "Available in current pool: 33554376B\t= 32.0MB\n"
                                 "Deallocated available    : 16B\n"
                                 "Details of deallocated memory: [2]=16B\n";
    EXPECT_EQ(expected, stats(a));

    FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    a.printStats(file);
    std::string written(static_cast<size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    ASSERT_EQ(written.size(), std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    EXPECT_EQ(expected, written);
}

TEST(DataAllocator, LiveBlocksNeverOverlap)
{
    // Random allocations and releases; each live block holds a pattern of
    // its own id that must survive until the block is released.
    DataAllocator a;
    std::mt19937 rng(12);
    struct Live {
        uint32_t* block;
        size_t words;
    };
    std::map<uint32_t, Live> live;
    uint32_t nextId = 1;
    for (int step = 0; step < 200000; ++step) {
        if (live.empty() || rng() % 5 < 3) {
            const size_t words = 1 + (rng() % 4 == 0 ? rng() % 600 : rng() % 12);
            uint32_t* block = a.allocate(words);
            for (size_t i = 0; i < words; ++i)
                block[i] = nextId;
            live[nextId++] = {block, words};
        } else {
            auto it = live.lower_bound(static_cast<uint32_t>(rng() % nextId));
            if (it == live.end())
                it = live.begin();
            for (size_t i = 0; i < it->second.words; ++i)
                ASSERT_EQ(it->first, it->second.block[i]) << "block " << it->first << " overwritten";
            ASSERT_TRUE(a.isAllocated(it->second.block, DataAllocator::sizeClass(it->second.words)));
            a.deallocate(it->second.block, it->second.words);
            live.erase(it);
        }
    }
    for (const auto& [id, b] : live)
        for (size_t i = 0; i < b.words; ++i)
            ASSERT_EQ(id, b.block[i]);
}

// Random requests, rewrites and releases, every live block mirrored on the
// plain heap, across three pools: no block overlaps another or changes under
// its holder, released blocks are served again before the pool bumps further,
// and every page goes back with the allocator.
TEST(DataAllocator, AgainstThePlainHeap)
{
    const base::PageStatistics start = base::pageStatistics();
    {
        DataAllocator a;
        page_test::HeapMirror mirror(21);
        std::mt19937& rng = mirror.random();
        const auto give = [&](std::pair<void*, size_t> b) {
            a.deallocate(static_cast<uint32_t*>(b.first), b.second / 4);
        };
        // Mostly small blocks, some of thousands of words, and now and then
        // one of most of a pool, which opens the next one.
        for (int step = 0; step < 60000; ++step) {
            const unsigned what = rng() % 16;
            if (what < 9 || step == 20000 || step == 40000) {
                const size_t words = step == 20000 || step == 40000 ? 2 * poolUnits - 4000
                                     : what == 0                    ? 1 + rng() % 5000
                                                                    : 1 + rng() % 40;
                ASSERT_NO_FATAL_FAILURE(mirror.add(a.allocate(words), 4 * words));
            } else if (what < 14) {
                const auto b = mirror.take();
                if (b.first != nullptr)
                    give(b);
            } else {
                mirror.mutate();
            }
            if (step % 5000 == 0) {
                ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
            }
        }
        EXPECT_EQ(3u, a.poolCount());
        ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
        // Release about half, then ask for the same sizes again: the free
        // lists serve them all, and the newest pool keeps what it had left.
        const auto left = [&] {
            const std::string text = stats(a);
            const size_t at = text.find("Available in current pool: ") + 27;
            return std::stoull(text.substr(at));
        };
        const uint64_t leftBefore = left();
        const auto released = mirror.release(mirror.size() / 2, [&](void* b, size_t bytes) { give({b, bytes}); });
        ASSERT_NO_FATAL_FAILURE(mirror.retake(released, [&](size_t bytes) { return a.allocate(bytes / 4); }));
        EXPECT_EQ(3u, a.poolCount());
        EXPECT_GE(left(), leftBefore);
        ASSERT_NO_FATAL_FAILURE(mirror.verifyAll());
        while (mirror.size() > 0)
            give(mirror.take());
    }
    const base::PageStatistics end = base::pageStatistics();
    EXPECT_EQ(start.blocks, end.blocks);
    EXPECT_EQ(start.mappedBytes, end.mappedBytes);
    EXPECT_EQ(start.heapBytes, end.heapBytes);
}

TEST(DataAllocator, CallbacksAndTheDefaultAllocator)
{
    DataAllocator a;
    const base::allocator_t cb = a.callbacks();
    uint32_t* p = cb.allocate(3, cb.context);
    cb.release(p, 3, cb.context);
    EXPECT_EQ(p, DataAllocator::allocateCallback(3, &a));
    DataAllocator::deallocateCallback(p, 3, &a);

    const base::allocator_t& heap = base::defaultAllocator;
    EXPECT_EQ(nullptr, heap.context);
    uint32_t* q = heap.allocate(5, heap.context);
    for (int i = 0; i < 5; ++i)
        q[i] = static_cast<uint32_t>(i);
    heap.release(q, 5, heap.context);
    heap.release(nullptr, 5, heap.context);

    auto shared = std::make_shared<DataAllocator>();
    EXPECT_EQ(shared, shared->shared_from_this());
}

TEST(DataAllocator, AddressesFollowTheBumpAndFreeListRules)
{
    // A model of the allocator in pool offsets: where each block must come
    // from, under random requests and releases that now and then exhaust a
    // pool. Blocks of a new pool are located from its first block.
    DataAllocator a;
    std::mt19937 rng(21);
    struct Live {
        uint32_t* block;
        size_t words;
    };
    std::vector<Live> live;
    std::map<size_t, std::vector<uint32_t*>> freeLists; // class -> stack
    size_t tableSize = DataAllocator::initialClasses;
    uint32_t* poolStart = a.allocate(2); // the first pool's first unit
    size_t bump = 1; // units used in the newest pool
    size_t pools = 1;
    live.push_back({poolStart, 2});
    const auto unitAt = [](uint32_t* start, size_t units) { return start + 2 * units; };
    const auto push = [&](uint32_t* block, size_t units) {
        if (units >= tableSize)
            tableSize = units + 8;
        freeLists[units].push_back(block);
    };
    int huge = 0;
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || rng() % 100 < 55) {
            size_t words = 1 + rng() % 24;
            if (huge < 7 && rng() % 1000 == 0) {
                words = 2 * (poolUnits / 2 + rng() % (poolUnits / 2));
                ++huge;
            }
            const size_t units = DataAllocator::sizeClass(words);
            uint32_t* expected = nullptr;
            bool newPool = false;
            auto list = freeLists.find(units);
            if (list != freeLists.end() && !list->second.empty()) {
                expected = list->second.back();
                list->second.pop_back();
            } else if (bump + units <= poolUnits) {
                expected = unitAt(poolStart, bump);
                bump += units;
            } else {
                if (bump < poolUnits)
                    push(unitAt(poolStart, bump), poolUnits - bump);
                newPool = true;
            }
            uint32_t* block = a.allocate(words);
            if (newPool) {
                poolStart = block;
                bump = units;
                ++pools;
            } else {
                ASSERT_EQ(expected, block) << "step " << step << " words " << words;
            }
            live.push_back({block, words});
        } else {
            const size_t k = rng() % live.size();
            const Live gone = live[k];
            live[k] = live.back();
            live.pop_back();
            const size_t units = DataAllocator::sizeClass(gone.words);
            a.deallocate(gone.block, gone.words);
            if (reinterpret_cast<uintptr_t>(gone.block) >= reinterpret_cast<uintptr_t>(poolStart) &&
                gone.block + 2 * units == unitAt(poolStart, bump))
                bump -= units;
            else
                push(gone.block, units);
        }
        ASSERT_EQ(tableSize, a.freeListCount()) << "step " << step;
    }
    EXPECT_EQ(pools, a.poolCount());
    EXPECT_GE(pools, 3u);

    uint64_t freeUnits = 0;
    for (const auto& [units, blocks] : freeLists)
        freeUnits += units * blocks.size();
    const std::string text = stats(a);
    EXPECT_NE(std::string::npos, text.find("Deallocated available    : " + std::to_string(8 * freeUnits) + "B"));
    EXPECT_NE(std::string::npos,
              text.find("Available in current pool: " + std::to_string(8 * (poolUnits - bump)) + "B"));
    EXPECT_NE(std::string::npos,
              text.find("Memory allocated         : " +
                        std::to_string(8 * (pools * poolUnits - (poolUnits - bump) - freeUnits)) + "B"));
}

TEST(DataAllocator, PoolsArePageMemoryGivenBackByResetAndTeardown)
{
    page_test::FakePageSystem fake;
    const base::PageStatistics start = base::pageStatistics();
    {
        DataAllocator a;
        // Pools keep small pages: none is advised for huge pages.
        a.allocate(2);
        a.allocate(2 * (poolUnits - 4));
        a.allocate(2 * (poolUnits - 4)); // a second pool
        a.allocate(2 * (poolUnits - 4)); // a third
        EXPECT_EQ(3u, a.poolCount());
        EXPECT_TRUE(fake.advised().empty());
        EXPECT_EQ(3u, fake.live().size());
        EXPECT_EQ(start.blocks + 3, base::pageStatistics().blocks);
        EXPECT_EQ(start.mappedBytes + 3 * (DataAllocator::poolBytes + 4096), base::pageStatistics().mappedBytes);
        EXPECT_EQ(start.hugeAdvisedBytes, base::pageStatistics().hugeAdvisedBytes);

        a.reset();
        EXPECT_EQ(1u, a.poolCount());
        EXPECT_EQ(start.blocks + 1, base::pageStatistics().blocks);
        EXPECT_EQ(1u, fake.live().size());
        uint32_t* again = a.allocate(3);
        again[2] = 7;
    }
    EXPECT_TRUE(fake.live().empty());
    EXPECT_EQ(0u, fake.badUnmaps());
    const base::PageStatistics end = base::pageStatistics();
    EXPECT_EQ(start.blocks, end.blocks);
    EXPECT_EQ(start.mappedBytes, end.mappedBytes);
    EXPECT_EQ(start.hugeAdvisedBytes, end.hugeAdvisedBytes);
}

TEST(DataAllocator, RefusedPagesChangeNothingButWhereThePoolsLive)
{
    // The same request sequence with mapped pools, with the advice refused
    // and with the mapping refused: the same offsets within the pools, the
    // same statistics text, and every pool given back.
    struct Run {
        std::vector<ptrdiff_t> offsets;
        std::string stats;
    };
    const auto run = [](bool refuseMap, bool refuseAdvice) {
        page_test::FakePageSystem fake(refuseMap, refuseAdvice);
        const base::PageStatistics start = base::pageStatistics();
        Run r;
        {
            DataAllocator a;
            std::mt19937 rng(5);
            std::vector<std::pair<uint32_t*, size_t>> live;
            // Offsets within the first pool, or within the second one plus the pool size.
            const char* firstPool = reinterpret_cast<const char*>(a.allocate(1));
            const char* secondPool = nullptr;
            const auto offset = [&](const uint32_t* b) {
                const auto* p = reinterpret_cast<const char*>(b);
                if (p >= firstPool && p < firstPool + DataAllocator::poolBytes)
                    return p - firstPool;
                return static_cast<ptrdiff_t>(DataAllocator::poolBytes) + (p - secondPool);
            };
            for (int step = 0; step < 4000; ++step) {
                // Two blocks of most of a pool: the second one opens a new pool.
                const bool large = step == 0 || step == 2000;
                if (large || live.empty() || rng() % 3 != 0) {
                    const size_t words = large ? 2 * (poolUnits - 100000) : 1 + rng() % 40;
                    uint32_t* b = a.allocate(words);
                    if (step == 2000)
                        secondPool = reinterpret_cast<const char*>(b);
                    b[words - 1] = static_cast<uint32_t>(step);
                    if (!large) // kept, so that the second one cannot reuse the first
                        live.emplace_back(b, words);
                    r.offsets.push_back(offset(b));
                } else {
                    const size_t k = rng() % live.size();
                    a.deallocate(live[k].first, live[k].second);
                    live[k] = live.back();
                    live.pop_back();
                }
            }
            EXPECT_EQ(2u, a.poolCount());
            EXPECT_EQ(start.blocks + 2, base::pageStatistics().blocks);
            EXPECT_EQ(refuseMap, base::pageStatistics().heapBytes > start.heapBytes);
            EXPECT_EQ(start.hugeAdvisedBytes, base::pageStatistics().hugeAdvisedBytes);
            r.stats = stats(a);
        }
        EXPECT_TRUE(fake.live().empty());
        EXPECT_EQ(start.blocks, base::pageStatistics().blocks);
        EXPECT_EQ(start.heapBytes, base::pageStatistics().heapBytes);
        EXPECT_EQ(start.mappedBytes, base::pageStatistics().mappedBytes);
        return r;
    };
    const Run mapped = run(false, false);
    for (const Run& other : {run(false, true), run(true, false)}) {
        EXPECT_EQ(mapped.offsets, other.offsets);
        EXPECT_EQ(mapped.stats, other.stats);
    }
}
