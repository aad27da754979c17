// Games under partial observation through the game checker
// (ModelChecker::run): random tiny games against the brute-force attractors
// of tests/games/tiny_games.h, the strategy the run keeps, the refusals.
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/games/po/po_games.h"
#include "tests/games/tiny_games.h"

#include "engine/job.h"
#include "games/po/po_strategy.h"

namespace {

using games_test::TinyGame;
using po_test::POGames;

/// The tiny game's model with every controllable edge an action of its own
/// (c0, c1, ...): under partial observation the controller names its moves.
std::string withActions(const TinyGame& g)
{
    std::string xml = g.xml();
    int k = 0;
    for (size_t at = xml.find("<transition>"); at != std::string::npos; at = xml.find("<transition>", at + 1))
        xml.replace(at, 12, "<transition action=\"c" + std::to_string(k++) + "\">");
    return xml;
}

std::string observing(const std::vector<bool>& seen)
{
    std::string text;
    for (size_t k = 0; k < seen.size(); ++k)
        if (seen[k])
            text += (text.empty() ? "" : ", ") + std::string("P.L") + std::to_string(k);
    return "{ " + text + " } ";
}

} // namespace

// One observation per location: the controller sees everything, and the
// reachability verdict is the full-observation one. Some locations seen: a
// won game under partial observation is won under full observation, for
// reachability and safety.
TEST(POGameChecker, TinyGamesAgreeWithTheAttractors)
{
    std::mt19937 rng(87);
    int won = 0, safetyLostSeeingAll = 0, partialWon = 0;
    for (int round = 0; round < 60; ++round) {
        const TinyGame game = games_test::randomTinyGame(rng);
        SCOPED_TRACE(game.text());
        POGames g(withActions(game));
        const std::vector<bool> all(static_cast<size_t>(game.locations), true);
        const std::string until = game.untilQuery().substr(std::string("control: ").size());
        const std::string weak = game.weakQuery().substr(std::string("control: ").size());
        const char* expected = game.untilWon() ? "T" : "F";
        won += game.untilWon();
        EXPECT_EQ(g.verdict(observing(all) + "control: " + until), expected) << "seeing every location";
        // Waiting inside a set counts for nothing: safety is only sound.
        const std::string safeAll = g.verdict(observing(all) + "control: " + weak);
        if (safeAll == "T")
            EXPECT_TRUE(game.weakWon()) << "safety, seeing every location";
        else
            safetyLostSeeingAll += game.weakWon();

        std::vector<bool> some(all.size());
        for (size_t k = 0; k < some.size(); ++k)
            some[k] = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
        some[0] = true;
        const std::string partUntil = g.verdict(observing(some) + "control: " + until);
        const std::string partWeak = g.verdict(observing(some) + "control: " + weak);
        ASSERT_TRUE(partUntil == "T" || partUntil == "F") << partUntil;
        ASSERT_TRUE(partWeak == "T" || partWeak == "F") << partWeak;
        if (partUntil == "T") {
            EXPECT_TRUE(game.untilWon()) << "reachability, seeing " << observing(some);
        }
        if (partWeak == "T") {
            EXPECT_TRUE(game.weakWon()) << "safety, seeing " << observing(some);
        }
        partialWon += partUntil == "T";
    }
    EXPECT_GT(won, 5);
    EXPECT_GT(partialWon, 2);
    RecordProperty("safetyLostSeeingAll", safetyLostSeeingAll);
}

// The smallest game found where partial observation won and full
// observation does not: in L0 the controller may loop by c, the opponent
// may move to the goal L1 but need not, as time may always pass. The set of
// L0 keeps c (always enabled) and reaches L1 only when the opponent moves:
// the loop is no progress, and the set is not winning.
TEST(POGameChecker, ALoopThatKeepsTheObservationIsNoProgress)
{
    TinyGame game;
    game.locations = 2;
    game.moves = {{0, 0, true}, {0, 1, false}};
    game.win = {false, true};
    game.lose = {false, false};
    ASSERT_FALSE(game.untilWon());
    POGames g(withActions(game));
    EXPECT_EQ(g.verdict("{ P.L0, P.L1 } control: A<> P.L1"), "F");
}

