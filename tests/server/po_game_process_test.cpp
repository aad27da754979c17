// End to end: a game under partial observation solved by the real server
// program on pipes, with tests/models/games/po/h.xml. Observing L1 and L2
// the controller wins (a in L1, b in L2); observing only Start it cannot
// tell L1 from L2, and no one action wins in both.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "h.xml";

TEST(POGameProcess, WhatTheControllerObservesDecidesTheGame)
{
    const std::string won = "{ P.L1, P.L2 } control: A<> P.Goal";
    const std::string lost = "{ P.Start } control: A<> P.Goal";
    if (const std::string refusal = control_refusal(model, won); !refusal.empty())
        GTEST_SKIP() << "games under partial observation are not solved yet (" << refusal
                     << "): partial-observability game solving has not landed end to end";
    const std::vector<std::string> got = answers_to(load(model) + check(won) + check(lost));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(json::parse(got[1])["info"]["status"], "T") << got[1];
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "F") << got[2];
}

// W: go is taken once x >= 2 (where the observation changes), before the
// opponent may move to Bad (x > 3). L: Bad opens at x >= 1, before go, so the
// game is lost even when everything is seen.
TEST(POGameProcess, AnObservationChangeInTimeWins)
{
    const std::string query = "{ P.A, x >= 2 } control: A<> P.Goal";
    const auto won = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "w_go.xml";
    const auto lost = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "l_go.xml";
    if (const std::string refusal = control_refusal(won, query); !refusal.empty())
        GTEST_SKIP() << "games under partial observation are not solved yet (" << refusal
                     << "): partial-observability game solving has not landed end to end";
    for (const auto& [file, status] : {std::pair{won, "T"}, std::pair{lost, "F"}}) {
        const std::vector<std::string> got = answers_to(load(file) + check(query));
        ASSERT_EQ(got.size(), 2u) << file;
        EXPECT_EQ(json::parse(got[1])["info"]["status"], status) << file << ": " << got[1];
    }
}

} // namespace
