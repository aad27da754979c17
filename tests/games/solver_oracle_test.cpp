// The game solver against the brute-force attractors of tests/games/tiny_games.h
// on random untimed games, under every waiting list, search order,
// propagation and exploration setting, on a new state set and again on the
// one the previous query kept.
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
        for (int order = 0; order < 5; ++order)
            for (uint8_t forwardOrder : {0, 1})
                for (uint8_t backwardOrder : {0, 1})
                    for (bool all : {false, true})
                        for (bool exploreAll : {false, true}) {
                            const SolveOptions o{.priorityOrder = order,
                                                 .forwardOrder = forwardOrder,
                                                 .backwardOrder = backwardOrder,
                                                 .propagateAll = all,
                                                 .exploreAll = exploreAll};
                            const std::string setting = "order " + std::to_string(order) + ", search " +
                                                        std::to_string(forwardOrder) + "/" +
                                                        std::to_string(backwardOrder) + (all ? ", both sides" : "") +
                                                        (exploreAll ? ", explore all" : "");
                            for (int first : {0, 1}) {
                                const auto& job = first == 0 ? until : weak;
                                const auto& other = first == 0 ? weak : until;
                                s.set.reset();
                                ASSERT_EQ(s.solve(job, o), expected[first])
                                    << setting << ", " << (first ? "weak" : "until");
                                ASSERT_EQ(s.solve(job, o), expected[first])
                                    << setting << ", " << (first ? "weak" : "until") << " on the kept set";
                                ASSERT_EQ(s.solve(other, o), expected[1 - first])
                                    << setting << ", " << (first ? "until" : "weak") << " on the kept set";
                            }
                        }
    }
    // The generator must give both verdicts of both objectives.
    EXPECT_GT(won[0], 5);
    EXPECT_LT(won[0], 55);
    EXPECT_GT(won[1], 5);
    EXPECT_LT(won[1], 55);
}

} // namespace
