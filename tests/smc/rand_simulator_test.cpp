// RandSimulator: the growth of its depth bound, the time budget on an
// injected clock, the feedback and the witness trace it hands the job.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "concrete/concrete_trace.h"
#include "concrete/trace_generator.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "smc/rand_simulator.h"
#include "storage/list_tables.h"
#include "smc_fixture.h"
#include "system/concrete_eval_context.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/expression.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

namespace {

using smc::RandSimulator;
namespace keys = pipeline::keys;

TEST(RandSimulator, TheDepthBoundDoublesAfterEveryElevenWalksUpToTheMaximum)
{
    EXPECT_EQ(RandSimulator::initialDepth(10), 1u);
    EXPECT_EQ(RandSimulator::initialDepth(15), 1u);
    EXPECT_EQ(RandSimulator::initialDepth(16), 16u);
    EXPECT_EQ(RandSimulator::initialDepth(100), 16u);
    uint32_t d = RandSimulator::initialDepth(10);
    std::vector<uint32_t> seen;
    for (uint64_t runs = 1; runs <= 60; ++runs) {
        const uint32_t before = d;
        d = RandSimulator::nextDepth(d, 10, runs, false, 0);
        if (d != before)
            seen.push_back(d);
        if (runs % 11 != 0) {
            EXPECT_EQ(d, before) << runs;
        }
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4, 8, 10}));
    // Once a trace is kept only the fastest trace keeps deepening.
    EXPECT_EQ(RandSimulator::nextDepth(2, 10, 11, true, 0), 2u);
    EXPECT_EQ(RandSimulator::nextDepth(2, 10, 11, true, 1), 4u);
}

struct Search {
    smc_test::SmcChecker m;
    std::shared_ptr<smc_test::StepJob> job;
    VerificationOptions options;
    std::string feedback;
    SimpleStop sink;
    RandSimulator checker;
    uint8_t traceOption = 1;
    uint8_t optimality = 0;
    bool liveness = false;
    bool silent = true;
    double now = 0;

    Search(const char* model, const char* query, int32_t timeout, uint32_t depth) : m(model)
    {
        job = m.job(query);
        m.checker->prepareJob(job);
        options.randomTimeout = timeout;
        options.randomDepth = depth;
        base::RandomGenerator::setSeedCounter(5);
        checker.setClock([this] { return now += 1; });
        checker.connect(&sink);
        checker.set(keys::SYSTEM, m.checker->getSystem());
        checker.set(keys::SILENT, &silent);
        checker.set(keys::JOB, job.get());
        checker.set(keys::EXPRESSION, job->getProperty(0).get());
        checker.set(keys::FEEDBACK, &feedback);
        checker.set(keys::OPTIONTRACE, &traceOption);
        checker.set(keys::OPTIMALITY, &optimality);
        checker.set(keys::RANDOPTIONS, &options);
        checker.set(keys::LIVENESS, &liveness);
        checker.prepare();
    }
    bool run()
    {
        auto initial = makeInitialConcreteState(*m.checker->getSystem());
        return checker.put(initial.get());
    }
};

TEST(RandSimulator, ABudgetOfNoSecondsStillWalksOnce)
{
    Search s("counter.xml", "E<> i > 1000", 0, 10);
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.checker.getRuns(), 1u);
    EXPECT_FALSE(s.sink.value);
    EXPECT_EQ(s.feedback, "Timeout reached before any results were produced");
    EXPECT_FALSE(s.job->concreteTrace);
}

TEST(RandSimulator, TheBudgetIsWholeSecondsOnTheInjectedClock)
{
    // The clock advances a second per reading: the start, then one per walk.
    Search s("counter.xml", "E<> i > 1000", 3, 10);
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.checker.getRuns(), 3u);
}

