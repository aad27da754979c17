/*
 * Checks what the evaluation exceptions carry: message, detail text, process number and source
 * position. The base class must hold all of it, because the tests copy subclass objects into plain
 * CannotEvaluateExpression values and read everything back from there.
 */
#include "system/evaluation_errors.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

TEST(EvaluationErrors, UnknownPositionAndCopies)
{
    const CannotEvaluateExpression plain("$Some_key", SourcePosition(), "x");
    // An unknown position has both ends at INT_MAX, and an error built without a process reports
    // -1.
    EXPECT_EQ(plain.getPosition().start, INT_MAX);
    EXPECT_EQ(plain.getPosition().end, INT_MAX);
    EXPECT_FALSE(plain.getPosition().isKnown());
    EXPECT_EQ(plain.getProcess(), -1);

    // An edge re-raises an error from its guard with the guard's position.
    const ViolatedInvariantError inner(SourcePosition(5, 9), "x <= 3", 2);
    // This copy drops the subclass part, so the fixed message, detail and process survive only
    // because the base stores them.
    CannotEvaluateExpression copy = inner;
    copy.setPosition(SourcePosition(100, 120));
    EXPECT_STREQ(copy.what(), "Reached state with invalid invariant");
    EXPECT_EQ(copy.getDetail(), "x <= 3");
    EXPECT_EQ(copy.getProcess(), 2);
    EXPECT_EQ(copy.getPosition(), SourcePosition(100, 120));
    // The copy has its own position, so moving it to 100..120 leaves the original at 5..9.
    EXPECT_EQ(inner.getPosition(), SourcePosition(5, 9));
}

TEST(EvaluationErrors, FixedMessagesOfTheSubclasses)
{
    const SourcePosition at(1, 2);
    struct Case {
        // Held by value as the base type, which cuts each subclass down to its base data when the
        // table is built.
        CannotEvaluateExpression error;
        const char* message;
        const char* detail;
        int32_t process;
    };
    const std::vector<Case> cases = {
        {SymbolicEvaluationError("When using symbolic methods ...", at, "x"), "When using symbolic methods ...", "x", -1},
        {ViolatedInvariantError(at, "inv", 3), "Reached state with invalid invariant", "inv", 3},
        {NegativeExponentialRate(at, "r"), "$Exponential_rate_is_negative", "r", -1},
        {MissingInvariantAndRate(at, "L"), "$Unspecified_delay_due_to_missing_invariant_and_exponential_rate", "L", -1},
        {NonDeterministicInputs(at, "e"), "$Non_deterministic_input_is_not_supported_by_SMC", "e", -1},
        {NonPositiveSumOfWeights(at), "$Sum_of_branch_weights_must_be_greater_than_0", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_STREQ(c.error.what(), c.message);
        EXPECT_EQ(c.error.getDetail(), c.detail);
        EXPECT_EQ(c.error.getProcess(), c.process);
        EXPECT_EQ(c.error.getPosition(), at);
    }
}
