// The bit-state hashing passed-waiting list: explored states as bits (two
// zones on one bit are one state), release(true) setting none, the table's
// exponent, successors of explored states stored and skipped, the counts,
// the trace index through the order, inclusion among waiting states, cost
// pruning and reset; and the driver's loop with a trace store in front.

#include "storage/bit_state_list.h"

#include <gtest/gtest.h>

#include <xxhash.h>

#include <map>
#include <memory>
#include <vector>

#include "base/exceptions.h"
#include "engine/trace_store.h"
#include "storage/fischer.h"
#include "storage/list_fixture.h"
#include "storage/list_oracle.h"
#include "storage/passed_list.h"
#include "dbm/bound.h"

namespace {

using pipeline::keys::COLOR_STATE_SET;
using pipeline::keys::MINCOST;
using pipeline::keys::PASSEDSIZE;
using pipeline::keys::PRUNING;
using pipeline::keys::STATE_ORDER;
using storage_test::box;
using storage_test::fedOf;
using storage_test::Lists;
using storage_test::RecordingSink;

struct BitRig : Lists {
    explicit BitRig(int32_t exponent = 5, int32_t order = 0) : list(newCSSBitStateHashingPassedWaitingList())
    {
        fillPool(16);
        attach(*list);
        list->set(STATE_ORDER, &order);
        list->set(PASSEDSIZE, &exponent);
        list->connect(&sink);
        list->prepare();
    }
    CSSBitStateHashingPassedWaitingList& bits() { return static_cast<CSSBitStateHashingPassedWaitingList&>(*list); }

    bool put(const std::vector<int32_t>& at, int32_t integer, dbm::fed_t zone)
    {
        return offer(*list, make(at, integer, std::move(zone)));
    }
    // Takes the next state out, releases it and returns its zone's lower
    // bound on x1 (its first zone), or -1 when nothing is left.
    int32_t take(bool forget = false)
    {
        SymbolicStateReference* ref = nullptr;
        if (!list->get(&ref))
            return -1;
        SymbolicState* s = sys.system->allocateState();
        ref->load(*s);
        ref->release(forget);
        const int32_t lo = -dbm::bound_value(s->zone.head()->zone.matrix()[2]);
        s->recycle();
        return lo;
    }

    RecordingSink sink;
    std::unique_ptr<PassedWaitingList> list;
};

// Two boxes [lo, lo + 1] and [hi, hi + 1] of the state at {0,0}, integer 1,
// disjoint, whose zones share a bit at k = 5.
std::pair<int32_t, int32_t> collidingBoxes(BitRig& rig)
{
    SymbolicState* s = rig.make({0, 0}, 1, fedOf({box(0, 1)}));
    const uint32_t seed = bitStateSeed(*s);
    s->recycle();
    std::map<uint32_t, int32_t> seen;
    for (int32_t lo = 0; lo < 200; lo += 2) {
        const auto [it, fresh] = seen.emplace(bitStateIndex(seed, box(lo, lo + 1), 5), lo);
        if (!fresh)
            return {it->second, lo};
    }
    ADD_FAILURE() << "no two boxes share a bit";
    return {0, 0};
}

TEST(BitStateList, AnExploredZoneHidesAnotherOnItsBit)
{
    BitRig rig;
    const auto [a, b] = collidingBoxes(rig);
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(a, a + 1)})));
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(b, b + 1)})));
    EXPECT_EQ(rig.list->size(), 2u);
    EXPECT_EQ(rig.take(false), a);
    // The second waits exactly, but its bit is set now.
    EXPECT_EQ(rig.take(), -1);
    // Skipped, it stays stored and counted until reset.
    EXPECT_EQ(rig.list->size(), 1u);
    EXPECT_EQ(rig.bits().value(1), 1);
    rig.list->reset();
    EXPECT_EQ(rig.list->size(), 0u);
    EXPECT_EQ(rig.css->size(), 0u);
}

TEST(BitStateList, ForgettingSetsNoBit)
{
    BitRig rig;
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(true), 0);
    EXPECT_EQ(rig.list->size(), 0u);
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(), 0) << "explored again";
}

