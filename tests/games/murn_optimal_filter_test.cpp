// The time-optimal game filter on the deadline game of
// tests/models/games/deadline.xml and the fixtures W and L: the time it
// sends, its bounds, its statistic, its stop, and its bound stage alone.
#include "tests/games/game_models.h"
#include "tests/games/solver_harness.h"

#include <gtest/gtest.h>

#include "base/exceptions.h"
#include "engine/telemetry.h"
#include "system/trivial_expressions.h"

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace games_test;
namespace keys = pipeline::keys;

// Each of the nine queries is solved under 5 x 2 x 2 = 20 settings, because neither the waiting
// order, nor propagating both sides, nor exploring the rest may change the verdict or the time
// sent.
TEST(MurnOptimalFilter, TheLeastTimeGoesToTheSink)
{
    // An empty sent list means that the sink must receive nothing at all, which goes with verdict
    // 0.
    struct Case {
        const char* file;
        std::string query;
        int verdict;
        std::vector<int> sent;
    };
    const std::string fastest = "control_t*: A<> P.Goal";
    // In the two-argument form the first number is an inclusive upper bound on the time. The goal
    // needs 3, so 10 and 3 both give 3 while 2 loses. The lone 0 of the one-argument form does not
    // cut the search, since 3 is still sent.
    const Case cases[] = {
        {"deadline.xml", fastest, 1, {3}},
        {"deadline.xml", "control_t*: A[ not P.Trap U P.Goal ]", 1, {3}},
        {"deadline.xml", "control_t*(10, 0): A<> P.Goal", 1, {3}},
        {"deadline.xml", "control_t*(3, 0): A<> P.Goal", 1, {3}},
        {"deadline.xml", "control_t*(0): A<> P.Goal", 1, {3}},
        // A bound below the time the goal needs: nothing wins, nothing is
        // sent.
        {"deadline.xml", "control_t*(2, 0): A<> P.Goal", 0, {}},
        {"deadline.xml", "control_t*: A<> P.Bad", 0, {}},
        {"w.xml", fastest, 1, {2}},
        {"l.xml", fastest, 0, {}},
    };
    for (const Case& c : cases)
        for (int order = 0; order < 5; ++order)
            for (bool all : {false, true})
                for (bool exploreAll : {false, true}) {
                    SCOPED_TRACE(std::string(c.file) + ": " + c.query + ", order " + std::to_string(order) +
                                 (all ? ", both sides" : "") + (exploreAll ? ", explore all" : ""));
                    // A new solver for each setting, so that no sink value or state set carries
                    // over from the run before.
                    GameSolver s(c.file);
                    auto job = s.job(c.query);
                    ASSERT_TRUE(job);
                    ASSERT_GE(job->property.kind, 24);
                    // Starts at 1 so that the explore-all check fails if the callback never runs.
                    size_t left = 1;
                    const int verdict =
                        s.solve(job, {.priorityOrder = order, .propagateAll = all, .exploreAll = exploreAll},
                                [&](murn::MurnFilter& f) { left = f.getWaitingList()->size(); });
                    EXPECT_EQ(verdict, c.verdict);
                    EXPECT_EQ(s.sink.values, c.sent);
                    EXPECT_EQ(s.sink.signals, static_cast<int>(c.sent.size())) << "no null item";
                    // Without explore-all the search may answer with states still waiting, so the
                    // count is checked only here.
                    if (exploreAll) {
                        EXPECT_EQ(left, 0u) << "the rest is explored before the answer";
                    }
                    EXPECT_EQ(s.set, nullptr) << "the state set is not kept";
                }
}

TEST(MurnOptimalFilter, WithoutExtrapolationTheBoundStageFollowsDelay)
{
    GameSolver s("deadline.xml");
    // Must be in place before solve builds the filter chain from the registry.
    s.adjustRegistry = [](ComponentRegistry& r) { r.erase("murn-extrapolation-filter"); };
    EXPECT_EQ(s.solve("control_t*: A<> P.Goal"), 1);
    EXPECT_EQ(s.sink.values, std::vector<int>{3});
}

TEST(MurnOptimalFilter, TheStrategyIsMarkedWon)
{
    GameSolver s("deadline.xml");
    auto job = s.job("control_t*: A<> P.Goal");
    RecordingStrategy strategy(s.stateSet().shared_from_this(), s.system());
    EXPECT_EQ(s.solve(job, {.strategy = &strategy}), 1);
    EXPECT_TRUE(strategy.winning);
    EXPECT_FALSE(strategy.moves.empty());
    EXPECT_EQ(s.sink.values, std::vector<int>{3});
}

