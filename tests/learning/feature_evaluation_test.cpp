// Feature values in concrete and symbolic states, for the forms features
// come in: the model's variables themselves (the default features) and
// compiled expressions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "learning/feature_evaluation.h"
#include "tests/learning/learning_fixture.h"

namespace {

using learning_test::Model;

} // namespace

// A feature that is a variable object and the same name compiled as an expression must give equal
// values. The table therefore lists x, v and y in both forms against one state, then adds
// arithmetic, a location test and a location number.
TEST(FeatureEvaluation, ConcreteValuesOfEveryForm)
{
    Model m("choices.xml");
    auto state = m.at(2.5, {"P.Race"});
    state->integers[m.index("v")] = 3;
    state->doubles[m.index("y")] = 0.25;
    const struct Case {
        std::string text;
        std::shared_ptr<Expression> feature;
        double value;
    } cases[] = {
        {"clock x", m.variable("x"), 2.5},
        {"int v", m.variable("v"), 3.0},
        {"double y", m.variable("y"), 0.25},
        {"x", m.expression("x"), 2.5},
        {"v", m.expression("v"), 3.0},
        {"y", m.expression("y"), 0.25},
        {"v + y", m.expression("v + y"), 3.25},
        {"v / 2, integer", m.expression("v / 2", false), 1.0},
        {"P.Race", m.expression("P.Race", false), 1.0},
        {"P.location", m.process("P").getLocationExpression(), static_cast<double>(m.location("P", "Race")->getNumber())},
    };
    std::vector<std::shared_ptr<Expression>> features;
    for (const Case& c : cases)
        features.push_back(c.feature);
    // No expected value is -1, so a slot that evaluateFeatures leaves unwritten fails its
    // comparison.
    std::vector<double> out(features.size(), -1);
    evaluateFeatures(*state, features, out.data());
    for (size_t k = 0; k < features.size(); ++k)
        EXPECT_EQ(out[k], cases[k].value) << cases[k].text;

    // An empty list writes nothing.
    evaluateFeatures(*state, std::vector<std::shared_ptr<Expression>>{}, out.data() + 1);
    // The empty call was pointed at slot 1, which still holds the 3.0 of "int v" from the first
    // call.
    EXPECT_EQ(out[1], 3.0);
}

TEST(FeatureEvaluation, ASymbolicStateHasNoClockValues)
{
    Model m("choices.xml");
    SymbolicState* state = m.symbolic({"P.Race"});
    state->integers[m.index("v")] = 3;
    // The clock stands between two readable features, so the slots show where evaluation stopped:
    // the first v is written, x throws, and the second v is never reached.
    const std::vector<std::shared_ptr<Expression>> features = {m.variable("v"), m.variable("x"), m.variable("v")};
    std::vector<double> out(3, -1);
    try {
        evaluateFeatures(*state, features, out.data());
        ADD_FAILURE() << "no error";
    } catch (const Bug& e) {
        EXPECT_STREQ(e.what(), "Clock value is not available in symbolic state");
    }
    EXPECT_EQ(out[0], 3.0) << "what came before the error stays";
    EXPECT_EQ(out[2], -1);

    // Without a clock in the list the same symbolic state evaluates normally. P.Race gives 1
    // because P was placed there.
    const std::vector<std::shared_ptr<Expression>> discrete = {m.variable("v"), m.expression("P.Race", false)};
    evaluateFeatures(*state, discrete, out.data());
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], 1.0);
    // symbolic() hands out a raw pointer, so the test gives the state back itself.
    state->recycle();
}
