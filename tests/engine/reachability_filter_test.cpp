// The reachability head driving the search's real stages over compiled
// models into a stop sink: goals found and not found (against a plain
// breadth-first search through the same successor stages), the sup, inf
// and bounds collectors, the dump of reached states, strategies, the reuse
// pass and the trace check that withdraws a stop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <typeinfo>

#include "base/exceptions.h"
#include "dbm/alloc_counter.h"
#include "dbm/random_zones.h"
#include "engine/delay_filter.h"
#include "engine/extrapolation.h"
#include "engine/pipeline/keys.h"
#include "engine/trace.h"
#include "reach_harness.h"
#include "system/clock_bounds.h"
#include "system/extrapolation_info.h"
#include "system/process.h"
#include "system/system_clock_accessor.h"
#include "system/trivial_expressions.h"

using namespace engine_test;

namespace {

using Key = std::pair<std::vector<int32_t>, std::vector<int32_t>>;

std::shared_ptr<Expression> never() { return std::make_shared<Constant>(0); }

int32_t integerOf(const SymbolicState& s) { return s.integers[0]; }

std::vector<IntervalSet::Interval> rangesOf(const FeedbackSet& s) { return {s.begin(), s.end()}; }

} // namespace

TEST(ReachabilityFilter, FindsAGoalAndTheSinkKeepsTheState)
{
    Search search("counter.xml", 1, {});
    search.job->addProperty(VRIX::expression_t(), onInteger(search.net, "i", [](int32_t v) { return v == 5; }));
    ASSERT_NE(search.head, nullptr);
    search.run();
    EXPECT_TRUE(search.head->isStopped());
    ASSERT_NE(search.sink->state, nullptr);
    EXPECT_EQ(integerOf(*search.sink->state), 5);
    EXPECT_EQ(search.list->storedCount(), 6u); // 0 to 5, breadth first
    EXPECT_GT(search.job->steps, 0); // the progress stage ran
}

TEST(ReachabilityFilter, AnUnreachableGoalEmptiesTheWaitingList)
{
    Search search("counter.xml", 1, {});
    search.job->addProperty(VRIX::expression_t(), onInteger(search.net, "i", [](int32_t v) { return v > 10; }));
    search.run();
    EXPECT_FALSE(search.head->isStopped());
    EXPECT_EQ(search.sink->state, nullptr);
    EXPECT_EQ(search.list->size(), 0u);
    EXPECT_EQ(search.list->storedCount(), 11u);
    // Every loaded state had the store flag the successor stage set.
    EXPECT_EQ(search.list->releases, std::vector<bool>(11, false));
}

// With a goal that never holds the head stores exactly what a plain
// breadth-first search through the same successor stages reaches; every
// discrete state that search reaches is found as a goal.
TEST(ReachabilityFilter, ExploresWhatAPlainSearchReaches)
{
    for (const char* file : {"internal.xml", "pairwise.xml", "broadcast.xml", "fischer4.xml"}) {
        SCOPED_TRACE(file);
        std::set<Key> want;
        size_t symbolic = 0;
        {
            Network n = compiledNetwork(file);
            std::vector<SymbolicState*> states = reachableSymbolic(*n.system, 100000);
            for (SymbolicState* s : states)
                want.insert(discreteKey(*s));
            symbolic = states.size();
            recycleAll(states);
        }
        Search search(file, 1, {never()});
        search.run();
        EXPECT_FALSE(search.head->isStopped());
        std::set<Key> got;
        for (SymbolicState* s : search.list->stored)
            got.insert(discreteKey(*s));
        EXPECT_EQ(got, want);
        EXPECT_EQ(search.list->storedCount(), symbolic);

        if (want.size() > 30)
            continue;
        for (const Key& goal : want) {
            Search find(file, 1, {});
            find.job->addProperty(VRIX::expression_t(), run([goal](EvaluationContext& c) {
                                      return discreteKey(*c.getSymbolicState()) == goal ? 1 : 0;
                                  }));
            find.run();
            ASSERT_NE(find.sink->state, nullptr);
            EXPECT_EQ(discreteKey(*find.sink->state), goal);
        }
    }
}

