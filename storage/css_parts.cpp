#include "storage/css_parts.h"

#include <cassert>
#include <cstring>
#include <new>

namespace storage {

namespace {

constexpr size_t initialBuckets = 1024;

} // namespace

PartTable::~PartTable()
{
    for (Part& p : table)
        if (p.used)
            giveBlock(p.slots, p.sizeClass);
    for (PartSlot*& head : freeBlocks) {
        while (head != nullptr) {
            PartSlot* next;
            std::memcpy(&next, static_cast<void*>(head), sizeof next);
            ::operator delete(static_cast<void*>(head));
            head = next;
        }
    }
}

size_t PartTable::bucketOf(uint64_t key) const noexcept
{
    return static_cast<size_t>((key * 0x9e3779b97f4a7c15ull) >> shift);
}

Part* PartTable::find(uint64_t key) noexcept
{
    if (table.empty())
        return nullptr;
    const size_t mask = table.size() - 1;
    for (size_t b = bucketOf(key);; b = (b + 1) & mask) {
        Part& p = table[b];
        if (!p.used)
            return nullptr;
        if (p.key == key)
            return &p;
    }
}

void PartTable::grow()
{
    const size_t n = table.empty() ? initialBuckets : 2 * table.size();
    std::vector<Part> fresh(n);
    unsigned bits = 0;
    while ((size_t{1} << bits) < n)
        ++bits;
    const uint32_t freshShift = 64 - bits;
    for (const Part& p : table) {
        if (!p.used)
            continue;
        size_t b = static_cast<size_t>((p.key * 0x9e3779b97f4a7c15ull) >> freshShift);
        while (fresh[b].used)
            b = (b + 1) & (n - 1);
        fresh[b] = p;
    }
    table.swap(fresh);
    shift = freshShift;
}

PartSlot* PartTable::takeBlock(uint32_t sizeClass)
{
    assert(sizeClass < classCount);
    PartSlot*& head = freeBlocks[sizeClass];
    if (head != nullptr) {
        PartSlot* block = head;
        std::memcpy(&head, static_cast<void*>(block), sizeof head);
        return block;
    }
    return static_cast<PartSlot*>(::operator new((size_t{1} << sizeClass) * sizeof(PartSlot)));
}

void PartTable::giveBlock(PartSlot* block, uint32_t sizeClass) noexcept
{
    if (block == nullptr)
        return;
    PartSlot*& head = freeBlocks[sizeClass];
    std::memcpy(static_cast<void*>(block), &head, sizeof head);
    head = block;
}

void PartTable::compact(Part& part, Placed placed) noexcept
{
    uint32_t to = 0;
    for (uint32_t from = 0; from < part.size; ++from) {
        if (part.slots[from].entry == nullptr)
            continue;
        if (to != from) {
            part.slots[to] = part.slots[from];
            placed(part.slots[to].entry, to);
        }
        ++to;
    }
    part.size = to;
}

void PartTable::add(uint64_t key, const ZoneSignature& signature, CSSEntry* entry, Placed placed)
{
    Part* p = find(key);
    if (p == nullptr) {
        if (2 * (count + 1) > table.size())
            grow();
        PartSlot* block = takeBlock(minClass);
        const size_t mask = table.size() - 1;
        size_t b = bucketOf(key);
        while (table[b].used)
            b = (b + 1) & mask;
        p = &table[b];
        *p = Part{key, block, 0, 0, static_cast<uint8_t>(minClass), true};
        ++count;
    }
    Part& part = *p;
    const uint32_t capacity = uint32_t{1} << part.sizeClass;
    if (part.size == capacity && 2 * part.live <= part.size) {
        compact(part, placed);
    } else if (part.size == capacity) {
        const uint32_t wider = part.sizeClass + 1u;
        PartSlot* block = takeBlock(wider);
        PartSlot* old = part.slots;
        part.slots = block;
        part.size = 0;
        for (uint32_t k = 0; k < capacity; ++k) {
            if (old[k].entry == nullptr)
                continue;
            block[part.size] = old[k];
            placed(block[part.size].entry, part.size);
            ++part.size;
        }
        giveBlock(old, part.sizeClass);
        part.sizeClass = static_cast<uint8_t>(wider);
    }
    part.slots[part.size] = PartSlot{signature, entry};
    placed(entry, part.size);
    ++part.size;
    ++part.live;
}

void PartTable::remove(Part& part, size_t place, const Part* kept) noexcept
{
    assert(place < part.size && part.slots[place].entry != nullptr);
    part.slots[place].entry = nullptr;
    --part.live;
    // Trailing holes go at once: a part filled and emptied from its end
    // has none.
    while (part.size > 0 && part.slots[part.size - 1].entry == nullptr)
        --part.size;
    if (part.live == 0 && &part != kept)
        dropIfEmpty(part);
}

void PartTable::dropIfEmpty(Part& part) noexcept
{
    if (part.live != 0)
        return;
    giveBlock(part.slots, part.sizeClass);
    part = Part{};
    --count;
    // Close the gap: every later part of the probe run that may not stay
    // behind the gap moves into it.
    const size_t mask = table.size() - 1;
    size_t gap = static_cast<size_t>(&part - table.data());
    for (size_t b = (gap + 1) & mask; table[b].used; b = (b + 1) & mask) {
        const size_t home = bucketOf(table[b].key);
        // Whether home lies cyclically in (gap, b]: then the part stays.
        const bool stays = gap < b ? (home > gap && home <= b) : (home > gap || home <= b);
        if (stays)
            continue;
        table[gap] = table[b];
        table[b] = Part{};
        gap = b;
    }
}

} // namespace storage
