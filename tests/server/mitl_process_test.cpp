// End to end: MITL probability queries answered by the real server program
// on pipes, against the closed form of a process that leaves A for B at rate
// 0.5 (tests/models/smc/leave_once.xml): B by time 2 with 1 - e^(-1).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "smc" / "leave_once.xml";

} // namespace

TEST(MitlProcess, EstimatesHoldTheClosedFormProbability)
{
    const std::vector<std::string> got =
        answers_to(load(model) + request("setOptions", "--epsilon 0.01 --alpha 0.001 --seed 7") +
                   check("Pr (<>[0,2] P.B)") + check("Pr (P.A U[0,2] P.B)"));
    ASSERT_EQ(4u, got.size());
    const double p = 1 - std::exp(-1.0);
    static const std::regex form(R"(^\((\d+)/(\d+) runs\) Pr\(MITL\) in \[([^,]+),([^\]]+)\] \(99\.9% CI\)\.\n$)");
    for (size_t k = 2; k < 4; ++k) {
        SCOPED_TRACE(k);
        const json info = json::parse(got[k])["info"];
        EXPECT_EQ("T", info["status"]);
        EXPECT_EQ(true, info["stat"]);
        const std::string message = info["message"];
        std::smatch m;
        ASSERT_TRUE(std::regex_match(message, m, form)) << message;
        const double runs = std::stod(m[2]), estimate = std::stod(m[1]) / runs;
        const double low = std::stod(m[3]), high = std::stod(m[4]);
        EXPECT_LE(low, p);
        EXPECT_GE(high, p);
        // Printed with six digits: a little slack on the half-width.
        EXPECT_LE(std::max(high - estimate, estimate - low), 0.01 + 1e-5);
        // The end-time histogram's plots.
        ASSERT_FALSE(info["plots"].empty()) << info;
        EXPECT_EQ("run duration in time", info["plots"][0]["xlabel"]);
    }
}

TEST(MitlProcess, AWideEpsilonMakesNoRunAndAZeroOneIsAnError)
{
    const std::vector<std::string> got =
        answers_to(load(model) + request("setOptions", "--epsilon 0.5") + check("Pr (<>[0,2] P.B)") +
                   request("setOptions", "--epsilon 0") + check("Pr (<>[0,2] P.B)") +
                   request("setOptions", "--epsilon 0.05") + check("Pr (P.A)"));
    ASSERT_EQ(7u, got.size());
    const json none = json::parse(got[2])["info"];
    EXPECT_EQ("T", none["status"]);
    EXPECT_EQ("(0/0 runs) Pr(MITL) in [0,1] (0% CI).\n", none["message"]);
    EXPECT_TRUE(none["plots"].empty());
    const json refused = json::parse(got[4])["info"];
    EXPECT_EQ("E", refused["status"]) << refused;
    EXPECT_NE(refused.dump().find("Invalid epsilon = 0"), std::string::npos) << refused;
    const json next = json::parse(got[6])["info"];
    EXPECT_EQ("T", next["status"]) << next;
}

TEST(MitlProcess, AnInterruptedCheckAnswersI)
{
    ServerProcess server;
    // A half-width of 0.0005 at 99.9 % takes millions of runs.
    server.send(load(model) + request("setOptions", "--epsilon 0.0005 --alpha 0.001 --seed 7") +
                request("getSystemInfo") + check("Pr (<>[0,2] P.B)"));
    size_t next = 3;
    ASSERT_TRUE(is_progress(answer_at(server, next++))); // opening
    server.send(request("continue"));
    ASSERT_TRUE(is_progress(answer_at(server, next++)));
    const auto sent = std::chrono::steady_clock::now();
    server.send(request("interrupt"));
    ASSERT_TRUE(is_progress(answer_at(server, next++))); // closing
    // The answer is due within 100 ms; the bound leaves room for a loaded or
    // instrumented build and still catches a check that runs on.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(2));
    server.send(request("continue"));
    const json info = json::parse(answer_at(server, next++))["info"];
    EXPECT_EQ("I", info["status"]) << info;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}
