// SimpleTree: the values of a "state->regressor" document, its text written
// back, and the documents it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "learning/planvorn/simple_tree.h"

namespace {

using planvorn::ParseError;
using planvorn::SimpleTree;

// The text stops inside the open "regressors" object, so each user appends entries and closes both
// that object and the document, as the "}}" in WritesBackWhatItReads does. Its three actions, one
// state variable and two point variables set the ranges for what follows: leaf action 3 and split
// feature 2 are the first numbers out of range, and the refusal cases use exactly those.
const std::string head = R"j({"version":1.0,"type":"state->regressor","representation":"map",
    "actions":{"0":"a","1":"b","2":"WAIT"},"statevars":["s"],"pointvars":["x","y"],"locationnames":{},
    "regressors":{)j";

// The stream is gone when this returns, so the tests read values from a tree that has to stand
// without its source text.
SimpleTree parsed(const std::string& text)
{
    std::istringstream in(text);
    return SimpleTree::parse(in, false, false, 0.0);
}

// Every form: a split tree with action leaves, per-action value trees, an
// error body, and strings for no value.
const std::string document = head + R"j(
    "(1)":{"type":"point->act->val","representation":"simpletree","minimize":1,"regressor":
        {"var":1,"bound":0.5,"low":{"0":3,"1":4},"high":{"1":2,"2":"inf"}}},
    "(2)":{"type":"act->point->val","representation":"simpletree","minimize":1,"regressor":
        {"0":{"var":0,"bound":-1,"low":7,"high":8.25},"2":"inf"}},
    "(3)":{"type":"point->act->val","representation":"logistic","minimize":1,"regressor":
        {"error":"Strategy does not support printing"}}}})j";

// Both arrays go in with their lengths, one state value and two point values, and only have to
// live for the call.
double value(const SimpleTree& tree, double state, double x, double y, uint32_t action)
{
    const double point[] = {x, y};
    return tree.value(&state, 1, point, 2, action);
}

TEST(SimpleTree, ValuesOfEveryForm)
{
    const SimpleTree tree = parsed(document);
    EXPECT_TRUE(tree.minimize);
    EXPECT_EQ(tree.actions(), (std::vector<std::string>{"a", "b", "WAIT"}));
    EXPECT_EQ(tree.pointvars(), (std::vector<std::string>{"x", "y"}));
    // In state 1 the split is on y at 0.5: y = 0.4 goes low, where action 0 gives 3, while y = 0.5
    // goes high, where the leaf lists only actions 1 and 2 and action 0 has no value. In state 2
    // each action has its own tree, and action 0 splits on x at -1, so -2 gives 7 and -1 gives
    // 8.25. NaN is also expected for the string "inf", the error body of state 3, the absent state
    // 4 and action 99.
    const struct Case {
        double state, x, y;
        uint32_t action;
        double expected; // NaN: no value
    } cases[] = {
        {1, 0, 0.4, 0, 3},    {1, 0, 0.4, 1, 4},   {1, 0, 0.5, 1, 2}, // equal to the bound goes high
        {1, 0, 0.5, 0, NAN},  {1, 0, 0.9, 2, NAN}, {1, 0, NAN, 1, 2}, // NaN goes high
        {2, -2, 0, 0, 7},     {2, -1, 0, 0, 8.25}, {2, 5, 0, 1, NAN}, {2, 5, 0, 2, NAN},
        {3, 0, 0, 0, NAN},    {4, 0, 0, 0, NAN},   {1, 0, 0, 99, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.x << " " << c.y << " action " << c.action);
        const double v = value(tree, c.state, c.x, c.y, c.action);
        // NaN is unequal to itself, so an expected "no value" needs its own check and cannot go
        // through EXPECT_EQ.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(v)) << v;
        else
            EXPECT_EQ(v, c.expected);
    }
    // A point too short for the split feature has no value there.
    const double state = 1, x = 0;
    // State 1 tests feature 1, which needs two values. The length passed here is 1, so the lookup
    // has to stop there and not read past x.
    EXPECT_TRUE(std::isnan(tree.value(&state, 1, &x, 1, 0)));
}

TEST(SimpleTree, WritesBackWhatItReads)
{
    const SimpleTree tree = parsed(document);
    std::ostringstream once;
    tree.print_c(once, "");
    // print_c writes the regressor entries alone, so the head goes in front and two braces behind
    // before the text can be parsed again. The comparison is between the first and second printed
    // texts, which leaves the layout of the original input free to differ.
    const SimpleTree again = parsed(head + once.str() + "}}");
    std::ostringstream twice;
    again.print_c(twice, "");
    EXPECT_EQ(once.str(), twice.str());
    EXPECT_EQ(value(again, 2, -2, 0, 0), 7);
    // The copy shares the parse.
    const SimpleTree copy = tree;
    // State 1 with y = 0.4 lies below the bound 0.5, and the low leaf gives action 1 the value 4.
    EXPECT_EQ(value(copy, 1, 0, 0.4, 1), 4);
}