// sup and inf over the counter, whose reachable values are 0 to 10.
TEST(ReachabilityFilter, SupAndInfNarrowTheirSetsAndStopAtASingleValue)
{
    using R = std::vector<IntervalSet::Interval>;
    struct Case {
        const char* name;
        int32_t kind;
        std::function<bool(int32_t)> condition;
        int32_t low, high; // the candidate range; empty when high < low
        bool stops;
        R after;
        bool changed;
        int32_t stoppedAt;
    };
    const Case cases[] = {
        {"sup reaching the top", 40, [](int32_t) { return true; }, 0, 10, true, {{10, 10}}, true, 10},
        {"sup below the top", 40, [](int32_t v) { return v <= 4; }, 0, 10, false, {{4, 10}}, true, 0},
        {"sup, condition never holds", 40, [](int32_t) { return false; }, 0, 10, false, {{0, 10}}, false, 0},
        {"sup, empty set", 40, [](int32_t) { return true; }, 0, -1, false, {}, false, 0},
        {"inf at the initial value", 41, [](int32_t) { return true; }, 0, 10, true, {{0, 0}}, true, 0},
        {"inf above the bottom", 41, [](int32_t v) { return v >= 6; }, 0, 10, false, {{0, 6}}, true, 0},
        {"inf, empty set", 41, [](int32_t) { return true; }, 0, -1, false, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search search("counter.xml", c.kind, {});
        search.job->addProperty(VRIX::expression_t(), onInteger(search.net, "i", c.condition));
        const size_t index = search.net.ints.at("i")->getIndex();
        search.job->addProperty(VRIX::expression_t(),
                                run([index](EvaluationContext& ctx) { return ctx.getInteger(index, nullptr); }));
        FeedbackSet initial;
        initial.assignSingle(c.low, c.high);
        search.run({initial});
        EXPECT_EQ(search.head->isStopped(), c.stops);
        EXPECT_EQ(rangesOf(search.sets[0]), c.after);
        EXPECT_EQ(search.sets[0].changed, c.changed);
        if (c.stops) {
            ASSERT_NE(search.sink->state, nullptr);
            EXPECT_EQ(integerOf(*search.sink->state), c.stoppedAt);
        } else {
            // Exhaustive: nothing was passed on and nothing is left waiting.
            EXPECT_EQ(search.sink->state, nullptr);
            EXPECT_EQ(search.list->size(), 0u);
            EXPECT_EQ(search.list->storedCount(), 11u);
        }
    }
}

TEST(ReachabilityFilter, BoundsCollectEveryValueAndMergeWhatTouches)
{
    using R = std::vector<IntervalSet::Interval>;
    struct Case {
        const char* name;
        std::function<bool(int32_t)> condition;
        R after;
    };
    // values.xml takes 3, then 5, then 4.
    const Case cases[] = {
        {"3, 5, 4", [](int32_t) { return true; }, {{3, 5}}},
        {"3 and 5", [](int32_t v) { return v != 4; }, {{3, 3}, {5, 5}}},
        {"none", [](int32_t) { return false; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Search search("values.xml", 42, {});
        search.job->addProperty(VRIX::expression_t(), onInteger(search.net, "i", c.condition));
        const size_t index = search.net.ints.at("i")->getIndex();
        search.job->addProperty(VRIX::expression_t(),
                                run([index](EvaluationContext& ctx) { return ctx.getInteger(index, nullptr); }));
        search.run({FeedbackSet{}});
        EXPECT_FALSE(search.head->isStopped());
        EXPECT_EQ(search.sink->state, nullptr);
        EXPECT_EQ(rangesOf(search.sets[0]), c.after);
        EXPECT_EQ(search.list->storedCount(), 3u);
    }
}

TEST(ReachabilityFilter, BoundsOfAClockTakeBothEndsOfTheZone)
{
    Search search("clock_steps.xml", 42, {atLocation("B")});
    const int32_t x = search.net.clocks.at("x")->getClockIndex();
    search.job->addProperty(VRIX::expression_t(),
                            std::make_shared<ClockBoundsExpr>(std::make_shared<Constant>(x), IntervalSet{{x, x}}));
    search.run({FeedbackSet{}});
    // In B: x >= 1 (packed 2 * 1 + 1) and unbounded above, kept as the
    // regions from the value 1 (2) to the last below no bound.
    EXPECT_EQ(rangesOf(search.sets[0]), (std::vector<IntervalSet::Interval>{{2, 0x7ffffffd}}));
    EXPECT_EQ(FeedbackSet::lowerBoundOf(search.sets[0].lowest()), 3);
    EXPECT_EQ(FeedbackSet::upperBoundOf(search.sets[0].highest()), 0x7ffffffe);
}

TEST(ReachabilityFilter, DumpsAReachedStateOnStandardErrorOnly)
{
    for (bool dump : {true, false}) {
        SCOPED_TRACE(dump);
        Search search("clock_steps.xml", 1, {atLocation("B")});
        if (dump)
            setenv("KAVREL_DUMP_STATE", "", 1);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        search.run();
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        unsetenv("KAVREL_DUMP_STATE");
        EXPECT_EQ(out, "");
        if (!dump) {
            EXPECT_EQ(err, "");
            continue;
        }
        SymbolicState& s = *search.sink->state;
        std::ostringstream want;
        want << "Reached:\n";
        s.DiscreteState::print(want) << '\n';
        want << s.zone.toConstraintString(SystemClockAccessor(*s.system, s)) << '\n';
        EXPECT_EQ(err, want.str());
        EXPECT_NE(err.find("x"), std::string::npos) << err; // the zone names the clock
    }
}

namespace {

class Strategy : public StrategyInterface {
public:
    bool is_zone_stable() const override { return true; }
    bool strat_allows(SymbolicState&, EdgeVector) override { return true; }
    void constrain_delay(SymbolicState&) override {}
};

} // namespace

TEST(ReachabilityFilter, OnlyANewStrategyResetsTheList)
{
    Search search("counter.xml", 1, {never()});
    Strategy a, b;
    search.head->set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&a));
    search.head->set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&a));
    EXPECT_EQ(search.list->resets, 1);
    search.head->set(pipeline::keys::STRATEGY, static_cast<StrategyInterface*>(&b));
    EXPECT_EQ(search.list->resets, 2);
    search.head->set(pipeline::keys::STRATEGY, nullptr);
    EXPECT_EQ(search.list->resets, 3);
}

