// The game state set against a naive store of point sets: random
// insertions (zones over one or two clocks, three discrete states,
// priorities 0 or random), key requests and releases. The naive store keeps
// each record as the grid points of its zone (tests/dbm/point_oracle.h) and
// applies the rules of coverage and absorption to those; after every step
// the set must agree with it.
#include "tests/games/game_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>

#include "dbm/point_oracle.h"
#include "dbm/random_zones.h"

namespace {

using namespace games_test;
using dbm_test::Grid;
using dbm_test::PointSet;
using murn::MurnStateSet;

// One record as the naive store sees it. It outlives its place in the table: an absorbed record
// stays here with inTable false until both of its keys are released, as the set must keep it just
// as long.
struct Naive {
    int discrete;
    PointSet points;
    int32_t priority;
    Record* real;
    bool inTable = true;
    bool forward = true; // a new record comes with its forward key
    bool backward = false;
};

struct Config {
    uint32_t clocks; // besides #time
    bool priorities;
    uint32_t seed;
};

// Runs the real set and the naive store side by side. Each operation first works out its answer
// from the naive records, then calls the set and compares, then updates the naive side, so the
// order inside insert, request and release matters.
class Oracle {
public:
    explicit Oracle(const Config& run) :
        f(storage_test::SystemShape{{3}, 1, 1, run.clocks}), grid(Grid::exact(f.dim())), gen(run.seed, 6),
        priorities(run.priorities), inserted(3, PointSet(grid))
    {
    }

    void step()
    {
        // Rolls 0 to 54 insert, 55 to 74 request a key and 75 to 99 release one.
        const int roll = gen.uniform(0, 99);
        if (roll < 55)
            insert();
        else if (roll < 75)
            request();
        else
            release();
        check();
    }

    void finish()
    {
        // Once no key is left, no record may still be waiting to be freed, whatever order the keys
        // went in.
        while (!keys.empty())
            release();
        EXPECT_EQ(f.set->pendingFree(), 0u);
        for (int d = 0; d < 3; ++d)
            checkDiscrete(d);
        // Holding the zone storage here keeps it alive past the set's destruction, so that its
        // footprint can still be read. The real pointers of the naive records must not be followed
        // after the reset.
        const std::shared_ptr<storage::ZoneStorage> zones = f.set->zoneStorage();
        f.set.reset();
        EXPECT_EQ(zones->footprint().records, 0u);
        EXPECT_EQ(f.discrete->footprint().liveEntries, 0u);
    }

private:
    // Gives the same matrix in both forms, as a federation for the set and as grid points for the
    // naive store.
    dbm::fed_t randomZone(PointSet& points)
    {
        const dbm_test::Matrix m = gen.closed(f.dim());
        points = PointSet::of_zone(grid, m.data());
        return dbm::fed_t::fromMatrix(m.data(), f.dim());
    }

    PointSet pointsOf(Record* r)
    {
        const dbm::fed_t z = f.zoneOf(r);
        EXPECT_EQ(z.size(), 1u);
        return PointSet::of_zone(grid, z.head()->zone.matrix());
    }

