// Probability estimation and hypothesis tests through the model checker's
// driver, on models whose probabilities are known in closed form. Every test
// seeds the seed counter, so each is deterministic.

#include <gtest/gtest.h>

#include <cmath>

#include "base/exceptions.h"
#include "concrete/concrete_trace.h"
#include "engine/pipeline/keys.h"
#include "smc/frequency_data.h"
#include "smc/proba_checker.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/system.h"
#include "system/variable.h"

using smc_test::SmcChecker;

namespace {

// Sets the three error parameters and leaves all other options at their defaults.
VerificationOptions smcOptions(double epsilon, double alpha, double beta = 0.05)
{
    VerificationOptions o;
    o.epsilon = epsilon;
    o.alpha = alpha;
    o.beta = beta;
    return o;
}

// When s is shorter than the prefix, compare sees only what there is and reports a difference, so
// the result is false.
bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Built from the counts in the job, so the tests can check the start of the result text without
// fixing how many runs were needed.
std::string runsText(const AbstractJob& job)
{
    return "(" + std::to_string(job.runsAccepted) + "/" + std::to_string(job.runsDone) + " runs) ";
}

} // namespace

TEST(ProbabilityEstimation, IntervalsHoldTheClosedFormProbability)
{
    // The small alpha makes an interval that misses the true probability very unlikely, while
    // epsilon limits how wide it may be.
    SmcChecker m("leave.xml", smcOptions(0.01, 0.001));
    struct Case {
        const char* query;
        double p;
    } cases[] = {
        {"Pr[<=1](<> U.B)", 1 - std::exp(-1.0)}, // rate 1, T = 1: 0.632121
        {"Pr[<=4](<> S.B)", 1 - std::exp(-2.0)}, // rate 0.5, T = 4: 0.864665
        {"Pr[<=1](<> F.B)", 1 - std::exp(-2.0)}, // rate 2, T = 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto job = m.check(c.query);
        ASSERT_EQ(job->status, 2) << m.lastError();
        const auto& e = job->interval;
        EXPECT_LE(e.low, c.p);
        EXPECT_GE(e.high, c.p);
        // The estimate need not lie in the middle of the interval, so the longer side is the one
        // held against epsilon.
        EXPECT_LE(std::max(e.high - e.estimate, e.estimate - e.low), 0.01);
        EXPECT_EQ(e.alpha, 0.001);
        EXPECT_EQ(e.estimate, static_cast<double>(job->runsAccepted) / job->runsDone);
        EXPECT_TRUE(startsWith(m.checker->resultText, runsText(*job) + "Pr(<> \u2026) in [")) << m.checker->resultText;
    }
}

TEST(ProbabilityEstimation, ABoxQueryCountsTheRunsThatStayInside)
{
    SmcChecker m("leave.xml", smcOptions(0.01, 0.001));
    // A run counts when it is still in A at time 1, which is the complement of reaching B: 1 -
    // 0.632121 = 0.367879.
    auto job = m.check("Pr[<=1]([] U.A)");
    ASSERT_EQ(job->status, 2) << m.lastError();
    EXPECT_LE(job->interval.low, std::exp(-1.0));
    EXPECT_GE(job->interval.high, std::exp(-1.0));
    EXPECT_TRUE(startsWith(m.checker->resultText, runsText(*job) + "Pr([] \u2026) in ["));
}

TEST(ProbabilityEstimation, AGivenRunCountMakesExactlyThatManyRuns)
{
    SmcChecker m("walk.xml");
    // The number after the semicolon fixes the number of runs, so epsilon does not decide when to
    // stop.
    auto job = m.check("Pr[<=10; 500](<> W.E)");
    EXPECT_EQ(job->runsDone, 500) << m.lastError();
    // Every run reaches E by time 8; 500 accepted runs bring the interval
    // within the default epsilon of 0.05.
    EXPECT_EQ(job->runsAccepted, 500);
    EXPECT_EQ(job->status, 2);
}

TEST(ProbabilityEstimation, ANonPositiveEpsilonWithoutRunCountIsRefusedBeforeAnyRun)
{
    // With epsilon 0 and no run count, no finite number of runs would make the interval narrow
    // enough, so the query has to fail with status 6 before it starts.
    SmcChecker m("walk.xml", smcOptions(0, 0.05));
    auto job = m.check("Pr[<=10](<> W.E)");
    EXPECT_EQ(job->status, 6);
    EXPECT_EQ(m.lastError(), "Invalid epsilon = 0");
    EXPECT_EQ(job->runsDone, 0);
}

