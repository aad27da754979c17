// The game solver against the brute-force attractors of tests/games/tiny_games.h
// on random untimed games, under every waiting list, search order,
// propagation and exploration setting, on a new state set and again on the
// one the previous query kept.
#include "tests/games/game_models.h"
#include "tests/games/solver_harness.h"
#include "tests/games/tiny_games.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace games_test;

TEST(GameSolverOracle, RandomUntimedGamesAgreeWithTheAttractors)
{
    std::mt19937 rng(76);
    int won[2] = {0, 0};
    for (int round = 0; round < 60; ++round) {
        const TinyGame game = randomTinyGame(rng);
        SCOPED_TRACE(game.text());
        GameSolver s(game.xml(), true);
        auto until = s.job(game.untilQuery());
        auto weak = s.job(game.weakQuery());
        ASSERT_TRUE(until && weak);
        const int expected[2] = {game.untilWon(), game.weakWon()};
        won[0] += expected[0];
        won[1] += expected[1];
        forEachSetting([&](const SolveOptions& o, const std::string& setting) {
            for (int first : {0, 1}) {
                const auto& job = first == 0 ? until : weak;
                const auto& other = first == 0 ? weak : until;
                const std::string kind = first == 0 ? "until" : "weak";
                const std::string otherKind = first == 0 ? "weak" : "until";
                s.set.reset();
                ASSERT_EQ(s.solve(job, o), expected[first]) << setting << ", " << kind;
                ASSERT_EQ(s.solve(job, o), expected[first]) << setting << ", " << kind << " on the kept set";
                ASSERT_EQ(s.solve(other, o), expected[1 - first]) << setting << ", " << otherKind << " on the kept set";
            }
        });
    }
    // The generator must give both verdicts of both objectives.
    EXPECT_GT(won[0], 5);
    EXPECT_LT(won[0], 55);
    EXPECT_GT(won[1], 5);
    EXPECT_LT(won[1], 55);
}

TEST(GameSolverOracle, TimedGamesGetTheirVerdictUnderEverySetting)
{
    struct Game {
        std::string name;
        std::string model;
        bool text;
        std::string query;
        int verdict;
    };
    const std::string reach = "control: A<> P.Goal", safe = "control: A[] not P.Bad",
                      gate = "control: A[] onBridge <= 1";
    // The controller must move to B at x = 3, before the opponent may move
    // to Bad, and wait in B until x = 4. B is first stored with x >= 3 and
    // a backward key to come; expanding it, its reset finds B with x >= 0,
    // which absorbs it (the record being expanded) and owes its key.
    const std::string absorbing = oneProcessModel(
        "<location id=\"a\"><name>A</name><label kind=\"invariant\">x &lt;= 5</label></location>"
        "<location id=\"b\"><name>B</name></location><location id=\"bad\"><name>Bad</name></location>",
        "<transition><source ref=\"a\"/><target ref=\"b\"/><label kind=\"guard\">x &gt;= 3</label></transition>"
        "<transition controllable=\"false\"><source ref=\"a\"/><target ref=\"bad\"/>"
        "<label kind=\"guard\">x &gt; 3</label></transition>"
        "<transition><source ref=\"b\"/><target ref=\"b\"/><label kind=\"assignment\">x := 0</label></transition>");
    const Game games[] = {{"w.xml", "w.xml", false, reach, 1},
                          {"l.xml", "l.xml", false, reach, 0},
                          {"s.xml", "s.xml", false, safe, 1},
                          {"s_minus.xml", "s_minus.xml", false, safe, 0},
                          {"two_step.xml", "two_step.xml", false, reach, 1},
                          {"two_step_lost.xml", "two_step_lost.xml", false, reach, 0},
                          {"absorbed while its keys are pending", absorbing, true, "control: A<> (P.B && x >= 4)", 1},
                          {"train gate of 3", trainGate("train_gate.xml", 3), true, gate, 1},
                          {"train gate of 3, lost", trainGate("train_gate_lost.xml", 3), true, gate, 0}};
    for (const Game& g : games) {
        SCOPED_TRACE(g.name);
        GameSolver s(g.model, g.text);
        auto job = s.job(g.query);
        ASSERT_TRUE(job);
        forEachSetting([&](const SolveOptions& o, const std::string& setting) {
            SCOPED_TRACE(setting);
            s.set.reset();
            ASSERT_EQ(s.solve(job, o), g.verdict);
            ASSERT_EQ(s.solve(job, o), g.verdict) << "on the kept set";
        });
    }
}

} // namespace
