/*
 * Checks a store that keeps each symbolic state once, as a counted entry made of a discrete part
 * and a zone. States come from the fixture, are interned into entries, and are then looked up,
 * compared or rebuilt from them. The discrete parts live in a storage of their own, so several
 * tests watch its live entries beside the store's size. Rebuilt states are recycled by the test
 * that asked for them.
 */
#include <gtest/gtest.h>

#include <memory>

#include "dbm/alloc_counter.h"
#include "games/po/po_state_storage.h"
#include "po_fixture.h"
#include "storage/discrete_storage.h"
#include "system/symbolic_state.h"

namespace po_test {
namespace {

TEST(POStateStorage, InterningTwiceSharesOneEntryUntilBothReleases)
{
    POFixture f;
    murn::POMurnStateStorage& s = *f.store;
    Entry* a = s.intern(f.state(1, {0, 3}, 4));
    Entry* b = s.intern(f.state(1, {0, 3}, 4));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->references, 2);
    EXPECT_EQ(s.size(), 1u);
    EXPECT_EQ(s.hashOf(a), murn::POMurnStateStorage::stateHash(*f.state(1, {0, 3}, 4)));
    // The count goes from 2 to 1, so the entry must still be found; the second release takes it to
    // 0 and removes it along with its discrete part.
    s.release(a);
    EXPECT_EQ(s.find(f.state(1, {0, 3}, 4)), a);
    s.release(a);
    EXPECT_EQ(s.size(), 0u);
    EXPECT_EQ(s.find(f.state(1, {0, 3}, 4)), nullptr);
    EXPECT_EQ(s.discreteStorage()->footprint().liveEntries, 0u);
}

TEST(POStateStorage, MetaOnlyDifferencesShareAnEntry)
{
    POFixture f;
    Entry* a = f.store->intern(f.state(0, {1, 2}, 0, 7));
    Entry* b = f.store->intern(f.state(0, {1, 2}, 0, 8));
    EXPECT_EQ(a, b);
    SymbolicState* back = f.store->makeState(a);
    // The entry keeps the metas of the state interned first: 7, not 8.
    EXPECT_EQ(back->metas[0], 7);
    back->recycle();
}

TEST(POStateStorage, FindOfAStateNeverStoredLooksUpOnly)
{
    POFixture f;
    Entry* stored = f.store->intern(f.state(0, {0, 2}, 1));
    const uint64_t before = f.store->discreteStorage()->footprint().liveEntries;
    // Built before the allocation count is read, so that only find and relation are measured.
    SymbolicState* other = f.state(0, {0, 2}, 99);
    const uint64_t allocations = dbm_test::heap_allocations();
    EXPECT_EQ(f.store->find(other), nullptr);
    EXPECT_EQ(f.store->relation(other, stored), 0);
    EXPECT_EQ(dbm_test::heap_allocations(), allocations);
    EXPECT_EQ(f.store->discreteStorage()->footprint().liveEntries, before);
}

TEST(POStateStorage, RelationsOfZonesOfOneDiscreteState)
{
    POFixture f;
    Entry* wide = f.store->intern(f.state(2, {0, 5}));
    Entry* narrow = f.store->intern(f.state(2, {1, 2}));
    // Relations read from the state to the entry: 1..3 lies within 0..5, hence subset, yet find
    // wants an exact match and misses it. An upper bound of -1 means none, hence superset. 3..7
    // overlaps 0..5 but neither contains the other, and the last case has the same zone at another
    // location: both count as different.
    struct Case {
        Interval x;
        int at;
        int32_t relation;
        bool found;
    } cases[] = {
        {{1, 3}, 2, dbm::relation_subset, false},
        {{0, 5}, 2, dbm::relation_equal, true},
        {{0, -1}, 2, dbm::relation_superset, false},
        {{3, 7}, 2, dbm::relation_different, false},
        {{0, 5}, 1, dbm::relation_different, false},
    };
    for (const Case& c : cases) {
        SymbolicState* s = f.state(c.at, c.x);
        const uint64_t allocations = dbm_test::heap_allocations();
        EXPECT_EQ(f.store->relation(s, wide), c.relation) << c.x.lo << ".." << c.x.hi << " at " << c.at;
        EXPECT_EQ(f.store->find(s) == wide, c.found) << c.x.lo << ".." << c.x.hi << " at " << c.at;
        EXPECT_EQ(dbm_test::heap_allocations(), allocations) << "find and relation allocate nothing";
    }
    EXPECT_EQ(f.store->entryZoneRelation(narrow, wide), dbm::relation_subset);
    EXPECT_EQ(f.store->entryZoneRelation(wide, narrow), dbm::relation_superset);
    EXPECT_TRUE(f.store->sameDiscrete(narrow, wide));
    // Only zones are compared here: the state is at 0 and the entry at 2, yet they are equal.
    EXPECT_EQ(f.store->stateZoneRelation(f.state(0, {1, 2}), narrow), dbm::relation_equal);
}

TEST(POStateStorage, MakeStateGivesBackWhatWasEncoded)
{
    POFixture f;
    SymbolicState* s = f.state(2, {1, 4}, -5, 11, 0x40000005);
    Entry* e = f.store->intern(s);
    EXPECT_EQ(f.store->observationMask(e), 0x40000005);
    SymbolicState* back = f.store->makeState(e);
    EXPECT_TRUE(back->discreteEquals(*s));
    EXPECT_EQ(back->metas[0], 11);
    EXPECT_EQ(back->counter, 0x40000005);
    ASSERT_EQ(back->zone.size(), 1u);
    EXPECT_EQ(back->zone.relationBySubtraction(s->zone), dbm::relation_equal);
    dbm::shared_dbm_t z;
    f.store->loadZone(z, e);
    EXPECT_EQ(f.store->dbmZoneRelation(z, e), dbm::relation_equal);
    f.store->loadZone(z, nullptr);
    back->recycle();
}

TEST(POStateStorage, OnlyTheFirstZoneOfAFederationIsStored)
{
    POFixture f;
    // The gap between 1 and 3 keeps the union from being one zone.
    dbm::fed_t z = f.zone({0, 1});
    z.unionWith(f.zone({3, 4}));
    ASSERT_EQ(z.size(), 2u);
    // Unlike the results of state(), this one is recycled by the test itself.
    SymbolicState* s = f.unowned(0, z);
    Entry* e = f.store->intern(s);
    SymbolicState* back = f.store->makeState(e);
    EXPECT_EQ(back->zone.size(), 1u);
    EXPECT_TRUE(back->zone.isIncludedIn(z));
    back->recycle();
    s->recycle();
}

TEST(POStateStorage, WithoutIntegersIdentityIsLocationsAndZone)
{
    POFixture f(6, {{3}, 0, 0, 1});
    Entry* a = f.store->intern(f.state(1, {0, 2}));
    EXPECT_EQ(a->integerHandle, 0u);
    EXPECT_EQ(f.store->intern(f.state(1, {0, 2})), a);
    EXPECT_NE(f.store->intern(f.state(2, {0, 2})), a);
    EXPECT_NE(f.store->intern(f.state(1, {0, 3})), a);
    EXPECT_EQ(f.store->relation(f.state(1, {1, 2}), a), dbm::relation_subset);
    // The three are 0..2 at 1, 0..2 at 2 and 0..3 at 1; the relation query adds none.
    EXPECT_EQ(f.store->size(), 3u);
}

// A unique_ptr and a stack object have no shared_ptr owner, so asking either for a shared
// reference throws bad_weak_ptr.
TEST(POStateStorage, NeedsASharedOwnerForItsSystemAndItself)
{
    auto system = std::make_unique<System>();
    murn::POMurnStateStorage s;
    EXPECT_THROW(s.set(pipeline::keys::SYSTEM, system.get()), std::bad_weak_ptr);
    murn::POStatePWList list;
    EXPECT_THROW(list.set(pipeline::keys::murn::POMURNSTATESTORAGE, &s), std::bad_weak_ptr);
}

} // namespace
} // namespace po_test