TEST(MurnOptimalFilter, KnownBestIsTheBoundOnceEvaluated)
{
    GameSolver s("deadline.xml");
    // Set before the filter is built, since the statistic is looked up straight after.
    s.telemetry = std::make_shared<DefaultTelemetryCollector>();
    auto job = s.job("control_t*(7, 0): A<> P.Goal");
    murn::MurnFilter* solver = nullptr;
    auto filter = s.makeGameFilter(job, {}, &solver);
    const StatisticDescriptor* known = s.telemetry->find("Known best");
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->group, "MurnOptimalFilter");
    EXPECT_EQ(known->unit, "time units");
    EXPECT_EQ(known->id, 1);
    // The job's bound of 7 is not in force yet: it shows only once put has started the search.
    EXPECT_EQ(s.telemetry->read("Known best"), 1073741823);
    auto& optimal = dynamic_cast<murn::MurnOptimalFilter&>(*solver);
    try {
        // The one statistic has id 1, so 2 is the nearest id that must be refused.
        optimal.value(2);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Unknown statistics ID");
    }
    // Read while the search runs: the bound the job gave, then the time.
    std::vector<int32_t> seen;
    // Only changes are recorded, so the expected list is {7, 3} however many steps the search
    // takes at either value.
    job->onStep = [&](int64_t) {
        const int32_t v = *s.telemetry->read("Known best");
        if (seen.empty() || seen.back() != v)
            seen.push_back(v);
    };
    SymbolicState* initial = s.system().getInitialState();
    EXPECT_TRUE(filter->put(initial));
    // The caller still holds its initial state after put and has to recycle it, also when put
    // throws.
    initial->recycle();
    EXPECT_EQ(s.telemetry->read("Known best"), 3);
    EXPECT_EQ(seen, (std::vector<int32_t>{7, 3}));
    filter->clear();
    filter.reset();
    EXPECT_EQ(s.telemetry->find("Known best"), nullptr) << "the statistic goes with the filter";
}

TEST(MurnOptimalFilter, AStopGivesZeroAndNoTime)
{
    // Run to the end this query gives verdict 1, so a zero comes from the stop and not from the
    // game.
    expectAStopAtEveryStepGivesZero("deadline.xml", false, "control_t*: A<> P.Goal");
}

TEST(MurnOptimalFilter, AStateSetWithRecordsIsRefused)
{
    GameSolver s("deadline.xml");
    // The plain game leaves its state set in the solver, and the next job then meets it. Were it
    // empty, there would be nothing to refuse.
    ASSERT_EQ(s.solve("control: A<> P.Goal"), 1);
    ASSERT_GT(s.set->size(), 0u);
    auto job = s.job("control_t*: A<> P.Goal");
    auto filter = s.makeGameFilter(job, {});
    SymbolicState* initial = s.system().getInitialState();
    try {
        // The refusal comes from put, when the search starts, and not from building the filter.
        filter->put(initial);
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "The time-optimal game needs a state set of its own");
    }
    initial->recycle();
    filter->clear();
}

// The successors the bound stage hands on.
struct Collect : pipeline::Sink<Successor> {
    bool put(Successor* s) override
    {
        // The zone is copied before the state is recycled, because a pooled state may be reused.
        // The sink owns each state it accepts.
        zones.push_back(s->state->zone);
        s->state->recycle();
        return true;
    }
    std::vector<dbm::fed_t> zones;
};

TEST(MurnUpperBoundFilter, DropsWhatCannotMeetTheBound)
{
    GameSolver s("deadline.xml");
    System& system = s.system();
    murn::MurnUpperBoundFilter stage;
    stage.set(keys::SYSTEM, &system);
    // Setting the system is enough for the stage to pick up its time clock.
    ASSERT_EQ(stage.timeClock, system.getHiddenClock());
    Collect sink;
    stage.connect(&sink);
    const auto hidden = static_cast<uint32_t>(system.getHiddenClock());
    // Freeing the hidden clock and letting time pass leaves it without an upper bound, so any
    // bound found later was put there by the stage.
    const auto successor = [&]() {
        SymbolicState* st = system.getInitialState();
        st->zone.freeClock(hidden);
        st->zone.delay();
        return st;
    };
    struct Case {
        int32_t bound;
        int32_t heuristic;
        bool passes;
        int32_t largest; // the hidden clock's bound left
    };
    // The clock may reach bound minus heuristic: 10 - 2 leaves 8. A limit of 0 (3 - 3) still
    // passes, as the clock can be 0, but 3 - 5 = -2 and -1 - 0 = -1 leave no point and the state
    // is dropped.
    for (const Case& c : {Case{10, 2, true, 8}, Case{10, 0, true, 10}, Case{3, 3, true, 0}, Case{3, 5, false, 0},
                          Case{-1, 0, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.bound) + " - " + std::to_string(c.heuristic));
        stage.bound = c.bound;
        stage.heuristic = std::make_shared<Constant>(c.heuristic);
        sink.zones.clear();
        Successor item{successor(), EdgeVector(), nullptr};
        // Measured after the successor was taken from the pool, so the one extra entry is that
        // state coming back: recycled by the sink if it passed, by the stage if it was dropped.
        const size_t pooled = system.statePool.size();
        EXPECT_EQ(stage.put(&item), c.passes);
        EXPECT_EQ(system.statePool.size(), pooled + 1) << "the state went back to the pool either way";
        ASSERT_EQ(sink.zones.size(), c.passes ? 1u : 0u);
        if (c.passes) {
            EXPECT_EQ(sink.zones[0].largestImpliedUpperBound(hidden), c.largest);
        }
    }
}

} // namespace