// A second query over the kept state space finds its goal among the stored
// states without storing anything new.
TEST(ReachabilityFilter, TheReusePassWalksTheStoredStatesFirst)
{
    Search search("counter.xml", 1, {});
    search.job->addProperty(VRIX::expression_t(), onInteger(search.net, "i", [](int32_t v) { return v == 3; }));
    search.list->reuse = true;
    search.run();
    ASSERT_NE(search.sink->state, nullptr);
    const uint64_t stored = search.list->storedCount();

    auto second = onInteger(search.net, "i", [](int32_t v) { return v == 2; });
    search.head->set(pipeline::keys::EXPRESSION, second.get());
    search.again();
    ASSERT_NE(search.sink->state, nullptr);
    EXPECT_EQ(integerOf(*search.sink->state), 2);
    EXPECT_EQ(search.list->storedCount(), stored);
}

namespace {

// A memory store whose first trace is one the model cannot follow.
class DetourStore : public TraceStore {
public:
    explicit DetourStore(EdgeVector impossible) : impossible(impossible) {}
    int32_t add(const void* item, int32_t parent) override { return store.add(item, parent); }
    void removeLast() override { store.removeLast(); }
    std::shared_ptr<Trace> getTrace(int32_t index) const override
    {
        if (calls++ > 0)
            return store.getTrace(index);
        auto trace = std::make_shared<MTSTrace>();
        trace->push_front(impossible.data());
        trace->rewind();
        return trace;
    }
    std::shared_ptr<Trace> createTrace(int32_t from, int32_t to) const override { return store.createTrace(from, to); }
    MemoryTraceStore store;
    EdgeVector impossible;
    mutable int calls = 0;
};

} // namespace

// The first stop (at C) comes with a trace the model cannot follow: the
// head takes the replay's states out of and back into the list, resets the
// stop sink and goes on to D, whose trace replays.
TEST(ReachabilityFilter, AStopWhoseTraceFailsIsWithdrawn)
{
    auto goal = run([](EvaluationContext& c) {
        const std::string at = locationOf(*c.getSymbolicState());
        return at == "C" || at == "D" ? 1 : 0;
    });
    Search search("clock_steps.xml", 1, {goal});
    auto store = std::make_shared<DetourStore>(edgeBetween(search.net, "A", "C"));
    search.store = store;
    search.checkTrace = true;
    search.run();
    EXPECT_EQ(store->calls, 2);
    EXPECT_TRUE(search.head->isStopped());
    ASSERT_NE(search.sink->state, nullptr);
    EXPECT_EQ(locationOf(*search.sink->state), "D");
    // Reached C and the retried step's C are reopened, the initial step's A retracted.
    EXPECT_EQ(search.list->replaced, (std::vector<std::string>{"C", "C"}));
    EXPECT_EQ(search.list->removed, (std::vector<std::string>{"A"}));
}

