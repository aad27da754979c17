#include "model/document/node_slabs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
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

namespace {

// Whether the kernel has transparent huge pages at all (and so takes advice
// about them).
bool has_huge_pages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

// The header line and the flags line of the mapping that holds `address`.
std::pair<std::string, std::string> mapping_of(const void* address)
{
    std::ifstream in("/proc/self/smaps");
    const auto a = reinterpret_cast<uintptr_t>(address);
    std::string header;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        uintptr_t low = 0, high = 0;
        char dash = 0;
        if (std::sscanf(line.c_str(), "%" SCNxPTR "%c%" SCNxPTR, &low, &dash, &high) == 3 && dash == '-') {
            inside = low <= a && a < high;
            header = line;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return {header, line};
        }
    }
    return {};
}

} // namespace

// Every slab is a mapping of its own, in small pages, even when the general
// heap has been through many blocks first, as a model's reading leaves it:
// a slab is not cut from the heap, and is advised against huge pages, which
// the kernel would clear whole at the first touch.
TEST(NodeSlabs, SlabsAreMappingsOfTheirOwnInSmallPages)
{
    if (!has_huge_pages())
        GTEST_SKIP() << "no huge pages on this kernel";
    // A large block freed raises the size the heap serves itself; small
    // blocks touched and freed, a few kept among them, leave it full of
    // touched memory that it cannot give back.
    {
        std::vector<char> large(size_t{8} << 20, 1);
    }
    std::vector<std::unique_ptr<char[]>> small, kept;
    for (size_t i = 0; i < 40000; ++i) {
        small.emplace_back(new char[1000]);
        std::memset(small.back().get(), 1, 1000);
        if (i % 64 == 63)
            kept.push_back(std::move(small.back()));
    }
    small.clear();

    std::vector<void*> blocks;
    const size_t per_slab = node_slabs::slab_bytes / node_slabs::max_block_bytes;
    for (size_t i = 0; i < 12 * per_slab; ++i) {
        void* block = node_slabs::allocate(node_slabs::max_block_bytes);
        std::memset(block, 1, node_slabs::max_block_bytes);
        blocks.push_back(block);
    }
    const auto [header, flags] = mapping_of(blocks.back());
    EXPECT_EQ(header.find("[heap]"), std::string::npos) << header;
    EXPECT_NE((flags + " ").find(" nh "), std::string::npos) << header << "\n" << flags;
    EXPECT_EQ((flags + " ").find(" hg "), std::string::npos) << header << "\n" << flags;
    for (void* block : blocks)
        node_slabs::deallocate(block);
}
