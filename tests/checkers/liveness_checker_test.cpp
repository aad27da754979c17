// The liveness checker, its stack and its detectors on small models, and the
// two drivers of the model checker end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <memory>
#include <string>

#include "base/exceptions.h"
#include "checker_harness.h"
#include "checkers/deadlock_detector.h"
#include "checkers/delay_filters.h"
#include "checkers/leads_to_checker.h"
#include "checkers/liveness_checker.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "engine/strategy_interface.h"
#include "storage/passed_list.h"
#include "system/expression.h"
#include "system/symbolic_eval_context.h"
#include "system/symbolic_state.h"
#include "system/system.h"

namespace {

using checkers_test::HookedChecker;
using checkers_test::Loaded;
namespace keys = pipeline::keys;

// ---- Verdicts through the model checker -------------------------------------------

struct Case {
    const char* model;
    const char* query;
    int32_t status;
    int cycle; // the trace's loop: -1 no trace, 0 the run stays, 1 a loop
};

// Verdicts worked out by hand from the automata, with the shape of the
// counterexample or witness: a loop (cycle > 0) or a run that stays (0).
TEST(LivenessDrivers, VerdictsAndTracesOfTheFixtures)
{
    const Case cases[] = {
        // x is reset on the loop, so x <= 10 holds for ever around it.
        {"reset_loop.xml", "E[] P.x <= 10", 2, 1},
        {"reset_loop.xml", "E[] P.x <= 2", 3, -1},
        // A loop of committed locations runs for ever without time passing.
        {"committed_loop.xml", "E[] true", 2, 1},
        {"committed_loop.xml", "E[] v != 2", 3, -1},
        {"committed_loop.xml", "A<> v == 2", 2, -1},
        // P may wait in Start for ever; Q may end stuck in a deadlock.
        {"waiting.xml", "A<> P.Done", 3, 0},
        {"waiting.xml", "A<> Q.Done", 3, 0},
        {"waiting.xml", "A<> Q.Done || Q.Stuck", 2, -1},
        {"waiting.xml", "E[] not Q.Done", 2, 0},
        // Leads-to: B always follows A in R; S can loop through A and C
        // for ever; R never enters Never.
        {"leads_to.xml", "R.A --> R.B", 2, -1},
        {"leads_to.xml", "S.A --> S.B", 3, 1},
        {"leads_to.xml", "R.Never --> R.B", 2, -1},
        {"leads_to.xml", "R.Idle --> R.B", 2, -1},
        {"leads_to.xml", "S.A --> S.C || S.B", 2, -1},
        // P(1) may stay in wait for ever while another process holds id.
        {"fischer3.xml", "P(1).req --> P(1).cs", 3, 0},
        // cs has no invariant: P(1) may stay there.
        {"fischer3.xml", "P(1).cs --> P(1).A", 3, 0},
        {"fischer3.xml", "P(1).cs --> P(1).A || P(1).cs", 2, -1},
        {"fischer3.xml", "A<> P(1).cs", 3, 0},
    };
    for (const Case& c : cases) {
        VerificationOptions o;
        o.traceKind = 1;
        Loaded m(c.model, o);
        auto j = m.job(c.query);
        ASSERT_TRUE(j);
        m.checker->run(j, m.testLines);
        const std::string label = std::string(c.model) + ": " + c.query + " " + m.lastError();
        EXPECT_EQ(j->status, c.status) << label;
        if (c.cycle < 0) {
            EXPECT_FALSE(j->createdTrace) << label;
        } else {
            ASSERT_TRUE(j->createdTrace) << label;
            EXPECT_EQ(j->createdTrace->size() > 0 ? 1 : 0, c.cycle) << label;
            EXPECT_TRUE(j->pathTrace) << label;
        }
    }
}

// ---- The stack, through a liveness checker the test drives -------------------------

// Counts what the liveness search records as finished.
int finishedCount = 0;

class CountingPassedList : public CSSPassedList {
public:
    void add(SymbolicState* state) override
    {
        ++finishedCount;
        CSSPassedList::add(state);
    }
};

pipeline::Connectable* countingPassedList(ComponentRegistry*) { return new CountingPassedList(); }

// Every witness the checker emits; stops the search at the first when
// stopping is set (as the model checker's sink does).
class WitnessSink : public pipeline::Sink<trace_t> {
public:
    bool put(trace_t* item) override
    {
        witnesses.push_back(*item);
        if (stopping && controller != nullptr)
            controller->set(keys::STOP, const_cast<char*>("Stopped by the test"));
        return true;
    }
    std::vector<trace_t> witnesses;
    pipeline::Connectable* controller = nullptr;
    bool stopping = true;
};

struct Observed {
    std::vector<trace_t> witnesses;
    uint64_t pushes = 0;
    uint64_t cycleTests = 0;
    bool pathEmpty = false;
    int finished = 0;
    int32_t root = -1;
};

// Runs the job's property 0 through a liveness checker made here, in the
// order the model checker's driver uses, and reports what it saw.
Observed runLiveness(const std::string& model, const std::string& query, bool stopping = true, bool stopOnStep = false)
{
    VerificationOptions o;
    o.traceKind = 1;
    Loaded m(model, o);
    Observed seen;
    m.checker->hook = [&](HookedChecker& c) {
        c.getComponents().setFactory("passed-list", countingPassedList);
        finishedCount = 0;
        std::unique_ptr<LivenessChecker> checker(newLivenessChecker(&c.getComponents()));
        WitnessSink sink;
        sink.controller = checker.get();
        sink.stopping = stopping;
        Successor initial;
        initial.state = c.getSystem()->getInitialState();
        initial.state->storeSlot = c.store()->add(nullptr, -1);
        seen.root = initial.state->storeSlot;
        c.configureSearch(*checker);
        checker->set(keys::STRATEGY, nullptr);
        checker->connect(&sink);
        checker->set(keys::JOB, &c.currentJob());
        std::shared_ptr<Expression> property = c.currentJob().getProperty(0);
        checker->set(keys::EXPRESSION, property.get());
        bool silent = true;
        if (stopOnStep) {
            // Progress is silenced: only the cycle test steps the job.
            checker->set(keys::SILENT, &silent);
            static_cast<checkers_test::QueryJob&>(c.currentJob()).onStep = [&checker](int64_t) {
                checker->set(keys::STOP, const_cast<char*>("Interrupted by the test"));
            };
        }
        checker->prepare();
        checker->put(&initial);
        seen.witnesses = sink.witnesses;
        seen.pushes = checker->path().pushes;
        seen.cycleTests = checker->path().cycleTests;
        seen.pathEmpty = checker->path().empty();
        seen.finished = finishedCount;
        checker->clear();
        return CheckResult{};
    };
    auto j = m.job(query);
    m.checker->run(j, m.testLines);
    EXPECT_NE(j->status, 6) << m.lastError();
    return seen;
}

TEST(DFSStack, ATwoStateLoopClosesBackToItsStart)
{
    const Observed seen = runLiveness("two_state_loop.xml", "E[] true");
    ASSERT_EQ(seen.witnesses.size(), 1u);
    // {the node of A, the new A}: the loop returns to A's discrete state
    // with a zone that covers the first.
    EXPECT_EQ(seen.witnesses[0].first, seen.root);
    EXPECT_NE(seen.witnesses[0].second, seen.witnesses[0].first);
    EXPECT_EQ(seen.cycleTests, 1u);
    EXPECT_EQ(seen.pushes, 2u);
    // The stop left both stacks empty and finished nothing.
    EXPECT_TRUE(seen.pathEmpty);
    EXPECT_EQ(seen.finished, 0);
}

TEST(DFSStack, ALoopBoundedByANeverResetClockFailsTheFixpoint)
{
    const Observed seen = runLiveness("bounded_loop.xml", "E[] true");
    // The second A meets the first: the fixpoint runs, fails, and the state
    // is pushed; the run then ends in A's deadlock.
    EXPECT_EQ(seen.cycleTests, 1u);
    EXPECT_EQ(seen.pushes, 4u);
    ASSERT_EQ(seen.witnesses.size(), 1u);
    EXPECT_EQ(seen.witnesses[0].first, seen.witnesses[0].second);
    EXPECT_NE(seen.witnesses[0].first, seen.root);
}

TEST(DFSStack, DisjointZonesOfOneDiscreteStateArePushedWithoutTheFixpoint)
{
    const Observed seen = runLiveness("disjoint_zones.xml", "E[] true");
    EXPECT_EQ(seen.cycleTests, 0u);
    EXPECT_GE(seen.pushes, 5u);
    ASSERT_EQ(seen.witnesses.size(), 1u);
    EXPECT_EQ(seen.witnesses[0].first, seen.witnesses[0].second);
}

TEST(DFSStack, ALongCycleTestLooksAtTheStopFlagBetweenItsRounds)
{
    const Observed done = runLiveness("long_loop.xml", "E[] true");
    ASSERT_EQ(done.witnesses.size(), 1u);
    EXPECT_EQ(done.witnesses[0].first, done.witnesses[0].second);
    EXPECT_GE(done.cycleTests, 1u);
    // Stopped from the job's step inside the cycle test: no witness, and
    // nothing left on the path or recorded.
    const Observed stopped = runLiveness("long_loop.xml", "E[] true", true, true);
    EXPECT_TRUE(stopped.witnesses.empty());
    EXPECT_EQ(stopped.cycleTests, 1u);
    EXPECT_TRUE(stopped.pathEmpty);
    EXPECT_EQ(stopped.finished, 0);
}

TEST(DFSStack, AFinishedSearchRecordsEveryStateItLeft)
{
    // Only A keeps the property; A can always leave and cannot wait for
    // ever: nothing is found and A is recorded as finished.
    const Observed seen = runLiveness("two_state_loop.xml", "E[] P.A");
    EXPECT_TRUE(seen.witnesses.empty());
    EXPECT_EQ(seen.pushes, 1u);
    EXPECT_EQ(seen.finished, 1);
    EXPECT_TRUE(seen.pathEmpty);
}

TEST(DFSStack, OneSuccessorCanSetOffBothDetectors)
{
    // Without a stop, a state with no transition and nothing bounding the
    // wait is reported by the deadlock and then the unboundedness detector;
    // with a bounded invariant only by the first.
    const Observed free = runLiveness("stuck_free.xml", "E[] true", false);
    ASSERT_EQ(free.witnesses.size(), 2u);
    EXPECT_EQ(free.witnesses[0], (trace_t{free.root, free.root}));
    EXPECT_EQ(free.witnesses[1], (trace_t{free.root, free.root}));
    const Observed bounded = runLiveness("stuck_bounded.xml", "E[] true", false);
    ASSERT_EQ(bounded.witnesses.size(), 1u);
    EXPECT_EQ(bounded.witnesses[0], (trace_t{bounded.root, bounded.root}));
    EXPECT_EQ(bounded.finished, 1);
}

// ---- Delay filters and detectors on single states -----------------------------------

// Keeps the last state it receives.
class StateSink : public pipeline::Sink<Successor> {
public:
    ~StateSink() override
    {
        if (state != nullptr)
            state->recycle();
    }
    bool put(Successor* item) override
    {
        if (state != nullptr)
            state->recycle();
        state = item->state;
        return true;
    }
    SymbolicState* state = nullptr;
};

class TraceSink : public pipeline::Sink<trace_t> {
public:
    bool put(trace_t* item) override
    {
        witnesses.push_back(*item);
        return true;
    }
    std::vector<trace_t> witnesses;
};

// Whether expression holds somewhere in a copy of state.
bool somewhere(const SymbolicState& state, Expression& expression)
{
    SymbolicState* copy = state.clone();
    SymbolicEvalContext context(*copy);
    const bool r = expression.evaluate(context) != 0 && !copy->zone.isEmpty();
    copy->recycle();
    return r;
}

class StrategyDouble : public StrategyInterface {
public:
    bool is_zone_stable() const override { return stable; }
    // Refusing empties the zone, as a zone strategy narrows it to nothing.
    bool strat_allows(SymbolicState& state, EdgeVector) override
    {
        if (!allowWaiting)
            state.zone.makeEmpty();
        return allowWaiting;
    }
    void constrain_delay(SymbolicState& state) override
    {
        ++delays;
        if (allowWaiting)
            state.delay();
    }
    bool stable = true;
    bool allowWaiting = false;
    int delays = 0;
};

// The compiled expressions of the query texts (property 0 of each).
struct Expressions {
    explicit Expressions(Loaded& m) : m(m) {}
    std::shared_ptr<Expression> operator()(const std::string& query)
    {
        auto j = m.job(query);
        m.checker->prepareJob(j);
        jobs.push_back(j);
        return j->getProperty(0);
    }
    Loaded& m;
    std::vector<std::shared_ptr<AbstractJob>> jobs;
};

TEST(DelayFilters, RestrictedCutsOffWhatOnlyLeavingThePropertyReaches)
{
    Loaded m("reset_loop.xml");
    Expressions compile(m);
    std::shared_ptr<Expression> phi = compile("E[] P.x < 2 || P.x > 5");
    ASSERT_FALSE(phi->isConvex());
    std::shared_ptr<Expression> upToOne = compile("E<> P.x <= 1");
    std::shared_ptr<Expression> between = compile("E<> P.x > 1 && P.x < 2");
    std::shared_ptr<Expression> atTwo = compile("E<> P.x >= 2 && P.x <= 5");
    std::shared_ptr<Expression> above = compile("E<> P.x > 5");

    for (bool restricted : {true, false}) {
        std::unique_ptr<ConvexDelayFilter> filter(restricted ? new RestrictedDelayFilter() : new ConvexDelayFilter());
        StateSink sink;
        filter->connect(&sink);
        filter->set(keys::EXPRESSION, phi.get());
        Successor s;
        s.state = m.checker->getSystem()->getInitialState();
        s.state->zone.delay();
        {
            SymbolicEvalContext context(*s.state);
            upToOne->evaluate(context);
        }
        ASSERT_TRUE(filter->put(&s));
        ASSERT_NE(sink.state, nullptr);
        EXPECT_TRUE(somewhere(*sink.state, *between)) << restricted;
        EXPECT_FALSE(somewhere(*sink.state, *atTwo)) << restricted;
        // Above 5 only through valuations that left phi.
        EXPECT_EQ(somewhere(*sink.state, *above), !restricted);
    }
}

TEST(DelayFilters, RefuseAStateOutsideThePropertyAndDelayOnlyWhereTimeMayPass)
{
    for (const char* model : {"urgent_start.xml", "committed_start.xml", "reset_loop.xml"}) {
        Loaded m(model);
        Expressions compile(m);
        std::shared_ptr<Expression> truth = compile("E[] true");
        std::shared_ptr<Expression> moved = compile("E<> P.x > 0");
        std::shared_ptr<Expression> never = compile("E[] P.x > 3 && P.x < 2");
        const bool delays = std::string(model) == "reset_loop.xml";
        for (bool restricted : {true, false}) {
            std::unique_ptr<ConvexDelayFilter> filter(restricted ? new RestrictedDelayFilter()
                                                                 : new ConvexDelayFilter());
            StateSink sink;
            filter->connect(&sink);
            filter->set(keys::EXPRESSION, truth.get());
            Successor s;
            s.state = m.checker->getSystem()->getInitialState();
            ASSERT_TRUE(filter->put(&s));
            ASSERT_NE(sink.state, nullptr);
            EXPECT_EQ(somewhere(*sink.state, *moved), delays) << model << " " << restricted;

            UnboundednessDetector unbounded;
            TraceSink witnesses;
            unbounded.connect(&witnesses);
            Successor kept{sink.state, EdgeVector::empty(), nullptr};
            unbounded.put(&kept);
            EXPECT_EQ(witnesses.witnesses.size(), delays ? 1u : 0u) << model;

            filter->set(keys::EXPRESSION, never.get());
            Successor refused;
            refused.state = m.checker->getSystem()->getInitialState();
            EXPECT_FALSE(filter->put(&refused)) << model;
        }
    }
}

TEST(DelayFilters, AStrategyDecidesHowFarTimePasses)
{
    Loaded m("reset_loop.xml");
    Expressions compile(m);
    std::shared_ptr<Expression> truth = compile("E[] true");
    std::shared_ptr<Expression> nonConvex = compile("E[] P.x < 2 || P.x > 5");
    std::shared_ptr<Expression> moved = compile("E<> P.x > 0");
    for (Expression* phi : {truth.get(), nonConvex.get()})
        for (bool allow : {false, true}) {
            std::unique_ptr<ConvexDelayFilter> filter(phi->isConvex() ? new ConvexDelayFilter()
                                                                      : new RestrictedDelayFilter());
            StrategyDouble strategy;
            strategy.allowWaiting = allow;
            StateSink sink;
            filter->connect(&sink);
            filter->set(keys::EXPRESSION, phi);
            filter->set(keys::STRATEGY, &strategy);
            Successor s;
            s.state = m.checker->getSystem()->getInitialState();
            ASSERT_TRUE(filter->put(&s));
            EXPECT_EQ(strategy.delays, 1);
            EXPECT_EQ(somewhere(*sink.state, *moved), allow) << phi->isConvex();
        }
}

TEST(Detectors, DeadlockAndUnboundedWaiting)
{
    struct Row {
        const char* model;
        size_t deadlocks;
        size_t unbounded;
    };
    for (const Row& row : {Row{"stuck_bounded.xml", 1, 0}, Row{"stuck_free.xml", 1, 1}, Row{"reset_loop.xml", 0, 1}}) {
        Loaded m(row.model);
        Expressions compile(m);
        std::shared_ptr<Expression> truth = compile("E[] true");
        m.checker->hook = [&](HookedChecker& c) {
            ConvexDelayFilter delay;
            StateSink sink;
            delay.connect(&sink);
            delay.set(keys::EXPRESSION, truth.get());
            Successor s;
            s.state = c.getSystem()->getInitialState();
            s.state->storeSlot = 7;
            delay.put(&s);

            DeadlockDetector deadlocks(&c.getComponents());
            deadlocks.set(keys::SYSTEM, c.getSystem());
            deadlocks.prepare();
            UnboundednessDetector unbounded;
            TraceSink found;
            deadlocks.connect(&found);
            Successor item{sink.state, EdgeVector::empty(), nullptr};
            EXPECT_TRUE(deadlocks.put(&item));
            EXPECT_EQ(found.witnesses.size(), row.deadlocks) << row.model;
            TraceSink waited;
            unbounded.connect(&waited);
            EXPECT_TRUE(unbounded.put(&item));
            EXPECT_EQ(waited.witnesses.size(), row.unbounded) << row.model;
            for (const trace_t& t : found.witnesses)
                EXPECT_EQ(t, (trace_t{7, 7}));
            for (const trace_t& t : waited.witnesses)
                EXPECT_EQ(t, (trace_t{7, 7}));

            // A strategy that forbids waiting stops the unbounded witness;
            // it is asked on a copy, so the item keeps its zone.
            StrategyDouble forbids;
            unbounded.set(keys::STRATEGY, &forbids);
            TraceSink none;
            unbounded.connect(&none);
            const dbm::fed_t before = item.state->zone;
            unbounded.put(&item);
            EXPECT_TRUE(none.witnesses.empty());
            EXPECT_TRUE(item.state->zone.sharesRecordWith(before)) << row.model;
            EXPECT_FALSE(item.state->zone.isEmpty()) << row.model;
            deadlocks.clear();
            return CheckResult{};
        };
        auto j = m.job("E<> true");
        m.checker->run(j, m.testLines);
    }
}

TEST(Detectors, AZoneUnstableStrategyIsRefused)
{
    Loaded m("reset_loop.xml");
    m.checker->hook = [&](HookedChecker& c) {
        StrategyDouble unstable;
        unstable.stable = false;
        std::vector<std::unique_ptr<pipeline::Connectable>> stages;
        stages.emplace_back(new ConvexDelayFilter());
        stages.emplace_back(new RestrictedDelayFilter());
        stages.emplace_back(new UnboundednessDetector());
        stages.emplace_back(new DeadlockDetector(&c.getComponents()));
        stages.emplace_back(newLivenessChecker(&c.getComponents()));
        for (auto& stage : stages) {
            try {
                stage->set(keys::STRATEGY, &unstable);
                ADD_FAILURE() << "accepted";
            } catch (const UnstableZoneStrategyUnsupported& e) {
                EXPECT_STREQ(e.what(), "$Modelchecking_zone_unstable_strategy_unsupported");
            }
        }
        StrategyDouble stable;
        for (auto& stage : stages)
            stage->set(keys::STRATEGY, &stable);
        return CheckResult{};
    };
    auto j = m.job("E<> true");
    m.checker->run(j, m.testLines);
}

// ---- Interruption ------------------------------------------------------------------

// Fischer's protocol with n processes, k = 2.
std::string fischerText(int n, bool csInvariant = false)
{
    std::ostringstream os;
    os << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nta><declaration>const int N = " << n
       << "; const int k = 2; typedef int[1,N] id_t; int[0,N] id = 0;</declaration>\n"
       << "<template><name>P</name><parameter>const id_t pid</parameter><declaration>clock x;</declaration>\n"
       << "<location id=\"a\"><name>A</name></location>\n"
       << "<location id=\"req\"><name>req</name><label kind=\"invariant\">x &lt;= k</label></location>\n"
       << "<location id=\"wait\"><name>wait</name></location>\n"
       << "<location id=\"cs\"><name>cs</name>" << (csInvariant ? "<label kind=\"invariant\">x &lt;= 4</label>" : "")
       << "</location>\n"
       << "<init ref=\"a\"/>\n"
       << "<transition><source ref=\"a\"/><target ref=\"req\"/><label kind=\"guard\">id == 0</label>"
          "<label kind=\"assignment\">x = 0</label></transition>\n"
       << "<transition><source ref=\"req\"/><target ref=\"wait\"/><label kind=\"guard\">x &lt;= k</label>"
          "<label kind=\"assignment\">x = 0, id = pid</label></transition>\n"
       << "<transition><source ref=\"wait\"/><target ref=\"req\"/><label kind=\"guard\">id == 0</label>"
          "<label kind=\"assignment\">x = 0</label></transition>\n"
       << "<transition><source ref=\"wait\"/><target ref=\"cs\"/><label kind=\"guard\">id == pid &amp;&amp; x "
          "&gt; k</label><label kind=\"assignment\">x = 0</label></transition>\n"
       << "<transition><source ref=\"cs\"/><target ref=\"a\"/><label kind=\"assignment\">id = 0</label>"
          "</transition>\n"
       << "</template><system>system P;</system></nta>\n";
    return os.str();
}

TEST(LivenessDrivers, PropertiesThatHoldOnFischer)
{
    Loaded m(fischerText(3, true), {}, true);
    // Every process leaves the request location; no run keeps P(1).x at 0;
    // with the invariant on cs every process leaves it.
    EXPECT_EQ(m.status("P(1).req --> P(1).wait"), 2) << m.lastError();
    EXPECT_EQ(m.status("A<> P(1).x > 0"), 2) << m.lastError();
    EXPECT_EQ(m.status("P(1).cs --> P(1).A"), 2) << m.lastError();
    EXPECT_EQ(m.status("P(1).req --> P(1).cs"), 3) << m.lastError();
}

TEST(LivenessDrivers, UnderLowerUpperExtrapolationALeadsToWitnessIsOnlyAMaybe)
{
    // Lower/upper bounds add valuations whose runs need not be runs of the
    // model: a witness found under them gives "maybe unsatisfied" (5),
    // never "unsatisfied". On Fischer they make one up for
    // P(1).cs --> P(1).A, which holds; P(1).req --> P(1).cs fails, and the
    // added valuations cannot hide its witness.
    VerificationOptions lu;
    lu.extrapolation = 4;
    Loaded m(fischerText(3, true), lu, true);
    const int32_t holds = m.status("P(1).cs --> P(1).A");
    EXPECT_TRUE(holds == 2 || holds == 5) << holds << " " << m.lastError();
    EXPECT_EQ(m.status("P(1).req --> P(1).cs"), 5) << m.lastError();
}

TEST(LivenessDrivers, AnInterruptEndsALongCheckWithoutAVerdict)
{
    using Clock = std::chrono::steady_clock;
    // The progress stage, which steps the job, runs only when progress is
    // not silenced.
    VerificationOptions o;
    o.silenceProgress = false;
    for (const char* query : {"A<> P(1).x > 0", "P(1).req --> P(1).wait"}) {
        Loaded m(fischerText(9, true), o, true);
        auto j = m.job(query);
        ASSERT_TRUE(j);
        ModelChecker* c = m.checker.get();
        Clock::time_point asked;
        j->onStep = [c, &asked](int64_t n) {
            if (n == 3000) {
                asked = Clock::now();
                c->setStopFlag("Interrupted by the user");
            }
        };
        EXPECT_THROW(m.checker->run(j, m.testLines), InterruptedException) << query;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
        ASSERT_GE(j->steps, 3000) << query << ": ended before the interrupt";
        EXPECT_LT(ms, 100) << query;
        EXPECT_EQ(j->status, 1) << query;
        EXPECT_EQ(m.checker->resultText, "");
        EXPECT_TRUE(m.document.errors.empty());
        // The model stays usable: the next queries are answered.
        EXPECT_EQ(m.status("E<> P(1).cs"), 2);
        EXPECT_EQ(m.status("E[] P(1).A"), 2);
    }
}

} // namespace
