// End to end: probability queries answered by the real server program on
// pipes, against the closed form of a process that leaves A at an
// exponential rate (tests/models/smc/leave.xml: rates 0.5, 1 and 2).
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

const std::filesystem::path models = std::filesystem::path(KAVREL_TEST_MODELS);

// The zero defaults are what a failed parse returns, so the callers' checks for more than 0 runs
// also catch a message of the wrong form.
struct Estimate {
    long accepted = 0, runs = 0;
    double low = 0, high = 0;
};

// "(k/n runs) Pr(<> …) in [low,high] (99.9% CI)".
Estimate parse_estimate(const std::string& message)
{
    // Static, so the pattern is compiled once. It accepts only the 99.9% level, which is --alpha
    // 0.001, and a goal without spaces. For "(632/1000 runs) Pr(<> U.B) in [0.6,0.7] (99.9% CI)"
    // the four groups are 632, 1000, 0.6 and 0.7.
    static const std::regex form(R"(^\((\d+)/(\d+) runs\) Pr\(<> \S+\) in \[([^,]+),([^\]]+)\] \(99\.9% CI\)$)");
    std::smatch m;
    Estimate e;
    if (!std::regex_match(message, m, form)) {
        ADD_FAILURE() << message;
        return e;
    }
    e.accepted = std::stol(m[1]);
    e.runs = std::stol(m[2]);
    e.low = std::stod(m[3]);
    e.high = std::stod(m[4]);
    return e;
}

// "(k/n runs) ..." at any confidence level.
Estimate parse_estimate_any(const std::string& message)
{
    // Only the two counts at the front are read; low and high stay 0, so callers must not use
    // them.
    static const std::regex form(R"(^\((\d+)/(\d+) runs\) .*)");
    std::smatch m;
    Estimate e;
    if (!std::regex_match(message, m, form)) {
        ADD_FAILURE() << message;
        return e;
    }
    e.accepted = std::stol(m[1]);
    e.runs = std::stol(m[2]);
    return e;
}

} // namespace

TEST(SmcProcess, EstimatesHoldTheClosedFormProbability)
{
    // The chance to have left A by time T at rate r is 1 - exp(-r * T). U leaves at rate 1, so T =
    // 1 gives about 0.632; S leaves at rate 0.5, so T = 4 gives about 0.865.
    struct Case {
        const char* query;
        double p;
    } cases[] = {{"Pr[<=1](<> U.B)", 1 - std::exp(-1.0)}, {"Pr[<=4](<> S.B)", 1 - std::exp(-2.0)}};
    std::string requests =
        load(models / "smc" / "leave.xml") + request("setOptions", "--epsilon 0.01 --alpha 0.001 --seed 7");
    for (const Case& c : cases)
        requests += check(c.query);
    const std::vector<std::string> got = answers_to(requests);
    // One reply for each request in the order sent: the load, the options, then the queries. Query
    // k is therefore at 2 + k.
    ASSERT_EQ(4u, got.size());
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(cases[k].query);
        const json info = json::parse(got[2 + k])["info"];
        EXPECT_EQ("T", info["status"]);
        EXPECT_EQ(true, info["stat"]);
        const Estimate e = parse_estimate(info["message"]);
        ASSERT_GT(e.runs, 0);
        EXPECT_LE(e.low, cases[k].p);
        EXPECT_GE(e.high, cases[k].p);
        // The interval need not be centred on accepted / runs, so the longer of its two sides is
        // held against epsilon.
        const double estimate = static_cast<double>(e.accepted) / e.runs;
        // Printed with six digits: a little slack on the half-width.
        EXPECT_LE(std::max(e.high - estimate, estimate - e.low), 0.01 + 1e-5);
        EXPECT_NE(std::string(info["result"]).find("(99.9% CI)"), std::string::npos) << info;
    }
}