TEST(RandSimulator, AWitnessEndsTheSearchWithItsReportAndTrace)
{
    // Depth 1 until 11 walks failed, then 2, then 4: the 23rd walk, back at
    // the first row of the schedule, reaches l3 in three steps.
    Search s("chain.xml", "E<> P.l3", 1000, 8);
    EXPECT_TRUE(s.run());
    EXPECT_TRUE(s.sink.value);
    EXPECT_EQ(s.checker.getRuns(), 23u);
    EXPECT_EQ(s.feedback, "Found with probability distribution: LB/UB: 40/60 and curr. depth/max depth: 3/4");
    ASSERT_TRUE(s.job->concreteTrace);
    EXPECT_EQ(s.job->concreteTrace->length(), 3u);
}

TEST(RandSimulator, AFailedEntryEndsItsWalkOnlyAndTheSearchGoesOn)
{
    // Walks that try B past x = 2 fail there; later walks still start
    // clean, spend the budget and find C.
    Search s("../server/failed_entry.xml", "E<> P.C", 100000, 64);
    EXPECT_TRUE(s.run());
    EXPECT_GT(s.checker.getRuns(), 1u);
    EXPECT_EQ(s.feedback.rfind("Found with probability distribution: LB/UB: ", 0), 0u) << s.feedback;
    ASSERT_TRUE(s.job->concreteTrace);
    EXPECT_EQ(s.job->concreteTrace->lastState().getLocation(0)->getName(), "C");
}

TEST(RandSimulator, WithoutAFeedbackStringNothingIsWritten)
{
    Search s("counter.xml", "E<> i > 1000", 0, 10);
    s.checker.set(keys::FEEDBACK, nullptr);
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.feedback, "");
}

} // namespace

namespace {

const std::vector<std::shared_ptr<Edge>>& outgoingEdges(System& system, const Location& l)
{
    return system.getProcess(l.getProcessIndex())->getOutgoing()[static_cast<size_t>(l.getNumber())];
}

// The transition is one the model allows in s: an edge without
// synchronisation alone, a binary send with one receiver of its channel, a
// broadcast with every process that can receive it (and no process twice);
// in a committed state it leaves a committed location.
void expectWholeTransition(System& system, ConcreteState& s, const Edge* const* edges)
{
    ConcreteEvalContext ctx(s);
    std::vector<size_t> moved;
    bool leavesCommitted = false;
    for (const Edge* const* e = edges; *e != nullptr; ++e) {
        moved.push_back(static_cast<size_t>((*e)->getProcess()->getIndex()));
        leavesCommitted = leavesCommitted || (*e)->getSource()->isCommitted();
    }
    std::vector<size_t> distinct = moved;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::adjacent_find(distinct.begin(), distinct.end()), distinct.end()) << "a process moves twice";
    if (s.isCommitted()) {
        EXPECT_TRUE(leavesCommitted);
    }
    const Edge& sender = *edges[0];
    const IntervalSet& sv = sender.getSyncValues();
    if (sv.empty()) {
        EXPECT_EQ(moved.size(), 1u);
        return;
    }
    const int32_t v = sender.getSync()->evaluate(ctx);
    if (!system.getChannel(sv[sv.size() - 1].high).broadcast) {
        ASSERT_EQ(moved.size(), 2u);
        EXPECT_EQ(edges[1]->getSync()->evaluate(ctx), -v);
        return;
    }
    std::vector<size_t> able;
    for (size_t p = 0; p < s.locations.size(); ++p) {
        const Location* l = s.getLocation(p);
        if (p == moved[0] || l == nullptr)
            continue;
        for (const auto& r : outgoingEdges(system, *l)) {
            if (!r->getSyncValues().empty() && r->getSync()->evaluate(ctx) == -v && r->satisfiesIntegerGuard(ctx) &&
                r->satisfiesClockGuard(ctx)) {
                able.push_back(p);
                break;
            }
        }
    }
    std::vector<size_t> receivers(distinct.begin(), distinct.end());
    receivers.erase(std::find(receivers.begin(), receivers.end(), moved[0]));
    EXPECT_EQ(receivers, able) << "broadcast receivers";
}

