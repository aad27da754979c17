// The passed-waiting lists driven as the reachability search drives them
// (put the initial state, then get, load, release, expand, put each
// successor) over Fischer's protocol and random timed graphs, exact and hull
// lists under the three orders, against a naive breadth-first search that
// keeps the explored zones of each discrete state as an explicit federation:
// per discrete state the exact list explores the same union of zones, the
// hull list a superset of it. After reset the store is empty and every state
// is back in its pool.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/data_allocator.h"
#include "dbm/alloc_counter.h"
#include "dbm/bound.h"
#include "dbm/fed.h"
#include "storage/css.h"
#include "storage/fischer.h"
#include "storage/list_oracle.h"
#include "storage/passed_waiting_list.h"
#include "storage/system_shape.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

using storage_test::addZones;
using storage_test::byInteger;
using storage_test::drive;
using storage_test::Explored;
using storage_test::fillPool;
using storage_test::keyOf;
using storage_test::naiveSearch;
using storage_test::Recycler;

// A network of processes over a few locations with one clock each and a
// shared integer in 0..2, edges drawn at random: a clock guard (none, x <= c
// or x >= c), a reset or not, an integer guard or assignment or neither;
// invariants x <= c on some locations. Zones are extrapolated by the largest
// constant.
class RandomGraph {
public:
    struct Edge {
        uint32_t from, to;
        int guard; // 0 none, 1 x <= c, 2 x >= c
        int32_t c;
        bool reset;
        int integer; // 0 none, 1 guard == v, 2 := v
        int32_t v;
    };

    RandomGraph(uint32_t seed, uint32_t n, uint32_t locations) :
        n(n), shape(storage_test::SystemShape{std::vector<uint32_t>(n, locations), 1, 0, n})
    {
        std::mt19937 rng(seed);
        auto draw = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        edges.resize(n);
        invariant.resize(n);
        for (uint32_t p = 0; p < n; ++p) {
            for (uint32_t l = 0; l < locations; ++l)
                invariant[p].push_back(draw(0, 2) == 0 ? draw(1, maxConstant) : -1);
            // Every location has an edge out.
            const int count = draw(2 * static_cast<int>(locations), 3 * static_cast<int>(locations));
            for (int e = 0; e < count; ++e)
                edges[p].push_back({static_cast<uint32_t>(e) % locations, static_cast<uint32_t>(draw(0, locations - 1)),
                                    draw(0, 2), draw(0, maxConstant), draw(0, 1) == 1, draw(0, 2), draw(0, 2)});
        }
        max.assign(n + 2, maxConstant);
        max[0] = 0;
        max[1] = dbm::no_constant;
    }

    const std::shared_ptr<System>& system() const noexcept { return shape.system; }

    SymbolicState* initial() const
    {
        SymbolicState* s = shape.system->allocateState();
        s->integers.assign(s->integers.size(), 0);
        for (uint32_t p = 0; p < n; ++p)
            s->setLocation(p, shape.location(p, 0));
        s->zone.setToZeroPoint();
        if (!invariants(*s) || !finish(*s))
            s->zone.setToZeroPoint(); // every clock 0 satisfies every invariant
        return s;
    }

    void successors(const SymbolicState& s, std::vector<SymbolicState*>& out) const
    {
        for (uint32_t p = 0; p < n; ++p) {
            for (const Edge& e : edges[p]) {
                if (static_cast<uint32_t>(s.getLocation(p)->getNumber()) != e.from)
                    continue;
                if (e.integer == 1 && s.integers[0] != e.v)
                    continue;
                SymbolicState* t = s.copy();
                const uint32_t x = p + 2;
                bool ok = true;
                if (e.guard == 1)
                    ok = t->zone.constrain(x, 0, dbm::bound_le(e.c));
                else if (e.guard == 2)
                    ok = t->zone.constrain(0, x, dbm::bound_le(-e.c));
                if (ok && e.reset)
                    t->zone.resetClock(x, 0);
                if (e.integer == 2)
                    t->integers[0] = e.v;
                t->setLocation(p, shape.location(p, e.to));
                if (!ok || !invariants(*t) || !finish(*t)) {
                    t->recycle();
                    continue;
                }
                out.push_back(t);
            }
        }
    }

private:
    static constexpr int32_t maxConstant = 4;

    bool invariants(SymbolicState& s) const
    {
        for (uint32_t p = 0; p < n; ++p) {
            const int32_t c = invariant[p][s.getLocation(p)->getNumber()];
            if (c >= 0 && !s.zone.constrain(p + 2, 0, dbm::bound_le(c)))
                return false;
        }
        return true;
    }
    bool finish(SymbolicState& s) const
    {
        s.zone.delay();
        if (!invariants(s))
            return false;
        s.zone.extrapolateMaxBounds(max.data());
        return true;
    }

