// End to end: the symbolic simulator's commands sent to the real server
// program on its pipes, with models of tests/models/server/.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Members keep their order: the server reads them in a fixed one.
using json = nlohmann::ordered_json;

std::string model(const std::string& file)
{
    std::ifstream in(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / file);
    EXPECT_TRUE(in.good()) << file;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

json request(const std::string& cmd, const json& args) { return {{"cmd", cmd}, {"args", args}}; }
json load(const std::string& file) { return request("newXMLSystem3", model(file)); }

// The top-level JSON values of the server's output after its "json" line,
// as written (the error text has no line feed, so values are split by their
// braces).
std::vector<std::string> values(const std::string& output)
{
    std::vector<std::string> out;
    size_t start = output.find('\n');
    if (start == std::string::npos)
        return out;
    int depth = 0;
    bool quoted = false, escaped = false;
    size_t begin = 0;
    for (size_t k = start + 1; k < output.size(); ++k) {
        const char c = output[k];
        if (quoted) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                quoted = false;
            continue;
        }
        if (c == '"')
            quoted = true;
        else if (c == '{' && depth++ == 0)
            begin = k;
        else if (c == '}' && --depth == 0)
            out.push_back(output.substr(begin, k - begin + 1));
    }
    return out;
}

// Runs the server on the requests (and a final quit); its replies as written.
std::vector<std::string> converseText(std::vector<json> requests)
{
    requests.push_back(request("quit", ""));
    char name[] = "/tmp/kavrel-simulation-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream in(name);
        for (const json& r : requests)
            in << r.dump() << "\n";
    }
    const std::string command = std::string("timeout 20 ") + KAVREL_SERVER_PROGRAM + " < " + name;
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    std::remove(name);
    return values(output);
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
