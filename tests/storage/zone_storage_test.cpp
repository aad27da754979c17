// The four zone storages against the DBM library: stored zones decode to the
// zones stored, and relations, equality tests and unions equal those of the
// matrices, with the decoded-zone cache hit and missed; the null stored zone,
// saturated counts, table growth and the cache's slot sharing.

#include "storage/dbm_storage.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <map>
#include <memory>
#include <vector>

#include "dbm/alloc_counter.h"
#include "dbm/matrix.h"
#include "dbm/random_zones.h"
#include "dbm/zone_block.h"

namespace {

using dbm::packed_bound_t;
using dbm::relation_t;
using dbm::shared_dbm_t;
using dbm_test::Matrix;
using storage::DBMStorage;
using storage::StoredZone;
using storage::ZoneStorage;

uint32_t dimOf(const Matrix& m)
{
    uint32_t d = 0;
    while (size_t{d} * d < m.size())
        ++d;
    return d;
}

shared_dbm_t zone(const Matrix& m) { return shared_dbm_t(m.data(), dimOf(m)); }
uint32_t hashOf(const Matrix& m) { return dbm::dbm_hash(m.data(), dimOf(m)); }
StoredZone put(ZoneStorage& s, const Matrix& m) { return s.store(zone(m), hashOf(m)); }

Matrix cellsOf(const shared_dbm_t& z) { return Matrix(z.matrix(), z.matrix() + size_t{z.dim()} * z.dim()); }

Matrix decoded(ZoneStorage& s, StoredZone h)
{
    shared_dbm_t z;
    s.decode(z, h);
    return cellsOf(z);
}

// The zone 0 <= x1 <= k (and no other constraint) of dimension d.
Matrix upTo(uint32_t d, int32_t k)
{
    Matrix m(size_t{d} * d);
    dbm::matrix_init(m.data(), d);
    EXPECT_TRUE(dbm::matrix_constrain(m.data(), d, 1, 0, dbm::bound_le(k)));
    return m;
}

struct Storage {
    std::shared_ptr<base::DataAllocator> allocator = std::make_shared<base::DataAllocator>();
    std::shared_ptr<ZoneStorage> zones;
    DBMStorage& dbm() { return dynamic_cast<DBMStorage&>(*zones); }