TEST(HypothesisTest, DecidesEachSideOfTheBound)
{
    // The deltas stay at their default of 0.01, which puts the hypotheses at 0.51 and 0.49 around
    // the bound 0.5. Both true probabilities lie well outside that region, and 1 - 0.001 gives the
    // confidence in the text.
    SmcChecker m("leave.xml", smcOptions(0.05, 0.001, 0.001));
    auto yes = m.check("Pr[<=1](<> U.B) >= 0.5"); // 0.632
    ASSERT_EQ(yes->status, 2) << m.lastError();
    EXPECT_TRUE(
        startsWith(m.checker->resultText, runsText(*yes) + "H0: Pr(<> \u2026) >= 0.51\nwith confidence 0.999.\n"))
        << m.checker->resultText;
    auto no = m.check("Pr[<=1](<> S.B) >= 0.5"); // 0.393
    ASSERT_EQ(no->status, 3) << m.lastError();
    EXPECT_TRUE(
        startsWith(m.checker->resultText, runsText(*no) + "H1: Pr(<> \u2026) <= 0.49\nwith confidence 0.999.\n"))
        << m.checker->resultText;
}

TEST(HypothesisTest, SeventyFourCertainRunsDecide)
{
    // theta 0.5, both deltas 0.01, alpha = beta = 0.05: ln(19) / ln(51/49)
    // is 73.6 steps each way.
    SmcChecker m("walk.xml");
    auto yes = m.check("Pr[<=10](<> true) >= 0.5");
    EXPECT_EQ(yes->status, 2) << m.lastError();
    // 73.6 is rounded up to whole runs. At theta 0.5 an accepted and a rejected run move the sum
    // equally far in opposite directions, so both answers need the same number.
    EXPECT_EQ(yes->runsDone, 74);
    EXPECT_EQ(yes->runsAccepted, 74);
    auto no = m.check("Pr[<=10](<> false) >= 0.5");
    EXPECT_EQ(no->status, 3) << m.lastError();
    EXPECT_EQ(no->runsDone, 74);
    EXPECT_EQ(no->runsAccepted, 0);
}

TEST(HypothesisTest, AnIndifferenceRegionOutsideTheUnitIntervalIsRefused)
{
    VerificationOptions o;
    // 0.95 + 0.05 reaches 1 exactly. The ends of the unit interval are refused as well, because
    // the test would need the logarithm of 0 there.
    o.upperDelta = 0.05;
    SmcChecker m("walk.xml", o);
    auto job = m.check("Pr[<=10](<> W.E) >= 0.95");
    EXPECT_EQ(job->status, 6);
    EXPECT_EQ(m.lastError(), "Invalid theta+delta = 1");
    EXPECT_EQ(job->runsDone, 0);
    VerificationOptions low;
    SmcChecker n("walk.xml", low);
    // With the default lower delta, 0.01 - 0.01 is 0, the other end.
    n.check("Pr[<=10](<> W.E) >= 0.01");
    EXPECT_EQ(n.lastError(), "Invalid theta-delta = 0");
}

TEST(ProbabilityRuns, AZenoRunFailsTheQueryAndKeepsItsTrace)
{
    VerificationOptions o;
    o.traceKind = 1;
    SmcChecker m("zeno.xml", o);
    // The goal never holds, so only the time bound could end a run, and a run that makes steps
    // without letting time pass never gets there. The query has to end with an error and not with
    // an estimate.
    auto job = m.check("Pr[<=5](<> false)");
    EXPECT_EQ(job->status, 6);
    const std::string e = m.lastError();
    EXPECT_NE(e.find("delaying only 0 time units."), std::string::npos) << e;
    ASSERT_NE(job->concreteTrace, nullptr);
    // The trace is kept although the query failed, so the steps that took no time can be looked
    // at.
    EXPECT_GE(job->concreteTrace->length(), 99999u);
}

