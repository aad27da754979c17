// End to end: the symbolic simulator's commands sent to the real server
// program on its pipes, with models of tests/models/server/.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "server_pipes.h"
#include "simulation_fixture.h"

namespace {

// Members keep their order: the server reads them in a fixed one.
using json = nlohmann::ordered_json;

json request(const std::string& cmd, const json& args) { return {{"cmd", cmd}, {"args", args}}; }
json load(const std::string& file) { return request("newXMLSystem3", simulation_test::model(file)); }

// Runs the server on the requests (and a final quit); its replies as written.
std::vector<std::string> converseText(std::vector<json> requests)
{
    requests.push_back(request("quit", ""));
    server_pipes::ServerProcess server;
    for (const json& r : requests)
        server.send(r.dump() + "\n");
    server.close_input();
    EXPECT_EQ(server.finish(), 0) << server.output;
    return server_pipes::answers(server.output);
}

std::vector<json> converse(std::vector<json> requests)
{
    std::vector<json> out;
    for (const std::string& text : converseText(std::move(requests)))
        out.push_back(json::parse(text));
    return out;
}

TEST(SimulationProcess, InitialStateAndItsSuccessors)
{
    const json initial = json::parse(R"({"locs":[0,0],"dbm":[],"vars":[0,-1]})");
    std::vector<json> r = converse({load("simulation.xml"), request("getInitialStateSymbolic", "")});
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1]["res"], "ok") << r[1].dump();
    const json state = r[1]["info"];
    EXPECT_EQ(state["locs"], initial["locs"]);
    EXPECT_EQ(state["vars"], initial["vars"]);
    // Every clock is 0: the minimal constraints chain the clocks, one of
    // them bounded by 0 above (b = 2c for <=).
    ASSERT_FALSE(state["dbm"].empty());
    bool bounded = false;
    for (const json& c : state["dbm"]) {
        EXPECT_EQ(c["b"], 0) << c.dump();
        bounded = bounded || c["j"] == 0;
    }
    EXPECT_TRUE(bounded);

    // Sent back: Q leaves its committed W, nothing else moves.
    r = converse({load("simulation.xml"), request("getSuccessors", state)});
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1]["res"], "ok") << r[1].dump();
    const json& succ = r[1]["info"]["succ"];
    ASSERT_EQ(succ.size(), 1u) << succ.dump();
    EXPECT_EQ(succ[0]["src"], state);
    EXPECT_EQ(succ[0]["trans"], json::parse(R"([{"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}])"));
    EXPECT_EQ(succ[0]["dest"]["locs"], json::parse("[0,1]"));
    // Members in their order, no whitespace.
    const std::string text = converseText({load("simulation.xml"), request("getSuccessors", state)})[1];
    EXPECT_EQ(text.rfind(R"({"res":"ok","info":{"succ":[{"src":{"locs":[0,0],"dbm":[{"i":)", 0), 0u) << text;
    EXPECT_LT(text.find(R"("trans":[{"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}],"dest":{"locs":[0,1],)"),
              std::string::npos)
        << text;
}

TEST(SimulationProcess, ZonesSelectValuesAndDeadlocks)
{
    // From (A, U), 3 < x <= 4: A -> B, A -> C and Q's loop with both select
    // values; x and y are clocks 2 and 3.
    const json plain = json::parse(R"({"locs":[0,1],"dbm":[{"i":2,"j":0,"b":8},{"i":0,"j":2,"b":-5}],"vars":[0,-1]})");
    const json stuck = json::parse(R"({"locs":[1,1],"dbm":[],"vars":[0,2]})");
    std::vector<json> r =
        converse({load("simulation.xml"), request("getSuccessors", plain), request("getSuccessors", stuck)});
    ASSERT_EQ(r.size(), 3u);
    const json& succ = r[1]["info"]["succ"];
    ASSERT_EQ(succ.size(), 4u) << r[1].dump();
    std::vector<json> selects;
    for (const json& e : succ) {
        ASSERT_TRUE(e.contains("trans"));
        ASSERT_TRUE(e.contains("dest"));
        selects.push_back(e["trans"][0]["parts"][0]["sel_vals"]);
    }
    EXPECT_EQ(selects[2], json::parse("[0]"));
    EXPECT_EQ(selects[3], json::parse("[1]"));
    // The source of A -> B is where x >= 3 holds: the strict lower bound 3
    // stays (b = 2c + 1 for <).
    EXPECT_NE(succ[0]["src"]["dbm"].dump().find(R"({"i":0,"j":2,"b":-5})"), std::string::npos) << succ[0]["src"].dump();

    const json& deadlock = r[2]["info"]["succ"];
    ASSERT_EQ(deadlock.size(), 1u) << r[2].dump();
    EXPECT_EQ(deadlock[0].size(), 1u);
    EXPECT_EQ(deadlock[0]["src"]["locs"], stuck["locs"]);
}