    explicit Storage(int type, uint8_t shift = 0) : zones(storage::createZoneStorage(allocator, shift, type)) {}
};

class ZoneStorageTest : public testing::TestWithParam<int> {};

std::string typeName(const testing::TestParamInfo<int>& info) { return "Type" + std::to_string(info.param); }

INSTANTIATE_TEST_SUITE_P(AllTypes, ZoneStorageTest, testing::Values(0, 1, 2, 3), typeName);

// Random closed zones and zones derived from them (inside them, around two
// of them, copies), so that every relation occurs; some with constants too
// large for 16-bit bounds.
std::vector<Matrix> zoneFamily(uint32_t d, uint32_t seed, size_t n)
{
    dbm_test::ZoneGen gen(seed, 6);
    dbm_test::ZoneGen large(seed + 1, 50000);
    std::vector<Matrix> family;
    while (family.size() < n) {
        const int kind = family.empty() ? 0 : gen.uniform(0, 9);
        const Matrix& other = family.empty()
                                  ? Matrix()
                                  : family[static_cast<size_t>(gen.uniform(0, static_cast<int>(family.size()) - 1))];
        if (kind <= 3) {
            family.push_back(gen.closed(d));
        } else if (kind == 4) {
            family.push_back(large.closed(d));
        } else if (kind <= 6) {
            Matrix m = other;
            const dbm::clock_constraint_t c = gen.constraint(d);
            if (!dbm::matrix_constrain(m.data(), d, c.i, c.j, c.bound))
                m = other;
            family.push_back(m);
        } else if (kind <= 8) {
            Matrix m = other;
            dbm::matrix_convex_union(m.data(), family.back().data(), d);
            family.push_back(m);
        } else {
            family.push_back(other);
        }
    }
    return family;
}

TEST_P(ZoneStorageTest, StoredZonesBehaveAsTheirMatricesWithTheCacheHitAndMissed)
{
    std::map<std::pair<bool, bool>, int> storedCases; // a cached, b cached
    std::map<std::pair<bool, bool>, int> equalCases; // stored zone cached, equal
    uint64_t hits = 0, misses = 0;
    for (uint32_t d : {2u, 3u, 6u}) {
        Storage s(GetParam());
        ZoneStorage& zs = *s.zones;
        // In dimension 6 more distinct zones than cache slots, so that some miss.
        const size_t n = d == 6 ? 3 * size_t{DBMStorage::maxCacheSlots} : 9000;
        const std::vector<Matrix> family = zoneFamily(d, 100 * d + static_cast<uint32_t>(GetParam()), n);
        std::vector<StoredZone> handles;
        std::map<Matrix, std::pair<StoredZone, uint32_t>> stored; // handle and stores
        for (const Matrix& m : family) {
            handles.push_back(put(zs, m));
            auto [it, fresh] = stored.try_emplace(m, handles.back(), 0);
            ASSERT_EQ(it->second.first, handles.back()) << "equal zones share a record";
            ++it->second.second;
        }
        ASSERT_EQ(s.dbm().recordCount(), stored.size());
        for (const auto& [m, entry] : stored)
            ASSERT_EQ(DBMStorage::referenceCount(entry.first), entry.second);

        dbm_test::ZoneGen pick(d, 8);
        const auto any = [&] { return static_cast<size_t>(pick.uniform(0, static_cast<int>(family.size()) - 1)); };
        int relationCodes[4] = {};
        for (int round = 0; round < 10000; ++round) {
            const size_t i = any();
            size_t j = any();
            // Every fourth equality test with the zone itself, so that equal
            // zones also meet uncached records.
            if (round % 16 == 0)
                j = i;
            const relation_t expected = dbm::matrix_relation(family[i].data(), family[j].data(), d);
            ++relationCodes[expected];
            switch (round % 4) {
            case 0:
                // The equality test first: the relation may cache the zone.
                ++equalCases[{s.dbm().isCached(handles[j]), expected == dbm::relation_equal}];
                ASSERT_EQ(zs.equal(zone(family[i]), handles[j]), expected == dbm::relation_equal) << round;
                ASSERT_EQ(zs.relation(zone(family[i]), handles[j]), expected) << round;
                break;
            case 1:
                ++storedCases[{s.dbm().isCached(handles[i]), s.dbm().isCached(handles[j])}];
                ASSERT_EQ(zs.relationStored(handles[i], handles[j]), expected) << round;
                break;
            case 2: {
                Matrix hull = family[i];
                dbm::matrix_convex_union(hull.data(), family[j].data(), d);
                shared_dbm_t z = zone(family[i]);
                const shared_dbm_t other = z; // the union must not write through a shared block
                zs.convexUnion(z, handles[j]);
                ASSERT_EQ(cellsOf(z), hull) << round;
                ASSERT_EQ(cellsOf(other), family[i]) << round;
                break;
            }
            default:
                ASSERT_EQ(decoded(zs, handles[j]), family[j]) << round;
                ASSERT_EQ(zs.dimension(handles[j]), d);
                break;
            }
        }
        for (int code = 0; code < 4; ++code)
            EXPECT_GT(relationCodes[code], 0) << "relation " << code << ", dimension " << d;
        hits += s.dbm().cacheHits();
        misses += s.dbm().cacheMisses();

        for (StoredZone h : handles)
            zs.release(h);
        EXPECT_EQ(s.dbm().recordCount(), 0u);
        EXPECT_EQ(zs.footprint().recordBytes, 0u);
        for (const auto& [m, entry] : stored)
            EXPECT_FALSE(s.dbm().isCached(entry.first));
    }
    EXPECT_EQ(storedCases.size(), 4u) << "every mix of cached and uncached zones";
    EXPECT_EQ(equalCases.size(), 4u) << "equal and unequal zones, cached and not";
    EXPECT_GT(hits, 0u);
    EXPECT_GT(misses, 0u);
}

TEST_P(ZoneStorageTest, TheZoneOfDimensionOneIsTheNullStoredZone)
{
    Storage s(GetParam());
    ZoneStorage& zs = *s.zones;
    EXPECT_EQ(zs.store(shared_dbm_t(1), 5), nullptr);
    EXPECT_EQ(zs.store(dbm::dbm_block_store::instance().oneClockZone(), 5), nullptr);
    EXPECT_EQ(s.dbm().recordCount(), 0u);
    zs.release(nullptr);

    shared_dbm_t z = zone(upTo(3, 4));
    EXPECT_EQ(zs.decode(z, nullptr), 1u);
    ASSERT_FALSE(z.isEmpty());
    EXPECT_EQ(z.dim(), 1u);
    EXPECT_EQ(z.matrix()[0], dbm::bound_le_zero);

    const Matrix m = upTo(3, 4);
    const StoredZone h = put(zs, m);
    EXPECT_EQ(zs.relation(zone(m), nullptr), dbm::relation_equal);
    EXPECT_TRUE(zs.equal(zone(m), nullptr));
    EXPECT_TRUE(zs.equal(shared_dbm_t(1), nullptr));
    EXPECT_EQ(zs.relationStored(nullptr, nullptr), dbm::relation_equal);
    EXPECT_EQ(zs.relationStored(nullptr, h), dbm::relation_subset);
    EXPECT_EQ(zs.relationStored(h, nullptr), dbm::relation_superset);
    EXPECT_EQ(zs.dimension(nullptr), 1u);
    EXPECT_EQ(zs.dimension(h), 3u);
    shared_dbm_t u = zone(upTo(3, 2));
    const uintptr_t before = u.word();
    zs.convexUnion(u, nullptr);
    EXPECT_EQ(u.word(), before);
    EXPECT_EQ(cellsOf(u), upTo(3, 2));

    // A zone of another dimension is different, cached or not.
    EXPECT_EQ(zs.relation(zone(upTo(4, 4)), h), dbm::relation_different);
    EXPECT_FALSE(zs.equal(zone(upTo(4, 4)), h));
    const StoredZone h4 = put(zs, upTo(4, 4));
    EXPECT_EQ(zs.relationStored(h, h4), dbm::relation_different);
    // The empty zone equals no stored zone; the zone of dimension 1 is not
    // a stored zone of 3.
    EXPECT_FALSE(zs.equal(shared_dbm_t(3), h));
    EXPECT_FALSE(zs.equal(shared_dbm_t(1), h));
}

TEST_P(ZoneStorageTest, EqualHashesAreToldApartByTheZones)
{
    Storage s(GetParam());
    ZoneStorage& zs = *s.zones;
    const Matrix a = upTo(3, 4), b = upTo(3, 5);
    const StoredZone ha = zs.store(zone(a), 0x12345678);
    const StoredZone hb = zs.store(zone(b), 0x12345678);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(zs.store(zone(a), 0x12345678), ha);
    EXPECT_EQ(zs.store(zone(b), 0x12345678), hb);
    EXPECT_EQ(DBMStorage::referenceCount(ha), 2u);
    EXPECT_EQ(decoded(zs, ha), a);
    EXPECT_EQ(decoded(zs, hb), b);
}

TEST_P(ZoneStorageTest, ASaturatedCountIsNeverFreed)
{
    Storage s(GetParam());
    ZoneStorage& zs = *s.zones;
    const Matrix m = upTo(3, 7);
    const shared_dbm_t z = zone(m);
    const uint32_t h = hashOf(m);
    StoredZone stored = nullptr;
    for (uint32_t k = 0; k < 65534; ++k)
        stored = zs.store(z, h);
    EXPECT_EQ(DBMStorage::referenceCount(stored), 65534u);
    zs.store(z, h);
    zs.store(z, h);
    EXPECT_EQ(DBMStorage::referenceCount(stored), 65535u);
    for (uint32_t k = 0; k < 70000; ++k)
        zs.release(stored);
    EXPECT_EQ(DBMStorage::referenceCount(stored), 65535u);
    EXPECT_EQ(s.dbm().recordCount(), 1u);
    EXPECT_EQ(zs.store(z, h), stored);
    EXPECT_EQ(decoded(zs, stored), m);
}

TEST(ZoneStorage, TheBucketsDoubleAfter65536Records)
{
    Storage s(1);
    DBMStorage& zs = s.dbm();
    EXPECT_EQ(zs.bucketCount(), 65536u);
    std::vector<StoredZone> handles;
    for (int32_t k = 0; k < 65535; ++k)
        handles.push_back(put(zs, upTo(2, k)));
    EXPECT_EQ(zs.bucketCount(), 65536u);
    handles.push_back(put(zs, upTo(2, 65535)));
    EXPECT_EQ(zs.bucketCount(), 131072u);
    EXPECT_TRUE(zs.growthAllowed());
    for (int32_t k = 0; k < 65536; k += 4099) {
        EXPECT_EQ(put(zs, upTo(2, k)), handles[static_cast<size_t>(k)]);
        EXPECT_EQ(DBMStorage::referenceCount(handles[static_cast<size_t>(k)]), 2u);
    }

    // With a growth shift of 1 the table doubles at half the load.
    Storage half(1, 1);
    for (int32_t k = 0; k <= 32768; ++k)
        put(*half.zones, upTo(2, k));
    EXPECT_EQ(half.dbm().bucketCount(), 131072u);
}

// Stores zones 0 <= x1 <= k of dimension 3, from k = from on, until one takes
// the cache slot of target; returns it (the others stay stored).
StoredZone rival(DBMStorage& s, StoredZone target, int32_t from)
{
    for (int32_t k = from;; ++k) {
        const StoredZone h = put(s, upTo(3, k));
        if (h != target && s.slotOf(h) == s.slotOf(target))
            return h;
    }
}

// The zone 0 <= x1 <= k of dimension 3 stored, then pushed out of its cache
// slot by a rival from k + 1000 on.
StoredZone uncached(DBMStorage& s, int32_t k)
{
    const StoredZone h = put(s, upTo(3, k));
    rival(s, h, k + 1000);
    return h;
}

TEST_P(ZoneStorageTest, TwoStoredZonesInOneCacheSlotStayExact)
{
    Storage s(GetParam());
    DBMStorage& zs = s.dbm();
    const Matrix a = upTo(3, 1000);
    const StoredZone ha = put(zs, a);
    EXPECT_TRUE(zs.isCached(ha));
    const StoredZone hb = rival(zs, ha, 2000);
    const Matrix b = decoded(zs, hb);
    EXPECT_FALSE(zs.isCached(ha));
    EXPECT_TRUE(zs.isCached(hb));

    const uint64_t misses = zs.cacheMisses();
    EXPECT_EQ(zs.relation(zone(a), ha), dbm::relation_equal);
    EXPECT_EQ(zs.relation(zone(b), ha), dbm::relation_superset);
    EXPECT_EQ(zs.cacheMisses(), misses + (zs.isCached(ha) ? 1 : 2));
    EXPECT_EQ(decoded(zs, ha), a); // takes the slot back
    EXPECT_TRUE(zs.isCached(ha));
    EXPECT_FALSE(zs.isCached(hb));
    EXPECT_EQ(zs.relation(zone(a), hb), dbm::relation_subset);
    EXPECT_EQ(zs.relationStored(ha, hb), dbm::relation_subset);
    EXPECT_EQ(zs.relationStored(hb, ha), dbm::relation_superset);
    EXPECT_EQ(decoded(zs, hb), b);
    EXPECT_EQ(decoded(zs, ha), a);

    // Releasing the cached zone empties its slot.
    zs.release(ha);
    EXPECT_FALSE(zs.isCached(ha));
}

// The slot count follows the first zone's dimension: the largest odd count
// up to the most records of its size that the budget holds, within the
// bounds.
TEST_P(ZoneStorageTest, TheCacheSlotsFollowTheFirstDimension)
{
    struct Case {
        uint32_t d;
        uint32_t low, high; // the slot count lies in [low, high]
    };
    const Case cases[] = {
        {3, DBMStorage::maxCacheSlots, DBMStorage::maxCacheSlots},
        {11, DBMStorage::maxCacheSlots, DBMStorage::maxCacheSlots},
        {30, DBMStorage::minCacheSlots + 1, DBMStorage::maxCacheSlots - 1},
        {80, DBMStorage::minCacheSlots, DBMStorage::minCacheSlots},
    };
    for (const Case& c : cases) {
        Storage s(GetParam());
        DBMStorage& zs = s.dbm();
        EXPECT_EQ(zs.cacheSlotCount(), 0u);
        const StoredZone h = put(zs, upTo(c.d, 5));
        const uint32_t slots = zs.cacheSlotCount();
        EXPECT_GE(slots, c.low) << c.d;
        EXPECT_LE(slots, c.high) << c.d;
        if (slots > DBMStorage::minCacheSlots) {
            EXPECT_LE(uint64_t{slots} * c.d * c.d * sizeof(packed_bound_t), DBMStorage::cacheBudget) << c.d;
        }
        // Odd, so that pinned records a stride apart coprime to it take
        // distinct slots.
        EXPECT_EQ(slots % 2, 1u) << c.d;
        // Later zones of other dimensions keep the count.
        put(zs, upTo(c.d == 3 ? 80 : 3, 7));
        EXPECT_EQ(zs.cacheSlotCount(), slots) << c.d;
        EXPECT_EQ(decoded(zs, h), upTo(c.d, 5)) << c.d;
    }
}

// Handles (4-byte aligned) share a slot exactly when their addresses differ
// by a multiple of the slot count, as with the address taken modulo the
// count; every slot is reached, across the slot count's own edges.
TEST_P(ZoneStorageTest, CacheSlotsAreTheAddressModuloTheSlotCount)
{
    for (uint32_t d : {3u, 30u, 80u}) {
        Storage s(GetParam());
        DBMStorage& zs = s.dbm();
        const StoredZone h = put(zs, upTo(d, 5));
        const uint64_t slots = zs.cacheSlotCount();
        const auto base = reinterpret_cast<uintptr_t>(h);
        const auto at = [&](uint64_t words) { return reinterpret_cast<StoredZone>(base + 4 * words); };
        std::vector<bool> reached(slots, false);
        for (uint64_t k = 0; k < 3 * slots + 5; ++k) {
            const uint32_t slot = zs.slotOf(at(k));
            ASSERT_LT(slot, slots) << d;
            reached[slot] = true;
            // Consecutive words take consecutive slots, wrapping at the count.
            ASSERT_EQ(slot, (zs.slotOf(at(0)) + k) % slots) << d << " " << k;
        }
        EXPECT_EQ(std::count(reached.begin(), reached.end(), false), 0) << d;
        EXPECT_EQ(zs.slotOf(at(7 * slots + 3)), zs.slotOf(at(3))) << d;
    }
}

TEST_P(ZoneStorageTest, WithOnlyTheSecondZoneCachedTheFirstStillIncludesIt)
{
    Storage s(GetParam());
    DBMStorage& zs = s.dbm();
    const StoredZone ha = uncached(zs, 5000);
    StoredZone hb = nullptr;
    for (int32_t k = 0; hb == nullptr || zs.slotOf(hb) == zs.slotOf(ha); ++k)
        hb = put(zs, upTo(3, k));
    ASSERT_FALSE(zs.isCached(ha));
    ASSERT_TRUE(zs.isCached(hb));
    EXPECT_EQ(zs.relationStored(ha, hb), dbm::relation_superset);
    EXPECT_EQ(zs.relationStored(hb, ha), dbm::relation_subset);
}

// The equality test of an uncached stored zone caches it when the zones are
// equal (the live cells are then the stored ones), and only then.
TEST_P(ZoneStorageTest, AnEqualZoneIsCachedByTheEqualityTest)
{
    Storage s(GetParam());
    DBMStorage& zs = s.dbm();
    const Matrix a = upTo(3, 1000);
    const StoredZone ha = uncached(zs, 1000);
    ASSERT_FALSE(zs.isCached(ha));
    const uint64_t hits = zs.cacheHits(), misses = zs.cacheMisses();
    EXPECT_FALSE(zs.equal(zone(upTo(3, 999)), ha));
    EXPECT_FALSE(zs.isCached(ha));
    EXPECT_TRUE(zs.equal(zone(a), ha));
    EXPECT_TRUE(zs.isCached(ha));
    EXPECT_EQ(decoded(zs, ha), a);
    EXPECT_TRUE(zs.equal(zone(a), ha));
    EXPECT_FALSE(zs.equal(zone(upTo(3, 999)), ha));
    EXPECT_EQ(zs.relation(zone(upTo(3, 999)), ha), dbm::relation_subset);
    EXPECT_EQ(zs.cacheHits(), hits + 1) << "only relations count";
    EXPECT_EQ(zs.cacheMisses(), misses);
}

TEST_P(ZoneStorageTest, DecodingIntoASharedZoneLeavesTheOtherHolderAlone)
{
    Storage s(GetParam());
    ZoneStorage& zs = *s.zones;
    const Matrix a = upTo(3, 3), b = upTo(3, 9);
    const StoredZone hb = put(zs, b);
    shared_dbm_t mine = zone(a);
    const shared_dbm_t theirs = mine;
    EXPECT_EQ(zs.decode(mine, hb), 3u);
    EXPECT_EQ(cellsOf(mine), b);
    EXPECT_EQ(cellsOf(theirs), a);

    shared_dbm_t interned = zone(a);
    interned.intern();
    const shared_dbm_t alsoInterned = interned;
    zs.decode(interned, hb);
    EXPECT_EQ(cellsOf(alsoInterned), a);
    EXPECT_EQ(cellsOf(interned), b);
}

// decodeInto gives exactly the stored zone whatever the federation held
// before, in place or not, and leaves every other holder of its record or
// blocks its zone; the stored zone cached or not.
TEST_P(ZoneStorageTest, DecodingIntoAFederationGivesExactlyTheStoredZone)
{
    enum Start { Private, SharedRecord, SharedBlock, Interned, EmptiedWithSpare, Fresh, OtherDimension, TwoZones };
    for (const bool cached : {true, false}) {
        for (const Start start :
             {Private, SharedRecord, SharedBlock, Interned, EmptiedWithSpare, Fresh, OtherDimension, TwoZones}) {
            SCOPED_TRACE(testing::Message() << "start " << start << (cached ? ", cached" : ", not cached"));
            Storage s(GetParam());
            DBMStorage& zs = s.dbm();
            const Matrix a = upTo(3, 3), b = upTo(3, 900);
            StoredZone hb = put(zs, b);
            if (!cached)
                rival(zs, hb, 1000);
            ASSERT_EQ(zs.isCached(hb), cached);
            dbm::fed_t mine(3);
            dbm::fed_t otherRecord(3);
            shared_dbm_t otherBlock(3);
            switch (start) {
            case Private: mine.assignMatrix(a.data()); break;
            case SharedRecord:
                mine.assignMatrix(a.data());
                otherRecord = mine;
                break;
            case SharedBlock:
                otherBlock = zone(a);
                mine.assignZone(otherBlock);
                break;
            case Interned:
                otherBlock = zone(a);
                otherBlock.intern();
                mine.assignZone(otherBlock);
                break;
            case EmptiedWithSpare:
                mine.assignMatrix(a.data());
                ASSERT_FALSE(mine.constrain(1, 0, dbm::bound_lt(0)));
                ASSERT_NE(mine.record()->spare, nullptr);
                break;
            case Fresh: break;
            case OtherDimension: mine = dbm::fed_t::fromMatrix(upTo(4, 3).data(), 4); break;
            case TwoZones:
                mine.assignMatrix(a.data());
                mine.addZoneInFront(zone(upTo(3, 5)));
                break;
            }
            EXPECT_EQ(zs.decodeInto(mine, hb), 3u);
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine.dim(), 3u);
            EXPECT_EQ(cellsOf(mine.head()->zone), b);
            EXPECT_FALSE(mine.head()->zone.isInterned());
            if (start == SharedRecord) {
                ASSERT_EQ(otherRecord.size(), 1u);
                EXPECT_EQ(cellsOf(otherRecord.head()->zone), a);
            }
            if (start == SharedBlock || start == Interned) {
                EXPECT_EQ(cellsOf(otherBlock), a);
            }
            // Twice in a row, and into a second federation: the transfer
            // zone is never left shared with a federation that then changes.
            dbm::fed_t second(3);
            second.assignMatrix(a.data());
            ASSERT_FALSE(second.constrain(1, 0, dbm::bound_lt(0)));
            zs.decodeInto(second, hb);
            ASSERT_TRUE(mine.constrain(2, 0, dbm::bound_le(1)));
            ASSERT_EQ(second.size(), 1u);
            EXPECT_EQ(cellsOf(second.head()->zone), b);
            // A stored zone of another dimension into an emptied federation of it.
            const Matrix c = upTo(4, 7);
            dbm::fed_t wide = dbm::fed_t::fromMatrix(upTo(4, 2).data(), 4);
            ASSERT_FALSE(wide.constrain(1, 0, dbm::bound_lt(0)));
            EXPECT_EQ(zs.decodeInto(wide, put(zs, c)), 4u);
            ASSERT_EQ(wide.size(), 1u);
            EXPECT_EQ(cellsOf(wide.head()->zone), c);
            zs.decodeInto(mine, nullptr);
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine.dim(), 1u);
            EXPECT_EQ(mine.head()->zone(0, 0), dbm::bound_le_zero);
        }
    }
}

