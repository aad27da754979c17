// Randomized exploration over the server's pipes: a weakened mutual
// exclusion is broken by a random witness with its concrete trace, and the
// correct one stays undecided, without a trace, when the budget runs out.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server_pipes.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "server";
const char* const mutual_exclusion = "A[] forall (i : pid_t) forall (j : pid_t) P(i).cs && P(j).cs imply i == j";

TEST(RandomizedProcess, AWeakenedGuardGivesARandomWitness)
{
    ServerProcess server;
    server.send(load(models / "fischer_weak.xml") + request("setOptions", "--exploration 1 --diagnostic 0 --seed 3") +
                check(mutual_exclusion) + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(3u, got.size()) << server.output;
    const json info = json::parse(got[2])["info"];
    EXPECT_EQ("F", info["status"]) << got[2];
    const std::string message = info["message"];
    EXPECT_EQ(message.rfind("Found with probability distribution: LB/UB: ", 0), 0u) << message;
    const std::string result = info["result"];
    std::smatch numbers;
    ASSERT_TRUE(std::regex_match(result, numbers, std::regex(R"(LB/UB: \d+/\d+ \(depth: (\d+)\))"))) << result;
    // The witness run, from the initial state to two processes in cs
    // (location 3), one transition per step of its depth.
    EXPECT_EQ(true, info["stat"]);
    const json& trace = info["trace"];
    ASSERT_TRUE(trace.is_object()) << got[2];
    EXPECT_EQ("c1", trace["kavreltraceversion"]);
    EXPECT_EQ(json::array({0, 0, 0}), trace["init"]["locs"]);
    const json& steps = trace["transitions"];
    ASSERT_EQ(std::stoul(numbers[1]), steps.size()) << trace.dump();
    for (const json& step : steps)
        EXPECT_FALSE(step["edges"].empty()) << step.dump();
    const json& last = steps.back()["state"]["locs"];
    EXPECT_EQ(2, std::count(last.begin(), last.end(), json(3))) << last.dump();
}

TEST(RandomizedProcess, TheCorrectModelIsUndecidedWhenTheBudgetRunsOut)
{
    ServerProcess server;
    const auto example = std::filesystem::path(KAVREL_TEST_MODELS) / ".." / ".." / "examples" / "fischer.xml";
    server.send(load(example) + request("setOptions", "--exploration 1 --diagnostic 0 --seed 3 --rtimeout 1") +
                check(mutual_exclusion) + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(3u, got.size()) << server.output;
    const json info = json::parse(got[2])["info"];
    EXPECT_EQ("M", info["status"]) << got[2];
    EXPECT_EQ("Timed out", info["result"]) << got[2];
    EXPECT_EQ("Timeout reached before any results were produced", info["message"]) << got[2];
    EXPECT_EQ(nullptr, info["trace"]) << got[2];
}

} // namespace

namespace {

TEST(RandomizedProcess, AFailedEntryEndsOnlyItsWalk)
{
    // tests/models/server/failed_entry.xml: entering B past x = 2 fails, and
    // C needs seven loops. The symbolic search reaches C; every seed's
    // random search goes on past its failed entries and finds it too.
    const std::filesystem::path model = models / "failed_entry.xml";
    {
        ServerProcess server;
        server.send(load(model) + check("E<> P.C") + request("quit"));
        EXPECT_EQ(0, server.finish());
        const std::vector<std::string> got = answers(server.output);
        ASSERT_EQ(2u, got.size()) << server.output;
        EXPECT_EQ("T", json::parse(got[1])["info"]["status"]) << got[1];
    }
    for (int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        ServerProcess server;
        server.send(
            load(model) +
            request("setOptions", "--exploration 1 --rtimeout 5 --diagnostic 0 --seed " + std::to_string(seed)) +
            check("E<> P.C") + request("quit"));
        EXPECT_EQ(0, server.finish());
        const std::vector<std::string> got = answers(server.output);
        ASSERT_EQ(3u, got.size()) << server.output;
        const json info = json::parse(got[2])["info"];
        EXPECT_EQ("T", info["status"]) << got[2];
        const std::string result = info["result"];
        std::smatch numbers;
        ASSERT_TRUE(std::regex_match(result, numbers, std::regex(R"(LB/UB: \d+/\d+ \(depth: (\d+)\))"))) << result;
        const json& steps = info["trace"]["transitions"];
        ASSERT_EQ(std::stoul(numbers[1]), steps.size()) << got[2];
        EXPECT_EQ(json::array({2}), steps.back()["state"]["locs"]) << "in C";
    }
}

} // namespace
