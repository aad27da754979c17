// End to end: a strategy learned by the real server program on pipes with
// the naive cloud, on tests/models/learning/fast_slow.xml (the fast edge
// reaches Goal by x = 4; the slow way through Mid costs x >= 8), and the
// probability of the slow way under it.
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

} // namespace

TEST(LearningProcess, NaiveLearningAvoidsTheSlowWay)
{
    const std::string options = request("setOptions", "--learning-method 3 --seed 7");
    {
        // Until the learning loop is there the engine refuses learning
        // queries, named or not, and this test has nothing to check.
        const std::vector<std::string> got = answers_to(load(model) + options + check("minE(x)[<=20] : <> P.Goal") +
                                                        check("strategy S = minE(x)[<=20] : <> P.Goal"));
        ASSERT_EQ(got.size(), 4u);
        const json plain = json::parse(got[2])["info"], named = json::parse(got[3])["info"];
        if (notBuiltYet(plain)) {
            EXPECT_TRUE(notBuiltYet(named)) << got[3];
            GTEST_SKIP() << "learning queries are not checked yet (" << plain["error"]["msg"]
                         << "): the learning loop has not landed";
        }
    }
    const std::vector<std::string> got = answers_to(load(model) + options +
                                                    check("strategy S = minE(x)[<=20] : <> P.Goal") +
                                                    check("Pr[<=20](<> P.Mid) under S"));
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