// Zones stored for holders, twice as many as the cache has slots, some
// stored again for a second holder and some released: every holder's handle
// stays its zone through the moves out of the cache, equal zones end in one
// record with a count of their holders, and relations with any held zone are
// those of the matrices. The graph storages keep some zones pinned (never
// written out) and write others out.
TEST_P(ZoneStorageTest, HeldZonesStayTheirZonesThroughTheMovesOutOfTheCache)
{
    Storage s(GetParam());
    DBMStorage& zs = s.dbm();
    const uint32_t d = 20;
    // Distinct zones of the family, of every relation to each other.
    std::vector<Matrix> family = zoneFamily(d, 7, 400);
    std::sort(family.begin(), family.end());
    family.erase(std::unique(family.begin(), family.end()), family.end());
    put(zs, family[0]); // sizes the cache
    const size_t n = 2 * size_t{zs.cacheSlotCount()};
    zs.release(zs.store(zone(family[0]), hashOf(family[0])));
    zs.release(zs.store(zone(family[0]), hashOf(family[0])));
    std::vector<Matrix> stored(n);
    std::vector<StoredZone> holders(n, nullptr); // sized once: the holders stay put
    std::vector<bool> live(n, false);
    dbm_test::ZoneGen gen(11);
    // Few enough stores of a zone stored already (one in ten) that pinning
    // goes on.
    for (size_t i = 0, f = 1; i < n; ++i) {
        if (i % 10 == 9)
            stored[i] = stored[static_cast<size_t>(gen.uniform(0, static_cast<int>(i) - 1))];
        else if (i % 10 == 4 && f < family.size())
            stored[i] = family[f++];
        else
            stored[i] = upTo(d, static_cast<int32_t>(i) + 10000);
        const StoredZone h = zs.storeHeld(zone(stored[i]), hashOf(stored[i]), &holders[i]);
        ASSERT_EQ(h, holders[i]) << i;
        live[i] = true;
        if (i % 3 == 2) {
            const auto k = static_cast<size_t>(gen.uniform(0, static_cast<int>(i)));
            if (live[k]) {
                zs.release(holders[k]);
                live[k] = false;
            }
        }
        if (i % 16 == 0) {
            const auto a = static_cast<size_t>(gen.uniform(0, static_cast<int>(i)));
            const auto b = static_cast<size_t>(gen.uniform(0, static_cast<int>(i)));
            if (live[a]) {
                ASSERT_EQ(decoded(zs, holders[a]), stored[a]) << a;
            }
            if (live[a] && live[b]) {
                ASSERT_EQ(zs.relation(zone(stored[a]), holders[b]),
                          dbm::matrix_relation(stored[a].data(), stored[b].data(), d))
                    << a << " " << b;
            }
        }
    }
    std::map<Matrix, std::vector<size_t>> byZone;
    size_t pinned = 0;
    for (size_t i = 0; i < n; ++i)
        if (live[i]) {
            byZone[stored[i]].push_back(i);
            pinned += zs.isPinned(holders[i]) ? 1 : 0;
        }
    for (const auto& [m, which] : byZone) {
        const StoredZone h = holders[which[0]];
        EXPECT_EQ(DBMStorage::referenceCount(h), which.size());
        for (size_t i : which)
            ASSERT_EQ(holders[i], h) << i;
        EXPECT_EQ(decoded(zs, h), m);
    }
    EXPECT_EQ(zs.footprint().records, byZone.size() + 1);
    if (GetParam() >= 2) {
        EXPECT_GT(pinned, 0u);
        EXPECT_LT(pinned, byZone.size());
    } else {
        EXPECT_EQ(pinned, 0u);
    }
    for (size_t i = 0; i < n; ++i)
        if (live[i])
            zs.release(holders[i]);
    EXPECT_EQ(zs.footprint().records, 1u);
}

