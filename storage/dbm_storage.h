// storage::DBMStorage and storage::MinDBMStorage: the zone storages
// (storage/zone_storage.h) that keep a zone's full matrix, or only its
// minimal constraint graph, in the compact encoding.
//
// Both keep a direct-mapped cache of decoded stored zones, stored handle h in
// slot (h / 4) mod the slot count (the pointer read as a number, only its
// lower 34 bits), each slot owning
// one {handle, dimension, cells} record. The slot count is fixed at the first
// record, from its dimension d: as many records of d*d cells as 16 MiB hold,
// but at least 4099 and at most 32771 (for 10 clocks, 32771 slots of 500
// bytes). Every store, decode and decoding
// relation fills the slot of its stored zone, so that the usual pattern
// (store a zone, then compare further zones of the same discrete state with
// it) decodes each stored zone at most once; a stored zone whose slot another
// one took is compared on its compact form, or decoded again. Releasing a
// record's last reference empties its slot; the slot keeps its record for
// the next zone of that dimension.
//
// Relations and unions on a cached zone run on its cells; otherwise on the
// compact form (dbm/compact_compare.h) with a scratch matrix that grows to
// (d + 2)^2 cells for the largest dimension d seen and is reused. After
// warm-up (the cache's records and the scratch sized for the dimension in
// use) store hits, relations, unions and releases allocate nothing, and a
// store that makes a record allocates only in the data allocator.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/chunk_arena.h"
#include "storage/zone_storage.h"

namespace storage {

class DBMStorage : public AbstractZoneStorage {
public:
    static constexpr uint32_t minCacheSlots = 4099;
    static constexpr uint32_t maxCacheSlots = 32771;
    static constexpr size_t cacheBudget = size_t{16} << 20;
    static constexpr uint32_t initialScratch = 13;

    DBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift, bool allow16bit);
    ~DBMStorage() override;

    uint32_t decode(dbm::shared_dbm_t& zone, StoredZone h) override;
    // A federation held by its handle alone, with one zone in a block of its
    // own or emptied with a kept block, of h's dimension, takes the cells in
    // place; otherwise as decode.
    uint32_t decodeInto(dbm::fed_t& zone, StoredZone h) override;
    StoredZone store(const dbm::shared_dbm_t& zone, uint32_t hash) override;
    void release(StoredZone h) override;
    dbm::relation_t relation(const dbm::shared_dbm_t& zone, StoredZone h) override;
    // A graph form that the zone satisfies answers relation_subset without
    // a decoding to tell an equal zone apart.
    dbm::relation_t relationInclusive(const dbm::shared_dbm_t& zone, StoredZone h) override;
    // The cached cells compared byte for byte, else the compact form (full
    // forms in place, graph forms decoded), and an equal zone is cached for
    // h; counts no cache hit or miss.
    bool equal(const dbm::shared_dbm_t& zone, StoredZone h) override;
    dbm::relation_t relationStored(StoredZone a, StoredZone b) override;
    void convexUnion(dbm::shared_dbm_t& zone, StoredZone h) override;
    ZoneFootprint footprint() const override;

    // Whether the cache holds h's cells.
    bool isCached(StoredZone h) const noexcept { return cached(h) != nullptr; }
    // h's cache slot; 0 before the first record.
    uint32_t slotOf(StoredZone h) const noexcept
    {
        // x mod the slot count for the 32-bit word x of the address without
        // its two low bits, by multiplications with the slot count's
        // reciprocal (exact for 32-bit x), not by a division.
        const auto x = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) >> 2);
        const uint64_t fraction = slotReciprocal * x;
        return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * cache.size()) >> 64);
    }
    // The number of cache slots, 0 before the first record.
    uint32_t cacheSlotCount() const noexcept { return static_cast<uint32_t>(cache.size()); }
    // Relations asked of a stored zone whose cells were cached, and of one that was not.
    uint64_t cacheHits() const noexcept { return hits; }
    uint64_t cacheMisses() const noexcept { return misses; }

