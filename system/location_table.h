// LocationTable: every Location of a System, at fixed addresses.
//
// States, processes, edges and location variables refer to Locations by
// pointer, so no Location ever moves or is copied once made. The table
// numbers them globally (Location::getId):
//  - the block holds the Locations of the static processes, numbered
//    0 .. blockSize() - 1 in creation order. The compiler reserves it for
//    all of them before it adds any; adding a block Location beyond the
//    reservation raises Bug "Location table reservation exceeded", since
//    growing the block would move the Locations already handed out;
//  - the overflow holds the Locations the compiler adds for instances of
//    dynamic templates, each allocated on its own; one gets the number
//    blockSize() + its position in the overflow at the time it is added.
// Callers that walk all compiled locations (local extrapolation, storage,
// strategies, visit statistics) iterate 0 .. blockSize() - 1 with get.
//
// The block is stored in chunks of at most 1024 Locations, each allocated
// when the first of its Locations is added and sized to the reservation,
// so that reserving a large table costs only its chunk index, and get is
// two array reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "system/location.h"
#include "system/source_position.h"

class LocationTable
{
public:
    /// The most Locations a System can have.
    static constexpr size_t maxLocations = size_t{1} << 24;

    LocationTable() = default;
    LocationTable(const LocationTable&) = delete;
    LocationTable& operator=(const LocationTable&) = delete;
    ~LocationTable();

    /// Room for n block Locations and 10n overflow pointers. More than
    /// 16777216 raises LogicError "Cannot handle systems with more than
    /// 16777216 locations" and reserves nothing. A reservation is made
    /// before any block Location is added; a later one that asks for more
    /// than the first raises Bug "Location table reservation exceeded".
    void reserve(size_t n);

    /// A new Location (see Location's constructor) in the block, or on its
    /// own in the overflow when separate. Every block Location is added
    /// before the first separate one, whose numbers count from the block's
    /// final size.
    Location* addLocation(int32_t processIndex, int32_t number, std::string name, SourcePosition position,
                          bool committed, bool urgent, bool separate);

    /// The Location with global number i (below blockSize() + overflowSize()).
    Location* get(size_t i) const noexcept
    {
        if (i < blockCount) return chunks[i / chunkSize].get() + i % chunkSize;
        return overflow[i - blockCount].get();
    }

    /// Number of block Locations (the overflow is not counted).
    size_t blockSize() const noexcept { return blockCount; }
    size_t overflowSize() const noexcept { return overflow.size(); }
    /// The number of block Locations reserved.
    size_t reserved() const noexcept { return reservedCount; }
    /// Ten times the reserved number of Locations.
    size_t getOverflowCapacity() const noexcept { return overflowCapacity; }

private:
    static constexpr size_t chunkSize = 1024;

    // Raw storage of one chunk: the Locations in it are constructed in place
    // and destroyed by the table.
    struct ChunkDeleter
    {
        void operator()(Location* p) const noexcept;
    };

    std::vector<std::unique_ptr<Location, ChunkDeleter>> chunks;
    size_t blockCount = 0;
    size_t reservedCount = 0;
    std::vector<std::unique_ptr<Location>> overflow;
    size_t overflowCapacity = 0;
};
