// End to end: a game under partial observation solved by the real server
// program on pipes, with tests/models/games/po/h.xml. Observing L1 and L2
// the controller wins (a in L1, b in L2); observing only Start it cannot
// tell L1 from L2, and no one action wins in both.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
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
    struct Case {
        std::string query;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"control: A<> P.Goal", "T"},
        {"{ P.Start } control: A<> P.Goal", "F"},
        {"{ P.L1, P.L2 } control: A<> P.Goal", "T"},
        {"{ P.L1, P.L2 } control: A[] not P.Bad", "T"},
        {"{ P.Start } control: A[] not P.Bad", "F"},
    };
    // Without a strategy the answers are the same.
    for (const std::string options : {"", "--generate-strategy -1"}) {
        std::string requests = request("setOptions", options) + load(model);
        for (const Case& c : cases)
            requests += check(c.query);
        const std::vector<std::string> got = answers_to(requests);
        ASSERT_EQ(got.size(), cases.size() + 2) << options;
        for (size_t i = 0; i < cases.size(); ++i) {
            const json info = json::parse(got[i + 2])["info"];
            EXPECT_EQ(info["status"], cases[i].status) << options << ": " << cases[i].query << ": " << got[i + 2];
            EXPECT_EQ(info["message"], std::string(cases[i].status) == "T" ? "$v_gameInfoPlay\n"
                                                                           : "$v_gameInfoCounterPlay\n")
                << got[i + 2];
        }
    }
}

// W: go is taken once x >= 2 (where the observation changes), before the
// opponent may move to Bad (x > 3). L: Bad opens at x >= 1, before go, so the
// game is lost even when everything is seen.
TEST(POGameProcess, AnObservationChangeInTimeWins)
{
    const std::string query = "{ P.A, x >= 2 } control: A<> P.Goal";
    const auto won = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "w_go.xml";
    const auto lost = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "l_go.xml";
    for (const auto& [file, status] : {std::pair{won, "T"}, std::pair{lost, "F"}}) {
        const std::vector<std::string> got = answers_to(load(file) + check(query));
        ASSERT_EQ(got.size(), 2u) << file;
        EXPECT_EQ(json::parse(got[1])["info"]["status"], status) << file << ": " << got[1];
    }
}

// A long game under partial observation reports progress and stops at once
// on "interrupt"; the next query is answered as usual.
TEST(POGameProcess, AnInterruptedGameAnswersIAtOnce)
{
    std::string trains = text_of(std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "train_gate.xml");
    const std::string n = "const int N = 5;";
    trains.replace(trains.find(n), n.size(), "const int N = 4;");
    std::string seen;
    for (int i = 0; i < 4; ++i)
        seen += std::string(i == 0 ? "" : ", ") + "Train(" + std::to_string(i) + ").Cross, Train(" + std::to_string(i) +
                ").Stop";
    ServerProcess server;
    server.send(load_text(trains) + request("getSystemInfo") + check("{ " + seen + " } control: A[] onBridge <= 1"));
    // The opening report goes on, the interval report after it stops it.
    size_t next = 2;
    ASSERT_TRUE(is_progress(answer_at(server, next++))) << "the opening report";
    server.send(request("continue"));
    ASSERT_TRUE(is_progress(answer_at(server, next++))) << "an interval report";
    const auto sent = std::chrono::steady_clock::now();
    server.send(request("interrupt"));
    std::string reply;
    for (reply = answer_at(server, next++); is_progress(reply); reply = answer_at(server, next++))
        server.send(request("continue"));
    const auto took = std::chrono::steady_clock::now() - sent;
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(json::parse(reply)["info"]["status"], "I") << reply.substr(0, 300);
    // 100 ms on a quiet machine; the bound leaves room for a loaded one.
    EXPECT_LT(took, std::chrono::seconds(2));

    server.send(load(model));
    ASSERT_FALSE(answer_at(server, next++).empty());
    server.send(check("{ P.L1, P.L2 } control: A<> P.Goal"));
    std::string again;
    for (again = answer_at(server, next++); is_progress(again); again = answer_at(server, next++))
        server.send(request("continue"));
    EXPECT_EQ(json::parse(again)["info"]["status"], "T") << again;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}

} // namespace

// A loop that resets an observed clock: each query ends with its verdict,
// and the server answers the next one.
TEST(POGameProcess, AResetLoopEnds)
{
    const auto file = std::filesystem::path(KAVREL_TEST_MODELS) / "games" / "po" / "reset_loop.xml";
    const std::vector<std::pair<std::string, const char*>> cases = {
        {"{ x >= 1 } control: A<> P.Goal", "F"},
        {"{ P.A, x >= 1 } control: A[] not P.Goal", "T"},
        {"control: A<> P.Goal", "F"},
    };
    std::string requests = load(file);
    for (const auto& [query, status] : cases)
        requests += check(query);
    const std::vector<std::string> got = answers_to(requests);
    ASSERT_EQ(got.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(json::parse(got[i + 1])["info"]["status"], cases[i].second) << cases[i].first << ": " << got[i + 1];
}
