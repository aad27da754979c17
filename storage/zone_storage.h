// storage::ZoneStorage: hash-consed, reference-counted storage of the zones
// of stored states, in the compact encoding of dbm/compact.h.
//
// A zone is given as a zone handle (dbm::shared_dbm_t); the storage answers
// with a stored handle, a pointer to the compact encoding inside the zone's
// record. Equal zones share one record, whose reference count each store
// raises and each release lowers; the record is freed when the count drops to
// 0, except that the count saturates at 65535 and such a record is never
// freed. The null stored handle stands for the zone of dimension 1 (the
// reference clock alone), which is never stored: storing it gives null,
// releasing null does nothing, decoding null gives that zone, and null is
// equal to itself, included in any stored zone and includes any (see
// relationStored).
//
// The hash that goes with a zone is the caller's (the state store hashes the
// cells with XXH3-64, folded to 32 bits); the same zone must always come with
// the same hash. Relation codes are dbm::relation_t: of the first zone (the
// live zone, or a) with respect to the second (the stored zone, or b).
// Zones passed in must be non-empty unless their dimension is 1; a zone and a
// stored zone compared or united must have one dimension (a relation of two
// dimensions is relation_different).
//
// createZoneStorage builds one of four types:
//
//   type  class           stored form     16-bit bounds  name
//   0     DBMStorage      full matrix     no             "DBM copy without diagonal"
//   1     DBMStorage      full matrix     yes            "DBM copy on int16 without diagonal"
//   2     MinDBMStorage   minimal graph   no             "DBM minimal graph reduction"
//   3     MinDBMStorage   minimal graph   yes            "DBM minimal graph reduction on int16"
//
// Any other type builds type 1 and is named "Unsupported ZoneStorage chosen".
//
// Records live in the shared base::DataAllocator, each one block of 32-bit
// words (AbstractZoneStorage below); records still referenced when the
// storage goes stay there until the allocator itself goes. Single-threaded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/chained_table.h"
#include "base/data_allocator.h"
#include "dbm/bound.h"
#include "dbm/fed.h"
#include "dbm/shared_dbm.h"

namespace storage {

// The compact encoding of a stored zone; null for the zone of dimension 1.
using StoredZone = const uint32_t*;

// What a zone storage holds, for memory reports.
struct ZoneFootprint {
    uint64_t records;
    uint64_t recordBytes; // in the data allocator, rounded to its 8-byte units
    uint64_t bucketBytes;
    uint64_t cacheBytes; // decoded-zone cache and scratch
};

class ZoneStorage : public std::enable_shared_from_this<ZoneStorage> {
public:
    virtual ~ZoneStorage() = default;

    // zone becomes (a handle on) the stored zone; returns its dimension.
    // Other holders of zone's former block keep their zone.
    virtual uint32_t decode(dbm::shared_dbm_t& zone, StoredZone h) = 0;
    // The federation becomes exactly the stored zone; returns its dimension.
    // Other holders of the federation's former record or blocks keep theirs.
    virtual uint32_t decodeInto(dbm::fed_t& zone, StoredZone h)
    {
        dbm::shared_dbm_t z;
        const uint32_t d = decode(z, h);
        zone.assignZone(z);
        return d;
    }
    // Hash-conses zone; the caller receives one reference.
    virtual StoredZone store(const dbm::shared_dbm_t& zone, uint32_t hash) = 0;
    // As store, for a holder that keeps the handle in *holder alone (no
    // copy of it outlives a call into the storage) until it releases it:
    // the storage writes the handle there, and may later move the zone and
    // write its new handle there, from within any call but release. The
    // holder's memory stays put while it holds the zone. Returns *holder.
    virtual StoredZone storeHeld(const dbm::shared_dbm_t& zone, uint32_t hash, StoredZone* holder)
    {
        return *holder = store(zone, hash);
    }
    // Whether storeHeld may do more than store now; a holder may call store
    // when it is false.
    bool holdsApart() const noexcept { return heldApart; }
    // Drops one reference.
    virtual void release(StoredZone h) = 0;
    // Relation of zone (first) to the stored zone (second); relation_equal for null.
    virtual dbm::relation_t relation(const dbm::shared_dbm_t& zone, StoredZone h) = 0;
    // Whether relation(zone, h) is relation_equal, for callers that ask
    // only that (true for null); an empty zone equals no stored zone.
    virtual bool equal(const dbm::shared_dbm_t& zone, StoredZone h)
    {
        if (h != nullptr && zone.isEmpty())
            return false;
        return relation(zone, h) == dbm::relation_equal;
    }
    // As relation, except that zones equal to the stored one may be answered
    // relation_subset, for callers that treat the two alike.
    virtual dbm::relation_t relationInclusive(const dbm::shared_dbm_t& zone, StoredZone h) { return relation(zone, h); }
    // Relation of a to b.
    virtual dbm::relation_t relationStored(StoredZone a, StoredZone b) = 0;
    // zone becomes the convex hull of itself and the stored zone (null: nothing).
    virtual void convexUnion(dbm::shared_dbm_t& zone, StoredZone h) = 0;
    // 1 for null, else the dimension in the encoding's header.
    virtual uint32_t dimension(StoredZone h) const = 0;
    // Starts loading where a store of a zone with that hash looks first; a
    // hint only.
    virtual void prefetch(uint32_t hash) const noexcept { (void)hash; }