TEST(SmcProcess, HypothesisTestsDecideEachSide)
{
    // At time 1 the true values are about 0.632 for U and 1 - exp(-0.5), about 0.393, for S. They
    // lie on opposite sides of 0.5, so the first query must accept H0 and the second H1. The fixed
    // seed makes the outcome repeatable.
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "leave.xml") + request("setOptions", "--alpha 0.001 --beta 0.001 --seed 7") +
                   check("Pr[<=1](<> U.B) >= 0.5") + check("Pr[<=1](<> S.B) >= 0.5"));
    ASSERT_EQ(4u, got.size());
    const json yes = json::parse(got[2])["info"];
    EXPECT_EQ("T", yes["status"]);
    EXPECT_NE(std::string(yes["message"]).find(" runs) H0: Pr("), std::string::npos) << yes;
    const json no = json::parse(got[3])["info"];
    EXPECT_EQ("F", no["status"]);
    EXPECT_NE(std::string(no["message"]).find(" runs) H1: Pr("), std::string::npos) << no;
}

TEST(SmcProcess, TheSeedDecidesTheReply)
{
    const std::string model = load(models / "smc" / "leave.xml");
    const std::string query = check("Pr[<=1](<> U.B)");
    // The seed is set again before each query, also when it does not change, so that the second
    // query starts from the same point as the first. The query replies are at 2, 4 and 6, between
    // those to the options.
    const std::vector<std::string> got =
        answers_to(model + request("setOptions", "--seed 5") + query + request("setOptions", "--seed 5") + query +
                   request("setOptions", "--seed 6") + query);
    ASSERT_EQ(7u, got.size());
    EXPECT_EQ(got[2], got[4]);
    // Two seeds could by chance give the same counts, but both seeds are fixed, so this comparison
    // does not vary from one execution to the next.
    EXPECT_NE(got[2], got[6]);
}

TEST(SmcProcess, AModelErrorInARunIsThatQuerysError)
{
    // No options are sent here, so the queries are answered at 1 and 2. The second one uses the
    // same loaded model with a shorter bound, and shows that a failed run does not spoil the
    // queries after it.
    const std::vector<std::string> got = answers_to(load(models / "server" / "overflow_run.xml") +
                                                    check("Pr[<=10](<> n == 5)") + check("Pr[<=2; 10](<> n >= 1)"));
    ASSERT_EQ(3u, got.size());
    const json failed = json::parse(got[1])["info"];
    EXPECT_EQ("E", failed["status"]) << failed;
    EXPECT_GT(failed["error"]["begln"].get<int>(), 0) << failed;
    // Ten runs, all accepted: too few for the interval to come within
    // epsilon, so the estimate is not a verdict.
    const json next = json::parse(got[2])["info"];
    EXPECT_EQ("F", next["status"]) << next;
    // Compared whole, with the space at the end: the counts are the entire message and no interval
    // follows them.
    EXPECT_EQ("(10/10 runs) ", next["message"]);
}

TEST(SmcProcess, AnInterruptedEstimationAnswersI)
{
    // The other tests send all their requests at once through answers_to. This one holds the
    // conversation itself, because the interrupt has to arrive while the check is still running.
    ServerProcess server;
    // A half-width of 0.0005 at 99.9 % takes millions of runs.
    server.send(load(models / "smc" / "leave.xml") + request("setOptions", "--epsilon 0.0005 --alpha 0.001 --seed 7") +
                request("getSystemInfo") + check("Pr[<=1](<> U.B)"));
    // Waits until the answer at index has arrived. If it never does, the result is an empty
    // string, which is_progress refuses, so the assertions below stop the test.
    auto answer_at = [&server](size_t index) -> std::string {
        if (!server.read_answers(index + 1))
            return {};
        return answers(server.output)[index];
    };
    auto is_progress = [](const std::string& a) { return a.rfind(R"({"res":"prog","info":{)", 0) == 0; };
    // Answers 0 to 2 belong to the load, the options and getSystemInfo; the check's own messages
    // start at 3.
    size_t next = 3;
    ASSERT_TRUE(is_progress(answer_at(next++))); // opening
    // Each progress message has to be answered before the check goes on. Here the opening one gets
    // a "continue"; the next one gets the "interrupt" in its place.
    server.send(request("continue"));
    ASSERT_TRUE(is_progress(answer_at(next++)));
    // Taken before the interrupt is sent, so the measured time covers the whole way from the
    // request to the closing progress message.
    const auto sent = clock_type::now();
    server.send(request("interrupt"));
    ASSERT_TRUE(is_progress(answer_at(next++))); // closing
    // The answer is due within 100 ms; the bound leaves room for a loaded or
    // instrumented build and still catches a check that runs on.
    EXPECT_LT(clock_type::now() - sent, std::chrono::seconds(2));
    // The closing progress message needs its "continue" too; the final answer is read only after
    // it.
    server.send(request("continue"));
    const json info = json::parse(answer_at(next++))["info"];
    EXPECT_EQ("I", info["status"]) << info;
    server.send(request("quit"));
    // An exit status of 0 shows that the server still ends normally after an interrupted check.
    EXPECT_EQ(0, server.finish());
}

