// The small stages of the symbolic searches: query, copy, canonize,
// successor-to-state, expansion and progress filters.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "dbm/fed_oracle.h"
#include "engine/component_registry.h"
#include "engine/copy_filters.h"
#include "engine/delay_filter.h"
#include "engine/expansion_filter.h"
#include "engine/job_progress_filter.h"
#include "engine/passed_waiting_list.h"
#include "engine/pipeline/keys.h"
#include "engine/query_filter.h"
#include "engine/successor_filter.h"
#include "engine/transition_filter.h"
#include "compiled_network.h"
#include "search_doubles.h"
#include "system/evaluation_context.h"
#include "system/expression.h"
#include "system/program_expression.h"
#include "system/trivial_expressions.h"

using Sink = engine_test::SuccessorSink;
namespace keys = pipeline::keys;

namespace {

// tests/models/engine/three_locations.xml: one process P with locations L0
// (initial), L1, L2 and the edges e0: L0 -> L1, e1: L1 -> L2, e2: L0 -> L2,
// no clocks besides the two built-in ones.
struct ChainModel {
    engine_test::Network n = engine_test::compiledNetwork("three_locations.xml");

    System& system() { return *n.system; }
    Location* at(size_t number) const { return n.processes[0]->getLocations()[number]; }
    SymbolicState* state(size_t location = 0)
    {
        SymbolicState* s = n.system->getInitialState();
        s->setLocation(0, at(location));
        return s;
    }
    EdgeVector t(size_t k) const { return engine_test::transition({n.edges[0][k].get()}); }
};

} // namespace

TEST(LazyCopyFilter, HoldsEachTransitionBackSoTheLastTakesTheReceivedState)
{
    ChainModel model;
    LazyCopyFilter copy;
    Sink sink;
    copy.connect(&sink);
    SymbolicState* s = model.state();
    auto g1 = std::make_shared<Constant>(1);
    auto g3 = std::make_shared<Constant>(3);
    Successor in[] = {
        {s, model.t(0), g1}, {s, model.t(1), nullptr}, {s, model.t(2), g3}, {s, EdgeVector::empty(), nullptr}};
    for (Successor& item : in)
        EXPECT_TRUE(copy.put(&item));

    ASSERT_EQ(sink.items.size(), 4u);
    EXPECT_EQ(sink.nulls, (std::vector<bool>{false, false, false, true}));
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(sink.items[k].transition.data(), model.t(k).data());
    EXPECT_NE(sink.items[0].state, s);
    EXPECT_NE(sink.items[1].state, s);
    EXPECT_NE(sink.items[0].state, sink.items[1].state);
    EXPECT_TRUE(sink.items[0].state->discreteEquals(*s));
    EXPECT_EQ(sink.items[2].state, s);
    // The extra data travels with its own transition.
    EXPECT_EQ(sink.items[0].guard, g1);
    EXPECT_EQ(sink.items[1].guard, nullptr);
    EXPECT_EQ(sink.items[2].guard, g3);
}

TEST(LazyCopyFilter, OneTransitionCopiesNothingAndNoTransitionPassesNothing)
{
    ChainModel model;
    LazyCopyFilter copy;
    Sink sink;
    copy.connect(&sink);
    SymbolicState* s = model.state();
    const size_t pooled = model.system().statePool.size();
    Successor one[] = {{s, model.t(0), nullptr}, {s, EdgeVector::empty(), nullptr}};
    for (Successor& item : one)
        copy.put(&item);
    EXPECT_EQ(model.system().statePool.size(), pooled); // no copy taken from the pool
    ASSERT_EQ(sink.items.size(), 2u);
    EXPECT_EQ(sink.items[0].state, s);
    EXPECT_TRUE(sink.nulls[1]);

    // A state without transitions goes back to the pool; not even a null follows.
    SymbolicState* lone = model.state();
    Successor end{lone, EdgeVector::empty(), nullptr};
    EXPECT_TRUE(copy.put(&end));
    EXPECT_EQ(sink.items.size(), 2u);
    EXPECT_EQ(model.system().allocateState(), lone);
    lone->recycle();

    // Null is passed on.
    EXPECT_TRUE(copy.put(nullptr));
    EXPECT_EQ(sink.nulls.size(), 3u);
    EXPECT_TRUE(sink.nulls[2]);
}

