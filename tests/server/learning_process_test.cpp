// End to end: strategies learned by the real server program on pipes with
// the program's own clouds, on tests/models/learning/fast_slow.xml (the
// fast edge reaches Goal by x = 4; the slow way through Mid costs x >= 8),
// and the probability of the slow way under them.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "learning" / "fast_slow.xml";

// The interval of a probability answer ([0, 1] when there is none).
std::pair<double, double> interval(const std::string& message)
{
    static const std::regex pattern(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    EXPECT_TRUE(std::regex_search(message, m, pattern)) << message;
    if (m.empty())
        return {0.0, 1.0};
    return {std::stod(m[1]), std::stod(m[2])};
}
double upperEnd(const std::string& message) { return interval(message).second; }
double lowerEnd(const std::string& message) { return interval(message).first; }

// Learns strategy S with the options and checks that a run under it never
// takes the slow way.
void expectLearnedToAvoidTheSlowWay(const std::string& options, const std::string& learning)
{
    const std::vector<std::string> got = answers_to(load(model) + request("setOptions", options) +
                                                    check("strategy S = " + learning) +
                                                    check("Pr[<=20](<> P.Mid) under S"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
    const json pr = json::parse(got[3])["info"];
    EXPECT_EQ(pr["status"], "T") << got[3];
    EXPECT_LE(upperEnd(pr["message"]), 0.05) << got[3];
}

} // namespace

TEST(LearningProcess, NaiveLearningAvoidsTheSlowWay)
{
    expectLearnedToAvoidTheSlowWay("--learning-method 3 --seed 7", "minE(x)[<=20] : <> P.Goal");
}

// The clouds that read the point: the clock x as the continuous feature,
// the location as the discrete one.
TEST(LearningProcess, SplitAndCovarianceLearningAvoidTheSlowWay)
{
    for (const char* method : {"1", "0"}) {
        SCOPED_TRACE(std::string("--learning-method ") + method);
        expectLearnedToAvoidTheSlowWay(std::string("--learning-method ") + method + " --seed 7",
                                       "minE(x)[<=20] {P.location} -> {x} : <> P.Goal");
    }
}

// Every learning method learns both directions on the fast/slow model: the
// minimising strategy keeps off the slow way, the maximising one takes it.
TEST(LearningProcess, EveryMethodLearnsBothDirections)
{
    const std::string prefix = "(";
    const std::string statistics = " runs)\nLearning statistics for best strategy: \n";
    for (int method = 0; method <= 5; ++method) {
        SCOPED_TRACE("--learning-method " + std::to_string(method));
        const std::vector<std::string> got = answers_to(
            load(model) + request("setOptions", "--learning-method " + std::to_string(method) + " --seed 7") +
            check("strategy S = minE(x)[<=20] {P.location} -> {x} : <> P.Goal") +
            check("Pr[<=20](<> P.Mid) under S") +
            check("strategy M = maxE(x)[<=20] {P.location} -> {x} : <> P.Goal") +
            check("Pr[<=20](<> P.Mid) under M"));
        ASSERT_EQ(got.size(), 6u);
        for (size_t k : {2u, 4u}) {
            const json info = json::parse(got[k])["info"];
            EXPECT_EQ(info["status"], "T") << got[k];
            const std::string message = info["message"];
            EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
            EXPECT_NE(message.find(statistics), std::string::npos) << message;
        }
        EXPECT_LE(upperEnd(json::parse(got[3])["info"]["message"]), 0.05) << got[3];
        EXPECT_GE(lowerEnd(json::parse(got[5])["info"]["message"]), 0.95) << got[5];
    }
}

TEST(LearningProcess, ExternalLearningIsRefused)
{
    const std::vector<std::string> got =
        answers_to(load(model) + request("setOptions", "--learning-method -1") +
                   check("strategy S = minE(x)[<=20] {P.location} -> {x} : <> P.Goal"));
    ASSERT_EQ(got.size(), 3u);
    const json info = json::parse(got[2])["info"];
    EXPECT_EQ(info["status"], "E") << got[2];
    EXPECT_EQ(info["error"]["msg"], "External learning methods are currently only supported on linux") << got[2];
}

// Under one seed a learning repeats: the saved strategies are the same bytes.
TEST(LearningProcess, ASeedRepeatsTheLearning)
{
    test_files::ScratchDirectory scratch("learning_process_seed");
    const std::string first = (scratch.dir / "a.json").string(), second = (scratch.dir / "b.json").string();
    const std::string learn = request("setOptions", "--learning-method 4 --seed 7") +
                              check("strategy S = minE(x)[<=20] {P.location} -> {x} : <> P.Goal");
    // A simulation in between draws from the seed counter.
    const std::vector<std::string> got =
        answers_to(load(model) + learn + check("saveStrategy(\"" + first + "\", S)") +
                   check("Pr[<=20](<> P.Mid) under S") + learn + check("saveStrategy(\"" + second + "\", S)"));
    ASSERT_EQ(got.size(), 8u);
    for (size_t k : {2u, 3u, 6u, 7u})
        EXPECT_EQ(json::parse(got[k])["info"]["status"], "T") << got[k];
    EXPECT_EQ(text_of(first), text_of(second));
    EXPECT_FALSE(text_of(first).empty());
}
