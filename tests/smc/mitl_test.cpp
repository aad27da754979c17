// MITL probability queries through the model checker's driver, the MITL run
// monitor on real runs, and the quantifiers over dynamic processes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "base/exceptions.h"
#include "base/run_statistics.h"
#include "concrete/concrete_trace.h"
#include "concrete/simulation_run.h"
#include "engine/component_registry.h"
#include "smc/components.h"
#include "smc/frequency_data.h"
#include "smc/mitl_alterator.h"
#include "smc/mitl_monitor.h"
#include "smc/proba_mitl.h"
#include "smc/run_monitor.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/location.h"
#include "system/mitl_expressions.h"
#include "system/system.h"

using smc_test::SmcChecker;

namespace {

constexpr double largest = std::numeric_limits<double>::max();

VerificationOptions smcOptions(double epsilon, double alpha, uint8_t traceKind = 0)
{
    VerificationOptions o;
    o.epsilon = epsilon;
    o.alpha = alpha;
    o.traceKind = traceKind;
    return o;
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string text(const MitlPtr& formula)
{
    std::ostringstream os;
    formula->print(os);
    return os.str();
}

// The end time of the trace a check kept, read from its checker before the
// driver destroys it.
double keptEndTime = -1;

struct Reporting : smc::ProbaMitl {
    ~Reporting() override { ::keptEndTime = getKeptEndTime(); }
};

void installReporting(ComponentRegistry& registry)
{
    smc::installComponents(registry);
    registry.setFactory("proba-mitl", [](ComponentRegistry*) -> pipeline::Connectable* { return new Reporting; });
}

} // namespace

TEST(MitlProbability, IntervalsHoldTheClosedFormProbability)
{
    SmcChecker m("leave_once.xml", smcOptions(0.01, 0.001));
    const double p = 1 - std::exp(-1.0); // rate 0.5 by time 2: 0.632121
    for (const char* query : {"Pr (<>[0,2] P.B)", "Pr (P.A U[0,2] P.B)"}) {
        SCOPED_TRACE(query);
        auto job = m.check(query);
        ASSERT_EQ(job->status, 2) << m.lastError();
        const auto& e = job->interval;
        EXPECT_LE(e.low, p);
        EXPECT_GE(e.high, p);
        EXPECT_LE(std::max(e.high - e.estimate, e.estimate - e.low), 0.01);
        EXPECT_EQ(e.estimate, static_cast<double>(job->runsAccepted) / job->runsDone);
        const std::string runs =
            "(" + std::to_string(job->runsAccepted) + "/" + std::to_string(job->runsDone) + " runs) ";
        EXPECT_TRUE(startsWith(m.checker->resultText, runs + "Pr(MITL) in [")) << m.checker->resultText;
        EXPECT_EQ(m.checker->resultText.substr(m.checker->resultText.size() - 12), "(99.9% CI).\n");
        // The end times of the satisfying runs: B entered within 2.
        ASSERT_NE(job->histogram, nullptr);
        EXPECT_EQ(job->histogram->samples.size(), static_cast<size_t>(job->runsAccepted));
        EXPECT_EQ(job->histogram->label, "run duration in time");
        EXPECT_GT(job->histogram->min, 0);
        EXPECT_LE(job->histogram->max, 2);
    }
}

TEST(MitlProbability, AWideEpsilonMakesNoRun)
{
    SmcChecker m("leave_once.xml", smcOptions(0.5, 0.05));
    auto job = m.check("Pr (<>[0,2] P.B)");
    ASSERT_EQ(job->status, 2) << m.lastError();
    EXPECT_EQ(job->runsDone, 0);
    EXPECT_EQ(job->runsAccepted, 0);
    const auto& e = job->interval;
    EXPECT_EQ(e.low, 0);
    EXPECT_EQ(e.high, 1);
    EXPECT_EQ(e.estimate, 0.5);
    EXPECT_EQ(e.alpha, 1.0);
    EXPECT_TRUE(startsWith(m.checker->resultText, "(0/0 runs) ")) << m.checker->resultText;
    ASSERT_NE(job->histogram, nullptr);
    EXPECT_EQ(job->histogram->bucketCount, 0u);
}

TEST(MitlProbability, ANonPositiveEpsilonIsRefusedBeforeAnyRun)
{
    for (const double epsilon : {0.0, -0.25}) {
        SmcChecker m("leave_once.xml", smcOptions(epsilon, 0.05));
        auto job = m.check("Pr (<>[0,2] P.B)");
        EXPECT_EQ(job->status, 6);
        EXPECT_EQ(m.lastError(), epsilon == 0 ? "Invalid epsilon = 0" : "Invalid epsilon = -0.25");
        EXPECT_EQ(job->runsDone, 0);
    }
}

TEST(MitlProbability, AFormulaTrueAtTheStartDecidesEveryRunAtItsFirstDelay)
{
    SmcChecker m("leave_once.xml", smcOptions(0.05, 0.05));
    auto job = m.check("Pr (P.A)");
    ASSERT_EQ(job->status, 2) << m.lastError();
    EXPECT_EQ(job->runsAccepted, job->runsDone);
    EXPECT_EQ(job->interval.estimate, 1);
    EXPECT_EQ(job->interval.high, 1);
    EXPECT_LE(1 - job->interval.low, 0.05);
    // One run fewer would leave the lower end too far from 1.
    const ConfidenceInterval fewer = clopperPearsonInterval(job->runsDone - 1, job->runsDone - 1, 0.05);
    EXPECT_GT(1 - fewer.lower, 0.05);
}

TEST(MitlProbability, ARunSatisfiedAtInfiniteTimeEndsAtTheLargestDouble)
{
    // [][0,1] true is decided once the window closes inside a delay: at the
    // delay before P leaves when it leaves after 1, else at the infinite
    // delay in B.
    SmcChecker m("leave_once.xml", smcOptions(0.05, 0.05));
    auto job = m.check("Pr ([][0,1] true)");
    ASSERT_EQ(job->status, 2) << m.lastError();
    EXPECT_EQ(job->runsAccepted, job->runsDone);
    ASSERT_NE(job->histogram, nullptr);
    size_t infinite = 0;
    for (const double t : job->histogram->samples) {
        EXPECT_TRUE(t == largest || (t > 1 && std::isfinite(t))) << t;
        infinite += t == largest ? 1 : 0;
    }
    EXPECT_GT(infinite, 0u);
    EXPECT_LT(infinite, job->histogram->samples.size());
}

TEST(MitlProbability, TheKeptTraceIsTheRunThatEndedEarliest)
{
    for (const uint8_t option : {uint8_t{1}, uint8_t{2}}) {
        SCOPED_TRACE(static_cast<int>(option));
        SmcChecker m("leave_once.xml", smcOptions(0.05, 0.05, option));
        m.checker->setRegistryExtension(installReporting);
        keptEndTime = -1;
        auto job = m.check("Pr (<>[0,2] P.B)");
        ASSERT_EQ(job->status, 2) << m.lastError();
        ASSERT_NE(job->concreteTrace, nullptr);
        // The whole run: P leaves A for B, which decides the formula.
        const ConcreteTrace& trace = *job->concreteTrace;
        ASSERT_EQ(trace.length(), 1u);
        EXPECT_EQ(trace.lastState().getLocation(0)->getName(), "B");
        const auto time = static_cast<size_t>(m.checker->getSystem()->getHiddenClock());
        EXPECT_EQ(trace.lastState().getClocks()[time], keptEndTime);
        const auto& samples = job->histogram->samples;
        ASSERT_GT(samples.size(), 1u);
        if (option == 1)
            EXPECT_EQ(keptEndTime, samples.front());
        else
            EXPECT_EQ(keptEndTime, job->histogram->min);
        EXPECT_NE(samples.front(), job->histogram->min) << "the two options differ";
    }
}

TEST(MitlProbability, AnErrorInARunFailsTheQueryWithoutResultsAndHandsOverTheRun)
{
    // The formula stays open while Z loops in its urgent location.
    SmcChecker m("zeno.xml", smcOptions(0.05, 0.05, 1));
    auto job = m.check("Pr (true U[0,5] false)");
    EXPECT_EQ(job->status, 6);
    const std::string e = m.lastError();
    EXPECT_NE(e.find("delaying only 0 time units."), std::string::npos) << e;
    EXPECT_EQ(job->runsDone, 0);
    // The failed run up to the step that made it Zeno.
    ASSERT_NE(job->concreteTrace, nullptr);
    EXPECT_EQ(job->concreteTrace->length(), 100000u);
}

TEST(MitlProbability, AStopRequestIsNoVerdictAndKeepsOnlyCompletedRuns)
{
    // true U[0,100] false ticks at the delay before P leaves (the run is
    // then completed when stopped) and at the transition (the run is cut
    // short). A half-width of 0.0005 takes millions of runs.
    VerificationOptions o = smcOptions(0.0005, 0.001);
    o.silenceProgress = false;
    struct Case {
        int64_t stopAt;
        int64_t runs;
    } cases[] = {{1, 1}, {2, 0}, {201, 101}, {202, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopAt);
        SmcChecker m("leave_once.xml", o);
        auto job = m.job("Pr (true U[0,100] false)");
        job->onStep = [&](int64_t steps) {
            if (steps == c.stopAt)
                m.checker->setStopFlag("stopped");
        };
        base::RandomGenerator::setSeedCounter(7);
        ExtrapolationInfo none;
        EXPECT_THROW(m.checker->checkQuery(none, job), InterruptedException);
        EXPECT_EQ(job->runsDone, c.runs);
        EXPECT_EQ(job->runsAccepted, 0);
    }
}

TEST(MitlMonitor, DecidesRunsAndTicksOnlyUndecidedSteps)
{
    SmcChecker m("leave_once.xml");
    auto formulaOf = [&m](const std::string& query) {
        auto job = m.job(query);
        m.checker->prepareJob(job);
        return std::dynamic_pointer_cast<MitlExpr>(job->getProperty(0));
    };
    System& sys = *m.checker->getSystem();
    auto initial = makeInitialConcreteState(sys);
    VerificationOptions options;
    base::RandomGenerator::setSeedCounter(3);
    TraceGenerator generator(sys, options);
    auto counter = m.job("Pr (P.A)");

    // True at the start: the first delay's decision stops the run.
    smc::MitlMonitor atStart(sys.shared_from_this(), formulaOf("Pr (P.A)"));
    atStart.job = counter;
    EXPECT_TRUE(generator.checkRun(*initial, atStart));
    EXPECT_TRUE(atStart.satisfied());
    EXPECT_EQ(counter->steps, 0);
    EXPECT_EQ(generator.getState()->getLocation(0)->getName(), "A");

    // P.A until false: the window shrinks at each step and closes at the
    // infinite delay in B; the formula bounds the run by itself.
    smc::MitlMonitor never(sys.shared_from_this(), formulaOf("Pr (P.A U[0,5] false)"));
    never.job = counter;
    for (int run = 0; run < 2; ++run) {
        EXPECT_TRUE(generator.checkRun(*initial, never));
        EXPECT_FALSE(never.satisfied());
        EXPECT_TRUE(never.formula()->isFalse());
    }
    EXPECT_GT(counter->steps, 0);
    const int64_t ticked = counter->steps;
    never.silent = true;
    generator.checkRun(*initial, never);
    EXPECT_EQ(counter->steps, ticked);

    // X P.A after the first delay is P.A, still open after the infinite
    // delay in B: not satisfied, and the next run starts afresh.
    smc::MitlMonitor open(sys.shared_from_this(), formulaOf("Pr (X (X (X P.A)))"));
    EXPECT_TRUE(generator.checkRun(*initial, open));
    EXPECT_FALSE(open.satisfied());
    EXPECT_FALSE(open.formula()->isTrue() || open.formula()->isFalse());
    EXPECT_TRUE(open.reset());
    EXPECT_EQ(text(open.formula()), "(X(X(XP.A)))");
}

// ---- Quantifiers over dynamic processes --------------------------------------

struct Jobs {
    SmcChecker m{"jobs.xml"};
    System* sys = m.checker->getSystem();
    std::unique_ptr<ConcreteState> none = makeInitialConcreteState(*sys);
    smc::Alterator alterator;

