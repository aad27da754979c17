// The game checker through ModelChecker::run: random tiny games against the
// brute-force oracle of tests/games/tiny_games.h under the options that
// reach the solver, the property entries of every game kind, the refusals
// and texts of the checker and of its strategy files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/base/scratch_directory.h"
#include "tests/engine/checker_fixture.h"
#include "tests/games/tiny_games.h"

#include "base/exceptions.h"
#include "engine/job.h"
#include "engine/strategy_interface.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "games/murn_state_set.h"
#include "storage/list_tables.h"
#include "system/expression.h"
#include "system/extrapolation_info.h"
#include "system/system.h"

namespace {

using games_test::TinyGame;

/// A game checker over a model text (or a file of tests/models/games/), as
/// the server makes it, with the engine's job runner.
struct Games : engine_test::QueryRunner<MurnModelChecker> {
    explicit Games(const std::string& model, const VerificationOptions& options = {}, bool text = true)
    {
        engine_test::readModel(document, "games", model, text);
        checker = std::make_shared<MurnModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(games::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }

    /// "T", "F" or "E: <message>" for the query; the result text in text.
    std::string verdict(const std::string& query, std::string* text = nullptr)
    {
        auto j = job(query);
        if (!j)
            return "no job";
        checker->run(j, testLines);
        if (text != nullptr)
            *text = checker->resultText;
        if (j->status == 6) {
            const std::string message = lastError();
            document.errors.clear();
            return "E: " + message;
        }
        return j->status == 2 ? "T" : j->status == 3 ? "F" : "status " + std::to_string(j->status);
    }
};

VerificationOptions withOptions(int priority, int consumption, int generate)
{
    VerificationOptions o;
    o.murnPriorityOrder = static_cast<uint8_t>(priority);
    o.reduction = static_cast<uint8_t>(consumption);
    o.generateStrategy = generate < 0 ? 255 : static_cast<uint8_t>(generate);
    return o;
}

const char* tf(bool won) { return won ? "T" : "F"; }

} // namespace

// Kinds 14 to 23 (reachability, safety, Büchi, cooperative) on random tiny
// games, each setting on a checker of its own
// whose state set is reused from one query to the next; every query asked
// twice, the second time on the state set the first left.
TEST(MurnModelChecker, TinyGamesAgreeWithTheOracleUnderEverySetting)
{
    std::mt19937 rng(77);
    for (int round = 0; round < 24; ++round) {
        const TinyGame g = games_test::randomTinyGame(rng);
        TinyGame reach = g; // control: A<> win
        reach.lose.assign(reach.lose.size(), false);
        TinyGame safe = g; // control: A[] not lose
        safe.win.assign(safe.win.size(), false);
        const std::vector<std::pair<std::string, bool>> queries = {
            {"control: A<> " + TinyGame::condition(g.win), reach.untilWon()},
            {g.untilQuery(), g.untilWon()},
            {"control: A[] not " + TinyGame::condition(g.lose), safe.weakWon()},
            {g.weakQuery(), g.weakWon()},
            {"control: A[] A<> " + TinyGame::condition(g.win), reach.buchiWon()},
            {g.buchiQuery(), g.buchiWon()},
            {"E<> control: A<> " + TinyGame::condition(g.win), reach.cooperativeUntilWon()},
            {g.cooperativeUntilQuery(), g.cooperativeUntilWon()},
            {"E<> control: A[] not " + TinyGame::condition(g.lose), safe.cooperativeWeakWon()},
            {g.cooperativeWeakQuery(), g.cooperativeWeakWon()},
        };
        for (int priority = 0; priority <= 4; ++priority)
            for (int consumption : {0, 1})
                for (int generate : {-1, 0, 2}) {
                    Games games(g.xml(), withOptions(priority, consumption, generate));
                    for (int pass = 0; pass < 2; ++pass)
                        for (const auto& [query, won] : queries)
                            EXPECT_EQ(games.verdict(query), tf(won))
                                << query << "\n"
                                << g.text() << "\npriority " << priority << ", consumption " << consumption
                                << ", generate " << generate << ", pass " << pass;
                }
    }
}

// What a check leaves: a won game with a strategy built gives it, a lost
// one, a check without strategy and a base query give nothing; the state
// set survives only between games.
TEST(MurnModelChecker, OnlyWhatTheCheckBuiltIsItsStrategy)
{
    Games games("deadline.xml", VerificationOptions{}, false);
    EXPECT_EQ(games.verdict("control: A<> P.Goal"), "T");
    const auto won = games.checker->getStrategy();
    ASSERT_TRUE(won);
    const auto* set = games.checker->getStateSet().get();
    ASSERT_NE(set, nullptr);

    EXPECT_EQ(games.verdict("control: A<> P.Bad"), "F");
    EXPECT_FALSE(games.checker->getStrategy());
    EXPECT_EQ(games.checker->getStateSet().get(), set) << "reused";

    EXPECT_EQ(games.verdict("E<> P.Goal"), "T");
    EXPECT_FALSE(games.checker->getStrategy());
    EXPECT_FALSE(games.checker->getStateSet());

    games.checker->setOptions(withOptions(0, 1, -1));
    EXPECT_EQ(games.verdict("control: A<> P.Goal"), "T");
    EXPECT_FALSE(games.checker->getStrategy());
}

// The entries of each kind: (formula text, trivial) per entry.
TEST(MurnModelChecker, JobEntriesOfTheGameKinds)
{
    const std::string model =
        "<nta><declaration>clock x; bool p, q; int v;</declaration><template><name>P</name>"
        "<location id=\"a\"><name>A</name></location><init ref=\"a\"/></template>"
        "<system>system P;</system></nta>";
    Games games(model);
    struct Case {
        const char* query;
        int32_t kind;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {"control: A<> q", 14, {"0", "q"}},
        {"control: A[ p U q ]", 15, {"!p", "q"}},
        {"control: A[] p", 16, {"!p", "0"}},
        {"control: A[ p W q ]", 17, {"!p", "q"}},
        {"control: A[] A<> q", 18, {"0", "q"}},
        {"control: A[] (p && A<> q)", 19, {"!p", "q"}},
        {"E<> control: A<> q", 20, {"0", "q"}},
        {"E<> control: A[ p U q ]", 21, {"!p", "q"}},
        {"E<> control: A[] p", 22, {"!p", "0"}},
        {"E<> control: A[ p W q ]", 23, {"!p", "q"}},
        {"control_t*(5, v): A<> q", 24, {"0", "q", "5", "v"}},
        {"control_t*(5, v): A[ p U q ]", 25, {"!p", "q", "5", "v"}},
        {"control_t*(v): A<> q", 26, {"0", "q", "268435455", "v"}},
        {"control_t*(v): A[ p U q ]", 27, {"!p", "q", "268435455", "v"}},
        {"control_t*: A<> q", 28, {"0", "q", "268435455", "0"}},
        {"control_t*: A[ p U q ]", 29, {"!p", "q", "268435455", "0"}},
        {"{ v, p } control: A<> q", 30, {"v", "p", "0", "q"}},
        {"{ v } control: A[ p U q ]", 31, {"v", "!p", "q"}},
        {"{ v } control: A[] p", 32, {"v", "!p", "0"}},
        {"{ v } control: A[ p W q ]", 33, {"v", "!p", "q"}},
        {"minE(v) [<=10] {v} -> {x}: <> q", 36, {"0", "q", "v", "0", "v", "x", "v", "x"}},
        {"loadStrategy {v} -> {x} (\"f.json\")", 38, {"f.json", "v", "x", "v", "x"}},
        {"saveStrategy(\"f.txt\", s)", 39, {"f.txt"}},
    };
    EXPECT_EQ(games.verdict("strategy s = control: A<> q"), "F");
    for (const Case& c : cases) {
        auto j = games.job(c.query);
        ASSERT_TRUE(j) << c.query;
        EXPECT_EQ(j->property.kind, c.kind) << c.query;
        games.checker->prepareJob(j);
        std::vector<std::string> got;
        for (size_t i = 0; i < j->propertyCount(); ++i)
            got.push_back(j->getFormula(i).str());
        EXPECT_EQ(got, c.entries) << c.query;
    }
}

// A save checks its strategy before it touches the file.
TEST(MurnModelChecker, ASaveWithoutStrategyLeavesTheFile)
{
    test_files::ScratchDirectory scratch("murn_checker_save");
    const auto file = scratch.dir / "s.txt";
    std::ofstream(file) << "kept";
    Games games("deadline.xml", VerificationOptions{}, false);
    try {
        games.checker->saveStrategy(file.string(), nullptr);
        ADD_FAILURE() << "saved without a strategy";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()), "No strategy to write to \"" + file.string() + "\"");
    }
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
}