    void insert()
    {
        const int d = gen.uniform(0, 2);
        const int32_t p = priorities ? gen.uniform(0, 2) : 0;
        PointSet points(grid);
        // The fourth argument varies the meta variable, which the naive rules ignore: states
        // differing only there must still cover and absorb each other.
        SymbolicState* s = f.unownedState(d, randomZone(points), 0, gen.uniform(0, 1), p);
        std::vector<Naive*> covers, absorbed;
        for (const auto& n : naive) {
            if (!n->inTable || n->discrete != d)
                continue;
            // Bit 2 says the new points lie within the stored ones, 1 alone that they strictly
            // include them, 3 that both are equal. With equal zones, stored priority 2 and new
            // priority 1, the first test fails (2 <= 1) and the record is absorbed (2 > 1); with
            // equal priorities it covers.
            const uint32_t rel = points.relation(n->points);
            if ((rel & 2) != 0 && n->priority <= p)
                covers.push_back(n.get());
            else if ((rel == 1 && n->priority >= p) || (rel == 3 && n->priority > p))
                absorbed.push_back(n.get());
        }
        Record* given = nullptr;
        bool explore = false;
        const bool answer = f.set->insert(s, &given, &explore);
        s->recycle();
        EXPECT_EQ(answer, explore);
        // One coverer is enough to refuse the state, and then nothing is absorbed, even if the
        // absorbed list is not empty. Several records may cover it and the set may give whichever
        // it meets first.
        if (!covers.empty()) {
            EXPECT_FALSE(explore);
            EXPECT_TRUE(std::any_of(covers.begin(), covers.end(), [&](Naive* n) { return n->real == given; }));
            return;
        }
        ASSERT_TRUE(explore);
        // The absorbed records are still in byReal here, so the new record may not reuse the
        // address of one it has just absorbed.
        ASSERT_EQ(byReal.count(given), 0u) << "a new record";
        // A backward key pending on an absorbed record is owed by the new
        // one, which the caller queues (as the forward filter does).
        bool owesBackward = false;
        // An absorbed record without keys is forgotten at once; one with a key pending stays and
        // counts towards pendingFree. Its backward flag is read before forget destroys it.
        for (Naive* a : absorbed) {
            owesBackward |= a->backward;
            a->inTable = false;
            if (!a->forward && !a->backward)
                forget(a);
        }
        naive.push_back(std::make_unique<Naive>(Naive{d, points, p, given}));
        Naive* n = naive.back().get();
        byReal[given] = n;
        keys.emplace_back(n, 1);
        // No request is made here: check expects the backward flag on the new record, so insert
        // itself must have set it. One key is queued however many absorbed records had one, and
        // their own keys remain to be released.
        if (owesBackward) {
            n->backward = true;
            keys.emplace_back(n, 0);
        }
        // A covered state returned earlier and adds nothing, since its points are already in this
        // union.
        inserted[static_cast<size_t>(d)] = inserted[static_cast<size_t>(d)] | points;
        touched = d;
    }

    void request()
    {
        if (naive.empty())
            return;
        // The pick may be a record that has left the table; both requests must then be refused.
        Naive* n = naive[static_cast<size_t>(gen.uniform(0, static_cast<int>(naive.size()) - 1))].get();
        if (gen.coin()) {
            const bool expected = n->inTable && !n->forward;
            EXPECT_EQ(f.set->requestForward(n->real), expected);
            if (expected) {
                n->forward = true;
                keys.emplace_back(n, 1);
            }
        } else {
            const bool expected = n->inTable && !n->backward;
            // The random second argument can only affect the changed mark, which check masks out,
            // and not the answer.
            EXPECT_EQ(f.set->requestBackward(n->real, gen.coin()), expected);
            if (expected) {
                n->backward = true;
                keys.emplace_back(n, 0);
            }
        }
    }

    void release()
    {
        if (keys.empty())
            return;
        const size_t k = static_cast<size_t>(gen.uniform(0, static_cast<int>(keys.size()) - 1));
        // The pair is copied, since the erase below shifts or destroys the element.
        auto [n, kind] = keys[k];
        keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(k));
        if (kind == 1) {
            f.set->releaseForwardKey(n->real);
            n->forward = false;
        } else {
            f.set->releaseBackwardKey(n->real);
            n->backward = false;
        }
        // The last release of a record outside the table frees it, so its address may come back
        // for a new record and must leave byReal now.
        if (!n->inTable && !n->forward && !n->backward)
            forget(n);
    }

    void forget(Naive* n)
    {
        // This comes first because erasing from naive destroys n.
        byReal.erase(n->real);
        naive.erase(std::find_if(naive.begin(), naive.end(), [n](const auto& p) { return p.get() == n; }));
    }

    void check()
    {
        uint32_t inTable = 0;
        uint64_t waiting = 0;
        for (const auto& n : naive) {
            if (n->inTable)
                ++inTable;
            else
                ++waiting;
            // Waiting records are read too, which is valid while a key holds them. Apart from
            // changed, the flags must match exactly, so an unexpected mark also fails.
            const uint32_t flags = n->real->flags & ~uint32_t{MurnStateSet::changed};
            const uint32_t expected = (n->inTable ? MurnStateSet::inTable : 0u) |
                                      (n->forward ? MurnStateSet::forwardPending : 0u) |
                                      (n->backward ? MurnStateSet::backwardPending : 0u) |
                                      (n->forward || n->backward ? MurnStateSet::referenced : 0u);
            EXPECT_EQ(flags, expected);
        }
        EXPECT_EQ(f.set->size(), inTable);
        EXPECT_EQ(f.set->pendingFree(), waiting);
        // Each record in the table must be known and in the table for the naive store too; with
        // the equal sizes above, both hold the same records.
        for (Record* r : f.records()) {
            const auto n = byReal.find(r);
            ASSERT_NE(n, byReal.end()) << "a record the naive store does not know";
            EXPECT_TRUE(n->second->inTable);
        }
        // Only an insertion that stored a new record changes the zones of a discrete state, so
        // other steps skip this comparison.
        if (touched >= 0)
            checkDiscrete(touched);
        touched = -1;
        probe();
    }