// A zone pinned for its holder takes no record of the allocator; a second
// store of it, plain or held, writes it out: the first holder is given the
// new handle, which both then share.
TEST_P(ZoneStorageTest, APinnedZoneIsWrittenOutForASecondHolder)
{
    for (const bool heldAgain : {false, true}) {
        Storage s(GetParam());
        DBMStorage& zs = s.dbm();
        // Pinning starts after a sample of stores that mostly met new zones.
        std::vector<StoredZone> sample(DBMStorage::sampleStores);
        for (size_t k = 0; k < sample.size(); ++k)
            zs.storeHeld(zone(upTo(5, 100 + static_cast<int32_t>(k))), hashOf(upTo(5, 100 + static_cast<int32_t>(k))),
                         &sample[k]);
        const uint64_t sampleRecords = zs.footprint().recordBytes;
        const Matrix a = upTo(5, 17);
        StoredZone first = nullptr;
        zs.storeHeld(zone(a), hashOf(a), &first);
        ASSERT_NE(first, nullptr);
        const bool pins = GetParam() >= 2;
        EXPECT_EQ(zs.isPinned(first), pins);
        EXPECT_EQ(zs.footprint().recordBytes == sampleRecords, pins);
        EXPECT_EQ(zs.dimension(first), 5u);
        EXPECT_EQ(zs.relation(zone(upTo(5, 3)), first), dbm::relation_subset);
        const StoredZone pinnedHandle = first;
        StoredZone second = nullptr;
        if (heldAgain)
            zs.storeHeld(zone(a), hashOf(a), &second);
        else
            second = zs.store(zone(a), hashOf(a));
        EXPECT_EQ(second, first);
        EXPECT_EQ(first != pinnedHandle, pins);
        EXPECT_FALSE(zs.isPinned(first));
        EXPECT_EQ(DBMStorage::referenceCount(first), 2u);
        EXPECT_GT(zs.footprint().recordBytes, sampleRecords);
        EXPECT_EQ(decoded(zs, first), a);
        zs.release(second);
        zs.release(first);
        EXPECT_EQ(zs.footprint().recordBytes, sampleRecords);
        for (StoredZone& h : sample)
            zs.release(h);
        EXPECT_EQ(zs.footprint().records, 0u);
        EXPECT_EQ(zs.footprint().recordBytes, 0u);
    }
}

