// base::PointerSet: an open-addressing hash set of pointers.
//
// Members are compared and hashed by address: the probe sequence of p starts
// at slot (p >> 3) & (capacity - 1) and continues linearly, wrapping at the
// end. A slot holds 0 when empty, all bits set when its member was erased,
// or a member. The set never owns what the pointers point to.
//
// The capacity is a power of two, 2 for a new set; it doubles when the set
// is more than half full or when an insertion needed more than 7 probes past
// the first slot. The null pointer is never a member and must not be passed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

class PointerSet
{
public:
    // The set starts as init() leaves it and releases its slots on destruction.
    PointerSet() { init(); }
    ~PointerSet() { destroy(); }

    PointerSet(const PointerSet&) = delete;
    PointerSet& operator=(const PointerSet&) = delete;

    // 2 empty slots, no members. Any earlier slot array is released first.
    void init();
    // Releases the slot array; afterwards only init() or destruction may follow.
    void destroy() noexcept;
    // Removes every member; the capacity stays.
    void clear() noexcept;

    bool contains(const void* p) const noexcept;
    // True when p was added, false when it was already a member.
    bool insert(const void* p);
    // True when p was a member and has been removed.
    bool erase(const void* p) noexcept;
    // Same members, whatever the capacities.
    bool equals(const PointerSet& other) const noexcept;
    bool operator==(const PointerSet& other) const noexcept { return equals(other); }

    // Doubles the capacity and re-inserts the members (erase marks vanish).
    // A capacity of 2^60 or more throws std::bad_array_new_length; on any
    // failure the set is unchanged.
    void grow();

    size_t capacity() const noexcept { return slotCount; }
    size_t size() const noexcept { return count; }

private:
    static constexpr uintptr_t erased = ~uintptr_t{0};

    size_t firstSlot(uintptr_t p) const noexcept { return (p >> 3) & (slotCount - 1); }

    uintptr_t* slots = nullptr;
    size_t slotCount = 0;
    size_t count = 0;
};

}  // namespace base
