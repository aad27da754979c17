// IntrusiveHashTable: a chained hash table of caller-owned elements, indexed
// by the top bits of their 32-bit hash.
//
// An element's record starts with an IntrusiveHashNode (next pointer, then
// the hash the caller stored). With 2^k buckets an element with hash h lives
// in bucket h >> (32 - k). Inserting links in front of the bucket's chain;
// once the table holds more than twice as many elements as buckets it
// doubles, splitting each chain by the next hash bit (bucket i becomes 2i and
// 2i + 1). The table never allocates, frees or hashes elements.
//
// Bucket counts run from 2^1 to 2^31; at 2^31 the table stops growing and
// only its chains lengthen.
//
// FilteredHashTable (below) keeps the same chains with a hash filter in
// every bucket word, for an owner whose lookups mostly end at a clear bit.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/page_memory.h"

struct IntrusiveHashNode {
    IntrusiveHashNode* next;
    uint32_t hash;
};

struct IntrusiveHashTable {
    using Element = IntrusiveHashNode;

    static constexpr unsigned defaultBits = 12;
    static constexpr unsigned minBits = 1;
    static constexpr unsigned maxBits = 31;

    Element** buckets = nullptr;
    uint64_t bucketCount = 0;
    uint64_t threshold = 0; // 2 * bucketCount: the table grows when count exceeds it
    uint32_t shift = 32; // 32 - k
    uint64_t count = 0;
    base::TableBlock bucketBlock; // the memory behind buckets

    // The table starts as initDefault() leaves it and frees its buckets on destruction.
    IntrusiveHashTable() { initDefault(); }
    explicit IntrusiveHashTable(unsigned bits) { initWithBits(bits); }
    ~IntrusiveHashTable() { freeBuckets(); }

    IntrusiveHashTable(const IntrusiveHashTable&) = delete;
    IntrusiveHashTable& operator=(const IntrusiveHashTable&) = delete;

    // 4096 empty buckets, threshold 8192, shift 20.
    void initDefault() { initWithBits(defaultBits); }
    // 2^k empty buckets, 1 <= k <= 31. Any earlier bucket array is released
    // (its elements are untouched).
    void initWithBits(unsigned k);
    // Deletes the bucket array; the elements are untouched.
    void freeBuckets() noexcept;
    // Empties every bucket; the elements are untouched.
    void clear() noexcept;

    size_t bucketOf(uint32_t h) const noexcept { return h >> shift; }

    void insert(Element* e);
    // Links e in front of its bucket's chain without growing the table, for
    // an owner that keeps its own growth schedule.
    void insertFront(Element* e) noexcept
    {
        Element*& head = buckets[bucketOf(e->hash)];
        e->next = head;
        head = e;
        ++count;
    }
    // Unlinks an element that is in the table, clears its next pointer and
    // returns the element that followed it.
    Element* remove(Element* e) noexcept;
    // Unlinks the element *link (link is a bucket slot or the next field of
    // an element in the table), clears its next pointer and returns it;
    // *link then holds the element that followed it.
    Element* unlink(Element** link) noexcept
    {
        Element* e = *link;
        *link = e->next;
        e->next = nullptr;
        --count;
        return e;
    }
    // Detaches and returns the chain of one bucket.
    Element* takeBucket(size_t index) noexcept;
    // Doubles the bucket array (nothing at 2^31 buckets). On allocation
    // failure the table is unchanged.
    void grow()
    {
        grow([](uint64_t, Element*) {});
    }
    // As grow, and calls onChain(index, head) for each chain of the new
    // array once it is complete, in index order (also for an empty chain,
    // with null): both halves of an old chain are made before the next old
    // chain is split.
    template <typename OnChain>
    void grow(OnChain onChain);

    // Visits every element once, bucket by bucket. The element just handed
    // out may be removed from the table before the next call; elements removed
    // elsewhere are not visited.
    struct Iterator {
        const IntrusiveHashTable* table = nullptr;
        size_t nextBucket = 0;
        size_t bucketCount = 0;
        Element* current = nullptr;
        Element* bucketHead = nullptr;

        void begin(const IntrusiveHashTable& t) noexcept;
        // False when exhausted; otherwise hands out the current element and advances.
        bool next(Element*& out) noexcept;

    private:
        void findBucket() noexcept;
    };
};

template <typename OnChain>
void IntrusiveHashTable::grow(OnChain onChain)
{
    // Keeping shift >= 1 keeps every bucket index below 2^31 and the shift defined.
    if (shift <= 32 - maxBits)
        return;
    const uint64_t n = 2 * bucketCount;
    base::TableBlock freshBlock(n * sizeof(Element*));
    Element** fresh = freshBlock.as<Element*>();
    const uint32_t newShift = shift - 1;
    for (uint64_t i = 0; i < bucketCount; ++i) {
        for (Element* e = buckets[i]; e != nullptr;) {
            Element* next = e->next;
            Element*& head = fresh[2 * i + ((e->hash >> newShift) & 1u)];
            e->next = head;
            head = e;
            e = next;
        }
        onChain(2 * i, fresh[2 * i]);
        onChain(2 * i + 1, fresh[2 * i + 1]);
    }
    bucketBlock = std::move(freshBlock);
    buckets = fresh;
    bucketCount = n;
    threshold = 2 * n;
    shift = newShift;
}

