// The game checker's shield queries (kind 45) on tests/models/shield/
// drift.xml: the synthesized shield becomes the current strategy and is
// filed under its name; an interrupt keeps nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "tests/base/scratch_directory.h"
#include "tests/engine/checker_fixture.h"

#include "base/exceptions.h"
#include "engine/job.h"
#include "games/components.h"
#include "games/murn_model_checker.h"
#include "storage/list_tables.h"
#include "strategy/shield/grid_strategy.h"
#include "strategy/shield/minimized_strategy.h"
#include "system/concrete_state.h"

namespace {

// Runs strategy queries through a full game checker and looks at what they leave behind: the
// current strategy and the table of named ones. Each test builds its own Shields, whose
// constructor reads the model, hands the checker its storage factories and game components,
// initialises it and then takes the property builder. A query text becomes a job, the checker runs
// it, and the outcome is read from the job's status, the last error or an exception. The file test
// chains queries on one checker, so its later steps rely on strategies filed by earlier ones.
struct Shields : engine_test::QueryRunner<MurnModelChecker> {
    Shields()
    {
        VerificationOptions options;
        options.quenzOutOfBounds = 2;
        options.quenzRepeatSamples = 20;
        engine_test::readModel(document, "shield", "drift.xml");
        checker = std::make_shared<MurnModelChecker>(&document, options);
        checker->setStorageFactories(storage::storageFactories());
        checker->setRegistryExtension(games::installComponents);
        checker->initialise();
        queries = checker->makePropertyBuilder();
    }
};

const char* const query = "strategy G = acontrol: A[] v >= 0 && v <= 9 {v[-2, 13]}";

} // namespace

TEST(ShieldRun, TheShieldIsTheQuerysStrategy)
{
    Shields s;
    auto j = s.job(query);
    ASSERT_TRUE(j);
    s.checker->run(j, s.testLines);
    EXPECT_EQ(j->status, 2) << s.lastError();
    EXPECT_EQ(s.checker->resultText, "$strategy_done\n");
    EXPECT_EQ(j->propertyCount(), 0u);
    // The braces of the query name one variable, v, hence one interval.
    EXPECT_EQ(j->enforcement.intervals.size(), 1u);
    const auto shield = std::dynamic_pointer_cast<quenz::Strategy>(s.checker->getStrategy());
    ASSERT_TRUE(shield);
    // The range [-2, 13] gives 13 - (-2) = 15 cells, one per unit of v.
    EXPECT_EQ(shield->cells.size(), 15u);
    // Pointer equality: the name and the current strategy must share one object, not two equal
    // ones.
    EXPECT_EQ(s.checker->findStrategy("G"), shield);
}

TEST(ShieldRun, AnInterruptKeepsNoShield)
{
    Shields s;
    auto j = s.job(query);
    ASSERT_TRUE(j);
    // The stop is raised from inside the run, at the third reported step, so synthesis must report
    // at least three steps for this test to pass.
    j->onStep = [&](int64_t step) {
        if (step == 3)
            s.checker->setStopFlag("Interrupted by the user");
    };
    EXPECT_THROW(s.checker->run(j, s.testLines), InterruptedException);
    EXPECT_FALSE(s.checker->getStrategy());
    EXPECT_EQ(s.checker->getStrategies().count("G"), 0u);
    // The checker goes on.
    EXPECT_EQ(s.status("E<> v == 7"), 2);
}

namespace {

std::string fileText(const std::filesystem::path& file)
{
    // Binary mode keeps line ends as stored, so the text can be compared exactly with what a
    // strategy prints.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The error the query ends with, "" when it succeeds.
std::string raisedBy(Shields& s, const std::string& query)
{
    auto j = s.job(query);
    // A query that yields no job must not return "", which callers take for success.
    if (!j)
        return "no job";
    s.checker->run(j, s.testLines);
    return j->status == 6 ? s.lastError() : "";
}

} // namespace

// A saved grid shield loads back as a grid shield that prints the file; a
// decision-tree file loads as the decision-tree shield; a broken file is an
// error that keeps the strategy the checker had.
TEST(ShieldRun, ShieldFilesLoad)
{
    Shields s;
    test_files::ScratchDirectory scratch("shield_run_files");
    const auto grid = scratch.dir / "g.json";
    ASSERT_EQ(s.status(query), 2) << s.lastError();
    ASSERT_EQ(raisedBy(s, "saveStrategy(\"" + grid.string() + "\", G)"), "");
    ASSERT_EQ(raisedBy(s, "strategy L = loadStrategy(\"" + grid.string() + "\")"), "");
    const auto loaded = std::dynamic_pointer_cast<quenz::Strategy>(s.checker->getStrategy());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(s.checker->findStrategy("L"), loaded);
    std::ostringstream printed;
    loaded->print(printed);
    EXPECT_EQ(printed.str(), fileText(grid));
    EXPECT_EQ(loaded->cells, std::dynamic_pointer_cast<quenz::Strategy>(s.checker->findStrategy("G"))->cells);

    const auto tree = scratch.dir / "t.json";
    nlohmann::json document = nlohmann::json::parse(fileText(grid));
    // Only the type and the tree change; the grid's cells stay in the file, so the type decides
    // which kind of strategy is loaded.
    document["type"] = "state->actionset";
    document["tree"] = {{"action", 1}};
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // query reads it.
    std::ofstream(tree) << document.dump();
    ASSERT_EQ(raisedBy(s, "strategy T = loadStrategy(\"" + tree.string() + "\")"), "");
    const auto shield = std::dynamic_pointer_cast<quenz::MinimizedStrategy>(s.checker->getStrategy());
    ASSERT_TRUE(shield);
    // The tree is a single leaf, so its action value 1 is the answer without any split on the
    // state.
    EXPECT_EQ(shield->actionsAt(*makeInitialConcreteState(*s.checker->getSystem())), 1u);

    // Broken files of either type.
    struct Case {
        std::function<void(nlohmann::json&)> edit;
        std::string message;
    } const cases[] = {
        {[](nlohmann::json& j) { j["cells"] = {1}; }, "Failed to load strategy:\n$missing_key\ncells: 1 sets for a grid of 15 cells"},
        {[](nlohmann::json& j) { j["version"] = 2; }, "Failed to load strategy:\n$wrong_version\n1.000000"},
        {[](nlohmann::json& j) {
             j["type"] = "state->actionset";
             // The value is a set of actions held as bits: 4 is bit 2, a third action, while the
             // model has two.
             j["tree"] = {{"action", 4}};
         }, "Failed to load strategy:\n$missing_key\ntree: \"action\" 4 holds an action beyond the model's 2"},
        {[](nlohmann::json& j) {
             j["type"] = "state->actionset";
             j["tree"] = 1;
         }, "Failed to load strategy:\nThis JSON is not a tree node."},
    };
    const auto broken = scratch.dir / "b.json";
    for (const Case& c : cases) {
        // Each case edits a fresh parse of the good grid file, so no damage carries over to the
        // next.
        nlohmann::json j = nlohmann::json::parse(fileText(grid));
        c.edit(j);
        std::ofstream(broken) << j.dump();
        EXPECT_EQ(raisedBy(s, "strategy B = loadStrategy(\"" + broken.string() + "\")"), c.message);
        // After a failed load there is no current strategy, yet the named ones filed earlier must
        // still be the same objects.
        EXPECT_EQ(s.checker->getStrategy(), nullptr);
        EXPECT_EQ(s.checker->getStrategies().count("B"), 0u);
        EXPECT_EQ(s.checker->findStrategy("T"), shield);
        EXPECT_EQ(s.checker->findStrategy("L"), loaded);
    }
}
