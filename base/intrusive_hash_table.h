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
#pragma once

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
