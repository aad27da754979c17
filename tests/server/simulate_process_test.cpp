// End to end: simulate queries answered by the real server program on pipes
// (tests/models/smc/observed.xml: P counts i up every 1 to 2 time units and
// reaches B at the third step; the global clock x is never reset).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;
using Scratch = test_files::ScratchDirectory;
using test_files::lineCount;

const std::filesystem::path observed = std::filesystem::path(KAVREL_TEST_MODELS) / "smc" / "observed.xml";

// The infos of a whole conversation on the model, after the load, ended by
// quit; the server runs in directory with the extra environment entries.
std::vector<json> converse(const std::vector<std::string>& requests, const std::filesystem::path& directory = {},
                           const std::vector<std::string>& environment = {})
{
    ServerProcess server(directory, environment);
    std::string text = load(observed) + request("setOptions", "--seed 11");
    for (const std::string& r : requests)
        text += r;
    server.send(text + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    std::vector<json> infos;
    for (size_t k = 2; k < got.size(); ++k)
        infos.push_back(json::parse(got[k])["info"]);
    EXPECT_EQ(infos.size(), requests.size()) << server.output;
    return infos;
}

} // namespace

TEST(SimulateProcess, TwoRunsOfTwoExpressions)
{
    const std::vector<json> infos = converse({check("simulate[<=10; 2]{x, i}")});
    ASSERT_EQ(infos.size(), 1u);
    const json& info = infos[0];
    EXPECT_EQ(info["status"], "T") << info;
    EXPECT_EQ(info["stat"], true);
    ASSERT_EQ(info["plots"].size(), 1u) << info;
    const json& plot = info["plots"][0];
    EXPECT_EQ(plot["title"], "Simulations (2)");
    EXPECT_EQ(plot["xlabel"], "time");
    EXPECT_EQ(plot["ylabel"], "value");
    const json& data = plot["data"];
    ASSERT_EQ(data.size(), 4u);
    // Hues 0 and 180 degrees; the second run at saturation 0.825.
    const char* titles[] = {"x", "", "i", ""};
    const char* colours[] = {"0xff0000", "0xff2d2d", "0x00ffff", "0x2dffff"};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(data[k]["title"], titles[k]) << k;
        EXPECT_EQ(data[k]["color"], colours[k]) << k;
        EXPECT_EQ(data[k]["type"], "l") << k;
    }
    // x is the time itself: a line from (0, 0) to (10, 10).
    for (size_t k = 0; k < 2; ++k) {
        const json& points = data[k]["points"];
        ASSERT_EQ(points.size(), 2u) << points;
        EXPECT_EQ(points[0]["x"], 0);
        EXPECT_NEAR(points[1]["x"].get<double>(), 10, 1e-5);
        EXPECT_NEAR(points[1]["y"].get<double>(), 10, 1e-5);
    }
    // i: the corners (t, old), (t, new) at each change.
    for (size_t k = 2; k < 4; ++k) {
        const json& points = data[k]["points"];
        ASSERT_GE(points.size(), 6u) << points;
        EXPECT_EQ(points.size() % 2, 0u) << points;
        for (size_t p = 1; p + 1 < points.size(); p += 2) {
            EXPECT_EQ(points[p]["x"], points[p + 1]["x"]) << p;
            EXPECT_EQ(points[p + 1]["y"].get<double>(), points[p]["y"].get<double>() + 1) << p;
        }
    }
}

TEST(SimulateProcess, AStepBoundPutsPointsAtTheStepCounts)
{
    const std::vector<json> infos = converse({check("simulate[#<=5; 1]{i}")});
    ASSERT_EQ(infos.size(), 1u);
    const json& plot = infos[0]["plots"][0];
    EXPECT_EQ(plot["xlabel"], "steps");
    const json& points = plot["data"][0]["points"];
    ASSERT_EQ(points.size(), 11u) << points;
    for (size_t p = 0; p < points.size(); ++p) {
        EXPECT_EQ(points[p]["x"].get<double>(), double((p + 1) / 2)) << p;
        EXPECT_EQ(points[p]["y"].get<double>(), double(p / 2)) << p;
    }
}

