// End to end: the concrete simulator's commands sent to the real server
// program on its pipes, with tests/models/server/concrete_sim.xml.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "server_pipes.h"
#include "simulation_fixture.h"

namespace {

using json = nlohmann::ordered_json;

// The ordered JSON type keeps members as they are inserted, so "cmd" is sent before "args". A
// sorting type would put "args" first, and the server's reader depends on the order.
json request(const std::string& cmd, const json& args) { return {{"cmd", cmd}, {"args", args}}; }
json load(const char* file = "concrete_sim.xml") { return request("newXMLSystem3", simulation_test::model(file)); }

// The answers to request lines sent as they are, then quit.
std::vector<json> converseLines(std::vector<std::string> lines)
{
    // The list is taken by value so that quit can be added to it. Quit brings no answer that the
    // tests count: a load and one request give two answers.
    lines.push_back(request("quit", "").dump());
    server_pipes::ServerProcess server;
    for (const std::string& line : lines)
        server.send(line + "\n");
    server.close_input();
    EXPECT_EQ(server.finish(), 0) << server.output;
    std::vector<json> out;
    // The protocol writes an infinite double as the bare word Infinity,
    // which is not JSON: read it as the string "Infinity".
    for (std::string text : server_pipes::answers(server.output)) {
        // The 9 is the length of ":Infinity". After a replacement a quote follows the colon, so
        // the search can go on from the same place without finding the same spot again.
        for (size_t at = text.find(":Infinity"); at != std::string::npos; at = text.find(":Infinity", at))
            text.replace(at, 9, ":\"Infinity\"");
        out.push_back(json::parse(text));
    }
    return out;
}

// Each call starts a server of its own, so nothing carries over from an earlier call and every
// conversation has to load its model first.
std::vector<json> converse(const std::vector<json>& requests)
{
    std::vector<std::string> lines;
    for (const json& r : requests)
        lines.push_back(r.dump());
    return converseLines(lines);
}

json initialState(const char* file = "concrete_sim.xml")
{
    const std::vector<json> r = converse({load(file), request("concreteGetInitial", "")});
    EXPECT_EQ(r.size(), 2u);
    // The first answer belongs to the load, the second holds the state. With any other count a
    // null value is returned instead of reading past the end.
    return r.size() == 2 ? r[1]["info"] : json();
}

// The "res" of a reply; the request loop's error text has none.
std::string res(const json& answer) { return answer.value("res", ""); }

// The text of a refusal: the request loop's error text (an object of the one
// member "#error") or the message of an error reply; empty for any other
// answer.
std::string refusal(const json& answer)
{
    if (answer.size() == 1 && answer.contains("#error"))
        return answer["#error"];
    // The members are looked up with contains first, because operator[] on a const JSON object
    // requires the key to exist.
    if (res(answer) == "error" && answer.contains("info") && answer["info"].contains("msg"))
        return answer["info"]["msg"];
    return "";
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

    // This is a second server, which never produced the state itself: the state's JSON and the
    // loaded model are enough to go on from it.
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
    // Answers 4 and 6 each follow an options line directly, so both random steps start from the
    // same point. Answer 2 has no such line before it and is not compared with them.
    const std::vector<json> r = converse(
        {load(), random(2), random(0), request("setOptions", ""), random(0), request("setOptions", ""), random(0)});
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(refusal(r[1]), "Unknown random semantics selected") << r[1].dump();
    ASSERT_EQ(res(r[2]), "ok") << r[2].dump();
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
    // Edge index 7 does not exist in process 0, while the state sent with it is valid, so the
    // refusal comes from the edge alone.
    const json noEdge = json::parse(R"([{"parts":[{"procnum":0,"eid":7,"sel_vals":[]}]}])");
    const std::vector<json> r =
        converse({load(), step(fewLocs, 0, json::array()), step(badLoc, 0, json::array()),
                  step(fewClocks, 0, json::array()), step(fewVars, 0, json::array()), step(state, 0, noEdge),
                  step(state, -1, json::array()), request("concreteGetInitial", "")});
    ASSERT_EQ(r.size(), 8u);
    // Answers 1 to 4 belong to the four damaged states: a location missing, a location index out
    // of range, a clock missing and the variables missing.
    for (size_t k = 1; k < 5; ++k)
        EXPECT_EQ(refusal(r[k]), "$State_inconsistent_with_current_system") << k << ": " << r[k].dump();
    EXPECT_EQ(refusal(r[5]), "Invalid edge received") << r[5].dump();
    EXPECT_EQ(refusal(r[6]), "Invalid delay: Cannot be negative or NaN") << r[6].dump();
    EXPECT_EQ(res(r[7]), "ok") << r[7].dump();
}

TEST(ConcreteSimulationProcess, ADivisionByZeroInTheTakenEdgeIsAnErrorReply)
{
    json state = initialState();
    // The initial state offers no edge of process 1 at any delay, so the second variable, go, is
    // set to 1 by hand before that edge is asked for.
    state["vars"][1] = 1;
    const json zEdge = json::parse(R"([{"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]}])");
    const std::vector<json> r = converse({load(), step(state, 0, zEdge), request("concreteGetInitial", "")});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1]["res"], "error") << r[1].dump();
    EXPECT_EQ(r[1]["info"]["msg"], "Division by zero") << r[1].dump();
    // The path counts from 1 where the request counts from 0, so procnum 1 and eid 0 come back as
    // template[2] and transition[1].
    EXPECT_EQ(r[1]["info"]["path"], "/nta/template[2]/transition[1]/label[2]") << "placed at the update";
    EXPECT_EQ(r[2]["res"], "ok");
}