// Replays a random witness with the checked steps of the trace generator:
// from the initial state, every delay within the invariants (none while an
// urgent edge is enabled), every transition enabled after it and whole,
// every state the recorded one; the goal holds at the end.
void replayWitness(System& system, const ConcreteTrace& trace, Expression& goal)
{
    VerificationOptions options;
    TraceGenerator generator(system, options);
    ConcreteState s(trace.getStart());
    EXPECT_TRUE(s == *makeInitialConcreteState(system)) << "the start";
    size_t k = 0;
    for (const ConcreteTrace::Step& step : trace.getSteps()) {
        SCOPED_TRACE("step " + std::to_string(k++));
        double bound = 0;
        ASSERT_NO_THROW(bound = generator.invariantDelayBound(s));
        EXPECT_LE(step.delay, bound + 1e-9);
        if (s.hasEnabledUrgentEdge()) {
            EXPECT_EQ(step.delay, 0);
        }
        generator.delayBy(s, step.delay);
        const Edge* const* edges = step.edges.data();
        if (edges != nullptr && edges[0] != nullptr) {
            expectWholeTransition(system, s, edges);
            ASSERT_NO_THROW(generator.takeChosenTransition(s, edges));
        }
        EXPECT_EQ(s.locations, step.state.locations);
        EXPECT_EQ(s.integers, step.state.integers);
        const auto replayed = s.getClocks();
        const auto recorded = step.state.getClocks();
        ASSERT_EQ(replayed.size(), recorded.size());
        for (size_t c = 0; c < replayed.size(); ++c)
            EXPECT_NEAR(replayed[c], recorded[c], 1e-6) << "clock " << c;
        s.assign(step.state);
    }
    ConcreteEvalContext ctx(s);
    EXPECT_NE(goal.evaluate(ctx), 0) << "the goal at the end";
}

// Oracle: a random witness is only ever found where the symbolic search
// reaches the goal too, and it replays step by step.
TEST(RandSimulator, EveryRandomWitnessIsConfirmedByTheSymbolicSearchAndReplays)
{
    const struct {
        const char* model;
        const char* query;
    } cases[] = {
        {"fischer2_weak.xml", "E<> P1.cs && P2.cs"},
        {"fischer2.xml", "E<> P1.cs && P2.cs"},
        {"fischer2.xml", "E<> P2.cs"},
        {"fischer3.xml", "E<> P1.cs && P3.cs"},
        {"fischer3.xml", "E<> P3.cs && id == 3"},
        {"counter.xml", "E<> true"},
        {"error_state.xml", "E<> P.Err"},
        {"error_state.xml", "E<> P.Err && y > 9"},
        {"clock_steps.xml", "E<> P.D"},
        {"clock_steps.xml", "E<> P.C && x < 1"},
        {"train_gate.xml", "E<> T1.Cross && T2.Cross"},
        {"train_gate.xml", "E<> crossings == 2"},
        {"pairwise.xml", "E<> n == 3 && R.F"},
        {"pairwise.xml", "E<> Q.D && R.F"},
        {"broadcast.xml", "E<> k == 2 && Q.D && R.F"},
        {"broadcast.xml", "E<> P.A && k == 1"},
        {"internal.xml", "E<> i == 3 && Q.D"},
        {"priorities.xml", "E<> Lo.D && Hi.A"},
        {"priorities.xml", "E<> S.SA && x >= 3"},
        {"../smc/blocked_priority.xml", "E<> Lo.D"},
        {"../smc/blocked_priority.xml", "E<> Hi.A && x > 6"},
        {"../smc/urgent_sync.xml", "E<> R.F && P.A"},
        {"../smc/urgent_sync.xml", "E<> R.F && Q.D"},
        {"../checkers/stopwatch.xml", "E<> P.B"},
        {"../checkers/stopwatch.xml", "E<> P.A && y >= 5 && x == 0"},
        {"../smc/closed_guards.xml", "E<> P.l2"},
        {"../smc/closed_guards.xml", "E<> Q.m2"},
        {"../smc/closed_guards.xml", "E<> Q.m3"},
        {"../smc/closed_guards.xml", "E<> P.l1 && Q.m1"},
    };
    int witnesses[5] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        const std::string model = std::string("../engine/") + c.model;
        smc_test::SmcChecker symbolic(model);
        symbolic.checker->setStorageFactories(storage::storageFactories());
        // As the server runs it: the query's clock bounds join the model's.
        auto j = symbolic.job(c.query);
        ASSERT_TRUE(j);
        std::ostringstream out;
        symbolic.checker->run(j, out);
        for (int32_t heuristic = 0; heuristic <= 4; ++heuristic) {
            SCOPED_TRACE("heuristic " + std::to_string(heuristic));
            Search s(model.c_str(), c.query, 20, 64);
            s.options.randomHeuristic = heuristic;
            if (!s.run())
                continue;
            ++witnesses[heuristic];
            // Holds, or (with stop-watches) may hold.
            EXPECT_TRUE(j->status == 2 || j->status == 4) << j->status << symbolic.lastError();
            ASSERT_TRUE(s.job->concreteTrace);
            replayWitness(*s.m.checker->getSystem(), *s.job->concreteTrace, *s.job->getProperty(0));
        }
    }
    for (const int found : witnesses)
        EXPECT_GE(found, 8);
}