TEST(SimulateProcess, AFilterStopsAtItsAcceptLimit)
{
    // B within 4 time units: probability 1/6.
    const std::vector<json> infos =
        converse({check("simulate[<=4; 500]{i} : 3 : P.B"), check("simulate[<=10; 5]{i} : 2 : i > 100"),
                  check("simulate[<=10; 3]{i} : 2 : S.S")});
    ASSERT_EQ(infos.size(), 3u);
    const json& accepted = infos[0];
    EXPECT_EQ(accepted["status"], "T") << accepted;
    static const std::regex tried(R"(^Tried (\d+) runs in total and found 3 accepting runs\.$)");
    std::smatch m;
    const std::string message = accepted["message"];
    ASSERT_TRUE(std::regex_match(message, m, tried)) << message;
    EXPECT_GT(std::stoi(m[1]), 3);
    EXPECT_NE(accepted["result"], "");
    ASSERT_EQ(accepted["plots"].size(), 1u);
    EXPECT_EQ(accepted["plots"][0]["title"], "Simulations (3)");

    const json& never = infos[1];
    EXPECT_EQ(never["status"], "F") << never;
    EXPECT_EQ(never["message"], "Tried 5 runs in total and found 0 accepting runs.");
    EXPECT_EQ(never["plots"], json::array());

    // Accepted in the initial state: nothing simulated, nothing to draw.
    const json& atStart = infos[2];
    EXPECT_EQ(atStart["status"], "T") << atStart;
    EXPECT_EQ(atStart["message"], "Tried 2 runs in total and found 2 accepting runs.");
    EXPECT_EQ(atStart["plots"], json::parse("[{}]"));
}

TEST(SimulateProcess, LogsInTheCurrentDirectory)
{
    {
        Scratch here("simulate_pipes_quiet");
        const std::vector<json> infos = converse({check("simulate[<=3; 2]{i}")}, here.dir);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0]["status"], "T");
        EXPECT_FALSE(std::filesystem::exists(here.dir / "sampling.log"));
        EXPECT_FALSE(std::filesystem::exists(here.dir / "simulation_tail.log"));
    }
    {
        Scratch here("simulate_pipes_logged");
        const std::vector<json> infos =
            converse({request("setOptions", "--sampling-time 1"), check("simulate[<=3; 2]{i, x}")}, here.dir,
                     {"KAVREL_DUMP_STATE=1"});
        ASSERT_EQ(infos.size(), 2u);
        EXPECT_EQ(infos[1]["status"], "T") << infos[1];
        // x = 0 once, then x = 1, 2 and 3 in each run.
        EXPECT_EQ(lineCount(here.dir / "sampling.log"), 7u);
        EXPECT_EQ(lineCount(here.dir / "simulation_tail.log"), 2u);
    }
}

TEST(SimulateProcess, AnUnwritableDirectoryIsTheQuerysError)
{
    Scratch gone("simulate_pipes_gone");
    const auto dir = gone.dir / "cwd";
    std::filesystem::create_directories(dir);
    ServerProcess server(dir, {});
    server.send(load(observed) + request("getVersion"));
    ASSERT_TRUE(server.read_answers(2));
    // Nothing can be created in a directory that no longer exists.
    std::filesystem::remove_all(dir);
    server.send(request("setOptions", "--sampling-time 1") + check("simulate[<=3; 2]{i}") +
                request("setOptions", "--sampling-time 0") + check("simulate[<=3; 2]{i}") + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    ASSERT_EQ(got.size(), 6u) << server.output;
    const json failed = json::parse(got[3])["info"];
    EXPECT_EQ(failed["status"], "E") << failed;
    const std::string text = failed["error"]["msg"];
    EXPECT_EQ(text.rfind("Failed to write to sampling.log", 0), 0u) << text;
    EXPECT_EQ(json::parse(got[5])["info"]["status"], "T") << got[5];
}

TEST(SimulateProcess, AnInterruptedSimulationAnswersI)
{
    ServerProcess server;
    server.send(load(observed) + request("getSystemInfo") + check("simulate[<=10000; 100000]{j}"));
    size_t next = 2;
    ASSERT_TRUE(is_progress(answer_at(server, next++))); // opening
    server.send(request("interrupt"));
    std::string answer;
    while (is_progress(answer = answer_at(server, next++)))
        server.send(request("continue"));
    ASSERT_FALSE(answer.empty());
    const json info = json::parse(answer)["info"];
    EXPECT_EQ(info["status"], "I") << info;
    // The server goes on: the next query answers.
    server.send(check("simulate[<=3; 1]{i}"));
    while (is_progress(answer = answer_at(server, next++)))
        server.send(request("continue"));
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(json::parse(answer)["info"]["status"], "T") << answer;
    server.send(request("quit"));
    EXPECT_EQ(0, server.finish());
}

TEST(SimulateProcess, AnObservedOverflowIsTheQuerysErrorPlacedAtTheExpression)
{
    const std::vector<json> infos = converse({check("simulate[<=2; 1]{x * 1e308 * 10}"), check("simulate[<=2; 1]{i}")});
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0]["status"], "E") << infos[0];
    const json& error = infos[0]["error"];
    EXPECT_EQ(error["msg"], "Overflow on observed variable: x * 1e+308 * 10");
    EXPECT_EQ(error["ctx"], "x * 1e308 * 10");
    EXPECT_EQ(error["begcol"], 18);
    EXPECT_EQ(infos[1]["status"], "T") << infos[1];
}