TEST(ConcreteSimulationProcess, ANaNDelayIsRefusedAndTheServerGoesOn)
{
    // The protocol has no way to write NaN: the reader refuses the word.
    const json state = initialState();
    // The word is put into the finished text because nlohmann::json writes a NaN double as null.
    std::string nan = step(state, 0, json::array()).dump();
    const std::string zero = "\"delay\":0";
    // Without a match, replace would be given npos and throw, so the test stops here with the text
    // shown.
    ASSERT_NE(nan.find(zero), std::string::npos) << nan;
    nan.replace(nan.find(zero), zero.size(), "\"delay\":NaN");
    const std::vector<json> r = converseLines({load().dump(), nan, request("concreteGetInitial", "").dump()});
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1], json::parse(R"({"#error":"Expected number"})"));
    EXPECT_EQ(r[2]["res"], "ok");
}

TEST(ConcreteSimulationProcess, RandomStatesWithAHybridClockReadBackAsWritten)
{
    // tests/models/server/concrete_codec.xml: clocks x (x <= 5 in A), y and
    // the hybrid clock h; int[0,3] n and double d. Its language has no
    // variables of the state that a concrete state leaves out ('#' names are
    // the system's own clocks, written with the others).
    const json initial = initialState("concrete_codec.xml");
    // The five are the system's own #t(0) and #time, followed by x, y and h.
    ASSERT_EQ(initial["clocks"].size(), 5u) << initial.dump();
    std::mt19937 engine(5);
    std::uniform_real_distribution<double> value(0, 5);
    std::vector<json> requests{load("concrete_codec.xml")};
    std::vector<json> sent;
    for (int trial = 0; trial < 8; ++trial) {
        json state = initial;
        // Clock 0 keeps its initial value. The others stay below 5, so the invariant on x holds in
        // every state sent.
        for (size_t k = 1; k < state["clocks"].size(); ++k)
            state["clocks"][k] = value(engine);
        // Eight trials run through the whole range 0 to 3 twice, and the shift by 2.5 lets the
        // double be negative as well.
        state["vars"][0] = trial % 4;
        state["fpvars"][0] = value(engine) - 2.5;
        sent.push_back(state);
        requests.push_back(step(state, 0, json::array()));
    }
    const std::vector<json> r = converse(requests);
    ASSERT_EQ(r.size(), sent.size() + 1);
    for (size_t k = 0; k < sent.size(); ++k) {
        ASSERT_EQ(r[k + 1]["res"], "ok") << r[k + 1].dump();
        json back = r[k + 1]["info"]["state"];
        // "lim" is left out because the sent one is still that of the initial state. The server
        // works it out anew: with x at 1.5 it answers 3.5, whatever was sent.
        for (const char* key : {"locs", "vars", "fpvars", "clocks"})
            EXPECT_EQ(back[key], sent[k][key]) << key << " in trial " << k;
        // The delay the invariant x <= 5 leaves.
        const double x = sent[k]["clocks"][2];
        EXPECT_DOUBLE_EQ(back["lim"]["max"].get<double>(), 5 - x) << back.dump();
    }
}