TEST(BitStateList, ASuccessorOfAnExploredStateIsStoredForwardedAndSkipped)
{
    BitRig rig;
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(false), 0);
    EXPECT_EQ(rig.list->size(), 0u) << "an explored state leaves the store";
    EXPECT_EQ(rig.css->size(), 0u);
    rig.sink.zones.clear();
    EXPECT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.sink.zones.size(), 1u);
    EXPECT_EQ(rig.list->size(), 1u);
    EXPECT_EQ(rig.bits().waitingOrder()->size(), 1u);
    EXPECT_EQ(rig.take(), -1);
    EXPECT_EQ(rig.bits().value(1), 1);
}

TEST(BitStateList, ExponentsAreRaisedToFiveAndClampedTo32)
{
    BitRig rig(3);
    EXPECT_EQ(rig.bits().exponent(), 5u);
    EXPECT_EQ(rig.bits().tableBytes(), 4u) << "one word";
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(false), 0);
    // The same exponent again keeps the table and its bit.
    int32_t five = 5;
    rig.list->set(PASSEDSIZE, &five);
    rig.list->prepare();
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(), -1);
    // Another exponent frees it; prepare makes an empty one.
    int32_t six = 6;
    rig.list->set(PASSEDSIZE, &six);
    EXPECT_FALSE(rig.bits().hasTable());
    rig.list->prepare();
    EXPECT_EQ(rig.bits().tableBytes(), 8u);
    for (auto [given, k] : {std::pair{33, 32u}, {1000, 32u}, {32, 32u}, {-1, 5u}, {4, 5u}, {31, 31u}}) {
        int32_t v = given;
        rig.list->set(PASSEDSIZE, &v);
        EXPECT_EQ(rig.bits().exponent(), k) << given;
    }
}

// Without a table (no prepare at k = 32): the item's bit is the whole
// folded hash of the zone, seeded by the discrete part.
TEST(BitStateList, At32TheBitIsTheWholeHash)
{
    Lists rig;
    auto list = newCSSBitStateHashingPassedWaitingList();
    RecordingSink sink;
    int32_t queue = 0, k = 33;
    rig.attach(*list);
    list->set(STATE_ORDER, &queue);
    list->set(PASSEDSIZE, &k);
    list->connect(&sink);
    auto& bits = static_cast<CSSBitStateHashingPassedWaitingList&>(*list);
    EXPECT_EQ(bits.exponent(), 32u);
    SymbolicState* s = rig.make({1, 0}, 2, fedOf({box(3, 4)}));
    const uint32_t s1 = fold32(XXH3_64bits(s->locations.data(), s->locations.size() * sizeof(s->locations[0])));
    const uint32_t s2 = fold32(XXH3_64bits_withSeed(s->integers.data(), s->integers.size() * sizeof(int32_t), s1));
    const dbm::shared_dbm_t z = box(3, 4);
    const uint32_t hash = fold32(XXH3_64bits_withSeed(z.matrix(), 16 * sizeof(dbm::packed_bound_t), s2));
    ASSERT_TRUE(rig.offer(*list, s));
    CSSBitStateHashingPassedWaitingList::Item item{};
    ASSERT_TRUE(bits.waitingOrder()->get(item));
    EXPECT_EQ(item.bit, hash);
    rig.css->releaseHold(item.entry);
}

TEST(BitStateList, LoadRestoresTheTraceIndexAndTheStoreFlag)
{
    BitRig rig;
    SymbolicState* s = rig.make({0, 0}, 1, fedOf({box(0, 1)}));
    s->storeSlot = 41;
    s->mark = 3;
    ASSERT_TRUE(rig.offer(*rig.list, s));
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(rig.list->get(&ref));
    SymbolicState* out = rig.sys.system->allocateState();
    out->storeSlot = 99; // what a pooled state may hold
    out->mark = 0;
    EXPECT_EQ(ref->load(*out), 41);
    EXPECT_EQ(out->storeSlot, 41);
    EXPECT_EQ(out->mark, 3);
    ref->release(false);
    out->recycle();
}

TEST(BitStateList, WaitingStatesAreComparedExactly)
{
    BitRig rig(27);
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 5)})));
    const size_t pooled = rig.pooled();
    // Covered by the waiting state: dropped, the state back in the pool.
    EXPECT_FALSE(rig.put({0, 0}, 1, fedOf({box(1, 2)})));
    EXPECT_EQ(rig.pooled(), pooled);
    // Another discrete part is not compared.
    EXPECT_TRUE(rig.put({0, 1}, 1, fedOf({box(1, 2)})));
    // Covering the first erases it; get skips it.
    EXPECT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 9), box(20, 21)})));
    EXPECT_EQ(rig.list->size(), 3u);
    std::vector<int32_t> got;
    for (int32_t lo; (lo = rig.take()) >= 0;)
        got.push_back(lo);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 0, 20}));
    EXPECT_EQ(rig.list->size(), 0u);
}

