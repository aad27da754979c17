// End to end: reachability and safety games of tests/models/games/ solved by
// the real server program on pipes: W (the controller moves to Goal before
// the opponent may move to Bad: won), L (the opponent may move to Bad
// before Goal opens: lost), S and S- (safety, won and lost); each with the
// default options, without a strategy and with both sides propagated.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "games";

TEST(GameSolverProcess, ReachabilityAndSafetyGamesUnderTheirOptions)
{
    const std::string reach = "control: A<> P.Goal";
    const std::string safe = "control: A[] not P.Bad";
    struct Case {
        const char* model;
        const std::string& query;
        const char* verdict;
    };
    for (const Case& c : {Case{"w.xml", reach, "T"}, Case{"l.xml", reach, "F"}, Case{"s.xml", safe, "T"},
                          Case{"s_minus.xml", safe, "F"}}) {
        const std::string requests =
            load(models / c.model) + check(c.query) + request("setOptions", "--generate-strategy -1") + check(c.query) +
            request("setOptions", "--generate-strategy 2 --statespace-consumption 0") + check(c.query);
        const std::vector<std::string> got = answers_to(requests);
        ASSERT_EQ(got.size(), 6u) << c.model;
        for (size_t k : {1u, 3u, 5u})
            EXPECT_EQ(json::parse(got[k])["info"]["status"], c.verdict) << c.model << ": " << got[k];
    }
}

} // namespace
