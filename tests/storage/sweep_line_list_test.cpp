// The sweep-line passed-waiting lists on the compiled phases model
// (tests/models/storage/phases.xml: progress { phase > 0 : phase; cycle > 0
// : cycle; }): guarded measures, layers made in order around the sweep line,
// regress states stored persistent, the sweep erasing what it leaves behind,
// the restart from the first layer, the counts, reset, a new store, and the
// hull variant.

#include "storage/sweep_line_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <tuple>

#include "base/data_allocator.h"
#include "base/exceptions.h"
#include "dbm/bound.h"
#include "storage/compiled_search.h"
#include "storage/list_oracle.h"
#include "storage/progress_expression.h"
#include "system/symbolic_eval_context.h"
#include "system/trivial_expressions.h"

namespace {

using pipeline::keys::COLOR_STATE_SET;
using pipeline::keys::MINCOST;
using pipeline::keys::PRUNING;
using pipeline::keys::STATE_ORDER;
using pipeline::keys::SYSTEM;

enum Location { Idle = 0, Work = 1, Done = 2 };

// (phase, cycle, lower bound of x) of a state taken out.
using Taken = std::tuple<int32_t, int32_t, int32_t>;

struct SweepRig {
    explicit SweepRig(bool hull = false, int32_t order = 0) :
        search("phases.xml"), css(std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                                        storage::createDiscreteStorage(search.system(), 1))),
        list(hull ? newCHSweepLinePassedWaitingList() : newCSSSweepLinePassedWaitingList())
    {
        storage_test::fillPool(*search.system(), 32);
        list->set(SYSTEM, search.system().get());
        list->set(COLOR_STATE_SET, css.get());
        list->set(STATE_ORDER, &order);
        list->connect(&sink);
        list->prepare();
    }
    CSSSweepLinePassedWaitingList& sweep() { return static_cast<CSSSweepLinePassedWaitingList&>(*list); }

    SymbolicState* make(Location at, int32_t phase, int32_t cycle, int32_t lo, int32_t hi)
    {
        engine_test::Network& n = search.model();
        SymbolicState* s = n.system->getInitialState();
        s->setLocation(0, n.processes[0]->getLocations()[at]);
        SymbolicEvalContext context(*s);
        n.ints.at("phase")->setValue(context, phase, nullptr);
        n.ints.at("cycle")->setValue(context, cycle, nullptr);
        const auto x = static_cast<uint32_t>(n.clocks.at("x")->getClockIndex());
        s->zone.setToUnconstrained();
        s->zone.constrain(x, 0, dbm::bound_le(hi));
        s->zone.constrain(0, x, dbm::bound_le(-lo));
        s->storeSlot = 7;
        s->mark = 1;
        return s;
    }
    bool put(Location at, int32_t phase, int32_t cycle, int32_t lo = 0, int32_t hi = 1)
    {
        Successor succ{make(at, phase, cycle, lo, hi), EdgeVector::empty(), nullptr};
        return list->put(&succ);
    }
    std::optional<Taken> take(bool forget = false)
    {
        SymbolicStateReference* ref = nullptr;
        if (!list->get(&ref))
            return std::nullopt;
        SymbolicState* s = search.system()->allocateState();
        ref->load(*s);
        ref->release(forget);
        engine_test::Network& n = search.model();
        SymbolicEvalContext context(*s);
        const auto x = static_cast<uint32_t>(n.clocks.at("x")->getClockIndex());
        const Taken t{n.ints.at("phase")->getValue(context, nullptr), n.ints.at("cycle")->getValue(context, nullptr),
                      -dbm::bound_value(s->zone.head()->zone.matrix()[x])};
        s->recycle();
        return t;
    }
    // Each layer as "progress:normal/persistent/queued", the sweep layer
    // starred, the bottom value written "_".
    std::string layers()
    {
        std::ostringstream os;
        for (const auto* l = sweep().firstLayer(); l != nullptr; l = l->next) {
            os << (l == sweep().firstLayer() ? "" : " ") << (l == sweep().sweepLayer() ? "*" : "");
            for (size_t i = 0; i < l->progress.size(); ++i) {
                os << (i == 0 ? "" : ",");
                if (l->progress[i] == bottomProgress)
                    os << '_';
                else
                    os << l->progress[i];
            }
            os << ':' << css->count(l->normal) << '/' << css->count(l->persistent) << '/' << l->order->size();
        }
        return os.str();
    }

    storage_test::CompiledSearch search;
    std::shared_ptr<CSS> css;
    storage_test::Recycler sink;
    std::unique_ptr<PassedWaitingList> list;
};