TEST(SimpleTree, RefusesFaultyDocuments)
{
    // A valid start of the entry for state 1, cut before its body, so that in the cases built on
    // it the appended part is the only fault.
    const std::string one = R"j("(1)":{"type":"act->point->val","representation":"simpletree","minimize":0,)j";
    // Keys are compared as numbers and not as text: "(1)" and "(1.0)" differ as strings but name
    // the same state, so together they are refused.
    const struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"truncated", document.substr(0, document.size() / 2)},
        {"not an object", "[1,2]"},
        {"another type", R"j({"type":"grid","actions":{},"regressors":{}})j"},
        {"no actions", R"j({"type":"state->regressor","regressors":{}})j"},
        {"actions not an object", R"j({"type":"state->regressor","actions":[],"regressors":{}})j"},
        {"an action that is not a text", R"j({"type":"state->regressor","actions":{"0":1},"regressors":{}})j"},
        {"an action number out of range", R"j({"type":"state->regressor","actions":{"1":"a"},"regressors":{}})j"},
        {"an action number that is no number", R"j({"type":"state->regressor","actions":{"x":"a"},"regressors":{}})j"},
        {"names not a list", R"j({"type":"state->regressor","actions":{},"pointvars":"x","regressors":{}})j"},
        {"a name not a string", R"j({"type":"state->regressor","actions":{},"statevars":[1],"regressors":{}})j"},
        {"no regressors", R"j({"type":"state->regressor","actions":{}})j"},
        {"a bad key", head + R"j("1":{"type":"act->point->val","representation":"r","minimize":0,"regressor":{}}}})j"},
        {"a key with text", head + R"j("(1,a)":{"type":"act->point->val","representation":"r","minimize":0,"regressor":{}}}})j"},
        {"a leaf action out of range", head + one + R"j("regressor":{"3":1}}}})j"},
        {"a value that is a list", head + one + R"j("regressor":{"0":[1]}}}})j"},
        {"a split feature out of range", head + one + R"j("regressor":{"0":{"var":2,"bound":0,"low":1,"high":2}}}}})j"},
        {"a split without high", head + one + R"j("regressor":{"0":{"var":0,"bound":0,"low":1}}}}})j"},
        {"a bound that is not a number", head + one + R"j("regressor":{"0":{"var":0,"bound":{},"low":1,"high":1}}}}})j"},
        {"an unknown regressor type",
         head + R"j("(1)":{"type":"x","representation":"r","minimize":0,"regressor":{}}}})j"},
        {"minimize not a flag", head + R"j("(1)":{"type":"act->point->val","representation":"r","minimize":2,"regressor":{}}}})j"},
        {"two regressors for one state",
         head + one + R"j("regressor":{}},"(1.0)":{"type":"act->point->val","representation":"r","minimize":0,"regressor":{}}}})j"},
        {"regressors disagreeing on minimize",
         head + one + R"j("regressor":{}},"(2)":{"type":"act->point->val","representation":"r","minimize":1,"regressor":{}}}})j"},
        {"nested 100000 deep", head + one + "\"regressor\":{\"0\":" + std::string(100000, '[') + std::string(100000, ']') + "}}}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Only ParseError is caught. Another exception type would leave the loop, fail the
            // test and keep the remaining cases from running.
            parsed(c.text);
            ADD_FAILURE() << "no error";
        } catch (const ParseError& e) {
            // Past the syntax errors every refusal is the reader's own check.
            if (&c - cases > 1) {
                // The test goes by position: the first two cases are the syntax errors and may
                // carry the JSON library's own message. A new syntax error has to be placed with
                // them and the limit raised, while other cases belong after them.
                EXPECT_EQ(std::string(e.what()).find("json.exception"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(SimpleTree, NestingUpToTheLimitIsRead)
{
    // Value trees 990 levels deep sit within the 1,000 levels of nesting.
    std::string tree = "1";
    // The text grows from the inside out: each round puts the tree so far on the high side of a
    // new split, so the outermost bound is 989 and the innermost 0. With the four objects around
    // it (document, regressors, entry, body) the nesting reaches 994.
    for (int k = 0; k < 990; ++k)
        tree = R"j({"var":0,"bound":)j" + std::to_string(k) + R"j(,"low":0,"high":)j" + tree + "}";
    const std::string text =
        head + R"j("(1)":{"type":"act->point->val","representation":"r","minimize":0,"regressor":{"0":)j" + tree + "}}}}";
    const SimpleTree deep = parsed(text);
    // 2000 is above every bound and goes high 990 times to the innermost 1. 500 is below the
    // outermost bound 989 and ends at once in a low leaf, 0.
    EXPECT_EQ(value(deep, 1, 2000, 0, 0), 1);
    EXPECT_EQ(value(deep, 1, 500, 0, 0), 0);
    std::string deeper = text;
    deeper.insert(deeper.find("\"regressor\":{") + 13, std::string(20, '['));
    EXPECT_THROW(parsed(deeper), ParseError);
}

} // namespace