TEST(ConcreteSimulationProcess, HorizonCurvesAndRefusedHorizons)
{
    json state = initialState();
    state["clocks"][1] = 1; // #time
    const auto horizon = [&](const json& h) {
        return request("concreteGetHorizon", {{"state", state}, {"horizon", h}});
    };
    std::vector<std::string> lines{load().dump(), horizon(2.5).dump(), horizon(-1).dump()};
    std::string infinite = horizon(0).dump();
    // An infinite double would be dumped as null too, so the request is built with 0 and the last
    // "horizon":0 in its text, 11 characters long, is replaced.
    infinite.replace(infinite.rfind("\"horizon\":0"), 11, "\"horizon\":Infinity");
    lines.push_back(infinite);
    lines.push_back(request("concreteGetInitial", "").dump());
    const std::vector<json> r = converseLines(lines);
    ASSERT_EQ(r.size(), 5u);
    ASSERT_EQ(r[1]["res"], "ok") << r[1].dump();
    const json& curves = r[1]["info"];
    ASSERT_TRUE(curves.is_array()) << curves.dump();
    std::vector<std::string> titles;
    for (const json& c : curves) {
        titles.push_back(c["title"]);
        EXPECT_EQ(c["type"], "pl");
        EXPECT_EQ(c["color"], "red");
    }
    // The clocks come first, in the order of the state's "clocks", and then the integer variables.
    EXPECT_EQ(titles, (std::vector<std::string>{"#t(0)", "#time", "x", "n", "go"}));
    // The points run along #time, which was set to 1, so a horizon of 2.5 ends at 3.5. The clock x
    // itself still starts at 0 and reaches 2.5, while n below stays at 0.
    EXPECT_EQ(curves[2]["points"], json::parse(R"([{"x":1.0,"y":0.0},{"x":3.5,"y":2.5}])")) << curves.dump();
    EXPECT_EQ(curves[3]["points"], json::parse(R"([{"x":1.0,"y":0.0},{"x":3.5,"y":0.0}])"));
    // The text is searched for in the whole reply, so the check does not depend on which form the
    // refusal takes.
    EXPECT_NE(r[2].dump().find("Invalid horizon: Cannot be negative"), std::string::npos) << r[2].dump();
    EXPECT_NE(r[3].dump().find("Invalid horizon: Cannot be infinite or NaN"), std::string::npos) << r[3].dump();
    EXPECT_EQ(r[4]["res"], "ok");
}

// tests/models/server/broadcast_step.xml: a requested step must be one of
// the transitions offered at its delay. The broadcast b! from x >= 4 takes
// along R, whose b? is enabled once y >= 6; S alone at 7 is no step of the
// model, nor is R's reception without a sender. A step whose guard or
// invariant fails keeps its own text.
TEST(ConcreteSimulationProcess, AStepMustBeOneTheSimulatorOffers)
{
    const json initial = initialState("broadcast_step.xml");
    ASSERT_EQ(initial["clocks"].size(), 4u) << initial.dump();
    const json S = json::parse(R"({"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]})");
    const json R = json::parse(R"({"parts":[{"procnum":1,"eid":0,"sel_vals":[]}]})");
    json late = initial;
    // With #t(0) at 0 and the other three clocks at 7, this is the initial state after 7 time
    // units, so R's guard holds without any delay.
    late["clocks"] = json::array({0.0, 7.0, 7.0, 7.0});
    // Either error is set and locs is null, or error is null and locs gives the locations expected
    // after the step.
    struct Case {
        json state;
        double delay;
        json edges;
        const char* error; // null: taken
        json locs;
    };
    const char* const inconsistent = "$State_inconsistent_with_current_system";
    // At 7 both guards hold, so S must bring R along, in either order of the two. At 5, y is below
    // 6 and S goes alone. At 6 the bound counts as reached, so S alone is refused again. At 3, x
    // is below 4 and the guard fails.
    const Case cases[] = {
        {initial, 7, json::array({S}), inconsistent, nullptr},
        {initial, 7, json::array({S, R}), nullptr, json::array({1, 1})},
        {initial, 7, json::array({R, S}), nullptr, json::array({1, 1})},
        {initial, 5, json::array({S}), nullptr, json::array({1, 0})},
        {initial, 6, json::array({S}), inconsistent, nullptr},
        {late, 0, json::array({R}), inconsistent, nullptr},
        {initial, 7, json::array(), nullptr, json::array({0, 0})},
        {initial, 3, json::array({S}), "Clock guard not satisfied", nullptr},
        {initial, 11, json::array(), "Reached state with invalid invariant", nullptr},
    };
    std::vector<json> requests{load("broadcast_step.xml")};
    for (const Case& c : cases)
        requests.push_back(step(c.state, c.delay, c.edges));
    requests.push_back(request("concreteGetInitial", ""));
    const std::vector<json> r = converse(requests);
    // The two extra answers are those of the load at the front and of the last request. All cases
    // share one server, so a refusal must not disturb the cases after it.
    ASSERT_EQ(r.size(), std::size(cases) + 2);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        const json& answer = r[k + 1];
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", edges " << c.edges.dump());
        if (c.error == nullptr) {
            ASSERT_EQ(res(answer), "ok") << answer.dump();
            EXPECT_EQ(answer["info"]["state"]["locs"], c.locs) << answer.dump();
        } else {
            EXPECT_EQ(refusal(answer), c.error) << answer.dump();
        }
    }
    EXPECT_EQ(res(r.back()), "ok") << "the server goes on";
}
