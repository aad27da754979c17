// End to end: listing, printing and choosing named strategies on the real
// server program's pipes, with tests/models/strategy/win.xml (a won timed
// game) and tests/models/strategy/grid.xml (a counter under a grid shield,
// which at the start allows only inc).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "strategy";
const std::filesystem::path win = models / "win.xml";
const std::filesystem::path grid = models / "grid.xml";

const std::string not_loaded = R"({"#error":"Model Checker requested when not initialized"})";
const std::string no_such = R"({"res":"err","info":"No such strategy"})";
const std::string ok = R"({"res":"ok","info":""})";

const std::string shield_options = request("setOptions", "--out-of-bounds 2 --repeat-samples 50");
const std::string shield_query = "strategy H = acontrol: A[] v >= 0 && v <= 3 {v[-1, 5]}";

// The concrete successors of grid.xml's initial state (v = 0 in Decide).
const std::string first_step =
    R"({"cmd":"concreteGetSuccessor","args":{"state":{"locs":[0],"vars":[0],"fpvars":[],"clocks":[0,0,0],)"
    R"("lim":{"max":0,"strict":false}},"delay":0,"edges":[],"interval":10}})";

// How many transitions a concreteGetSuccessor answer offers: 2 without a
// strategy; none under the shield, which has no windows for the simulator.
size_t offered(const std::string& answer)
{
    const json reply = json::parse(answer);
    EXPECT_EQ(reply["res"], "ok") << answer;
    return reply["info"]["transitions"].size();
}

std::string save(const std::filesystem::path& file, const std::string& name)
{
    return check("saveStrategy(" + json(file.string()).dump() + ", " + name + ")");
}

// The error message of a query answer; empty when the query did not fail.
std::string query_error(const std::string& answer)
{
    const json info = json::parse(answer)["info"];
    return info["status"] == "E" ? info["error"]["msg"].get<std::string>() : std::string();
}

} // namespace

