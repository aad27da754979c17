// The testing (cooperative) and the Büchi game filters: fixture games, their
// stop and their strategy calls, and both against the brute-force solutions
// of tests/games/tiny_games.h on random untimed games.
#include "tests/games/game_models.h"
#include "tests/games/solver_harness.h"
#include "tests/games/tiny_games.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace games_test;
namespace keys = pipeline::keys;
namespace names = pipeline::components::murn;

// The back-propagation of the objective, noting whether it was told to
// play cooperatively.
template <bool win, bool lose>
struct CooperationWatch : murn::BackPropagationFilter<win, lose> {
    void set(const char* key, void* value) override
    {
        if (key == keys::murn::MURNCOOPERATE && *static_cast<const bool*>(value))
            told = true;
        murn::BackPropagationFilter<win, lose>::set(key, value);
    }
    static inline bool told = false;
};

void watchCooperation(ComponentRegistry& r)
{
    r.setFactory(names::AUNTIL_BACKWARD,
                 [](ComponentRegistry*) -> pipeline::Connectable* { return new CooperationWatch<true, false>(); });
    r.setFactory(names::AWEAK_BACKWARD,
                 [](ComponentRegistry*) -> pipeline::Connectable* { return new CooperationWatch<false, true>(); });
}

bool cooperated() { return CooperationWatch<true, false>::told || CooperationWatch<false, true>::told; }

void forgetCooperation() { CooperationWatch<true, false>::told = CooperationWatch<false, true>::told = false; }

// The recording strategy, counting what the game filters ask of it.
struct CountingStrategy : RecordingStrategy {
    using RecordingStrategy::RecordingStrategy;
    void swap_tables() override { ++swaps; }
    void release_zones() override { ++releases; }
    void compact(bool winningSide) override { compacts += winningSide ? 1 : 100; }
    int swaps = 0;
    int releases = 0;
    int compacts = 0;
};

const std::string nowhere =
    oneProcessModel("<location id=\"a\"><name>A</name></location><location id=\"b\"><name>B</name></location>"
                    "<location id=\"c\"><name>C</name></location>",
                    "<transition><source ref=\"a\"/><target ref=\"b\"/></transition>");
// Goal opens at x = 3; staying in A beyond x = 2 loses, whoever plays.
const std::string tooLate = oneProcessModel(
    "<location id=\"a\"><name>A</name></location><location id=\"goal\"><name>Goal</name></location>",
    "<transition><source ref=\"a\"/><target ref=\"goal\"/><label kind=\"guard\">x &gt;= 3</label></transition>");
// S- without the invariant: the opponent moves to Bad once x > 4 unless it
// is kind enough to let P wait for ever.
const std::string patient =
    oneProcessModel("<location id=\"a\"><name>A</name></location><location id=\"bad\"><name>Bad</name></location>",
                    "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"bad\"/>"
                    "<label kind=\"guard\">x &gt; 4</label></transition>");

TEST(MurnTestingFilter, FixtureGames)
{
    struct Case {
        const char* name;
        std::string model;
        bool text;
        std::string query;
        int alone; // the controller's verdict alone (the same query without E<>)
        int verdict;
        bool cooperativePhase; // without a strategy
    };
    const Case cases[] = {
        {"won alone", "w.xml", false, "E<> control: A<> P.Goal", 1, 1, false},
        {"safe alone", "s.xml", false, "E<> control: A[] not P.Bad", 1, 1, false},
        {"goal nowhere", nowhere, true, "E<> control: A<> P.C", 0, 0, false},
        {"no losing state", "l.xml", false, "E<> control: A<> P.Goal", 0, 1, false},
        {"reachable together", "l.xml", false, "E<> control: A[ not P.Bad U P.Goal ]", 0, 1, true},
        {"too late together", tooLate, true, "E<> control: A[ not (P.A && x > 2) U P.Goal ]", 0, 0, true},
        {"safe together", patient, true, "E<> control: A[] not P.Bad", 0, 1, true},
    };
    for (const Case& c : cases)
        for (bool withStrategy : {false, true})
            for (bool all : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (withStrategy ? ", strategy" : "") + (all ? ", both sides" : ""));
                GameSolver s(c.model, c.text);
                s.adjustRegistry = watchCooperation;
                auto job = s.job(c.query);
                ASSERT_TRUE(job);
                ASSERT_GE(job->property.kind, 20);
                CountingStrategy strategy(s.stateSet().shared_from_this(), s.system());
                forgetCooperation();
                const int verdict = s.solve(job, {.propagateAll = all, .strategy = withStrategy ? &strategy : nullptr});
                EXPECT_EQ(verdict, c.verdict);
                EXPECT_EQ(s.sink.signals, c.verdict) << "a met objective is signalled once";
                EXPECT_EQ(s.sink.nonNull, 0);
                EXPECT_EQ(s.stopped, c.verdict == 1) << "only the sink's answer stops it";
                // With a strategy the cooperative phase runs whenever the
                // controller alone loses and the goal was seen.
                const bool phase =
                    c.cooperativePhase || (withStrategy && c.alone == 0 && std::string(c.name) != "goal nowhere");
                EXPECT_EQ(cooperated(), phase);
                if (withStrategy) {
                    EXPECT_EQ(strategy.swaps, phase ? 1 : 0) << "the first phase's moves go to the other table";
                }
                // The controller alone, on a state set of its own.
                GameSolver alone(c.model, c.text);
                EXPECT_EQ(alone.solve(c.query.substr(4), {.propagateAll = all}), c.alone);
            }
}