TEST(SmcProcess, AnEstimateCarriesItsDistributionPlots)
{
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "leave.xml") + request("setOptions", "--alpha 0.05 --epsilon 0.05 --seed 7") +
                   check("Pr[<=10](<> U.B)") + check("Pr[<=1]([] U.A)"));
    ASSERT_EQ(4u, got.size());
    const json plots = json::parse(got[2])["info"]["plots"];
    // The order matters: the checks below pick the cumulative confidence plot by index 5 and the
    // histogram by index 6.
    const std::vector<std::string> titles = {"Probability Density Distribution",
                                             "Probability Density Confidence Intervals",
                                             "Probability Distribution",
                                             "Probability Confidence Intervals",
                                             "Cumulative Probability Distribution",
                                             "Cumulative Probability Confidence Intervals",
                                             "Frequency Histogram"};
    ASSERT_EQ(titles.size(), plots.size()) << plots;
    for (size_t k = 0; k < titles.size(); ++k) {
        SCOPED_TRACE(titles[k]);
        const json& p = plots[k];
        EXPECT_EQ(titles[k], p["title"]);
        EXPECT_EQ("run duration in time", p["xlabel"]);
        EXPECT_NE(std::string(p["comments"]).find("Runs: "), std::string::npos);
        const json& data = p["data"];
        ASSERT_GE(data.size(), 2u);
        // The average is the last series of every plot: a vertical line of two points with the
        // same x, from 0 up to a positive height.
        const json& marker = data.back();
        EXPECT_EQ("average", marker["title"]);
        EXPECT_EQ("pl", marker["type"]);
        EXPECT_EQ("0x00DD00", marker["color"]);
        ASSERT_EQ(2u, marker["points"].size());
        EXPECT_EQ(marker["points"][0]["x"], marker["points"][1]["x"]);
        EXPECT_EQ(0.0, marker["points"][0]["y"]);
        EXPECT_GT(marker["points"][1]["y"].get<double>(), 0.0);
    }
    // The histogram: bars of one width, counts adding up to the accepted runs.
    const json& count = plots[6]["data"][0];
    // The type of a bar series carries the bar width with six decimals, as in "b(0.250000)".
    const std::regex bar(R"(b\(\d+\.\d{6}\))");
    EXPECT_TRUE(std::regex_match(std::string(count["type"]), bar)) << count["type"];
    EXPECT_EQ("0x0000FF", count["color"]);
    const size_t buckets = count["points"].size();
    double total = 0;
    for (const json& pt : count["points"])
        total += pt["y"].get<double>();
    // At --alpha 0.05 the message does not name the 99.9% level that parse_estimate insists on, so
    // the looser parser is used. The counts are whole numbers, so the sum can be compared exactly.
    const Estimate e = parse_estimate_any(json::parse(got[2])["info"]["message"]);
    EXPECT_EQ(static_cast<double>(e.accepted), total);
    // Cumulative series and both limits have one point more than the bars.
    const json& cumulative = plots[5]["data"];
    // The upper limit is at 0, the cumulative curve at 2 and the average marker last. The loop
    // below leaves out the marker, which has just two points.
    ASSERT_EQ(4u, cumulative.size());
    EXPECT_EQ("upper limit", cumulative[0]["title"]);
    EXPECT_EQ("k", cumulative[0]["type"]);
    EXPECT_EQ("0x0000DD", cumulative[0]["color"]);
    EXPECT_EQ("0xDD0000", cumulative[1]["color"]);
    EXPECT_EQ("l", cumulative[2]["type"]);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(buckets + 1, cumulative[k]["points"].size());
    // The curve ends at the share of accepted runs and not at 1, since runs that do not reach U.B
    // in time still count in the divisor.
    EXPECT_DOUBLE_EQ(static_cast<double>(e.accepted) / e.runs, cumulative[2]["points"].back()["y"].get<double>());

    // The box form lists no distribution plot.
    EXPECT_EQ(json::array(), json::parse(got[3])["info"]["plots"]);
}