TEST(ProgressExpression, AFalseGuardGivesTheBottomValue)
{
    auto guard = std::make_shared<Constant>(0);
    auto measure = std::make_shared<Constant>(4);
    auto e = std::make_shared<ProgressExpression>(guard, measure);
    SweepRig rig;
    SymbolicState* s = rig.make(Idle, 0, 0, 0, 1);
    SymbolicEvalContext context(*s);
    EXPECT_EQ(e->evaluate(context), -1073741823);
    EXPECT_EQ(std::make_shared<ProgressExpression>(std::make_shared<Constant>(2), measure)->evaluate(context), 4);
    EXPECT_EQ(e->toString(), "Progress(0, 4)");
    EXPECT_FALSE(e->getPosition().isKnown());
    s->recycle();

    // The phases model's measures are both guarded.
    const auto& measures = rig.sweep().progressExpressions();
    ASSERT_EQ(measures.size(), 2u);
    EXPECT_NE(dynamic_cast<ProgressExpression*>(measures[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<ProgressExpression*>(measures[1].get()), nullptr);
}

// One search by hand, the layers after every step.
TEST(SweepLineList, LayersAlongTheSweep)
{
    SweepRig rig;
    ASSERT_TRUE(rig.search.loaded());
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0");
    // Every guard false: the bottom layer.
    ASSERT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.layers(), "*_,_:1/0/1");
    // Larger vectors get layers after the sweep line, in order.
    ASSERT_TRUE(rig.put(Work, 1, 0));
    ASSERT_TRUE(rig.put(Work, 3, 0));
    ASSERT_TRUE(rig.put(Work, 2, 0));
    // Equal progress joins its layer.
    ASSERT_TRUE(rig.put(Work, 1, 0, 5, 6));
    EXPECT_EQ(rig.layers(), "*_,_:1/0/1 1,_:2/0/2 2,_:1/0/1 3,_:1/0/1");
    EXPECT_EQ(rig.sweep().value(1), 5);
    EXPECT_EQ(rig.sweep().value(2), 5);
    EXPECT_EQ(rig.list->size(), 5u);

    EXPECT_EQ(rig.take(), Taken(0, 0, 0));
    // Explored, it is passed in its layer.
    EXPECT_FALSE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.take(), Taken(1, 0, 0));
    EXPECT_EQ(rig.layers(), "_,_:0/0/0 *1,_:2/0/1 2,_:1/0/1 3,_:1/0/1") << "the first layer stays, emptied";
    // Behind the sweep line now: explored again, persistent.
    ASSERT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.layers(), "_,_:0/1/1 *1,_:2/0/1 2,_:1/0/1 3,_:1/0/1");
    EXPECT_EQ(rig.take(), Taken(1, 0, 5));
    EXPECT_EQ(rig.take(), Taken(2, 0, 0));
    EXPECT_EQ(rig.layers(), "_,_:0/1/1 *2,_:1/0/0 3,_:1/0/1") << "a layer left with nothing goes";
    // Its states are gone: an equal one is stored again, in a new layer
    // before the sweep line, persistent.
    ASSERT_TRUE(rig.put(Work, 1, 0));
    EXPECT_EQ(rig.layers(), "_,_:0/1/1 1,_:0/1/1 *2,_:1/0/0 3,_:1/0/1");
    // An incomparable vector is a regress too.
    ASSERT_TRUE(rig.put(Idle, 0, 1));
    EXPECT_EQ(rig.layers(), "_,_:0/1/1 1,_:0/1/1 _,1:0/1/1 *2,_:1/0/0 3,_:1/0/1");
    EXPECT_EQ(rig.take(), Taken(3, 0, 0));
    // The end of the list: the sweep starts again from the first layer.
    EXPECT_EQ(rig.take(), Taken(0, 0, 0));
    EXPECT_EQ(rig.layers(), "*_,_:0/1/0 1,_:0/1/1 _,1:0/1/1");
    EXPECT_EQ(rig.take(), Taken(1, 0, 0));
    EXPECT_EQ(rig.take(), Taken(0, 1, 0));
    // Layers with persistent states survive; once a whole sweep finds
    // nothing, get answers false and the sweep line waits at the first layer.
    EXPECT_EQ(rig.take(), std::nullopt);
    EXPECT_EQ(rig.layers(), "*_,_:0/1/0 1,_:0/1/0 _,1:0/1/0");
    EXPECT_EQ(rig.sweep().value(1), 3);
    EXPECT_EQ(rig.list->size(), 0u);
    // Persistent states still cover.
    EXPECT_FALSE(rig.put(Idle, 0, 0));
    // A state that covers a persistent entry takes its place as persistent.
    ASSERT_TRUE(rig.put(Idle, 0, 0, 0, 3));
    EXPECT_EQ(rig.layers(), "*_,_:0/1/1 1,_:0/1/0 _,1:0/1/0");

    rig.list->reset();
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0");
    EXPECT_EQ(rig.css->size(), 0u);
    EXPECT_EQ(rig.sweep().value(1), 0);
}

