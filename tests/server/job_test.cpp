// The server's job: the step budget over a clock the test drives, the
// progress report through the real protocol handler, and interruption.
#include "server/job.h"

#include "base/exceptions.h"
#include "engine/telemetry.h"
#include "server/protocol_errors.h"
#include "server/protocol_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono;

// A clock that the test sets, counting how often it is read.
struct TestClock {
    system_clock::time_point now{};
    int reads = 0;

    engine_session::Job::clock_function function()
    {
        return [this] {
            ++reads;
            return now;
        };
    }
    void advance(double seconds) { now += duration_cast<system_clock::duration>(duration<double>(seconds)); }
};

// Fixed figures, so that a report's fields can be told apart.
class FixedFigures : public base::StatisticsSource {
public:
    bool machineMemory(base::MachineMemoryFigures& out) const override
    {
        out.physicalTotal = 8 << 20;
        out.physicalAvailable = 3 << 20;
        out.pageFileTotal = 16 << 20;
        out.pageFileAvailable = 5 << 20;
        return true;
    }
    bool processMemory(base::ProcessMemoryFigures& out) const override
    {
        out.privateBytes = 7 << 10;
        out.residentBytes = 11 << 10;
        return true;
    }
    bool processTimes(base::ProcessTimeFigures& out) const override
    {
        out.userMs = 13;
        out.systemMs = 17;
        return true;
    }
    uint64_t systemTimeMs() const override { return 13400000000019ull; }
};

class Listener : public progress_listener {
public:
    bool report_progress(const progress_info& info) override
    {
        reports.push_back(info);
        return interrupt_at != 0 && reports.size() == interrupt_at;
    }
    std::vector<progress_info> reports;
    size_t interrupt_at = 0; // 0: never
};

class StandInChecker : public session_checker {
public:
    void initialise() override {}
    void setOptions(const VerificationOptions&) override {}
    System& getSystem() override { throw RuntimeException("System requested when not initialized"); }
    void setStopFlag(const char* reason) override { stops.push_back(reason); }
    std::vector<std::string> stops;
};

// Publishes "Load" in the job's collector.
class LoadProvider : public AbstractTelemetryProvider {
public:
    explicit LoadProvider(TelemetryCollector* collector)
    {
        setCollector(collector);
        publish(0, "Passed/Waiting set", "Load", "states");
    }
    int32_t value(int32_t) const override { return 42; }
};

const FixedFigures figures;

std::shared_ptr<engine_session::Job> make_job(engine_session& s, TestClock& clock)
{
    return std::make_shared<engine_session::Job>(s, VRIX::property_t{}, clock.function(), figures);
}

} // namespace

TEST(JobStepBudget, TheFirstStepReadsTheClockAndAFrozenClockDoublesTheBudget)
{
    engine_session s;
    TestClock clock;
    auto job = make_job(s, clock);
    clock.reads = 0;
    job->step();
    EXPECT_EQ(1, clock.reads);
    EXPECT_EQ(2u, job->stepBudget);
    // Less than 1e-6 s between readings: readings at 1, 2, 4, 8, ... steps
    // since the start, each doubling the budget.
    for (int k = 1; k < 1023; ++k) {
        clock.advance(1e-9);
        job->step();
    }
    EXPECT_EQ(10, clock.reads);
    EXPECT_EQ(1024u, job->stepBudget);
    EXPECT_EQ(1023u, job->totalSteps);
}

TEST(JobStepBudget, AFastSearchReadsTheClockAFewTimesPerInterval)
{
    // 10^7 steps a second for five seconds, with no listener.
    engine_session s;
    TestClock clock;
    auto job = make_job(s, clock);
    clock.reads = 0;
    std::vector<double> reports; // elapsed time at each report
    for (int64_t k = 0; k < 50'000'000; ++k) {
        clock.advance(1e-7);
        const double last = job->lastReport;
        job->step();
        if (job->lastReport != last)
            reports.push_back(job->lastReport);
    }
    // About eight readings a second, after a ramp of doublings.
    EXPECT_LE(clock.reads, 70);
    ASSERT_GE(reports.size(), 3u);
    EXPECT_LE(reports.size(), 5u);
    EXPECT_GE(reports[0], 1.0);
    for (size_t k = 1; k < reports.size(); ++k)
        EXPECT_GE(reports[k] - reports[k - 1], 1.0);
    EXPECT_GT(job->stepBudget, 1'000'000u);
}

TEST(JobStepBudget, ASearchWhoseStepsSlowDownStillReportsAboutEachInterval)
{
    // 10^7 steps a second for two seconds, then ten times slower: a budget
    // aimed at an eighth of a second at the fast rate lasts 1.25 s at the
    // slow one, where a budget of a whole second would last ten.
    engine_session s;
    TestClock clock;
    auto job = make_job(s, clock);
    std::vector<double> reports;
    double now = 0;
    while (now < 6.0) {
        const double step = now < 2.0 ? 1e-7 : 1e-6;
        clock.advance(step);
        now += step;
        const double last = job->lastReport;
        job->step();
        if (job->lastReport != last)
            reports.push_back(job->lastReport);
    }
    ASSERT_GE(reports.size(), 5u);
    for (size_t k = 1; k < reports.size(); ++k)
        EXPECT_LT(reports[k] - reports[k - 1], 2.5) << k;
}

