// The game state set: insertion and look-up against stored records, keys,
// edges, absorption and the life of records that leave the table.
#include "tests/games/game_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/exceptions.h"
#include "base/pointer_set.h"
#include "games/waiting_lists.h"

namespace {

using namespace games_test;
using murn::MurnStateSet;

constexpr uint32_t F_REF = MurnStateSet::referenced, F_IN = MurnStateSet::inTable,
                   F_FWD = MurnStateSet::forwardPending, F_BWD = MurnStateSet::backwardPending,
                   F_CHG = MurnStateSet::changed, F_FRESH = MurnStateSet::fresh, F_DEC = MurnStateSet::decided,
                   F_WIN = MurnStateSet::winHolds, F_MERGE = MurnStateSet::merging;

// A state of a row: location, integer, meta, zone of x, priority; keep
// leaves its forward key pending.
struct Probe {
    int at = 0;
    Interval x;
    int32_t integer = 0;
    int32_t meta = 0;
    int32_t priority = 0;
    bool keep = false;
};

struct InsertCase {
    std::string name;
    std::vector<Probe> stored; // inserted first, in order
    Probe probe;
    // Expected: find of the probe before its insertion (index into stored,
    // -1 none); insert's answer; the record it gives (index, -1 a new one)
    // with its flags; the set's size and pendingFree; the probe's zone
    // afterwards.
    int found;
    bool explore;
    int given;
    uint32_t flags;
    uint32_t size;
    uint64_t pendingFree;
    Interval zoneAfter;
    bool freshen = false; // resetMarks after the stored states
    bool integers = true; // the system has an integer variable
    std::function<void(GameFixture&, const std::vector<Record*>&)> before = nullptr;
    std::function<void(GameFixture&, Record*, const std::vector<Record*>&)> after = nullptr;
};

// Two stored records A [0,1] and B [3,4] at L0 and C at L1 with edges
// C->A and C->B on one transition (one edge once merged), A->B (a self-loop
// once merged), B->C; A and B winning in their zones.
void linkThree(GameFixture& f, const std::vector<Record*>& r)
{
    Record *a = r[0], *b = r[1], *c = r[2];
    f.set->addEdge(c, a, transition(1));
    f.set->addEdge(c, b, transition(1));
    f.set->addEdge(a, b, transition(2));
    f.set->addEdge(b, c, transition(3));
    a->win = f.zone({0, 1});
    b->win = f.zone({3, 4});
    b->flags |= F_WIN;
}

void checkThree(GameFixture& f, Record* n, const std::vector<Record*>& r)
{
    Record* c = r[2];
    // Incoming: C->N on 1 once, N->N on 2.
    int fromC = 0, loops = 0;
    for (const MurnStateSet::Edge* e = n->incoming; e != nullptr; e = e->nextIn) {
        EXPECT_EQ(e->target, n);
        fromC += e->source == c && e->transition == transition(1);
        loops += e->source == n && e->transition == transition(2);
    }
    EXPECT_EQ(fromC, 1);
    EXPECT_EQ(loops, 1);
    EXPECT_EQ(n->incomingCount, 2u);
    // Outgoing: N->C on 3, N->N on 2.
    int toC = 0;
    for (const MurnStateSet::Edge* e = n->outgoing; e != nullptr; e = e->nextOut) {
        EXPECT_EQ(e->source, n);
        toC += e->target == c && e->transition == transition(3);
    }
    EXPECT_EQ(toC, 1);
    EXPECT_EQ(n->outgoingCount, 2u);
    ASSERT_EQ(c->outgoingCount, 1u);
    EXPECT_EQ(c->outgoing->target, n);
    ASSERT_EQ(c->incomingCount, 1u);
    EXPECT_EQ(c->incoming->source, n);
    dbm::fed_t both = f.zone({0, 1});
    both.unionWith(f.zone({3, 4}));
    EXPECT_TRUE(samePoints(n->win, both));
    EXPECT_TRUE(n->has(F_WIN));
}

TEST(GameStateSet, InsertAndFind)
{
    const std::vector<InsertCase> cases = {
        {"inside a stored zone", {{0, {0, 5}}}, {0, {1, 3}}, 0, false, 0, F_IN, 1, 0, {1, 3}},
        {"equal to a stored zone", {{0, {0, 5}}}, {0, {0, 5}}, 0, false, 0, F_IN, 1, 0, {0, 5}},
        {"inside a fresh record", {{0, {0, 5}}}, {0, {1, 3}}, 0, true, 0, F_REF | F_IN | F_FWD | F_CHG | F_FRESH, 1,
         0, {0, 5}, true},
        {"strictly including two stored zones",
         {{0, {0, 1}}, {0, {3, 4}}, {1, {0, 9}}},
         {0, {0, 5}},
         -1,
         true,
         -1,
         F_REF | F_IN | F_FWD | F_CHG | F_WIN,
         2,
         0,
         {0, 5},
         false,
         true,
         linkThree,
         checkThree},
        {"absorbing a record a key still references", {{0, {0, 1}, 0, 0, 0, true}}, {0, {0, 5}}, -1, true, -1,
         F_REF | F_IN | F_FWD | F_CHG, 1, 1, {0, 5}},
        {"only meta variables differ", {{0, {0, 5}, 0, 0}}, {0, {0, 5}, 0, 1}, 0, false, 0, F_IN, 1, 0, {0, 5}},
        {"overlapping only", {{0, {0, 3}}}, {0, {2, 5}}, -1, true, -1, F_REF | F_IN | F_FWD, 2, 0, {2, 5}},
        {"another location", {{0, {0, 5}}}, {1, {1, 3}}, -1, true, -1, F_REF | F_IN | F_FWD, 2, 0, {1, 3}},
        {"an integer vector never stored", {{0, {0, 5}, 0}}, {0, {1, 2}, 7}, -1, true, -1, F_REF | F_IN | F_FWD, 2, 0,
         {1, 2}},
        {"no integers (handle 0)", {{0, {0, 5}}}, {0, {1, 3}}, 0, false, 0, F_IN, 1, 0, {1, 3}, false, false,
         [](GameFixture&, const std::vector<Record*>& r) { EXPECT_EQ(r[0]->integerHandle, 0u); }},
        {"inside a record of greater priority", {{0, {0, 5}, 0, 0, 2}}, {0, {1, 3}, 0, 0, 1}, 0, true, -1,
         F_REF | F_IN | F_FWD, 2, 0, {1, 3}},
        {"equal to a record of greater priority", {{0, {0, 5}, 0, 0, 2}}, {0, {0, 5}, 0, 0, 1}, 0, true, -1,
         F_REF | F_IN | F_FWD | F_CHG, 1, 0, {0, 5}},
        {"including a record of smaller priority", {{0, {1, 3}, 0, 0, 0}}, {0, {0, 5}, 0, 0, 1}, -1, true, -1,
         F_REF | F_IN | F_FWD, 2, 0, {0, 5}},
    };
    PriorityByCounter priorities;
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.name);
        GameFixture f(storage_test::SystemShape{{3}, c.integers ? 1u : 0u, 1, 1});
        std::vector<Record*> stored;
        for (const Probe& p : c.stored) {
            bool explore = false;
            Record* r = f.insert(f.state(p.at, p.x, p.integer, p.meta, p.priority), &explore);
            ASSERT_TRUE(explore);
            if (!p.keep)
                f.set->releaseForwardKey(r);
            stored.push_back(r);
        }
        if (c.freshen)
            f.set->resetMarks();
        if (c.before)
            c.before(f, stored);
        SymbolicState* probe = f.state(c.probe.at, c.probe.x, c.probe.integer, c.probe.meta, c.probe.priority);
        EXPECT_EQ(f.set->find(probe), c.found < 0 ? nullptr : stored[static_cast<size_t>(c.found)]);

