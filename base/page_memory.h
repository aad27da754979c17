// base page memory: large blocks of whole pages taken straight from the
// system, for the pools that hold the stored states of a search.
//
// A page block is anonymous mapped memory. It reads as zeros, costs nothing
// until a page is first written, and goes back to the system as soon as it
// is released, so a long session that runs many searches keeps none of their
// memory. Blocks are 4 kB-page multiples.
//
// First touch is what large pools pay for: on a 4 kB page every new page is
// a fault and a clearing of its own. The caller may ask for the part of a
// block from a given offset on to be advised for transparent huge pages: the
// block is then placed so that this part starts on a 2 MiB boundary, and
// where the system has huge pages it takes one fault per 2 MiB. Pools ask
// for it only past the memory a small search uses, so a small search never
// holds a huge page.
//
// Fallbacks: when the system refuses the advice, the block simply keeps
// small pages; when it refuses the mapping, the block comes from the general
// heap, zero-filled (by the heap, which need not touch fresh memory) and
// 64-byte aligned. Both work the same for the caller;
// only the statistics tell them apart. Memory exhaustion throws
// std::bad_alloc.
//
// The live totals below are process-wide and safe to update from several
// threads; a block itself belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace base {

struct PageSpan {
    void* data = nullptr;
    size_t bytes = 0;
    // Whether the span is mapped memory (or else a heap block).
    bool mapped = false;
    // Bytes of the span advised for huge pages and accepted by the system.
    size_t hugeAdvised = 0;
    // The heap allocation behind a heap span (data is it, aligned).
    void* heapBlock = nullptr;
};

// The system calls behind page blocks, replaceable for tests.
struct PageSystem {
    // A private anonymous mapping of bytes (a page multiple), or null when refused.
    void* (*map)(size_t bytes);
    // Unmaps a page-aligned range of a mapping.
    void (*unmap)(void* start, size_t bytes);
    // Advises a 2 MiB-aligned range for huge pages; false when refused.
    bool (*adviseHuge)(void* start, size_t bytes);
};

// Live totals of page memory, over the whole process.
struct PageStatistics {
    uint64_t blocks = 0;
    uint64_t mappedBytes = 0;
    uint64_t heapBytes = 0;
    uint64_t hugeAdvisedBytes = 0;
};

constexpr size_t smallPageBytes = 4096;
constexpr size_t hugePageBytes = size_t{2} << 20;

// A zero-filled span of at least bytes bytes (bytes > 0), rounded up to whole
// pages. The whole huge pages from hugeFrom (rounded up to a page) on are
// advised, with data + that offset on a 2 MiB boundary; none when they make
// less than one huge page (hugeFrom >= bytes, say).
PageSpan allocatePages(size_t bytes, size_t hugeFrom);
// Gives a span back to the system (or the heap). Nothing for an empty span.
void releasePages(const PageSpan& span) noexcept;

PageStatistics pageStatistics() noexcept;

// Replaces the system calls; null restores the real ones. Returns the
// previous ones. For tests: a span must be released under the system that
// made it.
const PageSystem* setPageSystem(const PageSystem* system) noexcept;
// The real system calls.
const PageSystem& realPageSystem() noexcept;

// A page span owned: released by the destructor.
class PageBlock {
public:
    PageBlock() = default;
    PageBlock(size_t bytes, size_t hugeFrom) : span(allocatePages(bytes, hugeFrom)) {}
    ~PageBlock() { releasePages(span); }

    PageBlock(PageBlock&& other) noexcept : span(other.span) { other.span = {}; }
    PageBlock& operator=(PageBlock&& other) noexcept
    {
        if (this != &other) {
            releasePages(span);
            span = other.span;
            other.span = {};
        }
        return *this;
    }
    PageBlock(const PageBlock&) = delete;
    PageBlock& operator=(const PageBlock&) = delete;

    unsigned char* data() const noexcept { return static_cast<unsigned char*>(span.data); }
    size_t size() const noexcept { return span.bytes; }
    const PageSpan& pages() const noexcept { return span; }

private:
    PageSpan span;
};

// A zero-filled array for a table that may grow large (bucket heads, say):
// below pageTableBytes an ordinary heap allocation, so small tables stay
// small; from there on a page block advised for huge pages from its start,
// which is neither cleared by hand nor spread over small pages.
class TableBlock {
public:
    static constexpr size_t pageTableBytes = size_t{1} << 20;

    TableBlock() = default;
    // bytes > 0. Throws std::bad_alloc.
    explicit TableBlock(size_t bytes);
    ~TableBlock() { releaseHeap(); }

    TableBlock(TableBlock&& other) noexcept : pages(std::move(other.pages)), heap(other.heap), length(other.length)
    {
        other.heap = nullptr;
        other.length = 0;
    }
    TableBlock& operator=(TableBlock&& other) noexcept
    {
        if (this != &other) {
            releaseHeap();
            pages = std::move(other.pages);
            heap = other.heap;
            length = other.length;
            other.heap = nullptr;
            other.length = 0;
        }
        return *this;
    }
    TableBlock(const TableBlock&) = delete;
    TableBlock& operator=(const TableBlock&) = delete;

    void* data() const noexcept { return heap != nullptr ? heap : pages.data(); }
    template <typename T>
    T* as() const noexcept
    {
        return static_cast<T*>(data());
    }
    // The bytes asked for (0 when empty).
    size_t size() const noexcept { return length; }
    // Whether the array is mapped page memory (not the heap, nor the heap
    // fallback of a refused mapping).
    bool paged() const noexcept { return pages.pages().mapped; }

private:
    void releaseHeap() noexcept;

    PageBlock pages;
    void* heap = nullptr;
    size_t length = 0;
};

} // namespace base
