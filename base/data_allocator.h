// base::DataAllocator: a pooled allocator for many small, long-lived blocks
// of 32-bit words (the stored zones of a search and their link words).
//
// Memory comes from the system in pools of 32 MiB of page memory
// (base/page_memory.h): only the pages written are resident. The pools keep
// small pages. A stored zone's block is read only when its storage's cache
// of decoded zones misses, so huge pages would save few translation misses
// here, while each one is cleared whole on first touch (the newest mostly
// for nothing), and on virtual machines that hand freed memory back to their
// host a fresh huge page costs several times what the same bytes in small
// pages cost.
//
// A request of n words takes (n + 1) / 2 units of 8 bytes, its size class;
// it is served from the free list of its class when that is not empty,
// otherwise by bumping a pointer through the newest pool. Released blocks go
// back on the free list of their class (or give their units back to the pool
// when they were the last cut), so a block of the same size is reused before
// the pool grows. Blocks carry no header: the caller releases each block
// once, with the size it asked for.
//
// A request larger than one pool gets a dedicated system allocation of its
// own, released with the block, by reset() or by the allocator's destruction.
// Memory exhaustion (also a request too large to express) throws std::bad_alloc.
//
// Single-threaded: one allocator serves one search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>

#include "base/page_memory.h"

namespace base {

// An allocation callback as the compact zone writer takes it, with a release
// function: allocate(n, context) returns at least n words, release(block, n,
// context) gives them back (null is ignored).
struct allocator_t {
    void* context;
    uint32_t* (*allocate)(size_t words, void* context);
    void (*release)(uint32_t* block, size_t words, void* context);
};

// For callers without a pool: blocks of n words from the general heap.
extern const allocator_t defaultAllocator;

class DataAllocator : public std::enable_shared_from_this<DataAllocator> {
public:
    static constexpr size_t unitBytes = 8;
    static constexpr size_t poolUnits = 0x400000; // 4,194,304 units, 32 MiB
    static constexpr size_t poolBytes = poolUnits * unitBytes;
    static constexpr size_t initialClasses = 145;

    // One pool and 145 empty free lists.
    DataAllocator();
    // Releases every pool and dedicated block.
    virtual ~DataAllocator();

    DataAllocator(const DataAllocator&) = delete;
    DataAllocator& operator=(const DataAllocator&) = delete;

    // A block of at least n words (8-byte aligned), or null for n = 0.
    uint32_t* allocate(size_t words);
    // Releases a block; words must be the size it was allocated with. Nothing for n = 0.
    void deallocate(uint32_t* block, size_t words);

    // The same two as free functions with the allocator as context.
    static uint32_t* allocateCallback(size_t words, void* allocator);
    static void deallocateCallback(uint32_t* block, size_t words, void* allocator);

    // An allocation callback over this allocator.
    allocator_t callbacks() noexcept { return {this, &allocateCallback, &deallocateCallback}; }

    // Invalidates every block: keeps the newest pool only, rewinds it and
    // empties every free list (their number stays).
    void reset();

    // Whether block lies in the used part of some pool (or is a dedicated
    // block) and is not on the free list of the given class. For debugging:
    // walks the pools and the list.
    bool isAllocated(const uint32_t* block, size_t sizeClass) const;

    // Pools, memory in use, left in the current pool and on the free lists.
    void printStats(std::ostream& os) const;
    void printStats(FILE* file) const;

    static size_t sizeClass(size_t words) noexcept { return words / 2 + (words & 1); }

    size_t poolCount() const noexcept;
    size_t freeListCount() const noexcept { return classCount; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    // A pool starts with the link to the previously created pool and the
    // pages it lives in.
    struct Pool {
        Pool* previous;
        PageSpan pages;
        uint64_t* units() noexcept { return reinterpret_cast<uint64_t*>(this + 1); }
    };
    // A dedicated block for a request larger than a pool, in a doubly linked list.
    struct Dedicated {
        Dedicated* previous;
        Dedicated* next;
        size_t units;
        uint64_t* data() noexcept { return reinterpret_cast<uint64_t*>(this + 1); }
    };

    static Pool* newPool(Pool* previous);
    static void releasePool(Pool* pool) noexcept;
    void growTable(size_t classes);
    void push(uint64_t* block, size_t units);
    uint32_t* allocateDedicated(size_t units);
    void releaseDedicated(uint64_t* block);
    void releaseAllDedicated() noexcept;

    FreeBlock** freeLists;
    size_t classCount;
    Pool* newest;
    uint64_t* bump;
    uint64_t* poolEnd;
    Dedicated* dedicated = nullptr;
    size_t dedicatedUnits = 0;
};

} // namespace base
