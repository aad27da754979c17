// End to end: the concrete simulator's commands sent to the real server
// program on its pipes, with tests/models/server/concrete_sim.xml.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "server_pipes.h"
#include "simulation_fixture.h"

namespace {

using json = nlohmann::ordered_json;

json request(const std::string& cmd, const json& args) { return {{"cmd", cmd}, {"args", args}}; }
json load() { return request("newXMLSystem3", simulation_test::model("concrete_sim.xml")); }

std::vector<json> converse(std::vector<json> requests)
{
    requests.push_back(request("quit", ""));
    server_pipes::ServerProcess server;
    for (const json& r : requests)
        server.send(r.dump() + "\n");
    server.close_input();
    EXPECT_EQ(server.finish(), 0) << server.output;
    std::vector<json> out;
    // The protocol writes an infinite double as the bare word Infinity,
    // which is not JSON: read it as the string "Infinity".
    for (std::string text : server_pipes::answers(server.output)) {
        for (size_t at = text.find(":Infinity"); at != std::string::npos; at = text.find(":Infinity", at))
            text.replace(at, 9, ":\"Infinity\"");
        out.push_back(json::parse(text));
    }
    return out;
}

json initialState()
{
    const std::vector<json> r = converse({load(), request("concreteGetInitial", "")});
    EXPECT_EQ(r.size(), 2u);
    return r.size() == 2 ? r[1]["info"] : json();
}

json step(const json& state, double delay, const json& edges)
{
    return request("concreteGetSuccessor", {{"state", state}, {"delay", delay}, {"edges", edges}, {"interval", 10.0}});
}

} // namespace

TEST(ConcreteSimulationProcess, InitialStateAndItsDescription)
{
    const json state = initialState();
    for (const char* key : {"locs", "vars", "fpvars", "clocks", "lim"})
        EXPECT_TRUE(state.contains(key)) << key << " in " << state.dump();
    EXPECT_EQ(state["locs"], json::parse("[0,0]"));

    const std::vector<json> r = converse({load(), step(state, 0, json::array())});
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1]["res"], "ok") << r[1].dump();
    const json& info = r[1]["info"];
    EXPECT_EQ(info["state"], state) << "nothing moved";
    ASSERT_EQ(info["transitions"].size(), 1u) << info.dump();
    // P's edge from x >= 2 on, without end.
    const json& p = info["transitions"][0];
    EXPECT_EQ(p["ranges"][0]["start"], 2.0);
    EXPECT_EQ(p["ranges"][0]["finish"], "Infinity");
    EXPECT_EQ(info["maxDelay"], "Infinity");
}

TEST(ConcreteSimulationProcess, RandomStepsAndTheirErrors)
{
    const json state = initialState();
    const auto random = [&](int semantics) {
        return request("concreteGetRandom", {{"state", state}, {"semantics", semantics}, {"horizon", 10.0}});
    };
    const std::vector<json> r = converse(
        {load(), random(2), random(0), request("setOptions", ""), random(0), request("setOptions", ""), random(0)});
    ASSERT_EQ(r.size(), 7u);
    EXPECT_NE(r[1]["res"], "ok");
    EXPECT_NE(r[1].dump().find("Unknown random semantics selected"), std::string::npos) << r[1].dump();
    ASSERT_EQ(r[2]["res"], "ok") << r[2].dump();
    EXPECT_TRUE(r[2]["info"].contains("edges"));
    EXPECT_EQ(r[4]["info"], r[6]["info"]) << "the same options line, the same step";
}

TEST(ConcreteSimulationProcess, PeerInputThatDoesNotFitIsRefusedAndTheServerGoesOn)
{
    const json state = initialState();
    json fewLocs = state;
    fewLocs["locs"] = json::parse("[0]");
    json badLoc = state;
    badLoc["locs"] = json::parse("[2,0]");
    json fewClocks = state;
    fewClocks["clocks"].erase(fewClocks["clocks"].size() - 1);
    json fewVars = state;
    fewVars["vars"] = json::array();
    const json noEdge = json::parse(R"([{"parts":[{"procnum":0,"eid":7,"sel_vals":[]}]}])");
    const std::vector<json> r =
        converse({load(), step(fewLocs, 0, json::array()), step(badLoc, 0, json::array()),
                  step(fewClocks, 0, json::array()), step(fewVars, 0, json::array()), step(state, 0, noEdge),
                  step(state, -1, json::array()), request("concreteGetInitial", "")});
    ASSERT_EQ(r.size(), 8u);
    for (size_t k = 1; k < 7; ++k)
        EXPECT_NE(r[k]["res"], "ok") << k << ": " << r[k].dump();
    EXPECT_NE(r[5].dump().find("Invalid edge received"), std::string::npos) << r[5].dump();
    EXPECT_NE(r[6].dump().find("Invalid delay: Cannot be negative or NaN"), std::string::npos) << r[6].dump();
    EXPECT_EQ(r[7]["res"], "ok");
}

TEST(ConcreteSimulationProcess, ADivisionByZeroInTheTakenEdgeIsAnErrorReply)
{
    json state = initialState();
    state["vars"][1] = 1;
    const json zEdge = json::parse(R"([{"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}])");
    const std::vector<json> r = converse({load(), step(state, 0, zEdge), request("concreteGetInitial", "")});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1]["res"], "error") << r[1].dump();
    EXPECT_EQ(r[1]["info"]["msg"], "Division by zero") << r[1].dump();
    EXPECT_EQ(r[1]["info"]["path"], "/nta/template[2]/transition[1]/label[2]") << "placed at the update";
    EXPECT_EQ(r[2]["res"], "ok");
}