TEST(MurnTestingFilter, AWrapperWithoutASinkStillAnswers)
{
    GameSolver s("l.xml");
    auto job = s.job("E<> control: A[ not P.Bad U P.Goal ]");
    murn::MurnFilter* inner = nullptr;
    auto filter = s.makeGameFilter(job, {}, &inner);
    filter->connect(nullptr);
    SymbolicState* initial = s.system().getInitialState();
    EXPECT_TRUE(filter->put(initial));
    initial->recycle();
    filter->clear();
    EXPECT_EQ(s.sink.signals, 0);
}

TEST(MurnTestingFilter, AStopInEitherPhaseGivesZero)
{
    // In the first phase, in the exploration of the rest and in the
    // cooperative drain.
    expectAStopAtEveryStepGivesZero("l.xml", false, "E<> control: A[ not P.Bad U P.Goal ]");
}

TEST(MurnBuchiFilter, FixtureGames)
{
    struct Case {
        const char* file;
        std::string query;
        int verdict;
        size_t goalsLeft; // goal records counted at the end (won games)
    };
    const std::string again = "control: A[] (true && A<> P.Goal)";
    const Case cases[] = {
        {"buchi.xml", again, 1, 1},
        {"buchi_sink.xml", again, 0, 0},
        {"buchi_dead_end.xml", "control: A[] (true && A<> (P.Goal || P.Goal2))", 1, 1},
        {"buchi_dead_end.xml", "control: A[] (true && A<> P.Goal2)", 0, 0},
        {"buchi.xml", "control: A[] (not P.Goal and A<> P.A)", 0, 0},
    };
    for (const Case& c : cases)
        forEachSetting([&](const SolveOptions& o, const std::string& setting) {
            if (o.exploreAll)
                return; // forced anyway
            for (bool withStrategy : {false, true}) {
                SCOPED_TRACE(std::string(c.file) + ": " + c.query + ", " + setting +
                             (withStrategy ? ", strategy" : ""));
                GameSolver s(c.file);
                auto job = s.job(c.query);
                ASSERT_TRUE(job);
                ASSERT_TRUE(job->property.kind == 18 || job->property.kind == 19);
                CountingStrategy strategy(s.stateSet().shared_from_this(), s.system());
                SolveOptions options = o;
                options.strategy = withStrategy ? &strategy : nullptr;
                size_t goals = 0, wins = 0;
                const int verdict = s.solve(job, options, [&](murn::MurnFilter& filter) {
                    auto& buchi = dynamic_cast<murn::MurnBuchiFilter&>(filter);
                    goals = buchi.goalCounter().size();
                    wins = buchi.winCounter().size();
                    EXPECT_EQ(filter.getWaitingList()->size(), 0u);
                });
                EXPECT_EQ(verdict, c.verdict);
                EXPECT_EQ(s.sink.signals, c.verdict);
                EXPECT_EQ(s.stopped, c.verdict == 1);
                if (c.verdict == 1) {
                    EXPECT_EQ(goals, c.goalsLeft);
                    EXPECT_EQ(wins, c.goalsLeft) << "at the fixpoint every goal left wins";
                }
                if (withStrategy && c.verdict == 1) {
                    EXPECT_FALSE(strategy.moves.empty());
                }
                if (withStrategy && c.verdict == 0) {
                    EXPECT_GE(strategy.compacts % 100, 1) << "a lost game keeps only its counter-moves";
                }
                // The second query on the kept set agrees.
                EXPECT_EQ(s.solve(job, options), c.verdict) << "on the kept set";
            }
        });
}

