#include "storage/dbm_storage.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <new>

#include "dbm/compact.h"
#include "dbm/compact_compare.h"
#include "dbm/matrix.h"
#include "dbm/minimal_graph.h"
#include "dbm/zone_block.h"

namespace storage {

using dbm::packed_bound_t;
using dbm::relation_t;

namespace {

size_t cellCount(uint32_t d) { return size_t{d} * d; }

relation_t swapped(relation_t r)
{
    if (r == dbm::relation_superset)
        return dbm::relation_subset;
    if (r == dbm::relation_subset)
        return dbm::relation_superset;
    return r;
}

} // namespace

DBMStorage::DBMStorage(std::shared_ptr<base::DataAllocator> allocator, uint8_t growthShift, bool allow16bit) :
    AbstractZoneStorage(std::move(allocator), growthShift), allow16(allow16bit), scratch(cellCount(initialScratch), 0)
{
}

DBMStorage::~DBMStorage()
{
    for (uint32_t s = 0; s < cache.size(); ++s)
        forget(s);
}

void DBMStorage::forget(uint32_t slot) noexcept
{
    if (CachedZone* c = cache[slot]) {
        cachedBytes -= sizeof(CachedZone) + cellCount(c->dim) * sizeof(packed_bound_t);
        if (c->dim == recordDim) {
            // A stored zone has two clocks or more: its cells have room for
            // the link.
            *reinterpret_cast<CachedZone**>(c->cells()) = spareRecords;
            spareRecords = c;
        } else {
            ::operator delete(c);
        }
        cache[slot] = nullptr;
    }
}

DBMStorage::CachedZone* DBMStorage::makeRecord(uint32_t d)
{
    const size_t bytes = sizeof(CachedZone) + cellCount(d) * sizeof(packed_bound_t);
    if (!records) {
        records.emplace(bytes, 16, SIZE_MAX);
        recordDim = d;
    }
    CachedZone* c;
    if (d != recordDim) {
        c = static_cast<CachedZone*>(::operator new(bytes));
    } else if (spareRecords != nullptr) {
        c = spareRecords;
        spareRecords = *reinterpret_cast<CachedZone**>(c->cells());
    } else {
        c = reinterpret_cast<CachedZone*>(records->take());
    }
    c->dim = d;
    cachedBytes += bytes;
    return c;
}

DBMStorage::CachedZone* DBMStorage::claim(StoredZone h, uint32_t d)
{
    if (cache.empty()) {
        const size_t record = sizeof(CachedZone) + cellCount(d) * sizeof(packed_bound_t);
        cache.assign(std::clamp<size_t>(cacheBudget / record, minCacheSlots, maxCacheSlots), nullptr);
        slotReciprocal = ~uint64_t{0} / cache.size() + 1;
    }
    const uint32_t slot = slotOf(h);
    CachedZone* c = cache[slot];
    if (c == nullptr || c->dim != d) {
        forget(slot);
        c = makeRecord(d);
        cache[slot] = c;
    }
    c->handle = h;
    return c;
}

void DBMStorage::remember(StoredZone h, const packed_bound_t* m, uint32_t d)
{
    if (cached(h) != nullptr)
        return;
    std::memcpy(claim(h, d)->cells(), m, cellCount(d) * sizeof(packed_bound_t));
}

bool DBMStorage::equalsStored(const packed_bound_t* m, uint32_t d, StoredZone h, bool keep)
{
    if (const CachedZone* c = cached(h))
        return c->dim == d && std::memcmp(c->cells(), m, cellCount(d) * sizeof(packed_bound_t)) == 0;
    if (dbm::compact_dimension(h) != d)
        return false;
    const bool same = dbm::compact_equal_by_decoding(m, d, h, scratchFor(d));
    // Equal cells are h's cells.
    if (same && keep)
        remember(h, m, d);
    return same;
}

packed_bound_t* DBMStorage::scratchFor(uint32_t d)
{
    if (scratchCapacity < d) {
        scratchCapacity = d + 2;
        scratch.assign(cellCount(scratchCapacity), 0);
    }
    return scratch.data();
}

const packed_bound_t* DBMStorage::cellsOf(StoredZone h, uint32_t& d)
{
    if (const CachedZone* c = cached(h)) {
        d = c->dim;
        return c->cells();
    }
    d = dbm::compact_dimension(h);
    CachedZone* c = claim(h, d);
    dbm::compact_read(c->cells(), h);
    return c->cells();
}

uint32_t DBMStorage::decode(dbm::shared_dbm_t& zone, StoredZone h)
{
    if (h == nullptr) {
        const packed_bound_t one = dbm::bound_le_zero;
        zone.assignMatrix(&one, 1);
        return 1;
    }
    uint32_t d;
    const packed_bound_t* m = cellsOf(h, d);
    zone.assignMatrix(m, d);
    return d;
}

uint32_t DBMStorage::decodeInto(dbm::fed_t& zone, StoredZone h)
{
    if (h == nullptr)
        return AbstractZoneStorage::decodeInto(zone, h);
    uint32_t d;
    const packed_bound_t* m = cellsOf(h, d);
    // A federation held by this handle alone, with one zone in a block of
    // its own or emptied with its last block kept, takes the cells in place.
    if (zone.copyCellsFrom(m, d))
        return d;
    if (zone.head() != nullptr && zone.dim() == d) {
        zone.assignMatrix(m);
        return d;
    }
    dbm::shared_dbm_t z;
    z.assignMatrix(m, d);
    zone.assignZone(z);
    return d;
}

StoredZone DBMStorage::store(const dbm::shared_dbm_t& zone, uint32_t hash)
{
    return storeWith(
        zone, hash, [&](StoredZone e) { return equalsStored(zone.matrix(), zone.dim(), e); },
        [&] {
            return dbm::compact_write(zone.matrix(), zone.dim(), false, allow16,
                                      dbm::compact_allocator(allocator->callbacks()), headerWords);
        });
}

void DBMStorage::release(StoredZone h)
{
    if (h == nullptr || !drop(h))
        return;
    // The slot is emptied but keeps its record for the next zone of that
    // dimension, so that storing after releasing allocates nothing.
    const uint32_t slot = slotOf(h);
    if (!cache.empty() && cache[slot] != nullptr && cache[slot]->handle == h)
        cache[slot]->handle = nullptr;
}

relation_t DBMStorage::relationOnCompact(const packed_bound_t* m, uint32_t d, StoredZone h, bool inclusive)
{
    packed_bound_t* s = scratchFor(d);
    s[0] = dbm::bound_lt_zero;
    const relation_t r = inclusive ? dbm::compact_relation_inclusive(m, d, h, s) : dbm::compact_relation(m, d, h, s);
    // A decoded zone has <= 0 in its first cell.
    if (s[0] == dbm::bound_le_zero)
        remember(h, s, d);
    return r;
}

relation_t DBMStorage::relationWith(const dbm::shared_dbm_t& zone, StoredZone h, bool inclusive)
{
    if (h == nullptr)
        return dbm::relation_equal;
    const uint32_t d = zone.dim();
    // The cache first: a cached zone's record knows its dimension, and the
    // encoding is then never read.
    if (const CachedZone* c = cached(h)) {
        if (c->dim != d)
            return dbm::relation_different;
        assert(!zone.isEmpty());
        ++hits;
        return dbm::matrix_relation(zone.matrix(), c->cells(), d);
    }
    if (dbm::compact_dimension(h) != d)
        return dbm::relation_different;
    assert(!zone.isEmpty());
    ++misses;
    return relationOnCompact(zone.matrix(), d, h, inclusive);
}

relation_t DBMStorage::relation(const dbm::shared_dbm_t& zone, StoredZone h) { return relationWith(zone, h, false); }

bool DBMStorage::equal(const dbm::shared_dbm_t& zone, StoredZone h)
{
    if (h == nullptr)
        return true;
    return !zone.isEmpty() && equalsStored(zone.matrix(), zone.dim(), h, true);
}

relation_t DBMStorage::relationInclusive(const dbm::shared_dbm_t& zone, StoredZone h)
{
    return relationWith(zone, h, true);
}

relation_t DBMStorage::relationStored(StoredZone a, StoredZone b)
{
    if (a == nullptr)
        return b == nullptr ? dbm::relation_equal : dbm::relation_subset;
    if (b == nullptr)
        return dbm::relation_superset;
    const uint32_t d = dbm::compact_dimension(a);
    if (dbm::compact_dimension(b) != d)
        return dbm::relation_different;
    const CachedZone* ca = cached(a);
    const CachedZone* cb = cached(b);
    if (ca != nullptr && cb != nullptr)
        return dbm::matrix_relation(ca->cells(), cb->cells(), d);
    if (ca != nullptr)
        return relationOnCompact(ca->cells(), d, b);
    if (cb != nullptr)
        return swapped(relationOnCompact(cb->cells(), d, a));
    // Decode a into its slot and b into the scratch; caching b afterwards may
    // take a's slot, which is then no longer needed.
    CachedZone* za = claim(a, d);
    dbm::compact_read(za->cells(), a);
    packed_bound_t* s = scratchFor(d);
    dbm::compact_read(s, b);
    const relation_t r = dbm::matrix_relation(za->cells(), s, d);
    remember(b, s, d);
    return r;
}

void DBMStorage::convexUnion(dbm::shared_dbm_t& zone, StoredZone h)
{
    if (h == nullptr)
        return;
    assert(!zone.isEmpty());
    const uint32_t d = zone.dim();
    assert(dbm::compact_dimension(h) == d);
    if (const CachedZone* c = cached(h)) {
        dbm::matrix_convex_union(zone.writableMatrix(), c->cells(), d);
        return;
    }
    packed_bound_t* s = scratchFor(d);
    dbm::compact_convex_union(zone.writableMatrix(), d, h, s);
}

ZoneFootprint DBMStorage::footprint() const
{
    return {table.count, recordBytes, bucketCount() * sizeof(void*),
            cachedBytes + cache.capacity() * sizeof(CachedZone*) + scratch.capacity() * sizeof(packed_bound_t)};
}

StoredZone MinDBMStorage::store(const dbm::shared_dbm_t& zone, uint32_t hash)
{
    const uint32_t d = zone.dim();
    if (d == 1)
        return nullptr;
    assert(!zone.isEmpty());
    return storeWith(
        zone, hash, [&](StoredZone e) { return equalsStored(zone.matrix(), d, e); },
        [&] {
            const dbm::compact_allocator_t to = dbm::compact_allocator(allocator->callbacks());
            if (d <= 32) {
                // The graph by rows, straight from the cells: a new zone's
                // block has no graph yet, and the rows need no copy.
                uint32_t rows[32];
                bool narrow;
                const size_t count = dbm::compact_dropped_graph_rows(zone.matrix(), d, rows, &narrow);
                return dbm::compact_write_with_rows(zone.matrix(), d, rows, count, narrow, allow16, to, headerWords);
            }
            // The writer drops the implied lower bounds from the graph it is
            // given, so it works on a copy of the block's graph.
            size_t count;
            const uint32_t* bits = const_cast<dbm::dbm_block_t*>(zone.blockPtr())->minimalGraph(&count);
            const size_t words = dbm::bit_words(d * d);
            if (graph.size() < words)
                graph.resize(words);
            std::memcpy(graph.data(), bits, words * sizeof(uint32_t));
            return dbm::compact_write_with_graph(zone.matrix(), d, graph.data(), count, allow16, to, headerWords);
        });
}

} // namespace storage
