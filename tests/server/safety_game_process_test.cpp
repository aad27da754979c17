// End to end: a safety game solved by the real server program on pipes,
// under every order of the game search, with tests/models/games/s.xml (the
// controller resets x on a self-loop before the opponent may move to Bad:
// won) and s_minus.xml (no self-loop: lost).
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
const std::string query = "control: A[] not P.Bad";

TEST(SafetyGameProcess, EveryOrderOfTheSearchGivesTheVerdict)
{
    for (const auto& [model, verdict] : {std::pair{"s.xml", "T"}, std::pair{"s_minus.xml", "F"}}) {
        std::string requests = load(models / model);
        size_t expected = 1;
        for (int order = 0; order <= 4; ++order)
            for (int backwards = 0; backwards <= 1; ++backwards) {
                requests += request("setOptions", "--priority-order " + std::to_string(order) + " --backwards-order " +
                                                      std::to_string(backwards)) +
                            check(query);
                expected += 2;
            }
        const std::vector<std::string> got = answers_to(requests);
        ASSERT_EQ(got.size(), expected) << model;
        for (size_t k = 2; k < got.size(); k += 2)
            EXPECT_EQ(json::parse(got[k])["info"]["status"], verdict) << model << ": " << got[k - 1] << got[k];
    }
}

} // namespace
