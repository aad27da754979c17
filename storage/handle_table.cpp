#include "storage/handle_table.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <new>
#include <utility>

namespace storage {

namespace {

constexpr size_t maxSlots = size_t{1} << 31;

} // namespace

HandleTable::HandleTable(size_t keys)
{
    const size_t wanted = keys < 2 ? size_t{4} : std::bit_ceil(2 * keys);
    rebuild(wanted < maxSlots ? wanted : maxSlots);
}

void HandleTable::rebuild(size_t n)
{
    assert(std::has_single_bit(n) && n >= 2 * count && n <= maxSlots);
    base::TableBlock fresh(n * sizeof(Slot));
    Slot* to = fresh.as<Slot>();
    const auto toMask = static_cast<uint32_t>(n - 1);
    for (size_t i = 0; slots != nullptr && i <= mask; ++i) {
        const Slot s = slots[i];
        if (s.value == 0)
            continue;
        uint32_t j = (s.key ^ s.key >> 16) & toMask;
        while (to[j].value != 0)
            j = (j + 1) & toMask;
        to[j] = s;
    }
    block = std::move(fresh);
    slots = to;
    mask = toMask;
}

void HandleTable::insert(uint32_t key, uint32_t value)
{
    assert(value != 0 && find(key) == nullptr);
    if (2 * (count + 1) > slotCount() && slotCount() < maxSlots) {
        try {
            rebuild(2 * slotCount());
        } catch (const std::bad_alloc&) {
            // Runs only lengthen, as long as one slot stays empty.
            if (count + 2 > slotCount())
                throw;
        }
    } else if (count + 2 > slotCount()) {
        throw std::bad_alloc();
    }
    uint32_t i = home(key);
    while (slots[i].value != 0)
        i = (i + 1) & mask;
    slots[i] = {key, value};
    ++count;
}

void HandleTable::erase(uint32_t key) noexcept
{
    uint32_t i = home(key);
    while (!(slots[i].value != 0 && slots[i].key == key)) {
        assert(slots[i].value != 0 && "erase of an absent key");
        i = (i + 1) & mask;
    }
    // Shift back every later key of the run whose home does not lie
    // cyclically in (i, j]: it would be lost behind the hole at i.
    for (uint32_t j = (i + 1) & mask; slots[j].value != 0; j = (j + 1) & mask) {
        const uint32_t h = home(slots[j].key);
        const bool reachable = i <= j ? (i < h && h <= j) : (i < h || h <= j);
        if (!reachable) {
            slots[i] = slots[j];
            i = j;
        }
    }
    slots[i] = {0, 0};
    --count;
}

void HandleTable::clear() noexcept
{
    if (count == 0)
        return;
    count = 0;
    if (block.paged()) {
        // Fresh pages rather than writing every page of the old ones.
        try {
            base::TableBlock fresh(block.size());
            block = std::move(fresh);
            slots = block.as<Slot>();
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    std::memset(static_cast<void*>(slots), 0, slotCount() * sizeof(Slot));
}

} // namespace storage
