// Pinned runs: with a fixed seed the bounded runs of checkRun are exactly the
// runs they were when these digests were taken, bit for bit (every delay,
// every transition, every end state), and so is the estimate built on them.
// The generator's and the interpreter's fast paths must never change what a
// run does; a change of these values means a run changed. Retake a digest
// only for a deliberate change of the semantics, never for a speed-up.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "concrete/simulation_run.h"
#include "smc/run_monitor.h"
#include "smc_fixture.h"
#include "system/concrete_state.h"
#include "system/edge.h"
#include "system/location.h"
#include "system/process.h"
#include "system/system.h"

using smc_test::SmcChecker;

namespace {

// FNV-1a over everything a run reports.
class DigestRecorder : public AbstractTraceRecorder {
public:
    // Each kind of event mixes in a tag of its own, 1 for a step, 2 for a delay and 3 for a
    // transition, so the same numbers reported through different events do not give the same input
    // to the digest.
    void commitStep(const ConcreteState&) override { mix(1); }
    void addDelay(double d, const ConcreteState&) override
    {
        uint64_t bits;
        // The bit pattern is mixed in, not a rounded value, so a delay that differs only in its
        // last bit counts as a change.
        std::memcpy(&bits, &d, sizeof bits);
        mix(2);
        mix(bits);
    }
    void addTransition(const Edge* const* edges, const ConcreteState&) override
    {
        mix(3);
        // The edge array ends with a null pointer. Edges are mixed in array order, so the same
        // edges in another order count as a change too.
        for (const Edge* const* e = edges; *e != nullptr; ++e) {
            mix(static_cast<uint64_t>((*e)->getProcess()->getIndex()));
            mix(static_cast<uint64_t>((*e)->getTarget()->getId()));
        }
    }
    void endRun(const ConcreteState& s) override
    {
        std::ostringstream text;
        const_cast<ConcreteState&>(s).print(text);
        for (const char c : text.str())
            mix(static_cast<unsigned char>(c));
        ++runs;
    }
    // Never reset between runs: one recorder serves all runs of a row, so the order of the runs is
    // part of the value.
    uint64_t digest = 14695981039346656037ull;
    int runs = 0;

private:
    void mix(uint64_t v)
    {
        // Shifting takes the low byte first, which makes the result independent of the byte order
        // of the machine.
        for (int k = 0; k < 8; ++k) {
            digest ^= (v >> (8 * k)) & 0xff;
            digest *= 1099511628211ull;
        }
    }
};

struct Pinned {
    const char* model;
    const char* query;
    // When false, the monitor gets a null goal and the query only supplies the bound; the expected
    // count of goals is then 0.
    bool withGoal;
    uint32_t seed;
    int runs;
    uint64_t digest;
    int goals;
};

// Makes p.runs runs from one initial state with a single generator and a single monitor, so a run
// may depend on the ones before it and none can be checked alone. Bound is the type that decides
// when a run ends, by clock or by steps.
template <class Bound>
void replay(const Pinned& p, Bound bound, SmcChecker& m, const std::shared_ptr<Expression>& goal)
{
    System& sys = *m.checker->getSystem();
    VerificationOptions options;
    const auto initial = makeInitialConcreteState(sys);
    // The counter has to be set before the generator is constructed, so that a seed taken there
    // already follows from p.seed.
    base::RandomGenerator::setSeedCounter(p.seed);
    TraceGenerator g(sys, options);
    smc::RunMonitor<Bound> monitor(sys, p.withGoal ? goal : nullptr, bound);
    DigestRecorder recorder;
    int goals = 0;
    for (int k = 0; k < p.runs; ++k) {
        // Attached again before each run, so recording does not rely on what the previous run left
        // in the monitor.
        monitor.recorder = &recorder;
        g.checkRun(*initial, monitor);
        goals += monitor.goalReached ? 1 : 0;
    }
    EXPECT_EQ(recorder.runs, p.runs);
    // On a mismatch the new digest is printed as a C++ literal that can be pasted into the table.
    EXPECT_EQ(recorder.digest, p.digest) << std::hex << "0x" << recorder.digest << "ull";
    EXPECT_EQ(goals, p.goals);
}

} // namespace

TEST(PinnedRuns, ClockBoundedRunsStayTheSame)
{
    const Pinned cases[] = {
        {"fischer5.xml", "Pr[<=100](<> P1.cs)", true, 1, 300, 0x105c59ba466644d3ull, 296},
        {"fischer5.xml", "Pr[<=100](<> P1.cs)", false, 2, 100, 0xf97c38e089987b44ull, 0},
        {"mixed.xml", "Pr[<=20](<> n >= 3 && t >= 3.5)", true, 3, 300, 0x3e05d36bde708d67ull, 287},
        {"mixed.xml", "Pr[<=20](<> n >= 3)", false, 4, 100, 0xc4767e9492542ccull, 0},
        {"gaps.xml", "Pr[<=30](<> hits >= 3)", true, 9, 300, 0x7fb8e7aeeb932e1cull, 146},
    };
    for (const Pinned& p : cases) {
        SCOPED_TRACE(testing::Message() << p.model << " " << p.query << " goal " << p.withGoal);
        SmcChecker m(p.model);
        auto job = m.job(p.query);
        ASSERT_TRUE(job);
        // The job is prepared before its bound, its property and the hidden clock are read for the
        // replay.
        m.checker->prepareJob(job);
        const System& sys = *m.checker->getSystem();
        replay(p, smc::ClockBound{static_cast<uint32_t>(sys.getHiddenClock()), job->boundValue}, m,
               job->getProperty(0));
    }
}

TEST(PinnedRuns, StepBoundedRunsStayTheSame)
{
    const Pinned cases[] = {
        {"fischer5.xml", "Pr[#<=60](<> P1.cs)", true, 5, 300, 0xa57501730a96dffull, 248},
        {"mixed.xml", "Pr[#<=40](<> n >= 3)", true, 6, 300, 0x935e2f4c48fdc2c1ull, 92},
    };
    for (const Pinned& p : cases) {
        SCOPED_TRACE(testing::Message() << p.model << " " << p.query);
        SmcChecker m(p.model);
        auto job = m.job(p.query);
        ASSERT_TRUE(job);
        m.checker->prepareJob(job);
        replay(p, smc::StepBound{static_cast<uint64_t>(job->boundValue)}, m, job->getProperty(0));
    }
}

// Covers the whole path of a query, not checkRun alone: with the seed fixed, the number of
// accepted runs out of the 2000 in the query has to match exactly.
TEST(PinnedRuns, TheEstimateStaysTheSame)
{
    const struct {
        const char* model;
        const char* query;
        uint32_t seed;
        int64_t accepted;
    } cases[] = {
        {"fischer5.xml", "Pr[<=100; 2000](<> P1.cs)", 7, 1938},
        {"mixed.xml", "Pr[<=20; 2000](<> n >= 3 && t >= 3.5)", 8, 1936},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        SmcChecker m(c.model);
        auto job = m.check(c.query, c.seed);
        ASSERT_TRUE(job);
        EXPECT_EQ(job->runsAccepted, c.accepted);
    }
}
