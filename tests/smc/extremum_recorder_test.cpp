// The extremum recorder evaluates its expression only where its value can
// have changed, and its extremes cover the start and end states.
#include "smc/extremum_recorder.h"

#include <gtest/gtest.h>

#include "concrete/simulation_run.h"
#include "concrete/trace_generator.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/system.h"

using smc_test::SmcChecker;

TEST(ExtremumRecorder, EvaluatesOnlyWhatTransitionsMayChange)
{
    SmcChecker m("counting.xml");
    struct Case {
        const char* query;
        uint64_t evaluations; // per run of 10 steps
        double maximum;
    } cases[] = {
        {"E[#<=10; 1](max: k)", 2, 5}, // start and end only
        {"E[#<=10; 1](max: j)", 12, 10}, // also after every transition
        {"E[#<=10; 1](max: S.S)", 2, 1}, // S never moves
        {"E[#<=10; 1](min: W.A)", 12, 1}, // W moves at every step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        auto job = m.check(c.query);
        ASSERT_EQ(job->status, 2) << m.lastError();
        System& system = *m.checker->getSystem();
        TraceGenerator generator(system, VerificationOptions{});
        smc::ExtremumRecorder<smc::StepBound> recorder(system, job->getProperty(0), smc::StepBound{10, 0});
        auto initial = makeInitialConcreteState(system);
        ASSERT_TRUE(generator.checkRun(*initial, recorder));
        EXPECT_EQ(c.evaluations, recorder.evaluations());
        EXPECT_EQ(c.maximum, recorder.getMaximum());
    }
}

TEST(ExtremumRecorder, AStepBoundOfZeroSamplesTheStartState)
{
    SmcChecker m("counting.xml");
    auto job = m.check("E[#<=0; 3](max: k)");
    ASSERT_EQ(job->status, 2) << m.lastError();
    ASSERT_EQ(3u, job->values.size());
    for (double v : job->values)
        EXPECT_EQ(5, v);
}
