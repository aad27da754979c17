// The passed-waiting lists over the colored state set: inclusion against
// passed and waiting entries (one table), erased waiting entries skipped with
// their memory given back, release and the counts, statistics, cost pruning,
// the priority function through the member list, the enumeration (also while
// successors erase what it has yet to hand out), the hull list and its
// refinement by replaceState and removeState, and reset.

#include "storage/passed_waiting_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "storage/list_fixture.h"

namespace {

using pipeline::keys::COLOR_STATE_SET;
using pipeline::keys::MINCOST;
using pipeline::keys::PRIORITYFUNCTION;
using pipeline::keys::PRUNING;
using pipeline::keys::STATE_ORDER;
using pipeline::keys::SYSTEM;
using pipeline::keys::TELEMETRY;
using storage_test::box;
using storage_test::fedOf;
using storage_test::Lists;
using storage_test::RecordingSink;
using storage_test::sameSet;

constexpr size_t entryBytes = CSSEntry::headerBytes + sizeof(CSSPassedWaitingList::Payload);

struct ListRig : Lists {
    explicit ListRig(bool hull = false, int32_t order = 0) :
        list(hull ? newCHPassedWaitingList() : newCSSPassedWaitingList())
    {
        fillPool(16);
        attach(*list);
        list->set(STATE_ORDER, &order);
        list->set(SYSTEM, sys.system.get());
        list->connect(&sink);
    }
    CSSPassedWaitingList& css() { return static_cast<CSSPassedWaitingList&>(*list); }

    // Takes the next waiting state out, releases it (forget or keep) and
    // returns it loaded; null when nothing is left.
    SymbolicState* take(bool forget = false)
    {
        SymbolicStateReference* ref = nullptr;
        if (!list->get(&ref))
            return nullptr;
        SymbolicState* s = sys.system->allocateState();
        ref->load(*s);
        ref->release(forget);
        return s;
    }
    // The integers of every state still to come, in order; the states go back.
    std::vector<int32_t> drain()
    {
        std::vector<int32_t> got;
        while (SymbolicState* s = take()) {
            got.push_back(s->integers[0]);
            s->recycle();
        }
        return got;
    }

    RecordingSink sink;
    std::unique_ptr<PassedWaitingList> list;
};

struct InclusionCase {
    const char* name;
    std::vector<dbm::shared_dbm_t> stored; // one state at locations {0,0}, integer 1
    bool storedPassed;
    std::vector<int32_t> at; // the successor
    std::vector<dbm::shared_dbm_t> successor;
    bool accepted;
    size_t forwardedZones; // of the successor, when accepted
    uint64_t storedAfter;
    uint64_t waitingAfter;
};

TEST(CSSPassedWaitingList, SuccessorsAreCheckedAgainstPassedAndWaitingEntries)
{
    const InclusionCase cases[] = {
        {"inside a waiting zone", {box(0, 5)}, false, {0, 0}, {box(1, 2)}, false, 0, 1, 1},
        {"inside a passed zone", {box(0, 5)}, true, {0, 0}, {box(1, 2)}, false, 0, 1, 0},
        {"equal to a passed zone", {box(0, 5)}, true, {0, 0}, {box(0, 5)}, false, 0, 1, 0},
        {"covering a waiting zone erases it", {box(1, 2)}, false, {0, 0}, {box(0, 5)}, true, 1, 1, 1},
        {"covering a passed zone erases it", {box(1, 2)}, true, {0, 0}, {box(0, 5)}, true, 1, 1, 1},
        {"one of two zones covered", {box(0, 5)}, false, {0, 0}, {box(1, 2), box(7, 9)}, true, 1, 2, 2},
        {"another discrete part", {box(0, 5)}, false, {1, 0}, {box(1, 2)}, true, 1, 2, 2},
        {"two new zones", {}, false, {0, 0}, {box(0, 1), box(3, 4)}, true, 2, 2, 2},
        {"an empty federation", {}, false, {0, 0}, {}, false, 0, 0, 0},
    };
    for (const InclusionCase& c : cases) {
        SCOPED_TRACE(c.name);
        ListRig r;
        if (!c.stored.empty()) {
            dbm::fed_t f(storage_test::cssDimension);
            for (const auto& z : c.stored)
                f.addZoneInFront(z);
            ASSERT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, f)));
            if (c.storedPassed)
                r.take()->recycle();
        }
        r.sink.zones.clear();
        const size_t pooled = r.pooled();
        dbm::fed_t f(storage_test::cssDimension);
        for (auto it = c.successor.rbegin(); it != c.successor.rend(); ++it)
            f.addZoneInFront(*it);
        EXPECT_EQ(r.offer(*r.list, r.make(c.at, 1, f)), c.accepted);
        // A dropped successor's state is recycled; an accepted one went to the sink, which recycled it.
        EXPECT_EQ(r.pooled(), pooled);
        if (c.accepted) {
            ASSERT_EQ(r.sink.zones.size(), 1u);
            EXPECT_EQ(r.sink.zones[0].size(), c.forwardedZones);
        } else {
            EXPECT_TRUE(r.sink.zones.empty());
        }
        EXPECT_EQ(r.list->storedCount(), c.storedAfter);
        EXPECT_EQ(r.list->size(), c.waitingAfter);
    }
}