    // The records of one discrete state hold exactly the points inserted,
    // none lies inside another of no greater priority, and each holds its
    // own zone.
    void checkDiscrete(int d)
    {
        PointSet all(grid);
        std::vector<Naive*> here;
        for (const auto& n : naive)
            if (n->inTable && n->discrete == d)
                here.push_back(n.get());
        for (Naive* n : here) {
            const PointSet real = pointsOf(n->real);
            EXPECT_TRUE(real == n->points) << real.diff(n->points);
            EXPECT_EQ(n->real->priority, n->priority);
            all = all | real;
        }
        EXPECT_TRUE(all == inserted[static_cast<size_t>(d)]) << all.diff(inserted[static_cast<size_t>(d)]);
        for (Naive* a : here)
            for (Naive* b : here) {
                if (a != b) {
                    // A zone of priority 1 may lie inside one of priority 2, but not the reverse.
                    // Two equal zones fail in one direction or the other, so duplicates are ruled
                    // out as well.
                    EXPECT_FALSE(a->points.subset_of(b->points) && b->priority <= a->priority)
                        << "a record inside another of no greater priority";
                }
            }
    }

    // A look-up finds a record of the state's discrete part holding the
    // zone exactly when the naive store has one; an integer vector never
    // stored finds nothing.
    void probe()
    {
        const int d = gen.uniform(0, 2);
        const int32_t integer = gen.coin(10) ? 5 : 0;
        PointSet points(grid);
        SymbolicState* s = f.unownedState(d, randomZone(points), integer);
        // Priorities play no part in a look-up, and one record must hold the whole zone: [2,4] is
        // not found in [0,3] and [3,5] together.
        bool expected = false;
        for (const auto& n : naive)
            expected |= integer == 0 && n->inTable && n->discrete == d && points.subset_of(n->points);
        Record* got = f.set->find(s);
        s->recycle();
        EXPECT_EQ(got != nullptr, expected);
        if (got != nullptr) {
            const auto n = byReal.find(got);
            ASSERT_NE(n, byReal.end());
            EXPECT_EQ(n->second->discrete, d);
            EXPECT_TRUE(points.subset_of(n->second->points));
        }
    }

    // The order of these members matters: grid is built from f.dim(), and inserted from grid.
    GameFixture f;
    Grid grid;
    dbm_test::ZoneGen gen;
    bool priorities;
    // Held by pointer, so that the addresses in byReal and keys stay valid when the vector grows
    // or closes a gap.
    std::vector<std::unique_ptr<Naive>> naive;
    std::map<Record*, Naive*> byReal;
    // Keys pending, with 1 for forward and 0 for backward; a record has at most one of each.
    std::vector<std::pair<Naive*, int>> keys;
    std::vector<PointSet> inserted;
    int touched = -1;
};

TEST(GameStateSetOracle, AgreesWithANaiveStoreOfPointSets)
{
    PriorityByCounter priorityFunction;
    for (const Config run :
         {Config{0, false, 1}, Config{0, true, 2}, Config{1, false, 3}, Config{1, true, 4}, Config{1, true, 5}}) {
        SCOPED_TRACE("clocks " + std::to_string(run.clocks + 1) + (run.priorities ? ", priorities" : "") +
                     ", seed " + std::to_string(run.seed));
        Oracle oracle(run);
        // A failed ASSERT only leaves the function it is in, so the loop has to ask for fatal
        // failures itself.
        for (int k = 0; k < 300 && !testing::Test::HasFatalFailure(); ++k)
            oracle.step();
        oracle.finish();
    }
}

} // namespace