TEST(SimulationProcess, ATargetOfThreeZonesGivesThreeEntries)
{
    // Lo (process 0) is outranked where Hi's guards x in [2, 3] and [5, 6]
    // hold: its transition leaves from x < 2, 3 < x < 5 and x > 6, into the
    // urgent D, which keeps the three zones apart. Nothing is deadlocked.
    std::vector<json> r = converse(
        {load("priority_zones.xml"), request("getSuccessors", json::parse(R"({"locs":[0,0],"dbm":[],"vars":[]})"))});
    ASSERT_EQ(r.size(), 2u);
    ASSERT_EQ(r[1]["res"], "ok") << r[1].dump();
    std::vector<json> low;
    for (const json& e : r[1]["info"]["succ"]) {
        ASSERT_TRUE(e.contains("dest")) << e.dump();
        if (e["trans"][0]["parts"][0]["procnum"] == 0)
            low.push_back(e);
    }
    ASSERT_EQ(low.size(), 3u) << r[1].dump();
    for (const json& e : low) {
        EXPECT_EQ(e["trans"], low[0]["trans"]);
        EXPECT_EQ(e["dest"]["locs"], json::parse("[1,0]"));
        // Each source is the zone its target came from.
        EXPECT_EQ(e["src"]["dbm"], e["dest"]["dbm"]);
    }
    EXPECT_NE(low[0]["dest"], low[1]["dest"]);
    EXPECT_NE(low[1]["dest"], low[2]["dest"]);
    EXPECT_NE(low[0]["dest"], low[2]["dest"]);
}

TEST(SimulationProcess, TheServerGoesOnAfterRefusals)
{
    const json outside =
        json::parse(R"({"locs":[0,0],"dbm":[{"i":2,"j":0,"b":14},{"i":0,"j":2,"b":-14}],"vars":[0,-1]})");
    const json good = json::parse(R"({"locs":[1,1],"dbm":[],"vars":[0,2]})");
    std::vector<json> r = converse({
        request("getSuccessors", good), // no model yet
        load("simulation.xml"), //
        request("getSuccessors", json::parse(R"({"locs":[4,0],"dbm":[],"vars":[0,0]})")), // no such location
        request("getSuccessors", json::parse(R"({"locs":[0,0],"dbm":[{"i":9,"j":0,"b":2}],"vars":[0,0]})")),
        request("getSuccessors", json::parse(R"({"locs":[0,0],"dbm":[],"vars":[0]})")), // too few values
        request("getSuccessors", outside), // x == 7 in A
        request("getSuccessors", good), //
        load("broadcast_overflow.xml"), //
        request("getSuccessors", json::parse(R"({"locs":[],"dbm":[],"vars":[]})")), // 2^33 combinations
        request("getInitialStateSymbolic", ""),
    });
    ASSERT_EQ(r.size(), 10u);
    EXPECT_EQ(r[0], json::parse(R"({"#error":"Model Checker requested when not initialized"})"));
    EXPECT_EQ(r[1]["res"], "ok");
    for (size_t k : {2, 3, 4})
        EXPECT_EQ(r[k], json::parse(R"({"#error":"$State_inconsistent_with_current_system"})")) << k;
    EXPECT_EQ(r[5]["res"], "error");
    EXPECT_EQ(r[5]["info"]["msg"], "Invalid invariant for this state");
    EXPECT_EQ(r[5]["info"]["begln"], 1);
    EXPECT_NE(r[5]["info"]["path"].get<std::string>().find("location"), std::string::npos) << r[5].dump();
    EXPECT_EQ(r[6]["res"], "ok");
    EXPECT_EQ(r[6]["info"]["succ"].size(), 1u);
    EXPECT_EQ(r[7]["res"], "ok");
    EXPECT_EQ(r[8], json::parse(R"({"#error":"$Combinatorial_explosion_caused_overflow"})"));
    EXPECT_EQ(r[9]["res"], "ok");
}

} // namespace

namespace {

TEST(SimulationProcess, DeadlockQueriesThroughTheServer)
{
    // P stops in B: a deadlock is reachable.
    std::vector<json> r =
        converse({load("simulation.xml"), request("modelCheck", "E<> deadlock"),
                  request("modelCheck", "A[] not deadlock"), request("modelCheck", "A[] (P.B imply deadlock)"),
                  request("modelCheck", "A[] (P.B && k == 2 imply deadlock)")});
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1]["info"]["status"], "T") << r[1].dump();
    EXPECT_EQ(r[2]["info"]["status"], "F") << r[2].dump();
    // In B, Q may still loop while k < 2; once k == 2 nothing moves.
    EXPECT_EQ(r[3]["info"]["status"], "F") << r[3].dump();
    EXPECT_EQ(r[4]["info"]["status"], "T") << r[4].dump();
}

} // namespace
