// RandSimulator: the growth of its depth bound, the time budget on an
// injected clock, the feedback and the witness trace it hands the job.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "concrete/concrete_trace.h"
#include "engine/pipeline/keys.h"
#include "engine/stop_sinks.h"
#include "smc/rand_simulator.h"
#include "storage/list_tables.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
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
        if (runs % 11 != 0)
            EXPECT_EQ(d, before) << runs;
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

TEST(RandSimulator, WithoutAFeedbackStringNothingIsWritten)
{
    Search s("counter.xml", "E<> i > 1000", 0, 10);
    s.checker.set(keys::FEEDBACK, nullptr);
    EXPECT_FALSE(s.run());
    EXPECT_EQ(s.feedback, "");
}

} // namespace

namespace {

// Oracle: a random witness is only ever found where the symbolic search
// reaches the goal too.
TEST(RandSimulator, EveryRandomWitnessIsConfirmedByTheSymbolicSearch)
{
    const struct {
        const char* model;
        const char* query;
    } cases[] = {
        {"../engine/fischer2_weak.xml", "E<> P1.cs && P2.cs"},
        {"../engine/fischer2.xml", "E<> P1.cs && P2.cs"},
        {"../engine/fischer2.xml", "E<> P2.cs"},
        {"../engine/counter.xml", "E<> true"},
    };
    int witnesses = 0;
    for (const auto& c : cases) {
        Search s(c.model, c.query, 40, 64);
        const bool found = s.run();
        smc_test::SmcChecker symbolic(c.model);
        symbolic.checker->setStorageFactories(storage::storageFactories());
        auto j = symbolic.check(c.query);
        ASSERT_TRUE(j) << c.query;
        if (found) {
            ++witnesses;
            EXPECT_EQ(j->status, 2) << c.model << ": " << c.query << ": " << symbolic.lastError();
            ASSERT_TRUE(s.job->concreteTrace) << c.model;
        }
    }
    EXPECT_GE(witnesses, 2);
}

} // namespace