protected:
    // Stores zone: the stored zone for which equal(encoding) holds, else the
    // record that write() makes; the zone's cells are cached for it.
    template <typename Equal, typename Write>
    StoredZone storeWith(const dbm::shared_dbm_t& zone, uint32_t hash, Equal equal, Write write)
    {
        const uint32_t d = zone.dim();
        if (d == 1)
            return nullptr;
        assert(!zone.isEmpty());
        StoredZone h = find(hash, equal);
        if (h == nullptr)
            h = link(write(), hash);
        remember(h, zone.matrix(), d);
        return h;
    }
    // Caches the d*d cells m for h.
    void remember(StoredZone h, const dbm::packed_bound_t* m, uint32_t d);
    // Whether the closed d*d matrix m is the zone h: from the cache, else on
    // a full form in place or by decoding h into the scratch; with keep, m
    // is then cached for h when equal.
    bool equalsStored(const dbm::packed_bound_t* m, uint32_t d, StoredZone h, bool keep = false);

    bool allow16;

private:
    struct CachedZone {
        StoredZone handle;
        uint32_t dim;
        dbm::packed_bound_t* cells() noexcept { return reinterpret_cast<dbm::packed_bound_t*>(this + 1); }
        const dbm::packed_bound_t* cells() const noexcept
        {
            return reinterpret_cast<const dbm::packed_bound_t*>(this + 1);
        }
    };

    const CachedZone* cached(StoredZone h) const noexcept
    {
        if (cache.empty())
            return nullptr;
        const CachedZone* c = cache[slotOf(h)];
        return c != nullptr && c->handle == h ? c : nullptr;
    }
    // The slot record of h, made for dimension d and claimed for h; its cells
    // are the caller's to fill.
    CachedZone* claim(StoredZone h, uint32_t d);
    // h's cells (h not null) from the cache, decoding them into its slot on a miss.
    const dbm::packed_bound_t* cellsOf(StoredZone h, uint32_t& d);
    void forget(uint32_t slot) noexcept;
    // A record for dimension d, its handle unset.
    CachedZone* makeRecord(uint32_t d);
    // A zeroed-at-growth scratch of at least d*d cells.
    dbm::packed_bound_t* scratchFor(uint32_t d);
    // The relation of the d*d matrix m to h, decoding h into the scratch
    // (and caching it) when the compact comparison needs it.
    dbm::relation_t relationOnCompact(const dbm::packed_bound_t* m, uint32_t d, StoredZone h, bool inclusive = false);
    dbm::relation_t relationWith(const dbm::shared_dbm_t& zone, StoredZone h, bool inclusive);

    std::vector<CachedZone*> cache; // empty until the first record
    uint64_t slotReciprocal = 0; // 2^64 / cache.size(), rounded up; 0 while empty
    uint64_t cachedBytes = 0;
    // The records of the first record's dimension, packed in the order they
    // are made, 16 bytes apart at most, in small pages: the arena's blocks
    // double, so huge pages would make the unused end of the last one
    // resident, up to the size of all the records before it, and a record
    // 64 bytes apart would add a quarter to one of 8 clocks (272 bytes) for
    // no line it reads fewer. A record of another dimension is a heap
    // allocation of its own. A packed record let go waits in spareRecords,
    // linked through its cells.
    std::optional<base::ChunkArena> records;
    uint32_t recordDim = 0;
    CachedZone* spareRecords = nullptr;
    uint32_t scratchCapacity = initialScratch;
    std::vector<dbm::packed_bound_t> scratch;
    uint64_t hits = 0;
    uint64_t misses = 0;
};

class MinDBMStorage : public DBMStorage {
public:
    using DBMStorage::DBMStorage;

    // Stores the zone's minimal graph: up to 32 clocks analysed by rows
    // from the cells, beyond taken from (and kept in) its block. A zone
    // already stored is recognised by decoding the candidates of its hash,
    // so that the graph is analysed only for a zone that is new.
    StoredZone store(const dbm::shared_dbm_t& zone, uint32_t hash) override;

private:
    std::vector<uint32_t> graph;
};

} // namespace storage