TEST(StrategyCommandsProcess, WithoutAModelAndWithoutStrategies)
{
    ServerProcess server;
    server.send(request("getStrategies") + request("setStrategy") + request("setZoneStrategy") +
                request("setStrategy", "S") + request("setZoneStrategy", "S") + request("getZoneStableStrategies") +
                request("getStrategyJson", "x") + load(win) + request("getStrategies") +
                request("getZoneStableStrategies") + request("getStrategyJson", "x") + request("setStrategy", "x") +
                // Bad requests: no args, args of the wrong type; the server goes on.
                R"({"cmd":"getStrategies"})" + R"({"cmd":"setZoneStrategy","args":["S"]})" +
                request("getStrategyJson", "") + request("getStrategies") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    const std::vector<std::string> expected = {not_loaded,
                                               ok,
                                               ok,
                                               not_loaded,
                                               not_loaded,
                                               not_loaded,
                                               not_loaded,
                                               "(model)",
                                               R"({"res":"ok","info":[]})",
                                               R"({"res":"ok","info":[""]})",
                                               no_such,
                                               ok,
                                               R"({"#error":"Expected ',', found '}'."})",
                                               R"({"#error":"Expected string literal"})",
                                               no_such,
                                               R"({"res":"ok","info":[]})"};
    ASSERT_EQ(got.size(), expected.size()) << server.output;
    for (size_t k = 0; k < got.size(); ++k) {
        if (k == 7)
            continue;
        EXPECT_EQ(got[k], expected[k]) << k;
    }
    EXPECT_EQ(json::parse(got[7])["res"], "ok") << got[7];
    // The refusal is a reply like any other, ended by a line feed.
    EXPECT_NE(server.output.find(no_such + "\n"), std::string::npos);
}

TEST(StrategyCommandsProcess, AWonGameListsAndPrintsItsStrategy)
{
    test_files::ScratchDirectory scratch("strategy_commands_win");
    const std::filesystem::path file = scratch.dir / "s.txt";
    const std::vector<std::string> got = answers_to(
        load(win) + check("strategy S = control: A<> P.Goal") + request("getStrategies") +
        request("getZoneStableStrategies") + request("getStrategyJson", "S") + request("getStrategyJson", "s") +
        save(file, "S") + request("setZoneStrategy", "S") + request("setStrategy", "S"));
    ASSERT_EQ(got.size(), 9u);
    EXPECT_EQ(json::parse(got[1])["info"]["status"], "T") << got[1];
    EXPECT_EQ(got[2], R"({"res":"ok","info":["S"]})");
    EXPECT_EQ(got[3], R"({"res":"ok","info":["","S"]})");
    const json printed = json::parse(got[4]);
    ASSERT_EQ(printed["res"], "ok") << got[4];
    const std::string text = printed["info"];
    EXPECT_EQ(text.rfind("Initial state:\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nStrategy to win:\n"), std::string::npos) << text;
    EXPECT_EQ(got[5], no_such); // names are compared exactly
    // The reply holds the text a save writes.
    EXPECT_EQ(json::parse(got[6])["info"]["status"], "T") << got[6];
    EXPECT_EQ(text, text_of(file));
    EXPECT_EQ(got[7], ok);
    EXPECT_EQ(got[8], ok);
}

// The zone strategy chosen is the symbolic simulator's: under S the move to
// Goal is offered from x in [2, 3) only, the opponent's move to Bad as
// before.
TEST(StrategyCommandsProcess, TheChosenZoneStrategyRestrictsTheSymbolicSimulator)
{
    ServerProcess server;
    server.send(load(win) + request("getInitialStateSymbolic"));
    const std::string initial = answer_at(server, 1);
    ASSERT_FALSE(initial.empty());
    const std::string successors = successors_of(json::parse(initial)["info"]);
    server.send(check("strategy S = control: A<> P.Goal") + request("setZoneStrategy", "S") + successors +
                request("setStrategy") + successors + request("setZoneStrategy") + successors + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(got.size(), 9u);
    // The upper bound of x (2 x 3 + 1: x < 3; 2 x 4 + 1: x <= 4) in the
    // source zone of the edge with the given number.
    const auto upper = [](const std::string& answer, int edge) {
        const json reply = json::parse(answer);
        for (const json& s : reply["info"]["succ"]) {
            if (s["trans"][0]["parts"][0]["eid"] != edge)
                continue;
            for (const json& c : s["src"]["dbm"])
                if (c["i"] == 1 && c["j"] == 0)
                    return c["b"].get<int>();
        }
        return -1;
    };
    EXPECT_EQ(got[3], ok);
    EXPECT_EQ(upper(got[4], 0), 7) << got[4];
    EXPECT_EQ(upper(got[4], 1), 8) << got[4];
    // Choosing no concrete strategy leaves the zone strategy.
    EXPECT_EQ(upper(got[6], 0), 7) << got[6];
    EXPECT_EQ(upper(got[8], 0), 8) << got[8];
    EXPECT_EQ(upper(got[8], 1), 8) << got[8];
}

TEST(StrategyCommandsProcess, AShieldIsNotZoneStableAndStaysChosen)
{
    const std::vector<std::string> got = answers_to(
        load(grid) + shield_options + check(shield_query) + request("getStrategies") +
        request("getZoneStableStrategies") + first_step + request("setStrategy", "H") + first_step +
        request("setZoneStrategy", "nope") + first_step + request("setStrategy", "nope") + first_step +
        request("setStrategy", "H") + request("setStrategy") + first_step);
    ASSERT_EQ(got.size(), 15u);
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
    EXPECT_EQ(got[3], R"({"res":"ok","info":["H"]})");
    EXPECT_EQ(got[4], R"({"res":"ok","info":[""]})");
    EXPECT_EQ(offered(got[5]), 2u);
    EXPECT_EQ(got[6], ok);
    EXPECT_EQ(offered(got[7]), 0u);
    // An unknown zone strategy leaves the strategy as it was.
    EXPECT_EQ(got[8], ok);
    EXPECT_EQ(offered(got[9]), 0u);
    // An unknown strategy chooses none.
    EXPECT_EQ(got[10], ok);
    EXPECT_EQ(offered(got[11]), 2u);
    // So does the empty name.
    EXPECT_EQ(got[12], ok);
    EXPECT_EQ(got[13], ok);
    EXPECT_EQ(offered(got[14]), 2u);
}

TEST(StrategyCommandsProcess, ASavedGridFileLoadsUnderItsName)
{
    test_files::ScratchDirectory scratch("strategy_commands_grid");
    const std::filesystem::path file = scratch.dir / "g.json";
    const std::vector<std::string> saved =
        answers_to(load(grid) + shield_options + check(shield_query) + save(file, "H"));
    ASSERT_EQ(saved.size(), 4u);
    ASSERT_EQ(json::parse(saved[2])["info"]["status"], "T") << saved[2];
    if (query_error(saved[3]).find("not supported yet") != std::string::npos)
        GTEST_SKIP() << "grid shields cannot be saved yet: " << query_error(saved[3]);
    ASSERT_EQ(json::parse(saved[3])["info"]["status"], "T") << saved[3];
    const std::string text = text_of(file);

    const std::vector<std::string> got = answers_to(
        load(grid) + shield_options + check("strategy G = loadStrategy(" + json(file.string()).dump() + ")") +
        request("getStrategies") + request("getStrategyJson", "G") + request("getZoneStableStrategies") +
        first_step + request("setStrategy", "G") + first_step + request("setZoneStrategy", "nope") + first_step);
    ASSERT_EQ(got.size(), 11u);
    if (query_error(got[2]).find("not supported yet") != std::string::npos)
        GTEST_SKIP() << "grid strategy files cannot be loaded yet: " << query_error(got[2]);
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
    EXPECT_EQ(got[3], R"({"res":"ok","info":["G"]})");
    const json printed = json::parse(got[4]);
    EXPECT_EQ(printed["res"], "ok") << got[4];
    EXPECT_EQ(printed["info"], text);
    EXPECT_EQ(got[5], R"({"res":"ok","info":[""]})");
    EXPECT_EQ(offered(got[6]), 2u);
    EXPECT_EQ(got[7], ok);
    EXPECT_EQ(offered(got[8]), 0u);
    EXPECT_EQ(got[9], ok);
    EXPECT_EQ(offered(got[10]), 0u);
}