TEST(JobStepBudget, ASlowSearchReportsAtEveryStep)
{
    engine_session s;
    Listener listener;
    s.listener = &listener;
    TestClock clock;
    auto job = make_job(s, clock);
    clock.reads = 0;
    for (int k = 0; k < 5; ++k) {
        clock.advance(2.0);
        job->step();
        EXPECT_EQ(1u, job->stepBudget);
    }
    EXPECT_EQ(5, clock.reads);
    EXPECT_EQ(5u, listener.reports.size());
}

TEST(JobProgress, ReportsTheLoadAndTheSamplesAndStopsTheCheckerOnInterrupt)
{
    engine_session s;
    Listener listener;
    listener.interrupt_at = 2;
    s.listener = &listener;
    auto checker = std::make_shared<StandInChecker>();
    s.model_checker = checker;
    TestClock clock;
    auto job = make_job(s, clock);

    job->sample();
    job->reportProgress(); // nobody publishes "Load" yet
    LoadProvider load(job->telemetry.get());
    job->reportProgress();
    ASSERT_EQ(2u, listener.reports.size());
    EXPECT_EQ(0, listener.reports[0].load);
    const progress_info& info = listener.reports[1];
    EXPECT_EQ(42, info.load);
    EXPECT_EQ(18u, info.vm);
    EXPECT_EQ(11u, info.rss);
    EXPECT_EQ(0u, info.cache);
    EXPECT_EQ(3u << 10, info.avail);
    EXPECT_EQ(7u, info.swap);
    EXPECT_EQ(5u << 10, info.swapfree);
    EXPECT_EQ(13u, info.user);
    EXPECT_EQ(17u, info.sys);
    EXPECT_EQ(13400000000019ull, info.timestamp);
    EXPECT_TRUE(job->interrupted);
    EXPECT_EQ(std::vector<std::string>{"Interrupted by the user"}, checker->stops);

    // Without a listener nothing is reported; without a checker an
    // interruption only marks the job.
    s.listener = nullptr;
    job->reportProgress();
    EXPECT_EQ(2u, listener.reports.size());
    s.listener = &listener;
    s.model_checker.reset();
    listener.interrupt_at = 3;
    auto second = make_job(s, clock);
    second->reportProgress();
    EXPECT_TRUE(second->interrupted);
}

TEST(JobProgress, FailRaisesAProtocolError)
{
    engine_session s;
    TestClock clock;
    auto job = make_job(s, clock);
    AbstractJob& base = *job;
    try {
        base.fail("$Cannot_use_under-approximation");
        FAIL();
    } catch (const protocol_error& e) {
        EXPECT_STREQ("$Cannot_use_under-approximation", e.what());
    }
}

namespace {

// A search as the engine runs one: a step per state until the checker is
// asked to stop, at most limit states.
int run_search(engine_session::Job& job, TestClock& clock, const StandInChecker& checker, int limit)
{
    int states = 0;
    while (checker.stops.empty() && states < limit) {
        clock.advance(0.6);
        job.step();
        ++states;
    }
    return states;
}

const std::string prog_line = "{\"res\":\"prog\",\"info\":{\"load\":42,\"vm\":18,\"rss\":11,\"cache\":0,\"avail\":3072,"
                              "\"swap\":7,\"swapfree\":5120,\"user\":13,\"sys\":17,\"timestamp\":13400000000019}}\n";

} // namespace

TEST(JobProgress, TheClientInterruptsThroughTheProtocolHandler)
{
    struct Case {
        std::string answers;
        int states; // explored before the search ends
        size_t reports;
        std::string error; // raised once the search has ended
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"continue","args":""}{"cmd":"interrupt","args":""})", 4, 2, ""},
        {R"({"cmd":"continue","args":""}{"cmd":"getVersion","args":""})", 4, 2, "getVersion"},
        {R"({"cmd":"continue","args":""})", 4, 2, "Unexpected EOF. Please terminate by issuing a 'quit' command."},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.answers);
        std::ostringstream out;
        protocol_handler handler(in, out);
        engine_session s;
        s.listener = &handler;
        auto checker = std::make_shared<StandInChecker>();
        s.model_checker = checker;
        TestClock clock;
        auto job = make_job(s, clock);
        LoadProvider load(job->telemetry.get());

        int states = 0;
        std::string error;
        try {
            states = run_search(*job, clock, *checker, 100);
            job->raise_listener_failure();
        } catch (const std::exception& e) {
            error = e.what();
            states = static_cast<int>(job->totalSteps);
        }
        // A report every second state (0.6 s apart).
        EXPECT_EQ(c.states, states) << c.answers;
        std::string expected;
        for (size_t k = 0; k < c.reports; ++k)
            expected += prog_line;
        EXPECT_EQ(expected, out.str()) << c.answers;
        EXPECT_EQ(c.error, error) << c.answers;
        EXPECT_EQ(c.error.empty(), job->interrupted) << c.answers;
        // The search was stopped as for an interrupt, and the checker stays.
        EXPECT_EQ(std::vector<std::string>{"Interrupted by the user"}, checker->stops) << c.answers;
        EXPECT_EQ(checker, s.model_checker);
    }
}
