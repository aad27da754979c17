// A game state set over a System of a given shape (tests/storage/system_shape.h:
// clocks #t(0), #time, x1, ...), with its own discrete storage and
// allocator, and helpers that make states of one clock x1 (or of #time
// alone) from intervals; for the tests of the game state set, lists and
// adaptors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "engine/pipeline/keys.h"
#include "games/storage_state_set.h"
#include "storage/discrete_storage.h"
#include "storage/system_shape.h"
#include "system/symbolic_state.h"

namespace games_test {

using Record = murn::MurnStateSet::StateRecord;
using Set = murn::MurnStorageStateSet;

/// lo <= c <= hi (hi < 0: no upper bound), strict ends where asked.
struct Interval {
    int32_t lo = 0;
    int32_t hi = -1;
    bool strictLo = false;
    bool strictHi = false;
};

/// The priority function of the tests: a state's second counter word.
inline int32_t counterPriority(const SymbolicState* s) { return s->counter; }

/// Installs counterPriority for its lifetime.
struct PriorityByCounter {
    PriorityByCounter() { SymbolicState::setPriorityFunction(counterPriority); }
    ~PriorityByCounter() { SymbolicState::setPriorityFunction(nullptr); }
    PriorityByCounter(const PriorityByCounter&) = delete;
    PriorityByCounter& operator=(const PriorityByCounter&) = delete;
};

/// Distinct transitions for edges: each a different empty array, compared
/// by address as interned ones are.
inline EdgeVector transition(int k)
{
    static const Edge* const arrays[8][1] = {};
    return EdgeVector::borrow(arrays[k]);
}

struct GameFixture {
    explicit GameFixture(storage_test::SystemShape shape = {{3}, 1, 1, 1}, bool minimalGraphZones = false) :
        shaped(shape), discrete(storage::createDiscreteStorage(shaped.system, 1)),
        allocator(std::make_shared<base::DataAllocator>()), set(std::make_shared<Set>(minimalGraphZones))
    {
        set->set(pipeline::keys::SYSTEM, shaped.system.get());
        set->setAllocator(allocator);
        set->setDiscreteStorage(discrete);
    }
    ~GameFixture()
    {
        for (SymbolicState* s : made)
            s->recycle();
    }

    uint32_t dim() const { return static_cast<uint32_t>(shaped.system->getClocks().size()); }
    /// The clock the intervals bound: x1, or #time without x1.
    uint32_t clock() const { return dim() > 2 ? 2 : 1; }

    /// The zone where the clock lies in the interval, the other clocks free.
    dbm::fed_t zone(Interval x) const
    {
        const uint32_t d = dim(), c = clock();
        std::vector<dbm::packed_bound_t> m(size_t{d} * d);
        dbm::matrix_init(m.data(), d);
        bool ok = dbm::matrix_constrain(m.data(), d, 0, c, dbm::make_bound(-x.lo, x.strictLo));
        if (x.hi >= 0)
            ok = ok && dbm::matrix_constrain(m.data(), d, c, 0, dbm::make_bound(x.hi, x.strictHi));
        EXPECT_TRUE(ok) << "an empty interval";
        return dbm::fed_t::fromMatrix(m.data(), d);
    }

    /// A state of the pool (given back by the fixture) at location `at` of
    /// process 0, the integer and meta values given (when the system has
    /// them), priority as the counter word.
    SymbolicState* state(int at, Interval x, int32_t integer = 0, int32_t meta = 0, int32_t priority = 0)
    {
        SymbolicState* s = unownedState(at, zone(x), integer, meta, priority);
        made.push_back(s);
        return s;
    }
    /// The same with any zone, the caller giving the state back.
    SymbolicState* unownedState(int at, dbm::fed_t z, int32_t integer = 0, int32_t meta = 0, int32_t priority = 0)
    {
        SymbolicState* s = shaped.system->allocateState();
        s->setLocation(0, shaped.location(0, static_cast<uint32_t>(at)));
        if (!s->integers.empty())
            s->integers[0] = integer;
        if (!s->metas.empty())
            s->metas[0] = meta;
        s->counter = priority;
        s->mark = 0;
        s->storeSlot = -1;
        s->attached.clear();
        s->zone = std::move(z);
        return s;
    }

    /// Inserts the state; the record it gives (new or covering).
    Record* insert(SymbolicState* s, bool* explore = nullptr)
    {
        Record* r = nullptr;
        bool e = false;
        set->insert(s, &r, &e);
        if (explore != nullptr)
            *explore = e;
        return r;
    }
    /// Inserts and releases the forward key a new record comes with.
    Record* store(int at, Interval x, int32_t integer = 0, int32_t priority = 0)
    {
        bool explore = false;
        Record* r = insert(state(at, x, integer, 0, priority), &explore);
        if (explore)
            set->releaseForwardKey(r);
        return r;
    }

    /// The record's zone, decoded.
    dbm::fed_t zoneOf(Record* r) { return set->recordZone(r); }
    /// Every record of the table.
    std::vector<Record*> records()
    {
        std::vector<Record*> out;
        set->forEachKey([&](const void* k) { out.push_back(static_cast<Record*>(const_cast<void*>(k))); });
        return out;
    }

    storage_test::ShapedSystem shaped;
    std::shared_ptr<storage::DiscreteStorage> discrete;
    std::shared_ptr<base::DataAllocator> allocator;
    std::shared_ptr<Set> set;
    std::vector<SymbolicState*> made;
};

/// Whether two federations hold the same points.
inline bool samePoints(const dbm::fed_t& a, const dbm::fed_t& b)
{
    return a.relationBySubtraction(b) == dbm::relation_equal;
}

} // namespace games_test