TEST(ReducingLazyCopyFilter, EndsABatchAfterEveryTransition)
{
    ChainModel model;
    ReducingLazyCopyFilter copy;
    Sink sink;
    copy.connect(&sink);
    SymbolicState* s = model.state();
    Successor in[] = {{s, model.t(0), std::make_shared<Constant>(1)},
                      {s, model.t(1), nullptr},
                      {s, model.t(2), nullptr},
                      {s, EdgeVector::empty(), nullptr}};
    for (Successor& item : in)
        EXPECT_TRUE(copy.put(&item));
    EXPECT_EQ(sink.nulls, (std::vector<bool>{true, false, true, false, true, false, true}));
    EXPECT_EQ(sink.items[1].transition.data(), model.t(0).data());
    EXPECT_EQ(sink.items[3].transition.data(), model.t(1).data());
    EXPECT_EQ(sink.items[5].transition.data(), model.t(2).data());
    EXPECT_NE(sink.items[1].state, s);
    EXPECT_EQ(sink.items[5].state, s);
    EXPECT_EQ(sink.items[1].guard, nullptr); // no extra data travels
}

TEST(QueryFilter, PassesOnlyStatesThatSatisfyTheQuery)
{
    ChainModel model;
    QueryFilter query;
    Sink sink;
    query.connect(&sink);

    auto no = std::make_shared<Constant>(0);
    query.set(keys::EXPRESSION, no.get());
    SymbolicState* s = model.state();
    Successor item{s, EdgeVector(), nullptr};
    EXPECT_FALSE(query.put(&item));
    EXPECT_TRUE(sink.items.empty());
    EXPECT_EQ(model.system().allocateState(), s); // recycled

    auto yes = std::make_shared<Constant>(1);
    query.set(keys::EXPRESSION, yes.get());
    Successor passed{s, EdgeVector(), nullptr};
    EXPECT_TRUE(query.put(&passed));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].state, s);

    Constant unshared(1);
    EXPECT_THROW(query.set(keys::EXPRESSION, &unshared), std::bad_weak_ptr);
}

namespace {

// Compiled code as the filter sees it: holds where the location of process
// 0 passes `holdsAt`, reads the given ids, counts its evaluations.
class LocationProbe : public ProgramExpression {
public:
    LocationProbe(std::function<bool(const Location*)> holdsAt, IntervalSet reads, IntervalSet writes) :
        ProgramExpression(std::move(reads), std::move(writes)), holdsAt(std::move(holdsAt))
    {
    }
    std::shared_ptr<Expression> negate() override { return nullptr; }
    int32_t evaluate(EvaluationContext& context) override
    {
        ++evaluations;
        return holdsAt(context.getLocation(0)) ? 1 : 0;
    }
    std::ostream& print(std::ostream& os) const override { return os; }

    std::function<bool(const Location*)> holdsAt;
    int evaluations = 0;
};

} // namespace

// Code that reads location tests alone is evaluated once per location
// vector (also under a negation); code that reads anything else, or
// writes, every time; a clear starts over.
TEST(QueryFilter, AnswersALocationQueryOncePerLocationVector)
{
    ChainModel model;
    QueryFilter query;
    Sink sink;
    query.connect(&sink);
    query.set(keys::SYSTEM, &model.system());
    const IntervalSet locations = model.system().getLocationVariableIds();
    ASSERT_FALSE(locations.empty());
    IntervalSet clocks = model.system().getClockIds();
    ASSERT_FALSE(clocks.empty());
    IntervalSet mixed = locations;
    mixed.join(clocks);
    struct Case {
        const char* name;
        IntervalSet reads, writes;
        bool negated, remembered;
    };
    const Case table[] = {
        {"locations", locations, {}, false, true},
        {"negated locations", locations, {}, true, true},
        {"locations and a clock", mixed, {}, false, false},
        {"a write", locations, clocks, false, false},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        const Location* target = model.at(1);
        auto probe =
            std::make_shared<LocationProbe>([target](const Location* l) { return l == target; }, c.reads, c.writes);
        std::shared_ptr<Expression> e = probe;
        if (c.negated)
            e = std::make_shared<NotExpression>(probe);
        query.set(keys::EXPRESSION, e.get());
        size_t passed = 0;
        for (int round = 0; round < 4; ++round)
            for (size_t l = 0; l < 3; ++l) {
                Successor item{model.state(l), EdgeVector(), nullptr};
                const bool holds = query.put(&item);
                EXPECT_EQ(holds, (l == 1) != c.negated) << "location " << l;
                passed += holds;
            }
        EXPECT_EQ(passed, c.negated ? 8u : 4u);
        EXPECT_EQ(probe->evaluations, c.remembered ? 3 : 12);
        query.clear();
        Successor again{model.state(0), EdgeVector(), nullptr};
        query.put(&again);
        EXPECT_EQ(probe->evaluations, c.remembered ? 4 : 13);
    }
}

