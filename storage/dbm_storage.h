// storage::DBMStorage and storage::MinDBMStorage: the zone storages
// (storage/zone_storage.h) that keep a zone's full matrix, or only its
// minimal constraint graph, in the compact encoding.
//
// Both keep a direct-mapped cache of decoded stored zones, stored handle h in
// slot (h / 4) mod the slot count (the pointer read as a number, only its
// lower 34 bits), each slot owning one {handle, dimension, cells} record.
// The slot count is fixed at the first record, from its dimension d: as
// many records of d*d cells and a 16-byte head as 16 MiB hold, less one
// when that is even, but at least 4099 and at most 32771 (for 10 clocks,
// 32771 slots of 500 bytes). Every store, decode and decoding relation
// fills the slot of its stored zone, so that the usual pattern (store a
// zone, then compare further zones of the same discrete state with it)
// decodes each stored zone at most once; a stored zone whose slot another
// one took is compared on its compact form, or decoded again. Releasing a
// record's last reference empties its slot; the slot keeps its record for
// the next zone of that dimension.
//
// A zone stored for a holder (storeHeld) by the minimal-graph storage, up
// to 32 clocks, is kept at first as its cells alone: its cache record, in
// the slot of its own handle, is its stored record too, with the table's
// link words and a header of its own in front of the cells, and no graph
// is analysed. Such a pinned zone leaves its slot only when it is released,
// or when a newer pinned zone takes the slot or another holder stores it
// (a zone decoded into its slot is decoded into spare cells instead): then
// its graph is written into a record of the data allocator, which takes
// its place in the table, and its holder is given the new handle. A search
// that stores fewer zones than the cache has slots, and those it erases
// again, thus never analyses their graphs. Plain stores never pin, nor do
// the first 64 stores for holders, which sample the storage's use: zones
// pin only while at most an eighth of the stores for holders found their
// zone stored already and at most a quarter of the pinned zones were stored
// again, and never again once either failed after the sample, as zones
// that many discrete states share would mostly move out of their slots,
// which costs more than the graph spared; such a storage stores for
// holders as it stores plainly (holdsApart() false). The pinnable records
// lie a stride apart that shares no factor with the (odd) slot count, so
// that those of one block take distinct slots.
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
#include "base/page_memory.h"
#include "dbm/matrix.h"
#include "storage/zone_storage.h"

namespace storage {

class DBMStorage : public AbstractZoneStorage {
public:
    static constexpr uint32_t minCacheSlots = 4099;
    static constexpr uint32_t maxCacheSlots = 32771;
    static constexpr size_t cacheBudget = size_t{16} << 20;
    static constexpr uint32_t initialScratch = 13;
    // The held stores that come before the first pin (see the header).
    static constexpr uint64_t sampleStores = 64;

    DBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift, bool allow16bit);
    ~DBMStorage() override;

    uint32_t decode(dbm::shared_dbm_t& zone, StoredZone h) override;
    // A federation held by its handle alone, with one zone in a block of its
    // own or emptied with a kept block, of h's dimension, takes the cells in
    // place; otherwise as decode.
    uint32_t decodeInto(dbm::fed_t& zone, StoredZone h) override;
    StoredZone store(const dbm::shared_dbm_t& zone, uint32_t hash) override;
    // Drops one reference; a pinned zone (refcount 1) leaves its slot free.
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
    // relation(zone, h) when the cache holds the cells of h (not null) in
    // the zone's dimension d (the zone not empty), counted as a hit: the
    // relation on the cells, without a call through the interface; else
    // false, and nothing is counted.
    bool relationIfCached(const dbm::shared_dbm_t& zone, uint32_t d, StoredZone h, dbm::relation_t& r) noexcept
    {
        const CachedZone* c = cached(h);
        if (c == nullptr || c->dim != d)
            return false;
        assert(!zone.isEmpty() && zone.dim() == d);
        ++hits;
        r = dbm::matrix_relation(zone.matrix(), c->cells(), d);
        return true;
    }
    // Whether h is a pinned zone (see the header): kept as its cells alone.
    bool isPinned(StoredZone h) const noexcept
    {
        const CachedZone* c = cached(h);
        return c != nullptr && c->holder() != nullptr;
    }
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
    // With a holder, a new zone is pinned where it can be.
    template <typename Equal, typename Write>
    __attribute__((always_inline)) StoredZone storeWith(const dbm::shared_dbm_t& zone, uint32_t hash, Equal equal,
                                                        Write write, StoredZone* holder = nullptr)
    {
        const uint32_t d = zone.dim();
        if (d == 1)
            return nullptr;
        assert(!zone.isEmpty());
        equalCached = nullptr;
        StoredZone h = find(hash, equal);
        if (holder != nullptr) {
            ++heldStores;
            heldHits += h != nullptr ? 1 : 0;
        }
        if (h != nullptr) {
            // A pinned zone has one holder: a second one gets it written out.
            if (pins != 0 && pinnedHeader(h)) {
                const uint32_t slot = slotOf(h);
                h = unpin(cache[slot]);
                // The record waits for the next pin, which lands in this slot again.
                forget(slot);
                ++sharedPins;
            }
        } else if (holder == nullptr || !pinning() || (h = pin(zone.matrix(), d, hash, holder)) == nullptr) {
            if (holder != nullptr && heldStores > sampleStores && !pinning())
                heldApart = false;
            h = link(write(), hash);
        }
        // A zone found equal to its cached cells is cached already.
        if (h != equalCached)
            remember(h, zone.matrix(), d);
        return h;
    }
    // The record of the d*d closed cells m in the data allocator, with
    // headerWords reserved in front (the compact writer's block).
    virtual uint32_t* writeRecord(const dbm::packed_bound_t* m, uint32_t d);
    // Caches the d*d cells m for h.
    void remember(StoredZone h, const dbm::packed_bound_t* m, uint32_t d);
    // Whether the closed d*d matrix m is the zone h: from the cache, else on
    // a full form in place or by decoding h into the scratch; with keep, m
    // is then cached for h when equal.
    bool equalsStored(const dbm::packed_bound_t* m, uint32_t d, StoredZone h, bool keep = false);