TEST(CSSPassedWaitingList, OneOfTwoZonesCoveredForwardsAndStoresTheOther)
{
    ListRig r;
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 5)})));
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(1, 2), box(7, 9)})));
    ASSERT_EQ(r.sink.zones.size(), 2u);
    EXPECT_TRUE(sameSet(r.sink.zones[1], fedOf({box(7, 9)})));
    r.take()->recycle();
    SymbolicState* s = r.take();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(sameSet(s->zone, fedOf({box(7, 9)})));
    EXPECT_EQ(s->mark, 1);
    EXPECT_EQ(s->storeSlot, 7);
    s->recycle();
}

TEST(CSSPassedWaitingList, AnErasedWaitingEntryIsSkippedAndItsMemoryGoesBack)
{
    ListRig r;
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(1, 2)})));
    r.offer(*r.list, r.make({0, 0}, 2, fedOf({box(1, 2)})));
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 5)}))); // erases the first
    EXPECT_EQ(r.list->size(), 2u);
    EXPECT_EQ(r.css().waitingOrder()->size(), 3u);
    EXPECT_FALSE(r.css().store()->entryPool()->hasFree(entryBytes));
    SymbolicState* s = r.take();
    EXPECT_EQ(s->integers[0], 2);
    // The erased entry went back to its pool when the order handed it out.
    EXPECT_TRUE(r.css().store()->entryPool()->hasFree(entryBytes));
    s->recycle();
    s = r.take();
    EXPECT_EQ(s->integers[0], 1);
    EXPECT_TRUE(sameSet(s->zone, fedOf({box(0, 5)})));
    s->recycle();
    EXPECT_EQ(r.take(), nullptr);
}

TEST(CSSPassedWaitingList, ReleaseForgetsOrKeepsAsPassed)
{
    ListRig r;
    for (int32_t i = 1; i <= 3; ++i)
        r.offer(*r.list, r.make({0, 0}, i, fedOf({box(0, 1)})));
    EXPECT_EQ(r.list->storedCount(), 3u);
    r.take(true)->recycle();
    EXPECT_EQ(r.list->storedCount(), 2u);
    EXPECT_EQ(r.list->size(), 2u);
    r.take(false)->recycle();
    EXPECT_EQ(r.list->storedCount(), 2u);
    EXPECT_EQ(r.list->size(), 1u);
    // The forgotten state is new again, the passed one covers its successor.
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 1)}))));
    EXPECT_FALSE(r.offer(*r.list, r.make({0, 0}, 2, fedOf({box(0, 1)}))));
}

