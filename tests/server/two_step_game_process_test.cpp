// End to end: a reachability game in two steps solved by the real server
// program on pipes, with tests/models/games/two_step.xml (the controller
// reaches Goal through B before the opponent may move to Bad: won) and
// two_step_lost.xml (in B the opponent may move to Bad as soon as Goal is
// enabled: lost).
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
const std::string query = "control: A<> P.Goal";

TEST(TwoStepGameProcess, WonAndLost)
{
    for (const auto& [model, verdict] : {std::pair{"two_step.xml", "T"}, std::pair{"two_step_lost.xml", "F"}}) {
        const std::vector<std::string> got = answers_to(load(models / model) + check(query));
        ASSERT_EQ(got.size(), 2u) << model;
        EXPECT_EQ(json::parse(got[1])["info"]["status"], verdict) << model << ": " << got[1];
    }
}

} // namespace