namespace {

// The points of every series of the one simulate query sent on model
// (under tests/models/smc/), with --seed 3.
std::vector<json> seriesOn(const char* model, const std::string& query)
{
    ServerProcess server;
    server.send(load(std::filesystem::path(KAVREL_TEST_MODELS) / "smc" / model) + request("setOptions", "--seed 3") +
                check(query) + request("quit"));
    EXPECT_EQ(0, server.finish());
    const std::vector<std::string> got = answers(server.output);
    EXPECT_EQ(got.size(), 3u) << server.output;
    std::vector<json> out;
    if (got.size() != 3)
        return out;
    const json info = json::parse(got[2])["info"];
    EXPECT_EQ(info["status"], "T") << info;
    for (const json& s : info["plots"][0]["data"])
        out.push_back(s["points"]);
    return out;
}

// The value the points draw just after t.
double drawnAt(const json& points, double t)
{
    size_t k = 0;
    while (k + 1 < points.size() && points[k + 1]["x"].get<double>() <= t)
        ++k;
    const double x0 = points[k]["x"], y0 = points[k]["y"];
    if (x0 == t || k + 1 == points.size())
        return y0;
    const double x1 = points[k + 1]["x"], y1 = points[k + 1]["y"];
    return y0 + (t - x0) * (y1 - y0) / (x1 - x0);
}

// Points (x, y) with x within 1e-5 of the expected one.
void expectPoints(const json& points, const std::vector<std::pair<double, double>>& expected)
{
    ASSERT_EQ(points.size(), expected.size()) << points;
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(points[k]["x"].get<double>(), expected[k].first, 1e-5) << points;
        EXPECT_EQ(points[k]["y"].get<double>(), expected[k].second) << points;
    }
}

} // namespace

TEST(SimulateProcess, AJumpInsideANumericExpressionIsPlottedWhereItHappens)
{
    // tests/models/smc/one_clock.xml: x is the time; a = 3, b = 7, d = 1.5.
    const std::vector<json> s = seriesOn("one_clock.xml", "simulate[<=10; 1]{(x > 5 ? a : b), (x > 5 ? d : 0.0)}");
    ASSERT_EQ(s.size(), 2u);
    expectPoints(s[0], {{0, 7}, {5, 7}, {5, 3}, {10, 3}});
    expectPoints(s[1], {{0, 0}, {5, 0}, {5, 1.5}, {10, 1.5}});
}

TEST(SimulateProcess, AJumpInsideAFunctionIsPlottedWhereItHappens)
{
    // tests/models/smc/clock_functions.xml: f() is (x > 5 ? a : b), g() the
    // same with d and 0.0, from(k) an if over x >= k, twice() 2 * f().
    // Every entry is sampled at the jumps of the others too.
    const std::vector<json> s = seriesOn("clock_functions.xml", "simulate[<=10; 1]{f(), g(), from(2.5), twice()}");
    ASSERT_EQ(s.size(), 4u);
    std::vector<double> times{2.4999, 2.50001, 4.9999, 5.00001};
    for (int k = 0; k < 100; ++k)
        times.push_back(0.05 + 0.1 * k);
    for (const double t : times) {
        EXPECT_EQ(drawnAt(s[0], t), t > 5 ? 3 : 7) << "at " << t << ": " << s[0];
        EXPECT_EQ(drawnAt(s[1], t), t > 5 ? 1.5 : 0) << "at " << t << ": " << s[1];
        EXPECT_EQ(drawnAt(s[2], t), t > 2.5 ? 1 : 0) << "at " << t << ": " << s[2];
        EXPECT_EQ(drawnAt(s[3], t), t > 5 ? 6 : 14) << "at " << t << ": " << s[3];
    }
}

TEST(SimulateProcess, SpawnedInstancesAndConstraintsStepWhereTheyChange)
{
    // tests/models/smc/spawned_clock.xml: a Job is spawned at time 1; its y
    // reaches 1 at time 2. S.z > 1.5 is a constraint: it reads 0, then 1.
    const std::vector<json> s =
        seriesOn("spawned_clock.xml", "simulate[<=3; 1]{exists (j : Job) (j.y >= 1), S.z > 1.5, sum (j : Job) (j.y)}");
    ASSERT_EQ(s.size(), 3u);
    for (int k = 0; k < 30; ++k) {
        const double t = 0.05 + 0.1 * k;
        EXPECT_EQ(drawnAt(s[0], t), t > 2 ? 1 : 0) << "at " << t << ": " << s[0];
        EXPECT_EQ(drawnAt(s[1], t), t > 1.5 ? 1 : 0) << "at " << t << ": " << s[1];
        EXPECT_NEAR(drawnAt(s[2], t), std::max(0.0, t - 1), 1e-9) << "at " << t << ": " << s[2];
    }
}