namespace {

/// A tiny game whose k-th edge carries the k-th name ("" for none: an
/// uncontrollable edge), so that several edges may share one action.
std::string withNames(const TinyGame& g, const std::vector<std::string>& names)
{
    std::string xml = g.xml();
    size_t k = 0;
    for (size_t at = xml.find("<transition"); at != std::string::npos; at = xml.find("<transition", at + 1), ++k)
        if (k < names.size() && !names[k].empty())
            xml.insert(at + 11, " action=\"" + names[k] + "\"");
    return xml;
}

} // namespace

// Moves that stay in an observation set under one choice: a cycle of them
// lets the play stay in the set for ever (the controller repeating its
// action, or the opponent moving), so that choice cannot win the set; a
// chain of them that leaves the set can.
TEST(POGameChecker, OnlyMovesThatLeaveTheSetAreProgress)
{
    struct Case {
        const char* what;
        std::vector<TinyGame::Move> moves;
        std::vector<std::string> names;
        const char* observed;
        const char* verdict;
    };
    const std::vector<Case> cases = {
        {"the opponent loops in L0 before the controller moves to the goal",
         {{0, 0, false}, {0, 1, true}}, {"", "go"}, "P.L0, P.L1", "F"},
        {"the opponent moves between L0 and L2, both unseen",
         {{0, 2, false}, {2, 0, false}, {0, 1, true}, {2, 1, true}}, {"", "", "go", "go"}, "P.L1", "F"},
        {"go leads from L0 to L2 and back, the opponent may leave from L2",
         {{0, 2, true}, {2, 0, true}, {2, 1, false}}, {"go", "go", ""}, "P.L1", "F"},
        {"go leads from L0 through the unseen L2 to the goal",
         {{0, 2, true}, {2, 1, true}}, {"go", "go"}, "P.L1", "T"},
        {"the opponent may move from L0 to L2, both unseen, go wins from both",
         {{0, 2, false}, {0, 1, true}, {2, 1, true}}, {"", "go", "go"}, "P.L1", "T"},
        {"a loop by one action, a way out by another",
         {{0, 0, true}, {0, 1, true}}, {"stay", "go"}, "P.L0, P.L1", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TinyGame game;
        game.locations = 3;
        game.moves = c.moves;
        game.win = {false, true, false};
        game.lose = {false, false, false};
        POGames g(withNames(game, c.names));
        EXPECT_EQ(g.verdict(std::string("{ ") + c.observed + " } control: A<> P.L1"), c.verdict);
    }
}

TEST(POGameChecker, TheStrategyIsMadeOnlyWhenAskedFor)
{
    const std::string model = "games/po/h.xml";
    for (int generate : {-1, 0}) {
        VerificationOptions o;
        o.generateStrategy = generate < 0 ? 255 : static_cast<uint8_t>(generate);
        POGames g("po/h.xml", o, false);
        EXPECT_EQ(g.verdict("{ P.L1, P.L2 } control: A<> P.Goal"), "T");
        const auto& s = g.checker->getPOStrategy();
        if (generate < 0) {
            EXPECT_EQ(s, nullptr);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_FALSE(s->mode);
        EXPECT_TRUE(s->answer);
        std::ostringstream os;
        s->print(os);
        EXPECT_EQ(os.str().rfind("Displaying the strategies to win:\n\nNode n\u00b0 0\n", 0), 0u) << os.str();
        EXPECT_EQ(g.checker->getStrategy(), nullptr) << "not filed";
        EXPECT_EQ(g.verdict("{ P.L1, P.L2 } control: A[] not P.Bad"), "T");
        ASSERT_NE(g.checker->getPOStrategy(), nullptr);
        EXPECT_TRUE(g.checker->getPOStrategy()->mode);
        EXPECT_EQ(g.verdict("E<> P.Goal"), "T");
        EXPECT_EQ(g.checker->getPOStrategy(), nullptr) << "dropped by the next check";
    }
}

TEST(POGameChecker, MoreThanThirtyObservationsAreRefused)
{
    POGames g("po/h.xml", {}, false);
    std::string thirty = "P.L1";
    for (int k = 1; k < 30; ++k)
        thirty += ", P.L1";
    EXPECT_EQ(g.verdict("{ " + thirty + " } control: A<> P.Goal"), "T");
    EXPECT_EQ(g.verdict("{ " + thirty + ", P.L2 } control: A<> P.Goal"), "E: At most 30 observations are supported");
    // The checker goes on.
    EXPECT_EQ(g.verdict("{ P.L1, P.L2 } control: A<> P.Goal"), "T");
}