// Thousands of location vectors: the table grows several times and keeps
// every answer, each vector evaluated once.
TEST(QueryFilter, KeepsEveryAnswerWhileTheTableGrows)
{
    ChainModel model;
    QueryFilter query;
    Sink sink;
    query.connect(&sink);
    query.set(keys::SYSTEM, &model.system());
    constexpr size_t vectors = 5000;
    std::vector<char> buffer(8 * vectors);
    // The filter never looks into a location, so the vectors may point into
    // a plain buffer; a location holds at every third slot of it.
    const char* base = buffer.data();
    auto probe = std::make_shared<LocationProbe>(
        [base](const Location* l) { return (reinterpret_cast<const char*>(l) - base) / 8 % 3 == 0; },
        model.system().getLocationVariableIds(), IntervalSet());
    query.set(keys::EXPRESSION, probe.get());
    for (int round = 0; round < 2; ++round) {
        size_t passed = 0;
        for (size_t v = 0; v < vectors; ++v) {
            SymbolicState* s = model.state();
            s->setLocation(0, reinterpret_cast<const Location*>(buffer.data() + 8 * v));
            Successor item{s, EdgeVector(), nullptr};
            const bool holds = query.put(&item);
            ASSERT_EQ(holds, v % 3 == 0) << "round " << round << " vector " << v;
            passed += holds;
        }
        EXPECT_EQ(passed, (vectors + 2) / 3);
        EXPECT_EQ(probe->evaluations, static_cast<int>(vectors)) << "round " << round;
    }
}

TEST(PassThroughFilters, CanonizeKeepsTheSuccessorAndTheStateFilterDropsTheTransition)
{
    ChainModel model;
    std::unique_ptr<pipeline::Connectable> made(canonizeZoneFilterNew(nullptr));
    auto* canonize = dynamic_cast<CanonizeZoneFilter*>(made.get());
    ASSERT_NE(canonize, nullptr);
    Sink sink;
    canonize->connect(&sink);
    Successor item{model.state(), model.t(0), nullptr};
    EXPECT_TRUE(canonize->put(&item));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].transition.data(), model.t(0).data());

    SuccessorToSymbolicStateFilter toState;
    engine_test::StateSink states;
    toState.connect(&states);
    Successor other{model.state(), model.t(1), nullptr};
    EXPECT_TRUE(toState.put(&other));
    ASSERT_EQ(states.states.size(), 1u);
    EXPECT_EQ(states.states[0], other.state);
}

namespace {

class TestJob : public AbstractJob {
public:
    using AbstractJob::AbstractJob;
    void restartProgress() override {}
    int64_t step() override
    {
        ++steps;
        stopRequested = true; // as a job that stops the search from its step
        return 1;
    }
    void fail(const std::string& message) override { throw std::logic_error(message); }

    int steps = 0;
    bool stopRequested = false;
};

} // namespace

TEST(JobProgressFilter, StepsTheJobAndPassesTheItemEvenWhenTheJobStops)
{
    ChainModel model;
    auto job = std::make_shared<TestJob>(VRIX::property_t());
    std::unique_ptr<pipeline::Connectable> made(jobProgressFilterNew(nullptr));
    auto* progress = dynamic_cast<JobProgressFilter<SymbolicState>*>(made.get());
    ASSERT_NE(progress, nullptr);
    engine_test::StateSink sink;
    progress->connect(&sink);
    progress->set(keys::JOB, job.get());
    SymbolicState* s = model.state();
    EXPECT_TRUE(progress->put(s));
    EXPECT_EQ(job->steps, 1);
    EXPECT_TRUE(job->stopRequested);
    EXPECT_EQ(sink.states, (std::vector<SymbolicState*>{s}));

    TestJob unshared{VRIX::property_t()};
    EXPECT_THROW(progress->set(keys::JOB, &unshared), std::bad_weak_ptr);

    JobProgressFilter<Successor> onSuccessors;
    Sink successors;
    onSuccessors.connect(&successors);
    onSuccessors.set(keys::JOB, job.get());
    Successor item{model.state(), EdgeVector(), nullptr};
    EXPECT_TRUE(onSuccessors.put(&item));
    EXPECT_EQ(job->steps, 2);
    EXPECT_EQ(successors.items.size(), 1u);
}

