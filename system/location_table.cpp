/*
 * Keeps Locations at fixed addresses, built in place in raw chunks for the block and as single
 * heap objects for the overflow. reserve sets the block's limit, then addLocation fills the block
 * and after it the overflow. blockCount ties these together: it is the next block number, the
 * bound that get tests and the base of the overflow numbers.
 */
#include "system/location_table.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <new>
#include <utility>

#include "base/exceptions.h"

void LocationTable::ChunkDeleter::operator()(Location* p) const noexcept { ::operator delete(p); }

LocationTable::~LocationTable()
{
    // The chunks' deleter frees memory without running destructors, so the constructed Locations
    // are destroyed here, before the members go.
    for (size_t i = 0; i < blockCount; ++i) std::destroy_at(get(i));
}

void LocationTable::reserve(size_t n)
{
    if (n > maxLocations) throw LogicError("Cannot handle systems with more than 16777216 locations");
    if (blockCount > 0 && n > reservedCount) throw Bug("Location table reservation exceeded");
    if (n > reservedCount) {
        reservedCount = n;
        // Rounds up: 1025 Locations need (1025 + 1023) / 1024 = 2 chunks.
        chunks.reserve((n + chunkSize - 1) / chunkSize);
    }
    overflowCapacity = 10 * n;
    overflow.reserve(overflowCapacity);
}

Location* LocationTable::addLocation(int32_t processIndex, int32_t number, std::string name,
                                     SourcePosition position, bool committed, bool urgent, bool separate)
{
    if (separate) {
        const auto id = static_cast<int32_t>(blockCount + overflow.size());
        overflow.push_back(
            std::make_unique<Location>(id, number, std::move(name), position, committed, urgent, processIndex));
        return overflow.back().get();
    }
    if (blockCount >= reservedCount) throw Bug("Location table reservation exceeded");
    // Overflow numbers count from the block size: the block is complete first.
    assert(overflow.empty());
    const size_t offset = blockCount % chunkSize;
    if (offset == 0) {
        // The last chunk may be short: with 1500 reserved, the second gets min(1024, 476) = 476
        // slots.
        const size_t capacity = std::min(chunkSize, reservedCount - blockCount);
        chunks.emplace_back(static_cast<Location*>(::operator new(capacity * sizeof(Location))));
    }
    Location* slot = chunks.back().get() + offset;
    std::construct_at(slot, static_cast<int32_t>(blockCount), number, std::move(name), position, committed, urgent,
                      processIndex);
    ++blockCount;
    return slot;
}
