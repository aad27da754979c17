// How the discrete-state storage sees a System's states.
//
// storage::DiscreteLayout is the shape the encoders work on: for every
// process in order the number of values its location index takes, and the
// lengths of the integer and meta vectors. The encoders store a state's
// locations as one local index per process and know nothing of Locations.
//
// storage::LocationIndex turns a state's locations (one Location pointer per
// process) into those local indices and back, for one System. The System's
// location table lists the locations process by process, so a process's
// locations hold the positions first(p) .. first(p) + L(p) - 1 of it, first(p)
// being the position of its first location in the table (found by walking
// the table once); the local index of a location is its position
// (Location::getId) minus first(p), and decoding gives back the location at
// position first(p) + index. L(p) is the span of p's positions, which is the
// number of its locations when they are listed together, as the compiler
// lists them. Processes after the static ones (instances of dynamic
// templates) may stand at no location until they are spawned: such a
// process takes one value more, L(p), for "no location". The System must
// outlive the index.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "system/discrete_state.h"

class Location;
class LocationTable;
class System;

namespace storage {

struct DiscreteLayout {
    // The number of values of each process's local index, in process order;
    // each at least 1.
    std::vector<uint32_t> locationCounts;
    uint32_t integerCount = 0;
    uint32_t metaCount = 0;

    uint32_t processCount() const noexcept { return static_cast<uint32_t>(locationCounts.size()); }
};

class LocationIndex {
public:
    // The layout of the System's states: every process (static, then
    // dynamic), the integer slots of its variables (static and dynamic; a
    // state's integer vector may be longer, the slots past them are never
    // written) and its meta slots.
    explicit LocationIndex(const System& system);

    const DiscreteLayout& layout() const noexcept { return shape; }

    // indices[p] := the local index of the state's location of process p,
    // for every process of the layout. A static process must stand at a
    // location of its own.
    void gather(const DiscreteState& state, uint32_t* indices) const noexcept;
    // The or of every process's local index shifted by shift[p]: gather and
    // a packing into one word in one pass.
    uint64_t gatherWord(const DiscreteState& state, const uint8_t* shift) const noexcept;
    // Fixes the packing of gatherPacked and scatterPacked: shift[p] and
    // mask[p] for every process p. Allocates one word per location.
    void setPacking(const uint8_t* shift, const uint32_t* mask);
    // gatherWord with the shifts given to setPacking, one table look-up per
    // process: each location's index already shifted into place. Inline, as
    // the storage's every location comparison starts with it.
    uint64_t gatherPacked(const DiscreteState& state) const noexcept;
    // The state's location of every process := the one that indices[p]
    // names (null for "no location").
    void scatter(const uint32_t* indices, DiscreteState& state) const noexcept;
    // The same for the indices packed in one word: process p's index is
    // word >> shift[p] masked by mask[p].
    void scatterWord(uint64_t word, const uint8_t* shift, const uint32_t* mask, DiscreteState& state) const noexcept;
    // scatterWord with the shifts and masks given to setPacking (inline).
    void scatterPacked(uint64_t word, DiscreteState& state) const noexcept;

private:
    static constexpr uint32_t always = UINT32_MAX;

    DiscreteLayout shape;
    std::vector<uint32_t> first;
    // The index that stands for "no location", or `always`.
    std::vector<uint32_t> none;
    const LocationTable* table;
    // The table's locations by position, as they were when the index was
    // made (the table keeps them in place).
    std::vector<const Location*> positions;
    // With a packing set: by position, the location's index shifted into its
    // process's field.
    std::vector<uint64_t> packedField;
    // With a packing set, per process: its field and the locations it names.
    struct PackedField {
        uint32_t shift;
        uint32_t mask;
        uint32_t none; // `always` for a static process
        const Location* const* locations; // by local index
    };
    std::vector<PackedField> packedFields;
    size_t fixed = 0; // the static processes, which always stand at a location
};

inline uint64_t LocationIndex::gatherPacked(const DiscreteState& state) const noexcept
{
    assert(packedFields.size() == first.size() && "no packing set");
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    const Location* const* locations = state.locations.data();
    const uint64_t* field = packedField.data();
    uint64_t word = 0;
#pragma GCC unroll 4
    for (size_t p = 0; p < fixed; ++p) {
        assert(locations[p] != nullptr && "a static process without a location");
        word |= field[locations[p]->getId()];
    }
    for (size_t p = fixed; p < n; ++p) {
        const Location* l = locations[p];
        word |= l == nullptr ? uint64_t{packedFields[p].none} << packedFields[p].shift : field[l->getId()];
    }
    return word;
}

inline void LocationIndex::scatterPacked(uint64_t word, DiscreteState& state) const noexcept
{
    assert(packedFields.size() == first.size() && "no packing set");
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    const Location** locations = state.locations.data();
    const PackedField* field = packedFields.data();
#pragma GCC unroll 4
    for (size_t p = 0; p < fixed; ++p)
        locations[p] = field[p].locations[static_cast<uint32_t>(word >> field[p].shift) & field[p].mask];
    for (size_t p = fixed; p < n; ++p) {
        const auto index = static_cast<uint32_t>(word >> field[p].shift) & field[p].mask;
        locations[p] = index == field[p].none ? nullptr : field[p].locations[index];
    }
}

} // namespace storage
