// Trace regeneration over clock_steps.xml (A -> B -> C -> D can be taken;
// the shortcut A -> C cannot, x stays at most 3 in A): the first step, a
// trace recorded by a real search, impossible steps with and without side
// lists, and the pruning of a step's records. Each case runs with the
// successor stage alone and with every transition listed and the wanted
// one selected.

#include <gtest/gtest.h>

#include <algorithm>

#include "base/exceptions.h"
#include "engine/symbolic_trace.h"
#include "engine/trace.h"
#include "reach_harness.h"

using namespace engine_test;

namespace {

std::shared_ptr<Trace> traceOf(std::vector<EdgeVector> steps)
{
    auto trace = std::make_shared<MTSTrace>();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        trace->push_front(it->data());
    trace->rewind();
    return trace;
}

std::vector<std::string> locations(const PathList& paths)
{
    std::vector<std::string> out;
    for (const auto& p : paths)
        out.push_back(locationOf(*p->state));
    return out;
}

// The model, the registry of a search, and the initial state.
struct Replay {
    explicit Replay(bool full) : net(compiledNetwork("clock_steps.xml"))
    {
        fillSearchRegistry(registry);
        // Either flag makes the replay list every transition of a state.
        net.system->clockGuardOnBroadcastReceiver = full;
        initial = net.system->getInitialState();
    }
    ~Replay() { initial->recycle(); }
    EdgeVector edge(const std::string& from, const std::string& to) const { return edgeBetween(net, from, to); }

    Network net;
    ComponentRegistry registry;
    SymbolicState* initial;
};

// The initial state delayed within A's invariant: 0 <= x <= 3.
bool isDelayedInitial(const SymbolicState& s, const Network& n)
{
    SymbolicState* want = n.system->getInitialState();
    want->delay();
    const int32_t x = n.clocks.at("x")->getClockIndex();
    want->zone.constrain(static_cast<uint32_t>(x), 0, dbm::bound_le(3));
    const bool same = s.relation(*want) == 3;
    want->recycle();
    return same;
}

} // namespace

class SymbolicTrace : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Chains, SymbolicTrace, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "AllTransitions" : "SuccessorOnly";
                         });

TEST_P(SymbolicTrace, AnEmptyTraceGivesTheDelayedInitialState)
{
    Replay r(GetParam());
    NullTrace empty;
    std::shared_ptr<Path> p = generateSymbolicTrace(r.registry, *r.initial, empty, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->parent, nullptr);
    EXPECT_EQ(p->transition, EdgeVector::empty());
    EXPECT_EQ(locationOf(*p->state), "A");
    EXPECT_TRUE(isDelayedInitial(*p->state, r.net));
    EXPECT_EQ(generateSymbolicTrace(r.registry, *r.initial, empty, atLocation("B")), nullptr);
    EXPECT_NE(generateSymbolicTrace(r.registry, *r.initial, empty, atLocation("A")), nullptr);
}

// A search records its trace to D; the replay ends at D, in the zone the
// search found, and its parent chain takes the recorded transitions.
TEST_P(SymbolicTrace, TheReturnedPathReplaysTheStoredTransitions)
{
    Search search("clock_steps.xml", 1, {atLocation("D")});
    auto store = std::make_shared<MemoryTraceStore>();
    search.store = store;
    search.run();
    ASSERT_NE(search.sink->state, nullptr);
    std::shared_ptr<Trace> trace = store->getTrace(search.sink->state->storeSlot);
    ASSERT_EQ(trace->size(), 3u);
    std::vector<const void*> recorded;
    for (trace->rewind(); !trace->atEnd(); trace->next())
        recorded.push_back(trace->current());

    search.net.system->clockGuardOnBroadcastReceiver = GetParam();
    SymbolicState* initial = search.net.system->getInitialState();
    std::shared_ptr<Path> p = generateSymbolicTrace(search.registry, *initial, *trace, atLocation("D"));
    initial->recycle();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(locationOf(*p->state), "D");
    EXPECT_EQ(p->state->relation(*search.sink->state), 3);

    std::vector<const void*> replayed;
    std::vector<std::string> visited;
    const Path* at = p.get();
    for (; at->parent != nullptr; at = at->parent.get()) {
        replayed.push_back(at->transition.data());
        visited.push_back(locationOf(*at->state));
    }
    visited.push_back(locationOf(*at->state));
    EXPECT_EQ(at->transition, EdgeVector::empty());
    std::reverse(replayed.begin(), replayed.end());
    EXPECT_EQ(replayed, recorded);
    EXPECT_EQ(visited, (std::vector<std::string>{"D", "C", "B", "A"}));
}

