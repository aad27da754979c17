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
#include <vector>

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "learning" / "fast_slow.xml";

bool notBuiltYet(const json& info)
{
    if (info["status"] != "E")
        return false;
    const std::string message = info["error"]["msg"];
    return message == "$Property_kind_not_supported_yet" || message == "$Invalid_property_type";
}

// Learns strategy S with the options and checks that a run under it never
// takes the slow way. Until the learning loop is there the engine refuses
// learning queries, named or not, and there is nothing to check: the test
// skips, saying so.
void expectLearnedToAvoidTheSlowWay(const std::string& options, const std::string& learning)
{
    const std::string setOptions = request("setOptions", options);
    {
        const std::vector<std::string> got =
            answers_to(load(model) + setOptions + check(learning) + check("strategy S = " + learning));
        ASSERT_EQ(got.size(), 4u);
        const json plain = json::parse(got[2])["info"], named = json::parse(got[3])["info"];
        if (notBuiltYet(plain)) {
            EXPECT_TRUE(notBuiltYet(named)) << got[3];
            GTEST_SKIP() << "learning queries are not checked yet (" << plain["error"]["msg"]
                         << "): the learning loop has not landed";
        }
    }
    const std::vector<std::string> got =
        answers_to(load(model) + setOptions + check("strategy S = " + learning) + check("Pr[<=20](<> P.Mid) under S"));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(json::parse(got[2])["info"]["status"], "T") << got[2];
    const json pr = json::parse(got[3])["info"];
    EXPECT_EQ(pr["status"], "T") << got[3];
    const std::string message = pr["message"];
    static const std::regex interval(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, interval)) << message;
    EXPECT_LE(std::stod(m[2]), 0.05) << message;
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
        if (testing::Test::IsSkipped())
            return;
    }
}
