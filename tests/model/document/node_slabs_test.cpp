#include "model/document/node_slabs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "model/document/expression.h"

using namespace VRIX;

namespace {

uintptr_t slab_of(const void* block)
{
    return reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{node_slabs::slab_bytes} - 1);
}

// Enough blocks of 112 bytes to fill several slabs.
constexpr size_t block_bytes = 112;
constexpr size_t many = 5 * node_slabs::slab_bytes / block_bytes;

} // namespace

TEST(NodeSlabs, BlocksFollowEachOtherAndSlabsAreReused)
{
    std::vector<void*> blocks;
    for (size_t i = 0; i < many; ++i) {
        void* block = node_slabs::allocate(block_bytes);
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        std::memset(block, static_cast<int>(i), block_bytes);
        blocks.push_back(block);
    }
    size_t adjacent = 0;
    std::set<uintptr_t> slabs;
    for (size_t i = 0; i < many; ++i) {
        slabs.insert(slab_of(blocks[i]));
        if (i > 0 && static_cast<char*>(blocks[i]) == static_cast<char*>(blocks[i - 1]) + block_bytes)
            ++adjacent;
        EXPECT_EQ(*static_cast<unsigned char*>(blocks[i]), static_cast<unsigned char>(i)); // nothing overlapped
    }
    EXPECT_GE(adjacent, many - slabs.size()); // a new slab is the only gap
    EXPECT_LE(slabs.size(), 7u);

    for (void* block : blocks)
        node_slabs::deallocate(block);
    // The full slabs went back and are cut again.
    size_t reused = 0;
    for (size_t i = 0; i < many; ++i) {
        blocks[i] = node_slabs::allocate(block_bytes);
        reused += slabs.count(slab_of(blocks[i]));
    }
    EXPECT_GT(reused, many / 2);
    for (void* block : blocks)
        node_slabs::deallocate(block);
}

TEST(NodeSlabs, ExpressionsMadeOnOneThreadAreFreedOnAnother)
{
    std::vector<expression_t> made;
    std::thread maker([&made] {
        for (int i = 0; i < 20000; ++i)
            made.push_back(expression_t::create_binary(PLUS, expression_t::create_constant(i),
                                                       expression_t::create_constant(i + 1)));
    });
    maker.join(); // the maker's slab is given up with the thread
    for (int i = 0; i < 20000; ++i)
        ASSERT_EQ(made[i].sub(1).get_value(), i + 1);

    std::atomic<bool> done{false};
    std::thread freer([&] {
        made.clear();
        done = true;
    });
    // Meanwhile this thread keeps cutting blocks of its own.
    std::vector<expression_t> mine;
    while (!done)
        mine.push_back(expression_t::create_constant(7));
    freer.join();
    for (const expression_t& e : mine)
        ASSERT_EQ(e.get_value(), 7);
}

namespace {

// Made on a thread before its slab, so destroyed after it: its blocks are
// cut once the thread has given its slab up.
struct late_user {
    bool armed = false;
    ~late_user()
    {
        if (!armed)
            return;
        const expression_t late = expression_t::create_unary(UNARY_MINUS, expression_t::create_constant(3));
        EXPECT_EQ(late.sub(0).get_value(), 3);
    }
};

thread_local late_user late;

} // namespace

TEST(NodeSlabs, NodesCanBeMadeWhileAThreadEnds)
{
    std::thread t([] {
        late.armed = true;
        const expression_t early = expression_t::create_constant(1);
        EXPECT_EQ(early.get_value(), 1);
    });
    t.join();
}

TEST(NodeSlabs, ArraysComeFromTheHeap)
{
    slab_allocator<int> ints;
    int* many_ints = ints.allocate(4);
    many_ints[3] = 9;
    EXPECT_EQ(many_ints[3], 9);
    ints.deallocate(many_ints, 4);
    EXPECT_TRUE(slab_allocator<int>() == slab_allocator<double>());
}