// Which held stores pin: none of the first sample; after it, only while at
// most an eighth of the held stores found their zone stored already.
TEST_P(ZoneStorageTest, HeldStoresPinOnlyWhileFewFindTheirZoneStored)
{
    struct Case {
        size_t every; // every that many stores repeat an earlier zone (0: none)
        bool pinsAfterSample;
    };
    const Case cases[] = {{0, true}, {10, true}, {8, true}, {7, false}, {2, false}};
    for (const Case& c : cases) {
        Storage s(GetParam());
        DBMStorage& zs = s.dbm();
        std::vector<StoredZone> holders(4 * DBMStorage::sampleStores);
        size_t pinnedInSample = 0, pinnedAfter = 0;
        for (size_t k = 0; k < holders.size(); ++k) {
            const bool repeat = c.every != 0 && k % c.every == c.every - 1;
            const Matrix m = upTo(4, static_cast<int32_t>(repeat ? 0 : k));
            zs.storeHeld(zone(m), hashOf(m), &holders[k]);
            (k < DBMStorage::sampleStores ? pinnedInSample : pinnedAfter) += zs.isPinned(holders[k]) ? 1 : 0;
        }
        EXPECT_EQ(pinnedInSample, 0u) << c.every;
        EXPECT_EQ(pinnedAfter > 0, GetParam() >= 2 && c.pinsAfterSample) << c.every;
        // A storage that stopped pinning says so, and its holders may store plainly.
        EXPECT_EQ(zs.holdsApart(), GetParam() >= 2 && c.pinsAfterSample) << c.every;
        for (StoredZone h : holders)
            zs.release(h);
        EXPECT_EQ(zs.footprint().records, 0u) << c.every;
    }
}

