/*
 * Hands out zero-filled blocks of whole pages, mapped from the system if it agrees and taken from
 * the heap otherwise, and keeps process-wide totals of what is live. allocatePages settles the
 * size and the huge-page part, mapPlaced finds a suitable address, and the returned PageSpan
 * records what releasePages needs to undo the same path. System calls go through a replaceable
 * table of function pointers. TableBlock builds on this and chooses heap or pages by size.
 */
#include "base/page_memory.h"

#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define KAVREL_HAVE_MMAN 1
#endif

namespace base {

namespace {

constexpr size_t heapAlignment = 64;

#ifdef KAVREL_HAVE_MMAN
void* systemMap(size_t bytes)
{
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap signals failure with MAP_FAILED, which is not null, while allocatePages tests for null
    // before it falls back to the heap.
    return p == MAP_FAILED ? nullptr : p;
}

void systemUnmap(void* start, size_t bytes) { ::munmap(start, bytes); }

bool systemAdviseHuge(void* start, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    return ::madvise(start, bytes, MADV_HUGEPAGE) == 0;
#else
    (void)start;
    (void)bytes;
    return false;
#endif
}
#else
void* systemMap(size_t) { return nullptr; }
void systemUnmap(void*, size_t) {}
bool systemAdviseHuge(void*, size_t) { return false; }
#endif

const PageSystem realSystem = {&systemMap, &systemUnmap, &systemAdviseHuge};
std::atomic<const PageSystem*> currentSystem{&realSystem};

std::atomic<uint64_t> liveBlocks{0};
std::atomic<uint64_t> liveMapped{0};
std::atomic<uint64_t> liveHeap{0};
std::atomic<uint64_t> liveAdvised{0};

constexpr size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

constexpr size_t unplaced = SIZE_MAX;

// A mapping of size bytes; unless from is unplaced, placed so that offset
// from (a page multiple below size) falls on a huge-page boundary: mapped with
// room to spare, the excess unmapped.
void* mapPlaced(const PageSystem& sys, size_t size, size_t from)
{
    if (from == unplaced)
        return sys.map(size);
    // Mappings start on a small page, so the shift needed is at most 2 MiB less 4 kB. With from
    // 0x1000 and an address ending in 0x003000, head is 0x1FC000 and tail 0x3000, together the
    // 0x1FF000 spare bytes.
    const size_t over = size + hugePageBytes - smallPageBytes;
    auto* raw = static_cast<unsigned char*>(sys.map(over));
    if (raw == nullptr)
        return nullptr;
    const auto address = reinterpret_cast<uintptr_t>(raw);
    const size_t head = roundUp(address + from, hugePageBytes) - from - address;
    const size_t tail = over - head - size;
    if (head > 0)
        sys.unmap(raw, head);
    if (tail > 0)
        sys.unmap(raw + head + size, tail);
    return raw + head;
}

} // namespace

PageSpan allocatePages(size_t bytes, size_t hugeFrom)
{
    assert(bytes > 0);
    // Keeps the later sums (page rounding, placement room, heap alignment) from wrapping around.
    if (bytes > SIZE_MAX / 2)
        throw std::bad_alloc();
    const size_t size = roundUp(bytes, smallPageBytes);
    const PageSystem& sys = *currentSystem.load(std::memory_order_relaxed);
    // The advised part: whole huge pages from hugeFrom (rounded up to a page) on.
    const size_t from = hugeFrom < size ? roundUp(hugeFrom, smallPageBytes) : size;
    // For 5 MiB with hugeFrom at 512 kB, 4.5 MiB remain and length is 4 MiB; the last 512 kB keep
    // small pages.
    const size_t length = (size - from) / hugePageBytes * hugePageBytes;
    PageSpan span;
    span.bytes = size;
    span.data = mapPlaced(sys, size, length > 0 ? from : unplaced);
    if (span.data != nullptr) {
        span.mapped = true;
        if (length > 0 && sys.adviseHuge(static_cast<unsigned char*>(span.data) + from, length))
            span.hugeAdvised = length;
        liveMapped.fetch_add(size, std::memory_order_relaxed);
        liveAdvised.fetch_add(span.hugeAdvised, std::memory_order_relaxed);
    } else {
        // Aligning moves the start by at most 63 bytes, so the extra 64 leave size usable bytes.
        // free() needs the original pointer, hence heapBlock beside data.
        span.heapBlock = std::calloc(size + heapAlignment, 1);
        if (span.heapBlock == nullptr)
            throw std::bad_alloc();
        span.data = reinterpret_cast<void*>(roundUp(reinterpret_cast<uintptr_t>(span.heapBlock), heapAlignment));
        liveHeap.fetch_add(size, std::memory_order_relaxed);
    }
    liveBlocks.fetch_add(1, std::memory_order_relaxed);
    return span;
}

void releasePages(const PageSpan& span) noexcept
{
    if (span.data == nullptr)
        return;
    if (span.mapped) {
        currentSystem.load(std::memory_order_relaxed)->unmap(span.data, span.bytes);
        liveMapped.fetch_sub(span.bytes, std::memory_order_relaxed);
        liveAdvised.fetch_sub(span.hugeAdvised, std::memory_order_relaxed);
    } else {
        std::free(span.heapBlock);
        liveHeap.fetch_sub(span.bytes, std::memory_order_relaxed);
    }
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

PageStatistics pageStatistics() noexcept
{
    PageStatistics s;
    // The four loads are separate, so totals read while other threads allocate may not match one
    // another.
    s.blocks = liveBlocks.load(std::memory_order_relaxed);
    s.mappedBytes = liveMapped.load(std::memory_order_relaxed);
    s.heapBytes = liveHeap.load(std::memory_order_relaxed);
    s.hugeAdvisedBytes = liveAdvised.load(std::memory_order_relaxed);
    return s;
}

const PageSystem* setPageSystem(const PageSystem* system) noexcept
{
    // The pointer itself is stored, so the table must outlive its use here.
    return currentSystem.exchange(system != nullptr ? system : &realSystem);
}

const PageSystem& realPageSystem() noexcept { return realSystem; }

TableBlock::TableBlock(size_t bytes) : length(bytes)
{
    assert(bytes > 0);
    if (bytes >= pageTableBytes) {
        // heap stays null, which makes data() answer with the pages. Tables from 1 MiB up to just
        // under 2 MiB are mapped but get no huge-page advice.
        pages = PageBlock(bytes, 0);
        return;
    }
    heap = std::calloc(bytes, 1);
    if (heap == nullptr)
        throw std::bad_alloc();
}

void TableBlock::releaseHeap() noexcept
{
    std::free(heap);
    // Null makes a second call harmless and lets data() fall through to pages.
    heap = nullptr;
}

} // namespace base