    virtual ZoneFootprint footprint() const = 0;

protected:
    bool heldApart = false;
};

// The record table shared by the zone storages: a doubly linked chained
// table whose nodes are the records themselves. It starts with 65536 buckets
// and doubles whenever it holds more than mask >> growthShift records, up to
// 2^26 buckets; the chain walk compares the upper 16 hash bits, kept in the
// record, before any comparison of zones.
class AbstractZoneStorage : public ZoneStorage {
public:
    // Words in front of the encoding: next, back link, and the word with the
    // upper 16 hash bits and the 16-bit reference count.
    static constexpr size_t headerWords = 5;
    static constexpr uint32_t initialMask = 65535;
    static constexpr uint32_t saturatedCount = 65535;

    AbstractZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift);
    ~AbstractZoneStorage() override;

    AbstractZoneStorage(const AbstractZoneStorage&) = delete;
    AbstractZoneStorage& operator=(const AbstractZoneStorage&) = delete;

    uint32_t dimension(StoredZone h) const override;
    void prefetch(uint32_t hash) const noexcept override { __builtin_prefetch(&table.buckets[hash & table.mask]); }

    uint64_t recordCount() const noexcept { return table.count; }
    size_t bucketCount() const noexcept { return size_t{table.mask} + 1; }
    bool growthAllowed() const noexcept { return table.growFlag; }
    // The reference count of a stored record (h not null).
    static uint32_t referenceCount(StoredZone h) noexcept { return recordOf(h)->hash & 0xffffu; }

protected:
    static base::LinkedChainedNode* recordOf(StoredZone h) noexcept
    {
        return reinterpret_cast<base::LinkedChainedNode*>(const_cast<uint32_t*>(h) - headerWords);
    }
    static StoredZone encodingOf(base::LinkedChainedNode* record) noexcept
    {
        return reinterpret_cast<const uint32_t*>(record) + headerWords;
    }

    // The stored zone of that hash for which equal(encoding) holds, with one
    // more reference; null when there is none.
    template <typename Equal>
    StoredZone find(uint32_t hash, Equal equal)
    {
        for (base::LinkedChainedNode* r = table.bucket(hash); r != nullptr; r = r->next) {
            if (((r->hash ^ hash) & 0xffff0000u) != 0 || !equal(encodingOf(r)))
                continue;
            if ((r->hash & 0xffffu) != saturatedCount)
                ++r->hash;
            return encodingOf(r);
        }
        return nullptr;
    }
    // Links a new record written by the compact writer (headerWords reserved
    // words, then the encoding) with one reference.
    StoredZone link(uint32_t* block, uint32_t hash);
    // Drops one reference; true when that freed the record.
    bool drop(StoredZone h) noexcept;

    std::shared_ptr<base::DataAllocator> allocator;
    base::LinkedChainedTable table;
    uint64_t recordBytes = 0;
};

// A new storage of that type (see the table above) over the allocator.
std::shared_ptr<ZoneStorage> createZoneStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift,
                                               int type);

const char* zoneStorageName(int type);

} // namespace storage
