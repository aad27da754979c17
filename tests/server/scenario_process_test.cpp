// End to end: a scenario query of a model with a chart is answered by the
// real server program with an error result, and the server goes on with
// the loaded model.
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

std::string text_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string load_text(const std::string& text) { return R"({"cmd":"newXMLSystem3","args":)" + json(text).dump() + "}"; }

std::string check(const std::string& query) { return R"({"cmd":"modelCheck","args":)" + json(query).dump() + "}"; }

} // namespace

TEST(ScenarioProcess, AScenarioQueryIsAnErrorResultAndTheModelStays)
{
    ServerProcess server;
    server.send(load_text(text_of(scenario_model)) + check("sat: Handover") + check("E<> R.Got") +
                check("sat: Nothing") + check("sat: Handover") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(5u, got.size()) << server.output;
    EXPECT_EQ("ok", json::parse(got[0])["res"]) << got[0];

    const json scenario = json::parse(got[1]);
    EXPECT_EQ("ok", scenario["res"]) << got[1];
    EXPECT_EQ("E", scenario["info"]["status"]) << got[1];
    const std::string message = scenario["info"]["error"]["msg"];
    EXPECT_NE(std::string::npos, message.find("not_supported")) << message;

    const json reach = json::parse(got[2]);
    EXPECT_EQ("T", reach["info"]["status"]) << got[2] << ": the loaded model is checked as it was";

    // The property builder refuses the name while reading the query.
    EXPECT_EQ(R"({"#error":"$No_such_scenario: Nothing"})", got[3]);
    EXPECT_EQ(got[1], got[4]) << "a second scenario query fares as the first";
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
