/*
 * Derives each process's range of local indices from one pass over the location table, then
 * translates a state's location pointers into those indices and back. The constructor fills the
 * tables that the conversions only read. Indices travel as an array or or-ed into one 64-bit word;
 * setPacking prepares the lookups of the inline packed conversions and has to run before them.
 */
#include "storage/discrete_layout.h"

#include <algorithm>
#include <cassert>

#include "system/discrete_state.h"
#include "system/location.h"
#include "system/location_table.h"
#include "system/system.h"

namespace storage {

LocationIndex::LocationIndex(const System& system) : table(&system.getLocations())
{
    const size_t processes = system.processCount();
    fixed = std::min(system.getProcesses().size(), processes);
    // The largest 32-bit value is the starting minimum; still there after the walk, it marks a
    // process that owns no location.
    first.assign(processes, always);
    std::vector<uint32_t> last(processes, 0);
    const size_t locations = table->blockSize() + table->overflowSize();
    positions.resize(locations);
    for (size_t i = 0; i < locations; ++i) {
        const Location* l = table->get(i);
        positions[i] = l;
        const auto p = static_cast<size_t>(l->getProcessIndex());
        // Such a location widens no process's range, but keeps its slot in positions so that later
        // slots still match the table.
        if (l->getProcessIndex() < 0 || p >= processes)
            continue;
        const auto id = static_cast<uint32_t>(l->getId());
        first[p] = std::min(first[p], id);
        last[p] = std::max(last[p], id);
    }

    shape.locationCounts.resize(processes);
    none.assign(processes, always);
    for (size_t p = 0; p < processes; ++p) {
        // Positions 5 to 8 give first 5 and 4 values; a process past the static ones then gets
        // none 4 and a count of 5.
        uint32_t values = first[p] == always ? 0 : last[p] - first[p] + 1;
        if (first[p] == always)
            first[p] = 0;
        if (p >= fixed)
            none[p] = values++;
        // A count of 0 would wrap around in AlignedEncoder's bit_width(L - 1); 1 gives a field of
        // no bits.
        shape.locationCounts[p] = std::max<uint32_t>(values, 1);
    }
    shape.integerCount = static_cast<uint32_t>(system.getIntCount() + system.getDynamicIntCount());
    shape.metaCount = static_cast<uint32_t>(system.getMetaCount());
}

void LocationIndex::gather(const DiscreteState& state, uint32_t* indices) const noexcept
{
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.locations[p];
        assert((l != nullptr || none[p] != always) && "a static process without a location");
        indices[p] = l == nullptr ? none[p] : static_cast<uint32_t>(l->getId()) - first[p];
        assert(indices[p] < shape.locationCounts[p]);
    }
}

uint64_t LocationIndex::gatherWord(const DiscreteState& state, const uint8_t* shift) const noexcept
{
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    uint64_t word = 0;
    for (size_t p = 0; p < n; ++p) {
        const Location* l = state.locations[p];
        assert((l != nullptr || none[p] != always) && "a static process without a location");
        const uint32_t index = l == nullptr ? none[p] : static_cast<uint32_t>(l->getId()) - first[p];
        assert(index < shape.locationCounts[p]);
        word |= uint64_t{index} << shift[p];
    }
    return word;
}

void LocationIndex::setPacking(const uint8_t* shift, const uint32_t* mask)
{
    size_t ids = positions.size();
    for (const Location* l : positions)
        ids = std::max(ids, static_cast<size_t>(l->getId()) + 1);
    std::vector<uint64_t> field(ids, 0);
    for (size_t i = 0; i < positions.size(); ++i) {
        const Location* l = positions[i];
        const auto p = static_cast<size_t>(l->getProcessIndex());
        if (l->getProcessIndex() < 0 || p >= first.size())
            continue;
        field[static_cast<size_t>(l->getId())] = uint64_t{static_cast<uint32_t>(l->getId()) - first[p]} << shift[p];
    }
    std::vector<PackedField> fields(first.size());
    for (size_t p = 0; p < first.size(); ++p)
        fields[p] = {shift[p], mask[p], none[p], positions.data() + first[p]};
    // Both tables are complete before either member changes, so a failed allocation leaves an
    // earlier packing in place.
    packedField = std::move(field);
    packedFields = std::move(fields);
}

void LocationIndex::scatter(const uint32_t* indices, DiscreteState& state) const noexcept
{
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    // The test comes before the lookup because first + none lies past the process's own locations.
    // A static process's none is UINT32_MAX, which no valid index equals.
    for (size_t p = 0; p < n; ++p)
        state.locations[p] = indices[p] == none[p] ? nullptr : positions[size_t{first[p]} + indices[p]];
}

void LocationIndex::scatterWord(uint64_t word, const uint8_t* shift, const uint32_t* mask,
                                DiscreteState& state) const noexcept
{
    const size_t n = first.size();
    assert(state.locations.size() >= n);
    for (size_t p = 0; p < n; ++p) {
        // With AlignedEncoder's shifts and masks an empty field reads as index 0: the sole
        // location, or null for a dynamic process owning none, whose none is 0.
        const auto index = static_cast<uint32_t>(word >> shift[p]) & mask[p];
        state.locations[p] = index == none[p] ? nullptr : positions[size_t{first[p]} + index];
    }
}

} // namespace storage