// Withdrawn with no other goal to find: the search ends without a verdict
// and the sink keeps nothing.
TEST(ReachabilityFilter, AWithdrawnStopLeavesTheSinkEmpty)
{
    Search search("clock_steps.xml", 1, {atLocation("C")});
    auto store = std::make_shared<DetourStore>(edgeBetween(search.net, "A", "C"));
    search.store = store;
    search.checkTrace = true;
    search.run();
    EXPECT_EQ(store->calls, 1);
    EXPECT_FALSE(search.head->isStopped());
    EXPECT_EQ(search.sink->state, nullptr);
    EXPECT_EQ(search.list->size(), 0u);
}

TEST(ReachabilityFilter, AStopWhoseTraceReplaysStands)
{
    Search search("clock_steps.xml", 1, {atLocation("C")});
    search.store = std::make_shared<MemoryTraceStore>();
    search.checkTrace = true;
    search.run();
    ASSERT_NE(search.sink->state, nullptr);
    EXPECT_EQ(locationOf(*search.sink->state), "C");
    EXPECT_TRUE(search.list->replaced.empty());
    EXPECT_TRUE(search.list->removed.empty());
}

TEST(ReachabilityFilter, RefusesToRunWithoutItsRequiredStages)
{
    for (const char* missing : {"transition-filter", "delay-filter", "passed-waiting-list"}) {
        SCOPED_TRACE(missing);
        ComponentRegistry registry;
        fillSearchRegistry(registry);
        registry.setFactory(missing, nullptr);
        ReachabilityFilter head(registry);
        EXPECT_THROW(head.prepare(), Bug);
    }
}

TEST(ReachabilityFilter, SharedKeysNeedSharedObjects)
{
    ComponentRegistry registry;
    fillSearchRegistry(registry);
    ReachabilityFilter head(registry);
    Constant notShared(1);
    EXPECT_THROW(head.set(pipeline::keys::EXPRESSION, static_cast<Expression*>(&notShared)), std::bad_weak_ptr);
}

namespace {

// An exact list that allocates nothing once its arrays are reserved: a
// linear scan for inclusion, the stored states in arrival order, waiting
// from a cursor.
class FlatList : public PassedWaitingList, private SymbolicStateReference {
public:
    FlatList() { stored.reserve(1024); }
    ~FlatList() override { reset(); }
    bool put(Successor* s) override
    {
        for (SymbolicState* old : stored)
            if ((s->state->relation(*old) & 2) != 0) {
                s->state->recycle();
                return false;
            }
        stored.push_back(s->state->copy());
        next->put(s);
        return true;
    }
    bool get(SymbolicStateReference** out) override
    {
        if (cursor == stored.size())
            return false;
        current = cursor++;
        *out = this;
        return true;
    }
    uint64_t size() const override { return stored.size() - cursor; }
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override { return nullptr; }
    void reset() override
    {
        for (SymbolicState* s : stored)
            s->recycle();
        stored.clear();
        cursor = 0;
    }

private:
    int32_t load(SymbolicState& out) override
    {
        out = *stored[current];
        return out.storeSlot;
    }
    void release(bool) override {}
    std::vector<SymbolicState*> stored;
    size_t cursor = 0;
    size_t current = 0;
};

} // namespace