TEST(JobProgressFilter, AFailingStepGivesAHandedOverStateBack)
{
    // Whether the filter owns the states it is given decides who gives one
    // back when the job's step fails before the state goes on.
    for (const bool handedOver : {true, false}) {
        ChainModel model;
        struct FailingJob : TestJob {
            using TestJob::TestJob;
            int64_t step() override { throw std::runtime_error("step failed"); }
        };
        auto job = std::make_shared<FailingJob>(VRIX::property_t());
        JobProgressFilter<SymbolicState> progress;
        engine_test::StateSink sink;
        progress.connect(&sink);
        progress.set(keys::JOB, job.get());
        if (handedOver)
            progress.set(keys::HANDOVER, nullptr);
        SymbolicState* s = model.state();
        const size_t pooled = model.system().statePool.size();
        EXPECT_THROW(progress.put(s), std::runtime_error);
        EXPECT_TRUE(sink.states.empty());
        EXPECT_EQ(model.system().statePool.size(), pooled + (handedOver ? 1 : 0)) << handedOver;
        if (!handedOver)
            s->recycle();

        // The same for the state of a successor.
        JobProgressFilter<Successor> onSuccessors;
        Sink successors;
        onSuccessors.connect(&successors);
        onSuccessors.set(keys::JOB, job.get());
        if (handedOver)
            onSuccessors.set(keys::HANDOVER, nullptr);
        Successor item{model.state(), model.t(0), nullptr};
        const size_t before = model.system().statePool.size();
        EXPECT_THROW(onSuccessors.put(&item), std::runtime_error);
        EXPECT_TRUE(successors.items.empty());
        EXPECT_EQ(model.system().statePool.size(), before + (handedOver ? 1 : 0)) << handedOver;
        if (!handedOver)
            item.state->recycle();
    }
}

namespace {

// A passed/waiting list that stores every state it is given (no inclusion
// test) and lends them back in arrival order; records the keys it gets.
class ListDouble : public PassedWaitingList, private SymbolicStateReference {
public:
    ~ListDouble() override
    {
        for (SymbolicState* s : waiting)
            s->recycle();
    }

    bool put(Successor* s) override
    {
        waiting.push_back(s->state->copy()); // stored apart; the state itself goes on
        ++stored;
        return next == nullptr || next->put(s);
    }
    bool get(SymbolicStateReference** out) override
    {
        if (waiting.empty())
            return false;
        *out = this;
        return true;
    }
    uint64_t size() const override { return waiting.size(); }
    std::unique_ptr<pipeline::Source<SymbolicStateReference*>> enumerate() override { return nullptr; }
    void reset() override {}
    void set(const char* key, void*) override { keysSeen.push_back(key); }
    void prepare() override { ++prepared; }

    int32_t load(SymbolicState& out) override
    {
        out = *waiting.front();
        return 0;
    }
    void release(bool forget) override
    {
        releases.push_back(forget);
        waiting.front()->recycle();
        waiting.erase(waiting.begin());
    }

    std::vector<SymbolicState*> waiting;
    std::vector<const char*> keysSeen;
    std::vector<bool> releases;
    int stored = 0;
    int prepared = 0;
};

ListDouble* lastList = nullptr;

// A registry of the search stages, with the list double unless asked not to.
ComponentRegistry registry(bool withList)
{
    ComponentRegistry r;
    r.setFactory("transition-filter", transitionFilterNew);
    r.setFactory("copy-filter", lazyCopyFilterNew);
    r.setFactory("successor-filter", successorFilterNew);
    r.setFactory("delay-filter", [](ComponentRegistry*) -> pipeline::Connectable* { return delayFilterNew(); });
    if (withList)
        r.setFactory("passed-waiting-list",
                     [](ComponentRegistry*) -> pipeline::Connectable* { return lastList = new ListDouble(); });
    return r;
}

std::unique_ptr<ExpansionFilter> expansion(ComponentRegistry& r, ChainModel& model, uint8_t spaceOpt,
                                           pipeline::Sink<Successor>& sink)
{
    std::unique_ptr<pipeline::Connectable> made(expansionFilterNew(&r));
    std::unique_ptr<ExpansionFilter> f(dynamic_cast<ExpansionFilter*>(made.release()));
    f->set(keys::SYSTEM, &model.system());
    f->set(keys::SPACEOPT, &spaceOpt);
    f->connect(&sink);
    return f;
}

} // namespace