// FilteredHashTable: chains of the same nodes, with a filter in every bucket
// word beside the head pointer, for an owner that keeps its own growth
// schedule (it never grows by itself).
//
// A bucket is one 64-bit word: the head's address in the low 48 bits, and in
// the top 16 bits a filter with bit h mod 16 set for the hash h of every node
// in the chain. Bits of nodes removed since stay set until the chain empties
// (the word is then 0) or the table doubles (each new chain's bits are made
// from its nodes). A lookup whose bit is clear knows that no node of its hash
// is in the chain without reading one, and the filter comes in the same
// cache line and page as the head. Node addresses must fit in 48 bits, as
// user-space addresses do on x86-64 and AArch64 under 4-level page tables.
//
// The split on doubling is IntrusiveHashTable's: bucket i becomes 2i and
// 2i + 1 by the next hash bit, each chain walked from its head and its nodes
// pushed in front of their new chains (which reverses their order).
struct FilteredHashTable {
    using Element = IntrusiveHashNode;

    static constexpr unsigned defaultBits = IntrusiveHashTable::defaultBits;
    static constexpr unsigned maxBits = IntrusiveHashTable::maxBits;
    static constexpr unsigned filterShift = 48;
    static constexpr uint64_t pointerMask = (uint64_t{1} << filterShift) - 1;

    uint64_t* words = nullptr;
    uint64_t bucketCount = 0;
    uint32_t shift = 32; // 32 - k
    uint64_t count = 0;
    base::TableBlock block; // the memory behind words

    // 2^defaultBits empty buckets.
    FilteredHashTable() { initWithBits(defaultBits); }
    FilteredHashTable(const FilteredHashTable&) = delete;
    FilteredHashTable& operator=(const FilteredHashTable&) = delete;

    // 2^k empty buckets, 1 <= k <= 31; earlier nodes are untouched.
    void initWithBits(unsigned k);

    size_t bucketOf(uint32_t h) const noexcept { return h >> shift; }
    // The filter bit of hash h, in its place in a bucket word.
    static uint64_t filterBit(uint32_t h) noexcept { return uint64_t{1} << (filterShift + (h & 15u)); }
    Element* head(uint64_t b) const noexcept { return reinterpret_cast<Element*>(words[b] & pointerMask); }
    // Whether bucket b's chain may hold a node of hash h (false: it holds none).
    bool mayHold(uint64_t b, uint32_t h) const noexcept { return (words[b] & filterBit(h)) != 0; }
    // The address of bucket b's word, for prefetching.
    const uint64_t* word(uint64_t b) const noexcept { return &words[b]; }

    // Links e in front of its bucket's chain.
    void insertFront(Element* e) noexcept
    {
        const auto address = reinterpret_cast<uintptr_t>(e);
        assert((address & ~pointerMask) == 0 && "a node address above 48 bits");
        uint64_t& w = words[bucketOf(e->hash)];
        e->next = reinterpret_cast<Element*>(w & pointerMask);
        w = (w & ~pointerMask) | filterBit(e->hash) | address;
        ++count;
    }
    // Unlinks the node after prev in bucket b's chain (its head when prev is
    // null), clears its next pointer and returns it.
    Element* unlinkAfter(uint64_t b, Element* prev) noexcept
    {
        Element* e = prev != nullptr ? prev->next : head(b);
        if (prev != nullptr)
            prev->next = e->next;
        else
            setHead(b, e->next);
        e->next = nullptr;
        --count;
        return e;
    }
    // Unlinks a node that is in the table and clears its next pointer.
    void remove(Element* e) noexcept;
    // Replaces bucket b's filter by the filter bits (filterBit) of at least
    // every node in its chain.
    void setFilter(uint64_t b, uint64_t filter) noexcept
    {
        assert((filter & pointerMask) == 0);
        words[b] = (words[b] & pointerMask) | filter;
    }
    // Detaches and returns the chain of one bucket.
    Element* takeBucket(uint64_t b) noexcept;
    // Doubles the bucket array (nothing at 2^31 buckets) and calls
    // onChain(index, head) for each chain of the new array once it is
    // complete, in index order (also for an empty chain, with null). On
    // allocation failure the table is unchanged (std::bad_alloc).
    template <typename OnChain>
    void grow(OnChain onChain);

private:
    void setHead(uint64_t b, Element* e) noexcept
    {
        words[b] = e == nullptr ? 0 : (words[b] & ~pointerMask) | reinterpret_cast<uintptr_t>(e);
    }
};

template <typename OnChain>
void FilteredHashTable::grow(OnChain onChain)
{
    if (shift <= 32 - maxBits)
        return;
    const uint64_t n = 2 * bucketCount;
    base::TableBlock freshBlock(n * sizeof(uint64_t));
    uint64_t* fresh = freshBlock.as<uint64_t>();
    const uint32_t newShift = shift - 1;
    // Every node is read once, and most chains hold one or two: the heads
    // of later chains load prefetchDistance buckets ahead, their second
    // nodes half that far ahead.
    constexpr uint64_t prefetchDistance = 16;
    for (uint64_t i = 0; i < bucketCount; ++i) {
        if (i + prefetchDistance < bucketCount) {
            if (const Element* h = head(i + prefetchDistance); h != nullptr)
                __builtin_prefetch(h);
        }
        if (i + prefetchDistance / 2 < bucketCount) {
            if (const Element* h = head(i + prefetchDistance / 2); h != nullptr && h->next != nullptr)
                __builtin_prefetch(h->next);
        }
        for (Element* e = head(i); e != nullptr;) {
            Element* next = e->next;
            uint64_t& w = fresh[2 * i + ((e->hash >> newShift) & 1u)];
            e->next = reinterpret_cast<Element*>(w & pointerMask);
            w = (w & ~pointerMask) | filterBit(e->hash) | reinterpret_cast<uintptr_t>(e);
            e = next;
        }
        onChain(2 * i, reinterpret_cast<Element*>(fresh[2 * i] & pointerMask));
        onChain(2 * i + 1, reinterpret_cast<Element*>(fresh[2 * i + 1] & pointerMask));
    }
    block = std::move(freshBlock);
    words = fresh;
    bucketCount = n;
    shift = newShift;
}
