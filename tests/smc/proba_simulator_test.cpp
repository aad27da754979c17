// The simulator of simulate queries: runs kept with and without a filter,
// the accept limit and its message and interval, the logs it writes in the
// current directory, and the files it refuses to write through.
#include "smc/proba_simulator.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "base/run_statistics.h"
#include "smc/environment.h"
#include "smc_fixture.h"
#include "tests/base/scratch_directory.h"

using smc_test::SmcChecker;

namespace {

// Runs the test in a fresh directory of its own and goes back after.
class InDirectory {
public:
    explicit InDirectory(const std::string& name) : back(std::filesystem::current_path()), scratch("simulate_" + name)
    {
        // Entered only after back has stored the old directory; the members are initialised in the
        // order of their declaration, back first.
        std::filesystem::current_path(scratch.dir);
    }
    // The destructor body runs before the members are destroyed, so the process has already left
    // the directory when scratch goes.
    ~InDirectory() { std::filesystem::current_path(back); }
    const std::filesystem::path back;
    const test_files::ScratchDirectory scratch;
};

// KAVREL_DUMP_STATE set while one lives.
struct DumpingStates {
    // Replaces the reader with one that returns a non-null string for this one name and null for
    // every other, so the real environment plays no part. The setting lives outside the object, so
    // the object has to stay alive during the check that should see it.
    DumpingStates()
    {
        smc::setEnvironmentReader(
            [](const char* name) -> const char* { return std::string(name) == "KAVREL_DUMP_STATE" ? "" : nullptr; });
    }
    ~DumpingStates() { smc::setEnvironmentReader(nullptr); }
};

} // namespace

TEST(ProbaSimulator, EveryRunIsKeptWithoutFilter)
{
    SmcChecker m("observed.xml");
    auto job = m.check("simulate[<=10; 3]{i, x}");
    ASSERT_EQ(job->status, 2) << m.lastError();
    const SimulationJob& sim = *job->simulation;
    EXPECT_EQ(sim.total, 3u);
    EXPECT_EQ(sim.accepted, 3u);
    ASSERT_EQ(sim.expressions.size(), 2u);
    for (const ObservedExpression& e : sim.expressions) {
        ASSERT_EQ(e.series.size(), 3u) << e.name;
        for (const DataSeries& s : e.series) {
            EXPECT_EQ(s.points.front().first, 0) << e.name;
            // The last point is compared with the time bound only up to a small tolerance, while
            // the first has to be exactly 0.
            EXPECT_NEAR(s.points.back().first, 10, 1e-5) << e.name;
        }
    }
    EXPECT_EQ(m.checker->resultText, "");
}

TEST(ProbaSimulator, AFilterStopsAtTheAcceptLimit)
{
    // B comes at the third step, after 3 to 6 time units: within 4 with
    // probability 1/6.
    SmcChecker m("observed.xml");
    auto job = m.check("simulate[<=4; 500]{i} : 3 : P.B");
    ASSERT_EQ(job->status, 2) << m.lastError();
    // A reference into the job, so the pruning further down is visible through it.
    const SimulationJob& sim = *job->simulation;
    EXPECT_EQ(sim.accepted, 3u);
    EXPECT_GT(sim.total, 3u);
    // At probability 1/6, three accepted runs take 18 runs on average, so the limit of 3 ends the
    // loop long before the 500 runs are used up.
    EXPECT_LT(sim.total, 500u);
    EXPECT_EQ(m.checker->resultText,
              "Tried " + std::to_string(sim.total) + " runs in total and found 3 accepting runs.");
    EXPECT_EQ(job->runsDone, static_cast<int64_t>(sim.total));
    EXPECT_EQ(job->runsAccepted, 3);
    // Computed again from the same two counts and compared for equality, so the job has to hold
    // the interval of all runs tried, not of the accepted ones alone.
    const ConfidenceInterval ci = clopperPearsonInterval(sim.total, 3, 0.05);
    EXPECT_EQ(job->interval.low, ci.lower);
    EXPECT_EQ(job->interval.high, ci.upper);
    EXPECT_EQ(job->interval.estimate, ci.estimate);
    // Only the accepting runs, each ending where B was reached (i = 3).
    job->simulation->prune();
    ASSERT_EQ(sim.expressions.size(), 1u);
    ASSERT_EQ(sim.expressions[0].series.size(), 3u);
    for (const DataSeries& s : sim.expressions[0].series) {
        EXPECT_EQ(s.points.back().second, 3);
        EXPECT_LE(s.points.back().first, 4 + 1e-5);
    }
}

