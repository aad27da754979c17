// murn::MoveEntry: one discrete state of a zone strategy's move table, with
// its two slots of moves, and the steps both zone kinds take on entries.
//
// An entry holds the two stored parts of its discrete state (handles of the
// state set's discrete storage, one reference taken on each) and, right
// after itself, a copy of the state's location and integer arrays, which
// lookups compare without reaching into the storage. The slots are the
// kind's partitions of zones by move id (federations or diagrams). Entries
// live in the strategy's base::DataAllocator; the strategy destroys them
// (destroyEntries) before its tables go.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "base/chained_table.h"
#include "base/data_allocator.h"
#include "storage/discrete_storage.h"
#include "strategy/move_table.h"
#include "strategy/strategy_state_set.h"
#include "system/symbolic_state.h"

namespace murn {

template <class Slot>
struct MoveEntry : base::ChainedNode {
    uint32_t locationCount;
    uint32_t integerCount;
    Slot winning;
    Slot counter;
    uint64_t locations;
    uint64_t variables;

    const Location* const* keyLocations() const noexcept
    {
        return reinterpret_cast<const Location* const*>(this + 1);
    }
    const int32_t* keyIntegers() const noexcept
    {
        return reinterpret_cast<const int32_t*>(keyLocations() + locationCount);
    }
    /// Whether the state's location and integer arrays are the entry's.
    bool holds(const DiscreteState& state) const noexcept
    {
        // Element loops rather than memcmp: the arrays are short, and a call
        // costs more than the comparison.
        if (state.locations.size() != locationCount || state.integers.size() != integerCount)
            return false;
        const Location* const* l = keyLocations();
        for (uint32_t k = 0; k < locationCount; ++k)
            if (l[k] != state.locations[k])
                return false;
        const int32_t* v = keyIntegers();
        for (uint32_t k = 0; k < integerCount; ++k)
            if (v[k] != state.integers[k])
                return false;
        return true;
    }
};

/// The entry of table with exactly these stored parts, or null.
template <class Entry>
Entry* findStoredEntry(const MoveTable& table, uint64_t locations, uint64_t variables, uint32_t hash) noexcept
{
    for (base::ChainedNode* n = table.bucket(hash); n != nullptr; n = n->next) {
        auto* e = static_cast<Entry*>(n);
        if (e->hash == hash && e->locations == locations && e->variables == variables)
            return e;
    }
    return nullptr;
}

/// The entry of table for the state's discrete part, or null.
template <class Entry>
Entry* lookupEntry(const MoveTable& table, const DiscreteState& state) noexcept
{
    const uint32_t h = strategyKeyHash(state);
    for (base::ChainedNode* n = table.bucket(h); n != nullptr; n = n->next) {
        if (n->hash != h)
            continue;
        auto* e = static_cast<Entry*>(n);
        if (e->holds(state))
            return e;
    }
    return nullptr;
}

/// A new entry of the stored parts (a reference taken on each) with two
/// empty slots, its arrays decoded into `key` (a pooled state) from the
/// storage, in memory, linked into table.
template <class Entry, class Slot>
Entry* makeMoveEntry(base::DataAllocator& memory, storage::DiscreteStorage& keyStorage, SymbolicState& key,
                     MoveTable& table, uint64_t locations, uint64_t variables, uint32_t hash, const Slot& empty)
{
    // Slots the storage does not keep read as in a fresh state.
    std::fill(key.locations.begin(), key.locations.end(), nullptr);
    std::fill(key.integers.begin(), key.integers.end(), 0);
    keyStorage.decodeLocations(key, locations);
    keyStorage.decodeIntegers(key, variables);
    const size_t n = key.locations.size(), m = key.integers.size();
    const size_t bytes = sizeof(Entry) + n * sizeof(const Location*) + m * sizeof(int32_t);
    void* block = memory.allocate((bytes + sizeof(uint32_t) - 1) / sizeof(uint32_t));
    auto* e = new (block) Entry{{nullptr, hash},
                                static_cast<uint32_t>(n),
                                static_cast<uint32_t>(m),
                                empty,
                                empty,
                                keyStorage.retainLocations(locations),
                                keyStorage.retainIntegers(variables)};
    // A model without integers has an empty (null) vector: no copy.
    if (n > 0)
        std::memcpy(const_cast<const Location**>(e->keyLocations()), key.locations.data(),
                    n * sizeof(const Location*));
    if (m > 0)
        std::memcpy(const_cast<int32_t*>(e->keyIntegers()), key.integers.data(), m * sizeof(int32_t));
    table.insert(e);
    return e;
}

/// Gives back the references of every entry of table and destroys it (its
/// memory goes with the allocator).
template <class Entry>
void destroyEntries(MoveTable& table, storage::DiscreteStorage& keyStorage) noexcept
{
    table.forEach([&](base::ChainedNode* node) {
        auto* e = static_cast<Entry*>(node);
        keyStorage.releaseLocations(e->locations);
        keyStorage.releaseIntegers(e->variables);
        e->~Entry();
    });
}

/// Whether the transition (a null-terminated interned edge array) holds edge.
inline bool transitionHolds(const Edge* const* transition, const Edge* edge) noexcept
{
    for (; *transition != nullptr; ++transition)
        if (*transition == edge)
            return true;
    return false;
}

} // namespace murn
