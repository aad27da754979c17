// A search's stores keep their memory in page blocks and give every one of
// them back when the search's store goes: a session that runs search after
// search does not grow.

#include <gtest/gtest.h>

#include <memory>

#include "base/data_allocator.h"
#include "base/fake_page_system.h"
#include "base/page_memory.h"
#include "dbm/zone_block.h"
#include "storage/css.h"
#include "storage/discrete_storage.h"
#include "storage/fischer.h"

namespace {

using storage_test::Fischer;

TEST(PageRelease, RepeatedSearchesReturnToTheSameFootprint)
{
    const Fischer f(5);
    dbm::dbm_block_store::instance(); // the process-wide zone table, made once
    const base::PageStatistics start = base::pageStatistics();
    uint64_t stored = 0;
    for (int round = 0; round < 2; ++round) {
        {
            auto allocator = std::make_shared<base::DataAllocator>();
            auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(f.system(), 1));
            const storage_test::SearchStatistics stats =
                storage_test::breadthFirst(f, *css, 1000000, [](const SymbolicState&) { return true; });
            ASSERT_TRUE(stats.complete);
            if (round == 0)
                stored = css->size();
            EXPECT_EQ(css->size(), stored) << round;
            // The entry pool grew past its first block into advised ones.
            EXPECT_GE(css->entryPool()->chunkArena().blockCount(), 2u) << round;
            const base::PageStatistics during = base::pageStatistics();
            EXPECT_GT(during.blocks, start.blocks + 3) << round;
        }
        const base::PageStatistics after = base::pageStatistics();
        EXPECT_EQ(after.blocks, start.blocks) << round;
        EXPECT_EQ(after.mappedBytes, start.mappedBytes) << round;
        EXPECT_EQ(after.heapBytes, start.heapBytes) << round;
        EXPECT_EQ(after.hugeAdvisedBytes, start.hugeAdvisedBytes) << round;
    }
}

// Refused mappings and refused huge-page advice change where the memory
// comes from, never what the search stores; every mapping goes back.
TEST(PageRelease, RefusedMappingsAndAdviceStoreTheSameStates)
{
    const Fischer f(5);
    dbm::dbm_block_store::instance();
    uint64_t stored[3] = {};
    uint64_t explored[3] = {};
    for (int mode = 0; mode < 3; ++mode) {
        page_test::FakePageSystem fake(mode == 1, mode == 2);
        {
            auto allocator = std::make_shared<base::DataAllocator>();
            auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(f.system(), 1));
            const storage_test::SearchStatistics stats =
                storage_test::breadthFirst(f, *css, 1000000, [](const SymbolicState&) { return true; });
            ASSERT_TRUE(stats.complete);
            stored[mode] = css->size();
            explored[mode] = stats.explored;
            if (mode == 1)
                EXPECT_EQ(fake.maps(), 0u);
            else
                EXPECT_GT(fake.maps(), 0u);
        }
        EXPECT_TRUE(fake.live().empty()) << mode;
        EXPECT_EQ(fake.badUnmaps(), 0u) << mode;
    }
    EXPECT_EQ(stored[1], stored[0]);
    EXPECT_EQ(stored[2], stored[0]);
    EXPECT_EQ(explored[1], explored[0]);
    EXPECT_EQ(explored[2], explored[0]);
}

} // namespace
