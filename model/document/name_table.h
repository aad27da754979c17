// A table from names to values for the large name spaces of a model: the
// symbols of a frame (a template with a location per symbol has hundreds of
// thousands) and the id attributes of an XML model.
//
// The entries (name, value and the name's hash) lie in one array in the
// order they were added; a table of slots, a power of two at most half
// full, holds each entry's number with its hash and is probed linearly.  A
// look-up touches one slot and compares the name of the one entry whose
// hash matches, where a node-based table would chase a bucket and a node;
// nothing is allocated per entry, and clearing or destroying the table
// frees two arrays.  Names are copies, so an entry keeps the name it was
// added under.  Entries are not removed one by one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VRIX {

template <typename Value>
class name_table_t {
public:
    /// The hash every look-up uses; computed once, it serves a search
    /// through several tables.
    static size_t hash_of(std::string_view name) noexcept { return std::hash<std::string_view>{}(name); }

    /// The value of name (whose hash is `hash`), or null.  Valid until the
    /// next insertion.
    const Value* find(std::string_view name, size_t hash) const noexcept
    {
        if (slots.empty())
            return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const slot_t& slot = slots[i];
            if (slot.entry == 0)
                return nullptr;
            if (slot.hash == static_cast<uint32_t>(hash) && entries[slot.entry - 1].name == name)
                return &entries[slot.entry - 1].value;
        }
    }
    const Value* find(std::string_view name) const noexcept { return find(name, hash_of(name)); }

    /// The entry of name, added with `value` when there was none (second
    /// true); an existing entry keeps its value (second false).  The pointer
    /// is valid until the next insertion.
    std::pair<Value*, bool> try_emplace(std::string_view name, Value value)
    {
        if ((entries.size() + 1) * 2 > slots.size())
            grow();
        const size_t hash = hash_of(name);
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            slot_t& slot = slots[i];
            if (slot.entry == 0) {
                entries.push_back({std::string(name), std::move(value), hash});
                slot = {static_cast<uint32_t>(hash), static_cast<uint32_t>(entries.size())};
                return {&entries.back().value, true};
            }
            if (slot.hash == static_cast<uint32_t>(hash) && entries[slot.entry - 1].name == name)
                return {&entries[slot.entry - 1].value, false};
        }
    }

    size_t size() const noexcept { return entries.size(); }

    /// Empties the table and gives its memory back.
    void clear() noexcept
    {
        std::vector<entry_t>().swap(entries);
        std::vector<slot_t>().swap(slots);
    }

private:
    struct entry_t {
        std::string name;
        Value value;
        size_t hash;
    };
    // entry is the entry's number plus one; 0 marks a free slot.
    struct slot_t {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };

    void grow()
    {
        std::vector<slot_t> wider(std::max<size_t>(8, slots.size() * 2));
        const size_t mask = wider.size() - 1;
        for (size_t e = 0; e < entries.size(); ++e) {
            size_t i = entries[e].hash & mask;
            while (wider[i].entry != 0)
                i = (i + 1) & mask;
            wider[i] = {static_cast<uint32_t>(entries[e].hash), static_cast<uint32_t>(e + 1)};
        }
        slots.swap(wider);
    }

    std::vector<entry_t> entries;
    std::vector<slot_t> slots;
};

} // namespace VRIX
