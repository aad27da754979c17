// End to end: a Q-learned strategy over tests/models/learning/fast_slow.xml
// saved by the real server program on pipes, loaded back as a strategy
// from its "state->regressor" file, and simulated under.
#include "tests/server/server_pipes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/base/scratch_directory.h"

namespace {

using namespace server_pipes;
using json = nlohmann::json;

const std::filesystem::path model = std::filesystem::path(KAVREL_TEST_MODELS) / "learning" / "fast_slow.xml";
// The location is given as the discrete feature and x as the continuous one. The loadStrategy
// query below names the same two sets.
const std::string learning = "minE(x)[<=20] {P.location} -> {x} : <> P.Goal";

} // namespace

TEST(LearningExportProcess, ASavedStrategyLoadsBackAndAvoidsTheSlowWay)
{
    const std::string setOptions = request("setOptions", "--learning-method 4 --seed 7");
    test_files::ScratchDirectory scratch("learning_export_process");
    const std::string file = (scratch.dir / "s.json").string();
    // Replies come back one per request, in order: got[0] for the load, got[1] for the options,
    // got[2] to got[5] for the four checks. The save must precede the load of T, which reads the
    // file it wrote.
    const std::vector<std::string> got =
        answers_to(load(model) + setOptions + check("strategy S = " + learning) + check("saveStrategy(\"" + file +
                   "\", S)") + check("strategy T = loadStrategy {P.location} -> {x} (\"" + file + "\")") +
                   check("Pr[<=20](<> P.Mid) under T"));
    ASSERT_EQ(got.size(), 6u);
    for (size_t k = 2; k < got.size(); ++k)
        EXPECT_EQ(json::parse(got[k])["info"]["status"], "T") << got[k];
    std::ifstream saved(file);
    const json document = json::parse(saved);
    EXPECT_EQ(document["type"], "state->regressor");
    EXPECT_EQ(document["pointvars"], json::parse(R"(["x"])"));
    const std::string message = json::parse(got[5])["info"]["message"];
    // Group 1 is the lower end of the interval and group 2 the upper. A message with "in [0,0.03]"
    // gives m[2] as "0.03", which is within the 0.05 bound.
    static const std::regex interval(R"(in \[([^,]+),([^\]]+)\])");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(message, m, interval)) << message;
    EXPECT_LE(std::stod(m[2]), 0.05) << message;
}