    bool allow16;

private:
    // In front of a record that can hold a pinned zone: the table's link
    // words and the header word, whose address is the pinned zone's handle
    // (a header of format 2, which no compact reader takes, and the
    // dimension), and its holder.
    struct PinHead {
        alignas(8) uint32_t record[headerWords + 1];
        StoredZone* holder; // null when the record holds no pinned zone
    };
    struct CachedZone {
        StoredZone handle;
        uint32_t dim;
        uint32_t pinnable; // 1 when a PinHead lies in front
        PinHead* head() noexcept { return reinterpret_cast<PinHead*>(this) - 1; }
        const PinHead* head() const noexcept { return reinterpret_cast<const PinHead*>(this) - 1; }
        // The holder of the pinned zone in the record, or null.
        StoredZone* holder() const noexcept { return pinnable != 0 ? head()->holder : nullptr; }
        dbm::packed_bound_t* cells() noexcept { return reinterpret_cast<dbm::packed_bound_t*>(this + 1); }
        const dbm::packed_bound_t* cells() const noexcept
        {
            return reinterpret_cast<const dbm::packed_bound_t*>(this + 1);
        }
    };
    static_assert(sizeof(PinHead) == 32 && sizeof(CachedZone) == 16);
    static size_t recordBytesOf(uint32_t d, bool pinnable) noexcept
    {
        return (pinnable ? sizeof(PinHead) : 0) + sizeof(CachedZone) + size_t{d} * d * sizeof(dbm::packed_bound_t);
    }

