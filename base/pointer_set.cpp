/*
 * Implements a linear-probing hash set over one array of address-sized slots. Lookups walk from
 * the hashed slot to the member, an empty slot or a full circle; erasing leaves a mark so that
 * later members of a chain stay reachable. insert reuses such marks and calls grow, which rebuilds
 * the array without them. count covers members but not marks.
 */
#include "base/pointer_set.h"

#include <cassert>
#include <new>

namespace base {

void PointerSet::init()
{
    // Allocated before the old array goes, so a throwing new leaves the set as it was.
    uintptr_t* fresh = new uintptr_t[2]();
    delete[] slots;
    slots = fresh;
    slotCount = 2;
    count = 0;
}

void PointerSet::destroy() noexcept
{
    delete[] slots;
    slots = nullptr;
    slotCount = 0;
    count = 0;
}

void PointerSet::clear() noexcept
{
    // Also wipes erase marks, so chains start afresh.
    for (size_t i = 0; i < slotCount; ++i)
        slots[i] = 0;
    count = 0;
}

bool PointerSet::contains(const void* p) const noexcept
{
    assert(p != nullptr && slots != nullptr);
    const auto key = reinterpret_cast<uintptr_t>(p);
    const size_t mask = slotCount - 1;
    const size_t start = firstSlot(key);
    size_t i = start;
    do {
        if (slots[i] == key)
            return true;
        if (slots[i] == 0)
            return false;
        // Erase marks are stepped over. At capacity 4, 0x10 and 0x30 both hash to slot 2, so 0x30
        // lands in 3 and is still found after 0x10 is erased. Marks can use up the empty slots, so
        // the return to start must end the walk too.
        i = (i + 1) & mask;
    } while (i != start);
    return false;
}

bool PointerSet::erase(const void* p) noexcept
{
    assert(p != nullptr && slots != nullptr);
    const auto key = reinterpret_cast<uintptr_t>(p);
    const size_t mask = slotCount - 1;
    const size_t start = firstSlot(key);
    size_t i = start;
    do {
        if (slots[i] == key) {
            slots[i] = erased;
            --count;
            return true;
        }
        if (slots[i] == 0)
            return false;
        i = (i + 1) & mask;
    } while (i != start);
    return false;
}

bool PointerSet::insert(const void* p)
{
    assert(p != nullptr && slots != nullptr);
    const auto key = reinterpret_cast<uintptr_t>(p);
    const size_t mask = slotCount - 1;
    const size_t start = firstSlot(key);
    size_t free = slotCount;  // the first empty or erased slot of the walk
    size_t freeProbes = 0;
    size_t i = start;
    size_t probes = 0;
    do {
        const uintptr_t slot = slots[i];
        if (slot == key)
            return false;
        if ((slot == 0 || slot == erased) && free == slotCount) {
            free = i;
            freeProbes = probes;
        }
        // A mark does not end the walk: p may sit beyond it, and storing early would add a
        // duplicate.
        if (slot == 0)
            break;
        i = (i + 1) & mask;
        ++probes;
    } while (i != start);
    // The set is at most half full after every insertion, so a slot is free.
    assert(free != slotCount);
    slots[free] = key;
    ++count;
    // At capacity 2 the second member gives count 2 > 1 and doubles the array. The key is already
    // stored, so grow moves it too.
    if (freeProbes > 7 || count > slotCount / 2)
        grow();
    return true;
}

bool PointerSet::equals(const PointerSet& other) const noexcept
{
    // Members are distinct, so equal counts and containment one way prove equality.
    if (count != other.count)
        return false;
    for (size_t i = 0; i < slotCount; ++i)
        if (slots[i] != 0 && slots[i] != erased && !other.contains(reinterpret_cast<const void*>(slots[i])))
            return false;
    return true;
}

void PointerSet::grow()
{
    const size_t newCount = slotCount * 2;
    if (newCount >= (size_t{1} << 60))
        throw std::bad_array_new_length();
    uintptr_t* fresh = new uintptr_t[newCount]();
    const size_t mask = newCount - 1;
    for (size_t i = 0; i < slotCount; ++i) {
        const uintptr_t key = slots[i];
        if (key == 0 || key == erased)
            continue;
        // firstSlot would still use the old capacity. Going from 4 to 8 slots moves 0x30 from slot
        // 2 to 6. Keys are unique, so the first empty slot will do.
        size_t j = (key >> 3) & mask;
        while (fresh[j] != 0)
            j = (j + 1) & mask;
        fresh[j] = key;
    }
    delete[] slots;
    slots = fresh;
    slotCount = newCount;
}

}  // namespace base