    // The state after Main has spawned Job(1) and Job(2).
    ConcreteState two()
    {
        VerificationOptions options;
        TraceGenerator generator(*sys, options);
        smc::UnboundedRunMonitor run(nullptr);
        EXPECT_TRUE(generator.checkRun(*none, run));
        return *generator.getState();
    }
    MitlPtr formula(const std::string& query)
    {
        auto job = m.job(query);
        m.checker->prepareJob(job);
        return std::dynamic_pointer_cast<MitlExpr>(job->getProperty(0));
    }
};

TEST(MitlQuantifiers, WithoutInstancesExistsIsFalseAndForallTrue)
{
    Jobs j;
    EXPECT_EQ(j.alterator.alter(j.formula("Pr exists (i : Job) (i.a == 1)"), *j.none, 1), mitlFalse());
    EXPECT_EQ(j.alterator.alter(j.formula("Pr forall (i : Job) (i.a == 5)"), *j.none, 1), mitlTrue());
}

TEST(MitlQuantifiers, ABodyDecidedForOneInstanceDecidesAtTheFirstStep)
{
    Jobs j;
    struct Case {
        const char* query;
        const MitlPtr& result;
        MitlPtr formula;
    };
    Case cases[] = {
        {"Pr exists (i : Job) (i.a == 2)", mitlTrue(), {}}, // the second instance
        {"Pr exists (i : Job) (i.a == 3)", mitlFalse(), {}}, // both dropped
        {"Pr forall (i : Job) (i.a == 1)", mitlFalse(), {}}, // the second instance
        {"Pr forall (i : Job) (i.a >= 1)", mitlTrue(), {}},
    };
    // Instances spawned after a query was compiled can evaluate it.
    for (Case& c : cases)
        c.formula = j.formula(c.query);
    ConcreteState s = j.two();
    ASSERT_EQ(s.locations.size(), j.sys->getProcesses().size() + 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const MitlPtr out = j.alterator.alter(c.formula, s, 1);
        EXPECT_EQ(out->isTrue(), c.result->isTrue());
        EXPECT_EQ(out->isFalse(), c.result->isFalse());
    }
}

TEST(MitlQuantifiers, UndecidedInstancesBecomeBranchesRewrittenInPlace)
{
    Jobs j;
    const MitlPtr query = j.formula("Pr exists (i : Job) ((X i.a == 2))");
    const MitlPtr never = j.formula("Pr exists (i : Job) ((X i.a == 7))");
    const MitlPtr all = j.formula("Pr forall (i : Job) ((X i.a == 1))");
    ConcreteState s = j.two();
    const auto first = static_cast<int32_t>(j.sys->getProcesses().size());
    const MitlPtr step = j.alterator.alter(query, s, 1);
    auto expanded = std::dynamic_pointer_cast<MitlExists>(step);
    ASSERT_NE(expanded, nullptr);
    EXPECT_NE(step, query) << "the compiler's node is not changed";
    EXPECT_FALSE(std::static_pointer_cast<MitlExists>(query)->expanded);
    EXPECT_TRUE(expanded->expanded);
    EXPECT_EQ(expanded->instances, (std::vector<int32_t>{first, first + 1}));
    EXPECT_EQ(text(step), "((i.a) == 2||(i.a) == 2||=");
    // The next step decides true at the second branch.
    EXPECT_EQ(j.alterator.alter(step, s, 1), mitlTrue());

    // Branches that are decided false leave the same node.
    const MitlPtr none = j.alterator.alter(never, s, 1);
    const MitlPtr after = j.alterator.alter(none, s, 1);
    EXPECT_EQ(after, none);
    EXPECT_TRUE(after->isFalse());
    EXPECT_EQ(text(after), "(=");

    const MitlPtr forall = j.alterator.alter(all, s, 1);
    auto pending = std::dynamic_pointer_cast<MitlForall>(forall);
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->branches.size(), 2u);
    EXPECT_EQ(j.alterator.alter(forall, s, 1), mitlFalse());
}

TEST(MitlQuantifiers, EveryRunExpandsItsOwnQuantifiers)
{
    // Job(2) is spawned at time 0 in every run. The second query keeps
    // expanded nodes over several observations (X defers each body); the
    // query formula itself never changes, so every run decides alike.
    SmcChecker m("jobs.xml", smcOptions(0.05, 0.05));
    for (const char* query :
         {"Pr (true U[0,1] (exists (i : Job) (i.a == 2)))", "Pr (true U[0,1] (exists (i : Job) ((X i.a == 2))))"}) {
        SCOPED_TRACE(query);
        auto job = m.check(query);
        ASSERT_EQ(job->status, 2) << m.lastError();
        EXPECT_GT(job->runsDone, 1);
        EXPECT_EQ(job->runsAccepted, job->runsDone);
    }
    auto never = m.check("Pr (true U[0,1] (exists (i : Job) ((X i.a == 3))))");
    ASSERT_EQ(never->status, 2) << m.lastError();
    EXPECT_EQ(never->runsAccepted, 0);
}
