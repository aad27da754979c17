// End to end: models that push the server to its limits (clock values no
// zone holds, expressions nested without end, selects and arrays of absurd
// size, spawned clocks, hybrid clocks in zones, run-time errors in the
// middle of a check, a simulation asked for 10^8 runs). Each gets its error
// reply or its result, and the server goes on. Fixtures in
// tests/models/server/hostile/; the sanitizer build runs these tests with
// leak checking on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "server_pipes.h"

namespace {

using namespace server_pipes;
using json = nlohmann::ordered_json;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "hostile";

std::string request_json(const std::string& cmd, const json& args) { return json{{"cmd", cmd}, {"args", args}}.dump(); }

// The protocol writes an infinite double as the bare word Infinity.
json parse_answer(std::string text)
{
    for (size_t at = text.find(":Infinity"); at != std::string::npos; at = text.find(":Infinity", at))
        text.replace(at, 9, ":\"Infinity\"");
    return json::parse(text);
}

std::vector<json> converse(const std::string& requests)
{
    std::vector<json> out;
    for (const std::string& a : answers_to(requests))
        out.push_back(parse_answer(a));
    return out;
}

// The error of a check's answer ("E"), or null when it has none.
json check_error(const json& answer)
{
    const json& info = answer["info"];
    if (!info.is_object() || info["status"] != "E")
        return nullptr;
    return info["error"];
}

// The text with '<' and '&' written as XML entities.
std::string escaped(std::string text)
{
    for (size_t at = text.find_first_of("<&"); at != std::string::npos; at = text.find_first_of("<&", at + 1))
        text.replace(at, 1, text[at] == '<' ? "&lt;" : "&amp;");
    return text;
}

// A model with one process P looping on A, whose declaration, guard and
// update are given.
std::string model_with(const std::string& declaration, const std::string& guard, const std::string& update)
{
    return "<nta><declaration>" + escaped(declaration) +
           "</declaration><template><name>P</name><location id=\"a\"><name>A</name></location><init ref=\"a\"/>"
           "<transition><source ref=\"a\"/><target ref=\"a\"/><label kind=\"guard\">" +
           escaped(guard) + "</label><label kind=\"assignment\">" + escaped(update) +
           "</label></transition></template><system>system P;</system></nta>";
}

// P counts i up to 2 on A (x <= 2 there unless invariant says otherwise),
// then leaves for B by either of two edges, the first with the given guard
// and update; B loops, so that no state is a deadlock, and C is never
// reached. a[i] with i == 2 reads past int a[2]: the guard, the update or
// the invariant given decides where a check meets the error.
std::string erring_model(const std::string& guard, const std::string& update, const std::string& invariant)
{
    const auto edge = [](const char* from, const char* to, const std::string& g, const std::string& u) {
        return std::string("<transition><source ref=\"") + from + "\"/><target ref=\"" + to +
               "\"/><label kind=\"guard\">" + escaped(g) + "</label><label kind=\"assignment\">" + escaped(u) +
               "</label></transition>";
    };
    return "<nta><declaration>int a[2]; int i; clock x;</declaration><template><name>P</name>"
           "<location id=\"a\"><name>A</name><label kind=\"invariant\">" +
           escaped(invariant) +
           "</label></location><location id=\"b\"><name>B</name></location>"
           "<location id=\"c\"><name>C</name></location><init ref=\"a\"/>" +
           edge("a", "a", "x >= 1 && i < 2", "i++, x = 0") + edge("a", "b", guard, update) +
           edge("a", "b", "i == 2", "") + edge("b", "b", "", "") + "</template><system>system P;</system></nta>";
}

// term op term op ... (count terms), nested to the left as the parser reads it.
std::string chain(const std::string& term, const std::string& op, size_t count)
{
    std::string text = term;
    text.reserve(count * (term.size() + op.size()));
    for (size_t k = 1; k < count; ++k)
        text += op + term;
    return text;
}

} // namespace

TEST(HostileModels, AClockResetNoZoneCanHoldIsTheChecksErrorAtTheUpdate)
{
    // P: A -(x = 1073741822)-> B -(x = 2147483647)-> C.
    const std::vector<json> got = converse(load(models / "clock_reset_overflow.xml") + check("A[] not deadlock") +
                                           check("E<> P.B") + check("E<> P.C") + check("E<> P.A"));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0]["res"], "ok") << got[0];
    for (size_t k : {1, 3}) {
        const json error = check_error(got[k]);
        ASSERT_TRUE(error.is_object()) << got[k];
        EXPECT_EQ(error["msg"], "$Clock_value_out_of_range") << got[k];
        EXPECT_EQ(error["path"], "/nta/template[1]/transition[2]/label[1]") << got[k];
    }
    EXPECT_EQ(got[2]["info"]["status"], "T") << "the largest value a zone holds: " << got[2];
    EXPECT_EQ(got[4]["info"]["status"], "T") << got[4];
}

