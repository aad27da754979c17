#include "storage/dbm_storage.h"

#include <algorithm>
#include <numeric>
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
    // Zones still pinned go with the cache, as records still referenced
    // stay with the allocator.
    for (uint32_t s = 0; s < cache.size(); ++s) {
        if (cache[s] != nullptr && cache[s]->pinnable != 0)
            cache[s]->head()->holder = nullptr;
        forget(s);
    }
}

void DBMStorage::forget(uint32_t slot) noexcept
{
    if (CachedZone* c = cache[slot]) {
        assert(c->holder() == nullptr && "a pinned zone leaves its slot by unpin");
        cachedBytes -= recordBytesOf(c->dim, c->pinnable != 0);
        if (c->dim == recordDim) {
            // A stored zone has two clocks or more: its cells have room for
            // the link.
            CachedZone*& spare = c->pinnable != 0 ? sparePinRecords : spareRecords;
            if (c->pinnable != 0 && spare == nullptr)
                sparePinTail = c;
            *reinterpret_cast<CachedZone**>(c->cells()) = spare;
            spare = c;
        } else {
            ::operator delete(c);
        }
        cache[slot] = nullptr;
    }
}

DBMStorage::CachedZone* DBMStorage::makeRecord(uint32_t d, bool pinnable)
{
    assert(!pinnable || !records || d == recordDim);
    const size_t bytes = recordBytesOf(d, pinnable);
    if (!records) {
        records.emplace(recordBytesOf(d, false), 16, SIZE_MAX);
        recordDim = d;
    }
    CachedZone* c;
    // A plain record may be a spare pinnable one, which a storage that no
    // longer pins would otherwise keep for nothing.
    CachedZone** spare = pinnable ? &sparePinRecords : &spareRecords;
    if (!pinnable && *spare == nullptr && d == recordDim)
        spare = &sparePinRecords;
    if (d != recordDim) {
        c = static_cast<CachedZone*>(::operator new(bytes));
    } else if (*spare != nullptr) {
        c = *spare;
        *spare = *reinterpret_cast<CachedZone**>(c->cells());
        pinnable = c->pinnable != 0;
    } else if (pinnable) {
        if (!pinRecords) {
            // A stride coprime to the odd slot count (in words).
            size_t stride = (bytes + 15) & ~size_t{15};
            while (std::gcd(stride / 4, cache.size()) != 1)
                stride += 16;
            pinRecords.emplace(stride, 16, SIZE_MAX);
        }
        c = reinterpret_cast<CachedZone*>(pinRecords->take() + sizeof(PinHead));
    } else {
        c = reinterpret_cast<CachedZone*>(records->take());
    }
    c->dim = d;
    c->pinnable = pinnable ? 1 : 0;
    if (pinnable)
        c->head()->holder = nullptr;
    cachedBytes += recordBytesOf(d, pinnable);
    return c;
}

void DBMStorage::makeSlots(uint32_t d)
{
    auto slots = static_cast<uint32_t>(
        std::clamp<size_t>(cacheBudget / recordBytesOf(d, false), minCacheSlots, maxCacheSlots));
    // Odd, so that a stride of records coprime to it exists (the bounds are odd).
    if (slots % 2 == 0)
        --slots;
    cache.assign(slots);
    slotReciprocal = ~uint64_t{0} / cache.size() + 1;
}

DBMStorage::CachedZone* DBMStorage::claim(StoredZone h, uint32_t d)
{
    sizeCache(d);
    const uint32_t slot = slotOf(h);
    CachedZone* c = cache[slot];
    // A pinned zone keeps its slot: its cells are its only copy, and
    // writing it out would analyse the graph that pinning spares.
    if (pins != 0 && c != nullptr && c->holder() != nullptr)
        return nullptr;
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
    if (CachedZone* c = claim(h, d))
        std::memcpy(c->cells(), m, cellCount(d) * sizeof(packed_bound_t));
}