        bool explore = !c.explore;
        Record* given = nullptr;
        EXPECT_EQ(f.set->insert(probe, &given, &explore), c.explore);
        EXPECT_EQ(explore, c.explore);
        ASSERT_NE(given, nullptr);
        if (c.given >= 0)
            EXPECT_EQ(given, stored[static_cast<size_t>(c.given)]);
        else
            for (Record* r : stored)
                EXPECT_NE(given, r);
        EXPECT_EQ(given->flags, c.flags) << std::hex << given->flags;
        EXPECT_EQ(f.set->size(), c.size);
        EXPECT_EQ(f.set->pendingFree(), c.pendingFree);
        EXPECT_TRUE(samePoints(probe->zone, f.zone(c.zoneAfter)));
        // The record given holds the probe: a look-up finds it (or another
        // record that covers it).
        Record* again = f.set->find(probe);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(probe->zone.isIncludedIn(f.zoneOf(again)));
        if (c.after)
            c.after(f, given, stored);
    }
}

// A walk meets a record it absorbs, then one that covers the state: the
// first stays an ordinary record, which a later insertion absorbs. (The
// stored priorities are rewritten by hand: insertions alone never leave a
// record inside another of no greater priority, but the time-bound
// restriction rewrites zones.)
TEST(GameStateSet, AWalkEndedByACovererLeavesTheRecordsItMeantToAbsorb)
{
    PriorityByCounter priorities;
    GameFixture f;
    Record* c = f.store(0, {0, 5}, 0, 1);
    Record* a = f.store(0, {1, 2}, 0, 0); // inside c, of smaller priority: kept, first in the chain
    ASSERT_NE(a, c);
    a->priority = 2;
    c->priority = 1;
    bool explore = true;
    EXPECT_EQ(f.insert(f.state(0, {1, 3}, 0, 0, 1), &explore), c);
    EXPECT_FALSE(explore);
    EXPECT_EQ(a->flags, F_IN);
    EXPECT_EQ(f.set->size(), 2u);

    EXPECT_EQ(f.insert(f.state(0, {1, 2}, 0, 0, 2), &explore), a) << "seen by insertions again";
    Record* n = f.insert(f.state(0, {0, 6}, 0, 0, 0), &explore);
    EXPECT_TRUE(explore);
    EXPECT_EQ(f.set->size(), 1u) << "the new record absorbs both";
    EXPECT_EQ(f.set->find(f.state(0, {1, 2})), n);
}