TEST(HostileModels, ExpressionsNestedTooDeeplyAreRefusedAtTheirPlace)
{
    // 100,000 terms in a declaration, a guard, an update and a query: each
    // refused where it stands; the longest chain that fits loads and is
    // compiled and checked.
    const struct {
        const char* what;
        std::string declaration, guard, update;
        const char* path;
    } refused[] = {
        {"sum", "int v; const int s = " + chain("1", " + ", 100000) + ";", "", "", "/nta/declaration"},
        {"conjunction", "int v;", chain("v >= 0", " && ", 100000), "", "/nta/template[1]/transition[1]/label[1]"},
        {"assignments", "int v;", "", chain("v = 1", ", ", 100000), "/nta/template[1]/transition[1]/label[2]"},
        {"differences", "int v;", "", "v = " + chain("v", " - ", 100000), "/nta/template[1]/transition[1]/label[2]"},
    };
    std::string requests;
    for (const auto& r : refused)
        requests += load_text(model_with(r.declaration, r.guard, r.update));
    // The longest chains that fit, in a function body and a guard: every
    // walk of the library, with a sanitizer's larger frames too, takes
    // them three times over.
    const std::string fits = model_with("int v; int f(int a) { return " + chain("a", " + ", 2999) + "; }",
                                        chain("v < 2999", " && ", 2999), "v = v + f(1) / 2999");
    requests += load_text(fits) + check("E<> v == 2999") + check("E<> " + chain("v", " + ", 100000) + " > 1") +
                check("A[] v <= " + chain("1", " + ", 2990) + " + 9");
    const std::vector<json> got = converse(requests);
    ASSERT_EQ(got.size(), std::size(refused) + 4);
    for (size_t k = 0; k < std::size(refused); ++k) {
        EXPECT_EQ(got[k]["res"], "error") << refused[k].what;
        const json& errors = got[k]["info"]["errors"];
        ASSERT_TRUE(errors.is_array() && !errors.empty()) << refused[k].what;
        EXPECT_EQ(errors[0]["msg"], "$Expression_nested_too_deeply") << refused[k].what << ": " << errors[0];
        EXPECT_EQ(errors[0]["path"], refused[k].path) << refused[k].what;
    }
    const size_t at = std::size(refused);
    EXPECT_EQ(got[at]["res"], "ok") << got[at];
    EXPECT_EQ(got[at + 1]["info"]["status"], "T") << got[at + 1];
    const json error = check_error(got[at + 2]);
    ASSERT_TRUE(error.is_object()) << got[at + 2];
    EXPECT_EQ(error["msg"], "$Expression_nested_too_deeply");
    EXPECT_EQ(got[at + 3]["info"]["status"], "T") << got[at + 3];
}

TEST(HostileModels, SelectsAndArraysBeyondTheLimitsAreRefusedAtTheirPlace)
{
    const struct {
        const char* file;
        const char* message;
        const char* path;
    } refused[] = {
        {"huge_select.xml", "$Select_has_too_many_values", "/nta/template[1]/transition[2]/label[1]"},
        {"select_product.xml", "$Select_has_too_many_values", "/nta/template[1]/transition[1]/label[1]"},
        {"huge_array.xml", "$Array_has_too_many_elements", "/nta/declaration"},
        {"nested_array.xml", "$Array_has_too_many_elements", "/nta/declaration"},
    };
    std::string requests;
    for (const auto& r : refused)
        requests += load(models / r.file);
    // What fits still loads.
    const std::string fits = model_with("int[0,1] a[65536]; int v;", "v < 2 && a[65535] == 0", "v++");
    requests += load_text(fits) + check("E<> v == 2");
    std::string select = model_with("int v;", "i == 999", "v = i");
    select.replace(select.find("<label kind=\"guard\">"), 0, "<label kind=\"select\">i : int[0,999]</label>");
    requests += load_text(select) + check("E<> v == 999");
    const std::vector<json> got = converse(requests);
    ASSERT_EQ(got.size(), std::size(refused) + 4);
    for (size_t k = 0; k < std::size(refused); ++k) {
        EXPECT_EQ(got[k]["res"], "error") << refused[k].file;
        const json& errors = got[k]["info"]["errors"];
        ASSERT_TRUE(errors.is_array() && errors.size() == 1) << refused[k].file << ": " << got[k];
        EXPECT_EQ(errors[0]["msg"], refused[k].message) << refused[k].file;
        EXPECT_EQ(errors[0]["path"], refused[k].path) << refused[k].file;
    }
    const size_t at = std::size(refused);
    EXPECT_EQ(got[at + 1]["info"]["status"], "T") << got[at + 1];
    EXPECT_EQ(got[at + 3]["info"]["status"], "T") << got[at + 3];
}