// The whole reply to one estimate, with a fixed seed, against
// golden/pr_reply.json; KAVREL_WRITE_GOLDEN=1 rewrites the file. Parsed on
// both sides, so only the values count, not the spacing.
TEST(SmcProcess, AnEstimateReplyMatchesTheGoldenFile)
{
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "race.xml") + request("setOptions", "--seed 7") + check("Pr[<=10](<> P.B)"));
    ASSERT_EQ(3u, got.size());
    // The writer prints an infinite bound as the bare token Infinity, which
    // is not JSON: a reply that needs it cannot be kept as a golden file.
    ASSERT_EQ(std::string::npos, got[2].find("Infinity")) << got[2];
    const json reply = json::parse(got[2]);

    const std::filesystem::path path = std::filesystem::path(KAVREL_SERVER_GOLDEN) / "pr_reply.json";
    // Any value of the variable, even 0, rewrites the file. The temporary stream is closed at the
    // end of the statement, so the file is complete before it is opened for reading below, and the
    // comparison then runs against the new content.
    if (std::getenv("KAVREL_WRITE_GOLDEN") != nullptr)
        std::ofstream(path, std::ios::binary) << reply.dump(1) << "\n";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << path;
    const json golden = json::parse(in);
    // On a mismatch the output is the JSON patch that turns the golden reply into the new one.
    EXPECT_EQ(golden, reply) << json::diff(golden, reply).dump(1);
}

TEST(SmcProcess, ExpectedExtremesAndTheirDistribution)
{
    // The third query allows 0 steps, so k keeps its starting value 0 and its maximum is 0, where
    // the second query finds 3.
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "extremes.xml") + request("setOptions", "--alpha 0.001 --seed 7") +
                   check("E[<=10; 400](max: d)") + check("E[<=10; 400](max: k)") + check("E[#<=0; 20](max: k)"));
    ASSERT_EQ(5u, got.size());
    struct Case {
        size_t reply;
        const char* label;
        double low, high;
        const char* message;
    } cases[] = {
        {2, "max: d", 2, 2, "(400 runs) "},
        {3, "max: k", 3, 3, "(400 runs) "},
        {4, "max: k", 0, 0, "(20 runs) "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const json info = json::parse(got[c.reply])["info"];
        EXPECT_EQ("T", info["status"]) << info;
        // Finding the text at position 0 makes this a test of the beginning only; more may follow
        // the run count.
        EXPECT_EQ(0u, std::string(info["message"]).rfind(c.message, 0)) << info["message"];
        const json plots = info["plots"];
        ASSERT_EQ(5u, plots.size()) << info;
        EXPECT_EQ(c.label, plots[0]["xlabel"]);
        const json& hist = plots[4];
        EXPECT_EQ("Frequency Histogram", hist["title"]);
        // Series 0 holds the bars and series 1 the average marker, whose x is the estimated mean.
        const double marker = hist["data"][1]["points"][0]["x"].get<double>();
        // The maximum of k is the same whole number in each run, so its mean must be exact. The
        // maximum of d varies between runs, so the mean of 400 is only expected within 0.25 of 2.
        if (c.low == c.high && c.reply != 2) {
            EXPECT_EQ(c.low, marker);
        } else {
            EXPECT_NEAR(2.0, marker, 0.25);
        }
    }
    // Reals are bucketed finely, the integer 3 in one whole-width bucket.
    EXPECT_GT(json::parse(got[2])["info"]["plots"][4]["data"][0]["points"].size(), 5u);
    const json k = json::parse(got[3])["info"]["plots"][4]["data"][0];
    EXPECT_EQ("b(1.000000)", k["type"]);
    EXPECT_EQ(1u, k["points"].size());
}

