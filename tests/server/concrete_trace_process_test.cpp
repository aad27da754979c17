// End to end: the runs that statistical checks record, carried by the
// replies of the real server program (tests/models/server/concrete_trace.xml).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::ordered_json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "concrete_trace.xml";

// The info objects of the answers after loading, for the requests sent
// after the load; an infinite double (the bare word Infinity) reads as the
// string "Infinity".
std::vector<json> infos(const std::string& requests)
{
    ServerProcess server;
    server.send(load(model) + requests + request("quit"));
    EXPECT_EQ(0, server.finish()) << server.output;
    std::vector<json> out;
    const std::vector<std::string> all = answers(server.output);
    for (size_t k = 1; k < all.size(); ++k) {
        std::string text = all[k];
        if (is_progress(text))
            continue;
        for (size_t at = text.find(":Infinity"); at != std::string::npos; at = text.find(":Infinity", at))
            text.replace(at, 9, ":\"Infinity\"");
        const json answer = json::parse(text);
        EXPECT_EQ("ok", answer["res"]) << text;
        out.push_back(answer["info"]);
    }
    return out;
}

const json edgeAB = json::parse(R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}])");

// The run's members and its first step: P leaves A for B after a delay in
// [1, 3], counting n to 1, with the clock at the delay.
void expectLeavesA(const json& trace)
{
    ASSERT_TRUE(trace.is_object()) << trace.dump();
    ASSERT_EQ((std::vector<std::string>{"kavreltraceversion", "init", "transitions"}),
              (std::vector<std::string>{trace.begin().key(), std::next(trace.begin()).key(),
                                        std::next(trace.begin(), 2).key()}))
        << trace.dump();
    EXPECT_EQ(3u, trace.size());
    EXPECT_EQ("c1", trace["kavreltraceversion"]);
    const json& init = trace["init"];
    EXPECT_EQ(json::array({0}), init["locs"]);
    EXPECT_EQ(json::array({0}), init["vars"]);
    for (const json& c : init["clocks"])
        EXPECT_EQ(0.0, c) << init.dump();
    const json& steps = trace["transitions"];
    ASSERT_FALSE(steps.empty()) << trace.dump();
    const json& first = steps[0];
    EXPECT_EQ((std::vector<std::string>{"delay", "edges", "state"}),
              (std::vector<std::string>{first.begin().key(), std::next(first.begin()).key(),
                                        std::next(first.begin(), 2).key()}));
    const double delay = first["delay"];
    EXPECT_GE(delay, 1.0);
    EXPECT_LE(delay, 3.0);
    EXPECT_EQ(edgeAB, first["edges"]);
    EXPECT_EQ(json::array({1}), first["state"]["locs"]);
    EXPECT_EQ(json::array({1}), first["state"]["vars"]);
    EXPECT_EQ(delay, first["state"]["clocks"].back()) << first.dump();
    for (const char* key : {"locs", "vars", "fpvars", "clocks", "lim"})
        EXPECT_TRUE(first["state"].contains(key)) << key;
    // Whatever follows is time passing in B, the clock never going back.
    double clock = delay;
    for (size_t k = 1; k < steps.size(); ++k) {
        EXPECT_EQ(json::array(), steps[k]["edges"]) << steps.dump();
        EXPECT_EQ(json::array({1}), steps[k]["state"]["locs"]);
        const double now = steps[k]["state"]["clocks"].back();
        EXPECT_GE(now, clock);
        clock = now;
    }
}

} // namespace

TEST(ConcreteTraceProcess, AProbabilityReplyCarriesTheRecordedRun)
{
    const std::vector<json> got = infos(request("setOptions", "--diagnostic 0") + check("Pr[<=4](<> P.B)") +
                                        request("setOptions", "") + check("Pr[<=4](<> P.B)"));
    ASSERT_EQ(4u, got.size());
    const json& with = got[1];
    EXPECT_EQ("T", with["status"]) << with.dump();
    EXPECT_EQ(true, with["stat"]);
    expectLeavesA(with["trace"]);
    // Without a trace asked for, none is recorded.
    EXPECT_EQ(nullptr, got[3]["trace"]) << got[3].dump();
}