TEST(CSSPassedWaitingList, StatisticsAndTheirIds)
{
    ListRig r;
    auto collector = std::make_shared<DefaultTelemetryCollector>();
    r.list->set(TELEMETRY, static_cast<TelemetryCollector*>(collector.get()));
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 1), box(3, 4)})));
    r.take()->recycle();
    EXPECT_EQ(collector->read("Size"), 2);
    EXPECT_EQ(collector->read("Load"), 1);
    ASSERT_NE(collector->find("Load"), nullptr);
    EXPECT_EQ(collector->find("Load")->group, "Passed/Waiting set");
    EXPECT_EQ(collector->find("Load")->unit, "states");
    auto& provider = r.css();
    EXPECT_EQ(provider.value(1), 2);
    EXPECT_EQ(provider.value(2), 1);
    for (int32_t id : {0, 3}) {
        try {
            (void)provider.value(id);
            ADD_FAILURE() << "no Bug for id " << id;
        } catch (const Bug& e) {
            EXPECT_STREQ(e.what(), "Unknown statistics ID");
        }
    }
    r.list.reset();
    EXPECT_EQ(collector->find("Load"), nullptr);
}

TEST(CSSPassedWaitingList, ACostBoundSweepsTheStoreOnThe1001stGet)
{
    ListRig r;
    r.list->set(PRUNING, reinterpret_cast<void*>(&storage_test::integerCost));
    for (int32_t cost : {5, 20, 10})
        r.offer(*r.list, r.make({0, 0}, cost, fedOf({box(0, 1)})));
    for (int k = 0; k < 3; ++k)
        r.take()->recycle(); // passed, metas dropped
    int32_t none = CSSPassedWaitingList::noCost;
    r.list->set(MINCOST, &none);
    SymbolicStateReference* ref;
    for (int k = 0; k < 2000; ++k)
        ASSERT_FALSE(r.list->get(&ref));
    EXPECT_EQ(r.list->storedCount(), 3u);

    int32_t bound = 10;
    r.list->set(MINCOST, &bound);
    for (int k = 0; k < 1000; ++k)
        ASSERT_FALSE(r.list->get(&ref));
    EXPECT_EQ(r.list->storedCount(), 3u);
    ASSERT_FALSE(r.list->get(&ref)); // the 1001st
    EXPECT_EQ(r.list->storedCount(), 1u);
    // Only once; the bound still keeps costly successors out.
    EXPECT_FALSE(r.offer(*r.list, r.make({1, 0}, 10, fedOf({box(0, 1)}))));
    EXPECT_TRUE(r.offer(*r.list, r.make({1, 0}, 9, fedOf({box(0, 1)}))));
    // reset forgets the bound.
    r.list->reset();
    EXPECT_TRUE(r.offer(*r.list, r.make({1, 0}, 50, fedOf({box(0, 1)}))));
}

TEST(CSSPassedWaitingList, ThePriorityFunctionReachesAPriorityOrderMadeBeforeIt)
{
    ListRig r(false, 2);
    r.list->set(PRIORITYFUNCTION, reinterpret_cast<void*>(&storage_test::integerCost));
    for (int32_t p : {3, -1, 2, 8})
        r.offer(*r.list, r.make({0, 0}, p, fedOf({box(0, 1)})));
    // Several zones: each entry is ordered by a clone with its zone.
    const size_t pooled = r.pooled();
    r.offer(*r.list, r.make({1, 1}, 0, fedOf({box(0, 1), box(3, 4)})));
    EXPECT_EQ(r.pooled(), pooled);
    EXPECT_EQ(r.drain(), (std::vector<int32_t>{-1, 0, 0, 2, 3, 8}));
}

TEST(CSSPassedWaitingList, OrdersAreMadeByTheirCodes)
{
    for (int32_t code : {0, 1, 2, 7}) {
        ListRig r(false, code);
        auto* order = r.css().waitingOrder();
        if (code == 7) {
            EXPECT_EQ(order, nullptr);
            continue;
        }
        r.list->set(PRIORITYFUNCTION, reinterpret_cast<void*>(&storage_test::integerCost));
        for (int32_t p : {2, 1, 3})
            r.offer(*r.list, r.make({0, 0}, p, fedOf({box(0, 1)})));
        const std::vector<std::vector<int32_t>> expected{{2, 1, 3}, {3, 1, 2}, {1, 2, 3}};
        EXPECT_EQ(r.drain(), expected[code]) << code;
    }
}

