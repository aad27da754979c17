// The "state->regressor" document of learned strategies: the exact text of
// a fresh one, the action numbering, escaping, and one text per learning.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>

#include "tests/learning/trained_strategies.h"

namespace {

using namespace learning_test;
using json = nlohmann::json;

// Checks the JSON text a learned strategy prints, both as raw characters and as a parsed document.
// Strategies come from the factory, from the Trained helper, which feeds them synthetic samples,
// or in the last test from a directly built NaiveCloud strategy. The text is captured through a
// string stream, then compared whole where layout matters, or parsed where only content does.
// Action numbers in the regressors refer to the numbering in the actions table.
std::string printed(AbstractLearningStrategy& s)
{
    std::ostringstream out;
    s.print(out);
    return out.str();
}

TEST(StrategyExport, AFreshStrategyOverFastSlow)
{
    Model m("fast_slow.xml");
    auto s = makeLearningStrategy(*m.system, nullptr, 3, false, true);
    // No features were set and nothing was learned, so statevars, pointvars and regressors are
    // present but empty. The wait action takes the number after the last edge: two edges get 0 and
    // 1, so WAIT is 2.
    EXPECT_EQ(printed(*s), "{\"version\":1.0,\"type\":\"state->regressor\",\"representation\":\"map\",\"actions\":{\n"
                           "\t\t\"0\":\"P.Start->P.Goal { x >= 1, tau, 1 }\",\n"
                           "\t\t\"1\":\"P.Start->P.Mid { x >= 1, tau, 1 }\",\n"
                           "\t\t\"2\":\"WAIT\"\n"
                           "\t},\"statevars\":[\n"
                           "\t],\"pointvars\":[\n"
                           "\t],\"locationnames\":{\n"
                           "\t\t\"P.location\":{\n"
                           "\t\t\t\"0\":\"Start\",\n"
                           "\t\t\t\"1\":\"Mid\",\n"
                           "\t\t\t\"2\":\"Goal\"\n"
                           "\t\t}\n"
                           "\t},\"regressors\":{\n"
                           "\t}\n"
                           "}");
}

TEST(StrategyExport, WithoutControllableEdgesOnlyWaitingIsNumbered)
{
    Model m("no_control.xml");
    auto s = makeLearningStrategy(*m.system, nullptr, 4, true, true);
    const json document = json::parse(printed(*s));
    // With no edges ahead of it, WAIT moves down to 0, so its number depends on the model.
    EXPECT_EQ(document["actions"], json::parse(R"({"0":"WAIT"})"));
    EXPECT_EQ(document["locationnames"]["E.location"], json::parse(R"({"0":"A","1":"B"})"));
}

TEST(StrategyExport, NamesAreEscaped)
{
    Model m("fast_slow.xml");
    auto s = makeLearningStrategy(*m.system, nullptr, 3, false, false);
    s->setDiscreteFeatures({m.expression("1")}, {"a\"b\\c"});
    s->setContinuousFeatures({m.variable("x")}, {"x\n\ty"});
    // An unescaped quote or line break in a name would already make this parse throw.
    const json document = json::parse(printed(*s));
    EXPECT_EQ(document["statevars"][0], "a\"b\\c");
    EXPECT_EQ(document["pointvars"][0], "x\n\ty");
}

TEST(StrategyExport, EntriesByKeyPairsByNumberAndNumbersExact)
{
    Trained t;
    for (const auto& [method, withPoint] : {std::pair{3, false}, {1, true}, {4, false}, {4, true}, {5, true}}) {
        SCOPED_TRACE(testing::Message() << "method " << method << (withPoint ? " with x" : ""));
        auto s = t.make(method, withPoint, 5);
        // Only methods 4 and 5 draw on the seed; the others train on fixed samples.
        const std::string text = printed(*s);
        // One learning, one text.
        EXPECT_EQ(printed(*t.make(method, withPoint, 5)), text);
        const json document = json::parse(text);
        const json& regressors = document["regressors"];
        ASSERT_EQ(regressors.size(), 2u);
        // Order is checked on the raw text because the parsed json object sorts its keys itself
        // and would hide a wrong order.
        EXPECT_LT(text.find("\"(1)\""), text.find("\"(2)\""));
        EXPECT_EQ(regressors["(1)"]["minimize"], method >= 4 ? 1 : 0);
    }
    // The value of a Q-learning entry reads back as the learned double.
    auto s = t.make(4, false, 5);
    // The cast must name the exact type the factory builds for method 4, since static_cast checks
    // nothing at run time.
    const auto* regressor =
        static_cast<LearningStrategy<kobrisk::QLearning<kobrisk::SimpleRegressor>>&>(*s).findLearner(
            {key(1).data(), 1});
    const json document = json::parse(printed(*s));
    // Exact equality, so the printed number needs enough digits to restore the same double.
    EXPECT_EQ(document["regressors"]["(1)"]["regressor"]["0"].get<double>(),
              regressor->lookup(reinterpret_cast<ActionLabel>(t.fast)).mean);
}

TEST(StrategyExport, AnActionOutsideTheNumberingIsLeftOut)
{
    Trained t;
    LearningStrategy<NaiveCloud> s(*t.m.system, nullptr, false);
    // Its address belongs to no edge of the model, so the export has no number for it.
    const Edge stranger;
    SampleList samples;
    samples.add({}, &stranger, 0, 0, false);
    samples.add({}, t.slow, 0, 0, false);
    s.updateDistribution(key(1), samples);
    const json document = json::parse(printed(s));
    // The slow edge keeps its number 1 and its single sample; leaving out the stranger shifts
    // nothing.
    EXPECT_EQ(document["regressors"]["(1)"]["regressor"], json::parse(R"({"1":1})"));
}

} // namespace