TEST_P(ZoneStorageTest, WarmStoresReleasesRelationsAndUnionsAllocateNothing)
{
    Storage s(GetParam());
    DBMStorage& zs = s.dbm();
    dbm_test::ZoneGen gen(77, 6);
    const Matrix a = gen.closed(3), b = gen.closed(3); // the dimension of the rival zones
    const StoredZone ha = put(zs, a); // held throughout, so that storing it again is a hit
    const StoredZone hb = rival(zs, ha, 0); // ha is no longer cached
    shared_dbm_t za = zone(a), zb = zone(b), scratch = zone(b);
    zs.relation(zb, ha); // sizes the scratch
    dbm::fed_t loaded = dbm::fed_t::fromMatrix(b.data(), 3);
    const uint32_t hashA = hashOf(a);
    // A zone stored and freed again each round: a new record each time, in
    // the data allocator, and its cache slot emptied and filled again.
    Matrix c = upTo(3, 77);
    ASSERT_TRUE(dbm::matrix_constrain(c.data(), 3, 2, 0, dbm::bound_le(5))); // unlike every rival
    const shared_dbm_t zc = zone(c);
    const uint32_t hashC = hashOf(c);
    zs.release(zs.store(zc, hashC));

    const auto round = [&] {
        zs.release(zs.store(za, hashA));
        zs.release(zs.store(zc, hashC));
        zs.relation(zb, ha);
        zs.relation(za, hb);
        zs.equal(za, hb);
        zs.equal(zb, ha);
        zs.relationStored(ha, hb);
        zs.decode(scratch, hb);
        zs.convexUnion(scratch, ha);
        zs.decodeInto(loaded, ha);
        EXPECT_FALSE(loaded.constrain(1, 0, dbm::bound_lt(0))); // keeps its block
        zs.decodeInto(loaded, hb);
    };
    // Warm-up: the first round makes the transfer zone, which takes the
    // block that the second round then makes again.
    round();
    round();

    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 100; ++k)
        round();
    EXPECT_EQ(dbm_test::heap_allocations(), before);
}

