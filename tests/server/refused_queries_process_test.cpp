// End to end: queries the server cannot answer with a verdict (strategies
// no check stored, scenarios that name no chart, trace options the model cannot
// serve), requests with arguments a command does not take, and states that
// cannot exist. Each gets its one answer, and the session goes on with its
// model loaded: the real server program on pipes with examples/fischer.xml.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path example =
    std::filesystem::path(KAVREL_TEST_MODELS) / ".." / ".." / "examples" / "fischer.xml";
const std::filesystem::path scenario_model = std::filesystem::path(KAVREL_TEST_MODELS) / "server" / "scenario.xml";

// A game nobody wins: S is declared, but no check stores it.
const char* const declare_s = "strategy S = control: A[] false";
const char* const no_s = "Strategy 'S' does not exist";

} // namespace

// Each query is answered with the error result, and afterwards the model is
// still there: a reachability query gives its verdict and the concrete
// simulator its initial state.
TEST(RefusedQueries, EachIsItsQuerysErrorAndTheSessionGoesOn)
{
    struct Case {
        std::vector<std::string> before; // requests sent first, their answers not looked at
        const char* query;
        const char* message;
        int begcol = 0; // where the error is placed on line 1; 0: not looked at
    };
    const std::vector<Case> cases = {
        {{check(declare_s)}, "E<> P(1).cs under S", no_s},
        {{check(declare_s)}, "A[] P(1).A under S", no_s},
        {{check(declare_s)}, "saveStrategy(\"refused_strategy.txt\", S)", no_s},
        {{check(declare_s)}, "E[<=10; 10](max: P(1).x) under S", no_s},
        {{check(declare_s)}, "simulate[<=10]{P(1).x} under S", no_s},
        // Wrong queries stay wrong.
        {{}, "A[ P(1).A U P(1).cs ]", "$Invalid_property_type"},
        {{}, "control: E<> P(1).cs", "$Invalid_control_synthesis_property_type"},
        {{}, "E<> P(1).cs under T", "$strategy_not_declared: T"},
        {{}, "sat: Nothing", "$No_such_scenario: Nothing"},
        // The fastest trace is refused for a model with clock differences;
        // the failed set-up leaves the model compiled for what follows.
        {{request("setOptions", "--diagnostic 2")},
         "E<> P(1).x - P(2).x > 3",
         "$Cannot_find_slowest_or_fastest_trace_for_models_with_difference_constraints"},
        // The compiler refuses the bound, there.
        {{}, "E<> P(1).x < 1073741823", "$Out_of_range_clock_constraint", 5},
        {{}, "simulate[<=10; 1]{P(1).x < 1073741823}", "$Out_of_range_clock_constraint", 19},
    };
    for (const Case& c : cases) {
        std::string requests = load(example);
        for (const std::string& r : c.before)
            requests += r;
        requests += check(c.query) + check("E<> P(1).cs") + request("concreteGetInitial");
        const std::vector<std::string> got = answers_to(requests);
        const size_t at = 1 + c.before.size();
        ASSERT_EQ(at + 3, got.size()) << c.query << "\n" << testing::PrintToString(got);
        const json refused = json::parse(got[at]);
        EXPECT_EQ("ok", refused["res"]) << c.query << "\n" << got[at];
        EXPECT_EQ("E", refused["info"]["status"]) << c.query << "\n" << got[at];
        EXPECT_EQ(c.message, refused["info"]["error"]["msg"]) << c.query << "\n" << got[at];
        if (c.begcol > 0) {
            EXPECT_EQ(1, refused["info"]["error"]["begln"]) << c.query << "\n" << got[at];
            EXPECT_EQ(c.begcol, refused["info"]["error"]["begcol"]) << c.query << "\n" << got[at];
        }
        EXPECT_EQ("T", json::parse(got[at + 1])["info"]["status"]) << c.query << "\n" << got[at + 1];
        const json initial = json::parse(got[at + 2]);
        EXPECT_EQ("ok", initial["res"]) << c.query << "\n" << got[at + 2];
        EXPECT_EQ(json::array({0, 0, 0}), initial["info"]["locs"]) << c.query << "\n" << got[at + 2];
    }
    EXPECT_FALSE(std::filesystem::exists("refused_strategy.txt"));
}