TEST(ExpansionFilter, WithoutReductionPassesTheStateAtOnce)
{
    ChainModel model;
    ComponentRegistry r = registry(true);
    Sink sink;
    auto f = expansion(r, model, 0, sink);
    f->prepare();
    SymbolicState* s = model.state();
    EXPECT_TRUE(f->put(s));
    ASSERT_EQ(sink.items.size(), 1u);
    EXPECT_EQ(sink.items[0].state, s);
    EXPECT_TRUE(sink.items[0].transition.isNull());
    EXPECT_EQ(lastList->stored, 0); // nothing explored
}

// The local search is prepared by the first put that explores after each
// prepare, once: a search that expands no stored state does not build it.
TEST(ExpansionFilter, TheLocalSearchIsPreparedWhenFirstUsed)
{
    ChainModel model;
    model.at(1)->setCommitted(true);
    ComponentRegistry r = registry(true);
    Sink sink;
    auto f = expansion(r, model, 1, sink);
    f->prepare();
    EXPECT_EQ(lastList->prepared, 0);
    EXPECT_TRUE(f->put(model.state()));
    EXPECT_EQ(lastList->prepared, 1);
    EXPECT_EQ(lastList->stored, 1); // L1, committed, went through the local search
    EXPECT_TRUE(f->put(model.state()));
    EXPECT_EQ(lastList->prepared, 1);
    f->prepare();
    EXPECT_EQ(lastList->prepared, 1);
    EXPECT_TRUE(f->put(model.state()));
    EXPECT_EQ(lastList->prepared, 2);
    EXPECT_EQ(lastList->stored, 3);
    // Without reduction nothing is explored, nor prepared.
    Sink plainSink;
    auto plain = expansion(r, model, 0, plainSink);
    plain->prepare();
    EXPECT_TRUE(plain->put(model.state()));
    EXPECT_EQ(lastList->prepared, 0);
    EXPECT_EQ(plainSink.items.size(), 1u);
}

TEST(ExpansionFilter, ReductionWithoutAListIsABug)
{
    ChainModel model;
    ComponentRegistry r = registry(false);
    Sink sink;
    auto f = expansion(r, model, 1, sink);
    EXPECT_THROW(f->prepare(), Bug);
    // Without reduction it runs without one.
    auto plain = expansion(r, model, 0, sink);
    EXPECT_NO_THROW(plain->prepare());
}

TEST(ExpansionFilter, KeysReachTheMembersExceptTelemetry)
{
    ChainModel model;
    ComponentRegistry r = registry(true);
    Sink sink;
    auto f = expansion(r, model, 0, sink);
    int dummy = 0;
    f->set(keys::TELEMETRY, &dummy);
    f->set(keys::TRACESTORE, &dummy);
    EXPECT_EQ(lastList->keysSeen, (std::vector<const char*>{keys::SYSTEM, keys::SPACEOPT, keys::TRACESTORE}));
    EXPECT_TRUE(f->isTracing());
    f->set(keys::TRACESTORE, nullptr);
    EXPECT_FALSE(f->isTracing());
}

TEST(ExpansionFilter, RebuildsTheStatesReductionLeftOut)
{
    // From L0: e0 to L1 and e2 to L2; from L1: e1 to L2. Rows: reduction,
    // L1 committed, L1 a loop entry, the locations that reach the output in
    // order (the handed state last).
    struct Case {
        uint8_t spaceOpt;
        bool committedL1, loopEntryL1;
        std::vector<int> reached;
    };
    const Case cases[] = {
        {1, true, false, {1, 0}}, // L2 has no committed location: dropped
        {2, true, false, {1, 2, 2, 0}}, // aggressive keeps it (from L1 and from L0)
        {1, true, true, {0}}, // entering a loop entry: dropped
        {3, true, true, {1, 0}}, // extreme: passes anyway
        {1, false, false, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "reduction " << int(c.spaceOpt) << " committed " << c.committedL1
                                        << " loop entry " << c.loopEntryL1);
        ChainModel model;
        model.at(1)->setCommitted(c.committedL1);
        model.at(1)->setLoopEntry(c.loopEntryL1);
        ComponentRegistry r = registry(true);
        Sink sink;
        auto f = expansion(r, model, c.spaceOpt, sink);
        f->prepare();
        SymbolicState* s = model.state();
        EXPECT_TRUE(f->put(s));
        std::vector<int> reached;
        for (const Successor& item : sink.items)
            reached.push_back(item.state->getLocation(0)->getNumber());
        EXPECT_EQ(reached, c.reached);
        EXPECT_EQ(sink.items.back().state, s);
        // Every state the local list took was lent back once and forgotten.
        EXPECT_EQ(lastList->releases, std::vector<bool>(static_cast<size_t>(lastList->stored), true));
    }
}
