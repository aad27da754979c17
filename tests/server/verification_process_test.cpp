// End to end: models loaded and queries checked by the real server program
// on pipes, with the example model examples/fischer.xml and the fixtures in
// tests/models/server/.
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
using clock_type = std::chrono::steady_clock;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "server";
const std::filesystem::path example =
    std::filesystem::path(KAVREL_TEST_MODELS) / ".." / ".." / "examples" / "fischer.xml";

// The reply of a verdict without trace.
std::string verdict(const std::string& letter)
{
    return R"({"res":"ok","info":{"status":")" + letter +
           R"(","message":"","result":"","stat":false,"cyclelen":-1,"trace":null}})";
}

// The queries of the example, over the process set P(1), P(2), P(3).
const char* const mutual_exclusion = "A[] forall (i : pid_t) forall (j : pid_t) P(i).cs && P(j).cs imply i == j";
const char* const reach_cs = "E<> P(1).cs";

// Fischer 11 (tests/models/server/fischer11.xml): several seconds of search,
// long enough for reports between the opening and the closing one.
const char* const long_mutual_exclusion = "A[] not (P1.cs && P2.cs) && not (P3.cs && P10.cs)";

} // namespace

TEST(VerificationProcess, TheExampleLoadsAndSatisfiesItsQueries)
{
    ServerProcess server;
    server.send(load(example) + check(mutual_exclusion) + check(reach_cs) + check("A[] not deadlock") +
                request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(4u, got.size()) << server.output;
    const json loaded = json::parse(got[0]);
    EXPECT_EQ("ok", loaded["res"]);
    EXPECT_EQ(json::array(), loaded["info"]["warnings"]);
    EXPECT_EQ(json::array({"id"}), loaded["info"]["vars"]);
    ASSERT_EQ(3u, loaded["info"]["procs"].size());
    EXPECT_EQ("P(3)", loaded["info"]["procs"][2]["name"]);
    for (size_t k = 1; k < 4; ++k)
        EXPECT_EQ(verdict("T"), got[k]) << k;
}

TEST(VerificationProcess, AWeakenedGuardBreaksMutualExclusionAndTheTraceShowsIt)
{
    ServerProcess server;
    server.send(load(models / "fischer_weak.xml") + check(mutual_exclusion) + request("setOptions", "--diagnostic 0") +
                check(mutual_exclusion) + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(4u, got.size()) << server.output;
    EXPECT_EQ(verdict("F"), got[1]);

    const json info = json::parse(got[3])["info"];
    EXPECT_EQ("F", info["status"]);
    EXPECT_EQ(false, info["stat"]);
    EXPECT_EQ(0, info["cyclelen"]);
    const json& trace = info["trace"];
    ASSERT_TRUE(trace.is_array()) << got[3];
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(json::array(), trace[0]["trans"]); // the initial state
    // The edges of the template, in order: A -> req, req -> wait, wait -> req,
    // wait -> cs, cs -> A. Replayed, the steps end with two processes in cs.
    const char* const target[] = {"req", "wait", "req", "cs", "A"};
    std::vector<std::string> location(3, "A");
    for (const json& step : trace) {
        ASSERT_TRUE(step.contains("trans") && step.contains("state")) << step;
        for (const json& edge : step["trans"])
            for (const json& part : edge["parts"]) {
                EXPECT_EQ(json::array(), part["sel_vals"]);
                location.at(part["procnum"].get<size_t>()) = target[part["eid"].get<size_t>()];
            }
    }
    EXPECT_EQ(2, std::count(location.begin(), location.end(), "cs")) << trace;
    // The states say the same: cs is the fourth location, A the first.
    EXPECT_EQ(json::array({0, 0, 0}), trace.front()["state"]["locs"]);
    const json& locs = trace.back()["state"]["locs"];
    EXPECT_EQ(2, std::count(locs.begin(), locs.end(), json(3))) << trace.back();
    for (const json& step : trace)
        EXPECT_TRUE(step["state"].contains("dbm") && step["state"].contains("vars")) << step;
}

TEST(VerificationProcess, ABadModelAnswersItsDiagnosticsAndTheServerGoesOn)
{
    ServerProcess server;
    server.send(load(models / "bad_model.xml") + check(reach_cs) + load(example) + check(reach_cs) + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(4u, got.size()) << server.output;
    const json bad = json::parse(got[0]);
    EXPECT_EQ("error", bad["res"]);
    EXPECT_EQ(0u, got[0].find(R"({"res":"error","info":{"errors":[{"path":)")) << got[0];
    ASSERT_EQ(2u, bad["info"]["errors"].size());
    ASSERT_EQ(1u, bad["info"]["warnings"].size());
    EXPECT_EQ("$Incompatible_types", bad["info"]["errors"][1]["msg"]);
    EXPECT_EQ("/nta/template[1]/transition[2]/label[1]", bad["info"]["errors"][1]["path"]);
    EXPECT_EQ("$Strict_invariant", bad["info"]["warnings"][0]["msg"]);
    // No model, no checker: an error text, and the server goes on.
    EXPECT_EQ(R"({"#error":"Model Checker requested when not initialized"})", got[1]);
    EXPECT_EQ("ok", json::parse(got[2])["res"]);
    EXPECT_EQ(verdict("T"), got[3]);
}

TEST(VerificationProcess, QueryTexts)
{
    ServerProcess server;
    const struct {
        std::string request;
        std::string reply; // the whole answer, or, when it starts with '~', a part of it
    } steps[] = {
        {load(example), "~{\"res\":\"ok\""},
        {check("// nothing but a comment"), verdict("I")},
        {check("E<> P(1).cs\nE<> P(2).cs"), R"({"#error":"$Can_only_handle_one_property_at_a_time"})"},
        {check("E<> P(1).cs &&"),
         R"({"res":"ok","info":{"status":"E","error":{"path":"","begln":1,"begcol":13,"endln":1,"endcol":15,)"
         R"("msg":"$syntax_error: $unexpected end of file","ctx":"&&"},"stat":false,"trace":null}})"},
        {check("E<> P(2).cs"), verdict("T")},
        // A simulation that meets a location without invariant or rate:
        // that query's error.
        {check("simulate[<=10; 5]{id}"),
         "~\"msg\":\"$Unspecified_delay_due_to_missing_invariant_and_exponential_rate\""},
        // A run that meets a location without invariant or rate: that
        // query's error.
        {check("Pr[<=10](<> P(1).cs)"),
         "~\"msg\":\"$Unspecified_delay_due_to_missing_invariant_and_exponential_rate\""},
        {check(reach_cs), verdict("T")},
        // The model fails in the middle of the search: that query's error,
        // placed at the update a[i] = 1; then the next query works.
        {load(models / "index_error.xml"), "~{\"res\":\"ok\""},
        {check("E<> P.U"),
         R"({"res":"ok","info":{"status":"E","error":{"path":"/nta/template[1]/transition[2]/label[1]","begln":1,)"
         R"("begcol":1,"endln":1,"endcol":5,"msg":"Index value 2 is out of range. Array range = 0..1","ctx":""},)"
         R"("stat":false,"trace":null}})"},
        {check("E<> P.T"), verdict("T")},
        // An error raised while the query is prepared.
        {check("Pr[<=0](<> P.T)"), "~\"msg\":\"Invalid_bound_value: "},
        {check("A[] not P.T"), verdict("F")},
    };
    for (const auto& step : steps)
        server.send(step.request);
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(std::size(steps), got.size()) << server.output;
    for (size_t k = 0; k < got.size(); ++k) {
        if (steps[k].reply.rfind('~', 0) == 0)
            EXPECT_NE(std::string::npos, got[k].find(steps[k].reply.substr(1))) << k << ": " << got[k];
        else
            EXPECT_EQ(steps[k].reply, got[k]) << k;
    }
}

TEST(VerificationProcess, ProgressReportsContinueInterruptAndSilence)
{
    ServerProcess server;
    server.send(load(models / "fischer11.xml") + request("getSystemInfo") + check(long_mutual_exclusion));
    size_t next = 2;
    // Answered "continue" throughout: the opening report, reports about each
    // second, the closing report, then the reply one gets without reports.
    size_t reports = 0;
    std::string reply;
    while (is_progress(reply = answer_at(server, next++))) {
        ++reports;
        server.send(request("continue"));
    }
    EXPECT_GE(reports, 3u);
    EXPECT_EQ(verdict("T"), reply);

    // Interrupted at the first report of the search: the closing report
    // comes at once, and the reply says "I", never "T".
    server.send(check(long_mutual_exclusion));
    ASSERT_TRUE(is_progress(answer_at(server, next++))); // opening
    server.send(request("continue"));
    ASSERT_TRUE(is_progress(answer_at(server, next++)));
    const auto sent = clock_type::now();
    server.send(request("interrupt"));
    ASSERT_TRUE(is_progress(answer_at(server, next++))); // closing
    // The answer is due within 100 ms; the bound leaves room for a loaded or
    // instrumented build and still catches a check that runs on.
    EXPECT_LT(clock_type::now() - sent, std::chrono::seconds(2));
    server.send(request("continue"));
    EXPECT_EQ(verdict("I"), answer_at(server, next++));

    // The next check is right; after an empty option line, the closing
    // report is left out.
    for (const bool silenced : {false, true}) {
        if (silenced) {
            server.send(request("setOptions", ""));
            EXPECT_EQ(R"({"res":"ok","info":""})", answer_at(server, next++));
        }
        server.send(check("E<> P1.cs"));
        ASSERT_TRUE(is_progress(answer_at(server, next++))); // opening
        server.send(request("continue"));
        if (!silenced) {
            ASSERT_TRUE(is_progress(answer_at(server, next++))); // closing
            server.send(request("continue"));
        }
        EXPECT_EQ(verdict("T"), answer_at(server, next++)) << silenced;
    }
    // Any other command in answer to a report breaks the check off: its
    // error text, no verification reply, and the server goes on.
    server.send(check("E<> P1.cs"));
    ASSERT_TRUE(is_progress(answer_at(server, next++)));
    server.send(request("getVersion"));
    EXPECT_EQ(R"({"#error":"getVersion"})", answer_at(server, next++));
    server.send(check("E<> P1.cs"));
    ASSERT_TRUE(is_progress(answer_at(server, next++)));
    server.send(request("continue"));
    EXPECT_EQ(verdict("T"), answer_at(server, next++));

    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
    EXPECT_EQ(next, answers(server.output).size()) << server.output;
}

TEST(VerificationProcess, ModelCheckStateChecksFromTheGivenState)
{
    ServerProcess server;
    server.send(load(models / "start_zone.xml") + request("getInitialStateSymbolic"));
    ASSERT_TRUE(server.read_answers(2));
    const json clocks = json::parse(answers(server.output)[0])["info"]["clocks"];
    const auto x = static_cast<int>(std::find(clocks.begin(), clocks.end(), "x") - clocks.begin());
    ASSERT_LT(static_cast<size_t>(x), clocks.size());
    // The initial state with x >= 3 as its zone: B is reachable from it, C not.
    // Members in the order the reader expects them.
    nlohmann::ordered_json state = nlohmann::ordered_json::parse(answers(server.output)[1])["info"];
    state["dbm"] = nlohmann::ordered_json::array({{{"i", 0}, {"j", x}, {"b", -6}}});
    const auto from = [&state](const std::string& query) {
        return R"({"cmd":"modelCheckState","args":{"state":)" + state.dump() + R"(,"query":)" + json(query).dump() +
               "}}";
    };
    server.send(from("E<> P.C") + from("E<> P.B") + check("E<> P.C") +
                R"({"cmd":"modelCheckState","args":{"query":"E<> P.C","state":)" + state.dump() + "}}" +
                from("E<> P.C") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(7u, got.size()) << server.output;
    EXPECT_EQ(verdict("F"), got[2]);
    EXPECT_EQ(verdict("T"), got[3]);
    EXPECT_EQ(verdict("T"), got[4]); // from the initial state itself
    EXPECT_EQ(R"({"#error":"Field name \"state\" expected, \"query\" found."})", got[5]);
    EXPECT_EQ(verdict("F"), got[6]);
}

TEST(VerificationProcess, ADeadlockTraceEndsInTheDeadlockedState)
{
    // From A, C (the third location) has no way out.
    ServerProcess server;
    server.send(load(models / "start_zone.xml") + request("setOptions", "--diagnostic 0") + check("A[] not deadlock") +
                check("E<> deadlock") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(4u, got.size()) << server.output;
    for (size_t k : {2, 3}) {
        const json info = json::parse(got[k])["info"];
        EXPECT_EQ(k == 2 ? "F" : "T", info["status"]) << k;
        ASSERT_TRUE(info["trace"].is_array()) << got[k];
        EXPECT_EQ(json::array({2}), info["trace"].back()["state"]["locs"]) << got[k];
    }
}
