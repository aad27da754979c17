// storage::HandleTable: a map from a 32-bit hash to the number of the first
// stored vector of that hash, as the discrete-state storage keeps it for its
// location vectors and for its value vectors.
//
// An open-addressed table of 8-byte slots {key, value}, a power of two of
// them, probed linearly from the key's home slot: the low bits of the key
// with its high half folded in, so that keys differing only in high bits
// spread too. A lookup reads the slot itself, no node behind it: with the
// slot's line prefetched, the value is there when the search asks. Value 0
// marks an empty slot, so stored values are never 0 (entry numbers start at
// 1). The table doubles when it would hold more keys than half its slots;
// erasure shifts the following keys of the run back, so no tombstones.
// Lookups and erasures never allocate.
//
// Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/page_memory.h"

namespace storage {

class HandleTable {
public:
    // An empty table with room for keys keys before it first grows.
    explicit HandleTable(size_t keys);

    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    // The value stored under key, or null. The pointer stays valid until the
    // next insertion or erasure.
    uint32_t* find(uint32_t key) noexcept
    {
        for (uint32_t i = home(key);; i = (i + 1) & mask) {
            Slot& s = slots[i];
            if (s.value == 0)
                return nullptr;
            if (s.key == key)
                return &s.value;
        }
    }
    // Starts loading the home slot of key; a hint only.
    void prefetch(uint32_t key) const noexcept { __builtin_prefetch(&slots[home(key)]); }
    // Adds key, which must be absent, with its value (not 0). Throws
    // std::bad_alloc only when the table is full and cannot grow (nothing
    // changes then); a failed growth short of that leaves the table fuller.
    void insert(uint32_t key, uint32_t value);
    // Removes key, which must be present.
    void erase(uint32_t key) noexcept;
    // Removes every key.
    void clear() noexcept;

    size_t size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    size_t slotCount() const noexcept { return size_t{mask} + 1; }
    // The slot array.
    size_t heldBytes() const noexcept { return slotCount() * sizeof(Slot); }

private:
    struct Slot {
        uint32_t key;
        uint32_t value; // 0: empty
    };
    static_assert(sizeof(Slot) == 8, "a slot is {key, value}");

    uint32_t home(uint32_t key) const noexcept
    {
        return (key ^ key >> 16) & mask;
    }
    // Replaces the slots by an array of the given size (a power of two, at
    // least 2 count), every key at its place there. Throws std::bad_alloc,
    // the table unchanged.
    void rebuild(size_t slotCount);

    base::TableBlock block; // the memory behind slots
    Slot* slots = nullptr;
    uint32_t mask = 0;
    size_t count = 0;
};

} // namespace storage