TEST(ProbabilityRuns, AGoalOnAClockEndsTheRunJustPastTheCrossing)
{
    VerificationOptions o;
    o.traceKind = 1;
    SmcChecker m("walk.xml", o);
    auto job = m.check("Pr[<=10; 20](<> x >= 2.5)");
    ASSERT_EQ(job->runsAccepted, 20) << m.lastError();
    ASSERT_NE(job->concreteTrace, nullptr);
    const ConcreteState& last = job->concreteTrace->lastState();
    System& sys = *m.checker->getSystem();
    // The cast gives null when x is not a clock; its index is then the position in the clock
    // values of the state.
    const auto* clock = dynamic_cast<const ClockVariable*>(sys.findVariable("x").get());
    ASSERT_NE(clock, nullptr);
    const auto x = static_cast<size_t>(clock->getClockIndex());
    // The tolerance is far smaller than the 2e-6 past the crossing, so the test pins that distance
    // and not just the crossing.
    EXPECT_NEAR(last.getClocks()[x], 2.5 + 2e-6, 1e-9);
}

TEST(ProbabilityRuns, AStopRequestIsNeverAVerdict)
{
    // By the normal approximation an interval this narrow takes about ten million runs, so the
    // estimation is still going when the stop is requested.
    VerificationOptions o = smcOptions(0.0005, 0.001);
    o.silenceProgress = false;
    SmcChecker m("leave.xml", o);
    EXPECT_THROW(m.check("Pr[<=1](<> U.B)", 7,
                         [&](int64_t steps) {
                             // Compared for equality, so the callback has to be called with
                             // exactly 5000 for the stop to be set.
                             if (steps == 5000)
                                 m.checker->setStopFlag("stopped");
                         }),
                 InterruptedException);
}

TEST(ProbabilityRuns, TheSeedDecidesTheRuns)
{
    SmcChecker m("leave.xml");
    auto a = m.check("Pr[<=1; 200](<> U.B)", 5);
    auto b = m.check("Pr[<=1; 200](<> U.B)", 5);
    auto c = m.check("Pr[<=1; 200](<> U.B)", 6);
    EXPECT_EQ(a->runsAccepted, b->runsAccepted);
    // Different seeds could give the same count by chance; the two seeds used here do not.
    EXPECT_NE(a->runsAccepted, c->runsAccepted);
}

// ---- The checker on its own ----------------------------------------------------------

TEST(ProbaChecker, ANegativeStepBoundIsRefusedBeforeAnyRun)
{
    SmcChecker m("walk.xml");
    auto job = m.job("Pr[#<=3](<> W.E)");
    m.checker->prepareJob(job);
    // Put in after the job is prepared, because the query itself carries the valid bound 3.
    job->boundValue = -1;
    smc::ProbaChecker checker;
    System* sys = m.checker->getSystem();
    VerificationOptions options;
    // The checker is used without its pipeline, so the test supplies the inputs by hand. They are
    // plain pointers, and what they point to has to stay alive until put has returned.
    checker.set(pipeline::keys::SYSTEM, sys);
    checker.set(pipeline::keys::JOB, job.get());
    checker.set(pipeline::keys::EXPRESSION, job->getProperty(0).get());
    checker.set(pipeline::keys::SMCOPTIONS, &options);
    auto initial = makeInitialConcreteState(*sys);
    try {
        checker.put(initial.get());
        // FAIL leaves the test at once, so the run count below is checked only after the expected
        // exception.
        FAIL() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Step bounds cannot have negative numbers");
    }
    EXPECT_EQ(checker.getRuns(), 0u);
}

TEST(ProbabilityEstimation, AcceptedRunsMakeTheDistribution)
{
    SmcChecker m("walk.xml");
    struct Case {
        const char* query;
        // Time bounds give durations as real numbers, step bounds give whole numbers of steps.
        bool realValued;
        const char* label;
    } cases[] = {
        {"Pr[<=10; 200](<> W.E)", true, "run duration in time"},
        {"Pr[#<=100; 200](<> W.E)", false, "run length in steps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto job = m.check(c.query);
        ASSERT_EQ(job->status, 2) << m.lastError();
        ASSERT_TRUE(job->histogram);
        const FrequencyData& h = *job->histogram;
        EXPECT_EQ(h.label, c.label);
        EXPECT_EQ(h.realValued, c.realValued);
        EXPECT_EQ(h.runs, 200u);
        // Each accepted run adds one sample, and the rest of the 200 runs are only counted in
        // remaining.
        EXPECT_EQ(h.samples.size() + h.remaining, 200u);
        EXPECT_EQ(h.samples.size(), static_cast<size_t>(job->runsAccepted));
        EXPECT_GE(h.bucketCount, 1u);
    }
}