TEST(GameStateSet, KeysAndEdges)
{
    GameFixture f;
    Record* r = f.store(0, {0, 5});
    EXPECT_FALSE(f.set->requestForward(nullptr));
    EXPECT_FALSE(f.set->requestBackward(nullptr, true));

    EXPECT_TRUE(f.set->requestForward(r));
    EXPECT_FALSE(f.set->requestForward(r));
    EXPECT_TRUE(f.set->requestBackward(r, false));
    EXPECT_FALSE(f.set->requestBackward(r, true)) << "pending, yet marked changed";
    EXPECT_EQ(r->flags, F_REF | F_IN | F_FWD | F_BWD | F_CHG);
    f.set->releaseForwardKey(r);
    EXPECT_EQ(r->flags, F_REF | F_IN | F_BWD | F_CHG) << "the backward key still references it";
    f.set->releaseBackwardKey(r);
    EXPECT_EQ(r->flags, F_IN);

    Record* s = f.store(1, {0, 5});
    f.set->addEdge(r, s, transition(1));
    f.set->addEdge(r, s, transition(1));
    f.set->addEdge(r, s, transition(2));
    f.set->addEdge(s, s, transition(1));
    f.set->addEdge(s, s, transition(1));
    EXPECT_EQ(r->outgoingCount, 2u);
    EXPECT_EQ(s->incomingCount, 3u);
    EXPECT_EQ(s->outgoingCount, 1u);
    EXPECT_EQ(s->incoming->source, s) << "new edges go to the front";

    r->win = f.zone({1, 2});
    r->flags |= F_DEC | F_WIN;
    f.set->goalSeen = f.set->loseSeen = true;
    f.set->resetMarks();
    for (Record* k : f.records()) {
        EXPECT_EQ(k->flags, F_IN | F_FRESH);
        EXPECT_TRUE(k->win.isEmpty() && k->lose.isEmpty() && k->goal.isEmpty());
        EXPECT_EQ(k->win.dim(), f.dim());
    }
    EXPECT_FALSE(f.set->goalSeen || f.set->loseSeen);
}

