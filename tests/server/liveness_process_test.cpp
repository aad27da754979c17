// End to end: liveness and leads-to queries checked by the real server
// program on pipes, with the fixtures of tests/models/checkers/.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "checkers";

struct Case {
    const char* model;
    const char* query;
    const char* status;
    int cycle; // -1 no trace, 0 a run that stays, 1 a run around a loop
};

} // namespace

TEST(LivenessProcess, VerdictsAndTheirTraces)
{
    const Case cases[] = {
        {"reset_loop.xml", "E[] P.x <= 10", "T", 1},
        {"waiting.xml", "A<> P.Done", "F", 0},
        {"waiting.xml", "A<> Q.Done", "F", 0}, // Q deadlocks in Stuck
        {"waiting.xml", "A<> Q.Done || Q.Stuck", "T", -1},
        {"leads_to.xml", "R.A --> R.B", "T", -1},
        {"leads_to.xml", "S.A --> S.B", "F", 1},
        {"leads_to.xml", "R.Never --> R.B", "T", -1},
        {"fischer3.xml", "P(1).req --> P(1).cs", "F", 0},
    };
    for (const Case& c : cases) {
        ServerProcess server;
        server.send(load(models / c.model) + request("setOptions", "--diagnostic 0") + check(c.query) +
                    request("quit"));
        EXPECT_EQ(0, server.finish());
        const std::vector<std::string> got = answers(server.output);
        ASSERT_EQ(3u, got.size()) << server.output;
        const json info = json::parse(got[2])["info"];
        const std::string label = std::string(c.model) + ": " + c.query + "\n" + got[2];
        EXPECT_EQ(c.status, info["status"]) << label;
        if (c.cycle < 0) {
            EXPECT_EQ(-1, info["cyclelen"]) << label;
            EXPECT_TRUE(info["trace"].is_null()) << label;
        } else {
            ASSERT_TRUE(info["trace"].is_array()) << label;
            EXPECT_GE(info["trace"].size(), 1u) << label;
            if (c.cycle == 0)
                EXPECT_EQ(0, info["cyclelen"]) << label;
            else
                EXPECT_GT(info["cyclelen"].get<int>(), 0) << label;
        }
    }
}

// A counterexample of a leads-to, A<> or E[] query is a run of the model:
// replayed on the symbolic simulator, each step is one of the successors it
// lists for the state before, and a lasso closes: from its last state the
// step into the loop can be taken again, to the loop's locations and values.
TEST(LivenessProcess, CounterexamplesReplayOnTheSymbolicSimulator)
{
    const Case cases[] = {
        {"leads_to.xml", "S.A --> S.B", "F", 1},          {"waiting.xml", "A<> Q.Done", "F", 0},
        {"fischer3.xml", "P(1).req --> P(1).cs", "F", 0}, {"reset_loop.xml", "E[] P.x <= 10", "T", 1},
        {"fischer5.xml", "P(1).req --> P(1).cs", "F", 0},
    };
    for (const Case& c : cases) {
        const std::string model = load(models / c.model);
        const std::vector<std::string> got =
            answers_to(model + request("setOptions", "--diagnostic 0") + check(c.query));
        ASSERT_EQ(3u, got.size()) << c.model;
        const json info = json::parse(got[2])["info"];
        const std::string label = std::string(c.model) + ": " + c.query;
        EXPECT_EQ(c.status, info["status"]) << label << "\n" << got[2];
        const json& trace = info["trace"];
        ASSERT_TRUE(trace.is_array()) << label << "\n" << got[2];
        const int cycle = info["cyclelen"];
        ASSERT_TRUE(c.cycle == 0 ? cycle == 0 : cycle > 0 && cycle < static_cast<int>(trace.size()))
            << label << ": cyclelen " << cycle;

        std::string replay = model;
        for (const json& step : trace)
            replay += successors_of(step["state"]);
        const std::vector<std::string> listed = answers_to(replay);
        ASSERT_EQ(1 + trace.size(), listed.size()) << label;
        for (size_t k = 1; k < trace.size(); ++k)
            EXPECT_TRUE(lists_step(json::parse(listed[k])["info"]["succ"], trace[k]))
                << label << ": step " << k << " " << trace[k] << "\nfrom " << listed[k];
        if (cycle > 0) {
            const size_t entry = trace.size() - static_cast<size_t>(cycle);
            const json& last = trace.back()["state"];
            EXPECT_EQ(last["locs"], trace[entry - 1]["state"]["locs"]) << label;
            EXPECT_EQ(last["vars"], trace[entry - 1]["state"]["vars"]) << label;
            EXPECT_TRUE(lists_step(json::parse(listed.back())["info"]["succ"], trace[entry]))
                << label << ": the loop from " << last;
        }
    }
}

namespace {

using clock_type = std::chrono::steady_clock;

// The reply to the check whose opening report is at index, answering
// "continue" to every report; next is left after the reply.
json reply_after_reports(ServerProcess& server, size_t& next)
{
    std::string got;
    while (is_progress(got = answer_at(server, next++)))
        server.send(request("continue"));
    if (got.empty())
        return json();
    return json::parse(got)["info"];
}

} // namespace

// Fischer with 8 processes (cs bounded): both checks run far longer than
// the first report a second into the search, the leads-to check's steps
// slowing down sharply once its inner searches start. Interrupted there, the
// closing report follows at once and the reply is "I", never a verdict;
// the model stays loaded and the next queries answer as usual.
TEST(LivenessProcess, ALongCheckInterruptedAtItsFirstReportAnswersI)
{
    for (const char* query : {"A<> P(1).x > 2 && P(2).x > 2", "P(1).cs --> P(1).A"}) {
        ServerProcess server;
        server.send(load(models / "fischer8.xml") + request("getSystemInfo") + check(query));
        size_t next = 2;
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << query << "\n" << server.output; // opening
        const auto opened = clock_type::now();
        server.send(request("continue"));
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << query << "\n" << server.output;
        // Due a second after the opening one; the bound leaves room for a
        // loaded machine, not for a budget that overshoots many times over.
        EXPECT_LT(clock_type::now() - opened, std::chrono::seconds(6)) << query;
        const auto sent = clock_type::now();
        server.send(request("interrupt"));
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << query; // closing
        server.send(request("continue"));
        const std::string reply = answer_at(server, next++);
        // The answer is due within 100 ms; the bound leaves room for a loaded or
        // instrumented build and still catches a check that runs on.
        EXPECT_LT(clock_type::now() - sent, std::chrono::seconds(2)) << query;
        ASSERT_FALSE(reply.empty()) << query;
        EXPECT_EQ("I", json::parse(reply)["info"]["status"]) << query << "\n" << reply;

        server.send(check("A<> P(1).x > 10")); // P(1)'s clock may be reset for ever
        EXPECT_EQ("F", reply_after_reports(server, next)["status"]) << query;
        server.send(check("E<> P(1).cs"));
        EXPECT_EQ("T", reply_after_reports(server, next)["status"]) << query;
        server.send(request("quit"));
        EXPECT_EQ(0, server.finish());
        EXPECT_EQ(next, answers(server.output).size()) << server.output;
    }
}
