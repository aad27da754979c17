// The stop sinks keep what a search found, tell their controller to stop,
// and give every state they drop back to the pool: counted here on the pool
// of a real System.
#include "engine/stop_sinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/pipeline/keys.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

// The head as the sinks see it: every key it receives, with its value read
// at the time of the call.
class RecordingController : public pipeline::Connectable {
public:
    // The type behind value depends on the key: a C string for STOP, an int32_t for MINCOST, the
    // state itself for REACHEDSTATE. A new key needs its own branch with the matching cast, or it
    // shows up as "other".
    void set(const char* key, void* value) override
    {
        if (key == pipeline::keys::STOP)
            calls.push_back(std::string("STOP ") + static_cast<const char*>(value));
        else if (key == pipeline::keys::MINCOST)
            calls.push_back("MINCOST " + std::to_string(*static_cast<int32_t*>(value)));
        else if (key == pipeline::keys::REACHEDSTATE) {
            // These pointers are for comparison only, since a sink may already have given the
            // state back to the pool.
            reached.push_back(static_cast<SymbolicState*>(value));
            calls.push_back("REACHEDSTATE");
        } else
            calls.push_back("other");
    }

    std::vector<std::string> calls;
    std::vector<SymbolicState*> reached;
};

// Lets a test choose a state's cost by setting its counter.
int32_t counterCost(const SymbolicState* s) { return s->counter; }

// Allocating takes a state out of statePool when one is there, and recycling puts it back, so
// free() tells how many states the sinks have let go.
struct Pool {
    std::shared_ptr<System> system = std::make_shared<System>();

    // A successor whose state costs cost.
    Successor successor(int32_t cost)
    {
        SymbolicState* s = system->allocateState();
        s->counter = cost;
        return {s, EdgeVector::empty(), nullptr};
    }
    size_t free() const { return system->statePool.size(); }
};

} // namespace

// The second put gives the first state back although it is cheaper (4 against 6), because this
// sink doesn't compare costs. The inner scope destroys the sink while the pool can still be
// counted.
TEST(StopSink, KeepsOnlyTheLastStateAndStopsTheHeadEachTime)
{
    Pool pool;
    RecordingController head;
    Successor first = pool.successor(4), second = pool.successor(6);
    {
        StopSink sink(&head, counterCost);
        EXPECT_TRUE(sink.put(&first));
        EXPECT_TRUE(sink.put(&second));
        EXPECT_EQ(sink.state, second.state);
        EXPECT_EQ(sink.cost, 6);
        EXPECT_EQ(pool.free(), 1u);
        EXPECT_EQ(pool.system->statePool[0], first.state);
        EXPECT_EQ(head.calls, (std::vector<std::string>{"STOP Stopped by StopSink", "REACHEDSTATE",
                                                        "STOP Stopped by StopSink", "REACHEDSTATE"}));
        EXPECT_EQ(head.reached, (std::vector<SymbolicState*>{first.state, second.state}));
    }
    EXPECT_EQ(pool.free(), 2u); // the kept one went back with the sink
}

TEST(StopSink, NullResetsAndANewStateMayFollow)
{
    Pool pool;
    RecordingController head;
    // Declared after pool, so it is destroyed first and can return the state it still holds to a
    // living System.
    StopSink sink(&head, nullptr);
    Successor s = pool.successor(9);
    EXPECT_FALSE(sink.put(nullptr)); // nothing kept: nothing to recycle
    EXPECT_EQ(pool.free(), 0u);

    EXPECT_TRUE(sink.put(&s));
    EXPECT_EQ(sink.cost, 0); // no cost function
    EXPECT_FALSE(sink.put(nullptr));
    EXPECT_EQ(sink.state, nullptr);
    EXPECT_EQ(pool.free(), 1u);

    // This allocation takes the recycled state out again, which is why the pool is empty at the
    // end.
    Successor again = pool.successor(1);
    EXPECT_TRUE(sink.put(&again));
    EXPECT_EQ(sink.state, again.state);
    EXPECT_EQ(pool.free(), 0u);
}

// The sink announces infinite cost as soon as it is built. Then 7 is kept, 9 is dropped, 5
// replaces 7, and the second 5 is dropped because a tie is no improvement. Three states go back
// and two further costs are announced.
TEST(MinCostSink, KeepsTheFirstCheapestStateAndAnnouncesEachImprovement)
{
    Pool pool;
    RecordingController head;
    MinCostSink sink(&head, counterCost);
    EXPECT_EQ(sink.cost, infiniteCost);
    EXPECT_EQ(head.calls, std::vector<std::string>{"MINCOST 1073741823"});

    // All four states are allocated before the first put. Otherwise a dropped one could be handed
    // out again and two items would share a pointer.
    std::vector<Successor> items;
    for (int32_t cost : {7, 9, 5, 5})
        items.push_back(pool.successor(cost));
    for (Successor& item : items)
        EXPECT_TRUE(sink.put(&item));

    EXPECT_EQ(sink.state, items[2].state);
    EXPECT_EQ(sink.cost, 5);
    EXPECT_EQ(head.calls, (std::vector<std::string>{"MINCOST 1073741823", "MINCOST 7", "MINCOST 5"}));
    EXPECT_EQ(pool.free(), 3u);

    EXPECT_FALSE(sink.put(nullptr)); // the best state stays
    EXPECT_EQ(sink.state, items[2].state);
    EXPECT_EQ(pool.free(), 3u);
}

// A trace is a pair of indexes and not a pooled state, so there is nothing to recycle and no
// REACHEDSTATE follows the STOP.
TEST(TraceStopSink, KeepsBothIndexesAndStops)
{
    RecordingController head;
    TraceStopSink sink(&head);
    EXPECT_EQ(sink.trace, (trace_t{-1, -1}));
    EXPECT_FALSE(sink.stopped);

    trace_t lasso{12, 4};
    EXPECT_TRUE(sink.put(&lasso));
    EXPECT_EQ(sink.trace, (trace_t{12, 4}));
    EXPECT_TRUE(sink.stopped);
    EXPECT_EQ(head.calls, std::vector<std::string>{"STOP Stopped by TraceStopSink"});
}

// Here the result of put() is the verdict itself, not whether the item was accepted. The
// alternating values would expose a sink that holds on to its first true.
TEST(SimpleStop, ReturnsAndKeepsTheVerdict)
{
    SimpleStop sink;
    EXPECT_FALSE(sink.value);
    for (bool verdict : {true, false, true, false}) {
        bool item = verdict;
        EXPECT_EQ(sink.put(&item), verdict);
        EXPECT_EQ(sink.value, verdict);
    }
}
