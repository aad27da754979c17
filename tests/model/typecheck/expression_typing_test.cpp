/*
 * Reads single expressions from text, runs TypeChecker::check_expression on them and compares the
 * resulting type with the errors and warnings left in the document. The table test covers the
 * typing rules row by row, and the tests after it cover how failures spread through nested
 * expressions. Two outcomes have to be kept apart: check_expression returns whether the expression
 * could be typed, while the error list may hold findings even when it returns true. Since doc
 * outlives each check, a test that checks several expressions clears the lists wherever older
 * findings would disturb the comparison.
 */
#include <string>
#include <vector>

#include "model/typecheck/reporting.h"
#include "model_fixture.h"

namespace kavrel_test {
namespace {

// The defaults let a well-typed row consist of text and kind alone. In a row with an error the
// kind is never compared, so UNKNOWN there is only a filler.
struct typing_case {
    const char* text;
    kind_t type;               ///< kind of the result type when the check passes
    const char* error = "";    ///< else the one error expected
    const char* at = "";       ///< and the text it points at
    const char* error2 = "";   ///< a second error, where the rule gives one
    const char* at2 = "";
};

class ExpressionTyping : public ModelFixture {};

// Result types of well-typed expressions, and the single error of faulty
// ones at the deepest faulty node.
TEST_F(ExpressionTyping, TableOfTypesAndErrors)
{
    // Kinds depend on both operands and operator. With clocks x and y, x - y is DIFF and stays so
    // after + 2, while x + y falls back to DOUBLE. Among bounds, x < 5 and x >= 3 are INVARIANT
    // but x > 2.5 is GUARD. Conjunction takes the weaker side, so x < 5 && x > 2.5 is GUARD.
    // Disjunction with a boolean keeps the kind, but two clock bounds joined by || become
    // CONSTRAINT, as does a negated x == 5.
    const std::vector<typing_case> cases = {
        // Clock arithmetic and differences.
        {"x + 1", CLOCK},
        {"1 + x", CLOCK},
        {"x - 1", CLOCK},
        {"1 - x", DOUBLE},
        {"x - y", DIFF},
        {"x + y", DOUBLE},
        {"x - y + 2", DIFF},
        {"i + j * 2", INT},
        {"i + d", DOUBLE},
        {"i % 2", INT},
        {"-d", DOUBLE},
        {"-i", INT},
        {"d % 2", UNKNOWN, "$Type_error", "d % 2"},
        // Comparisons: invariants, guards, constraints.
        {"x < 5", INVARIANT},
        {"5 < x", INVARIANT},
        {"x <= 2.5", INVARIANT},
        {"x > 2.5", GUARD},
        {"x >= 3", INVARIANT},
        {"x == 5", GUARD},
        {"x != 5", CONSTRAINT},
        {"x == y", GUARD},
        {"x - y <= 3", INVARIANT},
        {"i < j", BOOL},
        {"d < 1.5", BOOL},
        {"b && x < 5", INVARIANT},
        {"b || x < 5", INVARIANT},
        {"x == 5 || b", GUARD},
        {"x != 5 || y != 1", CONSTRAINT},
        {"!(x == 5)", CONSTRAINT},
        {"x < 5 && x > 2.5", GUARD},
        {"x < 5 || y < 3", CONSTRAINT},
        {"i == b", BOOL},
        {"rec == rec", BOOL},
        {"rec == a", UNKNOWN, "$Type_error", "rec == a"},
        // Rates.
        {"x' == 2", RATE_INVARIANT},
        {"2 == x'", RATE_INVARIANT},
        {"cost' == 3", RATE_INVARIANT},
        {"x < 5 && y' == 0", RATE_INVARIANT},
        {"i' == 2", UNKNOWN, "$Type_error", "i'"},
        // Assignments and increments.
        {"i = 2", INT},
        {"x = 0", CLOCK},
        {"d = x", DOUBLE},
        {"i = rec", UNKNOWN, "$Incompatible_types", "i = rec"},
        {"5 = i", UNKNOWN, "$Left_hand_side_value_expected", "5"},
        {"N = 3", UNKNOWN, "$Left_hand_side_value_expected", "N"},
        {"N++", UNKNOWN, "$Left_hand_side_value_expected", "N"},
        {"b++", UNKNOWN, "$Integer_expected", "b++"},
        {"i++", INT},
        {"cost += 2", COST},
        {"d -= 1", UNKNOWN, "$Non-integer_types_must_use_regular_assignment_operator", "d -= 1"},
        {"(b ? i : j) = 1", INT},
        // Inline if.
        {"b ? x : 1", DOUBLE},
        {"b ? 1 : true", INT},
        {"b ? true : 1", BOOL},
        {"b ? rec : 5", UNKNOWN, "$Incompatible_arguments_to_inline_if", "b ? rec : 5"},
        {"d ? 1 : 2", UNKNOWN, "$First_argument_of_inline_if_must_be_an_integer", "d ? 1 : 2"},
        // Subscripts.
        {"a[1]", INT},
        {"a[true]", INT},
        {"as[s]", INT},
        {"as[t]", UNKNOWN, "$Incompatible_type", "t"},
        {"i[0]", UNKNOWN, "$Array_expected", "i"},
        // Quantifiers.
        {"forall (k : int[0,2]) a[k] > 0", BOOL},
        {"forall (k : int[0,2]) xs[k] < 3", INVARIANT},
        {"exists (k : int[0,2]) xs[k] == 3", CONSTRAINT},
        {"sum (k : int[0,2]) a[k]", INT},
        {"sum (k : int[0,2]) xs[k] < 3", UNKNOWN, "$Number_expected", "xs[k] < 3", "$Type_error",
         "sum (k : int[0,2]) xs[k] < 3"},
        // Built-ins.
        {"abs(i)", INT},
        {"fabs(1)", DOUBLE},
        {"pow(true, 2)", DOUBLE},
        {"isnan(1)", BOOL},
        {"fint(2.7)", INT},
        {"abs(1.5)", UNKNOWN, "$Integer_expected", "1.5"},
        {"ldexp(1.0, 2.5)", UNKNOWN, "$Integer_expected", "2.5"},
        {"fmod(rec, rec)", UNKNOWN, "$Number_expected", "rec"},
        {"fma(1, 2, rec)", UNKNOWN, "$Number_expected", "rec"},
        {"random(3)", DOUBLE},
        // Comma.
        {"i = 1, j = 2", INT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // All rows share one document, so whatever the previous row reported has to go before the
        // lists are compared.
        doc.errors.clear();
        doc.warnings.clear();
        expression_t e = read(c.text);
        TypeChecker checker(doc);
        const bool ok = checker.check_expression(e);
        if (*c.error == '\0') {
            EXPECT_TRUE(ok);
            EXPECT_EQ(errors(), std::vector<finding_t>{});
            // The type is read from e itself: checking stores the result in the expression it was
            // given.
            EXPECT_TRUE(e.get_type().is(c.type)) << e.get_type().str();
        } else {
            EXPECT_FALSE(ok);
            std::vector<finding_t> expected{{c.error, c.at}};
            // Used by the sum over xs[k] < 3: the body is reported first because it is no number,
            // then the whole sum fails as a type error. The full lists are compared, so an
            // unexpected extra error fails the row too.
            if (*c.error2 != '\0')
                expected.push_back({c.error2, c.at2});
            EXPECT_EQ(errors(), expected);
        }
    }
}

// The pairs used elsewhere hold only message and source text, so the context is looked up on the
// raw error entry.
TEST_F(ExpressionTyping, EveryFindingCarriesTheContext)
{
    expression_t e = read("d -= 1");
    TypeChecker checker(doc);
    checker.check_expression(e);
    ASSERT_EQ(doc.errors.size(), 1u);
    EXPECT_EQ(doc.errors[0].context, "(typechecking)");
}

// An operator whose two operands fail reports the two operand errors and
// nothing for itself.
TEST_F(ExpressionTyping, TwoFaultyOperandsReportTwice)
{
    // The left operand fails at i, and the inner + 1 around it stays silent just like the outer
    // sum. The right operand is still checked afterwards, which gives the second entry.
    expression_t e = read("(i[0] + 1) + abs(1.5)");
    TypeChecker checker(doc);
    EXPECT_FALSE(checker.check_expression(e));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Array_expected", "i"}, {"$Integer_expected", "1.5"}}));
}

// A faulty += is reported and typed, so the enclosing expression is still
// checked and can report its own fault.
TEST_F(ExpressionTyping, FaultyIncrementDoesNotStopTheEnclosingCheck)
{
    expression_t e = read("(i += 1.5) + rec");
    TypeChecker checker(doc);
    EXPECT_FALSE(checker.check_expression(e));
    EXPECT_EQ(errors(), (std::vector<finding_t>{
                            {"$Increment_operator_can_only_be_used_for_integers_and_cost_variables", "i += 1.5"},
                            {"$Type_error", "(i += 1.5) + rec"}}));

    // The checker is used again, so the errors of the first expression must go. This time the
    // outer operand is a plain 1: the sum is typed INT and the check returns true although the
    // increment is still reported once.
    doc.errors.clear();
    expression_t ok = read("(i += 1.5) + 1");
    EXPECT_TRUE(checker.check_expression(ok));
    EXPECT_TRUE(ok.get_type().is(INT));
    EXPECT_EQ(errors().size(), 1u);
}

// The index 1.5 is reported, but a[1.5] still counts as an int element, so adding 1 succeeds and
// the whole check returns true.
TEST_F(ExpressionTyping, SubscriptMismatchKeepsTheElementType)
{
    expression_t e = read("a[1.5] + 1");
    TypeChecker checker(doc);
    EXPECT_TRUE(checker.check_expression(e));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Incompatible_type", "1.5"}}));
    EXPECT_TRUE(e.get_type().is(INT));
}

// The side effect in the body is recorded as an error without spoiling the result: the forall is
// still BOOL and the check returns true.
TEST_F(ExpressionTyping, QuantifierSideEffectKeepsTheType)
{
    expression_t e = read("forall (k : int[0,2]) i++ > 0");
    TypeChecker checker(doc);
    EXPECT_TRUE(checker.check_expression(e));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Expression_must_be_side-effect_free", "i++ > 0"}}));
    EXPECT_EQ(e.get_type().get_kind(), BOOL);
}

TEST_F(ExpressionTyping, NoEffectWarnings)
{
    function_t& pure = define_function("pure", plain_int(), {});
    function_t& touch = define_function("touch", prim(VOID_TYPE), {});
    // Marks touch by hand as changing i. Nothing is entered for pure, and this difference alone
    // decides which call is warned about below.
    touch.changes.insert(doc.globals.frame[*doc.globals.frame.get_index_of("i")]);
    (void)pure;
    TypeChecker checker(doc);
    // The operand without effect stands first in one text and last in the other. Both times only
    // the 1 is reported and not the whole comma expression, so each side must be looked at
    // separately.
    for (const char* text : {"1, i = 2", "i = 2, 1"}) {
        doc.warnings.clear();
        expression_t e = read(text);
        ASSERT_TRUE(checker.check_expression(e));
        checker.warn_if_no_effect(e);
        EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Expression_does_not_have_any_effect", "1"}})) << text;
    }
    doc.warnings.clear();
    // Being a call is not enough to count as an effect: pure changes nothing, so the call is
    // reported as a whole.
    expression_t call = read("pure()");
    ASSERT_TRUE(checker.check_expression(call));
    checker.warn_if_no_effect(call);
    EXPECT_EQ(warnings(), (std::vector<finding_t>{{"$Expression_does_not_have_any_effect", "pure()"}}));
    doc.warnings.clear();
    expression_t effect = read("touch()");
    ASSERT_TRUE(checker.check_expression(effect));
    checker.warn_if_no_effect(effect);
    EXPECT_TRUE(warnings().empty());
}

// The constant 1 cannot be bound to the reference parameter p, and rec does not fit the int q.
// Both are reported in argument order, so the first mismatch must not end the loop over the
// arguments.
TEST_F(ExpressionTyping, CallArgumentsAreAllChecked)
{
    define_function("f", plain_int(), {{"p", plain_int().create_prefix(REF)}, {"q", plain_int()}});
    expression_t e = read("f(1, rec)");
    TypeChecker checker(doc);
    EXPECT_FALSE(checker.check_expression(e));
    EXPECT_EQ(errors(), (std::vector<finding_t>{{"$Incompatible_argument", "1"}, {"$Incompatible_argument", "rec"}}));
}

} // namespace
} // namespace kavrel_test