TEST(RandSimulator, InRandomizedModeAWitnessRefutesAnInvariantAndProvesAReachability)
{
    // Status 2 holds, 3 does not hold, 4 maybe holds, 5 maybe does not.
    VerificationOptions options;
    options.exploration = 1;
    options.randomDepth = 64;
    const struct {
        const char* model;
        const char* query;
        int32_t budget;
        int32_t status;
        const char* text; // the start of the result text
    } cases[] = {
        {"fischer2_weak.xml", "A[] !(P1.cs && P2.cs)", 60, 3, "Found with probability distribution: LB/UB: "},
        {"fischer2_weak.xml", "E<> P1.cs && P2.cs", 60, 2, "Found with probability distribution: LB/UB: "},
        // No witness exists; a budget of 0 allows one walk.
        {"fischer2.xml", "A[] !(P1.cs && P2.cs)", 0, 4, "Timeout reached before any results were produced"},
        {"fischer2.xml", "E<> P1.cs && P2.cs", 0, 5, "Timeout reached before any results were produced"},
    };
    for (const auto& c : cases) {
        options.randomTimeout = c.budget;
        smc_test::SmcChecker m(std::string("../engine/") + c.model, options);
        auto j = m.job(c.query);
        ASSERT_TRUE(j);
        base::RandomGenerator::setSeedCounter(3);
        std::ostringstream out;
        m.checker->run(j, out);
        EXPECT_EQ(j->status, c.status) << c.model << ": " << c.query << ": " << m.lastError();
        EXPECT_EQ(m.checker->resultText.rfind(c.text, 0), 0u) << m.checker->resultText;
    }
}

TEST(RandSimulator, AWitnessFromATokenIsTracedFromTheInitialState)
{
    // Tokens come after 100 steps of a walk; a walk from one that reaches
    // i == 300 is traced from i == 0, the steps to the token included.
    Search s("counter.xml", "E<> i == 300", 100000, 4000);
    s.options.randomHeuristic = 3;
    ASSERT_TRUE(s.run());
    ASSERT_TRUE(s.job->concreteTrace);
    EXPECT_EQ(s.job->concreteTrace->length(), 300u);
    replayWitness(*s.m.checker->getSystem(), *s.job->concreteTrace, *s.job->getProperty(0));
}

} // namespace
