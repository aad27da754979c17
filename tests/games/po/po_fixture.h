// A partial-observability store over a System of a given shape
// (tests/storage/system_shape.h: clocks #t(0), #time, x1, ...) with a
// number of actions, the passed/waiting list and the set graph on it, and
// states of one clock x1 made from intervals.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbm/fed.h"
#include "dbm/matrix.h"
#include "engine/job.h"
#include "engine/pipeline/keys.h"
#include "games/po/po_pw_list.h"
#include "games/po/po_set_graph.h"
#include "games/po/po_state_storage.h"
#include "storage/system_shape.h"
#include "system/symbolic_state.h"

namespace po_test {

using Entry = murn::POMurnStateStorage::Entry;
using murn::ChoiceList;

/// A job that holds property entries only: count of them without an
/// expression, then those the test adds.
class EntriesJob : public AbstractJob {
public:
    explicit EntriesJob(size_t count = 0) : AbstractJob(VRIX::property_t())
    {
        for (size_t i = 0; i < count; ++i)
            addProperty(VRIX::expression_t(), nullptr);
    }
    void restartProgress() override {}
    int64_t step() override { return 0; }
    void fail(const std::string& message) override { throw std::logic_error(message); }
};

/// lo <= x1 <= hi (hi < 0: no upper bound).
struct Interval {
    int32_t lo = 0;
    int32_t hi = -1;
};

struct POFixture {
    explicit POFixture(int32_t actions = 6, storage_test::SystemShape shape = {{3}, 1, 1, 1}) : shaped(shape)
    {
        shaped.system->actionCount = actions;
        store->set(pipeline::keys::SYSTEM, shaped.system.get());
        list->set(pipeline::keys::murn::POMURNSTATESTORAGE, store.get());
        list->set(pipeline::keys::SYSTEM, shaped.system.get());
        list->prepare();
        graph->set(pipeline::keys::murn::POMURNSTATESTORAGE, store.get());
    }
    ~POFixture()
    {
        for (SymbolicState* s : made)
            s->recycle();
    }

    uint32_t dim() const { return static_cast<uint32_t>(shaped.system->getClocks().size()); }

    dbm::fed_t zone(Interval x) const
    {
        const uint32_t d = dim();
        std::vector<dbm::packed_bound_t> m(size_t{d} * d);
        dbm::matrix_init(m.data(), d);
        bool ok = dbm::matrix_constrain(m.data(), d, 0, 2, dbm::make_bound(-x.lo, false));
        if (x.hi >= 0)
            ok = ok && dbm::matrix_constrain(m.data(), d, 2, 0, dbm::make_bound(x.hi, false));
        EXPECT_TRUE(ok) << "an empty interval";
        return dbm::fed_t::fromMatrix(m.data(), d);
    }

    /// A state of the pool at location `at` of process 0, given back by the
    /// caller (or by whoever it is handed to).
    SymbolicState* unowned(int at, dbm::fed_t z, int32_t integer = 0, int32_t meta = 0, int32_t mask = 0)
    {
        SymbolicState* s = shaped.system->allocateState();
        s->setLocation(0, shaped.location(0, static_cast<uint32_t>(at)));
        if (!s->integers.empty())
            s->integers[0] = integer;
        if (!s->metas.empty())
            s->metas[0] = meta;
        s->counter = mask;
        s->mark = 0;
        s->storeSlot = -1;
        s->attached.clear();
        s->zone = std::move(z);
        return s;
    }
    SymbolicState* unowned(int at, Interval x, int32_t integer = 0, int32_t meta = 0, int32_t mask = 0)
    {
        return unowned(at, zone(x), integer, meta, mask);
    }
    /// The same, given back by the fixture.
    SymbolicState* state(int at, Interval x, int32_t integer = 0, int32_t meta = 0, int32_t mask = 0)
    {
        SymbolicState* s = unowned(at, x, integer, meta, mask);
        made.push_back(s);
        return s;
    }

    /// add of a fresh state with the choices.
    murn::POStatePWList::Node* add(int at, Interval x, ChoiceList actions, int32_t mask = 0)
    {
        murn::POSuccessor ps{unowned(at, x, 0, 0, mask), std::move(actions)};
        return list->add(&ps);
    }

    storage_test::ShapedSystem shaped;
    std::shared_ptr<murn::POMurnStateStorage> store = std::make_shared<murn::POMurnStateStorage>();
    std::shared_ptr<murn::POStatePWList> list = std::make_shared<murn::POStatePWList>();
    std::shared_ptr<murn::POMurnSetGraph> graph = std::make_shared<murn::POMurnSetGraph>();
    std::vector<SymbolicState*> made;
};

} // namespace po_test
