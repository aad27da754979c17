// End to end: scenario queries of models with a chart are answered by the
// real server program on the model composed with the chart's observer, and
// the server goes on with the loaded model.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/server_pipes.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path scenario_model = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "scenario.xml";

} // namespace

std::filesystem::path server_model(const std::string& name)
{
    return std::filesystem::path(KAVREL_TEST_MODELS) / "server" / name;
}

TEST(ScenarioProcess, AScenarioQueryIsCheckedOnTheComposedModelAndTheModelStays)
{
    ServerProcess server;
    server.send(load_text(text_of(scenario_model)) + check("A[] not deadlock") + check("sat: Handover") +
                check("A[] not deadlock") + check("E<> R.Got") + check("sat: Nothing") + check("sat: Handover") +
                request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(7u, got.size()) << server.output;
    EXPECT_EQ("ok", json::parse(got[0])["res"]) << got[0];

    const json scenario = json::parse(got[2]);
    EXPECT_EQ("ok", scenario["res"]) << got[2];
    EXPECT_EQ("T", scenario["info"]["status"]) << got[2];

    EXPECT_EQ(json::parse(got[1])["info"]["status"], json::parse(got[3])["info"]["status"])
        << got[1] << " / " << got[3] << ": the loaded model is checked as it was";
    EXPECT_EQ("T", json::parse(got[4])["info"]["status"]) << got[4];
    // The property builder refuses the name while reading the query.
    const json nothing = json::parse(got[5]);
    EXPECT_EQ("E", nothing["info"]["status"]) << got[5];
    EXPECT_EQ("$No_such_scenario: Nothing", nothing["info"]["error"]["msg"]) << got[5];
    EXPECT_EQ(json::parse(got[2])["info"]["status"], json::parse(got[6])["info"]["status"])
        << "a second scenario query fares as the first";
}

TEST(ScenarioProcess, ChartsFollowedOrViolatedByTheModel)
{
    struct Case {
        const char* model;
        const char* chart;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"scenario_relay.xml", "Relayed", "T"},
        // B sends m2 before it has received m1.
        {"scenario_relay_out_of_order.xml", "Relayed", "F"},
        // Ping and pong on one channel: the observer must not skip the pong.
        {"scenario_ping_pong.xml", "PingPong", "T"},
    };
    for (const auto& c : cases) {
        ServerProcess server;
        server.send(load_text(text_of(server_model(c.model))) + request("setOptions", "--diagnostic 0") +
                    check(std::string("sat: ") + c.chart) + request("quit"));
        EXPECT_EQ(0, server.finish()) << c.model;
        const std::vector<std::string> got = answers(server.output);
        ASSERT_EQ(3u, got.size()) << c.model << ": " << server.output;
        const json result = json::parse(got[2]);
        EXPECT_EQ(c.status, result["info"]["status"]) << c.model << ": " << got[2];
        if (std::string(c.status) == "F") {
            EXPECT_TRUE(result["info"]["trace"].is_array()) << c.model << ": " << got[2];
        }
    }
}

TEST(ScenarioProcess, ACompositionErrorIsTheQuerysErrorResult)
{
    // The chart's second line names no process of the system.
    std::string text = text_of(scenario_model);
    const std::string receiver_line = "<instance id=\"b\"><name>R</name></instance>";
    const size_t at = text.find(receiver_line);
    ASSERT_NE(std::string::npos, at);
    text.replace(at, receiver_line.size(), "<instance id=\"b\"><name>Nobody</name></instance>");

    ServerProcess server;
    server.send(load_text(text) + check("sat: Handover") + check("E<> R.Got") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(3u, got.size()) << server.output;
    const json scenario = json::parse(got[1]);
    EXPECT_EQ("E", scenario["info"]["status"]) << got[1];
    EXPECT_EQ("$No_such_TA_process: Nobody", scenario["info"]["error"]["msg"]) << got[1];
    EXPECT_EQ("T", json::parse(got[2])["info"]["status"]) << got[2];
}

// A scenario query is a job like any other: after getSystemInfo it sends its
// opening and its closing report.
TEST(ScenarioProcess, AScenarioQueryReportsItsProgress)
{
    ServerProcess server;
    server.send(load_text(text_of(server_model("scenario_relay.xml"))) + request("getSystemInfo") +
                check("sat: Relayed"));
    size_t next = 2;
    for (const char* report : {"opening", "closing"}) {
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << report << "\n" << server.output;
        server.send(request("continue"));
    }
    const std::string reply = answer_at(server, next++);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ("T", json::parse(reply)["info"]["status"]) << reply;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
    EXPECT_EQ(next, answers(server.output).size()) << server.output;
}

// The trace of a violated chart is a trace of the loaded model: its states
// have the loaded model's processes, variables and clocks, and each step is
// one of the successors the symbolic simulator lists for the state before
// it, with the same transition, locations and values.
TEST(ScenarioProcess, ATraceOfAViolatedChartIsATraceOfTheLoadedModel)
{
    struct Case {
        const char* model;
        const char* chart;
        bool cycle; // the counterexample goes round a cycle
    };
    const std::vector<Case> cases = {
        {"scenario_relay_out_of_order.xml", "Relayed", false},
        // Over a process set, with the model's own counter.
        {"scenario_relay_set.xml", "Relayed", true},
    };
    for (const Case& c : cases) {
        const std::string model = load_text(text_of(server_model(c.model)));
        const std::vector<std::string> got =
            answers_to(model + request("setOptions", "--diagnostic 0") + check(std::string("sat: ") + c.chart));
        ASSERT_EQ(3u, got.size()) << c.model;
        const json system = json::parse(got[0])["info"];
        const json result = json::parse(got[2])["info"];
        EXPECT_EQ("F", result["status"]) << c.model << ": " << got[2];
        const json& trace = result["trace"];
        ASSERT_TRUE(trace.is_array()) << c.model << ": " << got[2];
        ASSERT_GE(trace.size(), 2u) << c.model;
        const int cycle = result["cyclelen"];
        EXPECT_TRUE(c.cycle ? cycle > 0 && cycle < static_cast<int>(trace.size()) : cycle == 0)
            << c.model << ": cyclelen " << cycle;

        std::string replay = model;
        for (const json& step : trace) {
            const json& state = step["state"];
            EXPECT_EQ(system["procs"].size(), state["locs"].size()) << c.model << ": " << step;
            EXPECT_EQ(system["vars"].size(), state["vars"].size()) << c.model << ": " << step;
            for (const json& constraint : state["dbm"]) {
                EXPECT_LT(constraint["i"].get<size_t>(), system["clocks"].size()) << c.model << ": " << step;
                EXPECT_LT(constraint["j"].get<size_t>(), system["clocks"].size()) << c.model << ": " << step;
            }
            replay += successors_of(state);
        }
        const std::vector<std::string> listed = answers_to(replay);
        ASSERT_EQ(1 + trace.size(), listed.size()) << c.model;
        for (size_t k = 1; k < trace.size(); ++k) {
            const json& step = trace[k];
            EXPECT_TRUE(lists_step(json::parse(listed[k])["info"]["succ"], step))
                << c.model << ": step " << k << " " << step << "\nfrom " << listed[k];
        }
    }
}