TEST(SmcProcess, ComparisonsDecideEachSide)
{
    // The same comparison asked both ways round: swapping the sides must turn the verdict from T
    // to F.
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "race.xml") + request("setOptions", "--seed 7") +
                   check("Pr[<=1](<> P.B) >= Pr[<=1](<> Q.B)") + check("Pr[<=1](<> Q.B) >= Pr[<=1](<> P.B)"));
    ASSERT_EQ(4u, got.size());
    const char* expected[] = {"T", "F"};
    for (size_t k = 0; k < 2; ++k) {
        const json info = json::parse(got[2 + k])["info"];
        EXPECT_EQ(expected[k], info["status"]) << info;
        // A comparison reports only its number of runs. Replacing the opening bracket by "(0/"
        // turns "(400 runs) ..." into "(0/400 runs) ...", which the parser accepts; the 0 accepted
        // means nothing here.
        const Estimate e = parse_estimate_any(std::string(info["message"]).replace(0, 1, "(0/"));
        EXPECT_GT(e.runs, 0);
        // An even total fits runs made in pairs, one for each side of the comparison.
        EXPECT_EQ(0, e.runs % 2) << info["message"];
        // 200 buckets of width 0.005 up to time 1, then the comparison plot.
        const json plots = info["plots"];
        ASSERT_EQ(1u, plots.size()) << info;
        EXPECT_EQ("Probability Comparison", plots[0]["title"]);
        EXPECT_EQ("time", plots[0]["xlabel"]);
        EXPECT_EQ(200u, plots[0]["data"][0]["points"].size());
    }
}