TEST(MurnBuchiFilter, ASecondRoundStartsFromScratch)
{
    // The dead end is a goal of the first round only: its round ends with
    // two goal records of which one wins, so a second round runs (the
    // strategy's zones released for it) and keeps the other.
    GameSolver s("buchi_dead_end.xml");
    auto job = s.job("control: A[] (true && A<> (P.Goal || P.Goal2))");
    CountingStrategy strategy(s.stateSet().shared_from_this(), s.system());
    EXPECT_EQ(s.solve(job, {.strategy = &strategy}), 1);
    EXPECT_GE(strategy.releases, 1);
    GameSolver t("buchi.xml");
    CountingStrategy first(t.stateSet().shared_from_this(), t.system());
    EXPECT_EQ(t.solve("control: A[] (true && A<> P.Goal)", {.strategy = &first}), 1);
    EXPECT_EQ(first.releases, 0) << "every goal won in the first round: no second one";
}

TEST(MurnBuchiFilter, AStopInAnyRoundGivesZero)
{
    expectAStopAtEveryStepGivesZero("buchi_dead_end.xml", false, "control: A[] (true && A<> (P.Goal || P.Goal2))");
}

TEST(GameVariantsOracle, RandomUntimedGamesAgreeWithTheNestedFixpointAndTheCooperativeAttractor)
{
    std::mt19937 rng(77);
    int won[3] = {0, 0, 0};
    for (int round = 0; round < 50; ++round) {
        const TinyGame game = randomTinyGame(rng);
        SCOPED_TRACE(game.text());
        GameSolver s(game.xml(), true);
        struct Query {
            const char* kind;
            std::shared_ptr<engine_test::CheckerJob> job;
            int expected;
        };
        const Query queries[] = {{"Büchi", s.job(game.buchiQuery()), game.buchiWon()},
                                 {"cooperative until", s.job(game.cooperativeUntilQuery()), game.cooperativeUntilWon()},
                                 {"cooperative weak", s.job(game.cooperativeWeakQuery()), game.cooperativeWeakWon()}};
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(queries[k].job);
            won[k] += queries[k].expected;
        }
        // Every waiting list (the search orders changing with it), one side
        // or both propagated, with and without a strategy: on the state set
        // the previous query kept, then on a new one.
        for (int order = 0; order < 5; ++order)
            for (bool all : {false, true}) {
                const SolveOptions o{.priorityOrder = order,
                                     .forwardOrder = static_cast<uint8_t>(order % 2),
                                     .backwardOrder = static_cast<uint8_t>(order / 2 % 2),
                                     .propagateAll = all};
                const std::string setting = "order " + std::to_string(order) + (all ? ", both sides" : "");
                for (const Query& q : queries)
                    for (bool withStrategy : {false, true}) {
                        SCOPED_TRACE(std::string(q.kind) + ", " + setting + (withStrategy ? ", strategy" : ""));
                        CountingStrategy strategy(s.stateSet().shared_from_this(), s.system());
                        SolveOptions options = o;
                        options.strategy = withStrategy ? &strategy : nullptr;
                        ASSERT_EQ(s.solve(q.job, options), q.expected);
                        ASSERT_EQ(s.sink.signals, q.expected);
                    }
                for (const Query& q : queries) {
                    s.set.reset();
                    ASSERT_EQ(s.solve(q.job, o), q.expected) << q.kind << ", " << setting << ", new state set";
                }
            }
    }
    // The generator must give both verdicts of every objective.
    for (int k = 0; k < 3; ++k) {
        EXPECT_GT(won[k], 3) << k;
        EXPECT_LT(won[k], 47) << k;
    }
}

} // namespace
