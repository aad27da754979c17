/*
 * Hands out blocks of 8-byte units from large pools, reusing released blocks by exact size. A
 * request tries its free list first, then the space between bump and poolEnd in the newest pool,
 * then a new pool; one larger than a pool goes to a separate linked list of dedicated blocks.
 * Pools form a chain from newest to oldest, and only the newest is cut from. Since blocks carry no
 * size, allocate and deallocate must derive the same class from the same word count to take
 * matching paths.
 */
#include "base/data_allocator.h"

#include "base/debug_print.h"
#include "base/file_stream_buffer.h"

#include <cassert>
#include <cstdint>
#include <new>
#include <ostream>

namespace base {

namespace {

uint32_t* heapAllocate(size_t words, void*) { return new uint32_t[words]; }
void heapRelease(uint32_t* block, size_t, void*) { delete[] block; }

void printBytesLine(std::ostream& os, const char* label, uint64_t bytes)
{
    os << label << ": " << bytes << 'B';
    // Up to 1024 bytes the plain count is enough; 2048 prints as 2048B, a tab and = 2.0kB.
    if (bytes > 1024) {
        os << "\t= ";
        printMemorySize(bytes, os);
    }
    os << '\n';
}

} // namespace

const allocator_t defaultAllocator = {nullptr, &heapAllocate, &heapRelease};

DataAllocator::Pool* DataAllocator::newPool(Pool* previous)
{
    // The units follow the header directly, so its size must be a multiple of 8 to keep them
    // aligned.
    static_assert(sizeof(Pool) % unitBytes == 0);
    // Small pages only (see the header).
    const PageSpan pages = allocatePages(sizeof(Pool) + poolBytes, SIZE_MAX);
    auto* pool = static_cast<Pool*>(pages.data);
    pool->previous = previous;
    pool->pages = pages;
    return pool;
}

void DataAllocator::releasePool(Pool* pool) noexcept
{
    // The span is copied out first because the pool record lies inside the pages being released.
    const PageSpan pages = pool->pages;
    releasePages(pages);
}

DataAllocator::DataAllocator() : freeLists(new FreeBlock*[initialClasses]()), classCount(initialClasses)
{
    try {
        newest = newPool(nullptr);
    } catch (...) {
        // The destructor does not run when a constructor throws, so the table must be freed here.
        delete[] freeLists;
        throw;
    }
    bump = newest->units();
    poolEnd = bump + poolUnits;
}

DataAllocator::~DataAllocator()
{
    releaseAllDedicated();
    for (Pool* pool = newest; pool != nullptr;) {
        Pool* previous = pool->previous;
        releasePool(pool);
        pool = previous;
    }
    delete[] freeLists;
}

void DataAllocator::growTable(size_t classes)
{
    // The new table is allocated before the old one is touched, so a throw leaves the lists
    // intact. The added classes start out null.
    auto** table = new FreeBlock*[classes]();
    for (size_t i = 0; i < classCount; ++i)
        table[i] = freeLists[i];
    delete[] freeLists;
    freeLists = table;
    classCount = classes;
}

void DataAllocator::push(uint64_t* block, size_t units)
{
    // Classes index the table directly: with 145 classes, a block of 145 units grows it to 153.
    // This can throw, and so can deallocate through it.
    if (units >= classCount)
        growTable(units + 8);
    // The link is stored in the released block itself, overwriting its first bytes, so a free list
    // needs no memory of its own.
    auto* free = reinterpret_cast<FreeBlock*>(block);
    free->next = freeLists[units];
    freeLists[units] = free;
}

uint32_t* DataAllocator::allocate(size_t words)
{
    if (words == 0)
        return nullptr;
    // An odd count rounds up: 5 words take 3 units. Only the list of exactly that class is tried,
    // and larger free blocks are not split.
    const size_t units = sizeClass(words);
    if (units < classCount && freeLists[units] != nullptr) {
        FreeBlock* block = freeLists[units];
        freeLists[units] = block->next;
        return reinterpret_cast<uint32_t*>(block);
    }
    if (units > poolUnits)
        return allocateDedicated(units);
    if (units <= static_cast<size_t>(poolEnd - bump)) {
        uint64_t* block = bump;
        bump += units;
        return reinterpret_cast<uint32_t*>(block);
    }
    // The newest pool cannot hold the request: file its rest under its own
    // size and start a new pool.
    Pool* pool = newPool(newest);
    const auto rest = static_cast<size_t>(poolEnd - bump);
    if (rest > 0) {
        // Filing the rest may have to grow the table. If that throws, the new pool is dropped
        // while newest, bump and poolEnd still describe the old one, so the allocator is
        // unchanged.
        try {
            push(bump, rest);
        } catch (...) {
            releasePool(pool);
            throw;
        }
    }
    newest = pool;
    uint64_t* block = pool->units();
    // Requests above poolUnits have already left, so this one fits in the empty pool.
    bump = block + units;
    poolEnd = block + poolUnits;
    return reinterpret_cast<uint32_t*>(block);
}

void DataAllocator::deallocate(uint32_t* block, size_t words)
{
    if (words == 0)
        return;
    assert(block != nullptr);
    const size_t units = sizeClass(words);
    auto* start = reinterpret_cast<uint64_t*>(block);
    if (units > poolUnits) {
        releaseDedicated(start);
        return;
    }
    // The last block cut is returned by moving bump back. If A and then B were cut, releasing B
    // and then A rewinds both; releasing A first files it on its list, where it stays even after B
    // is rewound. Neighbouring free blocks are not merged.
    if (start + units == bump) {
        bump = start;
        return;
    }
    push(start, units);
}

uint32_t* DataAllocator::allocateCallback(size_t words, void* allocator)
{
    return static_cast<DataAllocator*>(allocator)->allocate(words);
}

void DataAllocator::deallocateCallback(uint32_t* block, size_t words, void* allocator)
{
    static_cast<DataAllocator*>(allocator)->deallocate(block, words);
}

uint32_t* DataAllocator::allocateDedicated(size_t units)
{
    // Checked by division, since the product for the size could wrap round to a small allocation.
    if (units > (SIZE_MAX - sizeof(Dedicated)) / unitBytes)
        throw std::bad_alloc();
    auto* d = static_cast<Dedicated*>(::operator new(sizeof(Dedicated) + units * unitBytes));
    d->previous = nullptr;
    d->next = dedicated;
    d->units = units;
    if (dedicated != nullptr)
        dedicated->previous = d;
    dedicated = d;
    dedicatedUnits += units;
    return reinterpret_cast<uint32_t*>(d->data());
}

void DataAllocator::releaseDedicated(uint64_t* block)
{
    // The list record sits directly before the data, so unlinking takes no search.
    auto* d = reinterpret_cast<Dedicated*>(block) - 1;
    if (d->previous != nullptr)
        d->previous->next = d->next;
    else
        dedicated = d->next;
    if (d->next != nullptr)
        d->next->previous = d->previous;
    dedicatedUnits -= d->units;
    ::operator delete(d);
}

void DataAllocator::releaseAllDedicated() noexcept
{
    for (Dedicated* d = dedicated; d != nullptr;) {
        Dedicated* next = d->next;
        ::operator delete(d);
        d = next;
    }
    dedicated = nullptr;
    dedicatedUnits = 0;
}

void DataAllocator::reset()
{
    releaseAllDedicated();
    for (Pool* pool = newest->previous; pool != nullptr;) {
        Pool* previous = pool->previous;
        releasePool(pool);
        pool = previous;
    }
    newest->previous = nullptr;
    bump = newest->units();
    poolEnd = bump + poolUnits;
    // The lists may point into pools just released or into the rewound one, so they must be
    // emptied before the next allocate.
    for (size_t i = 0; i < classCount; ++i)
        freeLists[i] = nullptr;
}

size_t DataAllocator::poolCount() const noexcept
{
    size_t n = 0;
    for (const Pool* pool = newest; pool != nullptr; pool = pool->previous)
        ++n;
    return n;
}

bool DataAllocator::isAllocated(const uint32_t* block, size_t sizeClass) const
{
    const auto* start = reinterpret_cast<const uint64_t*>(block);
    bool used = false;
    for (Pool* pool = newest; pool != nullptr && !used; pool = pool->previous) {
        const uint64_t* first = pool->units();
        // Older pools count as used to their end, including a filed rest, which only the free list
        // check below can exclude. In the newest pool, units from bump onwards are unused.
        const uint64_t* end = pool == newest ? bump : first + poolUnits;
        used = first <= start && start < end;
    }
    // A dedicated block matches only by its start, while a pool accepts an address anywhere in its
    // used part.
    for (Dedicated* d = dedicated; d != nullptr && !used; d = d->next)
        used = d->data() == start;
    if (!used)
        return false;
    if (sizeClass >= classCount)
        return true;
    for (const FreeBlock* f = freeLists[sizeClass]; f != nullptr; f = f->next)
        if (reinterpret_cast<const uint64_t*>(f) == start)
            return false;
    return true;
}

void DataAllocator::printStats(std::ostream& os) const
{
    const uint64_t pools = poolCount();
    uint64_t freeUnits = 0;
    for (size_t i = 0; i < classCount; ++i)
        for (const FreeBlock* f = freeLists[i]; f != nullptr; f = f->next)
            freeUnits += i;
    const auto left = static_cast<uint64_t>(poolEnd - bump);
    // With one pool, 10 units cut and a 3-unit block on a free list, this gives 4194304 - 4194294
    // - 3 = 7 units.
    const uint64_t usedUnits = pools * poolUnits - left - freeUnits + dedicatedUnits;

    os << "DataAllocator stats: " << pools << " pools allocated\n";
    // Pool and dedicated headers are not counted in the total.
    printBytesLine(os, "Total memory             ", pools * poolBytes + dedicatedUnits * unitBytes);
    printBytesLine(os, "Memory allocated         ", usedUnits * unitBytes);
    printBytesLine(os, "Available in current pool", left * unitBytes);
    printBytesLine(os, "Deallocated available    ", freeUnits * unitBytes);
    os << "Details of deallocated memory:";
    for (size_t i = 0; i < classCount; ++i) {
        uint64_t units = 0;
        for (const FreeBlock* f = freeLists[i]; f != nullptr; f = f->next)
            units += i;
        if (units > 0) {
            os << " [" << i << "]=";
            printMemorySize(units * unitBytes, os);
        }
    }
    os << '\n';
}

void DataAllocator::printStats(FILE* file) const
{
    io::FileStreamBuffer buffer(file);
    std::ostream os(&buffer);
    printStats(os);
}

} // namespace base