TEST(SweepLineList, ForgettingErasesANormalStateOfTheSweepLayerOnly)
{
    SweepRig rig;
    ASSERT_TRUE(rig.put(Work, 1, 0));
    ASSERT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.take(true), Taken(0, 0, 0));
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0 1,_:1/0/1");
    EXPECT_TRUE(rig.put(Idle, 0, 0)) << "forgotten, stored again";
    EXPECT_EQ(rig.take(), Taken(0, 0, 0));
    EXPECT_EQ(rig.take(), Taken(1, 0, 0));
    ASSERT_TRUE(rig.put(Work, 2, 0));
    EXPECT_EQ(rig.take(), Taken(2, 0, 0));
    // Sweep at (2): a regress state goes into a new layer (1) before it.
    ASSERT_TRUE(rig.put(Work, 1, 0, 3, 4));
    EXPECT_EQ(rig.take(true), Taken(1, 0, 3));
    EXPECT_EQ(rig.layers(), "_,_:0/0/0 *1,_:0/1/0") << "a persistent state is kept though forgotten";
    EXPECT_EQ(rig.take(), std::nullopt);
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0 1,_:0/1/0");
}

TEST(SweepLineList, CostBoundAndStatistics)
{
    auto empty = newCSSSweepLinePassedWaitingList();
    auto& fresh = static_cast<CSSSweepLinePassedWaitingList&>(*empty);
    EXPECT_EQ(fresh.value(1), 0);
    EXPECT_EQ(fresh.value(2), 0);
    EXPECT_EQ(fresh.layerCount(), 0u);
    EXPECT_EQ(empty->enumerate(), nullptr);
    EXPECT_THROW(fresh.value(3), Bug);

    SweepRig rig;
    auto cycleCost = [](const SymbolicState* s) { return s->integers[1]; };
    int32_t bound = 1;
    rig.list->set(PRUNING, reinterpret_cast<void*>(+cycleCost));
    rig.list->set(MINCOST, &bound);
    const size_t pooled = rig.search.system()->statePool.size();
    EXPECT_FALSE(rig.put(Idle, 0, 1));
    EXPECT_EQ(rig.search.system()->statePool.size(), pooled);
    EXPECT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.list->storedCount(), 0u);
    rig.list->reset();
    EXPECT_TRUE(rig.put(Idle, 0, 1)) << "reset forgets the bound";
}

// The entries and colors of the layers belong to their store: a new store
// resets the list against the old one first, then makes its first layer in
// the new one.
TEST(SweepLineList, ANewStoreDropsTheLayersOfTheOldOne)
{
    SweepRig rig;
    ASSERT_TRUE(rig.put(Work, 1, 0));
    ASSERT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.take(), Taken(0, 0, 0));
    auto other = std::make_shared<CSS>(true, std::make_shared<base::DataAllocator>(),
                                       storage::createDiscreteStorage(rig.search.system(), 1));
    rig.list->set(COLOR_STATE_SET, other.get());
    EXPECT_EQ(rig.css->size(), 0u);
    rig.css = other;
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0");
    ASSERT_TRUE(rig.put(Idle, 0, 0));
    EXPECT_EQ(rig.take(), Taken(0, 0, 0));

    CSS loose(true, std::make_shared<base::DataAllocator>(), storage::createDiscreteStorage(rig.search.system(), 1));
    EXPECT_THROW(rig.list->set(COLOR_STATE_SET, &loose), std::bad_weak_ptr);
    EXPECT_EQ(rig.sweep().store(), other);
}

// Layers measured by the measures of an earlier system mean nothing.
TEST(SweepLineList, ANewSystemResetsTheLayers)
{
    SweepRig rig;
    ASSERT_TRUE(rig.put(Work, 1, 0));
    rig.list->set(SYSTEM, rig.search.system().get());
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0");
    EXPECT_EQ(rig.css->size(), 0u);
}

TEST(SweepLineList, TheHullVariantKeepsOneZonePerDiscreteStateInItsLayer)
{
    SweepRig rig(true);
    ASSERT_TRUE(rig.put(Work, 1, 0, 0, 1));
    ASSERT_TRUE(rig.put(Work, 1, 0, 3, 4));
    EXPECT_EQ(rig.layers(), "*_,_:0/0/0 1,_:1/0/2") << "one hull entry; the first is erased in the order";
    EXPECT_FALSE(rig.put(Work, 1, 0, 1, 2)) << "inside the hull";
    EXPECT_EQ(rig.take(), Taken(1, 0, 0));
    EXPECT_EQ(rig.take(), std::nullopt);
    // Behind the sweep line the hull is persistent.
    ASSERT_TRUE(rig.put(Work, 2, 0));
    EXPECT_EQ(rig.take(), Taken(2, 0, 0));
    ASSERT_TRUE(rig.put(Idle, 0, 1, 0, 1));
    ASSERT_TRUE(rig.put(Idle, 0, 1, 5, 6));
    EXPECT_EQ(rig.layers(), "_,_:0/0/0 _,1:0/1/2 *2,_:1/0/0");
}

} // namespace