TEST(GameStateSet, DecodesARecordIntoAState)
{
    GameFixture f;
    SymbolicState* s = f.state(2, {1, 4}, 6, 9);
    s->mark = 1;
    Record* r = f.insert(s);
    SymbolicState* out = f.state(0, {0, 0});
    out->storeSlot = 12;
    out->attached = {s, nullptr};
    f.set->decode(r, out);
    EXPECT_TRUE(out->discreteEquals(*s));
    EXPECT_EQ(out->metas, s->metas);
    EXPECT_TRUE(samePoints(out->zone, f.zone({1, 4})));
    EXPECT_EQ(out->storeSlot, -1);
    EXPECT_EQ(out->mark, 1);
    EXPECT_EQ(out->attached.size(), 2u) << "the transition trail is not the record's";
    EXPECT_EQ(r->hash(), murn::strategyKeyHash(*s));

    SymbolicState* locations = f.state(0, {0, 0}, 3);
    f.set->decodeDiscrete(r->locationHandle, r->integerHandle, locations);
    EXPECT_TRUE(locations->discreteEquals(*s));
}

TEST(GameStateSet, InitialDecided)
{
    GameFixture f;
    Record* r = f.store(0, {0, 5});
    f.set->initialKey = r;
    EXPECT_FALSE(f.set->initialDecided());
    r->lose = f.zone({1, 2});
    EXPECT_FALSE(f.set->initialDecided()) << "the valuation 0 is not losing";
    r->lose = f.zone({0, 2});
    EXPECT_TRUE(f.set->initialDecided());
    r->lose.makeEmpty();
    r->win = f.zone({0, 1});
    EXPECT_TRUE(f.set->initialDecided());
    r->win.makeEmpty();
    r->flags |= F_DEC;
    EXPECT_TRUE(f.set->initialDecided());
}

TEST(GameStateSet, InsertMovesTheInitialKeyToTheRecordThatAbsorbsIt)
{
    GameFixture f;
    Record* initial = f.store(0, {0, 0});
    f.set->initialKey = initial;
    Record* n = f.insert(f.state(0, {0, 5}));
    EXPECT_EQ(f.set->initialKey, n);
}

// Freeing a record that left the table forgets it in the Büchi counters,
// also in the win counter after its winning federation went to the record
// that absorbed it (a freed record's address is soon a new record's).
TEST(GameStateSet, FreeingARecordForgetsItInTheBuchiCounters)
{
    GameFixture f;
    base::PointerSet goals, wins;
    f.set->set(pipeline::keys::murn::MURNGOALCOUNTER, &goals);
    f.set->set(pipeline::keys::murn::MURNWINCOUNTER, &wins);
    Record* r = f.store(0, {0, 1});
    r->flags |= F_WIN;
    r->win = f.zone({0, 1});
    goals.insert(r);
    wins.insert(r);
    f.insert(f.state(0, {0, 5}));
    EXPECT_EQ(goals.size(), 0u);
    EXPECT_EQ(wins.size(), 0u);
}

TEST(GameStateSet, AnswersOnlyTheKeyObjectsNotTheirText)
{
    GameFixture f;
    static const char buchiText[] = "murn:MURNBUCHI";
    bool on = true;
    f.set->set(buchiText, &on);
    EXPECT_FALSE(f.set->isBuchi());
    f.set->set(pipeline::keys::murn::MURNBUCHI, &on);
    EXPECT_TRUE(f.set->isBuchi());
}