TEST(CSSPassedWaitingList, EnumerationYieldsPassedAndWaitingStatesAndChangesNothing)
{
    ListRig r;
    for (int32_t i = 1; i <= 3; ++i)
        r.offer(*r.list, r.make({0, 0}, i, fedOf({box(0, 1)})));
    r.take()->recycle();
    auto source = r.list->enumerate();
    ASSERT_NE(source, nullptr);
    std::multiset<int32_t> seen;
    SymbolicStateReference* ref;
    SymbolicState* s = r.sys.system->allocateState();
    while (source->get(&ref)) {
        EXPECT_EQ(ref->load(*s), 7);
        seen.insert(s->integers[0]);
        ref->release(true);
    }
    s->recycle();
    EXPECT_EQ(seen, (std::multiset<int32_t>{1, 2, 3}));
    EXPECT_EQ(r.list->storedCount(), 3u);
    EXPECT_EQ(r.list->size(), 2u);
    EXPECT_EQ(r.drain(), (std::vector<int32_t>{2, 3}));
}

TEST(CSSPassedWaitingList, EnumerationSkipsWhatSuccessorsEraseWhileItRuns)
{
    ListRig r;
    for (int32_t i = 1; i <= 4; ++i)
        r.offer(*r.list, r.make({0, 0}, i, fedOf({box(0, 1)})));
    r.take()->recycle();
    r.take()->recycle(); // two passed, two waiting
    auto source = r.list->enumerate();
    SymbolicStateReference* ref;
    ASSERT_TRUE(source->get(&ref));
    // Successors that cover every stored state, as re-expansion may bring.
    for (int32_t i = 1; i <= 4; ++i)
        r.offer(*r.list, r.make({0, 0}, i, fedOf({box(0, 3)})));
    EXPECT_EQ(r.list->storedCount(), 4u);
    EXPECT_FALSE(source->get(&ref));
    source.reset();
    EXPECT_TRUE(r.css().store()->entryPool()->hasFree(entryBytes));
    EXPECT_EQ(r.drain().size(), 4u);
}

TEST(CSSPassedWaitingList, ResetForgetsEverythingAndANewStoreOrOrderResets)
{
    ListRig r;
    for (int32_t i = 1; i <= 3; ++i)
        r.offer(*r.list, r.make({0, 0}, i, fedOf({box(0, 1)})));
    r.take()->recycle();
    r.list->reset();
    EXPECT_EQ(r.list->storedCount(), 0u);
    EXPECT_EQ(r.css().store()->size(), 0u);
    EXPECT_EQ(r.css().waitingOrder()->size(), 0u);
    EXPECT_EQ(r.take(), nullptr);

    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 1)})));
    int32_t stack = 1;
    r.list->set(STATE_ORDER, &stack);
    EXPECT_EQ(r.css().store()->size(), 0u);
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 1)})));
    const uint32_t oldWaiting = r.css().waitingColor();
    r.attach(*r.list);
    EXPECT_EQ(r.css().store()->size(), 0u);
    EXPECT_GT(r.css().waitingColor(), oldWaiting);

    // A store that no shared pointer owns.
    CSS loose(true, r.allocator, r.discrete);
    EXPECT_THROW(r.list->set(COLOR_STATE_SET, &loose), std::bad_weak_ptr);
}

TEST(CHPassedWaitingList, IncomparableZonesLeaveOneHullEntry)
{
    ListRig r(true);
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 2)}))));
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(4, 6)}))));
    EXPECT_EQ(r.sink.zones.size(), 2u);
    EXPECT_EQ(r.list->storedCount(), 1u);
    EXPECT_EQ(r.list->size(), 1u);
    EXPECT_FALSE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(3, 3)}))));
    // Several zones go in as their hull.
    EXPECT_TRUE(r.offer(*r.list, r.make({1, 0}, 1, fedOf({box(0, 1), box(5, 6)}))));
    EXPECT_EQ(r.sink.zones.back().size(), 1u);
    SymbolicState* s = r.take();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(sameSet(s->zone, fedOf({box(0, 6)})));
    s->recycle();
    s = r.take();
    EXPECT_TRUE(sameSet(s->zone, fedOf({box(0, 6)})));
    s->recycle();
    EXPECT_EQ(r.take(), nullptr);
    EXPECT_EQ(r.list->storedCount(), 2u);
}

