// storage::PartTable: the slot lists of the colored state set (storage/css.h),
// one per discrete part, each slot a zone signature and the entry it belongs
// to.
//
// A part is found by its key (the entry's location and integer handles) in
// an open-addressing table with linear probing, which doubles when it is
// half full and closes the gap of a removed part by moving the parts after
// it (no tombstones). A part's slots lie in one block, in the order they
// were added; a removed slot becomes a hole (a null entry) that a later add
// closes by moving the slots after it down, once the holes are more than
// half of the slots, so that the order of the remaining slots is kept.
// Blocks come in sizes of 2^k slots and go back to free lists of their size,
// which the table keeps until it goes: once a search has warmed them, a
// second search of the same shape takes nothing from the heap.
//
// The place of a slot in its block is written back to its entry through the
// callback given to add and compact (the entry keeps it, so that a removal
// does not search).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CSSEntry;

namespace storage {

struct ZoneSignature {
    uint64_t bits[2];
};

struct PartSlot {
    ZoneSignature signature;
    CSSEntry* entry; // null: a hole
};

struct Part {
    uint64_t key = 0;
    PartSlot* slots = nullptr;
    uint32_t size = 0; // slots in use, holes included
    uint32_t live = 0; // slots that are not holes
    uint8_t sizeClass = 0; // the block holds 2^sizeClass slots
    bool used = false;
};

class PartTable {
public:
    // Tells an entry its new place.
    using Placed = void (*)(CSSEntry* entry, size_t place);

    PartTable() = default;
    ~PartTable();
    PartTable(const PartTable&) = delete;
    PartTable& operator=(const PartTable&) = delete;

    // The part of the key, or null.
    Part* find(uint64_t key) noexcept;
    // Appends a slot to the key's part (made when there is none); the
    // entry learns its place. Throws std::bad_alloc with nothing changed.
    void add(uint64_t key, const ZoneSignature& signature, CSSEntry* entry, Placed placed);
    // Makes the slot at place a hole; the part goes when no slot is left,
    // unless it is the part kept (a caller walking it removes it afterwards
    // with dropIfEmpty).
    void remove(Part& part, size_t place, const Part* kept = nullptr) noexcept;
    // Removes the part if it has no slot left.
    void dropIfEmpty(Part& part) noexcept;

    // Parts with a slot, the slots of the largest, and all slots.
    uint64_t partCount() const noexcept { return count; }
    template <typename Visit>
    void forEach(Visit visit) const
    {
        for (const Part& p : table)
            if (p.used)
                visit(p);
    }

private:
    static constexpr uint32_t minClass = 2;
    static constexpr uint32_t classCount = 33;

    size_t bucketOf(uint64_t key) const noexcept;
    void grow();
    PartSlot* takeBlock(uint32_t sizeClass);
    void giveBlock(PartSlot* block, uint32_t sizeClass) noexcept;
    // Closes the holes of the part, keeping the order of its slots.
    static void compact(Part& part, Placed placed) noexcept;

    std::vector<Part> table;
    uint64_t count = 0;
    uint32_t shift = 64;
    PartSlot* freeBlocks[classCount] = {};
};

} // namespace storage
