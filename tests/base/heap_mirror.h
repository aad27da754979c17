#pragma once
// A plain-heap copy of every live block of a pool under test: each block's
// bytes are mirrored in a heap vector, so that a test can check after any
// step that no block overlaps another, that no write to one block reached
// another, and that a block hands back what was written to it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace page_test {

class HeapMirror {
public:
    explicit HeapMirror(uint32_t seed) : rng(seed) {}

    // Records a block just handed out and fills it (and its copy) with
    // random bytes. Fails the test when it overlaps a live block.
    void add(void* block, size_t bytes)
    {
        ASSERT_NE(block, nullptr);
        const auto start = reinterpret_cast<uintptr_t>(block);
        auto next = blocks.lower_bound(start);
        if (next != blocks.end()) {
            ASSERT_LE(start + bytes, next->first) << "block overlaps the one after it";
        }
        if (next != blocks.begin()) {
            ASSERT_LE(std::prev(next)->first + std::prev(next)->second.size(), start)
                << "block overlaps the one before it";
        }
        std::vector<unsigned char>& copy = blocks[start];
        copy.resize(bytes);
        for (unsigned char& b : copy)
            b = static_cast<unsigned char>(rng());
        std::memcpy(block, copy.data(), bytes);
    }

    // Rewrites part of a random live block in the block and in its copy.
    void mutate()
    {
        if (blocks.empty())
            return;
        auto it = pick();
        std::vector<unsigned char>& copy = it->second;
        const size_t from = rng() % copy.size();
        const size_t to = from + 1 + rng() % (copy.size() - from);
        for (size_t i = from; i < to; ++i) {
            copy[i] = static_cast<unsigned char>(rng());
            reinterpret_cast<unsigned char*>(it->first)[i] = copy[i];
        }
    }

    // A random live block, checked against its copy and forgotten: the
    // caller releases it. Null when none is live.
    std::pair<void*, size_t> take()
    {
        if (blocks.empty())
            return {nullptr, 0};
        auto it = pick();
        const std::pair<void*, size_t> block{reinterpret_cast<void*>(it->first), it->second.size()};
        EXPECT_EQ(0, std::memcmp(block.first, it->second.data(), block.second)) << "block changed under its holder";
        blocks.erase(it);
        return block;
    }

    // Checks every live block against its copy.
    void verifyAll() const
    {
        for (const auto& [start, copy] : blocks)
            ASSERT_EQ(0, std::memcmp(reinterpret_cast<const void*>(start), copy.data(), copy.size()))
                << "block at " << start << " changed under its holder";
    }

    // Releases count random live blocks through give(block, bytes), each
    // checked first; returns how many of each size went.
    template <typename Give>
    std::map<size_t, size_t> release(size_t count, Give give)
    {
        std::map<size_t, size_t> sizes;
        for (; count > 0 && !blocks.empty(); --count) {
            const auto b = take();
            give(b.first, b.second);
            ++sizes[b.second];
        }
        return sizes;
    }

    // Takes blocks of the given sizes again through take(bytes).
    template <typename Take>
    void retake(const std::map<size_t, size_t>& sizes, Take take)
    {
        for (const auto& [bytes, count] : sizes)
            for (size_t k = 0; k < count; ++k)
                ASSERT_NO_FATAL_FAILURE(add(take(bytes), bytes));
    }

    size_t size() const { return blocks.size(); }
    std::mt19937& random() { return rng; }

private:
    std::map<uintptr_t, std::vector<unsigned char>>::iterator pick()
    {
        // A random address between the lowest and the highest live block.
        const uintptr_t low = blocks.begin()->first;
        const uint64_t wide = (uint64_t{rng()} << 32) | rng();
        return blocks.lower_bound(low + wide % (blocks.rbegin()->first - low + 1));
    }

    std::mt19937 rng;
    std::map<uintptr_t, std::vector<unsigned char>> blocks;
};

} // namespace page_test
