// Run bounds, run monitors and checkRun on small models, and the
// "probability-log" file of an estimation.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include "concrete/simulation_run.h"
#include "dbm/alloc_counter.h"
#include "smc/run_monitor.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/system.h"
#include "tests/base/scratch_directory.h"

using smc::ClockBound;
using smc::RunMonitor;
using smc::StepBound;
using smc_test::SmcChecker;

namespace {

// Checks where a simulated run has to stop, first by calling the clock and step bounds directly,
// then by letting checkRun drive a monitor that wraps one of them. The shared fixture prepares one
// job and builds from its system the start state and the generator. Each checkRun call begins at
// that start state and leaves its end state in the generator, where the tests read the time
// reached. The log test instead sends a whole query through the checker and compares the file with
// the number of runs.
constexpr double infinity = std::numeric_limits<double>::infinity();

// Counts what a run reports.
class CountingRecorder : public AbstractTraceRecorder {
public:
    void commitStep(const ConcreteState&) override { ++commits; }
    void addDelay(double, const ConcreteState&) override { ++delays; }
    void addTransition(const Edge* const*, const ConcreteState&) override { ++transitions; }
    void endRun(const ConcreteState&) override { ++ends; }
    // The counters add up over runs, so a test that wants the figures of one run needs a new
    // recorder.
    int commits = 0, delays = 0, transitions = 0, ends = 0;
};

// Members are destroyed in reverse order, so the generator and the initial state go before the
// checker that supplied the system.
struct Runs {
    SmcChecker m{"walk.xml"};
    std::shared_ptr<smc_test::StepJob> job = m.job("Pr[<=10](<> W.E)");
    VerificationOptions options;
    System* sys = nullptr;
    std::unique_ptr<ConcreteState> initial;
    std::unique_ptr<TraceGenerator> generator;

    Runs()
    {
        m.checker->prepareJob(job);
        // Null until here; the initial state and the generator both dereference it, so they have
        // to be built afterwards.
        sys = m.checker->getSystem();
        initial = makeInitialConcreteState(*sys);
        base::RandomGenerator::setSeedCounter(3);
        generator = std::make_unique<TraceGenerator>(*sys, options);
    }
    std::shared_ptr<Expression> goal() const { return job->getProperty(0); }
    // This clock serves as the run's time: ClockBound limits it, and the tests read it back as the
    // end time.
    uint32_t timeClock() const { return static_cast<uint32_t>(sys->getHiddenClock()); }
};

} // namespace

TEST(RunBounds, ClockAndStepBoundsLimitTheDelay)
{
    Runs r;
    ConcreteState s(*r.initial);
    const ClockBound clock{r.timeClock(), 4};
    const std::vector<double> rates;
    struct Case {
        double value, proposed, allowed;
        bool goOn;
    } cases[] = {
        {1, 2, 2, true}, // within the bound
        {1, 3, 3, true}, // exactly onto the bound
        {1, 5, 3, false}, // cut at the limit
        {4, 5, 2e-6, false}, // at the limit: still 2e-6
        {4, 1e-7, 1e-7, false}, // or the proposal when smaller
        {0, infinity, 4, false}, // an infinite proposal
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " + " << c.proposed);
        // Writes into the copy, so the fixture's initial state stays as it was.
        s.getClocks()[r.timeClock()] = c.value;
        const auto [allowed, goOn] = clock.maxDelay(s, rates, c.proposed);
        // Exact comparison works because the cut is a difference of small whole numbers: 4 - 1 = 3
        // for a proposal of 5.
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(goOn, c.goOn);
    }
    StepBound steps{2, 0};
    // A step bound returns the proposal unchanged, but an infinite one still stops the run.
    EXPECT_EQ(steps.maxDelay(s, rates, infinity), std::make_pair(infinity, false));
    EXPECT_EQ(steps.maxDelay(s, rates, 7.0), std::make_pair(7.0, true));
    EXPECT_FALSE(steps.onDelay(s, ~uint64_t{0}));
    EXPECT_TRUE(steps.onDelay(s, 0));
    // With a limit of 2, reset leaves room for steps; the first transition brings the count to 1
    // and goes on, the second reaches 2 and stops.
    EXPECT_TRUE(steps.reset());
    EXPECT_TRUE(steps.onTransition());
    EXPECT_FALSE(steps.onTransition());
    StepBound none{0, 5};
    // A limit of 0 refuses the run at once, yet the old count of 5 is still cleared.
    EXPECT_FALSE(none.reset());
    EXPECT_EQ(none.count, 0u);
}