namespace {

// The game checker with its clock bounds and System at hand.
class ExposedChecker : public MurnModelChecker {
public:
    using MurnModelChecker::MurnModelChecker;
    const ExtrapolationInfo& clockBounds() const noexcept { return bounds; }
};

} // namespace

// A stop request in the middle of a game: InterruptedException, no
// strategy and no state set kept, and the next query is answered.
TEST(MurnModelChecker, AStoppedGameIsNoVerdict)
{
    VRIX::Document document;
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "train_gate.xml");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string five = "const int N = 5;";
    text.replace(text.find(five), five.size(), "const int N = 3;");
    engine_test::readModel(document, "games", text, true);
    auto checker = std::make_shared<ExposedChecker>(&document, VerificationOptions{});
    checker->setStorageFactories(storage::storageFactories());
    checker->setRegistryExtension(games::installComponents);
    checker->initialise();
    auto queries = checker->makePropertyBuilder();
    std::ostringstream lines;

    auto stopped = engine_test::makeJob(*queries, document, "strategy s = control: A[] onBridge <= 1", true);
    ASSERT_TRUE(stopped);
    stopped->onStep = [&](int64_t steps) {
        if (steps == 50)
            checker->setStopFlag("Interrupted by the user");
    };
    EXPECT_THROW(checker->run(stopped, lines), InterruptedException);
    EXPECT_GE(stopped->steps, 50);
    EXPECT_LT(stopped->steps, 60) << "the search went on after the stop";
    EXPECT_FALSE(checker->getStrategy());
    EXPECT_FALSE(checker->getStateSet());
    EXPECT_EQ(checker->getStrategies().count("s"), 0u);

    auto again = engine_test::makeJob(*queries, document, "strategy s = control: A[] onBridge <= 1", true);
    checker->run(again, lines);
    EXPECT_EQ(again->status, 2);
    EXPECT_TRUE(checker->getStrategy());
    EXPECT_EQ(checker->getStrategies().count("s"), 1u);

    // A time-optimal game never extrapolates the hidden clock.
    auto optimal = engine_test::makeJob(*queries, document, "control_t*: A<> onBridge == 1", true);
    checker->run(optimal, lines);
    const auto hidden = static_cast<uint32_t>(checker->getSystem()->getHiddenClock());
    EXPECT_EQ(checker->clockBounds().getLowerBound(hidden), ExtrapolationInfo::neverExtrapolate);
    EXPECT_EQ(checker->clockBounds().getUpperBound(hidden), ExtrapolationInfo::neverExtrapolate);
    EXPECT_FALSE(checker->getStateSet()) << "a time-optimal game keeps no state set";
    checker.reset();
}

// A priority order the option parser would refuse is a fault of the caller.
TEST(MurnModelChecker, APriorityOrderAboveFourIsABug)
{
    VerificationOptions options;
    options.murnPriorityOrder = 5;
    Games games("deadline.xml", options, false);
    EXPECT_EQ(games.verdict("control: A<> P.Goal"), "E: Unknown priority order 5");
}