TEST(ProbaSimulator, FiltersTrueAtTheStartOrNeverLeaveNoTrajectory)
{
    SmcChecker m("observed.xml");
    {
        // The filter already holds in the initial state, so both runs are accepted at once and the
        // limit of 2 ends the loop before the 4 runs are spent. Nothing remains to draw after
        // pruning.
        auto job = m.check("simulate[<=10; 4]{i} : 2 : S.S");
        ASSERT_EQ(job->status, 2) << m.lastError();
        EXPECT_EQ(job->simulation->total, 2u);
        EXPECT_EQ(job->simulation->accepted, 2u);
        EXPECT_EQ(m.checker->resultText, "Tried 2 runs in total and found 2 accepting runs.");
        job->simulation->prune();
        EXPECT_TRUE(job->simulation->expressions.empty());
    }
    {
        // The filter never holds, so all 5 runs are spent and the status is 3 instead of 2.
        auto job = m.check("simulate[<=10; 5]{i} : 2 : i > 100");
        ASSERT_EQ(job->status, 3) << m.lastError();
        EXPECT_EQ(job->simulation->total, 5u);
        EXPECT_EQ(job->simulation->accepted, 0u);
        EXPECT_EQ(m.checker->resultText, "Tried 5 runs in total and found 0 accepting runs.");
        // The last run, which ended the loop without being accepted, is not
        // kept either.
        job->simulation->prune();
        EXPECT_TRUE(job->simulation->expressions.empty());
    }
}

TEST(ProbaSimulator, LogsAreWrittenOnlyWhenAskedFor)
{
    InDirectory here("logs");
    {
        // This part has to come first: the directory is still empty, so a log found here can only
        // come from this query. Neither a sampling time nor the dump variable is set.
        SmcChecker m("observed.xml");
        auto job = m.check("simulate[<=3; 2]{i}");
        ASSERT_EQ(job->status, 2) << m.lastError();
        EXPECT_FALSE(std::filesystem::exists("sampling.log"));
        EXPECT_FALSE(std::filesystem::exists("simulation_tail.log"));
    }
    {
        VerificationOptions o;
        o.samplingTime = 1;
        SmcChecker m("observed.xml", o);
        DumpingStates dumping;
        auto job = m.check("simulate[<=3; 2]{i, x}");
        ASSERT_EQ(job->status, 2) << m.lastError();
        // x = 0 once, then 1, 2 and 3 in each run.
        EXPECT_EQ(test_files::lineCount("sampling.log"), 7u);
        EXPECT_EQ(test_files::lineCount("simulation_tail.log"), 2u);
    }
}

TEST(ProbaSimulator, LogsAreNotWrittenThroughLinksNorIntoOtherFiles)
{
    InDirectory here("refused");
    VerificationOptions o;
    o.samplingTime = 1;
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the link to it is made.
    std::ofstream("target.txt") << "kept";
    std::filesystem::create_symlink("target.txt", "sampling.log");
    // A directory under the name of the log makes it impossible to open for writing.
    std::filesystem::create_directory("simulation_tail.log");
    struct Case {
        bool dumping;
        const char* text;
    } cases[] = {{false, "Failed to write to sampling.log"}, {true, "Failed to write to simulation_tail.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Removes the link, not its target. The first case needs the link in place, so the order
        // of the cases matters.
        if (c.dumping)
            std::filesystem::remove("sampling.log");
        VerificationOptions options = o;
        options.samplingTime = c.dumping ? 0 : 1;
        SmcChecker m("observed.xml", options);
        // Held by pointer because only the second case sets the variable; it is released at the
        // end of the round.
        std::unique_ptr<DumpingStates> dumping;
        if (c.dumping)
            dumping = std::make_unique<DumpingStates>();
        try {
            m.check("simulate[<=3; 2]{i}");
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            // Only the start is compared, since the text of a system_error goes on with the
            // message of its error code.
            EXPECT_EQ(std::string(e.what()).rfind(c.text, 0), 0u) << e.what();
        }
    }
    std::ifstream in("target.txt");
    std::string text;
    in >> text;
    // Had the log been opened through the link, the text would have been truncated or added to.
    EXPECT_EQ(text, "kept");
}
