// What the discrete-state storage needs to know of a system and of a state.
//
// storage::DiscreteLayout describes the discrete part of a system's states:
// the processes in order with the number of locations of each, and the
// lengths of the integer and meta vectors. The system's location table lists
// the locations process by process, so process p's locations hold the
// positions first(p) .. first(p) + L(p) - 1 of that table.
//
// storage::DiscreteView is a state's discrete part as the storage reads and
// writes it: one location per process, given as its position in the location
// table, then the integer and the meta values. The storage reads the vectors
// when it stores or compares a state and overwrites them when it decodes one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace storage {

struct DiscreteLayout
{
    // L(p) for every process p, in process order; each at least 1.
    std::vector<uint32_t> locationCounts;
    uint32_t integerCount = 0;
    uint32_t metaCount = 0;

    uint32_t processCount() const noexcept { return static_cast<uint32_t>(locationCounts.size()); }

    // first(p) for every process: the position of its first location.
    std::vector<uint32_t> firstLocations() const
    {
        std::vector<uint32_t> first(locationCounts.size());
        uint32_t position = 0;
        for (size_t p = 0; p < first.size(); ++p) {
            first[p] = position;
            position += locationCounts[p];
        }
        return first;
    }
};

struct DiscreteView
{
    uint32_t* locations;  // processCount() positions in the location table
    int32_t* integers;  // integerCount() values
    int32_t* metas;  // metaCount() values
};

}  // namespace storage