namespace {

// Passes successors on unchanged, as the canonize stage does, under another
// kind, which keeps the head from joining delay and extrapolation.
class PassOn : public pipeline::AbstractFilter<Successor, Successor> {
public:
    bool put(Successor* item) override { return next->put(item); }
};

// Remakes the head of search with the local LU extrapolation, the delay
// joined with it or not, and gives the processes their bounds.
void remakeWithLU(Search& search, bool joined, bool useLU)
{
    search.registry.setFactory("extrapolation-filter", [](ComponentRegistry*) -> pipeline::Connectable* {
        return luLocalExtrapolationFilterNew();
    });
    if (!joined)
        search.registry.setFactory("canonize-filter",
                                   [](ComponentRegistry*) -> pipeline::Connectable* { return new PassOn(); });
    search.sink.reset();
    search.made.reset(search.registry.create("reachability-filter"));
    search.head = dynamic_cast<ReachabilityFilter*>(search.made.get());
    search.list = dynamic_cast<ExactList*>(search.head->getPassedWaitingList());
    search.anyList = search.head->getPassedWaitingList();
    search.sink = std::make_unique<StopSink>(search.head, nullptr);
    ExtrapolationInfo none;
    for (const auto& p : search.net.system->getProcesses())
        p->computeClockBounds(*search.net.system, none);
    search.head->set(pipeline::keys::EXTRAPOLATE_LU, &useLU);
}

} // namespace

namespace {

// A fingerprint of a state's discrete part, standing for the store's key
// hashes.
uint64_t fingerprint(const SymbolicState& state)
{
    uint64_t h = 1469598103934665603ull;
    for (const Location* l : state.locations)
        h = (h ^ reinterpret_cast<uintptr_t>(l)) * 1099511628211ull;
    for (int32_t v : state.integers)
        h = (h ^ static_cast<uint32_t>(v)) * 1099511628211ull;
    return h;
}

// Counts the successors that arrive with key hashes, and those whose hashes
// are not the fingerprint of the discrete part they arrive with.
class KeyList : public ExactList {
public:
    bool put(Successor* s) override
    {
        if (s->keyKnown) {
            ++handed;
            wrong += s->keyHashes != fingerprint(*s->state) ? 1 : 0;
        }
        ++items;
        return ExactList::put(s);
    }
    static inline uint64_t items = 0, handed = 0, wrong = 0;
};

} // namespace

// The prefetch's hashes travel with a successor to the list only where the
// stages between the delay and the list leave its discrete part alone: with
// the default stages (the delay joined with the LU extrapolation or not)
// every successor carries those of the part it arrives with; behind an
// unknown stage in the symmetry place, or without a prefetch, none does.
TEST(ReachabilityFilter, TheKeyHashesOfThePrefetchReachTheListOnlyPastStagesThatKeepTheDiscretePart)
{
    StatePrefetch hook{nullptr, [](void*, const SymbolicState& state) { return fingerprint(state); }};
    struct Case {
        const char* name;
        bool lu, unknownStage, prefetch, handed;
    };
    for (const Case& c :
         {Case{"plain", false, false, true, true}, Case{"joined with LU", true, false, true, true},
          Case{"unknown stage", false, true, true, false}, Case{"no prefetch", false, false, false, false}}) {
        SCOPED_TRACE(c.name);
        KeyList::items = KeyList::handed = KeyList::wrong = 0;
        Search search("fischer4.xml", 1, {never()},
                      [](ComponentRegistry*) -> pipeline::Connectable* { return new KeyList(); });
        if (c.unknownStage)
            search.registry.setFactory("symmetry-filter",
                                       [](ComponentRegistry*) -> pipeline::Connectable* { return new PassOn(); });
        if (c.lu || c.unknownStage)
            remakeWithLU(search, true, true);
        if (c.prefetch)
            search.head->set(pipeline::keys::PREFETCH, &hook);
        search.run();
        ASSERT_GT(KeyList::items, 100u);
        EXPECT_EQ(KeyList::handed, c.handed ? KeyList::items : 0u); // the initial state too: it is delayed
        EXPECT_EQ(KeyList::wrong, 0u);
    }
}

// The loop itself allocates nothing per state: a second search through the
// prepared head, with a list that does not allocate, allocates nothing.
TEST(ReachabilityFilter, TheSearchLoopAllocatesNothingOnceWarm)
{
    // The last one with delay and LU extrapolation joined in one step.
    struct Case {
        const char* file;
        bool withLU;
    };
    for (const Case& c : {Case{"internal.xml", false}, Case{"pairwise.xml", false}, Case{"clock_steps.xml", false},
                          Case{"fischer4.xml", true}}) {
        SCOPED_TRACE(c.file);
        Search search(c.file, 1, {never()},
                      [](ComponentRegistry*) -> pipeline::Connectable* { return new FlatList(); });
        if (c.withLU)
            remakeWithLU(search, true, true);
        search.run();
        search.anyList->reset();
        SymbolicState* initial = search.net.system->getInitialState();
        Successor p{initial, EdgeVector::empty(), nullptr};
        const uint64_t before = dbm_test::heap_allocations();
        search.head->put(&p);
        EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
        EXPECT_EQ(search.anyList->size(), 0u);
    }
}