    uint32_t n;
    storage_test::ShapedSystem shape;
    std::vector<std::vector<Edge>> edges;
    std::vector<std::vector<int32_t>> invariant;
    std::vector<int32_t> max;
};

template <class Model>
void checkAgainstOracle(const Model& m)
{
    fillPool(*m.system(), 500);
    const Explored oracle = naiveSearch(m);
    ASSERT_FALSE(oracle.empty());
    for (bool hull : {false, true}) {
        for (int32_t order : {0, 1, 2}) {
            SCOPED_TRACE(std::string(hull ? "hull" : "exact") + " order " + std::to_string(order));
            auto allocator = std::make_shared<base::DataAllocator>();
            auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(m.system(), 1));
            auto list = hull ? newCHPassedWaitingList() : newCSSPassedWaitingList();
            Recycler sink;
            list->set(pipeline::keys::COLOR_STATE_SET, css.get());
            list->set(pipeline::keys::STATE_ORDER, &order);
            list->set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&byInteger));
            list->set(pipeline::keys::SYSTEM, m.system().get());
            list->connect(&sink);
            list->prepare();
            const size_t pooled = m.system()->statePool.size();
            const Explored got = drive(m, *list);
            for (const auto& [key, zones] : oracle) {
                auto it = got.find(key);
                ASSERT_NE(it, got.end());
                EXPECT_TRUE(zones <= it->second);
                if (!hull) {
                    EXPECT_TRUE(it->second <= zones);
                }
            }
            if (!hull) {
                EXPECT_EQ(got.size(), oracle.size());
            }
            EXPECT_EQ(list->size(), 0u);
            EXPECT_GT(list->storedCount(), 0u);
            list->reset();
            EXPECT_EQ(list->storedCount(), 0u);
            EXPECT_EQ(css->size(), 0u);
            EXPECT_EQ(m.system()->statePool.size(), pooled);
            // The list serves a second search as the first.
            const Explored again = drive(m, *list);
            EXPECT_EQ(again.size(), got.size());
        }
    }
}

TEST(ListOracle, Fischer3)
{
    storage_test::Fischer m(3);
    checkAgainstOracle(m);
}

TEST(ListOracle, Fischer4)
{
    storage_test::Fischer m(4);
    checkAgainstOracle(m);
}

TEST(ListOracle, RandomTimedGraphs)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomGraph m(seed, 2 + seed % 2, 3 + seed % 2);
        checkAgainstOracle(m);
    }
}

} // namespace

namespace {

// The driver's loop without recording: the number of states explored.
uint64_t search(const storage_test::Fischer& m, PassedWaitingList& list, std::vector<SymbolicState*>& next)
{
    Successor first{m.initial(), EdgeVector::empty(), nullptr};
    first.state->mark = 1;
    list.put(&first);
    uint64_t explored = 0;
    SymbolicStateReference* ref = nullptr;
    while (list.get(&ref)) {
        SymbolicState* s = m.system()->allocateState();
        ref->load(*s);
        ref->release(false);
        ++explored;
        m.successors(*s, next);
        for (SymbolicState* t : next) {
            Successor succ{t, EdgeVector::empty(), nullptr};
            list.put(&succ);
        }
        next.clear();
        s->recycle();
    }
    return explored;
}

// Queue and stack orders; a priority order reuses emptied buckets, whose
// arrays may still grow when a bucket holds more than the one reused did.
// Another color keeps one entry in the store, so that the discrete storage
// does not free its last block at reset.
TEST(ListOracle, ASecondSearchAfterResetAllocatesNothing)
{
    storage_test::Fischer m(3);
    fillPool(*m.system(), 64);
    for (bool hull : {false, true}) {
        for (int32_t order : {0, 1}) {
            SCOPED_TRACE(std::string(hull ? "hull" : "exact") + " order " + std::to_string(order));
            auto allocator = std::make_shared<base::DataAllocator>();
            auto css = std::make_shared<CSS>(false, allocator, storage::createDiscreteStorage(m.system(), 1));
            auto list = hull ? newCHPassedWaitingList() : newCSSPassedWaitingList();
            Recycler sink;
            list->set(pipeline::keys::COLOR_STATE_SET, css.get());
            list->set(pipeline::keys::STATE_ORDER, &order);
            list->set(pipeline::keys::PRIORITYFUNCTION, reinterpret_cast<void*>(&byInteger));
            list->connect(&sink);
            SymbolicState* kept = m.initial();
            void* payload = nullptr;
            css->insert(CSSKey(kept), kept->zone.head()->zone, css->newColor(), payload);
            css->releaseHold(payload);
            kept->recycle();
            std::vector<SymbolicState*> next;
            next.reserve(16);
            const uint64_t first = search(m, *list, next);
            list->reset();
            const uint64_t before = dbm_test::heap_allocations();
            EXPECT_EQ(search(m, *list, next), first);
            EXPECT_EQ(dbm_test::heap_allocations(), before);
            list->reset();
        }
    }
}

} // namespace
