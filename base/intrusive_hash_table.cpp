/*
 * Keeps caller-owned nodes in singly linked chains chosen by the top bits of their stored hash.
 * initWithBits sets the bucket array, shift and count together; inserting, removing and taking
 * chains then adjust count along with the links. The filtered table packs head and filter into one
 * word, so its code reaches a chain through head(b) rather than through a pointer slot.
 */
#include "base/intrusive_hash_table.h"

#include <algorithm>
#include <cassert>
#include <utility>

void IntrusiveHashTable::initWithBits(unsigned k)
{
    assert(k >= minBits && k <= maxBits);
    // Holds the range when asserts are compiled out: k = 0 would give shift 32, which is undefined
    // on a 32-bit hash.
    k = std::clamp(k, minBits, maxBits);
    const uint64_t n = uint64_t{1} << k;
    bucketBlock = base::TableBlock(n * sizeof(Element*));
    buckets = bucketBlock.as<Element*>();
    bucketCount = n;
    threshold = 2 * n;
    shift = 32 - k;
    count = 0;
}

// shift keeps its old value and buckets is null, so initWithBits must run before the next insert.
void IntrusiveHashTable::freeBuckets() noexcept
{
    bucketBlock = base::TableBlock();
    buckets = nullptr;
    bucketCount = 0;
    threshold = 0;
    count = 0;
}

void IntrusiveHashTable::clear() noexcept
{
    std::fill(buckets, buckets + bucketCount, nullptr);
    count = 0;
}

void IntrusiveHashTable::insert(Element* e)
{
    Element*& head = buckets[bucketOf(e->hash)];
    e->next = head;
    head = e;
    ++count;
    // Checked after linking: with 4096 buckets, the 8193rd element triggers the doubling.
    if (count > threshold)
        grow();
}

IntrusiveHashTable::Element* IntrusiveHashTable::remove(Element* e) noexcept
{
    // link addresses either the bucket slot or a node's next field, so unlinking the head needs no
    // special case.
    Element** link = &buckets[bucketOf(e->hash)];
    while (*link != e) {
        assert(*link != nullptr && "removing an element that is not in the table");
        if (*link == nullptr)
            return nullptr;
        link = &(*link)->next;
    }
    Element* next = e->next;
    *link = next;
    e->next = nullptr;
    --count;
    return next;
}

IntrusiveHashTable::Element* IntrusiveHashTable::takeBucket(size_t index) noexcept
{
    assert(index < bucketCount);
    Element* chain = buckets[index];
    buckets[index] = nullptr;
    // The chain's length is stored nowhere, so it is walked to correct count; the nodes stay
    // linked for the caller.
    for (Element* e = chain; e != nullptr; e = e->next)
        --count;
    return chain;
}

void IntrusiveHashTable::Iterator::begin(const IntrusiveHashTable& t) noexcept
{
    table = &t;
    nextBucket = 0;
    bucketCount = t.bucketCount;
    current = nullptr;
    bucketHead = nullptr;
    findBucket();
}

void IntrusiveHashTable::Iterator::findBucket() noexcept
{
    while (nextBucket < bucketCount) {
        Element* head = table->buckets[nextBucket++];
        if (head != nullptr) {
            current = bucketHead = head;
            return;
        }
    }
    current = nullptr;
}

bool IntrusiveHashTable::Iterator::next(Element*& out) noexcept
{
    if (current == nullptr)
        return false;
    out = current;
    // Advancing before the return lets the caller unlink out, which clears its next pointer,
    // without losing the iterator's place.
    current = current->next;
    if (current == nullptr)
        findBucket();
    return true;
}

void FilteredHashTable::initWithBits(unsigned k)
{
    assert(k >= IntrusiveHashTable::minBits && k <= maxBits);
    k = std::clamp(k, IntrusiveHashTable::minBits, maxBits);
    const uint64_t n = uint64_t{1} << k;
    block = base::TableBlock(n * sizeof(uint64_t));
    words = block.as<uint64_t>();
    bucketCount = n;
    shift = 32 - k;
    count = 0;
}

void FilteredHashTable::remove(Element* e) noexcept
{
    const uint64_t b = bucketOf(e->hash);
    Element* prev = nullptr;
    for (Element* n = head(b); n != e; n = n->next) {
        assert(n != nullptr && "removing an element that is not in the table");
        if (n == nullptr)
            return;
        prev = n;
    }
    // prev is still null when e is the head, which unlinkAfter takes as removing the head.
    unlinkAfter(b, prev);
}

FilteredHashTable::Element* FilteredHashTable::takeBucket(uint64_t b) noexcept
{
    assert(b < bucketCount);
    Element* chain = head(b);
    // Zero clears the filter bits along with the head.
    words[b] = 0;
    for (Element* e = chain; e != nullptr; e = e->next)
        --count;
    return chain;
}