namespace {

// The stored states of a search with a goal that never holds and the local
// LU extrapolation, the delay joined with it or not.
std::vector<std::pair<Key, dbm_test::Matrix>> storedWithLU(const char* file, bool joined, bool useLU)
{
    Search search(file, 1, {never()});
    remakeWithLU(search, joined, useLU);
    search.run();
    std::vector<std::pair<Key, dbm_test::Matrix>> out;
    for (SymbolicState* s : search.list->stored) {
        EXPECT_EQ(s->zone.size(), 1u);
        const uint32_t d = s->zone.dim();
        const dbm::packed_bound_t* m = s->zone.head()->zone.matrix();
        out.emplace_back(discreteKey(*s), dbm_test::Matrix(m, m + size_t{d} * d));
    }
    return out;
}

} // namespace

// Delay, invariants and extrapolation joined in one step store the very
// zones of the three stages one after the other, in the same order.
TEST(ReachabilityFilter, TheJoinedDelayAndExtrapolationStoreTheSameZones)
{
    for (const char* file : {"fischer3.xml", "fischer4.xml", "train_gate.xml", "three_locations.xml", "clock_steps.xml",
                             "extrapolation_loop.xml", "error_state.xml"}) {
        for (const bool useLU : {true, false}) {
            SCOPED_TRACE(std::string(file) + (useLU ? " LU" : " maximal constants"));
            const auto joined = storedWithLU(file, true, useLU);
            const auto apart = storedWithLU(file, false, useLU);
            EXPECT_GT(joined.size(), 1u);
            EXPECT_EQ(joined, apart);
        }
    }
}

namespace {

// A copy filter of another type: the transition filter leaves the copy to it.
class OwnCopy : public LazyCopyFilter {};

// The stored states of a search with a goal that never holds (with the
// local LU extrapolation), or the error
// it raised (class and text), with the copy done by the transition filter
// or by the copy stage.
std::pair<std::vector<std::pair<Key, dbm_test::Matrix>>, std::string> storedOrError(const char* file, bool fused)
{
    Search search(file, 1, {never()});
    if (!fused)
        search.registry.setFactory("copy-filter",
                                   [](ComponentRegistry*) -> pipeline::Connectable* { return new OwnCopy(); });
    remakeWithLU(search, true, true);
    std::string error;
    try {
        search.run();
    } catch (const std::exception& e) {
        error = std::string(typeid(e).name()) + ": " + e.what();
    }
    std::vector<std::pair<Key, dbm_test::Matrix>> out;
    for (SymbolicState* s : search.list->stored) {
        const uint32_t d = s->zone.dim();
        for (const dbm::shared_dbm_t& z : s->zone.zones())
            out.emplace_back(discreteKey(*s), dbm_test::Matrix(z.matrix(), z.matrix() + size_t{d} * d));
    }
    return {out, error};
}

} // namespace

// The transition filter doing the lazy copy itself stores the states the
// copy stage would have given it, in the same order, and raises the same
// errors, with broadcast and multi-way channels, urgency, committed
// locations, priorities and selects among the models.
TEST(ReachabilityFilter, TheCopyInTheTransitionFilterStoresTheSameStates)
{
    size_t errors = 0;
    for (const char* file : {"fischer3.xml", "fischer4.xml", "train_gate.xml", "broadcast.xml", "csp.xml",
                             "priorities.xml", "pairwise.xml", "internal.xml", "guards.xml", "values.xml",
                             "direct_forms.xml", "error_state.xml", "clock_steps.xml", "counter.xml"}) {
        SCOPED_TRACE(file);
        const auto fused = storedOrError(file, true);
        const auto apart = storedOrError(file, false);
        EXPECT_GT(fused.first.size() + fused.second.size(), 0u);
        EXPECT_EQ(fused.first, apart.first);
        EXPECT_EQ(fused.second, apart.second);
        errors += !fused.second.empty();
    }
    EXPECT_GT(errors, 0u); // the general forms raise some
}
