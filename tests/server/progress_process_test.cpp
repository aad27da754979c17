// End to end: every kind of check reports its progress about once a second
// and stops on "interrupt" with the answer "I", whether the option line the
// client sends after getSystemInfo silences progress or not (silenced, only
// the closing report is left out). The real server program on pipes, with
// fixtures that search for far longer than the test waits.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

const std::filesystem::path models = KAVREL_TEST_MODELS;
const std::filesystem::path fischer8 = models / "checkers" / "fischer8.xml";

struct Kind {
    const char* what;
    std::filesystem::path model;
    const char* options;
    const char* query;
};

const std::vector<Kind> kinds = {
    {"E<>", fischer8, "", "E<> P(1).cs && P(2).cs"},
    {"A[]", fischer8, "", "A[] !(P(1).cs && P(2).cs)"},
    {"E[]", fischer8, "", "E[] !(P(1).x > 2 && P(2).x > 2)"},
    {"A<>", fischer8, "", "A<> P(1).x > 2 && P(2).x > 2"},
    {"leads-to", fischer8, "", "P(1).req --> P(1).wait"},
    {"deadlock", fischer8, "", "E<> deadlock && P(1).cs && P(2).cs"},
    {"sup", fischer8, "", "sup{P(1).cs}: P(1).x"},
    {"inf", fischer8, "", "inf{P(1).cs}: P(2).x"},
    {"bounds", fischer8, "", "bounds{true}: P(1).x"},
    {"scenario", models / "server" / "scenario_fischer.xml", "", "sat: Relayed"},
    {"statistical", models / ".." / ".." / "examples" / "rates.xml", "--epsilon 0.00001", "Pr[<=2](<> P.B)"},
    {"randomized", models / "server" / "stuck.xml", "--exploration 1", "E<> P.B"},
};

// Generous for a loaded machine: a report is due a second after the last one.
constexpr auto report_gap = std::chrono::seconds(10);
constexpr auto stop_delay = std::chrono::seconds(5);

// The kind's check with its options: silenced, the option line comes after
// getSystemInfo (and silences progress); otherwise before it. The opening
// report and two interval reports are answered "continue", the third
// report "interrupt"; the answer is "I".
void interruptAfterReports(const Kind& kind, bool silenced)
{
    const std::string label = std::string(kind.what) + (silenced ? " (silenced)" : " (progress on)");
    ServerProcess server;
    if (silenced)
        server.send(load(kind.model) + request("getSystemInfo") + request("setOptions", kind.options));
    else
        server.send(load(kind.model) + request("setOptions", kind.options) + request("getSystemInfo"));
    server.send(check(kind.query));
    size_t next = 3;
    for (int report = 0; report < 3; ++report) {
        const auto asked = clock_type::now();
        const std::string got = answer_at(server, next++);
        ASSERT_TRUE(is_progress(got)) << label << ": report " << report << "\n" << got;
        if (report > 0) {
            EXPECT_LT(clock_type::now() - asked, report_gap) << label << ": report " << report;
        }
        server.send(request(report < 2 ? "continue" : "interrupt"));
    }
    const auto sent = clock_type::now();
    if (!silenced) {
        ASSERT_TRUE(is_progress(answer_at(server, next++))) << label << ": the closing report";
        server.send(request("continue"));
    }
    const std::string reply = answer_at(server, next++);
    EXPECT_LT(clock_type::now() - sent, stop_delay) << label;
    ASSERT_FALSE(reply.empty()) << label;
    EXPECT_EQ("I", json::parse(reply)["info"]["status"]) << label << "\n" << reply.substr(0, 300);
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish()) << label;
    EXPECT_EQ(next, answers(server.output).size()) << label;
}

// Every kind at once, a server each: the test waits for the reports of the
// slowest kind, not for those of all kinds in a row.
void everyKind(bool silenced)
{
    std::vector<std::thread> checks;
    for (const Kind& kind : kinds)
        checks.emplace_back([&kind, silenced] { interruptAfterReports(kind, silenced); });
    for (std::thread& t : checks)
        t.join();
}

} // namespace

TEST(ProgressProcess, EveryKindOfCheckStopsOnInterruptWithProgressSilenced) { everyKind(true); }

TEST(ProgressProcess, EveryKindOfCheckStopsOnInterruptWithProgressOn) { everyKind(false); }