// What comes out of the list, in order: the location of process 0, the
// trace index and the zone of each state; the states go back.
struct Taken {
    int32_t location;
    int32_t traceIndex;
    dbm::fed_t zone;
};

std::vector<Taken> takeAll(ListRig& r)
{
    std::vector<Taken> got;
    while (SymbolicState* s = r.take()) {
        got.push_back({s->getLocation(0)->getNumber(), s->storeSlot, s->zone});
        s->recycle();
    }
    return got;
}

TEST(CHPassedWaitingList, AWaitingHullIsWidenedInPlace)
{
    // A at {0,0}, B at {1,0}, then A' at {0,0} widening A's hull with meta
    // (priority) `meta`: where the order files A' as it filed A, A' takes
    // A's entry and its place in the order; otherwise it is a new entry and
    // A's stays in the order, erased.
    struct Case {
        int32_t order;
        int32_t meta;
        uint64_t orderSize;
        std::vector<int32_t> locations; // as they come out
    };
    const Case cases[] = {
        {0, 0, 2, {0, 1}},
        {1, 0, 2, {1, 0}}, // B stays above
        {2, 0, 2, {1, 0}}, // same priority: B, the later put, first
        {2, -1, 3, {0, 1}}, // a smaller priority: filed anew
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "order " << c.order << " meta " << c.meta);
        ListRig r(true, c.order);
        r.list->set(PRIORITYFUNCTION, reinterpret_cast<void*>(&storage_test::metaPriority));
        r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 2)})));
        r.offer(*r.list, r.make({1, 0}, 1, fedOf({box(0, 1)})));
        SymbolicState* wider = r.make({0, 0}, 1, fedOf({box(4, 6)}), c.meta);
        wider->storeSlot = 9;
        EXPECT_TRUE(r.offer(*r.list, wider));
        EXPECT_EQ(r.sink.zones.size(), 3u);
        EXPECT_EQ(r.list->size(), 2u);
        EXPECT_EQ(r.list->storedCount(), 2u);
        EXPECT_EQ(r.css().waitingOrder()->size(), c.orderSize);

        const std::vector<Taken> got = takeAll(r);
        ASSERT_EQ(got.size(), 2u);
        std::vector<int32_t> locations;
        for (const Taken& t : got) {
            locations.push_back(t.location);
            if (t.location == 0) {
                EXPECT_EQ(t.traceIndex, 9); // the widening successor's payload
                EXPECT_TRUE(sameSet(t.zone, fedOf({box(0, 6)})));
            }
        }
        EXPECT_EQ(locations, c.locations);
        EXPECT_EQ(r.list->storedCount(), 2u);
    }
}

TEST(CHPassedWaitingList, TheStateLentOutIsNotWidenedInPlace)
{
    // A successor widening the hull that is loaded but not yet released:
    // the wider hull must still wait, also after the release keeps the
    // loaded one as passed.
    ListRig r(true);
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 2)})));
    SymbolicStateReference* ref = nullptr;
    ASSERT_TRUE(r.list->get(&ref));
    SymbolicState* loaded = r.sys.system->allocateState();
    ref->load(*loaded);
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(4, 6)}))));
    ref->release(false);
    loaded->recycle();
    const std::vector<Taken> got = takeAll(r);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(sameSet(got[0].zone, fedOf({box(0, 6)})));
    EXPECT_EQ(r.list->storedCount(), 1u);
}