// Records that left the table while keys referenced them wait on a list of
// their own: freed by their last release, or with the set. Waiting lists
// destroyed with keys in them release nothing.
TEST(GameStateSet, RecordsWaitingForTheirKeysAreFreedWithTheSet)
{
    std::shared_ptr<storage::ZoneStorage> zones;
    std::shared_ptr<storage::DiscreteStorage> discrete;
    {
        GameFixture f;
        zones = f.set->zoneStorage();
        discrete = f.discrete;
        auto list = std::unique_ptr<murn::GeneralWaitingList>(
            dynamic_cast<murn::GeneralWaitingList*>(murn::newDoubleWaitingList(nullptr)));
        list->set(pipeline::keys::murn::MURNSTATESET, f.set.get());
        for (int k = 0; k < 3; ++k) {
            murn::waitingkey_t key{f.insert(f.state(0, {k, k})), 1, {}};
            list->put(&key);
        }
        f.insert(f.state(0, {0, 5}));
        EXPECT_EQ(f.set->pendingFree(), 3u);
        // The list goes first, silently, then the set with its waiting records.
        list.reset();
    }
    EXPECT_EQ(zones->footprint().records, 0u);
    EXPECT_EQ(discrete->footprint().liveEntries, 0u);
}

// One query after another on the same set: every key released by the
// lists, every record waiting for its keys freed, nothing grows.
TEST(GameStateSet, ASetReusedAcrossQueriesDoesNotGrow)
{
    GameFixture f;
    std::vector<uint64_t> zoneRecords, discreteEntries, poolBytes;
    for (int query = 0; query < 3; ++query) {
        std::unique_ptr<pipeline::Connectable> made(murn::newAutomaticSingleWaitingList(nullptr));
        auto* list = dynamic_cast<murn::GeneralWaitingList*>(made.get());
        list->set(pipeline::keys::murn::MURNSTATESET, f.set.get());
        // Small zones with keys pending, then the zone that absorbs them all.
        for (int k = 0; k < 40; ++k) {
            bool explore = false;
            Record* r = f.insert(f.state(k % 3, {k % 7, k % 7 + 1}, k % 2), &explore);
            if (explore) {
                murn::waitingkey_t key{r, 1, {}};
                list->put(&key);
            }
        }
        for (int at = 0; at < 3; ++at)
            for (int v = 0; v < 2; ++v)
                f.insert(f.state(at, {0, 9}, v));
        list->clear();
        EXPECT_EQ(f.set->pendingFree(), 0u);
        EXPECT_EQ(f.set->size(), 6u);
        f.set->resetMarks();
        zoneRecords.push_back(f.set->zoneStorage()->footprint().records);
        discreteEntries.push_back(f.discrete->footprint().liveEntries);
        poolBytes.push_back(f.set->poolBytes());
    }
    EXPECT_EQ(zoneRecords[2], zoneRecords[0]);
    EXPECT_EQ(discreteEntries[2], discreteEntries[0]);
    EXPECT_EQ(poolBytes[2], poolBytes[0]);
}

} // namespace

namespace {

// Growing the table keeps each chain newest first, so that a state met
// again soon after it was stored finds its record at once; and loses no
// record.
TEST(GameStateSet, TheTableGrowsKeepingTheNewestRecordFirst)
{
    GameFixture f;
    std::vector<Record*> parts;
    Record* older = f.store(0, {0, 1}, -1);
    Record* middle = f.store(0, {3, 4}, -1);
    for (int32_t v = 0; v < 20000; ++v)
        parts.push_back(f.store(1 + v % 2, {0, 5}, v));
    Record* newer = f.store(0, {6, 7}, -1);
    ASSERT_GT(f.set->recordTable().bucketCount, 4096u);
    EXPECT_EQ(f.set->size(), 20003u);
    EXPECT_EQ(f.set->recordTable().count, 20003u);
    const IntrusiveHashTable& table = f.set->recordTable();
    std::vector<Record*> chain;
    for (IntrusiveHashNode* n = table.buckets[table.bucketOf(older->hash())]; n != nullptr; n = n->next)
        if (n->hash == older->hash())
            chain.push_back(Record::fromLink(n));
    EXPECT_EQ(chain, (std::vector<Record*>{newer, middle, older}));
    for (int32_t v = 0; v < 20000; v += 97)
        EXPECT_EQ(f.set->find(f.state(1 + v % 2, {1, 2}, v)), parts[static_cast<size_t>(v)]);
}

} // namespace