TEST(SmcProcess, ComparisonParametersAreCheckedInOrder)
{
    // Both cases break u0 < u1. The second also has a delta that gives theta+delta = 1, and that
    // is the error it must report, so the delta is checked before u0 and u1.
    struct Case {
        const char* options;
        const char* message;
    } cases[] = {
        {"--u0 1 --u1 1", "u0 and u1 must respect u0 < u1"},
        {"--u0 1 --u1 1 --upper-delta 0", "Invalid theta+delta = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::vector<std::string> got =
            answers_to(load(models / "smc" / "race.xml") + request("setOptions", c.options) +
                       check("Pr[<=1](<> P.B) >= Pr[<=1](<> Q.B)"));
        ASSERT_EQ(3u, got.size());
        EXPECT_NE(got[2].find(c.message), std::string::npos) << got[2];
    }
}

TEST(SmcProcess, ComparisonBucketsFollowTheHistogramOptions)
{
    // With bars of width 10 the bound 100 gives the points 0, 10, ... 100, which are 11. Without a
    // width the range is cut into 200 parts, and 100 / 200 is a step of 0.5.
    struct Case {
        const char* options;
        size_t buckets;
        double step;
    } cases[] = {
        {"--seed 7 --histogram-bar-width 10", 11, 10},
        {"--seed 7", 200, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::vector<std::string> got =
            answers_to(load(models / "smc" / "race.xml") + request("setOptions", c.options) +
                       check("Pr[<=100](<> P.B) >= Pr[<=100](<> Q.B)"));
        ASSERT_EQ(3u, got.size());
        const json plots = json::parse(got[2])["info"]["plots"];
        ASSERT_EQ(1u, plots.size()) << got[2];
        const json& points = plots[0]["data"][0]["points"];
        ASSERT_EQ(c.buckets, points.size());
        // The second point's x is taken as the step, which relies on the first point being at 0.
        EXPECT_DOUBLE_EQ(c.step, points[1]["x"].get<double>());
        for (const json& p : points) {
            const double y = p["y"].get<double>();
            // The plot has just these three levels. All are exact in binary, so comparing with ==
            // is sound.
            EXPECT_TRUE(y == 0 || y == 0.5 || y == 1) << y;
        }
    }
}

TEST(SmcProcess, StatisticalQueriesOverSpawnedInstances)
{
    // tests/models/smc/spawned_clock.xml: one Job from time 1 on, whose y
    // passes 0.5 at time 1.5 for certain and reaches 2 by time 3; v is 3.
    const std::vector<std::string> got =
        answers_to(load(models / "smc" / "spawned_clock.xml") + request("setOptions", "--seed 3") +
                   check("Pr[<=3](<> exists (j : Job) (j.y > 0.5))") + check("E[<=3;20](max: (sum (j : Job) (j.y)))") +
                   check("E[<=20;5](max: sum (j : Job) (j.v))"));
    ASSERT_EQ(5u, got.size());
    const json pr = json::parse(got[2])["info"];
    EXPECT_EQ("T", pr["status"]) << pr;
    const Estimate e = parse_estimate_any(pr["message"]);
    EXPECT_GT(e.runs, 0);
    // The goal is certain, so a single run that is not accepted means a failure, whatever the
    // seed.
    EXPECT_EQ(e.accepted, e.runs) << pr["message"];
    const json ys = json::parse(got[3])["info"];
    EXPECT_EQ("T", ys["status"]) << ys;
    EXPECT_EQ("(20 runs) ", ys["message"]);
    // The Job starts at time 1, so y is 3 - 1 = 2 at the bound. The small tolerance is for a clock
    // value, while the integer v below is compared exactly.
    EXPECT_NEAR(2.0, ys["plots"][4]["data"][1]["points"][0]["x"].get<double>(), 1e-5) << ys;
    const json vs = json::parse(got[4])["info"];
    EXPECT_EQ("T", vs["status"]) << vs;
    EXPECT_EQ("(5 runs) ", vs["message"]);
    // The sum is still 3 with the bound at 20; a second Job would have raised it to 6.
    EXPECT_EQ(3.0, vs["plots"][4]["data"][1]["points"][0]["x"].get<double>()) << vs;
}

TEST(SmcProcess, GoalsThatHoldAtAnInstantAreFoundWithAndWithoutSpawnedInstances)
{
    // tests/models/smc/spawned_clock.xml spawns a Job at time 1, whose y is
    // then the time less 1; instant_goal.xml is the same model without it.
    // S.z is the time in both.
    struct Case {
        // Each goal is an equality on a clock, true at one instant only, so looking just at the
        // states before and after a delay would miss it. A Job's y is 1.5 at time 2.5 and 0.75 at
        // time 1.75, both within the bound 4. With the bound 2, S.z never gets to 2.5.
        const char* model;
        const char* query;
        bool certain;
    } cases[] = {
        {"spawned_clock.xml", "Pr[<=4](<> S.z == 2.5)", true},
        {"spawned_clock.xml", "Pr[<=4](<> sum (j : Job) (j.y) == 1.5)", true},
        {"spawned_clock.xml", "Pr[<=4](<> exists (j : Job) (j.y == 0.75))", true},
        // On the bound itself, and past it.
        {"spawned_clock.xml", "Pr[<=3](<> S.z == 3)", true},
        {"spawned_clock.xml", "Pr[<=2](<> S.z == 2.5)", false},
        {"instant_goal.xml", "Pr[<=4](<> S.z == 2.5)", true},
        {"instant_goal.xml", "Pr[<=3](<> S.z == 3)", true},
        {"instant_goal.xml", "Pr[<=2](<> S.z == 2.5)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.query);
        const std::vector<std::string> got = answers_to(load(models / "smc" / c.model) +
                                                        request("setOptions", "--seed 3") + check(c.query));
        ASSERT_EQ(3u, got.size());
        const json pr = json::parse(got[2])["info"];
        // The status is T for the goals out of reach as well: it tells that the estimate was made,
        // not that the goal holds.
        EXPECT_EQ("T", pr["status"]) << pr;
        const Estimate e = parse_estimate_any(pr["message"]);
        EXPECT_GT(e.runs, 0);
        // With a certain or impossible goal the count is either all the runs or none, so no
        // interval has to be looked at.
        EXPECT_EQ(e.accepted, c.certain ? e.runs : 0) << pr["message"];
    }
}