TEST(PassedWaitingLists, ErasedEntriesAreSweptOutOfTheOrder)
{
    // B at {1,0}, then 400 successors at {0,0}, each covering (exact) or
    // widening (hull) the one before it while that one waits: the order
    // stays within 1.5 times the waiting states plus the slack, the entry
    // memory stops growing, and the two states come out in the order's
    // order. Hull under a priority order: the priority changes every time,
    // so every widened hull is filed anew.
    const uint64_t bound = 2 + 1 + CSSPassedWaitingList::compactionSlack + 1;
    for (bool hull : {false, true}) {
        for (int32_t order : {0, 1, 2}) {
            SCOPED_TRACE(testing::Message() << (hull ? "hull" : "exact") << " order " << order);
            ListRig r(hull, order);
            r.list->set(PRIORITYFUNCTION, reinterpret_cast<void*>(&storage_test::metaPriority));
            r.offer(*r.list, r.make({1, 0}, 1, fedOf({box(0, 1)})));
            uint64_t largest = 0, entryBytesHalfway = 0;
            for (int32_t k = 1; k <= 400; ++k) {
                const dbm::shared_dbm_t zone = hull ? box(k, k) : box(0, k);
                ASSERT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({zone}), hull ? k % 2 : 0)));
                largest = std::max(largest, r.css().waitingOrder()->size());
                if (k == 200)
                    entryBytesHalfway = r.css().store()->footprint().entryBytes;
            }
            EXPECT_LE(largest, bound);
            EXPECT_EQ(r.css().store()->footprint().entryBytes, entryBytesHalfway);
            EXPECT_EQ(r.list->size(), 2u);
            const std::vector<Taken> got = takeAll(r);
            ASSERT_EQ(got.size(), 2u);
            // The queue hands out B first; the stack and the (equal
            // priority) priority order the later {0,0} first.
            EXPECT_EQ(got[0].location, order == 0 ? 1 : 0);
            EXPECT_TRUE(sameSet(got[order == 0 ? 1 : 0].zone, fedOf({box(hull ? 1 : 0, 400)})));
        }
    }
}

TEST(CSSPassedWaitingList, NoSweepWhileAnEnumerationRuns)
{
    // The enumeration holds waiting entries the order holds: a sweep would
    // give an erased one back to the pool under it.
    ListRig r;
    r.offer(*r.list, r.make({1, 0}, 1, fedOf({box(0, 1)})));
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 1)})));
    auto source = r.list->enumerate();
    for (int32_t k = 2; k <= 200; ++k)
        r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, k)})));
    EXPECT_EQ(r.css().waitingOrder()->size(), 201u);
    SymbolicStateReference* ref;
    ASSERT_TRUE(source->get(&ref)); // {1,0}; the first {0,0} was erased
    SymbolicState* s = r.sys.system->allocateState();
    ref->load(*s);
    EXPECT_EQ(s->getLocation(0)->getNumber(), 1);
    s->recycle();
    EXPECT_FALSE(source->get(&ref));
    source.reset();
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 201)})));
    EXPECT_EQ(r.css().waitingOrder()->size(), 2u);
}

TEST(CHPassedWaitingList, ReplaceStateKeepsTheDiscretePartExact)
{
    ListRig r(true);
    r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(0, 6)})));
    r.offer(*r.list, r.make({1, 0}, 1, fedOf({box(0, 6)})));
    r.take()->recycle(); // {0,0} passed, {1,0} waiting
    SymbolicState* trace = r.make({0, 0}, 1, fedOf({box(0, 1), box(5, 6)}));
    trace->storeSlot = 11;
    trace->mark = 0;
    r.list->replaceState(trace);
    EXPECT_EQ(r.list->storedCount(), 3u);
    EXPECT_EQ(r.list->size(), 1u);
    // Exact from now on: a zone between the two is stored as it is, one inside is dropped.
    EXPECT_TRUE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(3, 3)}))));
    EXPECT_FALSE(r.offer(*r.list, r.make({0, 0}, 1, fedOf({box(5, 5)}))));
    EXPECT_EQ(r.list->storedCount(), 4u);

    trace->setLocation(0, r.sys.location(0, 1));
    r.list->replaceState(trace); // the waiting hull: both zones go to the order
    EXPECT_EQ(r.list->size(), 3u);
    std::vector<int32_t> slots;
    while (SymbolicState* s = r.take()) {
        slots.push_back(s->storeSlot);
        EXPECT_EQ(s->mark, 1); // replaced entries are kept once explored
        s->recycle();
    }
    EXPECT_EQ(slots, (std::vector<int32_t>{7, 11, 11}));
    EXPECT_EQ(r.list->storedCount(), 5u);
    r.list->removeState(trace); // one entry of the part
    EXPECT_EQ(r.list->storedCount(), 4u);
    trace->setLocation(1, r.sys.location(1, 1));
    r.list->replaceState(trace); // nothing stored there: nothing happens
    r.list->removeState(trace);
    EXPECT_EQ(r.list->storedCount(), 4u);
    trace->recycle();
}

} // namespace