// Names that are no chart, in a model that has one.
TEST(RefusedQueries, AScenarioOverANameThatIsNoChartIsItsQuerysError)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sat: Nothing", "$No_such_scenario: Nothing"},
        {"sat: R", "$Not_a_LSC_template: R"}, // a process
        {"sat: Receiver", "$Not_a_LSC_template: Receiver"}, // a template
    };
    for (const auto& [query, message] : cases) {
        const std::vector<std::string> got = answers_to(load(scenario_model) + check(query) + check("sat: Handover"));
        ASSERT_EQ(3u, got.size()) << query;
        const json result = json::parse(got[1]);
        EXPECT_EQ("E", result["info"]["status"]) << got[1];
        EXPECT_EQ(message, result["info"]["error"]["msg"]) << got[1];
        EXPECT_EQ("T", json::parse(got[2])["info"]["status"]) << got[2];
    }
}

// A command without arguments ignores whatever its args hold: one answer,
// and the next request is read from where this one ends.
TEST(RefusedQueries, ACommandWithoutArgumentsIgnoresWhatItsArgsHold)
{
    const std::vector<std::string> commands = {"getVersion", "getOptionsInfo", "getSystemInfo",
                                               "getInitialStateSymbolic", "concreteGetInitial"};
    const std::vector<std::string> args = {
        R"("")", R"({})", R"([])", R"({"x":[1,{"y":"}]"}],"z":{}})", R"([1,"{",{"a":"}"}])", R"(12)"};
    const std::string version = answers_to(request("getVersion")).at(0);
    for (const std::string& command : commands) {
        std::string requests = load(example);
        for (const std::string& a : args)
            requests += R"({"cmd":")" + command + R"(","args":)" + a + "}" + request("getVersion");
        const std::vector<std::string> got = answers_to(requests);
        ASSERT_EQ(1 + 2 * args.size(), got.size()) << command << "\n" << testing::PrintToString(got);
        for (size_t k = 0; k < args.size(); ++k) {
            EXPECT_EQ("ok", json::parse(got[1 + 2 * k])["res"]) << command << " " << args[k] << "\n" << got[1 + 2 * k];
            EXPECT_EQ(version, got[2 + 2 * k]) << command << " " << args[k];
        }
    }
}

// A zone that no clock valuation meets is refused; a state that exists but
// from which the query fails is answered "F".
TEST(RefusedQueries, AStateWithAnEmptyZoneIsRefused)
{
    const auto check_state = [](const std::string& dbm, const std::string& query) {
        return R"({"cmd":"modelCheckState","args":{"state":{"locs":[0,0,0],"dbm":)" + dbm +
               R"(,"vars":[0]},"query":")" + query + R"("}})";
    };
    const std::vector<std::string> got =
        answers_to(load(example) + check_state(R"([{"i":2,"j":0,"b":-6}])", "A[] P(1).A") +
                   check_state(R"([{"i":2,"j":0,"b":6}])", "A[] P(1).A") +
                   check_state(R"([{"i":2,"j":0,"b":6},{"i":0,"j":2,"b":-8}])", "E<> P(1).cs") + check("E<> P(1).cs"));
    ASSERT_EQ(5u, got.size()) << testing::PrintToString(got);
    EXPECT_EQ(R"({"#error":"$State_inconsistent_with_current_system"})", got[1]);
    EXPECT_EQ("F", json::parse(got[2])["info"]["status"]) << got[2];
    // x <= 3 and x >= 4.
    EXPECT_EQ(R"({"#error":"$State_inconsistent_with_current_system"})", got[3]);
    EXPECT_EQ("T", json::parse(got[4])["info"]["status"]) << got[4];
}