bool DBMStorage::equalsStored(const packed_bound_t* m, uint32_t d, StoredZone h, bool keep)
{
    if (const CachedZone* c = cached(h)) {
        const bool same = c->dim == d && std::memcmp(c->cells(), m, cellCount(d) * sizeof(packed_bound_t)) == 0;
        if (same)
            equalCached = h;
        return same;
    }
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

packed_bound_t* DBMStorage::spillFor(uint32_t d)
{
    if (spill.size() < cellCount(d))
        spill.resize(cellCount(d));
    return spill.data();
}

const packed_bound_t* DBMStorage::cellsOf(StoredZone h, uint32_t& d)
{
    if (const CachedZone* c = cached(h)) {
        d = c->dim;
        return c->cells();
    }
    d = dbm::compact_dimension(h);
    CachedZone* c = claim(h, d);
    if (c == nullptr) [[unlikely]]
        return decodeSpilled(h, d);
    dbm::compact_read(c->cells(), h);
    return c->cells();
}

const packed_bound_t* DBMStorage::decodeSpilled(StoredZone h, uint32_t d)
{
    packed_bound_t* cells = spillFor(d);
    dbm::compact_read(cells, h);
    return cells;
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

uint32_t* DBMStorage::writeRecord(const packed_bound_t* m, uint32_t d)
{
    return dbm::compact_write(m, d, false, allow16, dbm::compact_allocator(allocator->callbacks()), headerWords);
}

StoredZone DBMStorage::store(const dbm::shared_dbm_t& zone, uint32_t hash)
{
    return storeWith(
        zone, hash, [&](StoredZone e) { return equalsStored(zone.matrix(), zone.dim(), e); },
        [&] { return DBMStorage::writeRecord(zone.matrix(), zone.dim()); });
}

DBMStorage::CachedZone* DBMStorage::pinnableRecord(uint32_t d)
{
    // A record whose slot holds a pinned zone goes to the end of the spare
    // list, behind the ones to try next.
    CachedZone* c = makeRecord(d, true);
    for (int tries = 1; tries < 4; ++tries) {
        const CachedZone* there = cache[slotOf(pinnedHandle(c))];
        if (there == nullptr || there->holder() == nullptr)
            break;
        CachedZone* next = makeRecord(d, true);
        cachedBytes -= recordBytesOf(d, true);
        *reinterpret_cast<CachedZone**>(c->cells()) = nullptr;
        if (sparePinRecords == nullptr)
            sparePinRecords = c;
        else
            *reinterpret_cast<CachedZone**>(sparePinTail->cells()) = c;
        sparePinTail = c;
        c = next;
    }
    return c;
}

StoredZone DBMStorage::pin(const packed_bound_t* m, uint32_t d, uint32_t hash, StoredZone* holder)
{
    if (d > 32 || (records && d != recordDim))
        return nullptr;
    sizeCache(d);
    CachedZone* c = pinnableRecord(d);
    PinHead* head = c->head();
    const StoredZone h = pinnedHandle(c);
    const uint32_t slot = slotOf(h);
    if (CachedZone* old = cache[slot]) {
        if (old->holder() != nullptr)
            unpin(old);
        forget(slot);
    }
    cache[slot] = c;
    c->handle = h;
    head->holder = holder;
    head->record[headerWords] = d | (2u << 16);
    std::memcpy(c->cells(), m, cellCount(d) * sizeof(packed_bound_t));
    auto* node = reinterpret_cast<base::LinkedChainedNode*>(head->record);
    node->hash = (hash & 0xffff0000u) | 1u;
    // The holder has the handle before the table may grow (and throw, the
    // node already linked): its release then finds the record in the table.
    *holder = h;
    ++pins;
    table.insert(node, hash);
    return h;
}

StoredZone DBMStorage::unpin(CachedZone* c)
{
    assert(c->holder() != nullptr && c->handle == pinnedHandle(c));
    PinHead* head = c->head();
    auto* block = writeRecord(c->cells(), c->dim);
    auto* node = reinterpret_cast<base::LinkedChainedNode*>(head->record);
    auto* record = reinterpret_cast<base::LinkedChainedNode*>(block);
    // The new record takes the pinned one's place in its chain, with its
    // hash bits and count.
    record->hash = node->hash;
    record->next = node->next;
    record->back = node->back;
    *record->back = record;
    if (record->next != nullptr)
        record->next->back = &record->next;
    const StoredZone h = encodingOf(record);
    recordBytes += base::DataAllocator::sizeClass(dbm::compact_size(h) + headerWords) * base::DataAllocator::unitBytes;
    *head->holder = h;
    head->holder = nullptr;
    c->handle = nullptr;
    return h;
}

void DBMStorage::releasePinned(StoredZone h) noexcept
{
    CachedZone* c = cache[slotOf(h)];
    assert(c->holder() != nullptr && referenceCount(h) == 1);
    table.remove(recordOf(h));
    c->head()->holder = nullptr;
    // The record waits for the next pin, which lands in this slot again.
    forget(slotOf(h));
}

void DBMStorage::release(StoredZone h)
{
    if (h == nullptr)
        return;
    if (pins != 0 && pinnedHeader(h)) {
        releasePinned(h);
        return;
    }
    if (!drop(h))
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
    relation_t r;
    if (relationIfCached(zone, d, h, r))
        return r;
    if (cached(h) != nullptr)
        return dbm::relation_different;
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
    packed_bound_t* cellsA = za != nullptr ? za->cells() : spillFor(d);
    dbm::compact_read(cellsA, a);
    packed_bound_t* s = scratchFor(d);
    dbm::compact_read(s, b);
    const relation_t r = dbm::matrix_relation(cellsA, s, d);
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
            cachedBytes + cache.size() * sizeof(CachedZone*) + scratch.capacity() * sizeof(packed_bound_t)};
}

namespace {

// The graph by rows, straight from the cells (d <= 32): a new zone's block
// has no graph yet, and the rows need no copy.
__attribute__((always_inline)) inline uint32_t* writeGraph(const packed_bound_t* m, uint32_t d, bool allow16,
                                                           dbm::compact_allocator_t to, size_t headerWords)
{
    assert(d <= 32);
    uint32_t rows[32];
    bool narrow;
    const size_t count = dbm::compact_dropped_graph_rows(m, d, rows, &narrow);
    return dbm::compact_write_with_rows(m, d, rows, count, narrow, allow16, to, headerWords);
}

} // namespace

uint32_t* MinDBMStorage::writeRecord(const packed_bound_t* m, uint32_t d)
{
    return writeGraph(m, d, allow16, dbm::compact_allocator(allocator->callbacks()), headerWords);
}

__attribute__((always_inline)) inline StoredZone MinDBMStorage::storeFor(const dbm::shared_dbm_t& zone, uint32_t hash,
                                                                          StoredZone* holder)
{
    const uint32_t d = zone.dim();
    if (d == 1)
        return nullptr;
    assert(!zone.isEmpty());
    return storeWith(
        zone, hash, [&](StoredZone e) { return equalsStored(zone.matrix(), d, e); },
        [&]() __attribute__((always_inline)) {
            const dbm::compact_allocator_t to = dbm::compact_allocator(allocator->callbacks());
            if (d <= 32)
                return writeGraph(zone.matrix(), d, allow16, to, headerWords);
            // The writer drops the implied lower bounds from the graph it is
            // given, so it works on a copy of the block's graph.
            size_t count;
            const uint32_t* bits = const_cast<dbm::dbm_block_t*>(zone.blockPtr())->minimalGraph(&count);
            const size_t words = dbm::bit_words(d * d);
            if (graph.size() < words)
                graph.resize(words);
            std::memcpy(graph.data(), bits, words * sizeof(uint32_t));
            return dbm::compact_write_with_graph(zone.matrix(), d, graph.data(), count, allow16, to, headerWords);
        },
        d <= 32 ? holder : nullptr);
}

StoredZone MinDBMStorage::store(const dbm::shared_dbm_t& zone, uint32_t hash) { return storeFor(zone, hash, nullptr); }

StoredZone MinDBMStorage::storeHeld(const dbm::shared_dbm_t& zone, uint32_t hash, StoredZone* holder)
{
    return *holder = storeFor(zone, hash, holdsApart() ? holder : nullptr);
}

} // namespace storage
