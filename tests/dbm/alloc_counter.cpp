/*
 * Replaces the global operator new and delete so that calls are counted before malloc or
 * aligned_alloc serves them. The throwing forms share two helpers, the nothrow forms count for
 * themselves and return null on failure, and the deletes go through one function. Both totals only
 * grow, so a test takes the difference of two readings.
 */
#include "dbm/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {
uint64_t counter = 0;
uint64_t released = 0;

void* counted(std::size_t n)
{
    // Counted before the attempt, so a call that ends in bad_alloc is included.
    ++counter;
    // A zero size asks for one byte, since malloc(0) may return null and would then be taken for a
    // failure.
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* counted_aligned(std::size_t n, std::align_val_t a)
{
    ++counter;
    const auto alignment = static_cast<std::size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t size = ((n == 0 ? 1 : n) + alignment - 1) / alignment * alignment;
    if (void* p = std::aligned_alloc(alignment, size))
        return p;
    throw std::bad_alloc();
}
// One function serves both kinds of block, because free accepts memory from malloc and from
// aligned_alloc.
void counted_free(void* p) noexcept
{
    if (p != nullptr)
        ++released;
    std::free(p);
}
} // namespace

uint64_t dbm_test::heap_allocations() { return counter; }
uint64_t dbm_test::heap_releases() { return released; }

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    ++counter;
    return std::malloc(n == 0 ? 1 : n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept
{
    ++counter;
    return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void* operator new(std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted_aligned(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