TEST(ZoneStorage, TypesAndNames)
{
    const auto allocator = std::make_shared<base::DataAllocator>();
    struct Case {
        int type;
        bool minimal;
        const char* name;
    };
    const Case cases[] = {
        {0, false, "DBM copy without diagonal"},      {1, false, "DBM copy on int16 without diagonal"},
        {2, true, "DBM minimal graph reduction"},     {3, true, "DBM minimal graph reduction on int16"},
        {4, false, "Unsupported ZoneStorage chosen"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(storage::zoneStorageName(c.type), c.name);
        const auto zs = storage::createZoneStorage(allocator, 0, c.type);
        EXPECT_EQ(dynamic_cast<storage::MinDBMStorage*>(zs.get()) != nullptr, c.minimal) << c.type;
    }
    // The stored forms differ as the types say: full or graph, 32 or 16 bits.
    Matrix m(25);
    dbm::matrix_init(m.data(), 5);
    ASSERT_TRUE(dbm::matrix_constrain(m.data(), 5, 1, 0, dbm::bound_le(3)));
    size_t words[4];
    for (int type = 0; type < 4; ++type) {
        Storage s(type);
        words[type] = s.zones->footprint().recordBytes;
        put(*s.zones, m);
        words[type] = s.zones->footprint().recordBytes - words[type];
    }
    EXPECT_GT(words[0], words[1]);
    EXPECT_GT(words[1], words[2]);
    EXPECT_GE(words[2], words[3]);
}

} // namespace