TEST(HostileModels, AHybridClockInAZoneConstraintIsRefusedThereAndEvaluatedOnClockValues)
{
    // The invariant h - h < 0 of A, h a hybrid clock.
    const std::vector<json> got = converse(load(models / "hybrid_difference.xml") + check("E<> P.B") +
                                           check("simulate[<=2; 1]{h}") + check("A[] true") + check("Pr[<=2](<> P.B)"));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0]["res"], "ok") << got[0];
    const json symbolic = check_error(got[1]);
    ASSERT_TRUE(symbolic.is_object()) << got[1];
    EXPECT_EQ(symbolic["msg"].get<std::string>().rfind("When using symbolic methods you cannot use hybrid clocks", 0),
              0u)
        << symbolic;
    EXPECT_EQ(symbolic["path"], "/nta/template[1]/location[1]/label[1]");
    // On clock values h - h < 0 is false: the initial state of every run
    // breaks A's invariant, the error of the simulation placed there.
    for (size_t k : {2, 4}) {
        const json concrete = check_error(got[k]);
        ASSERT_TRUE(concrete.is_object()) << got[k];
        EXPECT_EQ(concrete["msg"], "Invalid invariant for this state") << concrete;
        EXPECT_EQ(concrete["path"], "/nta/template[1]/location[1]/label[1]") << concrete;
        EXPECT_EQ(concrete["begln"], 1) << concrete;
        EXPECT_EQ(concrete["endcol"], 10) << concrete;
    }
    EXPECT_TRUE(check_error(got[3]).is_object()) << got[3];
}

TEST(HostileModels, ARunTimeErrorInTheMiddleOfACheckLeavesNoStateBehind)
{
    // After three loops P stores the smallest int (divided by -1) into an
    // int of the default range. The sanitizer
    // build's leak checker fails the server's exit status when a check
    // stopped by the error keeps states.
    const std::vector<json> got =
        converse(load(models / "division_overflow.xml") + check("A[] not deadlock") + check("E<> P.B") +
                 check("A[] P.A") + check("E<> deadlock") + check("E<> P.A && n == 3"));
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 1; k < 5; ++k) {
        const json error = check_error(got[k]);
        ASSERT_TRUE(error.is_object()) << k << ": " << got[k];
        EXPECT_EQ(error["path"], "/nta/template[1]/transition[2]/label[2]") << got[k];
    }
    EXPECT_EQ(got[5]["info"]["status"], "T") << got[5];
}

