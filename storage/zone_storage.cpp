#include "storage/zone_storage.h"

#include <cassert>
#include <cstddef>

#include "dbm/compact.h"
#include "storage/dbm_storage.h"

namespace storage {

// A record is one block of the data allocator: next (64 bits), back link
// (64 bits), the word with the upper 16 hash bits over the 16-bit reference
// count, then the encoding. These are the fields of a chained-table node, so
// the table links records directly and splits chains by the stored hash bits.
static_assert(offsetof(base::LinkedChainedNode, next) == 0 && offsetof(base::LinkedChainedNode, back) == 8 &&
                  offsetof(base::LinkedChainedNode, hash) == 16,
              "a record's first five words are a chained-table node");

AbstractZoneStorage::AbstractZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift)
    : allocator(std::move(allocator))
{
    table.init(initialMask, growthShift);
}

AbstractZoneStorage::~AbstractZoneStorage()
{
    table.release();
}

uint32_t AbstractZoneStorage::dimension(StoredZone h) const
{
    return h == nullptr ? 1 : dbm::compact_dimension(h);
}

StoredZone AbstractZoneStorage::link(uint32_t* block, uint32_t hash)
{
    auto* record = reinterpret_cast<base::LinkedChainedNode*>(block);
    record->hash = (hash & 0xffff0000u) | 1u;
    table.insert(record, hash);
    const StoredZone h = encodingOf(record);
    recordBytes += base::DataAllocator::sizeClass(dbm::compact_size(h) + headerWords) * base::DataAllocator::unitBytes;
    return h;
}

bool AbstractZoneStorage::drop(StoredZone h) noexcept
{
    base::LinkedChainedNode* record = recordOf(h);
    const uint32_t count = record->hash & 0xffffu;
    assert(count > 0);
    if (count == saturatedCount)
        return false;
    if (count > 1) {
        --record->hash;
        return false;
    }
    table.remove(record);
    const size_t words = dbm::compact_size(h) + headerWords;
    recordBytes -= base::DataAllocator::sizeClass(words) * base::DataAllocator::unitBytes;
    allocator->deallocate(reinterpret_cast<uint32_t*>(record), words);
    return true;
}

std::shared_ptr<ZoneStorage> createZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift,
                                               int type)
{
    switch (type) {
    case 0: return std::make_shared<DBMStorage>(std::move(allocator), growthShift, false);
    case 2: return std::make_shared<MinDBMStorage>(std::move(allocator), growthShift, false);
    case 3: return std::make_shared<MinDBMStorage>(std::move(allocator), growthShift, true);
    default: return std::make_shared<DBMStorage>(std::move(allocator), growthShift, true);
    }
}

const char* zoneStorageName(int type)
{
    switch (type) {
    case 0: return "DBM copy without diagonal";
    case 1: return "DBM copy on int16 without diagonal";
    case 2: return "DBM minimal graph reduction";
    case 3: return "DBM minimal graph reduction on int16";
    default: return "Unsupported ZoneStorage chosen";
    }
}

}  // namespace storage