TEST(CheckRun, AStepBoundEndsTheRunOnItsLastTransition)
{
    Runs r;
    for (uint64_t limit : {0, 1, 2}) {
        SCOPED_TRACE(limit);
        RunMonitor<StepBound> monitor(*r.sys, nullptr, StepBound{limit, 0});
        CountingRecorder recorder;
        // Has to be set for each run, since the monitor lets go of it at the end.
        monitor.recorder = &recorder;
        // True although no goal was given: the result does not tell whether a goal was reached,
        // goalReached does.
        EXPECT_TRUE(r.generator->checkRun(*r.initial, monitor));
        EXPECT_EQ(recorder.transitions, static_cast<int>(limit));
        EXPECT_EQ(recorder.ends, 1);
        EXPECT_EQ(monitor.recorder, nullptr); // finish detaches it
        EXPECT_FALSE(monitor.goalReached);
        if (limit == 0) {
            EXPECT_EQ(*r.generator->getState(), *r.initial);
        }
    }
}

TEST(CheckRun, TheGoalEndsTheRunAndTheNextRunStartsAfresh)
{
    Runs r;
    RunMonitor<ClockBound> monitor(*r.sys, r.goal(), ClockBound{r.timeClock(), 10});
    // One monitor serves all runs; time carried over between them would soon push the end past 8.
    for (int k = 0; k < 50; ++k) {
        ASSERT_TRUE(r.generator->checkRun(*r.initial, monitor));
        // W reaches E at time 4 to 8, always before the bound.
        EXPECT_TRUE(monitor.goalReached);
        const double t = r.generator->getState()->getClocks()[r.timeClock()];
        EXPECT_GE(t, 4 - 1e-9);
        EXPECT_LE(t, 8 + 1e-9);
    }
    // The bound of 3 lies before the earliest arrival at 4, so the run is cut there without the
    // goal.
    RunMonitor<ClockBound> tight(*r.sys, r.goal(), ClockBound{r.timeClock(), 3});
    ASSERT_TRUE(r.generator->checkRun(*r.initial, tight));
    EXPECT_FALSE(tight.goalReached);
    EXPECT_NEAR(r.generator->getState()->getClocks()[r.timeClock()], 3, 1e-9);
}

TEST(CheckRun, AWarmedUpRunAllocatesNothing)
{
    Runs r;
    RunMonitor<ClockBound> monitor(*r.sys, r.goal(), ClockBound{r.timeClock(), 10});
    for (int k = 0; k < 20; ++k)
        r.generator->checkRun(*r.initial, monitor);
    // The counter is cumulative, so it is read after the warm-up runs and only the difference
    // counts.
    const uint64_t before = dbm_test::heap_allocations();
    for (int k = 0; k < 200; ++k)
        r.generator->checkRun(*r.initial, monitor);
    EXPECT_EQ(dbm_test::heap_allocations() - before, 0u);
}

TEST(ProbabilityLog, OneCharacterPerRunIntoARegularFileOnly)
{
    const test_files::ScratchDirectory scratch("smc_log");
    const auto& dir = scratch.dir;
    const auto file = dir / "runs.log";
    VerificationOptions o;
    o.probabilityLog = file.string();
    {
        SmcChecker m("walk.xml", o);
        testing::internal::CaptureStderr();
        auto job = m.check("Pr[<=10; 12](<> W.E)");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(job->runsDone, 12) << m.lastError();
        // The checker is still alive here, so the log has to be readable once check returns.
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Each run writes a 1, as E is reached by time 8 and the bound is 10.
        EXPECT_EQ(text.str(), std::string(12, '1'));
        EXPECT_NE(err.find("Simulations log: [111111111111]\n"), std::string::npos) << err;
    }
    // A symbolic link is not followed, and a directory is no log.
    const auto link = dir / "link.log";
    // The link's target is a regular file that was just written, so a refusal can only be due to
    // the link itself.
    std::filesystem::create_symlink(file, link);
    for (const auto& refused : {link, dir}) {
        SCOPED_TRACE(refused);
        VerificationOptions bad;
        bad.probabilityLog = refused.string();
        SmcChecker m("walk.xml", bad);
        try {
            m.check("Pr[<=10; 12](<> W.E)");
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            // rfind with position 0 tests for a prefix; the system's own error text may follow it.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to write to " + refused.string(), 0), 0u) << e.what();
        }
    }
}