TEST(ConcreteTraceProcess, ARunErrorReplyCarriesTheRunUpToTheError)
{
    // n never reaches 2: every run stops in B at x = 5 with time unable to
    // pass, which fails the query.
    const std::vector<json> got = infos(request("setOptions", "--diagnostic 0") + check("Pr[<=10](<> n == 2)") +
                                        request("setOptions", "") + check("Pr[<=10](<> n == 2)"));
    ASSERT_EQ(4u, got.size());
    const json& with = got[1];
    EXPECT_EQ("E", with["status"]) << with.dump();
    EXPECT_NE(std::string::npos, with["error"]["msg"].get<std::string>().find("Time-lock")) << with.dump();
    EXPECT_EQ(true, with["stat"]);
    expectLeavesA(with["trace"]);
    EXPECT_EQ(json::array({1}), with["trace"]["transitions"].back()["state"]["locs"]);

    EXPECT_EQ("E", got[3]["status"]);
    EXPECT_EQ(false, got[3]["stat"]);
    EXPECT_EQ(nullptr, got[3]["trace"]) << got[3].dump();
}

namespace {

// The info objects of the answers to the requests after loading file.
std::vector<json> infosOn(const std::filesystem::path& file, const std::string& requests)
{
    ServerProcess server;
    server.send(load(file) + requests + request("quit"));
    EXPECT_EQ(0, server.finish()) << server.output;
    std::vector<json> out;
    const std::vector<std::string> all = answers(server.output);
    for (size_t k = 1; k < all.size(); ++k)
        if (!is_progress(all[k]))
            out.push_back(json::parse(all[k])["info"]);
    return out;
}

} // namespace

// Whatever stops a run, in whichever kind of statistical query, the error
// reply carries the run up to the step that failed: a time-lock, a state
// with an invalid invariant, an assignment out of range (also in a run
// after others reached the goal and a randomized walk).
TEST(ConcreteTraceProcess, EveryRunErrorReplyCarriesItsRun)
{
    const auto server = std::filesystem::path(KAVREL_TEST_MODELS) / "server";
    struct Case {
        const char* model;
        const char* options;
        const char* query;
        const char* error;
        // The last step's locations and variables; steps -1: as many as
        // the variable's value.
        json locs;
        json vars;
        int steps;
    };
    const json B = json::array({1}), A = json::array({0});
    const Case cases[] = {
        {"concrete_trace.xml", "", "E[<=10; 5](max: n)", "Time-lock", B, {1}, 1},
        {"concrete_trace.xml", "", "simulate[<=10; 2]{n}", "Time-lock", B, {1}, 1},
        {"concrete_trace.xml", "", "Pr[<=10](<> n == 2) >= Pr[<=10](<> n == 3)", "Time-lock", B, {1}, 1},
        {"concrete_trace.xml", "", "Pr(<>[0,10] n == 2)", "Time-lock", B, {1}, 1},
        {"overflow_run.xml", "", "Pr[<=10](<> false)", "is out of range", A, {3}, 3},
        {"overflow_run.xml", "", "E[<=10; 5](max: n)", "is out of range", A, {3}, 3},
        {"overflow_run.xml", "", "simulate[<=10; 2]{n}", "is out of range", A, {3}, 3},
        {"overflow_run.xml", "", "Pr[<=10](<> false) >= Pr[<=10](<> false)", "is out of range", A, {3}, 3},
        {"overflow_run.xml", "", "Pr(<>[0,10] false)", "is out of range", A, {3}, 3},
        {"overflow_run.xml", " --exploration 1", "E<> n == 5", "is out of range", A, {3}, 3},
        {"late_overflow.xml", "", "Pr[<=10](<> P.G)", "is out of range", A, {3}, 3},
        {"invariant_run.xml", "", "Pr[<=10](<> false)", "Reached state with invalid invariant", A, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        const std::vector<json> got =
            infosOn(server / c.model,
                    request("setOptions", std::string("--diagnostic 0 --seed 4") + c.options) + check(c.query));
        ASSERT_EQ(2u, got.size());
        const json& info = got[1];
        ASSERT_EQ("E", info["status"]) << info.dump();
        EXPECT_NE(std::string::npos, info["error"]["msg"].get<std::string>().find(c.error)) << info.dump();
        const json& trace = info["trace"];
        ASSERT_TRUE(trace.is_object()) << info.dump();
        const json& steps = trace["transitions"];
        if (c.steps < 0) {
            // The run looped in A, counting n, before it left for B.
            const int n = steps.empty() ? 0 : steps.back()["state"]["vars"][0].get<int>();
            EXPECT_EQ(static_cast<size_t>(n), steps.size()) << trace.dump();
            continue;
        }
        ASSERT_EQ(static_cast<size_t>(c.steps), steps.size()) << trace.dump();
        EXPECT_EQ(c.locs, steps.back()["state"]["locs"]) << trace.dump();
        EXPECT_EQ(json::array({c.vars[0]}), steps.back()["state"]["vars"]) << trace.dump();
    }
}