TEST(BitStateList, CostBoundDropsAndResetForgetsIt)
{
    BitRig rig;
    int32_t bound = 5;
    rig.list->set(PRUNING, reinterpret_cast<void*>(&storage_test::integerCost));
    rig.list->set(MINCOST, &bound);
    EXPECT_FALSE(rig.put({0, 0}, 5, fedOf({box(0, 1)})));
    EXPECT_TRUE(rig.put({0, 0}, 4, fedOf({box(0, 1)})));
    rig.list->reset();
    EXPECT_TRUE(rig.put({0, 0}, 5, fedOf({box(0, 1)})));
}

TEST(BitStateList, ResetClearsTheBits)
{
    BitRig rig;
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(false), 0);
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(2, 3)})));
    rig.list->reset();
    EXPECT_EQ(rig.list->size(), 0u);
    ASSERT_TRUE(rig.put({0, 0}, 1, fedOf({box(0, 1)})));
    EXPECT_EQ(rig.take(), 0);
}

TEST(BitStateList, NoEnumerationAndOneStatistic)
{
    BitRig rig;
    EXPECT_EQ(rig.list->enumerate(), nullptr);
    EXPECT_EQ(rig.list->storedCount(), 0u);
    EXPECT_THROW(rig.bits().value(2), Bug);
}

TEST(BitStateList, AStoreNoSharedPointerOwnsIsRefused)
{
    BitRig rig;
    CSS loose(true, rig.allocator, rig.discrete);
    EXPECT_THROW(rig.list->set(COLOR_STATE_SET, &loose), std::bad_weak_ptr);
}

// The driver's loop with the trace store filter in front of the list: each
// loaded state's trace index is the entry recorded for that very state, so
// its successors are recorded under their true parent.
TEST(BitStateList, TheTraceStoreSeesEverySuccessorUnderItsParent)
{
    storage_test::Fischer m(3);
    storage_test::fillPool(*m.system(), 64);
    auto allocator = std::make_shared<base::DataAllocator>();
    auto css = std::make_shared<CSS>(true, allocator, storage::createDiscreteStorage(m.system(), 1));
    auto list = newCSSBitStateHashingPassedWaitingList();
    storage_test::Recycler sink;
    int32_t order = 1, k = 20;
    list->set(COLOR_STATE_SET, css.get());
    list->set(STATE_ORDER, &order);
    list->set(PASSEDSIZE, &k);
    list->connect(&sink);
    list->prepare();
    MemoryTraceStore traces;
    TraceStoreFilter filter;
    filter.set(pipeline::keys::TRACESTORE, &traces);
    filter.connect(list.get());

    // What each trace entry was recorded for.
    std::vector<storage_test::Key> recorded;
    auto offer = [&](SymbolicState* t) {
        const storage_test::Key key = storage_test::keyOf(*t);
        t->mark = 1;
        Successor succ{t, EdgeVector::empty(), nullptr};
        const int32_t before = traces.size();
        filter.put(&succ);
        if (traces.size() > before)
            recorded.push_back(key);
    };
    SymbolicState* initial = m.initial();
    initial->storeSlot = -1;
    offer(initial);
    std::vector<SymbolicState*> next;
    SymbolicStateReference* ref = nullptr;
    size_t explored = 0;
    while (list->get(&ref)) {
        SymbolicState* s = m.system()->allocateState();
        s->storeSlot = 12345; // stale
        const int32_t index = ref->load(*s);
        ref->release(s->mark == 0);
        ASSERT_GE(index, 0);
        ASSERT_LT(index, static_cast<int32_t>(recorded.size()));
        ASSERT_EQ(s->storeSlot, index);
        ASSERT_EQ(recorded[static_cast<size_t>(index)], storage_test::keyOf(*s));
        ++explored;
        m.successors(*s, next);
        for (SymbolicState* t : next)
            offer(t);
        next.clear();
        s->recycle();
    }
    EXPECT_GT(explored, 100u);
}

} // namespace