TEST_P(SymbolicTrace, AnImpossibleStepWithoutSideListsIsABug)
{
    Replay r(GetParam());
    auto trace = traceOf({r.edge("A", "C")});
    try {
        generateSymbolicTrace(r.registry, *r.initial, *trace, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Cannot generate the trace");
    }
    // The states of the replay all went back: the pool serves the next one.
    NullTrace empty;
    EXPECT_NE(generateSymbolicTrace(r.registry, *r.initial, empty, nullptr), nullptr);
}

// A -> C cannot be taken; retried from A with any clock value it leads to C
// with x > 5, from where C -> D goes on: retracted holds the step that
// failed, reopened the last step, and there is no result.
TEST_P(SymbolicTrace, AnImpossibleStepWithSideListsRetractsAndReopens)
{
    Replay r(GetParam());
    PathList retracted, reopened;
    auto trace = traceOf({r.edge("A", "C"), r.edge("C", "D")});
    EXPECT_EQ(generateSymbolicTrace(r.registry, *r.initial, *trace, nullptr, &retracted, &reopened), nullptr);
    EXPECT_EQ(locations(retracted), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(isDelayedInitial(*retracted.front()->state, r.net));
    ASSERT_EQ(locations(reopened), (std::vector<std::string>{"D"}));
    const int32_t x = r.net.clocks.at("x")->getClockIndex();
    EXPECT_FALSE(reopened.front()->state->satisfies(static_cast<uint32_t>(x), 0, dbm::bound_le(7)));

    // After the retry a second impossible step ends the replay: C (x > 5)
    // cannot take B -> C's guard x < 2. Nothing is reopened.
    auto twice = traceOf({r.edge("A", "C"), r.edge("B", "C")});
    reopened.push_back(retracted.front());
    EXPECT_EQ(generateSymbolicTrace(r.registry, *r.initial, *twice, nullptr, &retracted, &reopened), nullptr);
    EXPECT_EQ(locations(retracted), (std::vector<std::string>{"A"}));
    EXPECT_TRUE(reopened.empty());

    // A step that can be taken needs no retry: nothing retracted stays.
    auto fine = traceOf({r.edge("A", "B")});
    std::shared_ptr<Path> p = generateSymbolicTrace(r.registry, *r.initial, *fine, nullptr, &retracted, &reopened);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(locationOf(*p->state), "B");
    EXPECT_EQ(locations(retracted), (std::vector<std::string>{"A"})); // the step's expanded records
    EXPECT_TRUE(reopened.empty());
}

// Two zones of the initial state, one inside the other, lead to B in
// nested zones: the step keeps one record, the larger.
TEST_P(SymbolicTrace, AStepKeepsOnlyRecordsNoOtherIncludes)
{
    Replay r(GetParam());
    const uint32_t x = static_cast<uint32_t>(r.net.clocks.at("x")->getClockIndex());
    dbm::fed_t later = r.initial->zone;
    later.delay();
    later.constrain(x, 0, dbm::bound_le(3));
    later.constrain(0, x, dbm::bound_le(-2)); // 2 <= x <= 3
    for (bool laterFirst : {false, true}) {
        SCOPED_TRACE(laterFirst);
        SymbolicState* start = r.initial->copy();
        if (laterFirst) {
            dbm::fed_t both = later;
            both.addZone(start->zone.head()->zone);
            start->zone = both;
        } else {
            start->zone.addZone(later.head()->zone);
        }
        ASSERT_EQ(start->zone.size(), 2u);
        PathList paths;
        auto trace = traceOf({r.edge("A", "B")});
        expandTrace(r.registry, *start, *trace, paths);
        start->recycle();
        ASSERT_EQ(locations(paths), (std::vector<std::string>{"B"}));
        // x >= 1: what x = 0 delayed gives, not only the later zone's x >= 2.
        EXPECT_TRUE(paths.front()->state->satisfies(x, 0, dbm::bound_le(1)));
    }
}

// The successor stage alone applies whatever transition it is given; with
// every transition listed, only one the state enables can be taken. C -> D
// from B: taken in the first case, impossible in the second.
TEST_P(SymbolicTrace, WithEveryTransitionListedOnlyEnabledOnesAreTaken)
{
    Replay r(GetParam());
    auto trace = traceOf({r.edge("A", "B"), r.edge("C", "D")});
    if (!GetParam()) {
        std::shared_ptr<Path> p = generateSymbolicTrace(r.registry, *r.initial, *trace, nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(locationOf(*p->state), "D");
    } else {
        EXPECT_THROW(generateSymbolicTrace(r.registry, *r.initial, *trace, nullptr), Bug);
    }
}