    const CachedZone* cached(StoredZone h) const noexcept
    {
        if (cache.empty())
            return nullptr;
        const CachedZone* c = cache[slotOf(h)];
        return c != nullptr && c->handle == h ? c : nullptr;
    }
    // The slot record of h, made for dimension d and claimed for h; its cells
    // are the caller's to fill. Null when a pinned zone holds the slot.
    CachedZone* claim(StoredZone h, uint32_t d);
    // Cells for a zone decoded where a pinned zone holds its slot: valid
    // until the next decoding there.
    dbm::packed_bound_t* spillFor(uint32_t d);
    // h's cells (h not null) from the cache, decoding them into its slot on
    // a miss (or into the spill cells, valid until the next such decoding).
    const dbm::packed_bound_t* cellsOf(StoredZone h, uint32_t& d);
    __attribute__((noinline)) const dbm::packed_bound_t* decodeSpilled(StoredZone h, uint32_t d);
    void forget(uint32_t slot) noexcept;
    // Makes the slots, sized for dimension d, unless there are some.
    void sizeCache(uint32_t d)
    {
        if (cache.empty())
            makeSlots(d);
    }
    void makeSlots(uint32_t d);
    // A pinned zone of the cells m (refcount 1) for holder, in the slot of
    // its own handle, whose zone is moved out first; null when the zone
    // cannot be pinned (another dimension than the records', or beyond 32
    // clocks).
    StoredZone pin(const dbm::packed_bound_t* m, uint32_t d, uint32_t hash, StoredZone* holder);
    // Writes the pinned zone of c out to the data allocator, in its place in
    // the table, and gives its holder the new handle, which it returns; c
    // stays in its slot, empty.
    StoredZone unpin(CachedZone* c);
    // release of a pinned zone.
    __attribute__((noinline)) void releasePinned(StoredZone h) noexcept;
    static StoredZone pinnedHandle(const CachedZone* c) noexcept { return c->head()->record + headerWords; }
    // Whether the header of h (not null) is a pinned zone's (format 2).
    static bool pinnedHeader(StoredZone h) noexcept { return ((h[0] >> 16) & 7u) == 2u; }
    // Whether new zones of holders are pinned: after sampleStores stores
    // for holders, while at most an eighth of those stores found their zone
    // stored and at most a quarter of the pinned zones were stored again
    // (and ever since the sample: heldApart goes false for good).
    bool pinning() const noexcept
    {
        return heldStores > sampleStores && heldHits * 8 <= heldStores && sharedPins * 4 <= pins;
    }
    // A pinnable record for pin, from the spare ones or new: one whose slot
    // holds no pinned zone where a few tries find one.
    CachedZone* pinnableRecord(uint32_t d);
    // A record for dimension d, its handle unset; a pinnable one has a
    // PinHead in front (dimension recordDim only).
    CachedZone* makeRecord(uint32_t d, bool pinnable = false);
    // A zeroed-at-growth scratch of at least d*d cells.
    dbm::packed_bound_t* scratchFor(uint32_t d);
    // The relation of the d*d matrix m to h, decoding h into the scratch
    // (and caching it) when the compact comparison needs it.
    dbm::relation_t relationOnCompact(const dbm::packed_bound_t* m, uint32_t d, StoredZone h, bool inclusive = false);
    dbm::relation_t relationWith(const dbm::shared_dbm_t& zone, StoredZone h, bool inclusive);

    // The cache's slots: zeroed memory of the system (base::TableBlock,
    // which takes it from calloc or fresh pages), so that making them
    // writes nothing and a slot's page becomes resident when one of its
    // slots is first used.
    class Slots {
    public:
        size_t size() const noexcept { return count; }
        bool empty() const noexcept { return count == 0; }
        CachedZone*& operator[](size_t k) noexcept { return at[k]; }
        CachedZone* operator[](size_t k) const noexcept { return at[k]; }
        // n null slots (n > 0) in place of the old ones. Throws std::bad_alloc.
        void assign(uint32_t n)
        {
            block = base::TableBlock(size_t{n} * sizeof(CachedZone*));
            at = block.as<CachedZone*>();
            count = n;
        }

    private:
        base::TableBlock block;
        CachedZone** at = nullptr;
        uint32_t count = 0;
    };
    Slots cache; // empty until the first record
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
    // The pinnable records, packed likewise, each from its PinHead on.
    std::optional<base::ChunkArena> pinRecords;
    uint32_t recordDim = 0;
    CachedZone* spareRecords = nullptr;
    CachedZone* sparePinRecords = nullptr;
    uint32_t scratchCapacity = initialScratch;
    std::vector<dbm::packed_bound_t> scratch;
    std::vector<dbm::packed_bound_t> spill;
    uint64_t hits = 0;
    uint64_t misses = 0;
    // The stored zone that equalsStored last found equal to its cached
    // cells, within one storeWith; null otherwise.
    StoredZone equalCached = nullptr;
    uint64_t pins = 0; // zones pinned
    uint64_t sharedPins = 0; // pinned zones written out for a second holder
    uint64_t heldStores = 0; // stores for a holder
    uint64_t heldHits = 0; // of those, stores of a zone stored already
    CachedZone* sparePinTail = nullptr; // the last of sparePinRecords
};

class MinDBMStorage : public DBMStorage {
public:
    MinDBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift, bool allow16bit) :
        DBMStorage(std::move(allocator), growthShift, allow16bit)
    {
        heldApart = true;
    }

    // Stores the zone's minimal graph: up to 32 clocks analysed by rows
    // from the cells, beyond taken from (and kept in) its block. A zone
    // already stored is recognised by decoding the candidates of its hash,
    // so that the graph is analysed only for a zone that is new.
    StoredZone store(const dbm::shared_dbm_t& zone, uint32_t hash) override;
    // Pins a new zone of up to 32 clocks (see the header of DBMStorage).
    StoredZone storeHeld(const dbm::shared_dbm_t& zone, uint32_t hash, StoredZone* holder) override;

protected:
    uint32_t* writeRecord(const dbm::packed_bound_t* m, uint32_t d) override;

private:
    // store, and with a holder storeHeld (null: a plain store).
    StoredZone storeFor(const dbm::shared_dbm_t& zone, uint32_t hash, StoredZone* holder);

    std::vector<uint32_t> graph;
};

} // namespace storage