TEST(HostileModels, ChecksAndSuccessorsStoppedByAnErrorGiveEveryStateBack)
{
    // Every kind of search meets the error where the model places it: in a
    // guard while the transitions are listed, in the update of a transition
    // listed before another (its successor is computed on a copy), in an
    // invariant, in the query itself, or as a broadcast with too many
    // receiver combinations. Each session asks every query twice, then the
    // successors of a state where the error arises. The sanitizer build's
    // leak checker fails the server's exit status when a state is kept.
    const char* const outOfRange = "Index value 2 is out of range. Array range = 0..1";
    // A with i == 2 (the values of a[0], a[1], i), x == 0.
    const json atTwo = json::parse(R"({"locs":[0],"dbm":[],"vars":[0,0,2]})");
    const std::vector<std::string> searches = {"E<> P.C",     "A[] not deadlock", "E<> deadlock", "A<> P.B",
                                               "P.A --> P.B", "sup: i",           "inf{P.C}: x"};
    struct Case {
        const char* where;
        std::string model;
        std::vector<std::string> queries;
        const char* message;
        const char* path; // null: not checked
        json state; // whose successors are asked for
        bool stepFails;
    };
    const Case cases[] = {
        {"guard", erring_model("a[i] == 0", "", "x <= 2"), searches, outOfRange,
         "/nta/template[1]/transition[2]/label[1]", atTwo, true},
        {"update", erring_model("i == 2", "a[i] = 1", "x <= 2"), searches, outOfRange,
         "/nta/template[1]/transition[2]/label[2]", atTwo, true},
        {"invariant", erring_model("i == 2", "", "x <= 2 + a[i]"), searches, outOfRange,
         "/nta/template[1]/location[1]/label[1]", atTwo, true},
        {"query",
         erring_model("i == 2", "", "x <= 2"),
         {"E<> P.A && a[i] == 1", "sup{P.A}: a[i]"},
         outOfRange,
         nullptr,
         atTwo,
         false},
        {"broadcast",
         text_of(std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "broadcast_overflow.xml"),
         {"E<> deadlock", "A[] not deadlock", "A<> false"},
         "$Combinatorial_explosion_caused_overflow",
         nullptr,
         json::parse(R"({"locs":[],"dbm":[],"vars":[]})"),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::string requests = load_text(c.model);
        for (int pass = 0; pass < 2; ++pass)
            for (const std::string& q : c.queries)
                requests += check(q);
        requests += request_json("getSuccessors", c.state) + check("E<> true");
        const std::vector<json> got = converse(requests);
        const size_t checks = 2 * c.queries.size();
        ASSERT_EQ(got.size(), checks + 3);
        EXPECT_EQ(got[0]["res"], "ok") << got[0];
        for (size_t k = 1; k <= checks; ++k) {
            SCOPED_TRACE(c.queries[(k - 1) % c.queries.size()]);
            const json error = check_error(got[k]);
            ASSERT_TRUE(error.is_object()) << got[k];
            EXPECT_EQ(error["msg"], c.message) << got[k];
            if (c.path != nullptr) {
                EXPECT_EQ(error["path"], c.path) << got[k];
            }
        }
        const json& step = got[checks + 1];
        if (c.stepFails)
            EXPECT_NE(step.dump().find(c.message), std::string::npos) << step;
        else
            EXPECT_EQ(step.value("res", ""), "ok") << step;
        EXPECT_EQ(got[checks + 2]["info"]["status"], "T") << "the server goes on: " << got[checks + 2];
    }
}

TEST(HostileModels, ASpawnedInstanceBringsItsClocksIntoTheConcreteSimulator)
{
    // Main spawns a Job with a clock y every time unit; a Job exits after
    // y >= 1. The spawning step, then ten random steps.
    ServerProcess server;
    size_t next = 0;
    const auto ask = [&](const std::string& cmd, const json& args) {
        server.send(request_json(cmd, args));
        const std::string a = answer_at(server, next++);
        return a.empty() ? json() : parse_answer(a);
    };
    server.send(load(models / "spawned_clock.xml"));
    ASSERT_EQ(parse_answer(answer_at(server, next++))["res"], "ok");
    const json initial = ask("concreteGetInitial", "");
    json state = initial["info"];
    ASSERT_TRUE(state.is_object()) << initial << server.output;
    const size_t clocks = state["clocks"].size();
    const json spawn = json::parse(R"([{"parts":[{"procnum":0,"eid":0,"sel_vals":[]}]}])");
    json r = ask("concreteGetSuccessor", {{"state", state}, {"delay", 1.0}, {"edges", spawn}, {"interval", 10.0}});
    ASSERT_EQ(r["res"], "ok") << r;
    // The client's state holds the static processes and clocks only.
    state = r["info"]["state"];
    EXPECT_EQ(state["clocks"].size(), clocks) << state;
    ASSERT_FALSE(r["info"]["transitions"].empty()) << r;
    for (int step = 0; step < 10; ++step) {
        const json random = ask("concreteGetRandom", {{"state", state}, {"semantics", 0}, {"horizon", 10.0}});
        ASSERT_EQ(random["res"], "ok") << step << ": " << random;
        r = ask("concreteGetSuccessor", {{"state", state},
                                         {"delay", random["info"]["delay"]},
                                         {"edges", random["info"]["edges"]},
                                         {"interval", 10.0}});
        ASSERT_EQ(r["res"], "ok") << step << ": " << r;
        state = r["info"]["state"];
    }
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}

TEST(HostileModels, AnInterruptedSimulationOfAHundredMillionRunsAnswersIPromptly)
{
    // Runs of one step each: by the time the interrupt arrives, after two
    // seconds of progress reports, hundreds of thousands are done. The kept
    // runs stay within what one reply carries.
    ServerProcess server;
    server.send(load(models / "interrupted_simulation.xml") + request("getSystemInfo") +
                check("simulate[<=10; 100000000]{P.B}"));
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point interrupted{};
    size_t next = 2;
    std::string answer;
    while (is_progress(answer = answer_at(server, next++))) {
        if (interrupted == std::chrono::steady_clock::time_point{} &&
            std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
            server.send(request("interrupt"));
            interrupted = std::chrono::steady_clock::now();
        } else {
            server.send(request("continue"));
        }
    }
    ASSERT_FALSE(answer.empty());
    ASSERT_NE(interrupted, std::chrono::steady_clock::time_point{}) << "no progress report after two seconds";
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(10))
        << "a generous bound for a loaded machine";
    const json info = json::parse(answer)["info"];
    EXPECT_EQ(info["status"], "I");
    const json& runs = info["plots"][0]["data"];
    EXPECT_GT(runs.size(), 1u) << "the kept runs are in the reply";
    EXPECT_LE(runs.size(), 10000u);
    // The server goes on: the next query answers.
    server.send(check("simulate[<=3; 2]{P.B}"));
    while (is_progress(answer = answer_at(server, next++)))
        server.send(request("continue"));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(json::parse(answer)["info"]["status"], "T") << answer;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}
